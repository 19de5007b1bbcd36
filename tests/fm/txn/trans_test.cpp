// Transaction steps over four DBMSs: begins forward, commits and rollbacks
// backward, a failed begin undone, the step entry and its retry loop.
#include "fm/cycle/trans_exec.h"
#include "fm/txn/trans.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/core/memory.h"
#include "fm/ctx/dbms_start.h"
#include "fm/ctx/fm_ctx.h"
#include "fm/ctx/fm_cycle.h"
#include "fm/gw/dbms_table.h"
#include "fm/txn/rec_cache.h"
#include "fm/txn/txn_ctx.h"
#include "settings/env_context.h"
#include "support/fm_env.h"
#include "support/fm_fields.h"
#include "support/fm_gateways.h"
#include "support/fm_messages.h"

namespace {

constexpr int32_t FIRST = 4;  // DBMS indexes 4 to 7

class TRANS : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx = std::make_unique<FM_CTX>(nullptr);
    ctx->fm_init();
    for (int i = 0; i < 4; ++i) {
      ASSERT_EQ(dbms_start(*ctx, FIRST + i), 0) << i;
      gw[i] = FM_TEST_GATEWAYS::state(FIRST + i);
      ASSERT_NE(gw[i], nullptr);
      open_file(i, 'W', 'W');
    }
  }
  void TearDown() override {
    for (int i = 0; i < ctx->file_slot_count; ++i) ctx->file_slots[i].in_use = 0;
    ctx->fm_term();
    ctx.reset();
  }
  // A file of DBMS FIRST + i in slot i, open with the letters.
  void open_file(int i, char access, char share) {
    FILE_SLOT& s = ctx->file_slots[i];
    s.in_use = 1;
    s.dbms = static_cast<uint8_t>(FIRST + i);
    s.server_type = 0;
    if (!s.access_stack) s.access_stack = static_cast<FM_ACCESS*>(mem_zalloc(sizeof(FM_ACCESS) * 4));
    s.open_depth = 1;
    s.access_stack[0] = FM_ACCESS{static_cast<uint8_t>(access), static_cast<uint8_t>(share), 'N'};
  }
  // The transaction calls of every gateway, in the order made.
  std::vector<std::string> calls() {
    std::vector<std::string> out;
    for (int i = 0; i < 4; ++i)
      for (const std::string& l : gw[i]->log)
        if (l.rfind("A0 ", 0) == 0) out.push_back(l.substr(l.find("step ")));
    return out;
  }
  void clear_logs() {
    for (auto* g : gw) g->log.clear();
  }

  FM_MODEL_DEFAULTS defaults_;
  FM_TEST_ENV env_;
  FM_TEST_GATEWAYS gateways_{"QNDB06=QNDB0007\nQNDB07=QNDB0008\n"};
  FM_TEST_MESSAGES messages_;
  std::unique_ptr<FM_CTX> ctx;
  TGW_STATE* gw[4] = {};
};

// The log lines of the four modules share one order only per module; the
// step numbers tell the order across them.
std::vector<std::string> steps_of(TGW_STATE* g) {
  std::vector<std::string> out;
  for (const std::string& l : g->log)
    if (l.rfind("A0 ", 0) == 0) out.push_back(l.substr(l.find("step ") + 5));
  return out;
}

TEST_F(TRANS, BeginGoesForwardAndCommitBackward) {
  EXPECT_EQ(fm_trans(*ctx, 1, 'R', 0), 0);
  EXPECT_EQ(fm_trans_count(*ctx), 1);
  EXPECT_EQ(fm_trans_active(*ctx, 0), 1);
  EXPECT_EQ(fm_trans_active(*ctx, 1), 1);
  EXPECT_EQ(fm_trans(*ctx, 6, 'R', 0), 0);
  EXPECT_EQ(fm_trans_count(*ctx), 0);
  EXPECT_EQ(fm_trans_active(*ctx, 0), 0);
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(steps_of(gw[i]), (std::vector<std::string>{"4 " + std::to_string(FIRST + i), "8 " + std::to_string(FIRST + i)}));
}

TEST_F(TRANS, ABeginLetterIsOneWhenEveryFileReadsAndSharesWrites) {
  for (int i = 0; i < 4; ++i) open_file(i, 'R', 'W');
  open_file(3, 'W', 'R');
  ASSERT_EQ(fm_trans(*ctx, 1, 'R', 0), 0);
  EXPECT_EQ(steps_of(gw[0]), (std::vector<std::string>{"1 4"}));
  EXPECT_EQ(steps_of(gw[3]), (std::vector<std::string>{"4 7"}));
  ASSERT_EQ(fm_trans(*ctx, 7, 'R', 0), 0);
  EXPECT_EQ(steps_of(gw[0]), (std::vector<std::string>{"1 4", "16 4"}));
}

TEST_F(TRANS, ABeginThatFailsOnTheThirdRollsBackTheFirstTwoOnly) {
  gw[2]->answers["A0"] = {9};
  EXPECT_EQ(fm_trans(*ctx, 1, 'R', 0), 9);
  EXPECT_EQ(fm_trans_count(*ctx), 0);
  EXPECT_EQ(steps_of(gw[0]), (std::vector<std::string>{"4 4", "16 4"}));
  EXPECT_EQ(steps_of(gw[1]), (std::vector<std::string>{"4 5", "16 5"}));
  EXPECT_EQ(steps_of(gw[2]), (std::vector<std::string>{"4 6"}));
  EXPECT_TRUE(steps_of(gw[3]).empty());
}

TEST_F(TRANS, AFailedCommitGoesOnKeepsTheRecordAndReportsTheFirstError) {
  ASSERT_EQ(fm_trans(*ctx, 1, 'R', 0), 0);
  gw[2]->answers["A0"] = {12};
  gw[1]->answers["A0"] = {13};
  EXPECT_EQ(fm_trans(*ctx, 6, 'R', 0), 12);  // backward: 7, 6 (fails), 5 (fails), 4
  EXPECT_EQ(fm_trans_count(*ctx), 1);
  EXPECT_EQ(steps_of(gw[0]).back(), "8 4");
  EXPECT_EQ(steps_of(gw[3]).back(), "8 7");
  // The rollback steps only those still begun.
  EXPECT_EQ(fm_trans(*ctx, 7, 'R', 0), 0);
  EXPECT_EQ(steps_of(gw[0]).size(), 2u);
  EXPECT_EQ(steps_of(gw[2]).back(), "16 6");
  EXPECT_EQ(steps_of(gw[1]).back(), "16 5");
  EXPECT_EQ(fm_trans_count(*ctx), 0);
}

TEST_F(TRANS, KindFiveTakesOnlyDbmssOfTheKindFlag) {
  dbms_entry(FIRST + 1)->kind_flags |= DBMS_KIND_TRANS5;
  ASSERT_EQ(fm_trans(*ctx, 5, 'R', 0), 0);
  EXPECT_EQ(fm_trans_active(*ctx, 1), 0);  // a record of kind 1
  EXPECT_EQ(fm_trans_active(*ctx, 0), 1);
  EXPECT_TRUE(steps_of(gw[0]).empty());
  EXPECT_EQ(steps_of(gw[1]), (std::vector<std::string>{"1 5"}));
  ASSERT_EQ(fm_trans(*ctx, 6, 'R', 0), 0);
  EXPECT_EQ(steps_of(gw[1]), (std::vector<std::string>{"1 5", "8 5"}));
  dbms_entry(FIRST + 1)->kind_flags &= ~static_cast<uint32_t>(DBMS_KIND_TRANS5);
}

