// Drives the modal dialogs of the test's own thread from a second thread, as a person would: it
// waits for a dialog by caption, fills its controls, reads them back and presses its buttons
// through window messages. Commands that open another modal window are posted, so the driver
// never waits inside the dialog's loop.
#pragma once

#include <windows.h>

#include <commctrl.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace opcclient::dialogs::testing {

// Polls `done` until it is true or `timeoutMs` pass; no fixed sleeps as synchronisation.
bool WaitUntil(const std::function<bool()>& done, DWORD timeoutMs = 10000);

// An enabled, visible dialog (class "#32770") of thread `thread` with caption `caption`; waits
// for it. Null when none comes.
HWND WaitForDialog(DWORD thread, const std::wstring& caption, DWORD timeoutMs = 10000);
// The texts of every child of `window`, one a line.
std::wstring ChildTexts(HWND window);

std::wstring Text(HWND dialog, int id);
// WM_SETTEXT: the control reports EN_CHANGE as typing would.
void SetText(HWND dialog, int id, const std::wstring& text);
// Posts a button's command (BN_CLICKED), as a click does. Sent messages overtake posted ones:
// wait for the click's effect before sending the dialog anything else.
void Click(HWND dialog, int id);
// Sends a button's command and returns when the dialog has handled it; only for buttons that open
// no modal window.
void Press(HWND dialog, int id);
// Sets a check box and posts its BN_CLICKED.
void SetCheck(HWND dialog, int id, bool checked);
bool Checked(HWND dialog, int id);
// Selects entry `text` of a drop-down list and posts CBN_SELCHANGE.
bool SelectCombo(HWND dialog, int id, const std::wstring& text);
std::wstring ComboText(HWND dialog, int id);

// Tree nodes.
HTREEITEM TreeRoot(HWND tree);
std::vector<HTREEITEM> TreeChildren(HWND tree, HTREEITEM node);
std::wstring TreeText(HWND tree, HTREEITEM node);
HTREEITEM TreeChildNamed(HWND tree, HTREEITEM node, const std::wstring& name);
// Report list texts.
int ListRows(HWND list);
std::wstring ListCell(HWND list, int row, int column);
// List box entries.
std::vector<std::wstring> ListBoxTexts(HWND listBox);

// The page a property sheet shows.
HWND CurrentPage(HWND sheet);
// Puts `text` on the clipboard as Unicode text.
bool PutOnClipboard(const std::wstring& text);

// Answers a message box of `thread` whose text contains `contains` by pressing `button`; the box's
// texts in `seen` (when not null). False when no such box came.
bool AnswerMessageBox(DWORD thread, const std::wstring& contains, int button, std::wstring* seen = nullptr,
                      DWORD timeoutMs = 10000);

// Runs `script` on a second thread while the caller runs a modal dialog. When the script ends
// (or fails early), every dialog still open on the caller's thread is cancelled, so a failed
// script never leaves the test hanging.
class DialogDriver {
 public:
  explicit DialogDriver(std::function<void(DWORD thread)> script);
  ~DialogDriver();
  // Waits for the script's end.
  void Join();

 private:
  DWORD thread_;
  std::thread worker_;
};

}  // namespace opcclient::dialogs::testing
