// Client connections across processes, with the plant simulator as the host: each client
// process browses from its own position, and whatever a client keeps of the server (down to a
// lone enumerator) keeps the simulator running.
//
// The test program is also its own second client: started with "--browse-child <branch>" it
// connects, moves to the branch, says "MOVED", lists the leaves there once its standard input
// closes ("LEAF <name>" lines), and exits.
#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "idl/opccomn.h"
#include "idl/opcda.h"
#include "idl/opcerror.h"
#include "platform/com/com_ptr.h"
#include "platform/com/scoped_com_init.h"
#include "platform/com/task_memory.h"
#include "platform/text/text_convert.h"
#include "platform/testbed/child_process.h"
#include "drumlin/tests/opc_sinks.h"
#include "drumlin/tests/test_support.h"
#include "tools/plantsim/plant_identity.h"

namespace {

using testbed::ChildProcess;
using Names = std::set<std::wstring>;

const std::wstring kPlantSimulator = testbed::WindowsPath(PLANTSIM_EXE);

std::wstring ThisProgram() {
  std::vector<wchar_t> path(32768);
  const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  return std::wstring(path.data(), length);
}

// A connection to the simulator as OPC clients make it: the server object first, the browser
// through it.
com::ComPtr<IOPCServer> Connect() {
  com::ComPtr<IOPCServer> server;
  EXPECT_EQ(CoCreateInstance(plantsim::kClsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IOPCServer, server.put_void()),
            S_OK);
  return server;
}

std::vector<std::wstring> Take(IEnumString* strings) {
  std::vector<std::wstring> out;
  LPOLESTR batch[64] = {};
  ULONG fetched = 0;
  if (strings && SUCCEEDED(strings->Next(64, batch, &fetched))) {
    for (ULONG i = 0; i < fetched; ++i) {
      out.emplace_back(batch[i]);
      CoTaskMemFree(batch[i]);
    }
  }
  return out;
}

Names Leaves(IOPCBrowseServerAddressSpace* browser) {
  com::ComPtr<IEnumString> strings;
  EXPECT_EQ(browser->BrowseOPCItemIDs(OPC_LEAF, L"", VT_EMPTY, 0, strings.put()), S_OK);
  const std::vector<std::wstring> leaves = Take(strings.get());
  return Names(leaves.begin(), leaves.end());
}

void PrintLine(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// The second client's side (see the top of the file).
int BrowseChild(const std::wstring& branch) {
  com::ScopedComInit com;
  com::ComPtr<IOPCServer> server = Connect();
  com::ComPtr<IOPCBrowseServerAddressSpace> browser = server.query<IOPCBrowseServerAddressSpace>();
  if (!browser) return 2;
  const HRESULT moved = browser->ChangeBrowsePosition(OPC_BROWSE_TO, branch.c_str());
  if (FAILED(moved)) return 3;
  PrintLine("MOVED");
  char buffer[64];
  DWORD read = 0;
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &read, nullptr) && read > 0) {
  }
  for (const std::wstring& leaf : Leaves(browser.get())) PrintLine("LEAF " + text::ToNarrow(leaf));
  return 0;
}

// A group named `name` with the counter and this sink, added to `server`; null when that failed.
com::ComPtr<IOPCItemMgt> AddCounterGroup(IOPCServer* server, const wchar_t* name, IUnknown* sink, HRESULT* added) {
  OPCHANDLE serverGroup = 0;
  DWORD revised = 0;
  com::ComPtr<IOPCItemMgt> group;
  *added = server->AddGroup(name, TRUE, 100, 1, nullptr, nullptr, 0, &serverGroup, &revised, IID_IOPCItemMgt,
                            reinterpret_cast<IUnknown**>(group.put_void()));
  if (FAILED(*added) || !group) return nullptr;
  OPCITEMDEF def = {};
  def.szAccessPath = const_cast<wchar_t*>(L"");
  def.szItemID = const_cast<wchar_t*>(L"Plant\\Line1\\Counter");
  def.bActive = TRUE;
  com::TaskMem<OPCITEMRESULT> results;
  com::TaskMem<HRESULT> errors;
  if (group->AddItems(1, &def, results.put(), errors.put()) != S_OK) return nullptr;
  DWORD cookie = 0;
  com::ComPtr<IConnectionPoint> point;
  if (FAILED(group.query<IConnectionPointContainer>()->FindConnectionPoint(IID_IOPCDataCallback, point.put())) ||
      FAILED(point->Advise(sink, &cookie))) {
    return nullptr;
  }
  return group;
}

