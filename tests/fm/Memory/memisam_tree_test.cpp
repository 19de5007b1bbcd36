// The trees under ordered, random and interleaved loads and deletes: order,
// links and chains stay sound, duplicates keep their insertion order, and the
// rebuilds keep every insert within the depth that asks for a rebuild.
#include "fm/Memory/memisam.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "fm/Memory/knode_check.h"

namespace {

struct R {
  int32_t seq;    // key 0, unique: the insert's number
  int32_t value;  // key 1, duplicates allowed
};

const MEMISAM_SEG_DEF kSeq[] = {{0, 4, 'N', 0}};
const MEMISAM_SEG_DEF kValue[] = {{4, 4, 'N', 0}};

struct Load {
  const char* name;
  std::function<int32_t(int32_t i, int32_t n)> value;
};

void PrintTo(const Load& load, std::ostream* os) { *os << load.name; }

constexpr int32_t kN = 40000;

// The deepest an insert may leave a tree of n records: a deeper one asks for a rebuild.
int32_t depth_bound(int32_t n) { return n <= 500 ? n : static_cast<int32_t>(50 * std::log(static_cast<double>(n))) + 1; }

double average_depth(const KNODE* root) {
  int64_t sum = 0, count = 0;
  std::vector<std::pair<const KNODE*, int32_t>> stack;
  if (root) stack.emplace_back(root, 1);
  while (!stack.empty()) {
    auto [t, d] = stack.back();
    stack.pop_back();
    sum += d;
    ++count;
    if (t->left) stack.emplace_back(t->left, d + 1);
    if (t->right) stack.emplace_back(t->right, d + 1);
  }
  return count ? static_cast<double>(sum) / static_cast<double>(count) : 0;
}

class MemIsamTree : public ::testing::TestWithParam<Load> {
 protected:
  void SetUp() override {
    ASSERT_EQ(memisam_start(-1, 8, 0, nullptr), 0);
    keys[0] = {MEMISAM_KEY_UNIQUE, 1, kSeq};
    keys[1] = {0, 1, kValue};
    MEMISAM_DEF def{"tree", sizeof(R), 2, keys, 0, 0};
    hdl = memisam_open(&def, &cur);
    ASSERT_GE(hdl, 0);
  }
  void TearDown() override {
    memisam_cursor_free(&cur);
    memisam_close(hdl);
    memisam_stop();
  }

  R at(uint32_t isn) {
    R r;
    std::memcpy(&r, _get_direct(hdl, static_cast<int32_t>(isn)), sizeof r);
    return r;
  }
  void insert(int32_t value) {
    R r{next_seq++, value};
    ASSERT_EQ(_insert(hdl, &cur, &r), 0);
    live.push_back(r);
  }

  // Both trees against the live records: links, order, chains in insertion order.
  void check(const std::string& what) {
    ASSERT_EQ(memisam_record_count(hdl), static_cast<int32_t>(live.size())) << what;
    std::vector<R> want = live;  // in insertion order
    std::stable_sort(want.begin(), want.end(), [](const R& a, const R& b) { return a.value < b.value; });
    for (uint16_t key : {uint16_t{0}, uint16_t{1}}) {
      auto cmp = [&](uint32_t a, uint32_t b) {
        R x = at(a), y = at(b);
        int32_t u = key == 0 ? x.seq : x.value, v = key == 0 ? y.seq : y.value;
        return (u > v) - (u < v);
      };
      std::vector<uint32_t> order;
      ASSERT_GE(knode_check::check_tree(memisam_key_root(hdl, key), cmp, &order), 0) << what << " key " << key;
      ASSERT_EQ(order.size(), live.size()) << what << " key " << key;
      if (key == 1) {
        for (std::size_t i = 0; i < order.size(); ++i) ASSERT_EQ(at(order[i]).seq, want[i].seq) << what << " at " << i;
      }
    }
  }

