// Decoding of compiled code into the form the interpreter runs fast, and
// the context's store of decoded forms.
#include "expr/exp_fast.h"

#include <array>
#include <cstring>
#include <memory>

#include "base/core/byte_codec.h"
#include "expr/exp_bodies.h"
#include "expr/exp_ctx.h"

static_assert(EXP_OP_ADD == 15 && EXP_OP_GT == 28, "the integer kinds of the decoded form");

namespace {

// The rows whose calls have a decoded form: the operators and text
// functions that run inside the evaluator (each reads its arguments' cells
// and writes its result cell, never the code or the frames), with all
// their arguments evaluated before the call.
struct FAST_ROWS {
  std::array<bool, FUNC_COUNT> eager{};
  FAST_ROWS() {
    std::array<exp_body_fn, FUNC_COUNT> ops{};
    exp_ops_bodies(ops.data());
    for (int op = 0; op < FUNC_COUNT; ++op) {
      const FUNC_DEF& row = func_tab[op];
      eager[static_cast<std::size_t>(op)] = ops[static_cast<std::size_t>(op)] &&
                                            exp_own_body(op) == ops[static_cast<std::size_t>(op)] &&
                                            row.argc > 0 && row.eager_argc == row.argc;
    }
  }
};

const FAST_ROWS& fast_rows() {
  static const FAST_ROWS rows;
  return rows;
}


bool blank(char c) { return c == ' ' || c == 0; }

class DECODER {
 public:
  DECODER(const uint8_t* code, int32_t length, EXP_FAST& out) : code_(code), length_(length), out_(out) {}

  // The node at offset `at` into cell `cell`, evaluated where the frames'
  // attribute flag is `attr` and the expected type `expected` (0: the
  // caller's). The offset after the node, or -1 when it has no form.
  int32_t node(int32_t at, int32_t cell, uint8_t attr, char expected) {
    if (!cell_fits(cell) || at + 2 > length_) return -1;
    const uint32_t op = exp_opcode_at(code_ + at);
    if (op >= static_cast<uint32_t>(FUNC_COUNT)) return -1;
    const int32_t p = at + 2;
    const uint8_t* operand = code_ + p;
    const int32_t room = length_ - p;
    EXP_FAST_INS ins{};
    ins.cell = static_cast<uint16_t>(cell);
    ins.attr = attr;
    switch (op) {
      case EXP_OP_NUM:
      case EXP_OP_DATE:
      case EXP_OP_TIME: {
        if (room < 1 || 1 + operand[0] > room) return -1;
        NUM_TYPE n;
        const int32_t size = exp_num_operand_read(operand, n);
        ins.kind = FAST_NUM;
        ins.a = static_cast<int32_t>(out_.consts.size());
        out_.consts.push_back(n);
        out_.ins.push_back(ins);
        return p + size;
      }
      case EXP_OP_ALPHA:
      case EXP_OP_ALPHA_W1:
      case EXP_OP_ALPHA_LONG: {
        const bool wide = op == EXP_OP_ALPHA_LONG;
        if (room < (wide ? 2 : 1)) return -1;
        const int32_t len = wide ? bytes::get_be16(operand) : operand[0];
        const int32_t head = wide ? 2 : 1;
        if (head + len > room) return -1;
        ins.kind = FAST_ALPHA;
        ins.a = p + head;
        ins.b = len;
        out_.ins.push_back(ins);
        return p + head + len;
      }
      case EXP_OP_LOGICAL:
        if (room < 1) return -1;
        ins.kind = FAST_LOGICAL;
        ins.a = operand[0];
        out_.ins.push_back(ins);
        return p + 1;
      case EXP_OP_VAR:
        if (room < 4) return -1;
        ins.kind = FAST_VAR;
        ins.a = bytes::get_be16(operand);
        ins.b = bytes::get_be16(operand + 2);
        ins.expected = expected;
        out_.ins.push_back(ins);
        return p + 4;
      case EXP_OP_OR:
      case EXP_OP_AND:
        return lazy_pair(op, p, cell, attr, expected);
      case EXP_OP_IF:
        return lazy_if(p, cell, attr, expected);
      case EXP_OP_CASE:
        return lazy_case(p, cell, attr, expected);
      default:
        break;
    }
    if (!fast_rows().eager[op]) return -1;
    const FUNC_DEF& row = func_tab[op];
    const int32_t argc = row.argc;
    if (!cell_fits(cell + argc + 1)) return -1;
    const uint8_t own_attr = static_cast<uint8_t>(row.attrs & 1u);
    const bool int_op = op >= EXP_OP_ADD && op <= EXP_OP_GT && argc == 2;
    ins.kind = int_op ? FAST_INT_OP : FAST_CALL;
    int32_t q = p;
    for (int32_t k = 0; k < argc; ++k) {
      q = node(q, cell + 1 + k, own_attr, arg_expected(row, k, expected));
      if (q < 0) return -1;
    }
    // A short integer constant as the second operand is kept in the call.
    const EXP_FAST_INS& last = out_.ins.back();
    if (int_op && last.kind == FAST_NUM && last.cell == cell + 2 &&
        num_is_short(out_.consts[static_cast<std::size_t>(last.a)])) {
      ins.kind = FAST_INT_OP_K;
      ins.a = last.a;
      ins.target = num_short_value(out_.consts[static_cast<std::size_t>(last.a)]);
      out_.ins.pop_back();
    }
    if (int_op && op != EXP_OP_NEG && op != EXP_OP_FIX && op != EXP_OP_ROUND)
      ins.kind = static_cast<uint8_t>(FAST_INT_FIRST + 2 * (op - EXP_OP_ADD) + (ins.kind == FAST_INT_OP_K ? 1 : 0));
    ins.op = static_cast<uint16_t>(op);
    ins.argc = static_cast<uint8_t>(argc);
    ins.b = q;
    out_.ins.push_back(ins);
    return q;
  }

