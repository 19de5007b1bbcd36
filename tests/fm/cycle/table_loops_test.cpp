// Temporary definitions for a database name, database slots, the
// data-file open and close under the error policy with the switch back to
// the held letters on 1008, and the table-level slots, over the test
// gateway.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fm/ctx/datafile.h"
#include "fm/ctx/dbms_start.h"
#include "fm/cycle/table_ops.h"
#include "fm/gw/dbms_table.h"
#include "base/text/char_tables.h"
#include "base/text/local_lib.h"
#include "base/value/prop_value.h"
#include "props/list/prop_list.h"
#include "props/tables/prop_ids.h"
#include "support/app_run_rig.h"
#include "support/engine_ctx_rig.h"
#include "support/fm_ctx_fixture.h"
#include "support/fm_owner_ctx.h"

namespace {

class TableLoops : public FM_CTX_FIXTURE {
 protected:
  void SetUp() override {
    FM_CTX_FIXTURE::SetUp();
    ASSERT_EQ(dbms_start(*ctx, TGW_DBMS), 0);
    gw->log.clear();
  }
  std::string log() {
    std::string s = gw->joined();
    gw->log.clear();
    return s;
  }
};

// A real context, the calling thread's, with the fixture's server and
// database in its own settings record (copied from the main one when it
// was made).
struct NAMES_CTX {
  ENGINE_CTX_RIG rig;
  NAMES_CTX() {
    rig.env().set_server_line("DEFAULT", "1,NONE");
    rig.env().set_database_line("SALES", "5,,,,,/data/sales");
  }
  ~NAMES_CTX() {
    rig.env().free_databases();
    rig.env().free_servers();
  }
};

TEST_F(TableLoops, TemporaryDefinitionNamesTheDatabaseAndItsDbms) {
  DSRC_DEF* d = dsrc_temp_for_name(*ctx, "SALES");
  ASSERT_NE(d, nullptr);
  char text[DSRC_TEXT_ROOM + 1];
  dsrc_def_text_cbuf(text, d, 0, DSRC_TEXT_DATABASE, nullptr);
  EXPECT_STREQ(text, "SALES");
  EXPECT_EQ(d->dbms, TGW_DBMS);
  DB_DEF db{};
  EXPECT_EQ(db_def_for_source(*ctx, d, &db, 0), 0);
  EXPECT_STREQ(db.location, "/data/sales");
  db_entry_free(&db);
  dsrc_temp_free(d);
  DSRC_DEF* none = dsrc_temp_for_name(*ctx, "NOSUCH");
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->dbms, 0);
  EXPECT_EQ(db_def_for_source(*ctx, none, &db, 0), 1005);
  dsrc_temp_free(none);
  EXPECT_EQ(dsrc_temp_for_name(*ctx, nullptr), nullptr);
}

TEST_F(TableLoops, DatabaseSlotsCountUsesAndShrinkBack) {
  const int32_t uses = dbms_entry(TGW_DBMS)->use_count;
  std::vector<int32_t> slots;
  for (int i = 0; i < 12; ++i) {
    const int32_t s = fm_db_slot_open(*ctx, "SALES");
    ASSERT_EQ(s, i);
    slots.push_back(s);
  }
  EXPECT_GE(ctx->file_slot_count, 12);
  const FILE_SLOT& first = ctx->file_slots[0];
  EXPECT_EQ(first.in_use, 1);
  EXPECT_EQ(first.dbms, TGW_DBMS);
  ASSERT_EQ(first.open_depth, 1);
  EXPECT_EQ(first.access_stack[0].access, 'W');
  EXPECT_EQ(first.access_stack[0].share, 'W');
  EXPECT_EQ(first.access_stack[0].mode, 'N');
  EXPECT_STREQ(first.db.location, "/data/sales");
  EXPECT_EQ(dbms_entry(TGW_DBMS)->use_count, uses + 12);
  EXPECT_EQ(fm_db_slot_open(*ctx, "NOSUCH"), -1);
  // A freed slot in the middle is taken again; the end shrinks to five.
  fm_db_slot_close(*ctx, 3);
  EXPECT_EQ(fm_db_slot_open(*ctx, "SALES"), 3);
  for (int i = 11; i >= 0; --i) fm_db_slot_close(*ctx, i);
  EXPECT_EQ(ctx->file_slot_count, 5);
  EXPECT_EQ(dbms_entry(TGW_DBMS)->use_count, uses);
  fm_db_slot_close(*ctx, 2);  // a free slot: nothing happens
  fm_db_slot_close(*ctx, 99);
  EXPECT_EQ(dbms_entry(TGW_DBMS)->use_count, uses);
  EXPECT_EQ(log(), "");  // no gateway call
}

