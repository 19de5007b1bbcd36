#include "fm/Memory/memisam.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Rec {
  int32_t id;
  int32_t group;
  char name[8];
};

Rec make(int32_t id, int32_t group, const char* name = "") {
  Rec r{};
  r.id = id;
  r.group = group;
  std::memcpy(r.name, name, strnlen(name, sizeof r.name));
  return r;
}

const MEMISAM_SEG_DEF kId[] = {{0, 4, 'N', 0}};
const MEMISAM_SEG_DEF kGroup[] = {{4, 4, 'N', 0}};
const MEMISAM_SEG_DEF kName[] = {{8, 8, 'A', MEMISAM_SEG_NOCASE}};

class MemIsam : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(memisam_start(-1, 8, 0, nullptr), 0);
    hdl = open_file("Test file", 0);
    ASSERT_GE(hdl, 0);
  }
  void TearDown() override {
    memisam_cursor_free(&cur);
    memisam_close(hdl);
    memisam_stop();
  }
  int32_t open_file(const char* name, uint8_t name_key_flags) {
    keys[0] = {MEMISAM_KEY_UNIQUE, 1, kId};
    keys[1] = {0, 1, kGroup};
    keys[2] = {name_key_flags, 1, kName};
    MEMISAM_DEF def{name, sizeof(Rec), 3, keys, 0, 0};
    memisam_cursor_free(&cur);
    return memisam_open(&def, &cur);
  }
  int32_t insert(const Rec& r) { return _insert(hdl, &cur, &r); }
  // Reads with a search value and returns the result; *out gets the buffer.
  int32_t get(uint16_t key, int32_t mode, Rec* io) { return _get(hdl, &cur, key, mode, io); }
  // Ids read by repeating mode (NEXT or PREV) after a first read.
  std::vector<int32_t> walk(uint16_t key, int32_t first, int32_t step) {
    std::vector<int32_t> ids;
    Rec r{};
    for (int32_t rc = get(key, first, &r); rc == 0; rc = get(key, step, &r)) ids.push_back(r.id);
    return ids;
  }

  MEMISAM_KEY_DEF keys[3];
  MEMISAM_CURSOR cur{};
  int32_t hdl = -1;
};

TEST(MemIsamModule, CallsBeforeStartAndOnClosedFiles) {
  MEMISAM_CURSOR c{};
  MEMISAM_KEY_DEF k{0, 1, kId};
  MEMISAM_DEF def{"x", sizeof(Rec), 1, &k, 0, 0};
  Rec r = make(1, 1);
  EXPECT_EQ(memisam_ready(), 0);
  EXPECT_EQ(memisam_stop(), MEMISAM_NOT_STARTED);
  EXPECT_EQ(memisam_open(&def, &c), MEMISAM_NOT_STARTED);
  EXPECT_EQ(_insert(0, &c, &r), MEMISAM_NOT_STARTED);
  EXPECT_EQ(_get(0, &c, 0, MEMISAM_FIRST, &r), MEMISAM_NOT_STARTED);
  EXPECT_EQ(memisam_current_isn(&c), MEMISAM_NO_CURRENT);

  ASSERT_EQ(memisam_start(-1, 8, 2, nullptr), 0);
  ASSERT_EQ(memisam_start(-1, 8, 0, nullptr), 0);  // counted
  EXPECT_NE(memisam_ready(), 0);
  memisam_cursor_init(&c, 7);
  EXPECT_EQ(_get(7, &c, 0, MEMISAM_FIRST, &r), MEMISAM_NOT_OPEN);
  EXPECT_EQ(_get(-1, &c, 0, MEMISAM_FIRST, &r), MEMISAM_NOT_OPEN);
  EXPECT_EQ(_delete(1, &c), MEMISAM_NOT_OPEN);
  EXPECT_EQ(memisam_close(1), MEMISAM_NOT_OPEN);
  EXPECT_EQ(memisam_current_isn(&c), -1);

  auto open = [&](const MEMISAM_DEF* d) {
    memisam_cursor_free(&c);
    return memisam_open(d, &c);
  };
  // Table of two slots: the third name is refused, a shared name is not.
  int32_t a = open(&def);
  MEMISAM_DEF def_b = def;
  def_b.name = "y";
  int32_t b = open(&def_b);
  def_b.name = "z";
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 1);
  EXPECT_EQ(open(&def_b), MEMISAM_TABLE_FULL);
  def_b.name = "X";
  EXPECT_EQ(open(&def_b), a);
  EXPECT_EQ(memisam_close(a), 0);
  EXPECT_EQ(memisam_close(a), MEMISAM_NOT_OPEN);
  def_b.name = "z";
  EXPECT_EQ(open(&def_b), a);  // the closed slot is reused
  memisam_cursor_free(&c);
  memisam_close(a);
  memisam_close(b);
  EXPECT_EQ(memisam_stop(), 0);
  EXPECT_NE(memisam_ready(), 0);
  EXPECT_EQ(memisam_stop(), 0);
  EXPECT_EQ(memisam_ready(), 0);
}

