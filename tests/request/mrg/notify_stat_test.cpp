// The engine-state object as a table of moves: the state taken, what is
// reported to the broker (read back over the loopback transport), whether
// the request loop is in place, and the server's stop.
#include <gtest/gtest.h>

#include "builtins/task/dsrc_funcs.h"
#include "platform/rq/rq.h"
#include "request/mrg/notify_stat.h"
#include "rt/run/gctx.h"
#include "settings/env_context.h"
#include "support/env_ini_file.h"

namespace {

const auto* const g_ini = ::testing::AddGlobalTestEnvironment(new ENV_INI_ENVIRONMENT);

constexpr int32_t kNone = -1;      // nothing reported
constexpr int32_t kSentinel = 99;  // written before each move

enum OP { SET, PUSH, POP };
struct STEP {
  const char* name;
  OP op;
  int32_t state;     // for SET and PUSH
  int32_t expected;  // the state afterwards
  int32_t code;      // the code reported, or kNone
  bool default_id;   // reported with the default context's id (else -1)
  bool hooked;       // the request loop in place afterwards
};

class EngineState : public ::testing::Test {
 protected:
  void SetUp() override {
    kept_server_ = env_globals().activate_requests_server_work;
    kept_background_ = env_globals().background_mode;
    env_globals().activate_requests_server_work = 'Y';
    env_globals().background_mode = 1;
    ASSERT_EQ(MRGStartup("Mrg", 0, "", 1, "loop:state", "", "", 0, "", nullptr, nullptr, nullptr), 0);
    main_ = new GCTX(GCTX_DEFAULT_ID);
  }
  void TearDown() override {
    notify_stat_set(0);
    delete main_;
    MRGCleanup();
    env_globals().activate_requests_server_work = kept_server_;
    env_globals().background_mode = kept_background_;
  }
  void run(const std::vector<STEP>& steps) {
    for (const STEP& s : steps) {
      MRGNotifyStat(kSentinel, 0);
      if (s.op == SET) notify_stat_set(s.state);
      if (s.op == PUSH) notify_stat_push(s.state);
      if (s.op == POP) notify_stat_pop();
      EXPECT_EQ(notify_stat_get(), s.expected) << s.name;
      int32_t code = 0;
      double id = 0;
      ASSERT_EQ(QNReqGetServerState("loop:state", &code, &id), 0);
      EXPECT_EQ(code, s.code == kNone ? kSentinel : s.code) << s.name;
      if (s.code != kNone) {
        EXPECT_EQ(id, s.default_id ? main_->context_id() : -1.0) << s.name;
      }
      EXPECT_EQ(request_loop_hooked(), s.hooked) << s.name;
    }
  }
  GCTX* main_ = nullptr;
  char kept_server_ = 0;
  int kept_background_ = 0;
};

TEST_F(EngineState, TheFrameADialogAndTheRequestLoop) {
  run({
      {"frame starts", SET, 1, 1, kNone, false, false},
      {"window up: the request loop", SET, 2, 2, kNone, false, true},
      {"task call", SET, 3, 3, 1, false, true},
      {"the same state again", SET, 3, 3, kNone, false, true},
      {"dialog opened in 3", PUSH, 6, 6, 4, true, false},
      {"dialog closed: 2, nothing reported", POP, 0, 2, kNone, false, false},
      {"3 again reports 1 again", SET, 3, 3, 1, false, false},
      {"a task level", SET, 4, 4, 2, false, false},
      {"back to 3", SET, 3, 3, 1, false, false},
      {"interrupted", SET, 5, 5, kNone, false, false},
      {"5 to 7", SET, 7, 7, kNone, false, false},
      {"7 to 3 is not a move", SET, 3, 7, kNone, false, false},
      {"7 to 5", SET, 5, 5, kNone, false, false},
      {"5 to 4", SET, 4, 4, 2, false, false},
      {"broker gone", SET, 8, 8, kNone, false, false},
  });
}

TEST_F(EngineState, UnlistedMovesLeaveTheStateAndZeroInAWorkingStateStopsTheServer) {
  const int32_t stops = notify_stat_server_stops();
  run({
      {"0 to 2 is not a move", SET, 2, 0, kNone, false, false},
      {"frame starts", SET, 1, 1, kNone, false, false},
      {"1 to 3 is not a move", SET, 3, 1, kNone, false, false},
      {"window up", SET, 2, 2, kNone, false, true},
      {"modal in 2: 6 was the last report", SET, 6, 6, kNone, false, false},
      {"6 to 3", SET, 3, 3, 1, false, false},
  });
  notify_stat_set(0);
  EXPECT_EQ(notify_stat_server_stops(), stops + 1);
  EXPECT_EQ(notify_stat_get(), 0);  // the object is gone
  notify_stat_set(1);
  notify_stat_set(0);  // from 1: no stop
  EXPECT_EQ(notify_stat_server_stops(), stops + 1);
  // Push and pop do nothing without the object.
  notify_stat_push(6);
  EXPECT_EQ(notify_stat_get(), 0);
}

TEST_F(EngineState, WithoutTheServerNothingIsHeldOrReported) {
  env_globals().activate_requests_server_work = 'N';
  MRGNotifyStat(kSentinel, 0);
  notify_stat_set(1);
  notify_stat_set(2);
  notify_stat_set(3);
  EXPECT_EQ(notify_stat_get(), 0);
  int32_t code = 0;
  QNReqGetServerState("loop:state", &code, nullptr);
  EXPECT_EQ(code, kSentinel);
  EXPECT_FALSE(request_loop_hooked());
}

}  // namespace

// DiscSrvr of the messaging server resets the link: the state last
// reported is sent again at the next move to it.
TEST_F(EngineState, AResetLinkReportsTheNextStateAgain) {
  ASSERT_TRUE(dsrc_builtin_services().messaging_link_reset);
  run({
      {"frame starts", SET, 1, 1, kNone, false, false},
      {"window up", SET, 2, 2, kNone, false, true},
      {"task call", SET, 3, 3, 1, false, true},
      {"a task level", SET, 4, 4, 2, false, true},
  });
  dsrc_builtin_services().messaging_link_reset(main_);
  run({
      {"back to 3 after the reset", SET, 3, 3, 1, false, true},
      {"4 after the reset", SET, 4, 4, 2, false, true},
  });
  // Without the object the reset does nothing.
  notify_stat_set(0);
  dsrc_builtin_services().messaging_link_reset(main_);
  EXPECT_EQ(notify_stat_get(), 0);
}
