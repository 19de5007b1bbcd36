// The operation loop, the flow test, the dispatcher, the handler execution
// with its parameter binding, evaluate and update, and the unit runner,
// over real task definitions on a real task tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/hooks/flwmtr.h"
#include "expr/func_tab.h"
#include "repository/apps/ctl_app.h"
#include "rt/ops/op_message_call.h"
#include "rt/ops/op_trace.h"
#include "rt/ops/ops_rig.h"
#include "support/app_run_rig.h"
#include "support/read_view.h"
#include "rt/trans/trans.h"
#include "support/flow_trace_log.h"

namespace {

using V = std::vector<int32_t>;

constexpr uint16_t LOOPCOUNTER = 401;

// An update operation of the task's own field from an expression.
void update_op(RIG_TASK& t, int32_t field, int32_t expr) {
  uint8_t* u = t.def->append(TT_PAIRS16);
  ent_word_set(u, 0, 0);
  ent_word_set(u, 4, field);
  ent_word_set(u, 8, expr);
  u[12] = 'N';
  t.op(OP_UPDATE, t.def->count(TT_PAIRS16));
}

class OpLoop : public ::testing::Test {
 protected:
  OPS_RIG rig;
  void run(RIG_TASK& t) { ops_run(rig.rt, 1, op_count(t.def)); }
};

TEST_F(OpLoop, LoopCounterCountsThePassesAndIsZeroOutside) {
  RIG_TASK& t = rig.open('B', {});
  const int32_t cond = t.expr(x_call(EXP_OP_LE, {x_call(LOOPCOUNTER), x_int(3)}));
  const int32_t loop = t.block('L', -cond);  // 1
  t.mark(1);                                 // 2
  const int32_t end = t.block_end(loop);     // 3
  t.block_set(loop, end, end);
  t.mark(2);  // 4
  run(t);
  EXPECT_EQ(rig.details(), (V{1, 1, 1, 2}));
  EXPECT_EQ(rig.counters(), (V{1, 2, 3, 0}));
  EXPECT_TRUE(t.st().loop_counters.empty());
  EXPECT_EQ(t.st().in_loop, 0);
}

TEST_F(OpLoop, AFalseLoopStillPushesAndPopsItsCounter) {
  RIG_TASK& t = rig.open('B', {});
  // Outer loop runs twice; the inner one's condition is false on entry but
  // sees its own counter (1) while it is tested.
  const int32_t outer_cond = t.expr(x_call(EXP_OP_LE, {x_call(LOOPCOUNTER), x_int(2)}));
  const int32_t inner_cond = t.expr(x_call(EXP_OP_EQ, {x_call(LOOPCOUNTER), x_int(9)}));
  const int32_t outer = t.block('L', -outer_cond);  // 1
  const int32_t inner = t.block('L', -inner_cond);  // 2
  t.mark(1);                                        // 3
  const int32_t inner_end = t.block_end(inner);     // 4
  t.mark(2);                                        // 5: sees the outer counter again
  const int32_t outer_end = t.block_end(outer);     // 6
  t.block_set(outer, outer_end, outer_end);
  t.block_set(inner, inner_end, inner_end);
  run(t);
  EXPECT_EQ(rig.details(), (V{2, 2}));
  EXPECT_EQ(rig.counters(), (V{1, 2}));
  EXPECT_TRUE(t.st().loop_counters.empty());
}

// Loop conditions comparing "LoopCounter" with a constant, against a model
// of the passes, against the same comparison with the constant as k + 0
// and against the evaluator's walk of the code.
TEST_F(OpLoop, LoopCounterComparisonsGiveThePassesTheEvaluatorGives) {
  struct CASE {
    uint16_t op;
    const char* k;
    int passes;
  };
  const CASE cases[] = {
      {EXP_OP_LE, "3", 3},  {EXP_OP_LE, "0", 0},   {EXP_OP_LE, "-2", 0}, {EXP_OP_LT, "3", 2},
      {EXP_OP_EQ, "1", 1},  {EXP_OP_EQ, "2", 0},   {EXP_OP_NE, "4", 3},  {EXP_OP_GE, "2", 0},
      {EXP_OP_GT, "1", 0},  {EXP_OP_LE, "2.5", 2}, {EXP_OP_LT, "1", 0},  {EXP_OP_LE, "12", 12},
  };
  for (const CASE& c : cases) {
    for (const int way : {0, 1, 2}) {
      // 0: the comparison as written; 1: k + 0; 2: as written, the
      // evaluator walking every code.
      const bool whole = way == 1;
      rig.ctx.evaluator.plain_only = way == 2;
      rig.marks_clear();
      RIG_TASK& t = rig.open('B', {});
      // Integers in the short form the parser writes them in.
      const std::string text = c.k;
      const XCODE k = text.find('.') == std::string::npos ? x_int(std::stoi(text)) : x_dec(c.k);
      const int32_t cond = t.expr(x_call(c.op, {x_call(LOOPCOUNTER), whole ? x_call(EXP_OP_ADD, {k, x_int(0)}) : k}));
      const int32_t loop = t.block('L', -cond);
      t.mark(1);
      const int32_t end = t.block_end(loop);
      t.block_set(loop, end, end);
      run(t);
      V expected;
      for (int n = 1; n <= c.passes; ++n) expected.push_back(n);
      EXPECT_EQ(rig.counters(), expected) << "op " << c.op << " k " << c.k << " way " << way;
      EXPECT_TRUE(t.st().loop_counters.empty());
      rig.ctx.evaluator.plain_only = false;
    }
  }
}

TEST_F(OpLoop, IfElseChainsRunOnlyTheFirstHoldingSegment) {
  struct CASE {
    int32_t c1, c2, c3;
    V ran;
  };
  const CASE cases[] = {
      {'Y', 'Y', 'Y', {1, 9}}, {'N', 'Y', 'Y', {2, 9}}, {'N', 'N', 'Y', {3, 9}}, {'N', 'N', 'N', {9}},
  };
  for (const CASE& c : cases) {
    rig.marks_clear();
    RIG_TASK& t = rig.open('B', {});
    const int32_t i = t.block('I', c.c1);  // 1
    t.mark(1);                             // 2
    const int32_t e1 = t.block('E', c.c2); // 3
    t.mark(2);                             // 4
    const int32_t e2 = t.block('E', c.c3); // 5
    t.mark(3);                             // 6
    const int32_t end = t.block_end(i);    // 7
    t.mark(9);                             // 8
    t.block_set(i, e1, end);
    t.block_set(e1, e2, end);
    t.block_set(e2, end, end);
    run(t);
    EXPECT_EQ(rig.details(), c.ran);
    rig.ctx.tree.pop(false);
    task_tree_select_top(rig.ctx.tree);
  }
}

TEST_F(OpLoop, ARangeAboveItsLastRunsNothingAndExitStopsTheLoop) {
  RIG_TASK& t = rig.open('B', {});
  t.mark(1);
  t.mark(2);
  ops_run(rig.rt, 2, 1);
  EXPECT_TRUE(rig.marks().empty());
  t.write_fails(1);  // a failed write sets the exit letter: the second never runs
  run(t);
  EXPECT_TRUE(rig.details().empty());
  EXPECT_EQ(rig.rt.exit_letter, EXIT_LEAVE_HANDLER);
  EXPECT_EQ(rig.rt.third_exit, 'R');  // a batch task
}

// An endless Loop ends when another thread asks the context to exit: each
// shape of body (none, operations, an endless Loop inside) stops within
// its round, the operation after the loop never runs and the task is told
// to end. A request made before the range runs nothing of it.
TEST(OpLoopOutsideExit, AnEndlessLoopEndsWhenTheContextIsAskedToExit) {
  enum SHAPE { EMPTY_BODY, MARKED_BODY, NESTED_LOOP };
  for (const bool before : {false, true}) {
    for (const SHAPE shape : {EMPTY_BODY, MARKED_BODY, NESTED_LOOP}) {
      SCOPED_TRACE(std::to_string(shape) + (before ? " asked before" : " asked while looping"));
      OPS_RIG rig;
      RIG_TASK& t = rig.open('B', {});
      const int32_t loop = t.block('L');  // 1: always true
      int32_t inner = 0;
      if (shape == NESTED_LOOP) inner = t.block('L');
      if (shape != EMPTY_BODY) t.mark(1);
      if (inner) {
        const int32_t inner_end = t.block_end(inner);
        t.block_set(inner, inner_end, inner_end);
      }
      const int32_t end = t.block_end(loop);
      t.block_set(loop, end, end);
      t.mark(2);
      if (before) rig.rt.exit_request();
      std::thread asker([&] {
        if (before) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        rig.rt.exit_request();
      });
      ops_run(rig.rt, 1, op_count(t.def));
      asker.join();
      EXPECT_EQ(rig.rt.exit_letter, EXIT_END_TASK);
      EXPECT_EQ(t.st().ending, 1);
      EXPECT_EQ(end_condition_check(rig.rt, 'B'), 1);
      const std::vector<int32_t> details = rig.details();
      if (before || shape == EMPTY_BODY) {
        EXPECT_TRUE(details.empty());
      } else {
        ASSERT_FALSE(details.empty());
        EXPECT_EQ(std::count(details.begin(), details.end(), 1), static_cast<std::ptrdiff_t>(details.size()));
      }
    }
  }
}

TEST_F(OpLoop, ARevertWalksBackRunningOnlyTheTakenSegment) {
  RIG_TASK& t = rig.open('B', {});
  t.mark(1);                            // 1
  const int32_t i = t.block('I', 'N');  // 2
  t.mark(2);                            // 3
  const int32_t e = t.block('E', 'Y');  // 4
  t.mark(3);                            // 5
  const int32_t end = t.block_end(i);   // 6
  const int32_t msg = t.message('R');  // 7: reverts
  t.mark(4);                            // 8: never reached
  t.block_set(i, e, end);
  t.block_set(e, end, end);
  t.st().flow = 'N';
  t.st().record_phase = 'M';  // the failed message stops the record main, the revert walks on
  run(t);
  EXPECT_EQ(rig.details(), (V{1, 3, 3, 1}));
  EXPECT_EQ(t.st().revert_origin, msg);
  EXPECT_EQ(t.st().revert_dir, 'B');
  EXPECT_EQ(t.st().flow, 'P');
}

TEST_F(OpLoop, FlowLettersAgainstHandlerKinds) {
  struct CASE {
    char task_kind, level, kind, event;
    char flow;
    // applies for mode letters S, F, B, f, s
    const char* expect;
  };
  const CASE cases[] = {
      // The record main obeys every mode letter.
      {'O', 'R', 'M', 'S', 'F', "01110"},
      {'O', 'R', 'M', 'S', 'N', "10101"},
      {'O', 'R', 'M', 'S', 'B', "11111"},
      {'O', 'R', 'M', 'S', 'R', "01110"},
      // A control prefix of an online task tests directions only.
      {'O', 'C', 'P', 'S', 'F', "11111"},
      {'O', 'C', 'P', 'S', 'N', "11111"},
      // A control verification: only the lower-case letters restrict.
      {'O', 'C', 'V', 'S', 'F', "11110"},
      {'O', 'C', 'V', 'S', 'N', "11101"},
      // User handlers of event letters U, S and I likewise; others run all.
      {'O', 'H', 'U', 'U', 'F', "11110"},
      {'O', 'H', 'U', 'S', 'N', "11101"},
      {'O', 'H', 'U', 'I', 'P', "11101"},
      {'O', 'H', 'U', 'X', 'F', "11111"},
      {'B', 'H', 'U', 'U', 'F', "11111"},
      // Task and record handlers run every operation.
      {'O', 'T', 'P', 'S', 'F', "11111"},
      {'O', 'R', 'S', 'S', 'N', "11111"},
  };
  const char modes[] = {'S', 'F', 'B', 'f', 's'};
  for (const CASE& c : cases) {
    SCOPED_TRACE((std::string{c.task_kind, ' ', c.level, c.kind, ' ', c.event, ' ', c.flow}));
    RIG_TASK& t = rig.open(c.task_kind, {});
    const int32_t h = t.handler(c.level, c.kind, 1, 1, c.event);
    std::string got;
    for (char m : modes) {
      OP_DEF op;
      op.kind = OP_EVALUATE;
      op.mode = m;
      op.dir = 'C';
      got += op_flow_match(rig.rt, op, c.flow, h) ? '1' : '0';
    }
    EXPECT_EQ(got, c.expect);
    rig.ctx.tree.pop(false);
    task_tree_select_top(rig.ctx.tree);
  }
}

TEST_F(OpLoop, DirectionLettersInRecordMainAndControlHandlers) {
  RIG_TASK& t = rig.open('O', {});
  const int32_t rm = t.handler('R', 'M', 1, 1);
  const int32_t cp = t.handler('C', 'P', 1, 1);
  struct CASE {
    int32_t handler;
    char dir, flow;
    int32_t expect;
  };
  const CASE cases[] = {
      {rm, 'F', 'P', 0}, {rm, 'F', 'N', 1}, {rm, 'B', 'P', 1}, {rm, 'f', 'N', 1},
      {cp, 'F', 'P', 1},  // upper-case letters do not restrict a control prefix
      {cp, 'f', 'P', 0}, {cp, 'b', 'P', 1}, {cp, 'b', 'N', 0},
  };
  for (const CASE& c : cases) {
    OP_DEF op;
    op.kind = OP_UPDATE;
    op.dir = c.dir;
    op.mode = 'B';
    EXPECT_EQ(op_flow_match(rig.rt, op, c.flow, c.handler), c.expect) << c.handler << c.dir << c.flow;
  }
  // A handler index beyond the table applies everything.
  OP_DEF op;
  op.dir = 'B';
  op.mode = 'S';
  EXPECT_EQ(op_flow_match(rig.rt, op, 'F', 99), 1);
}

TEST_F(OpLoop, ParametersBindByTypeClass) {
  RIG_TASK& inv = rig.open('B', {{'A', 10, "ABCDEFGHIJ"}, {'A', 3, "XYZ"}, {'D', 0, "", 1234}, {'A', 2, "77"},
                                 {'N', 0, "", 5}});
  RIG_TASK& h = rig.open('B', {{'A', 4}, {'A', 6, "------"}, {'N', 0, "", 0}, {'N', 0, "", 42}});
  h.op(OP_KIND4, 0);
  const int32_t hi = h.handler('H', 'U', 1, 1, 'U');
  uint8_t* e = h.def->entry(TT_HANDLERS, hi);
  ent_word_set(e, HD_PARAM_FIRST_AT, 0);
  ent_word_set(e, HD_PARAM_COUNT_AT, 4);
  const HANDLER_ARG args[5] = {{0, 1, 0, 0}, {0, 2, 0, 0}, {0, 3, 0, 0}, {0, 4, 0, 0}, {0, 5, 0, 0}};
  handler_exec(rig.rt, hi, 2, 0, 5, args, 0, inv.def, &inv.rt, nullptr);
  EXPECT_EQ(h.text(1), "ABCD");          // cut
  EXPECT_EQ(h.text(2), "XYZ   ");        // blank-filled
  EXPECT_EQ(h.number(3), 1234);          // a date into a number: same class
  EXPECT_EQ(h.number(4), 42);            // alpha into a number: not copied
  EXPECT_EQ(inv.number(5), 5);           // the surplus argument is ignored
}

TEST_F(OpLoop, ChangedParametersAreWrittenBackAndThePropagateWordAnswers) {
  RIG_TASK& inv = rig.open('B', {{'N', 0, "", 7}, {'N', 0, "", 8}});
  RIG_TASK& h = rig.open('B', {{'N'}, {'N'}});
  const int32_t x = h.expr(x_int(99));
  update_op(h, 1, x);
  const int32_t hi = h.handler('H', 'U', 1, 1, 'U');
  uint8_t* e = h.def->entry(TT_HANDLERS, hi);
  ent_word_set(e, HD_PARAM_FIRST_AT, 0);
  ent_word_set(e, HD_PARAM_COUNT_AT, 2);
  ent_word_set(e, HD_PROPAGATE_AT, 'Y');
  const HANDLER_ARG args[2] = {{0, 1, 0, 0}, {0, 2, 0, 0}};
  EXPECT_EQ(handler_exec(rig.rt, hi, 2, 0, 2, args, 1, inv.def, &inv.rt, nullptr), 1);
  EXPECT_EQ(inv.number(1), 99);  // changed: written back
  EXPECT_EQ(inv.number(2), 8);   // unchanged: left alone
  EXPECT_EQ(h.number(2), 8);
  ent_word_set(e, HD_PROPAGATE_AT, 'N');
  EXPECT_EQ(handler_exec(rig.rt, hi, 2, 0, 2, args, 0, inv.def, &inv.rt, nullptr), 0);
  EXPECT_EQ(task_tree_depth(rig.ctx.tree), 2);
}

TEST_F(OpLoop, AHandlerAboveTheInvokerBindsAndWritesBackThroughTheInvoker) {
  // The handler's task is level 1, the invoking task level 2 below it; each
  // has an expression 1 of its own.
  RIG_TASK& h = rig.open('B', {{'N'}, {'N'}, {'N'}, {'N', 0, "", 3}});
  RIG_TASK& inv = rig.open('B', {{'N', 0, "", 7}, {'N', 0, "", 8}});
  ASSERT_EQ(h.expr(x_int(11)), 1);
  const int32_t x = h.expr(x_int(99));
  ASSERT_EQ(inv.expr(x_int(55)), 1);
  update_op(h, 1, x);
  const int32_t hi = h.handler('H', 'U', 1, 1, 'U');
  uint8_t* e = h.def->entry(TT_HANDLERS, hi);
  ent_word_set(e, HD_PARAM_FIRST_AT, 0);
  ent_word_set(e, HD_PARAM_COUNT_AT, 3);
  // The invoker's field 1, the invoker's expression 1, and field 4 of the
  // task one level above the invoker.
  const HANDLER_ARG args[3] = {{0, 1, 0, 0}, {0, 0, 1, 0}, {1, 4, 0, 0}};
  handler_exec(rig.rt, hi, 1, 0, 3, args, 1, inv.def, &inv.rt, nullptr);
  EXPECT_EQ(h.number(2), 55);
  EXPECT_EQ(h.number(3), 3);
  EXPECT_EQ(h.number(1), 99);
  EXPECT_EQ(inv.number(1), 99);  // changed: written back below the handler
  EXPECT_EQ(inv.number(2), 8);
  EXPECT_EQ(rig.ctx.tree.selected_level(), 2);
  EXPECT_EQ(rig.ctx.tree.cur.rt, &inv.rt);
}

// What the context's application stack held when a handler's probe ran:
// (top, depth). The probe is a built-in the handler's update calls (the row
// of "Counter", its body the test's while it runs); with fail set it throws,
// as a failing operation does.
struct APP_SEEN {
  static constexpr uint16_t ROW = 47;
  static inline std::vector<std::pair<int32_t, int32_t>> run;
  static inline bool fail = false;
  static void body(EXP_CTX& ctx, int32_t) {
    const CTL_STACK& st = OPS_RIG::instance->ctx.ctl_stack();
    run.emplace_back(st.top(), st.depth());
    if (fail) throw std::runtime_error("probe failed");
    ctx.ret_int(0);
  }
  exp_body_fn kept = func_body_set(ROW, body);
  APP_SEEN() = default;
  ~APP_SEEN() { func_body_set(ROW, kept); }
  APP_SEEN(const APP_SEEN&) = delete;
  APP_SEEN& operator=(const APP_SEEN&) = delete;
};

TEST_F(OpLoop, AHandlerRunsUnderItsTasksApplicationAndWritesBackIntoTheInvoker) {
  const APP_SEEN probe;
  RIG_TASK& inv = rig.open('B', {{'N', 0, "", 7}});
  inv.instance_give();
  RIG_TASK& h = rig.open('B', {{'N'}, {'N'}});
  const int32_t x = h.expr(x_int(99));
  update_op(h, 1, x);
  update_op(h, 2, h.expr(x_call(APP_SEEN::ROW, {x_int(0)})));
  const int32_t hi = h.handler('H', 'U', 1, 2, 'U');
  uint8_t* e = h.def->entry(TT_HANDLERS, hi);
  ent_word_set(e, HD_PARAM_FIRST_AT, 0);
  ent_word_set(e, HD_PARAM_COUNT_AT, 1);
  const HANDLER_ARG args[1] = {{0, 1, 0, 0}};
  CTL_STACK& stack = rig.ctx.ctl_stack();
  const int32_t floor = stack.depth();
  struct CASE {
    int32_t invoker_app, handler_app, top;
    std::pair<int32_t, int32_t> run;  // (top, depth above the floor)
  };
  const CASE cases[] = {
      {2, 3, 2, {3, 2}},  // pushed for the run
      {2, 2, 2, {2, 1}},  // the same application: nothing pushed
      {0, 3, 0, {3, 2}},  // a component's handler invoked from the main application
      {2, 3, 3, {3, 1}},  // already current
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.invoker_app << " " << c.handler_app << " " << c.top);
    inv.rt.app_index = c.invoker_app;
    h.rt.app_index = c.handler_app;
    inv.values[0].assign(inv.values[0].size(), 0);
    stack.push(c.top);
    APP_SEEN::run.clear();
    handler_exec(rig.rt, hi, 2, 0, 1, args, 1, inv.def, &inv.rt, nullptr);
    EXPECT_EQ(inv.number(1), 99);
    ASSERT_EQ(APP_SEEN::run.size(), 1u);
    EXPECT_EQ(APP_SEEN::run[0], std::make_pair(c.run.first, floor + c.run.second));
    // The changed parameter written back and announced in the invoking
    // task (its change mark), the stack put back after it. The application
    // current during the write-back: OpLoopWriteBack below, where the
    // invoker's view recomputes a column under it.
    EXPECT_EQ(inv.changes_take(), (std::vector<int32_t>{1}));
    EXPECT_EQ(stack.depth(), floor + 1);
    EXPECT_EQ(stack.top(), c.top);
    stack.pop();
  }
  // A run that fails leaves the stack as it found it.
  inv.rt.app_index = 0;
  h.rt.app_index = 3;
  APP_SEEN::fail = true;
  EXPECT_THROW(handler_exec(rig.rt, hi, 2, 0, 1, args, 1, inv.def, &inv.rt, nullptr), std::runtime_error);
  APP_SEEN::fail = false;
  EXPECT_EQ(stack.depth(), floor);
  EXPECT_EQ(stack.top(), 0);
}

// The application the write-back runs under, seen by the invoking task's
// own recompute: a builder-made application whose program ORDERS has the
// column Qty and the column Seen, whose initial value Qty + ProgIdx('Main')
// the view evaluates again when Qty changes (ProgIdx is 1 where the
// application holding the program Main is current, 0 under an empty slot).
// ORDERS's subtask LINE has a handler whose parameter P its operation sets
// to 99; P is bound to Qty and written back into it.
const char* const kWriteBackApp = R"J({"name": "WriteBack", "database": "D",
  "programs": [
    {"id": 1, "name": "Main", "kind": "B", "task": {"id": 1, "name": "MAIN"}},
    {"id": 2, "name": "Orders", "kind": "B", "task": {"id": 1, "name": "ORDERS",
      "expressions": ["0", "A+ProgIdx('Main','FALSE'LOG)"],
      "columns": [{"name": "Qty", "attribute": "N", "whole": 5, "init": 1},
                  {"name": "Seen", "attribute": "N", "whole": 5, "init": 2}],
      "tasks": [{"id": 2, "name": "LINE", "expressions": ["99"],
        "columns": [{"name": "P", "attribute": "N", "whole": 5}],
        "events": [{"id": 1, "name": "Ping"}],
        "handlers": [{"when": "event", "event": "Ping", "parameters": ["P"],
                      "operations": [{"op": "update", "column": "P", "expr": 1}]}]}]}}]})J";

int32_t field_number(const RT_TASK* rt, int32_t n) {
  NUM_TYPE x;
  std::memcpy(&x, rt->fields[n].value, sizeof x);
  NUM_CTX nc;
  uint32_t low = 0;
  int32_t high = 0;
  nc.to_int64(&low, &high, x);
  return static_cast<int32_t>(low);
}

TEST(OpLoopWriteBack, TheChangedParameterIsStoredUnderTheInvokersApplication) {
  APP_RUN_RIG app(kWriteBackApp);
  ASSERT_EQ(app.error, "");
  ASSERT_EQ(app.ctx().rt.init(0), 1);
  GCTX& ctx = app.ctx();
  const int32_t base = task_tree_depth(ctx.tree);
  ASSERT_TRUE(app.open(2));
  RT_TASK* orders = ctx.tree.cur.rt;
  TASK_DEF* orders_def = ctx.tree.cur.task;
  ASSERT_TRUE(app.open(1, 0));
  RT_TASK* line = ctx.tree.cur.rt;
  const int32_t line_level = task_tree_depth(ctx.tree);
  CTL_STACK& stack = ctx.ctl_stack();
  const int32_t floor = stack.depth(), top = stack.top();
  const int32_t main_app = orders->app_index;
  ASSERT_EQ(line->app_index, main_app);
  struct CASE {
    const char* what;
    int32_t invoker_app, handler_app;
    int32_t seen;  // 99 + ProgIdx('Main') under the invoker's application
  };
  const CASE cases[] = {
      {"the handler's task in an empty slot, the invoker in the application", main_app, 7, 100},
      {"the invoker in an empty slot, the handler's task in the application", 7, main_app, 99},
  };
  const HANDLER_ARG args[1] = {{0, 1, 0, 0}};
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    orders->app_index = c.invoker_app;
    line->app_index = c.handler_app;
    handler_exec(ctx.rt, 0, line_level, 0, 1, args, 1, orders_def, orders, nullptr);
    EXPECT_EQ(field_number(orders, 1), 99) << "written back";
    EXPECT_EQ(field_number(orders, 2), c.seen) << "the recompute ran under the invoker's application";
    EXPECT_EQ(stack.depth(), floor);
    EXPECT_EQ(stack.top(), top);
  }
  orders->app_index = main_app;
  line->app_index = main_app;
  while (task_tree_depth(ctx.tree) > base) app.close();
}

TEST_F(OpLoop, TheDispatchLayerRunsAHandlersOperations) {
  RIG_TASK& t = rig.open('B', {});
  t.mark(5);
  const int32_t hi = t.handler('H', 'U', 1, 1, 'U');
  const auto* entry = reinterpret_cast<const HANDLER_DEF*>(t.def->entry(TT_HANDLERS, hi));
  handler_def_exec(&rig.ctx, entry, 1, 0, t.def, &t.rt, nullptr);
  EXPECT_EQ(rig.details(), (V{5}));
  // An entry that lies in no handler table of the chain runs nothing.
  const uint8_t stray[96] = {};
  EXPECT_EQ(handler_def_exec(&rig.ctx, reinterpret_cast<const HANDLER_DEF*>(stray), 1, 0, t.def, &t.rt, nullptr), 1);
  EXPECT_EQ(rig.details(), (V{5}));
  // "LoopCounter" is answered by the engine.
  EXPECT_NE(func_body(LOOPCOUNTER), nullptr);
}

TEST_F(OpLoop, IncrementalUpdatesKeepAParentTotalRight) {
  struct CASE {
    char mode;
    int32_t total;
  };
  const CASE cases[] = {{'C', 130}, {'D', 90}, {'M', 120}};
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.mode);
    RIG_TASK& parent = rig.open('B', {{'N', 0, "", 100}});
    RIG_TASK& child = rig.open('B', {{'N', 0, "", 30}});
    // The child's record as its view read it: 10.
    READ_VIEW read(child.rt, 1);
    read.set(1, num_int(10));
    child.rt.mode = c.mode;
    const int32_t x = child.expr(x_var(0, 1));
    uint8_t* u = child.def->append(TT_PAIRS16);
    ent_word_set(u, 0, 1);  // one level up
    ent_word_set(u, 4, 1);
    ent_word_set(u, 8, x);
    u[12] = 'I';
    child.op(OP_UPDATE, 1);
    run(child);
    EXPECT_EQ(parent.number(1), c.total);
    rig.ctx.tree.pop(false);
    rig.ctx.tree.pop(false);
    task_tree_select_top(rig.ctx.tree);
  }
}

TEST_F(OpLoop, AFieldThatMayNotBeModifiedEndsTheTask) {
  RIG_TASK& t = rig.open('B', {{'N', 0, "", 5, true, false}});
  t.rt.mode = 'M';
  const int32_t x = t.expr(x_int(6));
  uint8_t* u = t.def->append(TT_PAIRS16);
  ent_word_set(u, 4, 1);
  ent_word_set(u, 8, x);
  u[12] = 'N';
  t.op(OP_UPDATE, 1);
  t.mark(1);
  run(t);
  EXPECT_EQ(t.number(1), 5);
  EXPECT_EQ(rig.rt.exit_letter, EXIT_END_TASK);
  EXPECT_TRUE(rig.marks().empty());  // the loop returned at once
  // In create mode the same update stores.
  rig.rt.exit_letter = 0;
  rig.rt.pending_code = 0;
  t.rt.mode = 'C';
  ops_run(rig.rt, 1, 1);
  EXPECT_EQ(t.number(1), 6);
}

TEST_F(OpLoop, RealFieldsAreNotUpdatedInQueryModeNorFromTaskHandlers) {
  RIG_TASK& t = rig.open('B', {{'N', 0, "", 5, true}});
  const int32_t x = t.expr(x_int(6));
  uint8_t* u = t.def->append(TT_PAIRS16);
  ent_word_set(u, 4, 1);
  ent_word_set(u, 8, x);
  u[12] = 'N';
  t.op(OP_UPDATE, 1);
  t.rt.mode = 'E';
  run(t);
  EXPECT_EQ(t.number(1), 5);
  t.rt.mode = 'M';
  t.st().handler = t.handler('T', 'S', 1, 1);
  run(t);
  EXPECT_EQ(t.number(1), 5);
  t.st().handler = t.handler('R', 'S', 1, 1);
  run(t);
  EXPECT_EQ(t.number(1), 6);
  EXPECT_EQ(rig.rt.exit_letter, 0);
}

TEST_F(OpLoop, EvaluateStoresItsLogicalResult) {
  RIG_TASK& t = rig.open('B', {{'B'}});
  const int32_t x = t.expr(x_call(EXP_OP_EQ, {x_int(2), x_int(2)}));
  uint8_t* e = t.def->append(TT_TWELVES);
  ent_word_set(e, 0, x);
  ent_word_set(e, 8, 1);
  t.op(OP_EVALUATE, 1);
  t.values[0][0] = 0;
  t.nulls[0] = 1;
  run(t);
  EXPECT_EQ(t.values[0][0], 1);
  EXPECT_EQ(t.nulls[0], 0);
}

// The loop keeps a task's operations decoded between runs; operation and
// block records changed in place (the same table size) are read anew.
TEST_F(OpLoop, OperationRecordsChangedBetweenRunsAreReadAnew) {
  RIG_TASK& t = rig.open('B', {});
  const int32_t no = t.expr(x_call(EXP_OP_EQ, {x_int(1), x_int(2)}));
  const int32_t i = t.block('I');
  t.mark(1);
  const int32_t e = t.block('E');
  t.mark(2);
  const int32_t end = t.block_end(i);
  t.mark(3);
  t.block_set(i, e, end);
  t.block_set(e, end, end);
  run(t);
  EXPECT_EQ(rig.details(), (V{1, 3}));
  // The If's condition rewritten: the Else is taken.
  ent_word_set(t.def->entry(TT_OPS, i - 1), 8, -no);
  rig.marks_clear();
  run(t);
  EXPECT_EQ(rig.details(), (V{2, 3}));
  // The last write's detail, then its condition.
  t.outputs_make(7);
  ent_word_set(t.def->entry(TT_OPS, end), 4, 7);
  rig.marks_clear();
  run(t);
  EXPECT_EQ(rig.details(), (V{2, 7}));
  ent_word_set(t.def->entry(TT_OPS, end), 8, -no);
  rig.marks_clear();
  run(t);
  EXPECT_EQ(rig.details(), (V{2}));
  // The If's segment made to end at the block end: no Else any more, and
  // nothing of the If runs.
  t.block_set(i, end, end);
  rig.marks_clear();
  run(t);
  EXPECT_TRUE(rig.details().empty());
}

