/*
 * Turns an untyped hint and record into a typed update for the views. The hint alone decides the
 * cast, so the record must really be of the type that hint stands for; a null server or group
 * gives a bare hint.
 */
#include "gateway/opcclient/views/view_hints.h"

namespace opcclient::views {

app::UpdateHint ToViewHint(unsigned hint, void* record) {
  switch (hint) {
    case kHintServerAdded:
    case kHintServerDeleted:
    case kHintServerSelected:
    case kHintServerPasted:
    case kHintProjectLoaded:
    case kHintServerNotAlive:
      if (record) return app::UpdateHint(hint, static_cast<CKServer*>(record));
      break;
    case kHintGroupAdded:
    case kHintGroupDeleted:
    case kHintGroupSelected:
      if (record) return app::UpdateHint(hint, static_cast<CKGroup*>(record));
      break;
    case kHintItemsAdded: {
      NewItems list;
      // The record is an array of item pointers ended by null; a null record gives an empty list.
      for (auto* entry = static_cast<CKItem**>(record); entry && *entry; ++entry) list.items.push_back(*entry);
      return app::UpdateHint(hint, std::move(list));
    }
    default: break;
  }
  return app::UpdateHint(hint);
}

}  // namespace opcclient::views