TEST(MemIsamModule, BadDefinitionsAreRefusedAndFreeTheSlot) {
  ASSERT_EQ(memisam_start(-1, 8, 0, nullptr), 0);
  struct Case {
    MEMISAM_SEG_DEF seg;
    int32_t record_length;
  } cases[] = {
      {{0, 4, 'X', 0}, 16},  // unknown type
      {{0, 3, 'N', 0}, 16},  // integer of 3 bytes
      {{0, 2, 'F', 0}, 16},  // float of 2 bytes
      {{0, 4, 'P', 0}, 16},  // a pointer does not fit 4 bytes
      {{12, 8, 'A', 0}, 16}, // past the record
      {{-1, 4, 'B', 0}, 16},
      {{0, 4, 'N', 0}, 0},   // no record
  };
  for (const Case& c : cases) {
    MEMISAM_KEY_DEF k{0, 1, &c.seg};
    MEMISAM_DEF def{"bad", c.record_length, 1, &k, 0, 0};
    MEMISAM_CURSOR cur{};
    EXPECT_EQ(memisam_open(&def, &cur), MEMISAM_BAD_DEFINITION) << c.seg.type << c.seg.length;
  }
  std::string long_name(264, 'n');
  MEMISAM_KEY_DEF k{0, 1, kId};
  MEMISAM_DEF def{long_name.c_str(), 16, 1, &k, 0, 0};
  MEMISAM_CURSOR cur{};
  EXPECT_EQ(memisam_open(&def, &cur), MEMISAM_BAD_DEFINITION);
  def.name = "good";
  EXPECT_EQ(memisam_open(&def, &cur), 0);
  memisam_cursor_free(&cur);
  memisam_stop();  // the last stop frees the open file too
}

TEST_F(MemIsam, DuplicatesComeBackInInsertionOrderForwardsAndReversedBackwards) {
  int32_t groups[] = {5, 7, 3, 7, 7, 5, 9, 7};
  for (int32_t i = 0; i < 8; ++i) ASSERT_EQ(insert(make(i + 1, groups[i])), 0);
  EXPECT_EQ(walk(1, MEMISAM_FIRST, MEMISAM_NEXT), (std::vector<int32_t>{3, 1, 6, 2, 4, 5, 8, 7}));
  EXPECT_EQ(walk(1, MEMISAM_LAST, MEMISAM_PREV), (std::vector<int32_t>{7, 8, 5, 4, 2, 6, 1, 3}));
  Rec r = make(0, 7);
  ASSERT_EQ(get(1, MEMISAM_EQ, &r), 0);
  EXPECT_EQ(r.id, 2);  // the first of the equal ones
  std::vector<int32_t> from_eq{r.id};
  while (get(1, MEMISAM_NEXT, &r) == 0) from_eq.push_back(r.id);
  EXPECT_EQ(from_eq, (std::vector<int32_t>{2, 4, 5, 8, 7}));
  EXPECT_EQ(get(1, MEMISAM_NEXT, &r), MEMISAM_EOF);
  r = make(0, 7);
  ASSERT_EQ(get(1, MEMISAM_LT, &r), 0);
  EXPECT_EQ(r.id, 6);  // just before the equal ones
  r = make(0, 7);
  ASSERT_EQ(get(1, MEMISAM_LE, &r), 0);
  EXPECT_EQ(r.id, 8);  // the last equal one, so PREV walks the equal ones back
  ASSERT_EQ(get(1, MEMISAM_PREV, &r), 0);
  EXPECT_EQ(r.id, 5);
  r = make(0, 7);
  ASSERT_EQ(get(1, MEMISAM_GE, &r), 0);
  EXPECT_EQ(r.id, 2);
  ASSERT_EQ(get(1, MEMISAM_FIRST, &r), 0);
  EXPECT_EQ(get(1, MEMISAM_PREV, &r), MEMISAM_NOT_FOUND);
}

