// Client connections in-process: each client's own identity and browse position over the one
// shared server object, and what the host counts as held by clients.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "idl/opccomn.h"
#include "idl/opcda.h"
#include "platform/com/com_ptr.h"
#include "platform/com/scoped_com_init.h"
#include "platform/com/task_memory.h"
#include "drumlin/class_factory.h"
#include "drumlin/server_object_impl.h"
#include "drumlin/tests/opc_sinks.h"
#include "drumlin/tests/test_support.h"

namespace {

// Runs several clients inside one process against a single server object and checks what they
// share and what each keeps to itself. SetUp builds the server object with a small tag tree, and
// the tests then obtain clients from the class factory, bypassing COM registration. Objects are
// compared by their IUnknown, browse positions by the item IDs they produce, and held references
// by the count the host can ask for. The server object must exist before a client connects, and it
// is stopped before it is destroyed.
class DrumlinClientConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(com_.ok());
    object_ = DrumlinCreateServerObject();
    // With this delimiter the three names below form two root branches, A and E, which the browse
    // test enters by name.
    object_->SetBrowseDelimiter("\\");
    object_->SetDataReceiver(nullptr);
    for (const char* name : {"A\\B\\C", "A\\D", "E\\F"}) object_->AddTag(name, VT_R8, false);
  }
  void TearDown() override {
    // The shutdown test has already stopped the server when it gets here, so stopping must also
    // work a second time.
    object_->StopServer();
    DrumlinDestroyServerObject(object_);
  }

  // ASSERT macros need a function returning void, so a failed creation is only recorded here and
  // the pointer is returned all the same. That is why tests check it before building on it.
  static com::ComPtr<IOPCServer> Connect() {
    com::ComPtr<IOPCServer> server;
    EXPECT_EQ(Du_REZ::CDrumlinClassFactory::Instance().CreateInstance(nullptr, IID_IOPCServer, server.put_void()),
              S_OK);
    return server;
  }

  // Destroyed with the fixture, after TearDown, so COM is still initialized on this thread while
  // the server object is stopped and destroyed.
  com::ScopedComInit com_;
  COPCServerObject* object_ = nullptr;
};

// COM requires QueryInterface for IID_IUnknown to give the same pointer whichever interface of an
// object is asked. Pointers to two different interfaces of one object may differ, so they cannot
// be compared directly.
com::ComPtr<IUnknown> Identity(IUnknown* p) {
  com::ComPtr<IUnknown> identity;
  EXPECT_EQ(p->QueryInterface(IID_IUnknown, identity.put_void()), S_OK);
  return identity;
}

TEST_F(DrumlinClientConnectionTest, EveryInterfaceOfAConnectionLeadsBackToIt) {
  com::ComPtr<IOPCServer> server = Connect();
  ASSERT_TRUE(server);
  const com::ComPtr<IUnknown> identity = Identity(server.get());
  for (const IID* iid : {&IID_IOPCCommon, &IID_IOPCServer, &IID_IOPCItemProperties,
                         &IID_IOPCBrowseServerAddressSpace, &IID_IErrorInfo, &IID_IConnectionPointContainer}) {
    com::ComPtr<IUnknown> part;
    ASSERT_EQ(server->QueryInterface(*iid, part.put_void()), S_OK);
    EXPECT_EQ(Identity(part.get()), identity);
    // And from there to every other interface of the same object.
    com::ComPtr<IUnknown> server_again;
    ASSERT_EQ(part->QueryInterface(IID_IOPCServer, server_again.put_void()), S_OK);
    // Stricter than identity: asking for IOPCServer by way of another interface must give the very
    // pointer the client started with. The variable is typed IUnknown but holds the IOPCServer
    // pointer.
    EXPECT_EQ(server_again.get(), static_cast<IUnknown*>(server.get()));
  }
  // The shutdown point belongs to this connection too.
  com::ComPtr<IConnectionPoint> point;
  ASSERT_EQ(server.query<IConnectionPointContainer>()->FindConnectionPoint(IID_IOPCShutdown, point.put()), S_OK);
  com::ComPtr<IConnectionPointContainer> container;
  // The way back from the connection point must end at this client's connection, not at something
  // common to all clients.
  ASSERT_EQ(point->GetConnectionPointContainer(container.put()), S_OK);
  EXPECT_EQ(Identity(container.get()), identity);
  // A second client is another object.
  com::ComPtr<IOPCServer> other = Connect();
  // The first connection is still held, so its address cannot have been reused and different
  // pointers do mean different objects.
  EXPECT_NE(Identity(other.get()), identity);
}

