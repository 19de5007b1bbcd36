// Handler dispatch through a real task tree of builder-made tasks: the
// search order across the levels and stages, scopes, bound controls,
// error events, user events and the runtime event's own record.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/text/key_names.h"
#include "base/value/times.h"
#include "expr/exp_text.h"
#include "integration/auto/auto_registry.h"
#include "integration/auto/com_builtins.h"
#include "repository/const_file.h"
#include "rt/dispatch/app_table.h"
#include "rt/dispatch/event_callback.h"
#include "rt/dispatch/notify.h"
#include "rt/task/rt_task.h"
#include "support/dispatch_rig.h"

namespace {

using NAMES = std::vector<std::string>;

// The fixture gives the tests a running tree of three tasks, root, mid and leaf at levels 1, 2 and
// 3, with the leaf current. A test first adds handlers to the task definitions, then builds the
// lists, then raises events and compares the names found. The order matters: matches come from the
// built lists, so a handler added later needs another build_all.
struct ThreeLevels : ::testing::Test, THREE_LEVEL_RIG {
  // Builds a component application's root task lists (application app).
  void build_app_root(int32_t app) {
    // The depth is taken before the push, since the new root changes what is current. lists_build
    // works on the current task, so the pushed root must be selected first; the pop and the last
    // select then put the search start back at the leaf.
    TASK_TREE& tree = rig.tree();
    const int32_t depth = task_tree_depth(tree);
    tree.push_app_root(app, false);
    task_tree_select_top(tree);
    rig.ev().lists_build(tree.cur.task, 1);
    tree.pop(false);
    task_tree_select_level(tree, depth);
  }
};

// Scope 'T' is judged against the level where the event is raised. From level 3 leaf-t is found
// and mid-t is passed over, though both answer code 17. Within one task the order is the reverse
// of registration, which gives leaf-b, leaf-t, leaf-a.
TEST_F(ThreeLevels, LaterHandlersFirstThenParentsWithScopeTOnlyAtItsOwnTask) {
  rig.handler(root, "root-s", trig_internal(17));
  rig.handler(mid, "mid-t", trig_internal(17), 'T');
  rig.handler(mid, "mid-s", trig_internal(17));
  rig.handler(leaf, "leaf-a", trig_internal(17));
  rig.handler(leaf, "leaf-t", trig_internal(17), 'T');
  rig.handler(leaf, "leaf-b", trig_internal(17));
  rig.handler(leaf, "other", trig_internal(18));
  rig.build_all();
  EXPECT_EQ(rig.all_found(17, 0, TriggerClass()), (NAMES{"leaf-b", "leaf-t", "leaf-a", "mid-s", "root-s"}));
  // The event of the middle task reaches its own scope-T handler.
  task_tree_select_level(rig.tree(), 2);
  EXPECT_EQ(rig.all_found(17, 0, TriggerClass()), (NAMES{"mid-s", "mid-t", "root-s"}));
  // Back to the leaf, or the next search would start at mid and miss the leaf's handler for code
  // 18.
  task_tree_select_level(rig.tree(), 3);
  // Code 0, key 0 and an 'I' descriptor: the descriptor names the event.
  EXPECT_EQ(rig.all_found(0, 0, trig_internal(18)), (NAMES{"other"}));
  EXPECT_EQ(rig.ev().code, 18);
}

// The second argument of trig_user counts levels upward: from the leaf at level 3, 2 reaches the
// root at level 1, while the root's own handler uses 0. The raised event carries the runtime id 77
// in key_code, and that id lets handlers at different distances match the same event.
TEST_F(ThreeLevels, ForwardedUserEventsSkipScopeT) {
  const int32_t ue = rig.user_event(root, trig_internal(500));
  rig.user_event_ids(rt_at(1), {77});
  rig.handler(leaf, "leaf-us", trig_user(ue, 2));
  rig.handler(leaf, "leaf-ut", trig_user(ue, 2), 'T');
  rig.handler(root, "root-us", trig_user(ue, 0));
  rig.build_all();
  TriggerClass raised = trig_user(ue, 2);
  raised.key_code = 77;
  EXPECT_EQ(rig.all_found(0, 0, raised), (NAMES{"leaf-ut", "leaf-us", "root-us"}));
  // The forwarded mark clears own_task, so no level counts as the event's own and even leaf-ut
  // drops out, although the search still starts at the leaf.
  raised.internal_code = EV_FORWARDED;
  EXPECT_EQ(rig.all_found(0, 0, raised), (NAMES{"leaf-us", "root-us"}));
  EXPECT_EQ(rig.ev().own_task, 0);
  // The user event's own trigger also reaches them, as the internal event.
  EXPECT_EQ(rig.all_found(500, 0, TriggerClass()), (NAMES{"leaf-ut", "leaf-us", "root-us"}));
}

// Application 1 is made a component of application 0. Its two 'G' handlers go to list 2, while
// comp-s goes to list 1 and is not found from the main application. comp-g-bound is listed with
// comp-g but does not come up for this event.
TEST_F(ThreeLevels, GlobalHandlersOfAComponentComeInTheSecondStageOnly) {
  rig.apps.load(2);
  rig.apps.components(0, {1});
  CHAIN_TASK* comp = rig.chain.chain.app_root(1, 50);
  rig.handler(&comp->def, "comp-g", trig_internal(17), 'G');
  rig.handler(&comp->def, "comp-s", trig_internal(17), 'S');
  rig.handler(root, "root-g", trig_internal(17), 'G');
  rig.handler(leaf, "leaf-s", trig_internal(17));
  rig.handler(&comp->def, "comp-g-bound", trig_internal(17), 'G', 4, 9);
  build_app_root(1);
  rig.build_all();
  // A global handler of a component's task is listed globally whatever its binding.
  RT_TASK* comp_rt = rig.tree().app_root_rt(1);
  EXPECT_EQ(comp_rt->trig_lists->list[2].count(), 2);
  EXPECT_EQ(comp_rt->trig_lists->list[1].count(), 1);
  EXPECT_EQ(rt_at(1)->trig_lists->list[1].count(), 1);  // the main application's own 'G'
  // One raise stops at the first match, which is leaf-s in stage 1. all_found then searches to the
  // end, so the stage and comp_app read after it describe the last place searched, the component's
  // global list.
  EXPECT_EQ(rig.ev().raise(17, 0, TriggerClass(), -1, -1, nullptr, nullptr), 1);
  EXPECT_EQ(rig.ev().stage, 1);
  EXPECT_EQ(rig.all_found(17, 0, TriggerClass()), (NAMES{"leaf-s", "root-g", "comp-g"}));
  EXPECT_EQ(rig.ev().stage, 2);
  EXPECT_EQ(rig.ev().comp_app, 1);
  EXPECT_EQ(rig.ev().in_global_stage(), 1);
  // The tree is back as it was.
  EXPECT_EQ(task_tree_depth(rig.tree()), 3);
  EXPECT_EQ(rig.tree().cur.task, leaf);
  // Components that name each other are searched once each.
  rig.apps.load(3);
  // Applications 1 and 2 now name each other, and 0 names both. A search that did not remember
  // where it had been would list comp-g again or go round for ever.
  rig.apps.components(0, {1, 2});
  rig.apps.components(1, {2});
  rig.apps.components(2, {1});
  EXPECT_EQ(rig.all_found(17, 0, TriggerClass()), (NAMES{"leaf-s", "root-g", "comp-g"}));
  // No handler answers 99, so this search has to walk all the components, the circle included, and
  // still end with 0.
  EXPECT_EQ(rig.ev().raise(99, 0, TriggerClass(), -1, -1, nullptr, nullptr), 0);
}

// The leaf's form is set to 5 before the lists are built, because the build leaves out handlers
// bound to another form. General is registered last yet comes after the bound handler, so bound
// handlers are searched before unbound ones whatever their age.
TEST_F(ThreeLevels, ControlBoundHandlersMatchTheirExactFormAndControl) {
  rig.forms[rt_at(3)] = 5;
  rig.handler(leaf, "ctl-9", trig_internal(17), 'S', 5, 9);
  rig.handler(leaf, "ctl-8", trig_internal(17), 'S', 5, 8);
  rig.handler(leaf, "other-form", trig_internal(17), 'S', 6, 9);
  rig.handler(leaf, "general", trig_internal(17));
  rig.build_all();
  struct CASE {
    int32_t form, control;
    NAMES found;
  } cases[] = {
      {5, 9, {"ctl-9", "general"}},
      {5, 8, {"ctl-8", "general"}},
      {6, 9, {"general"}},  // the other form's handler is not listed
      {-1, -1, {"general"}},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.control);
    EXPECT_EQ(rig.all_found(17, 0, TriggerClass(), c.form, c.control), c.found);
  }
}

