/*
 * Keeps one icon in the notification area, with its picture and tip, through Shell_NotifyIconW.
 * Attach only stores the window and the shortened tip; until it has been given a window,
 * SetPicture and Delete return at once. After that the added flag decides whether SetPicture adds
 * the icon or modifies it, and Delete clears the flag.
 */
#include "gateway/shell/tray_icon.h"

#include <shellapi.h>

#include <algorithm>
#include <iterator>

#include "gateway/shell/resource.h"

namespace shell {

void TrayIcon::Attach(HWND owner, const std::wstring& tip) {
  owner_ = owner;
  tip_ = CutToAnsiBytes(tip, kTipBytes);
}

UINT TrayIcon::IconResourceOf(int picture) {
  switch (picture) {
    case 2: return IDI_TRAY_LINKED;
    case 3: return IDI_TRAY_CONFIGURING;
    default: return IDI_TRAY_IDLE;
  }
}

std::wstring TrayIcon::CutToAnsiBytes(const std::wstring& text, size_t bytes) {
  std::wstring cut;
  size_t used = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // A surrogate pair is one character.
    const size_t length = (IS_HIGH_SURROGATE(text[i]) && i + 1 < text.size()) ? 2 : 1;
    char ansi[8];
    const int size = WideCharToMultiByte(CP_ACP, 0, text.data() + i, static_cast<int>(length), ansi, sizeof ansi,
                                         nullptr, nullptr);
    // With a limit of 15 bytes and two-byte characters, seven use 14 and an eighth would make 16,
    // so the loop ends with seven.
    if (size <= 0 || used + static_cast<size_t>(size) > bytes) break;
    used += static_cast<size_t>(size);
    cut.append(text, i, length);
    // The loop's own step covers one unit, so a pair advances by 2.
    i += length - 1;
  }
  return cut;
}

void TrayIcon::SetPicture(int picture) {
  if (!owner_) return;
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof(data);
  data.hWnd = owner_;
  data.uID = kId;
  data.uFlags = NIF_ICON | NIF_MESSAGE | NIF_TIP;
  data.uCallbackMessage = kCallbackMessage;
  // Shared icons belong to the module: nothing to destroy.
  data.hIcon = static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IconResourceOf(picture)),
                                             IMAGE_ICON, GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON),
                                             LR_SHARED));
  // One element is held back and the structure starts zeroed, so the tip stays terminated.
  tip_.copy(data.szTip, std::min(tip_.size(), std::size(data.szTip) - 1));
  Shell_NotifyIconW(added_ ? NIM_MODIFY : NIM_ADD, &data);
  added_ = true;
  picture_ = picture;
}

void TrayIcon::Delete() {
  if (!owner_) return;
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof(data);
  data.hWnd = owner_;
  data.uID = kId;
  Shell_NotifyIconW(NIM_DELETE, &data);
  added_ = false;
}

}  // namespace shell
