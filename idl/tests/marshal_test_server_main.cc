// The marshalling test server: a LocalServer32 executable for idl/tests.
//
//   marshal_test_server /RegServer     registers the test class (HKEY_CLASSES_ROOT\CLSID)
//   marshal_test_server /UnregServer   removes it
//   marshal_test_server -Embedding     started by COM: serves the class until the last client
//                                      reference is gone, then exits by itself
#include <windows.h>
#include <objbase.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "idl/tests/marshal_test_class_factory.h"
#include "idl/tests/marshal_test_contract.h"
#include "platform/com/com_ptr.h"
#include "platform/com/scoped_com_init.h"
#include "platform/com/server_lifetime.h"
#include "platform/win/scoped_handle.h"

namespace {

std::wstring ClassKeyPath() {
  wchar_t clsid[40] = {};
  StringFromGUID2(marshal_test::kServerClsid, clsid, 40);
  return std::wstring(L"CLSID\\") + clsid;
}

bool SetDefaultValue(const std::wstring& key_path, const std::wstring& value) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CLASSES_ROOT, key_path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                      nullptr) != ERROR_SUCCESS) {
    return false;
  }
  const LONG result =
      RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                     static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  return result == ERROR_SUCCESS;
}

int Register() {
  wchar_t path[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  if (length == 0 || length == MAX_PATH) return 1;
  const std::wstring key = ClassKeyPath();
  const bool ok = SetDefaultValue(key, marshal_test::kServerDescription) &&
                  SetDefaultValue(key + L"\\LocalServer32", L"\"" + std::wstring(path) + L"\"");
  if (!ok) std::fprintf(stderr, "marshal_test_server: registration failed\n");
  return ok ? 0 : 1;
}

int Unregister() {
  const LONG result = RegDeleteTreeW(HKEY_CLASSES_ROOT, ClassKeyPath().c_str());
  return result == ERROR_SUCCESS || result == ERROR_FILE_NOT_FOUND ? 0 : 1;
}

win::ScopedHandle g_last_release;

int Serve() {
  com::ScopedComInit apartment;
  if (!apartment.ok()) return 1;
  g_last_release = win::MakeEvent();
  if (!g_last_release) return 1;
  com::ServerLifetime::SetLastReleaseHandler([] { SetEvent(g_last_release.get()); });

  com::ComPtr<marshal_test::MarshalTestClassFactory> factory =
      com::Make<marshal_test::MarshalTestClassFactory>();
  DWORD cookie = 0;
  const HRESULT hr = CoRegisterClassObject(marshal_test::kServerClsid, factory->GetUnknown(),
                                           CLSCTX_LOCAL_SERVER,
                                           REGCLS_MULTIPLEUSE | REGCLS_SUSPENDED, &cookie);
  if (FAILED(hr)) {
    std::fprintf(stderr, "marshal_test_server: CoRegisterClassObject failed: 0x%08lX\n",
                 static_cast<unsigned long>(hr));
    return 1;
  }
  CoResumeClassObjects();

  // Serve until the last reference is gone. COM started us for a client; should that client
  // never arrive (it died while activating), do not linger beyond a minute.
  while (WaitForSingleObject(g_last_release.get(), 60000) == WAIT_TIMEOUT) {
    if (!factory->used()) break;
  }
  CoRevokeClassObject(cookie);
  factory = nullptr;
  g_last_release.reset();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (*arg == '/' || *arg == '-') ++arg;
    if (_stricmp(arg, "RegServer") == 0) return Register();
    if (_stricmp(arg, "UnregServer") == 0) return Unregister();
  }
  return Serve();
}
