// The interpreter: operands, calls, the growth of its stacks, delivery into
// the caller's buffer, null results and the state nested runs keep.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/loggw.h"

#include <string>

#include "base/core/memory.h"
#include "expr/exp_ctx.h"
#include "expr/exp_services.h"
#include "expr/func_tab.h"
#include "support/exp_code_builder.h"
#include "support/exp_run.h"
#include "support/exp_task_rig.h"
#include "support/num_text.h"

namespace {

class ExpExec : public ::testing::Test {
 protected:
  EXP_TASK_RIG rt{2};
  EXP_CTX& ctx = rt.ctx();
};

TEST_F(ExpExec, FreshContext) {
  EXP_CTX fresh(nullptr);
  EXPECT_EQ(fresh.mode, ' ');
  EXPECT_EQ(fresh.ref_level, 9999);
  EXPECT_EQ(fresh.ref_index, 9999);
  EXPECT_EQ(fresh.this_index, 9999);
  EXPECT_EQ(fresh.null_count, 0);
  EXPECT_EQ(fresh.alive, 1);
  EXPECT_EQ(fresh.groups_letter, 'T');
  // The numeric scratch fields: storage 6, the first of 4 decimals and length 4.
  for (const FLD_DEF& f : fresh.num_scratch) {
    EXPECT_EQ(f.attribute, 'N');
    EXPECT_EQ(f.storage, 6);
  }
  EXPECT_EQ(fresh.num_scratch[0].dec, 4);
  EXPECT_EQ(fresh.num_scratch[0].length, 4);
  EXPECT_EQ(fresh.num_scratch[1].dec, 18);
  EXPECT_EQ(fresh.num_scratch[2].dec, 18);
  for (const FLD_DEF* d : fresh.null_defaults) EXPECT_EQ(d, nullptr);
}

TEST_F(ExpExec, TypedNullsTakeTheDefaultsOfFieldsMadeOnFirstUse) {
  const EXP_RESULT a = exp_run(ctx, x_call(EXP_OP_NULL_A), 'A');
  EXPECT_EQ(a.type, 'A');
  EXPECT_EQ(a.is_null, 1);
  ASSERT_NE(ctx.null_defaults[0], nullptr);
  EXPECT_EQ(ctx.null_defaults[0]->attribute, 'A');
  const EXP_RESULT n = exp_run(ctx, x_call(EXP_OP_NULL_N), 'N');
  EXPECT_EQ(n.type, 'N');
  EXPECT_TRUE(num_is_zero(n.num));
  ASSERT_NE(ctx.null_defaults[1], nullptr);
  EXPECT_EQ(ctx.null_defaults[1]->attribute, 'N');
  const EXP_RESULT b = exp_run(ctx, x_call(EXP_OP_NULL_B), 'B');
  EXPECT_EQ(b.logical, 0);
  EXPECT_EQ(ctx.null_defaults[3], nullptr);
}

TEST_F(ExpExec, Literals) {
  EXPECT_EQ(exp_run(ctx, x_int(42), 'N').as_int(), 42);
  EXPECT_EQ(exp_run(ctx, x_text("hello"), 'A').text, "hello");
  EXPECT_EQ(exp_run(ctx, x_text3("short"), 'A').text, "short");
  EXPECT_EQ(exp_run(ctx, x_bool(true), 'B').logical, 1);
  const EXP_RESULT d = exp_run(ctx, x_date(730120), 'D');
  EXPECT_EQ(d.type, 'N');  // dates travel as numbers
  EXPECT_EQ(d.as_int(), 730120);
  EXP_RESULT dec = exp_run(ctx, x_dec("-12.5"), 'N');
  EXPECT_EQ(num_hexs(dec.num), num_hexs(num_dec("-12.5")));
}

TEST_F(ExpExec, PrefixOrderNestedCalls) {
  // (A+B)*D with A=2, B=3, D=4
  rt.current().vars = {EXP_RIG_VAR::num(num_int(2)), EXP_RIG_VAR::num(num_int(3)), EXP_RIG_VAR::alpha("x"),
                       EXP_RIG_VAR::num(num_int(4))};
  const XCODE code = x_call(EXP_OP_MUL, {x_call(EXP_OP_ADD, {x_var(0, 1), x_var(0, 2)}), x_var(0, 4)});
  EXPECT_EQ(exp_run(ctx, code, 'N').as_int(), 20);
}

TEST_F(ExpExec, VariablesOfTheChainAndTheirFlatNumbers) {
  rt.task(0).vars = {EXP_RIG_VAR::alpha("root1"), EXP_RIG_VAR::alpha("root2")};
  rt.task(1).vars = {EXP_RIG_VAR::alpha("cur1"), EXP_RIG_VAR::num(num_int(7)), EXP_RIG_VAR::alpha("cur3")};
  EXPECT_EQ(exp_run(ctx, x_var(1, 2), 'A').text, "root2");
  EXPECT_EQ(exp_run(ctx, x_var(0, 3), 'A').text, "cur3");
  EXPECT_EQ(exp_run(ctx, x_var(EXP_LEVEL_MAIN, 1), 'A').text, "root1");
  // A variable reference is the variable's flat number: root's fields first.
  EXPECT_EQ(exp_run(ctx, x_var_ref(0, 2), 'N').as_int(), 4);
  EXPECT_EQ(exp_run(ctx, x_var_ref(1, 1), 'N').as_int(), 1);
}

TEST_F(ExpExec, MissingVariableIsANullAndCountsOnce) {
  rt.current().vars = {EXP_RIG_VAR::num(num_int(1))};
  for (uint16_t index : {0, 2, 500}) {
    const EXP_RESULT r = exp_run(ctx, x_var(0, index), 'N');
    EXPECT_EQ(r.null_count, 1) << index;
    EXPECT_EQ(r.is_null, 1) << index;
  }
}

TEST_F(ExpExec, ANullVariableMakesTheResultNullUnlessNullArithmeticIsOn) {
  rt.current().vars = {EXP_RIG_VAR::num(num_int(5)), EXP_RIG_VAR::null_of('N')};
  const XCODE code = x_call(EXP_OP_ADD, {x_var(0, 1), x_var(0, 2)});
  rt.null_arithmetic(0);
  EXP_RESULT r = exp_run(ctx, code, 'N');
  EXPECT_EQ(r.is_null, 1);
  EXPECT_EQ(r.null_count, 1);
  rt.null_arithmetic(1);
  r = exp_run(ctx, code, 'N');
  EXPECT_EQ(r.is_null, 0);
  EXPECT_EQ(r.as_int(), 5);
}

TEST_F(ExpExec, NullEqualsNullIsNotNull) {
  rt.null_arithmetic(0);
  const EXP_RESULT r = exp_run(ctx, x_call(EXP_OP_EQ, {x_call(EXP_OP_NULL), x_call(EXP_OP_NULL)}), 'B');
  EXPECT_EQ(r.null_count, 0);
  EXPECT_EQ(r.is_null, 0);
  EXPECT_EQ(r.logical, 1);
}

TEST_F(ExpExec, UntypedNullTakesTheTypeOfItsPosition) {
  // Left(NULL(), 2): the first position is alpha.
  EXP_RESULT r = exp_run(ctx, x_call(EXP_OP_LEFT, {x_call(EXP_OP_NULL), x_int(2)}), 'A');
  EXPECT_EQ(r.type, 'A');
  EXPECT_EQ(r.is_null, 1);
  // At the root it takes the caller's type.
  r = exp_run(ctx, x_call(EXP_OP_NULL), 'N');
  EXPECT_EQ(r.type, 'N');
  r = exp_run(ctx, x_call(EXP_OP_NULL), 'B');
  EXPECT_EQ(r.type, 'B');
  // Typed rows keep their own type.
  r = exp_run(ctx, x_call(EXP_OP_NULL_D), 'A');
  EXPECT_EQ(r.type, 'N');
}

// A deep chain of additions: 1+(1+(1+...)), every level pending.
XCODE deep_sum(int depth) {
  XCODE c;
  for (int i = 0; i < depth; ++i) {
    c.op(EXP_OP_ADD);
    c.append(x_int(1));
  }
  c.append(x_int(1));
  return c;
}

TEST_F(ExpExec, DeepNestingMovesBothStacksToTheHeap) {
  for (int depth : {98, 99, 100, 101, 150, 250, 1000}) {
    const EXP_RESULT r = exp_run(ctx, deep_sum(depth), 'N');
    EXPECT_EQ(r.as_int(), depth + 1) << depth;
  }
}

TEST_F(ExpExec, ManyArgumentsNearTheEndOfTheCellStack) {
  // 95 pending additions put the current cell at index 95; there a call of
  // 12 arguments (MIN, a row of variable arity) makes the cell stack move.
  XCODE c;
  for (int i = 0; i < 95; ++i) {
    c.op(EXP_OP_ADD);
    c.append(x_int(1));
  }
  XCODE args;
  args.op(79).byte(12);  // MIN of 12
  for (int i = 0; i < 12; ++i) args.append(x_int(100 + i));
  // MIN has no body here: register one that takes the smallest argument.
  const exp_body_fn before = func_body_set(79, [](EXP_CTX& x, int32_t argc) {
    int32_t best = exp_cell_int(x.cur_cell[1]);
    for (int k = 2; k <= argc; ++k) best = std::min(best, exp_cell_int(x.cur_cell[k]));
    x.ret_int(best);
  });
  c.append(args);
  EXPECT_EQ(exp_run(ctx, c, 'N').as_int(), 95 + 100);
  func_body_set(79, before);
}

TEST_F(ExpExec, LongTextsLiveInBlocksAndAreCutOnDelivery) {
  const std::string big(40000, 'q');
  const XCODE code = x_call(EXP_OP_CONCAT, {x_text(std::string(20000, 'q')), x_text(std::string(20000, 'q'))});
  const EXP_RESULT r = exp_run(ctx, code, 'A');
  EXPECT_EQ(r.length, 32767);
  EXPECT_EQ(r.text, big.substr(0, 32767));
}

TEST_F(ExpExec, DeliveryIntoTheCallersBuffer) {
  // A number into a 4-byte buffer copies 4 bytes.
  uint8_t four[8] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
  void* buf = four;
  int32_t len = 4;
  int32_t is_null = 0;
  const XCODE n = x_dec("123.5");
  EXPECT_EQ(ctx.exec(n.data(), -1, &len, &buf, 'N', &is_null, 'N', n.size(), 0, nullptr), 'N');
  const NUM_TYPE want = num_dec("123.5");
  EXPECT_EQ(0, std::memcmp(four, want.b, 4));
  EXPECT_EQ(four[4], 0xAA);
  // Text into a 10-byte buffer is blank-filled; a longer text is cut.
  char ten[10];
  buf = ten;
  len = 10;
  const XCODE t = x_text("AB");
  ctx.exec(t.data(), -1, &len, &buf, 'N', &is_null, 'A', t.size(), 0, nullptr);
  EXPECT_EQ(std::string(ten, 10), "AB        ");
  const XCODE l = x_text("ABCDEFGHIJKLM");
  ctx.exec(l.data(), -1, &len, &buf, 'N', &is_null, 'A', l.size(), 0, nullptr);
  EXPECT_EQ(std::string(ten, 10), "ABCDEFGHIJ");
}

TEST_F(ExpExec, NumbersAreRoundedToTheAskedDecimals) {
  struct CASE {
    const char* in;
    int decimals;
    const char* out;
  };
  const CASE cases[] = {{"2.5", 0, "3"}, {"-2.5", 0, "-3"}, {"2.4", 0, "2"}, {"2.12345", 3, "2.123"},
                        {"2.1235", 3, "2.124"}, {"2.1235", -1, "2.1235"}};
  for (const CASE& c : cases) {
    const EXP_RESULT r = exp_run(ctx, x_dec(c.in), 'N', c.decimals);
    EXPECT_EQ(num_cmp(r.num, num_dec(c.out), NUM_PREC_XXL), 0) << c.in << " " << c.decimals;
  }
  // A number wanted as logical is 1 when not zero (after rounding).
  EXPECT_EQ(exp_run(ctx, x_dec("0.4"), 'B', 0).logical, 0);
  EXPECT_EQ(exp_run(ctx, x_dec("0.5"), 'B', 0).logical, 1);
}

TEST_F(ExpExec, TextWantedAsObjectBecomesABlob) {
  rt.context().env.k.special_null_terminate_blobs = 0;  // the text's bytes only
  const EXP_RESULT r = exp_run(ctx, x_text("data"), 'O');
  EXPECT_EQ(r.blob, "data");
}

TEST_F(ExpExec, MismatchedObjectResultsAreNotDelivered) {
  // An alpha caller and an object result: nothing is written.
  char buf[4] = {'x', 'x', 'x', 'x'};
  void* p = buf;
  int32_t len = 4;
  int32_t is_null = 0;
  const XCODE code = x_call(EXP_OP_NULL_O);
  EXPECT_EQ(ctx.exec(code.data(), -1, &len, &p, 'N', &is_null, 'A', code.size(), 0, nullptr), 'O');
  EXPECT_EQ(std::string(buf, 4), "xxxx");
}

TEST_F(ExpExec, QueryTextWithoutAGatewayIsAFailedText) {
  // No gateway is installed: a literal cannot be written, the text is null.
  void* p = nullptr;
  int32_t len = 0;
  int32_t is_null = 0;
  const XCODE code = x_int(1);
  EXPECT_EQ(ctx.exec(code.data(), -1, &len, &p, 'Q', &is_null, 'A', code.size(), 0, nullptr), 'A');
  EXPECT_EQ(is_null, 1);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::string(static_cast<char*>(p), static_cast<std::size_t>(len)), "0");
  mem_release(p);
}

