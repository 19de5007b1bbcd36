// The routines beside form output: the text before a bar, an argument
// entry's label and the splice of a list with shared sub-entries.
#include "print/form_utils.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "base/core/counted_array.h"
#include "const_builder/const_writer.h"
#include "repository/const_file.h"
#include "support/const_file_setting.h"

namespace {

TEST(FormUtils, TextBeforeBar) {
  const struct {
    std::string text;
    int32_t want;
  } cases[] = {
      {"ab |cd", 2},            // a bar at 3 with a blank before it
      {"abc  ", 3},             // no bar: the trimmed length
      {std::string("ab\0\0|x", 6), 2},  // NULs before the bar go too
      {"|abc", 0},
      {"a|b|c", 1},             // the first bar counts
      {"", 0},
      {"    ", 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(text_before_bar(c.text.data(), static_cast<int32_t>(c.text.size())), c.want) << '"' << c.text << '"';
  EXPECT_EQ(text_before_bar(nullptr, 4), 0);
  // The length given bounds the search: a bar beyond it is not seen.
  EXPECT_EQ(text_before_bar("abc|", 3), 3);
}

TEST(FormUtils, AFixedLabelStaysAndAClearedOneIsEmpty) {
  ARG_ENTRY e;
  e.expr = 3;
  e.flags = ARG_LABEL_FIXED;
  e.label = nullptr;
  arg_entry_label(nullptr, e, false);
  EXPECT_EQ(e.label, nullptr);
  e.flags = 0;
  arg_entry_label(nullptr, e, true);
  ASSERT_NE(e.label, nullptr);
  EXPECT_STREQ(e.label, "");
  EXPECT_EQ(e.label_len, 0);
  arg_entry_free(e);
  EXPECT_EQ(e.label, nullptr);
}

// An expression's label: the constant file's message 704 and the number.
TEST(FormUtils, AnExpressionsLabelIsMessage704AndItsNumber) {
  CONST_CONTENTS c;
  c.texts[704] = "Expression ";
  std::string error;
  const std::vector<uint8_t> bytes = const_file_bytes(c, &error);
  ASSERT_FALSE(bytes.empty()) << error;
  char pattern[] = "/tmp/qnfuXXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string con = std::string(pattern) + "/labels.con";
  std::ofstream(con, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  ARG_ENTRY e;
  e.expr = 12;
  {
    CONST_FILE_SETTING setting(con);
    ASSERT_EQ(const_file_load(), 1);
    arg_entry_label(nullptr, e, false);
    const_file_unload();
  }
  ASSERT_NE(e.label, nullptr);
  EXPECT_STREQ(e.label, "Expression 12");
  EXPECT_EQ(e.label_len, 13);
  // Rebuilt over the old one; a field without a stack gets an empty label.
  e.expr = 0;
  arg_entry_label(nullptr, e, false);
  EXPECT_STREQ(e.label, "");
  arg_entry_free(e);
  std::filesystem::remove_all(pattern);
}

// A list of items over 10 sub-entries of 4 bytes, numbered 0..9.
struct SPLICE_RIG {
  SUBLIST list;
  SPLICE_RIG() {
    list.sub_size = 4;
    for (int32_t i = 0; i < 10; ++i) {
      void* at = array_append(list.subs, list.sub_size, list.sub_count);
      std::memcpy(at, &i, 4);
    }
  }
  int32_t sub(int32_t i) const {
    int32_t v;
    std::memcpy(&v, static_cast<const char*>(list.subs) + i * 4, 4);
    return v;
  }
  void item(int32_t obj, int32_t first) { list.items.push_back({COMP_REF{obj, 0}, first}); }
};

TEST(FormUtils, SplicingMovesTheItemsAtOrAfterThePosition) {
  SPLICE_RIG r;
  r.item(1, 7);  // moves to 5
  r.item(1, 4);  // stays
  r.item(1, 5);  // at the position: moves too
  r.item(0, 9);  // no component reference: stays
  int32_t pos = 5;
  ASSERT_TRUE(sublist_splice(r.list, &pos, 2, 0));
  EXPECT_EQ(pos, 5);
  EXPECT_EQ(r.list.sub_count, 8);
  EXPECT_EQ(r.list.items[0].first_sub, 5);
  EXPECT_EQ(r.list.items[1].first_sub, 4);
  EXPECT_EQ(r.list.items[2].first_sub, 3);
  EXPECT_EQ(r.list.items[3].first_sub, 9);
  const int32_t want[] = {0, 1, 2, 3, 4, 7, 8, 9};
  for (int32_t i = 0; i < 8; ++i) EXPECT_EQ(r.sub(i), want[i]);
}

TEST(FormUtils, SplicingInsertsEmptySubEntriesAndRefusesARangeOutside) {
  SPLICE_RIG r;
  r.item(2, 3);
  r.item(2, 2);
  int32_t pos = 3;
  ASSERT_TRUE(sublist_splice(r.list, &pos, 1, 3));
  EXPECT_EQ(r.list.sub_count, 12);
  EXPECT_EQ(r.list.items[0].first_sub, 5);
  EXPECT_EQ(r.list.items[1].first_sub, 2);
  const int32_t want[] = {0, 1, 2, 0, 0, 0, 4, 5, 6, 7, 8, 9};
  for (int32_t i = 0; i < 12; ++i) EXPECT_EQ(r.sub(i), want[i]) << i;
  // As many in as out: the range is emptied, nothing moves.
  pos = 7;
  ASSERT_TRUE(sublist_splice(r.list, &pos, 2, 2));
  EXPECT_EQ(r.sub(7), 0);
  EXPECT_EQ(r.sub(8), 0);
  EXPECT_EQ(r.sub(9), 7);
  EXPECT_EQ(r.list.items[0].first_sub, 5);
  for (const auto& [at, removed] : {std::pair<int32_t, int32_t>{13, 0}, {-1, 0}, {10, 3}, {0, -1}}) {
    int32_t p = at;
    EXPECT_FALSE(sublist_splice(r.list, &p, removed, 1)) << at << " " << removed;
    EXPECT_EQ(r.list.sub_count, 12);
  }
}

}  // namespace
