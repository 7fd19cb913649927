/*
 * Builds the main window and ties the document to the user. Messages and commands are mapped in
 * the constructor, Build makes the window with its parts, and ShowFirstTime places and shows it.
 * Two timers then drive the link display, the stale check and the reconnects. Closing only hides
 * the window; the program ends when the window is destroyed, after the link has been closed and
 * the tray icon removed.
 */
#include "receiver/shell/main_frame.h"

#include <shellapi.h>

#include "cloudlink/hash_table_file.h"
#include "platform/app/dialogs.h"
#include "platform/text/text_convert.h"
#include "receiver/shell/ft_login.h"
#include "receiver/shell/harlin_app.h"
#include "receiver/shell/resource.h"
#include "uicommon/about_box.h"

namespace harlin {
namespace {

constexpr uicommon::TrayPictures kTrayPictures{IDI_TRAY_IDLE, IDI_TRAY_LINKED, IDI_TRAY_CONFIGURING};

}  // namespace

CMainFrame::CMainFrame(CHarlinDoc& document, app::Application& application)
    : document_(document), application_(application) {
  // Mapped before Build creates the window, so the handlers are there from its first messages.
  MapMessages();
  MapCommands();
}

CMainFrame::~CMainFrame() {
  // The document outlives the frame and tests this pointer before each use, so later texts are
  // dropped instead of reaching a destroyed object.
  document_.SetShell(nullptr);
  // Destroyed here, while the whole object still answers its messages.
  if (hwnd()) DestroyWindow(hwnd());
}

bool CMainFrame::Build() {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  // A second start looks for the running receiver by this class name, so both places must use the
  // same constant.
  if (!app::Window::RegisterClass(kMainWindowClass, LoadIconW(instance, MAKEINTRESOURCEW(IDR_MAINFRAME)))) return false;
  HMENU menu = LoadMenuW(instance, MAKEINTRESOURCEW(IDR_MAINFRAME));
  if (!Create(kMainWindowClass, text::ToWide(LoadResourceText(IDS_MAIN_TITLE)), menu)) return false;
  SetDocument(&document_);
  document_.SetShell(this);
  if (!BuildToolBar() || !CreateStatusBar({{-1, false}, {320}, {64}, {64}})) return false;
  if (!BuildPanes()) {
    DestroyWindow(hwnd());
    return false;
  }
  SetPaneText(0, LoadResourceText(IDS_READY));
  SetAccelerators(LoadAcceleratorsW(instance, MAKEINTRESOURCEW(IDR_MAINFRAME)), false);
  StartTimer(kLinkDisplayTimer, 1000);
  // The setting is in seconds and the timer in milliseconds: 30 becomes 30000.
  StartTimer(kReconnectTimer, static_cast<UINT>(document_.link().settings().reconnectSeconds) * 1000u);
  tray_.Attach(hwnd(), text::ToWide(LoadResourceText(IDS_TRAY_TIP)), kTrayPictures, kHotKeyAtomName, 'Y');
  return true;
}

bool CMainFrame::BuildToolBar() {
  if (!CreateToolBar()) return false;
  const char* const captions[] = {" 建厂 ", " ... "};
  const UINT commands[] = {ID_LOGIN, ID_SPARE};
  const int widths[] = {50, 40};
  for (int i = 0; i < 2; ++i) {
    // The separator reserves a gap of the given width, and the coloured button is then created as
    // a child of the tool bar in that gap.
    const RECT slot = AddToolBarSeparator(widths[i]);
    if (!buttons_[i].Create(toolBar(), captions[i], slot, commands[i])) return false;
  }
  SendMessageW(buttons_[kLoginButton].hwnd(), WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)),
               FALSE);
  return true;
}

bool CMainFrame::BuildPanes() {
  using app::Splitter;
  if (!splitter_.Create(hwnd(), Splitter::kFirstPaneId, 1, 2)) return false;
  treeView_ = std::make_unique<views::CLeftTree>(document_);
  listView_ = std::make_unique<views::CChildView>(document_);
  if (!treeView_->Create(splitter_.hwnd(), Splitter::PaneId(0, 0), &document_)) return false;
  if (!listView_->Create(splitter_.hwnd(), Splitter::PaneId(0, 1), &document_)) return false;
  // These pointers stay null until both view windows exist, and FocusNextPane tests for that.
  tree_ = treeView_.get();
  list_ = listView_.get();
  SetClient(splitter_.hwnd());
  SetActiveView(tree_);
  return true;
}

void CMainFrame::MapMessages() {
  // Returning without the default handling keeps the window alive, as the default would destroy
  // it. The server, the link and the timers therefore go on.
  OnMessage(WM_CLOSE, [this](WPARAM, LPARAM) -> LRESULT {
    HideWindow();
    return 0;
  });
  // The timers and the tray are released while the window handle is still valid; the default
  // handling follows.
  OnMessage(WM_DESTROY, [this](WPARAM wParam, LPARAM lParam) -> LRESULT {
    OnDestroy();
    return DefaultProc(WM_DESTROY, wParam, lParam);
  });
  OnMessage(WM_HOTKEY, [this](WPARAM id, LPARAM) -> LRESULT {
    if (tray_.IsHotKey(id)) ShowFromTray();
    return 0;
  });
  // Each posted message shows one text. It is copied and removed from the queue before the box
  // opens, because the box runs its own message loop, where the next posted message can arrive; a
  // text still at the front would then be shown twice.
  OnUserMessage(kShowLaterMessage, [this](WPARAM, LPARAM) -> LRESULT {
    if (laterMessages_.empty()) return 0;
    const std::string text = laterMessages_.front();
    laterMessages_.pop_front();
    ShowMessage(text);
    return 0;
  });
  OnMessage(uicommon::TrayIcon::kCallbackMessage, [this](WPARAM id, LPARAM mouseMessage) -> LRESULT {
    tray_.OnTrayMouse(id, mouseMessage, IDR_TRAY_MENU);
    return 0;
  });
}

void CMainFrame::MapCommands() {
  OnCommand(ID_SHOW_WINDOW, [this] { ShowFromTray(); });
  // This goes the way of the close message, so it hides the window and does not end the program.
  OnCommand(ID_APP_EXIT, [this] { SendMessageW(hwnd(), WM_CLOSE, 0, 0); });
  OnCommand(ID_APP_ABOUT, [this] { ShowAboutBox(); });
  // The receiver opens and saves no file; the item stays enabled and does nothing.
  OnCommand(ID_FILE_OPEN, [] {});
  OnCommand(ID_NEXT_PANE, [this] { FocusNextPane(1); });
  OnCommand(ID_PREV_PANE, [this] { FocusNextPane(-1); });
  // The second function keeps the menu's check mark in step with the bar's real visibility.
  OnCommand(
      ID_VIEW_TOOLBAR, [this] { ToggleBar(toolBar()); },
      [this](app::CommandUi& ui) { ui.SetCheck(IsWindowVisible(toolBar()) != FALSE); });
  OnCommand(
      ID_VIEW_STATUS_BAR, [this] { ToggleBar(statusBar()); },
      [this](app::CommandUi& ui) { ui.SetCheck(IsWindowVisible(statusBar()) != FALSE); });
}

