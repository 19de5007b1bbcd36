#include "fm/Memory/memisam.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "fm/Memory/knode_check.h"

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
  // The id of the cursor's record, -1 when it has none.
  int32_t id_at_cursor() {
    const void* p = _get_direct(hdl, memisam_current_isn(&cur));
    Rec r{};
    if (!p) return -1;
    std::memcpy(&r, p, sizeof r);
    return r.id;
  }
  int32_t depth(uint16_t key) { return knode_check::tree_depth(memisam_key_root(hdl, key)); }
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
  ASSERT_EQ(get(1, MEMISAM_LE, &r), 0);
  EXPECT_EQ(r.id, 2);  // the first of the equal ones too
  ASSERT_EQ(get(1, MEMISAM_PREV, &r), 0);
  EXPECT_EQ(r.id, 6);
  r = make(0, 7);
  ASSERT_EQ(get(1, MEMISAM_GE, &r), 0);
  EXPECT_EQ(r.id, 2);
  ASSERT_EQ(get(1, MEMISAM_FIRST, &r), 0);
  EXPECT_EQ(get(1, MEMISAM_PREV, &r), MEMISAM_NOT_FOUND);
}

// Groups inserted 7, 3, 5, 5, 5, 9, 9 (ids 1 to 7) make the tree: 7 (id 1) at
// the root, 3 (id 2) on its left with 5 (ids 3, 4, 5) on the right of that,
// 9 (ids 6, 7) on the root's right. The reads that end between values or on a
// chain follow the nodes.
TEST_F(MemIsam, NeighbourReadsOnChainsFollowTheTree) {
  for (int32_t i = 0; i < 7; ++i) ASSERT_EQ(insert(make(i + 1, std::vector<int32_t>{7, 3, 5, 5, 5, 9, 9}[i])), 0);
  ASSERT_EQ(walk(1, MEMISAM_FIRST, MEMISAM_NEXT), (std::vector<int32_t>{2, 3, 4, 5, 1, 6, 7}));
  struct Case {
    int32_t mode, group, result, id;
  } cases[] = {
      {MEMISAM_LT, 7, 0, 5},   // exact, with a left subtree: its greatest record, the chain's end
      {MEMISAM_LT, 9, 0, 1},   // exact, no left subtree: the nearest ancestor below
      {MEMISAM_LT, 8, 0, 1},   // ends on 9 (greater): the ancestor below
      {MEMISAM_LT, 6, 0, 3},   // ends on 5 (smaller): that node, the chain's head
      {MEMISAM_LT, 10, 0, 6},
      {MEMISAM_LT, 3, MEMISAM_NOT_FOUND, -1},
      {MEMISAM_LE, 5, 0, 3},   // the chain's head
      {MEMISAM_LE, 6, 0, 3},
      {MEMISAM_LE, 8, 0, 1},
      {MEMISAM_LE, 9, 0, 6},
      {MEMISAM_LE, 2, MEMISAM_NOT_FOUND, -1},
      {MEMISAM_GE, 4, 0, 3},
      {MEMISAM_GE, 6, 0, 1},
      {MEMISAM_GE, 10, MEMISAM_NOT_FOUND, -1},
      {MEMISAM_EQ, 4, MEMISAM_NEAR_GREATER, 3},  // the cursor stays on the last node visited
      {MEMISAM_EQ, 6, MEMISAM_NEAR_SMALLER, 3},
      {MEMISAM_EQ, 8, MEMISAM_NEAR_GREATER, 6},
      {MEMISAM_EQ, 2, MEMISAM_NEAR_GREATER, 2},
  };
  for (const Case& c : cases) {
    Rec r = make(-1, c.group, "probe");
    int32_t rc = get(1, c.mode, &r);
    EXPECT_EQ(rc, c.result) << c.mode << " " << c.group;
    if (rc == 0) {
      EXPECT_EQ(r.id, c.id) << c.mode << " " << c.group;
    } else {
      EXPECT_EQ(r.id, -1) << c.mode << " " << c.group;  // nothing copied
      if (c.id > 0) {
        EXPECT_EQ(memisam_current_isn(&cur), c.id - 1) << c.mode << " " << c.group;
      }
    }
  }
  // PREV from a head goes to the end of the chain before; from a member to the one before it.
  Rec r = make(0, 9);
  ASSERT_EQ(get(1, MEMISAM_LE, &r), 0);
  ASSERT_EQ(get(1, MEMISAM_PREV, &r), 0);
  EXPECT_EQ(r.id, 1);
  ASSERT_EQ(get(1, MEMISAM_PREV, &r), 0);
  EXPECT_EQ(r.id, 5);
  ASSERT_EQ(get(1, MEMISAM_PREV, &r), 0);
  EXPECT_EQ(r.id, 4);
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

// Ids inserted 50, 30, 70, 20, 40, 60, 80, 65, 10 make the tree
//   50: left 30, right 70;  30: left 20, right 40;  70: left 60, right 80;
//   20: left 10;  60: right 65.
// A delete leaves one node current for each key: NEXT reads that node, PREV
// the one before it; the record read becomes the cursor's.
TEST_F(MemIsam, DeleteLeavesTheNodeItNamesCurrent) {
  struct Case {
    const char* what;
    uint16_t key;
    int32_t deleted;  // id
    int32_t current;  // id of the node left current, -1 none
    int32_t prev;     // id PREV reads, -1: none (-52)
  } cases[] = {
      {"leaf, a right child: its parent", 0, 40, 30, 20},
      {"leaf, a left child: its parent", 0, 10, 20, -1},
      {"one child on the left: the child", 0, 20, 10, -1},
      {"one child on the right: the child", 0, 60, 65, 50},
      {"two children: the right child", 0, 70, 80, 65},
      {"the root with two children: the right child", 0, 50, 70, 65},
      {"a chain's end: the member before it", 1, 3, 2, 1},
      {"a chain member inside: the member before it", 1, 2, 1, 4},
      {"a chain's head: the next member", 1, 1, 2, 4},
  };
  const int32_t ids[] = {50, 30, 70, 20, 40, 60, 80, 65, 10};
  int n = 0;
  for (const Case& c : cases) {
    memisam_close(hdl);
    hdl = open_file(("Delete " + std::to_string(n++)).c_str(), 0);
    ASSERT_GE(hdl, 0);
    if (c.key == 0) {
      for (int32_t id : ids) ASSERT_EQ(insert(make(id, 0)), 0);
    } else {
      // Group 5: ids 1, 2, 3 in that order; group 3 before it: id 4.
      for (int32_t id : {1, 2, 3}) ASSERT_EQ(insert(make(id, 5)), 0);
      ASSERT_EQ(insert(make(4, 3)), 0);
    }
    Rec r = make(c.deleted, 5);
    if (c.key == 0) {
      ASSERT_EQ(get(0, MEMISAM_EQ, &r), 0) << c.what;
    } else {
      ASSERT_EQ(get(1, MEMISAM_EQ, &r), 0) << c.what;
      while (r.id != c.deleted) ASSERT_EQ(get(1, MEMISAM_NEXT, &r), 0) << c.what;
    }
    ASSERT_EQ(_delete(hdl, &cur), 0) << c.what;
    EXPECT_EQ(memisam_current_isn(&cur), -1) << c.what;
    MEMISAM_CURSOR saved = cur;  // read both ways from the same state
    saved.keys = new MEMISAM_CURSOR_KEY[cur.key_count];
    std::copy(cur.keys, cur.keys + cur.key_count, saved.keys);

    r = make(0, 0);
    ASSERT_EQ(get(c.key, MEMISAM_NEXT, &r), 0) << c.what;
    EXPECT_EQ(r.id, c.current) << c.what;
    EXPECT_EQ(id_at_cursor(), c.current) << c.what;  // the record read is the cursor's

    std::copy(saved.keys, saved.keys + cur.key_count, cur.keys);
    cur.isn = saved.isn;
    delete[] saved.keys;
    r = make(0, 0);
    int32_t rc = get(c.key, MEMISAM_PREV, &r);
    if (c.prev < 0) {
      EXPECT_EQ(rc, MEMISAM_NOT_FOUND) << c.what;
    } else {
      ASSERT_EQ(rc, 0) << c.what;
      EXPECT_EQ(r.id, c.prev) << c.what;
    }
    // Even a PREV that finds nothing leaves the cursor on the remembered node's record.
    EXPECT_EQ(id_at_cursor(), c.prev < 0 ? c.current : c.prev) << c.what;
  }
}

TEST_F(MemIsam, AfterDeletingTheLastRecordNothingIsCurrent) {
  ASSERT_EQ(insert(make(1, 1)), 0);
  ASSERT_EQ(_delete(hdl, &cur), 0);
  Rec r{};
  for (uint16_t key : {uint16_t{0}, uint16_t{1}}) {
    EXPECT_EQ(get(key, MEMISAM_NEXT, &r), MEMISAM_NO_CURRENT);
    EXPECT_EQ(get(key, MEMISAM_PREV, &r), MEMISAM_NO_CURRENT);
  }
  // Physical order has no remembered place either.
  for (int32_t i = 0; i < 3; ++i) ASSERT_EQ(insert(make(10 + i, 1)), 0);
  ASSERT_EQ(_delete(hdl, &cur), 0);
  EXPECT_EQ(get(MEMISAM_NO_KEY, MEMISAM_STEP_NEXT, &r), MEMISAM_NO_CURRENT);
  EXPECT_EQ(get(MEMISAM_NO_KEY, MEMISAM_STEP_PREV, &r), MEMISAM_NO_CURRENT);
  EXPECT_EQ(get(MEMISAM_NO_KEY, MEMISAM_NEXT, &r), MEMISAM_NO_CURRENT);
}

// A refused insert takes the record out of the keys that had taken it: the
// nodes those removals name become current.
TEST_F(MemIsam, RefusedInsertLeavesTheUndoneNodesCurrent) {
  memisam_close(hdl);
  hdl = open_file("Refused", MEMISAM_KEY_UNIQUE);
  ASSERT_EQ(insert(make(20, 2, "n20")), 0);
  ASSERT_EQ(insert(make(10, 1, "n10")), 0);
  ASSERT_EQ(insert(make(30, 3, "n30")), 0);
  ASSERT_EQ(insert(make(25, 2, "n25")), 0);  // group 2: 20, then 25
  Rec r = make(10, 0);
  ASSERT_EQ(get(0, MEMISAM_EQ, &r), 0);
  ASSERT_EQ(_delete(hdl, &cur), 0);
  // Id 40 would hang under 30 and group 2 end with it; the name is taken.
  EXPECT_EQ(insert(make(40, 2, "n30")), MEMISAM_DUPLICATE);
  EXPECT_EQ(memisam_current_isn(&cur), -1);
  EXPECT_EQ(memisam_record_count(hdl), 3);
  r = make(0, 0);
  ASSERT_EQ(get(0, MEMISAM_NEXT, &r), 0);
  EXPECT_EQ(r.id, 30);  // the parent of the leaf taken out
  ASSERT_EQ(_delete(hdl, &cur), 0);
  EXPECT_EQ(insert(make(40, 2, "n20")), MEMISAM_DUPLICATE);
  r = make(0, 0);
  ASSERT_EQ(get(1, MEMISAM_NEXT, &r), 0);
  EXPECT_EQ(r.id, 25);  // the chain's end before the member taken out
  EXPECT_EQ(walk(1, MEMISAM_FIRST, MEMISAM_NEXT), (std::vector<int32_t>{20, 25}));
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
  EXPECT_EQ(depth(0), 500);  // ascending keys make a list
  ASSERT_EQ(insert(make(500, 0)), 0);
  EXPECT_EQ(depth(0), 9);  // 501 nodes rebuilt balanced
  for (int32_t i = 501; i < 100000; ++i) ASSERT_EQ(insert(make(i, i % 3)), 0);
  int32_t d = depth(0);
  EXPECT_LE(d, static_cast<int32_t>(50 * std::log(100000.0)) + 1);
  EXPECT_GE(d, 17);
  EXPECT_LE(depth(1), 3);  // three chains of duplicates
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
  EXPECT_LE(depth(0), static_cast<int32_t>(50 * std::log(5000.0)) + 14);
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
  // The trace starts each operation on a new line; the log keeps one entry a
  // line, so the break reads as a blank.
  EXPECT_TRUE(has(" +_insert () hdl = 0"));
  EXPECT_TRUE(has("-_insert () OK"));
  EXPECT_TRUE(has("-_insert () duplicate key"));
  EXPECT_TRUE(has(" +_get (FIRST) hdl = 0"));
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

// The node a delete left current is forgotten once another cursor deletes
// its record.
TEST_F(MemIsam, RememberedNodeOfARecordDeletedSinceIsForgotten) {
  for (int32_t id = 1; id <= 5; ++id) ASSERT_EQ(insert(make(id, 0)), 0);
  MEMISAM_CURSOR other{};
  memisam_cursor_init(&other, hdl);
  Rec r = make(3, 0);
  ASSERT_EQ(get(0, MEMISAM_EQ, &r), 0);
  ASSERT_EQ(_delete(hdl, &cur), 0);  // 3 had only its right child 4: 4 is current
  r = make(4, 0);
  ASSERT_EQ(_get(hdl, &other, 0, MEMISAM_EQ, &r), 0);
  ASSERT_EQ(_delete(hdl, &other), 0);
  EXPECT_EQ(get(0, MEMISAM_NEXT, &r), MEMISAM_NO_CURRENT);
  EXPECT_EQ(get(0, MEMISAM_PREV, &r), MEMISAM_NO_CURRENT);
  EXPECT_EQ(memisam_current_isn(&cur), -1);
  memisam_cursor_free(&other);
}

}  // namespace
