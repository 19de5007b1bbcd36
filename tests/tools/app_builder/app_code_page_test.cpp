// The description's texts in the engine's code page: every text that reaches
// the control file is Windows-1252 (names, expression sources and their
// compiled literals, form and message texts, file names); a character the
// code page lacks is refused with its path; the data set's texts stay UTF-8
// in the SQLite file.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "app_builder/app_data.h"
#include "app_builder/app_expr.h"
#include "app_builder/app_json.h"

namespace {

// "Straße" and "€uro" as UTF-8 and in Windows-1252.
const std::string STRASSE_U8 = "Stra\xC3\x9F" "e";
const std::string STRASSE_CP = "Stra\xDF" "e";
const std::string EURO_U8 = "\xE2\x82\xAC" "uro";
const std::string EURO_CP = "\x80" "uro";

std::string describe(const std::string& field, const std::string& expr, const std::string& text) {
  return R"({"name": "Caf\u00e9", "database": "D", "files": [{"id": 1, "name": "F", "fields": [{"name": ")" +
         field + R"(", "gen": {"kind": "pick", "pick": [")" + STRASSE_U8 + R"(", "\u65e5\u672c"]}}], "rows": 3}],
    "programs": [{"id": 1, "name": "P", "kind": "B", "task": {"id": 1, "name": "R", "file": 1,
      "columns": [{"name": "A", "field": ")" + field + R"("}],
      "expressions": [")" + expr + R"("], "output_file": "r\u00e9sum\u00e9.txt",
      "forms": [{"name": "Fo", "area": "detail", "items": [{"text": ")" + text + R"(", "x": 0, "y": 0}]}],
      "handlers": [{"when": "record_suffix", "operations": [{"op": "message", "text": ")" + EURO_U8 + R"("}]}]}}],
    "data": {"seed": 1, "database_file": "d\u00e9mo.db"}})";
}

TEST(AppCodePage, TextsReachingTheControlFileAreInTheCodePage) {
  APP_DESC d;
  ASSERT_EQ(app_desc_parse(describe(STRASSE_U8, "'" + EURO_U8 + "'&A", "\xC3\xA9t\xC3\xA9"), "t.json", d), "");
  EXPECT_EQ(d.name, "Caf\xE9");
  EXPECT_EQ(d.files.at(0).fields.at(0).name, STRASSE_CP);
  const TASK_DESC& t = d.programs.at(0).root;
  EXPECT_EQ(t.columns.at(0).field, STRASSE_CP);
  EXPECT_EQ(t.exprs.at(0).text, "'" + EURO_CP + "'&A");
  EXPECT_EQ(t.forms.at(0).items.at(0).text, "\xE9t\xE9");
  EXPECT_EQ(t.handlers.at(0).operations.at(0).text, EURO_CP);
  ASSERT_FALSE(t.io_files.empty());
  EXPECT_EQ(t.io_files[0].name, "r\xE9sum\xE9.txt");
  // The data set's texts and the builder's own file stay UTF-8.
  EXPECT_EQ(d.files[0].fields[0].gen.pick.at(0), STRASSE_U8);
  EXPECT_EQ(d.files[0].fields[0].gen.pick.at(1), "\xE6\x97\xA5\xE6\x9C\xAC");
  EXPECT_EQ(d.data.database_file, "d\xC3\xA9mo.db");

  // The compiled literal holds the code page's bytes: the four characters
  // "€uro", never the six bytes of their UTF-8.
  ASSERT_EQ(app_compile_exprs(d), "");
  const std::vector<uint8_t>& code = d.programs[0].root.exprs[0].code;
  auto holds = [&](const std::string& text) {
    const std::vector<uint8_t> bytes(text.begin(), text.end());
    return std::search(code.begin(), code.end(), bytes.begin(), bytes.end()) != code.end();
  };
  EXPECT_TRUE(holds(EURO_CP));
  EXPECT_FALSE(holds("\xE2\x82\xAC"));
}

TEST(AppCodePage, ACharacterTheCodePageLacksIsRefusedWithItsPath) {
  const std::string JAPAN = "\xE6\x97\xA5";  // U+65E5
  struct CASE {
    std::string json;
    std::string message;
  } cases[] = {
      {describe("A" + JAPAN, "A", "x"),
       "t.json: /files/0/fields/0/name: holds U+65E5 \"" + JAPAN +
           "\", which the engine's code page (Windows-1252) lacks"},
      {describe("A", "'a" + JAPAN + "'", "x"), "t.json: /programs/0/task/expressions/0: holds U+65E5"},
      {describe("A", "A", "\xF0\x9F\x98\x80"), "t.json: /programs/0/task/forms/0/items/0/text: holds U+1F600"},
      // U+0080 is no character of the code page (its byte 0x80 is '€').
      {describe("A", "A", "\xC2\x80"), "t.json: /programs/0/task/forms/0/items/0/text: holds U+0080"},
  };
  for (const CASE& c : cases) {
    APP_DESC d;
    const std::string got = app_desc_parse(c.json, "t.json", d);
    EXPECT_EQ(got.substr(0, c.message.size()), c.message) << got;
  }
}

TEST(AppCodePage, TheDataSetWritesUtf8TextIntoSqlite) {
  APP_DESC d;
  ASSERT_EQ(app_desc_parse(describe(STRASSE_U8, "A", "x"), "t.json", d), "");
  ASSERT_EQ(app_compile_exprs(d), "");
  const std::string path = testing::TempDir() + "cp_seed_" + std::to_string(getpid()) + ".db";
  std::filesystem::remove(path);
  ASSERT_EQ(app_data_write_sqlite(d, app_data_generate(d), path), "");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  // The column's name and values as SQLite reads them: UTF-8 characters.
  sqlite3_stmt* s = nullptr;
  const std::string sql = "SELECT length(\"" + STRASSE_U8 + "\"), hex(\"" + STRASSE_U8 + "\") FROM \"F\"";
  ASSERT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  int rows = 0;
  while (sqlite3_step(s) == SQLITE_ROW) {
    ++rows;
    const std::string hex = reinterpret_cast<const char*>(sqlite3_column_text(s, 1));
    if (sqlite3_column_int(s, 0) == 6)
      EXPECT_EQ(hex, "53747261C39F65");
    else
      EXPECT_EQ(hex, "E697A5E69CAC");
  }
  EXPECT_EQ(rows, 3);
  sqlite3_finalize(s);
  sqlite3_close(db);
  std::filesystem::remove(path);
}

}  // namespace
