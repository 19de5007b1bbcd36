// A Thai user locale picks the library named for Thai; shutdown unloads it.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>

#include "base/text/char_tables.h"
#include "base/text/local_lib.h"
#include "platform/dynlib.h"

namespace {

TEST(LocalThai, LoadsTheThaiLibraryAndUnloadsItAtShutdown) {
  // The locale has to be set before the load, because the load picks the library by the user's
  // locale.
  setenv("LC_ALL", "th_TH.UTF-8", 1);
  local_dll_load();
  ASSERT_EQ(local_dll_active(), 1);
  EXPECT_EQ(local_language_letter(), 'T');
  const std::string path = plat::engine_folder() + "/QNLCL9TH.so";
  // RTLD_NOLOAD returns a handle just for a module that is already in the process, so this checks
  // the load without causing one.
  EXPECT_NE(dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);

  local_dll_unload();
  EXPECT_EQ(local_dll_active(), 0);
  for (int e = 0; e < LOCAL_ENTRY_COUNT; ++e) EXPECT_EQ(local_entry(static_cast<LOCAL_ENTRY>(e)), nullptr);
  EXPECT_FALSE(dbcs_is_lead("\x95\x5C", 0));
  // With nothing bound, the question is answered by the caller's own second argument, here 4.
  EXPECT_EQ(local_flag_ask("count", 4), 4);

  local_dll_load();  // never bound again
  EXPECT_EQ(local_dll_active(), 0);
}

// The language part must match as a whole and in either case: "ko" needs no region, "zh" gives CH
// for several regions, "thai" gives null.
TEST(LocalThai, LocaleCodes) {
  struct {
    const char* locale;
    const char* code;
  } cases[] = {{"th_TH.UTF-8", "TH"}, {"ja_JP", "JP"},   {"ko", "KR"},       {"zh_TW.Big5", "CH"},
               {"zh_CN", "CH"},        {"ZH_hk", "CH"}, {"en_US.UTF-8", nullptr}, {"C", nullptr},
               {"", nullptr},          {"thai", nullptr}};
  for (const auto& c : cases) {
    const char* got = local_locale_code(c.locale);
    if (c.code)
      EXPECT_STREQ(got, c.code) << c.locale;
    else
      EXPECT_EQ(got, nullptr) << c.locale;
  }
  EXPECT_EQ(local_locale_code(nullptr), nullptr);
}

}  // namespace
