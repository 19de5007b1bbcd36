// Crash safety of the engine's transactions over two SQLite databases: a
// process that writes batches of ten rows into each database inside one
// transaction of the data layer is killed with SIGKILL at random moments,
// again and again; afterwards every database holds whole batches only.
// QUARN_CRASH_ROUNDS sets the number of kills (20 by default; 200 for the
// full run).
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>

#include "fm/txn/trans.h"
#include "support/sql_gw_fixture.h"

namespace {

constexpr int BEGIN = 1, COMMIT = 6, ROLLBACK = 7;
constexpr int BATCH = 10;

class TransCrash : public SQL_GW_FIXTURE {
 protected:
  TransCrash() : SQL_GW_FIXTURE("QNSQLITE") {}
  std::string location_of(const std::string& db) override { return this->dir_.path() + "/" + db + ".db"; }

  // The child: batch after batch, each a transaction over both databases,
  // until it is killed. After its first commit it writes a byte to ready.
  [[noreturn]] void writer(int round, int ready) {
    FM_CTX c(nullptr);
    c.fm_init();
    SQL_TABLE t1("items", "SALES"), t2("items", "OTHER");
    SQL_VIEW v1(t1), v2(t2);
    if (view_open_on(c, t1, v1) != 0 || view_open_on(c, t2, v2) != 0) _exit(2);
    for (int n = 1; n < 10000; ++n) {
      if (fm_trans(c, BEGIN, 'W', 0) != 0) _exit(3);
      char name[11];
      std::snprintf(name, sizeof name, "r%dn%d", round, n);
      for (int i = 0; i < BATCH; ++i)
        for (SQL_VIEW* v : {&v1, &v2}) {
          v->set(round * 100000 + n * BATCH + i, name, "x");
          if (c.fm_exec('I', &v->rec, 1) != 0) {
            fm_trans(c, ROLLBACK, 'W', 0);
            _exit(4);
          }
        }
      if (fm_trans(c, COMMIT, 'W', 0) != 0) _exit(5);
      if (n == 1 && write(ready, "r", 1) != 1) _exit(6);
    }
    _exit(0);
  }
  // Rows per batch name of one database, read by a program of its own.
  std::map<std::string, int> batches(const char* db) {
    std::map<std::string, int> out;
    sqlite3* h = nullptr;
    EXPECT_EQ(sqlite3_open(location_of(db).c_str(), &h), SQLITE_OK);
    sqlite3_busy_timeout(h, 5000);
    sqlite3_stmt* s = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(h, "SELECT \"NAME\", COUNT(*) FROM items GROUP BY \"NAME\"", -1, &s, nullptr),
              SQLITE_OK);
    while (sqlite3_step(s) == SQLITE_ROW)
      out[reinterpret_cast<const char*>(sqlite3_column_text(s, 0))] = sqlite3_column_int(s, 1);
    sqlite3_finalize(s);
    EXPECT_EQ(sqlite3_exec(h, "PRAGMA integrity_check", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(h);
    return out;
  }
};

TEST_F(TransCrash, KilledWritersLeaveWholeTransactionsInEachDatabase) {
  const char* env = std::getenv("QUARN_CRASH_ROUNDS");
  const int rounds = env && std::atoi(env) > 0 ? std::atoi(env) : 20;
  // Both tables made before the first writer starts.
  for (const char* db : {"SALES", "OTHER"}) {
    SQL_TABLE t("items", db);
    SQL_VIEW v(t);
    ASSERT_EQ(this->open_view(*this->a, t, v), 0) << db;
    this->close_view(*this->a, t, v);
  }
  std::mt19937 random(47);  // the same moments on every run
  std::uniform_int_distribution<int> wait_us(30000, 150000);
  int killed = 0;
  for (int round = 0; round < rounds; ++round) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(ready[0]);
      writer(round, ready[1]);
    }
    close(ready[1]);
    // The random moment counts from the writer's first commit, so a slow
    // start (a loaded machine) does not leave the writer no time to work.
    pollfd p{ready[0], POLLIN, 0};
    const bool started = poll(&p, 1, 60000) == 1;
    close(ready[0]);
    if (started) usleep(static_cast<useconds_t>(wait_us(random)));
    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) {
      ++killed;
    } else {
      // A writer that ended by itself failed a step.
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), 0) << "round " << round;
    }
  }
  EXPECT_GT(killed, rounds / 2);
  int64_t rows = 0;
  for (const char* db : {"sales", "other"}) {
    const std::map<std::string, int> b = batches(db);
    for (const auto& [name, count] : b) {
      EXPECT_EQ(count, BATCH) << db << " batch " << name;
      rows += count;
    }
  }
  EXPECT_GT(rows, 0);  // the writers got work done between the kills
  std::printf("%d kills, %lld rows in whole batches\n", killed, static_cast<long long>(rows));
}

}  // namespace
