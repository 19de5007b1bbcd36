// Tooltips ("tooltips_class32"): tools by (window, id), a rectangle or the
// whole window (TTF_IDISHWND); mouse messages relayed to it start the
// initial delay on the clock, the tip then asks its text (TTN_GETDISPINFO
// for LPSTR_TEXTCALLBACK), says TTN_SHOW, shows below the cursor and pops
// after the automatic delay, on a press or when the mouse leaves the tool.
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/w32/ctl/states.h"
#include "platform/w32/ctl/commctrl.h"
#include "platform/w32/input.h"
#include "platform/w32/metrics.h"

namespace w32 {

namespace {

constexpr UINT_PTR TIMER_SHOW = 1, TIMER_POP = 2;
constexpr int MARGIN = 3;

struct tool {
  UINT flags = 0;
  HWND hwnd = nullptr;
  UINT_PTR id = 0;
  RECT rect{};
  HINSTANCE inst = nullptr;
  bool callback = false;
  std::string text;
  LPARAM param = 0;
};

struct tt_state {
  std::vector<tool> tools;
  int current = -1;  // the tool under the mouse
  bool shown = false;
  bool active = true;
  int initial = -1, autopop = -1, reshow = -1;  // -1: from the double-click time
  int max_width = -1;
  HFONT font = nullptr;
  std::string showing;
  uint64_t popped_at = 0;
};

tt_state* state_of(HWND h) { return detail::states_of<tt_state>().get(h); }

int delay(tt_state* s, WPARAM which) {
  int dc = static_cast<int>(GetDoubleClickTime());
  switch (which) {
    case TTDT_INITIAL: return s->initial >= 0 ? s->initial : dc;
    case TTDT_AUTOPOP: return s->autopop >= 0 ? s->autopop : dc * 10;
    case TTDT_RESHOW: return s->reshow >= 0 ? s->reshow : dc / 5;
  }
  return dc;
}

int find_tool(tt_state* s, HWND hwnd, UINT_PTR id) {
  for (size_t i = 0; i < s->tools.size(); ++i)
    if (s->tools[i].hwnd == hwnd && s->tools[i].id == id) return static_cast<int>(i);
  return -1;
}

// The tool under a point given in `w`'s client coordinates.
int tool_at(tt_state* s, HWND w, POINT p) {
  for (size_t i = 0; i < s->tools.size(); ++i) {
    const tool& t = s->tools[i];
    if (t.flags & TTF_IDISHWND) {
      if (reinterpret_cast<HWND>(t.id) == w) return static_cast<int>(i);
    } else if (t.hwnd == w && PtInRect(&t.rect, p)) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

LRESULT notify_tool(HWND h, const tool& t, NMHDR* n, UINT code) {
  n->hwndFrom = h;
  n->idFrom = t.id;
  n->code = code;
  return t.hwnd ? SendMessage(t.hwnd, WM_NOTIFY, t.id, reinterpret_cast<LPARAM>(n)) : 0;
}

std::string text_of(HWND h, const tool& t) {
  if (!t.callback) return t.text;
  NMTTDISPINFO di{};
  di.lParam = t.param;
  di.uFlags = t.flags;
  notify_tool(h, t, &di.hdr, TTN_GETDISPINFOA);
  if (di.lpszText && di.lpszText != LPSTR_TEXTCALLBACK) return std::string(di.lpszText, strnlen(di.lpszText, 1024));
  return std::string(di.szText, strnlen(di.szText, sizeof di.szText));
}

UINT text_format(HWND h, tt_state* s) {
  UINT f = DT_LEFT | DT_NOCLIP;
  if (GetWindowLongPtr(h, GWL_STYLE) & TTS_NOPREFIX) f |= DT_NOPREFIX;
  f |= s->max_width > 0 ? DT_WORDBREAK : DT_SINGLELINE;
  return f;
}

SIZE text_size(HWND h, tt_state* s, const std::string& t) {
  HDC dc = GetDC(h);
  HGDIOBJ old = SelectObject(dc, s->font ? static_cast<HGDIOBJ>(s->font) : GetStockObject(DEFAULT_GUI_FONT));
  RECT r{0, 0, s->max_width > 0 ? s->max_width : 4000, 0};
  DrawText(dc, t.c_str(), -1, &r, text_format(h, s) | DT_CALCRECT);
  SelectObject(dc, old);
  ReleaseDC(h, dc);
  return SIZE{r.right - r.left, r.bottom - r.top};
}

void pop(HWND h, tt_state* s) {
  KillTimer(h, TIMER_SHOW);
  KillTimer(h, TIMER_POP);
  if (!s->shown) return;
  s->shown = false;
  s->popped_at = GetTickCount();
  ShowWindow(h, SW_HIDE);
  if (s->current >= 0 && s->current < static_cast<int>(s->tools.size())) {
    NMHDR n{};
    notify_tool(h, s->tools[static_cast<size_t>(s->current)], &n, TTN_POP);
  }
}

void show(HWND h, tt_state* s) {
  KillTimer(h, TIMER_SHOW);
  if (s->current < 0 || !s->active) return;
  tool t = s->tools[static_cast<size_t>(s->current)];
  std::string text = text_of(h, t);
  if (!state_of(h) || text.empty()) return;  // an empty tip is not shown
  s->showing = text;
  SIZE sz = text_size(h, s, text);
  POINT cur;
  GetCursorPos(&cur);
  int w = sz.cx + 2 * MARGIN + 2, ht = sz.cy + 2 * MARGIN;
  int x = cur.x, y = cur.y + GetSystemMetrics(SM_CYCURSOR) / 2 + 4;
  x = std::clamp(x, 0, std::max(0, GetSystemMetrics(SM_CXSCREEN) - w));
  if (y + ht > GetSystemMetrics(SM_CYSCREEN)) y = cur.y - ht - 2;
  SetWindowPos(h, HWND_TOPMOST, x, y, w, ht, SWP_NOACTIVATE);
  NMHDR n{};
  // A non-zero answer: the tool placed the tip itself.
  notify_tool(h, t, &n, TTN_SHOW);
  if (!state_of(h)) return;
  s->shown = true;
  SetWindowPos(h, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
  InvalidateRect(h, nullptr, TRUE);
  SetTimer(h, TIMER_POP, static_cast<UINT>(delay(s, TTDT_AUTOPOP)), nullptr);
}

void relay(HWND h, tt_state* s, const MSG* m) {
  if (!m || !s->active) return;
  switch (m->message) {
    case WM_MOUSEMOVE: {
      POINT p{GET_X_LPARAM(m->lParam), GET_Y_LPARAM(m->lParam)};
      int t = tool_at(s, m->hwnd, p);
      if (t == s->current) {
        // Moving within a tool before the tip shows restarts the wait.
        if (t >= 0 && !s->shown) SetTimer(h, TIMER_SHOW, static_cast<UINT>(delay(s, TTDT_INITIAL)), nullptr);
        return;
      }
      bool was_shown = s->shown;
      pop(h, s);
      s->current = t;
      if (t < 0) return;
      // Straight from another tip: the short reshow delay.
      bool recent = was_shown || GetTickCount() - s->popped_at < static_cast<uint64_t>(delay(s, TTDT_RESHOW));
      SetTimer(h, TIMER_SHOW, static_cast<UINT>(recent ? delay(s, TTDT_RESHOW) : delay(s, TTDT_INITIAL)), nullptr);
      return;
    }
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
    case WM_MBUTTONUP:
      pop(h, s);
      KillTimer(h, TIMER_SHOW);
      return;
  }
}

bool read_tool(const TOOLINFO* ti, tool* t) {
  if (!ti) return false;
  t->flags = ti->uFlags;
  t->hwnd = ti->hwnd;
  t->id = ti->uId;
  t->rect = ti->rect;
  t->inst = ti->hinst;
  t->callback = ti->lpszText == LPSTR_TEXTCALLBACK;
  t->text = (!t->callback && ti->lpszText) ? ti->lpszText : "";
  t->param = ti->lParam;
  return true;
}

void write_tool(const tool& t, TOOLINFO* ti) {
  ti->uFlags = t.flags;
  ti->hwnd = t.hwnd;
  ti->uId = t.id;
  ti->rect = t.rect;
  ti->hinst = t.inst;
  ti->lParam = t.param;
  if (t.callback) {
    ti->lpszText = LPSTR_TEXTCALLBACK;
  } else if (ti->lpszText && ti->lpszText != LPSTR_TEXTCALLBACK) {
    memcpy(ti->lpszText, t.text.c_str(), t.text.size() + 1);
  }
}

LRESULT tooltip_proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    detail::states_of<tt_state>().put(h, std::make_unique<tt_state>());
    return DefWindowProc(h, msg, wp, lp);
  }
  tt_state* s = state_of(h);
  if (!s) return DefWindowProc(h, msg, wp, lp);
  switch (msg) {
    case WM_NCDESTROY: {
      detail::states_of<tt_state>().drop(h);
      return 0;
    }
    case WM_MOUSEACTIVATE:
      return MA_NOACTIVATE;
    case WM_NCHITTEST:
      return HTTRANSPARENT;
    case TTM_ADDTOOL: {
      tool t;
      if (!read_tool(reinterpret_cast<const TOOLINFO*>(lp), &t)) return FALSE;
      int at = find_tool(s, t.hwnd, t.id);
      if (at >= 0) s->tools[static_cast<size_t>(at)] = t;
      else s->tools.push_back(t);
      return TRUE;
    }
    case TTM_DELTOOL: {
      auto* ti = reinterpret_cast<const TOOLINFO*>(lp);
      if (!ti) return 0;
      int at = find_tool(s, ti->hwnd, ti->uId);
      if (at < 0) return 0;
      if (at == s->current) {
        pop(h, s);
        s->current = -1;
      } else if (at < s->current) {
        --s->current;
      }
      s->tools.erase(s->tools.begin() + at);
      return 0;
    }
    case TTM_NEWTOOLRECT: {
      auto* ti = reinterpret_cast<const TOOLINFO*>(lp);
      int at = ti ? find_tool(s, ti->hwnd, ti->uId) : -1;
      if (at >= 0) s->tools[static_cast<size_t>(at)].rect = ti->rect;
      return 0;
    }
    case TTM_GETTOOLINFO: {
      auto* ti = reinterpret_cast<TOOLINFO*>(lp);
      int at = ti ? find_tool(s, ti->hwnd, ti->uId) : -1;
      if (at < 0) return FALSE;
      write_tool(s->tools[static_cast<size_t>(at)], ti);
      return TRUE;
    }
    case TTM_SETTOOLINFO: {
      tool t;
      if (!read_tool(reinterpret_cast<const TOOLINFO*>(lp), &t)) return 0;
      int at = find_tool(s, t.hwnd, t.id);
      if (at >= 0) s->tools[static_cast<size_t>(at)] = t;
      return 0;
    }
    case TTM_UPDATETIPTEXT: {
      auto* ti = reinterpret_cast<const TOOLINFO*>(lp);
      int at = ti ? find_tool(s, ti->hwnd, ti->uId) : -1;
      if (at < 0) return 0;
      tool& t = s->tools[static_cast<size_t>(at)];
      t.callback = ti->lpszText == LPSTR_TEXTCALLBACK;
      t.text = (!t.callback && ti->lpszText) ? ti->lpszText : "";
      if (s->shown && at == s->current) {
        s->showing = text_of(h, t);
        InvalidateRect(h, nullptr, TRUE);
      }
      return 0;
    }
    case TTM_GETTEXT: {
      auto* ti = reinterpret_cast<TOOLINFO*>(lp);
      int at = ti ? find_tool(s, ti->hwnd, ti->uId) : -1;
      if (at < 0 || !ti->lpszText) return 0;
      const tool& t = s->tools[static_cast<size_t>(at)];
      std::string text = t.callback ? std::string() : t.text;
      size_t room = wp ? static_cast<size_t>(wp) : 80;
      size_t n = std::min(text.size(), room - 1);
      memcpy(ti->lpszText, text.data(), n);
      ti->lpszText[n] = 0;
      return static_cast<LRESULT>(n);
    }
    case TTM_GETTOOLCOUNT:
      return static_cast<LRESULT>(s->tools.size());
    case TTM_RELAYEVENT:
      relay(h, s, reinterpret_cast<const MSG*>(lp));
      return 0;
    case TTM_ACTIVATE:
      s->active = wp != 0;
      if (!s->active) pop(h, s);
      return 0;
    case TTM_POP:
      pop(h, s);
      return 0;
    case TTM_SETDELAYTIME: {
      int v = static_cast<int>(static_cast<short>(LOWORD(lp)));
      switch (wp) {
        case TTDT_INITIAL: s->initial = v; break;
        case TTDT_AUTOPOP: s->autopop = v; break;
        case TTDT_RESHOW: s->reshow = v; break;
        default:  // all three from one value
          s->initial = v;
          s->autopop = v < 0 ? -1 : v * 10;
          s->reshow = v < 0 ? -1 : v / 5;
      }
      return 0;
    }
    case TTM_GETDELAYTIME:
      return delay(s, wp);
    case TTM_SETMAXTIPWIDTH: {
      int old = s->max_width;
      s->max_width = static_cast<int>(lp);
      return old;
    }
    case TTM_GETMAXTIPWIDTH:
      return s->max_width;
    case WM_TIMER:
      if (wp == TIMER_SHOW) show(h, s);
      else if (wp == TIMER_POP) pop(h, s);
      return 0;
    case WM_SETFONT:
      s->font = reinterpret_cast<HFONT>(wp);
      return 0;
    case WM_GETFONT:
      return reinterpret_cast<LRESULT>(s->font);
    case WM_ERASEBKGND:
      return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(h, &ps);
      if (!dc) return 0;
      RECT rc;
      GetClientRect(h, &rc);
      FillRect(dc, &rc, GetSysColorBrush(COLOR_INFOBK));
      FrameRect(dc, &rc, GetSysColorBrush(COLOR_WINDOWFRAME));
      HGDIOBJ old = SelectObject(dc, s->font ? static_cast<HGDIOBJ>(s->font) : GetStockObject(DEFAULT_GUI_FONT));
      SetBkMode(dc, TRANSPARENT);
      SetTextColor(dc, GetSysColor(COLOR_INFOTEXT));
      RECT tr{MARGIN + 1, MARGIN, rc.right - MARGIN, rc.bottom - MARGIN};
      DrawText(dc, s->showing.c_str(), -1, &tr, text_format(h, s));
      SelectObject(dc, old);
      EndPaint(h, &ps);
      return 0;
    }
  }
  return DefWindowProc(h, msg, wp, lp);
}

}  // namespace

void detail::register_tooltip_class() {
  register_control(TOOLTIPS_CLASS, tooltip_proc, CS_DBLCLKS | CS_SAVEBITS);
}

}  // namespace w32
