#include "print/form_out.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "base/text/local_lib.h"
#include "base/value/picture.h"
#include "base/value/valtext.h"
#include "print/form_roads.h"
#include "print/iofile.h"
#include "props/forms/dsp.h"
#include "props/list/prop_list.h"
#include "props/props_services.h"
#include "props/tables/prop_ids.h"

namespace {

PROP_LIST* props_of(const DSP& form) { return const_cast<DSP&>(form).props(); }

int32_t num_prop(PROP_LIST* l, int32_t id, int32_t none) {
  if (!l) return none;
  PROP_ENTRY* e = l->PropById(id);
  return e ? static_cast<int32_t>(e->GetWord()) : none;
}

const char* str_prop(PROP_LIST* l, int32_t id) {
  if (!l || !l->PropExists(id)) return nullptr;
  PROP_ENTRY* e = l->PropById(id);
  return e ? e->GetStr() : nullptr;
}

// Cells of a form: with unit 1 the form units divided by the factors;
// other units are taken as cells.
int32_t cells_of(int32_t units, int32_t factor, int16_t uom) {
  if (uom == 1 && factor > 1) return units / factor;
  return units;
}

struct UNITS {
  int16_t uom = 1;
  int32_t hor = 1, ver = 1;
};

UNITS units_of(const DSP& form) {
  PROP_LIST* l = props_of(form);
  UNITS u;
  u.uom = static_cast<int16_t>(num_prop(l, PROP_TYPE_UOM, 1));
  u.hor = std::max(num_prop(l, PROP_TYPE_HOR_FAC, 1), 1);
  u.ver = std::max(num_prop(l, PROP_TYPE_VER_FAC, 1), 1);
  return u;
}

// A form's units and its size in cells.
struct DIMS {
  UNITS u;
  int32_t rows = 0, cols = 0;
};

DIMS dims_of(const DSP& form) {
  PROP_RECT r{};
  form.get_rect(&r);
  DIMS d;
  d.u = units_of(form);
  d.rows = std::max(cells_of(r.height, d.u.ver, d.u.uom), 0);
  d.cols = std::max(cells_of(r.width, d.u.hor, d.u.uom), 0);
  return d;
}

bool is_static(int32_t m) { return m == MODEL_CTRL_TEXT_STATIC || m == MODEL_CTRL_GUI0_STATIC; }
bool is_edit(int32_t m) { return m == MODEL_CTRL_TEXT_EDIT || m == MODEL_CTRL_GUI0_EDIT; }
bool is_line(int32_t m) { return m == MODEL_CTRL_TEXT_LINE || m == MODEL_CTRL_GUI0_LINE; }

constexpr int32_t kShortText = 256;

// One formatter per thread: its working context is costly to make.
PIC_FMT& formatter() {
  thread_local PIC_FMT fmt;
  return fmt;
}

// The text of a value through its picture.
std::string value_text(const FO_VALUE& v, const char* picture, int32_t width) {
  char buf[1024];
  int32_t len = 0;
  PIC_FMT& fmt = formatter();
  const char* pic = picture ? picture : "";
  switch (v.attr) {
    case 'A':
    case 'M':
    case ' ': {
      if (!*pic) return v.alpha;
      std::string out(std::max<std::size_t>(v.alpha.size(), static_cast<std::size_t>(width)), ' ');
      fmt.alpha_to_text(out.data(), static_cast<int32_t>(out.size()), v.alpha.data(),
                        static_cast<int32_t>(v.alpha.size()), pic, nullptr, false);
      out.erase(out.find_last_not_of(' ') + 1);
      return out;
    }
    case 'B':
      len = std::clamp(width, 1, static_cast<int32_t>(sizeof buf));
      fmt.logical_to_text(buf, len, v.logical ? 1 : 0, pic, nullptr);
      return std::string(buf, static_cast<std::size_t>(len));
    default: {
      const char letter = (v.attr == 'D' || v.attr == 'T') ? v.attr : 'N';
      // The formatter blank-fills the whole buffer: a short one first, the
      // full one only for a text that fills it.
      fmt.value_to_text(buf, kShortText, v.num, letter, pic, &len, nullptr);
      if (len >= kShortText) fmt.value_to_text(buf, static_cast<int32_t>(sizeof buf), v.num, letter, pic, &len, nullptr);
      return std::string(buf, static_cast<std::size_t>(std::max(len, 0)));
    }
  }
}

// A numeric picture parsed as the formatter parses it for a field of
// kShortText bytes, kept with the text it was parsed from and the local
// language it was parsed under.
struct NUM_PICTURE {
  bool parsed = false;
  char lang = 0;
  int active = 0;
  std::string text;
  PIC_INFO info{};
  PIC_MASK mask[kShortText]{};
};

// A number (any attribute but alpha, logical, date and time) through its
// picture into buf (kShortText bytes), the picture parsed again only when
// its text or the local language changed; false for a picture of no
// positions or of kShortText positions or more (value_text formats those).
bool number_text(NUM_PICTURE& p, const NUM_TYPE& num, const char* picture, char* buf, int32_t* len) {
  const char* pic = picture ? picture : "";
  const std::size_t n = strnlen(pic, PIC_TEXT_MAX);
  const char lang = local_language_letter();
  const int active = local_dll_active();
  if (!p.parsed || p.lang != lang || p.active != active || p.text.size() != n ||
      std::memcmp(p.text.data(), pic, n) != 0) {
    p.text.assign(pic, n);
    p.lang = lang;
    p.active = active;
    std::memset(p.mask, 0, sizeof p.mask);
    PICTURE(nullptr).parse_numeric(&p.info, p.mask, kShortText, p.text.c_str(), false);
    p.parsed = true;
  }
  const int32_t disp = p.info.display_len;
  if (disp <= 0 || disp >= kShortText) return false;
  // The field is the picture's own width: the formatter fills the mask's
  // positions and blank-fills nothing beyond them.
  std::memcpy(buf, p.mask, static_cast<std::size_t>(disp));
  formatter().value_to_text(buf, disp, num, 'N', pic, len, &p.info);
  *len = std::max(*len, 0);
  return true;
}

TG_RECT rect_cells(const PROP_RECT& r, const UNITS& u) {
  TG_RECT c;
  c.top = cells_of(r.top, u.ver, u.uom);
  c.height = cells_of(r.height, u.ver, u.uom);
  c.left = cells_of(r.left, u.hor, u.uom);
  c.width = cells_of(r.width, u.hor, u.uom);
  return c;
}

TG_RECT item_cells(DIT& item, const UNITS& u) {
  PROP_RECT r{};
  item.get_rect(&r);
  return rect_cells(r, u);
}

int32_t align_flags(DIT& item) {
  // Horizontal alignment: 1 left, 2 centre, 3 right; vertical 1 top, 2
  // middle, 3 bottom.
  PROP_LIST* l = item.props();
  int32_t f = 0;
  switch (num_prop(l, PROP_TYPE_HORIZONTAL_ALIGNMENT, 1)) {
    case 2: f |= TG_CENTER; break;
    case 3: f |= TG_RIGHT; break;
    default: f |= TG_LEFT; break;
  }
  switch (num_prop(l, PROP_TYPE_VERTICAL_ALIGNMENT, 1)) {
    case 2: f |= TG_MIDDLE; break;
    case 3: f |= TG_BOTTOM; break;
    default: f |= TG_TOP; break;
  }
  return f;
}

// The print attribute of a form or an item: the low byte of its colour,
// the value of its colour expression when it has one.
struct COLOUR {
  int32_t word = 0, expr = 0;
};

COLOUR colour_of(PROP_LIST* l) {
  PROP_ENTRY* e = l ? l->PropById(PROP_TYPE_COLOR) : nullptr;
  return e ? COLOUR{static_cast<int32_t>(e->GetWord()), e->GetAux()} : COLOUR{};
}

uint8_t colour_attribute(FORM_OUT_CTX& ctx, const DSP& form, const COLOUR& c) {
  int32_t v = c.word;
  if (c.expr > 0 && ctx.number) ctx.number(form, c.expr, &v);
  return static_cast<uint8_t>(v & 0xFF);
}

// A property list as it was read: the list, its type and its entries.
struct LIST_SEEN {
  const PROP_LIST* list = nullptr;
  int32_t type = MODEL_TYPE_NONE;
  std::vector<PROP_ENTRY> entries;

