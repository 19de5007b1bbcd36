// The record-operation dispatcher: letters, the failure road and its final
// statuses, the missing-table repeat, and an open-fetch-close run of two
// contexts on one test gateway.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "base/core/byte_codec.h"
#include "fm/ctx/datafile.h"
#include "fm/ctx/dbms_start.h"
#include "fm/ctx/fm_cycle.h"
#include "fm/txn/trans.h"
#include "fm/fm_services.h"
#include "fm/def/oprec.h"
#include "rt/run/gctx.h"
#include "rt/run/rt.h"
#include "rt/task/rt_task.h"
#include "support/engine_ctx_rig.h"
#include "support/fm_ctx_fixture.h"
#include "support/num_text.h"
#include "support/shown_messages.h"

namespace {

// A stored record of the test table: ID as 4 bytes, NAME as 10.
std::vector<uint8_t> row(int32_t id, const char* name) {
  std::vector<uint8_t> r(14, ' ');
  bytes::put_le32(r.data(), static_cast<uint32_t>(id));
  std::memcpy(r.data() + 4, name, std::strlen(name));
  return r;
}

// The view of the test table with its data file, table and cursor made
// through the dispatcher itself ('p', 'b'); the statuses of the record
// operations come from the test gateway's script.
class FmExec : public FM_CTX_FIXTURE {
 protected:
  void TearDown() override {
    fm_services_set(saved_);
    FM_CTX_FIXTURE::TearDown();
  }
  void open_view(FM_TEST_TABLE& t, FM_TEST_VIEW& v) {
    ASSERT_EQ(fm_datafile_open(*ctx, &t.ofr, nullptr, 'R', 'W', ' '), 0);
    ASSERT_EQ(ctx->fm_exec('p', &v.rec, 1), 0);
    ASSERT_EQ(ctx->fm_exec('b', &v.rec, 1), 0);
    gw->log.clear();
  }
  void close_view(FM_TEST_TABLE& t, FM_TEST_VIEW& v) {
    for (char letter : {'e', 'r'}) EXPECT_EQ(ctx->fm_exec(letter, &v.rec, 1), 0) << letter;
    EXPECT_EQ(fm_datafile_close(*ctx, &t.ofr), 0);
  }
  // The gateway calls of one slot since the log was cleared.
  int calls(const char* slot) {
    int n = 0;
    const std::string prefix = std::string(slot) + " ";
    for (const std::string& l : gw->log)
      if (l.rfind(prefix, 0) == 0) ++n;
    return n;
  }
  void services(const FM_SERVICES& s) {
    const FM_SERVICES before = fm_services_set(s);
    if (!changed_) saved_ = before;
    changed_ = true;
  }
  FM_SERVICES saved_ = fm_services();
  bool changed_ = false;
};

}  // namespace

TEST_F(FmExec, UnknownLettersFailAtOnce) {
  FM_TEST_TABLE t;
  FM_TEST_VIEW v(t);
  ctx->done = 0;
  EXPECT_EQ(ctx->fm_exec('Z', &v.rec, 0), 23);
  EXPECT_EQ(ctx->fm_exec('x', &v.rec, 1), 23);
  EXPECT_EQ(ctx->done, 0);
  EXPECT_EQ(ctx->fm_exec('p', nullptr, 0), 23);
  EXPECT_EQ(gw->joined(), "");
}

TEST_F(FmExec, EachLetterRunsItsRecordOperation) {
  FM_TEST_TABLE t;
  FM_TEST_VIEW v(t);
  gw->rows = {row(1, "Alice")};
  open_view(t, v);
  ASSERT_EQ(ctx->fm_exec('o', &v.rec, 0), 0);
  ASSERT_EQ(ctx->fm_exec('F', &v.rec, 0), 0);
  EXPECT_EQ(v.id(), 1);
  EXPECT_EQ(ctx->fm_exec('F', &v.rec, 0), 60);
  ASSERT_EQ(ctx->fm_exec('c', &v.rec, 0), 0);
  EXPECT_EQ(calls("A15"), 1);
  EXPECT_EQ(calls("A17"), 2);
  EXPECT_EQ(calls("A16"), 1);
  // A status of the gateway is the operation's (without the policy road).
  gw->answers["A15"] = {47};
  EXPECT_EQ(ctx->fm_exec('o', &v.rec, 1), 47);
  close_view(t, v);
}

