/*
 * Builds and runs the main window: tool bar, status bar, tray icon, and a splitter with two upper
 * panes above the event list. The constructor maps messages and commands, Build creates the
 * windows and the uplink and starts two timers, and ShowFirstTime places the window. From then on
 * one timer drives reconnects and the other refreshes colours and status texts, while work from
 * other threads arrives as user messages. Closing only hides the window; CloseFrame or the
 * destructor destroys it, and OnDestroy then undoes what Build hooked up.
 */
#include "gateway/shell/main_window.h"

#include <cstdio>

#include "gateway/opcclient/event_log.h"
#include "gateway/shell/adv_ctrl_cfg.h"
#include "gateway/shell/configuration_mode.h"
#include "gateway/opcclient/views/group_view.h"
#include "gateway/opcclient/views/item_view.h"
#include "gateway/shell/dummy_view.h"
#include "gateway/shell/resource.h"
#include "gateway/uplink/user_login.h"
#include "platform/app/dialogs.h"
#include "platform/text/text_convert.h"
#include "uicommon/about_box.h"

namespace shell {

using opcclient::LoadResourceText;

namespace {

constexpr uicommon::TrayPictures kTrayPictures{IDI_TRAY_IDLE, IDI_TRAY_LINKED, IDI_TRAY_CONFIGURING};

}  // namespace

// The view context holds addresses, so the document, the application's settings and
// `regionalTexts` must outlive the views. It takes the mode as a function, which lets a view ask
// for the current state each time.
CKMainWnd::CKMainWnd(CKAppDocument& document, app::Application& application,
                     opcclient::views::CKRegionalTexts& regionalTexts)
    : document_(document),
      application_(application),
      projectDialogs_(document.project(), &application.settings()),
      itemCountFormat_(LoadResourceText(IDS_ITEM_COUNT)) {
  viewContext_.document = &document_.project();
  viewContext_.configurationMode = &IsConfigurationMode;
  viewContext_.settings = &application_.settings();
  viewContext_.regionalTexts = &regionalTexts;
  viewContext_.dialogs = &projectDialogs_;
  MapMessages();
  MapCommands();
}

CKMainWnd::~CKMainWnd() {
  // Destroyed here, while the whole object still answers its messages: the destroy message takes
  // the tray icon and the hot key away.
  if (hwnd()) DestroyWindow(hwnd());
}

// Returns false at the first step that fails; a window created by then is destroyed by the
// destructor.
bool CKMainWnd::Build() {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  if (!app::Window::RegisterClass(kMainWindowClass, LoadIconW(instance, MAKEINTRESOURCEW(IDR_MAINFRAME))))
    return false;
  HMENU menu = LoadMenuW(instance, MAKEINTRESOURCEW(IDR_MAINFRAME));
  if (!Create(kMainWindowClass, text::ToWide(LoadResourceText(IDS_MAIN_TITLE)), menu)) return false;
  SetDocument(&document_);
  document_.SetMainWindow(hwnd());
  // Must exist before BuildPanes, whose uplink view takes a reference to it.
  uplink_ = std::make_unique<uplink::CUplink>(document_.project(), static_cast<uplink::IUplinkHost&>(*this),
                                              uplink::ExecutableDirectory());
  if (!BuildToolBar() || !CreateStatusBar({{-1, false}, {320}, {64}, {64}}) || !BuildPanes()) return false;
  SetAccelerators(LoadAcceleratorsW(instance, MAKEINTRESOURCEW(IDR_MAINFRAME)), false);
  StartTimer(kLinkDisplayTimer, 1000);
  StartTimer(kReconnectTimer, uplink::kReconnectPeriodMs);
  tray_.Attach(hwnd(), text::ToWide(LoadResourceText(IDS_TRAY_TIP)), kTrayPictures, L"myHotKey", 'P');
  return true;
}

// Captions, commands and buttons_ share one index, by which the callers of SetFace pick their
// button.
bool CKMainWnd::BuildToolBar() {
  if (!CreateToolBar()) return false;
  const char* const captions[] = {"运行", "配置", "登录"};
  const UINT commands[] = {ID_RUN_MODE, ID_CONFIGURATION_MODE, ID_LOGIN};
  HGDIOBJ font = GetStockObject(DEFAULT_GUI_FONT);
  for (int i = 0; i < 3; ++i) {
    const RECT slot = AddToolBarSeparator(40);
    if (!buttons_[i].Create(toolBar(), captions[i], slot, commands[i])) return false;
    SendMessageW(buttons_[i].hwnd(), WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  }
  return true;
}

bool CKMainWnd::BuildPanes() {
  using app::Splitter;
  using opcclient::views::CKEventView;
  using opcclient::views::CKGroupView;
  using opcclient::views::CKItemView;
  // Two rows: the upper splitter with its two columns, and the event list below.
  if (!outer_.Create(hwnd(), Splitter::kFirstPaneId, 2, 1)) return false;
  if (!upper_.Create(outer_.hwnd(), Splitter::PaneId(0, 0), 1, 2)) return false;
  // Each column gets two views, one shown and one hidden; the mode buttons later swap them without
  // creating new ones.
  const UINT left = Splitter::PaneId(0, 0), right = Splitter::PaneId(0, 1);
  // The program starts in run mode: the uplink view and the empty view are shown.
  if (!upper_.AddView(left, std::make_unique<CAdvCtrlCfg>(document_, *uplink_), &document_, true, kUplinkViewId) ||
      !upper_.AddView(left, std::make_unique<CKGroupView>(viewContext_), &document_, false, kGroupViewId) ||
      !upper_.AddView(right, std::make_unique<CDummyView>(), &document_, true, kDummyViewId) ||
      !upper_.AddView(right, std::make_unique<CKItemView>(viewContext_), &document_, false, kItemViewId))
    return false;
  eventPane_ = std::make_unique<CKEventView>(viewContext_);
  if (!eventPane_->Create(outer_.hwnd(), Splitter::PaneId(1, 0), &document_)) return false;
  // Only now can the pane take lines; OnDestroy withdraws it again.
  opcclient::SetEventLog(eventPane_.get());
  SetClient(outer_.hwnd());
  SetActiveView(upper_.ViewOf(kUplinkViewId));
  return true;
}

void CKMainWnd::MapMessages() {
  // The default handling would destroy the window; returning without it keeps the program running
  // in the tray.
  OnMessage(WM_CLOSE, [this](WPARAM, LPARAM) -> LRESULT {
    HideUnlessBusy();
    return 0;
  });
  // Windows sends this to the parent before its children, so the event pane still exists while
  // OnDestroy unhooks it.
  OnMessage(WM_DESTROY, [this](WPARAM wParam, LPARAM lParam) -> LRESULT {
    OnDestroy();
    return DefaultProc(WM_DESTROY, wParam, lParam);
  });
  OnMessage(WM_HOTKEY, [this](WPARAM id, LPARAM) -> LRESULT {
    if (tray_.IsHotKey(id)) ShowFromTray();
    return 0;
  });
  OnMessage(uicommon::TrayIcon::kCallbackMessage, [this](WPARAM id, LPARAM mouseMessage) -> LRESULT {
    tray_.OnTrayMouse(id, mouseMessage, IDR_TRAY_MENU);
    return 0;
  });
  // Work that other threads hand to the user-interface thread.
  OnUserMessage(4, [this](WPARAM, LPARAM server) -> LRESULT {
    document_.project().OnServerShutdownMessage(server);
    return 0;
  });
  OnUserMessage(5, [this](WPARAM, LPARAM group) -> LRESULT {
    document_.UpdateAllViews(opcclient::kHintGroupSelected, reinterpret_cast<void*>(group));
    return 0;
  });
  OnUserMessage(6, [this](WPARAM, LPARAM) -> LRESULT {
    document_.UpdateAllViews(opcclient::kHintRepaintItemList, nullptr);
    return 0;
  });
  // After the repaint the project counts as changed, which makes the save command available once
  // no job runs.
  OnUserMessage(8, [this](WPARAM, LPARAM record) -> LRESULT {
    document_.UpdateAllViews(opcclient::kHintRepaintItems, reinterpret_cast<void*>(record));
    document_.project().SetModified(true);
    return 0;
  });
  OnUserMessage(10, [this](WPARAM, LPARAM) -> LRESULT {
    FocusNextPane(1);
    return 0;
  });
}

// Open, save and exit are disabled during a job, since it owns the project's lists.
void CKMainWnd::MapCommands() {
  auto notBusy = [this](app::CommandUi& ui) { ui.Enable(!document_.project().IsBusy()); };
  OnCommand(ID_RUN_MODE, [this] { RunMode(); });
  OnCommand(ID_CONFIGURATION_MODE, [this] { ConfigurationMode(); });
  OnCommand(ID_SHOW_WINDOW, [this] { ShowFromTray(); });
  OnCommand(
      ID_ALWAYS_ON_TOP, [this] { ToggleAlwaysOnTop(); }, [this](app::CommandUi& ui) { ui.SetCheck(topmost_); });
  // Takes the same path as the close box, so it hides the window and does not end the program.
  OnCommand(ID_APP_EXIT, [this] { SendMessageW(hwnd(), WM_CLOSE, 0, 0); }, notBusy);
  OnCommand(ID_APP_ABOUT, [this] { ShowAboutBox(); });
  // Before the application on the route, so that open waits for the running job.
  OnCommand(ID_FILE_OPEN, [this] { application_.OpenWithDialog(); }, notBusy);
  OnCommand(
      ID_FILE_SAVE, [this] { document_.project().SaveProjectAfterQuestion(hwnd()); },
      [this](app::CommandUi& ui) { ui.Enable(document_.project().IsModified() && !document_.project().IsBusy()); });
  OnCommand(ID_NEXT_PANE, [this] { FocusNextPane(1); });
  OnCommand(ID_PREV_PANE, [this] { FocusNextPane(-1); });
}

// Runs once; a later call would otherwise put the window back to its stored place. On a 1920 by
// 1080 screen without stored values it opens at x 384, y 270.
void CKMainWnd::ShowFirstTime(const app::SettingsStore& settings) {
  if (placementDone_) return;
  placementDone_ = true;
  const char kSection[] = "Main Window";
  const int screenWidth = GetSystemMetrics(SM_CXSCREEN), screenHeight = GetSystemMetrics(SM_CYSCREEN);
  const int x = settings.GetInt(kSection, "x", screenWidth / 5);
  const int y = settings.GetInt(kSection, "y", screenHeight / 4);
  const int state = settings.GetInt(kSection, "State", 0);
  upper_.SetColumnWidth(0, settings.GetInt(kSection, "Groups", 900));
  outer_.SetRowHeight(0, settings.GetInt(kSection, "Events", 720));
  ShowWindow(toolBar(), SW_SHOW);
  ShowWindow(statusBar(), SW_SHOW);
  SetWindowPos(hwnd(), nullptr, x, y, 900, 800, SWP_NOZORDER | SWP_NOACTIVATE);
  // A stored -1 means minimised, 1 maximised, and other values the normal size.
  ShowWindow(hwnd(), state == -1 ? SW_SHOWMINIMIZED : state == 1 ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL);
  RecalcLayout();
  UpdateWindow(hwnd());
}

void CKMainWnd::ShowFromTray() { tray_.ShowFromTray(); }

void CKMainWnd::HideUnlessBusy() {
  // A running job blocks hiding as well; the beep is the only answer.
  if (document_.project().IsBusy()) {
    MessageBeep(0xFFFFFFFF);
    return;
  }
  // The OPC client and the uplink go on working; only the window goes.
  tray_.HideToTray();
}

void CKMainWnd::CloseFrame() {
  if (hwnd()) DestroyWindow(hwnd());
}

void CKMainWnd::RunMode() {
  upper_.ShowView(kUplinkViewId, 0, 0);
  upper_.ShowView(kDummyViewId, 0, 1);
  // Nine tenths of the screen go to the uplink view, 1728 of 1920 pixels; configuration mode gives
  // the left pane 192.
  upper_.SetColumnWidth(0, GetSystemMetrics(SM_CXSCREEN) * 9 / 10);
  upper_.RecalcLayout();
  document_.UpdateAllViews(nullptr, app::UpdateHint(opcclient::kHintSelectEachServer));
  // Switched off last, so the views handle the hint above while the mode still has its old value.
  SetConfigurationMode(false);
}

void CKMainWnd::ConfigurationMode() {
  upper_.ShowView(kGroupViewId, 0, 0);
  upper_.ShowView(kItemViewId, 0, 1);
  SetConfigurationMode(true);
  upper_.SetColumnWidth(0, GetSystemMetrics(SM_CXSCREEN) / 10);
  upper_.RecalcLayout();
}

void CKMainWnd::OnTimer(UINT_PTR id) {
  if (id == kReconnectTimer) {
    if (uplink_) uplink_->AutoConnect();
    return;
  }
  if (id != kLinkDisplayTimer) return;
  ShowLinkState();
  ShowStatus();
}

bool CKMainWnd::ConfigurationMode() const { return IsConfigurationMode(); }

// Pane 1 holds the link text; ShowStatus without arguments fills panes 0 and 2.
void CKMainWnd::ShowStatus(const std::string& text, bool logged) {
  SetPaneText(1, text);
  if (logged) opcclient::LogEvent(IDS_EVENT_LINK_STATUS, text.c_str());
}

void CKMainWnd::ShowLoginButton(bool loggedIn) { SetFace(buttons_[kLoginButton], loggedIn ? kFaceGreen : kFaceGrey); }

void CKMainWnd::ShowMessage(const std::string& text) {
  app::ShowMessageBox(hwnd(), text, LoadResourceText(IDS_APPLICATION_NAME), MB_OK);
}

void CKMainWnd::RequestReconnect(opcclient::CKServer* server) {
  document_.UpdateAllViews(uplink::kReconnectServerHint, server);
}

void CKMainWnd::OpenProject(const std::wstring& path) { document_.OnOpenDocument(path); }

std::optional<uplink::Credentials> CKMainWnd::ShowLoginDialog(const uplink::Credentials& start) {
  return uplink::CUserLogin(start).DoModal(hwnd());
}

// The display timer asks once a second, so unchanged colours are left alone.
void CKMainWnd::SetFace(uicommon::CColorButton& button, COLORREF face) {
  const uicommon::ColorButtonColors& colors = button.colors();
  if (colors.face != face || colors.text != kLinkTextColor) button.SetColors(kLinkTextColor, face);
}

// Having no live connection outranks the mode: the configure button is grey then even in
// configuration mode. States 1 and 2 look the same here.
void CKMainWnd::ShowLinkState() {
  const int state = document_.UplinkState();
  if (state <= 0) {
    SetFace(buttons_[kConfigureButton], kFaceGrey);
    tray_.icon().SetPicture(1);
  } else if (IsConfigurationMode()) {
    SetFace(buttons_[kConfigureButton], kFaceYellow);
    SetFace(buttons_[kRunButton], kFaceGrey);
    tray_.icon().SetPicture(3);
  } else {
    SetFace(buttons_[kConfigureButton], kFaceGrey);
    SetFace(buttons_[kRunButton], kFaceGreen);
    tray_.icon().SetPicture(2);
  }
}

void CKMainWnd::ShowStatus() {
  // Taken under the board's lock, shown after it.
  const StatusBoard::Changes changes = document_.status().TakeChanges();
  // An absent value leaves its pane as it is.
  if (changes.itemCount) {
    char count[96];
    // snprintf cuts the text at 95 characters; the pane is then fitted to the text's width.
    std::snprintf(count, sizeof count, itemCountFormat_.c_str(), *changes.itemCount);
    SetPaneText(2, count);
    SetPaneWidth(2, StatusTextWidth(count));
  }
  if (changes.text) SetPaneText(0, *changes.text);
}

void CKMainWnd::ToggleAlwaysOnTop() {
  topmost_ = !topmost_;
  SetWindowPos(hwnd(), topmost_ ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

// Moves the focus in a ring through the upper left, upper right and event panes; `step` is 1 or
// -1.
void CKMainWnd::FocusNextPane(int step) {
  const HWND panes[3] = {upper_.Pane(0, 0), upper_.Pane(0, 1), outer_.Pane(1, 0)};
  const HWND focus = GetFocus();
  int current = -1;
  // The focus may sit in a control inside a pane, so descendants count too.
  for (int i = 0; i < 3; ++i)
    if (panes[i] && focus && (panes[i] == focus || IsChild(panes[i], focus))) current = i;
  // Without a focused pane the start is chosen so that the first step lands on an end: forward (2
  // + 1) % 3 is 0, and backward from 0 gives 2.
  const int start = current >= 0 ? current : (step > 0 ? 2 : 0);
  // The third round comes back to the start, so a lone visible pane keeps the focus.
  for (int n = 1; n <= 3; ++n) {
    // C++ keeps the sign in %, so -1 % 3 is -1; adding 3 brings it to 2.
    const int i = ((start + step * n) % 3 + 3) % 3;
    if (!panes[i] || !IsWindowVisible(panes[i])) continue;
    if (auto* view = dynamic_cast<app::View*>(app::Window::FromHandle(panes[i])))
      SetActiveView(view);
    else
      SetFocus(panes[i]);
    return;
  }
}

void CKMainWnd::ShowAboutBox() {
  uicommon::ShowAboutBox(hwnd(), IDD_ABOUTBOX,
                         {{IDC_ABOUT_PRODUCT, LoadResourceText(IDS_PRODUCT_NAME)},
                          {IDC_ABOUT_VERSION, LoadResourceText(IDS_PRODUCT_VERSION)},
                          {IDC_ABOUT_COPYRIGHT, LoadResourceText(IDS_COPYRIGHT)},
                          {IDC_ABOUT_DESCRIPTION, LoadResourceText(IDS_DESCRIPTION)}});
}

void CKMainWnd::OnDestroy() {
  // No thread may hand the view a line once it is gone.
  opcclient::SetEventLog(nullptr);
  tray_.Detach();
  StopTimer(kLinkDisplayTimer);
  StopTimer(kReconnectTimer);
  // From here on MainWindow() gives the worker threads null instead of a dead handle.
  document_.SetMainWindow(nullptr);
}

}  // namespace shell
