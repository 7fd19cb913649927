// The event log in a window: events from any thread appear by the timer, errors only drops
// information for good, the log clears itself before the 201st row is followed, it keeps at most
// 1024 events, its texts follow the regional settings, and its menu and commands.
#include "gateway/opcclient/views/event_view.h"

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "gateway/opcclient/event_log.h"
#include "gateway/opcclient/message_ids.h"
#include "gateway/opcclient/views/tests/view_test_host.h"
#include "platform/app/settings_store.h"

namespace opcclient::views::testing {
namespace {

// The fixture opens the views in a host window before each test. A test hands events to the event
// view, directly or through LogEvent, and then pumps messages until the list holds the expected
// number of rows. The wait is needed because rows appear by the timer: cells read right after an
// event is added would still be those of the old list.
class EventViewTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(host_.Build()); }

  HWND List() { return host_.eventView->list(); }
  // The count must be met exactly, so the same wait serves a growing log and one that falls from
  // 201 rows back to 1.
  bool WaitForRows(int rows) {
    return host_.PumpUntil([&] { return ListRows(List()) == rows; });
  }
  // Passes the finished text straight to the view, while LogEvent makes its text from a message
  // id.
  void Add(EventKind kind, const std::string& text) { host_.eventView->AddEvent(kind, 0, text); }
  // Column 2 holds the message; columns 0 and 1 hold the date and the time, which differ from run
  // to run.
  std::vector<std::wstring> Texts() {
    std::vector<std::wstring> texts;
    for (int row = 0; row < ListRows(List()); ++row) texts.push_back(ListText(List(), row, 2));
    return texts;
  }

  ViewTestHost host_;
};

// The thread is joined before any message is pumped, so both events are already waiting and their
// order is settled. The second name is not ASCII, so its text must survive the way to the wide
// characters of the list.
TEST_F(EventViewTest, EventsFromAnotherThreadAppearInOrderWithTheirKind) {
  std::thread([] {
    LogEvent(IDS_SERVER_CONNECTED, "Ferrow.PlantSimulator");
    LogEvent(IDS_CONNECT_FAILED, "Ferrow.车间", 0x800401F3u);
  }).join();
  ASSERT_TRUE(WaitForRows(2));
  EXPECT_EQ(ListText(List(), 0, 2), L"Connected to server 'Ferrow.PlantSimulator'.");
  EXPECT_EQ(ListText(List(), 1, 2), L"Failed to connect to server 'Ferrow.车间' (HR = 800401F3).");
  LVITEMW item{};
  item.mask = LVIF_IMAGE;
  item.iItem = 1;
  ASSERT_TRUE(SendMessageW(List(), LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item)));
  EXPECT_EQ(item.iImage, 1);  // error
}

// If the event were only hidden, "dropped" would come back once the filter is off and stand before
// "kept".
TEST_F(EventViewTest, ErrorsOnlyDropsInformationForGood) {
  host_.Command(kCommandErrorsOnly);
  EXPECT_TRUE(host_.QueryCommandUi(kCommandErrorsOnly).checked());
  Add(EventKind::kInformation, "dropped");
  Add(EventKind::kError, "kept");
  ASSERT_TRUE(WaitForRows(1));
  host_.Command(kCommandErrorsOnly);
  EXPECT_FALSE(host_.QueryCommandUi(kCommandErrorsOnly).checked());
  Add(EventKind::kInformation, "after");
  ASSERT_TRUE(WaitForRows(2));
  EXPECT_EQ(Texts(), (std::vector<std::wstring>{L"kept", L"after"}));
}

TEST_F(EventViewTest, TheEventAfter201RowsClearsTheLogFirst) {
  for (int i = 0; i < 201; ++i) Add(EventKind::kInformation, "row " + std::to_string(i));
  // The rows must be in the list before the next event is added. The 1024-event test adds 1030
  // events without pumping in between and expects no clearing, so what counts is the rows already
  // shown.
  ASSERT_TRUE(WaitForRows(201));
  Add(EventKind::kError, "first of the new log");
  ASSERT_TRUE(WaitForRows(1));
  EXPECT_EQ(Texts(), std::vector<std::wstring>{L"first of the new log"});

  // 200 rows are not more than 200: the next event is added to them.
  host_.Command(kCommandClearMessages);
  for (int i = 0; i < 200; ++i) Add(EventKind::kInformation, "row " + std::to_string(i));
  ASSERT_TRUE(WaitForRows(200));
  Add(EventKind::kInformation, "row 200");
  ASSERT_TRUE(WaitForRows(201));
}

// Of the events 0 to 1029 the oldest six go (1030 - 1024 = 6), so row 0 is "event 6" and row 1023
// is "event 1029".
TEST_F(EventViewTest, KeepsTheLast1024EventsWithTheLastRowVisible) {
  for (int i = 0; i < 1030; ++i) Add(EventKind::kInformation, "event " + std::to_string(i));
  ASSERT_TRUE(WaitForRows(1024));
  EXPECT_EQ(ListText(List(), 0, 2), L"event 6");
  EXPECT_EQ(ListText(List(), 1023, 2), L"event 1029");
  const int top = static_cast<int>(SendMessageW(List(), LVM_GETTOPINDEX, 0, 0));
  const int perPage = static_cast<int>(SendMessageW(List(), LVM_GETCOUNTPERPAGE, 0, 0));
  // The last row has index 1023, which is on the page when the top index plus the rows per page
  // reaches 1024.
  EXPECT_GE(top + perPage, 1024);
}