// A client that adds a group with a subscription, says "SUBSCRIBED" once its first values came,
// and then waits to be ended by force, as a client that crashes.
int GroupChild(const std::wstring& name) {
  com::ScopedComInit com;
  com::ComPtr<IOPCServer> server = Connect();
  if (!server) return 2;
  com::ComPtr<drumlin_test::DataChangeRecorder> sink = com::Make<drumlin_test::DataChangeRecorder>();
  HRESULT added = E_FAIL;
  com::ComPtr<IOPCItemMgt> group = AddCounterGroup(server.get(), name.c_str(), sink->GetUnknown(), &added);
  if (!group) return 3;
  if (!sink->WaitFor([](const std::vector<drumlin_test::Change>& changes) { return !changes.empty(); })) return 4;
  PrintLine("SUBSCRIBED");
  char buffer[64];
  DWORD read = 0;
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &read, nullptr) && read > 0) {
  }
  return 0;
}

TEST(DrumlinPlantClientConnectionsTest, AClientThatEndsWithoutLettingGoGivesItsGroupNameBack) {
  com::ScopedComInit com;
  ChildProcess plant;
  ASSERT_TRUE(plant.Start(kPlantSimulator, L"/rate:100 /time:120"));
  ASSERT_TRUE(plant.WaitForLineStartingWith("READY")) << "the plant simulator did not come up";
  ChildProcess crashing;
  ASSERT_TRUE(crashing.Start(ThisProgram(), L"--group-child Line1"));
  ASSERT_TRUE(crashing.WaitForOutput("SUBSCRIBED", 30000)) << crashing.Output();

  com::ComPtr<IOPCServer> server = Connect();
  ASSERT_TRUE(server);
  com::ComPtr<drumlin_test::DataChangeRecorder> sink = com::Make<drumlin_test::DataChangeRecorder>();
  HRESULT added = E_FAIL;
  // The name is shared by every client and still taken.
  EXPECT_FALSE(AddCounterGroup(server.get(), L"Line1", sink->GetUnknown(), &added));
  EXPECT_EQ(added, OPC_E_DUPLICATENAME);

  // Ended by force: the simulator's next callback finds the client gone and gives the group up.
  crashing.Kill();
  ASSERT_TRUE(crashing.WaitForExit(10000));
  com::ComPtr<IOPCItemMgt> group;
  EXPECT_TRUE(drumlin_test::WaitUntil([&] {
    group = AddCounterGroup(server.get(), L"Line1", sink->GetUnknown(), &added);
    return group != nullptr;
  }, 30000)) << std::hex << added;
  // The new group of that name is this client's, and its values come.
  EXPECT_TRUE(sink->WaitFor([](const std::vector<drumlin_test::Change>& changes) { return !changes.empty(); }));
  group = nullptr;
  server = nullptr;
  EXPECT_EQ(plant.Stop(30000), 0);
}

