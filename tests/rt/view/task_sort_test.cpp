// The sorts of a task's view over real databases (SQLite and a throw-away
// PostgreSQL server): a sort on columns of the main table runs as a
// temporary key of its definition, stripped again at the close; a sort on a
// virtual field through a table in the temporary database; sorts stack and
// go newest first; the rows of a sort table follow the writes of the
// records they stand for.
#include <algorithm>
#include <numeric>

#include "fm/def/key_flags.h"
#include "fm/gw/dbms_table.h"
#include "rt/view/task_sort.h"
#include "rt/view/temp_tables.h"
#include "support/gw_kinds.h"
#include "support/sql_gw_fixture.h"
#include "support/sort_view.h"
#include "support/view_fixture.h"

namespace {

// Above 255 records, so that ties cannot keep their order by the bytes of
// their positions.
constexpr int N = 300;
// V of record i: 0 .. 12, so that many records tie.
int32_t v_of(int32_t id) { return static_cast<int32_t>((static_cast<int64_t>(id) * 7) % 13); }
// NAME of record i: one of six, not in ID order.
std::string name_of(int32_t id) { return std::string("N") + static_cast<char>('A' + (id * 5) % 6); }

int32_t id_of(TASK_VIEW& v) {
  uint8_t* st = nullptr;
  return test_get_num(v.field_value(0, &st));
}

template <class G>
class TaskSort : public GW_TEST<G> {
 protected:
  void fill(SQL_TABLE& t) { sort_orders_fill(*this->a, t, N, name_of); }
  VIEW_DEF orders(SQL_TABLE& t) {
    return sort_orders_view(t, virt, eval, kind, [this](int32_t id) { return moved.count(id) ? moved[id] : v_of(id); });
  }
  SORT_ENV env() {
    SORT_ENV e;
    e.fm = this->a.get();
    e.database = "SALES";
    e.tables = &tables;
    return e;
  }
  // Every ID the view gives in its current order (through the sort table
  // when one serves it).
  static std::vector<int32_t> read_all(TASK_SORTS& s, TASK_VIEW& v) {
    std::vector<int32_t> ids;
    if (SORT_TABLE* t = task_sort_current(s)) {
      EXPECT_EQ(t->open(v), 0);
      while (t->next(v)) ids.push_back(id_of(v));
      t->close(v);
      return ids;
    }
    EXPECT_EQ(v.view_open_at(0, 0, nullptr), 0);
    while (v.view_scan_run()) ids.push_back(id_of(v));
    v.view_cursor_close();
    return ids;
  }
  // The view standing on record id, read through the current sort.
  static void stand_on(TASK_SORTS& s, TASK_VIEW& v, int32_t id) {
    SORT_TABLE* t = task_sort_current(s);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->open(v), 0);
    while (t->next(v) && id_of(v) != id) {
    }
    t->close(v);
    ASSERT_EQ(id_of(v), id);
  }
  // The IDs by a key of (NAME desc or asc), ties in ID order.
  static std::vector<int32_t> by_name(bool desc) {
    std::vector<int32_t> w(N);
    std::iota(w.begin(), w.end(), 1);
    std::stable_sort(w.begin(), w.end(), [desc](int32_t x, int32_t y) { return desc ? name_of(x) > name_of(y) : name_of(x) < name_of(y); });
    return w;
  }
  std::vector<int32_t> by_v(bool desc) {
    std::vector<int32_t> w(N);
    std::iota(w.begin(), w.end(), 1);
    auto val = [this](int32_t id) { return moved.count(id) ? moved[id] : v_of(id); };
    std::stable_sort(w.begin(), w.end(), [&](int32_t x, int32_t y) { return desc ? val(x) > val(y) : val(x) < val(y); });
    return w;
  }
  bool exists(const std::string& name) {
    DSRC_DEF* d = dsrc_temp_for_name(*this->a, "SALES");
    const int32_t r = fm_table_exists(*this->a, d, name.c_str());
    dsrc_temp_free(d);
    return r == 0;
  }

  char kind = 'B';
  std::map<int32_t, int32_t> moved;  // records whose V the test changed
  VIEW_VIRTUALS virt;
  TEST_VIEW_EVAL eval;
  TEMP_TABLES tables;
};

using SORT_GWS = ::testing::Types<SQLITE_GW, PG_GW>;
TYPED_TEST_SUITE(TaskSort, SORT_GWS, GW_NAMES);

TYPED_TEST(TaskSort, AColumnSortIsATemporaryKeyStrippedAtTheClose) {
  SQL_TABLE t("ORDERS");
  this->fill(t);
  for (const bool desc : {false, true}) {
    SCOPED_TRACE(desc);
    WITH_ORDERS_VIEW(t, {
      const int32_t keys = t.src.d.key_count, key = v.key;
      TASK_SORTS s;
      task_sorts_open(s, v);
      s.list = {SORT_SEG{1, 0, static_cast<uint8_t>(desc ? SORT_DESCENDING : 0)}};
      s.pending = true;
      ASSERT_EQ(task_sort_run(s, v, this->env(), 0), 0);
      EXPECT_FALSE(s.pending);
      // No table: the main definition has one key more, and the view reads by it.
      EXPECT_EQ(this->tables.count(), 0);
      EXPECT_EQ(task_sort_current(s), nullptr);
      ASSERT_EQ(t.src.d.key_count, keys + 1);
      EXPECT_EQ(v.key, keys + 1);
      // Duplicates allowed, read both ways (the DBMS reads keys descending),
      // the engine's own key.
      EXPECT_EQ(t.src.d.keys[keys].flags, SORT_KEY_TEMP | KEY_ALLOWS_DUPLICATES | KEY_READS_BOTH_WAYS);
      EXPECT_EQ(this->read_all(s, v), this->by_name(desc));
      // A second pass reads the same order.
      EXPECT_EQ(this->read_all(s, v), this->by_name(desc));
      task_sorts_close(s, v);
      EXPECT_EQ(t.src.d.key_count, keys);
      EXPECT_EQ(t.src.d.seg_count, 3);
      EXPECT_EQ(v.key, key);
      std::vector<int32_t> ids(N);
      std::iota(ids.begin(), ids.end(), 1);
      EXPECT_EQ(this->read_all(s, v), ids);
    });
  }
}

// A DBMS that reads no key descending gives the temporary key no second
// direction.
TYPED_TEST(TaskSort, TheTemporaryKeyReadsOneWayWhereTheDbmsForbidsDescendingKeys) {
  SQL_TABLE t("ORDERS");
  this->fill(t);
  WITH_ORDERS_VIEW(t, {
    const int32_t keys = t.src.d.key_count;
    DBMS_ENTRY* e = dbms_entry(t.src.d.dbms);
    ASSERT_TRUE(dbms_loaded(t.src.d.dbms));
    const uint32_t kept = e->flags;
    e->flags |= DBMS_FLAG_NO_DESCENDING;
    TASK_SORTS s;
    task_sorts_open(s, v);
    s.list = {SORT_SEG{1, 0, 0}};
    s.pending = true;
    const int32_t r = task_sort_run(s, v, this->env(), 0);
    e->flags = kept;
    ASSERT_EQ(r, 0);
    ASSERT_EQ(t.src.d.key_count, keys + 1);
    EXPECT_EQ(t.src.d.keys[keys].flags, SORT_KEY_TEMP | KEY_ALLOWS_DUPLICATES);
    EXPECT_EQ(this->read_all(s, v), this->by_name(false));
    task_sorts_close(s, v);
  });
}

TYPED_TEST(TaskSort, ASortOnAUniqueKeysColumnsIsUnique) {
  SQL_TABLE t("ORDERS");
  this->fill(t);
  WITH_ORDERS_VIEW(t, {
    TASK_SORTS s;
    task_sorts_open(s, v);
    struct CASE {
      std::vector<SORT_SEG> list;
      bool unique;
    };
    const CASE cases[] = {
        {{SORT_SEG{0, 0, 0}}, true},                     // ID: key 1 allows no duplicates
        {{SORT_SEG{1, 0, 0}}, false},                    // NAME
        {{SORT_SEG{1, 0, 0}, SORT_SEG{0, 0, 0}}, true},  // NAME, ID
        {{SORT_SEG{2, 0, 0}}, false},                    // the virtual V
    };
    for (const CASE& c : cases) {
      s.list = c.list;
      EXPECT_EQ(task_sort_unique(s, v), c.unique) << c.list.size();
    }
    // A unique sort's temporary key allows no duplicates.
    s.list = {SORT_SEG{0, 0, SORT_DESCENDING}};
    ASSERT_EQ(task_sort_run(s, v, this->env(), 0), 0);
    EXPECT_EQ(t.src.d.keys[t.src.d.key_count - 1].flags & KEY_ALLOWS_DUPLICATES, 0u);
    std::vector<int32_t> ids(N);
    std::iota(ids.rbegin(), ids.rend(), 1);
    EXPECT_EQ(this->read_all(s, v), ids);
    task_sorts_close(s, v);
    EXPECT_EQ(t.src.d.key_count, 2);
  });
}

