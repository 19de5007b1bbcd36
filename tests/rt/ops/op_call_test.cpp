// The message and call operations and the resolution of a component's
// published program, over real task definitions on a real task tree.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app_builder/app_build.h"
#include "app_builder/app_expr.h"
#include "app_builder/app_json.h"
#include "repository/apps/app_open.h"
#include "repository/apps/ctl_app.h"
#include "rt/event/event_ctx.h"
#include "gui/frame/startup.h"
#include "fm/def/proc_arg.h"
#include "props/field/fld_def.h"
#include "rt/ops/op_db_proc.h"
#include "rt/ops/op_message_call.h"
#include "rt/ops/ops_rig.h"
#include "support/const_texts_file.h"
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace {

class OpCall : public ::testing::Test {
 protected:
  OPS_RIG rig;
  CONST_TEXTS_FILE texts;
  static inline std::vector<std::string>* lines = nullptr;
  std::vector<std::string> shown;
  STARTUP_WINDOW_SERVICES previous_;

  void SetUp() override {
    lines = &shown;
    for (int n : {91, 99, 164, 165, 166, 221, 2877}) texts.set(n, "message " + std::to_string(n));
    texts.load();
    STARTUP_WINDOW_SERVICES es = startup_window_services();
    previous_ = es;
    // The status line is the window system's status bar.
    es.status_line_show = [](GCTX*, const char* text, int32_t n, int32_t, bool) {
      lines->emplace_back(text, static_cast<size_t>(n));
    };
    startup_window_services_set(es);
  }
  void TearDown() override {
    startup_window_services_set(previous_);
    dyn_components_clear();
  }
  // A message entry with a literal text.
  int32_t message(RIG_TASK& t, const std::string& text, char kind, char display) {
    uint8_t* e = t.def->append(TT_TWENTIES);
    ent_word_set(e, MSG_EXPR_AT, t.expr(x_text(text)));
    e[MSG_KIND_AT] = static_cast<uint8_t>(kind);
    e[MSG_DISPLAY_AT] = static_cast<uint8_t>(display);
    return t.op(OP_MESSAGE, t.def->count(TT_TWENTIES));
  }
  uint8_t* call(RIG_TASK& t, char kind, int32_t obj, int32_t comp = COMP_OWN) {
    uint8_t* c = t.def->append(TT_CALLS);
    c[CL_KIND_AT] = static_cast<uint8_t>(kind);
    ent_word_set(c, 0, obj);
    ent_word_set(c, 4, comp);
    ent_word_set(c, CL_SAVE_COND_AT, 'N');
    return c;
  }
};

TEST_F(OpCall, ProgramOneIsRefusedWithItsMessageASubtaskNever) {
  RIG_TASK& t = rig.open('B', {});
  call(t, 'P', 1);
  EXPECT_EQ(op_call(rig.rt, 1), 0);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0], "message 91");
  shown.clear();
  call(t, 'T', 1);
  op_call(rig.rt, 2);  // the task call refuses a subtask it cannot find, not with 91
  for (const std::string& s : shown) EXPECT_NE(s, "message 91");
}

TEST_F(OpCall, MessagesShowStopAndRevert) {
  RIG_TASK& t = rig.open('O', {});
  const int32_t w = message(t, "careful", 'W', 'S');
  const int32_t e = message(t, "wrong", 'E', 'S');
  const int32_t r = message(t, "back", 'R', 'S');
  EVENT_REC rec;
  event_rec_set(rec, 77);
  rig.ctx.events.event_post(rec, 0, false, 0);
  OP_DEF op;
  op_def_at(t.def, w, &op);
  EXPECT_EQ(op_message(rig.rt, op.detail, w), 1);
  EXPECT_EQ(rig.ctx.events.queue_count(), 1);
  op_def_at(t.def, e, &op);
  EXPECT_EQ(op_message(rig.rt, op.detail, e), 0);
  EXPECT_EQ(rig.ctx.events.queue_count(), 0);  // an error empties the queue
  EXPECT_EQ(shown, (std::vector<std::string>{"careful", "wrong"}));
  op_def_at(t.def, r, &op);
  t.st().flow = 'N';
  EXPECT_EQ(op_message(rig.rt, op.detail, r), 0);
  EXPECT_EQ(t.st().revert_origin, r);
  EXPECT_EQ(t.st().revert_dir, 'B');
  EXPECT_EQ(t.st().flow, 'P');
  EXPECT_EQ(op_message(rig.rt, op.detail, r), 0);
  EXPECT_EQ(t.st().revert_dir, 'F');
  EXPECT_EQ(t.st().flow, 'N');
  // In a record handler a revert message does not revert.
  t.st().handler = t.handler('R', 'S', 1, 1);
  EXPECT_EQ(op_message(rig.rt, op.detail, r), 0);
  EXPECT_EQ(t.st().revert_origin, 0);
}

