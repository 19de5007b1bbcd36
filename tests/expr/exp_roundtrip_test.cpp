// Random expression trees, built as code straight from the function table's
// argument and result letters, printed in mode 'N' and parsed back: the
// parser must give the very same code.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/exp_text_fixture.h"

namespace {

// The position of a letter here is its index in the generator's tables of variables and functions,
// so a letter added here needs those arrays of five and the picks of five enlarged too.
const char TYPES[] = "ANBDT";

// strchr also finds the terminating zero, so without the first test an empty letter would pass as
// a type.
bool simple_letter(char c) { return c && std::strchr(TYPES, c) != nullptr; }

// Functions with the result letter H serve wherever an alpha value is wanted.
char result_letter(const FUNC_DEF& row) { return row.result_type == 'H' ? 'A' : row.result_type; }

// Rows that the generator may call: named functions of fixed arity whose
// argument and result letters are plain types, found by their own name,
// without rules of their own in the parser.
bool usable(int op) {
  const FUNC_DEF& row = func_tab[op];
  if (row.prec != 0 || row.name[0] == 0 || row.argc < 0) return false;
  switch (op) {
    case 168: case 219: case 242: case 273: case 274: case 305: case 308: case 338:
    case 461: case 462: case 497: case 498:
      return false;
    default:
      break;
  }
  if (op >= EXP_OP_NULL && op <= EXP_OP_NULL_T) return false;
  if (op == EXP_OP_NULL_O) return false;
  if (!simple_letter(result_letter(row))) return false;
  for (int i = 0; i < row.argc; ++i)
    if (!simple_letter(row.arg_types[i])) return false;
  // A letter after the last counted argument rules the row out; the length test comes first
  // because the arguments may fill the whole field.
  if (row.argc < FUNC_ARG_LEN && row.arg_types[row.argc] != 0) return false;
  // The length is bounded because a name may fill its field without a terminator.
  const auto n = static_cast<int32_t>(strnlen(row.name, FUNC_NAME_LEN));
  // If two rows share a name, the lookup gives just one of them; a tree with the other would parse
  // back to a different code.
  return func_find_name(row.name, n) == op;
}

class TREE_GEN {
 public:
  // The seed fixes the sequence of draws, so a failing tree comes again on the next run with the
  // same standard library.
  TREE_GEN(EXP_CTX& ctx, uint32_t seed) : ctx_(ctx), rng_(seed) {
    for (int op = 1; op < FUNC_COUNT; ++op)
      if (usable(op)) by_type_[index_of(result_letter(func_tab[op]))].push_back(op);
  }

  // Variables of each type: (level, index).
  std::vector<std::pair<int, int>> vars[5];

  XCODE gen(char t, int depth) {
    size_ = 0;
    return node(t, depth);
  }

  static int index_of(char t) { return static_cast<int>(std::strchr(TYPES, t) - TYPES); }

 private:
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

  XCODE leaf(char t) {
    const auto& vs = vars[index_of(t)];
    // About one leaf in three is a variable, provided that the type has any.
    if (!vs.empty() && pick(3) == 0) {
      const auto& v = vs[static_cast<std::size_t>(pick(static_cast<int>(vs.size())))];
      return x_var(static_cast<uint16_t>(v.first), static_cast<uint16_t>(v.second));
    }
    switch (t) {
      case 'N': {
        std::string digits = std::to_string(pick(100000));
        if (pick(2)) {
          // Decimals as the unparser writes them: no trailing zeros.
          std::string frac = std::to_string(pick(1000));
          while (!frac.empty() && frac.back() == '0') frac.pop_back();
          // A pick of 250 becomes 25 and is written as .25; a pick of 0 is stripped to nothing and
          // must not leave a bare point.
          if (!frac.empty()) digits += "." + frac;
        }
        NUM_TYPE n;
        ctx_.num().from_text(n, digits.data(), static_cast<int32_t>(digits.size()), "N38.38");
        return x_number(EXP_OP_NUM, n);
      }
      case 'A': {
        // The set is heavy in quotes, commas, parentheses and operators, which would upset the
        // parser if a literal were not quoted properly.
        static const char chars[] = "abcXYZ019 '',.()+-*/=<>&^_%\"";
        std::string s;
        const int len = pick(12);
        for (int i = 0; i < len; ++i) s += chars[pick(static_cast<int>(sizeof chars - 1))];
        // This second literal form prints with the word TRANS and holds its length in one byte,
        // enough for the 11 characters at most made here.
        if (pick(6) == 0) return XCODE().op(EXP_OP_ALPHA_W1).byte(static_cast<uint8_t>(s.size())).bytes(s.data(), s.size());
        return x_text(s);
      }
      case 'B':
        return x_bool(pick(2) != 0);
      case 'D':
        // Day numbers start at 1, so the zero date is never generated.
        return x_number(EXP_OP_DATE, num_int(1 + pick(3652059)));
      default:
        // Seconds of one day, 0 to 86399, the last being 23:59:59.
        return x_number(EXP_OP_TIME, num_int(pick(86400)));
    }
  }

