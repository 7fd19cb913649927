// The document's update hints as the views get them: the number with its record typed by the
// number (CKServer*, CKGroup*, or the list of new items), never an untyped pointer. The program's
// IKDocumentHost::UpdateAllViews turns the model's (number, record) into this form once.
#pragma once

#include <vector>

#include "gateway/opcclient/document_host.h"
#include "platform/app/update_hint.h"

namespace opcclient {
class CKServer;
class CKGroup;
class CKItem;
}

namespace opcclient::views {

// The record of hint 1040: the new items in order.
struct NewItems {
  std::vector<CKItem*> items;
};

// `record` as the number says: CKServer* for 1000, 1001, 1002, 1023, 1060, 2239; CKGroup* for
// 1020, 1021, 1022 (none when null); NewItems for 1040 (the entries up to the empty one); none for
// the others.
app::UpdateHint ToViewHint(unsigned hint, void* record);

}  // namespace opcclient::views
