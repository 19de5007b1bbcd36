// The input form's distribution over real field records: the separated,
// delimited and column layouts, null display texts, logical range words,
// and a failed read that stores nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/core/blob.h"
#include "base/hooks/flwmtr.h"
#include "base/text/local_lib.h"
#include "base/value/dates.h"
#include "rt/ops/op_input.h"
#include "rt/ops/op_trace.h"
#include "rt/ops/ops_rig.h"
#include "rt/run/rt.h"
#include "support/flow_trace_log.h"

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

// In language 'H' a number's line is compared with its null display text
// without its leading blanks and reversed (it was read in visual order).
TEST_F(OpInput, ANumbersNullDisplayReadsReversedInLanguageH) {
  RIG_TASK& t = rig.open('B', {{'N', 0, {}, 5}});
  t.fdefs[0]->allow_null = 1;
  char null_text[] = "-1";
  char* const kept = t.fdefs[0]->null_display;
  t.fdefs[0]->null_display = null_text;
  const char language = local_language_letter();
  std::vector<INPUT_ITEM> it = items(1);
  it[0].width = 4;
  for (const char letter : {'H', ' '}) {
    local_language_letter_set(letter);
    t.nulls[0] = 0;
    input_distribute(rig.rt, {"  1-"}, 4, it, 'C', 0, true);
    EXPECT_EQ(t.nulls[0], letter == 'H' ? 1 : 0) << letter;
    t.nulls[0] = 0;
    input_distribute(rig.rt, {"-1  "}, 4, it, 'C', 0, true);
    EXPECT_EQ(t.nulls[0], letter == 'H' ? 0 : 1) << letter;
  }
  local_language_letter_set(language);
  t.fdefs[0]->null_display = kept;
}

// Dates and times are read under the item's format into the short form (a
// day number, seconds); a number under its format reads only the positions
// the format shows.
TEST_F(OpInput, DatesTimesAndNumbersAreReadUnderTheItemsFormat) {
  RIG_TASK& t = rig.open('B', {{'D'}, {'T'}, {'N'}, {'N'}});
  std::vector<INPUT_ITEM> it = items(4);
  const int cols[4][2] = {{0, 8}, {8, 8}, {16, 5}, {21, 5}};
  const char* formats[4] = {"DDMMYYYY", "HH:MM:SS", "3", ""};
  for (int i = 0; i < 4; ++i) {
    it[static_cast<std::size_t>(i)].column = cols[i][0];
    it[static_cast<std::size_t>(i)].width = cols[i][1];
    it[static_cast<std::size_t>(i)].format = formats[i];
  }
  input_distribute(rig.rt, {"1712202610:20:301234512345"}, 26, it, 'C', 0, true);
  EXPECT_EQ(t.values[0][0], 0xFF);  // the short form
  char text[9] = {};
  date_to_text(text, 8, t.number(1), "DDMMYYYY", false);
  EXPECT_STREQ(text, "17122026");
  EXPECT_EQ(t.values[1][0], 0xFF);
  EXPECT_EQ(t.number(2), 10 * 3600 + 20 * 60 + 30);
  EXPECT_EQ(t.number(3), 123);
  EXPECT_EQ(t.number(4), 12345);
}

// Under a picture mask only the characters at input positions are taken
// (literals skipped); a logical value always goes through its picture, its
// leading blanks skipped in the separated layout only.
TEST_F(OpInput, MasksTakeTheInputPositionsAndLogicalValuesTheirPicture) {
  RIG_TASK& t = rig.open('B', {{'A', 4}, {'A', 4}, {'B'}, {'B'}});
  std::vector<INPUT_ITEM> it = items(4);
  const int cols[4][2] = {{0, 5}, {0, 5}, {5, 3}, {8, 2}};
  for (int i = 0; i < 4; ++i) {
    it[static_cast<std::size_t>(i)].column = cols[i][0];
    it[static_cast<std::size_t>(i)].width = cols[i][1];
  }
  it[0].format = it[1].format = "XX-XX";
  it[0].masked = true;  // the second shows the same picture without a mask
  t.values[2][0] = 1;
  t.values[3][0] = 0;
  input_distribute(rig.rt, {"ab-cd no y"}, 11, it, 'C', 0, true);
  EXPECT_EQ(t.text(1), "abcd");
  EXPECT_EQ(t.text(2), "ab-c");
  EXPECT_EQ(t.values[2][0], 0);  // " no": false
  EXPECT_EQ(t.values[3][0], 0);  // " y": its leading blank stays outside the separated layout
  std::vector<INPUT_ITEM> two = items(2);
  two[0].field = 3;
  two[1].field = 4;
  two[1].format = "X-X";  // a logical picture with a literal
  input_distribute(rig.rt, {"  yes,n-o,"}, 12, two, 'S', ',', true);
  EXPECT_EQ(t.values[2][0], 1);
  EXPECT_EQ(t.values[3][0], 0);  // "no" through the picture: the second word
  input_distribute(rig.rt, {"  yes,y-e,"}, 12, two, 'S', ',', true);
  EXPECT_EQ(t.values[3][0], 1);  // "ye": a leading part of YES
  input_distribute(rig.rt, {"  yes,y-o,"}, 12, two, 'S', ',', true);
  EXPECT_EQ(t.values[3][0], 0);  // "yo": neither word
}

// A large object takes the value's lines one after another in a new data
// block of width x lines + 1 bytes, zero-filled past them.
TEST_F(OpInput, ALargeObjectTakesTheLinesInANewDataBlock) {
  RIG_TASK& t = rig.open('B', {{'N'}});
  fld_def_free(t.fdefs[0].get());
  fld_def_init(t.fdefs[0].get(), 'O');
  BLOB_TYPE blob;
  blob.length = 3;
  blob_alloc_data(&blob);
  std::memcpy(blob.data, "old", 3);
  t.recs[1].value = &blob;
  std::vector<INPUT_ITEM> it = items(1);
  it[0].width = 3;
  it[0].height = 2;
  input_distribute(rig.rt, {"abcdef", "ghijkl"}, 6, it, 'C', 0, true);
  ASSERT_NE(blob.data, nullptr);
  ASSERT_EQ(blob.length, 7u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(blob.data), 7), std::string("abcghi\0", 7));
  EXPECT_EQ(blob.kind, BLOB_KIND_DATA);
  blob_free_data(&blob, 1);
  t.recs[1].value = t.values[0].data();
}

TEST_F(OpInput, AFailedReadStoresNothing) {
  RIG_TASK& t = rig.open('B', {{'A', 4, "keep"}});
  t.st().rec_modified = 0;
  input_distribute(rig.rt, {""}, 10, items(1), 'S', ',', false);
  EXPECT_EQ(t.text(1), "keep");
  EXPECT_EQ(t.st().rec_modified, 0);
}

// The operation over a file of three lines read through the services: each
// read fills the form's fields, the read after the last line stores
// nothing and ends the file's reading, a later input reads nothing more.
struct FAKE_INPUT_FILE {
  std::vector<std::string> lines;
  std::size_t next = 0;
  int32_t status = 1;
  int32_t reads = 0;
  int32_t width = 0;
  bool verify = true;
};
FAKE_INPUT_FILE* g_file = nullptr;

class OpInputForm : public OpInput {
 protected:
  FAKE_INPUT_FILE file;
  OPS_PRINT_SERVICES kept_print_;
  void SetUp() override {
    g_file = &file;
    OPS_PRINT_SERVICES ps;
    ps.input_form = [](RT&, int32_t level, int32_t number, int32_t* w, int32_t* h, std::vector<INPUT_ITEM>* it) {
      if (level != 0 || number != 2) return false;
      *w = 8;
      *h = 1;
      *it = items(2);
      return true;
    };
    ps.input_file_ready = [](RT&, int32_t level, int32_t number) { return level == 1 && number == 3 ? g_file->status : 0; };
    ps.input_line_read = [](RT&, int32_t, int32_t, int32_t width, std::string* out) {
      ++g_file->reads;
      g_file->width = width;
      if (g_file->next >= g_file->lines.size()) return g_file->status = 0;
      *out = g_file->lines[g_file->next++];
      return g_file->status = 1;
    };
    kept_print_ = ops_print_services_set(ps);
    OPS_SERVICES s = ops_services();
    s.record_verify = [](RT&) { return g_file->verify ? 1 : 0; };
    ops_services_set(s);
  }
  void TearDown() override {
    ops_print_services_set(kept_print_);
    OpInput::TearDown();
  }
  // An input form entry: file 3 one level up, form 2 of the task, layout 'S'.
  int32_t entry(RIG_TASK& t) {
    uint8_t* e = t.def->append(TT_OP_IO);
    ent_word_set(e, 0, 1);
    ent_word_set(e, 4, 3);
    ent_word_set(e, 12, 2);
    e[20] = 'S';
    e[21] = ',';
    return t.def->count(TT_OP_IO);
  }
};

TEST_F(OpInputForm, ReadsUntilTheFileEndsThenStoresNothing) {
  rig.open('B', {});
  RIG_TASK& t = rig.open('B', {{'A', 4}, {'A', 4}});
  file.lines = {"ab,cd,", "\"e,f\",g,"};
  const int32_t d = entry(t);
  EXPECT_EQ(op_input_form(rig.rt, d), 1);
  EXPECT_EQ(file.width, 8 + 2 * 2);  // room for the separators and quotes of layout 'S'
  EXPECT_EQ(t.text(1), "ab  ");
  EXPECT_EQ(t.text(2), "cd  ");
  EXPECT_EQ(op_input_form(rig.rt, d), 1);
  EXPECT_EQ(t.text(1), "e,f ");
  EXPECT_EQ(t.text(2), "g   ");
  // The end of the file: nothing stored, the read status 0.
  t.st().rec_modified = 0;
  EXPECT_EQ(op_input_form(rig.rt, d), 0);
  EXPECT_EQ(file.status, 0);
  EXPECT_EQ(t.text(1), "e,f ");
  EXPECT_EQ(t.st().rec_modified, 0);
  // Later inputs read nothing more.
  EXPECT_EQ(op_input_form(rig.rt, d), 0);
  EXPECT_EQ(file.reads, 3);
}

