// The SQLite gateway's direct fill: a plain fetch writes the view's own
// form of String and integer fields itself (FM_DIRECT_FILL) and the data
// layer converts only the others. Every row so read agrees byte for byte
// (values, NULL flags, converted marks, status, BLOB data) with the same
// row read again through the general road (a get-again), over every
// storage type the gateway takes, a table of edge values, code-page bytes,
// NULLs and random rows. A scan's statement text, kept per cursor shape,
// follows every change of bounds and condition between opens.
#include <sqlite3.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "base/core/blob.h"
#include "fm/ctx/dbms_start.h"
#include "fm/cycle/record_ops.h"
#include "fm/def/conv_plan.h"
#include "settings/env_context.h"
#include "settings/env_record.h"
#include "sqlite_cells.h"
#include "support/sql_gw_fixture.h"

namespace {

class SqliteDirectFill : public SQL_GW_FIXTURE {
 protected:
  SqliteDirectFill() : SQL_GW_FIXTURE("QNSQLITE") {}
  std::string location_of(const std::string& db) override { return dir_.path() + "/" + db + ".db"; }
};

// Every storage type the gateway takes, the direct forms and the others.
constexpr int32_t kCount = 19;
const FLD_SPEC kSpecs[kCount] = {
    FLD_SPEC{'N', STOR_SIGNED, 4, 9, 0, 1},  // ID, the key
    FLD_SPEC{'A', STOR_STRING, 10},
    FLD_SPEC{'A', STOR_STRING, 3},
    FLD_SPEC{'A', STOR_ZSTRING, 8},
    FLD_SPEC{'A', STOR_LSTRING, 6},
    FLD_SPEC{'N', STOR_SIGNED, 1, 3, 0, 1},
    FLD_SPEC{'N', STOR_UNSIGNED, 1, 3},
    FLD_SPEC{'N', STOR_SIGNED, 2, 5, 0, 1},
    FLD_SPEC{'N', STOR_UNSIGNED, 2, 5},
    FLD_SPEC{'N', STOR_UNSIGNED, 4, 10},
    FLD_SPEC{'D', STOR_INT_DATE, 4},
    FLD_SPEC{'T', STOR_INT_TIME, 4},
    FLD_SPEC{'N', STOR_FLOAT, 8, 12, 4, 1},
    FLD_SPEC{'N', STOR_FLOAT, 4, 6, 2, 1},
    FLD_SPEC{'B', STOR_INT_LOGICAL, 1},
    FLD_SPEC{'B', STOR_INT_LOGICAL, 2},
    FLD_SPEC{'N', STOR_PACKED, 5, 7, 2, 1},
    FLD_SPEC{'D', STOR_STRING_DATE, 8},
    FLD_SPEC{'O', STOR_BLOB, static_cast<int32_t>(sizeof(BLOB_TYPE))},
};
const char* const kNames[kCount] = {"ID", "T10", "T3", "Z8", "L6", "S1", "U1", "S2", "U2", "U4",
                                    "DT", "TM", "F8", "F4", "B1", "B2", "P5", "SD", "DATA"};
constexpr int32_t kBlob = 18;

struct ALL_TABLE {
  TEST_DSRC src{kCount, 1, 1, 0, 0};
  FM_OPEN_FILE ofr{};
  ALL_TABLE() {
    sql_def_fill(src, 11, "Every type", "every", "SALES", kSpecs, kNames, kCount);
    src.unique_first_key();
    for (int32_t i = 1; i < kCount; ++i) src.d.fields[i].allow_null = 1;
    ofr.def = &src.d;
    ofr.slot = -1;
  }
  ~ALL_TABLE() {
    mem_release(ofr.phys_name);
    mem_release(ofr.dsrc_name);
  }
};

// A view of the fields of `list` in that order, with NULL flags and
// converted marks.
struct ALL_VIEW {
  FM_OPREC rec{};
  std::vector<int32_t> list;
  VAL_BUF position{};
  std::vector<uint8_t> values, changed, nulls, converted;
  ALL_VIEW(ALL_TABLE& t, std::vector<int32_t> fields) : list(std::move(fields)) {
    const int32_t n = static_cast<int32_t>(list.size());
    sql_view_init(rec, &t.ofr, n, list.data(), 0, &position);
    values.assign(static_cast<std::size_t>(rec.values_len), 0);
    rec.values = values.data();
    scramble();
    changed.assign(list.size(), 0);
    nulls.assign(list.size(), 0);
    converted.assign(list.size(), 0);
    rec.changed = changed.data();
    rec.nulls = nulls.data();
    rec.converted = converted.data();
  }
  ~ALL_VIEW() {
    blob_slots_clear(&rec);
    sql_view_free(rec, &position);
  }
  ALL_VIEW(const ALL_VIEW&) = delete;
  ALL_VIEW& operator=(const ALL_VIEW&) = delete;
  // Every slot but a BLOB field's (its record owns its data) overwritten.
  void scramble() {
    for (std::size_t i = 0; i < list.size(); ++i)
      if (list[i] != kBlob)
        std::memset(values.data() + rec.slots[i].offset, 0xA5, static_cast<std::size_t>(rec.slots[i].size));
  }
  // What a read left: the values (a BLOB field's data in place of its
  // descriptor), the NULL flags, the converted marks and the position.
  std::string image() const {
    std::string out;
    for (std::size_t i = 0; i < list.size(); ++i) {
      const uint8_t* at = values.data() + rec.slots[i].offset;
      if (list[i] == kBlob) {
        BLOB_TYPE b;
        std::memcpy(static_cast<void*>(&b), at, sizeof b);
        out += "blob:" + std::string(reinterpret_cast<const char*>(b.data), b.data ? b.length : 0);
      } else {
        out.append(reinterpret_cast<const char*>(at), static_cast<std::size_t>(rec.slots[i].size));
      }
      out += '|';
    }
    out.append(reinterpret_cast<const char*>(nulls.data()), nulls.size());
    out.append(reinterpret_cast<const char*>(converted.data()), converted.size());
    out.append(reinterpret_cast<const char*>(position.data()), position.size);
    return out;
  }
};

using namespace sqlite_cells;

// The same value in every column after ID.
std::vector<CELL> all(const CELL& c) { return std::vector<CELL>(kCount - 1, c); }

// Edge values of each kind, then random rows; the id of the last.
int32_t fill_table(sqlite3* db) {
  int32_t id = 0;
  for (const CELL& c : edge_cells()) insert_raw(db, "every", ++id, all(c));
  std::mt19937_64 rng(39);
  for (int r = 0; r < 400; ++r) {
    std::vector<CELL> cells;
    for (int32_t c = 1; c < kCount; ++c) cells.push_back(random_cell(rng));
    insert_raw(db, "every", ++id, cells);
  }
  return id;
}

// Every row of the view's scan read by the fetch and then again by a
// get-again: both reads leave the same image and status (the images of
// the fetches appended to *images when given; before called ahead of
// each fetch with the row's number).
void expect_agreement(FM_CTX& c, ALL_VIEW& v, int32_t rows, bool* direct_seen, std::string* images = nullptr,
                      const std::function<void(int32_t)>& before = nullptr) {
  ASSERT_EQ(c.fm_exec('o', &v.rec, 1), 0);
  int32_t n = 0;
  for (;; ++n) {
    if (before) before(n);
    std::fill(v.nulls.begin(), v.nulls.end(), 0x77);
    std::fill(v.converted.begin(), v.converted.end(), 0x77);
    const int32_t st = c.fm_exec('F', &v.rec, 1);
    if (st == 60) break;
    ASSERT_EQ(st, 0) << "row " << n;
    FM_CURSOR* cur = fm_cursor_of(c, &v.rec);
    ASSERT_NE(cur, nullptr);
    ASSERT_EQ(cur->direct, nullptr);  // handed for the read only
    if (cur->conv_plan && cur->conv_plan->direct_count > 0 && cur->conv_plan->fill.filled) *direct_seen = true;
    const std::string fetched = v.image();
    if (images) *images += fetched;
    v.scramble();
    std::fill(v.nulls.begin(), v.nulls.end(), 0x77);
    std::fill(v.converted.begin(), v.converted.end(), 0x77);
    ASSERT_EQ(c.fm_exec('G', &v.rec, 1), 0) << "row " << n;
    ASSERT_EQ(v.image(), fetched) << "row " << n;
  }
  EXPECT_EQ(n, rows);
  c.fm_exec('c', &v.rec, 1);
}

// The table's rows written behind the engine's back; their count.
int32_t write_rows(const std::string& location) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(location.c_str(), &db), SQLITE_OK);
  const int32_t rows = db ? fill_table(db) : 0;
  sqlite3_close(db);
  return rows;
}

