// The byte-code interpreter: runs one compiled expression on a stack of value
// cells and a stack of call frames and delivers its value to the caller.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>

#include "base/core/byte_codec.h"
#include "base/core/memory.h"
#include "base/text/char_tables.h"
#include "base/text/local_lib.h"
#include "expr/exp_bodies.h"
#include "expr/exp_ctx.h"
#include "expr/exp_fast.h"
#include "expr/exp_fast_dec_run.h"
#include "expr/exp_field_view.h"
#include "expr/exp_query.h"
#include "expr/exp_services.h"
#include "platform/loggw.h"
#include "settings/env_context.h"
#include "settings/env_record.h"

namespace {

// A row whose body is not there (its family not built into this engine):
// the call fails with a null result of the row's type, and the first such
// call of each row is logged with the function's name.
void unbuilt_row(EXP_CTX& ctx, int opcode, EXP_CELL& result) {
  static std::array<std::atomic<bool>, FUNC_COUNT> logged{};
  const FUNC_DEF& row = func_tab[opcode];
  if (!logged[static_cast<std::size_t>(opcode)].exchange(true)) {
    if (row.name[0])
      loggw_put(LOGGW_DEFAULT, 0, "The function %.*s (%d) is not available in this engine: its result is null",
                static_cast<int>(strnlen(row.name, FUNC_NAME_LEN)), row.name, opcode);
    else
      loggw_put(LOGGW_DEFAULT, 0, "The function of opcode %d is not available in this engine: its result is null",
                opcode);
  }
  const char t = row.result_type;
  const bool typed = t == 'A' || t == 'N' || t == 'D' || t == 'T' || t == 'B' || t == 'O';
  exp_cell_set_null(result, &ctx.null_count, typed ? t : 'N', typed ? t : 'N');
}

const std::array<exp_body_fn, FUNC_COUNT>& own_bodies() {
  static const std::array<exp_body_fn, FUNC_COUNT> table = [] {
    std::array<exp_body_fn, FUNC_COUNT> t{};
    exp_ops_bodies(t.data());
    exp_lazy_bodies(t.data());
    exp_values_bodies(t.data());
    exp_dyn_bodies(t.data());
    return t;
  }();
  return table;
}

// State of an outer run that a nested run keeps aside (taken while in_eval is set).
struct SAVED_STATE {
  const uint8_t* code_pos;
  EXP_CELL* cur_cell;
  int32_t alive;
  char mode;
  int32_t ref_level;
  int32_t ref_index;
  int32_t null_count;
  int32_t attr_flag;
  int32_t this_index;
  TASK_DEF* task_override;
  RT_TASK* rt_override;
  void* dir_handle;
  char groups_letter;
  EXP_CTX::FAST_READ_SERVICES fast_read;  // what the outer decoded run reads through
  TASK_PATH_CACHE path_cache;
};

void save_state(const EXP_CTX& c, SAVED_STATE& s) {
  s.code_pos = c.code_pos;
  s.cur_cell = c.cur_cell;
  s.alive = c.alive;
  s.mode = c.mode;
  s.ref_level = c.ref_level;
  s.ref_index = c.ref_index;
  s.null_count = c.null_count;
  s.attr_flag = c.attr_flag;
  s.this_index = c.this_index;
  s.task_override = c.task_override;
  s.rt_override = c.rt_override;
  s.dir_handle = c.dir_handle;
  s.groups_letter = c.groups_letter;
  s.fast_read = c.fast_read;
  std::memcpy(static_cast<void*>(&s.path_cache), &c.path_cache, sizeof s.path_cache);
}

void restore_state(EXP_CTX& c, const SAVED_STATE& s) {
  c.code_pos = s.code_pos;
  c.cur_cell = s.cur_cell;
  c.alive = s.alive;
  c.mode = s.mode;
  c.ref_level = s.ref_level;
  c.ref_index = s.ref_index;
  c.null_count = s.null_count;
  c.attr_flag = s.attr_flag;
  c.this_index = s.this_index;
  c.task_override = s.task_override;
  c.rt_override = s.rt_override;
  c.dir_handle = s.dir_handle;
  c.groups_letter = s.groups_letter;
  c.fast_read = s.fast_read;
  std::memcpy(static_cast<void*>(&c.path_cache), &s.path_cache, sizeof c.path_cache);
}

const ENV_RECORD* env_answering() {
  const ENV_RECORD* r = env_current();
  return r ? r : env_main();
}

// Moves the cell stack to the heap (twice the size the first time, then 100
// more each time), re-aiming the pointers of the texts held inline. Only
// the cells that hold values are read: those below `used` (the cell about
// to receive a result) but the result cells of the frames on the stack,
// which receive theirs only when their calls complete and hold nothing
// written before; of those, an inline text is an alpha that owns nothing
// (the data of other values, a number for one, is not written).
void grow_cells(EXP_RUN& r, int32_t need, int32_t used) {
  while (r.cell_cap - 1 < need) {
    const int32_t cap = r.cells_on_heap ? r.cell_cap + EXP_STACK_LOCAL : r.cell_cap * 2;
    auto* fresh = static_cast<EXP_CELL*>(mem_zalloc(cap * static_cast<int32_t>(sizeof(EXP_CELL))));
    std::memcpy(static_cast<void*>(fresh), r.cells, sizeof(EXP_CELL) * static_cast<std::size_t>(r.cell_cap));
    // The frames' result cells rise with the frames.
    int32_t frame = 1;
    for (int32_t i = 0; i < used && i < r.cell_cap; ++i) {
      while (frame <= r.top && r.frames[frame].end_cell - r.frames[frame].arg_count - 1 < i) ++frame;
      if (frame <= r.top && r.frames[frame].end_cell - r.frames[frame].arg_count - 1 == i) continue;
      const EXP_CELL& c = r.cells[i];
      if (exp_type_class(c.type) == 'A' && c.storage == CELL_PLAIN && c.data == c.inline_data.text)
        fresh[i].data = fresh[i].inline_data.text;
    }
    if (r.cells_on_heap) mem_release(r.cells);
    r.cells = fresh;
    r.cell_cap = cap;
    r.cells_on_heap = true;
  }
  r.frames[0].end_cell = r.cell_cap - 1;
}

void grow_frames(EXP_RUN& r) {
  const int32_t cap = r.frames_on_heap ? r.frame_cap + EXP_STACK_LOCAL : r.frame_cap * 2;
  auto* fresh = static_cast<EXP_FRAME*>(mem_zalloc(cap * static_cast<int32_t>(sizeof(EXP_FRAME))));
  std::memcpy(fresh, r.frames, sizeof(EXP_FRAME) * static_cast<std::size_t>(r.frame_cap));
  if (r.frames_on_heap) mem_release(r.frames);
  r.frames = fresh;
  r.frame_cap = cap;
  r.frames_on_heap = true;
}

}  // namespace

void exp_run_push_frame(EXP_RUN& r, int32_t opcode, int32_t count, int32_t aux, int32_t result, int32_t attr) {
  if (r.top + 1 >= r.frame_cap) grow_frames(r);
  if (result + count + 1 > r.cell_cap - 1) grow_cells(r, result + count + 1, result);
  EXP_FRAME& f = r.frames[++r.top];
  f.opcode = opcode;
  f.arg_count = count;
  f.aux = aux;
  f.end_cell = result + count + 1;
  f.attr_flag = attr;
}

