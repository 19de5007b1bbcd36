// Lazy arguments: IF, AND, OR, CndRange and CASE never run the code they
// skip, and skipping lands on the next node for every node shape.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "expr/exp_ctx.h"
#include "expr/func_tab.h"
#include "support/exp_code_builder.h"
#include "support/exp_run.h"
#include "support/exp_task_rig.h"
#include "support/num_text.h"

namespace {

// Counter(n) (row 47) stands for a built-in with a side effect: each call
// is recorded and gives back its argument.
std::vector<int32_t> g_calls;

void counting_body(EXP_CTX& ctx, int32_t) {
  const int32_t n = exp_cell_int(ctx.cur_cell[1]);
  g_calls.push_back(n);
  ctx.ret_int(n);
}

XCODE effect(int32_t n) { return x_call(47, {x_int(n)}); }
// The same as a logical: Counter(n) = n.
XCODE effect_true(int32_t n) { return x_call(EXP_OP_EQ, {effect(n), x_int(n)}); }
XCODE effect_false(int32_t n) { return x_call(EXP_OP_EQ, {effect(n), x_int(-n)}); }

class ExpLazy : public ::testing::Test {
 protected:
  void SetUp() override {
    g_calls.clear();
    before_ = func_body_set(47, counting_body);
  }
  void TearDown() override { func_body_set(47, before_); }

