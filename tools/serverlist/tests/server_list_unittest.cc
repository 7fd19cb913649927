// The server-list stand-in across processes: the test registers a few fake OPC server classes in
// the registry, then asks serverlist.exe (started by COM from the test prefix's registration)
// about them through IOPCServerList.
#include <windows.h>
#include <objbase.h>
#include <comcat.h>
#include <tlhelp32.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "idl/opccomn.h"
#include "idl/opcda.h"
#include "platform/com/com_ptr.h"
#include "platform/com/scoped_com_init.h"
#include "platform/com/task_memory.h"
#include "platform/testbed/child_process.h"

namespace {

// Categories that no real server uses, for the required-category rule.
const GUID kSpecialCategory = {0xF3770001, 0x5A1E, 0x4C11, {0x9E, 0x1D, 0x7A, 0x60, 0x55, 0x10, 0x00, 0x01}};

struct FakeServer {
  GUID clsid;
  std::wstring progId;
  std::wstring userType;
  std::vector<GUID> implemented;
  std::vector<GUID> required;
};

const std::vector<FakeServer>& FakeServers() {
  static const std::vector<FakeServer> servers = {
      {{0xF3770101, 0x5A1E, 0x4C11, {0x9E, 0x1D, 0x7A, 0x60, 0x55, 0x10, 0x01, 0x01}},
       L"Ferrow.TestServer.1", L"Ferrow test OPC server", {CATID_OPCDAServer20}, {}},
      {{0xF3770102, 0x5A1E, 0x4C11, {0x9E, 0x1D, 0x7A, 0x60, 0x55, 0x10, 0x01, 0x02}},
       L"Ferrow.ChineseServer.1", L"\x6D4B\x8BD5 OPC \x670D\x52A1\x5668 \x00B0C",  // 测试 OPC 服务器 °C
       {CATID_OPCDAServer10, CATID_OPCDAServer20}, {}},
      {{0xF3770103, 0x5A1E, 0x4C11, {0x9E, 0x1D, 0x7A, 0x60, 0x55, 0x10, 0x01, 0x03}},
       L"Ferrow.OldServer.1", L"Ferrow OPC 1.0 only server", {CATID_OPCDAServer10}, {}},
      {{0xF3770104, 0x5A1E, 0x4C11, {0x9E, 0x1D, 0x7A, 0x60, 0x55, 0x10, 0x01, 0x04}},
       L"Ferrow.PickyServer.1", L"Ferrow server with a required category", {CATID_OPCDAServer20},
       {kSpecialCategory}},
  };
  return servers;
}
// A version-independent ProgID that reaches the first server through CurVer.
const wchar_t kVersionIndependentProgId[] = L"Ferrow.TestServer";

std::wstring GuidText(const GUID& guid) {
  wchar_t text[40];
  StringFromGUID2(guid, text, 40);
  return text;
}

void SetDefault(const std::wstring& path, const std::wstring& value) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
            ERROR_SUCCESS)
      << "cannot create HKCR\\" << std::string(path.begin(), path.end());
  RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                 static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
}

int ProcessesNamed(const wchar_t* name) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return -1;
  int count = 0;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    if (CompareStringOrdinal(entry.szExeFile, -1, name, -1, TRUE) == CSTR_EQUAL) ++count;
  }
  CloseHandle(snapshot);
  return count;
}

class ServerListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(com_.ok());
    for (const FakeServer& server : FakeServers()) {
      const std::wstring key = L"CLSID\\" + GuidText(server.clsid);
      SetDefault(key, server.userType);
      SetDefault(key + L"\\LocalServer32", L"C:\\nowhere\\fake.exe");
      SetDefault(key + L"\\ProgID", server.progId);
      for (const GUID& category : server.implemented)
        SetDefault(key + L"\\Implemented Categories\\" + GuidText(category), L"");
      for (const GUID& category : server.required)
        SetDefault(key + L"\\Required Categories\\" + GuidText(category), L"");
      SetDefault(server.progId, server.userType);
      SetDefault(server.progId + L"\\CLSID", GuidText(server.clsid));
    }
    SetDefault(kVersionIndependentProgId, FakeServers()[0].userType);
    SetDefault(std::wstring(kVersionIndependentProgId) + L"\\CurVer", FakeServers()[0].progId);

    ASSERT_EQ(CoCreateInstance(CLSID_OpcServerList, nullptr, CLSCTX_LOCAL_SERVER, IID_IOPCServerList,
                               list_.put_void()),
              S_OK)
        << "serverlist.exe not registered in the test prefix?";
  }

  void TearDown() override {
    list_ = nullptr;
    for (const FakeServer& server : FakeServers()) {
      RegDeleteTreeW(HKEY_CLASSES_ROOT, (L"CLSID\\" + GuidText(server.clsid)).c_str());
      RegDeleteTreeW(HKEY_CLASSES_ROOT, server.progId.c_str());
    }
    RegDeleteTreeW(HKEY_CLASSES_ROOT, kVersionIndependentProgId);
  }

  // Every class the list names for the given category arguments.
  std::vector<GUID> Enumerate(ULONG implementedCount, GUID* implemented, ULONG requiredCount, GUID* required) {
    com::ComPtr<IEnumGUID> classes;
    EXPECT_EQ(list_->EnumClassesOfCategories(implementedCount, implemented, requiredCount, required, classes.put()),
              S_OK);
    std::vector<GUID> found;
    if (!classes) return found;
    GUID batch[7];
    ULONG fetched = 0;
    HRESULT hr;
    do {
      hr = classes->Next(7, batch, &fetched);
      EXPECT_TRUE(hr == S_OK || hr == S_FALSE);
      found.insert(found.end(), batch, batch + fetched);
    } while (hr == S_OK);
    return found;
  }

  static bool Lists(const std::vector<GUID>& found, const GUID& clsid) {
    return std::any_of(found.begin(), found.end(), [&](const GUID& g) { return IsEqualGUID(g, clsid); });
  }

  com::ScopedComInit com_;
  com::ComPtr<IOPCServerList> list_;
};

TEST_F(ServerListTest, EnumClassesOfCategoriesFollowsImplementedAndRequiredCategories) {
  GUID da20 = CATID_OPCDAServer20;
  GUID da10 = CATID_OPCDAServer10;
  GUID both[] = {CATID_OPCDAServer10, CATID_OPCDAServer20};
  GUID special = kSpecialCategory;
  // The interface marshals both lists by their counts, so a client in another process cannot
  // pass the "any category" count (ULONG)-1: the proxy refuses it before it reaches the server.
  struct Case {
    const char* name;
    ULONG implementedCount;
    GUID* implemented;
    ULONG requiredCount;
    GUID* required;
    std::vector<bool> listed;  // per fake server: test, chinese, old, picky
  } cases[] = {
      {"DA 2.0", 1, &da20, 0, nullptr, {true, true, false, false}},
      {"DA 1.0", 1, &da10, 0, nullptr, {false, true, true, false}},
      {"DA 1.0 or 2.0", 2, both, 0, nullptr, {true, true, true, false}},
      {"DA 2.0, as OPC clients commonly ask", 1, &da20, 1, &da20, {true, true, false, false}},
      {"DA 2.0, special requirement allowed", 1, &da20, 1, &special, {true, true, false, true}},
  };
  for (const Case& c : cases) {
    const std::vector<GUID> found = Enumerate(c.implementedCount, c.implemented, c.requiredCount, c.required);
    for (size_t i = 0; i < FakeServers().size(); ++i) {
      EXPECT_EQ(Lists(found, FakeServers()[i].clsid), c.listed[i])
          << c.name << ": " << std::string(FakeServers()[i].progId.begin(), FakeServers()[i].progId.end());
    }
  }
  com::ComPtr<IEnumGUID> none;
  EXPECT_EQ(list_->EnumClassesOfCategories(0, &da20, 0, nullptr, none.put()), E_INVALIDARG);
}

TEST_F(ServerListTest, GetClassDetailsGivesProgIdAndUserTypeIntact) {
  for (const FakeServer& server : FakeServers()) {
    com::TaskMem<wchar_t> progId, userType;
    ASSERT_EQ(list_->GetClassDetails(server.clsid, progId.put(), userType.put()), S_OK);
    ASSERT_TRUE(progId && userType);
    EXPECT_EQ(std::wstring(progId.get()), server.progId);
    EXPECT_EQ(std::wstring(userType.get()), server.userType);
  }
  const GUID unknown = {0xF37701FF, 0x5A1E, 0x4C11, {0x9E, 0x1D, 0x7A, 0x60, 0x55, 0x10, 0x01, 0xFF}};
  com::TaskMem<wchar_t> progId, userType;
  EXPECT_EQ(list_->GetClassDetails(unknown, progId.put(), userType.put()), REGDB_E_CLASSNOTREG);
  EXPECT_FALSE(progId);
  EXPECT_FALSE(userType);
}

