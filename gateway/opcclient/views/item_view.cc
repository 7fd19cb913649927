/*
 * Shows the items of one group in a virtual list, which keeps only a row count and row states and
 * asks for each cell's text while it paints. Hints arrive in OnUpdate and become Empty, Fill or
 * Append; these change items_ under the view lock, release it, and then tell the list its new
 * count. OnNotify answers the list's questions from items_, and the refresh timer invalidates the
 * visible rows so that the questions are asked again with live values. Commands turn selected rows
 * back into records and hand them to the dialogs, the clipboard or the document.
 */
#include "gateway/opcclient/views/item_view.h"

#include <windowsx.h>

#include <algorithm>
#include <memory>
#include <unordered_set>

#include "gateway/opcclient/clipboard.h"
#include "gateway/opcclient/core/data_type_names.h"
#include "gateway/opcclient/document.h"
#include "gateway/opcclient/document_host.h"
#include "gateway/opcclient/group.h"
#include "gateway/opcclient/item.h"
#include "gateway/opcclient/server.h"
#include "gateway/opcclient/views/view_hints.h"
#include "platform/app/settings_store.h"
#include "platform/text/text_convert.h"
#include "uicommon/tool_tips.h"

namespace opcclient::views {
namespace {

constexpr char kSection[] = "Item View";
constexpr UINT kItemBitmap = 148;
// Positions in the image list loaded from kItemBitmap. OnNotify tests validity first, so a record
// that is not valid gets kImageNotValid whether it is active or not.
constexpr int kImageValidActive = 0;
constexpr int kImageValidInactive = 1;
constexpr int kImageNotValid = 2;

// Grows in steps of 1024 entries, not one by one.
void ReserveFor(std::vector<CKItem*>& list, size_t size) {
  // Rounds up to a multiple of 1024: 1 gives 1024, 1024 stays 1024, and 1025 gives 2048. A list
  // that already has the capacity is left alone.
  if (size > list.capacity()) list.reserve((size + 1023) / 1024 * 1024);
}

}  // namespace

CKItemView::CKItemView(ViewContext context) : context_(std::move(context)) {
  // A list control sends its notifications to its parent window, which is this view, so the cell
  // queries arrive here.
  OnMessage(WM_NOTIFY, [this](WPARAM, LPARAM lParam) -> LRESULT { return OnNotify(*reinterpret_cast<NMHDR*>(lParam)); });
  OnMessage(WM_CONTEXTMENU, [this](WPARAM, LPARAM lParam) -> LRESULT {
    OnContextMenu(lParam);
    return 0;
  });
  // The settings go while the list still has its columns.
  OnMessage(WM_DESTROY, [this](WPARAM, LPARAM) -> LRESULT {
    // A parent receives WM_DESTROY before its child windows are destroyed, so the list can still
    // report its column widths to SaveSettings.
    StopTimer(kRefreshTimer);
    SaveSettings();
    if (cellTip_) DestroyWindow(cellTip_);
    cellTip_ = nullptr;
    return 0;
  });
  MapCommands();
}

bool CKItemView::OnCreate() {
  // LVS_OWNERDATA makes the list virtual: it stores no texts and sends LVN_GETDISPINFO for them.
  // LVS_SHOWSELALWAYS keeps the selection visible while another view has the focus.
  HWND list = CreateWindowExW(0, WC_LISTVIEWW, L"",
                              WS_CHILD | WS_VISIBLE | LVS_REPORT | LVS_OWNERDATA | LVS_SHOWSELALWAYS, 0, 0, 100,
                              100, hwnd(), nullptr, GetModuleHandleW(nullptr), nullptr);
  if (!list) return false;
  SetContent(list);
  ListView_SetExtendedListViewStyle(list, LVS_EX_FULLROWSELECT | LVS_EX_LABELTIP);
  images_ = LoadViewImages(kItemBitmap, 14);
  if (images_) ListView_SetImageList(list, images_.get(), LVSIL_SMALL);

  const wchar_t* titles[kColumns] = {L"Item ID", L"ItemName", L"Data Type", L"Value", L"Timestamp", L"Quality"};
  app::SettingsStore* settings = context_.settings;
  for (int i = 0; i < kColumns; ++i) {
    LVCOLUMNW column{};
    column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
    column.pszText = const_cast<wchar_t*>(titles[i]);
    // The column number is the settings key, "0" to "5", and SaveSettings writes the same keys.
    // Reordering the titles would therefore give stored widths to other columns.
    column.cx = settings ? settings->GetInt(kSection, std::to_string(i), 120) : 120;
    column.iSubItem = i;
    ListView_InsertColumn(list, i, &column);
  }
  if (settings) {
    // The lower bound of 1 matters because of the cast: a stored negative number would otherwise
    // become a huge unsigned interval.
    updateInterval_ = static_cast<UINT>(std::max(1, settings->GetInt(kSection, "Update Interval", 250)));
    sortColumn_ = settings->GetInt(kSection, "Sort Column", 0);
    sortOrder_ = settings->GetInt(kSection, "Sort Order", 0);
  }
  // One tool over the whole list whose text follows the cell under the mouse; the tooltip
  // watches the list's mouse messages itself and shows after the usual rest. It has no owner
  // (uicommon/tool_tips.h) and goes with the view.
  cellTip_ = uicommon::MakeUnownedToolTip(TTS_NOPREFIX | TTS_ALWAYSTIP);
  if (cellTip_) {
    TTTOOLINFOW tool{};
    tool.cbSize = sizeof(tool);
    // TTF_IDISHWND says that uId is a window handle, and TTF_SUBCLASS lets the tooltip watch that
    // window's mouse messages. The pair of hwnd and uId identifies the tool, so TrackCell must
    // fill in the same two values to change its text.
    tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    tool.hwnd = hwnd();
    tool.uId = reinterpret_cast<UINT_PTR>(list);
    tool.lpszText = const_cast<wchar_t*>(L"");
    SendMessageW(cellTip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    // Setting a maximum width lets a long text wrap onto several lines; without one the tip stays
    // on a single line.
    SendMessageW(cellTip_, TTM_SETMAXTIPWIDTH, 0, 600);
    // Installed only when the tooltip was made, so a failed creation leaves the list working
    // without cell tips and TrackCell is not reached.
    SetWindowSubclass(list, &CKItemView::ListProc, 1, reinterpret_cast<DWORD_PTR>(this));
  }
  return StartTimer(kRefreshTimer, updateInterval_);
}

// Sees the list's messages before the list does and passes each of them on. `self` is the view
// pointer given to SetWindowSubclass; the subclass is removed at WM_NCDESTROY, the last message of
// the window.
LRESULT CALLBACK CKItemView::ListProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                      DWORD_PTR self) {
  if (message == WM_MOUSEMOVE) {
    reinterpret_cast<CKItemView*>(self)->TrackCell({GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
  } else if (message == WM_NCDESTROY) {
    RemoveWindowSubclass(window, &CKItemView::ListProc, id);
  }
  return DefSubclassProc(window, message, wParam, lParam);
}

// Takes list client coordinates. Off the cells, row and column are both -1. Moves within one cell
// return early, so the tip is not closed again on each mouse message; Fill and Empty reset the
// remembered cell so that the same position is read afresh once the rows have changed.
void CKItemView::TrackCell(POINT point) {
  LVHITTESTINFO hit{};
  hit.pt = point;
  const int row = ListView_SubItemHitTest(list(), &hit);
  const int column = row >= 0 ? hit.iSubItem : -1;
  if (row == tipRow_ && column == tipColumn_) return;
  tipRow_ = row;
  tipColumn_ = column;
  std::wstring text;
  if (row >= 0) {
    wchar_t buffer[512] = {};
    // The list holds no text itself, so this call comes back to OnNotify as a cell query and takes
    // the view lock there. It must not be made with the lock held. The buffer limits the tip to
    // 511 characters.
    ListView_GetItemText(list(), row, column, buffer, 512);
    text = buffer;
  }
  // A new cell: the tip closes and comes back with that cell's text after the next rest.
  SendMessageW(cellTip_, TTM_POP, 0, 0);
  TTTOOLINFOW tool{};
  tool.cbSize = sizeof(tool);
  tool.hwnd = hwnd();
  tool.uId = reinterpret_cast<UINT_PTR>(list());
  tool.lpszText = text.data();
  SendMessageW(cellTip_, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&tool));
  SendMessageW(cellTip_, TTM_ACTIVATE, row >= 0, 0);
}

void CKItemView::SaveSettings() {
  // Without the list there are no widths to read, and writing would replace the stored ones.
  if (!context_.settings || !list()) return;
  for (int i = 0; i < kColumns; ++i)
    context_.settings->SetInt(kSection, std::to_string(i), ListView_GetColumnWidth(list(), i));
  context_.settings->SetInt(kSection, "Sort Column", sortColumn_);
  context_.settings->SetInt(kSection, "Sort Order", sortOrder_);
}

// False without a document too, so a command enabled through Idle has a document.
bool CKItemView::Idle() const { return context_.document && !context_.document->IsBusy(); }
CKServer* CKItemView::CurrentServer() const { return context_.document ? context_.document->currentServer : nullptr; }
CKGroup* CKItemView::CurrentGroup() const { return context_.document ? context_.document->currentGroup : nullptr; }

// Copies the pointers, not the records, so the caller can call the list without holding the lock.
// The pointers are good only as long as the document keeps the records.
std::vector<CKItem*> CKItemView::Items() const {
  std::lock_guard lock(lock_);
  return items_;
}

std::vector<CKItem*> CKItemView::SelectedItems() const {
  std::vector<CKItem*> selected;
  const std::vector<CKItem*> items = Items();
  for (int row = ListView_GetNextItem(list(), -1, LVNI_SELECTED); row >= 0;
       row = ListView_GetNextItem(list(), row, LVNI_SELECTED)) {
    // The list's row count and items_ change in separate steps, so a row number from the list is
    // checked against the copy before it is used.
    if (static_cast<size_t>(row) < items.size()) selected.push_back(items[static_cast<size_t>(row)]);
  }
  return selected;
}

void CKItemView::OnUpdate(app::View*, const app::UpdateHint& hint) {
  switch (hint.code()) {
    case kHintServerSelected:
    case kHintProjectUnloading:
      Empty();
      break;
    case kHintGroupSelected: {
      // Without a group the tree has selected the first one (views hear a hint in any order):
      // the list shows the current group.
      CKGroup* const* group = hint.record<CKGroup*>();
      // The outer pointer is null when the hint carries no group, and then the document's current
      // group is shown. A hint that carries a null group empties the list through Fill.
      Fill(group ? *group : CurrentGroup());
      break;
    }
    // The shown records go away: the list lets go of them first.
    case kHintGroupDeleted:
      if (CKGroup* const* group = hint.record<CKGroup*>(); group && *group == group_) Empty();
      break;
    case kHintServerDeleted:
      // Reads group_->server, so this hint has to arrive while the shown group still exists.
      if (CKServer* const* server = hint.record<CKServer*>(); server && group_ && group_->server == *server) Empty();
      break;
    case kHintItemsAdded:
      if (const NewItems* added = hint.record<NewItems>()) Append(added->items);
      break;
    case kHintRepaintItems:
      RepaintVisibleRows();
      break;
    case kHintRepaintItemList:
      InvalidateRect(list(), nullptr, TRUE);
      break;
    default: break;
  }
}

// Lets go of the records without reading them. The lock is released before the list is called,
// because the list may query cells at once and OnNotify takes the same lock. A query that arrives
// between the clearing and the new count finds its row out of range and is ignored.
void CKItemView::Empty() {
  tipRow_ = tipColumn_ = -1;
  {
    std::lock_guard lock(lock_);
    items_.clear();
  }
  group_ = nullptr;
  ListView_SetItemCountEx(list(), 0, 0);
  InvalidateRect(list(), nullptr, TRUE);
}

// Replaces the rows and restores selection and focus by handle, since a record can change its row:
// if handle 7 was selected at row 2 and now stands at row 5, row 5 is selected. The old records
// are still read here for their handles, so records about to be deleted must first be dropped with
// Empty.
void CKItemView::Fill(CKGroup* group) {
  // The selection by record identity (the handles): the same records are selected again.
  std::unordered_set<DWORD> selected;
  DWORD focused = 0;
  {
    const std::vector<CKItem*> old = Items();
    for (int row = ListView_GetNextItem(list(), -1, LVNI_SELECTED); row >= 0;
         row = ListView_GetNextItem(list(), row, LVNI_SELECTED)) {
      if (static_cast<size_t>(row) < old.size()) selected.insert(old[static_cast<size_t>(row)]->Handle());
    }
    const int focus = ListView_GetNextItem(list(), -1, LVNI_FOCUSED);
    if (focus >= 0 && static_cast<size_t>(focus) < old.size()) focused = old[static_cast<size_t>(focus)]->Handle();
  }
  std::vector<CKItem*> items = group ? group->Items() : std::vector<CKItem*>();
  size_t count;
  {
    std::lock_guard lock(lock_);
    // Clearing keeps the capacity, so refilling with a group of similar size needs no new
    // allocation.
    items_.clear();
    ReserveFor(items_, items.size());
    items_.insert(items_.end(), items.begin(), items.end());
    count = items_.size();
  }
  group_ = group;
  tipRow_ = tipColumn_ = -1;
  // Index -1 addresses all rows. The list remembers states by row number, so old ones would
  // otherwise stay on rows that now belong to other records.
  ListView_SetItemState(list(), -1, 0, LVIS_SELECTED | LVIS_FOCUSED);
  ListView_SetItemCountEx(list(), static_cast<int>(count), 0);
  for (size_t row = 0; row < items.size(); ++row) {
    const DWORD handle = items[row]->Handle();
    UINT state = selected.count(handle) ? LVIS_SELECTED : 0;
    if (handle == focused) state |= LVIS_FOCUSED;
    if (state) ListView_SetItemState(list(), static_cast<int>(row), state, LVIS_SELECTED | LVIS_FOCUSED);
    if (handle == focused) ListView_EnsureVisible(list(), static_cast<int>(row), FALSE);
  }
  InvalidateRect(list(), nullptr, TRUE);
}

// Adds rows at the end without touching existing rows or their selection. Null entries and items
// of other groups are skipped, so the reserved size is an upper bound. Records already listed are
// not looked for, so the caller passes new ones only.
void CKItemView::Append(const std::vector<CKItem*>& added) {
  size_t count;
  {
    std::lock_guard lock(lock_);
    ReserveFor(items_, items_.size() + added.size());
    for (CKItem* item : added)
      if (item && item->group == group_) items_.push_back(item);
    count = items_.size();
  }
  // The flags keep the scroll position and spare the rows already on screen a repaint.
  ListView_SetItemCountEx(list(), static_cast<int>(count), LVSICF_NOINVALIDATEALL | LVSICF_NOSCROLL);
}

void CKItemView::OnTimer(UINT_PTR id) {
  if (id == kRefreshTimer) RepaintVisibleRows();
}

void CKItemView::RepaintVisibleRows() {
  const int count = ListView_GetItemCount(list());
  if (count == 0) return;
  const int top = ListView_GetTopIndex(list());
  // The count per page covers only fully visible rows, so adding it to the top row also reaches a
  // partly visible one. With top 10 and 20 per page, 100 items give last row 30, while 25 items
  // are capped at row 24.
  const int last = std::min(count - 1, top + ListView_GetCountPerPage(list()));
  RECT first{}, end{}, idColumn{};
  if (!ListView_GetItemRect(list(), top, &first, LVIR_BOUNDS) || !ListView_GetItemRect(list(), last, &end, LVIR_BOUNDS))
    return;
  // From the second column to the right edge: the item ID does not change.
  ListView_GetSubItemRect(list(), top, 1, LVIR_BOUNDS, &idColumn);
  RECT client{};
  GetClientRect(list(), &client);
  RECT rows{idColumn.left, first.top, client.right, end.bottom};
  // No background erase, since this runs on each timer tick and erasing would flicker.
  InvalidateRect(list(), &rows, FALSE);
}

LRESULT CKItemView::OnNotify(NMHDR& header) {
  if (header.hwndFrom != list()) return 0;
  switch (header.code) {
    case LVN_GETDISPINFOW: {
      LVITEMW& item = reinterpret_cast<NMLVDISPINFOW&>(header).item;
      CKItem* record;
      {
        std::lock_guard lock(lock_);
        // Leaves the cell unanswered when the row is no longer in items_, which can happen while
        // the list still has its old count.
        if (item.iItem < 0 || static_cast<size_t>(item.iItem) >= items_.size()) return 0;
        record = items_[static_cast<size_t>(item.iItem)];
      }
      // The texts are built with the view lock let go: a value text may log.
      if ((item.mask & LVIF_IMAGE) && item.iSubItem == 0) {
        item.iImage = !record->valid ? kImageNotValid : record->active ? kImageValidActive : kImageValidInactive;
      }
      if ((item.mask & LVIF_TEXT) && item.pszText && item.cchTextMax > 0) {
        std::string text;
        switch (item.iSubItem) {
          case 0: text = record->itemId; break;
          case 1: text = record->itemName; break;
          case 2: text = core::DataTypeName(record->GetEffectiveType()); break;
          case 3: text = record->GetValueText(); break;
          case 4: text = record->GetTimestampText(); break;
          case 5: text = record->GetQualityText(); break;
          default: break;
        }
        CopyCellText(text::ToWide(text), item.pszText, item.cchTextMax);
      }
      return 0;
    }
    case NM_DBLCLK:
      SendMessageW(Owner(), WM_COMMAND, MAKEWPARAM(kCommandProperties, 0), 0);
      return 0;
    case LVN_KEYDOWN:
      HandleViewKey(hwnd(), Owner(), reinterpret_cast<const NMLVKEYDOWN&>(header).wVKey);
      return 0;
    default: return 0;
  }
}

void CKItemView::OnContextMenu(LPARAM lParam) {
  // The menu's commands go to this view first, as they would after a click into it.
  SetFocus(list());
  POINT screen{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
  // Windows sends -1, -1 when the menu was opened with the keyboard. Other negative values are
  // real positions on a monitor left of or above the primary one, hence the signed macros.
  if (screen.x == -1 && screen.y == -1) {
    // From the keyboard: at the first selected row.
    const int row = ListView_GetNextItem(list(), -1, LVNI_SELECTED);
    RECT rect{};
    if (row >= 0 && ListView_GetItemRect(list(), row, &rect, LVIR_LABEL)) {
      screen = {rect.left, rect.bottom};
    } else {
      // With no usable row the menu opens at the list's top left corner. Both cases are client
      // coordinates until the conversion below.
      screen = {0, 0};
    }
    ClientToScreen(list(), &screen);
  } else {
    LVHITTESTINFO hit{};
    hit.pt = screen;
    ScreenToClient(list(), &hit.pt);
    const int row = ListView_HitTest(list(), &hit);
    // A click beside the rows clears the selection, and a click on an unselected row selects that
    // row alone. A click on a selected row changes nothing, so a multiple selection survives for
    // the menu.
    if (row < 0) {
      ListView_SetItemState(list(), -1, 0, LVIS_SELECTED);
    } else if (!(ListView_GetItemState(list(), row, LVIS_SELECTED) & LVIS_SELECTED)) {
      ListView_SetItemState(list(), -1, 0, LVIS_SELECTED);
      ListView_SetItemState(list(), row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    }
  }
  std::vector<UINT> commands;
  if (ListView_GetSelectedCount(list()) > 0) commands.push_back(kCommandProperties);
  if (!commands.empty()) ShowContextMenu(hwnd(), screen, commands);
}

void CKItemView::MapCommands() {
  OnCommand(
      kCommandNewItem,
      [this] {
        if (context_.dialogs && CurrentGroup()) context_.dialogs->NewItems(Owner(), *CurrentGroup());
      },
      [this](app::CommandUi& ui) { ui.Enable(Idle() && CurrentGroup()); });
  // The row selection is not part of this test, so these commands can be enabled with no row
  // selected; their actions then do nothing.
  auto serverOrGroupWhileConfiguring = [this](app::CommandUi& ui) {
    ui.Enable(Idle() && Configuring() && (CurrentServer() || CurrentGroup()));
  };
  OnCommand(
      kCommandProperties,
      [this] {
        const std::vector<CKItem*> selected = SelectedItems();
        if (context_.dialogs && !selected.empty()) context_.dialogs->ItemProperties(Owner(), selected);
      },
      serverOrGroupWhileConfiguring);
  OnCommand(kCommandDelete, [this] { Delete(); }, serverOrGroupWhileConfiguring);
  OnCommand(
      kCommandCut,
      [this] {
        // Copy has to come first: Delete empties the list, and after that no selected records can
        // be found.
        Copy();
        Delete();
      },
      serverOrGroupWhileConfiguring);
  // Copying leaves the project unchanged, so it needs no configuration mode, only a selection.
  OnCommand(kCommandCopy, [this] { Copy(); },
            [this](app::CommandUi& ui) { ui.Enable(Idle() && ListView_GetSelectedCount(list()) > 0); });
  OnCommand(
      kCommandPaste,
      [this] {
        CKGroup* group = CurrentGroup();
        // A current group also implies a document, which is why the document is used below without
        // a check. The new items are owned by the local vector until they are moved to PasteItems.
        if (!group) return;
        std::vector<std::unique_ptr<CKItem>> items;
        if (ItemsFromClipboard(Owner(), group, items)) context_.document->PasteItems(group, std::move(items));
      },
      [this](app::CommandUi& ui) { ui.Enable(Idle() && Configuring() && CurrentGroup() && ClipboardHasItems()); });
}

void CKItemView::Copy() {
  const std::vector<CKItem*> selected = SelectedItems();
  if (!selected.empty()) CopyItemsToClipboard(Owner(), selected);
}

// Selection and group are saved in locals first, because Empty clears items_ and sets group_ to
// null, and DeleteItems needs both.
void CKItemView::Delete() {
  const std::vector<CKItem*> selected = SelectedItems();
  CKGroup* group = group_;
  if (selected.empty() || !group) return;
  // The list lets go of the records before they go; the document refills it (hint 1022).
  Empty();
  context_.document->DeleteItems(group, selected);
}

}  // namespace opcclient::views
