// The rich edit class ("RICHEDIT"): text with character formats per
// character and paragraph formats per paragraph, laid out in lines
// (word-wrapped, aligned, indented, tabbed, bulleted) in the formatting
// rectangle; the EM_ messages of the formats, the selection, streaming
// (text and RTF), printing (EM_FORMATRANGE) and the EN_ notifications the
// event mask asks for. Paragraphs end with "\r\n".
#include "platform/w32/ctl/states.h"
#include "platform/w32/ctl/richedit.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/w32/clipboard.h"
#include "platform/w32/image.h"
#include "platform/w32/input.h"
#include "platform/w32/state.h"

namespace w32 {

namespace {

constexpr size_t DEFAULT_LIMIT = 32767;
constexpr LONG DEFAULT_TAB = 720;  // twips

struct piece {
  size_t a, b;  // bytes [a, b) drawn in one font
  int x, w;     // pixels from the line's left
  uint32_t cf;
  bool rtl = false;  // read right to left: its first byte at its right edge
};

struct line {
  size_t a, b;  // its bytes, with the break that ends it
  int y, h, ascent;
  int bullet_x = -1;
  int start_x = 0;  // where an empty line's caret stands
  std::vector<piece> pieces;
};

// Lines of a document at one width, measured on one context.
struct layout {
  std::vector<line> lines;
  int height = 0;
};

struct fonts {
  int dpi = 96;
  std::map<uint32_t, HFONT> by_cf;
  ~fonts() { clear(); }
  void clear() {
    for (auto& [k, f] : by_cf) DeleteObject(f);
    by_cf.clear();
  }
  HFONT get(const rtf::document& d, uint32_t cf) {
    auto it = by_cf.find(cf);
    if (it != by_cf.end()) return it->second;
    const rtf::char_format& f = cf < d.formats.size() ? d.formats[cf] : d.formats[0];
    int px = std::max(1, MulDiv(f.height, dpi, 1440));
    HFONT h = CreateFont(-px, 0, 0, 0, (f.effects & CFE_BOLD) ? FW_BOLD : FW_NORMAL, (f.effects & CFE_ITALIC) != 0,
                         (f.effects & CFE_UNDERLINE) != 0, (f.effects & CFE_STRIKEOUT) != 0, f.charset, 0, 0, 0,
                         f.pitch, f.face.c_str());
    by_cf[cf] = h;
    return h;
  }
};

struct re_state {
  rtf::document doc;  // in the thread's ANSI code page
  size_t anchor = 0, caret = 0;
  size_t limit = DEFAULT_LIMIT;
  bool modified = false;
  DWORD mask = 0;
  bool bk_sys = true;
  COLORREF bk = 0;
  RECT fmt{};
  bool fmt_set = false;
  bool focus = false, selecting = false, hide_sel = false;
  int scroll_y = 0;
  std::optional<uint32_t> ins_cf;  // the format typed next at an empty selection
  bool can_undo = false;
  rtf::document undo_doc;
  size_t undo_anchor = 0, undo_caret = 0;
  // The screen's layout, made when first needed after a change.
  fonts screen;
  std::optional<layout> lay;
  int lay_width = -1;
  int sent_height = -1;  // the last height EN_REQUESTRESIZE told
  CHARRANGE told{-1, -1};
  // EM_FORMATRANGE's layout, kept between pages until released.
  fonts print, print_draw;  // for the target, and for drawing elsewhere
  std::optional<layout> print_lay;
  HDC print_dc = nullptr;
  int print_width = -1;
};

re_state* state_of(HWND h) { return detail::states_of<re_state>().get(h); }

DWORD style_of(HWND h) { return static_cast<DWORD>(GetWindowLongPtr(h, GWL_STYLE)); }
bool multi(HWND h) { return style_of(h) & ES_MULTILINE; }
size_t sel_lo(const re_state& s) { return std::min(s.anchor, s.caret); }
size_t sel_hi(const re_state& s) { return std::max(s.anchor, s.caret); }

void command(HWND h, UINT code) { detail::command_parent(h, code); }
LRESULT notify(HWND h, NMHDR* hdr, UINT code) {
  hdr->hwndFrom = h;
  hdr->idFrom = static_cast<UINT_PTR>(GetDlgCtrlID(h));
  hdr->code = code;
  HWND p = GetParent(h);
  return p ? SendMessage(p, WM_NOTIFY, hdr->idFrom, reinterpret_cast<LPARAM>(hdr)) : 0;
}

// The format from a LOGFONT (the window's font).
rtf::char_format format_of_font(HFONT f) {
  rtf::char_format cf;
  LOGFONT lf{};
  if (!f) f = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  if (GetObject(f, sizeof lf, &lf)) {
    if (lf.lfFaceName[0]) cf.face = lf.lfFaceName;
    LONG px = lf.lfHeight < 0 ? -lf.lfHeight : lf.lfHeight;
    if (px > 0) cf.height = MulDiv(px, 1440, 96);
    if (lf.lfWeight >= FW_BOLD) cf.effects |= CFE_BOLD;
    if (lf.lfItalic) cf.effects |= CFE_ITALIC;
    if (lf.lfUnderline) cf.effects |= CFE_UNDERLINE;
    if (lf.lfStrikeOut) cf.effects |= CFE_STRIKEOUT;
    cf.charset = lf.lfCharSet;
    cf.pitch = lf.lfPitchAndFamily;
  }
  return cf;
}

RECT format_rect(HWND h, re_state* s) {
  if (s->fmt_set) return s->fmt;
  RECT rc;
  GetClientRect(h, &rc);
  return rc;
}

// Paragraph starts (byte offsets).
std::vector<size_t> para_starts(const std::string& t) {
  std::vector<size_t> v{0};
  for (size_t i = 0; i + 1 < t.size(); ++i)
    if (t[i] == '\r' && t[i + 1] == '\n') v.push_back(i + 2);
  return v;
}
size_t para_of(const std::vector<size_t>& starts, size_t pos) {
  return static_cast<size_t>(std::upper_bound(starts.begin(), starts.end(), pos) - starts.begin()) - 1;
}

int text_width(HDC dc, const char* p, size_t n) {
  SIZE sz{};
  GetTextExtentPoint32(dc, p, static_cast<int>(n), &sz);
  return sz.cx;
}

// Puts a line's pieces in visual order from x 0: split where the embedding
// level changes, runs reordered by level (right-to-left paragraphs and
// right-to-left text inside left-to-right ones).
void order_line(const rtf::document& d, HDC dc, fonts& fs, line& ln, bool rtl) {
  if (ln.pieces.empty()) return;
  size_t a = ln.pieces.front().a, b = ln.pieces.back().b;
  std::vector<unsigned char> lv = detail::bidi_levels(d.text.data() + a, b - a, rtl);
  std::vector<piece> split;
  std::vector<unsigned char> levels;
  for (const piece& pc : ln.pieces) {
    size_t m = pc.a;
    while (m < pc.b) {
      size_t e = m + 1;
      if (d.text[pc.a] == '\t') e = pc.b;
      while (e < pc.b && lv[e - a] == lv[m - a]) ++e;
      piece q = pc;
      q.a = m;
      q.b = e;
      if (m != pc.a || e != pc.b) {
        SelectObject(dc, fs.get(d, pc.cf));
        q.w = text_width(dc, d.text.data() + m, e - m);
      }
      q.rtl = (lv[m - a] & 1) != 0;
      split.push_back(q);
      levels.push_back(lv[m - a]);
      m = e;
    }
  }
  std::vector<piece> out;
  int x = 0;
  for (size_t k : detail::bidi_visual_order(levels)) {
    piece q = split[k];
    q.x = x;
    x += q.w;
    out.push_back(q);
  }
  ln.pieces = std::move(out);
}

// Lays the document out `width` pixels wide on `dc` (its fonts made for
// the context's pixels per inch).
layout lay_out(const rtf::document& d, HDC dc, fonts& fs, int width, bool wrap) {
  layout out;
  int dpi = fs.dpi;
  auto px = [&](LONG tw) { return MulDiv(tw, dpi, 1440); };
  std::vector<size_t> starts = para_starts(d.text);
  int y = 0;
  HGDIOBJ old = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
  auto metrics = [&](uint32_t cf, int* h, int* asc) {
    SelectObject(dc, fs.get(d, cf));
    TEXTMETRIC tm{};
    GetTextMetrics(dc, &tm);
    *h = std::max<int>(1, tm.tmHeight);
    *asc = tm.tmAscent;
  };
  for (size_t p = 0; p < starts.size(); ++p) {
    const rtf::para_format& pf = p < d.paras.size() ? d.paras[p] : d.paras.back();
    size_t a = starts[p];
    size_t end = p + 1 < starts.size() ? starts[p + 1] - 2 : d.text.size();
    size_t next = p + 1 < starts.size() ? starts[p + 1] : d.text.size();
    int start_x = px(pf.start), rest_x = px(pf.start + pf.offset), right = px(pf.right);
    int bullet_w = 0, bullet_glyph = 0;
    if (pf.numbering == PFN_BULLET) {
      SelectObject(dc, fs.get(d, a < d.cf.size() ? d.cf[a] : d.end_cf));
      bullet_glyph = text_width(dc, "\xE2\x80\xA2", 3);
      bullet_w = bullet_glyph + px(180);
      rest_x = std::max(rest_x, start_x + bullet_w);
    }
    bool first_line = true;
    size_t i = a;
    do {
      line ln;
      ln.a = i;
      int left = first_line ? (bullet_w ? std::max(start_x + bullet_w, rest_x) : start_x) : rest_x;
      if (first_line && bullet_w) ln.bullet_x = start_x;
      int room = std::max(1, width - right - left);
      int x = 0;
      size_t j = i;
      // Words (with their trailing spaces), tabs and line breaks in turn.
      while (j < end) {
        if (d.text[j] == '\v') {
          ++j;
          break;
        }
        size_t k = j;
        if (d.text[j] == '\t') {
          k = j + 1;
        } else {
          while (k < end && d.text[k] != ' ' && d.text[k] != '\t' && d.text[k] != '\v') ++k;
          while (k < end && d.text[k] == ' ') ++k;
        }
        // The word's pieces, one per format.
        std::vector<piece> word;
        int wx = x;
        if (d.text[j] == '\t') {
          int stop = 0;
          for (LONG t : pf.tabs)
            if (px(t) > left + x) {
              stop = px(t) - left;
              break;
            }
          if (!stop) {
            int step = std::max(1, px(DEFAULT_TAB));
            stop = ((left + x) / step + 1) * step - left;
          }
          word.push_back(piece{j, k, wx, stop - x, d.cf[j]});
          wx = stop;
        } else {
          size_t m = j;
          while (m < k) {
            uint32_t cf = d.cf[m];
            size_t e = m + 1;
            while (e < k && d.cf[e] == cf) ++e;
            SelectObject(dc, fs.get(d, cf));
            int w = text_width(dc, d.text.data() + m, e - m);
            word.push_back(piece{m, e, wx, w, cf});
            wx += w;
            m = e;
          }
        }
        // Trailing spaces may hang past the edge.
        size_t vis = k;
        while (vis > j && d.text[vis - 1] == ' ') --vis;
        int vis_w = wx - x;
        if (vis < k && !word.empty() && d.text[j] != '\t') {
          const piece& lp = word.back();
          SelectObject(dc, fs.get(d, lp.cf));
          vis_w = lp.x + text_width(dc, d.text.data() + lp.a, std::max(lp.a, vis) - lp.a) - x;
        }
        if (wrap && !ln.pieces.empty() && x + vis_w > room) break;
        for (piece& pc : word) ln.pieces.push_back(pc);
        x = wx;
        j = k;
      }
      if (j >= end) j = next;
      ln.b = j;
      // Height: the tallest font on the line (an empty line's own).
      ln.h = 1;
      ln.ascent = 0;
      int h, asc;
      if (ln.pieces.empty()) {
        metrics(ln.a < d.cf.size() ? d.cf[ln.a] : d.end_cf, &h, &asc);
        ln.h = h;
        ln.ascent = asc;
      }
      int below = 0;
      for (const piece& pc : ln.pieces) {
        metrics(pc.cf, &h, &asc);
        ln.ascent = std::max(ln.ascent, asc);
        below = std::max(below, h - asc);
      }
      if (!ln.pieces.empty()) ln.h = ln.ascent + below;
      // Alignment: the line's visible width against the room.
      int used = 0;
      for (const piece& pc : ln.pieces) {
        size_t e = pc.b;
        while (e > pc.a && d.text[e - 1] == ' ' && &pc == &ln.pieces.back()) --e;
        SelectObject(dc, fs.get(d, pc.cf));
        int w = d.text[pc.a] == '\t' ? pc.w : text_width(dc, d.text.data() + pc.a, e - pc.a);
        used = std::max(used, pc.x + w);
      }
      // From the paragraph's start side: the left, or the right for a
      // right-to-left paragraph (its indents and alignment mirrored).
      int shift = left;
      if (pf.align == PFA_RIGHT) shift += std::max(0, room - used);
      if (pf.align == PFA_CENTER) shift += std::max(0, room - used) / 2;
      bool rtl = (pf.effects & PFE_RTLPARA) != 0;
      bool plain = !rtl;
      for (size_t q = ln.a; q < j && plain; ++q) plain = static_cast<unsigned char>(d.text[q]) < 0x80;
      if (!plain) order_line(d, dc, fs, ln, rtl);
      int total = 0;
      for (const piece& pc : ln.pieces) total = std::max(total, pc.x + pc.w);
      int x0 = rtl ? width - shift - total : shift;
      for (piece& pc : ln.pieces) pc.x += x0;
      ln.start_x = rtl ? width - shift : shift;
      if (rtl && ln.bullet_x >= 0) ln.bullet_x = width - start_x - bullet_glyph;
      ln.y = y;
      y += ln.h;
      out.lines.push_back(std::move(ln));
      i = j;
      first_line = false;
    } while (i < end);
  }
  SelectObject(dc, old);
  out.height = y;
  return out;
}

const layout& screen_layout(HWND h, re_state* s) {
  RECT fr = format_rect(h, s);
  int width = std::max(1, static_cast<int>(fr.right - fr.left));
  if (!s->lay || s->lay_width != width) {
    HDC dc = GetDC(h);
    s->screen.dpi = GetDeviceCaps(dc, LOGPIXELSY);
    if (s->screen.dpi <= 0) s->screen.dpi = 96;
    bool wrap = multi(h) && !(style_of(h) & WS_HSCROLL);
    s->lay = lay_out(s->doc, dc, s->screen, width, wrap);
    s->lay_width = width;
    ReleaseDC(h, dc);
  }
  return *s->lay;
}

void dirty(re_state* s) {
  s->lay.reset();
  s->screen.clear();
}

size_t line_index(const layout& l, size_t pos) {
  for (size_t i = 0; i < l.lines.size(); ++i)
    if (pos < l.lines[i].b) return i;
  return l.lines.empty() ? 0 : l.lines.size() - 1;
}

// The pixel x of a position on its line: after the character before it
// (its trailing edge), at the line's start before the first one.
int x_of(HWND h, re_state* s, const line& ln, size_t pos) {
  if (ln.pieces.empty()) return ln.start_x;  // where its paragraph's text would start
  const piece* last = nullptr;
  for (const piece& pc : ln.pieces) {
    if (!last || pc.b > last->b) last = &pc;
    bool lead = pos <= ln.a && pos == pc.a;
    if (!lead && !(pos > ln.a && pos > pc.a && pos <= pc.b)) continue;
    if (lead) return pc.rtl ? pc.x + pc.w : pc.x;
    if (s->doc.text[pc.a] == '\t') return pc.rtl ? pc.x : pc.x + pc.w;
    HDC dc = GetDC(h);
    HGDIOBJ old = SelectObject(dc, s->screen.get(s->doc, pc.cf));
    int w = text_width(dc, s->doc.text.data() + pc.a, pos - pc.a);
    SelectObject(dc, old);
    ReleaseDC(h, dc);
    return pc.rtl ? pc.x + pc.w - w : pc.x + w;
  }
  return last->rtl ? last->x : last->x + last->w;  // past the pieces: the line's logical end
}

size_t pos_at(HWND h, re_state* s, int x, int y) {
  const layout& l = screen_layout(h, s);
  if (l.lines.empty()) return 0;
  size_t li = 0;
  while (li + 1 < l.lines.size() && y >= l.lines[li].y + l.lines[li].h) ++li;
  const line& ln = l.lines[li];
  size_t end = ln.b;
  // Not past the line's break.
  while (end > ln.a && (s->doc.text[end - 1] == '\n' || s->doc.text[end - 1] == '\r' || s->doc.text[end - 1] == '\v'))
    --end;
  if (li + 1 < l.lines.size() && end == ln.b && end > ln.a && s->doc.text[end - 1] == ' ') --end;
  size_t best = ln.a;
  int best_d = 1 << 30;
  for (size_t p = ln.a; p <= end; ++p) {
    if (p > ln.a && p < s->doc.text.size() && (static_cast<unsigned char>(s->doc.text[p]) & 0xC0) == 0x80) continue;
    int d = std::abs(x_of(h, s, ln, p) - x);
    if (d < best_d) {
      best_d = d;
      best = p;
    }
  }
  return best;
}

// The character under a point: of the two beside the nearest caret
// position, the one whose cell holds x (the nearest position otherwise).
size_t char_at(HWND h, re_state* s, int x, int y) {
  size_t at = pos_at(h, s, x, y);
  const layout& l = screen_layout(h, s);
  if (l.lines.empty()) return at;
  const line& ln = l.lines[line_index(l, at)];
  size_t before = at;
  while (before > ln.a && (static_cast<unsigned char>(s->doc.text[before - 1]) & 0xC0) == 0x80) --before;
  if (before > ln.a) --before;
  while (before > ln.a && (static_cast<unsigned char>(s->doc.text[before]) & 0xC0) == 0x80) --before;
  for (size_t c : {before, at}) {
    for (const piece& pc : ln.pieces) {
      if (c < pc.a || c >= pc.b) continue;
      size_t e = c + 1;
      while (e < pc.b && (static_cast<unsigned char>(s->doc.text[e]) & 0xC0) == 0x80) ++e;
      HDC dc = GetDC(h);
      HGDIOBJ old = SelectObject(dc, s->screen.get(s->doc, pc.cf));
      int w1 = text_width(dc, s->doc.text.data() + pc.a, c - pc.a);
      int w2 = text_width(dc, s->doc.text.data() + pc.a, e - pc.a);
      SelectObject(dc, old);
      ReleaseDC(h, dc);
      int x0 = pc.rtl ? pc.x + pc.w - w2 : pc.x + w1, x1 = pc.rtl ? pc.x + pc.w - w1 : pc.x + w2;
      if (x >= x0 && x < x1) return c;
    }
  }
  return at;
}

void place_caret(HWND h, re_state* s) {
  if (!s->focus) return;
  const layout& l = screen_layout(h, s);
  RECT fr = format_rect(h, s);
  if (l.lines.empty()) return;
  const line& ln = l.lines[line_index(l, s->caret)];
  int x = x_of(h, s, ln, s->caret);
  SetCaretPos(fr.left + x, fr.top + ln.y - s->scroll_y);
}

void scroll_to_caret(HWND h, re_state* s) {
  const layout& l = screen_layout(h, s);
  if (l.lines.empty()) return;
  RECT fr = format_rect(h, s);
  int room = fr.bottom - fr.top;
  const line& ln = l.lines[line_index(l, s->caret)];
  if (ln.y < s->scroll_y) s->scroll_y = ln.y;
  if (ln.y + ln.h > s->scroll_y + room) s->scroll_y = ln.y + ln.h - room;
  if (s->scroll_y < 0) s->scroll_y = 0;
}

void update_scrollbar(HWND h, re_state* s) {
  if (!(style_of(h) & WS_VSCROLL)) return;
  const layout& l = screen_layout(h, s);
  RECT fr = format_rect(h, s);
  SCROLLINFO si{};
  si.cbSize = sizeof si;
  si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
  si.nMin = 0;
  si.nMax = std::max(0, l.height - 1);
  si.nPage = static_cast<UINT>(std::max(0, static_cast<int>(fr.bottom - fr.top)));
  si.nPos = s->scroll_y;
  SetScrollInfo(h, SB_VERT, &si, TRUE);
}

WORD sel_type(const re_state& s) {
  size_t n = sel_hi(s) - sel_lo(s);
  return n == 0 ? SEL_EMPTY : n == 1 ? SEL_TEXT : static_cast<WORD>(SEL_TEXT | SEL_MULTICHAR);
}

// Told after each change of the selection, when the mask asks.
void sel_changed(HWND h, re_state* s) {
  CHARRANGE now{static_cast<LONG>(sel_lo(*s)), static_cast<LONG>(sel_hi(*s))};
  if (now.cpMin == s->told.cpMin && now.cpMax == s->told.cpMax) return;
  s->told = now;
  if (!(s->mask & ENM_SELCHANGE)) return;
  SELCHANGE sc{};
  sc.chrg = now;
  sc.seltyp = sel_type(*s);
  notify(h, &sc.nmhdr, EN_SELCHANGE);
}

void request_resize(HWND h, re_state* s, bool always) {
  if (!(s->mask & ENM_REQUESTRESIZE)) return;
  const layout& l = screen_layout(h, s);
  if (!always && l.height == s->sent_height) return;
  s->sent_height = l.height;
  REQRESIZE rr{};
  RECT fr = format_rect(h, s);
  rr.rc = fr;
  rr.rc.bottom = fr.top + l.height;
  notify(h, &rr.nmhdr, EN_REQUESTRESIZE);
}

void view_changed(HWND h, re_state* s) {
  // A hidden window lays its text out when it is shown.
  if (IsWindowVisible(h)) {
    scroll_to_caret(h, s);
    place_caret(h, s);
    update_scrollbar(h, s);
  }
  InvalidateRect(h, nullptr, TRUE);
  sel_changed(h, s);
}

// The format new text takes at the selection.
// After a change of the text: modified, laid out again, the notifications
// the mask asks for around the redraw, and the height it now needs.
void text_changed(HWND h, re_state* s) {
  s->modified = true;
  dirty(s);
  if (s->mask & ENM_UPDATE) command(h, EN_UPDATE);
  view_changed(h, s);
  if (s->mask & ENM_CHANGE) command(h, EN_CHANGE);
  request_resize(h, s, false);
}

uint32_t typing_format(const re_state& s) {
  if (s.ins_cf) return *s.ins_cf;
  size_t lo = sel_lo(s);
  if (lo < s.doc.cf.size() && lo != sel_hi(s)) return s.doc.cf[lo];
  if (lo > 0 && lo <= s.doc.cf.size()) {
    // Not the format of a paragraph's break before it.
    if (lo >= 2 && s.doc.text[lo - 1] == '\n' && s.doc.text[lo - 2] == '\r')
      return lo < s.doc.cf.size() ? s.doc.cf[lo] : s.doc.end_cf;
    return s.doc.cf[lo - 1];
  }
  return s.doc.cf.empty() ? s.doc.end_cf : s.doc.cf[0];
}

void save_undo(re_state* s) {
  s->undo_doc = s->doc;
  s->undo_anchor = s->anchor;
  s->undo_caret = s->caret;
  s->can_undo = true;
}

// Replaces [lo, hi) with `ins` (the thread's code page) in one format, or
// with a document's formatted text; paragraph formats follow the breaks.
void splice(re_state* s, size_t lo, size_t hi, const rtf::document* src, const std::string& ins, uint32_t f) {
  rtf::document& d = s->doc;
  std::vector<size_t> st = para_starts(d.text);
  size_t p_lo = para_of(st, lo), p_hi = para_of(st, hi);
  const std::string& t = src ? src->text : ins;
  std::vector<uint32_t> cfs;
  cfs.reserve(t.size());
  if (src) {
    std::map<uint32_t, uint32_t> remap;
    for (uint32_t c : src->cf) {
      auto it = remap.find(c);
      if (it == remap.end()) it = remap.emplace(c, d.intern(src->formats[c])).first;
      cfs.push_back(it->second);
    }
  } else {
    cfs.assign(t.size(), f);
  }
  d.text.replace(lo, hi - lo, t);
  d.cf.erase(d.cf.begin() + static_cast<long>(lo), d.cf.begin() + static_cast<long>(hi));
  d.cf.insert(d.cf.begin() + static_cast<long>(lo), cfs.begin(), cfs.end());
  // The joined paragraph keeps the last one's format; new breaks split it.
  d.paras.erase(d.paras.begin() + static_cast<long>(p_lo), d.paras.begin() + static_cast<long>(p_hi));
  size_t breaks = 0;
  for (size_t i = 0; i + 1 < t.size(); ++i)
    if (t[i] == '\r' && t[i + 1] == '\n') ++breaks;
  if (src && breaks) {
    // A formatted insertion brings its paragraphs' formats.
    std::vector<rtf::para_format> mine(src->paras.begin(),
                                       src->paras.begin() + static_cast<long>(std::min(breaks, src->paras.size())));
    d.paras.insert(d.paras.begin() + static_cast<long>(p_lo), mine.begin(), mine.end());
  } else {
    d.paras.insert(d.paras.begin() + static_cast<long>(p_lo), breaks, d.paras[p_lo]);
  }
  if (lo + t.size() == d.text.size() && !t.empty() && src) d.end_cf = cfs.back();
  s->lay.reset();
}

// The selection replaced by typing, pasting or EM_REPLACESEL; false when
// nothing went in.
bool replace_sel(HWND h, re_state* s, std::string ins, bool undoable, const rtf::document* src = nullptr) {
  if (!multi(h) && !src) {
    size_t nl = ins.find_first_of("\r\n");
    if (nl != std::string::npos) ins.erase(nl);
  }
  size_t lo = sel_lo(*s), hi = sel_hi(*s);
  size_t keep = s->doc.text.size() - (hi - lo);
  size_t n = src ? src->text.size() : ins.size();
  bool cut = false;
  if (keep + n > s->limit) {
    if (src) return false;  // formatted text goes in whole or not at all
    ins.erase(s->limit > keep ? s->limit - keep : 0);
    // Not inside a character or a paragraph's break.
    while (!ins.empty() && ((static_cast<unsigned char>(ins.back()) & 0xC0) == 0x80 || ins.back() == '\r')) {
      if ((static_cast<unsigned char>(ins.back()) & 0xC0) == 0x80) {
        while (!ins.empty() && (static_cast<unsigned char>(ins.back()) & 0xC0) == 0x80) ins.pop_back();
        if (!ins.empty()) ins.pop_back();
      } else {
        ins.pop_back();
      }
    }
    n = ins.size();
    cut = true;
  }
  if (n == 0 && lo == hi) {
    if (cut) command(h, EN_MAXTEXT);
    return false;
  }
  if (undoable) save_undo(s);
  uint32_t f = typing_format(*s);
  splice(s, lo, hi, src, ins, f);
  s->ins_cf.reset();
  s->anchor = s->caret = lo + n;
  s->modified = true;
  if (s->mask & ENM_UPDATE) command(h, EN_UPDATE);
  view_changed(h, s);
  if (s->mask & ENM_CHANGE) command(h, EN_CHANGE);
  if (cut) command(h, EN_MAXTEXT);
  request_resize(h, s, false);
  return true;
}

void set_sel(HWND h, re_state* s, long start, long end) {
  size_t n = s->doc.text.size();
  if (start < 0) {
    s->anchor = s->caret;
  } else {
    size_t a = std::min(static_cast<size_t>(start), n);
    size_t c = end < 0 ? n : std::min(static_cast<size_t>(end), n);
    s->anchor = a;
    s->caret = c;
  }
  s->ins_cf.reset();
  view_changed(h, s);
}

// Whole text replaced (WM_SETTEXT, EM_STREAMIN without SFF_SELECTION).
void replace_all(HWND h, re_state* s, rtf::document d) {
  uint32_t keep_cf = s->doc.cf.empty() ? s->doc.end_cf : s->doc.cf[0];
  rtf::char_format base = s->doc.formats[keep_cf];
  s->doc = std::move(d);
  if (s->doc.paras.empty()) s->doc.paras.emplace_back();
  if (s->doc.text.empty() && s->doc.formats.size() == 1 && s->doc.cf.empty()) {
    s->doc.formats[0] = base;
    s->doc.end_cf = 0;
  }
  s->anchor = s->caret = 0;
  s->scroll_y = 0;
  s->can_undo = false;
  s->ins_cf.reset();
  dirty(s);
  view_changed(h, s);
  request_resize(h, s, false);
}

// A plain text as a document in one format.
rtf::document plain_doc(const std::string& text, const rtf::char_format& cf, const rtf::para_format& pf) {
  rtf::document d;
  d.formats[0] = cf;
  d.paras[0] = pf;
  std::string t;
  t.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      t += "\r\n";
    } else if (text[i] == '\n') {
      t += "\r\n";
    } else {
      t += text[i];
    }
  }
  d.append(t, 0);
  return d;
}

