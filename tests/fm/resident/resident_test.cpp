// Resident tables: copies of SQLite tables in the internal database (the
// in-memory gateway), their names, generations, users and row counts, and
// readers on eight threads while a ninth reloads.
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>

#include "base/core/blob.h"
#include "fm/cycle/table_ops.h"
#include "fm/cycle/trans_exec.h"
#include "fm/def/stor_conv.h"
#include "fm/gw/dbms_table.h"
#include "fm/resident/resident.h"
#include "rt/run/gctx.h"
#include "support/blob_table.h"
#include "support/sql_gw_fixture.h"

namespace {

constexpr int32_t MEM_DBMS = 21;

// The customers table with the pictures its fields' storage follows.
struct RES_TABLE : SQL_TABLE {
  explicit RES_TABLE(const char* phys, const char* database = "SALES", const char* name_picture = "X10")
      : SQL_TABLE(phys, database) {
    fld_prop_text(&src.d.fields[0], PROP_TYPE_PICTURE, "9");
    fld_prop_text(&src.d.fields[1], PROP_TYPE_PICTURE, name_picture);
    fld_prop_text(&src.d.fields[2], PROP_TYPE_PICTURE, "X8");
  }
};

class Resident : public SQL_GW_FIXTURE {
 protected:
  Resident() : SQL_GW_FIXTURE("QNSQLITE", "QNDB21=QNMEM\n") {}
  std::string location_of(const std::string& db) override { return dir_.path() + "/" + db + ".db"; }
  void fill(RES_TABLE& t, int32_t rows) {
    SQL_VIEW v(t);
    ASSERT_EQ(open_view(*a, t, v), 0);
    for (int32_t i = 1; i <= rows; ++i) {
      v.set(i, ("N" + std::to_string(i)).c_str(), i % 2 ? "Oslo" : "Rome");
      ASSERT_EQ(a->fm_exec('I', &v.rec, 1), 0);
    }
    close_view(*a, t, v);
  }
  // The ids a context reads through a record redirected to its copy.
  std::vector<int32_t> read_copy(FM_CTX& c, FM_OPEN_FILE& ofr) {
    std::vector<int32_t> ids;
    FM_OPEN_FILE view_ofr = ofr;  // the task's open of the copy
    view_ofr.slot = -1;
    view_ofr.open_count = 0;
    view_ofr.phys_name = view_ofr.dsrc_name = nullptr;
    RES_TABLE shape("unused");
    shape.ofr = view_ofr;
    SQL_VIEW v(shape, 0);
    EXPECT_EQ(fm_datafile_open(c, &shape.ofr, ofr.resident_name, 'R', 'W', 'N'), 0);
    EXPECT_EQ(c.fm_exec('p', &v.rec, 1), 0);
    EXPECT_EQ(c.fm_exec('b', &v.rec, 1), 0);
    EXPECT_EQ(c.fm_exec('o', &v.rec, 1), 0);
    while (c.fm_exec('F', &v.rec, 1) == 0) ids.push_back(v.id());
    c.fm_exec('c', &v.rec, 1);
    close_view(c, shape, v);
    shape.ofr.def = nullptr;
    return ids;
  }
  bool copy_exists(const std::string& copy_name) {
    RES_TABLE probe("probe");
    probe.src.d.dbms = MEM_DBMS;
    probe.src.set_text(DSRC_TEXT_DATABASE, RESIDENT_DB_NAME);
    return fm_table_exists(*b, &probe.src.d, copy_name.c_str()) == 0;
  }
  std::string copy_name(const char* name, uint32_t stamp) {
    char out[RESIDENT_NAME_ROOM];
    RESIDENT_MANAGER::copy_name_make(out, name, stamp, static_cast<uint32_t>(getpid()));
    return out;
  }
};

TEST(ResidentNames, CopyNamesCarryTheStampAndTheProcess) {
  char out[RESIDENT_NAME_ROOM];
  RESIDENT_MANAGER::copy_name_make(out, "CUST", 1, 1234);
  EXPECT_STREQ(out, "CUST-res#1-1234");
  RESIDENT_MANAGER::copy_name_make(out, "CUST", 2, 1234);
  EXPECT_STREQ(out, "CUST-res#2-1234");
  // At most 127 characters.
  const std::string longname(200, 'x');
  RESIDENT_MANAGER::copy_name_make(out, longname.c_str(), 1, 1);
  EXPECT_EQ(std::strlen(out), 127u);
}

TEST_F(Resident, UseReadsTheCopyNotTheSource) {
  RES_TABLE src("customers");
  fill(src, 5);
  RESIDENT_MANAGER m;
  EXPECT_EQ(m.internal_dbms(), MEM_DBMS);
  EXPECT_EQ(m.resident_has("customers"), 0);
  RES_TABLE task("customers");
  try { m.resident_use("customers", &task.ofr, *a); } catch (int32_t c) { FAIL() << "code " << c; }
  EXPECT_EQ(m.resident_has("customers"), 1);
  EXPECT_EQ(task.ofr.resident, 1);
  ASSERT_NE(task.ofr.resident_name, nullptr);
  EXPECT_EQ(std::string(task.ofr.resident_name), copy_name("customers", 1));
  EXPECT_EQ(task.ofr.def->dbms, MEM_DBMS);
  EXPECT_EQ(m.resident_row_count("customers"), 5);
  EXPECT_EQ(read_copy(*a, task.ofr), (std::vector<int32_t>{1, 2, 3, 4, 5}));
  // A row added to the source shows only in the next generation.
  {
    SQL_VIEW v(src);
    ASSERT_EQ(open_view(*a, src, v), 0);
    v.set(6, "Six", "Oslo");
    ASSERT_EQ(a->fm_exec('I', &v.rec, 1), 0);
    close_view(*a, src, v);
  }
  EXPECT_EQ(m.resident_row_count("customers"), 5);
  m.resident_unuse(&task.ofr);
  EXPECT_EQ(task.ofr.resident, 0);
  EXPECT_EQ(task.ofr.resident_name, nullptr);
  EXPECT_NE(task.ofr.def->dbms, MEM_DBMS);
  RES_TABLE reloader("customers");
  m.resident_reload("customers", &reloader.ofr, *a);
  EXPECT_EQ(m.resident_row_count("customers"), 6);
  task.ofr.def = &task.src.d;
}

TEST_F(Resident, LoadingTwiceKeepsOneCopy) {
  RES_TABLE src("customers");
  fill(src, 3);
  RESIDENT_MANAGER m;
  RES_TABLE t1("customers"), t2("customers");
  m.resident_load("customers", &t1.ofr, *a);
  m.resident_load("customers", &t2.ofr, *a);
  EXPECT_TRUE(copy_exists(copy_name("customers", 1)));
  EXPECT_FALSE(copy_exists(copy_name("customers", 2)));
  EXPECT_EQ(m.resident_row_count("customers"), 3);
}

// The process's manager made at once (as the start-up does): once, the
// same one that later calls find, its copies deleted with it.
TEST_F(Resident, TheProcessManagerIsMadeOnceAndEndsWithItsCopies) {
  RES_TABLE src("customers");
  fill(src, 2);
  resident_manager_end();
  EXPECT_FALSE(resident_manager_exists());
  ASSERT_EQ(resident_manager_make(), 0);
  ASSERT_TRUE(resident_manager_exists());
  RESIDENT_MANAGER* m = resident_manager();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(resident_manager_make(), 0);
  EXPECT_EQ(resident_manager(), m);
  RES_TABLE t("customers");
  m->resident_load("customers", &t.ofr, *a);
  EXPECT_TRUE(copy_exists(copy_name("customers", 1)));
  resident_manager_end();
  EXPECT_FALSE(resident_manager_exists());
  EXPECT_FALSE(copy_exists(copy_name("customers", 1)));
}

TEST_F(Resident, AnOldCopyStaysWhileUsedAndGoesAtTheNextReload) {
  RES_TABLE src("customers");
  fill(src, 4);
  RESIDENT_MANAGER m;
  RES_TABLE u1("customers"), u2("customers"), r("customers");
  // Two users of generation 1.
  m.resident_use("customers", &u1.ofr, *a);
  m.resident_use("customers", &u2.ofr, *b);
  m.resident_reload("customers", &r.ofr, *a);
  EXPECT_TRUE(copy_exists(copy_name("customers", 1)));
  EXPECT_TRUE(copy_exists(copy_name("customers", 2)));
  // Still read while a user holds it.
  EXPECT_EQ(read_copy(*b, u2.ofr).size(), 4u);
  m.resident_unuse(&u1.ofr);
  m.resident_reload("customers", &r.ofr, *a);
  // One user left: generation 1 stays; generation 2 had none and went.
  EXPECT_TRUE(copy_exists(copy_name("customers", 1)));
  EXPECT_FALSE(copy_exists(copy_name("customers", 2)));
  EXPECT_TRUE(copy_exists(copy_name("customers", 3)));
  m.resident_unuse(&u2.ofr);
  m.resident_reload("customers", &r.ofr, *a);
  EXPECT_FALSE(copy_exists(copy_name("customers", 1)));
  EXPECT_FALSE(copy_exists(copy_name("customers", 3)));
  EXPECT_TRUE(copy_exists(copy_name("customers", 4)));
  // A new use reads the current generation.
  RES_TABLE u3("customers");
  m.resident_use("customers", &u3.ofr, *a);
  EXPECT_EQ(std::string(u3.ofr.resident_name), copy_name("customers", 4));
  m.resident_unuse(&u3.ofr);
  for (RES_TABLE* t : {&u1, &u2, &u3}) t->ofr.def = &t->src.d;
}

TEST_F(Resident, DropEmptiesTheTableAndKeepsTheRowSize) {
  RES_TABLE src("customers");
  fill(src, 3);
  RESIDENT_MANAGER m;
  RES_TABLE t("customers");
  m.resident_load("customers", &t.ofr, *a);
  const int32_t size = m.resident_row_size("customers");
  EXPECT_GT(size, 0);
  EXPECT_EQ(m.resident_drop("customers", *a), 0);
  EXPECT_EQ(m.resident_row_count("customers"), 0);
  EXPECT_EQ(m.resident_row_size("customers"), size);
  EXPECT_TRUE(copy_exists(copy_name("customers", 2)));
  // A name never loaded has nothing to drop.
  EXPECT_NE(m.resident_drop("nothing", *a), 0);
  EXPECT_EQ(m.resident_row_size("nothing"), 0);
  EXPECT_EQ(m.resident_row_count("nothing"), 0);
}

TEST_F(Resident, AFailedFirstFillKeepsStampOneForTheNextLoad) {
  RES_TABLE src("customers");
  fill(src, 2);
  RESIDENT_MANAGER m;
  RES_TABLE bad("customers", "NOWHERE");
  EXPECT_THROW(m.resident_load("customers", &bad.ofr, *a), int32_t);
  EXPECT_EQ(m.resident_has("customers"), 1);
  EXPECT_FALSE(copy_exists(copy_name("customers", 1)));
  RES_TABLE good("customers");
  m.resident_load("customers", &good.ofr, *a);
  EXPECT_TRUE(copy_exists(copy_name("customers", 1)));
  EXPECT_EQ(m.resident_row_count("customers"), 2);
}

// The transaction steps the runtime asks of the data layer, seen through
// the data layer's injection point: each step's kind with the runtime's
// database-transaction depth when it was asked for. A begin may be made to
// fail, or to run a step of the test before it runs.
struct TRANS_STEPS {
  static TRANS_STEPS*& active() {
    static TRANS_STEPS* steps = nullptr;
    return steps;
  }
  explicit TRANS_STEPS(GCTX& owner) : ctx(owner) {
    active() = this;
    kept = fm_trans_test_point_set([](int kind, int32_t, int32_t) -> int32_t {
      TRANS_STEPS* s = active();
      s->seen.emplace_back(kind, s->ctx.rt.db_trans_depth);
      if (kind == 5 && s->on_begin) s->on_begin();
      return kind == 5 && s->refuse_begin ? 5 : 0;
    });
  }
  ~TRANS_STEPS() {
    fm_trans_test_point_set(kept);
    active() = nullptr;
  }
  TRANS_STEPS(const TRANS_STEPS&) = delete;
  TRANS_STEPS& operator=(const TRANS_STEPS&) = delete;
  GCTX& ctx;
  std::vector<std::pair<int, int32_t>> seen;
  bool refuse_begin = false;
  std::function<void()> on_begin;
  FM_TRANS_TEST_POINT kept = nullptr;
};

TEST_F(Resident, TheFillReadsInsideTheCallersDatabaseTransaction) {
  RES_TABLE src("customers");
  fill(src, 3);
  // The caller is a context of the run layer beside the fixture's (whose
  // record stays the main one): the fill reads on its data layer and asks
  // its runtime for the database transaction.
  GCTX g{1};
  GCTX_USE use{&g};
  g.env.set_server_line("DEFAULT", "1,NONE");
  g.env.set_database_line("SALES", ("5,,,,," + location).c_str());
  {
    TRANS_STEPS steps(g);
    RESIDENT_MANAGER m;
    RES_TABLE t("customers");
    m.resident_load("customers", &t.ofr, g.fm);
    EXPECT_EQ(m.resident_row_count("customers"), 3);
    // Begun at depth 0, committed inside it, the depth back to 0.
    EXPECT_EQ(steps.seen, (std::vector<std::pair<int, int32_t>>{{5, 0}, {6, 1}}));
    EXPECT_EQ(g.rt.db_trans_depth, 0);
    // A begin that started nothing is not ended.
    steps.seen.clear();
    steps.refuse_begin = true;
    m.resident_reload("customers", &t.ofr, g.fm);
    EXPECT_EQ(steps.seen, (std::vector<std::pair<int, int32_t>>{{5, 0}}));
    EXPECT_EQ(g.rt.db_trans_depth, 0);
    EXPECT_EQ(m.resident_row_count("customers"), 3);
    // The source gone once the transaction began: the fill fails and rolls back.
    steps.seen.clear();
    steps.refuse_begin = false;
    steps.on_begin = [&] {
      RES_TABLE gone("customers");
      EXPECT_EQ(fm_table_delete(*b, &gone.src.d, "customers"), 0);
    };
    EXPECT_THROW(m.resident_reload("customers", &t.ofr, g.fm), int32_t);
    EXPECT_EQ(steps.seen, (std::vector<std::pair<int, int32_t>>{{5, 0}, {7, 1}}));
    EXPECT_EQ(g.rt.db_trans_depth, 0);
  }
  g.env.free_databases();
  g.env.free_servers();
}

TEST_F(Resident, ADefinitionTheInternalDbmsCannotHoldIs29) {
  // A text field longer than the internal DBMS's longest alpha field.
  RES_TABLE src("customers", "SALES", "X300");
  RESIDENT_MANAGER m;
  try {
    m.resident_load("customers", &src.ofr, *a);
    FAIL() << "loaded";
  } catch (int32_t code) {
    EXPECT_EQ(code, RESIDENT_ERR_FIT);
  }
  EXPECT_EQ(m.resident_has("customers"), 0);
}

TEST_F(Resident, ADefinitionLongerThanTheInternalDbmsRecordIs29) {
  RES_TABLE src("customers");
  fill(src, 2);
  RESIDENT_MANAGER m;
  // The internal DBMS names a record limit below this table's record.
  DBMS_ENTRY* e = dbms_entry(m.internal_dbms());
  ASSERT_NE(e, nullptr);
  const int32_t saved = e->max_record_size;
  e->max_record_size = 10;
  try {
    m.resident_load("customers", &src.ofr, *a);
    ADD_FAILURE() << "loaded";
  } catch (int32_t code) {
    EXPECT_EQ(code, RESIDENT_ERR_FIT);
  }
  e->max_record_size = saved;
  EXPECT_EQ(m.resident_has("customers"), 0);
  RES_TABLE again("customers");
  m.resident_load("customers", &again.ofr, *a);
  EXPECT_EQ(m.resident_row_count("customers"), 2);
}

// A source with a BLOB field: ID and DATA.
struct DOC_TABLE : BLOB_TABLE {
  explicit DOC_TABLE(const char* phys) : BLOB_TABLE(phys) { fld_prop_text(&src.d.fields[0], PROP_TYPE_PICTURE, "9"); }
};

// A view of both fields of the documents table.
struct DOC_VIEW {
  FM_OPREC rec{};
  int32_t fields[2] = {0, 1};
  VAL_BUF position{};
  std::vector<uint8_t> values;
  explicit DOC_VIEW(DOC_TABLE& t) {
    sql_view_init(rec, &t.ofr, 2, fields, 0, &position);
    values.assign(static_cast<std::size_t>(rec.values_len), 0);
    rec.values = values.data();
  }
  ~DOC_VIEW() { sql_view_free(rec, &position); }
  BLOB_TYPE blob() const {
    BLOB_TYPE b;
    std::memcpy(static_cast<void*>(&b), values.data() + rec.slots[1].offset, sizeof b);
    return b;
  }
  void put(const BLOB_TYPE& b) { std::memcpy(values.data() + rec.slots[1].offset, static_cast<const void*>(&b), sizeof b); }
};

TEST_F(Resident, ACopiedRowsBlobsTakeBlocksOfTheirOwn) {
  DOC_TABLE docs("docs");
  DOC_VIEW from(docs), to(docs);
  struct CASE {
    std::string data;
    bool has_data;
    uint8_t kind;
    uint32_t key1;
  };
  const CASE cases[] = {{"first", true, BLOB_KIND_DATA, 0}, {std::string("a\0b", 3), true, BLOB_KIND_DATA, 0},
                        {"", false, BLOB_KIND_DATA, 0}, {"", false, BLOB_KIND_REF1, 77}};
  for (const CASE& c : cases) {
    BLOB_TYPE b;
    b.kind = c.kind;
    b.key1 = c.key1;
    if (c.has_data) {
      b.length = static_cast<uint32_t>(c.data.size());
      blob_alloc_data(&b);
      std::memcpy(b.data, c.data.data(), c.data.size());
    } else {
      b.length = 9;  // a length without data is no BLOB value
    }
    from.put(b);
    std::memcpy(to.values.data(), from.values.data(), from.values.size());
    resident_blobs_own(&to.rec);
    const BLOB_TYPE mine = to.blob();
    EXPECT_EQ(mine.kind, c.kind);
    EXPECT_EQ(mine.key1, c.key1);
    if (c.has_data) {
      ASSERT_NE(mine.data, nullptr);
      EXPECT_NE(mine.data, b.data);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(mine.data), mine.length), c.data);
    } else {
      EXPECT_EQ(mine.data, nullptr);
      EXPECT_EQ(mine.length, 0u);
    }
    resident_blobs_release(&to.rec);
    EXPECT_EQ(to.blob().data, nullptr);
    // The source's block is untouched.
    if (c.has_data) {
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(from.blob().data), c.data.size()), c.data);
    }
    blob_free_data(&b, 1);
  }
}

TEST_F(Resident, ABlobSourceDoesNotFitTheInMemoryDatabase) {
  // The internal DBMS keeps no BLOB storage.
  DOC_TABLE task("docs");
  RESIDENT_MANAGER m;
  try {
    m.resident_load("docs", &task.ofr, *a);
    ADD_FAILURE() << "loaded";
  } catch (int32_t code) {
    EXPECT_EQ(code, RESIDENT_ERR_FIT);
  }
}

TEST_F(Resident, EightReadersAndAReloader) {
  RES_TABLE src("customers");
  fill(src, 20);
  RESIDENT_MANAGER m;
  {
    RES_TABLE first("customers");
    m.resident_load("customers", &first.ofr, *a);
  }
  std::atomic<int> failures{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> readers;
  for (int t = 0; t < 8; ++t)
    readers.emplace_back([&] {
      FM_CTX c(nullptr);
      c.fm_init();
      for (int round = 0; round < 15; ++round) {
        RES_TABLE task("customers");
        try {
          m.resident_use("customers", &task.ofr, c);
        } catch (int32_t) {
          ++failures;
          continue;
        }
        if (read_copy(c, task.ofr).size() != 20u) ++failures;
        m.resident_unuse(&task.ofr);
        task.ofr.def = &task.src.d;
      }
      c.fm_term();
    });
  std::thread reloader([&] {
    FM_CTX c(nullptr);
    c.fm_init();
    for (int round = 0; round < 10 && !stop; ++round) {
      RES_TABLE r("customers");
      try {
        m.resident_reload("customers", &r.ofr, c);
      } catch (int32_t) {
        ++failures;
      }
    }
    c.fm_term();
  });
  for (std::thread& t : readers) t.join();
  stop = true;
  reloader.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(m.resident_row_count("customers"), 20);
}

}  // namespace
