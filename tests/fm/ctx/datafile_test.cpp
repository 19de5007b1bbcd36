// Data files and tables: opens with their letters, nested opens and their
// reopens, name locks, and the open and close of tables for record access.
#include "fm/ctx/datafile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/text/str_hash.h"
#include "fm/ctx/dbms_start.h"
#include "fm/ctx/fm_cycle.h"
#include "fm/cycle/record_ops.h"
#include "fm/def/conv_plan.h"
#include "fm/txn/trans.h"
#include "settings/db_sections.h"
#include "settings/env_sections.h"
#include "settings/sect_hooks.h"
#include "support/fm_ctx_fixture.h"
#include "support/fm_owner_ctx.h"

namespace {

class Datafile : public FM_CTX_FIXTURE {
 protected:
  void SetUp() override {
    FM_CTX_FIXTURE::SetUp();
    ASSERT_EQ(dbms_start(*ctx, TGW_DBMS), 0);
    gw->log.clear();
  }
  int32_t open(FM_TEST_TABLE& t, char access, char share, char mode = ' ') {
    return fm_datafile_open(*ctx, &t.ofr, nullptr, access, share, mode);
  }
  std::string log() {
    std::string s = gw->joined();
    gw->log.clear();
    return s;
  }
  const FILE_SLOT& slot(const FM_TEST_TABLE& t) { return ctx->file_slots[t.ofr.slot]; }
};

}  // namespace

TEST_F(Datafile, OpenAndCloseThroughTheGateway) {
  FM_TEST_TABLE t;
  ASSERT_EQ(open(t, 'R', 'W'), 0);
  EXPECT_EQ(log(), "A9 1 open customers RW \n");
  EXPECT_EQ(t.ofr.open_count, 1);
  EXPECT_EQ(t.ofr.open_mode, 4);
  EXPECT_STREQ(t.ofr.phys_name, "customers");
  ASSERT_GE(t.ofr.slot, 0);
  EXPECT_EQ(slot(t).open_depth, 1);
  EXPECT_STREQ(slot(t).db.name, "SALES");
  EXPECT_EQ(ctx->open_tables, 1);
  EXPECT_EQ(dbms_entry(TGW_DBMS)->open_files, 1);
  char a, s;
  fm_last_letters(*ctx, &a, &s);
  EXPECT_EQ(a, 'R');
  EXPECT_EQ(s, 'W');
  ASSERT_EQ(fm_datafile_close(*ctx, &t.ofr), 0);
  EXPECT_EQ(log(), "A10 1 close\n");
  EXPECT_EQ(t.ofr.open_count, 0);
  EXPECT_EQ(t.ofr.slot, -1);
  EXPECT_EQ(t.ofr.phys_name, nullptr);
  EXPECT_EQ(ctx->open_tables, 0);
  EXPECT_EQ(dbms_entry(TGW_DBMS)->open_files, 0);
}

TEST_F(Datafile, ModeLettersForceTheirAccess) {
  FM_TEST_TABLE t;
  ASSERT_EQ(open(t, 'W', 'W', 'D'), 0);
  EXPECT_EQ(log(), "A9 1 open customers RND\n");
  char a, s;
  fm_last_letters(*ctx, &a, &s);
  EXPECT_EQ(a, 'R');
  EXPECT_EQ(s, 'N');
  FM_TEST_TABLE u("orders");
  ASSERT_EQ(open(u, 'R', 'W', 'R'), 0);
  EXPECT_EQ(log(), "A9 1 open orders WNR\n");
}

TEST_F(Datafile, UnusableDefinitionIsRefused) {
  FM_TEST_TABLE t;
  t.src.d.flags |= DSRC_UNUSABLE;
  EXPECT_EQ(open(t, 'R', 'W'), 1009);
  EXPECT_EQ(fm_datafile_close(*ctx, &t.ofr), 1009);
  EXPECT_EQ(log(), "");
  FM_TEST_TABLE none("x", "NOWHERE");
  EXPECT_EQ(open(none, 'R', 'W'), 1005);
}

TEST_F(Datafile, StrongerNestedOpenReopensAndTheCloseReopensBack) {
  FM_TEST_TABLE t;
  ASSERT_EQ(open(t, 'R', 'R'), 0);
  log();
  ASSERT_EQ(open(t, 'R', 'N'), 0);
  EXPECT_EQ(log(), "A10 1 close\nA9 1 open customers RN \n");
  EXPECT_EQ(t.ofr.open_count, 2);
  EXPECT_EQ(slot(t).open_depth, 2);
  ASSERT_EQ(fm_datafile_close(*ctx, &t.ofr), 0);
  EXPECT_EQ(log(), "A10 1 close\nA9 1 open customers RR \n");
  EXPECT_EQ(t.ofr.open_count, 1);
  ASSERT_EQ(fm_datafile_close(*ctx, &t.ofr), 0);
  EXPECT_EQ(log(), "A10 1 close\n");
  EXPECT_EQ(dbms_entry(TGW_DBMS)->open_files, 0);
}

TEST_F(Datafile, WeakerNestedOpenKeepsTheFile) {
  FM_TEST_TABLE t;
  ASSERT_EQ(open(t, 'R', 'N'), 0);
  log();
  ASSERT_EQ(open(t, 'R', 'R'), 0);
  ASSERT_EQ(open(t, 'R', 'W'), 0);
  EXPECT_EQ(log(), "");
  EXPECT_EQ(t.ofr.open_count, 3);
  ASSERT_EQ(fm_datafile_close(*ctx, &t.ofr), 0);
  ASSERT_EQ(fm_datafile_close(*ctx, &t.ofr), 0);
  EXPECT_EQ(log(), "");
  ASSERT_EQ(fm_datafile_close(*ctx, &t.ofr), 0);
  EXPECT_EQ(log(), "A10 1 close\n");
}

TEST_F(Datafile, EqualStrengthWithOtherLettersOpensForWriting) {
  FM_TEST_TABLE t;
  ASSERT_EQ(open(t, 'R', 'R'), 0);  // strength 2
  log();
  ASSERT_EQ(open(t, 'W', 'W'), 0);  // strength 2 as well
  EXPECT_EQ(log(), "A10 1 close\nA9 1 open customers WR \n");
}

TEST_F(Datafile, LockedReopenWaitsThenKeepsThePreviousLetters) {
  FM_TEST_TABLE t;
  ASSERT_EQ(open(t, 'R', 'R'), 0);
  log();
  gw->answers["A9"] = {48, 48, 48};
  messages_.lines.clear();
  // The waits between the attempts run on the timers of the context the
  // data layer's belongs to: 500 ms after each of the first two.
  FM_OWNER_CTX owner(ctx.get(), {});
  const uint32_t before = owner.now();
  EXPECT_EQ(open(t, 'W', 'N'), 15);
  const uint32_t waited = owner.now() - before;
  EXPECT_EQ(log(),
            "A10 1 close\nA9 1 open customers WN \nA9 1 open customers WN \nA9 1 open customers WN \n"
            "A9 1 open customers RR \n");
  EXPECT_GE(waited, 1000u);
  EXPECT_LT(waited, 1500u);
  EXPECT_TRUE(messages_.lines.empty());
  EXPECT_TRUE(owner.shown.lines.empty());
  EXPECT_EQ(t.ofr.open_count, 1);
  EXPECT_EQ(slot(t).open_depth, 1);
  // When even the previous letters fail, the file is closed: 1008.
  gw->answers["A9"] = {7, 7};
  EXPECT_EQ(open(t, 'W', 'N'), 1008);
  EXPECT_EQ(t.ofr.open_count, 0);
  EXPECT_EQ(t.ofr.slot, -1);
  EXPECT_EQ(dbms_entry(TGW_DBMS)->open_files, 0);
}

TEST_F(Datafile, FirstOpenFailureLeavesNothingBehind) {
  FM_TEST_TABLE t;
  gw->answers["A9"] = {48};
  EXPECT_EQ(open(t, 'R', 'R'), 48);
  EXPECT_EQ(t.ofr.slot, -1);
  EXPECT_EQ(t.ofr.open_count, 0);
  EXPECT_EQ(t.ofr.phys_name, nullptr);
  EXPECT_EQ(ctx->open_tables, 0);
  for (int32_t i = 0; i < ctx->file_slot_count; ++i) EXPECT_EQ(ctx->file_slots[i].in_use, 0);
}

TEST_F(Datafile, OpenInsideATransaction) {
  // A data-layer transaction of kind 1 (no file open yet takes part).
  ASSERT_EQ(fm_trans(*ctx, 1, 0, 0), 0);
  ASSERT_EQ(fm_trans_active(*ctx, 0), 1);
  FM_TEST_TABLE t;
  EXPECT_EQ(open(t, 'R', 'R'), 15);
  EXPECT_EQ(t.ofr.slot, -1);
  gw->entry.open_flags |= DBMS_OPEN_IN_TRANS;
  EXPECT_EQ(open(t, 'R', 'R'), 0);
  EXPECT_EQ(fm_datafile_close(*ctx, &t.ofr), 0);
  EXPECT_EQ(fm_trans(*ctx, 7, 0, 0), 0);
  EXPECT_EQ(fm_trans_active(*ctx, 0), 0);
  // Outside the transaction the DBMS's flag is not needed.
  gw->entry.open_flags &= ~DBMS_OPEN_IN_TRANS;
  EXPECT_EQ(open(t, 'R', 'R'), 0);
  EXPECT_EQ(fm_datafile_close(*ctx, &t.ofr), 0);
}

TEST_F(Datafile, LogOnAskedByTheDatabase) {
  FM_TEST_TABLE t;
  BACKGROUND_MODE_SCOPE background(true);
  gw->answers["A9"] = {62};
  EXPECT_EQ(open(t, 'R', 'R'), 56);
  EXPECT_EQ(t.ofr.slot, -1);
}

