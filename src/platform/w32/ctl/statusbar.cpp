// The status bar ("msctls_statusbar32"): parts by their right edges, texts
// with tabs (left, centre, right), borders by the SBT_ flags, owner-drawn
// parts, a simple mode, the size grip; it places itself along its parent's
// bottom (or top) on WM_SIZE unless told not to.
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/w32/ctl/states.h"
#include "platform/w32/ctl/commctrl.h"
#include "platform/w32/ctl/controls.h"
#include "platform/w32/metrics.h"

namespace w32 {

namespace {

constexpr int H_BORDER = 0;  // SB_GETBORDERS: left and right margin,
constexpr int V_BORDER = 2;  // top and bottom margin,
constexpr int GAP = 2;       // and the space between two parts
// SB_SETTEXT carries the part's number in one byte, so numbers above 255 couldn't be addressed.
constexpr int MAX_PARTS = 256;

// `flags` holds the SBT_ bits as they come in the message (mask 0xFF00) and decides which of the
// other two counts: `data` with SBT_OWNERDRAW, otherwise `text`.
struct part {
  std::string text;
  UINT flags = 0;
  LPARAM data = 0;  // an owner-drawn part's value
};

// The state of one bar, made in WM_NCCREATE and dropped in WM_NCDESTROY. `edges` and `parts` have
// the same length and at least one entry; code that indexes both relies on it. A negative edge
// means "to the right end", so a new bar is one part of full width. The simple mode has a part of
// its own, so switching back and forth loses no text. The font is borrowed, not owned.
struct sb_state {
  std::vector<int> edges{-1};
  std::vector<part> parts{part{}};
  part simple_part;
  bool simple = false;
  HFONT font = nullptr;
  int min_h = 0;
  COLORREF bk = CLR_DEFAULT;
};

sb_state* state_of(HWND h) { return detail::states_of<sb_state>().get(h); }

DWORD style_of(HWND h) { return static_cast<DWORD>(GetWindowLongPtr(h, GWL_STYLE)); }

// The text's height plus the margins and 4 more: a font 13 high gives 13 + 4 + 4 = 21, unless
// SB_SETMINHEIGHT asked for more. The font must be selected before measuring, and the old one
// restored before the DC is released.
int bar_height(HWND h, sb_state* s) {
  HDC dc = GetDC(h);
  HGDIOBJ old = SelectObject(dc, s->font ? static_cast<HGDIOBJ>(s->font) : GetStockObject(DEFAULT_GUI_FONT));
  TEXTMETRIC tm{};
  GetTextMetrics(dc, &tm);
  SelectObject(dc, old);
  ReleaseDC(h, dc);
  return std::max(s->min_h, static_cast<int>(tm.tmHeight) + 2 * V_BORDER + 4);
}

bool grip(HWND h) { return style_of(h) & SBARS_SIZEGRIP; }

// A part's rectangle (client coordinates), borders included.
RECT part_rect(HWND h, sb_state* s, int i) {
  // Outside simple mode `i` must be a valid index; the callers check it. With a client width of
  // 300 and edges 100, 200, -1, part 1 runs from 102 to 200 and part 2 from 202 to 300, or less by
  // the grip's width if there is one.
  RECT rc;
  GetClientRect(h, &rc);
  int right_end = static_cast<int>(rc.right) - H_BORDER;
  if (s->simple) return RECT{H_BORDER, V_BORDER, right_end, rc.bottom - V_BORDER};
  int left = H_BORDER;
  // A part after one that reaches the right end would start beyond the bar; the limits in the
  // result make it empty instead, and paint skips it.
  if (i > 0) left = (s->edges[static_cast<size_t>(i - 1)] < 0 ? right_end : s->edges[static_cast<size_t>(i - 1)]) + GAP;
  int e = s->edges[static_cast<size_t>(i)];
  int right = e < 0 ? right_end : std::min(e, right_end);
  if (e < 0 && grip(h)) right = std::max(left, right_end - GetSystemMetrics(SM_CXVSCROLL));
  return RECT{std::min(left, right_end), V_BORDER, std::max(std::min(left, right_end), right), rc.bottom - V_BORDER};
}

// Places the bar from the parent's client area, not from the size in the message, so running it
// again gives the same place. In a parent 300 high a bar of 21 goes to y = 279. CCS_NORESIZE keeps
// the present height; without a parent nothing happens.
void align(HWND h, sb_state* s) {
  DWORD st = style_of(h);
  HWND p = GetParent(h);
  if (!p) return;
  RECT pc;
  GetClientRect(p, &pc);
  RECT wr;
  GetWindowRect(h, &wr);
  int height = (st & CCS_NORESIZE) ? static_cast<int>(wr.bottom - wr.top) : bar_height(h, s);
  if (st & CCS_NOPARENTALIGN) {
    // Here position and width stay and only the height is adjusted. SetWindowPos wants a child's
    // place in the parent's coordinates, while GetWindowRect gives the screen's.
    POINT o{wr.left, wr.top};
    ScreenToClient(p, &o);
    if (!(st & CCS_NORESIZE)) SetWindowPos(h, nullptr, o.x, o.y, wr.right - wr.left, height, SWP_NOZORDER | SWP_NOACTIVATE);
    return;
  }
  // CCS_BOTTOM contains the bit of CCS_TOP, so testing that bit alone would take a bottom bar for
  // a top one.
  bool top = (st & CCS_BOTTOM) == CCS_TOP;
  SetWindowPos(h, nullptr, 0, top ? 0 : static_cast<int>(pc.bottom) - height, pc.right, height,
               SWP_NOZORDER | SWP_NOACTIVATE);
}

// The rectangle is a copy, so the side margins don't reach the caller. The pieces are all drawn in
// this one rectangle, and long ones can overlap.
void draw_text(HDC dc, const std::string& t, RECT r, UINT flags) {
  r.left += 2;
  r.right -= 2;
  UINT base = DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX;
  if (flags & SBT_NOTABPARSING) {
    DrawText(dc, t.c_str(), -1, &r, base | DT_LEFT);
    return;
  }
  // Up to three pieces: left, centred, right.
  size_t a = t.find('\t');
  // In "a\tb\tc" the tabs are at 1 and 3, which gives "a", "b" and "c"; "\tPage" has an empty left
  // piece and a centred "Page". Without a tab the whole text is the left piece, and tabs after the
  // second stay in the right one.
  size_t b = a == std::string::npos ? std::string::npos : t.find('\t', a + 1);
  std::string left = t.substr(0, a);
  std::string centre = a == std::string::npos ? "" : t.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
  std::string right = b == std::string::npos ? "" : t.substr(b + 1);
  if (!left.empty()) DrawText(dc, left.c_str(), -1, &r, base | DT_LEFT);
  if (!centre.empty()) DrawText(dc, centre.c_str(), -1, &r, base | DT_CENTER);
  if (!right.empty()) DrawText(dc, right.c_str(), -1, &r, base | DT_RIGHT);
}

void paint(HWND h, sb_state* s) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(h, &ps);
  if (!dc) return;
  RECT rc;
  GetClientRect(h, &rc);
  // Only a brush made here for a colour of its own is deleted at the end; the system's brush must
  // not be, hence the same test on `bk` further down.
  HBRUSH bg = s->bk == CLR_DEFAULT ? GetSysColorBrush(COLOR_BTNFACE) : CreateSolidBrush(s->bk);
  FillRect(dc, &rc, bg);
  HGDIOBJ old = SelectObject(dc, s->font ? static_cast<HGDIOBJ>(s->font) : GetStockObject(DEFAULT_GUI_FONT));
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
  int n = s->simple ? 1 : static_cast<int>(s->edges.size());
  for (int i = 0; i < n; ++i) {
    const part& p = s->simple ? s->simple_part : s->parts[static_cast<size_t>(i)];
    RECT r = part_rect(h, s, i);
    if (r.right <= r.left) continue;
    // BF_ADJUST shrinks this copy to the inside of the edge, so the text or the parent's drawing
    // doesn't cover the border. Without borders it stays the whole part.
    RECT e = r;
    if (!(p.flags & SBT_NOBORDERS))
      DrawEdge(dc, &e, (p.flags & SBT_POPOUT) ? BDR_RAISEDINNER : BDR_SUNKENOUTER, BF_RECT | BF_ADJUST);
    if (p.flags & SBT_OWNERDRAW) {
      DRAWITEMSTRUCT dis{0, static_cast<UINT>(GetDlgCtrlID(h)), static_cast<UINT>(s->simple ? SB_SIMPLEID : i),
                         ODA_DRAWENTIRE, 0, h, dc, e, static_cast<ULONG_PTR>(p.data)};
      if (HWND par = GetParent(h)) SendMessage(par, WM_DRAWITEM, static_cast<WPARAM>(dis.CtlID), reinterpret_cast<LPARAM>(&dis));
      continue;
    }
    draw_text(dc, p.text, e, p.flags);
  }
  if (grip(h)) {
    // The size grip: three pairs of diagonal lines in the corner.
    HPEN light = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNHIGHLIGHT));
    HPEN dark = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNSHADOW));
    HGDIOBJ op = SelectObject(dc, dark);
    // Each pair is a dark line at distance d (3, 7, 11) and a light one a pixel further out. In a
    // bar of 300 by 20 the first goes from 299, 16 to 296, 19.
    for (int k = 0; k < 3; ++k) {
      int d = 4 * k + 3;
      for (int j = 0; j < 2; ++j) {
        SelectObject(dc, j ? light : dark);
        MoveToEx(dc, rc.right - 1, rc.bottom - d - j - 1, nullptr);
        LineTo(dc, rc.right - d - j - 1, rc.bottom - 1);
      }
    }
    // The earlier pen goes back first, as a pen still selected into a DC can't be deleted.
    SelectObject(dc, op);
    DeleteObject(light);
    DeleteObject(dark);
  }
  SelectObject(dc, old);
  if (s->bk != CLR_DEFAULT) DeleteObject(bg);
  EndPaint(h, &ps);
}

