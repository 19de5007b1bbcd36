// The start-up in this process over the engine's real objects, as the
// engine's entry point runs it (every layer's installer, the main context,
// the settings, the constant file, the tables), then the main frame's
// states, actions and loop decisions, and the shut-down. No fakes.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fm/remote/remote_link.h"
#include "fm/resident/resident.h"
#include "gui/frame/main_frame.h"
#include "gui/frame/startup.h"
#include "monitor/flwmtr.h"
#include "print/print_task.h"
#include "quarn_layers.h"
#include "repository/apps/ctl_app.h"
#include "repository/const_file.h"
#include "request/mrg/ctx_mgr.h"
#include "rt/run/gctx.h"
#include "settings/env_record.h"
#include "settings/sys_sections.h"

namespace {

std::string g_dir;
// The frame's client-image refresh that a reload of the environment asks
// of the window system (not built): counted, the start-up's own count kept.
int g_image_refreshes = 0;
int g_image_refreshes_at_start = -1;
ENV_LOAD_WINDOW_SERVICES g_saved_window;

class ENGINE_UP : public ::testing::Environment {
 public:
  void SetUp() override {
    char templ[] = "/tmp/quarn_engine_up_XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    g_dir = templ;
    std::filesystem::copy_file(QUARN_BUILD_DIR "/color.new", g_dir + "/color.new");
    std::filesystem::copy_file(QUARN_BUILD_DIR "/fonts.new", g_dir + "/fonts.new");
    std::ofstream(g_dir + "/test.ini", std::ios::binary)
        << "[QUARN_ENV]\r\n"
        << "ApplicationStartup = B\r\n"
        << "ConstFile = " QUARN_BUILD_DIR "/data/qnconst.eng\r\n"
        << "ColorDefinitionFile = " << g_dir << "/color.new\r\n"
        << "FontDefinitionFile = " << g_dir << "/fonts.new\r\n"
        << "GeneralErrorLog = " << g_dir << "/qnerror.log\r\n"
        << "AccessEnvironment = N\r\n"
        << "LoadResidentFiles = Y\r\n"
        << "ServerTimeout = 6\r\n"
        << "\r\n[QUARN_SYSTEMS]\r\n"
        << "System1 = Sample," << g_dir << "/SA," << g_dir << "/none.kvf,5,Sample,,N,N,Y\r\n";
    ENV_LOAD_WINDOW_SERVICES window;
    window.client_image_refresh = [](int32_t) { ++g_image_refreshes; };
    g_saved_window = env_load_window_services_set(window);
    STARTUP_LAYERS layers = quarn_layers();
    const std::string line = "/INI=" + g_dir + "/test.ini";
    ASSERT_EQ(engine_init(line.c_str(), layers), STARTUP_GO_ON);
    g_image_refreshes_at_start = g_image_refreshes;
  }
  void TearDown() override {
    env_load_window_services_set(g_saved_window);
    EXPECT_EQ(engine_shutdown(), 0);
    EXPECT_EQ(gctx_default(), nullptr);
    // The resident-files manager went first.
    EXPECT_FALSE(resident_manager_exists());
    std::error_code ec;
    std::filesystem::remove_all(g_dir, ec);
  }
};
const auto* g_up = ::testing::AddGlobalTestEnvironment(new ENGINE_UP);

GCTX* main_ctx() { return startup_state().main_context; }

TEST(EngineUp, TheMainContextIsTheDefaultOneAndTheThreads) {
  ASSERT_NE(main_ctx(), nullptr);
  EXPECT_EQ(gctx_default(), main_ctx());
  EXPECT_EQ(gctx_current(), main_ctx());
  EXPECT_EQ(main_ctx()->context_id(), -1.0);
  EXPECT_TRUE(startup_state().background);
  EXPECT_EQ(startup_state().server_mode, 'N');
  EXPECT_FALSE(startup_state().version_run);
  EXPECT_TRUE(const_file_loaded());
  EXPECT_EQ(system_table().count(), 1u);
  EXPECT_EQ(startup_state().start_application, 0);
  EXPECT_NE(ctl_vec().get_app(0), nullptr);
}

// With "LoadResidentFiles" the start-up made the resident-files manager
// before any application opened.
TEST(EngineUp, TheResidentFilesManagerIsMadeAtTheStart) {
  EXPECT_TRUE(resident_manager_exists());
  EXPECT_EQ(app_current(), 0);
}

// The start-up reads the environment record once: its load is the first
// of the process, and no reload follows it (a reload refreshes the frame's
// client image).
TEST(EngineUp, TheEnvironmentIsLoadedOnce) {
  EXPECT_TRUE(env_first_load_done());
  EXPECT_EQ(g_image_refreshes_at_start, 0);
  const ENV_RECORD& env = main_ctx()->env;
  EXPECT_EQ(env.k.loaded, 1);
  ASSERT_NE(env.k.const_file, nullptr);
  EXPECT_STREQ(env.k.const_file, QUARN_BUILD_DIR "/data/qnconst.eng");
  EXPECT_EQ(env.k.load_resident_files, 1);
  EXPECT_EQ(env.k.application_startup, static_cast<int32_t>('B'));
}

TEST(EngineUp, TheVersionTextEndsInTheVersion) {
  const std::string text = engine_version_text();
  ASSERT_GE(text.size(), 9u);
  EXPECT_EQ(text.substr(text.size() - 9), " 9.4 SP8c");
}

// The frame's action level over the context's event manager.
class FrameActions : public ::testing::Test {
 protected:
  void SetUp() override {
    EVENT_CTX& ev = main_ctx()->events;
    ev.level_push(FRAME_LEVEL_ACTIONS);
    level_ = ev.level_select(0);
    saved_state_ = app_run_state_get();
  }
  void TearDown() override {
    main_ctx()->events.level_pop();
    app_run_state_set(saved_state_);
  }
  bool enabled(uint16_t code) { return main_ctx()->events.action_enabled(code) != 0; }
  int32_t level_ = 0;
  uint8_t saved_state_ = 0;
};

TEST_F(FrameActions, AppliedListIsExactlyTheListMinusTheForbidden) {
  // frame_actions_apply switches to the frame action level, which a frame run
  // remembers; outside a run it is the level current now (0 selects none).
  EVENT_CTX& ev = main_ctx()->events;
  ev.action_enable(300, true);  // not in the no-application list
  frame_actions_apply(FRAME_NOAPP_ACTIONS, main_ctx());
  EXPECT_FALSE(enabled(300));
  EXPECT_TRUE(enabled(23));
  EXPECT_TRUE(enabled(28));
  // "AccessEnvironment" is off: 78 is disabled in every list that holds it.
  EXPECT_FALSE(enabled(78));
  frame_actions_apply(FRAME_OPEN_ACTIONS, main_ctx());
  EXPECT_FALSE(enabled(78));
  EXPECT_TRUE(enabled(300));
  EXPECT_FALSE(enabled(27));
}

TEST_F(FrameActions, StatesChooseTheirLists) {
  app_run_state_set(2);
  frame_actions_by_state(main_ctx());
  EXPECT_TRUE(enabled(312));
  EXPECT_FALSE(enabled(309));
  EXPECT_FALSE(enabled(311));
  app_run_state_set(3);
  frame_actions_by_state(main_ctx());
  EXPECT_TRUE(enabled(74));
  EXPECT_FALSE(enabled(306));
  frame_actions_reset(main_ctx(), FRAME_WINDOW_ACTIONS, 0);
  EXPECT_FALSE(enabled(219));
  frame_actions_reset(main_ctx(), FRAME_WINDOW_ACTIONS, 1);
  EXPECT_TRUE(enabled(219));
}

// The loop's own events, in background mode and outside it.
class FrameLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = startup_window_services();
    background_ = startup_state().background;
  }
  void TearDown() override {
    startup_window_services_set(saved_);
    startup_state().background = background_;
    main_ctx()->events.events_flush(0);
  }
  bool ends_on(uint16_t code) {
    main_ctx()->events.current.code = code;
    return frame_loop_ends(main_ctx());
  }
  STARTUP_WINDOW_SERVICES saved_;
  int background_ = 0;
};

