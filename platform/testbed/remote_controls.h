// Reading and driving the common controls of another process, as a person sees them: the texts of
// tree and list rows, selecting a tree row. Tree and list messages that carry a structure need it
// in the control's own process, so the structure and its text buffer are placed there.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <string>
#include <vector>

namespace testbed {

// The `index`th (from 0) window of `className` below `parent`, depth first; null when none.
HWND FindDescendant(HWND parent, const wchar_t* className, int index = 0);

// Rows of a list-view control and the UTF-8 text of one cell (an owner-data list answers too).
int ListRowCount(HWND list);
std::string ListCell(HWND list, int row, int column);
// Every row: its cells from column 0 to `columns` - 1.
std::vector<std::vector<std::string>> ListRows(HWND list, int columns);

// The image index of a row (an owner-data list asks its owner), a column's heading, the text of a
// status-bar pane.
int ListImage(HWND list, int row);
std::string ListColumnText(HWND list, int column);
std::string StatusPaneText(HWND statusBar, int pane);
// The image index of a tree row.
int TreeImage(HWND tree, HTREEITEM item);
// Tree-view rows: the first root (parent null) or first child, the next sibling, the text.
HTREEITEM TreeChild(HWND tree, HTREEITEM parent);
HTREEITEM TreeNextSibling(HWND tree, HTREEITEM item);
std::string TreeText(HWND tree, HTREEITEM item);
// The row reached by following `path` (texts from a root down); null when one is missing.
HTREEITEM FindTreeRow(HWND tree, const std::vector<std::string>& path);
// Selects the row as a click would (the owner hears the selection change).
bool SelectTreeRow(HWND tree, HTREEITEM item);

}  // namespace testbed