// The document's text converted between the thread's code page and UTF-8,
// run by run so each byte keeps its format.
rtf::document convert(const rtf::document& d, bool to_utf8) {
  if (GetACP() == CP_UTF8) return d;
  rtf::document out;
  out.formats = d.formats;
  out.paras = d.paras;
  out.end_cf = d.end_cf;
  size_t i = 0;
  while (i < d.text.size()) {
    size_t j = i + 1;
    while (j < d.text.size() && d.cf[j] == d.cf[i]) ++j;
    std::string part = d.text.substr(i, j - i);
    std::string c = to_utf8 ? detail::to_utf8(part.data(), static_cast<int>(part.size())) : detail::from_utf8(part);
    out.text += c;
    out.cf.insert(out.cf.end(), c.size(), d.cf[i]);
    i = j;
  }
  return out;
}

// The part [lo, hi) of the document as a document of its own.
rtf::document slice(const rtf::document& d, size_t lo, size_t hi) {
  rtf::document out;
  out.formats = d.formats;
  out.text = d.text.substr(lo, hi - lo);
  out.cf.assign(d.cf.begin() + static_cast<long>(lo), d.cf.begin() + static_cast<long>(hi));
  std::vector<size_t> st = para_starts(d.text);
  size_t p_lo = para_of(st, lo), p_hi = para_of(st, hi);
  out.paras.assign(d.paras.begin() + static_cast<long>(p_lo), d.paras.begin() + static_cast<long>(p_hi) + 1);
  out.end_cf = hi > lo ? out.cf.back() : (lo < d.cf.size() ? d.cf[lo] : d.end_cf);
  return out;
}

