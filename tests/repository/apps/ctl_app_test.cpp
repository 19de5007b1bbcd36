/*
 * Checks the application table and what works with it: the stack of current applications, the
 * reservation of component table entries, the walk from application to application, the start
 * check and a cache of field definitions. ctl_vec() is one table for the whole process, so the
 * CtlApp tests begin with a reset. Several of them put pointers to local QUARN_COMP objects into
 * the component table and clear its slots before those objects go out of scope.
 */
#include "repository/apps/ctl_app.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "apps_fixture.h"
#include "base/core/memory.h"
#include "props/field/fld_def.h"
#include "rt/run/gctx.h"
#include "support/shown_messages.h"
#include "support/startup_context.h"

namespace {

using apps_test::table_reset;

// The run state is set back separately after a test, because RunStateCheck ends with it at 2 and
// later tests would see that value.
class CtlApp : public ::testing::Test {
 protected:
  void SetUp() override { table_reset(); }
  void TearDown() override { app_run_state_set(0); }
};

TEST(CtlStack, NewStackHoldsTheMainApplication) {
  CTL_STACK s;
  EXPECT_EQ(s.depth(), 1);
  EXPECT_EQ(s.top(), 0);
  EXPECT_EQ(s.top_second(), -1);
}

TEST(CtlStack, BoundsThrowAndLeaveTheStack) {
  CTL_STACK s;
  // The main application already takes one place, so DEPTH - 1 pushes fill the stack. The second
  // value is the first plus 100, which shows that the refused push changed neither half of the top
  // pair.
  for (int32_t i = 1; i < CTL_STACK::DEPTH; ++i) s.push_pair(i, i + 100);
  EXPECT_EQ(s.depth(), CTL_STACK::DEPTH);
  EXPECT_THROW(s.push(77), CTL_STACK::ILLEGAL_BOUNDERY);
  EXPECT_EQ(s.top(), CTL_STACK::DEPTH - 1);
  EXPECT_EQ(s.top_second(), CTL_STACK::DEPTH - 1 + 100);
  // Popping runs down to 0, the main application itself, so a stack can become wholly empty; the
  // next pop throws.
  for (int32_t i = CTL_STACK::DEPTH - 1; i >= 0; --i) EXPECT_EQ(s.pop(), i);
  EXPECT_THROW(s.pop(), CTL_STACK::ILLEGAL_BOUNDERY);
  EXPECT_EQ(s.depth(), 0);
}

TEST_F(CtlApp, EnsureMainKeepsAnOccupiedSlot) {
  CTL_VEC& v = ctl_vec();
  CTL_APP* main = v.get_app(0);
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(v.count(), 1);
  // The three entries serve as a mark: they survive ensure_main() while slot 0 is occupied, and
  // are gone once the main application has really been made again.
  v.comp_table().slots.resize(3);
  v.ensure_main();
  EXPECT_EQ(v.get_app(0), main);
  EXPECT_EQ(v.comp_count(), 3);
  CTL_STACK s;
  // A new stack has application 0 on top, so this closes the main application.
  v.close_current(s);
  EXPECT_EQ(v.get_app(0), nullptr);
  v.ensure_main();
  EXPECT_NE(v.get_app(0), nullptr);
  EXPECT_EQ(v.comp_count(), 0);
  EXPECT_EQ(v.count(), 1);
}

TEST_F(CtlApp, ReposByKindAnswersTheEightKinds) {
  CTL_APP* a = ctl_vec().get_app(0);
  EXPECT_EQ(a->repos_by_kind(0), nullptr);
  EXPECT_EQ(a->repos_by_kind(9), nullptr);
  for (int32_t k = 1; k <= 8; ++k) {
    ASSERT_NE(a->repos_by_kind(k), nullptr);
    EXPECT_EQ(a->repos_by_kind(k)->kind(), k);
  }
  // Every access key of the record names object 0 of no component.
  EXPECT_EQ(app_record_word(a->app_record(), APP_REC_COMPS_KEY5_AT + 4), -1);
  // This reads the last key of the last header: header 7 of 60 bytes, keys from byte 28, key 3 of
  // 8 bytes, and its second word, the component.
  EXPECT_EQ(app_record_word(a->app_record(), APP_REC_HDRS_AT + 60 * 7 + 28 + 8 * 3 + 4), -1);
}

// A full table is reported by message 221, which the context's message
// sink really shows.
TEST_F(CtlApp, ComponentTableReservations) {
  GCTX ctx(GCTX_DEFAULT_ID);
  GCTX_USE use(&ctx);
  SHOWN_MESSAGES shown({221});
  ASSERT_TRUE(shown.loaded);
  CTL_VEC& v = ctl_vec();
  int32_t grow = -5, pos = -5;
  // The main application asks for 4 entries, but its first reservation in an empty table makes the
  // full 128.
  ASSERT_EQ(v.comp_table_alloc(0, 4, &grow, &pos, nullptr), 0);
  EXPECT_EQ(pos, 0);
  EXPECT_EQ(grow, 128);
  EXPECT_EQ(v.comp_count(), 128);
  // Another application is appended behind the 128, although those are still free: 128 + 3 = 131.
  ASSERT_EQ(v.comp_table_alloc(2, 3, &grow, &pos, nullptr), 0);
  EXPECT_EQ(pos, 128);
  EXPECT_EQ(grow, 3);
  EXPECT_EQ(v.comp_count(), 131);
  QUARN_COMP c;
  v.comp_table().slots[0] = &c;
  // Entry 0 is now taken, so the main application gets entry 1 and the table does not grow.
  ASSERT_EQ(v.comp_table_alloc(0, 1, &grow, &pos, nullptr), 0);
  EXPECT_EQ(pos, 1);
  EXPECT_EQ(grow, 0);
  for (int i = 0; i < 128; ++i) v.comp_table().slots[static_cast<std::size_t>(i)] = &c;
  pos = -9;
  EXPECT_TRUE(shown.numbers.empty());
  // Entries 128 to 130 are still empty, yet the main application may not use them. The call fails
  // with 1 and leaves pos as it was.
  EXPECT_EQ(v.comp_table_alloc(0, 1, &grow, &pos, &ctx.ctl_stack()), 1);
  EXPECT_EQ(pos, -9);
  EXPECT_EQ(shown.numbers, std::vector<int32_t>{221});
  v.comp_table().slots.clear();
}

// Before the main application has made its entries, another application's
// are appended from the start, and the entries a closed application freed
// are taken again: opening and closing never grows the table, and no
// entry moves behind the main application's 128.
TEST_F(CtlApp, OtherApplicationsReuseTheirEntriesBeforeTheMainTableExists) {
  CTL_VEC& v = ctl_vec();
  auto& slots = v.comp_table().slots;
  slots.clear();
  QUARN_COMP c, d;
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    int32_t grow = -1, pos = -1;
    ASSERT_EQ(v.comp_table_reserve(3, 2, &grow, &pos), 0);
    EXPECT_EQ(pos, 0);
    // Later rounds find entries 0 and 1 free again, so nothing is added; the count stays 3 because
    // of the entry that the second application keeps open.
    EXPECT_EQ(grow, round == 0 ? 2 : 0);
    EXPECT_EQ(v.comp_count(), round == 0 ? 2 : 3);
    slots[0] = slots[1] = &c;
    // A second application beside it, open for good after the first round.
    if (round == 0) {
      ASSERT_EQ(v.comp_table_reserve(4, 1, &grow, &pos), 0);
      EXPECT_EQ(pos, 2);
      slots[2] = &d;
    }
    EXPECT_EQ(v.comp_count(), 3);
    // The first one closed.
    slots[0] = slots[1] = nullptr;
  }
  // A run longer than the freed one goes behind the open entry.
  int32_t grow = -1, pos = -1;
  // Just entries 0 and 1 are free before the open entry 2, too few for a run of 3, so the run
  // starts at 3 and the table grows to 6.
  ASSERT_EQ(v.comp_table_reserve(5, 3, &grow, &pos), 0);
  EXPECT_EQ(pos, 3);
  EXPECT_EQ(grow, 3);
  slots[3] = slots[4] = slots[5] = &c;
  // The main application's reservation takes free entries among its 128.
  ASSERT_EQ(v.comp_table_reserve(0, 2, &grow, &pos), 0);
  EXPECT_EQ(pos, 0);
  // The free run is enough, so the table is not extended to 128 here.
  EXPECT_EQ(grow, 0);
  slots.clear();
}

