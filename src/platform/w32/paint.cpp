// Update regions, painting, the non-client area and DefWindowProc.
#include <algorithm>
#include <cstring>

#include "platform/sys_colors.h"
#include "platform/w32/gdi_state.h"
#include "platform/w32/image.h"
#include "platform/w32/input.h"
#include "platform/w32/metrics.h"

namespace w32 {
namespace detail {

namespace {

int width(const RECT& r) { return r.right - r.left; }
int height(const RECT& r) { return r.bottom - r.top; }

}  // namespace

// Keeps the window's backing image at the size of its window rectangle and does nothing if it
// already fits. Otherwise a new image starts white and takes over the old pixels from the top
// left, so growth shows white and shrinking cuts off.
void ensure_surface(wnd* w) {
  // A cairo image of no width or height could hold nothing, so an empty window still gets one
  // pixel each way.
  int cw = std::max(1, width(w->wr)), ch = std::max(1, height(w->wr));
  if (w->surface && cairo_image_surface_get_width(w->surface) == cw && cairo_image_surface_get_height(w->surface) == ch)
    return;
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, cw, ch);
  cairo_t* cr = cairo_create(s);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  if (w->surface) {
    // The old image must be copied before its reference is dropped.
    cairo_set_source_surface(cr, w->surface, 0, 0);
    cairo_paint(cr);
    cairo_surface_destroy(w->surface);
  }
  cairo_destroy(cr);
  w->surface = s;
}

// The null makes a second call harmless and lets ensure_surface start afresh.
void drop_surface(wnd* w) {
  if (w->surface) cairo_surface_destroy(w->surface);
  w->surface = nullptr;
}

// The region is in client coordinates of w. The part inside the client area joins the update
// region, and the call then goes down to the visible children it touches. Nothing is painted here;
// the flags wait for BeginPaint or RedrawWindow.
void invalidate(wnd* w, const region& rgn, bool erase, bool frame, bool children) {
  if (!w || w->h == desktop()) return;
  // A clipped copy, because the children below are tested against the region as it was passed.
  region r = rgn;
  r.intersect(region(RECT{0, 0, width(w->cr), height(w->cr)}));
  if (!r.empty()) {
    w->update.unite(r);
    if (erase) w->erase_pending = true;
  }
  if (frame) w->nc_pending = true;
  // A parent with WS_CLIPCHILDREN leaves its children alone unless they are asked for.
  if (children || !(w->style & WS_CLIPCHILDREN)) {
    for (HWND c : w->children) {
      wnd* cw = find(c);
      if (!cw || !(cw->style & WS_VISIBLE)) continue;
      region in = rgn;
      in.intersect(region(cw->wr));
      if (in.empty()) continue;
      // A child whose window and client rectangles differ has a frame, which is then marked for
      // redrawing as well.
      bool nc = !region(cw->wr).equals(region(cw->cr));
      // From the parent's client coordinates to the child's: with the child's client area at (10,
      // 20), the point (15, 25) becomes (5, 5).
      in.offset(-cw->cr.left, -cw->cr.top);
      invalidate(cw, in, erase, nc, children);
    }
  }
  wake(w->q);
}

namespace {

// A child counts as active only as an MDI child carrying the "#mdiactive" property; other windows
// are compared with the active window of their queue.
bool is_active_frame(wnd* w) {
  if (!w->q) return false;
  if (w->style & WS_CHILD) return (w->ex & WS_EX_MDICHILD) && w->props.count("#mdiactive");
  return w->q->active == w->h;
}

// An empty rectangle means the part is absent: painting skips it and PtInRect never hits it. Both
// drawing and hit testing use this layout, so they agree on where each part lies.
struct nc_layout {
  RECT frame_in;  // insets of frame and edges
  int f = 0;      // frame width
  RECT caption{}, close{}, max{}, min{}, sysmenu{}, menu{}, vscroll{}, hscroll{};
  bool has_caption = false;
};

// Window-relative rectangles of the non-client parts.
nc_layout layout_of(wnd* w) {
  nc_layout L{};
  RECT in{};
  nc_metrics(w->style & ~WS_CAPTION, w->ex & ~(WS_EX_CLIENTEDGE | WS_EX_STATICEDGE), false, &in);
  // nc_metrics with WS_CAPTION's border bit removed loses a plain border;
  // take the frame from the full styles instead.
  RECT full{};
  nc_metrics(w->style, w->ex & ~(WS_EX_CLIENTEDGE | WS_EX_STATICEDGE), false, &full);
  // The left inset is the bare frame width, since edges are masked out above and a caption adds
  // only to the top.
  L.f = full.left;
  int W = width(w->wr);
  int y = L.f;
  if ((w->style & WS_CAPTION) == WS_CAPTION) {
    L.has_caption = true;
    int ch = (w->ex & WS_EX_TOOLWINDOW) ? GetSystemMetrics(SM_CYSMCAPTION) : GetSystemMetrics(SM_CYCAPTION);
    // One row short of the caption height. With a frame of 4 the caption fills rows 4 to 21, and
    // row 22 is left for the line paint_nonclient draws under it.
    L.caption = RECT{L.f, y, W - L.f, y + ch - 1};
    int bw = GetSystemMetrics(SM_CXSIZE) - 2, bh = GetSystemMetrics(SM_CYSIZE) - 4;
    int by = y + (ch - 1 - bh) / 2;
    // The right edge of the next button, moving left. In a window 200 wide with a frame of 4,
    // close spans 178 to 194, maximise 160 to 176 and minimise 144 to 160.
    int x = W - L.f - 2;
    if (w->style & WS_SYSMENU) {
      L.close = RECT{x - bw, by, x, by + bh};
      x -= bw + 2;
      // Either style lays out both buttons.
      if (w->style & (WS_MAXIMIZEBOX | WS_MINIMIZEBOX)) {
        L.max = RECT{x - bw, by, x, by + bh};
        L.min = RECT{x - 2 * bw, by, x - bw, by + bh};
      }
      L.sysmenu = RECT{L.f + 1, y + 1, L.f + 1 + GetSystemMetrics(SM_CXSMICON), y + ch - 2};
    }
    y += ch;
  }
  if (w->menu_bar()) {
    L.menu = RECT{L.f, y, W - L.f, y + GetSystemMetrics(SM_CYMENU)};
  }
  // The difference of the two origins is the client area's place within the window.
  POINT wo = window_origin(w), co = client_origin(w);
  RECT c{co.x - wo.x, co.y - wo.y, co.x - wo.x + width(w->cr), co.y - wo.y + height(w->cr)};
  // The scroll bars lie just outside the client area, in the strips that WM_NCCALCSIZE took off
  // its right and bottom.
  if (w->style & WS_VSCROLL)
    L.vscroll = RECT{c.right, c.top, c.right + GetSystemMetrics(SM_CXVSCROLL), c.bottom};
  if (w->style & WS_HSCROLL)
    L.hscroll = RECT{c.left, c.bottom, c.right, c.bottom + GetSystemMetrics(SM_CYHSCROLL)};
  return L;
}

// Glyphs 0 to 2 are the title bar signs; any other number, such as the 3 from draw_scrollbar,
// leaves a plain raised face.
void draw_button(HDC dc, RECT r, int glyph) {
  FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
  RECT e = r;
  DrawEdge(dc, &e, EDGE_RAISED, BF_RECT);
  HPEN pen = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNTEXT));
  HGDIOBJ old = SelectObject(dc, pen);
  int cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2;
  switch (glyph) {
    case 0:  // close: a cross
      // Each stroke is drawn twice, one pixel apart, for a cross two pixels thick. LineTo leaves
      // out its end point, so the ends reach one pixel further.
      for (int k = 0; k < 2; ++k) {
        MoveToEx(dc, cx - 4 + k, cy - 3, nullptr);
        LineTo(dc, cx + 3 + k, cy + 4);
        MoveToEx(dc, cx + 2 + k, cy - 3, nullptr);
        LineTo(dc, cx - 5 + k, cy + 4);
      }
      break;
    case 1: {  // maximise: a box with a thick top
      RECT b{cx - 5, cy - 4, cx + 4, cy + 4};
      FrameRect(dc, &b, GetSysColorBrush(COLOR_BTNTEXT));
      MoveToEx(dc, cx - 5, cy - 3, nullptr);
      LineTo(dc, cx + 4, cy - 3);
      break;
    }
    case 2:  // minimise: a bar
      MoveToEx(dc, cx - 4, cy + 3, nullptr);
      LineTo(dc, cx + 2, cy + 3);
      MoveToEx(dc, cx - 4, cy + 2, nullptr);
      LineTo(dc, cx + 2, cy + 2);
      break;
  }
  // A pen must be out of the DC before it is deleted.
  SelectObject(dc, old);
  DeleteObject(pen);
}