LRESULT stream_in(HWND h, re_state* s, UINT flags, EDITSTREAM* es) {
  if (!es || !es->pfnCallback) return 0;
  es->dwError = 0;
  bool failed = false;
  auto pull = [&](char* buf, size_t n) -> size_t {
    if (failed) return 0;
    LONG got = 0;
    LONG want = static_cast<LONG>(std::min<size_t>(n, 0x7FFFFFFF));
    DWORD err = es->pfnCallback(es->dwCookie, reinterpret_cast<BYTE*>(buf), want, &got);
    if (err) {
      es->dwError = err;
      failed = true;
      return 0;
    }
    if (got < 0 || got > want) return 0;
    return static_cast<size_t>(got);
  };
  rtf::document d;
  uint32_t base_cf = typing_format(*s);
  std::vector<size_t> st = para_starts(s->doc.text);
  rtf::para_format base_pf = s->doc.paras[para_of(st, sel_lo(*s))];
  if (flags & SF_RTF) {
    rtf::read(pull, d);
    d = convert(d, false);
  } else {
    std::string all;
    char buf[4096];
    size_t n;
    while ((n = pull(buf, sizeof buf)) > 0) all.append(buf, n);
    d = plain_doc(all, s->doc.formats[base_cf], base_pf);
  }
  LRESULT count = static_cast<LRESULT>(d.text.size());
  if (flags & SFF_SELECTION) {
    // Into the selection: its paragraphs' text with the formats read.
    if (!d.text.empty() || sel_lo(*s) != sel_hi(*s)) {
      size_t lo = sel_lo(*s), hi = sel_hi(*s);
      save_undo(s);
      splice(s, lo, hi, &d, {}, 0);
      s->anchor = s->caret = lo + d.text.size();
      text_changed(h, s);
    }
  } else {
    replace_all(h, s, std::move(d));
    s->modified = false;
    if (s->mask & ENM_CHANGE) command(h, EN_CHANGE);
  }
  return count;
}

