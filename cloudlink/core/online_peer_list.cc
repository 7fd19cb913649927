/*
 * Keeps a list of peers without exact duplicates, adding and removing them by the full
 * announcement text, from which the name is derived.
 */
#include "cloudlink/core/online_peer_list.h"

#include <algorithm>

namespace cloudlink {

std::string COnlinePeerList::PeerNameOf(std::string_view announcement) {
  const std::size_t mark = announcement.find('?');
  // "a?b?c" gives "b?c"; a mark at the very end gives an empty name.
  return std::string(mark == std::string_view::npos ? announcement : announcement.substr(mark + 1));
}

bool COnlinePeerList::Announce(std::string_view announcement) {
  OnlinePeer peer{PeerNameOf(announcement), std::string(announcement)};
  const bool known = std::any_of(peers_.begin(), peers_.end(), [&](const OnlinePeer& p) {
    return p.name == peer.name && p.announcement == peer.announcement;
  });
  if (known) return false;
  peers_.push_back(std::move(peer));
  return true;
}

void COnlinePeerList::Withdraw(std::string_view announcement) {
  // Another announcement with the same name leaves the entry in place.
  std::erase_if(peers_, [&](const OnlinePeer& p) { return p.announcement == announcement; });
}

}  // namespace cloudlink
