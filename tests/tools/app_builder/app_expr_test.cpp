// Expression compilation: letters number the columns of the task chain
// (root first), errors name the place and the character, hex code is
// checked before it is taken.
#include <gtest/gtest.h>

#include "app_builder/app_expr.h"
#include "app_builder/app_json.h"
#include "expr/func_tab.h"
#include "support/exp_code_builder.h"

namespace {

const std::string APPS = QUARN_APPS_DIR;

TASK_DESC task_with(std::initializer_list<std::pair<const char*, char>> cols) {
  TASK_DESC t;
  for (const auto& c : cols) {
    COLUMN_DESC col;
    col.name = c.first;
    col.def.attribute = c.second;
    t.columns.push_back(col);
  }
  return t;
}

TEST(AppExpr, LettersNumberTheColumnsOfTheChainRootFirst) {
  const TASK_DESC root = task_with({{"a", 'N'}, {"b", 'A'}});
  const TASK_DESC sub = task_with({{"c", 'N'}, {"d", 'N'}, {"e", 'B'}});
  const std::vector<const TASK_DESC*> chain{&root, &sub};
  struct CASE {
    const char* text;
    XCODE code;
    char type;
  } cases[] = {
      {"A", x_var(1, 1), 'N'},          // the root's first column, one level up
      {"B", x_var(1, 2), 'A'},
      {"C", x_var(0, 1), 'N'},          // the current task's first column
      {"D*C", x_call(EXP_OP_MUL, {x_var(0, 2), x_var(0, 1)}), 'N'},
      {"E", x_var(0, 3), 'B'},
      {"A+D", x_call(EXP_OP_ADD, {x_var(1, 1), x_var(0, 2)}), 'N'},
  };
  for (const CASE& c : cases) {
    std::vector<uint8_t> code;
    char type = ' ';
    int32_t at = -1;
    ASSERT_EQ(app_compile_text(chain, c.text, ' ', code, &type, &at), 0) << c.text;
    EXPECT_EQ(code, c.code.b) << c.text;
    EXPECT_EQ(type, c.type) << c.text;
  }
}

TEST(AppExpr, ALetterBeyondTheChainAndBadTextFail) {
  const TASK_DESC root = task_with({{"a", 'N'}});
  const std::vector<const TASK_DESC*> chain{&root};
  std::vector<uint8_t> code;
  char type = ' ';
  int32_t at = -1;
  EXPECT_NE(app_compile_text(chain, "1+B", ' ', code, &type, &at), 0);
  EXPECT_EQ(at, 2);  // at the unknown letter
  EXPECT_NE(app_compile_text(chain, "A+", ' ', code, &type, &at), 0);
  EXPECT_NE(app_compile_text(chain, "(A", ' ', code, &type, &at), 0);
  // A type asked for that the text does not have.
  EXPECT_NE(app_compile_text(chain, "A", 'A', code, &type, &at), 0);
}

TEST(AppExpr, TheSampleCompilesWholeAndItsTotalsMultiplyTheLineColumns) {
  APP_DESC d;
  ASSERT_EQ(app_desc_read_file(APPS + "/sample_orders.json", d), "");
  ASSERT_EQ(app_compile_exprs(d), "");
  const TASK_DESC& lines = d.programs[1].root.tasks[0];
  // B+D*E: the root's Total (its column 2) plus Qty times Price, columns 2
  // and 3 of the sub-task (after the root's A and B).
  EXPECT_EQ(lines.exprs[1].code,
            x_call(EXP_OP_ADD, {x_var(1, 2), x_call(EXP_OP_MUL, {x_var(0, 2), x_var(0, 3)})}).b);
  EXPECT_EQ(lines.exprs[1].result_type, 'N');
  // The range's expression is the root's order id.
  EXPECT_EQ(lines.exprs[0].code, x_var(1, 1).b);
  const TASK_DESC& head = d.programs[2].root;
  EXPECT_EQ(head.exprs[2].result_type, 'A');
  for (const PROGRAM_DESC& p : d.programs)
    for (const EXPR_DESC& e : p.root.exprs) EXPECT_FALSE(e.code.empty()) << e.path;
}

TEST(AppExpr, ErrorsNameTheExpressionAndHexIsChecked) {
  const std::string base = R"({"name": "T", "database": "D",
    "files": [{"id": 1, "name": "F", "fields": [{"name": "A", "attribute": "N"}]}],
    "programs": [{"id": 1, "name": "P", "task": {"id": 1, "name": "R", "file": 1,
      "columns": [{"name": "A", "field": "A"}], "expressions": [)";
  struct CASE {
    const char* exprs;
    const char* message;
  } cases[] = {
      {R"("A+1", "A*")", "t.json: /programs/0/task/expressions/1: expression error"},
      {R"("Z")", "t.json: /programs/0/task/expressions/0: expression error"},
      {R"({"hex": "01 0"})", "t.json: /programs/0/task/expressions/0/hex: expected pairs of hex digits"},
      {R"({"hex": "0100"})", "t.json: /programs/0/task/expressions/0/hex: not a valid compiled expression"},
      {R"({"hex": "zz"})", "t.json: /programs/0/task/expressions/0/hex: expected pairs of hex digits"},
      // Literals name objects of the description.
      {R"("'2'DSOURCE")", "t.json: /programs/0/task/expressions/0: the data file literal names data file 2, which is not defined"},
      {R"("'1'DSOURCE", "'3'PROG")", "t.json: /programs/0/task/expressions/1: the program literal names program 3, which is not defined"},
      {R"("'1'ACCESS")", "t.json: /programs/0/task/expressions/0: the right literal names right 1, which is not defined"},
      {R"("'1,2'PROG")", "t.json: /programs/0/task/expressions/0: the program literal names component 2, which is not defined"},
  };
  for (const CASE& c : cases) {
    APP_DESC d;
    ASSERT_EQ(app_desc_parse(base + c.exprs + "]}}]}", "t.json", d), "") << c.exprs;
    const std::string got = app_compile_exprs(d);
    EXPECT_EQ(got.substr(0, std::strlen(c.message)), c.message) << c.exprs;
  }
  APP_DESC d;
  ASSERT_EQ(app_desc_parse(base + R"({"hex": "0100 0000 0001", "type": "N"}]}}]})", "t.json", d), "");
  ASSERT_EQ(app_compile_exprs(d), "");
  EXPECT_EQ(d.programs[0].root.exprs[0].code, x_var(0, 1).b);
  // Without the constant file's literal words nothing compiles: a literal
  // would be read as a text.
  APP_DESC lit;
  ASSERT_EQ(app_desc_parse(base + R"("'1'DSOURCE"]}}]})", "t.json", lit), "");
  EXPECT_EQ(app_compile_exprs(lit, "/nonexistent"), "/nonexistent/texts.txt: cannot be read");
  ASSERT_EQ(app_compile_exprs(lit), "");
  EXPECT_EQ(lit.programs[0].root.exprs[0].code, x_obj(EXP_OP_FILE_COMP, 1, -1).b);
}

}  // namespace
