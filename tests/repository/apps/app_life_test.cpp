// The life of an application around its control file: a new application
// written into a created control file, the main program started and ended
// on a real context's task tree, the wait cursor and the database-open word
// around the open, the tree's per-application slot, the components a task
// names started by the runtime, the environment's files on close.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app_builder/app_build.h"
#include "app_builder/app_expr.h"
#include "app_builder/app_json.h"
#include "app_files_fixture.h"
#include "repository/apps/hooks.h"
#include "repository/task/task_cache.h"
#include "repository/task/task_def.h"
#include "rt/run/gctx.h"
#include "rt/task/task_inst.h"
#include "rt/task/task_tree.h"
#include "settings/env_record.h"
#include "settings/kbdmap.h"
#include "support/app_run_rig.h"
#include "support/apps_frame_standin.h"
#include "support/engine_ctx.h"

using namespace apps_test;

namespace {

int g_flag_seen = -1;

// The application of the description written as a flat control file at
// path, its header's start letter (at 2941) set when one is given. Empty on
// success, else why not.
std::string build_app(const std::string& json, const std::string& path, char start_letter = 0) {
  CTL_BUILDER recs;
  std::string e = app_run_records(json, recs);
  if (!e.empty()) return e;
  CTL_BUILDER out;
  int headers = 0;
  for (const CTL_RECORD& r : recs.records()) {
    std::vector<uint8_t> bytes = r.bytes;
    if (bytes.size() == static_cast<std::size_t>(APP_HDR_SIZE)) {
      ++headers;
      if (start_letter) bytes[2941] = static_cast<uint8_t>(start_letter);
    }
    e = out.add(r.kind, r.key, bytes);
    if (!e.empty()) return e;
  }
  if (headers != 1) return "no single application header";
  return out.write_flat(path);
}

// An application whose main program (program 1) is a batch task.
std::string main_app_json(const std::string& name, const std::string& components = "") {
  return R"({"name": ")" + name + R"(", )" + (components.empty() ? "" : R"("components": [)" + components + "], ") +
         R"("programs": [{"id": 1, "name": ")" + name + R"( main", "kind": "B", "task": {"id": 1, "name": ")" + name +
         R"( main"}}]})";
}

// The application's closing flag each time the runtime's main-program
// entry is reached, the runtime's own entry answering.
class CLOSING_AT_BEGIN {
 public:
  CLOSING_AT_BEGIN() {
    self() = this;
    APPS_SERVICES s = apps_services();
    real_ = s.main_prg_begin;
    s.main_prg_begin = [](CTL_STACK* c, CTL_APP* app) -> void* {
      self()->seen.push_back(app->closing);
      return self()->real_(c, app);
    };
    previous_ = apps_services_set(s);
  }
  ~CLOSING_AT_BEGIN() {
    apps_services_set(previous_);
    self() = nullptr;
  }
  CLOSING_AT_BEGIN(const CLOSING_AT_BEGIN&) = delete;
  CLOSING_AT_BEGIN& operator=(const CLOSING_AT_BEGIN&) = delete;
  std::vector<int32_t> seen;

 private:
  static CLOSING_AT_BEGIN*& self() {
    static CLOSING_AT_BEGIN* p = nullptr;
    return p;
  }
  void* (*real_)(CTL_STACK*, CTL_APP*) = nullptr;
  APPS_SERVICES previous_;
};

class AppLife : public AppOpen {
 protected:
  void SetUp() override {
    AppOpen::SetUp();
    rig_ = std::make_unique<ENGINE_CTX>();
    g_ = &rig_->ctx();
    // The default context's environment is the main one: it names the
    // gateway's databases as the fixture's does.
    g_->env.set_server_line("DEFAULT", "1,NONE");
    g_->env.set_database_line("SALES", ("5,,,,," + location).c_str());
  }
  void TearDown() override {
    g_->rt.term();
    g_->env.free_databases();
    g_->env.free_servers();
    rig_.reset();
    table_reset();
    AppOpen::TearDown();
  }
  GCTX& g() { return *g_; }
  void table_main(APP_CTX& ctx) {
    ctx.fm = a.get();
    ctx.main_row.prefix = "NEWA";
    ctx.main_row.ctl_name = "NEWACTL";
    ctx.main_row.dbms = SQL_DBMS;
    ctx.main_row.database = "SALES";
    ctx.main_app_name = "Orders";
    ctx.db_find = sales_db;
  }
  // The runtime tasks the context's runtime has made so far.
  int32_t rt_tasks() { return task_inst_state(g_).rt_id_counter; }

  // The default context (its environment the main one).
  std::unique_ptr<ENGINE_CTX> rig_;
  GCTX* g_ = nullptr;
};