void draw_scrollbar(HDC dc, RECT r, const wnd::scroll& s, bool vertical) {
  FillRect(dc, &r, GetSysColorBrush(COLOR_SCROLLBAR));
  int len = vertical ? height(r) : width(r);
  // On a bar shorter than both arrows they share it: a length of 20 gives 10 each and leaves no
  // track.
  int arrow = vertical ? std::min(GetSystemMetrics(SM_CYVSCROLL), len / 2) : std::min(GetSystemMetrics(SM_CXHSCROLL), len / 2);
  RECT a1 = vertical ? RECT{r.left, r.top, r.right, r.top + arrow} : RECT{r.left, r.top, r.left + arrow, r.bottom};
  RECT a2 = vertical ? RECT{r.left, r.bottom - arrow, r.right, r.bottom} : RECT{r.right - arrow, r.top, r.right, r.bottom};
  draw_button(dc, a1, 3);
  draw_button(dc, a2, 3);
  int track = len - 2 * arrow;
  // Both ends count: 0 to 99 is a range of 100.
  int range = s.max - s.min + 1;
  if (track > 8 && range > 0) {
    // The thumb covers the page's share of the track but never less than 8 pixels. A bar 200 long
    // has a track of 168, so a page of 25 in a range of 100 gives 42. Without a page the size is
    // fixed.
    int th = s.page > 0 ? std::max(8, track * s.page / range) : GetSystemMetrics(vertical ? SM_CYVTHUMB : SM_CXHTHUMB);
    th = std::min(th, track);
    // The number of steps the position can take, as the last page ends at the maximum. Continuing
    // the example, span is 75 and position 30 puts the thumb at 126 * 30 / 75 = 50.
    int span = range - std::max(s.page, 1);
    int off = span > 0 ? (track - th) * (s.pos - s.min) / span : 0;
    // Holds the thumb on the track when the position lies outside its range.
    off = std::clamp(off, 0, track - th);
    RECT t = vertical ? RECT{r.left, r.top + arrow + off, r.right, r.top + arrow + off + th}
                      : RECT{r.left + arrow + off, r.top, r.left + arrow + off + th, r.bottom};
    draw_button(dc, t, 3);
  }
}

}  // namespace

void paint_nonclient(HDC dc_in, HWND h);

void paint_nonclient(HWND h) {
  HDC dc = GetWindowDC(h);
  if (!dc) return;
  paint_nonclient(dc, h);
  ReleaseDC(h, dc);
}

