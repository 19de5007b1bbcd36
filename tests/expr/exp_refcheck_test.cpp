// The reference check of ExpCalc chains, renumbering, inlining and the result
// type of a task expression; the type-compatibility rule.
#include <gtest/gtest.h>

#include "base/core/memory.h"
#include "support/exp_text_fixture.h"

namespace {

// Expressions are built as code and added to the current task's pool, then judged through the type
// and error that type_of gives for one of them. The order of the add calls is part of each test:
// numbers run from 1, so code may call an expression that is added later, and calc(3) added third
// is a call of itself.
class ExpRefCheck : public ::testing::Test, public EXP_TEXT_FIXTURE {
 protected:
  // A is numeric, B alpha and C logical, which is why the text C AND 1>0 parses.
  void SetUp() override { vars(3, "NAB"); }
  // The argument is an expression-number literal, the form whose target the walk can follow before
  // anything is run.
  static XCODE calc(int m) { return x_call(EXP_OP_EXPCALC, {x_number(EXP_OP_EXP_NUM, num_int(m))}); }
  int32_t add(const XCODE& c) { return rt.current().add_expr(c); }
  int32_t add_text(const std::string& s) {
    const PARSED p = parse(s);
    EXPECT_EQ(p.err, 0) << s;
    XCODE c;
    c.b = p.code;
    return add(c);
  }
  char type_of(int32_t n, int32_t* err) { return task_expr_type(ctx, n, err); }
};

TEST_F(ExpRefCheck, TypesMatchRule) {
  // Flag a goes with letter e and b with g: A against O matches only with b set, O against A only
  // with a set.
  struct CASE {
    char e, g;
    int a, b, want;
  } cases[] = {{'N', 'D', 0, 0, 1}, {'A', 'M', 0, 0, 1}, {'A', 'O', 0, 0, 0}, {'A', 'O', 0, 1, 1},
               {'R', 'A', 0, 0, 1}, {'*', 'O', 0, 0, 1}, {'B', '*', 0, 0, 1}, {'O', 'A', 1, 0, 1},
               {'O', 'A', 0, 0, 0}, {'N', 'A', 0, 0, 0}, {'O', 'V', 0, 0, 1}, {'H', 'A', 0, 0, 1},
               {'A', 'H', 0, 0, 1}, {'T', 'N', 0, 0, 1}, {'B', 'N', 0, 0, 0}};
  for (const CASE& c : cases)
    EXPECT_EQ(expr_types_match(c.e, c.g, c.a, c.b), c.want) << c.e << c.g << c.a << c.b;
}

TEST_F(ExpRefCheck, SelfCallsAndLoops) {
  add(x_int(1));
  add(x_int(2));
  add(calc(3));  // 3 calls itself
  int32_t err = 0;
  // The type '*' means that no type was found; err tells why.
  EXPECT_EQ(type_of(3, &err), '*');
  EXPECT_EQ(err, EXP_ERR_SELF_CALL);
  // 4 calls 5, 5 calls 4.
  add(calc(5));
  add(calc(4));
  EXPECT_EQ(type_of(4, &err), '*');
  EXPECT_EQ(err, EXP_ERR_SELF_CALL);
  // The loop is reported from whichever of its members the check starts.
  EXPECT_EQ(type_of(5, &err), '*');
  EXPECT_EQ(err, EXP_ERR_SELF_CALL);
  // A failed check must still close the chain, and a self call sets err without showing a message.
  EXPECT_FALSE(ctx.expr_chain.active);
  EXPECT_TRUE(text.lines.empty());
}

TEST_F(ExpRefCheck, NumbersOutOfRange) {
  // With two expressions in the task the valid numbers are 1 and 2, so 0 and 9 lie on either side
  // of the range.
  add(calc(0));
  add(calc(9));
  int32_t err = 0;
  EXPECT_EQ(type_of(1, &err), '*');
  EXPECT_EQ(err, EXP_ERR_EXP_RANGE);
  EXPECT_EQ(type_of(2, &err), '*');
  EXPECT_EQ(err, EXP_ERR_EXP_RANGE);
  // Asking for the type of expression 0 is no error, unlike a call that names 0.
  EXPECT_EQ(type_of(0, &err), '*');
  EXPECT_EQ(err, 0);
}

TEST_F(ExpRefCheck, ChainsAtTheDepthLimitAndOnePast) {
  // Expression k calls k+1, so 1 reaches the text in 51 through exactly 50 calls, and the type A
  // must come back through all of them.
  for (int k = 1; k <= 50; ++k) add(calc(k + 1));
  add(x_text("end"));  // 51
  int32_t err = 0;
  EXPECT_EQ(type_of(1, &err), 'A');
  EXPECT_EQ(err, 0);
  // 51 calls 52 now.
  EXP_RIG_TASK& t = rt.current();
  // Removing the text frees number 51 for one more call; the chain to the new leaf 52 has 51 calls
  // and is refused.
  t.entry_pop();
  add(calc(52));
  add(x_int(5));
  EXPECT_EQ(type_of(1, &err), '*');
  EXPECT_EQ(err, EXP_ERR_CALL_DEPTH);
}

TEST_F(ExpRefCheck, ArgumentsThatAreNotLiteralsAndEmptyCode) {
  // ExpCalc(1+1) has a computed argument, which is an error with a message, while a plain variable
  // as the argument is passed over.
  add(x_call(EXP_OP_EXPCALC, {x_call(EXP_OP_ADD, {x_int(1), x_int(1)})}));
  int32_t err = 0;
  EXPECT_EQ(type_of(1, &err), '*');
  EXPECT_EQ(err, EXP_ERR_EXPCALC);
  EXPECT_EQ(text.lines, lines_of({EXP_ERR_EXPCALC}));
  // An expression whose code is empty.
  EXP_ENTRY e{};
  // Offsets into the pool count from 1, so this entry has a valid place and a length of zero.
  e.offset = 1;
  rt.current().add_entry(e);  // 2
  add(calc(2));                       // 3
  text.lines.clear();
  EXPECT_EQ(type_of(3, &err), '*');
  EXPECT_EQ(err, EXP_ERR_END);
  EXPECT_EQ(text.lines, lines_of({EXP_ERR_END}));
  // The quiet variant shows nothing.
  text.lines.clear();
  EXP_PARSER p(ctx);
  // Same expression, type and error as before; only the message differs, so a caller of this
  // variant has to look at err itself.
  EXPECT_EQ(task_expr_type_quiet(ctx, 3, &err, p), '*');
  EXPECT_EQ(err, EXP_ERR_END);
  EXPECT_TRUE(text.lines.empty());
}

TEST_F(ExpRefCheck, VariableArgumentsAreSkippedAndLiteralsChecked) {
  add(x_text("two"));  // 1
  // ExpCalc(A) & ExpCalc(1): the variable call is skipped, the call of 1 checked.
  add(x_call(EXP_OP_CONCAT, {x_call(EXP_OP_EXPCALC, {x_var(0, 1)}), calc(1)}));
  int32_t err = 0;
  type_of(2, &err);
  EXPECT_EQ(err, 0);
  // The self call stands behind the variable call, so it is found only if the walk steps over the
  // whole code of the first call and goes on.
  add(x_call(EXP_OP_CONCAT, {x_call(EXP_OP_EXPCALC, {x_var(0, 1)}), calc(3)}));  // 3 calls itself
  EXPECT_EQ(type_of(3, &err), '*');
  EXPECT_EQ(err, EXP_ERR_SELF_CALL);
}

TEST_F(ExpRefCheck, ResultTypeThroughTheCalledExpressions) {
  add_text("'x'&'y'");   // 1: A
  add_text("1+2");       // 2: N
  add(calc(1));          // 3: the type of 1
  add(x_call(EXP_OP_ADD, {calc(2), x_int(1)}));  // 4
  add_text("C AND 1>0");  // 5: B
  int32_t err = 0;
  EXPECT_EQ(type_of(1, &err), 'A');
  EXPECT_EQ(type_of(2, &err), 'N');
  EXPECT_EQ(type_of(3, &err), 'A');
  EXPECT_EQ(err, 0);
  EXPECT_EQ(type_of(4, &err), 'N');
  EXPECT_EQ(type_of(5, &err), 'B');
  // A call whose result does not fit: 'x' + 1 after inlining; the parse
  // of the inlined text reports it.
  add(x_call(EXP_OP_ADD, {calc(1), x_int(1)}));  // 6
  type_of(6, &err);
  EXPECT_EQ(err, EXP_ERR_TYPE);
}

TEST_F(ExpRefCheck, InliningReplacesEachLiteralCall) {
  add_text("'ab'");  // 1
  add(x_call(EXP_OP_CONCAT, {calc(1), calc(1)}));  // 2
  EXP_RIG_TASK& t = rt.current();
  uint8_t* out = nullptr;
  int32_t out_len = 0;
  // Entries are indexed from 0 and expressions numbered from 1, so entry(1) is expression 2; its
  // offset needs the 1 taken off.
  std::vector<uint8_t> code(t.pool().begin() + t.entry(1).offset - 1,
                            t.pool().begin() + t.entry(1).offset - 1 + t.entry(1).length);
  EXPECT_EQ(expr_ref_walk(ctx, 2, code.data(), static_cast<int32_t>(code.size()), 0, 0, 0, 0, 0, &out_len, &out,
                          EXP_WALK_INLINE),
            0);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(out, out + out_len), x_call(EXP_OP_CONCAT, {x_text("ab"), x_text("ab")}).b);
  // The walk allocated the inlined code and the caller owns it.
  mem_release(out);
}

TEST_F(ExpRefCheck, InliningThatWouldPassTheCodeLimitStops) {
  // Two calls of a long text: inlined, they would not fit one expression.
  add(x_call(EXP_OP_CONCAT, {calc(2), calc(2)}));
  add(x_text(std::string(20000, 'x')));
  int32_t err = 0;
  // Two texts of 20000 characters make more than 40000 bytes; the check must give an error, not a
  // shortened expression.
  EXPECT_EQ(type_of(1, &err), '*');
  EXPECT_EQ(err, EXP_ERR_COMPLEX);
}

TEST_F(ExpRefCheck, SharedCallsAreCheckedOncePerExpression) {
  // Each expression calls the next one twice: 2^40 paths, 41 expressions.
  for (int k = 1; k <= 40; ++k) add(x_call(EXP_OP_CONCAT, {calc(k + 1), calc(k + 1)}));
  add(x_text("leaf"));
  EXP_RIG_TASK& t = rt.current();
  std::vector<uint8_t> code(t.pool().begin(), t.pool().begin() + t.entry(0).length);
  // The test calls the walk directly, so it opens the chain itself and must end it afterwards.
  ASSERT_EQ(ctx.expr_chain.begin(), 1);
  EXPECT_EQ(expr_ref_walk(ctx, 1, code.data(), static_cast<int32_t>(code.size()), 0, 0, 0, 0, 0, nullptr, nullptr,
                          EXP_WALK_CHECK),
            0);
  ctx.expr_chain.end();
  // A loop at the bottom is still found.
  t.entry_pop();
  // Expression 41 now calls 20, which closes the loop 20, 21 and so on to 41. The walk needs a
  // chain begun anew, since what the first one found was true of the old 41.
  add(calc(20));
  ASSERT_EQ(ctx.expr_chain.begin(), 1);
  EXPECT_EQ(expr_ref_walk(ctx, 1, code.data(), static_cast<int32_t>(code.size()), 0, 0, 0, 0, 0, nullptr, nullptr,
                          EXP_WALK_CHECK),
            EXP_ERR_SELF_CALL);
  ctx.expr_chain.end();
}

