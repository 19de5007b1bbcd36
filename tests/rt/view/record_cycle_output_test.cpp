// What the printing layer makes of a batch's blocks of N, through the
// engine's run: `quarn` as a process over a control file made by the
// application builder. A batch in blocks of three writes one detail form a
// record to a paged file: the page breaks at the first record of each block
// after the first, and the last block is filled with blank detail forms
// (their static text only), also when no record was read. (A repeating
// batch's I/O files opened and closed around each pass are the application
// suite's batch_repeat_output.)
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "gui/frame/engine_run.h"
#include "gui/frame/job_app.h"

namespace {

// Program 2 reads the table "blocks" in ID order, in blocks of three, and
// writes each record's ID after a "#" on 20-line pages with a header and a
// footer of static text (a page that a blank form starts shows the static
// items of its header only).
const char* const kDesc = R"J({"name": "Blocks", "database": "Sample",
  "files": [{"id": 1, "name": "Blocks", "table": "blocks",
    "fields": [{"name": "Id", "attribute": "N", "whole": 6}],
    "keys": [{"name": "ById", "unique": true, "segments": ["Id"]}]}],
  "programs": [
    {"id": 1, "name": "Main", "kind": "B", "task": {"id": 1, "name": "Main",
      "handlers": [{"when": "task_prefix", "operations": [{"op": "call", "program": 2}]}]}},
    {"id": 2, "name": "Blocks", "kind": "B", "task": {"id": 1, "name": "Blocks", "file": 1, "key": 1,
      "open": "R", "output_file": "out.txt", "page_length": 20, "block_size": 3,
      "expressions": ["Trim(Str(A,'6'))"],
      "columns": [{"name": "Id", "field": "Id"}],
      "forms": [{"name": "Head", "area": "page_header", "items": [{"text": "Items", "x": 0, "y": 0, "width": 20}]},
                {"name": "Line", "area": "detail", "items": [{"text": "#", "x": 0, "y": 0, "width": 1},
                                                             {"expr": 1, "x": 2, "y": 0, "width": 10}]},
                {"name": "Foot", "area": "page_footer", "items": [{"text": "end of page", "x": 0, "y": 0, "width": 20}]}],
      "handlers": [{"when": "record_suffix", "operations": [{"op": "output", "form": "Line"}]}]}}]})J";

// The pages of n records in blocks of three: each block a page with its
// header and footer; the last block (the only one when there is no record)
// filled up to three forms with blank ones.
std::vector<std::string> pages_of(int n) {
  std::vector<std::string> lines;
  const int blocks = n == 0 ? 1 : (n + 2) / 3;
  for (int b = 0; b < blocks; ++b) {
    lines.push_back("Items");
    for (int i = 3 * b + 1; i <= 3 * b + 3; ++i) lines.push_back(i <= n ? "# " + std::to_string(i) : "#");
    lines.push_back("end of page");
  }
  return lines;
}

TEST(RecordCycleOutput, BlocksOfThreeBreakThePageAndFillTheLastBlock) {
  for (const int rows : {7, 6, 0}) {
    SCOPED_TRACE(rows);
    JOB_FOLDER job("quarn_blocks_");
    ASSERT_FALSE(job.path.empty());
    std::string sql = "CREATE TABLE blocks (Id REAL PRIMARY KEY);";
    for (int i = 1; i <= rows; ++i) sql += "INSERT INTO blocks VALUES (" + std::to_string(i) + ");";
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((job.path + "/sample.db").c_str(), &db), SQLITE_OK);
    char* err = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
    sqlite3_free(err);
    sqlite3_close(db);
    APP_BUILT built;
    std::string e = job_app_fill(kDesc, "blocks.json", built);
    if (e.empty()) e = job_control_file_write(built, job.path + "/blocks.kvf");
    ASSERT_EQ(e, "");
    engine_settings_write(job.path, job.path + "/blocks.kvf", job.path + "/sample.db");
    const RUN r = run_engine(job.path, "", "QNENV='" + job.path + "/quarn.ini' ");
    ASSERT_EQ(r.code, 0) << r.out;
    // The page's empty lines (the footer is pushed to the page's bottom) do
    // not count; each page after the first begins with a form feed.
    std::vector<std::string> written;
    for (std::string l : slurp_lines(job.path + "/out.txt")) {
      if (!l.empty() && l[0] == '\f') l.erase(0, 1);
      if (!l.empty()) written.push_back(l);
    }
    EXPECT_EQ(written, pages_of(rows));
  }
}

}  // namespace