  void take(const PROP_LIST* l) {
    list = l;
    type = l ? l->ModelType() : MODEL_TYPE_NONE;
    entries.clear();
    if (l && l->Count() > 0) entries.assign(l->Entry(0), l->Entry(0) + l->Count());
  }
  // The same list with the same entries (ids, expression numbers, values;
  // a text is the same pointer, its bytes are read at each output).
  bool same(const PROP_LIST* l) const {
    if (l != list) return false;
    if (!l) return true;
    return l->ModelType() == type && static_cast<std::size_t>(l->Count()) == entries.size() &&
           (entries.empty() || std::memcmp(l->Entry(0), entries.data(), entries.size() * sizeof(PROP_ENTRY)) == 0);
  }
};

}  // namespace

// What one item's output reads of its properties.
struct ITEM_LAYOUT {
  DIT* item = nullptr;
  LIST_SEEN seen;
  char kind = 0;  // 'L' line, 'S' static, 'E' edit; 0 drawn by none
  int32_t visible_expr = 0;  // 0: always visible
  uint32_t visible_word = 0;
  PROP_RECT rect{};
  int32_t place_expr[4] = {};  // top, left, width, height; 0 none
  bool multi = false;
  bool dbl = false;  // lines and frames by the double-line table
  int32_t align = 0;
  const char* text = nullptr;  // a static's text, a picture (null: none)
  uint32_t bits = 0;           // a static's frame and middle-line bits
  COLOUR colour;
  std::unique_ptr<NUM_PICTURE> number;  // an edit's numeric picture, parsed at its first number
};

struct FORM_LAYOUT {
  LIST_SEEN seen;
  DIMS dims;
  char mode = 'N';
  COLOUR colour;
  std::vector<ITEM_LAYOUT> items;
};

namespace {

// The item placement properties that may name an expression, in the order
// they are applied.
constexpr int32_t kPlaceIds[4] = {PROP_TYPE_TOP, PROP_TYPE_LEFT, PROP_TYPE_WIDTH, PROP_TYPE_HEIGHT};

void item_layout_make(ITEM_LAYOUT& it, DIT* item) {
  it = ITEM_LAYOUT{};
  it.item = item;
  PROP_LIST* l = item ? item->props() : nullptr;
  it.seen.take(l);
  if (!l) return;
  if (l->PropExists(PROP_TYPE_VISIBLE)) {
    PROP_ENTRY* e = l->PropById(PROP_TYPE_VISIBLE, true);
    it.visible_expr = e ? e->GetAux() : 0;
    it.visible_word = e ? e->GetWord() : 0;
  }
  const int32_t model = item->model_type();
  it.kind = is_line(model) ? 'L' : is_static(model) ? 'S' : is_edit(model) ? 'E' : 0;
  item->get_rect(&it.rect);
  for (int32_t k = 0; k < 4; ++k) {
    if (!l->PropExists(kPlaceIds[k])) continue;
    const PROP_ENTRY* e = l->PropById(kPlaceIds[k]);
    it.place_expr[k] = e ? e->GetAux() : 0;
  }
  it.multi = num_prop(l, PROP_TYPE_MULTILINE, 0) != 0;
  it.dbl = std::max(num_prop(l, PROP_TYPE_LINE_WIDTH, 1), num_prop(l, PROP_TYPE_LINE_WIDTH_TEMP, 1)) > 1;
  it.align = align_flags(*item);
  if (it.kind == 'S') {
    it.text = str_prop(l, PROP_TYPE_TEXT);
    it.bits = static_cast<uint32_t>(num_prop(l, PROP_TYPE_STATIC_TYPE, 0));
  } else if (it.kind == 'E') {
    it.text = str_prop(l, PROP_TYPE_FORMAT);
  }
  it.colour = colour_of(l);
}

void form_layout_make(FORM_LAYOUT& lay, const DSP& form) {
  lay.seen.take(form.props());
  lay.dims = dims_of(form);
  lay.mode = form_mode(form);
  lay.colour = colour_of(props_of(form));
  const int32_t n = form.dit_count();
  lay.items.clear();
  lay.items.resize(static_cast<std::size_t>(n));
  for (int32_t i = 0; i < n; ++i)
    item_layout_make(lay.items[static_cast<std::size_t>(i)], const_cast<DSP&>(form).item(i));
}

bool form_layout_holds(const FORM_LAYOUT& lay, const DSP& form) {
  if (!lay.seen.same(form.props())) return false;
  const int32_t n = form.dit_count();
  if (static_cast<std::size_t>(n) != lay.items.size()) return false;
  DSP& f = const_cast<DSP&>(form);
  for (int32_t i = 0; i < n; ++i) {
    const ITEM_LAYOUT& it = lay.items[static_cast<std::size_t>(i)];
    DIT* item = f.item(i);
    if (item != it.item || !it.seen.same(item ? item->props() : nullptr)) return false;
  }
  return true;
}

// The layouts a context keeps; past them, all are given up at once.
constexpr std::size_t kLayoutsKept = 256;

// The saved part of the context around a nested output.
struct SAVED {
  TASK_IOFILE* head_foot_file;
  int32_t head_foot_no, head_h, foot_h, call_mode;
};
struct STATE_GUARD {
  FORM_OUT_CTX& c;
  SAVED s;
  explicit STATE_GUARD(FORM_OUT_CTX& ctx)
      : c(ctx), s{ctx.head_foot_file, ctx.head_foot_no, ctx.head_h, ctx.foot_h, ctx.call_mode} {}
  ~STATE_GUARD() {
    c.head_foot_file = s.head_foot_file;
    c.head_foot_no = s.head_foot_no;
    c.head_h = s.head_h;
    c.foot_h = s.foot_h;
    c.call_mode = s.call_mode;
  }
};

void compose(FORM_OUT_CTX& ctx, const TASK_IOFILE& f, DSP& form, FORM_LAYOUT& lay, int32_t rows);

// Draws and writes rows rows of form (an item-less filler of cols columns
// when form is null) at the file's position; lay: the form's layout when
// it was just taken.
int32_t emit(FORM_OUT_CTX& ctx, TASK_IOFILE& f, const DSP* form, int32_t rows, int32_t cols,
             FORM_LAYOUT* lay = nullptr) {
  if (rows <= 0) return 1;
  if (form) {
    compose(ctx, f, const_cast<DSP&>(*form), lay ? *lay : ctx.layouts.of(*form), rows);
  } else {
    ctx.grid.alloc(rows, std::max(cols, 1));
  }
  const int32_t cls = form ? form->header()->form_class : 0;
  const bool none = f.media == 'N';
  const int32_t r = ctx.grid.flush(cls > 0 && f.kind != 'S' && f.kind != 'I' && f.kind != 'V' ? cls : 0, none,
                                   ctx.empty_line_space, [&](const char* d, int32_t n, int32_t line, uint8_t a) {
                                     return iofile_write(f, d, n, line, a);
                                   });
  ctx.last_io = r;
  f.cells->position += ctx.grid.rows();
  ++f.forms_on_page;
  return 1;
}

// A form's size in cells as its layout holds it.
int32_t rows_of(FORM_OUT_CTX& ctx, const DSP& form) { return ctx.layouts.of(form).dims.rows; }
int32_t cols_of(FORM_OUT_CTX& ctx, const DSP& form) { return ctx.layouts.of(form).dims.cols; }

int32_t head_foot_heights(FORM_OUT_CTX& ctx, const TASK_IOFILE& f) {
  ctx.head_h = ctx.foot_h = 0;
  if (f.media != 'P') return 0;
  if (f.head) ctx.head_h = rows_of(ctx, *f.head);
  if (f.foot) ctx.foot_h = rows_of(ctx, *f.foot);
  return 0;
}

// The page header (header true) or footer; 0 when both do not fit the page.
int32_t head_foot_output(FORM_OUT_CTX& ctx, TASK_IOFILE& f, bool header, int32_t cols) {
  const DSP* form = header ? f.head : f.foot;
  if (!form || f.media != 'P') return 1;
  IOFILE_CELLS& c = *f.cells;
  const int32_t hh = f.head ? rows_of(ctx, *f.head) : 0, fh = f.foot ? rows_of(ctx, *f.foot) : 0;
  if (c.page_len < hh + fh) return 0;
  if (!header) {
    // The filler that puts the footer at the bottom of the page.
    emit(ctx, f, nullptr, c.page_len - c.position - fh, std::max(cols, cols_of(ctx, *form)));
  }
  STATE_GUARD guard(ctx);
  ctx.head_foot_file = &f;
  ctx.head_foot_no = f.tree_number > 0 ? f.tree_number : f.number;
  if (ctx.handler) ctx.handler(header ? ACT_PAGE_HEADER : ACT_PAGE_FOOTER, f);
  ctx.head_foot_file = nullptr;
  ctx.head_foot_no = 0;
  emit(ctx, f, form, rows_of(ctx, *form), 0);
  return 1;
}

int32_t page_start(FORM_OUT_CTX& ctx, TASK_IOFILE& f, const DSP& form) {
  f.cells->page_pending = 0;
  f.cells->end_of_page = 0;
  if (!head_foot_output(ctx, f, true, cols_of(ctx, form))) {
    if (ctx.message) ctx.message(145);
    f.open = 0;
    return 0;
  }
  return 1;
}

}  // namespace

std::string form_value_text(const FO_VALUE& v, const char* picture, int32_t width) {
  return value_text(v, picture, width);
}

int32_t form_rows(const DSP& form) {
  PROP_RECT r{};
  form.get_rect(&r);
  const UNITS u = units_of(form);
  return std::max(cells_of(r.height, u.ver, u.uom), 0);
}

int32_t form_cols(const DSP& form) {
  PROP_RECT r{};
  form.get_rect(&r);
  const UNITS u = units_of(form);
  return std::max(cells_of(r.width, u.hor, u.uom), 0);
}

TG_RECT form_item_cells(const DSP& form, DIT& item) { return item_cells(item, units_of(form)); }

char form_mode(const DSP& form) {
  const int32_t m = num_prop(props_of(form), PROP_TYPE_FORM_MODE, 'N');
  return static_cast<char>(m ? m : 'N');
}

void form_compose(FORM_OUT_CTX& ctx, const TASK_IOFILE& f, const DSP& form, int32_t rows) {
  compose(ctx, f, const_cast<DSP&>(form), ctx.layouts.of(form), rows);
}

FORM_LAYOUTS::FORM_LAYOUTS() = default;
FORM_LAYOUTS::~FORM_LAYOUTS() = default;

FORM_LAYOUT& FORM_LAYOUTS::of(const DSP& form) {
  auto it = map_.find(&form);
  if (it != map_.end()) {
    if (!form_layout_holds(*it->second, form)) form_layout_make(*it->second, form);
    return *it->second;
  }
  if (map_.size() >= kLayoutsKept) map_.clear();
  auto lay = std::make_unique<FORM_LAYOUT>();
  form_layout_make(*lay, form);
  return *map_.emplace(&form, std::move(lay)).first->second;
}

