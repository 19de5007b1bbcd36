// The writes of a task's record over the real data layer (SQLite files and
// a throw-away PostgreSQL server): only what changed is written, a 'W' link
// without a record is created only when enabled, a link that moved after
// its old record was changed writes the old record back under its old key,
// and a main write that meets another user's change stops the links.
#include <libpq-fe.h>
#include <sqlite3.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/hooks/flwmtr.h"
#include "rt/view/sort_table.h"
#include "rt/view/task_sort.h"
#include "rt/view/temp_tables.h"
#include "rt/data_layer_install.h"
#include "rt/run/gctx.h"
#include "rt/run/rt.h"
#include "rt/task/rt_task.h"
#include "rt/view/link_read.h"
#include "rt/view/link_write.h"
#include "rt/view/view_hold.h"
#include "support/background_mode_scope.h"
#include "support/gw_kinds.h"
#include "support/monitor_file.h"
#include "support/startup_context.h"
#include "support/view_fixture.h"

namespace {

// The write events of the activity log (code, start or end), by their
// lines' texts.
std::vector<std::pair<int32_t, int32_t>> write_events(const MONITOR_FILE& log) {
  static const std::map<std::string, std::pair<int32_t, int32_t>> events = {
      {"Starts Update", {28, FLWMTR_START}}, {"Ends Update", {28, FLWMTR_END}},
      {"Starts Delete", {29, FLWMTR_START}}, {"Ends Delete", {29, FLWMTR_END}},
      {"Starts Insert", {30, FLWMTR_START}}, {"Ends Insert", {30, FLWMTR_END}},
  };
  std::vector<std::pair<int32_t, int32_t>> out;
  for (const std::string& t : log.texts())
    if (auto it = events.find(t); it != events.end()) out.push_back(it->second);
  return out;
}

void other_sql_sqlite(const std::string& loc, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(loc.c_str(), &db), SQLITE_OK);
  sqlite3_busy_timeout(db, 5000);
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
  sqlite3_close(db);
}
void other_sql_pg(const std::string& loc, const std::string& sql) {
  PGconn* c = PQconnectdb(loc.c_str());
  PGresult* r = PQexec(c, sql.c_str());
  EXPECT_EQ(PQresultStatus(r), PGRES_COMMAND_OK) << sql << PQerrorMessage(c);
  PQclear(r);
  PQfinish(c);
}

template <class G>
class LinkWrite : public SQL_GW_FIXTURE {
 protected:
  LinkWrite() : SQL_GW_FIXTURE(G::module) {}
  std::string location_of(const std::string& db) override { return G::location(this->dir_, db); }
  void SetUp() override {
    std::string why;
    if (!G::available(&why)) GTEST_SKIP() << why;
    G::clean();
    SQL_GW_FIXTURE::SetUp();
    // The runtime's answers to the data layer over the fixture's recorded
    // ones (its background mode, the running task's exit code).
    fm_services_install();
    // The activity log on the settings of the thread's data layer.
    log = std::make_unique<MONITOR_FILE>(this->env_.rec);
  }
  void TearDown() override {
    log.reset();
    if (this->a) SQL_GW_FIXTURE::TearDown();
  }
  void other(const std::string& sql) {
    if constexpr (std::is_same_v<G, SQLITE_GW>) other_sql_sqlite(this->location, sql);
    else other_sql_pg(this->location, sql);
  }
  ROWS rows(const char* table) { return G::raw(this->location, table); }
  void fill(SQL_TABLE& t, const std::vector<std::tuple<int, const char*, const char*>>& r) {
    SQL_VIEW v(t);
    ASSERT_EQ(this->open_view(*this->a, t, v), 0);
    this->insert_rows(*this->a, v, r);
    this->close_view(*this->a, t, v);
    ASSERT_EQ(fm_datafile_open(*this->a, &t.ofr, nullptr, 'W', 'W', 'N'), 0);
  }
  // An online task over items (ID, NAME, CITY) with a link of kind `kind`
  // to cities (ID, NAME, CITY) located by the items' city.
  VIEW_DEF task(SQL_TABLE& items, SQL_TABLE& cities, char kind) {
    fill(items, {{1, "Anna", "Oslo"}, {2, "Bert", "Rome"}});
    fill(cities, {{1, "Norway", "Oslo"}, {2, "Italy", "Rome"}});
    VIEW_DEF d;
    d.task_kind = 'O';
    d.main_ref = 1;
    d.main_table = &items.ofr;
    d.virtual_table = &virt.ofr;
    d.tables = {VIEW_TABLE{1, 'W', 'N', 'N', 'W'}, VIEW_TABLE{2, 'W', 'N', 'N', 'W'}};
    VIEW_FIELD id, name, city, lid, lname, lcity;
    id.column = 1;
    name.column = 2;
    city.column = 3;
    lid.source = lname.source = lcity.source = 1;
    lid.column = 1;
    lname.column = 2;
    lcity.column = 3;
    lcity.locate_from = lcity.locate_to = 9;
    VIEW_FIELD found;
    found.kind = 'V';
    found.column = 1;
    d.fields = {id, name, city, lid, lname, lcity, found};
    VIEW_LINK l;
    l.kind = kind;
    l.table_ref = 2;
    l.table = &cities.ofr;
    l.first_field = 3;
    l.field_count = 3;
    l.key = 1;
    d.links.push_back(l);
    d.steps = {VIEW_STEP{1, 0}, VIEW_STEP{1, 1}, VIEW_STEP{1, 2}, VIEW_STEP{3, 0}};
    eval.ref(9, 2);
    return d;
  }
  // The task at its first record with its link read, kept as read
  // (started: the view started already).
  void start(TASK_VIEW& v, LINK_WRITE_STATE& st, bool started = false) {
    eval.view = &v;
    if (!started) {
      ASSERT_EQ(test_view_start(v, eval), 1);
    }
    ASSERT_EQ(v.view_open_at(0, 0, nullptr), 0);
    ASSERT_EQ(v.view_scan_run(), 1);
    v.view_cursor_close();
    link_write_init(v, st);
    LINK_READ_STATE rs;
    link_read(v, st, rs);
    link_write_keep(v, st, 0);
  }
  void link_read(TASK_VIEW& v, LINK_WRITE_STATE& st, LINK_READ_STATE& rs) {
    view_link_fetch(v, rs, 0);
    link_write_keep(v, st, 1);
  }
  void put(TASK_VIEW& v, LINK_WRITE_STATE& st, int32_t f, int32_t size, const char* text) {
    uint8_t* s = nullptr;
    test_put_alpha(v.field_value(f, &s), size, text);
    if (s) *s = 0;
    link_write_mark(v, st, f);
  }
  void stop(TASK_VIEW& v) {
    v.view_cursor_close();
    v.view_crsrs_undefine();
    v.view_crsrs_release('n');
  }

  VIEW_VIRTUALS virt;
  TEST_VIEW_EVAL eval;
  std::unique_ptr<MONITOR_FILE> log;
};

using SQL_GATEWAYS = ::testing::Types<SQLITE_GW, PG_GW>;
TYPED_TEST_SUITE(LinkWrite, SQL_GATEWAYS, GW_NAMES);

TYPED_TEST(LinkWrite, NothingChangedWritesNothingAndSendsNoEvents) {
  SQL_TABLE items("items"), cities("cities");
  VIEW_DEF d = this->task(items, cities, 'R');
  TASK_VIEW v(&d, &this->eval, this->a.get());
  LINK_WRITE_STATE st;
  this->start(v, st);
  EXPECT_EQ(record_needs_write(v, st, 'u'), 0);
  EXPECT_EQ(record_changed(v, st), 0);
  EXPECT_EQ(links_write(v, st, 'u'), 0);
  EXPECT_TRUE(write_events(*this->log).empty());
  // Nothing went to the database: another user's change stands.
  this->other("UPDATE items SET \"NAME\" = 'Other' WHERE \"ID\" = 1");
  EXPECT_EQ(links_write(v, st, 'u'), 0);
  EXPECT_EQ(this->rows("items")[0], "1:Other:Oslo");
  this->stop(v);
}

