// The gateway's main window made in the test's own process as the program makes it (template,
// document, frame), driven through its window messages and commands; the state is read back from
// its windows and controls.
#include "gateway/shell/main_window.h"

#include <windows.h>
#include <commctrl.h>
#include <commdlg.h>
#include <dlgs.h>
#include <objbase.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "gateway/opcclient/document_host.h"
#include "gateway/shell/app_document.h"
#include "gateway/shell/configuration_mode.h"
#include "gateway/opcclient/dialogs/dialogs_resource.h"
#include "gateway/opcclient/event_log.h"
#include "gateway/shell/resource.h"
#include "gateway/shell/startup.h"
#include "platform/app/job_pump.h"
#include "platform/app/settings_store.h"
#include "platform/text/text_convert.h"
#include "platform/win/scoped_handle.h"

namespace shell::testing {
namespace {

// kCompanyKey has to end in the same name as kCompany: the fixture stores its settings through the
// one and deletes them through the other. With the names apart, a window place stored by one test,
// such as x = 40, would be read by the next one, which expects the default.
constexpr char kCompany[] = "FerrowShellTest";
constexpr wchar_t kCompanyKey[] = L"Software\\FerrowShellTest";

// The buffer starts as zeros, so a window that has gone meanwhile gives an empty string, which
// equals no class name compared here.
std::string ClassOf(HWND window) {
  wchar_t name[64] = {};
  GetClassNameW(window, name, 64);
  return text::ToNarrow(name);
}

// Measured on the outer rectangle, borders included. The zeroed rect makes a dead window 0 wide
// instead of a random number.
int WidthOf(HWND window) {
  RECT rect{};
  GetWindowRect(window, &rect);
  return rect.right - rect.left;
}

int HeightOf(HWND window) {
  RECT rect{};
  GetWindowRect(window, &rect);
  return rect.bottom - rect.top;
}

// Reads the style of the window itself, so it can disagree with the menu's check mark; several
// tests compare the two.
bool IsTopmost(HWND window) { return (GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0; }

// The dialog that `thread` shows (a modal loop there), waited for from another thread.
HWND WaitForDialogOf(DWORD thread, DWORD deadlineMs = 10000) {
  // Null is both the condition for searching on and the answer when the deadline passes, so
  // callers test the handle before using it.
  HWND dialog = nullptr;
  const DWORD start = GetTickCount();
  // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 gives
  // 0x20, that is 32 ms.
  while (!dialog && GetTickCount() - start < deadlineMs) {
    // The callback may not capture anything if it is to become a plain function pointer, so the
    // address of `dialog` travels in the LPARAM. Returning FALSE ends the enumeration at the first
    // match.
    EnumThreadWindows(
        thread,
        [](HWND window, LPARAM found) -> BOOL {
          if (ClassOf(window) != "#32770" || !IsWindowVisible(window)) return TRUE;
          *reinterpret_cast<HWND*>(found) = window;
          return FALSE;
        },
        reinterpret_cast<LPARAM>(&dialog));
    if (!dialog) Sleep(20);  // polling for the dialog of the other thread: nothing to wait on
  }
  return dialog;
}

// A view of the document that records the hints it gets, as the OPC client's views get them.
class HintRecorder : public app::View {
 public:
  // Each hint goes into `hints` in order of arrival, and into `groupHints` as well if it has a
  // group record. A test that counts the hints of one step clears the lists before it.
  void OnUpdate(app::View*, const app::UpdateHint& hint) override {
    hints.push_back(hint.code());
    if (hint.record<opcclient::CKGroup*>()) groupHints.push_back(hint.code());
  }
  std::vector<unsigned> hints;
  std::vector<unsigned> groupHints;  // hints that carried a CKGroup* (null or not)
};

class MainWindowTest : public ::testing::Test {
 protected:
  // The registry branch is chosen before anything that may read settings is made. A failed ASSERT
  // here skips the test body, but TearDown still runs.
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_BAR_CLASSES | ICC_WIN95_CLASSES};
    InitCommonControlsEx(&controls);
    application_.UseRegistrySettings(kCompany, "Ferrow");
    ConfigureFileCommands(application_);
    // The project's jobs run through the fixture's Pump, which is how a test gets to act in the
    // middle of a job through `whileBusy_`.
    application_.SetDocumentTemplate(MakeDocumentTemplate(
        application_, [this](const std::function<void()>& work) { Pump(work); }, false));
    // The frame and the document are fetched only after this call. The casts below are unchecked,
    // so the template has to make exactly a CKMainWnd and a CKAppDocument.
    ASSERT_TRUE(application_.ProcessCommandLine({}));
    frame_ = static_cast<CKMainWnd*>(application_.mainWindow());
    document_ = static_cast<CKAppDocument*>(application_.documentTemplate()->document());
    frame_->ShowFirstTime(application_.settings());
    // Made last, so hints sent while the program starts are not recorded.
    recorder_ = std::make_unique<HintRecorder>();
    ASSERT_TRUE(recorder_->Create(frame_->hwnd(), 999, document_, false));
  }

