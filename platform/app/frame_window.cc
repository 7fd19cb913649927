/*
 * Runs the main window: its bars, the client window between them, and the way commands travel.
 * WM_COMMAND from menus, accelerators and buttons goes to RouteCommand, which builds the route,
 * asks whether the command is enabled and only then runs it. The same query sets menu items as a
 * popup opens and tool-bar buttons at idle time. Size changes go to RecalcLayout, which fits the
 * bars first and gives the client what is left. Frame, bars and client must exist before layout
 * has any effect on them.
 */
#include "platform/app/frame_window.h"

#include <commctrl.h>

#include <algorithm>

#include "platform/app/application.h"
#include "platform/app/document.h"
#include "platform/app/view.h"
#include "platform/text/text_convert.h"

namespace app {

FrameWindow::FrameWindow() {
  OnMessage(WM_COMMAND, [this](WPARAM wParam, LPARAM lParam) -> LRESULT {
    // Menus (0), accelerators (1) and clicked buttons send commands; other control notifications
    // are not commands.
    const UINT code = HIWORD(wParam);
    if (lParam != 0 && code != BN_CLICKED) return DefaultProc(WM_COMMAND, wParam, lParam);
    RouteCommand(LOWORD(wParam));
    return 0;
  });
  OnMessage(WM_INITMENUPOPUP, [this](WPARAM wParam, LPARAM) -> LRESULT {
    OnInitMenuPopup(reinterpret_cast<HMENU>(wParam));
    return 0;
  });
  OnMessage(WM_SIZE, [this](WPARAM, LPARAM) -> LRESULT {
    RecalcLayout();
    return 0;
  });
  // The session ends: the frame is destroyed as by its own close, which ends the message loop of
  // the program's frame; the template then closes the document.
  OnMessage(WM_QUERYENDSESSION, [](WPARAM, LPARAM) -> LRESULT { return TRUE; });
  OnMessage(WM_ENDSESSION, [this](WPARAM wParam, LPARAM) -> LRESULT {
    // wParam is zero when the session is not ending after all; the window then stays.
    if (wParam) DestroyWindow(hwnd());
    return 0;
  });
  OnMessage(WM_SETFOCUS, [this](WPARAM, LPARAM) -> LRESULT {
    // The frame itself holds the focus at this point, so ActiveView finds no view by walking up
    // from it and falls back to the one set last.
    if (View* view = ActiveView()) SetFocus(view->hwnd());
    return 0;
  });
}

bool FrameWindow::Create(const wchar_t* className, const std::wstring& title, HMENU menu, DWORD style) {
  if (!CreateWindowOfClass(className, title, style, 0, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                           nullptr, menu)) {
    // A window destroys its menu along with itself; without a window the menu handed in has to be
    // freed here.
    if (menu) DestroyMenu(menu);
    return false;
  }
  return true;
}

bool FrameWindow::CreateToolBar() {
  toolBar_ = CreateWindowExW(0, TOOLBARCLASSNAMEW, L"", WS_CHILD | WS_VISIBLE | TBSTYLE_FLAT | CCS_TOP, 0, 0, 0, 0,
                             hwnd(), reinterpret_cast<HMENU>(0xE800), GetModuleHandleW(nullptr), nullptr);
  if (!toolBar_) return false;
  // The control needs the structure size before any button is added, as AddToolBarSeparator does
  // later.
  SendMessageW(toolBar_, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
  SendMessageW(toolBar_, TB_SETBUTTONSIZE, 0, MAKELPARAM(24, 24));
  SendMessageW(toolBar_, TB_AUTOSIZE, 0, 0);
  return true;
}

RECT FrameWindow::AddToolBarSeparator(int width) {
  RECT rect{};
  if (!toolBar_) return rect;
  TBBUTTON button{};
  button.iBitmap = width;  // a separator's width
  button.fsStyle = BTNS_SEP;
  SendMessageW(toolBar_, TB_ADDBUTTONSW, 1, reinterpret_cast<LPARAM>(&button));
  // The new item is the last one: with three items after the add, its index is 2. The rectangle
  // returned tells the caller where the gap lies in the tool bar, and is empty when there is no
  // bar.
  const int index = static_cast<int>(SendMessageW(toolBar_, TB_BUTTONCOUNT, 0, 0)) - 1;
  SendMessageW(toolBar_, TB_GETITEMRECT, index, reinterpret_cast<LPARAM>(&rect));
  SendMessageW(toolBar_, TB_AUTOSIZE, 0, 0);
  return rect;
}

bool FrameWindow::CreateStatusBar(std::vector<StatusPane> panes) {
  statusBar_ = CreateWindowExW(0, STATUSCLASSNAMEW, L"", WS_CHILD | WS_VISIBLE | SBARS_SIZEGRIP, 0, 0, 0, 0, hwnd(),
                               reinterpret_cast<HMENU>(0xE801), GetModuleHandleW(nullptr), nullptr);
  if (!statusBar_) return false;
  panes_ = std::move(panes);
  LayoutStatusPanes();
  // Setting even an empty text applies each pane's border style, which travels with the text.
  for (int i = 0; i < static_cast<int>(panes_.size()); ++i) SetPaneText(i, "");
  return true;
}

void FrameWindow::SetPaneText(int pane, std::string_view text) {
  if (!statusBar_ || pane < 0 || pane >= static_cast<int>(panes_.size())) return;
  const std::wstring wide = text::ToWide(text);
  // The low byte is the pane index and the drawing style sits above it: pane 2 without a border
  // gives 0x0102.
  const WPARAM flags = pane | (panes_[pane].border ? 0 : SBT_NOBORDERS);
  SendMessageW(statusBar_, SB_SETTEXTW, flags, reinterpret_cast<LPARAM>(wide.c_str()));
}

std::string FrameWindow::PaneText(int pane) const {
  if (!statusBar_) return {};
  // The low word is the length, the high word the drawing style. One more character is reserved
  // below for the terminator that the control writes.
  const int length = LOWORD(SendMessageW(statusBar_, SB_GETTEXTLENGTHW, pane, 0));
  std::wstring wide(length + 1, L'\0');
  SendMessageW(statusBar_, SB_GETTEXTW, pane, reinterpret_cast<LPARAM>(wide.data()));
  wide.resize(wcsnlen(wide.c_str(), wide.size()));
  return text::ToNarrow(wide);
}

void FrameWindow::SetPaneWidth(int pane, int width) {
  if (pane < 0 || pane >= static_cast<int>(panes_.size())) return;
  panes_[pane].width = width;
  LayoutStatusPanes();
}

int FrameWindow::PaneWidth(int pane) const {
  if (!statusBar_ || pane < 0 || pane >= static_cast<int>(panes_.size())) return 0;
  std::vector<int> edges(panes_.size());
  SendMessageW(statusBar_, SB_GETPARTS, edges.size(), reinterpret_cast<LPARAM>(edges.data()));
  // The control reports right edges, not widths: with edges {100, 250}, pane 1 is 250 - 100 = 150
  // wide.
  return edges[pane] - (pane == 0 ? 0 : edges[pane - 1]);
}

int FrameWindow::StatusTextWidth(std::string_view text) const {
  if (!statusBar_) return 0;
  HDC dc = GetDC(statusBar_);
  // A fresh device context has the system's default font, so the bar's own font must be selected
  // to measure what will be drawn. The old one goes back before the release.
  HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(statusBar_, WM_GETFONT, 0, 0)));
  const std::wstring wide = text::ToWide(text);
  SIZE size{};
  GetTextExtentPoint32W(dc, wide.c_str(), static_cast<int>(wide.size()), &size);
  SelectObject(dc, old);
  ReleaseDC(statusBar_, dc);
  // The pane draws its text inside its edges and a small margin on each side; without them the
  // last characters of a text as wide as the pane are cut off.
  int borders[3] = {};
  SendMessageW(statusBar_, SB_GETBORDERS, 0, reinterpret_cast<LPARAM>(borders));
  constexpr int kTextMargin = 3;
  // A 50-pixel text with borders {0, 2, 2} and an edge of 2 needs 50 + 2 * (0 + 2 + 3) + 2 = 62.
  return size.cx + 2 * (borders[0] + GetSystemMetrics(SM_CXEDGE) + kTextMargin) + borders[2];
}

void FrameWindow::LayoutStatusPanes() {
  if (!statusBar_ || panes_.empty()) return;
  RECT client{};
  GetClientRect(statusBar_, &client);
  int fixed = 0;
  for (const StatusPane& pane : panes_) fixed += std::max(pane.width, 0);
  // A negative width marks a pane that takes the remaining room. In a bar 500 wide, widths {-1,
  // 100, 80} leave 500 - 180 = 320 and give edges 320, 420 and 500. Each such pane gets the full
  // remainder, so the edges fit the bar with only one of them. When the fixed panes alone are too
  // wide, the remainder is 0.
  const int stretch = std::max(0, static_cast<int>(client.right) - fixed);
  std::vector<int> edges;
  int right = 0;
  for (const StatusPane& pane : panes_) {
    right += pane.width < 0 ? stretch : pane.width;
    edges.push_back(right);
  }
  SendMessageW(statusBar_, SB_SETPARTS, edges.size(), reinterpret_cast<LPARAM>(edges.data()));
}

void FrameWindow::SetClient(HWND client) {
  client_ = client;
  RecalcLayout();
}

void FrameWindow::RecalcLayout() {
  if (!hwnd()) return;
  RECT area{};
  GetClientRect(hwnd(), &area);
  if (toolBar_ && IsWindowVisible(toolBar_)) {
    // The bar must take its new size before it is measured. Only its height is used, so screen
    // coordinates do no harm.
    SendMessageW(toolBar_, TB_AUTOSIZE, 0, 0);
    RECT bar{};
    GetWindowRect(toolBar_, &bar);
    area.top += bar.bottom - bar.top;
  }
  if (statusBar_ && IsWindowVisible(statusBar_)) {
    // WM_SIZE makes the status bar move itself to the bottom of the frame; pane edges depend on
    // its new width and so follow after.
    SendMessageW(statusBar_, WM_SIZE, 0, 0);
    LayoutStatusPanes();
    RECT bar{};
    GetWindowRect(statusBar_, &bar);
    area.bottom -= bar.bottom - bar.top;
  }
  // In a 600-high area with bars of 28 and 22, the client starts at 28 and is 550 high. A frame
  // lower than its bars gives height 0, never a negative one.
  if (client_) MoveWindow(client_, area.left, area.top, area.right - area.left, std::max(0L, area.bottom - area.top), TRUE);
}

