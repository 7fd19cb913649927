// LogEvent and the string table: kinds by number, the 512-byte limit, texts in UTF-8, and no log
// without a main window.
#include <gtest/gtest.h>

#include "gateway/opcclient/event_log.h"
#include "gateway/opcclient/message_ids.h"
#include "gateway/opcclient/tests/recording_host.h"

namespace opcclient::testing {
namespace {

TEST(EventLogTest, MessagesGetTheirKindAndArguments) {
  RecordingHost host;
  LogEvent(IDS_SERVER_CONNECTED, "Vendor.服务器");
  LogEvent(IDS_ADD_GROUP_FAILED, "组", "Vendor.A", static_cast<HRESULT>(0x80070005));
  LogEvent(14999, "nothing");
  LogEvent(IDS_SAVE_PROJECT_QUESTION);  // a text of the table, but no event message
  const std::vector<LoggedEvent> events = host.Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].kind, EventKind::kInformation);
  EXPECT_EQ(events[0].text, "Connected to server 'Vendor.服务器'.");
  EXPECT_EQ(events[1].kind, EventKind::kError);
  EXPECT_EQ(events[1].text, "Failed to add group '组' to 'Vendor.A' (HR = 80070005).");
}

TEST(EventLogTest, LongTextsAreCutAt512BytesOnACharacterBoundary) {
  RecordingHost host;
  std::string name;
  for (int i = 0; i < 300; ++i) name += "液";  // 3 bytes each
  LogEvent(IDS_INVALID_ARRAY_DATA, name.c_str());
  const std::string text = host.EventText(IDS_INVALID_ARRAY_DATA);
  EXPECT_LE(text.size(), 512u);
  EXPECT_GE(text.size(), 510u);
  EXPECT_EQ(text.rfind("Invalid array data for item '液液", 0), 0u);
  EXPECT_EQ(text.substr(text.size() - 3), "液");
}

TEST(EventLogTest, NothingIsLoggedWithoutAMainWindow) {
  struct CountingLog : IKEventLog {
    void AddEvent(EventKind, unsigned, std::string_view) override { ++count; }
    int count = 0;
  } log;
  SetEventLog(&log);
  LogEvent(IDS_SERVER_CONNECTED, "x");
  SetEventLog(nullptr);  // the main window went away
  LogEvent(IDS_SERVER_CONNECTED, "y");
  EXPECT_EQ(log.count, 1);
}

TEST(EventLogTest, ChineseTextsOfTheStringTable) {
  EXPECT_EQ(LoadResourceText(IDS_SAVE_PROJECT_QUESTION), "会覆盖以前OPC的配置文件\n 是否继续？");
  EXPECT_EQ(LoadResourceText(12345), "");
}

}  // namespace
}  // namespace opcclient::testing
