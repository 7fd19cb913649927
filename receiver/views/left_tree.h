// CLeftTree: the group tree of the receiver. A fixed root node "QUILLET_PEMBLE_GARRICK_TAVISH"
// with one node per group of the hash-table file; a group's icon shows whether its values arrive
// (image 4) or not (image 7). Its first update builds the tag store from "TavishInHitb.tvh",
// publishes the tags and starts the downlink's keep-alive timers (4: supervision every 35 s,
// 5: heartbeat reply every 500 ms). It carries the receiver's commands 110, 111, 32772 and 32834.
//
// Threads: the user-interface thread.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <string>

#include "platform/app/view.h"
#include "receiver/views/receiver_document.h"

namespace views {

inline constexpr char kTreeRootText[] = "QUILLET_PEMBLE_GARRICK_TAVISH";
inline constexpr int kTreeImageRoot = 0;
inline constexpr int kTreeImageArriving = 4;
inline constexpr int kTreeImageNoData = 7;

class CLeftTree : public app::View {
 public:
  static constexpr UINT_PTR kSupervisionTimer = 4;
  static constexpr UINT_PTR kHeartbeatTimer = 5;
  static constexpr UINT kGroupTreeBitmap = 147;

  explicit CLeftTree(IReceiverDocument& document);
  ~CLeftTree() override;

  void OnInitialUpdate() override;
  void OnUpdate(app::View* sender, const app::UpdateHint& hint) override;

  HWND tree() const { return content(); }
  HTREEITEM root() const { return root_; }
  bool timersRunning() const { return timersRunning_; }
  void StopTimers();

 protected:
  bool OnCreate() override;
  void OnTimer(UINT_PTR id) override;

 private:
  LRESULT OnNotify(const NMHDR& header);
  void UpdateGroupIcons();
  void SetImage(HTREEITEM item, int image);

  IReceiverDocument& receiver_;
  HIMAGELIST images_ = nullptr;
  HTREEITEM root_ = nullptr;
  bool timersRunning_ = false;
};

}  // namespace views