TEST_F(EventViewTest, AddingNeverWaitsForTheUserInterfaceThread) {
  for (int i = 0; i < 201; ++i) Add(EventKind::kInformation, "row");
  ASSERT_TRUE(WaitForRows(201));
  // This thread dispatches nothing until the worker is done: an event log that called the list
  // from the worker (to clear it, to insert a row) would wait here for ever.
  auto worker = std::async(std::launch::async, [] {
    for (int i = 0; i < 300; ++i) LogEvent(IDS_SERVER_CONNECTED, "Ferrow.PlantSimulator");
  });
  ASSERT_EQ(worker.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  // The 201 rows already shown are cleared once, before the new batch, so the list ends with 300
  // rows and not 501.
  ASSERT_TRUE(WaitForRows(300));
}

TEST_F(EventViewTest, DateAndTimeFollowTheRegionalSettingsAndNeverShowACutCharacter) {
  RegionalSettings settings;
  settings.clock12 = true;
  settings.hourLeadingZero = true;
  settings.afternoon = "下午";
  settings.morning = "上午";
  settings.dateOrder = 2;
  settings.dateSeparator = "-";
  settings.shortDate = "yyyy-MM-dd";
  host_.regionalTexts.Set(settings);
  Add(EventKind::kInformation, "now");
  ASSERT_TRUE(WaitForRows(1));
  // Only the year is compared with this later reading, so the time that passed since the event
  // does not matter.
  SYSTEMTIME now;
  GetLocalTime(&now);
  const std::wstring date = ListText(List(), 0, 0);
  ASSERT_EQ(date.size(), 10u);
  EXPECT_EQ(date.substr(0, 4), std::to_wstring(now.wYear));
  EXPECT_EQ(date[4], L'-');
  const std::wstring time = ListText(List(), 0, 1);
  // Eight characters for "hh:mm:ss", a blank and two for the morning or afternoon text make 11.
  ASSERT_EQ(time.size(), 11u) << time.c_str();
  EXPECT_TRUE(time.ends_with(L"上午") || time.ends_with(L"下午")) << time.c_str();
  // A space of 10 characters cannot hold "hh:mm:ss 上午".
  EXPECT_EQ(ListText(List(), 0, 1, 11), L"##########");
  // The last argument counts the terminating null too: 6 leaves room for five characters, too few
  // for the ten of the date, so five "#" come back.
  EXPECT_EQ(ListText(List(), 0, 0, 6), L"#####");
}

TEST_F(EventViewTest, ContextMenuOffersClearOnlyWhileTheLogHasRows) {
  HWND view = host_.eventView->hwnd();
  EXPECT_EQ(ContextMenuEntries(host_, view, WM_CONTEXTMENU, 0, MAKELPARAM(100, 500)),
            std::vector<std::wstring>{L"报警记录"});
  EXPECT_FALSE(host_.QueryCommandUi(kCommandClearMessages).enabled());
  Add(EventKind::kError, "an error");
  ASSERT_TRUE(WaitForRows(1));
  EXPECT_EQ(ContextMenuEntries(host_, view, WM_CONTEXTMENU, 0, MAKELPARAM(100, 500)),
            (std::vector<std::wstring>{L"清除消息", L"报警记录"}));
  EXPECT_TRUE(host_.QueryCommandUi(kCommandClearMessages).enabled());
  host_.Command(kCommandClearMessages);
  // No pumping here: the command empties the list before it returns, unlike added events, which
  // wait for the timer.
  EXPECT_EQ(ListRows(List()), 0);
}

TEST_F(EventViewTest, TabMovesTheFocusThroughTheMainWindow) {
  SetFocus(List());
  SendMessageW(List(), WM_KEYDOWN, VK_TAB, 0);
  MSG message;
  // PeekMessage finds posted messages only, and the filter lets through just this one, so Tab must
  // have posted the request to the main window.
  EXPECT_TRUE(PeekMessageW(&message, host_.hwnd(), kNextViewMessage, kNextViewMessage, PM_REMOVE));
}

// This test makes its own host because the profile must be filled before Build, which the fixture
// has already called by the time a test body runs.
TEST(EventViewSettingsTest, ErrorsOnlyAndColumnWidthsAreKeptInTheProfile) {
  ViewTestHost host;
  host.settings->SetInt("Event View", "Log Errors Only", 1);
  host.settings->SetInt("Event View", "1", 90);
  ASSERT_TRUE(host.Build());
  EXPECT_TRUE(host.eventView->ErrorsOnly());
  EXPECT_EQ(SendMessageW(host.eventView->list(), LVM_GETCOLUMNWIDTH, 1, 0), 90);
  host.Command(kCommandErrorsOnly);
  SendMessageW(host.eventView->list(), LVM_SETCOLUMNWIDTH, 2, 300);
  DestroyWindow(host.hwnd());
  // The defaults passed here differ from the expected values, so a value missing from the profile
  // fails the test. Column 0 was never touched, and its width of 120 is written as well.
  EXPECT_EQ(host.settings->GetInt("Event View", "Log Errors Only", 1), 0);
  EXPECT_EQ(host.settings->GetInt("Event View", "2", 0), 300);
  EXPECT_EQ(host.settings->GetInt("Event View", "0", 0), 120);
}

}  // namespace
}  // namespace opcclient::views::testing
