// Two engine processes of four contexts each update the same 100 records
// of one SQLite database 10,000 times in all, each update a locked read
// ('G'), a write ('U') and the lock step ('u') through fm_exec, the record
// cycle taking and releasing the record lock in the shared lock file: no
// update is lost.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fm/txn/lock_table.h"
#include "support/fork_child.h"
#include "support/sqlite_engine.h"

namespace {

constexpr int RECORDS = 100;
constexpr int PROCESSES = 2;
constexpr int CONTEXTS = 4;
constexpr int UPDATES = 10000;
constexpr int PER_CONTEXT = UPDATES / (PROCESSES * CONTEXTS);

int record_of(int context, int i) { return (context * 37 + i * 7) % RECORDS + 1; }

int setup_process(const std::string& dir) {
  SQLITE_ENGINE e(dir);
  FM_CTX c(nullptr);
  c.fm_init();
  e.databases();
  COUNTERS t;
  COUNTER_VIEW v(t);
  if (const int32_t st = open_view(c, t, v)) {
    std::fprintf(stderr, "setup open: %d\n", st);
    return 20;
  }
  for (int id = 1; id <= RECORDS; ++id) {
    v.put(0, id);
    v.put(1, 0);
    if (c.fm_exec('I', &v.rec, 1) != 0) return 21;
  }
  close_view(c, t, v);
  c.fm_term();
  return 0;
}

struct WORKER {
  std::unique_ptr<FM_CTX> ctx;
  std::unique_ptr<COUNTERS> table;
  std::unique_ptr<COUNTER_VIEW> view;
  int failures = 0;
};

int worker_process(const std::string& dir, int process) {
  SQLITE_ENGINE e(dir);
  std::vector<WORKER> w(CONTEXTS);
  for (int i = 0; i < CONTEXTS; ++i) {
    w[i].ctx = std::make_unique<FM_CTX>(nullptr);
    w[i].ctx->fm_init();
    w[i].ctx->context_id = process * 10 + i + 1;
    if (i == 0) e.databases(true);
    w[i].table = std::make_unique<COUNTERS>();
    w[i].view = std::make_unique<COUNTER_VIEW>(*w[i].table);
    w[i].view->rec.options.set_flag(OPT_LOCK);
    w[i].view->rec.options2.set_flag(OPT2_NO_TRANS);
    if (open_view(*w[i].ctx, *w[i].table, *w[i].view) != 0) return 30;
  }
  std::vector<std::thread> threads;
  for (int i = 0; i < CONTEXTS; ++i) {
    threads.emplace_back([&, i] {
      WORKER& me = w[i];
      FM_CTX& c = *me.ctx;
      COUNTER_VIEW& v = *me.view;
      const int global = process * CONTEXTS + i;
      for (int n = 0; n < PER_CONTEXT; ++n) {
        const int row = record_of(global, n);
        v.at_row(row);
        int32_t st;
        while ((st = c.fm_exec('G', &v.rec, 1)) == 1) std::this_thread::yield();
        if (st != 0 || v.get(0) != row) {
          ++me.failures;
          continue;
        }
        v.put(1, v.get(1) + 1);
        v.changed[0] = 0;
        v.changed[1] = 1;
        if (c.fm_exec('U', &v.rec, 1) != 0) ++me.failures;
        if (c.fm_exec('u', &v.rec, 1) != 0) ++me.failures;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  int failures = 0;
  for (WORKER& x : w) {
    failures += x.failures;
    close_view(*x.ctx, *x.table, *x.view);
    x.ctx->fm_term();
  }
  return failures == 0 ? 0 : 40;
}

TEST(LOCK_STRESS, NoUpdateIsLostBetweenProcessesAndContexts) {
  char t[] = "/tmp/qnstressXXXXXX";
  const std::string dir = mkdtemp(t);
  {
    FORK_CHILD setup([&](FORK_CHILD&) { return setup_process(dir); });
    ASSERT_EQ(setup.wait(), 0);
  }
  {
    std::vector<std::unique_ptr<FORK_CHILD>> workers;
    for (int p = 0; p < PROCESSES; ++p)
      workers.push_back(std::make_unique<FORK_CHILD>([&, p](FORK_CHILD&) { return worker_process(dir, p); }));
    for (auto& wk : workers) EXPECT_EQ(wk->wait(), 0);
  }
  std::map<int, int> expected;
  for (int g = 0; g < PROCESSES * CONTEXTS; ++g)
    for (int n = 0; n < PER_CONTEXT; ++n) ++expected[record_of(g, n)];
  const std::map<int, int> got = read_counters(dir);
  int total = 0;
  for (const auto& [id, cnt] : got) total += cnt;
  EXPECT_EQ(total, UPDATES);
  EXPECT_EQ(got, expected);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace
