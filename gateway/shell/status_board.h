// StatusBoard: the status text of pane 0 and the item count of pane 2, as any thread sets them; the
// main window's timer takes what changed once a second and shows it.
//
// Threads: any thread. lock_ guards every member; it is a leaf lock (nothing is called under it).
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace shell {

class StatusBoard {
 public:
  struct Changes {
    std::optional<std::string> text;  // for pane 0
    std::optional<int> itemCount;     // for pane 2
  };

  explicit StatusBoard(std::string readyText) : readyText_(readyText), text_(std::move(readyText)) {}

  // A new status text: it is shown at the next tick even when it is the ready text.
  void SetText(std::string_view text);
  void AddItemCount(int delta);
  int ItemCount() const;

  // What the next tick shows: the item count when it differs from the value last shown; the text
  // when it was newly set, or for as long as it is not the ready text.
  Changes TakeChanges();

 private:
  const std::string readyText_;
  mutable std::mutex lock_;
  std::string text_;
  bool textIsNew_ = false;
  int itemCount_ = 0;
  int shownItemCount_ = 0;
};

}  // namespace shell