  XCODE node(char t, int depth) {
    // The size test is a brake, not an exact limit: size_ grows only when a function call is
    // finished, and nested calls are counted again in the outer one.
    if (depth <= 0 || size_ > 1500 || pick(4) == 0) return leaf(t);
    --depth;
    const int kind = pick(10);
    if (kind == 0) {
      return x_call(EXP_OP_IF, {node('B', depth), node(t, depth), node(t, depth)});
    }
    // Kinds 1 to 4 make operators and 5 to 9 named functions; dates and times have no operators
    // here and fall through to the functions.
    if (kind <= 4) {
      switch (t) {
        case 'N': {
          static const uint16_t ops[] = {EXP_OP_ADD, EXP_OP_SUB, EXP_OP_MUL, EXP_OP_DIV, EXP_OP_MOD, 68};
          if (pick(6) == 0) return x_call(EXP_OP_NEG, {node('N', depth)});
          if (pick(8) == 0) {
            // MIN and MAX take two or more.
            std::vector<XCODE> args;
            const int n = 2 + pick(3);
            XCODE c;
            // The number of arguments is part of the code and stands before them.
            c.op(static_cast<uint16_t>(79 + pick(2))).byte(static_cast<uint8_t>(n));
            for (int i = 0; i < n; ++i) c.append(node('N', depth));
            return c;
          }
          return x_call(ops[pick(6)], {node('N', depth), node('N', depth)});
        }
        case 'A':
          return x_call(EXP_OP_CONCAT, {node('A', depth), node('A', depth)});
        case 'B': {
          const int k = pick(4);
          if (k == 0) return x_call(EXP_OP_NOT, {node('B', depth)});
          if (k == 1) return x_call(pick(2) ? EXP_OP_AND : EXP_OP_OR, {node('B', depth), node('B', depth)});
          const char x = TYPES[pick(5)];
          // Both sides get the same type, and the six comparison codes must follow one another
          // from EXP_OP_EQ.
          return x_call(static_cast<uint16_t>(EXP_OP_EQ + pick(6)), {node(x, depth), node(x, depth)});
        }
        default:
          break;
      }
    }
    const auto& rows = by_type_[index_of(t)];
    if (rows.empty()) return leaf(t);
    const int op = rows[static_cast<std::size_t>(pick(static_cast<int>(rows.size())))];
    const FUNC_DEF& row = func_tab[op];
    XCODE c;
    c.op(static_cast<uint16_t>(op));
    for (int i = 0; i < row.argc; ++i) c.append(node(row.arg_types[i], depth));
    size_ += c.size();
    return c;
  }

  EXP_CTX& ctx_;
  std::mt19937 rng_;
  std::vector<int> by_type_[5];
  int32_t size_ = 0;
};

std::string hex(const std::vector<uint8_t>& b) {
  std::string s;
  char buf[4];
  for (uint8_t x : b) {
    // Two digits, a blank and the terminator fill the four bytes.
    std::snprintf(buf, sizeof buf, "%02X ", x);
    s += buf;
  }
  return s;
}

class ExpRoundTrip : public ::testing::Test, public EXP_TEXT_FIXTURE {};

TEST_F(ExpRoundTrip, RandomTreesPrintAndParseBackToTheSameCode) {
  // Two tasks: the parent's variables come first in the flat numbering.
  rt.root_add();
  vars(40, "ANBDT", 1);
  // The letters run in the opposite order to the parent's, so mixing up the two levels mostly
  // gives a variable of another type.
  vars(60, "TDBNA", 0);
  TREE_GEN gen(ctx, 20261215);
  for (int level = 0; level < 2; ++level) {
    // The current task is last in the chain: level 0 takes the last element and level 1 the parent
    // before it.
    auto& task = *rt.chain[rt.chain.size() - 1 - static_cast<std::size_t>(level)];
    for (std::size_t i = 0; i < task.vars.size(); ++i)
      gen.vars[TREE_GEN::index_of(task.vars[i].attr)].push_back({level, static_cast<int>(i + 1)});
  }
  int failures = 0;
  const int trees = 100000;
  // Five failures end the run, which keeps the log readable.
  for (int k = 0; k < trees && failures < 5; ++k) {
    const char t = TYPES[k % 5];
    // Types repeat every 5 trees and depths every 6, so all 30 pairs of the two occur.
    const XCODE code = gen.gen(t, 1 + k % 6);
    const std::string text_n = print(code, 'N', 32767);
    const PARSED p = parse(text_n, t);
    // Comparing the code matters as much as the error: a text that lost its parentheses can parse
    // well and still mean another tree.
    if (p.err != 0 || p.code != code.b) {
      ++failures;
      ADD_FAILURE() << "tree " << k << " type " << t << "\n text: " << text_n << "\n err " << p.err
                    << " at " << p.caret << "\n want: " << hex(code.b) << "\n got:  " << hex(p.code);
    }
  }
  EXPECT_EQ(failures, 0);
}

}  // namespace
