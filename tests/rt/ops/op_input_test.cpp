// The input form's distribution over real field records: the separated,
// delimited and column layouts, null display texts, logical range words,
// and a failed read that stores nothing; the input form operation over a
// text file of a task, read by the print layer.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/core/blob.h"
#include "base/hooks/flwmtr.h"
#include "base/text/local_lib.h"
#include "base/value/dates.h"
#include "print/iofile.h"
#include "print/print_task.h"
#include "props/forms/dsp.h"
#include "props/list/prop_list.h"
#include "props/tables/prop_defs.h"
#include "rt/ops/op_input.h"
#include "rt/ops/op_trace.h"
#include "rt/ops/ops_rig.h"
#include "rt/run/rt.h"
#include "rt/view/task_view.h"
#include "rt/view/view_hold.h"
#include "support/flow_trace_log.h"
#include "support/startup_context.h"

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

// The operation over a text file of the task above, read by the print
// layer as the start-up installs it: each read fills the form's fields,
// the read after the last line stores nothing and ends the file's
// reading, a later input reads nothing more.
class OpInputForm : public OpInput {
 protected:
  std::string dir;
  void SetUp() override {
    char pattern[] = "/tmp/qnoXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    rig.ctx.env.set_server_line("DEFAULT", "1,NONE");
    rig.ctx.fm_start();
  }
  void TearDown() override {
    for (int32_t l = rig.ctx.tree.depth() - 1; l >= 0; --l) task_iofiles_close(&rig.ctx, l, true);
    print_ctx_release(&rig.ctx);
    rig.ctx.fm_stop();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    OpInput::TearDown();
  }
  // The path of a file of the test's folder holding text.
  std::string file(const std::string& name, const std::string& text) const {
    const std::string at = dir + "/" + name;
    std::ofstream(at, std::ios::binary) << text;
    return at;
  }
  // The I/O files of the task above: two others, then file 3 named path.
  static void files(RIG_TASK& parent, const std::string& path) {
    for (const std::string& name : {std::string("first"), std::string("second"), path}) {
      uint8_t* io = parent.def->append(TT_FIELD_PAIRS);
      std::memcpy(io + IOF_NAME_AT, name.data(), std::min<std::size_t>(name.size(), IOF_NAME_LEN));
      io[IOF_ACCESS_AT] = 'R';
      io[IOF_KIND_AT] = 'S';
      io[IOF_MEDIA_AT] = ' ';
    }
  }
  // Form 2 of the task: a character form 8 wide and 1 high whose two items
  // read fields 1 and 2.
  static void form(RIG_TASK& t) {
    t.def->forms = new DSP_SET();
    for (int32_t n = 1; n <= 2; ++n) {
      DSP* f = t.def->forms->add_form();
      f->init(MODEL_FORM_TEXT);
      f->set_rect(PROP_RECT{0, 0, 1, 8});
      if (PROP_ENTRY* e = f->props()->PropById(PROP_TYPE_FORM_MODE)) e->SetInt('N', f->props());
      if (n == 1) continue;
      for (int32_t field = 1; field <= 2; ++field) {
        DIT* d = f->items()->append();
        d->props()->SetModelType(MODEL_CTRL_TEXT_EDIT, false, PROP_MODE_DEFAULT);
        const PROP_RECT r{0, (field - 1) * 4, 1, 4};
        d->props()->SetRect(&r);
        d->rec()->id = f->dit_count();
        d->fill_record();
        auto* ref = static_cast<PROP_FLD_REF*>(mem_zalloc(sizeof(PROP_FLD_REF)));
        ref->field = field;
        d->props()->PropById(PROP_TYPE_DATA)->SetObj(ref, true, d->props());
      }
    }
  }
  // An input form entry: file 3 one level up, form 2 of the task, layout 'S'.
  int32_t entry(RIG_TASK& t) {
    form(t);
    uint8_t* e = t.def->append(TT_OP_IO);
    ent_word_set(e, 0, 1);
    ent_word_set(e, 4, 3);
    ent_word_set(e, 12, 2);
    e[20] = 'S';
    e[21] = ',';
    return t.def->count(TT_OP_IO);
  }
  // File 3 of the task at level 0, as its task opened it.
  TASK_IOFILE& io() {
    std::vector<TASK_IOFILE>* f = task_iofiles_open(&rig.ctx, 0);
    EXPECT_NE(f, nullptr);
    return f->at(2);
  }
};

TEST_F(OpInputForm, ReadsUntilTheFileEndsThenStoresNothing) {
  RIG_TASK& parent = rig.open('B', {});
  // The first line's second value is at columns 10 to 12: one read of the
  // form's width and the room for its separators and quotes (8 + 2 * 2)
  // takes two of its letters.
  const std::string path = file("in.txt", "abcdefghi,jkl\r\n\"e,f\",g,\r\n");
  files(parent, path);
  RIG_TASK& t = rig.open('B', {{'A', 4}, {'A', 4}});
  const int32_t d = entry(t);
  TASK_IOFILE& f = io();
  EXPECT_EQ(op_input_form(rig.rt, d), 1);
  EXPECT_EQ(t.text(1), "abcd");
  EXPECT_EQ(t.text(2), "jk  ");
  EXPECT_EQ(f.read_status, 1);
  EXPECT_EQ(op_input_form(rig.rt, d), 1);
  EXPECT_EQ(t.text(1), "e,f ");
  EXPECT_EQ(t.text(2), "g   ");
  // The end of the file: nothing stored, the read status 0.
  t.st().rec_modified = 0;
  EXPECT_EQ(op_input_form(rig.rt, d), 0);
  EXPECT_EQ(f.read_status, 0);
  EXPECT_EQ(t.text(1), "e,f ");
  EXPECT_EQ(t.st().rec_modified, 0);
  // Later inputs read nothing more, also of lines the file gained since.
  std::ofstream(path, std::ios::binary | std::ios::app) << "hi,jk,\r\n";
  EXPECT_EQ(op_input_form(rig.rt, d), 0);
  EXPECT_EQ(f.read_status, 0);
  EXPECT_EQ(t.text(1), "e,f ");
  EXPECT_EQ(t.text(2), "g   ");
}

// With the monitor on, the input form's trace record names the I/O file it
// reads (of the task the entry's level picks) by its name and mode letter.

TEST_F(OpInputForm, TheMonitorNamesTheFileOfTheInput) {
  RIG_TASK& parent = rig.open('B', {});
  const std::string path = file("orders.txt", "ab,cd,\r\n");
  ASSERT_LE(path.size(), static_cast<std::size_t>(IOF_NAME_LEN));
  files(parent, path);
  RIG_TASK& t = rig.open('B', {{'A', 4}, {'A', 4}});
  t.op(OP_READ, entry(t));
  io();  // the files opened, as the task's start opens them
  std::vector<std::string> lines;
  {
    const FLOW_TRACE_LOG log(rig.ctx, QUARN_CONST_SOURCES);
    ASSERT_TRUE(log.loaded);
    ops_run(rig.rt, 1, op_count(t.def));
    lines = log.lines();
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"Flow - Input form  '" + path + " (R)'"}));  // ran: no "Not Executed"
  EXPECT_EQ(t.text(1), "ab  ");
}

// A verification that refuses the record: the record's view already
// reported a problem for it (the data layer's verification state).
TEST_F(OpInputForm, AFieldThatMayNotChangeOrAFailedVerificationReadsNothing) {
  RIG_TASK& parent = rig.open('B', {});
  files(parent, file("in.txt", "ab,cd,\r\nef,gh,\r\nij,kl,\r\n"));
  RIG_TASK& t = rig.open('B', {{'A', 4, "keep", 0, true, false}, {'A', 4}});
  const int32_t d = entry(t);
  t.rt.mode = 'M';
  EXPECT_EQ(op_input_form(rig.rt, d), 0);
  EXPECT_EQ(rig.rt.exit_letter, EXIT_END_TASK);
  EXPECT_EQ(t.text(1), "keep");
  // In create mode the input goes ahead, from the file's first line: the
  // refusal read nothing.
  rig.rt.exit_letter = 0;
  rig.rt.pending_code = 0;
  t.rt.mode = 'C';
  EXPECT_EQ(op_input_form(rig.rt, d), 1);
  EXPECT_EQ(t.text(1), "ab  ");
  // A verification that refuses the record stops before the read.
  VIEW_HOLD hold;
  hold.view = std::make_unique<TASK_VIEW>(&hold.def, nullptr, &rig.ctx.fm);
  hold.verify.handled = 1;
  t.rt.views = &hold;
  t.rt.view_count = 1;
  EXPECT_EQ(op_input_form(rig.rt, d), 0);
  t.rt.views = nullptr;
  t.rt.view_count = 0;
  EXPECT_EQ(t.text(1), "ab  ");
  EXPECT_EQ(t.text(2), "cd  ");
  // The next input reads the second line: the refused one read none.
  EXPECT_EQ(op_input_form(rig.rt, d), 1);
  EXPECT_EQ(t.text(1), "ef  ");
  EXPECT_EQ(t.text(2), "gh  ");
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