TEST_F(SqliteDirectFill, FetchAgreesWithTheGeneralRoadForEveryStorageType) {
  ALL_TABLE t;
  std::vector<int32_t> in_order, reversed, some, direct_first;
  for (int32_t i = 0; i < kCount; ++i) in_order.push_back(i);
  reversed.assign(in_order.rbegin(), in_order.rend());
  some = {7, 1, 5, 12, 0, 15};  // every field of a direct form
  direct_first = {0, 1, 12, 13};  // the direct forms, then one of none
  ALL_VIEW first(t, in_order);
  ASSERT_EQ(view_open_on(*a, t, first), 0);
  const int32_t rows = write_rows(location);
  bool direct_seen = false;
  expect_agreement(*a, first, rows, &direct_seen);
  EXPECT_TRUE(direct_seen);
  // Other layouts of the view over the same table.
  for (const auto* list : {&reversed, &some, &direct_first}) {
    direct_seen = false;
    ALL_VIEW v(t, *list);
    ASSERT_EQ(a->fm_exec('p', &v.rec, 1), 0);
    ASSERT_EQ(a->fm_exec('b', &v.rec, 1), 0);
    expect_agreement(*a, v, rows, &direct_seen);
    EXPECT_TRUE(direct_seen);
    a->fm_exec('e', &v.rec, 1);
    a->fm_exec('r', &v.rec, 1);
  }
  view_close_on(*a, t, first);
}

// A plain fetch (no lock, range, record cache, deferred list or BLOB read)
// takes a road of its own; the same scan read through the general rounds
// (an active range that holds no item, so every record is accepted) leaves
// the same images and statuses, row after row and at the end.
TEST_F(SqliteDirectFill, PlainFetchAgreesWithTheGeneralRounds) {
  ALL_TABLE t;
  ALL_VIEW v(t, {7, 1, 5, 12, 0, 15, 13, 16, 3, 17});
  ASSERT_EQ(view_open_on(*a, t, v), 0);
  const int32_t rows = write_rows(location);
  std::string images[2];
  for (int road = 0; road < 2; ++road) {
    v.rec.range_active = road;  // 1: the general rounds
    ASSERT_EQ(a->fm_exec('o', &v.rec, 1), 0);
    int32_t n = 0, st = 0;
    for (;; ++n) {
      std::fill(v.nulls.begin(), v.nulls.end(), 0x77);
      std::fill(v.converted.begin(), v.converted.end(), 0x77);
      st = a->fm_exec('F', &v.rec, 1);
      images[road] += std::to_string(st) + ":";
      if (st != 0) break;
      images[road] += v.image();
      v.scramble();
    }
    EXPECT_EQ(st, 60);
    EXPECT_EQ(n, rows);
    EXPECT_EQ(v.position.is_null, 1);
    a->fm_exec('c', &v.rec, 1);
  }
  v.rec.range_active = 0;
  EXPECT_EQ(images[0], images[1]);
  view_close_on(*a, t, v);
}

// Views of other layouts over one table read by turns, one fetch each:
// every fetch fills its own view (the gateway's look-up of the cursor a
// fetch names follows the turns), round after round of cursors closed and
// made again.
TEST_F(SqliteDirectFill, ViewsReadByTurnsEachGetTheirOwnRows) {
  ALL_TABLE t;
  std::vector<int32_t> in_order;
  for (int32_t i = 0; i < kCount; ++i) in_order.push_back(i);
  ALL_VIEW first(t, in_order);
  ASSERT_EQ(view_open_on(*a, t, first), 0);
  const int32_t rows = write_rows(location);
  // One fetch of v, checked against a get-again of the same row; false at
  // the end.
  auto step = [&](ALL_VIEW& v, int32_t n) {
    const int32_t st = a->fm_exec('F', &v.rec, 1);
    if (st == 60) return false;
    EXPECT_EQ(st, 0) << "row " << n;
    const std::string fetched = v.image();
    v.scramble();
    EXPECT_EQ(a->fm_exec('G', &v.rec, 1), 0) << "row " << n;
    EXPECT_EQ(v.image(), fetched) << "row " << n;
    return true;
  };
  for (int round = 0; round < 3; ++round) {
    ALL_VIEW second(t, round % 2 ? std::vector<int32_t>{12, 0, 1, 7} : std::vector<int32_t>{1, 12, 5, 0, 14});
    ASSERT_EQ(a->fm_exec('p', &second.rec, 1), 0);
    ASSERT_EQ(a->fm_exec('b', &second.rec, 1), 0);
    ASSERT_EQ(a->fm_exec('o', &first.rec, 1), 0);
    ASSERT_EQ(a->fm_exec('o', &second.rec, 1), 0);
    int32_t n = 0;
    for (bool more = true; more; ++n) {
      const bool a_row = step(first, n);
      const bool b_row = step(second, n);
      EXPECT_EQ(a_row, b_row) << "row " << n;
      more = a_row && b_row;
    }
    EXPECT_EQ(n - 1, rows);
    a->fm_exec('c', &first.rec, 1);
    a->fm_exec('c', &second.rec, 1);
    // The gateway's cursor of a view closed is gone: a fetch that names it
    // finds none.
    const FM_CURSOR* closed = fm_cursor_of(*a, &second.rec);
    ASSERT_NE(closed, nullptr);
    a->fm_exec('e', &second.rec, 1);
    a->fm_exec('r', &second.rec, 1);
    DB_GATEWAY* g = dbms_object(*a, t.src.d.dbms);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(gw_slots_a(g)->fetch(g, const_cast<FM_CURSOR*>(closed)), 60);
  }
  view_close_on(*a, t, first);
}

// The numbers' precision of the calling thread switched for a test (the
// standard or the XXL one) through the setting of the record that answers
// for the thread ("XXLNumericSize"), put back after it.
class PRECISION {
 public:
  PRECISION() : record_(env_current() ? env_current() : env_main()), kept_(record_ ? record_->k.xxl_numeric_size : 0) {}
  ~PRECISION() {
    if (record_) record_->k.xxl_numeric_size = kept_;
  }
  PRECISION(const PRECISION&) = delete;
  PRECISION& operator=(const PRECISION&) = delete;
  bool ready() const { return record_ != nullptr; }
  void xxl(bool on) { record_->k.xxl_numeric_size = on ? 1 : 0; }
  bool xxl() const { return record_->k.xxl_numeric_size != 0; }

 private:
  ENV_RECORD* record_;
  int32_t kept_;
};

// A float read straight into the view follows the precision in force at
// each read, row after row of one scan and its plan: the floats of more
// digits than the standard precision holds read otherwise under each.
TEST_F(SqliteDirectFill, FloatsFollowThePrecisionOfEachRead) {
  ALL_TABLE t;
  ALL_VIEW v(t, {0, 12, 13, 1});
  ASSERT_EQ(view_open_on(*a, t, v), 0);
  const int32_t rows = write_rows(location);
  PRECISION precision;
  ASSERT_TRUE(precision.ready());
  // Scans in one precision, then scans switching it row by row.
  std::string images[2];
  for (int mode : {0, 1, 2, 3}) {
    bool direct_seen = false;
    std::string all;
    expect_agreement(*a, v, rows, &direct_seen, &all, [&](int32_t row) {
      precision.xxl(mode < 2 ? mode == 1 : (row + mode) % 2 == 1);
      ASSERT_EQ(num_precision(), precision.xxl() ? NUM_PREC_XXL : NUM_PREC_STD);
    });
    EXPECT_TRUE(direct_seen);
    if (mode < 2) images[mode] = all;
  }
  EXPECT_NE(images[0], images[1]);
  view_close_on(*a, t, v);
}

