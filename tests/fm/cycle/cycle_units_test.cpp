// The error policy, the wait round on an injected clock, the SQL operator
// templates and the data-file names.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/core/memory.h"
#include "base/sys/timer_tbl.h"
#include "fm/ctx/fm_ctx.h"
#include "fm/ctx/fm_cycle.h"
#include "fm/cycle/db_err.h"
#include "fm/cycle/fm_wait.h"
#include "fm/cycle/sql_text.h"
#include "fm/cycle/table_ops.h"
#include "fm/fm_services.h"
#include "support/fm_env.h"
#include "support/fm_fields.h"

namespace {

// ---- policy ----

struct POLICY_WORLD {
  static inline bool open = false;
  static inline char task = 'A';
  DB_ERR_SERVICES saved;
  POLICY_WORLD() {
    DB_ERR_SERVICES s;
    s.trans_open = [](GCTX*) { return open; };
    s.task_letter = [](GCTX*) { return task; };
    saved = db_err_services_set(s);
  }
  ~POLICY_WORLD() { db_err_services_set(saved); }
};

TEST(DbErrPolicy, ReactionByKind) {
  POLICY_WORLD w;
  struct CASE {
    int32_t kind;
    char trans;
    int exhausted;
    bool open;
    char task;
    char want;
  };
  const CASE cases[] = {
      {1, 'A', 0, false, 'A', 'R'},  {1, 'A', 1, false, 'A', 'A'},  {1, 'T', 1, false, 'A', 'B'},
      {1, 'T', 1, true, 'A', 'U'},   {1, 'T', 1, true, 'B', 'B'},   {22, 'T', 0, false, 'A', 'R'},
      {48, 'T', 1, false, 'A', 'B'}, {49, 'A', 0, false, 'A', 'A'}, {49, 'T', 0, false, 'A', 'R'},
      {49, 'T', 1, true, 'A', 'U'},  {2, 'A', 0, false, 'A', 'A'},  {3, 'T', 0, true, 'A', 'U'},
      {5, 'T', 0, true, 'A', 'B'},   {5, 'A', 0, true, 'A', 'A'},   {6, 'T', 0, false, 'A', 'B'},
      {65, 'A', 0, false, 'A', 'A'}, {62, 'A', 0, false, 'A', 'U'}, {62, 'T', 1, true, 'B', 'U'},
      {9, 'T', 0, false, 'A', 'A'},  {0, 'T', 0, false, 'A', 'A'},  {66, 'T', 0, false, 'A', 'A'},
      {1003, 'T', 0, false, 'A', 'A'},
  };
  for (const CASE& c : cases) {
    POLICY_WORLD::open = c.open;
    POLICY_WORLD::task = c.task;
    EXPECT_EQ(db_err_policy(nullptr, c.kind, c.trans, c.exhausted), c.want) << c.kind << c.trans << c.exhausted;
  }
}

TEST(DbErrPolicy, KindNames) {
  EXPECT_EQ(db_err_kind_msg(1), 2610);
  EXPECT_EQ(db_err_kind_msg(43), 2620);
  EXPECT_EQ(db_err_kind_msg(56), 2636);
  EXPECT_EQ(db_err_kind_msg(11), 2609);
  EXPECT_EQ(db_err_kind_text(0), 0);
  EXPECT_EQ(db_err_kind_text(99), 0);
  EXPECT_GT(db_err_kind_text(56), 0);
  DB_ERR_STATE st(nullptr);
  EXPECT_EQ(st.kind(), 65);
  st.set("T", "DB", 7, "msg", 22, nullptr, nullptr);
  EXPECT_EQ(st.kind(), 1);
  EXPECT_EQ(st.kind_msg(), 2610);
}

struct HANDLER_WORLD {
  static inline char letter = 'S';
  static inline int32_t code_seen = -1;
  static inline DB_ERR_STATE* state = nullptr;
  DB_ERR_SERVICES saved;
  HANDLER_WORLD() {
    DB_ERR_SERVICES s;
    s.trans_letter = [](GCTX*) { return 'T'; };
    s.handler_find = [](GCTX*, int32_t, char* l, int32_t* cond) -> intptr_t {
      *l = letter;
      *cond = 1;
      return 1;
    };
    s.handler_run = [](GCTX*, intptr_t, char l) {
      code_seen = state->dbms_code();
      return l;
    };
    saved = db_err_services_set(s);
  }
  ~HANDLER_WORLD() { db_err_services_set(saved); }
};

TEST(DbErrHandle, HandlerLetterAndRollback) {
  HANDLER_WORLD w;
  DB_ERR_STATE st(nullptr);
  HANDLER_WORLD::state = &st;
  st.set("T", "DB", 11, "first", 9, nullptr, nullptr);
  st.set("T", "DB", 22, "second", 1, nullptr, nullptr);
  int handled = 0;
  // A handler that leaves 'S' gets the policy's letter: kind 1 repeats.
  HANDLER_WORLD::letter = 'S';
  EXPECT_EQ(db_err_handle(st, 0, 1, &handled, 0), 'R');
  EXPECT_EQ(handled, 1);
  // Inside the handler the failing request's code shows; after it the previous one.
  EXPECT_EQ(HANDLER_WORLD::code_seen, 22);
  EXPECT_EQ(st.dbms_code(), 11);
  // Kind 1003 is final whatever the handler chose.
  st.set("T", "DB", 5, "x", 1003, nullptr, nullptr);
  HANDLER_WORLD::letter = 'R';
  EXPECT_EQ(db_err_handle(st, 0, 1, &handled, 0), 'A');
  // 'U' without an open transaction does not stand.
  st.set("T", "DB", 5, "x", 2, nullptr, nullptr);
  HANDLER_WORLD::letter = 'U';
  EXPECT_EQ(db_err_handle(st, 0, 1, &handled, 0), 'B');
  // Ignore stands for a plain error, not for kind 10.
  st.set("T", "DB", 5, "x", 2, nullptr, nullptr);
  HANDLER_WORLD::letter = 'I';
  EXPECT_EQ(db_err_handle(st, 0, 1, &handled, 0), 'I');
  st.set("T", "DB", 5, "x", 10, nullptr, nullptr);
  EXPECT_EQ(db_err_handle(st, 0, 1, &handled, 0), 'A');
}

// ---- the wait round ----

struct CLOCK {
  static inline uint32_t now = 1001;
  static inline std::vector<int32_t> sleeps;
  static inline int32_t event = 0;
  static inline int32_t shown = 0;
  TIMER_SERVICES saved_t;
  TIMER_TEST_POINTS saved_clock;
  FM_SERVICES saved_f;
  FM_WAIT_SERVICES saved_w;
  static inline TIMER_TBL* table = nullptr;
  CLOCK() {
    sleeps.clear();
    event = 0;
    shown = 0;
    TIMER_TEST_POINTS clock;
    clock.tick_count = [] { return now; };
    // Background mode: the wait naps between its polls, and each nap moves the clock.
    clock.sleep_ms = [](int32_t ms) {
      sleeps.push_back(ms);
      now += ms > 0 ? static_cast<uint32_t>(ms) : 1;
    };
    saved_clock = timer_test_points_set(clock);
    TIMER_SERVICES t;
    t.background_mode = [] { return true; };
    t.event_get = [](GCTX*, int32_t* code) {
      if (!event) return false;
      *code = event;
      return true;
    };
    t.event_queue_empty = [](GCTX*) { return event == 0; };
    saved_t = timer_services_set(t);
    FM_SERVICES f = fm_services();
    saved_f = f;
    f.timer_table = [](GCTX*) { return table; };
    // The lock-conflict report reaches the context's message sink.
    f.msg_show = [](GCTX*, int32_t, const char*, bool) { ++shown; };
    fm_services_set(f);
    FM_WAIT_SERVICES w;
    w.current_event = [](GCTX*) { return event; };
    saved_w = fm_wait_services_set(w);
  }
  ~CLOCK() {
    timer_services_set(saved_t);
    timer_test_points_set(saved_clock);
    fm_services_set(saved_f);
    fm_wait_services_set(saved_w);
  }
};

TEST(WaitRound, ConflictRetriesUntilTheTimeOut) {
  CLOCK clock;
  TIMER_TBL timers(nullptr);
  CLOCK::table = &timers;
  FM_CTX ctx(nullptr);
  ctx.opt_stack[0] = 0x08 | 0x80;
  const int32_t timer = timers.start(5000, false);
  int rounds = 0;
  int first = 1;
  for (;;) {
    int32_t status = 1;
    if (fm_wait_round(ctx, "T", &status, 1, timer, 0, first, nullptr, 0, 0)) break;
    first = 0;
    ++rounds;
    ASSERT_LT(rounds, 100);
  }
  // Every wait is 1000 +- 300 ms, until the 5 s are over.
  int32_t total = 0;
  for (int32_t ms : CLOCK::sleeps) total += ms;
  EXPECT_GE(total, 5000 - 1300);
  EXPECT_GE(rounds, 3);
  EXPECT_LE(rounds, 8);
  CLOCK::table = nullptr;
}

TEST(WaitRound, DelayIsBaseDelayPlusOrMinus300) {
  CLOCK clock;
  TIMER_TBL timers(nullptr);
  CLOCK::table = &timers;
  FM_CTX ctx(nullptr);
  ctx.opt_stack[0] = 0x08;
  ctx.base_delay = 2000;
  const int32_t timer = timers.start(60000, false);
  for (uint32_t start : {2000u, 2001u}) {
    CLOCK::now = start;
    CLOCK::sleeps.clear();
    int32_t status = 1;
    EXPECT_EQ(fm_wait_round(ctx, "T", &status, 1, timer, 0, 1, nullptr, 0, 0), 0);
    int32_t total = 0;
    for (int32_t ms : CLOCK::sleeps) total += ms;
    EXPECT_EQ(total, start & 1 ? 2300 : 1700);
  }
  CLOCK::table = nullptr;
}

TEST(WaitRound, OptionBitsEndOrQuieten) {
  CLOCK clock;
  TIMER_TBL timers(nullptr);
  CLOCK::table = &timers;
  FM_CTX ctx(nullptr);
  const int32_t timer = timers.start(60000, false);
  // With 0x10 the first round ends the retry.
  ctx.opt_stack[0] = 0x08 | 0x10;
  int32_t status = 1;
  EXPECT_EQ(fm_wait_round(ctx, "T", &status, 1, timer, 0, 1, nullptr, 0, 0), 1);
  // Status 9 shows no message without 0x40, and one with it.
  ctx.opt_stack[0] = 0;
  status = 9;
  CLOCK::shown = 0;
  EXPECT_EQ(fm_wait_round(ctx, "T", &status, 0, timer, 0, 1, nullptr, 0, 0), 1);
  EXPECT_EQ(CLOCK::shown, 0);
  ctx.opt_stack[0] = 0x40;
  EXPECT_EQ(fm_wait_round(ctx, "T", &status, 0, timer, 0, 1, nullptr, 0, 0), 1);
  EXPECT_EQ(CLOCK::shown, 1);
  // With the context's lock-message switch off nothing is shown.
  ctx.lock_messages = 0;
  EXPECT_EQ(fm_wait_round(ctx, "T", &status, 0, timer, 0, 1, nullptr, 0, 0), 1);
  EXPECT_EQ(CLOCK::shown, 1);
  ctx.lock_messages = 1;
  // Success needs no round.
  status = 0;
  EXPECT_EQ(fm_wait_round(ctx, "T", &status, 1, timer, 0, 1, nullptr, 0, 0), 1);
  CLOCK::table = nullptr;
}

TEST(WaitRound, AWaitWithoutTimeOutEndsAtTheLimit) {
  CLOCK clock;
  CLOCK::table = nullptr;
  FM_CTX ctx(nullptr);
  ctx.opt_stack[0] = 0x08;
  int rounds = 0;
  int first = 1;
  int32_t status = 1;
  while (!fm_wait_round(ctx, "T", &status, 1, -1, 0, first, nullptr, 0, 0)) {
    first = 0;
    ASSERT_LT(++rounds, 2000);
  }
  EXPECT_EQ(status, FM_LOCK_REFUSED);
  int64_t total = 0;
  for (int32_t ms : CLOCK::sleeps) total += ms;
  EXPECT_GE(total, fm_wait_limit_ms());
}

TEST(GiveUp, FinalStatuses) {
  CLOCK clock;
  FM_CTX ctx(nullptr);
  ctx.opt_stack[0] = 0;
  for (auto [in, out] : std::vector<std::pair<int32_t, int32_t>>{{2, 10001}, {24, 24}, {63, 63}, {26, 26}, {9, 10001}}) {
    int32_t status = in;
    int32_t timer = -1;
    EXPECT_EQ(fm_give_up(ctx, "T", &status, &timer, 1, nullptr, 'A', 0), 1);
    EXPECT_EQ(status, out) << in;
    EXPECT_EQ(ctx.last_error, in);
  }
}

// ---- SQL operator texts ----

std::string op(int opcode, std::vector<const char*> args) {
  FM_CTX ctx(nullptr);
  std::vector<char*> a;
  for (const char* s : args) a.push_back(const_cast<char*>(s));
  char* out = nullptr;
  EXPECT_EQ(fm_sql_expr_op(ctx, nullptr, opcode, &out, static_cast<int>(a.size()), a.data()), 0);
  std::string s = out ? out : "(none)";
  if (out) {
    // The block has room for the template with its markers.
    int32_t sum = 0;
    for (const char* x : args) sum += static_cast<int32_t>(std::strlen(x));
    EXPECT_GE(mem_block_len(out), static_cast<int32_t>(s.size()) + 1);
    mem_release(out);
  }
  return s;
}

TEST(SqlText, InlineTemplates) {
  EXPECT_EQ(op(15, {"a", "b"}), "(a + b)");
  EXPECT_EQ(op(17, {"a", "b"}), "a * b");
  EXPECT_EQ(op(20, {"a"}), " -(a)");
  EXPECT_EQ(op(23, {"A", "NULL"}), "A IS NULL");
  EXPECT_EQ(op(23, {"NULL", "COL"}), "COL IS NULL");
  EXPECT_EQ(op(23, {"NULL", "NULL"}), "NULL IS NULL");
  EXPECT_EQ(op(24, {"A", "NULL"}), "A IS NOT NULL");
  EXPECT_EQ(op(24, {"A", "null"}), "A <> null");
  EXPECT_EQ(op(29, {"x"}), "NOT (x)");
  EXPECT_EQ(op(31, {"x", "y"}), "(x AND y)");
  EXPECT_EQ(op(179, {"x"}), "x IS NULL");
  EXPECT_EQ(op(462, {"X", "1", "2"}), "X IN (1,2)");
  EXPECT_EQ(op(462, {"X", "1"}), "X IN (1)");
  // An operator of neither table: success, no text.
  EXPECT_EQ(op(999, {"x"}), "(none)");
}

// ---- data-file names ----

TEST(DatafileNames, GeneratedNames) {
  char g[8];
  datafile_generated_name(g, 7);
  EXPECT_STREQ(g, "FIL007");
  datafile_generated_name(g, 1234);
  EXPECT_STREQ(g, "FI1234");
}

TEST(DatafileNames, Rules) {
  char out[261];
  struct CASE {
    const char* loc;
    const char* own;
    bool b;
    bool opt8;
    const char* ext;
    int flag;
    const char* want;
  };
  const CASE cases[] = {
      {"/d/", "orders  ", false, false, nullptr, 1, "orders"},
      {"/d/", "", false, false, ".db", 1, "/d/FIL007.db"},
      {"/d/", " x", true, false, nullptr, 0, "/d/FIL007.KTF"},
      {"/d/", "a..b", false, true, ".dat", 1, "a..b.dat"},
      {"/d/", "a.b", false, true, nullptr, 1, "a"},
      {"/d/", "a.b", false, true, ".dat", 1, "a.b"},
      {"/d/", "ab", false, true, ".dat", 1, "ab.dat"},
  };
  for (const CASE& c : cases) {
    const int32_t n = datafile_name_compose(out, c.loc, "FIL007", 6, c.own, static_cast<int32_t>(std::strlen(c.own)),
                                            c.b, c.opt8, c.ext, c.flag);
    EXPECT_STREQ(out, c.want) << c.own;
    EXPECT_EQ(n, static_cast<int32_t>(std::strlen(c.want)));
  }
  const std::string loc(260, 'L');
  EXPECT_EQ(datafile_name_compose(out, loc.c_str(), "FIL007", 6, "", 0, false, false, nullptr, 1), 260);
  EXPECT_EQ(std::string(out), loc);
}

}  // namespace

// ---- the holder's description ----

namespace holder {

DB_ERR_STATE* state = nullptr;
std::vector<std::string> shown;

}  // namespace holder

// The error policy records the lock-conflict report's description of the
// holder beside the error record; the transaction wait's report shows the
// recorded one, through the data layer's own report.
TEST(LockHolder, ThePolicyRecordsTheHolderAndTheReportShowsIt) {
  FM_TEST_ENV env;
  env.rec.k.special_quarn_lock_display_terminal = 1;
  DB_ERR_STATE st(nullptr);
  st.reset();
  holder::state = &st;
  holder::shown.clear();
  FM_WAIT_SERVICES w;
  w.err_state = [](GCTX*) { return holder::state; };
  const FM_WAIT_SERVICES saved_w = fm_wait_services_set(w);
  // The lock-conflict report shows its text through the context's message sink.
  FM_SERVICES f = fm_services();
  const FM_SERVICES saved_f = f;
  f.msg_show = [](GCTX*, int32_t, const char* extra, bool) { holder::shown.push_back(extra ? extra : ""); };
  fm_services_set(f);
  FM_CTX ctx(nullptr);
  // The lock manager found terminal 3 holding the lock last.
  ctx.lock_holder_terminal = 3;
  TEST_DSRC src{1, 0, 0, 0, 0};
  struct CASE {
    const char* name;
    const DSRC_DEF* def;
    int32_t status;
    int terminal_shown;
    const char* holder;
  };
  const CASE cases[] = {
      {"customers", &src.d, 1, 1, "customers locked by terminal number 3"},
      // Not a lock conflict: the name alone.
      {"customers", &src.d, 3, 1, "customers"},
      // Without a definition no holder is described.
      {"orders", nullptr, 1, 1, ""},
      // The environment does not show terminals.
      {"customers", &src.d, 1, 0, "customers"},
  };
  for (const CASE& k : cases) {
    env.rec.k.special_quarn_lock_display_terminal = k.terminal_shown;
    int32_t status = k.status;
    fm_policy_ask(ctx, k.name, k.def, &status, nullptr, 0, 0, 0);
    EXPECT_EQ(st.holder, k.holder) << k.name << " " << k.status;
  }
  // The report without a name shows the holder recorded last.
  env.rec.k.special_quarn_lock_display_terminal = 1;
  int32_t status = 1;
  fm_policy_ask(ctx, "customers", &src.d, &status, nullptr, 0, 0, 0);
  fm_lock_report(ctx, nullptr, 1, nullptr);
  fm_lock_report(ctx, "named", 1, nullptr);
  // A named report describes that name's holder itself; the text follows
  // the message's own words after a blank.
  EXPECT_EQ(holder::shown,
            (std::vector<std::string>{" customers locked by terminal number 3", " named locked by terminal number 3"}));
  // A new error record drops the old description.
  st.set("other", "", 0, "", 1, nullptr, nullptr);
  EXPECT_EQ(st.holder, "");
  fm_wait_services_set(saved_w);
  fm_services_set(saved_f);
  holder::state = nullptr;
}
