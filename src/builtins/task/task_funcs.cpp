// The variable and task functions: a variable's current and record values,
// whether it changed, its name and attribute, setting it, and facts of the
// task n generations up (mode, counters, level, loop counter).
//
// A V argument arrives as the variable's flat number; the variable is
// resolved through the evaluator's field locator. Functions that only use
// the reference cancel the one null count its value may have added.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "base/core/memory.h"
#include "builtins/frame.h"
#include "builtins/register.h"
#include "builtins/task/rt_link.h"
#include "builtins/task/task_funcs.h"
#include "builtins/vec/vector_val.h"
#include "expr/exp_services.h"
#include "expr/func_tab.h"
#include "fm/def/dsrc_def.h"
#include "fm/def/stor_conv.h"
#include "repository/const_file.h"
#include "repository/task/task_def.h"
#include "repository/task/task_vars.h"
#include "rt/ops/op_loop.h"
#include "rt/run/gctx.h"
#include "rt/task/field_rt.h"
#include "rt/view/var_reads.h"
#include "rt/task/rt_task.h"
#include "rt/task/task_chain.h"
#include "settings/lognames.h"

namespace {

enum : int {
  OP_STAT = 45,
  OP_LEVEL = 46,
  OP_COUNTER = 47,
  OP_VARPREV = 48,
  OP_VARCURR = 49,
  OP_VARMOD = 50,
  OP_VARINP = 51,
  OP_VARNAME = 52,
  OP_VIEWMOD = 53,
  OP_VARATTR = 159,
  OP_VARSET = 168,
  OP_ISNULL = 179,
  OP_TDEPTH = 180,
  OP_ISDEFAULT = 235,
  OP_THIS = 290,
  OP_VARPIC = 307,
  OP_VARCURRN = 310,
  OP_VARINDEX = 311,
  OP_VARDBNAME = 369,
  OP_LOOPCOUNTER = 401,
  OP_ISCOMPONENT = 465,
  OP_ISFIRSTCYCLE = 488,
  OP_MAINLEVEL = 489,
};

// The internal task-mode letters of the constant file's choice list 84.
constexpr const char* MODE_CODES = "MCDEPLRKSON ";
constexpr int32_t MSG_MODE_CHOICES = 84;
constexpr int32_t MSG_NOT_A_COLUMN = 705;
constexpr int32_t LEVEL_CODE_MAX = 50;

GCTX* gctx(EXP_CTX& ctx) { return ctx.owner; }

// A variable resolved from its flat number.
struct VAR_AT {
  TASK_DEF* task = nullptr;
  RT_TASK* rt = nullptr;
  int32_t pos = 0;
  FIELD_RT* field = nullptr;  // its field record, when the instance has them
};

bool var_at(EXP_CTX& ctx, int32_t number, VAR_AT& out) {
  task_list_locate_field(ctx, &out.task, &out.rt, &out.pos, number, 0);
  if (out.pos < 1 || !out.task) return false;
  if (out.rt && out.rt->fields && out.pos <= out.rt->field_count) out.field = &out.rt->fields[out.pos];
  return true;
}

// The variable's current value read as the evaluator reads it.
bool var_now(EXP_CTX& ctx, const VAR_AT& at, EXP_VAR& v) {
  std::memset(&v, 0, sizeof v);
  return rt_var_read(ctx, at.task, at.rt, at.pos, 'N', 0, &v);
}

// The variable's value in its data source's record buffer.
bool var_record(EXP_CTX& ctx, const VAR_AT& at, EXP_VAR& v) {
  std::memset(&v, 0, sizeof v);
  return rt_var_read(ctx, at.task, at.rt, at.pos, 'R', 0, &v);
}

const FLD_DEF* var_def(const VAR_AT& at, const EXP_VAR& v) {
  if (at.field) return at.field->def;
  return static_cast<const FLD_DEF*>(v.field);
}

char var_kind(const VAR_AT& at) {
  if (!at.task || at.pos < 1 || at.pos > at.task->count(TT_FIELDS)) return 0;
  return static_cast<char>(at.task->entry(TT_FIELDS, at.pos - 1)[TF_KIND_AT]);
}

// A value's bytes for comparing: the text, number, logical byte or blob.
int32_t value_len(const EXP_VAR& v) {
  switch (exp_type_class(v.attr)) {
    case 'A': return v.length;
    case 'N': return NUM_SIZE;
    case 'B': return 1;
    default: return EXP_BLOB_LEN;
  }
}

// 0 when the two values of one variable are equal under the typed compare.
int values_differ(EXP_CTX&, char attr, int32_t length, const void* a, const void* b) {
  const char cls = exp_type_class(attr == 'L' ? 'B' : attr);
  if (!a || !b) return a != b;
  return attr_value_compare(cls, length, a, b, 1) != 0;
}

// A value into the result cell as the evaluator pushes a variable: alpha
// borrowed, numbers and logicals copied, objects borrowed (their text where
// an alpha value is wanted).
void push_value(EXP_CTX& ctx, const EXP_VAR& v) {
  EXP_CELL& c = *ctx.cur_cell;
  if (exp_var_cell_fill(c, v)) {
    ctx.null_count += c.is_null;
    return;
  }
  const auto* blob = static_cast<const BLOB_TYPE*>(v.value);
  const char want = exp_type_class(ctx.expected_type());
  if (blob && want == 'A' && (blob->kind == BLOB_KIND_DATA || blob->kind == BLOB_KIND_VECTOR)) {
    exp_cell_from_text(*blob, c);
  } else {
    c.type = 'O';
    c.length = EXP_BLOB_LEN;
    c.data = const_cast<void*>(v.value);
    c.storage = CELL_BORROWED;
  }
  c.is_null = v.is_null ? 1 : 0;
  ctx.null_count += c.is_null;
}

// A null record value takes the variable's default (numbers, texts, logicals).
void record_default(const FLD_DEF* def, EXP_VAR& v, NUM_TYPE& num, uint8_t& logical, std::string& text) {
  if (!v.is_null || !def) return;
  const PROP_VALUE* d = def->default_value;
  switch (exp_type_class(v.attr)) {
    case 'N':
      if (d && d->kind == PROP_VALUE_NUMBER) num = d->value.number; else num_clear(num);
      v.value = &num;
      break;
    case 'B':
      logical = d && d->kind == PROP_VALUE_LOGICAL && d->value.truth == 1;
      v.value = &logical;
      break;
    case 'A': {
      const char* t = d && d->kind == PROP_VALUE_TEXT && d->value.text ? d->value.text : "";
      text.assign(static_cast<std::size_t>(v.length), ' ');
      std::memcpy(text.data(), t, std::min(std::strlen(t), text.size()));
      v.value = text.data();
      break;
    }
    default:
      break;
  }
}

// ---- task facts ----------------------------------------------------------------

RT_TASK* rt_of_generation(EXP_CTX& ctx, int32_t n, TASK_DEF** task = nullptr) {
  TASK_DEF* t = nullptr;
  RT_TASK* r = nullptr;
  if (n < 0) return nullptr;
  ctx.task_by_generation(n, &t, &r);
  if (task) *task = t;
  return r;
}

void body_stat(EXP_CTX& ctx, int32_t) {
  const int32_t n = builtin_arg_int(ctx, 1);
  const std::string letters = builtin_arg_string(ctx, 2);
  RT_TASK* rt = rt_of_generation(ctx, n);
  bool hit = false;
  if (rt) {
    for (char c : letters) {
      char code = const_msg_choice('I', MODE_CODES, c, MSG_MODE_CHOICES, nullptr, 0);
      if (!code) code = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (code == 'Q') code = 'E';
      if (code == rt->mode) {
        hit = true;
        break;
      }
    }
  }
  ctx.ret_logical(hit);
}

// The level code: 'MP' at the main-program level, else the kind and second
// letter of the task's current handler record ('HR_' for a handler that is
// not a user-event handler).
void body_level(EXP_CTX& ctx, int32_t) {
  TASK_DEF* task = nullptr;
  RT_TASK* rt = rt_of_generation(ctx, builtin_arg_int(ctx, 1), &task);
  std::string code;
  if (rt) {
    if (rt->mode == 'M') {
      code = "MP";
    } else if (rt->handler_rec) {
      const auto* h = static_cast<const uint8_t*>(rt->handler_rec);
      const char kind = static_cast<char>(h[HD_KIND_AT]);
      const char second = static_cast<char>(h[HD_SUBKIND_AT]);
      if (kind == 'H' && second != 'U')
        code = "HR_";
      else if (kind == 'R' || kind == 'T')
        code = std::string{kind, second};
    }
  }
  while (!code.empty() && code.back() == ' ') code.pop_back();
  if (code.size() > LEVEL_CODE_MAX) code.resize(LEVEL_CODE_MAX);
  ctx.ret_alpha(code.data(), static_cast<int32_t>(code.size()));
}

void body_counter(EXP_CTX& ctx, int32_t) {
  RT_TASK* rt = rt_of_generation(ctx, builtin_arg_int(ctx, 1));
  ctx.ret_int(rt ? rt->record_counter : 0);
}

void body_varinp(EXP_CTX& ctx, int32_t) {
  RT_TASK* rt = rt_of_generation(ctx, builtin_arg_int(ctx, 1));
  ctx.ret_int(rt ? rt->last_entered : 0);
}

void body_tdepth(EXP_CTX& ctx, int32_t) {
  GCTX* g = gctx(ctx);
  ctx.ret_int(g ? g->tree.depth() : 0);
}

void body_loopcounter(EXP_CTX& ctx, int32_t) {
  GCTX* g = gctx(ctx);
  ctx.ret_int(g ? loop_counter_value(*g) : 0);
}

void body_iscomponent(EXP_CTX& ctx, int32_t) {
  GCTX* g = gctx(ctx);
  RT_TASK* rt = g ? g->tree.cur.rt : nullptr;
  ctx.ret_logical(rt && rt->comp_index != COMP_OWN);
}

void body_isfirstcycle(EXP_CTX& ctx, int32_t) {
  RT_TASK* rt = rt_of_generation(ctx, builtin_arg_int(ctx, 1));
  ctx.ret_logical(rt && rt->first_cycle != 0);
}

void body_mainlevel(EXP_CTX& ctx, int32_t) {
  RT_TASK* rt = rt_of_generation(ctx, builtin_arg_int(ctx, 1));
  const char* t = rt && rt->main_level_text ? rt->main_level_text : "";
  ctx.ret_alpha(t, static_cast<int32_t>(std::strlen(t)));
}

// THIS: 500000 while a handler runs in the current task; the handler's
// variable becomes the reference of what follows.
void body_this(EXP_CTX& ctx, int32_t) {
  GCTX* g = gctx(ctx);
  RT_TASK* rt = g ? g->tree.cur.rt : nullptr;
  if (!rt || !rt->handler_running) {
    ctx.ret_int(0);
    return;
  }
  ctx.ref_level = EXP_HANDLER_VAR;
  int32_t index = 0;
  if (rt->handler_rec) {
    const auto* h = static_cast<const uint8_t*>(rt->handler_rec);
    if (h[HD_KIND_AT] == 'V' || h[HD_KIND_AT] == 'G') index = ent_word(h, HD_FIELD_AT);
  }
  if (index > 0) {
    ctx.ref_index = index;
    ctx.this_index = index;
  }
  ctx.ret_int(EXP_HANDLER_VAR);
}

// ---- variables ------------------------------------------------------------------

void body_varcurr(EXP_CTX& ctx, int32_t) {
  builtin_null_cancel(ctx);
  ctx.var_locate();
  if (ctx.ref_index < 1) {
    builtin_ret_null(ctx, 'N');
    return;
  }
  ctx.push_field('N', 0, ctx.run ? ctx.run->result_type : 0);
  ctx.task_override = nullptr;
  ctx.rt_override = nullptr;
}

void body_varprev(EXP_CTX& ctx, int32_t) {
  builtin_null_cancel(ctx);
  VAR_AT at;
  EXP_VAR v;
  if (!var_at(ctx, builtin_arg_int(ctx, 1), at) || !var_record(ctx, at, v)) {
    builtin_ret_null(ctx, 'N');
    return;
  }
  NUM_TYPE num;
  uint8_t logical = 0;
  std::string text;
  record_default(var_def(at, v), v, num, logical, text);
  push_value(ctx, v);
  if (ctx.cur_cell->storage == CELL_BORROWED && exp_type_class(ctx.cur_cell->type) == 'A') {
    // A text is copied: the record buffer may change before it is used,
    // and a default lies here.
    const std::string copy(ctx.cur_cell->text(), static_cast<std::size_t>(ctx.cur_cell->length));
    const uint8_t n = ctx.cur_cell->is_null;
    ctx.cur_cell->storage = CELL_PLAIN;
    ctx.ret_alpha(copy.data(), static_cast<int32_t>(copy.size()));
    ctx.cur_cell->is_null = n;
  }
}

// Whether a variable's value differs from its record value.
bool var_modified(EXP_CTX& ctx, const VAR_AT& at) {
  EXP_VAR now, rec;
  if (!var_now(ctx, at, now) || !var_record(ctx, at, rec)) return false;
  if ((now.is_null != 0) != (rec.is_null != 0)) return true;
  if (now.is_null) return false;
  return values_differ(ctx, now.attr, std::min(value_len(now), value_len(rec)), now.value, rec.value) != 0 ||
         (exp_type_class(now.attr) == 'A' && now.length != rec.length);
}

void body_varmod(EXP_CTX& ctx, int32_t) {
  builtin_null_cancel(ctx);
  VAR_AT at;
  ctx.ret_logical(var_at(ctx, builtin_arg_int(ctx, 1), at) && var_modified(ctx, at));
}

// ViewMod: whether any column of the task's view differs from its record
// value.
void body_viewmod(EXP_CTX& ctx, int32_t) {
  TASK_DEF* task = nullptr;
  RT_TASK* rt = rt_of_generation(ctx, builtin_arg_int(ctx, 1), &task);
  bool changed = false;
  if (rt && task) {
    VAR_AT at;
    at.task = task;
    at.rt = rt;
    const int32_t count = task->count(TT_FIELDS);
    for (int32_t i = 1; i <= count && !changed; ++i) {
      at.pos = i;
      at.field = rt->fields && i <= rt->field_count ? &rt->fields[i] : nullptr;
      if (var_kind(at) == 'R') changed = var_modified(ctx, at);
    }
  }
  ctx.ret_logical(changed);
}

// VarPic: the variable's own picture (its definition's picture property).
void body_varpic(EXP_CTX& ctx, int32_t) {
  builtin_null_cancel(ctx);
  VAR_AT at;
  EXP_VAR v;
  const FLD_DEF* def = nullptr;
  if (var_at(ctx, builtin_arg_int(ctx, 1), at) && var_now(ctx, at, v)) def = var_def(at, v);
  const char* pic = def && def->picture ? def->picture : "";
  int32_t n = static_cast<int32_t>(std::strlen(pic));
  while (n > 0 && pic[n - 1] == ' ') --n;
  ctx.ret_alpha(pic, n);
}

// VarDbName: the table's owner when it has one, the table and the column
// names of a column variable, joined by ".".
void body_vardbname(EXP_CTX& ctx, int32_t) {
  builtin_null_cancel(ctx);
  VAR_AT at;
  GCTX* g = gctx(ctx);
  DSRC_DEF* d = nullptr;
  int32_t fpos = 0;
  if (!g || !var_at(ctx, builtin_arg_int(ctx, 1), at) || var_kind(at) != 'R') {
    ctx.ret_alpha("", 0);
    return;
  }
  task_field_def(g->ctl_stack(), at.task, at.pos, &d, &fpos);
  if (!d || fpos < 1 || fpos > d->field_count) {
    ctx.ret_alpha("", 0);
    return;
  }
  const auto trimmed = [](const char* p, int32_t n) {
    std::string t(p, static_cast<std::size_t>(n > 0 ? n : 0));
    while (!t.empty() && (t.back() == ' ' || t.back() == '\0')) t.pop_back();
    return t;
  };
  char buf[DSRC_TEXT_ROOM];
  std::string table = trimmed(buf, dsrc_def_text(buf, DSRC_TEXT_ROOM, d, 0, DSRC_TEXT_PHYS));
  if (table.empty()) table = trimmed(buf, dsrc_def_text(buf, DSRC_TEXT_ROOM, d, 0, DSRC_TEXT_NAME));
  const FLD_DEF& f = d->fields[fpos - 1];
  const char* col = f.db_column_name();
  std::string column = col && *col ? trimmed(col, static_cast<int32_t>(std::strlen(col))) : fld_def_name(&f);
  // The owner the database keeps the table under (text 20), its logical
  // names expanded as the table operations hand it to the gateway; a
  // secured name gives its own name, never its value.
  char owner[DSRC_TEXT_ROOM + 1];
  int32_t owner_len = 0;
  dsrc_def_text_cbuf(owner, d, 0, DSRC_TEXT_20, &owner_len);
  owner_len = static_cast<int32_t>(trimmed(owner, std::min<int32_t>(owner_len, 260)).size());
  owner[owner_len] = 0;
  if (owner_len > 0) owner_len = lognames_translate(owner, 260, owner_len, LOGNAMES_PUBLIC, nullptr, 0);
  const std::string prefix = trimmed(owner, std::min<int32_t>(owner_len, 260));
  const std::string out = (prefix.empty() ? "" : prefix + ".") + table + "." + column;
  ctx.ret_alpha(out.data(), static_cast<int32_t>(out.size()));
}

void body_varname(EXP_CTX& ctx, int32_t) {
  builtin_null_cancel(ctx);
  VAR_AT at;
  GCTX* g = gctx(ctx);
  if (!g || !var_at(ctx, builtin_arg_int(ctx, 1), at)) {
    ctx.ret_alpha("", 0);
    return;
  }
  std::string out;
  DSRC_DEF* d = nullptr;
  int32_t fpos = 0;
  task_field_def(g->ctl_stack(), at.task, at.pos, &d, &fpos);
  if (var_kind(at) == 'R' && d) {
    char buf[512];
    const int32_t n = dsrc_def_text(buf, static_cast<int32_t>(sizeof buf), d, 0, 0);
    out.assign(buf, static_cast<std::size_t>(n > 0 ? n : 0));
  } else {
    const char* t = const_msg_str(MSG_NOT_A_COLUMN);
    out = t ? t : "";
  }
  while (!out.empty() && (out.back() == ' ' || out.back() == '\0')) out.pop_back();
  char name[FLD_NAME_ROOM + 32];
  task_field_name_text(name, FLD_NAME_ROOM, at.task, at.pos, d, fpos);
  std::string n(name, FLD_NAME_ROOM);
  while (!n.empty() && (n.back() == ' ' || n.back() == '\0')) n.pop_back();
  out += ".";
  out += n;
  ctx.ret_alpha(out.data(), static_cast<int32_t>(out.size()));
}

void body_varattr(EXP_CTX& ctx, int32_t) {
  builtin_null_cancel(ctx);
  VAR_AT at;
  EXP_VAR v;
  if (!var_at(ctx, builtin_arg_int(ctx, 1), at) || !var_now(ctx, at, v)) {
    ctx.ret_alpha("", 0);
    return;
  }
  char letter = v.attr;
  if (letter == 'B') letter = 'L';
  if (exp_type_class(letter) == 'O') {
    static const char kinds[] = {' ', 'B', 'X', 'O', 'V'};
    const auto* b = static_cast<const BLOB_TYPE*>(v.value);
    const uint8_t k = b ? b->kind : 0;
    letter = k < sizeof kinds ? kinds[k] : ' ';
  }
  ctx.ret_alpha(&letter, 1);
}

void body_isnull(EXP_CTX& ctx, int32_t) {
  const bool n = builtin_arg(ctx, 1).is_null != 0;
  if (n) builtin_null_consumed(ctx);
  ctx.ret_logical(n);
}

// IsDefault: both null, or the same value as the definition's default.
void body_isdefault(EXP_CTX& ctx, int32_t) {
  builtin_null_cancel(ctx);
  VAR_AT at;
  EXP_VAR v;
  bool same = false;
  if (var_at(ctx, builtin_arg_int(ctx, 1), at) && var_now(ctx, at, v)) {
    const FLD_DEF* def = var_def(at, v);
    const bool def_null = def && def->default_null;
    if (v.is_null || def_null) {
      same = v.is_null && def_null;
    } else if (def) {
      const PROP_VALUE* d = def->default_value;
      switch (exp_type_class(v.attr)) {
        case 'A': {
          std::string t = d && d->kind == PROP_VALUE_TEXT && d->value.text ? d->value.text : "";
          std::string x(static_cast<const char*>(v.value), static_cast<std::size_t>(v.length));
          while (!t.empty() && t.back() == ' ') t.pop_back();
          while (!x.empty() && x.back() == ' ') x.pop_back();
          same = t == x;
          break;
        }
        case 'B': {
          const bool dv = d && d->kind == PROP_VALUE_LOGICAL && d->value.truth == 1;
          same = (*static_cast<const uint8_t*>(v.value) != 0) == dv;
          break;
        }
        case 'N': {
          NUM_TYPE dn;
          if (d && d->kind == PROP_VALUE_NUMBER) dn = d->value.number; else num_clear(dn);
          same = num_cmp(*static_cast<const NUM_TYPE*>(v.value), dn, ctx.num().prec()) == 0;
          break;
        }
        default:
          break;
      }
    }
  }
  ctx.ret_logical(same);
}

}  // namespace