TEST_F(MemIsam, ExactNeighbourAndMissingReads) {
  for (int32_t id : {10, 20, 30}) ASSERT_EQ(insert(make(id, 0)), 0);
  struct Case {
    int32_t mode, value, result, id;
  } cases[] = {
      {MEMISAM_EQ, 20, 0, 20},   {MEMISAM_EQ, 15, MEMISAM_NEAR_GREATER, -1},
      {MEMISAM_EQ, 35, MEMISAM_NEAR_SMALLER, -1}, {MEMISAM_EQ, 5, MEMISAM_NEAR_GREATER, -1},
      {MEMISAM_GE, 15, 0, 20},   {MEMISAM_GE, 20, 0, 20},  {MEMISAM_GE, 5, 0, 10},
      {MEMISAM_GE, 25, 0, 30},   {MEMISAM_GE, 35, MEMISAM_NOT_FOUND, -1},
      {MEMISAM_LE, 15, 0, 10},   {MEMISAM_LE, 30, 0, 30},  {MEMISAM_LE, 35, 0, 30},
      {MEMISAM_LE, 5, MEMISAM_NOT_FOUND, -1},
      {MEMISAM_LT, 20, 0, 10},   {MEMISAM_LT, 25, 0, 20},  {MEMISAM_LT, 99, 0, 30},
      {MEMISAM_LT, 10, MEMISAM_NOT_FOUND, -1},
      {MEMISAM_GT, 10, MEMISAM_BAD_MODE, -1},    {42, 10, MEMISAM_BAD_MODE, -1},
  };
  for (const Case& c : cases) {
    Rec r = make(c.value, 0, "probe");
    EXPECT_EQ(get(0, c.mode, &r), c.result) << c.mode << " " << c.value;
    EXPECT_EQ(r.id, c.id < 0 ? c.value : c.id) << c.mode << " " << c.value;  // nothing copied on failure
    if (c.id < 0) {
      EXPECT_STREQ(r.name, "probe");
    }
  }
  // EQ that misses leaves the cursor on the nearest record.
  Rec r = make(15, 0);
  ASSERT_EQ(get(0, MEMISAM_EQ, &r), MEMISAM_NEAR_GREATER);
  ASSERT_EQ(get(0, MEMISAM_NEXT, &r), 0);
  EXPECT_EQ(r.id, 30);
  // An empty key finds nothing.
  memisam_close(hdl);
  hdl = open_file("Empty", 0);
  r = make(1, 0);
  EXPECT_EQ(get(0, MEMISAM_EQ, &r), MEMISAM_NOT_FOUND);
  EXPECT_EQ(get(0, MEMISAM_FIRST, &r), MEMISAM_NOT_FOUND);
  EXPECT_EQ(get(0, MEMISAM_NEXT, &r), MEMISAM_NO_CURRENT);
}

TEST_F(MemIsam, ReadByRecordNumberChecksTheNumber) {
  for (int32_t id : {1, 2, 3}) ASSERT_EQ(insert(make(id, 0)), 0);
  Rec r = make(2, 0);
  ASSERT_EQ(get(0, MEMISAM_EQ, &r), 0);
  ASSERT_EQ(_delete(hdl, &cur), 0);
  for (int32_t isn : {-1, 1, 500, 501, 1 << 30, INT32_MIN}) {
    Rec probe{};
    probe.id = isn;
    EXPECT_EQ(get(0, MEMISAM_DIRECT, &probe), MEMISAM_NOT_FOUND) << isn;
    EXPECT_EQ(_get_direct(hdl, isn), nullptr) << isn;
  }
  Rec probe{};
  probe.id = 2;
  ASSERT_EQ(get(0, MEMISAM_DIRECT, &probe), 0);
  EXPECT_EQ(probe.id, 3);
  EXPECT_EQ(memisam_current_isn(&cur), 2);
  ASSERT_NE(_get_direct(hdl, 0), nullptr);
  Rec direct;  // records follow their slot's flag byte: not aligned
  std::memcpy(&direct, _get_direct(hdl, 0), sizeof direct);
  EXPECT_EQ(direct.id, 1);
  // The cursor read by number goes on by physical order, or by a key.
  ASSERT_EQ(get(0, MEMISAM_PREV, &probe), 0);
  EXPECT_EQ(probe.id, 1);
}

