// A report that cannot be written, run by `quarn` as a process in a folder
// of its own file system: a full disk and a read-only folder. The run says
// so in one line naming the report and the system's reason, the error log
// gets the same line, the exit code is 1, the report of the run before is
// kept as it was and no work file stays; the totals the batch stored before
// the report are in the database. The folder is a small tmpfs mounted by
// the test (skipped where mounting is not allowed).
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine_run.h"

namespace {

namespace fs = std::filesystem;

const std::string GOLDEN = QUARN_SOURCE_DIR "/tests/gui/frame/golden/";
constexpr const char* OLD_REPORT = "the report of the run before\r\n";

class ReportWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = "/tmp/quarn_report_write_XXXXXX";
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    base_ = templ;
    cfg_ = base_ + "/cfg";
    run_ = base_ + "/run";
    fs::create_directories(cfg_);
    fs::create_directories(run_);
    fs::copy_file(QUARN_BUILD_DIR "/data/apps/sample.db", cfg_ + "/sample.db");
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((cfg_ + "/sample.db").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "UPDATE orders SET Total = 0", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    engine_settings_write(cfg_, QUARN_BUILD_DIR "/data/apps/sample_orders.kvf", cfg_ + "/sample.db");
    if (::mount("tmpfs", run_.c_str(), "tmpfs", 0, "size=64k") != 0) {
      skip_ = std::string("no tmpfs can be mounted here: ") + std::strerror(errno);
      return;
    }
    mounted_ = true;
    std::ofstream(run_ + "/invoices.txt", std::ios::binary) << OLD_REPORT;
  }
  void TearDown() override {
    if (mounted_) ::umount2(run_.c_str(), MNT_DETACH);
    std::error_code ec;
    fs::remove_all(base_, ec);
  }
  // The sample run with the report folder as it was made.
  RUN run() { return run_engine(run_, "", "QNENV='" + cfg_ + "/quarn.ini' timeout -s KILL 60 "); }
  // Every order's total the sum of its lines, in hundredths.
  std::string totals(const char* which) {
    sqlite3* db = nullptr;
    std::string out;
    if (sqlite3_open_v2((cfg_ + "/sample.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return out;
    const std::string sql =
        std::string(which) == "stored"
            ? "SELECT OrderId, CAST(round(Total * 100) AS INTEGER) FROM orders ORDER BY OrderId"
            : "SELECT o.OrderId, (SELECT CAST(round(COALESCE(SUM(l.Qty * l.Price), 0) * 100) AS INTEGER) "
              "FROM order_lines l WHERE l.OrderId = o.OrderId) FROM orders o ORDER BY o.OrderId";
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
    while (st && sqlite3_step(st) == SQLITE_ROW)
      out += std::to_string(sqlite3_column_int64(st, 0)) + " " + std::to_string(sqlite3_column_int64(st, 1)) + "\n";
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
  }
  void expect_reported(const RUN& r, const std::string& reason) {
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_EQ(r.out, "quarn: the output file " + run_ + "/invoices.txt could not be written: " + reason +
                         " (the previous file is kept)\n");
    // The error log gets the same line.
    if (r.out.size() > 8) {
      EXPECT_NE(slurp(cfg_ + "/qnerror.log").find(r.out.substr(7, r.out.size() - 8)), std::string::npos)
          << slurp(cfg_ + "/qnerror.log");
    }
    EXPECT_EQ(slurp(run_ + "/invoices.txt"), OLD_REPORT);
    // No work file stays beside the report.
    for (const auto& e : fs::directory_iterator(run_))
      EXPECT_TRUE(e.path().filename() == "invoices.txt" || e.path().filename() == "fill") << e.path();
    // The batch before the report stored its totals.
    EXPECT_EQ(totals("stored"), totals("computed"));
    EXPECT_EQ(totals("stored"), slurp(GOLDEN + "sample_totals.txt"));
  }
  std::string base_, cfg_, run_, skip_;
  bool mounted_ = false;
};

// The folder's file system is full before the report is half written.
TEST_F(ReportWrite, AFullDiskIsReportedAndTheOldReportKept) {
  if (!skip_.empty()) GTEST_SKIP() << skip_;
  {
    // All but a page taken: the invoices need more.
    std::ofstream fill(run_ + "/fill", std::ios::binary);
    const std::string block(1024, 'x');
    for (int i = 0; i < 60 && fill; ++i) fill << block;
  }
  ASSERT_LT(fs::space(run_).available, slurp(GOLDEN + "sample_invoices.txt").size()) << "the report must not fit";
  expect_reported(run(), "No space left on device");
}

// The report's folder cannot be written at all.
TEST_F(ReportWrite, AReadOnlyFolderIsReportedAndTheOldReportKept) {
  if (!skip_.empty()) GTEST_SKIP() << skip_;
  ASSERT_EQ(::mount("tmpfs", run_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=64k"), 0) << std::strerror(errno);
  expect_reported(run(), "Read-only file system");
}

// The same folder with room: the report is written whole (the golden
// invoices), nothing is said.
TEST_F(ReportWrite, WithRoomTheReportIsWritten) {
  if (!skip_.empty()) GTEST_SKIP() << skip_;
  ASSERT_EQ(::umount2(run_.c_str(), 0), 0);
  ASSERT_EQ(::mount("tmpfs", run_.c_str(), "tmpfs", 0, "size=4m"), 0);
  const RUN r = run();
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(slurp(run_ + "/invoices.txt"), slurp(GOLDEN + "sample_invoices.txt"));
  EXPECT_EQ(totals("stored"), totals("computed"));
}

}  // namespace
