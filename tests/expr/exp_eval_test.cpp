// Evaluation by expression number: the wrappers by type, null folding, the
// check of numbers and code, and the field-expression cache.
#include <gtest/gtest.h>

#include <cstring>
#include <climits>
#include <string>

#include "base/core/memory.h"
#include "base/text/local_lib.h"
#include "expr/exp_ctx.h"
#include "expr/exp_flags.h"
#include "expr/exp_services.h"
#include "props/field/fld_def.h"
#include "props/model/model.h"
#include "support/exp_code_builder.h"
#include "support/exp_task_rig.h"
#include "support/num_text.h"

namespace {

// The default definitions of the property model (the number's and the
// logical's default values, the alpha NULL display), set for a test and
// put back at its end.
class DEFAULTS_SET {
 public:
  // The prototypes are shared, so their old pointers are saved before being replaced. The two
  // values are new and owned by this object. The display text is only borrowed: the caller's array
  // must outlive the object, which the tests ensure by declaring it first.
  DEFAULTS_SET(int32_t number, int32_t truth, const char* null_display)
      : n_(model_defaults().prototype('N')), b_(model_defaults().prototype('B')), a_(model_defaults().prototype('A')),
        number_(n_->default_value), logical_(b_->default_value), text_(a_->null_display) {
    n_->default_value = prop_value_new();
    n_->default_value->kind = PROP_VALUE_NUMBER;
    num_from_int(n_->default_value->value.number, number);
    b_->default_value = prop_value_new();
    prop_value_set_logical(b_->default_value, truth);
    a_->null_display = const_cast<char*>(null_display);
  }
  // Frees the two values made by the constructor and then puts the saved pointers back. The
  // display text is not freed, because it belongs to the caller.
  ~DEFAULTS_SET() {
    prop_value_free(n_->default_value);
    prop_value_free(b_->default_value);
    n_->default_value = number_;
    b_->default_value = logical_;
    a_->null_display = text_;
  }
  // A copy would free the same two values a second time.
  DEFAULTS_SET(const DEFAULTS_SET&) = delete;
  DEFAULTS_SET& operator=(const DEFAULTS_SET&) = delete;

 private:
  // Members are initialized in the order declared here. The three definitions must come before the
  // saved values, which are read through them.
  FLD_DEF* n_;
  FLD_DEF* b_;
  FLD_DEF* a_;
  PROP_VALUE* number_;
  PROP_VALUE* logical_;
  char* text_;
};

class ExpEval : public ::testing::Test {
 protected:
  EXP_TASK_RIG rt{1};
  // Refers into rt and so has to be declared after it. Each test gets a new fixture, so expression
  // numbers start again at 1.
  EXP_CTX& ctx = rt.ctx();
  EXP_RIG_TASK& task() { return rt.current(); }
};

// The defaults passed for t, f and the two numbers are the opposite of the expected result, so
// falling back to a default would show. A number counts as true from 0.5 on, while 0.4 is false.
TEST_F(ExpEval, LogicalAndYesNo) {
  const int32_t t = task().add_expr(x_bool(true));
  const int32_t f = task().add_expr(x_call(EXP_OP_EQ, {x_int(1), x_int(2)}));
  const int32_t n04 = task().add_expr(x_dec("0.4"));
  const int32_t n05 = task().add_expr(x_dec("0.5"));
  EXPECT_EQ(ctx.eval_logical(0, 1), 1);  // no expression: the default, nothing run
  EXPECT_EQ(ctx.eval_logical(0, 0), 0);
  EXPECT_EQ(ctx.eval_logical(t, 0), 1);
  EXPECT_EQ(ctx.eval_logical(f, 1), 0);
  EXPECT_EQ(ctx.eval_logical(n04, 1), 0);
  EXPECT_EQ(ctx.eval_logical(n05, 0), 1);
  // The word is either the letter Y or N, or an expression's number negated.
  EXPECT_EQ(ctx.eval_yes_no('Y'), 1);
  EXPECT_EQ(ctx.eval_yes_no('N'), 0);
  EXPECT_EQ(ctx.eval_yes_no(-t), 1);
  EXPECT_EQ(ctx.eval_yes_no(-f), 0);
  // A damaged condition word of -2^31 names no expression: no.
  EXPECT_EQ(ctx.eval_yes_no(INT32_MIN), 0);
}

// A pinned table answers the lookups by number while the level epoch
// stands and no expression was added; then the services answer again.
TEST(ExpEvalTable, APinnedTableStandsUntilTheEpochMovesOrAnExpressionIsAdded) {
  EXP_TASK_RIG two{2};
  EXP_CTX& ctx = two.ctx();
  EXP_RIG_TASK& current = two.current();
  EXP_RIG_TASK& other = two.task(0);
  current.add_expr(x_int(1));
  other.add_expr(x_int(2));
  // The services answer the other table; the pinned one (its vectors alive
  // in the other task) still stands.
  const auto swap_tables = [&] {
    // Swapping vectors exchanges their buffers without moving the elements, so pointers held by a
    // pin stay valid and go on naming the first table.
    std::swap(current.def.tab[TT_EXPRS], other.def.tab[TT_EXPRS]);
    std::swap(current.def.tab[TT_CODE_POOL], other.def.tab[TT_CODE_POOL]);
  };
  // Returns the pin that was in force before, here none, to be handed back to table_unpin.
  const EXP_CTX::EXP_TABLE none = ctx.table_pin();
  EXPECT_EQ(1, ctx.eval_number(1, 'N'));
  swap_tables();
  EXPECT_EQ(1, ctx.eval_number(1, 'N'));
  // The pinned table still holds 1, but a pin made at an earlier epoch no longer counts, so the
  // swapped table of the services answers 2.
  exp_level_epoch_advance();
  EXPECT_EQ(2, ctx.eval_number(1, 'N'));
  // Pins the table holding 2 and returns the outdated pin on the table holding 1.
  const EXP_CTX::EXP_TABLE first = ctx.table_pin();
  swap_tables();
  EXPECT_EQ(2, ctx.eval_number(1, 'N'));
  // Drops the pin within the same epoch: the answer changes from the pinned 2 to the 1 of the
  // services.
  ctx.table_changed();
  EXPECT_EQ(1, ctx.eval_number(1, 'N'));
  // Unpinned to the pin before it (made at an earlier epoch): the services.
  ctx.table_unpin(first);
  // The restored pin names the table holding 1 while the services now hold 2. The answer 2 shows
  // that restoring a pin does not renew its epoch.
  swap_tables();
  EXPECT_EQ(2, ctx.eval_number(1, 'N'));
  ctx.table_unpin(none);
  EXPECT_EQ(2, ctx.eval_number(1, 'N'));
  // Numbers outside the pinned table are refused as outside the services'.
  ctx.table_pin();
  // The pinned table has one expression, so number 2 is refused and gives 0.
  EXPECT_EQ(0, ctx.eval_number(2, 'N'));
  ctx.table_unpin(none);
}

// The sign matters at the half: -2.5 gives -3, where rounding upwards would give -2.
TEST_F(ExpEval, NumbersRoundHalfAwayFromZero) {
  struct CASE {
    const char* value;
    int32_t integer;
  };
  const CASE cases[] = {{"2.5", 3}, {"-2.5", -3}, {"2.4", 2}, {"0", 0}, {"123456.49", 123456}};
  for (const CASE& c : cases) {
    const int32_t n = task().add_expr(x_dec(c.value));
    EXPECT_EQ(ctx.eval_number(n, 'N'), c.integer) << c.value;
  }
}

// With a last argument of 1 the result lies half a thousandth higher, so 2.5 gives 2.5005. With 0
// it is just the value at three decimals.
TEST_F(ExpEval, DoublesAtThreeDecimals) {
  const int32_t a = task().add_expr(x_dec("2.5"));
  const int32_t b = task().add_expr(x_dec("2.12345"));
  EXPECT_DOUBLE_EQ(ctx.eval_double(a, 'N', 1), 2.5005);
  EXPECT_DOUBLE_EQ(ctx.eval_double(b, 'N', 0), 2.123);
}

TEST_F(ExpEval, DatesAndTimes) {
  const int32_t d = task().add_expr(x_date(730120));
  EXPECT_EQ(ctx.eval_date_time(d, 'D'), 730120);
}

TEST_F(ExpEval, AlphaIsBlankFilledToTheBuffer) {
  const int32_t n = task().add_expr(x_text("AB"));
  char buf[10];
  // Filled with x first, so a byte that the blank fill missed would show.
  std::memset(buf, 'x', sizeof buf);
  EXPECT_EQ(ctx.eval_alpha(n, 10, buf), 'A');
  EXPECT_EQ(std::string(buf, 10), "AB        ");
  int32_t len = 0;
  char* out = nullptr;
  // Unlike eval_alpha, this delivers the text at its own length, without blanks. The buffer passes
  // to the caller, who releases it with mem_release.
  EXPECT_EQ(ctx.eval_alpha_ptr(n, &len, &out), 'A');
  EXPECT_EQ(len, 2);
  EXPECT_EQ(std::string(out, 2), "AB");
  mem_release(out);
}

// With null arithmetic off, one null operand makes the whole expression null and the model's
// default replaces the result: -1, not -1 + 5. With it on, the operand alone is replaced: the
// number by 0, giving 5, and the alpha by its own "dflt".
TEST_F(ExpEval, NullFoldingUsesTheDefaultsUnlessNullArithmeticIsOn) {
  task().vars = {EXP_RIG_VAR::null_of('N'), EXP_RIG_VAR::null_alpha("dflt"), EXP_RIG_VAR::null_of('B')};
  const int32_t num = task().add_expr(x_call(EXP_OP_ADD, {x_var(0, 1), x_int(5)}));
  const int32_t alpha = task().add_expr(x_call(EXP_OP_CONCAT, {x_var(0, 2), x_text("!")}));
  const int32_t logic = task().add_expr(x_call(EXP_OP_NOT, {x_var(0, 3)}));
  char null_text[] = "<null>";
  DEFAULTS_SET defaults(-1, 1, null_text);
  rt.null_arithmetic(0);
  EXPECT_EQ(ctx.eval_number(num, 'N'), -1);
  // The model's default of 1 wins over the 0 passed in; that argument is for the case of no
  // expression.
  EXPECT_EQ(ctx.eval_logical(logic, 0), 1);
  char buf[8];
  ctx.eval_alpha(alpha, 8, buf);
  EXPECT_EQ(std::string(buf, 8), "<null>  ");
  rt.null_arithmetic(1);
  EXPECT_EQ(ctx.eval_number(num, 'N'), 5);
  EXPECT_EQ(ctx.eval_logical(logic, 0), 1);  // NOT of the null's false
  ctx.eval_alpha(alpha, 8, buf);
  EXPECT_EQ(std::string(buf, 8), "dflt!   ");
}

// The length and the buffer pointer are passed by address; here they describe the caller's own
// NUM_TYPE.
TEST_F(ExpEval, EvalExprFoldsAndReportsTheCount) {
  task().vars = {EXP_RIG_VAR::null_of('N')};
  const int32_t n = task().add_expr(x_call(EXP_OP_ADD, {x_var(0, 1), x_int(5)}));
  NUM_TYPE out;
  int32_t len = NUM_SIZE;
  void* buf = &out;
  int32_t is_null = 0, count = 0;
  rt.null_arithmetic(0);
  EXPECT_EQ(ctx.eval_expr(n, 0, &len, &buf, 'N', &is_null, 'N', &count), 'N');
  EXPECT_EQ(is_null, 1);
  // One null variable was read, so the count is 1.
  EXPECT_EQ(count, 1);
  rt.null_arithmetic(1);
  ctx.eval_expr(n, 0, &len, &buf, 'N', &is_null, 'N', &count);
  EXPECT_EQ(is_null, 0);
}

TEST_F(ExpEval, TheJapaneseEditionKeepsTheRunsNullFlag) {
  // A null variable at the root with null arithmetic on: the run says null,
  // the folding says "no default needed".
  task().vars = {EXP_RIG_VAR::null_of('N')};
  const int32_t n = task().add_expr(x_var(0, 1));
  NUM_TYPE out;
  int32_t len = NUM_SIZE;
  void* buf = &out;
  // Starts at a value that neither run reports, so the 0 below must have been written by the call.
  int32_t is_null = -1;
  rt.null_arithmetic(1);
  ctx.eval_expr(n, 0, &len, &buf, 'N', &is_null, 'N', nullptr);
  EXPECT_EQ(is_null, 0);
  local_language_letter_set('J');
  ctx.eval_expr(n, 0, &len, &buf, 'N', &is_null, 'N', nullptr);
  // The letter is not part of the fixture, so it has to be put back or later tests would run with
  // it.
  local_language_letter_set(0);
  EXPECT_EQ(is_null, 1);
}

TEST_F(ExpEval, OutOfRangeNumbersFoldToTheDefault) {
  task().add_expr(x_int(3));
  char null_text[] = "";
  DEFAULTS_SET defaults(11, 0, null_text);
  // The table has one expression, so 2 is the first number past its end. All three give the
  // model's default of 11.
  for (int32_t n : {-1, 2, 1000}) EXPECT_EQ(ctx.eval_number(n, 'N'), 11) << n;
  int32_t is_null = 0;
  NUM_TYPE out;
  int32_t len = NUM_SIZE;
  void* buf = &out;
  // No type letter comes back for a missing expression; 0 with the null flag set tells the caller
  // that nothing ran.
  EXPECT_EQ(ctx.eval_expr(5, 0, &len, &buf, 'N', &is_null, 'N', nullptr), 0);
  EXPECT_EQ(is_null, 1);
}

TEST_F(ExpEval, DamagedCodeIsNeverRun) {
  XCODE bad;
  bad.op(EXP_OP_ADD).append(x_int(1));  // the second argument is missing
  const int32_t n = task().add_expr(bad);
  EXPECT_EQ(ctx.eval_number(n, 'N'), 0);
  // The mark is set by the evaluation above, so it can only be looked at afterwards. Entries are
  // indexed from 0 and expressions numbered from 1, hence n - 1.
  EXPECT_TRUE(task().entry(n - 1).flags & EXP_FLAG_INVALID);
  char buf[4] = {'a', 'b', 'c', 'd'};
  EXPECT_EQ(ctx.eval_alpha(n, 4, buf), 0);
  // On failure the buffer is neither written nor blank filled, so a caller has to look at the
  // returned 0 before using it.
  EXPECT_EQ(std::string(buf, 4), "abcd");
}

TEST_F(ExpEval, BlobsAreDelivered) {
  rt.context().env.k.special_null_terminate_blobs = 0;  // the text's bytes only
  const int32_t n = task().add_expr(x_text("bytes"));
  BLOB_TYPE b;
  EXPECT_EQ(ctx.eval_blob(n, &b), 'A');
  ASSERT_NE(b.data, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b.data), b.length), "bytes");
  // The delivered bytes belong to the caller and are freed before b is used again for the null
  // object.
  blob_free_data(&b, 1);
  const int32_t null_blob = task().add_expr(x_call(EXP_OP_NULL_O));
  rt.null_arithmetic(0);
  ctx.eval_blob(null_blob, &b);
  EXPECT_EQ(b.data, nullptr);
  EXPECT_EQ(b.length, 0u);
}

