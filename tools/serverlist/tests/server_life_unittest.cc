// When serverlist.exe may end: never while a client's creation is at work or its objects and locks
// live, and after its end every creation is refused so that COM starts a fresh process.
#include "tools/serverlist/server_life.h"

#include <windows.h>

#include <thread>

#include <gtest/gtest.h>

#include "idl/opccomn.h"
#include "platform/com/com_ptr.h"
#include "platform/com/scoped_com_init.h"
#include "tools/serverlist/server_list.h"
#include "tools/serverlist/server_list_factory.h"

namespace serverlist {
namespace {

// A creation that takes its time: it says when it has begun and finishes when told.
HANDLE g_creationBegun;
HANDLE g_finishCreation;

HRESULT SlowCreate(ServerLife::Use use, REFIID iid, void** out) {
  SetEvent(g_creationBegun);
  WaitForSingleObject(g_finishCreation, INFINITE);
  return ServerList::Create(std::move(use), iid, out);
}

class ServerLifeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(com_.ok());
    g_creationBegun = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    g_finishCreation = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  }
  void TearDown() override {
    CloseHandle(g_creationBegun);
    CloseHandle(g_finishCreation);
  }

  com::ScopedComInit com_;
  ServerLife life_;
};

TEST_F(ServerLifeTest, CreationAtWorkKeepsTheProcessUntilItsObjectDoes) {
  ServerListFactory factory(life_, &SlowCreate);
  com::ComPtr<IOPCServerList> list;
  HRESULT created = E_FAIL;
  std::thread client([&] { created = factory.CreateInstance(nullptr, IID_IOPCServerList, list.put_void()); });
  ASSERT_EQ(WaitForSingleObject(g_creationBegun, 20000), WAIT_OBJECT_0);
  EXPECT_FALSE(life_.EndIfUnused()) << "the process could end under a client's creation";
  SetEvent(g_finishCreation);
  client.join();
  ASSERT_EQ(created, S_OK);
  EXPECT_FALSE(life_.EndIfUnused()) << "the process could end under a client's object";

  list = nullptr;
  EXPECT_TRUE(life_.EndIfUnused());
  EXPECT_EQ(factory.CreateInstance(nullptr, IID_IOPCServerList, list.put_void()), CO_E_SERVER_STOPPING);
  EXPECT_FALSE(list);
}

TEST_F(ServerLifeTest, LocksKeepTheProcessAndRefusedInterfacesLeaveNothing) {
  ServerListFactory factory(life_);
  com::ComPtr<IUnknown> none;
  EXPECT_EQ(factory.CreateInstance(nullptr, IID_IClassFactory, none.put_void()), E_NOINTERFACE);
  EXPECT_EQ(factory.LockServer(TRUE), S_OK);
  EXPECT_FALSE(life_.EndIfUnused());
  EXPECT_EQ(factory.LockServer(FALSE), S_OK);
  EXPECT_TRUE(life_.EndIfUnused());
  EXPECT_EQ(factory.LockServer(TRUE), CO_E_SERVER_STOPPING);
}

TEST_F(ServerLifeTest, TheLastUseGoingWakesTheWaiter) {
  ServerLife::Use use = life_.TryUse();
  ASSERT_TRUE(use);
  std::thread leaving([&] { use.Release(); });
  EXPECT_TRUE(life_.WaitForLastUse(20000));
  leaving.join();
  EXPECT_TRUE(life_.EndIfUnused());
  EXPECT_FALSE(life_.TryUse());
}

}  // namespace
}  // namespace serverlist
