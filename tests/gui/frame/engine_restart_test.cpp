// The engine started, run and shut down twice in one process, as an
// embedding program would: every layer's installer runs again on the second
// start, the sample application runs whole both times (its totals and its
// invoice report, which goes through the printing layer's hooks), and each
// shut-down ends (a watchdog fails the test instead of hanging).
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "engine_run.h"
#include "gui/frame/startup.h"
#include "print/merge_load.h"
#include "quarn_layers.h"
#include "rt/run/gctx.h"

namespace {

const std::string GOLDEN = QUARN_SOURCE_DIR "/tests/gui/frame/golden/";

// Ends the process when a run does not come back in time.
class WATCHDOG {
 public:
  explicit WATCHDOG(int seconds)
      : thread_([this, seconds] {
          for (int i = 0; i < seconds * 10 && !done_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
          if (!done_) {
            std::fprintf(stderr, "the engine did not come back within %d s\n", seconds);
            std::_Exit(3);
          }
        }) {}
  ~WATCHDOG() {
    done_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> done_{false};
  std::thread thread_;
};

int64_t orders_total(const std::string& db_path) {
  sqlite3* db = nullptr;
  int64_t total = -1;
  if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT SUM(Total) FROM orders", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
      total = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return total;
}

bool reset_totals(const std::string& db_path) {
  sqlite3* db = nullptr;
  const bool ok = sqlite3_open(db_path.c_str(), &db) == SQLITE_OK &&
                  sqlite3_exec(db, "UPDATE orders SET Total = 0", nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok;
}

TEST(EngineRestart, TwoStartsInOneProcessEachRunTheSampleAndEnd) {
  char templ[] = "/tmp/quarn_restart_XXXXXX";
  ASSERT_NE(mkdtemp(templ), nullptr);
  const std::string dir = templ;
  for (const char* f : {"sample.db", "sample_orders.kvf"})
    std::filesystem::copy_file(std::string(QUARN_BUILD_DIR "/data/apps/") + f, dir + "/" + f);
  engine_settings_write(dir, dir + "/sample_orders.kvf", dir + "/sample.db");
  const std::filesystem::path old_dir = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  ::setenv("QNENV", (dir + "/quarn.ini").c_str(), 1);
  STARTUP_LAYERS layers = quarn_layers();
  const std::string invoices = slurp(GOLDEN + "sample_invoices.txt");
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    ASSERT_TRUE(reset_totals(dir + "/sample.db"));
    std::filesystem::remove(dir + "/invoices.txt");
    int code = -1;
    {
      WATCHDOG dog(120);
      code = engine_main("", layers);
    }
    EXPECT_EQ(code, 0);
    EXPECT_EQ(gctx_default(), nullptr) << "the main context is gone";
    EXPECT_FALSE(merge_library_loaded()) << "the clean-up freed the merge library";
    EXPECT_GT(orders_total(dir + "/sample.db"), 0) << "the totals were stored";
    EXPECT_EQ(slurp(dir + "/invoices.txt"), invoices) << "the report went through the printing layer";
  }
  ::unsetenv("QNENV");
  std::filesystem::current_path(old_dir);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace
