// CallProg and ProgIdx through the engine's run: `quarn` as a process over
// a control file made by the application builder, whose batch program
// calls programs from its expressions (by number and by a name ProgIdx
// finds), passing them arguments and writing what they return, one line
// per call, into its output file. The programs have no file: each ends by
// its end condition before a first record.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/frame/engine_run.h"
#include "gui/frame/job_app.h"

namespace {

// Program 2 calls: the doubler (3) by number with 21; the greeter by its
// name with a text; the nested one (5), whose result calls the doubler
// again; a name that names no program (0: no call, a null); the main
// program by its number (refused, a null). ProgIdx by name, trailing blanks
// ignored, and of a name that is no program's. An argument of another type
// than its parameter, or none, leaves the parameter its default value.
const char* const kDesc = R"J({"name": "Calls", "database": "Sample",
  "programs": [
    {"id": 1, "name": "Main", "kind": "B", "task": {"id": 1, "name": "Main", "expressions": ["1=1"], "end": 1,
      "handlers": [{"when": "task_prefix", "operations": [{"op": "call", "program": 2}]}]}},
    {"id": 2, "name": "Caller", "kind": "B", "task": {"id": 1, "name": "Caller", "output_file": "calls.txt",
      "expressions": [
        "CallProg('3'PROG, 21)",
        "CallProg(ProgIdx('Greeter','FALSE'LOG), 'World')",
        "CallProg('5'PROG)",
        "CallProg(ProgIdx('Nobody','FALSE'LOG), 1)",
        "CallProg(ProgIdx('Main','FALSE'LOG))",
        "Trim(Str(A,'9'))",
        "Trim(B)",
        "Trim(Str(C,'9'))",
        "IF(ISNULL(D),'null',Trim(Str(D,'9')))",
        "IF(ISNULL(E),'null',Trim(Str(E,'9')))",
        "Trim(Str(CallProg('3'PROG, 'x'),'9'))&','&Trim(CallProg('4'PROG))",
        "Trim(Str(ProgIdx('Doubler   ','FALSE'LOG),'9'))&','&Trim(Str(ProgIdx('Doubler','TRUE'LOG),'9'))&','&Trim(Str(ProgIdx('Nested program','FALSE'LOG),'9'))&','&Trim(Str(ProgIdx('Nobody','FALSE'LOG),'9'))",
        "1=1"], "end": 13,
      "columns": [{"name": "Doubled", "attribute": "N", "whole": 9},
                  {"name": "Greeting", "attribute": "A", "length": 20},
                  {"name": "Nested", "attribute": "N", "whole": 9},
                  {"name": "Nothing", "attribute": "N", "whole": 9},
                  {"name": "MainCall", "attribute": "N", "whole": 9}],
      "forms": [
        {"name": "L1", "area": "detail", "items": [{"expr": 6, "x": 0, "y": 0, "width": 20}]},
        {"name": "L2", "area": "detail", "items": [{"expr": 7, "x": 0, "y": 0, "width": 20}]},
        {"name": "L3", "area": "detail", "items": [{"expr": 8, "x": 0, "y": 0, "width": 20}]},
        {"name": "L4", "area": "detail", "items": [{"expr": 9, "x": 0, "y": 0, "width": 20}]},
        {"name": "L5", "area": "detail", "items": [{"expr": 10, "x": 0, "y": 0, "width": 20}]},
        {"name": "L6", "area": "detail", "items": [{"expr": 12, "x": 0, "y": 0, "width": 20}]},
        {"name": "L7", "area": "detail", "items": [{"expr": 11, "x": 0, "y": 0, "width": 20}]}],
      "handlers": [{"when": "task_prefix", "operations": [
        {"op": "update", "column": "Doubled", "expr": 1},
        {"op": "update", "column": "Greeting", "expr": 2},
        {"op": "update", "column": "Nested", "expr": 3},
        {"op": "update", "column": "Nothing", "expr": 4},
        MAIN_CALL
        {"op": "output", "form": "L1"}, {"op": "output", "form": "L2"}, {"op": "output", "form": "L3"},
        {"op": "output", "form": "L4"}, {"op": "output", "form": "L5"}, {"op": "output", "form": "L6"}, {"op": "output", "form": "L7"}]}]}},
    {"id": 3, "name": "Doubler", "kind": "B", "task": {"id": 1, "name": "Doubler",
      "expressions": ["A*2", "1=1"], "end": 2, "result": 1,
      "columns": [{"name": "Value", "attribute": "N", "whole": 9}]}},
    {"id": 4, "name": "Greeter", "kind": "B", "task": {"id": 1, "name": "Greeter",
      "expressions": ["'Hello '&Trim(A)", "1=1"], "end": 2, "result": 1,
      "columns": [{"name": "Whom", "attribute": "A", "length": 8}]}},
    {"id": 5, "name": "Nested program", "kind": "B", "task": {"id": 1, "name": "Nested",
      "expressions": ["CallProg('3'PROG, 7)+1", "1=1"], "end": 2, "result": 1}}]})J";

class ProgJob : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(job_.path.empty()); }
  // The description, with the call of the main program or without it.
  static std::string description(bool main_call) {
    std::string d = kDesc;
    const std::string mark = "MAIN_CALL";
    d.replace(d.find(mark), mark.size(), main_call ? R"({"op": "update", "column": "MainCall", "expr": 5},)" : "");
    return d;
  }
  void control_file(bool main_call) {
    APP_BUILT built;
    ASSERT_EQ(job_app_fill(description(main_call), "calls.json", built), "");
    ASSERT_EQ(job_control_file_write(built, dir_ + "/calls.kvf"), "");
    engine_settings_write(dir_, dir_ + "/calls.kvf", dir_ + "/sample.db");
  }
  std::vector<std::string> lines() { return slurp_lines(dir_ + "/calls.txt"); }
  JOB_FOLDER job_{"quarn_prog_"};
  const std::string& dir_ = job_.path;
};

TEST_F(ProgJob, ProgramsCalledFromExpressionsReturnTheirResults) {
  control_file(false);
  const RUN r = run_engine(dir_, "", "QNENV='" + dir_ + "/quarn.ini' ");
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(r.out, "");
  // The main program's column is not set here: its value stays 0.
  const std::vector<std::string> want = {"42", "Hello World", "15", "null", "0", "3,3,5,0", "0,Hello"};
  EXPECT_EQ(lines(), want);
}

// The main program is not called from an expression: its message is the
// background run's one line (which fails the run), and the call's value is
// a null; the rest of the task runs.
TEST_F(ProgJob, CallingTheMainProgramShowsItsMessageAndGivesANull) {
  control_file(true);
  const RUN r = run_engine(dir_, "", "QNENV='" + dir_ + "/quarn.ini' ");
  EXPECT_EQ(r.out, "quarn: The main program cannot be called this way.\n");
  EXPECT_EQ(r.code, 1);
  const std::vector<std::string> want = {"42", "Hello World", "15", "null", "null", "3,3,5,0", "0,Hello"};
  EXPECT_EQ(lines(), want);
}

}  // namespace
