// A window that shows the shared controls as the programs use them, for a picture under Xvfb:
// a tool bar of CColorButtons in the link-state colours, the four status panes, a
// CMultiSplitterView in an outer splitter, and a CColorStatic. Ends by itself after the seconds
// given as its argument (default 5); prints "shown" once the window is up.
#include <cstdio>
#include <cstdlib>

#include <windows.h>
#include <commctrl.h>

#include "platform/app/application.h"
#include "platform/app/splitter.h"
#include "platform/text/text_convert.h"
#include "uicommon/color_button.h"
#include "uicommon/color_static.h"
#include "uicommon/multi_splitter_view.h"

namespace {

// A view that paints its name.
class LabelView : public app::View {
 public:
  explicit LabelView(const char* label) : label_(text::ToWide(label)) {
    OnMessage(WM_PAINT, [this](WPARAM, LPARAM) -> LRESULT {
      PAINTSTRUCT paint;
      HDC dc = BeginPaint(hwnd(), &paint);
      RECT rect{};
      GetClientRect(hwnd(), &rect);
      SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
      DrawTextW(dc, label_.c_str(), -1, &rect, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
      EndPaint(hwnd(), &paint);
      return 0;
    });
  }

 private:
  std::wstring label_;
};

// Build makes the windows from the outside in, because each one needs its parent's handle: the
// frame, the tool bar with its buttons, the outer splitter, then the inner splitter and the log
// view with the note on it.
class DemoFrame : public app::FrameWindow {
 public:
  bool Build(app::Document& document) {
    app::Window::RegisterClass(L"FerrowUiDemo", LoadIconW(nullptr, IDI_APPLICATION));
    if (!Create(L"FerrowUiDemo", L"Ferrow-----工业通用云OPC系统", nullptr)) return false;
    SetDocument(&document);
    CreateToolBar();
    const char* captions[] = {"运行", "配置", "登录"};
    const UINT commands[] = {182, 183, 185};
    for (int i = 0; i < 3; ++i) {
      const RECT slot = AddToolBarSeparator(40);
      buttons_[i].Create(toolBar(), captions[i], slot, commands[i]);
      // The button draws its caption in the font it reports for WM_GETFONT, so the font is set on
      // the window itself.
      SendMessageW(buttons_[i].hwnd(), WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), FALSE);
    }
    buttons_[0].SetColors(RGB(1, 1, 1), RGB(0, 255, 0));      // linked, run mode
    buttons_[1].SetColors(RGB(1, 1, 1), RGB(220, 220, 220));
    // Shows the disabled look, with the embossed caption.
    EnableWindow(buttons_[2].hwnd(), FALSE);
    CreateStatusBar({{-1, false}, {320}, {64}, {64}});
    SetPaneText(0, "Ready");
    SetPaneText(1, "数据中心 已连接");
    SetPaneText(2, "Item Count: 12");

    outer_.Create(hwnd(), app::Splitter::kFirstPaneId, 2, 1);
    outer_.SetRowHeight(0, 420);
    // The inner splitter takes the identifier of the outer one's top pane, which is how the outer
    // one finds and places it.
    inner_.Create(outer_.hwnd(), app::Splitter::PaneId(0, 0), 1, 2);
    inner_.SetColumnWidth(0, 300);
    // PaneId(0, 0) is used at two levels, for the inner splitter within the outer one and for the
    // left view within the inner one. They do not clash, as their parents differ.
    const UINT left = app::Splitter::PaneId(0, 0), right = app::Splitter::PaneId(0, 1);
    inner_.AddView(left, std::make_unique<LabelView>("上传视图 (31)"), &document, true, 31);
    inner_.AddView(left, std::make_unique<LabelView>("组树 (32)"), &document, false, 32);
    inner_.AddView(right, std::make_unique<LabelView>("空视图 (33)"), &document, true, 33);
    inner_.AddView(right, std::make_unique<LabelView>("变量表 (34)"), &document, false, 34);
    // View 32 takes over the left pane's identifier, while view 31 gets 31 back and is hidden.
    inner_.ShowView(32, 0, 0);  // configuration mode
    inner_.ShowView(34, 0, 1);
    log_ = std::make_unique<LabelView>("事件记录 event log");
    // Created directly as the outer splitter's second row, so the frame owns this view through
    // `log_`.
    log_->Create(outer_.hwnd(), app::Splitter::PaneId(1, 0), &document);
    // A child of the log view, 320 by 24 pixels at (10, 10).
    note_.Create(log_->hwnd(), "CColorStatic: 工业通用云OPC系统", RECT{10, 10, 330, 34}, 2001);
    note_.SetTextColor(RGB(255, 255, 255));
    note_.SetBackgroundColor(RGB(0, 64, 128));
    // A stock font needs no deleting, so it meets the rule that the font outlives the control.
    note_.SetFont(static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT)));
    SetClient(outer_.hwnd());
    SetWindowPos(hwnd(), nullptr, 0, 0, 900, 640, SWP_NOZORDER);
    ShowWindow(hwnd(), SW_SHOW);
    UpdateWindow(hwnd());
    return true;
  }

 private:
  uicommon::CColorButton buttons_[3];
  // Fields are destroyed from the last one up, so `note_` goes before its parent `log_`, and
  // `inner_` before its parent `outer_`. Keep this order when adding windows.
  app::Splitter outer_;
  uicommon::CMultiSplitterView inner_;
  std::unique_ptr<LabelView> log_;
  uicommon::CColorStatic note_;
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
  INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_BAR_CLASSES | ICC_WIN95_CLASSES};
  InitCommonControlsEx(&controls);
  // The default applies when the argument is absent; text that is not a number gives 0.
  const int seconds = argc > 1 ? _wtoi(argv[1]) : 5;
  // Declared before the frame and so destroyed after it, as the frame and its views are given its
  // address.
  app::Document document;
  DemoFrame frame;
  if (!frame.Build(document)) return 1;
  std::printf("shown\n");
  // Output to a pipe is buffered, so without the flush a waiting script might not see the word
  // until the program ends.
  std::fflush(stdout);
  // The timer has no window; DispatchMessageW calls its function from the loop below. The period
  // is in milliseconds, so 5 seconds become 5000.
  SetTimer(nullptr, 0, seconds * 1000, [](HWND, UINT, UINT_PTR, DWORD) { PostQuitMessage(0); });
  MSG message;
  // GetMessageW returns 0 for WM_QUIT and -1 on an error; both end the loop.
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return 0;
}