TEST_F(ExpEval, ExprIsNullAndCndRangeIsOff) {
  const int32_t null_expr = task().add_expr(x_call(EXP_OP_NULL));
  // Of the two null opcodes only EXP_OP_NULL makes expr_is_null say yes. The missing expression 99
  // also counts as not null.
  const int32_t not_null = task().add_expr(x_call(EXP_OP_NULL_A));
  const int32_t off = task().add_expr(x_call(EXP_OP_CNDRANGE, {x_bool(false), x_int(1)}));
  const int32_t on = task().add_expr(x_call(EXP_OP_CNDRANGE, {x_bool(true), x_int(1)}));
  // A false result alone does not switch a range off; it takes a CNDRANGE whose condition is
  // false.
  const int32_t plain = task().add_expr(x_bool(false));
  EXPECT_EQ(ctx.expr_is_null(null_expr), 1);
  EXPECT_EQ(ctx.expr_is_null(not_null), 0);
  EXPECT_EQ(ctx.expr_is_null(99), 0);
  EXPECT_EQ(ctx.cndrange_is_off(off), 1);
  EXPECT_EQ(ctx.cndrange_is_off(on), 0);
  EXPECT_EQ(ctx.cndrange_is_off(plain), 0);
}

TEST_F(ExpEval, IntoAFieldAndThroughTheCache) {
  task().vars = {EXP_RIG_VAR::num(num_int(4))};
  // The flags given here decide about caching: the stable product may be kept, while the volatile
  // sum has to run each time.
  const int32_t n = task().add_expr(x_call(EXP_OP_MUL, {x_var(0, 1), x_int(10)}), EXP_FLAG_STABLE);
  const int32_t volatile_n = task().add_expr(x_call(EXP_OP_ADD, {x_var(0, 1), x_int(1)}), EXP_FLAG_VOLATILE);
  NUM_TYPE target;
  num_clear(target);
  // Starts as null, so the 0 expected below proves that the delivery cleared it.
  uint8_t null_flag = 1;
  EXP_VAR v{};
  v.attr = 'N';
  v.length = NUM_SIZE;
  v.value = &target;
  v.null_flag = &null_flag;
  rt.cache(true);
  EXPECT_EQ(ctx.eval_into_field(n, 'N', v), 'N');
  EXPECT_EQ(num_to_long(target, NUM_PREC_XXL), 40);
  EXPECT_EQ(null_flag, 0);
  // The second time comes from the cache: the variable's new value is not
  // read.
  task().vars[0].number = num_int(5);
  // Cleared so that the 40 below must have been delivered again and is not left over from the
  // first call.
  num_clear(target);
  EXPECT_EQ(ctx.eval_into_field(n, 'N', v), 'N');
  EXPECT_EQ(num_to_long(target, NUM_PREC_XXL), 40);
  // A volatile expression is never cached.
  ctx.eval_into_field(volatile_n, 'N', v);
  // The variable is 5 by now, so 5 + 1 = 6; after the next change it is 6 + 1 = 7.
  EXPECT_EQ(num_to_long(target, NUM_PREC_XXL), 6);
  task().vars[0].number = num_int(6);
  ctx.eval_into_field(volatile_n, 'N', v);
  EXPECT_EQ(num_to_long(target, NUM_PREC_XXL), 7);
  // With the cache off everything runs.
  rt.cache(false);
  ctx.eval_into_field(n, 'N', v);
  // The kept 40 is passed over and the product is computed from the current value, 6 * 10.
  EXPECT_EQ(num_to_long(target, NUM_PREC_XXL), 60);
}