TEST_F(AppLife, CreatedControlFileReceivesANewApplication) {
  {
    APP_CTX& ctx = g().apps;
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
    // No main program in the open that created the file: the task tree has
    // neither a slot for the application nor a level.
    EXPECT_EQ(m->main_prg_active(), 0);
    EXPECT_FALSE(g().tree.app_root_exists(0));
    EXPECT_EQ(g().tree.app_root_count(), 0);
    EXPECT_EQ(g().tree.root(), nullptr);
    app_close(ctx, 1);
    ctx.may_create_main = 0;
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

// The main program is loaded at the open (the application marked closing
// while it loads when the header's letter, or its absence of one with the
// context's "ApplicationStartup", says the application ends with it), kept
// off the chain and taken by the application's slot of the task tree; the
// close ends it and frees the slot.
TEST_F(AppLife, MainProgramStartsWithTheFlagAndEndsOnClose) {
  struct CASE {
    char header_letter;
    char startup;
    int32_t closing;
  } cases[] = {{'R', 'N', 1}, {'N', 'B', 1}, {'N', 'r', 1}, {'N', 'N', 0}, {0, 'R', 0}};
  for (const CASE& c : cases) {
    SCOPED_TRACE(std::string(1, c.header_letter ? c.header_letter : '-') + c.startup);
    table_reset();
    ASSERT_EQ(build_app(main_app_json("Main"), path("main"), c.header_letter), "");
    APPS_FRAME_STANDIN frame;
    CLOSING_AT_BEGIN begun;
    g().env.k.application_startup = c.startup;
    APP_CTX& ctx = g().apps;
    ctx_for(ctx, "main");
    ASSERT_EQ(app_ctx_open(ctx, 1), 0);
    CTL_APP* m = ctl_vec().get_app(0);
    EXPECT_EQ(m->main_prg_active(), 1);
    const auto* node = static_cast<const TASK_NODE*>(m->main_prg_record());
    ASSERT_NE(node, nullptr);
    ASSERT_NE(node->task, nullptr);
    EXPECT_TRUE(node->task->main_program());
    EXPECT_TRUE(node->task->kept);
    ASSERT_EQ(begun.seen.size(), 1u);
    EXPECT_EQ(begun.seen[0], c.closing);
    EXPECT_EQ(m->closing, 0);
    // Off the chain, in the application's slot.
    EXPECT_EQ(g().tree.root(), nullptr);
    EXPECT_TRUE(g().tree.app_root_exists(0));
    EXPECT_EQ(g().tree.app_root_task(0), node->task);
    m->main_prg_start(ctx.stack);  // already active: nothing
    EXPECT_EQ(begun.seen.size(), 1u);
    EXPECT_EQ(m->main_prg_record(), node);
    EXPECT_EQ(g().tree.app_root_task(0), node->task);
    app_close(ctx, 1);
    EXPECT_EQ(m->main_prg_active(), 0);
    EXPECT_EQ(m->main_prg_record(), nullptr);
    EXPECT_FALSE(g().tree.app_root_exists(0));
    EXPECT_EQ(g().tree.root(), nullptr);
    EXPECT_EQ(frame.cursor, 0);
    EXPECT_GE(frame.cursor_shown, 1);
    g().env.k.application_startup = 0;
  }
}

// A main program that cannot be loaded (program 1 has no task in the
// control file) leaves the application without one: its slot of the tree
// is empty and the close ends nothing. Opened without the start, a restart
// loads it into the slot.
TEST_F(AppLife, WithoutTheStartFlagOrWhenRefusedNoMainProgram) {
  write_app(path("main"), {{{1, "Start"}}, {}});
  APP_CTX& ctx = g().apps;
  ctx_for(ctx, "main");
  ASSERT_EQ(app_ctx_open(ctx, 1), 0);
  CTL_APP* m = ctl_vec().get_app(0);
  EXPECT_EQ(m->main_prg_active(), 0);
  EXPECT_EQ(m->main_prg_record(), nullptr);
  EXPECT_TRUE(g().tree.app_root_exists(0));
  EXPECT_EQ(g().tree.app_root_task(0), nullptr);
  EXPECT_EQ(g().tree.root(), nullptr);
  app_close(ctx, 1);
  EXPECT_FALSE(g().tree.app_root_exists(0));
  table_reset();
  ASSERT_EQ(build_app(main_app_json("Main"), path("main")), "");
  ASSERT_EQ(app_ctx_open(ctx, 0), 0);
  m = ctl_vec().get_app(0);
  EXPECT_EQ(m->main_prg_active(), 0);
  EXPECT_FALSE(g().tree.app_root_exists(0));
  m->main_prg_restart(ctx.stack, 0, 1, 1);
  EXPECT_EQ(m->main_prg_active(), 1);
  const auto* node = static_cast<const TASK_NODE*>(m->main_prg_record());
  ASSERT_NE(node, nullptr);
  ASSERT_NE(node->task, nullptr);
  EXPECT_TRUE(node->task->main_program());
  EXPECT_EQ(g().tree.app_root_task(0), node->task);
  EXPECT_EQ(g().tree.root(), nullptr);
  app_close(ctx, 1);
  EXPECT_EQ(m->main_prg_active(), 0);
  EXPECT_FALSE(g().tree.app_root_exists(0));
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
  APPS_FRAME_STANDIN frame;
  frame.per_app = 1;
  const auto before = static_cast<int32_t>(menu_table().size());
  APP_CTX& ctx = g().apps;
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

// The components a task names are opened (the one not loaded at the open)
// and started by the running context's runtime, in the task's order, each
// once: its main program run and kept in its application's root.
TEST_F(AppLife, ComponentsOfATaskAreOpenedAndStartedOnce) {
  ASSERT_EQ(build_app(main_app_json("Now"), path("now")), "");
  ASSERT_EQ(build_app(main_app_json("Later"), path("later")), "");
  const std::string comps = R"({"id": 3, "name": "Now", "file": ")" + path("now") +
                            R"(", "immediate": true}, {"id": 4, "name": "Later", "file": ")" + path("later") + R"("})";
  ASSERT_EQ(build_app(main_app_json("Main", comps), path("main")), "");
  app_run_state_set(3);
  APP_CTX& ctx = g().apps;
  ctx_for(ctx, "main");
  ASSERT_EQ(app_ctx_open(ctx, 0), 0);
  CTL_APP* main = ctl_vec().get_app(0);
  ASSERT_EQ(main->comp_at(0)->app_index(), 1);
  ASSERT_EQ(main->comp_at(1)->app_index(), -1);
  // The runtime's start runs the main application's main program only.
  ASSERT_EQ(g().rt.init(0), 1);
  EXPECT_FALSE(g().rt.app_started(1));
  const int32_t after_start = rt_tasks();
  const int32_t ids[] = {4, 99, 3};  // 99 names no component
  task_comp_ids_open(ids, 3, ctx);
  ASSERT_EQ(main->comp_at(1)->app_index(), 2);
  EXPECT_TRUE(g().rt.app_started(2));
  EXPECT_TRUE(g().rt.app_started(1));
  EXPECT_EQ(rt_tasks(), after_start + 2);
  // Later first: its main program's runtime task is the older one.
  ASSERT_NE(g().tree.app_root_rt(2), nullptr);
  ASSERT_NE(g().tree.app_root_rt(1), nullptr);
  EXPECT_LT(g().tree.app_root_rt(2)->rt_id, g().tree.app_root_rt(1)->rt_id);
  EXPECT_EQ(g().tree.app_root_rt(2)->app_index, 2);
  EXPECT_EQ(g().tree.app_root_rt(1)->app_index, 1);
  task_comp_ids_open(ids, 3, ctx);  // started already: nothing more
  EXPECT_EQ(rt_tasks(), after_start + 2);
  // The current component's own reference opens nothing; another context's
  // reference to a component opened and started already starts nothing.
  ctx.stack.push_pair(1, main->comp_at(0)->comp_index());
  EXPECT_EQ(comp_app_open_for(main->comp_at(0)->comp_index(), ctx), -1);
  ctx.stack.pop();
  EXPECT_EQ(comp_app_open_for(main->comp_at(0)->comp_index(), ctx), 1);
  EXPECT_EQ(rt_tasks(), after_start + 2);
  app_run_state_set(0);
  g().rt.term();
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

// The application's task cache goes with the runtime's deletion: the
// cache object is freed (the leak check of the sanitized build sees it
// otherwise) and the application holds none after; a second free does
// nothing.
TEST_F(AppLife, TaskCacheIsDeletedByTheRuntime) {
  CTL_APP* m = ctl_vec().get_app(0);
  m->task_cache = new CTL_TASK_CACHE(m, 0, &g().ctl_stack());
  m->task_cache_free();
  EXPECT_EQ(m->task_cache, nullptr);
  m->task_cache_free();
  EXPECT_EQ(m->task_cache, nullptr);
}

// A component application's loaded definitions go with it: the next
// application in its slot reads its own file of the same number.
TEST_F(AppLife, FieldCacheForgetsTheDefinitionsOfADestroyedApplication) {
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
}

}  // namespace
