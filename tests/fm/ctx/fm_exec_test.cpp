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
#include "fm/def/oprec.h"
#include "support/fake_fm_cycle.h"
#include "support/fm_ctx_fixture.h"
#include "support/num_text.h"

namespace {

// A stored record of the test table: ID as 4 bytes, NAME as 10.
std::vector<uint8_t> row(int32_t id, const char* name) {
  std::vector<uint8_t> r(14, ' ');
  bytes::put_le32(r.data(), static_cast<uint32_t>(id));
  std::memcpy(r.data() + 4, name, std::strlen(name));
  return r;
}

// Scripted operations and policy for the failure road.
struct SCRIPT {
  std::deque<int32_t> statuses;  // of the operation 'o', in turn
  std::vector<std::string> calls;
  std::deque<int> rounds;       // answers of the wait round (1 give up)
  char policy = 'S';
  std::vector<std::string> disconnects;
  static SCRIPT*& self() {
    static SCRIPT* p = nullptr;
    return p;
  }
  SCRIPT() {
    self() = this;
    FM_CYCLE c;
    c.cursor_open = [](FM_CTX&, FM_OPREC*) {
      self()->calls.push_back("o");
      if (self()->statuses.empty()) return 0;
      const int32_t s = self()->statuses.front();
      self()->statuses.pop_front();
      return s;
    };
    c.get_again = [](FM_CTX&, FM_OPREC*) {
      self()->calls.push_back("G");
      return 0;
    };
    c.fetch = [](FM_CTX&, FM_OPREC*) {
      self()->calls.push_back("F");
      if (self()->statuses.empty()) return 0;
      const int32_t s = self()->statuses.front();
      self()->statuses.pop_front();
      return s;
    };
    c.policy_ask = [](FM_CTX&, const char*, const DSRC_DEF*, int32_t*, VAL_BUF*, int, int, int) {
      return self()->policy;
    };
    c.wait_round = [](FM_CTX&, const char*, int32_t*, int, int32_t, int, int, const DSRC_DEF*, int, int) {
      if (self()->rounds.empty()) return 1;
      const int r = self()->rounds.front();
      self()->rounds.pop_front();
      return r;
    };
    c.db_disconnect = [](FM_CTX&, const char* db) { self()->disconnects.push_back(db); };
    fm_cycle_set(c);
  }
  ~SCRIPT() {
    fm_cycle_set(FM_CYCLE{});
    self() = nullptr;
  }
};

class FmExec : public FM_CTX_FIXTURE {
 protected:
  void TearDown() override {
    fm_cycle_set(FM_CYCLE{});
    FM_CTX_FIXTURE::TearDown();
  }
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

TEST_F(FmExec, OperationsOfTheRecordCycleThatAreNotThereFail) {
  FM_TEST_TABLE t;
  FM_TEST_VIEW v(t);
  // With the policy road: 23 is reported as failed.
  for (char letter : {'b', 'e', 'o', 'c', 'F', 'G', 'k', 'H', 'I', 'U', 'D', 'u'})
    EXPECT_EQ(ctx->fm_exec(letter, &v.rec, 0), 10001) << letter;
  EXPECT_EQ(ctx->fm_exec('F', &v.rec, 1), 23);
  EXPECT_EQ(ctx->last_error, 23);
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
  SCRIPT s;
  const struct {
    int32_t status;
    char letter;
    char policy;
    const char* push;
    int32_t want;
  } cases[] = {
      {40, 'o', 'S', "", 10003},  {2, 'o', 'S', "", 10001},      {2, 'o', 'S', "To", 10001},
      {47, 'o', 'S', "", 47},     {60, 'o', 'S', "", 60},        {46, 'o', 'S', "", 46},
      {10002, 'o', 'S', "", 10002}, {1, 'o', 'S', "", 1},        {1, 'F', 'S', "", 1},
      {57, 'o', 'S', "", 10001},  {7, 'o', 'S', "", 10001},      {6, 'o', 'S', "", 10001},
      {15, 'o', 'S', "", 10001},  {22, 'o', 'S', "", 1},         {9, 'o', 'S', "", 10001},
  };
  for (const auto& c : cases) {
    s.statuses = {c.status};
    s.policy = c.policy;
    if (*c.push) ctx->fm_opts_push(c.push[0], c.push[1]);
    EXPECT_EQ(ctx->fm_exec(c.letter, &v.rec, 0), c.want) << c.status << " " << c.letter;
    if (*c.push) ctx->fm_opts_pop();
    EXPECT_EQ(ctx->last_error, c.status == 22 ? 1 : c.status);
  }
  // Status 1 of a write under policy 'A' or 'B' is failed.
  FM_CYCLE c = fm_cycle();
  c.insert = [](FM_CTX&, FM_OPREC*) { return 1; };
  c.update = [](FM_CTX&, FM_OPREC*) { return 1; };
  fm_cycle_set(c);
  s.policy = 'A';
  EXPECT_EQ(ctx->fm_exec('I', &v.rec, 0), 10001);
  s.policy = 'S';
  EXPECT_EQ(ctx->fm_exec('I', &v.rec, 0), 1);
  EXPECT_EQ(ctx->fm_exec('U', &v.rec, 0), 10001);  // 1 stays for letters other than 'U'
}

TEST_F(FmExec, TheTaskGetsTheExitCodeUnderOptionT) {
  FM_TEST_TABLE t;
  FM_TEST_VIEW v(t);
  SCRIPT s;
  static std::vector<std::string> exits;
  exits.clear();
  FM_SERVICES sv = fm_services();
  sv.exit_code_set = [](GCTX*, int32_t f, int32_t first, int32_t, char letter) {
    exits.push_back(std::to_string(f) + " " + std::to_string(first) + " " + letter);
  };
  fm_services_set(sv);
  s.statuses = {2};
  s.policy = 'B';
  ctx->fm_opts_push('T', 0);
  EXPECT_EQ(ctx->fm_exec('o', &v.rec, 0), 10001);
  ctx->fm_opts_pop();
  s.statuses = {2};
  EXPECT_EQ(ctx->fm_exec('o', &v.rec, 0), 10001);  // without T the task is not told
  EXPECT_EQ(exits, std::vector<std::string>{"10001 2 B"});
}

TEST_F(FmExec, RepeatAfterAWaitRound) {
  FM_TEST_TABLE t;
  FM_TEST_VIEW v(t);
  SCRIPT s;
  // A fetch read but not locked (22) repeats as a read of the position.
  s.statuses = {22};
  s.rounds = {0};
  v.position.is_null = 0;
  EXPECT_EQ(ctx->fm_exec('F', &v.rec, 0), 0);
  EXPECT_EQ(s.calls, (std::vector<std::string>{"F", "G"}));
  // Without a valid position it reads on.
  s.calls.clear();
  s.statuses = {22, 0};
  s.rounds = {0};
  v.position.is_null = 1;
  EXPECT_EQ(ctx->fm_exec('F', &v.rec, 0), 0);
  EXPECT_EQ(s.calls, (std::vector<std::string>{"F", "F"}));
  EXPECT_EQ(v.position.is_null, 0);
}

TEST_F(FmExec, MissingTableIsRetriedOnceWhenTheSettingAllowsIt) {
  FM_TEST_TABLE t;
  FM_TEST_VIEW v(t);
  SCRIPT s;
  // Without the setting: the database is disconnected and the status is 15.
  s.statuses = {55};
  EXPECT_EQ(ctx->fm_exec('o', &v.rec, 0), 10001);
  EXPECT_EQ(ctx->last_error, 15);
  EXPECT_EQ(s.disconnects, std::vector<std::string>{"SALES"});
  EXPECT_EQ(s.calls.size(), 1u);
  FM_SERVICES sv = fm_services();
  sv.missing_table_retry = [](GCTX*) { return 1; };
  fm_services_set(sv);
  s.calls.clear();
  s.statuses = {55, 0};
  EXPECT_EQ(ctx->fm_exec('o', &v.rec, 0), 0);
  EXPECT_EQ(s.calls.size(), 2u);
  // A second 55 gives 15.
  s.calls.clear();
  s.statuses = {55, 55};
  EXPECT_EQ(ctx->fm_exec('o', &v.rec, 0), 10001);
  EXPECT_EQ(ctx->last_error, 15);
  EXPECT_EQ(s.calls.size(), 2u);
  // Only inserts and cursor opens are repeated.
  s.calls.clear();
  s.statuses = {55};
  EXPECT_EQ(ctx->fm_exec('F', &v.rec, 0), 10001);
  EXPECT_EQ(s.calls.size(), 1u);
}

TEST_F(FmExec, NoPolicyReturnsTheOperationsStatus) {
  FM_TEST_TABLE t;
  FM_TEST_VIEW v(t);
  SCRIPT s;
  s.statuses = {48};
  ctx->done = 0;
  EXPECT_EQ(ctx->fm_exec('o', &v.rec, 1), 48);
  EXPECT_EQ(ctx->done, 0);
  EXPECT_TRUE(s.disconnects.empty());
}

TEST_F(FmExec, TwoContextsOpenFetchAndCloseOnOneGateway) {
  FAKE_FM_CYCLE cycle;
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
