// The LISTBOX class: single, multiple and extended selection, LBS_SORT,
// owner-drawn fixed rows, LBS_NOTIFY codes, keys and clicks.
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/w32/ctl/states.h"
#include "platform/w32/ctl/controls.h"
#include "platform/w32/gdi.h"
#include "platform/w32/input.h"
#include "platform/w32/state.h"

namespace w32 {

namespace {

struct row {
  std::string text;
  ULONG_PTR data = 0;
  bool sel = false;
};

struct lb_state {
  std::vector<std::unique_ptr<row>> rows;  // pointers: an insertion moves pointers only
  int cur = -1;     // the single selection, or the caret (focus row) otherwise
  int anchor = -1;  // where an extended selection started
  int top = 0;
  int item_h = 0;
  HFONT font = nullptr;
  bool focus = false;
  HWND combo = nullptr;  // a combo box's list: its notifications and drawing go to the combo
};

lb_state* state_of(HWND h) { return detail::states_of<lb_state>().get(h); }

DWORD style_of(HWND h) { return static_cast<DWORD>(GetWindowLongPtr(h, GWL_STYLE)); }
bool multi(HWND h) { return style_of(h) & (LBS_MULTIPLESEL | LBS_EXTENDEDSEL); }
bool extended(HWND h) { return style_of(h) & LBS_EXTENDEDSEL; }

// Where notifications and owner drawing go: the parent, or the list's combo box.
HWND target_of(HWND h) {
  lb_state* s = state_of(h);
  return s && s->combo ? s->combo : GetParent(h);
}
bool dropped_list(HWND h, lb_state* s) { return s->combo && (style_of(h) & WS_POPUP); }

void notify(HWND h, UINT code) {
  if (!(style_of(h) & LBS_NOTIFY)) return;
  if (HWND p = target_of(h))
    SendMessage(p, WM_COMMAND, MAKEWPARAM(static_cast<unsigned>(GetDlgCtrlID(h)), code), reinterpret_cast<LPARAM>(h));
}

// The sorted place: case folded first, then the bytes, so equal words keep
// a stable order.
int compare(const std::string& a, const std::string& b) {
  int c = strcasecmp(a.c_str(), b.c_str());
  return c ? c : strcmp(a.c_str(), b.c_str());
}

int item_height(HWND h, lb_state* s) {
  if (s->item_h) return s->item_h;
  if (style_of(h) & LBS_OWNERDRAWFIXED) {
    MEASUREITEMSTRUCT mis{ODT_LISTBOX, static_cast<UINT>(GetDlgCtrlID(h)), 0, 0, 16, 0};
    if (HWND p = target_of(h)) SendMessage(p, WM_MEASUREITEM, static_cast<WPARAM>(mis.CtlID), reinterpret_cast<LPARAM>(&mis));
    s->item_h = std::max(1, static_cast<int>(mis.itemHeight));
    return s->item_h;
  }
  HDC dc = GetDC(h);
  HGDIOBJ old = SelectObject(dc, s->font ? static_cast<HGDIOBJ>(s->font) : GetStockObject(DEFAULT_GUI_FONT));
  TEXTMETRIC tm{};
  GetTextMetrics(dc, &tm);
  SelectObject(dc, old);
  ReleaseDC(h, dc);
  s->item_h = std::max(1, static_cast<int>(tm.tmHeight));
  return s->item_h;
}

int rows_shown(HWND h, lb_state* s) {
  RECT rc;
  GetClientRect(h, &rc);
  return std::max(1, static_cast<int>(rc.bottom) / item_height(h, s));
}

void ensure_visible(HWND h, lb_state* s, int i) {
  if (i < 0) return;
  int n = rows_shown(h, s);
  if (i < s->top) s->top = i;
  if (i >= s->top + n) s->top = i - n + 1;
}

int find(lb_state* s, intptr_t after, const char* text, bool exact) {
  if (!text) return static_cast<int>(LB_ERR);
  int n = static_cast<int>(s->rows.size());
  size_t len = strlen(text);
  int start = (after < 0 || after >= n) ? 0 : static_cast<int>(after) + 1;
  for (int k = 0; k < n; ++k) {
    int i = (start + k) % n;
    const std::string& t = s->rows[static_cast<size_t>(i)]->text;
    if (exact ? strcasecmp(t.c_str(), text) == 0 : strncasecmp(t.c_str(), text, len) == 0) return i;
  }
  return static_cast<int>(LB_ERR);
}

// Moves the caret by a key or a click; selects as the style says.
void select_to(HWND h, lb_state* s, int i, bool shift, bool ctrl, bool toggle) {
  int n = static_cast<int>(s->rows.size());
  if (n == 0) return;
  i = std::clamp(i, 0, n - 1);
  if (!multi(h)) {
    bool changed = s->cur != i;
    s->cur = i;
    ensure_visible(h, s, i);
    InvalidateRect(h, nullptr, TRUE);
    if (changed) notify(h, LBN_SELCHANGE);
    return;
  }
  std::vector<bool> before;
  for (const auto& r : s->rows) before.push_back(r->sel);
  if (extended(h)) {
    if (shift) {
      if (s->anchor < 0) s->anchor = s->cur < 0 ? 0 : s->cur;
      int lo = std::min(s->anchor, i), hi = std::max(s->anchor, i);
      if (!ctrl)
        for (auto& r : s->rows) r->sel = false;
      for (int k = lo; k <= hi; ++k) s->rows[static_cast<size_t>(k)]->sel = true;
    } else if (ctrl) {
      if (toggle) s->rows[static_cast<size_t>(i)]->sel = !s->rows[static_cast<size_t>(i)]->sel;
      s->anchor = i;
    } else {
      for (auto& r : s->rows) r->sel = false;
      s->rows[static_cast<size_t>(i)]->sel = true;
      s->anchor = i;
    }
  } else if (toggle) {  // multiple selection: a click or Space toggles the row
    s->rows[static_cast<size_t>(i)]->sel = !s->rows[static_cast<size_t>(i)]->sel;
  }
  s->cur = i;
  ensure_visible(h, s, i);
  InvalidateRect(h, nullptr, TRUE);
  bool changed = false;
  for (size_t k = 0; k < s->rows.size(); ++k) changed |= before[k] != s->rows[k]->sel;
  if (changed) notify(h, LBN_SELCHANGE);
}

void paint(HWND h, lb_state* s) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(h, &ps);
  if (!dc) return;
  RECT rc;
  GetClientRect(h, &rc);
  HWND parent = target_of(h);
  HBRUSH bg = parent ? reinterpret_cast<HBRUSH>(SendMessage(parent, WM_CTLCOLORLISTBOX, reinterpret_cast<WPARAM>(dc),
                                                            reinterpret_cast<LPARAM>(h)))
                     : nullptr;
  if (!bg) bg = GetSysColorBrush(COLOR_WINDOW);
  FillRect(dc, &rc, bg);
  HGDIOBJ old = SelectObject(dc, s->font ? static_cast<HGDIOBJ>(s->font) : GetStockObject(DEFAULT_GUI_FONT));
  int ih = item_height(h, s);
  bool owner = style_of(h) & LBS_OWNERDRAWFIXED;
  for (int i = s->top; i < static_cast<int>(s->rows.size()); ++i) {
    int y = (i - s->top) * ih;
    if (y >= rc.bottom) break;
    RECT r{0, y, rc.right, y + ih};
    const row& it = *s->rows[static_cast<size_t>(i)];
    bool sel = multi(h) ? it.sel : i == s->cur;
    bool caret = s->focus && i == s->cur;
    if (owner) {
      DRAWITEMSTRUCT dis{ODT_LISTBOX, static_cast<UINT>(GetDlgCtrlID(h)), static_cast<UINT>(i), ODA_DRAWENTIRE,
                         (sel ? ODS_SELECTED : 0u) | (caret ? ODS_FOCUS : 0u), h, dc, r, it.data};
      if (parent) SendMessage(parent, WM_DRAWITEM, static_cast<WPARAM>(dis.CtlID), reinterpret_cast<LPARAM>(&dis));
      continue;
    }
    if (sel) FillRect(dc, &r, GetSysColorBrush(COLOR_HIGHLIGHT));
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(sel ? COLOR_HIGHLIGHTTEXT : IsWindowEnabled(h) ? COLOR_WINDOWTEXT : COLOR_GRAYTEXT));
    RECT tr{2, y, rc.right, y + ih};
    DrawText(dc, it.text.c_str(), -1, &tr, DT_LEFT | DT_SINGLELINE | DT_NOPREFIX | DT_VCENTER);
    if (caret) DrawFocusRect(dc, &r);
  }
  SelectObject(dc, old);
  EndPaint(h, &ps);
}

LRESULT insert(HWND h, lb_state* s, intptr_t at, const char* text) {
  if (!text) text = "";
  if (s->rows.size() >= 0x7FFFFFF0) return LB_ERRSPACE;
  int n = static_cast<int>(s->rows.size());
  int i;
  if (at == -2) {  // LB_ADDSTRING: the sorted place, or the end
    if (style_of(h) & LBS_SORT) {
      auto it = std::upper_bound(s->rows.begin(), s->rows.end(), std::string(text),
                                 [](const std::string& t, const std::unique_ptr<row>& r) { return compare(t, r->text) < 0; });
      i = static_cast<int>(it - s->rows.begin());
    } else {
      i = n;
    }
  } else {
    if (at > n) return LB_ERR;
    i = at < 0 ? n : static_cast<int>(at);
  }
  s->rows.insert(s->rows.begin() + i, std::make_unique<row>(row{text, 0, false}));
  if (!multi(h) && s->cur >= i) ++s->cur;
  if (multi(h) && s->cur >= i) ++s->cur;
  if (s->anchor >= i) ++s->anchor;
  // Rows added below the shown ones change nothing on the screen.
  if (IsWindowVisible(h) && i < s->top + rows_shown(h, s)) InvalidateRect(h, nullptr, TRUE);
  return i;
}

