// In-process OPC test double for what no real server of ours produces: an OPC 1.0 group (the
// IDataObject stream subscription, without IConnectionPointContainer, so 2.0 callbacks fall
// back) and scripted results of asynchronous writes. The class is registered with
// CoRegisterClassObject under kFakeServerClsid only while a FakeServerRegistration lives, so a
// record reaches it through Connect with its own class identifier.
#pragma once

#include <deque>
#include <map>
#include <string>
#include <vector>

#include <windows.h>
#include <objidl.h>

#include "idl/opcda.h"
#include "platform/com/com_object.h"
#include "platform/com/variant.h"

namespace opcclient::testing {

// {6A0E3F52-9C1D-4E8B-A7D1-3B52C9F0A611}
inline constexpr CLSID kFakeServerClsid = {
    0x6a0e3f52, 0x9c1d, 0x4e8b, {0xa7, 0xd1, 0x3b, 0x52, 0xc9, 0xf0, 0xa6, 0x11}};

class FakeOpcGroup : public com::ComObject<IOPCItemMgt, IOPCGroupStateMgt, IDataObject, IOPCAsyncIO2> {
 public:
  struct Advise {
    CLIPFORMAT format;
    com::ComPtr<IAdviseSink> sink;
  };
  struct WriteResult {
    HRESULT call;
    HRESULT item;
  };

  FakeOpcGroup(std::wstring name, OPCHANDLE clientHandle) : name_(std::move(name)), clientHandle_(clientHandle) {}

  // What the test looks at and scripts.
  std::map<DWORD, Advise> advises;            // connection -> format and sink
  DWORD addItemsThread = 0;                   // thread of the last AddItems call
  size_t addItemsCalls = 0;
  HANDLE releaseAddItems = nullptr;           // when set, AddItems waits for it (up to 20 s)
  std::deque<WriteResult> writeResults;       // answers of the next writes; S_OK/S_OK when empty
  std::vector<com::Variant> writtenValues;    // every value a write call carried
  std::vector<OPCHANDLE> removedItems;

  // Hands `bytes` to every sink advised for `format`, as a server's IDataObject does.
  void SendStream(CLIPFORMAT format, const std::vector<uint8_t>& bytes);

  // IOPCItemMgt. Item IDs that start with "Bad" are refused with OPC_E_UNKNOWNITEMID; the
  // canonical type is the requested one, VT_R8 for a native request.
  STDMETHODIMP AddItems(DWORD count, OPCITEMDEF* items, OPCITEMRESULT** results, HRESULT** errors) override;
  STDMETHODIMP ValidateItems(DWORD, OPCITEMDEF*, BOOL, OPCITEMRESULT**, HRESULT**) override { return E_NOTIMPL; }
  STDMETHODIMP RemoveItems(DWORD count, OPCHANDLE* serverHandles, HRESULT** errors) override;
  STDMETHODIMP SetActiveState(DWORD count, OPCHANDLE* serverHandles, BOOL active, HRESULT** errors) override;
  STDMETHODIMP SetClientHandles(DWORD, OPCHANDLE*, OPCHANDLE*, HRESULT**) override { return E_NOTIMPL; }
  STDMETHODIMP SetDatatypes(DWORD, OPCHANDLE*, VARTYPE*, HRESULT**) override { return E_NOTIMPL; }
  STDMETHODIMP CreateEnumerator(REFIID, IUnknown**) override { return E_NOTIMPL; }

  // IOPCGroupStateMgt
  STDMETHODIMP GetState(DWORD* rate, BOOL* active, LPWSTR* name, LONG* timeBias, FLOAT* deadband,
                        DWORD* locale, OPCHANDLE* clientGroup, OPCHANDLE* serverGroup) override;
  STDMETHODIMP SetState(DWORD*, DWORD*, BOOL*, LONG*, FLOAT*, DWORD*, OPCHANDLE*) override { return E_NOTIMPL; }
  STDMETHODIMP SetName(LPCWSTR) override { return E_NOTIMPL; }
  STDMETHODIMP CloneGroup(LPCWSTR, REFIID, IUnknown**) override { return E_NOTIMPL; }

  // IDataObject: only the advise connections.
  STDMETHODIMP GetData(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
  STDMETHODIMP GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
  STDMETHODIMP QueryGetData(FORMATETC*) override { return E_NOTIMPL; }
  STDMETHODIMP GetCanonicalFormatEtc(FORMATETC*, FORMATETC*) override { return E_NOTIMPL; }
  STDMETHODIMP SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
  STDMETHODIMP EnumFormatEtc(DWORD, IEnumFORMATETC**) override { return E_NOTIMPL; }
  STDMETHODIMP DAdvise(FORMATETC* format, DWORD flags, IAdviseSink* sink, DWORD* connection) override;
  STDMETHODIMP DUnadvise(DWORD connection) override;
  STDMETHODIMP EnumDAdvise(IEnumSTATDATA**) override { return E_NOTIMPL; }

  // IOPCAsyncIO2: Write answers from writeResults.
  STDMETHODIMP Read(DWORD, OPCHANDLE*, DWORD, DWORD*, HRESULT**) override { return E_NOTIMPL; }
  STDMETHODIMP Write(DWORD count, OPCHANDLE* serverHandles, VARIANT* values, DWORD transactionId,
                     DWORD* cancelId, HRESULT** errors) override;
  STDMETHODIMP Refresh2(OPCDATASOURCE, DWORD, DWORD*) override { return E_NOTIMPL; }
  STDMETHODIMP Cancel2(DWORD) override { return E_NOTIMPL; }
  STDMETHODIMP SetEnable(BOOL) override { return E_NOTIMPL; }
  STDMETHODIMP GetEnable(BOOL*) override { return E_NOTIMPL; }

 private:
  std::wstring name_;
  OPCHANDLE clientHandle_;
  DWORD nextConnection_ = 1;
  DWORD nextItem_ = 1000;
};

class FakeOpcServer : public com::ComObject<IOPCServer> {
 public:
  std::vector<com::ComPtr<FakeOpcGroup>> groups;  // every group added, in order
  std::vector<BOOL> removeForceFlags;

  STDMETHODIMP AddGroup(LPCWSTR name, BOOL active, DWORD rate, OPCHANDLE clientGroup, LONG* timeBias,
                        FLOAT* deadband, DWORD locale, OPCHANDLE* serverGroup, DWORD* revisedRate,
                        REFIID iid, IUnknown** group) override;
  STDMETHODIMP GetErrorString(HRESULT, LCID, LPWSTR*) override { return E_NOTIMPL; }
  STDMETHODIMP GetGroupByName(LPCWSTR, REFIID, IUnknown**) override { return E_NOTIMPL; }
  STDMETHODIMP GetStatus(OPCSERVERSTATUS** status) override;
  STDMETHODIMP RemoveGroup(OPCHANDLE serverGroup, BOOL force) override;
  STDMETHODIMP CreateGroupEnumerator(OPCENUMSCOPE, REFIID, IUnknown**) override { return E_NOTIMPL; }
};

// Registers a class factory for kFakeServerClsid that hands out one shared FakeOpcServer.
class FakeServerRegistration {
 public:
  FakeServerRegistration();
  ~FakeServerRegistration();
  FakeOpcServer& server() { return *server_.get(); }
  bool ok() const { return cookie_ != 0; }

 private:
  com::ComPtr<FakeOpcServer> server_;
  DWORD cookie_ = 0;
};

}  // namespace opcclient::testing