TEST_F(TRANS, KeyedRecordsAndStates) {
  ASSERT_EQ(fm_trans(*ctx, 1, 'R', 11), 0);
  clear_logs();
  ASSERT_EQ(fm_trans(*ctx, 2, 'R', 12), 0);  // defers its changes
  for (int i = 0; i < 4; ++i) EXPECT_EQ(steps_of(gw[i]), (std::vector<std::string>{"1 " + std::to_string(FIRST + i)}));
  EXPECT_EQ(fm_trans_has_sql(*ctx, 12), 1);
  EXPECT_EQ(fm_trans_has_sql(*ctx, 11), 0);
  EXPECT_EQ(fm_trans_active(*ctx, 0), 0);    // the newest defers
  EXPECT_EQ(fm_trans_kind_test(*ctx, 1, 11), 1);
  EXPECT_EQ(fm_trans_kind_test(*ctx, 0, 99), 0);
  fm_trans_set_state(*ctx, 2, 12);
  EXPECT_EQ(fm_trans_in_error(*ctx), 1);
  fm_trans_set_state(*ctx, 'R', 12);
  EXPECT_EQ(fm_trans_in_error(*ctx), 0);
  // The deferred record's begin started nothing at the gateways (letter
  // 1), and its commit, which writes nothing, ends that begin (letter 8),
  // so that the record locks it kept go.
  clear_logs();
  EXPECT_EQ(fm_trans(*ctx, 6, 'R', 12), 0);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(steps_of(gw[i]), (std::vector<std::string>{"8 " + std::to_string(FIRST + i)}));
  clear_logs();
  EXPECT_EQ(fm_trans(*ctx, 6, 'R', 11), 0);
  EXPECT_EQ(calls().size(), 4u);
  EXPECT_EQ(fm_trans_count(*ctx), 0);
}

TEST_F(TRANS, InterfaceBTakesPartOnlyUnderTheTransactionCheck) {
  DBMS_ENTRY* e = dbms_entry(FIRST + 3);
  const uint32_t kind = e->kind_flags, caps = e->capabilities;
  e->kind_flags |= DBMS_KIND_B;
  e->capabilities |= 0x8000;
  env_.rec.k.isam_transaction = 0;
  ASSERT_EQ(fm_trans(*ctx, 1, 'R', 0), 0);
  ASSERT_EQ(fm_trans(*ctx, 6, 'R', 0), 0);
  EXPECT_TRUE(steps_of(gw[3]).empty());
  env_.rec.k.isam_transaction = 1;
  e->kind_flags = kind;
  e->capabilities = caps;
}

using TransDeathTest = TRANS;
TEST_F(TransDeathTest, ACommitWithoutARecordEndsTheEngine) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(fm_trans(*ctx, 6, 'R', 0), "FM_TRANS");
}

TEST_F(TRANS, TheStepDoesNothingWithoutOpenTablesOrTransactions) {
  env_.rec.k.isam_transaction = 0;
  clear_logs();
  EXPECT_EQ(fm_trans_step(*ctx, 1, 'R', 0, 0, 0), 0);
  EXPECT_EQ(fm_trans_type(*ctx), 1);
  EXPECT_EQ(fm_trans_count(*ctx), 0);
  EXPECT_EQ(fm_trans_step(*ctx, 6, 'R', 0, 0, 0), 0);  // no record: not an error
  EXPECT_TRUE(calls().empty());
}

// Without an open table only a read begin of kind 1 under setting 24 off,
// and an end with no record, do nothing; every other step makes or ends
// its record as with tables open (the read step of kind 5 included).
TEST_F(TRANS, WithoutOpenTablesOnlyAReadBeginAndAnEndOfNothingIdle) {
  const struct {
    const char* what;
    int32_t isam;
    int type;
    int letter;
    std::size_t before;  // records made first (kind 5)
    std::size_t after;
  } cases[] = {
      {"read begin, setting 24 off", 0, 1, 'R', 0, 0},
      {"read begin, setting 24 on", 1, 1, 'R', 0, 1},
      {"write begin, setting 24 off", 0, 1, 'A', 0, 1},
      {"read step", 0, 5, 'R', 0, 1},
      {"commit of nothing", 0, 6, 'R', 0, 0},
      {"rollback of nothing", 0, 7, 'R', 0, 0},
      {"commit of a read step", 0, 6, 'R', 1, 0},
      {"rollback of a read step", 0, 7, 'R', 1, 0},
      {"commit of the newer of two", 0, 6, 'R', 2, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (int i = 0; i < 4; ++i) ctx->file_slots[i].in_use = 0;
    env_.rec.k.isam_transaction = c.isam;
    for (std::size_t i = 0; i < c.before; ++i) ASSERT_EQ(fm_trans(*ctx, 5, 'R', 0), 0);
    ASSERT_EQ(fm_trans_step(*ctx, c.type, c.letter, 0, 0, 0), 0);
    EXPECT_EQ(fm_trans_type(*ctx), c.type);
    EXPECT_EQ(txn_ctx(*ctx).stack.size(), c.after);
    if (c.after > c.before) {
      EXPECT_EQ(txn_ctx(*ctx).stack.back().state, static_cast<char>(c.letter));
    }
    while (fm_trans_count(*ctx) > 0) ASSERT_EQ(fm_trans(*ctx, 7, 'R', 0), 0);
  }
  for (int i = 0; i < 4; ++i) open_file(i, 'W', 'W');
}

TEST_F(TRANS, AReadOnlyBeginRunsAsKindFiveButKeepsItsState) {
  env_.rec.k.isam_transaction = 1;
  for (int i = 0; i < 4; ++i) open_file(i, 'R', 'W');
  dbms_entry(FIRST)->kind_flags |= DBMS_KIND_TRANS5;
  ASSERT_EQ(fm_trans_step(*ctx, 1, 'R', 0, 0, 0), 0);
  EXPECT_EQ(fm_trans_active(*ctx, 1), 0);  // kind 1 record
  EXPECT_EQ(steps_of(gw[0]), (std::vector<std::string>{"1 4"}));
  EXPECT_EQ(txn_ctx(*ctx).stack.back().state, 'R');
  EXPECT_EQ(txn_ctx(*ctx).cache_trans, 1);
  ASSERT_EQ(fm_trans_step(*ctx, 6, 'R', 0, 0, 0), 0);
  EXPECT_EQ(txn_ctx(*ctx).cache_trans, 0);
  dbms_entry(FIRST)->kind_flags &= ~static_cast<uint32_t>(DBMS_KIND_TRANS5);
}

// Each begin's state letter goes to the record it made, the newest, also
// when an older record has its key; the runtime's read step (kind 5, key
// 0) makes and ends a record of its own.
TEST_F(TRANS, ABeginsStateGoesToTheRecordItMade) {
  env_.rec.k.isam_transaction = 1;
  open_file(0, 'W', 'W');
  const struct {
    int type;
    int letter;
    int32_t key;
  } begins[] = {{1, 'R', 11}, {2, 'D', 11}, {1, 'A', 0}};
  for (std::size_t i = 0; i < std::size(begins); ++i) {
    ASSERT_EQ(fm_trans_step(*ctx, begins[i].type, begins[i].letter, 0, begins[i].key, 0), 0) << i;
    const auto& stack = txn_ctx(*ctx).stack;
    ASSERT_EQ(stack.size(), i + 1);
    EXPECT_EQ(stack.back().key, begins[i].key) << i;
    EXPECT_EQ(stack.back().sql, begins[i].type == 2) << i;
    for (std::size_t j = 0; j <= i; ++j) EXPECT_EQ(stack[j].state, static_cast<char>(begins[j].letter)) << i << " " << j;
  }
  EXPECT_EQ(txn_ctx(*ctx).cache_trans, 1);
  ASSERT_EQ(fm_trans_step(*ctx, 6, 'A', 0, 0, 0), 0);
  ASSERT_EQ(fm_trans_step(*ctx, 6, 'D', 0, 11, 0), 0);
  ASSERT_EQ(txn_ctx(*ctx).stack.size(), 1u);
  EXPECT_EQ(txn_ctx(*ctx).stack.back().state, 'R');
  EXPECT_FALSE(txn_ctx(*ctx).stack.back().sql);
  EXPECT_EQ(txn_ctx(*ctx).cache_trans, 1);
  ASSERT_EQ(fm_trans_step(*ctx, 6, 'R', 0, 11, 0), 0);
  EXPECT_EQ(fm_trans_count(*ctx), 0);
  EXPECT_EQ(txn_ctx(*ctx).cache_trans, 0);
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(fm_trans_step(*ctx, 5, 'R', 0, 0, 0), 0);
    ASSERT_EQ(fm_trans_count(*ctx), 1);
    EXPECT_EQ(txn_ctx(*ctx).stack.back().kind, 1);
    EXPECT_EQ(txn_ctx(*ctx).stack.back().state, 'R');
    EXPECT_EQ(fm_trans_active(*ctx, 0), 1);
    EXPECT_EQ(fm_trans_active(*ctx, 1), 0);
    ASSERT_EQ(fm_trans_step(*ctx, 6, 'R', 0, 0, 0), 0);
    EXPECT_EQ(fm_trans_count(*ctx), 0);
    EXPECT_EQ(txn_ctx(*ctx).cache_trans, 0);
  }
}

