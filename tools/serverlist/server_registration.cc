/*
 * Writes and removes the entries under HKEY_CLASSES_ROOT through which COM finds this executable.
 * Register and Unregister both read the registered server path first and go on only if IsOurs
 * accepts it. Register undoes a partly written set by calling Unregister.
 */
#include "tools/serverlist/server_registration.h"

#include <objbase.h>

#include "idl/opccomn.h"
#include "tools/serverlist/class_registry.h"

namespace serverlist {
namespace {

std::wstring ClassKey() { return L"CLSID\\" + ClassRegistry::GuidText(CLSID_OpcServerList); }

LSTATUS SetDefault(const std::wstring& path, const std::wstring& value) {
  HKEY key = nullptr;
  LSTATUS status = RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                   KEY_WRITE, nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) return status;
  // The size is in bytes and includes the terminating null: "OPC.ServerList" has 14 characters, so
  // (14 + 1) * 2 = 30.
  status = RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  return status;
}

LSTATUS DeleteTree(const std::wstring& path) {
  const LSTATUS status = RegDeleteTreeW(HKEY_CLASSES_ROOT, path.c_str());
  // A key that is already gone counts as deleted, so unregistering twice succeeds.
  return status == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : status;
}

bool FileExists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace

std::wstring ServerRegistration::RegisteredServerPath() {
  HKEY key = nullptr;
  const std::wstring path = ClassKey() + L"\\LocalServer32";
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return {};
  wchar_t value[MAX_PATH * 2] = {};
  DWORD bytes = sizeof(value) - sizeof(wchar_t);
  const LSTATUS status = RegGetValueW(key, nullptr, nullptr, RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr,
                                      value, &bytes);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) return {};
  std::wstring command(value);
  // "C:\path\server.exe" -args  or  C:\path\server.exe
  if (!command.empty() && command.front() == L'"') {
    const size_t end = command.find(L'"', 1);
    // `end` is the index of the closing quote, so end - 1 characters lie between the quotes: for
    // "C:\a.exe" in quotes `end` is 9 and substr(1, 8) gives the path. Without a closing quote the
    // rest is taken.
    return command.substr(1, end == std::wstring::npos ? std::wstring::npos : end - 1);
  }
  return command;
}

// Ours means that no path was read, that it names this executable in any letter case, or that its
// file is gone. The disk is asked last, only when the first two do not settle it.
bool ServerRegistration::IsOurs(const std::wstring& registered) const {
  return registered.empty() || CompareStringOrdinal(registered.c_str(), -1, executable_.c_str(), -1, TRUE) == CSTR_EQUAL ||
         !FileExists(registered);  // a stale entry of an earlier build tree
}

LSTATUS ServerRegistration::Register() const {
  if (!IsOurs(RegisteredServerPath())) return ERROR_ALREADY_EXISTS;
  const std::wstring clsid = ClassRegistry::GuidText(CLSID_OpcServerList);
  LSTATUS status = ERROR_SUCCESS;
  // The first failure sticks: later calls write nothing, and `status` keeps the error that stopped
  // them.
  auto set = [&](const std::wstring& path, const std::wstring& value) {
    if (status == ERROR_SUCCESS) status = SetDefault(path, value);
  };
  set(ClassKey(), kUserType);
  set(ClassKey() + L"\\LocalServer32", L"\"" + executable_ + L"\"");
  set(ClassKey() + L"\\ProgID", kProgId);
  set(ClassKey() + L"\\VersionIndependentProgID", kVersionIndependentProgId);
  set(kProgId, kUserType);
  set(std::wstring(kProgId) + L"\\CLSID", clsid);
  set(kVersionIndependentProgId, kUserType);
  set(std::wstring(kVersionIndependentProgId) + L"\\CLSID", clsid);
  set(std::wstring(kVersionIndependentProgId) + L"\\CurVer", kProgId);
  // The ownership check lets this through at any stage, as LocalServer32 is then still what
  // Register accepted or already names this executable. The result is dropped so that the caller
  // sees the original error.
  if (status != ERROR_SUCCESS) Unregister();
  return status;
}

LSTATUS ServerRegistration::Unregister() const {
  if (!IsOurs(RegisteredServerPath())) return ERROR_ACCESS_DENIED;
  LSTATUS first = ERROR_SUCCESS;
  for (const std::wstring& path : {ClassKey(), std::wstring(kProgId), std::wstring(kVersionIndependentProgId)}) {
    const LSTATUS status = DeleteTree(path);
    // A failed delete does not stop the loop; the other keys are still tried and the first error
    // is returned.
    if (first == ERROR_SUCCESS) first = status;
  }
  return first;
}

}  // namespace serverlist
