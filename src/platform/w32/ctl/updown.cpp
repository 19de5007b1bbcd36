// The up-down control ("msctls_updown32"): two arrows stepping a position
// between two ends (the upper one may be the smaller number), wrapping with
// UDS_WRAP; UDN_DELTAPOS may refuse a step; the parent hears WM_VSCROLL (or
// WM_HSCROLL) SB_THUMBPOSITION; a buddy window shows the number
// (UDS_SETBUDDYINT) and has the control beside it (UDS_ALIGNRIGHT/LEFT).
#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/w32/ctl/states.h"
#include "platform/w32/ctl/commctrl.h"
#include "platform/w32/metrics.h"

namespace w32 {

namespace {

// One per control window, held in the state table from WM_NCCREATE to WM_NCDESTROY. pos is meant
// to lie between the two ends, so a new range or position is clamped as it is stored.
struct ud_state {
  int lower = 100, upper = 0;  // the standard ends: the up arrow goes toward 0
  int pos = 0;
  HWND buddy = nullptr;
  int pressed = 0;  // 1 up, -1 down
};

ud_state* state_of(HWND h) { return detail::states_of<ud_state>().get(h); }

DWORD style_of(HWND h) { return static_cast<DWORD>(GetWindowLongPtr(h, GWL_STYLE)); }

// std::clamp needs its bounds in ascending order while the ends may be stored either way round.
// With lower 100 and upper 0, 120 becomes 100 and -5 becomes 0.
int clamp_pos(ud_state* s, int v) { return std::clamp(v, std::min(s->lower, s->upper), std::max(s->lower, s->upper)); }

void show_in_buddy(HWND h, ud_state* s) {
  if (!s->buddy || !(style_of(h) & UDS_SETBUDDYINT)) return;
  std::string t = std::to_string(s->pos);
  if (!(style_of(h) & UDS_NOTHOUSANDS) && std::abs(s->pos) >= 1000) {
    std::string digits = std::to_string(std::abs(s->pos)), grouped;
    for (size_t i = 0; i < digits.size(); ++i) {
      // A comma goes in where the number of digits still to come is a multiple of three: "1234567"
      // gets one at index 1 (six left) and one at index 4 (three left), giving "1,234,567".
      // Testing i first keeps "123456" from starting with a comma.
      if (i && (digits.size() - i) % 3 == 0) grouped += ',';
      grouped += digits[i];
    }
    // The grouping ran on the absolute value, so the sign is put back here and never counts as a
    // digit.
    t = (s->pos < 0 ? "-" : "") + grouped;
  }
  SetWindowText(s->buddy, t.c_str());
}

// The buddy's number, when it shows one; false when its text is no number.
bool read_buddy(HWND h, ud_state* s) {
  // Without a buddy that shows the number there is nothing to read; the stored position stands and
  // counts as good.
  if (!s->buddy || !(style_of(h) & UDS_SETBUDDYINT)) return true;
  char buf[64] = {};
  GetWindowText(s->buddy, buf, sizeof buf);
  std::string t;
  // Undoes the grouping of show_in_buddy; with the commas left in, strtol would stop after the 1
  // of "1,234".
  for (char* p = buf; *p; ++p)
    if (*p != ',') t += *p;
  char* end = nullptr;
  long v = strtol(t.c_str(), &end, 10);
  // Empty text, or anything left after the number, leaves s->pos as it was. step() then goes on
  // from the stored value, while UDM_GETPOS and UDM_GETPOS32 report the error.
  if (t.empty() || *end) return false;
  // A number typed outside the range is pulled to the nearer end: 250 in a range of 0 to 100 reads
  // as 100.
  s->pos = clamp_pos(s, static_cast<int>(v));
  return true;
}

void place_beside_buddy(HWND h, ud_state* s) {
  DWORD st = style_of(h);
  if (!s->buddy || !(st & (UDS_ALIGNRIGHT | UDS_ALIGNLEFT))) return;
  HWND p = GetParent(h);
  RECT br, mine;
  GetWindowRect(s->buddy, &br);
  GetWindowRect(h, &mine);
  int w = std::max(1, static_cast<int>(mine.right - mine.left));
  // A control created without a width gets that of a vertical scroll bar.
  if (w <= 1) w = GetSystemMetrics(SM_CXVSCROLL);
  POINT o{br.left, br.top};
  ScreenToClient(p, &o);
  // The control's width is taken out of the buddy's, so the pair fills the place the buddy had.
  // With a buddy at x 10, 100 wide, and a control 17 wide, UDS_ALIGNRIGHT leaves the buddy 83 wide
  // and puts the control at 93; UDS_ALIGNLEFT puts the control at 10 and the buddy at 27.
  int bw = std::max(0, static_cast<int>(br.right - br.left) - w);
  int bh = br.bottom - br.top;
  if (st & UDS_ALIGNRIGHT) {
    MoveWindow(s->buddy, o.x, o.y, bw, bh, TRUE);
    MoveWindow(h, o.x + bw, o.y, w, bh, TRUE);
  } else {
    MoveWindow(h, o.x, o.y, w, bh, TRUE);
    MoveWindow(s->buddy, o.x + w, o.y, bw, bh, TRUE);
  }
}

// One step toward the upper end (up) or the lower end.
void step(HWND h, ud_state* s, bool up) {
  // Text typed into the buddy since the last step becomes the starting point.
  read_buddy(h, s);
  // Up means toward the upper end, whatever its sign: with the standard ends 100 and 0, an up step
  // from 50 goes to 49.
  int toward = s->upper >= s->lower ? 1 : -1;
  int delta = up ? toward : -toward;
  int next = s->pos + delta;
  int lo = std::min(s->lower, s->upper), hi = std::max(s->lower, s->upper);
  if (next < lo || next > hi) {
    if (!(style_of(h) & UDS_WRAP)) return;
    // Wrapping lands on the opposite end: with ends 100 and 0, an up step from 0 gives -1 and so
    // moves to 100.
    next = next < lo ? hi : lo;
  }
  NMUPDOWN nm{};
  nm.hdr.hwndFrom = h;
  nm.hdr.idFrom = static_cast<UINT_PTR>(GetDlgCtrlID(h));
  nm.hdr.code = UDN_DELTAPOS;
  nm.iPos = s->pos;
  nm.iDelta = delta;
  HWND p = GetParent(h);
  if (p && SendMessage(p, WM_NOTIFY, nm.hdr.idFrom, reinterpret_cast<LPARAM>(&nm))) return;  // refused
  // The parent's handler may have destroyed the control, which frees s, so the table is asked
  // again before s is used.
  if (!state_of(h)) return;
  s->pos = next;
  show_in_buddy(h, s);
  if (p) {
    UINT msg = (style_of(h) & UDS_HORZ) ? WM_HSCROLL : WM_VSCROLL;
    SendMessage(p, msg, MAKEWPARAM(SB_THUMBPOSITION, static_cast<unsigned>(s->pos & 0xFFFF)), reinterpret_cast<LPARAM>(h));
    SendMessage(p, msg, MAKEWPARAM(SB_ENDSCROLL, static_cast<unsigned>(s->pos & 0xFFFF)), reinterpret_cast<LPARAM>(h));
  }
}

void paint(HWND h, ud_state* s) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(h, &ps);
  if (!dc) return;
  RECT rc;
  GetClientRect(h, &rc);
  bool horz = style_of(h) & UDS_HORZ;
  bool enabled = IsWindowEnabled(h);
  for (int half = 0; half < 2; ++half) {
    RECT r = rc;
    // The first half keeps the left or top part and the second the rest, both split at the same
    // middle.
    if (horz) (half ? r.left : r.right) = rc.right / 2;
    else (half ? r.top : r.bottom) = rc.bottom / 2;
    FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
    bool down = s->pressed == (half ? -1 : 1);
    RECT e = r;
    DrawEdge(dc, &e, down ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT);
    int cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2;
    // a is a quarter of the half's shorter side, at least 1. In a half 16 wide and 12 high it is
    // 3: the up arrow has its base from x 5 to 11 at y 7 and its tip at y 4.
    int a = std::max(1, static_cast<int>(std::min(r.right - r.left, r.bottom - r.top)) / 4);
    POINT tri[3];
    if (horz) {
      int d = half ? 1 : -1;  // the first half points left
      tri[0] = POINT{cx - d * a / 2, cy - a};
      tri[1] = POINT{cx - d * a / 2, cy + a};
      tri[2] = POINT{cx + d * (a - a / 2), cy};
    } else {
      int d = half ? 1 : -1;  // the first half points up
      tri[0] = POINT{cx - a, cy - d * a / 2};
      tri[1] = POINT{cx + a, cy - d * a / 2};
      tri[2] = POINT{cx, cy + d * (a - a / 2)};
    }
    HGDIOBJ ob = SelectObject(dc, GetSysColorBrush(enabled ? COLOR_BTNTEXT : COLOR_GRAYTEXT));
    // With no pen the triangle is filled without an outline.
    HGDIOBJ op = SelectObject(dc, GetStockObject(NULL_PEN));
    Polygon(dc, tri, 3);
    SelectObject(dc, ob);
    SelectObject(dc, op);
  }
  EndPaint(h, &ps);
}

LRESULT updown_proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    detail::states_of<ud_state>().put(h, std::make_unique<ud_state>());
    return DefWindowProc(h, msg, wp, lp);
  }
  ud_state* s = state_of(h);
  // Messages that come before WM_NCCREATE or after WM_NCDESTROY find no state and get the default
  // handling.
  if (!s) return DefWindowProc(h, msg, wp, lp);
  switch (msg) {
    case WM_CREATE:
      if (style_of(h) & UDS_AUTOBUDDY) {
        // The sibling made just before: next to it in the z-order.
        s->buddy = GetWindow(h, GW_HWNDPREV);
        if (!s->buddy) s->buddy = GetWindow(h, GW_HWNDNEXT);
        place_beside_buddy(h, s);
      }
      return 0;
    case WM_NCDESTROY: {
      detail::states_of<ud_state>().drop(h);
      return 0;
    }
    case UDM_SETRANGE:
      // The 16-bit form packs the upper end into the low word and the lower end into the high
      // word; the casts to short keep negative ends negative.
      s->upper = static_cast<short>(LOWORD(lp));
      s->lower = static_cast<short>(HIWORD(lp));
      s->pos = clamp_pos(s, s->pos);
      return 0;
    case UDM_GETRANGE:
      return static_cast<LRESULT>(MAKELPARAM(static_cast<unsigned>(s->upper & 0xFFFF), static_cast<unsigned>(s->lower & 0xFFFF)));
    case UDM_SETRANGE32:
      s->lower = static_cast<int>(wp);
      s->upper = static_cast<int>(lp);
      s->pos = clamp_pos(s, s->pos);
      return 0;
    case UDM_GETRANGE32:
      if (wp) *reinterpret_cast<int*>(wp) = s->lower;
      if (lp) *reinterpret_cast<int*>(lp) = s->upper;
      return 0;
    case UDM_SETPOS:
    case UDM_SETPOS32: {
      int old = s->pos;
      s->pos = clamp_pos(s, msg == UDM_SETPOS ? static_cast<short>(LOWORD(lp)) : static_cast<int>(lp));
      show_in_buddy(h, s);
      return old;
    }
    case UDM_GETPOS: {
      bool ok = read_buddy(h, s);
      // The low word has room for 16 bits of the position, so 70000 comes back as 4464; the high
      // word is 1 when the buddy's text was no number.
      return static_cast<LRESULT>(MAKELPARAM(static_cast<unsigned>(s->pos & 0xFFFF), ok ? 0u : 1u));
    }
    case UDM_GETPOS32: {
      bool ok = read_buddy(h, s);
      if (lp) *reinterpret_cast<BOOL*>(lp) = ok ? FALSE : TRUE;
      return s->pos;
    }
    case UDM_SETBUDDY: {
      HWND old = s->buddy;
      s->buddy = reinterpret_cast<HWND>(wp);
      place_beside_buddy(h, s);
      return reinterpret_cast<LRESULT>(old);
    }
    case UDM_GETBUDDY:
      return reinterpret_cast<LRESULT>(s->buddy);
    case WM_LBUTTONDOWN: {
      RECT rc;
      GetClientRect(h, &rc);
      bool horz = style_of(h) & UDS_HORZ;
      // Vertical: the upper half steps up; horizontal: the right half.
      bool up = horz ? GET_X_LPARAM(lp) >= rc.right / 2 : GET_Y_LPARAM(lp) < rc.bottom / 2;
      s->pressed = up ? 1 : -1;
      InvalidateRect(h, nullptr, FALSE);
      // Capture brings the button's release here even when the mouse has left the control, so
      // pressed gets cleared.
      SetCapture(h);
      // Comes last because the parent may destroy the control during the step; s is not touched
      // afterwards.
      step(h, s, up);
      return 0;
    }
    case WM_LBUTTONUP:
      if (state_of(h)) {
        s->pressed = 0;
        InvalidateRect(h, nullptr, FALSE);
      }
      if (GetCapture() == h) ReleaseCapture();
      return 0;
    case WM_KEYDOWN:
      if ((style_of(h) & UDS_ARROWKEYS) && (wp == static_cast<WPARAM>(VK_UP) || wp == static_cast<WPARAM>(VK_DOWN))) {
        step(h, s, wp == static_cast<WPARAM>(VK_UP));
        return 0;
      }
      break;
  }
  return detail::self_painted(h, msg, wp, lp, [&] { paint(h, s); });
}

}  // namespace

void detail::register_updown_class() {
  register_control(UPDOWN_CLASS, updown_proc, CS_HREDRAW | CS_VREDRAW);
}

}  // namespace w32
