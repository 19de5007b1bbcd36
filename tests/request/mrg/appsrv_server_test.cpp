// What the server start registers, from the settings: the priority, the
// maximum of concurrent requests, the broker's kind and address from the
// servers list; the stop codes; the login a request is bound with; the
// login a context is bound to, read back only with its own token.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "gui/frame/startup_cmdline.h"
#include "platform/rq/rq.h"
#include "platform/rq/rq_loop.h"
#include "request/mrg/appsrv_server.h"
#include "request/mrg/ctx_mgr.h"
#include "gui/frame/startup.h"
#include "rt/run/gctx.h"
#include "settings/env_context.h"
#include "settings/env_record.h"
#include "settings/ini/ini_file.h"
#include "settings/srv_sections.h"
#include "settings/sys_sections.h"
#include "support/const_texts_file.h"
#include "support/env_ini_file.h"

namespace {

const auto* const g_ini = ::testing::AddGlobalTestEnvironment(new ENV_INI_ENVIRONMENT);

TEST(AppsrvPlan, LoadBalancingPriorityIsClampedAndZeroMeansThree) {
  const struct {
    int32_t setting, registered;
  } cases[] = {{0, 3}, {1, 1}, {3, 3}, {5, 5}, {9, 5}, {-2, 1}, {INT32_MIN, 1}, {INT32_MAX, 5}};
  for (const auto& c : cases) EXPECT_EQ(appsrv_priority(c.setting), c.registered) << c.setting;
}

TEST(AppsrvPlan, MaxConcurrentRequestsZeroIsNoLimitAndSingleContextIsOne) {
  const struct {
    int32_t setting;
    bool single;
    int32_t registered;
  } cases[] = {{0, false, -1}, {7, false, 7}, {1, false, 1}, {0, true, 1}, {50, true, 1}};
  for (const auto& c : cases)
    EXPECT_EQ(appsrv_max_concurrent(c.setting, c.single), c.registered) << c.setting << " " << c.single;
}

TEST(AppsrvPlan, TheBrokerComesFromTheServersListOrIsTheNameItself) {
  server_table_free();
  server_def_parse(server_add("Main", 0), "Main", "1,host-a:4000,usr,pw,0,,1");
  server_def_parse(server_add("Soap", 0), "Soap", "1,host-b:4001,,,0,,6");
  server_def_parse(server_add(SERVER_INTERNAL_BROKER, 0), SERVER_INTERNAL_BROKER, "1,3300,,,0,,5");
  server_def_parse(server_add("Other", 0), "Other", "1,host-c:4002,,,0,,3");
  server_def_parse(server_add("Off", 0), "Off", "1,host-d:4003,,,0,,0");
  const struct {
    const char* name;
    int32_t kind;
    const char* address;
  } cases[] = {
      {"127.0.0.1:3400", 1, "127.0.0.1:3400"},  // not in the list: the address itself
      {"main", 1, "host-a:4000"},               // found without regard to case
      {"Soap", 1, "host-b:4001"},               // kind 6 registers as kind 1
      {SERVER_INTERNAL_BROKER, 5, "3300"},      // the internal broker keeps kind 5
      {"Other", 3, "host-c:4002"},
      {"Off", 0, "host-d:4003"},  // kind 0: the start stops with -205
  };
  for (const auto& c : cases) {
    APPSRV_PLAN p;
    appsrv_broker_of(c.name, &p);
    EXPECT_EQ(p.kind, c.kind) << c.name;
    EXPECT_EQ(p.address, c.address) << c.name;
  }
  APPSRV_PLAN p;
  appsrv_broker_of("Main", &p);
  EXPECT_EQ(p.user, "usr");
  EXPECT_EQ(p.password, "pw");
  // The internal broker's entry with another kind becomes kind 1.
  server_table_free();
  server_def_parse(server_add(SERVER_INTERNAL_BROKER, 0), SERVER_INTERNAL_BROKER, "1,3300,,,0,,2");
  appsrv_broker_of("__INTERNAL_BROKER", &p);
  EXPECT_EQ(p.kind, 1);
  server_table_free();
}

// The local port argument from the "QUARN_COMMS" entries, in their order:
// the first entry whose first field is 2 decides.
TEST(AppsrvPlan, TheLocalPortArgumentComesFromTheFirstEntryOfKindTwo) {
  using ENTRIES = std::vector<std::pair<const char*, const char*>>;
  const struct {
    ENTRIES entries;
    const char* arg;
    int32_t port;
  } cases[] = {
      {{}, "", 0},
      {{{"NONE", "1, 30, 4000"}, {"OTHER", "3, 10, 5000"}}, "", 0},         // no entry of kind 2
      {{{"TCPIP", "2, 45"}}, "", 0},                                        // no second comma
      {{{"TCPIP", "2, 45"}, {"LATER", "2, 1, 3456"}}, "", 0},               // the first of kind 2 decides
      {{{"PLAIN", "2"}, {"TCPIP", "2,45,3456"}}, "/LocalPort=3456", 3456},  // one without a comma is passed over
      {{{"TCPIP", " 2 , 45,  3457"}}, "/LocalPort=  3457", 3457},
      {{{"TCPIP", "02, 0, 3458"}}, "/LocalPort= 3458", 3458},
      {{{"TCPIP", "2, 0, 70000"}}, "/LocalPort= 70000", 0},                // no port
      {{{"TCPIP", "2, 0, net"}}, "/LocalPort= net", 0},
      {{{"TCPIP", "12, 0, 3459"}}, "", 0},
      {{{"TCPIP", "2x, 0, 3459"}}, "", 0},
  };
  int n = 0;
  ini_open(0);  // the entries written stay in the lines the walk reads
  for (const auto& c : cases) {
    ++n;
    std::vector<std::string> keys;
    for (const auto& [key, value] : c.entries) {
      keys.push_back(std::string(key) + std::to_string(n));
      ini_write("QUARN_COMMS", keys.back().c_str(), value, static_cast<int32_t>(std::strlen(value)), 0);
    }
    const std::string arg = appsrv_local_port_arg();
    EXPECT_EQ(arg, c.arg) << n;
    EXPECT_EQ(appsrv_local_port(arg), c.port) << n;
    for (const std::string& key : keys) ini_write("QUARN_COMMS", key.c_str(), "", 0, 0);
  }
  ini_close();
}

// The broker's application list: the empty first item, a copy of each
// text added up to the capacity.
TEST(AppsrvApps, TheListHoldsTheEmptyItemAndCopiesUpToItsCapacity) {
  APP_LIST* list = app_list_make(2);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->capacity, 3);
  EXPECT_EQ(list->count, 1);
  EXPECT_EQ(list->current, 0);
  EXPECT_STREQ(list->items[0], "");
  EXPECT_EQ(list->items[1], nullptr);
  char name[] = "Sales";
  app_list_add(list, name);
  name[0] = 'X';  // the list holds a copy
  app_list_add(list, "Stock");
  app_list_add(list, "Payroll");  // past the capacity
  EXPECT_EQ(list->count, 3);
  EXPECT_STREQ(list->items[1], "Sales");
  EXPECT_STREQ(list->items[2], "Stock");
  app_list_free(list);
  APP_LIST* none = app_list_make(0);
  EXPECT_EQ(none->capacity, 1);
  app_list_add(none, "A");
  EXPECT_EQ(none->count, 1);
  app_list_free(none);
}

