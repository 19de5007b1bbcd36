// With a local-language library that has the print entries, every raw-print
// operation is its call and its answer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "base/sys/raw_print.h"
#include "base/text/local_lib.h"
#include "settings/ini/ini_file.h"
#include "support/engine_ctx_rig.h"
#include "support/env_ini_file.h"

namespace {

std::string standin_log() {
  std::string log;
  int n = local_flag_ask("len", 0);
  for (int i = 0; i < n; ++i) log += static_cast<char>(local_flag_ask(("at" + std::to_string(i)).c_str(), '?'));
  local_flag_ask("clear", 0);
  return log;
}

TEST(RawPrintLocal, TheLocalLibraryTakesEveryOperationOver) {
  unsetenv("LC_ALL");
  setenv("LANG", "C", 1);
  local_dll_load();
  ASSERT_EQ(local_dll_active(), 1);
  ASSERT_NE(local_entry(LOCAL_PRINT_OPEN), nullptr);

  // The start-up's tables: the context's printers (its record's
  // "QUARN_PRINTERS") and its number; the frame's window is the window
  // system's (not built).
  ENV_INI_FILE ini("[QUARN_PRINTERS]\nFirst=LPT1:\n");
  ENGINE_CTX_RIG main;
  ENGINE_CTX_RIG rig(7);  // a context of its own number, beside the main one
  ini_open(0);
  rig.env().load_printers();
  ini_close();
  ASSERT_NE(rig.env().printer_at(0), nullptr);
  RAW_PRINT_WINDOW_SERVICES w;
  static int frame = 0;
  w.frame_window = []() -> void* { return &frame; };
  const RAW_PRINT_WINDOW_SERVICES installed = raw_print_window_services_set(w);

  raw_print_table().init();
  raw_print_table().init();
  EXPECT_EQ(standin_log(), "ini;") << "set up once, with the program's module handle";

  int32_t slot = -1;
  void* const context = rig.gctx();
  EXPECT_EQ(raw_print_open(context, &slot, 1), 1);
  EXPECT_EQ(slot, 42);
  EXPECT_EQ(raw_print_open(context, &slot, 2), 0) << "no printer entry: nothing is handed on";
  EXPECT_EQ(raw_print_char(slot, 'A'), 5);
  EXPECT_EQ(raw_print_eol(slot), 6);
  EXPECT_EQ(raw_print_page(slot), 7);
  EXPECT_EQ(raw_print_block(slot, "esc", 3), 8);
  raw_print_close(slot, context);
  EXPECT_EQ(standin_log(), "open:First/LPT1:/7/frame;chr:42:65;eol:42;tof:42;pass:42:esc;close:42:7;");
  RAW_PRINT_JOB job;
  EXPECT_FALSE(raw_print_job(42, &job)) << "the engine's own table is untouched";

  raw_print_table().term();
  raw_print_table().term();
  EXPECT_EQ(standin_log(), "trm;");
  raw_print_window_services_set(installed);
  rig.env().free_printers();
}

}  // namespace
