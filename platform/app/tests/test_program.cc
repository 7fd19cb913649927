/*
 * Builds a small windowed program and drives its message loop from a test. The constructor only
 * installs a template with two factories. The document and the frame come into being when the
 * application opens something, and Build then assembles the frame's menu, bars, splitter and
 * views. Tests reach the results through document() and frame(), and use RunUntil to let queued
 * messages and timers take effect.
 */
#include "platform/app/tests/test_program.h"

#include <commctrl.h>

namespace app::testing {

bool TestDocument::OnOpenDocument(const std::wstring& path) {
  // A refused path is not recorded, so opened lists only the paths that got past this check.
  if (failOpen) return false;
  opened.push_back(path);
  return Document::OnOpenDocument(path);
}

void TestView::OnUpdate(View* sender, const UpdateHint& hint) {
  std::string text = std::to_string(hint.code());
  // Another record type, or no record, gives null and leaves the bare code: 1022 with Group1
  // becomes "1022/Group1", while 1061 alone stays "1061".
  if (const TestRecord* const* record = hint.record<TestRecord*>()) text += "/" + (*record)->name;
  hints.push_back(text);
  hintSenders.push_back(sender);
}

bool TestView::OnCreate() {
  // An edit control as content: it takes the focus as a tree or a list would.
  HWND edit = CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, hwnd(), nullptr,
                              GetModuleHandleW(nullptr), nullptr);
  // The edit control starts at 10 by 10. Once it is set as content, the view's WM_SIZE handler
  // stretches it over the client area.
  SetContent(edit);
  return edit != nullptr;
}

// Stops at the first part that cannot be created and returns false, upon which the template's
// factory gives up the frame and returns null.
bool TestFrame::Build(TestDocument& document) {
  Window::RegisterClass(L"FerrowTestFrame", LoadIconW(nullptr, IDI_APPLICATION));
  HMENU menu = CreateMenu();
  HMENU edit = CreatePopupMenu();
  AppendMenuW(edit, MF_STRING, kCommandNewConnection, L"新建连接...");
  AppendMenuW(edit, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(edit, MF_STRING, kCommandDelete, L"删除\tDel");
  // An attached submenu belongs to its parent menu and is destroyed with it, so it needs no
  // cleanup of its own.
  AppendMenuW(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(edit), L"&编辑");
  HMENU view = CreatePopupMenu();
  AppendMenuW(view, MF_STRING, kCommandAlwaysOnTop, L"总在最前");
  AppendMenuW(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(view), L"&视图");
  if (!Create(L"FerrowTestFrame", L"Test frame", menu)) return false;
  SetDocument(&document);

  if (!CreateToolBar()) return false;
  // The separator reserves a gap 40 wide in the tool bar, and the button is placed over exactly
  // that rectangle.
  const RECT slot = AddToolBarSeparator(40);
  runButton = CreateWindowExW(0, L"BUTTON", L"运行", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, slot.left, slot.top,
                              slot.right - slot.left, slot.bottom - slot.top, toolBar(),
                              reinterpret_cast<HMENU>(static_cast<UINT_PTR>(kCommandRun)), GetModuleHandleW(nullptr),
                              nullptr);
  // Tool-bar buttons speak to the frame: the tool bar passes their commands to its parent.
  if (!CreateStatusBar({{-1, false}, {320}, {64}, {64}})) return false;

  splitter = std::make_unique<Splitter>();
  if (!splitter->Create(hwnd(), 0xE900, 1, 2)) return false;
  // The splitter's window must exist first, as it is the parent of both views. The pane
  // identifiers put them in row 0, columns 0 and 1.
  left_ = std::make_unique<TestView>("left", trace_);
  right_ = std::make_unique<TestView>("right", trace_);
  if (!left_->Create(splitter->hwnd(), Splitter::PaneId(0, 0), &document) ||
      !right_->Create(splitter->hwnd(), Splitter::PaneId(0, 1), &document))
    return false;
  // The public pointers only borrow. left_ and right_ own the views.
  left = left_.get();
  right = right_.get();
  splitter->SetColumnWidth(0, 200);
  SetClient(splitter->hwnd());

  ACCEL keys[] = {{FVIRTKEY, VK_DELETE, static_cast<WORD>(kCommandDelete)},
                  {FVIRTKEY, VK_F9, static_cast<WORD>(kCommandAlwaysOnTop)}};
  SetAccelerators(CreateAcceleratorTableW(keys, 2), true);
  SetWindowPos(hwnd(), nullptr, 0, 0, 900, 600, SWP_NOZORDER | SWP_NOMOVE);
  ShowWindow(hwnd(), SW_SHOW);
  SetActiveView(left);
  return true;
}

TestProgram::TestProgram() {
  INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_BAR_CLASSES | ICC_WIN95_CLASSES};
  InitCommonControlsEx(&controls);
  app.SetDocumentTemplate(std::make_unique<SingleDocTemplate>(
      [this] { return std::make_unique<TestDocument>(trace); },
      [this](Document& document) -> std::unique_ptr<FrameWindow> {
        auto frame = std::make_unique<TestFrame>(trace);
        // The cast holds because the factory above makes nothing but TestDocument objects.
        if (!frame->Build(static_cast<TestDocument&>(document))) return nullptr;
        return frame;
      }));
}

TestDocument* TestProgram::document() const {
  return static_cast<TestDocument*>(app.documentTemplate()->document());
}

// With no main window the cast passes the null on, so callers can test for it.
TestFrame* TestProgram::frame() const { return static_cast<TestFrame*>(app.mainWindow()); }

bool TestProgram::RunUntil(const std::function<bool()>& done, DWORD deadlineMs) {
  const DWORD start = GetTickCount();
  while (!done()) {
    // The unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 it
    // gives 32.
    if (GetTickCount() - start > deadlineMs) return false;
    MSG message;
    if (!PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      app.OnIdle();
      // Waits for input for at most 20 ms, so a condition that changes without any message is
      // still noticed soon.
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
      continue;
    }
    // A message consumed here, such as an accelerator key, must not be dispatched as well.
    if (app.PreTranslateMessage(message)) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return true;
}

}  // namespace app::testing
