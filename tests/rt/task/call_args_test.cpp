// Call arguments: the three kinds, their answers and their release.
#include <gtest/gtest.h>

#include "rt/task/call_args.h"

namespace {

TEST(CallArgs, EachKindAnswersItsArguments) {
  CALL_ARG list[2] = {};
  // The sixth initializer is the value-only mark, so {12, 2, 5, 7, 0, 1} must read back as word1
  // 12, level 2, field 5, expr 7 and value_only 1.
  list[0] = CALL_ARG{11, 0, 3, 0, 0, 0, {}};
  list[1] = CALL_ARG{12, 2, 5, 7, 0, 1, {}};
  CALL_ARG24 shorts[2] = {};
  // This layout has one initializer fewer before the mark: the fifth one, 1 here, is value_only.
  shorts[0] = CALL_ARG24{21, 1, 4, 0, 1, {}};
  shorts[1] = CALL_ARG24{22, 0, 6, 9, 0, {}};

  CALL_ARGS a, b, c;
  // The last argument 0 lends the array, which must be so here because both arrays live on the
  // stack.
  a.init_list(2, list, 0);
  b.init_list24(2, shorts, 0);
  c.init_count(4);
  struct ROW {
    const CALL_ARGS* args;
    int32_t kind, count;
    int32_t word1[2], level[2], field[2], expr[2], value_only[2];
  };
  const ROW rows[] = {
      {&a, CALL_ARGS_LIST, 2, {11, 12}, {0, 2}, {3, 5}, {0, 7}, {0, 1}},
      {&b, CALL_ARGS_LIST24, 2, {21, 22}, {1, 0}, {4, 6}, {0, 9}, {1, 0}},
      {&c, CALL_ARGS_COUNT, 4, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {0, 0}},
  };
  for (const ROW& r : rows) {
    SCOPED_TRACE(r.kind);
    EXPECT_EQ(r.args->kind_get(), r.kind);
    EXPECT_EQ(r.args->count_get(), r.count);
    // Indexes 0 and 1 are also within the count-only record's 4, so its -1 and 0 answers come from
    // having no array, not from a bad index.
    for (int32_t i = 0; i < 2; ++i) {
      EXPECT_EQ(r.args->arg_word1(i), r.word1[i]);
      EXPECT_EQ(r.args->arg_level(i), r.level[i]);
      EXPECT_EQ(r.args->arg_field(i), r.field[i]);
      EXPECT_EQ(r.args->arg_expr(i), r.expr[i]);
      EXPECT_EQ(r.args->arg_value_only(i), r.value_only[i]);
    }
  }
}

TEST(CallArgs, TheLayoutsKeepTheValueOnlyByteInItsPlace) {
  CALL_ARG arg{};
  CALL_ARG24 arg24{};
  // Subtracting byte pointers gives the offset in bytes.
  EXPECT_EQ(reinterpret_cast<uint8_t*>(&arg.value_only) - reinterpret_cast<uint8_t*>(&arg), 20);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(&arg24.value_only) - reinterpret_cast<uint8_t*>(&arg24), 16);
}

TEST(CallArgs, ReleaseFreesOnlyAnOwnedArray) {
  // A lent array stays usable after the release.
  CALL_ARG lent[1] = {};
  // A non-zero value shows later that the release left the array's contents alone.
  lent[0].field = 8;
  CALL_ARGS a;
  a.init_list(1, lent, 0);
  a.release();
  EXPECT_EQ(lent[0].field, 8);
  // An owned one goes with the record (the leak check sees it otherwise).
  CALL_ARGS* owned = call_args_new()->init_list(3, new CALL_ARG[3]{}, 1);
  call_args_destroy(owned);
  CALL_ARGS* owned24 = call_args_new()->init_list24(2, new CALL_ARG24[2]{}, 1);
  call_args_destroy(owned24);
  CALL_ARGS* count = call_args_new()->init_count(5);
  EXPECT_EQ(count->owner, 0);
  call_args_destroy(count);
  // Destroying null must do nothing.
  call_args_destroy(nullptr);
}

}  // namespace
