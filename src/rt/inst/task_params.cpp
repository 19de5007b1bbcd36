// The instance's fields, parameters and modes over the context's
// evaluator: the fields' initial values, the parameters taken from the
// call's arguments and handed back, the result returned, the start mode of
// a mode expression and the modes a task may enter.
#include "rt/inst/task_params.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/core/blob.h"
#include "base/value/num.h"
#include "props/field/fld_def.h"
#include "repository/const_file.h"
#include "repository/task/task_def.h"
#include "repository/task_mode_letters.h"
#include "rt/inst/task_eval.h"
#include "rt/run/gctx.h"
#include "rt/task/call_args.h"
#include "rt/task/task_inst.h"
#include "rt/task/task_tree.h"

namespace {

// A number result is accepted by fields of all three of these attributes, and is then rounded to
// the field's decimals.
bool is_num_attr(char a) { return a == 'N' || a == 'D' || a == 'T'; }
// These attributes hold objects; params_from_args copies such a value only between two fields of
// the same letter.
bool is_object_attr(char a) { return a == 'O' || a == 'V' || a == 'U' || a == 'I'; }

// A field without a definition, or with a negative size, counts as 0 bytes, so the result can be
// used directly as a copy length.
int32_t field_size(const FLD_DEF* def) { return def ? std::max<int32_t>(fld_def_value_size(def), 0) : 0; }

}  // namespace

// Builds the records that the parameter and result methods below work on. Records are 1-based and
// the other vectors 0-based: with 3 fields recs has 4 entries, and field 3 is recs[3],
// private_values[2] and changed[2]. All vectors get their full size before the loop because the
// records keep raw pointers into them; resizing one later would leave those pointers dangling.
void fields_init(GCTX* ctx, TASK_INST& inst, RT_TASK& rt) {
  const TASK_SPEC& spec = *inst.spec;
  const size_t n = spec.fields.size();
  inst.recs.assign(n + 1, FIELD_RT{});
  inst.private_values.assign(n, {});
  inst.private_nulls.assign(n, 0);
  for (size_t f = 0; f < n; ++f) {
    FIELD_RT& r = inst.recs[f + 1];
    const int32_t size = field_size(spec.fields[f].def);
    // At least one byte is allocated, so that even a field of size 0 has a value pointer that is
    // not null.
    inst.private_values[f].assign(static_cast<size_t>(std::max(size, 1)), 0);
    // The record is complete before the initial value is computed, since task_var_default gets
    // only the record to work with. While an initial expression runs, the records of later fields
    // are still blank.
    r.def = spec.fields[f].def;
    r.value = inst.private_values[f].data();
    r.null_flag = &inst.private_nulls[f];
    r.flags = 0;
    r.display_item = spec.fields[f].display_item;
    if (spec.fields[f].init_expr)
      task_var_default(ctx, &r);
    else
      field_value_empty(r, size);
  }
  // Slot 0 is no field; its lead word carries the field count.
  inst.recs[0].lead = static_cast<uintptr_t>(n);
  inst.changed.assign(n, 0);
  rt_task_fields_set(rt, inst.recs.data(), static_cast<int32_t>(n));
}

// ---- parameters ------------------------------------------------------------

namespace {

// The parameters of a task in order: field indexes (0-based), at most
// `args` of them. Without declared parameters they are the virtual fields
// by their position, the walk ending at the first beyond the arguments.
// The fields that take a call's arguments, in argument order (-1: the
// argument has none), filled once into an empty list. Most calls pass a
// few: those stay in place, a longer list goes to the heap.
class PARAM_FIELDS {
 public:
  size_t size() const { return count_; }
  int32_t operator[](size_t i) const { return data()[i]; }
  void push_back(int32_t f) {
    // The 17th entry moves the 16 placed ones to the heap first, so the order is kept and the
    // indexes stay the same.
    if (!on_heap_ && count_ == PLACED) {
      heap_.assign(placed_, placed_ + PLACED);
      on_heap_ = true;
    }
    if (on_heap_) heap_.push_back(f);
    else placed_[count_] = f;
    ++count_;
  }
  void assign_none(size_t n) {
    for (size_t i = 0; i < n; ++i) push_back(-1);
  }
  // Replaces an existing entry only; i must be below size(), which assign_none has to establish
  // first.
  void set(size_t i, int32_t f) { (on_heap_ ? heap_.data() : placed_)[i] = f; }
  // Only the tail is cut. A -1 between two fields stays, because an entry's index is also its
  // argument's index.
  void drop_trailing_none() {
    while (count_ > 0 && (*this)[count_ - 1] < 0) {
      --count_;
      if (on_heap_) heap_.pop_back();
    }
  }

