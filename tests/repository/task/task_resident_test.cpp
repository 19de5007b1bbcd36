#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "base/hooks/flwmtr.h"
#include "fm/def/oprec.h"
#include "repository/apps/apps_fixture.h"
#include "repository/apps/ctl_app.h"
#include "repository/task/task_cache.h"
#include "repository/task/task_resident.h"
#include "rt/dispatch/handler_run.h"
#include "rt/task/rt_task.h"
#include "rt/task/task_inst.h"
#include "support/task_def_fixture.h"
#include "support/engine_ctx.h"

using namespace task_test;

namespace {

// The runtime's records are the start-up's: RT_TASKs on the context's tree
// levels, freed by the runtime (the leak checker sees one left over), the
// context's handler runner held off around a load and back afterwards.
RES_SERVICES installed() {
  const RES_SERVICES s = res_services_set(RES_SERVICES{});
  res_services_set(s);
  return s;
}

class Resident : public ::testing::Test {
 protected:
  void SetUp() override {
    apps_test::table_reset();
    app_ = ctl_vec().get_app(0);
    apps_test::programs_set(app_, {{1, "Main"}, {2, "Caller"}, {3, "Kept"}, {4, "Other"}});
    for (int32_t i = 1; i <= 4; ++i) bytes::put_le32(app_->sec.programs.entry(i - 1)->image + 4, 1);
    TASK_REC* kept = app_->sec.programs.entry(2);
    kept->set_flags(kept->flags() | TASK_FLAG_RESIDENT);
    cache_ = std::make_unique<CTL_TASK_CACHE>(app_, 0, &stack_);
    app_->task_cache = cache_.get();
    dispatch_ = dispatch_state(&tree_.ctx());
    ASSERT_NE(dispatch_, nullptr);
    dispatch_->runner.enable();
    // The list's trace lines are written while the monitor is on.
    saved_switch_ = flwmtr_switch_on.exchange(1);
    list_.ini();
  }
  void TearDown() override {
    list_.trm();
    flwmtr_switch_on.store(saved_switch_);
    EXPECT_TRUE(dispatch_->runner.enabled());  // every load gave the runner back
    tree_.clear();
    app_->task_cache = nullptr;
    cache_.reset();
    apps_test::table_reset();
  }
  // Program prg through the application's cache, with an image of its own.
  int open(int32_t prg) {
    TASK_DEF img;
    img.rec = new_rec(prg, 1, "T");
    img.hdr = new TASK_HDR();
    std::vector<uint8_t> bytes;
    task_image_make(&img, nullptr, bytes);
    return list_.task_open(COMP_REF{prg, COMP_OWN}, 1, bytes.data(), bytes.size());
  }
  int count(const std::string& line) const {
    return static_cast<int>(std::count(list_.traces().begin(), list_.traces().end(), line));
  }
  RES_ENTRY* entry_of(int32_t prg) const {
    for (int32_t i = 0; i < list_.count(); ++i)
      if (list_.at(i)->def->prg_id() == prg) return list_.at(i);
    return nullptr;
  }

  // The runtime record of 0-based tree level i.
  RT_TASK* rt_at(int32_t i) { return tree_.tree().rt_task_at(i); }

  int saved_switch_ = 0;
  ENGINE_CTX tree_;
  CTL_STACK& stack_ = tree_.stack();
  DISPATCH_STATE* dispatch_ = nullptr;
  CTL_APP* app_ = nullptr;
  std::unique_ptr<CTL_TASK_CACHE> cache_;
  RES_LIST list_{stack_};
};

TEST_F(Resident, ASecondCallLoadsOnceAndIsNotAddedToTheFatherAgain) {
  ASSERT_EQ(open(2), 1);
  ASSERT_EQ(open(3), 1);
  EXPECT_EQ(count("Program Requested not found in Resident list"), 1);
  EXPECT_EQ(count("Program added to calling father list"), 1);
  list_.task_close();
  ASSERT_NE(entry_of(3), nullptr);  // kept after its call ended
  EXPECT_EQ(entry_of(3)->fathers, 1);
  ASSERT_EQ(open(3), 1);
  EXPECT_EQ(count("Program Requested found in Resident list"), 1);
  EXPECT_EQ(count("Program added to calling father list"), 1);
  EXPECT_EQ(count("Loading Program 3"), 1);
  EXPECT_EQ(tree_.depth(), 2);
  list_.task_close();
  list_.task_close();
}

TEST_F(Resident, ARecursiveCallFreesOnlyItsCopy) {
  ASSERT_EQ(open(3), 1);
  ASSERT_EQ(open(3), 1);
  EXPECT_EQ(count("Program is recursive called"), 1);
  EXPECT_EQ(entry_of(3)->open_count, 2);
  // Each call's level has a record of its own: the kept one and its copy.
  ASSERT_EQ(tree_.depth(), 2);
  ASSERT_NE(rt_at(0), nullptr);
  ASSERT_NE(rt_at(1), nullptr);
  EXPECT_NE(rt_at(0), rt_at(1));
  EXPECT_EQ(rt_at(0), entry_of(3)->rt);
  EXPECT_EQ(rt_at(1)->res_mode, 'n');
  list_.task_close();
  // The copy went with its level; the kept record is the remaining level's.
  ASSERT_NE(entry_of(3), nullptr);
  EXPECT_EQ(entry_of(3)->open_count, 1);
  ASSERT_EQ(tree_.depth(), 1);
  EXPECT_EQ(rt_at(0), entry_of(3)->rt);
  list_.task_close();
  EXPECT_EQ(entry_of(3), nullptr);  // no father holds it
}

TEST_F(Resident, ANonResidentTaskGoesWithItsLastCall) {
  ASSERT_EQ(open(2), 1);
  EXPECT_EQ(list_.count(), 1);
  list_.task_close();
  EXPECT_EQ(list_.count(), 0);
  EXPECT_EQ(count("tsk is totaly removed from memory"), 1);
  EXPECT_EQ(tree_.depth(), 0);
}

TEST_F(Resident, EndingTheCallerRemovesItsResidentSonsUnlessAnotherFatherHoldsThem) {
  ASSERT_EQ(open(2), 1);   // caller
  ASSERT_EQ(open(3), 1);   // its resident son
  list_.task_close();
  ASSERT_EQ(open(4), 1);   // another caller, inside the first
  ASSERT_EQ(open(3), 1);   // the same son again
  EXPECT_EQ(entry_of(3)->fathers, 2);
  list_.task_close();
  list_.task_close();      // the second caller ends: the first still holds the son
  ASSERT_NE(entry_of(3), nullptr);
  EXPECT_EQ(entry_of(3)->fathers, 1);
  list_.task_close();      // the first caller ends: the son goes with it
  EXPECT_EQ(entry_of(3), nullptr);
  EXPECT_EQ(list_.count(), 0);
  EXPECT_EQ(tree_.depth(), 0);  // and no record is left (the leak checker)
}

TEST_F(Resident, ClosingAFileForGoodReleasesTheCursorsOfKeptTasksUsingIt) {
  // Open-file records without a definition: the context's data layer
  // refuses their close (1009).
  static FM_OPEN_FILE used{}, other{};
  ASSERT_EQ(open(2), 1);
  ASSERT_EQ(open(3), 1);  // kept
  // The kept task's instance holds the used file open.
  auto* kept = static_cast<RT_TASK*>(entry_of(3)->rt);
  ASSERT_NE(kept, nullptr);
  ASSERT_EQ(kept->inst, nullptr);
  TASK_INST inst;
  TASK_FILE f;
  f.name = "used";
  f.handle = &used;
  f.open = true;
  inst.files.push_back(f);
  kept->inst = &inst;
  list_.task_close();
  // The runtime marks the kept record for the used file only.
  const RES_SERVICES rs = installed();
  EXPECT_TRUE(rs.rt_mark_file(&stack_, kept, &used));
  EXPECT_FALSE(rs.rt_mark_file(&stack_, kept, &other));
  EXPECT_EQ(list_.file_close(&used, true), 1009);
  EXPECT_EQ(list_.file_close(&other, true), 1009);  // not used by it
  EXPECT_EQ(list_.file_close(&used, false), 1009);  // not for good
  EXPECT_EQ(list_.file_close(nullptr, true), -1);  // no file: nothing to close
  // A closed file is no longer the instance's.
  inst.files[0].open = false;
  EXPECT_FALSE(rs.rt_mark_file(&stack_, kept, &used));
  kept->inst = nullptr;
  list_.task_close();
}

// With the monitor off a call writes no line, and the calls and the list
// behave the same.
TEST_F(Resident, AMonitorOffWritesNoTraceLine) {
  flwmtr_switch_on.store(0);
  const std::size_t before = list_.traces().size();
  ASSERT_EQ(open(2), 1);
  ASSERT_EQ(open(3), 1);
  ASSERT_EQ(open(3), 1);  // recursive
  EXPECT_EQ(entry_of(3)->open_count, 2);
  EXPECT_EQ(entry_of(3)->fathers, 1);
  list_.task_close();
  list_.task_close();
  ASSERT_NE(entry_of(3), nullptr);  // its father still holds it
  list_.task_close();
  EXPECT_EQ(list_.count(), 0);
  EXPECT_EQ(list_.traces().size(), before);
  flwmtr_switch_on.store(1);
  ASSERT_EQ(open(4), 1);
  list_.task_close();
  EXPECT_EQ(list_.traces().size(), before + 3);
}

TEST_F(Resident, AnOutOfRangeNumberLeavesTheListUnchanged) {
  EXPECT_EQ(open(9), 0);
  EXPECT_EQ(list_.count(), 0);
  EXPECT_EQ(list_.ended_add(7), 1);
  EXPECT_EQ(list_.ended_has(7), 1);
  EXPECT_EQ(list_.ended_has(8), 0);
  list_.ended_clear();
  EXPECT_EQ(list_.ended_has(7), 0);
}

}  // namespace

// The list lives as long as its context: its trace lines are bounded, the
// newest kept.
TEST_F(Resident, TheTraceLinesKeptAreBoundedAndTheNewest) {
  const std::size_t extra = 10;
  for (std::size_t i = 0; i < RES_LIST::TRACES_KEPT + extra; ++i) list_.ini();
  ASSERT_EQ(list_.traces().size(), RES_LIST::TRACES_KEPT);
  EXPECT_EQ(list_.traces().back(), "TASK: Resident ini");
  EXPECT_EQ(count("TASK: Resident ini"), static_cast<int>(RES_LIST::TRACES_KEPT));
}

// A full list takes each new line in the room of its oldest: the lines
// written last are the newest, in their order and with their own texts.
TEST_F(Resident, AFullTraceListDropsItsOldestLinesFirst) {
  for (std::size_t i = 0; i < RES_LIST::TRACES_KEPT; ++i) list_.ini();
  ASSERT_EQ(open(4), 1);
  list_.task_close();
  const std::deque<std::string>& t = list_.traces();
  ASSERT_EQ(t.size(), RES_LIST::TRACES_KEPT);
  const std::vector<std::string> newest(t.end() - 3, t.end());
  EXPECT_EQ(newest, (std::vector<std::string>{"Loading Program 4", "Closing Task", "tsk is totaly removed from memory"}));
  EXPECT_EQ(t.front(), "TASK: Resident ini");
  EXPECT_EQ(count("TASK: Resident ini"), static_cast<int>(RES_LIST::TRACES_KEPT) - 3);
}
