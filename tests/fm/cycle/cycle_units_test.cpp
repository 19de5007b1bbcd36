// The error policy, the wait round on an injected clock, the SQL operator
// templates and the data-file names; the policy, the waits and the reports
// run on a real context over the start-up's tables.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/core/memory.h"
#include "base/hooks/const_access.h"
#include "base/sys/timer_tbl.h"
#include "fm/ctx/dbms_start.h"
#include "fm/ctx/fm_ctx.h"
#include "fm/ctx/fm_cycle.h"
#include "fm/cycle/db_err.h"
#include "fm/cycle/fm_wait.h"
#include "fm/cycle/sql_text.h"
#include "fm/cycle/table_ops.h"
#include "fm/fm_services.h"
#include "rt/event/event_ctx.h"
#include "gui/frame/startup.h"
#include "rt/run/gctx.h"
#include "rt/task/rt_task.h"
#include "rt/trans/trans.h"
#include "support/background_mode_scope.h"
#include "support/dispatch_rig.h"
#include "support/fm_fields.h"
#include "support/monitor_file.h"

namespace {

// The window system's status line (a layer not built): the lines of the
// context's message sink the frame shows on it.
class STATUS_LINES {
 public:
  static inline std::vector<std::string> lines;
  STATUS_LINES() : saved_(startup_window_services()) {
    lines.clear();
    STARTUP_WINDOW_SERVICES e = saved_;
    e.status_line_show = [](GCTX*, const char* text, int32_t n, int32_t, bool) {
      lines.emplace_back(text, static_cast<std::size_t>(n));
    };
    startup_window_services_set(e);
  }
  ~STATUS_LINES() { startup_window_services_set(saved_); }
  STATUS_LINES(const STATUS_LINES&) = delete;
  STATUS_LINES& operator=(const STATUS_LINES&) = delete;

 private:
  STARTUP_WINDOW_SERVICES saved_;
};

// The default context on the start-up's tables with a runtime task made
// current (runtime id 7); its data layer, timers, event queue and error
// record are the context's own.
class CYCLE_CTX : public ::testing::Test {
 protected:
  void SetUp() override {
    task.rt_id = 7;
    ctx.tree.cur.rt = &task;
    ctx.rt.db_err.reset();
  }
  void TearDown() override {
    trans_set(false);
    ctx.tree.cur.rt = nullptr;
    ctx.events.events_flush(0);
  }
  // The task's own transaction of kind 2 active in the runtime's registry,
  // or none.
  void trans_set(bool open) {
    TRANS_REG* reg = ctx.rt.trans_registry();
    if (open && !task.trans_id) {
      auto* r = new RT_TRANS_REC;
      r->kind = 2;
      r->mode = 'T';
      r->active = 1;
      r->owner = static_cast<uint32_t>(task.rt_id);
      r->id = task.rt_id;
      reg->add(r, 0);
      task.trans_id = r->id;
    } else if (!open && task.trans_id) {
      reg->remove(task.trans_id);
      task.trans_id = 0;
    }
  }

  BACKGROUND_MODE_SCOPE background_{false};
  STATUS_LINES status_;
  GCTX ctx{GCTX_DEFAULT_ID};
  GCTX_USE use_{&ctx};
  RT_TASK task;
};

// The line the context's sink shows for a data-layer failure of that code
// with the extra text after the message's own.
std::string report_line(int32_t code, const std::string& extra) {
  bool star = false, fatal = false;
  const int32_t message = fm_error_message(code, &star, &fatal);
  char text[600] = {};
  const int n = message > 0 ? const_text_get(message, text, sizeof text - 1) : 0;
  std::string line(text, static_cast<std::size_t>(n > 0 ? n : 0));
  line += extra;
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

// ---- policy ----

using DbErrPolicy = CYCLE_CTX;

TEST_F(DbErrPolicy, ReactionByKind) {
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
    // The task's own letter and its transaction, as the runtime holds them.
    task.trans_mode = c.task;
    trans_set(c.open);
    ASSERT_EQ(db_err_services().trans_open(&ctx), c.open);
    ASSERT_EQ(db_err_services().task_letter(&ctx), c.task);
    EXPECT_EQ(db_err_policy(&ctx, c.kind, c.trans, c.exhausted), c.want) << c.kind << c.trans << c.exhausted;
  }
}

TEST_F(DbErrPolicy, KindNames) {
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

// The database-error handlers of a real task tree (root, mid, leaf): the
// leaf's handler of a user event of the root that the error kind raises,
// whose force-exit letter is the handler's reaction; the handler runs
// through the runtime's own search and run.
struct DbErrHandle : ::testing::Test, THREE_LEVEL_RIG {
  // The built-in "ErrDbmsCode".
  static constexpr uint16_t ERR_DBMS_CODE = 287;
  struct ERROR_EVENT {
    int32_t kind;
    char letter;
  };
  // One user event and its handler for each kind; the lists built again.
  // Each handler keeps the failing request's database code, as the
  // runtime answers it while the handler runs, in the leaf's own variable.
  void handlers(const std::vector<ERROR_EVENT>& events) {
    std::vector<int32_t> ids;
    for (const ERROR_EVENT& e : events) {
      const int32_t ue = rig.user_event(root, trig_error(e.kind), e.letter);
      ids.push_back(100 + ue);
      rig.handler(leaf, "on-" + std::to_string(e.kind), trig_user(ue, 2), 'S', -1, -1, 'Y',
                  [](RIG_BODY& b) { b.update(RIG_VAR_OWN, x_call(ERR_DBMS_CODE)); });
    }
    rig.user_event_ids(rt_at(1), ids);
    rig.build_all();
  }
  // The force-exit letter of the root's user event n (1-based).
  void letter_set(int32_t n, char letter) {
    root->events[static_cast<std::size_t>(n - 1)].letter = letter;
    rig.build_all();
  }
  std::vector<std::string> ran() const { return THREE_LEVEL_RIG::ran(); }
};

TEST_F(DbErrHandle, HandlerLetterAndRollback) {
  // The current task's own mode letter, no transaction open.
  rig.rt()->trans_mode = 'T';
  DB_ERR_STATE& st = rig.context.rt.db_err;
  ASSERT_EQ(st.owner, &rig.context);
  handlers({{1, 'N'}, {1003, 'R'}, {2, 'U'}, {10, 'I'}});
  st.set("T", "DB", 11, "first", 9, nullptr, nullptr);
  st.set("T", "DB", 22, "second", 1, nullptr, nullptr);
  int handled = 0;
  // A handler without a reaction of its own gets the policy's letter: kind 1 repeats.
  EXPECT_EQ(db_err_handle(st, 0, 1, &handled, 0), 'R');
  EXPECT_EQ(handled, 1);
  EXPECT_EQ(ran(), (std::vector<std::string>{"on-1"}));
  // Inside the handler the failing request's code shows; after it the previous one.
  EXPECT_EQ(rig.own_value(leaf), 22);
  EXPECT_EQ(st.dbms_code(), 11);
  // Kind 1003 is final whatever the handler chose.
  st.set("T", "DB", 5, "x", 1003, nullptr, nullptr);
  EXPECT_EQ(db_err_handle(st, 0, 1, &handled, 0), 'A');
  // 'U' without an open transaction does not stand.
  st.set("T", "DB", 5, "x", 2, nullptr, nullptr);
  EXPECT_EQ(db_err_handle(st, 0, 1, &handled, 0), 'B');
  // Ignore stands for a plain error, not for kind 10.
  letter_set(3, 'I');
  st.set("T", "DB", 5, "x", 2, nullptr, nullptr);
  EXPECT_EQ(db_err_handle(st, 0, 1, &handled, 0), 'I');
  st.set("T", "DB", 5, "x", 10, nullptr, nullptr);
  EXPECT_EQ(db_err_handle(st, 0, 1, &handled, 0), 'A');
  EXPECT_EQ(ran(), (std::vector<std::string>{"on-1", "on-1003", "on-2", "on-2", "on-10"}));
}

// ---- the wait round ----

// The timers' clock and sleep (their own test points): background mode
// naps between the polls of a wait, and each nap moves the clock.
struct CLOCK {
  static inline uint32_t now = 1001;
  static inline std::vector<int32_t> sleeps;
  TIMER_TEST_POINTS saved_clock;
  CLOCK() {
    sleeps.clear();
    TIMER_TEST_POINTS clock;
    clock.tick_count = [] { return now; };
    clock.sleep_ms = [](int32_t ms) {
      sleeps.push_back(ms);
      now += ms > 0 ? static_cast<uint32_t>(ms) : 1;
    };
    saved_clock = timer_test_points_set(clock);
  }
  ~CLOCK() { timer_test_points_set(saved_clock); }
  static int64_t slept() {
    int64_t total = 0;
    for (int32_t ms : sleeps) total += ms;
    return total;
  }
};

// The waits of a background run on the context's own timers and queue.
// The frame runs without a window, as in a background run: a message goes
// to standard error and the error log.
class WaitRound : public CYCLE_CTX {
 protected:
  void SetUp() override {
    CYCLE_CTX::SetUp();
    background_.set(true);
    frame_background_ = std::exchange(startup_state().background, 1);
  }
  void TearDown() override {
    startup_state().background = frame_background_;
    CYCLE_CTX::TearDown();
  }
  CLOCK clock_;
  int frame_background_ = 0;
};

TEST_F(WaitRound, ConflictRetriesUntilTheTimeOut) {
  FM_CTX& fm = ctx.fm;
  fm.opt_stack[0] = 0x08 | 0x80;
  const int32_t timer = ctx.timers.start(5000, false);
  int rounds = 0;
  int first = 1;
  for (;;) {
    int32_t status = 1;
    if (fm_wait_round(fm, "T", &status, 1, timer, 0, first, nullptr, 0, 0)) break;
    first = 0;
    ++rounds;
    ASSERT_LT(rounds, 100);
  }
  // Every wait is 1000 +- 300 ms, until the 5 s are over.
  EXPECT_GE(CLOCK::slept(), 5000 - 1300);
  EXPECT_GE(rounds, 3);
  EXPECT_LE(rounds, 8);
  ctx.timers.stop(timer);
}

TEST_F(WaitRound, DelayIsBaseDelayPlusOrMinus300) {
  FM_CTX& fm = ctx.fm;
  fm.opt_stack[0] = 0x08;
  fm.base_delay = 2000;
  const int32_t timer = ctx.timers.start(60000, false);
  for (uint32_t start : {2000u, 2001u}) {
    CLOCK::now = start;
    CLOCK::sleeps.clear();
    int32_t status = 1;
    EXPECT_EQ(fm_wait_round(fm, "T", &status, 1, timer, 0, 1, nullptr, 0, 0), 0);
    EXPECT_EQ(CLOCK::slept(), start & 1 ? 2300 : 1700);
  }
  ctx.timers.stop(timer);
}

TEST_F(WaitRound, OptionBitsEndOrQuieten) {
  FM_CTX& fm = ctx.fm;
  const int32_t timer = ctx.timers.start(60000, false);
  // With 0x10 the first round ends the retry.
  fm.opt_stack[0] = 0x08 | 0x10;
  int32_t status = 1;
  EXPECT_EQ(fm_wait_round(fm, "T", &status, 1, timer, 0, 1, nullptr, 0, 0), 1);
  // Status 9 shows no message without 0x40, and one with it: on standard
  // error and in the error log, never on a window's status line.
  const MONITOR_FILE log(ctx.env);
  const std::string error = ">>>>  ERROR >>>> ";
  fm.opt_stack[0] = 0;
  status = 9;
  testing::internal::CaptureStderr();
  EXPECT_EQ(fm_wait_round(fm, "T", &status, 0, timer, 0, 1, nullptr, 0, 0), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(log.texts_from(error).empty());
  fm.opt_stack[0] = 0x40;
  testing::internal::CaptureStderr();
  EXPECT_EQ(fm_wait_round(fm, "T", &status, 0, timer, 0, 1, nullptr, 0, 0), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "quarn: " + report_line(9, " T") + "\n");
  EXPECT_EQ(log.texts_from(error), (std::vector<std::string>{error + report_line(9, " T")}));
  // With the context's lock-message switch off nothing is shown.
  fm.lock_messages = 0;
  testing::internal::CaptureStderr();
  EXPECT_EQ(fm_wait_round(fm, "T", &status, 0, timer, 0, 1, nullptr, 0, 0), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(log.texts_from(error).size(), 1u);
  fm.lock_messages = 1;
  EXPECT_TRUE(STATUS_LINES::lines.empty());
  // Success needs no round.
  status = 0;
  EXPECT_EQ(fm_wait_round(fm, "T", &status, 1, timer, 0, 1, nullptr, 0, 0), 1);
  ctx.timers.stop(timer);
}

TEST_F(WaitRound, AWaitWithoutTimeOutEndsAtTheLimit) {
  FM_CTX& fm = ctx.fm;
  fm.opt_stack[0] = 0x08;
  int rounds = 0;
  int first = 1;
  int32_t status = 1;
  while (!fm_wait_round(fm, "T", &status, 1, -1, 0, first, nullptr, 0, 0)) {
    first = 0;
    ASSERT_LT(++rounds, 2000);
  }
  EXPECT_EQ(status, FM_LOCK_REFUSED);
  EXPECT_GE(CLOCK::slept(), fm_wait_limit_ms());
}

using GiveUp = CYCLE_CTX;

TEST_F(GiveUp, FinalStatuses) {
  CLOCK clock;
  FM_CTX& fm = ctx.fm;
  fm.opt_stack[0] = 0;
  for (auto [in, out] : std::vector<std::pair<int32_t, int32_t>>{{2, 10001}, {24, 24}, {63, 63}, {26, 26}, {9, 10001}}) {
    int32_t status = in;
    int32_t timer = -1;
    EXPECT_EQ(fm_give_up(fm, "T", &status, &timer, 1, nullptr, 'A', 0), 1);
    EXPECT_EQ(status, out) << in;
    EXPECT_EQ(fm.last_error, in);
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

// ---- the holder's description ----

using LockHolder = CYCLE_CTX;

// The error policy records the lock-conflict report's description of the
// holder beside the context's error record; the transaction wait's report
// shows the recorded one, through the data layer's own report on the
// context's message sink.
TEST_F(LockHolder, ThePolicyRecordsTheHolderAndTheReportShowsIt) {
  DB_ERR_STATE& st = ctx.rt.db_err;
  ASSERT_EQ(fm_wait_services().err_state(&ctx), &st);
  FM_CTX& fm = ctx.fm;
  // The lock manager found terminal 3 holding the lock last.
  fm.lock_holder_terminal = 3;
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
    ctx.env.k.special_quarn_lock_display_terminal = k.terminal_shown;
    int32_t status = k.status;
    fm_policy_ask(fm, k.name, k.def, &status, nullptr, 0, 0, 0);
    EXPECT_EQ(st.holder, k.holder) << k.name << " " << k.status;
  }
  // The report without a name shows the holder recorded last.
  ctx.env.k.special_quarn_lock_display_terminal = 1;
  int32_t status = 1;
  fm_policy_ask(fm, "customers", &src.d, &status, nullptr, 0, 0, 0);
  STATUS_LINES::lines.clear();
  fm_lock_report(fm, nullptr, 1, nullptr);
  fm_lock_report(fm, "named", 1, nullptr);
  // A named report describes that name's holder itself; the text follows
  // the message's own words after a blank.
  EXPECT_EQ(STATUS_LINES::lines, (std::vector<std::string>{report_line(1, " customers locked by terminal number 3"),
                                                           report_line(1, " named locked by terminal number 3")}));
  // A new error record drops the old description.
  st.set("other", "", 0, "", 1, nullptr, nullptr);
  EXPECT_EQ(st.holder, "");
}

}  // namespace
