/*
 * Draws a push button from a colour set and a bit mask of states, and ties that drawing to a real
 * BS_OWNERDRAW window. Create makes the window and subclasses it with the object's address;
 * SubclassProc then answers two messages with the same picture. A reflected draw request brings
 * its state along in itemState, whereas for WM_PRINTCLIENT State asks the window. Both go through
 * Draw, which fetches the window's caption and font and calls DrawColorButton.
 */
#include "uicommon/color_button.h"

#include <commctrl.h>

#include "platform/app/window.h"
#include "platform/text/text_convert.h"
#include "platform/win/scoped_handle.h"

namespace uicommon {
namespace {

constexpr COLORREF kBlack = RGB(0, 0, 0);
constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kGrey = RGB(128, 128, 128);

void Line(HDC dc, COLORREF color, int x0, int y0, int x1, int y1) {
  win::ScopedGdiObject pen(CreatePen(PS_SOLID, 1, color));
  HGDIOBJ old = SelectObject(dc, pen.get());
  MoveToEx(dc, x0, y0, nullptr);
  LineTo(dc, x1, y1);
  // The old pen goes back before `pen` is destroyed, as GDI does not delete a pen that is still
  // selected.
  SelectObject(dc, old);
}

// One ring of 1 pixel along the inside of `r`: top and left in `topLeft`, bottom and right in
// `bottomRight`.
void Ring(HDC dc, const RECT& r, COLORREF topLeft, COLORREF bottomRight) {
  // LineTo leaves out its end pixel, so the four lines meet without gaps. For a rectangle of 80 by
  // 30 at the origin they cover (0,29) to (0,1), (0,0) to (78,0), (79,0) to (79,28) and (79,29) to
  // (0,29). The bottom-left pixel is drawn twice and ends in `bottomRight`, hence the end at
  // r.left - 1.
  Line(dc, topLeft, r.left, r.bottom - 1, r.left, r.top);
  Line(dc, topLeft, r.left, r.top, r.right - 1, r.top);
  Line(dc, bottomRight, r.right - 1, r.top, r.right - 1, r.bottom - 1);
  Line(dc, bottomRight, r.right - 1, r.bottom - 1, r.left - 1, r.bottom - 1);
}

void Shrink(RECT& r) { InflateRect(&r, -1, -1); }

// `r` is a copy, so the offset does not reach the caller. Without DT_NOPREFIX an ampersand in the
// caption underlines the next character.
void Caption(HDC dc, RECT r, const std::wstring& caption, COLORREF color, int dx, int dy) {
  OffsetRect(&r, dx, dy);
  SetTextColor(dc, color);
  DrawTextW(dc, caption.c_str(), static_cast<int>(caption.size()), &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
}

}  // namespace

ColorButtonColors ColorButtonColors::FromSystem() {
  // The values follow the field order of ColorButtonColors; face and disabled face start out
  // equal.
  return {GetSysColor(COLOR_BTNTEXT), GetSysColor(COLOR_BTNFACE), GetSysColor(COLOR_BTNFACE),
          GetSysColor(COLOR_3DLIGHT), GetSysColor(COLOR_3DHILIGHT), GetSysColor(COLOR_3DSHADOW),
          GetSysColor(COLOR_3DDKSHADOW)};
}

void DrawColorButton(HDC dc, const RECT& rect, const ColorButtonColors& colors, unsigned state,
                     const std::wstring& caption) {
  const bool disabled = state & kButtonDisabled;
  const bool pressed = state & kButtonPressed;
  const bool focused = state & kButtonFocused;

  // 1. The face.
  win::ScopedGdiObject face(CreateSolidBrush(disabled ? colors.disabledFace : colors.face));
  FillRect(dc, &rect, static_cast<HBRUSH>(face.get()));

  // 2. The edge, ring by ring from the outside in.
  RECT ring = rect;
  auto raised = [&] {
    Ring(dc, ring, colors.highlight, colors.darkShadow);
    Shrink(ring);
    Ring(dc, ring, colors.light, colors.shadow);
    Shrink(ring);
  };
  // Pressed is tested first and so wins over focus and default. It takes two rings; a focused or
  // default button takes three, as the black one pushes the raised edge one pixel inwards.
  if (pressed) {
    Ring(dc, ring, colors.darkShadow, colors.darkShadow);
    Shrink(ring);
    Ring(dc, ring, colors.shadow, colors.shadow);
    Shrink(ring);
  } else if (focused || (state & kButtonDefault)) {
    Ring(dc, ring, kBlack, kBlack);
    Shrink(ring);
    raised();
  } else {
    raised();
  }

  // 3. The caption, centred.
  const int oldMode = SetBkMode(dc, TRANSPARENT);
  if (disabled) {
    // The white copy must come first: the grey one, two pixels up and left of it, then covers it
    // where they overlap, which gives the embossed look.
    Caption(dc, rect, caption, kWhite, 1, 1);
    Caption(dc, rect, caption, kGrey, -1, -1);
  } else if (pressed) {
    Caption(dc, rect, caption, colors.text, 1, 1);
  } else {
    // The resting caption already sits one pixel up and left of centre, so pressing, which draws
    // at (1, 1), moves it by two pixels each way.
    Caption(dc, rect, caption, colors.text, -1, -1);
  }
  SetBkMode(dc, oldMode);

  // 4. The focus, 4 pixels inside the edge.
  if (focused) {
    RECT focus = rect;
    InflateRect(&focus, -4, -4);
    DrawFocusRect(dc, &focus);
  }
}

CColorButton::~CColorButton() {
  if (hwnd_) {
    // Unhooked first, so that the messages sent during DestroyWindow no longer reach this object.
    RemoveWindowSubclass(hwnd_, &SubclassProc, 1);
    DestroyWindow(hwnd_);
  }
}

bool CColorButton::Create(HWND parent, const std::string& caption, const RECT& rect, UINT id) {
  colors_ = ColorButtonColors::FromSystem();
  hwnd_ = CreateWindowExW(0, L"BUTTON", text::ToWide(caption).c_str(), WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_OWNERDRAW,
                          rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, parent,
                          reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
  if (!hwnd_) return false;
  // The window keeps the address of this object, which therefore has to stay where it is while
  // subclassed.
  return SetWindowSubclass(hwnd_, &SubclassProc, 1, reinterpret_cast<DWORD_PTR>(this)) != FALSE;
}

void CColorButton::SetColors(COLORREF text, COLORREF face) {
  colors_.text = text;
  colors_.face = face;
  if (hwnd_) InvalidateRect(hwnd_, nullptr, TRUE);
}

unsigned CColorButton::State() const {
  if (!hwnd_) return kButtonNormal;
  unsigned state = kButtonNormal;
  const LRESULT buttonState = SendMessageW(hwnd_, BM_GETSTATE, 0, 0);
  if (buttonState & BST_PUSHED) state |= kButtonPressed;
  if (GetFocus() == hwnd_) state |= kButtonFocused;
  if (!IsWindowEnabled(hwnd_)) state |= kButtonDisabled;
  // The reply holds the default button's identifier in its low word and DC_HASDEFID in its high
  // word. Comparing the whole value also rules out a parent that answers 0 because it has no
  // default button.
  if (SendMessageW(GetParent(hwnd_), DM_GETDEFID, 0, 0) == MAKELRESULT(GetDlgCtrlID(hwnd_), DC_HASDEFID))
    state |= kButtonDefault;
  return state;
}

void CColorButton::Draw(HDC dc, const RECT& rect, unsigned state) const {
  const int length = GetWindowTextLengthW(hwnd_);
  // One character more than the length leaves room for the terminating null, which the resize then
  // drops.
  std::wstring caption(length + 1, L'\0');
  GetWindowTextW(hwnd_, caption.data(), length + 1);
  caption.resize(length);
  HGDIOBJ oldFont = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(hwnd_, WM_GETFONT, 0, 0)));
  DrawColorButton(dc, rect, colors_, state, caption);
  SelectObject(dc, oldFont);
}

LRESULT CALLBACK CColorButton::SubclassProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                            DWORD_PTR selfPointer) {
  auto* self = reinterpret_cast<CColorButton*>(selfPointer);
  if (message == app::kReflectedDrawItem) {
    const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
    unsigned state = kButtonNormal;
    if (item->itemState & ODS_SELECTED) state |= kButtonPressed;
    if (item->itemState & ODS_FOCUS) state |= kButtonFocused;
    if (item->itemState & ODS_DISABLED) state |= kButtonDisabled;
    if (item->itemState & ODS_DEFAULT) state |= kButtonDefault;
    self->Draw(item->hDC, item->rcItem, state);
    return TRUE;
  }
  if (message == WM_PRINTCLIENT) {
    RECT rect{};
    GetClientRect(hwnd, &rect);
    self->Draw(reinterpret_cast<HDC>(wParam), rect, self->State());
    return 0;
  }
  // A double click is a second click, as for any push button.
  if (message == WM_LBUTTONDBLCLK) message = WM_LBUTTONDOWN;
  return DefSubclassProc(hwnd, message, wParam, lParam);
}

}  // namespace uicommon