View* FrameWindow::ActiveView() const {
  if (document_) {
    // Climbs from the focused window towards the frame, so a focused control inside a view leads
    // to that view. Views of another document are passed over.
    for (HWND focus = GetFocus(); focus && focus != hwnd(); focus = GetParent(focus)) {
      auto* view = dynamic_cast<View*>(Window::FromHandle(focus));
      if (view && std::find(document_->views().begin(), document_->views().end(), view) != document_->views().end())
        return view;
    }
    // The view set last, while it still belongs to the document.
    if (std::find(document_->views().begin(), document_->views().end(), activeView_) != document_->views().end())
      return activeView_;
    return nullptr;
  }
  return activeView_;
}

void FrameWindow::SetActiveView(View* view) {
  activeView_ = view;
  // A hidden view, or one without a window, is remembered but gets no focus.
  if (view && view->hwnd() && IsWindowVisible(view->hwnd())) SetFocus(view->hwnd());
}

std::vector<CommandTarget*> FrameWindow::CommandRoute() const {
  std::vector<CommandTarget*> route{const_cast<FrameWindow*>(this)};
  View* active = ActiveView();
  if (active) route.push_back(active);
  if (document_) {
    // The active view goes ahead of its siblings and is not repeated: with views A, B, C and B
    // active, the order is frame, B, A, C, document, application.
    for (View* view : document_->views())
      if (view != active) route.push_back(view);
    route.push_back(document_);
  }
  if (application_) route.push_back(application_);
  return route;
}

bool FrameWindow::RouteCommand(UINT id) {
  const std::vector<CommandTarget*> route = CommandRoute();
  // Checked here because accelerators and buttons can send a command whose menu item was never
  // refreshed. The second recent-file command with one file listed stops here unless an earlier
  // target maps it.
  if (!RouteCommandUi(id, route).enabled()) return false;
  // The app:: prefix is needed, as the member of the same name hides the free function.
  return app::RouteCommand(id, route);
}

CommandUi FrameWindow::QueryCommandUi(UINT id) const { return RouteCommandUi(id, CommandRoute()); }

void FrameWindow::UpdateToolBarCommands() {
  if (!toolBar_) return;
  // Looks at child windows of the tool bar, whose control ids serve as command numbers; the bar's
  // own items are not visited.
  for (HWND child = GetWindow(toolBar_, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    const UINT id = static_cast<UINT>(GetDlgCtrlID(child));
    if (id == 0) continue;
    const bool enabled = QueryCommandUi(id).enabled();
    // Called at each idle pass, so a button is touched only when its state changes, which avoids
    // needless repainting.
    if ((IsWindowEnabled(child) != FALSE) != enabled) EnableWindow(child, enabled);
  }
}

void FrameWindow::OnInitMenuPopup(HMENU menu) {
  const int count = GetMenuItemCount(menu);
  for (int i = 0; i < count; ++i) {
    MENUITEMINFOW info{sizeof(info)};
    info.fMask = MIIM_ID | MIIM_FTYPE | MIIM_SUBMENU;
    // Separators and submenu entries carry no command to ask about; without this skip they would
    // be greyed as unmapped.
    if (!GetMenuItemInfoW(menu, i, TRUE, &info) || (info.fType & MFT_SEPARATOR) || info.hSubMenu) continue;
    const CommandUi ui = QueryCommandUi(info.wID);
    EnableMenuItem(menu, i, MF_BYPOSITION | (ui.enabled() ? MF_ENABLED : MF_GRAYED));
    CheckMenuItem(menu, i, MF_BYPOSITION | (ui.checked() ? MF_CHECKED : MF_UNCHECKED));
  }
}

// With `owned` true the frame takes over the table and destroys it on the next call or when the
// window goes; otherwise the caller keeps that duty.
void FrameWindow::SetAccelerators(HACCEL accelerators, bool owned) {
  if (accelerators_ && acceleratorsOwned_) DestroyAcceleratorTable(accelerators_);
  accelerators_ = accelerators;
  acceleratorsOwned_ = owned;
}

bool FrameWindow::TranslateAccelerators(MSG& message) {
  // TranslateAcceleratorW sends WM_COMMAND straight to the frame, so the command has finished by
  // the time this returns true.
  return accelerators_ && hwnd() && TranslateAcceleratorW(hwnd(), accelerators_, &message) != 0;
}

void FrameWindow::OnDestroyed() {
  SetAccelerators(nullptr, false);
  // The child windows go with the frame; null handles make later pane and tool-bar calls return
  // early.
  toolBar_ = statusBar_ = client_ = nullptr;
  // Posts the quit message that ends Application::Run with code 0.
  if (quitOnDestroy_) PostQuitMessage(0);
}

}  // namespace app
