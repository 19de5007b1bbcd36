// The remote monitor channel of the engine itself: `quarn` runs an
// application that waits twelve seconds with "RemoteFlowMonitor" on, while
// a test monitor on 127.0.0.1 logs in (mode 1, blank user, another
// application, a wrong password), sends hostile frames and 10,000 random
// ones on connections of their own and finds the channel serving after
// each; the engine's end is told to the monitor connected then (code 32)
// and the run still ends cleanly with the application's output.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "gui/frame/engine_run.h"
#include "monitor/remote/flwmtr_remote_frame.h"
#include "platform/clock.h"
#include "platform/rq/rq.h"

namespace {

uint16_t free_port() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  ::close(s);
  return ntohs(a.sin_port);
}

std::string counted(const std::string& s) {
  std::string out;
  remote_word_put(out, static_cast<int32_t>(s.size()));
  return out + s;
}

std::string login(int32_t mode, const std::string& app, const std::string& user, const std::string& pw) {
  std::string b;
  remote_word_put(b, mode);
  b += counted(app) + counted("*") + counted(user) + counted(pw);
  return remote_frame(REMOTE_MSG_LOGIN, b);
}

struct CONN {
  int fd = -1;
  explicit CONN(uint16_t port, int wait_ms = 0) {
    const uint64_t end = plat::ticks_ms() + static_cast<uint64_t>(wait_ms);
    do {
      fd = rqtcp_open_socket(0);
      if (rqtcp_connect(fd, ("127.0.0.1:" + std::to_string(port)).c_str(), 1000) == RQ_OK) return;
      rqtcp_close_socket(fd);
      fd = -1;
      plat::sleep_ms(50);
    } while (plat::ticks_ms() < end);
  }
  ~CONN() {
    if (fd >= 0) rqtcp_close_socket(fd);
  }
  bool send(const std::string& b) { return rqtcp_send(fd, b.data(), static_cast<int32_t>(b.size()), 1000) == RQ_OK; }
  // The next frame's type within ms (0 none, -1 closed) and its body.
  int32_t read(std::string* body, int ms) {
    uint8_t h[8];
    int32_t got = 0;
    while (got < 8) {
      const int32_t r = rqtcp_recv(fd, h + got, 8 - got, ms, 0, 0);
      if (r == RQ_ERR_TIMEOUT && got == 0) return 0;
      if (r <= 0) return -1;
      got += r;
    }
    const int32_t n = remote_word(h + 4);
    body->assign(static_cast<size_t>(n), '\0');
    for (got = 0; got < n;) {
      const int32_t r = rqtcp_recv(fd, body->data() + got, n - got, 2000, 0, 0);
      if (r <= 0) return -1;
      got += r;
    }
    return remote_word(h);
  }
  int32_t reply(const std::string& frame) {
    std::string body;
    if (!send(frame) || read(&body, 4000) != REMOTE_MSG_LOGIN_REPLY || body.size() != 4) return -1;
    return remote_word(reinterpret_cast<const uint8_t*>(body.data()));
  }
  bool closed_by_engine(int ms) {
    std::string body;
    const uint64_t end = plat::ticks_ms() + static_cast<uint64_t>(ms);
    while (plat::ticks_ms() < end)
      if (read(&body, 100) < 0) return true;
    return false;
  }
};

