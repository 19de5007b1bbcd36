// The toolbar ("ToolbarWindow32"): one row of buttons drawn from an image
// list, separators between groups; states (enabled, checked, pressed,
// hidden) by command id; a press tells TBN_BEGINDRAG, the release
// TBN_ENDDRAG and, over the button, WM_COMMAND; check buttons and check
// groups toggle. With TBSTYLE_TOOLTIPS it owns a tooltip window with a tool
// per button whose text its parent gives (TTN_GETDISPINFO, forwarded).
#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/w32/ctl/commctrl.h"
#include "platform/w32/ctl/states.h"
#include "platform/w32/dialog.h"
#include "platform/w32/gdi.h"

namespace w32 {

namespace {

constexpr int SEP_WIDTH = 8;
constexpr int PAD_X = 8, PAD_Y = 7;  // a button's room around its image

struct tb_state {
  std::vector<TBBUTTON> buttons;
  size_t struct_size = sizeof(TBBUTTON);
  int bmp_w = 16, bmp_h = 15;
  int btn_w = 0, btn_h = 0;  // 0: from the image size
  int min_w = 0, max_w = 0;
  HIMAGELIST images = nullptr;
  HWND tips = nullptr;
  std::vector<UINT_PTR> tools;  // the tools it gave the tooltip
  int hot = -1;      // the button under the mouse (flat)
  int pressing = -1; // the button the mouse went down on
  int rows = 1;
};

detail::state_table<tb_state>& table() { return detail::states_of<tb_state>(); }
DWORD style_of(HWND h) { return static_cast<DWORD>(GetWindowLongPtr(h, GWL_STYLE)); }

int button_w(const tb_state& s) {
  int w = s.btn_w ? s.btn_w : s.bmp_w + PAD_X;
  if (s.min_w) w = std::max(w, s.min_w);
  if (s.max_w) w = std::min(w, s.max_w);
  return w;
}
int button_h(const tb_state& s) { return s.btn_h ? s.btn_h : s.bmp_h + PAD_Y; }
int top_of(HWND h) { return (style_of(h) & CCS_NODIVIDER) ? 0 : 2; }

// The buttons' rectangles in a row (hidden ones empty).
std::vector<RECT> rects(HWND h, const tb_state& s) {
  std::vector<RECT> out;
  int x = 0, y = top_of(h);
  for (const TBBUTTON& b : s.buttons) {
    if (b.fsState & TBSTATE_HIDDEN) {
      out.push_back(RECT{x, y, x, y});
      continue;
    }
    int w = (b.fsStyle & TBSTYLE_SEP) ? (b.iBitmap > 0 ? b.iBitmap : SEP_WIDTH) : button_w(s);
    out.push_back(RECT{x, y, x + w, y + button_h(s)});
    x += w;
  }
  return out;
}

int index_of(const tb_state& s, WPARAM cmd) {
  for (size_t i = 0; i < s.buttons.size(); ++i)
    if (s.buttons[i].idCommand == static_cast<int>(cmd)) return static_cast<int>(i);
  return -1;
}

int hit(HWND h, const tb_state& s, POINT p) {
  std::vector<RECT> r = rects(h, s);
  for (size_t i = 0; i < r.size(); ++i)
    if (!(s.buttons[i].fsStyle & TBSTYLE_SEP) && PtInRect(&r[i], p)) return static_cast<int>(i);
  return -1;
}

// The tooltip's tools follow the buttons.
void sync_tools(HWND h, tb_state* s) {
  if (!s->tips) return;
  for (UINT_PTR id : s->tools) {
    TOOLINFO ti{};
    ti.cbSize = sizeof ti;
    ti.hwnd = h;
    ti.uId = id;
    SendMessage(s->tips, TTM_DELTOOL, 0, reinterpret_cast<LPARAM>(&ti));
  }
  s->tools.clear();
  std::vector<RECT> r = rects(h, *s);
  for (size_t i = 0; i < s->buttons.size(); ++i) {
    const TBBUTTON& b = s->buttons[i];
    if ((b.fsStyle & TBSTYLE_SEP) || (b.fsState & TBSTATE_HIDDEN)) continue;
    TOOLINFO ti{};
    ti.cbSize = sizeof ti;
    ti.hwnd = h;
    ti.uId = static_cast<UINT_PTR>(b.idCommand);
    ti.rect = r[i];
    ti.lpszText = LPSTR_TEXTCALLBACK;
    SendMessage(s->tips, TTM_ADDTOOL, 0, reinterpret_cast<LPARAM>(&ti));
    s->tools.push_back(ti.uId);
  }
}

void changed(HWND h, tb_state* s) {
  sync_tools(h, s);
  InvalidateRect(h, nullptr, TRUE);
}

LRESULT tell(HWND h, tb_state* s, int i, UINT code) {
  NMTOOLBAR nm{};
  nm.iItem = s->buttons[static_cast<size_t>(i)].idCommand;
  nm.tbButton = s->buttons[static_cast<size_t>(i)];
  nm.rcButton = rects(h, *s)[static_cast<size_t>(i)];
  return detail::notify_parent(h, &nm.hdr, code);
}

// A disabled image: its shape embossed in the highlight and shadow colours.
void draw_disabled(HDC dc, HIMAGELIST il, int image, int x, int y, int w, int hgt) {
  HDC mem = CreateCompatibleDC(dc);
  HBITMAP bmp = CreateBitmap(w, hgt, 1, 32, nullptr);
  HGDIOBJ old = SelectObject(mem, bmp);
  RECT all{0, 0, w, hgt};
  FillRect(mem, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  ImageList_Draw(il, image, mem, 0, 0, ILD_MASK);
  SelectObject(mem, old);
  std::vector<uint32_t> px(static_cast<size_t>(w * hgt));
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = w;
  bi.bmiHeader.biHeight = -hgt;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  GetDIBits(mem, bmp, 0, static_cast<UINT>(hgt), px.data(), &bi, DIB_RGB_COLORS);
  DeleteObject(bmp);
  DeleteDC(mem);
  COLORREF light = GetSysColor(COLOR_BTNHIGHLIGHT), shadow = GetSysColor(COLOR_BTNSHADOW);
  for (int pass = 0; pass < 2; ++pass)
    for (int yy = 0; yy < hgt; ++yy)
      for (int xx = 0; xx < w; ++xx)
        if ((px[static_cast<size_t>(yy * w + xx)] & 0xFFFFFF) != 0xFFFFFF)
          SetPixel(dc, x + xx + (pass == 0 ? 1 : 0), y + yy + (pass == 0 ? 1 : 0), pass == 0 ? light : shadow);
}

void paint(HWND h, tb_state* s) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(h, &ps);
  if (!dc) return;
  RECT rc;
  GetClientRect(h, &rc);
  NMCUSTOMDRAW cd{};
  cd.dwDrawStage = CDDS_PREPAINT;
  cd.hdc = dc;
  cd.rc = rc;
  LRESULT r = detail::notify_parent(h, &cd.hdr, NM_CUSTOMDRAW);
  if (!(r & CDRF_SKIPDEFAULT)) {
    if (!(style_of(h) & CCS_NODIVIDER)) {
      RECT line{rc.left, rc.top, rc.right, rc.top + 2};
      DrawEdge(dc, &line, EDGE_ETCHED, BF_TOP);
    }
    std::vector<RECT> rs = rects(h, *s);
    bool flat = style_of(h) & TBSTYLE_FLAT;
    for (size_t i = 0; i < s->buttons.size(); ++i) {
      const TBBUTTON& b = s->buttons[i];
      RECT br = rs[i];
      if (b.fsState & TBSTATE_HIDDEN) continue;
      if (b.fsStyle & TBSTYLE_SEP) {
        if (flat) {
          int x = (br.left + br.right) / 2 - 1;
          RECT v{x, br.top + 1, x + 2, br.bottom - 1};
          DrawEdge(dc, &v, EDGE_ETCHED, BF_LEFT);
        }
        continue;
      }
      bool enabled = b.fsState & TBSTATE_ENABLED;
      bool down = (b.fsState & (TBSTATE_PRESSED | TBSTATE_CHECKED)) != 0;
      if (down) {
        if (b.fsState & TBSTATE_CHECKED && !(b.fsState & TBSTATE_PRESSED)) {
          RECT in{br.left + 1, br.top + 1, br.right - 1, br.bottom - 1};
          FillRect(dc, &in, GetSysColorBrush(COLOR_3DLIGHT));
        }
        DrawEdge(dc, &br, flat ? BDR_SUNKENOUTER : EDGE_SUNKEN, BF_RECT);
      } else if (!flat) {
        DrawEdge(dc, &br, EDGE_RAISED, BF_RECT);
      } else if (enabled && static_cast<int>(i) == s->hot) {
        DrawEdge(dc, &br, BDR_RAISEDINNER, BF_RECT);
      }
      int x = br.left + (br.right - br.left - s->bmp_w) / 2 + (down ? 1 : 0);
      int y = br.top + (br.bottom - br.top - s->bmp_h) / 2 + (down ? 1 : 0);
      if (s->images && b.iBitmap >= 0) {
        if (enabled) ImageList_Draw(s->images, b.iBitmap, dc, x, y, ILD_TRANSPARENT);
        else draw_disabled(dc, s->images, b.iBitmap, x, y, s->bmp_w, s->bmp_h);
      }
    }
  }
  EndPaint(h, &ps);
}

void relay(tb_state* s, HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  if (!s->tips) return;
  MSG m{h, msg, wp, lp, 0, {GET_X_LPARAM(lp), GET_Y_LPARAM(lp)}};
  SendMessage(s->tips, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&m));
}

bool add(HWND h, tb_state* s, size_t at, const TBBUTTON* b, size_t n) {
  if (!b || s->struct_size != sizeof(TBBUTTON)) return false;
  at = std::min(at, s->buttons.size());
  s->buttons.insert(s->buttons.begin() + static_cast<long>(at), b, b + n);
  changed(h, s);
  return true;
}

// Sets or clears state bits of a button by command id.
LRESULT set_bits(HWND h, tb_state* s, WPARAM cmd, BYTE bits, bool on) {
  int i = index_of(*s, cmd);
  if (i < 0) return FALSE;
  BYTE& st = s->buttons[static_cast<size_t>(i)].fsState;
  BYTE was = st;
  st = on ? (st | bits) : (st & ~bits);
  if (bits & TBSTATE_HIDDEN) {
    if (was != st) changed(h, s);
  } else {
    InvalidateRect(h, nullptr, TRUE);
  }
  return TRUE;
}

// A click on a check button toggles it; in a check group it becomes the
// group's checked one.
void toggle(tb_state* s, int i) {
  TBBUTTON& b = s->buttons[static_cast<size_t>(i)];
  if (!(b.fsStyle & TBSTYLE_CHECK)) return;
  if ((b.fsStyle & TBSTYLE_GROUP) == 0) {
    b.fsState ^= TBSTATE_CHECKED;
    return;
  }
  size_t lo = static_cast<size_t>(i), hi = static_cast<size_t>(i);
  auto in_group = [&](size_t k) {
    return (s->buttons[k].fsStyle & TBSTYLE_CHECKGROUP) == TBSTYLE_CHECKGROUP;
  };
  while (lo > 0 && in_group(lo - 1)) --lo;
  while (hi + 1 < s->buttons.size() && in_group(hi + 1)) ++hi;
  for (size_t k = lo; k <= hi; ++k) s->buttons[k].fsState &= static_cast<BYTE>(~TBSTATE_CHECKED);
  b.fsState |= TBSTATE_CHECKED;
}

LRESULT toolbar_proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    table().make(h);
    return DefWindowProc(h, msg, wp, lp);
  }
  tb_state* s = table().get(h);
  if (!s) return DefWindowProc(h, msg, wp, lp);
  switch (msg) {
    case WM_CREATE:
      if (style_of(h) & TBSTYLE_TOOLTIPS)
        s->tips = CreateWindowEx(0, TOOLTIPS_CLASS, "", WS_POPUP | TTS_ALWAYSTIP, CW_USEDEFAULT, CW_USEDEFAULT,
                                 CW_USEDEFAULT, CW_USEDEFAULT, h, nullptr, nullptr, nullptr);
      return 0;
    case WM_DESTROY:
      if (s->tips) DestroyWindow(s->tips);
      s->tips = nullptr;
      return 0;
    case WM_NCDESTROY:
      table().drop(h);
      return 0;
    case WM_NOTIFY: {
      // The tooltip's questions go on to the parent, which knows the texts.
      auto* n = reinterpret_cast<NMHDR*>(lp);
      if (n && s->tips && n->hwndFrom == s->tips) {
        HWND p = GetParent(h);
        return p ? SendMessage(p, WM_NOTIFY, wp, lp) : 0;
      }
      return 0;
    }
    case TB_BUTTONSTRUCTSIZE:
      s->struct_size = static_cast<size_t>(wp);
      return 0;
    case TB_SETBITMAPSIZE:
      if (LOWORD(lp) == 0 || HIWORD(lp) == 0) return FALSE;
      s->bmp_w = LOWORD(lp);
      s->bmp_h = HIWORD(lp);
      changed(h, s);
      return TRUE;
    case TB_SETBUTTONSIZE:
      if (LOWORD(lp) == 0 || HIWORD(lp) == 0) return FALSE;
      s->btn_w = LOWORD(lp);
      s->btn_h = HIWORD(lp);
      changed(h, s);
      return TRUE;
    case TB_SETBUTTONWIDTH:
      s->min_w = LOWORD(lp);
      s->max_w = HIWORD(lp);
      if (s->max_w && s->max_w < s->min_w) s->max_w = s->min_w;
      changed(h, s);
      return TRUE;
    case TB_GETBUTTONSIZE:
      return MAKELPARAM(static_cast<unsigned>(button_w(*s)), static_cast<unsigned>(button_h(*s)));
    case TB_SETMAXTEXTROWS:
      s->rows = static_cast<int>(wp);
      return TRUE;
    case TB_SETIMAGELIST: {
      HIMAGELIST old = s->images;
      s->images = reinterpret_cast<HIMAGELIST>(lp);
      InvalidateRect(h, nullptr, TRUE);
      return reinterpret_cast<LRESULT>(old);
    }
    case TB_GETIMAGELIST:
      return reinterpret_cast<LRESULT>(s->images);
    case TB_GETTOOLTIPS:
      return reinterpret_cast<LRESULT>(s->tips);
    case TB_SETTOOLTIPS:
      s->tips = reinterpret_cast<HWND>(wp);
      sync_tools(h, s);
      return 0;
    case TB_ADDBUTTONS:
      return add(h, s, s->buttons.size(), reinterpret_cast<const TBBUTTON*>(lp), static_cast<size_t>(wp));
    case TB_INSERTBUTTON:
      return add(h, s, static_cast<size_t>(wp), reinterpret_cast<const TBBUTTON*>(lp), 1);
    case TB_DELETEBUTTON:
      if (wp >= s->buttons.size()) return FALSE;
      s->buttons.erase(s->buttons.begin() + static_cast<long>(wp));
      s->hot = s->pressing = -1;
      changed(h, s);
      return TRUE;
    case TB_GETBUTTON: {
      auto* out = reinterpret_cast<TBBUTTON*>(lp);
      if (wp >= s->buttons.size() || !out) return FALSE;
      *out = s->buttons[wp];
      return TRUE;
    }
    case TB_BUTTONCOUNT:
      return static_cast<LRESULT>(s->buttons.size());
    case TB_COMMANDTOINDEX:
      return index_of(*s, wp);
    case TB_GETITEMRECT: {
      auto* out = reinterpret_cast<RECT*>(lp);
      if (wp >= s->buttons.size() || !out) return FALSE;
      *out = rects(h, *s)[wp];
      return TRUE;
    }
    case TB_ENABLEBUTTON:
      return set_bits(h, s, wp, TBSTATE_ENABLED, LOWORD(lp) != 0);
    case TB_CHECKBUTTON:
      return set_bits(h, s, wp, TBSTATE_CHECKED, LOWORD(lp) != 0);
    case TB_PRESSBUTTON:
      return set_bits(h, s, wp, TBSTATE_PRESSED, LOWORD(lp) != 0);
    case TB_HIDEBUTTON:
      return set_bits(h, s, wp, TBSTATE_HIDDEN, LOWORD(lp) != 0);
    case TB_ISBUTTONENABLED:
    case TB_ISBUTTONCHECKED:
    case TB_ISBUTTONPRESSED:
    case TB_ISBUTTONHIDDEN: {
      int i = index_of(*s, wp);
      if (i < 0) return -1;
      BYTE bit = msg == TB_ISBUTTONENABLED   ? TBSTATE_ENABLED
                 : msg == TB_ISBUTTONCHECKED ? TBSTATE_CHECKED
                 : msg == TB_ISBUTTONPRESSED ? TBSTATE_PRESSED
                                             : TBSTATE_HIDDEN;
      return (s->buttons[static_cast<size_t>(i)].fsState & bit) != 0;
    }
    case TB_GETSTATE: {
      int i = index_of(*s, wp);
      return i < 0 ? -1 : s->buttons[static_cast<size_t>(i)].fsState;
    }
    case TB_SETSTATE: {
      int i = index_of(*s, wp);
      if (i < 0) return FALSE;
      s->buttons[static_cast<size_t>(i)].fsState = static_cast<BYTE>(LOWORD(lp));
      changed(h, s);
      return TRUE;
    }
    case TB_AUTOSIZE: {
      if (style_of(h) & CCS_NORESIZE) return 0;
      HWND p = GetParent(h);
      RECT pr{};
      if (p) GetClientRect(p, &pr);
      int height = button_h(*s) + top_of(h) + 2;
      if (style_of(h) & CCS_NOPARENTALIGN) {
        RECT wr;
        GetWindowRect(h, &wr);
        SetWindowPos(h, nullptr, 0, 0, wr.right - wr.left, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
      } else {
        SetWindowPos(h, nullptr, 0, 0, pr.right, height, SWP_NOZORDER | SWP_NOACTIVATE);
      }
      return 0;
    }
    case WM_MOUSEMOVE: {
      relay(s, h, msg, wp, lp);
      POINT p{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
      int i = hit(h, *s, p);
      if (s->pressing >= 0) {
        // Pressed only while the mouse is over the button it went down on.
        BYTE& st = s->buttons[static_cast<size_t>(s->pressing)].fsState;
        BYTE want = i == s->pressing ? (st | TBSTATE_PRESSED) : (st & ~TBSTATE_PRESSED);
        if (want != st) {
          st = want;
          InvalidateRect(h, nullptr, TRUE);
        }
      }
      if (i != s->hot) {
        s->hot = i;
        if (style_of(h) & TBSTYLE_FLAT) InvalidateRect(h, nullptr, TRUE);
        TRACKMOUSEEVENT tme{sizeof tme, TME_LEAVE, h, 0};
        TrackMouseEvent(&tme);
      }
      return 0;
    }
    case WM_MOUSELEAVE:
      if (s->hot >= 0) {
        s->hot = -1;
        InvalidateRect(h, nullptr, TRUE);
      }
      return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
      relay(s, h, WM_LBUTTONDOWN, wp, lp);
      POINT p{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
      int i = hit(h, *s, p);
      if (i < 0 || !(s->buttons[static_cast<size_t>(i)].fsState & TBSTATE_ENABLED)) return 0;
      s->pressing = i;
      s->buttons[static_cast<size_t>(i)].fsState |= TBSTATE_PRESSED;
      SetCapture(h);
      InvalidateRect(h, nullptr, TRUE);
      tell(h, s, i, TBN_BEGINDRAG);
      return 0;
    }
    case WM_LBUTTONUP: {
      relay(s, h, msg, wp, lp);
      int i = s->pressing;
      if (i < 0) return 0;
      s->pressing = -1;
      if (GetCapture() == h) ReleaseCapture();
      // The button may have gone while it was held.
      if (static_cast<size_t>(i) >= s->buttons.size()) return 0;
      POINT p{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
      bool over = hit(h, *s, p) == i;
      s->buttons[static_cast<size_t>(i)].fsState &= static_cast<BYTE>(~TBSTATE_PRESSED);
      InvalidateRect(h, nullptr, TRUE);
      int cmd = s->buttons[static_cast<size_t>(i)].idCommand;
      tell(h, s, i, TBN_ENDDRAG);
      if (over) {
        if (static_cast<size_t>(i) < s->buttons.size()) toggle(s, i);
        if (HWND parent = GetParent(h))
          SendMessage(parent, WM_COMMAND, MAKEWPARAM(static_cast<unsigned>(cmd), BN_CLICKED),
                      reinterpret_cast<LPARAM>(h));
      }
      return 0;
    }
    case WM_CAPTURECHANGED:
      if (s->pressing >= 0 && reinterpret_cast<HWND>(lp) != h) {
        if (static_cast<size_t>(s->pressing) < s->buttons.size())
          s->buttons[static_cast<size_t>(s->pressing)].fsState &= static_cast<BYTE>(~TBSTATE_PRESSED);
        s->pressing = -1;
        InvalidateRect(h, nullptr, TRUE);
      }
      return 0;
    case WM_ERASEBKGND: {
      RECT rc;
      GetClientRect(h, &rc);
      FillRect(reinterpret_cast<HDC>(wp), &rc, GetSysColorBrush(COLOR_BTNFACE));
      return 1;
    }
    case WM_PAINT:
      paint(h, s);
      return 0;
  }
  return DefWindowProc(h, msg, wp, lp);
}

}  // namespace

void detail::register_toolbar_class() {
  register_control(TOOLBARCLASSNAME, toolbar_proc, CS_DBLCLKS, nullptr, 0);
}

}  // namespace w32
