// The record cycle of a batch task over a real view (SQLite files and a
// throw-away PostgreSQL server) and a real task definition on the task tree
// of a real context, its units run by the engine's unit runner: passes,
// record phases, group breaks with one record read ahead, the repeat,
// delete and end conditions and the mode cycle. The definition's handler
// table holds the task, record and group handlers, whose operations count
// the passes, the records begun and the group units in the task's fields,
// leave a record with an error (inside a transaction: back) or end the
// task (a refused update of a read-only column); its expressions the
// conditions, its header the end condition; the instance's view of it the
// conditions and events words. The view hangs from the batch's runtime
// record, where the runtime's record check finds it; the messages go
// through the context's sink. The units run are read from the flow
// monitor's unit events on their way to it (the view's record at each,
// read only); the windows' question, the mode dialogs and the beep are
// recorders, and the user's input comes through the window system's wait
// (the window system and the screens are not built); another user's delete
// is a trigger of the database. The passes, group breaks, end, repeat and
// delete conditions and blocks of applications run by the engine:
// record_cycle_run_test.cpp. What the printing layer makes of a pass (the
// I/O files, the block's page breaks and blank forms) is read from a run's
// output file in record_cycle_output_test.cpp.
#include <chrono>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <thread>

#include "base/hooks/flwmtr.h"
#include "rt/cycle/locate.h"
#include "rt/cycle/record_cycle.h"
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

// The batch task's fields (1-based).
constexpr int32_t F_ID = 1;       // the order's ID: the view's field 0 while a pass runs
constexpr int32_t F_PASSES = 2;   // the passes begun (the task prefix counts them)
constexpr int32_t F_RECORDS = 3;  // the record prefixes run (the record prefix counts them)
constexpr int32_t F_FIXED = 4;    // a read-only column: an update of it ends the task
constexpr int32_t F_UNITS = 5;    // the record suffixes run, or the group units run
constexpr int32_t F_NAME = 6;     // the view's NAME and CITY while a pass runs
constexpr int32_t F_CITY = 7;

// What the recorders saw.
struct CYCLE_RIG {
  TASK_VIEW* view = nullptr;
  std::vector<std::string> log;        // every record, group and task unit begun, as the flow monitor saw it
  std::function<void(char, char)> seen;  // called at each unit's start: reads, changes nothing
  std::vector<int32_t> answers;        // the mode question's answers (6 yes, else no)
  int32_t questions = 0;
  std::vector<char> dialogs;           // the mode dialogs run
  int32_t beeps = 0;
};
CYCLE_RIG* g_rig = nullptr;

int32_t id_of(TASK_VIEW* v) {
  uint8_t* st = nullptr;
  return test_get_num(v->field_value(0, &st));
}

// The monitor's own answer, which every event reaches after the rig read it.
void (*g_monitor_event)(FLWMTR*, int, void*) = nullptr;
void unit_event_read(int word);

// The unit events of the flow monitor (their codes: task prefix 11 and
// suffix 12, group 13 and 14, record 15 and 16) read on their way to the
// monitor.
void unit_event(FLWMTR* monitor, int word, void* data) {
  unit_event_read(word);
  g_monitor_event(monitor, word, data);
}

// A line per unit begun, with the view's order ID at a record unit (0
// without a view).
void unit_event_read(int word) {
  if (!g_rig || (word & FLWMTR_START) == 0) return;
  static const char* const kUnits[] = {"TP", "TS", "OP", "OS", "RP", "RS"};
  const int code = flwmtr_code(word);
  if (code < 11 || code > 16) return;
  CYCLE_RIG& r = *g_rig;
  const char* u = kUnits[code - 11];
  std::string line = u;
  if (u[0] == 'R') line += std::to_string(r.view ? id_of(r.view) : 0);
  r.log.push_back(line);
  if (r.seen) r.seen(u[0], u[1]);
  // A cycle that never ends (the test failed already) is stopped here.
  if (r.log.size() == 10000 && OPS_RIG::instance) {
    ADD_FAILURE() << "the cycle does not end";
    OPS_RIG::instance->rt.exit_code_set(0, 0, EXIT_ABORT);
  }
}

XCODE var(uint16_t f) { return x_var(0, f); }

