// The standard scroll bars of a window's non-client area.
#include <strings.h>

#include <algorithm>

#include "platform/w32/metrics.h"
#include "platform/w32/state.h"

namespace w32 {

using namespace detail;

namespace {

wnd::scroll* bar_of(wnd* w, int bar) {
  // A scroll bar control keeps its one bar's numbers where a window keeps
  // its horizontal bar's.
  if (bar == SB_CTL) return (w->cls && strcasecmp(w->cls->name.c_str(), "ScrollBar") == 0) ? &w->hs : nullptr;
  if (bar == SB_HORZ) return &w->hs;
  if (bar == SB_VERT) return &w->vs;
  return nullptr;
}

void clamp(wnd::scroll& s) {
  if (s.max < s.min) s.max = s.min;
  int range = s.max - s.min + 1;
  s.page = std::clamp(s.page, 0, range);
  int top = s.max - std::max(s.page - 1, 0);
  s.pos = std::clamp(s.pos, s.min, std::max(s.min, top));
}

}  // namespace

int SetScrollInfo(HWND h, int bar, const SCROLLINFO* si, BOOL redraw) {
  if (!si || si->cbSize != sizeof(SCROLLINFO)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  int pos;
  bool frame = false;
  {
    guard g(lock());
    wnd* w = find(h);
    wnd::scroll* s = w ? bar_of(w, bar) : nullptr;
    if (!s) {
      SetLastError(w ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    if (si->fMask & SIF_RANGE) {
      s->min = si->nMin;
      s->max = si->nMax;
    }
    if (si->fMask & SIF_PAGE) s->page = static_cast<int>(std::min<UINT>(si->nPage, 0x7FFFFFFF));
    if (si->fMask & SIF_POS) s->pos = si->nPos;
    clamp(*s);
    pos = s->pos;
    frame = redraw && visible_chain(w);
    if (frame && bar != SB_CTL) w->nc_pending = true;
  }
  if (frame && bar == SB_CTL) InvalidateRect(h, nullptr, FALSE);
  else if (frame) RedrawWindow(h, nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_ERASENOW | RDW_NOCHILDREN);
  return pos;
}

BOOL GetScrollInfo(HWND h, int bar, SCROLLINFO* si) {
  if (!si || si->cbSize != sizeof(SCROLLINFO)) return FALSE;
  guard g(lock());
  wnd* w = find(h);
  wnd::scroll* s = w ? bar_of(w, bar) : nullptr;
  if (!s) return FALSE;
  if (si->fMask & SIF_RANGE) {
    si->nMin = s->min;
    si->nMax = s->max;
  }
  if (si->fMask & SIF_PAGE) si->nPage = static_cast<UINT>(s->page);
  if (si->fMask & SIF_POS) si->nPos = s->pos;
  if (si->fMask & SIF_TRACKPOS) si->nTrackPos = s->track;
  return TRUE;
}

int SetScrollPos(HWND h, int bar, int pos, BOOL redraw) {
  int old = GetScrollPos(h, bar);
  SCROLLINFO si{sizeof si, SIF_POS, 0, 0, 0, pos, 0};
  SetScrollInfo(h, bar, &si, redraw);
  return old;
}

int GetScrollPos(HWND h, int bar) {
  SCROLLINFO si{sizeof si, SIF_POS, 0, 0, 0, 0, 0};
  return GetScrollInfo(h, bar, &si) ? si.nPos : 0;
}

BOOL SetScrollRange(HWND h, int bar, int min, int max, BOOL redraw) {
  SCROLLINFO si{sizeof si, SIF_RANGE, min, max, 0, 0, 0};
  SetScrollInfo(h, bar, &si, redraw);
  return IsWindow(h);
}

BOOL GetScrollRange(HWND h, int bar, int* min, int* max) {
  SCROLLINFO si{sizeof si, SIF_RANGE, 0, 0, 0, 0, 0};
  if (!GetScrollInfo(h, bar, &si)) return FALSE;
  if (min) *min = si.nMin;
  if (max) *max = si.nMax;
  return TRUE;
}

BOOL ShowScrollBar(HWND h, int bar, BOOL show) {
  DWORD add = 0;
  if (bar == SB_HORZ || bar == SB_BOTH) add |= WS_HSCROLL;
  if (bar == SB_VERT || bar == SB_BOTH) add |= WS_VSCROLL;
  if (!add) return FALSE;
  {
    guard g(lock());
    wnd* w = find(h);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    DWORD before = w->style;
    if (show)
      w->style |= add;
    else
      w->style &= ~add;
    if (w->style == before) return TRUE;
    w->hs.shown = w->style & WS_HSCROLL;
    w->vs.shown = w->style & WS_VSCROLL;
  }
  // The frame changes: the client area gives up the bar's width.
  return SetWindowPos(h, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
}

}  // namespace w32
