// Task properties given by expressions through the engine's run: `quarn`
// as a process over a control file made by the application builder. A
// batch task over a data file writes one line per record it reads; its
// file's name expression chooses the table it opens.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "gui/frame/engine_run.h"
#include "gui/frame/job_app.h"

namespace {

// Program 2 reads data file 1 (table "things_a" by default) and writes
// each record's label. FILE_NAME is the task's name-expression member.
const char* const kDesc = R"J({"name": "Names", "database": "Sample",
  "files": [{"id": 1, "name": "Things", "table": "things_a",
    "fields": [{"name": "Id", "attribute": "N", "whole": 9}, {"name": "Label", "attribute": "A", "length": 10}],
    "keys": [{"name": "ById", "unique": true, "segments": ["Id"]}]}],
  "programs": [
    {"id": 1, "name": "Main", "kind": "B", "task": {"id": 1, "name": "Main",
      "handlers": [{"when": "task_prefix", "operations": [{"op": "call", "program": 2}]}]}},
    {"id": 2, "name": "Reader", "kind": "B", "task": {"id": 1, "name": "Reader", "file": 1, "key": 1,
      "open": "R", "output_file": "things.txt", FILE_NAME
      "expressions": [EXPRESSION],
      "columns": [{"name": "Label", "field": "Label"}],
      "forms": [{"name": "Line", "area": "detail", "items": [{"column": "Label", "x": 0, "y": 0, "width": 10}]}],
      "handlers": [{"when": "record_suffix", "operations": [{"op": "output", "form": "Line"}]}]}}]})J";

std::string replaced(std::string d, const std::string& mark, const std::string& by) {
  d.replace(d.find(mark), mark.size(), by);
  return d;
}

class TaskEvalJob : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.empty());
    exec("CREATE TABLE things_a (Id REAL PRIMARY KEY, Label TEXT);"
         "INSERT INTO things_a VALUES (1, 'a-one'), (2, 'a-two');"
         "CREATE TABLE things_b (Id REAL PRIMARY KEY, Label TEXT);"
         "INSERT INTO things_b VALUES (1, 'b-one'), (2, 'b-two'), (3, 'b-three');");
  }
  void exec(const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir_ + "/sample.db").c_str(), &db), SQLITE_OK);
    char* err = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
    sqlite3_free(err);
    sqlite3_close(db);
  }
  // Runs the description; empty when it built, else the builder's error.
  std::string run(const std::string& file_name, const std::string& expression, RUN* r) {
    APP_BUILT built;
    const std::string d = replaced(replaced(kDesc, "FILE_NAME", file_name), "EXPRESSION", expression);
    std::string e = job_app_fill(d, "names.json", built);
    if (e.empty()) e = job_control_file_write(built, dir_ + "/names.kvf");
    if (!e.empty()) return e;
    engine_settings_write(dir_, dir_ + "/names.kvf", dir_ + "/sample.db");
    *r = run_engine(dir_, "", "QNENV='" + dir_ + "/quarn.ini' ");
    return "";
  }
  std::vector<std::string> lines() { return slurp_lines(dir_ + "/things.txt"); }
  JOB_FOLDER job_{"quarn_names_"};
  const std::string& dir_ = job_.path;
};

// The name expression's text, trailing blanks cut, is the table opened;
// without one the file's own table is read.
TEST_F(TaskEvalJob, TheNameExpressionChoosesTheTableOpened) {
  struct CASE {
    const char* file_name;
    const char* expression;
    std::vector<std::string> want;
  };
  const CASE cases[] = {
      {"", "'things_b'", {"a-one", "a-two"}},
      {R"("file_name": 1,)", "'things_b'", {"b-one", "b-two", "b-three"}},
      {R"("file_name": 1,)", "'things_'&'b   '", {"b-one", "b-two", "b-three"}},
      {R"("file_name": 1,)", "IF('TRUE'LOG,'things_a','things_b')", {"a-one", "a-two"}},
  };
  for (const CASE& c : cases) {
    RUN r;
    ASSERT_EQ(run(c.file_name, std::string("\"") + c.expression + "\"", &r), "") << c.expression;
    EXPECT_EQ(r.code, 0) << c.expression << ": " << r.out;
    EXPECT_EQ(lines(), c.want) << c.expression;
  }
}

}  // namespace