TEST_F(MemIsam, PhysicalOrderAndSearchWithoutKey) {
  for (int32_t id : {30, 10, 20}) ASSERT_EQ(insert(make(id, 0)), 0);
  EXPECT_EQ(walk(MEMISAM_NO_KEY, MEMISAM_FIRST, MEMISAM_NEXT), (std::vector<int32_t>{30, 10, 20}));
  EXPECT_EQ(walk(0, MEMISAM_STEP_FIRST, MEMISAM_STEP_NEXT), (std::vector<int32_t>{30, 10, 20}));
  EXPECT_EQ(walk(7, MEMISAM_LAST, MEMISAM_PREV), (std::vector<int32_t>{20, 10, 30}));
  EXPECT_EQ(walk(0, MEMISAM_STEP_LAST, MEMISAM_STEP_PREV), (std::vector<int32_t>{20, 10, 30}));
  Rec r{};
  ASSERT_EQ(get(MEMISAM_NO_KEY, MEMISAM_LAST, &r), 0);
  EXPECT_EQ(get(MEMISAM_NO_KEY, MEMISAM_STEP_NEXT, &r), MEMISAM_EOF);
  // EQ without a key compares whole records and leaves the cursor alone.
  r = make(10, 0);
  EXPECT_EQ(get(MEMISAM_NO_KEY, MEMISAM_EQ, &r), 0);
  EXPECT_EQ(memisam_current_isn(&cur), 2);
  r = make(10, 1);
  EXPECT_EQ(get(MEMISAM_NO_KEY, MEMISAM_EQ, &r), MEMISAM_NOT_FOUND);
  EXPECT_EQ(get(MEMISAM_NO_KEY, MEMISAM_GE, &r), MEMISAM_BAD_MODE);
}

TEST_F(MemIsam, UniqueKeyRefusalLeavesTheFileUnchanged) {
  ASSERT_EQ(insert(make(1, 4, "a")), 0);
  ASSERT_EQ(insert(make(2, 4, "b")), 0);
  EXPECT_EQ(memisam_current_isn(&cur), 1);
  EXPECT_EQ(insert(make(1, 4, "c")), MEMISAM_DUPLICATE);
  EXPECT_EQ(memisam_current_isn(&cur), 1);
  EXPECT_EQ(memisam_record_count(hdl), 2);
  EXPECT_EQ(walk(1, MEMISAM_FIRST, MEMISAM_NEXT), (std::vector<int32_t>{1, 2}));
  // The refused record's number goes to the next insert.
  ASSERT_EQ(insert(make(3, 4, "c")), 0);
  EXPECT_EQ(memisam_current_isn(&cur), 2);
  EXPECT_EQ(walk(1, MEMISAM_FIRST, MEMISAM_NEXT), (std::vector<int32_t>{1, 2, 3}));
}

TEST_F(MemIsam, UpdatesThatChangeKeys) {
  for (int32_t i = 1; i <= 4; ++i) ASSERT_EQ(insert(make(i * 10, i % 2, "n")), 0);
  Rec r = make(20, 0);
  ASSERT_EQ(get(0, MEMISAM_EQ, &r), 0);
  // Move record 20 to 25 and into group 1: it joins the end of that group.
  Rec u = make(25, 1, "moved");
  ASSERT_EQ(_update(hdl, &cur, &u), 0);
  r = make(20, 0);
  EXPECT_EQ(get(0, MEMISAM_EQ, &r), MEMISAM_NEAR_GREATER);
  r = make(25, 0);
  ASSERT_EQ(get(0, MEMISAM_EQ, &r), 0);
  EXPECT_STREQ(r.name, "moved");
  EXPECT_EQ(walk(0, MEMISAM_FIRST, MEMISAM_NEXT), (std::vector<int32_t>{10, 25, 30, 40}));
  EXPECT_EQ(walk(1, MEMISAM_FIRST, MEMISAM_NEXT), (std::vector<int32_t>{40, 10, 30, 25}));
  // A clash in the unique key keeps the old record in every key.
  r = make(25, 0);
  ASSERT_EQ(get(0, MEMISAM_EQ, &r), 0);
  u = make(30, 0, "clash");
  EXPECT_EQ(_update(hdl, &cur, &u), MEMISAM_DUPLICATE);
  EXPECT_EQ(walk(0, MEMISAM_FIRST, MEMISAM_NEXT), (std::vector<int32_t>{10, 25, 30, 40}));
  EXPECT_EQ(walk(1, MEMISAM_FIRST, MEMISAM_NEXT), (std::vector<int32_t>{40, 10, 30, 25}));
  r = make(25, 0);
  ASSERT_EQ(get(0, MEMISAM_EQ, &r), 0);
  EXPECT_STREQ(r.name, "moved");
  // Changing no key rewrites in place: the group order stays.
  u = make(25, 1, "MOVED");
  ASSERT_EQ(_update(hdl, &cur, &u), 0);
  r = make(0, 0, "moved");
  ASSERT_EQ(get(2, MEMISAM_EQ, &r), 0);  // name key ignores case
  EXPECT_STREQ(r.name, "MOVED");
  EXPECT_EQ(walk(1, MEMISAM_FIRST, MEMISAM_NEXT), (std::vector<int32_t>{40, 10, 30, 25}));
  MEMISAM_CURSOR fresh{};
  memisam_cursor_init(&fresh, hdl);
  EXPECT_EQ(_update(hdl, &fresh, &u), MEMISAM_NO_CURRENT);
  EXPECT_EQ(_delete(hdl, &fresh), MEMISAM_NO_CURRENT);
  memisam_cursor_free(&fresh);
}