namespace {

// A cell about to receive a value: none yet, owning nothing, not null. The
// type, storage, length and data (with the padding between them) are
// written as two words.
static_assert(offsetof(EXP_CELL, type) == 0 && offsetof(EXP_CELL, storage) == 1 &&
                  offsetof(EXP_CELL, length) == 4 && offsetof(EXP_CELL, data) == 8 &&
                  sizeof(void*) == 8,
              "the head of a cell in two words");
inline void fresh_head(EXP_CELL& c) {
  const uint64_t head = static_cast<uint64_t>(CELL_PLAIN) << 8;
  const uint64_t none = 0;
  std::memcpy(reinterpret_cast<char*>(&c), &head, 8);
  std::memcpy(reinterpret_cast<char*>(&c) + 8, &none, 8);
}
inline void fresh_result(EXP_CELL& c) {
  fresh_head(c);
  c.is_null = 0;
}

// The result cell of a call: fresh, and for rows of result N, D, T or B a
// zero value, so that the type stamped after the body never shows bytes
// that no one wrote.
inline void fresh_stamped_result(EXP_CELL& c, char stamp) {
  fresh_result(c);
  if (stamp) std::memset(c.num().b, 0, NUM_SIZE);
}
inline void fresh_call_result(EXP_CELL& c, char row_type) { fresh_stamped_result(c, exp_stamp_letter(row_type)); }

// What the main loop does with a node, by opcode: a dense switch over these
// compiles to one indexed jump where the sparse opcodes give a search.
enum NODE_KIND : uint8_t { NODE_CALL, NODE_NUM, NODE_ALPHA_LONG, NODE_ALPHA, NODE_LOGICAL, NODE_VAR, NODE_OPERAND };

struct NODE_KIND_TABLE {
  uint8_t of[FUNC_COUNT];
  constexpr NODE_KIND_TABLE() : of{} {
    for (uint32_t op = 0; op < FUNC_COUNT; ++op) of[op] = exp_op_is_operand(op) ? NODE_OPERAND : NODE_CALL;
    of[EXP_OP_NUM] = NODE_NUM;
    of[EXP_OP_ALPHA_LONG] = NODE_ALPHA_LONG;
    of[EXP_OP_ALPHA] = NODE_ALPHA;
    of[EXP_OP_ALPHA_W1] = NODE_ALPHA;
    of[EXP_OP_LOGICAL] = NODE_LOGICAL;
    of[EXP_OP_VAR] = NODE_VAR;
  }
};
constexpr NODE_KIND_TABLE node_kind{};

// A number operand: the short-form integer (its high zero bytes left out)
// decoded here, every other form by exp_num_operand_read.
inline const uint8_t* num_operand(const uint8_t* pc, NUM_TYPE& out) {
  const uint32_t len = pc[0];
  if (len - 1u < 5u && pc[1] == NUM_SHORT) {
    uint32_t u = 0;
    for (uint32_t k = len - 1; k >= 1; --k) u = (u << 8) | pc[1 + k];
    exp_num_set_int(out, static_cast<int32_t>(u));
    return pc + 1 + len;
  }
  return pc + exp_num_operand_read(pc, out);
}


inline bool short_number(const EXP_CELL& c) { return c.type == 'N' && num_is_short(c.num()); }

// The completion of a call done in place of its body where the result is
// the same: the pass-through of a plain number or logical, and exp_int_op.
inline bool fast_call(EXP_CTX& ctx, int32_t op, EXP_CELL* res) {
  (void)ctx;
  if (op == EXP_OP_PASS) {
    // A number or a logical passed through as it is.
    const EXP_CELL& a = res[1];
    if ((a.type != 'N' && a.type != 'B') || a.storage != CELL_PLAIN) return false;
    res->type = a.type;
    res->storage = CELL_PLAIN;
    res->is_null = a.is_null;
    res->num() = a.num();
    return true;
  }
  // The operators exp_int_op completes; the unary minus has no second
  // argument cell to read, Fix and Round go to their bodies.
  if (op < EXP_OP_ADD || op > EXP_OP_GT || (op > EXP_OP_MOD && op < EXP_OP_EQ)) return false;
  const EXP_CELL& a = res[1];
  const EXP_CELL& b = res[2];
  if (!short_number(a) || !short_number(b)) return false;
  return exp_int_op(op, num_short_value(a.num()), num_short_value(b.num()), a.is_null || b.is_null, res);
}

// Releases the n argument cells of a completed call; the common two
// arguments that own nothing cost one test.
inline void release_args(EXP_CELL* a, int32_t n) {
  if (n == 2) {
    const auto owns = [](const EXP_CELL& c) {
      return static_cast<uint8_t>(c.storage - CELL_PLAIN) > CELL_BORROWED - CELL_PLAIN;
    };
    if (!(owns(a[0]) | owns(a[1]))) return;
  }
  for (EXP_CELL* end = a + n; a != end; ++a) exp_cell_release(*a);
}

// The row's result letter stamps the cell after its body ran (N for N, D
// and T rows, B for B rows).
inline void stamp_cell(EXP_CELL& c, char stamp) {
  if (stamp) c.type = stamp;
}
inline void stamp_result(EXP_CELL& c, char row_type) { stamp_cell(c, exp_stamp_letter(row_type)); }

}  // namespace

bool exp_switch_null_terminate_blobs() {
  const ENV_RECORD* r = env_answering();
  return r && r->special_null_terminate_blobs() != 0;
}

bool exp_switch_trim_trailing_nulls() {
  const ENV_RECORD* r = env_answering();
  return r && r->k.special_trim_trailing_nulls != 0;
}

bool exp_switch_alpha_to_logical() { return env_globals().alpha_to_logical_compatible != 0; }

const exp_body_fn* exp_own_bodies() { return own_bodies().data(); }

exp_body_fn exp_own_body(int opcode) {
  if (opcode < 0 || opcode >= FUNC_COUNT) return nullptr;
  return own_bodies()[static_cast<std::size_t>(opcode)];
}