void CMainFrame::ShowFirstTime() {
  if (placementDone_) return;
  placementDone_ = true;
  const app::SettingsStore& settings = application_.settings();
  const int screenWidth = GetSystemMetrics(SM_CXSCREEN), screenHeight = GetSystemMetrics(SM_CYSCREEN);
  // The defaults follow the screen size. On 1920 by 1080 they give x 384, y 270, width 1152 and
  // height 540, with a tree 230 wide.
  const int x = settings.GetInt(kPlacementSection, "Lumbrax", screenWidth / 5);
  const int y = settings.GetInt(kPlacementSection, "Lumbray", screenHeight / 4);
  const int cx = settings.GetInt(kPlacementSection, "Lumbracx", screenWidth * 6 / 10);
  const int cy = settings.GetInt(kPlacementSection, "Lumbracy", screenHeight / 2);
  const int state = settings.GetInt(kPlacementSection, "LumbraState", 0);
  const int treeWidth = settings.GetInt(kPlacementSection, "Tavishtree", cx / 5);
  // A stored width below 10, even a negative one, is raised to 10 so that the tree column can
  // still be seen.
  splitter_.SetColumnWidth(0, treeWidth < 10 ? 10 : treeWidth);
  ShowWindow(toolBar(), SW_SHOW);
  ShowWindow(statusBar(), SW_SHOW);
  // Set before the window is shown, so a maximised window has this rectangle to return to when it
  // is restored.
  SetWindowPos(hwnd(), nullptr, x, y, cx, cy, SWP_NOZORDER | SWP_NOACTIVATE);
  ShowWindow(hwnd(), state == -1 ? SW_SHOWMINIMIZED : state == 1 ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL);
  RecalcLayout();
  UpdateWindow(hwnd());
}

// For a minimised or maximised window only the state is written. Its current rectangle is not the
// normal one, so the position and size saved earlier are kept. The tree width is saved in each
// case.
void CMainFrame::SavePlacement() {
  app::SettingsStore& settings = application_.settings();
  if (IsIconic(hwnd())) {
    settings.SetInt(kPlacementSection, "LumbraState", -1);
  } else if (IsZoomed(hwnd())) {
    settings.SetInt(kPlacementSection, "LumbraState", 1);
  } else {
    RECT window{};
    GetWindowRect(hwnd(), &window);
    settings.SetInt(kPlacementSection, "Lumbrax", window.left);
    settings.SetInt(kPlacementSection, "Lumbray", window.top);
    settings.SetInt(kPlacementSection, "Lumbracx", window.right - window.left);
    settings.SetInt(kPlacementSection, "Lumbracy", window.bottom - window.top);
    settings.SetInt(kPlacementSection, "LumbraState", 0);
  }
  settings.SetInt(kPlacementSection, "Tavishtree", splitter_.ColumnWidth(0));
}

void CMainFrame::HideWindow() {
  SavePlacement();
  // The OPC server and the link go on working; only the window goes.
  tray_.HideToTray();
}

void CMainFrame::ShowFromTray() { tray_.ShowFromTray(); }

void CMainFrame::OnTimer(UINT_PTR id) {
  if (id == kLinkDisplayTimer) {
    ShowLinkState();
    document_.MarkStaleGroups();
  } else if (id == kReconnectTimer) {
    document_.link().AutoConnect();
  }
}

void CMainFrame::ShowLinkState() {
  const downlink::LinkFace face = document_.link().Face();
  uicommon::CColorButton& login = buttons_[kLoginButton];
  const COLORREF wanted = face == downlink::LinkFace::kLoggedIn ? kFaceGreen : kFaceGrey;
  // The tick comes every second, so the colours are set only when they differ.
  if (login.colors().face != wanted || login.colors().text != kLinkTextColor) login.SetColors(kLinkTextColor, wanted);
  // The tray tells three states apart, the button two: with only the handshake done, the button
  // stays grey while the tray shows picture 3.
  tray_.icon().SetPicture(face == downlink::LinkFace::kLoggedIn ? 2 : face == downlink::LinkFace::kHandshakeOnly ? 3 : 1);
}

