// A library whose local_init answers 0 is unloaded: every wrapper behaves as
// without a library.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>

#include "base/text/char_tables.h"
#include "base/text/local_lib.h"
#include "platform/dynlib.h"

namespace {

TEST(LocalRefuse, RefusedLibraryIsUnloadedAndTheEngineRunsInactive) {
  unsetenv("LC_ALL");
  setenv("LANG", "en_US.UTF-8", 1);
  const std::string path = plat::engine_folder() + "/QNLOCAL9.so";
  ASSERT_EQ(dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
  local_language_letter_set('E');
  local_dll_load();
  EXPECT_EQ(local_dll_active(), 0);
  EXPECT_EQ(dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr) << "the refused library stays loaded";
  for (int e = 0; e < LOCAL_ENTRY_COUNT; ++e) EXPECT_EQ(local_entry(static_cast<LOCAL_ENTRY>(e)), nullptr);
  EXPECT_EQ(local_language_letter(), 'E');
  EXPECT_EQ(local_flag_ask("count", 9), 9);
  EXPECT_EQ(dbcs_char_count("\x95\x5C\\", 3), 3);
  const char kanji[] = "\x95\x5C";
  EXPECT_EQ(text_find_char(kanji, '\\', -1, 1), kanji + 1);  // every byte is a character of its own
}

}  // namespace
