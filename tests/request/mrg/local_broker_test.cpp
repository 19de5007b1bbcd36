// The local broker launch over a temporary installation folder, with our
// launcher (qnrqmrb) becoming HAProxy on 127.0.0.1: the four cases (another
// host, a broker already running, no entry and no INI, an INI naming
// another port), the INI's port check, and a request passed through the
// broker to a server made of the library's calls.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "gui/frame/startup.h"
#include "platform/rq/rq.h"
#include "platform/rq/rq_test_server.h"
#include "platform/clock.h"
#include "platform/thread.h"
#include "request/mrg/local_broker.h"
#include "settings/env_context.h"
#include "settings/env_keys.h"
#include "settings/ini/ini_file.h"
#include "settings/srv_sections.h"
#include "support/env_ini_file.h"
#include "support/monitor_file.h"

namespace {

const auto* const g_ini =
    ::testing::AddGlobalTestEnvironment(new ENV_INI_ENVIRONMENT("[QUARN_ENV]\r\nOwner = Quarn Test\r\n"));

// A port of 127.0.0.1 free now, with the next one free too.
// A port whose next port is free too, probed as the broker binds them (with
// SO_REUSEADDR: connections of other tests waiting out their close on the
// next port, which the kernel hands out to outgoing connections, do not
// count as taken).
uint16_t free_port_pair() {
  const int one = 1;
  for (int attempt = 0; attempt < 200; ++attempt) {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(s);
    const uint16_t p = ntohs(a.sin_port);
    if (p == 0 || p >= 65000) continue;
    int t = ::socket(AF_INET, SOCK_STREAM, 0);
    ::setsockopt(t, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    a.sin_port = htons(static_cast<uint16_t>(p + 1));
    const bool next_free = ::bind(t, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(t);
    if (next_free) return p;
  }
  return 0;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

mode_t mode_of(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

std::string local_host() {
  char host[256] = {};
  rqtcp_host_name(host, sizeof host);
  return host;
}

// Waits until the broker at 127.0.0.1:port answers (or no longer does).
bool ping_becomes(uint16_t port, bool answering, int ms = 10000) {
  const std::string a = "127.0.0.1:" + std::to_string(port);
  for (int waited = 0; waited < ms; waited += 100) {
    if ((QNReqPing(a.c_str(), 500) == 0) == answering) return true;
    plat::sleep_ms(100);
  }
  return false;
}

class LocalBroker : public ::testing::Test {
 protected:
  void SetUp() override {
    log_.emplace(settings_);
    char templ[] = "/tmp/quarn_broker_XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    places_.install_dir = std::string(templ) + "/";
    ASSERT_EQ(::symlink(QUARN_QNRQMRB, (places_.install_dir + LOCAL_BROKER_EXE).c_str()), 0);
    places_.default_port = free_port_pair();
    ASSERT_NE(places_.default_port, 0);
    ini_ = places_.install_dir + "broker/" + LOCAL_BROKER_INI;
    server_table_free();
    std::snprintf(env_globals().messaging_server, sizeof env_globals().messaging_server, "%s", "NoSuchBroker");
    ini_write("QUARN_ENV", "LocalBrokerPassword", "tide-7Qx-fern", 13, 1);
  }
  void TearDown() override {
    stop_broker();
    server_table_free();
    ini_write("QUARN_ENV", "LocalBrokerPassword", "", 0, 1);
    log_.reset();
    std::error_code ec;
    std::filesystem::remove_all(places_.install_dir, ec);
  }
  void stop_broker() {
    const int32_t pid = local_broker_pid();
    if (pid > 0 && pid != stopped_) {
      ::kill(pid, SIGTERM);
      stopped_ = pid;
      for (uint16_t p : ports_) EXPECT_TRUE(ping_becomes(p, false)) << p;
    }
  }
  void make_ini(uint16_t port) {
    std::filesystem::create_directories(places_.install_dir + "broker");
    ASSERT_EQ(rqlib_create_qnrb_ini(ini_.c_str(), "127.0.0.1", port, "pw-in-ini"), 0);
  }

  LOCAL_BROKER_PLACES places_;
  std::string ini_;
  // An error line of the text in the activity log.
  bool logged(const std::string& text) const {
    const std::vector<std::string> lines = log_->texts();
    return std::find(lines.begin(), lines.end(), ">>>>  ERROR >>>> " + text) != lines.end();
  }

  // The settings the launch's thread logs by: its activity log in file mode.
  ENV_RECORD settings_;
  ENV_BINDING bound_{&settings_};
  std::optional<MONITOR_FILE> log_;
  int32_t stopped_ = 0;
  std::vector<uint16_t> ports_;
};

TEST_F(LocalBroker, AnEntryNamingAnotherHostNeverStartsABroker) {
  struct CASE {
    const char* address;
    int32_t kind;
  } cases[] = {
      {"otherhost.invalid:4000", 1},
      {"10.1.2.3:4000", 1},
      {"", 2},  // this machine, but not a broker's kind
  };
  for (const auto& c : cases) {
    SERVER_DEF* d = server_add("Remote", c.kind);
    sect_text_set(&d->address, c.address);
    std::snprintf(env_globals().messaging_server, sizeof env_globals().messaging_server, "%s", "Remote");
    EXPECT_EQ(local_broker_launch(places_), LB_NOT_HERE) << c.address;
    EXPECT_FALSE(std::filesystem::exists(ini_)) << c.address;
    EXPECT_EQ(server_lookup(nullptr, SERVER_INTERNAL_BROKER), nullptr) << c.address;
    server_table_free();
  }
}

TEST_F(LocalBroker, ARunningBrokerIsNeverStartedTwice) {
  // Something answers the ping on this machine: a server of ours.
  const uint16_t port = places_.default_port;
  const std::string address = "127.0.0.1:" + std::to_string(port);
  ASSERT_EQ(MRGStartup("Mrg", 0, "", 1, address.c_str(), "", "", 0, "", nullptr, nullptr, nullptr), 0);
  SERVER_DEF* d = server_add("Broker1", 1);
  sect_text_set(&d->address, (local_host() + ":" + std::to_string(port)).c_str());
  std::snprintf(env_globals().messaging_server, sizeof env_globals().messaging_server, "%s", "Broker1");
  const int32_t pid = local_broker_pid();
  EXPECT_EQ(local_broker_launch(places_), LB_RUNNING);
  // The port alone, as the temporary entry writes it, names this machine too.
  sect_text_set(&d->address, std::to_string(port).c_str());
  EXPECT_EQ(local_broker_launch(places_), LB_RUNNING);
  EXPECT_EQ(local_broker_pid(), pid);
  EXPECT_FALSE(std::filesystem::exists(ini_));
  MRGCleanup();
}

TEST_F(LocalBroker, WithoutEntryAndINITheBrokerStartsOnTheDefaultPortWithTheSetting) {
  const uint16_t port = places_.default_port;
  ports_ = {port};
  ASSERT_EQ(local_broker_launch(places_), LB_LAUNCHED);
  EXPECT_GT(local_broker_pid(), 0);
  // The INI: 0600 in a 0700 folder, the port and the setting's password.
  EXPECT_EQ(mode_of(places_.install_dir + "broker"), 0700u);
  EXPECT_EQ(mode_of(ini_), 0600u);
  const std::string ini = read_file(ini_);
  EXPECT_NE(ini.find("BrokerPort=127.0.0.1:" + std::to_string(port) + "\n"), std::string::npos) << ini;
  EXPECT_NE(ini.find("ServerPort=127.0.0.1:" + std::to_string(port + 1) + "\n"), std::string::npos) << ini;
  EXPECT_NE(ini.find("BrokerPassword=tide-7Qx-fern\n"), std::string::npos) << ini;
  // The temporary entry, named by "MessagingServer".
  const SERVER_DEF* e = server_lookup(nullptr, SERVER_INTERNAL_BROKER);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->type, 1);
  EXPECT_STREQ(e->address, std::to_string(port).c_str());
  EXPECT_STREQ(e->password, "tide-7Qx-fern");
  EXPECT_STREQ(env_globals().messaging_server, SERVER_INTERNAL_BROKER);
  // HAProxy answers, from the configuration the launcher wrote.
  ASSERT_TRUE(ping_becomes(port, true));
  EXPECT_EQ(mode_of(places_.install_dir + "broker/haproxy.cfg"), 0600u);
  // A request through the broker reaches the engine's listener behind it.
  const std::string engine = "127.0.0.1:" + std::to_string(port + 1);
  ASSERT_EQ(MRGStartup("Mrg", 0, "", 1, engine.c_str(), "", "", 0, "", nullptr, nullptr, nullptr), 0);
  RQ_TEST_SERVER server;
  server.start();
  const std::string broker = "127.0.0.1:" + std::to_string(port);
  const int32_t h = QNReqBuildServiceRequestEx(1, -1, 0, "Shop", "Orders", 0, RQ_FLAG_RESULTS, "ann", "", "", 10000, 0,
                                               0, broker.c_str(), "Shop");
  ASSERT_GE(h, 0);
  int32_t status = -1, result = -1, count = 0;
  char message[200] = {};
  EXPECT_EQ(QNReqExecuteRequest(h, broker.c_str(), &status, &result, nullptr, 0, &count, message, sizeof message), 0);
  EXPECT_EQ(status, 0);
  MRG_ARG item;
  ASSERT_EQ(QNReqGetServiceRequestResult(h, 0, &item), 1);
  EXPECT_EQ(std::string(item.data, item.length), "Orders of Shop");
  QNReqEndRequest(h);
  server.stop();
  // Launched again while it runs: not started twice.
  const int32_t pid = local_broker_pid();
  EXPECT_EQ(local_broker_launch(places_), LB_RUNNING);
  EXPECT_EQ(local_broker_pid(), pid);
}

TEST_F(LocalBroker, AnININamingAnotherPortMovesTheEngineThere) {
  const uint16_t registered = places_.default_port;
  uint16_t other = 0;
  do other = free_port_pair();
  while (other == 0 || other == registered || other == registered + 1 || other + 1 == registered);
  ports_ = {other};
  make_ini(other);
  SERVER_DEF* d = server_add("Broker1", 1);
  sect_text_set(&d->address, (local_host() + ":" + std::to_string(registered)).c_str());
  sect_text_set(&d->password, "pw-of-entry");
  std::snprintf(env_globals().messaging_server, sizeof env_globals().messaging_server, "%s", "Broker1");
  ASSERT_EQ(local_broker_launch(places_), LB_LAUNCHED);
  EXPECT_TRUE(logged("Password for broker \"Broker1\" does not match the password in QNRB.INI ,"));
  EXPECT_TRUE(logged("A temporary broker \"__internal_broker\" was created in the servers table for this session ,"));
  EXPECT_TRUE(logged("The broker will be terminated when this session will terminate."));
  const SERVER_DEF* e = server_lookup(nullptr, SERVER_INTERNAL_BROKER);
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(e->address, std::to_string(other).c_str());
  EXPECT_STREQ(env_globals().messaging_server, SERVER_INTERNAL_BROKER);
  // The INI was kept; the broker runs on its port, not on the registered one.
  EXPECT_NE(read_file(ini_).find("pw-in-ini"), std::string::npos);
  EXPECT_TRUE(ping_becomes(other, true));
  EXPECT_NE(QNReqPing(("127.0.0.1:" + std::to_string(registered)).c_str(), 500), 0);
}

TEST_F(LocalBroker, ThePortCheckOfTheINI) {
  std::filesystem::create_directories(places_.install_dir + "broker");
  struct CASE {
    const char* text;  // null: no INI
    uint16_t port;     // the address's port
    int expected;
    uint16_t after;
  } cases[] = {
      {nullptr, 3300, 1, 3300},
      {"[BROKER]\nBrokerPort=127.0.0.1:3300\n", 3300, 0, 3300},
      {"[BROKER]\nBrokerPort=127.0.0.1:4400\n", 3300, 2, 4400},
      // Each line that differs is taken over; one that matches the port
      // taken so far ends the check with 0.
      {"[BROKER]\nbrokerport = host:4400\nBrokerPort=:3300\n", 3300, 2, 3300},
      {"[BROKER]\nBrokerPort=:4400\nBrokerPort=127.0.0.1:4400\nBrokerPort=:5500\n", 3300, 0, 4400},
      {"[BROKER]\nBrokerPassword=x\n", 3300, 0, 3300},
      {"BrokerPort=\n", 3300, 0, 3300},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(ini_);
    if (c.text) std::ofstream(ini_) << c.text;
    RQ_ADDR addr;
    addr.port = c.port;
    EXPECT_EQ(broker_ini_port_check(ini_.c_str(), &addr), c.expected) << (c.text ? c.text : "(none)");
    EXPECT_EQ(addr.port, c.after) << (c.text ? c.text : "(none)");
  }
  // A value with a line end is refused, and the file left as it was.
  std::ofstream(ini_) << "[BROKER]\nBrokerPort=127.0.0.1:3300\n";
  EXPECT_EQ(rqlib_create_qnrb_ini(ini_.c_str(), "127.0.0.1", 3300, "a\nBrokerPort=1.2.3.4:1"), RQ_ERR_BAD_ARGUMENT);
  EXPECT_EQ(read_file(ini_), "[BROKER]\nBrokerPort=127.0.0.1:3300\n");
  // The password setting: its default when missing.
  ini_write("QUARN_ENV", "LocalBrokerPassword", "", 0, 1);
  EXPECT_EQ(local_broker_password(), LOCAL_BROKER_PASSWORD_DEFAULT);
  // The launch is what the start-up calls.
  EXPECT_NE(startup_request_services().broker_launch, nullptr);
}

TEST_F(LocalBroker, WithoutTheLauncherNothingStarts) {
  std::filesystem::remove(places_.install_dir + LOCAL_BROKER_EXE);
  EXPECT_EQ(local_broker_launch(places_), LB_NO_LAUNCHER);
  EXPECT_FALSE(std::filesystem::exists(ini_));
}

}  // namespace
