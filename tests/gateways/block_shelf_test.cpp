// Two pieces of the SQL gateways' row road: the module's kept blocks of the
// cursor records and a direct plan's row steps by group.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include "gateways/sql_common.h"

namespace {

// A block given back is handed out again for its own size only; a full
// shelf gives the next block to the allocator; every block is usable.
TEST(BlockShelf, KeepsAFewBlocksForTheirOwnSize) {
  sqlgw::BLOCK_SHELF shelf;
  void* a = shelf.take(2000);
  void* b = shelf.take(2000);
  ASSERT_NE(a, b);
  shelf.keep(a, 2000);
  EXPECT_EQ(shelf.count, 1);
  void* other = shelf.take(64);  // another size: a fresh block
  EXPECT_NE(other, a);
  EXPECT_EQ(shelf.count, 1);
  shelf.keep(other, 64);
  EXPECT_EQ(shelf.take(2000), a);
  EXPECT_EQ(shelf.take(64), other);
  EXPECT_EQ(shelf.count, 0);
  std::vector<void*> blocks{a, b, other};
  for (int i = 0; i < sqlgw::BLOCK_SHELF::KEPT + 2; ++i) blocks.push_back(shelf.take(2000));
  for (void* p : blocks) std::memset(p, 0x5A, p == other ? 64 : 2000);
  for (void* p : blocks) shelf.keep(p, p == other ? 64 : 2000);
  EXPECT_EQ(shelf.count, sqlgw::BLOCK_SHELF::KEPT);  // the rest went back; the shelf frees what it keeps
  shelf.keep(nullptr, 2000);
  EXPECT_EQ(shelf.count, sqlgw::BLOCK_SHELF::KEPT);
}

// The steps of a plan are its columns, each once, in the group of its form
// and in plan order within the group, with what the row's write reads.
TEST(DirectSteps, EveryColumnInTheGroupOfItsFormInPlanOrder) {
  const std::vector<std::vector<uint8_t>> plans = {
      {},
      {FM_DIRECT_NONE},
      {FM_DIRECT_TEXT, FM_DIRECT_S4, FM_DIRECT_F8, FM_DIRECT_NONE, FM_DIRECT_LOGICAL},
      {FM_DIRECT_F8, FM_DIRECT_F8, FM_DIRECT_TEXT, FM_DIRECT_NONE, FM_DIRECT_TEXT, FM_DIRECT_S4, FM_DIRECT_S4},
      {FM_DIRECT_NONE, FM_DIRECT_LOGICAL, FM_DIRECT_NONE, FM_DIRECT_TEXT},
      {FM_DIRECT_S1, FM_DIRECT_U2, FM_DIRECT_S4, FM_DIRECT_U1, FM_DIRECT_S2, FM_DIRECT_F8},
  };
  auto group_of = [](uint8_t form) {
    if (form == FM_DIRECT_TEXT) return sqlgw::DIRECT_STEPS::TEXTS;
    if (form == FM_DIRECT_S4) return sqlgw::DIRECT_STEPS::WORDS;
    if (form == FM_DIRECT_F8) return sqlgw::DIRECT_STEPS::FLOATS;
    if (form == FM_DIRECT_NONE) return sqlgw::DIRECT_STEPS::STORED;
    return sqlgw::DIRECT_STEPS::INTS;
  };
  sqlgw::DIRECT_STEPS steps;  // made again for each plan, as a cursor does
  for (const std::vector<uint8_t>& forms : plans) {
    std::vector<sqlgw::COLUMN> plan;
    for (std::size_t i = 0; i < forms.size(); ++i) {
      sqlgw::COLUMN c{};
      c.direct = forms[i];
      c.to = static_cast<int32_t>(100 + i);
      c.length = static_cast<int32_t>(i + 1);
      c.room = static_cast<int32_t>(2 * i + 1);
      c.pad = ' ';
      plan.push_back(c);
    }
    steps.make(plan);
    std::map<int, std::vector<int>> want;  // group: the plan's indexes
    for (std::size_t i = 0; i < forms.size(); ++i) want[group_of(forms[i])].push_back(static_cast<int>(i));
    std::size_t seen = 0;
    for (int g = 0; g < sqlgw::DIRECT_STEPS::GROUPS; ++g) {
      std::vector<int> got;
      for (const sqlgw::DIRECT_STEP& s : steps.group(static_cast<sqlgw::DIRECT_STEPS::GROUP>(g))) {
        got.push_back(s.i);
        ASSERT_EQ(s.c, &plan[static_cast<std::size_t>(s.i)]);
        EXPECT_EQ(s.form, forms[static_cast<std::size_t>(s.i)]);
        EXPECT_EQ(s.to, 100 + s.i);
        EXPECT_EQ(s.length, s.i + 1);
        EXPECT_EQ(s.room, 2 * s.i + 1);
        ++seen;
      }
      EXPECT_EQ(got, want[g]) << "group " << g << " of a plan of " << forms.size();
    }
    EXPECT_EQ(seen, forms.size());
  }
}

}  // namespace