  // The recorder is a view of the document, so it goes before the template. The registry tree is
  // deleted after the template has been released, so that settings written on the way out go with
  // it.
  void TearDown() override {
    recorder_.reset();
    application_.SetDocumentTemplate(nullptr);
    // The mode belongs to the process and not to the fixture. Without this, a test that ends in
    // configuration mode would hand it to the next, which expects run mode at the start.
    SetConfigurationMode(false);
    RegDeleteTreeW(HKEY_CURRENT_USER, kCompanyKey);
    CoUninitialize();
  }

  // The program's job pump; `whileBusy_` runs on this thread once the project is busy.
  void Pump(const std::function<void()>& work) {
    // Called before the job is started, so the job cannot end while the hook is still looking at
    // the busy state.
    if (whileBusy_) whileBusy_();
    app::RunJobWhileDispatching(work);
  }

  HWND Frame() const { return frame_->hwnd(); }
  // Sends the timer message directly: no test waits for the real second, and the display is up to
  // date when the call returns.
  void Tick() { SendMessageW(Frame(), WM_TIMER, CKMainWnd::kLinkDisplayTimer, 0); }
  // Sent, not posted, so the command has been carried out on return. For a command that opens a
  // modal dialog this means that another thread must close it, or the call never comes back.
  void Command(UINT id) { SendMessageW(Frame(), WM_COMMAND, id, 0); }
  bool Offered(UINT id) const { return frame_->QueryCommandUi(id).enabled(); }
  bool Shown() const { return IsWindowVisible(Frame()) != FALSE; }
  // Finds a view by its own id and not by its pane, so it also reaches the views that the current
  // mode keeps hidden.
  app::View* UpperView(UINT ownId) { return frame_->upperSplitter().ViewOf(ownId); }

  // Dispatches this thread's messages until `done` or the deadline.
  bool RunUntil(const std::function<bool()>& done, DWORD deadlineMs = 10000) {
    // Takes one message per round and asks `done` again after each, so it stops at the first
    // message that fulfils the condition. The deadline is tested in every round too, so a steady
    // stream of messages cannot hold it up.
    const DWORD start = GetTickCount();
    while (!done()) {
      if (GetTickCount() - start > deadlineMs) return false;
      MSG message;
      if (!PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        // The wait ends after 20 ms even without a message, because a condition may be changed by
        // another thread that sends none.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
        continue;
      }
      // A message used up here, such as an accelerator key, must not be dispatched a second time.
      if (application_.PreTranslateMessage(message)) continue;
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    return true;
  }

  CKApp application_;
  // Neither pointer owns its object. Both are null until SetUp has fetched them and are not to be
  // used after TearDown has released the template.
  CKMainWnd* frame_ = nullptr;
  CKAppDocument* document_ = nullptr;
  std::unique_ptr<HintRecorder> recorder_;
  // Empty except while a test needs it. The test clears it again, since its lambda refers to
  // locals of the test and would otherwise run at the next job as well.
  std::function<void()> whileBusy_;
};

TEST_F(MainWindowTest, TheWindowIsLaidOutWithBothSplittersAndStartsInRunMode) {
  EXPECT_EQ(ClassOf(Frame()), "_Ferrow_BML");
  EXPECT_EQ(text::GetWindowTextUtf8(Frame()), "Ferrow-----工业通用云OPC系统");
  // The outer splitter fills the client area with two rows: the upper splitter with its two
  // columns on top, the event log below.
  app::Splitter& outer = frame_->outerSplitter();
  uicommon::CMultiSplitterView& upper = frame_->upperSplitter();
  EXPECT_EQ(frame_->client(), outer.hwnd());
  EXPECT_EQ(outer.rows(), 2);
  EXPECT_EQ(outer.columns(), 1);
  EXPECT_EQ(outer.Pane(0, 0), upper.hwnd());
  EXPECT_EQ(outer.Pane(1, 0), frame_->eventPane()->hwnd());
  EXPECT_EQ(upper.rows(), 1);
  EXPECT_EQ(upper.columns(), 2);
  // Run mode: the uplink view and the empty view are shown, the others wait hidden.
  EXPECT_EQ(upper.Pane(0, 0), UpperView(kUplinkViewId)->hwnd());
  EXPECT_EQ(upper.Pane(0, 1), UpperView(kDummyViewId)->hwnd());
  EXPECT_FALSE(IsWindowVisible(UpperView(kGroupViewId)->hwnd()));
  EXPECT_FALSE(IsWindowVisible(UpperView(kItemViewId)->hwnd()));
  EXPECT_EQ(UpperView(kGroupViewId)->controlId(), kGroupViewId);
  EXPECT_FALSE(IsConfigurationMode());

  // The OPC client's views in their places: the tree, the item list and the event log.
  const std::map<HWND, std::string> views = {{UpperView(kGroupViewId)->content(), "SysTreeView32"},
                                             {UpperView(kItemViewId)->content(), "SysListView32"},
                                             {frame_->eventPane()->content(), "SysListView32"}};
  for (const auto& [window, className] : views) EXPECT_EQ(ClassOf(window), className);
}

TEST_F(MainWindowTest, EventLinesOfAnyThreadReachTheEventLog) {
  // The thread has ended before this one dispatches anything, so the line has to outlast the
  // thread that wrote it.
  std::thread([] { opcclient::LogEvent(15001, "水箱", "plant"); }).join();
  HWND list = frame_->eventPane()->list();
  ASSERT_TRUE(RunUntil([&] { return ListView_GetItemCount(list) == 1; }));
  wchar_t cell[256] = {};
  // Column 2 holds the finished text. The two arguments fill the message of event 15001 in their
  // order, the group first and then the server.
  ListView_GetItemText(list, 0, 2, cell, 256);
  EXPECT_EQ(text::ToNarrow(cell), "Added group '水箱' to 'plant'.");
}

TEST_F(MainWindowTest, TheToolBarHasTheThreeColourButtonsAndTheStatusBarFourPanes) {
  const std::pair<CKMainWnd::Button, std::pair<UINT, const char*>> buttons[] = {
      {CKMainWnd::kRunButton, {ID_RUN_MODE, "运行"}},
      {CKMainWnd::kConfigureButton, {ID_CONFIGURATION_MODE, "配置"}},
      {CKMainWnd::kLoginButton, {ID_LOGIN, "登录"}}};
  // Below any position on the primary screen, so that a first button at x = 0 still passes the
  // comparison.
  int left = -1;
  for (const auto& [which, expected] : buttons) {
    HWND button = frame_->button(which).hwnd();
    EXPECT_EQ(GetParent(button), frame_->toolBar());
    EXPECT_EQ(static_cast<UINT>(GetDlgCtrlID(button)), expected.first);
    EXPECT_EQ(text::GetWindowTextUtf8(button), expected.second);
    // Button types are numbers in the low four bits and not separate flags, so the masked value is
    // compared as a whole.
    EXPECT_EQ(GetWindowLongPtrW(button, GWL_STYLE) & BS_TYPEMASK, BS_OWNERDRAW);
    EXPECT_EQ(reinterpret_cast<HGDIOBJ>(SendMessageW(button, WM_GETFONT, 0, 0)), GetStockObject(DEFAULT_GUI_FONT));
    EXPECT_EQ(WidthOf(button), 40);
    RECT rect{};
    GetWindowRect(button, &rect);
    EXPECT_GT(rect.left, left);  // in this order
    left = rect.left;
  }
  // No tick has been sent yet, so pane 2 still has its starting width; the item count changes it
  // later.
  EXPECT_EQ(frame_->PaneWidth(1), 320);
  EXPECT_EQ(frame_->PaneWidth(2), 64);
  EXPECT_EQ(frame_->PaneWidth(3), 64);
}

TEST_F(MainWindowTest, TheModeButtonsExchangeTheViewsOfTheUpperRow) {
  const int screen = GetSystemMetrics(SM_CXSCREEN);
  struct Mode {
    UINT command;
    UINT left, right;
    bool configuration;
  };
  // Configuration mode comes twice: the second time it starts from a row that has already been
  // exchanged and not from the first layout.
  for (const Mode& mode : {Mode{ID_CONFIGURATION_MODE, kGroupViewId, kItemViewId, true},
                           Mode{ID_RUN_MODE, kUplinkViewId, kDummyViewId, false},
                           Mode{ID_CONFIGURATION_MODE, kGroupViewId, kItemViewId, true}}) {
    SCOPED_TRACE(mode.command);
    recorder_->hints.clear();
    Command(mode.command);
    uicommon::CMultiSplitterView& upper = frame_->upperSplitter();
    EXPECT_EQ(upper.Pane(0, 0), UpperView(mode.left)->hwnd());
    EXPECT_EQ(upper.Pane(0, 1), UpperView(mode.right)->hwnd());
    EXPECT_TRUE(IsWindowVisible(UpperView(mode.left)->hwnd()));
    EXPECT_TRUE(IsWindowVisible(UpperView(mode.right)->hwnd()));
    EXPECT_EQ(IsConfigurationMode(), mode.configuration);
    RECT area{};
    GetClientRect(upper.hwnd(), &area);
    // On a screen 1920 wide, configuration mode gives the left pane 192 pixels. Run mode asks for
    // 1728; if the upper row is only 880 wide, the pane gets those 880 less the bar.
    if (mode.configuration) {
      EXPECT_EQ(WidthOf(upper.Pane(0, 0)), std::max(screen / 10, 10));
      // Entering configuration mode sends the views no hint at all; entering run mode sends
      // exactly one.
      EXPECT_TRUE(recorder_->hints.empty());
    } else {
      // 0.9 of the screen, as much of it as the window has.
      EXPECT_EQ(WidthOf(upper.Pane(0, 0)),
                std::min<int>(screen * 9 / 10 + app::Splitter::kBarWidth, area.right) - app::Splitter::kBarWidth);
      EXPECT_EQ(recorder_->hints, std::vector<unsigned>{opcclient::kHintSelectEachServer});
    }
    // The project commands of the views follow the mode through the frame's route.
    EXPECT_EQ(Offered(ID_NEW_CONNECTION), mode.configuration);
  }
}

TEST_F(MainWindowTest, TheButtonsAndTheTrayShowTheLinkStateEverySecond) {
  // Read before the first tick. The colour depends on the user's system settings, so it cannot be
  // written into the table as a number.
  const COLORREF systemFace = frame_->button(CKMainWnd::kRunButton).colors().face;
  struct Case {
    int uplinkState;
    UINT mode;
    COLORREF configureFace, runFace;
    int trayPicture;
  };
  // The rows build on each other and must keep their order: the green run face in the third row is
  // left over from the second, while the first row, equal in state and mode, still finds the
  // system colour.
  const Case cases[] = {
      {0, ID_RUN_MODE, kFaceGrey, systemFace, 1},
      {2, ID_RUN_MODE, kFaceGrey, kFaceGreen, 2},
      {0, ID_RUN_MODE, kFaceGrey, kFaceGreen, 1},  // no link: the run button keeps its face
      {1, ID_CONFIGURATION_MODE, kFaceYellow, kFaceGrey, 3},
      {-1, ID_CONFIGURATION_MODE, kFaceGrey, kFaceGrey, 1},
      {1, ID_RUN_MODE, kFaceGrey, kFaceGreen, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "state " << c.uplinkState << ", mode " << c.mode);
    // Mode and state are both set before the tick, which then shows the pair.
    Command(c.mode);
    document_->SetUplinkState(c.uplinkState);
    Tick();
    EXPECT_EQ(frame_->button(CKMainWnd::kConfigureButton).colors().face, c.configureFace);
    EXPECT_EQ(frame_->button(CKMainWnd::kConfigureButton).colors().text, kLinkTextColor);
    EXPECT_EQ(frame_->button(CKMainWnd::kRunButton).colors().face, c.runFace);
    EXPECT_EQ(frame_->tray().picture(), c.trayPicture);
  }
  // Checked only after the last case, because in the first one the run button has not been given a
  // link colour yet.
  EXPECT_EQ(frame_->button(CKMainWnd::kRunButton).colors().text, kLinkTextColor);
}

TEST_F(MainWindowTest, TheReadyTextAfterAnotherIsShownOnceInPaneZero) {
  document_->SetStatusText("Loading Project");
  Tick();
  EXPECT_EQ(frame_->PaneText(0), "Loading Project");
  // Foreign text shows whether a tick writes the pane: if it is replaced, the tick wrote; if it
  // stays, the tick left the pane alone.
  frame_->SetPaneText(0, "something else");
  Tick();
  EXPECT_EQ(frame_->PaneText(0), "Loading Project");  // not the ready text: shown at every tick
  document_->SetStatusText("Ready");
  Tick();
  EXPECT_EQ(frame_->PaneText(0), "Ready");
  frame_->SetPaneText(0, "something else");
  Tick();
  EXPECT_EQ(frame_->PaneText(0), "something else");  // later ticks leave pane 0 alone
}

TEST_F(MainWindowTest, AGrowingItemCountWidensPaneTwoToItsText) {
  // The join makes sure that the count is complete before the tick reads it.
  std::thread([this] { document_->AddItemCount(7); }).join();  // as a worker thread adds items
  Tick();
  EXPECT_EQ(frame_->PaneText(2), "Item Count: 7");
  const int narrow = frame_->PaneWidth(2);
  // The expected width is measured by the frame itself, so the test holds with any font.
  EXPECT_EQ(narrow, frame_->StatusTextWidth("Item Count: 7"));
  // Counts are added up and not replaced: 7 + 1234560 gives the 1234567 shown below.
  std::thread([this] { document_->AddItemCount(1234560); }).join();
  Tick();
  EXPECT_EQ(frame_->PaneText(2), "Item Count: 1234567");
  EXPECT_GT(frame_->PaneWidth(2), narrow);
  EXPECT_EQ(frame_->PaneWidth(2), frame_->StatusTextWidth("Item Count: 1234567"));
}

TEST_F(MainWindowTest, WhileTheProjectIsBusyClosingBeepsAndTheExitsAndOpenAreNotOffered) {
  const UINT guarded[] = {ID_EXIT_COMPLETELY, ID_APP_EXIT, ID_FILE_OPEN, ID_FILE_SAVE};
  // Set so that an unmodified project cannot be the reason why Save is not offered during the job.
  document_->project().SetModified(true);
  std::map<UINT, bool> offeredWhileBusy;
  bool shownAfterClose = false, busy = false;
  // Runs inside ConnectAllServers. It only takes notes; they are compared once the job is over.
  whileBusy_ = [&] {
    busy = document_->project().IsBusy();
    for (UINT id : guarded) offeredWhileBusy[id] = Offered(id);
    SendMessageW(Frame(), WM_CLOSE, 0, 0);
    shownAfterClose = Shown();
  };
  document_->project().ConnectAllServers();  // a worker job
  whileBusy_ = nullptr;
  // Has to stop the test: had the hook not run, the map would be empty, its operator[] would
  // answer false for each id, and the checks below would pass without having tested anything.
  ASSERT_TRUE(busy);
  EXPECT_TRUE(shownAfterClose);
  for (UINT id : guarded) {
    EXPECT_FALSE(offeredWhileBusy[id]) << id;
    EXPECT_TRUE(Offered(id)) << id;
  }
  SendMessageW(Frame(), WM_CLOSE, 0, 0);
  EXPECT_FALSE(Shown());  // not busy: the window goes, the program stays
  EXPECT_TRUE(IsWindow(Frame()));
  EXPECT_TRUE(frame_->tray().added());
}

TEST_F(MainWindowTest, AlwaysOnTopTogglesTheTopmostWindowAndItsCheckMark) {
  EXPECT_FALSE(IsTopmost(Frame()));
  EXPECT_FALSE(frame_->QueryCommandUi(ID_ALWAYS_ON_TOP).checked());
  Command(ID_ALWAYS_ON_TOP);
  EXPECT_TRUE(IsTopmost(Frame()));
  EXPECT_TRUE(frame_->QueryCommandUi(ID_ALWAYS_ON_TOP).checked());
  Command(ID_ALWAYS_ON_TOP);
  EXPECT_FALSE(IsTopmost(Frame()));
  EXPECT_FALSE(frame_->QueryCommandUi(ID_ALWAYS_ON_TOP).checked());
}

TEST_F(MainWindowTest, TheShowCommandAndTheHotKeyBringTheHiddenWindowBackTopmost) {
  // Looks the name up without adding it, so a result other than 0 shows that it was registered
  // before the test asked.
  const ATOM hotKey = GlobalFindAtomW(L"myHotKey");
  ASSERT_NE(hotKey, 0);
  const std::pair<const char*, std::function<void()>> ways[] = {
      {"show command", [&] { Command(ID_SHOW_WINDOW); }},
      {"hot key", [&] { SendMessageW(Frame(), WM_HOTKEY, hotKey, MAKELPARAM(MOD_CONTROL, 'P')); }}};
  for (const auto& [name, show] : ways) {
    SCOPED_TRACE(name);
    SendMessageW(Frame(), WM_CLOSE, 0, 0);
    ASSERT_FALSE(Shown());
    // Closing also takes the topmost style away, so the second way starts from the same state as
    // the first.
    EXPECT_FALSE(IsTopmost(Frame()));
    show();
    EXPECT_TRUE(Shown());
    EXPECT_TRUE(IsTopmost(Frame()));  // even though "总在最前" is not checked
    EXPECT_FALSE(frame_->QueryCommandUi(ID_ALWAYS_ON_TOP).checked());
    EXPECT_TRUE(frame_->tray().added());
    EXPECT_EQ(frame_->tray().picture(), 1);
  }
  SendMessageW(Frame(), WM_CLOSE, 0, 0);
  // The id in wParam decides; the next number belongs to no hot key of this window.
  SendMessageW(Frame(), WM_HOTKEY, hotKey + 1, 0);  // another hot key: nothing
  EXPECT_FALSE(Shown());
}

TEST_F(MainWindowTest, ARightDoubleClickOnTheTrayIconShowsTheWindowAndOtherClicksDoNothing) {
  SendMessageW(Frame(), WM_CLOSE, 0, 0);
  // The callback message carries the icon's id in wParam and the mouse message in lParam. One
  // check after the three messages is enough, since nothing between them would hide the window
  // again.
  SendMessageW(Frame(), uicommon::TrayIcon::kCallbackMessage, uicommon::TrayIcon::kId + 1, WM_RBUTTONDBLCLK);  // not our icon
  SendMessageW(Frame(), uicommon::TrayIcon::kCallbackMessage, uicommon::TrayIcon::kId, WM_RBUTTONUP);
  SendMessageW(Frame(), uicommon::TrayIcon::kCallbackMessage, uicommon::TrayIcon::kId, WM_LBUTTONDOWN);
  EXPECT_FALSE(Shown());
  SendMessageW(Frame(), uicommon::TrayIcon::kCallbackMessage, uicommon::TrayIcon::kId, WM_RBUTTONDBLCLK);
  EXPECT_TRUE(Shown());
}

TEST_F(MainWindowTest, ALeftDoubleClickOnTheTrayIconOpensTheTrayMenuWhoseFirstEntryShowsTheWindow) {
  SendMessageW(Frame(), WM_CLOSE, 0, 0);
  ASSERT_FALSE(Shown());
  // The menu runs its own loop on this thread: a second thread finds it and chooses "显示".
  std::atomic<bool> menuSeen{false};
  // Started before the double click is sent, because that call does not return while the menu is
  // open.
  std::thread driver([&] {
    const DWORD start = GetTickCount();
    HWND menu = nullptr;
    // "#32768" is the window class of menus. It is looked for on the whole desktop, so a menu left
    // open by another program could be found instead.
    while (!(menu = FindWindowW(L"#32768", nullptr)) || !IsWindowVisible(menu)) {
      if (GetTickCount() - start > 10000) return;
      Sleep(20);  // polling for another thread's window: nothing to wait on
    }
    menuSeen = true;
    // Down marks the first entry and Return chooses it. Both are posted, so the menu's own loop
    // takes them in this order.
    PostMessageW(menu, WM_KEYDOWN, VK_DOWN, 0);
    PostMessageW(menu, WM_KEYDOWN, VK_RETURN, 0);
  });
  SendMessageW(Frame(), uicommon::TrayIcon::kCallbackMessage, uicommon::TrayIcon::kId, WM_LBUTTONDBLCLK);
  driver.join();
  EXPECT_TRUE(menuSeen);
  // The chosen command may still be waiting in the queue when the menu closes, so messages are
  // dispatched until the window shows.
  EXPECT_TRUE(RunUntil([&] { return Shown(); }));
  EXPECT_TRUE(IsTopmost(Frame()));
}

TEST_F(MainWindowTest, UserMessagesOfOtherThreadsBecomeHintsToTheViews) {
  struct Case {
    UINT offset;
    unsigned hint;
    bool groupRecord;  // a null group (no group selected) travels without a record
  };
  for (const Case& c : {Case{5, opcclient::kHintGroupSelected, false}, Case{6, opcclient::kHintRepaintItemList, false},
                        Case{8, opcclient::kHintRepaintItems, false}}) {
    SCOPED_TRACE(c.offset);
    recorder_->hints.clear();
    recorder_->groupHints.clear();
    // Reset for each case, so that the flag tells about this message alone: only offset 8 marks
    // the project as modified.
    document_->project().SetModified(false);
    std::thread([&] { PostMessageW(Frame(), WM_USER + c.offset, 0, 0); }).join();
    EXPECT_TRUE(RunUntil([&] { return !recorder_->hints.empty(); }));
    // Compares the whole list, so a second hint from the same message would fail as well.
    EXPECT_EQ(recorder_->hints, std::vector<unsigned>{c.hint});
    EXPECT_EQ(recorder_->groupHints.size(), c.groupRecord ? 1u : 0u);
    EXPECT_EQ(document_->project().IsModified(), c.offset == 8);
  }
}

TEST_F(MainWindowTest, TheCompleteExitClosesTheWindowEvenFromConfigurationMode) {
  Command(ID_CONFIGURATION_MODE);  // the uplink view is hidden now; the command still reaches it
  EXPECT_TRUE(Offered(ID_EXIT_COMPLETELY));
  // Kept from before the exit, since the test needs the old handle to ask whether that window
  // still exists. The frame object itself outlives its window and is still asked about the tray.
  const HWND window = Frame();
  Command(ID_EXIT_COMPLETELY);
  EXPECT_TRUE(document_->IsQuitting());
  EXPECT_FALSE(IsWindow(window));
  EXPECT_FALSE(frame_->tray().added());
}

TEST_F(MainWindowTest, TheRecentFileListKeepsFourEntries) {
  wchar_t folder[MAX_PATH];
  GetTempPathW(MAX_PATH, folder);
  std::vector<std::wstring> paths;
  // One file more than the list holds: after opening 0 to 4 in turn, the newest stands first and
  // file 0 has dropped out.
  for (int i = 0; i < 5; ++i) {
    paths.push_back(std::wstring(folder) + L"ferrow_recent_" + std::to_wstring(i) + L".upt");
    {
      // Opened without sharing, so the inner block has to close the handle before the program
      // opens the file.
      win::ScopedHandle file(CreateFileW(paths.back().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
      ASSERT_TRUE(file);
      // Four zero bytes are the whole file, and that is enough for a project that opens.
      const DWORD noServers = 0;
      DWORD written = 0;
      WriteFile(file.get(), &noServers, sizeof noServers, &written, nullptr);
    }
    ASSERT_TRUE(application_.OpenDocumentFile(paths.back()));
  }
  const std::vector<std::wstring> expected = {paths[4], paths[3], paths[2], paths[1]};
  EXPECT_EQ(application_.recentFiles()->Files(), expected);
  // A store of its own reads what has reached the registry, not what the application holds in
  // memory. File1 is the newest entry and File4 the oldest.
  const std::unique_ptr<app::SettingsStore> stored = app::MakeRegistrySettings(kCompany, "Ferrow");
  EXPECT_EQ(text::ToWide(stored->GetString("Recent File List", "File1", "")), paths[4]);
  EXPECT_EQ(stored->GetString("Recent File List", "File4", ""), text::ToNarrow(paths[1]));
  for (const std::wstring& path : paths) DeleteFileW(path.c_str());
}

TEST_F(MainWindowTest, TheAboutBoxShowsTheProductTexts) {
  // Taken outside the lambda; inside it, the call would give the id of the driver thread.
  const DWORD self = GetCurrentThreadId();
  std::string product, version;
  std::thread driver([&] {
    HWND dialog = WaitForDialogOf(self);
    if (!dialog) return;
    product = text::GetWindowTextUtf8(GetDlgItem(dialog, IDC_ABOUT_PRODUCT));
    version = text::GetWindowTextUtf8(GetDlgItem(dialog, IDC_ABOUT_VERSION));
    PostMessageW(dialog, WM_COMMAND, IDOK, 0);
  });
  Command(ID_APP_ABOUT);  // modal until the driver presses OK
  // The texts are read only after the join, so the two threads need no lock. If no dialog came,
  // they are empty and the comparisons fail.
  driver.join();
  EXPECT_EQ(product, application_.ProductText(3));
  EXPECT_EQ(product, "Ferrow 工业通用云OPC系统");
  EXPECT_EQ(version, application_.ProductText(4));
}

TEST_F(MainWindowTest, NewConnectionOpensTheProgramsServerDialogInConfigurationMode) {
  Command(ID_CONFIGURATION_MODE);
  frame_->SetActiveView(UpperView(kGroupViewId));
  const DWORD self = GetCurrentThreadId();
  bool remoteComputerBox = false, sheet = false;
  std::thread driver([&] {
    HWND dialog = WaitForDialogOf(self);
    if (!dialog) return;
    // The new connection starts with the question for a remote computer (dialog 175), then the
    // server sheet follows; both are cancelled.
    remoteComputerBox = GetDlgItem(dialog, IDC_REMOTE_NAME) != nullptr;
    // Posted, so the driver can go on to look for the sheet while this dialog is still closing.
    PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
    HWND next = nullptr;
    for (int i = 0; i < 500 && (!next || next == dialog); ++i) {
      next = WaitForDialogOf(self, 20);
      if (!IsWindow(dialog)) dialog = nullptr;
    }
    if (!next || next == dialog) return;
    sheet = text::GetWindowTextUtf8(next) == "Server Properties";
    PostMessageW(next, WM_COMMAND, IDCANCEL, 0);
  });
  Command(ID_NEW_CONNECTION);  // modal until the driver cancels
  driver.join();
  EXPECT_TRUE(remoteComputerBox);
  EXPECT_TRUE(sheet);
  // Cancelling both dialogs must leave no half-made server in the project.
  EXPECT_TRUE(document_->project().Servers().empty());
}

TEST_F(MainWindowTest, TheOpenCommandShowsProjectFilesOfTheRememberedFolderAndOpensTheChosenOne) {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  // The process id keeps simultaneous runs apart. The Chinese characters and the space also check
  // that the path survives being stored as narrow text and read back.
  const std::wstring folder = std::wstring(temp) + L"工程 " + std::to_wstring(GetCurrentProcessId());
  CreateDirectoryW(folder.c_str(), nullptr);
  const std::wstring project = folder + L"\\plant.upt";
  {
    win::ScopedHandle file(CreateFileW(project.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    ASSERT_TRUE(file);
    const DWORD noServers = 0;
    DWORD written = 0;
    WriteFile(file.get(), &noServers, sizeof noServers, &written, nullptr);
  }
  application_.settings().SetString("Paths", "Open File", text::ToNarrow(folder));

  const DWORD self = GetCurrentThreadId();
  std::wstring firstFilter, startFolder;
  std::thread driver([&] {
    HWND dialog = WaitForDialogOf(self);
    if (!dialog) return;
    wchar_t text[MAX_PATH] = {};
    // cmb1 is the list of file types in the common dialog, and its entry 0 is the first filter.
    SendDlgItemMessageW(dialog, cmb1, CB_GETLBTEXT, 0, reinterpret_cast<LPARAM>(text));
    firstFilter = text;
    // The driver belongs to the same process, so the dialog can write straight into this buffer.
    SendMessageW(dialog, CDM_GETFOLDERPATH, MAX_PATH, reinterpret_cast<LPARAM>(text));
    startFolder = text;
    // The file name field is a combo box in one form of the common dialog and an edit in another,
    // so the name is set in both. It has no folder, so it is opened from the one the dialog shows.
    SendMessageW(dialog, CDM_SETCONTROLTEXT, cmb13, reinterpret_cast<LPARAM>(L"plant.upt"));
    SendMessageW(dialog, CDM_SETCONTROLTEXT, edt1, reinterpret_cast<LPARAM>(L"plant.upt"));
    PostMessageW(dialog, WM_COMMAND, IDOK, 0);
  });
  Command(ID_FILE_OPEN);  // modal until the driver chooses the file
  driver.join();
  EXPECT_EQ(text::ToNarrow(firstFilter), "Project Files (*.upt)");
  EXPECT_EQ(startFolder, folder);
  EXPECT_EQ(document_->path(), project);
  ASSERT_FALSE(application_.recentFiles()->Files().empty());
  EXPECT_EQ(application_.recentFiles()->Files().front(), project);
  EXPECT_EQ(application_.settings().GetString("Paths", "Open File", ""), text::ToNarrow(folder));
  DeleteFileW(project.c_str());
  RemoveDirectoryW(folder.c_str());
}

TEST_F(MainWindowTest, TabAndF6MoveTheFocusFromPaneToPane) {
  Command(ID_CONFIGURATION_MODE);
  SetForegroundWindow(Frame());
  app::View* group = UpperView(kGroupViewId);
  app::View* item = UpperView(kItemViewId);
  app::View* events = frame_->eventPane();
  frame_->SetActiveView(group);
  // The focus usually sits on the control inside a view, so a child counts as well. If the thread
  // has no focus, the answer is false.
  auto focusIn = [](app::View* view) {
    HWND focus = GetFocus();
    return focus && (focus == view->hwnd() || IsChild(view->hwnd(), focus));
  };
  ASSERT_TRUE(focusIn(group));
  // Each step starts where the one before it ended: group, items, events, then F6 wraps round to
  // the group and Shift+F6 goes back to the events.
  const std::pair<std::function<void()>, app::View*> steps[] = {
      {[&] { SendMessageW(Frame(), WM_USER + 10, 0, 0); }, item},  // Tab in a view
      {[&] { SendMessageW(Frame(), WM_USER + 10, 0, 0); }, events},
      {[&] { Command(ID_NEXT_PANE); }, group},                      // F6
      {[&] { Command(ID_PREV_PANE); }, events},                     // Shift+F6
  };
  for (const auto& [step, expected] : steps) {
    step();
    EXPECT_TRUE(focusIn(expected));
  }
}

// The placement comes from the settings before the window is first shown.
class PlacementTest : public MainWindowTest {
 protected:
  // Writes through a store of its own before the base class makes the window, because the
  // placement is read when the window is first shown. The base TearDown deletes these values with
  // the rest of the tree.
  void SetUp() override {
    const std::unique_ptr<app::SettingsStore> settings = app::MakeRegistrySettings(kCompany, "Ferrow");
    settings->SetInt("Main Window", "x", 40);
    settings->SetInt("Main Window", "y", 30);
    // Going by the checks below, "Groups" is the width of the left upper pane and "Events" the
    // height of the upper row, which is where the event log begins.
    settings->SetInt("Main Window", "Groups", 200);
    settings->SetInt("Main Window", "Events", 300);
    MainWindowTest::SetUp();
  }
};

TEST_F(PlacementTest, TheWindowTakesItsPlaceAndPaneSizesFromTheSettings) {
  RECT rect{};
  GetWindowRect(Frame(), &rect);
  EXPECT_EQ(rect.left, 40);
  EXPECT_EQ(rect.top, 30);
  // The fixed size, as far as the screen lets a window grow.
  EXPECT_EQ(rect.right - rect.left, std::min(900, GetSystemMetrics(SM_CXMAXTRACK)));
  // If the system lets a window grow to 784 at most, then 784 is expected and not 800.
  EXPECT_EQ(rect.bottom - rect.top, std::min(800, GetSystemMetrics(SM_CYMAXTRACK)));
  EXPECT_FALSE(IsIconic(Frame()));
  EXPECT_FALSE(IsZoomed(Frame()));
  EXPECT_EQ(WidthOf(frame_->upperSplitter().Pane(0, 0)), 200);
  EXPECT_EQ(HeightOf(frame_->outerSplitter().Pane(0, 0)), 300);
  EXPECT_TRUE(IsWindowVisible(frame_->toolBar()));
  EXPECT_TRUE(IsWindowVisible(frame_->statusBar()));
}

TEST_F(MainWindowTest, WithoutSettingsTheWindowStandsAFifthAndAQuarterIntoTheScreen) {
  RECT rect{};
  GetWindowRect(Frame(), &rect);
  // On a screen of 1920 by 1080 this is 384 from the left and 270 from the top. It holds only
  // while no placement from another test is left in the registry.
  EXPECT_EQ(rect.left, GetSystemMetrics(SM_CXSCREEN) / 5);
  EXPECT_EQ(rect.top, GetSystemMetrics(SM_CYSCREEN) / 4);
}

}  // namespace
}  // namespace shell::testing
