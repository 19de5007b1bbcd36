// The vector functions of the running task: VecGet, VecSet, VecSize and
// VecCellAttr, on serialised vectors (vec/vector_val.h). VecSet changes a
// vector variable through VarSet's road (the write guard, the vector
// conversion and the runtime's change processing).
#include "builtins/task/vec_funcs.h"

#include <cstring>
#include <string>
#include <vector>

#include "builtins/frame.h"
#include "builtins/task/task_funcs.h"
#include "builtins/vec/vector_val.h"
#include "expr/exp_services.h"
#include "expr/func_tab.h"
#include "props/field/fld_def.h"
#include "rt/task/field_rt.h"
#include "rt/view/var_reads.h"
#include "rt/task/rt_task.h"
#include "rt/task/task_chain.h"

namespace {

enum : int {
  OP_VECGET = 417,
  OP_VECSET = 418,
  OP_VECSIZE = 419,
  OP_VECCELLATTR = 420,
};

// The vector an argument holds: false for a null, a value that is no
// object or an object that is no valid vector.
bool vector_arg(EXP_CTX& ctx, int k, VECTOR_VAL& out) {
  const EXP_CELL& c = builtin_arg(ctx, k);
  if (c.is_null) return false;
  const BLOB_TYPE* b = builtin_arg_blob(ctx, k);
  return b && b->data && b->length > 0 && out.from_blob(b) && out.part_count() >= 1;
}

void body_vecget(EXP_CTX& ctx, int32_t) {
  const char want = ctx.expected_type();
  VECTOR_VAL v;
  const int32_t index = builtin_arg_int(ctx, 2);
  if (builtin_arg(ctx, 1).is_null) builtin_null_consumed(ctx);
  if (!vector_arg(ctx, 1, v) || index < 1) {
    builtin_ret_typed_null(ctx, want);
    return;
  }
  const char letter = v.cell_attrs()[0];
  if (static_cast<uint32_t>(index) > v.cell_count() || v.cell_is_null(static_cast<uint32_t>(index))) {
    builtin_ret_typed_null(ctx, letter);
    return;
  }
  std::vector<uint8_t> cell(static_cast<std::size_t>(v.cell_size()));
  std::vector<uint8_t> nulls(static_cast<std::size_t>(v.part_count()));
  std::vector<BLOB_TYPE> parts(v.blob_offsets().size());
  v.get_cell(static_cast<uint32_t>(index), cell.data(), nulls.data(), parts.empty() ? nullptr : parts.data());
  switch (exp_type_class(letter)) {
    case 'A':
      ctx.ret_alpha(reinterpret_cast<const char*>(cell.data()), v.cell_size());
      break;
    case 'B':
      ctx.ret_logical(!cell.empty() && cell[0] != 0);
      break;
    case 'N': {
      EXP_CELL& c = *ctx.cur_cell;
      c.type = letter == 'D' || letter == 'T' ? letter : 'N';
      num_clear(c.num());
      std::memcpy(c.num().b, cell.data(), std::min<std::size_t>(cell.size(), NUM_SIZE));
      break;
    }
    default: {
      if (parts.empty()) {
        builtin_ret_typed_null(ctx, 'O');
        break;
      }
      BLOB_TYPE& part = parts[0];
      if (exp_type_class(want) == 'A' && part.kind == BLOB_KIND_DATA) {
        exp_cell_release(*ctx.cur_cell);
        exp_cell_from_text(part, *ctx.cur_cell);
        ctx.cur_cell->is_null = 0;
      } else {
        BLOB_TYPE* out = builtin_ret_blob(ctx);
        blob_copy(out, &part, 0);
        out->kind = part.kind;
      }
      break;
    }
  }
  for (BLOB_TYPE& b : parts) blob_free_data(&b, 1);
}

// The cell of a vector of one part from a value of its type; false when
// the types differ.
bool cell_from_value(EXP_CTX& ctx, const VECTOR_VAL& v, const EXP_CELL& value, std::vector<uint8_t>& cell,
                     const BLOB_TYPE** part) {
  const char letter = v.cell_attrs()[0];
  if (exp_type_class(letter) != exp_type_class(value.type)) return false;
  cell.assign(static_cast<std::size_t>(v.cell_size()), 0);
  *part = nullptr;
  switch (exp_type_class(letter)) {
    case 'A': {
      std::memset(cell.data(), ' ', cell.size());
      const std::size_t n = std::min<std::size_t>(cell.size(), value.length > 0 ? static_cast<std::size_t>(value.length) : 0);
      if (n) std::memcpy(cell.data(), value.data, n);
      return true;
    }
    case 'B':
      if (!cell.empty()) cell[0] = const_cast<EXP_CELL&>(value).logical() ? 1 : 0;
      return true;
    case 'N':
      std::memcpy(cell.data(), const_cast<EXP_CELL&>(value).num().b, std::min<std::size_t>(cell.size(), NUM_SIZE));
      return true;
    default:
      *part = const_cast<EXP_CELL&>(value).blob();
      return *part != nullptr || ctx.owner == nullptr;
  }
}

// VecSet: the vector variable's cell `index` set from the value (of the
// cell's type); the vector grows to the index. A null variable starts from
// the empty vector of its field's cell model.
void body_vecset(EXP_CTX& ctx, int32_t) {
  const int32_t number = builtin_arg_int(ctx, 1);
  const int32_t index = builtin_arg_int(ctx, 2);
  EXP_CELL& value = builtin_arg(ctx, 3);
  if (value.is_null) {
    builtin_null_consumed(ctx);
    ctx.ret_logical(false);
    return;
  }
  TASK_DEF* task = nullptr;
  RT_TASK* rt = nullptr;
  int32_t pos = 0;
  task_list_locate_field(ctx, &task, &rt, &pos, number, 0);
  EXP_VAR var;
  std::memset(&var, 0, sizeof var);
  if (index < 1 || pos < 1 || !task || !rt_var_read(ctx, task, rt, pos, 'N', 0, &var) ||
      exp_type_class(var.attr) != 'O' || !var.value) {
    ctx.ret_logical(false);
    return;
  }
  const auto* current = static_cast<const BLOB_TYPE*>(var.value);
  const bool is_null = var.null_flag ? *var.null_flag != 0 : var.is_null != 0;
  VECTOR_VAL v;
  bool loaded = false;
  if (!is_null && current->data && current->length > 0) {
    loaded = v.from_blob(current);
  } else {
    const FLD_DEF* def = rt && rt->fields && pos <= rt->field_count ? rt->fields[pos].def
                                                                    : static_cast<const FLD_DEF*>(var.field);
    loaded = def && def->props && v.from_field(def->props);
  }
  std::vector<uint8_t> cell;
  const BLOB_TYPE* part = nullptr;
  if (!loaded || v.part_count() != 1 || !cell_from_value(ctx, v, value, cell, &part)) {
    ctx.ret_logical(false);
    return;
  }
  const BLOB_TYPE* parts[1] = {part};
  const uint8_t nulls[1] = {0};
  if (!v.set_cell(static_cast<uint32_t>(index), cell.data(), nulls, part ? parts : nullptr)) {
    ctx.ret_logical(false);
    return;
  }
  // The new vector, in the result cell for VarSet's road.
  BLOB_TYPE* out = builtin_ret_blob(ctx);
  v.to_blob(out);
  out->kind = BLOB_KIND_VECTOR;
  ctx.cur_cell->type = 'O';
  const int32_t r = var_set_value(ctx, number, *ctx.cur_cell, false);
  exp_cell_release(*ctx.cur_cell);
  ctx.ret_logical(r == VARSET_OK);
}

void body_vecsize(EXP_CTX& ctx, int32_t) {
  VECTOR_VAL v;
  if (builtin_arg(ctx, 1).is_null) builtin_null_consumed(ctx);
  ctx.ret_int(vector_arg(ctx, 1, v) ? static_cast<int32_t>(v.cell_count()) : -1);
}

// The cell attribute: L for a logical, B for a BLOB, else the letter; a
// blank for anything that is no vector.
void body_veccellattr(EXP_CTX& ctx, int32_t) {
  VECTOR_VAL v;
  if (builtin_arg(ctx, 1).is_null) builtin_null_consumed(ctx);
  char letter = ' ';
  if (vector_arg(ctx, 1, v)) {
    letter = v.cell_attrs()[0];
    if (letter == 'B') letter = 'L';
    else if (letter == 'O') letter = 'B';
  }
  ctx.ret_alpha(&letter, 1);
}

}  // namespace

void builtins_vec_task_register() {
  func_body_set(OP_VECGET, body_vecget);
  func_body_set(OP_VECSET, body_vecset);
  func_body_set(OP_VECSIZE, body_vecsize);
  func_body_set(OP_VECCELLATTR, body_veccellattr);
}