TEST_F(ExpRefCheck, LongExpressionsKeepTheirWholeTextInTheRoundTrip) {
  // The type comes from printing the code and parsing the text again; a cut text would lose its
  // closing quote and parenthesis and fail.
  std::string s = "Len('" + std::string(3000, 'x') + "')";
  add_text(s);
  int32_t err = 0;
  EXPECT_EQ(type_of(1, &err), 'N');
  EXPECT_EQ(err, 0);
}

TEST_F(ExpRefCheck, RenumberingMovesLiteralNumbers) {
  for (int k = 0; k < 6; ++k) add(x_int(k));
  // Expression numbers 3 and 5 referenced; two expressions inserted at 2.
  XCODE c = x_call(EXP_OP_ADD, {calc(3), x_call(EXP_OP_EXPCALC, {x_var(0, 1)})});
  XCODE d = x_call(EXP_OP_ADD, {c, calc(5)});
  for (int k = 0; k < 2; ++k) add(x_int(9));
  // The code is changed in place, with no output buffer: 3 becomes 5 and 5 becomes 7, while the
  // call with a variable stays as it is.
  EXPECT_EQ(expr_ref_walk(ctx, 1, d.b.data(), d.size(), 0, 2, 0, 2, 0, nullptr, nullptr, EXP_WALK_RENUMBER), 0);
  XCODE want = x_call(EXP_OP_ADD, {x_call(EXP_OP_ADD, {calc(5), x_call(EXP_OP_EXPCALC, {x_var(0, 1)})}), calc(7)});
  EXPECT_EQ(d.b, want.b);
}

}  // namespace
