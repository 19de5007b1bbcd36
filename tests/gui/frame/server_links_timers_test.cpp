// The server links' timers as the real start-up starts them, in this
// process over every layer's installer: with "ServerTimeout" the links'
// keep-alive pass, hooked on the main context's event context, sends a
// keep-alive request (47) to each logged-on server every half of it. The
// server is the tests' data server on a loopback port; the links' clock is
// the test's (their injection point), taken over where the platform's stood.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "fm/ctx/dbms_start.h"
#include "fm/remote/remote_link.h"
#include "gui/frame/startup.h"
#include "platform/clock.h"
#include "quarn_layers.h"
#include "rt/run/gctx.h"
#include "settings/srv_sections.h"
#include "support/data_server.h"
#include "support/engine_test_ini.h"

namespace {

constexpr int16_t REQ_KEEPALIVE_CODE = 47;
std::atomic<uint32_t> g_now{0};

TEST(ServerLinksTimers, TheKeepAlivePassRunsEveryHalfOfTheServerTimeoutOnTheLoggedOnServers) {
  DATA_SERVER server;
  char templ[] = "/tmp/quarn_links_timers_XXXXXX";
  ASSERT_NE(mkdtemp(templ), nullptr);
  const std::string dir = templ;
  engine_test_ini_write(dir, "ServerTimeout = 4\r\nGatewayFolder = " QUARN_BUILD_DIR "/gateways\r\n"
                             "\r\n[QUARN_GATEWAYS]\r\nQNCOMM01 = QNTCP\r\n"
                             "\r\n[QUARN_SERVERS]\r\nREMOTE = 2," +
                                 server.address() + ",alice,secret,0,,0\r\nDEFAULT = 1,NONE\r\n");
  const std::filesystem::path old_dir = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  const std::string line = "/INI=" + dir + "/test.ini";
  ASSERT_EQ(engine_init(line.c_str(), quarn_layers()), STARTUP_GO_ON);
  EXPECT_EQ(remote_config().keepalive_seconds, 4);

  g_now = plat::tick_count();
  REMOTE_CONFIG clocked = remote_config();
  clocked.clock = [] { return g_now.load(); };
  remote_config_set(clocked);
  GCTX* main = startup_state().main_context;
  ASSERT_NE(main, nullptr);
  SERVER_DEF* row = nullptr;
  for (uint32_t i = 0; i < server_table().count(); ++i)
    if (server_table()[i].name && std::string(server_table()[i].name) == "REMOTE") row = &server_table()[i];
  ASSERT_NE(row, nullptr);
  ASSERT_EQ(server_logon(main->fm, row), 0);
  EXPECT_EQ(server.count(REQ_KEEPALIVE_CODE), 0);

  // The pass armed at the start is due 2 s after it; then 2 s after each run.
  g_now += 2000;
  main->events.hooks_run();
  EXPECT_EQ(server.count(REQ_KEEPALIVE_CODE), 1);
  g_now += 1999;
  main->events.hooks_run();
  EXPECT_EQ(server.count(REQ_KEEPALIVE_CODE), 1);
  g_now += 1;
  main->events.hooks_run();
  EXPECT_EQ(server.count(REQ_KEEPALIVE_CODE), 2);
  g_now += 2000;
  main->events.hooks_run();
  EXPECT_EQ(server.count(REQ_KEEPALIVE_CODE), 3);

  // The clean-up's step 4 takes the pass off the event context.
  EXPECT_EQ(engine_shutdown(), 0);
  EXPECT_EQ(server.count(REQ_KEEPALIVE_CODE), 3);
  std::filesystem::current_path(old_dir);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace
