// The monitor's settings file read by the engine itself: `quarn` runs the
// sample application with "LoadMonitor" on and its activity log in a file;
// the Debug flag of the settings file decides whether the log holds the
// task runtime's debug lines, and only the "DefaultFlowMonitorApp" section
// counts while "LoadMonitor" is on.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gui/frame/engine_run.h"

namespace {

class SettingsJob : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/quarn_monset_XXXXXX";
    ASSERT_NE(::mkdtemp(templ), nullptr);
    dir_ = templ;
    for (const char* f : {"sample.db", "sample_orders.kvf"})
      std::filesystem::copy_file(std::string(QUARN_BUILD_DIR "/data/apps/") + f, dir_ + "/" + f);
    engine_settings_write(dir_, dir_ + "/sample_orders.kvf", dir_ + "/sample.db",
                          "LoadMonitor = Y\r\nMonitor2File = " + dir_ + "/act.log\r\n");
  }
  // Runs the engine over the settings file (none when empty): the activity
  // log's debug lines.
  long debug_lines(const std::string& settings) {
    std::filesystem::remove(dir_ + "/act.log");
    std::filesystem::remove(dir_ + "/qnflwmtr.ini");
    if (!settings.empty()) std::ofstream(dir_ + "/qnflwmtr.ini", std::ios::binary) << settings;
    const RUN r = run_engine(dir_, "", "QNENV='" + dir_ + "/quarn.ini' ");
    EXPECT_EQ(r.code, 0) << r.out;
    const std::vector<std::string> lines = slurp_lines(dir_ + "/act.log");
    EXPECT_FALSE(lines.empty());
    return std::count_if(lines.begin(), lines.end(),
                         [](const std::string& l) { return l.find(" DEBUG >>>> ") != std::string::npos; });
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string dir_;
};

TEST_F(SettingsJob, TheDebugFlagComesFromTheDefaultSection) {
  const long shown = debug_lines("[DefaultFlowMonitorApp]\r\nDebug = Y\r\n");
  EXPECT_GT(shown, 0);
  const struct {
    const char* what;
    const char* file;
    bool shown;
  } cases[] = {
      {"no settings file", "", false},
      {"Debug off", "[DefaultFlowMonitorApp]\r\nDebug = N\r\n", false},
      {"Debug on, lower case", "[DefaultFlowMonitorApp]\r\nDebug = yes\r\n", true},
      {"Debug on under the start application only", "[Sample]\r\nDebug = Y\r\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(debug_lines(c.file), c.shown ? shown : 0);
  }
}

// A monitor writing to a file never saves the breakpoints, so it leaves
// their keys as they were; the rest of the file is untouched as well.
TEST_F(SettingsJob, AFileModeRunLeavesTheFileAsItWas) {
  const std::string file = "[DefaultFlowMonitorApp]\r\nDebug = Y\r\n[Sample]\r\nBRK0 = 1,2,3,4,Order total\r\n";
  EXPECT_GT(debug_lines(file), 0);
  EXPECT_EQ(slurp(dir_ + "/qnflwmtr.ini"), file);
}

}  // namespace
