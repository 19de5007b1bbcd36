// The input form's distribution of one read into the fields of its items.
#include "rt/ops/op_input.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "base/core/blob.h"
#include "base/hooks/env_access.h"
#include "base/text/char_tables.h"
#include "base/text/local_lib.h"
#include "base/value/dates.h"
#include "base/value/num.h"
#include "base/value/picture.h"
#include "base/value/times.h"
#include "expr/exp_ctx.h"
#include "props/field/fld_def.h"
#include "repository/task/task_def.h"
#include "rt/ops/op_loop.h"
#include "rt/ops/op_record.h"
#include "rt/ops/op_services.h"
#include "rt/ops/op_store.h"
#include "rt/run/gctx.h"
#include "rt/task/field_rt.h"
#include "rt/task/rt_task.h"
#include "rt/task/task_tree.h"
#include "rt/view/field_change.h"
#include "rt/view/view_hold.h"

namespace {

// Setting 145, a switch of the language support: while it is set a read
// from a printer device is reordered with the hook's flags on.
constexpr int SETTING_PRINTER_REORDER = 145;

std::string rtrim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Every line matches its part of the null display text. A number compares
// its first line only; in language 'H' without its leading blanks and
// reversed.
bool is_null_display(const std::vector<std::string>& value, const char* display, bool number) {
  const std::string d = display ? display : "";
  std::size_t used = 0;
  const std::size_t lines = number ? std::min<std::size_t>(1, value.size()) : value.size();
  for (std::size_t i = 0; i < lines; ++i) {
    const std::string rest = used < d.size() ? d.substr(used) : std::string();
    std::string l = value[i];
    if (number && local_language_letter() == 'H') {
      l.erase(0, std::min(l.find_first_not_of(' '), l.size()));
      std::reverse(l.begin(), l.end());
    }
    if (l.size() >= rest.size()) {
      const std::string t = rtrim(l);
      const bool ok = t.empty() ? l.substr(0, rest.size()) == rest : rest.compare(0, t.size(), t) == 0;
      if (!ok) return false;
      used += std::max(t.size(), rest.size());
    } else {
      if (rest.compare(0, l.size(), l) != 0) return false;
      used += l.size();
    }
  }
  return true;
}

// The characters of the lines that stand at input positions of the item's
// picture (codes below 32; the others are literals, skipped), line by line,
// at most room of them. separated: the leading blanks skipped first.
std::string masked_text(GCTX& ctx, const INPUT_ITEM& item, const std::vector<std::string>& value, char letter,
                        int32_t room, bool separated) {
  PIC_INFO pic{};
  PIC_MASK mask[PIC_TEXT_MAX + 1] = {};
  PICTURE(&ctx).parse(&pic, mask, static_cast<int>(sizeof mask), item.format.c_str(),
                      static_cast<int>(item.format.size()), letter);
  const int32_t positions = std::clamp<int32_t>(pic.display_len, 0, static_cast<int32_t>(sizeof mask));
  std::string out;
  bool leading = separated;
  for (const std::string& line : value) {
    for (int32_t k = 0; k < positions && k < static_cast<int32_t>(line.size()); ++k) {
      if (static_cast<int32_t>(out.size()) >= room) return out;
      const char c = line[static_cast<std::size_t>(k)];
      if (leading && c == ' ') continue;
      leading = false;
      if (mask[k] < 32) out += c;
    }
  }
  return out;
}

// The task levels up from the selected one selected while it lives, the
// level before put back at its end; ok false when there is no such task.
struct LEVEL_UP {
  TASK_TREE& tree;
  const int32_t kept;
  const int32_t at;
  bool ok;
  LEVEL_UP(TASK_TREE& t, int32_t levels)
      : tree(t), kept(t.selected_level()), at(kept - levels), ok(at >= 1 && at <= t.depth()) {
    if (ok && at != kept) task_tree_select_level(tree, at);
  }
  ~LEVEL_UP() {
    if (ok && at != kept) task_tree_select_level(tree, kept);
  }
  LEVEL_UP(const LEVEL_UP&) = delete;
  LEVEL_UP& operator=(const LEVEL_UP&) = delete;
};

// The item's number k (0 left, 1 top, 2 width, 3 height): its expression's
// value on the form's task, else its own number.
int32_t item_place(GCTX& ctx, const INPUT_ITEM& it, int k) {
  const int32_t expr[4] = {it.left_expr, it.top_expr, it.width_expr, it.height_expr};
  const int32_t own[4] = {it.column, it.line, it.width, it.height};
  if (expr[k] <= 0) return own[k];
  const LEVEL_UP form_task(ctx.tree, it.form_level);
  return form_task.ok ? ctx.evaluator.eval_number(expr[k], 'N') : own[k];
}

}  // namespace

bool input_read_reordered(const INPUT_FILE& file, char language) {
  return file.visual[0] != 0 && language == 'H' && file.visual[1] != 0;
}

bool input_reorder_flags(const INPUT_FILE& file, bool setting_145) {
  return (file.kind == 'V' && file.code_page == 1) || file.kind == 'I' || (file.kind == 'P' && setting_145);
}

void input_reorder(char* text, int32_t length, bool flags) {
  if (!text || length <= 0) return;
  const int32_t on = flags ? 1 : 0;
  rtl_v2l(length, text, length, text, length, 0, on, on, 0);
}

int32_t input_sep_find(const std::string& line, int32_t from, int32_t w, char c) {
  for (int32_t i = std::max(from, 0); i < w && i < static_cast<int32_t>(line.size()); ++i)
    if (line[static_cast<std::size_t>(i)] == c) return i;
  return w;
}

void input_value_store(RT& rt, const INPUT_ITEM& item, const std::vector<std::string>& value, bool separated,
                       bool visual) {
  GCTX& ctx = *rt.context();
  // The field's task is selected while its value is stored and announced.
  const LEVEL_UP field_task(ctx.tree, item.level);
  if (!field_task.ok) return;
  OP_TARGET t = op_target(ctx, 0, item.field);
  if (!t.field) return;
  FIELD_RT& f = *t.field;
  op_state(*t.rt).rec_modified = 1;
  const char a = f.def->attribute;
  const bool number = exp_type_class(a) == 'N';
  if (f.def->allow_null && is_null_display(value, f.def->null_display, number)) {
    if (f.null_flag) *f.null_flag = 1;
  } else {
    if (f.null_flag) *f.null_flag = 0;
    // The text of a visual-order item read in visual order is reordered
    // first.
    const bool reorder = !number && a != 'O' && item.visual && visual;
    std::vector<std::string> lines = value;
    if (reorder)
      for (std::string& l : lines) input_reorder(l.data(), static_cast<int32_t>(l.size()), false);
    std::string joined;
    for (const std::string& l : lines) joined += l;
    if (number) {
      // Under the item's format: a date's day number and a time's seconds
      // in the short form, other numbers converted.
      NUM_TYPE n{};
      const std::string line = value.empty() ? std::string() : value[0];
      const char* picture = item.format.empty() ? nullptr : item.format.c_str();
      const int32_t length = static_cast<int32_t>(line.size());
      if (a == 'D') {
        num_from_int(n, date_from_text(line.c_str(), length, picture));
      } else if (a == 'T') {
        num_from_int(n, time_from_text(line.c_str(), length, picture, nullptr, nullptr, 0, false));
      } else {
        const std::string text = rtrim(line);
        ctx.evaluator.num().from_text(n, text.c_str(), static_cast<int32_t>(text.size()), picture);
      }
      std::memcpy(f.value, &n, sizeof n);
    } else if (a == 'O') {
      // A new data block of the lines one after another, zero-filled past
      // them (a large object's descriptor is never written over).
      auto* blob = static_cast<BLOB_TYPE*>(f.value);
      const std::size_t width = lines.empty() ? 0 : lines[0].size();
      blob_free_data(blob, 1);
      blob->length = static_cast<uint32_t>(width * lines.size() + 1);
      blob_alloc_data(blob);
      if (blob->data) std::memcpy(blob->data, joined.data(), std::min<std::size_t>(joined.size(), blob->length - 1));
    } else if (a == 'B') {
      std::string text = rtrim(masked_text(ctx, item, lines, 'B', 10, separated));
      for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      const std::size_t comma = item.range.find(',');
      const std::string yes = item.range.substr(0, comma);
      const std::string no = comma == std::string::npos ? std::string() : item.range.substr(comma + 1);
      const auto matches = [&](const std::string& word) {
        const std::size_t n = std::min(text.size(), word.size());
        return !text.empty() && n > 0 && text.compare(0, n, word, 0, n) == 0;
      };
      *static_cast<uint8_t*>(f.value) = matches(yes) ? 1 : 0;
      (void)no;
    } else {
      const int32_t size = fld_def_value_size(f.def);
      const std::string text = item.masked ? masked_text(ctx, item, lines, 'A', size, separated) : joined;
      std::memset(f.value, ' ', static_cast<std::size_t>(size));
      std::memcpy(f.value, text.data(), std::min<std::size_t>(text.size(), static_cast<std::size_t>(size)));
    }
  }
  f.flags = static_cast<uint8_t>(f.flags | 1);
  rt_field_changed(rt.context(), item.field, 1);
}

void input_distribute(RT& rt, const std::vector<std::string>& lines, int32_t width,
                      const std::vector<INPUT_ITEM>& items, char layout, char separator, bool read_ok,
                      bool visual) {
  if (!read_ok) return;  // a failed or short read changes no field
  GCTX& ctx = *rt.context();
  const int32_t w = width;
  int32_t p = 0, l = 0;
  const auto line_of = [&](int32_t n) -> std::string {
    std::string s = n >= 0 && n < static_cast<int32_t>(lines.size()) ? lines[static_cast<std::size_t>(n)] : std::string();
    s.resize(static_cast<std::size_t>(std::max(w, 0)), ' ');
    return s;
  };
  for (const INPUT_ITEM& it : items) {
    const int32_t top = item_place(ctx, it, 1);
    if (top != l) {
      l = top;
      p = 0;
    }
    const std::string line = line_of(l);
    std::vector<std::string> value;
    if (layout == 'C') {
      const int32_t from = std::clamp(item_place(ctx, it, 0), 0, w);
      const int32_t length = std::clamp(item_place(ctx, it, 2), 0, w - from);
      const int32_t height = std::max(item_place(ctx, it, 3), 1);
      for (int32_t k = 0; k < height; ++k)
        value.push_back(line_of(l + k).substr(static_cast<std::size_t>(from), static_cast<std::size_t>(length)));
    } else if (layout == 'S') {
      if (p > w) break;
      int32_t start = p, end;
      if (p < w && line[static_cast<std::size_t>(p)] == '"' && input_sep_find(line, p + 1, w, '"') < w) {
        start = p + 1;
        const int32_t close = input_sep_find(line, start, w, '"');
        value.push_back(line.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(close - start)));
        p = close + 1;
        end = input_sep_find(line, p, w, separator);
      } else {
        end = input_sep_find(line, p, w, separator);
        value.push_back(line.substr(static_cast<std::size_t>(std::min(p, w)), static_cast<std::size_t>(std::max(end - p, 0))));
      }
      p = end + 1;
    } else if (layout == 'D') {
      const int32_t s = input_sep_find(line, p, w, separator);
      if (s >= w) break;
      const int32_t e = input_sep_find(line, s + 1, w, separator);
      if (e >= w) break;  // no separator closes the value
      value.push_back(line.substr(static_cast<std::size_t>(s + 1), static_cast<std::size_t>(e - s - 1)));
      p = e;  // the closing separator opens the next value
    } else {
      value.push_back(std::string());
    }
    input_value_store(rt, it, value, layout == 'S', visual);
  }
}

int32_t op_input_form(RT& rt, int32_t detail) {
  GCTX& ctx = *rt.context();
  TASK_DEF* task = ctx.tree.cur.task;
  const uint8_t* e = task ? task->entry(TT_OP_IO, detail - 1) : nullptr;
  if (!e) return 0;
  const int32_t file_level = ent_word(e, 0), file_no = ent_word(e, 4);
  const int32_t form_level = ent_word(e, 8), form_no = ent_word(e, 12);
  const char layout = static_cast<char>(e[20]), separator = static_cast<char>(e[21]);
  const OPS_PRINT_SERVICES& ps = ops_print_services();
  int32_t width = 0, height = 0;
  std::vector<INPUT_ITEM> items;
  if (!ps.input_form(rt, form_level, form_no, &width, &height, &items)) return 0;
  // A field the record may not change stops the input outside create mode.
  RT_TASK* cur = ctx.tree.cur.rt;
  if (cur && cur->mode != 'C') {
    for (const INPUT_ITEM& it : items) {
      OP_TARGET t = op_target(ctx, it.level, it.field);
      if (!t.field || !t.task) continue;
      const uint8_t* tf = t.task->entry(TT_FIELDS, it.field - 1);
      if (!tf || tf[TF_KIND_AT] != 'R' || t.field->def->modifiable) continue;
      const int32_t link = ent_word(tf, TF_LINK_AT);
      if (link > 0 && task_view_link_creates(t.rt, it.field)) continue;
      ctx.msgs.show(124, 1, nullptr, 0, 0, 0, 0);
      rt.exit_code_set(0, 0, EXIT_END_TASK);
      return 0;
    }
  }
  if (!op_record_verify(rt)) return 0;
  if (!ps.input_file_ready(rt, file_level, file_no)) return 0;
  if (items.empty() || width <= 0 || height <= 0) return 0;
  const int32_t w = width + (layout == 'S' ? 2 * static_cast<int32_t>(items.size()) : 0);
  std::vector<std::string> lines(static_cast<std::size_t>(height), std::string(static_cast<std::size_t>(w), ' '));
  bool whole = true;
  for (std::string& line : lines) {
    std::string got;
    if (!ps.input_line_read(rt, file_level, file_no, w, &got)) {
      whole = false;
      break;
    }
    got.resize(static_cast<std::size_t>(w), ' ');
    line = got;
  }
  // A read in visual order is reordered whole, its lines one text.
  INPUT_FILE words;
  const bool worded = ps.input_file_words(rt, file_level, file_no, &words);
  if (whole && worded && input_read_reordered(words, local_language_letter())) {
    std::string all;
    for (const std::string& line : lines) all += line;
    input_reorder(all.data(), static_cast<int32_t>(all.size()),
                  input_reorder_flags(words, env_setting_int(SETTING_PRINTER_REORDER) != 0));
    for (std::size_t i = 0; i < lines.size(); ++i)
      lines[i] = all.substr(i * static_cast<std::size_t>(w), static_cast<std::size_t>(w));
  }
  input_distribute(rt, lines, w, items, layout, separator, whole, worded && words.visual[0] != 0);
  return whole ? 1 : 0;
}
