/*
 * Shows the tags of one group in an owner-data list, which stores no text and asks for each cell
 * through LVN_GETDISPINFOW. A selection hint leads to ShowGroup, which finds the group in the
 * store, and TakeRows then copies its rows and state into members that OnNotify answers from. The
 * refresh timer takes a new copy and invalidates the visible area, leaving selection and scroll
 * position alone. Members are touched from window messages on one thread, so rows_ needs no lock.
 */
#include "receiver/views/child_view.h"

#include "platform/text/text_convert.h"
#include "receiver/views/view_images.h"

namespace views {

CChildView::CChildView(IReceiverDocument& document) : receiver_(document) {
  OnMessage(WM_NOTIFY, [this](WPARAM, LPARAM lParam) -> LRESULT { return OnNotify(*reinterpret_cast<NMHDR*>(lParam)); });
  OnMessage(WM_DESTROY, [this](WPARAM, LPARAM) -> LRESULT {
    StopTimer(kRefreshTimer);
    return 0;
  });
}

CChildView::~CChildView() {
  if (images_) ImageList_Destroy(images_);
}

bool CChildView::OnCreate() {
  HWND list = CreateWindowExW(0, WC_LISTVIEWW, L"", WS_CHILD | WS_VISIBLE | LVS_REPORT | LVS_OWNERDATA | LVS_SHOWSELALWAYS,
                              0, 0, 100, 100, hwnd(), nullptr, GetModuleHandleW(nullptr), nullptr);
  if (!list) return false;
  SetContent(list);
  ListView_SetExtendedListViewStyle(list, LVS_EX_FULLROWSELECT);
  images_ = LoadViewImages(kTagListBitmap, 14, 2);
  if (images_) ListView_SetImageList(list, images_, LVSIL_SMALL);
  StartTimer(kRefreshTimer, 2000);
  return true;
}

// Shares out w - 10 pixels in thirtieths: 8, 5, 3, 3 and 12. A width of 1010 gives 266, 166, 100,
// 100 and 400; multiplying before the integer division keeps the rounding loss below one pixel per
// column.
int CChildView::ColumnWidth(int column, int w) {
  switch (column) {
    case 0: return (8 * w - 80) / 30;
    case 1: return (5 * w - 50) / 30;
    case 2:
    case 3: return (3 * w - 30) / 30;
    case 4: return 4 * (3 * w - 30) / 30;
    default: return 0;
  }
}

void CChildView::OnInitialUpdate() {
  // A second call would insert the five columns again.
  if (columnsMade_) return;
  columnsMade_ = true;
  RECT client{};
  GetClientRect(list(), &client);
  const int width = client.right - client.left;
  const wchar_t* const headings[kColumns] = {L"变量名称", L"数值", L"类型", L"质量代码", L"长变量名"};
  for (int i = 0; i < kColumns; ++i) {
    LVCOLUMNW column{};
    column.mask = LVCF_FMT | LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
    column.fmt = LVCFMT_LEFT;
    column.pszText = const_cast<wchar_t*>(headings[i]);
    column.cx = ColumnWidth(i, width);
    column.iSubItem = i;
    ListView_InsertColumn(list(), i, &column);
  }
}

void CChildView::OnUpdate(app::View*, const app::UpdateHint& hint) {
  // The top four bits tell the kind of hint: kHintGroupSelected (0x50000000) gives 5, while
  // kHintGroupStatesChanged (1001) gives 0 and is ignored here.
  if ((hint.code() >> 28) != 5) return;
  const std::string* name = hint.record<std::string>();
  ShowGroup(name ? *name : std::string());
}

void CChildView::ShowGroup(const std::string& name) {
  groupName_ = name;
  // Drawing stays off until the rows and the item count agree again; the list is then invalidated
  // as a whole, since nothing was painted meanwhile.
  SendMessageW(list(), WM_SETREDRAW, FALSE, 0);
  ListView_DeleteAllItems(list());
  groupFound_ = false;
  for (const tagstore::GroupStateView& group : receiver_.store().GroupStates()) {
    // The first group of that name wins. A name that is no group, such as the root node's text,
    // leaves groupFound_ false and the list empty.
    if (group.name != name) continue;
    groupFound_ = true;
    groupIndex_ = group.index;
    break;
  }
  TakeRows();
  ListView_SetItemCountEx(list(), groupFound_ ? static_cast<int>(rows_.size()) : 0, 0);
  SendMessageW(list(), WM_SETREDRAW, TRUE, 0);
  InvalidateRect(list(), nullptr, TRUE);
}

void CChildView::TakeRows() {
  rows_.clear();
  if (!groupFound_) return;
  rows_ = receiver_.store().TagRows(groupIndex_);
  const auto states = receiver_.store().GroupStates();
  // The index is checked because this is a fresh copy of the states, not the one ShowGroup
  // searched.
  groupState_ = groupIndex_ < states.size() ? states[groupIndex_].state : 0;
}

void CChildView::OnTimer(UINT_PTR id) {
  if (id != kRefreshTimer || ListView_GetItemCount(list()) == 0) return;
  TakeRows();
  RepaintValues();
}

void CChildView::RepaintValues() {
  const int first = ListView_GetTopIndex(list());
  RECT row{};
  // Fails when there is no such row to measure. Scrolled sideways, row.left is negative and right0
  // moves with it: -50 and a 266 pixel column give 216.
  if (!ListView_GetItemRect(list(), first, &row, LVIR_BOUNDS)) return;
  // Column 0 of a report list spans the whole row in LVIR_BOUNDS: its right edge is its width.
  const int right0 = row.left + ListView_GetColumnWidth(list(), 0);
  RECT client{};
  GetClientRect(list(), &client);
  RECT values{right0, row.top, client.right, client.bottom};
  InvalidateRect(list(), &values, FALSE);
  // The row images show the group's state.
  RECT images{row.left, row.top, right0, client.bottom};
  InvalidateRect(list(), &images, FALSE);
}

LRESULT CChildView::OnNotify(const NMHDR& header) {
  if (header.hwndFrom != list() || header.code != LVN_GETDISPINFOW) return 0;
  // The answer goes back to the list inside the notification's own structure, hence the
  // const_cast.
  LVITEMW& item = const_cast<NMLVDISPINFOW&>(reinterpret_cast<const NMLVDISPINFOW&>(header)).item;
  if (item.mask & LVIF_IMAGE) item.iImage = groupState_ == 0 ? 1 : 0;
  if (!(item.mask & LVIF_TEXT) || !item.pszText || item.cchTextMax <= 0) return 0;
  // Each early return below then leaves a blank cell instead of whatever the buffer held.
  item.pszText[0] = L'\0';
  // The item count is set in ShowGroup alone, while a refresh may have made rows_ shorter, so the
  // index can lie past the end.
  if (!groupFound_ || item.iItem < 0 || static_cast<std::size_t>(item.iItem) >= rows_.size()) return 0;
  const tagstore::TagRow& row = rows_[static_cast<std::size_t>(item.iItem)];
  const std::string* text = nullptr;
  switch (item.iSubItem) {
    case 0: text = &row.tagName; break;
    case 1: text = &row.valueText; break;
    case 2: text = &row.typeName; break;
    case 3: text = &row.qualityText; break;
    case 4: text = &row.longName; break;
    default: return 0;
  }
  CopyCellText(text::ToWide(*text), item.pszText, item.cchTextMax);
  return 0;
}

}  // namespace views
