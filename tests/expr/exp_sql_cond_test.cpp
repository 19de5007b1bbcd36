// SQL condition tokens: splitting text, values and variables; editable and
// display text; the range text of a task.
#include <gtest/gtest.h>

#include "base/core/byte_codec.h"
#include "base/core/memory.h"
#include "expr/exp_sql_cond.h"
#include "support/exp_text_fixture.h"

namespace {

// The tokens of a stream, written out: T"text", V(flags,level,index), C(index).
std::string dump(const std::vector<uint8_t>& t) {
  std::string s;
  std::size_t p = 0;
  while (p < t.size()) {
    if (t[p] == SQL_TOK_TEXT) {
      const int n = bytes::get_be16(t.data() + p + 1);
      s += "T\"" + std::string(reinterpret_cast<const char*>(t.data() + p + 3), static_cast<std::size_t>(n)) + "\"";
      p += 3 + static_cast<std::size_t>(n);
    } else if (t[p] == SQL_TOK_VALUE) {
      s += "V(" + std::to_string(t[p + 1]) + "," + std::to_string(bytes::get_be16(t.data() + p + 2)) + "," +
           std::to_string(bytes::get_be16(t.data() + p + 4)) + ")";
      p += 6;
    } else {
      s += "C(" + std::to_string(bytes::get_be16(t.data() + p + 1)) + ")";
      p += 3;
    }
  }
  return s;
}

class ExpSqlCond : public ::testing::Test, public EXP_TEXT_FIXTURE {
 protected:
  void SetUp() override {
    rt.root_add();
    rt.task(0).vars = {EXP_RIG_VAR::alpha("p")};                     // A: the parent's
    rt.current().vars = {EXP_RIG_VAR::num(num_int(1)), EXP_RIG_VAR::alpha("x"), EXP_RIG_VAR::alpha("y")};  // B C D
    text.columns[2] = "CUSTNAME";                                  // C is a column
    text.field_names[{1, 1}] = "Parent";
    text.field_names[{0, 1}] = "Count";
    text.field_names[{0, 3}] = "Note";
  }
  int tokenize(const std::string& s, std::vector<uint8_t>& out) {
    out.assign(SQL_COND_MAX, 0);
    int32_t n = 0;
    const int err = sql_cond_tokenize(ctx, s.data(), static_cast<int32_t>(s.size()), out.data(), &n);
    out.resize(static_cast<std::size_t>(n));
    return err;
  }
};

TEST_F(ExpSqlCond, TextValuesAndColumnsSplitAsWritten) {
  struct CASE {
    const char* text;
    const char* tokens;
  } cases[] = {
      {"CUST = :A AND X > 5", "T\"CUST = \"V(0,1,1)T\" AND X > 5\""},
      {"NAME=:C", "T\"NAME=\"C(2)"},
      {"N=@:B", "T\"N=\"V(1,0,1)"},
      {"':A' = :d", "T\"':A' = \"V(0,0,3)"},
      {"\"x:A\"", "T\"\"x:A\"\""},
      {":b+:B", "V(0,0,1)T\"+\"V(0,0,1)"},
      {"", ""},
      {"'open :A", "T\"'open :A\""},
  };
  for (const CASE& c : cases) {
    std::vector<uint8_t> t;
    EXPECT_EQ(tokenize(c.text, t), 0) << c.text;
    EXPECT_EQ(dump(t), c.tokens) << c.text;
  }
}

TEST_F(ExpSqlCond, BadHostVariablesAreError3063) {
  for (const char* s : {":A1", "x = :", ":ABCD", ":Z", "a : b", ":A_"}) {
    std::vector<uint8_t> t;
    text.messages.clear();
    EXPECT_EQ(tokenize(s, t), EXP_ERR_HOST_VAR) << s;
    EXPECT_EQ(text.messages, std::vector<int32_t>{EXP_ERR_HOST_VAR}) << s;
  }
}

TEST_F(ExpSqlCond, StreamsPastTheLimitAreError669) {
  std::vector<uint8_t> t;
  EXPECT_EQ(tokenize(std::string(3997, 'x'), t), 0);
  EXPECT_EQ(tokenize(std::string(3998, 'x'), t), EXP_ERR_COND_LONG);
  std::string many;
  for (int i = 0; i < 700; ++i) many += ":B ";
  EXPECT_EQ(tokenize(many, t), EXP_ERR_COND_LONG);
}

TEST_F(ExpSqlCond, EditableAndDisplayText) {
  const std::string s = "CUST = :A AND N=@:B OR :C<>:D";
  ASSERT_EQ(sql_cond_store_text(ctx, s.data(), static_cast<int32_t>(s.size())), 0);
  EXPECT_TRUE(text.has_condition);
  char buf[200];
  EXPECT_EQ(sql_cond_to_text(ctx, buf, 200, 0), 1);
  EXPECT_STREQ(buf, "CUST = :A AND N=@:B OR :C<>:D");
  EXPECT_EQ(sql_cond_to_text(ctx, buf, 200, 1), 1);
  EXPECT_STREQ(buf, "CUST = [\"Parent\"] AND N=[Count] OR CUSTNAME<>[\"Note\"]");
  // A removed field shows as "??".
  text.field_names.erase({0, 3});
  text.columns.clear();
  EXPECT_EQ(sql_cond_to_text(ctx, buf, 200, 0), 1);
  EXPECT_STREQ(buf, "CUST = :A AND N=@:B OR ?\?<>:D");
  // An empty text clears the condition.
  ASSERT_EQ(sql_cond_store_text(ctx, "", 0), 0);
  EXPECT_FALSE(text.has_condition);
  EXPECT_EQ(sql_cond_to_text(ctx, buf, 200, 0), 0);
}

TEST_F(ExpSqlCond, TypingAHostVariable) {
  sql_cond_type_var(ctx, "BC", 2);
  EXPECT_EQ(text.typed, ":BC");
}

TEST_F(ExpSqlCond, RangeTextOfFieldsConditionAndExpression) {
  const int32_t one = rt.current().add_expr(x_int(1));
  const int32_t nine = rt.current().add_expr(x_int(9));
  const int32_t var_c = rt.current().add_expr(x_var(0, 2));
  char* t = nullptr;
  auto range = [&] {
    const int32_t n = range_text(ctx, &t);
    std::string s(t, static_cast<std::size_t>(n));
    mem_release(t);
    return s;
  };
  EXPECT_EQ(range(), "");
  text.add_range("AMOUNT", one, one);
  EXPECT_EQ(range(), "AMOUNT = 1");
  text.add_range("QTY", one, nine);
  text.add_range("LOW", one, 0);
  text.add_range("HIGH", 0, nine);
  EXPECT_EQ(range(), "AMOUNT = 1 AND QTY BETWEEN 1 AND 9 AND LOW >= 1 AND HIGH <= 9");
  // A link field whose value is a real field shows that column.
  text.ranges.clear();
  text.add_range("L.REF", var_c, nine, true);
  EXPECT_EQ(range(), "L.REF >= CUSTNAME AND L.REF <= 9");
  // The condition and the range expression join, each in parentheses.
  const std::string cond = "X > :B";
  ASSERT_EQ(sql_cond_store_text(ctx, cond.data(), static_cast<int32_t>(cond.size())), 0);
  text.range_expression = nine;
  EXPECT_EQ(range(), "(L.REF >= CUSTNAME AND L.REF <= 9) AND (X > [Count]) AND (9)");
  text.kind = 16;
  text.ranges.clear();
  text.add_range("QTY", one, nine);
  EXPECT_EQ(range(), "(QTY %RANGE (1 9)) *AND (X > [Count]) *AND (9)");
}

}  // namespace
