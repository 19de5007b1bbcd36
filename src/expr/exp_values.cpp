// Value operations shared by the interpreter and the bodies: variables pushed
// into cells, the expected type of a position, typed nulls, comparisons and
// variable numbers.
#include <cstring>
#include <new>

#include "base/core/memory.h"
#include "expr/exp_bodies.h"
#include "expr/exp_ctx.h"
#include "expr/exp_services.h"

namespace {

bool is_blank_letter(char c) { return c == ' ' || c == 0; }

}  // namespace

char exp_arg_letter(const FUNC_DEF& row, int32_t pos) {
  if (pos < 0) return ' ';
  const int32_t listed = static_cast<int32_t>(strnlen(row.arg_types, FUNC_ARG_LEN));
  if (row.argc < 0) {
    const int32_t required = -row.argc;
    if (pos >= required) pos = required - 1;
  }
  return pos < listed ? row.arg_types[pos] : ' ';
}

namespace {

bool task_of_reference(EXP_CTX& ctx, TASK_DEF** task, RT_TASK** rt) {
  if (ctx.task_override && ctx.rt_override) {
    *task = ctx.task_override;
    *rt = ctx.rt_override;
    return true;
  }
  const EXPR_SERVICES& s = expr_services();
  *task = nullptr;
  *rt = nullptr;
  return s.task_at_level(ctx, ctx.ref_level, task, rt) && *task;
}

}  // namespace

bool exp_var_level(EXP_CTX& ctx, TASK_DEF** task, RT_TASK** rt, int32_t* count) {
  if (!task_of_reference(ctx, task, rt)) return false;
  const EXPR_SERVICES& s = expr_services();
  *count = s.task_var_count(ctx, *task);
  EXP_RUN* run = ctx.run;
  if (run && !ctx.task_override) {
    run->level_cached = true;
    run->cached_level = ctx.ref_level;
    run->cached.task = *task;
    run->cached.rt = *rt;
    run->cached.count = *count < 0 ? 0 : *count;
  }
  return true;
}

char EXP_CTX::expected_type() const {
  const char want = run ? run->result_type : 0;
  if (!run || !cur_cell) return want;
  const EXP_RUN& r = *run;
  int32_t c = static_cast<int32_t>(cur_cell - r.cells);
  char letter = ' ';
  for (int32_t t = r.top; t > 0 && is_blank_letter(letter); --t) {
    const EXP_FRAME& f = r.frames[t];
    const int32_t first = f.end_cell - f.arg_count;
    letter = exp_arg_letter(func_tab[f.opcode], c - first);
    c = first - 1;
  }
  return is_blank_letter(letter) ? want : letter;
}

void EXP_CTX::push_field(char letter, int record_flag, char result_type) {
  exp_push_var(*this, letter, record_flag, result_type, -1);
}

void exp_var_store_object(EXP_CTX& ctx, EXP_CELL& c, const EXP_VAR& v, uint8_t var_null, char result_type,
                          int expected) {
  const auto* blob = static_cast<const BLOB_TYPE*>(v.value);
  char place = result_type;
  if (expected > 0)
    place = static_cast<char>(expected);
  else if (ctx.run)
    place = expected < 0 ? ctx.expected_type() : ctx.run->result_type;
  const char e = exp_type_class(place);
  bool as_text = false;
  if (blob) {
    if (!var_null && blob->kind == BLOB_KIND_DATA && v.field_style != 4 &&
        ((e == 'A' && ctx.attr_flag == 0) || (v.rich_edit && ctx.attr_flag != 0)))
      as_text = true;
    if (blob->kind == BLOB_KIND_VECTOR && e == 'A') as_text = true;
  }
  if (as_text) {
    exp_cell_from_text(*blob, c);
    c.is_null = var_null;
  } else {
    c.type = 'O';
    c.length = v.length;
    c.data = v.value;
    c.storage = CELL_BORROWED;
  }
}

void EXP_CTX::ret_null(char letter, int opcode, EXP_CELL& cell) {
  exp_cell_release(cell);
  cell.is_null = 1;
  ++null_count;
  if (opcode == EXP_OP_NULL) {
    switch (letter) {
      case 'B':
        opcode = EXP_OP_NULL_B;
        break;
      case 'D':
        opcode = EXP_OP_NULL_D;
        break;
      case 'N':
        opcode = EXP_OP_NULL_N;
        break;
      case 'O':
        opcode = EXP_OP_NULL_O;
        break;
      case 'T':
        opcode = EXP_OP_NULL_T;
        break;
      default:
        opcode = EXP_OP_NULL_A;
        break;
    }
  }
  switch (opcode) {
    case EXP_OP_NULL_N:
    case EXP_OP_NULL_D:
    case EXP_OP_NULL_T: {
      // The numeric null carries the default value of a number field.
      const PROP_VALUE* v = null_default(1, 'N')->default_value;
      cell.type = 'N';
      if (v && v->kind == PROP_VALUE_NUMBER)
        cell.num() = v->value.number;
      else
        num_clear(cell.num());
      break;
    }
    case EXP_OP_NULL_B: {
      const PROP_VALUE* v = null_default(2, 'B')->default_value;
      cell.type = 'B';
      exp_num_set_logical(cell.num(), v && v->kind == PROP_VALUE_LOGICAL && v->value.truth == 1 ? 1 : 0);
      break;
    }
    case EXP_OP_NULL_O: {
      null_default(3, 'O');
      cell.type = 'O';
      cell.data = new (mem_zalloc(EXP_BLOB_LEN)) BLOB_TYPE();
      cell.storage = CELL_OWNED_BLOB;
      cell.length = EXP_BLOB_LEN;
      break;
    }
    default: {
      // The alpha null borrows the default text of an alpha field.
      const PROP_VALUE* v = null_default(0, 'A')->default_value;
      const char* text = v && v->kind == PROP_VALUE_TEXT && v->value.text ? v->value.text : "";
      cell.type = 'A';
      cell.data = const_cast<char*>(text);
      cell.storage = CELL_BORROWED;
      cell.length = static_cast<int32_t>(std::strlen(text));
      break;
    }
  }
}

