#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "platform/path.h"
#include "repository/apps/apps_fixture.h"
#include "repository/task/task_image.h"
#include "support/task_def_fixture.h"
#include "support/engine_ctx.h"

using namespace task_test;

namespace {

// The swap file's name as the engine keeps it, in the system's form.
std::string os_name(const std::string& path) { return plat::os_path(path).value_or(""); }
bool exists(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(os_name(path).c_str(), &st) == 0;
}
int64_t size_of(const std::string& path) {
  struct stat st;
  return ::stat(os_name(path).c_str(), &st) == 0 ? st.st_size : -1;
}

class TaskSwap : public ::testing::Test {
 protected:
  void SetUp() override {
    apps_test::table_reset();
    for (int i = 0; i < 3; ++i) {
      TASK_DEF* d = full_task();
      bytes::put_le32(d->rec->image + TASK_REC::TASK_ID_AT, static_cast<uint32_t>(i + 1));
      // No data files: a restore reads the definitions of those it names.
      for (int32_t k = 0; k < d->count(TT_FILE_REFS); ++k) ent_word_set(d->entry(TT_FILE_REFS, k), 4, 0);
      ASSERT_TRUE(tree_.push(d, d->forms));
      defs_.push_back(d);
      images_.push_back(image_of(d));
    }
  }
  void TearDown() override {
    while (task_swap_level() > 0) task_swap_drop();
    tree_.clear();
    for (TASK_DEF* d : defs_) task_def_delete(d);
    apps_test::table_reset();
  }
  // Changes every level's task so that a restore has something to undo.
  void spoil() {
    for (int32_t i = 0; i < tree_.depth(); ++i) {
      tree_.task(i)->tab[TT_CODE_POOL].assign(3, 9);
      tree_.task(i)->texts[0].first = "Spoilt";
    }
  }

  ENGINE_CTX tree_;
  CTL_STACK& stack_ = tree_.stack();
  std::vector<TASK_DEF*> defs_;
  std::vector<std::vector<uint8_t>> images_;
};

TEST_F(TaskSwap, SavingAllAndRestoringRebuildsEveryLevel) {
  ASSERT_TRUE(task_swap_save(stack_, true));
  EXPECT_EQ(task_swap_level(), 1);
  const std::string file = task_swap_file_name();
  EXPECT_TRUE(exists(file));
  spoil();
  DSP_SET* kept = tree_.forms(1);
  ASSERT_TRUE(task_swap_restore(stack_));
  ASSERT_EQ(tree_.depth(), 3);
  for (int32_t i = 0; i < tree_.depth(); ++i) {
    const std::vector<uint8_t> now = image_of(tree_.task(i));
    std::size_t at = 0;
    while (at < now.size() && at < images_[static_cast<std::size_t>(i)].size() && now[at] == images_[static_cast<std::size_t>(i)][at]) ++at;
    EXPECT_EQ(at, now.size()) << "level " << i << " differs at " << at << " of " << now.size() << "/" << images_[static_cast<std::size_t>(i)].size();
    EXPECT_EQ(tree_.task(i)->task_id(), i + 1);
  }
  // The tree's form sets stay the ones it holds.
  EXPECT_EQ(tree_.task(1)->forms, kept);
  EXPECT_EQ(task_swap_level(), 0);
  EXPECT_FALSE(exists(file));
  EXPECT_FALSE(task_swap_marker());
}

TEST_F(TaskSwap, SavingWithoutAllTouchesOnlyTheCurrentTask) {
  ASSERT_TRUE(task_swap_save(stack_, false));
  spoil();
  ASSERT_TRUE(task_swap_restore(stack_));
  EXPECT_EQ(image_of(tree_.task(2)), images_[2]);
  EXPECT_EQ(tree_.task(0)->texts[0].first, "Spoilt");
}

TEST_F(TaskSwap, TwoNestedSavesAndRestoresLeaveNoFile) {
  ASSERT_TRUE(task_swap_save(stack_, true));
  const std::string file = task_swap_file_name();
  ASSERT_TRUE(task_swap_save(stack_, false));
  EXPECT_EQ(task_swap_level(), 2);
  ASSERT_TRUE(task_swap_restore(stack_));
  EXPECT_TRUE(exists(file));
  ASSERT_TRUE(task_swap_restore(stack_));
  EXPECT_FALSE(exists(file));
  EXPECT_EQ(task_swap_level(), 0);
  EXPECT_FALSE(task_swap_restore(stack_));
}

TEST_F(TaskSwap, ASaveAfterADropOfLevelTwoOverwritesItsBytes) {
  ASSERT_TRUE(task_swap_save(stack_, true));
  ASSERT_TRUE(task_swap_save(stack_, true));
  const int64_t two = size_of(task_swap_file_name());
  EXPECT_EQ(task_swap_drop(), 1);
  ASSERT_TRUE(task_swap_save(stack_, true));
  EXPECT_EQ(size_of(task_swap_file_name()), two);
}

TEST_F(TaskSwap, TheEleventhNestedSaveIsRefused) {
  for (int i = 1; i <= TASK_SWAP_LEVELS; ++i) ASSERT_TRUE(task_swap_save(stack_, false)) << i;
  EXPECT_FALSE(task_swap_save(stack_, false));
  EXPECT_EQ(task_swap_level(), TASK_SWAP_LEVELS);
  for (int i = TASK_SWAP_LEVELS; i >= 1; --i) ASSERT_TRUE(task_swap_restore(stack_)) << i;
  EXPECT_EQ(image_of(tree_.task(2)), images_[2]);
}

TEST_F(TaskSwap, AnotherThreadIsRefusedWhileALevelIsOpen) {
  ASSERT_TRUE(task_swap_save(stack_, false));
  bool saved = true, restored = true;
  std::thread t([&] {
    CTL_STACK other;
    saved = task_swap_save(other, false);
    restored = task_swap_restore(other);
  });
  t.join();
  EXPECT_FALSE(saved);
  EXPECT_FALSE(restored);
  EXPECT_EQ(task_swap_level(), 1);
}

}  // namespace
