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

// True when `text` is well-formed UTF-8 to its last byte.
bool IsWholeUtf8(const std::string& text) {
  return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                             nullptr, 0) > 0;
}

TEST(EventLogTest, LongTextsAreCutAt512BytesOnACharacterBoundary) {
  // Texts inside the program are UTF-8, where "液" takes 3 bytes. The prefixes before the argument
  // put byte 512 at the end of a character, one byte into one, and two bytes into one.
  struct Case {
    unsigned number;
    std::string prefix;
    size_t expectedBytes;
  };
  for (const Case& c : {Case{IDS_INVALID_ARRAY_DATA, "Invalid array data for item '", 512},
                        Case{IDS_GROUP_ADDED, "Added group '", 511},
                        Case{IDS_SERVER_CONNECTED, "Connected to server '", 510}}) {
    RecordingHost host;
    std::string name;
    for (int i = 0; i < 300; ++i) name += "液";
    LogEvent(c.number, name.c_str(), "Vendor.A");
    const std::string text = host.EventText(c.number);
    std::string expected = c.prefix;
    while (expected.size() + 3 <= 512) expected += "液";
    EXPECT_EQ(text.size(), c.expectedBytes) << c.prefix;
    EXPECT_EQ(text, expected) << c.prefix;
    EXPECT_TRUE(IsWholeUtf8(text)) << c.prefix;
  }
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