TEST_F(MemIsam, DeletesReuseFreedNumbersLastFreedFirst) {
  for (int32_t i = 0; i < 5; ++i) ASSERT_EQ(insert(make(i, 0)), 0);
  Rec r{};
  r.id = 4;
  ASSERT_EQ(get(0, MEMISAM_DIRECT, &r), 0);
  ASSERT_EQ(_delete(hdl, &cur), 0);
  EXPECT_EQ(memisam_current_isn(&cur), -1);
  EXPECT_EQ(_delete(hdl, &cur), MEMISAM_NO_CURRENT);
  ASSERT_EQ(insert(make(40, 0)), 0);
  EXPECT_EQ(memisam_current_isn(&cur), 4);  // the last number again
  for (int32_t isn : {1, 3}) {
    r.id = isn;
    ASSERT_EQ(get(0, MEMISAM_DIRECT, &r), 0);
    ASSERT_EQ(_delete(hdl, &cur), 0);
  }
  EXPECT_EQ(memisam_record_count(hdl), 3);
  ASSERT_EQ(insert(make(50, 0)), 0);
  EXPECT_EQ(memisam_current_isn(&cur), 3);
  ASSERT_EQ(insert(make(60, 0)), 0);
  EXPECT_EQ(memisam_current_isn(&cur), 1);
  ASSERT_EQ(insert(make(70, 0)), 0);
  EXPECT_EQ(memisam_current_isn(&cur), 5);
  EXPECT_EQ(walk(0, MEMISAM_FIRST, MEMISAM_NEXT), (std::vector<int32_t>{0, 2, 40, 50, 60, 70}));
}

// Deleting while reading on: NEXT goes on with the record after the deleted
// one and PREV with the one before it, in every key and in physical order.
TEST_F(MemIsam, ReadingOnAfterADeleteLosesNothing) {
  const int32_t n = 300;
  for (int32_t i = 0; i < n; ++i) ASSERT_EQ(insert(make((i * 37) % n, i % 7)), 0);
  for (uint16_t key : {uint16_t{0}, uint16_t{1}, MEMISAM_NO_KEY}) {
    std::vector<int32_t> before = walk(key, MEMISAM_FIRST, MEMISAM_NEXT);
    ASSERT_EQ(static_cast<int32_t>(before.size()), memisam_record_count(hdl));
    std::vector<int32_t> seen, kept;
    Rec r{};
    int32_t i = 0;
    for (int32_t rc = get(key, MEMISAM_FIRST, &r); rc == 0; rc = get(key, MEMISAM_NEXT, &r), ++i) {
      seen.push_back(r.id);
      if (i % 3 == 1)
        ASSERT_EQ(_delete(hdl, &cur), 0);
      else
        kept.push_back(r.id);
    }
    EXPECT_EQ(seen, before) << key;
    EXPECT_EQ(walk(key, MEMISAM_FIRST, MEMISAM_NEXT), kept) << key;
    // Backwards the same way.
    std::vector<int32_t> back_before = walk(key, MEMISAM_LAST, MEMISAM_PREV), back_seen;
    i = 0;
    for (int32_t rc = get(key, MEMISAM_LAST, &r); rc == 0; rc = get(key, MEMISAM_PREV, &r), ++i) {
      back_seen.push_back(r.id);
      if (i % 4 == 0) {
        ASSERT_EQ(_delete(hdl, &cur), 0);
      }
    }
    EXPECT_EQ(back_seen, back_before) << key;
    for (int32_t j = 0; j < n; ++j) {
      Rec x = make(j + 1000 * (key + 1), j % 5);
      insert(x);
    }
  }
}

