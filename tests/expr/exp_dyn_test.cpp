// Expressions evaluated from text at run time (EvalStr and its relatives)
// and expressions a task adds for a text.
#include <gtest/gtest.h>

#include "support/exp_run.h"
#include "support/exp_text_app_fixture.h"
#include "support/exp_text_fixture.h"

namespace {

class ExpDyn : public ::testing::Test, public EXP_TEXT_FIXTURE {
 protected:
  void SetUp() override {
    rt.current().vars = {EXP_RIG_VAR::num(num_int(21)), EXP_RIG_VAR::alpha("ab"), EXP_RIG_VAR::null_of('O')};
    konst.set(EXP_ERR_END, "Unexpected end of expression");
    ASSERT_TRUE(konst.load()) << konst.error;
  }
  // Compiles text and runs it wanting a type.
  EXP_RESULT run(const std::string& s, char want) {
    const PARSED p = parse(s);
    EXPECT_EQ(p.err, 0) << s;
    XCODE c;
    c.b = p.code;
    return exp_run(ctx, c, want);
  }
};

TEST_F(ExpDyn, EvalStrRunsTheTextOrGivesTheDefault) {
  EXPECT_EQ(run("EvalStr('1+2',5)", 'N').as_int(), 3);
  EXPECT_EQ(run("EvalStr('1+',5)", 'N').as_int(), 5);
  EXPECT_EQ(run("EvalStr('A*2',0)", 'N').as_int(), 42);
  EXPECT_EQ(run("EvalStr('B&''cd''','z')", 'A').text, "abcd");
  // A text of another type than the place wants gives the default.
  EXPECT_EQ(run("EvalStr('''x''',5)", 'N').as_int(), 5);
  EXPECT_EQ(run("EvalStr('EvalStr(''7*6'',1)',0)", 'N').as_int(), 42);
  EXPECT_EQ(run("Len(EvalStr('B&B',''))", 'N').as_int(), 4);
  EXPECT_EQ(run("EvalStr('1>0','FALSE'LOG)", 'B').logical, 1);
  // A null result is counted whatever its type: the expression is null.
  EXPECT_EQ(run("EvalStr('NULL()',0)", 'N').is_null, 1);
  EXPECT_EQ(run("EvalStr('NULL()',0)+1", 'N').is_null, 1);
  EXPECT_EQ(run("EvalStr('7',0)", 'N').is_null, 0);
}

TEST_F(ExpDyn, PreparedCodeRunsThroughEvalStrExec) {
  EXPECT_EQ(run("EvalStrExec(EvalStrPrepare('A+1'),9)", 'N').as_int(), 22);
  EXPECT_EQ(run("EvalStrExec(EvalStrPrepare('A+'),9)", 'N').as_int(), 9);
  // A null object counts as a failure.
  EXPECT_EQ(run("EvalStrExec(C,9)", 'N').as_int(), 9);
  // Damaged prepared code is not run.
  EXP_RIG_VAR& c = rt.current().vars[2];
  c.is_null = 0;
  const uint8_t bad[] = {'N', 0, 0, 0, 0, 0x05, 0x00, 0x09};
  c.blob.length = sizeof bad;
  blob_alloc_data(&c.blob);
  std::memcpy(c.blob.data, bad, sizeof bad);
  EXPECT_EQ(run("EvalStrExec(C,9)", 'N').as_int(), 9);
  // A prepared object holds the letter, the aux word and the code.
  EXP_RESULT r = run("EvalStrPrepare('1')", 'O');
  ASSERT_EQ(r.type, 'O');
  ASSERT_GE(r.blob.size(), 5u);
  EXPECT_EQ(r.blob[0], 'N');
  EXPECT_EQ(r.blob.substr(1, 4), std::string(4, '\0'));
  EXPECT_EQ(static_cast<uint8_t>(r.blob[5]), EXP_OP_NUM);
}

TEST_F(ExpDyn, EvalStrInfoTellsTypeErrorAndText) {
  EXPECT_EQ(run("EvalStrInfo('1+2',1)", 'A').text, "N");
  EXPECT_EQ(run("EvalStrInfo('A>1',1)", 'A').text, "L");
  EXPECT_EQ(run("EvalStrInfo('EvalStrPrepare(''1'')',1)", 'A').text, "B");
  EXPECT_EQ(run("EvalStrInfo('1+',1)", 'A').text, "Error");
  EXPECT_EQ(run("EvalStrInfo('1+',2)", 'A').text, "Unexpected end of expression");
  EXP_RESULT r = run("EvalStrInfo('1+2',2)", 'A');
  EXPECT_EQ(r.text, "");
  EXPECT_EQ(r.is_null, 1);
  EXPECT_EQ(run("EvalStrInfo('A  +  1',3)", 'A').text, "A+1");
  // Display text names a variable by its definition's name: these have none.
  EXPECT_EQ(run("EvalStrInfo('A  +  1',4)", 'A').text, "?? + 1");
  EXPECT_EQ(run("EvalStrInfo('A+',3)", 'A').text, "");
  EXPECT_EQ(run("EvalStrInfo('A',9)", 'A').text, "");
}

TEST_F(ExpDyn, ExpressionsMadeFromTextAreFoundAgain) {
  text.append_to = [this](const uint8_t* code, int32_t len) {
    XCODE c;
    c.b.assign(code, code + len);
    return rt.current().add_expr(c);
  };
  rt.current().add_expr(x_int(1));
  const std::string a = "A+1", b = "A  +   1";
  const int32_t n = expr_number_for_text(ctx, a.data(), static_cast<int32_t>(a.size()));
  EXPECT_EQ(n, 2);
  EXPECT_EQ(expr_number_for_text(ctx, a.data(), static_cast<int32_t>(a.size())), 2);
  EXPECT_EQ(expr_number_for_text(ctx, b.data(), static_cast<int32_t>(b.size())), 2);
  EXPECT_EQ(text.appended.size(), 1u);
  EXPECT_EQ(rt.current().entry(1).offset, static_cast<int32_t>(x_int(1).size()) + 1);
  // A text that does not compile adds nothing; its error is shown.
  const std::string bad = "A+";
  EXPECT_EQ(expr_number_for_text(ctx, bad.data(), static_cast<int32_t>(bad.size())), 0);
  EXPECT_EQ(text.appended.size(), 1u);
  EXPECT_EQ(text.lines, lines_of({EXP_ERR_END}));
}

// Display text of a builder-made task's column shows its name.
TEST(ExpDynNamed, EvalStrInfoShowsTheFieldsName) {
  EXP_TEXT_APP_FIXTURE f(R"({"name": "Display", "programs": [{"id": 1, "name": "Display", "kind": "B",
    "task": {"id": 1, "name": "Display", "columns": [{"name": "Count", "attribute": "N", "picture": "6"}]}}]})");
  ASSERT_EQ(f.app.error, "");
  ASSERT_TRUE(f.app.open(1));
  const PARSED p = f.parse("EvalStrInfo('A  +  1',4)");
  ASSERT_EQ(p.err, 0);
  XCODE c;
  c.b = p.code;
  EXPECT_EQ(exp_run(f.ctx, c, 'A').text, "Count + 1");
  c.b = f.parse("EvalStrInfo('A  +  1',3)").code;
  EXPECT_EQ(exp_run(f.ctx, c, 'A').text, "A+1");
  f.app.close();
}

}  // namespace
