// CKAdviseSink: the OPC 1.0 data-change sink of one group (IAdviseSink). The group's IDataObject
// sends its value changes and write completions as streams in global memory; the sink decodes them
// (gateway/opcclient/core/opc_stream.h checks every offset and size) and writes the values into
// the item records named by the client handles.
#pragma once

#include <windows.h>
#include <objidl.h>

#include "platform/com/com_object.h"

namespace opcclient {

// The three stream formats, registered with the system on first use.
struct StreamFormats {
  CLIPFORMAT data;           // "OPCSTMFORMATDATA"
  CLIPFORMAT dataTime;       // "OPCSTMFORMATDATATIME"
  CLIPFORMAT writeComplete;  // "OPCSTMFORMATWRITECOMPLETE"
};
const StreamFormats& GetStreamFormats();

class CKAdviseSink : public com::ComObject<IAdviseSink> {
 public:
  // E_INVALIDARG for a null out pointer.
  STDMETHODIMP QueryInterface(REFIID iid, void** out) override;

  STDMETHODIMP_(void) OnDataChange(FORMATETC* format, STGMEDIUM* medium) override;
  STDMETHODIMP_(void) OnViewChange(DWORD, LONG) override {}
  STDMETHODIMP_(void) OnRename(IMoniker*) override {}
  STDMETHODIMP_(void) OnSave() override {}
  STDMETHODIMP_(void) OnClose() override {}
};

}  // namespace opcclient