LRESULT stream_out(re_state* s, UINT flags, EDITSTREAM* es) {
  if (!es || !es->pfnCallback) return 0;
  es->dwError = 0;
  size_t lo = 0, hi = s->doc.text.size();
  if (flags & SFF_SELECTION) {
    lo = sel_lo(*s);
    hi = sel_hi(*s);
  }
  std::string out;
  if (flags & SF_RTF) out = rtf::write(convert(slice(s->doc, lo, hi), true));
  else out = s->doc.text.substr(lo, hi - lo);
  size_t at = 0;
  while (at < out.size()) {
    LONG chunk = static_cast<LONG>(std::min<size_t>(out.size() - at, 4096));
    LONG took = 0;
    DWORD err = es->pfnCallback(es->dwCookie, reinterpret_cast<BYTE*>(out.data() + at), chunk, &took);
    if (err) {
      es->dwError = err;
      break;
    }
    if (took <= 0 || took > chunk) break;
    at += static_cast<size_t>(took);
  }
  return static_cast<LRESULT>(at);
}

// The selection's character format; mask bits cleared where it differs.
void get_char_format(re_state* s, bool selection, CHARFORMAT* out) {
  std::vector<uint32_t> ids;
  if (!selection) {
    ids.push_back(s->doc.cf.empty() ? s->doc.end_cf : s->doc.cf[0]);
  } else if (sel_lo(*s) == sel_hi(*s)) {
    ids.push_back(typing_format(*s));
  } else {
    for (size_t i = sel_lo(*s); i < sel_hi(*s); ++i)
      if (ids.empty() || ids.back() != s->doc.cf[i]) ids.push_back(s->doc.cf[i]);
  }
  const rtf::char_format& f = s->doc.formats[ids[0]];
  DWORD mask = CFM_ALL;
  DWORD asked = out->dwMask ? out->dwMask : CFM_ALL;
  for (uint32_t id : ids) {
    const rtf::char_format& g = s->doc.formats[id];
    if (g.face != f.face) mask &= ~CFM_FACE;
    if (g.height != f.height) mask &= ~CFM_SIZE;
    if (g.offset != f.offset) mask &= ~CFM_OFFSET;
    if (g.charset != f.charset) mask &= ~CFM_CHARSET;
    if ((g.effects & CFE_AUTOCOLOR) != (f.effects & CFE_AUTOCOLOR) || g.color != f.color) mask &= ~CFM_COLOR;
    for (DWORD b : {CFE_BOLD, CFE_ITALIC, CFE_UNDERLINE, CFE_STRIKEOUT, CFE_PROTECTED})
      if ((g.effects & b) != (f.effects & b)) mask &= ~b;
  }
  (void)asked;
  out->dwMask = mask;
  out->dwEffects = f.effects & (CFE_BOLD | CFE_ITALIC | CFE_UNDERLINE | CFE_STRIKEOUT | CFE_PROTECTED | CFE_AUTOCOLOR);
  out->yHeight = f.height;
  out->yOffset = f.offset;
  out->crTextColor = f.color;
  out->bCharSet = f.charset;
  out->bPitchAndFamily = f.pitch;
  memset(out->szFaceName, 0, sizeof out->szFaceName);
  strncpy(out->szFaceName, f.face.c_str(), sizeof out->szFaceName - 1);
}

rtf::char_format apply(rtf::char_format f, const CHARFORMAT& c) {
  for (DWORD b : {CFE_BOLD, CFE_ITALIC, CFE_UNDERLINE, CFE_STRIKEOUT, CFE_PROTECTED})
    if (c.dwMask & b) f.effects = (c.dwEffects & b) ? (f.effects | b) : (f.effects & ~b);
  if (c.dwMask & CFM_COLOR) {
    if (c.dwEffects & CFE_AUTOCOLOR) {
      f.effects |= CFE_AUTOCOLOR;
      f.color = 0;
    } else {
      f.effects &= ~CFE_AUTOCOLOR;
      f.color = c.crTextColor & 0xFFFFFF;
    }
  }
  if ((c.dwMask & CFM_SIZE) && c.yHeight > 0) f.height = std::min<LONG>(c.yHeight, 32760);
  if (c.dwMask & CFM_OFFSET) f.offset = std::clamp<LONG>(c.yOffset, -32760, 32760);
  if (c.dwMask & CFM_CHARSET) f.charset = c.bCharSet;
  if (c.dwMask & CFM_FACE) {
    f.face.assign(c.szFaceName, strnlen(c.szFaceName, sizeof c.szFaceName));
    f.pitch = c.bPitchAndFamily;
  }
  return f;
}

bool is_word_char(char c) {
  return static_cast<unsigned char>(c) >= 0x80 || std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

BOOL set_char_format(HWND h, re_state* s, WPARAM how, const CHARFORMAT* c) {
  if (!c || c->cbSize < sizeof(CHARFORMAT)) return FALSE;
  rtf::document& d = s->doc;
  if (!(how & (SCF_SELECTION | SCF_WORD))) {
    // The default format: the whole text's, which is all rich edit 1.0
    // keeps for it.
    for (uint32_t& f : d.cf) f = d.intern(apply(d.formats[f], *c));
    d.end_cf = d.intern(apply(d.formats[d.end_cf], *c));
  } else {
    size_t lo = sel_lo(*s), hi = sel_hi(*s);
    if ((how & SCF_WORD) && lo == hi) {
      while (lo > 0 && is_word_char(d.text[lo - 1])) --lo;
      while (hi < d.text.size() && is_word_char(d.text[hi])) ++hi;
    }
    if (lo == hi) {
      s->ins_cf = d.intern(apply(d.formats[typing_format(*s)], *c));
      if (lo == d.text.size()) d.end_cf = *s->ins_cf;
      return TRUE;
    }
    std::map<uint32_t, uint32_t> done;
    for (size_t i = lo; i < hi; ++i) {
      auto it = done.find(d.cf[i]);
      if (it == done.end()) it = done.emplace(d.cf[i], d.intern(apply(d.formats[d.cf[i]], *c))).first;
      d.cf[i] = it->second;
    }
    if (hi == d.text.size()) d.end_cf = d.cf[hi - 1];
    s->modified = true;
  }
  dirty(s);
  view_changed(h, s);
  request_resize(h, s, false);
  return TRUE;
}

void selected_paras(re_state* s, size_t* first, size_t* last) {
  std::vector<size_t> st = para_starts(s->doc.text);
  *first = para_of(st, sel_lo(*s));
  size_t hi = sel_hi(*s);
  *last = para_of(st, hi > sel_lo(*s) ? hi - 1 : hi);
  if (*last < *first) *last = *first;
}

void get_para_format(re_state* s, PARAFORMAT* out) {
  size_t a, b;
  selected_paras(s, &a, &b);
  const rtf::para_format& f = s->doc.paras[a];
  DWORD mask = PFM_STARTINDENT | PFM_RIGHTINDENT | PFM_OFFSET | PFM_ALIGNMENT | PFM_TABSTOPS | PFM_NUMBERING |
               PFM_RTLPARA;
  for (size_t p = a; p <= b; ++p) {
    const rtf::para_format& g = s->doc.paras[p];
    if (g.start != f.start) mask &= ~PFM_STARTINDENT;
    if (g.right != f.right) mask &= ~PFM_RIGHTINDENT;
    if (g.offset != f.offset) mask &= ~PFM_OFFSET;
    if (g.align != f.align) mask &= ~PFM_ALIGNMENT;
    if (g.tabs != f.tabs) mask &= ~PFM_TABSTOPS;
    if (g.numbering != f.numbering) mask &= ~PFM_NUMBERING;
    if ((g.effects & PFE_RTLPARA) != (f.effects & PFE_RTLPARA)) mask &= ~PFM_RTLPARA;
  }
  out->dwMask = mask;
  out->wNumbering = f.numbering;
  out->wEffects = f.effects;
  out->dxStartIndent = f.start;
  out->dxRightIndent = f.right;
  out->dxOffset = f.offset;
  out->wAlignment = f.align;
  out->cTabCount = static_cast<short>(std::min<size_t>(f.tabs.size(), MAX_TAB_STOPS));
  for (int i = 0; i < MAX_TAB_STOPS; ++i)
    out->rgxTabs[i] = i < out->cTabCount ? f.tabs[static_cast<size_t>(i)] : 0;
}

BOOL set_para_format(HWND h, re_state* s, const PARAFORMAT* c) {
  if (!c || c->cbSize < sizeof(PARAFORMAT)) return FALSE;
  if ((c->dwMask & PFM_ALIGNMENT) && (c->wAlignment < PFA_LEFT || c->wAlignment > PFA_CENTER)) return FALSE;
  if ((c->dwMask & PFM_NUMBERING) && c->wNumbering > PFN_BULLET) return FALSE;
  size_t a, b;
  selected_paras(s, &a, &b);
  for (size_t p = a; p <= b; ++p) {
    rtf::para_format& f = s->doc.paras[p];
    if (c->dwMask & PFM_STARTINDENT) f.start = std::max<LONG>(0, c->dxStartIndent);
    if (c->dwMask & PFM_OFFSETINDENT) f.start = std::max<LONG>(0, f.start + c->dxStartIndent);
    if (c->dwMask & PFM_RIGHTINDENT) f.right = std::max<LONG>(0, c->dxRightIndent);
    if (c->dwMask & PFM_OFFSET) f.offset = c->dxOffset;
    if (c->dwMask & PFM_ALIGNMENT) f.align = c->wAlignment;
    if (c->dwMask & PFM_NUMBERING) f.numbering = c->wNumbering;
    if (c->dwMask & PFM_RTLPARA)
      f.effects = (c->wEffects & PFE_RTLPARA) ? (f.effects | PFE_RTLPARA) : (f.effects & ~PFE_RTLPARA);
    if (c->dwMask & PFM_TABSTOPS) {
      f.tabs.clear();
      for (int i = 0; i < std::clamp<int>(c->cTabCount, 0, MAX_TAB_STOPS); ++i) f.tabs.push_back(c->rgxTabs[i]);
    }
  }
  s->modified = true;
  dirty(s);
  view_changed(h, s);
  request_resize(h, s, false);
  return TRUE;
}

// Draws lines [first, last) of a layout at (left, top - y0) on dc, its
// pixels scaled by num / den (a layout made on another context) and the
// fonts of `fs` made for dc.
void draw_lines(HDC dc, const rtf::document& d, fonts& fs, const layout& l, size_t first, size_t last, int left,
                int top, size_t sel_a, size_t sel_b, bool show_sel, int num = 1, int den = 1) {
  auto sc = [&](int v) { return num == den ? v : MulDiv(v, num, den); };
  SetBkMode(dc, TRANSPARENT);
  HGDIOBJ old = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
  int y0 = first < l.lines.size() ? l.lines[first].y : 0;
  for (size_t i = first; i < last && i < l.lines.size(); ++i) {
    const line& ln = l.lines[i];
    int y = top + sc(ln.y - y0), lh = sc(ln.h), asc = sc(ln.ascent);
    if (ln.bullet_x >= 0) {
      uint32_t cf = ln.a < d.cf.size() ? d.cf[ln.a] : d.end_cf;
      SelectObject(dc, fs.get(d, cf));
      TEXTMETRIC tm{};
      GetTextMetrics(dc, &tm);
      const rtf::char_format& f = d.formats[cf];
      SetTextColor(dc, (f.effects & CFE_AUTOCOLOR) ? GetSysColor(COLOR_WINDOWTEXT) : f.color);
      TextOut(dc, left + sc(ln.bullet_x), y + asc - tm.tmAscent, "\xE2\x80\xA2", 3);
    }
    for (const piece& pc : ln.pieces) {
      const rtf::char_format& f = d.formats[pc.cf];
      SelectObject(dc, fs.get(d, pc.cf));
      TEXTMETRIC tm{};
      GetTextMetrics(dc, &tm);
      int base = y + asc - tm.tmAscent - MulDiv(f.offset, fs.dpi, 1440);
      COLORREF fg = (f.effects & CFE_AUTOCOLOR) ? GetSysColor(COLOR_WINDOWTEXT) : f.color;
      int px = left + sc(pc.x), pw = sc(pc.w);
      if (d.text[pc.a] == '\t') {
        if (show_sel && pc.a >= sel_a && pc.a < sel_b) {
          RECT r{px, y, px + pw, y + lh};
          FillRect(dc, &r, GetSysColorBrush(COLOR_HIGHLIGHT));
        }
        continue;
      }
      // Up to three runs: before, inside and after the selection, from the
      // piece's right edge when it reads right to left.
      size_t cuts[4] = {pc.a, std::clamp(sel_a, pc.a, pc.b), std::clamp(sel_b, pc.a, pc.b), pc.b};
      int x = pc.rtl ? px + pw : px;
      for (int r = 0; r < 3; ++r) {
        size_t a = cuts[r], b = cuts[r + 1];
        while (b > a && (d.text[b - 1] == '\r' || d.text[b - 1] == '\n' || d.text[b - 1] == '\v')) --b;
        if (a >= b) continue;
        int w = text_width(dc, d.text.data() + a, b - a);
        int at = pc.rtl ? x - w : x;
        bool sel = r == 1 && show_sel;
        if (sel) {
          RECT sr{at, y, at + w, y + lh};
          FillRect(dc, &sr, GetSysColorBrush(COLOR_HIGHLIGHT));
        }
        SetTextColor(dc, sel ? GetSysColor(COLOR_HIGHLIGHTTEXT) : fg);
        ExtTextOut(dc, at, base, pc.rtl ? ETO_RTLREADING : 0, nullptr, d.text.data() + a, static_cast<UINT>(b - a),
                   nullptr);
        x = pc.rtl ? x - w : x + w;
      }
    }
  }
  SelectObject(dc, old);
}

void paint(HWND h, re_state* s) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(h, &ps);
  if (!dc) return;
  RECT rc;
  GetClientRect(h, &rc);
  HBRUSH bg = CreateSolidBrush(s->bk_sys ? GetSysColor(COLOR_WINDOW) : s->bk);
  FillRect(dc, &rc, bg);
  DeleteObject(bg);
  const layout& l = screen_layout(h, s);
  RECT fr = format_rect(h, s);
  IntersectClipRect(dc, fr.left, fr.top, fr.right, fr.bottom);
  size_t first = 0;
  while (first + 1 < l.lines.size() && l.lines[first].y + l.lines[first].h <= s->scroll_y) ++first;
  int top = fr.top + (first < l.lines.size() ? l.lines[first].y : 0) - s->scroll_y;
  size_t last = first;
  while (last < l.lines.size() && top + l.lines[last].y - l.lines[first].y < fr.bottom) ++last;
  bool show = (s->focus || (style_of(h) & ES_NOHIDESEL)) && !s->hide_sel;
  draw_lines(dc, s->doc, s->screen, l, first, last, fr.left, top, sel_lo(*s), sel_hi(*s), show);
  EndPaint(h, &ps);
}

