// What the marshalling test server answers and the client expects: one place for both sides, so
// the client can tell a string that the proxy damaged from one that the server never sent.
//
// Texts are Chinese on purpose (the plant's names are), with one character outside the Basic
// Multilingual Plane (a surrogate pair) where a string could be cut at the wrong unit.
#pragma once

#include <windows.h>

#include <string>

#include "idl/opcda.h"
#include "idl/opcerror.h"

namespace marshal_test {

// The test server's class, registered only in test prefixes ("/RegServer").
// {8C162677-2ED7-4CAD-B720-A589657C5F36}
inline constexpr CLSID kServerClsid = {
    0x8C162677, 0x2ED7, 0x4CAD, {0xB7, 0x20, 0xA5, 0x89, 0x65, 0x7C, 0x5F, 0x36}};
inline constexpr wchar_t kServerDescription[] = L"Ferrow OPC marshalling test server";

// IOPCServer::GetStatus
inline constexpr wchar_t kVendorInfo[] = L"渡鸦测控 OPC 测试服务器 𝄞 2.05";
inline constexpr WORD kMajorVersion = 2;
inline constexpr WORD kMinorVersion = 5;
inline constexpr WORD kBuildNumber = 1234;

// GetErrorString of IOPCServer and of IOPCCommon, for OPC_E_UNKNOWNITEMID; other codes give
// E_INVALIDARG. The two texts differ so that a call routed to the wrong method shows.
inline constexpr HRESULT kKnownError = OPC_E_UNKNOWNITEMID;
inline constexpr wchar_t kServerErrorText[] = L"未知的项目标识（服务器）：温度";
inline constexpr wchar_t kCommonErrorText[] = L"未知的项目标识（通用）：温度";

// IOPCBrowseServerAddressSpace::GetItemID answers the prefix plus the given item data ID.
inline constexpr wchar_t kItemIdPrefix[] = L"一号厂房.锅炉𝄞.";

// IOPCGroupStateMgt::GetState
inline constexpr wchar_t kGroupName[] = L"温度组 1";
inline constexpr DWORD kGroupUpdateRate = 1000;
inline constexpr LONG kGroupTimeBias = -480;
inline constexpr float kGroupDeadband = 0.5f;
inline constexpr DWORD kGroupLcid = 0x0804;
inline constexpr OPCHANDLE kGroupClientHandle = 7;
inline constexpr OPCHANDLE kGroupServerHandle = 42;

// IOPCServerList::GetClassDetails for kServerClsid; CLSIDFromProgID maps kProgId back to it.
inline constexpr wchar_t kProgId[] = L"Ferrow.温度服务器.1";
inline constexpr wchar_t kUserType[] = L"温度采集服务器";

// IOPCItemProperties: three properties per item. The description of the third and the item ID
// that LookupItemIDs gives for it are built from the item ID; the other two have no item ID.
inline constexpr DWORD kPropertyIds[] = {OPC_PROPERTY_DATATYPE, OPC_PROPERTY_VALUE,
                                         OPC_PROPERTY_DESCRIPTION};
inline constexpr VARTYPE kPropertyTypes[] = {VT_I2, VT_EMPTY, VT_BSTR};
inline std::wstring PropertyDescription(size_t i, const std::wstring& item_id) {
  if (i == 0) return OPC_PROPERTY_DESC_DATATYPE;
  if (i == 1) return OPC_PROPERTY_DESC_VALUE;
  return L"项目描述：" + item_id;
}
inline std::wstring DescriptionItemId(const std::wstring& item_id) { return item_id + L".描述"; }

// IOPCItemMgt::AddItems: server handles count up from kFirstItemHandle; an empty item ID is
// refused with OPC_E_INVALIDITEMID; the canonical type is the requested one, VT_R8 for VT_EMPTY;
// each result's blob is the item's blob reversed. CreateEnumerator lists the added items, each
// analog with this EU range.
inline constexpr OPCHANDLE kFirstItemHandle = 100;
inline constexpr double kEuRange[2] = {-50.0, 150.0};

// IOPCAsyncIO2::Refresh2 answers kCancelId and then sends every value written through IOPCSyncIO
// (in handle order, quality good) to the IOPCDataCallback sinks with OnDataChange, from a worker
// thread, with the refresh's transaction ID and kGroupClientHandle.
inline constexpr DWORD kCancelId = 77;

// IOPCCommon::SetClientName makes the server send this reason to every IOPCShutdown sink, from a
// worker thread of its own.
inline std::wstring ShutdownReason(const std::wstring& client_name) {
  return L"服务器关闭，再见 " + client_name;
}

// The server reports its process ID in OPCSERVERSTATUS::dwBandWidth (a server-specific figure),
// so a client can watch that process end after its last release.

}  // namespace marshal_test