TEST_F(TableLoops, FileOpenAndCloseUnderThePolicy) {
  FM_TEST_TABLE t;
  EXPECT_EQ(fm_file_open(*ctx, &t.ofr, nullptr, 'R', 'R', 'N'), 0);
  EXPECT_EQ(t.ofr.open_count, 1);
  EXPECT_EQ(fm_file_close(*ctx, &t.ofr), 0);
  EXPECT_EQ(t.ofr.slot, -1);
}

TEST_F(TableLoops, RefusedNestedOpenGoesBackToTheHeldLetters) {
  FM_TEST_TABLE t;
  ASSERT_EQ(fm_file_open(*ctx, &t.ofr, nullptr, 'R', 'R', 'N'), 0);
  log();
  messages_.lines.clear();
  // What the data layer shows through the context it belongs to.
  FM_OWNER_CTX owner(ctx.get(), {});
  // Neither the wanted nor the held letters open again inside the data
  // file: it closes (1008); the loop opens it with the held letters.
  gw->answers["A9"] = {7, 7};
  EXPECT_EQ(fm_file_open(*ctx, &t.ofr, nullptr, 'W', 'N', 'N'), 15);
  EXPECT_EQ(log(),
            "A10 1 close\nA9 1 open customers WNN\nA9 1 open customers RRN\nA9 1 open customers RRN\n");
  EXPECT_EQ(t.ofr.open_count, 1);
  ASSERT_GE(t.ofr.slot, 0);
  EXPECT_EQ(ctx->file_slots[t.ofr.slot].access_stack[0].access, 'R');
  EXPECT_FALSE(owner.shown.lines.empty());  // the refusal is reported
  EXPECT_EQ(fm_file_close(*ctx, &t.ofr), 0);
}

TEST_F(TableLoops, TableLevelSlotsGetTheirArguments) {
  FM_TEST_TABLE t;
  FM_TEST_TABLE other("archive");
  gw->result_word = 77;
  int32_t out = 0;
  EXPECT_EQ(fm_table_info(*ctx, &t.ofr, &out), 0);
  EXPECT_EQ(out, 77);
  out = 0;
  char buffer[64] = {};
  EXPECT_EQ(fm_db_file_op(*ctx, &t.src.d, nullptr, &out, buffer, 5), 0);
  EXPECT_EQ(out, 77);
  EXPECT_EQ(fm_table_convert(*ctx, &t.src.d, nullptr, &other.src.d, nullptr, "from", "to", 3), 0);
  EXPECT_EQ(fm_table_op(*ctx, &t.src.d, "orders", 9, 1, 2, 3), 0);
  EXPECT_EQ(fm_sql_query_open(*ctx, "SELECT 1", &t.src.d, 7, 2), 0);
  int32_t pairs[4] = {0, 1, 1, 0};
  EXPECT_EQ(fm_table_field_pairs(*ctx, &t.ofr, &other.ofr, 2, pairs), 0);
  EXPECT_EQ(log(),
            "A8 1 info\nA4 1 file op customers 5\nA6 1 convert customers archive from to 3\n"
            "A7 1 op orders 9 1 2 3\nA26 1 query SELECT 1 on SALES 7 2\nA27 1 pairs 2 0 1 1 0\n");
  // The pair operation holds the first table open for writing around the call.
  t.src.set_text(DSRC_TEXT_ACCESS_KEY, "K1");
  EXPECT_EQ(fm_table_pair_op(*ctx, &t.ofr, &other.ofr, "pair"), 0);
  EXPECT_EQ(log(), "A9 1 open customers WNF\nA3 1 pair K1 pair\nA10 1 close\n");
  EXPECT_EQ(t.ofr.open_count, 0);
  // The gateway's status comes back; an unusable definition calls nothing.
  gw->answers["A8"] = {61};
  EXPECT_EQ(fm_table_info(*ctx, &t.ofr, &out), 61);
  log();
  t.src.d.flags |= DSRC_UNUSABLE;
  EXPECT_EQ(fm_table_convert(*ctx, &t.src.d, nullptr, &other.src.d, nullptr, "", "", 0), 1009);
  EXPECT_EQ(fm_table_pair_op(*ctx, &t.ofr, &other.ofr, "pair"), 1009);
  EXPECT_EQ(fm_table_op(*ctx, &t.src.d, nullptr, 1, 0, 0, 0), 1009);
  EXPECT_EQ(log(), "");
}

// An application whose data file 1 is the cities table, its name a
// logical name.
constexpr const char* kRefsApp = R"({"name": "Refs", "database": "SALES",
  "files": [{"id": 1, "name": "Cities", "table": "%CITY%",
             "fields": [{"name": "ID", "attribute": "N", "picture": "9", "storage": "Signed Integer", "whole": 9},
                        {"name": "NAME", "attribute": "A", "picture": "10"}],
             "keys": [{"name": "ById", "unique": true, "segments": ["ID"]}]}],
  "programs": [{"id": 1, "name": "Main", "task": {"id": 1, "name": "Main"}}]})";

TEST_F(TableLoops, ConvertPassesTheReferencedDefinitionsWithTheirNamesExpanded) {
  // The repository answers for the definitions by number: the open main
  // application's data files, of a real context that holds the logical
  // name and the fixture's server and database.
  APP_RUN_RIG app(kRefsApp);
  ASSERT_EQ(app.error, "");
  app.ctx().env.set_server_line("DEFAULT", "1,NONE");
  app.ctx().env.set_database_line("SALES", "5,,,,,/data/sales");
  name_override(app.ctx(), "CITY", "city_table");
  // Two foreign keys: one on data file 1, one on a number no file has;
  // a third without a reference is not asked for (a plain copy of the
  // record that only points at the keys below).
  FM_TEST_TABLE t;
  DSRC_DEF& d = t.src.d;
  DSRC_DEF three = d;
  three.fkey_count = 3;
  FKEY_DEF keys[3] = {};
  keys[0].ref_file = 1;
  keys[1].ref_file = 12;
  three.fkeys = keys;
  FM_TEST_TABLE other("archive");
  EXPECT_EQ(fm_table_convert(*ctx, &three, nullptr, &other.src.d, nullptr, "a", "b", 1), 0);
  EXPECT_EQ(log(), "A6 1 convert customers archive a b 1 refs city_table,-,-\n");
  // Without foreign keys nothing is asked or shown.
  EXPECT_EQ(fm_table_convert(*ctx, &other.src.d, nullptr, &d, nullptr, "a", "b", 1), 0);
  EXPECT_EQ(log(), "A6 1 convert archive customers a b 1\n");
  app.ctx().env.free_databases();
  app.ctx().env.free_servers();
}

