// The sample's order-totals batch run by the engine's entry point in this
// process, its sub-task over an order's lines started and closed for every
// order: the SQLite gateway compiles the line query once for the run (not
// once per order) and looks up each table once, and every order's total is
// the sum of its lines as SQL computes it (the sample's 188168.37 in all).
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "app_job.h"
#include "engine_run.h"
#include "gui/frame/startup.h"
#include "print/merge_load.h"
#include "quarn_layers.h"

namespace {

struct COUNTS {
  int64_t compiled = -1, lookups = -1;
};

COUNTS counts() {
  COUNTS c;
  void* h = ::dlopen(QUARN_BUILD_DIR "/gateways/libqnsqlite.so", RTLD_NOW | RTLD_NOLOAD);
  if (!h) return c;
  using FN = void (*)(int64_t*, int64_t*);
  if (auto fn = reinterpret_cast<FN>(::dlsym(h, "qnsqlite_counts"))) fn(&c.compiled, &c.lookups);
  ::dlclose(h);
  return c;
}

std::string query_text(const std::string& db_file, const char* sql) {
  sqlite3* db = nullptr;
  std::string out;
  if (sqlite3_open_v2(db_file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return out;
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
  while (st && sqlite3_step(st) == SQLITE_ROW) {
    const unsigned char* t = sqlite3_column_text(st, 0);
    out += (out.empty() ? "" : "|") + std::string(t ? reinterpret_cast<const char*>(t) : "NULL");
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

TEST(SqliteStmtJob, TheBatchsLineQueryIsCompiledOnceForAllOrders) {
  JOB_FOLDER job("quarn_stmt_");
  ASSERT_FALSE(job.path.empty());
  const std::string& dir = job.path;
  nlohmann::json d = nlohmann::json::parse(slurp(QUARN_SOURCE_DIR "/data/apps/sample_orders.json"));
  for (nlohmann::json& p : d["programs"])
    if (p["id"] == 1) p["task"]["handlers"][0]["operations"] = nlohmann::json::parse(R"([{"op": "call", "program": 2}])");
  ASSERT_EQ(app_kvf_write(d.dump(), "batch.json", dir + "/batch.kvf"), "");
  engine_settings_write(dir, dir + "/batch.kvf", dir + "/sample.db");
  const std::string db = dir + "/sample.db";
  sqlite_file_exec(db, "UPDATE orders SET Total = 0");
  const int64_t orders = std::stoll(query_text(db, "SELECT COUNT(*) FROM orders"));
  ASSERT_GE(orders, 50);

  char cwd[4096] = {};
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir.c_str()), 0);
  STARTUP_LAYERS layers = quarn_layers();
  layers.install[3] = [] {
    STARTUP_SERVICES st = startup_services();
    st.merge_library_load = [] { return merge_library_load_from(QUARN_BUILD_DIR "/libqnmerge.so"); };
    startup_services_set(st);
  };
  const COUNTS before = counts();  // zero when the module is not loaded yet
  const std::string line = "/INI=" + dir + "/quarn.ini";
  const int code = engine_main(line.c_str(), layers);
  const COUNTS after = counts();
  EXPECT_EQ(chdir(cwd), 0);
  ASSERT_EQ(code, 0) << slurp(dir + "/qnerror.log");

  // Every order's total is the sum of its lines, computed here by SQL.
  EXPECT_EQ(query_text(db, "SELECT COUNT(*) FROM orders o WHERE round(o.Total * 100) <> "
                           "(SELECT COALESCE(SUM(l.Qty * round(l.Price * 100)), 0) FROM order_lines l "
                           "WHERE l.OrderId = o.OrderId)"),
            "0");
  EXPECT_EQ(query_text(db, "SELECT printf('%.2f', SUM(Total)) FROM orders"), "188168.37");
  ASSERT_GE(after.compiled, 0);
  const int64_t compiled = after.compiled - std::max<int64_t>(before.compiled, 0);
  const int64_t lookups = after.lookups - std::max<int64_t>(before.lookups, 0);
  RecordProperty("statements_compiled", std::to_string(compiled));
  RecordProperty("table_lookups", std::to_string(lookups));
  // The orders' scan, the line query and the update, with a few
  // statements of the start: far fewer than one an order.
  EXPECT_GE(compiled, 2);
  EXPECT_LE(compiled, 10) << orders << " orders";
  EXPECT_GE(lookups, 2);
  EXPECT_LE(lookups, 6) << orders << " orders";
}

}  // namespace
