// The fatal exit of an engine started in this process by the real start-up
// (every layer's installer, background mode, the flow monitor on with its
// activity file and error log in a folder of the test), each in a death
// test's child: the folder the child leaves shows the report, and whether
// the engine's clean-up ran after it (its exit milestone, the activity
// file's last line).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "base/core/fatal.h"
#include "gui/frame/startup.h"
#include "rt/run/gctx.h"
#include "support/death_test_folder.h"
#include "support/engine_start.h"

namespace {

std::vector<std::string> lines_of(const std::string& path) { return engine_file_lines(path); }

// The index of the first line holding text, or -1.
int line_with(const std::vector<std::string>& lines, const std::string& text) {
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i].find(text) != std::string::npos) return static_cast<int>(i);
  return -1;
}

class FatalEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ASSERT_FALSE(dir_.empty());
  }
  DEATH_TEST_FOLDER folder_;
  const std::string dir_ = folder_.path();
};

// The default context's failure: the report goes to the error log, then
// the engine's clean-up runs (its exit milestone after the report in the
// activity file) and the process ends with code 1.
TEST_F(FatalEngine, TheDefaultContextReportsThenTheEngineCleansUp) {
  EXPECT_EXIT(
      {
        engine_start_in(dir_);
        abnormal_termination("Out of memory", 0, 1);
      },
      ::testing::ExitedWithCode(1), "started\n");
  const std::vector<std::string> errors = lines_of(dir_ + "/qnerror.log");
  EXPECT_NE(line_with(errors, "ABNORMAL TERMINATION: Out of memory (0)"), -1);
  const std::vector<std::string> act = lines_of(dir_ + "/act.log");
  const int report = line_with(act, "ABNORMAL TERMINATION: Out of memory (0)");
  const int exiting = line_with(act, "Exiting Quarn");
  ASSERT_NE(report, -1);
  ASSERT_NE(exiting, -1);
  EXPECT_LT(report, exiting);
}

// The form without a code reports and ends the process without the
// clean-up: no exit milestone.
TEST_F(FatalEngine, TheTextFormEndsWithoutTheCleanUp) {
  EXPECT_EXIT(
      {
        engine_start_in(dir_);
        abnormal_termination_text(&gctx_current()->win_fatal, "gone");
      },
      ::testing::ExitedWithCode(1), "started\n");
  const std::vector<std::string> act = lines_of(dir_ + "/act.log");
  EXPECT_NE(line_with(act, "ABNORMAL TERMINATION: gone"), -1);
  EXPECT_EQ(line_with(act, "ABNORMAL TERMINATION: gone ("), -1);
  EXPECT_EQ(line_with(act, "Exiting Quarn"), -1);
}

// The message form takes the constant file's text (at most 80 characters)
// and ends like the default context's failure.
TEST_F(FatalEngine, TheMessageFormTakesTheConstantFilesText) {
  EXPECT_EXIT(
      {
        engine_start_in(dir_);
        abnormal_termination_msg(&gctx_current()->win_fatal, 1, 4);
      },
      ::testing::ExitedWithCode(1), "started\n");
  const std::vector<std::string> act = lines_of(dir_ + "/act.log");
  const int report = line_with(act, "ABNORMAL TERMINATION: ");
  ASSERT_NE(report, -1);
  EXPECT_NE(act[static_cast<size_t>(report)].find(" (4)"), std::string::npos) << act[static_cast<size_t>(report)];
  EXPECT_LT(report, line_with(act, "Exiting Quarn"));
}

}  // namespace
