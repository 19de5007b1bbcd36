// The EDIT class, single and multi-line: typing, caret keys with Shift,
// mouse selection, the EM_ selection, line, limit, modify and undo messages,
// ES_PASSWORD, ES_READONLY, ES_NUMBER and the case styles, and the EN_
// notifications. Lines of a multi-line edit end with "\r\n".
#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/w32/ctl/states.h"
#include "platform/w32/clipboard.h"
#include "platform/w32/ctl/controls.h"
#include "platform/w32/gdi.h"
#include "platform/w32/image.h"
#include "platform/w32/input.h"
#include "platform/w32/state.h"

namespace w32 {

namespace {

// Keeps the text and selection of each edit window in an edit_state, made at WM_NCCREATE and
// dropped at WM_NCDESTROY, and has edit_proc turn messages into changes of it. Typing, deleting,
// pasting and EM_REPLACESEL meet in replace_sel, which applies case, limit and undo; WM_SETTEXT
// and undo write the text themselves. Positions are byte offsets into the text. Painting, hit
// testing and caret placement share the runs from line_runs and the origin from line_origin, so
// they have to agree on margins and scrolling. A change of text or selection ends in changed_view,
// which scrolls first and then asks for a repaint.
constexpr size_t MAX_LIMIT = 0x7FFFFFFE;

struct edit_state {
  std::string text;
  // The anchor is the end that stays put while Shift or a drag extends the selection, and the
  // caret is the end that moves, so either may be the larger. Both must stay within the text's
  // size; use sel_lo and sel_hi when order matters.
  size_t anchor = 0, caret = 0;  // the selection runs between them
  // Counted in bytes, line breaks included.
  size_t limit = MAX_LIMIT;
  bool modified = false;
  bool can_undo = false;
  // A full copy of the text before the last undoable change, meaningful only while can_undo is
  // true.
  std::string undo_text;
  size_t undo_anchor = 0, undo_caret = 0;
  // The character drawn in place of each byte; 0 means the text is drawn as it is.
  char password = 0;
  HFONT font = nullptr;
  // Stays 0 in a multi-line edit, since place_caret changes it only for a single line; the drawing
  // and hit code can therefore apply it to both kinds.
  int scroll_x = 0;      // pixels scrolled off the left (single-line)
  size_t first_line = 0; // lines scrolled off the top (multi-line)
  bool focus = false;
  bool selecting = false;
};

// States by window; procedures run unlocked, so each call works on the state
// of its own window only (its own thread).
edit_state* state_of(HWND h) { return detail::states_of<edit_state>().get(h); }

// Read from the window at each use, not cached, so a style changed by EM_SETREADONLY or
// EM_SETPASSWORDCHAR counts from the next test on.
DWORD style_of(HWND h) { return static_cast<DWORD>(GetWindowLongPtr(h, GWL_STYLE)); }
bool multi(HWND h) { return style_of(h) & ES_MULTILINE; }

void notify(HWND h, UINT code) { detail::command_parent(h, code); }

size_t sel_lo(const edit_state& s) { return std::min(s.anchor, s.caret); }
size_t sel_hi(const edit_state& s) { return std::max(s.anchor, s.caret); }

// Line starts of the text (by "\r\n" or "\n").
std::vector<size_t> line_starts(const std::string& t) {
  // Starting with 0 means the result is never empty, even for empty text. A break at the very end
  // opens an empty last line: "ab\r\ncd\n" gives 0, 4 and 7. A lone "\r" doesn't split.
  std::vector<size_t> v{0};
  for (size_t i = 0; i < t.size(); ++i)
    if (t[i] == '\n') v.push_back(i + 1);
  return v;
}
size_t line_of(const std::string& t, size_t pos) {
  std::vector<size_t> v = line_starts(t);
  return static_cast<size_t>(std::upper_bound(v.begin(), v.end(), pos) - v.begin()) - 1;
}
// The end excludes the break: for "ab\r\ncd" from 0 it is 2, not 3. The `e > start` test keeps an
// empty line from looking at a byte before its own start.
size_t line_end(const std::string& t, size_t start) {
  size_t e = t.find('\n', start);
  if (e == std::string::npos) return t.size();
  return (e > start && t[e - 1] == '\r') ? e - 1 : e;
}

// The masked string has as many bytes as the real one, so offsets and lengths measured on it hold
// for the text too.
std::string shown(const edit_state& s, const std::string& part) {
  return s.password ? std::string(part.size(), s.password) : part;
}

// The caller has to select *old back and release the DC, in that order, once it has finished
// measuring.
HDC font_dc(HWND h, edit_state* s, HGDIOBJ* old) {
  HDC dc = GetDC(h);
  *old = SelectObject(dc, s->font ? static_cast<HGDIOBJ>(s->font) : GetStockObject(DEFAULT_GUI_FONT));
  return dc;
}

int text_width(HDC dc, const std::string& t) {
  SIZE sz{};
  GetTextExtentPoint32(dc, t.c_str(), static_cast<int>(t.size()), &sz);
  return sz.cx;
}

// Never below 1, because line_at_point and place_caret divide by it.
int line_height(HDC dc) {
  TEXTMETRIC tm{};
  GetTextMetrics(dc, &tm);
  return std::max(1, static_cast<int>(tm.tmHeight));
}

// A line's runs in visual order: bytes [a, b) of the text, right to left
// or not, at pixels from the line's own left. The reading order is the
// window's (WS_EX_RTLREADING); left-to-right ASCII is one run.
struct vis_run {
  size_t a, b;
  bool rtl;
  int x, w;
};

bool rtl_reading(HWND h) { return GetWindowLongPtr(h, GWL_EXSTYLE) & WS_EX_RTLREADING; }

// Cuts the line into stretches of equal direction level, then walks them in visual order adding up
// widths to give each its x. Levels 0,0,0,1,1,1 give [0,3) left to right and [3,6) right to left,
// odd levels being the latter. An empty line gives no runs, which runs_width and caret_x both
// answer with 0.
std::vector<vis_run> line_runs(HWND h, HDC dc, const edit_state& s, size_t a, size_t b) {
  std::string t = shown(s, s.text.substr(a, b - a));
  std::vector<unsigned char> lv = detail::bidi_levels(t.data(), t.size(), rtl_reading(h));
  std::vector<vis_run> logical;
  std::vector<unsigned char> levels;
  for (size_t i = 0; i < t.size();) {
    size_t j = i;
    while (j < t.size() && lv[j] == lv[i]) ++j;
    logical.push_back(vis_run{a + i, a + j, (lv[i] & 1) != 0, 0, 0});
    levels.push_back(lv[i]);
    i = j;
  }
  std::vector<vis_run> out;
  int x = 0;
  for (size_t k : detail::bidi_visual_order(levels)) {
    vis_run r = logical[k];
    r.x = x;
    // Runs hold offsets into the whole text while t starts at a, hence the subtraction: with a =
    // 10, the run [13,16) is t.substr(3, 3).
    r.w = text_width(dc, t.substr(r.a - a, r.b - r.a));
    x += r.w;
    out.push_back(r);
  }
  return out;
}

// Where a line of `width` pixels starts: ES_RIGHT (or WS_EX_RIGHT) and
// ES_CENTER within the client's text room.
int line_origin(HWND h, int width) {
  RECT rc;
  GetClientRect(h, &rc);
  // Two pixels of margin on each side, the same 2 that place_caret and paint add on the left. A
  // client 104 wide leaves 100, so a 40-pixel line starts at 60 when right-aligned and at 30 when
  // centered. A line wider than the room starts at 0 and is reached by scrolling.
  int room = static_cast<int>(rc.right) - 4;
  if ((style_of(h) & ES_RIGHT) || (GetWindowLongPtr(h, GWL_EXSTYLE) & WS_EX_RIGHT)) return std::max(0, room - width);
  if (style_of(h) & ES_CENTER) return std::max(0, (room - width) / 2);
  return 0;
}

// Works because the runs are in visual order: the last one's right edge is the line's width.
int runs_width(const std::vector<vis_run>& runs) { return runs.empty() ? 0 : runs.back().x + runs.back().w; }

// The caret's x for a position of the line, from the line's left: after
// the character before it (its trailing edge), at the line's start before
// the first one.
int caret_x(HDC dc, const edit_state& s, const std::vector<vis_run>& runs, size_t pos) {
  if (runs.empty()) return 0;
  // The first run on screen need not be the first in the text, so the line's start is the smallest
  // a.
  size_t start = runs.front().a;
  for (const vis_run& r : runs) start = std::min(start, r.a);
  for (const vis_run& r : runs) {
    if (pos == start && pos == r.a) return r.rtl ? r.x + r.w : r.x;
    // A position where two runs meet belongs to the run before it. With [0,3) at x 0 and a
    // right-to-left [3,6) at x 30, both 30 wide, position 3 gives 30; position 4, after a 10-pixel
    // character, gives 30 + 30 - 10 = 50.
    if (pos > start && pos > r.a && pos <= r.b) {
      int w = text_width(dc, shown(s, s.text.substr(r.a, pos - r.a)));
      return r.rtl ? r.x + r.w - w : r.x + w;
    }
  }
  return 0;
}

// The character position nearest to x (from the client's text left) within
// the line [start, end).
size_t hit(HWND h, HDC dc, const edit_state& s, size_t start, size_t end, int x) {
  std::vector<vis_run> runs = line_runs(h, dc, s, start, end);
  x -= line_origin(h, runs_width(runs));
  size_t best = start;
  int best_d = 1 << 30;
  // Tries each caret stop and keeps the nearest, the earlier one on a tie. Stepping by char_step
  // keeps the result off the middle of a character, and the test for the end comes last so that
  // the end itself is tried.
  for (size_t i = start;; i = std::min(end, detail::char_step(s.text, i, i, 1))) {
    int d = std::abs(caret_x(dc, s, runs, i) - x);
    if (d < best_d) {
      best_d = d;
      best = i;
    }
    if (i >= end) break;
  }
  return best;
}

// The line under a client point ([start, end) of the text) and the point's
// x from the text's left.
struct point_line {
  size_t start, end;
  int x;
};
point_line line_at_point(HWND h, edit_state* s, HDC dc, LPARAM lp) {
  int x = GET_X_LPARAM(lp) - 2 + s->scroll_x, y = GET_Y_LPARAM(lp);
  // A single line takes the point whatever its y is.
  if (!multi(h)) return point_line{0, s->text.size(), x};
  std::vector<size_t> v = line_starts(s->text);
  size_t ln = std::min(v.size() - 1, s->first_line + static_cast<size_t>(std::max(0, y) / line_height(dc)));
  return point_line{v[ln], line_end(s->text, v[ln]), x};
}

void place_caret(HWND h, edit_state* s) {
  // Without focus there is no caret to place, and the view isn't scrolled either.
  if (!s->focus) return;
  HGDIOBJ old;
  HDC dc = font_dc(h, s, &old);
  int lh = line_height(dc);
  size_t ln = multi(h) ? line_of(s->text, s->caret) : 0;
  size_t start = multi(h) ? line_starts(s->text)[ln] : 0;
  size_t end = multi(h) ? line_end(s->text, start) : s->text.size();
  std::vector<vis_run> runs = line_runs(h, dc, *s, start, end);
  int x = line_origin(h, runs_width(runs)) + caret_x(dc, *s, runs, s->caret);
  RECT rc;
  GetClientRect(h, &rc);
  if (!multi(h)) {
    // Scroll so the caret stays in view.
    int room = std::max(1, static_cast<int>(rc.right) - 4);
    // Moves the view just far enough: with room 100 and the caret at x 130, scroll_x becomes 30; a
    // later caret at x 10 brings it back to 10.
    if (x - s->scroll_x > room) s->scroll_x = x - room;
    if (x < s->scroll_x) s->scroll_x = x;
  } else {
    int rows = std::max(1, static_cast<int>(rc.bottom) / lh);
    if (ln < s->first_line) s->first_line = ln;
    if (ln >= s->first_line + static_cast<size_t>(rows)) s->first_line = ln - static_cast<size_t>(rows) + 1;
  }
  int y = multi(h) ? static_cast<int>(ln - s->first_line) * lh : 1;
  SelectObject(dc, old);
  ReleaseDC(h, dc);
  SetCaretPos(2 + x - s->scroll_x, y);
}

// place_caret comes first because it may change scroll_x or first_line, which the repaint reads.
void changed_view(HWND h, edit_state* s) {
  place_caret(h, s);
  InvalidateRect(h, nullptr, TRUE);
}

// Replaces the selection; false when nothing could go in.
bool replace_sel(HWND h, edit_state* s, std::string ins, bool undoable, bool notify_change = true) {
  DWORD st = style_of(h);
  if (!multi(h)) {
    // One line: a line break ends what goes in.
    size_t nl = ins.find_first_of("\r\n");
    if (nl != std::string::npos) ins.erase(nl);
  }
  // The cast to unsigned char is needed: toupper and tolower are undefined for a negative char
  // other than EOF.
  if (st & ES_UPPERCASE) for (char& c : ins) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  if (st & ES_LOWERCASE) for (char& c : ins) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  size_t lo = sel_lo(*s), hi = sel_hi(*s);
  // The bytes that remain once the selection is gone, so replaced text makes room for new text.
  // With limit 10, 9 bytes of text and 2 selected, 7 remain and "abcde" is cut to "abc".
  size_t keep = s->text.size() - (hi - lo);
  bool cut = false;
  if (keep + ins.size() > s->limit) {
    ins.erase(s->limit > keep ? s->limit - keep : 0);
    cut = true;
  }
  // With nothing to insert and nothing to remove, undo, the modify flag and the view are left
  // alone. If a selection exists, the change goes ahead even when the limit emptied the insertion,
  // and the selection is deleted.
  if (ins.empty() && lo == hi) {
    if (cut) notify(h, EN_MAXTEXT);
    return false;
  }
  if (undoable) {
    // Saved before the replacement, selection included, so undo brings back both.
    s->undo_text = s->text;
    s->undo_anchor = s->anchor;
    s->undo_caret = s->caret;
    s->can_undo = true;
  }
  s->text.replace(lo, hi - lo, ins);
  s->anchor = s->caret = lo + ins.size();
  s->modified = true;
  // The parent hears EN_UPDATE before drawing; UpdateWindow then paints at once, so the new text
  // is on screen when EN_CHANGE goes out.
  if (notify_change) notify(h, EN_UPDATE);
  changed_view(h, s);
  UpdateWindow(h);
  if (notify_change) notify(h, EN_CHANGE);
  if (cut) notify(h, EN_MAXTEXT);
  return true;
}

void set_sel(HWND h, edit_state* s, long start, long end) {
  size_t n = s->text.size();
  // So (0, -1) selects everything with the caret at the end, and (-1, x) only drops the selection.
  // A start beyond the end is kept as given: (5, 2) puts the anchor at 5 and the caret at 2.
  if (start < 0) {
    s->anchor = s->caret;  // no selection; the caret stays
  } else {
    size_t a = std::min(static_cast<size_t>(start), n);
    size_t c = end < 0 ? n : std::min(static_cast<size_t>(end), n);
    s->anchor = a;
    s->caret = c;
  }
  changed_view(h, s);
}

void move_caret(HWND h, edit_state* s, size_t to, bool extend) {
  s->caret = std::min(to, s->text.size());
  // Leaving the anchor alone is what makes Shift and dragging extend the selection.
  if (!extend) s->anchor = s->caret;
  changed_view(h, s);
}

void key_down(HWND h, edit_state* s, int vk) {
  bool shift = GetKeyState(VK_SHIFT) < 0, ctrl = GetKeyState(VK_CONTROL) < 0;
  const std::string& t = s->text;
  size_t c = s->caret;
  auto skip_break = [&](size_t at, int dir) {
    // A "\r\n" pair is stepped over whole.
    if (dir < 0 && at >= 2 && t[at - 1] == '\n' && t[at - 2] == '\r') return at - 2;
    // `at - 1` finds the line of the character being stepped over. From a line start after a lone
    // "\n", that is the previous line, whose start bounds the step back.
    if (dir < 0) return at ? detail::char_step(t, multi(h) ? line_starts(t)[line_of(t, at - 1)] : 0, at, -1) : 0;
    if (at + 1 < t.size() && t[at] == '\r' && t[at + 1] == '\n') return at + 2;
    return detail::char_step(t, at, at, 1);
  };
  switch (vk) {
    case VK_LEFT:
      // Without Shift, an arrow key first collapses a selection to its edge on that side instead
      // of stepping from the caret.
      if (!shift && sel_lo(*s) != sel_hi(*s)) move_caret(h, s, sel_lo(*s), false);
      else move_caret(h, s, skip_break(c, -1), shift);
      return;
    case VK_RIGHT:
      if (!shift && sel_lo(*s) != sel_hi(*s)) move_caret(h, s, sel_hi(*s), false);
      else move_caret(h, s, skip_break(c, 1), shift);
      return;
    case VK_HOME: {
      // With Ctrl, or in a single line, Home goes to the start of the whole text; End mirrors
      // this.
      size_t start = (multi(h) && !ctrl) ? line_starts(t)[line_of(t, c)] : 0;
      move_caret(h, s, start, shift);
      return;
    }
    case VK_END: {
      size_t end = (multi(h) && !ctrl) ? line_end(t, line_starts(t)[line_of(t, c)]) : t.size();
      move_caret(h, s, end, shift);
      return;
    }
    case VK_UP:
    case VK_DOWN: {
      if (!multi(h)) {
        move_caret(h, s, vk == VK_UP ? skip_break(c, -1) : skip_break(c, 1), shift);
        return;
      }
      std::vector<size_t> v = line_starts(t);
      size_t ln = line_of(t, c);
      if ((vk == VK_UP && ln == 0) || (vk == VK_DOWN && ln + 1 >= v.size())) return;
      HGDIOBJ old;
      HDC dc = font_dc(h, s, &old);
      std::vector<vis_run> runs = line_runs(h, dc, *s, v[ln], line_end(t, v[ln]));
      // The pixel position is carried over, not the character count, so the caret keeps its place
      // with proportional fonts. It includes this line's origin, because hit subtracts the target
      // line's own.
      int x = line_origin(h, runs_width(runs)) + caret_x(dc, *s, runs, c);
      size_t nl = vk == VK_UP ? ln - 1 : ln + 1;
      size_t to = hit(h, dc, *s, v[nl], line_end(t, v[nl]), x);
      SelectObject(dc, old);
      ReleaseDC(h, dc);
      move_caret(h, s, to, shift);
      return;
    }
    case VK_DELETE:
      if (style_of(h) & ES_READONLY) return;
      // With no selection, moving only the caret selects the next character or "\r\n" pair, and
      // the next line deletes it like any other selection.
      if (sel_lo(*s) == sel_hi(*s)) s->caret = skip_break(c, 1);
      if (sel_lo(*s) != sel_hi(*s)) replace_sel(h, s, "", true);
      return;
  }
}

// The selection onto the clipboard as text; never a password's.
bool copy_out(HWND h, edit_state* s) {
  // Both tests matter: a multi-line edit created with ES_PASSWORD gets no mask character, yet its
  // text still must not be copied.
  if (s->password || (style_of(h) & ES_PASSWORD)) return false;
  size_t lo = sel_lo(*s), hi = sel_hi(*s);
  if (lo == hi) return false;
  if (!OpenClipboard(h)) return false;
  // Emptying makes this window the clipboard's owner, which has to happen before data is set.
  EmptyClipboard();
  HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE, hi - lo + 1);
  char* p = static_cast<char*>(GlobalLock(g));
  memcpy(p, s->text.data() + lo, hi - lo);
  p[hi - lo] = 0;
  GlobalUnlock(g);
  // Once this succeeds the system owns the block, so it isn't freed here.
  SetClipboardData(CF_TEXT, g);
  CloseClipboard();
  return true;
}

void paste_in(HWND h, edit_state* s) {
  if (style_of(h) & ES_READONLY) return;
  if (!OpenClipboard(h)) return;
  std::string t;
  if (HGLOBAL g = GetClipboardData(CF_TEXT)) {
    size_t n = GlobalSize(g);
    const char* p = static_cast<const char*>(GlobalLock(g));
    // The length is bounded by the block's size, in case the text has no terminating zero.
    if (p) t.assign(p, strnlen(p, n));
    GlobalUnlock(g);
  }
  // The text has been copied by now, so the clipboard is closed before replace_sel notifies the
  // parent, which may want to open it.
  CloseClipboard();
  if (!t.empty()) replace_sel(h, s, t, true);
}

void char_in(HWND h, edit_state* s, char ch) {
  DWORD st = style_of(h);
  unsigned char u = static_cast<unsigned char>(ch);
  // Ctrl+Z, Ctrl+C, Ctrl+X, Ctrl+V.
  if (u == 26 || u == 3 || u == 24 || u == 22) {
    SendMessage(h, u == 26 ? WM_UNDO : u == 3 ? WM_COPY : u == 24 ? WM_CUT : WM_PASTE, 0, 0);
    return;
  }
  // Tested after the shortcuts, so Ctrl+C still copies from a read-only edit.
  if (st & ES_READONLY) {
    MessageBeep(0);
    return;
  }
  if (u == '\b') {
    if (sel_lo(*s) == sel_hi(*s)) {
      size_t c = s->caret;
      if (c == 0) return;
      const std::string& t = s->text;
      // Backspace selects what precedes the caret by moving the anchor, then deletes it. In
      // "ab\r\n" with the caret at 4 the anchor goes to 2, so the break is removed whole.
      s->anchor = (c >= 2 && t[c - 1] == '\n' && t[c - 2] == '\r')
                      ? c - 2
                      : detail::char_step(t, multi(h) ? line_starts(t)[line_of(t, c - 1)] : 0, c, -1);
    }
    replace_sel(h, s, "", true);
    return;
  }
  if (u == '\r' || u == '\n') {
    // Enter stores both bytes, the form that line_end, the arrow keys and Backspace treat as one
    // break. A single line ignores it.
    if (multi(h)) replace_sel(h, s, "\r\n", true);
    return;
  }
  if (u < ' ' && u != '\t') return;
  if (u == '\t' && !multi(h)) return;
  if ((st & ES_NUMBER) && !(u >= '0' && u <= '9')) {
    MessageBeep(0);
    return;
  }
  // Each typed byte is its own undoable change, so it replaces the previous undo copy.
  replace_sel(h, s, std::string(1, ch), true);
}

void paint(HWND h, edit_state* s) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(h, &ps);
  if (!dc) return;
  RECT rc;
  GetClientRect(h, &rc);
  DWORD st = style_of(h);
  HWND parent = GetParent(h);
  bool ro = (st & ES_READONLY) || !IsWindowEnabled(h);
  // A read-only or disabled edit asks its parent with the static control's message. With no
  // parent, or no brush returned, the system colour below is used.
  HBRUSH bg = parent ? reinterpret_cast<HBRUSH>(SendMessage(parent, ro ? WM_CTLCOLORSTATIC : WM_CTLCOLOREDIT,
                                                            reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(h)))
                     : nullptr;
  if (!bg) bg = GetSysColorBrush(ro ? COLOR_BTNFACE : COLOR_WINDOW);
  FillRect(dc, &rc, bg);
  HGDIOBJ old = SelectObject(dc, s->font ? static_cast<HGDIOBJ>(s->font) : GetStockObject(DEFAULT_GUI_FONT));
  int lh = line_height(dc);
  std::vector<size_t> starts = multi(h) ? line_starts(s->text) : std::vector<size_t>{0};
  bool show_sel = s->focus || (st & ES_NOHIDESEL);
  size_t lo = sel_lo(*s), hi = sel_hi(*s);
  COLORREF text_c = GetSysColor(IsWindowEnabled(h) ? COLOR_WINDOWTEXT : COLOR_GRAYTEXT);
  for (size_t ln = multi(h) ? s->first_line : 0; ln < starts.size(); ++ln) {
    int y = multi(h) ? static_cast<int>(ln - s->first_line) * lh : 1;
    // Lines below the client aren't measured or drawn.
    if (y > rc.bottom) break;
    size_t a = starts[ln], b = multi(h) ? line_end(s->text, a) : s->text.size();
    std::vector<vis_run> runs = line_runs(h, dc, *s, a, b);
    // Has to match the x that place_caret computes, or the caret would stand apart from the text.
    int x0 = 2 - s->scroll_x + line_origin(h, runs_width(runs));
    SetBkMode(dc, TRANSPARENT);
    for (const vis_run& run : runs) {
      // Up to three parts: before, inside and after the selection, laid from
      // the run's right edge when it reads right to left.
      size_t cuts[4] = {run.a, std::clamp(lo, run.a, run.b), std::clamp(hi, run.a, run.b), run.b};
      int x = x0 + (run.rtl ? run.x + run.w : run.x);
      for (int r = 0; r < 3; ++r) {
        std::string part = shown(*s, s->text.substr(cuts[r], cuts[r + 1] - cuts[r]));
        if (part.empty()) continue;
        bool sel = r == 1 && show_sel;
        int w = text_width(dc, part);
        int px = run.rtl ? x - w : x;
        if (sel) {
          RECT sr{px, y, px + w, y + lh};
          FillRect(dc, &sr, GetSysColorBrush(COLOR_HIGHLIGHT));
        }
        SetTextColor(dc, sel ? GetSysColor(COLOR_HIGHLIGHTTEXT) : text_c);
        ExtTextOut(dc, px, y, run.rtl ? ETO_RTLREADING : 0, nullptr, part.c_str(), static_cast<UINT>(part.size()),
                   nullptr);
        x = run.rtl ? x - w : x + w;
      }
    }
  }
  SelectObject(dc, old);
  EndPaint(h, &ps);
}