namespace {

bool all_blank(const char* p, int32_t n) {
  for (int32_t i = 0; i < n; ++i)
    if (p[i] != ' ') return false;
  return true;
}

}  // namespace

int EXP_CTX::cmp_values(EXP_CELL& a, EXP_CELL& b, int cmp_mode) {
  const char ta = exp_type_class(a.type);
  const char tb = exp_type_class(b.type);
  int32_t len = 0;
  const void* pa;
  const void* pb;
  if (ta == 'A' && tb == 'A') {
    len = a.length < b.length ? a.length : b.length;
    pa = a.data;
    pb = b.data;
  } else if (ta == 'O' || tb == 'O') {
    pa = a.data;
    pb = b.data;
  } else {
    pa = a.inline_data.bytes;
    pb = b.inline_data.bytes;
  }
  const EXPR_SERVICES& s = expr_services();
  if (a.is_null != b.is_null && s.null_arithmetic(*this) == 0) return 1;
  if (ta != tb) return 1;
  if (a.is_null && b.is_null) null_count -= 2;
  const int r = s.value_compare(*this, ta, len, pa, pb, cmp_mode);
  if (r != 0 || ta != 'A') return r;
  if (a.length == b.length) return 0;
  if (a.length > b.length) return all_blank(a.text() + len, a.length - len) ? 0 : 1;
  return all_blank(b.text() + len, b.length - len) ? 0 : -1;
}

int EXP_CTX::cmp_args(int cmp_mode) { return cmp_values(cur_cell[1], cur_cell[2], cmp_mode); }

void EXP_CTX::var_locate() {
  const int32_t number = exp_cell_int(cur_cell[1], num_ctx->prec());
  if (number == EXP_HANDLER_VAR) {
    ref_level = EXP_HANDLER_VAR;
    ref_index = this_index;
    task_override = nullptr;
    rt_override = nullptr;
    return;
  }
  const EXPR_SERVICES& s = expr_services();
  TASK_DEF* task = nullptr;
  RT_TASK* rt = nullptr;
  int32_t pos = 0;
  s.locate_field(*this, &task, &rt, &pos, number, 0);
  task_override = task;
  rt_override = rt;
  ref_index = pos;
}

void EXP_CTX::var_records(int32_t number, void** field, void** value) {
  const EXPR_SERVICES& s = expr_services();
  TASK_DEF* task = nullptr;
  RT_TASK* rt = nullptr;
  int32_t pos = 0;
  s.locate_field(*this, &task, &rt, &pos, number, 0);
  if (pos == 0) return;
  s.var_records(*this, task, rt, pos, field, value);
}

bool EXP_CTX::task_path_text(std::string& out, char separator) {
  const EXPR_BUILTIN_SERVICES& s = expr_builtin_services();
  std::string text;
  if (!s.task_path_text(*this, separator, &text)) return false;
  out = std::move(text);
  return true;
}

void EXP_CTX::task_by_generation(int32_t n, TASK_DEF** task, RT_TASK** rt) {
  *task = nullptr;
  *rt = nullptr;
  const EXPR_SERVICES& s = expr_services();
  TASK_DEF* t = nullptr;
  RT_TASK* r = nullptr;
  if (!s.generation_start(*this, &t, &r)) return;
  if (n == EXP_HANDLER_VAR) {
    *task = t;
    *rt = r;
    return;
  }
  int32_t g = 0;
  for (;;) {
    if (g == n) {
      *task = t;
      *rt = r;
      return;
    }
    bool counted = true;
    if (!s.generation_parent(*this, &t, &r, &counted)) return;
    if (counted) ++g;
  }
}

void EXP_CTX::ref_is_null() {
  EXP_VAR v;
  if (!exp_var_fetch(*this, 'N', 0, v) || v.is_null) {
    cur_cell->is_null = 1;
    ++null_count;
  }
}

// ---- bodies: the typed NULLs ----------------------------------------------------------

namespace {

void body_null(EXP_CTX& ctx, int32_t) { ctx.ret_null(ctx.expected_type(), EXP_OP_NULL, *ctx.cur_cell); }

template <int OP>
void body_null_typed(EXP_CTX& ctx, int32_t) {
  ctx.ret_null(0, OP, *ctx.cur_cell);
}

}  // namespace

void exp_values_bodies(exp_body_fn* t) {
  t[EXP_OP_NULL] = body_null;
  t[EXP_OP_NULL_A] = body_null_typed<EXP_OP_NULL_A>;
  t[EXP_OP_NULL_N] = body_null_typed<EXP_OP_NULL_N>;
  t[EXP_OP_NULL_B] = body_null_typed<EXP_OP_NULL_B>;
  t[EXP_OP_NULL_D] = body_null_typed<EXP_OP_NULL_D>;
  t[EXP_OP_NULL_T] = body_null_typed<EXP_OP_NULL_T>;
  t[EXP_OP_NULL_O] = body_null_typed<EXP_OP_NULL_O>;
}
