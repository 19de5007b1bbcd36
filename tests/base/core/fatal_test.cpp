#include <gtest/gtest.h>

#include <string>

#include "base/core/critsec.h"
#include "base/core/fatal.h"
#include "base/core/init_counter.h"
#include "base/core/rqthread.h"
#include "platform/clock.h"
#include "platform/event.h"
#include "platform/thread.h"
#include "support/fake_fatal.h"

namespace {

class FatalTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
  FAKE_FATAL fake;
  FAKE_CTX main_ctx{"main", true};
};

// ---- interactive

TEST_F(FatalTest, InteractiveBoxTextByCode) {
  struct {
    int32_t code;
    const char* box;
  } cases[] = {
      {0, "box: ABNORMAL TERMINATION: Out of memory\n"},
      {15, "box: ABNORMAL TERMINATION: Out of memory, ERROR CODE=15\n"},
      {-139, "box: ABNORMAL TERMINATION: Out of memory, ERROR CODE=-139\n"},
      {123456, "box: ABNORMAL TERMINATION: Out of memory, ERROR CODE=23456\n"},
      {-123456, "box: ABNORMAL TERMINATION: Out of memory, ERROR CODE=23456\n"},
  };
  FAKE_FATAL::set_current(&main_ctx);
  for (auto& c : cases) {
    EXPECT_EXIT(abnormal_termination("Out of memory", c.code, 1), ::testing::ExitedWithCode(1),
                std::string("fake: ") + c.box)
        << c.code;
  }
}

TEST_F(FatalTest, InteractiveClosesWindowsThenShowsBoxReleasesLocksAndCleansUp) {
  FAKE_FATAL::set_current(&main_ctx);
  fake.set_windows({3, 7});
  EXPECT_EXIT(abnormal_termination("bad", 2, 1), ::testing::ExitedWithCode(1),
              "fake: win_close 7\nfake: win_close 3\nfake: box: ABNORMAL TERMINATION: bad, ERROR CODE=2\n"
              "fake: emergency_close main\nfake: lock_detach main\nfake: app_close main\n"
              "fake: lockfile_stop\nfake: engine_cleanup\n");
}

TEST_F(FatalTest, InteractiveWithoutEndSwitchLeavesLockFileToCleanup) {
  EXPECT_EXIT(abnormal_termination("bad", 0, 0), ::testing::ExitedWithCode(1),
              "^fake: box: ABNORMAL TERMINATION: bad\nfake: engine_cleanup\n$");
}

TEST_F(FatalTest, InteractiveNullMessageShowsNoBox) {
  EXPECT_EXIT(abnormal_termination(nullptr, 5, 0), ::testing::ExitedWithCode(1), "^fake: engine_cleanup\n$");
}

TEST_F(FatalTest, InteractiveTextAndMessageForms) {
  fake.set_windows({4});
  EXPECT_EXIT(abnormal_termination_text(&main_ctx.win, "gone"), ::testing::ExitedWithCode(1),
              "^fake: box: ABNORMAL TERMINATION: gone\nfake: lockfile_stop\n$");
  EXPECT_EXIT(abnormal_termination_msg(&main_ctx.win, 42, 9), ::testing::ExitedWithCode(100),
              "^fake: msg_error_show 42 9 E\n"
              "fake: emergency_close main\nfake: lock_detach main\nfake: app_close main\nfake: engine_cleanup\n$");
}

// ---- background, default context

// The process-ending paths tear the failing context down (its tasks
// stopped, its locks and application released) before the engine clean-up
// releases the main context.
TEST_F(FatalTest, BackgroundDefaultContextLogsAndEndsProcess) {
  fake.set_background(true);
  FAKE_FATAL::set_current(&main_ctx);
  EXPECT_EXIT(abnormal_termination("Out of memory", 0, 1), ::testing::ExitedWithCode(1),
              "^fake: log main: ABNORMAL TERMINATION: Out of memory \\(0\\)\n"
              "fake: emergency_close main\nfake: lock_detach main\nfake: app_close main\n"
              "fake: lockfile_stop\nfake: engine_cleanup\n$");
  EXPECT_EXIT(abnormal_termination_text(&main_ctx.win, "x"), ::testing::ExitedWithCode(1),
              "^fake: log main: ABNORMAL TERMINATION: x\nfake: lockfile_stop\n$");
}

TEST_F(FatalTest, LongMessageIsCutToTheReportBuffer) {
  fake.set_background(true);
  FAKE_FATAL::set_current(&main_ctx);
  std::string longer(5000, 'm');
  std::string expected = "log main: ABNORMAL TERMINATION: " + std::string(FATAL_TEXT_ROOM - 1 - 22, 'm') + "\n";
  EXPECT_EXIT(abnormal_termination(longer.c_str(), 7, 1), ::testing::ExitedWithCode(1), expected);
}

TEST_F(FatalTest, NoContextNoServicesStillEndsWithReport) {
  FATAL_SERVICES none;
  FATAL_SERVICES prev = fatal_services_set(none);
  EXPECT_EXIT(abnormal_termination("early", 3, 1), ::testing::ExitedWithCode(1),
              "ABNORMAL TERMINATION: early, ERROR CODE=3");
  fatal_services_set(prev);
}