// ---- VarSet ----------------------------------------------------------------------

int32_t var_set_value(EXP_CTX& ctx, int32_t number, EXP_CELL& value, bool numeric_form) {
  VAR_AT at;
  EXP_VAR v;
  if (!var_at(ctx, number, at) || !var_now(ctx, at, v) || !v.value) return VARSET_NOT_SET;
  const FLD_DEF* def = var_def(at, v);
  // A column of the main source, not modifiable, in a task that is not online.
  if (var_kind(at) == 'R' && at.task->kind() != 'O' && def && !def->modifiable) {
    builtin_msg_show(ctx, BUILTIN_MSG_WRITE_REFUSED);
    builtin_pending_exit(ctx, 'f');
    return VARSET_NOT_SET;
  }
  const char cls = exp_type_class(v.attr);
  const char vcls = exp_type_class(value.type);
  if (!value.is_null) {
    const bool fits = cls == vcls || (cls == 'O' && (vcls == 'A' || (numeric_form && vcls == 'N')));
    if (!fits) return VARSET_WRONG_TYPE;
  }
  // The old value, for the change test.
  const int32_t len = value_len(v);
  std::string old_bytes;
  BLOB_TYPE old_blob;
  if (cls == 'O')
    blob_copy(&old_blob, static_cast<const BLOB_TYPE*>(v.value), 0);
  else
    old_bytes.assign(static_cast<const char*>(v.value), static_cast<std::size_t>(len));
  const uint8_t old_null = v.is_null;

  if (value.is_null) {
    if (cls == 'O') {
      blob_free_data(static_cast<BLOB_TYPE*>(v.value), 1);
      static_cast<BLOB_TYPE*>(v.value)->length = 0;
    } else if (at.field && ctx.owner) {
      ctx.owner->rt.var_value_get(at.field, v.length);
    }
    if (v.null_flag) *v.null_flag = 1;
  } else {
    if (v.null_flag) *v.null_flag = 0;
    switch (cls) {
      case 'A': {
        char* out = static_cast<char*>(v.value);
        const int32_t n = std::min(value.length, v.length);
        if (n > 0) std::memcpy(out, value.data, static_cast<std::size_t>(n));
        if (v.length > n) std::memset(out + n, ' ', static_cast<std::size_t>(v.length - n));
        break;
      }
      case 'B':
        *static_cast<uint8_t*>(v.value) = value.logical() ? 1 : 0;
        break;
      case 'N': {
        NUM_TYPE x = value.num();
        if (def && (def->dec || def->whole)) ctx.num().round(x, v.decimals);
        std::memcpy(v.value, x.b, NUM_SIZE);
        break;
      }
      default: {
        auto* target = static_cast<BLOB_TYPE*>(v.value);
        if (v.value_kind == 4 || target->kind == BLOB_KIND_VECTOR) {
          const BLOB_TYPE* src = vcls == 'O' ? value.blob() : nullptr;
          if (src && src->kind == BLOB_KIND_VECTOR && vector_types_match(src, target)) {
            vector_convert(target, src);
          } else if (v.null_flag) {
            *v.null_flag = 1;
          }
        } else if (vcls == 'A') {
          const ENV_RECORD* env = ctx.owner ? &ctx.owner->env : nullptr;
          const bool zero = env && env->special_null_terminate_blobs() != 0;
          blob_free_data(target, 1);
          target->length = static_cast<uint32_t>(value.length + (zero ? 1 : 0));
          blob_alloc_data(target);
          if (value.length > 0) std::memcpy(target->data, value.data, static_cast<std::size_t>(value.length));
          target->kind = BLOB_KIND_DATA;
        } else if (vcls == 'O') {
          if (value.blob() != target) {
            blob_free_data(target, 1);
            blob_copy(target, value.blob(), 0);
          }
        } else {
          // An object handle: kind 1 with the number as its key word.
          blob_free_data(target, 1);
          target->length = 0;
          target->kind = 1;
          target->key1 = static_cast<uint32_t>(exp_cell_int(value, ctx.num().prec()));
        }
        break;
      }
    }
  }
  const uint8_t new_null = v.null_flag ? *v.null_flag : 0;
  bool changed = (old_null != 0) != (new_null != 0);
  if (!changed) {
    if (cls == 'O') {
      changed = values_differ(ctx, 'O', 0, &old_blob, v.value) != 0 ||
                old_blob.kind != static_cast<BLOB_TYPE*>(v.value)->kind ||
                old_blob.key1 != static_cast<BLOB_TYPE*>(v.value)->key1;
    } else {
      changed = values_differ(ctx, v.attr, len, old_bytes.data(), v.value) != 0;
    }
  }
  if (cls == 'O') blob_free_data(&old_blob, 1);
  if (changed) {
    const uint8_t* pos = ctx.code_pos;
    EXP_CELL* cell = ctx.cur_cell;
    const int r = builtin_var_changed(ctx, number);
    ctx.code_pos = pos;
    ctx.cur_cell = cell;
    if (r == 0) return VARSET_REFUSED;
  }
  return VARSET_OK;
}

