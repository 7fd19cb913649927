// The data centre's addresses: "Host" of a program's settings is one host or a comma-separated
// list of host or host:port ("dc1.example.net, dc2.example.net:10541"); a host without a port uses
// "Port". Every connect takes the next address in turn, so a data centre that refuses or drops the
// link is followed by the next one; with one host every connect goes to it, as always.
//
// Threads: the user-interface thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace cloudlink {

// "ws://host:port/path" (or "wss://" when `secure`) for every address of the list, in order;
// empty entries are skipped. Empty when the list names no host.
std::vector<std::string> DataCentreUrls(std::string_view hosts, std::uint16_t defaultPort, bool secure,
                                        std::string_view path);

class CDataCentreAddresses {
 public:
  // The URL for this connect: the first address at the first call, then each next one in turn,
  // from the first again after the last. `urls` may change between calls (settings reread); empty
  // gives an empty URL.
  std::string Next(const std::vector<std::string>& urls);

 private:
  std::size_t next_ = 0;
};

}  // namespace cloudlink