// A file's lock-table key is hashed over its path and DBMS: the hash kept
// from the last open of a file serves only that file, and the access stack
// of a freed slot serves the next first open with nothing of its entries.
TEST_F(Datafile, TheNextFirstOpenTakesTheKeptHashAndAccessStack) {
  auto hash_of = [](const FM_TEST_TABLE& t) {
    std::string key = t.ofr.phys_name;
    key.push_back(static_cast<char>(t.src.d.dbms));
    return static_cast<int32_t>(str_hash(key.data(), static_cast<int32_t>(key.size())));
  };
  FM_TEST_TABLE a("customers"), b("orders");
  const struct {
    FM_TEST_TABLE* t;
    char access, share;
  } opens[] = {{&a, 'R', 'W'}, {&a, 'W', 'N'}, {&b, 'R', 'W'}, {&a, 'R', 'R'}, {&b, 'W', 'W'}};
  for (const auto& o : opens) {
    const FM_ACCESS* kept = ctx->closed_access;
    ASSERT_EQ(open(*o.t, o.access, o.share), 0);
    EXPECT_EQ(slot(*o.t).file_hash, hash_of(*o.t)) << o.t->ofr.phys_name;
    if (kept) {
      EXPECT_EQ(slot(*o.t).access_stack, kept);
    }
    EXPECT_EQ(ctx->closed_access, nullptr);
    ASSERT_EQ(slot(*o.t).open_depth, 1);
    EXPECT_EQ(slot(*o.t).access_stack[0].access, o.access);
    EXPECT_EQ(slot(*o.t).access_stack[0].share, o.share);
    ASSERT_EQ(fm_datafile_close(*ctx, &o.t->ofr), 0);
    EXPECT_NE(ctx->closed_access, nullptr);
  }
  // Two files open at once: each has its own hash and stack.
  ASSERT_EQ(open(a, 'R', 'W'), 0);
  ASSERT_EQ(open(b, 'R', 'W'), 0);
  EXPECT_EQ(slot(a).file_hash, hash_of(a));
  EXPECT_EQ(slot(b).file_hash, hash_of(b));
  EXPECT_NE(slot(a).access_stack, slot(b).access_stack);
  ASSERT_EQ(fm_datafile_close(*ctx, &b.ofr), 0);
  ASSERT_EQ(fm_datafile_close(*ctx, &a.ofr), 0);
}

TEST_F(Datafile, SlotsAreReusedAndTheTableGrows) {
  std::vector<std::unique_ptr<FM_TEST_TABLE>> tables;
  for (int i = 0; i < 7; ++i) {
    tables.push_back(std::make_unique<FM_TEST_TABLE>(("t" + std::to_string(i)).c_str()));
    ASSERT_EQ(open(*tables.back(), 'R', 'W'), 0);
  }
  EXPECT_EQ(ctx->file_slot_count, 10);
  EXPECT_EQ(tables[6]->ofr.slot, 6);
  ASSERT_EQ(fm_datafile_close(*ctx, &tables[2]->ofr), 0);
  FM_TEST_TABLE again("again");
  ASSERT_EQ(open(again, 'R', 'W'), 0);
  EXPECT_EQ(again.ofr.slot, 2);
  ASSERT_EQ(fm_datafile_close(*ctx, &again.ofr), 0);
  for (auto& t : tables)
    if (t->ofr.open_count) fm_datafile_close(*ctx, &t->ofr);
  EXPECT_EQ(ctx->file_slot_count, 5);
}

// What db_def_for_source makes of the table's database row, its server
// resolved as a first open resolves it.
DB_DEF expected_db(FM_CTX& ctx, FM_TEST_TABLE& t) {
  DB_DEF want{};
  EXPECT_EQ(db_def_for_source(ctx, &t.src.d, &want, 0), 0);
  char path[FM_PATH_ROOM];
  SERVER_DEF* row = nullptr;
  int32_t index = 0;
  char phys[DSRC_TEXT_ROOM + 1];
  int32_t len = 0;
  EXPECT_EQ(db_server_resolve(ctx, dsrc_def_text_cbuf(phys, &t.src.d, 0, DSRC_TEXT_PHYS, &len), &want, &row, &index,
                              path),
            0);
  return want;
}

void expect_same_db(const DB_DEF& got, const DB_DEF& want, const std::string& line) {
  SCOPED_TRACE(line);
  for (char* DB_DEF::* m : {&DB_DEF::name, &DB_DEF::text_a, &DB_DEF::server, &DB_DEF::text_b, &DB_DEF::text_c,
                            &DB_DEF::location, &DB_DEF::user, &DB_DEF::password, &DB_DEF::text_d, &DB_DEF::options,
                            &DB_DEF::sql_text_a, &DB_DEF::sql_text_b}) {
    ASSERT_NE(got.*m, nullptr);
    EXPECT_STREQ(got.*m, want.*m);
  }
  EXPECT_EQ(got.dbms, want.dbms);
  EXPECT_EQ(got.flags, want.flags);
  EXPECT_EQ(got.user_from_file, want.user_from_file);
  EXPECT_EQ(got.password_from_file, want.password_from_file);
  EXPECT_EQ(got.sql_number, want.sql_number);
  EXPECT_STREQ(got.file_name, want.file_name);
}

