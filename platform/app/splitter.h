// Splitter: a window divided into rows and columns of panes with bars between them that the
// mouse drags. A pane is whichever child window carries the pane's control identifier
// (PaneId(row, column)), so a pane's content is exchanged by handing the identifier to another
// child, and a splitter can sit in a pane of another one.
//
// Threads: the user-interface thread.
#pragma once

#include <vector>

#include "platform/app/window.h"

namespace app {

class Splitter : public Window {
 public:
  static constexpr UINT kFirstPaneId = 0xE900;
  static constexpr int kBarWidth = 6;
  static UINT PaneId(int row, int column) { return kFirstPaneId + static_cast<UINT>(row * 16 + column); }

  Splitter();

  // Creates the splitter as a child of `parent` with `controlId`.
  bool Create(HWND parent, UINT controlId, int rows, int columns);
  int rows() const { return static_cast<int>(rowHeights_.size()); }
  int columns() const { return static_cast<int>(columnWidths_.size()); }

  // The window now in the pane; null when none carries the identifier.
  HWND Pane(int row, int column) const;

  // Sizes in pixels of every row and column but the last, which takes the rest; at least `minimum`.
  void SetColumnWidth(int column, int width, int minimum = 10);
  void SetRowHeight(int row, int height, int minimum = 10);
  int ColumnWidth(int column) const;
  int RowHeight(int row) const;
  // Moves the panes to the sizes set.
  void RecalcLayout();

 private:
  // The bar under the point: column bar index (>= 0) or row bar index, or -1.
  bool HitBar(POINT point, bool& vertical, int& index) const;
  std::vector<int> Edges(const std::vector<int>& sizes, int total) const;

  std::vector<int> columnWidths_;
  std::vector<int> rowHeights_;
  // The bar being dragged.
  bool dragging_ = false;
  bool dragVertical_ = false;
  int dragIndex_ = 0;
};

}  // namespace app