TEST_F(CtlApp, MainReservationsTakeARunOfFreeEntries) {
  CTL_VEC& v = ctl_vec();
  int32_t grow = 0, pos = 0;
  ASSERT_EQ(v.comp_table_reserve(0, 3, &grow, &pos), 0);
  QUARN_COMP c;
  auto& slots = v.comp_table().slots;
  slots[0] = slots[2] = slots[5] = &c;
  ASSERT_EQ(v.comp_table_reserve(0, 2, &grow, &pos), 0);
  EXPECT_EQ(pos, 3);  // 1 alone is too short; 3 and 4 are free
  ASSERT_EQ(v.comp_table_reserve(0, 3, &grow, &pos), 0);
  // Entry 5 ends the gap at 3 and 4, so the first run of three starts at 6.
  EXPECT_EQ(pos, 6);
  EXPECT_EQ(grow, 0);
  // The components reader goes through the same policy: for no application
  // named, appended; for the main application, inside its 128.
  EXPECT_EQ(v.comp_table().alloc(2), 128);
  // The reading application is a setting that outlives the call, so the earlier value is kept and
  // put back below.
  const int32_t was = comp_table_reading_app_set(0);
  EXPECT_EQ(v.comp_table().alloc(1), 1);
  for (int i = 0; i < 128; ++i) slots[static_cast<std::size_t>(i)] = &c;
  // Entries 128 and 129 are empty but lie outside the main application's range, so the reader gets
  // -1.
  EXPECT_EQ(v.comp_table().alloc(1), -1);
  comp_table_reading_app_set(was);
  slots.clear();
}

