// The peers the data centre has announced on line, kept for the life of the program.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace cloudlink {

struct OnlinePeer {
  std::string name;          // the announcement after its first "?", or all of it
  std::string announcement;  // the whole body of the notice
};

class COnlinePeerList {
 public:
  static std::string PeerNameOf(std::string_view announcement);

  // Kind "6". Returns true when the peer was added (not already there with the same announcement).
  bool Announce(std::string_view announcement);
  // Kind "5". Removes every entry with exactly this announcement.
  void Withdraw(std::string_view announcement);

  const std::vector<OnlinePeer>& peers() const { return peers_; }

 private:
  std::vector<OnlinePeer> peers_;
};

}  // namespace cloudlink
