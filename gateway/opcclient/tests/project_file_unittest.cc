// The project file and the clipboard records through the records: order, per-record class
// identifiers, failures, loading that connects, and copy and paste on the real clipboard.
#include <fstream>
#include <iterator>

#include "gateway/opcclient/clipboard.h"
#include "gateway/opcclient/core/project_file.h"
#include "gateway/opcclient/message_ids.h"
#include "gateway/opcclient/project_records.h"
#include "gateway/opcclient/tests/fake_server_test.h"

namespace opcclient::testing {
namespace {

// {11111111-2222-3333-4455-66778899AABB}
constexpr CLSID kSomeClsid = {0x11111111, 0x2222, 0x3333, {0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb}};

std::wstring TempPath(const wchar_t* name) {
  wchar_t directory[MAX_PATH];
  GetTempPathW(MAX_PATH, directory);
  return std::wstring(directory) + name;
}

std::vector<uint8_t> ReadBytes(const std::wstring& path) {
  std::ifstream file(path.c_str(), std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void WriteBytes(const std::wstring& path, const std::vector<uint8_t>& bytes) {
  std::ofstream file(path.c_str(), std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

class ProjectFileTest : public FakeServerTest {
 protected:
  ~ProjectFileTest() override { DeleteFileW(path_.c_str()); }

  // A server record (not connected) with one group of two items.
  CKServer* AddServerRecord(const std::string& progId, const CLSID& clsid) {
    auto* server = new CKServer(&document_);
    server->progId = progId;
    server->classId = clsid;
    server->serverFlags = 0x10;
    auto* group = new CKGroup(server);
    group->name = progId + ".Group";
    group->updateMethod = kUpdateOpc10;
    group->removalFlags = 1;
    server->LinkGroupAtFront(group);
    for (const char* id : {"First", "Second"}) {
      std::unique_ptr<CKItem> item = NewItem(group, id, VT_R4);
      item->itemName = std::string("名称 ") + id;
      item->unit = "m3/h";
      item->decimalDigits = "2";
      item->accessPath = "Path";
      group->AppendItem(item.release());
    }
    document_.LinkServerAtFront(server);
    return server;
  }

  const std::wstring path_ = TempPath(L"ferrow_project_test.upt");
};

TEST_F(ProjectFileTest, SavedServersComeBackInReverseOrderWithTheirOwnClassIdentifiers) {
  AddServerRecord("Vendor.B", kSomeClsid);
  AddServerRecord("Vendor.A", kFakeServerClsid);  // the list is A, B
  const core::ProjectConfig saved = ProjectConfigOf(document_);
  ASSERT_EQ(document_.SaveProject(path_), ProjectFileStatus::kOk);
  EXPECT_EQ(ReadBytes(path_), core::WriteProjectFile(saved));
  EXPECT_FALSE(document_.IsModified());

  // Servers of this file cannot be reached by ProgID; "Vendor.A" connects through its own class
  // identifier (the test double), "Vendor.B" through its own, which no server has.
  ASSERT_EQ(document_.OpenProject(path_), ProjectFileStatus::kOk);
  const std::vector<CKServer*> servers = document_.Servers();
  ASSERT_EQ(servers.size(), 2u);
  EXPECT_EQ(servers[0]->progId, "Vendor.B");
  EXPECT_TRUE(IsEqualCLSID(servers[0]->classId, kSomeClsid));
  EXPECT_EQ(servers[1]->progId, "Vendor.A");
  EXPECT_TRUE(IsEqualCLSID(servers[1]->classId, kFakeServerClsid));
  EXPECT_TRUE(servers[1]->connected);
  EXPECT_FALSE(servers[0]->connected);
  EXPECT_EQ(host_.EventText(IDS_SERVER_CONNECTED), "Connected to server 'Vendor.A'.");
  EXPECT_EQ(host_.EventText(IDS_CONNECT_FAILED).rfind("Failed to connect to server 'Vendor.B' (HR = ", 0), 0u);

  // Configuration survives, items keep their order, and the loaded group is subscribed.
  CKGroup* group = servers[1]->firstGroup;
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->name, "Vendor.A.Group");
  EXPECT_EQ(group->removalFlags, 1u);
  EXPECT_TRUE(group->added);
  const std::vector<CKItem*> items = group->Items();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0]->itemId, "First");
  EXPECT_EQ(items[1]->itemName, "名称 Second");
  EXPECT_EQ(items[1]->unit, "m3/h");
  EXPECT_TRUE(items[0]->valid);
  EXPECT_EQ(servers[1]->serverFlags, 0x10u);
  EXPECT_EQ(host_.ItemCount(), 4);

  // The job that connected them, last server of the list first.
  std::vector<std::string> loading;
  for (const std::string& entry : host_.Journal()) {
    if (entry.rfind("status:", 0) == 0) loading.push_back(entry);
  }
  EXPECT_EQ(loading.back(), "status:Ready");
  ASSERT_GE(loading.size(), 2u);
  EXPECT_EQ(loading[loading.size() - 2], "status:Loading Project");
  std::vector<std::string> connects;
  for (const LoggedEvent& event : host_.Events()) {
    if (event.number == IDS_SERVER_CONNECTED || event.number == IDS_CONNECT_FAILED)
      connects.push_back(event.text.substr(0, event.text.find(" (HR")));
  }
  EXPECT_EQ(connects, (std::vector<std::string>{"Connected to server 'Vendor.A'.",
                                                "Failed to connect to server 'Vendor.B'"}));

  // A save after a load stores the reversed order.
  ASSERT_EQ(document_.SaveProject(path_), ProjectFileStatus::kOk);
  core::ProjectConfig reversed = saved;
  std::reverse(reversed.servers.begin(), reversed.servers.end());
  // The items of the connected server now carry the access rights the server reported.
  for (core::ItemConfig& item : reversed.servers[1].groups[0].items) item.accessRights = 3;
  EXPECT_EQ(ReadBytes(path_), core::WriteProjectFile(reversed));
}

TEST_F(ProjectFileTest, DamagedFilesFailCleanly) {
  AddServerRecord("Vendor.A", kSomeClsid);
  ASSERT_EQ(document_.SaveProject(path_), ProjectFileStatus::kOk);
  const std::vector<uint8_t> good = ReadBytes(path_);

  std::vector<uint8_t> badVersion = good;
  // Both items start with version 1 and the access path "Path" (04 'P' 'a' 't' 'h'): the last
  // such start is the second item's.
  size_t at = std::string::npos;
  for (size_t i = badVersion.size() - 5; i-- > 0;) {
    if (badVersion[i] == 1 && badVersion[i + 1] == 0 && badVersion[i + 2] == 0 && badVersion[i + 3] == 0 &&
        badVersion[i + 4] == 4 && badVersion[i + 5] == 'P') {
      at = i;
      break;
    }
  }
  ASSERT_NE(at, std::string::npos);
  badVersion[at] = 2;
  WriteBytes(path_, badVersion);
  EXPECT_EQ(document_.OpenProject(path_), ProjectFileStatus::kBadSchema);
  EXPECT_EQ(document_.ServerCount(), 0u);

  for (size_t length : {size_t{0}, size_t{3}, good.size() / 2, good.size() - 1}) {
    WriteBytes(path_, std::vector<uint8_t>(good.begin(), good.begin() + length));
    EXPECT_NE(document_.OpenProject(path_), ProjectFileStatus::kOk) << length;
  }
  EXPECT_EQ(document_.OpenProject(TempPath(L"no_such_project.upt")), ProjectFileStatus::kCannotOpen);
}

TEST_F(ProjectFileTest, TextsOfOlderFilesInTheAnsiCodePageAreConverted) {
  // "Caf\xE9" is no UTF-8: it is read as the ANSI code page (1252 here) gives it.
  EXPECT_EQ(TextFromFile("Caf\xE9"), "Caf\xC3\xA9");
  EXPECT_EQ(TextFromFile("液位"), "液位");
}

TEST_F(ProjectFileTest, ClipboardRoundTripsDropUnitAndDecimalDigits) {
  CKServer* source = AddServerRecord("Vendor.A", kFakeServerClsid);
  CKGroup* sourceGroup = source->firstGroup;
  HWND owner = host_.MainWindow();

  ASSERT_TRUE(CopyItemsToClipboard(owner, sourceGroup->Items()));
  EXPECT_TRUE(ClipboardHasItems());
  EXPECT_FALSE(ClipboardHasServer());
  std::vector<std::unique_ptr<CKItem>> pasted;
  ASSERT_TRUE(ItemsFromClipboard(owner, sourceGroup, pasted));
  ASSERT_EQ(pasted.size(), 2u);
  EXPECT_EQ(pasted[1]->itemId, "Second");
  EXPECT_EQ(pasted[1]->itemName, "名称 Second");
  EXPECT_EQ(pasted[1]->accessPath, "Path");
  EXPECT_EQ(pasted[1]->dataType, VT_R4);
  EXPECT_EQ(pasted[1]->unit, "");
  EXPECT_EQ(pasted[1]->decimalDigits, "");

  // A group pasted into a server that has its name gets a new one, is added and gets its items.
  CKServer* target = AddConnectedServer();
  auto* existing = new CKGroup(target);
  existing->name = "Tank";
  target->AddGroupToServer(existing, false);
  sourceGroup->name = "Tank";
  ASSERT_TRUE(CopyGroupToClipboard(owner, *sourceGroup));
  std::unique_ptr<CKGroup> group = GroupFromClipboard(owner, target);
  ASSERT_TRUE(group);
  document_.PasteGroup(target, std::move(group));
  CKGroup* pastedGroup = target->firstGroup;
  EXPECT_EQ(pastedGroup->name, "Tank1");
  EXPECT_TRUE(pastedGroup->added);
  EXPECT_EQ(pastedGroup->updateMethod, static_cast<DWORD>(kUpdateOpc10));
  ASSERT_EQ(pastedGroup->itemCount, 2u);
  EXPECT_TRUE(pastedGroup->firstItem->valid);
  EXPECT_EQ(pastedGroup->firstItem->unit, "");

  // A server carries no class identifier; damaged data empties the clipboard.
  ASSERT_TRUE(CopyServerToClipboard(owner, *source));
  std::unique_ptr<CKServer> server = ServerFromClipboard(owner, &document_);
  ASSERT_TRUE(server);
  EXPECT_EQ(server->progId, "Vendor.A");
  EXPECT_TRUE(IsEqualCLSID(server->classId, GUID_NULL));
  EXPECT_EQ(server->groupCount, 1u);

  ASSERT_TRUE(OpenClipboard(owner));
  EmptyClipboard();
  HGLOBAL shortData = GlobalAlloc(GMEM_MOVEABLE, 3);
  SetClipboardData(GetClipboardFormats().group, shortData);
  CloseClipboard();
  EXPECT_FALSE(GroupFromClipboard(owner, target));
  EXPECT_FALSE(ClipboardHasGroup());
}

}  // namespace
}  // namespace opcclient::testing