TEST_F(DrumlinClientConnectionTest, TwoConnectionsBrowseApartAndShareGroupsAndTheShutdownNotice) {
  com::ComPtr<IOPCServer> first = Connect();
  com::ComPtr<IOPCServer> second = Connect();
  ASSERT_TRUE(first && second);
  com::ComPtr<IOPCBrowseServerAddressSpace> first_browser = first.query<IOPCBrowseServerAddressSpace>();
  com::ComPtr<IOPCBrowseServerAddressSpace> second_browser = second.query<IOPCBrowseServerAddressSpace>();
  // One client moves down and the other jumps, to different branches. If the position were shared,
  // both would stand on E and the first would answer E\X instead of A\X.
  ASSERT_EQ(first_browser->ChangeBrowsePosition(OPC_BROWSE_DOWN, L"A"), S_OK);
  ASSERT_EQ(second_browser->ChangeBrowsePosition(OPC_BROWSE_TO, L"E"), S_OK);
  // GetItemID joins the current position and the given name, so a name that is no tag, X, is
  // enough to show where the browser stands.
  auto item_id = [](IOPCBrowseServerAddressSpace* browser) {
    LPWSTR id = nullptr;
    EXPECT_EQ(browser->GetItemID(const_cast<LPWSTR>(L"X"), &id), S_OK);
    std::wstring result = id ? id : L"";
    // The string comes from the COM task allocator and belongs to the caller; freeing null is
    // allowed.
    CoTaskMemFree(id);
    return result;
  };
  EXPECT_EQ(item_id(first_browser.get()), L"A\\X");
  EXPECT_EQ(item_id(second_browser.get()), L"E\\X");
  // Asking the same connection again gives its browser, where it was left.
  EXPECT_EQ(item_id(first.query<IOPCBrowseServerAddressSpace>().get()), L"A\\X");

  OPCHANDLE handle = 0;
  DWORD revised = 0;
  com::ComPtr<IUnknown> group;
  ASSERT_EQ(first->AddGroup(L"shared", TRUE, 1000, 1, nullptr, nullptr, 0, &handle, &revised, IID_IUnknown,
                            group.put()),
            S_OK);
  com::ComPtr<IUnknown> found;
  ASSERT_EQ(second->GetGroupByName(L"shared", IID_IUnknown, found.put()), S_OK);
  // Both pointers were requested as IID_IUnknown, so equal addresses mean one and the same group.
  EXPECT_EQ(found.get(), group.get());

  auto first_sink = com::Make<drumlin_test::ShutdownRecorder>();
  auto second_sink = com::Make<drumlin_test::ShutdownRecorder>();
  ASSERT_NE(drumlin_test::AdviseSink(first.get(), IID_IOPCShutdown, first_sink.get()), 0u);
  ASSERT_NE(drumlin_test::AdviseSink(second.get(), IID_IOPCShutdown, second_sink.get()), 0u);
  // One stop has to reach both sinks, though each was advised on its own connection's shutdown
  // point.
  object_->StopServer();
  // Comparing the whole vector also catches a notice delivered twice.
  EXPECT_EQ(first_sink->Reasons(), std::vector<std::string>{"Close OPC Server Application"});
  EXPECT_EQ(second_sink->Reasons(), std::vector<std::string>{"Close OPC Server Application"});
}

