// The end of a context whose cursors are still defined (no release): on the
// scripted gateway the cursor is released through its gateway before the
// gateway object and the DBMS end; on SQLite and the in-memory gateway,
// contexts ended with one or two views, a joined view (its members over
// slices of the leader's buffers or owning theirs) and with or without a
// scan in hand, their data files still open and their records already
// gone, free everything the cursors held (the leak check of the
// sanitizer build judges it), while another context's cursor, in a scan
// since before, reads on and its context writes after. A table closed
// with its cursor still defined frees the cursor's buffers as well.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "fm/ctx/datafile.h"
#include "fm/ctx/fm_ctx.h"
#include "fm/ctx/fm_cycle.h"
#include "fm/cycle/join_ops.h"
#include "support/fm_ctx_fixture.h"
#include "support/joined_view.h"
#include "support/sql_gw_fixture.h"

namespace {

// ---- the scripted gateway: what the end calls, in order ----

class FmTermScripted : public FM_CTX_FIXTURE {
 protected:
  void SetUp() override {
    FM_CTX_FIXTURE::SetUp();
  }
  void TearDown() override {
    FM_CTX_FIXTURE::TearDown();
  }
  // The index of the first log line that starts with prefix, or -1.
  int line_of(const std::string& prefix) const {
    for (std::size_t i = 0; i < gw->log.size(); ++i)
      if (gw->log[i].rfind(prefix, 0) == 0) return static_cast<int>(i);
    return -1;
  }
  int count_of(const std::string& prefix) const {
    return static_cast<int>(std::count_if(gw->log.begin(), gw->log.end(),
                                          [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
  }
};

}  // namespace

// A defined cursor (with its scan open) is released once, through the
// gateway, before the gateway object is released and the DBMS ended; a
// table opened without a define is not released.
TEST_F(FmTermScripted, ADefinedCursorIsReleasedThroughItsGatewayBeforeTheGatewayEnds) {
  {
    FM_TEST_TABLE t;
    FM_TEST_VIEW defined(t), opened(t);
    ASSERT_EQ(fm_datafile_open(*ctx, &t.ofr, nullptr, 'W', 'W', 'N'), 0);
    ASSERT_EQ(ctx->fm_exec('p', &defined.rec, 1), 0);
    ASSERT_EQ(ctx->fm_exec('b', &defined.rec, 1), 0);
    ASSERT_EQ(ctx->fm_exec('o', &defined.rec, 1), 0);
    ASSERT_EQ(ctx->fm_exec('p', &opened.rec, 1), 0);
  }
  gw->log.clear();
  EXPECT_EQ(ctx->fm_term(), 0);
  EXPECT_EQ(count_of("A14 "), 1) << gw->joined();
  const int released = line_of("A14 ");
  const int object = line_of("release ");
  const int terminated = line_of("terminate ");
  ASSERT_GE(object, 0) << gw->joined();
  ASSERT_GE(terminated, 0) << gw->joined();
  EXPECT_LT(released, object) << gw->joined();
  EXPECT_LT(object, terminated) << gw->joined();
}

namespace {

// ---- real gateways ----

struct SQLITE_KIND {
  static constexpr const char* module = "QNSQLITE";
  static constexpr bool joins = true;
  static std::string location(const TEMP_FOLDER& dir, const std::string& db) { return dir.path() + "/" + db + ".db"; }
};
struct MEM_KIND {
  static constexpr const char* module = "QNMEM";
  static constexpr bool joins = false;  // interface B: no joined statements
  static std::string location(const TEMP_FOLDER&, const std::string& db) { return "memory:" + db; }
};

class KIND_NAMES {
 public:
  template <class T>
  static std::string GetName(int) {
    return std::is_same_v<T, SQLITE_KIND> ? "Sqlite" : "Memory";
  }
};

template <class K>
class FmTermCursors : public SQL_GW_FIXTURE {
 protected:
  FmTermCursors() : SQL_GW_FIXTURE(K::module) {}
  std::string location_of(const std::string& db) override { return K::location(dir_, db); }
  // Customers 1..5 and the cities of three of them, written by context a.
  void fill() {
    SQL_TABLE customers("customers"), cities("cities");
    SQL_VIEW c(customers), t(cities);
    ASSERT_EQ(open_view(*a, customers, c), 0);
    insert_rows(*a, c, {{1, "Ann", "Rome"}, {2, "Bob", "Oslo"}, {3, "Carol", "Oslo"}, {4, "Dan", "Rome"},
                        {5, "Eve", "Paris"}});
    close_view(*a, customers, c);
    ASSERT_EQ(open_view(*a, cities, t), 0);
    insert_rows(*a, t, {{1, "Norway", "Oslo"}, {2, "Italy", "Rome"}, {3, "Sweden", "Oslo"}});
    close_view(*a, cities, t);
  }
};
using KINDS = ::testing::Types<SQLITE_KIND, MEM_KIND>;
TYPED_TEST_SUITE(FmTermCursors, KINDS, KIND_NAMES);

// What a case leaves defined when its context ends.
struct END_CASE {
  const char* name;
  int views;          // plain views defined
  int scanning;       // of them, with a scan open and a record read
  bool joined;        // a joined view of the customers and their cities
  bool join_scanning;
  bool own_buffers;   // its members own their buffers (option 11)
  bool by_term;       // fm_term, else the context's destruction
};

const END_CASE kEndCases[] = {
    {"one view", 1, 0, false, false, false, true},
    {"one view scanning, destroyed", 1, 1, false, false, false, false},
    {"two views, one scanning", 2, 1, false, false, false, true},
    {"two views scanning, destroyed", 2, 2, false, false, false, false},
    {"joined view", 0, 0, true, false, false, true},
    {"joined view scanning, destroyed", 0, 0, true, true, false, false},
    {"joined view of own buffers scanning and a view", 1, 0, true, true, true, true},
};

}  // namespace

TYPED_TEST(FmTermCursors, AContextEndedWithCursorsDefinedFreesThemAndAnotherReadsOn) {
  this->fill();
  std::vector<int32_t> ids = {1, 2, 3, 4, 5};
  int32_t next_id = 100;
  for (const END_CASE& k : kEndCases) {
    SCOPED_TRACE(k.name);
    if (k.joined && !TypeParam::joins) continue;
    const int32_t users = fm_users();
    // Context b: a view in a scan, its first record read.
    SQL_TABLE other_table("customers");
    SQL_VIEW other(other_table, 0);
    ASSERT_EQ(this->open_view(*this->b, other_table, other), 0);
    ASSERT_EQ(this->b->fm_exec('o', &other.rec, 1), 0);
    ASSERT_EQ(this->b->fm_exec('F', &other.rec, 1), 0);
    EXPECT_EQ(other.id(), 1);
    auto c = std::make_unique<FM_CTX>(nullptr);
    c->fm_init();
    {
      SQL_TABLE customers("customers"), cities("cities");
      std::vector<std::unique_ptr<SQL_VIEW>> views;
      for (int i = 0; i < k.views; ++i) {
        views.push_back(std::make_unique<SQL_VIEW>(customers, static_cast<uint8_t>(i)));
        SQL_VIEW& v = *views.back();
        ASSERT_EQ(view_open_on(*c, customers, v), 0);
        if (i >= k.scanning) continue;
        ASSERT_EQ(c->fm_exec('o', &v.rec, 1), 0);
        ASSERT_EQ(c->fm_exec('F', &v.rec, 1), 0);
      }
      std::unique_ptr<JOINED_VIEW> j;
      if (k.joined) {
        j = std::make_unique<JOINED_VIEW>(customers, cities, 0, 'O');
        if (k.own_buffers) j->leader.rec.options.set_flag(OPT_NO_CACHE);
        if (!customers.ofr.open_count) {
          ASSERT_EQ(fm_datafile_open(*c, &customers.ofr, nullptr, 'W', 'W', 'N'), 0);
        }
        ASSERT_EQ(fm_datafile_open(*c, &cities.ofr, nullptr, 'W', 'W', 'N'), 0);
        ASSERT_EQ(fm_join_define(*c, &j->leader.rec, 1), 0);
        ASSERT_EQ(c->fm_exec('b', &j->leader.rec, 1), 0);
        if (k.join_scanning) {
          ASSERT_EQ(c->fm_exec('o', &j->leader.rec, 1), 0);
          ASSERT_EQ(c->fm_exec('F', &j->leader.rec, 1), 0);
          EXPECT_EQ(j->row(), "1:Ann:Italy");
        }
      }
      EXPECT_GT(c->open_tables, 0);
      // The leader record's member map goes with the record (its owner's).
      if (j) mem_release(j->leader.rec.member_map);
    }
    // The records are gone, the data files open: the context ends.
    EXPECT_EQ(fm_users(), users + 1);
    if (k.by_term) {
      EXPECT_EQ(c->fm_term(), 0);
    }
    c.reset();
    EXPECT_EQ(fm_users(), users);
    // Context b reads on where it was, then writes.
    std::vector<int32_t> rest;
    int32_t r = 0;
    while ((r = this->b->fm_exec('F', &other.rec, 1)) == 0) rest.push_back(other.id());
    EXPECT_EQ(r, 60);
    EXPECT_EQ(rest, std::vector<int32_t>(ids.begin() + 1, ids.end()));
    this->b->fm_exec('c', &other.rec, 1);
    other.set(next_id, "New", "Bonn");
    EXPECT_EQ(this->b->fm_exec('I', &other.rec, 1), 0);
    ids.push_back(next_id++);
    EXPECT_EQ(this->scan(*this->b, other), ids);
    this->close_view(*this->b, other_table, other);
  }
}

// A table closed ('r') while its cursor is still defined frees the
// cursor's buffers with it; the table opens and reads again.
TYPED_TEST(FmTermCursors, ATableClosedWithItsCursorDefinedFreesItsBuffers) {
  this->fill();
  SQL_TABLE t("customers");
  for (bool scanning : {false, true}) {
    SCOPED_TRACE(scanning ? "scanning" : "defined");
    SQL_VIEW v(t, 0);
    ASSERT_EQ(this->open_view(*this->a, t, v), 0);
    if (scanning) {
      ASSERT_EQ(this->a->fm_exec('o', &v.rec, 1), 0);
      ASSERT_EQ(this->a->fm_exec('F', &v.rec, 1), 0);
    }
    EXPECT_EQ(this->a->fm_exec('r', &v.rec, 1), 0);
    EXPECT_EQ(v.rec.cursor_index, -1);
    ASSERT_EQ(this->a->fm_exec('p', &v.rec, 1), 0);
    ASSERT_EQ(this->a->fm_exec('b', &v.rec, 1), 0);
    EXPECT_EQ(this->scan(*this->a, v), (std::vector<int32_t>{1, 2, 3, 4, 5}));
    this->close_view(*this->a, t, v);
  }
}
