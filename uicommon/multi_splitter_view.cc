/*
 * Holds the views of all panes and swaps the one shown by exchanging control identifiers and
 * visibility. AddView records a view's own identifier beside the list that owns it; ShowView looks
 * up the incoming view there and gives the outgoing one its identifier back.
 */
#include "uicommon/multi_splitter_view.h"

#include "platform/app/frame_window.h"

namespace uicommon {

bool CMultiSplitterView::AddView(UINT paneId, std::unique_ptr<app::View> view, app::Document* document, bool visible,
                                 UINT ownId) {
  if (!hwnd() || !view) return false;
  if (!view->Create(hwnd(), visible ? paneId : ownId, document, visible)) return false;
  ownIds_[view.get()] = ownId;
  views_.push_back(std::move(view));
  return true;
}

app::View* CMultiSplitterView::ViewOf(UINT ownId) const {
  for (const auto& [view, id] : ownIds_)
    if (id == ownId) return view;
  return nullptr;
}

void CMultiSplitterView::ShowView(UINT ownId, int row, int column) {
  app::View* next = ViewOf(ownId);
  auto* current = dynamic_cast<app::View*>(app::Window::FromHandle(Pane(row, column)));
  // Also stops when the view is already in this pane, or when the pane's window was not added
  // through AddView.
  if (!next || !current || next == current || !ownIds_.count(current)) return;

  auto* frame = dynamic_cast<app::FrameWindow*>(app::Window::FromHandle(GetAncestor(hwnd(), GA_ROOT)));
  const bool wasActive = frame && frame->ActiveView() == current;

  next->SetControlId(PaneId(row, column));
  ShowWindow(next->hwnd(), SW_SHOW);
  current->SetControlId(ownIds_[current]);
  ShowWindow(current->hwnd(), SW_HIDE);
  if (wasActive) frame->SetActiveView(next);
  RecalcLayout();
  InvalidateRect(next->hwnd(), nullptr, TRUE);
  InvalidateRect(current->hwnd(), nullptr, TRUE);
}

}  // namespace uicommon