TEST_F(OpLoop, AFailedMessageStopsTheRecordMainOrLeavesTheHandler) {
  RIG_TASK& t = rig.open('O', {});
  t.message('E');
  t.mark(1);
  t.st().record_phase = 'M';
  run(t);
  EXPECT_EQ(t.st().stop, 1);
  EXPECT_EQ(rig.rt.exit_letter, 0);
  EXPECT_TRUE(rig.marks().empty());
  t.st().stop = 0;
  t.st().record_phase = 'P';
  t.st().level_letter = 'R';
  run(t);
  EXPECT_EQ(rig.rt.exit_letter, EXIT_LEAVE_HANDLER);
  EXPECT_EQ(rig.rt.third_exit, 'U');
}

TEST_F(OpLoop, UnitRunnerRunsTheSlotAndMapsAnExitToItsStatus) {
  RIG_TASK& t = rig.open('B', {});
  t.mark(1);
  t.st().slots[2] = t.handler('R', 'P', 1, 1);
  t.st().rec_modified = 1;
  EXPECT_EQ(unit_run(rig.rt, 'R', 'P', 'u', -1, nullptr, 1), UNIT_DONE);
  EXPECT_EQ(rig.details(), (V{1}));
  EXPECT_EQ(t.st().rec_modified, 0);  // a record prefix clears the record words
  EXPECT_EQ(t.st().unit_ctx[0], 'R');
  EXPECT_EQ(t.st().unit_ctx[1], 'P');
  // Without its run flag the prefix's operations are skipped.
  EXPECT_EQ(unit_run(rig.rt, 'R', 'P', 'u', -1, nullptr, 0), UNIT_DONE);
  EXPECT_EQ(rig.details(), (V{1}));
  // A failed write leaves the unit with 'v'.
  t.write_fails(1);
  EXPECT_EQ(unit_run(rig.rt, 'R', 'P', 'u', -1, nullptr, 1), UNIT_LEAVE);
  // An empty slot still runs the unit's own work.
  rig.rt.exit_letter = 0;
  t.st().rec_touched = 1;
  EXPECT_EQ(unit_run(rig.rt, 'R', 'S', 'u', -1, nullptr, 1), UNIT_DONE);
}

TEST_F(OpLoop, ARecordTransactionOpensBeforeThePrefixAndCommitsAfterTheUpdate) {
  // The context's data layer, as the start-up starts the default context's.
  rig.ctx.fm_start();
  RIG_TASK& t = rig.open('B', {});
  RT_TASK* task = rig.rt.context()->tree.cur.rt;
  if (task->rt_id == 0) task->rt_id = 7;
  // A task of deferred transactions (kind 3).
  task->trans_mode = 'N';
  t.st().trans_begin = 'P';
  // The record-level transaction the runtime's registry holds for the task:
  // its kind, mode and second letter, or none while none is open.
  const auto open = [&]() -> std::string {
    uint8_t mode = 0, second = 0;
    if (!rig.rt.trans_info(&mode, &second, nullptr, nullptr)) return "";
    const RT_TRANS_REC* r = rig.rt.trans_registry()->lookup(task->trans_id);
    return std::to_string(r ? r->kind : 0) + static_cast<char>(mode) + static_cast<char>(second);
  };
  EXPECT_EQ(open(), "");
  EXPECT_EQ(unit_run(rig.rt, 'R', 'P', 'u', -1, nullptr, 1), UNIT_DONE);
  EXPECT_EQ(open(), "3RP");
  EXPECT_EQ(unit_run(rig.rt, 'R', 'U', 'u', -1, nullptr, 1), UNIT_DONE);
  EXPECT_EQ(open(), "");
  // A record to be deleted (its delete condition holds) is not committed here.
  t.st().delete_cond = 'Y';
  EXPECT_EQ(unit_run(rig.rt, 'R', 'P', 'u', -1, nullptr, 1), UNIT_DONE);
  EXPECT_EQ(unit_run(rig.rt, 'R', 'U', 'u', -1, nullptr, 1), UNIT_DONE);
  EXPECT_EQ(open(), "3RP");
}