TEST_F(FmExec, TableOpenAndCloseSetTheOpenedFlag) {
  FM_TEST_TABLE t;
  ASSERT_EQ(fm_datafile_open(*ctx, &t.ofr, nullptr, 'R', 'W', ' '), 0);
  FM_TEST_VIEW v(t);
  v.rec.options.set_flag(OPT_NO_CACHE);
  v.rec.cache_handle = 5;
  ctx->done = 0;
  ASSERT_EQ(ctx->fm_exec('p', &v.rec, 0), 0);
  EXPECT_EQ(v.rec.opened, 1);
  EXPECT_EQ(ctx->done, 1);
  EXPECT_EQ(v.rec.cache_handle, 5);  // kept across the open
  ASSERT_EQ(ctx->fm_exec('r', &v.rec, 0), 0);
  EXPECT_EQ(v.rec.opened, 0);
  EXPECT_EQ(v.rec.cache_handle, -1);
  ASSERT_EQ(fm_datafile_close(*ctx, &t.ofr), 0);
}

TEST_F(FmExec, FinalStatusesOfAGiveUp) {
  FM_TEST_TABLE t;
  FM_TEST_VIEW v(t);
  open_view(t, v);
  // Without a runtime task the policy gives the default letters and the
  // wait round gives up at once on statuses that are not lock conflicts.
  // The lock-message switch is off: the round's report (fatal for some of
  // these statuses) is not shown.
  const struct {
    int32_t status;
    int32_t want;
  } cases[] = {
      {40, 10003}, {2, 10001},   {47, 47},    {60, 60},    {46, 46},    {10002, 10002},
      {57, 10001}, {7, 10001},   {6, 10001},  {15, 10001}, {9, 10001},  {3, 10001},
  };
  for (const auto& c : cases) {
    gw->answers["A15"] = {c.status};
    gw->log.clear();
    ctx->lock_messages = 0;
    EXPECT_EQ(ctx->fm_exec('o', &v.rec, 0), c.want) << c.status;
    EXPECT_EQ(ctx->lock_messages, 1);
    EXPECT_EQ(ctx->last_error, c.status) << c.status;
    EXPECT_EQ(calls("A15"), 1) << c.status;
    EXPECT_EQ(ctx->wait_mark, 0);
  }
  close_view(t, v);
}

// Under the task's option the wait round aborts the task on a status the
// policy is asked about, and the task is told: the runtime of the context
// records the first status as the task's pending exit code with the abort
// letter. Without the option the task is not told.
TEST_F(FmExec, TheTaskGetsTheExitCodeUnderOptionT) {
  // A context of the run layer (beside the default one) with a current
  // runtime task; its data layer opens the table on the fixture's gateway.
  ENGINE_CTX_RIG run(1);
  ENV_RECORD& rec = run.env();
  rec.set_server_line("DEFAULT", "1,NONE");
  rec.set_database_line("SALES", "5,,,,,/data/sales");
  GCTX& g = run.ctx();
  RT_TASK task;
  g.tree.cur.rt = &task;
  FM_CTX& fm = g.fm;
  FM_TEST_TABLE t;
  FM_TEST_VIEW v(t);
  ASSERT_EQ(fm_datafile_open(fm, &t.ofr, nullptr, 'R', 'W', ' '), 0);
  ASSERT_EQ(fm.fm_exec('p', &v.rec, 1), 0);
  ASSERT_EQ(fm.fm_exec('b', &v.rec, 1), 0);
  g.rt.pending_code = 0;
  g.rt.exit_letter = 0;
  gw->answers["A15"] = {40};
  fm.fm_opts_push('T', 0);
  ASSERT_NE(fm.fm_opts_current() & 0x01, 0);
  fm.lock_messages = 0;
  EXPECT_EQ(fm.fm_exec('o', &v.rec, 0), 10002);
  fm.fm_opts_pop();
  EXPECT_EQ(g.rt.pending_code, 40);
  EXPECT_EQ(g.rt.exit_letter, EXIT_ABORT);
  g.rt.pending_code = 0;
  g.rt.exit_letter = 0;
  gw->answers["A15"] = {40};
  fm.lock_messages = 0;
  EXPECT_EQ(fm.fm_exec('o', &v.rec, 0), 10003);  // without T the task is not told
  EXPECT_EQ(g.rt.pending_code, 0);
  EXPECT_EQ(g.rt.exit_letter, 0);
  for (char letter : {'e', 'r'}) EXPECT_EQ(fm.fm_exec(letter, &v.rec, 1), 0) << letter;
  EXPECT_EQ(fm_datafile_close(fm, &t.ofr), 0);
  g.tree.cur.rt = nullptr;
  rec.free_databases();
  rec.free_servers();
}