TEST_F(TableLoops, TableOperationOneGetsTheOwnerTextExpanded) {
  NAMES_CTX names;
  names.rig.set_override("OWN", "sales_owner");
  FM_TEST_TABLE t;
  t.src.set_text(DSRC_TEXT_20, "%OWN%");
  struct SEEN {
    std::string owner;
    const DSRC_DEF* def = nullptr;
  } seen;
  gw->def_seen_arg = &seen;
  gw->def_seen = [](const DSRC_DEF* d, void* arg) {
    char text[DSRC_TEXT_ROOM + 1];
    dsrc_def_text_cbuf(text, d, 0, DSRC_TEXT_20, nullptr);
    static_cast<SEEN*>(arg)->owner = text;
    static_cast<SEEN*>(arg)->def = d;
  };
  EXPECT_EQ(fm_table_op(*ctx, &t.src.d, nullptr, 1, 0, 0, 0), 0);
  EXPECT_EQ(seen.owner, "sales_owner");
  EXPECT_NE(seen.def, &t.src.d);  // a copy: the caller's definition keeps its text
  char text[DSRC_TEXT_ROOM + 1];
  dsrc_def_text_cbuf(text, &t.src.d, 0, DSRC_TEXT_20, nullptr);
  EXPECT_STREQ(text, "%OWN%");
  // Other letters get the definition as it is.
  EXPECT_EQ(fm_table_op(*ctx, &t.src.d, nullptr, 3, 0, 0, 0), 0);
  EXPECT_EQ(seen.def, &t.src.d);
  EXPECT_EQ(seen.owner, "%OWN%");
  gw->def_seen = nullptr;
}

TEST_F(TableLoops, DescriptionReadFromTheDatabaseTurnsToAnsi) {
  // The platform's conversion (no tables loaded) changes the text; the
  // field's name shows what it makes of it in the context's code pages.
  // The OEM switch of the calling thread's context (one beside the
  // default context: the fixture's record stays the main one).
  ENGINE_CTX_RIG oem_ctx(1);
  oem_ctx.ctx().oem_switch = 1;
  oem_ctx.env().set_server_line("DEFAULT", "1,NONE");
  oem_ctx.env().set_database_line("SALES", "5,,,,,/data/sales");
  const char oem[] = "caf\x82";
  std::string ansi;
  FM_TEST_TABLE t;
  FLD_DEF* f = &t.src.d.fields[1];
  PROP_LIST* l = f->props;
  fld_def_set_name(f, oem);
  const int32_t texts[] = {PROP_TYPE_DB_NAME, PROP_TYPE_RANGE, PROP_TYPE_DB_INFO, PROP_TYPE_NULL_DISPLAY,
                           PROP_TYPE_DB_DEFAULT_VALUE, PROP_TYPE_DB_TYPE, PROP_TYPE_USER_TYPE};
  for (int32_t id : texts) l->PropById(id, false)->SetStr(oem, l);
  for (int32_t id : {PROP_TYPE_NULL_VALUE, PROP_TYPE_DEFAULT_VALUE}) {
    PROP_VALUE* v = prop_value_new();
    prop_value_set_text(v, oem);
    l->PropById(id, false)->SetObj(v, true, l);
  }
  fld_def_sync_props(f, nullptr);
  struct CASE {
    char language;
    int translation;
  };
  for (const CASE c : {CASE{0, 0}, CASE{'J', 1}}) {
    local_language_letter_set(c.language);
    l->PropById(PROP_TYPE_TRANSLATION, false)->SetInt(0, l);
    for (int32_t id : texts) l->PropById(id, false)->SetStr(oem, l);
    fld_def_set_name(f, oem);
    // Letter 2 reads the description: every text of it in ANSI.
    EXPECT_EQ(fm_table_op(*ctx, &t.src.d, nullptr, 2, 0, 0, 0), 0);
    ansi = f->name;
    ASSERT_EQ(ansi.size(), 4u);
    ASSERT_NE(ansi, oem);
    EXPECT_EQ(ansi.substr(0, 3), "caf");
    for (int32_t id : texts) EXPECT_EQ(std::string(l->PropById(id, true)->GetStr()), ansi) << id;
    EXPECT_EQ(std::string(f->db_name), ansi);
    EXPECT_EQ(std::string(f->null_display), ansi);
    ASSERT_NE(f->null_value, nullptr);
    EXPECT_EQ(std::string(f->null_value->value.text), ansi);
    ASSERT_NE(f->default_value, nullptr);
    EXPECT_EQ(std::string(f->default_value->value.text), ansi);
    // In double-byte mode the field is translated.
    EXPECT_EQ(f->translation, c.translation) << c.language;
    // Another letter converts nothing.
    fld_def_set_name(f, oem);
    EXPECT_EQ(fm_table_op(*ctx, &t.src.d, nullptr, 3, 0, 0, 0), 0);
    EXPECT_EQ(std::string(f->name), oem);
  }
  local_language_letter_set(0);
  oem_ctx.env().free_databases();
  oem_ctx.env().free_servers();
}

TEST_F(TableLoops, TableLevelLoopsGiveUpUnderThePolicy) {
  FM_TEST_TABLE t;
  FM_TEST_TABLE other("archive");
  other.src.set_text(DSRC_TEXT_NAME, "Archive");
  ASSERT_EQ(fm_file_open(*ctx, &t.ofr, nullptr, 'R', 'R', 'N'), 0);
  log();
  int32_t out = 0;
  // Success goes through once.
  gw->result_word = 5;
  EXPECT_EQ(fm_loop::fm_table_info(*ctx, &t.ofr, &out), 0);
  EXPECT_EQ(out, 5);
  EXPECT_EQ(fm_loop::fm_table_op(*ctx, &t.src.d, "orders", 9, 1, 2, 3), 0);
  EXPECT_EQ(log(), "A8 1 info\nA7 1 op orders 9 1 2 3\n");
  // A failure the policy gives up on: the final status, the first one kept
  // and reported for the table.
  struct CASE {
    const char* slot;
    int32_t answer;
    int32_t final_status;
  };
  for (const CASE c : {CASE{"A8", 2, 10001}, CASE{"A8", 61, 61}, CASE{"A7", 2, 10001}, CASE{"A4", 2, 10001},
                       CASE{"A6", 2, 10001}}) {
    messages_.lines.clear();
    ctx->last_error = 0;
    gw->answers[c.slot] = {c.answer};
    const std::string slot = c.slot;
    int32_t r = -1;
    char buffer[64] = {};
    if (slot == "A8") r = fm_loop::fm_table_info(*ctx, &t.ofr, &out);
    if (slot == "A7") r = fm_loop::fm_table_op(*ctx, &t.src.d, nullptr, 3, 0, 0, 0);
    if (slot == "A4") r = fm_loop::fm_file_op_login(*ctx, &t.src.d, nullptr, &out, buffer, 1);
    if (slot == "A6") r = fm_loop::fm_table_convert(*ctx, &t.src.d, nullptr, &other.src.d, nullptr, "", "", 0);
    EXPECT_EQ(r, c.final_status) << c.slot << " " << c.answer;
    EXPECT_EQ(ctx->last_error, c.answer) << c.slot;
    log();
  }
  fm_file_close(*ctx, &t.ofr);
  // A copy whose source is missing is reported for the source, through
  // the sink of the context the data layer's belongs to.
  messages_.lines.clear();
  FM_OWNER_CTX owner(ctx.get(), {});
  gw->answers["A1"] = {61};
  int32_t skipped = 0;
  EXPECT_EQ(fm_loop::fm_table_copy_sql(*ctx, &t.ofr, nullptr, &other.ofr, nullptr, &skipped), 10001);
  EXPECT_EQ(ctx->last_error, 52);
  std::string shown;
  for (const std::string& l : messages_.lines) shown += l + "|";
  for (const std::string& l : owner.shown.lines) shown += l + "|";
  EXPECT_NE(shown.find("Customers"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("Archive"), std::string::npos) << shown;
  EXPECT_EQ(fm_loop::fm_table_copy_sql(*ctx, nullptr, nullptr, &other.ofr, nullptr, &skipped), 1005);
  log();
  // A statement on a database whose table is missing: 10.
  gw->answers["A25"] = {55};
  ctx->last_error = 0;
  EXPECT_EQ(fm_loop::fm_sql_exec_db(*ctx, "DELETE FROM gone", "SALES"), 10001);
  EXPECT_EQ(ctx->last_error, 10);
}

}  // namespace
