/*
 * Reads and writes the login settings with the Windows profile functions. The object holds only
 * the path, so every getter asks the file again and sees later edits. Missing credentials read as
 * empty strings, so CreateIfMissing has to run first if the default ones are to appear.
 */
#include "gateway/uplink/login_settings.h"

#include <windows.h>

#include "cloudlink/data_centre_addresses.h"
#include "platform/text/text_convert.h"

namespace uplink {

bool CLoginSettings::Exists() const { return GetFileAttributesW(path_.c_str()) != INVALID_FILE_ATTRIBUTES; }

void CLoginSettings::CreateIfMissing() const {
  if (Exists()) return;
  // The profile function creates the file on the first write; a failure goes unreported here.
  WriteCredentials({kDefaultCredential, kDefaultCredential});
}

std::string CLoginSettings::ReadText(const wchar_t* section, const wchar_t* key, const char* fallback) const {
  wchar_t buffer[kMaxCredentialChars + 1] = {};
  const std::wstring wideFallback = text::ToWide(fallback);
  // The fallback stands in for a missing key only: "Host=" without a value gives an empty string,
  // which is why DataCentreHost tests for it again.
  GetPrivateProfileStringW(section, key, wideFallback.c_str(), buffer, static_cast<DWORD>(std::size(buffer)), path_.c_str());
  return text::ToNarrow(buffer);
}

Credentials CLoginSettings::ReadCredentials() const {
  return {ReadText(L"RegInfo", L"FT_CODE", ""), ReadText(L"RegInfo", L"USER_NM", "")};
}

bool CLoginSettings::WriteCredentials(const Credentials& credentials) const {
  const bool code = WritePrivateProfileStringW(L"RegInfo", L"FT_CODE", text::ToWide(credentials.factoryCode).c_str(), path_.c_str());
  const bool user = WritePrivateProfileStringW(L"RegInfo", L"USER_NM", text::ToWide(credentials.userName).c_str(), path_.c_str());
  // Both writes have already run, so one value can be stored although the result is false.
  return code && user;
}

std::string CLoginSettings::DataCentreHost() const {
  const std::string host = ReadText(L"DataCentre", L"Host", kDefaultDataCentreHost);
  return host.empty() ? kDefaultDataCentreHost : host;
}

std::uint16_t CLoginSettings::DataCentrePort() const {
  const UINT port = GetPrivateProfileIntW(L"DataCentre", L"Port", kDefaultDataCentrePort, path_.c_str());
  // 65535 is kept, while 0, 70000 or a negative number, which arrives as a huge unsigned value,
  // gives 10538.
  return port > 0 && port <= 0xFFFF ? static_cast<std::uint16_t>(port) : kDefaultDataCentrePort;
}

bool CLoginSettings::AutoLogin() const { return GetPrivateProfileIntW(L"DataCentre", L"AutoLogin", 0, path_.c_str()) == 1; }

std::vector<std::string> CLoginSettings::DataCentreUrls(bool secure) const {
  // A list of hosts may be longer than a credential.
  wchar_t hosts[2048] = {};
  GetPrivateProfileStringW(L"DataCentre", L"Host", L"", hosts, static_cast<DWORD>(std::size(hosts)), path_.c_str());
  std::vector<std::string> urls = cloudlink::DataCentreUrls(text::ToNarrow(hosts), DataCentrePort(), secure, kDataCentrePath);
  // The default host still goes with the port from the file.
  if (urls.empty()) urls = cloudlink::DataCentreUrls(kDefaultDataCentreHost, DataCentrePort(), secure, kDataCentrePath);
  return urls;
}

cloudlink::SecureLinkSettings CLoginSettings::ReadSecureLink() const {
  // Keeps the last backslash: "C:\app\ferrow.ini" gives "C:\app\". Without one, npos + 1 wraps to
  // 0 and the directory is empty.
  return cloudlink::ReadSecureLinkSettings(path_, path_.substr(0, path_.rfind(L'\\') + 1));
}

std::string CLoginSettings::DataCentreUrl() const {
  return "ws://" + DataCentreHost() + ":" + std::to_string(DataCentrePort()) + kDataCentrePath;
}

}  // namespace uplink
