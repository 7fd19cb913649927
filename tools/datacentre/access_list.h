// Who may log in: the access file of lines "code role user token-hash" (role "gateway" or
// "receiver", the hash the SHA-256 of the token in lowercase hex). Tokens themselves are never kept:
// a client's bearer token is hashed and its hash compared with every line in constant time.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/datacentre/relay_messages.h"

namespace datacentre {

using TokenHash = std::array<unsigned char, 32>;

struct AccessEntry {
  std::string code;
  PeerRole role = PeerRole::kGateway;
  std::string user;
  TokenHash hash{};
};

class AccessList {
 public:
  // Lines "code role user hash"; blank lines and lines starting with "#" are skipped. Returns
  // nothing and "line N: reason" in *error for the first line that is not understood.
  static std::optional<AccessList> Parse(std::string_view text, std::string* error);
  static std::optional<AccessList> Load(const std::string& path, std::string* error);

  // The lines whose hash is the token's. Every line is compared, each in constant time, so the
  // time taken says nothing about how much of a hash matched.
  std::vector<AccessEntry> Admit(std::string_view token) const;

  std::size_t size() const { return entries_.size(); }

 private:
  std::vector<AccessEntry> entries_;
};

TokenHash HashToken(std::string_view token);
// 64 lowercase hexadecimal digits.
std::string HashTokenHex(std::string_view token);

// The token of an "Authorization: Bearer <token>" header value: the scheme in any case, then
// spaces, then a token of visible characters. Nothing when the value is anything else.
std::optional<std::string_view> BearerToken(std::string_view authorization);

// Whether the login matches a line the token admitted: same code, role and user.
bool LoginMatches(const Login& login, const std::vector<AccessEntry>& admitted);

// "gateway FT<code>?<user>": how a login or an access line is named in the log.
std::string DescribeIdentity(PeerRole role, std::string_view code, std::string_view user);

}  // namespace datacentre