TEST_F(ExpExec, ARunResetsTheReferenceWords) {
  rt.current().vars = {EXP_RIG_VAR::num(num_int(1))};
  exp_run(ctx, x_int(1), 'N');
  EXPECT_EQ(ctx.this_index, 0);
  EXPECT_EQ(ctx.ref_level, 0);
  EXPECT_EQ(ctx.mode, 'N');
  EXPECT_EQ(ctx.task_override, nullptr);
  EXPECT_EQ(ctx.run, nullptr);
}

TEST_F(ExpExec, ANestedRunRestoresTheOuterState) {
  // A body that starts a nested run (as EvalStr does) while in_eval is set.
  const exp_body_fn before = func_body_set(47, [](EXP_CTX& x, int32_t) {
    const int32_t outer_count = x.null_count;
    x.in_eval = 1;
    const XCODE inner = x_call(EXP_OP_ADD, {x_call(EXP_OP_NULL_N), x_int(1)});
    void* p = nullptr;
    int32_t len = 0;
    int32_t is_null = 0;
    x.exec(inner.data(), -1, &len, &p, 'N', &is_null, 'N', inner.size(), 0, nullptr);
    mem_release(p);
    x.in_eval = 0;
    EXPECT_EQ(x.null_count, outer_count);
    x.ret_int(exp_cell_int(x.cur_cell[1]) * 2);
  });
  // Counter(21) + 1: the nested run must not disturb the pending addition.
  const EXP_RESULT r = exp_run(ctx, x_call(EXP_OP_ADD, {x_call(47, {x_int(21)}), x_int(1)}), 'N');
  EXPECT_EQ(r.as_int(), 43);
  EXPECT_EQ(r.null_count, 0);
  func_body_set(47, before);
}

