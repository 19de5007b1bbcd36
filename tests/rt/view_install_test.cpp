// The data view a loaded task definition gives: the sample's invoice report
// and its lines, made by the application builder and read back through the
// task image reader.
#include <gtest/gtest.h>

#include <cstdint>

#include "app_builder/app_build.h"
#include "app_builder/app_expr.h"
#include "app_builder/app_json.h"
#include "repository/task/task_image.h"
#include "rt/cycle/sql_stmt.h"
#include "rt/view/view_def.h"
#include "rt/view_install.h"

namespace {

class ViewFromTask : public ::testing::Test {
 protected:
  void SetUp() override {
    APP_DESC d;
    ASSERT_EQ(app_desc_read_file(std::string(QUARN_APPS_DIR) + "/sample_orders.json", d), "");
    ASSERT_EQ(app_compile_exprs(d), "");
    ASSERT_EQ(app_fill(d, built_), "");
  }
  void TearDown() override {
    for (TASK_DEF* t : loaded_) task_def_delete(t);
  }
  // Task task_id of program program_id as the image reader gives it.
  TASK_DEF* load(int32_t program_id, int32_t task_id) {
    for (const SECTION_TASK& t : built_.tasks) {
      if (t.program_id != program_id || t.task_id != task_id) continue;
      TASK_DEF* def = task_def_new();
      def->rec = new TASK_REC();
      bytes::put_le32(def->rec->image + TASK_REC::TASK_ID_AT, static_cast<uint32_t>(task_id));
      DSP_SET forms;
      if (task_image_read(def, &forms, t.record.data(), t.record.size(), 0) != TASK_IMG_OK) {
        task_def_delete(def);
        return nullptr;
      }
      loaded_.push_back(def);
      return def;
    }
    return nullptr;
  }
  APP_BUILT built_;
  std::vector<TASK_DEF*> loaded_;
};

TEST_F(ViewFromTask, TheInvoiceReportReadsOrdersWithTheirCustomerLinkedByTheOrdersCustomer) {
  TASK_DEF* report = load(3, 1);
  ASSERT_NE(report, nullptr);
  VIEW_DEF v;
  view_def_from_task(*report, {built_.app.files.entry(1)}, v);
  EXPECT_EQ(v.main_ref, 1);
  EXPECT_EQ(v.key, 2);  // ByCustomer
  ASSERT_EQ(v.fields.size(), 10u);
  struct ROW {
    char kind;
    int32_t source, column, locate, range_from, range_to;
  };
  const ROW rows[] = {
      {'R', 0, 1, 0, 0, 0},  // OrderId
      {'R', 0, 2, 0, 0, 0},  // CustId
      {'R', 0, 3, 0, 0, 0},  // OrderDate
      {'R', 0, 4, 0, 0, 0},  // Total
      {'R', 0, 5, 0, 5, 5},  // Status: the shipped orders ('S', expression 5)
      {'R', 1, 1, 1, 0, 0},  // CustKey: the key of the link, located by CustId (expression 1)
      {'R', 1, 2, 0, 0, 0},  // CustName
      {'R', 1, 3, 0, 0, 0},  // CustCity
      {'V', 0, 1, 0, 0, 0},  // GrandTotal: own field 1
      {'V', 0, 2, 0, 0, 0},  // LastCust
  };
  for (std::size_t i = 0; i < v.fields.size(); ++i) {
    SCOPED_TRACE(i);
    const VIEW_FIELD& f = v.fields[i];
    EXPECT_EQ(f.kind, rows[i].kind);
    EXPECT_EQ(f.source, rows[i].source);
    EXPECT_EQ(f.column, rows[i].column);
    EXPECT_EQ(f.locate_from, rows[i].locate);
    EXPECT_EQ(f.locate_to, rows[i].locate);
    EXPECT_EQ(f.range_from, rows[i].range_from);
    EXPECT_EQ(f.range_to, rows[i].range_to);
  }
  ASSERT_EQ(v.links.size(), 1u);
  EXPECT_EQ(v.links[0].kind, 'O');
  EXPECT_EQ(v.links[0].key, 1);
  EXPECT_EQ(v.links[0].first_field, 5);
  EXPECT_EQ(v.links[0].field_count, 3);
  // The record-main steps: the fields in order, the link's step before its first field.
  ASSERT_EQ(v.steps.size(), 11u);
  for (int32_t i = 0; i < 11; ++i) {
    SCOPED_TRACE(i);
    const VIEW_STEP want = i < 5 ? VIEW_STEP{1, i} : i == 5 ? VIEW_STEP{3, 0} : VIEW_STEP{1, i - 1};
    EXPECT_EQ(v.steps[static_cast<std::size_t>(i)].type, want.type);
    EXPECT_EQ(v.steps[static_cast<std::size_t>(i)].number, want.number);
  }
}

TEST_F(ViewFromTask, TheLinesRangeOnTheirOrderAndComputeTheirAmount) {
  TASK_DEF* lines = load(3, 2);
  ASSERT_NE(lines, nullptr);
  VIEW_DEF v;
  view_def_from_task(*lines, {}, v);
  EXPECT_EQ(v.key, 1);
  ASSERT_EQ(v.fields.size(), 6u);
  EXPECT_EQ(v.fields[0].range_from, 1);  // the report's OrderId
  EXPECT_EQ(v.fields[0].range_to, 1);
  EXPECT_EQ(v.fields[5].kind, 'V');
  EXPECT_EQ(v.fields[5].init, 2);  // Qty * Price
  EXPECT_TRUE(v.links.empty());
  // A link whose file is not given locates nothing.
  TASK_DEF* report = load(3, 1);
  ASSERT_NE(report, nullptr);
  view_def_from_task(*report, {nullptr}, v);
  EXPECT_EQ(v.fields[5].locate_from, 0);
}

// A link's condition as its entry holds it: an expression of the task
// (the complement of its number), the value Yes or none (the link is read),
// any other value and an expression the task lacks (never read); the
// evaluation letter 'R' for every record, anything else once at the start.
TEST_F(ViewFromTask, ALinksConditionAndItsLetterComeFromItsEntry) {
  TASK_DEF* report = load(3, 1);
  ASSERT_NE(report, nullptr);
  ASSERT_EQ(report->count(TT_LINKS), 1);
  const int32_t exprs = report->count(TT_EXPRS);
  ASSERT_GE(exprs, 2);
  struct ROW {
    int32_t word;
    uint8_t letter;
    int32_t expr;
    bool never;
    char when;
  };
  const ROW rows[] = {
      {0, 0, 0, false, 'T'},          {'Y', 'R', 0, false, 'R'},         {'N', 'T', 0, true, 'T'},
      {'X', 'T', 0, true, 'T'},       {-1, 'R', 1, false, 'R'},          {-exprs, 'Q', exprs, false, 'T'},
      {-exprs - 1, 'R', 0, true, 'R'}, {INT32_MIN, 'T', 0, true, 'T'},    {5, 0, 0, true, 'T'},
  };
  uint8_t* e = report->entry(TT_LINKS, 0);
  for (const ROW& r : rows) {
    SCOPED_TRACE(r.word);
    ent_word_set(e, LK_COND_AT, r.word);
    e[LK_COND_WHEN_AT] = r.letter;
    VIEW_DEF v;
    view_def_from_task(*report, {built_.app.files.entry(1)}, v);
    ASSERT_EQ(v.links.size(), 1u);
    EXPECT_EQ(v.links[0].cond_expr, r.expr);
    EXPECT_EQ(v.links[0].never, r.never);
    EXPECT_EQ(v.links[0].cond_letter, r.when);
    EXPECT_EQ(v.links[0].conditioned(), r.never || r.expr != 0);
  }
}

// The data view's cache letter comes from its header byte: none named is
// 'N', 'T' takes the main data file's default letter ('D' when its option
// letter is 'D', else 'N'), any other letter stays.
TEST_F(ViewFromTask, TheCacheLetterComesFromTheHeaderAndTheMainFilesDefault) {
  TASK_DEF* report = load(3, 1);
  ASSERT_NE(report, nullptr);
  DSRC_DEF main{};
  struct ROW {
    uint8_t header;
    uint8_t option;  // the main file's option letter
    bool has_main;
    char letter;
  };
  const ROW rows[] = {
      {0, 0, true, 'N'},      {'N', 'D', true, 'N'},  {'D', 0, true, 'D'},    {'D', 'N', true, 'D'},
      {'T', 'D', true, 'D'},  {'T', 'N', true, 'N'},  {'T', 0, true, 'N'},    {'T', 'Y', true, 'N'},
      {'T', 'D', false, 'N'},
  };
  DSRC_DEF* const kept = report->main_file;
  for (const ROW& r : rows) {
    SCOPED_TRACE(std::string(1, static_cast<char>(r.header ? r.header : '0')) + static_cast<char>(r.option ? r.option : '0'));
    report->hdr->bytes[TASK_HDR_CACHE_LETTER_AT] = r.header;
    main.option_letter = r.option;
    report->main_file = r.has_main ? &main : nullptr;
    VIEW_DEF v;
    view_def_from_task(*report, {built_.app.files.entry(1)}, v);
    EXPECT_EQ(v.cache_letter, r.letter);
  }
  report->main_file = kept;
}

// The builder writes a task's cache letter into that byte and a data
// file's default into its option letter.
TEST(CacheLetters, TheBuilderWritesTheTasksAndTheFilesLetters) {
  const char* text = R"J({"name": "Cache", "database": "Sample",
    "files": [{"id": 1, "name": "Orders", "cache": "D", "fields": [{"name": "OrderId", "attribute": "N", "picture": "8"}]},
              {"id": 2, "name": "Lines", "fields": [{"name": "LineId", "attribute": "N", "picture": "8"}]}],
    "programs": [{"id": 1, "name": "Main", "kind": "B", "task": {"id": 1, "name": "Main", "file": 1, "cache": "T",
      "columns": [{"name": "Id", "field": "OrderId"}],
      "tasks": [{"id": 2, "name": "Plain", "file": 2, "columns": [{"name": "L", "field": "LineId"}]}]}}]})J";
  APP_DESC d;
  ASSERT_EQ(app_desc_parse(text, "cache.json", d), "");
  ASSERT_EQ(app_compile_exprs(d), "");
  APP_BUILT b;
  ASSERT_EQ(app_fill(d, b), "");
  EXPECT_EQ(b.app.files.entry(1)->option_letter, 'D');
  EXPECT_EQ(b.app.files.entry(2)->option_letter, 0);
  int seen = 0;
  for (const SECTION_TASK& t : b.tasks) {
    TASK_DEF* def = task_def_new();
    def->rec = new TASK_REC();
    DSP_SET forms;
    ASSERT_EQ(task_image_read(def, &forms, t.record.data(), t.record.size(), 0), TASK_IMG_OK);
    EXPECT_EQ(def->hdr->bytes[TASK_HDR_CACHE_LETTER_AT], t.task_id == 1 ? 'T' : 0) << t.task_id;
    ++seen;
    task_def_delete(def);
  }
  EXPECT_EQ(seen, 2);
  APP_DESC bad;
  EXPECT_NE(app_desc_parse(std::string(text).replace(std::string(text).find("\"T\""), 3, "\"X\""), "cache.json", bad), "");
}