TEST(AppsrvPlan, StopCodes) {
  for (int32_t c : {-150, -136, -133, -34, -1}) EXPECT_TRUE(appsrv_is_stop_code(c)) << c;
  for (int32_t c : {0, -32, -138, -139, -144, -205}) EXPECT_FALSE(appsrv_is_stop_code(c)) << c;
}

TEST(AppsrvLogin, ARequestWithoutAUserNameHasNoLoginUnlessAnonymousUserNamesOne) {
  EXPECT_EQ(appsrv_request_login("alice"), "alice");
  EXPECT_EQ(appsrv_request_login("bob   "), "bob");
  // The test's settings name no "AnonymousUser".
  EXPECT_EQ(appsrv_request_login(""), "");
  EXPECT_EQ(appsrv_request_login("   "), "");
  EXPECT_EQ(appsrv_request_login(nullptr), "");
}

TEST(AppsrvLogin, TheBoundLoginIsReadOnlyWithTheContextsOwnToken) {
  GCTX keeper(GCTX_DEFAULT_ID);  // the table lives while a context does
  CTX_MGR* t = CTX_MGR::instance();
  ASSERT_NE(t, nullptr);
  GCTX* ctx = t->new_context();
  ASSERT_NE(ctx, nullptr);
  const double id = ctx->context_id();
  uint8_t token[RQ_TOKEN_SIZE];
  ASSERT_TRUE(t->token(id, token));
  std::string bound;
  // Not bound before the first take.
  EXPECT_FALSE(t->login_of(id, token, &bound));
  int status = 0;
  ASSERT_EQ(t->take(id, token, "alice", &status), ctx);
  t->release(id);
  EXPECT_TRUE(t->login_of(id, token, &bound));
  EXPECT_EQ(bound, "alice");
  uint8_t other[RQ_TOKEN_SIZE];
  std::memcpy(other, token, sizeof other);
  other[0] ^= 1;
  EXPECT_FALSE(t->login_of(id, other, &bound));
  EXPECT_FALSE(t->login_of(id + 1, token, &bound));
  // Another user with the right token is not handed the context.
  EXPECT_EQ(t->take(id, token, "mallory", &status), nullptr);
  t->delete_context(ctx);
}