TEST_F(ExpExec, RowsWithoutABodyFailWithALoggedErrorAndKeepTheWalk) {
  // Date() and Counter(5) without a body; the addition around them still
  // completes, null, and the log names the function once.
  std::vector<std::string> log;
  loggw_sink previous = loggw_set_sink([&](LOGGW_HANDLE, double, const std::string& line) { log.push_back(line); });
  const exp_body_fn before = func_body_set(47, nullptr);
  const EXP_RESULT r = exp_run(ctx, x_call(EXP_OP_ADD, {x_call(47, {x_int(5)}), x_int(2)}), 'N');
  EXPECT_EQ(r.type, 'N');
  EXPECT_EQ(r.is_null, 1);
  EXPECT_GT(r.null_count, 0);
  exp_run(ctx, x_call(47, {x_int(5)}), 'N');
  func_body_set(47, before);
  const exp_body_fn date_body = func_body_set(61, nullptr);
  const EXP_RESULT d = exp_run(ctx, x_call(61), 'D');
  func_body_set(61, date_body);
  EXPECT_EQ(d.is_null, 1);
  loggw_set_sink(previous);
  const std::string name47(func_tab[47].name, strnlen(func_tab[47].name, FUNC_NAME_LEN));
  const std::string name61(func_tab[61].name, strnlen(func_tab[61].name, FUNC_NAME_LEN));
  int mentions47 = 0, mentions61 = 0;
  for (const std::string& line : log) {
    mentions47 += line.find(name47 + " (47)") != std::string::npos;
    mentions61 += line.find(name61 + " (61)") != std::string::npos;
  }
  EXPECT_EQ(mentions47, 1);
  EXPECT_EQ(mentions61, 1);
}

}  // namespace
