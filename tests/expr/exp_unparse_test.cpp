// The unparser: both modes, parentheses, literals and their words, variable
// letters, numbers, cutting at the buffer, and right names.
#include <gtest/gtest.h>

#include "base/text/key_names.h"
#include "base/value/dates.h"
#include "settings/users/usr_rights.h"
#include "repository/apps/comp_info.h"
#include "repository/apps/ctl_app.h"
#include "rt/task/task_tree.h"
#include "support/exp_text_app_fixture.h"
#include "support/exp_text_fixture.h"

namespace {

// Code is printed over variables that have types but no names: A to D are numeric, E and F alpha,
// G logical and H a date. That is enough for mode 'N', which writes letters; mode 'E' needs names
// and is tested on a real task.
class ExpUnparse : public ::testing::Test, public EXP_TEXT_FIXTURE {
 protected:
  void SetUp() override { vars(8, "NNNNAABD"); }
  // Level 0 is the current task and the index counts from 1, so v(1) is A.
  static XCODE v(int i) { return x_var(0, static_cast<uint16_t>(i)); }
  static XCODE bin(uint16_t op, const XCODE& a, const XCODE& b) { return x_call(op, {a, b}); }
  static XCODE un(uint16_t op, const XCODE& a) { return x_call(op, {a}); }
};

// A program whose task's columns are Qty, Price, Rate and Total (the
// variables A to D): display text shows their names.
constexpr const char* kNamed = R"({"name": "Field names", "programs": [{"id": 1, "name": "Names", "kind": "B",
  "task": {"id": 1, "name": "Names", "expressions": ["A+2"],
    "columns": [{"name": "Qty", "attribute": "N", "picture": "6"}, {"name": "Price", "attribute": "N", "picture": "6"},
      {"name": "Rate", "attribute": "N", "picture": "6"}, {"name": "Total", "attribute": "N", "picture": "6"}]}}]})";

// Opens a program of a built application, because display text takes the names of variables from
// the task's columns.
class ExpUnparseNamed : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(f.app.error, "");
    ASSERT_TRUE(f.app.open(1));
  }
  void TearDown() override {
    while (task_tree_depth(f.app.ctx().tree) > 0) f.app.close();
  }
  static XCODE v(int i) { return x_var(0, static_cast<uint16_t>(i)); }
  static XCODE bin(uint16_t op, const XCODE& a, const XCODE& b) { return x_call(op, {a, b}); }
  static XCODE un(uint16_t op, const XCODE& a) { return x_call(op, {a}); }

  EXP_TEXT_APP_FIXTURE f{kNamed};
};

TEST_F(ExpUnparseNamed, OperatorsInBothModes) {
  const XCODE A = v(1), B = v(2), D = v(4);
  // n is the text of mode 'N' and e that of mode 'E'. Parentheses appear where the tree needs
  // them: A-(B-D) keeps its pair, (A-B)-D loses it since subtraction groups from the left. The
  // codes need not make sense by type; Qty AND Price joins two numbers.
  struct CASE {
    XCODE code;
    const char* n;
    const char* e;
  } cases[] = {
      {bin(EXP_OP_ADD, A, bin(EXP_OP_MUL, B, D)), "A+B*D", "Qty + Price * Total"},
      {bin(EXP_OP_SUB, A, bin(EXP_OP_SUB, B, D)), "A-(B-D)", "Qty - (Price - Total)"},
      {bin(EXP_OP_SUB, bin(EXP_OP_SUB, A, B), D), "A-B-D", "Qty - Price - Total"},
      {bin(EXP_OP_OR, bin(EXP_OP_AND, A, B), D), "A AND B OR D", "Qty AND Price OR Total"},
      {bin(EXP_OP_AND, bin(EXP_OP_OR, A, B), D), "(A OR B) AND D", "(Qty OR Price) AND Total"},
      {un(EXP_OP_NEG, A), "- (A)", "- (Qty)"},
      {un(EXP_OP_NOT, A), "NOT (A)", "NOT (Qty)"},
      {bin(EXP_OP_MOD, A, B), "A MOD B", "Qty MOD Price"},
      {x_call(79, {x_int(1), x_int(2)}), "MIN (1,2)", "MIN (1,2,...)"},
      {x_call(EXP_OP_LEN, {x_text("it's")}), "Len ('it''s')", "Len ('it''s')"},
      {x_call(61), "Date ()", "Date ()"},
      // A prefix operator as the left operand of a tighter operator keeps
      // parentheses; on the right it needs none.
      {bin(EXP_OP_MUL, un(EXP_OP_NEG, A), B), "(- (A))*B", "(- (Qty)) * Price"},
      {bin(EXP_OP_MUL, A, un(EXP_OP_NEG, B)), "A*- (B)", "Qty * - (Price)"},
      {bin(EXP_OP_SUB, un(EXP_OP_NEG, A), B), "- (A)-B", "- (Qty) - Price"},
      {bin(EXP_OP_EQ, un(EXP_OP_NOT, A), B), "(NOT (A))=B", "(NOT (Qty)) = Price"},
      {bin(EXP_OP_AND, un(EXP_OP_NOT, A), B), "NOT (A) AND B", "NOT (Qty) AND Price"},
  };
  for (const CASE& c : cases) {
    EXPECT_EQ(f.print(c.code, 'N'), c.n);
    EXPECT_EQ(f.print(c.code, 'E'), c.e);
  }
}

TEST_F(ExpUnparseNamed, ExprTextOfATaskExpression) {
  char buf[1000];
  // The result is the length of the text, 7 for Qty + 2; the numbers 0 and 2 name no expression
  // and give 0.
  EXPECT_EQ(expr_text_of(f.ctx, 1, buf), 7);
  EXPECT_STREQ(buf, "Qty + 2");
  EXPECT_EQ(expr_text_of(f.ctx, 0, buf), 0);
  EXPECT_EQ(expr_text_of(f.ctx, 2, buf), 0);
}

// A variable whose definition gives no name shows as "??" in display text.
TEST_F(ExpUnparse, DisplayTextOfNamelessFields) {
  EXPECT_EQ(print(x_call(EXP_OP_ADD, {v(1), x_int(2)}), 'E'), "?? + 2");
  EXPECT_EQ(print(x_call(EXP_OP_ADD, {v(1), x_int(2)}), 'N'), "A+2");
}

TEST_F(ExpUnparse, TheParserReadsThePrintBack) {
  const char* texts[] = {"A+B*D", "A-(B-D)", "(A>1 OR B>1) AND D>1", "- (A)", "(- (A))*B", "A*- (B)",
                         "(NOT (A>1))=(B>1)", "Len ('it''s')", "MIN (1,2)", "A MOD B^D", "(A-B)*-(D)"};
  vars(8, "NNNNAABD");
  for (const char* t : texts) {
    PARSED p = parse(t);
    ASSERT_EQ(p.err, 0) << t;
    const PARSED q = parse(print(p.code, 'N'));
    EXPECT_EQ(q.err, 0) << t;
    // The codes are compared, not the texts, since printing settles the spelling: -(D) comes back
    // as - (D).
    EXPECT_EQ(q.code, p.code) << t;
  }
}

TEST_F(ExpUnparse, LiteralsWithTheirWords) {
  // The date mode has to be in force before anything is printed; with 'A' the month comes first in
  // the date literal.
  record.runtime.set(SET_DATE_MODE, 'A');
  record.rebind_settings();
  // Quotes are doubled in each kind of text, so a' with TRANS ends in three quotes. The two error
  // texts are filled with blanks to 60 characters, 13 and 47, while error code 0 gives an empty
  // literal.
  struct CASE {
    XCODE code;
    std::string text;
  } cases[] = {
      {x_text("it's"), "'it''s'"},
      {x_text3("abc"), "'abc'"},
      {XCODE().op(EXP_OP_ALPHA_W1).byte(2).bytes("a'", 2), "'a'''TRANS"},
      {x_bool(true), "'TRUE'LOG"},
      {x_bool(false), "'FALSE'LOG"},
      {x_date(date_to_days(2009, 12, 31, 0, false)), "'12/31/2009'DATE"},
      {x_number(EXP_OP_TIME, num_int(3600 + 2 * 60 + 3)), "'01:02:03'TIME"},
      {x_var_ref(0, 2), "'B'VAR"},
      {x_number(EXP_OP_FILE, num_int(7)), "'7'FILE"},
      {x_number(EXP_OP_EXP_NUM, num_int(12)), "'12'EXP"},
      {XCODE().op(EXP_OP_ACTION).be16(34), "'Zoom'ACT"},
      {XCODE().op(EXP_OP_ACTION).be16(42), "'Select'ACT"},
      {XCODE().op(EXP_OP_CTRL).be16(0).be16(4), "'4'CTRL"},
      {XCODE().op(EXP_OP_MODES).byte(2).bytes("MC", 2), "'MC'MODE"},
      {XCODE().op(EXP_OP_ERROR_CODE).byte(5), "'Duplicate key" + std::string(47, ' ') + "'ERR"},
      {XCODE().op(EXP_OP_ERROR_CODE).byte(1), "'Record locked" + std::string(47, ' ') + "'ERR"},
      {XCODE().op(EXP_OP_ERROR_CODE).byte(0), "''ERR"},
      {x_dec("12.5"), "12.5"},
      {x_dec("100"), "100"},
      {x_int(-3), "-3"},
      {x_dec("-0.25"), "-0.25"},
      {x_int(0), "0"},
  };
  for (const CASE& c : cases) EXPECT_EQ(print(c.code), c.text);
}