TYPED_TEST(LinkWrite, OnlyTheChangedColumnsOfMainAndLinkAreWritten) {
  SQL_TABLE items("items"), cities("cities");
  VIEW_DEF d = this->task(items, cities, 'R');
  TASK_VIEW v(&d, &this->eval, this->a.get());
  LINK_WRITE_STATE st;
  this->start(v, st);
  // Another user changes the columns the task leaves alone.
  this->other("UPDATE items SET \"CITY\" = 'Bergen' WHERE \"ID\" = 1");
  this->other("UPDATE cities SET \"CITY\" = 'Christ' WHERE \"ID\" = 1");
  this->put(v, st, 1, 10, "Anne");
  this->put(v, st, 4, 10, "Noreg");
  EXPECT_EQ(record_changed(v, st), 1);
  EXPECT_EQ(record_needs_write(v, st, 'u'), 1);
  EXPECT_EQ(links_write(v, st, 'u'), 0);
  EXPECT_EQ(this->rows("items")[0], "1:Anne:Bergen");
  EXPECT_EQ(this->rows("cities")[0], "1:Noreg:Christ");
  EXPECT_EQ(write_events(*this->log), (std::vector<std::pair<int32_t, int32_t>>{{28, 1}, {28, 2}}));
  // Written: nothing is left to write.
  EXPECT_EQ(record_changed(v, st), 0);
  EXPECT_EQ(record_needs_write(v, st, 'u'), 0);
  // Delete sends its own events and removes the main record only.
  this->log->clear();
  EXPECT_EQ(links_write(v, st, 'd'), 0);
  EXPECT_EQ(this->rows("items"), (ROWS{"2:Bert:Rome"}));
  EXPECT_EQ(this->rows("cities").size(), 2u);
  EXPECT_EQ(write_events(*this->log), (std::vector<std::pair<int32_t, int32_t>>{{29, 1}, {29, 2}}));
  this->stop(v);
}

// A read link whose table the task opened for reading (its cursor without
// the update option): its stored fields are written back like any link's.
// A store that leaves the record as read writes nothing; one that changes
// it is refused by the data layer (23: the operation is not allowed for the
// view), which hands the code to the running task, keeps the row and
// leaves the change unwritten.
TYPED_TEST(LinkWrite, AReadLinksChangedRecordIsWrittenAndRefusedByATableOpenedForReading) {
  SQL_TABLE items("items"), cities("cities");
  VIEW_DEF d = this->task(items, cities, 'R');
  d.tables[1].access = 'R';
  TASK_VIEW v(&d, &this->eval, this->a.get());
  LINK_WRITE_STATE st;
  this->start(v, st);
  ASSERT_FALSE(v.links[0].crsr->rec.options.is_flag_set(OPT_UPDATE));
  this->put(v, st, 4, 10, "Norway");
  EXPECT_EQ(record_changed(v, st), 1);
  EXPECT_EQ(links_write(v, st, 'u'), 0);
  EXPECT_EQ(record_changed(v, st), 0);
  this->put(v, st, 4, 10, "Noreg");
  EXPECT_EQ(record_needs_write(v, st, 'u'), 1);
  GCTX running{7.0};
  RT_TASK task;
  running.tree.cur.rt = &task;
  this->a->owner = &running;
  BACKGROUND_MODE_SCOPE background(true);
  this->a->fm_opts_push('T', 'o');
  const int32_t r = links_write(v, st, 'u');
  this->a->fm_opts_pop();
  // The policy's answer to a refused operation: the abort of the task.
  EXPECT_EQ(r, EXIT_CODE_ABORT);
  EXPECT_EQ(running.rt.pending_code, 23);
  EXPECT_EQ(running.rt.exit_letter, EXIT_ABORT);
  EXPECT_EQ(this->rows("cities")[0], "1:Norway:Oslo");
  EXPECT_EQ(record_changed(v, st), 1);
  this->a->owner = nullptr;
  running.tree.cur.rt = nullptr;
  this->stop(v);
}

// The record undone: the main record and the link's go back to their
// records as read, values and null flags, and nothing is left to write.
TYPED_TEST(LinkWrite, TheRecordsAsReadComeBackWhenTheRecordIsUndone) {
  SQL_TABLE items("items"), cities("cities");
  VIEW_DEF d = this->task(items, cities, 'R');
  TASK_VIEW v(&d, &this->eval, this->a.get());
  LINK_WRITE_STATE st;
  this->start(v, st);
  auto alpha = [&v](int32_t f) {
    uint8_t* s = nullptr;
    const uint8_t* p = v.field_value(f, &s);
    return std::string(reinterpret_cast<const char*>(p), 10) + (s && *s ? "/null" : "");
  };
  const std::string name = alpha(1), city = alpha(4);
  this->put(v, st, 1, 10, "Anne");
  this->put(v, st, 4, 10, "Noreg");
  uint8_t* null_flag = nullptr;
  v.field_value(2, &null_flag);
  ASSERT_NE(null_flag, nullptr);
  *null_flag = 1;
  ASSERT_NE(alpha(1), name);
  link_write_restore(v, st);
  EXPECT_EQ(alpha(1), name);
  EXPECT_EQ(alpha(4), city);
  EXPECT_EQ(*null_flag, 0);
  // The changed bytes are the caller's: once cleared, the undone record
  // writes nothing and the table keeps its row.
  if (v.main) v.main->changed = 0;
  for (LINK_VIEW& lv : v.links) lv.changed = 0;
  st.stored.assign(st.stored.size(), 0);
  EXPECT_EQ(record_changed(v, st), 0);
  EXPECT_EQ(links_write(v, st, 'u'), 0);
  EXPECT_EQ(this->rows("items")[0], "1:Anna:Oslo");
  this->stop(v);
}

TYPED_TEST(LinkWrite, AWriteLinkWithoutARecordIsCreatedOnlyWhenEnabled) {
  SQL_TABLE items("items"), cities("cities");
  VIEW_DEF d = this->task(items, cities, 'W');
  TASK_VIEW v(&d, &this->eval, this->a.get());
  LINK_WRITE_STATE st;
  this->start(v, st);
  // A city the table does not hold: the link finds nothing.
  LINK_READ_STATE rs;
  this->put(v, st, 2, 8, "Paris");
  // Found, its fields are the record's; missing, the task may create it.
  EXPECT_EQ(v.links[0].key.is_null, 0);
  EXPECT_EQ(link_field_creates(v, 4), 0);
  d.links[0].kind = 'A';  // an 'A' link creates whatever it holds
  EXPECT_EQ(link_field_creates(v, 4), 1);
  d.links[0].kind = 'W';
  this->link_read(v, st, rs);
  ASSERT_EQ(v.links[0].key.is_null, 1);
  for (int32_t f : {3, 4, 5}) EXPECT_EQ(link_field_creates(v, f), 1) << f;
  EXPECT_EQ(link_field_creates(v, 1), 0);  // a main field
  EXPECT_EQ(link_field_creates(v, 6), 0);  // a virtual one
  uint8_t* s = nullptr;
  test_put_num(v.field_value(3, &s), 4, 3);
  this->put(v, st, 4, 10, "France");
  this->put(v, st, 5, 8, "Paris");
  for (uint8_t enabled : {0, 1}) {
    SCOPED_TRACE(static_cast<int>(enabled));
    st.enabled[0] = enabled;
    EXPECT_EQ(links_write(v, st, 'u'), 0);
    EXPECT_EQ(this->rows("cities").size(), enabled ? 3u : 2u);
  }
  EXPECT_EQ(this->rows("cities")[2], "3:France:Paris");
  EXPECT_EQ(this->rows("items")[0], "1:Anna:Paris");
  this->stop(v);
}

// An 'A' link whose record cannot be created (its number is another
// city's: a duplicate key): the write answers the data layer's final status
// instead of success, hands the duplicate (5) to the running task when
// failures are reported to it (its pending exit code, and the letter of the
// final status), adds no row, and keeps the link's fields as not written.
TYPED_TEST(LinkWrite, ALinkInsertThatFailsAsADuplicateIsReportedNotTakenAsWritten) {
  SQL_TABLE items("items"), cities("cities");
  VIEW_DEF d = this->task(items, cities, 'A');
  TASK_VIEW v(&d, &this->eval, this->a.get());
  LINK_WRITE_STATE st;
  this->start(v, st);
  LINK_READ_STATE rs;
  this->put(v, st, 2, 8, "Paris");
  this->link_read(v, st, rs);
  ASSERT_EQ(v.links[0].key.is_null, 1);
  uint8_t* s = nullptr;
  test_put_num(v.field_value(3, &s), 4, 1);  // the number of Norway
  this->put(v, st, 4, 10, "France");
  this->put(v, st, 5, 8, "Paris");
  // The context the data layer reports to, with its current runtime task.
  GCTX running{7.0};
  RT_TASK task;
  running.tree.cur.rt = &task;
  this->a->owner = &running;
  // As in a background run: the data layer's report of an unlisted code
  // is logged and the run goes on (interactively it ends the engine).
  BACKGROUND_MODE_SCOPE background(true);
  const ROWS cities_before = this->rows("cities");
  // Failures reported to the task, as a task's run sets them.
  this->a->fm_opts_push('T', 'o');
  const int32_t r = links_write(v, st, 'u');
  this->a->fm_opts_pop();
  EXPECT_NE(r, 0);
  EXPECT_EQ(running.rt.pending_code, 5);
  // The final status's letter: finish, abort or end of the task.
  const std::map<int32_t, uint8_t> letters = {
      {EXIT_CODE_FINISH, EXIT_FINISH}, {EXIT_CODE_ABORT, EXIT_ABORT}, {EXIT_CODE_END, EXIT_END_TASK}};
  ASSERT_EQ(letters.count(r), 1u) << r;
  EXPECT_EQ(running.rt.exit_letter, letters.at(r));
  EXPECT_EQ(st.result, r);
  EXPECT_EQ(this->rows("cities"), cities_before);
  EXPECT_EQ(record_changed(v, st), 1);  // the link's fields were not written
  // Without the report to the task the code still comes back.
  running.rt.pending_code = 0;
  running.rt.exit_letter = 0;
  EXPECT_NE(links_write(v, st, 'u'), 0);
  EXPECT_EQ(running.rt.pending_code, 0);
  EXPECT_EQ(running.rt.exit_letter, 0);
  EXPECT_EQ(this->rows("cities"), cities_before);
  this->a->owner = nullptr;
  running.tree.cur.rt = nullptr;
  this->stop(v);
}

TYPED_TEST(LinkWrite, ALinkThatMovedWritesItsOldRecordUnderTheOldKey) {
  SQL_TABLE items("items"), cities("cities");
  VIEW_DEF d = this->task(items, cities, 'R');
  TASK_VIEW v(&d, &this->eval, this->a.get());
  LINK_WRITE_STATE st;
  this->start(v, st);
  // Oslo's record changed, then the item moves to Rome.
  this->put(v, st, 4, 10, "Noreg");
  link_write_leave(v, st, 0);
  this->put(v, st, 2, 8, "Rome");
  LINK_READ_STATE rs;
  view_link_fetch(v, rs, 0);
  link_write_keep(v, st, 1);
  EXPECT_EQ(record_needs_write(v, st, 'u'), 1);
  const std::vector<uint8_t> before = v.links[0].crsr->values;
  EXPECT_EQ(links_write(v, st, 'u'), 0);
  EXPECT_EQ(this->rows("cities"), (ROWS{"1:Noreg:Oslo", "2:Italy:Rome"}));
  EXPECT_EQ(this->rows("items")[0], "1:Anna:Rome");
  // The current buffers are those of the new link record.
  EXPECT_EQ(v.links[0].crsr->values, before);
  this->stop(v);
}

// A column whose definition names a companion (a date field's date-time
// pair: its time field) is written only with that companion: a task that
// holds the one column without the other is refused with 43 and exit
// letter 'f', and nothing is written; with both it writes.
TYPED_TEST(LinkWrite, AColumnIsWrittenOnlyWithItsCompanion) {
  SQL_TABLE items("items"), cities("cities");
  VIEW_DEF full = this->task(items, cities, 'R');
  DSRC_DEF& def = items.src.d;
  def.fields[1].datetime_link = &def.fields[2];
  EXPECT_EQ(link_write_companion(&def, 1), 2);
  EXPECT_EQ(link_write_companion(&def, 0), -1);
  EXPECT_EQ(link_write_companion(&def, 2), -1);
  EXPECT_EQ(link_write_companion(&def, 3), -1);
  EXPECT_EQ(link_write_companion(nullptr, 1), -1);
  {
    // ID and NAME only.
    VIEW_DEF d = full;
    d.fields = {full.fields[0], full.fields[1]};
    d.links.clear();
    d.tables.resize(1);
    d.steps = {VIEW_STEP{1, 0}, VIEW_STEP{1, 1}};
    TASK_VIEW v(&d, &this->eval, this->a.get());
    LINK_WRITE_STATE st;
    this->eval.view = &v;
    ASSERT_EQ(test_view_start(v, this->eval), 1);
    ASSERT_EQ(v.view_open_at(0, 0, nullptr), 0);
    ASSERT_EQ(v.view_scan_run(), 1);
    v.view_cursor_close();
    link_write_init(v, st);
    link_write_keep(v, st, 0);
    this->put(v, st, 1, 10, "Anne");
    EXPECT_EQ(links_write(v, st, 'u'), 43);
    EXPECT_EQ(v.exit_letter, 'f');
    EXPECT_EQ(this->rows("items")[0], "1:Anna:Oslo");
    this->stop(v);
  }
  TASK_VIEW v(&full, &this->eval, this->a.get());
  LINK_WRITE_STATE st;
  this->start(v, st);
  this->put(v, st, 1, 10, "Anne");
  EXPECT_EQ(links_write(v, st, 'u'), 0);
  EXPECT_EQ(this->rows("items")[0], "1:Anne:Oslo");
  this->stop(v);
  def.fields[1].datetime_link = nullptr;
}

// A main record another user deleted gives the data layer's 6: the links,
// the sort rows and the position stay as they were. A sound write goes on
// to the rows of the table sort the view is read through, found by the
// position kept before the write.
TYPED_TEST(LinkWrite, AFailedMainWriteStopsTheLinksAndTheSortRows) {
  SQL_TABLE items("items"), cities("cities");
  VIEW_DEF d = this->task(items, cities, 'R');
  TASK_VIEW v(&d, &this->eval, this->a.get());
  LINK_WRITE_STATE st;
  // A table sort on NAME in the view's database, filled before the task
  // stands on its first record.
  this->eval.view = &v;
  ASSERT_EQ(test_view_start(v, this->eval), 1);
  TEMP_TABLES tables;
  SORT_ENV env;
  env.fm = this->a.get();
  env.database = "SALES";
  env.tables = &tables;
  SORT_TABLE* sort = nullptr;
  ASSERT_EQ(SORT_TABLE::run(v, {SORT_SEG{1, 0, 0}}, env, &sort), 0);
  this->start(v, st, true);
  // The view and the sort hang from the current task of a context: the
  // runtime's own writes of the sort rows reach that sort.
  GCTX running{7.0};
  RT_TASK task;
  VIEW_HOLD hold;
  TASK_SORTS sorts;
  struct HUNG {
    RT_TASK& task;
    VIEW_HOLD& hold;
    SORT_TABLE* sort;
    ~HUNG() {
      task.sorts = nullptr;
      task.views = nullptr;
      (void)hold.view.release();
      SORT_TABLE::free(sort);
    }
  } hung{task, hold, sort};
  hold.view.reset(&v);
  task.views = &hold;
  sorts.stack.push_back(sort);
  task.sorts = &sorts;
  running.tree.cur.rt = &task;
  GCTX_USE use(&running);
  // The row of record 1 found: the count of what differs from the record as
  // the view holds it (its sort value, and the position when the view's
  // is another).
  VAL_BUF at{};
  VAL_BUF::setup(&at, v.main->position.size);
  VAL_BUF::assign(&at, &v.main->position);
  auto row_differences = [&] {
    int32_t count = -1;
    EXPECT_EQ(sort->row_locate(v, &at, &count, 'd', 0), 1);
    return count;
  };
  st.sort_key_count = 1;
  this->put(v, st, 1, 10, "Anne");
  EXPECT_EQ(row_differences(), 1);
  EXPECT_EQ(links_write(v, st, 'u'), 0);
  EXPECT_EQ(row_differences(), 0);  // the row followed the write
  EXPECT_TRUE(VAL_BUF::equal(&v.position, &v.main->position));
  this->other("DELETE FROM items WHERE \"ID\" = 1");
  v.position.is_null = 1;
  this->put(v, st, 1, 10, "Anja");
  this->put(v, st, 4, 10, "Noreg");
  EXPECT_EQ(row_differences(), 2);
  EXPECT_EQ(links_write(v, st, 'u'), 10001);  // the data layer's final status of a record gone (6)
  EXPECT_EQ(this->rows("cities")[0], "1:Norway:Oslo");
  EXPECT_EQ(row_differences(), 2);  // the row kept the name written before
  EXPECT_EQ(v.position.is_null, 1);
  EXPECT_EQ(record_changed(v, st), 1);  // nothing was taken as written
  running.tree.cur.rt = nullptr;
  VAL_BUF::free(&at);
  this->stop(v);
}

// In multi-user mode a task that verifies its records has the data layer
// compare, in the write itself, the record as read with the row as stored
// (the columns the task writes): a row another user changed since the read
// is not overwritten (6 from the data layer, the task's final status
// 10001); a change to a column the task does not write lets the write
// through; single-user mode writes without the check.
TYPED_TEST(LinkWrite, AWriteOverARowAnotherUserChangedSinceTheReadIsRefused) {
  struct CASE {
    const char* what;
    bool multi_user;
    const char* other;  // the other user's statement between read and write
    int32_t result;
    const char* row;    // row 1 afterwards
  };
  const CASE cases[] = {
      {"the written column changed", true, "UPDATE items SET \"NAME\" = 'Other' WHERE \"ID\" = 1", 10001,
       "1:Other:Oslo"},
      {"another column changed", true, "UPDATE items SET \"CITY\" = 'Bergen' WHERE \"ID\" = 1", 0, "1:Mine:Bergen"},
      {"the written column set to NULL", true, "UPDATE items SET \"NAME\" = NULL WHERE \"ID\" = 1", 10001, "1::Oslo"},
      {"single-user mode", false, "UPDATE items SET \"NAME\" = 'Other' WHERE \"ID\" = 1", 0, "1:Mine:Oslo"},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    this->env_.rec.k.multi_user = c.multi_user;
    SQL_TABLE items("items"), cities("cities");
    VIEW_DEF d = this->task(items, cities, 'R');
    d.lock_letter = 'B';
    TASK_VIEW v(&d, &this->eval, this->a.get());
    LINK_WRITE_STATE st;
    this->start(v, st);
    ASSERT_NE(v.serving(), nullptr);
    EXPECT_EQ(v.serving()->rec.check_letter, c.multi_user ? 'U' : 'N');
    this->other(c.other);
    this->put(v, st, 1, 10, "Mine");
    EXPECT_EQ(links_write(v, st, 'u'), c.result);
    EXPECT_EQ(this->rows("items")[0], c.row);
    this->stop(v);
    fm_datafile_close(*this->a, &items.ofr);
    fm_datafile_close(*this->a, &cities.ofr);
    this->other("DROP TABLE items");
    this->other("DROP TABLE cities");
  }
  this->env_.rec.k.multi_user = false;
}

