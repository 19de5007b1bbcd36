// The generated data set: the same seed gives the same rows, every value
// keeps to its generator, references point at rows that exist, and the
// SQLite file holds exactly the rows generated.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>

#include "app_builder/app_data.h"
#include "app_builder/app_dsrc.h"
#include "base/value/num.h"
#include "fm/def/stor_conv.h"
#include "app_builder/app_json.h"
#include "base/value/dates.h"
#include "props/model/model.h"

namespace {

const std::string APPS = QUARN_APPS_DIR;

class AppData : public ::testing::Test {
 protected:
  void SetUp() override {
    model_defaults().rebuild(nullptr);
    ASSERT_EQ(app_desc_read_file(APPS + "/sample_orders.json", d), "");
  }
  void TearDown() override { model_defaults().release(); }
  APP_DESC d;
};

TEST_F(AppData, TheSameSeedGivesTheSameRowsAndAnotherSeedOthers) {
  const auto a = app_data_generate(d);
  const auto b = app_data_generate(d);
  ASSERT_EQ(a.size(), 3u);
  for (std::size_t t = 0; t < a.size(); ++t) EXPECT_EQ(a[t].rows, b[t].rows);
  d.data.seed += 1;
  const auto c = app_data_generate(d);
  EXPECT_NE(a[2].rows, c[2].rows);
  // A fixed value of the sequence: the generator is our own, not the
  // library's distributions, so this holds on every machine.
  EXPECT_EQ(std::get<std::string>(a[0].rows[0][2]), "Berlin");
  EXPECT_EQ(std::get<std::string>(a[0].rows[1][2]), "Lisbon");
  EXPECT_EQ(std::get<int64_t>(a[2].rows[0][3]), 15);
  EXPECT_DOUBLE_EQ(std::get<double>(a[2].rows[0][4]), 97.62);
}

TEST_F(AppData, ValuesKeepToTheirGeneratorsAndReferencesExist) {
  const auto tables = app_data_generate(d);
  const auto& customers = tables[0].rows;
  const auto& orders = tables[1].rows;
  const auto& lines = tables[2].rows;
  ASSERT_EQ(customers.size(), 20u);
  ASSERT_EQ(orders.size(), 50u);
  ASSERT_EQ(lines.size(), 150u);
  std::set<int64_t> cust_ids, order_ids;
  for (std::size_t i = 0; i < customers.size(); ++i) {
    EXPECT_EQ(std::get<int64_t>(customers[i][0]), static_cast<int64_t>(i + 1));  // serial
    EXPECT_EQ(std::get<std::string>(customers[i][1]), "Customer " + std::to_string(i + 1));
    cust_ids.insert(std::get<int64_t>(customers[i][0]));
    const int64_t since = std::get<int64_t>(customers[i][3]);
    EXPECT_GE(since, date_to_days(2020, 1, 1, 0, false));
    EXPECT_LE(since, date_to_days(2025, 12, 31, 0, false));
  }
  for (const auto& o : orders) {
    order_ids.insert(std::get<int64_t>(o[0]));
    EXPECT_TRUE(cust_ids.count(std::get<int64_t>(o[1])));
    const std::string s = std::get<std::string>(o[4]);
    EXPECT_TRUE(s == "O" || s == "S" || s == "P") << s;
  }
  std::map<int64_t, int64_t> last_line;  // line numbers count per order
  for (const auto& l : lines) {
    EXPECT_TRUE(order_ids.count(std::get<int64_t>(l[0])));
    EXPECT_EQ(std::get<int64_t>(l[1]), ++last_line[std::get<int64_t>(l[0])]);
    const int64_t qty = std::get<int64_t>(l[3]);
    EXPECT_GE(qty, 1);
    EXPECT_LE(qty, 40);
    const double price = std::get<double>(l[4]);
    EXPECT_GE(price, 0.25);
    EXPECT_LE(price, 120.0);
    EXPECT_DOUBLE_EQ(price * 100, static_cast<double>(std::llround(price * 100)));  // two places
  }
}

TEST_F(AppData, TheDatabaseFileHoldsTheRowsAndTheKeys) {
  const auto tables = app_data_generate(d);
  const std::string dir = (std::filesystem::temp_directory_path() / ("appdata" + std::to_string(::getpid()))).string();
  std::filesystem::create_directories(dir);
  const std::string path = dir + "/sample.db";
  ASSERT_EQ(app_data_write_sqlite(d, tables, path), "");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  auto one = [&](const std::string& sql) {
    sqlite3_stmt* s = nullptr;
    double v = -1;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
      v = sqlite3_column_double(s, 0);
    sqlite3_finalize(s);
    return v;
  };
  EXPECT_EQ(one("SELECT COUNT(*) FROM \"order_lines\""), 150);
  // Prices are stored as the SQLite gateway keeps a packed decimal of two
  // places: its value, a REAL nearest to its digits (an INTEGER when
  // whole); every row gives back its generated value.
  EXPECT_EQ(one("SELECT COUNT(*) FROM \"order_lines\" WHERE typeof(\"Price\") IN ('integer', 'real')"), 150);
  {
    DSRC_DEF def{};
    app_dsrc_make(&def, d.files[2]);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT \"Price\" FROM \"order_lines\" ORDER BY rowid", -1, &st, nullptr), SQLITE_OK);
    const int32_t places = def.fields[4].dec;
    for (const auto& l : tables[2].rows) {
      ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
      const double stored = sqlite3_column_double(st, 0);
      const double want = std::get<double>(l[4]);
      char digits[64];
      std::snprintf(digits, sizeof digits, "%.*f", static_cast<int>(places), want);
      EXPECT_EQ(stored, std::strtod(digits, nullptr)) << want;
    }
    sqlite3_finalize(st);
    dsrc_def_free(&def, 0);
  }
  EXPECT_EQ(one("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name = 'orders_k2'"), 1);
  EXPECT_EQ(one("SELECT typeof(\"OrderDate\") = 'integer' FROM \"orders\" LIMIT 1"), 1);
  sqlite3_close(db);
  // A second write replaces the file whole; a failing one leaves it.
  ASSERT_EQ(app_data_write_sqlite(d, tables, path), "");
  APP_DESC bad = d;
  bad.files[2].table = "orders";  // a table of that name exists already
  EXPECT_NE(app_data_write_sqlite(bad, tables, path), "");
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  EXPECT_EQ(one("SELECT COUNT(*) FROM \"order_lines\""), 150);
  sqlite3_close(db);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 1);
  std::filesystem::remove_all(dir);
}

}  // namespace
