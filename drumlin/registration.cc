/*
 * Writes and deletes the HKEY_CLASSES_ROOT keys through which COM starts the host executable and
 * OPC clients recognise it as a data access server. Both directions check the ProgID first,
 * because it becomes a key name. Registering stops at the first required write that fails and
 * calls the unregistering function to undo the rest. Unregistering works from subkeys up to their
 * parents and carries on past errors. Callers read the cause of a failure from the thread's last
 * error.
 */
#include "drumlin/registration.h"

#include <comcat.h>
#include <objbase.h>

#include <cstdio>

#include "idl/opcda.h"
#include "platform/com/com_ptr.h"
#include "platform/text/text_convert.h"

namespace Du_REZ {
namespace {

constexpr size_t kMaxProgIDLength = 39;

// RegCreateKeyExW also creates missing parent keys, so writing OPC\Vendor below the ProgID needs
// no earlier write of OPC. A null valueName sets the key's default value.
LONG SetDefaultValue(const std::wstring& key, const std::wstring& value, const wchar_t* valueName = nullptr) {
  HKEY handle = nullptr;
  LONG result = RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                KEY_SET_VALUE, nullptr, &handle, nullptr);
  if (result != ERROR_SUCCESS) return result;
  // The size is in bytes and includes the terminator: with a two-byte wchar_t, an empty value is 2
  // bytes long.
  result = RegSetValueExW(handle, valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(handle);
  return result;
}

// RegDeleteKeyW refuses a key that still has subkeys, so callers must delete children before their
// parent.
LONG DeleteKey(const std::wstring& key) { return RegDeleteKeyW(HKEY_CLASSES_ROOT, key.c_str()); }

// Registers the OPC DA 2.0 category and marks the class as implementing it, through the
// Component Categories Manager.
bool RegisterCategory(const CLSID& clsid) {
  const HRESULT init = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  bool done = false;
  {
    // The inner block makes sure the category manager is released before CoUninitialize runs.
    com::ComPtr<ICatRegister> categories;
    if (SUCCEEDED(CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_ICatRegister, categories.put_void()))) {
      CATEGORYINFO info = {};
      info.catid = CATID_OPCDAServer20;
      info.lcid = 0x409;
      wcscpy(info.szDescription, L"OPC Data Access Servers Version 2.0");
      CATID implemented[1] = {CATID_OPCDAServer20};
      done = SUCCEEDED(categories->RegisterCategories(1, &info)) &&
             SUCCEEDED(categories->RegisterClassImplCategories(clsid, 1, implemented));
    }
  }
  // S_FALSE, for COM already initialised on this thread, is a success and needs its balancing
  // call. RPC_E_CHANGED_MODE is a failure with nothing to balance, though COM is usable on the
  // thread.
  if (SUCCEEDED(init)) CoUninitialize();
  return done;
}

void UnregisterCategories(const CLSID& clsid) {
  const HRESULT init = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  {
    com::ComPtr<ICatRegister> categories;
    if (SUCCEEDED(CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_ICatRegister, categories.put_void()))) {
      CATID implemented[2] = {CATID_OPCDAServer20, CATID_OPCDAServer10};
      categories->UnRegisterClassImplCategories(clsid, 2, implemented);
    }
  }
  if (SUCCEEDED(init)) CoUninitialize();
}

}  // namespace

std::wstring GuidText(const GUID& guid) {
  // Two braces, 32 digits and 4 hyphens make 38 characters, 39 with the terminator.
  wchar_t text[40];
  swprintf(text, 40, L"{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
           static_cast<unsigned long>(guid.Data1), guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1],
           guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
  return text;
}

