// Applications opened from flat control files written by the section
// writers: a main application with two components, shared control files,
// cycles, the repository open's error table, two contexts at once.
#include "repository/apps/app_open.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <thread>

#include "app_files_fixture.h"
#include "base/core/byte_codec.h"
#include "repository/apps/hooks.h"
#include "repository/ctl/kvf_file.h"
#include "settings/users/usr_services.h"
#include "rt/apps_install.h"
#include "support/engine_ctx.h"
#include "support/shown_messages.h"

using namespace apps_test;

namespace {

TEST_F(AppOpen, MainWithTwoComponentsOpensAndClosesDepthFirst) {
  COMP_INFO* ca = comp(1, "Stock", "stock");
  ca->item_add(COMP_KIND_PRG, 501, "Count");
  ca->item_add(COMP_KIND_PRG, 502, "Nowhere");
  // Billing lives in a control table of the SQLite database "SALES".
  COMP_INFO* cb = comp(2, "Billing", "billing");
  cb->flat = 0;
  cb->set_app_file("billctl");
  cb->set_app_db("SALES");
  cb->set_text(COMP_TEXT_CTL_TABLE, "BILLCTL");
  cb->item_add(COMP_KIND_PRG, 601, "Bill");
  write_app(path("stock"), {{{7, "Count"}, {8, "Move"}}, {}});
  write_table("BILL", "BILLCTL", {{{9, "Bill"}}, {}});
  write_app(path("main"), {{{1, "Start"}}, {ca, cb}});
  APP_CTX ctx;
  ctx_for(ctx, "main");
  ctx.db_find = sales_db;
  ASSERT_EQ(app_ctx_open(ctx, 0), 0);
  CTL_VEC& v = ctl_vec();
  ASSERT_NE(v.get_app(1), nullptr);
  ASSERT_NE(v.get_app(2), nullptr);
  EXPECT_TRUE(v.get_app(1)->sec.flat());
  EXPECT_FALSE(v.get_app(2)->sec.flat());
  CTL_APP* main = v.get_app(0);
  ASSERT_EQ(main->comp_count(), 2);
  EXPECT_EQ(main->comp_at(0)->app_index(), 1);
  EXPECT_EQ(main->comp_at(1)->app_index(), 2);
  EXPECT_EQ(v.count(), 3);
  EXPECT_EQ(main->open_count, 1);
  EXPECT_EQ(v.get_app(1)->open_count, 1);
  EXPECT_EQ(main->comp_at(0)->comp_index() + 1, main->comp_at(1)->comp_index());
  // The main application's components lie in its 128 entries of the table.
  EXPECT_EQ(main->comp_at(0)->comp_index(), 0);
  EXPECT_EQ(v.comp(0), main->comp_at(0));
  // Published items bound by name; an unknown name stays unbound.
  EXPECT_EQ(main->comp_info(0)->item_obj(COMP_KIND_PRG, 1), 7u);
  EXPECT_EQ(main->comp_info(0)->item_obj(COMP_KIND_PRG, 2), 0u);
  EXPECT_EQ(main->comp_info(1)->item_obj(COMP_KIND_PRG, 1), 9u);
  EXPECT_EQ(main->sec.programs.count(), 1);
  // The flat program numbers: own 1, then Stock's 2 (and its unbound 3), Billing's 4.
  COMP_REF r{};
  v.prg_ref_from_num(&r, 4, &ctx.stack);
  EXPECT_EQ(r.obj, 1);
  EXPECT_EQ(r.comp, main->comp_at(1)->comp_index());
  EXPECT_EQ(v.prg_flat_num(r, &ctx.stack), 4);
  // Opening for a reference: nothing for the current component; an open
  // component's slot otherwise.
  const int32_t ga = main->comp_at(0)->comp_index();
  ctx.stack.push_pair(1, ga);
  EXPECT_EQ(comp_app_open_for(ga, ctx), -1);
  ctx.stack.pop();
  EXPECT_EQ(comp_app_open_for(ga, ctx), 1);
  EXPECT_EQ(v.get_app(1)->open_count, 1);
  app_close(ctx, 1);
  EXPECT_EQ(main->open_count, 0);
  EXPECT_EQ(v.get_app(1), nullptr);
  EXPECT_EQ(v.get_app(2), nullptr);
  for (int32_t k = 1; k <= 8; ++k) EXPECT_EQ(main->repos_by_kind(k)->levels_total(), 0) << k;
  v.close_current(ctx.stack);
  EXPECT_EQ(v.get_app(0), nullptr);
}

// A component's control-file name goes through the logical names before it
// is looked for and compared with the open applications' files.
TEST_F(AppOpen, ComponentControlFileNamedThroughALogicalName) {
  ENGINE_CTX rig;
  const std::string stock = path("stock");
  rig.logical_name_set("COMPS", stock.substr(0, stock.rfind('/')));
  EXPECT_EQ(ctl_name_expand("%COMPS%/stock.kvf"), stock);
  COMP_INFO* ca = comp(1, "Stock", "stock");
  ca->set_app_file("%COMPS%/stock.kvf");
  ca->item_add(COMP_KIND_PRG, 501, "Count");
  write_app(stock, {{{7, "Count"}}, {}});
  write_app(path("main"), {{{1, "Start"}}, {ca}});
  APP_CTX ctx;
  ctx_for(ctx, "main");
  ASSERT_EQ(app_ctx_open(ctx, 0), 0);
  CTL_APP* main = ctl_vec().get_app(0);
  ASSERT_EQ(main->comp_at(0)->app_index(), 1);
  EXPECT_EQ(main->comp_info(0)->item_obj(COMP_KIND_PRG, 1), 7u);
  app_close(ctx, 1);
  EXPECT_EQ(used_slots(), 1);
}

// The main application's flat control file named through a logical name.
TEST_F(AppOpen, MainFlatControlFileNamedThroughALogicalName) {
  ENGINE_CTX rig;
  const std::string main = path("main");
  rig.logical_name_set("APPS", main.substr(0, main.rfind('/')));
  write_app(main, {{{1, "Start"}}, {}});
  APP_CTX ctx;
  ctx_for(ctx, "main");
  ctx.main_flat_path = "%APPS%/main.kvf";
  ASSERT_EQ(app_ctx_open(ctx, 0), 0);
  EXPECT_EQ(ctl_vec().get_app(0)->sec.programs.count(), 1);
  app_close(ctx, 1);
}

// The null arithmetic of the current application comes from its header:
// the main application has it on, its component off.
TEST_F(AppOpen, NullArithmeticOfTheCurrentApplicationFromItsHeader) {
  APP_CTX none;
  EXPECT_EQ(app_null_arithmetic(none), -1);  // nothing open
  COMP_INFO* ca = comp(1, "Stock", "stock");
  write_app(path("stock"), {{{7, "Count"}}, {}});
  APP_SPEC main_spec{{{1, "Start"}}, {ca}};
  main_spec.header_texts = {{APP_HDR_NULL_ARITH_AT, std::string(1, '\1')}};
  write_app(path("main"), main_spec);
  APP_CTX ctx;
  ctx_for(ctx, "main");
  ASSERT_EQ(app_ctx_open(ctx, 0), 0);
  EXPECT_EQ(app_null_arithmetic(ctx), 1);
  ctx.stack.push(ctl_vec().get_app(0)->comp_at(0)->app_index());
  EXPECT_EQ(app_null_arithmetic(ctx), 0);
  ctx.stack.pop();
  EXPECT_EQ(app_null_arithmetic(ctx), 1);
  app_close(ctx, 1);
}

// The texts of an application's header as stored: up to the NUL, trailing
// blanks cut, logical names left in; each application its own; nothing for
// an application without a header or a place outside it.
TEST_F(AppOpen, HeaderTextsOfEachApplicationAsStored) {
  EXPECT_EQ(app_header_text(0, APP_HDR_HTML_STYLE_AT), "");  // nothing open
  COMP_INFO* ca = comp(1, "Stock", "stock");
  APP_SPEC stock_spec{{{7, "Count"}}, {}};
  stock_spec.header_texts = {{APP_HDR_PRINT_ATTR_AT, "stock.atr"}};
  write_app(path("stock"), stock_spec);
  APP_SPEC main_spec{{{1, "Start"}}, {ca}};
  main_spec.header_texts = {{APP_HDR_HTML_STYLE_AT, "%STYLES%main.htm   "},
                            {APP_HDR_PRINT_ATTR_AT, std::string(APP_HDR_FILE_LEN, 'p')},
                            {APP_HDR_BASE_DIR_AT, "/srv/main/"}};
  write_app(path("main"), main_spec);
  APP_CTX ctx;
  ctx_for(ctx, "main");
  ASSERT_EQ(app_ctx_open(ctx, 0), 0);
  const int32_t stock = ctl_vec().get_app(0)->comp_at(0)->app_index();
  struct CASE {
    int32_t app, at;
    std::string want;
  };
  const CASE cases[] = {
      {0, APP_HDR_HTML_STYLE_AT, "%STYLES%main.htm"},
      {0, APP_HDR_PRINT_ATTR_AT, std::string(APP_HDR_FILE_LEN, 'p')},  // a full field has no NUL
      {0, APP_HDR_BASE_DIR_AT, "/srv/main/"},
      {stock, APP_HDR_PRINT_ATTR_AT, "stock.atr"},
      {stock, APP_HDR_HTML_STYLE_AT, ""},
      {0, APP_HDR_SIZE - APP_HDR_FILE_LEN + 1, ""},  // runs past the header
      {0, -1, ""},
      {CTL_VEC::SLOTS - 1, APP_HDR_BASE_DIR_AT, ""},  // an empty slot
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(std::to_string(c.app) + " " + std::to_string(c.at));
    EXPECT_EQ(app_header_text(c.app, c.at), c.want);
  }
  app_close(ctx, 1);
}

// The snapshot id an acquisition chooses belongs to its context: a
// background context (no snapshot) acquiring the repository on another
// thread leaves the first context's id alone.
TEST_F(AppOpen, EachContextKeepsTheSnapshotIdItsAcquisitionChose) {
  APP_SPEC spec{{{1, "Start"}}, {}};
  spec.programs_snapshot = 77;
  write_app(path("main"), spec);
  APP_CTX ctx;
  ctx_for(ctx, "main");
  ASSERT_EQ(app_ctx_open(ctx, 0), 0);
  CTL_APP* app = ctl_vec().get_app(0);
  ASSERT_EQ(tdlx_obj_acquire(ctx, &app->sec.programs, 1), 1);
  EXPECT_EQ(app->sec.programs.snapshot_id(), 77u);
  std::thread([&] {
    APP_CTX bg;
    bg.fm = ctx.fm;
    bg.background = 1;
    ASSERT_EQ(tdlx_obj_acquire(bg, &app->sec.programs, 1), 1);
    EXPECT_EQ(app->sec.programs.snapshot_id(), 0u);
    tdlx_obj_release(bg, &app->sec.programs, 1);
  }).join();
  EXPECT_EQ(app->sec.programs.snapshot_id(), 77u);
  tdlx_obj_release(ctx, &app->sec.programs, 1);
  app_close(ctx, 1);
}

// A context's levels and bookmarks are its own: another context acquiring
// the repository on its thread sees none of the first one's, its frozen
// level does not freeze the other's, and its abort releases only its own;
// the entries stay loaded while any context uses them.
TEST_F(AppOpen, EachContextKeepsItsOwnLevelStack) {
  write_app(path("main"), {{{1, "Start"}, {2, "Next"}}, {}});
  APP_CTX ctx;
  ctx_for(ctx, "main");
  ASSERT_EQ(app_ctx_open(ctx, 0), 0);
  CTL_APP* app = ctl_vec().get_app(0);
  PRG_REPOS& p = app->sec.programs;
  const int32_t open_levels = p.levels_total(), open_marks = p.bookmarks_total();
  EXPECT_GT(open_levels, 0);  // the open's, not the context's
  EXPECT_EQ(p.flags_depth(), 0);
  ASSERT_EQ(tdlx_obj_acquire(ctx, &p, 1), 1);
  p.flags_set(TDLX_FROZEN);
  ASSERT_EQ(tdlx_obj_acquire(ctx, &p, 1), 1);
  EXPECT_EQ(p.flags_depth(), 2);
  EXPECT_EQ(p.bookmark_count(), 2);
  EXPECT_TRUE(p.flags_test(TDLX_FROZEN));
  std::thread([&] {
    APP_CTX bg;
    bg.fm = ctx.fm;
    EXPECT_EQ(p.flags_depth(), 0);
    EXPECT_EQ(p.bookmark_count(), 0);
    ASSERT_EQ(tdlx_obj_acquire(bg, &p, 1), 1);
    EXPECT_EQ(p.flags_depth(), 1);
    EXPECT_FALSE(p.flags_test(TDLX_FROZEN));
    EXPECT_EQ(p.levels_total(), open_levels + 3);
    EXPECT_EQ(p.bookmarks_total(), open_marks + 3);
    tdlx_repos_abort(bg, 0);
    EXPECT_EQ(p.flags_depth(), 0);
    EXPECT_EQ(p.count(), 2);  // still loaded for the first context
  }).join();
  EXPECT_EQ(p.flags_depth(), 2);
  EXPECT_EQ(p.levels_total(), open_levels + 2);
  EXPECT_EQ(p.bookmarks_total(), open_marks + 2);
  tdlx_obj_release(ctx, &p, 1);
  tdlx_obj_release(ctx, &p, 1);
  EXPECT_EQ(p.flags_depth(), 0);
  EXPECT_EQ(p.levels_total(), open_levels);
  EXPECT_EQ(p.count(), 2);
  app_close(ctx, 1);
  EXPECT_EQ(p.levels_total(), 0);
  EXPECT_EQ(p.bookmarks_total(), 0);
}

// The main application's flat path through the data layer's file names:
// "(DEFAULT)" names the default server; another server's file is not
// opened as a local one.
TEST_F(AppOpen, MainFlatPathNamesItsServer) {
  ENGINE_CTX rig;
  const std::string main = path("main");
  rig.logical_name_set("APPS", main.substr(0, main.rfind('/')));
  write_app(main, {{{1, "Start"}}, {}});
  {
    APP_CTX ctx;
    ctx_for(ctx, "main");
    ctx.main_flat_path = "(DEFAULT)%APPS%/main.kvf";
    ASSERT_EQ(app_ctx_open(ctx, 0), 0);
    EXPECT_EQ(ctl_vec().get_app(0)->flat_path, main);
    app_close(ctx, 1);
  }
  APP_CTX ctx;
  ctx_for(ctx, "main");
  ctx.main_flat_path = "(OTHER)" + main;
  EXPECT_EQ(app_ctx_open(ctx, 0), 2267);
}

TEST_F(AppOpen, ComponentsNotImmediateLoadOnFirstUse) {
  COMP_INFO* later = comp(1, "Later", "later", 0);
  later->item_add(COMP_KIND_PRG, 41, "Run");
  write_app(path("later"), {{{4, "Run"}}, {}});
  write_app(path("main"), {{{1, "P"}}, {later}});
  app_run_state_set(3);
  APP_CTX ctx;
  ctx_for(ctx, "main");
  ASSERT_EQ(app_ctx_open(ctx, 0), 0);
  CTL_VEC& v = ctl_vec();
  CTL_APP* main = v.get_app(0);
  EXPECT_EQ(main->comp_at(0)->app_index(), -1);  // not opened with the main application
  COMP_REF r{};
  v.prg_ref_from_num(&r, 2, &ctx.stack);
  EXPECT_EQ(main->comp_at(0)->app_index(), 1);
  EXPECT_EQ(r.obj, 1);
  EXPECT_EQ(r.comp, main->comp_at(0)->comp_index());
  // With on-demand loading off, every component opens with its parent.
  app_close(ctx, 1);
  v.close_current(ctx.stack);
  v.ensure_main();
  app_run_state_set(0);
  APP_CTX again;
  ctx_for(again, "main");
  ASSERT_EQ(app_ctx_open(again, 0), 0);
  EXPECT_EQ(v.get_app(0)->comp_at(0)->app_index(), 1);
  app_close(again, 1);
  EXPECT_EQ(used_slots(), 1);
}

TEST_F(AppOpen, TwoComponentsOfOneControlFileShareASlot) {
  COMP_INFO* c1 = comp(1, "One", "shared");
  COMP_INFO* c2 = comp(2, "Two", "shared");
  write_app(path("shared"), {{{5, "P"}}, {}});
  write_app(path("main"), {{}, {c1, c2}});
  APP_CTX ctx;
  ctx_for(ctx, "main");
  ASSERT_EQ(app_ctx_open(ctx, 0), 0);
  CTL_APP* main = ctl_vec().get_app(0);
  EXPECT_EQ(main->comp_at(0)->app_index(), 1);
  EXPECT_EQ(main->comp_at(1)->app_index(), 1);
  EXPECT_EQ(ctl_vec().get_app(1)->open_count, 2);
  EXPECT_EQ(used_slots(), 2);
  app_close(ctx, 1);
  EXPECT_EQ(used_slots(), 1);
}

TEST_F(AppOpen, OtherControlTableNameGetsNoApplication) {
  COMP_INFO* c1 = comp(1, "One", "shared");
  COMP_INFO* c2 = comp(2, "Two", "shared");
  c2->set_text(COMP_TEXT_CTL_TABLE, "OTHERCTL");
  c2->item_add(COMP_KIND_PRG, 3, "P");
  write_app(path("shared"), {{{5, "P"}}, {}});
  write_app(path("main"), {{}, {c1, c2}});
  APP_CTX ctx;
  ctx_for(ctx, "main");
  ASSERT_EQ(app_ctx_open(ctx, 0), 0);
  CTL_APP* main = ctl_vec().get_app(0);
  EXPECT_EQ(main->comp_at(0)->app_index(), 1);
  EXPECT_EQ(main->comp_at(1)->app_index(), -1);
  EXPECT_EQ(main->comp_info(1)->kind_count(COMP_KIND_PRG), 0);  // unpublished
  EXPECT_EQ(ctl_vec().get_app(1)->open_count, 1);
  app_close(ctx, 1);
  EXPECT_EQ(used_slots(), 1);
}

std::vector<std::string>* g_errors = nullptr;

TEST_F(AppOpen, ComponentControlFilesThatDoNotExistAreReported) {
  std::vector<std::string> errors;
  g_errors = &errors;
  APPS_WINDOW_SERVICES s = apps_window_services();
  s.error_box = [](const char* t) { g_errors->push_back(t); };
  const APPS_WINDOW_SERVICES saved = apps_window_services_set(s);
  // A table-form component with no control table, one with an unknown
  // database, one with neither a control-file name nor a prefix.
  COMP_INFO* table = comp(1, "T", "unused");
  table->flat = 0;
  table->set_app_file("");
  table->set_text(COMP_TEXT_APPREFIX, "NOPE");
  table->set_app_db("SALES");
  COMP_INFO* nodb = comp(2, "D", "unused");
  nodb->flat = 0;
  nodb->set_app_db("ELSEWHERE");
  COMP_INFO* noname = comp(3, "N", "unused");
  noname->set_app_file("");
  write_app(path("main"), {{}, {table, nodb, noname}});
  APP_CTX ctx;
  ctx_for(ctx, "main");
  ctx.db_find = sales_db;
  ASSERT_EQ(app_ctx_open(ctx, 0), 0);
  apps_window_services_set(saved);
  CTL_APP* main = ctl_vec().get_app(0);
  for (int32_t p = 0; p < 3; ++p) EXPECT_EQ(main->comp_at(p)->app_index(), -1) << p;
  ASSERT_EQ(errors.size(), 3u);
  // Table DBMS: prefix + "ctl"; a name without a directory is shown in
  // the current directory.
  EXPECT_EQ(errors[0], "Component KTF not found : " + std::filesystem::current_path().string() + "/NOPEctl");
  EXPECT_EQ(errors[1], "Component Database not found : ELSEWHERE");
  EXPECT_EQ(errors[2], "Application Prefix not found.");
  EXPECT_EQ(used_slots(), 1);
  app_close(ctx, 1);
}

TEST_F(AppOpen, MissingMainControlTableIsAnErrorUnlessCreationIsAsked) {
  APP_CTX ctx;
  ctx.fm = a.get();
  ctx.main_row.prefix = "NONE";
  ctx.main_row.ctl_name = "NONECTL";
  ctx.main_row.dbms = SQL_DBMS;
  ctx.main_row.database = "SALES";
  ctx.db_open_flag = 3;
  EXPECT_EQ(app_ctx_open(ctx, 0), 175);
  EXPECT_EQ(ctx.db_open_flag, 3);
  EXPECT_EQ(ctl_vec().get_app(0)->open_count, 0);
}

TEST_F(AppOpen, ComponentCycleIsRefusedAndLeavesNoSlot) {
  // main -> a -> b -> a
  COMP_INFO* to_a = comp(1, "A", "a");
  COMP_INFO* to_b = comp(1, "B", "b");
  COMP_INFO* back = comp(1, "A again", "a");
  to_b->item_add(COMP_KIND_PRG, 1, "P");
  write_app(path("b"), {{}, {back}});
  write_app(path("a"), {{}, {to_b}});
  write_app(path("main"), {{}, {to_a}});
  // The refusal is message 205 of the context's message sink.
  ENGINE_CTX rig;
  SHOWN_MESSAGES shown({205});
  ASSERT_TRUE(shown.loaded);
  const APPS_SERVICES saved = apps_services_set(rt_apps_services());
  APP_CTX& ctx = rig.ctx().apps;
  ctx_for(ctx, "main");
  ASSERT_EQ(app_ctx_open(ctx, 0), 0);
  apps_services_set(saved);
  // A opens; its component B, which leads back to A, is refused and its
  // slot is free again.
  CTL_APP* main = ctl_vec().get_app(0);
  ASSERT_EQ(main->comp_at(0)->app_index(), 1);
  CTL_APP* app_a = ctl_vec().get_app(1);
  EXPECT_EQ(app_a->comp_at(0)->app_index(), -1);
  // A component application's components are appended behind the main
  // application's 128 entries.
  EXPECT_GE(app_a->comp_at(0)->comp_index(), CTL_VEC::MAIN_COMPS);
  EXPECT_EQ(main->comp_at(0)->comp_index(), 0);
  EXPECT_EQ(app_a->comp_info(0)->kind_count(COMP_KIND_PRG), 0);
  // Its text names the component's control file.
  ASSERT_FALSE(shown.lines.empty());
  EXPECT_EQ(shown.lines.back(), "#205 " + path("b"));
  EXPECT_EQ(used_slots(), 2);
  EXPECT_EQ(ctl_vec().count(), 2);
  app_close(ctx, 1);
  EXPECT_EQ(used_slots(), 1);
}

TEST_F(AppOpen, RepositoryOpenErrorsLeaveNothingHalfOpen) {
  struct CASE {
    int version, flag;
    int login;
    int expected;
  } cases[] = {{939, 0, 1, 182}, {940, 1, 1, 183}, {940, 0, 0, 185}};
  for (const CASE& c : cases) {
    APP_SPEC spec{{{1, "P"}}, {}, c.flag, c.version};
    write_app(path("bad"), spec);
    APP_CTX ctx;
    ctx_for(ctx, "bad");
    ctx.db_open_flag = 17;
    if (!c.login) ctx.app_login = [](APP_CTX*, CTL_APP*) { return 0; };
    EXPECT_EQ(app_ctx_open(ctx, 0), c.expected) << c.expected;
    EXPECT_EQ(ctx.db_open_flag, 17);
    CTL_APP* main = ctl_vec().get_app(0);
    ASSERT_NE(main, nullptr);  // made anew
    for (int32_t k = 1; k <= 8; ++k) EXPECT_EQ(main->repos_by_kind(k)->levels_total(), 0) << k;
    EXPECT_EQ(main->open_count, 0);
  }
  // An unreadable header, and no file at all.
  {
    FILE* f = std::fopen(path("bad").c_str(), "wb");
    std::fputs("not a control file", f);
    std::fclose(f);
    APP_CTX ctx;
    ctx_for(ctx, "bad");
    EXPECT_NE(app_ctx_open(ctx, 0), 0);
    EXPECT_EQ(ctl_vec().get_app(0)->open_count, 0);
  }
  APP_CTX ctx;
  ctx_for(ctx, "missing");
  EXPECT_EQ(app_ctx_open(ctx, 0), 2267);
}

TEST_F(AppOpen, FailureAfterTheComponentsClosesThemAgain) {
  COMP_INFO* c1 = comp(1, "One", "one");
  write_app(path("one"), {{{5, "P"}}, {}});
  APP_SPEC spec{{{1, "P"}, {2, "Q"}}, {c1}};
  spec.damaged_programs = true;
  write_app(path("main"), spec);
  APP_CTX ctx;
  ctx_for(ctx, "main");
  EXPECT_EQ(app_ctx_open(ctx, 0), 192);
  EXPECT_EQ(used_slots(), 1);
  CTL_APP* main = ctl_vec().get_app(0);
  for (int32_t k = 1; k <= 8; ++k) EXPECT_EQ(main->repos_by_kind(k)->levels_total(), 0) << k;
}

TEST_F(AppOpen, TwoContextsOpenAndCloseComponentsAtOnce) {
  COMP_INFO* c1 = comp(1, "One", "one");
  write_app(path("one"), {{{5, "P"}}, {}});
  write_app(path("main"), {{}, {c1}});
  APP_CTX main_ctx;
  ctx_for(main_ctx, "main");
  ASSERT_EQ(app_ctx_open(main_ctx, 0), 0);
  write_app(path("two"), {{{6, "Q"}}, {}});
  // "one" stays open through the main application; "two" is opened anew and
  // closed by whichever thread is last.
  auto run = [&](int rounds, const char* file) {
    FM_CTX fm(nullptr);
    fm.fm_init();
    APP_CTX ctx;
    ctx_for(ctx, "main");
    ctx.fm = &fm;
    COMP_INFO info;
    info.flat = 1;
    info.set_app_file(path(file).c_str());
    QUARN_COMP q;
    for (int i = 0; i < rounds; ++i) {
      const int32_t s = comp_open(&q, &info, ctx, 0);
      ASSERT_GT(s, 0);
      ctx.stack.push(s);
      ctl_vec().lock();
      app_close(ctx, 1);
      if (ctl_vec().get_app(s)->open_count == 0) ctl_vec().close_current(ctx.stack);
      ctl_vec().unlock();
      ctx.stack.pop();
      q.set_app_index(-1);
    }
    fm.fm_term();
  };
  std::thread t1(run, 1000, "one"), t2(run, 1000, "two"), t3(run, 1000, "two");
  t1.join();
  t2.join();
  t3.join();
  EXPECT_EQ(used_slots(), 2);
  app_close(main_ctx, 1);
  EXPECT_EQ(used_slots(), 1);
}

TEST_F(AppOpen, SharedApplicationOutlivesTheContextThatOpenedIt) {
  write_table("SHR", "SHRCTL", {{{3, "Shared"}, {4, "More"}}, {}});
  COMP_INFO info;
  info.flat = 0;
  info.set_app_file("shrctl");
  info.set_app_db("SALES");
  info.set_text(COMP_TEXT_CTL_TABLE, "SHRCTL");
  QUARN_COMP q1, q2;
  APP_CTX second;
  second.fm = b.get();
  second.db_find = sales_db;
  int32_t slot = -1;
  {
    // The first context opens the application and goes away.
    FM_CTX fm(nullptr);
    fm.fm_init();
    APP_CTX first;
    first.fm = &fm;
    first.db_find = sales_db;
    slot = comp_open(&q1, &info, first, 0);
    ASSERT_GT(slot, 0);
    EXPECT_NE(&ctl_vec().get_app(slot)->sec.ctl->data_context(), &fm);
    ASSERT_EQ(comp_open(&q2, &info, second, 0), slot);
    first.stack.push(slot);
    app_close(first, 1);
    first.stack.pop();
    fm.fm_term();
  }
  CTL_APP* app = ctl_vec().get_app(slot);
  ASSERT_EQ(app->open_count, 1);
  // The second context still reads the control file.
  second.stack.push(slot);
  {
    REPOS_APP_LEVELS open_levels;  // the open's level, read again
    tdlx_obj_release(second, &app->sec.programs, 1);
    EXPECT_EQ(app->sec.programs.has_entries(), 0);
    ASSERT_EQ(tdlx_obj_acquire(second, &app->sec.programs, 1), 1);
  }
  ASSERT_EQ(app->sec.programs.count(), 2);
  EXPECT_EQ(app->sec.programs.entry(1)->id(), 4);
  ctl_vec().lock();
  app_close(second, 1);
  ctl_vec().close_current(second.stack);
  ctl_vec().unlock();
  second.stack.pop();
  EXPECT_EQ(used_slots(), 1);
}

}  // namespace

