// The server, group and browser objects in-process: the answers the OPC standard leaves to us.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "idl/opcda.h"
#include "idl/opccomn.h"
#include "idl/opcerror.h"
#include "platform/com/com_ptr.h"
#include "platform/com/scoped_com_init.h"
#include "platform/com/task_memory.h"
#include "drumlin/class_factory.h"
#include "drumlin/opc_browser.h"
#include "drumlin/server_object_impl.h"
#include "drumlin/tests/opc_sinks.h"
#include "drumlin/tests/test_support.h"

namespace {

// Each test plays both sides of the program: object_ is the host, which adds tags and pushes
// values, and server_ is an OPC client's connection to the same object. The address space is built
// anew for each test, so no group, item or value carries over.
class DrumlinOpcObjectsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(com_.ok());
    object_ = DrumlinCreateServerObject();
    // The delimiter is what turns the flat tag names below into a tree: A\B\C becomes leaf C under
    // branches A and B, while E has no delimiter and sits at the root.
    object_->SetBrowseDelimiter("\\");
    object_->SetDataReceiver(nullptr);
    for (const char* name : {"A\\B\\C", "A\\D", "E"}) object_->AddTag(name, VT_R8, false);
    ASSERT_EQ(Du_REZ::CDrumlinClassFactory::Instance().CreateInstance(nullptr, IID_IOPCServer, server_.put_void()),
              S_OK);
  }
  void TearDown() override {
    // The client's pointer has to go before the host object does. Left to the fixture's
    // destructor, it would be released only after DrumlinDestroyServerObject. Pointers local to a
    // test body are already gone when TearDown runs.
    server_ = nullptr;
    object_->StopServer();
    DrumlinDestroyServerObject(object_);
  }

  // Returns the HRESULT unchecked, so that a test can expect a refusal as well as success. The
  // group is active, has client handle 1 and is asked for as plain IUnknown; tests query it for
  // the interface they need.
  HRESULT AddGroup(const wchar_t* name, DWORD rate, FLOAT* deadband, DWORD* revised, OPCHANDLE* handle,
                   com::ComPtr<IUnknown>* group) {
    return server_->AddGroup(name, TRUE, rate, 1, nullptr, deadband, 0, handle, revised, IID_IUnknown,
                             group->put());
  }

  // An active 100 ms group with a recorder advised.
  com::ComPtr<drumlin_test::DataChangeRecorder> ActiveGroup(const wchar_t* name, com::ComPtr<IOPCItemMgt>* group) {
    OPCHANDLE handle = 0;
    DWORD revised = 0;
    // AddGroup hands every interface back through IUnknown**, but the pointer it stores is the one
    // named by the IID. The cast therefore matches only as long as the IID and the ComPtr's type
    // agree.
    EXPECT_EQ(server_->AddGroup(name, TRUE, 100, 1, nullptr, nullptr, 0, &handle, &revised, IID_IOPCItemMgt,
                                reinterpret_cast<IUnknown**>(group->put())),
              S_OK);
    auto changes = com::Make<drumlin_test::DataChangeRecorder>();
    // A helper that returns a value cannot use ASSERT, so the check for a group is an if: a failed
    // AddGroup is reported above and no sink is advised on a null pointer.
    if (*group) EXPECT_NE(drumlin_test::AdviseSink(group->get(), IID_IOPCDataCallback, changes.get()), 0u);
    return changes;
  }
  // Adds one item; its server handle (0 on failure).
  OPCHANDLE AddItem(IOPCItemMgt* group, const wchar_t* id, OPCHANDLE client) {
    // Lets a test whose group was never made go on to its own failing expectations instead of
    // crashing here.
    if (!group) return 0;
    OPCITEMDEF def = {};
    def.szItemID = const_cast<wchar_t*>(id);
    def.bActive = TRUE;
    def.hClient = client;
    com::TaskMem<OPCITEMRESULT> results;
    com::TaskMem<HRESULT> errors;
    EXPECT_EQ(group->AddItems(1, &def, results.put(), errors.put()), S_OK);
    return results ? results[0].hServer : 0;
  }

  // Declared first so that it is destroyed last: COM has to stay initialised until server_ below
  // it has let go of its interface.
  com::ScopedComInit com_;
  COPCServerObject* object_ = nullptr;
  com::ComPtr<IOPCServer> server_;
};

