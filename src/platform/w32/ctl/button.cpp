// The BUTTON class: push, default, check, three-state, radio (plain and
// automatic), group box and owner-drawn buttons.
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/w32/ctl/states.h"
#include "platform/w32/ctl/controls.h"
#include "platform/w32/gdi.h"
#include "platform/w32/state.h"

namespace w32 {

namespace {

// Window words of the class: the state (check, pushed, focus) and the font.
constexpr int W_STATE = 0;
// The second word starts one LONG_PTR after the first: on a 64-bit build the state is at offset 0
// and the font at 8.
constexpr int W_FONT = static_cast<int>(sizeof(LONG_PTR));
// The two low bits hold BST_UNCHECKED, BST_CHECKED or BST_INDETERMINATE (0, 1, 2). BST_PUSHED and
// BST_FOCUS are higher bits of the same word, so a change of the check must mask rather than
// overwrite.
constexpr UINT CHECK_MASK = 0x0003;

DWORD type_of(HWND h) { return static_cast<DWORD>(GetWindowLongPtr(h, GWL_STYLE)) & BS_TYPEMASK; }
UINT state_of(HWND h) { return static_cast<UINT>(GetWindowLongPtr(h, W_STATE)); }
void set_state(HWND h, UINT s) { SetWindowLongPtr(h, W_STATE, static_cast<LONG_PTR>(s)); }
bool is_check(DWORD t) { return t == BS_CHECKBOX || t == BS_AUTOCHECKBOX || t == BS_3STATE || t == BS_AUTO3STATE; }
bool is_radio(DWORD t) { return t == BS_RADIOBUTTON || t == BS_AUTORADIOBUTTON; }

// The send is synchronous, so the parent's handler may change or destroy the button before it
// returns. Callers therefore notify as their last step and do not touch the window afterwards.
void notify(HWND h, UINT code) {
  HWND parent = GetParent(h);
  if (parent)
    SendMessage(parent, WM_COMMAND, MAKEWPARAM(static_cast<unsigned>(GetDlgCtrlID(h)), code), reinterpret_cast<LPARAM>(h));
}

// Forces the value into what the type can hold: BM_SETCHECK with 2 on a BS_AUTOCHECKBOX stores 1,
// and 7 on a BS_3STATE also stores 1. Types without a check ignore the call.
void set_check(HWND h, UINT check) {
  DWORD t = type_of(h);
  if (!is_check(t) && !is_radio(t)) return;
  if (check == BST_INDETERMINATE && t != BS_3STATE && t != BS_AUTO3STATE) check = BST_CHECKED;
  if (check > BST_INDETERMINATE) check = BST_CHECKED;
  UINT s = state_of(h);
  if ((s & CHECK_MASK) != check) {
    set_state(h, (s & ~CHECK_MASK) | check);
    InvalidateRect(h, nullptr, FALSE);
  }
  // A radio button is a tab stop only while it is checked.
  if (is_radio(t)) {
    // Done outside the comparison above, so setting the same check again still puts the tab stop
    // right. The style is written only when it differs.
    LONG_PTR st = GetWindowLongPtr(h, GWL_STYLE);
    LONG_PTR want = check ? (st | WS_TABSTOP) : (st & ~static_cast<LONG_PTR>(WS_TABSTOP));
    if (want != st) SetWindowLongPtr(h, GWL_STYLE, want);
  }
}

// An automatic radio button checks itself and clears the others of its
// group.
void check_radio_group(HWND h) {
  HWND parent = GetParent(h);
  if (!parent) return;
  std::vector<HWND> kids;
  // The siblings are gathered before a message is sent, so handlers that reorder windows do not
  // disturb the walk.
  for (HWND c = GetWindow(parent, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) kids.push_back(c);
  auto at = std::find(kids.begin(), kids.end(), h);
  if (at == kids.end()) return;
  size_t i = static_cast<size_t>(at - kids.begin());
  // A group starts at the nearest WS_GROUP at or before the button and ends before the next one.
  // With WS_GROUP on children 0 and 3 of five and the button at 2, first falls to 0 and last stops
  // at 3, so children 0 to 2 are visited.
  size_t first = i;
  while (first > 0 && !(GetWindowLongPtr(kids[first], GWL_STYLE) & WS_GROUP)) --first;
  size_t last = i + 1;
  while (last < kids.size() && !(GetWindowLongPtr(kids[last], GWL_STYLE) & WS_GROUP)) ++last;
  for (size_t k = first; k < last; ++k) {
    HWND c = kids[k];
    if (c == h) continue;
    char cls[16];
    // The class is checked before the type because the low style bits mean something else in other
    // classes. A name too long for the buffer is cut, and still cannot equal "Button".
    GetClassName(c, cls, sizeof cls);
    if (strcasecmp(cls, "Button") == 0 && type_of(c) == BS_AUTORADIOBUTTON) SendMessage(c, BM_SETCHECK, BST_UNCHECKED, 0);
  }
  // Checked last, after the others were cleared, so the group does not show two checked buttons on
  // the way.
  SendMessage(h, BM_SETCHECK, BST_CHECKED, 0);
}

// Automatic types change their check before BN_CLICKED goes out, so a parent that asks BM_GETCHECK
// in its handler reads the new value. The other types just notify and leave the check to the
// parent.
void clicked(HWND h) {
  DWORD t = type_of(h);
  UINT c = state_of(h) & CHECK_MASK;
  if (t == BS_AUTOCHECKBOX) SendMessage(h, BM_SETCHECK, c ? BST_UNCHECKED : BST_CHECKED, 0);
  // Steps 0 to 1 to 2 and back to 0.
  if (t == BS_AUTO3STATE) SendMessage(h, BM_SETCHECK, c == BST_UNCHECKED ? BST_CHECKED : c == BST_CHECKED ? BST_INDETERMINATE : BST_UNCHECKED, 0);
  if (t == BS_AUTORADIOBUTTON) check_radio_group(h);
  notify(h, BN_CLICKED);
}

// Returns early when nothing changes, so dragging the mouse about inside the button does not
// repaint it on each move.
void set_pushed(HWND h, bool on) {
  UINT s = state_of(h);
  if (((s & BST_PUSHED) != 0) == on) return;
  set_state(h, on ? (s | BST_PUSHED) : (s & ~BST_PUSHED));
  InvalidateRect(h, nullptr, FALSE);
}

// The coordinates are read as signed values: while the mouse is captured, a point left of or above
// the window is negative. The right and bottom edges count as outside.
bool inside(HWND h, LPARAM lp) {
  RECT r;
  GetClientRect(h, &r);
  return PtInRect(&r, POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)});
}

void draw_check_mark(HDC dc, const RECT& box, COLORREF c) {
  HPEN pen = CreatePen(PS_SOLID, 2, c);
  HGDIOBJ old = SelectObject(dc, pen);
  MoveToEx(dc, box.left + 3, box.top + 6, nullptr);
  LineTo(dc, box.left + 5, box.top + 9);
  LineTo(dc, box.left + 10, box.top + 3);
  // The pen must leave the DC before it is deleted.
  SelectObject(dc, old);
  DeleteObject(pen);
}

void paint(HWND h) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(h, &ps);
  if (!dc) return;
  RECT rc;
  GetClientRect(h, &rc);
  DWORD style = static_cast<DWORD>(GetWindowLongPtr(h, GWL_STYLE));
  DWORD t = style & BS_TYPEMASK;
  UINT s = state_of(h);
  bool enabled = IsWindowEnabled(h), focus = s & BST_FOCUS, pushed = s & BST_PUSHED;
  HWND parent = GetParent(h);
  // The parent does the whole drawing. The structure is on the stack and valid just for the length
  // of the send, and the paint must still be ended here.
  if (t == BS_OWNERDRAW) {
    DRAWITEMSTRUCT dis{ODT_BUTTON, static_cast<UINT>(GetDlgCtrlID(h)), 0, ODA_DRAWENTIRE,
                       (pushed ? ODS_SELECTED : 0u) | (focus ? ODS_FOCUS : 0u) | (enabled ? 0u : ODS_DISABLED),
                       h, dc, rc, 0};
    if (parent) SendMessage(parent, WM_DRAWITEM, static_cast<WPARAM>(GetDlgCtrlID(h)), reinterpret_cast<LPARAM>(&dis));
    EndPaint(h, &ps);
    return;
  }
  HFONT font = reinterpret_cast<HFONT>(GetWindowLongPtr(h, W_FONT));
  HGDIOBJ old_font = SelectObject(dc, font ? static_cast<HGDIOBJ>(font) : GetStockObject(DEFAULT_GUI_FONT));
  // Check boxes and radio buttons with BS_PUSHLIKE take the push button's drawing too.
  bool push_like = t == BS_PUSHBUTTON || t == BS_DEFPUSHBUTTON || (style & BS_PUSHLIKE);
  HBRUSH bg = nullptr;
  if (parent)
    bg = reinterpret_cast<HBRUSH>(SendMessage(parent, push_like ? WM_CTLCOLORBTN : WM_CTLCOLORSTATIC,
                                              reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(h)));
  if (!bg) bg = GetSysColorBrush(COLOR_BTNFACE);
  FillRect(dc, &rc, bg);
  // Set after the parent's colour message, so the mode and text colour here replace what its
  // handler put into the DC.
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, GetSysColor(enabled ? COLOR_BTNTEXT : COLOR_GRAYTEXT));
  char text[512];
  GetWindowText(h, text, sizeof text);
  if (push_like) {
    RECT r = rc;
    // A push-like check box or radio button stays down while it is checked or indeterminate, not
    // just while it is pressed.
    bool down = pushed || ((style & BS_PUSHLIKE) && (s & CHECK_MASK));
    if (t == BS_DEFPUSHBUTTON) {
      FrameRect(dc, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
      InflateRect(&r, -1, -1);
    }
    RECT e = r;
    DrawEdge(dc, &e, down ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT);
    RECT tr = r;
    if (down) OffsetRect(&tr, 1, 1);
    DrawText(dc, text, -1, &tr, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    if (focus) {
      RECT f = r;
      InflateRect(&f, -3, -3);
      DrawFocusRect(dc, &f);
    }
  } else if (t == BS_GROUPBOX) {
    SIZE sz{};
    GetTextExtentPoint32(dc, text, static_cast<int>(strlen(text)), &sz);
    // The frame's top runs through the middle of the caption: with text 13 pixels high it starts 6
    // below the client top.
    RECT frame{rc.left, rc.top + sz.cy / 2, rc.right, rc.bottom};
    DrawEdge(dc, &frame, EDGE_ETCHED, BF_RECT);
    if (text[0]) {
      RECT tr{rc.left + 8, rc.top, rc.left + 8 + sz.cx + 4, rc.top + sz.cy};
      // Wipes the frame line behind the caption. The strip is 4 pixels wider than the text, which
      // is then moved 2 to the right, leaving a gap of 2 on both sides.
      FillRect(dc, &tr, bg);
      OffsetRect(&tr, 2, 0);
      DrawText(dc, text, -1, &tr, DT_LEFT | DT_TOP | DT_SINGLELINE);
    }
  } else {
    // Check boxes and radio buttons: a 13-pixel box, the text beside it.
    bool left_text = style & BS_LEFTTEXT;
    // Centres the box: in a client area 20 high, (20 - 13) / 2 gives 3, so the box spans 3 to 16.
    int top = rc.top + (rc.bottom - rc.top - 13) / 2;
    RECT box = left_text ? RECT{rc.right - 13, top, rc.right, top + 13} : RECT{rc.left, top, rc.left + 13, top + 13};
    UINT c = s & CHECK_MASK;
    if (is_radio(t)) {
      HBRUSH fill = CreateSolidBrush(GetSysColor(pushed || !enabled ? COLOR_BTNFACE : COLOR_WINDOW));
      HPEN pen = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNSHADOW));
      HGDIOBJ ob = SelectObject(dc, fill), op = SelectObject(dc, pen);
      Ellipse(dc, box.left, box.top, box.right - 1, box.bottom - 1);
      SelectObject(dc, ob);
      SelectObject(dc, op);
      DeleteObject(fill);
      DeleteObject(pen);
      if (c) {
        HGDIOBJ dot = SelectObject(dc, GetStockObject(BLACK_BRUSH));
        HGDIOBJ np = SelectObject(dc, GetStockObject(NULL_PEN));
        Ellipse(dc, box.left + 4, box.top + 4, box.left + 9, box.top + 9);
        SelectObject(dc, dot);
        SelectObject(dc, np);
      }
    } else {
      FillRect(dc, &box, GetSysColorBrush(pushed || !enabled || c == BST_INDETERMINATE ? COLOR_BTNFACE : COLOR_WINDOW));
      RECT e = box;
      DrawEdge(dc, &e, EDGE_SUNKEN, BF_RECT);
      if (c) draw_check_mark(dc, box, GetSysColor(c == BST_INDETERMINATE || !enabled ? COLOR_BTNSHADOW : COLOR_WINDOWTEXT));
    }
    RECT tr = left_text ? RECT{rc.left, rc.top, box.left - 4, rc.bottom} : RECT{box.right + 4, rc.top, rc.right, rc.bottom};
    // Measured apart from the drawing, since the focus rectangle below goes round the text itself
    // and not round the whole text area.
    RECT need = tr;
    DrawText(dc, text, -1, &need, DT_LEFT | DT_SINGLELINE | DT_CALCRECT);
    DrawText(dc, text, -1, &tr, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
    if (focus && text[0]) {
      int th = need.bottom - need.top;
      // One pixel of margin round the text: with an area 0 to 20 and text 13 high, the top is 3 -
      // 1 = 2 and the bottom 2 + 15 = 17. The intersection then cuts off what a long text pushes
      // past the client area.
      RECT f{tr.left - 1, tr.top + (tr.bottom - tr.top - th) / 2 - 1, tr.left + (need.right - need.left) + 1, 0};
      f.bottom = f.top + th + 2;
      IntersectRect(&f, &f, &rc);
      DrawFocusRect(dc, &f);
    }
  }
  SelectObject(dc, old_font);
  EndPaint(h, &ps);
}

LRESULT button_proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  DWORD t = type_of(h);
  DWORD style = static_cast<DWORD>(GetWindowLongPtr(h, GWL_STYLE));
  LRESULT handled;
  if (detail::text_and_font(h, msg, wp, lp, W_FONT, &handled)) return handled;
  switch (msg) {
    case WM_GETDLGCODE:
      if (t == BS_GROUPBOX) return DLGC_STATIC;
      if (is_radio(t)) return DLGC_BUTTON | DLGC_RADIOBUTTON;
      if (t == BS_DEFPUSHBUTTON) return DLGC_BUTTON | DLGC_DEFPUSHBUTTON;
      if (t == BS_PUSHBUTTON || t == BS_OWNERDRAW) return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
      return DLGC_BUTTON;
    case BM_GETCHECK:
      return (is_check(t) || is_radio(t)) ? static_cast<LRESULT>(state_of(h) & CHECK_MASK) : 0;
    case BM_SETCHECK:
      set_check(h, static_cast<UINT>(wp));
      return 0;
    case BM_GETSTATE:
      return static_cast<LRESULT>(state_of(h));
    case BM_SETSTATE:
      set_pushed(h, wp != 0);
      return 0;
    case BM_SETSTYLE:
      // Replaces the low 16 bits, the button's own styles, and keeps the WS_ bits above:
      // 0x50010000 with wp 1 becomes 0x50010001.
      SetWindowLongPtr(h, GWL_STYLE, static_cast<LONG_PTR>((style & ~0xFFFFu) | (static_cast<DWORD>(wp) & 0xFFFF)));
      if (lp) InvalidateRect(h, nullptr, TRUE);
      return 0;
    case BM_CLICK: {
      if (!IsWindowEnabled(h)) return 0;
      RECT r;
      GetClientRect(h, &r);
      // Plays a press and release at the centre through the mouse code below, so focus, capture
      // and BN_CLICKED come as with a real click. In a window of zero size the point is not
      // inside, and no click results.
      LPARAM at = MAKELPARAM(static_cast<unsigned>(r.right / 2), static_cast<unsigned>(r.bottom / 2));
      SendMessage(h, WM_LBUTTONDOWN, MK_LBUTTON, at);
      SendMessage(h, WM_LBUTTONUP, 0, at);
      return 0;
    }
    case WM_LBUTTONDBLCLK:
      // For the remaining types the second press of a fast pair is an ordinary press, so clicking
      // a check box quickly twice toggles it twice.
      if ((style & BS_NOTIFY) || is_radio(t) || t == BS_OWNERDRAW) {
        notify(h, BN_DOUBLECLICKED);
        return 0;
      }
      [[fallthrough]];
    case WM_LBUTTONDOWN:
      if (t == BS_GROUPBOX) return 0;
      if (GetFocus() != h) SetFocus(h);
      // The capture brings moves and the release here even from outside the window. WM_MOUSEMOVE
      // and WM_LBUTTONUP do nothing without it.
      SetCapture(h);
      set_pushed(h, true);
      return 0;
    case WM_MOUSEMOVE:
      if (GetCapture() == h) set_pushed(h, inside(h, lp));
      return 0;
    case WM_LBUTTONUP: {
      if (GetCapture() != h) return 0;
      // Read before the next two lines, which clear the pushed bit. The capture is released before
      // clicked() so that a parent's handler, which may open a dialog, does not run with the mouse
      // held.
      bool was = state_of(h) & BST_PUSHED;
      set_pushed(h, false);
      ReleaseCapture();
      if (was && inside(h, lp)) clicked(h);
      return 0;
    }
    case WM_CAPTURECHANGED:
      if (reinterpret_cast<HWND>(lp) != h) set_pushed(h, false);
      return 0;
    case WM_KEYDOWN:
      // Bit 30 of lp is set when the key was already down, so auto-repeat does not press the
      // button again.
      if (wp == static_cast<WPARAM>(VK_SPACE) && t != BS_GROUPBOX && !(lp & (1L << 30))) set_pushed(h, true);
      return 0;
    case WM_KEYUP:
      // Without the pushed bit there is no click: a space pressed in another window and released
      // here does nothing.
      if (wp == static_cast<WPARAM>(VK_SPACE) && (state_of(h) & BST_PUSHED)) {
        set_pushed(h, false);
        clicked(h);
      }
      return 0;
    case WM_CHAR:
      return 0;
    case WM_SETFOCUS:
      set_state(h, state_of(h) | BST_FOCUS);
      InvalidateRect(h, nullptr, FALSE);
      if (style & BS_NOTIFY) notify(h, BN_SETFOCUS);
      return 0;
    case WM_KILLFOCUS:
      // Losing the focus drops a press by space that is not yet released. The bit is cleared
      // before the capture goes, so the WM_CAPTURECHANGED that follows finds nothing to change.
      set_state(h, state_of(h) & ~(BST_FOCUS | BST_PUSHED));
      if (GetCapture() == h) ReleaseCapture();
      InvalidateRect(h, nullptr, FALSE);
      if (style & BS_NOTIFY) notify(h, BN_KILLFOCUS);
      return 0;
    case WM_ENABLE:
      InvalidateRect(h, nullptr, FALSE);
      return 0;
    case WM_PAINT:
      paint(h);
      return 0;
  }
  return DefWindowProc(h, msg, wp, lp);
}

}  // namespace

void detail::register_button_class() {
  // CS_DBLCLKS is needed to get WM_LBUTTONDBLCLK. The redraw styles repaint the whole button on a
  // size change, because its contents are placed relative to the client size.
  register_control("Button", button_proc, CS_DBLCLKS | CS_PARENTDC | CS_HREDRAW | CS_VREDRAW);
}

}  // namespace w32
