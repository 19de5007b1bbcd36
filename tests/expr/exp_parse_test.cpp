// The parser: code built from text, precedence and grouping, argument rules,
// error codes with the caret, literal words and variables.
#include <gtest/gtest.h>

#include "base/text/key_names.h"
#include "base/value/dates.h"
#include "props/forms/dsp.h"
#include "repository/app/repos.h"
#include "repository/apps/comp_info.h"
#include "repository/apps/ctl_app.h"
#include "repository/apps/hooks.h"
#include "support/exp_text_app_fixture.h"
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
      {"'ab'TRANS", XCODE().op(EXP_OP_ALPHA_W1).byte(2).bytes("ab", 2)},
      {"'t'LOG", x_bool(true)},
      {"'false'L", x_bool(false)},
      {"''LOG", x_bool(false)},
      {"'3'FILE", x_number(EXP_OP_FILE, num_int(3))},
      {"'3'TABLE", x_number(EXP_OP_FILE, num_int(3))},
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
  // The constant file's actions: the shortest name the text starts, whatever
  // the lower codes of longer ones ("Select left" is 4, "Select" 42).
  struct ACTION_CASE {
    const char* text;
    uint16_t code;
  } actions[] = {{"'zo'ACT", 34}, {"'sel'ACT", 42}, {"'SELECT TO E'ACT", 7}, {"'ex'ACT", 14}, {"'Exit s'ACT", 28}};
  for (const ACTION_CASE& c : actions) {
    const PARSED p = parse(c.text);
    ASSERT_EQ(p.err, 0) << c.text;
    EXPECT_EQ(p.code, XCODE().op(EXP_OP_ACTION).be16(c.code).b) << c.text;
  }
  // Controls numbered over the chain's forms, the root's first: 5 on the
  // root's form, 10 on the current task's.
  rt.root_add();
  DSP root_form, form;
  for (int i = 0; i < 5; ++i) root_form.items()->append();
  for (int i = 0; i < 10; ++i) form.items()->append();
  rt.task(0).rt.form = &root_form;
  rt.current().rt.form = &form;
  PARSED p = parse("'4'CTRL");
  ASSERT_EQ(p.err, 0);
  EXPECT_EQ(p.code, XCODE().op(EXP_OP_CTRL).be16(1).be16(4).b);
  p = parse("'12'CTRL");
  ASSERT_EQ(p.err, 0);
  EXPECT_EQ(p.code, XCODE().op(EXP_OP_CTRL).be16(0).be16(7).b);
  EXPECT_EQ(parse("'16'CTRL").err, EXP_ERR_CTRL);
  rt.task(0).rt.form = nullptr;
  rt.current().rt.form = nullptr;
  // The database error kinds by their texts: the shortest text the given
  // one starts ("Record locked" before "Record updated").
  p = parse("'Duplicate key'ERR");
  ASSERT_EQ(p.err, 0);
  EXPECT_EQ(p.code, XCODE().op(EXP_OP_ERROR_CODE).byte(5).b);
  p = parse("'record'ERR");
  ASSERT_EQ(p.err, 0);
  EXPECT_EQ(p.code, XCODE().op(EXP_OP_ERROR_CODE).byte(1).b);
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

// The code of a data-file reference pair: the number and the component.
XCODE file_pair(int32_t n, int32_t comp) {
  XCODE c;
  c.op(EXP_OP_FILE_COMP);
  uint8_t buf[21];
  c.bytes(buf, static_cast<std::size_t>(exp_num_operand_write(EXP_OP_FILE_COMP, num_int(n), false, buf)));
  c.bytes(buf, static_cast<std::size_t>(exp_num_operand_write(EXP_OP_FILE_COMP, num_int(comp), false, buf)));
  return c;
}

TEST_F(ExpParse, ReferencePairsOfFilesAndPrograms) {
  // Without an application an object is no one's.
  PARSED p = parse("'4'DSOURCE");
  ASSERT_EQ(p.err, 0);
  EXPECT_EQ(p.code, file_pair(4, COMP_NONE).b);
  EXPECT_EQ(parse("'0,1'PROG").err, EXP_ERR_ZERO_REF);
  EXPECT_EQ(parse("CallProg('1'PROG)").err, EXP_ERR_CALLPROG);
  EXPECT_EQ(parse("'9'EXP").err, EXP_ERR_EXP_RANGE);
}

