#include "rt/inst/task_crit.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "expr/func_tab.h"
#include "rt/inst/task_ext.h"
#include "support/exp_code_builder.h"
#include "support/task_inst_rig.h"
#include "rt/task_life.h"

namespace {

// The start-up's tables: the bounds evaluate through its entry, on the
// rig's expressions; the cursor entries are the runtime's, which find no
// view on these tasks (the records are the instance's own: an open
// succeeds and touches nothing). Their work over a real view, the key
// list's choices and switches, and a failing open, are tested over SQLite
// (rt/task_crit_install_test.cpp).
struct CRIT_RIG {
};

std::string str(const uint8_t* p, int32_t n) { return p ? std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(n)) : "<none>"; }

class TaskCrit : public ::testing::Test {
 protected:
  std::vector<std::unique_ptr<FLD_DEF>> defs;
  TASK_SPEC spec;
  CRIT_RIG crit;
  TASK_INST_RIG rig;
  RT_TASK* rt = nullptr;

  FLD_DEF* def(char attr, int32_t length) {
    defs.push_back(std::make_unique<FLD_DEF>());
    FLD_DEF* d = defs.back().get();
    std::memset(d, 0, sizeof *d);
    d->attribute = attr;
    d->length = length;
    return d;
  }
  // Fields: A and B columns of the main source (columns 1, 2), V a virtual.
  void SetUp() override {
    spec.kind = 'O';
    spec.forms.push_back(TASK_SPEC_FORM{});
    spec.main_ref = COMP_REF{1, COMP_OWN};
    for (int c = 1; c <= 2; ++c) {
      TASK_SPEC_FIELD f;
      f.def = def('A', 6);
      f.kind = 'R';
      f.column = c;
      spec.fields.push_back(f);
    }
    TASK_SPEC_FIELD v;
    v.def = def('A', 6);
    v.kind = 'V';
    v.column = 1;
    spec.fields.push_back(v);
  }
  void open() {
    rt = rig.push();
    ASSERT_EQ(task_open(rig.gctx(), rig.tree, rt, spec, nullptr, 0, 0, -1, 0), 1);
    TASK_CRIT& c = *task_crit(rt);
    c.main = std::make_unique<CRSR_CRIT>();
    c.main->field_index = {0, 1};
    c.tmpl[0] = std::make_unique<CRSR_CRIT>();
    c.tmpl[0]->field_index = {0, 1};
    c.view_has_rows = true;
  }
  RANGE_PAIR alpha(const char* from, const char* to) {
    RANGE_PAIR p{};
    if (from) p.from = pair_block_new(6, reinterpret_cast<const uint8_t*>(from));
    if (to) p.to = pair_block_new(6, reinterpret_cast<const uint8_t*>(to));
    return p;
  }
};

TEST(RangePair, ASharedBlockIsFreedOnceAndCopiedAsShared) {
  RANGE_PAIR p{};
  p.from = pair_block_new(4, reinterpret_cast<const uint8_t*>("ABCD"));
  p.to = p.from;
  RANGE_PAIR q{};
  range_pair_copy(q, p, 4);
  EXPECT_EQ(q.to, q.from);
  EXPECT_NE(q.from, p.from);
  range_pair_clear(p);
  range_pair_clear(q);
  EXPECT_EQ(p.from, nullptr);
  EXPECT_EQ(p.to, nullptr);
}

// A cursor record's field list, in the record up to its room and on the
// heap beyond: every copy and reassignment keeps the entries and its own
// storage (the heap case checked by ASan on the copies' reads after the
// source is gone).
TEST(CrsrFields, ListsInAndBeyondTheRecordsRoomCopyAndReassignWhole) {
  const size_t room = CRSR_FIELDS::ROOM;
  auto seq = [](size_t n, int32_t base) {
    std::vector<int32_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = base + static_cast<int32_t>(i * 3);
    return v;
  };
  auto entries = [](const CRSR_FIELDS& f) { return std::vector<int32_t>(f.begin(), f.end()); };
  struct CASE {
    size_t first, then;
  };
  const CASE cases[] = {
      {0, 0}, {1, room}, {room, room + 1}, {room + 1, 1}, {40, 41}, {41, 0}, {room + 1, room + 1},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(testing::Message() << c.first << " then " << c.then);
    const std::vector<int32_t> a = seq(c.first, 5), b = seq(c.then, 100);
    auto rec = std::make_unique<CRSR_CRIT>();
    rec->field_index = a;
    EXPECT_EQ(entries(rec->field_index), a);
    EXPECT_EQ(rec->field_index.on_heap(), c.first > room);
    if (!a.empty()) {
      EXPECT_EQ(rec->pos_of(a.back()), static_cast<int32_t>(a.size()) - 1);
    }
    // A copy outlives its source.
    auto copy = std::make_unique<CRSR_CRIT>(*rec);
    rec.reset();
    EXPECT_EQ(entries(copy->field_index), a);
    // Reassigned from another size, then from a record and itself.
    copy->field_index = b;
    EXPECT_EQ(entries(copy->field_index), b);
    EXPECT_EQ(copy->field_index.on_heap(), c.then > room);
    CRSR_CRIT other;
    other.field_index = a;
    other = *copy;
    const CRSR_CRIT& same = other;
    other = same;
    copy.reset();
    EXPECT_EQ(entries(other.field_index), b);
    EXPECT_EQ(other.pos_of(-1), -1);
  }
}

TEST(RangePair, EqualityByPart) {
  auto blk = [](const char* t) { return pair_block_new(3, reinterpret_cast<const uint8_t*>(t)); };
  struct CASE {
    const char *af, *at, *bf, *bt;
    uint8_t an, bn;  // from-null bytes
    int part;
    bool equal;
  };
  const CASE cases[] = {
      {"ABC", "XYZ", "ABC", "XYZ", 0, 0, 0, true},
      {"ABC", "XYZ", "ABC", "XYQ", 0, 0, 0, false},
      {"ABC", "XYZ", "ABC", "XYQ", 0, 0, 1, true},   // from parts only
      {"ABC", nullptr, "ABC", "XYZ", 0, 0, 2, false}, // one to value missing
      {"ABC", nullptr, "QQQ", nullptr, 1, 1, 1, true},  // both null: the blocks do not count
      {"ABC", nullptr, "ABC", nullptr, 1, 0, 1, false},
  };
  for (const CASE& c : cases) {
    RANGE_PAIR a{}, b{};
    a.from = c.af ? blk(c.af) : nullptr;
    a.to = c.at ? blk(c.at) : nullptr;
    b.from = c.bf ? blk(c.bf) : nullptr;
    b.to = c.bt ? blk(c.bt) : nullptr;
    a.from_null = c.an;
    b.from_null = c.bn;
    EXPECT_EQ(pair_equal(&a, &b, 3, c.part), c.equal) << c.af << " " << (c.bt ? c.bt : "-") << " part " << c.part;
    range_pair_clear(a);
    range_pair_clear(b);
  }
  RANGE_PAIR a{};
  EXPECT_FALSE(pair_equal(&a, nullptr, 3, 0));
  EXPECT_TRUE(pair_equal(nullptr, nullptr, 3, 0));
}

TEST_F(TaskCrit, IntersectingBToMWithDToZGivesDToM) {
  open();
  RANGE_PAIR entered = alpha("B     ", "M     ");
  RANGE_PAIR stat = alpha("D     ", "Z     ");
  pair_intersect(rig.gctx(), *rt, 0, entered, &stat, nullptr);
  EXPECT_EQ(str(entered.from, 6), "D     ");
  EXPECT_EQ(str(entered.to, 6), "M     ");
  range_pair_clear(entered);
  range_pair_clear(stat);
}

TEST_F(TaskCrit, ANullFromNarrowedByAValuedStaticBecomesAnEmptyRangeAndBlanksTheField) {
  open();
  RANGE_PAIR entered{};
  entered.from_null = 1;
  RANGE_PAIR stat = alpha("D     ", "Z     ");
  std::memcpy(rt->fields[1].value, "HELLO!", 6);
  pair_intersect(rig.gctx(), *rt, 0, entered, &stat, static_cast<uint8_t*>(rt->fields[1].value));
  EXPECT_EQ(entered.from_null, 1);
  EXPECT_EQ(entered.to_null, 0);
  EXPECT_EQ(std::string(static_cast<char*>(rt->fields[1].value), 6), "      ");
  range_pair_clear(stat);
}

TEST_F(TaskCrit, ClearingBothBoundsKeepsTheItemOnlyForAnOwnLocateExpression) {
  struct CASE {
    int32_t locate_from, locate_to;
    bool kept;
    uint8_t from_state, to_state;
  };
  const CASE cases[] = {{7, 0, true, 1, 0}, {0, 0, false, 0, 0}, {0, 8, true, 0, 1}, {7, 8, true, 1, 1}};
  for (const CASE& c : cases) {
    spec.fields[0].locate_from = c.locate_from;
    spec.fields[0].locate_to = c.locate_to;
    open();
    RANGE_EDIT e;
    e.crsr = std::make_unique<CRSR_CRIT>(*task_crit(rt)->main);
    RANGE_PAIR* p = pair_get(*rt, e, 1, false, false, CRIT_RANGE);
    ASSERT_NE(p, nullptr);
    p->from = pair_block_new(6);
    range_pair_clear(*p);
    pair_get(*rt, e, 1, false, true, CRIT_RANGE);
    const CRIT_LIST& l = e.crsr->lists[CRIT_RANGE];
    ASSERT_EQ(l.count(), c.kept ? 1 : 0) << c.locate_from << "/" << c.locate_to;
    if (c.kept) {
      EXPECT_EQ(l.items[0].from_state, c.from_state);
      EXPECT_EQ(l.items[0].to_state, c.to_state);
    }
    rig.pop();
  }
}

// One expression for both bounds: the upper bound is a copy of the lower
// one's value (the wildcard filled high), with its null and CndRange states.
TEST_F(TaskCrit, LimitsEvaluateOneExpressionOnceAndApplyWildcards) {
  spec.fields[2].range_from = 5;
  spec.fields[2].range_to = 5;
  rig.texts[5] = "AB*";
  open();
  EXPECT_TRUE(limits_compute(rig.gctx(), *rt, true, true));
  const RANGE_PAIR& p = task_crit(rt)->range_pairs->at(2);
  EXPECT_EQ(str(p.from, 6), std::string("AB\0\0\0\0", 6));
  // A virtual field has no database: the highest byte.
  EXPECT_EQ(str(p.to, 6), "AB\xFF\xFF\xFF\xFF");
  EXPECT_NE(p.from, p.to);
  EXPECT_EQ(p.from_off, 0);
  EXPECT_EQ(p.to_off, 0);
  EXPECT_EQ(p.to_null, p.from_null);
  rig.pop();
  // A CndRange whose condition is false: both bounds are off.
  rig.expr_set(5, x_call(EXP_OP_CNDRANGE, {x_bool(false), x_text("AB*")}));
  open();
  EXPECT_TRUE(limits_compute(rig.gctx(), *rt, true, true));
  const RANGE_PAIR& q = task_crit(rt)->range_pairs->at(2);
  EXPECT_EQ(q.from_off, 1);
  EXPECT_EQ(q.to_off, 1);  // mirrors the from bound's CndRange state
  EXPECT_EQ(q.to_null, q.from_null);
  EXPECT_NE(q.from, q.to);
}

// The instance's keys are its own copy of the definition's: segments held in
// the key up to its room and on the heap beyond, kept after the definition's
// keys change or go, and a copied criteria state keeps its own.
TEST_F(TaskCrit, TheKeysStartAsTheInstancesOwnCopyOfTheDefinitions) {
  const int32_t room = static_cast<int32_t>(KEY_SEGS::ROOM);
  struct CASE {
    std::vector<int32_t> segment_counts;
  };
  const CASE cases[] = {{{1}}, {{1, room}}, {{room + 1}}, {{2, room + 3, 1, room, room + 1}}};
  for (const CASE& k : cases) {
    SCOPED_TRACE(k.segment_counts.size());
    spec.keys.clear();
    for (size_t n = 0; n < k.segment_counts.size(); ++n) {
      TASK_SPEC::KEY key;
      key.flags = static_cast<uint32_t>(n);
      for (int32_t sg = 0; sg < k.segment_counts[n]; ++sg) key.segments.push_back(static_cast<int32_t>(n) * 10 + sg);
      spec.keys.push_back(key);
    }
    const std::vector<TASK_SPEC::KEY> want = spec.keys;
    open();
    limits_init(rig.gctx(), *rt);
    for (TASK_SPEC::KEY& key : spec.keys) key.segments.assign(key.segments.size(), -7);
    spec.keys.clear();
    spec.keys.shrink_to_fit();
    auto check = [&](const std::vector<TASK_KEY>& keys) {
      ASSERT_EQ(keys.size(), want.size());
      for (size_t n = 0; n < want.size(); ++n) {
        EXPECT_EQ(keys[n].flags, want[n].flags);
        EXPECT_EQ(std::vector<int32_t>(keys[n].segments.begin(), keys[n].segments.end()), want[n].segments);
        EXPECT_EQ(keys[n].segments.on_heap(), want[n].segments.size() > KEY_SEGS::ROOM);
      }
    };
    check(task_crit(rt)->keys);
    // A copy outlives the instance.
    auto copied = std::make_unique<std::vector<TASK_KEY>>(task_crit(rt)->keys);
    rig.pop();
    check(*copied);
    spec.keys = want;
  }
}

TEST_F(TaskCrit, ATaskWithoutLimitsEndsWithEveryPairTableFreed) {
  open();
  EXPECT_FALSE(limits_compute(rig.gctx(), *rt, true, true));
  TASK_CRIT& c = *task_crit(rt);
  EXPECT_EQ(c.range_pairs, nullptr);
  EXPECT_EQ(c.link_pairs, nullptr);
  EXPECT_EQ(c.locate_pairs, nullptr);
}

// The runtime record's locate values are the locate table itself: the
// limits fill it with the virtual field's locate pair (a main column's
// goes to the cursor's lists), a locate entry's store puts its table in
// its place, and a task without locate pairs has none.
TEST_F(TaskCrit, TheRuntimeRecordsLocateValuesAreTheLocateTable) {
  spec.fields[1].locate_from = 9;
  spec.fields[2].locate_from = spec.fields[2].locate_to = 8;
  rig.texts[9] = "K";
  rig.texts[8] = "V1";
  open();
  limits_compute(rig.gctx(), *rt, true, true);
  TASK_CRIT& c = *task_crit(rt);
  ASSERT_NE(c.locate_pairs, nullptr);
  ASSERT_EQ(rt->locate_limits, &c.locate_pairs->at(0));
  EXPECT_EQ(rt->locate_limits[1].from, nullptr);
  EXPECT_EQ(str(rt->locate_limits[2].from, 6), "V1    ");
  EXPECT_EQ(str(rt->locate_limits[2].to, 6), "V1    ");
  // A locate entry on the virtual field.
  RANGE_EDIT e;
  criteria_edit_begin(rig.gctx(), *rt, e, true);
  RANGE_PAIR* v = pair_get(*rt, e, 3, false, false, CRIT_FIRST);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(str(v->from, 6), "V1    ");  // the entry starts from the table
  range_pair_clear(*v);
  v->from = pair_block_new(6, reinterpret_cast<const uint8_t*>("W2    "));
  criteria_store(*rt, e);
  criteria_edit_end(e);
  ASSERT_NE(c.locate_pairs, nullptr);
  ASSERT_EQ(rt->locate_limits, &c.locate_pairs->at(0));
  EXPECT_EQ(str(rt->locate_limits[2].from, 6), "W2    ");
  EXPECT_EQ(rt->locate_limits[2].to, nullptr);
  rig.pop();
  // Without locate pairs: none.
  spec.fields[1].locate_from = 0;
  spec.fields[2].locate_from = spec.fields[2].locate_to = 0;
  open();
  limits_compute(rig.gctx(), *rt, true, true);
  EXPECT_EQ(task_crit(rt)->locate_pairs, nullptr);
  EXPECT_EQ(rt->locate_limits, nullptr);
  rig.pop();
}

