// Query-text mode: literals through the gateway's literal formatter, columns
// and values of variables, translated calls and their failures.
#include <gtest/gtest.h>

#include "base/value/dates.h"
#include "support/exp_run.h"
#include "support/exp_text_fixture.h"
#include "support/fake_gateway.h"

namespace {

class ExpQuery : public ::testing::Test, public EXP_TEXT_FIXTURE {
 protected:
  FAKE_ANSI_GATEWAY gw;
  void SetUp() override {
    // The parent task's variable A; the current task's B (a column), C (a
    // virtual alpha), D (a column) and E (a date).
    rt.root_add();
    rt.task(0).vars = {EXP_RIG_VAR::num(num_int(42))};
    rt.current().vars = {EXP_RIG_VAR::num(num_int(0)), EXP_RIG_VAR::alpha("x' OR '1'='1"), EXP_RIG_VAR::alpha(""),
                         EXP_RIG_VAR::null_of('D')};
    gw.columns[{0, 1}] = {"CUSTNO", "B", ""};
    gw.columns[{0, 3}] = {"NAME", "D", ""};
  }
  EXP_RESULT query(const std::string& s) {
    const PARSED p = parse(s);
    EXPECT_EQ(p.err, 0) << s;
    XCODE c;
    c.b = p.code;
    return exp_run(ctx, c, 'A', -1, 'Q');
  }
};

TEST_F(ExpQuery, ColumnOperatorAndLiteral) {
  EXP_RESULT r = query("B=5");
  EXPECT_EQ(r.type, 'A');
  EXPECT_EQ(r.is_null, 0);
  EXPECT_EQ(r.text, "(\"CUSTNO\" = 5)");
  ASSERT_EQ(gw.calls.size(), 1u);
  EXPECT_EQ(gw.calls[0].first, EXP_OP_EQ);
  EXPECT_EQ(gw.calls[0].second, (std::vector<std::string>{"\"CUSTNO\"", "5"}));
  EXPECT_EQ(query("B>=12.5 AND D<'m'").text, "((\"CUSTNO\" >= 12.5) AND (\"NAME\" < 'm'))");
}

TEST_F(ExpQuery, AlphaLiteralsHaveTheirQuotesDoubled) {
  EXP_RESULT r = query("D='O''Neil'");
  EXPECT_EQ(r.text, "(\"NAME\" = 'O''Neil')");
  // The scratch field is the text's length plus its quotes.
  ASSERT_FALSE(gw.literal_lengths.empty());
  EXPECT_EQ(gw.literal_lengths.back(), 7);
}

TEST_F(ExpQuery, ValuesOfOtherTasksAndVirtualsAreLiterals) {
  // A lies in the parent task: its value, not a column.
  EXPECT_EQ(query("B=A").text, "(\"CUSTNO\" = 42)");
  // C is not a column: its value is a literal, quotes doubled, never pasted.
  EXPECT_EQ(query("D=C").text, "(\"NAME\" = 'x'' OR ''1''=''1')");
  // A null value is NULL.
  EXPECT_EQ(query("E=E").text, "(NULL = NULL)");
}

TEST_F(ExpQuery, LongValuesAreNeverCut) {
  std::string v;
  for (int i = 0; i < 700; ++i) v += "a'";
  rt.current().vars[1].text = v;
  rt.current().lay_out();
  const EXP_RESULT r = query("D=C");
  std::string want = "(\"NAME\" = '";
  for (int i = 0; i < 700; ++i) want += "a''";
  want += "')";
  EXPECT_EQ(r.text, want);
  EXPECT_EQ(r.is_null, 0);
}

TEST_F(ExpQuery, DatesTimesLogicalsAndNulls) {
  record.runtime.set(SET_DATE_MODE, 'A');
  record.rebind_settings();
  EXPECT_EQ(query("E='12/31/2009'DATE").text, "(NULL = DATE '2009-12-31')");
  EXPECT_EQ(query("B='10:20:30'TIME").text, "(\"CUSTNO\" = TIME '10:20:30')");
  EXPECT_EQ(query("B>0 OR 'TRUE'LOG").text, "((\"CUSTNO\" > 0) OR TRUE)");
  EXPECT_EQ(query("D=NULL()").text, "(\"NAME\" = NULL)");
  EXPECT_EQ(query("E<Date()").text, "(NULL < CURRENT_DATE)");
}

TEST_F(ExpQuery, LazyBuiltInsTranslateAllTheirArguments) {
  // AND with a false first argument still translates its second one.
  EXP_RESULT r = query("'FALSE'LOG AND Upper(D)='X'");
  EXPECT_EQ(r.text, "(FALSE AND (UPPER(\"NAME\") = 'X'))");
  r = query("IN(B,1,2,3)");
  EXPECT_EQ(r.text, "(\"CUSTNO\" IN (1, 2, 3))");
}

TEST_F(ExpQuery, UntranslatableCallsFailWithTheAbortCode) {
  const EXP_RESULT r = query("IF(B>1,D,'x')='y'");
  EXPECT_EQ(r.is_null, 1);
  EXPECT_EQ(text.messages, std::vector<int32_t>{EXP_MSG_QUERY_NO_FUNCTION});
  EXPECT_EQ(gw.exit_codes, std::vector<char>{'x'});
  // The translator was given IF's count and no texts.
  bool asked = false;
  for (auto& c : gw.calls)
    if (c.first == EXP_OP_IF) asked = c.second.empty();
  EXPECT_TRUE(asked);
}

TEST_F(ExpQuery, DateConversionsNeedAPicture) {
  EXP_RESULT r = query("DStr(E,'')='x'");
  EXPECT_EQ(r.is_null, 1);
  EXPECT_EQ(text.messages, std::vector<int32_t>{EXP_MSG_QUERY_NO_PICTURE});
  EXPECT_EQ(gw.exit_codes, std::vector<char>{'x'});
  text.messages.clear();
  r = query("DStr(E,'DD/MM/YYYY')");
  EXPECT_EQ(r.is_null, 0);
  EXPECT_EQ(r.text, "DSTR(NULL, 6)");
  EXPECT_EQ(exp_query_date_layout("YYYYMMDD", 8), 20);
  EXPECT_EQ(exp_query_date_layout("DD-MM", 5), 0);
  EXPECT_EQ(exp_query_time_layout("HH:MM", 5), 2);
}

TEST_F(ExpQuery, AliasesAndNamelessColumns) {
  gw.columns[{0, 1}] = {"CUSTNO", "B", "T1"};
  EXPECT_EQ(query("B=1").text, "(T1.\"CUSTNO\" = 1)");
  gw.kind = 16;
  gw.columns[{0, 1}] = {"", "Customer", ""};
  EXPECT_EQ(query("B=1").text, "(Customer = 1)");
}

}  // namespace