  // The cells a run of the form needs: the highest asked for, and two.
  int32_t cells() const { return top_ + 2; }

 private:
  // Cell `top` lies within what a decoded form may use (its mark kept).
  bool cell_fits(int32_t top) {
    if (top > EXP_FAST_CELL_MAX - 2) return false;
    if (top > top_) top_ = top;
    return true;
  }

  static char arg_expected(const FUNC_DEF& row, int32_t pos, char outer) {
    const char letter = exp_arg_letter(row, pos);
    return blank(letter) ? outer : letter;
  }

  static bool row_shape(uint32_t op, int32_t argc) {
    const FUNC_DEF& row = func_tab[op];
    return row.argc == argc && row.eager_argc == 1 && exp_own_body(static_cast<int>(op)) != nullptr;
  }

  // The first argument of OR, AND or IF, evaluated in the call's own frame,
  // and the test of the lazy body on it (at *test); the offset after the
  // argument, or -1.
  int32_t lazy_first(uint32_t op, int32_t argc, EXP_FAST_KIND kind, int32_t p, int32_t cell, uint8_t attr,
                     char expected, std::size_t* test) {
    if (!row_shape(op, argc) || !cell_fits(cell + 2)) return -1;
    const FUNC_DEF& row = func_tab[op];
    const int32_t q = node(p, cell + 1, static_cast<uint8_t>(row.attrs & 1u), arg_expected(row, 0, expected));
    if (q < 0) return -1;
    *test = one_arg(kind, op, cell, attr, q);
    return q;
  }

  // An instruction on the one argument above cell `cell`; its index.
  std::size_t one_arg(EXP_FAST_KIND kind, uint32_t op, int32_t cell, uint8_t attr, int32_t at) {
    EXP_FAST_INS ins{};
    ins.kind = kind;
    ins.op = static_cast<uint16_t>(op);
    ins.cell = static_cast<uint16_t>(cell);
    ins.attr = attr;
    ins.argc = 1;
    ins.b = at;
    out_.ins.push_back(ins);
    return out_.ins.size() - 1;
  }

  // OR and AND: the second argument in the pass-through frame the body
  // pushes (the attribute flag and expected type of the call's own place).
  int32_t lazy_pair(uint32_t op, int32_t p, int32_t cell, uint8_t attr, char expected) {
    // The run writes a settled result as a row of letter B.
    if (exp_stamp_letter(func_tab[op].result_type) != 'B') return -1;
    std::size_t test = 0;
    int32_t q = lazy_first(op, 2, op == EXP_OP_OR ? FAST_OR : FAST_AND, p, cell, attr, expected, &test);
    if (q < 0) return -1;
    std::size_t passed = 0;
    q = branch(EXP_OP_PASS, q, cell, attr, expected, &passed);
    if (q < 0) return -1;
    out_.ins[test].target = static_cast<int32_t>(passed + 1);
    out_.ins[test].a = q;
    return q;
  }

  // IF: the branch taken in the pass-through frame the body pushes.
  int32_t lazy_if(int32_t p, int32_t cell, uint8_t attr, char expected) {
    std::size_t test = 0;
    int32_t q = lazy_first(EXP_OP_IF, 3, FAST_IF, p, cell, attr, expected, &test);
    if (q < 0) return -1;
    std::size_t taken = 0, other = 0;
    q = branch(EXP_OP_PASS_SKIP, q, cell, attr, expected, &taken);
    if (q < 0) return -1;
    out_.ins[test].target = static_cast<int32_t>(taken + 1);
    out_.ins[test].a = q;
    q = branch(EXP_OP_PASS, q, cell, attr, expected, &other);
    if (q < 0) return -1;
    out_.ins[taken].target = static_cast<int32_t>(other + 1);
    // The taken branch's body leaves the code position after the skipped one.
    out_.ins[taken].b = q;
    return q;
  }

