// The expression parser: an operator-precedence parser with an operator stack
// and an operand stack per nesting level. Each operand is a finished piece of
// code; reducing an operator puts its opcode in front of its operands, which
// yields the prefix order of compiled code directly. Types are checked as
// the code is built.
#include <cstring>

#include "base/core/byte_codec.h"
#include "base/text/char_tables.h"
#include "base/text/local_lib.h"
#include "expr/exp_ctx.h"
#include "expr/exp_parse_level.h"
#include "expr/exp_services.h"
#include "expr/exp_text_services.h"
#include "platform/loggw.h"

using namespace exp_parse_detail;

namespace {

// Row positions where a blank argument letter means any type.
int any_position(int opcode) {
  // Positions count from 0. call also uses this position to pick the argument whose type becomes
  // the result type when the function's row leaves that blank.
  switch (opcode) {
    case EXP_OP_IF:
    case EXP_OP_CNDRANGE:
    case 211:  // SetParam
    case 423:  // SharedValSet
    case EXP_OP_EVALSTR:
    case EXP_OP_EVALSTREXEC:
      return 1;
    case 418:  // VecSet
      return 2;
    default:
      return 0;
  }
}

// These opcodes have argument rules of their own in call, beyond what their table rows can
// express.
constexpr int OP_VARSET = 168;
constexpr int OP_EDITSET = 305;
constexpr int OP_CLIPADD = 338;
constexpr int OP_IN = 462;

char letter_of(const FUNC_DEF& row, int i) {
  // A position outside the row and an unset letter both read as blank, which means the table names
  // no type there.
  if (i < 0 || i >= FUNC_ARG_LEN) return ' ';
  const char c = row.arg_types[i];
  return c == 0 ? ' ' : c;
}

// Bounded, because a full row of letters has no zero byte at its end.
int listed_letters(const FUNC_DEF& row) { return static_cast<int>(strnlen(row.arg_types, FUNC_ARG_LEN)); }

// The value of a number operand as an integer.
int32_t operand_int(const uint8_t* p) {
  // p must point past the two opcode bytes, at the number itself.
  NUM_TYPE n;
  exp_num_operand_read(p, n);
  return num_is_short(n) ? num_short_value(n) : num_to_long(n, NUM_PREC_XXL);
}

bool in_types_ok(char t) {
  switch (t) {
    case '*':
    case 'A':
    case 'D':
    case 'M':
    case 'N':
    case 'T':
      return true;
    default:
      return false;
  }
}

}  // namespace

// The context is only referred to, not owned, and must outlive the parser.
EXP_PARSER::EXP_PARSER(EXP_CTX& ctx) : ctx_(&ctx) {}
EXP_PARSER::~EXP_PARSER() = default;

void EXP_PARSER::skip_blanks() {
  // Only the space character counts as blank; a tab or line break ends up as text to be parsed.
  while (left_ > 0 && *text_ == ' ') {
    ++text_;
    --left_;
  }
}

bool EXP_PARSER::emit(std::vector<uint8_t>& out, const uint8_t* bytes, int32_t n) {
  // Code is added whole or not at all. The flag stays set until the next text_to_expr, so a nested
  // failure also stops the outer levels.
  if (static_cast<int64_t>(out.size()) + n > EXP_CODE_MAX) {
    overflow_ = true;
    return false;
  }
  out.insert(out.end(), bytes, bytes + n);
  return true;
}

int EXP_PARSER::push_operand(LEVEL& L, int32_t start, char type, int32_t aux) {
  // When the stack is full, the last slot is overwritten and the count stays put. The return value
  // is 0 so that callers can end with this call as their success result.
  LEVEL::OPERAND& d = L.operands[L.operand_count < EXP_PARSE_OPERATORS_MAX + 1 ? L.operand_count++
                                                                               : EXP_PARSE_OPERATORS_MAX + 1];
  d.start = start;
  d.type = type;
  d.aux = aux;
  return 0;
}