// The specific handlers are searched through the whole tree before the first generic one. For
// error 12, mid-12 therefore comes before leaf-0 although it sits a level higher. A handler for 8
// also answers 12, but not 5.
TEST_F(ThreeLevels, ErrorsReachTheirCodeOrEightBeforeTheGenericHandlers) {
  rig.handler(root, "root-0", trig_error(0));
  rig.handler(mid, "mid-12", trig_error(12));
  rig.handler(leaf, "leaf-0", trig_error(0));
  rig.handler(leaf, "leaf-8", trig_error(8));
  rig.build_all();
  EXPECT_EQ(rig.errors_found(12), (NAMES{"leaf-8", "mid-12", "leaf-0", "root-0"}));
  EXPECT_EQ(rig.errors_found(5), (NAMES{"leaf-0", "root-0"}));
  EXPECT_EQ(rig.errors_found(8), (NAMES{"leaf-8", "leaf-0", "root-0"}));
}

// Class, member number, name and field all take part in the match. The handler without a name does
// not stand for every name: it has the same class and member as click but stays out of the result
// for "Click".
TEST_F(ThreeLevels, ComEventsMatchClassMemberNameAndField) {
  uint8_t cls[16] = {4, 4};
  uint8_t other[16] = {5};
  const TriggerClass::FIELD_PAIR field{0, 2};
  rig.handler(leaf, "click", TriggerClass('X', 0, 0, 0, 0, nullptr, 0, nullptr, cls, 4, "Click"));
  rig.handler(leaf, "unnamed", TriggerClass('X', 0, 0, 0, 0, nullptr, 0, nullptr, cls, 4, nullptr));
  rig.handler(leaf, "move", TriggerClass('X', 0, 0, 0, 0, nullptr, 0, nullptr, cls, 5, "Move"));
  rig.handler(leaf, "field-click", TriggerClass('X', 0, 0, 0, 0, nullptr, 0, &field, cls, 4, "Click"));
  rig.handler(mid, "mid-click", TriggerClass('X', 0, 0, 0, 0, nullptr, 0, nullptr, cls, 4, "Click"));
  rig.build_all();
  EXPECT_EQ(rt_at(3)->trig_lists->list[0].count(), 1);  // the one with a field
  const TriggerClass on_field('X', 0, 0, 0, 0, nullptr, 0, &field, cls, 4, "Click");
  EXPECT_EQ(rig.all_found(0, 0, on_field), (NAMES{"field-click", "click", "mid-click"}));
  // A click on field {0, 3} passes over the handler bound to {0, 2} and falls through to the ones
  // without a field, first the leaf's and then mid's.
  const TriggerClass::FIELD_PAIR elsewhere{0, 3};
  EXPECT_EQ(rig.all_found(0, 0, TriggerClass('X', 0, 0, 0, 0, nullptr, 0, &elsewhere, cls, 4, "Click")),
            (NAMES{"click", "mid-click"}));
  EXPECT_EQ(rig.all_found(0, 0, TriggerClass('X', 0, 0, 0, 0, nullptr, 0, nullptr, cls, 5, "Move")), (NAMES{"move"}));
  EXPECT_TRUE(rig.all_found(0, 0, TriggerClass('X', 0, 0, 0, 0, nullptr, 0, nullptr, other, 4, "Click")).empty());
  // Listening is recorded for the window layer, one entry per class and member.
  ASSERT_NE(rt_at(3)->com_events, nullptr);
  // The leaf's four handlers share one class and use members 4, 4, 5 and 4, which leaves two
  // distinct pairs. Mid's handler is not counted, as the record belongs to one runtime task.
  EXPECT_EQ(rt_at(3)->com_events->entries.size(), 2u);
}

