// The COMBOBOX class: simple (an edit over a list always shown), drop-down
// (an edit and a button dropping the list) and drop-down list (a selection
// field and the button), owner-drawn fixed rows, the CB_ messages and the
// CBN_ codes. The list is a "ComboLBox": a child of a simple combo, else a
// popup of its own that holds the mouse while dropped; the keyboard stays
// with the combo (or its edit), which moves the list's highlight.
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/w32/ctl/states.h"
#include "platform/w32/ctl/controls.h"
#include "platform/w32/gdi.h"
#include "platform/w32/input.h"
#include "platform/w32/metrics.h"
#include "platform/w32/state.h"

namespace w32 {

namespace {

constexpr int EDGE = 2;         // the sunken edge around the field
// Two edges of 2 pixels and a gap of 1 at top and bottom. With field_h 15 the window is 21 high
// and field_rect runs from 3 to 18, which is 15 again.
constexpr int FIELD_EXTRA = 6;  // window height less the field's item height
constexpr uint64_t TYPE_AHEAD_MS = 1000;

// One per combo, made at WM_NCCREATE and dropped at WM_NCDESTROY. A pointer to it is dead once the
// combo is destroyed, so code that goes on after a notification checks IsWindow before using it.
struct cb_state {
  HWND edit = nullptr;
  HWND list = nullptr;
  // The selected row, or -1. It is kept apart from the list's own highlight, which can move while
  // the list is dropped without changing the selection.
  int sel = -1;
  int field_h = 0;      // the selection field's item height
  int drop_h = 100;     // the dropped list's height asked for
  int drop_w = 0;       // its least width
  HFONT font = nullptr;
  bool dropped = false;
  bool focus = false;
  bool extended_ui = false;
  bool quiet = false;   // the combo itself sets the edit's text
  bool sizing = false;  // the combo itself sets its height
  std::string typed;    // the drop-down list's type-ahead
  uint64_t typed_at = 0;
};

cb_state* state_of(HWND h) { return detail::states_of<cb_state>().get(h); }

DWORD style_of(HWND h) { return static_cast<DWORD>(GetWindowLongPtr(h, GWL_STYLE)); }
// The kind is a two-bit number, not a set of flags: CBS_DROPDOWNLIST is 3 and contains the bits of
// both other kinds, so it must be compared whole.
DWORD kind(HWND h) { return style_of(h) & 3; }
bool drops(HWND h) { return kind(h) == CBS_DROPDOWN || kind(h) == CBS_DROPDOWNLIST; }
bool owner_drawn(HWND h) { return style_of(h) & CBS_OWNERDRAWFIXED; }

void notify(HWND h, UINT code) {
  if (HWND p = GetParent(h))
    SendMessage(p, WM_COMMAND, MAKEWPARAM(static_cast<unsigned>(GetDlgCtrlID(h)), code), reinterpret_cast<LPARAM>(h));
}

LRESULT to_list(cb_state* s, UINT msg, WPARAM wp = 0, LPARAM lp = 0) { return SendMessage(s->list, msg, wp, lp); }
int count(cb_state* s) { return static_cast<int>(to_list(s, LB_GETCOUNT)); }

// A row that does not exist gives an empty string. The buffer has one character more for the
// terminator that LB_GETTEXT writes, and the resize removes it.
std::string item_text(cb_state* s, int i) {
  LRESULT n = to_list(s, LB_GETTEXTLEN, static_cast<WPARAM>(i));
  if (n < 0) return {};
  std::string t(static_cast<size_t>(n) + 1, '\0');
  to_list(s, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(t.data()));
  t.resize(static_cast<size_t>(n));
  return t;
}

int font_height(HWND h, cb_state* s) {
  HDC dc = GetDC(h);
  HGDIOBJ old = SelectObject(dc, s->font ? static_cast<HGDIOBJ>(s->font) : GetStockObject(DEFAULT_GUI_FONT));
  TEXTMETRIC tm{};
  GetTextMetrics(dc, &tm);
  // The old font goes back before the DC is released. The result is at least 1, so heights built
  // on it are never zero.
  SelectObject(dc, old);
  ReleaseDC(h, dc);
  return std::max(1, static_cast<int>(tm.tmHeight));
}

int field_window_h(cb_state* s) { return s->field_h + FIELD_EXTRA; }

// The button's rectangle (client coordinates); empty for a simple combo.
RECT button_rect(HWND h) {
  RECT rc;
  GetClientRect(h, &rc);
  if (!drops(h)) return RECT{0, 0, 0, 0};
  // With a scroll bar width of 16 and a client area 100 wide, the button spans 82 to 98. In a very
  // narrow combo the left side stops at the edge.
  int w = GetSystemMetrics(SM_CXVSCROLL);
  return RECT{std::max(EDGE, static_cast<int>(rc.right) - EDGE - w), EDGE, rc.right - EDGE,
              std::max(EDGE, static_cast<int>(rc.bottom) - EDGE)};
}

// The field (edit or selection text) inside the edge, left of the button.
RECT field_rect(HWND h, cb_state* s) {
  RECT rc;
  GetClientRect(h, &rc);
  // A simple combo's client area also holds its list, so the field's bottom comes from the item
  // height and not from the window.
  int bottom = drops(h) ? static_cast<int>(rc.bottom) : field_window_h(s);
  RECT b = button_rect(h);
  int right = drops(h) ? static_cast<int>(b.left) : static_cast<int>(rc.right) - EDGE;
  // The limits keep right and bottom from falling below left and top in a tiny window, so the edit
  // gets a size of 0 rather than a negative one.
  return RECT{EDGE + 1, EDGE + 1, std::max(EDGE + 1, right - 1), std::max(EDGE + 1, bottom - EDGE - 1)};
}

void place_children(HWND h, cb_state* s) {
  RECT rc;
  GetClientRect(h, &rc);
  RECT f = field_rect(h, s);
  if (s->edit) MoveWindow(s->edit, f.left, f.top, f.right - f.left, f.bottom - f.top, TRUE);
  // The list of a simple combo takes what is left below the field. A popup list is not placed
  // here: drop() does it from dropped_rect.
  if (!drops(h) && s->list) {
    int top = field_window_h(s);
    MoveWindow(s->list, 0, top, rc.right, std::max(0, static_cast<int>(rc.bottom) - top), TRUE);
  }
}

// Shows the selection in the edit (all of it selected) or the field.
void show_selection(HWND h, cb_state* s) {
  if (s->edit) {
    // The edit reports the new text while SetWindowText is still running. Without the flag,
    // EN_CHANGE would be taken for typing and reset sel to -1.
    s->quiet = true;
    SetWindowText(s->edit, s->sel >= 0 ? item_text(s, s->sel).c_str() : "");
    SendMessage(s->edit, EM_SETSEL, 0, -1);
    s->quiet = false;
  }
  InvalidateRect(h, nullptr, FALSE);
}

// The dropped list's place on the screen: below the combo, or above it when
// it does not fit below; whole rows unless CBS_NOINTEGRALHEIGHT.
RECT dropped_rect(HWND h, cb_state* s) {
  RECT wr;
  GetWindowRect(h, &wr);
  int ih = std::max(1, static_cast<int>(to_list(s, LB_GETITEMHEIGHT)));
  // Leaves room for at least one row plus the list's border, one pixel above and one below.
  int height = std::max(s->drop_h, ih + 2);
  if (!(style_of(h) & CBS_NOINTEGRALHEIGHT)) {
    // With drop_h 100 and rows of 13, 98 / 13 gives 7 rows and a height of 93. With three items it
    // is 3 rows and 41. An empty list still gets one row.
    int rows = std::clamp((height - 2) / ih, 1, std::max(1, count(s)));
    height = rows * ih + 2;
  }
  int width = std::max(static_cast<int>(wr.right - wr.left), s->drop_w);
  int screen_h = GetSystemMetrics(SM_CYSCREEN);
  int top = wr.bottom;
  // Goes above only if the whole list fits there: on a screen 600 high, a combo from 560 to 581
  // with a list of 93 gets top 467. If neither side has room it stays below and runs off the
  // screen.
  if (top + height > screen_h && wr.top - height >= 0) top = wr.top - height;
  return RECT{wr.left, top, wr.left + width, top + height};
}

void drop(HWND h, cb_state* s) {
  if (s->dropped || !drops(h)) return;
  // Sent before anything is measured, because a parent may fill the list in this handler. It may
  // also destroy the combo, which would free s, hence the check that follows.
  notify(h, CBN_DROPDOWN);
  if (!IsWindow(h)) return;
  int hi = s->sel;
  if (s->edit && hi < 0) {
    // The list opens on the row the edit's text starts.
    char buf[256] = {};
    GetWindowText(s->edit, buf, sizeof buf);
    // Starting at -1 searches from the first row. No match gives -1, which leaves the list without
    // a highlight.
    if (buf[0]) hi = static_cast<int>(to_list(s, LB_FINDSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(buf)));
  }
  RECT r = dropped_rect(h, s);
  s->dropped = true;
  // Sized first: the highlighted row is then brought into the rows shown.
  SetWindowPos(s->list, HWND_TOPMOST, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_NOACTIVATE);
  // Scrolls back to the top first, so the position left from the last time does not decide which
  // rows are shown.
  to_list(s, LB_SETTOPINDEX, 0);
  to_list(s, LB_SETCURSEL, static_cast<WPARAM>(hi));
  // Shown after it is placed and highlighted, so it does not appear in its old state.
  // SWP_NOACTIVATE leaves the activation, and with it the keyboard, where it was.
  SetWindowPos(s->list, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW | SWP_NOACTIVATE);
  // With the capture, the list also gets clicks made outside it.
  SetCapture(s->list);
  InvalidateRect(h, nullptr, FALSE);
}

// Closes the dropped list; `chosen`: its highlighted row becomes the selection.
void roll_up(HWND h, cb_state* s, bool chosen) {
  // Callers such as the focus handlers call this without checking, so a closed list must be a
  // plain return.
  if (!s->dropped) return;
  notify(h, chosen ? CBN_SELENDOK : CBN_SELENDCANCEL);
  // The parent's handler may have destroyed the combo or closed the list itself. Going on would
  // use freed state or send the closing codes twice.
  if (!IsWindow(h) || !s->dropped) return;
  // Cleared before the list is hidden and the capture released, so a message those steps cause,
  // such as CBM_LIST_DONE, finds the list already closed.
  s->dropped = false;
  ShowWindow(s->list, SW_HIDE);
  if (GetCapture() == s->list) ReleaseCapture();
  InvalidateRect(h, nullptr, FALSE);
  notify(h, CBN_CLOSEUP);
  if (!IsWindow(h)) return;
  // Read after CBN_CLOSEUP. The parent thus sees CBN_SELENDOK, CBN_CLOSEUP and CBN_SELCHANGE in
  // that order, and sel still has the old row during the first two.
  int hi = static_cast<int>(to_list(s, LB_GETCURSEL));
  if (chosen && hi >= 0 && hi != s->sel) {
    s->sel = hi;
    show_selection(h, s);
    notify(h, CBN_SELCHANGE);
  } else {
    // Puts the highlight back on the selected row, or clears it when sel is -1, so the next key
    // starts from the real selection.
    to_list(s, LB_SETCURSEL, static_cast<WPARAM>(s->sel));
    // Choosing the row already selected writes and selects the edit's text again, but sends no
    // CBN_SELCHANGE.
    if (chosen && s->edit && s->sel >= 0) show_selection(h, s);
  }
}

// A key or a type-ahead moves the selection: the list's highlight follows;
// nothing closes.
void select(HWND h, cb_state* s, int i) {
  int n = count(s);
  if (n == 0) return;
  // Keys may ask for rows past either end: Up on row 0 asks for -1, is held at 0 and returns on
  // the next line without a notification.
  i = std::clamp(i, 0, n - 1);
  if (i == s->sel) return;
  s->sel = i;
  to_list(s, LB_SETCURSEL, static_cast<WPARAM>(i));
  show_selection(h, s);
  // A simple combo has no closing step to send CBN_SELENDOK, so it goes out here. A dropped list
  // sends it from roll_up.
  if (kind(h) == CBS_SIMPLE) notify(h, CBN_SELENDOK);
  notify(h, CBN_SELCHANGE);
}

// Keys of the combo (or of its edit). True when the key was the combo's.
bool key(HWND h, cb_state* s, int vk, bool alt) {
  // Alt with Up or Down toggles the list, and closing it this way accepts the highlighted row. On
  // a simple combo drop() does nothing, but the key is still taken.
  if (alt) {
    if (vk != VK_DOWN && vk != VK_UP) return false;
    if (s->dropped) roll_up(h, s, true);
    else drop(h, s);
    return true;
  }
  int n = count(s);
  // The page size: a height of 93 with rows of 13 gives 7. Page Down then moves by 6, from row 2
  // to 8, and Page Up from 8 back to 2, so one row stays in view between pages.
  int rows = std::max(1, static_cast<int>(dropped_rect(h, s).bottom - dropped_rect(h, s).top) /
                             std::max(1, static_cast<int>(to_list(s, LB_GETITEMHEIGHT))));
  switch (vk) {
    case VK_F4:
      if (!drops(h)) return false;
      if (s->dropped) roll_up(h, s, true);
      else drop(h, s);
      return true;
    case VK_RETURN:
    case VK_ESCAPE:
      // With the list closed the key is refused, so an edit still gets its Enter and Escape.
      if (!s->dropped) return false;
      roll_up(h, s, vk == VK_RETURN);
      return true;
    case VK_DOWN:
      // In the extended interface Down opens a closed list instead of moving the selection.
      if (s->extended_ui && drops(h) && !s->dropped) {
        drop(h, s);
        return true;
      }
      select(h, s, s->sel < 0 ? 0 : s->sel + 1);
      return true;
    case VK_UP:
      select(h, s, s->sel < 0 ? 0 : s->sel - 1);
      return true;
    case VK_PRIOR:
      select(h, s, s->sel < 0 ? 0 : s->sel - rows + 1);
      return true;
    case VK_NEXT:
      select(h, s, s->sel < 0 ? 0 : s->sel + rows - 1);
      return true;
    case VK_HOME:
    case VK_END:
      if (s->edit) return false;  // the edit's own caret keys
      select(h, s, vk == VK_HOME ? 0 : n - 1);
      return true;
  }
  return false;
}

// Type-ahead of a drop-down list: characters typed within a second of each
// other make a prefix; a single character moves to the next row it starts.
void type_ahead(HWND h, cb_state* s, char c) {
  uint64_t t = GetTickCount();
  if (t - s->typed_at > TYPE_AHEAD_MS) s->typed.clear();
  s->typed_at = t;
  s->typed.push_back(c);
  // A run of one letter counts as that letter alone, so "bbb" steps through the rows that start
  // with b.
  bool same = s->typed.find_first_not_of(s->typed[0]) == std::string::npos;
  std::string key = same ? std::string(1, c) : s->typed;
  // LB_FINDSTRING begins after the row given. A single letter starts from sel and moves on; a
  // longer prefix starts one earlier so that the current row may match again. With "Apple", "Bar",
  // "Bat" and sel 1, typing "ba" stays on row 1 and "bat" moves to row 2.
  WPARAM from = static_cast<WPARAM>(same ? s->sel : s->sel - 1);
  LRESULT i = to_list(s, LB_FINDSTRING, from, reinterpret_cast<LPARAM>(key.c_str()));
  // Without a match the selection stays, but the letter remains in the prefix until the time runs
  // out.
  if (i >= 0) select(h, s, static_cast<int>(i));
}

// The drop-down's edit, subclassed: the combo's keys and focus.
WNDPROC edit_proc = nullptr;

// Takes the keys the combo wants and passes the rest to the saved edit procedure. While the combo
// has no state the edit acts as a plain one.
LRESULT edit_sub(HWND e, UINT msg, WPARAM wp, LPARAM lp) {
  HWND h = GetParent(e);
  cb_state* s = state_of(h);
  if (s) {
    switch (msg) {
      case WM_GETDLGCODE: {
        LRESULT code = CallWindowProc(edit_proc, e, msg, wp, lp);
        auto* m = reinterpret_cast<MSG*>(lp);
        // With the list open, Enter and Escape must close it. Without this bit a dialog would take
        // them for its default and cancel buttons. lp carries the message being asked about, and
        // may be null.
        if (s->dropped && m && m->message == WM_KEYDOWN &&
            (m->wParam == static_cast<WPARAM>(VK_RETURN) || m->wParam == static_cast<WPARAM>(VK_ESCAPE)))
          code |= DLGC_WANTMESSAGE;
        return code;
      }
      case WM_KEYDOWN:
        if (key(h, s, static_cast<int>(wp), false)) return 0;
        break;
      case WM_SYSKEYDOWN:
        if (key(h, s, static_cast<int>(wp), true)) return 0;
        break;
      case WM_CHAR:
        if (wp == '\r' || wp == 27) {
          if (s->dropped) return 0;
        }
        break;
    }
  }
  return CallWindowProc(edit_proc, e, msg, wp, lp);
}

void paint(HWND h, cb_state* s) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(h, &ps);
  if (!dc) return;
  RECT rc;
  GetClientRect(h, &rc);
  bool enabled = IsWindowEnabled(h);
  FillRect(dc, &rc, GetSysColorBrush(COLOR_BTNFACE));
  // For a simple combo the edge surrounds the field row alone, as the list below is a window with
  // its own edge.
  RECT edge{0, 0, rc.right, drops(h) ? rc.bottom : field_window_h(s)};
  HBRUSH field_bg = GetSysColorBrush(enabled ? COLOR_WINDOW : COLOR_BTNFACE);
  RECT inner = edge;
  // BF_ADJUST shrinks the rectangle to the area inside the edge, which is what gets filled next.
  DrawEdge(dc, &inner, EDGE_SUNKEN, BF_RECT | BF_ADJUST);
  FillRect(dc, &inner, field_bg);
  if (drops(h)) {
    RECT b = button_rect(h);
    FillRect(dc, &b, GetSysColorBrush(COLOR_BTNFACE));
    RECT e = b;
    if (s->dropped) FrameRect(dc, &e, GetSysColorBrush(COLOR_BTNSHADOW));
    else DrawEdge(dc, &e, EDGE_RAISED, BF_RECT);
    int cx = (b.left + b.right) / 2 + (s->dropped ? 1 : 0), cy = (b.top + b.bottom) / 2 + (s->dropped ? 1 : 0);
    // The arrow's half width: a button 16 wide gives (16 - 6) / 3 = 3, so the triangle runs from
    // cx - 3 to cx + 3 and from cy - 1 down to cy + 2.
    int a = std::max(2, static_cast<int>(b.right - b.left - 6) / 3);
    POINT tri[3] = {{cx - a, cy - a / 2}, {cx + a, cy - a / 2}, {cx, cy + (a - a / 2)}};
    HGDIOBJ ob = SelectObject(dc, GetSysColorBrush(enabled ? COLOR_BTNTEXT : COLOR_GRAYTEXT));
    HGDIOBJ op = SelectObject(dc, GetStockObject(NULL_PEN));
    Polygon(dc, tri, 3);
    SelectObject(dc, ob);
    SelectObject(dc, op);
  }
  if (kind(h) == CBS_DROPDOWNLIST) {
    RECT f = field_rect(h, s);
    // While the list is dropped the highlight is shown there, so the field is drawn plain even
    // with the focus.
    bool hot = s->focus && !s->dropped;
    if (owner_drawn(h)) {
      // Without a selection the item number is -1 cast to UINT and the data is 0, so the parent's
      // handler must expect that. ODS_COMBOBOXEDIT marks the field as opposed to a row of the
      // list.
      DRAWITEMSTRUCT dis{ODT_COMBOBOX, static_cast<UINT>(GetDlgCtrlID(h)), static_cast<UINT>(s->sel), ODA_DRAWENTIRE,
                         ODS_COMBOBOXEDIT | (hot ? ODS_SELECTED | ODS_FOCUS : 0u) | (enabled ? 0u : ODS_DISABLED), h, dc, f,
                         s->sel >= 0 ? static_cast<ULONG_PTR>(to_list(s, LB_GETITEMDATA, static_cast<WPARAM>(s->sel))) : 0};
      if (HWND p = GetParent(h)) SendMessage(p, WM_DRAWITEM, static_cast<WPARAM>(dis.CtlID), reinterpret_cast<LPARAM>(&dis));
    } else {
      if (hot) FillRect(dc, &f, GetSysColorBrush(COLOR_HIGHLIGHT));
      HGDIOBJ old = SelectObject(dc, s->font ? static_cast<HGDIOBJ>(s->font) : GetStockObject(DEFAULT_GUI_FONT));
      SetBkMode(dc, TRANSPARENT);
      SetTextColor(dc, GetSysColor(!enabled ? COLOR_GRAYTEXT : hot ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
      RECT tr{f.left + 1, f.top, f.right, f.bottom};
      // No selection leaves the field blank. DT_NOPREFIX shows an ampersand in a row as it is.
      if (s->sel >= 0)
        DrawText(dc, item_text(s, s->sel).c_str(), -1, &tr, DT_LEFT | DT_SINGLELINE | DT_NOPREFIX | DT_VCENTER);
      SelectObject(dc, old);
      if (hot) DrawFocusRect(dc, &f);
    }
  }
  EndPaint(h, &ps);
}

void set_field_height(HWND h, cb_state* s, int fh) {
  s->field_h = fh;
  if (drops(h)) {
    RECT wr;
    GetWindowRect(h, &wr);
    // Tells WM_WINDOWPOSCHANGING to take this height as it stands, and not as the field and
    // dropped list together.
    s->sizing = true;
    SetWindowPos(h, nullptr, 0, 0, wr.right - wr.left, field_window_h(s), SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    s->sizing = false;
  }
  place_children(h, s);
  InvalidateRect(h, nullptr, TRUE);
}

LRESULT combo_proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    // WM_NCCREATE comes before WM_CREATE and the sizing messages, so the state is there for them.
    detail::states_of<cb_state>().put(h, std::make_unique<cb_state>());
    return DefWindowProc(h, msg, wp, lp);
  }
  cb_state* s = state_of(h);
  if (!s) return DefWindowProc(h, msg, wp, lp);
  // WM_DESTROY sets the list to null again, so late messages also end here instead of being sent
  // to a list that is gone. The creation and destruction messages must pass, as they build and
  // free the state.
  if (!s->list && msg != WM_CREATE && msg != WM_NCDESTROY && msg != WM_DESTROY) {
    // Before the list exists (early creation messages) the window is plain.
    return DefWindowProc(h, msg, wp, lp);
  }
  switch (msg) {
    case WM_CREATE: {
      auto* cs = reinterpret_cast<const CREATESTRUCT*>(lp);
      DWORD st = cs->style;
      // The text with one pixel above and one below.
      s->field_h = font_height(h, s) + 2;
      if (st & CBS_OWNERDRAWFIXED) {
        // Item number -1 asks for the height of the selection field. The structure already holds
        // the default, which stays if the parent does not answer.
        MEASUREITEMSTRUCT mis{ODT_COMBOBOX, static_cast<UINT>(GetDlgCtrlID(h)), static_cast<UINT>(-1), 0,
                              static_cast<UINT>(s->field_h), 0};
        if (HWND p = GetParent(h)) SendMessage(p, WM_MEASUREITEM, static_cast<WPARAM>(mis.CtlID), reinterpret_cast<LPARAM>(&mis));
        s->field_h = std::max(1, static_cast<int>(mis.itemHeight));
      }
      // The list must not round its own height, since dropped_rect already does so and a simple
      // combo's list fills the space given.
      DWORD ls = LBS_NOTIFY | LBS_NOINTEGRALHEIGHT;
      if (st & CBS_SORT) ls |= LBS_SORT;
      if (st & CBS_OWNERDRAWFIXED) ls |= LBS_OWNERDRAWFIXED;
      if (st & CBS_HASSTRINGS) ls |= LBS_HASSTRINGS;
      if ((st & 3) == CBS_SIMPLE) {
        s->list = CreateWindowEx(WS_EX_CLIENTEDGE, "ComboLBox", "", WS_CHILD | WS_VISIBLE | ls, 0, 0, 0, 0, h,
                                 reinterpret_cast<HMENU>(CB_LIST_ID), cs->hInstance, h);
      } else {
        // The height asked for at creation covers the field and the dropped list: 121 with a field
        // window of 21 leaves 100. It must be taken here, before the window is shrunk to its field
        // below.
        s->drop_h = std::max(0, cs->cy - field_window_h(s));
        s->list = CreateWindowEx(WS_EX_TOOLWINDOW | WS_EX_TOPMOST, "ComboLBox", "", WS_POPUP | WS_BORDER | ls, 0, 0,
                                 0, 0, h, nullptr, cs->hInstance, h);
      }
      // Returning -1 from WM_CREATE makes the creation of the combo fail.
      if (!s->list) return -1;
      if ((st & 3) != CBS_DROPDOWNLIST) {
        DWORD es = WS_CHILD | WS_VISIBLE | ES_LEFT;
        if (st & CBS_AUTOHSCROLL) es |= ES_AUTOHSCROLL;
        if (st & CBS_UPPERCASE) es |= ES_UPPERCASE;
        if (st & CBS_LOWERCASE) es |= ES_LOWERCASE;
        s->edit = CreateWindowEx(0, "Edit", "", es, 0, 0, 0, 0, h, reinterpret_cast<HMENU>(CB_EDIT_ID), cs->hInstance,
                                 nullptr);
        if (!s->edit) return -1;
        // One saved procedure serves the edits of all combos. It must be read before the
        // replacement: saving edit_sub itself would make it call itself without end.
        if (!edit_proc) edit_proc = reinterpret_cast<WNDPROC>(GetWindowLongPtr(s->edit, GWLP_WNDPROC));
        SetWindowLongPtr(s->edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(edit_sub));
      }
      if (drops(h)) {
        s->sizing = true;
        SetWindowPos(h, nullptr, 0, 0, cs->cx, field_window_h(s), SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        s->sizing = false;
      }
      place_children(h, s);
      return 0;
    }
    case WM_DESTROY:
      // A popup list is owned by the combo but is not its child, so it is destroyed here. A simple
      // combo's list goes with its parent.
      if (s->list && drops(h)) DestroyWindow(s->list);
      s->list = nullptr;
      return 0;
    case WM_NCDESTROY: {
      detail::states_of<cb_state>().drop(h);
      return 0;
    }
    case WM_WINDOWPOSCHANGING: {
      // A drop-down's height asked for is the field and the dropped list.
      auto* pos = reinterpret_cast<WINDOWPOS*>(lp);
      if (drops(h) && !s->sizing && !(pos->flags & SWP_NOSIZE)) {
        // A request for 121 with a field window of 21 sets drop_h to 100 and makes the window 21
        // high. A request no larger than the field keeps the old drop_h.
        if (pos->cy > field_window_h(s)) s->drop_h = pos->cy - field_window_h(s);
        pos->cy = field_window_h(s);
      }
      return 0;
    }
    case WM_SIZE:
      place_children(h, s);
      return 0;
    case WM_MOVE:
      // The popup does not move along with the combo, so it is closed as cancelled.
      if (s->dropped) roll_up(h, s, false);
      return 0;
    case WM_GETDLGCODE: {
      LRESULT code = DLGC_WANTARROWS | DLGC_WANTCHARS;
      auto* m = reinterpret_cast<MSG*>(lp);
      if (s->dropped && m && m->message == WM_KEYDOWN &&
          (m->wParam == static_cast<WPARAM>(VK_RETURN) || m->wParam == static_cast<WPARAM>(VK_ESCAPE)))
        code |= DLGC_WANTMESSAGE;
      return code;
    }
    case WM_SETFOCUS:
      // Passing the focus on makes the edit send EN_SETFOCUS, and CBN_SETFOCUS is sent from there.
      // Sending it here as well would report it twice.
      if (s->edit) {
        SetFocus(s->edit);
        return 0;
      }
      s->focus = true;
      InvalidateRect(h, nullptr, FALSE);
      notify(h, CBN_SETFOCUS);
      return 0;
    case WM_KILLFOCUS:
      if (s->edit) return 0;
      // Closed while the focus flag is still set, so the parent hears of the closing before
      // CBN_KILLFOCUS.
      roll_up(h, s, false);
      s->focus = false;
      InvalidateRect(h, nullptr, FALSE);
      notify(h, CBN_KILLFOCUS);
      return 0;
    case WM_KEYDOWN:
      key(h, s, static_cast<int>(wp), false);
      return 0;
    case WM_SYSKEYDOWN:
      // Alt keys the combo does not use go on to the default handling, which opens menus and
      // closes windows.
      if (key(h, s, static_cast<int>(wp), true)) return 0;
      break;
    case WM_CHAR: {
      // Unsigned, so that characters from 128 up are not negative and pass the test against the
      // space.
      unsigned char c = static_cast<unsigned char>(wp & 0xFF);
      if (kind(h) == CBS_DROPDOWNLIST && c >= ' ') type_ahead(h, s, static_cast<char>(c));
      return 0;
    }
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
      HWND f = GetFocus();
      if (f != h && f != s->edit) SetFocus(h);
      if (!drops(h)) return 0;
      POINT p{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
      RECT b = button_rect(h);
      // A drop-down list opens from a click anywhere in it, a drop-down just from its button.
      if (kind(h) == CBS_DROPDOWNLIST || PtInRect(&b, p)) {
        if (s->dropped) roll_up(h, s, false);
        else drop(h, s);
      }
      return 0;
    }
    // The list's word that the user is done: a nonzero wp accepts the highlighted row, zero
    // cancels.
    case detail::CBM_LIST_DONE:
      if (s->dropped) roll_up(h, s, wp != 0);
      return 0;
    case WM_COMMAND: {
      HWND from = reinterpret_cast<HWND>(lp);
      UINT code = HIWORD(wp);
      if (from == s->edit) {
        if (s->quiet) return 0;
        switch (code) {
          case EN_UPDATE: notify(h, CBN_EDITUPDATE); break;
          case EN_CHANGE: {
            // Typing: a dropped list highlights the row the text starts;
            // a closed one has no selection left.
            char buf[256] = {};
            GetWindowText(s->edit, buf, sizeof buf);
            // Empty text gives -1 without a search, so the highlight is cleared.
            int i = buf[0] ? static_cast<int>(to_list(s, LB_FINDSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(buf))) : -1;
            if (s->dropped) {
              to_list(s, LB_SETCURSEL, static_cast<WPARAM>(i));
              if (i >= 0) to_list(s, LB_SETTOPINDEX, static_cast<WPARAM>(i));
            }
            // Cleared even when a row matches. The match becomes the selection when the list is
            // closed with Enter: roll_up then finds the highlight different from -1 and takes it.
            s->sel = -1;
            notify(h, CBN_EDITCHANGE);
            break;
          }
          case EN_SETFOCUS:
            s->focus = true;
            SendMessage(s->edit, EM_SETSEL, 0, -1);
            notify(h, CBN_SETFOCUS);
            break;
          case EN_KILLFOCUS:
            // The roll-up comes first, so the parent gets CBN_SELENDCANCEL and CBN_CLOSEUP before
            // CBN_KILLFOCUS.
            roll_up(h, s, false);
            s->focus = false;
            notify(h, CBN_KILLFOCUS);
            break;
        }
        return 0;
      }
      if (from == s->list) {
        // In the kinds that drop, a change in the list is a moving highlight and not yet a choice,
        // so it is ignored here.
        if (code == LBN_SELCHANGE && !drops(h)) {
          // A click in a simple combo's list.
          int i = static_cast<int>(to_list(s, LB_GETCURSEL));
          if (i != s->sel) {
            s->sel = i;
            show_selection(h, s);
            notify(h, CBN_SELENDOK);
            notify(h, CBN_SELCHANGE);
          }
        } else if (code == LBN_DBLCLK && !drops(h)) {
          notify(h, CBN_DBLCLK);
        }
      }
      return 0;
    }
    case WM_MEASUREITEM: {
      // The list asks its owner, and the combo passes the question on under its own type and id.
      // The same structure travels, so the parent's answer reaches the list directly.
      auto* mis = reinterpret_cast<MEASUREITEMSTRUCT*>(lp);
      mis->CtlType = ODT_COMBOBOX;
      mis->CtlID = static_cast<UINT>(GetDlgCtrlID(h));
      HWND p = GetParent(h);
      return p ? SendMessage(p, WM_MEASUREITEM, mis->CtlID, lp) : FALSE;
    }
    case WM_DRAWITEM: {
      auto* dis = reinterpret_cast<DRAWITEMSTRUCT*>(lp);
      dis->CtlType = ODT_COMBOBOX;
      dis->CtlID = static_cast<UINT>(GetDlgCtrlID(h));
      // The parent is to see the combo as the item's window, not the list it may know nothing of.
      dis->hwndItem = h;
      HWND p = GetParent(h);
      return p ? SendMessage(p, WM_DRAWITEM, dis->CtlID, lp) : FALSE;
    }
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLOREDIT: {
      HWND p = GetParent(h);
      return p ? SendMessage(p, msg, wp, lp) : 0;
    }
    case CB_ADDSTRING:
    case CB_INSERTSTRING: {
      LRESULT i = msg == CB_ADDSTRING ? to_list(s, LB_ADDSTRING, 0, lp) : to_list(s, LB_INSERTSTRING, wp, lp);
      // A row put in at or before the selected one pushes it down: with sel 3, an insertion at 1
      // makes it 4. The returned index is used because a sorted list picks the place itself.
      if (i >= 0 && s->sel >= 0 && i <= s->sel) ++s->sel;
      // One more row can make the dropped list taller, so it is sized again.
      if (s->dropped) {
        RECT r = dropped_rect(h, s);
        SetWindowPos(s->list, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_NOZORDER | SWP_NOACTIVATE);
      }
      return i;
    }
    case CB_DELETESTRING: {
      LRESULT left = to_list(s, LB_DELETESTRING, wp);
      if (left < 0) return CB_ERR;
      int i = static_cast<int>(wp);
      // Deleting the selected row clears the selection without a notification, and an edit keeps
      // its text. Deleting an earlier row moves sel up: 3 becomes 2.
      if (i == s->sel) {
        s->sel = -1;
        InvalidateRect(h, nullptr, FALSE);
      } else if (i < s->sel) {
        --s->sel;
      }
      return left;
    }
    case CB_RESETCONTENT:
      to_list(s, LB_RESETCONTENT);
      s->sel = -1;
      // With no selection this also empties the edit.
      show_selection(h, s);
      return 0;
    case CB_GETCOUNT:
      return count(s);
    case CB_GETLBTEXT:
      return to_list(s, LB_GETTEXT, wp, lp);
    case CB_GETLBTEXTLEN:
      return to_list(s, LB_GETTEXTLEN, wp);
    case CB_FINDSTRING:
      return to_list(s, LB_FINDSTRING, wp, lp);
    case CB_FINDSTRINGEXACT:
      return to_list(s, LB_FINDSTRINGEXACT, wp, lp);
    case CB_SELECTSTRING: {
      LRESULT i = to_list(s, LB_FINDSTRING, wp, lp);
      if (i < 0) return CB_ERR;
      // A selection made by message is shown but sends no CBN_SELCHANGE. That code is kept for the
      // user's own changes.
      s->sel = static_cast<int>(i);
      to_list(s, LB_SETCURSEL, static_cast<WPARAM>(i));
      show_selection(h, s);
      return i;
    }
    case CB_SETCURSEL: {
      // An index out of range clears the selection and returns CB_ERR. So -1, the usual way to
      // clear it, returns CB_ERR as well although it did its work.
      int i = static_cast<int>(static_cast<intptr_t>(wp));
      bool valid = i >= 0 && i < count(s);
      s->sel = valid ? i : -1;
      to_list(s, LB_SETCURSEL, static_cast<WPARAM>(s->sel));
      if (valid) to_list(s, LB_SETCARETINDEX, static_cast<WPARAM>(i));
      show_selection(h, s);
      return valid ? i : CB_ERR;
    }
    case CB_GETCURSEL:
      return s->sel;
    case CB_GETITEMDATA:
      return to_list(s, LB_GETITEMDATA, wp);
    case CB_SETITEMDATA:
      return to_list(s, LB_SETITEMDATA, wp, lp) < 0 ? CB_ERR : TRUE;
    case CB_GETTOPINDEX:
      return to_list(s, LB_GETTOPINDEX);
    case CB_SETTOPINDEX:
      return to_list(s, LB_SETTOPINDEX, wp) < 0 ? CB_ERR : 0;
    case CB_SHOWDROPDOWN:
      if (wp) drop(h, s);
      else roll_up(h, s, false);
      return TRUE;
    case CB_GETDROPPEDSTATE:
      return s->dropped ? TRUE : FALSE;
    case CB_GETDROPPEDCONTROLRECT: {
      if (!lp) return CB_ERR;
      // The combo in its dropped state: the field and the list.
      RECT r = dropped_rect(h, s), wr;
      GetWindowRect(h, &wr);
      *reinterpret_cast<RECT*>(lp) = RECT{std::min(wr.left, r.left), std::min(wr.top, r.top),
                                          std::max(wr.right, r.right), std::max(wr.bottom, r.bottom)};
      return TRUE;
    }
    case CB_SETDROPPEDWIDTH:
      // A negative width becomes 0. It is a minimum: dropped_rect uses it just when it exceeds the
      // combo's own width.
      s->drop_w = std::max(0, static_cast<int>(static_cast<intptr_t>(wp)));
      return s->drop_w;
    case CB_GETDROPPEDWIDTH: {
      RECT wr;
      GetWindowRect(h, &wr);
      return std::max(static_cast<int>(wr.right - wr.left), s->drop_w);
    }
    case CB_SETITEMHEIGHT: {
      int i = static_cast<int>(static_cast<intptr_t>(wp));
      int ih = static_cast<int>(static_cast<intptr_t>(lp));
      if (ih <= 0 || ih > 255) return CB_ERR;
      // Index -1 means the field, whose height also resizes a drop-down's window. Other indexes
      // set the height of the list's rows.
      if (i == -1) {
        set_field_height(h, s, ih);
        return 0;
      }
      if (i < 0) return CB_ERR;
      return to_list(s, LB_SETITEMHEIGHT, static_cast<WPARAM>(i), MAKELPARAM(static_cast<unsigned>(ih), 0)) < 0 ? CB_ERR : 0;
    }
    case CB_GETITEMHEIGHT:
      if (static_cast<intptr_t>(wp) == -1) return s->field_h;
      return to_list(s, LB_GETITEMHEIGHT, wp);
    case CB_SETEXTENDEDUI:
      s->extended_ui = wp != 0;
      return 0;
    case CB_GETEXTENDEDUI:
      return s->extended_ui ? TRUE : FALSE;
    case CB_LIMITTEXT:
      if (!s->edit) return CB_ERR;
      SendMessage(s->edit, EM_LIMITTEXT, wp, 0);
      return TRUE;
    case CB_GETEDITSEL: {
      if (!s->edit) return CB_ERR;
      DWORD a = 0, b = 0;
      SendMessage(s->edit, EM_GETSEL, reinterpret_cast<WPARAM>(&a), reinterpret_cast<LPARAM>(&b));
      if (wp) *reinterpret_cast<DWORD*>(wp) = a;
      if (lp) *reinterpret_cast<DWORD*>(lp) = b;
      // The packed result has 16 bits for each end, so positions above 65535 are cut. The values
      // stored through wp and lp are whole.
      return static_cast<LRESULT>(MAKELPARAM(static_cast<unsigned>(a), static_cast<unsigned>(b)));
    }
    case CB_SETEDITSEL:
      if (!s->edit) return CB_ERR;
      // The halves are widened as signed numbers, so 0 and -1 arrive as such and select the whole
      // text instead of ending at 65535.
      SendMessage(s->edit, EM_SETSEL, static_cast<WPARAM>(static_cast<short>(LOWORD(lp))),
                  static_cast<LPARAM>(static_cast<short>(HIWORD(lp))));
      return TRUE;
    case WM_SETTEXT: {
      if (s->edit) {
        // Text set by the program sends no CBN_EDITCHANGE and leaves sel as it was.
        s->quiet = true;
        SetWindowText(s->edit, lp ? reinterpret_cast<const char*>(lp) : "");
        s->quiet = false;
        return TRUE;
      }
      // A drop-down list shows only its rows: the text selects one.
      LRESULT i = lp ? to_list(s, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), lp) : -1;
      if (i < 0) return CB_ERR;
      s->sel = static_cast<int>(i);
      to_list(s, LB_SETCURSEL, static_cast<WPARAM>(i));
      InvalidateRect(h, nullptr, FALSE);
      return TRUE;
    }
    case WM_GETTEXT: {
      char* buf = reinterpret_cast<char*>(lp);
      if (!buf || wp == 0) return 0;
      if (s->edit) return GetWindowText(s->edit, buf, static_cast<int>(wp));
      std::string t = s->sel >= 0 ? item_text(s, s->sel) : "";
      // wp counts the terminator: with room for 4, "Apple" is cut to "App" and 3 is returned.
      size_t n = std::min(t.size(), static_cast<size_t>(wp) - 1);
      memcpy(buf, t.data(), n);
      buf[n] = 0;
      return static_cast<LRESULT>(n);
    }
    case WM_GETTEXTLENGTH:
      if (s->edit) return GetWindowTextLength(s->edit);
      return s->sel >= 0 ? static_cast<LRESULT>(item_text(s, s->sel).size()) : 0;
    case WM_SETFONT:
      s->font = reinterpret_cast<HFONT>(wp);
      if (s->edit) SendMessage(s->edit, WM_SETFONT, wp, lp);
      SendMessage(s->list, WM_SETFONT, wp, lp);
      // The field follows the new font, and a drop-down's window with it. An owner-drawn combo
      // keeps the height its parent gave.
      if (!owner_drawn(h)) set_field_height(h, s, font_height(h, s) + 2);
      return 0;
    case WM_GETFONT:
      return reinterpret_cast<LRESULT>(s->font);
    case WM_ENABLE:
      // The edit and list are windows of their own and must be told, or they would still take
      // input in a disabled combo.
      if (s->edit) EnableWindow(s->edit, wp != 0);
      EnableWindow(s->list, wp != 0);
      InvalidateRect(h, nullptr, TRUE);
      return 0;
  }
  return detail::self_painted(h, msg, wp, lp, [&] { paint(h, s); });
}

}  // namespace

void detail::register_combobox_class() {
  // With CS_DBLCLKS a fast second click arrives as WM_LBUTTONDBLCLK, which combo_proc treats like
  // a press, so the list opens and closes again.
  register_control("ComboBox", combo_proc, CS_DBLCLKS | CS_PARENTDC);
}

}  // namespace w32
