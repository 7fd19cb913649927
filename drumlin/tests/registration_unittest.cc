// The registry entries of RegisterServer / UnregisterServer, seen in the registry and through the
// OPC server list (the stand-in of the test prefix).
#include "drumlin/registration.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "idl/opccomn.h"
#include "idl/opcda.h"
#include "platform/com/com_ptr.h"
#include "platform/com/scoped_com_init.h"
#include "drumlin/server_object_impl.h"

namespace {

// {5C1F0E42-8A77-4D1B-9C3E-2B6A4F1D7E90}: a class of this test only.
constexpr CLSID kTestClsid = {0x5C1F0E42, 0x8A77, 0x4D1B, {0x9C, 0x3E, 0x2B, 0x6A, 0x4F, 0x1D, 0x7E, 0x90}};
// The first test repeats this name as a wide literal when it looks into the registry, so a change
// here must be made there too.
constexpr char kTestProgID[] = "Ferrow.DrumlinRegistrationTest";
// {13486D51-4821-11D2-A494-3CB306C10000}
constexpr CLSID kServerListClsid = {0x13486D51, 0x4821, 0x11D2, {0xA4, 0x94, 0x3C, 0xB3, 0x06, 0xC1, 0x00, 0x00}};

bool KeyExists(const std::wstring& key) {
  HKEY handle = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) return false;
  RegCloseKey(handle);
  return true;
}

// A null name reads the key's default value. The marker text keeps an absent value apart from one
// that exists but is empty.
std::wstring ReadValue(const std::wstring& key, const wchar_t* name = nullptr) {
  wchar_t buffer[1024] = {};
  // The size is in bytes and holds back one character: 2048 - 2 = 2046, so the zeroed last element
  // still ends the string.
  DWORD size = sizeof buffer - sizeof(wchar_t);
  if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), name, RRF_RT_REG_SZ, nullptr, buffer, &size) != ERROR_SUCCESS)
    return L"<missing>";
  return buffer;
}

// Subkey and value counts of a key: what a second registration must not multiply.
std::pair<DWORD, DWORD> Shape(const std::wstring& key) {
  HKEY handle = nullptr;
  // A key that cannot be opened gives the same {0, 0} as an empty one. The counts cover direct
  // children only, not the whole tree.
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) return {0, 0};
  DWORD subkeys = 0, values = 0;
  RegQueryInfoKeyW(handle, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr, nullptr,
                   nullptr, nullptr);
  RegCloseKey(handle);
  return {subkeys, values};
}

std::wstring ThisExecutable() {
  wchar_t path[MAX_PATH * 4];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH * 4);
  return std::wstring(path, length);
}

bool ListedAsOpcDa20Server(const CLSID& clsid) {
  com::ComPtr<IOPCServerList> list;
  if (FAILED(CoCreateInstance(kServerListClsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IOPCServerList, list.put_void()))) {
    // Recorded as a failure because a bare false would satisfy the check after unregistering even
    // where no server list could be created.
    ADD_FAILURE() << "the OPC server list is not there";
    return false;
  }
  CATID category = CATID_OPCDAServer20;
  com::ComPtr<IEnumGUID> classes;
  // Asks for classes that implement this one category, with no condition on the categories they
  // require.
  if (FAILED(list->EnumClassesOfCategories(1, &category, 0, nullptr, classes.put()))) return false;
  GUID found;
  ULONG fetched = 0;
  // Next gives S_OK only when it delivered the one class asked for, so S_FALSE at the end of the
  // list stops the loop.
  while (classes->Next(1, &found, &fetched) == S_OK) {
    if (IsEqualCLSID(found, clsid)) return true;
  }
  return false;
}

class DrumlinRegistrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(com_.ok());
    // The result is ignored, since on an ordinary run there is nothing to remove and the call
    // fails.
    Du_REZ::UnregisterServerEntries(kTestProgID, kTestClsid);  // leftovers of an aborted run
  }
  // Runs even when an ASSERT leaves the test body early, so a half-finished test does not leave
  // these entries to the next one.
  void TearDown() override { Du_REZ::UnregisterServerEntries(kTestProgID, kTestClsid); }

  const std::wstring clsid_key_ = L"CLSID\\" + Du_REZ::GuidText(kTestClsid);
  com::ScopedComInit com_;
};