namespace {

// Opening and closing a component's application again and again takes its
// components' entries of the global table again: the table does not grow.
TEST_F(AppOpen, ReopenedComponentsReuseTheirEntriesOfTheComponentTable) {
  write_app(path("leaf1"), {{{1, "A"}}, {}});
  write_app(path("leaf2"), {{{2, "B"}}, {}});
  COMP_INFO* l1 = comp(1, "Leaf1", "leaf1");
  COMP_INFO* l2 = comp(2, "Leaf2", "leaf2");
  write_app(path("mid"), {{{3, "C"}}, {l1, l2}});
  COMP_INFO* m = comp(1, "Mid", "mid");
  write_app(path("main"), {{{4, "D"}}, {m}});
  int32_t size = -1;
  for (int round = 0; round < 5; ++round) {
    APP_CTX ctx;
    ctx_for(ctx, "main");
    ASSERT_EQ(app_ctx_open(ctx, 0), 0);
    if (size < 0) size = ctl_vec().comp_count();
    EXPECT_EQ(ctl_vec().comp_count(), size) << round;
    CTL_APP* mid = ctl_vec().get_app(1);
    ASSERT_NE(mid, nullptr);
    ASSERT_EQ(mid->comp_count(), 2);
    EXPECT_EQ(ctl_vec().comp(mid->comp_at(0)->comp_index()), mid->comp_at(0));
    EXPECT_EQ(ctl_vec().comp(mid->comp_at(1)->comp_index()), mid->comp_at(1));
    app_close(ctx, 1);
  }
}

// A second context's open of the open main application only counts it:
// no level or bookmark is left behind by either context.
TEST_F(AppOpen, SecondOpenOfAnOpenApplicationOnlyCountsItUp) {
  write_app(path("main"), {{{1, "Start"}, {2, "Next"}}, {}});
  APP_CTX one, two;
  ctx_for(one, "main");
  ctx_for(two, "main");
  ASSERT_EQ(app_ctx_open(one, 0), 0);
  CTL_APP* main = ctl_vec().get_app(0);
  int32_t depth[9] = {}, marks[9] = {};
  for (int32_t k = 1; k <= 8; ++k) {
    depth[k] = main->repos_by_kind(k)->levels_total();
    marks[k] = main->repos_by_kind(k)->bookmarks_total();
  }
  ASSERT_EQ(app_ctx_open(two, 0), 0);
  EXPECT_EQ(main->open_count, 2);
  for (int32_t k = 1; k <= 8; ++k) {
    EXPECT_EQ(main->repos_by_kind(k)->levels_total(), depth[k]) << k;
    EXPECT_EQ(main->repos_by_kind(k)->bookmarks_total(), marks[k]) << k;
  }
  EXPECT_EQ(main->sec.programs.count(), 2);
  app_close(two, 1);
  EXPECT_EQ(main->open_count, 1);
  EXPECT_EQ(main->sec.programs.count(), 2);
  app_close(one, 1);
  EXPECT_EQ(main->open_count, 0);
  for (int32_t k = 1; k <= 8; ++k) {
    EXPECT_EQ(main->repos_by_kind(k)->levels_total(), 0) << k;
    EXPECT_EQ(main->repos_by_kind(k)->bookmarks_total(), 0) << k;
  }
}

// The logins of each context, by slot (the security manager's application
// login); a context named in g_refused is refused.
std::map<const APP_CTX*, std::vector<int32_t>> g_logins;
const APP_CTX* g_refused = nullptr;
int login_record(APP_CTX* ctx, CTL_APP*) {
  g_logins[ctx].push_back(ctx->stack.top());
  return ctx != g_refused;
}

// A context that joins an open application logs its own user in to it and
// to its components' applications, once each; a refused login joins
// nothing; each close gives back that context's own holds.
TEST_F(AppOpen, AJoiningContextLogsItsOwnUserIntoTheApplicationAndItsComponents) {
  COMP_INFO* c1 = comp(1, "Stock", "stock");
  write_app(path("stock"), {{{7, "Count"}}, {}});
  write_app(path("main"), {{{1, "Start"}}, {c1}});
  g_logins.clear();
  APP_CTX one, two, three;
  for (APP_CTX* c : {&one, &two, &three}) {
    ctx_for(*c, "main");
    c->app_login = login_record;
  }
  ASSERT_EQ(app_ctx_open(one, 0), 0);
  CTL_APP* main = ctl_vec().get_app(0);
  const int32_t stock = main->comp_at(0)->app_index();
  ASSERT_GT(stock, 0);
  EXPECT_EQ(one.rights_holds[0], 1);
  EXPECT_EQ(one.rights_holds[stock], 1);
  ASSERT_EQ(app_ctx_open(two, 0), 0);
  EXPECT_EQ(g_logins[&two], (std::vector<int32_t>{0, stock}));
  EXPECT_EQ(two.rights_holds[0], 1);
  EXPECT_EQ(two.rights_holds[stock], 1);
  EXPECT_EQ(main->open_count, 2);
  // A second open by the same context logs in no more.
  ASSERT_EQ(app_ctx_open(two, 0), 0);
  EXPECT_EQ(g_logins[&two].size(), 2u);
  EXPECT_EQ(two.rights_holds[0], 2);
  // Refused: not counted, no hold.
  g_refused = &three;
  EXPECT_EQ(app_ctx_open(three, 0), 185);
  g_refused = nullptr;
  EXPECT_EQ(main->open_count, 3);
  EXPECT_EQ(three.rights_holds[0], 0);
  EXPECT_EQ(three.rights_holds[stock], 0);
  // The opener leaves first; the joined context's holds stand.
  app_close(one, 1);
  EXPECT_EQ(one.rights_holds[0], 0);
  EXPECT_EQ(one.rights_holds[stock], 0);
  EXPECT_EQ(two.rights_holds[0], 2);
  EXPECT_EQ(two.rights_holds[stock], 2);
  app_close(two, 1);
  EXPECT_EQ(two.rights_holds[0], 1);
  app_close(two, 1);
  EXPECT_EQ(main->open_count, 0);
  EXPECT_EQ(two.rights_holds[0], 0);
  EXPECT_EQ(two.rights_holds[stock], 0);
  EXPECT_EQ(used_slots(), 1);
}

// The security manager's questions about the open application, asked on
// one thread while another context joins and leaves it again and again:
// the application stays used and current for the context that holds it.
TEST_F(AppOpen, UsedAndCurrentHoldWhileAnotherContextJoinsAndLeaves) {
  write_app(path("main"), {{{1, "Start"}}, {}});
  const USR_SERVICES saved = usr_services();
  USR_SERVICES filled = usr_services();
  usr_app_fill(filled, [](GCTX* ctx) { return &reinterpret_cast<APP_CTX*>(ctx)->stack; });
  usr_services_set(filled);
  APP_CTX one;
  ctx_for(one, "main");
  ASSERT_EQ(app_ctx_open(one, 0), 0);
  CTL_APP* main = ctl_vec().get_app(0);
  RIGHT_ENTRY* r = main->sec.rights.alloc(2);
  r[0].set_id(1);
  r[1].set_id(2);
  main->rights_generation_move();
  GCTX* asking = reinterpret_cast<GCTX*>(&one);
  std::atomic<bool> done{false};
  std::atomic<int32_t> refused{0};
  std::thread other([&] {
    APP_CTX two;
    ctx_for(two, "main");
    for (int i = 0; i < 2000 && refused == 0; ++i) {
      if (app_ctx_open(two, 0) != 0) ++refused;
      else app_close(two, 1);
    }
    done = true;
  });
  int32_t wrong = 0, rounds = 0;
  while (!done || rounds < 100) {
    ++rounds;
    if (!usr_app_used(asking, 0) || usr_app_current(asking) != 0 || usr_app_right_count(asking, 0) != 2) ++wrong;
    const USR_RIGHT* t = usr_app_rights(asking, 0);
    if (!t || t[0].number != 1 || t[1].number != 2) ++wrong;
  }
  other.join();
  EXPECT_EQ(refused, 0);
  EXPECT_EQ(wrong, 0) << rounds;
  EXPECT_EQ(main->open_count, 1);
  app_close(one, 1);
  EXPECT_FALSE(usr_app_used(asking, 0));
  EXPECT_EQ(usr_app_current(asking), -1);
  usr_services_set(saved);
}

}  // namespace