void CMainFrame::FocusNextPane(int step) {
  app::View* panes[2] = {tree_, list_};
  const HWND focus = GetFocus();
  int current = -1;
  // A pane counts as current when it or one of its child windows has the focus.
  for (int i = 0; i < 2; ++i)
    if (panes[i] && focus && (panes[i]->hwnd() == focus || IsChild(panes[i]->hwnd(), focus))) current = i;
  // The remainder of a negative number is negative in C++, so 2 is added before the second one:
  // from pane 0 with step -1, -1 becomes 1. With the focus in neither pane, pane 0 is chosen.
  const int next = current < 0 ? 0 : ((current + step) % 2 + 2) % 2;
  SetActiveView(panes[next]);
}

void CMainFrame::ToggleBar(HWND bar) {
  ShowWindow(bar, IsWindowVisible(bar) ? SW_HIDE : SW_SHOW);
  // The remaining parts must be laid out again to fill or free the bar's space.
  RecalcLayout();
}

void CMainFrame::ShowAboutBox() {
  uicommon::ShowAboutBox(hwnd(), IDD_ABOUTBOX, {{IDC_ABOUT_PRODUCT, LoadResourceText(IDS_PRODUCT_NAME)},
                                               {IDC_ABOUT_VERSION, LoadResourceText(IDS_PRODUCT_VERSION)}});
}

void CMainFrame::ShowMessage(const std::string& text) {
  app::ShowMessageBox(hwnd(), text, LoadResourceText(IDS_APP_TITLE), MB_OK);
}

// Queues the text and returns at once, so the caller finishes its work before a modal box opens.
void CMainFrame::ShowMessageLater(const std::string& text) {
  laterMessages_.push_back(text);
  PostUserMessage(kShowLaterMessage);
}

void CMainFrame::LoginCommand() {
  // The dialog object lives only for this call.
  CFTLogin dialog(hwnd());
  document_.link().LoginCommand(dialog);
}

void CMainFrame::ImportHashTable() {
  app::FileDialogOptions options;
  options.filter = cloudlink::kImportFilter;
  options.filter += "|";
  options.initialName = text::ToWide(cloudlink::kImportProposedFile);
  const std::optional<std::wstring> picked = app::ShowOpenFileDialog(hwnd(), options);
  if (!picked) return;
  const std::string receiverFile = document_.ProgramFolder() + cloudlink::kReceiverHashTableFile;
  // Either missing file gives the same text, and only a completed merge goes on to the restart
  // question; other results end quietly.
  switch (cloudlink::ImportHashTable(text::ToNarrow(*picked), receiverFile)) {
    case cloudlink::ImportResult::kPickedFileMissing:
    case cloudlink::ImportResult::kReceiverFileMissing:
      ShowMessage(cloudlink::kHashTableMissingText);
      return;
    case cloudlink::ImportResult::kMerged:
      break;
    default:
      return;
  }
  // Any answer but Yes leaves the receiver running after the merge.
  if (app::ShowMessageBox(hwnd(), cloudlink::kImportRestartQuestion, LoadResourceText(IDS_APP_TITLE), MB_YESNO) != IDYES)
    return;
  document_.link().ServerClosed();
  tray_.icon().Delete();
  // Destroying the window leads through WM_DESTROY to OnDestroy. With quit-on-destroy set by the
  // template, the message loop then ends and RunHarlin takes down the frame and the document.
  DestroyWindow(hwnd());
}

void CMainFrame::CompleteExit() {
  ShowWindow(hwnd(), SW_HIDE);
  Sleep(200);  // the hidden window's last paint settles before the link goes
  // The link is closed while the window and its shell role still exist, so anything the downlink
  // reports on the way out can be handled.
  document_.link().ServerClosed();
  tray_.icon().Delete();
  DestroyWindow(hwnd());
}

// Reached through WM_DESTROY, so it serves the exit command, the restart after an import and the
// destructor alike.
void CMainFrame::OnDestroy() {
  tray_.Detach();
  StopTimer(kLinkDisplayTimer);
  StopTimer(kReconnectTimer);
}

}  // namespace harlin
