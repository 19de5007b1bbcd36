// The SCROLLBAR class: a bar of its own (SBS_HORZ or SBS_VERT) whose arrows,
// trough and thumb send WM_HSCROLL or WM_VSCROLL to the parent; the parent
// moves the position, as with the standard bars.
#include <algorithm>

#include "platform/w32/ctl/states.h"
#include "platform/w32/ctl/controls.h"
#include "platform/w32/gdi.h"
#include "platform/w32/metrics.h"
#include "platform/w32/state.h"

namespace w32 {

namespace {

// Window words: the part being pressed (a scroll code, or -1), the thumb's
// grab offset, and the tracking position.
constexpr int W_PART = 0;
// SetWindowLongPtr takes byte offsets, so the words lie one LONG_PTR apart; the count given in
// register_scrollbar_class has to cover the last of them.
constexpr int W_GRAB = static_cast<int>(sizeof(LONG_PTR));
constexpr int W_TRACK = 2 * static_cast<int>(sizeof(LONG_PTR));

struct layout {
  bool vert;
  int len;       // the bar's length
  int arrow;     // each arrow's length
  int thumb_at;  // the thumb's start along the bar
  int thumb_len;
  int track0, track1;  // where the thumb can lie
};

// The structure starts zeroed apart from its size and mask, so a call that fills in nothing leaves
// the range 0 to 0, for which paint draws no thumb.
SCROLLINFO info_of(HWND h) {
  SCROLLINFO si{sizeof si, SIF_ALL, 0, 0, 0, 0, 0};
  GetScrollInfo(h, SB_CTL, &si);
  return si;
}

// Turns the range, the page and `pos` into pixels along the bar. A vertical bar 17 wide and 200
// high has arrows of 17 and a track from 17 to 183, 166 long. With a range of 0 to 99 and a page
// of 25 the thumb is 166 * 25 / 100 = 41 long, if the system minimum is no larger, and position 30
// puts it at 17 + 125 * 30 / 75 = 67.
layout layout_of(HWND h, const SCROLLINFO& si, int pos) {
  RECT rc;
  GetClientRect(h, &rc);
  layout L{};
  L.vert = GetWindowLongPtr(h, GWL_STYLE) & SBS_VERT;
  L.len = L.vert ? rc.bottom : rc.right;
  int thick = L.vert ? rc.right : rc.bottom;
  // On a bar too short for two square arrows they share its length: 20 long and 17 thick gives 10
  // each, leaving no track and a thumb of length 0.
  L.arrow = std::min(thick, L.len / 2);
  L.track0 = L.arrow;
  L.track1 = L.len - L.arrow;
  int track = std::max(0, L.track1 - L.track0);
  int range = si.nMax - si.nMin + 1;
  int min_thumb = GetSystemMetrics(L.vert ? SM_CYVTHUMB : SM_CXHTHUMB);
  L.thumb_len = si.nPage ? std::max(min_thumb, static_cast<int>(static_cast<long long>(track) * si.nPage / std::max(1, range)))
                         : min_thumb;
  L.thumb_len = std::min(L.thumb_len, track);
  // The number of steps the position can take: the last page fills the view, so the position stops
  // at nMax - nPage + 1. A page of 0 counts as 1; pos_at has to use the same span or the thumb
  // would jump when grabbed.
  int span = range - std::max(static_cast<int>(si.nPage), 1);
  int room = track - L.thumb_len;
  // The product is taken in 64 bits, since a wide range times the track's length can exceed an
  // int.
  L.thumb_at = L.track0 + (span > 0 ? static_cast<int>(static_cast<long long>(room) * (pos - si.nMin) / span) : 0);
  return L;
}

// The inverse of layout_of: a thumb start in pixels becomes a position, rounded to the nearest by
// the added room / 2. With the bar above (room 125, span 75) a start of 67 gives (50 * 75 + 62) /
// 125 = 30 again, and 68 gives 31. With no room or no span the answer is nMin, which also avoids
// dividing by zero.
int pos_at(const layout& L, const SCROLLINFO& si, int thumb_start) {
  int room = (L.track1 - L.track0) - L.thumb_len;
  int span = si.nMax - si.nMin + 1 - std::max(static_cast<int>(si.nPage), 1);
  if (room <= 0 || span <= 0) return si.nMin;
  int off = std::clamp(thumb_start - L.track0, 0, room);
  return si.nMin + static_cast<int>((static_cast<long long>(off) * span + room / 2) / room);
}

// The position travels in the high word and is cut to 16 bits: 70000 arrives as 4464. The bar's
// own handle in lParam tells the parent which control is speaking. The parent's handler has
// finished, and may have moved the position, when this returns.
void send(HWND h, int code, int pos = 0) {
  HWND parent = GetParent(h);
  if (!parent) return;
  bool vert = GetWindowLongPtr(h, GWL_STYLE) & SBS_VERT;
  SendMessage(parent, vert ? WM_VSCROLL : WM_HSCROLL, MAKEWPARAM(static_cast<unsigned>(code), static_cast<unsigned>(pos)),
              reinterpret_cast<LPARAM>(h));
}

void paint(HWND h) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(h, &ps);
  if (!dc) return;
  RECT rc;
  GetClientRect(h, &rc);
  SCROLLINFO si = info_of(h);
  int part = static_cast<int>(GetWindowLongPtr(h, W_PART));
  // During a drag the thumb follows the mouse through W_TRACK, whether or not the parent has moved
  // the real position yet.
  int pos = part == SB_THUMBTRACK ? static_cast<int>(GetWindowLongPtr(h, W_TRACK)) : si.nPos;
  layout L = layout_of(h, si, pos);
  FillRect(dc, &rc, GetSysColorBrush(COLOR_SCROLLBAR));
  auto box = [&](int from, int to) {
    return L.vert ? RECT{0, from, rc.right, to} : RECT{from, 0, to, rc.bottom};
  };
  bool enabled = IsWindowEnabled(h);
  for (int end = 0; end < 2; ++end) {
    RECT a = end ? box(L.len - L.arrow, L.len) : box(0, L.arrow);
    FillRect(dc, &a, GetSysColorBrush(COLOR_BTNFACE));
    bool down = part == (end ? SB_LINEDOWN : SB_LINEUP);
    RECT e = a;
    DrawEdge(dc, &e, down ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT);
    // The arrow: a small triangle pointing away from the middle.
    int cx = (a.left + a.right) / 2, cy = (a.top + a.bottom) / 2, s = std::max(2, (L.arrow - 6) / 3);
    // The two base points come first and the tip last; d is the direction along the bar. For an
    // arrow of 17, s is 3, so the lower triangle of a vertical bar has its base at cy - 1 and its
    // tip at cy + 2.
    POINT tri[3];
    if (L.vert) {
      int d = end ? 1 : -1;
      tri[0] = POINT{cx - s, cy - d * s / 2};
      tri[1] = POINT{cx + s, cy - d * s / 2};
      tri[2] = POINT{cx, cy + d * (s - s / 2)};
    } else {
      int d = end ? 1 : -1;
      tri[0] = POINT{cx - d * s / 2, cy - s};
      tri[1] = POINT{cx - d * s / 2, cy + s};
      tri[2] = POINT{cx + d * (s - s / 2), cy};
    }
    HBRUSH ab = GetSysColorBrush(enabled ? COLOR_BTNTEXT : COLOR_GRAYTEXT);
    // The null pen keeps Polygon from outlining the triangle. Brushes and pen belong to the
    // system, so they are only deselected, not deleted.
    HGDIOBJ ob = SelectObject(dc, ab), op = SelectObject(dc, GetStockObject(NULL_PEN));
    Polygon(dc, tri, 3);
    SelectObject(dc, ob);
    SelectObject(dc, op);
  }
  if (enabled && L.thumb_len > 0 && si.nMax > si.nMin) {
    RECT t = box(L.thumb_at, L.thumb_at + L.thumb_len);
    FillRect(dc, &t, GetSysColorBrush(COLOR_BTNFACE));
    DrawEdge(dc, &t, EDGE_RAISED, BF_RECT);
  }
  EndPaint(h, &ps);
}

LRESULT scrollbar_proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_CREATE:
      // The words start at zero, which is SB_LINEUP; without the -1 a new bar would show its first
      // arrow pressed.
      SetWindowLongPtr(h, W_PART, -1);
      return 0;
    case SBM_SETSCROLLINFO:
      return SetScrollInfo(h, SB_CTL, reinterpret_cast<const SCROLLINFO*>(lp), static_cast<BOOL>(wp));
    case SBM_GETSCROLLINFO:
      return GetScrollInfo(h, SB_CTL, reinterpret_cast<SCROLLINFO*>(lp));
    case SBM_SETPOS: {
      int old = GetScrollPos(h, SB_CTL);
      // SIF_POS alone leaves the range and the page as they are. The answer is the position before
      // the change, so it is read first.
      SCROLLINFO si{sizeof si, SIF_POS, 0, 0, 0, static_cast<int>(wp), 0};
      SetScrollInfo(h, SB_CTL, &si, static_cast<BOOL>(lp));
      return old;
    }
    case SBM_GETPOS:
      return GetScrollPos(h, SB_CTL);
    case SBM_SETRANGE:
    case SBM_SETRANGEREDRAW: {
      SCROLLINFO si{sizeof si, SIF_RANGE, static_cast<int>(wp), static_cast<int>(lp), 0, 0, 0};
      SetScrollInfo(h, SB_CTL, &si, msg == SBM_SETRANGEREDRAW);
      // Here the answer is the position as it stands after the new range is set.
      return GetScrollPos(h, SB_CTL);
    }
    case SBM_GETRANGE:
      GetScrollRange(h, SB_CTL, reinterpret_cast<int*>(wp), reinterpret_cast<int*>(lp));
      return 0;
    case WM_GETDLGCODE:
      // Keeps the dialog manager from using the arrow keys to move the focus, so that they reach
      // WM_KEYDOWN below.
      return DLGC_WANTARROWS;
    case WM_LBUTTONDOWN:
    // The class has CS_DBLCLKS, so the second of two quick presses comes as a double click; it is
    // handled as a press so that fast clicking loses no steps.
    case WM_LBUTTONDBLCLK: {
      SCROLLINFO si = info_of(h);
      layout L = layout_of(h, si, si.nPos);
      int at = L.vert ? GET_Y_LPARAM(lp) : GET_X_LPARAM(lp);
      int part;
      if (at < L.arrow) part = SB_LINEUP;
      else if (at >= L.len - L.arrow) part = SB_LINEDOWN;
      else if (at < L.thumb_at) part = SB_PAGEUP;
      else if (at >= L.thumb_at + L.thumb_len) part = SB_PAGEDOWN;
      else part = SB_THUMBTRACK;
      SetWindowLongPtr(h, W_PART, part);
      // Where inside the thumb the mouse took hold. Pressing at 80 on a thumb starting at 67
      // stores 13; a move to 81 then means a start of 68, so the thumb doesn't jump to the
      // pointer.
      SetWindowLongPtr(h, W_GRAB, at - L.thumb_at);
      // Seeded with the current position, so a release without a move reports that position and
      // not one from an earlier drag.
      SetWindowLongPtr(h, W_TRACK, si.nPos);
      SetCapture(h);
      InvalidateRect(h, nullptr, FALSE);
      if (part != SB_THUMBTRACK) send(h, part);
      return 0;
    }
    case WM_MOUSEMOVE: {
      if (GetCapture() != h || GetWindowLongPtr(h, W_PART) != SB_THUMBTRACK) return 0;
      SCROLLINFO si = info_of(h);
      layout L = layout_of(h, si, si.nPos);
      int at = L.vert ? GET_Y_LPARAM(lp) : GET_X_LPARAM(lp);
      int p = pos_at(L, si, at - static_cast<int>(GetWindowLongPtr(h, W_GRAB)));
      if (p != GetWindowLongPtr(h, W_TRACK)) {
        SetWindowLongPtr(h, W_TRACK, p);
        // The tracking position is readable meanwhile (SIF_TRACKPOS).
        detail::guard g(detail::lock());
        // The guard ends with this block, so the lock is free again before send runs the parent's
        // procedure.
        if (detail::wnd* w = detail::find(h)) w->hs.track = p;
      }
      InvalidateRect(h, nullptr, FALSE);
      send(h, SB_THUMBTRACK, p);
      return 0;
    }
    case WM_LBUTTONUP: {
      if (GetCapture() != h) return 0;
      int part = static_cast<int>(GetWindowLongPtr(h, W_PART));
      int p = static_cast<int>(GetWindowLongPtr(h, W_TRACK));
      // Cleared before ReleaseCapture, whose WM_CAPTURECHANGED then finds no press left to cancel;
      // part and p were read beforehand for the messages below.
      SetWindowLongPtr(h, W_PART, -1);
      ReleaseCapture();
      InvalidateRect(h, nullptr, FALSE);
      if (part == SB_THUMBTRACK) send(h, SB_THUMBPOSITION, p);
      send(h, SB_ENDSCROLL);
      return 0;
    }
    case WM_CAPTURECHANGED:
      // The capture went to another window in mid-press: the press is forgotten, so the arrow is
      // drawn raised and the thumb returns to nPos.
      if (reinterpret_cast<HWND>(lp) != h && GetWindowLongPtr(h, W_PART) != -1) {
        SetWindowLongPtr(h, W_PART, -1);
        InvalidateRect(h, nullptr, FALSE);
      }
      return 0;
    case WM_KEYDOWN: {
      // -1 marks a key that doesn't scroll, as SB_LINEUP is 0 and a valid code. Both pairs of
      // arrow keys work whichever way the bar lies.
      int code = -1;
      switch (static_cast<int>(wp)) {
        case VK_UP: case VK_LEFT: code = SB_LINEUP; break;
        case VK_DOWN: case VK_RIGHT: code = SB_LINEDOWN; break;
        case VK_PRIOR: code = SB_PAGEUP; break;
        case VK_NEXT: code = SB_PAGEDOWN; break;
        case VK_HOME: code = SB_TOP; break;
        case VK_END: code = SB_BOTTOM; break;
      }
      if (code >= 0) send(h, code);
      return 0;
    }
    case WM_KEYUP:
      switch (static_cast<int>(wp)) {
        case VK_UP: case VK_LEFT: case VK_DOWN: case VK_RIGHT:
        case VK_PRIOR: case VK_NEXT: case VK_HOME: case VK_END:
          send(h, SB_ENDSCROLL);
      }
      return 0;
    case WM_ENABLE:
      InvalidateRect(h, nullptr, FALSE);
      return 0;
  }
  return detail::self_painted(h, msg, wp, lp, [&] { paint(h); });
}

}  // namespace

void detail::register_scrollbar_class() {
  // Three words, for W_PART, W_GRAB and W_TRACK; a further word needs a higher count. The redraw
  // styles are there because a new size moves the far arrow and the thumb.
  register_control("ScrollBar", scrollbar_proc, CS_DBLCLKS | CS_PARENTDC | CS_HREDRAW | CS_VREDRAW, nullptr, 3);
}

}  // namespace w32