 private:
  static constexpr size_t PLACED = 16;
  // Once on the heap the list stays there, even when it shrinks to 16 or fewer; count_ and heap_
  // are kept at the same length.
  const int32_t* data() const { return on_heap_ ? heap_.data() : placed_; }
  // Not initialised: only the first count_ entries mean anything, and only while on_heap_ is
  // false.
  int32_t placed_[PLACED];
  std::vector<int32_t> heap_;
  size_t count_ = 0;
  bool on_heap_ = false;
};

// Expects an empty list. Without declared parameters the column decides the place: with 3
// arguments and virtual fields 0 and 1 at columns 1 and 3, the list is 0, -1, 1. With declared
// parameters the marked fields are packed in field order and no -1 occurs. Both directions of a
// call use this method, so that argument i means the same field on the way in and on the way back.
void param_fields(const TASK_SPEC& spec, int32_t args, PARAM_FIELDS& out) {
  if (spec.param_count < 1) {
    out.assign_none(static_cast<size_t>(std::max(args, 0)));
    for (size_t f = 0; f < spec.fields.size(); ++f) {
      const TASK_SPEC_FIELD& fd = spec.fields[f];
      if (fd.kind == 'R') continue;
      // This relies on columns rising with the field order; a lower column after this point is not
      // looked at.
      if (fd.column > args) break;
      // A column below 1 takes no argument. If two fields share a column, the later one gets it.
      if (fd.column >= 1) out.set(static_cast<size_t>(fd.column - 1), static_cast<int32_t>(f));
    }
    out.drop_trailing_none();
    return;
  }
  for (size_t f = 0; f < spec.fields.size() && static_cast<int32_t>(out.size()) < args; ++f)
    if (spec.fields[f].kind != 'R' && spec.fields[f].param) out.push_back(static_cast<int32_t>(f));
}

// Bytes into a field: copied up to its size, the rest blanks.
void store_padded(FIELD_RT& to, int32_t to_size, const void* from, int32_t from_size) {
  // Works on bytes, whatever the attribute, and leaves the null flag to the caller. Into 5 bytes,
  // "abc" is stored with two blanks after it, and an 8-byte value loses its last 3.
  if (!to.value || to_size <= 0) return;
  const int32_t n = std::min(to_size, std::max(from_size, 0));
  // The source may be another field's storage or the same one, so the copy must allow overlap.
  if (n > 0) std::memmove(to.value, from, static_cast<size_t>(n));
  if (n < to_size) std::memset(static_cast<uint8_t*>(to.value) + n, ' ', static_cast<size_t>(to_size - n));
}

// The fallback where an argument or a result gives no usable value.
void own_default(GCTX* ctx, RT_TASK&, int32_t, FIELD_RT& f) {
  task_var_default(ctx, &f);
}

// One value item of a by-reference call into a parameter.
void item_into(GCTX* ctx, RT_TASK& rt, int32_t n, FIELD_RT& f, const TASK_CALL_ITEM& it) {
  const char a = f.def ? f.def->attribute : 0;
  const int32_t size = field_size(f.def);
  *f.null_flag = 0;
  // A date field takes a number item, for example, but an alpha field does not and gets its
  // default.
  const bool takes = (a == it.type) || (is_num_attr(a) && it.type == 'N') ||
                     (a == 'O' && it.type == 'A') || (a == 0 && it.type == 'O');
  if (it.by_ref || !takes) {
    own_default(ctx, rt, n, f);
    return;
  }
  switch (it.type) {
    case 'A':
      store_padded(f, size, it.bytes.data(), static_cast<int32_t>(it.bytes.size()));
      break;
    case 'B':
      // An item without bytes counts as 0.
      if (size > 0) *static_cast<uint8_t*>(f.value) = it.bytes.empty() ? 0 : it.bytes[0];
      break;
    case 'N': {
      NUM_TYPE num;
      // Bytes that cannot be read as a number give 0, not the field's default.
      if (!num_read(num, it.bytes.data(), it.bytes.size())) num_from_int(num, 0);
      NUM_CTX nc(ctx);
      nc.round(num, f.def ? f.def->dec : 0);
      // The number is written whole or not at all.
      if (size >= static_cast<int32_t>(sizeof num.b)) std::memcpy(f.value, num.b, sizeof num.b);
      break;
    }
    default:
      *f.null_flag = 1;  // an object of another type
      break;
  }
}

}  // namespace