// Whatever a client keeps of the server counts as held, down to a lone enumerator; the groups
// that only the server holds and the server object itself do not.
TEST_F(DrumlinClientConnectionTest, ClientReferencesCountEveryObjectAClientKeeps) {
  using Keep = std::function<com::ComPtr<IUnknown>(IOPCServer*, IUnknown* group)>;
  // The callback returns the one reference the client goes on holding. Whatever it needed on the
  // way, such as a browser or a connection point, is released when it returns.
  struct Case {
    const char* name;
    Keep keep;
  };
  const Case cases[] = {
      {"the connection", [](IOPCServer* s, IUnknown*) { return com::ComPtr<IUnknown>(s); }},
      {"a group", [](IOPCServer*, IUnknown* g) { return com::ComPtr<IUnknown>(g); }},
      {"browse names",
       [](IOPCServer* s, IUnknown*) {
         com::ComPtr<IEnumString> names;
         com::ComPtr<IOPCServer>(s).query<IOPCBrowseServerAddressSpace>()->BrowseOPCItemIDs(
             OPC_BRANCH, L"", VT_EMPTY, 0, names.put());
         return com::ComPtr<IUnknown>(names.get());
       }},
      {"group names",
       [](IOPCServer* s, IUnknown*) {
         com::ComPtr<IUnknown> names;
         s->CreateGroupEnumerator(OPC_ENUM_ALL, IID_IEnumString, names.put());
         return names;
       }},
      {"groups",
       [](IOPCServer* s, IUnknown*) {
         com::ComPtr<IUnknown> groups;
         // The same call as for the names; the interface ID alone selects an enumerator of group
         // objects.
         s->CreateGroupEnumerator(OPC_ENUM_ALL, IID_IEnumUnknown, groups.put());
         return groups;
       }},
      {"item attributes",
       [](IOPCServer*, IUnknown* g) {
         com::ComPtr<IUnknown> items;
         com::ComPtr<IUnknown>(g).query<IOPCItemMgt>()->CreateEnumerator(IID_IEnumOPCItemAttributes, items.put());
         return items;
       }},
      {"server connection points",
       [](IOPCServer* s, IUnknown*) {
         com::ComPtr<IEnumConnectionPoints> points;
         com::ComPtr<IOPCServer>(s).query<IConnectionPointContainer>()->EnumConnectionPoints(points.put());
         return com::ComPtr<IUnknown>(points.get());
       }},
      {"shutdown connections",
       [](IOPCServer* s, IUnknown*) {
         com::ComPtr<IConnectionPoint> point;
         com::ComPtr<IOPCServer>(s).query<IConnectionPointContainer>()->FindConnectionPoint(IID_IOPCShutdown,
                                                                                            point.put());
         com::ComPtr<IEnumConnections> connections;
         // No sink is advised in this test, so the enumerator has no connections to list, yet it
         // must count as held.
         point->EnumConnections(connections.put());
         return com::ComPtr<IUnknown>(connections.get());
       }},
      {"group connections",
       [](IOPCServer*, IUnknown* g) {
         com::ComPtr<IConnectionPoint> point;
         com::ComPtr<IUnknown>(g).query<IConnectionPointContainer>()->FindConnectionPoint(IID_IOPCDataCallback,
                                                                                         point.put());
         com::ComPtr<IEnumConnections> connections;
         point->EnumConnections(connections.put());
         return com::ComPtr<IUnknown>(connections.get());
       }},
  };
  EXPECT_EQ(DrumlinClientReferences(), 0);  // the server object alone
  int round = 0;
  for (const Case& c : cases) {
    com::ComPtr<IOPCServer> server = Connect();
    ASSERT_TRUE(server);
    // Groups of earlier rounds stay in the server, so each round needs a new name: group1, group2
    // and so on. A repeated name would make AddGroup fail.
    const std::wstring name = L"group" + std::to_wstring(++round);
    OPCHANDLE handle = 0;
    DWORD revised = 0;
    com::ComPtr<IUnknown> group;
    ASSERT_EQ(server->AddGroup(name.c_str(), FALSE, 1000, 1, nullptr, nullptr, 0, &handle, &revised, IID_IUnknown,
                               group.put()),
              S_OK);
    com::ComPtr<IUnknown> kept = c.keep(server.get(), group.get());
    ASSERT_TRUE(kept) << c.name;
    // With connection and group let go, the kept object is the client's last reference, so a count
    // above zero can come only from it.
    server = nullptr;
    group = nullptr;  // left to the server
    // Only more than zero is asked for, as one kept object may in turn hold others.
    EXPECT_GT(DrumlinClientReferences(), 0) << c.name;
    kept = nullptr;
    // A worker of the library may hold something for a moment; nothing stays held.
    EXPECT_TRUE(drumlin_test::WaitUntil([] { return DrumlinClientReferences() == 0; })) << c.name;
  }
}

}  // namespace