// Finds the part a text message means from the low byte of wParam, null if there is none.
// SB_SIMPLEID means the simple part only in simple mode; other numbers reach the ordinary parts
// even then, so their texts can be changed while hidden.
part* part_of(sb_state* s, WPARAM wp) {
  int i = static_cast<int>(wp & 0xFF);
  if (s->simple && i == SB_SIMPLEID) return &s->simple_part;
  if (i >= static_cast<int>(s->parts.size())) return nullptr;
  return &s->parts[static_cast<size_t>(i)];
}

// For a text of 5 bytes with SBT_POPOUT the answer is 0x02000005: length in the low word, flags in
// the high one. An owner-drawn part answers with its value instead.
LRESULT text_answer(const part& p) {
  if (p.flags & SBT_OWNERDRAW) return static_cast<LRESULT>(p.data);
  return static_cast<LRESULT>(MAKELPARAM(static_cast<unsigned>(p.text.size()), p.flags & 0xFF00));
}

// A click told to the parent: the part under the point (SB_SIMPLEID in
// simple mode, -1 outside every part) and the point.
void click_notify(HWND h, sb_state* s, UINT code, LPARAM lp) {
  NMMOUSE nm{};
  nm.pt = POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
  nm.dwItemSpec = static_cast<DWORD_PTR>(-1);
  if (s->simple) {
    nm.dwItemSpec = SB_SIMPLEID;
  } else {
    // PtInRect leaves out the right and bottom edges. With edges 100 and 200, x = 99 is part 0,
    // 102 is part 1, and 100 and 101 fall in the gap and give -1, as do the margins above and
    // below.
    for (size_t i = 0; i < s->edges.size(); ++i) {
      RECT r = part_rect(h, s, static_cast<int>(i));
      if (PtInRect(&r, nm.pt)) {
        nm.dwItemSpec = i;
        break;
      }
    }
  }
  detail::notify_parent(h, &nm.hdr, code);
}

