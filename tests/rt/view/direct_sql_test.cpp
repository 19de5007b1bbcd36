// The arguments of a direct-SQL statement: bound by default, null
// comparisons rewritten, the literal form only under "DirectSqlInline";
// the ORDER BY rewrite and the temporary tables.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>

#include "rt/cycle/sql_args.h"
#include "rt/cycle/sql_order.h"
#include "rt/view/temp_tables.h"

namespace {

// Builds an alpha argument. from_field matters only to the tilde cases here: false stands for an
// expression's value, which is passed at 4000 bytes, true for a field's value, which keeps its own
// length.
SQL_ARG alpha(const std::string& s, bool field = false) {
  SQL_ARG a;
  a.type = 'A';
  a.alpha = s;
  a.from_field = field;
  return a;
}
// Dates ('D') and times ('T') are built here too, since they carry their value in the same num
// member as an 'N' argument.
SQL_ARG number(double v, char type = 'N') {
  SQL_ARG a;
  a.type = type;
  NUM_CTX num;
  num.from_double(a.num, v);
  return a;
}
SQL_ARG null_arg(char type = 'A') {
  SQL_ARG a;
  a.type = type;
  a.is_null = true;
  return a;
}
SQL_ARG logical(uint8_t v) {
  SQL_ARG a;
  a.type = 'B';
  a.logical = v;
  return a;
}

// Turns each SQL_PLACEHOLDER in a result into '?' so that the expected text can be written as a
// plain string. Tests that expect no parameter compare out.text directly, which also proves that
// no placeholder was left in it.
std::string shown(const std::string& text) {
  std::string s = text;
  for (char& c : s)
    if (c == SQL_PLACEHOLDER) c = '?';
  return s;
}

TEST(DirectSql, ArgumentsAreBoundByDefault) {
  NUM_CTX num;
  // One SQL_TEXT serves all three calls. The parameter counts 1, 2 and 4 hold only if each call
  // replaces the earlier parameters instead of adding to them.
  SQL_TEXT out;
  // A colon marker binds its alpha value without the trailing blanks.
  ASSERT_TRUE(sql_args_apply("SELECT * FROM t WHERE n = :1", {alpha("ab  ")}, false, num, out));
  EXPECT_EQ(shown(out.text), "SELECT * FROM t WHERE n = ?");
  // The size is asserted, not just expected, because the next line indexes params and would read
  // out of range on an empty vector.
  ASSERT_EQ(out.params.size(), 1u);
  EXPECT_EQ(out.params[0].alpha, "ab");
  // A tilde marker passes an alpha expression value of 4000 bytes, a
  // field's value as it is.
  ASSERT_TRUE(sql_args_apply("UPDATE t SET n = ~1, m = ~2", {alpha("ab"), alpha("cd  ", true)}, false, num, out));
  EXPECT_EQ(shown(out.text), "UPDATE t SET n = ?, m = ?");
  ASSERT_EQ(out.params.size(), 2u);
  EXPECT_EQ(out.params[0].alpha.size(), 4000u);
  // The third character is already padding: the two characters of "ab" are followed by blanks up
  // to 4000.
  EXPECT_EQ(out.params[0].alpha.substr(0, 3), "ab ");
  EXPECT_EQ(out.params[1].alpha, "cd  ");
  // Dates and times are numbers, memos alpha, logicals keep their byte.
  ASSERT_TRUE(sql_args_apply(":1 :2 :3 :4", {number(3, 'D'), number(4, 'T'), alpha("x", false), logical(1)}, false,
                             num, out));
  ASSERT_EQ(out.params.size(), 4u);
  EXPECT_EQ(out.params[0].type, 'N');
  EXPECT_EQ(out.params[1].type, 'N');
  EXPECT_EQ(out.params[2].type, 'A');
  EXPECT_EQ(out.params[3].type, 'B');
  EXPECT_EQ(out.params[3].logical, 1);
}

TEST(DirectSql, AValueHoldingAQuoteAndASemicolonChangesNothingInTheStatement) {
  NUM_CTX num;
  SQL_TEXT out;
  const std::string evil = "x'; DROP TABLE t; --";
  ASSERT_TRUE(sql_args_apply("DELETE FROM t WHERE n = :1", {alpha(evil)}, false, num, out));
  EXPECT_EQ(shown(out.text), "DELETE FROM t WHERE n = ?");
  // The value ends in a dash, not a blank, so the trimming of a colon marker takes nothing off and
  // the parameter equals the whole string.
  EXPECT_EQ(out.params[0].alpha, evil);
  // The literal form quotes and escapes it.
  ASSERT_TRUE(sql_args_apply("DELETE FROM t WHERE n = :1", {alpha(evil)}, true, num, out));
  // Only the quote inside the value is doubled. The semicolon and the dashes then stay within the
  // literal, whose closing quote is the last character.
  EXPECT_EQ(out.text, "DELETE FROM t WHERE n = 'x''; DROP TABLE t; --'");
  EXPECT_TRUE(out.params.empty());
}

// For a null under a colon marker, = becomes IS NULL and <> becomes IS NOT NULL. Any other text
// before the marker is kept and the word NULL takes the marker's place.
TEST(DirectSql, NullComparisons) {
  NUM_CTX num;
  struct CASE {
    const char* stmt;
    const char* text;
  };
  // The blanks count. The operator and the blanks after it go, the blank before it stays, and the
  // replacement brings its own on both sides: "n = :1" gives two blanks after n, "n=   :1" gives
  // one.
  for (const CASE& c : {CASE{"WHERE n = :1", "WHERE n  IS NULL "}, CASE{"WHERE n=   :1", "WHERE n IS NULL "},
                        CASE{"WHERE n <> :1", "WHERE n  IS NOT NULL "}, CASE{"WHERE n < :1", "WHERE n <  NULL "},
                        CASE{"WHERE n >= :1", "WHERE n >=  NULL "}, CASE{"VALUES (:1)", "VALUES ( NULL )"}}) {
    // Both forms must give the same text, since a null under a colon marker is written into the
    // statement and not bound.
    for (bool inl : {false, true}) {
      SQL_TEXT out;
      ASSERT_TRUE(sql_args_apply(c.stmt, {null_arg()}, inl, num, out)) << c.stmt;
      EXPECT_EQ(out.text, c.text) << c.stmt;
      EXPECT_TRUE(out.params.empty());
    }
  }
  // A null of a tilde marker is a null parameter.
  SQL_TEXT out;
  ASSERT_TRUE(sql_args_apply("n = ~1", {null_arg('N')}, false, num, out));
  EXPECT_EQ(shown(out.text), "n = ?");
  ASSERT_EQ(out.params.size(), 1u);
  EXPECT_TRUE(out.params[0].is_null);
}

TEST(DirectSql, LiteralNumbersUseAPointWhateverTheSeparator) {
  NUM_CTX num;
  struct CASE {
    SQL_ARG arg;
    const char* text;
  };
  // The fractions 12.5 and 0.25 are exact in binary, so from_double adds no stray digits to the
  // expected text. A logical is written as the digit 0 or 1.
  for (const CASE& c : {CASE{number(0), "n = 0"}, CASE{number(12.5), "n = 12.5"}, CASE{number(-7), "n = -7"},
                        CASE{number(0.25), "n = 0.25"}, CASE{logical(0), "n = 0"}, CASE{logical(1), "n = 1"}}) {
    SQL_TEXT out;
    ASSERT_TRUE(sql_args_apply("n = :1", {c.arg}, true, num, out));
    EXPECT_EQ(out.text, c.text);
  }
}

TEST(DirectSql, MarkersAndLimits) {
  NUM_CTX num;
  SQL_TEXT out;
  // A marker without digits, or numbered 0, is text.
  ASSERT_TRUE(sql_args_apply("SELECT ':a', ~ x, :0 FROM t", {alpha("q")}, false, num, out));
  EXPECT_EQ(out.text, "SELECT ':a', ~ x, :0 FROM t");
  EXPECT_TRUE(out.params.empty());
  // A number above the argument count fails, up to the highest parameter
  // number 119; from 120 on, however long, a marker is text.
  EXPECT_FALSE(sql_args_apply("n = :2", {alpha("q")}, false, num, out));
  // One marker out of range fails the whole statement, although :1 by itself could be bound.
  EXPECT_FALSE(sql_args_apply("n = ~119 AND m = :1", {alpha("q")}, false, num, out));
  // The twenty-digit number does not fit in 64 bits. It must not wrap round to a small value that
  // would pass for a real parameter number.
  for (const char* stmt : {"n = ~99999999999999999999 AND m = :1", "n = :120 AND m = :1"}) {
    ASSERT_TRUE(sql_args_apply(stmt, {alpha("q")}, false, num, out)) << stmt;
    // Both statements end in ":1", so the expected text is the statement less its last two
    // characters plus "?". The large marker stays in it as written.
    EXPECT_EQ(shown(out.text), std::string(stmt).substr(0, std::string(stmt).size() - 2) + "?") << stmt;
    EXPECT_EQ(out.params.size(), 1u);
  }
  // The result is the highest marker number, not how many markers there are: 3, 12 and 0 give 12.
  EXPECT_EQ(sql_arg_count("a :3 ~12 :0 b"), 12);
  // The text holds at most 9999 characters.
  const std::string base(9990, 'x');
  ASSERT_TRUE(sql_args_apply(base + " = :1", {alpha("abc")}, true, num, out));
  // 9990 characters, 3 for " = " and 5 for 'abc' with its quotes make 9998. The eight-letter value
  // below needs 10 with its quotes, which makes 10003 and is refused.
  EXPECT_EQ(out.text.size(), 9998u);
  EXPECT_FALSE(sql_args_apply(base + " = :1", {alpha("abcdefgh")}, true, num, out));
  // The limit also holds for a statement without markers or arguments.
  EXPECT_FALSE(sql_args_apply(std::string(10000, 'x'), {}, false, num, out));
}

// Quoted literals and names and comments travel unchanged and hold no
// marker; every marker outside them is bound.
TEST(DirectSql, LiteralsAndCommentsHoldNoMarker) {
  NUM_CTX num;
  struct CASE {
    const char* stmt;
    const char* text;
    // Counted per marker, not per argument: a statement that uses :1 twice gets two parameters
    // from the one argument.
    std::size_t params;
  };
  for (const CASE& c : {
           CASE{"UPDATE t SET s = '12:30' WHERE n = :1", "UPDATE t SET s = '12:30' WHERE n = ?", 1},
           CASE{"SELECT \"a:3\" FROM t WHERE n = ~1", "SELECT \"a:3\" FROM t WHERE n = ?", 1},
           CASE{"SELECT 'it''s :2', :1", "SELECT 'it''s :2', ?", 1},
           CASE{"n = :1 /* not :5 */ AND m = :1", "n = ? /* not :5 */ AND m = ?", 2},
           CASE{"n = :1 -- nor :7\nAND m = ~1", "n = ? -- nor :7\nAND m = ?", 2},
           CASE{"n = :1 AND s = 'open :9", "n = ? AND s = 'open :9", 1},
           CASE{"n = :1 /* open :9", "n = ? /* open :9", 1},
           CASE{"SELECT '12:30' /* :5 */ -- :6", "SELECT '12:30' /* :5 */ -- :6", 0},
           CASE{"SELECT 12:30", "SELECT 12:30", 0},
       }) {
    SQL_TEXT out;
    // With a single argument, any marker wrongly recognised inside a literal or comment would be
    // numbered above 1 and fail the call. An unclosed literal or block comment runs to the end of
    // the text, while a line comment ends at its newline, so the ~1 after it is bound.
    const bool ok = sql_args_apply(c.stmt, {alpha("v")}, false, num, out);
    if (std::string(c.stmt) == "SELECT 12:30") {
      // Outside quotes 12:30 refers to parameter 30, which the call does not have.
      EXPECT_FALSE(ok);
      continue;
    }
    ASSERT_TRUE(ok) << c.stmt;
    EXPECT_EQ(shown(out.text), c.text) << c.stmt;
    EXPECT_EQ(out.params.size(), c.params) << c.stmt;
  }
}

// A rewrite moves the sort terms to the end of the select list and cuts the ORDER BY. NONE means
// the outer statement has no ORDER BY, as when the words are quoted or in a subquery; GIVE_UP
// covers UNION, LIMIT, NOCASE and an unclosed quote.
TEST(DirectSql, OrderByRewrites) {
  using R = SQL_ORDER_RESULT;
  struct CASE {
    const char* stmt;
    R result;
    const char* text;
    // One letter per sort term. A term without its own direction takes that of the term before it,
    // so "2 DESC, a" gives "DD"; a first term without one gives 'A'.
    const char* dirs;
  };
  // These names replace the * of a select list, so ORDER BY 1 there resolves to ID. A position
  // beyond the list, such as 9, is kept as the literal value.
  const std::vector<std::string> cols = {"ID", "NAME"};
  for (const CASE& c : {
           CASE{"SELECT a, b FROM t ORDER BY 2 DESC, a", R::REWRITTEN, "SELECT a, b, b, a FROM t", "DD"},
           CASE{"SELECT a, b FROM t ORDER BY a DESC, b ASC", R::REWRITTEN, "SELECT a, b, a, b FROM t", "DA"},
           CASE{"SELECT * FROM t WHERE n = 'x' ORDER BY 1", R::REWRITTEN, "SELECT ID, NAME, ID FROM t WHERE n = 'x'",
                "A"},
           CASE{"select a from t where b > 2 order  by lower(a) desc", R::REWRITTEN,
                "select a, lower(a) from t where b > 2", "D"},
           CASE{"SELECT a AS x, b FROM t ORDER BY 1", R::REWRITTEN, "SELECT a AS x, b, a FROM t", "A"},
           CASE{"SELECT a FROM t ORDER BY 9", R::REWRITTEN, "SELECT a, 9 FROM t", "A"},
           CASE{"SELECT a FROM t ORDER BY a NOCASE", R::GIVE_UP, "", ""},
           CASE{"SELECT a FROM t WHERE s = 'order by x'", R::NONE, "", ""},
           CASE{"SELECT \"order by\" FROM t", R::NONE, "", ""},
           CASE{"SELECT a FROM (SELECT a FROM t ORDER BY a) s", R::NONE, "", ""},
           CASE{"SELECT a FROM t UNION SELECT b FROM u ORDER BY 1", R::GIVE_UP, "", ""},
           CASE{"SELECT a FROM t ORDER BY a LIMIT 5", R::GIVE_UP, "", ""},
           CASE{"SELECT a FROM t WHERE s = 'it''s' ORDER BY a", R::REWRITTEN, "SELECT a, a FROM t WHERE s = 'it''s'",
                "A"},
           CASE{"SELECT a FROM t WHERE s = 'open ORDER BY a", R::GIVE_UP, "", ""},
       }) {
    const SQL_ORDER o = sql_order_rewrite(c.stmt, cols);
    EXPECT_EQ(o.result, c.result) << c.stmt;
    if (c.result != R::REWRITTEN) continue;
    EXPECT_EQ(o.text, c.text) << c.stmt;
    EXPECT_EQ(std::string(o.directions.begin(), o.directions.end()), c.dirs) << c.stmt;
  }
}

}  // namespace

// Temporary tables on a real SQLite database: exclusive creation, the limit
// of 23, and nothing left after the drop.
namespace {

// Answers 0 for created, 1 for a name already taken and 2 for any other failure. The statement has
// no IF NOT EXISTS, because an existing table has to show up as an error for 1 to be told from 0.
int sqlite_create(const std::string& name, void* arg) {
  auto* db = static_cast<sqlite3*>(arg);
  const std::string sql = "CREATE TABLE \"" + name + "\" (k INTEGER)";
  char* err = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
  const bool exists = err && std::string(err).find("already exists") != std::string::npos;
  // The message was allocated by SQLite and is freed only after it has been searched; freeing a
  // null pointer does nothing.
  sqlite3_free(err);
  return rc == SQLITE_OK ? 0 : exists ? 1 : 2;
}
void sqlite_drop(const std::string& name, void* arg) {
  sqlite3_exec(static_cast<sqlite3*>(arg), ("DROP TABLE IF EXISTS \"" + name + "\"").c_str(), nullptr, nullptr,
               nullptr);
}
// Counts every table in the database, which equals the temporary ones because the test starts from
// an empty in-memory database.
int table_count(sqlite3* db) {
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "SELECT count(*) FROM sqlite_master WHERE type = 'table'", -1, &st, nullptr);
  sqlite3_step(st);
  const int n = sqlite3_column_int(st, 0);
  sqlite3_finalize(st);
  return n;
}

TEST(TempTables, NamesAreUniqueTheTwentyFourthIsRefusedAndDropsLeaveNothing) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  TEMP_TABLES t;
  for (int i = 0; i < TEMP_TABLES_MAX; ++i) EXPECT_FALSE(t.create(sqlite_create, db).empty()) << i;
  EXPECT_EQ(table_count(db), 23);
  // The 24th: refused before anything is created.
  EXPECT_TRUE(t.create(sqlite_create, db).empty());
  EXPECT_EQ(table_count(db), 23);
  EXPECT_EQ(t.count(), 23);
  std::vector<std::string> names = t.names();
  // std::unique only finds equal neighbours, so the names are sorted first. An unchanged end
  // iterator then means no duplicates.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(std::unique(names.begin(), names.end()), names.end());
  const std::string pid = "QTMP" + std::to_string(getpid()) + "_";
  for (const std::string& n : names) EXPECT_EQ(n.rfind(pid, 0), 0u) << n;
  // One dropped (a failed fill), then the rest at task end.
  t.drop(t.names().front(), sqlite_drop, db);
  // Dropping one table frees its place under the limit, so the create that follows succeeds again.
  EXPECT_EQ(table_count(db), 22);
  EXPECT_FALSE(t.create(sqlite_create, db).empty());
  // This has to run while the connection is still open, since sqlite_drop executes its statement
  // on it.
  t.drop_all(sqlite_drop, db);
  EXPECT_EQ(t.count(), 0);
  EXPECT_EQ(table_count(db), 0);
  sqlite3_close(db);
}

TEST(TempTables, ANameThatExistsIsDrawnAgainAndAFailureRegistersNothing) {
  struct ARG {
    int calls = 0;
    int answer_first = 1;
  } a;
  TEMP_TABLES t;
  const TEMP_TABLES::CREATE create = [](const std::string&, void* p) {
    auto* x = static_cast<ARG*>(p);
    // Only the first call gives answer_first; later calls answer 0.
    return x->calls++ == 0 ? x->answer_first : 0;
  };
  EXPECT_FALSE(t.create(create, &a).empty());
  // The first answer, 1, led to a second call with 0, so the create succeeded after two calls.
  EXPECT_EQ(a.calls, 2);
  // Restarts the counter with a first answer of 2. That is a real failure and is not tried again,
  // so calls stays at 1 and the name comes back empty.
  a = ARG{0, 2};
  EXPECT_TRUE(t.create(create, &a).empty());
  EXPECT_EQ(a.calls, 1);
  // The one table counted is that of the first create.
  EXPECT_EQ(t.count(), 1);
}

}  // namespace
