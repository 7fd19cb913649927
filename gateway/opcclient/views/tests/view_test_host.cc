/*
 * Builds a real frame window around the three views and gives tests the means to drive it and read
 * it back. The constructor sets up the model, the settings and the message handlers; Build then
 * creates the splitters and views, and must succeed before the view pointers are used. Model
 * changes reach the views through UpdateAllViews, while PumpUntil dispatches messages until a
 * condition holds. ContextMenuEntries relies on that same pump while a second thread reads the
 * open menu.
 */
#include "gateway/opcclient/views/tests/view_test_host.h"

#include <commctrl.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "gateway/opcclient/event_log.h"
#include "gateway/opcclient/group.h"
#include "gateway/opcclient/item.h"
#include "gateway/opcclient/server.h"
#include "gateway/opcclient/views/event_view.h"
#include "gateway/opcclient/views/group_view.h"
#include "gateway/opcclient/views/item_view.h"
#include "gateway/opcclient/views/view_hints.h"
#include "platform/app/job_pump.h"

namespace opcclient::views::testing {
namespace {

const wchar_t kHostClass[] = L"FerrowViewTestHost";

// The connect, disconnect and reconnect commands are not in this menu, so MenuText takes their
// texts from its own table. Appended submenus belong to the menu bar and are destroyed with it.
HMENU MakeMainMenu() {
  HMENU menu = CreateMenu();
  HMENU edit = CreatePopupMenu();
  AppendMenuW(edit, MF_STRING, kCommandNewConnection, L"新建连接...");
  AppendMenuW(edit, MF_STRING, kCommandNewGroup, L"新建组...");
  AppendMenuW(edit, MF_STRING, kCommandNewItem, L"新建变量...");
  AppendMenuW(edit, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(edit, MF_STRING, kCommandCut, L"剪切\tCtrl+X");
  AppendMenuW(edit, MF_STRING, kCommandCopy, L"复制\tCtrl+C");
  AppendMenuW(edit, MF_STRING, kCommandPaste, L"粘贴\tCtrl+V");
  AppendMenuW(edit, MF_STRING, kCommandDelete, L"删除\tDel");
  AppendMenuW(edit, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(edit, MF_STRING, kCommandProperties, L"属性...");
  AppendMenuW(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(edit), L"&编辑");
  HMENU view = CreatePopupMenu();
  AppendMenuW(view, MF_STRING, kCommandClearMessages, L"清除消息");
  AppendMenuW(view, MF_STRING, kCommandErrorsOnly, L"报警记录");
  AppendMenuW(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(view), L"&视图");
  return menu;
}

// The process id keeps test processes that run at the same time off each other's settings.
// GetTempPathW ends the folder with a backslash, so none is added.
std::wstring TemporarySettingsPath() {
  wchar_t folder[MAX_PATH];
  GetTempPathW(MAX_PATH, folder);
  return std::wstring(folder) + L"ferrow_views_test_" + std::to_wstring(GetCurrentProcessId()) + L".ini";
}

}  // namespace

void RecordingDialogs::NewGroup(HWND, CKServer& server) { calls.push_back("new group of " + server.progId); }
void RecordingDialogs::NewItems(HWND, CKGroup& group) { calls.push_back("new items of " + group.name); }
void RecordingDialogs::ServerProperties(HWND, CKServer& server) { calls.push_back("properties of " + server.progId); }
void RecordingDialogs::GroupProperties(HWND, CKGroup& group) { calls.push_back("properties of " + group.name); }
void RecordingDialogs::ItemProperties(HWND, std::span<CKItem* const> items) {
  std::string call = "properties of";
  for (CKItem* item : items) call += " " + item->itemId;
  calls.push_back(call);
}

// Members are built in declaration order, so settingsPath is ready when settings is made from it.
ViewTestHost::ViewTestHost()
    : settingsPath(TemporarySettingsPath()),
      settings(app::MakeIniSettings(settingsPath)),
      model(this, app::RunJobWhileDispatching) {
  INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_WIN95_CLASSES | ICC_BAR_CLASSES};
  InitCommonControlsEx(&controls);
  regionalTexts.Set(RegionalSettings{});
  OnMessage(kNextViewMessage, [this](WPARAM, LPARAM) -> LRESULT {
    if (views.empty()) return 0;
    auto current = std::find(views.begin(), views.end(), ActiveView());
    // From the last of three views the index is (2 + 1) % 3 = 0, back to the first; an active view
    // outside the list also leads to the first.
    const size_t next = current == views.end() ? 0 : (current - views.begin() + 1) % views.size();
    SetActiveView(views[next]);
    return 0;
  });
  OnMessage(kServerShutdownMessage, [this](WPARAM, LPARAM lParam) -> LRESULT {
    model.OnServerShutdownMessage(lParam);
    return 0;
  });
}

ViewTestHost::~ViewTestHost() {
  // The registered event log is a view this host owns, so it is unregistered before that view goes
  // away. The window is then destroyed while the members its handlers use are still alive.
  SetEventLog(nullptr);
  if (hwnd()) DestroyWindow(hwnd());
  DeleteFileW(settingsPath.c_str());
}

bool ViewTestHost::Build() {
  app::Window::RegisterClass(kHostClass, LoadIconW(nullptr, IDI_APPLICATION));
  if (!Create(kHostClass, L"Ferrow views", MakeMainMenu())) return false;
  SetDocument(&document);
  if (!CreateStatusBar({{-1, false}, {320}, {64}, {64}})) return false;

  ViewContext context;
  context.document = &model;
  // The flag is read at each call, so a test can switch the mode after Build.
  context.configurationMode = [this] { return configurationMode; };
  context.settings = settings.get();
  context.regionalTexts = &regionalTexts;
  context.dialogs = &dialogs;

  outer_ = std::make_unique<app::Splitter>();
  if (!outer_->Create(hwnd(), app::Splitter::kFirstPaneId, 2, 1)) return false;
  // The upper splitter fills the top pane of the outer one, with the tree on the left and the list
  // on the right; the event view takes the pane below. Each parent window must exist before its
  // panes are created.
  upper_ = std::make_unique<app::Splitter>();
  if (!upper_->Create(outer_->hwnd(), app::Splitter::PaneId(0, 0), 1, 2)) return false;
  groupView_ = std::make_unique<CKGroupView>(context);
  if (!groupView_->Create(upper_->hwnd(), app::Splitter::PaneId(0, 0), &document)) return false;
  groupView = groupView_.get();
  itemView_ = std::make_unique<CKItemView>(context);
  if (!itemView_->Create(upper_->hwnd(), app::Splitter::PaneId(0, 1), &document)) return false;
  itemView = itemView_.get();
  eventView_ = std::make_unique<CKEventView>(context);
  if (!eventView_->Create(outer_->hwnd(), app::Splitter::PaneId(1, 0), &document)) return false;
  eventView = eventView_.get();
  views = {groupView, itemView, eventView};
  SetEventLog(eventView);

  outer_->SetRowHeight(0, 360);
  upper_->SetColumnWidth(0, 260);
  SetClient(outer_->hwnd());
  SetWindowPos(hwnd(), nullptr, 0, 0, 900, 640, SWP_NOZORDER);
  ShowWindow(hwnd(), SW_SHOW);
  UpdateWindow(hwnd());
  SetActiveView(views.front());
  return true;
}

void ViewTestHost::UpdateAllViews(unsigned hint, void* record) {
  document.UpdateAllViews(nullptr, ToViewHint(hint, record));
}

// The condition is tested before each message, so one that already holds returns true without
// dispatching anything. The unsigned tick difference stays right when GetTickCount wraps. The wait
// is capped at 20 ms because a condition on time or on another thread's flag may come true without
// any message arriving.
bool ViewTestHost::PumpUntil(const std::function<bool()>& done, DWORD timeoutMs) {
  const DWORD start = GetTickCount();
  while (!done()) {
    if (GetTickCount() - start > timeoutMs) return false;
    MSG message;
    if (!PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
      continue;
    }
    if (TranslateAccelerators(message)) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return true;
}

int ListRows(HWND list) { return static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0)); }

std::wstring ListText(HWND list, int row, int column, int space) {
  std::wstring text(static_cast<size_t>(space), L'\0');
  LVITEMW item{};
  item.iSubItem = column;
  item.pszText = text.data();
  item.cchTextMax = space;
  // The returned length excludes the terminator, so a space of 260 yields at most 259 characters;
  // the resize drops the unused rest.
  const auto length = SendMessageW(list, LVM_GETITEMTEXTW, row, reinterpret_cast<LPARAM>(&item));
  text.resize(static_cast<size_t>(std::max<LRESULT>(length, 0)));
  return text;
}

std::vector<std::wstring> ContextMenuEntries(ViewTestHost& host, HWND window, UINT message, WPARAM wParam,
                                             LPARAM lParam) {
  // The reader thread alone fills this, and it is read only after the join, so it needs no lock.
  std::vector<std::wstring> entries;
  std::atomic<bool> done{false};
  // The menu runs its own loop on this thread: another thread reads it and closes it.
  std::thread reader([&] {
    const DWORD start = GetTickCount();
    // The limit ends the thread even if no menu appears; done is still set and the result is
    // empty.
    while (GetTickCount() - start < 10000) {
      HWND popup = FindWindowW(L"#32768", nullptr);
      HMENU menu = popup && IsWindowVisible(popup) ? reinterpret_cast<HMENU>(SendMessageW(popup, MN_GETHMENU, 0, 0))
                                                    : nullptr;
      if (menu) {
        const int count = GetMenuItemCount(menu);
        for (int i = 0; i < count; ++i) {
          const UINT state = GetMenuState(menu, i, MF_BYPOSITION);
          if (state & MF_SEPARATOR) {
            entries.push_back(L"-");
            continue;
          }
          wchar_t text[128] = {};
          GetMenuStringW(menu, i, text, 128, MF_BYPOSITION);
          // A grayed paste entry reads as "!粘贴\tCtrl+V", accelerator text included.
          entries.push_back(((state & MF_GRAYED) ? L"!" : L"") + std::wstring(text));
        }
        PostMessageW(popup, WM_KEYDOWN, VK_ESCAPE, 0);
        break;
      }
      Sleep(10);
    }
    done = true;
  });
  // Posted, not sent, so that the menu opens inside the pump below; a sent message would block
  // here until the menu closed.
  PostMessageW(window, message, wParam, lParam);
  host.PumpUntil([&] { return done.load(); });
  reader.join();
  // Let the menu's loop end before the next message.
  host.PumpUntil([] { return FindWindowW(L"#32768", nullptr) == nullptr || !IsWindowVisible(FindWindowW(L"#32768", nullptr)); }, 3000);
  return entries;
}

}  // namespace opcclient::views::testing