TEST_F(ExpEval, CacheKeepsAlphaTextsAndNulls) {
  task().vars = {EXP_RIG_VAR::alpha("abc"), EXP_RIG_VAR::null_of('A')};
  const int32_t n = task().add_expr(x_call(EXP_OP_CONCAT, {x_var(0, 1), x_text("!")}));
  const int32_t nul = task().add_expr(x_var(0, 2));
  rt.cache(true);
  rt.null_arithmetic(0);
  char buf[6];
  uint8_t null_flag = 0;
  EXP_VAR v{};
  v.attr = 'A';
  v.length = 6;
  v.value = buf;
  v.null_flag = &null_flag;
  ctx.eval_into_field(n, 'N', v);
  // Wiped so that the second delivery has to write all six bytes, including the two blanks behind
  // "abc!".
  std::memset(buf, 0, sizeof buf);
  ctx.eval_into_field(n, 'N', v);
  EXPECT_EQ(std::string(buf, 6), "abc!  ");
  ctx.eval_into_field(nul, 'N', v);
  EXPECT_EQ(null_flag, 1);
  // Reset so that the second delivery must report the null itself; without the flag, a kept null
  // would look like a value.
  null_flag = 0;
  ctx.eval_into_field(nul, 'N', v);
  EXPECT_EQ(null_flag, 1);
}

}  // namespace
