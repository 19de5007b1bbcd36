// What the server start registers, from the settings: the priority, the
// maximum of concurrent requests, the broker's kind and address from the
// servers list; the stop codes; the login a request is bound with; the
// login a context is bound to, read back only with its own token.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/rq/rq.h"
#include "request/mrg/appsrv_server.h"
#include "request/mrg/ctx_mgr.h"
#include "rt/run/gctx.h"
#include "rt/services_install.h"
#include "settings/env_context.h"
#include "settings/env_record.h"
#include "settings/ini/ini_file.h"
#include "settings/srv_sections.h"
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
  engine_services_install();
  ctx_mgr_services_install();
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
  engine_services_install();
  ctx_mgr_services_install();
  ASSERT_NE(env_load_services().appsrv_stopping, nullptr);
  EXPECT_FALSE(env_load_services().appsrv_stopping());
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
  EXPECT_TRUE(env_load_services().appsrv_stopping());
  load_with("2");
  EXPECT_EQ(env_globals().max_concurrent_requests, 3);
  ini_write("QUARN_ENV", "MaxConcurrentRequests", "", 0, 0);
}

}  // namespace
