// windriver.exe: drives a program's main window from a script as a person would, for the demo's
// screenshots. The window is found by its class.
//   windriver command CLASS ID            posts the menu or tool-bar command ID
//   windriver place CLASS X Y W H         moves and sizes the window
//   windriver select CLASS ROW [ROW...]   selects the tree row reached by these texts
//   windriver list CLASS INDEX COLUMNS    prints the rows of the INDEXth list (tab between cells)
//   windriver answer CLASS                prints the text of the window's message box and presses OK
// Exit 0 on success, 1 when the window or the row is not there, 2 for a wrong command line.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "platform/testbed/remote_controls.h"
#include "platform/text/text_convert.h"

namespace {

HWND WaitForWindow(const wchar_t* className) {
  for (int i = 0; i < 200; ++i) {
    if (HWND window = FindWindowW(className, nullptr)) return window;
    Sleep(50);  // the program may still be starting: nothing to wait on across processes
  }
  return nullptr;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return 2;
  const std::wstring verb = argv[1];
  HWND window = WaitForWindow(argv[2]);
  if (!window) {
    std::fprintf(stderr, "windriver: no window of that class\n");
    return 1;
  }
  if (verb == L"command" && argc == 4) {
    // Posted, as a click would: a command that opens a modal dialog does not hold the script.
    if (!PostMessageW(window, WM_COMMAND, static_cast<WPARAM>(std::wcstoul(argv[3], nullptr, 10)), 0)) return 1;
    // Returns once the window has taken it (a message sent after the posted one comes back after it).
    DWORD_PTR result = 0;
    SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_NORMAL, 10000, &result);
    return 0;
  }
  if (verb == L"place" && argc == 7) {
    const int x = _wtoi(argv[3]), y = _wtoi(argv[4]), w = _wtoi(argv[5]), h = _wtoi(argv[6]);
    return SetWindowPos(window, nullptr, x, y, w, h, SWP_NOZORDER) ? 0 : 1;
  }
  if (verb == L"select" && argc >= 4) {
    HWND tree = testbed::FindDescendant(window, L"SysTreeView32");
    std::vector<std::string> path;
    for (int i = 3; i < argc; ++i) path.push_back(text::ToNarrow(argv[i]));
    HTREEITEM row = tree ? testbed::FindTreeRow(tree, path) : nullptr;
    if (!row || !testbed::SelectTreeRow(tree, row)) {
      std::fprintf(stderr, "windriver: no such tree row\n");
      return 1;
    }
    return 0;
  }
  if (verb == L"list" && argc == 5) {
    HWND list = testbed::FindDescendant(window, L"SysListView32", _wtoi(argv[3]));
    if (!list) return 1;
    for (const auto& row : testbed::ListRows(list, _wtoi(argv[4]))) {
      std::string line;
      for (const std::string& cell : row) line += (line.empty() ? "" : "\t") + cell;
      std::printf("%s\n", line.c_str());
    }
    return 0;
  }
  if (verb == L"answer" && argc == 3) {
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    for (int i = 0; i < 200; ++i) {
      for (HWND box = FindWindowW(L"#32770", nullptr); box; box = FindWindowExW(nullptr, box, L"#32770", nullptr)) {
        DWORD process = 0;
        GetWindowThreadProcessId(box, &process);
        if (process != owner || !IsWindowVisible(box)) continue;
        // A message box shows its text in the static control 0xFFFF.
        wchar_t textBuffer[1024] = {};
        SendMessageW(GetDlgItem(box, 0xFFFF), WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(textBuffer));
        std::printf("%s\n", text::ToNarrow(textBuffer).c_str());
        PostMessageW(box, WM_COMMAND, IDOK, 0);
        return 0;
      }
      Sleep(50);  // the box may still be opening: nothing to wait on across processes
    }
    std::fprintf(stderr, "windriver: no message box\n");
    return 1;
  }
  return 2;
}