// EM_FORMATRANGE: lays the range out on the target context (the printer;
// the drawing context when none is given) and draws the lines that fit on
// the drawing context, scaled to its pixels; the first character not drawn.
LRESULT format_range(re_state* s, BOOL render, FORMATRANGE* fr) {
  if (!fr) {
    s->print_lay.reset();
    s->print.clear();
    s->print_draw.clear();
    s->print_dc = nullptr;
    return 0;
  }
  HDC dc = fr->hdc, target = fr->hdcTarget ? fr->hdcTarget : fr->hdc;
  if (!dc) return 0;
  int tdx = GetDeviceCaps(target, LOGPIXELSX), tdy = GetDeviceCaps(target, LOGPIXELSY);
  if (tdx <= 0 || tdy <= 0) return 0;
  // The page in the target's pixels: what is laid out and what fits.
  RECT r{MulDiv(fr->rc.left, tdx, 1440), MulDiv(fr->rc.top, tdy, 1440), MulDiv(fr->rc.right, tdx, 1440),
         MulDiv(fr->rc.bottom, tdy, 1440)};
  int width = std::max(1, static_cast<int>(r.right - r.left));
  if (!s->print_lay || s->print_dc != target || s->print_width != width || s->print.dpi != tdy) {
    s->print.clear();
    s->print.dpi = tdy;
    s->print_lay = lay_out(s->doc, target, s->print, width, true);
    s->print_dc = target;
    s->print_width = width;
  }
  const layout& l = *s->print_lay;
  size_t n = s->doc.text.size();
  size_t from = static_cast<size_t>(std::clamp<LONG>(fr->chrg.cpMin, 0, static_cast<LONG>(n)));
  size_t to = fr->chrg.cpMax < 0 ? n : std::min(static_cast<size_t>(fr->chrg.cpMax), n);
  if (from >= to && n > 0) return static_cast<LRESULT>(to);
  size_t first = line_index(l, from);
  size_t last = first;
  int room = r.bottom - r.top;
  int y0 = first < l.lines.size() ? l.lines[first].y : 0;
  while (last < l.lines.size() && l.lines[last].a < to && l.lines[last].y + l.lines[last].h - y0 <= room) ++last;
  if (last == first && first < l.lines.size()) ++last;  // a line taller than the page still goes
  if (render) {
    int dy = GetDeviceCaps(dc, LOGPIXELSY);
    if (dy <= 0) dy = tdy;
    if (target == dc || dy == tdy) {
      draw_lines(dc, s->doc, s->print, l, first, last, r.left, r.top, 0, 0, false);
    } else {
      // Another context's pixels: the target's layout scaled, in fonts made
      // for the drawing context.
      if (s->print_draw.dpi != dy) s->print_draw.clear();
      s->print_draw.dpi = dy;
      draw_lines(dc, s->doc, s->print_draw, l, first, last, MulDiv(fr->rc.left, dy, 1440),
                 MulDiv(fr->rc.top, dy, 1440), 0, 0, false, dy, tdy);
    }
  }
  size_t next = last < l.lines.size() ? l.lines[last].a : n;
  return static_cast<LRESULT>(std::min(next, to));
}

bool copy_out(HWND h, re_state* s) {
  size_t lo = sel_lo(*s), hi = sel_hi(*s);
  if (lo == hi) return false;
  if (!OpenClipboard(h)) return false;
  EmptyClipboard();
  std::string text = s->doc.text.substr(lo, hi - lo);
  HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE, text.size() + 1);
  if (char* p = static_cast<char*>(GlobalLock(g))) {
    memcpy(p, text.c_str(), text.size() + 1);
    GlobalUnlock(g);
    SetClipboardData(CF_TEXT, g);
  }
  std::string r = rtf::write(convert(slice(s->doc, lo, hi), true));
  HGLOBAL gr = GlobalAlloc(GMEM_MOVEABLE, r.size() + 1);
  if (char* p = static_cast<char*>(GlobalLock(gr))) {
    memcpy(p, r.c_str(), r.size() + 1);
    GlobalUnlock(gr);
    SetClipboardData(RegisterClipboardFormat("Rich Text Format"), gr);
  }
  CloseClipboard();
  return true;
}

void paste_in(HWND h, re_state* s) {
  if (style_of(h) & ES_READONLY) {
    MessageBeep(0);
    return;
  }
  if (!OpenClipboard(h)) return;
  std::string rtf_text, text;
  auto take = [](HGLOBAL g, std::string& out) {
    if (!g) return;
    size_t n = GlobalSize(g);
    if (const char* p = static_cast<const char*>(GlobalLock(g))) out.assign(p, strnlen(p, n));
    GlobalUnlock(g);
  };
  take(GetClipboardData(RegisterClipboardFormat("Rich Text Format")), rtf_text);
  if (rtf_text.empty()) take(GetClipboardData(CF_TEXT), text);
  CloseClipboard();
  if (!rtf_text.empty()) {
    rtf::document d;
    rtf::read(rtf_text, d);
    d = convert(d, false);
    // The pasted last paragraph joins the one at the caret.
    replace_sel(h, s, {}, true, &d);
  } else if (!text.empty()) {
    replace_sel(h, s, text, true);
  }
}

void move_caret(HWND h, re_state* s, size_t to, bool extend) {
  s->caret = std::min(to, s->doc.text.size());
  if (!extend) s->anchor = s->caret;
  s->ins_cf.reset();
  view_changed(h, s);
}

size_t step(const std::string& t, size_t at, int dir) {
  if (dir < 0) {
    if (at >= 2 && t[at - 1] == '\n' && t[at - 2] == '\r') return at - 2;
    if (at == 0) return 0;
    --at;
    while (at > 0 && (static_cast<unsigned char>(t[at]) & 0xC0) == 0x80) --at;
    return at;
  }
  if (at + 1 < t.size() && t[at] == '\r' && t[at + 1] == '\n') return at + 2;
  if (at >= t.size()) return t.size();
  ++at;
  while (at < t.size() && (static_cast<unsigned char>(t[at]) & 0xC0) == 0x80) ++at;
  return at;
}

void key_down(HWND h, re_state* s, int vk) {
  bool shift = GetKeyState(VK_SHIFT) < 0, ctrl = GetKeyState(VK_CONTROL) < 0;
  const std::string& t = s->doc.text;
  switch (vk) {
    case VK_LEFT:
      if (!shift && s->anchor != s->caret) move_caret(h, s, sel_lo(*s), false);
      else move_caret(h, s, step(t, s->caret, -1), shift);
      return;
    case VK_RIGHT:
      if (!shift && s->anchor != s->caret) move_caret(h, s, sel_hi(*s), false);
      else move_caret(h, s, step(t, s->caret, 1), shift);
      return;
    case VK_HOME:
    case VK_END: {
      if (ctrl) {
        move_caret(h, s, vk == VK_HOME ? 0 : t.size(), shift);
        return;
      }
      const layout& l = screen_layout(h, s);
      if (l.lines.empty()) return;
      const line& ln = l.lines[line_index(l, s->caret)];
      size_t e = ln.b;
      while (e > ln.a && (t[e - 1] == '\n' || t[e - 1] == '\r')) --e;
      move_caret(h, s, vk == VK_HOME ? ln.a : e, shift);
      return;
    }
    case VK_UP:
    case VK_DOWN: {
      const layout& l = screen_layout(h, s);
      size_t li = line_index(l, s->caret);
      if ((vk == VK_UP && li == 0) || (vk == VK_DOWN && li + 1 >= l.lines.size())) return;
      int x = x_of(h, s, l.lines[li], s->caret);
      const line& to = l.lines[vk == VK_UP ? li - 1 : li + 1];
      move_caret(h, s, pos_at(h, s, x, to.y), shift);
      return;
    }
    case VK_DELETE:
      if (style_of(h) & ES_READONLY) {
        MessageBeep(0);
        return;
      }
      if (s->anchor == s->caret) s->caret = step(t, s->caret, 1);
      if (s->anchor != s->caret) replace_sel(h, s, "", true);
      return;
  }
}

void char_in(HWND h, re_state* s, char ch) {
  unsigned char u = static_cast<unsigned char>(ch);
  if (u == 26 || u == 3 || u == 24 || u == 22) {
    SendMessage(h, u == 26 ? WM_UNDO : u == 3 ? WM_COPY : u == 24 ? WM_CUT : WM_PASTE, 0, 0);
    return;
  }
  if (u == 1) {  // Ctrl+A
    set_sel(h, s, 0, -1);
    return;
  }
  if (style_of(h) & ES_READONLY) {
    MessageBeep(0);
    return;
  }
  if (u == '\b') {
    if (s->anchor == s->caret) {
      if (s->caret == 0) return;
      s->anchor = step(s->doc.text, s->caret, -1);
    }
    replace_sel(h, s, "", true);
    return;
  }
  if (u == '\r' || u == '\n') {
    if (multi(h)) replace_sel(h, s, "\r\n", true);
    return;
  }
  if (u < ' ' && u != '\t') return;
  replace_sel(h, s, std::string(1, ch), true);
}

LRESULT rich_proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    auto st = std::make_unique<re_state>();
    st->doc.formats[0] = format_of_font(nullptr);
    auto* cs = reinterpret_cast<CREATESTRUCT*>(lp);
    if (cs && cs->lpszName && *cs->lpszName)
      st->doc = plain_doc(cs->lpszName, st->doc.formats[0], rtf::para_format{});
    {
      detail::states_of<re_state>().put(h, std::move(st));
    }
    return DefWindowProc(h, msg, wp, lp);
  }
  re_state* s = state_of(h);
  if (!s) return DefWindowProc(h, msg, wp, lp);
  LRESULT flag;
  if (detail::edit_flags(s, msg, wp, &flag)) return flag;
  switch (msg) {
    case WM_NCDESTROY: {
      detail::states_of<re_state>().drop(h);
      return 0;
    }
    case WM_GETDLGCODE:
      return detail::edit_dlg_code(h, lp);
    case WM_SETTEXT: {
      std::string t = lp ? reinterpret_cast<const char*>(lp) : "";
      rtf::char_format cf = s->doc.formats[s->doc.cf.empty() ? s->doc.end_cf : s->doc.cf[0]];
      if (!multi(h)) {
        size_t nl = t.find_first_of("\r\n");
        if (nl != std::string::npos) t.erase(nl);
      }
      replace_all(h, s, plain_doc(t, cf, s->doc.paras[0]));
      s->modified = false;
      if (s->mask & ENM_CHANGE) command(h, EN_CHANGE);
      return TRUE;
    }
    case WM_GETTEXT:
      return detail::copy_text(s->doc.text, wp, lp);
    case WM_GETTEXTLENGTH:
      return static_cast<LRESULT>(s->doc.text.size());
    case WM_CHAR:
      char_in(h, s, static_cast<char>(wp & 0xFF));
      return 0;
    case WM_KEYDOWN:
      key_down(h, s, static_cast<int>(wp));
      return 0;
    case EM_GETSEL:
      return detail::get_sel(sel_lo(*s), sel_hi(*s), wp, lp);
    case EM_SETSEL:
      set_sel(h, s, static_cast<long>(static_cast<intptr_t>(wp)), static_cast<long>(lp));
      return 0;
    case EM_EXGETSEL: {
      auto* cr = reinterpret_cast<CHARRANGE*>(lp);
      if (cr) {
        cr->cpMin = static_cast<LONG>(sel_lo(*s));
        cr->cpMax = static_cast<LONG>(sel_hi(*s));
      }
      return 0;
    }
    case EM_EXSETSEL: {
      auto* cr = reinterpret_cast<const CHARRANGE*>(lp);
      if (!cr) return static_cast<LRESULT>(sel_hi(*s));
      if (cr->cpMin == 0 && cr->cpMax == -1) set_sel(h, s, 0, -1);
      else if (cr->cpMin < 0) set_sel(h, s, -1, 0);
      else set_sel(h, s, cr->cpMin, cr->cpMax < 0 ? -1 : cr->cpMax);
      return static_cast<LRESULT>(sel_hi(*s));
    }
    case EM_SELECTIONTYPE:
      return sel_type(*s);
    case EM_GETSELTEXT: {
      char* buf = reinterpret_cast<char*>(lp);
      if (!buf) return 0;
      std::string t = s->doc.text.substr(sel_lo(*s), sel_hi(*s) - sel_lo(*s));
      memcpy(buf, t.c_str(), t.size() + 1);
      return static_cast<LRESULT>(t.size());
    }
    case EM_GETTEXTRANGE: {
      auto* tr = reinterpret_cast<TEXTRANGE*>(lp);
      if (!tr || !tr->lpstrText) return 0;
      size_t n = s->doc.text.size();
      size_t a = static_cast<size_t>(std::clamp<LONG>(tr->chrg.cpMin, 0, static_cast<LONG>(n)));
      size_t b = tr->chrg.cpMax < 0 ? n : std::min(static_cast<size_t>(tr->chrg.cpMax), n);
      if (b < a) b = a;
      memcpy(tr->lpstrText, s->doc.text.data() + a, b - a);
      tr->lpstrText[b - a] = 0;
      return static_cast<LRESULT>(b - a);
    }
    case EM_REPLACESEL:
      if (style_of(h) & ES_READONLY) return 0;
      replace_sel(h, s, lp ? reinterpret_cast<const char*>(lp) : "", wp != 0);
      return 0;
    case EM_LIMITTEXT:
      s->limit = wp ? static_cast<size_t>(wp) : 0x7FFFFFFE;
      return 0;
    case EM_EXLIMITTEXT:
      s->limit = lp > 0 ? static_cast<size_t>(lp) : DEFAULT_LIMIT;
      return 0;
    case EM_UNDO:
    case WM_UNDO: {
      if (!s->can_undo || (style_of(h) & ES_READONLY)) return FALSE;
      std::swap(s->doc, s->undo_doc);
      std::swap(s->anchor, s->undo_anchor);
      std::swap(s->caret, s->undo_caret);
      text_changed(h, s);
      return TRUE;
    }
    case EM_GETLINECOUNT:
      return static_cast<LRESULT>(std::max<size_t>(1, screen_layout(h, s).lines.size()));
    case EM_LINEINDEX: {
      const layout& l = screen_layout(h, s);
      intptr_t ln = static_cast<intptr_t>(wp);
      if (ln < 0) ln = static_cast<intptr_t>(line_index(l, s->caret));
      if (l.lines.empty()) return ln == 0 ? 0 : -1;
      return ln < static_cast<intptr_t>(l.lines.size()) ? static_cast<LRESULT>(l.lines[static_cast<size_t>(ln)].a)
                                                        : -1;
    }
    case EM_LINEFROMCHAR:
    case EM_EXLINEFROMCHAR: {
      intptr_t at = static_cast<intptr_t>(msg == EM_EXLINEFROMCHAR ? lp : static_cast<LPARAM>(wp));
      size_t pos = at < 0 ? sel_lo(*s) : std::min(static_cast<size_t>(at), s->doc.text.size());
      return static_cast<LRESULT>(line_index(screen_layout(h, s), pos));
    }
    case EM_LINELENGTH: {
      const layout& l = screen_layout(h, s);
      if (l.lines.empty()) return 0;
      intptr_t at = static_cast<intptr_t>(wp);
      size_t pos = at < 0 ? s->caret : std::min(static_cast<size_t>(at), s->doc.text.size());
      const line& ln = l.lines[line_index(l, pos)];
      size_t e = ln.b;
      while (e > ln.a && (s->doc.text[e - 1] == '\n' || s->doc.text[e - 1] == '\r')) --e;
      return static_cast<LRESULT>(e - ln.a);
    }
    case EM_GETLINE: {
      char* buf = reinterpret_cast<char*>(lp);
      if (!buf) return 0;
      WORD size;
      memcpy(&size, buf, sizeof size);
      const layout& l = screen_layout(h, s);
      if (static_cast<size_t>(wp) >= l.lines.size()) return 0;
      const line& ln = l.lines[static_cast<size_t>(wp)];
      size_t n = std::min<size_t>(ln.b - ln.a, size);
      memcpy(buf, s->doc.text.data() + ln.a, n);
      return static_cast<LRESULT>(n);
    }
    case EM_SCROLLCARET:
      view_changed(h, s);
      return 0;
    case WM_VSCROLL: {
      const layout& l = screen_layout(h, s);
      RECT fr = format_rect(h, s);
      int page = std::max(1, static_cast<int>(fr.bottom - fr.top));
      int line_h = l.lines.empty() ? 16 : l.lines[0].h;
      int max = std::max(0, l.height - page);
      switch (LOWORD(wp)) {
        case SB_TOP: s->scroll_y = 0; break;
        case SB_BOTTOM: s->scroll_y = max; break;
        case SB_LINEUP: s->scroll_y -= line_h; break;
        case SB_LINEDOWN: s->scroll_y += line_h; break;
        case SB_PAGEUP: s->scroll_y -= page; break;
        case SB_PAGEDOWN: s->scroll_y += page; break;
        case SB_THUMBTRACK:
        case SB_THUMBPOSITION: s->scroll_y = static_cast<short>(HIWORD(wp)); break;
      }
      s->scroll_y = std::clamp(s->scroll_y, 0, max);
      place_caret(h, s);
      update_scrollbar(h, s);
      InvalidateRect(h, nullptr, TRUE);
      return 0;
    }
    case EM_SETREADONLY: {
      LONG_PTR st = GetWindowLongPtr(h, GWL_STYLE);
      SetWindowLongPtr(h, GWL_STYLE, wp ? (st | ES_READONLY) : (st & ~static_cast<LONG_PTR>(ES_READONLY)));
      return TRUE;
    }
    case EM_SETEVENTMASK: {
      DWORD old = s->mask;
      s->mask = static_cast<DWORD>(lp);
      return static_cast<LRESULT>(old);
    }
    case EM_GETEVENTMASK:
      return static_cast<LRESULT>(s->mask);
    case EM_SETBKGNDCOLOR: {
      COLORREF old = s->bk_sys ? GetSysColor(COLOR_WINDOW) : s->bk;
      s->bk_sys = wp != 0;
      if (!wp) s->bk = static_cast<COLORREF>(lp) & 0xFFFFFF;
      InvalidateRect(h, nullptr, TRUE);
      return static_cast<LRESULT>(old);
    }
    case EM_SETRECT:
    case EM_GETRECT: {
      auto* r = reinterpret_cast<RECT*>(lp);
      if (msg == EM_GETRECT) {
        if (r) *r = format_rect(h, s);
        return 0;
      }
      if (r) {
        RECT cl;
        GetClientRect(h, &cl);
        RECT want = *r;
        // Kept inside the client area.
        IntersectRect(&s->fmt, &want, &cl);
        s->fmt_set = true;
      } else {
        s->fmt_set = false;
      }
      s->lay.reset();
      view_changed(h, s);
      return 0;
    }
    case EM_REQUESTRESIZE:
      request_resize(h, s, true);
      return 0;
    case EM_GETCHARFORMAT: {
      auto* c = reinterpret_cast<CHARFORMAT*>(lp);
      if (!c || c->cbSize < sizeof(CHARFORMAT)) return 0;
      get_char_format(s, wp != 0, c);
      return static_cast<LRESULT>(c->dwMask);
    }
    case EM_SETCHARFORMAT:
      return set_char_format(h, s, wp, reinterpret_cast<const CHARFORMAT*>(lp));
    case EM_GETPARAFORMAT: {
      auto* p = reinterpret_cast<PARAFORMAT*>(lp);
      if (!p || p->cbSize < sizeof(PARAFORMAT)) return 0;
      get_para_format(s, p);
      return static_cast<LRESULT>(p->dwMask);
    }
    case EM_SETPARAFORMAT:
      return set_para_format(h, s, reinterpret_cast<const PARAFORMAT*>(lp));
    case EM_STREAMIN:
      return stream_in(h, s, static_cast<UINT>(wp), reinterpret_cast<EDITSTREAM*>(lp));
    case EM_STREAMOUT:
      return stream_out(s, static_cast<UINT>(wp), reinterpret_cast<EDITSTREAM*>(lp));
    case EM_FORMATRANGE:
      return format_range(s, static_cast<BOOL>(wp), reinterpret_cast<FORMATRANGE*>(lp));
    case EM_HIDESELECTION:
      s->hide_sel = wp != 0;
      InvalidateRect(h, nullptr, TRUE);
      return 0;
    case EM_CANPASTE:
      return IsClipboardFormatAvailable(CF_TEXT) ||
             IsClipboardFormatAvailable(RegisterClipboardFormat("Rich Text Format"));
    case WM_COPY:
      copy_out(h, s);
      return 0;
    case WM_CUT:
      if (style_of(h) & ES_READONLY) return 0;
      if (copy_out(h, s)) replace_sel(h, s, "", true);
      return 0;
    case WM_PASTE:
      paste_in(h, s);
      return 0;
    case WM_CLEAR:
      if (!(style_of(h) & ES_READONLY) && s->anchor != s->caret) replace_sel(h, s, "", true);
      return 0;
    case WM_SETFOCUS: {
      const layout& l = screen_layout(h, s);
      int lh = l.lines.empty() ? 16 : l.lines[line_index(l, s->caret)].h;
      detail::gain_focus(h, s->focus, lh, [&] { place_caret(h, s); }, EN_SETFOCUS);
      return 0;
    }
    case WM_KILLFOCUS:
      detail::lose_focus(h, s->focus, EN_KILLFOCUS);
      return 0;
    case WM_LBUTTONDOWN:
    case WM_MOUSEMOVE: {
      if (!detail::press_or_drag(h, msg, s->selecting)) return 0;
      RECT fr = format_rect(h, s);
      size_t at = pos_at(h, s, GET_X_LPARAM(lp) - fr.left, GET_Y_LPARAM(lp) - fr.top + s->scroll_y);
      move_caret(h, s, at, msg == WM_MOUSEMOVE || (wp & MK_SHIFT));
      return 0;
    }
    case WM_LBUTTONDBLCLK: {
      // The word under the pointer, within its paragraph.
      RECT fr = format_rect(h, s);
      size_t at = char_at(h, s, GET_X_LPARAM(lp) - fr.left, GET_Y_LPARAM(lp) - fr.top + s->scroll_y);
      std::vector<size_t> starts = para_starts(s->doc.text);
      size_t p = para_of(starts, at);
      size_t end = p + 1 < starts.size() ? starts[p + 1] - 2 : s->doc.text.size();
      auto [lo, hi] = detail::word_at(s->doc.text, at, starts[p], end, false);
      set_sel(h, s, static_cast<long>(lo), static_cast<long>(hi));
      return 0;
    }
    case WM_LBUTTONUP:
      detail::release_press(h, s->selecting);
      return 0;
    case WM_SIZE:
      s->lay.reset();
      view_changed(h, s);
      return 0;
    case WM_SHOWWINDOW:
      if (wp) {
        scroll_to_caret(h, s);
        place_caret(h, s);
        update_scrollbar(h, s);
      }
      return DefWindowProc(h, msg, wp, lp);
    case WM_SETFONT: {
      // The font becomes the whole text's format.
      rtf::char_format f = format_of_font(reinterpret_cast<HFONT>(wp));
      CHARFORMAT c{};
      c.cbSize = sizeof c;
      c.dwMask = CFM_FACE | CFM_SIZE | CFM_BOLD | CFM_ITALIC | CFM_UNDERLINE | CFM_STRIKEOUT | CFM_CHARSET;
      c.dwEffects = f.effects;
      c.yHeight = f.height;
      c.bCharSet = f.charset;
      c.bPitchAndFamily = f.pitch;
      strncpy(c.szFaceName, f.face.c_str(), sizeof c.szFaceName - 1);
      bool mod = s->modified;
      set_char_format(h, s, SCF_DEFAULT, &c);
      s->modified = mod;
      if (!lp) ValidateRect(h, nullptr);
      return 0;
    }
    case WM_ENABLE:
      InvalidateRect(h, nullptr, TRUE);
      return 0;
  }
  return detail::self_painted(h, msg, wp, lp, [&] { paint(h, s); });
}

}  // namespace

void detail::register_richedit_class() {
  register_control(RICHEDIT_CLASS10A, rich_proc, CS_DBLCLKS, LoadCursor(nullptr, IDC_IBEAM));
}

}  // namespace w32