TEST_F(TRANS, TheRetryLoopRepeatsOnceAndGivesUpWithTheFinalStatus) {
  env_.rec.k.isam_transaction = 1;
  gw[0]->answers["A0"] = {9, 9};
  EXPECT_EQ(fm_trans_exec(*ctx, 1, 'R', 0, 0, 0), 10001);
  EXPECT_EQ(ctx->base_delay, 0);
  EXPECT_EQ(ctx->last_error, 9);
  EXPECT_EQ(steps_of(gw[0]).size(), 2u);  // the first pass and one repeat
  EXPECT_EQ(fm_trans_count(*ctx), 0);
  gw[0]->answers["A0"] = {9};
  EXPECT_EQ(fm_trans_exec(*ctx, 1, 'R', 0, 0, 0), 0);  // succeeds on the repeat
  EXPECT_EQ(fm_trans_count(*ctx), 1);
  EXPECT_EQ(fm_trans_exec(*ctx, 7, 'R', 0, 0, 0), 0);
}

TEST_F(TRANS, ACommitAnswering26IsNotRunAgain) {
  env_.rec.k.isam_transaction = 1;
  ASSERT_EQ(fm_trans(*ctx, 1, 'R', 0), 0);
  clear_logs();
  gw[3]->answers["A0"] = {26};
  EXPECT_EQ(fm_trans_exec(*ctx, 6, 'R', 0, 0, 0), 26);
  EXPECT_EQ(steps_of(gw[3]).size(), 1u);
  EXPECT_EQ(ctx->lock_step, 0);
  EXPECT_EQ(fm_trans(*ctx, 7, 'R', 0), 0);
}

TEST_F(TRANS, TheGiveUpOfLetterDMapsToFailedAndKeepsTheFirstStatus) {
  int32_t timer = -1;
  int32_t status = 47;
  EXPECT_EQ(fm_trans_give_up(*ctx, "APP", &status, &timer), 1);
  EXPECT_EQ(status, 10001);
  EXPECT_EQ(ctx->last_error, 47);
  status = 0;
  EXPECT_EQ(fm_trans_give_up(*ctx, "APP", &status, &timer), 1);
  EXPECT_EQ(status, 0);
}

TEST_F(TRANS, TheSmallestDbmsCount) {
  EXPECT_EQ(fm_min_dbms_count(*ctx), 0);
  dbms_entry(FIRST + 1)->limit80 = 7;
  dbms_entry(FIRST + 2)->limit80 = 3;
  EXPECT_EQ(fm_min_dbms_count(*ctx), 3);
  dbms_entry(FIRST + 1)->limit80 = 0;
  dbms_entry(FIRST + 2)->limit80 = 0;
}

// A context whose data layer never started may still step a transaction
// (the runtime asks for kinds 2 and 3 without open tables): its end frees
// the records the step made (the leak check of the sanitized run sees them
// otherwise).
TEST(TransOfAContextNeverStarted, ItsEndFreesTheRecordsAStepMade) {
  auto never = std::make_unique<FM_CTX>(nullptr);
  txn_ctx(*never).stack.emplace_back();
  ASSERT_NE(never->trans_records, nullptr);
  EXPECT_EQ(txn_ctx(*never).stack.size(), 1u);
  never.reset();
}

}  // namespace