TEST_F(ExpUnparse, VariableLettersAndFieldNames) {
  // Thirty variables, so that number 27 exists.
  vars(30, "N");
  EXPECT_EQ(print(v(1)), "A");
  EXPECT_EQ(print(v(26)), "Z");
  // The letters are digits to base 26 with A as zero, counted from number less one: 27 gives 26,
  // which is 1 and 0, so BA follows Z and there is no AA.
  EXPECT_EQ(print(v(27)), "BA");
  // No room for a terminator: the result of col_letters is the length. The largest number with
  // three letters is 26*26*26 = 17576; 0 and larger numbers give three marks instead.
  char l[3];
  EXPECT_EQ(std::string(l, static_cast<std::size_t>(col_letters(676, l))), "ZZ");
  EXPECT_EQ(std::string(l, static_cast<std::size_t>(col_letters(677, l))), "BAA");
  EXPECT_EQ(std::string(l, static_cast<std::size_t>(col_letters(17576, l))), "ZZZ");
  EXPECT_EQ(std::string(l, static_cast<std::size_t>(col_letters(0, l))), "???");
  EXPECT_EQ(std::string(l, static_cast<std::size_t>(col_letters(17577, l))), "***");
}

TEST_F(ExpUnparse, TextIsCutAtTheBuffer) {
  const XCODE code = bin(EXP_OP_ADD, v(1), x_call(EXP_OP_LEN, {x_text("abcdef")}));
  std::string buf(8, '#');
  // The full text would be A+Len ('abcdef'). Only the 5 bytes allowed are written, and the marks
  // behind them show that nothing, not even a terminator, goes further.
  unparser.expr_to_text(code.data(), code.size(), buf.data(), 5, 80, 'N');
  EXPECT_EQ(buf, "A+Len###");
  // Blank-filled first.
  buf.assign(12, '#');
  unparser.expr_to_text(v(1).data(), v(1).size(), buf.data(), 10, 80, 'N');
  // The blanks reach to the size given, 10, and the last two bytes stay untouched.
  EXPECT_EQ(buf, "A         ##");
}

TEST_F(ExpUnparse, DamagedCodeStopsWithoutReadingBeyond) {
  XCODE code = bin(EXP_OP_ADD, v(1), x_text("abcdef"));
  for (int32_t n = 0; n < code.size(); ++n) {
    // Each part is a vector of exactly n bytes, so a read past the cut would leave its memory; the
    // complete text has 10 characters, and 20 is a loose bound on what damaged code may print.
    std::vector<uint8_t> part(code.b.begin(), code.b.begin() + n);
    std::string out = print(part);
    EXPECT_LE(out.size(), 20u);
  }
}

// The rights of a builder-made application and of its component Books,
// which publishes its right Audit; the context's security manager gives
// the user every right.
class ExpRightNames : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(names.error(), "");
    names.publish_right(7, "Audit");
    // Both settings are needed for the user to hold the rights; tests that take them away have to
    // put them back before they expect names again.
    sec.block_loaded[0] = true;
    sec.super_right[0] = 1;
  }
  // Runs g while the names use count has a user.
  template <class F>
  void with_names(F g) {
    // Take and release must stay paired, as the lookups find nothing while the count is zero.
    expr_names_take(ctx);
    g();
    expr_names_release(ctx);
  }
  PARSED parse(const std::string& s, char type = ' ', int strict = 0) { return f.parse(s, type, strict); }
  std::string print(const std::vector<uint8_t>& code) { return f.print(code); }

  // The application's own rights get the numbers 1 and 2 in this order.
  EXP_TEXT_NAMES_APP names{{"Manager", "O'Brien"}};
  EXP_TEXT_APP_FIXTURE& f = names.f;
  EXPR_TEXT_SCREENS& text = f.text;
  EXP_CTX& ctx = f.ctx;
  USR_SECURITY& sec = f.app.ctx().security;
};

