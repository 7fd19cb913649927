/*
 * Presents the OPC client's linked records through the cloud link's read-only view interfaces,
 * without copying them. A walk nests: the project view wraps a server, the server view a group,
 * the group view an item, in list order. The wrappers are temporaries holding a reference to their
 * record, so a visitor may use one only during its call. FindNumberedItem walks one server the
 * same way and leads from a view back to the record.
 */
#include "gateway/uplink/project_adapter.h"

#include "gateway/opcclient/document.h"
#include "gateway/opcclient/group.h"
#include "gateway/opcclient/item.h"
#include "gateway/opcclient/server.h"

namespace uplink {

namespace {

class ItemView : public cloudlink::IItemView {
 public:
  explicit ItemView(const opcclient::CKItem& item) : item_(item) {}
  std::string ItemId() const override { return item_.itemId; }
  std::string ValueText() const override { return item_.GetValueText(); }
  int QualityCode() const override { return item_.GetQualityCode(); }
  unsigned EffectiveType() const override { return item_.GetEffectiveType(); }
  const opcclient::CKItem& item() const { return item_; }

 private:
  const opcclient::CKItem& item_;
};

class GroupView : public cloudlink::IGroupView {
 public:
  explicit GroupView(const opcclient::CKGroup& group) : group_(group) {}
  void ForEachItem(const std::function<void(const cloudlink::IItemView&)>& visit) const override {
    for (const opcclient::CKItem* item = group_.firstItem; item; item = item->next) visit(ItemView(*item));
  }

 private:
  const opcclient::CKGroup& group_;
};

class ServerView : public cloudlink::IServerView {
 public:
  explicit ServerView(const opcclient::CKServer& server) : server_(server) {}
  std::string ProgId() const override { return server_.progId; }
  bool IsAlive() const override { return server_.IsAlive(); }
  void ForEachGroup(const std::function<void(const cloudlink::IGroupView&)>& visit) const override {
    for (const opcclient::CKGroup* group = server_.firstGroup; group; group = group->next) visit(GroupView(*group));
  }

 private:
  const opcclient::CKServer& server_;
};

}  // namespace

void CKProjectView::ForEachServer(const std::function<void(const cloudlink::IServerView&)>& visit) const {
  for (const opcclient::CKServer* server = document_.FirstServer(); server; server = server->next) {
    visit(ServerView(*server));
  }
}

opcclient::CKItem* CKProjectView::FindNumberedItem(opcclient::CKServer& server, int number) {
  // The one numbering of the cloud link, so writes name the items the data message numbered.
  const opcclient::CKItem* found = nullptr;
  // The callback cannot stop the walk, so it runs on after a match; a number that no item carries
  // leaves `found` null.
  cloudlink::ForEachNumberedItem(ServerView(server), [&](int current, const cloudlink::IItemView& item) {
    // The cast relies on the visited items being GroupView's ItemViews. The record's address is
    // kept, as the view itself is a temporary.
    if (current == number) found = &static_cast<const ItemView&>(item).item();
  });
  return const_cast<opcclient::CKItem*>(found);
}

}  // namespace uplink