// Components load only from under the folder of the main application's
// control file, through the repository's own loader.
class DynCall : public OpCall {
 protected:
  std::string made;
  static inline std::string folder;
  std::string kept_path;

  void SetUp() override {
    OpCall::SetUp();
    char templ[] = "/tmp/ops_dyn_XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    made = templ;
    folder = made;
    mkdir((folder + "/comp").c_str(), 0700);
    ctl_vec().lock();
    ctl_vec().ensure_main();
    ctl_vec().unlock();
    CTL_APP* main = ctl_vec().get_app(0);
    ASSERT_NE(main, nullptr);
    kept_path = main->flat_path;
    main->flat_path = folder + "/main.kvf";
  }
  void TearDown() override {
    if (CTL_APP* main = ctl_vec().get_app(0)) main->flat_path = kept_path;
    OpCall::TearDown();
    std::error_code ec;
    std::filesystem::remove_all(made, ec);
  }
  int32_t entry(RIG_TASK& t, const std::string& file, const std::string& path, const std::string& name) {
    uint8_t* c = call(t, 'B', 0);
    if (!file.empty()) ent_word_set(c, CL_COMP_FILE_AT, t.expr(x_text(file)));
    if (!path.empty()) ent_word_set(c, CL_COMP_PATH_AT, t.expr(x_text(path)));
    ent_word_set(c, CL_PUBLIC_AT, t.expr(x_text(name)));
    return t.def->count(TT_CALLS);
  }
};

TEST_F(DynCall, LimitsAndFoldersAreCheckedBeforeAnythingLoads) {
  RIG_TASK& t = rig.open('B', {});
  // A file inside the folder that is no control file: the loader refuses it
  // and nothing stays behind.
  {
    std::FILE* f = std::fopen((folder + "/comp/junk.kvf").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("not a control file", f);
    std::fclose(f);
  }
  struct CASE {
    std::string file, path, name;
    const char* message;
  };
  const CASE cases[] = {
      {"c.ctl", "/" + std::string(261, 'p'), "SHOW", "message 221"},
      {"c.ctl", folder + "/comp", std::string(31, 'N'), "message 166"},
      {"c.ctl", "", "SHOW", "message 164"},
      {std::string(129, 'f'), folder + "/comp", "SHOW", "message 2877"},
      {"", "/etc/passwd", "SHOW", "message 221"},                   // outside the folder
      {"c.ctl", folder + "/comp/../..", "SHOW", "message 221"},    // ".." leaving it
      {"missing.kvf", folder + "/comp", "SHOW", "message 221"},    // no such file
      {"junk.kvf", folder + "/comp", "SHOW", "message 221"},       // no control file
      {"", folder + "/comp/junk.kvf", "SHOW", "message 221"},      // the same by its path alone
  };
  const int32_t slots = ctl_vec().count();
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.message);
    shown.clear();
    COMP_REF r{0, 0};
    const int32_t n = entry(t, c.file, c.path, c.name);
    EXPECT_EQ(dyn_component_resolve(rig.rt, n, &r, 1), -1);
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back(), c.message);
  }
  EXPECT_EQ(ctl_vec().count(), slots);
  EXPECT_TRUE(ctl_vec().get_app(0)->dynamic.empty());
  // A probe never loads and shows nothing.
  shown.clear();
  COMP_REF r{0, 0};
  EXPECT_EQ(dyn_component_resolve(rig.rt, entry(t, "junk.kvf", folder + "/comp", "SHOW"), &r, 0), -1);
  EXPECT_TRUE(shown.empty());
}

TEST_F(DynCall, ASymbolicLinkLeavingTheFolderIsRefused) {
  RIG_TASK& t = rig.open('B', {});
  ASSERT_EQ(symlink("/tmp", (folder + "/out").c_str()), 0);
  COMP_REF r{0, 0};
  EXPECT_EQ(dyn_component_resolve(rig.rt, entry(t, "x.ctl", folder + "/out", "SHOW"), &r, 1), -1);
  EXPECT_EQ(shown.back(), "message 221");
}

TEST_F(DynCall, WithoutAPathTheNameIsOneOfTheCurrentApplication) {
  RIG_TASK& t = rig.open('B', {});
  COMP_REF r{0, 0};
  shown.clear();
  EXPECT_EQ(dyn_component_resolve(rig.rt, entry(t, "", "", "NO SUCH PROGRAM"), &r, 1), -1);
  EXPECT_EQ(shown.back(), "message 166");
}

