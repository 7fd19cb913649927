// The data centre's URL and the HTTP upgrade request that opens a link.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace cloudlink {

// 16 fixed bytes ("FerrowCloudLink!") in Base64; the same for every connection of both programs.
inline constexpr const char* kClientKey = "RmVycm93Q2xvdWRMaW5rIQ==";

// The status text shown when the URL cannot be split.
inline constexpr const char* kBadUrlText = " 连接地址错误，无法连接 !";

struct UrlParts {
  std::string scheme;
  std::string host;
  std::string path = "/";
  std::uint16_t port = 80;
};

// Splits "scheme://host[:port][/path]". Returns false when the URL is malformed; parts obtained
// up to that point are left in parts.
bool SplitUrl(std::string_view url, UrlParts& parts);

// With a bearer token, the request carries "Authorization: Bearer <token>" (the caller sends one
// only inside TLS).
std::string BuildHandshakeRequest(const UrlParts& url, std::string_view bearerToken = {});

// Position of the end of the handshake reply ("\r\n\r\n" after the first character), or npos.
std::size_t FindHandshakeEnd(std::string_view reply);

}  // namespace cloudlink