TEST_F(FmExec, ALockConflictOfAFetchIsWaitedForAndReadAgainAtItsPosition) {
  FM_TEST_TABLE t;
  FM_TEST_VIEW v(t);
  gw->rows = {row(1, "Alice"), row(2, "Bob")};
  open_view(t, v);
  ASSERT_EQ(ctx->fm_exec('o', &v.rec, 0), 0);
  // A record read but not locked (22): the policy repeats it after one wait
  // round, as a read of the position the fetch reached.
  gw->answers["A17"] = {22};
  v.position.is_null = 0;
  EXPECT_EQ(ctx->fm_exec('F', &v.rec, 0), 0);
  EXPECT_EQ(calls("A17"), 1);
  EXPECT_EQ(calls("A18"), 1);
  EXPECT_EQ(ctx->wait_mark, 0);
  // Without a valid position the repeat reads on.
  gw->log.clear();
  gw->answers["A17"] = {22};
  v.position.is_null = 1;
  EXPECT_EQ(ctx->fm_exec('F', &v.rec, 0), 0);
  EXPECT_EQ(calls("A17"), 2);
  EXPECT_EQ(calls("A18"), 0);
  EXPECT_EQ(v.position.is_null, 0);
  ASSERT_EQ(ctx->fm_exec('c', &v.rec, 0), 0);
  close_view(t, v);
}

// The end of a scan is the fetch's answer: 60 after one read, with what
// the failure road leaves (the last error, the lock-message switch on, the
// wait words and the control-table flag clear) and, under option bit 0x01,
// the task told the final and first status 60 with the policy letter 'S':
// the runtime of the context records 60 as the pending code and 'S' as the
// third exit letter, the exit letter left as it was.
TEST_F(FmExec, TheEndOfAScanIsTheFetchsAnswer) {
  // A context of the run layer with a current runtime task; its data layer
  // opens the table on the fixture's gateway.
  ENGINE_CTX_RIG run(1);
  ENV_RECORD& rec = run.env();
  rec.set_server_line("DEFAULT", "1,NONE");
  rec.set_database_line("SALES", "5,,,,,/data/sales");
  GCTX& g = run.ctx();
  RT_TASK task;
  g.tree.cur.rt = &task;
  FM_CTX& fm = g.fm;
  FM_TEST_TABLE t;
  FM_TEST_VIEW v(t);
  gw->rows = {row(1, "Alice")};
  ASSERT_EQ(fm_datafile_open(fm, &t.ofr, nullptr, 'R', 'W', ' '), 0);
  ASSERT_EQ(fm.fm_exec('p', &v.rec, 1), 0);
  ASSERT_EQ(fm.fm_exec('b', &v.rec, 1), 0);
  const struct {
    uint8_t opt;  // the option byte of the fetch
    int32_t switch_on;
  } cases[] = {{0xAA, 1}, {0xAA, 0}, {0xAB, 1}, {0x2B, 1}, {0xEA, 0}, {0xEB, 0}};
  // What the context's message sink shows.
  SHOWN_MESSAGES shown({});
  for (const auto& c : cases) {
    ASSERT_EQ(fm.fm_exec('o', &v.rec, 0), 0);
    gw->answers["A17"] = {60};
    gw->log.clear();
    g.rt.pending_code = 0;
    g.rt.exit_letter = 0;
    g.rt.third_exit = 0;
    messages_.lines.clear();
    shown.clear();
    fm.fm_opts_push(' ', ' ');
    fm.opt_stack[fm.opt_depth - 1] = c.opt;
    fm.lock_messages = c.switch_on;
    fm.wait_mark = 1;
    fm.ctl_table = 1;
    fm.lock_gave_up_shown = 1;
    fm.last_error = 0;
    v.position.is_null = 0;
    EXPECT_EQ(fm.fm_exec('F', &v.rec, 0), 60) << int(c.opt);
    fm.fm_opts_pop();
    EXPECT_EQ(calls("A17"), 1);
    EXPECT_EQ(v.position.is_null, 1);
    EXPECT_EQ(fm.last_error, 60);
    EXPECT_EQ(fm.lock_messages, 1);
    EXPECT_EQ(fm.wait_mark, 0);
    EXPECT_EQ(fm.ctl_table, 0);
    EXPECT_EQ(fm.lock_gave_up_shown, 0);
    EXPECT_TRUE(messages_.lines.empty());
    EXPECT_TRUE(shown.lines.empty()) << ::testing::PrintToString(shown.lines);
    EXPECT_EQ(g.rt.exit_letter, 0) << int(c.opt);
    if (c.opt & 0x01) {
      EXPECT_EQ(g.rt.pending_code, 60) << int(c.opt);
      EXPECT_EQ(g.rt.third_exit, 'S') << int(c.opt);
    } else {
      EXPECT_EQ(g.rt.pending_code, 0) << int(c.opt);
      EXPECT_EQ(g.rt.third_exit, 0) << int(c.opt);
    }
    ASSERT_EQ(fm.fm_exec('c', &v.rec, 0), 0);
  }
  for (char letter : {'e', 'r'}) EXPECT_EQ(fm.fm_exec(letter, &v.rec, 1), 0) << letter;
  EXPECT_EQ(fm_datafile_close(fm, &t.ofr), 0);
  g.tree.cur.rt = nullptr;
  rec.free_databases();
  rec.free_servers();
}

TEST_F(FmExec, MissingTableIsRetriedOnceWhenTheSettingAllowsIt) {
  FM_TEST_TABLE t;
  FM_TEST_VIEW v(t);
  open_view(t, v);
  // Without the setting the status is 15.
  gw->answers["A15"] = {55};
  EXPECT_EQ(ctx->fm_exec('o', &v.rec, 0), 10001);
  EXPECT_EQ(ctx->last_error, 15);
  EXPECT_EQ(calls("A15"), 1);
  // No layer answers the retry setting yet (no key names it): the test's own.
  FM_SERVICES sv = fm_services();
  sv.missing_table_retry = [](GCTX*) { return 1; };
  services(sv);
  gw->log.clear();
  gw->answers["A15"] = {55, 0};
  EXPECT_EQ(ctx->fm_exec('o', &v.rec, 0), 0);
  EXPECT_EQ(calls("A15"), 2);
  ASSERT_EQ(ctx->fm_exec('c', &v.rec, 1), 0);
  // A second 55 gives 15.
  gw->log.clear();
  gw->answers["A15"] = {55, 55};
  EXPECT_EQ(ctx->fm_exec('o', &v.rec, 0), 10001);
  EXPECT_EQ(ctx->last_error, 15);
  EXPECT_EQ(calls("A15"), 2);
  // Only inserts and cursor opens are repeated.
  gw->log.clear();
  gw->answers["A15"] = {};
  ASSERT_EQ(ctx->fm_exec('o', &v.rec, 0), 0);
  gw->answers["A17"] = {55};
  EXPECT_EQ(ctx->fm_exec('F', &v.rec, 0), 10001);
  EXPECT_EQ(calls("A17"), 1);
  ASSERT_EQ(ctx->fm_exec('c', &v.rec, 1), 0);
  // Inside a data-layer transaction of kind 1 nothing is repeated.
  ASSERT_EQ(fm_trans(*ctx, 1, 0, 0), 0);
  gw->log.clear();
  gw->answers["A15"] = {55, 0};
  EXPECT_EQ(ctx->fm_exec('o', &v.rec, 0), 10001);
  EXPECT_EQ(calls("A15"), 1);
  ASSERT_EQ(fm_trans(*ctx, 7, 0, 0), 0);
  close_view(t, v);
}

TEST_F(FmExec, NoPolicyReturnsTheOperationsStatus) {
  FM_TEST_TABLE t;
  FM_TEST_VIEW v(t);
  open_view(t, v);
  gw->answers["A15"] = {48};
  ctx->done = 0;
  EXPECT_EQ(ctx->fm_exec('o', &v.rec, 1), 48);
  EXPECT_EQ(ctx->done, 0);
  EXPECT_EQ(calls("A15"), 1);
  close_view(t, v);
}

TEST_F(FmExec, TwoContextsOpenFetchAndCloseOnOneGateway) {
  gw->rows = {row(1, "Alice"), row(2, "Bob")};
  auto second = std::make_unique<FM_CTX>(nullptr);
  second->fm_init();
  FM_TEST_TABLE t1, t2;
  FM_TEST_VIEW v1(t1), v2(t2);
  // Each context runs the whole road: open the data file, the table and
  // the cursor, fetch to the end, close everything.
  auto run = [&](FM_CTX& c, FM_TEST_TABLE& t, FM_TEST_VIEW& v, std::vector<std::string>* names) {
    ASSERT_EQ(fm_datafile_open(c, &t.ofr, nullptr, 'R', 'W', ' '), 0);
    for (char letter : {'p', 'b', 'o'}) ASSERT_EQ(c.fm_exec(letter, &v.rec, 0), 0) << letter;
    int32_t r;
    while ((r = c.fm_exec('F', &v.rec, 0)) == 0) names->push_back(std::to_string(v.id()) + " " + v.name());
    EXPECT_EQ(r, 60);
    for (char letter : {'c', 'e', 'r'}) ASSERT_EQ(c.fm_exec(letter, &v.rec, 0), 0) << letter;
    ASSERT_EQ(fm_datafile_close(c, &t.ofr), 0);
  };
  std::vector<std::string> names1, names2;
  run(*ctx, t1, v1, &names1);
  run(*second, t2, v2, &names2);
  const std::vector<std::string> want = {"1 Alice     ", "2 Bob       "};
  EXPECT_EQ(names1, want);
  EXPECT_EQ(names2, want);
  second->fm_term();
  ctx->fm_term();
  const std::string word1 = std::to_string(ctx->gateway_word);
  EXPECT_EQ(gw->joined(),
            "init 4 600000\n"
            "create 1\n"
            "A9 1 open customers RW \n"
            "A11 1 table open fields=2 len=14\n"
            "A13 1 define\n"
            "A15 1 open\n"
            "A17 1 fetch 1\n"
            "A17 1 fetch 2\n"
            "A17 1 fetch end\n"
            "A16 1 close\n"
            "A14 1 release\n"
            "A12 1 table close\n"
            "A10 1 close\n"
            "create 2\n"
            "A9 2 open customers RW \n"
            "A11 2 table open fields=2 len=14\n"
            "A13 2 define\n"
            "A15 2 open\n"
            "A17 2 fetch 1\n"
            "A17 2 fetch 2\n"
            "A17 2 fetch end\n"
            "A16 2 close\n"
            "A14 2 release\n"
            "A12 2 table close\n"
            "A10 2 close\n"
            "release 2\n"
            "release 1\n"
            "terminate 4 " +
                word1 + "\n");
  EXPECT_EQ(ctx->open_tables, 0);
  ctx.reset();
  second.reset();
}