// Reduces the operator on top of the level's stack; with check, its
// operands' types are tested (3073 when one fails; the code is built all the
// same).
int EXP_PARSER::reduce_one(LEVEL& L, bool check) {
  const LEVEL::OPERATOR o = L.operators[--L.operator_count];
  const FUNC_DEF& row = func_tab[o.opcode];
  int k = row.argc > 0 ? row.argc : 0;
  if (k > L.operand_count) k = L.operand_count;
  // The operator's operands are the topmost k, in source order from first on.
  const int first = L.operand_count - k;
  int err = 0;
  if (check) {
    char prev_letter = 'x';
    char prev_type = 0;
    for (int i = 0; i < k; ++i) {
      const LEVEL::OPERAND& d = L.operands[first + i];
      const char letter = letter_of(row, i);
      const bool skip = L.code[static_cast<std::size_t>(d.start)] == 242;
      if (!skip && !err) {
        // A blank letter names no type. Two neighbouring blank letters mean that those operands
        // must agree with each other, as for a comparison that takes any type on both sides.
        if (letter == ' ') {
          if (i > 0 && prev_letter == ' ' && !expr_types_match(prev_type, d.type, row.attrs & 1u, d.aux))
            err = EXP_ERR_TYPE;
        } else if (!expr_types_match(letter, d.type, row.attrs & 1u, d.aux)) {
          err = EXP_ERR_TYPE;
        }
      }
      prev_letter = letter;
      prev_type = d.type;
    }
  }
  // With no operands the opcode goes at the end of the code.
  const int32_t start = k > 0 ? L.operands[first].start : static_cast<int32_t>(L.code.size());
  const uint8_t op[2] = {static_cast<uint8_t>(o.opcode & 0xFF), static_cast<uint8_t>(o.opcode >> 8)};
  if (L.code.size() + 2 > static_cast<std::size_t>(EXP_CODE_MAX)) {
    overflow_ = true;
  } else {
    // Inserting before the first operand gives prefix order: the code for 1 + 2 goes from [1][2]
    // to [ADD][1][2]. Operands lower on the stack start earlier, so their offsets stay right;
    // those behind the insertion point are popped just below.
    L.code.insert(L.code.begin() + start, op, op + 2);
  }
  // The operands are replaced by one that covers the whole piece and has the operator's result
  // type.
  L.operand_count = first;
  push_operand(L, start, row.result_type, 0);
  return err;
}

int EXP_PARSER::expr_parse(std::vector<uint8_t>& out, char* type, bool beyond, int* op_flag, bool take_var_type,
                           bool strict, bool top, int attr_flag, int32_t* aux, char* result_type,
                           bool accept_any) {
  // Tested before depth_ is raised, so this return needs no matching decrement. From the increment
  // on, every way out must reach the decrement at the end, which is why errors break out of the
  // loop instead of returning.
  if (depth_ >= EXP_PARSE_DEPTH_MAX) return EXP_ERR_COMPLEX;
  // Levels are kept and reused by later expressions. Each is allocated on its own, so the
  // reference L stays valid when a nested call makes the vector grow.
  if (levels_.size() <= static_cast<std::size_t>(depth_)) levels_.push_back(std::make_unique<LEVEL>());
  LEVEL& L = *levels_[static_cast<std::size_t>(depth_)];
  ++depth_;
  L.code.clear();
  L.operand_count = 0;
  L.operator_count = 0;

  char expect = *type;
  bool v_expect = expect == 'V';
  // A variable reference is compiled as a number operand, so the type tests see 'N'. The caller's
  // 'V' is still in *type for the end of the function.
  if (v_expect) expect = 'N';
  bool used_operator = false;
  bool named_var = false;
  char var_attr = 0;
  int32_t var_aux = 0;
  int operands_read = 0;
  int err = 0;
  for (;;) {
    // Operand position: prefix operators, then one operand.
    skip_blanks();
    // Remembers where this operand begins, so that an unknown name can be reported at its start
    // and not at its end.
    operand_left_ = left_;
    if (left_ == 0) {
      err = EXP_ERR_END;
      break;
    }
    // Each pass of the loop pushes at most one operator, so testing here keeps the operator stack
    // within its bounds.
    if (overflow_ || L.operator_count >= EXP_PARSE_OPERATORS_MAX) {
      err = EXP_ERR_COMPLEX;
      break;
    }
    // Where a variable reference is expected, digits at the very start name
    // it; from there on the expression is a number.
    bool v_here = v_expect;
    v_expect = false;
    const bool is_not = left_ >= 3 && text_same_nocase(text_, 3, "NOT", 3);
    if (*text_ == '-' || is_not) {
      const uint16_t op = *text_ == '-' ? EXP_OP_NEG : EXP_OP_NOT;
      uint8_t prec = func_tab[op].prec;
      // A prefix operator is raised to at least the precedence of the operator below it. In 2 * -3
      // * 4 the minus is therefore reduced before the second * is stacked, which gives (2 * -3) *
      // 4.
      if (L.operator_count > 0 && L.operators[L.operator_count - 1].prec > prec)
        prec = L.operators[L.operator_count - 1].prec;
      L.operators[L.operator_count++] = {op, prec};
      text_ += op == EXP_OP_NEG ? 1 : 3;
      left_ -= op == EXP_OP_NEG ? 1 : 3;
      continue;
    }
    bool named = false;
    err = operand(L, expect, v_here, strict, top, named, var_attr, var_aux);
    if (named) named_var = true;
    ++operands_read;
    if (err) break;
    // Operator position.
    skip_blanks();
    int found = -1;
    int32_t n = 0;
    for (const OPERATOR_NAME& o : operator_names_) {
      // The length is tested first so that the comparison does not read past the end of the text.
      if (o.length > left_ || !text_same_nocase(text_, o.length, func_tab[o.opcode].name, o.length)) continue;
      found = o.opcode;
      n = o.length;
      break;
    }
    // No operator means the expression ends here. What follows, a comma, a closing parenthesis or
    // stray text, is for the caller to judge.
    if (found < 0) break;
    const uint8_t prec = func_tab[found].prec;
    text_ += n;
    left_ -= n;
    used_operator = true;
    // Reducing on equal precedence makes the operators group to the left: in 8 - 3 - 2 the first
    // minus is reduced before the second is pushed, giving SUB SUB 8 3 2.
    while (L.operator_count > 0 && L.operators[L.operator_count - 1].prec >= prec) {
      err = reduce_one(L, true);
      if (err) break;
    }
    if (err) break;
    L.operators[L.operator_count++] = {static_cast<uint16_t>(found), prec};
  }
  // End of the expression: everything pending is reduced.
  while (L.operator_count > 0) {
    // After an error the stack is still emptied, but without type tests, so that the first error
    // is the one returned.
    const int e = reduce_one(L, err == 0);
    if (!err) err = e;
  }
  if (!err && overflow_) err = EXP_ERR_COMPLEX;
  if (!emit(out, L.code.data(), static_cast<int32_t>(L.code.size())) && !err) err = EXP_ERR_COMPLEX;

  // The type of the whole expression is that of the operand left on top, or blank when none was
  // read.
  const char t = L.operand_count > 0 ? L.operands[L.operand_count - 1].type : ' ';
  const int32_t t_aux = L.operand_count > 0 ? L.operands[L.operand_count - 1].aux : 0;
  if (result_type) *result_type = t;
  if (op_flag) *op_flag = used_operator ? 1 : 0;
  // The type is tested only when the caller expects a definite one; otherwise the type found is
  // handed back through *type.
  if (!err && !(is_blank_type(expect) || beyond || accept_any) &&
      !expr_types_match(expect, t, attr_flag, *aux))
    err = EXP_ERR_TYPE;
  if (*type == 'V') {
    if (take_var_type) {
      // Only a lone variable reference gives the variable's own type and aux. With anything more
      // it is unknown which variable is meant, and '*' stands for any type.
      const bool direct = named_var && !used_operator && operands_read == 1 && L.operand_count == 1;
      *type = direct ? var_attr : '*';
      *aux = direct ? var_aux : 0;
    } else {
      *type = 'N';
      *aux = 0;
    }
  } else if (is_blank_type(expect) || beyond || accept_any) {
    *type = t;
    *aux = t_aux;
  }
  --depth_;
  return err;
}