// The last argument is either a letter or the negated number of an expression that decides when
// the event is raised. Handlers with such a condition stay in the list even when it is false, so
// the count of 3 is false, true and key41.
TEST_F(ThreeLevels, KeysAndEnabledConditions) {
  CHAIN_TASK* d = rig.chain.chain.of(leaf);
  const int32_t no = d->add_expr(x_bool(false));
  const int32_t yes = d->add_expr(x_bool(true));
  rig.handler(leaf, "never", trig_key(40), 'S', -1, -1, 'N');
  rig.handler(leaf, "false", trig_key(40), 'S', -1, -1, -no);
  rig.handler(leaf, "true", trig_key(40), 'S', -1, -1, -yes);
  rig.handler(leaf, "key41", trig_key(41));
  rig.build_all();
  EXPECT_EQ(rt_at(3)->trig_lists->list[1].count(), 3);  // 'N' is never listed
  int32_t cond_false = -1;
  EXPECT_EQ(rig.ev().raise(0, 40, TriggerClass(), -1, -1, &cond_false, "txt"), 1);
  EXPECT_EQ(rig.name_of(rig.ev().handler), "true");
  EXPECT_STREQ(rig.ev().text_get(), "txt");
  // find goes on from the last match. After "true" only "false" is left for key 40; its condition
  // fails, so nothing is found and cond_false tells the caller that a handler matched but was held
  // back.
  EXPECT_EQ(rig.ev().find(), 0);
  EXPECT_EQ(rig.ev().cond_false, 1);
  // Code 1 is never dispatched and changes nothing.
  rig.ev().raise(0, 41, TriggerClass(), -1, -1, nullptr, "kept");
  EXPECT_EQ(rig.ev().raise(1, 40, TriggerClass(), -1, -1, nullptr, "new"), 0);
  EXPECT_EQ(rig.ev().key, 41);
  EXPECT_STREQ(rig.ev().text_get(), "kept");
  // A match whose own descriptor is 'I' leaves the key at 0.
  rig.handler(leaf, "internal", trig_internal(20));
  rig.build_all();
  EXPECT_EQ(rig.ev().raise(20, 41, TriggerClass(), -1, -1, nullptr, nullptr), 1);
  EXPECT_EQ(rig.ev().key, 0);
}