// The plan's direct forms: Strings, the integers a signed word holds, the
// Integer Logical and the 8-byte Float; nothing else.
TEST_F(SqliteDirectFill, DirectFormsAreThoseTheDataLayerReadsInPlace) {
  ALL_TABLE t;
  const uint8_t want[kCount] = {FM_DIRECT_S4,   FM_DIRECT_TEXT, FM_DIRECT_TEXT,    FM_DIRECT_NONE,    FM_DIRECT_NONE,
                                FM_DIRECT_S1,   FM_DIRECT_U1,   FM_DIRECT_S2,      FM_DIRECT_U2,      FM_DIRECT_NONE,
                                FM_DIRECT_NONE, FM_DIRECT_NONE, FM_DIRECT_F8,      FM_DIRECT_NONE,    FM_DIRECT_LOGICAL,
                                FM_DIRECT_LOGICAL, FM_DIRECT_NONE, FM_DIRECT_NONE, FM_DIRECT_NONE};
  for (int32_t i = 0; i < kCount; ++i) EXPECT_EQ(conv_direct_form(&t.src.d.fields[i]), want[i]) << kNames[i];
  // A translated String is read the full way.
  fld_prop_set(&t.src.d.fields[1], PROP_TYPE_TRANSLATION, 2);
  EXPECT_EQ(conv_direct_form(&t.src.d.fields[1]), FM_DIRECT_NONE);
}

// One cursor opened again and again with other bounds and conditions
// reads what each asks for.
TEST_F(SqliteDirectFill, ScanTextFollowsEveryChangeOfBoundsAndCondition) {
  SQL_TABLE t("people");
  SQL_VIEW v(t, 0);
  NUM_TYPE low = num_int(3), high = num_int(7);
  v.push_seg(0, low.b, high.b);
  v.bounds_done();
  ASSERT_EQ(open_view(*a, t, v), 0);
  for (int32_t id = 1; id <= 10; ++id) {
    v.set(id, id % 2 ? "odd" : "even", id % 3 ? "Rome" : "Oslo");
    ASSERT_EQ(a->fm_exec('I', &v.rec, 1), 0);
  }
  auto bounds = [&](int low_kind, int high_flag, int32_t lo, int32_t hi) {
    v.rec.segs[0].low_kind = static_cast<uint8_t>(low_kind);
    v.rec.segs[0].high_flag = static_cast<uint8_t>(high_flag);
    const NUM_TYPE l = num_int(lo), h = num_int(hi);
    std::memcpy(v.rec.seg_values[0].low, l.b, NUM_SIZE);
    std::memcpy(v.rec.seg_values[0].high, h.b, NUM_SIZE);
  };
  // The condition CITY = ?, its parameter the view's CITY field (or none).
  const FLD_DEF* city = &t.src.d.fields[2];
  char city_value[8];
  const uint8_t* value = reinterpret_cast<const uint8_t*>(city_value);
  FM_SQL_COND q{"\"CITY\" = \x01", 1, &city, &value};
  FM_SQL_COND q_null{"\"CITY\" = \x01", 1, &city, nullptr};
  auto set_city = [&](const char* c) {
    std::memset(city_value, ' ', 8);
    std::memcpy(city_value, c, std::strlen(c));
  };
  struct CASE {
    int low_kind, high_flag;
    int32_t lo, hi;
    const FM_SQL_COND* cond;
    const char* city;
    std::vector<int32_t> want;
  };
  const CASE cases[] = {
      {1, 1, 3, 7, nullptr, "", {3, 4, 5, 6, 7}},
      {1, 1, 2, 4, nullptr, "", {2, 3, 4}},
      {1, 0, 8, 0, nullptr, "", {8, 9, 10}},
      {0, 1, 0, 2, nullptr, "", {1, 2}},
      {0, 0, 0, 0, nullptr, "", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {2, 0, 5, 0, nullptr, "", {5}},
      {1, 1, 2, 9, &q, "Oslo", {3, 6, 9}},
      {1, 1, 2, 9, &q, "Rome", {2, 4, 5, 7, 8}},
      {1, 1, 2, 9, &q_null, "", {}},
      {0, 0, 0, 0, &q, "Oslo", {3, 6, 9}},
      {1, 1, 3, 7, nullptr, "", {3, 4, 5, 6, 7}},
  };
  for (const CASE& k : cases) {
    bounds(k.low_kind, k.high_flag, k.lo, k.hi);
    set_city(k.city);
    v.rec.sql_cond = k.cond;
    EXPECT_EQ(scan(*a, v), k.want) << k.low_kind << k.high_flag << " " << k.lo << ".." << k.hi << " " << k.city;
  }
  v.rec.sql_cond = nullptr;
  close_view(*a, t, v);
}

}  // namespace