// Checks AddGroup's limits on name, deadband and rate, then counts the groups to show that a
// refused call leaves nothing behind.
TEST_F(DrumlinOpcObjectsTest, AddGroupArguments) {
  struct Case {
    const wchar_t* name;
    float deadband;
    DWORD rate;
    HRESULT expected;
    DWORD revised;
  };
  // The rows run in order against one server, and the second needs the g1 made by the first to be
  // a duplicate. The deadband range includes its ends: 100.0 and 0.0 pass, 100.5 and -0.1 do not.
  // For refused rows the last column is not compared.
  const Case cases[] = {
      {L"g1", 100.0f, 1000, S_OK, 1000},
      {L"g1", 0.0f, 1000, OPC_E_DUPLICATENAME, 0},
      {L"g2", 100.5f, 1000, E_INVALIDARG, 0},
      {L"g3", -0.1f, 1000, E_INVALIDARG, 0},
      {L"", 0.0f, 1000, E_INVALIDARG, 0},
      {L"g4", 0.0f, 50, OPC_S_UNSUPPORTEDRATE, 100},  // below the fastest rate: revised, still made
      {L"g5", 0.0f, 100, S_OK, 100},
  };
  for (const Case& c : cases) {
    float deadband = c.deadband;
    DWORD revised = 0;
    OPCHANDLE handle = 0;
    // The client's only reference ends with each round of the loop. The groups are still counted
    // afterwards, so the server keeps a group alive by itself until it is removed.
    com::ComPtr<IUnknown> group;
    EXPECT_EQ(AddGroup(c.name, c.rate, &deadband, &revised, &handle, &group), c.expected) << c.name;
    // OPC_S_UNSUPPORTEDRATE is a success code, so the 50 ms row also has to deliver a handle, a
    // group and the revised rate of 100.
    if (SUCCEEDED(c.expected)) {
      EXPECT_EQ(revised, c.revised) << c.name;
      EXPECT_NE(handle, 0u);
      EXPECT_TRUE(group);
    }
  }
  OPCSERVERSTATUS* status = nullptr;
  ASSERT_EQ(server_->GetStatus(&status), S_OK);
  // Seven calls, three groups: g1, g4 and g5. The duplicate, the two bad deadbands and the empty
  // name add nothing.
  EXPECT_EQ(status->dwGroupCount, 3u);
  EXPECT_EQ(status->wMajorVersion, 2);
  EXPECT_NE(status->szVendorInfo, nullptr);
  // The vendor string is an allocation of its own, and the caller frees it before the structure
  // that holds its pointer.
  CoTaskMemFree(status->szVendorInfo);
  CoTaskMemFree(status);
}

