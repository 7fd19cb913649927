/*
 * Reads the access file into entries and decides which of them a client may use. A connection
 * passes through in two steps: BearerToken takes the token from the upgrade request and Admit
 * returns the entries with its hash, then LoginMatches holds the later login message against those
 * entries. The file is taken whole or not at all, as one bad line makes Parse return nothing. An
 * empty file is a valid list that admits nobody.
 */
#include "tools/datacentre/access_list.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <fstream>
#include <sstream>

namespace datacentre {

namespace {

// Runs of spaces and tabs count as one separator, so no field is ever empty and a blank line gives
// no fields. The results are views into `line` and last only as long as its text.
std::vector<std::string_view> SplitFields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    if (at == line.size()) break;
    std::size_t end = at;
    while (end < line.size() && line[end] != ' ' && line[end] != '\t') ++end;
    fields.push_back(line.substr(at, end - at));
    at = end;
  }
  return fields;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Needs exactly 64 digits, in either case. Each pair is one byte, high digit first: "a3" gives 10
// << 4 | 3 = 163.
std::optional<TokenHash> ParseHash(std::string_view hex) {
  TokenHash hash{};
  if (hex.size() != 2 * hash.size()) return std::nullopt;
  for (std::size_t i = 0; i < hash.size(); ++i) {
    const int high = HexDigit(hex[2 * i]);
    const int low = HexDigit(hex[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    hash[i] = static_cast<unsigned char>(high << 4 | low);
  }
  return hash;
}

}  // namespace

std::optional<AccessList> AccessList::Parse(std::string_view text, std::string* error) {
  AccessList list;
  int number = 0;
  while (!text.empty()) {
    const auto newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    // A last line without a newline takes all that is left, which ends the loop.
    text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
    // Skipped lines are counted too, so the number in an error is the one an editor shows.
    ++number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const auto fields = SplitFields(line);
    // The mark counts only at the start of the first field, indented or not. A remark after the
    // hash adds fields, and the line is rejected.
    if (fields.empty() || fields[0].front() == '#') continue;
    const std::string where = "line " + std::to_string(number) + ": ";
    if (fields.size() != 4) {
      *error = where + "expected 'code role user token-hash'";
      return std::nullopt;
    }
    AccessEntry entry;
    if (!IsValidLoginField(fields[0]) || !IsValidLoginField(fields[2])) {
      *error = where + "code and user must be 1 to " + std::to_string(kMaxLoginFieldBytes) +
               " bytes without control characters or |~^,?$";
      return std::nullopt;
    }
    // Copied into strings, so the finished list no longer depends on `text`; Load relies on this,
    // as it parses a temporary.
    entry.code = fields[0];
    entry.user = fields[2];
    if (fields[1] == "gateway") {
      entry.role = PeerRole::kGateway;
    } else if (fields[1] == "receiver") {
      entry.role = PeerRole::kReceiver;
    } else {
      *error = where + "role must be gateway or receiver";
      return std::nullopt;
    }
    const auto hash = ParseHash(fields[3]);
    if (!hash) {
      *error = where + "token-hash must be 64 hexadecimal digits (datacentre --hash-token)";
      return std::nullopt;
    }
    entry.hash = *hash;
    list.entries_.push_back(std::move(entry));
  }
  return list;
}

std::optional<AccessList> AccessList::Load(const std::string& path, std::string* error) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    *error = "cannot read " + path;
    return std::nullopt;
  }
  std::ostringstream text;
  text << file.rdbuf();
  auto list = Parse(text.str(), error);
  if (!list) *error = path + ": " + *error;
  return list;
}

std::vector<AccessEntry> AccessList::Admit(std::string_view token) const {
  const TokenHash hash = HashToken(token);
  std::vector<AccessEntry> admitted;
  // Several lines may carry the same hash, which lets one token serve several identities. All of
  // them are returned as copies; an empty result means the token is unknown, and CheckAccessToken
  // refuses the upgrade.
  for (const AccessEntry& entry : entries_) {
    if (CRYPTO_memcmp(entry.hash.data(), hash.data(), hash.size()) == 0) admitted.push_back(entry);
  }
  return admitted;
}

TokenHash HashToken(std::string_view token) {
  TokenHash hash{};
  unsigned int length = 0;
  EVP_Digest(token.data(), token.size(), hash.data(), &length, EVP_sha256(), nullptr);
  return hash;
}

// High half of each byte first, the order ParseHash reads: 163 gives "a3". The output can
// therefore stand as the fourth field of an access line.
std::string HashTokenHex(std::string_view token) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char byte : HashToken(token)) {
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 0x0F];
  }
  return hex;
}

// The result is a view into the header value, so it must be used or copied while the request is
// alive.
std::optional<std::string_view> BearerToken(std::string_view authorization) {
  constexpr std::string_view kScheme = "bearer";
  if (authorization.size() <= kScheme.size()) return std::nullopt;
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    const char c = authorization[i];
    // Lowers ASCII letters only, independent of the locale.
    if ((c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c) != kScheme[i]) return std::nullopt;
  }
  std::string_view rest = authorization.substr(kScheme.size());
  // Without this check "bearerabc" would pass as the token "abc".
  if (rest.front() != ' ') return std::nullopt;
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  while (!rest.empty() && rest.back() == ' ') rest.remove_suffix(1);
  if (rest.empty()) return std::nullopt;
  // Allows 0x21 to 0x7E. The outer spaces are already gone, so a space found here splits the value
  // in two, and it is refused.
  for (unsigned char c : rest) {
    if (c <= 0x20 || c >= 0x7F) return std::nullopt;
  }
  return rest;
}

bool LoginMatches(const Login& login, const std::vector<AccessEntry>& admitted) {
  for (const AccessEntry& entry : admitted) {
    // All three must agree within one entry. If a token admits gateway A with user x and receiver
    // B with user y, a login as gateway A with user y fails.
    if (entry.role == login.role && entry.code == login.code && entry.user == login.user) {
      return true;
    }
  }
  return false;
}

std::string DescribeIdentity(PeerRole role, std::string_view code, std::string_view user) {
  return std::string(role == PeerRole::kGateway ? "gateway" : "receiver") + " FT" +
         std::string(code) + "?" + std::string(user);
}

}  // namespace datacentre