// Allocations above 1 GB fail (std::bad_alloc) instead of ending the test:
// a damaged control file must never ask for them.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1:max_allocation_size_mb=1024"; }

namespace {

// Copies of the sample application's control file with random bytes in
// every record open, or are refused with the open's codes; none ends the
// process and every refusal leaves the main application closed.
TEST_F(AppOpen, DamagedCopiesOfTheSampleOpenOrAreRefusedCleanly) {
  std::ifstream in(std::string(QUARN_SAMPLE_DIR) + "/sample_orders.kvf", std::ios::binary);
  ASSERT_TRUE(in) << QUARN_SAMPLE_DIR;
  const std::vector<uint8_t> sample((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(sample.size(), static_cast<std::size_t>(KVF_HEADER_LEN));
  // The records' places: from each section's offset to the next one's.
  std::vector<uint32_t> starts;
  for (int32_t k = 0; k < KVF_SECTIONS; ++k) {
    const uint32_t off = bytes::get_le32(sample.data() + 4 + 8 * k);
    if (off >= KVF_HEADER_LEN && off < sample.size()) starts.push_back(off);
  }
  std::sort(starts.begin(), starts.end());
  starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
  ASSERT_GE(starts.size(), 5u);
  std::mt19937 g(40);
  std::map<int, int> codes;
  for (int copy = 0; copy < 400; ++copy) {
    std::vector<uint8_t> bytes_ = sample;
    for (std::size_t i = 0; i < starts.size(); ++i) {
      const uint32_t from = starts[i], to = i + 1 < starts.size() ? starts[i + 1] : static_cast<uint32_t>(sample.size());
      const int hits = 1 + static_cast<int>(g() % 4);
      for (int h = 0; h < hits; ++h) bytes_[from + g() % (to - from)] = static_cast<uint8_t>(g());
    }
    {
      std::ofstream out(path("damaged"), std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(bytes_.data()), static_cast<std::streamsize>(bytes_.size()));
    }
    APP_CTX ctx;
    ctx_for(ctx, "damaged");
    const int e = app_ctx_open(ctx, 0);
    ++codes[e];
    if (e == 0) {
      app_close(ctx, 1);
    } else {
      EXPECT_TRUE(e == 182 || e == 183 || e == 184 || e == 192 || e == 193 || e == 2269) << copy << " " << e;
    }
    CTL_APP* main = ctl_vec().get_app(0);
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->open_count, 0) << copy;
    for (int32_t k = 1; k <= 8; ++k) EXPECT_EQ(main->repos_by_kind(k)->levels_total(), 0) << copy << " " << k;
    table_reset();
  }
  for (const auto& [code, n] : codes) std::printf("open %d: %d copies\n", code, n);
}

}  // namespace

namespace {

// Four contexts read one shared component's programs at once: each
// acquires and releases the repository and reads its entries; the entries
// stay loaded while any context uses them.
TEST_F(AppOpen, FourContextsReadOneSharedComponent) {
  write_app(path("shared"), {{{3, "Shared"}, {4, "More"}}, {}});
  COMP_INFO info;
  info.flat = 1;
  info.set_app_file(path("shared").c_str());
  APP_CTX opener;
  opener.fm = a.get();
  QUARN_COMP q0;
  const int32_t slot = comp_open(&q0, &info, opener, 0);
  ASSERT_GT(slot, 0);
  CTL_APP* app = ctl_vec().get_app(slot);
  std::atomic<int> bad{0};
  auto run = [&] {
    APP_CTX ctx;
    ctx.fm = a.get();
    QUARN_COMP q;
    if (comp_open(&q, &info, ctx, 0) != slot) {
      ++bad;
      return;
    }
    ctx.stack.push(slot);
    for (int i = 0; i < 300; ++i) {
      if (tdlx_obj_acquire(ctx, &app->sec.programs, 1) != 1) {
        ++bad;
        break;
      }
      // What a context reads of a repository it holds, without the lock.
      if (app->sec.programs.count() != 2 || app->sec.programs.entry(1)->id() != 4) ++bad;
      if (app->sec.programs.hdr().last_id != 0 && app->sec.programs.snapshot_id() != 0) ++bad;
      tdlx_obj_release(ctx, &app->sec.programs, 1);
    }
    ctl_vec().lock();
    app_close(ctx, 1);
    ctl_vec().unlock();
    ctx.stack.pop();
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) threads.emplace_back(run);
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(app->open_count, 1);
  opener.stack.push(slot);
  ctl_vec().lock();
  app_close(opener, 1);
  ctl_vec().close_current(opener.stack);
  ctl_vec().unlock();
  opener.stack.pop();
}

}  // namespace