TEST_F(MemIsam, KeyBuiltOnDemandLivesUntilTheNextChange) {
  memisam_close(hdl);
  hdl = open_file("Demand", MEMISAM_KEY_DISABLED);
  ASSERT_GE(hdl, 0);
  const char* names[] = {"delta", "alpha", "Charlie", "bravo"};
  for (int32_t i = 0; i < 4; ++i) ASSERT_EQ(insert(make(i, 0, names[i])), 0);
  Rec r = make(0, 0, "alpha");
  EXPECT_EQ(get(2, MEMISAM_EQ, &r), MEMISAM_DISABLED);
  EXPECT_EQ(get(2, MEMISAM_FIRST, &r), MEMISAM_NOT_FOUND);  // empty tree
  ASSERT_EQ(_enable_key(hdl, &cur, 2), 0);
  EXPECT_EQ(walk(2, MEMISAM_FIRST, MEMISAM_NEXT), (std::vector<int32_t>{1, 3, 2, 0}));
  r = make(0, 0, "CHARLIE");
  ASSERT_EQ(get(2, MEMISAM_EQ, &r), 0);
  EXPECT_EQ(r.id, 2);
  ASSERT_EQ(_enable_key(hdl, &cur, 2), 0);  // already built: nothing to do
  EXPECT_EQ(_enable_key(hdl, &cur, 3), MEMISAM_BAD_MODE);
  ASSERT_EQ(insert(make(9, 0, "echo")), 0);
  r = make(0, 0, "alpha");
  EXPECT_EQ(get(2, MEMISAM_EQ, &r), MEMISAM_DISABLED);
  ASSERT_EQ(_enable_key(hdl, &cur, 2), 0);
  EXPECT_EQ(walk(2, MEMISAM_FIRST, MEMISAM_NEXT), (std::vector<int32_t>{1, 3, 2, 0, 9}));
}

TEST_F(MemIsam, KeyZeroBuiltOnDemandFromTheRecords) {
  memisam_close(hdl);
  memisam_cursor_free(&cur);
  keys[0] = {MEMISAM_KEY_DISABLED, 1, kId};
  MEMISAM_DEF def{"Demand0", sizeof(Rec), 1, keys, 0, 0};
  hdl = memisam_open(&def, &cur);
  for (int32_t id : {3, 1, 2}) ASSERT_EQ(insert(make(id, 0)), 0);
  ASSERT_EQ(_enable_key(hdl, &cur, 0), 0);
  EXPECT_EQ(walk(0, MEMISAM_FIRST, MEMISAM_NEXT), (std::vector<int32_t>{1, 2, 3}));
}

TEST_F(MemIsam, TreeIsRebuiltBalancedWhenItGrowsTooDeep) {
  for (int32_t i = 0; i < 500; ++i) ASSERT_EQ(insert(make(i, 0)), 0);
  EXPECT_EQ(memisam_key_depth(hdl, 0), 500);  // ascending keys make a list
  ASSERT_EQ(insert(make(500, 0)), 0);
  EXPECT_EQ(memisam_key_depth(hdl, 0), 9);  // 501 nodes rebuilt balanced
  for (int32_t i = 501; i < 100000; ++i) ASSERT_EQ(insert(make(i, i % 3)), 0);
  int32_t depth = memisam_key_depth(hdl, 0);
  EXPECT_LE(depth, static_cast<int32_t>(50 * std::log(100000.0)) + 18);
  EXPECT_GE(depth, 17);
  EXPECT_LE(memisam_key_depth(hdl, 1), 3);  // three chains of duplicates
  Rec r{};
  for (int32_t i = 0; i < 100000; i += 997) {
    r = make(i, 0);
    ASSERT_EQ(get(0, MEMISAM_EQ, &r), 0);
    ASSERT_EQ(r.id, i);
  }
  int32_t count = 0, last = -1;
  for (int32_t rc = get(0, MEMISAM_FIRST, &r); rc == 0; rc = get(0, MEMISAM_NEXT, &r), ++count) {
    ASSERT_GT(r.id, last);
    last = r.id;
  }
  EXPECT_EQ(count, 100000);
  // Descending loads are rebuilt too.
  memisam_close(hdl);
  hdl = open_file("Descending", 0);
  for (int32_t i = 5000; i > 0; --i) ASSERT_EQ(insert(make(i, 0)), 0);
  EXPECT_LE(memisam_key_depth(hdl, 0), static_cast<int32_t>(50 * std::log(5000.0)) + 14);
}