LRESULT status_proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    // Stored before the default handling, so the later messages of the window's creation find it.
    detail::states_of<sb_state>().put(h, std::make_unique<sb_state>());
    return DefWindowProc(h, msg, wp, lp);
  }
  sb_state* s = state_of(h);
  // Messages that come before WM_NCCREATE or after WM_NCDESTROY have no state and get the default
  // handling.
  if (!s) return DefWindowProc(h, msg, wp, lp);
  switch (msg) {
    case WM_CREATE: {
      auto* cs = reinterpret_cast<const CREATESTRUCT*>(lp);
      if (cs->lpszName && *cs->lpszName) s->parts[0].text = cs->lpszName;
      align(h, s);
      return 0;
    }
    case WM_NCDESTROY: {
      // This frees what `s` points to, so the case returns at once without touching it again.
      detail::states_of<sb_state>().drop(h);
      return 0;
    }
    case WM_SIZE:
      // The parent passes its own size on: the bar places itself.
      align(h, s);
      InvalidateRect(h, nullptr, TRUE);
      return 0;
    case WM_NCHITTEST: {
      if (grip(h)) {
        // The point comes in screen coordinates. The grip's width is the same metric by which
        // part_rect shortens a stretching last part.
        POINT p{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
        ScreenToClient(h, &p);
        RECT rc;
        GetClientRect(h, &rc);
        int g = GetSystemMetrics(SM_CXVSCROLL);
        if (p.x >= rc.right - g && p.y >= 0 && p.y < rc.bottom) return HTBOTTOMRIGHT;
      }
      break;
    }
    case SB_SETPARTS: {
      int n = static_cast<int>(wp);
      const int* edges = reinterpret_cast<const int*>(lp);
      // A bad count or a null array is refused before anything changes, which keeps at least one
      // part in place for the code that uses parts[0].
      if (n <= 0 || n > MAX_PARTS || !edges) return FALSE;
      s->edges.assign(edges, edges + n);
      // Resized together with the edges. Parts that remain keep their text and flags, new ones
      // start blank, and those beyond n lose theirs.
      s->parts.resize(static_cast<size_t>(n));
      InvalidateRect(h, nullptr, TRUE);
      return TRUE;
    }
    case SB_GETPARTS: {
      int n = static_cast<int>(s->edges.size());
      if (int* out = reinterpret_cast<int*>(lp))
        for (int i = 0; i < std::min(n, static_cast<int>(wp)); ++i) out[i] = s->edges[static_cast<size_t>(i)];
      // The full number of parts, even if fewer edges were copied, so a caller can pass a null
      // array to learn the count first.
      return n;
    }
    case SB_GETBORDERS: {
      int* out = reinterpret_cast<int*>(lp);
      if (!out) return FALSE;
      out[0] = H_BORDER;
      out[1] = V_BORDER;
      out[2] = GAP;
      return TRUE;
    }
    case SB_SETTEXT: {
      part* p = part_of(s, wp);
      if (!p) return FALSE;
      UINT flags = static_cast<UINT>(wp & 0xFF00);
      if (flags & SBT_OWNERDRAW) {
        // An owner-drawn part's lParam is kept as a bare value and not read as text; an ordinary
        // text is copied, so the caller's buffer may go afterwards.
        p->data = lp;
        p->text.clear();
      } else {
        p->text = lp ? reinterpret_cast<const char*>(lp) : "";
        p->data = 0;
      }
      p->flags = flags;
      int i = static_cast<int>(wp & 0xFF);
      // In simple mode the part's number has no rectangle of its own, so the whole bar is redrawn.
      RECT r = s->simple ? RECT{0, 0, 0, 0} : part_rect(h, s, i);
      InvalidateRect(h, s->simple ? nullptr : &r, TRUE);
      return TRUE;
    }
    case SB_GETTEXT: {
      part* p = part_of(s, wp);
      if (!p) return 0;
      // The message carries no buffer size: the caller must have room for the text and its
      // terminator, which SB_GETTEXTLENGTH tells beforehand.
      if (char* buf = reinterpret_cast<char*>(lp); buf && !(p->flags & SBT_OWNERDRAW))
        memcpy(buf, p->text.c_str(), p->text.size() + 1);
      return text_answer(*p);
    }
    case SB_GETTEXTLENGTH: {
      part* p = part_of(s, wp);
      return p ? static_cast<LRESULT>(MAKELPARAM(static_cast<unsigned>(p->text.size()), p->flags & 0xFF00)) : 0;
    }
    case SB_GETRECT: {
      int i = static_cast<int>(wp);
      RECT* out = reinterpret_cast<RECT*>(lp);
      if (!out || i < 0 || i >= (s->simple ? 1 : static_cast<int>(s->edges.size()))) return FALSE;
      *out = part_rect(h, s, i);
      return TRUE;
    }
    case SB_SETMINHEIGHT:
      // Only noted here; the height changes when align next runs, on WM_SIZE.
      s->min_h = std::max(0, static_cast<int>(wp));
      return 0;
    case SB_SIMPLE:
      s->simple = wp != 0;
      InvalidateRect(h, nullptr, TRUE);
      return 0;
    case SB_ISSIMPLE:
      return s->simple ? TRUE : FALSE;
    case SB_SETBKCOLOR: {
      COLORREF old = s->bk;
      // CLR_DEFAULT brings the system's button face back.
      s->bk = static_cast<COLORREF>(lp);
      InvalidateRect(h, nullptr, TRUE);
      return static_cast<LRESULT>(old);
    }
    case WM_LBUTTONUP:
      click_notify(h, s, NM_CLICK, lp);
      return 0;
    case WM_LBUTTONDBLCLK:
      click_notify(h, s, NM_DBLCLK, lp);
      return 0;
    case WM_RBUTTONUP:
      click_notify(h, s, NM_RCLICK, lp);
      return 0;
    case WM_RBUTTONDBLCLK:
      click_notify(h, s, NM_RDBLCLK, lp);
      return 0;
    case WM_SETTEXT:
      s->parts[0].text = lp ? reinterpret_cast<const char*>(lp) : "";
      // The window's text is part 0, in simple mode too. The flag is dropped because paint would
      // otherwise send the part to the parent instead of drawing the new text.
      s->parts[0].flags &= ~SBT_OWNERDRAW;
      InvalidateRect(h, nullptr, TRUE);
      return TRUE;
    case WM_GETTEXT: {
      char* buf = reinterpret_cast<char*>(lp);
      if (!buf || wp == 0) return 0;
      // wParam counts the terminator: a size of 5 for "Ready!" copies "Read" and returns 4.
      size_t n = std::min(s->parts[0].text.size(), static_cast<size_t>(wp) - 1);
      memcpy(buf, s->parts[0].text.data(), n);
      buf[n] = 0;
      return static_cast<LRESULT>(n);
    }
    case WM_GETTEXTLENGTH:
      return static_cast<LRESULT>(s->parts[0].text.size());
    case WM_SETFONT:
      s->font = reinterpret_cast<HFONT>(wp);
      if (lp) InvalidateRect(h, nullptr, TRUE);
      return 0;
    case WM_GETFONT:
      return reinterpret_cast<LRESULT>(s->font);
  }
  return detail::self_painted(h, msg, wp, lp, [&] { paint(h, s); });
}

}  // namespace

void detail::register_statusbar_class() {
  // The state lives in the table and not in window words, so the default count of words will do.
  register_control(STATUSCLASSNAME, status_proc, CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW);
}

}  // namespace w32
