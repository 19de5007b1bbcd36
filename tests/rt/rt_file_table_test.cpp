// The runtime's file table as it is made: each entry with its definition,
// the definitions' flag of the referenced tables' definitions settled from
// their databases, and the resident files copied under "LoadResidentFiles"
// (message 148 with the file's name when a copy cannot be made).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "fm/def/dsrc_def.h"
#include "fm/gw/dbms_table.h"
#include "fm/resident/resident.h"
#include "repository/app/repos.h"
#include "repository/apps/app_open.h"
#include "repository/apps/apps_fixture.h"
#include "repository/apps/ctl_app.h"
#include "gui/frame/startup.h"
#include "rt/run/gctx.h"
#include "settings/env_keys.h"
#include "support/const_texts_file.h"
#include "support/dbms_gateways.h"
#include "support/startup_context.h"

namespace {

class FileTable : public ::testing::Test {
 protected:
  static inline std::vector<std::string>* lines = nullptr;
  std::vector<std::string> shown;
  CONST_TEXTS_FILE texts;
  STARTUP_WINDOW_SERVICES saved_;
  int32_t load_saved_ = 0;

  void SetUp() override {
    lines = &shown;
    texts.set(148, "message 148");
    texts.load();
    saved_ = startup_window_services();
    STARTUP_WINDOW_SERVICES es = saved_;
    // The status line is the window system's status bar.
    es.status_line_show = [](GCTX*, const char* text, int32_t n, int32_t, bool) {
      lines->emplace_back(text, static_cast<size_t>(n));
    };
    startup_window_services_set(es);
    load_saved_ = env_globals().load_resident_files_copy;
    apps_test::table_reset();
  }
  void TearDown() override {
    if (CTL_APP* main = ctl_vec().get_app(0)) main->sec.files.release();
    apps_test::table_reset();
    env_globals().load_resident_files_copy = load_saved_;
    startup_window_services_set(saved_);
  }
  GCTX ctx{GCTX_DEFAULT_ID};
  GCTX_USE use{&ctx};