// An application of four data files and two programs, without components:
// every object is its own, a program by its identity too.
TEST(ExpParseOwn, ReferencePairsOfFilesAndPrograms) {
  std::string files;
  for (int i = 1; i <= 4; ++i)
    files += std::string(i > 1 ? "," : "") + R"({"id": )" + std::to_string(i) + R"(, "name": "File )" +
             std::to_string(i) + R"(", "fields": [{"name": "Id", "attribute": "N", "picture": "6"}]})";
  EXP_TEXT_APP_FIXTURE f(R"({"name": "Own objects", "database": "Sample", "files": [)" + files + R"(], "programs": [
    {"id": 1, "name": "First", "kind": "B", "task": {"id": 1, "name": "First"}},
    {"id": 7, "name": "Second", "kind": "B", "task": {"id": 1, "name": "Second"}}]})");
  ASSERT_EQ(f.app.error, "");
  PARSED p = f.parse("'4'DSOURCE");
  ASSERT_EQ(p.err, 0);
  EXPECT_EQ(p.code, file_pair(4, COMP_OWN).b);
  EXPECT_EQ(f.parse("'0,1'PROG").err, EXP_ERR_ZERO_REF);
  // The first program is refused as CallProg's by its number and by its
  // identity; the second program's identity is its id.
  EXPECT_EQ(f.parse("CallProg('1,0'PROG)").err, EXP_ERR_CALLPROG);
  EXPECT_EQ(f.parse("CallProg('1'PROG)").err, EXP_ERR_CALLPROG);
  EXPECT_EQ(f.parse("CallProg('2,0'PROG)").err, 0);
  p = f.parse("'2,0'PROG");
  ASSERT_EQ(p.err, 0);
  NUM_TYPE n;
  exp_num_operand_read(p.code.data() + 2, n);
  EXPECT_EQ(num_short_value(n), 7);
  EXPECT_EQ(f.parse("'9'EXP").err, EXP_ERR_EXP_RANGE);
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
  ASSERT_FALSE(lines_of({EXP_ERR_NO_FUNC})[0].empty());
  EXPECT_EQ(text.lines, lines_of({EXP_ERR_NO_FUNC}));
  std::vector<int32_t> moves{EXP_ACT_CARET_END};
  moves.insert(moves.end(), 9, EXP_ACT_CARET_LEFT);
  EXP_QUEUED q = queued();
  EXPECT_EQ(q.actions, moves);
  EXPECT_EQ(q.chars, "");
  // With the editor closed the error is shown, the caret left alone.
  text.lines.clear();
  text.editor = false;
  parse("A+", ' ', 0, 1);
  EXPECT_EQ(text.lines, lines_of({EXP_ERR_END}));
  EXPECT_TRUE(queued().actions.empty());
  // Without reporting nothing is shown.
  text.lines.clear();
  text.editor = true;
  parse("A+", ' ', 0, 0);
  EXPECT_TRUE(text.lines.empty());
  EXPECT_TRUE(queued().actions.empty());
}

// Without an application there are no rights to acquire: the first user
// holds nothing and its release gives nothing back (a release of what was
// not acquired would end the process).
TEST_F(ExpParse, AnAcquisitionRefusedHoldsNothing) {
  ASSERT_EQ(ctl_vec().get_app(0), nullptr);
  EXPECT_EQ(expr_names_take(ctx), 1);
  EXPECT_EQ(expr_names_users(ctx), 1);
  expr_names_release(ctx);
  EXPECT_EQ(expr_names_users(ctx), 0);
  EXPECT_EQ(parse("'x'RIGHT", ' ', 1).err, EXP_ERR_RIGHT);
}

// The rights Manager and Clerk, and a component.
class ExpParseNames : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(names.error(), "");
    ASSERT_NE(rights(), nullptr);
  }
  static REPOS* rights() { return EXP_TEXT_NAMES_APP::rights(); }

  EXP_TEXT_NAMES_APP names{{"Manager", "Clerk"}};
  EXP_TEXT_APP_FIXTURE& f = names.f;
};

TEST_F(ExpParseNames, ComponentsLeaveNumbersUnchecked) {
  ASSERT_NE(app_table_has_components(), 0);
  EXPECT_EQ(f.parse("CallProg('1'PROG)").err, 0);
  EXPECT_EQ(f.parse("'9'EXP").err, 0);  // components: numbers beyond the task are not checked
}

TEST_F(ExpParseNames, RightsByNameUnderStrictReferences) {
  PARSED p = f.parse("'clerk'RIGHT", ' ', 1);
  ASSERT_EQ(p.err, 0);
  NUM_TYPE n;
  const int32_t size = exp_num_operand_read(p.code.data() + 2, n);
  EXPECT_EQ(num_short_value(n), 2);
  exp_num_operand_read(p.code.data() + 2 + size, n);
  EXPECT_EQ(num_short_value(n), -1);
  EXPECT_EQ(f.parse("'nobody'RIGHT", ' ', 1).err, EXP_ERR_RIGHT);
  EXPECT_EQ(f.parse("'nobody'RIGHT", ' ', 0).err, 0);
  EXPECT_EQ(f.parse("'2'ACCESS", ' ', 1).err, 0);
}

// A parse takes the names for the call (a right is found by its name) and
// gives back the rights it acquired; a context that is not the default
// one takes none (the name is not found).
TEST_F(ExpParseNames, NamesUseCountIsTakenForTheCallAndGivenBack) {
  EXPECT_EQ(expr_names_users(f.ctx), 0);
  EXPECT_EQ(f.parse("'Manager'RIGHT", ' ', 1).err, 0);
  EXPECT_EQ(expr_names_users(f.ctx), 0);
  EXPECT_EQ(rights()->flags_depth(), 0);
  GCTX other(2.0);
  {
    GCTX_USE use(&other);
    EXP_PARSER parser(other.evaluator);
    std::vector<uint8_t> buf(EXP_CODE_ROOM);
    const std::string t = "'Manager'RIGHT";
    int32_t len = 0, remaining = static_cast<int32_t>(t.size()), aux = 0;
    char type = ' ';
    EXPECT_EQ(parser.text_to_expr(buf.data(), &len, &type, t.data(), &remaining, 1, &aux, 0), EXP_ERR_RIGHT);
    EXPECT_EQ(rights()->flags_depth(), 0);
  }
}

// The count is each context's own: a second context takes its own first
// use and acquires for itself; a release on a context that took nothing
// gives nothing back, and the last release of each context gives back what
// its first take acquired (the rights repository's levels).
TEST_F(ExpParseNames, NamesUseCountIsEachContextsOwn) {
  EXP_CTX& ctx = f.ctx;
  EXP_CTX other{nullptr};
  EXPECT_EQ(expr_names_take(ctx), 1);
  EXPECT_EQ(expr_names_take(ctx), 0);
  EXPECT_EQ(rights()->flags_depth(), 1);
  expr_names_release(other);  // took nothing
  EXPECT_EQ(rights()->flags_depth(), 1);
  EXPECT_EQ(expr_names_users(other), 0);
  EXPECT_EQ(expr_names_take(other), 1);
  EXPECT_EQ(rights()->flags_depth(), 2);
  expr_names_release(ctx);
  EXPECT_EQ(rights()->flags_depth(), 2);
  EXPECT_EQ(expr_names_users(ctx), 1);
  expr_names_release(ctx);
  EXPECT_EQ(rights()->flags_depth(), 1);
  expr_names_release(ctx);  // one more than it took
  EXPECT_EQ(rights()->flags_depth(), 1);
  EXPECT_EQ(expr_names_users(ctx), 0);
  EXPECT_EQ(expr_names_users(other), 1);
  expr_names_release(other);
  EXPECT_EQ(rights()->flags_depth(), 0);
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