// The builder's direct-SQL task as the image reader gives it: the flag,
// the statement record's texts and the runs of argument entries (a column
// of a task above in its stored form, which the loader turns into its
// position).
TEST(SqlStatementRecord, TheBuilderWritesWhatTheTaskStartReads) {
  const char* text = R"J({"name": "Sql", "database": "Sample",
    "files": [{"id": 1, "name": "Orders", "fields": [{"name": "OrderId", "attribute": "N", "picture": "8"}]}],
    "programs": [{"id": 1, "name": "Main", "kind": "B", "task": {"id": 1, "name": "Main",
      "columns": [{"name": "Lo", "attribute": "N", "picture": "6"}, {"name": "Hi", "attribute": "N", "picture": "6"}],
      "tasks": [{"id": 2, "name": "Rows", "expressions": ["'A'", "3"],
        "columns": [{"name": "Id", "attribute": "N", "picture": "8"}, {"name": "Name", "attribute": "A", "picture": "20"}],
        "sql": {"database": "Sales", "output": "Work", "statement": "SELECT id, name FROM t WHERE id > ~1 AND k = :2 AND n = :3",
                "arguments": [{"column": "Hi"}, {"expr": 1}, {"column": "Name"}],
                "columns": [{"column": "Id"}, {"column": "Name"}, {"expr": 2}]}}]}}]})J";
  APP_DESC d;
  ASSERT_EQ(app_desc_parse(text, "sql.json", d), "");
  ASSERT_EQ(app_compile_exprs(d), "");
  APP_BUILT built;
  ASSERT_EQ(app_fill(d, built), "");
  TASK_DEF* def = nullptr;
  for (const SECTION_TASK& t : built.tasks) {
    if (t.task_id != 2) continue;
    def = task_def_new();
    def->rec = new TASK_REC();
    def->rec->set_flags(TASK_FLAG_SQL);
    DSP_SET forms;
    ASSERT_EQ(task_image_read(def, &forms, t.record.data(), t.record.size(), 0), TASK_IMG_OK);
  }
  ASSERT_NE(def, nullptr);
  SQL_STMT st;
  ASSERT_TRUE(sql_stmt_read(*def, st));
  EXPECT_EQ(st.database, "Sales");
  EXPECT_EQ(st.output, "Work");
  EXPECT_EQ(st.text, "SELECT id, name FROM t WHERE id > ~1 AND k = :2 AND n = :3");
  ASSERT_EQ(st.arg_count, 3);
  ASSERT_EQ(st.col_count, 3);
  struct ENTRY {
    int32_t level, field, expr;
  };
  // Hi is the parent's second column, stored by its id (2).
  const ENTRY args[] = {{1, 2, 0}, {0, 0, 1}, {0, 2, 0}};
  const ENTRY cols[] = {{0, 1, 0}, {0, 2, 0}, {0, 0, 2}};
  for (int32_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    SQL_STMT_ENTRY e;
    ASSERT_TRUE(sql_stmt_entry(*def, st.arg_first + i, e));
    EXPECT_EQ(e.level, args[i].level);
    EXPECT_EQ(e.field, args[i].field);
    EXPECT_EQ(e.expr, args[i].expr);
    ASSERT_TRUE(sql_stmt_entry(*def, st.col_first + i, e));
    EXPECT_EQ(e.level, cols[i].level);
    EXPECT_EQ(e.field, cols[i].field);
    EXPECT_EQ(e.expr, cols[i].expr);
  }
  // A damaged record: a text beyond the code pool is refused.
  ent_word_set(def->sql, SQ_TEXT_POS_AT, def->count(TT_CODE_POOL) + 5);
  EXPECT_FALSE(sql_stmt_read(*def, st));
  task_def_delete(def);
  // A task that reads a data file takes no statement.
  std::string both = text;
  both.replace(both.find("\"sql\""), 5, "\"file\": 1, \"sql\"");
  APP_DESC refused;
  EXPECT_NE(app_desc_parse(both, "sql.json", refused), "");
}

}  // namespace