// With the monitor on, the input form's trace record names the I/O file it
// reads (of the task the entry's level picks) by its name and mode letter.

TEST_F(OpInputForm, TheMonitorNamesTheFileOfTheInput) {
  RIG_TASK& parent = rig.open('B', {});
  for (const char* name : {"first", "second", "orders.txt"}) {
    uint8_t* io = parent.def->append(TT_FIELD_PAIRS);
    std::memcpy(io + 36, name, std::strlen(name));
    io[64] = 'R';
  }
  RIG_TASK& t = rig.open('B', {{'A', 4}, {'A', 4}});
  file.lines = {"ab,cd,"};
  t.op(OP_READ, entry(t));
  std::vector<std::string> lines;
  {
    const FLOW_TRACE_LOG log(rig.ctx, QUARN_CONST_SOURCES);
    ASSERT_TRUE(log.loaded);
    ops_run(rig.rt, 1, op_count(t.def));
    lines = log.lines();
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"Flow - Input form  'orders.txt (R)'"}));  // ran: no "Not Executed"
  EXPECT_EQ(t.text(1), "ab  ");
}

TEST_F(OpInputForm, AFieldThatMayNotChangeOrAFailedVerificationReadsNothing) {
  rig.open('B', {});
  RIG_TASK& t = rig.open('B', {{'A', 4, "keep", 0, true, false}, {'A', 4}});
  file.lines = {"ab,cd,", "ef,gh,"};
  const int32_t d = entry(t);
  t.rt.mode = 'M';
  EXPECT_EQ(op_input_form(rig.rt, d), 0);
  EXPECT_EQ(rig.rt.exit_letter, EXIT_END_TASK);
  EXPECT_EQ(file.reads, 0);
  EXPECT_EQ(t.text(1), "keep");
  // In create mode the input goes ahead.
  rig.rt.exit_letter = 0;
  rig.rt.pending_code = 0;
  t.rt.mode = 'C';
  EXPECT_EQ(op_input_form(rig.rt, d), 1);
  EXPECT_EQ(t.text(1), "ab  ");
  // A verification that refuses the record stops before the read.
  file.verify = false;
  EXPECT_EQ(op_input_form(rig.rt, d), 0);
  EXPECT_EQ(file.reads, 1);
  EXPECT_EQ(t.text(2), "cd  ");
}

// When a read is reordered from visual order, and with which of the hook's
// flags: both visual-order words in language 'H'; the flags on for a
// variable file converting its code page, for kind 'I', and for a printer
// device while setting 145 is set.
TEST(InputReorder, TheRuleByTheFilesWordsTheLanguageAndTheSetting) {
  struct CASE {
    char kind;
    int32_t code_page, first, second;
    char language;
    bool setting_145;
    bool reordered, flags;
  };
  const CASE cases[] = {
      {'S', 0, 1, 1, 'H', false, true, false},
      {'S', 0, 1, 0, 'H', false, false, false},
      {'S', 0, 0, 1, 'H', false, false, false},
      {'S', 0, 0, 0, 'H', false, false, false},
      {'S', 0, 1, 1, ' ', false, false, false},
      {'S', 0, 1, 1, 'J', false, false, false},
      {'S', 1, 1, 1, 'H', true, true, false},  // the code-page word and the setting serve other kinds
      {'V', 1, 1, 1, 'H', false, true, true},
      {'V', 0, 1, 1, 'H', false, true, false},
      {'V', 2, 1, 1, 'H', false, true, false},
      {'I', 0, 1, 1, 'H', false, true, true},
      {'P', 0, 1, 1, 'H', false, true, false},
      {'P', 0, 1, 1, 'H', true, true, true},
      {'P', 0, 0, 1, 'H', true, false, true},
      {'D', 0, 1, 1, 'H', true, true, false},
  };
  for (const CASE& c : cases) {
    INPUT_FILE f;
    f.kind = c.kind;
    f.code_page = c.code_page;
    f.visual[0] = c.first;
    f.visual[1] = c.second;
    SCOPED_TRACE(std::string(1, c.kind) + " code page " + std::to_string(c.code_page) + " words " +
                 std::to_string(c.first) + std::to_string(c.second) + " language " + c.language +
                 (c.setting_145 ? " with 145" : ""));
    EXPECT_EQ(input_read_reordered(f, c.language), c.reordered);
    EXPECT_EQ(input_reorder_flags(f, c.setting_145), c.flags);
  }
}

}  // namespace