void FORM_LAYOUTS::forget(const DSP& form) { map_.erase(&form); }

namespace {

// The item's placement with its top, left, width and height expressions
// (evaluated on the form's task) applied, in form units; *raw the same.
TG_RECT placed_cells(FORM_OUT_CTX& ctx, const DSP& form, const ITEM_LAYOUT& it, const UNITS& u, PROP_RECT* raw) {
  *raw = it.rect;
  if (ctx.number) {
    int32_t* at[4] = {&raw->top, &raw->left, &raw->width, &raw->height};
    for (int32_t k = 0; k < 4; ++k) {
      int32_t v = 0;
      if (it.place_expr[k] > 0 && ctx.number(form, it.place_expr[k], &v)) *at[k] = std::max(v, 0);
    }
  }
  return rect_cells(*raw, u);
}

// An item is hidden only by its visibility expression.
bool item_visible(const ITEM_LAYOUT& it) {
  if (it.visible_expr == 0) return true;
  const PROPS_SERVICES& s = props_services();
  return s.eval_logical ? s.eval_logical(it.visible_expr, 1) != 0 : it.visible_word != 0;
}

bool alpha_attr(char a) { return a == 'A' || a == 'M' || a == ' '; }

void compose(FORM_OUT_CTX& ctx, const TASK_IOFILE& f, DSP& form, FORM_LAYOUT& lay, int32_t rows) {
  const UNITS& u = lay.dims.u;
  ctx.grid.alloc(rows, lay.dims.cols);
  // A form with a class, written to a file other than a sequential file or
  // a variable, carries print attributes: the form's colour under all, each
  // item's over its place.
  const bool attributes = form.header() && form.header()->form_class != 0 && f.kind != 'I' && f.kind != 'S' &&
                          f.kind != 'V';
  if (attributes) ctx.grid.fill_attr(TG_RECT{0, 0, ctx.grid.rows(), ctx.grid.cols()},
                                     colour_attribute(ctx, form, lay.colour));
  const bool keep_crlf = f.media == 'N';
  for (ITEM_LAYOUT& it : lay.items) {
    if (!it.item || !it.seen.list) continue;
    if (!item_visible(it)) continue;
    // A filler output shows the static items only.
    if (ctx.call_mode == 0 && it.kind != 'S') continue;
    PROP_RECT raw{};
    const TG_RECT r = placed_cells(ctx, form, it, u, &raw);
    if (it.kind == 0) continue;
    // Lines and frames only: the table by the item's line width.
    const FRAME_CHARS& table = it.dbl ? ctx.dbl : ctx.single;
    if (it.kind == 'L') {
      TG_RECT lr = r;
      if (raw.height == 0) lr.height = 0;
      if (raw.width == 0) lr.width = 0;
      ctx.grid.put_line(lr, table);
    } else if (it.kind == 'S') {
      if (it.text)
        ctx.grid.put_text(r, it.text, static_cast<int32_t>(std::strlen(it.text)), it.align, it.multi, false, keep_crlf);
      if (it.bits & (TG_FRAME | TG_MID_H | TG_MID_V)) ctx.grid.put_frame(r, it.bits, table);
    } else {
      FO_VALUE v;
      const char* picture = it.text;
      char number[kShortText];
      std::string owned;
      const char* text = nullptr;
      int32_t len = 0;
      if (ctx.value && ctx.value(form, *it.item, &v)) {
        // A number through its kept picture; other values (and numbers
        // the kept picture does not take) through the formatter.
        const bool numeric = v.attr != 'B' && v.attr != 'D' && v.attr != 'T' && !alpha_attr(v.attr);
        if (numeric && !it.number) it.number = std::make_unique<NUM_PICTURE>();
        if (v.null) {
          // shows nothing
        } else if (numeric && number_text(*it.number, v.num, picture, number, &len)) {
          text = number;
        } else {
          owned = value_text(v, picture, r.width);
        }
      } else if (picture) {
        text = picture;  // an edit without a binding shows its picture
        len = static_cast<int32_t>(std::strlen(picture));
      }
      if (!text) {
        text = owned.data();
        len = static_cast<int32_t>(owned.size());
      }
      if (alpha_attr(v.attr) && ctx.print_data_trim)
        while (len > 0 && text[len - 1] == ' ') --len;
      ctx.grid.put_text(r, text, len, it.align, it.multi, false, keep_crlf);
    }
    if (attributes) ctx.grid.fill_attr(r, colour_attribute(ctx, form, it.colour));
  }
}

}  // namespace

