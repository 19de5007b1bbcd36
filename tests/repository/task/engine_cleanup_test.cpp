// The engine's clean-up at process end over an engine the real start-up
// started in this process (every layer's installer, the flow monitor on
// with its activity file in a folder of the test), each run in a death
// test's child: the activity file the child leaves shows which steps ran
// and in which order.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "gui/frame/startup.h"
#include "platform/thread.h"
#include "repository/task/prg_call.h"
#include "rt/run/gctx.h"
#include "support/death_test_folder.h"
#include "support/engine_start.h"

namespace {

std::vector<std::string> lines_of(const std::string& path) { return engine_file_lines(path, true); }

int lines_with(const std::vector<std::string>& lines, const std::string& text) {
  int n = 0;
  for (const std::string& l : lines) n += l.find(text) != std::string::npos;
  return n;
}

// The clean-up twice: between the calls the start-up state takes a
// command line again, which a second run of step 19 would clear.
void cleanup_twice() {
  engine_cleanup();
  startup_state().command_line = "again";
  engine_cleanup();
}

// The child's end after the clean-up: 0 when the main context is gone
// (step 19 ran) and the command line given after the first call is still
// there (no step ran again), else 3.
[[noreturn]] void end_child() {
  std::fprintf(stderr, "cleaned\n");
  const STARTUP_STATE& st = startup_state();
  std::_Exit(!st.main_context && st.command_line == "again" ? 0 : 3);
}

class EngineCleanup : public ::testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ASSERT_FALSE(dir_.empty());
  }
  // The activity file's lines after the child's clean-up: the exit
  // milestone (step 14) once, followed only by the closing line of the
  // monitor's stop (step 15); the child checked that the main context is
  // gone (step 19).
  void expect_cleaned_once() {
    const std::vector<std::string> act = lines_of(dir_ + "/act.log");
    ASSERT_FALSE(act.empty());
    EXPECT_EQ(lines_with(act, "Exiting Quarn"), 1);
    ASSERT_GE(act.size(), 2u);
    EXPECT_NE(act[act.size() - 2].find("Exiting Quarn"), std::string::npos) << act[act.size() - 2];
    EXPECT_NE(act.back().find(">>>> -----"), std::string::npos) << act.back();
  }
  DEATH_TEST_FOLDER folder_;
  const std::string dir_ = folder_.path();
};

// On the main thread the steps run in order, once: a second call runs none.
TEST_F(EngineCleanup, RunsItsStepsInOrderOnce) {
  EXPECT_EXIT(
      {
        engine_start_in(dir_);
        cleanup_twice();
        end_child();
      },
      ::testing::ExitedWithCode(0), "cleaned\n");
  expect_cleaned_once();
}

// Called on another thread (a request thread's fatal error) outside server
// mode, the other threads are stopped and the steps run from that thread,
// once: a second call stops the threads again but runs no step.
TEST_F(EngineCleanup, AnotherThreadRunsTheStepsOnce) {
  EXPECT_EXIT(
      {
        engine_start_in(dir_);
        plat::thread other(cleanup_twice);
        if (!other.join(60000)) std::_Exit(98);
        end_child();
      },
      ::testing::ExitedWithCode(0), "cleaned\n");
  expect_cleaned_once();
}

}  // namespace
