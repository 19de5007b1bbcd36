// The SQLite gateway's direct fill in a joined view: a joined fetch hands
// each member's cursor its direct fill, and the gateway writes the view's
// own form of the member's String and integer fields itself (a member
// without a record, the general way). Every joined row so read agrees
// byte for byte (the joined record's and each member's values, NULL flags,
// converted marks and positions) with the same row read again through the
// general road (a get-again), over every storage type the direct fill takes
// and the others, edge values, NULLs, random rows and outer-joined members
// without a record; and so it does after a member's layout is built again
// between two fetches, and while the joined record is not laid out as its
// first member.
#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "fm/cycle/join_ops.h"
#include "fm/cycle/record_ops.h"
#include "fm/def/conv_plan.h"
#include "sqlite_cells.h"
#include "support/sql_gw_fixture.h"

namespace {

class SqliteJoinDirectFill : public SQL_GW_FIXTURE {
 protected:
  SqliteJoinDirectFill() : SQL_GW_FIXTURE("QNSQLITE") {}
  std::string location_of(const std::string& db) override { return dir_.path() + "/" + db + ".db"; }
};

// Every storage type but BLOB (a joined record laid out as its first member
// holds none), the direct forms and the others.
constexpr int32_t kCount = 18;
const FLD_SPEC kSpecs[kCount] = {
    FLD_SPEC{'N', STOR_SIGNED, 4, 9, 0, 1},  // ID, the key and the join field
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
};
const char* const kNames[kCount] = {"ID", "T10", "T3", "Z8", "L6", "S1", "U1", "S2", "U2",
                                    "U4", "DT", "TM", "F8", "F4", "B1", "B2", "P5", "SD"};

struct ALL_TABLE {
  TEST_DSRC src{kCount, 1, 1, 0, 0};
  FM_OPEN_FILE ofr{};
  ALL_TABLE(int32_t number, const char* phys) {
    sql_def_fill(src, number, phys, phys, "SALES", kSpecs, kNames, kCount);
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
    sql_view_init(rec, &t.ofr, static_cast<int32_t>(list.size()), list.data(), 0, &position);
    buffers();
  }
  ~ALL_VIEW() { sql_view_free(rec, &position); }
  ALL_VIEW(const ALL_VIEW&) = delete;
  ALL_VIEW& operator=(const ALL_VIEW&) = delete;
  // The values and per-field arrays laid anew, each in a block of its own.
  void buffers() {
    std::vector<uint8_t> v(static_cast<std::size_t>(rec.values_len), 0xA5), c(list.size(), 0), n(list.size(), 0),
        k(list.size(), 0);
    values.swap(v);
    changed.swap(c);
    nulls.swap(n);
    converted.swap(k);
    rec.values = values.data();
    rec.changed = changed.data();
    rec.nulls = nulls.data();
    rec.converted = converted.data();
  }
  // The layout built again and its buffers moved (what a view does when
  // it lays its cursor's record out again).
  void relay() {
    rec_layout_build(&rec);
    buffers();
  }
  void scramble() {
    std::fill(values.begin(), values.end(), 0xA5);
    std::fill(nulls.begin(), nulls.end(), 0x77);
    std::fill(converted.begin(), converted.end(), 0x55);
  }
  std::string image() const {
    std::string out;
    for (std::size_t i = 0; i < list.size(); ++i) {
      out.append(reinterpret_cast<const char*>(values.data() + rec.slots[i].offset),
                 static_cast<std::size_t>(rec.slots[i].size));
      out += '|';
    }
    out.append(reinterpret_cast<const char*>(nulls.data()), nulls.size());
    if (rec.converted) out.append(reinterpret_cast<const char*>(converted.data()), converted.size());
    out.append(reinterpret_cast<const char*>(position.data()), position.size);
    out += position.is_null ? 'N' : 'V';
    return out;
  }
};

using namespace sqlite_cells;

// Edge values of each kind in every column, then random rows: ids 1 to
// the count returned; rows whose id keep() refuses are left out.
template <class KEEP>
int32_t fill_table(sqlite3* db, const char* table, uint64_t seed, KEEP keep) {
  int32_t id = 0;
  for (const CELL& c : edge_cells())
    if (keep(++id)) insert_raw(db, table, id, std::vector<CELL>(kCount - 1, c));
  std::mt19937_64 rng(seed);
  for (int r = 0; r < 300; ++r) {
    std::vector<CELL> cells;
    for (int32_t c = 1; c < kCount; ++c) cells.push_back(random_cell(rng));
    if (keep(++id)) insert_raw(db, table, id, cells);
  }
  return id;
}

std::vector<int32_t> in_order() {
  std::vector<int32_t> l;
  for (int32_t i = 0; i < kCount; ++i) l.push_back(i);
  return l;
}

// The rows of "every" joined (outer) to those of "more" on ID: the joined
// record and the first member over "every" with every field in order, the
// second member over "more" with its fields in `more_fields` (ID first).
struct JOIN_FIX {
  ALL_TABLE every{11, "every"};
  ALL_TABLE more{12, "more"};
  ALL_VIEW leader;
  ALL_VIEW first;
  ALL_VIEW second;
  FM_JOIN_LINK link{0, 0, 0};
  FM_JOIN_MEMBER members[2];
  explicit JOIN_FIX(std::vector<int32_t> more_fields)
      : leader(every, in_order()), first(every, in_order()), second(more, std::move(more_fields)) {
    members[0] = FM_JOIN_MEMBER{&first.rec, 'I', 0, nullptr};
    members[1] = FM_JOIN_MEMBER{&second.rec, 'O', 1, &link};
    leader.rec.members = members;
    leader.rec.member_count = 2;
  }
  std::string image() const { return leader.image() + "#" + first.image() + "#" + second.image(); }
  void scramble() {
    leader.scramble();
    first.scramble();
    second.scramble();
  }
};

FM_JOIN_GROUP* group_of(FM_CTX& c, const FM_OPREC& rec) {
  return static_cast<FM_JOIN_GROUP*>(c.join_entries[rec.join_index].group);
}
bool filled(const FM_CURSOR* cur) {
  return cur->conv_plan && cur->conv_plan->direct_count > 0 && cur->conv_plan->fill.filled;
}

// What the rows of a scan showed: per member the rows the gateway wrote in
// the view's own form, and the rows whose second member had no record.
struct SEEN {
  int32_t rows = 0;
  int32_t direct[2] = {0, 0};
  int32_t unmatched = 0;
};

// Each row fetched is read again by a get-again (the general road): both
// leave the same images. between(n) runs before the fetch of row n.
template <class BETWEEN>
SEEN expect_agreement(FM_CTX& c, JOIN_FIX& j, BETWEEN between) {
  SEEN seen;
  EXPECT_EQ(c.fm_exec('o', &j.leader.rec, 1), 0);
  for (;; ++seen.rows) {
    between(seen.rows);
    j.scramble();
    // A fill's mark stays from its last read: cleared, it shows this one.
    FM_JOIN_GROUP* g = group_of(c, j.leader.rec);
    for (int m = 0; m < 2; ++m)
      if (g->cursors[m]->conv_plan) g->cursors[m]->conv_plan->fill.filled = 0;
    const int32_t st = c.fm_exec('F', &j.leader.rec, 1);
    if (st == 60) break;
    EXPECT_EQ(st, 0) << "row " << seen.rows;
    if (st != 0) break;
    for (int m = 0; m < 2; ++m) {
      EXPECT_EQ(g->cursors[m]->direct, nullptr);  // handed for the read only
      if (filled(g->cursors[m])) ++seen.direct[m];
    }
    if (j.second.position.is_null) ++seen.unmatched;
    const std::string fetched = j.image();
    j.scramble();
    EXPECT_EQ(c.fm_exec('G', &j.leader.rec, 1), 0) << "row " << seen.rows;
    EXPECT_EQ(j.image(), fetched) << "row " << seen.rows;
    if (j.image() != fetched) break;
  }
  c.fm_exec('c', &j.leader.rec, 1);
  return seen;
}

class JoinedRows : public SqliteJoinDirectFill {
 protected:
  int32_t rows = 0;
  int32_t open(JOIN_FIX& j) {
    int32_t r = fm_datafile_open(*a, &j.every.ofr, nullptr, 'W', 'W', 'N');
    if (r == 0) r = fm_datafile_open(*a, &j.more.ofr, nullptr, 'W', 'W', 'N');
    if (r == 0) r = fm_join_define(*a, &j.leader.rec, 1);
    if (r == 0) r = a->fm_exec('b', &j.leader.rec, 1);
    return r;
  }
  void fill() {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(location.c_str(), &db), SQLITE_OK);
    rows = fill_table(db, "every", 39, [](int32_t) { return true; });
    // Every third row of "every" has no row in "more".
    fill_table(db, "more", 48, [](int32_t id) { return id % 3 != 0; });
    sqlite3_close(db);
  }
  void close(JOIN_FIX& j) {
    a->fm_exec('e', &j.leader.rec, 1);
    EXPECT_EQ(fm_join_close(*a, &j.leader.rec), 0);
    fm_datafile_close(*a, &j.more.ofr);
    fm_datafile_close(*a, &j.every.ofr);
  }
};

TEST_F(JoinedRows, FetchAgreesWithTheGeneralRoadForEveryStorageType) {
  std::vector<int32_t> reversed = in_order();
  std::reverse(reversed.begin() + 1, reversed.end());
  for (const std::vector<int32_t>& more_fields : {in_order(), reversed}) {
    JOIN_FIX j(more_fields);
    ASSERT_EQ(open(j), 0);
    if (rows == 0) fill();
    const SEEN seen = expect_agreement(*a, j, [](int32_t) {});
    EXPECT_EQ(seen.rows, rows);
    EXPECT_EQ(seen.direct[0], rows);
    EXPECT_EQ(seen.unmatched, rows / 3);
    // A member without a record is filled the general way.
    EXPECT_EQ(seen.direct[1], rows - rows / 3);
    close(j);
  }
}

// Between two fetches the second member lays its record out again (its
// buffers moved) and the first member drops its converted marks (the
// joined record, which keeps them, is then converted from the member's
// cursor; the member's own fill is not handed out) and takes them back:
// every row still agrees.
TEST_F(JoinedRows, LayoutChangesBetweenFetchesAgree) {
  JOIN_FIX j(in_order());
  ASSERT_EQ(open(j), 0);
  fill();
  std::vector<uint8_t> marks(static_cast<std::size_t>(kCount), 0);
  const SEEN seen = expect_agreement(*a, j, [&](int32_t n) {
    if (n % 7 == 3) j.second.relay();
    if (n % 5 == 1) j.first.rec.converted = nullptr;
    if (n % 5 == 3) j.first.rec.converted = j.first.converted.data();
  });
  EXPECT_EQ(seen.rows, rows);
  // Rows 1 and 2 of every five were read while the first member had no marks.
  int32_t unmarked = 0;
  for (int32_t n = 0; n < rows; ++n) unmarked += n % 5 == 1 || n % 5 == 2;
  EXPECT_EQ(seen.direct[0], rows - unmarked);
  EXPECT_GT(seen.direct[1], 0);
  close(j);
}

// An inner member joined on a field reads it from the other member's
// column only where equal values there are one same value: with the
// member's column compared without regard to case, the member's own text
// ("ABC") is read, not the other's ("abc") it equals; beside a column of
// TEXT affinity, whose "05" compares as the number 5, the member's own 5;
// with both columns of INTEGER affinity compared bytewise the two are the
// same. Each case: every row agrees with the general road's read of the
// member's own row.
TEST_F(JoinedRows, AnInnerMemberKeepsItsOwnValueOfAJoinFieldThatEqualsAnother) {
  struct CASE {
    const char* every_type;  // of each member's T10 column, and its text
    const char* every_text;
    const char* more_type;
    const char* more_text;
  };
  for (const CASE& c : {CASE{"INTEGER", "abc", "INTEGER COLLATE NOCASE", "ABC"}, CASE{"TEXT", "05", "INTEGER", "5"},
                        CASE{"INTEGER", "abc", "INTEGER", "abc"}}) {
    SCOPED_TRACE(std::string(c.every_type) + " = " + c.more_type);
    JOIN_FIX j(in_order());
    j.link = FM_JOIN_LINK{1, 0, 1};  // more.T10 = every.T10
    j.members[1].join_letter = 'J';
    ASSERT_EQ(open(j), 0);
    close(j);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(location.c_str(), &db), SQLITE_OK);
    // Both tables made again as the gateway made them but for T10's
    // declared type (in a column of INTEGER affinity a text that is no
    // number stays a text).
    for (const auto& [table, type] : {std::pair<std::string, std::string>{"every", c.every_type}, {"more", c.more_type}}) {
      std::vector<std::string> texts;
      sqlite3_exec(
          db, ("SELECT sql FROM sqlite_master WHERE tbl_name = '" + table + "' AND sql IS NOT NULL ORDER BY type DESC").c_str(),
          [](void* out, int, char** v, char**) {
            static_cast<std::vector<std::string>*>(out)->push_back(v[0]);
            return 0;
          },
          &texts, nullptr);
      ASSERT_FALSE(texts.empty());
      std::string& create = texts[0];
      const std::size_t at = create.find("\"T10\" ");
      ASSERT_NE(at, std::string::npos);
      const std::size_t end = create.find(',', at);
      create.replace(at + 6, end - at - 6, type);
      ASSERT_EQ(sqlite3_exec(db, ("DROP TABLE \"" + table + "\"").c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
      for (const std::string& t : texts) ASSERT_EQ(sqlite3_exec(db, t.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << t;
    }
    for (int32_t id = 1; id <= 3; ++id) {
      std::vector<CELL> cells(kCount - 1, nul());
      cells[0] = text(c.every_text);
      insert_raw(db, "every", id, cells);
      cells[0] = text(c.more_text);
      insert_raw(db, "more", id, cells);
    }
    sqlite3_close(db);
    ASSERT_EQ(open(j), 0);
    const SEEN seen = expect_agreement(*a, j, [](int32_t) {});
    EXPECT_EQ(seen.rows, 9);  // every row of each joined to every row of the other
    close(j);
  }
}

}  // namespace