TYPED_TEST(TaskSort, SortsStackAndTheNewestGoesFirst) {
  SQL_TABLE t("ORDERS");
  this->fill(t);
  WITH_ORDERS_VIEW(t, {
    TASK_SORTS s;
    task_sorts_open(s, v);
    // A key sort on NAME, then a table sort on V over it: V's ties keep
    // the NAME order the table was filled in.
    s.list = {SORT_SEG{1, 0, SORT_DESCENDING}};
    ASSERT_EQ(task_sort_run(s, v, this->env(), 0), 0);
    s.list = {SORT_SEG{2, 0, 0}};
    ASSERT_EQ(task_sort_run(s, v, this->env(), 0), 0);
    ASSERT_NE(task_sort_current(s), nullptr);
    const std::string table = task_sort_current(s)->name();
    EXPECT_TRUE(this->exists(table));
    std::vector<int32_t> want = this->by_name(true);
    std::stable_sort(want.begin(), want.end(), [](int32_t x, int32_t y) { return v_of(x) < v_of(y); });
    EXPECT_EQ(this->read_all(s, v), want);
    // Removing one sort drops the table: the key sort serves again.
    task_sorts_remove(s, v, 1);
    EXPECT_EQ(task_sort_current(s), nullptr);
    EXPECT_FALSE(this->exists(table));
    EXPECT_EQ(this->tables.count(), 0);
    EXPECT_EQ(this->read_all(s, v), this->by_name(true));
    // And the last one the key before the sorts (its key stays, dead,
    // until the close).
    task_sorts_remove(s, v, 1);
    EXPECT_EQ(v.key, 1);
    EXPECT_EQ(t.src.d.key_count, 3);
    EXPECT_NE(t.src.d.keys[2].flags & SORT_KEY_DEAD, 0u);
    task_sorts_close(s, v);
    EXPECT_EQ(t.src.d.key_count, 2);
  });
}

// Changes a transaction holds back bar the key sort: the same order comes
// through a table, and no key is added.
TYPED_TEST(TaskSort, PendingChangesSortThroughATable) {
  SQL_TABLE t("ORDERS");
  this->fill(t);
  WITH_ORDERS_VIEW(t, {
    TASK_SORTS s;
    task_sorts_open(s, v);
    s.list = {SORT_SEG{1, 0, SORT_DESCENDING}};
    s.key_sort_barred = true;
    ASSERT_EQ(task_sort_run(s, v, this->env(), 0), 0);
    EXPECT_NE(task_sort_current(s), nullptr);
    EXPECT_EQ(this->tables.count(), 1);
    EXPECT_EQ(t.src.d.key_count, 2);
    EXPECT_EQ(this->read_all(s, v), this->by_name(true));
    task_sorts_close(s, v);
    EXPECT_EQ(this->tables.count(), 0);
  });
}

TYPED_TEST(TaskSort, AKeySortOverATableSortGoesFirst) {
  SQL_TABLE t("ORDERS");
  this->fill(t);
  WITH_ORDERS_VIEW(t, {
    TASK_SORTS s;
    task_sorts_open(s, v);
    s.list = {SORT_SEG{2, 0, SORT_DESCENDING}};
    ASSERT_EQ(task_sort_run(s, v, this->env(), 0), 0);
    s.list = {SORT_SEG{1, 0, 0}};
    ASSERT_EQ(task_sort_run(s, v, this->env(), 0), 0);
    // The key sort is the newest: the view reads by its key.
    EXPECT_EQ(task_sort_current(s), nullptr);
    EXPECT_EQ(this->tables.count(), 1);
    EXPECT_EQ(this->read_all(s, v), this->by_name(false));
    task_sorts_remove(s, v, 1);
    ASSERT_NE(task_sort_current(s), nullptr);
    EXPECT_EQ(v.key, 1);
    EXPECT_EQ(this->read_all(s, v), this->by_v(true));
    task_sorts_close(s, v);
    EXPECT_EQ(this->tables.count(), 0);
    EXPECT_EQ(t.src.d.key_count, 2);
  });
}

TYPED_TEST(TaskSort, AFailedTableSortLeavesNothing) {
  SQL_TABLE t("ORDERS");
  this->fill(t);
  WITH_ORDERS_VIEW(t, {
    TASK_SORTS s;
    task_sorts_open(s, v);
    s.list = {SORT_SEG{2, 0, 0}};
    SORT_ENV e = this->env();
    e.database = "NOWHERE";
    s.pending = true;
    EXPECT_EQ(task_sort_run(s, v, e, 0), SORT_NO_TABLE);
    // Still pending: the next pass tries again rather than read unsorted.
    EXPECT_TRUE(s.pending);
    EXPECT_EQ(task_sort_current(s), nullptr);
    EXPECT_TRUE(s.stack.empty());
    EXPECT_EQ(this->tables.count(), 0);
    EXPECT_EQ(t.src.d.key_count, 2);
    // The view reads in its own order.
    std::vector<int32_t> ids(N);
    std::iota(ids.begin(), ids.end(), 1);
    EXPECT_EQ(this->read_all(s, v), ids);
    task_sorts_close(s, v);
  });
}

// An online task's writes: the row of a record whose sort value changed
// moves, a deleted record's row goes, an inserted one's comes, and a write
// that changed nothing of the sort writes no row.
TYPED_TEST(TaskSort, TheSortRowsFollowTheRecordsWrites) {
  SQL_TABLE t("ORDERS");
  this->fill(t);
  this->kind = 'O';
  WITH_ORDERS_VIEW(t, {
    TASK_SORTS s;
    task_sorts_open(s, v);
    s.list = {SORT_SEG{2, 0, 0}};
    ASSERT_EQ(task_sort_run(s, v, this->env(), 0), 0);
    SORT_TABLE* table = task_sort_current(s);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(this->read_all(s, v), this->by_v(false));

    // Record 5 unchanged: its row is found for a delete, not for an update.
    this->stand_on(s, v, 5);
    VAL_BUF kept{};
    VAL_BUF::setup(&kept, v.position.size);
    VAL_BUF::assign(&kept, &v.position);
    int32_t count = -1;
    EXPECT_EQ(table->row_locate(v, &kept, &count, 'u', 0), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(table->row_locate(v, &kept, &count, 'd', 0), 1);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(table->row_locate(v, &kept, &count, 'd', 1), 1);
    EXPECT_EQ(count, 1);  // every sort column marked
    sort_rows_write(s, v, 'u', &kept, 0);
    EXPECT_EQ(this->read_all(s, v), this->by_v(false));

    // Record 5's V becomes 20: its row moves to the end.
    this->stand_on(s, v, 5);
    this->moved[5] = 20;
    uint8_t* st = nullptr;
    test_put_num(v.field_value(2, &st), fld_def_value_size(v.field_def(2)), 20);
    EXPECT_EQ(table->row_locate(v, &kept, &count, 'u', 0), 1);
    EXPECT_EQ(count, 1);
    sort_rows_write(s, v, 'u', &kept, 0);
    EXPECT_EQ(this->read_all(s, v), this->by_v(false));
    EXPECT_EQ(this->read_all(s, v).back(), 5);

    // Deleted: gone from the order; inserted again: back in its place.
    this->stand_on(s, v, 5);
    sort_rows_write(s, v, 'd', &kept, 0);
    std::vector<int32_t> without = this->by_v(false);
    without.erase(std::find(without.begin(), without.end(), 5));
    EXPECT_EQ(this->read_all(s, v), without);
    int32_t gone = -1;
    EXPECT_EQ(table->row_locate(v, &kept, &gone, 'd', 0), 0);
    // Record 5 read again, its row inserted: at the end once more.
    VAL_BUF::assign(&v.position, &kept);
    ASSERT_EQ(v.record_refetch(1), 1);
    ASSERT_EQ(id_of(v), 5);
    sort_rows_write(s, v, 'i', &v.position, 0);
    EXPECT_EQ(this->read_all(s, v), this->by_v(false));
    VAL_BUF::free(&kept);
    task_sorts_close(s, v);
    EXPECT_EQ(this->tables.count(), 0);
  });
}

}  // namespace
