// The sample's order-totals batch run by the engine's entry point in this
// process, its sub-task over an order's lines started and closed for every
// order: the SQLite gateway compiles the line query once for the run (not
// once per order) and looks up each table once, and every order's total is
// the sum of its lines as SQL computes it (the sample's 188168.37 in all).
// A call of the loaded sub-task reads nothing of the control file and asks
// the file system nothing about the database file the batch holds open.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

#include "app_job.h"
#include "engine_run.h"
#include "gui/frame/startup.h"
#include "quarn_layers.h"
#include "repository/task/task_load.h"

// The existence checks of the file watched, counted on their way to the
// system (this definition comes before the C library's for the whole
// process).
namespace {
std::atomic<const char*> g_watched{nullptr};
std::atomic<int64_t> g_watched_checks{0};
}  // namespace

extern "C" int access(const char* path, int mode) noexcept {
  const char* watched = g_watched.load();
  if (watched && std::strcmp(path, watched) == 0) ++g_watched_checks;
  return faccessat(AT_FDCWD, path, mode, 0);
}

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

struct BATCH_RUN {
  int code = -1;
  int64_t orders = 0;
  COUNTS before, after;
  int64_t image_reads = -1;
  int64_t db_checks = -1;
};

// The sample's batch over a copy of its database in dir, run in this process.
BATCH_RUN batch_run(const std::string& dir) {
  BATCH_RUN run;
  nlohmann::json d = nlohmann::json::parse(slurp(QUARN_SOURCE_DIR "/data/apps/sample_orders.json"));
  for (nlohmann::json& p : d["programs"])
    if (p["id"] == 1) p["task"]["handlers"][0]["operations"] = nlohmann::json::parse(R"([{"op": "call", "program": 2}])");
  if (app_kvf_write(d.dump(), "batch.json", dir + "/batch.kvf") != "") return run;
  engine_settings_write(dir, dir + "/batch.kvf", dir + "/sample.db");
  const std::string db = dir + "/sample.db";
  sqlite_file_exec(db, "UPDATE orders SET Total = 0");
  run.orders = std::stoll(query_text(db, "SELECT COUNT(*) FROM orders"));

  char cwd[4096] = {};
  if (!getcwd(cwd, sizeof cwd) || chdir(dir.c_str()) != 0) return run;
  STARTUP_LAYERS layers = quarn_layers();
  run.before = counts();  // zero when the module is not loaded yet
  const int64_t reads = task_image_reads();
  g_watched_checks = 0;
  g_watched = db.c_str();
  const std::string line = "/INI=" + dir + "/quarn.ini";
  run.code = engine_main(line.c_str(), layers);
  g_watched = nullptr;
  run.db_checks = g_watched_checks;
  run.image_reads = task_image_reads() - reads;
  run.after = counts();
  if (chdir(cwd) != 0) run.code = -1;
  return run;
}

// The engine's entry point installs its services once a process: one run.
TEST(SqliteStmtJob, TheBatchsLineQueryIsCompiledOnceAndTheLoadedSubTaskCalledWithoutReads) {
  JOB_FOLDER job("quarn_stmt_");
  ASSERT_FALSE(job.path.empty());
  const std::string& dir = job.path;
  const std::string db = dir + "/sample.db";
  const BATCH_RUN run = batch_run(dir);
  const int64_t orders = run.orders;
  ASSERT_GE(orders, 50);
  const COUNTS before = run.before, after = run.after;
  ASSERT_EQ(run.code, 0) << slurp(dir + "/qnerror.log");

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
  // The main program, program 2 and its sub-task: one image read each,
  // however many orders call the sub-task.
  EXPECT_EQ(run.image_reads, 3) << orders << " calls";
  // The database file is looked for once, when the orders' file opens it;
  // every call's file of order lines opens it while the orders hold it.
  EXPECT_EQ(run.db_checks, 1) << orders << " calls";
}

TEST(SqliteStmtJob, AMissingDatabaseFileIsStillRefusedAtTheFirstOpen) {
  JOB_FOLDER job("quarn_nodb_");
  ASSERT_FALSE(job.path.empty());
  const std::string& dir = job.path;
  nlohmann::json d = nlohmann::json::parse(slurp(QUARN_SOURCE_DIR "/data/apps/sample_orders.json"));
  for (nlohmann::json& p : d["programs"])
    if (p["id"] == 1) p["task"]["handlers"][0]["operations"] = nlohmann::json::parse(R"([{"op": "call", "program": 2}])");
  ASSERT_EQ(app_kvf_write(d.dump(), "batch.json", dir + "/batch.kvf"), "");
  const std::string missing = dir + "/absent.db";
  engine_settings_write(dir, dir + "/batch.kvf", missing);
  ::unlink(missing.c_str());
  const RUN r = run_engine(dir, "", "QNENV='" + dir + "/quarn.ini' ");
  EXPECT_NE(r.code, -1);
  // No empty database was made in its place, and the log names the file.
  EXPECT_NE(::access(missing.c_str(), F_OK), 0);
  EXPECT_NE(slurp(dir + "/qnerror.log").find("names the file " + missing + ", which does not exist"),
            std::string::npos)
      << slurp(dir + "/qnerror.log") << r.out;
}

}  // namespace
