/*
 * Turns the host's calls into actions on the process-wide module: its registry entries, tag list,
 * OPC server object and write translator. Every value pushed by the host, whether scalar, array or
 * VARIANT, is first made a VARIANT, then resolved to a handle and a name, and finally copied into
 * a record for the server's data manager. Pushes are refused until StartServer or SetDataReceiver
 * has brought a server into being. Pushing by name also needs an earlier AddTag, and both
 * StopServer and UnregisterServer empty the tag list. A locked set of live objects guards the
 * exported create and destroy functions.
 */
#include "drumlin/server_object_impl.h"

#include <mutex>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "platform/com/variant.h"
#include "drumlin/class_factory.h"
#include "drumlin/data_translator.h"
#include "drumlin/module.h"
#include "drumlin/name_table.h"
#include "drumlin/opc_server.h"
#include "drumlin/registration.h"
#include "drumlin/variant_by_value.h"

namespace {

Du_REZ::CModule& Module() { return Du_REZ::CModule::Instance(); }

// Objects handed out and not yet destroyed, so that a stray pointer given back is refused.
std::mutex& LiveLock() {
  // A function-local static is built on first use, so the lock exists even when a call arrives
  // during static initialisation.
  static std::mutex lock;
  return lock;
}
std::set<COPCServerObject*>& Live() {
  static std::set<COPCServerObject*> live;
  return live;
}

// The value is copied by value: a host's by-reference VARIANT points into memory the host may
// reuse as soon as the call returns. A kind that is no value (an interface, a record) is refused.
bool PushRecord(CAG_ValueBuffer& record, FILETIME timestamp, WORD quality, const VARIANT& value) {
  // The local reference keeps the server alive until the push is over, even if StopServer takes it
  // out of the module on another thread.
  com::ComPtr<COPCServer> server = Module().Server();
  if (!server) return false;
  if (FAILED(Du_REZ::CopyVariantByValue(value, &record.value))) return false;
  // The type is read from the copy, not from the caller's VARIANT, so it describes what the record
  // really holds.
  record.valueType = record.value.vt;
  record.quality = quality;
  record.source = kSourceHost;
  // A zero timestamp, as GetNullTimestamp returns, means "now".
  if (timestamp.dwLowDateTime == 0 && timestamp.dwHighDateTime == 0) {
    CoFileTimeNow(&record.timestamp);
  } else {
    record.timestamp = timestamp;
  }
  return SUCCEEDED(server->DataManager().Push(std::move(record)));
}

// Copies a host array into a new SAFEARRAY. An empty Variant signals failure, which callers detect
// as VT_EMPTY; a count of 0 is no failure and gives an array without elements.
template <class T>
com::Variant ArrayValue(VARTYPE type, const T* values, ULONG count) {
  com::SafeArray array(type, count);
  if (!array) return com::Variant();
  if (count > 0) {
    com::SafeArrayData<T> data(array.get());
    if (!data.data()) return com::Variant();
    for (ULONG i = 0; i < count; ++i) data[i] = values[i];
  }
  return com::Variant::FromArray(type, array.detach());
}

// Only the argument that matches the type is used, the others are fillers: (VT_R4, 0, 1.5f, 0)
// gives a VT_R4 holding 1.5. A type other than these three would leave the value unset.
com::Variant ScalarValue(VARTYPE type, double d, float f, long l) {
  com::Variant v;
  v->vt = type;
  if (type == VT_R8) v->dblVal = d;
  if (type == VT_R4) v->fltVal = f;
  if (type == VT_I4) v->lVal = l;
  return v;
}

}  // namespace

// Null becomes an empty ProgID, which IsValidProgID refuses, so registering then fails.
void COPCServerObjectImpl::SetProgID(const char* progId) { Module().SetProgID(progId ? progId : ""); }

void COPCServerObjectImpl::SetCLSID(const GUID& clsid) { Module().SetClsid(clsid); }

int COPCServerObjectImpl::RegisterServer() {
  std::vector<wchar_t> path(32768);
  const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  // On truncation GetModuleFileNameW returns the buffer size, here 32768, so a length that reaches
  // it means the path is incomplete and must not be registered.
  if (length == 0 || length >= path.size()) return -1;
  return Du_REZ::RegisterServerEntries(Module().ProgID(), Module().Clsid(), std::wstring(path.data(), length),
                                       Module().Vendor());
}

int COPCServerObjectImpl::UnregisterServer() {
  // The tags go even if deleting the registry entries then fails. The host must add them again
  // before it can push by name.
  Module().Tags().Clear();
  return Du_REZ::UnregisterServerEntries(Module().ProgID(), Module().Clsid());
}

// Returns true when the class object could not be registered. While a registration exists, another
// call only sets the state and returns false. The server is created and given its state even if
// registration failed.
bool COPCServerObjectImpl::StartServer(OPCSERVERSTATE state) {
  HRESULT registered = S_OK;
  if (cookie_ == 0) {
    registered = CoRegisterClassObject(Module().Clsid(), &Du_REZ::CDrumlinClassFactory::Instance(),
                                       CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER,
                                       REGCLS_MULTIPLEUSE, &cookie_);
    if (SUCCEEDED(registered)) {
      Du_REZ::CDrumlinClassFactory::Instance().LockServer(TRUE);
      pins_.Pin(&Du_REZ::CDrumlinClassFactory::Instance());
    } else {
      // Zero marks "not registered", so the next StartServer tries again.
      cookie_ = 0;
    }
  }
  if (com::ComPtr<COPCServer> server = Module().EnsureServer()) server->SetServerState(state);
  return FAILED(registered);
}

// The state changes and the translator is detached while the module still has the server; only
// then is the server taken out and its clients told to disconnect. Returns true on failure, which
// includes a stop with no class object registered.
bool COPCServerObjectImpl::StopServer() {
  if (com::ComPtr<COPCServer> server = Module().Server()) server->SetServerState(OPC_STATUS_FAILED);
  if (COPCDataTranslator* translator = Module().Translator()) translator->Unadvise();
  if (com::ComPtr<COPCServer> server = Module().TakeServer()) {
    server->FireShutdown(L"Close OPC Server Application");
    // Clients that still hold references keep it alive until they let go.
  }
  bool failed = true;
  if (cookie_ != 0) {
    failed = FAILED(CoRevokeClassObject(cookie_));
    // Cleared even if revoking failed, so a later StartServer registers anew.
    cookie_ = 0;
  }
  pins_.Unpin();
  Module().Tags().Clear();
  return failed;
}

// Has no effect before a server exists; unlike StartServer it creates none.
void COPCServerObjectImpl::SetServerState(OPCSERVERSTATE state) {
  if (com::ComPtr<COPCServer> server = Module().Server()) server->SetServerState(state);
}

// Null leaves the current delimiter in place.
void COPCServerObjectImpl::SetBrowseDelimiter(const char* delimiter) {
  if (delimiter) Module().SetDelimiter(delimiter);
}

DWORD COPCServerObjectImpl::AddTag(const char* name, VARTYPE canonicalType, bool readOnly) {
  // A null name gives the same result as a name already listed, so the host cannot tell the two
  // apart.
  if (!name) return Du_REZ::CTagList::kDuplicate;
  return Module().Tags().Add(name, canonicalType, readOnly);
}

// By handle ---------------------------------------------------------------------------------

bool COPCServerObjectImpl::UpdateTagByHandle(DWORD handle, FILETIME timestamp, WORD quality, const VARIANT* value) {
  if (!value) return false;
  CAG_ValueBuffer record;
  record.handle = handle;
  // The name comes from the name table, not the tag list, so this path does not check that the
  // handle belongs to a listed tag.
  record.name = opcData::CNameTable::Instance().GetName(handle);
  return PushRecord(record, timestamp, quality, *value);
}

bool COPCServerObjectImpl::UpdateTagByHandle(DWORD handle, FILETIME timestamp, WORD quality, const double* values,
                                             ULONG count) {
  if (!values) return false;
  // The array lives only until this method returns, which is enough because PushRecord makes its
  // own copy.
  com::Variant v = ArrayValue(VT_R8, values, count);
  return v.type() != VT_EMPTY && UpdateTagByHandle(handle, timestamp, quality, v.get());
}

bool COPCServerObjectImpl::UpdateTagByHandle(DWORD handle, FILETIME timestamp, WORD quality, const float* values,
                                             ULONG count) {
  if (!values) return false;
  com::Variant v = ArrayValue(VT_R4, values, count);
  return v.type() != VT_EMPTY && UpdateTagByHandle(handle, timestamp, quality, v.get());
}

bool COPCServerObjectImpl::UpdateTagByHandle(DWORD handle, FILETIME timestamp, WORD quality, const long* values,
                                             ULONG count) {
  if (!values) return false;
  com::Variant v = ArrayValue(VT_I4, values, count);
  return v.type() != VT_EMPTY && UpdateTagByHandle(handle, timestamp, quality, v.get());
}

bool COPCServerObjectImpl::UpdateTagByHandle(DWORD handle, FILETIME timestamp, WORD quality, double value) {
  com::Variant v = ScalarValue(VT_R8, value, 0, 0);
  return UpdateTagByHandle(handle, timestamp, quality, v.get());
}

bool COPCServerObjectImpl::UpdateTagByHandle(DWORD handle, FILETIME timestamp, WORD quality, float value) {
  com::Variant v = ScalarValue(VT_R4, 0, value, 0);
  return UpdateTagByHandle(handle, timestamp, quality, v.get());
}

bool COPCServerObjectImpl::UpdateTagByHandle(DWORD handle, FILETIME timestamp, WORD quality, long value) {
  com::Variant v = ScalarValue(VT_I4, 0, 0, value);
  return UpdateTagByHandle(handle, timestamp, quality, v.get());
}

// By name -----------------------------------------------------------------------------------

bool COPCServerObjectImpl::UpdateTagByName(const char* name, FILETIME timestamp, WORD quality, const VARIANT* value) {
  if (!name || !value) return false;
  CAG_ValueBuffer record;
  // Fills in the handle and the listed name in one lookup; an unlisted name ends the push here.
  if (!Module().Tags().FindForPush(name, &record.handle, &record.name)) return false;
  return PushRecord(record, timestamp, quality, *value);
}

bool COPCServerObjectImpl::UpdateTagByName(const char* name, FILETIME timestamp, WORD quality, const double* values,
                                           ULONG count) {
  if (!values) return false;
  // A null name is not checked here but in the VARIANT overload, through which all the by-name
  // overloads pass.
  com::Variant v = ArrayValue(VT_R8, values, count);
  return v.type() != VT_EMPTY && UpdateTagByName(name, timestamp, quality, v.get());
}

bool COPCServerObjectImpl::UpdateTagByName(const char* name, FILETIME timestamp, WORD quality, const float* values,
                                           ULONG count) {
  if (!values) return false;
  com::Variant v = ArrayValue(VT_R4, values, count);
  return v.type() != VT_EMPTY && UpdateTagByName(name, timestamp, quality, v.get());
}

bool COPCServerObjectImpl::UpdateTagByName(const char* name, FILETIME timestamp, WORD quality, const long* values,
                                           ULONG count) {
  if (!values) return false;
  com::Variant v = ArrayValue(VT_I4, values, count);
  return v.type() != VT_EMPTY && UpdateTagByName(name, timestamp, quality, v.get());
}

bool COPCServerObjectImpl::UpdateTagByName(const char* name, FILETIME timestamp, WORD quality, double value) {
  com::Variant v = ScalarValue(VT_R8, value, 0, 0);
  return UpdateTagByName(name, timestamp, quality, v.get());
}

bool COPCServerObjectImpl::UpdateTagByName(const char* name, FILETIME timestamp, WORD quality, float value) {
  com::Variant v = ScalarValue(VT_R4, 0, value, 0);
  return UpdateTagByName(name, timestamp, quality, v.get());
}

bool COPCServerObjectImpl::UpdateTagByName(const char* name, FILETIME timestamp, WORD quality, long value) {
  com::Variant v = ScalarValue(VT_I4, 0, 0, value);
  return UpdateTagByName(name, timestamp, quality, v.get());
}

// Receiver ----------------------------------------------------------------------------------

void COPCServerObjectImpl::SetDataReceiver(COPCReceiveData* receiver) {
  com::ComPtr<COPCServer> server = Module().EnsureServer();
  COPCDataTranslator* translator = Module().EnsureTranslator();
  if (!translator) return;
  // Receiver and tag selection are set before Advise, so the translator is ready when the data
  // manager first calls it. Without a server the receiver is stored but nothing is advised.
  translator->SetReceiver(receiver);
  translator->SetAllTags(true);
  if (server) translator->Advise(&server->DataManager());
}

COPCServerObjectImpl::~COPCServerObjectImpl() {
  {
    std::lock_guard<std::mutex> lock(LiveLock());
    Live().erase(this);
  }
  // The translator belongs to the module, so this ends it for every other object of the process
  // too.
  Module().DeleteTranslator();
}

// Exports -----------------------------------------------------------------------------------

COPCServerObject* DrumlinCreateServerObject() {
  // Exceptions must not cross the exported boundary, so the host sees a null pointer instead.
  try {
    auto* object = new (std::nothrow) COPCServerObjectImpl();
    if (!object) return nullptr;
    Module().EnsureTranslator();
    std::lock_guard<std::mutex> lock(LiveLock());
    Live().insert(object);
    return object;
  } catch (...) {
    return nullptr;
  }
}

int DrumlinDestroyServerObject(COPCServerObject* object) {
  if (!object) return 0;
  {
    std::lock_guard<std::mutex> lock(LiveLock());
    // Looks the pointer up by value without dereferencing it. An unknown pointer, or one already
    // given back, returns 0 and nothing is freed.
    if (!Live().erase(object)) return 0;
  }
  // Only the storage goes: the write translator stays for the next object of the process.
  ::operator delete(static_cast<COPCServerObjectImpl*>(object));
  return 1;
}

LONG DrumlinClientReferences() { return Module().ClientReferences(); }