TEST_F(CtlApp, PushAppFindsTheComponentOfTheApplication) {
  CTL_VEC& v = ctl_vec();
  CTL_STACK s;
  // Pushing the application already on top does nothing and returns 0.
  EXPECT_EQ(v.push_app(0, s), 0);
  EXPECT_EQ(s.depth(), 1);
  QUARN_COMP* out = nullptr;
  // No component belongs to application 4; it is still pushed, with -1 in place of a component
  // index.
  EXPECT_EQ(v.push_app(4, s, &out), 1);
  EXPECT_EQ(s.top(), 4);
  EXPECT_EQ(s.top_second(), -1);
  EXPECT_EQ(out, nullptr);
  QUARN_COMP a, b;
  a.set_app_index(3);
  b.set_app_index(5);
  // The empty first entry must be skipped in the search; b is found at index 2, which becomes the
  // second value on the stack.
  v.comp_table().slots = {nullptr, &a, &b};
  EXPECT_EQ(v.push_app(5, s, &out), 1);
  EXPECT_EQ(s.top_second(), 2);
  EXPECT_EQ(out, &b);
  v.comp_table().slots.clear();
}

TEST_F(CtlApp, CollectAppsListsMutualComponentsOnce) {
  CTL_VEC& v = ctl_vec();
  // Slots are taken under the table's lock; 0 holds the main application, so 1 and 2 come next.
  v.lock();
  const int32_t one = v.slot_take(), two = v.slot_take();
  v.unlock();
  ASSERT_EQ(one, 1);
  ASSERT_EQ(two, 2);
  COMP_INFO c1, c2, c0;
  c1.name = "one";
  c2.name = "two";
  c0.name = "zero";
  apps_test::comps_set(v.get_app(0), {&c1});
  apps_test::comps_set(v.get_app(1), {&c2});
  apps_test::comps_set(v.get_app(2), {&c0});
  // The links are set after comps_set(), which creates the components. They form 0 to 1, 1 to 2
  // and 2 back to 1, a loop that a walk without a check for listed applications would not leave.
  v.get_app(0)->comp_at(0)->set_app_index(1);
  v.get_app(1)->comp_at(0)->set_app_index(2);
  v.get_app(2)->comp_at(0)->set_app_index(1);  // back to one
  std::vector<int32_t> out;
  ASSERT_EQ(CTL_APP::collect_apps(&out, nullptr, 0), 0);
  EXPECT_EQ(out, (std::vector<int32_t>{0, 1, 2}));
  out.clear();
  ASSERT_EQ(CTL_APP::collect_apps(&out, nullptr, 2), 0);
  // Starting at 2, the walk reaches 1 and comes back to 2. No component leads to the main
  // application, so it is not listed.
  EXPECT_EQ(out, (std::vector<int32_t>{2, 1}));
}

// The start letter is the context's "ApplicationStartup" setting, as the
// runtime reads it (none: 'N').
TEST_F(CtlApp, RunStateCheck) {
  GCTX ctx(GCTX_DEFAULT_ID);
  struct CASE {
    uint8_t state;
    int32_t setting;
    int expected;
  } cases[] = {{3, 0, 1}, {3, 'N', 1}, {1, 'R', 1}, {1, 'b', 1}, {1, 'N', 0}, {1, 0, 0}, {0, 'R', 0}, {2, 'B', 0}};
  for (const CASE& c : cases) {
    app_run_state_set(c.state);
    ctx.env.k.application_startup = c.setting;
    EXPECT_EQ(app_run_state_check(&ctx.ctl_stack()), c.expected) << int(c.state) << " " << c.setting;
  }
}

TEST_F(CtlApp, ModelsAtClampNegativeAndThrowBeyond) {
  MODELS_REPOS& m = ctl_vec().get_app(0)->sec.models;
  m.models().splice(0, 0, 2);
  EXPECT_EQ(app_model_count(m), 2);
  EXPECT_EQ(&app_model_at(m, -3), &m.models()[0u]);
  // Two models have positions 0 and 1, so 2 is the first position beyond the end.
  EXPECT_THROW(app_model_at(m, 2), MODEL_VEC::ILLEGAL_BOUNDERY);
}

}  // namespace

namespace {

TEST(FieldCache, SharesFieldsAndCopiesTables) {
  FIELD_CACHE c;
  DSRC_DEF d{};
  d.field_count = 2;
  d.key_count = 1;
  d.seg_count = 2;
  d.keys = static_cast<KEY_DEF*>(mem_zalloc(sizeof(KEY_DEF)));
  d.keys[0].number = 4;
  d.segs = static_cast<KEY_SEG*>(mem_zalloc(2 * sizeof(KEY_SEG)));
  d.segs[1].field = 1;
  d.names_size = 4;
  // The four bytes carry no terminator, hence the comparison by memcmp further down.
  d.names = static_cast<char*>(mem_dup(4, "PKEY"));
  FLD_DEF* fields = dsrc_def_alloc_fields(2);
  void* shared = mem_zalloc(16);
  FLD_DEF* f = nullptr;
  KEY_DEF* k = nullptr;
  KEY_SEG* s = nullptr;
  void* sh = nullptr;
  char* t = nullptr;
  // Never added: null outputs, nothing changes.
  c.find(1, 7, &f, &k, &s, &sh, &t, d);
  EXPECT_EQ(f, nullptr);
  EXPECT_EQ(k, nullptr);
  EXPECT_EQ(c.size(), 0);
  // The fields and the shared block are kept by pointer, while keys, segments and names are
  // copied. Adding counts as the first reference.
  c.add(1, 7, fields, shared, d);
  EXPECT_EQ(c.contains(1, 7), 1);
  // The order of the two numbers matters: (7, 1) is another entry.
  EXPECT_EQ(c.contains(7, 1), 0);
  EXPECT_EQ(c.item(1, 7)->refs, 1);
  const int32_t first_stamp = c.item(1, 7)->stamp;
  c.find(1, 7, &f, &k, &s, &sh, &t, d);
  EXPECT_EQ(f, fields);
  EXPECT_EQ(sh, shared);
  ASSERT_NE(k, nullptr);
  EXPECT_NE(k, d.keys);
  EXPECT_EQ(k->number, 4);
  EXPECT_EQ(s[1].field, 1);
  EXPECT_EQ(std::memcmp(t, "PKEY", 4), 0);
  // A successful find takes a reference and renews the stamp; release() gives the reference back.
  EXPECT_EQ(c.item(1, 7)->refs, 2);
  EXPECT_GT(c.item(1, 7)->stamp, first_stamp);
  c.release(1, 7);
  EXPECT_EQ(c.item(1, 7)->refs, 1);
  // The tables handed out by find() are the caller's own copies and are released here, apart from
  // those in d.
  mem_release(k);
  mem_release(s);
  mem_release(t);
  dsrc_def_free(&d, 1);
  // One reference is still open, and clear() empties the cache all the same.
  c.clear();
  EXPECT_EQ(c.size(), 0);
}

}  // namespace