TEST(DrumlinPlantClientConnectionsTest, TwoClientProcessesBrowseTheirOwnBranchesAtOnce) {
  com::ScopedComInit com;
  ChildProcess plant;
  ASSERT_TRUE(plant.Start(kPlantSimulator, L"/rate:100 /time:120"));
  ASSERT_TRUE(plant.WaitForLineStartingWith("READY")) << "the plant simulator did not come up";

  ChildProcess other;
  ASSERT_TRUE(other.Start(ThisProgram(), L"--browse-child Plant\\Line1"));
  ASSERT_TRUE(other.WaitForLineStartingWith("MOVED"));
  com::ComPtr<IOPCServer> server = Connect();
  ASSERT_TRUE(server);
  com::ComPtr<IOPCBrowseServerAddressSpace> browser = server.query<IOPCBrowseServerAddressSpace>();
  ASSERT_TRUE(browser);
  ASSERT_EQ(browser->ChangeBrowsePosition(OPC_BROWSE_TO, L"Plant\\Line2"), S_OK);

  // Both have moved; now each lists where it stands, the other client first.
  EXPECT_EQ(other.Stop(30000), 0);
  Names others;
  for (const std::string& line : other.Lines()) {
    if (line.rfind("LEAF ", 0) == 0) others.insert(text::ToWide(line.substr(5)));
  }
  EXPECT_EQ(others, (Names{L"Temperature", L"Pressure", L"Counter", L"Running", L"Status", L"Setpoint"}));
  EXPECT_EQ(Leaves(browser.get()), (Names{L"Level", L"Mode"}));

  browser = nullptr;
  server = nullptr;
  EXPECT_EQ(plant.Stop(), 0);
}

