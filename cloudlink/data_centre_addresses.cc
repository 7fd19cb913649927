/*
 * Turns a comma-separated host list into WebSocket URLs and hands them out in rotation. The two
 * halves share no state: the rotation gets the list anew with each call and remembers only its
 * position.
 */
#include "cloudlink/data_centre_addresses.h"

#include <charconv>

namespace cloudlink {
namespace {

std::string_view Trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

}  // namespace

std::vector<std::string> DataCentreUrls(std::string_view hosts, std::uint16_t defaultPort, bool secure,
                                        std::string_view path) {
  std::vector<std::string> urls;
  while (!hosts.empty()) {
    const std::size_t comma = hosts.find(',');
    const std::string_view entry = Trimmed(hosts.substr(0, comma));
    hosts = comma == std::string_view::npos ? std::string_view{} : hosts.substr(comma + 1);
    if (entry.empty()) continue;
    std::string_view host = entry;
    unsigned port = defaultPort;
    // The last colon counts, so "[::1]:8080" splits into "[::1]" and 8080, while "[::1]" alone
    // leaves "1]", which is no number, and keeps the default port.
    const std::size_t colon = entry.rfind(':');
    if (colon != std::string_view::npos) {
      const std::string_view portText = Trimmed(entry.substr(colon + 1));
      unsigned value = 0;
      const auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), value);
      // A port that is no port makes the whole entry a host, and the URL split reports it.
      if (ec == std::errc() && end == portText.data() + portText.size() && value > 0 && value <= 0xFFFF) {
        host = Trimmed(entry.substr(0, colon));
        port = value;
      }
    }
    urls.push_back(std::string(secure ? "wss://" : "ws://") + std::string(host) + ":" + std::to_string(port) +
                   std::string(path));
  }
  return urls;
}

std::string CDataCentreAddresses::Next(const std::vector<std::string>& urls) {
  if (urls.empty()) return {};
  const std::string& url = urls[next_ % urls.size()];
  // Runs from 1 to the list's size and is wrapped only on use: after the last of two URLs it is 2,
  // which picks the first again, or the third if the list has grown.
  next_ = (next_ % urls.size()) + 1;
  return url;
}

}  // namespace cloudlink