// Each parameter is filled from one of three sources: a value item of the caller's instance
// (holder call), an expression of the caller, or a field at or above the caller's level. Each path
// ends by clearing the field's flags, so that taking the argument does not look like a change to
// params_return. Without call arguments the fields keep the values they have.
void params_from_args(GCTX* ctx, TASK_TREE& tree, RT_TASK& rt, int32_t caller_level) {
  TASK_INST* inst = task_inst_of(&rt);
  if (!inst || !rt.call_args) return;
  const TASK_SPEC& spec = *inst->spec;
  const bool holder = rt.return_holder_flag != 0;
  // Levels are 1-based and rt_task_at takes a 0-based position, so level 0 means no task.
  RT_TASK* caller = caller_level >= 1 ? tree.rt_task_at(caller_level - 1) : nullptr;
  TASK_INST* cinst = task_inst_of(caller);
  // The first two call items are not parameters: 5 items give 3 arguments, and parameter i reads
  // item i + 2. Since the list has at most this many entries, that index stays in range.
  const int32_t args = holder && cinst ? std::max<int32_t>(static_cast<int32_t>(cinst->call_items.size()) - 2, 0)
                                       : rt.call_args->count_get();
  PARAM_FIELDS params;
  param_fields(spec, args, params);
  for (size_t i = 0; i < params.size(); ++i) {
    if (params[i] < 0) continue;
    const int32_t n = params[i] + 1;
    FIELD_RT& f = inst->recs[static_cast<size_t>(n)];
    const int32_t size = field_size(f.def);
    if (holder) {
      if (cinst) item_into(ctx, rt, n, f, cinst->call_items[i + 2]);
      f.flags = 0;
      continue;
    }
    const int32_t expr = rt.call_args->arg_expr(static_cast<int32_t>(i));
    if (expr != 0) {
      char type = 0;
      std::vector<uint8_t> value;
      const char want = f.def ? f.def->attribute : 'A';
      // The expression is the caller's: evaluated with the caller's level
      // current, against its expression table and its fields.
      const int32_t was = tree.selected_level();
      const bool moved = caller_level >= 1 && caller_level != was;
      if (moved) task_tree_select_level(tree, caller_level);
      const bool evaluated = task_result_eval(ctx, expr, want, &type, &value);
      // The level is restored before anything else happens, so a default computed after a failed
      // evaluation runs with the original level selected.
      if (moved) task_tree_select_level(tree, was);
      if (evaluated) {
        *f.null_flag = 0;
        // Only a number going into a numeric field is rounded; other results are copied as bytes.
        if (type == 'N' && is_num_attr(want) && value.size() >= sizeof(NUM_TYPE)) {
          NUM_TYPE num;
          num_read(num, value.data(), value.size());
          NUM_CTX(ctx).round(num, f.def ? f.def->dec : 0);
          std::memcpy(f.value, num.b, sizeof num.b);
        } else {
          store_padded(f, size, value.data(), static_cast<int32_t>(value.size()));
        }
      } else {
        own_default(ctx, rt, n, f);
      }
      f.flags = 0;
      continue;
    }
    const int32_t up = rt.call_args->arg_level(static_cast<int32_t>(i));
    // The argument's level counts upwards from the caller: caller level 3 with 1 up is level 2, at
    // position 1.
    const int32_t src_level = caller_level - up;
    RT_TASK* src_rt = src_level >= 1 ? tree.rt_task_at(src_level - 1) : nullptr;
    FIELD_RT* src = task_field_rec(src_rt, rt.call_args->arg_field(static_cast<int32_t>(i)));
    // A null source is not handed on as null; the parameter gets its own default, as it does when
    // the source field is not found.
    if (!src || !src->null_flag || *src->null_flag) {
      own_default(ctx, rt, n, f);
    } else if (src->def && is_object_attr(src->def->attribute)) {
      if (!(f.def && is_object_attr(f.def->attribute))) {
        // an object into a field that holds none: nothing is copied
      } else if (f.def->attribute != src->def->attribute) {
        *f.null_flag = 1;
      } else {
        store_padded(f, size, src->value, field_size(src->def));
        *f.null_flag = 0;
      }
    } else {
      *f.null_flag = 0;
      // The bytes are taken as they are, with no conversion or rounding, unlike the expression
      // path.
      store_padded(f, size, src->value, field_size(src->def));
    }
    f.flags = 0;
  }
  inst->param_result = 0;
}

// Copies changed parameters back into the fields they came from. The level given is the one the
// argument levels count up from, and the argument list must be the one params_from_args used.
void params_return(GCTX* ctx, TASK_TREE& tree, RT_TASK& rt, int32_t level, bool no_args) {
  TASK_INST* inst = task_inst_of(&rt);
  if (!inst || no_args || rt.return_holder_flag || !rt.call_args || level < 1) return;
  const TASK_SPEC& spec = *inst->spec;
  const int32_t args = rt.call_args->count_get();
  PARAM_FIELDS params;
  param_fields(spec, args, params);
  for (size_t i = 0; i < params.size(); ++i) {
    if (params[i] < 0) continue;
    const int32_t ai = static_cast<int32_t>(i);
    // Only an argument that names a field has a place to receive a value.
    if (rt.call_args->arg_value_only(ai) || rt.call_args->arg_expr(ai) != 0) continue;
    const int32_t n = params[i] + 1;
    FIELD_RT& f = inst->recs[static_cast<size_t>(n)];
    // Changed: the field's state bit 0 (set by every store) or the
    // instance's changed flag; a browser task compares with the values as
    // read instead.
    bool changed = (f.flags & 1) || (inst->changed[static_cast<size_t>(n - 1)] & 1);
    if (spec.kind == 'R') {
      const int32_t off = inst->layout.field_offset[static_cast<size_t>(n - 1)];
      const int32_t len = inst->layout.field_length[static_cast<size_t>(n - 1)];
      // A field that reaches beyond the saved values counts as changed; the size test comes first,
      // so memcmp does not read past them.
      const bool differs = static_cast<size_t>(off + len) > inst->layout.saved.size() ||
                           std::memcmp(f.value, inst->layout.saved.data() + off, static_cast<size_t>(len)) != 0;
      inst->changed[static_cast<size_t>(n - 1)] = differs ? 1 : 0;
      changed = differs;
    }
    if (!changed) continue;
    const int32_t dst_level = level - rt.call_args->arg_level(ai);
    RT_TASK* dst_rt = dst_level >= 1 ? tree.rt_task_at(dst_level - 1) : nullptr;
    const int32_t dst_n = rt.call_args->arg_field(ai);
    FIELD_RT* dst = task_field_rec(dst_rt, dst_n);
    if (!dst) continue;
    // Unlike on the way in, a null state is passed back too.
    store_padded(*dst, field_size(dst->def), f.value, field_size(f.def));
    *dst->null_flag = (f.null_flag && *f.null_flag) ? 1 : 0;
    // Marked changed in the task that owns it (state bit 1 passed on), its
    // record to be marked changed by the call that returns.
    dst->flags = static_cast<uint8_t>(dst->flags | 1 | (f.flags & 2));
    task_field_changed(dst_rt, dst_n);
    dst_rt->params_written = 1;
    char line[96];
    std::snprintf(line, sizeof line, "param %d -> level %d field %d", static_cast<int>(i + 1),
                  static_cast<int>(dst_level), static_cast<int>(dst_n));
    task_inst_trace(ctx, line);
  }
}

// The result goes either into the holder of the task at the given level or into a field that this
// task's call_results names. The first form keeps whatever type the expression has, the second
// needs the field's type.
void result_return(GCTX* ctx, TASK_TREE& tree, RT_TASK& rt, int32_t level, int32_t call_mode, int32_t result_ref) {
  TASK_INST* inst = task_inst_of(&rt);
  if (!inst || !inst->spec->result_expr || level < 1) return;
  RT_TASK* target = tree.rt_task_at(level - 1);
  TASK_INST* tinst = task_inst_of(target);
  if (!tinst) return;
  if (call_mode == TASK_CALL_HOLDER) {
    char type = 0;
    std::vector<uint8_t> value;
    // The holder must have been made ready beforehand; if it was not, or the evaluation fails, its
    // old content stays.
    if (!tinst->holder_ready || !task_result_eval(ctx, inst->spec->result_expr, '*', &type, &value))
      return;
    tinst->holder_type = type;
    tinst->holder = std::move(value);
    return;
  }
  // The reference is 1-based, so 0 means that the call takes no result.
  if (result_ref < 1 || result_ref > static_cast<int32_t>(tinst->spec->call_results.size())) return;
  const int32_t word = tinst->spec->call_results[static_cast<size_t>(result_ref - 1)];
  if (word == 0) return;
  // The high 16 bits count levels up and the low 16 bits give the field number: 0x00010005 from
  // level 3 is field 5 of level 2.
  const int32_t dst_level = level - (word >> 16);
  RT_TASK* dst_rt = dst_level >= 1 ? tree.rt_task_at(dst_level - 1) : nullptr;
  const int32_t dst_n = word & 0xFFFF;
  FIELD_RT* dst = task_field_rec(dst_rt, dst_n);
  if (!dst) return;
  char want = dst->def ? dst->def->attribute : 'A';
  // The field's attribute is reduced to the type an expression can be asked for; the comparison
  // with the returned type below depends on this, as a date field would otherwise not match a
  // number.
  if (want == 'D' || want == 'T') want = 'N';
  if (want == 'M') want = 'A';
  if (want == 'V') want = 'O';
  char type = 0;
  std::vector<uint8_t> value;
  const bool ok = task_result_eval(ctx, inst->spec->result_expr, want, &type, &value);
  if (!ok || type != want) {
    own_default(ctx, *dst_rt, dst_n, *dst);
  } else {
    store_padded(*dst, field_size(dst->def), value.data(), static_cast<int32_t>(value.size()));
    *dst->null_flag = 0;
  }
  // The field is reported as changed in both cases, also when it only received its default.
  task_field_changed(dst_rt, dst_n);
  char line[96];
  std::snprintf(line, sizeof line, "result -> level %d field %d%s", static_cast<int>(dst_level),
                static_cast<int>(dst_n), ok && type == want ? "" : " (default)");
  task_inst_trace(ctx, line);
}

// ---- modes -----------------------------------------------------------------

namespace {
// The blank is an accepted code too.
constexpr const char* MODE_CODES = "MCDEPLRKSON ";
}

// Turns the text of a mode expression into a mode letter. Without an expression the default letter
// is returned as it is, even a 'P'. A failed evaluation leaves the buffer zeroed; if no letter is
// found in it, the result is 0.
char mode_from_expr(GCTX* ctx, TASK_TREE& tree, int32_t expr, char default_letter) {
  if (expr == 0) return default_letter;
  std::string text;
  char buf[20] = {};
  // Text beyond 20 bytes is ignored. The buffer may then lack a terminator, so it is read by its
  // size and not as a string.
  if (task_eval_text(ctx, expr, &text))
    std::memcpy(buf, text.data(), std::min<size_t>(text.size(), sizeof buf));
  char letter = 0;
  // With a constant file its mode choice list (text 84) maps the first
  // hot key in the text to its mode code.
  if (const_file_loaded())
    for (char c : buf) {
      const char code = static_cast<char>(task_mode_code(c));
      // The test for zero is needed because strchr also finds the terminating zero of the list.
      if (code && std::strchr(MODE_CODES, code)) {
        letter = code;
        break;
      }
    }
  if (!letter) {
    letter = static_cast<char>(std::toupper(static_cast<unsigned char>(buf[0])));
    // The tests form one chain so that a letter is translated once: 'F' becomes 'O' and must not
    // go on to 'N'. A text starting with "q" gives 'E'.
    if (letter == 'F')
      letter = 'O';
    else if (letter == 'O')
      letter = 'N';
    else if (letter == 'Q')
      letter = 'E';
  }
  // 'P' stands for the mode of the parent task, or 'E' when there is none.
  if (letter != 'P') return letter;
  const int32_t at = tree.selected_level();
  if (at < 2) return 'E';
  int32_t parent = at - 1;
  RT_TASK* prt = tree.rt_task_at(parent - 1);
  // One such parent is stepped over: from level 4, a marked task at level 3 leads to level 2. The
  // step is not repeated, and a marked task at level 1 is used itself.
  if (prt && prt->cross_app == 1 && parent >= 2) {
    parent -= 1;
    prt = tree.rt_task_at(parent - 1);
  }
  return prt ? prt->mode : 'E';
}

namespace {

bool yes_no(GCTX* ctx, TASK_YESNO v) {
  // A negative setting is an expression number with its sign turned: -12 evaluates expression 12.
  // Otherwise only 'Y' means yes.
  if (v < 0) return task_eval_yes_no(ctx, -v);
  return v == 'Y';
}

}  // namespace

RT_TASK* mode_rt(TASK_TREE& tree) {
  const int32_t at = tree.selected_level();
  return at >= 1 ? tree.rt_task_at(at - 1) : nullptr;
}

bool mode_allowed(GCTX* ctx, TASK_TREE& tree, char letter) {
  RT_TASK* rt = mode_rt(tree);
  const TASK_INST* inst = task_inst_of(rt);
  // A task without an instance, or no selected task, allows no mode.
  return inst && mode_allowed_for(ctx, *rt, *inst, letter);
}

// Create and modify read flags already held by the runtime task; the other modes consult the
// specification at each call, so the answer can change when a permission is an expression. The
// structural conditions come first, and a permission expression is not evaluated when they fail.
bool mode_allowed_for(GCTX* ctx, const RT_TASK& rt, const TASK_INST& inst, char letter) {
  const TASK_SPEC& s = *inst.spec;
  // Either reference is enough, the runtime one or the specification's.
  const bool has_main = rt.main_dsrc_ref.obj != 0 || s.main_ref.obj != 0;
  switch (letter) {
    case 'C': return rt.allow_create != 0;
    case 'M': return rt.allow_modify != 0;
    case 'D': return s.kind != 'O' && s.kind != 'R' && yes_no(ctx, s.perms.del);
    case 'E': return yes_no(ctx, s.perms.query);
    case 'G': return yes_no(ctx, s.perms.g);
    case 'L': return has_main && yes_no(ctx, s.perms.locate);
    case 'R': return has_main && yes_no(ctx, s.perms.range);
    case 'S': return has_main && yes_no(ctx, s.perms.sort);
    case 'K':
      // A first source with 'R' as its third letter rules this mode out unless the flag bit is
      // set; a task without sources passes this test.
      return has_main && ((s.flags & 0x80000) || s.sources.empty() || s.sources[0].letters[2] != 'R') &&
             yes_no(ctx, s.perms.key);
    case 'O': return !s.io_files.empty() && yes_no(ctx, s.perms.io);
    default: return false;
  }
}

