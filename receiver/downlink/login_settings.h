// The receiver's login file "license.ini" beside the program: the credentials of the last
// confirmed login (section "RegInfo") and where the data centre is (section "DataCentre").
// A Windows profile file; texts are UTF-8 here.
#pragma once

#include <string>
#include <vector>

#include "cloudlink/secure_link_settings.h"

namespace downlink {

inline constexpr wchar_t kLoginFileName[] = L"license.ini";
inline constexpr char kDefaultCentreCode[] = "00000";
inline constexpr char kDefaultUserName[] = "Tavish";

struct LoginCredentials {
  std::string centreCode;
  std::string userName;
};

struct DataCentreSettings {
  // One host or a comma-separated list of host or host:port (cloudlink/data_centre_addresses.h).
  std::string host = "127.0.0.1";
  int port = 10538;
  // 1: log in at start with the stored credentials, without the dialog.
  bool autoLogin = false;
  // A group whose records stop for this long shows "no data".
  int staleSeconds = 10;
  // The reconnect tick of the main window.
  int reconnectSeconds = 70;
  // "Secure", "CaFile", "ServerName" and the token (cloudlink/secure_link_settings.h).
  cloudlink::SecureLinkSettings link;
};

// `folder` with its trailing backslash.
std::wstring LoginFilePath(const std::wstring& folder);
bool LoginFileExists(const std::wstring& path);
// The file holds a centre code (the data centre's section may be there alone).
bool HasCredentials(const std::wstring& path);
// "FT_tempLns" = "00000", "FT_user" = "Tavish".
bool CreateDefaultLoginFile(const std::wstring& path);
// At most 127 characters each; empty when missing.
LoginCredentials ReadCredentials(const std::wstring& path);
bool WriteCredentials(const std::wstring& path, const LoginCredentials& credentials);
// Replaces a clear token in the file by its protected form on the way.
DataCentreSettings ReadDataCentreSettings(const std::wstring& path);
// "ws://host:port/test".
std::string DataCentreUrl(const DataCentreSettings& settings);
// One URL per address of "Host" ("wss://" when "Secure" is 1); the default host when it names none.
std::vector<std::string> DataCentreUrls(const DataCentreSettings& settings);

}  // namespace downlink