// The component of the next test: its control file under the folder, two
// programs.
std::string library_write(const std::string& path) {
  APP_DESC d;
  std::string e = app_desc_parse(R"J({"name": "Library", "database": "D",
    "programs": [
      {"id": 1, "name": "Library main", "kind": "B", "task": {"id": 1, "name": "Library main"}},
      {"id": 2, "name": "Totals", "kind": "B", "task": {"id": 1, "name": "Totals"}}]})J",
                                 "library.json", d);
  if (e.empty()) e = app_compile_exprs(d);
  CTL_BUILDER recs;
  APP_BUILD_OPTIONS o;
  o.fixed_seed = true;
  if (e.empty()) e = app_build(d, o, recs);
  if (e.empty()) e = recs.write_flat(path);
  return e;
}

TEST_F(DynCall, AComponentIsLoadedOnceUntilItsApplicationGoesThenAnew) {
  ASSERT_EQ(library_write(folder + "/comp/LIB.kvf"), "");
  RIG_TASK& t = rig.open('B', {});
  const int32_t n = entry(t, "LIB.kvf", folder + "/comp", "Totals");
  CTL_VEC& v = ctl_vec();
  CTL_APP* main = v.get_app(0);
  // What a call found: its reference, the one dynamic component, its entry
  // of the global table and its application.
  struct LOADED {
    COMP_REF ref{0, 0};
    QUARN_COMP* comp = nullptr;
    int32_t app = -1;
  };
  const auto resolve = [&](LOADED* out) {
    shown.clear();
    ASSERT_EQ(dyn_component_resolve(rig.rt, n, &out->ref, 1), 0) << (shown.empty() ? "" : shown.back());
    ASSERT_EQ(main->dynamic.size(), 1u);
    out->comp = main->dynamic[0];
    out->app = out->comp->app_index();
    ASSERT_GT(out->app, 0);
    ASSERT_NE(v.get_app(out->app), nullptr);
    EXPECT_EQ(out->ref.comp, out->comp->comp_index());
    EXPECT_EQ(v.comp(out->ref.comp), out->comp);
    EXPECT_EQ(out->ref.obj, 2);  // the library's second program
  };
  LOADED first, again;
  resolve(&first);
  if (HasFatalFailure()) return;
  resolve(&again);  // found, not loaded a second time
  if (HasFatalFailure()) return;
  EXPECT_EQ(again.comp, first.comp);
  EXPECT_EQ(again.app, first.app);

  // Every dynamic component unloaded: its application closed, its entry of
  // the table freed, the list empty; the next call loads it anew, into the
  // freed entry.
  const int32_t entry_at = first.ref.comp;
  const std::size_t table_size = v.comp_table().slots.size();
  dyn_comps_unload_all(*rig.rt.context());
  EXPECT_TRUE(main->dynamic.empty());
  EXPECT_EQ(v.comp(entry_at), nullptr);
  EXPECT_EQ(v.get_app(first.app), nullptr);
  LOADED reloaded;
  resolve(&reloaded);
  if (HasFatalFailure()) return;
  EXPECT_EQ(reloaded.ref.comp, entry_at);
  EXPECT_EQ(v.comp_table().slots.size(), table_size);

  // The application's components closed by its own close (not through the
  // unload): the call does not reach the closed application but loads the
  // component again.
  app_components_close(rig.rt.context()->apps, main);
  ASSERT_EQ(v.get_app(reloaded.app), nullptr);
  COMP_REF r{0, 0};
  shown.clear();
  ASSERT_EQ(dyn_component_resolve(rig.rt, n, &r, 1), 0) << (shown.empty() ? "" : shown.back());
  ASSERT_EQ(main->dynamic.size(), 2u);
  const QUARN_COMP* latest = main->dynamic.back();
  EXPECT_GT(latest->app_index(), 0);
  EXPECT_NE(v.get_app(latest->app_index()), nullptr);
  EXPECT_EQ(r.comp, latest->comp_index());
  EXPECT_EQ(r.obj, 2);
  dyn_comps_unload_all(*rig.rt.context());
  EXPECT_TRUE(main->dynamic.empty());
  EXPECT_EQ(v.comp(r.comp), nullptr);
}

}  // namespace

namespace {

// The names a database procedure call takes (the call itself runs on the
// data layer and the DBMS in the procedure call's own tests).
TEST(DbProc, NamesAreChecked) {
  struct CASE {
    const char* name;
    bool valid;
  };
  const CASE cases[] = {{"calc", true},       {"@calc", true},     {"sales.calc_2", true}, {"_x", true},
                        {"", false},          {"@", false},        {"2calc", false},       {"a..b", false},
                        {"calc;drop", false}, {"x y", false},      {"a.", false},          {"@@x", false},
                        {"a'b", false},       {"\"a\"", false}};
  for (const CASE& c : cases) EXPECT_EQ(db_proc_name_valid(c.name), c.valid) << c.name;
}

}  // namespace