TEST_F(DrumlinRegistrationTest, RegisterServerNamesTheHostAndListsTheClassOnce) {
  COPCServerObject* object = DrumlinCreateServerObject();
  object->SetProgID(kTestProgID);
  object->SetCLSID(kTestClsid);
  ASSERT_EQ(object->RegisterServer(), 0);
  // The state after the first registration is the baseline. Equal counts after the second show
  // that nothing was added, and the value checks further down then read what the second run left.
  const auto clsid_shape = Shape(clsid_key_);
  const auto prog_shape = Shape(L"Ferrow.DrumlinRegistrationTest");
  ASSERT_EQ(object->RegisterServer(), 0);  // again: one set of entries
  EXPECT_EQ(Shape(clsid_key_), clsid_shape);
  EXPECT_EQ(Shape(L"Ferrow.DrumlinRegistrationTest"), prog_shape);

  EXPECT_EQ(ReadValue(clsid_key_ + L"\\LocalServer32"), ThisExecutable());
  EXPECT_EQ(ReadValue(clsid_key_), L"Ferrow.DrumlinRegistrationTest");
  // The application id is the class's own GUID, which is why the AppID key is looked up under the
  // same text.
  EXPECT_EQ(ReadValue(clsid_key_, L"AppID"), Du_REZ::GuidText(kTestClsid));
  EXPECT_EQ(ReadValue(clsid_key_ + L"\\ProgID"), L"Ferrow.DrumlinRegistrationTest");
  EXPECT_EQ(ReadValue(L"Ferrow.DrumlinRegistrationTest\\CLSID"), Du_REZ::GuidText(kTestClsid));
  // Only the presence of the vendor text is checked, not its wording.
  EXPECT_NE(ReadValue(L"Ferrow.DrumlinRegistrationTest\\OPC\\Vendor"), L"<missing>");
  EXPECT_TRUE(KeyExists(L"AppID\\" + Du_REZ::GuidText(kTestClsid)));
  EXPECT_TRUE(ListedAsOpcDa20Server(kTestClsid));

  EXPECT_EQ(object->UnregisterServer(), 0);
  EXPECT_FALSE(KeyExists(clsid_key_));
  EXPECT_FALSE(KeyExists(L"Ferrow.DrumlinRegistrationTest"));
  EXPECT_FALSE(KeyExists(L"AppID\\" + Du_REZ::GuidText(kTestClsid)));
  EXPECT_FALSE(ListedAsOpcDa20Server(kTestClsid));
  DrumlinDestroyServerObject(object);
}

TEST_F(DrumlinRegistrationTest, UnregisteringWhatIsNotRegisteredFailsWithoutSideEffects) {
  // A neighbour that must survive.
  ASSERT_EQ(Du_REZ::RegisterServerEntries("Ferrow.DrumlinNeighbour", kTestClsid, L"C:\\neighbour.exe", "v"), 0);
  EXPECT_EQ(Du_REZ::UnregisterServerEntries("Ferrow.DrumlinNobody", {0x1, 0x2, 0x3, {4, 5, 6, 7, 8, 9, 10, 11}}),
            -1);
  // Read straight after the failed call, before another call can overwrite the thread's last
  // error.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_TRUE(KeyExists(clsid_key_ + L"\\LocalServer32"));
  EXPECT_TRUE(KeyExists(L"Ferrow.DrumlinNeighbour\\CLSID"));
  // TearDown passes kTestProgID, not the neighbour's name, so the neighbour is removed here.
  EXPECT_EQ(Du_REZ::UnregisterServerEntries("Ferrow.DrumlinNeighbour", kTestClsid), 0);
}

TEST_F(DrumlinRegistrationTest, ProgIDsThatCouldNameOtherKeysAreRefused) {
  struct Case {
    const char* progId;
    bool valid;
  };
  // The name becomes a key directly under HKEY_CLASSES_ROOT, so a backslash would lead into
  // another key's tree. The last row has 40 characters, one more than the 39 COM allows for a
  // ProgID.
  const Case cases[] = {{"Tavish", true},        {"OPC.Test_OPCServer", true}, {"Ferrow.PlantSimulator.1", true},
                        {"", false},             {"CLSID\\{x}", false},       {"Interface\\..", false},
                        {"1Plant", false},       {"Plant Sim", false},
                        {"A123456789012345678901234567890123456789", false}};
  for (const Case& c : cases) {
    EXPECT_EQ(Du_REZ::IsValidProgID(c.progId), c.valid) << c.progId;
    if (!c.valid) {
      // Class id and path are the same for each refused row, which leaves the ProgID as the reason
      // for the refusal.
      EXPECT_EQ(Du_REZ::RegisterServerEntries(c.progId, kTestClsid, L"C:\\x.exe", "v"), -1) << c.progId;
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
      EXPECT_EQ(Du_REZ::UnregisterServerEntries(c.progId, kTestClsid), -1) << c.progId;
    }
  }
  // The refused calls must fail before writing anything, so not even the class key may exist after
  // the loop.
  EXPECT_FALSE(KeyExists(clsid_key_));
}

}  // namespace
