// A host built apart from the library: it knows only drumlin/drumlin.h and reaches Drumlin.dll
// through LoadLibrary and GetProcAddress, as Harlin and the plant simulator do. Every slot of the
// interface is called once through the header's declarations.
#include "drumlin/drumlin.h"

#include <gtest/gtest.h>
#include <oleauto.h>
#include <objbase.h>

namespace {

// Checks that the interface as the header declares it matches the one the loaded library
// implements. SetUp starts COM and resolves the exports into function pointers; the test then
// takes one server object through setup, pushes, registration and shutdown, and two more through
// deletion and re-creation. Virtual calls go by slot position, so a declaration out of order would
// land in a different function; the numbers beside the calls are those slots.
class DrumlinHeaderHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // S_FALSE, given when the thread already had COM initialized, is a success too and equally
    // needs the CoUninitialize in TearDown.
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    library_ = LoadLibraryW(DRUMLIN_DLL_NAME);
    // A fatal failure here leaves SetUp before the lookups use a null module; the test body is
    // then skipped, but TearDown still runs.
    ASSERT_NE(library_, nullptr) << "Drumlin.dll is not beside the test";
    // The detour through void* avoids the warning some compilers give for a direct cast between
    // unrelated function pointer types.
    create_ = reinterpret_cast<PFN_CreateNewOPCServerObject>(
        reinterpret_cast<void*>(GetProcAddress(library_, DRUMLIN_CREATE_EXPORT)));
    destroy_ = reinterpret_cast<PFN_DestroyOPCServerObject>(
        reinterpret_cast<void*>(GetProcAddress(library_, DRUMLIN_DESTROY_EXPORT)));
    references_ = reinterpret_cast<PFN_GetOPCClientReferences>(
        reinterpret_cast<void*>(GetProcAddress(library_, DRUMLIN_CLIENT_REFERENCES_EXPORT)));
    // GetProcAddress gives null for a missing export, so this stops the test before a call through
    // a null pointer.
    ASSERT_TRUE(create_ && destroy_ && references_);
  }
  // The library stays loaded: its write-report thread lives as long as the process.
  void TearDown() override { CoUninitialize(); }

  HMODULE library_ = nullptr;
  PFN_CreateNewOPCServerObject create_ = nullptr;
  PFN_DestroyOPCServerObject destroy_ = nullptr;
  PFN_GetOPCClientReferences references_ = nullptr;
};

TEST_F(DrumlinHeaderHostTest, EverySlotAnswersThroughTheHeader) {
  COPCServerObject* server = create_();
  ASSERT_NE(server, nullptr);
  EXPECT_EQ(references_(), 0);  // no server object yet
  server->SetProgID("Ferrow.DrumlinHeaderHost");                                       // 0
  const GUID clsid = {0x6D2E1F53, 0x9B88, 0x4E2C, {0xAD, 0x4F, 0x3C, 0x7B, 0x5E, 0x2F, 0x8F, 0xA1}};
  server->SetCLSID(clsid);                                                             // 1
  server->SetBrowseDelimiter("\\");                                                    // 7
  server->SetDataReceiver(nullptr);                                                    // 23
  // False is the expected answer here, and the object remains usable: the tags and pushes below
  // are accepted.
  EXPECT_FALSE(server->StartServer(OPC_STATUS_RUNNING));                               // 4
  server->SetServerState(OPC_STATUS_TEST);                                             // 6
  EXPECT_EQ(references_(), 0);  // a server object, no client

  const DWORD handle = server->AddTag("Host\\Value", VT_R8, false);                   // 8
  ASSERT_NE(handle, 0xFFFFFFFFu);
  // A name already in the tag list is refused with 0xFFFFFFFF, not answered with its existing
  // handle.
  EXPECT_EQ(server->AddTag("Host\\Value", VT_R8, false), 0xFFFFFFFFu);
  const FILETIME now = server->GetNullTimestamp();                                     // 26
  EXPECT_EQ(now.dwLowDateTime, 0u);
  EXPECT_EQ(now.dwHighDateTime, 0u);
  const WORD good = server->GetQualityGood();                                          // 24
  EXPECT_EQ(good, 0xC0);
  EXPECT_EQ(server->GetQualityBad(), 0);                                               // 25
  const double d[2] = {1, 2};
  const float f[2] = {1, 2};
  const long l[2] = {1, 2};
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I2;
  v.iVal = 3;
  // The type of the value argument picks the overload, and with it the slot. That is why the
  // literals are 1.5, 1.5f and 7L: a plain 7 would convert equally well to double, float or long
  // and not compile.
  EXPECT_TRUE(server->UpdateTagByHandle(handle, now, good, d, 2));                     // 9
  EXPECT_TRUE(server->UpdateTagByHandle(handle, now, good, f, 2));                     // 10
  EXPECT_TRUE(server->UpdateTagByHandle(handle, now, good, l, 2));                     // 11
  EXPECT_TRUE(server->UpdateTagByHandle(handle, now, good, 1.5));                      // 12
  EXPECT_TRUE(server->UpdateTagByHandle(handle, now, good, 1.5f));                     // 13
  EXPECT_TRUE(server->UpdateTagByHandle(handle, now, good, 7L));                       // 14
  // The variant holds a VT_I2 while the tag was added as VT_R8; the push is accepted all the same.
  EXPECT_TRUE(server->UpdateTagByHandle(handle, now, good, &v));                       // 15
  EXPECT_TRUE(server->UpdateTagByName("Host\\Value", now, good, d, 2));                // 16
  EXPECT_TRUE(server->UpdateTagByName("Host\\Value", now, good, f, 2));                // 17
  EXPECT_TRUE(server->UpdateTagByName("Host\\Value", now, good, l, 2));                // 18
  EXPECT_TRUE(server->UpdateTagByName("Host\\Value", now, good, 1.5));                 // 19
  EXPECT_TRUE(server->UpdateTagByName("Host\\Value", now, good, 1.5f));                // 20
  EXPECT_TRUE(server->UpdateTagByName("Host\\Value", now, good, 7L));                  // 21
  EXPECT_TRUE(server->UpdateTagByName("Host\\Value", now, good, &v));                  // 22
  // A push by name needs a tag of that name in the list.
  EXPECT_FALSE(server->UpdateTagByName("Host\\Other", now, good, &v));

  EXPECT_EQ(server->RegisterServer(), 0);                                              // 2
  EXPECT_FALSE(server->StopServer());                                                  // 5
  EXPECT_EQ(server->UnregisterServer(), 0);                                            // 3
  // The second removal answers -1, which sets it apart from the 0 of a successful one.
  EXPECT_EQ(server->UnregisterServer(), -1);  // nothing left to remove
  EXPECT_EQ(destroy_(server), 1);
  EXPECT_EQ(destroy_(nullptr), 0);

  // Slot 27, the destructor, ends the write translator; a later object makes a new one.
  COPCServerObject* second = create_();
  ASSERT_NE(second, nullptr);
  // Ends the object through its virtual destructor instead of the exported destroy function.
  delete second;
  COPCServerObject* third = create_();
  ASSERT_NE(third, nullptr);
  third->SetDataReceiver(nullptr);
  // The handle came from the first server object and the third never added the tag, yet the push
  // by handle is accepted.
  EXPECT_TRUE(third->UpdateTagByHandle(handle, now, good, 2.5));
  third->StopServer();
  EXPECT_EQ(destroy_(third), 1);
}

}  // namespace