// The read of a link whose record another context holds: tried again for
// "RetryOperationTime" (an injected clock, 250 ms a reading; each try of
// the data layer waits its own round for the lock), then exit 'h'
// with the link's fields at their defaults and the success field at 1; once
// the record is free the read finds it.
int64_t g_now = 0;
int32_t g_sleeps = 0;

TYPED_TEST(LinkWrite, ALockedLinkIsTriedAgainForTheRetryTimeThenHeld) {
  this->env_.rec.k.multi_user = true;
  SQL_TABLE items("items"), cities("cities");
  VIEW_DEF d = this->task(items, cities, 'R');
  VIEW_TEST_POINTS clock;
  clock.ticks_ms = [] { return g_now += 250; };
  clock.sleep_ms = [](int32_t) { ++g_sleeps; };
  const VIEW_TEST_POINTS saved_clock = view_test_points_set(clock);
  ASSERT_TRUE(this->env_.rec.apply_runtime_settings("RetryOperationTime=1", false));
  ASSERT_EQ(this->env_.rec.retry_operation_time(), 1);
  TASK_VIEW v(&d, &this->eval, this->a.get());
  LINK_WRITE_STATE st;
  this->start(v, st);
  auto text = [&v](int32_t f) {
    uint8_t* s = nullptr;
    std::string c(reinterpret_cast<const char*>(v.field_value(f, &s)), 10);
    while (!c.empty() && (c.back() == ' ' || c.back() == 0)) c.pop_back();
    return c;
  };
  auto success = [&v] {
    uint8_t* s = nullptr;
    return test_get_num(v.field_value(6, &s));
  };
  ASSERT_EQ(text(4), "Norway");
  // The other context holds Oslo's record.
  SQL_TABLE t2("cities");
  ASSERT_EQ(fm_datafile_open(*this->b, &t2.ofr, nullptr, 'W', 'W', 'N'), 0);
  SQL_VIEW vb(t2, 0);
  vb.rec.options.set_flag(OPT_LOCK);
  ASSERT_EQ(this->open_view(*this->b, t2, vb), 0);
  ASSERT_EQ(this->b->fm_exec('o', &vb.rec, 1), 0);
  ASSERT_EQ(this->b->fm_exec('F', &vb.rec, 1), 0);
  ASSERT_EQ(vb.id(), 1);
  v.lock_mode = 1;
  LINK_READ_STATE rs;
  rs.success[0] = 6;
  g_now = 0;
  g_sleeps = 0;
  const int32_t r = view_link_fetch(v, rs, 0);
  EXPECT_TRUE(r == LINK_READ_LOCKED || r == LINK_READ_EXIT) << r;
  EXPECT_EQ(rs.exit_letter, 'h');
  EXPECT_GE(g_now, 1000);          // tried for the whole retry time
  EXPECT_LE(g_now, 1000 + 500);    // and no longer
  EXPECT_EQ(g_sleeps, 4) << g_now;  // readings at 250, 500, 750 and 1000 ms try again
  EXPECT_EQ(text(4), "");          // the link's fields at their defaults
  EXPECT_EQ(success(), 1);
  // Released: the next read finds the record.
  vb.rec.options2.set_flag(OPT2_NO_TRANS);
  EXPECT_EQ(this->b->fm_exec('u', &vb.rec, 1), 0);
  this->b->fm_exec('c', &vb.rec, 1);
  this->close_view(*this->b, t2, vb);
  rs = LINK_READ_STATE{};
  rs.success[0] = 6;
  EXPECT_EQ(view_link_fetch(v, rs, 0), LINK_READ_OK);
  EXPECT_EQ(text(4), "Norway");
  EXPECT_EQ(success(), 0);
  EXPECT_EQ(rs.exit_letter, 0);
  v.view_locks_release(0, 0, 0);
  v.link_locks_release();
  this->stop(v);
  view_test_points_set(saved_clock);
  this->env_.rec.k.multi_user = false;
}

}  // namespace
