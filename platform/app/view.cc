/*
 * Connects a child window to its document, its content control and the frame above it. The
 * constructor installs handlers that size and focus the content and send menu traffic up to the
 * root window. Create makes the window, and the destructor undoes the registration with the
 * document.
 */
#include "platform/app/view.h"

namespace app {
namespace {
const wchar_t kViewClass[] = L"FerrowView";
}

View::View() {
  OnMessage(WM_SIZE, [this](WPARAM, LPARAM lParam) -> LRESULT {
    if (content_) MoveWindow(content_, 0, 0, LOWORD(lParam), HIWORD(lParam), TRUE);
    return 0;
  });
  OnMessage(WM_SETFOCUS, [this](WPARAM, LPARAM) -> LRESULT {
    if (content_) SetFocus(content_);
    return 0;
  });
  // Commands of menus the view opens (its context menus) and their enabling take the frame's
  // route, like the main menu's. The content's notifications stay here: a view maps WM_NOTIFY.
  OnMessage(WM_COMMAND, [this](WPARAM wParam, LPARAM lParam) -> LRESULT {
    HWND frame = GetAncestor(hwnd(), GA_ROOT);
    // A zero lParam marks a menu or accelerator command. The comparison with hwnd() keeps a view
    // that is itself the root from sending the message to itself forever.
    if (lParam == 0 && frame && frame != hwnd()) return SendMessageW(frame, WM_COMMAND, wParam, 0);
    return DefaultProc(WM_COMMAND, wParam, lParam);
  });
  OnMessage(WM_INITMENUPOPUP, [this](WPARAM wParam, LPARAM lParam) -> LRESULT {
    HWND frame = GetAncestor(hwnd(), GA_ROOT);
    if (frame && frame != hwnd()) return SendMessageW(frame, WM_INITMENUPOPUP, wParam, lParam);
    return 0;
  });
}

View::~View() {
  // Null after DetachDocument, in which case the document is not touched.
  if (document_) document_->RemoveView(this);
}

bool View::Create(HWND parent, UINT controlId, Document* document, bool visible) {
  if (!RegisterClass(kViewClass, nullptr, CS_DBLCLKS, reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1))) return false;
  const DWORD style = WS_CHILD | WS_CLIPCHILDREN | WS_CLIPSIBLINGS | (visible ? WS_VISIBLE : 0);
  if (!CreateWindowOfClass(kViewClass, L"", style, 0, 0, 0, 100, 100, parent,
                           reinterpret_cast<HMENU>(static_cast<UINT_PTR>(controlId))))
    return false;
  document_ = document;
  // Registration comes before OnCreate, so an override can already use document() and hwnd(). If
  // OnCreate fails, the view stays registered until it is destroyed.
  if (document_) document_->AddView(this);
  return OnCreate();
}

}  // namespace app
