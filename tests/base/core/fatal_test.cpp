// The fatal exit on the start-up's tables: a real default context with an
// application of the builder open and a program loaded, the flow monitor's
// error log in a scratch folder, and server sessions of the context table
// whose replies the request transport carries back. The window system is
// not built: a registry of window ids stands in for its windows alone.
//
// The process-ending paths are death tests: the child writes its real lines
// to stderr (the box without a window system), its report to the error log
// it leaves in the folder, and the state of its layers as the teardown finds
// them (the context's fatal hook) and as the exit leaves them (at exit).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/core/critsec.h"
#include "base/core/fatal.h"
#include "base/core/init_counter.h"
#include "base/core/rqthread.h"
#include "fm/txn/lock_table.h"
#include "fm/txn/lockfile.h"
#include "monitor/flwmtr.h"
#include "platform/clock.h"
#include "platform/event.h"
#include "platform/thread.h"
#include "rt/run/gctx.h"
#include "rt/task/task_tree.h"
#include "settings/sect_hooks.h"
#include "support/app_run_rig.h"
#include "support/const_texts_file.h"
#include "support/death_test_folder.h"
#include "support/session_reply_rig.h"

namespace {

const char* const kApp = R"J({"name": "Doomed", "database": "D",
  "files": [{"id": 1, "name": "Items", "table": "items", "fields": [{"name": "Id", "attribute": "N", "picture": "6", "whole": 6}]}],
  "programs": [{"id": 1, "name": "Main", "kind": "B", "task": {"id": 1, "name": "Main", "expressions": ["1=1"], "end": 1}},
    {"id": 2, "name": "Work", "kind": "B", "task": {"id": 1, "name": "Work", "expressions": ["1=1"], "end": 1}}]})J";

// The open count of the main application in the table.
int app_users() {
  CTL_APP* a = ctl_vec().get_app(0);
  return a ? a->open_count.load() : -1;
}

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// The calling thread's windows, newest last: the window system's registry.
std::vector<int32_t> g_windows;

void windows_install() {
  FATAL_WINDOW_SERVICES s = fatal_window_services();
  s.win_last_id = []() -> int32_t { return g_windows.empty() ? 0 : g_windows.back(); };
  s.win_close_current = [] {
    std::fprintf(stderr, "window %d closed\n", static_cast<int>(g_windows.back()));
    g_windows.pop_back();
  };
  fatal_window_services_set(s);
}

// The default context of a death test's child: the application open with
// its main program loaded as a level, the data layer started (its lock
// manager on the lock file), the error log in dir. Never freed: the exit
// ends the process.
APP_RUN_RIG* g_engine = nullptr;
int g_attached = 0;  // the lock attachments once started

// One line of the layers' state: the context's levels, its open
// applications, its data layer's lock attachments and the lock manager.
std::string layers_state() {
  GCTX& c = g_engine->ctx();
  char text[160];
  std::snprintf(text, sizeof text, "levels=%d app users=%d detached=%d lock file=%d", task_tree_depth(c.tree),
                app_users(), g_attached - lock_attach_count(), lockfile_started() ? 1 : 0);
  return text;
}

// The monitor's activity file and error log in dir ("Monitor2File",
// "GeneralErrorLog").
void logs_set(ENV_RECORD& env, const std::string& dir) {
  sect_text_set(&env.k.monitor2file, (dir + "/act.log").c_str());
  sect_text_set(&env.k.general_error_log, (dir + "/qnerror.log").c_str());
}


void engine_start(const std::string& dir, bool background) {
  windows_install();
  env_globals().background_mode = background ? 1 : 0;
  g_engine = new APP_RUN_RIG(kApp);
  if (!g_engine->error.empty() || !g_engine->open(2)) {
    std::fprintf(stderr, "the engine did not start: %s\n", g_engine->error.c_str());
    std::_Exit(99);
  }
  GCTX& c = g_engine->ctx();
  logs_set(c.env, dir);
  c.env.apply_runtime_settings(("/LockFile=" + dir + "/quarn.lck").c_str(), false);
  c.fm_start();
  g_attached = lock_attach_count();
  flwmtr_log_names_init();
  win_fatal_hook_set(&c.win_fatal, [](GCTX*) { std::fprintf(stderr, "teardown: %s\n", layers_state().c_str()); });
  std::atexit([] {
    // The window system's status line (recorded), where a system message shows.
    for (const std::string& l : g_engine->lines) std::fprintf(stderr, "status line: %s\n", l.c_str());
    std::fprintf(stderr, "exit: %s\n", layers_state().c_str());
  });
  std::fprintf(stderr, "started: %s\n", layers_state().c_str());
}

class FatalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ASSERT_FALSE(dir_.empty());
  }
  std::string error_log() const { return slurp(dir_ + "/qnerror.log"); }
  DEATH_TEST_FOLDER folder_;
  const std::string dir_ = folder_.path();
};

// ---- interactive

TEST_F(FatalTest, InteractiveBoxTextByCode) {
  struct {
    int32_t code;
    const char* box;
  } cases[] = {
      {0, "\nABNORMAL TERMINATION: Out of memory\n"},
      {15, "\nABNORMAL TERMINATION: Out of memory, ERROR CODE=15\n"},
      {-139, "\nABNORMAL TERMINATION: Out of memory, ERROR CODE=-139\n"},
      {123456, "\nABNORMAL TERMINATION: Out of memory, ERROR CODE=23456\n"},
      {-123456, "\nABNORMAL TERMINATION: Out of memory, ERROR CODE=23456\n"},
  };
  for (auto& c : cases) {
    EXPECT_EXIT(
        {
          engine_start(dir_, false);
          abnormal_termination("Out of memory", c.code, 1);
        },
        ::testing::ExitedWithCode(1), c.box)
        << c.code;
  }
}

// The windows close newest first, then the box shows; the teardown then
// finds the program and the application still there and leaves neither,
// and the lock file is closed by the end.
TEST_F(FatalTest, InteractiveClosesWindowsThenShowsBoxReleasesLocksAndCleansUp) {
  EXPECT_EXIT(
      {
        engine_start(dir_, false);
        g_windows.assign({3, 7});
        abnormal_termination("bad", 2, 1);
      },
      ::testing::ExitedWithCode(1),
      "started: levels=1 app users=1 detached=0 lock file=1\n"
      "window 7 closed\nwindow 3 closed\nABNORMAL TERMINATION: bad, ERROR CODE=2\n"
      "teardown: levels=1 app users=1 detached=0 lock file=1\n"
      "exit: levels=0 app users=0 detached=1 lock file=0\n$");
}

// Without the end-context switch the teardown still runs; the lock file is
// left to the clean-up.
TEST_F(FatalTest, InteractiveWithoutEndSwitchLeavesLockFileToCleanup) {
  EXPECT_EXIT(
      {
        engine_start(dir_, false);
        abnormal_termination("bad", 0, 0);
      },
      ::testing::ExitedWithCode(1),
      "\nABNORMAL TERMINATION: bad\nteardown: levels=1 app users=1 detached=0 lock file=1\n"
      "exit: levels=0 app users=0 detached=1 lock file=1\n$");
}

TEST_F(FatalTest, InteractiveNullMessageShowsNoBox) {
  EXPECT_EXIT(
      {
        engine_start(dir_, false);
        abnormal_termination(nullptr, 5, 0);
      },
      ::testing::ExitedWithCode(1),
      "started: levels=1 app users=1 detached=0 lock file=1\nteardown: levels=1 app users=1 detached=0 lock file=1\n"
      "exit: levels=0 app users=0 detached=1 lock file=1\n$");
}

// The form without a code closes no window and tears nothing down; the
// message form shows the system message with the code as its number on the
// status line and tears the context down.
TEST_F(FatalTest, InteractiveTextAndMessageForms) {
  EXPECT_EXIT(
      {
        engine_start(dir_, false);
        g_windows.assign({4});
        abnormal_termination_text(&g_engine->ctx().win_fatal, "gone");
      },
      ::testing::ExitedWithCode(1),
      "started: [^\n]*\nABNORMAL TERMINATION: gone\nexit: levels=1 app users=1 detached=0 lock file=0\n$");
  EXPECT_EXIT(
      {
        engine_start(dir_, false);
        g_windows.assign({4});
        abnormal_termination_msg(&g_engine->ctx().win_fatal, 42, 9);
      },
      ::testing::ExitedWithCode(100),
      "started: [^\n]*\nteardown: levels=1 app users=1 detached=0 lock file=1\n"
      "status line: [^\n]*: 9\nexit: levels=0 app users=0 detached=1 lock file=1\n$");
}

// ---- background, default context

