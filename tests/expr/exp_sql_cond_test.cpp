// SQL condition tokens: splitting text, values and variables; editable and
// display text; the range text of a task.
#include <gtest/gtest.h>

#include "base/core/byte_codec.h"
#include "base/core/memory.h"
#include "expr/exp_sql_cond.h"
#include "support/exp_text_app_fixture.h"

namespace {

// The tokens of a stream, written out: T"text", V(flags,level,index), C(index).
std::string dump(const std::vector<uint8_t>& t) {
  std::string s;
  std::size_t p = 0;
  while (p < t.size()) {
    if (t[p] == SQL_TOK_TEXT) {
      // A text token is its kind, a two-byte length with the high byte first, and the characters,
      // so N= takes 5 bytes.
      const int n = bytes::get_be16(t.data() + p + 1);
      s += "T\"" + std::string(reinterpret_cast<const char*>(t.data() + p + 3), static_cast<std::size_t>(n)) + "\"";
      p += 3 + static_cast<std::size_t>(n);
    } else if (t[p] == SQL_TOK_VALUE) {
      // A value token has a fixed 6 bytes: kind, flags, then level and index in two bytes each.
      s += "V(" + std::to_string(t[p + 1]) + "," + std::to_string(bytes::get_be16(t.data() + p + 2)) + "," +
           std::to_string(bytes::get_be16(t.data() + p + 4)) + ")";
      p += 6;
    } else {
      // Whatever is neither text nor value is read as a column, 3 bytes with the index alone; it
      // carries no level.
      s += "C(" + std::to_string(bytes::get_be16(t.data() + p + 1)) + ")";
      p += 3;
    }
  }
  return s;
}

// A program whose root task has the column Parent (A) and whose sub-task
// has Count (B), Name (C) and Note (D), and the expressions 1, 9 and C;
// the screens' stand-in makes C a column of the sub-task's data source.
constexpr const char* kApp = R"({"name": "SQL conditions", "programs": [{"id": 1, "name": "Conditions", "kind": "B",
  "task": {"id": 1, "name": "Parent", "columns": [{"name": "Parent", "attribute": "A", "picture": "1"}],
    "tasks": [{"id": 2, "name": "Current", "expressions": ["1", "9", "C"],
      "columns": [{"name": "Count", "attribute": "N", "picture": "6"}, {"name": "Name", "attribute": "A", "picture": "1"},
        {"name": "Note", "attribute": "A", "picture": "1"}]}]}}]})";

class ExpSqlCond : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(f.app.error, "");
    ASSERT_TRUE(f.app.open(1));
    // The sub-task opens on top of its parent, so A lies at level 1 and B, C and D at level 0,
    // indexes 1 to 3.
    ASSERT_TRUE(f.app.open(1, 0));
    text.columns[2] = "CUSTNAME";  // C is a column
  }
  void TearDown() override {
    while (task_tree_depth(f.app.ctx().tree) > 0) f.app.close();
  }

  EXP_TEXT_APP_FIXTURE f{kApp};
  EXPR_TEXT_SCREENS& text = f.text;
  EXP_CTX& ctx = f.ctx;

  static std::vector<std::string> lines_of(std::initializer_list<int32_t> messages) {
    return EXP_TEXT_IO::lines_of(messages);
  }
  int tokenize(const std::string& s, std::vector<uint8_t>& out) {
    // The tokenizer writes into a buffer of the full limit; afterwards it is shrunk to the length
    // reported.
    out.assign(SQL_COND_MAX, 0);
    int32_t n = 0;
    const int err = sql_cond_tokenize(ctx, s.data(), static_cast<int32_t>(s.size()), out.data(), &n);
    out.resize(static_cast<std::size_t>(n));
    return err;
  }
};

TEST_F(ExpSqlCond, TextValuesAndColumnsSplitAsWritten) {
  // A is found in the parent and gives V(0,1,1), while C, being a column, gives C(2). The @ turns
  // into flag 1 and leaves the text. Letters count in either case, and a colon inside quotes is
  // plain text even when the quote is never closed.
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
  // The names fail for different reasons: a digit or underscore follows the letters, no letter
  // follows the colon, there are too many letters, or the letter is beyond the last variable D.
  for (const char* s : {":A1", "x = :", ":ABCD", ":Z", "a : b", ":A_"}) {
    std::vector<uint8_t> t;
    text.lines.clear();
    EXPECT_EQ(tokenize(s, t), EXP_ERR_HOST_VAR) << s;
    EXPECT_EQ(text.lines, lines_of({EXP_ERR_HOST_VAR})) << s;
  }
}