  EXP_TASK_RIG rt{2};  // a parent task and the current one
  EXP_CTX& ctx = rt.ctx();
  exp_body_fn before_ = nullptr;
};

TEST_F(ExpLazy, IfRunsOnlyTheChosenBranch) {
  EXP_RESULT r = exp_run(ctx, x_call(EXP_OP_IF, {x_bool(true), effect(1), effect(2)}), 'N');
  EXPECT_EQ(r.as_int(), 1);
  EXPECT_EQ(g_calls, std::vector<int32_t>({1}));
  g_calls.clear();
  r = exp_run(ctx, x_call(EXP_OP_IF, {x_bool(false), effect(1), effect(2)}), 'N');
  EXPECT_EQ(r.as_int(), 2);
  EXPECT_EQ(g_calls, std::vector<int32_t>({2}));
}

TEST_F(ExpLazy, IfBranchesOfEveryShape) {
  // The skipped branch holds nested calls, a variable-arity call and literals.
  const XCODE heavy = x_call(EXP_OP_ADD, {x_call(EXP_OP_CASE, {effect(7), x_int(1), effect(8), effect(9)}),
                                          x_call(EXP_OP_LEN, {x_text(std::string(300, 'z'))})});
  EXP_RESULT r = exp_run(ctx, x_call(EXP_OP_IF, {x_bool(false), heavy, x_text3("else")}), 'A');
  EXPECT_EQ(r.text, "else");
  EXPECT_TRUE(g_calls.empty());
  r = exp_run(ctx, x_call(EXP_OP_IF, {x_bool(true), x_text3("then"), heavy}), 'A');
  EXPECT_EQ(r.text, "then");
  EXPECT_TRUE(g_calls.empty());
  // IF inside an addition: the pending call above still completes.
  r = exp_run(ctx, x_call(EXP_OP_ADD, {x_call(EXP_OP_IF, {x_bool(false), heavy, x_int(5)}), x_int(10)}), 'N');
  EXPECT_EQ(r.as_int(), 15);
  EXPECT_TRUE(g_calls.empty());
}

TEST_F(ExpLazy, OrAndAndStopEarly) {
  struct CASE {
    uint16_t op;
    XCODE first;
    bool result;
    std::vector<int32_t> calls;
  };
  const CASE cases[] = {
      {EXP_OP_OR, x_bool(true), true, {}},
      {EXP_OP_OR, x_bool(false), true, {2}},
      {EXP_OP_AND, x_bool(false), false, {}},
      {EXP_OP_AND, x_bool(true), true, {2}},
      {EXP_OP_OR, effect_true(1), true, {1}},
      {EXP_OP_AND, effect_false(1), false, {1}},
  };
  for (const CASE& c : cases) {
    g_calls.clear();
    const EXP_RESULT r = exp_run(ctx, x_call(c.op, {c.first, effect_true(2)}), 'B');
    EXPECT_EQ(r.logical != 0, c.result) << c.op;
    EXPECT_EQ(g_calls, c.calls) << c.op;
  }
}

TEST_F(ExpLazy, CndRange) {
  EXP_RESULT r = exp_run(ctx, x_call(EXP_OP_CNDRANGE, {x_bool(true), effect(4)}), 'N');
  EXPECT_EQ(g_calls, std::vector<int32_t>({4}));
  g_calls.clear();
  r = exp_run(ctx, x_call(EXP_OP_CNDRANGE, {x_bool(false), effect(4)}), 'N');
  EXPECT_TRUE(g_calls.empty());
  EXPECT_EQ(r.is_null, 0);
}

TEST_F(ExpLazy, CaseEvaluatesValuesUntilOneMatches) {
  // CASE(s, p, rp, q, rq, d)
  auto case_of = [](int32_t s) {
    return x_call(EXP_OP_CASE, {x_int(s), effect(1), effect(10), effect(2), effect(20), effect(99)});
  };
  struct CASE {
    int32_t selector;
    int32_t result;
    std::vector<int32_t> calls;
  };
  const CASE cases[] = {{1, 10, {1, 10}}, {2, 20, {1, 2, 20}}, {3, 99, {1, 2, 99}}};
  for (const CASE& c : cases) {
    g_calls.clear();
    const EXP_RESULT r = exp_run(ctx, case_of(c.selector), 'N');
    EXPECT_EQ(r.as_int(), c.result) << c.selector;
    EXPECT_EQ(g_calls, c.calls) << c.selector;
  }
}

TEST_F(ExpLazy, CaseWithTextsAndInsideACall) {
  const XCODE c = x_call(EXP_OP_CASE, {x_text("b"), x_text("a"), x_text(std::string(200, '1')), x_text("b"),
                                       x_text(std::string(200, '2')), x_text("none")});
  EXPECT_EQ(exp_run(ctx, c, 'A').text, std::string(200, '2'));
  EXPECT_EQ(exp_run(ctx, x_call(EXP_OP_LEN, {c}), 'N').as_int(), 200);
  // Four arguments: one pair and the default.
  EXPECT_EQ(exp_run(ctx, x_call(EXP_OP_CASE, {x_int(5), x_int(4), effect(1), effect(2)}), 'N').as_int(), 2);
  EXPECT_EQ(g_calls, std::vector<int32_t>({2}));
}

TEST_F(ExpLazy, PassedThroughValuesKeepTheirNullFlag) {
  rt.current().vars = {EXP_RIG_VAR::null_of('N')};
  rt.null_arithmetic(1);
  const EXP_RESULT r = exp_run(ctx, x_call(EXP_OP_IF, {x_bool(true), x_var(0, 1), x_int(2)}), 'N');
  EXPECT_EQ(r.is_null, 1);
}

// Every node shape, each followed by a marker literal: skipping one
// expression from the start must land on the marker.
std::vector<XCODE> shapes() {
  std::vector<XCODE> v;
  XCODE file_comp;
  file_comp.op(EXP_OP_FILE_COMP).byte(2).byte(0xFF).byte(3).byte(4).byte(0xFF).byte(1).byte(0).byte(0);
  XCODE prog = file_comp;
  prog.b[0] = EXP_OP_PROG;
  XCODE right = file_comp;
  right.b[0] = EXP_OP_RIGHT_REF & 0xFF;
  right.b[1] = EXP_OP_RIGHT_REF >> 8;
  XCODE action;
  action.op(EXP_OP_ACTION).be16(300);
  XCODE key;
  key.op(EXP_OP_KEY).byte(5);
  XCODE err;
  err.op(EXP_OP_ERROR_CODE).byte(9);
  XCODE modes;
  modes.op(EXP_OP_MODES).byte(2).byte('M').byte('Q');
  XCODE ctrl;
  ctrl.op(EXP_OP_CTRL).be16(0).be16(3);
  XCODE w1;
  w1.op(EXP_OP_ALPHA_W1).byte(1).byte('w');
  v.push_back(x_var(0, 1));
  v.push_back(x_var_ref(1, 2));
  v.push_back(ctrl);
  v.push_back(x_text3("abc"));
  v.push_back(w1);
  v.push_back(x_text(std::string(1000, 'L')));
  v.push_back(x_int(5));
  v.push_back(x_date(730120));
  v.push_back(x_number(EXP_OP_TIME, num_int(3600)));
  v.push_back(x_number(EXP_OP_FILE, num_int(2)));
  v.push_back(x_number(EXP_OP_EXP_NUM, num_int(1)));
  v.push_back(x_bool(false));
  v.push_back(file_comp);
  v.push_back(prog);
  v.push_back(right);
  v.push_back(action);
  v.push_back(key);
  v.push_back(err);
  v.push_back(modes);
  v.push_back(x_call(EXP_OP_NULL));
  v.push_back(x_call(EXP_OP_NEG, {x_int(1)}));
  v.push_back(x_call(EXP_OP_ADD, {x_int(1), x_call(EXP_OP_MUL, {x_int(2), x_int(3)})}));
  v.push_back(x_call(EXP_OP_IF, {x_bool(true), x_int(1), x_int(2)}));
  v.push_back(x_call(79, {x_int(1), x_int(2), x_int(3), x_int(4)}));
  v.push_back(x_call(EXP_OP_CASE, {x_int(1), x_int(1), x_int(2), x_int(3)}));
  v.push_back(x_call(322, {x_text("a"), x_text("b"), x_text("c"), x_text("d"), x_text("e"), x_text("f"), x_text("g")}));
  return v;
}

TEST_F(ExpLazy, SkippingLandsOnTheNextNodeForEveryShape) {
  const XCODE marker = x_text3("END");
  for (const XCODE& s : shapes()) {
    XCODE code = s;
    code.append(marker);
    ctx.code_pos = code.data();
    EXPECT_EQ(ctx.skip_expr(1, nullptr, nullptr), 1);
    EXPECT_EQ(ctx.code_pos - code.data(), s.size()) << exp_opcode_at(s.data());
    // The shape is one well-formed expression.
    EXPECT_TRUE(exp_code_validate(s.data(), s.size())) << exp_opcode_at(s.data());
  }
  // Several at once.
  XCODE all;
  int32_t total = 0;
  for (const XCODE& s : shapes()) {
    all.append(s);
    total += s.size();
  }
  all.append(marker);
  ctx.code_pos = all.data();
  ctx.skip_expr(static_cast<int32_t>(shapes().size()), nullptr, nullptr);
  EXPECT_EQ(ctx.code_pos - all.data(), total);
}

TEST_F(ExpLazy, ExpCalcCallsAreInlinedFromTheTable) {
  EXP_RIG_TASK& t = rt.current();
  t.vars = {EXP_RIG_VAR::num(num_int(2)), EXP_RIG_VAR::null_of('N')};
  rt.task(0).vars = {EXP_RIG_VAR::num(num_int(2))};
  t.add_expr(x_call(EXP_OP_ADD, {x_int(40), x_int(2)}));  // 1
  t.add_expr(x_call(EXP_OP_MUL, {x_int(6), x_int(7)}));   // 2
  // ExpCalc(1) + ExpCalc(the parent's var 1 = 2) with inlining: no ExpCalc
  // body is needed.
  const XCODE code = x_call(EXP_OP_ADD, {x_call(EXP_OP_EXPCALC, {x_int(1)}), x_call(EXP_OP_EXPCALC, {x_var(1, 1)})});
  EXP_RESULT r = exp_run(ctx, code, 'N', -1, 'N', 1);
  EXPECT_EQ(r.as_int(), 84);
  // A variable of the current task names its expression by the record its
  // view read: a task without a view has none, and the call fails.
  r = exp_run(ctx, x_call(EXP_OP_EXPCALC, {x_var(0, 1)}), 'N', -1, 'N', 1);
  EXPECT_EQ(r.type, 0);
  // Failures: expression 0, beyond the table, a null variable, a missing variable.
  for (const XCODE& bad : {x_call(EXP_OP_EXPCALC, {x_int(0)}), x_call(EXP_OP_EXPCALC, {x_int(3)}),
                           x_call(EXP_OP_EXPCALC, {x_var(0, 2)}), x_call(EXP_OP_EXPCALC, {x_var(0, 9)})}) {
    r = exp_run(ctx, bad, 'N', -1, 'N', 1);
    EXPECT_EQ(r.type, 0);
  }
}

TEST_F(ExpLazy, ExpCalcNamingItselfStops) {
  EXP_RIG_TASK& t = rt.current();
  t.add_expr(x_call(EXP_OP_EXPCALC, {x_int(1)}));  // 1 names itself
  const EXP_RESULT r = exp_run(ctx, x_call(EXP_OP_EXPCALC, {x_int(1)}), 'N', -1, 'N', 1);
  EXPECT_EQ(r.type, 0);
}

}  // namespace
