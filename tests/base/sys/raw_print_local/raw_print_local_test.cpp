// With a local-language library that has the print entries, every raw-print
// operation is its call and its answer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "base/sys/raw_print.h"
#include "base/text/local_lib.h"

namespace {

std::string standin_log() {
  std::string log;
  int n = local_flag_ask("len", 0);
  for (int i = 0; i < n; ++i) log += static_cast<char>(local_flag_ask(("at" + std::to_string(i)).c_str(), '?'));
  local_flag_ask("clear", 0);
  return log;
}

bool printer_at(void*, int32_t index, RAW_PRINTER_ENTRY* out) {
  if (index != 0) return false;
  out->name = "First";
  out->device = "LPT1:";
  return true;
}

TEST(RawPrintLocal, TheLocalLibraryTakesEveryOperationOver) {
  unsetenv("LC_ALL");
  setenv("LANG", "C", 1);
  local_dll_load();
  ASSERT_EQ(local_dll_active(), 1);
  ASSERT_NE(local_entry(LOCAL_PRINT_OPEN), nullptr);

  RAW_PRINT_SERVICES s;
  s.printer_at = printer_at;
  s.context_number = [](void* context) { return context ? 7 : 0; };
  static int frame = 0;
  s.frame_window = []() -> void* { return &frame; };
  raw_print_services_set(s);

  raw_print_table().init();
  raw_print_table().init();
  EXPECT_EQ(standin_log(), "ini;") << "set up once, with the program's module handle";

  int32_t slot = -1;
  int context = 0;
  EXPECT_EQ(raw_print_open(&context, &slot, 1), 1);
  EXPECT_EQ(slot, 42);
  EXPECT_EQ(raw_print_open(&context, &slot, 2), 0) << "no printer entry: nothing is handed on";
  EXPECT_EQ(raw_print_char(slot, 'A'), 5);
  EXPECT_EQ(raw_print_eol(slot), 6);
  EXPECT_EQ(raw_print_page(slot), 7);
  EXPECT_EQ(raw_print_block(slot, "esc", 3), 8);
  raw_print_close(slot, &context);
  EXPECT_EQ(standin_log(), "open:First/LPT1:/7/frame;chr:42:65;eol:42;tof:42;pass:42:esc;close:42:7;");
  RAW_PRINT_JOB job;
  EXPECT_FALSE(raw_print_job(42, &job)) << "the engine's own table is untouched";

  raw_print_table().term();
  raw_print_table().term();
  EXPECT_EQ(standin_log(), "trm;");
  raw_print_services_set(RAW_PRINT_SERVICES{});
}

}  // namespace