namespace {

// Writes the value of an operand node into cell c; returns the code after it.
const uint8_t* operand_value(EXP_CTX& ctx, uint32_t op, const uint8_t* pc, EXP_CELL& c) {
  const EXPR_SERVICES& svc = expr_services();
  switch (op) {
    case EXP_OP_VAR:
      ctx.ref_level = bytes::get_be16(pc);
      ctx.ref_index = bytes::get_be16(pc + 2);
      ctx.task_override = nullptr;
      ctx.rt_override = nullptr;
      ctx.push_field(ctx.mode == 'N' ? 'N' : ctx.mode, 0, ctx.run->result_type);
      return pc + 4;
    case EXP_OP_VAR_REF: {
      const int32_t level = bytes::get_be16(pc);
      const int32_t index = bytes::get_be16(pc + 2);
      c.type = 'N';
      num_from_int(c.num(), svc.chain_pos_of(ctx, level, index, 0));
      return pc + 4;
    }
    case EXP_OP_CTRL: {
      const int32_t level = bytes::get_be16(pc);
      const int32_t index = bytes::get_be16(pc + 2);
      c.type = 'N';
      num_from_int(c.num(), svc.ctrl_flat_num(ctx, level, index));
      return pc + 4;
    }
    case EXP_OP_ALPHA:
    case EXP_OP_ALPHA_W1:
      c.type = 'A';
      c.length = pc[0];
      c.data = const_cast<uint8_t*>(pc + 1);
      c.storage = CELL_BORROWED;
      return pc + 1 + pc[0];
    case EXP_OP_ALPHA_LONG: {
      const int32_t len = bytes::get_be16(pc);
      c.type = 'A';
      c.length = len;
      c.data = const_cast<uint8_t*>(pc + 2);
      c.storage = CELL_BORROWED;
      return pc + 2 + len;
    }
    case EXP_OP_NUM:
    case EXP_OP_DATE:
    case EXP_OP_TIME:
    case EXP_OP_FILE:
    case EXP_OP_EXP_NUM:
      c.type = 'N';
      return pc + exp_num_operand_read(pc, c.num());
    case EXP_OP_FILE_COMP:
    case EXP_OP_PROG:
    case EXP_OP_RIGHT_REF: {
      c.type = 'N';
      const uint8_t* second = pc + exp_num_operand_read(pc, c.num());
      return second + 1 + second[0];
    }
    case EXP_OP_LOGICAL:
      c.type = 'B';
      exp_num_set_logical(c.num(), pc[0]);
      return pc + 1;
    case EXP_OP_MODES: {
      const int32_t len = pc[0];
      char* out = ctx.ret_alpha_alloc(len);
      for (int32_t i = 0; i < len; ++i) out[i] = svc.mode_letter(ctx, pc[1 + i]);
      return pc + 1 + len;
    }
    default: {
      // The literals whose text the built-in library builds (actions, keys,
      // error codes): their body reads the operand; the node ends where its
      // size says, whatever the body did.
      const int32_t size = exp_operand_size(op, pc, EXP_CODE_MAX);
      if (exp_body_fn body = exp_body_of(static_cast<int>(op))) {
        ctx.code_pos = pc;
        body(ctx, 0);
        ctx.cur_cell = &c;
      }
      return pc + size;
    }
  }
}

// A completed call of a decoded form: the body run on its result cell, the
// result's type stamped and its arguments released. The bodies of a decoded
// form read their cells only, never the frames (run->popped is not kept);
// the context's state is that of the walk when the body starts.
struct FAST_COMPLETE {
  EXP_CTX& ctx;
  EXP_RUN& r;
  const uint8_t* code;
  void operator()(const EXP_FAST_INS& i, EXP_CELL& c, exp_body_fn body) const {
    fresh_stamped_result(c, i.stamp);
    r.args_released = false;
    ctx.attr_flag = i.attr;
    ctx.cur_cell = &c;
    ctx.code_pos = code + i.b;
    body(ctx, i.argc);
    stamp_cell(*ctx.cur_cell, i.stamp);
    if (!r.args_released)
      release_args(&c + 1, i.argc);
  }
};

// The integer kinds of the decoded form, one per operator: both arguments
// in their cells, or the second the short integer i.target.
// An operation of a decimal chain (i.dec) tries the lanes before its body.
template <int OP>
inline void int_ins(const EXP_FAST_INS& i, EXP_CELL& c, const exp_body_fn* own,
                    const FAST_COMPLETE& complete, const EXP_FAST& form) {
  const EXP_CELL& x = (&c)[1];
  const EXP_CELL& y = (&c)[2];
  if (!(short_number(x) && short_number(y) &&
        exp_int_op(OP, num_short_value(x.num()), num_short_value(y.num()), x.is_null || y.is_null, &c))) {
    if constexpr (OP <= EXP_OP_DIV)
      if (i.dec && exp_fast_dec<OP>(complete.ctx, i, c, form, complete.code)) return;
    complete(i, c, own[OP]);
  }
}

template <int OP>
inline void int_ins_k(const EXP_FAST_INS& i, EXP_CELL& c, const NUM_TYPE* consts,
                      const exp_body_fn* own, const FAST_COMPLETE& complete, const EXP_FAST& form) {
  const EXP_CELL& x = (&c)[1];
  if (short_number(x) && exp_int_op(OP, num_short_value(x.num()), i.target, x.is_null, &c)) return;
  if constexpr (OP <= EXP_OP_DIV)
    if (i.dec && exp_fast_dec<OP>(complete.ctx, i, c, form, complete.code)) return;
  EXP_CELL& y = (&c)[2];
  fresh_result(y);
  y.type = 'N';
  y.num() = consts[i.a];
  complete(i, c, own[OP]);
}

// The comparison op (= to >) of two short integers.
__attribute__((always_inline)) inline bool if_cmp_holds(int32_t op, int64_t x, int64_t y) {
  switch (op) {
    case EXP_OP_EQ: return x == y;
    case EXP_OP_NE: return x != y;
    case EXP_OP_LE: return x <= y;
    case EXP_OP_LT: return x < y;
    case EXP_OP_GE: return x >= y;
    default: return x > y;
  }
}

// The IF comparisons of a decoded form that follow one on the variable
// `var` decided false (the first at `at`), where they compare the same
// variable: each decided on its value x, just read (nothing ran since), as
// its own kind decides it. The instruction before the one to go on with.
__attribute__((noinline)) const EXP_FAST_INS* if_cmp_chain(EXP_CTX& ctx, const EXP_FAST_INS* ins,
                                                         const EXP_FAST_INS* at, const EXP_FAST_INS& var,
                                                         char* cells, const uint8_t* code, int64_t x) {
  while (at->kind >= FAST_IF_CMP_FIRST && at->kind <= FAST_IF_CMP_LAST && at->a == var.a && at->b == var.b) {
    const bool t = if_cmp_holds(EXP_OP_EQ + (at->kind - FAST_IF_CMP_FIRST), x, at[1].target);
    const EXP_FAST_INS& test = at[2];
    fresh_head(*reinterpret_cast<EXP_CELL*>(cells + test.offset));
    ctx.code_pos = code + (t ? test.b : test.a);
    if (t) return at + 2;
    at = ins + test.target;
  }
  return at - 1;
}

// OR, AND and IF of a decoded form on their first argument: true when the
// call is settled (OR, AND) or IF's other branch is taken, the code
// position then past the code skipped. The attribute flag and current cell
// the body would set are read by no one before the next call sets its own
// (or the run's end its own). A settled OR or AND leaves its logical in the
// cell as the body does (a zero value stamped B, its rows' letter, then
// ret_logical); every other way goes on to a pass-through into the cell,
// which writes all of it but its length and data: the cell gets only a
// fresh head here.
template <int KIND>
__attribute__((always_inline)) inline bool lazy_ins(EXP_CTX& ctx, const EXP_FAST_INS& i, EXP_CELL& c,
                                                    const uint8_t* code) {
  fresh_head(c);
  const bool first = (&c)[1].logical() != 0;
  bool settled;
  if constexpr (KIND == FAST_IF) {
    settled = !first;
  } else {
    settled = KIND == FAST_OR ? first : !first;
    if (settled) {
      c.is_null = 0;
      std::memset(c.num().b, 0, NUM_SIZE);
      c.type = 'B';
      c.logical() = KIND == FAST_OR ? 1 : 0;
    }
  }
  exp_cell_release((&c)[1]);
  ctx.code_pos = code + (settled ? i.a : i.b);
  return settled;
}

// Cell c borrows a's text in place (bytes of the code), the code going on
// at pos.
__attribute__((always_inline)) inline void borrow_text(EXP_CTX& ctx, EXP_CELL& c, const EXP_CELL& a,
                                                      const uint8_t* pos) {
  c.type = 'A';
  c.storage = CELL_BORROWED;
  c.is_null = a.is_null;
  c.length = a.length;
  c.data = a.data;
  ctx.code_pos = pos;
}

// The pass-through (row 171 or 172) of a decoded form's text literal: the
// result borrows the literal's bytes in the code, as alpha, with the code
// position the body leaves (the walk's body copies them; the code does not
// change while it runs, and what differs is only where the same bytes
// lie). False for any other argument: its body runs.
// CASE's default passes through the same way from its own cell (arg).
__attribute__((always_inline)) inline bool pass_literal(EXP_CTX& ctx, const EXP_FAST_INS& i, EXP_CELL& c,
                                                       const uint8_t* code, const uint8_t* code_end, int arg = 1) {
  const EXP_CELL& a = (&c)[arg];
  const auto* p = static_cast<const uint8_t*>(a.data);
  if (a.storage != CELL_BORROWED || exp_type_class(a.type) != 'A' || p < code || p > code_end ||
      a.length > code_end - p)
    return false;
  borrow_text(ctx, c, a, code + i.b);
  return true;
}

// The pass-throughs that follow one of a text literal borrowed in place
// into cell `from`, each of that cell into the one below it (an IF's text
// result passed on by the IFs around it, the other branch jumped over):
// each borrows the same bytes, found in the code already, and sets the
// code position, as pass_literal does. The instruction before the one to
// go on with.
static_assert(FAST_PASS_SKIP == FAST_PASS + 1, "the two pass-throughs side by side");
__attribute__((always_inline)) inline bool passes_on(const EXP_FAST_INS& n, uint32_t from) {
  return static_cast<uint8_t>(n.kind - FAST_PASS) <= 1 && n.offset + sizeof(EXP_CELL) == from;
}
__attribute__((noinline)) const EXP_FAST_INS* pass_chain(EXP_CTX& ctx, const EXP_FAST_INS* ins,
                                                       const EXP_FAST_INS* ip, uint32_t from, char* cells,
                                                       const uint8_t* code) {
  do {
    const EXP_FAST_INS& n = ip[1];
    EXP_CELL& c = *reinterpret_cast<EXP_CELL*>(cells + n.offset);
    const EXP_CELL& a = (&c)[1];
    borrow_text(ctx, c, a, code + n.b);
    from = n.offset;
    ip = n.kind == FAST_PASS_SKIP ? ins + n.target - 1 : ip + 1;
  } while (passes_on(ip[1], from));
  return ip;
}

// The current task's level that the context keeps, taken by the run while
// it stands (at the level epoch given).
__attribute__((always_inline)) inline bool take_kept_level(const EXP_CTX& ctx, EXP_RUN& r, uint64_t epoch) {
  if (!ctx.level_kept(epoch)) return false;
  r.cached = ctx.kept_level;
  r.level_cached = true;
  r.cached_level = 0;
  return true;
}

// exp_var_level for a decoded read (no task override is set): the task of
// the level, its runtime task and variable count, kept in the run; the
// current task's kept in the context too when the answer says it may be.
__attribute__((always_inline)) inline bool fast_level(EXP_CTX& ctx, EXP_RUN& r, int32_t level) {
  if (level == 0 && take_kept_level(ctx, r, exp_level_epoch())) return true;
  // Both ways fill the kept task only when they find one, so that the kept
  // level stays as it was when they do not.
  EXP_LEVEL_TASK& t = r.cached;
  t.epoch = 0;  // for a service that leaves it as it finds it
  if (!expr_services().task_level(ctx, level, &t)) return false;
  if (!t.task) {
    // Found without a task: no level is kept.
    r.forget_level();
    return false;
  }
  // The walk's read has just cleared the task overrides.
  if (t.count < 0) t.count = 0;
  r.level_cached = true;
  r.cached_level = level;
  if (level == 0 && t.epoch) {
    ctx.kept_level = t;
    ctx.kept_owner = ctx.owner;
  }
  return true;
}

// A variable's value that var_cell left to the evaluator (an object),
// placed by the attribute flag of the read's place.
__attribute__((noinline)) void fast_read_object(EXP_CTX& ctx, uint8_t attr, char expected, EXP_CELL& c,
                                                const EXP_VAR& v, char result_type) {
  ctx.attr_flag = attr;
  exp_var_store(ctx, c, v, result_type, static_cast<unsigned char>(expected));
}

// A variable of a decoded form read into its cell, as the walk reads it.
// Of the state the walk's read leaves in the context, a read into the cell
// writes what is read after it: the level and index (the entry points
// report them). The services are given what they need as arguments; the
// current cell and attribute flag are set anew by the next body (or the
// run's end) before anyone reads them; and the task overrides, cleared
// when the run starts, are set by nothing a decoded run calls (its bodies
// are the operators and text functions).
struct FAST_READ {
  EXP_CTX& ctx;
  EXP_RUN& r;
  // The services the context took for the run's mode (s.plain null unless
  // the mode is N). With s.views a plain variable is read from its level's
  // field records, when the level has them.
  const EXP_CTX::FAST_READ_SERVICES& s;

  __attribute__((always_inline)) void operator()(const EXP_FAST_INS& i, EXP_CELL& c) const {
    // Read once: the stores below may alias the instruction for all the
    // compiler knows.
    const int32_t level = i.a;
    const int32_t index = i.b;
    // Every way below sets the null flag (the view, the services,
    // exp_var_store, exp_var_missing); the rest of the cell is fresh.
    fresh_head(c);
    ctx.ref_level = level;
    ctx.ref_index = index;
    if (s.views) {
      const bool found = kept(level);
      if (found && in_range(index) && r.cached.views &&
          exp_field_plain_cell(exp_field_view_at(r.cached.views, r.cached.view_stride, index), c))
        return;
      through_services(found, level, index, i, c);
    } else {
      through_services(kept(level), level, index, i, c);
    }
  }

  // A variable read as the short integer it holds, for the operator that
  // takes it: a plain number of the field records of the level the run
  // holds (no lookup made), in the short form (*v its value), with the
  // level and index a read sets; its cell is left as it was (the operator
  // is its only reader). False for any other, having called no one: the
  // read into its cell then reads it.
  __attribute__((always_inline)) bool short_int(const EXP_FAST_INS& i, int64_t* v) const {
    const int32_t level = i.a;
    const int32_t index = i.b;
    if (!s.views || r.cached_level != level || !in_range(index) || !r.cached.views) return false;
    ctx.ref_level = level;
    ctx.ref_index = index;
    const EXP_FIELD_VIEW& f = exp_field_view_at(r.cached.views, r.cached.view_stride, index);
    if (!exp_field_plain_number(f)) return false;
    const NUM_TYPE& n = *static_cast<const NUM_TYPE*>(f.value);
    if (!num_is_short(n)) return false;
    *v = num_short_value(n);
    return true;
  }

  // A variable operand of a decimal chain: its number straight into a lane
  // when it is a plain number of field records the lanes take (*straight
  // its record); else its cell filled as the read fills it (false).
  __attribute__((always_inline)) bool number(const EXP_DEC_VAR& d, EXP_CELL& c, NUM_LANE& out,
                                             const EXP_FIELD_VIEW** straight) const {
    const int32_t level = d.level;
    const int32_t index = d.index;
    ctx.ref_level = level;
    ctx.ref_index = index;
    if (s.views) {
      const bool found = kept(level);
      if (found && in_range(index) && r.cached.views) {
        const EXP_FIELD_VIEW& f = exp_field_view_at(r.cached.views, r.cached.view_stride, index);
        if (exp_field_lane(f, out)) {
          *straight = &f;
          return true;
        }
      }
      fresh_head(c);
      through_services(found, level, index, d, c);
    } else {
      fresh_head(c);
      through_services(kept(level), level, index, d, c);
    }
    return false;
  }