LRESULT listbox_proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    auto st = std::make_unique<lb_state>();
    char cls[16] = {};
    GetClassName(h, cls, sizeof cls);
    if (strcasecmp(cls, "ComboLBox") == 0)
      st->combo = static_cast<HWND>(reinterpret_cast<const CREATESTRUCT*>(lp)->lpCreateParams);
    detail::states_of<lb_state>().put(h, std::move(st));
    return DefWindowProc(h, msg, wp, lp);
  }
  lb_state* s = state_of(h);
  if (!s) return DefWindowProc(h, msg, wp, lp);
  int n = static_cast<int>(s->rows.size());
  auto valid = [&](intptr_t i) { return i >= 0 && i < n; };
  switch (msg) {
    case WM_NCDESTROY: {
      detail::states_of<lb_state>().drop(h);
      return 0;
    }
    case WM_GETDLGCODE:
      return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case LB_ADDSTRING:
      return insert(h, s, -2, reinterpret_cast<const char*>(lp));
    case LB_INSERTSTRING:
      return insert(h, s, static_cast<intptr_t>(wp), reinterpret_cast<const char*>(lp));
    case LB_DELETESTRING: {
      intptr_t i = static_cast<intptr_t>(wp);
      if (!valid(i)) return LB_ERR;
      s->rows.erase(s->rows.begin() + i);
      if (s->cur == i) s->cur = -1;
      else if (s->cur > i) --s->cur;
      if (s->anchor >= i) --s->anchor;
      s->top = std::clamp(s->top, 0, std::max(0, static_cast<int>(s->rows.size()) - 1));
      InvalidateRect(h, nullptr, TRUE);
      return static_cast<LRESULT>(s->rows.size());
    }
    case LB_RESETCONTENT:
      s->rows.clear();
      s->cur = s->anchor = -1;
      s->top = 0;
      InvalidateRect(h, nullptr, TRUE);
      return 0;
    case LB_GETCOUNT:
      return n;
    case LB_GETTEXT: {
      intptr_t i = static_cast<intptr_t>(wp);
      if (!valid(i) || !lp) return LB_ERR;
      const std::string& t = s->rows[static_cast<size_t>(i)]->text;
      memcpy(reinterpret_cast<char*>(lp), t.c_str(), t.size() + 1);
      return static_cast<LRESULT>(t.size());
    }
    case LB_GETTEXTLEN: {
      intptr_t i = static_cast<intptr_t>(wp);
      return valid(i) ? static_cast<LRESULT>(s->rows[static_cast<size_t>(i)]->text.size()) : LB_ERR;
    }
    case LB_SETCURSEL: {
      if (multi(h)) return LB_ERR;
      intptr_t i = static_cast<intptr_t>(wp);
      s->cur = valid(i) ? static_cast<int>(i) : -1;
      ensure_visible(h, s, s->cur);
      InvalidateRect(h, nullptr, TRUE);
      return valid(i) ? static_cast<LRESULT>(i) : LB_ERR;
    }
    case LB_GETCURSEL:
      return multi(h) ? (s->cur >= 0 ? s->cur : LB_ERR) : (s->cur >= 0 ? s->cur : LB_ERR);
    case LB_SETSEL: {
      if (!multi(h)) return LB_ERR;
      intptr_t i = static_cast<intptr_t>(lp);
      if (i == -1) {
        for (auto& r : s->rows) r->sel = wp != 0;
      } else {
        if (!valid(i)) return LB_ERR;
        s->rows[static_cast<size_t>(i)]->sel = wp != 0;
      }
      InvalidateRect(h, nullptr, TRUE);
      return 0;
    }
    case LB_GETSEL: {
      intptr_t i = static_cast<intptr_t>(wp);
      if (!valid(i)) return LB_ERR;
      return multi(h) ? s->rows[static_cast<size_t>(i)]->sel : (i == s->cur);
    }
    case LB_GETSELCOUNT: {
      if (!multi(h)) return LB_ERR;
      return std::count_if(s->rows.begin(), s->rows.end(), [](const std::unique_ptr<row>& r) { return r->sel; });
    }
    case LB_GETSELITEMS: {
      if (!multi(h)) return LB_ERR;
      int* out = reinterpret_cast<int*>(lp);
      int k = 0;
      for (int i = 0; i < n && k < static_cast<int>(wp); ++i)
        if (s->rows[static_cast<size_t>(i)]->sel) out[k++] = i;
      return k;
    }
    case LB_FINDSTRING:
    case LB_FINDSTRINGEXACT:
      return find(s, static_cast<intptr_t>(wp), reinterpret_cast<const char*>(lp), msg == LB_FINDSTRINGEXACT);
    case LB_SELECTSTRING: {
      int i = find(s, static_cast<intptr_t>(wp), reinterpret_cast<const char*>(lp), false);
      if (i < 0 || multi(h)) return i < 0 ? LB_ERR : i;
      s->cur = i;
      ensure_visible(h, s, i);
      InvalidateRect(h, nullptr, TRUE);
      return i;
    }
    case LB_GETITEMDATA: {
      intptr_t i = static_cast<intptr_t>(wp);
      return valid(i) ? static_cast<LRESULT>(s->rows[static_cast<size_t>(i)]->data) : LB_ERR;
    }
    case LB_SETITEMDATA: {
      intptr_t i = static_cast<intptr_t>(wp);
      if (!valid(i)) return LB_ERR;
      s->rows[static_cast<size_t>(i)]->data = static_cast<ULONG_PTR>(lp);
      return TRUE;
    }
    case LB_GETTOPINDEX:
      return s->top;
    case LB_SETTOPINDEX: {
      intptr_t i = static_cast<intptr_t>(wp);
      if (!valid(i)) return LB_ERR;
      s->top = static_cast<int>(i);
      InvalidateRect(h, nullptr, TRUE);
      return 0;
    }
    case LB_GETCARETINDEX:
      return s->cur >= 0 ? s->cur : 0;
    case LB_SETCARETINDEX: {
      intptr_t i = static_cast<intptr_t>(wp);
      if (!valid(i)) return LB_ERR;
      s->cur = static_cast<int>(i);
      ensure_visible(h, s, s->cur);
      InvalidateRect(h, nullptr, TRUE);
      return 0;
    }
    case LB_GETITEMHEIGHT:
      return item_height(h, s);
    case LB_SETITEMHEIGHT:
      if (LOWORD(lp) == 0 || LOWORD(lp) > 255) return LB_ERR;
      s->item_h = LOWORD(lp);
      InvalidateRect(h, nullptr, TRUE);
      return 0;
    case WM_MOUSEMOVE:
      // A dropped list's highlight follows the mouse.
      if (dropped_list(h, s) && GetCapture() == h) {
        RECT rc;
        GetClientRect(h, &rc);
        POINT p{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
        int i = s->top + p.y / item_height(h, s);
        if (PtInRect(&rc, p) && i < n && i != s->cur) {
          s->cur = i;
          InvalidateRect(h, nullptr, TRUE);
        }
      }
      return 0;
    case WM_LBUTTONUP:
      // Released over a row of a dropped list: that row is chosen.
      if (dropped_list(h, s)) {
        RECT rc;
        GetClientRect(h, &rc);
        POINT p{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
        int i = s->top + p.y / item_height(h, s);
        if (PtInRect(&rc, p) && i < n) {
          s->cur = i;
          SendMessage(s->combo, detail::CBM_LIST_DONE, TRUE, 0);
        }
      }
      return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
      if (dropped_list(h, s)) {
        RECT rc;
        GetClientRect(h, &rc);
        POINT p{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
        if (!PtInRect(&rc, p)) {  // a press outside closes the list, eaten
          SendMessage(s->combo, detail::CBM_LIST_DONE, FALSE, 0);
          return 0;
        }
        int i = s->top + p.y / item_height(h, s);
        if (i < n && i != s->cur) {
          s->cur = i;
          InvalidateRect(h, nullptr, TRUE);
        }
        return 0;
      }
      // A simple combo's list leaves the focus with the combo's edit.
      if (s->combo) {
        if (GetFocus() != h && !IsChild(s->combo, GetFocus())) SetFocus(s->combo);
      } else if (GetFocus() != h) {
        SetFocus(h);
      }
      int i = s->top + GET_Y_LPARAM(lp) / item_height(h, s);
      if (i >= n) return 0;
      if (msg == WM_LBUTTONDBLCLK) {
        notify(h, LBN_DBLCLK);
        return 0;
      }
      select_to(h, s, i, (wp & MK_SHIFT) != 0, (wp & MK_CONTROL) != 0, true);
      return 0;
    }
    case WM_KEYDOWN: {
      if (n == 0) return 0;
      bool shift = GetKeyState(VK_SHIFT) < 0, ctrl = GetKeyState(VK_CONTROL) < 0;
      int at = s->cur < 0 ? 0 : s->cur, page = rows_shown(h, s);
      int to = -1;
      switch (static_cast<int>(wp)) {
        case VK_UP: to = s->cur < 0 ? 0 : at - 1; break;
        case VK_DOWN: to = s->cur < 0 ? 0 : at + 1; break;
        case VK_HOME: to = 0; break;
        case VK_END: to = n - 1; break;
        case VK_PRIOR: to = at - page + 1; break;
        case VK_NEXT: to = at + page - 1; break;
        case VK_SPACE:
          if (multi(h)) select_to(h, s, at, shift && extended(h), extended(h), true);
          return 0;
      }
      if (to < 0 && wp != static_cast<WPARAM>(VK_UP)) return 0;
      to = std::clamp(to, 0, n - 1);
      if (multi(h) && !extended(h)) {
        // Multiple selection: keys move the caret only.
        s->cur = to;
        ensure_visible(h, s, to);
        InvalidateRect(h, nullptr, TRUE);
      } else if (extended(h) && ctrl && !shift) {
        s->cur = to;  // Ctrl moves the caret without selecting
        ensure_visible(h, s, to);
        InvalidateRect(h, nullptr, TRUE);
      } else {
        select_to(h, s, to, shift, false, false);
      }
      return 0;
    }
    case WM_CHAR: {
      // A letter moves to the next row starting with it.
      char c[2] = {static_cast<char>(wp & 0xFF), 0};
      if (static_cast<unsigned char>(c[0]) <= ' ') return 0;
      int i = find(s, s->cur, c, false);
      if (i >= 0) select_to(h, s, i, false, false, false);
      return 0;
    }
    case WM_CAPTURECHANGED:
      // A dropped list that loses the mouse to another window closes.
      if (dropped_list(h, s) && reinterpret_cast<HWND>(lp) != h && IsWindowVisible(h))
        PostMessage(s->combo, detail::CBM_LIST_DONE, FALSE, 1);
      return 0;
    case WM_MOUSEACTIVATE:
      if (dropped_list(h, s)) return MA_NOACTIVATE;
      break;
    case WM_SETFOCUS:
      s->focus = true;
      InvalidateRect(h, nullptr, TRUE);
      notify(h, LBN_SETFOCUS);
      return 0;
    case WM_KILLFOCUS:
      s->focus = false;
      InvalidateRect(h, nullptr, TRUE);
      notify(h, LBN_KILLFOCUS);
      return 0;
    case WM_SETFONT:
      s->font = reinterpret_cast<HFONT>(wp);
      if (!(style_of(h) & LBS_OWNERDRAWFIXED)) s->item_h = 0;
      if (lp) InvalidateRect(h, nullptr, TRUE);
      return 0;
    case WM_GETFONT:
      return reinterpret_cast<LRESULT>(s->font);
  }
  return detail::self_painted(h, msg, wp, lp, [&] { paint(h, s); });
}

}  // namespace

void detail::register_listbox_class() {
  register_control("ListBox", listbox_proc, CS_DBLCLKS | CS_PARENTDC);
  // A combo box's list: a child of a simple combo, else a popup of its own.
  register_control("ComboLBox", listbox_proc, CS_DBLCLKS | CS_SAVEBITS);
}

}  // namespace w32