// A file's close leaves its database copy with the context; the next first
// open takes it, each text brought up to the row as it is then: the copy
// always equals a fresh one, whatever changed in the row meanwhile.
TEST_F(Datafile, TheNextOpenTakesTheClosedCopyUpToTheRow) {
  const std::string long_text(300, 'L');
  const std::vector<std::string> lines = {
      "5,,,,,/data/sales",
      "5,,,,,/data/other  ,scott ,tiger,,,,,,,OPT=1   ,sql a,,,sql b,,,file.db  ",
      "5,,DEFAULT,,,/data/other,scott,tiger",
      "5," + long_text + ",,,," + long_text + ",,,,,,,,," + long_text,
      "5,,,,,,,,QuarnRecordLock,,,,,,,,,7",
      "5,,,,,/data/sales",
  };
  FM_TEST_TABLE t;
  for (const std::string& line : lines) {
    ASSERT_EQ(env_.rec.set_database_line("SALES", line.c_str()), 1) << line;
    ASSERT_EQ(open(t, 'R', 'W'), 0) << line;
    DB_DEF want = expected_db(*ctx, t);
    expect_same_db(slot(t).db, want, line);
    db_entry_free(&want);
    ASSERT_EQ(fm_datafile_close(*ctx, &t.ofr), 0);
    EXPECT_NE(ctx->closed_db.name, nullptr);
  }
  // A text the row still gives keeps its block.
  const char* location = ctx->closed_db.location;
  ASSERT_EQ(open(t, 'R', 'W'), 0);
  EXPECT_EQ(slot(t).db.location, location);
  EXPECT_EQ(ctx->closed_db.name, nullptr);
  ASSERT_EQ(fm_datafile_close(*ctx, &t.ofr), 0);
}

// A row naming a logical name is copied anew (its translation may have
// changed); another database's file and another context see their own rows.
TEST_F(Datafile, AClosedCopyServesOnlyWhatItsRowGives) {
  env_.rec.set_database_line("NAMED", "5,,,,,%NODATA%/x  ,user2   ,pw,,,,,,,OPT=$NONE$");
  env_.rec.set_database_line("OTHER", "5,,,,,/data/other,user3");
  FM_TEST_TABLE t;
  ASSERT_EQ(open(t, 'R', 'W'), 0);
  ASSERT_EQ(fm_datafile_close(*ctx, &t.ofr), 0);
  for (const char* database : {"NAMED", "OTHER", "SALES"}) {
    FM_TEST_TABLE u("orders", database);
    ASSERT_EQ(open(u, 'R', 'W'), 0) << database;
    DB_DEF want = expected_db(*ctx, u);
    expect_same_db(slot(u).db, want, database);
    db_entry_free(&want);
    ASSERT_EQ(fm_datafile_close(*ctx, &u.ofr), 0);
  }
  FM_CTX other(nullptr);
  other.fm_init();
  ASSERT_EQ(dbms_start(other, TGW_DBMS), 0);
  const char* kept = ctx->closed_db.location;
  env_.rec.set_database_line("SALES", "5,,,,,/data/moved");
  FM_TEST_TABLE v;
  ASSERT_EQ(fm_datafile_open(other, &v.ofr, nullptr, 'R', 'W', ' '), 0);
  EXPECT_STREQ(other.file_slots[v.ofr.slot].db.location, "/data/moved");
  EXPECT_EQ(ctx->closed_db.location, kept);
  EXPECT_STREQ(kept, "/data/sales");
  ASSERT_EQ(fm_datafile_close(other, &v.ofr), 0);
  other.fm_term();
  ASSERT_EQ(open(t, 'R', 'W'), 0);
  EXPECT_STREQ(slot(t).db.location, "/data/moved");
  ASSERT_EQ(fm_datafile_close(*ctx, &t.ofr), 0);
}