// The process-ending paths tear the failing context down (its tasks
// stopped, its locks and application released) after the report and
// before the process ends.
TEST_F(FatalTest, BackgroundDefaultContextLogsAndEndsProcess) {
  EXPECT_EXIT(
      {
        engine_start(dir_, true);
        abnormal_termination("Out of memory", 0, 1);
      },
      ::testing::ExitedWithCode(1),
      "^started: [^\n]*\nteardown: levels=1 app users=1 detached=0 lock file=1\n"
      "exit: levels=0 app users=0 detached=1 lock file=0\n$");
  EXPECT_NE(error_log().find("ABNORMAL TERMINATION: Out of memory (0)"), std::string::npos) << error_log();
  std::filesystem::remove(dir_ + "/qnerror.log");
  EXPECT_EXIT(
      {
        engine_start(dir_, true);
        abnormal_termination_text(&g_engine->ctx().win_fatal, "x");
      },
      ::testing::ExitedWithCode(1), "^started: [^\n]*\nexit: levels=1 app users=1 detached=0 lock file=0\n$");
  EXPECT_NE(error_log().find("ABNORMAL TERMINATION: x"), std::string::npos) << error_log();
  EXPECT_EQ(error_log().find("ABNORMAL TERMINATION: x ("), std::string::npos) << error_log();
}

TEST_F(FatalTest, LongMessageIsCutToTheReportBuffer) {
  std::string longer(5000, 'm');
  EXPECT_EXIT(
      {
        engine_start(dir_, true);
        abnormal_termination(longer.c_str(), 7, 1);
      },
      ::testing::ExitedWithCode(1), "exit: ");
  const std::string expected = "ABNORMAL TERMINATION: " + std::string(FATAL_TEXT_ROOM - 1 - 22, 'm');
  const std::string log = error_log();
  const size_t at = log.find(expected);
  ASSERT_NE(at, std::string::npos) << log;
  EXPECT_NE(log[at + expected.size()], 'm');
}

TEST_F(FatalTest, NoContextNoServicesStillEndsWithReport) {
  FATAL_SERVICES none;
  FATAL_SERVICES prev = fatal_services_set(none);
  EXPECT_EXIT(abnormal_termination("early", 3, 1), ::testing::ExitedWithCode(1),
              "ABNORMAL TERMINATION: early, ERROR CODE=3");
  fatal_services_set(prev);
}

// ---- background, session contexts

// The default context of the process, its monitor's error log in a
// scratch folder, and the server's sessions.
class SessionTest : public FatalTest {
 protected:
  void SetUp() override {
    FatalTest::SetUp();
    server_ = std::make_unique<SESSION_REPLY_RIG>();
    ASSERT_TRUE(server_->started()) << server_->startup_rc();
    main_ = std::make_unique<GCTX>(GCTX_DEFAULT_ID);
    logs_set(main_->env, dir_);
    main_->env.apply_runtime_settings(("/LockFile=" + dir_ + "/quarn.lck").c_str(), false);
    flwmtr_log_names_init();
    use_ = std::make_unique<GCTX_USE>(main_.get());
  }
  void TearDown() override {
    use_.reset();
    server_.reset();
    main_.reset();
    flwmtr_log_names_free();
  }
  // The error log's lines that hold text.
  int logged(const std::string& text) const {
    const std::string log = error_log();
    int n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }
  static void expect_dropped(const SESSION_REPLY& r, double id, const std::string& text) {
    EXPECT_EQ(r.sent, 0);
    EXPECT_EQ(r.status, RQ_ERR_CONTEXT);
    EXPECT_EQ(r.result, RQ_ERR_KILLED);
    EXPECT_EQ(r.text, text);
    EXPECT_EQ(r.context_id, -id);
  }

  std::unique_ptr<SESSION_REPLY_RIG> server_;
  std::unique_ptr<GCTX> main_;
  std::unique_ptr<GCTX_USE> use_;
};

// The first failure tears the session down (its locks detached), answers
// its request with the report and releases its server objects; the call
// returns. The second one finds no request to answer any more: its report
// goes to the session's error log, and nothing is torn down again.
TEST_F(SessionTest, SwitchClearReturnsAfterReplyAndTeardownRunsOnce) {
  GCTX* s = server_->session();
  ASSERT_NE(s, nullptr);
  static int hooks;
  hooks = 0;
  win_fatal_hook_set(&s->win_fatal, [](GCTX*) { ++hooks; });
  const int attached = lock_attach_count();
  {
    GCTX_USE use(s);
    abnormal_termination("broken", 12, 0);
    EXPECT_TRUE(s->win_fatal.teardown_done);
    EXPECT_EQ(s->appsrv, nullptr);
    EXPECT_FALSE(s->is_app_server());
    abnormal_termination("again", 0, 0);
  }
  expect_dropped(server_->reply(0), server_->id(0), "broken (12)");
  EXPECT_EQ(hooks, 1);
  EXPECT_EQ(lock_attach_count(), attached - 1);
  EXPECT_EQ(logged("again"), 1) << error_log();
  EXPECT_EQ(logged("broken"), 0) << error_log();
  EXPECT_TRUE(server_->holds(server_->id(0)));  // the switch was clear: the context stays
}

