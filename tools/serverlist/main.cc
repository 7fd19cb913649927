// serverlist.exe: the OPC server-list stand-in for the Wine test prefix (see server_list.h).
//
//   serverlist.exe /RegServer     write the class registration (test prefix only)
//   serverlist.exe /UnregServer   remove it
//   serverlist.exe -Embedding     started by COM: serve clients until the last one leaves
//
// Never installed on a user's machine: Windows has the OPC Foundation's server list there.
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include <cstdio>
#include <string>
#include <vector>

#include "idl/opccomn.h"
#include "platform/com/scoped_com_init.h"
#include "platform/text/text_convert.h"
#include "tools/serverlist/server_life.h"
#include "tools/serverlist/server_list_factory.h"
#include "tools/serverlist/server_registration.h"

namespace {

// A process started by hand (or by a client that gave up) must not wait forever for a first
// client: it ends when nobody has used it for this long.
constexpr DWORD kIdleExitMilliseconds = 60 * 1000;

std::vector<std::wstring> Arguments() {
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::wstring> args;
  for (int i = 1; argv && i < count; ++i) args.emplace_back(argv[i]);
  LocalFree(argv);
  return args;
}

bool IsSwitch(const std::wstring& arg, const wchar_t* name) {
  if (arg.size() < 2 || (arg[0] != L'/' && arg[0] != L'-')) return false;
  return CompareStringOrdinal(arg.c_str() + 1, -1, name, -1, TRUE) == CSTR_EQUAL;
}

std::wstring ExecutablePath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

void Report(const char* what, LSTATUS status) {
  std::fprintf(stderr, "serverlist: %s failed (error %ld)\n", what, static_cast<long>(status));
}

int Serve() {
  com::ScopedComInit com(COINIT_MULTITHREADED);
  if (!com.ok()) return 1;
  static serverlist::ServerLife life;
  static serverlist::ServerListFactory factory(life);
  DWORD cookie = 0;
  HRESULT hr = CoRegisterClassObject(CLSID_OpcServerList, &factory, CLSCTX_LOCAL_SERVER,
                                     REGCLS_MULTIPLEUSE | REGCLS_SUSPENDED, &cookie);
  if (SUCCEEDED(hr)) hr = CoResumeClassObjects();
  if (FAILED(hr)) {
    std::fprintf(stderr, "serverlist: cannot register the class object (HR = %08lX)\n", static_cast<unsigned long>(hr));
    return 1;
  }

  // A process that no client reaches (started by hand, or its client gave up) ends after a
  // while; once a client came, the last use going ends it.
  DWORD wait = kIdleExitMilliseconds;
  for (;;) {
    life.WaitForLastUse(wait);
    if (life.EndIfUnused()) break;
    wait = INFINITE;
  }
  // New activations go to a fresh process, not to this one that is ending.
  CoSuspendClassObjects();
  CoRevokeClassObject(cookie);
  return 0;
}

}  // namespace

int main() {
  const std::vector<std::wstring> args = Arguments();
  serverlist::ServerRegistration registration(ExecutablePath());
  for (const std::wstring& arg : args) {
    if (IsSwitch(arg, L"RegServer")) {
      const LSTATUS status = registration.Register();
      if (status == ERROR_ALREADY_EXISTS) {
        std::fprintf(stderr, "serverlist: another OPC server list is registered; leaving it in place\n");
      } else if (status != ERROR_SUCCESS) {
        Report("registration", status);
      }
      return status == ERROR_SUCCESS ? 0 : 1;
    }
    if (IsSwitch(arg, L"UnregServer")) {
      const LSTATUS status = registration.Unregister();
      if (status != ERROR_SUCCESS) Report("unregistration", status);
      return status == ERROR_SUCCESS ? 0 : 1;
    }
  }
  return Serve();
}