TEST_F(ServerListTest, CLSIDFromProgIDResolvesThroughTheRegistry) {
  for (const FakeServer& server : FakeServers()) {
    CLSID clsid = CLSID_NULL;
    EXPECT_EQ(list_->CLSIDFromProgID(server.progId.c_str(), &clsid), S_OK);
    EXPECT_TRUE(IsEqualCLSID(clsid, server.clsid));
  }
  CLSID clsid = CLSID_NULL;
  EXPECT_EQ(list_->CLSIDFromProgID(kVersionIndependentProgId, &clsid), S_OK);
  EXPECT_TRUE(IsEqualCLSID(clsid, FakeServers()[0].clsid));
  // The stand-in finds itself as the server list does on Windows.
  EXPECT_EQ(list_->CLSIDFromProgID(L"OPC.ServerList.1", &clsid), S_OK);
  EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_OpcServerList));
}

TEST_F(ServerListTest, CLSIDFromProgIDFailsCleanlyForUnknownNames) {
  const wchar_t* unknown[] = {
      L"Ferrow.NoSuchServer.1",
      L"",
      L"Ferrow.TestServer.1\\CLSID",  // a path into another key, not a ProgID
      L"\x6D4B\x8BD5.\x670D\x52A1\x5668",
  };
  for (const wchar_t* progId : unknown) {
    CLSID clsid = FakeServers()[0].clsid;
    EXPECT_EQ(list_->CLSIDFromProgID(progId, &clsid), CO_E_CLASSSTRING);
    EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_NULL));
  }
}

TEST_F(ServerListTest, ServerProcessEndsWhenTheLastClientLeaves) {
  // A second client of the same process keeps it alive after the first one leaves.
  com::ComPtr<IOPCServerList> second;
  ASSERT_EQ(CoCreateInstance(CLSID_OpcServerList, nullptr, CLSCTX_LOCAL_SERVER, IID_IOPCServerList,
                             second.put_void()),
            S_OK);
  EXPECT_EQ(ProcessesNamed(L"serverlist.exe"), 1);
  list_ = nullptr;
  CLSID clsid = CLSID_NULL;
  EXPECT_EQ(second->CLSIDFromProgID(FakeServers()[0].progId.c_str(), &clsid), S_OK);
  second = nullptr;

  // Bounded wait for the process to go: it is told at once, but exits on its own schedule.
  int left = ProcessesNamed(L"serverlist.exe");
  for (int i = 0; i < 200 && left != 0; ++i) {
    Sleep(50);
    left = ProcessesNamed(L"serverlist.exe");
  }
  EXPECT_EQ(left, 0);
}

// On Windows the class belongs to the OPC Foundation's server list. Should our stand-in ever be
// run there, it must neither take the class over nor remove the real registration.
TEST(ServerListRegistration, LeavesAnotherServerListAlone) {
  wchar_t path[MAX_PATH];
  std::wstring self(path, GetModuleFileNameW(nullptr, path, MAX_PATH));
  const std::wstring standIn = testbed::ProgramDirectory() + L"\\serverlist.exe";
  const std::wstring key = L"CLSID\\" + GuidText(CLSID_OpcServerList) + L"\\LocalServer32";
  auto registered = [&] {
    wchar_t value[MAX_PATH * 2] = {};
    DWORD bytes = sizeof(value) - sizeof(wchar_t);
    RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, value, &bytes);
    return std::wstring(value);
  };
  auto run = [&](const wchar_t* option) { return testbed::ChildProcess::Run(standIn, option); };
  const std::wstring ours = registered();
  ASSERT_FALSE(ours.empty()) << "serverlist.exe not registered in the test prefix?";

  // Whatever happens below, the prefix keeps our registration for the tests that follow.
  struct Restore {
    std::function<void()> restore;
    ~Restore() { restore(); }
  } restore{[&] {
    SetDefault(key, ours);
    run(L"/RegServer");
  }};

  // Another program that exists owns the class (this test program stands in for it).
  SetDefault(key, L"\"" + self + L"\"");
  EXPECT_EQ(run(L"/RegServer"), 1);
  EXPECT_EQ(registered(), L"\"" + self + L"\"");
  EXPECT_EQ(run(L"/UnregServer"), 1);
  EXPECT_EQ(registered(), L"\"" + self + L"\"");

  SetDefault(key, ours);
  EXPECT_EQ(run(L"/RegServer"), 0);  // its own registration it renews
  EXPECT_EQ(registered(), ours);
}

}  // namespace
