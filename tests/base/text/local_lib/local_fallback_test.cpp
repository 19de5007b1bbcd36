// A listed language whose own library is missing falls back to the general
// library (found whatever the letter case of its file name).
#include <gtest/gtest.h>

#include <cstdlib>

#include "base/text/local_lib.h"
#include "platform/dynlib.h"

namespace {

int g_reports = 0;
void count_report(plat::load_failure, const char*, const char*) { ++g_reports; }

TEST(LocalFallback, MissingLanguageLibraryFallsBackToTheGeneralOne) {
  setenv("LC_ALL", "ja_JP.UTF-8", 1);
  plat::set_load_failure_hook(count_report);
  local_dll_load();
  EXPECT_EQ(local_dll_active(), 1);
  EXPECT_EQ(local_language_letter(), 'J');
  EXPECT_EQ(g_reports, 0) << "an absent optional library is not a load failure";
}

}  // namespace
