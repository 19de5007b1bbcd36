// The type-compatibility rule and the NULL typing pass, which gives each
// untyped NULL of a compiled expression the type its place calls for.
#include <cstring>
#include <vector>

#include "expr/exp_code.h"
#include "expr/exp_ctx.h"
#include "expr/exp_parse_level.h"
#include "expr/exp_text.h"
#include "expr/func_tab.h"

namespace {

// Folding brings types to classes before they are compared: 'D' against 'T' matches because both
// become 'N'. A letter without a case stands only for itself.
char fold(char t) {
  switch (t) {
    case 'D':
    case 'T':
      return 'N';
    case 'M':
      return 'A';
    case 'V':
      return 'O';
    default:
      return t;
  }
}

// Blank, '*' and 0 all mean that no usable type is known yet.
bool is_real(char t) { return t != ' ' && t != '*' && t != 0; }

// Recursive walk over prefix code. types has one entry per code byte, and only entries at node
// starts are written; the others stay 0, which later tells opcodes from operand bytes.
struct NULL_WALK {
  EXP_CTX& ctx;
  const uint8_t* code;
  int32_t length;
  int32_t pos = 0;
  // Once set, nodes return at once and the recursion unwinds without reading further.
  bool bad = false;
  std::vector<char> types;

  char node(char expected) {
    const int32_t start = pos;
    if (bad || length - pos < 2) {
      bad = true;
      return 0;
    }
    const uint32_t op = exp_opcode_at(code + pos);
    pos += 2;
    if (op >= FUNC_COUNT) {
      bad = true;
      return 0;
    }
    const FUNC_DEF& row = func_tab[op];
    int32_t n = 0;
    if (exp_op_is_operand(op)) {
      const int32_t size = exp_operand_size(op, code + pos, length - pos);
      if (size < 0) {
        bad = true;
        return 0;
      }
      pos += size;
    } else if (row.argc < 0) {
      if (pos >= length) {
        bad = true;
        return 0;
      }
      n = code[pos++];
    } else {
      n = row.argc;
    }
    const bool is_case = op == EXP_OP_CASE;
    char known = ' ';
    char known_values = ' ';
    char known_results = ' ';
    int first_blank = -1;
    // Starts of up to 10 arguments fit on the stack; a larger count goes to the vector.
    int32_t local_starts[10];
    std::vector<int32_t> more;
    int32_t* starts = local_starts;
    if (n > 10) {
      more.resize(static_cast<std::size_t>(n));
      starts = more.data();
    }
    auto letter_at = [&](int i) -> char {
      const char c = i < FUNC_ARG_LEN ? row.arg_types[i] : 0;
      return c == 0 ? ' ' : c;
    };
    // CASE has two groups that are typed separately: the tested value with its comparison values,
    // and the results. With n = 6, arguments 0, 1 and 3 are values, and 2, 4 and 5 are results;
    // the last one is a result whatever its parity.
    auto results_group = [&](int i) { return i > 0 && (i % 2 == 0 || i == n - 1); };
    for (int i = 0; i < n && !bad; ++i) {
      const char letter = letter_at(i);
      starts[i] = pos;
      if (is_case) known = results_group(i) ? known_results : known_values;
      // A type learned from an earlier argument takes precedence over the table's letter for the
      // arguments that follow.
      const char t = node(is_real(known) ? letter : known);
      if (is_case) {
        char& group = results_group(i) ? known_results : known_values;
        if (is_real(t) && group == ' ') group = t;
      } else {
        if (letter == ' ' && first_blank < 0) first_blank = i;
        if (first_blank >= 0 && is_real(t) && known == ' ') known = t;
      }
    }
    if (bad) return 0;
    for (int i = 0; i < n; ++i) {
      char& rec = types[static_cast<std::size_t>(starts[i])];
      if (!is_real(rec) && is_real(letter_at(i))) rec = letter_at(i);
    }
    if (is_case) {
      if (is_real(known_values) || is_real(known_results))
        for (int i = 0; i < n; ++i) {
          const char g = results_group(i) ? known_results : known_values;
          if (is_real(g)) types[static_cast<std::size_t>(starts[i])] = g;
        }
    } else if (first_blank >= 0 && is_real(known)) {
      // An argument visited before the type was known gets it only here, so a NULL in front of the
      // argument that settles the type is typed too.
      for (int i = first_blank; i < n; ++i) types[static_cast<std::size_t>(starts[i])] = known;
    }
    char own = row.result_type;
    if (op == EXP_OP_VAR) {
      int32_t sub = 0;
      exp_parse_detail::var_attribute(ctx, (code[start + 2] << 8) | code[start + 3],
                                      (code[start + 4] << 8) | code[start + 5], &own, &sub);
    }
    char& rec = types[static_cast<std::size_t>(start)];
    // A CASE prefers the type of its results to the expected one. A node with a blank first
    // argument and a blank result type follows its arguments.
    if (is_case) {
      if (known_results != ' ')
        rec = known_results;
      else if (is_real(expected))
        rec = expected;
    } else if (first_blank == 0 && own == ' ') {
      rec = known;
    } else if (is_real(expected)) {
      rec = expected;
    } else {
      rec = own;
    }
    // The caller gets the node's own type, not the recorded one, so a type that was merely
    // expected never counts as learned.
    return own;
  }
};

}  // namespace

int expr_types_match(char expected, char given, int object_as_alpha, int both_as_alpha) {
  if (expected == '*' || given == '*' || expected == given) return 1;
  // The two sides are not treated alike: expected 'R' accepts a given 'A', but expected 'A' does
  // not accept a given 'R'.
  if (expected == 'H' || expected == 'R' || (expected == 'O' && (object_as_alpha || both_as_alpha))) expected = 'A';
  if (given == 'H' || (given == 'O' && both_as_alpha)) given = 'A';
  return fold(expected) == fold(given) ? 1 : 0;
}

int null_type_pass(EXP_CTX& ctx, uint8_t* code, int32_t length, char expected) {
  if (!code || length <= 0) return 1;
  NULL_WALK w{ctx, code, length, 0, false, std::vector<char>(static_cast<std::size_t>(length), 0)};
  w.node(expected);
  // The walk finishes before any byte is changed, so code that is cut short or has bytes left over
  // stays as it was.
  if (w.bad || w.pos != length) return 1;
  // Rewrite the untyped NULLs at node starts.
  for (int32_t p = 0; p + 1 < length; ++p) {
    const char t = w.types[static_cast<std::size_t>(p)];
    // The opcode test alone is not enough, because operand bytes can look like an untyped NULL; a
    // 0 entry rules those out.
    if (t == 0 || exp_opcode_at(code + p) != EXP_OP_NULL) continue;
    uint16_t typed = 0;
    switch (t) {
      case 'A':
      case 'H':
        typed = EXP_OP_NULL_A;
        break;
      case 'N':
        typed = EXP_OP_NULL_N;
        break;
      case 'B':
        typed = EXP_OP_NULL_B;
        break;
      case 'D':
        typed = EXP_OP_NULL_D;
        break;
      case 'T':
        typed = EXP_OP_NULL_T;
        break;
      case 'O':
        typed = EXP_OP_NULL_O;
        break;
      default:
        break;
    }
    if (typed) {
      // Opcodes are stored low byte first, unlike a variable's level and index. One two-byte
      // opcode replaces another, so length and offsets stay the same.
      code[p] = static_cast<uint8_t>(typed & 0xFF);
      code[p + 1] = static_cast<uint8_t>(typed >> 8);
    }
  }
  return 0;
}
