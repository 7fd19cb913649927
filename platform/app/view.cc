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
  // The content's notifications and commands go to the view's parent chain in Windows; a view
  // that wants them overrides DefaultProc or maps WM_NOTIFY.
}

View::~View() {
  if (document_) document_->RemoveView(this);
}

bool View::Create(HWND parent, UINT controlId, Document* document, bool visible) {
  if (!RegisterClass(kViewClass, nullptr, CS_DBLCLKS, reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1))) return false;
  const DWORD style = WS_CHILD | WS_CLIPCHILDREN | WS_CLIPSIBLINGS | (visible ? WS_VISIBLE : 0);
  if (!CreateWindowOfClass(kViewClass, L"", style, 0, 0, 0, 100, 100, parent,
                           reinterpret_cast<HMENU>(static_cast<UINT_PTR>(controlId))))
    return false;
  document_ = document;
  if (document_) document_->AddView(this);
  return OnCreate();
}

}  // namespace app