namespace {

void body_varset(EXP_CTX& ctx, int32_t) {
  EXP_CELL& value = builtin_arg(ctx, 2);
  // The reference's count and the value's null are both taken here.
  if (value.is_null) builtin_null_consumed(ctx);
  builtin_null_cancel(ctx);
  ctx.ret_logical(var_set_value(ctx, builtin_arg_int(ctx, 1), value, false) == VARSET_OK);
}

// ---- variables by name --------------------------------------------------------------

bool var_by_name(EXP_CTX& ctx, TASK_DEF** task, int32_t* index, int32_t* flat) {
  GCTX* g = gctx(ctx);
  std::string name = builtin_arg_string(ctx, 1);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  if (!g || name.empty()) return false;
  return find_field_by_name(g->ctl_stack(), name.data(), static_cast<int32_t>(name.size()), task, index, flat);
}

void body_varindex(EXP_CTX& ctx, int32_t) {
  TASK_DEF* task = nullptr;
  int32_t index = 0, flat = 0;
  ctx.ret_int(var_by_name(ctx, &task, &index, &flat) ? flat : 0);
}

void body_varcurrn(EXP_CTX& ctx, int32_t) {
  TASK_DEF* task = nullptr;
  int32_t index = 0, flat = 0;
  if (!var_by_name(ctx, &task, &index, &flat)) {
    builtin_ret_null(ctx, 'N');
    return;
  }
  VAR_AT at;
  if (!var_at(ctx, flat, at)) {
    builtin_ret_null(ctx, 'N');
    return;
  }
  ctx.task_override = at.task;
  ctx.rt_override = at.rt;
  ctx.ref_index = at.pos;
  GCTX* g = gctx(ctx);
  const bool own = g && at.rt == g->tree.cur.rt;
  ctx.push_field(own && ctx.mode != 'N' ? ctx.mode : 'N', 0, ctx.run ? ctx.run->result_type : 0);
  ctx.task_override = nullptr;
  ctx.rt_override = nullptr;
}

}  // namespace

void builtins_task_register() {
  func_body_set(OP_STAT, body_stat);
  func_body_set(OP_LEVEL, body_level);
  func_body_set(OP_COUNTER, body_counter);
  func_body_set(OP_VARPREV, body_varprev);
  func_body_set(OP_VARCURR, body_varcurr);
  func_body_set(OP_VARMOD, body_varmod);
  func_body_set(OP_VARINP, body_varinp);
  func_body_set(OP_VARNAME, body_varname);
  func_body_set(OP_VIEWMOD, body_viewmod);
  func_body_set(OP_VARPIC, body_varpic);
  func_body_set(OP_VARDBNAME, body_vardbname);
  func_body_set(OP_VARATTR, body_varattr);
  func_body_set(OP_VARSET, body_varset);
  func_body_set(OP_ISNULL, body_isnull);
  func_body_set(OP_TDEPTH, body_tdepth);
  func_body_set(OP_ISDEFAULT, body_isdefault);
  func_body_set(OP_THIS, body_this);
  func_body_set(OP_VARCURRN, body_varcurrn);
  func_body_set(OP_VARINDEX, body_varindex);
  func_body_set(OP_LOOPCOUNTER, body_loopcounter);
  func_body_set(OP_ISCOMPONENT, body_iscomponent);
  func_body_set(OP_ISFIRSTCYCLE, body_isfirstcycle);
  func_body_set(OP_MAINLEVEL, body_mainlevel);
}
