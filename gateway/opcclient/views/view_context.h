// What the gateway's views share: the command numbers of their menus, the model document they
// show, and the program's parts they read (configuration mode, the profile, the regional texts,
// the project dialogs).
#pragma once

#include <functional>
#include <span>
#include <string>
#include <vector>

#include <windows.h>
#include <commctrl.h>

#include "platform/win/scoped_handle.h"

namespace app {
class SettingsStore;
}

namespace opcclient {
class CKDocument;
class CKServer;
class CKGroup;
class CKItem;
}  // namespace opcclient

namespace opcclient::views {

class CKRegionalTexts;

// Commands of menu 101, the views' context menus and the accelerators.
enum ViewCommand : UINT {
  kCommandNewConnection = 32771,
  kCommandNewGroup = 32772,
  kCommandNewItem = 32773,
  kCommandProperties = 32774,
  kCommandDelete = 32775,
  kCommandCut = 57635,
  kCommandCopy = 57634,
  kCommandPaste = 57637,
  kCommandConnect = 32801,
  kCommandDisconnect = 32802,
  kCommandReconnect = 32811,
  kCommandClearMessages = 32805,
  kCommandErrorsOnly = 32806,
};

// Posted to the main window by Tab in a view: the focus moves to the next view.
inline constexpr UINT kNextViewMessage = WM_USER + 10;  // 1034

struct ImageListTraits {
  using Type = HIMAGELIST;
  static Type Invalid() { return nullptr; }
  static bool IsValid(Type h) { return h != nullptr; }
  static void Close(Type h) { ImageList_Destroy(h); }
};
using ScopedImageList = win::ScopedResource<ImageListTraits>;

// The row pictures of a view: bitmap `id` of the program's resources, `width` pixels a picture,
// magenta transparent. Empty when the program has no such bitmap.
ScopedImageList LoadViewImages(UINT id, int width);

// The keys that the tree and the list answer alike: Enter opens the properties, the space bar the
// context menu, Tab moves on to the next view. `view` is the view's window, `owner` the frame.
void HandleViewKey(HWND view, HWND owner, WORD key);

// The property sheets and dialogs that some commands open. The program gives them; the views
// only decide when they are available and call them.
class IKProjectDialogs {
 public:
  // The server property sheet for a new server, which it adds through the document.
  virtual void NewServer(HWND owner) = 0;
  virtual void NewGroup(HWND owner, CKServer& server) = 0;
  // The add-items dialog for the group.
  virtual void NewItems(HWND owner, CKGroup& group) = 0;
  virtual void ServerProperties(HWND owner, CKServer& server) = 0;
  virtual void GroupProperties(HWND owner, CKGroup& group) = 0;
  virtual void ItemProperties(HWND owner, std::span<CKItem* const> items) = 0;

 protected:
  ~IKProjectDialogs() = default;
};

struct ViewContext {
  CKDocument* document = nullptr;
  // The process-wide configuration mode of the main window.
  std::function<bool()> configurationMode;
  // The application's profile; null: defaults are used and nothing is written.
  app::SettingsStore* settings = nullptr;
  // The event log's date and time texts.
  CKRegionalTexts* regionalTexts = nullptr;
  // Null: the commands that need a dialog do nothing.
  IKProjectDialogs* dialogs = nullptr;

  bool InConfigurationMode() const { return configurationMode && configurationMode(); }
};

// The text of command `id` in the main menu of `frame` (searched through its submenus), accelerator
// text included; the text of menu 101 when the frame's menu lacks it.
std::wstring MenuText(HWND frame, UINT id);

// Copies a cell's text into the control's buffer of `capacity` characters; a longer text is cut
// at the buffer, never inside a surrogate pair.
void CopyCellText(const std::wstring& text, wchar_t* buffer, int capacity);

// A context menu of `view` at `screen`: `commands` in order, 0 for a separator. Its commands and
// their enabling take the frame's route. Runs until the menu closes.
void ShowContextMenu(HWND view, POINT screen, const std::vector<UINT>& commands);

}  // namespace opcclient::views