// A closed copy whose change count is its row's is taken as it is; every
// write of the row, another row of the name, and a copy changed on its own
// (a path naming another server, a row's log-on) bring it up to the row.
TEST_F(Datafile, AClosedCopyIsTakenAsItIsOnlyWhileItAndItsRowAreUnchanged) {
  env_.rec.set_server_line("SECOND", "1,NONE");
  struct CASE {
    const char* what;
    std::function<void(FM_CTX&)> change;
    bool as_is;  // the kept copy serves without a refresh
  };
  const std::vector<CASE> cases = {
      {"nothing changed", [](FM_CTX&) {}, true},
      {"the row set again alike",
       [this](FM_CTX&) { env_.rec.set_database_line("SALES", "5,,,,,/data/sales"); }, false},
      {"the row moved", [this](FM_CTX&) { env_.rec.set_database_line("SALES", "5,,,,,/data/moved,scott"); }, false},
      {"a log-on stored for the row", [this](FM_CTX&) { db_set_login(&env_.rec, "SALES", "ann", "secret"); }, false},
      {"the row's log-on cleared", [this](FM_CTX&) { db_clear_login(&env_.rec, "SALES"); }, false},
      {"another row of the name",
       [this](FM_CTX&) {
         env_.rec.free_databases();
         env_.rec.set_database_line("SALES", "5,,,,,/data/sales");
       },
       false},
      {"the copy took another server from a path",
       [](FM_CTX& c) {
         FM_TEST_TABLE u;
         ASSERT_EQ(fm_datafile_open(c, &u.ofr, "(SECOND)customers", 'R', 'W', ' '), 0);
         EXPECT_STREQ(c.file_slots[u.ofr.slot].db.server, "SECOND");
         EXPECT_EQ(c.file_slots[u.ofr.slot].db.stamp, 0u);
         ASSERT_EQ(fm_datafile_close(c, &u.ofr), 0);
       },
       false},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    // The first open after a fresh copy brings the kept copy up to the row.
    FM_TEST_TABLE t;
    for (int i = 0; i < 2; ++i) {
      ASSERT_EQ(open(t, 'R', 'W'), 0);
      ASSERT_EQ(fm_datafile_close(*ctx, &t.ofr), 0);
    }
    const DB_DEF* row = db_find(&env_.rec, "SALES");
    ASSERT_NE(row, nullptr);
    ASSERT_NE(row->stamp, 0u);
    EXPECT_EQ(ctx->closed_db.stamp, row->stamp);
    const uint64_t before = row->stamp;
    c.change(*ctx);
    row = db_find(&env_.rec, "SALES");
    ASSERT_NE(row, nullptr);
    if (c.as_is) {
      EXPECT_EQ(row->stamp, before);
    }
    EXPECT_EQ(ctx->closed_db.stamp == row->stamp, c.as_is);
    ASSERT_EQ(open(t, 'R', 'W'), 0);
    DB_DEF want = expected_db(*ctx, t);
    expect_same_db(slot(t).db, want, c.what);
    db_entry_free(&want);
    EXPECT_EQ(slot(t).db.stamp, row->stamp);
    ASSERT_EQ(fm_datafile_close(*ctx, &t.ofr), 0);
    env_.rec.set_database_line("SALES", "5,,,,,/data/sales");
  }
}

// Every write of a database row gives it a new change count, never 0.
TEST_F(Datafile, EveryWriteOfADatabaseRowGivesItANewChangeCount) {
  ENV_RECORD& env = env_.rec;
  DB_DEF* row = db_find(&env, "SALES");
  ASSERT_NE(row, nullptr);
  struct CASE {
    const char* what;
    std::function<void()> write;
  };
  DB_DEF copy{};
  const std::vector<CASE> cases = {
      {"the line set again", [&] { env.set_database_line("SALES", "5,,,,,/data/sales"); }},
      {"another line", [&] { env.set_database_line("SALES", "5,,,,,/data/other"); }},
      {"a log-on stored", [&] { db_set_login(&env, "SALES", "ann", "pw"); }},
      {"a log-on cleared", [&] { db_clear_login(&env, "SALES"); }},
      {"another DBMS", [&] { db_def_dbms_change(row, 4); }},
      {"copied over", [&] { db_def_copy(row, copy); }},
  };
  db_def_init_default(&copy);
  sect_text_set(&copy.name, "SALES");
  EXPECT_NE(copy.stamp, 0u);
  uint64_t last = row->stamp;
  EXPECT_NE(last, 0u);
  for (const CASE& c : cases) {
    c.write();
    row = db_find(&env, "SALES");
    ASSERT_NE(row, nullptr) << c.what;
    EXPECT_NE(row->stamp, 0u) << c.what;
    EXPECT_NE(row->stamp, last) << c.what;
    EXPECT_NE(row->stamp, copy.stamp) << c.what;
    last = row->stamp;
  }
  db_entry_free(&copy);
}

TEST_F(Datafile, NameLocks) {
  FM_TEST_TABLE t;
  ASSERT_EQ(open(t, 'W', 'W'), 0);
  EXPECT_EQ(fm_name_lock(*ctx, &t.ofr, 3, "K01", 'R', 'R'), 0);
  EXPECT_EQ(fm_name_lock(*ctx, &t.ofr, 3, "K01", 'R', 'W'), 0);
  EXPECT_EQ(fm_name_lock(*ctx, &t.ofr, 3, "K01", 'W', 'N'), 17);  // held read locks
  EXPECT_EQ(fm_name_lock(*ctx, &t.ofr, 3, "K02", 'W', 'N'), 0);   // another key
  EXPECT_EQ(fm_name_lock(*ctx, &t.ofr, 3, "K02", 'R', 'R'), 17);  // share 'N' held
  EXPECT_EQ(fm_name_unlock(*ctx, &t.ofr, 3, "K02", 'R', 'R'), 14);
  EXPECT_EQ(fm_name_unlock(*ctx, &t.ofr, 3, "K02", 'W', 'N'), 0);
  EXPECT_EQ(fm_name_lock(*ctx, &t.ofr, 3, "K02", 'R', 'R'), 0);
  EXPECT_EQ(fm_name_unlock(*ctx, &t.ofr, 3, "K01", 'R', 'R'), 0);
  EXPECT_EQ(fm_name_unlock(*ctx, &t.ofr, 3, "K01", 'R', 'W'), 0);
  EXPECT_EQ(fm_name_unlock(*ctx, &t.ofr, 3, "K02", 'R', 'R'), 0);
  // A multi-user engine without the shared lock file cannot grant one.
  env_.rec.k.multi_user = 1;
  EXPECT_EQ(fm_name_lock(*ctx, &t.ofr, 3, "K03", 'R', 'R'), 17);
  env_.rec.k.multi_user = 0;
  FM_TEST_TABLE closed("x");
  EXPECT_EQ(fm_name_lock(*ctx, &closed.ofr, 1, "K", 'R', 'R'), 17);
  EXPECT_EQ(fm_datafile_close(*ctx, &t.ofr), 0);
}

TEST_F(Datafile, TableOpenBuildsTheCursorRecord) {
  FM_TEST_TABLE t;
  ASSERT_EQ(open(t, 'R', 'W'), 0);
  log();
  FM_OPREC rec{};
  int32_t fields[2] = {0, 1};
  rec.open_table = &t.ofr;
  rec.field_count = 2;
  rec.field_list = fields;
  rec.key_index = 255;
  rec.cache_handle = -1;
  VAL_BUF pos{};
  VAL_BUF::setup(&pos, 20);
  rec.position = &pos;
  ASSERT_EQ(fm_table_open(*ctx, &rec), 0);
  EXPECT_EQ(log(), "A11 1 table open fields=2 len=14\n");
  FM_CURSOR* c = fm_cursor_of(*ctx, &rec);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->field_ofs[0].offset, 0);
  EXPECT_EQ(c->field_ofs[0].length, 4);
  EXPECT_EQ(c->field_ofs[1].offset, 4);
  EXPECT_EQ(c->field_ofs[1].length, 10);
  EXPECT_EQ(c->position, &pos);
  EXPECT_EQ(rec.start_position.size, 20u);
  EXPECT_EQ(ctx->open_tables, 2);
  ASSERT_EQ(fm_table_close(*ctx, &rec), 0);
  EXPECT_EQ(log(), "A12 1 table close\n");
  EXPECT_EQ(fm_cursor_of(*ctx, &rec), nullptr);
  EXPECT_EQ(ctx->open_tables, 1);
  // Without an open data file (and no statement) the table is not opened.
  FM_TEST_TABLE closed("x");
  rec.open_table = &closed.ofr;
  EXPECT_EQ(fm_table_open(*ctx, &rec), 15);
  EXPECT_EQ(log(), "");
  VAL_BUF::free(&pos);
  VAL_BUF::free(&rec.start_position);
  for (VAL_BUF& v : rec.lock_positions) VAL_BUF::free(&v);
  EXPECT_EQ(fm_datafile_close(*ctx, &t.ofr), 0);
}

namespace {

// What a table open leaves in its cursor record, the blocks' contents
// rather than their addresses.
struct CURSOR_SEEN {
  std::vector<int32_t> field_list;
  std::vector<int32_t> segs;  // field, low kind, high flag of each item
  std::vector<uint8_t> nulls;
  std::vector<int32_t> offsets;  // offset, length of each field
  bool has_nulls, has_segs, has_list, plan_current, has_seg_values, has_sql;
  int32_t field_count, seg_count, rec_len, kind, own_slot;
  uint32_t start_size;
  bool operator==(const CURSOR_SEEN&) const = default;
};

CURSOR_SEEN seen(const FM_CURSOR& c) {
  CURSOR_SEEN s{};
  s.field_count = c.field_count;
  s.seg_count = c.seg_count;
  s.has_list = c.field_list != nullptr;
  s.has_segs = c.segs != nullptr;
  s.has_nulls = c.nulls != nullptr;
  for (int32_t i = 0; c.field_list && i < c.field_count; ++i) s.field_list.push_back(c.field_list[i]);
  for (int32_t i = 0; c.segs && i < c.seg_count; ++i)
    s.segs.insert(s.segs.end(), {c.segs[i].field, c.segs[i].low_kind, c.segs[i].high_flag});
  for (int32_t i = 0; c.nulls && i < c.field_count; ++i) s.nulls.push_back(c.nulls[i]);
  for (int32_t i = 0; c.field_ofs && i < c.field_count; ++i)
    s.offsets.insert(s.offsets.end(), {c.field_ofs[i].offset, c.field_ofs[i].length});
  s.plan_current = c.conv_plan && c.conv_plan->rec != nullptr;
  s.has_seg_values = c.seg_values != nullptr;
  s.has_sql = c.sql_text != nullptr;
  s.rec_len = c.rec_len;
  s.kind = c.kind;
  s.own_slot = c.own_slot;
  s.start_size = c.start_position.size;
  return s;
}

}  // namespace