// One function call; the name and '(' are consumed.
int EXP_PARSER::call(LEVEL& L, int opcode, bool strict, bool top) {
  const int32_t start = static_cast<int32_t>(L.code.size());
  if (opcode == 0) {
    // Grouping: one expression of any type, no node of its own.
    char t = ' ';
    int32_t a = 0;
    char rt = ' ';
    // The nested expression appends straight to this level's code. Parentheses show only in the
    // order: (1 + 2) * 3 becomes MUL ADD 1 2 3.
    int err = expr_parse(L.code, &t, false, nullptr, false, strict, false, 0, &a, &rt, true);
    // Pushed even on error, so that the reductions that follow find an operand for the code
    // already written.
    push_operand(L, start, t, a);
    if (err) return err;
    skip_blanks();
    if (left_ == 0) return EXP_ERR_END;
    if (*text_ != ')') return EXP_ERR_PAREN;
    ++text_;
    --left_;
    return 0;
  }
  const FUNC_DEF& row = func_tab[opcode];
  // The low byte comes first. The third byte exists only for functions with a variable argument
  // count; it holds that count and is filled in once the arguments are read.
  const uint8_t op[3] = {static_cast<uint8_t>(opcode & 0xFF), static_cast<uint8_t>(opcode >> 8), 0};
  const bool variadic = row.argc < 0;
  if (!emit(L.code, op, variadic ? 3 : 2)) {
    push_operand(L, start, row.result_type, 0);
    return EXP_ERR_COMPLEX;
  }
  if (opcode == EXP_OP_NULL) null_used_ = true;
  // A negative argc is the least number of arguments of a variadic function: -2 means two or more.
  const int required = variadic ? -row.argc : row.argc;
  int nonblank = 0;
  for (int i = 0; i < required; ++i)
    if (letter_of(row, i) != ' ') ++nonblank;
  // When the row names no types at all, the count is raised to the maximum so that no argument is
  // treated as beyond the listed ones.
  if (variadic && nonblank == 0) nonblank = EXP_VAR_ARGS_MAX;
  const int listed = listed_letters(row);
  const int any_at = opcode == EXP_OP_CASE ? 0 : any_position(opcode);
  const EXPR_TEXT_SERVICES& ts = expr_text_services();

  char types[EXP_VAR_ARGS_MAX + 1] = {};
  int count = 0;
  int err = 0;
  char last_letter = ' ';
  char var_attr_type = '*';  // VarSet: the type its value must have
  bool case_default_pending = false;
  // top is passed as false for arguments and for parentheses, so this function is refused inside
  // either.
  if (opcode == EXP_OP_CNDRANGE && !top) err = EXP_ERR_CNDRANGE;
  if (!err && required == 0) {
    skip_blanks();
    if (left_ == 0)
      err = EXP_ERR_END;
    else if (*text_ != ')')
      err = EXP_ERR_PAREN;
    else {
      ++text_;
      --left_;
    }
  }
  while (!err && required > 0) {
    const int i = count;
    char letter;
    bool beyond = false;
    // Past the listed letters the last letter is repeated, but beyond switches off the type test
    // in expr_parse.
    if (variadic && i >= nonblank) {
      beyond = true;
      letter = last_letter;
    } else if (i >= required) {
      letter = last_letter;
    } else {
      letter = i < listed ? letter_of(row, i) : ' ';
    }
    last_letter = letter;
    char expect = letter;
    bool accept_any = false;
    bool take_var = false;
    // A blank letter takes any type at the first position or at any_at; elsewhere the argument
    // must match the one before it. For IF, any_at is 1, so a blank third letter asks for the
    // second argument's type.
    if (letter == ' ' && !beyond) {
      if (i == any_at || i == 0)
        accept_any = true;
      else
        expect = types[i - 1];
    }
    switch (opcode) {
      case OP_VARSET:
        // The first argument yields the variable's own type, which the second one, the value, must
        // then match. '*' lets any value through.
        if (i == 0) take_var = true;
        if (i == 1) {
          expect = var_attr_type;
          accept_any = var_attr_type == '*';
        }
        break;
      case OP_EDITSET:
        expect = ' ';
        accept_any = true;
        break;
      case OP_CLIPADD:
        // Arguments come in pairs: the first of a pair may have any type, the second must be text.
        // An odd total is refused at the closing parenthesis.
        if (i % 2 == 0) {
          expect = ' ';
          accept_any = true;
        } else {
          expect = 'A';
          accept_any = false;
          beyond = false;
        }
        break;
      case EXP_OP_CASE:
        // Selector and first result take any type; values and the default
        // are tested below.
        expect = ' ';
        accept_any = true;
        beyond = false;
        break;
      default:
        break;
    }
    char t = expect;
    int32_t a = 0;
    int op_flag = 0;
    char rt = ' ';
    // Kept as an offset and not a pointer, because the code vector may move while the argument is
    // appended.
    const int32_t arg_start = static_cast<int32_t>(L.code.size());
    err = expr_parse(L.code, &t, beyond, &op_flag, take_var, strict, false, static_cast<int>(row.attrs & 1u), &a,
                     &rt, accept_any);
    types[i] = opcode == OP_VARSET && i == 0 ? 'N' : rt;
    ++count;
    if (err) break;
    // Because the code is in prefix order, the first opcode is that of the argument's outermost
    // operation.
    const uint16_t arg_op = exp_opcode_at(L.code.data() + arg_start);
    if (opcode == OP_VARSET && i == 0) var_attr_type = op_flag ? '*' : t;
    if (opcode == EXP_OP_CASE && i > 0) {
      // Once an argument has been recognised as the default, nothing may follow it.
      if (case_default_pending) {
        err = EXP_ERR_TYPE;
        break;
      }
      // Position 0 is the selector; then values at odd and results at even positions alternate,
      // with the default last. An odd argument that does not fit the selector but fits the first
      // result must be the default: with a numeric selector, the 'b' in (1, 1, 'a', 'b') is one.
      if (i % 2 == 1) {
        const bool fits_selector = expr_types_match(types[0], t, row.attrs & 1u, a) != 0;
        const bool fits_results = i >= 3 && expr_types_match(types[2], t, row.attrs & 1u, a) != 0;
        if (!fits_selector && !fits_results) {
          err = EXP_ERR_TYPE;
          break;
        }
        case_default_pending = !fits_selector;
      } else if (i >= 4 && !expr_types_match(types[2], t, row.attrs & 1u, a)) {
        err = EXP_ERR_TYPE;
        break;
      }
    }
    if (opcode == OP_IN && !in_types_ok(t)) {
      err = EXP_ERR_TYPE;
      break;
    }
    if (opcode == EXP_OP_EXPCALC && arg_op != EXP_OP_EXP_NUM && arg_op != EXP_OP_NUM && arg_op != EXP_OP_VAR) {
      err = EXP_ERR_EXPCALC;
      break;
    }
    // The operand is read two bytes in, past the opcode. Program number 1 is accepted only if the
    // context has components.
    if (opcode == EXP_OP_CALLPROG && i == 0 && arg_op == EXP_OP_PROG &&
        operand_int(L.code.data() + arg_start + 2) == 1 && !ts.has_components(*ctx_)) {
      err = EXP_ERR_CALLPROG;
      break;
    }
    skip_blanks();
    if (left_ == 0) {
      err = EXP_ERR_END;
      break;
    }
    // Until the required count is reached a comma must follow; after that only a variadic function
    // may go on, up to its maximum.
    if (count < required) {
      if (*text_ != ',') {
        err = EXP_ERR_COMMA;
        break;
      }
      ++text_;
      --left_;
      continue;
    }
    if (variadic && *text_ == ',') {
      if (count >= EXP_VAR_ARGS_MAX) {
        err = EXP_ERR_ARGS;
        break;
      }
      ++text_;
      --left_;
      continue;
    }
    if (*text_ != ')') {
      err = EXP_ERR_PAREN;
      break;
    }
    ++text_;
    --left_;
    if (opcode == OP_CLIPADD && count % 2 != 0) err = EXP_ERR_END;
    // A selector, one or more value and result pairs and a default make an even number, 4 at the
    // least.
    if (opcode == EXP_OP_CASE && (count % 2 != 0 || count < 4)) err = EXP_ERR_END;
    break;
  }
  // Written after errors too; the byte is there because emit succeeded above.
  if (variadic) L.code[static_cast<std::size_t>(start) + 2] = static_cast<uint8_t>(count);

  char result = row.result_type;
  if (result == 'H' && local_language_letter() != 'H') result = 'A';
  // A function without a fixed result type takes that of one argument: the first result for CASE,
  // otherwise the one at any_at.
  if (result == ' ') {
    const int value_at = opcode == EXP_OP_CASE ? 2 : any_at;
    result = value_at < count ? types[value_at] : ' ';
  }
  push_operand(L, start, result, 0);
  return err;
}

int EXP_PARSER::operand(LEVEL& L, char expect, bool& v_expect, bool strict, bool top, bool& named_var,
                        char& var_attr, int32_t& var_aux) {
  (void)expect;
  const int32_t start = static_cast<int32_t>(L.code.size());
  const char c = *text_;
  // Digits name a variable only where a reference is expected at the very start; elsewhere they
  // are an ordinary number.
  if (v_expect && is_digit(c)) {
    // A variable by its flat number.
    int64_t flat = 0;
    while (left_ > 0 && is_digit(*text_)) {
      // Growth stops once the value reaches a million, so it stays at or below 9999999 and cannot
      // overflow, while the remaining digits are still consumed.
      if (flat < 1000000) flat = flat * 10 + (*text_ - '0');
      ++text_;
      --left_;
    }
    int32_t level = 0, index = 0;
    if (!var_by_number(*ctx_, static_cast<int32_t>(flat), &level, &index)) return EXP_ERR_VAR;
    // The opcode is stored low byte first, but level and index follow with the high byte first.
    // Code that reads the node must keep both orders.
    uint8_t node[6] = {EXP_OP_VAR_REF, 0};
    bytes::put_be16(node + 2, static_cast<uint16_t>(level));
    bytes::put_be16(node + 4, static_cast<uint16_t>(index));
    if (!emit(L.code, node, 6)) return EXP_ERR_COMPLEX;
    // The variable's own type goes back separately for a caller that wants it; the operand itself
    // counts as a number.
    var_attribute(*ctx_, level, index, &var_attr, &var_aux);
    named_var = true;
    return push_operand(L, start, 'N', 0);
  }
  if (is_digit(c)) {
    const char* from = text_;
    // No sign is read here, because a minus is handled as a prefix operator in expr_parse.
    while (left_ > 0 && (is_digit(*text_) || *text_ == '.')) {
      ++text_;
      --left_;
    }
    NUM_TYPE n;
    ctx_->num().from_text(n, from, static_cast<int32_t>(text_ - from), "N38.38");
    uint8_t node[2 + 21] = {EXP_OP_NUM, 0};
    const int32_t len = exp_num_operand_write(EXP_OP_NUM, n, ctx_->num().prec() == NUM_PREC_XXL, node + 2);
    if (!emit(L.code, node, 2 + len)) return EXP_ERR_COMPLEX;
    return push_operand(L, start, 'N', 0);
  }
  if (c == '\'') return quoted(L, strict, named_var, var_attr, var_aux);

  // A name: a function call when '(' follows, else a variable by letters.
  const char* name = text_;
  while (left_ > 0 && (is_letter(*text_) || is_digit(*text_))) {
    ++text_;
    --left_;
  }
  const auto name_len = static_cast<int32_t>(text_ - name);
  skip_blanks();
  if (left_ > 0 && *text_ == '(') {
    // A name longer than the table's names cannot match, so it is not looked up.
    const int op = name_len <= FUNC_NAME_LEN ? func_find_name(name, name_len) : -1;
    if (op < 0) return EXP_ERR_NO_FUNC;
    ++text_;
    --left_;
    return call(L, op, strict, top);
  }
  int32_t level = 0, index = 0;
  const int err = letters_var(name, name_len, &level, &index);
  if (err) return err;
  uint8_t node[6] = {EXP_OP_VAR, 0};
  bytes::put_be16(node + 2, static_cast<uint16_t>(level));
  bytes::put_be16(node + 4, static_cast<uint16_t>(index));
  if (!emit(L.code, node, 6)) return EXP_ERR_COMPLEX;
  // Stands if var_attribute sets nothing, so the variable then has no definite type.
  char attr = '*';
  int32_t sub = 0;
  var_attribute(*ctx_, level, index, &attr, &sub);
  return push_operand(L, start, attr, sub);
}

