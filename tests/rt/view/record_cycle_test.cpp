// The record cycle of a batch task over a real view (SQLite files and a
// throw-away PostgreSQL server) and a real task definition on the task tree
// of a real context: passes, record phases, group breaks with one record
// read ahead, the block-of-N counting, the repeat, delete and end
// conditions and the mode cycle. The definition's handler table holds the
// group handlers, its expressions the conditions, its header the end
// condition; the instance's view of it the block size, conditions and
// events words. The view hangs from the batch's runtime record, where the
// runtime's record check finds it; the messages go through the context's
// sink. The unit runner is a recorder that logs every unit and answers the
// statuses a test steers; the windows' question, the mode dialogs and the
// beep are recorders too (the window system and the screens are not
// built). The passes, group breaks, end, repeat and delete conditions and
// blocks as the engine runs them, with the engine's unit runner and
// operations: record_cycle_run_test.cpp. What
// the printing layer makes of a pass (the I/O files, the block's page
// breaks and blank forms) is read from a run's output file in
// record_cycle_output_test.cpp.
#include <cstring>
#include <filesystem>
#include <sstream>

#include "rt/cycle/locate.h"
#include "rt/cycle/record_cycle.h"
#include "rt/cycle_table.h"
#include "rt/event/event_services.h"
#include "rt/ops/ops_rig.h"
#include "rt/task/task_inst.h"
#include "rt/view/link_write.h"
#include "rt/view/verify.h"
#include "rt/view/view_hold.h"
#include "settings/env_context.h"
#include "support/event_rig.h"
#include "support/gw_kinds.h"
#include "support/sql_gw_fixture.h"
#include "support/test_pg_server.h"
#include "support/other_user_sql.h"
#include "support/shown_messages.h"
#include "support/view_fixture.h"

namespace {

// What the recorders saw and answer.
struct CYCLE_RIG {
  TASK_VIEW* view = nullptr;
  RIG_TASK* task = nullptr;            // the batch task: field 1 the order's ID, field 2 the passes begun
  std::vector<std::string> log;        // every unit run
  std::vector<std::string> out;        // the group lines written
  std::map<int32_t, int64_t> totals;   // per group: the sum of the IDs
  std::map<int32_t, int32_t> counts;   // per group: its records
  std::vector<int32_t> answers;        // the mode question's answers (6 yes, else no)
  int32_t questions = 0;
  std::function<int32_t(char, char, int32_t)> answer;  // a unit's status
  std::vector<char> dialogs;           // the mode dialogs run
  EVENT_CTX* events = nullptr;         // record suffixes post event 60 with the order's ID
  int32_t beeps = 0;
};
CYCLE_RIG* g_rig = nullptr;

std::string text_of(TASK_VIEW* v, int32_t f) {
  uint8_t* st = nullptr;
  const uint8_t* p = v->field_value(f, &st);
  std::string s(reinterpret_cast<const char*>(p), f == 1 ? 10 : 8);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}
int32_t id_of(TASK_VIEW* v) {
  uint8_t* st = nullptr;
  return test_get_num(v->field_value(0, &st));
}

// The task prefix counts the passes in the task's field 2 (what the
// repeat conditions read).
void passes_raise(RIG_TASK& t) {
  NUM_TYPE n = num_int(t.number(2) + 1);
  std::memcpy(t.values[1].data(), &n, sizeof n);
}

int32_t rig_unit(GCTX*, char level, char kind, int32_t mode, int32_t handler, int32_t) {
  CYCLE_RIG& r = *g_rig;
  TASK_VIEW* v = r.view;
  std::string line{level, kind};
  if (level == 'T' && kind == 'P' && r.task) passes_raise(*r.task);
  if (level == 'R') {
    // A task without a main source has no order: its ID reads 0.
    const int32_t id = v ? id_of(v) : 0;
    line += static_cast<char>(mode);
    line += std::to_string(id);
    if (kind == 'S' && mode != 'd') {
      // The record suffix adds the order into the innermost group.
      r.totals[1] += id;
      r.counts[1] += 1;
    }
  } else if (level == 'O') {
    line += std::to_string(mode) + ":" + std::to_string(handler) + ":" + text_of(v, 1) + "/" + text_of(v, 2);
    if (kind == 'S') {
      // A group suffix writes its line and adds its totals into its parent.
      std::ostringstream o;
      if (mode == 1)
        o << "M " << text_of(v, 1) << ' ' << text_of(v, 2);
      else
        o << "C " << text_of(v, 1);
      o << ' ' << r.counts[mode] << ' ' << r.totals[mode];
      r.out.push_back(o.str());
      r.totals[mode + 1] += r.totals[mode];
      r.counts[mode + 1] += r.counts[mode];
      r.totals[mode] = 0;
      r.counts[mode] = 0;
    }
  }
  if (level == 'R' && kind == 'S' && r.events && v) {
    EVENT_REC e = EVENT_RIG::rec(60);
    e.w(2) = id_of(v);
    r.events->event_post(e, 0, false, 0);
  }
  r.log.push_back(line);
  return r.answer ? r.answer(level, kind, mode) : 0;
}

XCODE var(uint16_t f) { return x_var(0, f); }

template <class G>
class RecordCycle : public SQL_GW_FIXTURE {
 protected:
  RecordCycle() : SQL_GW_FIXTURE(G::module) {}
  std::string location_of(const std::string& db) override { return G::location(this->dir_, db); }
  void SetUp() override {
    std::string why;
    if (!G::available(&why)) GTEST_SKIP() << why;
    G::clean();
    SQL_GW_FIXTURE::SetUp();
    // The thread answers from the fixture's environment record (its
    // databases), not the context's own.
    env_current_set(&this->env_.rec);
    g_rig = &rig;
    // The runtime's table with the unit runner recorded; the dialogs and
    // the beep wait for the screens and the window system.
    CYCLE_SERVICES s = rt_cycle_services();
    s.unit_run = rig_unit;
    saved_ = cycle_services_set(s);
    CYCLE_SCREENS_SERVICES screens;
    screens.mode_dialog = [](GCTX*, char letter) {
      g_rig->dialogs.push_back(letter);
      return 0;
    };
    saved_screens_ = cycle_screens_services_set(screens);
    CYCLE_WINDOW_SERVICES window;
    window.beep = [](GCTX*) { ++g_rig->beeps; };
    saved_window_ = cycle_window_services_set(window);
    // The window system's mode question.
    TASK_WINDOW_SERVICES w = task_window_services();
    saved_win_ = w;
    w.question = [](GCTX*, int32_t, bool) {
      ++g_rig->questions;
      if (g_rig->answers.empty()) return 7;
      const int32_t a = g_rig->answers.front();
      g_rig->answers.erase(g_rig->answers.begin());
      return a;
    };
    w.event_fetch = nullptr;
    task_window_services_set(w);
    ASSERT_TRUE(shown.loaded);
    batch_new(false);
  }
  void TearDown() override {
    if (this->a) {
      task_window_services_set(saved_win_);
      cycle_services_set(saved_);
      cycle_screens_services_set(saved_screens_);
      cycle_window_services_set(saved_window_);
      g_rig = nullptr;
      SQL_GW_FIXTURE::TearDown();
      env_current_set(&ops.ctx.env);
    }
  }
  // A fresh batch task in place of the last one: fields 1 (the order's ID)
  // and 2 (the passes begun), a main data source, every mode allowed and
  // the mode asked of the user; with groups, customer (view field 1)
  // outer and month (view field 2) inner.
  void batch_new(bool groups) {
    if (ops.ctx.tree.current()) ops.ctx.tree.pop(false);
    batch = &ops.open('B', {RIG_VAR('N'), RIG_VAR('N')});
    batch->rt.allow_modify = batch->rt.allow_create = 1;
    specs.push_back(std::make_unique<TASK_SPEC>());
    insts.push_back(std::make_unique<TASK_INST>());
    spec = specs.back().get();
    spec->kind = 'B';
    spec->main_ref = COMP_REF{1, COMP_OWN};
    spec->perms.ask_mode = 'Y';
    insts.back()->spec = spec;
    batch->rt.inst = insts.back().get();
    rig.task = batch;
    if (groups) {
      // Declared outermost first: customer's prefix and suffix, then the
      // month's.
      for (const auto& [kind, field] : {std::pair{'P', 2}, {'S', 2}, {'P', 3}, {'S', 3}}) {
        const int32_t h = batch->handler('G', kind, 1, 1);
        ent_word_set(batch->def->entry(TT_HANDLERS, h), HD_FIELD_AT, field);
      }
    }
  }
  void two_groups() { batch_new(true); }
  // The task's end condition: expression code weighed at `when`.
  void end_condition(const XCODE& code, char when) {
    batch->def->hdr->set_word(TASK_HDR::END_AT, batch->expr(code));
    batch->def->hdr->bytes[TASK_HDR::END_WHEN_AT] = static_cast<uint8_t>(when);
  }
  // Runs the cycle of the batch task in mode over the view, hung from the
  // task's runtime record as the task's start hangs it: the task's field 1
  // is the view's ID.
  void run(TASK_VIEW& v, char mode = 'M') {
    rig.view = &v;
    rig.task = batch;
    task.view = &v;
    VIEW_HOLD hold;
    hold.view.reset(&v);
    hold.verify.lock_letter = task.lock_letter;
    batch->rt.views = &hold;
    uint8_t* st = nullptr;
    batch->recs[1].value = v.field_value(0, &st);
    batch->recs[1].null_flag = st;
    cycle(mode);
    batch->recs[1].value = batch->values[0].data();
    batch->recs[1].null_flag = &batch->nulls[0];
    batch->rt.views = nullptr;
    (void)hold.view.release();
  }
  void cycle(char mode) {
    task.ctx = &ops.ctx;
    task.task = batch->def;
    task_mode = mode;
    task.mode = &task_mode;
    counter = 0;
    task.record_counter = &counter;
    task.exit_letter = &exit_letter;
    ops.ctx.events.current = EVENT_REC{};
    record_cycle(task);
  }
  // Orders 1 .. n: NAME the customer, CITY the month, in ID order sorted
  // by customer and month.
  static std::string customer_of(int i, int n) { return "C" + std::to_string(100 + (i - 1) / (n / 50 ? n / 50 : 1)); }
  static std::string month_of(int i, int n) {
    const int per = n / 50 ? n / 50 : 1;
    char b[24];
    std::snprintf(b, sizeof b, "2026-%02d", ((i - 1) % per) * 12 / per + 1);
    return b;
  }
  void fill(SQL_TABLE& t, int n) {
    SQL_VIEW v(t);
    ASSERT_EQ(this->open_view(*this->a, t, v), 0);
    for (int i = 1; i <= n; ++i) {
      v.set(i, customer_of(i, n).c_str(), month_of(i, n).c_str());
      ASSERT_EQ(this->a->fm_exec('I', &v.rec, 1), 0);
    }
    this->close_view(*this->a, t, v);
  }
  VIEW_DEF orders(SQL_TABLE& t) {
    VIEW_DEF d;
    d.task_kind = 'B';
    d.main_ref = 1;
    d.main_table = &t.ofr;
    d.virtual_table = &virt.ofr;
    d.tables = {VIEW_TABLE{1, 'W', 'N', 'N', 'W'}};
    VIEW_FIELD id, name, city;
    id.column = 1;
    name.column = 2;
    city.column = 3;
    d.fields = {id, name, city};
    d.steps = {VIEW_STEP{1, 0}, VIEW_STEP{1, 1}, VIEW_STEP{1, 2}};
    return d;
  }

