// Fonts through pango, text metrics, TextOut/ExtTextOut and DrawText.
//
// Fontconfig sees only the DejaVu fonts, so that text looks the same on
// every machine; the window system's face names map to them by a table.
#include <fontconfig/fontconfig.h>
#include <fribidi.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>
#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/w32/gdi_state.h"
#include "platform/w32/input.h"

namespace w32 {
namespace detail {

namespace {

struct face_sub {
  const char* name;
  const char* family;
};

// The faces the window system's applications ask for, and what draws them.
constexpr face_sub face_table[] = {
    {"MS Sans Serif", "DejaVu Sans"},      {"MS Shell Dlg", "DejaVu Sans"},  {"MS Shell Dlg 2", "DejaVu Sans"},
    {"Microsoft Sans Serif", "DejaVu Sans"}, {"Arial", "DejaVu Sans"},     {"Helvetica", "DejaVu Sans"},
    {"Tahoma", "DejaVu Sans"},             {"Verdana", "DejaVu Sans"},       {"Segoe UI", "DejaVu Sans"},
    {"System", "DejaVu Sans"},             {"Small Fonts", "DejaVu Sans"},   {"Times New Roman", "DejaVu Serif"},
    {"Times", "DejaVu Serif"},             {"MS Serif", "DejaVu Serif"},     {"Georgia", "DejaVu Serif"},
    {"Courier New", "DejaVu Sans Mono"},   {"Courier", "DejaVu Sans Mono"}, {"Lucida Console", "DejaVu Sans Mono"},
    {"Fixedsys", "DejaVu Sans Mono"},      {"Terminal", "DejaVu Sans Mono"}, {"Consolas", "DejaVu Sans Mono"},
    {"DejaVu Sans", "DejaVu Sans"},        {"DejaVu Serif", "DejaVu Serif"}, {"DejaVu Sans Mono", "DejaVu Sans Mono"},
};

const char* family_of(const LOGFONT& lf) {
  for (const face_sub& f : face_table)
    if (strcasecmp(f.name, lf.lfFaceName) == 0) return f.family;
  if ((lf.lfPitchAndFamily & 0x03) == FIXED_PITCH || (lf.lfPitchAndFamily & 0xF0) == FF_MODERN)
    return "DejaVu Sans Mono";
  if ((lf.lfPitchAndFamily & 0xF0) == FF_ROMAN) return "DejaVu Serif";
  return "DejaVu Sans";
}

struct text_globals {
  PangoFontMap* map = nullptr;
  PangoContext* ctx = nullptr;
};

text_globals& TG() {
  static auto* t = new text_globals;
  return *t;
}

// Height of ascent plus descent for one pixel of em, per family.
double cell_ratio(const char* family) {
  PangoFontDescription* d = pango_font_description_new();
  pango_font_description_set_family(d, family);
  pango_font_description_set_absolute_size(d, 1000.0 * PANGO_SCALE);
  PangoFontMetrics* m = pango_context_get_metrics(pango_ctx(), d, nullptr);
  double r = (pango_font_metrics_get_ascent(m) + pango_font_metrics_get_descent(m)) / (1000.0 * PANGO_SCALE);
  pango_font_metrics_unref(m);
  pango_font_description_free(d);
  return r > 0.5 ? r : 1.164;
}

gdi_obj* font_obj(dc_obj* d) {
  gdi_obj* f = obj_of(d->st.font, obj_kind::font);
  return f;
}

PangoFontDescription* desc_of(gdi_obj* f) {
  if (f->desc) return f->desc;
  const LOGFONT& lf = f->lf;
  const char* family = family_of(lf);
  PangoFontDescription* d = pango_font_description_new();
  pango_font_description_set_family(d, family);
  double em;
  if (lf.lfHeight < 0)
    em = -lf.lfHeight;
  else if (lf.lfHeight > 0)
    em = lf.lfHeight / cell_ratio(family);
  else
    em = 12;
  pango_font_description_set_absolute_size(d, std::max(1.0, em) * PANGO_SCALE);
  int weight = lf.lfWeight > 0 ? std::clamp<int>(lf.lfWeight, 100, 1000) : 400;
  pango_font_description_set_weight(d, static_cast<PangoWeight>(weight));
  if (lf.lfItalic) pango_font_description_set_style(d, PANGO_STYLE_ITALIC);
  f->desc = d;
  return d;
}

struct metrics {
  int ascent, descent, height, internal, avg, max;
};

PangoLayout* make_layout(gdi_obj* f, const std::string& utf8) {
  PangoLayout* l = pango_layout_new(pango_ctx());
  pango_layout_set_font_description(l, desc_of(f));
  pango_layout_set_text(l, utf8.data(), static_cast<int>(utf8.size()));
  pango_layout_set_single_paragraph_mode(l, TRUE);
  PangoAttrList* attrs = pango_attr_list_new();
  if (f->lf.lfUnderline) pango_attr_list_insert(attrs, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
  if (f->lf.lfStrikeOut) pango_attr_list_insert(attrs, pango_attr_strikethrough_new(TRUE));
  pango_layout_set_attributes(l, attrs);
  pango_attr_list_unref(attrs);
  return l;
}

int text_width(gdi_obj* f, const std::string& utf8, int extra = 0) {
  if (utf8.empty()) return 0;
  PangoLayout* l = make_layout(f, utf8);
  PangoRectangle log;
  pango_layout_get_pixel_extents(l, nullptr, &log);
  g_object_unref(l);
  int chars = static_cast<int>(g_utf8_strlen(utf8.data(), static_cast<gssize>(utf8.size())));
  return log.width + extra * chars;
}

metrics metrics_of(gdi_obj* f) {
  PangoFontMetrics* m = pango_context_get_metrics(pango_ctx(), desc_of(f), nullptr);
  metrics r{};
  r.ascent = static_cast<int>(std::ceil(pango_font_metrics_get_ascent(m) / static_cast<double>(PANGO_SCALE)));
  r.descent = static_cast<int>(std::ceil(pango_font_metrics_get_descent(m) / static_cast<double>(PANGO_SCALE)));
  pango_font_metrics_unref(m);
  r.height = r.ascent + r.descent;
  int em = static_cast<int>(std::lround(pango_font_description_get_size(desc_of(f)) / static_cast<double>(PANGO_SCALE)));
  r.internal = std::max(0, r.height - em);
  // The average width: the extent of the 52 Latin letters over 52, rounded.
  int w52 = text_width(f, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ");
  r.avg = (w52 + 26) / 52;
  r.max = text_width(f, "W");
  return r;
}

}  // namespace

int char_bytes(UINT cp, unsigned char lead) {
  if (cp == CP_UTF8) return lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  if (cp == 932) return ((lead >= 0x81 && lead <= 0x9F) || (lead >= 0xE0 && lead <= 0xFC)) ? 2 : 1;
  if (cp == 949) return lead >= 0x81 && lead <= 0xFE ? 2 : 1;
  return 1;
}

size_t char_step(const std::string& t, size_t from, size_t at, int dir) {
  UINT cp = GetACP();
  if (dir > 0) {
    if (at >= t.size()) return t.size();
    auto n = static_cast<size_t>(std::max(1, char_bytes(cp, static_cast<unsigned char>(t[at]))));
    return std::min(t.size(), at + n);
  }
  // Backwards: the last character start before `at`, walking from `from`.
  size_t i = std::min(from, at), prev = i;
  while (i < at) {
    prev = i;
    i += static_cast<size_t>(std::max(1, char_bytes(cp, static_cast<unsigned char>(t[i]))));
  }
  return prev;
}

namespace {

// Splits converted text into characters, each with the number of bytes it
// took in the caller's code page (for per-character advances).
std::vector<std::pair<std::string, int>> split_chars(const char* s, int len) {
  std::vector<std::pair<std::string, int>> out;
  UINT cp = GetACP();
  int i = 0;
  while (i < len) {
    int n = std::min(char_bytes(cp, static_cast<unsigned char>(s[i])), len - i);
    out.emplace_back(to_utf8(s + i, n), n);
    i += n;
  }
  return out;
}

void fill_box(cairo_t* cr, COLORREF c, double x, double y, double w, double h) {
  cairo_set_source_rgb(cr, GetRValue(c) / 255.0, GetGValue(c) / 255.0, GetBValue(c) / 255.0);
  cairo_rectangle(cr, x, y, w, h);
  cairo_fill(cr);
}

cairo_t* text_cr(dc_obj* d) {
  cairo_t* cr = cairo_create(d->surf);
  apply_clip(cr, d);
  cairo_translate(cr, d->ox + d->st.vorg.x - d->st.worg.x, d->oy + d->st.vorg.y - d->st.worg.y);
  return cr;
}

void show(cairo_t* cr, gdi_obj* f, const std::string& utf8, double x, double y, COLORREF c) {
  PangoLayout* l = make_layout(f, utf8);
  pango_cairo_update_layout(cr, l);
  cairo_set_source_rgb(cr, GetRValue(c) / 255.0, GetGValue(c) / 255.0, GetBValue(c) / 255.0);
  cairo_move_to(cr, x, y);
  pango_cairo_show_layout(cr, l);
  g_object_unref(l);
}

}  // namespace

std::vector<unsigned char> bidi_levels(const char* s, size_t len, bool rtl) {
  std::vector<unsigned char> out(len, rtl ? 1 : 0);
  bool plain = true;
  for (size_t i = 0; i < len && plain; ++i) plain = static_cast<unsigned char>(s[i]) < 0x80;
  if (plain && !rtl) return out;  // ASCII left to right: one level
  auto chars = split_chars(s, static_cast<int>(len));
  std::vector<FriBidiChar> cps;
  cps.reserve(chars.size());
  for (auto& c : chars) {
    // The character's first code point (its UTF-8 form decoded).
    const auto* u = reinterpret_cast<const unsigned char*>(c.first.data());
    size_t n = c.first.size();
    FriBidiChar cp = '?';
    if (n >= 1 && u[0] < 0x80) cp = u[0];
    else if (n >= 2 && (u[0] & 0xE0) == 0xC0) cp = ((u[0] & 0x1Fu) << 6) | (u[1] & 0x3Fu);
    else if (n >= 3 && (u[0] & 0xF0) == 0xE0) cp = ((u[0] & 0x0Fu) << 12) | ((u[1] & 0x3Fu) << 6) | (u[2] & 0x3Fu);
    else if (n >= 4 && (u[0] & 0xF8) == 0xF0)
      cp = ((u[0] & 0x07u) << 18) | ((u[1] & 0x3Fu) << 12) | ((u[2] & 0x3Fu) << 6) | (u[3] & 0x3Fu);
    cps.push_back(cp);
  }
  auto n = static_cast<FriBidiStrIndex>(cps.size());
  if (n == 0) return out;
  std::vector<FriBidiCharType> types(cps.size());
  std::vector<FriBidiBracketType> brackets(cps.size());
  std::vector<FriBidiLevel> levels(cps.size());
  fribidi_get_bidi_types(cps.data(), n, types.data());
  fribidi_get_bracket_types(cps.data(), n, types.data(), brackets.data());
  FriBidiParType dir = rtl ? FRIBIDI_PAR_RTL : FRIBIDI_PAR_LTR;
  if (!fribidi_get_par_embedding_levels_ex(types.data(), brackets.data(), n, &dir, levels.data())) return out;
  size_t byte = 0;
  for (size_t i = 0; i < chars.size(); ++i) {
    for (int k = 0; k < chars[i].second && byte < len; ++k) out[byte++] = static_cast<unsigned char>(levels[i]);
  }
  return out;
}

std::vector<size_t> bidi_visual_order(const std::vector<unsigned char>& run_levels) {
  std::vector<size_t> order(run_levels.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  if (run_levels.empty()) return order;
  unsigned char hi = 0, lo_odd = 255;
  for (unsigned char l : run_levels) {
    hi = std::max(hi, l);
    if (l & 1) lo_odd = std::min(lo_odd, l);
  }
  // From the highest level down to the lowest odd one, each stretch of runs
  // at that level or above is reversed.
  for (int level = hi; level >= lo_odd && level > 0; --level) {
    size_t i = 0;
    while (i < order.size()) {
      if (run_levels[order[i]] < level) {
        ++i;
        continue;
      }
      size_t j = i;
      while (j < order.size() && run_levels[order[j]] >= level) ++j;
      std::reverse(order.begin() + static_cast<long>(i), order.begin() + static_cast<long>(j));
      i = j;
    }
  }
  return order;
}

PangoContext* pango_ctx() {
  text_globals& t = TG();
  if (!t.ctx) {
    FcConfig* cfg = FcConfigCreate();
    // Only the DejaVu folder, read through the system's font caches (and
    // the user's, where the system's is out of date).
    static const char* xml =
        "<?xml version=\"1.0\"?><!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">"
        "<fontconfig><dir>/usr/share/fonts/truetype/dejavu</dir>"
        "<cachedir>/var/cache/fontconfig</cachedir>"
        "<cachedir prefix=\"xdg\">fontconfig</cachedir></fontconfig>";
    FcConfigParseAndLoadFromMemory(cfg, reinterpret_cast<const FcChar8*>(xml), FcTrue);
    FcConfigBuildFonts(cfg);
    t.map = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
    pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(t.map), cfg);
    FcConfigDestroy(cfg);
    t.ctx = pango_font_map_create_context(t.map);
    cairo_font_options_t* o = cairo_font_options_create();
    cairo_font_options_set_antialias(o, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(o, CAIRO_HINT_STYLE_SLIGHT);
    cairo_font_options_set_hint_metrics(o, CAIRO_HINT_METRICS_ON);
    pango_cairo_context_set_font_options(t.ctx, o);
    cairo_font_options_destroy(o);
    pango_context_set_language(t.ctx, pango_language_from_string("en"));
    // Fontconfig keeps its patterns behind offsets a leak checker cannot
    // follow; the context and the font map (and with it the configuration)
    // are released at exit.
    atexit([] {
      text_globals& tg = TG();
      if (tg.ctx) g_object_unref(tg.ctx);
      if (tg.map) g_object_unref(tg.map);
      tg.ctx = nullptr;
      tg.map = nullptr;
    });
  }
  return t.ctx;
}

std::vector<std::pair<std::string, bool>> font_faces() {
  std::vector<std::pair<std::string, bool>> out;
  for (const face_sub& f : face_table) out.emplace_back(f.name, strcmp(f.family, "DejaVu Sans Mono") == 0);
  return out;
}

}  // namespace detail

using namespace detail;

HFONT CreateFontIndirect(const LOGFONT* lf) {
  if (!lf || !memchr(lf->lfFaceName, 0, LF_FACESIZE)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  guard g(lock());
  auto o = std::make_unique<gdi_obj>();
  o->kind = obj_kind::font;
  o->lf = *lf;
  return static_cast<HFONT>(new_obj(std::move(o)));
}

HFONT CreateFont(int height, int width, int esc, int orient, int weight, DWORD italic, DWORD underline, DWORD strike,
                 DWORD charset, DWORD out_prec, DWORD clip_prec, DWORD quality, DWORD pitch, LPCSTR face) {
  LOGFONT lf{};
  lf.lfHeight = height;
  lf.lfWidth = width;
  lf.lfEscapement = esc;
  lf.lfOrientation = orient;
  lf.lfWeight = weight;
  lf.lfItalic = static_cast<BYTE>(italic);
  lf.lfUnderline = static_cast<BYTE>(underline);
  lf.lfStrikeOut = static_cast<BYTE>(strike);
  lf.lfCharSet = static_cast<BYTE>(charset);
  lf.lfOutPrecision = static_cast<BYTE>(out_prec);
  lf.lfClipPrecision = static_cast<BYTE>(clip_prec);
  lf.lfQuality = static_cast<BYTE>(quality);
  lf.lfPitchAndFamily = static_cast<BYTE>(pitch);
  if (face) strncpy(lf.lfFaceName, face, LF_FACESIZE - 1);
  return CreateFontIndirect(&lf);
}

BOOL GetTextMetrics(HDC h, TEXTMETRIC* tm) {
  guard g(lock());
  dc_obj* d = dc_of(h);
  if (!d || !tm) return FALSE;
  gdi_obj* f = font_obj(d);
  if (!f) return FALSE;
  metrics m = metrics_of(f);
  memset(tm, 0, sizeof *tm);
  tm->tmHeight = m.height;
  tm->tmAscent = m.ascent;
  tm->tmDescent = m.descent;
  tm->tmInternalLeading = m.internal;
  tm->tmAveCharWidth = m.avg;
  tm->tmMaxCharWidth = m.max;
  tm->tmWeight = f->lf.lfWeight ? f->lf.lfWeight : FW_NORMAL;
  tm->tmDigitizedAspectX = tm->tmDigitizedAspectY = d->dpi;
  tm->tmFirstChar = 0x20;
  tm->tmLastChar = 0xFF;
  tm->tmDefaultChar = '?';
  tm->tmBreakChar = ' ';
  tm->tmItalic = f->lf.lfItalic;
  tm->tmUnderlined = f->lf.lfUnderline;
  tm->tmStruckOut = f->lf.lfStrikeOut;
  bool mono = strcmp(family_of(f->lf), "DejaVu Sans Mono") == 0;
  // The pitch bit set means a variable pitch, as the window system has it.
  // The faces that were bitmap fonts there report neither vector nor
  // TrueType outlines (a caller that rotates text asks this).
  static const char* const raster[] = {"MS Sans Serif", "MS Serif", "System", "Small Fonts",
                                       "Fixedsys",      "Terminal", "Courier"};
  BYTE outline = TMPF_VECTOR | TMPF_TRUETYPE;
  for (const char* r : raster)
    if (strcasecmp(r, f->lf.lfFaceName) == 0) outline = 0;
  tm->tmPitchAndFamily = static_cast<BYTE>((mono ? 0 : 1) | outline | (f->lf.lfPitchAndFamily & 0xF0));
  tm->tmCharSet = f->lf.lfCharSet;
  return TRUE;
}

BOOL GetTextExtentPoint32(HDC h, LPCSTR s, int len, SIZE* size) {
  if (!s || !size || len < 0) return FALSE;
  guard g(lock());
  dc_obj* d = dc_of(h);
  if (!d) return FALSE;
  gdi_obj* f = font_obj(d);
  if (!f) return FALSE;
  std::string u = to_utf8(s, len);
  size->cx = text_width(f, u, d->st.char_extra);
  size->cy = metrics_of(f).height;
  return TRUE;
}

BOOL GetTextExtentExPoint(HDC h, LPCSTR s, int len, int max_extent, int* fit, int* dx, SIZE* size) {
  if (!s || len < 0) return FALSE;
  guard g(lock());
  dc_obj* d = dc_of(h);
  if (!d) return FALSE;
  gdi_obj* f = font_obj(d);
  if (!f) return FALSE;
  auto chars = split_chars(s, len);
  std::string acc;
  int n = 0, byte = 0, width = 0;
  for (auto& [u, bytes] : chars) {
    acc += u;
    width = text_width(f, acc, d->st.char_extra);
    if (fit && width <= max_extent) n += bytes;
    if (dx)
      for (int k = 0; k < bytes; ++k) dx[byte + k] = width;
    byte += bytes;
  }
  if (fit) *fit = n;
  if (size) *size = SIZE{width, metrics_of(f).height};
  return TRUE;
}

int GetTextFace(HDC h, int size, LPSTR out) {
  guard g(lock());
  dc_obj* d = dc_of(h);
  if (!d) return 0;
  gdi_obj* f = font_obj(d);
  if (!f) return 0;
  int n = static_cast<int>(strlen(f->lf.lfFaceName));
  if (!out) return n + 1;
  if (size <= 0) return 0;
  n = std::min(n, size - 1);
  memcpy(out, f->lf.lfFaceName, static_cast<size_t>(n));
  out[n] = 0;
  return n;
}

BOOL ExtTextOut(HDC h, int x, int y, UINT options, const RECT* r, LPCSTR s, UINT len, const INT* dx) {
  guard g(lock());
  dc_obj* d = dc_of(h);
  if (!d || !d->surf || (len && !s)) return FALSE;
  gdi_obj* f = font_obj(d);
  if (!f) return FALSE;
  if (d->st.align & TA_UPDATECP) {
    x = d->st.pos.x;
    y = d->st.pos.y;
  }
  cairo_t* cr = text_cr(d);
  if (r && (options & ETO_CLIPPED)) {
    cairo_rectangle(cr, r->left, r->top, r->right - r->left, r->bottom - r->top);
    cairo_clip(cr);
  }
  if (r && (options & ETO_OPAQUE)) fill_box(cr, d->st.bk, r->left, r->top, r->right - r->left, r->bottom - r->top);
  metrics m = metrics_of(f);
  auto chars = split_chars(s ? s : "", static_cast<int>(len));
  std::string all;
  for (auto& c : chars) all += c.first;
  if (options & ETO_RTLREADING || (d->st.align & TA_RTLREADING)) all = "\u200F" + all;
  int w = 0;
  if (dx) {
    int byte = 0;
    for (auto& c : chars) {
      for (int k = 0; k < c.second; ++k) w += dx[byte + k];
      byte += c.second;
    }
  } else {
    w = text_width(f, all, d->st.char_extra);
  }
  double ox = 0, oy = 0;
  UINT ha = d->st.align & (TA_LEFT | TA_RIGHT | TA_CENTER), va = d->st.align & (TA_TOP | TA_BOTTOM | TA_BASELINE);
  if (ha == TA_RIGHT) ox = -w;
  else if (ha == TA_CENTER) ox = -w / 2.0;
  if (va == TA_BASELINE) oy = -m.ascent;
  else if (va == TA_BOTTOM) oy = -m.height;
  cairo_save(cr);
  cairo_translate(cr, x, y);
  // Escapement in tenths of a degree, counter-clockwise.
  if (f->lf.lfEscapement) cairo_rotate(cr, -f->lf.lfEscapement * M_PI / 1800.0);
  if (d->st.bk_mode == OPAQUE && !(options & ETO_OPAQUE)) fill_box(cr, d->st.bk, ox, oy, w, m.height);
  if (dx) {
    double at = ox;
    int byte = 0;
    for (auto& c : chars) {
      show(cr, f, c.first, at, oy, d->st.text);
      for (int k = 0; k < c.second; ++k) at += dx[byte + k];
      byte += c.second;
    }
  } else if (d->st.char_extra) {
    double at = ox;
    for (auto& c : chars) {
      show(cr, f, c.first, at, oy, d->st.text);
      at += text_width(f, c.first) + d->st.char_extra;
    }
  } else {
    show(cr, f, all, ox, oy, d->st.text);
  }
  cairo_restore(cr);
  cairo_destroy(cr);
  if (d->st.align & TA_UPDATECP) {
    if (ha == TA_LEFT) d->st.pos.x = x + w;
    else if (ha == TA_RIGHT) d->st.pos.x = x - w;
  }
  return TRUE;
}

BOOL TextOut(HDC h, int x, int y, LPCSTR s, int len) {
  if (len < 0) return FALSE;
  return ExtTextOut(h, x, y, 0, nullptr, s, static_cast<UINT>(len), nullptr);
}

namespace {

struct line {
  std::string text;                // UTF-8, prefixes removed
  std::vector<size_t> underline;   // byte offsets of prefixed characters
  int width = 0;
};

// Removes '&' prefixes: "&&" is one '&', "&x" underlines x.
line strip_prefixes(const std::string& s, UINT fmt) {
  line l;
  if (fmt & DT_NOPREFIX) {
    l.text = s;
    return l;
  }
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '&') {
      if (i + 1 < s.size() && s[i + 1] == '&') {
        l.text += '&';
        ++i;
        continue;
      }
      if (i + 1 < s.size()) {
        if (!(fmt & DT_HIDEPREFIX)) l.underline.push_back(l.text.size());
        continue;
      }
      continue;  // a trailing '&' shows nothing
    }
    l.text += s[i];
  }
  return l;
}

size_t next_char(const std::string& s, size_t i) {
  ++i;
  while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
  return i;
}

std::string expand_tabs(const std::string& s, gdi_obj* f, int tab_px) {
  if (s.find('\t') == std::string::npos || tab_px <= 0) return s;
  std::string out;
  for (char c : s) {
    if (c != '\t') {
      out += c;
      continue;
    }
    int w = text_width(f, out);
    int target = (w / tab_px + 1) * tab_px;
    int sp = std::max(1, text_width(f, " "));
    while (w < target) {
      out += ' ';
      w = text_width(f, out);
      if (sp <= 0) break;
    }
  }
  return out;
}

// Greedy word wrap of one paragraph into lines no wider than `width`.
std::vector<line> wrap(const line& para, gdi_obj* f, int width, bool break_words) {
  std::vector<line> out;
  const std::string& s = para.text;
  size_t start = 0;
  while (start <= s.size()) {
    if (start == s.size()) {
      if (out.empty()) out.push_back(line{});
      break;
    }
    size_t last_break = std::string::npos;
    size_t i = start;
    size_t end = s.size();
    while (i < s.size()) {
      size_t nx = next_char(s, i);
      if (s[i] == ' ') last_break = i;
      if (text_width(f, s.substr(start, nx - start)) > width && s[i] != ' ') {
        if (last_break != std::string::npos && last_break > start) {
          end = last_break;
        } else if (break_words) {
          end = i > start ? i : nx;
        } else {
          // The word does not fit and is not broken: it runs to its end.
          size_t sp = s.find(' ', i);
          end = sp == std::string::npos ? s.size() : sp;
        }
        break;
      }
      i = nx;
    }
    line l;
    l.text = s.substr(start, end - start);
    while (!l.text.empty() && l.text.back() == ' ') l.text.pop_back();
    for (size_t u : para.underline)
      if (u >= start && u < start + l.text.size()) l.underline.push_back(u - start);
    out.push_back(l);
    start = end;
    while (start < s.size() && s[start] == ' ') ++start;
    if (end == s.size()) break;
  }
  return out;
}

std::string fit_ellipsis(const std::string& s, gdi_obj* f, int width, UINT fmt) {
  if (text_width(f, s) <= width) return s;
  const std::string dots = "...";
  if (fmt & DT_PATH_ELLIPSIS) {
    size_t slash = s.find_last_of("\\/");
    if (slash != std::string::npos) {
      std::string tail = s.substr(slash);
      std::string head = s.substr(0, slash);
      while (!head.empty()) {
        std::string t = head + dots + tail;
        if (text_width(f, t) <= width) return t;
        size_t k = head.size() - 1;
        while (k > 0 && (static_cast<unsigned char>(head[k]) & 0xC0) == 0x80) --k;
        head.erase(k);
      }
      return dots + tail;
    }
  }
  std::string head = s;
  if (fmt & DT_WORD_ELLIPSIS) {
    while (!head.empty()) {
      size_t sp = head.find_last_of(' ');
      head = sp == std::string::npos ? std::string() : head.substr(0, sp);
      if (text_width(f, head + dots) <= width) return head + dots;
    }
    return dots;
  }
  while (!head.empty()) {
    size_t k = head.size() - 1;
    while (k > 0 && (static_cast<unsigned char>(head[k]) & 0xC0) == 0x80) --k;
    head.erase(k);
    if (text_width(f, head + dots) <= width) return head + dots;
  }
  return dots;
}

int draw_text(HDC h, const std::string& src, RECT* r, UINT fmt, int tab_chars, int lm, int rm) {
  guard g(lock());
  dc_obj* d = dc_of(h);
  if (!d || !r) return 0;
  gdi_obj* f = font_obj(d);
  if (!f) return 0;
  metrics m = metrics_of(f);
  RECT box{r->left + lm, r->top, r->right - rm, r->bottom};
  int width = box.right - box.left;
  int tab_px = ((fmt & DT_TABSTOP) ? static_cast<int>((fmt >> 8) & 0xFF) : tab_chars) * m.avg;
  if (fmt & DT_TABSTOP) fmt &= ~0xFF00u;
  // Paragraphs.
  std::vector<std::string> paras;
  if (fmt & DT_SINGLELINE) {
    std::string one;
    for (char c : src)
      if (c != '\r' && c != '\n') one += c;
    paras.push_back(one);
  } else {
    std::string cur;
    for (size_t i = 0; i < src.size(); ++i) {
      if (src[i] == '\r' || src[i] == '\n') {
        paras.push_back(cur);
        cur.clear();
        if (src[i] == '\r' && i + 1 < src.size() && src[i + 1] == '\n') ++i;
      } else {
        cur += src[i];
      }
    }
    paras.push_back(cur);
  }
  std::vector<line> lines;
  for (std::string& p : paras) {
    if (fmt & DT_EXPANDTABS) p = expand_tabs(p, f, tab_px);
    line l = strip_prefixes(p, fmt);
    if ((fmt & DT_WORDBREAK) && !(fmt & DT_SINGLELINE)) {
      for (line& w : wrap(l, f, width, fmt & DT_EDITCONTROL)) lines.push_back(w);
    } else {
      if (fmt & (DT_END_ELLIPSIS | DT_PATH_ELLIPSIS | DT_WORD_ELLIPSIS)) {
        std::string e = fit_ellipsis(l.text, f, width, fmt);
        if (e != l.text) {
          std::erase_if(l.underline, [&](size_t u) { return u >= e.size() - 3; });
          l.text = e;
        }
      }
      lines.push_back(l);
    }
  }
  int lh = m.height;
  int total = lh * static_cast<int>(lines.size());
  int maxw = 0;
  for (line& l : lines) {
    l.width = text_width(f, l.text, d->st.char_extra);
    maxw = std::max(maxw, l.width);
  }
  int top = box.top;
  if (fmt & DT_SINGLELINE) {
    if (fmt & DT_VCENTER) top = box.top + (box.bottom - box.top - lh) / 2;
    else if (fmt & DT_BOTTOM) top = box.bottom - lh;
  }
  if (fmt & DT_CALCRECT) {
    if (!(fmt & DT_WORDBREAK) || maxw > width) r->right = r->left + lm + maxw + rm;
    r->bottom = r->top + total;
    return total;
  }
  cairo_t* cr = text_cr(d);
  if (!(fmt & DT_NOCLIP)) {
    cairo_rectangle(cr, r->left, r->top, r->right - r->left, r->bottom - r->top);
    cairo_clip(cr);
  }
  bool rtl = fmt & DT_RTLREADING;
  int y = top;
  for (size_t i = 0; i < lines.size(); ++i, y += lh) {
    const line& l = lines[i];
    // An edit control does not show a last line that is cut off.
    if ((fmt & DT_EDITCONTROL) && i > 0 && y + lh > box.bottom) break;
    int x = box.left;
    if (fmt & DT_CENTER) x = box.left + (width - l.width) / 2;
    else if (fmt & DT_RIGHT) x = box.right - l.width;
    if (!(fmt & DT_PREFIXONLY)) {
      if (d->st.bk_mode == OPAQUE) fill_box(cr, d->st.bk, x, y, l.width, lh);
      show(cr, f, rtl ? "\u200F" + l.text : l.text, x, y, d->st.text);
    }
    for (size_t u : l.underline) {
      int x0 = text_width(f, l.text.substr(0, u));
      int x1 = text_width(f, l.text.substr(0, next_char(l.text, u)));
      fill_box(cr, d->st.text, x + x0, y + m.ascent + 1, std::max(1, x1 - x0), 1);
    }
  }
  cairo_destroy(cr);
  return (top - r->top) + total;
}

}  // namespace

int DrawTextEx(HDC h, LPSTR s, int len, RECT* r, UINT fmt, DRAWTEXTPARAMS* p) {
  if (!s || !r) return 0;
  if (len < 0) len = static_cast<int>(strlen(s));
  std::string u = to_utf8(s, len);
  int tab = 8, lm = 0, rm = 0;
  if (p) {
    if (p->cbSize != sizeof(DRAWTEXTPARAMS)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    if (p->iTabLength > 0) tab = p->iTabLength;
    lm = p->iLeftMargin;
    rm = p->iRightMargin;
    p->uiLengthDrawn = static_cast<UINT>(len);
  }
  return draw_text(h, u, r, fmt, tab, lm, rm);
}

int DrawText(HDC h, LPCSTR s, int len, RECT* r, UINT fmt) {
  return DrawTextEx(h, const_cast<LPSTR>(s), len, r, fmt, nullptr);
}

LONG TabbedTextOut(HDC h, int x, int y, LPCSTR s, int len, int tabs, const INT* positions, int origin) {
  if (!s || len < 0) return 0;
  TEXTMETRIC tm;
  GetTextMetrics(h, &tm);
  int at = x;
  int start = 0, tab_i = 0;
  for (int i = 0; i <= len; ++i) {
    if (i == len || s[i] == '\t') {
      TextOut(h, at, y, s + start, i - start);
      SIZE sz{};
      GetTextExtentPoint32(h, s + start, i - start, &sz);
      at += sz.cx;
      if (i < len) {
        int next;
        if (tabs <= 0 || !positions) {
          int step = 8 * tm.tmAveCharWidth;
          next = origin + ((at - origin) / step + 1) * step;
        } else if (tabs == 1) {
          int step = std::max(1, positions[0]);
          next = origin + ((at - origin) / step + 1) * step;
        } else {
          while (tab_i < tabs && origin + positions[tab_i] <= at) ++tab_i;
          next = tab_i < tabs ? origin + positions[tab_i] : at + tm.tmAveCharWidth;
        }
        at = next;
      }
      start = i + 1;
    }
  }
  return MAKELPARAM(static_cast<unsigned>(at - x), static_cast<unsigned>(tm.tmHeight));
}

}  // namespace w32