// A client that keeps only an enumerator of the server, for each kind the server hands out. The
// simulator runs as COM starts it ("-Embedding"), ending once no client has held anything of it
// for its idle grace.
TEST(DrumlinPlantClientConnectionsTest, AClientKeepingOnlyAnEnumeratorKeepsTheSimulatorRunning) {
  constexpr DWORD kIdleGraceMs = 2000;
  struct Case {
    const char* name;
    // Makes the enumerator from a fresh connection; the rest is let go.
    std::function<com::ComPtr<IUnknown>(IOPCServer*)> make;
    // One Next call on it.
    std::function<HRESULT(IUnknown*)> next;
  };
  auto next_string = [](IUnknown* e) {
    LPOLESTR s = nullptr;
    ULONG fetched = 0;
    const HRESULT hr = com::ComPtr<IUnknown>(e).query<IEnumString>()->Next(1, &s, &fetched);
    CoTaskMemFree(s);
    return fetched == 1 ? hr : E_UNEXPECTED;
  };
  auto add_group = [](IOPCServer* server, const wchar_t* name) {
    OPCHANDLE handle = 0;
    DWORD revised = 0;
    com::ComPtr<IOPCItemMgt> group;
    EXPECT_EQ(server->AddGroup(name, FALSE, 1000, 1, nullptr, nullptr, 0, &handle, &revised, IID_IOPCItemMgt,
                               reinterpret_cast<IUnknown**>(group.put())),
              S_OK);
    return group;
  };
  const Case cases[] = {
      {"browse names",
       [](IOPCServer* server) {
         com::ComPtr<IEnumString> names;
         EXPECT_EQ(com::ComPtr<IOPCServer>(server).query<IOPCBrowseServerAddressSpace>()->BrowseOPCItemIDs(
                       OPC_BRANCH, L"", VT_EMPTY, 0, names.put()),
                   S_OK);
         return com::ComPtr<IUnknown>(names.get());
       },
       next_string},
      {"group names",
       [&](IOPCServer* server) {
         add_group(server, L"left to the server");
         com::ComPtr<IUnknown> names;
         EXPECT_EQ(server->CreateGroupEnumerator(OPC_ENUM_ALL, IID_IEnumString, names.put()), S_OK);
         return names;
       },
       next_string},
      {"item attributes",
       [&](IOPCServer* server) {
         com::ComPtr<IOPCItemMgt> group = add_group(server, L"with an item");
         OPCITEMDEF def = {};
         def.szAccessPath = const_cast<wchar_t*>(L"");
         def.szItemID = const_cast<wchar_t*>(L"Plant\\Line1\\Counter");
         def.bActive = TRUE;
         com::TaskMem<OPCITEMRESULT> results;
         com::TaskMem<HRESULT> errors;
         EXPECT_EQ(group->AddItems(1, &def, results.put(), errors.put()), S_OK);
         com::ComPtr<IUnknown> attributes;
         EXPECT_EQ(group->CreateEnumerator(IID_IEnumOPCItemAttributes, attributes.put()), S_OK);
         return attributes;
       },
       [](IUnknown* e) {
         OPCITEMATTRIBUTES* attributes = nullptr;
         ULONG fetched = 0;
         const HRESULT hr = com::ComPtr<IUnknown>(e).query<IEnumOPCItemAttributes>()->Next(1, &attributes, &fetched);
         if (attributes) {
           CoTaskMemFree(attributes->szAccessPath);
           CoTaskMemFree(attributes->szItemID);
           VariantClear(&attributes->vEUInfo);
           CoTaskMemFree(attributes);
         }
         return fetched == 1 ? hr : E_UNEXPECTED;
       }},
      {"connection points",
       [](IOPCServer* server) {
         com::ComPtr<IEnumConnectionPoints> points;
         EXPECT_EQ(com::ComPtr<IOPCServer>(server).query<IConnectionPointContainer>()->EnumConnectionPoints(
                       points.put()),
                   S_OK);
         return com::ComPtr<IUnknown>(points.get());
       },
       [](IUnknown* e) {
         com::ComPtr<IConnectionPoint> point;
         ULONG fetched = 0;
         const HRESULT hr = com::ComPtr<IUnknown>(e).query<IEnumConnectionPoints>()->Next(1, point.put(), &fetched);
         return fetched == 1 ? hr : E_UNEXPECTED;
       }},
      {"shutdown connections",
       [](IOPCServer* server) {
         com::ComPtr<IConnectionPoint> point;
         EXPECT_EQ(com::ComPtr<IOPCServer>(server).query<IConnectionPointContainer>()->FindConnectionPoint(
                       IID_IOPCShutdown, point.put()),
                   S_OK);
         com::ComPtr<IEnumConnections> connections;
         if (point) {
           EXPECT_EQ(point->EnumConnections(connections.put()), S_OK);
         }
         return com::ComPtr<IUnknown>(connections.get());
       },
       [](IUnknown* e) {
         CONNECTDATA data = {};
         ULONG fetched = 0;
         // No client is advised: an empty list, but the call is answered.
         return com::ComPtr<IUnknown>(e).query<IEnumConnections>()->Next(1, &data, &fetched);
       }},
  };

  com::ScopedComInit com;
  ChildProcess plant;
  ASSERT_TRUE(plant.Start(kPlantSimulator, L"-Embedding /idle:" + std::to_wstring(kIdleGraceMs)));
  ASSERT_TRUE(plant.WaitForLineStartingWith("READY")) << "the plant simulator did not come up";
  com::ComPtr<IUnknown> kept;
  for (const Case& c : cases) {
    {
      com::ComPtr<IOPCServer> server = Connect();
      ASSERT_TRUE(server) << c.name;
      com::ComPtr<IUnknown> made = c.make(server.get());
      ASSERT_TRUE(made) << c.name;
      kept = made;  // the last case's enumerator goes only now
    }
    // Well past the idle grace the simulator still runs, and the enumerator answers.
    EXPECT_FALSE(drumlin_test::WaitUntil([&] { return !plant.Running(); }, 2 * kIdleGraceMs)) << c.name;
    ASSERT_TRUE(plant.Running()) << c.name;
    EXPECT_TRUE(SUCCEEDED(c.next(kept.get()))) << c.name;
  }
  kept = nullptr;
  EXPECT_TRUE(plant.WaitForLineStartingWith("STOPPING: no client left", 30000));
  EXPECT_EQ(plant.Stop(30000), 0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--browse-child") return BrowseChild(text::ToWide(argv[2]));
  if (argc == 3 && std::string(argv[1]) == "--group-child") return GroupChild(text::ToWide(argv[2]));
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
