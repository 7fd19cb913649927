// ServerRegistration: the registry entries that let COM start this executable as the local
// server of the OPC server-list class.
//
// Test prefix only. On Windows the OPC Foundation's server list owns this class; registering ours
// there would replace it. So /RegServer refuses to take over a class whose LocalServer32 names
// another program that exists, and /UnregServer removes only a registration that is ours.
#pragma once

#include <string>

#include <windows.h>

namespace serverlist {

class ServerRegistration {
 public:
  // `executable`: full path of this program.
  explicit ServerRegistration(std::wstring executable) : executable_(std::move(executable)) {}

  // ERROR_SUCCESS, ERROR_ALREADY_EXISTS when another server owns the class, or the registry's error.
  LSTATUS Register() const;
  // ERROR_SUCCESS also when nothing was registered; ERROR_ACCESS_DENIED when the class belongs
  // to another server (nothing is removed then).
  LSTATUS Unregister() const;

  static constexpr const wchar_t* kProgId = L"OPC.ServerList.1";
  static constexpr const wchar_t* kVersionIndependentProgId = L"OPC.ServerList";
  static constexpr const wchar_t* kUserType = L"OPC Server List (Ferrow test stand-in)";

 private:
  // The registered LocalServer32 command without quotes; empty when there is none.
  static std::wstring RegisteredServerPath();
  bool IsOurs(const std::wstring& registered) const;

  std::wstring executable_;
};

}  // namespace serverlist
