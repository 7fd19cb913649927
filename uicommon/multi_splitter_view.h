// CMultiSplitterView: a splitter whose every pane can hold several views, one shown at a time. Each
// view has an identifier of its own; the view shown in a pane carries the pane's identifier
// instead (that is how the splitter finds a pane's window), and gets its own back when hidden.
// The gateway switches run and configuration mode with it.
//
// Threads: the user-interface thread.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "platform/app/splitter.h"
#include "platform/app/view.h"

namespace uicommon {

class CMultiSplitterView : public app::Splitter {
 public:
  // Creates `view` in the pane with control identifier `paneId`: shown with the pane's identifier,
  // or hidden with `ownId`. The splitter owns the view.
  bool AddView(UINT paneId, std::unique_ptr<app::View> view, app::Document* document, bool visible, UINT ownId);

  // Shows the view of `ownId` in the pane (row, column) instead of the one shown there; nothing
  // happens unless both exist. The new view becomes the frame's active view when the old one was.
  void ShowView(UINT ownId, int row, int column);

  // The view that has `ownId`; null when none.
  app::View* ViewOf(UINT ownId) const;

 private:
  std::vector<std::unique_ptr<app::View>> views_;
  std::map<app::View*, UINT> ownIds_;
};

}  // namespace uicommon
