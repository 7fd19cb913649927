// Run in a Wine prefix where opcproxy.dll is NOT registered (run_without_proxy.sh): activates the
// marshalling test server out of process and asks it for OPC interfaces. Without the proxy/stub
// COM cannot marshal them, so each query must fail cleanly with E_NOINTERFACE (0x80004002), and
// the client must carry on (no crash, no hang). Exit code 0 when that is what happened.
#include <windows.h>
#include <objbase.h>

#include <cstdio>

#include "idl/opccomn.h"
#include "idl/opcda.h"
#include "idl/tests/marshal_test_contract.h"
#include "platform/com/com_ptr.h"
#include "platform/com/scoped_com_init.h"

int main() {
  com::ScopedComInit apartment;
  if (!apartment.ok()) return 2;

  // IUnknown needs no proxy of ours: activation itself works.
  com::ComPtr<IUnknown> server;
  HRESULT hr = CoCreateInstance(marshal_test::kServerClsid, nullptr, CLSCTX_LOCAL_SERVER,
                                IID_IUnknown, server.put_void());
  std::printf("activate test server (IUnknown): 0x%08lX\n", static_cast<unsigned long>(hr));
  if (FAILED(hr) || !server) return 2;

  struct Query {
    const char* name;
    const IID* iid;
  };
  const Query queries[] = {{"IOPCServer", &IID_IOPCServer},
                           {"IOPCCommon", &IID_IOPCCommon},
                           {"IOPCItemProperties", &IID_IOPCItemProperties}};
  int wrong = 0;
  for (const Query& q : queries) {
    com::ComPtr<IUnknown> p;
    hr = server->QueryInterface(*q.iid, p.put_void());
    std::printf("QueryInterface(%s) without proxy/stub: 0x%08lX\n", q.name,
                static_cast<unsigned long>(hr));
    if (hr != E_NOINTERFACE || p) ++wrong;
  }
  // Still a working connection afterwards.
  com::ComPtr<IUnknown> again;
  hr = server->QueryInterface(IID_IUnknown, again.put_void());
  std::printf("QueryInterface(IUnknown) afterwards: 0x%08lX\n", static_cast<unsigned long>(hr));
  if (hr != S_OK) ++wrong;
  std::printf(wrong ? "FAILED: expected E_NOINTERFACE (0x80004002) for every OPC interface\n"
                    : "OK: every OPC interface query failed with E_NOINTERFACE\n");
  return wrong ? 1 : 0;
}
