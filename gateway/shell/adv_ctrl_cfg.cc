/*
 * Draws the uplink's picture and passes timer ticks and commands on to the uplink. The constructor
 * maps messages and commands to handlers; the first update starts the four timers, whose ticks
 * OnTimer hands to the uplink, and OnDestroyed stops them. ExitCompletely sets the quitting flag
 * before anything else, then closes the link and after it the main window.
 */
#include "gateway/shell/adv_ctrl_cfg.h"

#include "gateway/shell/main_window.h"
#include "gateway/shell/resource.h"
#include "platform/win/scoped_handle.h"

namespace shell {

namespace {

struct ViewTimer {
  unsigned id;
  unsigned periodMs;
};
// Started in this order.
constexpr ViewTimer kViewTimers[] = {{uplink::kSupervisionTimer, uplink::kSupervisionPeriodMs},
                                     {uplink::kHeartbeatTimer, uplink::kHeartbeatPeriodMs},
                                     {uplink::kKeepAliveTimer, uplink::kKeepAlivePeriodMs},
                                     {uplink::kUploadTimer, uplink::kUploadPeriodMs}};

}  // namespace

CAdvCtrlCfg::CAdvCtrlCfg(CKAppDocument& document, uplink::CUplink& uplink) : document_(document), uplink_(uplink) {
  OnMessage(WM_PAINT, [this](WPARAM, LPARAM) -> LRESULT {
    Paint();
    return 0;
  });
  // The picture covers everything: no background to erase first.
  OnMessage(WM_ERASEBKGND, [](WPARAM, LPARAM) -> LRESULT { return 1; });
  // The picture is stretched to the client area, so a new size makes the whole old image stale,
  // not just the uncovered strip.
  OnMessage(WM_SIZE, [this](WPARAM, LPARAM) -> LRESULT {
    InvalidateRect(hwnd(), nullptr, FALSE);
    return 0;
  });
  OnCommand(
      ID_EXIT_COMPLETELY, [this] { ExitCompletely(); },
      [this](app::CommandUi& ui) { ui.Enable(!document_.project().IsBusy()); });
  OnCommand(ID_LOGIN, [this] { uplink_.Login(); });
  OnCommand(ID_EXPORT_HASH_TABLE, [this] { uplink_.ExportHashTable(); });
}

void CAdvCtrlCfg::OnInitialUpdate() {
  for (const ViewTimer& timer : kViewTimers) StartTimer(timer.id, timer.periodMs);
}

void CAdvCtrlCfg::OnTimer(UINT_PTR id) { uplink_.OnViewTimer(static_cast<unsigned>(id)); }

void CAdvCtrlCfg::OnDestroyed() {
  for (const ViewTimer& timer : kViewTimers) StopTimer(timer.id);
}

void CAdvCtrlCfg::Paint() {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(hwnd(), &paint);
  RECT area{};
  GetClientRect(hwnd(), &area);
  win::ScopedGdiObject picture(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDB_UPLINK_BACKGROUND),
                                          IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
  BITMAP size{};
  HDC source = CreateCompatibleDC(dc);
  // Without the bitmap or the memory DC the area is filled with the window colour, as the erase
  // handler has painted nothing.
  if (picture && source && GetObjectW(picture.get(), sizeof(size), &size)) {
    HGDIOBJ old = SelectObject(source, picture.get());
    SetStretchBltMode(dc, HALFTONE);
    // HALFTONE requires the brush origin to be set again after the mode, or brushes come out
    // misaligned.
    SetBrushOrgEx(dc, 0, 0, nullptr);
    StretchBlt(dc, 0, 0, area.right, area.bottom, source, 0, 0, size.bmWidth, size.bmHeight, SRCCOPY);
    // A bitmap still selected into a DC cannot be deleted, so the old one goes back before
    // `picture` is released.
    SelectObject(source, old);
  } else {
    FillRect(dc, &area, GetSysColorBrush(COLOR_WINDOW));
  }
  if (source) DeleteDC(source);
  EndPaint(hwnd(), &paint);
}

void CAdvCtrlCfg::ExitCompletely() {
  document_.SetQuitting();
  auto* frame = dynamic_cast<CKMainWnd*>(app::Window::FromHandle(GetAncestor(hwnd(), GA_ROOT)));
  if (!frame) return;
  ShowWindow(frame->hwnd(), SW_HIDE);
  // A moment for the last messages to leave before the process goes.
  Sleep(200);
  uplink_.ServerClosed();
  frame->DeleteTrayIcon();
  // Last, since destroying the frame destroys this view's window with it.
  frame->CloseFrame();
}

}  // namespace shell