int g_answer = 0;
std::vector<int32_t> g_asked;

TEST_F(FrameLoop, FourteenNeverEndsTheBackgroundLoopAndTwentyEightAlwaysDoes) {
  startup_state().background = 1;
  EXPECT_FALSE(ends_on(14));
  EXPECT_TRUE(ends_on(28));
  EXPECT_FALSE(ends_on(156));
  EXPECT_FALSE(ends_on(1));
}

TEST_F(FrameLoop, FourteenAsksOutsideBackgroundModeAndNoLeavesNoEventQueued) {
  startup_state().background = 0;
  STARTUP_WINDOW_SERVICES s = saved_;
  s.question_box = [](int32_t text, uint32_t style) {
    g_asked.push_back(text);
    g_asked.push_back(static_cast<int32_t>(style));
    return g_answer;
  };
  startup_window_services_set(s);
  g_answer = 0;
  main_ctx()->events.action_post(65);
  main_ctx()->events.action_post(66);
  ASSERT_EQ(main_ctx()->events.queue_count(), 2);
  EXPECT_FALSE(ends_on(14));
  EXPECT_EQ(main_ctx()->events.queue_count(), 0);
  g_answer = 1;
  EXPECT_TRUE(ends_on(14));
  EXPECT_TRUE(ends_on(28));
  EXPECT_EQ(g_asked, (std::vector<int32_t>{178, 0x124, 178, 0x124}));
}

