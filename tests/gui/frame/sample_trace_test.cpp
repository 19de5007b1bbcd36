// The sample application run in this process, as the engine's entry point
// runs it, over a fresh copy of its real control file and SQLite database:
// the task instances' ordered trace (data files opened and closed,
// parameters and results returned, tasks closed and their objects
// released) against a golden file, as the activity log writes them: the
// monitor started with the engine in file mode ("LoadMonitor",
// "Monitor2File"), its debug lines on in the monitor's settings file. The
// run is under AddressSanitizer, whose leak check ends the process. No
// fakes.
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
#include "monitor/settings/flwmtr_settings.h"
#include "print/print_task.h"
#include "quarn_layers.h"
#include "request/mrg/ctx_mgr.h"
#include "support/startup_context.h"

namespace {

// The task instances' lines of the activity file: the debug lines that are
// not the task loader's (which are indented by the task level) nor the
// runtime's own markers.
std::vector<std::string> instance_lines(const std::string& path) {
  const std::string debug = ">>>>  DEBUG >>>> ";
  std::vector<std::string> out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    const size_t head = line.find(" - ");
    if (head == std::string::npos) continue;
    const size_t from = line.find_first_not_of(' ', head + 3);
    if (from == std::string::npos || line.compare(from, debug.size(), debug) != 0) continue;
    const std::string text = line.substr(from + debug.size());
    if (text.empty() || text[0] == ' ' || text.rfind("DEBUG: ", 0) == 0) continue;
    out.push_back(text);
  }
  return out;
}

class SampleTrace : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/quarn_trace_XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    dir_ = templ;
    for (const char* f : {"sample.db", "sample_orders.kvf"})
      std::filesystem::copy_file(std::string(QUARN_BUILD_DIR "/data/apps/") + f, dir_ + "/" + f);
    engine_settings_write(dir_, dir_ + "/sample_orders.kvf", dir_ + "/sample.db",
                          "LoadMonitor = Y\r\nMonitor2File = " + dir_ + "/activity.log\r\n");
    std::ofstream(dir_ + "/" + FLWMTR_SETTINGS_FILE, std::ios::binary)
        << "[" << FLWMTR_DEFAULT_APP << "]\r\nDebug = Y\r\n";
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
  const std::string line = "/INI=" + dir_ + "/quarn.ini";
  const int rc = engine_main(line.c_str(), quarn_layers());
  ASSERT_EQ(rc, 0) << slurp(dir_ + "/qnerror.log");
  std::string got;
  for (const std::string& l : instance_lines(dir_ + "/activity.log")) got += l + "\n";
  const std::string golden = QUARN_SOURCE_DIR "/tests/gui/frame/golden/sample_trace.txt";
  EXPECT_EQ(got, slurp(golden));
  // The run did its work: the report is written like the process's.
  EXPECT_EQ(slurp(dir_ + "/invoices.txt"), slurp(QUARN_SOURCE_DIR "/tests/gui/frame/golden/sample_invoices.txt"));
}

}  // namespace
