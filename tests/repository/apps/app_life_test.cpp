// The life of an application around its control file: a new application
// written into a created control file, the main program started and ended,
// the wait cursor and the database-open word around the open, the task
// tree's slot, the environment's files on close.
#include <gtest/gtest.h>

#include "app_files_fixture.h"
#include "repository/apps/hooks.h"
#include "settings/env_record.h"
#include "settings/kbdmap.h"
#include "support/fake_app_runtime.h"

using namespace apps_test;

namespace {

int g_flag_seen = -1;

class AppLife : public AppOpen {
 protected:
  void table_main(APP_CTX& ctx) {
    ctx.fm = a.get();
    ctx.main_row.prefix = "NEWA";
    ctx.main_row.ctl_name = "NEWACTL";
    ctx.main_row.dbms = SQL_DBMS;
    ctx.main_row.database = "SALES";
    ctx.main_app_name = "Orders";
    ctx.db_find = sales_db;
  }
};

TEST_F(AppLife, CreatedControlFileReceivesANewApplication) {
  FAKE_APP_RUNTIME rt;
  {
    APP_CTX ctx;
    table_main(ctx);
    ctx.may_create_main = 1;
    ASSERT_EQ(app_ctx_open(ctx, 1), 0);
    CTL_APP* m = ctl_vec().get_app(0);
    const APP_RECORD& r = m->sec.record;
    EXPECT_EQ(app_record_word(r, APP_REC_VERSION_AT), 940);
    EXPECT_EQ(app_record_word(r, 92), 3);
    EXPECT_EQ(stored_name(r.bytes + 10, 30), "Orders");
    EXPECT_EQ(m->sec.menus.count(), 2);
    EXPECT_GE(m->sec.menus.hdr().last_id, 4002);
    EXPECT_EQ(m->sec.programs.key5().comp, -1);
    const APP_HDR* h = m->sec.header.entry(0);
    EXPECT_EQ(h->bytes[2940], 'R');
    EXPECT_EQ(h->bytes[2941], 'N');
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(h->bytes + 2943), 4), "EURO");
    EXPECT_TRUE(rt.events.empty());  // no main program in the open that created the file
    app_close(ctx, 1);
  }
  table_reset();
  // Opened again, without creation: the two menus are there, numbered.
  APP_CTX ctx;
  table_main(ctx);
  ASSERT_EQ(app_ctx_open(ctx, 0), 0);
  CTL_APP* m = ctl_vec().get_app(0);
  EVENT_REPOS& menus = m->sec.menus;
  ASSERT_EQ(tdlx_obj_acquire(ctx, &menus, 1), 1);
  ASSERT_EQ(menus.count(), 2);
  EXPECT_EQ(bytes::get_le32s((*menus.entry(0))->header), 4000);
  EXPECT_EQ(bytes::get_le32s((*menus.entry(1))->header), 4001);
  EXPECT_EQ(menus.menu_hdr_count, 2);  // the details came with the first level
  tdlx_obj_release(ctx, &menus, 1);
  app_close(ctx, 1);
}

TEST_F(AppLife, MainProgramStartsWithTheFlagAndEndsOnClose) {
  struct CASE {
    char header_letter;
    char startup;
    int32_t closing;
  } cases[] = {{'R', 'N', 1}, {'N', 'B', 1}, {'N', 'N', 0}, {0, 'R', 0}};
  for (const CASE& c : cases) {
    table_reset();
    APP_SPEC spec{{{1, "Start"}}, {}};
    if (c.header_letter) spec.header_texts[2941] = std::string(1, c.header_letter);
    write_app(path("main"), spec);
    FAKE_APP_RUNTIME rt;
    rt.startup = c.startup;
    APP_CTX ctx;
    ctx_for(ctx, "main");
    ASSERT_EQ(app_ctx_open(ctx, 1), 0);
    CTL_APP* m = ctl_vec().get_app(0);
    EXPECT_EQ(m->main_prg_active(), 1);
    EXPECT_EQ(m->main_prg_record(), m);
    ASSERT_EQ(rt.closing_at_start.size(), 1u);
    EXPECT_EQ(rt.closing_at_start[0], c.closing) << c.header_letter << c.startup;
    EXPECT_EQ(m->closing, 0);
    EXPECT_EQ(rt.events, (std::vector<std::string>{"start 0", "slot 0"}));
    m->main_prg_start(ctx.stack);  // already active: nothing
    EXPECT_EQ(rt.events.size(), 2u);
    app_close(ctx, 1);
    EXPECT_EQ(m->main_prg_active(), 0);
    EXPECT_EQ(rt.events, (std::vector<std::string>{"start 0", "slot 0", "end 0 release", "free slot 0", "free slot 0"}));
    EXPECT_EQ(rt.cursor, 0);
    EXPECT_GE(rt.cursor_shown, 1);
  }
}

TEST_F(AppLife, WithoutTheStartFlagOrWhenRefusedNoMainProgram) {
  write_app(path("main"), {{{1, "Start"}}, {}});
  FAKE_APP_RUNTIME rt;
  rt.refuse_main = 1;
  APP_CTX ctx;
  ctx_for(ctx, "main");
  ASSERT_EQ(app_ctx_open(ctx, 1), 0);
  EXPECT_EQ(ctl_vec().get_app(0)->main_prg_active(), 0);
  app_close(ctx, 1);
  EXPECT_EQ(std::count(rt.events.begin(), rt.events.end(), "end 0 release"), 0);
  rt.events.clear();
  rt.refuse_main = 0;
  table_reset();
  ASSERT_EQ(app_ctx_open(ctx, 0), 0);
  EXPECT_TRUE(rt.events.empty());
  CTL_APP* m = ctl_vec().get_app(0);
  m->main_prg_restart(ctx.stack, 0, 1, 1);
  EXPECT_EQ(m->main_prg_active(), 1);
  EXPECT_EQ(rt.events, (std::vector<std::string>{"free slot 0", "start 0", "slot 0"}));
  app_close(ctx, 1);
}

TEST_F(AppLife, DatabaseOpenWordIsSetForATableDbmsAndPutBack) {
  {
    APP_CTX setup;
    table_main(setup);
    setup.may_create_main = 1;
    ASSERT_EQ(app_ctx_open(setup, 0), 0);
    app_close(setup, 1);
  }
  table_reset();
  APP_CTX ctx;
  table_main(ctx);
  ctx.db_open_flag = 1;
  ctx.app_login = [](APP_CTX* c, CTL_APP*) {
    g_flag_seen = c->db_open_flag;
    return 1;
  };
  ASSERT_EQ(app_ctx_open(ctx, 0), 0);
  EXPECT_EQ(g_flag_seen, 89);
  EXPECT_EQ(ctx.db_open_flag, 1);
  app_close(ctx, 1);
  // Refused by the login: the word is back all the same.
  table_reset();
  ctx.app_login = [](APP_CTX*, CTL_APP*) { return 0; };
  EXPECT_EQ(app_ctx_open(ctx, 0), 185);
  EXPECT_EQ(ctx.db_open_flag, 1);
}

TEST_F(AppLife, PerApplicationTreeTakesTheMenuBaseOfAComponent) {
  COMP_INFO* c = comp(1, "Stock", "stock");
  write_app(path("stock"), {{{7, "Count"}}, {}});
  write_app(path("main"), {{{1, "Start"}}, {c}});
  FAKE_APP_RUNTIME rt;
  rt.per_app = 1;
  const auto before = static_cast<int32_t>(menu_table().size());
  APP_CTX ctx;
  ctx_for(ctx, "main");
  ASSERT_EQ(app_ctx_open(ctx, 0), 0);
  ASSERT_NE(ctl_vec().get_app(1), nullptr);
  EXPECT_EQ(ctl_vec().get_app(1)->menu_base, before);
  app_close(ctx, 1);
}

TEST_F(AppLife, CloseGivesTheKeyboardMapBackToTheEnvironment) {
  write_app(path("main"), {{{1, "Start"}}, {}});
  ENV_RECORD env;
  APP_CTX ctx;
  ctx_for(ctx, "main");
  ctx.env = &env;
  ctx.apply_kbdmap = 1;
  ASSERT_EQ(app_ctx_open(ctx, 0), 0);
  kbdmap_app_map_set(true);
  app_close(ctx, 1);
  EXPECT_FALSE(kbdmap_app_map());
}