// The environment reload reads "MaxConcurrentRequests" again until the
// server is told to stop; from then on it keeps the value it had. (Last in
// this program: the stop is for the rest of the run.)
TEST(AppsrvStop, ReloadsKeepTheServersLimitsOnceItIsToldToStop) {
  ASSERT_NE(env_load_server_services().appsrv_stopping, nullptr);
  EXPECT_FALSE(env_load_server_services().appsrv_stopping());
  ENV_RECORD rec;
  ENV_BINDING bind(&rec);
  auto load_with = [&](const char* value) {
    ini_write("QUARN_ENV", "MaxConcurrentRequests", value, static_cast<int32_t>(std::strlen(value)), 0);
    rec.load();
  };
  load_with("5");
  load_with("3");
  EXPECT_EQ(env_globals().max_concurrent_requests, 3);
  appsrv_stopping_set();
  EXPECT_TRUE(env_load_server_services().appsrv_stopping());
  load_with("2");
  EXPECT_EQ(env_globals().max_concurrent_requests, 3);
  ini_write("QUARN_ENV", "MaxConcurrentRequests", "", 0, 0);
}

}  // namespace

namespace {

std::vector<std::string>& shown_lines() {
  static std::vector<std::string> lines;
  return lines;
}

}  // namespace

// The library's refusals of the start: -201 is shown as message 2170, -146
// and -142 as 2196, each with its code; the server stops at once (the
// single-context stop's message, 2199 for these codes) and is not started.
// Then a start it takes, and the application list sent again.
// The status line is the window system's: the test's own stands in. (After
// the stop the server stays told to stop: last in this program.)
TEST(AppsrvStop, TheLibrarysRefusalsOfTheStartAreShownAndStopTheServer) {
  CONST_TEXTS_FILE texts;
  ASSERT_TRUE(texts.load({{2170, "No broker."}, {2196, "No server."}, {2199, "Stopped."}}));
  const STARTUP_WINDOW_SERVICES saved = startup_window_services();
  STARTUP_WINDOW_SERVICES e = saved;
  e.status_line_show = [](GCTX*, const char* text, int32_t length, int32_t, bool) {
    shown_lines().emplace_back(text, static_cast<size_t>(length));
  };
  startup_window_services_set(e);
  GCTX def(GCTX_DEFAULT_ID);
  ASSERT_EQ(gctx_default(), &def);
  ENV_GLOBALS& k = env_globals();
  std::snprintf(k.messaging_server, sizeof k.messaging_server, "%s", "loop:refused");
  k.background_mode = 0;  // single-context mode
  const struct {
    int32_t code;
    std::vector<std::string> lines;
  } cases[] = {
      {RQ_ERR_NOT_STARTED, {"No broker. (-201)", "Stopped. (-201)"}},
      {-146, {"No server. (-146)", "Stopped. (-146)"}},
      {-142, {"No server. (-142)", "Stopped. (-142)"}},
  };
  for (const auto& c : cases) {
    shown_lines().clear();
    k.activate_requests_server_work = 'Y';
    rq_start_fault_set(c.code);
    server_start();
    EXPECT_EQ(shown_lines(), c.lines) << c.code;
    EXPECT_FALSE(appsrv_started()) << c.code;
    EXPECT_EQ(k.activate_requests_server_work, 'N') << c.code;
    EXPECT_EQ(QNReqPing("loop:refused", 100), RQ_ERR_NO_SERVER) << c.code;
    EXPECT_EQ(appsrv_apps(), nullptr) << c.code;
  }
  // A start the library takes offers the configured applications; a list
  // changed afterwards reaches it with appsrv_notify_apps, and with no
  // application open the open one is named empty.
  shown_lines().clear();
  system_table_free();
  system_add("Sales", 1, 1);
  system_add("", 1, 1);  // a nameless entry is not offered
  system_add("Stock", 1, 1);
  k.activate_requests_server_work = 'Y';
  server_start();
  ASSERT_TRUE(appsrv_started()) << (shown_lines().empty() ? "" : shown_lines()[0]);
  RQ_SERVER_APPS apps;
  ASSERT_EQ(QNReqGetServerApps("loop:refused", &apps), 0);
  EXPECT_EQ(apps.offered, (std::vector<std::string>{"Sales", "Stock"}));
  EXPECT_EQ(apps.current, 0);
  ASSERT_NE(appsrv_apps(), nullptr);
  EXPECT_EQ(appsrv_apps()->capacity, 4);
  EXPECT_EQ(appsrv_apps()->count, 3);
  system_add("Payroll", 1, 1);
  appsrv_notify_apps();
  ASSERT_EQ(QNReqGetServerApps("loop:refused", &apps), 0);
  EXPECT_EQ(apps.offered, (std::vector<std::string>{"Sales", "Stock", "Payroll"}));
  EXPECT_EQ(appsrv_apps()->capacity, 5);
  ASSERT_EQ(MRGNotifyOpenedApp("Payroll"), 0);
  appsrv_notify_opened_app();
  ASSERT_EQ(QNReqGetServerApps("loop:refused", &apps), 0);
  EXPECT_EQ(apps.opened, "");
  EXPECT_EQ(server_stop(-1), 1);
  EXPECT_EQ(appsrv_apps(), nullptr);
  EXPECT_EQ(QNReqGetServerApps("loop:refused", &apps), RQ_ERR_NO_SERVER);
  // Stopped: nothing more reaches the library.
  appsrv_notify_apps();
  EXPECT_EQ(appsrv_apps(), nullptr);
  EXPECT_TRUE(shown_lines().empty()) << shown_lines()[0];
  system_table_free();
  startup_window_services_set(saved);
}