TEST_F(ThreeLevels, SnapshotsAndCopiesOfTheRuntimeEvent) {
  RT_EVENT& e = rig.ev();
  // The cast pointer serves only as a value that is not null, to show whether load touches
  // position.
  e.position = reinterpret_cast<TRIG_NODE*>(&e);
  e.user_event = 9;
  e.code = 4;
  e.class_id[3] = 7;
  RT_EVENT_SNAP snap;
  e.save(snap);
  e.position = nullptr;
  e.user_event = 3;
  e.code = 5;
  // With 1 the load restores the event's data but leaves the search state alone: code returns to
  // 4, while position stays null and user_event stays 3, not the saved 9.
  e.load(snap, 1);
  EXPECT_EQ(e.position, nullptr);
  EXPECT_EQ(e.user_event, 3);
  EXPECT_EQ(e.code, 4);
  e.save(snap);
  e.load(snap, 0);
  EXPECT_EQ(e.user_event, 3);
  RT_EVENT copy(rig.gctx());
  copy.assign(e);
  EXPECT_EQ(copy.code, 4);
  EXPECT_EQ(copy.class_id[3], 0);  // not carried over
}

TEST(TrigList, AForeignNodeGivesNullAndTheVectorGuardsItsBounds) {
  TRIG_LIST a, b;
  TRIG_ENTRY e;
  a.append(e);
  a.append(e);
  b.append(e);
  EXPECT_EQ(a.next(b.head()), nullptr);
  EXPECT_EQ(a.next(a.head()), a.head()->next);
  EXPECT_EQ(a.next(a.head()->next), nullptr);
  TRIG_PTRS v;
  // append returns the new slot by reference, so the assignment fills index 0. Index 1 is one past
  // the end and has to throw instead of growing the vector.
  v.append() = new TriggerClass;
  EXPECT_NE(v.at(0), nullptr);
  EXPECT_THROW(v.at(1), TRIG_PTRS::ILLEGAL_BOUNDERY);
}