int EXP_PARSER::letters_var(const char* name, int32_t len, int32_t* level, int32_t* index) {
  const int32_t flat = letters_number(name, len);
  // A number of 0 means that the letters name no variable, so the context is not asked.
  if (flat == 0 || !var_by_number(*ctx_, flat, level, index)) return EXP_ERR_VAR;
  return 0;
}

int EXP_PARSER::text_to_expr(uint8_t* code, int32_t* code_length, char* type, const char* text,
                             int32_t* remaining, int strict, int32_t* aux, int report) {
  // This object and the next stay in place until the function returns, so they cover the whole
  // parse and the error report.
  EXP_NAMES_USE names(*ctx_);
  EXP_TEXT_SEPARATORS separators;
  words_.load();
  ctx_->path_cache.refresh(1);
  // The binary operators in table order: after an operand the first whose
  // name the text starts with wins (so "<=" and "<>" come before "<").
  operator_names_.clear();
  // Row 0 is skipped. A row counts as a binary operator when it has a precedence and exactly two
  // arguments, so prefix operators are left out.
  for (int r = 1; r < FUNC_COUNT; ++r) {
    const FUNC_DEF& row = func_tab[r];
    if (row.prec == 0 || row.argc != 2) continue;
    const auto n = static_cast<int32_t>(strnlen(row.name, FUNC_NAME_LEN));
    if (n > 0) operator_names_.push_back({static_cast<uint16_t>(r), n});
  }

  // State from the last text is cleared here, which lets one parser be used again and again.
  null_used_ = false;
  overflow_ = false;
  action_missing_ = false;
  depth_ = 0;
  text_ = text;
  left_ = *remaining < 0 ? 0 : *remaining;
  // remaining brings the text's length in and takes the unread length out. Positions are counted
  // from the end of the text.
  operand_left_ = left_;
  error_left_ = 0;
  *aux = 0;
  if (*type == 0) *type = ' ';
  out_.clear();
  char result = ' ';
  int err = expr_parse(out_, type, false, nullptr, false, strict != 0, true, 0, aux, &result, false);
  const auto n = static_cast<int32_t>(out_.size() < static_cast<std::size_t>(EXP_CODE_ROOM) ? out_.size()
                                                                                          : EXP_CODE_ROOM);
  if (n > 0) std::memcpy(code, out_.data(), static_cast<std::size_t>(n));
  *code_length = n;
  // An expression that ended early, for example at a stray closing parenthesis, is an error even
  // though the part before it is correct.
  if (!err && left_ > 0) err = EXP_ERR_LEFT_OVER;
  if (!err && action_missing_) err = EXP_ERR_ZERO_REF;
  // Runs on the copied code and only if a NULL call was compiled, since the final type is known
  // only now.
  if (!err && null_used_) null_type_pass(*ctx_, code, n, *type);
  *remaining = left_;
  if (err) {
    // Errors about a name point at the start of the operand, the others at the place where reading
    // stopped.
    error_left_ = (err == EXP_ERR_NO_FUNC || err == EXP_ERR_ZERO_REF || err == EXP_ERR_VAR) ? operand_left_ : left_;
    if (report) {
      const EXPR_TEXT_SERVICES& ts = expr_text_services();
      ts.message_show(*ctx_, err);
      // The editor's window waits for the window system.
      const EXPR_TEXT_WINDOW_SERVICES& ws = expr_text_window_services();
      if (ws.editor_open && ws.editor_open(*ctx_)) {
        ts.action_post(*ctx_, EXP_ACT_CARET_END);
        // error_left_ counts from the end, so the caret goes to the end first and then back. With
        // 10 characters and 4 left it stops after the sixth.
        for (int32_t k = 0; k < error_left_; ++k) ts.action_post(*ctx_, EXP_ACT_CARET_LEFT);
      }
    }
  }
  // A caller gets a definite type in any case, after an error as well.
  if (is_blank_type(*type)) *type = 'A';
  return err;
}
