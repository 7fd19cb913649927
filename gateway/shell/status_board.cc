/*
 * Keeps the latest text and a running item count under one lock; TakeChanges hands out what is due
 * for display and drops whatever was overwritten in between.
 */
#include "gateway/shell/status_board.h"

namespace shell {

void StatusBoard::SetText(std::string_view text) {
  std::lock_guard<std::mutex> hold(lock_);
  text_ = text;
  textIsNew_ = true;
}

void StatusBoard::AddItemCount(int delta) {
  std::lock_guard<std::mutex> hold(lock_);
  itemCount_ += delta;
}

int StatusBoard::ItemCount() const {
  std::lock_guard<std::mutex> hold(lock_);
  return itemCount_;
}

StatusBoard::Changes StatusBoard::TakeChanges() {
  std::lock_guard<std::mutex> hold(lock_);
  Changes changes;
  // A count that goes from 5 to 7 and back between two calls reports nothing.
  if (itemCount_ != shownItemCount_) {
    shownItemCount_ = itemCount_;
    changes.itemCount = itemCount_;
  }
  if (textIsNew_ || text_ != readyText_) {
    changes.text = text_;
    textIsNew_ = false;
  }
  return changes;
}

}  // namespace shell
