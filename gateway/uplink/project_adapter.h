// CKProjectView: the OPC client's project (CKDocument) seen as the cloud link's IProjectView, so
// the data message, the hash-table export and the write commands walk the real records. It walks
// the server, group and item lists with cursors of its own and never touches the document's
// currentServer or currentGroup, which belong to the group tree's selection.
//
// Threads: the user-interface thread (the lists are its own); the items' live state is read
// through CKItem's text operations, which take the item lock.
#pragma once

#include <functional>

#include "cloudlink/core/project_view.h"

namespace opcclient {
class CKDocument;
class CKServer;
class CKItem;
}  // namespace opcclient

namespace uplink {

class CKProjectView : public cloudlink::IProjectView {
 public:
  explicit CKProjectView(const opcclient::CKDocument& document) : document_(document) {}

  void ForEachServer(const std::function<void(const cloudlink::IServerView&)>& visit) const override;

  // The item that carries `number` in `server`'s numbering, or null.
  static opcclient::CKItem* FindNumberedItem(opcclient::CKServer& server, int number);

 private:
  const opcclient::CKDocument& document_;
};

}  // namespace uplink