// Failing context differs from the caller's: nothing is torn down, the
// report goes to the failing context's error log.
TEST_F(SessionTest, SessionWithoutServerLogsToItsErrorLog) {
  GCTX failing(1001), other(1002);
  static int hooks;
  hooks = 0;
  win_fatal_hook_set(&failing.win_fatal, [](GCTX*) { ++hooks; });
  {
    GCTX_USE use(&other);
    abnormal_termination_ctx(&failing.win_fatal, "bad", 0, 0);
  }
  EXPECT_EQ(hooks, 0);
  EXPECT_FALSE(failing.win_fatal.teardown_done);
  EXPECT_FALSE(other.win_fatal.teardown_done);
  EXPECT_TRUE(failing.fm_started());
  EXPECT_EQ(logged("bad"), 1) << error_log();
}

// A context made without an id of its own fails: the caller's context
// reports (here its session's reply) and both are torn down, the failing
// one first.
TEST_F(SessionTest, GeneratedIdReportsInCallersContextAndTearsBothDown) {
  GCTX* caller = server_->session();
  ASSERT_NE(caller, nullptr);
  GCTX made(0);
  ASSERT_TRUE(made.generated_id());
  static std::vector<GCTX*> order;
  order.clear();
  win_fatal_hook_set(&made.win_fatal, [](GCTX* c) { order.push_back(c); });
  win_fatal_hook_set(&caller->win_fatal, [](GCTX* c) { order.push_back(c); });
  {
    GCTX_USE use(caller);
    abnormal_termination_ctx(&made.win_fatal, "bad", 1, 0);
  }
  EXPECT_EQ(order, (std::vector<GCTX*>{&made, caller}));
  EXPECT_TRUE(made.win_fatal.teardown_done);
  EXPECT_TRUE(caller->win_fatal.teardown_done);
  expect_dropped(server_->reply(0), server_->id(0), "bad (1)");
  EXPECT_EQ(logged("bad"), 0) << error_log();
}

// The hook runs first: it finds the session's data layer still attached.
TEST_F(SessionTest, FatalHookRunsFirstInTeardown) {
  GCTX session(1004);
  static int seen;
  static int attached_at_hook;
  seen = 0;
  attached_at_hook = -1;
  const int attached = lock_attach_count();
  win_fatal_hook_set(&session.win_fatal, [](GCTX*) { attached_at_hook = lock_attach_count(); });
  EXPECT_NE(win_fatal_hook_set(&session.win_fatal, nullptr), nullptr);
  EXPECT_EQ(win_fatal_hook_set(&session.win_fatal, nullptr), nullptr);
  win_fatal_hook_set(&session.win_fatal, [](GCTX* c) {
    attached_at_hook = lock_attach_count();
    seen += c->context_id() == 1004;
  });
  ctx_fatal_teardown(&session.win_fatal);
  ctx_fatal_teardown(&session.win_fatal);
  EXPECT_EQ(seen, 1);
  EXPECT_EQ(attached_at_hook, attached);
  EXPECT_EQ(lock_attach_count(), attached - 1);
  EXPECT_TRUE(session.win_fatal.teardown_done);
}

// The teardown of a context with an open application and a loaded
// program: the hook finds both, the runtime's stop ends the program, the
// application closes.
TEST(FatalTeardown, StopsTheProgramsAndClosesTheApplication) {
  APP_RUN_RIG rig(kApp);
  ASSERT_EQ(rig.error, "");
  ASSERT_TRUE(rig.open(2));
  static int levels_at_hook, apps_at_hook;
  levels_at_hook = apps_at_hook = -1;
  GCTX& c = rig.ctx();
  const int levels = task_tree_depth(c.tree);
  ASSERT_GT(levels, 0);
  win_fatal_hook_set(&c.win_fatal, [](GCTX* ctx) {
    levels_at_hook = task_tree_depth(ctx->tree);
    apps_at_hook = app_users();
    (void)ctx;
  });
  ctx_fatal_teardown(&c.win_fatal);
  EXPECT_EQ(levels_at_hook, levels);
  EXPECT_EQ(apps_at_hook, 1);
  EXPECT_EQ(task_tree_depth(c.tree), levels - 1);
  EXPECT_EQ(app_users(), 0);
}