// The event is defined at mid, so the leaf's handlers refer to it one level up. The build resolves
// that reference to the runtime id 31 and stores it in each entry, which is why two handlers of
// one event carry the same id.
TEST_F(ThreeLevels, TwoHandlersOfOneUserEventShareItsIdAndLocateFindsTheirList) {
  const int32_t ue = rig.user_event(mid, trig_internal(600));
  rig.user_event_ids(rt_at(2), {31});
  RIG_HANDLER& first = rig.handler(leaf, "first", trig_user(ue, 1));
  rig.handler(leaf, "second", trig_user(ue, 1));
  rig.build_all();
  const TRIG_LIST& general = rt_at(3)->trig_lists->list[1];
  ASSERT_EQ(general.count(), 2);
  EXPECT_EQ(general.head()->entry.user_event, 31);
  EXPECT_EQ(general.head()->next->entry.user_event, 31);
  TriggerClass raised = trig_user(ue, 1);
  raised.key_code = 31;
  EXPECT_EQ(rig.all_found(0, 0, raised), (NAMES{"second", "first"}));
  TRIG_NODE* node;
  EXPECT_EQ(rt_at(3)->trig_lists->locate(first.def(), &node), 1);
  EXPECT_EQ(node->entry.handler, first.def());
  // A reference to user event 0 names no event and gives id 0, so 0 cannot serve as a real id.
  EXPECT_EQ(rig.ev().user_event_id(trig_user(0)), 0);
  EXPECT_EQ(rig.ev().user_event_id(trig_user(ue, 1)), 31);
  EXPECT_EQ(rig.ev().user_event_task_id(trig_user(ue, 1)), 2);
}

// run_handler looks the handler up at the level it is given. The stranger belongs to the root, so
// it is refused at level 2, and off is refused for its 'X' although it is mid's own.
TEST_F(ThreeLevels, DirectRunOfAHandlerIsRefusedWhenNotInTheTableOrDisabled) {
  RIG_HANDLER& h = rig.handler(mid, "direct", trig_internal(70));
  RIG_HANDLER& off = rig.handler(mid, "off", trig_internal(70), 'S', -1, -1, 'X');
  RIG_HANDLER& stranger = rig.handler(root, "stranger", trig_internal(70));
  rig.build_all();
  EXPECT_EQ(rig.ev().run_handler(stranger.def(), 2, 0, -1, -1), 0);
  EXPECT_EQ(rig.ev().run_handler(off.def(), 2, 0, -1, -1), 0);
  // Success sets up the event, here stage 1 and form 4, for the runner call that follows. The
  // single recorded run shows that the refused calls left nothing behind.
  EXPECT_EQ(rig.ev().run_handler(h.def(), 2, 0, 4, -1), 1);
  EXPECT_EQ(rig.ev().stage, 1);
  EXPECT_EQ(rig.ev().form_id, 4);
  EXPECT_EQ(rig.state.runner.run('N', 0), 1);
  ASSERT_EQ(rig.runs().size(), 1u);
  EXPECT_EQ(rig.runs()[0].name, "direct");
  EXPECT_EQ(rig.runs()[0].level, 2);
}

TEST(AppTable, ReadFromTheProcessApplicationTable) {
  RIG_APPS apps;
  apps.load(3);
  apps.comp(7, 2);
  apps.components(0, {2, 1, 9});
  EXPECT_GE(dispatch_app_count(), 3);
  int32_t a[8], c[8];
  // The two arrays are parallel: the component's application index, and the number of the
  // component entry that leads to it, or -1. Application 2 has entry 7; 1 and 9 have none.
  // Application 9 is listed although it was never loaded, and the order given is kept.
  ASSERT_EQ(dispatch_app_components(0, a, c, 8), 3);
  EXPECT_EQ((std::vector<int32_t>(a, a + 3)), (std::vector<int32_t>{2, 1, 9}));
  EXPECT_EQ((std::vector<int32_t>(c, c + 3)), (std::vector<int32_t>{7, -1, -1}));
  // At most max written.
  EXPECT_EQ(dispatch_app_components(0, a, c, 1), 1);
  EXPECT_EQ(a[0], 2);
  struct CASE {
    int32_t index;
    bool loaded;
    int32_t comp_app;
  };
  // Index 7 is a component entry and not an application, so it is not loaded but leads to
  // application 2. The last two cases lie outside the table and must give the plain negative
  // answer.
  for (const CASE& k : {CASE{0, true, -1}, CASE{2, true, -1}, CASE{7, false, 2}, CASE{-1, false, -1},
                        CASE{CTL_VEC::SLOTS + 1, false, -1}}) {
    EXPECT_EQ(dispatch_app_loaded(k.index), k.loaded) << k.index;
    EXPECT_EQ(dispatch_comp_app_index(k.index), k.comp_app) << k.index;
  }
  EXPECT_EQ(dispatch_app_components(-1, a, c, 8), 0);
}

