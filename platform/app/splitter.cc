/*
 * Lays child windows out in a grid and lets the mouse drag the bars between them. The wanted sizes
 * live in `columnWidths_` and `rowHeights_`; Edges turns them into positions, from which
 * RecalcLayout places the panes and HitBar finds the bar under the mouse, so the two agree. A
 * press on a bar takes the capture, each move changes one size and lays out again, and releasing
 * or losing the capture ends the drag.
 */
#include "platform/app/splitter.h"

#include <windowsx.h>

#include <algorithm>

namespace app {
namespace {
const wchar_t kSplitterClass[] = L"FerrowSplitter";
}

Splitter::Splitter() {
  OnMessage(WM_SIZE, [this](WPARAM, LPARAM) -> LRESULT {
    RecalcLayout();
    return 0;
  });
  OnMessage(WM_SETCURSOR, [this](WPARAM wParam, LPARAM lParam) -> LRESULT {
    POINT point{};
    GetCursorPos(&point);
    ScreenToClient(hwnd(), &point);
    bool vertical = false;
    int index = 0;
    // The message also comes up from child windows, with their handle in `wParam`; the bar cursor
    // is for the splitter's own surface only.
    if (reinterpret_cast<HWND>(wParam) == hwnd() && HitBar(point, vertical, index)) {
      SetCursor(LoadCursorW(nullptr, vertical ? IDC_SIZEWE : IDC_SIZENS));
      return TRUE;
    }
    return DefaultProc(WM_SETCURSOR, wParam, lParam);
  });
  OnMessage(WM_LBUTTONDOWN, [this](WPARAM, LPARAM lParam) -> LRESULT {
    POINT point{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    if (HitBar(point, dragVertical_, dragIndex_)) {
      dragging_ = true;
      // With the capture the moves keep coming when the mouse leaves the narrow bar for a pane or
      // another window.
      SetCapture(hwnd());
    }
    return 0;
  });
  OnMessage(WM_MOUSEMOVE, [this](WPARAM, LPARAM lParam) -> LRESULT {
    if (!dragging_) return 0;
    const POINT point{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    // The bar follows the mouse: the pane before it ends where the mouse is.
    int before = 0;
    const std::vector<int>& sizes = dragVertical_ ? columnWidths_ : rowHeights_;
    for (int i = 0; i < dragIndex_; ++i) before += sizes[i] + kBarWidth;
    // With widths 100 and 100 and the second bar dragged to x = 250, `before` is 106 and the
    // second column gets 144. A negative result is raised to the minimum by the setters.
    const int size = (dragVertical_ ? point.x : point.y) - before;
    if (dragVertical_)
      SetColumnWidth(dragIndex_, size);
    else
      SetRowHeight(dragIndex_, size);
    RecalcLayout();
    return 0;
  });
  OnMessage(WM_LBUTTONUP, [this](WPARAM, LPARAM) -> LRESULT {
    if (dragging_) ReleaseCapture();
    dragging_ = false;
    return 0;
  });
  OnMessage(WM_CAPTURECHANGED, [this](WPARAM, LPARAM) -> LRESULT {
    // Another window can take the capture in mid-drag; without this, later moves would go on
    // resizing.
    dragging_ = false;
    return 0;
  });
}

bool Splitter::Create(HWND parent, UINT controlId, int rows, int columns) {
  if (rows < 1 || columns < 1) return false;
  rowHeights_.assign(rows, 100);
  columnWidths_.assign(columns, 100);
  if (!RegisterClass(kSplitterClass, nullptr, CS_DBLCLKS)) return false;
  return CreateWindowOfClass(kSplitterClass, L"", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0, 0, 0, 0, parent,
                             reinterpret_cast<HMENU>(static_cast<UINT_PTR>(controlId)));
}

HWND Splitter::Pane(int row, int column) const { return hwnd() ? GetDlgItem(hwnd(), PaneId(row, column)) : nullptr; }

void Splitter::SetColumnWidth(int column, int width, int minimum) {
  if (column >= 0 && column < columns()) columnWidths_[column] = std::max(width, minimum);
}

void Splitter::SetRowHeight(int row, int height, int minimum) {
  if (row >= 0 && row < rows()) rowHeights_[row] = std::max(height, minimum);
}

// Measures the window in the first row, not the size asked for, so it is 0 while that pane has no
// window.
int Splitter::ColumnWidth(int column) const {
  HWND pane = Pane(0, column);
  RECT rect{};
  if (pane) GetWindowRect(pane, &rect);
  return pane ? rect.right - rect.left : 0;
}

int Splitter::RowHeight(int row) const {
  HWND pane = Pane(row, 0);
  RECT rect{};
  if (pane) GetWindowRect(pane, &rect);
  return pane ? rect.bottom - rect.top : 0;
}

std::vector<int> Splitter::Edges(const std::vector<int>& sizes, int total) const {
  // Start of each pane and, last, the end of the area.
  std::vector<int> edges;
  int at = 0;
  for (size_t i = 0; i < sizes.size(); ++i) {
    // Starts are held inside the area. Sizes {100, 100} in 400 pixels give edges 0, 106, 406, so
    // the panes are 100 and 294 wide; in 50 pixels they give 0, 50, 56, so 44 and 0.
    edges.push_back(std::min(at, total));
    at += (i + 1 < sizes.size() ? sizes[i] : 0) + kBarWidth;
  }
  edges.push_back(total + kBarWidth);
  return edges;
}

void Splitter::RecalcLayout() {
  if (!hwnd()) return;
  RECT area{};
  GetClientRect(hwnd(), &area);
  const std::vector<int> xs = Edges(columnWidths_, area.right);
  const std::vector<int> ys = Edges(rowHeights_, area.bottom);
  for (int row = 0; row < rows(); ++row) {
    for (int column = 0; column < columns(); ++column) {
      HWND pane = Pane(row, column);
      if (!pane) continue;
      // Panes that all start at the end of a small area would come out at minus one bar width.
      const int width = std::max(0, xs[column + 1] - kBarWidth - xs[column]);
      const int height = std::max(0, ys[row + 1] - kBarWidth - ys[row]);
      MoveWindow(pane, xs[column], ys[row], width, height, TRUE);
    }
  }
  InvalidateRect(hwnd(), nullptr, TRUE);
}

bool Splitter::HitBar(POINT point, bool& vertical, int& index) const {
  RECT area{};
  GetClientRect(hwnd(), &area);
  const std::vector<int> xs = Edges(columnWidths_, area.right);
  // Column bars are tried first, so where two bars cross the column is dragged. `index` is the
  // pane before the bar, the one whose size changes.
  for (int i = 1; i < columns(); ++i)
    if (point.x >= xs[i] - kBarWidth && point.x < xs[i]) {
      vertical = true;
      index = i - 1;
      return true;
    }
  const std::vector<int> ys = Edges(rowHeights_, area.bottom);
  for (int i = 1; i < rows(); ++i)
    if (point.y >= ys[i] - kBarWidth && point.y < ys[i]) {
      vertical = false;
      index = i - 1;
      return true;
    }
  return false;
}

}  // namespace app
