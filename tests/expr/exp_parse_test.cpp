// The parser: code built from text, precedence and grouping, argument rules,
// error codes with the caret, literal words and variables.
#include <gtest/gtest.h>

#include "base/text/key_names.h"
#include "base/value/dates.h"
#include "support/exp_text_fixture.h"

namespace {

class ExpParse : public ::testing::Test, public EXP_TEXT_FIXTURE {
 protected:
  void SetUp() override { vars(8, "NNNNAABD"); }
  // The variable of the current task at an index.
  static XCODE v(int i) { return x_var(0, static_cast<uint16_t>(i)); }
  static XCODE bin(uint16_t op, const XCODE& a, const XCODE& b) { return x_call(op, {a, b}); }
  static XCODE un(uint16_t op, const XCODE& a) { return x_call(op, {a}); }
  XCODE num(const char* digits) {
    NUM_TYPE n;
    ctx.num().from_text(n, digits, static_cast<int32_t>(strlen(digits)), "N38.38");
    return x_number(EXP_OP_NUM, n);
  }
};

TEST_F(ExpParse, OperatorsGroupByPrecedenceAndFromTheLeft) {
  const XCODE A = v(1), B = v(2), D = v(4);
  struct CASE {
    const char* text;
    XCODE code;
  } cases[] = {
      {"A+B*D", bin(EXP_OP_ADD, A, bin(EXP_OP_MUL, B, D))},
      {"A-B-D", bin(EXP_OP_SUB, bin(EXP_OP_SUB, A, B), D)},
      {"A*-B+D", bin(EXP_OP_ADD, bin(EXP_OP_MUL, A, un(EXP_OP_NEG, B)), D)},
      {"(A)", A},
      {"(A+B)*D", bin(EXP_OP_MUL, bin(EXP_OP_ADD, A, B), D)},
      {"A-(B-D)", bin(EXP_OP_SUB, A, bin(EXP_OP_SUB, B, D))},
      {"-2", un(EXP_OP_NEG, num("2"))},
      {"  A  +  B ", bin(EXP_OP_ADD, A, B)},
      {"A^B*D", bin(EXP_OP_MUL, bin(68, A, B), D)},
      {"A mod B", bin(EXP_OP_MOD, A, B)},
      {"A<=B OR A<>D", bin(EXP_OP_OR, bin(EXP_OP_LE, A, B), bin(EXP_OP_NE, A, D))},
      {"A>=B and A<B", bin(EXP_OP_AND, bin(EXP_OP_GE, A, B), bin(EXP_OP_LT, A, B))},
      {"- - A", un(EXP_OP_NEG, un(EXP_OP_NEG, A))},
  };
  for (const CASE& c : cases) {
    const PARSED p = parse(c.text);
    EXPECT_EQ(p.err, 0) << c.text;
    EXPECT_EQ(p.code, c.code.b) << c.text;
    EXPECT_EQ(p.remaining, 0) << c.text;
  }
}

TEST_F(ExpParse, NotAppliesToItsOperandOnly) {
  vars(3, "B");
  const PARSED p = parse("NOT A AND B");
  ASSERT_EQ(p.err, 0);
  EXPECT_EQ(p.code, bin(EXP_OP_AND, un(EXP_OP_NOT, v(1)), v(2)).b);
  EXPECT_EQ(p.type, 'B');
}

TEST_F(ExpParse, FunctionCallsWriteOpcodeCountAndArguments) {
  // Len of a text; MIN of variable arity gets its count byte.
  PARSED p = parse("Len('x')");
  ASSERT_EQ(p.err, 0);
  EXPECT_EQ(p.code, x_call(EXP_OP_LEN, {x_text("x")}).b);
  EXPECT_EQ(p.type, 'N');
  p = parse("min(1, 2, A)");
  ASSERT_EQ(p.err, 0);
  EXPECT_EQ(p.code, x_call(79, {num("1"), num("2"), v(1)}).b);
  EXPECT_EQ(p.code[2], 3);
  EXPECT_EQ(p.type, 'N');
  // A blank result type takes the type of the value arguments.
  p = parse("IF(A>1,'a',E)");
  ASSERT_EQ(p.err, 0);
  EXPECT_EQ(p.type, 'A');
  p = parse("THIS()");
  EXPECT_EQ(p.err, 0);
}

struct ERROR_CASE {
  const char* text;
  char type;
  int err;
  int caret;  // offset of the error position in the text
};

TEST_F(ExpParse, ErrorCodesAndTheCaret) {
  const ERROR_CASE cases[] = {
      {"Len('x',)", ' ', EXP_ERR_PAREN, 7},
      {"Len('x'", ' ', EXP_ERR_END, 7},
      {"Len()", ' ', EXP_ERR_VAR, 4},
      {"'x'", 'N', EXP_ERR_TYPE, 3},
      {"A B", ' ', EXP_ERR_LEFT_OVER, 2},
      {"1,5", ' ', EXP_ERR_LEFT_OVER, 1},
      {"THIS", ' ', EXP_ERR_VAR, 0},
      {"A+", ' ', EXP_ERR_END, 2},
      {"", ' ', EXP_ERR_END, 0},
      {"'abc", ' ', EXP_ERR_END, 4},
      {"Nosuch(1)", ' ', EXP_ERR_NO_FUNC, 0},
      {"A+Nosuch(1)", ' ', EXP_ERR_NO_FUNC, 2},
      {"Len('x' 'y')", ' ', EXP_ERR_PAREN, 8},
      {"MID('x' 1, 2)", ' ', EXP_ERR_COMMA, 8},
      {"ABCD", ' ', EXP_ERR_VAR, 0},
      {"Z", ' ', EXP_ERR_VAR, 0},
      {"A+'x'", ' ', EXP_ERR_TYPE, 5},
      {"A='x'", ' ', EXP_ERR_TYPE, 5},
      {"IF(A>1,1,'x')", ' ', EXP_ERR_TYPE, 12},
      {"MIN(1,'a')", ' ', EXP_ERR_TYPE, 9},
      {"'2009/13/45'DATE", ' ', EXP_ERR_DATE, 16},
      {"'25:99:00'TIME", ' ', EXP_ERR_TIME, 14},
      {"'0'FILE", ' ', EXP_ERR_ZERO_REF, 0},
      {"1+'0'EXP", ' ', EXP_ERR_ZERO_REF, 2},
      {"'9'EXP", ' ', EXP_ERR_EXP_RANGE, 6},
      {"'77'CTRL", ' ', EXP_ERR_CTRL, 8},
      {"'no action'ACT", ' ', EXP_ERR_ZERO_REF, 0},
      {"Len(CndRange(A>1,'x'))", ' ', EXP_ERR_CNDRANGE, 13},
      {"ExpCalc(1+1)", ' ', EXP_ERR_EXPCALC, 11},
      {"CallProg('1'PROG)", ' ', EXP_ERR_CALLPROG, 16},
      {"ClipAdd(1,'a',2)", ' ', EXP_ERR_END, 16},
      {"CASE(A,1,2)", ' ', EXP_ERR_COMMA, 10},
      {"CASE(A,1,2,3,4)", ' ', EXP_ERR_END, 15},
      {"IN(A,'TRUE'LOG)", ' ', EXP_ERR_TYPE, 14},
      {"NOT 'x'", ' ', EXP_ERR_TYPE, 7},
  };
  for (const ERROR_CASE& c : cases) {
    const PARSED p = parse(c.text, c.type);
    EXPECT_EQ(p.err, c.err) << c.text;
    EXPECT_EQ(p.caret, c.caret) << c.text;
  }
}

TEST_F(ExpParse, MoreThanThirtyArgumentsIsError85) {
  std::string s = "MAX(1";
  for (int i = 0; i < 29; ++i) s += ",1";
  EXPECT_EQ(parse(s + ")").err, 0);
  const PARSED p = parse(s + ",1)");
  EXPECT_EQ(p.err, EXP_ERR_ARGS);
  // The caret stands at the comma after the thirtieth argument.
  EXPECT_EQ(p.caret, static_cast<int32_t>(s.size()));
  // The count byte holds the arguments read.
  EXPECT_EQ(p.code[2], 30);
}

TEST_F(ExpParse, CaretOfTooComplexAndUnknownRights) {
  PARSED p = parse("1+" + std::string(99, '-') + "A");
  EXPECT_EQ(p.err, EXP_ERR_COMPLEX);
  EXPECT_EQ(p.caret, 2 + 98);
  p = parse("1+'nobody'RIGHT", ' ', 1);
  EXPECT_EQ(p.err, EXP_ERR_RIGHT);
  EXPECT_EQ(p.caret, 15);
}

TEST_F(ExpParse, PendingOperatorsAndNestingAreBounded) {
  // Prefix operators stay pending until their operand: 98 of them are
  // allowed, the 99th is one too many.
  EXPECT_EQ(parse(std::string(98, '-') + "A").err, 0);
  EXPECT_EQ(parse(std::string(99, '-') + "A").err, EXP_ERR_COMPLEX);
  EXPECT_EQ(parse("A+" + std::string(97, '-') + "A").err, 0);
  EXPECT_EQ(parse("A+" + std::string(98, '-') + "A").err, EXP_ERR_COMPLEX);
  std::string nots;
  for (int i = 0; i < 150; ++i) nots += "NOT ";
  EXPECT_EQ(parse(nots + "A").err, EXP_ERR_COMPLEX);
  // Operators of equal precedence are reduced as they come: a long chain is
  // no burden.
  std::string chain;
  for (int i = 0; i < 1000; ++i) chain += "A+";
  EXPECT_EQ(parse(chain + "A").err, 0);
  // Parentheses and argument lists nest at most 100 deep.
  std::string open(99, '('), close(99, ')');
  EXPECT_EQ(parse(open + "A" + close).err, 0);
  std::string deep(100000, '(');
  EXPECT_EQ(parse(deep + "A").err, EXP_ERR_COMPLEX);
  std::string calls;
  for (int i = 0; i < 150; ++i) calls += "Len(Str(";
  EXPECT_EQ(parse(calls).err, EXP_ERR_COMPLEX);
}

TEST_F(ExpParse, CodeLongerThanTheLimitIsError86) {
  // A literal of 32767 characters does not fit with its node.
  std::string big = "'" + std::string(32767, 'x') + "'";
  PARSED p = parse(big);
  EXPECT_EQ(p.err, EXP_ERR_COMPLEX);
  EXPECT_LE(p.code.size(), static_cast<std::size_t>(EXP_CODE_MAX));
  std::string sum = "'" + std::string(30000, 'x') + "'&'" + std::string(3000, 'y') + "'";
  EXPECT_EQ(parse(sum).err, EXP_ERR_COMPLEX);
  std::string fits = "'" + std::string(32000, 'x') + "'";
  p = parse(fits);
  EXPECT_EQ(p.err, 0);
  EXPECT_EQ(p.code.size(), 32004u);
}

TEST_F(ExpParse, ErrorsStillWriteTheCodeReadSoFar) {
  const PARSED p = parse("A+B C");
  EXPECT_EQ(p.err, EXP_ERR_LEFT_OVER);
  EXPECT_EQ(p.code, bin(EXP_OP_ADD, v(1), v(2)).b);
  EXPECT_EQ(p.remaining, 1);
}

TEST_F(ExpParse, TypesOfTheWholeExpression) {
  PARSED p = parse("'x'");
  EXPECT_EQ(p.err, 0);
  EXPECT_EQ(p.type, 'A');
  p = parse("'x'", 'A');
  EXPECT_EQ(p.err, 0);
  p = parse("H", 'N');  // a date variable fits a number
  EXPECT_EQ(p.err, 0);
  EXPECT_EQ(p.type, 'N');
  p = parse("H");
  EXPECT_EQ(p.type, 'D');
  p = parse("NULL()");
  EXPECT_EQ(p.type, '*');
  p = parse("A=1", 'B');
  EXPECT_EQ(p.err, 0);
  EXPECT_EQ(p.type, 'B');
}

TEST_F(ExpParse, VariableLettersAndNumbers) {
  vars(30, "N");
  struct CASE {
    const char* text;
    int index;
  } cases[] = {{"A", 1}, {"AA", 1}, {"B", 2}, {"AB", 2}, {"ab", 2}, {"Z", 26}, {"BA", 27}, {"A1", 1}, {"bd", 30}};
  for (const CASE& c : cases) {
    const PARSED p = parse(c.text);
    EXPECT_EQ(p.err, 0) << c.text;
    EXPECT_EQ(p.code, v(c.index).b) << c.text;
  }
  EXPECT_EQ(parse("BE").err, EXP_ERR_VAR);
  // Variables of the tasks above come first in the flat numbering.
  rt.root_add();
  rt.task(0).vars.resize(3);
  PARSED p = parse("C+D");
  EXPECT_EQ(p.err, 0);
  EXPECT_EQ(p.code, bin(EXP_OP_ADD, x_var(1, 3), x_var(0, 1)).b);
  // A variable reference by number or by letters where V is expected.
  p = parse("VarCurr(4)");
  EXPECT_EQ(p.err, 0);
  EXPECT_EQ(p.code, x_call(49, {x_var_ref(0, 1)}).b);
  p = parse("VarCurr('D'VAR)");
  EXPECT_EQ(p.code, x_call(49, {x_var_ref(0, 1)}).b);
  EXPECT_EQ(parse("VarCurr(99)").err, EXP_ERR_VAR);
  // Only digits at the very start name a variable: after a minus they are a number.
  p = parse("VarCurr(-4)");
  EXPECT_EQ(p.err, 0);
  EXPECT_EQ(p.code, x_call(49, {x_call(EXP_OP_NEG, {num("4")})}).b);
}

TEST_F(ExpParse, VarSetTakesTheTypeOfTheNamedVariable) {
  vars(3, "NAB");
  EXPECT_EQ(parse("VarSet(2,'x')").err, 0);
  EXPECT_EQ(parse("VarSet(2,1)").err, EXP_ERR_TYPE);
  EXPECT_EQ(parse("VarSet('C'VAR,'TRUE'LOG)").err, 0);
  EXPECT_EQ(parse("VarSet('C'VAR,1)").err, EXP_ERR_TYPE);
  // A computed number takes a value of any type.
  EXPECT_EQ(parse("VarSet(1+1,1)").err, 0);
  EXPECT_EQ(parse("VarSet(A,'x')").err, 0);
}

TEST_F(ExpParse, CaseValuesMatchTheSelectorAndResultsTheFirstResult) {
  EXPECT_EQ(parse("CASE(A,1,'a',2,'b','c')").err, 0);
  EXPECT_EQ(parse("CASE(A,1,'a','c')").err, 0);
  EXPECT_EQ(parse("CASE(A,'x','a','c')").err, EXP_ERR_TYPE);
  EXPECT_EQ(parse("CASE(A,1,'a',2,3,'c')").err, EXP_ERR_TYPE);
  // The default fits the results though not the selector.
  EXPECT_EQ(parse("CASE(A,1,'a',2,'b','c')").type, 'A');
  // A value that only fits the results must be the default.
  EXPECT_EQ(parse("CASE(A,1,'a','b','c','d')").err, EXP_ERR_TYPE);
}

TEST_F(ExpParse, LiteralsByTheirWords) {
  struct CASE {
    const char* text;
    XCODE code;
  } cases[] = {
      {"'it''s'", x_text("it's")},
      {"'abc'XYZ", x_text("abc")},
      {"'ab'STR", XCODE().op(EXP_OP_ALPHA_W1).byte(2).bytes("ab", 2)},
      {"'t'LOG", x_bool(true)},
      {"'false'L", x_bool(false)},
      {"''LOG", x_bool(false)},
      {"'3'FILE", x_number(EXP_OP_FILE, num_int(3))},
      {"'3'DBF", x_number(EXP_OP_FILE, num_int(3))},
      {"'5'EXP", XCODE()},
      {"'12:30:05'TIME", x_number(EXP_OP_TIME, num_int(12 * 3600 + 30 * 60 + 5))},
      {"'ml'MODE", XCODE().op(EXP_OP_MODES).byte(2).bytes("ML", 2)},
  };
  rt.current().add_expr(x_int(1));
  for (int i = 0; i < 5; ++i) rt.current().add_expr(x_int(1));
  cases[8].code = x_number(EXP_OP_EXP_NUM, num_int(5));
  for (const CASE& c : cases) {
    const PARSED p = parse(c.text);
    EXPECT_EQ(p.err, 0) << c.text;
    EXPECT_EQ(p.code, c.code.b) << c.text;
  }
}

TEST_F(ExpParse, DateLiteralsReadByDateMode) {
  record.runtime.set(SET_DATE_MODE, 'A');
  record.rebind_settings();
  PARSED p = parse("'12/31/2009'DATE");
  ASSERT_EQ(p.err, 0);
  EXPECT_EQ(p.type, 'D');
  NUM_TYPE n;
  exp_num_operand_read(p.code.data() + 2, n);
  EXPECT_EQ(num_short_value(n), date_to_days(2009, 12, 31, 0, false));
  record.runtime.set(SET_DATE_MODE, 'E');
  record.rebind_settings();
  EXPECT_EQ(parse("'12/31/2009'DATE").err, EXP_ERR_DATE);
  EXPECT_EQ(parse("'31/12/2009'DATE").err, 0);
}

TEST_F(ExpParse, ReferencesToActionsControlsErrorsAndKeys) {
  text.actions = {{21, "Zoom"}, {7, "Zoom window"}, {9, "Exit"}};
  text.controls = {{12, {1, 4}}};
  text.errors = {{3, "Duplicate index"}};
  PARSED p = parse("'zo'ACT");
  ASSERT_EQ(p.err, 0);
  EXPECT_EQ(p.code, XCODE().op(EXP_OP_ACTION).be16(21).b);
  p = parse("'12'CTRL");
  ASSERT_EQ(p.err, 0);
  EXPECT_EQ(p.code, XCODE().op(EXP_OP_CTRL).be16(1).be16(4).b);
  p = parse("'Duplicate index'ERR");
  ASSERT_EQ(p.err, 0);
  EXPECT_EQ(p.code, XCODE().op(EXP_OP_ERROR_CODE).byte(3).b);
  char name[40];
  int n = 0;
  for (int k = 1; k < KEY_CODE_COUNT && n == 0; ++k) {
    n = kbd_key_name(k, name, 40);
    if (n > 0 && kbd_key_by_name(name, n) != k) n = 0;
  }
  ASSERT_GT(n, 0);
  p = parse("'" + std::string(name, static_cast<std::size_t>(n)) + "'KBD");
  ASSERT_EQ(p.err, 0);
  EXPECT_EQ(p.code, XCODE().op(EXP_OP_KEY).byte(static_cast<uint8_t>(kbd_key_by_name(name, n))).b);
}

TEST_F(ExpParse, ReferencePairsOfFilesAndPrograms) {
  // Without components every object is the application's own.
  PARSED p = parse("'4'DSOURCE");
  ASSERT_EQ(p.err, 0);
  XCODE want;
  want.op(EXP_OP_FILE_COMP);
  uint8_t buf[21];
  want.bytes(buf, static_cast<std::size_t>(exp_num_operand_write(EXP_OP_FILE_COMP, num_int(4), false, buf)));
  want.bytes(buf, static_cast<std::size_t>(exp_num_operand_write(EXP_OP_FILE_COMP, num_int(-1), false, buf)));
  EXPECT_EQ(p.code, want.b);
  EXPECT_EQ(parse("'0,1'PROG").err, EXP_ERR_ZERO_REF);
  EXPECT_EQ(parse("CallProg('1,0'PROG)").err, EXP_ERR_CALLPROG);
  text.components = 1;
  EXPECT_EQ(parse("CallProg('1'PROG)").err, 0);
  EXPECT_EQ(parse("'9'EXP").err, 0);  // components: numbers beyond the task are not checked
}

TEST_F(ExpParse, RightsByNameUnderStrictReferences) {
  text.add_right(0, 501, "Manager");
  text.add_right(0, 502, "Clerk");
  PARSED p = parse("'clerk'RIGHT", ' ', 1);
  ASSERT_EQ(p.err, 0);
  NUM_TYPE n;
  const int32_t size = exp_num_operand_read(p.code.data() + 2, n);
  EXPECT_EQ(num_short_value(n), 2);
  exp_num_operand_read(p.code.data() + 2 + size, n);
  EXPECT_EQ(num_short_value(n), -1);
  EXPECT_EQ(parse("'nobody'RIGHT", ' ', 1).err, EXP_ERR_RIGHT);
  EXPECT_EQ(parse("'nobody'RIGHT", ' ', 0).err, 0);
  EXPECT_EQ(parse("'2'RIGHTNUM", ' ', 1).err, 0);
}

TEST_F(ExpParse, NumbersIgnoreTheContextsSeparators) {
  record.runtime.set(SET_DECIMAL_SEP, ',');
  record.runtime.set(SET_THOUSAND_SEP, '.');
  record.rebind_settings();
  const PARSED p = parse("1.5");
  ASSERT_EQ(p.err, 0);
  EXPECT_EQ(p.code, x_number(EXP_OP_NUM, num_dec("1.5")).b);
  EXPECT_EQ(parse("1,5").err, EXP_ERR_LEFT_OVER);
  // Restored afterwards.
  EXPECT_EQ(record.decimal_separator(), ',');
  EXPECT_EQ(record.thousand_separator(), '.');
  NUM_TYPE half;
  ctx.num().from_text(half, "1,5", 3, "N5.2");
  EXPECT_EQ(num_hexs(half), num_hexs(num_dec("1.5")));
}

TEST_F(ExpParse, ReportShowsTheErrorAndMovesTheCaret) {
  text.editor = true;
  const PARSED p = parse("A+Nosuch(1)", ' ', 0, 1);
  EXPECT_EQ(p.err, EXP_ERR_NO_FUNC);
  EXPECT_EQ(text.messages, std::vector<int32_t>{EXP_ERR_NO_FUNC});
  std::vector<int32_t> moves{EXP_ACT_CARET_END};
  moves.insert(moves.end(), 9, EXP_ACT_CARET_LEFT);
  EXPECT_EQ(text.posted, moves);
  // Without reporting nothing is shown.
  text.messages.clear();
  parse("A+", ' ', 0, 0);
  EXPECT_TRUE(text.messages.empty());
}

TEST_F(ExpParse, NamesUseCountIsTakenForTheCallAndGivenBack) {
  EXPECT_EQ(expr_names_users(ctx), 0);
  parse("A");
  EXPECT_EQ(text.acquires, 1);
  EXPECT_EQ(text.releases, 1);
  EXPECT_EQ(expr_names_users(ctx), 0);
  text.default_ctx = false;
  parse("A");
  EXPECT_EQ(text.acquires, 1);
}

// The count is each context's own: a second context takes its own first
// use and acquires for itself; a release on a context that took nothing
// gives nothing back, and the last release of each context gives back what
// its first take acquired.
TEST_F(ExpParse, NamesUseCountIsEachContextsOwn) {
  EXP_CTX other{nullptr};
  EXPECT_EQ(expr_names_take(ctx), 1);
  EXPECT_EQ(expr_names_take(ctx), 0);
  EXPECT_EQ(text.acquires, 1);
  expr_names_release(other);  // took nothing
  EXPECT_EQ(text.releases, 0);
  EXPECT_EQ(expr_names_users(other), 0);
  EXPECT_EQ(expr_names_take(other), 1);
  EXPECT_EQ(text.acquires, 2);
  expr_names_release(ctx);
  EXPECT_EQ(text.releases, 0);
  EXPECT_EQ(expr_names_users(ctx), 1);
  expr_names_release(ctx);
  EXPECT_EQ(text.releases, 1);
  expr_names_release(ctx);  // one more than it took
  EXPECT_EQ(text.releases, 1);
  EXPECT_EQ(expr_names_users(ctx), 0);
  EXPECT_EQ(expr_names_users(other), 1);
  expr_names_release(other);
  EXPECT_EQ(text.releases, 2);
  // An acquisition refused holds nothing: its release gives nothing back.
  text.refuse_acquire = true;
  EXPECT_EQ(expr_names_take(ctx), 1);
  expr_names_release(ctx);
  EXPECT_EQ(text.acquires, 3);
  EXPECT_EQ(text.releases, 2);
}

TEST_F(ExpParse, NullTakesTheTypeItsPlaceCallsFor) {
  struct CASE {
    const char* text;
    char type;
    uint16_t typed;
    int at;  // offset of the NULL's opcode
  } cases[] = {
      {"NULL()", 'N', EXP_OP_NULL_N, 0},
      {"NULL()", ' ', EXP_OP_NULL, 0},
      {"NULL()", 'D', EXP_OP_NULL_D, 0},
      {"IF(A>1,NULL(),'x')", ' ', EXP_OP_NULL_A, 0},
      {"IF(A>1,'x',NULL())", ' ', EXP_OP_NULL_A, 0},
      {"H=NULL()", ' ', EXP_OP_NULL_D, 8},
      {"Len(NULL())", ' ', EXP_OP_NULL_A, 2},
      {"NULL()+1", ' ', EXP_OP_NULL_N, 2},
  };
  for (const CASE& c : cases) {
    PARSED p = parse(c.text, c.type);
    ASSERT_EQ(p.err, 0) << c.text;
    int at = c.at;
    if (std::string(c.text).rfind("IF", 0) == 0) {
      // IF, its condition (> of a variable and a number), then the branches.
      for (at = 2; at + 1 < static_cast<int>(p.code.size()); ++at)
        if (exp_opcode_at(p.code.data() + at) >= EXP_OP_NULL && exp_opcode_at(p.code.data() + at) <= EXP_OP_NULL_T)
          break;
    }
    EXPECT_EQ(exp_opcode_at(p.code.data() + at), c.typed) << c.text;
  }
  // A code without NULL is left alone; BufSetDate keeps its opcode.
  PARSED p = parse("BufSetDate(1,1,NULL(),1)");
  ASSERT_EQ(p.err, 0);
  EXPECT_EQ(exp_opcode_at(p.code.data()), 429);
}

}  // namespace