  // n definitions of app's files repository, numbered 1 to n, of a database
  // no section names, each filled by fill (definition, number).
  static DSRC_DEF* defs_of(CTL_APP* app, int32_t n, const std::function<void(DSRC_DEF&, int32_t)>& fill) {
    DSRC_DEF* d = app->sec.files.alloc(n);
    for (int32_t i = 1; i <= n; ++i) {
      d[i].number = static_cast<uint32_t>(i);
      fill(d[i], i);
      dsrc_def_text_set("Nowhere", 7, &d[i], 0, DSRC_TEXT_DATABASE);
    }
    return d;
  }
};

TEST_F(FileTable, EachDefinitionsReferencedTablesFlagComesFromItsExistLetter) {
  struct CASE {
    uint8_t letter;
    uint32_t flags;
    bool set;
  };
  // 'D' takes the database's "CheckExist": a database no section names has none.
  const CASE cases[] = {{'Y', 0, true}, {'Y', DSRC_PASS_RELATED, true}, {'N', DSRC_PASS_RELATED, false},
                        {0, DSRC_PASS_RELATED, false}, {'D', DSRC_PASS_RELATED, false}, {'D', 0, false}};
  const int32_t n = static_cast<int32_t>(std::size(cases));
  CTL_APP* main = ctl_vec().get_app(0);
  ASSERT_NE(main, nullptr);
  // The other bits are carried unchanged.
  DSRC_DEF* d = defs_of(main, n, [&](DSRC_DEF& e, int32_t i) {
    e.exist_letter = cases[i - 1].letter;
    e.flags = cases[i - 1].flags | DSRC_ALLOCATED;
  });
  ctx.rt.file_table_make(n + 2);
  for (int32_t i = 1; i <= n; ++i) {
    SCOPED_TRACE(i);
    RT_FILE_ENTRY& e = ctx.rt.file_entry(i);
    EXPECT_EQ(e.def, &d[i]);
    EXPECT_EQ(e.app, 0);
    EXPECT_EQ((d[i].flags & DSRC_PASS_RELATED) != 0, cases[i - 1].set);
    EXPECT_NE(d[i].flags & DSRC_ALLOCATED, 0u);
  }
  EXPECT_EQ(ctx.rt.file_entry(n + 1).def, nullptr);
  EXPECT_THROW(ctx.rt.file_entry(n + 3), RT_FILE_TABLE::ILLEGAL_BOUNDERY);
  EXPECT_TRUE(shown.empty());
}

// A definition on a record-oriented DBMS (the in-memory gateway) keeps its
// flag whatever its exist letter; an index without a gateway is not one,
// and its definitions are settled like any other.
TEST_F(FileTable, ARecordOrientedDbmsKeepsItsDefinitionsReferencedTablesFlag) {
  constexpr int32_t kMem = 21, kNone = 7;
  DBMS_GATEWAYS gateways{{kMem, "QNMEM"}};
  ASSERT_TRUE(dbms_loaded(kMem));
  ASSERT_TRUE(dbms_is_b(dbms_entry(kMem)));
  ASSERT_FALSE(dbms_loaded(kNone));
  struct CASE {
    int32_t dbms;
    uint8_t letter;
    uint32_t flags;
    bool set;
  };
  const CASE cases[] = {{kMem, 'Y', 0, false},           {kMem, 'N', DSRC_PASS_RELATED, true},
                        {kMem, 0, DSRC_PASS_RELATED, true}, {kMem, 'D', DSRC_PASS_RELATED, true},
                        {kMem, 'D', 0, false},           {kNone, 'Y', 0, true},
                        {kNone, 'N', DSRC_PASS_RELATED, false}, {0, 'Y', 0, true}};
  const int32_t n = static_cast<int32_t>(std::size(cases));
  CTL_APP* main = ctl_vec().get_app(0);
  ASSERT_NE(main, nullptr);
  DSRC_DEF* d = defs_of(main, n, [&](DSRC_DEF& e, int32_t i) {
    e.dbms = static_cast<uint8_t>(cases[i - 1].dbms);
    e.exist_letter = cases[i - 1].letter;
    e.flags = cases[i - 1].flags | DSRC_ALLOCATED;
  });
  ctx.rt.file_table_make(n);
  for (int32_t i = 1; i <= n; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(d[i].dbms, cases[i - 1].dbms);
    EXPECT_EQ((d[i].flags & DSRC_PASS_RELATED) != 0, cases[i - 1].set);
    EXPECT_NE(d[i].flags & DSRC_ALLOCATED, 0u);
  }
  EXPECT_TRUE(shown.empty());
  main->sec.files.release();
}

TEST_F(FileTable, AResidentFileThatCannotBeCopiedIsNamedByMessage148AndStaysInTheTable) {
  CTL_APP* main = ctl_vec().get_app(0);
  ASSERT_NE(main, nullptr);
  DSRC_DEF* d = main->sec.files.alloc(2);
  for (int32_t i = 1; i <= 2; ++i) d[i].number = static_cast<uint32_t>(i);
  dsrc_def_text_set("Prices", 6, &d[1], 0, DSRC_TEXT_NAME);
  d[1].access_letter = 'D';
  dsrc_def_text_set("Orders", 6, &d[2], 0, DSRC_TEXT_NAME);
  d[2].access_letter = 'N';
  // Without the setting nothing is copied at the table's making.
  env_globals().load_resident_files_copy = 0;
  ctx.rt.file_table_make(4);
  EXPECT_TRUE(shown.empty());
  // With it, and no internal database to copy into: the resident file only.
  env_globals().load_resident_files_copy = 1;
  ctx.rt.file_table_make(4);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_NE(shown[0].find("message 148"), std::string::npos) << shown[0];
  EXPECT_NE(shown[0].find("Prices"), std::string::npos) << shown[0];
  EXPECT_EQ(ctx.rt.file_entry(1).def, &d[1]);
  EXPECT_EQ(ctx.rt.file_entry(2).def, &d[2]);
}

// Outside background mode the default context's runtime makes the
// resident-files manager at its start ("LoadResidentFiles" set) and deletes
// it at its end; in background mode the start-up owns it and the runtime
// leaves it alone.
TEST_F(FileTable, OutsideBackgroundModeTheRuntimeMakesTheResidentManagerAndEndsIt) {
  const int32_t background_saved = env_globals().background_mode;
  struct CASE {
    int32_t background, load;
    bool made;
  };
  const CASE cases[] = {{0, 1, true}, {0, 0, false}, {1, 1, false}};
  for (const CASE& c : cases) {
    SCOPED_TRACE(std::to_string(c.background) + "/" + std::to_string(c.load));
    resident_manager_end();
    shown.clear();
    env_globals().background_mode = c.background;
    env_globals().load_resident_files_copy = c.load;
    ASSERT_EQ(ctx.rt.init(0), 1);
    EXPECT_EQ(resident_manager_exists(), c.made);
    EXPECT_TRUE(shown.empty());
    ctx.rt.term();
    EXPECT_FALSE(resident_manager_exists());
  }
  // A manager the start-up made stays through a background runtime's end.
  env_globals().background_mode = 1;
  env_globals().load_resident_files_copy = 1;
  ASSERT_EQ(resident_manager_make(), 0);
  ASSERT_EQ(ctx.rt.init(0), 1);
  ctx.rt.term();
  EXPECT_TRUE(resident_manager_exists());
  resident_manager_end();
  env_globals().background_mode = background_saved;
}

// While the runtime runs, every application object counts as changed (the
// application layer's compare-all switch, as init found it again after
// term) and the main application's data files and menus are frozen: a
// level acquired meanwhile is frozen too (it takes no refresh from the
// application record).
// Term thaws them, and outside background mode the programs too. A second
// init changes nothing.
TEST_F(FileTable, WhileTheRuntimeRunsTheMainApplicationsFilesAndMenusStayFrozen) {
  const int32_t background_saved = env_globals().background_mode;
  CTL_APP* main = ctl_vec().get_app(0);
  ASSERT_NE(main, nullptr);
  REPOS& files = main->sec.files;
  REPOS& menus = main->sec.menus;
  REPOS& programs = main->sec.programs;
  for (int32_t background : {0, 1}) {
    SCOPED_TRACE(background);
    env_globals().background_mode = background;
    const int compare_was = tdlx_compare_all_set(0);
    // The context holds a level of each.
    for (REPOS* r : {&files, &menus, &programs}) ASSERT_EQ(tdlx_obj_acquire(ctx.apps, r, 0), 1);
    ASSERT_EQ(ctx.rt.init(0), 1);
    // In background mode the switch is left alone.
    EXPECT_EQ(tdlx_compare_all(), background ? 0 : 1);
    EXPECT_TRUE(files.flags_test(REPOS_FLAG_512));
    EXPECT_TRUE(menus.flags_test(REPOS_FLAG_512));
    EXPECT_FALSE(programs.flags_test(REPOS_FLAG_512));
    // A level acquired meanwhile is frozen too.
    ASSERT_EQ(tdlx_obj_acquire(ctx.apps, &files, 0), 1);
    EXPECT_TRUE(files.flags_test(REPOS_FLAG_512));
    tdlx_obj_release(ctx.apps, &files, 0);
    EXPECT_EQ(ctx.rt.init(0), 1);
    programs.flags_set(REPOS_FLAG_512);
    ctx.rt.term();
    EXPECT_EQ(tdlx_compare_all(), 0);
    EXPECT_FALSE(files.flags_test(REPOS_FLAG_512));
    EXPECT_FALSE(menus.flags_test(REPOS_FLAG_512));
    EXPECT_EQ(programs.flags_test(REPOS_FLAG_512) != 0, background != 0);
    // Thawed: a level acquired now is not frozen.
    ASSERT_EQ(tdlx_obj_acquire(ctx.apps, &files, 0), 1);
    EXPECT_FALSE(files.flags_test(REPOS_FLAG_512));
    tdlx_obj_release(ctx.apps, &files, 0);
    for (REPOS* r : {&files, &menus, &programs}) tdlx_obj_release(ctx.apps, r, 0);
    EXPECT_EQ(files.flags_depth(), 0);
    tdlx_compare_all_set(compare_was);
  }
  env_globals().background_mode = background_saved;
}

}  // namespace
