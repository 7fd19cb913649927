// The published identity of every OPC interface: its GUID and the vtable slot of each method.
// Third-party OPC programs call us (and we call them) by IID and slot number alone, so a typo in
// a GUID or a method out of order in the IDL breaks every peer while everything of ours still
// agrees with itself. The expected values below are written from the standard, not from our IDL.

// C vtable structs (IOPCServerVtbl ...) are only declared for C-style interfaces.
#define CINTERFACE
#define COBJMACROS

#include <windows.h>

#include <cstddef>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "idl/opccomn.h"
#include "idl/opcda.h"
#include "idl/opcerror.h"
#include "idl/opcstream.h"

namespace {

// StringFromGUID2 writes braces and upper-case hex digits, 38 characters plus the terminator, so
// 40 leaves room. The expected literals have to use that same form, because the comparison is
// plain text: a lower-case digit in a table row would fail even for the right GUID.
std::wstring GuidText(const GUID& guid) {
  wchar_t text[40] = {};
  StringFromGUID2(guid, text, 40);
  return text;
}

// The GUID is held by pointer, so each row refers to the very constant that the rest of the
// program links against, not to a copy typed into the test.
struct GuidCase {
  const char* name;
  const GUID* guid;
  // GuidText returns a std::wstring, so EXPECT_EQ compares this text by content, not by address.
  const wchar_t* expected;
};

TEST(OpcInterfaceIds, EveryConstantIsTheStandardGuid) {
  // Only the constants listed here are checked, so a newly declared interface needs its own row.
  // Neighbouring GUIDs often differ in a single digit (4D, 4E, 4F, 50 ...), which is why each is
  // spelled out in full.
  const GuidCase cases[] = {
      {"IID_IOPCServer", &IID_IOPCServer, L"{39C13A4D-011E-11D0-9675-0020AFD8ADB3}"},
      {"IID_IOPCServerPublicGroups", &IID_IOPCServerPublicGroups, L"{39C13A4E-011E-11D0-9675-0020AFD8ADB3}"},
      {"IID_IOPCBrowseServerAddressSpace", &IID_IOPCBrowseServerAddressSpace, L"{39C13A4F-011E-11D0-9675-0020AFD8ADB3}"},
      {"IID_IOPCGroupStateMgt", &IID_IOPCGroupStateMgt, L"{39C13A50-011E-11D0-9675-0020AFD8ADB3}"},
      {"IID_IOPCPublicGroupStateMgt", &IID_IOPCPublicGroupStateMgt, L"{39C13A51-011E-11D0-9675-0020AFD8ADB3}"},
      {"IID_IOPCSyncIO", &IID_IOPCSyncIO, L"{39C13A52-011E-11D0-9675-0020AFD8ADB3}"},
      {"IID_IOPCAsyncIO", &IID_IOPCAsyncIO, L"{39C13A53-011E-11D0-9675-0020AFD8ADB3}"},
      {"IID_IOPCItemMgt", &IID_IOPCItemMgt, L"{39C13A54-011E-11D0-9675-0020AFD8ADB3}"},
      {"IID_IEnumOPCItemAttributes", &IID_IEnumOPCItemAttributes, L"{39C13A55-011E-11D0-9675-0020AFD8ADB3}"},
      {"IID_IOPCDataCallback", &IID_IOPCDataCallback, L"{39C13A70-011E-11D0-9675-0020AFD8ADB3}"},
      {"IID_IOPCAsyncIO2", &IID_IOPCAsyncIO2, L"{39C13A71-011E-11D0-9675-0020AFD8ADB3}"},
      {"IID_IOPCItemProperties", &IID_IOPCItemProperties, L"{39C13A72-011E-11D0-9675-0020AFD8ADB3}"},
      {"IID_IOPCShutdown", &IID_IOPCShutdown, L"{F31DFDE1-07B6-11D2-B2D8-0060083BA1FB}"},
      {"IID_IOPCCommon", &IID_IOPCCommon, L"{F31DFDE2-07B6-11D2-B2D8-0060083BA1FB}"},
      {"IID_IOPCServerList", &IID_IOPCServerList, L"{13486D50-4821-11D2-A494-3CB306C10000}"},
      {"CLSID_OpcServerList", &CLSID_OpcServerList, L"{13486D51-4821-11D2-A494-3CB306C10000}"},
      {"CATID_OPCDAServer10", &CATID_OPCDAServer10, L"{63D5F430-CFE4-11D1-B2C8-0060083BA1FB}"},
      {"CATID_OPCDAServer20", &CATID_OPCDAServer20, L"{63D5F432-CFE4-11D1-B2C8-0060083BA1FB}"},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, so one run reports every wrong GUID, each
  // under its name.
  for (const GuidCase& c : cases) {
    EXPECT_EQ(GuidText(*c.guid), c.expected) << c.name;
  }
}

// One vtable row: a method and the slot the C vtable struct gives it.
struct Slot {
  const char* method;
  // Zero-based, counted from the start of the vtable, with the three IUnknown methods included.
  size_t slot;
};
// The byte offset of the function pointer divided by the pointer size gives the slot: on x64
// AddGroup lies at byte 24, and 24 / 8 = 3. A method that was renamed or dropped from the
// interface stops the compilation here, before any test runs.
#define SLOT(vtbl, method) Slot{#method, offsetof(vtbl, method) / sizeof(void*)}

// Pairs what the generated header declares (the struct size and the measured slots) with what the
// standard demands (the order of the rows). The order is the expected value itself, so sorting the
// rows, or rearranging them to follow a changed header, would make the check worthless.
struct InterfaceLayout {
  const char* name;
  // IOPCServer has 3 inherited and 6 own methods, 72 bytes on x64, hence 9.
  size_t vtable_slots;  // sizeof the vtable struct, in pointers
  std::vector<Slot> methods;  // IUnknown, then the standard's order: row i must be slot i
};

// Puts the three IUnknown rows in front, so the rows passed in begin at slot 3. The vtable struct
// name is pasted from the interface name, but each SLOT argument names its struct again; the two
// must agree, or the slots of one interface are measured against the size of another.
#define LAYOUT(iface, ...) \
  InterfaceLayout{#iface, sizeof(iface##Vtbl) / sizeof(void*), {SLOT(iface##Vtbl, QueryInterface), \
                  SLOT(iface##Vtbl, AddRef), SLOT(iface##Vtbl, Release), __VA_ARGS__}}

// Checks order and number of methods only. Parameter lists play no part in a slot number, so a
// changed signature passes this test.
TEST(OpcInterfaceLayout, MethodsSitInTheStandardVtableSlots) {
  // Counting the rows gives the expected slot. For IOPCServer, QueryInterface to Release take 0 to
  // 2, AddGroup 3, GetErrorString 4, GetGroupByName 5 and GetStatus 6.
  const InterfaceLayout layouts[] = {
      LAYOUT(IOPCServer, SLOT(IOPCServerVtbl, AddGroup), SLOT(IOPCServerVtbl, GetErrorString),
             SLOT(IOPCServerVtbl, GetGroupByName), SLOT(IOPCServerVtbl, GetStatus),
             SLOT(IOPCServerVtbl, RemoveGroup), SLOT(IOPCServerVtbl, CreateGroupEnumerator)),
      LAYOUT(IOPCServerPublicGroups, SLOT(IOPCServerPublicGroupsVtbl, GetPublicGroupByName),
             SLOT(IOPCServerPublicGroupsVtbl, RemovePublicGroup)),
      LAYOUT(IOPCBrowseServerAddressSpace,
             SLOT(IOPCBrowseServerAddressSpaceVtbl, QueryOrganization),
             SLOT(IOPCBrowseServerAddressSpaceVtbl, ChangeBrowsePosition),
             SLOT(IOPCBrowseServerAddressSpaceVtbl, BrowseOPCItemIDs),
             SLOT(IOPCBrowseServerAddressSpaceVtbl, GetItemID),
             SLOT(IOPCBrowseServerAddressSpaceVtbl, BrowseAccessPaths)),
      LAYOUT(IOPCGroupStateMgt, SLOT(IOPCGroupStateMgtVtbl, GetState),
             SLOT(IOPCGroupStateMgtVtbl, SetState), SLOT(IOPCGroupStateMgtVtbl, SetName),
             SLOT(IOPCGroupStateMgtVtbl, CloneGroup)),
      LAYOUT(IOPCPublicGroupStateMgt, SLOT(IOPCPublicGroupStateMgtVtbl, GetState),
             SLOT(IOPCPublicGroupStateMgtVtbl, MoveToPublic)),
      LAYOUT(IOPCSyncIO, SLOT(IOPCSyncIOVtbl, Read), SLOT(IOPCSyncIOVtbl, Write)),
      LAYOUT(IOPCAsyncIO, SLOT(IOPCAsyncIOVtbl, Read), SLOT(IOPCAsyncIOVtbl, Write),
             SLOT(IOPCAsyncIOVtbl, Refresh), SLOT(IOPCAsyncIOVtbl, Cancel)),
      LAYOUT(IOPCItemMgt, SLOT(IOPCItemMgtVtbl, AddItems), SLOT(IOPCItemMgtVtbl, ValidateItems),
             SLOT(IOPCItemMgtVtbl, RemoveItems), SLOT(IOPCItemMgtVtbl, SetActiveState),
             SLOT(IOPCItemMgtVtbl, SetClientHandles), SLOT(IOPCItemMgtVtbl, SetDatatypes),
             SLOT(IOPCItemMgtVtbl, CreateEnumerator)),
      LAYOUT(IEnumOPCItemAttributes, SLOT(IEnumOPCItemAttributesVtbl, Next),
             SLOT(IEnumOPCItemAttributesVtbl, Skip), SLOT(IEnumOPCItemAttributesVtbl, Reset),
             SLOT(IEnumOPCItemAttributesVtbl, Clone)),
      LAYOUT(IOPCDataCallback, SLOT(IOPCDataCallbackVtbl, OnDataChange),
             SLOT(IOPCDataCallbackVtbl, OnReadComplete), SLOT(IOPCDataCallbackVtbl, OnWriteComplete),
             SLOT(IOPCDataCallbackVtbl, OnCancelComplete)),
      LAYOUT(IOPCAsyncIO2, SLOT(IOPCAsyncIO2Vtbl, Read), SLOT(IOPCAsyncIO2Vtbl, Write),
             SLOT(IOPCAsyncIO2Vtbl, Refresh2), SLOT(IOPCAsyncIO2Vtbl, Cancel2),
             SLOT(IOPCAsyncIO2Vtbl, SetEnable), SLOT(IOPCAsyncIO2Vtbl, GetEnable)),
      LAYOUT(IOPCItemProperties, SLOT(IOPCItemPropertiesVtbl, QueryAvailableProperties),
             SLOT(IOPCItemPropertiesVtbl, GetItemProperties),
             SLOT(IOPCItemPropertiesVtbl, LookupItemIDs)),
      LAYOUT(IOPCShutdown, SLOT(IOPCShutdownVtbl, ShutdownRequest)),
      LAYOUT(IOPCCommon, SLOT(IOPCCommonVtbl, SetLocaleID), SLOT(IOPCCommonVtbl, GetLocaleID),
             SLOT(IOPCCommonVtbl, QueryAvailableLocaleIDs), SLOT(IOPCCommonVtbl, GetErrorString),
             SLOT(IOPCCommonVtbl, SetClientName)),
      LAYOUT(IOPCServerList, SLOT(IOPCServerListVtbl, EnumClassesOfCategories),
             SLOT(IOPCServerListVtbl, GetClassDetails), SLOT(IOPCServerListVtbl, CLSIDFromProgID)),
  };
  // The size check and the slot check complement each other. Two swapped methods leave the size
  // right but fail in both their rows: with GetStatus and RemoveGroup exchanged, row 6 would hold
  // slot 7 and row 7 slot 6. A method added after the last one shifts no slot and shows up only in
  // the size.
  for (const InterfaceLayout& layout : layouts) {
    // No method missing or added at the end.
    EXPECT_EQ(layout.vtable_slots, layout.methods.size()) << layout.name;
    // Bounded by the rows, not by vtable_slots, so the loop stays in range even when the size
    // check above has just failed.
    for (size_t i = 0; i < layout.methods.size(); ++i) {
      EXPECT_EQ(layout.methods[i].slot, i) << layout.name << "::" << layout.methods[i].method;
    }
  }
}

// The OPC 1.0 stream headers are read from raw bytes at fixed offsets (the write-completion
// items of a block sit at 16, 24, 32 ...), so their layout is part of the standard.
static_assert(sizeof(OPCGROUPHEADER) == 20);
static_assert(offsetof(OPCGROUPHEADER, dwItemCount) == 4);
static_assert(offsetof(OPCGROUPHEADER, hClientGroup) == 8);
static_assert(offsetof(OPCGROUPHEADER, dwTransactionID) == 12);
// A four-byte HRESULT at 16 ends at 20, the size asserted above, so nothing follows it.
static_assert(offsetof(OPCGROUPHEADER, hrStatus) == 16);
static_assert(sizeof(OPCITEMHEADER1) == 20);
static_assert(offsetof(OPCITEMHEADER1, dwValueOffset) == 4);
static_assert(offsetof(OPCITEMHEADER1, wQuality) == 8);
static_assert(offsetof(OPCITEMHEADER1, wReserved) == 10);
// A FILETIME is two DWORDs and needs only four-byte alignment, so it can start at 12 without
// padding; its 8 bytes end at 20, the full size.
static_assert(offsetof(OPCITEMHEADER1, ftTimeStampItem) == 12);
// The same leading fields as OPCITEMHEADER1 without the 8-byte time stamp: 20 - 8 = 12.
static_assert(sizeof(OPCITEMHEADER2) == 12);
static_assert(offsetof(OPCITEMHEADER2, dwValueOffset) == 4);
static_assert(offsetof(OPCITEMHEADER2, wQuality) == 8);
static_assert(offsetof(OPCITEMHEADER2, wReserved) == 10);
// This size is where the first write-completion item starts, and the size of OPCITEMHEADERWRITE is
// the step between items: item i is at 16 + 8 * i, so the third is at 32.
static_assert(sizeof(OPCGROUPHEADERWRITE) == 16);
// Offset 4 holds dwItemCount in OPCGROUPHEADER. The three fields checked here each lie four bytes
// earlier than there, so neither header can be read through the other's struct.
static_assert(offsetof(OPCGROUPHEADERWRITE, hClientGroup) == 4);
static_assert(offsetof(OPCGROUPHEADERWRITE, dwTransactionID) == 8);
static_assert(offsetof(OPCGROUPHEADERWRITE, hrStatus) == 12);
static_assert(sizeof(OPCITEMHEADERWRITE) == 8);
static_assert(offsetof(OPCITEMHEADERWRITE, dwError) == 4);

// The MIDL structures cross process boundaries through the proxy, which copies them by these
// x64 layouts; a stray packing pragma in front of the generated header would break them.
static_assert(sizeof(OPCITEMSTATE) == 40 && offsetof(OPCITEMSTATE, wQuality) == 12 &&
              offsetof(OPCITEMSTATE, vDataValue) == 16);
// The vendor string is an 8-byte pointer at 48, which ends the struct at 56.
static_assert(sizeof(OPCSERVERSTATUS) == 56 && offsetof(OPCSERVERSTATUS, dwServerState) == 24 &&
              offsetof(OPCSERVERSTATUS, wMajorVersion) == 36 &&
              offsetof(OPCSERVERSTATUS, szVendorInfo) == 48);
// The data type at 40 is a two-byte VARTYPE, but the pointers in the struct round its size up to a
// multiple of 8. AddItems takes an array of these, so the size is also the distance between
// elements.
static_assert(sizeof(OPCITEMDEF) == 48 && offsetof(OPCITEMDEF, bActive) == 16 &&
              offsetof(OPCITEMDEF, pBlob) == 32 && offsetof(OPCITEMDEF, vtRequestedDataType) == 40);
// With 4-byte pointers pBlob would end at 20, not 24, so a 32-bit build stops at this assertion.
static_assert(sizeof(OPCITEMRESULT) == 24 && offsetof(OPCITEMRESULT, dwAccessRights) == 8 &&
              offsetof(OPCITEMRESULT, pBlob) == 16);
// vEUInfo is a VARIANT, 24 bytes on x64, and 56 + 24 = 80.
static_assert(sizeof(OPCITEMATTRIBUTES) == 80 && offsetof(OPCITEMATTRIBUTES, dwAccessRights) == 28 &&
              offsetof(OPCITEMATTRIBUTES, vtCanonicalDataType) == 50 &&
              offsetof(OPCITEMATTRIBUTES, dwEUType) == 52 && offsetof(OPCITEMATTRIBUTES, vEUInfo) == 56);

// Values peers compare against.
static_assert(OPC_E_INVALIDHANDLE == static_cast<HRESULT>(0xC0040001) &&
              OPC_E_BADTYPE == static_cast<HRESULT>(0xC0040004) &&
              OPC_E_PUBLIC == static_cast<HRESULT>(0xC0040005) &&
              OPC_E_BADRIGHTS == static_cast<HRESULT>(0xC0040006) &&
              OPC_E_UNKNOWNITEMID == static_cast<HRESULT>(0xC0040007) &&
              OPC_E_INVALIDITEMID == static_cast<HRESULT>(0xC0040008) &&
              OPC_E_INVALIDFILTER == static_cast<HRESULT>(0xC0040009) &&
              OPC_E_UNKNOWNPATH == static_cast<HRESULT>(0xC004000A) &&
              OPC_E_RANGE == static_cast<HRESULT>(0xC004000B) &&
              OPC_E_DUPLICATENAME == static_cast<HRESULT>(0xC004000C) &&
              OPC_S_UNSUPPORTEDRATE == 0x0004000D && OPC_S_CLAMP == 0x0004000E &&
              OPC_S_INUSE == 0x0004000F &&
              OPC_E_INVALIDCONFIGFILE == static_cast<HRESULT>(0xC0040010) &&
              OPC_E_NOTFOUND == static_cast<HRESULT>(0xC0040011) &&
              OPC_E_INVALID_PID == static_cast<HRESULT>(0xC0040203));
// SUCCEEDED and FAILED look at the sign bit alone: 0x0004000F is positive and 0xC0040001 negative.
// An OPC_S_ code thus counts as success although it differs from S_OK.
static_assert(SUCCEEDED(OPC_S_INUSE) && FAILED(OPC_E_INVALIDHANDLE));
// The status mask contains the quality mask, and together with the limit mask it fills the low
// byte: 0xFC | 0x03 = 0xFF. A value must be masked before it is compared: 0xC3 is not equal to
// OPC_QUALITY_GOOD, but 0xC3 & 0xC0 is. As OPC_QUALITY_BAD is 0, it can be found only by such a
// comparison, not by testing a bit.
static_assert(OPC_QUALITY_MASK == 0xC0 && OPC_QUALITY_BAD == 0 && OPC_QUALITY_UNCERTAIN == 0x40 &&
              OPC_QUALITY_GOOD == 0xC0 && OPC_STATUS_MASK == 0xFC && OPC_LIMIT_MASK == 0x03);
// Separate bits, so an item with both rights carries 1 | 2 = 3.
static_assert(OPC_READABLE == 1 && OPC_WRITEABLE == 2);
// These are plain enumerations, not flags: OPC_FLAT is 3 but does not mean OPC_BRANCH | OPC_LEAF.
// It also differs from OPC_NS_FLAT, which is 2, so the two must not be interchanged.
static_assert(OPC_DS_CACHE == 1 && OPC_DS_DEVICE == 2 && OPC_STATUS_RUNNING == 1 &&
              OPC_STATUS_TEST == 5 && OPC_NS_HIERARCHIAL == 1 && OPC_NS_FLAT == 2 &&
              OPC_BRANCH == 1 && OPC_LEAF == 2 && OPC_FLAT == 3 && OPC_BROWSE_UP == 1 &&
              OPC_BROWSE_DOWN == 2 && OPC_BROWSE_TO == 3 && OPC_NOENUM == 0 && OPC_ANALOG == 1 &&
              OPC_ENUMERATED == 2 && OPC_ENUM_PRIVATE_CONNECTIONS == 1 && OPC_ENUM_ALL == 6);

}  // namespace