// Follows groups through lookup, enumeration and removal, with one group the client still
// references and one it has let go.
TEST_F(DrumlinOpcObjectsTest, FindRemoveAndEnumerateGroups) {
  com::ComPtr<IUnknown> found;
  EXPECT_EQ(server_->GetGroupByName(L"missing", IID_IUnknown, found.put()), E_FAIL);
  EXPECT_FALSE(found);
  EXPECT_EQ(server_->RemoveGroup(12345, FALSE), E_FAIL);
  com::ComPtr<IUnknown> groups;
  EXPECT_EQ(server_->CreateGroupEnumerator(OPC_ENUM_ALL, IID_IEnumUnknown, groups.put()), S_FALSE);
  ASSERT_TRUE(groups);  // empty, but there
  EXPECT_EQ(server_->CreateGroupEnumerator(OPC_ENUM_ALL, IID_IOPCServer, groups.put()), E_INVALIDARG);

  OPCHANDLE held_handle = 0, free_handle = 0;
  DWORD revised = 0;
  com::ComPtr<IUnknown> held, released;
  ASSERT_EQ(AddGroup(L"held", 1000, nullptr, &revised, &held_handle, &held), S_OK);
  ASSERT_EQ(AddGroup(L"free", 1000, nullptr, &revised, &free_handle, &released), S_OK);
  // Drops the client's last reference to this group. That is the only difference between the two
  // groups, and it decides which answer RemoveGroup gives below.
  released = nullptr;
  ASSERT_EQ(server_->CreateGroupEnumerator(OPC_ENUM_ALL, IID_IEnumString, groups.put()), S_OK);
  com::ComPtr<IEnumString> names = groups.query<IEnumString>();
  LPOLESTR name[3] = {};
  ULONG fetched = 0;
  // Asking for three names when there are two gives S_FALSE, which here means fewer than
  // requested. The names that did arrive are valid and belong to the caller, so the loop frees
  // exactly the fetched count.
  EXPECT_EQ(names->Next(3, name, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 2u);
  for (ULONG i = 0; i < fetched; ++i) CoTaskMemFree(name[i]);

  // OPC_S_INUSE is a success code: the group leaves the server's list at once, as the failed
  // lookup below shows, while the object itself lives on through the client's reference.
  EXPECT_EQ(server_->RemoveGroup(held_handle, FALSE), OPC_S_INUSE);  // the client still holds it
  EXPECT_EQ(server_->RemoveGroup(free_handle, FALSE), S_OK);
  EXPECT_EQ(server_->GetGroupByName(L"held", IID_IUnknown, found.put()), E_FAIL);
  // The removed group answers E_FAIL from then on.
  com::ComPtr<IOPCGroupStateMgt> state = held.query<IOPCGroupStateMgt>();
  EXPECT_EQ(state->SetName(L"x"), E_FAIL);
}

// Pins down which locales are accepted and which are refused, and that GetErrorString is not
// implemented. Each call queries IOPCCommon afresh, so the locale read back has to be kept by the
// server object behind the interface.
TEST_F(DrumlinOpcObjectsTest, LocalesAndStubs) {
  EXPECT_EQ(server_.query<IOPCCommon>()->SetLocaleID(1033), E_INVALIDARG);
  EXPECT_EQ(server_.query<IOPCCommon>()->SetLocaleID(0x10019), S_OK);
  LCID locale = 0;
  EXPECT_EQ(server_.query<IOPCCommon>()->GetLocaleID(&locale), S_OK);
  EXPECT_EQ(locale, 0x10019u);
  DWORD count = 0;
  LCID* locales = nullptr;
  ASSERT_EQ(server_.query<IOPCCommon>()->QueryAvailableLocaleIDs(&count, &locales), S_OK);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(locales[0], 2048u);
  CoTaskMemFree(locales);
  LPWSTR text = nullptr;
  EXPECT_EQ(server_->GetErrorString(E_FAIL, 0, &text), E_NOTIMPL);
}

// SetState changes only what it is given a pointer for, and GetState has to report the result. A
// rate of 50 is raised to 100 here just as in AddGroup, with the same success code.
TEST_F(DrumlinOpcObjectsTest, GroupStateFollowsSetState) {
  OPCHANDLE handle = 0;
  DWORD revised = 0;
  com::ComPtr<IUnknown> group;
  ASSERT_EQ(AddGroup(L"state", 500, nullptr, &revised, &handle, &group), S_OK);
  com::ComPtr<IOPCGroupStateMgt> state = group.query<IOPCGroupStateMgt>();
  DWORD rate = 50;
  BOOL active = FALSE;
  EXPECT_EQ(state->SetState(&rate, &revised, &active, nullptr, nullptr, nullptr, nullptr), OPC_S_UNSUPPORTEDRATE);
  EXPECT_EQ(revised, 100u);
  DWORD got_rate = 0;
  // Starts as the opposite of the expected answer, so the check below passes only if GetState
  // really wrote to it.
  BOOL got_active = TRUE;
  LPWSTR name = nullptr;
  OPCHANDLE server_handle = 0;
  ASSERT_EQ(state->GetState(&got_rate, &got_active, &name, nullptr, nullptr, nullptr, nullptr, &server_handle), S_OK);
  EXPECT_EQ(got_rate, 100u);
  EXPECT_FALSE(got_active);
  EXPECT_STREQ(name, L"state");
  EXPECT_EQ(server_handle, handle);
  CoTaskMemFree(name);
  // A new name is the group's own; the server still finds it under the old one.
  EXPECT_EQ(state->SetName(L"renamed"), S_OK);
  com::ComPtr<IUnknown> found;
  EXPECT_EQ(server_->GetGroupByName(L"state", IID_IUnknown, found.put()), S_OK);
}

// An inactive group sends no data change and has nothing to refresh, but an asynchronous read
// completes all the same; once active, Read and Refresh2 send the unchanged value again.
TEST_F(DrumlinOpcObjectsTest, AnInactiveGroupSendsNothingButCompletesReads) {
  // The value is pushed before the group exists, so the group has something it could send from the
  // start, and the silence checked later is not for want of data.
  ASSERT_TRUE(object_->UpdateTagByName("E", object_->GetNullTimestamp(), 0xC0, 2.5));
  OPCHANDLE handle = 0;
  DWORD revised = 0;
  com::ComPtr<IOPCItemMgt> group;
  // Made inactive, with client handle 5. That number comes back in each data change and is
  // compared once the group is active.
  ASSERT_EQ(server_->AddGroup(L"sleeper", FALSE, 100, 5, nullptr, nullptr, 0, &handle, &revised, IID_IOPCItemMgt,
                              reinterpret_cast<IUnknown**>(group.put())),
            S_OK);
  auto changes = com::Make<drumlin_test::DataChangeRecorder>();
  ASSERT_NE(drumlin_test::AdviseSink(group.get(), IID_IOPCDataCallback, changes.get()), 0u);
  OPCHANDLE item = AddItem(group.get(), L"E", 9);
  com::ComPtr<IOPCAsyncIO2> io = group.query<IOPCAsyncIO2>();
  DWORD cancel = 0;
  // The refusal leaves cancel at 0: no callback will follow, so there is nothing to cancel.
  EXPECT_EQ(io->Refresh2(OPC_DS_CACHE, 1, &cancel), E_FAIL);
  EXPECT_EQ(cancel, 0u);
  // The host's push has reached the group once a synchronous read shows it.
  ASSERT_TRUE(drumlin_test::WaitUntil([&] {
    // The type is checked before dblVal because a VARIANT is a union, and an item without a value
    // yet need not hold a double. VariantClear runs on each round, since every successful Read
    // fills a new VARIANT that the caller owns.
    com::TaskMem<OPCITEMSTATE> states;
    com::TaskMem<HRESULT> read_errors;
    if (FAILED(group.query<IOPCSyncIO>()->Read(OPC_DS_CACHE, 1, &item, states.put(), read_errors.put()))) return false;
    const bool arrived = states[0].vDataValue.vt == VT_R8 && states[0].vDataValue.dblVal == 2.5;
    VariantClear(&states[0].vDataValue);
    return arrived;
  }));
  com::TaskMem<HRESULT> errors;
  // The transaction number, 4 here, is what ties the later completion to this call. The read below
  // uses 7, so the completion already recorded for 4 cannot satisfy that wait.
  ASSERT_EQ(io->Read(1, &item, 4, &cancel, errors.put()), S_OK);
  EXPECT_NE(cancel, 0u);
  drumlin_test::Completion read;
  ASSERT_TRUE(changes->WaitForCompletion('R', 4, &read));
  ASSERT_EQ(read.items.size(), 1u);
  EXPECT_EQ(read.items[0].client, 9u);
  EXPECT_EQ(read.items[0].value->dblVal, 2.5);
  // Several update periods pass: no data change while the group is inactive.
  EXPECT_FALSE(changes->WaitFor([](const auto& c) { return !c.empty(); }, 600));

  BOOL active = TRUE;
  // Null for the rate leaves it alone. Activation alone must bring out the value, as nothing new
  // is pushed between here and the wait.
  ASSERT_EQ(group.query<IOPCGroupStateMgt>()->SetState(nullptr, &revised, &active, nullptr, nullptr, nullptr, nullptr),
            S_OK);
  ASSERT_TRUE(changes->WaitFor([](const auto& c) { return !c.empty(); }));
  const auto first = changes->Changes();
  EXPECT_EQ(first[0].client, 9u);
  EXPECT_EQ(first[0].value->dblVal, 2.5);
  EXPECT_EQ(first[0].group, 5u);
  // A change from the subscription carries transaction 0, while one asked for by Refresh2 carries
  // the caller's number, such as 6 below.
  EXPECT_EQ(first[0].transaction, 0u);
  // Nothing changed since: Refresh2 and Read send the value all the same.
  ASSERT_EQ(io->Refresh2(OPC_DS_CACHE, 6, &cancel), S_OK);
  // Searches the whole list instead of its first entry, because the change sent on activation is
  // still recorded in front.
  ASSERT_TRUE(changes->WaitFor([](const auto& c) {
    return std::any_of(c.begin(), c.end(), [](const auto& x) { return x.transaction == 6 && x.value->dblVal == 2.5; });
  }));
  ASSERT_EQ(io->Read(1, &item, 7, &cancel, errors.put()), S_OK);
  ASSERT_TRUE(changes->WaitForCompletion('R', 7, &read));
  EXPECT_EQ(read.items[0].value->dblVal, 2.5);
}

// Switches one of two items off in an active group and uses the other to tell when a push has been
// worked through.
TEST_F(DrumlinOpcObjectsTest, AnInactiveItemSendsNothingUntilItIsActiveAgain) {
  com::ComPtr<IOPCItemMgt> group;
  auto changes = ActiveGroup(L"items", &group);
  OPCHANDLE e = AddItem(group.get(), L"E", 1);
  OPCHANDLE d = AddItem(group.get(), L"A\\D", 2);
  // Lets the first changes arrive while both items are still active, so that they are not mixed up
  // with what follows the switch.
  ASSERT_TRUE(changes->WaitFor([](const auto& c) { return c.size() >= 2; }));
  OPCHANDLE handles[2] = {e, 0x7FFFFFF0};
  com::TaskMem<HRESULT> errors;
  // One bad handle does not stop the good one: the call answers S_FALSE, and each slot of errors
  // tells what happened to its own handle.
  ASSERT_EQ(group->SetActiveState(2, handles, FALSE, errors.put()), S_FALSE);
  EXPECT_EQ(errors[0], S_OK);
  EXPECT_EQ(errors[1], OPC_E_INVALIDHANDLE);
  // Builds a test for one client handle and value. The inner lambda copies both, since it is used
  // after this call's parameters are gone. The result serves WaitFor and can also be called
  // directly on a list of changes.
  auto came = [&](OPCHANDLE client, double value) {
    return [=](const std::vector<drumlin_test::Change>& c) {
      return std::any_of(c.begin(), c.end(), [&](const auto& x) { return x.client == client && x.value->dblVal == value; });
    };
  };
  ASSERT_TRUE(object_->UpdateTagByName("E", object_->GetNullTimestamp(), 0xC0, 2.0));
  // Pushed after E's value on purpose. Once this one has arrived, E's 2.0 would be expected in the
  // list too if the item were still sending, so its absence can be checked without a long wait.
  ASSERT_TRUE(object_->UpdateTagByName("A\\D", object_->GetNullTimestamp(), 0xC0, 2.0));
  ASSERT_TRUE(changes->WaitFor(came(2, 2.0)));
  EXPECT_FALSE(came(1, 2.0)(changes->Changes()));
  ASSERT_EQ(group->SetActiveState(1, &e, TRUE, errors.put()), S_OK);
  // A value not used before, so that client 1 receiving 3.0 can only come from this push, after
  // the item was switched on again.
  ASSERT_TRUE(object_->UpdateTagByName("E", object_->GetNullTimestamp(), 0xC0, 3.0));
  EXPECT_TRUE(changes->WaitFor(came(1, 3.0)));
}

// The tag holds a VT_R8, but the client asks for VT_BSTR, so values have to be converted before
// they are sent.
TEST_F(DrumlinOpcObjectsTest, DataChangesComeInTheRequestedType) {
  ASSERT_TRUE(object_->UpdateTagByName("E", object_->GetNullTimestamp(), 0xC0, 2.5));
  com::ComPtr<IOPCItemMgt> group;
  OPCHANDLE handle = 0;
  DWORD revised = 0;
  ASSERT_EQ(server_->AddGroup(L"typed", TRUE, 100, 1, nullptr, nullptr, 0, &handle, &revised, IID_IOPCItemMgt,
                              reinterpret_cast<IUnknown**>(group.put())),
            S_OK);
  OPCHANDLE handles[2] = {AddItem(group.get(), L"E", 1), 0x7FFFFFF0};
  VARTYPE types[2] = {VT_BSTR, VT_I4};
  com::TaskMem<HRESULT> errors;
  EXPECT_EQ(group->SetDatatypes(2, handles, types, errors.put()), S_OK);  // failures only in their slots
  EXPECT_EQ(errors[0], S_OK);
  EXPECT_EQ(errors[1], E_FAIL);
  auto changes = com::Make<drumlin_test::DataChangeRecorder>();
  // The sink is advised only after the type has been set. Advised earlier, it could record a
  // change still in VT_R8, and the loop at the end accepts no type but VT_BSTR.
  ASSERT_NE(drumlin_test::AdviseSink(group.get(), IID_IOPCDataCallback, changes.get()), 0u);
  ASSERT_TRUE(object_->UpdateTagByName("E", object_->GetNullTimestamp(), 0xC0, 7.75));
  ASSERT_TRUE(changes->WaitFor([](const auto& c) {
    return std::any_of(c.begin(), c.end(), [](const auto& x) {
      return x.value.type() == VT_BSTR && std::wstring(x.value->bstrVal) == L"7.75";
    });
  }));
  for (const auto& change : changes->Changes()) EXPECT_EQ(change.value.type(), VT_BSTR);
}

// What the host sets is what clients read in GetStatus.
TEST_F(DrumlinOpcObjectsTest, GetStatusFollowsTheHostsServerState) {
  // Reads the state as a client would. OPC server states start at 1, so the 0 returned on failure
  // matches none of the expected values and the comparison fails.
  auto state = [&] {
    OPCSERVERSTATUS* status = nullptr;
    if (FAILED(server_->GetStatus(&status))) return static_cast<OPCSERVERSTATE>(0);
    const OPCSERVERSTATE result = status->dwServerState;
    CoTaskMemFree(status->szVendorInfo);
    CoTaskMemFree(status);
    return result;
  };
  EXPECT_EQ(state(), OPC_STATUS_NOCONFIG);  // until the host says otherwise
  object_->StartServer(OPC_STATUS_RUNNING);
  EXPECT_EQ(state(), OPC_STATUS_RUNNING);
  object_->SetServerState(OPC_STATUS_SUSPENDED);
  EXPECT_EQ(state(), OPC_STATUS_SUSPENDED);
  object_->SetServerState(OPC_STATUS_TEST);
  EXPECT_EQ(state(), OPC_STATUS_TEST);
  // TearDown calls StopServer once more, so it has to accept a server that is already stopped.
  object_->StopServer();  // a client that still holds the server sees it failed
  EXPECT_EQ(state(), OPC_STATUS_FAILED);
}

// The browse rules on the tags A\B\C, A\D and E with a backslash as delimiter.
TEST_F(DrumlinOpcObjectsTest, BrowsingTheAddressSpace) {
  com::ComPtr<IOPCBrowseServerAddressSpace> browser = server_.query<IOPCBrowseServerAddressSpace>();
  ASSERT_TRUE(browser);
  // Lists names at the browser's current position, so the same call gives different answers as the
  // position moves. An empty result is still expected as S_OK with an enumerator; the loop then
  // ends at its first Next.
  auto list = [&](OPCBROWSETYPE type) {
    com::ComPtr<IEnumString> strings;
    EXPECT_EQ(browser->BrowseOPCItemIDs(type, L"", VT_EMPTY, 0, strings.put()), S_OK);
    std::vector<std::wstring> out;
    LPOLESTR s = nullptr;
    ULONG fetched = 0;
    while (strings && strings->Next(1, &s, &fetched) == S_OK) {
      out.emplace_back(s);
      CoTaskMemFree(s);
    }
    return out;
  };
  using Names = std::vector<std::wstring>;
  OPCNAMESPACETYPE organisation;
  EXPECT_EQ(browser->QueryOrganization(&organisation), S_OK);
  EXPECT_EQ(organisation, OPC_NS_HIERARCHIAL);
  EXPECT_EQ(list(OPC_LEAF), Names{L"E"});
  EXPECT_EQ(list(OPC_BRANCH), Names{L"A"});
  // Flat browsing gives an empty list even though three tags exist, so clients have to walk the
  // branches to find them.
  EXPECT_EQ(list(OPC_FLAT), Names{});
  EXPECT_EQ(browser->ChangeBrowsePosition(OPC_BROWSE_DOWN, L"E"), E_INVALIDARG);  // a leaf
  EXPECT_EQ(browser->ChangeBrowsePosition(OPC_BROWSE_UP, L""), E_FAIL);           // at the root
  ASSERT_EQ(browser->ChangeBrowsePosition(OPC_BROWSE_DOWN, L"A"), S_OK);
  EXPECT_EQ(list(OPC_LEAF), Names{L"D"});
  EXPECT_EQ(list(OPC_BRANCH), Names{L"B"});
  LPWSTR id = nullptr;
  // A leaf's name is joined to the current position: at A, D becomes A\D, the full ID that
  // AddItems takes.
  ASSERT_EQ(browser->GetItemID(const_cast<LPWSTR>(L"D"), &id), S_OK);
  EXPECT_STREQ(id, L"A\\D");
  CoTaskMemFree(id);
  ASSERT_EQ(browser->ChangeBrowsePosition(OPC_BROWSE_DOWN, L"B"), S_OK);
  EXPECT_EQ(list(OPC_LEAF), Names{L"C"});
  EXPECT_EQ(browser->ChangeBrowsePosition(OPC_BROWSE_UP, L""), S_OK);  // A\B -> A
  EXPECT_EQ(list(OPC_BRANCH), Names{L"B"});
  EXPECT_EQ(browser->ChangeBrowsePosition(OPC_BROWSE_UP, L""), S_OK);  // A -> root
  EXPECT_EQ(list(OPC_LEAF), Names{L"E"});
  // BROWSE_TO takes a full path from the root, whatever the current position. An empty path, used
  // below, goes back to the root.
  EXPECT_EQ(browser->ChangeBrowsePosition(OPC_BROWSE_TO, L"A\\B"), S_OK);
  EXPECT_EQ(list(OPC_LEAF), Names{L"C"});
  EXPECT_EQ(browser->ChangeBrowsePosition(OPC_BROWSE_TO, L"A\\X"), E_INVALIDARG);
  EXPECT_EQ(browser->ChangeBrowsePosition(OPC_BROWSE_TO, L""), S_OK);
  EXPECT_EQ(list(OPC_BRANCH), Names{L"A"});
  EXPECT_EQ(browser->ChangeBrowsePosition(static_cast<OPCBROWSEDIRECTION>(9), L"A"), E_INVALIDARG);
  com::ComPtr<IEnumString> paths;
  EXPECT_EQ(browser->BrowseAccessPaths(L"E", paths.put()), S_FALSE);
  // Another client's connection browses from a root of its own.
  ASSERT_EQ(browser->ChangeBrowsePosition(OPC_BROWSE_DOWN, L"A"), S_OK);
  com::ComPtr<IOPCBrowseServerAddressSpace> second;
  ASSERT_EQ(Du_REZ::CDrumlinClassFactory::Instance().CreateInstance(nullptr, IID_IOPCBrowseServerAddressSpace,
                                                                    second.put_void()),
            S_OK);
  // The first browser now stands at A. E still resolves to plain E here, so the position belongs
  // to each connection and not to the shared server object.
  ASSERT_EQ(second->GetItemID(const_cast<LPWSTR>(L"E"), &id), S_OK);
  EXPECT_STREQ(id, L"E");
  CoTaskMemFree(id);
}

// Calls the browse rules directly on lists of names, without a server, to cover names the
// fixture's three tags do not contain.
TEST(DrumlinBrowseRulesTest, NamesThatOnlyShareAPrefixAreNotChildren) {
  // AB and AX\Y begin with A but have no delimiter after it, so neither lies under A. The last
  // name is A, two backslashes, Z\Q: the empty part between the backslashes is skipped, which
  // makes Z a branch of A.
  const std::vector<std::string> names = {"A\\B", "AB", "AX\\Y", "A\\\\Z\\Q"};
  EXPECT_EQ(COPCBrowser::Leaves(names, "\\", "A"), std::vector<std::string>{"B"});
  // A is listed once although two names lie under it, and AB is missing because it is a leaf at
  // the root.
  EXPECT_EQ(COPCBrowser::Branches(names, "\\", ""), (std::vector<std::string>{"A", "AX"}));
  EXPECT_EQ(COPCBrowser::Branches(names, "\\", "A"), std::vector<std::string>{"Z"});
  // A delimiter of several characters is handled whole.
  const std::vector<std::string> long_names = {"Plant::Line::Flow", "Plant::Level"};
  EXPECT_EQ(COPCBrowser::Branches(long_names, "::", "Plant"), std::vector<std::string>{"Line"});
  EXPECT_EQ(COPCBrowser::Leaves(long_names, "::", "Plant"), std::vector<std::string>{"Level"});
  EXPECT_TRUE(COPCBrowser::IsBranch(long_names, "::", "Plant::Line"));
  // Level is a complete tag name with nothing beneath it, so it is a leaf; Line counts as a branch
  // only because Plant::Line::Flow continues past it.
  EXPECT_FALSE(COPCBrowser::IsBranch(long_names, "::", "Plant::Level"));
}

}  // namespace