TEST(AppTable, AComponentOfAnApplicationNotLoadedNamesNone) {
  RIG_APPS apps;
  apps.load(2);
  apps.comp(3, 150);  // its application's slot is empty
  // The entry for component 3 exists, yet the answer is -1, so a caller never receives the index
  // of an application that is not loaded.
  EXPECT_EQ(dispatch_comp_app_index(3), -1);
  EXPECT_FALSE(dispatch_app_loaded(150));
}

// The search starts at the leaf on level 3, below two main programs. A found event is given as
// levels up, its one-based place in the owning task and the component entry. Near is 1 up and
// first in its task; Shared has level 0, place 2 and component 4; RootPublic is 2 up and second.
TEST(UserEventByName, NearestMainProgramThenComponentsThenTheRootMost) {
  DISPATCH_RIG rig;
  rig.apps.load(2);
  rig.apps.components(0, {1});
  rig.apps.comp(4, 1);
  TASK_DEF* main = rig.call("main", 1, 0, true);
  rig.user_event(main, trig_internal(1), 'N', "Private", 0);
  rig.user_event(main, trig_internal(2), 'N', "RootPublic", 1);
  CHAIN_TASK* comp = rig.chain.chain.app_root(1, 50);
  rig.user_event(&comp->def, trig_internal(3), 'N', "Hidden", 0);
  rig.user_event(&comp->def, trig_internal(4), 'N', "Shared", 1);
  TASK_DEF* sub_main = rig.call("sub main", 2, 0, true);
  rig.user_event(sub_main, trig_internal(5), 'N', "Near", 0);
  rig.call("leaf", 3);
  struct CASE {
    const char* name;
    int found;
    int32_t level, obj, comp;
  } cases[] = {
      {"Near", 1, 1, 1, -1},       // the nearest main program, public or not
      {"Shared", 1, 0, 2, 4},      // a component's public event
      {"Hidden", 0, 0, 0, 0},      // a component's private one is not found
      {"RootPublic", 1, 2, 2, -1}, // the root-most main program's public event
      {"Private", 0, 0, 0, 0},     // not the nearest main program, not public
      {"Nea", 0, 0, 0, 0},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.name);
    TriggerClass::OBJ_REF ref;
    // The length is passed separately and the whole name must agree, so "Nea" does not find
    // "Near".
    EXPECT_EQ(rig.ev().user_event_by_name(c.name, static_cast<int32_t>(std::strlen(c.name)), &ref), c.found);
    if (!c.found) continue;
    EXPECT_EQ(ref.task_level, c.level);
    EXPECT_EQ(ref.comp.obj, c.obj);
    EXPECT_EQ(ref.comp.comp, c.comp);
  }
  // Components that name each other are asked once each.
  rig.apps.load(3);
  // Application 1 names itself as well as 2, and 2 names 1 back. An unknown name forces the search
  // through all of them, so it has to end by itself.
  rig.apps.components(1, {2, 1});
  rig.apps.components(2, {1});
  TriggerClass::OBJ_REF none;
  EXPECT_EQ(rig.ev().user_event_by_name("Nowhere", 7, &none), 0);
  const std::string long_name(31, 'N');
  TriggerClass::OBJ_REF ref;
  EXPECT_EQ(rig.ev().user_event_by_name(long_name.c_str(), 31, &ref), 0);
}

}  // namespace

