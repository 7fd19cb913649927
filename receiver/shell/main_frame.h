// CMainFrame: the receiver's main window "_Lumbra_BML". Tool bar with the coloured buttons
// " 建厂 " (110, the login) and " ... " (111); status bar with four panes; a splitter of one row
// and two columns with the group tree (left) and the tag list (right).
//
// Timer 1 (every second) shows the link state on " 建厂 " and the tray icon and marks groups
// whose records stopped; timer 2 is the downlink's reconnect tick. Closing the window only hides
// it (placement saved in the settings section "LumbraMain Window"); the tray icon, its menu and
// the hot key Ctrl+Y bring it back; the complete exit ends the program.
//
// Threads: the user-interface thread.
#pragma once

#include <array>
#include <deque>
#include <memory>
#include <string>

#include "platform/app/application.h"
#include "platform/app/frame_window.h"
#include "platform/app/settings_store.h"
#include "platform/app/splitter.h"
#include "receiver/shell/harlin_doc.h"
#include "receiver/views/child_view.h"
#include "receiver/views/left_tree.h"
#include "uicommon/color_button.h"
#include "uicommon/tray_icon.h"

namespace harlin {

inline constexpr wchar_t kMainWindowClass[] = L"_Lumbra_BML";
inline constexpr wchar_t kInstanceMutex[] = L"_Lumbra";
inline constexpr wchar_t kHotKeyAtomName[] = L"zoDozUvoRoz";
inline constexpr char kPlacementSection[] = "LumbraMain Window";

inline constexpr COLORREF kFaceGrey = RGB(220, 220, 220);
inline constexpr COLORREF kFaceGreen = RGB(0, 255, 0);
inline constexpr COLORREF kLinkTextColor = RGB(1, 1, 1);

class CMainFrame : public app::FrameWindow, private IHarlinShell {
 public:
  enum Button { kLoginButton, kSpareButton };
  static constexpr UINT_PTR kLinkDisplayTimer = 1;
  static constexpr UINT_PTR kReconnectTimer = 2;
  static constexpr UINT kShowLaterMessage = 1;  // WM_USER + 1

  CMainFrame(CHarlinDoc& document, app::Application& application);
  ~CMainFrame() override;

  // Makes the window (hidden) with its bars, splitter, views, timers, tray icon and hot key.
  bool Build();
  // The first show: placement from the settings store (once only).
  void ShowFirstTime();
  // Command 32832 and the hot key: shown, tray icon added again, topmost.
  void ShowFromTray();
  // The close message: placement saved, not topmost, hidden.
  void HideWindow();
  void SavePlacement();

  uicommon::CColorButton& button(Button which) { return buttons_[which]; }
  views::CLeftTree* tree() const { return tree_; }
  views::CChildView* list() const { return list_; }
  app::Splitter& splitter() { return splitter_; }
  const uicommon::TrayIcon& tray() const { return tray_.icon(); }
  bool hotKeyRegistered() const { return tray_.hotKeyRegistered(); }

 protected:
  void OnTimer(UINT_PTR id) override;

 private:
  bool BuildToolBar();
  bool BuildPanes();
  void MapMessages();
  void MapCommands();
  void ShowLinkState();
  void FocusNextPane(int step);
  void ToggleBar(HWND bar);
  void ShowAboutBox();
  void OnDestroy();

  // IHarlinShell
  void ShowStatus(const std::string& text) override { SetPaneText(1, text); }
  void ShowMessage(const std::string& text) override;
  void ShowMessageLater(const std::string& text) override;
  void LoginCommand() override;
  void ImportHashTable() override;
  void CompleteExit() override;

  CHarlinDoc& document_;
  app::Application& application_;
  std::array<uicommon::CColorButton, 2> buttons_;
  app::Splitter splitter_;
  // The two views live as long as the frame object; their windows go with the frame's window.
  std::unique_ptr<views::CLeftTree> treeView_;
  std::unique_ptr<views::CChildView> listView_;
  views::CLeftTree* tree_ = nullptr;
  views::CChildView* list_ = nullptr;
  uicommon::CTrayPresence tray_;
  bool placementDone_ = false;
  std::deque<std::string> laterMessages_;  // shown by the user message kShowLaterMessage
};

}  // namespace harlin
