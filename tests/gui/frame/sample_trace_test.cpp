// The sample application run in this process, as the engine's entry point
// runs it, over a fresh copy of its real control file and SQLite database:
// the task instances' ordered trace (data files opened and closed,
// parameters and results returned, tasks closed and their objects
// released) against a golden file. The run is under AddressSanitizer, whose
// leak check ends the process. No fakes: only the trace line's sink is the
// test's, installed before the start-up keeps it.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine_run.h"
#include "gui/frame/startup.h"
#include "monitor/flwmtr.h"
#include "print/print_task.h"
#include "quarn_layers.h"
#include "request/mrg/ctx_mgr.h"
#include "rt/task/task_inst.h"
#include "support/startup_context.h"

namespace {

std::vector<std::string> g_lines;

class SampleTrace : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/quarn_trace_XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    dir_ = templ;
    for (const char* f : {"sample.db", "sample_orders.kvf"})
      std::filesystem::copy_file(std::string(QUARN_BUILD_DIR "/data/apps/") + f, dir_ + "/" + f);
    engine_settings_write(dir_, dir_ + "/sample_orders.kvf", dir_ + "/sample.db");
    ASSERT_NE(getcwd(cwd_, sizeof cwd_), nullptr);
    ASSERT_EQ(chdir(dir_.c_str()), 0);
  }
  void TearDown() override {
    EXPECT_EQ(chdir(cwd_), 0);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string dir_;
  char cwd_[4096] = {};
};

TEST_F(SampleTrace, TheSamplesTaskInstancesOpenReturnAndReleaseInTheGoldenOrder) {
  // Over the start-up's tables: every line taken here, the monitor on or off.
  TASK_INST_TRACE_SERVICES s = task_inst_trace_services();
  s.trace = [](GCTX*, const char* line) { g_lines.emplace_back(line); };
  s.taking = [] { return true; };
  const TASK_INST_TRACE_SERVICES saved = task_inst_trace_services_set(s);
  const std::string line = "/INI=" + dir_ + "/quarn.ini";
  const int rc = engine_main(line.c_str(), quarn_layers());
  task_inst_trace_services_set(saved);
  ASSERT_EQ(rc, 0) << slurp(dir_ + "/qnerror.log");
  std::string got;
  for (const std::string& l : g_lines) got += l + "\n";
  const std::string golden = QUARN_SOURCE_DIR "/tests/gui/frame/golden/sample_trace.txt";
  EXPECT_EQ(got, slurp(golden));
  // The run did its work: the report is written like the process's.
  EXPECT_EQ(slurp(dir_ + "/invoices.txt"), slurp(QUARN_SOURCE_DIR "/tests/gui/frame/golden/sample_invoices.txt"));
}

}  // namespace