// With records in the view, the first saved view takes them.
TEST_F(TaskCrit, ALocateOfAMainColumnGoesIntoTheRangeCursorsLists) {
  spec.fields[1].locate_from = 9;
  rig.texts[9] = "K?M";
  open();
  limits_compute(rig.gctx(), *rt, true, true);
  EXPECT_EQ(task_crit(rt)->main->lists[CRIT_FIRST].count(), 0);
  const CRSR_CRIT& m = *task_crit(rt)->tmpl[0];
  ASSERT_EQ(m.lists[CRIT_FIRST].count(), 1);
  ASSERT_EQ(m.lists[CRIT_RANGE].count(), 1);
  EXPECT_EQ(m.lists[CRIT_FIRST].items[0].pos, 1);
  EXPECT_EQ(str(m.lists[CRIT_FIRST].pairs[0].from, 6), std::string("K\0M   ", 6));
}

// A range entry on field B: the cursor copy is defined and the pairs
// stored. (A refusal keeps the cursor and the pairs: over a real view,
// rt/task_crit_install_test.cpp.)
TEST_F(TaskCrit, ADefinitionStoresThePairsAndTheNewCursor) {
  open();
  TASK_CRIT& c = *task_crit(rt);
  CRSR_CRIT* before = c.main.get();
  RANGE_EDIT e;
  criteria_edit_begin(rig.gctx(), *rt, e, false);
  RANGE_PAIR* p = pair_get(*rt, e, 2, false, false, CRIT_FIRST);
  ASSERT_NE(p, nullptr);
  p->from = pair_block_new(6, reinterpret_cast<const uint8_t*>("C     "));
  RANGE_PAIR* v = pair_get(*rt, e, 3, false, false, CRIT_FIRST);  // the virtual field's own pair
  v->from = pair_block_new(6, reinterpret_cast<const uint8_t*>("Q     "));
  EXPECT_EQ(criteria_apply(rig.gctx(), *rt, e, false), 0);
  EXPECT_NE(c.main.get(), before);
  ASSERT_EQ(c.main->lists[CRIT_FIRST].count(), 1);
  EXPECT_EQ(str(c.main->lists[CRIT_FIRST].pairs[0].from, 6), "C     ");
  ASSERT_NE(c.range_pairs, nullptr);
  EXPECT_EQ(str(c.range_pairs->at(2).from, 6), "Q     ");
  EXPECT_EQ(c.view_changed, 1);
  EXPECT_EQ(e.crsr, nullptr);
  rig.pop();
}

TEST_F(TaskCrit, TheBestKeyFitsTheRangedFieldAndSkipsHiddenKeys) {
  struct CASE {
    uint32_t key2_flags;
    int32_t current;
    int32_t best;
  };
  // Key 1 is (A, B), key 2 (B): a range on B alone chooses key 2, also
  // when key 1 is current; a hidden key 2 is not offered.
  const CASE cases[] = {{0, 1, 2}, {0, 0, 2}, {KEY_HIDDEN, 1, 1}};
  for (const CASE& k : cases) {
    open();
    TASK_CRIT& c = *task_crit(rt);
    c.keys = {TASK_KEY{0, {0, 1}}, TASK_KEY{k.key2_flags, {1}}};
    c.key = k.current;
    RANGE_EDIT e;
    criteria_edit_begin(rig.gctx(), *rt, e, false);
    RANGE_PAIR* p = pair_get(*rt, e, 2, false, false, CRIT_FIRST);
    p->from = pair_block_new(6, reinterpret_cast<const uint8_t*>("C     "));
    EXPECT_EQ(criteria_best_key(*rt, e), k.best) << k.key2_flags << " " << k.current;
    criteria_edit_end(e);
    rig.pop();
  }
}

}  // namespace
