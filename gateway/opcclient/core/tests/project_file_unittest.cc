/*
 * Pins the archive string encoding and the project file layout by comparing the writer's output
 * with bytes listed by hand and feeding such bytes to the reader. One sample project exists twice,
 * as a struct and as a byte list, so a change to the layout has to be made in both. The version
 * and truncation cases damage copies of that byte list. Smaller projects cover the order after
 * loading, class IDs, counts larger than the file and what is left in the result when a read
 * fails.
 */
#include <gtest/gtest.h>

#include <string>

#include "gateway/opcclient/core/archive_string.h"
#include "gateway/opcclient/core/project_file.h"
#include "gateway/opcclient/core/tests/byte_builder.h"

namespace opcclient::core {
namespace {

using testing::Bytes;
using testing::Cat;
using testing::Text;
using testing::U16;
using testing::U32;
using testing::Utf16;

// Fields other than the ID keep their struct defaults, so a changed default also changes the bytes
// expected of items built here.
ItemConfig Item(std::string itemId) {
  ItemConfig item;
  item.itemId = std::move(itemId);
  return item;
}

GroupConfig Group(std::string name, std::vector<ItemConfig> items) {
  GroupConfig group;
  group.name = std::move(name);
  group.items = std::move(items);
  return group;
}

ServerConfig Server(std::string progId, std::vector<GroupConfig> groups) {
  ServerConfig server;
  server.progId = std::move(progId);
  server.groups = std::move(groups);
  return server;
}

// The cases sit on the borders between prefix sizes. 254 is the last length that fits one byte,
// because 0xFF announces a 16-bit length; 300 is 0x012C and follows as 2C 01. 65533 is the last
// 16-bit length, and from 65534 on 0xFFFF announces a 32-bit one.
TEST(ArchiveString, LengthPrefixes) {
  const struct {
    size_t length;
    Bytes prefix;
  } cases[] = {
      {0, {0x00}},
      {254, {0xFE}},
      {255, {0xFF, 0xFF, 0x00}},
      {300, {0xFF, 0x2C, 0x01}},
      {65533, {0xFF, 0xFD, 0xFF}},
      {65534, {0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0x00, 0x00}},  // 0xFFFE is the UTF-16 marker
      {70000, {0xFF, 0xFF, 0xFF, 0x70, 0x11, 0x01, 0x00}},
  };
  for (const auto& c : cases) {
    const std::string text(c.length, 's');
    ByteWriter writer;
    WriteArchiveString(writer, text);
    const Bytes expected = Cat({c.prefix, Text(text)});
    EXPECT_EQ(writer.Bytes(), expected) << c.length;

    // Reads the expected bytes, not the writer's output, so an error shared by both directions
    // cannot cancel out.
    ByteReader reader(expected);
    std::string back;
    ASSERT_TRUE(ReadArchiveString(reader, back)) << c.length;
    EXPECT_EQ(back, text);
    EXPECT_EQ(reader.Remaining(), 0u);
  }
}

TEST(ArchiveString, Utf16FormReadsAsUtf8) {
  // 300 units do not fit the one-byte length, so after the marker FF FE FF the length takes the
  // same escaped form as for byte strings: FF 2C 01. It counts UTF-16 units, here 600 bytes that
  // become 900 in UTF-8.
  const std::u16string longText(300, u'泵');
  const struct {
    const char* what;
    Bytes bytes;
    std::string text;
  } cases[] = {
      {"short", Cat({{0xFF, 0xFE, 0xFF, 0x04}, Utf16(u"OPC泵")}), "OPC泵"},
      {"empty", {0xFF, 0xFE, 0xFF, 0x00}, ""},
      {"u16 length", Cat({{0xFF, 0xFE, 0xFF, 0xFF, 0x2C, 0x01}, Utf16(longText)}),
       [&] {
         std::string s;
         for (int i = 0; i < 300; ++i) s += "泵";
         return s;
       }()},
      {"surrogate pair", Cat({{0xFF, 0xFE, 0xFF, 0x02}, Utf16(u"\U0001F600")}), "\U0001F600"},
      {"lone surrogate", Cat({{0xFF, 0xFE, 0xFF, 0x01}, Bytes{0x00, 0xD8}}), "\uFFFD"},
  };
  for (const auto& c : cases) {
    ByteReader reader(c.bytes);
    std::string text;
    ASSERT_TRUE(ReadArchiveString(reader, text)) << c.what;
    EXPECT_EQ(text, c.text) << c.what;
    EXPECT_EQ(reader.Remaining(), 0u) << c.what;
  }
}

// The read must fail both when the text is short, as with 2 of 5 claimed bytes, and when the
// prefix itself is cut, as in {0xFF, 0x2C}, where half of the 16-bit length is absent.
TEST(ArchiveString, LengthBeyondTheBytesFails) {
  const Bytes cases[] = {
      {},
      {0x05, 'a', 'b'},
      {0xFF, 0x2C},
      {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 'a'},  // 4 GiB claimed
      {0xFF, 0xFE, 0xFF, 0x02, 'a', 0, 'b'},            // half a UTF-16 character missing
      {0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F},
  };
  for (const Bytes& bytes : cases) {
    ByteReader reader(bytes);
    std::string text;
    EXPECT_FALSE(ReadArchiveString(reader, text)) << bytes.size();
  }
}

// One server with one group of two items; strings of 254, 255 and 300 bytes.
ProjectConfig HandBuiltProject() {
  // Fields get distinct values where possible, so two swapped fields show up in the byte
  // comparison. The reserved value 0xAABBCCDD has four different bytes and so also reveals a wrong
  // byte order.
  ItemConfig first;
  first.accessPath = "";
  first.itemId = std::string(255, 'i');
  first.itemName = std::string(254, 'n');
  first.unit = "m³";
  first.decimalDigits = "2";
  first.active = 1;
  first.dataType = 4;
  first.accessRights = 3;
  first.itemReserved = 0xAABBCCDD;
  ItemConfig second = Item("Tank.Level");  // defaults otherwise

  GroupConfig group = Group(std::string(300, 'g'), {first, second});
  group.updateRate = 500;
  group.localeId = 0x804;
  group.timeBias = -60;
  group.percentDeadband = 0.5f;
  group.active = 1;
  group.updateMethod = 0;
  group.removalFlags = 1;

  ServerConfig server = Server("Ferrow.Sim.1", {group});
  server.remoteMachine = "plc-host";
  server.serverFlags = 1;
  server.classId = {0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};
  return ProjectConfig{{server}};
}

// Must describe exactly the project built above, and is put together without the writer so that it
// can serve as an independent reference.
Bytes HandBuiltProjectBytes() {
  const Bytes emptyString{0x00};
  const Bytes firstItem = Cat({
      U32(1),                                          // version
      emptyString,                                     // access path
      {0xFF, 0xFF, 0x00}, Text(std::string(255, 'i')), // item ID: 255 bytes
      {0xFE}, Text(std::string(254, 'n')),             // item name: 254 bytes
      {0x03}, Text("m³"),                              // unit (UTF-8: 3 bytes)
      {0x01}, Text("2"),                               // decimal digits
      emptyString, emptyString, emptyString,           // spare texts
      U32(1), U16(4), U32(3), U32(0xAABBCCDD),
  });
  // An item with default fields is not all zeros: the access rights, second to last, default to 1.
  const Bytes secondItem = Cat({
      U32(1), emptyString, {0x0A}, Text("Tank.Level"), emptyString, emptyString, emptyString,
      emptyString, emptyString, emptyString, U32(0), U16(0), U32(1), U32(0),
  });
  // After the name come update rate, locale, time bias, deadband, active, update method, removal
  // flags and item count. The bias of -60 is 0xFFFFFFC4 in two's complement, and 0.5f is
  // 0x3F000000 stored low byte first.
  const Bytes group = Cat({
      U32(1),
      {0xFF, 0x2C, 0x01}, Text(std::string(300, 'g')),  // name: 300 bytes
      U32(500), U32(0x804), U32(0xFFFFFFC4), {0x00, 0x00, 0x00, 0x3F}, U32(1), U32(0), U32(1),
      U32(2), firstItem, secondItem,
  });
  // In the class ID the first three parts are stored low byte first, so 0x9ABC becomes BC 9A,
  // while the last eight bytes keep their order.
  return Cat({
      U32(1),  // server count
      U32(1), {0x0C}, Text("Ferrow.Sim.1"), {0x08}, Text("plc-host"), U32(1),
      {0x78, 0x56, 0x34, 0x12, 0xBC, 0x9A, 0xF0, 0xDE, 1, 2, 3, 4, 5, 6, 7, 8},  // class ID
      U32(1), group,
  });
}

TEST(ProjectFile, WritesTheArchiveBytes) {
  EXPECT_EQ(WriteProjectFile(HandBuiltProject()), HandBuiltProjectBytes());
}

// The result can be compared directly only because there is one server with one group; with more,
// reading would reverse them. The offset must equal the file size, which shows that no bytes were
// left over.
TEST(ProjectFile, ReadsTheArchiveBytes) {
  const ProjectReadResult result = ReadProjectFile(HandBuiltProjectBytes());
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result.offset, HandBuiltProjectBytes().size());
  EXPECT_EQ(result.project, HandBuiltProject());
}

TEST(ProjectFile, ReadsUtf16Strings) {
  // A server whose ProgID and machine were stored in the UTF-16 form, one group, no items.
  const Bytes file = Cat({
      U32(1), U32(1),
      {0xFF, 0xFE, 0xFF, 0x06}, Utf16(u"OPC.泵站"),
      {0xFF, 0xFE, 0xFF, 0xFF, 0x2C, 0x01}, Utf16(std::u16string(300, u'm')),
      U32(0), Bytes(16, 0), U32(1),
      U32(1), {0xFF, 0xFE, 0xFF, 0x02}, Utf16(u"组1"), U32(100), U32(0x409), U32(0), U32(0),
      U32(1), U32(2), U32(0), U32(0),
  });
  const ProjectReadResult result = ReadProjectFile(file);
  ASSERT_TRUE(result.ok());
  ASSERT_EQ(result.project.servers.size(), 1u);
  const ServerConfig& server = result.project.servers[0];
  EXPECT_EQ(server.progId, "OPC.泵站");
  EXPECT_EQ(server.remoteMachine, std::string(300, 'm'));
  ASSERT_EQ(server.groups.size(), 1u);
  EXPECT_EQ(server.groups[0].name, "组1");
}

TEST(ProjectFile, ServersAndGroupsComeBackInReverseOrder) {
  const ProjectConfig saved{{
      Server("A", {Group("A1", {Item("x"), Item("y")}), Group("A2", {})}),
      Server("B", {Group("B1", {}), Group("B2", {Item("z")})}),
  }};
  // Bytes 0 to 3 hold the server count and 4 to 7 the first server's version, so its ProgID starts
  // at offset 8 with the length byte 01.
  const Bytes file = WriteProjectFile(saved);
  // Stored front first: A's record comes right after the count.
  EXPECT_EQ(Bytes(file.begin() + 8, file.begin() + 10), (Bytes{0x01, 'A'}));

  const ProjectReadResult loaded = ReadProjectFile(file);
  ASSERT_TRUE(loaded.ok());
  const ProjectConfig expected{{
      Server("B", {Group("B2", {Item("z")}), Group("B1", {})}),
      Server("A", {Group("A2", {}), Group("A1", {Item("x"), Item("y")})}),  // items keep order
  }};
  EXPECT_EQ(loaded.project, expected);
}

TEST(ProjectFile, EachServerKeepsItsOwnClassId) {
  ServerConfig first = Server("First.Server", {});
  first.classId = {0x11111111, 0x2222, 0x3333, {4, 4, 4, 4, 4, 4, 4, 4}};
  ServerConfig second = Server("Second.Server", {});
  second.classId = {0xAAAAAAAA, 0xBBBB, 0xCCCC, {0xD, 0xD, 0xD, 0xD, 0xD, 0xD, 0xD, 0xD}};
  ServerConfig unresolved = Server("Never.Resolved", {});  // null class ID stays null

  const ProjectReadResult loaded = ReadProjectFile(WriteProjectFile({{first, second, unresolved}}));
  ASSERT_TRUE(loaded.ok());
  ASSERT_EQ(loaded.project.servers.size(), 3u);
  // Loading reverses the servers, so index 0 is the one saved last.
  EXPECT_EQ(loaded.project.servers[0].progId, "Never.Resolved");
  EXPECT_TRUE(loaded.project.servers[0].classId.IsNull());
  EXPECT_EQ(loaded.project.servers[1].classId, second.classId);
  EXPECT_EQ(loaded.project.servers[2].classId, first.classId);
}

TEST(ProjectFile, VersionOtherThanOneFailsWithBadSchema) {
  const Bytes good = HandBuiltProjectBytes();
  // Offsets of the version fields in the hand-built file.
  const size_t serverVersion = 4;
  // Server count 4, server version 4, ProgID 1 + 12, machine 1 + 8, flags 4, class ID 16 and group
  // count 4 put the group's version at offset 54.
  const size_t groupVersion = 4 + 4 + 13 + 9 + 4 + 16 + 4;
  // The group's version takes 4 bytes, its name 3 + 300, then seven 4-byte fields and the item
  // count follow, which gives offset 393.
  const size_t firstItemVersion = groupVersion + 4 + 303 + 8 * 4;
  for (size_t at : {serverVersion, groupVersion, firstItemVersion}) {
    Bytes file = good;
    // Only the low byte changes, which turns the little-endian version 1 into 2.
    file[at] = 2;
    const ProjectReadResult result = ReadProjectFile(file);
    EXPECT_EQ(result.error, ArchiveError::kBadSchema) << at;
    EXPECT_TRUE(result.project.servers.empty()) << at;  // the server being read is dropped
  }
}

TEST(ProjectFile, ServersReadBeforeAFailureStay) {
  // A server without groups ends with its group count, so the last four bytes of the file are that
  // count and the cut leaves one of them.
  ProjectConfig project{{Server("Kept", {Group("G", {Item("i")})}), Server("Broken", {})}};
  Bytes file = WriteProjectFile(project);
  file.resize(file.size() - 3);  // cut into the second server's group count
  const ProjectReadResult result = ReadProjectFile(file);
  EXPECT_EQ(result.error, ArchiveError::kEndOfFile);
  // A failed read can still return servers, so callers have to look at the error and not at
  // whether the list is empty.
  ASSERT_EQ(result.project.servers.size(), 1u);
  EXPECT_EQ(result.project.servers[0].progId, "Kept");
}

TEST(ProjectFile, EveryTruncationFailsCleanly) {
  const Bytes good = HandBuiltProjectBytes();
  // Each count precedes its records, so no shorter prefix is a complete file, not even the empty
  // one. The error must be end of file at every cut, never a bad schema.
  for (size_t size = 0; size < good.size(); ++size) {
    const Bytes cut(good.begin(), good.begin() + size);
    const ProjectReadResult result = ReadProjectFile(cut);
    ASSERT_EQ(result.error, ArchiveError::kEndOfFile) << size;
    ASSERT_LE(result.offset, size);
  }
}

TEST(ProjectFile, AbsurdCountsFailBeforeAllocating) {
  const Bytes cases[] = {
      U32(0xFFFFFFFF),                                                      // servers
      Cat({U32(1), U32(1), {0, 0}, U32(0), Bytes(16, 0), U32(0xFFFFFFFF)}), // groups
      Cat({U32(1), U32(1), {0, 0}, U32(0), Bytes(16, 0), U32(1), U32(1), {0}, Bytes(28, 0),
           U32(0x10000000)}),                                               // items
  };
  // Each file ends right after its huge count. The reader has to report the end of the file
  // instead of trying to reserve room for, say, 0xFFFFFFFF servers.
  for (const Bytes& file : cases) {
    const ProjectReadResult result = ReadProjectFile(file);
    EXPECT_EQ(result.error, ArchiveError::kEndOfFile);
    EXPECT_TRUE(result.project.servers.empty());
  }
}

// The server count is the whole file here, so four zero bytes are the shortest valid project.
TEST(ProjectFile, EmptyProjectRoundTrips) {
  const Bytes file = WriteProjectFile({});
  EXPECT_EQ(file, U32(0));
  const ProjectReadResult result = ReadProjectFile(file);
  EXPECT_TRUE(result.ok());
  EXPECT_TRUE(result.project.servers.empty());
}

}  // namespace
}  // namespace opcclient::core