bool IsValidProgID(const std::string& progId) {
  if (progId.empty() || progId.size() > kMaxProgIDLength) return false;
  if (progId[0] >= '0' && progId[0] <= '9') return false;
  for (char c : progId) {
    // Explicit ranges keep the test independent of the locale and refuse non-ASCII bytes.
    // "Plant.Server_1" passes, "Plant\CLSID" does not.
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

int RegisterServerEntries(const std::string& progId, const CLSID& clsid, const std::wstring& exePath,
                          const std::string& vendor) {
  if (!IsValidProgID(progId)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  const std::wstring prog = text::ToWide(progId);
  const std::wstring description = prog;
  const std::wstring clsidText = GuidText(clsid);
  const std::wstring clsidKey = L"CLSID\\" + clsidText;

  LONG failed = ERROR_SUCCESS;
  // Keeps the first error and ends the && chain below. If the LocalServer32 write returns 5,
  // failed becomes 5 and neither the AppID value nor the ProgID subkey is written.
  auto step = [&](LONG result) {
    if (failed == ERROR_SUCCESS && result != ERROR_SUCCESS) failed = result;
    return failed == ERROR_SUCCESS;
  };
  step(SetDefaultValue(prog, description)) && step(SetDefaultValue(prog + L"\\CLSID", clsidText)) &&
      (SetDefaultValue(prog + L"\\OPC\\Vendor", text::ToWide(vendor)), true) &&  // optional
      step(SetDefaultValue(L"AppID\\" + clsidText, description)) &&
      step(SetDefaultValue(clsidKey, description)) &&
      step(SetDefaultValue(clsidKey + L"\\LocalServer32", exePath)) &&
      step(SetDefaultValue(clsidKey, clsidText, L"AppID")) &&
      step(SetDefaultValue(clsidKey + L"\\ProgID", prog));
  if (failed != ERROR_SUCCESS) {
    // The rollback deletes whole keys, even those of an earlier registration, and can set the last
    // error itself, so SetLastError has to follow it.
    UnregisterServerEntries(progId, clsid);
    SetLastError(static_cast<DWORD>(failed));
    return -1;
  }
  if (!RegisterCategory(clsid)) {
    // Without the Component Categories Manager the category key is written by hand.
    const LONG result =
        SetDefaultValue(clsidKey + L"\\Implemented Categories\\" + GuidText(CATID_OPCDAServer20), L"");
    if (result != ERROR_SUCCESS) {
      UnregisterServerEntries(progId, clsid);
      SetLastError(static_cast<DWORD>(result));
      return -1;
    }
  }
  return 0;
}

int UnregisterServerEntries(const std::string& progId, const CLSID& clsid) {
  if (!IsValidProgID(progId)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  const std::wstring prog = text::ToWide(progId);
  const std::wstring clsidText = GuidText(clsid);
  UnregisterCategories(clsid);

  LONG first = ERROR_SUCCESS;
  // Remembers the first error without stopping the deletions. An absent key counts too, so a
  // second unregistering in a row returns -1.
  auto must = [&](LONG result) {
    if (first == ERROR_SUCCESS && result != ERROR_SUCCESS) first = result;
  };
  DeleteKey(prog + L"\\CurrentVersion");
  DeleteKey(prog + L"\\OPC\\Vendor");
  DeleteKey(prog + L"\\OPC");
  must(DeleteKey(prog + L"\\CLSID"));
  must(DeleteKey(prog));

  const std::wstring appId = L"AppID\\" + clsidText + L"\\";
  DeleteKey(appId + L"LocalService");
  DeleteKey(appId + L"ServiceParameters");
  must(DeleteKey(L"AppID\\" + clsidText));

  const std::wstring clsidKey = L"CLSID\\" + clsidText + L"\\";
  DeleteKey(clsidKey + L"Implemented Categories\\" + GuidText(CATID_OPCDAServer10));
  DeleteKey(clsidKey + L"Implemented Categories\\" + GuidText(CATID_OPCDAServer20));
  DeleteKey(clsidKey + L"Implemented Categories");
  DeleteKey(clsidKey + L"InprocServer32\\ThreadingModel");
  DeleteKey(clsidKey + L"InprocServer32");
  DeleteKey(clsidKey + L"LocalServer32");
  DeleteKey(clsidKey + L"InprocHandler32");
  DeleteKey(clsidKey + L"ProgID");
  DeleteKey(clsidKey + L"AppID");
  // This works only once every subkey is gone; a subkey not deleted above makes it fail.
  must(DeleteKey(L"CLSID\\" + clsidText));

  if (first != ERROR_SUCCESS) {
    SetLastError(static_cast<DWORD>(first));
    return -1;
  }
  return 0;
}

}  // namespace Du_REZ