TEST(RemoteMonitorJob, TheEnginesChannelAnswersAndWithstandsHostileFrames) {
  char templ[] = "/tmp/quarn_remote_XXXXXX";
  ASSERT_NE(::mkdtemp(templ), nullptr);
  const std::string dir = templ;
  {
    std::ifstream in(QUARN_SOURCE_DIR "/tests/apps/delay/app.json");
    std::stringstream ss;
    ss << in.rdbuf();
    std::string app = ss.str();
    const size_t at = app.find("Delay(20)");
    ASSERT_NE(at, std::string::npos);
    app.replace(at, 9, "Delay(120)");
    std::ofstream(dir + "/app.json") << app;
  }
  const std::string build = "'" QUARN_APP_BUILD_BINARY "' '" + dir + "/app.json' --out '" + dir + "/app.kvf' --data '" +
                            dir + "' 2>&1";
  ASSERT_EQ(std::system(build.c_str()), 0) << build;
  const uint16_t port = free_port();
  engine_settings_write(dir, dir + "/app.kvf", dir + "/app.db",
                        "RemoteFlowMonitor = Y\r\nRemoteFlowPortNumber = " + std::to_string(port) + "\r\nUsersPath = " + dir +
                            "/users.dat\r\n");
  RUN run;
  struct JOINED {
    std::thread t;
    ~JOINED() { t.join(); }
  } engine{std::thread([&] { run = run_engine(dir, "", "QNENV='" + dir + "/quarn.ini' QNSUPERPWD=WATCH1 "); })};
  {
    CONN first(port, 20000);
    ASSERT_GE(first.fd, 0);
    // ApplicationStartup B gives 64.
    EXPECT_EQ(first.reply(login(1, "SAMPLE", "", "")), 128);
    EXPECT_EQ(first.reply(login(0, "SAMPLE", "   ", "x")), 64 | 1);
    EXPECT_EQ(first.reply(login(0, "ORDERS", "SUPERVISOR", "x")), 64 | 2);
  }
  {
    // A wrong password, on a connection of its own (two failed logins are
    // behind the first).
    CONN second(port, 3000);
    ASSERT_GE(second.fd, 0);
    EXPECT_EQ(second.reply(login(0, "SAMPLE", "SUPERVISOR", "WRONG")), 64 | 1);
  }
  const auto frame = [](int32_t type, int32_t length, const std::string& body) {
    std::string f;
    remote_word_put(f, type);
    remote_word_put(f, length);
    return f + body;
  };
  std::string user300;
  remote_word_put(user300, 0);
  user300 += counted("SAMPLE") + counted("*");
  remote_word_put(user300, 300);
  user300 += std::string(40, 'A');
  const struct {
    const char* what;
    std::string bytes;
  } hostile[] = {
      {"type 0", frame(0, 0, "")},
      {"type 8", frame(8, 0, "")},
      {"body of 1000", frame(REMOTE_MSG_LINE, 1000, std::string(1000, 'x'))},
      {"user-name length 300", frame(REMOTE_MSG_LOGIN, static_cast<int32_t>(user300.size()), user300)},
      {"login of 6 bytes", frame(REMOTE_MSG_LOGIN, 6, std::string("\0\0\0\0\1\0", 6))},
  };
  for (const auto& h : hostile) {
    SCOPED_TRACE(h.what);
    CONN c(port, 3000);
    ASSERT_GE(c.fd, 0);
    ASSERT_TRUE(c.send(h.bytes));
    EXPECT_TRUE(c.closed_by_engine(3000));
  }
  {
    // 10,000 frames of random bytes: closed or ignored, never more than a
    // login reply in answer.
    std::mt19937 rng(1078);
    int sent = 0;
    while (sent < 10000) {
      CONN c(port, 3000);
      ASSERT_GE(c.fd, 0);
      std::string burst;
      for (int i = 0; i < 500; ++i, ++sent) {
        std::string f(8 + rng() % 24, '\0');
        for (char& ch : f) ch = static_cast<char>(rng());
        f[0] = static_cast<char>(rng() % 9);
        f[1] = f[2] = f[3] = 0;
        f[4] = static_cast<char>(f.size() - 8);
        f[5] = f[6] = f[7] = 0;
        burst += f;
      }
      c.send(burst);
      std::string body;
      for (int32_t t; (t = c.read(&body, 100)) > 0;) EXPECT_EQ(t, REMOTE_MSG_LOGIN_REPLY);
    }
  }
  {
    CONN last(port, 3000);
    ASSERT_GE(last.fd, 0);
    EXPECT_EQ(last.reply(login(1, "SAMPLE", "", "")), 128);
    // The engine ends while this monitor is connected: it is told so with
    // code 32, then the connection closes.
    std::string body;
    int closing = 0;
    for (int32_t t; (t = last.read(&body, 30000)) > 0;)
      if (t == REMOTE_MSG_CONTROL && remote_word(reinterpret_cast<const uint8_t*>(body.data())) == REMOTE_CODE_CLOSING)
        ++closing;
    EXPECT_EQ(closing, 1);
  }
  engine.t.join();
  engine.t = std::thread([] {});
  EXPECT_EQ(run.code, 0) << run.out;
  EXPECT_EQ(slurp(dir + "/out.txt").find("waited Y"), 0u) << slurp(dir + "/out.txt");
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace
