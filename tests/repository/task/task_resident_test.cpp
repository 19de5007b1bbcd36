#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "fm/def/oprec.h"
#include "repository/apps/apps_fixture.h"
#include "repository/apps/ctl_app.h"
#include "repository/task/task_cache.h"
#include "repository/task/task_resident.h"
#include "support/task_def_fixture.h"
#include "support/engine_ctx.h"

using namespace task_test;

namespace {

// The runtime as the list sees it: records are counted ints; loads go
// through the application's cache with an image of the program's own.
struct FAKE_RUNTIME {
  static FAKE_RUNTIME*& me() {
    static FAKE_RUNTIME* p = nullptr;
    return p;
  }
  CTL_TASK_CACHE* cache = nullptr;
  int loads = 0;
  std::set<int*> live;
  int freed = 0;
  int runner = 0;  // enables minus disables of the handler runner
  RES_SERVICES prev;
  FAKE_RUNTIME() {
    me() = this;
    RES_SERVICES s;
    s.rt_new = [](CTL_STACK*, RES_ENTRY*, char) -> void* {
      int* r = new int(0);
      me()->live.insert(r);
      return r;
    };
    s.rt_copy = [](CTL_STACK*, void*) -> void* {
      int* r = new int(1);
      me()->live.insert(r);
      return r;
    };
    s.rt_free = [](CTL_STACK*, void* rt) {
      me()->live.erase(static_cast<int*>(rt));
      delete static_cast<int*>(rt);
      ++me()->freed;
    };
    s.level_set = [](CTL_STACK*, void*, DSP_SET*) {};
    s.rt_id = [](void* rt) { return *static_cast<int*>(rt); };
    s.cursors_release = [](CTL_STACK*, RES_ENTRY*, char) {};
    s.handlers_enable = [](CTL_STACK*, bool on) { me()->runner += on ? 1 : -1; };
    s.rt_mark_file = [](CTL_STACK*, void*, void*) { return false; };
    prev = res_services_set(s);
  }
  ~FAKE_RUNTIME() {
    res_services_set(prev);
    me() = nullptr;
  }
};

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
    rt_.cache = cache_.get();
    app_->task_cache = cache_.get();
    list_.ini();
  }
  void TearDown() override {
    list_.trm();
    EXPECT_EQ(rt_.runner, 0);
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
    ++rt_.loads;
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

  ENGINE_CTX tree_;
  CTL_STACK& stack_ = tree_.stack();
  FAKE_RUNTIME rt_;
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
  EXPECT_EQ(rt_.live.size(), 2u);
  list_.task_close();
  EXPECT_EQ(rt_.freed, 1);
  ASSERT_NE(entry_of(3), nullptr);
  EXPECT_EQ(entry_of(3)->open_count, 1);
  EXPECT_EQ(rt_.live.count(static_cast<int*>(entry_of(3)->rt)), 1u);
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
  EXPECT_TRUE(rt_.live.empty());
}

TEST_F(Resident, ClosingAFileForGoodReleasesTheCursorsOfKeptTasksUsingIt) {
  static std::vector<std::string> seen;
  seen.clear();
  // Open-file records without a definition: the context's data layer
  // refuses their close (1009).
  static FM_OPEN_FILE used{}, other{};
  RES_SERVICES s = res_services_set(RES_SERVICES{});
  RES_SERVICES with = s;
  with.rt_mark_file = [](CTL_STACK*, void*, void* file) { return file == &used; };
  with.cursors_release = [](CTL_STACK*, RES_ENTRY* e, char mode) {
    seen.push_back(std::to_string(e->def->prg_id()) + mode);
  };
  res_services_set(with);
  ASSERT_EQ(open(2), 1);
  ASSERT_EQ(open(3), 1);  // kept
  list_.task_close();
  EXPECT_EQ(list_.file_close(&used, true), 1009);
  EXPECT_EQ(seen, std::vector<std::string>{"3r"});
  EXPECT_EQ(list_.file_close(&other, true), 1009);  // not used by it
  EXPECT_EQ(list_.file_close(&used, false), 1009);  // not for good
  EXPECT_EQ(seen.size(), 1u);
  EXPECT_EQ(list_.file_close(nullptr, true), -1);  // no file: nothing to close
  list_.task_close();
  res_services_set(s);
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