// Copies what it needs under the lock and draws after letting it go. The window is looked up again
// whenever the lock is retaken, because it may have been destroyed in between.
void paint_nonclient(HDC dc, HWND h) {
  nc_layout L;
  RECT wrc;
  bool active;
  std::string title;
  DWORD style, ex;
  wnd::scroll hs, vs;
  {
    guard g(lock());
    wnd* w = find(h);
    if (!w) return;
    L = layout_of(w);
    wrc = RECT{0, 0, width(w->wr), height(w->wr)};
    active = is_active_frame(w);
    title = w->text;
    style = w->style;
    ex = w->ex;
    hs = w->hs;
    vs = w->vs;
  }
  // Only what lies outside the client area is drawn.
  {
    guard g(lock());
    wnd* w = find(h);
    dc_obj* d = dc_of(dc);
    if (w && d) {
      POINT wo = window_origin(w), co = client_origin(w);
      RECT c{d->ox + co.x - wo.x, d->oy + co.y - wo.y, 0, 0};
      c.right = c.left + width(w->cr);
      c.bottom = c.top + height(w->cr);
      // Takes the client area out of what the DC can touch, so the fills below may use whole
      // rectangles without overwriting it.
      d->vis.subtract(region(c));
    }
  }
  RECT r = wrc;
  if (style & WS_THICKFRAME) {
    DrawEdge(dc, &r, EDGE_RAISED, BF_RECT | BF_ADJUST);
    HBRUSH face = GetSysColorBrush(active ? COLOR_ACTIVEBORDER : COLOR_INACTIVEBORDER);
    // DrawEdge with BF_ADJUST has already used 2 pixels of the frame; the rings fill the rest, 2
    // for a sizing frame of 4. The dialog frame of 3 below gets one.
    for (int i = 0; i < L.f - 2; ++i) {
      FrameRect(dc, &r, face);
      InflateRect(&r, -1, -1);
    }
  } else if ((style & WS_DLGFRAME) || (ex & WS_EX_DLGMODALFRAME)) {
    DrawEdge(dc, &r, EDGE_RAISED, BF_RECT | BF_ADJUST);
    for (int i = 0; i < L.f - 2; ++i) {
      FrameRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
      InflateRect(&r, -1, -1);
    }
  } else if (style & WS_BORDER) {
    FrameRect(dc, &r, GetSysColorBrush(COLOR_WINDOWFRAME));
  }
  if (L.has_caption) {
    FillRect(dc, &L.caption, GetSysColorBrush(active ? COLOR_ACTIVECAPTION : COLOR_INACTIVECAPTION));
    RECT below{L.caption.left, L.caption.bottom, L.caption.right, L.caption.bottom + 1};
    FillRect(dc, &below, GetSysColorBrush(COLOR_BTNFACE));
    RECT t = L.caption;
    // With a system menu icon the title starts 2 + 16 + 2 = 20 pixels into the caption, and it
    // ends 2 pixels before the leftmost button.
    t.left += 2 + (IsRectEmpty(&L.sysmenu) ? 0 : width(L.sysmenu) + 2);
    if (!IsRectEmpty(&L.min)) t.right = L.min.left - 2;
    else if (!IsRectEmpty(&L.close)) t.right = L.close.left - 2;
    LOGFONT lf{};
    // A negative height asks GDI for the character height rather than the cell height.
    lf.lfHeight = -11;
    lf.lfWeight = FW_BOLD;
    strcpy(lf.lfFaceName, "MS Sans Serif");
    HFONT f = CreateFontIndirect(&lf);
    HGDIOBJ of = SelectObject(dc, f);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(active ? COLOR_CAPTIONTEXT : COLOR_INACTIVECAPTIONTEXT));
    // DT_NOPREFIX shows an '&' in the title as it is, and a title too long ends in an ellipsis.
    DrawText(dc, title.c_str(), -1, &t, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
    SelectObject(dc, of);
    DeleteObject(f);
    if (!IsRectEmpty(&L.close)) draw_button(dc, L.close, 0);
    if (!IsRectEmpty(&L.max)) draw_button(dc, L.max, 1);
    if (!IsRectEmpty(&L.min)) draw_button(dc, L.min, 2);
  }
  if (!IsRectEmpty(&L.menu)) {
    FillRect(dc, &L.menu, GetSysColorBrush(COLOR_MENU));
    // The bar's labels side by side, each its width plus 6 pixels a side.
    HMENU bar = GetMenu(h);
    LOGFONT lf{};
    lf.lfHeight = -11;
    strcpy(lf.lfFaceName, "MS Shell Dlg");
    HFONT f = CreateFontIndirect(&lf);
    HGDIOBJ of = SelectObject(dc, f);
    SetBkMode(dc, TRANSPARENT);
    int x = L.menu.left;
    // Without a menu handle the strip is still filled but gets no labels.
    for (int i = 0, n = bar ? GetMenuItemCount(bar) : 0; i < n; ++i) {
      char buf[256];
      GetMenuString(bar, static_cast<UINT>(i), buf, sizeof buf, MF_BYPOSITION);
      RECT r{0, 0, 0, 0};
      DrawText(dc, buf, -1, &r, DT_CALCRECT | DT_SINGLELINE);
      RECT t{x + 6, L.menu.top, x + 6 + r.right, L.menu.bottom};
      bool grayed = GetMenuState(bar, static_cast<UINT>(i), MF_BYPOSITION) & (MF_GRAYED | MF_DISABLED);
      SetTextColor(dc, GetSysColor(grayed ? COLOR_GRAYTEXT : COLOR_MENUTEXT));
      DrawText(dc, buf, -1, &t, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
      // A label 40 pixels wide takes 52, so the next text starts 52 further right.
      x += r.right + 12;
    }
    SelectObject(dc, of);
    DeleteObject(f);
  }
  if (!IsRectEmpty(&L.vscroll)) draw_scrollbar(dc, L.vscroll, vs, true);
  if (!IsRectEmpty(&L.hscroll)) draw_scrollbar(dc, L.hscroll, hs, false);
  // Neither bar covers the square where the two meet.
  if (!IsRectEmpty(&L.vscroll) && !IsRectEmpty(&L.hscroll)) {
    RECT corner{L.vscroll.left, L.hscroll.top, L.vscroll.right, L.hscroll.bottom};
    FillRect(dc, &corner, GetSysColorBrush(COLOR_BTNFACE));
  }
  if (ex & WS_EX_CLIENTEDGE) {
    guard g(lock());
    wnd* w = find(h);
    if (!w) return;
    POINT wo = window_origin(w), co = client_origin(w);
    // The sunken edge lies 2 pixels outside the client area, the width of SM_CXEDGE, and goes
    // around the scroll bars as well.
    RECT e{co.x - wo.x - 2, co.y - wo.y - 2, co.x - wo.x + width(w->cr) + 2, co.y - wo.y + height(w->cr) + 2};
    if (w->style & WS_VSCROLL) e.right += GetSystemMetrics(SM_CXVSCROLL);
    if (w->style & WS_HSCROLL) e.bottom += GetSystemMetrics(SM_CYHSCROLL);
    // Everything needed is in e by now, so the drawing runs without the lock.
    g.unlock();
    DrawEdge(dc, &e, EDGE_SUNKEN, BF_RECT);
  }
}

void erase_background(HWND h, HDC dc) {
  HBRUSH b = reinterpret_cast<HBRUSH>(GetClassLongPtr(h, GCLP_HBRBACKGROUND));
  if (!b) return;
  RECT r;
  GetClientRect(h, &r);
  FillRect(dc, &r, b);
}

// Takes a point in screen coordinates. The tests run from the general to the particular: outside,
// minimised, client area, frame, then the title bar and the other parts.
LRESULT def_hittest(HWND h, POINT pt) {
  guard g(lock());
  wnd* w = find(h);
  if (!w) return HTNOWHERE;
  POINT wo = window_origin(w);
  int x = pt.x - wo.x, y = pt.y - wo.y;
  int W = width(w->wr), H = height(w->wr);
  if (x < 0 || y < 0 || x >= W || y >= H) return HTNOWHERE;
  // A minimised window is all caption, so it can be dragged by any point.
  if (w->style & WS_MINIMIZE) return HTCAPTION;
  POINT co = client_origin(w);
  if (pt.x >= co.x && pt.y >= co.y && pt.x < co.x + width(w->cr) && pt.y < co.y + height(w->cr)) return HTCLIENT;
  nc_layout L = layout_of(w);
  POINT p{x, y};
  if ((w->style & WS_THICKFRAME) && !(w->style & WS_MAXIMIZE)) {
    // Corners reach 19 + 4 = 23 pixels along each side. In a window 200 wide, (10, 2) is the top
    // left corner while (100, 2) is the top edge.
    int f = L.f, corner = GetSystemMetrics(SM_CYCAPTION) + f;
    bool left = x < f, right = x >= W - f, top = y < f, bottom = y >= H - f;
    if (left || right || top || bottom) {
      bool nearl = x < corner, nearr = x >= W - corner, neart = y < corner, nearb = y >= H - corner;
      if ((top && nearl) || (left && neart)) return HTTOPLEFT;
      if ((top && nearr) || (right && neart)) return HTTOPRIGHT;
      if ((bottom && nearl) || (left && nearb)) return HTBOTTOMLEFT;
      if ((bottom && nearr) || (right && nearb)) return HTBOTTOMRIGHT;
      if (left) return HTLEFT;
      if (right) return HTRIGHT;
      if (top) return HTTOP;
      return HTBOTTOM;
    }
  } else if (x < L.f || y < L.f || x >= W - L.f || y >= H - L.f) {
    // A window without a sizing frame, or a maximised one, offers no resizing here.
    return HTBORDER;
  }
  // The bottom is included so that the line under the caption still counts as caption.
  if (L.has_caption && y >= L.caption.top && y <= L.caption.bottom) {
    if (PtInRect(&L.close, p)) return HTCLOSE;
    if (PtInRect(&L.max, p)) return HTMAXBUTTON;
    if (PtInRect(&L.min, p)) return HTMINBUTTON;
    if (PtInRect(&L.sysmenu, p)) return HTSYSMENU;
    return HTCAPTION;
  }
  if (PtInRect(&L.menu, p)) return HTMENU;
  if (PtInRect(&L.vscroll, p)) return HTVSCROLL;
  if (PtInRect(&L.hscroll, p)) return HTHSCROLL;
  // What is left over, such as the client edge or the corner between the scroll bars.
  return HTBORDER;
}

}  // namespace detail

