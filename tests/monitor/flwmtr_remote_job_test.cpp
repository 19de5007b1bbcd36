// The remote monitor channel of the engine itself: `quarn` runs an
// application that waits twice twelve seconds with "RemoteFlowMonitor" on,
// while a test monitor on 127.0.0.1 logs in (mode 1, blank user, another
// application, a wrong password, then the supervisor of the users file the
// running engine uses), sends hostile frames and 10,000 random ones on
// connections of their own and finds the channel serving after each; the
// monitor logged in gets the engine's lines and is told of its end (code
// 32), and the run still ends cleanly with the application's output. With
// a certificate and a key the same channel speaks TLS, and without usable
// ones it does not start.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gui/frame/engine_run.h"
#include "monitor/remote/flwmtr_remote_frame.h"
#include "platform/clock.h"
#include "platform/rq/rq.h"
#include "remote_test_client.h"
#include "support/test_certs.h"
#include "support/loopback_port.h"

namespace {

using loopback::free_port;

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
  // Generous: after failed logins the channel's next accept waits 2 s, and
  // a loaded machine checks a password slowly.
  int32_t reply(const std::string& frame) {
    std::string body;
    if (!send(frame) || read(&body, 10000) != REMOTE_MSG_LOGIN_REPLY || body.size() != 4) return -1;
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

// A folder with the delay application built to wait tenths of a second;
// twice: its main program calls the waiting task twice (a monitor that
// logged in during the first gets the second's task lines).
std::string delay_app(int tenths, bool twice = false) {
  char templ[] = "/tmp/quarn_remote_XXXXXX";
  if (!::mkdtemp(templ)) return "";
  const std::string dir = templ;
  std::ifstream in(QUARN_SOURCE_DIR "/tests/apps/delay/app.json");
  std::stringstream ss;
  ss << in.rdbuf();
  std::string app = ss.str();
  const size_t at = app.find("Delay(20)");
  if (at == std::string::npos) return "";
  app.replace(at, 9, "Delay(" + std::to_string(tenths) + ")");
  const std::string call = "\"program\": 2\n       }\n      ]";
  const size_t call_at = app.find(call);
  if (call_at == std::string::npos) return "";
  if (twice)
    app.replace(call_at, call.size(),
                "\"program\": 2\n       },\n       {\n        \"op\": \"call\",\n        \"program\": 2\n       }\n      ]");
  std::ofstream(dir + "/app.json") << app;
  const std::string build = "'" QUARN_APP_BUILD_BINARY "' '" + dir + "/app.json' --out '" + dir + "/app.kvf' --data '" +
                            dir + "' >/dev/null 2>&1";
  if (std::system(build.c_str()) != 0) return "";
  return dir;
}

// The frames a logged-in monitor gets until the engine's closing control:
// the lines, and how many closing controls came.
struct UNTIL_CLOSING {
  std::vector<std::string> lines;
  int closing = 0;
};
template <class READ>
UNTIL_CLOSING read_until_closing(READ read) {
  UNTIL_CLOSING out;
  std::string body;
  for (int32_t t; (t = read(&body)) > 0;) {
    if (t == REMOTE_MSG_LINE) out.lines.push_back(body);
    if (t == REMOTE_MSG_CONTROL && remote_word(reinterpret_cast<const uint8_t*>(body.data())) == REMOTE_CODE_CLOSING)
      ++out.closing;
  }
  return out;
}

TEST(RemoteMonitorJob, TheEnginesChannelAnswersAndWithstandsHostileFrames) {
  const std::string dir = delay_app(120, true);
  ASSERT_FALSE(dir.empty());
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
    // The supervisor of the users file the running engine has open (its
    // password from QNSUPERPWD when the file was made): a good login.
    ASSERT_EQ(last.reply(login(0, "SAMPLE", "SUPERVISOR", "WATCH1")), 64);
    std::string filter;
    remote_word_put(filter, 0x1FFF);
    ASSERT_TRUE(last.send(remote_frame(REMOTE_MSG_FILTER, filter)));
    // The engine ends while this monitor is connected: its lines come, then
    // code 32, then the connection closes.
    const UNTIL_CLOSING got = read_until_closing([&](std::string* body) { return last.read(body, 30000); });
    EXPECT_EQ(got.closing, 1);
    EXPECT_TRUE(std::any_of(got.lines.begin(), got.lines.end(),
                            [](const std::string& l) { return l.find("Closing Task") != std::string::npos; }))
        << got.lines.size() << " lines";
  }
  engine.t.join();
  engine.t = std::thread([] {});
  EXPECT_EQ(run.code, 0) << run.out;
  EXPECT_EQ(slurp(dir + "/out.txt").find("waited Y"), 0u) << slurp(dir + "/out.txt");
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

// A folder with the phases application built: its main program runs the
// batches Alpha, Beta, Gamma and Delta (programs 2 to 5) in turn, each
// calling its sub-task every tenth of a second until the file alpha.go
// (beta.go, ...) exists, then writes the context's user name and login
// name. Each sub-task's close is a debug line naming its program.
std::string phases_app() {
  char templ[] = "/tmp/quarn_remote_XXXXXX";
  if (!::mkdtemp(templ)) return "";
  const std::string dir = templ;
  const std::string build = "'" QUARN_APP_BUILD_BINARY "' '" QUARN_SOURCE_DIR "/tests/monitor/remote_phases.json' --out '" +
                            dir + "/app.kvf' --data '" + dir + "' >/dev/null 2>&1";
  if (std::system(build.c_str()) != 0) return "";
  return dir;
}

void touch(const std::string& path) { std::ofstream(path) << "go\n"; }

// The lines that arrive until none came for ms, the phases they name.
struct HEARD {
  std::vector<std::string> lines;
  bool names(const char* phase) const {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(phase) != std::string::npos; });
  }
};
HEARD hear(CONN& c, int quiet_ms, int at_most_ms = 4000) {
  HEARD h;
  std::string body;
  const uint64_t end = plat::ticks_ms() + static_cast<uint64_t>(at_most_ms);
  for (int32_t t; plat::ticks_ms() < end && (t = c.read(&body, quiet_ms)) > 0;)
    if (t == REMOTE_MSG_LINE) h.lines.push_back(body);
  return h;
}

// A monitor through the engine's own channel, the engine's phases told
// apart by their task names: a connection that never logs in holds the
// channel until the login deadline (10 s), and a monitor waiting behind it
// is answered then; the lines of a phase that ran before the login, or
// while the output was paused, never come; the filter mask chooses the
// lines; the log-out is answered with 256 and nothing after it, and a new
// connection logs in again; the main context's login stays as it was.
TEST(RemoteMonitorJob, FilterPauseAndLogoutThroughTheEngine) {
  const std::string dir = phases_app();
  ASSERT_FALSE(dir.empty());
  const uint16_t port = free_port();
  engine_settings_write(dir, dir + "/app.kvf", dir + "/app.db",
                        "RemoteFlowMonitor = Y\r\nRemoteFlowPortNumber = " + std::to_string(port) + "\r\nUsersPath = " +
                            dir + "/users.dat\r\n");
  RUN run;
  struct JOINED {
    std::thread t;
    ~JOINED() {
      if (t.joinable()) t.join();
    }
  } engine{std::thread([&] { run = run_engine(dir, "", "QNENV='" + dir + "/quarn.ini' QNSUPERPWD=WATCH1 "); })};
  // Whatever fails below, the engine's phases end.
  struct ENDER {
    std::string dir;
    ~ENDER() {
      for (const char* f : {"alpha.go", "beta.go", "gamma.go", "delta.go"}) touch(dir + "/" + f);
    }
  } ender{dir};
  const int32_t debug_lines = 1 << 12;  // Debug
  const char* alpha = "PrgIsn: 2,";
  const char* beta = "PrgIsn: 3,";
  const char* gamma_ = "PrgIsn: 4,";
  const char* delta = "PrgIsn: 5,";
  uint64_t t0 = 0;
  {
    CONN silent(port, 20000);
    ASSERT_GE(silent.fd, 0);
    t0 = plat::ticks_ms();
    // Behind it, a monitor's login waits for the channel.
    CONN m(port, 1000);
    ASSERT_GE(m.fd, 0);
    ASSERT_TRUE(m.send(login(0, "SAMPLE", "SUPERVISOR", "WATCH1")));
    plat::sleep_ms(3000);
    // Alpha ends long before the login is answered.
    touch(dir + "/alpha.go");
    EXPECT_TRUE(silent.closed_by_engine(12000));
    const uint64_t dropped = plat::ticks_ms() - t0;
    EXPECT_GE(dropped, 9000u);
    EXPECT_LT(dropped, 12500u);
    std::string body;
    ASSERT_EQ(m.read(&body, 4000), REMOTE_MSG_LOGIN_REPLY);
    ASSERT_EQ(body.size(), 4u);
    ASSERT_EQ(remote_word(reinterpret_cast<const uint8_t*>(body.data())), 64);
    std::string mask;
    remote_word_put(mask, debug_lines);
    ASSERT_TRUE(m.send(remote_frame(REMOTE_MSG_FILTER, mask)));
    const HEARD first = hear(m, 1000);
    EXPECT_TRUE(first.names(beta)) << first.lines.size() << " lines";
    EXPECT_FALSE(first.names(alpha)) << "a line of the phase before the login";

    // Every flag but the debug lines': none of them comes; with the flag
    // again, they do.
    mask.clear();
    remote_word_put(mask, 0x1FFF & ~debug_lines);
    ASSERT_TRUE(m.send(remote_frame(REMOTE_MSG_FILTER, mask)));
    hear(m, 300, 1000);  // what was on its way
    const HEARD masked = hear(m, 1500);
    EXPECT_FALSE(masked.names("DEBUG")) << masked.lines.size() << " lines";
    mask.clear();
    remote_word_put(mask, debug_lines);
    ASSERT_TRUE(m.send(remote_frame(REMOTE_MSG_FILTER, mask)));
    EXPECT_TRUE(hear(m, 1000).names(beta));

    // Paused while Beta ends and Gamma begins: nothing comes, and after the
    // resume only Gamma's lines.
    ASSERT_TRUE(m.send(remote_control_frame(REMOTE_CODE_PAUSE)));
    hear(m, 300, 1000);
    touch(dir + "/beta.go");
    EXPECT_TRUE(hear(m, 2000).lines.empty());
    ASSERT_TRUE(m.send(remote_control_frame(REMOTE_CODE_RESUME)));
    const HEARD resumed = hear(m, 1000);
    EXPECT_TRUE(resumed.names(gamma_)) << resumed.lines.size() << " lines";
    EXPECT_FALSE(resumed.names(beta));

    // Not read for a while, then a log-out: its answer, and after it no
    // line; the engine closes the connection.
    plat::sleep_ms(1500);
    ASSERT_TRUE(m.send(remote_control_frame(REMOTE_CODE_LOGOUT)));
    int32_t t;
    int lines_before = 0;
    while ((t = m.read(&body, 3000)) == REMOTE_MSG_LINE) ++lines_before;
    ASSERT_EQ(t, REMOTE_MSG_CONTROL) << lines_before << " lines before";
    EXPECT_EQ(remote_word(reinterpret_cast<const uint8_t*>(body.data())), REMOTE_CODE_LOGOUT_DONE);
    EXPECT_EQ(m.read(&body, 2000), -1) << "nothing after the answer";
  }
  {
    // A new connection logs in; Delta's lines come, then the engine's end.
    CONN again(port, 3000);
    ASSERT_GE(again.fd, 0);
    ASSERT_EQ(again.reply(login(0, "SAMPLE", "SUPERVISOR", "WATCH1")), 64);
    std::string mask;
    remote_word_put(mask, debug_lines);
    ASSERT_TRUE(again.send(remote_frame(REMOTE_MSG_FILTER, mask)));
    touch(dir + "/gamma.go");
    plat::sleep_ms(1000);
    touch(dir + "/delta.go");
    const UNTIL_CLOSING got = read_until_closing([&](std::string* body) { return again.read(body, 30000); });
    EXPECT_EQ(got.closing, 1);
    EXPECT_TRUE(std::any_of(got.lines.begin(), got.lines.end(),
                            [&](const std::string& l) { return l.find(delta) != std::string::npos; }));
  }
  engine.t.join();
  EXPECT_EQ(run.code, 0) << run.out;
  // The monitor's logins never made SUPERVISOR the engine's user.
  EXPECT_EQ(slurp(dir + "/out.txt").find("user [|]"), 0u) << slurp(dir + "/out.txt");
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

// The engine's channel with "RemoteFlowMonitorCertificate" and
// "RemoteFlowMonitorKey": TLS on loopback too; a monitor in clear is
// refused, one under TLS logs in and gets its lines and the closing code.
TEST(RemoteMonitorJob, WithACertificateTheChannelSpeaksTls) {
  TEST_CERTS certs;
  ASSERT_TRUE(certs.ok());
  ASSERT_EQ(::chmod(certs.server_key().c_str(), 0600), 0);
  const std::string dir = delay_app(60, true);
  ASSERT_FALSE(dir.empty());
  const uint16_t port = free_port();
  engine_settings_write(dir, dir + "/app.kvf", dir + "/app.db",
                        "RemoteFlowMonitor = Y\r\nRemoteFlowPortNumber = " + std::to_string(port) + "\r\nUsersPath = " +
                            dir + "/users.dat\r\nRemoteFlowMonitorCertificate = " + certs.server_cert() +
                            "\r\nRemoteFlowMonitorKey = " + certs.server_key() + "\r\n");
  RUN run;
  struct JOINED {
    std::thread t;
    ~JOINED() {
      if (t.joinable()) t.join();
    }
  } engine{std::thread([&] { run = run_engine(dir, "", "QNENV='" + dir + "/quarn.ini' QNSUPERPWD=WATCH1 "); })};
  {
    REMOTE_TEST_CLIENT clear(port, "", 20000);
    ASSERT_TRUE(clear.connected());
    EXPECT_EQ(clear.login_reply(1, "SAMPLE", "", ""), -3);
  }
  {
    REMOTE_TEST_CLIENT m(port, certs.ca_pem(), 5000);
    ASSERT_TRUE(m.handshake_ok()) << m.verify_result();
    EXPECT_EQ(m.login_reply(0, "SAMPLE", "SUPERVISOR", "WRONG"), 64 | 1);
    ASSERT_EQ(m.login_reply(0, "SAMPLE", "SUPERVISOR", "WATCH1"), 64);
    ASSERT_TRUE(m.filter(0x1FFF));
    const UNTIL_CLOSING got = read_until_closing([&](std::string* body) { return m.read(body, 30000); });
    EXPECT_EQ(got.closing, 1);
    EXPECT_TRUE(std::any_of(got.lines.begin(), got.lines.end(),
                            [](const std::string& l) { return l.find("Closing Task") != std::string::npos; }))
        << got.lines.size() << " lines";
  }
  engine.t.join();
  EXPECT_EQ(run.code, 0) << run.out;
  EXPECT_EQ(slurp(dir + "/out.txt").find("waited Y"), 0u) << slurp(dir + "/out.txt");
  EXPECT_EQ(slurp(dir + "/qnerror.log").find("remote monitor not started"), std::string::npos);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

// Without usable TLS files off loopback, or with a key others may read, the
// channel does not start: one line in the error log says why, and the
// application runs as ever.
TEST(RemoteMonitorJob, WithoutUsableTlsFilesTheChannelDoesNotStart) {
  TEST_CERTS certs;
  ASSERT_TRUE(certs.ok());
  ASSERT_EQ(::chmod(certs.server_key().c_str(), 0644), 0);
  const struct {
    const char* what;
    std::string settings;
    const char* reason;
  } cases[] = {
      {"off loopback in clear", "RemoteFlowMonitorAddress = 192.0.2.1\r\n", "is not a loopback address"},
      {"a key others may read",
       "RemoteFlowMonitorCertificate = " + certs.server_cert() + "\r\nRemoteFlowMonitorKey = " + certs.server_key() +
           "\r\n",
       "has mode 0644"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = delay_app(5);
    ASSERT_FALSE(dir.empty());
    const uint16_t port = free_port();
    engine_settings_write(dir, dir + "/app.kvf", dir + "/app.db",
                          "RemoteFlowMonitor = Y\r\nRemoteFlowPortNumber = " + std::to_string(port) + "\r\n" +
                              c.settings);
    const RUN run = run_engine(dir, "", "QNENV='" + dir + "/quarn.ini' ");
    EXPECT_EQ(run.code, 0) << run.out;
    EXPECT_EQ(slurp(dir + "/out.txt").find("waited Y"), 0u);
    const std::string errors = slurp(dir + "/qnerror.log");
    EXPECT_NE(errors.find("remote monitor not started"), std::string::npos) << errors;
    EXPECT_NE(errors.find(c.reason), std::string::npos) << errors;
    EXPECT_EQ(errors.find("BEGIN"), std::string::npos);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
}

}  // namespace
