// CKMainWnd: the gateway's main window. Tool bar with the coloured buttons "运行", "配置" and
// "登录"; status bar with four panes (text, link messages, item count, spare); an outer splitter
// with two rows whose lower row holds the event log and whose upper row holds a CMultiSplitterView
// with two panes of two views each: run mode shows the uplink view (31) and the empty view (33),
// configuration mode the group tree (32) and the item list (34).
// The OPC client's views share one ViewContext: the project, configuration mode, the application's
// profile, the event log's regional texts and the project dialogs. The event log view receives
// every LogEvent line from the moment it exists until the window goes.
//
// Once a second (timer 1) it shows the link state on the buttons and the tray icon, and the
// status text and item count that any thread left on the document's StatusBoard. It owns the
// uplink (CUplink) and is its host; timer 7 (60 s) lets the uplink rebuild a lost link. Closing it only
// hides it (not while the project is busy: then it beeps); the tray icon, its menu and the hot
// key Ctrl+P bring it back.
//
// Threads: the user-interface thread.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "gateway/opcclient/dialogs/project_dialogs.h"
#include "gateway/opcclient/views/event_view.h"
#include "gateway/opcclient/views/regional_texts.h"
#include "gateway/opcclient/views/view_context.h"
#include "gateway/shell/app_document.h"
#include "gateway/uplink/uplink.h"
#include "gateway/uplink/uplink_host.h"
#include "platform/app/application.h"
#include "platform/app/frame_window.h"
#include "platform/app/settings_store.h"
#include "platform/app/splitter.h"
#include "uicommon/color_button.h"
#include "uicommon/multi_splitter_view.h"
#include "uicommon/tray_icon.h"

namespace shell {

inline constexpr wchar_t kMainWindowClass[] = L"_Ferrow_BML";

// Own identifiers of the views of the upper row.
enum UpperViewId : UINT {
  kUplinkViewId = 31,
  kGroupViewId = 32,
  kDummyViewId = 33,
  kItemViewId = 34,
};

// Faces of the link display.
inline constexpr COLORREF kFaceGrey = RGB(220, 220, 220);
inline constexpr COLORREF kFaceYellow = RGB(255, 255, 0);
inline constexpr COLORREF kFaceGreen = RGB(0, 255, 0);
inline constexpr COLORREF kLinkTextColor = RGB(1, 1, 1);

class CKMainWnd : public app::FrameWindow, public uplink::IUplinkHost {
 public:
  enum Button { kRunButton, kConfigureButton, kLoginButton };
  static constexpr UINT_PTR kLinkDisplayTimer = 1;
  static constexpr UINT_PTR kReconnectTimer = uplink::kReconnectTimer;

  // `regionalTexts` outlives the window.
  CKMainWnd(CKAppDocument& document, app::Application& application, opcclient::views::CKRegionalTexts& regionalTexts);
  ~CKMainWnd() override;

  // Makes the window (hidden) with its bars, splitters, views, timer, tray icon and hot key.
  bool Build();
  // The first show: placement from the settings section "Main Window" (once only).
  void ShowFirstTime(const app::SettingsStore& settings);

  // Command 32832 and the hot key: shown, tray icon added again, topmost.
  void ShowFromTray();
  // The close message and command 57665.
  void HideUnlessBusy();
  void DeleteTrayIcon() { tray_.icon().Delete(); }
  // The frame's standard close: the window goes, and with it the program's message loop.
  void CloseFrame();

  void RunMode();
  void ConfigurationMode();

  // For the tests and the uplink.
  uicommon::CColorButton& button(Button which) { return buttons_[which]; }
  uicommon::CMultiSplitterView& upperSplitter() { return upper_; }
  app::Splitter& outerSplitter() { return outer_; }
  opcclient::views::CKEventView* eventPane() const { return eventPane_.get(); }
  const uicommon::TrayIcon& tray() const { return tray_.icon(); }
  uplink::CUplink* uplink() const { return uplink_.get(); }
  bool alwaysOnTop() const { return topmost_; }
  bool hotKeyRegistered() const { return tray_.hotKeyRegistered(); }

 protected:
  void OnTimer(UINT_PTR id) override;

 private:
  bool BuildToolBar();
  bool BuildPanes();
  void MapMessages();
  void MapCommands();
  void ShowLinkState();
  void ShowStatus();
  void ToggleAlwaysOnTop();
  // Moves the focus to the next (step 1) or previous (-1) of the three panes shown.
  void FocusNextPane(int step);
  void ShowAboutBox();
  void OnDestroy();
  static void SetFace(uicommon::CColorButton& button, COLORREF face);

  // uplink::IUplinkHost: the uplink's only, so private here.
  bool ConfigurationMode() const override;
  bool Quitting() const override { return document_.IsQuitting(); }
  int UplinkState() const override { return document_.UplinkState(); }
  void SetUplinkState(int state) override { document_.SetUplinkState(state); }
  void ShowStatus(const std::string& text, bool logged) override;
  void ShowLoginButton(bool loggedIn) override;
  void ShowMessage(const std::string& text) override;
  void RequestReconnect(opcclient::CKServer* server) override;
  void OpenProject(const std::wstring& path) override;
  std::optional<uplink::Credentials> ShowLoginDialog(const uplink::Credentials& start) override;

  CKAppDocument& document_;
  app::Application& application_;
  std::array<uicommon::CColorButton, 3> buttons_;
  // Made before the views (the uplink view drives it), destroyed after them.
  std::unique_ptr<uplink::CUplink> uplink_;
  app::Splitter outer_;
  uicommon::CMultiSplitterView upper_;
  opcclient::dialogs::CKProjectDialogs projectDialogs_;
  opcclient::views::ViewContext viewContext_;
  std::unique_ptr<opcclient::views::CKEventView> eventPane_;
  uicommon::CTrayPresence tray_;
  std::string itemCountFormat_;
  bool topmost_ = false;
  bool placementDone_ = false;
};

}  // namespace shell
