// The operation loop's quick road (integer programs of evaluate, update and
// block conditions) against the general road: every case runs once as the
// loop runs it and once with the evaluator walking every code
// (EXP_CTX::plain_only, which turns the road off), and both runs must leave
// the same bytes in every field, the same null flags and change flags, the
// same record state, the same announced changes, marks, counters and exit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/hooks/flwmtr.h"
#include "expr/exp_int_prog.h"
#include "expr/func_tab.h"
#include "rt/ops/op_quick.h"
#include "rt/ops/op_trace.h"
#include "rt/ops/ops_rig.h"
#include "support/flow_trace_log.h"

namespace {

constexpr uint16_t LOOPCOUNTER = 401;

XCODE var(uint16_t f) { return x_var(0, f); }
XCODE op2(uint16_t op, XCODE a, XCODE b) { return x_call(op, {std::move(a), std::move(b)}); }

// What a run leaves.
struct SNAP {
  std::vector<std::vector<uint8_t>> values;
  std::vector<uint8_t> nulls, flags;
  int32_t rec_modified = 0;
  std::vector<std::pair<int32_t, int32_t>> marks;
  // (unit, field) of each field the runtime's change notice marked in the
  // task's instance during that unit.
  std::vector<std::pair<int32_t, int32_t>> changed;
  uint8_t exit_letter = 0;
  int32_t pending = 0;
  std::vector<std::string> trace;
  bool operator==(const SNAP&) const = default;
};


// A task of the variables given, its operations made by build (over the
// task, before it runs), run `units` times as a record unit.
using BUILD = void (*)(RIG_TASK& t);
struct CASE {
  const char* name;
  std::vector<RIG_VAR> vars;
  BUILD build;
  // Set-up of values after the task is open (nulls, expanded numbers).
  void (*prepare)(RIG_TASK& t) = nullptr;
  int units = 1;
};

SNAP run_case(const CASE& c, bool plain, bool monitor = false) {
  SNAP s;
  OPS_RIG rig;
  rig.ctx.evaluator.plain_only = plain;
  RIG_TASK& t = rig.open('B', c.vars);
  t.instance_give();
  std::unique_ptr<FLOW_TRACE_LOG> log;
  if (monitor) log = std::make_unique<FLOW_TRACE_LOG>(rig.ctx, QUARN_CONST_SOURCES);
  if (c.prepare) c.prepare(t);
  c.build(t);
  t.st().slots[2] = t.handler('R', 'P', 1, op_count(t.def));
  for (int u = 0; u < c.units && !rig.rt.exit_letter; ++u) {
    t.st().rec_modified = 0;
    unit_run(rig.rt, 'R', 'P', 'u', -1, nullptr, 1);
    for (int32_t f : t.changes_take()) s.changed.emplace_back(u, f);
  }
  // The I/O file's folder is the rig's own: named alike in every trace.
  if (log)
    for (std::string line : log->lines()) {
      for (std::size_t at; (at = line.find(rig.dir())) != std::string::npos;) line.replace(at, rig.dir().size(), "DIR");
      s.trace.push_back(line);
    }
  for (std::size_t i = 0; i < c.vars.size(); ++i) {
    s.values.push_back(t.values[i]);
    s.nulls.push_back(t.nulls[i]);
    s.flags.push_back(t.recs[i + 1].flags);
  }
  s.rec_modified = t.st().rec_modified;
  s.marks = rig.marks();
  s.exit_letter = rig.rt.exit_letter;
  s.pending = rig.rt.pending_code;
  return s;
}

void update(RIG_TASK& t, int32_t f, const XCODE& x, char mode = 0) {
  uint8_t* u = t.def->append(TT_OP_UPDATES);
  ent_word_set(u, 4, f);
  ent_word_set(u, 8, t.expr(x));
  u[12] = static_cast<uint8_t>(mode);
  u[13] = 'N';
  t.op(OP_UPDATE, t.def->count(TT_OP_UPDATES));
}
void evaluate(RIG_TASK& t, int32_t f, const XCODE& x) {
  uint8_t* e = t.def->append(TT_OP_EVALUATES);
  ent_word_set(e, 0, t.expr(x));
  ent_word_set(e, 8, f);
  t.op(OP_EVALUATE, t.def->count(TT_OP_EVALUATES));
}

// Numbers 1..3 and a logical 4; the expression of each case updates field 1
// and is evaluated into field 4.
const std::vector<RIG_VAR> kNums = {{'N', 0, "", 7}, {'N', 0, "", -3}, {'N', 0, "", 0}, {'B'}};

#define QUARN_BOTH(X)            \
  [](RIG_TASK& t) {              \
    update(t, 1, X);             \
    evaluate(t, 4, X);           \
    t.mark(1);                   \
  }

const CASE kCases[] = {
    {"sum", kNums, QUARN_BOTH(op2(EXP_OP_ADD, var(1), x_int(1)))},
    {"difference", kNums, QUARN_BOTH(op2(EXP_OP_SUB, var(2), var(1)))},
    {"product past 32 bits", {{'N', 0, "", 100000}, {'N', 0, "", 100000}, {'N'}, {'B'}},
     QUARN_BOTH(op2(EXP_OP_MUL, var(1), var(2)))},
    {"sum past 32 bits", {{'N', 0, "", 2147483647}, {'N', 0, "", 1}, {'N'}, {'B'}},
     QUARN_BOTH(op2(EXP_OP_ADD, var(1), var(2)))},
    {"exact quotient", {{'N', 0, "", 12}, {'N', 0, "", -4}, {'N'}, {'B'}}, QUARN_BOTH(op2(EXP_OP_DIV, var(1), var(2)))},
    {"inexact quotient", kNums, QUARN_BOTH(op2(EXP_OP_DIV, var(1), x_int(2)))},
    {"quotient by zero", kNums, QUARN_BOTH(op2(EXP_OP_DIV, var(1), var(3)))},
    {"negative remainders", kNums, QUARN_BOTH(op2(EXP_OP_MOD, var(2), x_int(2)))},
    {"remainder by zero", kNums, QUARN_BOTH(op2(EXP_OP_MOD, var(1), var(3)))},
    {"remainder of a negative divisor", kNums, QUARN_BOTH(op2(EXP_OP_MOD, var(1), var(2)))},
    {"comparison into a number", kNums, QUARN_BOTH(op2(EXP_OP_GT, var(1), var(2)))},
    {"equal", kNums, QUARN_BOTH(op2(EXP_OP_EQ, op2(EXP_OP_ADD, var(2), x_int(10)), var(1)))},
    {"comparison as an operand", kNums, QUARN_BOTH(op2(EXP_OP_ADD, op2(EXP_OP_LT, var(1), var(2)), x_int(1)))},
    {"a null variable", kNums, QUARN_BOTH(op2(EXP_OP_ADD, var(1), var(2))), [](RIG_TASK& t) { t.nulls[1] = 1; }},
    {"an expanded number", kNums, QUARN_BOTH(op2(EXP_OP_MUL, var(1), var(2))),
     [](RIG_TASK& t) {
       const NUM_TYPE x = num_dec("2.5");
       std::memcpy(t.values[1].data(), &x, sizeof x);
     }},
    {"a decimal constant", kNums, QUARN_BOTH(op2(EXP_OP_ADD, var(1), x_dec("0.5")))},
    {"a date variable", {{'N', 0, "", 1}, {'D', 0, "", 700000}, {'N'}, {'B'}},
     QUARN_BOTH(op2(EXP_OP_ADD, var(2), x_int(3)))},
    {"a variable of the task above", kNums, QUARN_BOTH(op2(EXP_OP_ADD, x_var(1, 1), x_int(1)))},
    {"a variable past the task's", kNums, QUARN_BOTH(op2(EXP_OP_ADD, var(9), x_int(1)))},
    {"a logical variable", kNums, QUARN_BOTH(op2(EXP_OP_ADD, var(4), x_int(1)))},
    {"deeper than the program's stack", kNums,
     QUARN_BOTH(op2(EXP_OP_ADD, var(1),
                    op2(EXP_OP_ADD, var(1),
                        op2(EXP_OP_ADD, var(1),
                            op2(EXP_OP_ADD, var(1),
                                op2(EXP_OP_ADD, var(1),
                                    op2(EXP_OP_ADD, var(1),
                                        op2(EXP_OP_ADD, var(1),
                                            op2(EXP_OP_ADD, var(1), op2(EXP_OP_ADD, var(1), var(2)))))))))))},
    {"an incremental update", kNums, [](RIG_TASK& t) { update(t, 1, op2(EXP_OP_ADD, var(2), x_int(1)), 'I'); }},
    {"a field that may not change",
     {{'N', 0, "", 7, true, false}, {'N', 0, "", -3}, {'N'}, {'B'}},
     [](RIG_TASK& t) { update(t, 1, op2(EXP_OP_ADD, var(2), x_int(1))); }},
    {"LoopCounter in a loop's updates and conditions", kNums,
     [](RIG_TASK& t) {
       const int32_t lc = t.expr(op2(EXP_OP_LT, op2(EXP_OP_MUL, x_call(LOOPCOUNTER), x_int(2)), x_int(9)));
       const int32_t loop = t.block('L', -lc);
       update(t, 1, op2(EXP_OP_ADD, var(1), x_call(LOOPCOUNTER)));
       evaluate(t, 4, op2(EXP_OP_GE, x_call(LOOPCOUNTER), var(2)));
       t.mark(1);
       const int32_t end = t.block_end(loop);
       t.block_set(loop, end, end);
     },
     nullptr, 3},
    {"If and Else by programs", kNums,
     [](RIG_TASK& t) {
       const int32_t cond = t.expr(op2(EXP_OP_EQ, op2(EXP_OP_MOD, var(1), x_int(2)), x_int(0)));
       const int32_t i = t.block('I', -cond);
       update(t, 2, op2(EXP_OP_SUB, var(2), x_int(5)));
       t.mark(1);
       const int32_t e = t.block('E', 'Y');
       update(t, 1, op2(EXP_OP_ADD, var(1), x_int(1)));
       t.mark(2);
       const int32_t end = t.block_end(i);
       t.block_set(i, e, end);
       t.block_set(e, end, end);
       // An operation's own condition by a program.
       const int32_t c2 = t.expr(op2(EXP_OP_GT, var(1), x_int(9)));
       t.op(OP_WRITE, 3, -c2);
     },
     nullptr, 6},
};

TEST(OpQuick, EachCaseLeavesWhatTheGeneralRoadLeaves) {
  for (const CASE& c : kCases) {
    const SNAP quick = run_case(c, false), plain = run_case(c, true);
    EXPECT_TRUE(quick == plain) << c.name;
    ASSERT_FALSE(quick.values.empty()) << c.name;
  }
}

// Every operator in each place a program applies it: to the accumulator
// and a variable or a constant, to a leaf and the accumulator (the leaf
// first), and to a pushed value and the accumulator; over values that make
// exact and inexact quotients, negative remainders and both comparisons.
const XCODE* g_expr = nullptr;
TEST(OpQuick, EveryOperatorInEveryFormLeavesWhatTheGeneralRoadLeaves) {
  const uint16_t ops[] = {EXP_OP_ADD, EXP_OP_SUB, EXP_OP_MUL, EXP_OP_DIV, EXP_OP_MOD, EXP_OP_EQ,
                          EXP_OP_NE,  EXP_OP_LE,  EXP_OP_LT,  EXP_OP_GE,  EXP_OP_GT};
  const std::vector<RIG_VAR> sets[] = {kNums, {{'N', 0, "", 12}, {'N', 0, "", 4}, {'N', 0, "", -6}, {'B'}}};
  for (const uint16_t op : ops) {
    const XCODE inner = op2(EXP_OP_ADD, var(1), x_int(2));
    const XCODE forms[] = {
        op2(op, inner, var(2)),                               // applied with a variable
        op2(op, inner, x_int(3)),                             // ... with a constant
        op2(op, var(3), inner),                               // a variable first
        op2(op, x_int(-18), inner),                           // a constant first
        op2(op, inner, op2(EXP_OP_SUB, var(2), x_int(1))),   // a pushed value first
    };
    for (const XCODE& x : forms) {
      EXP_INT_PROG made;
      ASSERT_TRUE(exp_int_prog_make(x.b.data(), static_cast<int32_t>(x.size()), LOOPCOUNTER, made)) << op;
      g_expr = &x;
      for (const auto& vars : sets) {
        const CASE c{"operator", vars, [](RIG_TASK& t) {
                       evaluate(t, 4, *g_expr);
                       update(t, 2, *g_expr);
                       update(t, 1, *g_expr);
                       t.mark(1);
                     }};
        const SNAP quick = run_case(c, false), plain = run_case(c, true);
        EXPECT_TRUE(quick == plain) << "operator " << op << ", " << &x - forms;
      }
    }
  }
  g_expr = nullptr;
}

// The road is taken where it should be (a case of the table above whose
// expression has a program changes what the general road changes, and
// the program is what decides: a wrong program would break the table).
TEST(OpQuick, ProgramsAreMadeOnlyForTheirCodes) {
  struct MAKE {
    XCODE code;
    bool made;
    bool logical;
  };
  const MAKE cases[] = {
      {op2(EXP_OP_ADD, var(1), x_int(1)), true, false},
      {op2(EXP_OP_GT, var(1), var(2)), true, true},
      {op2(EXP_OP_MOD, op2(EXP_OP_ADD, var(1), x_call(LOOPCOUNTER)), x_int(1000)), true, false},
      {var(3), true, false},
      {op2(EXP_OP_ADD, op2(EXP_OP_LT, var(1), var(2)), x_int(1)), false, false},
      {op2(EXP_OP_ADD, x_var(1, 1), x_int(1)), false, false},
      {op2(EXP_OP_ADD, var(1), x_dec("0.5")), false, false},
      {x_call(EXP_OP_NEG, {var(1)}), false, false},
      {x_text("7"), false, false},
  };
  for (const MAKE& m : cases) {
    EXP_INT_PROG p;
    EXPECT_EQ(exp_int_prog_make(m.code.b.data(), static_cast<int32_t>(m.code.size()), LOOPCOUNTER, p), m.made);
    if (m.made) {
      EXPECT_EQ(p.logical, m.logical);
      EXPECT_TRUE(exp_int_prog_holds(p, m.code.b.data(), static_cast<int32_t>(m.code.size())));
      std::vector<uint8_t> other = m.code.b;
      other.back() ^= 1;
      EXPECT_FALSE(exp_int_prog_holds(p, other.data(), static_cast<int32_t>(other.size())));
    }
    // A code cut short has none.
    EXP_INT_PROG q;
    EXPECT_FALSE(exp_int_prog_make(m.code.b.data(), static_cast<int32_t>(m.code.size()) - 1, LOOPCOUNTER, q));
  }
}

// An expression changed in place between two runs: the second run follows
// the new code on both roads.
TEST(OpQuick, ACodeChangedInPlaceIsReadAnew) {
  const CASE c{"changed", kNums, [](RIG_TASK& t) {
                 update(t, 1, op2(EXP_OP_ADD, var(1), x_int(1)));
                 t.mark(1);
               }};
  for (const bool plain : {false, true}) {
    OPS_RIG rig;
    rig.ctx.evaluator.plain_only = plain;
    RIG_TASK& t = rig.open('B', c.vars);
    c.build(t);
    ops_run(rig.rt, 1, op_count(t.def));
    EXPECT_EQ(t.number(1), 8);
    // The constant's byte in the pool: 1 becomes 5.
    std::vector<uint8_t>& pool = t.def->tab[TT_CODE_POOL];
    const XCODE one = op2(EXP_OP_ADD, var(1), x_int(1));
    ASSERT_GE(pool.size(), one.size());
    ASSERT_TRUE(std::equal(one.b.begin(), one.b.end(), pool.begin()));
    const XCODE five = op2(EXP_OP_ADD, var(1), x_int(5));
    std::memcpy(pool.data(), five.b.data(), five.size());
    ops_run(rig.rt, 1, op_count(t.def));
    EXPECT_EQ(t.number(1), 13) << (plain ? "plain" : "quick");
  }
}

// A target kept between two runs, and a change made between them: of the
// tree (a node's runtime task), of the definition's tables (an update's
// or an evaluate's entry, a task field, a handler's kind), of the running
// handler, of the task's field records. Both roads leave the same.
struct CHANGED {
  OPS_RIG& rig;
  RIG_TASK& above;  // the task above the running one
  RIG_TASK& t;      // the running one
  RIG_TASK& other;  // a task outside the tree
};
struct CHANGE_CASE {
  const char* name;
  std::vector<RIG_VAR> vars;
  BUILD build;
  void (*change)(CHANGED& c);
};

struct CHANGE_SNAP {
  std::vector<std::vector<uint8_t>> values;
  std::vector<uint8_t> nulls, flags;
  int32_t rec_modified = 0;
  // (run × 10 + task: 1 above, 2 the task, 3 the other; field) of each
  // field marked changed in a task's instance during that run.
  std::vector<std::pair<int32_t, int32_t>> changed;
  uint8_t exit_letter = 0;
  int32_t pending = 0;
  bool operator==(const CHANGE_SNAP&) const = default;
};

CHANGE_SNAP run_change(const CHANGE_CASE& c, bool plain) {
  CHANGE_SNAP s;
  OPS_RIG rig;
  rig.ctx.evaluator.plain_only = plain;
  RIG_TASK& above = rig.open('B', c.vars);
  RIG_TASK& t = rig.open('B', c.vars);
  rig.tasks.push_back(std::make_unique<RIG_TASK>(nullptr, 'B', c.vars));
  RIG_TASK& other = *rig.tasks.back();
  for (RIG_TASK* k : {&above, &t, &other}) k->instance_give();
  c.build(t);
  const int32_t n = op_count(t.def);
  t.st().handler = t.handler('R', 'P', 1, n);
  t.handler('T', 'P', 1, n);
  CHANGED changed{rig, above, t, other};
  // Two runs before the change (the first marks the codes checked in the
  // expression table, which makes the slots anew once), one after it.
  for (int run = 0; run < 3 && !rig.rt.exit_letter; ++run) {
    if (run == 2) c.change(changed);
    ops_run(rig.rt, 1, n);
    int32_t task = 0;
    for (RIG_TASK* k : {&above, &t, &other}) {
      ++task;
      for (int32_t f : k->changes_take()) s.changed.emplace_back(run * 10 + task, f);
    }
  }
  for (RIG_TASK* k : {&above, &t, &other}) {
    for (std::size_t i = 0; i < c.vars.size(); ++i) {
      s.values.push_back(k->values[i]);
      s.nulls.push_back(k->nulls[i]);
      s.flags.push_back(k->recs[i + 1].flags);
    }
  }
  s.rec_modified = t.st().rec_modified;
  s.exit_letter = rig.rt.exit_letter;
  s.pending = rig.rt.pending_code;
  // The tree's node of the task above holds its own runtime task again.
  rig.ctx.tree.rt_task_set(1, &above.rt);
  return s;
}

const std::vector<RIG_VAR> kReal = {{'N', 0, "", 7, true}, {'N', 0, "", -3}, {'N', 0, "", 0}, {'B'}};
const std::vector<RIG_VAR> kFixed = {{'N', 0, "", 7, false, false}, {'N', 0, "", -3}, {'N', 0, "", 0}, {'B'}};

const CHANGE_CASE kChanges[] = {
    {"the runtime task of the task above", kNums,
     [](RIG_TASK& t) {
       evaluate(t, 4, op2(EXP_OP_GT, var(1), var(2)));
       ent_word_set(t.def->entry(TT_OP_EVALUATES, 0), 4, 1);  // the task above's field
       update(t, 3, op2(EXP_OP_ADD, var(3), x_int(1)));
     },
     [](CHANGED& c) { c.rig.ctx.tree.rt_task_set(1, &c.other.rt); }},
    {"the task's field records", kNums,
     [](RIG_TASK& t) {
       update(t, 1, op2(EXP_OP_ADD, var(2), x_int(1)));
       evaluate(t, 4, op2(EXP_OP_GT, var(1), var(3)));
     },
     [](CHANGED& c) { rt_task_fields_set(c.t.rt, c.other.recs.get(), 4); }},
    {"an update's field in its entry", kNums,
     [](RIG_TASK& t) { update(t, 1, op2(EXP_OP_ADD, var(1), x_int(1))); },
     [](CHANGED& c) { ent_word_set(c.t.def->entry(TT_OP_UPDATES, 0), 4, 2); }},
    {"an update's mark in its entry", kNums,
     [](RIG_TASK& t) { update(t, 1, op2(EXP_OP_ADD, var(1), x_int(1))); },
     [](CHANGED& c) {
       c.t.def->entry(TT_OP_UPDATES, 0)[13] = 'Y';
       c.t.st().rec_modified = 0;
       c.t.recs[1].flags = 0;
     }},
    {"an evaluate's field in its entry", kNums,
     [](RIG_TASK& t) { evaluate(t, 4, op2(EXP_OP_GT, var(1), var(2))); },
     [](CHANGED& c) {
       // Field 4 of the task above.
       ent_word_set(c.t.def->entry(TT_OP_EVALUATES, 0), 4, 1);
     }},
    {"a task field made a data-file field", kFixed,
     [](RIG_TASK& t) { update(t, 1, op2(EXP_OP_ADD, var(1), x_int(1))); },
     [](CHANGED& c) { c.t.def->entry(TT_FIELDS, 0)[TF_KIND_AT] = 'R'; }},
    {"the running handler", kReal,
     [](RIG_TASK& t) { update(t, 1, op2(EXP_OP_ADD, var(1), x_int(1))); },
     [](CHANGED& c) { c.t.st().handler = 1; }},
    {"an expression's code in its pool", kNums,
     [](RIG_TASK& t) { update(t, 1, op2(EXP_OP_ADD, var(1), x_int(1))); },
     [](CHANGED& c) {
       // The constant 1 becomes 5, in place.
       const XCODE five = op2(EXP_OP_ADD, var(1), x_int(5));
       std::vector<uint8_t>& pool = c.t.def->tab[TT_CODE_POOL];
       ASSERT_EQ(pool.size(), five.size());
       std::memcpy(pool.data(), five.b.data(), five.size());
     }},
    {"an expression's entry", kNums,
     [](RIG_TASK& t) {
       t.expr(op2(EXP_OP_MUL, var(1), x_int(3)));
       update(t, 1, op2(EXP_OP_ADD, var(1), x_int(1)));
     },
     [](CHANGED& c) {
       // Expression 2 names the code of expression 1.
       EXP_ENTRY first, second;
       std::memcpy(&first, c.t.def->entry(TT_EXPRS, 0), sizeof first);
       std::memcpy(&second, c.t.def->entry(TT_EXPRS, 1), sizeof second);
       second.offset = first.offset;
       second.length = first.length;
       std::memcpy(c.t.def->entry(TT_EXPRS, 1), &second, sizeof second);
     }},
    {"the running handler's kind in its entry", kReal,
     [](RIG_TASK& t) { update(t, 1, op2(EXP_OP_ADD, var(1), x_int(1))); },
     [](CHANGED& c) { c.t.def->entry(TT_HANDLERS, 0)[HD_KIND_AT] = 'T'; }},
};

TEST(OpQuick, AKeptTargetSeesEachChangeBetweenTwoRuns) {
  for (const CHANGE_CASE& c : kChanges) {
    const CHANGE_SNAP quick = run_change(c, false), plain = run_change(c, true);
    EXPECT_TRUE(quick == plain) << c.name;
  }
}

// With the monitor on, the same trace lines.
TEST(OpQuick, TheMonitorSeesTheSameOperations) {
  for (const CASE& c : kCases) {
    const SNAP quick = run_case(c, false, true), plain = run_case(c, true, true);
    EXPECT_TRUE(quick == plain) << c.name;
    EXPECT_FALSE(quick.trace.empty()) << c.name;
  }
}

// A task state closed hands its decoded operations to the context; the next
// fresh state of the same definition takes them while the definition's
// tables still hold the bytes they were decoded of. Each case: what happens
// after the first state is gone, whether its decoding is taken, and the
// update's result (field 1: 7 + 1 by the first run, then + 1 or + 5).
struct PLAN_CASE {
  const char* name;
  void (*between)(OPS_RIG& rig, RIG_TASK& t, RIG_TASK& other);
  bool taken;
  int32_t after;
};

void plan_code_five(RIG_TASK& t) {
  std::vector<uint8_t>& pool = t.def->tab[TT_CODE_POOL];
  const XCODE five = op2(EXP_OP_ADD, var(1), x_int(5));
  std::memcpy(pool.data(), five.b.data(), five.size());
}

TEST(OpQuick, AClosedStatesOperationsAreTakenOnlyByTheSameUnchangedDefinition) {
  const PLAN_CASE cases[] = {
      {"closed, the same definition", [](OPS_RIG& rig, RIG_TASK& t, RIG_TASK&) { op_state_close(rig.ctx, t.rt); },
       true, 9},
      {"released at a fatal end, not closed", [](OPS_RIG&, RIG_TASK& t, RIG_TASK&) { op_state_release(t.rt); },
       false, 9},
      {"closed, then its code changed in place",
       [](OPS_RIG& rig, RIG_TASK& t, RIG_TASK&) {
         op_state_close(rig.ctx, t.rt);
         plan_code_five(t);
       },
       false, 13},
      {"closed, then its operation's condition changed",
       [](OPS_RIG& rig, RIG_TASK& t, RIG_TASK&) {
         op_state_close(rig.ctx, t.rt);
         ent_word_set(t.def->entry(TT_OPS, 0), 8, 'N');
       },
       false, 8},
      {"closed, then another definition's state closed",
       [](OPS_RIG& rig, RIG_TASK& t, RIG_TASK& other) {
         op_state_close(rig.ctx, t.rt);
         op_state_close(rig.ctx, other.rt);
       },
       false, 9},
  };
  for (bool plain : {false, true}) {
    for (const PLAN_CASE& c : cases) {
      OPS_RIG rig;
      rig.ctx.evaluator.plain_only = plain;
      // Another definition of the same operations, run first on the level
      // above.
      RIG_TASK& other = rig.open('B', kNums);
      other.instance_give();
      update(other, 1, op2(EXP_OP_ADD, var(1), x_int(1)));
      ops_run(rig.rt, 1, op_count(other.def));
      ASSERT_EQ(other.number(1), 8) << c.name;
      RIG_TASK& t = rig.open('B', kNums);
      t.instance_give();
      update(t, 1, op2(EXP_OP_ADD, var(1), x_int(1)));
      ASSERT_EQ(rig.ctx.tree.cur.task, t.def) << c.name;
      ops_run(rig.rt, 1, op_count(t.def));
      ASSERT_EQ(t.number(1), 8) << c.name;
      const std::vector<OP_STEP>* first = t.st().plan.steps.get();
      ASSERT_NE(first, nullptr);
      // The update's target was resolved and kept (the quick road's).
      if (!plain) {
        EXPECT_NE(t.st().plan.quick->of[0].kept.shape, 0u) << c.name;
      }
      c.between(rig, t, other);
      // What the context holds names no target of a closed task.
      if (const OP_PLAN& closed = ops_ctx(rig.ctx).closed_plan; closed.quick) {
        for (const OP_QUICK_OP& op : closed.quick->of) EXPECT_EQ(op.kept.shape, 0u) << c.name;
      }
      EXPECT_EQ(t.rt.loop_stack, nullptr) << c.name;
      ops_run(rig.rt, 1, op_count(t.def));
      EXPECT_EQ(t.st().plan.steps.get() == first, c.taken) << c.name << (plain ? " plain" : " quick");
      EXPECT_EQ(t.number(1), c.after) << c.name << (plain ? " plain" : " quick");
      // Taken, the context holds it no longer.
      if (c.taken) {
        EXPECT_EQ(ops_ctx(rig.ctx).closed_plan.steps, nullptr) << c.name;
      }
    }
  }
}

}  // namespace
