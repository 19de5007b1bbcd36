// Notification letters, masks and the COM event table of runtime tasks;
// the screen snapshot stack.
#include <gtest/gtest.h>

#include <cstring>

#include "rt/dispatch/notify.h"
#include "rt/dispatch/screen_snaps.h"
#include "rt/task/rt_task.h"
#include "support/dispatch_rig.h"

namespace {

// The slot order is not the code order: 303, 304, 302 and 301 take slots 0 to 3, and each flag is
// its slot plus one.
TEST(Notify, EventsSlotsAndFlags) {
  struct CASE {
    int32_t code;
    int slot;
    int flag;
  } cases[] = {{303, 0, 1}, {304, 1, 2}, {302, 2, 3}, {301, 3, 4}};
  for (const CASE& c : cases) {
    EXPECT_TRUE(notify_event_is(c.code));
    EXPECT_EQ(notify_slot_of(c.code), c.slot);
    EXPECT_EQ(notify_event_of(c.slot), c.code);
    EXPECT_EQ(notify_flag_of(c.code), c.flag);
  }
  EXPECT_FALSE(notify_event_is(300));
  EXPECT_FALSE(notify_event_is(305));
  // A code outside 301 to 304 still gets a flag, 4, the same one that 301 has.
  EXPECT_EQ(notify_flag_of(17), 4);
  struct RAISE {
    char slot, scope, after;
  } raises[] = {{' ', 'T', 'T'}, {'T', 'S', 'S'}, {'S', 'T', 'S'}, {'G', 'S', 'G'}};
  // The letters rank blank, T, S, G, and a raise keeps the higher of the two, so S raised with T
  // stays S.
  for (const RAISE& r : raises) {
    char slot = r.slot;
    notify_letter_raise(slot, r.scope);
    EXPECT_EQ(slot, r.after);
  }
}

// The root has no handler of its own, so whatever letter it shows must come from the component's G
// handler.
TEST(Notify, ComponentGlobalHandlerReachesTheRootOfTheMainApplication) {
  DISPATCH_RIG rig;
  rig.apps.load(2);
  TASK_DEF* root = rig.call("root", 1);
  CHAIN_TASK* comp = rig.chain.chain.app_root(1, 50);
  rig.handler(&comp->def, "leave", trig_internal(304), 'G');
  TASK_TREE& tree = rig.tree();
  tree.push_app_root(1, false);
  task_tree_select_top(tree);
  RT_TASK* comp_rt = tree.cur.rt;
  rig.ev().lists_build(tree.cur.task, 1);
  // The pop makes the main root the top level again before its own lists are built; comp_rt is
  // still read after it and has its event data released at the end.
  tree.pop(false);
  task_tree_select_level(tree, 1);
  EXPECT_EQ(comp_rt->notify[1], 'G');
  rig.ev().lists_build(root, 1);
  RT_TASK* root_rt = rig.rt();
  // The component's own task keeps G, while the main root receives the lower letter S.
  EXPECT_EQ(root_rt->notify[1], 'S');
  EXPECT_EQ(root_rt->notify[0], ' ');
  EXPECT_EQ((rig.masks[{root_rt, -1, 0}]), 2u);  // flag 2: bit 1
  rt_task_events_release(*comp_rt);
}

TEST(Notify, ScopeTDoesNotReachSubtasksAndTableControlsGetEveryRow) {
  DISPATCH_RIG rig;
  TASK_DEF* parent = rig.call("parent", 1);
  rig.forms[rig.rt()] = 3;
  rig.control_rows[{rig.rt(), 12}] = 4;
  rig.handler(parent, "enter", trig_internal(303), 'T');
  rig.handler(parent, "in-table", trig_internal(303), 'S', 3, 12);
  rig.handler(parent, "left", trig_internal(301), 'S');
  TASK_DEF* child = rig.call("child", 2);
  (void)child;
  rig.build_all();
  RT_TASK* p = rig.tree().rt_task_at(0);
  RT_TASK* c = rig.tree().rt_task_at(1);
  // The S handler bound to control 12 leaves the task's letter alone; had it counted here, the
  // slot would have risen from T to S.
  EXPECT_EQ(p->notify[0], 'T');
  EXPECT_EQ(p->notify[3], 'S');
  EXPECT_EQ(c->notify[0], ' ');
  EXPECT_EQ(c->notify[3], 'S');
  // Flag n sets bit n - 1, so flag 4 gives 1 << 3 = 8.
  EXPECT_EQ((rig.masks[{c, -1, 0}]), 8u);  // event 301: flag 4
  // The form handler of event 303 inside a table: flag 1 on every row.
  for (int32_t row = 1; row <= 4; ++row) EXPECT_EQ((rig.masks[{p, 12, row}]), 1u) << row;
  // Rows count from 1 and the control has 4, so row 5 must have no entry; count() is used because
  // operator[] would insert one.
  EXPECT_EQ((rig.masks.count({p, 12, 5})), 0u);
  // With the window closed nothing is set.
  rig.masks.clear();
  // The masks of the first build are cleared beforehand, so an empty map shows that this second
  // build set none.
  rig.windows_open = false;
  rig.build_all();
  EXPECT_TRUE(rig.masks.empty());
}

TEST(Notify, ComEventsKeepOneEntryAndOnlyRise) {
  RT_TASK rt;
  uint8_t cls[16] = {1, 2, 3};
  com_event_mark(rt, cls, 7, 'T');
  com_event_mark(rt, cls, 7, 'T');
  ASSERT_NE(rt.com_events, nullptr);
  EXPECT_EQ(rt.com_events->entries.size(), 1u);
  com_event_mark(rt, cls, 7, 'S');
  EXPECT_EQ(com_event_find(rt, cls, 7)->scope, 'S');
  com_event_mark(rt, cls, 7, 'T');
  EXPECT_EQ(com_event_find(rt, cls, 7)->scope, 'S');  // not lowered
  // A mark of F is stored as G, both over an existing S entry and, as member 8 shows below, in a
  // new entry.
  com_event_mark(rt, cls, 7, 'F');
  EXPECT_EQ(com_event_find(rt, cls, 7)->scope, 'G');
  com_event_mark(rt, cls, 8, 'F');
  EXPECT_EQ(com_event_find(rt, cls, 8)->scope, 'G');
  // Changing only the last byte must lose the entry: all 16 bytes of the class take part in the
  // look-up.
  cls[15] = 1;
  EXPECT_EQ(com_event_find(rt, cls, 7), nullptr);
  com_events_free(rt);
}

TEST(Notify, ComHandlersOfAParentAreInherited) {
  DISPATCH_RIG rig;
  TASK_DEF* parent = rig.call("parent", 1);
  uint8_t cls[16] = {9};
  TriggerClass x('X', 0, 0, 0, 0, nullptr, 0, nullptr, cls, 4, "Click");
  rig.handler(parent, "click", x, 'S');
  rig.handler(parent, "own", TriggerClass('X', 0, 0, 0, 0, nullptr, 0, nullptr, cls, 5, "Move"), 'T');
  rig.call("child", 2);
  rig.build_all();
  RT_TASK* c = rig.rt();
  ASSERT_NE(c->com_events, nullptr);
  // The child has no handlers, so its single entry is the parent's S handler for member 4; the T
  // handler for member 5 stays with the parent.
  ASSERT_EQ(c->com_events->entries.size(), 1u);
  EXPECT_EQ(c->com_events->entries[0].member_id, 4);
  EXPECT_EQ(c->com_events->entries[0].scope, 'S');
}

// ---- screen snapshots ----

SNAP_PATH path_of(std::initializer_list<int32_t> keys, int linked_at = -1) {
  SNAP_PATH p;
  int i = 0;
  for (int32_t k : keys) {
    SNAP_LEVEL l;
    l.app_key = k;
    l.header[0] = k * 10;
    // linked_at is a zero-based index, so path_of({1, 2, 3}, 1) links the level with key 2; the
    // default -1 matches no level.
    l.linked = i++ == linked_at ? 1 : 0;
    p.push_back(l);
  }
  return p;
}

struct SNAP_EVENTS {
  std::vector<std::pair<char, int32_t>> calls;  // 's' select, 'c' close
  int32_t current = 0;
};
// The service lambdas capture nothing and reach the running test's record through this pointer.
SNAP_EVENTS* snap_events = nullptr;

struct Snaps : ::testing::Test {
  SNAP_EVENTS record;
  DISPATCH_WINDOW_SERVICES previous;
  Snaps() {
    snap_events = &record;
    DISPATCH_WINDOW_SERVICES s;
    s.window_current = [](GCTX*) { return snap_events->current; };
    s.window_select = [](GCTX*, int32_t w) {
      snap_events->calls.push_back({'s', w});
      // Selecting moves the current window as a real one would, so code that reads it too late
      // would restore the wrong window.
      snap_events->current = w;
    };
    s.window_close = [](GCTX*, int32_t w) { snap_events->calls.push_back({'c', w}); };
    previous = dispatch_window_services_set(s);
  }
  ~Snaps() override {
    // The previous services go back before the pointer is cleared, so the lambdas are no longer
    // installed once it is null.
    dispatch_window_services_set(previous);
    snap_events = nullptr;
  }
};

TEST_F(Snaps, ValidityByDestinationLevelAndPath) {
  SCREEN_SNAPS st(nullptr);
  const SNAP_PATH deep = path_of({1, 2, 3});
  const SNAP_PATH mid = path_of({1, 2});
  const SNAP_PATH other = path_of({1, 9});
  st.push(2, 1, deep, SCREEN_SNAP{});       // closed towards level 2: not valid
  st.push(1, 0, other, SCREEN_SNAP{});      // a level passed without the flag: not valid
  EXPECT_EQ(st.at(0).valid, 0);
  EXPECT_EQ(st.at(1).valid, 0);
  // Entry 0, {1, 2, 3}, begins with {1, 2} and becomes valid; entry 1, {1, 9}, does not and stays
  // as it was.
  st.push(0, 1, mid, SCREEN_SNAP{});        // level 0: valid, and validates what lies below its path
  EXPECT_EQ(st.at(2).valid, 1);
  EXPECT_EQ(st.at(0).valid, 1);
  EXPECT_EQ(st.at(1).valid, 0);
  EXPECT_TRUE(SCREEN_SNAPS::matches_path(st.at(0), deep));
  EXPECT_FALSE(SCREEN_SNAPS::matches_path(st.at(0), mid));
  // Entry 1 is still not valid and its path {1, 9} begins with {1}, so it matches.
  EXPECT_TRUE(SCREEN_SNAPS::prefix_matches(st.at(1), path_of({1})));
  EXPECT_FALSE(SCREEN_SNAPS::prefix_matches(st.at(0), mid));  // valid entries are not asked
}

TEST_F(Snaps, FittingComparesCallOptionLengthAndTheTailFromTheLastLinkedLevel) {
  SCREEN_SNAPS st(nullptr);
  SCREEN_SNAP s;
  s.call_option = 1;
  st.push(0, 1, path_of({1, 2, 3}, 1), s);   // valid, linked at level 2
  st.push(3, 1, path_of({1, 2}), SCREEN_SNAP{});  // not valid, call option 0
  // Pushed at level 0, this entry starts out valid; the check after the loop relies on that.
  st.push(0, 1, path_of({1, 2, 3, 4}, 1), s);  // valid, longer, begins with entry 0
  struct CASE {
    int32_t index, option;
    SNAP_PATH path;
    bool fits;
  } cases[] = {
      {0, 0, path_of({1, 2, 3}, 1), false},     // other call option
      {0, 1, path_of({7, 2, 3}, 1), true},      // the tail from the linked level agrees
      {0, 1, path_of({1, 2, 4}, 1), false},     // the tail differs
      {0, 1, path_of({1, 2, 3}), false},        // no linked level: the whole path, which differs in a flag
      {1, 0, path_of({1, 2}), true},
      {1, 0, path_of({1, 2, 5}), false},        // not valid: the level count must agree
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.index * 10 + c.option);
    // fits() also changes the stack: the {7, 2, 3} case fits entry 0, and that clears the valid
    // mark of entry 2.
    EXPECT_EQ(st.fits(c.index, c.option, c.path), c.fits);
  }
  // A valid fitting entry makes the longer valid entries below it not valid.
  EXPECT_EQ(st.at(2).valid, 0);
  EXPECT_EQ(st.at(0).valid, 1);
}

TEST_F(Snaps, ReleaseClosesEveryWindowAndRestoresTheCurrentOne) {
  SCREEN_SNAPS st(nullptr);
  record.current = 4;
  st.release();
  // Even with nothing to close, release selects the current window once.
  EXPECT_EQ(record.calls, (std::vector<std::pair<char, int32_t>>{{'s', 4}}));
  SCREEN_SNAP a, b;
  a.window = 11;
  b.window = 12;
  st.push(0, 1, path_of({1}), a);
  st.push(0, 1, path_of({1, 2}), b);
  record.calls.clear();
  st.release();
  // Each window is selected just before its close, in push order. Window 4 must be remembered
  // before the first select, since by the end the current one is 12.
  EXPECT_EQ(record.calls, (std::vector<std::pair<char, int32_t>>{{'s', 11}, {'c', 11}, {'s', 12}, {'c', 12}, {'s', 4}}));
  EXPECT_EQ(st.count(), 0);
  EXPECT_EQ(record.current, 4);
}

}  // namespace