TEST(MemIsamSegments, EveryTypeOrders) {
  ASSERT_EQ(memisam_start(-1, 8, 0, nullptr), 0);
  struct R {
    int8_t n1;
    int16_t n2;
    float f4;
    double f8;
    char a[6];
    unsigned char b[3];
    const char* p;
  };
  const char* texts[] = {"pear", "Apple", "fig", "apple2"};
  std::vector<R> rows;
  for (int i = 0; i < 4; ++i) {
    R r{};
    r.n1 = static_cast<int8_t>(i % 2 ? -i : i * 10);
    r.n2 = static_cast<int16_t>(i % 2 ? 1000 * i : -300 * i);
    r.f4 = i == 2 ? NAN : 1.5f * static_cast<float>(i % 3);
    r.f8 = -0.25 * i;
    std::memcpy(r.a, texts[i], strnlen(texts[i], sizeof r.a));
    r.b[0] = static_cast<unsigned char>(200 - i);
    r.p = texts[i];
    rows.push_back(r);
  }
  auto at = [](std::size_t off) { return static_cast<int32_t>(off); };
  const MEMISAM_SEG_DEF s_n1{at(offsetof(R, n1)), 1, 'N', 0}, s_n2{at(offsetof(R, n2)), 2, 'N', 0},
      s_f4{at(offsetof(R, f4)), 4, 'F', 0}, s_f8{at(offsetof(R, f8)), 8, 'F', MEMISAM_SEG_DESCENDING},
      s_a{at(offsetof(R, a)), 6, 'A', MEMISAM_SEG_NOCASE}, s_b{at(offsetof(R, b)), 3, 'B', 0},
      s_p{at(offsetof(R, p)), at(sizeof(char*)), 'P', 0};
  struct Case {
    const MEMISAM_SEG_DEF* seg;
    std::vector<int> order;
  } cases[] = {
      {&s_n1, {3, 1, 0, 2}},  // -3, -1, 0, 20
      {&s_n2, {2, 0, 1, 3}},  // -600, 0, 1000, 3000
      {&s_f4, {0, 3, 1, 2}},  // 0, 0 (inserted later), 1.5, NaN last
      {&s_f8, {0, 1, 2, 3}},  // descending 0, -0.25, ...
      {&s_a, {1, 3, 2, 0}},   // "Apple" "apple2"(6 chars) "fig" "pear"
      {&s_b, {3, 2, 1, 0}},
      {&s_p, {1, 3, 2, 0}},   // case-sensitive: "Apple" < "apple2"
  };
  int n = 0;
  for (const Case& c : cases) {
    MEMISAM_KEY_DEF k{0, 1, c.seg};
    std::string name = "types" + std::to_string(n++);
    MEMISAM_DEF def{name.c_str(), sizeof(R), 1, &k, 0, 0};
    MEMISAM_CURSOR cur{};
    int32_t h = memisam_open(&def, &cur);
    ASSERT_GE(h, 0);
    for (const R& r : rows) ASSERT_EQ(_insert(h, &cur, &r), 0);
    std::vector<int> got;
    R r{};
    for (int32_t rc = _get(h, &cur, 0, MEMISAM_FIRST, &r); rc == 0; rc = _get(h, &cur, 0, MEMISAM_NEXT, &r))
      got.push_back(memisam_current_isn(&cur));
    EXPECT_EQ(got, c.order) << c.seg->type << c.seg->length;
    memisam_cursor_free(&cur);
    memisam_close(h);
  }
  memisam_stop();
}