namespace {
FORM_ROAD_SERVICES g_roads;
}  // namespace

FORM_ROAD_SERVICES form_road_services_set(const FORM_ROAD_SERVICES& services) {
  return std::exchange(g_roads, services);
}
const FORM_ROAD_SERVICES& form_road_services() { return g_roads; }

char form_road_of(const TASK_IOFILE& f, const DSP& form, bool background) {
  const PROP_LIST* l = form.props();
  const int32_t model = l ? l->ModelType() : MODEL_TYPE_NONE;
  if (model == MODEL_FORM_HTML || model == MODEL_FORM_FRAMESET)
    return f.kind == 'S' || f.kind == 'R' || f.kind == 'I' ? 'H' : 'X';
  if (f.kind == 'G') return 'G';
  if (f.kind == 'C' && !background) return 'W';
  return 'T';
}

int32_t head_foot_iofile_no(const FORM_OUT_CTX& ctx) { return ctx.head_foot_no; }

int32_t form_output_hook(FORM_OUT_CTX&, TASK_IOFILE*) { return 0; }

void form_output_form_end(TASK_IOFILE& f, const DSP& form) {
  if (f.last_form == &form) f.last_form = nullptr;
}

int32_t form_output(FORM_OUT_CTX& ctx, TASK_IOFILE& f, const DSP& form, char letter, int32_t call_mode) {
  STATE_GUARD guard(ctx);
  ctx.call_mode = call_mode;
  if (form_output_hook(ctx, guard.s.head_foot_file) != 0) return 1;
  if (f.open_first_use == 'O' && f.cells->open_level == 1) iofile_open(f, 2);
  // Not open, or the file whose header or footer is being produced.
  if (!f.open || ctx.head_foot_file == &f ||
      (ctx.head_foot_file && ctx.head_foot_file->cells == f.cells))
    return 1;
  IOFILE_CELLS& c = *f.cells;
  const bool pending = c.page_pending != 0;
  if (pending && !page_start(ctx, f, form)) return 0;
  head_foot_heights(ctx, f);
  // Filler mode writes detail forms only.
  if (call_mode == 0 && ctx.layouts.of(form).mode != 'N') return 1;
  FORM_LAYOUT* lay = &ctx.layouts.of(form);
  const int32_t height = lay->dims.rows;
  if (c.page_len >= 1) {
    const bool brk = (letter == 'T' && c.position > ctx.head_h) || (letter != 'S' && c.break_requested) ||
                     (c.page_len - ctx.foot_h < c.position + height && !pending);
    if (brk) {
      // Handlers run from here on: the layout is taken again.
      lay = nullptr;
      c.break_requested = 1;
      // A footer already written for this page (after a dropped 'S' form)
      // is not written twice.
      if (!c.footer_written) head_foot_output(ctx, f, false, cols_of(ctx, form));
      if (letter == 'S') {
        c.footer_written = f.foot && f.media == 'P';
        return 1;  // the form that caused the break is dropped
      }
      iofile_page_end(f);
      c.page_pending = 0;
      c.end_of_page = 0;
      head_foot_output(ctx, f, true, cols_of(ctx, form));
      if (letter == 'A' && ctx.headers_before)
        for (const DSP* h : ctx.headers_before(form)) emit(ctx, f, h, rows_of(ctx, *h), 0);
      // The page's handlers ran: the form is measured again at its output
      // (its height stays the one the break was decided on).
    }
  }
  emit(ctx, f, &form, height, 0, lay);
  f.last_form = &form;
  // No form of a line fits before the footer any more.
  if (c.page_len >= 1) c.end_of_page = c.position >= c.page_len - ctx.foot_h ? 1 : 0;
  return 1;
}

int32_t iofile_final_footer(FORM_OUT_CTX& ctx, TASK_IOFILE& f) {
  STATE_GUARD guard(ctx);
  ctx.call_mode = 1;
  if (!f.open || ctx.head_foot_file == &f || (!f.head && !f.foot)) return 1;
  if (f.cells->page_pending) {
    if (!page_start(ctx, f, f.head ? *f.head : *f.foot)) return 0;
  }
  head_foot_heights(ctx, f);
  if (!f.foot || f.cells->footer_written) return 1;
  if (f.cells->page_len > 0) {
    f.cells->break_requested = 1;
    head_foot_output(ctx, f, false, cols_of(ctx, *f.foot));
  }
  return 1;
}

void form_output_file_close(FORM_OUT_CTX& ctx, TASK_IOFILE& f, bool sound) {
  if (f.level_offset == 0 && f.cells->open_level > 0) {
    if (sound && f.open && !f.cells->page_pending) {
      iofile_final_footer(ctx, f);
      if (f.media == 'P' && f.cells->page_len > 0 && f.cells->position > 0) iofile_page_end(f);
    }
    iofile_close(f, sound && f.open);
  }
}
