/* Force-included into the widl proxy sources of opcproxy.dll.
 *
 * The -Oicf proxy tables name the IUnknown proxy entry points, but mingw-w64's unknwn.h declares
 * them only for C++; the generated proxy files are C. Declare them here with their documented
 * signatures (they live in rpcrt4/ole32). */
#ifndef FERROW_IDL_PROXY_PRELUDE_H
#define FERROW_IDL_PROXY_PRELUDE_H

#include <unknwn.h>

#ifndef __cplusplus
HRESULT STDMETHODCALLTYPE IUnknown_QueryInterface_Proxy(IUnknown *This, REFIID riid, void **ppvObject);
ULONG STDMETHODCALLTYPE IUnknown_AddRef_Proxy(IUnknown *This);
ULONG STDMETHODCALLTYPE IUnknown_Release_Proxy(IUnknown *This);
#endif

#endif
