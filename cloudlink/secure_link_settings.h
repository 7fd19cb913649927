// The secure-link settings of a program's "DataCentre" section (ferrow.ini, license.ini):
// "Secure" (0/1, default 0: a plain link as always), "CaFile" (a PEM file; a relative name lies
// beside the program), "ServerName" (the name the certificate must carry; default the host) and
// the access token. A token written in clear ("Token") is replaced by its protected form
// ("TokenProtected": CryptProtectData for the local machine, base64) when the settings are read,
// so the secret does not stay readable in the file. The token is never logged or shown.
//
// Threads: the user-interface thread.
#pragma once

#include <optional>
#include <string>

#include "cloudlink/web_socket.h"

namespace cloudlink {

struct SecureLinkSettings {
  bool secure = false;
  LinkSecurity security;  // CaFile as a full path; the token in clear (in memory only)
};

// Reads the settings from the profile file `iniPath`, protecting a clear token on the way.
// `programDirectory` ends with a backslash.
SecureLinkSettings ReadSecureLinkSettings(const std::wstring& iniPath, const std::wstring& programDirectory);

// The token's protected form and back; nothing when the system refuses.
std::optional<std::string> ProtectToken(const std::string& token);
std::optional<std::string> UnprotectToken(const std::string& protectedToken);

}  // namespace cloudlink
