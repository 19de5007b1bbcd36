// Acquisition and release of an application's objects: levels, bookmarks,
// loads on the first user, frozen levels, single programs, the key-4 grant,
// the revisions, the actions; the files that the application header names.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <set>

#include "app_files_fixture.h"
#include "base/core/byte_codec.h"
#include "base/core/critsec.h"
#include "base/core/fatal.h"
#include "platform/thread.h"
#include "repository/const_file.h"
#include "rt/apps_install.h"
#include "rt/event/event_ctx.h"
#include "gui/frame/startup.h"
#include "base/value/euro_tbl.h"
#include "settings/color_table.h"
#include "settings/users/usr_rights.h"
#include "settings/users/usr_security.h"
#include "support/engine_ctx.h"
#include "support/session_reply_rig.h"

using namespace apps_test;

namespace {

// Bare application objects in the table (no control file): acquisitions
// without the use flag read nothing.
class Tdlx : public ::testing::Test {
 protected:
  void SetUp() override { table_reset(); }
  CTL_APP* main() { return ctl_vec().get_app(0); }
  static void key5_set(CTL_APP* a, int32_t at, int32_t obj) {
    app_record_word_set(a->sec.record, at, obj);
    app_record_word_set(a->sec.record, at + 4, -1);
  }
  static void tdlx_word_set(CTL_APP* a, int32_t kind, int32_t at, uint32_t v) {
    bytes::put_le32(a->sec.record.bytes + APP_REC_TDLX_AT + TDLX_SIZE * (kind - 1) + at, v);
  }
};

TEST_F(Tdlx, ReleaseWithoutAcquisitionEndsTheProcess) {
  APP_CTX ctx;
  EXPECT_DEATH(tdlx_obj_release(ctx, &main()->sec.helps, 1), "TDLX - Trying to free unallocated object");
  EXPECT_DEATH(tdlx_obj_release(ctx, &main()->sec.helps, 0), "TDLX - Trying to free Object with no browse revision");
}

// In a server session the same fault ends only that session's thread, by the
// fatal exit's session road: the application's lock is left free for the
// others and the engine's clean-up does not run.
TEST_F(Tdlx, ReleaseWithoutAcquisitionInASessionEndsOnlyTheSession) {
  SESSION_REPLY_RIG server;  // before the first context: the context table comes with it
  ENGINE_CTX main_ctx;       // the default context: the process stays
  ASSERT_TRUE(server.started());
  static GCTX* session;
  session = server.session();
  ASSERT_NE(session, nullptr);
  static CTL_APP* app;
  app = main();
  plat::thread failing([] {
    thread_lock_rec_attach();
    GCTX_USE use(session);
    APP_CTX ctx;
    tdlx_obj_release(ctx, &app->sec.helps, 1);
    ADD_FAILURE() << "the session went on after its fatal exit";
  });
  ASSERT_TRUE(failing.join(5000));
  EXPECT_EQ(failing.exit_code(), FATAL_SESSION_EXIT_CODE);
  const SESSION_REPLY r = server.reply(0);
  EXPECT_EQ(r.sent, 0);
  EXPECT_EQ(r.status, RQ_ERR_CONTEXT);
  EXPECT_EQ(r.result, RQ_ERR_KILLED);
  EXPECT_EQ(r.text, "TDLX - Trying to free unallocated object");
  EXPECT_EQ(r.context_id, -server.id(0));
  EXPECT_FALSE(server.holds(server.id(0)));
  // The engine's clean-up did not run: the default context stays current.
  EXPECT_EQ(gctx_default(), &main_ctx.ctx());
  EXPECT_EQ(gctx_current(), &main_ctx.ctx());
  plat::thread other([] {
    app->lock();
    app->unlock();
  });
  EXPECT_TRUE(other.join(5000));
  server.end();
}

TEST_F(Tdlx, FrozenLevelIsInheritedAndTakesNoRefresh) {
  APP_CTX ctx;
  CTL_APP* a = main();
  REPOS* files = &a->sec.files;
  app_record_word_set(a->sec.record, APP_REC_HDRS_AT + REPOS_HDR_SIZE * (REPOS_KIND_FILES - 1), 3);
  ASSERT_EQ(tdlx_obj_acquire(ctx, files, 0), 1);
  EXPECT_EQ(files->count(), 3);
  files->flags_set(TDLX_FROZEN);
  app_record_word_set(a->sec.record, APP_REC_HDRS_AT + REPOS_HDR_SIZE * (REPOS_KIND_FILES - 1), 9);
  ASSERT_EQ(tdlx_obj_acquire(ctx, files, 0), 1);
  EXPECT_TRUE(files->flags_test(TDLX_FROZEN));
  EXPECT_EQ(files->count(), 3);  // the frozen level kept the header
  tdlx_obj_release(ctx, files, 0);
  EXPECT_TRUE(files->flags_test(TDLX_FROZEN));
  tdlx_obj_release(ctx, files, 0);
  EXPECT_EQ(files->flags_depth(), 0);
  ASSERT_EQ(tdlx_obj_acquire(ctx, files, 0), 1);  // no frozen level below: refreshed
  EXPECT_FALSE(files->flags_test(TDLX_FROZEN));
  EXPECT_EQ(files->count(), 9);
  tdlx_obj_release(ctx, files, 0);
}

TEST_F(Tdlx, SingleProgramPositionsAndKeys) {
  APP_CTX ctx;
  CTL_APP* a = main();
  programs_set(a, {{11, "One"}, {12, "Two"}});
  TASK_REC* two = a->sec.programs.entry(1);
  const int32_t keys[4][2] = {{5, -1}, {6, 2}, {7, -1}, {8, 3}};  // keys 0, 1, 3, 4
  for (int i = 0; i < 4; ++i) {
    bytes::put_le32(two->image + TASK_REC::KEYS_AT + 8 * i, static_cast<uint32_t>(keys[i][0]));
    bytes::put_le32(two->image + TASK_REC::KEYS_AT + 8 * i + 4, static_cast<uint32_t>(keys[i][1]));
  }
  bytes::put_le32(two->image + 68 + TDLX_REVISION_AT, 44);
  PRG_OBJECT p;
  for (int32_t bad : {0, 3, -1}) {
    tdlx_single_program_set(&p, bad, 1);
    EXPECT_EQ(tdlx_obj_acquire(ctx, &p, 1), 0) << bad;
    EXPECT_EQ(p.flags_depth(), 0);
    EXPECT_EQ(p.bookmark_count(), 0);
  }
  tdlx_single_program_set(&p, 2, 1);
  EXPECT_EQ(p.section(), SECT_PROGRAM);
  ASSERT_EQ(tdlx_obj_acquire(ctx, &p, 1), 1);
  EXPECT_EQ(p.entry, two);
  EXPECT_EQ(p.isn_at(1), 12);
  EXPECT_EQ(p.key(0).obj, 5);
  EXPECT_EQ(p.key(1).obj, 6);
  EXPECT_EQ(p.key(1).comp, 2);
  EXPECT_EQ(p.key(3).obj, 7);
  EXPECT_EQ(p.key5().obj, 8);
  EXPECT_EQ(p.key5().comp, 3);
  EXPECT_EQ(bytes::get_le32(p.tdlx() + TDLX_REVISION_AT), 44u);
  tdlx_obj_release(ctx, &p, 1);
  EXPECT_EQ(a->sec.programs.entry(1), two);  // a single program frees nothing
  EXPECT_EQ(two->id(), 12);
}

TEST_F(Tdlx, SnapshotAndRevisionsOnlyForTheMainApplication) {
  APP_CTX ctx;
  CTL_VEC& v = ctl_vec();
  v.lock();
  const int32_t c = v.slot_take();
  v.unlock();
  for (CTL_APP* a : {main(), v.get_app(c)}) {
    tdlx_word_set(a, REPOS_KIND_HELPS, TDLX_SNAPSHOT_AT, 17);
    tdlx_word_set(a, REPOS_KIND_HELPS, TDLX_REVISION_AT, 23);
  }
  ASSERT_EQ(tdlx_obj_acquire(ctx, &main()->sec.helps, 0), 1);
  EXPECT_EQ(main()->sec.helps.snapshot_id(), 17u);
  EXPECT_EQ(main()->tdlx.revision(REPOS_KIND_HELPS - 1), 23u);
  tdlx_obj_release(ctx, &main()->sec.helps, 0);
  ctx.stack.push(c);
  CTL_APP* comp = v.get_app(c);
  ASSERT_EQ(tdlx_obj_acquire(ctx, &comp->sec.helps, 0), 1);
  EXPECT_EQ(comp->sec.helps.snapshot_id(), 0u);
  EXPECT_EQ(comp->tdlx.revision(REPOS_KIND_HELPS - 1), 0u);
  tdlx_obj_release(ctx, &comp->sec.helps, 0);
  ctx.stack.pop();
  ctx.background = 1;
  ASSERT_EQ(tdlx_obj_acquire(ctx, &main()->sec.helps, 0), 1);
  EXPECT_EQ(main()->sec.helps.snapshot_id(), 0u);
  tdlx_obj_release(ctx, &main()->sec.helps, 0);

  comp->tdlx.revisions_capture(*comp, 1);
  EXPECT_EQ(comp->tdlx.revision(REPOS_KIND_HELPS - 1), 0u);
  comp->tdlx.revisions_capture(*comp, 0);  // the last refresh left the block in the object
  EXPECT_EQ(comp->tdlx.revision(REPOS_KIND_HELPS - 1), 23u);
  uint32_t out[8];
  comp->tdlx.revisions_copy(out);
  EXPECT_EQ(out[REPOS_KIND_HELPS - 1], 23u);
  EXPECT_EQ(comp->tdlx.flags(), 0);
}

TEST_F(Tdlx, KeyFourGrantFollowsTheRightsCheck) {
  USR_SECURITY sec;
  APP_CTX ctx;
  CTL_APP* a = main();
  struct CASE {
    USR_SECURITY* security;
    int32_t key;
    bool granted;
  } cases[] = {
      {nullptr, RIGHT_NEVER_ALLOWED, true},  // no user checks
      {&sec, RIGHT_NEVER_ALLOWED, false},
      {&sec, RIGHT_ALWAYS_ALLOWED, true},
      {&sec, 0, true},
  };
  for (const CASE& c : cases) {
    ctx.security = c.security;
    key5_set(a, APP_REC_PRGS_KEY5_AT, c.key);
    ASSERT_EQ(tdlx_obj_acquire(ctx, &a->sec.programs, 0), 1);
    EXPECT_EQ(a->sec.programs.flags_test(TDLX_KEY4) != 0, c.granted) << c.key;
    tdlx_obj_release(ctx, &a->sec.programs, 0);
  }
}

TEST_F(Tdlx, UpdateAllowedNeedsFlagAndRight) {
  USR_SECURITY sec;
  CTL_APP* a = main();
  REPOS* helps = &a->sec.helps;
  helps->flags_push(0);
  EXPECT_EQ(a->repos_update_allowed(helps, nullptr), 0);
  helps->flags_set(1);
  EXPECT_EQ(a->repos_update_allowed(helps, nullptr), 1);
  helps->key(1) = {RIGHT_NEVER_ALLOWED, -1};
  EXPECT_EQ(a->repos_update_allowed(helps, &sec), 0);
  // A key that names no right falls back to the programs' second key.
  helps->key(1) = {0, -1};
  a->sec.programs.key(1) = {RIGHT_NEVER_ALLOWED, -1};
  EXPECT_EQ(a->repos_update_allowed(helps, &sec), 0);
  a->sec.programs.key(1) = {RIGHT_ALWAYS_ALLOWED, -1};
  EXPECT_EQ(a->repos_update_allowed(helps, &sec), 1);
  helps->flags_pop();
}

// The actions are the context's event manager's, as the runtime answers
// the application table.
TEST_F(Tdlx, ActionsAndCompareAll) {
  ENGINE_CTX rig;
  const APPS_SERVICES saved = apps_services_set(rt_apps_services());
  EVENT_CTX& events = rig.ctx().events;
  events.level_push_base();
  APP_CTX& ctx = rig.ctx().apps;
  const int32_t actions[] = {263, 264, 266, 388, 389};
  auto enabled = [&] {
    std::set<int32_t> on;
    for (int32_t n : actions)
      if (events.action_enabled(static_cast<uint16_t>(n))) on.insert(n);
    return on;
  };
  for (int32_t n : actions) events.action_enable(static_cast<uint16_t>(n), true);
  ASSERT_EQ(enabled().size(), 5u);
  tdlx_actions_disable(ctx);
  EXPECT_TRUE(enabled().empty());
  tdlx_main_program_actions(ctx, nullptr);
  EXPECT_EQ(enabled(), std::set<int32_t>{389});
  events.action_disable(389);
  tdlx_main_program_actions(ctx, &main()->sec.helps);  // section 16: not a program object
  EXPECT_TRUE(enabled().empty());
  tdlx_main_program_actions(ctx, &main()->sec.programs);
  EXPECT_EQ(enabled(), std::set<int32_t>{389});
  events.action_disable(389);
  USR_SECURITY sec;
  USR_SECURITY* const own = ctx.security;
  ctx.security = &sec;
  main()->sec.programs.key(1) = {RIGHT_NEVER_ALLOWED, -1};
  tdlx_main_program_actions(ctx, nullptr);
  EXPECT_TRUE(enabled().empty());
  ctx.security = own;
  events.level_pop_base();
  apps_services_set(saved);

  const int was = tdlx_compare_all_set(1);
  EXPECT_EQ(tdlx_compare_all(), 1);
  EXPECT_EQ(tdlx_compare_all_set(was), 1);
  EXPECT_EQ(tdlx_compare_all(), was);
}

// Over control files written by the section writers.
class TdlxFiles : public AppOpen {
 protected:
  PRG_REPOS& current_programs() { return ctl_vec().get_app(0)->sec.programs; }
};

TEST_F(TdlxFiles, NestedAcquisitionsLoadOnceAndTheLastReleaseFrees) {
  write_app(path("main"), {{{1, "Start"}, {2, "Next"}}, {}});
  APP_CTX ctx;
  ctx_for(ctx, "main");
  ASSERT_EQ(app_ctx_open(ctx, 0), 0);
  PRG_REPOS& prgs = current_programs();
  // The open's level and bookmark belong to the application, not to ctx.
  ASSERT_EQ(prgs.bookmarks_total(), 1);
  EXPECT_EQ(prgs.bookmark_count(), 0);
  TASK_REC* loaded = prgs.entry(0);
  ASSERT_EQ(tdlx_obj_acquire(ctx, &prgs, 1), 1);
  EXPECT_EQ(prgs.bookmarks_total(), 2);
  EXPECT_EQ(prgs.levels_total(), 2);
  EXPECT_EQ(prgs.flags_depth(), 1);
  EXPECT_EQ(prgs.entry(0), loaded);  // not read again
  tdlx_obj_release(ctx, &prgs, 1);
  EXPECT_EQ(prgs.entry(1)->id(), 2);
  {
    REPOS_APP_LEVELS open_levels;
    tdlx_obj_release(ctx, &prgs, 1);  // the open's own
  }
  EXPECT_EQ(prgs.has_entries(), 0);
  EXPECT_EQ(prgs.levels_total(), 0);
  ASSERT_EQ(tdlx_obj_acquire(ctx, &prgs, 1), 1);  // a new first user reads them again
  EXPECT_EQ(prgs.entry(1)->id(), 2);
  tdlx_obj_release(ctx, &prgs, 1);
  {
    REPOS_APP_LEVELS open_levels;  // the open's own again, for the close
    ASSERT_EQ(tdlx_obj_acquire(ctx, &prgs, 1), 1);
  }
  // The menus hold one level and no entries until a user asks for them.
  REPOS& menus = ctl_vec().get_app(0)->sec.menus;
  EXPECT_EQ(menus.levels_total(), 1);
  EXPECT_EQ(menus.bookmarks_total(), 0);
  EXPECT_EQ(menus.has_entries(), 0);
  EXPECT_EQ(ctl_vec().get_app(0)->tdlx.flags(), 0);
  app_close(ctx, 1);
  EXPECT_EQ(menus.levels_total(), 0);
  EXPECT_EQ(prgs.levels_total(), 0);
  EXPECT_EQ(menus.menu_hdr_work, nullptr);
}

// The messages reach the context's message sink, which shows them on the
// frame's status line (the window system's, recorded here) with the
// constant file's texts.
TEST_F(TdlxFiles, HeaderFilesAreCheckedAndReportedOneByOne) {
  static std::vector<std::string> lines;
  lines.clear();
  ENGINE_CTX rig;
  const APPS_SERVICES saved = apps_services_set(rt_apps_services());
  STARTUP_WINDOW_SERVICES shown = startup_window_services();
  const STARTUP_WINDOW_SERVICES saved_events = shown;
  shown.status_line_show = [](GCTX*, const char* text, int32_t length, int32_t, bool) {
    lines.emplace_back(text, static_cast<std::size_t>(length));
  };
  startup_window_services_set(shown);
  std::string const_file = QUARN_CONST_FILE;
  rig.ctx().env.k.const_file = const_file.data();
  rig.ctx().env.base.bind_env();
  ASSERT_EQ(const_file_load(), 1);
  // A line of message n's text, naming the file when one is given (196 and
  // 197 share their text: the file tells them apart).
  auto has_message = [&](int32_t n, const std::string& file = "") {
    const std::string text = const_msg_str(n);
    for (const std::string& l : lines)
      if (!text.empty() && l.compare(0, text.size(), text) == 0 && l.find(file) != std::string::npos) return true;
    return false;
  };
  const std::string present = dir_.path() + "/present.txt";
  std::ofstream(present) << "x\n";
  APP_SPEC spec{{{1, "Start"}}, {}};
  spec.header_texts[APP_HDR_CHECK1_AT] = dir_.path() + "/absent.txt";
  spec.header_texts[APP_HDR_CHECK2_AT] = present;
  spec.header_texts[APP_HDR_COLORS_AT] = dir_.path() + "/absent.clr";
  spec.header_texts[APP_HDR_EURO_AT] = dir_.path() + "/absent.eur";
  write_app(path("main"), spec);
  COLOR_TABLE colors;
  EURO_TBL euro;
  APP_CTX& ctx = rig.ctx().apps;
  ctx_for(ctx, "main");
  ctx.colors = &colors;
  ctx.euro = &euro;
  ASSERT_EQ(app_ctx_open(ctx, 0), 0);
  EXPECT_TRUE(has_message(196, "absent.txt"));
  EXPECT_FALSE(has_message(197, "present.txt"));
  EXPECT_TRUE(has_message(179, "absent.clr"));
  EXPECT_FALSE(has_message(180));  // empty field: skipped without a message
  EXPECT_FALSE(has_message(1670));
  EXPECT_TRUE(has_message(203, "absent.eur"));
  EXPECT_EQ(colors.count(), 0);
  // Without the full-open flag the currency file is left alone.
  lines.clear();
  app_header_files_apply(ctx, 0);
  EXPECT_TRUE(has_message(196, "absent.txt"));
  EXPECT_FALSE(has_message(203));
  EXPECT_EQ(ctl_vec().get_app(0)->sec.header.bookmarks_total(), 1);
  EXPECT_EQ(ctl_vec().get_app(0)->sec.header.bookmark_count(), 0);
  app_close(ctx, 1);
  const_file_unload();
  rig.ctx().env.k.const_file = nullptr;  // the text is the test's
  rig.ctx().env.base.bind_env();
  startup_window_services_set(saved_events);
  apps_services_set(saved);
}

}  // namespace
