// The input form's distribution over real field records: the separated,
// delimited and column layouts, null display texts, logical range words,
// and a failed read that stores nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rt/ops/op_input.h"
#include "rt/ops/ops_rig.h"

namespace {

class OpInput : public ::testing::Test {
 protected:
  OPS_RIG rig;
  static std::vector<INPUT_ITEM> items(int n) {
    std::vector<INPUT_ITEM> v;
    for (int i = 1; i <= n; ++i) {
      INPUT_ITEM it;
      it.field = i;
      v.push_back(it);
    }
    return v;
  }
};

TEST_F(OpInput, SeparatedValuesMayBeQuoted) {
  RIG_TASK& t = rig.open('B', {{'A', 4}, {'A', 4}, {'A', 4}});
  input_distribute(rig.rt, {"ab,\"c,d\",e,"}, 20, items(3), 'S', ',', true);
  EXPECT_EQ(t.text(1), "ab  ");
  EXPECT_EQ(t.text(2), "c,d ");
  EXPECT_EQ(t.text(3), "e   ");
}

TEST_F(OpInput, DelimitedValuesStopWhereNoSeparatorFollows) {
  RIG_TASK& t = rig.open('B', {{'A', 2}, {'A', 2}, {'A', 2, "zz"}});
  input_distribute(rig.rt, {"|a|b|"}, 10, items(3), 'D', '|', true);
  EXPECT_EQ(t.text(1), "a ");
  EXPECT_EQ(t.text(2), "b ");
  EXPECT_EQ(t.text(3), "zz");  // the distribution ended before it
}

TEST_F(OpInput, ColumnsNullDisplayAndLogicalWords) {
  RIG_TASK& t = rig.open('B', {{'A', 3}, {'A', 4}, {'B'}, {'B'}, {'N'}});
  t.fdefs[1]->allow_null = 1;
  char null_text[] = "NULL";
  char* const kept = t.fdefs[1]->null_display;  // the record's own text, put back below
  t.fdefs[1]->null_display = null_text;
  std::vector<INPUT_ITEM> it = items(5);
  const int cols[5][2] = {{0, 3}, {3, 4}, {7, 1}, {8, 2}, {10, 4}};
  for (int i = 0; i < 5; ++i) {
    it[static_cast<std::size_t>(i)].column = cols[i][0];
    it[static_cast<std::size_t>(i)].width = cols[i][1];
  }
  t.values[2][0] = 0;
  t.values[3][0] = 1;
  input_distribute(rig.rt, {"abcNULLyno  42"}, 14, it, 'C', 0, true);
  EXPECT_EQ(t.text(1), "abc");
  EXPECT_EQ(t.nulls[1], 1);     // the null display text stores null
  EXPECT_EQ(t.values[2][0], 1);  // "y": a leading part of YES
  EXPECT_EQ(t.values[3][0], 0);  // "no"
  EXPECT_EQ(t.number(5), 42);
  // Where null is not allowed the text itself is stored.
  t.fdefs[1]->allow_null = 0;
  input_distribute(rig.rt, {"abcNULLyno  42"}, 14, it, 'C', 0, true);
  EXPECT_EQ(t.nulls[1], 0);
  EXPECT_EQ(t.text(2), "NULL");
  t.fdefs[1]->null_display = kept;
}

TEST_F(OpInput, AFailedReadStoresNothing) {
  RIG_TASK& t = rig.open('B', {{'A', 4, "keep"}});
  t.st().rec_modified = 0;
  input_distribute(rig.rt, {""}, 10, items(1), 'S', ',', false);
  EXPECT_EQ(t.text(1), "keep");
  EXPECT_EQ(t.st().rec_modified, 0);
}

}  // namespace