TEST_F(ExpSqlCond, StreamsPastTheLimitAreError669) {
  std::vector<uint8_t> t;
  // The limit is on the stream and not on the text: 3997 characters and the 3 bytes before them
  // make 4000, and one more is too long.
  EXPECT_EQ(tokenize(std::string(3997, 'x'), t), 0);
  EXPECT_EQ(tokenize(std::string(3998, 'x'), t), EXP_ERR_COND_LONG);
  std::string many;
  // Only 2100 characters, but each round adds a value of 6 bytes and a one-blank text of 4, about
  // 7000 in all.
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
  // Mode 1 is for display: a column shows its database name, other variables their own names in
  // brackets, quoted for the alpha ones and bare for the numeric Count.
  EXPECT_EQ(sql_cond_to_text(ctx, buf, 200, 1), 1);
  EXPECT_STREQ(buf, "CUST = [\"Parent\"] AND N=[Count] OR CUSTNAME<>[\"Note\"]");
  // A field no longer a column shows as "??".
  text.columns.clear();
  EXPECT_EQ(sql_cond_to_text(ctx, buf, 200, 0), 1);
  EXPECT_STREQ(buf, "CUST = :A AND N=@:B OR ?\?<>:D");
  // An empty text clears the condition.
  ASSERT_EQ(sql_cond_store_text(ctx, "", 0), 0);
  EXPECT_FALSE(text.has_condition);
  // The result 0 tells that there is no condition, so an empty one is not taken for a text.
  EXPECT_EQ(sql_cond_to_text(ctx, buf, 200, 0), 0);
}

TEST_F(ExpSqlCond, TypingAHostVariable) {
  sql_cond_type_var(ctx, "BC", 2);
  EXP_QUEUED q = f.queued();
  EXPECT_EQ(q.chars, ":BC");
  EXPECT_TRUE(q.actions.empty());
}

TEST_F(ExpSqlCond, RangeTextOfFieldsConditionAndExpression) {
  // These are numbers of expressions, not values: the texts of 1, 2 and 3 are 1, 9 and C. A bound
  // of 0 means that there is none.
  const int32_t one = 1, nine = 2, var_c = 3;
  char* t = nullptr;
  auto range = [&] {
    // range_text allocates the text and the caller releases it, after copying by the returned
    // length.
    const int32_t n = range_text(ctx, &t);
    std::string s(t, static_cast<std::size_t>(n));
    mem_release(t);
    return s;
  };
  EXPECT_EQ(range(), "");
  // The same expression as both bounds gives an equality; different ones give BETWEEN, and a
  // single bound gives >= or <=.
  text.add_range("AMOUNT", one, one);
  EXPECT_EQ(range(), "AMOUNT = 1");
  text.add_range("QTY", one, nine);
  text.add_range("LOW", one, 0);
  text.add_range("HIGH", 0, nine);
  EXPECT_EQ(range(), "AMOUNT = 1 AND QTY BETWEEN 1 AND 9 AND LOW >= 1 AND HIGH <= 9");
  // A link field whose value is a real field shows that column.
  text.ranges.clear();
  text.add_range("L.REF", var_c, nine, true);
  // Both bounds are set, yet the link field is written as two comparisons and not with BETWEEN.
  EXPECT_EQ(range(), "L.REF >= CUSTNAME AND L.REF <= 9");
  // The condition and the range expression join, each in parentheses.
  const std::string cond = "X > :B";
  ASSERT_EQ(sql_cond_store_text(ctx, cond.data(), static_cast<int32_t>(cond.size())), 0);
  text.range_expression = nine;
  EXPECT_EQ(range(), "(L.REF >= CUSTNAME AND L.REF <= 9) AND (X > [Count]) AND (9)");
  // DBMS kind 16 has its own syntax: %RANGE with the bounds separated by a blank, and *AND between
  // the parts.
  text.kind = 16;
  text.ranges.clear();
  text.add_range("QTY", one, nine);
  EXPECT_EQ(range(), "(QTY %RANGE (1 9)) *AND (X > [Count]) *AND (9)");
}

}  // namespace