namespace {

std::string text_of(DISPATCH_RIG& rig, const TriggerClass& t, int32_t width = 64, const TASK_DEF* task = nullptr) {
  // The buffer is filled with 'x' so that the zero found at position n must have been written by
  // to_text. The spare 8 bytes lie beyond the width passed in, and that width includes the ending
  // zero: the length must stay below it.
  std::vector<char> buffer(static_cast<std::size_t>(width) + 8, 'x');
  const int32_t n = t.to_text(rig.gctx(), buffer.data(), width, task);
  EXPECT_LT(n, width);
  EXPECT_EQ(buffer[static_cast<std::size_t>(n)], '\0');
  return std::string(buffer.data(), static_cast<std::size_t>(n));
}

TEST(TriggerText, ByKind) {
  DISPATCH_RIG rig;
  TASK_DEF* root = rig.call("root", 1);
  const int32_t expr = rig.chain.chain.of(root)->add_expr(x_call(EXP_OP_ADD, {x_int(1), x_int(2)}));
  rig.user_event(root, trig_internal(1), 'N', "Refresh", 1);
  rig.call("leaf", 2);
  char expected[1001] = {};
  // The expression belongs to the root, so its expected text is made with level 1 selected. The
  // leaf is then selected again, and text_of gets the root as its task argument because the
  // current task is no longer the owner.
  task_tree_select_level(rig.tree(), 1);
  const int32_t n = expr_text_of(rig.context.evaluator, expr, expected);
  task_tree_select_level(rig.tree(), 2);
  // An empty expected text would let the next comparison pass without showing anything.
  ASSERT_GT(n, 0);
  EXPECT_EQ(text_of(rig, trig_expr(expr), 64, root), std::string(expected, static_cast<std::size_t>(n)));
  EXPECT_EQ(text_of(rig, trig_expr(0)), " ");
  TriggerClass odd;
  odd.reset('Q');
  EXPECT_EQ(text_of(rig, odd), "???");
  TriggerClass none;
  none.reset('N');
  EXPECT_EQ(text_of(rig, none), "");
  EXPECT_EQ(text_of(rig, trig_error(65)), "    ");
  char key[64] = {};
  const int k = kbd_key_name(3, key, 63);
  EXPECT_EQ(text_of(rig, trig_key(3)), std::string(key, static_cast<std::size_t>(k)));
  // The seconds as a time of day through the local time picture.
  char time[64] = {};
  // The picture comes from the message table and falls back to a fixed one when that message is
  // empty. 3723 seconds are 1 hour, 2 minutes and 3 seconds, so the text has to begin with "01".
  const std::string picture = *const_msg_str(2547) ? const_msg_str(2547) : "HH:MM:SS";
  const int t = time_to_text(time, 63, 3723, picture.c_str());
  ASSERT_GT(t, 0);
  EXPECT_EQ(text_of(rig, trig_timer(3723, 0)), std::string(time, static_cast<std::size_t>(t)));
  EXPECT_EQ(text_of(rig, trig_timer(3723, 0)).substr(0, 2), "01");
  // From the leaf, one level up is the root, whose first user event is Refresh.
  EXPECT_EQ(text_of(rig, trig_user(1, 1)), "Refresh");
  // A component's event without the component check passing.
  EXPECT_EQ(text_of(rig, trig_user(1, 0, 3)), std::string(const_msg_str(923)));
}

// The class names are the automation layer's registry's.
TEST(TriggerText, ComClassNamesComeFromTheIntegrationLayerAndStayWithinTheWidth) {
  DISPATCH_RIG rig;
  rig.call("root", 1);
  uint8_t cls[16] = {5};
  TriggerClass x('X', 0, 0, 0, 0, nullptr, 0, nullptr, cls, 3, "Click");
  EXPECT_EQ(text_of(rig, x), "(unknown class).Click");
  const std::string name = "Quarn.Test.AClassWhoseNameIsLongerThanTheWidth";
  // The test needs only the registered name, so this factory makes no object: it clears the out
  // pointer and returns a failing result.
  const w32::QN_CLASS_CREATE create = [](w32::IDispatch** out) -> w32::HRESULT {
    *out = nullptr;
    return static_cast<w32::HRESULT>(0x80004001);
  };
  ASSERT_EQ(auto_class_register(clsid_from_bytes(cls), name.c_str(), create), 0);
  // The name has 46 characters. Width 12 leaves room for 11 and width 40 for 39, so the member is
  // dropped entirely. At 64 the name and ".Click" take 52 characters and fit whole.
  EXPECT_EQ(text_of(rig, x, 12), name.substr(0, 11));
  EXPECT_EQ(text_of(rig, x, 40), name.substr(0, 39));
  EXPECT_EQ(text_of(rig, x, 64), name + ".Click");
  // Another class id is still unknown.
  uint8_t other[16] = {6};
  TriggerClass y('X', 0, 0, 0, 0, nullptr, 0, nullptr, other, 3, "Click");
  EXPECT_EQ(text_of(rig, y), "(unknown class).Click");
  // The registration is made through a free function and not through the rig, so it is cleared
  // here to keep the class from showing up in later tests.
  auto_classes_clear();
  TriggerClass plain('X', 0, 0, 0, 0, nullptr, 0, nullptr, nullptr, 0, nullptr);
  EXPECT_EQ(text_of(rig, plain), "");
}

}  // namespace

namespace {

// The search order against an independent model: random trees of two to
// five levels with random handlers (codes, scopes, enabled letters, form
// bindings at the deepest level); every event's handlers must come as the
// model lists them: the deepest task's form handlers, then each level's
// unbound handlers from the deepest to the root, later ones first, scope
// 'T' only at the deepest level, never those whose condition is false.
TEST(DispatchModel, RandomTreesFindHandlersInTheModelsOrder) {
  // The fixed seed makes every run build the same trees, so a failing round can be repeated.
  // Adding, removing or reordering a draw changes all the trees after it.
  std::mt19937 gen(20261216);
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    DISPATCH_RIG rig;
    const int levels = 2 + static_cast<int>(gen() % 4);
    // The model's own record of a handler. Its level counts from 0, while rig.call is given l + 1.
    struct H {
      std::string name;
      int level;
      uint16_t code;
      char scope;
      bool enabled;
      bool bound;
    };
    std::vector<H> all;
    std::vector<TASK_DEF*> tasks;
    for (int l = 0; l < levels; ++l) tasks.push_back(rig.call("t" + std::to_string(l), l + 1));
    rig.forms[rig.tree().rt_task_at(levels - 1)] = 7;
    for (int l = 0; l < levels; ++l) {
      const int n = static_cast<int>(gen() % 8);
      for (int i = 0; i < n; ++i) {
        H h;
        h.name = "h" + std::to_string(l) + "_" + std::to_string(i);
        h.level = l;
        // Only three codes are used for up to 8 levels' worth of draws per task, so several
        // handlers often share a code and their order is really tested.
        h.code = static_cast<uint16_t>(20 + gen() % 3);
        h.scope = gen() % 3 == 0 ? 'T' : 'S';
        h.enabled = gen() % 4 != 0;
        // The level test comes first, so the extra draw is made only at the deepest level, the one
        // whose form is set to 7.
        h.bound = l == levels - 1 && gen() % 4 == 0;
        rig.handler(tasks[static_cast<std::size_t>(l)], h.name, trig_internal(h.code), h.scope, h.bound ? 7 : -1,
                    h.bound ? 3 : -1, h.enabled ? 'Y' : 'X');
        all.push_back(h);
      }
    }
    rig.build_all();
    for (uint16_t code = 20; code < 23; ++code) {
      NAMES want;
      // Bound handlers exist only at the deepest level, so no level test is needed, and scope 'T'
      // does not matter there. Walking backwards puts the latest first.
      for (auto it = all.rbegin(); it != all.rend(); ++it)
        if (it->bound && it->code == code && it->enabled) want.push_back(it->name);
      // With three levels, a 'T' handler at level 2 is kept and one at level 1 or 0 is left out,
      // since the event is raised at the deepest task.
      for (int l = levels - 1; l >= 0; --l)
        for (auto it = all.rbegin(); it != all.rend(); ++it)
          if (it->level == l && !it->bound && it->code == code && it->enabled &&
              (it->scope != 'T' || l == levels - 1))
            want.push_back(it->name);
      // Form 7 and control 3 are the values given to the bound handlers, so they all qualify. An
      // event without them would find only the unbound ones.
      EXPECT_EQ(rig.all_found(code, 0, TriggerClass(), 7, 3), want) << code;
    }
  }
}

}  // namespace