  MEMISAM_KEY_DEF keys[2];
  MEMISAM_CURSOR cur{};
  int32_t hdl = -1;
  int32_t next_seq = 0;
  std::vector<R> live;
};

TEST_P(MemIsamTree, LoadsAndDeletesKeepTheTreesSoundAndShallow) {
  const Load& load = GetParam();
  for (int32_t i = 0; i < kN; ++i) {
    ASSERT_NO_FATAL_FAILURE(insert(load.value(i, kN)));
    if (i == 500 || i == kN / 3) {
      ASSERT_NO_FATAL_FAILURE(check(std::string(load.name) + " part"));
    }
  }
  ASSERT_NO_FATAL_FAILURE(check(std::string(load.name) + " loaded"));
  for (uint16_t key : {uint16_t{0}, uint16_t{1}})
    EXPECT_LE(knode_check::tree_depth(memisam_key_root(hdl, key)), depth_bound(kN)) << load.name << " key " << key;
  // The sequence key is loaded in order whatever the values: its rebuilds keep
  // its records within their reach, three times a balanced tree's depth.
  EXPECT_LE(average_depth(memisam_key_root(hdl, 0)), 3 * std::log2(kN)) << load.name;

  // Delete every third record, by record number.
  std::vector<R> kept;
  for (std::size_t i = 0; i < live.size(); ++i) {
    if (i % 3 != 1) {
      kept.push_back(live[i]);
      continue;
    }
    R probe{live[i].seq, 0};
    ASSERT_EQ(_get(hdl, &cur, 0, MEMISAM_EQ, &probe), 0);
    ASSERT_EQ(_delete(hdl, &cur), 0);
  }
  live = kept;
  ASSERT_NO_FATAL_FAILURE(check(std::string(load.name) + " after deletes"));

  // Load on after the deletes, in the same pattern; every record is found again.
  for (int32_t i = 0; i < kN / 2; ++i) ASSERT_NO_FATAL_FAILURE(insert(load.value(i, kN / 2) + 3 * kN));
  ASSERT_NO_FATAL_FAILURE(check(std::string(load.name) + " reloaded"));
  for (std::size_t i = 0; i < live.size(); i += 7) {
    R probe{live[i].seq, 0};
    ASSERT_EQ(_get(hdl, &cur, 0, MEMISAM_EQ, &probe), 0);
    ASSERT_EQ(probe.value, live[i].value);
  }
}

int32_t shuffled(int32_t i, int32_t n) {
  static std::vector<int32_t> perm;
  if (static_cast<int32_t>(perm.size()) != n) {
    perm.resize(static_cast<std::size_t>(n));
    for (int32_t j = 0; j < n; ++j) perm[static_cast<std::size_t>(j)] = j;
    std::shuffle(perm.begin(), perm.end(), std::mt19937(7));
  }
  return perm[static_cast<std::size_t>(i)];
}

INSTANTIATE_TEST_SUITE_P(
    Loads, MemIsamTree,
    ::testing::Values(Load{"ascending", [](int32_t i, int32_t) { return i; }},
                      Load{"descending", [](int32_t i, int32_t n) { return n - i; }},
                      Load{"random", shuffled},
                      Load{"ascending_duplicates", [](int32_t i, int32_t) { return i / 8; }},
                      Load{"few_values", [](int32_t i, int32_t) { return i % 5; }},
                      // From both ends towards the middle.
                      Load{"zigzag", [](int32_t i, int32_t n) { return i % 2 ? n - i / 2 : i / 2; }},
                      // Two ascending runs, one below the other.
                      Load{"two_runs", [](int32_t i, int32_t n) { return i % 2 ? n + i : i; }}),
    [](const ::testing::TestParamInfo<Load>& info) { return std::string(info.param.name); });

// A key built on demand from a lower key walked in its order is rebuilt while
// it is built, like an ordered load.
TEST(MemIsamTreeOnDemand, KeyBuiltInOrderIsShallow) {
  ASSERT_EQ(memisam_start(-1, 8, 0, nullptr), 0);
  MEMISAM_KEY_DEF keys[2] = {{MEMISAM_KEY_UNIQUE, 1, kSeq}, {MEMISAM_KEY_DISABLED, 1, kValue}};
  MEMISAM_DEF def{"demand tree", sizeof(R), 2, keys, 0, 0};
  MEMISAM_CURSOR cur{};
  int32_t h = memisam_open(&def, &cur);
  ASSERT_GE(h, 0);
  for (int32_t i = 0; i < kN; ++i) {
    R r{shuffled(i, kN), shuffled(i, kN) / 2};
    ASSERT_EQ(_insert(h, &cur, &r), 0);
  }
  ASSERT_EQ(_enable_key(h, &cur, 1), 0);
  auto cmp = [&](uint32_t a, uint32_t b) {
    R x, y;
    std::memcpy(&x, _get_direct(h, static_cast<int32_t>(a)), sizeof x);
    std::memcpy(&y, _get_direct(h, static_cast<int32_t>(b)), sizeof y);
    return (x.value > y.value) - (x.value < y.value);
  };
  std::vector<uint32_t> order;
  int32_t depth = knode_check::check_tree(memisam_key_root(h, 1), cmp, &order);
  EXPECT_GE(depth, 0);
  EXPECT_LE(depth, depth_bound(kN));
  EXPECT_LE(average_depth(memisam_key_root(h, 1)), 3 * std::log2(kN / 2));  // kN / 2 values
  ASSERT_EQ(order.size(), static_cast<std::size_t>(kN));
  // Equal values in the order of the walked key: by sequence.
  for (std::size_t i = 1; i < order.size(); ++i) {
    R x, y;
    std::memcpy(&x, _get_direct(h, static_cast<int32_t>(order[i - 1])), sizeof x);
    std::memcpy(&y, _get_direct(h, static_cast<int32_t>(order[i])), sizeof y);
    ASSERT_TRUE(x.value < y.value || (x.value == y.value && x.seq < y.seq)) << i;
  }
  memisam_cursor_free(&cur);
  memisam_close(h);
  memisam_stop();
}

}  // namespace