// The edit's context menu at a screen point (-1, -1: below the caret):
// Undo, Cut, Copy, Paste, Delete and Select All, each grayed when it could
// do nothing (a password is never cut or copied); the choice is sent to the
// edit as its message.
void context_menu(HWND h, edit_state* s, LPARAM lp) {
  if (GetFocus() != h) SetFocus(h);
  bool ro = style_of(h) & ES_READONLY, sel = sel_lo(*s) != sel_hi(*s);
  bool all = sel_lo(*s) == 0 && sel_hi(*s) == s->text.size();
  auto gray = [](bool on) { return on ? MF_STRING : MF_STRING | MF_GRAYED; };
  HMENU m = CreatePopupMenu();
  // Menu ids are message numbers, so the chosen id can be sent to the edit directly.
  AppendMenu(m, gray(s->can_undo && !ro), WM_UNDO, "&Undo");
  AppendMenu(m, MF_SEPARATOR, 0, nullptr);
  AppendMenu(m, gray(sel && !ro && !s->password), WM_CUT, "Cu&t");
  AppendMenu(m, gray(sel && !s->password), WM_COPY, "&Copy");
  AppendMenu(m, gray(!ro && IsClipboardFormatAvailable(CF_TEXT)), WM_PASTE, "&Paste");
  AppendMenu(m, gray(sel && !ro), WM_CLEAR, "&Delete");
  AppendMenu(m, MF_SEPARATOR, 0, nullptr);
  AppendMenu(m, gray(!s->text.empty() && !all), EM_SETSEL, "Select &All");
  POINT p{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
  // Only the low 32 bits are compared, since LPARAM is wider on 64-bit systems. Both words at -1
  // mean the menu was asked for without a pointer position.
  if ((lp & 0xFFFFFFFF) == 0xFFFFFFFF) {
    GetCaretPos(&p);
    ClientToScreen(h, &p);
  }
  auto cmd = static_cast<UINT>(TrackPopupMenu(m, TPM_RETURNCMD | TPM_RIGHTBUTTON, p.x, p.y, 0, h, nullptr));
  DestroyMenu(m);
  // Select All needs its range in the parameters; the others take none. 0 means that nothing was
  // chosen.
  if (cmd == EM_SETSEL) SendMessage(h, EM_SETSEL, 0, -1);
  else if (cmd) SendMessage(h, cmd, 0, 0);
}

LRESULT edit_proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    auto st = std::make_unique<edit_state>();
    if (style_of(h) & ES_PASSWORD && !multi(h)) st->password = '*';
    {
      detail::states_of<edit_state>().put(h, std::move(st));
    }
    auto* cs = reinterpret_cast<CREATESTRUCT*>(lp);
    if (cs && cs->lpszName) state_of(h)->text = cs->lpszName;
    return DefWindowProc(h, msg, wp, lp);
  }
  edit_state* s = state_of(h);
  // Messages can arrive before WM_NCCREATE or after WM_NCDESTROY, when there is no state to work
  // on.
  if (!s) return DefWindowProc(h, msg, wp, lp);
  LRESULT flag;
  if (detail::edit_flags(s, msg, wp, &flag)) return flag;
  switch (msg) {
    case WM_NCDESTROY: {
      // The state is gone after this, so s must not be used again.
      detail::states_of<edit_state>().drop(h);
      return 0;
    }
    case WM_GETDLGCODE:
      return detail::edit_dlg_code(h, lp);
    case WM_SETTEXT: {
      s->text = lp ? reinterpret_cast<const char*>(lp) : "";
      if (!multi(h)) {
        size_t nl = s->text.find_first_of("\r\n");
        if (nl != std::string::npos) s->text.erase(nl);
      }
      if (s->text.size() > s->limit) s->text.resize(s->limit);
      // Old offsets could lie beyond the new text, so selection and scrolling start over, and undo
      // is closed.
      s->anchor = s->caret = 0;
      s->modified = false;
      s->can_undo = false;
      s->scroll_x = 0;
      s->first_line = 0;
      // A multi-line edit sends neither notification for text set by a program.
      if (!multi(h)) notify(h, EN_UPDATE);
      changed_view(h, s);
      if (!multi(h)) notify(h, EN_CHANGE);
      return TRUE;
    }
    case WM_GETTEXT:
      return detail::copy_text(s->text, wp, lp);
    case WM_GETTEXTLENGTH:
      return static_cast<LRESULT>(s->text.size());
    case WM_CHAR:
      char_in(h, s, static_cast<char>(wp & 0xFF));
      return 0;
    case WM_KEYDOWN:
      key_down(h, s, static_cast<int>(wp));
      return 0;
    case EM_GETSEL:
      return detail::get_sel(sel_lo(*s), sel_hi(*s), wp, lp);
    case EM_SETSEL:
      // wParam is unsigned; going through a signed type keeps -1 negative for set_sel.
      set_sel(h, s, static_cast<long>(static_cast<intptr_t>(wp)), static_cast<long>(lp));
      return 0;
    case EM_REPLACESEL:
      replace_sel(h, s, lp ? reinterpret_cast<const char*>(lp) : "", wp != 0);
      return 0;
    case EM_LIMITTEXT:
      // 0 restores the maximum. Text already longer isn't cut; it just can't grow: with limit 5
      // and 8 bytes, typing adds nothing and EN_MAXTEXT goes out.
      s->limit = wp ? std::min<size_t>(static_cast<size_t>(wp), MAX_LIMIT) : MAX_LIMIT;
      return 0;
    case EM_UNDO:
    case WM_UNDO: {
      if (!s->can_undo || (style_of(h) & ES_READONLY)) return FALSE;
      // One level: undoing again redoes.
      std::swap(s->text, s->undo_text);
      // The selection is swapped along with the text because its offsets fit only the text they
      // were saved with.
      std::swap(s->anchor, s->undo_anchor);
      std::swap(s->caret, s->undo_caret);
      s->modified = true;
      notify(h, EN_UPDATE);
      changed_view(h, s);
      notify(h, EN_CHANGE);
      return TRUE;
    }
    case EM_GETLINECOUNT:
      return multi(h) ? static_cast<LRESULT>(line_starts(s->text).size()) : 1;
    case EM_LINEINDEX: {
      if (!multi(h)) return static_cast<intptr_t>(wp) <= 0 ? 0 : -1;
      std::vector<size_t> v = line_starts(s->text);
      intptr_t ln = static_cast<intptr_t>(wp);
      // A negative index asks for the caret's line; a line past the last one gives -1.
      if (ln < 0) ln = static_cast<intptr_t>(line_of(s->text, s->caret));
      return ln < static_cast<intptr_t>(v.size()) ? static_cast<LRESULT>(v[static_cast<size_t>(ln)]) : -1;
    }
    case EM_LINEFROMCHAR: {
      if (!multi(h)) return 0;
      intptr_t at = static_cast<intptr_t>(wp);
      size_t pos = at < 0 ? s->caret : std::min(static_cast<size_t>(at), s->text.size());
      return static_cast<LRESULT>(line_of(s->text, pos));
    }
    case EM_LINELENGTH: {
      intptr_t at = static_cast<intptr_t>(wp);
      size_t pos = at < 0 ? s->caret : std::min(static_cast<size_t>(at), s->text.size());
      size_t start = multi(h) ? line_starts(s->text)[line_of(s->text, pos)] : 0;
      return static_cast<LRESULT>((multi(h) ? line_end(s->text, start) : s->text.size()) - start);
    }
    case EM_GETLINE: {
      // The buffer's first WORD is its size; the line is copied without a
      // terminating zero.
      char* buf = reinterpret_cast<char*>(lp);
      if (!buf) return 0;
      WORD size;
      // Read before the line is copied, which overwrites these bytes. memcpy is used because buf
      // need not be aligned for a WORD.
      memcpy(&size, buf, sizeof size);
      std::vector<size_t> v = multi(h) ? line_starts(s->text) : std::vector<size_t>{0};
      size_t ln = multi(h) ? static_cast<size_t>(wp) : 0;
      if (ln >= v.size()) return 0;
      size_t end = multi(h) ? line_end(s->text, v[ln]) : s->text.size();
      size_t n = std::min<size_t>(end - v[ln], size);
      memcpy(buf, s->text.data() + v[ln], n);
      return static_cast<LRESULT>(n);
    }
    case EM_SCROLLCARET:
      changed_view(h, s);
      return TRUE;
    case EM_SETREADONLY: {
      LONG_PTR st = GetWindowLongPtr(h, GWL_STYLE);
      // The style bit is the only record of read-only, and the editing paths test it through
      // style_of.
      SetWindowLongPtr(h, GWL_STYLE, wp ? (st | ES_READONLY) : (st & ~static_cast<LONG_PTR>(ES_READONLY)));
      InvalidateRect(h, nullptr, TRUE);
      return TRUE;
    }
    case EM_SETPASSWORDCHAR:
      if (!multi(h)) {
        s->password = static_cast<char>(wp);
        LONG_PTR st = GetWindowLongPtr(h, GWL_STYLE);
        // Keeps the style in step with the mask character, since copy_out looks at both.
        SetWindowLongPtr(h, GWL_STYLE, wp ? (st | ES_PASSWORD) : (st & ~static_cast<LONG_PTR>(ES_PASSWORD)));
        changed_view(h, s);
      }
      return 0;
    case EM_GETPASSWORDCHAR:
      return static_cast<unsigned char>(s->password);
    case WM_COPY:
      copy_out(h, s);
      return 0;
    case WM_CUT:
      // The text is removed only after it has reached the clipboard, so a clipboard that won't
      // open loses nothing.
      if (!(style_of(h) & ES_READONLY) && copy_out(h, s)) replace_sel(h, s, "", true);
      return 0;
    case WM_PASTE:
      paste_in(h, s);
      return 0;
    case WM_CLEAR:
      if (!(style_of(h) & ES_READONLY) && sel_lo(*s) != sel_hi(*s)) replace_sel(h, s, "", true);
      return 0;
    case WM_SETFOCUS: {
      HGDIOBJ old;
      HDC dc = font_dc(h, s, &old);
      int lh = line_height(dc);
      SelectObject(dc, old);
      ReleaseDC(h, dc);
      // place_caret is passed as a callback because it does nothing until s->focus is true.
      detail::gain_focus(h, s->focus, lh, [&] { place_caret(h, s); }, EN_SETFOCUS);
      return 0;
    }
    case WM_KILLFOCUS:
      detail::lose_focus(h, s->focus, EN_KILLFOCUS);
      return 0;
    case WM_LBUTTONDOWN:
    case WM_MOUSEMOVE: {
      if (!detail::press_or_drag(h, msg, s->selecting)) return 0;
      HGDIOBJ old;
      HDC dc = font_dc(h, s, &old);
      point_line pl = line_at_point(h, s, dc, lp);
      size_t at = hit(h, dc, *s, pl.start, pl.end, pl.x);
      SelectObject(dc, old);
      ReleaseDC(h, dc);
      // A drag always extends, so the anchor stays where the button went down; a click does so
      // only with Shift.
      bool extend = msg == WM_MOUSEMOVE || (wp & MK_SHIFT);
      move_caret(h, s, at, extend);
      return 0;
    }
    case WM_LBUTTONDBLCLK: {
      // The word under the pointer (a password is one word: all of it).
      HGDIOBJ old;
      HDC dc = font_dc(h, s, &old);
      point_line pl = line_at_point(h, s, dc, lp);
      size_t start = pl.start, end = pl.end;
      int x = pl.x;
      size_t at = hit(h, dc, *s, start, end, x);
      // The character whose cell holds x: the one after the position or the
      // one before it.
      std::vector<vis_run> runs = line_runs(h, dc, *s, start, end);
      int rx = x - line_origin(h, runs_width(runs));
      auto holds = [&](size_t c) {
        for (const vis_run& r : runs) {
          if (c < r.a || c >= r.b) continue;
          size_t e = std::min(r.b, detail::char_step(s->text, c, c, 1));
          int w1 = text_width(dc, shown(*s, s->text.substr(r.a, c - r.a)));
          int w2 = text_width(dc, shown(*s, s->text.substr(r.a, e - r.a)));
          // The cell is measured from the run's right edge when it reads right to left, so its two
          // sides swap roles.
          int x0 = r.rtl ? r.x + r.w - w2 : r.x + w1, x1 = r.rtl ? r.x + r.w - w1 : r.x + w2;
          return rx >= x0 && rx < x1;
        }
        return false;
      };
      // hit returns the nearest edge, which may be the far side of the character clicked. With
      // 10-pixel characters and x at 17 it returns 2, but the cell from 10 to 20 belongs to
      // character 1, so the position steps back.
      size_t before = at > start ? detail::char_step(s->text, start, at, -1) : at;
      if (before != at && holds(before)) at = before;
      SelectObject(dc, old);
      ReleaseDC(h, dc);
      auto [lo, hi] = s->password ? std::pair<size_t, size_t>{start, end}
                                  : detail::word_at(s->text, at, start, end, true);
      s->anchor = lo;
      s->caret = hi;
      changed_view(h, s);
      return 0;
    }
    case WM_LBUTTONUP:
      detail::release_press(h, s->selecting);
      return 0;
    case WM_CONTEXTMENU:
      context_menu(h, s, lp);
      return 0;
    case WM_SETFONT:
      // The handle is kept but never deleted here, so whoever set the font must keep it alive
      // while the edit uses it.
      s->font = reinterpret_cast<HFONT>(wp);
      if (lp) changed_view(h, s);
      return 0;
    case WM_GETFONT:
      return reinterpret_cast<LRESULT>(s->font);
    case WM_ENABLE:
      // The background and text colours depend on whether the window is enabled.
      InvalidateRect(h, nullptr, TRUE);
      return 0;
  }
  return detail::self_painted(h, msg, wp, lp, [&] { paint(h, s); });
}

}  // namespace

