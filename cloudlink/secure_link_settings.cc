/*
 * Reads a program's link settings from its profile file and keeps the access token there in
 * encrypted form. A read that finds a clear token uses it at once and swaps it for the protected
 * one in the file; later reads decrypt that one. Reading can therefore write to the file. Failures
 * of the system calls are not reported to the caller.
 */
#include "cloudlink/secure_link_settings.h"

#include <windows.h>
#include <wincrypt.h>

#include "platform/text/text_convert.h"

namespace cloudlink {
namespace {

constexpr wchar_t kSection[] = L"DataCentre";
// Room for a protected token: the system's blob in base64 is several times the token's size.
constexpr DWORD kMaxValueChars = 8192;

std::string ReadValue(const std::wstring& path, const wchar_t* key) {
  std::wstring buffer(kMaxValueChars, L'\0');
  const DWORD length =
      GetPrivateProfileStringW(kSection, key, L"", buffer.data(), kMaxValueChars, path.c_str());
  // The returned length leaves out the closing zero. A missing key and an empty one both give an
  // empty string, and longer values are cut to 8191 characters.
  buffer.resize(length);
  return text::ToNarrow(buffer);
}

bool IsAbsolute(const std::wstring& path) {
  return (path.size() >= 2 && path[1] == L':') || path.starts_with(L"\\\\") || path.starts_with(L"\\") ||
         path.starts_with(L"/");
}

std::string Base64(const BYTE* data, DWORD size) {
  DWORD chars = 0;
  const DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
  if (!CryptBinaryToStringA(data, size, flags, nullptr, &chars)) return {};
  std::string out(chars, '\0');
  if (!CryptBinaryToStringA(data, size, flags, out.data(), &chars)) return {};
  // The sizing call counts the closing zero and the converting call does not, so this drops it.
  out.resize(chars);
  return out;
}

}  // namespace

std::optional<std::string> ProtectToken(const std::string& token) {
  DATA_BLOB in{static_cast<DWORD>(token.size()), reinterpret_cast<BYTE*>(const_cast<char*>(token.data()))};
  DATA_BLOB out{};
  // Machine scope lets any account on this computer undo the protection, while a profile file
  // copied to another computer yields no token. The system allocates `out`, which is why LocalFree
  // has to follow.
  if (!CryptProtectData(&in, L"Ferrow data centre token", nullptr, nullptr, nullptr,
                        CRYPTPROTECT_LOCAL_MACHINE | CRYPTPROTECT_UI_FORBIDDEN, &out)) {
    return std::nullopt;
  }
  std::string text = Base64(out.pbData, out.cbData);
  LocalFree(out.pbData);
  if (text.empty()) return std::nullopt;
  return text;
}

std::optional<std::string> UnprotectToken(const std::string& protectedToken) {
  DWORD size = 0;
  if (!CryptStringToBinaryA(protectedToken.c_str(), static_cast<DWORD>(protectedToken.size()), CRYPT_STRING_BASE64,
                            nullptr, &size, nullptr, nullptr)) {
    return std::nullopt;
  }
  std::string blob(size, '\0');
  if (!CryptStringToBinaryA(protectedToken.c_str(), static_cast<DWORD>(protectedToken.size()), CRYPT_STRING_BASE64,
                            reinterpret_cast<BYTE*>(blob.data()), &size, nullptr, nullptr)) {
    return std::nullopt;
  }
  DATA_BLOB in{size, reinterpret_cast<BYTE*>(blob.data())};
  DATA_BLOB out{};
  if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
    return std::nullopt;
  }
  std::string token(reinterpret_cast<const char*>(out.pbData), out.cbData);
  // Wipes the system's clear copy before its memory is released; the returned string still holds
  // the token.
  SecureZeroMemory(out.pbData, out.cbData);
  LocalFree(out.pbData);
  return token;
}

SecureLinkSettings ReadSecureLinkSettings(const std::wstring& iniPath, const std::wstring& programDirectory) {
  SecureLinkSettings settings;
  settings.secure = GetPrivateProfileIntW(kSection, L"Secure", 0, iniPath.c_str()) == 1;
  const std::wstring caFile = text::ToWide(ReadValue(iniPath, L"CaFile"));
  if (!caFile.empty()) settings.security.caFile = IsAbsolute(caFile) ? caFile : programDirectory + caFile;
  settings.security.serverName = ReadValue(iniPath, L"ServerName");

  const std::string clear = ReadValue(iniPath, L"Token");
  if (!clear.empty()) {
    settings.security.token = clear;
    // Protected and written first, the clear key removed only then: a failure keeps the token.
    const std::optional<std::string> sealed = ProtectToken(clear);
    if (sealed && WritePrivateProfileStringW(kSection, L"TokenProtected", text::ToWide(*sealed).c_str(), iniPath.c_str())) {
      // A null value deletes the key. If that fails, the next read finds the clear token again and
      // repeats the exchange.
      WritePrivateProfileStringW(kSection, L"Token", nullptr, iniPath.c_str());
    }
    return settings;
  }
  const std::string sealed = ReadValue(iniPath, L"TokenProtected");
  // Reached only without a clear token; a value that cannot be decrypted becomes an empty token.
  if (!sealed.empty()) settings.security.token = UnprotectToken(sealed).value_or(std::string());
  return settings;
}

}  // namespace cloudlink