TEST_F(OpLoop, AnUndoInsideATaskTransactionMarksTheRecordOnlyInADeferredTask) {
  rig.ctx.fm_start();
  // The transaction letter, whether the undo is kept.
  const struct {
    char letter;
    bool kept;
  } cases[] = {{'D', true}, {'N', true}, {'P', false}, {'O', false}};
  int32_t id = 7;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.letter);
    RIG_TASK& t = rig.open('B', {});
    RT_TASK* task = rig.rt.context()->tree.cur.rt;
    task->rt_id = id++;
    // A deferred transaction around the task (a physical one needs a
    // database); the task's own letter is the one the runner reads.
    task->trans_mode = 'D';
    t.st().trans_begin = 'T';
    ASSERT_EQ(unit_run(rig.rt, 'T', 'P', 255, -1, nullptr, 1), UNIT_DONE);
    ASSERT_NE(rig.rt.in_transaction('T'), 0);
    task->trans_mode = c.letter;
    // A record suffix left with an undo (an error message's third letter).
    rig.rt.exit_letter = EXIT_LEAVE_HANDLER;
    rig.rt.third_exit = 'U';
    EXPECT_EQ(unit_run(rig.rt, 'R', 'S', 'u', -1, nullptr, 1), UNIT_BACK);
    EXPECT_EQ(t.st().undone, c.kept ? 1 : 0);
    EXPECT_EQ(t.st().undo_mode, c.kept ? 'u' : ' ');
    // Not rolled back: the task's transaction is still open.
    EXPECT_NE(rig.rt.in_transaction('T'), 0);
    rig.rt.exit_letter = 0;
    rig.rt.third_exit = 'S';
    rig.rt.trans_redecide(7);
    EXPECT_EQ(rig.rt.in_transaction('T'), 0);
    rig.ctx.tree.pop(false);
  }
}

TEST_F(OpLoop, TheMonitorTracesEveryOperationReached) {
  RIG_TASK& t = rig.open('B', {{'N'}});
  const FLOW_TRACE_LOG log(rig.ctx, QUARN_CONST_SOURCES);
  ASSERT_TRUE(log.loaded);
  std::snprintf(t.fdefs[0]->name, sizeof t.fdefs[0]->name, "%s", "TOTAL");
  const int32_t i = t.block('I', 'N');  // 1
  const int32_t e = t.block('E', 'Y');  // 2
  const int32_t end = t.block_end(i);   // 3
  const int32_t loop = t.block('L', 'N');  // 4
  const int32_t lend = t.block_end(loop);  // 5
  uint8_t* c = t.def->append(TT_CALLS);
  c[CL_KIND_AT] = 'T';
  ent_word_set(c, 0, 3);  // beyond the subtask count
  t.op(OP_CALL, 1);  // 6
  uint8_t* u = t.def->append(TT_PAIRS16);
  ent_word_set(u, 4, 1);
  ent_word_set(u, 8, t.expr(x_int(1)));
  t.op(OP_UPDATE, 1);  // 7
  // COM calls: the call letter and the member path of the byte pool.
  const std::string member = "Child.Name";
  std::vector<uint8_t>& pool = t.def->tab[TT_BYTE_POOL];
  const int32_t at = static_cast<int32_t>(pool.size()) + 1;
  pool.insert(pool.end(), member.begin(), member.end());
  for (const char letter : {'M', 'G', 'S', 'X'}) {
    uint8_t* com = t.def->append(TT_CALLS);
    com[CL_KIND_AT] = 'C';
    com[CL_COM_LETTER_AT] = static_cast<uint8_t>(letter);
    ent_word_set(com, CL_COM_MEMBER_POS_AT, at);
    ent_word_set(com, CL_COM_MEMBER_LEN_AT, letter == 'S' ? 5 : static_cast<int32_t>(member.size()));
    t.op(OP_CALL, t.def->count(TT_CALLS));  // 8 .. 11
  }
  t.block_set(i, e, end);
  t.block_set(e, end, end);
  t.block_set(loop, lend, lend);
  run(t);
  const std::vector<std::string> lines = log.lines();
  // Each line: the kind's name, the operation's variable (quoted) or else
  // its description, and whether it ran. Each COM call runs on the
  // automation layer over a zero handle: its error block follows its line.
  std::vector<std::string> want = {"Flow - Block  If    [Not Executed]", "Flow - Block  Else", "Flow - Block end",
                                   "Flow - Block  Loop    [Not Executed]", "Flow - Block end", "Flow - Call  Task :",
                                   "Flow - Update  'TOTAL'"};
  for (const char* call : {"Method, Name: Child.Name", "Get Prop, Name: Child.Name", "Set Prop, Name: Child", "Child.Name"}) {
    want.push_back(std::string("Flow - Call  COM : ") + call);
    want.insert(want.end(), {">>>> Object name:  , Object handle: 0x00000000 (0)", ">>>>  HRESULT = 0x80640001 (-2140930047)",
                             ">>>>  Error Source: Quarn", ">>>>  Error Description: Object handle is zero",
                             ">>>>  Error HRESULT: 0x80640001 (-2140930047)"});
  }
  EXPECT_EQ(lines, want);
}

}  // namespace