LRESULT detail::edit_dlg_code(HWND h, LPARAM lp) {
  LRESULT code = DLGC_HASSETSEL | DLGC_WANTCHARS | DLGC_WANTARROWS;
  if (multi(h)) {
    code |= DLGC_WANTALLKEYS;
    // Without ES_WANTRETURN, Enter and Escape still reach the dialog.
    auto* m = reinterpret_cast<MSG*>(lp);
    // A query without a message keeps DLGC_WANTALLKEYS. With a Tab key press in lp the flag is
    // removed, so the dialog can move the focus.
    if (m && m->message == WM_KEYDOWN &&
        ((m->wParam == static_cast<WPARAM>(VK_RETURN) && !(style_of(h) & ES_WANTRETURN)) ||
         m->wParam == static_cast<WPARAM>(VK_ESCAPE) || m->wParam == static_cast<WPARAM>(VK_TAB)))
      code &= ~DLGC_WANTALLKEYS;
  }
  return code;
}

LRESULT detail::copy_text(const std::string& t, WPARAM size, LPARAM out) {
  char* buf = reinterpret_cast<char*>(out);
  // A size of 0 has to leave here, or the subtraction below would wrap around to a huge count.
  if (!buf || size == 0) return 0;
  // One byte is reserved for the zero: "hello" with size 4 copies "hel" and returns 3, the zero
  // not counted.
  size_t n = std::min(t.size(), static_cast<size_t>(size) - 1);
  memcpy(buf, t.data(), n);
  buf[n] = 0;
  return static_cast<LRESULT>(n);
}

void detail::register_edit_class() {
  // Without CS_DBLCLKS the window would get no WM_LBUTTONDBLCLK, and selecting a word by
  // double-click would stop working.
  register_control("Edit", edit_proc, CS_DBLCLKS | CS_PARENTDC, LoadCursor(nullptr, IDC_IBEAM));
}

}  // namespace w32