TEST_F(SessionTest, EndSwitchEndsOnlyTheSessionThreadAndReleasesItsLocks) {
  rqthread_ini(LOGGW_DEFAULT, 8);
  static CRITSEC shared;
  static plat::event other_done(plat::event::manual_reset);
  static GCTX* session;
  session = server_->session();
  ASSERT_NE(session, nullptr);
  static std::atomic<bool> after{false};
  const int attached = lock_attach_count();
  int before = rqthread_count();
  int failing = rqthread_create(
      [](void*) {
        thread_lock_rec_attach();
        GCTX_USE use(session);
        critsec_enter(&shared);
        critsec_enter(&shared);
        abnormal_termination("session broke", 5, 1);
        after = true;
      },
      nullptr, 0);
  ASSERT_GE(failing, 0);
  int other = rqthread_create(
      [](void*) {
        critsec_enter(&shared);  // free again once the failing session has ended
        critsec_leave(&shared);
        other_done.set();
        rqthread_exit();
      },
      nullptr, 0);
  ASSERT_GE(other, 0);
  ASSERT_TRUE(other_done.wait(5000));
  for (int i = 0; i < 500 && rqthread_count() != before; ++i) plat::sleep_ms(5);
  EXPECT_EQ(rqthread_count(), before);
  EXPECT_FALSE(after);
  expect_dropped(server_->reply(0), server_->id(0), "session broke (5)");
  EXPECT_FALSE(server_->holds(server_->id(0)));  // out of the table, destroyed
  EXPECT_EQ(lock_attach_count(), attached - 1);
  EXPECT_EQ(rqthread_thread_id(failing), 0u);
  rqthread_trm();
}

TEST_F(SessionTest, GuardsUnwindingAfterTheLocksWereLeftDoNotLeaveAgain) {
  static CRITSEC lock;
  static GCTX* session;
  session = server_->session();
  ASSERT_NE(session, nullptr);
  plat::thread t([] {
    thread_lock_rec_attach();
    GCTX_USE use(session);
    CS_GUARD g(&lock);
    g.enter();
    g.enter();
    abnormal_termination("x", 0, 1);
  });
  ASSERT_TRUE(t.join(5000));
  EXPECT_EQ(t.exit_code(), FATAL_SESSION_EXIT_CODE);
  plat::thread other([] {
    critsec_enter(&lock);
    EXPECT_EQ(lock.recursion(), 1);
    critsec_leave(&lock);
  });
  EXPECT_TRUE(other.join(5000));
  expect_dropped(server_->reply(0), server_->id(0), "x");
}

// A context of another thread, not a server session: its report goes to
// the error log, the thread ends, the context is destroyed.
TEST_F(SessionTest, SessionExitCodeIsNonZero) {
  static GCTX* session;
  session = new GCTX(1006);
  const int attached = lock_attach_count();
  plat::thread t([] {
    GCTX_USE use(session);
    abnormal_termination("x", 0, 1);
  });
  ASSERT_TRUE(t.join(5000));
  EXPECT_EQ(t.exit_code(), FATAL_SESSION_EXIT_CODE);
  EXPECT_EQ(logged("ERROR >>>> x"), 1) << error_log();
  // The server's table never held it: it says so and leaves it.
  EXPECT_EQ(logged("Context 1006 is unknown - Cannot be deleted"), 1) << error_log();
  EXPECT_EQ(lock_attach_count(), attached - 1);
  EXPECT_TRUE(session->win_fatal.teardown_done);
  delete session;  // not in the server's table: the exit does not destroy it
}

// The message form takes the constant file's text, cut to 80 characters.
TEST_F(SessionTest, MessageFormTakesConstantFileText) {
  CONST_TEXTS_FILE consts;
  consts.set(71, "Cannot write file" + std::string(100, '.'));
  ASSERT_TRUE(consts.load()) << consts.error;
  static GCTX* session;
  session = server_->session();
  ASSERT_NE(session, nullptr);
  plat::thread t([] {
    GCTX_USE use(session);
    abnormal_termination_msg(&session->win_fatal, 71, 3);
  });
  ASSERT_TRUE(t.join(5000));
  expect_dropped(server_->reply(0), server_->id(0), "Cannot write file" + std::string(80 - 17, '.') + " (3)");
}

}  // namespace