TEST_F(AppLife, ComponentsOfATaskAreOpenedAndStartedOnce) {
  COMP_INFO* now = comp(3, "Now", "now");
  COMP_INFO* later = comp(4, "Later", "later", 0);
  write_app(path("now"), {{{5, "N"}}, {}});
  write_app(path("later"), {{{6, "L"}}, {}});
  write_app(path("main"), {{{1, "P"}}, {now, later}});
  app_run_state_set(3);
  FAKE_APP_RUNTIME rt;
  APP_CTX ctx;
  ctx_for(ctx, "main");
  ASSERT_EQ(app_ctx_open(ctx, 0), 0);
  CTL_APP* main = ctl_vec().get_app(0);
  ASSERT_EQ(main->comp_at(0)->app_index(), 1);
  ASSERT_EQ(main->comp_at(1)->app_index(), -1);
  const int32_t ids[] = {4, 99, 3};  // 99 names no component
  task_comp_ids_open(ids, 3, ctx);
  ASSERT_EQ(main->comp_at(1)->app_index(), 2);
  const std::string g0 = std::to_string(main->comp_at(0)->comp_index());
  const std::string g1 = std::to_string(main->comp_at(1)->comp_index());
  EXPECT_EQ(rt.events, (std::vector<std::string>{"comp start 2/" + g1, "comp start 1/" + g0}));
  task_comp_ids_open(ids, 3, ctx);  // started already: nothing more
  EXPECT_EQ(rt.events.size(), 2u);
  // The current component's own reference opens nothing.
  rt.started.clear();
  ctx.stack.push_pair(1, main->comp_at(0)->comp_index());
  EXPECT_EQ(comp_app_open_for(main->comp_at(0)->comp_index(), ctx), -1);
  ctx.stack.pop();
  EXPECT_EQ(rt.events.size(), 2u);
  EXPECT_EQ(comp_app_open_for(main->comp_at(0)->comp_index(), ctx), 1);
  EXPECT_EQ(rt.events.size(), 3u);
  app_run_state_set(0);
  app_close(ctx, 1);
  EXPECT_EQ(used_slots(), 1);
}

TEST_F(AppLife, DataFileDefinitionReadAndReleased) {
  APP_SPEC spec{{{1, "P"}}, {}};
  spec.files = {{10, "Customers"}, {20, "Orders"}};
  write_app(path("main"), spec);
  APP_CTX ctx;
  ctx_for(ctx, "main");
  ASSERT_EQ(app_ctx_open(ctx, 0), 0);
  CTL_APP* m = ctl_vec().get_app(0);
  ASSERT_EQ(m->sec.files.count(), 2);
  DSRC_DEF* orders = m->sec.files.entry(2);
  EXPECT_EQ(orders->number, 20u);
  EXPECT_EQ(orders->fields, nullptr);  // the files section holds no details
  ASSERT_EQ(ctl_vec().file_def_read(orders, 1, 0, &ctx.stack), 1);
  ASSERT_EQ(orders->field_count, 1);
  ASSERT_NE(orders->fields, nullptr);
  EXPECT_EQ(ctl_vec().file_def_release(orders, &ctx.stack), 1);
  app_close(ctx, 1);
}

TEST_F(AppLife, TaskCacheGoesThroughTheServices) {
  static int deleted = 0;
  APPS_SERVICES s;
  s.task_cache_delete = [](void* c) {
    ++deleted;
    delete static_cast<int*>(c);
  };
  const APPS_SERVICES saved = apps_services_set(s);
  CTL_APP* m = ctl_vec().get_app(0);
  m->task_cache = new int(5);
  m->task_cache_free();
  EXPECT_EQ(m->task_cache, nullptr);
  EXPECT_EQ(deleted, 1);
  m->task_cache_free();
  EXPECT_EQ(deleted, 1);
  apps_services_set(saved);
}

}  // namespace

namespace {

// A component application's loaded definitions go with it: the next
// application in its slot reads its own file of the same number.
TEST_F(AppLife, FieldCacheForgetsTheDefinitionsOfADestroyedApplication) {
  const APP_SECTION_SERVICES saved = app_section_services();
  app_section_hooks_install();
  field_cache().clear();
  APP_SPEC spec{{{1, "P"}}, {}};
  spec.files = {{10, "Customers"}};
  write_app(path("one"), spec);
  write_app(path("two"), spec);
  auto read_in_new_slot = [&](const char* file, const char* rename) {
    CTL_VEC& v = ctl_vec();
    v.lock();
    const int32_t i = v.slot_take();
    v.unlock();
    EXPECT_EQ(i, 1);
    CTL_APP* app = v.get_app(i);
    app->list_row.flat = 1;
    app->flat_path = path(file);
    APP_CTX ctx;
    ctx.fm = a.get();
    ctx.stack.push(i);
    EXPECT_EQ(app_ctx_open(ctx, 0), 0);
    app->sec.per_app = 1;
    DSRC_DEF* d = app->sec.files.entry(1);
    EXPECT_EQ(v.file_def_read(d, 1, 0, &ctx.stack), 1);
    std::string name = d->fields ? fld_def_name(&d->fields[0]) : "";
    if (d->fields) fld_def_set_name(&d->fields[0], rename);
    EXPECT_EQ(v.file_def_release(d, &ctx.stack), 1);
    app_close(ctx, 1);
    v.lock();
    v.slot_free(i);
    v.unlock();
    EXPECT_EQ(field_cache().contains(i, 10), 0);
    return name;
  };
  EXPECT_EQ(read_in_new_slot("one", "Stale"), "Id");
  EXPECT_EQ(read_in_new_slot("two", "Stale"), "Id");
  EXPECT_EQ(field_cache().size(), 0);
  app_section_services_set(saved);
}

}  // namespace
