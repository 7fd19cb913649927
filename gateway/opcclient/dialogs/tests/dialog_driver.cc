/*
 * Operates modal dialogs from a worker thread, because the thread that opens one stays in its
 * modal loop until it closes. A DialogDriver is made on the user-interface thread before the
 * dialog opens; its script then finds windows by polling and works their controls through window
 * messages. Helpers that send a message return after the dialog's thread has handled it, while
 * those that post return at once. When the script ends, dialogs still open are cancelled so that
 * the modal calls can return, and Join waits for the worker.
 */
#include "gateway/opcclient/dialogs/tests/dialog_driver.h"

#include <commctrl.h>
#include <prsht.h>

namespace opcclient::dialogs::testing {
namespace {

// "#32770" is the window class that Windows gives to standard dialog boxes, message boxes among
// them.
bool IsDialog(HWND window) {
  wchar_t name[16] = {};
  GetClassNameW(window, name, 16);
  return wcscmp(name, L"#32770") == 0;
}

std::wstring WindowText(HWND window) {
  const int length = static_cast<int>(SendMessageW(window, WM_GETTEXTLENGTH, 0, 0));
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  SendMessageW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
  // The reported length may be larger than the text, and the text may change between the two
  // messages, so the result is cut at its first null character.
  text.resize(wcslen(text.c_str()));
  return text;
}

struct Search {
  std::wstring caption;
  HWND found = nullptr;
};

BOOL CALLBACK FindCaption(HWND window, LPARAM parameter) {
  auto* search = reinterpret_cast<Search*>(parameter);
  // A dialog is disabled while a modal one is open above it, so the test for enabled accepts it
  // only once it can take input.
  if (IsDialog(window) && IsWindowVisible(window) && IsWindowEnabled(window) && WindowText(window) == search->caption) {
    search->found = window;
    return FALSE;
  }
  return TRUE;
}

BOOL CALLBACK CollectDialogs(HWND window, LPARAM parameter) {
  if (IsDialog(window)) reinterpret_cast<std::vector<HWND>*>(parameter)->push_back(window);
  return TRUE;
}

BOOL CALLBACK AppendText(HWND window, LPARAM parameter) {
  *reinterpret_cast<std::wstring*>(parameter) += WindowText(window) + L"\n";
  return TRUE;
}

}  // namespace

// The condition is tested before the clock, so it runs at least once even with a timeout of 0. It
// runs on the calling thread.
bool WaitUntil(const std::function<bool()>& done, DWORD timeoutMs) {
  const ULONGLONG deadline = GetTickCount64() + timeoutMs;
  while (!done()) {
    if (GetTickCount64() > deadline) return false;
    Sleep(10);  // polling interval, not synchronisation
  }
  return true;
}

HWND WaitForDialog(DWORD thread, const std::wstring& caption, DWORD timeoutMs) {
  Search search{caption};
  WaitUntil(
      [&] {
        // Each poll starts from null, so a window found earlier cannot stand in for one that is
        // gone.
        search.found = nullptr;
        EnumThreadWindows(thread, &FindCaption, reinterpret_cast<LPARAM>(&search));
        return search.found != nullptr;
      },
      timeoutMs);
  return search.found;
}

std::wstring ChildTexts(HWND window) {
  std::wstring texts;
  EnumChildWindows(window, &AppendText, reinterpret_cast<LPARAM>(&texts));
  return texts;
}

std::wstring Text(HWND dialog, int id) { return WindowText(GetDlgItem(dialog, id)); }

void SetText(HWND dialog, int id, const std::wstring& text) {
  SendMessageW(GetDlgItem(dialog, id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

// Posting returns before the dialog has handled the click. That suits buttons that open another
// modal dialog, since the script must go on to answer it; results of the click have to be waited
// for.
void Click(HWND dialog, int id) {
  PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

// Sending waits until the handler has finished, so its effects can be read straight afterwards. If
// the handler opens a modal dialog, this does not return until that one is closed.
void Press(HWND dialog, int id) {
  SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

// BM_SETCHECK changes the box without telling the dialog, so a click notification is posted after
// it. The state is set first because the handler reads it from the box.
void SetCheck(HWND dialog, int id, bool checked) {
  SendMessageW(GetDlgItem(dialog, id), BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
  Click(dialog, id);
}

bool Checked(HWND dialog, int id) { return SendMessageW(GetDlgItem(dialog, id), BM_GETCHECK, 0, 0) == BST_CHECKED; }

bool SelectCombo(HWND dialog, int id, const std::wstring& text) {
  HWND combo = GetDlgItem(dialog, id);
  const LRESULT index =
      SendMessageW(combo, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(text.c_str()));
  if (index < 0) return false;
  SendMessageW(combo, CB_SETCURSEL, index, 0);
  // CB_SETCURSEL sends no notification to the parent, so the change a user would cause is
  // announced by hand.
  PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE), reinterpret_cast<LPARAM>(combo));
  return true;
}

std::wstring ComboText(HWND dialog, int id) {
  HWND combo = GetDlgItem(dialog, id);
  const LRESULT index = SendMessageW(combo, CB_GETCURSEL, 0, 0);
  if (index < 0) return {};
  wchar_t text[256] = {};
  SendMessageW(combo, CB_GETLBTEXT, index, reinterpret_cast<LPARAM>(text));
  return text;
}

HTREEITEM TreeRoot(HWND tree) { return reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_ROOT, 0)); }

// Asks for the first child and then for one sibling after another, so the result has the direct
// children in display order and no deeper nodes.
std::vector<HTREEITEM> TreeChildren(HWND tree, HTREEITEM node) {
  std::vector<HTREEITEM> children;
  auto child =
      reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_CHILD, reinterpret_cast<LPARAM>(node)));
  while (child) {
    children.push_back(child);
    child =
        reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_NEXT, reinterpret_cast<LPARAM>(child)));
  }
  return children;
}

// The message carries a pointer to a local structure, which works because the tree belongs to the
// same process. Text beyond 511 characters is cut.
std::wstring TreeText(HWND tree, HTREEITEM node) {
  wchar_t text[512] = {};
  TVITEMW item{};
  item.mask = TVIF_TEXT;
  item.hItem = node;
  item.pszText = text;
  item.cchTextMax = 512;
  SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item));
  return text;
}

HTREEITEM TreeChildNamed(HWND tree, HTREEITEM node, const std::wstring& name) {
  for (HTREEITEM child : TreeChildren(tree, node)) {
    if (TreeText(tree, child) == name) return child;
  }
  return nullptr;
}

int ListRows(HWND list) { return static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0)); }

std::wstring ListCell(HWND list, int row, int column) {
  wchar_t text[512] = {};
  LVITEMW item{};
  item.iSubItem = column;
  item.pszText = text;
  item.cchTextMax = 512;
  SendMessageW(list, LVM_GETITEMTEXTW, row, reinterpret_cast<LPARAM>(&item));
  return text;
}

std::vector<std::wstring> ListBoxTexts(HWND listBox) {
  std::vector<std::wstring> texts;
  const LRESULT count = SendMessageW(listBox, LB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < count; ++i) {
    // The list may be refilled meanwhile: an entry that went is skipped.
    const LRESULT length = SendMessageW(listBox, LB_GETTEXTLEN, i, 0);
    // A negative length is the list box's error value; the check must come before the cast to
    // size_t, which would turn it into a huge size.
    if (length < 0) continue;
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    if (SendMessageW(listBox, LB_GETTEXT, i, reinterpret_cast<LPARAM>(text.data())) < 0) continue;
    text.resize(wcslen(text.c_str()));
    texts.push_back(text);
  }
  return texts;
}

// On a property sheet the controls belong to the page's window, so helpers that take a dialog and
// a control ID need this handle rather than the sheet's.
HWND CurrentPage(HWND sheet) { return reinterpret_cast<HWND>(SendMessageW(sheet, PSM_GETCURRENTPAGEHWND, 0, 0)); }

bool PutOnClipboard(const std::wstring& text) {
  if (!OpenClipboard(nullptr)) return false;
  EmptyClipboard();
  // The clipboard requires movable memory, and CF_UNICODETEXT requires the closing null, hence the
  // extra character.
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t));
  bool ok = false;
  if (memory) {
    memcpy(GlobalLock(memory), text.c_str(), (text.size() + 1) * sizeof(wchar_t));
    GlobalUnlock(memory);
    ok = SetClipboardData(CF_UNICODETEXT, memory) != nullptr;
    // After a successful SetClipboardData the system owns the memory, so it is freed here only
    // when the call failed.
    if (!ok) GlobalFree(memory);
  }
  CloseClipboard();
  return ok;
}

// Finds the box by a piece of text in its child windows instead of its caption, so boxes that
// share a caption can be told apart. Returns false on timeout and then leaves `seen` untouched.
bool AnswerMessageBox(DWORD thread, const std::wstring& contains, int button, std::wstring* seen, DWORD timeoutMs) {
  HWND box = nullptr;
  WaitUntil(
      [&] {
        std::vector<HWND> dialogs;
        EnumThreadWindows(thread, &CollectDialogs, reinterpret_cast<LPARAM>(&dialogs));
        for (HWND dialog : dialogs) {
          if (IsWindowVisible(dialog) && IsWindowEnabled(dialog) &&
              ChildTexts(dialog).find(contains) != std::wstring::npos) {
            box = dialog;
            return true;
          }
        }
        return false;
      },
      timeoutMs);
  if (!box) return false;
  // The texts are read before the button is posted, since the box may be gone right after.
  if (seen) *seen = ChildTexts(box);
  PostMessageW(box, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(box, button)));
  return true;
}

// Has to be constructed on the thread that will open the dialogs, because that thread's ID is
// taken here and handed to the script.
DialogDriver::DialogDriver(std::function<void(DWORD thread)> script) : thread_(GetCurrentThreadId()) {
  worker_ = std::thread([this, script = std::move(script)] {
    script(thread_);
    // Whatever the script left open is cancelled, innermost (enabled) first, until none is left.
    WaitUntil(
        [&] {
          std::vector<HWND> dialogs;
          EnumThreadWindows(thread_, &CollectDialogs, reinterpret_cast<LPARAM>(&dialogs));
          bool any = false;
          for (HWND dialog : dialogs) {
            if (!IsWindowVisible(dialog)) continue;
            any = true;
            // A disabled dialog is waiting for the one above it. It counts as open but gets its
            // cancel in a later poll, after the upper one has closed and enabled it again.
            if (IsWindowEnabled(dialog)) PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
          }
          return !any;
        },
        5000);
  });
}

DialogDriver::~DialogDriver() { Join(); }

void DialogDriver::Join() {
  // A second call does nothing, so the destructor can follow an explicit Join. Call it after the
  // modal dialog has returned: the waiting thread runs no message loop to serve the script.
  if (worker_.joinable()) worker_.join();
}

}  // namespace opcclient::dialogs::testing