// A statement of another user that changes no rows (a trigger made or
// dropped) on the database of the test's tables: true when it ran.
template <class G>
bool other_user_ddl(const TEMP_FOLDER& dir, const std::string& sql) {
  if constexpr (std::is_same_v<G, SQLITE_GW>) {
    bool ran = false;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
      if (e.path().extension() != ".db") continue;
      sqlite3* db = nullptr;
      if (sqlite3_open(e.path().c_str(), &db) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 5000);
        if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK) ran = true;
      }
      sqlite3_close(db);
    }
    return ran;
  } else {
    PGconn* c = PQconnectdb(TEST_PG_SERVER::get().conninfo("sales").c_str());
    PGresult* r = PQexec(c, sql.c_str());
    const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
    PQclear(r);
    PQfinish(c);
    return ok;
  }
}

// A trigger of the orders table that deletes order 3 as soon as it is
// inserted.
template <class G>
const std::string kDeleteThreeOnInsert =
    std::is_same_v<G, SQLITE_GW>
        ? "CREATE TRIGGER IF NOT EXISTS orders_three_gone AFTER INSERT ON orders WHEN NEW.\"ID\" = 3 "
          "BEGIN DELETE FROM orders WHERE \"ID\" = 3; END"
        : "CREATE OR REPLACE FUNCTION orders_three_gone() RETURNS trigger LANGUAGE plpgsql AS "
          "$$ BEGIN DELETE FROM orders WHERE \"ID\" = 3; RETURN NULL; END $$; "
          "DROP TRIGGER IF EXISTS orders_three_gone ON orders; "
          "CREATE TRIGGER orders_three_gone AFTER INSERT ON orders FOR EACH ROW WHEN (NEW.\"ID\" = 3) "
          "EXECUTE FUNCTION orders_three_gone()";

// The window system's wait for input (the window system is not built):
// the user answers each record that waits with the close event (14),
// kDelayMs after its first wait began: nothing comes in the first wait,
// the answer in the next.
struct USER_ANSWERS {
  static constexpr int kDelayMs = 250;
  static inline int given = 0;
  static inline int32_t first_wait = -1;  // the first wait of the record waiting, -1: none yet
  USER_ANSWERS() : kept(event_window_services()) {
    given = 0;
    first_wait = -1;
    EVENT_WINDOW_SERVICES w = kept;
    w.gui_wait = [](GCTX* ctx, int32_t ms, bool) {
      if (!ctx || ms <= 0) return 0;
      if (first_wait < 0) {
        first_wait = std::min(ms, kDelayMs);
        std::this_thread::sleep_for(std::chrono::milliseconds(first_wait));
        return 0;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(kDelayMs - first_wait));
      first_wait = -1;
      ctx->events.event_post(EVENT_RIG::rec(14), 0, false, 0);
      ++given;
      return 1;
    };
    event_window_services_set(w);
  }
  ~USER_ANSWERS() { event_window_services_set(kept); }
  USER_ANSWERS(const USER_ANSWERS&) = delete;
  USER_ANSWERS& operator=(const USER_ANSWERS&) = delete;
  EVENT_WINDOW_SERVICES kept;
};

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
    // The flow monitor's events read by the rig; the dialogs and the beep
    // wait for the screens and the window system.
    LOG_SERVICES log = log_services();
    saved_log_ = log;
    g_monitor_event = log.event;
    log.event = unit_event;
    log_services_set(log);
    saved_switch_ = flwmtr_switch_on.exchange(1);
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
      flwmtr_switch_on.store(saved_switch_);
      log_services_set(saved_log_);
      cycle_screens_services_set(saved_screens_);
      cycle_window_services_set(saved_window_);
      g_rig = nullptr;
      SQL_GW_FIXTURE::TearDown();
      env_current_set(&ops.ctx.env);
    }
  }
  // An update operation of the batch's field from an expression, under a
  // condition (an expression; none: always); its index.
  int32_t update(int32_t field, const XCODE& value, const XCODE* cond = nullptr) {
    uint8_t* u = batch->def->append(TT_PAIRS16);
    ent_word_set(u, 0, 0);
    ent_word_set(u, 4, field);
    ent_word_set(u, 8, batch->expr(value));
    u[12] = 'N';
    return batch->op(OP_UPDATE, batch->def->count(TT_PAIRS16), cond ? -batch->expr(*cond) : 'Y');
  }
  // field = field + 1.
  int32_t raise(int32_t field) { return update(field, x_call(EXP_OP_ADD, {var(static_cast<uint16_t>(field)), x_int(1)})); }
  // Ends the task when cond holds: the update of the read-only column is
  // refused (message 124) and the task is told to end ('t').
  int32_t end_task_when(const XCODE& cond) { return update(F_FIXED, x_int(1), &cond); }
  // The handler of the task's unit slot over the operations from first to
  // the last one appended.
  void slot(char level, char kind, int32_t first) {
    const int32_t h = batch->handler(level, kind, first, op_count(batch->def) - first + 1);
    const int s = level == 'T' ? (kind == 'P' ? 0 : 1) : (kind == 'P' ? 2 : kind == 'M' ? 3 : 4);
    batch->st().slots[s] = h;
  }
  int32_t next_op() const { return op_count(batch->def) + 1; }
  // The record suffix: its runs counted, then the ops appended by more().
  template <class F>
  void record_suffix(F more) {
    const int32_t first = next_op();
    raise(F_UNITS);
    more();
    slot('R', 'S', first);
  }
  // A fresh batch task in place of the last one: fields ID, passes,
  // records, the read-only column, units, NAME and CITY; a main data
  // source, every mode allowed and the mode asked of the user; its task
  // prefix counts the passes, its record prefix the records; with groups,
  // customer (view field 1) outer and month (view field 2) inner, each
  // group unit counted.
  void batch_new(bool groups) {
    if (ops.ctx.tree.current()) ops.ctx.tree.pop(false);
    batch = &ops.open('B', {RIG_VAR('N'), RIG_VAR('N'), RIG_VAR('N'), RIG_VAR('N', 0, "", 0, true, false), RIG_VAR('N'),
                            RIG_VAR('A', 10), RIG_VAR('A', 8)});
    batch->rt.allow_modify = batch->rt.allow_create = 1;
    if (batch->rt.rt_id == 0) batch->rt.rt_id = static_cast<int32_t>(ops.tasks.size()) + 6;
    specs.push_back(std::make_unique<TASK_SPEC>());
    insts.push_back(std::make_unique<TASK_INST>());
    spec = specs.back().get();
    spec->kind = 'B';
    spec->main_ref = COMP_REF{1, COMP_OWN};
    spec->perms.ask_mode = 'Y';
    insts.back()->spec = spec;
    batch->rt.inst = insts.back().get();
    int32_t first = next_op();
    raise(F_PASSES);
    slot('T', 'P', first);
    first = next_op();
    raise(F_RECORDS);
    slot('R', 'P', first);
    if (groups) {
      // Declared outermost first: customer's prefix and suffix, then the
      // month's.
      for (const auto& [kind, field] : {std::pair{'P', 2}, {'S', 2}, {'P', 3}, {'S', 3}}) {
        const int32_t op = raise(F_UNITS);
        const int32_t h = batch->handler('G', kind, op, 1);
        ent_word_set(batch->def->entry(TT_HANDLERS, h), HD_FIELD_AT, field);
      }
    }
  }
  void two_groups() { batch_new(true); }
  // The record prefix of create mode: the records counted, and order n's
  // ID, NAME and CITY set on the blank record.
  void create_prefix(int32_t base = 0) {
    const int32_t first = next_op();
    raise(F_RECORDS);
    update(F_ID, x_call(EXP_OP_ADD, {var(F_RECORDS), x_int(base)}));
    update(F_NAME, x_text("C100"));
    update(F_CITY, x_text("2026-01"));
    slot('R', 'P', first);
  }
  // The task's end condition: expression code weighed at `when`.
  void end_condition(const XCODE& code, char when) {
    batch->def->hdr->set_word(TASK_HDR::END_AT, batch->expr(code));
    batch->def->hdr->bytes[TASK_HDR::END_WHEN_AT] = static_cast<uint8_t>(when);
  }
  // A transaction of the batch task, deferred (no database): 'T' around
  // the task, 'P' around each record from its prefix.
  void transaction(char begin) {
    // The context's data layer, as the start-up starts the default
    // context's.
    ops.ctx.fm_start();
    batch->rt.trans_mode = begin == 'T' ? 'D' : 'N';
    batch->st().trans_begin = begin;
  }
  // Runs the cycle of the batch task in mode over the view, hung from the
  // task's runtime record as the task's start hangs it: the task's field 1
  // is the view's ID, fields 6 and 7 its NAME and CITY.
  void run(TASK_VIEW& v, char mode = 'M') {
    rig.view = &v;
    task.view = &v;
    v.mode = mode;  // as the view's start gives it the task's mode
    VIEW_HOLD hold;
    hold.view.reset(&v);
    hold.verify.lock_letter = task.lock_letter;
    batch->rt.views = &hold;
    if (hold_state) {
      // The view's records as read and its check's state, as the task's
      // run hands them to the cycle.
      link_write_init(v, hold.writes);
      task.verify = &hold.verify;
      task.writes = &hold.writes;
    }
    const int32_t fields[] = {F_ID, F_NAME, F_CITY};
    for (int32_t i = 0; i < 3; ++i) {
      uint8_t* st = nullptr;
      batch->recs[fields[i]].value = v.field_value(i, &st);
      batch->recs[fields[i]].null_flag = st;
    }
    cycle(mode);
    for (const int32_t f : fields) {
      batch->recs[f].value = batch->values[static_cast<std::size_t>(f - 1)].data();
      batch->recs[f].null_flag = &batch->nulls[static_cast<std::size_t>(f - 1)];
    }
    batch->rt.views = nullptr;
    task.verify = nullptr;
    task.writes = nullptr;
    (void)hold.view.release();
  }
  // The cycle on the batch's runtime record and the context's runtime
  // object, as a task's run hands them over.
  void cycle(char mode) {
    task.ctx = &ops.ctx;
    task.task = batch->def;
    batch->rt.mode = mode;
    task.mode = &batch->rt.mode;
    batch->rt.record_counter = 0;
    task.record_counter = &batch->rt.record_counter;
    task.exit_letter = &ops.ctx.rt.exit_letter;
    task.record_pass = &ops.ctx.rt.record_pass;
    task.third_exit = &ops.ctx.rt.third_exit;
    task.pending_code = &ops.ctx.rt.pending_code;
    batch->st().delete_cond = spec->delete_expr > 0 ? -spec->delete_expr : 'N';
    ops.ctx.events.current = EVENT_REC{};
    record_cycle(task);
  }
  int32_t counter() const { return batch->rt.record_counter; }
  uint8_t& exit_letter() { return ops.ctx.rt.exit_letter; }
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
  // The IDs left in the table.
  std::vector<int32_t> ids_left(SQL_TABLE& t) {
    SQL_VIEW rows(t);
    EXPECT_EQ(this->open_view(*this->a, t, rows), 0);
    std::vector<int32_t> ids = this->scan(*this->a, rows);
    this->close_view(*this->a, t, rows);
    return ids;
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
  // The instances' views of the definitions outlive the context's tasks.
  std::vector<std::unique_ptr<TASK_SPEC>> specs;
  std::vector<std::unique_ptr<TASK_INST>> insts;
  TASK_SPEC* spec = nullptr;
  OPS_RIG ops;  // the context, its task tree and the runtime's services
  // The messages the context's sink shows (numbers read back).
  SHOWN_MESSAGES shown{103, 124, 127, 146};
  RIG_TASK* batch = nullptr;
  bool hold_state = false;  // run hands the hold's check and writes to the cycle
  LOG_SERVICES saved_log_;
  int saved_switch_ = 0;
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
      this->rig.seen = [&](char level, char kind) {
        if (level == 'R' && kind == 'S') {
          ids.push_back(id_of(this->rig.view));
          locked.push_back(this->rig.view->main_locked);
        }
      };
      this->task.lock_letter = lock;
      WITH_ORDERS_VIEW(t, this->run(v));
      std::vector<int32_t> want(12);
      for (int i = 0; i < 12; ++i) want[static_cast<std::size_t>(i)] = i + 1;
      EXPECT_EQ(ids, want);
      EXPECT_EQ(locked, std::vector<int32_t>(12, lock == 'I' ? 1 : 0));
      // The record prefix ran for each, the group units (customer C100 ..
      // C111 outer, each a month inner) once per group at each side.
      EXPECT_EQ(this->batch->number(F_RECORDS), 12);
      EXPECT_EQ(this->batch->number(F_UNITS), groups ? 4 * 12 : 0);
    }
  }
  this->task.lock_letter = 'N';
  this->env_.rec.k.multi_user = false;
}

// An error message in the record suffix inside the record's transaction
// holds the record (its units do not run again) until the user answers
// with the close event (14); the answer leaves the record: its
// transaction is rolled back and the cycle goes on with the next record.
// The records never reach their update, so the delete condition, which
// holds for each, deletes none.
TYPED_TEST(RecordCycle, AnErrorInARecordSuffixHoldsTheRecordUntilTheUserAnswersAndLeavesIt) {
  SQL_TABLE t("orders");
  this->fill(t, 2);
  this->transaction('P');
  this->record_suffix([this] {
    const XCODE always = x_bool(true);
    this->batch->message('E', -this->batch->expr(always));
  });
  this->spec->delete_expr = this->batch->expr(x_bool(true));
  // The task's level takes the close event, as a batch task's start
  // enables it. The user answers in the window system's wait while the
  // record waits (the message flushed what came before it).
  const uint16_t close[] = {14, 0};
  this->ops.ctx.events.level_push(close);
  const USER_ANSWERS answers;
  const auto start = std::chrono::steady_clock::now();
  WITH_ORDERS_VIEW(t, this->run(v));
  const auto waited = std::chrono::steady_clock::now() - start;
  // Each record waited for its answer, and took it.
  EXPECT_EQ(USER_ANSWERS::given, 2);
  EXPECT_GE(waited, std::chrono::milliseconds(2 * USER_ANSWERS::kDelayMs));
  EXPECT_EQ(this->ops.ctx.events.queue_count(), 0);
  this->ops.ctx.events.level_pop();
  EXPECT_EQ(this->rig.log, (std::vector<std::string>{"TP", "RP1", "RS1", "RP2", "RS2", "TS"}));
  EXPECT_EQ(this->batch->number(F_RECORDS), 2);
  EXPECT_EQ(this->counter(), 2);
  EXPECT_EQ(this->exit_letter(), 0);
  EXPECT_EQ(this->ops.ctx.rt.in_transaction(255), 0);
  EXPECT_EQ(this->ids_left(t), (std::vector<int32_t>{1, 2}));
}

// A record suffix that ends the task inside a task-level transaction: its
// error rolls the task's transaction back, and the abort mode the error
// policy gives a deferred transaction ('B') runs the pass again from its
// task prefix: every record runs in the new transaction (the record
// counter the prefix counts is not part of the transaction's records) and
// the task suffix commits it.
TYPED_TEST(RecordCycle, AnErrorEndingTheTaskInItsTaskLevelTransactionRunsThePassAgain) {
  SQL_TABLE t("orders");
  this->fill(t, 4);
  this->transaction('T');
  this->record_suffix([this] { this->end_task_when(x_call(EXP_OP_EQ, {var(F_RECORDS), x_int(2)})); });
  WITH_ORDERS_VIEW(t, this->run(v));
  EXPECT_EQ(this->rig.log, (std::vector<std::string>{"TP", "RP1", "RS1", "RP2", "RS2", "TP", "RP1", "RS1", "RP2",
                                                     "RS2", "RP3", "RS3", "RP4", "RS4", "TS"}));
  EXPECT_EQ(this->exit_letter(), 0);
  EXPECT_EQ(this->batch->number(F_PASSES), 2);
  EXPECT_EQ(this->counter(), 4);
  EXPECT_EQ(this->shown.numbers, std::vector<int32_t>{124});
  EXPECT_EQ(this->ops.ctx.rt.in_transaction(255), 0);
  EXPECT_EQ(this->ids_left(t), (std::vector<int32_t>{1, 2, 3, 4}));
}

// The same error inside the record's own transaction: the suffix answers
// 'b' (its transaction began at the prefix), the prefix rolls it back and
// recovers ('r'): the record is undone and the cycle goes on with the
// next, to the task suffix.
TYPED_TEST(RecordCycle, AnErrorEndingTheTaskInTheRecordsTransactionUndoesTheRecordAndGoesOn) {
  SQL_TABLE t("orders");
  this->fill(t, 4);
  this->transaction('P');
  this->record_suffix([this] { this->end_task_when(x_call(EXP_OP_EQ, {var(F_RECORDS), x_int(2)})); });
  WITH_ORDERS_VIEW(t, this->run(v));
  EXPECT_EQ(this->rig.log,
            (std::vector<std::string>{"TP", "RP1", "RS1", "RP2", "RS2", "RP3", "RS3", "RP4", "RS4", "TS"}));
  EXPECT_EQ(this->exit_letter(), 0);
  EXPECT_EQ(this->batch->number(F_RECORDS), 4);
  EXPECT_EQ(this->counter(), 4);
  EXPECT_EQ(this->shown.numbers, std::vector<int32_t>{124});
  EXPECT_EQ(this->ops.ctx.rt.in_transaction(255), 0);
  EXPECT_EQ(this->ids_left(t), (std::vector<int32_t>{1, 2, 3, 4}));
}

// Events that arrive while a pass runs (one with the order's ID after
// each record) are collected and posted back in their order after it,
// ahead of what came later.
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
    this->task.events = &er.ev();
    // Events during the pass (the flag an expression), looked at after
    // every record.
    this->spec->batch_events = -this->batch->expr(x_bool(true));
    this->spec->per_check_expr = this->batch->expr(x_int(1));
    // The window system's pump, which the look after each record runs:
    // an event with the order's ID arrives at each; with the last record's
    // the user's action 50 comes as well, which stays queued (nothing looks
    // at the queue after the last record).
    for (int i = 1; i <= 1001; ++i) {
      EVENT_RIG::PUMP_STEP step;
      step.action = [this, i](EVENT_RIG& r) {
        EVENT_REC e = EVENT_RIG::rec(60);
        e.w(2) = id_of(this->rig.view);
        r.ev().event_post(e, 0, false, 0);
        if (i == 1001) r.ev().action_post(50);
      };
      step.result = 1;
      er.pump.push_back(step);
    }
    // The task suffix finds the queue without the collected events: the
    // action alone.
    int32_t queued_at_suffix = -1;
    this->rig.seen = [&](char level, char kind) {
      if (level == 'T' && kind == 'S') queued_at_suffix = er.ev().queue_count();
    };
    this->run(v);
    EXPECT_TRUE(er.pump.empty());
    EXPECT_EQ(queued_at_suffix, 1);
    EXPECT_EQ(this->counter(), 1001);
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
    this->rig.seen = nullptr;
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
  EXPECT_EQ(this->counter(), 3);
  EXPECT_EQ(this->rig.questions, 0);
  EXPECT_EQ(this->batch->number(F_PASSES), 1);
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
  // Outside it, a condition that stops holding (fewer than 2 passes, as
  // the task prefix counts them) ends the cycle after the pass the user
  // chose.
  this->rig = CYCLE_RIG{};
  this->batch_new(false);
  this->spec->repeat_expr = this->batch->expr(x_call(EXP_OP_LT, {var(F_PASSES), x_int(2)}));
  this->rig.answers = {6, 6, 6};
  WITH_ORDERS_VIEW(t, this->run(v));
  EXPECT_EQ(passes(), 2);
  EXPECT_EQ(this->batch->number(F_PASSES), 2);
  EXPECT_EQ(this->rig.questions, 2);
  // Started in range mode with a window: the range dialog, then the
  // first mode's pass without a question.
  this->rig = CYCLE_RIG{};
  this->batch_new(false);
  this->task.has_window = true;
  WITH_ORDERS_VIEW(t, this->run(v, 'R'));
  EXPECT_EQ(this->rig.dialogs, std::vector<char>{'R'});
  EXPECT_EQ(this->counter(), 3);
  EXPECT_EQ(this->rig.questions, 0);
  this->task.has_window = false;
  // Locate is not served by the cycle: message 146 on the status line and
  // the end.
  this->rig = CYCLE_RIG{};
  this->shown.clear();
  WITH_ORDERS_VIEW(t, this->run(v, 'L'));
  EXPECT_EQ(this->shown.numbers, std::vector<int32_t>{146});
  EXPECT_TRUE(this->rig.log.empty());
  // Create mode: no view is read, no group runs (the end condition stops
  // the records created after the third).
  this->rig = CYCLE_RIG{};
  this->two_groups();
  this->create_prefix(100);
  this->end_condition(x_call(EXP_OP_GE, {var(F_RECORDS), x_int(3)}), 'B');
  WITH_ORDERS_VIEW(t, this->run(v, 'C'));
  ASSERT_FALSE(this->rig.log.empty());
  EXPECT_EQ(this->rig.log.front(), "TP");
  EXPECT_EQ(this->batch->number(F_RECORDS), 3);
  for (const std::string& l : this->rig.log) EXPECT_NE(l[0], 'O');
  EXPECT_EQ(this->batch->number(F_UNITS), 0);
}

// Create mode with a delete condition (the order's ID is 2 or 3): the
// record prefix sets order n's ID, NAME and CITY on the blank record (ID 0
// when the prefix begins), the update unit inserts it, and a record to be
// deleted is read again unless its check verified it. The check of a view
// without links is not needed at the update under either lock letter, so
// nothing verifies the created records: order 2 is read again and deleted
// by its second suffix; order 3, deleted behind the task after its write,
// is found gone: message 103 once, and the task ends (pending code 47)
// before its suffix runs again. The end condition would stop the records
// before the fourth.
TYPED_TEST(RecordCycle, ACreatedRecordToBeDeletedIsReadAgainAndFoundGoneEndsTheTask) {
  SQL_TABLE t("orders");
  this->fill(t, 0);
  struct CASE {
    char lock;  // the task's lock letter
    std::vector<std::string> log;
    std::vector<int32_t> messages;
    int32_t pending;
    uint8_t exit;
  };
  const CASE cases[] = {
      {'N', {"TP", "RP0", "RS1", "RP0", "RS2", "RS2", "RP0", "RS3"}, {103}, 47, 't'},
      {'I', {"TP", "RP0", "RS1", "RP0", "RS2", "RS2", "RP0", "RS3"}, {103}, 47, 't'},
  };
  this->env_.rec.k.multi_user = true;
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.lock);
    this->rig = CYCLE_RIG{};
    this->shown.clear();
    this->batch_new(false);
    this->create_prefix();
    this->end_condition(x_call(EXP_OP_GE, {var(F_RECORDS), x_int(3)}), 'B');
    this->ops.ctx.rt.pending_code = 0;
    this->exit_letter() = 0;
    this->spec->delete_expr = this->batch->expr(
        x_call(EXP_OP_OR, {x_call(EXP_OP_EQ, {var(F_ID), x_int(2)}), x_call(EXP_OP_EQ, {var(F_ID), x_int(3)})}));
    // Order 3 goes as soon as it is written, before its check: the
    // database's trigger deletes it behind the task.
    ASSERT_TRUE(other_user_ddl<TypeParam>(this->dir_, kDeleteThreeOnInsert<TypeParam>));
    this->task.lock_letter = c.lock;
    this->hold_state = true;
    WITH_ORDERS_VIEW(t, this->run(v, 'C'));
    this->hold_state = false;
    EXPECT_EQ(this->rig.log, c.log);
    EXPECT_EQ(this->shown.numbers, c.messages);
    EXPECT_EQ(this->ops.ctx.rt.pending_code, c.pending);
    EXPECT_EQ(this->exit_letter(), c.exit);
    // Left in the table: order 1; 2 deleted by the task, 3 behind it.
    EXPECT_EQ(this->ids_left(t), std::vector<int32_t>{1});
    ASSERT_TRUE(other_user_sql<TypeParam>(this->dir_, "DELETE FROM orders WHERE \"ID\" = 1"));
  }
  EXPECT_TRUE(other_user_ddl<TypeParam>(this->dir_, "DROP TRIGGER orders_three_gone" +
                                                        std::string(std::is_same_v<TypeParam, SQLITE_GW> ? "" : " ON orders")));
  this->task.lock_letter = 'N';
  this->exit_letter() = 0;
  this->env_.rec.k.multi_user = false;
}

// A task without a main data source fetches nothing: each turn is a
// record, until an exit (or the end condition) stops the loop; a task that
// has a main source but no view sees no record.
TYPED_TEST(RecordCycle, WithoutAMainSourceTheLoopWalksRecordsUntilAnExit) {
  this->record_suffix([this] { this->end_task_when(x_call(EXP_OP_GE, {var(F_RECORDS), x_int(5)})); });
  this->task.view = nullptr;
  this->rig.view = nullptr;
  this->task.no_main = true;
  this->cycle('M');
  std::vector<std::string> want{"TP"};
  for (int i = 0; i < 5; ++i) {
    want.push_back("RP0");
    want.push_back("RS0");
  }
  EXPECT_EQ(this->rig.log, want);  // stopped by the exit: no task suffix
  EXPECT_EQ(this->counter(), 5);
  EXPECT_EQ(this->exit_letter(), EXIT_END_TASK);
  // A main source whose view is missing: the prefix and nothing else.
  this->rig = CYCLE_RIG{};
  this->exit_letter() = 0;
  this->task.no_main = false;
  this->cycle('M');
  EXPECT_EQ(this->rig.log, std::vector<std::string>{"TP"});
  EXPECT_EQ(this->counter(), 0);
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
