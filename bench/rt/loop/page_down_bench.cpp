// Pages down through 100,000 rows of a SQLite table, 10 a page, in an
// online task driven by the scripted screen (action 67 per page), beside
// fetching the same pages with a raw sqlite3 keyset query. Items are pages.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <string>

#include "rt/services_install.h"
#include "rt/view/pos_cache.h"
#include "support/event_rig.h"
#include "support/fake_screen.h"
#include "support/online_view.h"
#include "support/sql_gw_fixture.h"
#include "support/view_fixture.h"

namespace {

// Each benchmark builds its own WORLD, so both page over an identically filled table and the
// filling stays outside the timed loops. The online side makes a new view, cache, task and screen
// in every iteration, linked by pointers, and their setup is timed along with the paging. The raw
// side keeps one prepared statement for the whole run and only rebinds it. Both count pages in the
// same way, which makes their items per second comparable.
constexpr int kRows = 100000;
constexpr int kPerPage = 10;
constexpr int kPages = kRows / kPerPage;

// The data layer over one SQLite database holding the table.
class WORLD : public SQL_GW_FIXTURE {
 public:
  WORLD() : SQL_GW_FIXTURE("QNSQLITE") {
    // The data layer asks its services of the engine's layers.
    engine_services_install();
    SetUp();
    rig = std::make_unique<EVENT_RIG>();
    env_.rec.base.bind_env();
    env_main_set(&env_.rec);
    rig->push_level({});
    // The table made by the gateway, filled through raw SQLite.
    fm_datafile_open(*a, &tb.ofr, nullptr, 'W', 'N', 'N');
    fm_datafile_close(*a, &tb.ofr);
    sqlite3* db = nullptr;
    sqlite3_open(location.c_str(), &db);
    // One transaction spans all the inserts; without it SQLite would commit each of the 100,000
    // rows separately and the setup would take far longer.
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO \"items\" (\"ID\", \"NAME\", \"CITY\") VALUES (?, ?, 'Oslo')", -1, &s, nullptr);
    for (int i = 1; i <= kRows; ++i) {
      std::string name = "N";
      name += std::to_string(i);
      sqlite3_bind_int(s, 1, i);
      // SQLITE_TRANSIENT has SQLite copy the text, since the binding outlives name, which is gone
      // at the end of each pass.
      sqlite3_bind_text(s, 2, name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_step(s);
      sqlite3_reset(s);
    }
    sqlite3_finalize(s);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  ~WORLD() override {
    // The rig goes before TearDown; left to member destruction, it would outlive the fixture's
    // teardown.
    rig.reset();
    TearDown();
  }
  // No test runner drives this fixture: the constructor and destructor call SetUp and TearDown
  // themselves.
  void TestBody() override {}
  FM_CTX& ctx() { return *a; }
  const std::string& file() const { return location; }
  std::string location_of(const std::string& db) override { return dir_.path() + "/" + db + ".db"; }

  VIEW_DEF def() { return online_view_def(&tb.ofr, &virt.ofr, 'R'); }

  SQL_TABLE tb{"items"};
  VIEW_VIRTUALS virt;
  TEST_VIEW_EVAL eval;
  std::unique_ptr<EVENT_RIG> rig;
};

void BM_OnlinePageDown(benchmark::State& state) {
  WORLD w;
  fm_datafile_open(w.ctx(), &w.tb.ofr, nullptr, 'R', 'W', 'N');
  VIEW_DEF d = w.def();
  int64_t pages = 0;
  int32_t last = 0;
  for (auto _ : state) {
    TASK_VIEW v(&d, &w.eval, &w.ctx());
    test_view_start(v, w.eval);
    POS_CACHE cache(0, 0);
    ONLINE_TASK t;
    t.view = &v;
    t.events = &w.rig->ev();
    t.cache = &cache;
    v.pos_cache = &cache;
    t.rows_per_page = kPerPage;
    t.index_flags = 0;
    t.ops = {LOOP_OP{OP_FIELD, 0}};
    t.fields.resize(3);
    t.fields[0].control = 0;
    FAKE_SCREEN screen(kPerPage);
    screen.row_text = [](ONLINE_TASK&) { return std::string(); };
    // The first page needs no action, so 9,999 actions reach page 10,000, whose first row is 1 +
    // 9,999 * 10 = 99,991, the value checked after the loop.
    for (int p = 1; p < kPages; ++p) screen.then(67);
    screen.then(14, [&](ONLINE_TASK& task) {
      uint8_t* st = nullptr;
      last = test_get_num(task.view->field_value(0, &st));
    });
    t.online_loop();
    pages += kPages;
    // The cursors are given up while the view still exists, as the next iteration builds another
    // over the same data layer.
    v.view_crsrs_undefine();
    v.view_crsrs_release('n');
  }
  // 67 keeps the current row: the first of the last page.
  if (last != kRows - kPerPage + 1) state.SkipWithError("the pages did not reach the last one");
  state.SetItemsProcessed(pages);
  fm_datafile_close(w.ctx(), &w.tb.ofr);
}

void BM_RawKeysetPages(benchmark::State& state) {
  WORLD w;
  sqlite3* db = nullptr;
  sqlite3_open(w.file().c_str(), &db);
  sqlite3_stmt* s = nullptr;
  // The limit repeats kPerPage as a literal, so the two have to change together.
  sqlite3_prepare_v2(db, "SELECT rowid, \"ID\", \"NAME\", \"CITY\" FROM \"items\" WHERE \"ID\" > ? ORDER BY \"ID\" LIMIT 10", -1,
                     &s, nullptr);
  int64_t pages = 0;
  int64_t sum = 0;
  for (auto _ : state) {
    // IDs start at 1, so 0 selects rows 1 to 10; last is then 10 and the next query gives 11 to
    // 20. After row 100,000 one more query finds nothing and ends the pass, uncounted.
    int last = 0;
    for (;;) {
      sqlite3_bind_int(s, 1, last);
      int n = 0;
      while (sqlite3_step(s) == SQLITE_ROW) {
        last = sqlite3_column_int(s, 1);
        sum += sqlite3_column_bytes(s, 2);
        ++n;
      }
      // A stepped statement must be reset before last can be bound again.
      sqlite3_reset(s);
      if (n == 0) break;
      ++pages;
    }
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(pages);
  sqlite3_finalize(s);
  sqlite3_close(db);
}

BENCHMARK(BM_OnlinePageDown)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawKeysetPages)->Unit(benchmark::kMillisecond);

}  // namespace

