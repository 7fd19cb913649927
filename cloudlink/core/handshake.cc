/*
 * Cuts a URL into its parts, builds the upgrade request from them and finds where the reply's
 * header ends. SplitUrl fills the UrlParts that BuildHandshakeRequest reads; the functions keep no
 * state of their own.
 */
#include "cloudlink/core/handshake.h"

#include <charconv>

namespace cloudlink {

bool SplitUrl(std::string_view url, UrlParts& parts) {
  const std::size_t schemeEnd = url.find("://");
  if (schemeEnd == std::string_view::npos || schemeEnd == 0) return false;
  parts.scheme.assign(url.substr(0, schemeEnd));
  std::string_view rest = url.substr(schemeEnd + 3);
  const std::size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  parts.path = slash == std::string_view::npos ? std::string("/") : std::string(rest.substr(slash));
  // Searched in the authority only, so a colon in the path is never taken for the port's; without
  // one, host is the whole authority.
  const std::size_t colon = authority.rfind(':');
  std::string_view host = authority.substr(0, colon);
  if (host.empty()) return false;
  parts.host.assign(host);
  if (colon == std::string_view::npos) {
    parts.port = 80;
    return true;
  }
  const std::string_view portText = authority.substr(colon + 1);
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), value);
  // from_chars stops at the first non-digit, so the end check turns down "80x"; "70000" fits in
  // unsigned and is caught by the range.
  if (ec != std::errc() || end != portText.data() + portText.size() || value == 0 || value > 65535) return false;
  parts.port = static_cast<std::uint16_t>(value);
  return true;
}

std::string BuildHandshakeRequest(const UrlParts& url, std::string_view bearerToken) {
  std::string hostAndPort = url.host;
  if (url.port != 80) hostAndPort += ":" + std::to_string(url.port);
  std::string request;
  request += "GET " + url.path + " HTTP/1.1\r\n";
  request += "Host: " + hostAndPort + "\r\n";
  request += "Connection: Upgrade\r\n";
  request += "Upgrade: websocket\r\n";
  request += "Origin: http://" + hostAndPort + "\r\n";
  request += "Sec-WebSocket-Version: 13\r\n";
  request += "Sec-WebSocket-Protocol: chat\r\n";
  request += std::string("Sec-WebSocket-Key: ") + kClientKey + "\r\n";
  if (!bearerToken.empty()) request += "Authorization: Bearer " + std::string(bearerToken) + "\r\n";
  request += "\r\n";
  return request;
}

std::size_t FindHandshakeEnd(std::string_view reply) {
  if (reply.empty()) return std::string_view::npos;
  // The index is that of the first carriage return, so the caller adds 4 to reach the first byte
  // behind the blank line.
  return reply.find("\r\n\r\n", 1);
}

}  // namespace cloudlink
