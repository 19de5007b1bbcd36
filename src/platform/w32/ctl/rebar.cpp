// The rebar ("ReBarWindow32"): one row of bands, each holding a child
// window at its minimum size (RBBS_CHILDEDGE adds an edge above and below
// it), the last band taking the rest of the row; band borders between bands
// with RBS_BANDBORDERS; its own colours; the row's height is the bar's,
// and the rebar takes it unless CCS_NORESIZE. The children's notifications
// and commands go on to the rebar's parent.
#include <algorithm>
#include <vector>

#include "platform/w32/ctl/commctrl.h"
#include "platform/w32/ctl/states.h"
#include "platform/w32/gdi.h"

namespace w32 {

namespace {

constexpr int EDGE = 2;     // RBBS_CHILDEDGE, above and below
constexpr int HEADER = 4;   // a band's left margin before its child
constexpr int BORDER = 2;   // RBS_BANDBORDERS, between bands

struct band {
  UINT style = 0;
  COLORREF fore = CLR_DEFAULT, back = CLR_DEFAULT;
  HWND child = nullptr;
  UINT min_w = 0, min_h = 0, cx = 0;
  HBITMAP bitmap = nullptr;
  UINT id = 0;
};

struct rb_state {
  std::vector<band> bands;
  COLORREF bk = CLR_DEFAULT, text = CLR_DEFAULT;
  bool placing = false;
};

detail::state_table<rb_state>& table() { return detail::states_of<rb_state>(); }
DWORD style_of(HWND h) { return static_cast<DWORD>(GetWindowLongPtr(h, GWL_STYLE)); }

int band_h(const band& b) { return static_cast<int>(b.min_h) + ((b.style & RBBS_CHILDEDGE) ? 2 * EDGE : 0); }

int bar_height(const rb_state& s) {
  int hgt = 0;
  for (const band& b : s.bands)
    if (!(b.style & RBBS_HIDDEN)) hgt = std::max(hgt, band_h(b));
  return hgt;
}

// The bands' rectangles along the row.
std::vector<RECT> band_rects(HWND h, const rb_state& s) {
  RECT rc;
  GetClientRect(h, &rc);
  int hgt = bar_height(s);
  std::vector<RECT> out(s.bands.size(), RECT{0, 0, 0, 0});
  int x = 0;
  size_t last = s.bands.size();
  for (size_t i = 0; i < s.bands.size(); ++i)
    if (!(s.bands[i].style & RBBS_HIDDEN)) last = i;
  bool borders = style_of(h) & RBS_BANDBORDERS;
  for (size_t i = 0; i < s.bands.size(); ++i) {
    const band& b = s.bands[i];
    if (b.style & RBBS_HIDDEN) continue;
    int w = HEADER + static_cast<int>(std::max(b.min_w, b.cx));
    if (i == last) w = std::max(w, static_cast<int>(rc.right) - x);
    out[i] = RECT{x, 0, x + w, hgt};
    x += w + (borders ? BORDER : 0);
  }
  return out;
}

void place(HWND h, rb_state* s) {
  if (s->placing) return;
  s->placing = true;
  if (!(style_of(h) & CCS_NORESIZE)) {
    int hgt = bar_height(*s);
    RECT wr;
    GetWindowRect(h, &wr);
    RECT cr;
    GetClientRect(h, &cr);
    int frame = (wr.bottom - wr.top) - (cr.bottom - cr.top);
    HWND p = GetParent(h);
    if (!(style_of(h) & CCS_NOPARENTALIGN) && p) {
      RECT pr;
      GetClientRect(p, &pr);
      SetWindowPos(h, nullptr, 0, 0, pr.right, hgt + frame, SWP_NOZORDER | SWP_NOACTIVATE);
    } else if (wr.bottom - wr.top != hgt + frame) {
      SetWindowPos(h, nullptr, 0, 0, wr.right - wr.left, hgt + frame, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
  }
  std::vector<RECT> rs = band_rects(h, *s);
  for (size_t i = 0; i < s->bands.size(); ++i) {
    const band& b = s->bands[i];
    if (!b.child) continue;
    if (b.style & RBBS_HIDDEN) {
      ShowWindow(b.child, SW_HIDE);
      continue;
    }
    const RECT& r = rs[i];
    int w = std::max(static_cast<int>(b.min_w), static_cast<int>(r.right - r.left) - HEADER);
    int y = r.top + (r.bottom - r.top - static_cast<int>(b.min_h)) / 2;
    SetWindowPos(b.child, nullptr, r.left + HEADER, y, w, static_cast<int>(b.min_h), SWP_NOZORDER | SWP_NOACTIVATE);
  }
  InvalidateRect(h, nullptr, TRUE);
  s->placing = false;
}

bool take(band& b, const REBARBANDINFO* in) {
  if (!in || in->cbSize < sizeof(REBARBANDINFO)) return false;
  if (in->fMask & RBBIM_STYLE) b.style = in->fStyle;
  if (in->fMask & RBBIM_COLORS) {
    b.fore = in->clrFore;
    b.back = in->clrBack;
  }
  if (in->fMask & RBBIM_CHILD) b.child = in->hwndChild;
  if (in->fMask & RBBIM_CHILDSIZE) {
    b.min_w = in->cxMinChild;
    b.min_h = in->cyMinChild;
  }
  if (in->fMask & RBBIM_SIZE) b.cx = in->cx;
  if (in->fMask & RBBIM_BACKGROUND) b.bitmap = in->hbmBack;
  if (in->fMask & RBBIM_ID) b.id = in->wID;
  return true;
}

COLORREF real(COLORREF c, int sys) { return c == CLR_DEFAULT || c == CLR_NONE ? GetSysColor(sys) : c; }

void paint(HWND h, rb_state* s) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(h, &ps);
  if (!dc) return;
  RECT rc;
  GetClientRect(h, &rc);
  HBRUSH bg = CreateSolidBrush(real(s->bk, COLOR_BTNFACE));
  FillRect(dc, &rc, bg);
  DeleteObject(bg);
  std::vector<RECT> rs = band_rects(h, *s);
  bool borders = style_of(h) & RBS_BANDBORDERS;
  for (size_t i = 0; i < s->bands.size(); ++i) {
    const band& b = s->bands[i];
    if (b.style & RBBS_HIDDEN) continue;
    RECT r = rs[i];
    if (b.back != CLR_DEFAULT && b.back != CLR_NONE) {
      HBRUSH bb = CreateSolidBrush(b.back);
      FillRect(dc, &r, bb);
      DeleteObject(bb);
    }
    if (b.bitmap) {
      HDC mem = CreateCompatibleDC(dc);
      HGDIOBJ old = SelectObject(mem, b.bitmap);
      BITMAP bm{};
      GetObject(b.bitmap, sizeof bm, &bm);
      // Tiled from the band's corner (RBBS_FIXEDBMP: it does not move).
      for (int y = r.top; y < r.bottom && bm.bmHeight > 0; y += bm.bmHeight)
        for (int x = r.left; x < r.right && bm.bmWidth > 0; x += bm.bmWidth)
          BitBlt(dc, x, y, std::min<int>(bm.bmWidth, r.right - x), std::min<int>(bm.bmHeight, r.bottom - y), mem, 0,
                 0, SRCCOPY);
      SelectObject(mem, old);
      DeleteDC(mem);
    }
    if (borders && i + 1 < s->bands.size()) {
      RECT v{r.right, r.top, r.right + BORDER, r.bottom};
      DrawEdge(dc, &v, EDGE_ETCHED, BF_LEFT);
    }
  }
  EndPaint(h, &ps);
}

LRESULT rebar_proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    table().make(h);
    return DefWindowProc(h, msg, wp, lp);
  }
  rb_state* s = table().get(h);
  if (!s) return DefWindowProc(h, msg, wp, lp);
  switch (msg) {
    case WM_NCDESTROY:
      table().drop(h);
      return 0;
    case WM_NOTIFY:
    case WM_COMMAND: {
      HWND p = GetParent(h);
      return p ? SendMessage(p, msg, wp, lp) : 0;
    }
    case RB_INSERTBAND: {
      band b;
      if (!take(b, reinterpret_cast<const REBARBANDINFO*>(lp))) return FALSE;
      size_t at = static_cast<intptr_t>(wp) < 0 ? s->bands.size() : std::min<size_t>(wp, s->bands.size());
      s->bands.insert(s->bands.begin() + static_cast<long>(at), b);
      if (b.child) {
        if (GetParent(b.child) != h) SetParent(b.child, h);
        ShowWindow(b.child, SW_SHOWNA);
      }
      place(h, s);
      return TRUE;
    }
    case RB_SETBANDINFO:
      if (wp >= s->bands.size() || !take(s->bands[wp], reinterpret_cast<const REBARBANDINFO*>(lp))) return FALSE;
      place(h, s);
      return TRUE;
    case RB_GETBANDINFO: {
      auto* out = reinterpret_cast<REBARBANDINFO*>(lp);
      if (wp >= s->bands.size() || !out || out->cbSize < sizeof(REBARBANDINFO)) return FALSE;
      const band& b = s->bands[wp];
      if (out->fMask & RBBIM_STYLE) out->fStyle = b.style;
      if (out->fMask & RBBIM_COLORS) {
        out->clrFore = b.fore;
        out->clrBack = b.back;
      }
      if (out->fMask & RBBIM_CHILD) out->hwndChild = b.child;
      if (out->fMask & RBBIM_CHILDSIZE) {
        out->cxMinChild = b.min_w;
        out->cyMinChild = b.min_h;
      }
      if (out->fMask & RBBIM_SIZE) out->cx = b.cx;
      if (out->fMask & RBBIM_BACKGROUND) out->hbmBack = b.bitmap;
      if (out->fMask & RBBIM_ID) out->wID = b.id;
      return TRUE;
    }
    case RB_DELETEBAND:
      if (wp >= s->bands.size()) return FALSE;
      if (s->bands[wp].child) ShowWindow(s->bands[wp].child, SW_HIDE);
      s->bands.erase(s->bands.begin() + static_cast<long>(wp));
      place(h, s);
      return TRUE;
    case RB_GETBANDCOUNT:
      return static_cast<LRESULT>(s->bands.size());
    case RB_GETROWCOUNT:
      return s->bands.empty() ? 0 : 1;
    case RB_GETROWHEIGHT:
    case RB_GETBARHEIGHT:
      return bar_height(*s);
    case RB_GETRECT: {
      auto* out = reinterpret_cast<RECT*>(lp);
      if (wp >= s->bands.size() || !out) return FALSE;
      *out = band_rects(h, *s)[wp];
      return TRUE;
    }
    case RB_SETBKCOLOR: {
      COLORREF old = s->bk;
      s->bk = static_cast<COLORREF>(lp);
      InvalidateRect(h, nullptr, TRUE);
      return static_cast<LRESULT>(old);
    }
    case RB_GETBKCOLOR:
      return static_cast<LRESULT>(s->bk);
    case WM_SIZE:
      place(h, s);
      return 0;
  }
  return detail::self_painted(h, msg, wp, lp, [&] { paint(h, s); });
}

}  // namespace

void detail::register_rebar_class() {
  register_control(REBARCLASSNAME, rebar_proc, CS_DBLCLKS, nullptr, 0);
}

}  // namespace w32
