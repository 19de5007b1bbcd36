// The local-language library's functions fill rows 343 to 362 and are run
// through its evaluator; its double-byte tests keep the text functions from
// splitting characters.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/text/local_lib.h"
#include "expr/exp_ctx.h"
#include "expr/func_tab.h"
#include "support/exp_code_builder.h"
#include "support/exp_run.h"
#include "support/exp_task_rig.h"

namespace {

class LocalRows : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    unsetenv("LC_ALL");
    setenv("LANG", "C.UTF-8", 1);
    expr_local_hook_install();
    local_dll_load();
  }
  EXP_TASK_RIG rt{1};
  EXP_CTX& ctx = rt.ctx();
};

std::string name_of(int op) { return std::string(func_tab[op].name, strnlen(func_tab[op].name, FUNC_NAME_LEN)); }

TEST_F(LocalRows, TheLibraryFillsTheTwentySlotsAndNoMore) {
  ASSERT_EQ(local_dll_active(), 1);
  for (int i = 0; i < 20; ++i) {
    const FUNC_DEF& r = func_tab[343 + i];
    EXPECT_EQ(name_of(343 + i), "LocFn" + std::to_string(i));
    EXPECT_EQ(r.help_num, 9000 + i);
    EXPECT_EQ(r.attrs, 0x09u);  // flags 1 and 4 from the low byte only
    EXPECT_EQ(r.categories, 0x4000u);
  }
  EXPECT_EQ(std::strlen(func_tab[346].arg_types), 11u);  // at most 11 letters
  EXPECT_EQ(name_of(363), "MnuName");                     // the rows after the slots stay
  EXPECT_EQ(func_find_name("locfn7", 6), 350);
  EXPECT_EQ(func_find_name("LocFn20", 7), -1);
  EXPECT_EQ(functab_local_fill(), 20);  // filling again gives the same rows
}

TEST_F(LocalRows, TheAttributeByteGivesFlagsOneAndFour) {
  const FUNC_DEF& r = func_tab[343];
  for (int flag = 1; flag <= 32; ++flag)
    EXPECT_EQ(func_attr(r, flag), flag == 1 || flag == 4) << flag;  // 0x09, the bytes above it ignored
}

TEST_F(LocalRows, TheFilledRowsAreOfferedOnceAfterTheStartRows) {
  ASSERT_EQ(local_dll_active(), 1);
  EXPECT_EQ(func_offered_count(), FUNC_OFFERED_START + 20);
  EXPECT_EQ(FUNC_OFFERED_MAX, 431);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(func_offered()[FUNC_OFFERED_START + i], 343 + i);
  EXPECT_EQ(functab_local_fill(), 20);
  EXPECT_EQ(func_offered_count(), FUNC_OFFERED_MAX);  // a second fill offers nothing twice
}

TEST_F(LocalRows, CallsWithEagerArgumentsReachTheLibrary) {
  EXPECT_EQ(exp_run(ctx, x_call(343, {x_int(1), x_int(2)}), 'N').as_int(), 2);
  EXPECT_EQ(exp_run(ctx, x_call(350, {x_int(1), x_text("x")}), 'N').as_int(), 7001);
  EXPECT_EQ(exp_run(ctx, x_call(345, {x_int(1), x_int(2), x_int(3)}), 'N').as_int(), 2003);
  // A row whose arguments are not evaluated first produces no value, and
  // its argument code is skipped.
  const EXP_RESULT r = exp_run(ctx, x_call(EXP_OP_ADD, {x_call(344, {x_int(1), x_int(2)}), x_int(5)}), 'N');
  EXPECT_EQ(r.as_int(), 5);
}

TEST_F(LocalRows, TextFunctionsDoNotSplitDoubleByteCharacters) {
  // "a" + two double-byte characters (0x82 0xA0, 0x82 0xA2) + "b"
  const std::string s = "a\x82\xA0\x82\xA2" "b";
  auto text = [&](const XCODE& c) { return exp_run(ctx, c, 'A').text; };
  // MID from the trail byte of the first character: a split trail byte at
  // the start and a split lead byte at the end become blanks.
  EXPECT_EQ(text(x_call(EXP_OP_MID, {x_text(s), x_int(3), x_int(3)})), " \x82\xA2");
  EXPECT_EQ(text(x_call(EXP_OP_MID, {x_text(s), x_int(3), x_int(2)})), "  ");
  EXPECT_EQ(text(x_call(EXP_OP_MID, {x_text(s), x_int(2), x_int(2)})), "\x82\xA0");
  EXPECT_EQ(text(x_call(EXP_OP_LEFT, {x_text(s), x_int(2)})), "a ");
  EXPECT_EQ(text(x_call(EXP_OP_LEFT, {x_text(s), x_int(3)})), "a\x82\xA0");
  EXPECT_EQ(text(x_call(EXP_OP_RIGHT, {x_text(s), x_int(2)})), " b");
  EXPECT_EQ(text(x_call(EXP_OP_RIGHT, {x_text(s), x_int(3)})), "\x82\xA2" "b");
  // InStr never matches from a trail byte: 0xA2 is the trail of the second character.
  EXPECT_EQ(exp_run(ctx, x_call(EXP_OP_INSTR, {x_text(s), x_text("\xA2")}), 'N').as_int(), 0);
  EXPECT_EQ(exp_run(ctx, x_call(EXP_OP_INSTR, {x_text(s), x_text("\x82\xA2")}), 'N').as_int(), 4);
  // A text delivered into a buffer that ends on a lead byte gets a blank there.
  char buf[2];
  void* p = buf;
  int32_t len = 2;
  int32_t is_null = 0;
  const XCODE code = x_text("a\x82\xA0");
  ctx.exec(code.data(), -1, &len, &p, 'N', &is_null, 'A', code.size(), 0, nullptr);
  EXPECT_EQ(std::string(buf, 2), "a ");
}

}  // namespace