TEST_F(ExpRightNames, FoundByNameOnlyWhileTheUseCountHasAUser) {
  EXP_RIGHT_REF ref;
  expr_right_by_name(ctx, &ref, "Manager", 7);
  // The name exists, but nobody has taken the names yet, so the lookup gives 0.
  EXPECT_EQ(ref.obj, 0);
  with_names([&] {
    expr_right_by_name(ctx, &ref, "manager", 7);
    EXPECT_EQ(ref.obj, 1);
    // A comp of -1 means the application itself, 0 its first component. Upper and lower case make
    // no difference to the search.
    EXPECT_EQ(ref.comp, -1);
    expr_right_by_name(ctx, &ref, "Books.audit", 11);
    EXPECT_EQ(ref.obj, 2);  // the second right of its application
    EXPECT_EQ(ref.comp, 0);
    expr_right_by_name(ctx, &ref, "Audit", 5);  // no dot: own rights only
    EXPECT_EQ(ref.obj, 0);
    QUARN_COMP* books_comp = ctl_vec().get_app(0)->comp_at(0);
    // The slot is kept because the component must be as before when the block ends.
    const int32_t slot = books_comp->app_index();
    books_comp->set_app_index(-1);  // not loaded
    expr_right_by_name(ctx, &ref, "Books.Audit", 11);
    EXPECT_EQ(ref.obj, 0);
    EXPECT_EQ(ref.comp, -1);
    books_comp->set_app_index(slot);
  });
}

TEST_F(ExpRightNames, NamesQuotesDoubledAndHiddenRights) {
  with_names([&] {
    char buf[128];
    EXP_RIGHT_REF ref;
    ref.obj = 2;
    // The length counts the doubled quote: O'Brien has 7 characters and is written with 8.
    EXPECT_EQ(expr_right_name(ctx, ref, buf, 128), 8);
    EXPECT_EQ(std::string(buf, 8), "O''Brien");
    ref.obj = 2;
    ref.comp = 0;
    // The same number 2 now means Audit, since a right is counted within the application that comp
    // selects.
    EXPECT_EQ(expr_right_name(ctx, ref, buf, 128), 11);
    EXPECT_EQ(std::string(buf, 11), "Books.Audit");
    // Without the rights of the application the user holds nothing.
    sec.super_right[0] = 0;
    sec.block_loaded[0] = false;
    ref.obj = 1;
    ref.comp = -1;
    // A right that the user does not hold shows 30 stars whatever the length of its name, so the
    // name cannot be told from it.
    EXPECT_EQ(expr_right_name(ctx, ref, buf, 128), 30);
    EXPECT_EQ(std::string(buf, 30), std::string(30, '*'));
    // An evaluator of no context has no security manager: the check
    // cannot be made and denies.
    sec.super_right[0] = 1;
    sec.block_loaded[0] = true;
    EXPECT_EQ(expr_right_name(ctx, ref, buf, 128), 7);
    EXP_CTX none{nullptr};
    expr_names_take(none);
    EXPECT_EQ(expr_right_name(none, ref, buf, 128), 30);
    EXPECT_EQ(std::string(buf, 30), std::string(30, '*'));
    expr_names_release(none);
  });
  char buf[64];
  EXP_RIGHT_REF ref;
  ref.obj = 1;
  // With no user of the names the text is empty, which differs from the stars of a right that is
  // denied.
  EXPECT_EQ(expr_right_name(ctx, ref, buf, 64), 0);
}

TEST_F(ExpRightNames, ThePickerWritesTheChosenName) {
  char buf[16];
  int32_t len = -1;
  text.picked = 2;
  EXPECT_EQ(expr_right_pick(ctx, 1, buf, 16, &len), 0);  // no user of the names
  // Still -1: the picker was not even opened.
  EXPECT_EQ(text.preselected, -1);
  with_names([&] {
    EXPECT_EQ(expr_right_pick(ctx, 1, buf, 16, &len), 2);
    EXPECT_EQ(text.preselected, 1);
    EXPECT_EQ(std::string(buf, static_cast<std::size_t>(len)), "O''Brien");
    // An initial number that names no right is dropped.
    EXPECT_EQ(expr_right_pick(ctx, 77, buf, 16, &len), 2);
    EXPECT_EQ(text.preselected, 0);
    // A buffer of 3 cuts the name to 3 characters, but the number of the chosen right is returned
    // all the same.
    EXPECT_EQ(expr_right_pick(ctx, 1, buf, 3, &len), 2);
    EXPECT_EQ(len, 3);
    text.picked = 0;
    // Set to -1 so that the 0 after a cancelled choice is seen to be written by the call.
    len = -1;
    EXPECT_EQ(expr_right_pick(ctx, 1, buf, 16, &len), 0);
    EXPECT_EQ(len, 0);
  });
}

TEST_F(ExpRightNames, RightLiteralsPrintAndParseBack) {
  // This runs outside with_names, so parsing and printing must themselves have the names in use
  // while they look up the right.
  PARSED p = parse("'O''Brien'RIGHT", ' ', 1);
  ASSERT_EQ(p.err, 0);
  EXPECT_EQ(print(p.code), "'O''Brien'RIGHT");
  PARSED q = parse(print(p.code), ' ', 1);
  EXPECT_EQ(q.code, p.code);
}

}  // namespace