  // CASE(selector, value, result, ..., default) of an even count of
  // arguments: the selector and the first value in the call's own frame,
  // then each further value and the result taken where the call stands (the
  // frames the body pushes); each equal value's result passed through with
  // the code to the call's end skipped.
  int32_t lazy_case(int32_t p, int32_t cell, uint8_t attr, char expected) {
    if (p >= length_ || !cell_fits(cell + 3) || !exp_own_body(EXP_OP_CASE)) return -1;
    const int32_t count = code_[p];
    if (count < 2 || count % 2 != 0) return -1;
    const FUNC_DEF& row = func_tab[EXP_OP_CASE];
    const uint8_t own_attr = static_cast<uint8_t>(row.attrs & 1u);
    int32_t q = node(p + 1, cell + 1, own_attr, arg_expected(row, 0, expected));
    std::vector<std::size_t> taken;
    for (int32_t ahead = count; q >= 0; ahead -= 2) {
      q = node(q, cell + 2, ahead == count ? own_attr : attr, arg_expected(row, 1, expected));
      if (q < 0 || ahead <= 2) break;
      const std::size_t test = one_arg(FAST_CASE, EXP_OP_CASE, cell, attr, q);
      std::size_t pass = 0;
      q = branch(EXP_OP_PASS_SKIP, q, cell, attr, expected, &pass);
      if (q < 0) break;
      out_.ins[test].target = static_cast<int32_t>(pass + 1);
      out_.ins[test].a = q;
      taken.push_back(pass);
    }
    if (q < 0) return -1;
    const std::size_t end = one_arg(FAST_CASE_END, EXP_OP_CASE, cell, attr, q);
    out_.ins[end].argc = 2;
    for (const std::size_t t : taken) {
      out_.ins[t].target = static_cast<int32_t>(end + 1);
      out_.ins[t].b = q;
    }
    return q;
  }

  // A lazy argument at `at` in the pass-through frame of row 171 or 172,
  // and that frame's completion (at *index); the offset after it, or -1.
  int32_t branch(uint16_t op, int32_t at, int32_t cell, uint8_t attr, char expected, std::size_t* index) {
    const int32_t q = node(at, cell + 1, attr, arg_expected(func_tab[op], 0, expected));
    if (q < 0) return -1;
    *index = one_arg(op == EXP_OP_PASS ? FAST_PASS : FAST_PASS_SKIP, op, cell, attr, q);
    return q;
  }

  const uint8_t* code_;
  int32_t length_;
  EXP_FAST& out_;
  int32_t top_ = 0;
};

// The bytes one expression covers, within `length`; 0 when its walk leaves them.
int32_t walk_length(const uint8_t* code, int32_t length) {
  int64_t pending = 1;
  int32_t at = 0;
  while (pending > 0) {
    if (at + 2 > length) return 0;
    const uint32_t op = exp_opcode_at(code + at);
    if (op >= static_cast<uint32_t>(FUNC_COUNT)) return 0;
    at += 2;
    --pending;
    if (exp_op_is_operand(op)) {
      const int32_t size = exp_operand_size(op, code + at, length - at);
      if (size < 0 || size > length - at) return 0;
      at += size;
      continue;
    }
    const FUNC_DEF& row = func_tab[op];
    if (row.argc < 0) {
      if (at >= length) return 0;
      pending += code[at++];
    } else {
      pending += row.argc;
    }
  }
  return at;
}

// Marks the short integer constants that are the value a CASE compares
// next to be run with the comparison.
void fuse_case_values(EXP_FAST& form) {
  std::vector<EXP_FAST_INS>& ins = form.ins;
  for (std::size_t j = 1; j < ins.size(); ++j) {
    EXP_FAST_INS& value = ins[j - 1];
    if (ins[j].kind != FAST_CASE || value.kind != FAST_NUM || value.cell != ins[j].cell + 2) continue;
    const NUM_TYPE& n = form.consts[static_cast<std::size_t>(value.a)];
    if (!num_is_short(n)) continue;
    value.kind = FAST_CASE_K;
    value.target = num_short_value(n);
  }
}

// Marks the variables that are the first argument of an integer kind (and
// the second, when that is a variable too) to be run with it.
void fuse_reads(std::vector<EXP_FAST_INS>& ins) {
  for (std::size_t j = 1; j < ins.size(); ++j) {
    const EXP_FAST_INS& op = ins[j];
    if (op.kind < FAST_INT_FIRST || op.kind > FAST_INT_LAST) continue;
    const int which = (op.kind - FAST_INT_FIRST) / 2;
    const auto is_var = [&](std::size_t at, int32_t cell) {
      return ins[at].kind == FAST_VAR && ins[at].cell == cell;
    };
    if ((op.kind - FAST_INT_FIRST) % 2 == 1) {
      if (!is_var(j - 1, op.cell + 1)) continue;
      const uint16_t cmp = static_cast<uint16_t>(EXP_OP_ADD + which);
      // A comparison that is an IF's condition, the IF's test next.
      const bool condition = cmp >= EXP_OP_EQ && cmp <= EXP_OP_GT && j + 1 < ins.size() &&
                             ins[j + 1].kind == FAST_IF && ins[j + 1].cell + 1 == op.cell;
      ins[j - 1].kind = static_cast<uint8_t>(condition ? FAST_IF_CMP_FIRST + (cmp - EXP_OP_EQ)
                                                       : FAST_READ_K_FIRST + which);
    } else if (j >= 2 && is_var(j - 2, op.cell + 1) && is_var(j - 1, op.cell + 2)) {
      ins[j - 2].kind = static_cast<uint8_t>(FAST_READ_2_FIRST + which);
    }
  }
}

}  // namespace

bool exp_fast_decode(const uint8_t* code, int32_t code_length, EXP_FAST& out, int32_t* walked) {
  out = EXP_FAST{};
  *walked = code && code_length > 0 ? walk_length(code, code_length) : 0;
  if (*walked == 0) return false;
  DECODER d(code, *walked, out);
  if (d.node(0, 0, 0, 0) != *walked) return false;
  out.cells = d.cells();
  for (EXP_FAST_INS& i : out.ins) {
    i.offset = i.cell * static_cast<uint32_t>(sizeof(EXP_CELL));
    i.stamp = exp_stamp_letter(func_tab[i.op].result_type);
  }
  fuse_reads(out.ins);
  out.own = exp_own_bodies();
  out.root = exp_fast_root_of(exp_opcode_at(code));
  EXP_FAST_INS end{};
  end.kind = FAST_END;
  out.ins.push_back(end);
  exp_fast_dec_fuse(out);
  exp_fast_int_fuse(out);
  fuse_case_values(out);
  return true;
}

// ---- the context's store --------------------------------------------------------

EXP_FAST_SLOT* exp_fast_find_slow(EXP_CTX& ctx, const uint8_t* code, int32_t code_length) {
  if (!code || code_length <= 0) return nullptr;
  if (!ctx.fast_cache) ctx.fast_cache = new EXP_FAST_CACHE();
  const std::size_t home = EXP_FAST_CACHE::slot_of(code);
  // The code's own slot in the window, else an empty one, else the first
  // one not running.
  EXP_FAST_SLOT* own = nullptr;
  EXP_FAST_SLOT* empty = nullptr;
  EXP_FAST_SLOT* idle = nullptr;
  for (std::size_t k = 0; k < EXP_FAST_CACHE::PROBES; ++k) {
    EXP_FAST_SLOT& c = ctx.fast_cache->slots[(home + k) % EXP_FAST_CACHE::SLOTS];
    if (c.code == code) {
      own = &c;
      break;
    }
    if (!c.code && !empty) empty = &c;
    if (c.in_use == 0 && !idle) idle = &c;
  }
  EXP_FAST_SLOT* pick = own ? own : empty ? empty : idle;
  if (!pick) return nullptr;
  EXP_FAST_SLOT& s = *pick;
  // The code's form already made, or known to be none.
  if (s.code == code && s.length > 0 && s.length <= code_length &&
      std::memcmp(s.bytes.get(), code, static_cast<std::size_t>(s.length)) == 0) {
    s.kept = exp_fast_kept(ctx, code, s.length);
    if (!s.form) return nullptr;
    ++s.in_use;
    return &s;
  }
  // A slot whose form is running (a run nested in it) is left as it is.
  if (s.in_use > 0) return nullptr;
  auto form = std::make_unique<EXP_FAST>();
  int32_t walked = 0;
  const bool made = exp_fast_decode(code, code_length, *form, &walked);
  if (walked == 0) return nullptr;
  s.code = code;
  s.length = walked;
  s.bytes = std::make_unique<uint8_t[]>(static_cast<std::size_t>(walked));
  std::memcpy(s.bytes.get(), code, static_cast<std::size_t>(walked));
  s.form = made ? std::move(form) : nullptr;
  s.kept = exp_fast_kept(ctx, code, walked);
  if (!s.form) return nullptr;
  ++s.in_use;
  return &s;
}

void exp_fast_cache_free(EXP_CTX& ctx) {
  delete ctx.fast_cache;
  ctx.fast_cache = nullptr;
}