// A closed table's cursor record is the context's spare: the next table
// open fills it as a fresh record would be filled, whatever the shape of
// the view before it, and keeps none of the last open's values.
TEST_F(Datafile, TheClosedCursorRecordServesTheNextOpenAsAFreshOne) {
  FM_TEST_TABLE t;
  ASSERT_EQ(open(t, 'R', 'W'), 0);
  struct SHAPE {
    std::vector<int32_t> fields;
    std::vector<FM_SEG_ITEM> segs;
    bool nulls;
  };
  const SHAPE shapes[] = {
      {{0, 1}, {{0, 1, 1, {}}}, true},
      {{0, 1}, {{1, 2, 0, {}}}, true},
      {{1}, {}, false},
      {{1, 0}, {{0, 1, 0, {}}, {1, 0, 1, {}}}, false},
      {{0, 1}, {{0, 1, 1, {}}}, true},
  };
  for (const SHAPE& shape : shapes) {
    std::vector<int32_t> fields = shape.fields;
    std::vector<FM_SEG_ITEM> segs = shape.segs;
    std::vector<uint8_t> nulls(fields.size(), 1);
    FM_OPREC rec{};
    rec.open_table = &t.ofr;
    rec.field_count = static_cast<int32_t>(fields.size());
    rec.field_list = fields.data();
    rec.seg_count = static_cast<int32_t>(segs.size());
    rec.segs = segs.empty() ? nullptr : segs.data();
    rec.nulls = shape.nulls ? nulls.data() : nullptr;
    rec.key_index = 255;
    rec.cache_handle = -1;
    VAL_BUF pos{};
    VAL_BUF::setup(&pos, 20);
    rec.position = &pos;
    auto opened = [&]() {
      EXPECT_EQ(fm_table_open(*ctx, &rec), 0);
      FM_CURSOR* c = fm_cursor_of(*ctx, &rec);
      EXPECT_NE(c, nullptr);
      return c;
    };
    // A read's plan and buffers, as a scan's would be, go with the close.
    auto used_and_closed = [&](FM_CURSOR* c) {
      fm_cursor_buffers_alloc(c, c->rec_len, c->field_count);
      conv_plan_make(c, &rec);
      ASSERT_EQ(fm_table_close(*ctx, &rec), 0);
      EXPECT_EQ(ctx->spare_cursor, c);
      EXPECT_EQ(c->values, nullptr);
      EXPECT_EQ(c->seg_values, nullptr);
      EXPECT_EQ(c->conv_plan->rec, nullptr);
    };
    // The spare of the last shape's view, then a fresh record (the spare
    // put aside), then the spare of this shape.
    FM_CURSOR* c = opened();
    ASSERT_NE(c, nullptr);
    const CURSOR_SEEN after_other = seen(*c);
    used_and_closed(c);
    fm_cursor_free(std::exchange(ctx->spare_cursor, nullptr));
    c = opened();
    ASSERT_NE(c, nullptr);
    const CURSOR_SEEN fresh = seen(*c);
    FM_CURSOR* const kept = c;
    const int32_t* const list = c->field_list;
    used_and_closed(c);
    c = opened();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c, kept);
    EXPECT_EQ(ctx->spare_cursor, nullptr);
    EXPECT_EQ(c->field_list, list);
    EXPECT_TRUE(seen(*c) == fresh) << "fields " << fields.size() << " segs " << segs.size();
    EXPECT_TRUE(after_other == fresh) << "fields " << fields.size() << " segs " << segs.size();
    ASSERT_EQ(fm_table_close(*ctx, &rec), 0);
    VAL_BUF::free(&pos);
    VAL_BUF::free(&rec.start_position);
    for (VAL_BUF& v : rec.lock_positions) VAL_BUF::free(&v);
  }
  EXPECT_NE(ctx->spare_cursor, nullptr);
  EXPECT_EQ(fm_datafile_close(*ctx, &t.ofr), 0);
  // The context's end frees it.
  fm_cursors_free(*ctx);
  EXPECT_EQ(ctx->spare_cursor, nullptr);
}

// A plain cursor's release gives its value buffers to the context wiped;
// the next define takes each whose length it needs, as zeroed as a fresh
// one, and makes the others anew; the context's end frees them.
TEST_F(Datafile, AReleasedCursorsBuffersServeTheNextDefineWipedAtTheirLengthOnly) {
  FM_TEST_TABLE t;
  ASSERT_EQ(open(t, 'R', 'W'), 0);
  FM_OPREC rec{};
  int32_t fields[2] = {0, 1};
  rec.open_table = &t.ofr;
  rec.field_count = 2;
  rec.field_list = fields;
  rec.key_index = 255;
  rec.cache_handle = -1;
  VAL_BUF pos{};
  VAL_BUF::setup(&pos, 20);
  rec.position = &pos;
  ASSERT_EQ(fm_table_open(*ctx, &rec), 0);
  FM_CURSOR* c = fm_cursor_of(*ctx, &rec);
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(c->rec_len, 14);
  auto buffers = [](const FM_CURSOR& k) { return std::vector<const uint8_t*>{k.values, k.before, k.changed, k.before_flags}; };
  auto zero = [](const uint8_t* b, int32_t n) {
    for (int32_t i = 0; i < n; ++i)
      if (b[i]) return false;
    return true;
  };
  ASSERT_EQ(fm_cursor_define(*ctx, &rec), 0);
  const std::vector<const uint8_t*> first = buffers(*c);
  std::memset(c->values, 'v', 14);
  std::memset(c->before, 'b', 14);
  std::memset(c->changed, 1, 2);
  std::memset(c->before_flags, 1, 2);
  ASSERT_EQ(fm_cursor_release(*ctx, &rec), 0);
  EXPECT_EQ(c->values, nullptr);
  EXPECT_EQ(c->before_flags, nullptr);
  ASSERT_EQ(fm_cursor_define(*ctx, &rec), 0);
  EXPECT_EQ(buffers(*c), first);
  EXPECT_TRUE(zero(c->values, 14) && zero(c->before, 14) && zero(c->changed, 2) && zero(c->before_flags, 2));
  ASSERT_EQ(fm_cursor_release(*ctx, &rec), 0);
  // Another length: blocks of that length, zeroed; the kept ones of the
  // first length stay for a cursor that fits them.
  FM_CURSOR other{};
  fm_cursor_buffers_take(*ctx, &other, 30, 3);
  EXPECT_EQ(mem_block_len(other.values), 30);
  EXPECT_EQ(mem_block_len(other.before), 30);
  EXPECT_EQ(mem_block_len(other.changed), 3);
  EXPECT_EQ(mem_block_len(other.before_flags), 3);
  EXPECT_TRUE(zero(other.values, 30) && zero(other.before, 30) && zero(other.changed, 3) && zero(other.before_flags, 3));
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(ctx->spare_buffers[i], first[i]) << i;
  std::memset(other.values, 'o', 30);
  const std::vector<const uint8_t*> others = buffers(other);
  fm_cursor_buffers_give(*ctx, &other);
  EXPECT_EQ(other.values, nullptr);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(ctx->spare_buffers[i], others[i]) << i;
  EXPECT_TRUE(zero(others[0], 30));
  ASSERT_EQ(fm_cursor_define(*ctx, &rec), 0);
  EXPECT_EQ(mem_block_len(c->values), 14);
  EXPECT_EQ(mem_block_len(c->changed), 2);
  EXPECT_TRUE(zero(c->values, 14) && zero(c->before, 14) && zero(c->changed, 2) && zero(c->before_flags, 2));
  ASSERT_EQ(fm_cursor_release(*ctx, &rec), 0);
  ASSERT_EQ(fm_table_close(*ctx, &rec), 0);
  VAL_BUF::free(&pos);
  VAL_BUF::free(&rec.start_position);
  for (VAL_BUF& v : rec.lock_positions) VAL_BUF::free(&v);
  EXPECT_EQ(fm_datafile_close(*ctx, &t.ofr), 0);
  fm_cursors_free(*ctx);
  for (void* b : ctx->spare_buffers) EXPECT_EQ(b, nullptr);
}

TEST_F(Datafile, StatementTableTakesASlotOfItsOwn) {
  FM_TEST_TABLE t;
  FM_OPREC rec{};
  int32_t fields[1] = {1};
  rec.open_table = &t.ofr;
  rec.field_count = 1;
  rec.field_list = fields;
  rec.key_index = 255;
  rec.cache_handle = -1;
  const char* sql = "select name from customers";
  rec.sql_holder = &sql;
  ASSERT_EQ(fm_table_open(*ctx, &rec), 0);
  ASSERT_GE(t.ofr.slot, 0);
  EXPECT_EQ(ctx->file_slots[t.ofr.slot].access_stack[0].access, 'W');
  EXPECT_STREQ(fm_cursor_of(*ctx, &rec)->sql_text, sql);
  ASSERT_EQ(fm_table_close(*ctx, &rec), 0);
  EXPECT_EQ(t.ofr.slot, -1);
  EXPECT_EQ(ctx->open_tables, 0);
  VAL_BUF::free(&rec.start_position);
  for (VAL_BUF& v : rec.lock_positions) VAL_BUF::free(&v);
}

TEST(ModeStrength, Table) {
  const struct {
    char access, share;
    int32_t want;
  } cases[] = {{' ', 'N', 0}, {'W', 'N', 5}, {'R', 'N', 4}, {'W', 'R', 3}, {'R', 'R', 2},
               {'W', 'W', 2}, {'R', 'W', 1}, {'R', 'X', 0}};
  for (const auto& c : cases)
    EXPECT_EQ(fm_mode_strength(static_cast<uint8_t>(c.access), static_cast<uint8_t>(c.share)), c.want)
        << c.access << c.share;
}