TEST(MemIsamSegments, CollationTableOrdersTextUnlessTheKeyOptsOut) {
  uint8_t table[256];
  for (int i = 0; i < 256; ++i) table[i] = static_cast<uint8_t>(255 - i);  // reversed
  ASSERT_EQ(memisam_start(-1, 8, 0, table), 0);
  const MEMISAM_SEG_DEF seg{0, 4, 'A', 0};
  for (uint8_t flags : {uint8_t{0}, MEMISAM_KEY_NO_COLLATE}) {
    MEMISAM_KEY_DEF k{flags, 1, &seg};
    MEMISAM_DEF def{flags ? "plain" : "collated", 4, 1, &k, 0, 0};
    MEMISAM_CURSOR cur{};
    int32_t h = memisam_open(&def, &cur);
    ASSERT_GE(h, 0);
    for (const char* t : {"abc", "b", "ab"}) {
      char rec[4] = {};
      std::memcpy(rec, t, strnlen(t, sizeof rec));
      ASSERT_EQ(_insert(h, &cur, rec), 0);
    }
    std::vector<std::string> got;
    char buf[5] = {};
    for (int32_t rc = _get(h, &cur, 0, MEMISAM_FIRST, buf); rc == 0; rc = _get(h, &cur, 0, MEMISAM_NEXT, buf))
      got.emplace_back(buf, strnlen(buf, 4));
    if (flags)
      EXPECT_EQ(got, (std::vector<std::string>{"ab", "abc", "b"}));
    else
      EXPECT_EQ(got, (std::vector<std::string>{"b", "ab", "abc"}));
    memisam_cursor_free(&cur);
  }
  memisam_stop();
}

TEST(MemIsamTrace, OperationsWriteEntryAndExitLines) {
  std::vector<std::string> lines;
  loggw_sink old = loggw_set_sink([&](LOGGW_HANDLE h, double ctx, const std::string& line) {
    EXPECT_EQ(h, 3);
    EXPECT_EQ(ctx, -1.0);
    lines.push_back(line);
  });
  ASSERT_EQ(memisam_start(3, 1, 0, nullptr), 0);
  MEMISAM_KEY_DEF k{MEMISAM_KEY_UNIQUE, 1, kId};
  MEMISAM_DEF def{"traced", sizeof(Rec), 1, &k, 0, 0};
  MEMISAM_CURSOR cur{};
  int32_t h = memisam_open(&def, &cur);
  Rec r = make(1, 2);
  _insert(h, &cur, &r);
  _insert(h, &cur, &r);
  _get(h, &cur, 0, MEMISAM_FIRST, &r);
  _delete(h, &cur);
  memisam_cursor_free(&cur);
  memisam_stop();
  loggw_set_sink(old);
  auto has = [&](const std::string& s) {
    for (const auto& l : lines)
      if (l == s) return true;
    return false;
  };
  EXPECT_TRUE(has("\n+_insert () hdl = 0"));
  EXPECT_TRUE(has("-_insert () OK"));
  EXPECT_TRUE(has("-_insert () duplicate key"));
  EXPECT_TRUE(has("\n+_get (FIRST) hdl = 0"));
  EXPECT_TRUE(has("+_get_first () traced, key #0"));
  EXPECT_TRUE(has("-_delete () OK,  pos = 0"));
}

TEST_F(MemIsam, SecondCursorSeesChangesOfTheFirst) {
  for (int32_t i = 0; i < 10; ++i) ASSERT_EQ(insert(make(i, 0)), 0);
  MEMISAM_CURSOR other{};
  ASSERT_EQ(open_file("TEST FILE", 0), hdl);  // shares, and sets up cur afresh
  memisam_cursor_init(&other, hdl);
  Rec r = make(4, 0);
  ASSERT_EQ(_get(hdl, &other, 0, MEMISAM_EQ, &r), 0);
  // cur deletes the records on both sides of other's position.
  for (int32_t id : {3, 5}) {
    r = make(id, 0);
    ASSERT_EQ(get(0, MEMISAM_EQ, &r), 0);
    ASSERT_EQ(_delete(hdl, &cur), 0);
  }
  ASSERT_EQ(_get(hdl, &other, 0, MEMISAM_NEXT, &r), 0);
  EXPECT_EQ(r.id, 6);
  ASSERT_EQ(_get(hdl, &other, 0, MEMISAM_PREV, &r), 0);
  EXPECT_EQ(r.id, 4);
  ASSERT_EQ(_get(hdl, &other, 0, MEMISAM_PREV, &r), 0);
  EXPECT_EQ(r.id, 2);
  // other's record deleted by cur: NEXT reports it gone.
  r = make(2, 0);
  ASSERT_EQ(get(0, MEMISAM_EQ, &r), 0);
  ASSERT_EQ(_delete(hdl, &cur), 0);
  EXPECT_EQ(_get(hdl, &other, 0, MEMISAM_NEXT, &r), MEMISAM_NOT_FOUND);
  // A cursor of a closed and reopened file starts afresh.
  memisam_close(hdl);
  hdl = open_file("Other", 0);
  EXPECT_EQ(_get(hdl, &other, 0, MEMISAM_NEXT, &r), MEMISAM_NO_CURRENT);
  memisam_cursor_free(&other);
}

}  // namespace