  VIEW_VIRTUALS virt;
  TEST_VIEW_EVAL eval;
  CYCLE_RIG rig;
  CYCLE_TASK task;
  char task_mode = 'M';
  int32_t counter = 0;
  uint8_t exit_letter = 0;
  // The instances' views of the definitions outlive the context's tasks.
  std::vector<std::unique_ptr<TASK_SPEC>> specs;
  std::vector<std::unique_ptr<TASK_INST>> insts;
  TASK_SPEC* spec = nullptr;
  OPS_RIG ops;  // the context, its task tree and the runtime's services
  // The messages the context's sink shows (numbers read back).
  SHOWN_MESSAGES shown{103, 127, 146};
  RIG_TASK* batch = nullptr;
  CYCLE_SERVICES saved_;
  CYCLE_SCREENS_SERVICES saved_screens_;
  CYCLE_WINDOW_SERVICES saved_window_;
  TASK_WINDOW_SERVICES saved_win_;
};

using GATEWAYS = ::testing::Types<SQLITE_GW, PG_GW>;
class GW_NAMES {
 public:
  template <class T>
  static std::string GetName(int) {
    return std::is_same_v<T, SQLITE_GW> ? "Sqlite" : "Postgres";
  }
};
TYPED_TEST_SUITE(RecordCycle, GATEWAYS, GW_NAMES);





// The group list read from a definition's handler table: only group
// handlers count, a prefix and a suffix of one field make one group, and
// the group declared last is the innermost.
TEST(GroupList, ReadsTheGroupHandlersOfTheDefinitionInnermostFirst) {
  TASK_DEF* def = task_def_new();
  def->rec = new TASK_REC();
  def->hdr = new TASK_HDR();
  struct ENTRY {
    char kind, sub_kind;
    int32_t field, ops;
  };
  const ENTRY table[] = {{'R', 'S', 0, 2}, {'G', 'P', 2, 1}, {'G', 'S', 2, 3}, {'U', 'U', 0, 1}, {'G', 'S', 5, 4}};
  for (const ENTRY& e : table) {
    uint8_t* h = def->append(TT_HANDLERS);
    handler_entry_init(h, def->count(TT_HANDLERS), 1, e.ops, e.kind, e.sub_kind);
    ent_word_set(h, HD_FIELD_AT, e.field);
  }
  const std::vector<CYCLE_GROUP> groups = group_list_build(def);
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].field, 4);
  EXPECT_EQ(groups[0].prefix, -1);
  EXPECT_EQ(groups[0].suffix, 4);
  EXPECT_EQ(groups[0].suffix_ops, 4);
  EXPECT_EQ(groups[1].field, 1);
  EXPECT_EQ(groups[1].prefix, 1);
  EXPECT_EQ(groups[1].suffix, 2);
  EXPECT_EQ(groups[1].suffix_ops, 3);
  EXPECT_TRUE(group_list_build(nullptr).empty());
  task_def_delete(def);
}

// The group field comparison in words agrees with memcmp for every length
// up to past the word road, whichever byte differs.
TEST(GroupBytesEqual, AgreesWithMemcmpForEveryLengthAndDifferingByte) {
  for (std::size_t n = 0; n <= 72; ++n) {
    std::vector<uint8_t> a(n + 1), b(n + 1);
    for (std::size_t i = 0; i < n; ++i) a[i] = b[i] = static_cast<uint8_t>(i * 37 + 11);
    a[n] = 1;  // a byte past the value never counts
    b[n] = 2;
    EXPECT_TRUE(group_bytes_equal(a.data(), b.data(), n)) << n;
    for (std::size_t d = 0; d < n; ++d) {
      b[d] ^= 0x40;
      EXPECT_EQ(group_bytes_equal(a.data(), b.data(), n), std::memcmp(a.data(), b.data(), n) == 0) << n << " " << d;
      EXPECT_FALSE(group_bytes_equal(a.data(), b.data(), n)) << n << " " << d;
      b[d] ^= 0x40;
    }
  }
}

// The group breaks keep where a field lies while the layout serial stands:
// a cursor laid out or freed changes it.
TEST(ViewLayoutSerial, ChangesWhenACursorIsLaidOutOrFreed) {
  const uint64_t before = view_layout_serial();
  VIEW_CRSR* c = file_crsr_new(nullptr);
  const uint64_t made = view_layout_serial();
  EXPECT_NE(made, before);
  c->layout_build();
  const uint64_t again = view_layout_serial();
  EXPECT_NE(again, made);
  file_crsr_free(c);
  EXPECT_NE(view_layout_serial(), again);
}


TYPED_TEST(RecordCycle, ImmediateLocksHoldEachRecordWhileItsUnitsRun) {
  SQL_TABLE t("orders");
  this->fill(t, 12);
  this->env_.rec.k.multi_user = true;
  for (const bool groups : {false, true}) {
    for (const char lock : {'N', 'I'}) {
      SCOPED_TRACE(std::string(1, lock) + (groups ? " groups" : ""));
      this->rig = CYCLE_RIG{};
      this->batch_new(groups);
      std::vector<int32_t> ids, locked;
      this->rig.answer = [&](char level, char kind, char) {
        if (level == 'R' && kind == 'S') {
          ids.push_back(id_of(this->rig.view));
          locked.push_back(this->rig.view->main_locked);
        }
        return 0;
      };
      this->task.lock_letter = lock;
      WITH_ORDERS_VIEW(t, this->run(v));
      std::vector<int32_t> want(12);
      for (int i = 0; i < 12; ++i) want[static_cast<std::size_t>(i)] = i + 1;
      EXPECT_EQ(ids, want);
      EXPECT_EQ(locked, std::vector<int32_t>(12, lock == 'I' ? 1 : 0));
    }
  }
  this->task.lock_letter = 'N';
  this->env_.rec.k.multi_user = false;
}

TYPED_TEST(RecordCycle, BackFromASuffixRunsThePrefixAgainAndADeleteConditionTheSuffixDeleting) {
  SQL_TABLE t("orders");
  this->fill(t, 2);
  int backs = 0;
  this->rig.answer = [&](char level, char kind, int32_t) -> int32_t {
    if (level == 'R' && kind == 'S' && backs == 0) {
      ++backs;
      return 'b';
    }
    return 0;
  };
  // The delete condition: the order's ID (the task's field 1) is 2.
  this->spec->delete_expr = this->batch->expr(x_call(EXP_OP_EQ, {var(1), x_int(2)}));
  WITH_ORDERS_VIEW(t, this->run(v));
  EXPECT_EQ(this->rig.log, (std::vector<std::string>{"TP", "RPu1", "RSu1", "RPu1", "RSu1", "RPu2", "RSu2", "RSd2", "RUd2",
                                                     "TS"}));
}

// A record refused inside a task-level transaction: the unit runner asks
// the task to end ('x' or 't') and answers 'b' from every record unit; the
// pass runs again only as far as its task prefix, which (as the runner does
// with an exit pending in a task-level transaction) rolls the transaction
// back and answers 'r': no record runs again.
TYPED_TEST(RecordCycle, BackWhileTheTaskIsEndingEndsThePass) {
  SQL_TABLE t("orders");
  this->fill(t, 4);
  for (const char letter : {'x', 't'}) {
    this->rig = CYCLE_RIG{};
    this->exit_letter = 0;
    this->rig.answer = [&](char level, char kind, int32_t) -> int32_t {
      if (this->rig.log.size() > 50) return 255;  // a loop that never ends stops here
      if (level == 'R' && kind == 'S' && (this->exit_letter || this->counter == 2)) {
        this->exit_letter = static_cast<uint8_t>(letter);
        return 'b';
      }
      if (level == 'R' && this->exit_letter) return 'b';
      if (level == 'T' && kind == 'P' && this->exit_letter) return 'r';
      return 0;
    };
    WITH_ORDERS_VIEW(t, this->run(v));
    EXPECT_EQ(this->rig.log, (std::vector<std::string>{"TP", "RPu1", "RSu1", "RPu2", "RSu2", "TP"})) << letter;
    EXPECT_EQ(this->exit_letter, letter);
    EXPECT_EQ(this->counter, 2);
  }
  this->exit_letter = 0;
}


TYPED_TEST(RecordCycle, EventsArrivingDuringAPassComeBackInOrderAfterIt) {
  SQL_TABLE t("orders");
  this->fill(t, 1001);
  COLLECT_STACK stack;
  this->task.collect = &stack;
  // The event manager's rig stands while the data file is open.
  WITH_ORDERS_VIEW(t, {
    EVENT_RIG er;
    const uint16_t codes[] = {60, 50, 0};
    er.ev().level_push(codes);
    this->rig.events = &er.ev();
    this->task.events = &er.ev();
    // Events during the pass (the flag an expression), looked at after
    // every record.
    this->spec->batch_events = -this->batch->expr(x_bool(true));
    this->spec->per_check_expr = this->batch->expr(x_int(1));
    this->rig.answer = [&](char level, char kind, int32_t) -> int32_t {
      // The task suffix finds the queue without the collected events.
      if (level == 'T' && kind == 'S') {
        EXPECT_EQ(er.ev().queue_count(), 0);
        er.ev().action_post(50);
      }
      return 0;
    };
    this->run(v);
    EXPECT_EQ(this->counter, 1001);
    EXPECT_EQ(this->rig.beeps, 1);  // the 1001st is dropped
    EXPECT_TRUE(stack.frames.empty());
    for (int i = 1; i <= 1000; ++i) {
      ASSERT_EQ(er.ev().event_fetch(0, 1), 1);
      ASSERT_EQ(er.ev().current.code, 60);
      ASSERT_EQ(er.ev().current.w(2), i);
    }
    ASSERT_EQ(er.ev().event_fetch(0, 1), 1);
    EXPECT_EQ(er.ev().current.code, 50);
    EXPECT_EQ(er.ev().event_fetch(0, 1), 0);
    this->rig.events = nullptr;
    this->task.events = nullptr;
  });
}

TYPED_TEST(RecordCycle, ModeCycle) {
  SQL_TABLE t("orders");
  this->fill(t, 3);
  auto passes = [this] { return std::count(this->rig.log.begin(), this->rig.log.end(), "TP"); };
  // No repeat condition: one pass and no question.
  this->rig.answers = {6};
  WITH_ORDERS_VIEW(t, this->run(v));
  EXPECT_EQ(this->counter, 3);
  EXPECT_EQ(this->rig.questions, 0);
  // One that always holds: the mode is asked before every pass until the
  // user declines.
  this->rig = CYCLE_RIG{};
  this->spec->repeat_expr = this->batch->expr(x_bool(true));
  this->rig.answers = {6, 6};
  WITH_ORDERS_VIEW(t, this->run(v));
  EXPECT_EQ(passes(), 2);
  EXPECT_EQ(this->rig.questions, 3);
  // (In background mode nobody is asked: record_cycle_run_test.cpp runs
  // the passes of a repeat condition through the engine.)
  // Outside it, a condition that stops holding (fewer than 2 passes)
  // ends the cycle after the pass the user chose.
  this->rig = CYCLE_RIG{};
  this->batch_new(false);
  this->spec->repeat_expr = this->batch->expr(x_call(EXP_OP_LT, {var(2), x_int(2)}));
  this->rig.answers = {6, 6, 6};
  WITH_ORDERS_VIEW(t, this->run(v));
  EXPECT_EQ(passes(), 2);
  EXPECT_EQ(this->rig.questions, 2);
  // Started in range mode with a window: the range dialog, then the
  // first mode's pass without a question.
  this->rig = CYCLE_RIG{};
  this->batch_new(false);
  this->task.has_window = true;
  WITH_ORDERS_VIEW(t, this->run(v, 'R'));
  EXPECT_EQ(this->rig.dialogs, std::vector<char>{'R'});
  EXPECT_EQ(this->counter, 3);
  EXPECT_EQ(this->rig.questions, 0);
  this->task.has_window = false;
  // Locate is not served by the cycle: message 146 on the status line and
  // the end.
  this->rig = CYCLE_RIG{};
  this->shown.clear();
  WITH_ORDERS_VIEW(t, this->run(v, 'L'));
  EXPECT_EQ(this->shown.numbers, std::vector<int32_t>{146});
  EXPECT_TRUE(this->rig.log.empty());
  // Create mode: no view is read, no group runs.
  this->rig = CYCLE_RIG{};
  this->two_groups();
  this->rig.answer = [](char level, char kind, int32_t) -> int32_t { return level == 'R' && kind == 'S' ? 255 : 0; };
  WITH_ORDERS_VIEW(t, this->run(v, 'C'));
  EXPECT_EQ(this->rig.log.front(), "TP");
  for (const std::string& l : this->rig.log) EXPECT_NE(l[0], 'O');
}

// Create mode with a delete condition (the order's ID is 2 or 3): the
// update step inserts order n, and a record to be deleted is read again
// unless it was verified; order 3, deleted behind the task before its
// delete, shows message 103 once and ends the task (pending code 47). The
// prefix runs on the blank record (ID 0) and sets the order's ID.
TYPED_TEST(RecordCycle, ACreatedRecordToBeDeletedIsReadAgainUnlessVerified) {
  SQL_TABLE t("orders");
  this->fill(t, 0);
  struct CASE {
    int verified;  // the check verified each record before the delete
    std::vector<std::string> log;
    std::vector<int32_t> messages;
    int32_t pending;
    uint8_t exit;
  };
  const CASE cases[] = {
      {0,
       {"TP", "RPi0", "RSi1", "RUi1", "RPi0", "RSi2", "RUi2", "RSd2", "RUd2", "RPi0", "RSi3", "RUi3", "RSd3"},
       {103},
       47,
       't'},
      {1,
       {"TP", "RPi0", "RSi1", "RUi1", "RPi0", "RSi2", "RUi2", "RSd2", "RUd2", "RPi0", "RSi3", "RUi3", "RSd3", "RUd3",
        "RPi0"},
       {},
       0,
       'x'},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.verified);
    this->rig = CYCLE_RIG{};
    this->shown.clear();
    this->batch_new(false);
    this->ops.ctx.rt.pending_code = 0;
    this->ops.ctx.rt.exit_letter = 0;
    this->env_.rec.k.multi_user = true;
    this->spec->delete_expr = this->batch->expr(
        x_call(EXP_OP_OR, {x_call(EXP_OP_EQ, {var(1), x_int(2)}), x_call(EXP_OP_EQ, {var(1), x_int(3)})}));
    LINK_WRITE_STATE writes;
    VERIFY_STATE verify;
    this->rig.answer = [&](char level, char kind, int32_t mode) -> int32_t {
      TASK_VIEW* v = this->rig.view;
      if (level != 'R') return 0;
      if (this->ops.ctx.rt.exit_letter == 't') return 255;
      if (this->counter == 4) {
        this->ops.ctx.rt.exit_letter = 'x';
        return 255;
      }
      if (kind == 'P' && mode == 'i') {
        uint8_t* st = nullptr;
        test_put_num(v->field_value(0, &st), NUM_SIZE, this->counter);
        if (st) *st = 0;
        test_put_alpha(v->field_value(1, &st), 10, "C100");
        if (st) *st = 0;
        test_put_alpha(v->field_value(2, &st), 8, "2026-01");
        if (st) *st = 0;
        v->main->changed = 1;
      }
      if (kind != 'U') return 0;
      if (mode == 'i') verify.verified = c.verified;
      // Unverified and not read again, the delete of order 3 finds no row.
      const bool gone = mode == 'd' && this->counter == 3;
      EXPECT_EQ(links_write(*v, writes, static_cast<char>(mode)) != 0, gone) << static_cast<char>(mode) << this->counter;
      if (mode == 'i' && this->counter == 3) {
        EXPECT_TRUE(other_user_sql<TypeParam>(this->dir_, "DELETE FROM orders WHERE \"ID\" = 3"));
      }
      return 0;
    };
    this->task.pending_code = &this->ops.ctx.rt.pending_code;
    this->task.exit_letter = &this->ops.ctx.rt.exit_letter;
    this->task.verify = &verify;
    this->task.writes = &writes;
    WITH_ORDERS_VIEW(t, {
      link_write_init(v, writes);
      this->run(v, 'C');
    });
    EXPECT_EQ(this->rig.log, c.log);
    EXPECT_EQ(this->shown.numbers, c.messages);
    EXPECT_EQ(this->ops.ctx.rt.pending_code, c.pending);
    EXPECT_EQ(this->ops.ctx.rt.exit_letter, c.exit);
    // Left in the table: order 1; 2 deleted by the task, 3 behind it.
    SQL_VIEW rows(t);
    ASSERT_EQ(this->open_view(*this->a, t, rows), 0);
    EXPECT_EQ(this->scan(*this->a, rows), std::vector<int32_t>{1});
    this->close_view(*this->a, t, rows);
    ASSERT_TRUE(other_user_sql<TypeParam>(this->dir_, "DELETE FROM orders WHERE \"ID\" = 1"));
  }
  this->task.pending_code = nullptr;
  this->task.exit_letter = &this->exit_letter;
  this->task.verify = nullptr;
  this->task.writes = nullptr;
  this->env_.rec.k.multi_user = false;
}

// A task without a main data source fetches nothing: each turn is a
// record, until an exit (or the end condition) stops the loop; a task that
// has a main source but no view sees no record.
TYPED_TEST(RecordCycle, WithoutAMainSourceTheLoopWalksRecordsUntilAnExit) {
  this->rig.answer = [this](char level, char kind, int32_t) -> int32_t {
    if (level != 'R' || kind != 'S' || this->counter < 5) return 0;
    this->exit_letter = 'x';
    return 255;
  };
  this->task.view = nullptr;
  this->rig.view = nullptr;
  this->task.no_main = true;
  this->cycle('M');
  std::vector<std::string> want{"TP"};
  for (int i = 0; i < 5; ++i) {
    want.push_back("RPu0");
    want.push_back("RSu0");
  }
  EXPECT_EQ(this->rig.log, want);  // stopped by the exit: no task suffix
  EXPECT_EQ(this->counter, 5);
  // A main source whose view is missing: the prefix and nothing else.
  this->rig = CYCLE_RIG{};
  this->exit_letter = 0;
  this->task.no_main = false;
  this->cycle('M');
  EXPECT_EQ(this->rig.log, std::vector<std::string>{"TP"});
  EXPECT_EQ(this->counter, 0);
}

// Locate values for NAME (field 1) equal to name.
struct NAME_LOCATE {
  std::vector<uint8_t> block;
  std::vector<RANGE_VAL> values{3};
  explicit NAME_LOCATE(const std::string& name) : block(10, ' ') {
    std::copy(name.begin(), name.end(), block.begin());
    values[1].from = values[1].to = block.data();
  }
};

TYPED_TEST(RecordCycle, LocateFindsTheNextMatchAndAnswers94WhenNoneFollows) {
  SQL_TABLE t("orders");
  this->fill(t, 100);
  WITH_ORDERS_VIEW(t, {
    ASSERT_EQ(v.view_open_at(0, 0, nullptr), 0);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(v.view_scan_run(), 1);
    v.view_cursor_close();
    ASSERT_EQ(id_of(&v), 3);
    EXPECT_EQ(locate_run(v, NAME_LOCATE("C105").values, nullptr, nullptr), LOCATE_FOUND);
    EXPECT_EQ(id_of(&v), 11);
    VAL_BUF at{};
    VAL_BUF::setup(&at, v.position.size);
    VAL_BUF::assign(&at, &v.position);
    // The next C105 record follows; after it none does.
    EXPECT_EQ(locate_run(v, NAME_LOCATE("C105").values, nullptr, nullptr), LOCATE_FOUND);
    EXPECT_EQ(id_of(&v), 12);
    EXPECT_EQ(locate_run(v, NAME_LOCATE("C105").values, nullptr, nullptr), LOCATE_NONE);
    EXPECT_EQ(id_of(&v), 12);
    // Nothing after the current record: 94, and the view is back on it.
    EXPECT_EQ(locate_run(v, NAME_LOCATE("C101").values, nullptr, nullptr), LOCATE_NONE);
    EXPECT_EQ(id_of(&v), 12);
    EXPECT_FALSE(v.position.is_null);
    EXPECT_FALSE(VAL_BUF::equal(&v.position, &at));
    // The locate condition rejects records too.
    const LOCATE_COND not_81 = [](void* view) { return id_of(static_cast<TASK_VIEW*>(view)) != 81; };
    EXPECT_EQ(locate_run(v, NAME_LOCATE("C140").values, not_81, &v), LOCATE_FOUND);
    EXPECT_EQ(id_of(&v), 82);
    VAL_BUF::free(&at);
  });
}

int g_beeps = 0;

class CollectedEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<uint16_t> codes;
    codes.push_back(50);
    codes.push_back(60);
    codes.push_back(14);
    codes.push_back(0);
    r.ev().level_push(codes.data());
    g_beeps = 0;
    CYCLE_WINDOW_SERVICES s = cycle_window_services();
    s.beep = [](GCTX*) { ++g_beeps; };
    saved_ = cycle_window_services_set(s);
    stack.push();
    task.events = &r.ev();
    task.collect = &stack;
  }
  void TearDown() override { cycle_window_services_set(saved_); }
  std::vector<uint16_t> drain() {
    std::vector<uint16_t> got;
    while (r.ev().event_fetch(0, 1)) got.push_back(r.ev().current.code);
    return got;
  }
  EVENT_RIG r;
  COLLECT_STACK stack;
  CYCLE_TASK task;
  CYCLE_WINDOW_SERVICES saved_;
};

TEST_F(CollectedEvents, AThousandComeBackInOrderAheadOfTheQueueAndTheNextIsDroppedWithABeep) {
  for (int i = 0; i < 1001; ++i) {
    r.ev().current = EVENT_RIG::rec(60);
    r.ev().current.w(2) = i;
    EXPECT_EQ(stack.collect(nullptr, r.ev()), i < 1000) << i;
  }
  EXPECT_EQ(g_beeps, 1);
  r.ev().action_post(50);  // queued while the pass ran
  stack.post(r.ev());
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(r.ev().event_fetch(0, 1), 1);
    ASSERT_EQ(r.ev().current.code, 60);
    ASSERT_EQ(r.ev().current.w(2), i);
  }
  EXPECT_EQ(drain(), std::vector<uint16_t>{50});
  EXPECT_TRUE(stack.frames.back().empty());
  // A later post goes to the end again.
  r.ev().action_post(60);
  r.ev().action_post(50);
  EXPECT_EQ(drain(), (std::vector<uint16_t>{60, 50}));
}

TEST_F(CollectedEvents, AnInputRecordIsCollectedAsOne) {
  r.ev().current = EVENT_RIG::rec(100);
  r.ev().input.ch = 'x';
  ASSERT_TRUE(stack.collect(nullptr, r.ev()));
  EXPECT_EQ(stack.frames.back().front().kind, 'K');
  EXPECT_EQ(stack.frames.back().front().input.ch, 'x');
}

TEST_F(CollectedEvents, TheCheckCollectsWithoutWaitingAndACloseWhileWaitingEmptiesTheFrame) {
  r.ev().action_post(60);
  EXPECT_EQ(record_events_check(task, 0, 0, 0), 0);
  ASSERT_EQ(stack.frames.back().size(), 1u);
  EXPECT_EQ(stack.frames.back().front().event.code, 60);
  // With an argument the event is taken and not kept.
  r.ev().action_post(50);
  EXPECT_EQ(record_events_check(task, 0, 1, 0), 0);
  EXPECT_EQ(stack.frames.back().size(), 1u);
  r.ev().action_post(14);
  EXPECT_EQ(record_events_check(task, 1, -1, 0), 1);
  EXPECT_TRUE(stack.frames.back().empty());
}

}  // namespace
