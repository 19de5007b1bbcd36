// A local-language library is bound but has no local_functions export:
// the local-language rows stay empty, are never matched and are not offered.
#include <gtest/gtest.h>

#include <cstdlib>

#include "base/text/local_lib.h"
#include "expr/func_tab.h"

namespace {

TEST(PlainLocalLibrary, WithoutTheExportTheRowsStayEmptyAndTheOfferedListUnchanged) {
  unsetenv("LC_ALL");
  setenv("LANG", "C.UTF-8", 1);
  expr_local_hook_install();
  local_dll_load();
  ASSERT_EQ(local_dll_active(), 1);
  ASSERT_EQ(local_entry(LOCAL_FUNCTIONS), nullptr);
  EXPECT_NE(local_entry(LOCAL_GET_LANGUAGE), nullptr);  // the library itself answers
  EXPECT_EQ(functab_local_fill(), 0);
  for (int op = EXP_OP_LOCAL_FIRST; op <= EXP_OP_LOCAL_LAST; ++op) {
    EXPECT_EQ(func_tab[op].name[0], '\0') << op;
    EXPECT_EQ(func_tab[op].categories, 0u) << op;
    EXPECT_FALSE(func_is_offered(op)) << op;
  }
  EXPECT_EQ(func_offered_count(), FUNC_OFFERED_START);
  EXPECT_EQ(func_find_name("LocFn0", 6), -1);
}

}  // namespace
