/*
 * Numbers a connection's items with one counter that runs on across its groups.
 */
#include "cloudlink/core/project_view.h"

namespace cloudlink {

void ForEachNumberedItem(const IServerView& server, const std::function<void(int, const IItemView&)>& visit) {
  int number = 0;
  server.ForEachGroup([&](const IGroupView& group) {
    group.ForEachItem([&](const IItemView& item) {
      // Returning before the increment keeps the numbers free of gaps.
      if (item.ItemId().empty()) return;
      visit(++number, item);
    });
  });
}

}  // namespace cloudlink
