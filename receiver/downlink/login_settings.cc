/*
 * Maps the login file to LoginCredentials and DataCentreSettings through the Windows profile
 * functions, converting between their wide text and the narrow text used elsewhere. Missing or
 * unusable settings fall back to the defaults in the structs, in part on reading and in part when
 * DataCentreUrls builds the addresses. Credentials have no such fallback on reading: the caller
 * first checks HasCredentials and creates the defaults.
 */
#include "receiver/downlink/login_settings.h"

#include <windows.h>

#include "cloudlink/data_centre_addresses.h"
#include "platform/text/text_convert.h"

namespace downlink {
namespace {

constexpr wchar_t kCredentialsSection[] = L"RegInfo";
constexpr wchar_t kCentreCodeKey[] = L"FT_tempLns";
constexpr wchar_t kUserNameKey[] = L"FT_user";
constexpr wchar_t kDataCentreSection[] = L"DataCentre";

std::string ReadText(const std::wstring& path, const wchar_t* section, const wchar_t* key, const wchar_t* fallback) {
  wchar_t buffer[128] = {};
  GetPrivateProfileStringW(section, key, fallback, buffer, 128, path.c_str());
  return text::ToNarrow(buffer);
}

}  // namespace

std::wstring LoginFilePath(const std::wstring& folder) { return folder + kLoginFileName; }

bool LoginFileExists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

bool HasCredentials(const std::wstring& path) {
  // The fallback is a control character nobody types, so a missing key differs from one present
  // but empty: "FT_tempLns=" counts as having credentials.
  return ReadText(path, kCredentialsSection, kCentreCodeKey, L"\x1") != "\x1";
}

bool CreateDefaultLoginFile(const std::wstring& path) {
  return WriteCredentials(path, {kDefaultCentreCode, kDefaultUserName});
}

LoginCredentials ReadCredentials(const std::wstring& path) {
  return {ReadText(path, kCredentialsSection, kCentreCodeKey, L""), ReadText(path, kCredentialsSection, kUserNameKey, L"")};
}

bool WriteCredentials(const std::wstring& path, const LoginCredentials& credentials) {
  const bool code = WritePrivateProfileStringW(kCredentialsSection, kCentreCodeKey,
                                               text::ToWide(credentials.centreCode).c_str(), path.c_str());
  // Written even if the first write failed; the result is true only when both succeeded.
  const bool user = WritePrivateProfileStringW(kCredentialsSection, kUserNameKey,
                                               text::ToWide(credentials.userName).c_str(), path.c_str());
  return code && user;
}

DataCentreSettings ReadDataCentreSettings(const std::wstring& path) {
  DataCentreSettings settings;
  // A list of hosts may be longer than a credential.
  wchar_t hosts[2048] = {};
  GetPrivateProfileStringW(kDataCentreSection, L"Host", text::ToWide(settings.host).c_str(), hosts, 2048, path.c_str());
  settings.host = text::ToNarrow(hosts);
  // The fallback above covers a missing key only; "Host=" with nothing after it reads as empty and
  // is caught here.
  if (settings.host.empty()) settings.host = DataCentreSettings{}.host;
  const auto number = [&](const wchar_t* key, int fallback) {
    return static_cast<int>(GetPrivateProfileIntW(kDataCentreSection, key, fallback, path.c_str()));
  };
  settings.port = number(L"Port", settings.port);
  // Only 1 switches it on; a missing key or another number such as 2 leaves it off.
  settings.autoLogin = number(L"AutoLogin", 0) == 1;
  settings.staleSeconds = number(L"StaleSeconds", settings.staleSeconds);
  settings.reconnectSeconds = number(L"ReconnectSeconds", settings.reconnectSeconds);
  // Zero or a negative interval is replaced by the default of 70 seconds.
  if (settings.reconnectSeconds < 1) settings.reconnectSeconds = DataCentreSettings{}.reconnectSeconds;
  // Passes the file's folder with its trailing backslash: "C:\app\license.ini" gives "C:\app\".
  // Without a backslash, npos + 1 wraps to 0 and the folder is empty.
  settings.link = cloudlink::ReadSecureLinkSettings(path, path.substr(0, path.rfind(L'\\') + 1));
  return settings;
}

std::vector<std::string> DataCentreUrls(const DataCentreSettings& settings) {
  // The range is checked before narrowing to 16 bits: 70000 would otherwise become 4464, but gives
  // 10538 instead.
  const auto port = static_cast<std::uint16_t>(settings.port > 0 && settings.port <= 0xFFFF ? settings.port : 10538);
  std::vector<std::string> urls = cloudlink::DataCentreUrls(settings.host, port, settings.link.secure, "/test");
  // A list that yields no address falls back to the default host, still with the configured port
  // and security.
  if (urls.empty()) urls = cloudlink::DataCentreUrls(DataCentreSettings{}.host, port, settings.link.secure, "/test");
  return urls;
}

std::string DataCentreUrl(const DataCentreSettings& settings) {
  return "ws://" + settings.host + ":" + std::to_string(settings.port) + "/test";
}

}  // namespace downlink
