// AG_IErrorInfoImpl: the IErrorInfo that the server and group objects answer. It carries at most
// a description text; the GUID is GUID_NULL and there is no source or help.
#pragma once

#include <mutex>
#include <string>

#include <oaidl.h>

class AG_IErrorInfoImpl : public IErrorInfo {
 public:
  using Interface = IErrorInfo;

  STDMETHODIMP GetGUID(GUID* guid) override {
    if (!guid) return E_INVALIDARG;
    *guid = GUID_NULL;
    return S_OK;
  }
  STDMETHODIMP GetSource(BSTR* source) override {
    if (!source) return E_INVALIDARG;
    *source = nullptr;
    return S_OK;
  }
  STDMETHODIMP GetDescription(BSTR* description) override {
    if (!description) return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(description_lock_);
    *description = description_.empty()
                       ? nullptr
                       : SysAllocStringLen(description_.data(), static_cast<UINT>(description_.size()));
    return S_OK;
  }
  STDMETHODIMP GetHelpFile(BSTR*) override { return E_NOTIMPL; }
  STDMETHODIMP GetHelpContext(DWORD*) override { return E_NOTIMPL; }

  void SetErrorDescription(const std::wstring& text) {
    std::lock_guard<std::mutex> lock(description_lock_);
    description_ = text;
  }

 private:
  std::mutex description_lock_;
  std::wstring description_;
};
