// The engine's clean-up as the real shut-down runs it: the start-up in this
// process with every layer's installer ("LoadMonitor" on, the activity log
// in a file), state of the layers the clean-up releases made, then
// engine_shutdown: the control-file layer's placeholder field, the main
// context's data layer with the gateway list, the storage conversion tables
// and the flow monitor are released, and the monitor's last line is the
// exit milestone, written before the monitor stops.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/hooks/flwmtr.h"
#include "base/text/char_tables.h"
#include "engine_run.h"
#include "fm/ctx/fm_ctx.h"
#include "fm/def/stor_conv.h"
#include "fm/gw/dbms_table.h"
#include "gui/frame/startup.h"
#include "print/merge_load.h"
#include "quarn_layers.h"
#include "repository/ctl/ktf_file.h"
#include "rt/run/gctx.h"

namespace {

TEST(EngineCleanup, TheShutDownReleasesWhatEachStepOwns) {
  char templ[] = "/tmp/quarn_cleanup_XXXXXX";
  ASSERT_NE(mkdtemp(templ), nullptr);
  const std::string dir = templ;
  std::ofstream(dir + "/test.ini", std::ios::binary)
      << "[QUARN_ENV]\r\n"
      << "ApplicationStartup = B\r\n"
      << "ConstFile = " QUARN_BUILD_DIR "/data/qnconst.eng\r\n"
      << "ColorDefinitionFile = " QUARN_BUILD_DIR "/color.new\r\n"
      << "FontDefinitionFile = " QUARN_BUILD_DIR "/fonts.new\r\n"
      << "GeneralErrorLog = " << dir << "/qnerror.log\r\n"
      << "LoadMonitor = Y\r\nMonitor2File = " << dir << "/act.log\r\n"
      << "AccessEnvironment = N\r\n"
      << "\r\n[QUARN_SYSTEMS]\r\n"
      << "System1 = Sample," << dir << "/SA," << dir << "/none.kvf,5,Sample,,N,N,Y\r\n";
  const std::filesystem::path old_dir = std::filesystem::current_path();
  std::filesystem::current_path(dir);  // the monitor's settings file
  STARTUP_LAYERS layers = quarn_layers();
  layers.install[3] = [] {
    STARTUP_SERVICES s = startup_services();
    s.merge_library_load = [] { return merge_library_load_from(QUARN_BUILD_DIR "/libqnmerge.so"); };
    startup_services_set(s);
  };
  const std::string line = "/INI=" + dir + "/test.ini";
  ASSERT_EQ(engine_init(line.c_str(), layers), STARTUP_GO_ON);

  GCTX* main = startup_state().main_context;
  ASSERT_NE(main, nullptr);
  ASSERT_TRUE(main->fm_started());
  EXPECT_GT(fm_users(), 0);
  EXPECT_TRUE(dbms_table_built());
  EXPECT_TRUE(flwmtr_on());  // "LoadMonitor" started it
  ktf_placeholder_init();
  ASSERT_NE(ktf_placeholder_field(), nullptr);
  oem_tables_init();

  EXPECT_EQ(engine_shutdown(), 0);
  EXPECT_EQ(ktf_placeholder_field(), nullptr);  // step 6
  EXPECT_EQ(fm_users(), 0);                     // step 11
  EXPECT_FALSE(dbms_table_built());
  EXPECT_EQ(conv_tables_loaded(), 0);
  EXPECT_FALSE(flwmtr_on());  // step 15
  EXPECT_EQ(gctx_default(), nullptr);
  // The exit milestone (step 14) is the log's last line: the monitor was
  // still on.
  const std::vector<std::string> act = slurp_lines(dir + "/act.log");
  ASSERT_GE(act.size(), 2u);
  EXPECT_NE(act[act.size() - 2].find("Exiting Quarn"), std::string::npos) << act[act.size() - 2];

  std::filesystem::current_path(old_dir);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace
