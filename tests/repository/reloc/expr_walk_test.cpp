#include "repository/reloc/expr_walk.h"

#include <gtest/gtest.h>

#include <map>
#include <tuple>

#include "code_builder.h"
#include "expr/exp_flags.h"
#include "expr/func_tab.h"
#include "repository/reloc/task_reloc.h"

namespace {

// Rows with the attributes the walks read.
constexpr uint16_t OP_PLUS = 15;      // stable (attribute 6)
constexpr uint16_t OP_COUNTER = 47;   // engine function (5), neither 6 nor 7
constexpr uint16_t OP_CLICKWX = 189;  // user-interface function (4), neither 6 nor 7
constexpr uint16_t OP_MIN = 79;       // variable arity (count byte), stable
constexpr uint16_t OP_EXPCALC = 242;
constexpr uint16_t OP_EXPNUM = 243;

struct Calls {
  std::vector<std::tuple<char, uint16_t, uint16_t>> refs;  // 'F' field / 'R' form, level, id
  std::vector<std::tuple<uint16_t, int32_t, int32_t, bool>> numbers;  // opcode, first, second, same address
  // Rewrites: id -> new (level, id); number -> new number.
  std::map<uint16_t, std::pair<uint16_t, uint16_t>> ref_map;
  std::map<int32_t, int32_t> num_map;
};

int32_t field_cb(uint16_t* level, uint16_t* id, void* word) {
  Calls& c = *static_cast<Calls*>(word);
  c.refs.emplace_back('F', *level, *id);
  auto it = c.ref_map.find(*id);
  if (it != c.ref_map.end()) std::tie(*level, *id) = it->second;
  return *id;
}
int32_t form_cb(uint16_t* level, uint16_t* id, void* word) {
  Calls& c = *static_cast<Calls*>(word);
  c.refs.emplace_back('R', *level, *id);
  auto it = c.ref_map.find(*id);
  if (it != c.ref_map.end()) std::tie(*level, *id) = it->second;
  return *id;
}
int32_t number_cb(uint16_t op, int32_t* first, int32_t* second, void* word) {
  Calls& c = *static_cast<Calls*>(word);
  c.numbers.emplace_back(op, *first, *second, first == second);
  auto map = [&c](int32_t* v) {
    auto it = c.num_map.find(*v);
    if (it != c.num_map.end()) *v = it->second;
  };
  map(first);
  if (second != first) map(second);
  return *first;
}

bool walk(RELOC_STACK& s, CODE& code, Calls& calls, int32_t* expcalc = nullptr, uint8_t* flags = nullptr) {
  return expr_code_walk(s, code.b.data(), code.size(), field_cb, form_cb, number_cb, &calls, expcalc, flags);
}

TEST(ExprWalk, SingleFieldReferenceIsRewritten) {
  CODE c;
  c.var(0, 7);
  Calls calls;
  calls.ref_map[7] = {0, 42};
  RELOC_STACK s;
  uint8_t flags = 0;
  ASSERT_TRUE(walk(s, c, calls, nullptr, &flags));
  ASSERT_EQ(calls.refs.size(), 1u);
  EXPECT_EQ(calls.refs[0], std::make_tuple('F', uint16_t{0}, uint16_t{7}));
  EXPECT_EQ(c.b, (CODE().var(0, 42).b));
  EXPECT_EQ(flags & EXP_FLAG_STATES, EXP_FLAG_VOLATILE);  // row 1 has neither attribute 6 nor 7
}

TEST(ExprWalk, FieldAndFormReferencesWithLevel) {
  CODE c;
  c.op(OP_PLUS).ref(2, 3, 300).ref(236, 1, 0x8001);
  Calls calls;
  calls.ref_map[300] = {1, 5};
  calls.ref_map[0x8001] = {0, 2};
  RELOC_STACK s;
  ASSERT_TRUE(walk(s, c, calls));
  ASSERT_EQ(calls.refs.size(), 2u);
  EXPECT_EQ(calls.refs[0], std::make_tuple('F', uint16_t{3}, uint16_t{300}));
  EXPECT_EQ(calls.refs[1], std::make_tuple('R', uint16_t{1}, uint16_t{0x8001}));
  EXPECT_EQ(c.b, (CODE().op(OP_PLUS).ref(2, 1, 5).ref(236, 0, 2).b));

  // Without callbacks nothing changes and the walk still steps over them.
  CODE d;
  d.op(OP_PLUS).ref(236, 1, 9).var(0, 4);
  const auto before = d.b;
  ASSERT_TRUE(expr_code_walk(s, d.b.data(), d.size(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(d.b, before);
  ASSERT_TRUE(expr_code_walk(s, d.b.data(), d.size(), field_cb, nullptr, nullptr, &calls, nullptr, nullptr));
  EXPECT_EQ(calls.refs.back(), std::make_tuple('F', uint16_t{0}, uint16_t{4}));
  EXPECT_EQ(calls.refs.size(), 3u);  // the form reference went to no callback
}

TEST(ExprWalk, NumbersInShortAndLongForm) {
  CODE c;
  c.op(9).num_short(3).num_long(12)     // data file 3 of component 12
      .op(11).num_long(-7).num_short(8)  // program
      .op(165).num_short(1).num_short(2)
      .op(10).num_long(40);
  Calls calls;
  calls.num_map = {{3, 30}, {12, 120}, {-7, 70}, {8, 80}, {40, 400}};
  RELOC_STACK s;
  ASSERT_TRUE(walk(s, c, calls));
  ASSERT_EQ(calls.numbers.size(), 4u);
  EXPECT_EQ(calls.numbers[0], std::make_tuple(uint16_t{9}, 3, 12, false));
  EXPECT_EQ(calls.numbers[1], std::make_tuple(uint16_t{11}, -7, 8, false));
  EXPECT_EQ(calls.numbers[2], std::make_tuple(uint16_t{165}, 1, 2, false));
  EXPECT_EQ(calls.numbers[3], std::make_tuple(uint16_t{10}, 40, 40, true));  // one number, twice

  // Every number is written back in the short form into its own bytes; the
  // bytes of a long form beyond the fifth keep their values.
  CODE want;
  auto long_as_short = [](int32_t old_value, int32_t v) {
    std::vector<uint8_t> d = CODE::long_bytes(old_value);
    d[0] = 0xFF;
    bytes::put_le32(d.data() + 1, static_cast<uint32_t>(v));
    return d;
  };
  const auto l12 = long_as_short(12, 120), lm7 = long_as_short(-7, 70), l40 = long_as_short(40, 400);
  want.op(9).num_short(30).byte(static_cast<uint8_t>(l12.size())).bytes(l12);
  want.op(11).byte(static_cast<uint8_t>(lm7.size())).bytes(lm7).num_short(80);
  want.op(165).num_short(1).num_short(2);
  want.op(10).byte(static_cast<uint8_t>(l40.size())).bytes(l40);
  EXPECT_EQ(c.b, want.b);

  // Read back by the expression engine's own reader: the new values.
  NUM_TYPE n;
  exp_num_operand_read(c.b.data() + 2 + 6, n);  // second number of opcode 9 (its length byte)
  EXPECT_EQ(num_to_long(n, NUM_PREC_STD), 120);
}

TEST(ExprWalk, NumbersOfFewerThanFiveBytes) {
  RELOC_STACK s;
  {
    CODE c;
    c.op(10).num_short(0x0102, 3).var(0, 1);  // FF 02 01
    Calls calls;
    calls.num_map[0x0102] = 0x0203;
    ASSERT_TRUE(walk(s, c, calls));
    EXPECT_EQ(c.b, (CODE().op(10).num_short(0x0203, 3).var(0, 1).b));
    EXPECT_EQ(calls.refs.size(), 1u);
  }
  {
    // A new number that needs more bytes than the operand has: the operand's
    // own bytes take what fits, the next node is untouched, the walk says so.
    CODE c;
    c.op(10).num_short(5, 2).var(0, 1);
    Calls calls;
    calls.num_map[5] = 0x10000;
    EXPECT_FALSE(walk(s, c, calls));
    EXPECT_EQ(c.b, (CODE().op(10).num_short(0, 2).var(0, 1).b));
    ASSERT_EQ(calls.refs.size(), 1u);
  }
  {
    // An empty number reads as 0 and writes nothing.
    CODE c;
    c.op(10).byte(0).var(0, 1);
    Calls calls;
    ASSERT_TRUE(walk(s, c, calls));
    EXPECT_EQ(std::get<1>(calls.numbers.at(0)), 0);
    EXPECT_EQ(c.b, (CODE().op(10).byte(0).var(0, 1).b));
  }
}

// Each operand shape is stepped over exactly: a field reference placed
// behind it is found with its own id, and nothing inside the operand is
// taken for a node.
TEST(ExprWalk, EveryOperandShapeIsSteppedOver) {
  // Operand bytes that read like a field reference of id 99.
  const std::vector<uint8_t> decoy = {0x01, 0x00, 0x00, 0x00, 0x00, 0x63};
  std::vector<uint8_t> long_text(300, 0x01);
  struct Case {
    const char* what;
    CODE node;
  } cases[] = {
      {"alpha", CODE().op(3).byte(6).bytes(decoy)},
      {"alpha word 1", CODE().op(4).byte(6).bytes(decoy)},
      {"number", CODE().op(5).byte(6).bytes(decoy)},
      {"date", CODE().op(6).byte(6).bytes(decoy)},
      {"time", CODE().op(7).byte(6).bytes(decoy)},
      {"modes", CODE().op(12).byte(6).bytes(decoy)},
      {"expression number", CODE().op(243).byte(6).bytes(decoy)},
      {"logical", CODE().op(8).byte(1)},
      {"key", CODE().op(14).byte(1)},
      {"error code", CODE().op(291).byte(1)},
      {"action", CODE().op(13).byte(1).byte(0)},
      {"long alpha", CODE().op(485).be16(300).bytes(long_text)},
      {"two numbers", CODE().op(9).byte(6).bytes(decoy).byte(6).bytes(decoy)},
      {"one number", CODE().op(10).byte(6).bytes(decoy)},
      {"program", CODE().op(11).byte(6).bytes(decoy).byte(1).byte(0x01)},
      {"right", CODE().op(165).byte(1).byte(0x01).byte(6).bytes(decoy)},
      {"count byte", CODE().op(OP_MIN).byte(1)},
      {"operator", CODE().op(OP_PLUS)},
      {"ExpCalc of an operator", CODE().op(OP_EXPCALC).op(OP_PLUS)},
      {"ExpCalc of a count byte row", CODE().op(OP_EXPCALC).op(OP_MIN).byte(2)},
      {"ExpCalc of a number", CODE().op(OP_EXPCALC).op(5).byte(6).bytes(decoy)},
  };
  for (Case& k : cases) {
    CODE c = k.node;
    c.var(0, 5);
    Calls calls;
    RELOC_STACK s;
    ASSERT_TRUE(expr_code_walk(s, c.b.data(), c.size(), field_cb, nullptr, nullptr, &calls, nullptr, nullptr))
        << k.what;
    ASSERT_EQ(calls.refs.size(), 1u) << k.what;
    EXPECT_EQ(std::get<2>(calls.refs[0]), 5) << k.what;
  }
  // ExpCalc of any other row: that row is examined as the next node.
  CODE c;
  c.op(OP_EXPCALC).var(0, 8);
  Calls calls;
  RELOC_STACK s;
  int32_t expcalc = 0;
  ASSERT_TRUE(walk(s, c, calls, &expcalc));
  EXPECT_EQ(expcalc, 1);
  ASSERT_EQ(calls.refs.size(), 1u);
  EXPECT_EQ(std::get<2>(calls.refs[0]), 8);
}

TEST(ExprWalk, OpcodeEndingTheCodeIsNotExamined) {
  RELOC_STACK s;
  Calls calls;
  uint8_t flags = 0;
  CODE stable;
  stable.op(OP_PLUS).op(5).num_short(1).op(OP_CLICKWX);
  ASSERT_TRUE(walk(s, stable, calls, nullptr, &flags));
  EXPECT_EQ(flags & EXP_FLAG_STATES, EXP_FLAG_STABLE);
  // The same row followed by anything is classified.
  CODE followed;
  followed.op(OP_PLUS).op(OP_CLICKWX).op(5).num_short(1);
  ASSERT_TRUE(walk(s, followed, calls, nullptr, &flags));
  EXPECT_EQ(flags & EXP_FLAG_STATES, EXP_FLAG_VOLATILE);
  // ExpCalc ending the code after its opcode: no flag.
  CODE tail;
  tail.op(OP_PLUS).op(OP_EXPCALC).op(OP_PLUS);
  int32_t expcalc = 7;
  ASSERT_TRUE(walk(s, tail, calls, &expcalc));
  EXPECT_EQ(expcalc, 0);
}

// Temporarily gives a row attribute 7.
struct TaskStableRow {
  explicit TaskStableRow(uint16_t op) : op_(op), saved_(func_tab[op].attrs) {
    func_tab[op].attrs |= 1u << (FUNC_ATTR_TASK_STABLE - 1);
  }
  ~TaskStableRow() { func_tab[op_].attrs = saved_; }
  uint16_t op_;
  uint32_t saved_;
};

TEST(ExprWalk, ClassBits) {
  constexpr uint16_t OP_MINUS = 16;
  TaskStableRow task_stable(OP_MINUS);
  struct Case {
    const char* what;
    CODE code;
    uint8_t initial;
    uint8_t state;
  } cases[] = {
      {"stable rows", CODE().op(OP_PLUS).op(5).num_short(1).op(5).num_short(2), 0, EXP_FLAG_STABLE},
      {"task-stable row", CODE().op(OP_PLUS).op(OP_MINUS).op(5).num_short(1).op(5).num_short(2).op(5).num_short(3), 0,
       EXP_FLAG_TASK_STABLE},
      {"stable after task-stable stays", CODE().op(OP_MINUS).op(OP_PLUS).op(5).num_short(1).op(5).num_short(2).op(5).num_short(3),
       0, EXP_FLAG_TASK_STABLE},
      {"volatile is final", CODE().op(OP_PLUS).op(OP_CLICKWX).op(OP_MINUS).op(5).num_short(2).op(5).num_short(3), 0,
       EXP_FLAG_VOLATILE},
      {"old state cleared", CODE().op(OP_PLUS).op(5).num_short(1).op(5).num_short(2), EXP_FLAG_VOLATILE | EXP_FLAG_UI,
       EXP_FLAG_STABLE},
  };
  for (Case& k : cases) {
    RELOC_STACK s;
    Calls calls;
    uint8_t flags = k.initial;
    ASSERT_TRUE(walk(s, k.code, calls, nullptr, &flags)) << k.what;
    EXPECT_EQ(flags & EXP_FLAG_STATES, k.state) << k.what;
    EXPECT_EQ(flags & EXP_FLAG_UI, k.initial & EXP_FLAG_UI) << k.what;  // bits 0 and 1 are the scan's
  }
}

// A task whose expressions form ExpCalc chains.
struct Pool {
  std::vector<EXP_ENTRY> entries;
  std::vector<uint8_t> pool;
  RELOC_TASK task;
  void add(const CODE& c) {
    entries.push_back(EXP_ENTRY{0, c.size(), static_cast<int32_t>(pool.size()) + 1, 0});
    pool.insert(pool.end(), c.b.begin(), c.b.end());
  }
  RELOC_TASK& view() {
    task.exprs = entries.data();
    task.expr_count = static_cast<int32_t>(entries.size());
    task.pool = pool.data();
    task.pool_size = static_cast<int32_t>(pool.size());
    return task;
  }
};

// Expression k: k + ExpCalc(next); the last has no call.
Pool chain(int32_t n, bool long_numbers = false) {
  Pool p;
  for (int32_t k = 1; k <= n; ++k) {
    CODE c;
    if (k < n) {
      c.op(OP_PLUS).var(0, static_cast<uint16_t>(k)).op(OP_EXPCALC).op(OP_EXPNUM);
      if (long_numbers)
        c.num_long(k + 1);
      else
        c.num_short(k + 1);
    } else {
      c.var(0, static_cast<uint16_t>(k));
    }
    p.add(c);
  }
  return p;
}

TEST(ExprWalk, ExpCalcFollowsTheCalledExpressionOnACopy) {
  Pool p = chain(3, true);
  RELOC_STACK s;
  s.current = &p.view();
  const auto pool_before = p.pool;
  Calls calls;
  calls.ref_map[2] = {0, 20};
  calls.ref_map[3] = {0, 30};
  int32_t expcalc = 0;
  CODE first;
  first.b.assign(p.pool.begin(), p.pool.begin() + p.entries[0].length);
  ASSERT_TRUE(walk(s, first, calls, &expcalc));
  EXPECT_EQ(expcalc, 1);
  ASSERT_EQ(calls.refs.size(), 3u);
  EXPECT_EQ(std::get<2>(calls.refs[1]), 2);
  EXPECT_EQ(std::get<2>(calls.refs[2]), 3);
  EXPECT_EQ(p.pool, pool_before);  // the called expressions were walked on copies
  EXPECT_EQ(s.depth, 0);
}

TEST(ExprWalk, ExpCalcOutsideTheTaskWalksNothing) {
  Pool p;
  p.add(CODE().var(0, 1));
  RELOC_STACK s;
  s.current = &p.view();
  for (int32_t d : {0, 2, -1, 0x7FFFFFFF}) {
    CODE c;
    c.op(OP_EXPCALC).op(OP_EXPNUM).num_short(d);
    Calls calls;
    int32_t expcalc = 0;
    ASSERT_TRUE(walk(s, c, calls, &expcalc)) << d;
    EXPECT_EQ(expcalc, 1) << d;
    EXPECT_TRUE(calls.refs.empty()) << d;
  }
  // An entry outside the pool is not followed either.
  p.entries[0].offset = 1000;
  CODE c;
  c.op(OP_EXPCALC).op(OP_EXPNUM).num_short(1);
  Calls calls;
  ASSERT_TRUE(walk(s, c, calls));
  EXPECT_TRUE(calls.refs.empty());
}

TEST(ExprWalk, ExpCalcDepthLimit) {
  // The walk of expression 1 (depth 0) follows calls while the depth is at
  // most 49: expressions 1..51 are walked, the 52nd is not.
  for (int32_t n : {51, 52, 60}) {
    Pool p = chain(n);
    RELOC_STACK s;
    s.current = &p.view();
    Calls calls;
    CODE first;
    first.b.assign(p.pool.begin(), p.pool.begin() + p.entries[0].length);
    ASSERT_TRUE(walk(s, first, calls));
    ASSERT_EQ(calls.refs.size(), 51u) << n;
    EXPECT_EQ(std::get<2>(calls.refs.back()), 51) << n;
    EXPECT_EQ(s.depth, 0);
  }
  // A stack already at the limit follows nothing.
  Pool p = chain(2);
  RELOC_STACK s;
  s.current = &p.view();
  s.depth = RELOC_STACK::DEPTH_MAX + 1;
  Calls calls;
  CODE first;
  first.b.assign(p.pool.begin(), p.pool.begin() + p.entries[0].length);
  walk(s, first, calls);
  EXPECT_EQ(calls.refs.size(), 1u);
  // An expression calling itself ends at the same depth.
  Pool self;
  self.add(CODE().op(OP_PLUS).var(0, 1).op(OP_EXPCALC).op(OP_EXPNUM).num_short(1));
  RELOC_STACK t;
  t.current = &self.view();
  Calls again;
  CODE code;
  code.b = self.pool;
  walk(t, code, again);
  EXPECT_EQ(again.refs.size(), 51u);
}

TEST(ExprWalk, ExpCalcFanOutIsBounded) {
  // Each expression calls the next one twice: 2^40 walks by depth alone.
  Pool p;
  for (int32_t k = 1; k <= 40; ++k) {
    CODE c;
    c.op(OP_PLUS).var(0, static_cast<uint16_t>(k)).op(OP_PLUS);
    for (int twice = 0; twice < 2; ++twice) c.op(OP_EXPCALC).op(OP_EXPNUM).num_short(k + 1);
    p.add(c);
  }
  RELOC_STACK s;
  s.current = &p.view();
  Calls calls;
  CODE first;
  first.b.assign(p.pool.begin(), p.pool.begin() + p.entries[0].length);
  int32_t expcalc = 0;
  ASSERT_TRUE(walk(s, first, calls, &expcalc));
  EXPECT_EQ(expcalc, 1);
  EXPECT_EQ(calls.refs.size(), 1u + 4096u);  // the walk itself and 4096 nested walks
  EXPECT_EQ(s.depth, 0);
  // Each top-level walk has its own allowance.
  Calls again;
  ASSERT_TRUE(walk(s, first, again));
  EXPECT_EQ(again.refs.size(), 1u + 4096u);
}

TEST(ExprWalk, DamagedCodeStopsTheWalk) {
  struct Case {
    const char* what;
    CODE code;
  } cases[] = {
      {"field reference cut", CODE().op(OP_PLUS).op(1).byte(0).byte(0)},
      {"text longer than the code", CODE().op(OP_PLUS).op(3).byte(40).byte('x')},
      {"second number cut", CODE().op(OP_PLUS).op(9).num_short(1).byte(9).byte(0xFF)},
      {"long text cut", CODE().op(OP_PLUS).op(485).be16(10).byte(1)},
      {"opcode beyond the table", CODE().op(OP_PLUS).op(60000).byte(0)},
      {"odd byte", CODE().op(OP_PLUS).byte(1)},
      {"ExpCalc number cut", CODE().op(OP_PLUS).op(OP_EXPCALC).op(OP_EXPNUM).byte(8).byte(0xFF)},
  };
  for (Case& k : cases) {
    // Exactly sized buffers: the sanitizer sees any read past the code.
    std::vector<uint8_t> exact(k.code.b);
    Calls calls;
    RELOC_STACK s;
    EXPECT_FALSE(expr_code_walk(s, exact.data(), static_cast<int32_t>(exact.size()), field_cb, form_cb, number_cb,
                                &calls, nullptr, nullptr))
        << k.what;
    EXPECT_TRUE(calls.refs.empty()) << k.what;
    uint8_t flags = 0;
    expr_cs_scan(exact.data(), static_cast<int32_t>(exact.size()), nullptr, nullptr, flags);
  }
}

TEST(ExprWalk, RelocateCodeHasNoFormCallback) {
  CODE c;
  c.op(OP_PLUS).ref(236, 0, 3).var(0, 3);
  Calls calls;
  calls.ref_map[3] = {0, 4};
  RELOC_STACK s;
  ASSERT_TRUE(expr_relocate_code(s, c.b.data(), c.size(), field_cb, number_cb, &calls));
  EXPECT_EQ(c.b, (CODE().op(OP_PLUS).ref(236, 0, 3).var(0, 4).b));
}

TEST(ExprCsScan, FlagsFromTheLastSideFunction) {
  struct Case {
    const char* what;
    CODE code;
    uint8_t flags;
    int32_t changes;
  } cases[] = {
      {"no side", CODE().op(OP_PLUS).op(5).num_short(1).op(5).num_short(2), 0, 0},
      {"client", CODE().op(OP_PLUS).op(OP_CLICKWX).op(OP_CLICKWX), EXP_FLAG_UI, 0},
      {"server", CODE().op(OP_COUNTER).op(5).num_short(1), EXP_FLAG_ENGINE, 0},
      {"client then server", CODE().op(OP_PLUS).op(OP_CLICKWX).op(OP_COUNTER).op(5).num_short(1), EXP_FLAG_ENGINE, 1},
      {"server then client", CODE().op(OP_PLUS).op(OP_COUNTER).op(5).num_short(1).op(OP_CLICKWX), EXP_FLAG_UI, 1},
  };
  for (Case& k : cases) {
    uint8_t flags = EXP_FLAG_UI | EXP_FLAG_STABLE;  // old side bits are cleared, class bits kept
    EXPECT_EQ(expr_cs_scan(k.code.b.data(), k.code.size(), nullptr, nullptr, flags), k.changes) << k.what;
    EXPECT_EQ(flags & (EXP_FLAG_UI | EXP_FLAG_ENGINE), k.flags) << k.what;
    EXPECT_TRUE(flags & EXP_FLAG_STABLE) << k.what;
  }
}

TEST(ExprCsScan, OpcodeAndFieldSets) {
  CODE c;
  c.op(OP_PLUS).op(OP_PLUS).var(0, 3).ref(2, 0, 5).op(OP_PLUS).var(1, 4).var(0, 0).op(OP_PLUS).var(0, 0xFFFF).var(0, 40)
      .op(OP_PLUS).op(3).byte(6).bytes({1, 0, 0, 0, 0, 6}).op(OP_CLICKWX);
  std::vector<bool> ops(FUNC_COUNT, true), fields(11, true);
  uint8_t flags = 0;
  expr_cs_scan(c.b.data(), c.size(), &ops, &fields, flags);
  for (int i = 0; i < FUNC_COUNT; ++i) EXPECT_EQ(ops[static_cast<std::size_t>(i)], i == 1 || i == 2 || i == 3 || i == OP_PLUS || i == OP_CLICKWX) << i;
  for (int i = 0; i <= 10; ++i) EXPECT_EQ(fields[static_cast<std::size_t>(i)], i == 3 || i == 5) << i;
  EXPECT_EQ(flags, EXP_FLAG_UI);  // the final opcode is scanned
}

}  // namespace