// ---- background, session contexts

class SessionTest : public FatalTest {
 protected:
  void SetUp() override {
    FatalTest::SetUp();
    fake.set_background(true);
    FAKE_FATAL::set_current(&main_ctx);
  }
};

TEST_F(SessionTest, SwitchClearReturnsAfterReplyAndTeardownRunsOnce) {
  FAKE_CTX session("s1");
  session.app_server = true;
  FAKE_FATAL::set_current(&session);
  abnormal_termination("broken", 12, 0);
  abnormal_termination("again", 0, 0);
  FAKE_FATAL::set_current(&main_ctx);
  std::vector<std::string> expected = {
      "emergency_close s1",    "lock_detach s1",   "app_close s1",   "reply s1: broken (12)",
      "appsrv_release s1",  "reply s1: again",        "appsrv_release s1",
  };
  EXPECT_EQ(fake.calls(), expected);
}

TEST_F(SessionTest, SessionWithoutServerLogsToItsErrorLog) {
  FAKE_CTX session("s2");
  FAKE_CTX other("s3");
  // Failing context differs from the caller's: nothing is torn down.
  FAKE_FATAL::set_current(&other);
  abnormal_termination_ctx(&session.win, "bad", 0, 0);
  FAKE_FATAL::set_current(&main_ctx);
  EXPECT_EQ(fake.calls(), std::vector<std::string>{"log s2: bad"});
}

TEST_F(SessionTest, GeneratedIdReportsInCallersContextAndTearsBothDown) {
  FAKE_CTX made("made");
  made.generated_id = true;
  FAKE_CTX caller("caller");
  FAKE_FATAL::set_current(&caller);
  abnormal_termination_ctx(&made.win, "bad", 1, 0);
  FAKE_FATAL::set_current(&main_ctx);
  auto calls = fake.calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.front(), "emergency_close made");
  EXPECT_TRUE(fake.called("emergency_close caller"));
  EXPECT_EQ(calls.back(), "log caller: bad (1)");
}

TEST_F(SessionTest, FatalHookRunsFirstInTeardown) {
  FAKE_CTX session("s4");
  static std::string hooked;
  win_fatal_hook_set(&session.win, [](GCTX* c) { hooked = FAKE_CTX::of(c)->name; });
  EXPECT_EQ(win_fatal_hook_set(&session.win, win_fatal_hook_set(&session.win, nullptr)), nullptr);
  win_fatal_hook_set(&session.win, [](GCTX* c) { hooked = FAKE_CTX::of(c)->name; });
  ctx_fatal_teardown(&session.win);
  ctx_fatal_teardown(&session.win);
  EXPECT_EQ(hooked, "s4");
  EXPECT_EQ(fake.calls().size(), 3u);
}

TEST_F(SessionTest, EndSwitchEndsOnlyTheSessionThreadAndReleasesItsLocks) {
  rqthread_ini(LOGGW_DEFAULT, 8);
  static CRITSEC shared;
  static plat::event other_done(plat::event::manual_reset);
  static FAKE_CTX session("s5");
  session.app_server = true;
  static std::atomic<bool> after{false};
  int before = rqthread_count();
  int failing = rqthread_create(
      [](void*) {
        thread_lock_rec_attach();
        FAKE_FATAL::set_current(&session);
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
  EXPECT_TRUE(fake.called("reply s5: session broke (5)"));
  EXPECT_TRUE(fake.called("delete_context s5"));
  EXPECT_EQ(rqthread_thread_id(failing), 0u);
  rqthread_trm();
}

TEST_F(SessionTest, GuardsUnwindingAfterTheLocksWereLeftDoNotLeaveAgain) {
  static CRITSEC lock;
  static FAKE_CTX session("s8");
  plat::thread t([] {
    thread_lock_rec_attach();
    FAKE_FATAL::set_current(&session);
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
}

TEST_F(SessionTest, SessionExitCodeIsNonZero) {
  static FAKE_CTX session("s6");
  plat::thread t([] {
    FAKE_FATAL::set_current(&session);
    abnormal_termination("x", 0, 1);
  });
  ASSERT_TRUE(t.join(5000));
  EXPECT_EQ(t.exit_code(), FATAL_SESSION_EXIT_CODE);
  EXPECT_TRUE(fake.called("log s6: x"));
}

TEST_F(SessionTest, MessageFormTakesConstantFileText) {
  static FAKE_CTX session("s7");
  fake.set_text(71, "Cannot write file" + std::string(100, '.'));
  plat::thread t([] {
    FAKE_FATAL::set_current(&session);
    abnormal_termination_msg(&session.win, 71, 3);
  });
  ASSERT_TRUE(t.join(5000));
  std::string expected = "log s7: Cannot write file" + std::string(80 - 17, '.') + " (3)";
  EXPECT_TRUE(fake.called(expected));
}

}  // namespace
