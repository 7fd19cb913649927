/*
 * Passes a server's shutdown request on to CKServer under the record's handle, with the reason cut
 * to 260 bytes, and counts the sinks alive in the process.
 */
#include "gateway/opcclient/shutdown_sink.h"

#include <atomic>
#include <string>

#include "gateway/opcclient/server.h"
#include "platform/text/text_convert.h"

namespace opcclient {
namespace {
// Atomic, because the last Release, and with it the destructor, can come on another thread than
// the construction.
std::atomic<long> g_liveSinks{0};
}  // namespace

IKShutdownSink::IKShutdownSink(DWORD serverHandle) : serverHandle_(serverHandle) { ++g_liveSinks; }
IKShutdownSink::~IKShutdownSink() { --g_liveSinks; }
long IKShutdownSink::LiveCount() { return g_liveSinks; }

STDMETHODIMP IKShutdownSink::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_INVALIDARG;
  return QueryInterfaceFromTable(iid, out);
}

STDMETHODIMP IKShutdownSink::ShutdownRequest(LPCWSTR reason) {
  std::string text = text::ToNarrow(reason);
  // The reason goes into a log line of limited length anyway.
  if (text.size() > 260) text.resize(260);
  CKServer::OnShutdownRequest(serverHandle_, text);
  return S_OK;
}

}  // namespace opcclient
