// The gateway's login settings file "ferrow.ini" beside the program (a Windows profile file):
// section "RegInfo" with the credentials "FT_CODE" and "USER_NM", section "DataCentre" with
// "Host" (one host or a list, see cloudlink/data_centre_addresses.h), "Port", "AutoLogin" and the
// secure link's "Secure", "CaFile", "ServerName" and token (cloudlink/secure_link_settings.h).
// Texts are UTF-8 here and UTF-16 in the file's API.
//
// Threads: the user-interface thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cloudlink/secure_link_settings.h"
#include "gateway/uplink/uplink_host.h"

namespace uplink {

inline constexpr const wchar_t* kSettingsFileName = L"ferrow.ini";
inline constexpr const char* kDefaultCredential = "000000";
inline constexpr const char* kDefaultDataCentreHost = "127.0.0.1";
inline constexpr std::uint16_t kDefaultDataCentrePort = 10538;
inline constexpr const char* kDataCentrePath = "/test";
// Credentials are read with a buffer of 128 characters: at most 127 of them.
inline constexpr std::size_t kMaxCredentialChars = 127;

class CLoginSettings {
 public:
  // `programDirectory` ends with a backslash.
  explicit CLoginSettings(const std::wstring& programDirectory) : path_(programDirectory + kSettingsFileName) {}

  const std::wstring& path() const { return path_; }
  bool Exists() const;
  // Writes "000000" to both credentials when the file does not exist yet.
  void CreateIfMissing() const;
  Credentials ReadCredentials() const;
  bool WriteCredentials(const Credentials& credentials) const;

  std::string DataCentreHost() const;
  std::uint16_t DataCentrePort() const;
  bool AutoLogin() const;
  // "ws://" host ":" port "/test".
  std::string DataCentreUrl() const;
  // One URL per address of "Host" ("wss://" when `secure`); the default host when it names none.
  std::vector<std::string> DataCentreUrls(bool secure) const;
  // The secure link's settings; a clear token in the file is replaced by its protected form.
  cloudlink::SecureLinkSettings ReadSecureLink() const;

 private:
  std::string ReadText(const wchar_t* section, const wchar_t* key, const char* fallback) const;

  std::wstring path_;
};

}  // namespace uplink
