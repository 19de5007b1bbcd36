// Alpha comparisons through a collating table loaded as the engine loads
// it (the environment's "CollatingFile" read by collate_tables_load): with
// the collation asked for, the values compare by the table's weights; without
// it, or while no table is loaded, by their bytes. The expected order comes
// from the weights written into the file, compared by the test itself.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <random>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "fm/def/stor_conv.h"
#include "settings/collate.h"
#include "settings/sect_hooks.h"
#include "support/config_files_fixture.h"
#include "support/fm_fields.h"

namespace {

using WEIGHTS = std::array<uint8_t, 256>;

// A table of the kind a user writes: letters without regard to case (upper
// and lower case share a weight, ordered a..z), the digits in reverse order,
// the blank lowest, the rest by code above them all.
WEIGHTS user_table() {
  WEIGHTS w{};
  for (int c = 0; c < 256; ++c) w[static_cast<size_t>(c)] = static_cast<uint8_t>(c >= 128 ? c : 100 + c / 2);
  w[' '] = 1;
  for (int d = 0; d < 10; ++d) w[static_cast<size_t>('0' + d)] = static_cast<uint8_t>(20 - d);
  for (int l = 0; l < 26; ++l) {
    w[static_cast<size_t>('a' + l)] = static_cast<uint8_t>(30 + l);
    w[static_cast<size_t>('A' + l)] = static_cast<uint8_t>(30 + l);
  }
  return w;
}

// The file: the name line, then sixteen lines of sixteen hexadecimal weights.
std::string table_file(const WEIGHTS& w, int rows = 16) {
  std::string text = "USERTAB\r\n";
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < 16; ++c) {
      char n[8];
      std::snprintf(n, sizeof n, "%s%02X", c ? "," : "", w[static_cast<size_t>(16 * r + c)]);
      text += n;
    }
    text += "\r\n";
  }
  return text;
}

int sign(int v) { return (v > 0) - (v < 0); }

