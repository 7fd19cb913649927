/*
 * Collects log events from any thread and shows them in a list control that stores no texts
 * itself. AddEvent puts an event into pending_, a timer tick moves the queue to display_ and tells
 * the control the new row count, and the control then asks for the cells it draws through
 * LVN_GETDISPINFOW. One lock guards both lists and the flags. It is released before the control is
 * called, because the control can call back into OnNotify, which takes the same non-recursive
 * lock. Column widths and the errors-only switch are read at creation and saved at destruction.
 */
#include "gateway/opcclient/views/event_view.h"

#include <commctrl.h>
#include <windowsx.h>

#include <cwchar>
#include <string>

#include "gateway/opcclient/document.h"
#include "gateway/opcclient/views/regional_texts.h"
#include "platform/app/settings_store.h"
#include "platform/text/text_convert.h"

namespace opcclient::views {
namespace {

constexpr char kSection[] = "Event View";
constexpr int kColumns = 3;
constexpr UINT kEventBitmap = 150;

// Grows in steps of 1024 entries, not one by one.
template <class T>
void ReserveStep(std::vector<T>& list) {
  // The first event makes the capacity 1024. Clearing a vector keeps its capacity, so later bursts
  // up to that size allocate nothing.
  if (list.size() == list.capacity()) list.reserve(list.capacity() + 1024);
}

}  // namespace

CKEventView::CKEventView(ViewContext context) : context_(std::move(context)) {
  OnMessage(WM_NOTIFY, [this](WPARAM, LPARAM lParam) -> LRESULT {
    return OnNotify(*reinterpret_cast<const NMHDR*>(lParam));
  });
  OnMessage(WM_CONTEXTMENU, [this](WPARAM, LPARAM lParam) -> LRESULT {
    OnContextMenu(lParam);
    return 0;
  });
  // The settings go while the list still has its columns.
  OnMessage(WM_DESTROY, [this](WPARAM, LPARAM) -> LRESULT {
    StopTimer(kTimerId);
    SaveSettings();
    return 0;
  });
  // Like every project command, these wait while a worker job runs.
  OnCommand(
      kCommandClearMessages, [this] { ClearMessages(); },
      [this](app::CommandUi& ui) { ui.Enable(Idle() && list() && ListView_GetItemCount(list()) > 0); });
  OnCommand(
      kCommandErrorsOnly, [this] { ToggleErrorsOnly(); },
      [this](app::CommandUi& ui) {
        ui.Enable(Idle());
        ui.SetCheck(ErrorsOnly());
      });
}

// Fails if the list or the timer cannot be created, since without either nothing would be shown.
// Missing images or settings are tolerated: the list then has no pictures, and the columns are 120
// wide.
bool CKEventView::OnCreate() {
  // With LVS_OWNERDATA the control knows only how many rows there are and asks the parent for
  // their contents.
  HWND list = CreateWindowExW(0, WC_LISTVIEWW, L"",
                              WS_CHILD | WS_VISIBLE | LVS_REPORT | LVS_OWNERDATA | LVS_SHOWSELALWAYS, 0, 0, 100,
                              100, hwnd(), nullptr, GetModuleHandleW(nullptr), nullptr);
  if (!list) return false;
  SetContent(list);
  ListView_SetExtendedListViewStyle(list, LVS_EX_FULLROWSELECT);
  images_ = LoadViewImages(kEventBitmap, 16);
  if (images_) ListView_SetImageList(list, images_.get(), LVSIL_SMALL);

  const wchar_t* titles[kColumns] = {L"日期", L"时间", L"内容"};
  for (int i = 0; i < kColumns; ++i) {
    LVCOLUMNW column{};
    column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
    column.pszText = const_cast<wchar_t*>(titles[i]);
    column.cx = context_.settings ? context_.settings->GetInt(kSection, std::to_string(i), 120) : 120;
    column.iSubItem = i;
    ListView_InsertColumn(list, i, &column);
  }
  if (context_.settings) errorsOnly_ = context_.settings->GetInt(kSection, "Log Errors Only", 0) != 0;
  return StartTimer(kTimerId, kTimerMs);
}

void CKEventView::AddEvent(EventKind kind, unsigned /*number*/, std::string_view text) {
  // The text is copied because the caller's view may not last until the tick. The copy and the
  // time are made before the lock is taken, to hold it only briefly.
  Event event{std::string(text), {}, kind};
  GetLocalTime(&event.time);
  std::lock_guard lock(lock_);
  // The rows go at the next tick, before this event is shown: nothing here waits for the
  // user-interface thread.
  if (!clearRequested_ && display_.size() > kRowsBeforeClear) clearRequested_ = true;
  // An event dropped here has still requested the clearing above: with 201 rows shown, an
  // information message in errors-only mode empties the log at the next tick.
  if (errorsOnly_ && kind != EventKind::kError) return;  // dropped for good
  ReserveStep(pending_);
  pending_.push_back(std::move(event));
}

// Without a document no job can be running, so the commands stay available.
bool CKEventView::Idle() const { return !context_.document || !context_.document->IsBusy(); }

bool CKEventView::ErrorsOnly() const {
  std::lock_guard lock(lock_);
  return errorsOnly_;
}

void CKEventView::OnTimer(UINT_PTR id) {
  if (id == kTimerId) ShowPendingEvents();
}

void CKEventView::ShowPendingEvents() {
  size_t rows;
  bool changed;
  {
    std::lock_guard lock(lock_);
    changed = clearRequested_ || !pending_.empty();
    if (clearRequested_) {
      display_.clear();
      clearRequested_ = false;
    }
    for (Event& event : pending_) {
      // At the limit the oldest row goes for each new one. If 1100 events arrive in one tick for
      // an empty list, the first 76 are dropped again and the last 1024 remain.
      if (display_.size() == kMaxEvents) display_.pop_front();
      display_.push_back(std::move(event));
    }
    pending_.clear();
    rows = display_.size();
  }
  // The timer ticks ten times a second; without this test the list would be redrawn each time even
  // when nothing is new.
  if (!changed) return;
  // The list asks for the texts of the rows it shows (under the lock) once it is told the count.
  SendMessageW(list(), WM_SETREDRAW, FALSE, 0);
  // The count is set with drawing off and without scrolling, so the list moves once, to the newest
  // row, in the EnsureVisible call below.
  ListView_SetItemCountEx(list(), static_cast<int>(rows), LVSICF_NOSCROLL);
  SendMessageW(list(), WM_SETREDRAW, TRUE, 0);
  if (rows > 0) ListView_EnsureVisible(list(), static_cast<int>(rows) - 1, FALSE);
  // Needed even when the count is unchanged: at 1024 rows each new event shifts all texts up by
  // one, which the control cannot notice.
  InvalidateRect(list(), nullptr, TRUE);
}

// Empties only the rows already shown. Events still in pending_ appear at the next tick, and a
// clearing that was requested is thereby done.
void CKEventView::ClearMessages() {
  {
    std::lock_guard lock(lock_);
    display_.clear();
    clearRequested_ = false;
  }
  ListView_SetItemCountEx(list(), 0, 0);
  InvalidateRect(list(), nullptr, TRUE);
}

// Changes only which later events are accepted; rows already shown or queued stay.
void CKEventView::ToggleErrorsOnly() {
  std::lock_guard lock(lock_);
  errorsOnly_ = !errorsOnly_;
}

LRESULT CKEventView::OnNotify(const NMHDR& header) {
  if (header.hwndFrom != list()) return 0;
  switch (header.code) {
    case LVN_GETDISPINFOW: {
      // The control expects the answer in the notification structure itself, so the const of the
      // reference has to be cast away.
      auto& info = const_cast<NMLVDISPINFOW&>(reinterpret_cast<const NMLVDISPINFOW&>(header));
      LVITEMW& item = info.item;
      std::string text;
      SYSTEMTIME time{};
      EventKind kind = EventKind::kInformation;
      {
        std::lock_guard lock(lock_);
        // The control can ask for a row that is gone, because display_ shrinks before the control
        // is told its new count.
        if (item.iItem < 0 || static_cast<size_t>(item.iItem) >= display_.size()) return 0;
        const Event& event = display_[static_cast<size_t>(item.iItem)];
        if (item.iSubItem == 2) text = event.text;
        // Copies what is needed so that formatting and conversion run without the lock and do not
        // hold up logging threads.
        time = event.time;
        kind = event.kind;
      }
      if ((item.mask & LVIF_IMAGE) && item.iSubItem == 0) item.iImage = kind == EventKind::kError ? 1 : 0;
      if ((item.mask & LVIF_TEXT) && item.pszText && item.cchTextMax > 0) {
        std::wstring wide;
        if (item.iSubItem == 0 && context_.regionalTexts) {
          // cchTextMax counts the terminating null, so one character less is available for the
          // text.
          wide = FitToSpace(text::ToWide(context_.regionalTexts->FormatDate(time)), item.cchTextMax - 1);
        } else if (item.iSubItem == 1 && context_.regionalTexts) {
          wide = FitToSpace(text::ToWide(context_.regionalTexts->FormatTime(time)), item.cchTextMax - 1);
        } else if (item.iSubItem == 2) {
          wide = text::ToWide(text);
        }
        CopyCellText(wide, item.pszText, item.cchTextMax);
      }
      return 0;
    }
    case LVN_KEYDOWN: {
      const auto& key = reinterpret_cast<const NMLVKEYDOWN&>(header);
      if (key.wVKey == VK_TAB) {
        PostMessageW(GetAncestor(hwnd(), GA_ROOT), kNextViewMessage, 0, 0);
      } else if (key.wVKey == VK_SPACE) {
        // After the key's character has gone by: the menu's own loop would take it for a
        // choice and close at once.
        PostMessageW(hwnd(), WM_CONTEXTMENU, 0, MAKELPARAM(-1, -1));
      }
      return 0;
    }
    default: return 0;
  }
}

void CKEventView::OnContextMenu(LPARAM lParam) {
  // The macros keep the sign of the coordinates. That matters for the -1, -1 of the keyboard and
  // for screens left of or above the main one.
  POINT point{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
  if (point.x == -1 && point.y == -1) {
    // From the keyboard: at the view's top left corner.
    point = {0, 0};
    ClientToScreen(hwnd(), &point);
  }
  std::vector<UINT> commands;
  if (ListView_GetItemCount(list()) > 0) commands.push_back(kCommandClearMessages);
  commands.push_back(kCommandErrorsOnly);
  ShowContextMenu(hwnd(), point, commands);
}

// Uses the keys that OnCreate reads, the column index as text ("0" to "2") for each width. It
// needs the list to exist, since the widths come from the control.
void CKEventView::SaveSettings() {
  if (!context_.settings || !list()) return;
  for (int i = 0; i < kColumns; ++i)
    context_.settings->SetInt(kSection, std::to_string(i), ListView_GetColumnWidth(list(), i));
  context_.settings->SetInt(kSection, "Log Errors Only", ErrorsOnly() ? 1 : 0);
}

}  // namespace opcclient::views