 private:
  // The run keeps the task of `level` (fast_level keeps a new one).
  __attribute__((always_inline)) bool kept(int32_t level) const {
    return r.cached_level == level || fast_level(ctx, r, level);
  }
  // Variable `index` is one of the kept level's: the kept count is never
  // negative, so one compare bounds it.
  __attribute__((always_inline)) bool in_range(int32_t index) const {
    return static_cast<uint32_t>(index - 1) < static_cast<uint32_t>(r.cached.count);
  }
  // The variable read through the services into its fresh cell, from the
  // task of its level that the run keeps (found): through the lean entry,
  // else through var_cell. The read's place (an instruction or a chain's
  // operand) gives the attribute flag and expected type that an object's
  // value is placed by.
  template <class PLACE>
  __attribute__((always_inline)) void through_services(bool found, int32_t level, int32_t index, const PLACE& at,
                                                       EXP_CELL& c) const {
    EXP_VAR v;
    if (!found || !in_range(index))
      exp_var_missing(ctx, c);
    else if (s.plain && s.plain(r.cached.rt, index, &c))
      return;
    else if (!s.var_cell(ctx, r.cached.task, r.cached.rt, index, level == 0 ? s.mode : 'N', 0, &c, &v))
      exp_var_missing(ctx, c);
    else if (c.type != 0)
      ctx.null_count += c.is_null;
    else
      fast_read_object(ctx, at.attr, at.expected, c, v, r.result_type);
  }
};

// The services a decoded run reads through, taken anew when the services
// were installed (the level epoch moved) or the mode is another.
__attribute__((noinline)) void take_fast_read_services(EXP_CTX& ctx, uint64_t epoch) {
  static_assert(std::is_same_v<decltype(EXP_CTX::FAST_READ_SERVICES::var_cell), decltype(EXPR_SERVICES::var_cell)> &&
                    std::is_same_v<decltype(EXP_CTX::FAST_READ_SERVICES::plain),
                                   decltype(EXPR_SERVICES::var_cell_plain)>,
                "the services' own types");
  const EXPR_SERVICES& svc = expr_services();
  EXP_CTX::FAST_READ_SERVICES& f = ctx.fast_read;
  f.epoch = epoch;
  f.mode = ctx.mode;
  f.var_cell = svc.var_cell;
  f.plain = ctx.mode == 'N' ? svc.var_cell_plain : nullptr;
  f.views = ctx.mode == 'N';
}

__attribute__((always_inline)) inline const EXP_CTX::FAST_READ_SERVICES& fast_read_services(EXP_CTX& ctx,
                                                                                          uint64_t epoch) {
  if (ctx.fast_read.epoch != epoch || ctx.fast_read.mode != ctx.mode) take_fast_read_services(ctx, epoch);
  return ctx.fast_read;
}

// Step 5: a run on the local stacks.
__attribute__((always_inline)) inline void start_run(EXP_RUN& r, EXP_CELL* cells, EXP_FRAME* frames,
                                                    char result_type) {
  r.cells = cells;
  r.cell_cap = EXP_STACK_LOCAL;
  r.frames = frames;
  r.frame_cap = EXP_STACK_LOCAL;
  r.top = 0;
  r.args_released = false;
  r.cells_on_heap = false;
  r.frames_on_heap = false;
  r.result_type = result_type;
  r.forget_level();
  r.frames[0] = EXP_FRAME{0, 0, 0, r.cell_cap - 1, 0};
  fresh_result(r.cells[0]);
}

// A run of a decoded form: its cells never grow (the decoder counts them:
// the local ones, or a block of the form's count) and it has no call frames
// (its bodies never read them).
// It starts with the current task's level the context keeps, while that
// holds at the level epoch given (nothing a decoded run calls changes it).
__attribute__((always_inline)) inline void start_fast_run(const EXP_CTX& ctx, EXP_RUN& r, EXP_CELL* cells,
                                                         int32_t cell_count, char result_type, uint64_t epoch) {
  r.cells = cells;
  r.cell_cap = cell_count;
  r.frames = nullptr;
  r.frame_cap = 0;
  r.top = 0;
  r.result_type = result_type;
  if (!take_kept_level(ctx, r, epoch)) r.forget_level();
  fresh_result(r.cells[0]);
}

// Steps 7 to 10 of a run, for the walk and a decoded form alike: the
// result delivered, the null answer set and the run's stacks released.
// Gives the result's type letter. A run whose stacks may have grown
// releases them. The root's part is as exp_fast_root_of gives it.
// Steps 7 to 9 on the run's result cell res.
__attribute__((always_inline)) inline char finish_cell(EXP_CTX& ctx, EXP_CELL& res, EXP_FAST_ROOT root,
                                                      int32_t decimals, int32_t* length, void** buffer,
                                                      int32_t* is_null, char result_type) {
  const EXPR_SERVICES& svc = expr_services();
  // 7. and 8. Delivery.
  ctx.cur_cell = &res;
  const char have = exp_type_class(res.type);
  const char want = exp_type_class(result_type);
  bool deliver = root.delivers;
  if (deliver && have != want && (have == 'O' || want == 'O')) {
    deliver = (want == 'O' && have == 'A') || (want == 0 && have == 'O') ||
              (want == '*' && !(buffer && *buffer) && have == 'O');
  }
  if (deliver && buffer && length) {
    switch (have) {
      case 'A':
        if (want == 'O') {
          const bool terminate = exp_switch_null_terminate_blobs();
          const int32_t n = res.length + (terminate ? 1 : 0);
          BLOB_TYPE fresh;
          fresh.length = static_cast<uint32_t>(n);
          blob_alloc_data(&fresh);
          if (res.length > 0) std::memcpy(fresh.data, res.data, static_cast<std::size_t>(res.length));
          if (!*buffer) {
            *buffer = new (mem_zalloc(EXP_BLOB_LEN)) BLOB_TYPE();
            *length = EXP_BLOB_LEN;
          }
          auto* target = static_cast<BLOB_TYPE*>(*buffer);
          blob_free_data(target, 0);
          target->capacity = fresh.capacity;
          target->length = fresh.length;
          target->data = fresh.data;
          target->key1 = fresh.key1;
          target->key2 = fresh.key2;
          target->kind = fresh.kind;
        } else {
          int32_t len = res.length > 32767 ? 32767 : res.length;
          if (!*buffer) {
            *buffer = mem_zalloc(len + 1);
            *length = len;
          }
          if (!(want == 'B' && exp_switch_alpha_to_logical()))
            exp_deliver_text(static_cast<char*>(*buffer), *length, res.text(), len);
        }
        break;
      case 'B':
        if (!*buffer) {
          *buffer = mem_zalloc(1);
          *length = 1;
        }
        if (*length > 0) static_cast<uint8_t*>(*buffer)[0] = res.logical();
        break;
      case 'N':
        if (!*buffer) {
          *buffer = mem_zalloc(NUM_SIZE);
          *length = NUM_SIZE;
        }
        if (decimals >= 0) ctx.num_ctx->round(res.num(), decimals);
        if (want == 'B') {
          if (*length > 0) static_cast<uint8_t*>(*buffer)[0] = num_is_zero(res.num()) ? 0 : 1;
        } else if (*length >= NUM_SIZE) {
          std::memcpy(*buffer, res.num().b, NUM_SIZE);
        } else if (*length > 0) {
          std::memcpy(*buffer, res.num().b, static_cast<std::size_t>(*length));
        }
        break;
      case 'O': {
        // Only a caller's blob has a cell type a vector must fit; one made
        // here takes the result as it is.
        const bool callers = *buffer != nullptr;
        if (!callers) {
          *buffer = new (mem_zalloc(EXP_BLOB_LEN)) BLOB_TYPE();
          *length = EXP_BLOB_LEN;
        }
        auto* target = static_cast<BLOB_TYPE*>(*buffer);
        const BLOB_TYPE* source = res.blob();
        const EXPR_BUILTIN_SERVICES& vec = expr_builtin_services();
        if (res.is_null || !source || (callers && !vec.vector_types_match(target, source)))
          res.is_null = 1;
        else
          vec.vector_convert(ctx, target, source);
        break;
      }
      default:
        break;
    }
  }

  // 9.
  const char answer = res.type;
  const uint8_t cell_null = res.is_null;
  exp_cell_release(res);
  if (is_null) {
    switch (root.null_rule) {
      case ROOT_NULL_CELL:
        *is_null = cell_null;
        break;
      case ROOT_NULL_NEVER:
        *is_null = 0;
        break;
      default:
        *is_null = cell_null;
        if (!cell_null && ctx.null_count != 0)
          *is_null = svc.null_arithmetic(ctx) != 1;
        break;
    }
  }
  ctx.cur_cell = nullptr;
  return answer;
}

// finish_cell for a decoded run's plain result, not null, after a run that
// met no null: a number delivered as a number into a buffer of the
// caller's with room for it, or a logical as a logical (what finish_cell
// does with them: the bytes copied, the null answer 0); any other way
// through finish_cell.
__attribute__((always_inline)) inline char finish_plain(EXP_CTX& ctx, EXP_CELL& res, EXP_FAST_ROOT root,
                                                       int32_t decimals, int32_t* length, void** buffer,
                                                       int32_t* is_null, char result_type) {
  if (res.storage == CELL_PLAIN && !res.is_null && ctx.null_count == 0 && root.delivers && buffer && *buffer &&
      length) {
    const char want = exp_type_class(result_type);
    if (res.type == 'N' && want == 'N' && decimals < 0 && *length >= NUM_SIZE) {
      std::memcpy(*buffer, res.num().b, NUM_SIZE);
    } else if (res.type == 'B' && want == 'B') {
      if (*length > 0) static_cast<uint8_t*>(*buffer)[0] = res.logical();
    } else {
      return finish_cell(ctx, res, root, decimals, length, buffer, is_null, result_type);
    }
    if (is_null) *is_null = 0;
    ctx.cur_cell = nullptr;
    return res.type;
  }
  return finish_cell(ctx, res, root, decimals, length, buffer, is_null, result_type);
}

template <bool GROWN = true>
__attribute__((always_inline)) inline char finish_run(EXP_CTX& ctx, EXP_RUN& r, EXP_FAST_ROOT root,
                                                     int32_t decimals, int32_t* length, void** buffer,
                                                     int32_t* is_null, char result_type, uint8_t* inlined) {
  const char answer = finish_cell(ctx, r.cells[0], root, decimals, length, buffer, is_null, result_type);
  // 10.
  if (inlined) mem_release(inlined);
  if constexpr (GROWN) {
    if (r.cells_on_heap) mem_release(r.cells);
    if (r.frames_on_heap) mem_release(r.frames);
  }
  return answer;
}

}  // namespace

char EXP_CTX::exec(const uint8_t* code, int32_t decimals, int32_t* length, void** buffer, char run_mode,
                   int32_t* is_null, char result_type, int32_t code_length, int32_t inline_calls,
                   int32_t* null_count_out) {
  // 1. A run nested in another one keeps the outer state aside.
  const bool nested = in_eval != 0;
  SAVED_STATE saved;
  if (nested) save_state(*this, saved);
  EXP_RUN* const outer_run = run;

  auto leave = [&](char answer) {
    if (null_count_out) *null_count_out = null_count;
    if (nested) restore_state(*this, saved);
    run = outer_run;
    return answer;
  };

  // 2.
  path_cache.valid = 0;
  this_index = ref_level = ref_index = 0;
  task_override = nullptr;
  rt_override = nullptr;
  // 3. (The null answer, given at the end of every run, is cleared first
  // where a run may end without one.)
  mode = run_mode;
  null_count = 0;
  attr_flag = 0;
  code_pos = code;
  if (!code) {
    if (is_null) *is_null = 0;
    return leave(0);
  }

  // The decoded form, when the code has one (it holds no ExpCalc call).
  EXP_FAST_SLOT* const fast_slot =
      run_mode != 'Q' && !plain_only ? exp_fast_find(*this, fast_cache, code, code_length) : nullptr;

  if (fast_slot && (fast_slot->form->dec_whole || fast_slot->form->int_whole)) {
    // A form that is one decimal or integer chain (or comparisons of integer
    // chains under OR and AND), run whole when it can be:
    // on its own values, into a result cell of its own, reading only the
    // field records of the current task's level the context keeps (a run
    // whole calls no one and reads no run state).
    const EXP_FAST& form = *fast_slot->form;
    const uint64_t epoch = exp_level_epoch();
    const EXP_LEVEL_TASK* const kept =
        fast_read_services(*this, epoch).views && level_kept(epoch) ? &kept_level : nullptr;
    EXP_CELL res;
    fresh_result(res);
    if (form.dec_whole ? exp_fast_dec_whole(*this, form, code, res, kept, 0)
                       : exp_fast_int_whole(*this, form, code, res, kept, 0)) {
      exp_fast_release(fast_slot);
      return leave(finish_plain(*this, res, form.root, decimals, length, buffer, is_null, result_type));
    }
    // Else the loop from the form's start.
  }

  if (fast_slot) {
    // A decoded form runs its code as given (it holds no ExpCalc call): the
    // same cells, values, bodies and service calls, in the same order, as
    // the walk of its code (the main loop below). Each kind's code ends in
    // the jump to the next instruction's kind, through a table that gives
    // every byte a label (the kinds the decoder never makes trap).
    EXP_CELL local_cells[EXP_STACK_LOCAL];
    // A form nested deeper than the local cells runs on a block of its own.
    const int32_t cell_count = fast_slot->form->cells;
    std::unique_ptr<EXP_CELL[]> deep;
    EXP_CELL* run_cells = local_cells;
    if (__builtin_expect(cell_count > EXP_STACK_LOCAL, 0)) {
      deep.reset(new EXP_CELL[static_cast<std::size_t>(cell_count)]);
      run_cells = deep.get();
    }
    EXP_RUN r;
    // The level epoch once for the kept level and the read services.
    const uint64_t epoch = exp_level_epoch();
    start_fast_run(*this, r, run_cells, cell_count > EXP_STACK_LOCAL ? cell_count : EXP_STACK_LOCAL, result_type,
                   epoch);
    run = &r;
    {
      EXP_CTX& ctx = *this;
      const EXP_FAST& form = *fast_slot->form;
      const exp_body_fn* const own = form.own;
      char* const cells = reinterpret_cast<char*>(r.cells);
      const EXP_FAST_INS* const ins = form.ins.data();
      const NUM_TYPE* const consts = form.consts.data();
      const FAST_COMPLETE complete{ctx, r, code};
      const FAST_READ read{ctx, r, fast_read_services(ctx, epoch)};
      const uint8_t* const code_end = code + fast_slot->length;  // the bytes the form was made of

#define QUARN_T1 &&k_trap
#define QUARN_T2 QUARN_T1, QUARN_T1
#define QUARN_T4 QUARN_T2, QUARN_T2
#define QUARN_T8 QUARN_T4, QUARN_T4
#define QUARN_T16 QUARN_T8, QUARN_T8
#define QUARN_T32 QUARN_T16, QUARN_T16
#define QUARN_T64 QUARN_T32, QUARN_T32
#define QUARN_T128 QUARN_T64, QUARN_T64
      // The integer operators in order from EXP_OP_ADD; NEG, FIX and ROUND
      // have no integer kind.
#define QUARN_INT_LABELS(K) \
  K(ADD), K(SUB), K(MUL), K(DIV), K(MOD), QUARN_T2, QUARN_T1, K(EQ), K(NE), K(LE), K(LT), K(GE), K(GT)
#define QUARN_INT_PAIR(OP) &&k_int_##OP, &&k_int_k_##OP
#define QUARN_READ_K(OP) &&k_read_k_##OP
#define QUARN_READ_2(OP) &&k_read_2_##OP
      static_assert(FAST_INT_FIRST == 13 && FAST_READ_K_FIRST == 41 && FAST_READ_2_FIRST == 55 && FAST_DEC == 69 &&
                        FAST_IF_CMP_FIRST == 70 && FAST_IF_CMP_LAST == 75 && FAST_CASE == 76 &&
                        FAST_CASE_END == 77 && FAST_CASE_K == 78,
                    "the table below lists the kinds in their order");
      static const void* const kinds[] = {
          &&k_num, &&k_alpha, &&k_logical, &&k_var, &&k_call, &&k_int_op, &&k_int_op_k,
          &&k_or, &&k_and, &&k_if, &&k_pass, &&k_pass_skip, &&k_end,
          QUARN_INT_PAIR(ADD), QUARN_INT_PAIR(SUB), QUARN_INT_PAIR(MUL), QUARN_INT_PAIR(DIV),
          QUARN_INT_PAIR(MOD), QUARN_T4, QUARN_T2, QUARN_INT_PAIR(EQ), QUARN_INT_PAIR(NE),
          QUARN_INT_PAIR(LE), QUARN_INT_PAIR(LT), QUARN_INT_PAIR(GE), QUARN_INT_PAIR(GT),
          QUARN_INT_LABELS(QUARN_READ_K),
          QUARN_INT_LABELS(QUARN_READ_2),
          &&k_dec,
          &&k_if_cmp_EQ, &&k_if_cmp_NE, &&k_if_cmp_LE, &&k_if_cmp_LT, &&k_if_cmp_GE, &&k_if_cmp_GT,
          &&k_case, &&k_case_end, &&k_case_k,
          QUARN_T128, QUARN_T32, QUARN_T16, QUARN_T1};
      static_assert(sizeof kinds / sizeof kinds[0] == 256, "one label for every byte");
#undef QUARN_READ_2
#undef QUARN_READ_K
#undef QUARN_INT_PAIR
#undef QUARN_INT_LABELS
#undef QUARN_T128
#undef QUARN_T64
#undef QUARN_T32
#undef QUARN_T16
#undef QUARN_T8
#undef QUARN_T4
#undef QUARN_T2
#undef QUARN_T1

      const EXP_FAST_INS* ip = ins;
      // The instruction at ip and its cell.
#define QUARN_AT                      \
  const EXP_FAST_INS& i = *ip;        \
  EXP_CELL& c = *reinterpret_cast<EXP_CELL*>(cells + i.offset)
#define QUARN_NEXT goto* kinds[(++ip)->kind]
      goto* kinds[ip->kind];

    k_num: {
      QUARN_AT;
      fresh_result(c);
      c.type = 'N';
      c.num() = consts[i.a];
      QUARN_NEXT;
    }
    k_alpha: {
      QUARN_AT;
      c.type = 'A';
      c.storage = CELL_BORROWED;
      c.is_null = 0;
      c.length = i.b;
      c.data = const_cast<uint8_t*>(code + i.a);
      QUARN_NEXT;
    }
    k_logical: {
      QUARN_AT;
      c.type = 'B';
      c.storage = CELL_PLAIN;
      c.is_null = 0;
      exp_num_set_logical(c.num(), static_cast<uint8_t>(i.a));
      QUARN_NEXT;
    }
    k_var: {
      QUARN_AT;
      read(i, c);
      QUARN_NEXT;
    }
    k_call: {
      QUARN_AT;
      complete(i, c, own[i.op]);
      QUARN_NEXT;
    }
    k_int_op: {
      QUARN_AT;
      const EXP_CELL& x = (&c)[1];
      const EXP_CELL& y = (&c)[2];
      if (!(short_number(x) && short_number(y) &&
            exp_int_op(i.op, num_short_value(x.num()), num_short_value(y.num()), x.is_null || y.is_null, &c)))
        complete(i, c, own[i.op]);
      QUARN_NEXT;
    }
    k_int_op_k: {
      // The second argument is the short integer target (consts[a]).
      QUARN_AT;
      const EXP_CELL& x = (&c)[1];
      if (!(short_number(x) && exp_int_op(i.op, num_short_value(x.num()), i.target, x.is_null, &c))) {
        EXP_CELL& y = (&c)[2];
        fresh_result(y);
        y.type = 'N';
        y.num() = consts[i.a];
        complete(i, c, own[i.op]);
      }
      QUARN_NEXT;
    }
#define QUARN_INT_KINDS(OP, NAME)                        \
  k_int_##NAME : {                                       \
    QUARN_AT;                                            \
    int_ins<OP>(i, c, own, complete, form);              \
    QUARN_NEXT;                                          \
  }                                                      \
  k_int_k_##NAME : {                                     \
    QUARN_AT;                                            \
    int_ins_k<OP>(i, c, consts, own, complete, form);    \
    QUARN_NEXT;                                          \
  }                                                      \
  /* A variable and the integer kind whose first argument it is (then the \
     second, a short integer or another variable): each instruction run \
     as its own kind runs it, the dispatch between them left out; a short \
     integer read from the field records goes straight to the operator. */ \
  k_read_k_##NAME : {                                    \
    QUARN_AT;                                            \
    int64_t x;                                           \
    const bool done = read.short_int(i, &x) &&           \
                      exp_int_op(OP, x, ip[1].target, false, &(&c)[-1]); \
    if (!done) read(i, c);                               \
    ++ip;                                                \
    if (!done) int_ins_k<OP>(*ip, (&c)[-1], consts, own, complete, form); \
    QUARN_NEXT;                                          \
  }                                                      \
  /* Two short integers read from one level: the operator on them. */ \
  k_read_2_##NAME : {                                    \
    QUARN_AT;                                            \
    int64_t x, y;                                        \
    const bool done = i.a == ip[1].a && read.short_int(i, &x) && \
                      read.short_int(ip[1], &y) && exp_int_op(OP, x, y, false, &(&c)[-1]); \
    if (!done) {                                         \
      read(i, c);                                        \
      read(ip[1], (&c)[1]);                              \
    }                                                    \
    ip += 2;                                             \
    if (!done) int_ins<OP>(*ip, (&c)[-1], own, complete, form); \
    QUARN_NEXT;                                          \
  }
      // A variable compared with a short integer as an IF's condition: a
      // short integer read from the field records decides the IF at once
      // (the comparison's cell left as it was: the IF is its only reader);
      // else the three run as their own kinds. An IF whose other branch
      // starts with the same variable's comparison as its condition (a
      // chain of IFs on one variable) goes on with the value just read:
      // nothing runs between the two reads.
#define QUARN_IF_CMP(OP, NAME)                                            \
  k_if_cmp_##NAME : {                                                     \
    QUARN_AT;                                                             \
    int64_t x;                                                            \
    if (read.short_int(i, &x)) {                                          \
      const bool t = if_cmp_holds(OP, x, ip[1].target);                   \
      const EXP_FAST_INS& test = ip[2];                                   \
      fresh_head(*reinterpret_cast<EXP_CELL*>(cells + test.offset));      \
      ctx.code_pos = code + (t ? test.b : test.a);                        \
      ip = t ? ip + 2 : ins + test.target - 1;                            \
      if (!t && ip[1].kind >= FAST_IF_CMP_FIRST && ip[1].kind <= FAST_IF_CMP_LAST) \
        ip = if_cmp_chain(ctx, ins, ip + 1, i, cells, code, x);           \
      QUARN_NEXT;                                                         \
    }                                                                     \
    read(i, c);                                                           \
    ++ip;                                                                 \
    int_ins_k<OP>(*ip, (&c)[-1], consts, own, complete, form);            \
    ++ip;                                                                 \
    if (lazy_ins<FAST_IF>(ctx, *ip, *reinterpret_cast<EXP_CELL*>(cells + ip->offset), code)) \
      ip = ins + ip->target - 1;                                          \
    QUARN_NEXT;                                                           \
  }
      QUARN_IF_CMP(EXP_OP_EQ, EQ)
      QUARN_IF_CMP(EXP_OP_NE, NE)
      QUARN_IF_CMP(EXP_OP_LE, LE)
      QUARN_IF_CMP(EXP_OP_LT, LT)
      QUARN_IF_CMP(EXP_OP_GE, GE)
      QUARN_IF_CMP(EXP_OP_GT, GT)
#undef QUARN_IF_CMP
      QUARN_INT_KINDS(EXP_OP_ADD, ADD)
      QUARN_INT_KINDS(EXP_OP_SUB, SUB)
      QUARN_INT_KINDS(EXP_OP_MUL, MUL)
      QUARN_INT_KINDS(EXP_OP_DIV, DIV)
      QUARN_INT_KINDS(EXP_OP_MOD, MOD)
      QUARN_INT_KINDS(EXP_OP_EQ, EQ)
      QUARN_INT_KINDS(EXP_OP_NE, NE)
      QUARN_INT_KINDS(EXP_OP_LE, LE)
      QUARN_INT_KINDS(EXP_OP_LT, LT)
      QUARN_INT_KINDS(EXP_OP_GE, GE)
      QUARN_INT_KINDS(EXP_OP_GT, GT)
#undef QUARN_INT_KINDS
      // The lazy body's decision on its first argument; the code it would
      // skip is jumped over.
    k_or: {
      QUARN_AT;
      if (lazy_ins<FAST_OR>(ctx, i, c, code)) ip = ins + i.target - 1;
      QUARN_NEXT;
    }
    k_and: {
      QUARN_AT;
      if (lazy_ins<FAST_AND>(ctx, i, c, code)) ip = ins + i.target - 1;
      QUARN_NEXT;
    }
    k_if: {
      QUARN_AT;
      if (lazy_ins<FAST_IF>(ctx, i, c, code)) ip = ins + i.target - 1;
      QUARN_NEXT;
    }
    k_pass: {
      QUARN_AT;
      if (fast_call(ctx, EXP_OP_PASS, &c)) {
      } else if (pass_literal(ctx, i, c, code, code_end)) {
        if (passes_on(ip[1], i.offset)) ip = pass_chain(ctx, ins, ip, i.offset, cells, code);
      } else {
        complete(i, c, own[EXP_OP_PASS]);
      }
      QUARN_NEXT;
    }
    k_pass_skip: {
      // The taken branch passed through (rows 171 and 172 are alike but
      // for the skipping); the other one is jumped over.
      QUARN_AT;
      const uint32_t from = i.offset;
      bool literal = false;
      if (fast_call(ctx, EXP_OP_PASS, &c))
        ctx.code_pos = code + i.b;
      else if (!(literal = pass_literal(ctx, i, c, code, code_end)))
        complete(i, c, own[EXP_OP_PASS]);
      ip = ins + i.target - 1;
      if (literal && passes_on(ip[1], from)) ip = pass_chain(ctx, ins, ip, from, cells, code);
      QUARN_NEXT;
    }
    k_case: {
      // CASE's body on the selector and one value: an equal value goes on
      // to its result (both cells released, as the walk releases the
      // call's arguments), another leaves the selector for the next value.
      QUARN_AT;
      fresh_result(c);
      ctx.attr_flag = i.attr;
      ctx.cur_cell = &c;
      ctx.code_pos = code + i.b;
      // Two short integers that are not null compare here, as the integer
      // comparisons do (the body's comparison gives the same).
      const EXP_CELL& x = (&c)[1];
      const EXP_CELL& y = (&c)[2];
      const bool differ = short_number(x) && short_number(y) && !x.is_null && !y.is_null
                              ? num_short_value(x.num()) != num_short_value(y.num())
                              : ctx.cmp_values((&c)[1], (&c)[2], 1) != 0;
      if (differ) {
        exp_cell_release((&c)[2]);
        ctx.code_pos = code + i.a;
        ip = ins + i.target - 1;
      } else {
        release_args(&c + 1, 2);
      }
      QUARN_NEXT;
    }
    k_case_k: {
      // A short integer value and the CASE comparing it (next): a selector
      // that is a short integer, not null, is compared with the value as
      // k_case compares them, the value's cell left unwritten (the
      // comparison is its only reader); else the two run as their kinds.
      QUARN_AT;
      const EXP_FAST_INS& t = ip[1];
      EXP_CELL& cc = *reinterpret_cast<EXP_CELL*>(cells + t.offset);
      const EXP_CELL& x = (&cc)[1];
      if (!short_number(x) || x.is_null) {
        fresh_result(c);
        c.type = 'N';
        c.num() = consts[i.a];
        QUARN_NEXT;
      }
      ++ip;
      fresh_result(cc);
      ctx.attr_flag = t.attr;
      ctx.cur_cell = &cc;
      if (num_short_value(x.num()) != i.target) {
        ctx.code_pos = code + t.a;
        ip = ins + t.target - 1;
      } else {
        ctx.code_pos = code + t.b;
        exp_cell_release((&cc)[1]);
      }
      QUARN_NEXT;
    }
    k_case_end: {
      // The default as CASE's result.
      QUARN_AT;
      fresh_result(c);
      if (!pass_literal(ctx, i, c, code, code_end, 2)) {
        ctx.attr_flag = i.attr;
        ctx.cur_cell = &c;
        ctx.code_pos = code + i.b;
        ctx.ret_value((&c)[2]);
      }
      release_args(&c + 1, 2);
      QUARN_NEXT;
    }
    k_dec: {
      // An operation of a decimal chain on lanes, or through its body.
      QUARN_AT;
      if (!exp_fast_dec_run(ctx, i, c, form, code, i.op, read)) complete(i, c, own[i.op]);
      QUARN_NEXT;
    }