using namespace detail;

// ---- update regions -------------------------------------------------------

BOOL RedrawWindow(HWND h, const RECT* r, HRGN rgn, UINT flags) {
  // Handles are collected under the lock and messages sent after it is released. The handlers may
  // destroy windows, so a pointer would not do.
  std::vector<HWND> paint_now;
  {
    guard g(lock());
    wnd* w = h ? find(h) : find(desktop());
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    std::vector<wnd*> targets;
    // With no window given, or the desktop, the call goes to each of its children, frames
    // included. The rectangle and region are then unused, as no target equals w.
    if (w->h == desktop()) {
      for (HWND c : w->children) targets.push_back(find(c));
      flags |= RDW_FRAME;
    } else {
      targets.push_back(w);
    }
    for (wnd* t : targets) {
      region area(RECT{0, 0, width(t->cr), height(t->cr)});
      if (t == w && r) area = region(*r);
      // A valid region replaces the rectangle if both are given.
      if (t == w && rgn)
        if (gdi_obj* o = obj_of(rgn, obj_kind::region)) area = o->rgn;
      if (flags & RDW_INVALIDATE) {
        invalidate(t, area, flags & RDW_ERASE, flags & RDW_FRAME, flags & RDW_ALLCHILDREN);
        if (flags & RDW_INTERNALPAINT) t->internal_paint = true;
      }
      if (flags & RDW_VALIDATE) {
        t->update.subtract(area);
        // With nothing left to paint, no erase is owed either.
        if (t->update.empty()) t->erase_pending = false;
        if (flags & RDW_NOFRAME) t->nc_pending = false;
        if (flags & RDW_NOINTERNALPAINT) t->internal_paint = false;
      }
      if (flags & (RDW_UPDATENOW | RDW_ERASENOW)) paint_now.push_back(t->h);
    }
  }
  for (HWND t : paint_now) {
    if (flags & RDW_UPDATENOW) {
      UpdateWindow(t);
      // The children are listed before any is painted, since painting may change the window tree.
      if (flags & RDW_ALLCHILDREN) {
        std::vector<HWND> kids;
        // The callback is a plain function pointer and can capture nothing, so the list travels
        // through the LPARAM.
        EnumChildWindows(t, [](HWND c, LPARAM lp) -> BOOL {
          reinterpret_cast<std::vector<HWND>*>(lp)->push_back(c);
          return TRUE;
        }, reinterpret_cast<LPARAM>(&kids));
        for (HWND k : kids) UpdateWindow(k);
      }
    } else {
      // RDW_ERASENOW alone brings the frame and background up to date and keeps the update region
      // for a later WM_PAINT.
      bool nc, erase;
      {
        guard g(lock());
        wnd* w = find(t);
        if (!w) continue;
        nc = w->nc_pending;
        erase = w->erase_pending;
        // Cleared before the message goes out, so a frame invalidated by the handler stays marked.
        w->nc_pending = false;
      }
      if (nc) SendMessage(t, WM_NCPAINT, 1, 0);
      if (erase) {
        HDC dc = GetDC(t);
        LRESULT done = SendMessage(t, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
        ReleaseDC(t, dc);
        guard g(lock());
        // If the handler returned 0 the erase is still owed, and BeginPaint asks again.
        if (wnd* w = find(t); w && done) w->erase_pending = false;
      }
    }
  }
  return TRUE;
}

// A null rectangle marks the whole client area.
BOOL InvalidateRect(HWND h, const RECT* r, BOOL erase) {
  return RedrawWindow(h, r, nullptr, RDW_INVALIDATE | (erase ? RDW_ERASE : 0));
}

BOOL InvalidateRgn(HWND h, HRGN rgn, BOOL erase) {
  return RedrawWindow(h, nullptr, rgn, RDW_INVALIDATE | (erase ? RDW_ERASE : 0));
}

BOOL ValidateRect(HWND h, const RECT* r) { return RedrawWindow(h, r, nullptr, RDW_VALIDATE); }

// Reports the bounding box of the pending area without clearing it, unlike BeginPaint. The result
// says whether anything was pending before the erase message was sent.
BOOL GetUpdateRect(HWND h, RECT* r, BOOL erase) {
  bool send_erase = false;
  BOOL any;
  {
    guard g(lock());
    wnd* w = find(h);
    if (!w) return FALSE;
    any = !w->update.empty();
    if (r) *r = w->update.box();
    send_erase = erase && any && w->erase_pending;
  }
  if (send_erase) {
    HDC dc = GetDC(h);
    LRESULT done = SendMessage(h, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    ReleaseDC(h, dc);
    guard g(lock());
    if (wnd* w = find(h); w && done) w->erase_pending = false;
  }
  return any;
}

// Sends WM_PAINT straight to the procedure, past the queue, and only if something is owed. A
// hidden window keeps its update region.
BOOL UpdateWindow(HWND h) {
  bool owes;
  {
    guard g(lock());
    wnd* w = find(h);
    if (!w) return FALSE;
    owes = (w->style & WS_VISIBLE) && (!w->update.empty() || w->internal_paint);
  }
  if (owes) SendMessage(h, WM_PAINT, 0, 0);
  return TRUE;
}

// The order matters: the frame is painted first, then the DC is fetched and the update region
// moved into it, and the background is erased last, so the erase is clipped to that region.
HDC BeginPaint(HWND h, PAINTSTRUCT* ps) {
  if (!ps) return nullptr;
  bool nc;
  {
    guard g(lock());
    wnd* w = find(h);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    nc = w->nc_pending;
    w->nc_pending = false;
  }
  if (nc) SendMessage(h, WM_NCPAINT, 1, 0);
  region upd;
  bool erase;
  HDC dc = GetDCEx(h, nullptr, DCX_CACHE);
  {
    guard g(lock());
    // The WM_NCPAINT handler may have destroyed the window.
    wnd* w = find(h);
    if (!w || !dc) return nullptr;
    upd = w->update;
    // The region is emptied here and not in EndPaint, so whatever is invalidated during painting
    // leads to another WM_PAINT.
    w->update.clear();
    w->internal_paint = false;
    erase = w->erase_pending;
    w->erase_pending = false;
    dc_obj* d = dc_of(dc);
    region u = upd;
    // The update region is in client coordinates and the DC's visible region in those of the
    // surface, so a copy is shifted. rcPaint keeps the client coordinates.
    u.offset(d->ox, d->oy);
    d->vis.intersect(u);
  }
  memset(ps, 0, sizeof *ps);
  ps->hdc = dc;
  ps->rcPaint = upd.box();
  // fErase is TRUE when the handler returned 0, which leaves the erasing to the caller.
  if (erase) ps->fErase = SendMessage(h, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0) ? FALSE : TRUE;
  return dc;
}

BOOL EndPaint(HWND h, const PAINTSTRUCT* ps) {
  if (!ps) return FALSE;
  ReleaseDC(h, ps->hdc);
  return TRUE;
}

// ---- the default procedure ------------------------------------------------

namespace {

// Moves a window with the mouse until the button is released (Esc puts it
// back): the loop of a caption drag.
void move_loop(HWND h, POINT start) {
  RECT wr;
  GetWindowRect(h, &wr);
  HWND parent = (GetWindowLongPtr(h, GWL_STYLE) & WS_CHILD) ? GetParent(h) : nullptr;
  POINT origin{wr.left, wr.top};
  // A child is placed relative to its parent's client area, which is what SetWindowPos expects.
  if (parent) ScreenToClient(parent, &origin);
  SendMessage(h, WM_ENTERSIZEMOVE, 0, 0);
  // With the capture, mouse messages keep coming to this window when the pointer leaves it.
  SetCapture(h);
  auto place = [&](POINT at) {
    // Measured from the start and not from the last step, so no error adds up: a window at (100,
    // 100) grabbed at (110, 105) goes to (120, 120) when the mouse is at (130, 125).
    RECT nr{origin.x + at.x - start.x, origin.y + at.y - start.y, 0, 0};
    nr.right = nr.left + (wr.right - wr.left);
    nr.bottom = nr.top + (wr.bottom - wr.top);
    // The handler may change the rectangle; its left and top are then used, its size is not.
    SendMessage(h, WM_MOVING, 0, reinterpret_cast<LPARAM>(&nr));
    SetWindowPos(h, nullptr, nr.left, nr.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  };
  for (bool done = false; !done && IsWindow(h);) {
    MSG m;
    if (!PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) {
      if (GetAsyncKeyState(VK_LBUTTON) >= 0) break;  // released while we were away
      WaitMessage();
      continue;
    }
    switch (m.message) {
      case WM_MOUSEMOVE:
      case WM_NCMOUSEMOVE: place(m.pt); break;
      case WM_LBUTTONUP:
      case WM_NCLBUTTONUP:
        place(m.pt);
        done = true;
        break;
      case WM_KEYDOWN:
        if (m.wParam == static_cast<WPARAM>(VK_ESCAPE)) {
          // A distance of zero from the start puts the window back.
          place(start);
          done = true;
        }
        break;
      case WM_QUIT:
        // Posted again, so that the outer loop sees the quit as well.
        PostQuitMessage(static_cast<int>(m.wParam));
        done = true;
        break;
      default:
        TranslateMessage(&m);
        DispatchMessage(&m);
    }
  }
  // The capture may have passed to another window meanwhile, and the window itself may be gone.
  if (GetCapture() == h) ReleaseCapture();
  if (IsWindow(h)) SendMessage(h, WM_EXITSIZEMOVE, 0, 0);
}

}  // namespace

// Works out the standard reaction to each message and often sends a further one, so a window can
// step in at either stage. Cases that read or change the window's state take the lock and leave it
// before they send or draw. An unlisted message gives 0.
LRESULT DefWindowProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_NCCREATE: {
      auto* cs = reinterpret_cast<CREATESTRUCT*>(lp);
      guard g(lock());
      wnd* w = find(h);
      if (w && cs && cs->lpszName && !IS_INTRESOURCE(cs->lpszName)) w->text = cs->lpszName;
      if (w) {
        w->hs.shown = w->style & WS_HSCROLL;
        w->vs.shown = w->style & WS_VSCROLL;
      }
      return TRUE;
    }
    case WM_NCCALCSIZE: {
      // Turns the window rectangle into the client rectangle in place. With a nonzero wp it is the
      // first of the rectangles in NCCALCSIZE_PARAMS.
      RECT* r = wp ? &reinterpret_cast<NCCALCSIZE_PARAMS*>(lp)->rgrc[0] : reinterpret_cast<RECT*>(lp);
      if (!r) return 0;
      guard g(lock());
      wnd* w = find(h);
      if (!w) return 0;
      RECT in{};
      if (!(w->style & WS_MINIMIZE)) {
        nc_metrics(w->style, w->ex, w->menu_bar() != nullptr, &in);
        if (w->style & WS_VSCROLL) in.right += GetSystemMetrics(SM_CXVSCROLL);
        if (w->style & WS_HSCROLL) in.bottom += GetSystemMetrics(SM_CYHSCROLL);
      } else {
        in = RECT{0, 0, 0, 0};
        // A top inset of the full height leaves a minimised window no client area.
        in.top = height(*r);
      }
      r->left += in.left;
      r->top += in.top;
      // Keeps the rectangle from turning inside out when the window is smaller than its frame. At
      // 200 by 100 with a sizing frame and a caption the client area is 192 by 73.
      r->right = std::max(r->left, r->right - in.right);
      r->bottom = std::max(r->top, r->bottom - in.bottom);
      return 0;
    }
    case WM_GETTEXT: {
      char* buf = reinterpret_cast<char*>(lp);
      if (!buf || wp == 0) return 0;
      guard g(lock());
      wnd* w = find(h);
      if (!w) return 0;
      // The count in wp includes the final zero: 5 for "Window" copies "Wind" and returns 4.
      size_t n = std::min(w->text.size(), static_cast<size_t>(wp - 1));
      memcpy(buf, w->text.data(), n);
      buf[n] = 0;
      return static_cast<LRESULT>(n);
    }
    case WM_GETTEXTLENGTH: {
      guard g(lock());
      wnd* w = find(h);
      return w ? static_cast<LRESULT>(w->text.size()) : 0;
    }
    case WM_SETTEXT: {
      bool caption;
      {
        guard g(lock());
        wnd* w = find(h);
        if (!w) return FALSE;
        w->text = lp ? reinterpret_cast<const char*>(lp) : "";
        caption = (w->style & WS_CAPTION) == WS_CAPTION && visible_chain(w);
      }
      if (caption) paint_nonclient(h);
      return TRUE;
    }
    case WM_PAINT: {
      PAINTSTRUCT ps;
      // The empty pair still matters: BeginPaint clears the update region, without which the
      // window would go on owing a paint.
      if (BeginPaint(h, &ps)) EndPaint(h, &ps);
      return 0;
    }
    case WM_ERASEBKGND: {
      HBRUSH b = reinterpret_cast<HBRUSH>(GetClassLongPtr(h, GCLP_HBRBACKGROUND));
      // The 0 tells BeginPaint that the background has not been erased.
      if (!b) return 0;
      erase_background(h, reinterpret_cast<HDC>(wp));
      return 1;
    }
    case WM_NCPAINT:
      if (IsWindowVisible(h)) paint_nonclient(h);
      return 0;
    case WM_NCACTIVATE:
      if (IsWindowVisible(h)) {
        bool frame;
        {
          guard g(lock());
          wnd* w = find(h);
          frame = w && !EqualRect(&w->wr, &w->cr);
        }
        if (frame) paint_nonclient(h);
      }
      return TRUE;
    case WM_ACTIVATE:
      // The high word is set for a minimised window, which gets no focus.
      if (LOWORD(wp) != WA_INACTIVE && !HIWORD(wp)) SetFocus(h);
      return 0;
    case WM_MOUSEACTIVATE: {
      HWND p = (GetWindowLongPtr(h, GWL_STYLE) & WS_CHILD) ? GetParent(h) : nullptr;
      if (p) {
        // The parent is asked first, and a nonzero answer from it decides.
        LRESULT r = SendMessage(p, WM_MOUSEACTIVATE, wp, lp);
        if (r) return r;
      }
      return MA_ACTIVATE;
    }
    case WM_SETCURSOR: {
      HWND p = (GetWindowLongPtr(h, GWL_STYLE) & WS_CHILD) ? GetParent(h) : nullptr;
      if (p && SendMessage(p, WM_SETCURSOR, wp, lp)) return TRUE;
      // Read as signed, because some hit codes, such as HTERROR, are negative.
      LRESULT hit = static_cast<int16_t>(LOWORD(static_cast<uintptr_t>(lp)));
      if (hit == HTCLIENT) {
        HCURSOR c = reinterpret_cast<HCURSOR>(GetClassLongPtr(h, GCLP_HCURSOR));
        if (c) SetCursor(c);
        return c ? TRUE : FALSE;
      }
      LPCSTR id = IDC_ARROW;
      switch (hit) {
        case HTLEFT:
        case HTRIGHT: id = IDC_SIZEWE; break;
        case HTTOP:
        case HTBOTTOM: id = IDC_SIZENS; break;
        case HTTOPLEFT:
        case HTBOTTOMRIGHT: id = IDC_SIZENWSE; break;
        case HTTOPRIGHT:
        case HTBOTTOMLEFT: id = IDC_SIZENESW; break;
      }
      SetCursor(LoadCursor(nullptr, id));
      return FALSE;
    }
    case WM_NCHITTEST:
      return def_hittest(h, POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)});
    case WM_CLOSE:
      DestroyWindow(h);
      return 0;
    case WM_NCLBUTTONDOWN:
      if (wp == static_cast<WPARAM>(HTCAPTION) && !IsZoomed(h))
        SendMessage(h, WM_SYSCOMMAND, SC_MOVE | static_cast<WPARAM>(HTCAPTION), lp);
      else if (wp == static_cast<WPARAM>(HTSYSMENU))
        SendMessage(h, WM_SYSCOMMAND, SC_MOUSEMENU, lp);
      return 0;
    case WM_NCDESTROY:
      detail::drop_system_menu(h);
      return 0;
    case WM_SYSCOMMAND:
      // The low four bits can carry a hit code: SC_MOVE with HTCAPTION is 0xF012 and is masked
      // back to 0xF010.
      switch (wp & 0xFFF0) {
        case SC_MOVE: move_loop(h, POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)}); return 0;
        case SC_CLOSE: SendMessage(h, WM_CLOSE, 0, 0); return 0;
        case SC_MINIMIZE: ShowWindow(h, SW_MINIMIZE); return 0;
        case SC_MAXIMIZE: ShowWindow(h, SW_MAXIMIZE); return 0;
        case SC_RESTORE: ShowWindow(h, SW_RESTORE); return 0;
        case SC_MOUSEMENU: detail::system_menu(h); return 0;
        case SC_KEYMENU:
          if (lp == ' ' && (GetWindowLongPtr(h, GWL_STYLE) & WS_SYSMENU)) detail::system_menu(h);
          else detail::key_menu(h, static_cast<int>(lp));
          return 0;
      }
      return 0;
    case WM_SYSKEYDOWN:
      // Bit 29 is set while Alt is down. Alt+F4 closes the top-level window even when a child has
      // the focus.
      if (wp == static_cast<WPARAM>(VK_F4) && (lp & (1L << 29))) {
        HWND root = GetAncestor(h, GA_ROOT);
        SendMessage(root, WM_SYSCOMMAND, SC_CLOSE, 0);
      } else if (wp == static_cast<WPARAM>(VK_F10) && !(lp & (1L << 29)) && GetKeyState(VK_SHIFT) < 0) {
        // Shift+F10: the context menu of the focus, at no point (-1, -1).
        SendMessage(h, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(h), static_cast<LPARAM>(-1));
      } else if (wp == static_cast<WPARAM>(VK_F10) && !(lp & (1L << 29))) {
        HWND root = GetAncestor(h, GA_ROOT);
        if (GetMenu(root)) SendMessage(root, WM_SYSCOMMAND, SC_KEYMENU, 0);
      }
      return 0;
    case WM_RBUTTONUP: {
      // The context menu asked for at the release, in screen coordinates.
      POINT p{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
      ClientToScreen(h, &p);
      SendMessage(h, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(h),
                  MAKELPARAM(static_cast<unsigned>(p.x), static_cast<unsigned>(p.y)));
      return 0;
    }
    case WM_CONTEXTMENU:
      // A child passes the question to its parent.
      if ((GetWindowLongPtr(h, GWL_STYLE) & WS_CHILD) && GetParent(h)) return SendMessage(GetParent(h), msg, wp, lp);
      return 0;
    case WM_SYSCHAR:
      if (lp & (1L << 29)) {
        HWND root = GetAncestor(h, GA_ROOT);
        // Alt+Space opens the top-level window's system menu, Alt+Minus an
        // MDI child's.
        if (wp == ' ') {
          if (GetWindowLongPtr(root, GWL_STYLE) & WS_SYSMENU) SendMessage(root, WM_SYSCOMMAND, SC_KEYMENU, ' ');
        } else if (wp == '-' && (GetWindowLongPtr(h, GWL_EXSTYLE) & WS_EX_MDICHILD)) {
          // Sends a space, not the minus, because the SC_KEYMENU case opens the system menu for a
          // space.
          SendMessage(h, WM_SYSCOMMAND, SC_KEYMENU, ' ');
        } else if (GetMenu(root)) {
          SendMessage(root, WM_SYSCOMMAND, SC_KEYMENU, static_cast<LPARAM>(wp));
        }
      }
      return 0;
    case WM_NCLBUTTONDBLCLK:
      if (wp == static_cast<WPARAM>(HTCAPTION) && (GetWindowLongPtr(h, GWL_STYLE) & WS_MAXIMIZEBOX))
        SendMessage(h, WM_SYSCOMMAND, IsZoomed(h) ? SC_RESTORE : SC_MAXIMIZE, lp);
      return 0;
    case WM_NCLBUTTONUP: {
      WPARAM cmd = 0;
      if (wp == static_cast<WPARAM>(HTCLOSE)) cmd = SC_CLOSE;
      if (wp == static_cast<WPARAM>(HTMAXBUTTON)) cmd = IsZoomed(h) ? SC_RESTORE : SC_MAXIMIZE;
      if (wp == static_cast<WPARAM>(HTMINBUTTON)) cmd = SC_MINIMIZE;
      if (cmd) SendMessage(h, WM_SYSCOMMAND, cmd, lp);
      return 0;
    }
    case WM_WINDOWPOSCHANGING: {
      // A size change is kept within the window's tracking limits.
      auto* pos = reinterpret_cast<WINDOWPOS*>(lp);
      if (!pos || (pos->flags & SWP_NOSIZE)) return 0;
      DWORD style = static_cast<DWORD>(GetWindowLongPtr(h, GWL_STYLE));
      // Popups and children without a sizing frame may take any size.
      if (!(style & WS_THICKFRAME) && (style & (WS_POPUP | WS_CHILD))) return 0;
      if (style & (WS_MAXIMIZE | WS_MINIMIZE)) return 0;
      RECT wr;
      GetWindowRect(h, &wr);
      if (pos->cx == width(wr) && pos->cy == height(wr)) return 0;
      MINMAXINFO mmi{};
      // The defaults go in first, so a window that ignores WM_GETMINMAXINFO keeps them and one
      // that answers changes only what it wants.
      mmi.ptMinTrackSize = POINT{GetSystemMetrics(SM_CXMINTRACK), GetSystemMetrics(SM_CYMINTRACK)};
      mmi.ptMaxTrackSize = POINT{GetSystemMetrics(SM_CXMAXTRACK), GetSystemMetrics(SM_CYMAXTRACK)};
      mmi.ptMaxSize = POINT{GetSystemMetrics(SM_CXMAXIMIZED), GetSystemMetrics(SM_CYMAXIMIZED)};
      SendMessage(h, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mmi));
      // std::clamp needs its upper bound not below the lower, so a maximum under the minimum is
      // raised to it. With the defaults, a width of 50 becomes 112.
      pos->cx = std::clamp<int>(pos->cx, mmi.ptMinTrackSize.x, std::max(mmi.ptMinTrackSize.x, mmi.ptMaxTrackSize.x));
      pos->cy = std::clamp<int>(pos->cy, mmi.ptMinTrackSize.y, std::max(mmi.ptMinTrackSize.y, mmi.ptMaxTrackSize.y));
      return 0;
    }
    // WM_MOVE and WM_SIZE come from here, so a procedure that keeps this message to itself gets
    // neither. They carry the client area's position and size, not the window's.
    case WM_WINDOWPOSCHANGED: {
      auto* pos = reinterpret_cast<WINDOWPOS*>(lp);
      if (!pos) return 0;
      RECT cr;
      DWORD style;
      {
        guard g(lock());
        wnd* w = find(h);
        if (!w) return 0;
        cr = w->cr;
        style = w->style;
      }
      if (!(pos->flags & SWP_NOMOVE))
        SendMessage(h, WM_MOVE, 0, MAKELPARAM(static_cast<unsigned>(cr.left), static_cast<unsigned>(cr.top)));
      if (!(pos->flags & SWP_NOSIZE)) {
        WPARAM kind = (style & WS_MAXIMIZE) ? SIZE_MAXIMIZED : (style & WS_MINIMIZE) ? SIZE_MINIMIZED : SIZE_RESTORED;
        SendMessage(h, WM_SIZE, kind, MAKELPARAM(static_cast<unsigned>(width(cr)), static_cast<unsigned>(height(cr))));
      }
      return 0;
    }
  }
  return 0;
}

}  // namespace w32
