// Enters COM on this thread for the object's lifetime (multithreaded apartment by default).
#pragma once

#include <objbase.h>

namespace com {

class ScopedComInit {
 public:
  explicit ScopedComInit(DWORD model = COINIT_MULTITHREADED) : hr_(CoInitializeEx(nullptr, model)) {}
  ~ScopedComInit() {
    if (SUCCEEDED(hr_)) CoUninitialize();
  }
  ScopedComInit(const ScopedComInit&) = delete;
  ScopedComInit& operator=(const ScopedComInit&) = delete;
  bool ok() const { return SUCCEEDED(hr_); }
  HRESULT result() const { return hr_; }

 private:
  HRESULT hr_;
};

}  // namespace com