TEST_F(FrameLoop, StatusTextsComposeOnlyOutsideBackgroundMode) {
  startup_state().background = 1;
  EXPECT_EQ(frame_status_app(174, "Sample", 1), "");
  startup_state().background = 0;
  static std::vector<std::string> pushed;
  STARTUP_WINDOW_SERVICES s = saved_;
  s.status_push = [](const char* text, int reset) { pushed.push_back(std::string(text) + (reset ? "|r" : "")); };
  startup_window_services_set(s);
  Mstring t174;
  const_msg_to_mstring(t174, 174);
  std::string head = t174.c_str() ? t174.c_str() : "";
  while (!head.empty() && head.back() == ' ') head.pop_back();
  EXPECT_EQ(frame_status_app(174, "Sample", 1), head + " Sample");
  EXPECT_EQ(frame_status_app(0, "Sample", 0), " Sample");
  const std::string with_version = frame_status_app(170, "", 0);
  EXPECT_EQ(with_version.substr(with_version.size() - 9), " 9.4 SP8c");
  ASSERT_EQ(pushed.size(), 3u);
  EXPECT_EQ(pushed[0], head + " Sample|r");
}

TEST(EngineUp, AnApplicationWhoseControlFileIsMissingIsRefusedWithItsMessage) {
  int refused = 0;
  const int32_t r = app_open(1, &refused, main_ctx(), 1, 'N');
  EXPECT_NE(r, 0);
  EXPECT_EQ(app_current(), 0);
  // An entry outside the list.
  EXPECT_NE(app_open(5, &refused, main_ctx(), 1, 'N'), 0);
  EXPECT_EQ(app_current(), 0);
}

}  // namespace

namespace {

// The frame remembers the start-up application as the last chosen one as
// it opens it (its control file missing here: refused, still remembered);
// the security dialogs' get and set read and write that number.
TEST(EngineUp, TheFrameRemembersTheStartUpApplicationAsTheLastChosenOne) {
  const int32_t saved = frame_last_app_get();
  frame_last_app_set(0);
  startup_state().start_application = 1;
  EXPECT_EQ(run_frame(main_ctx(), 0), 0);
  EXPECT_EQ(startup_state().start_application, 0);
  EXPECT_EQ(frame_last_app_get(), 1);
  EXPECT_EQ(app_current(), 0);
  frame_last_app_set(7);
  EXPECT_EQ(frame_last_app_get(), 7);
  frame_last_app_set(saved);
}

}  // namespace

namespace {

// "ServerTimeout" is the server links' keep-alive interval: their pass runs
// every half of it.
TEST(EngineUp, TheServerTimeoutIsTheServerLinksKeepAliveInterval) {
  EXPECT_EQ(main_ctx()->env.k.server_timeout, 6);
  EXPECT_EQ(remote_config().keepalive_seconds, 6);
}

}  // namespace