#undef QUARN_NEXT
#undef QUARN_AT
    k_trap:
      __builtin_trap();  // the decoder makes no other kind
    k_end:
      ctx.attr_flag = 0;
    }
    exp_fast_release(fast_slot);
    // (Its cells never grow, and it inlined nothing: finish_run's step 10 has nothing to release.)
    return leave(finish_plain(*this, r.cells[0], fast_slot->form->root, decimals, length, buffer, is_null,
                              result_type));
  }

  if (is_null) *is_null = 0;

  // 4. ExpCalc calls replaced by the code they name.
  uint8_t* inlined = nullptr;
  int32_t inlined_length = code_length;
  if (inline_calls) {
    if (!skip_expr(1, &inlined, &inlined_length)) {
      mem_release(inlined);
      return leave(0);
    }
    if (inlined) code = inlined;
  }
  const uint16_t root = exp_opcode_at(code);

  // 5.
  EXP_CELL local_cells[EXP_STACK_LOCAL];
  EXP_FRAME local_frames[EXP_STACK_LOCAL];
  EXP_RUN r;
  start_run(r, local_cells, local_frames, result_type);
  run = &r;

  // 6. The stacks' top, base pointers and the frame on top are kept in
  // locals; `r` is brought up to date before anything that reads it (the
  // bodies, push_field) runs, and read back afterwards.
  const exp_body_fn* const own = own_bodies().data();
  const uint8_t* pc = code;
  int32_t ci = 0;
  EXP_CELL* cells = r.cells;
  EXP_FRAME* frames = r.frames;
  int32_t top = 0;
  int32_t end_cell = frames[0].end_cell;
  auto sync_out = [&] { r.top = top; };
  auto sync_in = [&] {
    top = r.top;
    cells = r.cells;
    frames = r.frames;
    end_cell = frames[top].end_cell;
  };
  if (run_mode == 'Q') {
    // Query text: every cell holds the text of its sub-expression.
    exp_query_run(*this, code, inlined ? inlined_length : code_length, r.cells[0]);
  } else for (;;) {
    const uint32_t op = exp_opcode_at(pc);
    pc += 2;
    EXP_CELL& c = cells[ci];
    switch (static_cast<NODE_KIND>(node_kind.of[op])) {
      case NODE_NUM:
        c.type = 'N';
        c.storage = CELL_PLAIN;
        c.is_null = 0;
        pc = num_operand(pc, c.num());
        break;
      case NODE_ALPHA_LONG: {
        const int32_t len = bytes::get_be16(pc);
        c.type = 'A';
        c.storage = CELL_BORROWED;
        c.is_null = 0;
        c.length = len;
        c.data = const_cast<uint8_t*>(pc + 2);
        pc += 2 + len;
        break;
      }
      case NODE_ALPHA:
        c.type = 'A';
        c.storage = CELL_BORROWED;
        c.is_null = 0;
        c.length = pc[0];
        c.data = const_cast<uint8_t*>(pc + 1);
        pc += 1 + pc[0];
        break;
      case NODE_LOGICAL:
        c.type = 'B';
        c.storage = CELL_PLAIN;
        c.is_null = 0;
        exp_num_set_logical(c.num(), pc[0]);
        ++pc;
        break;
      case NODE_VAR:
        fresh_result(c);
        cur_cell = &c;
        ref_level = bytes::get_be16(pc);
        ref_index = bytes::get_be16(pc + 2);
        task_override = nullptr;
        rt_override = nullptr;
        sync_out();
        push_field(mode == 'N' ? 'N' : mode, 0, result_type);
        pc += 4;
        break;
      case NODE_OPERAND:
        fresh_result(c);
        cur_cell = &c;
        sync_out();
        pc = operand_value(*this, op, pc, c);
        sync_in();
        break;
      case NODE_CALL: {
        const FUNC_DEF& row = func_tab[op];
        attr_flag = static_cast<int32_t>(row.attrs & 1u);
        int32_t count = row.argc < 0 ? *pc++ : (mode == 'Q' ? row.argc : row.eager_argc);
        if (count != 0) {
          int32_t aux = 0;
          if (op == EXP_OP_CASE) {
            aux = count;
            count = 2;
          }
          if (top + 1 >= r.frame_cap || ci + count + 1 > r.cell_cap - 1) {
            sync_out();
            if (r.top + 1 >= r.frame_cap) grow_frames(r);
            if (ci + count + 1 > r.cell_cap - 1) grow_cells(r, ci + count + 1, ci);
            sync_in();
          }
          EXP_FRAME& f = frames[++top];
          f.opcode = static_cast<int32_t>(op);
          f.arg_count = count;
          f.aux = aux;
          f.end_cell = end_cell = ci + count + 1;
          f.attr_flag = attr_flag;
          ++ci;
          continue;
        }
        fresh_call_result(c, row.result_type);
        exp_body_fn body = own[op];
        if (!body) {
          body = func_body(static_cast<int>(op));
          r.forget_level();
        }
        if (body) {
          cur_cell = &c;
          code_pos = pc;
          sync_out();
          body(*this, 0);
          sync_in();
          pc = code_pos;
          stamp_result(cells[ci], row.result_type);
        } else {
          // No body: the call fails; the arguments of a row that takes
          // them only lazily are skipped.
          num_clear(c.num());
          unbuilt_row(*this, static_cast<int>(op), c);
          if (row.argc > 0) {
            code_pos = pc;
            skip_expr(row.argc, nullptr, nullptr);
            pc = code_pos;
          }
        }
        break;
      }
      default:
        __builtin_unreachable();  // the table holds no other kind
    }
    ++ci;
    // 6.5: complete the calls whose arguments are in place.
    while (ci == end_cell && top > 0) {
      const EXP_FRAME& f = frames[top--];
      end_cell = frames[top].end_cell;
      ci -= f.arg_count + 1;
      attr_flag = frames[top].attr_flag;
      EXP_CELL* res = cells + ci;
      if (fast_call(*this, f.opcode, res)) {
        ++ci;
        continue;
      }
      r.popped = f;
      const int32_t opcode = f.opcode;
      const int32_t argc = f.arg_count;
      const FUNC_DEF& row = func_tab[opcode];
      fresh_call_result(*res, row.result_type);
      r.args_released = false;
      cur_cell = res;
      code_pos = pc;
      sync_out();
      exp_body_fn body = own[opcode];
      if (!body) {
        body = func_body(opcode);
        r.forget_level();
      }
      if (body) {
        body(*this, argc);
        stamp_result(*cur_cell, row.result_type);
      } else {
        // No body: a local library's handler, else the call fails.
        num_clear(res->num());
        if (auto local = local_entry_as<local_exp_execute_fn>(LOCAL_EXP_EXECUTE))
          local(opcode, res);
        else
          unbuilt_row(*this, opcode, *res);
        // Arguments that only a body would have run are skipped.
        const int32_t lazy = (row.argc < 0 ? argc : row.argc) - argc;
        if (lazy > 0) skip_expr(lazy, nullptr, nullptr);
      }
      sync_in();
      pc = code_pos;
      ci = static_cast<int32_t>(cur_cell - cells);
      if (!r.args_released)
        release_args(cells + ci + 1, argc);
      ++ci;
    }
    if (top == 0) break;
  }
  sync_out();

  return leave(finish_run(*this, r, exp_fast_root_of(root), decimals, length, buffer, is_null, result_type, inlined));
}
