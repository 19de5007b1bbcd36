#include "repository/task/task_vars.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "props/field/fld_def.h"
#include "props/forms/dsp.h"
#include "repository/apps/ctl_app.h"
#include "repository/task/task_load.h"

namespace {

int32_t depth(CTL_STACK& c) {
  const auto& s = taskdef_services();
  return s.tree_depth(&c);
}
TASK_DEF* task_at(CTL_STACK& c, int32_t level) {
  const auto& s = taskdef_services();
  return s.task_at(&c, level);
}

// The field's name as stored (trailing blanks cut).
std::string name_of(CTL_STACK& c, TASK_DEF* def, int32_t index) {
  const uint8_t* f = def->entry(TT_FIELDS, index - 1);
  if (!f) return {};
  if (f[TF_KIND_AT] == 'R' && f[TF_NAME_LEN_AT] != 0) {
    const int32_t at = ent_word(f, TF_NAME_AT);
    const int32_t n = f[TF_NAME_LEN_AT];
    if (at < 1 || at - 1 + n > def->count(TT_CODE_POOL)) return {};
    std::string s(reinterpret_cast<const char*>(def->tab[TT_CODE_POOL].data() + at - 1), static_cast<std::size_t>(n));
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  }
  DSRC_DEF* d = nullptr;
  int32_t pos = 0;
  task_field_def(c, def, index, &d, &pos);
  if (!d || pos < 1 || pos > d->field_count || !d->fields) return {};
  std::string s = fld_def_name(&d->fields[pos - 1]);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

}  // namespace

DSRC_DEF* task_ref_file(CTL_STACK& c, COMP_REF ref) {
  if (ref.obj <= 0) return nullptr;
  const int32_t a = ctl_vec().resolve_ref_idx(&ref, &c);
  CTL_APP* app = ctl_vec().get_app(a);
  if (!app || !app->sec.files.has_entries() || ref.obj > app->sec.files.count()) return nullptr;
  return app->sec.files.entry(ref.obj);
}

void task_field_def(CTL_STACK& context, TASK_DEF* def, int32_t index, DSRC_DEF** out, int32_t* pos) {
  *out = nullptr;
  *pos = 0;
  const uint8_t* f = def ? def->entry(TT_FIELDS, index - 1) : nullptr;
  if (!f) return;
  *pos = ent_word(f, TF_FILE_FIELD_AT);
  if (f[TF_KIND_AT] == 'V') {
    *out = def->own;
    return;
  }
  const int32_t r = ent_word(f, TF_LINK_AT);
  // A direct-SQL task's result column is its own field: at the position the
  // column map kept for it.
  if (r == 0 && (def->flags() & TASK_FLAG_SQL) && ent_word(def->sql, TASK_SQL_COL_COUNT_AT) > 0 &&
      !def->sql_map.empty()) {
    *out = def->own;
    for (std::size_t m = 0; m + 8 <= def->sql_map.size(); m += 8)
      if (ent_word(def->sql_map.data() + m, 4) == index) {
        *pos = ent_word(def->sql_map.data() + m, 0);
        break;
      }
    return;
  }
  if (r > 0) {
    const uint8_t* e = def->entry(TT_FILE_REFS, r - 1);
    if (e) *out = task_ref_file(context, COMP_REF{ent_word(e, 4), ent_word(e, 8)});
    return;
  }
  *out = def->main_file ? def->main_file : task_ref_file(context, def->hdr ? def->hdr->main_ref() : COMP_REF{0, COMP_NONE});
}

void task_field_name_text(char* buf, int32_t len, const TASK_DEF* def, int32_t index, const DSRC_DEF* d, int32_t pos) {
  if (!buf || len <= 0) return;
  std::memset(buf, ' ', static_cast<std::size_t>(len));
  std::string text = "??";
  const uint8_t* f = def ? def->entry(TT_FIELDS, index - 1) : nullptr;
  if (f && d && pos >= 1 && pos <= d->field_count && d->fields) {
    if (f[TF_KIND_AT] == 'R' && f[TF_NAME_LEN_AT] != 0) {
      std::memset(buf, 0, static_cast<std::size_t>(len));
      const int32_t at = ent_word(f, TF_NAME_AT);
      const int32_t n = std::min<int32_t>(f[TF_NAME_LEN_AT], len);
      if (at >= 1 && at - 1 + n <= def->count(TT_CODE_POOL))
        std::memcpy(buf, def->tab[TT_CODE_POOL].data() + at - 1, static_cast<std::size_t>(n));
      return;
    }
    text = fld_def_name(&d->fields[pos - 1]);
  }
  std::memcpy(buf, text.data(), std::min<std::size_t>(text.size(), static_cast<std::size_t>(len)));
}

void task_field_name(CTL_STACK& context, char* buf, int32_t len, int32_t level, int32_t index) {
  DSRC_DEF* d = nullptr;
  int32_t pos = 0;
  TASK_DEF* t = nullptr;
  if (index != 0) {
    t = task_at(context, level_of_code(context, level));
    task_field_def(context, t, index, &d, &pos);
  }
  task_field_name_text(buf, len, t, index, d, pos);
}

int32_t level_of_code(CTL_STACK& context, int32_t code) {
  const int32_t d = depth(context);
  if (code != TASK_LEVEL_MAIN_CODE) return d - code - 1;
  if (context.top() == 0) return 0;
  for (int32_t i = 0; i < d; ++i) {
    TASK_DEF* t = task_at(context, i);
    if (t && t->main_program()) return i;
  }
  return -1;
}

void flat_field_locate(CTL_STACK& context, int32_t* level, int32_t* index, int32_t v) {
  *level = 0;
  *index = 0;
  if (v <= 0) return;
  const int32_t d = depth(context);
  const auto& s = taskdef_services();
  TASK_DEF* cur = s.current_task(&context);
  for (int32_t i = 0; i < d; ++i) {
    TASK_DEF* t = task_at(context, i);
    const int32_t c = t ? t->count(TT_FIELDS) : 0;
    if (v <= c) {
      *index = v;
      *level = d - i - 1;
      if (i == 0 && !(cur && cur->main_program()) && app_run_state_get() == 2) *level = TASK_LEVEL_MAIN_CODE;
      return;
    }
    v -= c;
  }
}

int32_t flat_field_number(CTL_STACK& context, int32_t level, int32_t index) {
  if (index == 0) return 0;
  const int32_t below = level_of_code(context, level);
  for (int32_t i = 0; i < below; ++i) {
    TASK_DEF* t = task_at(context, i);
    index += t ? t->count(TT_FIELDS) : 0;
  }
  return index;
}

int32_t col_letters(char buf[3], int32_t v) {
  if (v == 0) {
    std::memset(buf, '?', 3);
    return 3;
  }
  const int32_t n = v - 1;
  if (n < 0 || n >= 17576) {
    std::memset(buf, '*', 3);
    return 3;
  }
  std::memset(buf, ' ', 3);
  if (n < 26) {
    buf[0] = static_cast<char>('A' + n);
    return 1;
  }
  if (n < 676) {
    buf[0] = static_cast<char>('A' + n / 26);
    buf[1] = static_cast<char>('A' + n % 26);
    return 2;
  }
  buf[0] = static_cast<char>('A' + n / 676);
  buf[1] = static_cast<char>('A' + n / 26 % 26);
  buf[2] = static_cast<char>('A' + n % 26);
  return 3;
}

int32_t col_letters_parse(const char text[3]) {
  char t[3];
  for (int i = 0; i < 3; ++i) t[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
  auto letter = [](char c) { return c >= 'A' && c <= 'Z'; };
  if (!letter(t[0])) return 0;
  int32_t p = t[0] - 'A';
  if (letter(t[1])) p = p * 26 + (t[1] - 'A');
  if (letter(t[2])) p = p * 26 + (t[2] - 'A');
  return p + 1;
}

int32_t field_letters(CTL_STACK& context, char buf[3], int32_t level, int32_t index) {
  return col_letters(buf, flat_field_number(context, level, index));
}

void flat_field_from_letters(CTL_STACK& context, int32_t* level, int32_t* index, const char text[3]) {
  flat_field_locate(context, level, index, col_letters_parse(text));
}

bool find_field_by_name(CTL_STACK& context, const char* name, int32_t len, TASK_DEF** task, int32_t* index,
                        int32_t* flat) {
  const int32_t d = depth(context);
  const std::string want(name, static_cast<std::size_t>(std::max(len, 0)));
  for (int32_t i = d - 1; i >= 0; --i) {
    TASK_DEF* t = task_at(context, i);
    if (!t) continue;
    for (int32_t k = t->count(TT_FIELDS); k >= 1; --k) {
      if (name_of(context, t, k) != want) continue;
      if (task) *task = t;
      if (index) *index = k;
      if (flat) {
        int32_t n = k;
        for (int32_t j = 0; j < i; ++j)
          if (TASK_DEF* o = task_at(context, j)) n += o->count(TT_FIELDS);
        *flat = n;
      }
      return true;
    }
  }
  return false;
}

int32_t task_pos_by_id(CTL_STACK& context, int32_t task_id) {
  if (task_id == 0) return 0;
  const auto& s = taskdef_services();
  TASK_DEF* cur = s.current_task(&context);
  if (!cur) return 0;
  for (std::size_t i = 0; i < cur->subtasks.size(); ++i)
    if (cur->subtasks[i].task_id() == task_id) return static_cast<int32_t>(i) + 1;
  return 0;
}

int32_t fld_isn_at(const DSRC_DEF* d, int32_t pos) {
  return d && d->fields && pos >= 1 && pos <= d->field_count ? d->fields[pos - 1].lead : 0;
}
int32_t file_fld_pos_by_isn(const DSRC_DEF* d, int32_t id) {
  if (!d || !d->fields || id == 0) return 0;
  for (int32_t i = 0; i < d->field_count; ++i)
    if (d->fields[i].lead == id) return i + 1;
  return 0;
}
int32_t key_isn_at(const DSRC_DEF* d, int32_t pos) {
  return d && d->keys && pos >= 1 && pos <= d->key_count ? static_cast<int32_t>(d->keys[pos - 1].number) : 0;
}
int32_t key_pos_of(const DSRC_DEF* d, int32_t id) {
  if (!d || !d->keys || id == 0) return 0;
  for (int32_t i = 0; i < d->key_count; ++i)
    if (static_cast<int32_t>(d->keys[i].number) == id) return i + 1;
  return 0;
}
int32_t twofld_pos_of(const TASK_DEF* def, int32_t id) {
  if (!def || id == 0) return 0;
  for (int32_t i = 0; i < def->count(TT_FIELD_PAIRS); ++i)
    if (ent_word(def->entry(TT_FIELD_PAIRS, i), 0) == id) return i + 1;
  return 0;
}
int32_t task_fld_isn_at(const TASK_DEF* def, int32_t pos) {
  const uint8_t* e = def ? def->entry(TT_FIELDS, pos - 1) : nullptr;
  return e ? ent_word(e, TF_ID_AT) : 0;
}
int32_t form_pos_of(const DSP_SET* forms, int32_t id) {
  if (!forms) return 0;
  for (int32_t i = 0; i < forms->count(); ++i)
    if (forms->forms[static_cast<std::size_t>(i)]->header()->form_number == id) return i + 1;
  return 0;
}