// The order the weights give two texts of one length: the first position
// whose weights differ decides.
int weight_order(const WEIGHTS& w, const std::string& a, const std::string& b) {
  for (std::size_t i = 0; i < a.size(); ++i) {
    const int x = w[static_cast<uint8_t>(a[i])], y = w[static_cast<uint8_t>(b[i])];
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

int byte_order(const std::string& a, const std::string& b) { return sign(std::memcmp(a.data(), b.data(), a.size())); }

std::string padded(std::string text, std::size_t width) {
  text.resize(width, ' ');
  return text;
}

struct CollateCompare : CONFIG_FILES_FIXTURE {
  // No DBMS is configured: the database table stays empty, the
  // environment's table is record 0.
  ~CollateCompare() override {
    collate_tables_free();
    ini_reset();
  }
  // "CollatingFile" names the file; the tables are built from it.
  void load(const std::string& text) {
    const std::string file = put("user.col", text);
    sect_text_set(&ctx.env().k.collating_file, file.c_str());
    collate_tables_load();
  }
};

// Pairs that the weights and the bytes order differently, equal weights of
// different bytes, and the blank padding.
struct ORDER_CASE {
  const char* a;
  const char* b;
};
const ORDER_CASE kCases[] = {
    {"apple", "Apple"},       // case-blind: equal by weight, not by byte
    {"Zebra", "apple"},       // Z before a by byte, after it by weight
    {"item 9", "item 1"},     // digits reversed
    {"item 10", "item 1"},    // the blank before the digit
    {"abc", "abd"},           // plain order
    {"ABC", "abd"},           // mixed case
    {"", "a"},                // all blank
    {"same", "same"},         // equal bytes
    {"\xE9t\xE9", "ete"},     // codes above 127 weigh by code, above letters
    {"a b", "ab"},            // the blank lowest
    {"10", "9"},              // reversed digits against the bytes
    {"b", "B"},               // one letter in two cases
};

TEST_F(CollateCompare, TheLoadedTableOrdersAlphaValuesByItsWeights) {
  const WEIGHTS w = user_table();
  EXPECT_FALSE(collate_any_loaded());
  load(table_file(w));
  ASSERT_TRUE(collate_any_loaded());
  COLLATE_TABLE t;
  ASSERT_TRUE(collate_table_get(0, &t));
  ASSERT_EQ(t.loaded, 1);
  constexpr int32_t kWidth = 12;
  for (const ORDER_CASE& c : kCases) {
    const std::string a = padded(c.a, kWidth), b = padded(c.b, kWidth);
    const int want = weight_order(w, a, b);
    EXPECT_EQ(sign(attr_value_compare('A', kWidth, a.data(), b.data(), 1)), want) << c.a << " / " << c.b;
    EXPECT_EQ(sign(attr_value_compare('A', kWidth, b.data(), a.data(), 1)), -want) << c.b << " / " << c.a;
    // Without the collation asked for: the bytes.
    EXPECT_EQ(sign(attr_value_compare('A', kWidth, a.data(), b.data(), 0)), byte_order(a, b)) << c.a << " / " << c.b;
    // A database without a table of its own uses the environment's.
    EXPECT_EQ(sign(attr_value_compare_db('A', kWidth, a.data(), b.data(), 1, 0)), want) << c.a << " / " << c.b;
    EXPECT_EQ(sign(attr_value_compare_db('A', kWidth, a.data(), b.data(), 1, 1)), byte_order(a, b))
        << c.a << " / " << c.b;
  }
  // The cases do reach both roads: some pair orders differently by weight.
  int differ = 0;
  for (const ORDER_CASE& c : kCases)
    differ += weight_order(w, padded(c.a, kWidth), padded(c.b, kWidth)) != byte_order(padded(c.a, kWidth), padded(c.b, kWidth));
  EXPECT_GE(differ, 4);
}

TEST_F(CollateCompare, AnAlphaBoundIsFilledWithTheTablesLowestAndHighestCharacters) {
  TEST_DSRC t(1, 0, 0, 0, 0);
  t.d.dbms = -1;
  // No table loaded: the lowest and highest bytes.
  EXPECT_EQ(dsrc_alpha_bound_fill(&t.d, 1), 0);
  EXPECT_EQ(dsrc_alpha_bound_fill(&t.d, 0), 255);
  WEIGHTS w = user_table();
  w[255] = 140;
  w['z'] = 255;
  w['Z'] = 0;
  load(table_file(w));
  ASSERT_TRUE(collate_any_loaded());
  // A data source of no database of its own takes the environment's table.
  EXPECT_EQ(dsrc_alpha_bound_fill(&t.d, 1), 'Z');
  EXPECT_EQ(dsrc_alpha_bound_fill(&t.d, 0), 'z');
  EXPECT_EQ(dsrc_alpha_bound_fill(nullptr, 0), 255);
}

TEST_F(CollateCompare, RandomTextsFollowTheWeightsAndTheBytes) {
  const WEIGHTS w = user_table();
  load(table_file(w));
  ASSERT_TRUE(collate_any_loaded());
  std::mt19937 rng(2160);
  const char alphabet[] = "aAbBzZ09 5\xE9\xC0-";
  for (int i = 0; i < 4000; ++i) {
    const int32_t width = 1 + static_cast<int32_t>(rng() % 24);
    std::string a(static_cast<std::size_t>(width), ' '), b;
    for (char& ch : a) ch = alphabet[rng() % (sizeof alphabet - 1)];
    b = a;
    // Change a few positions so that most pairs share a prefix.
    for (int k = static_cast<int>(rng() % 3); k >= 0; --k)
      b[rng() % static_cast<uint32_t>(width)] = alphabet[rng() % (sizeof alphabet - 1)];
    ASSERT_EQ(sign(attr_value_compare('A', width, a.data(), b.data(), 1)), weight_order(w, a, b)) << a << " / " << b;
    ASSERT_EQ(sign(attr_value_compare('A', width, a.data(), b.data(), 0)), byte_order(a, b)) << a << " / " << b;
  }
}

TEST_F(CollateCompare, AnIncompleteOrMissingTableComparesBytes) {
  const std::string a = padded("apple", 8), b = padded("Apple", 8);
  struct LOAD_CASE {
    const char* label;
    std::string text;  // empty: no file named
  } cases[] = {
      {"fifteen weight lines", table_file(user_table(), 15)},
      {"no CollatingFile", ""},
  };
  for (const LOAD_CASE& c : cases) {
    if (c.text.empty()) {
      sect_text_set(&ctx.env().k.collating_file, "");
      collate_tables_load();
    } else {
      load(c.text);
    }
    EXPECT_FALSE(collate_any_loaded()) << c.label;
    EXPECT_EQ(sign(attr_value_compare('A', 8, a.data(), b.data(), 1)), byte_order(a, b)) << c.label;
  }
  // A table loaded later takes effect; freed, the bytes again.
  load(table_file(user_table()));
  EXPECT_EQ(attr_value_compare('A', 8, a.data(), b.data(), 1), 0);
  collate_tables_free();
  EXPECT_FALSE(collate_any_loaded());
  EXPECT_EQ(sign(attr_value_compare('A', 8, a.data(), b.data(), 1)), byte_order(a, b));
}

// The letters in reverse order (z lowest), the rest as the user's table.
WEIGHTS reverse_table() {
  WEIGHTS w = user_table();
  for (int l = 0; l < 26; ++l) {
    w[static_cast<size_t>('a' + l)] = static_cast<uint8_t>(55 - l);
    w[static_cast<size_t>('A' + l)] = static_cast<uint8_t>(55 - l);
  }
  return w;
}

// A record read in place stays the one read while the array is rebuilt;
// the next read sees the new array.
TEST_F(CollateCompare, ARecordReadInPlaceOutlivesARebuild) {
  const WEIGHTS a = user_table(), b = reverse_table();
  const std::string file_a = put("a.col", table_file(a)), file_b = put("b.col", table_file(b));
  sect_text_set(&ctx.env().k.collating_file, file_a.c_str());
  collate_tables_load();
  const COLLATE_TABLE* held = collate_table_ref(0);
  ASSERT_NE(held, nullptr);
  ASSERT_EQ(held->loaded, 1);
  sect_text_set(&ctx.env().k.collating_file, file_b.c_str());
  collate_tables_load();
  EXPECT_EQ(std::memcmp(held->weights, a.data(), 256), 0);
  const COLLATE_TABLE* now = collate_table_ref(0);
  ASSERT_NE(now, nullptr);
  EXPECT_EQ(std::memcmp(now->weights, b.data(), 256), 0);
  EXPECT_EQ(collate_table_ref(collate_table_count()), nullptr);
  EXPECT_EQ(collate_table_ref(-1), nullptr);
  collate_tables_free();
  EXPECT_EQ(collate_table_ref(0), nullptr);
}

// One thread compares while this one replaces the table again and again
// (two tables that order the pairs oppositely, and no table at all): each
// compare gives the order of one whole table or of the bytes, never a mix;
// once the replacing ends, the comparing thread sees the last table.
TEST_F(CollateCompare, ATableReplacedWhileAnotherThreadCompares) {
  const WEIGHTS a = user_table(), b = reverse_table();
  const std::string file_a = put("a.col", table_file(a)), file_b = put("b.col", table_file(b));
  // Pairs that the two tables order oppositely and no order calls equal:
  // the decisive letter early, after an eight-byte run and late.
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {"ab", "ba"}, {"Customer Berlin", "Customer Aachen"}, {"Customer number 0001 k", "Customer number 0001 B"}};
  struct ALLOWED {
    int weight_a, weight_b, bytes;
  };
  std::vector<ALLOWED> allowed;
  for (const auto& [x, y] : pairs) {
    allowed.push_back({weight_order(a, x, y), weight_order(b, x, y), byte_order(x, y)});
    ASSERT_NE(allowed.back().weight_a, 0);
    ASSERT_EQ(allowed.back().weight_b, -allowed.back().weight_a) << x << " / " << y;
    ASSERT_NE(allowed.back().bytes, 0);
  }
  std::atomic<bool> done{false};
  std::atomic<int> mixed{0}, compares{0}, last_wrong{0};
  std::thread reader([&] {
    auto check = [&](bool final_table) {
      for (std::size_t i = 0; i < pairs.size(); ++i) {
        const std::string& x = pairs[i].first;
        const std::string& y = pairs[i].second;
        const int32_t width = static_cast<int32_t>(x.size());
        const int r1 = sign(attr_value_compare('A', width, x.data(), y.data(), 1));
        const int r2 = sign(attr_value_compare_db('A', width, x.data(), y.data(), 1, 0));
        for (const int r : {r1, r2}) {
          if (final_table && r != allowed[i].weight_b) last_wrong.fetch_add(1);
          if (r != allowed[i].weight_a && r != allowed[i].weight_b && r != allowed[i].bytes) mixed.fetch_add(1);
        }
        compares.fetch_add(2, std::memory_order_relaxed);
      }
    };
    while (!done.load(std::memory_order_acquire)) check(false);
    check(true);
  });
  for (int round = 0; round < 300; ++round) {
    sect_text_set(&ctx.env().k.collating_file, (round % 2 ? file_b : file_a).c_str());
    collate_tables_load();
    if (round % 10 == 5) collate_tables_free();
  }
  sect_text_set(&ctx.env().k.collating_file, file_b.c_str());
  collate_tables_load();
  done.store(true, std::memory_order_release);
  reader.join();
  EXPECT_EQ(mixed.load(), 0);
  EXPECT_EQ(last_wrong.load(), 0);
  EXPECT_GT(compares.load(), 0);
}

}  // namespace
