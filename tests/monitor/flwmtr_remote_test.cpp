// The remote monitor channel over a real socket on 127.0.0.1 and its real
// listener thread: a test monitor logs in (good, blank, another
// application, refused password, mode 1, an application with an access
// key), sets its filter, pauses, resumes and logs out, while the activity
// log and the hooks post lines; hostile frames close the connection and
// the channel keeps serving.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/core/critsec.h"
#include "base/core/memory.h"
#include "base/hooks/flwmtr.h"
#include "gui/frame/startup.h"
#include "monitor/flwmtr.h"
#include "monitor/remote/flwmtr_remote.h"
#include "monitor/settings/flwmtr_settings.h"
#include "platform/clock.h"
#include "platform/rq/rq.h"
#include "repository/const_file.h"
#include "settings/env_keys.h"
#include "settings/sys_sections.h"
#include "settings/users/usr_file.h"
#include "settings/users/usr_security.h"
#include "settings/ini/ini_file.h"
#include "support/app_table_reset.h"
#include "support/log_fixture.h"
#include "support/startup_context.h"
#include "support/test_certs.h"
#include "remote_test_client.h"

namespace {

std::string padded(const std::string& s, size_t n) {
  std::string r = s.substr(0, n);
  r.resize(n, ' ');
  return r;
}

std::string counted(const std::string& s) {
  std::string out;
  remote_word_put(out, static_cast<int32_t>(s.size()));
  return out + s;
}

std::string login_frame(int32_t mode, const std::string& app, const std::string& users, const std::string& user,
                        const std::string& password) {
  std::string b;
  remote_word_put(b, mode);
  b += counted(app) + counted(users) + counted(user) + counted(password);
  return remote_frame(REMOTE_MSG_LOGIN, b);
}

std::string filter_frame(int32_t mask) {
  std::string b;
  remote_word_put(b, mask);
  return remote_frame(REMOTE_MSG_FILTER, b);
}

// A remote monitor: one connection to the channel.
class TEST_MONITOR {
 public:
  explicit TEST_MONITOR(uint16_t port) {
    fd_ = rqtcp_open_socket(0);
    connected_ = rqtcp_connect(fd_, ("127.0.0.1:" + std::to_string(port)).c_str(), 2000) == RQ_OK;
  }
  ~TEST_MONITOR() {
    if (fd_ >= 0) rqtcp_close_socket(fd_);
  }
  bool connected() const { return connected_; }
  bool send(const std::string& bytes) {
    return rqtcp_send(fd_, bytes.data(), static_cast<int32_t>(bytes.size()), 1000) == RQ_OK;
  }
  // The next frame within ms: its type (0 when none came, -1 when the
  // engine closed the connection).
  int32_t read(std::string* body, int ms = 2000) {
    uint8_t h[8];
    const int r = exact(h, 8, ms);
    if (r <= 0) return r;
    const int32_t n = remote_word(h + 4);
    body->assign(static_cast<size_t>(n), '\0');
    if (n > 0 && exact(reinterpret_cast<uint8_t*>(body->data()), n, 2000) <= 0) return -1;
    return remote_word(h);
  }
  int32_t login_reply(int32_t mode, const std::string& app, const std::string& user, const std::string& password,
                      const std::string& users = "") {
    if (!send(login_frame(mode, app, users, user, password))) return -2;
    std::string body;
    const int32_t t = read(&body, 4000);
    if (t != REMOTE_MSG_LOGIN_REPLY || body.size() != 4) return -3;
    return remote_word(reinterpret_cast<const uint8_t*>(body.data()));
  }
  // The lines that arrive within ms.
  std::vector<std::string> lines(int ms) {
    std::vector<std::string> out;
    std::string body;
    for (int32_t t; (t = read(&body, ms)) > 0;)
      if (t == REMOTE_MSG_LINE) out.push_back(body);
    return out;
  }
  // The engine closes the connection within ms (what it sends meanwhile is
  // read and dropped).
  bool closed_by_engine(int ms) {
    const uint64_t end = plat::ticks_ms() + static_cast<uint64_t>(ms);
    std::string body;
    while (plat::ticks_ms() < end) {
      const int32_t t = read(&body, 100);
      if (t < 0) return true;
    }
    return false;
  }

 private:
  int exact(uint8_t* buf, int32_t n, int ms) {
    int32_t got = 0;
    while (got < n) {
      const int32_t r = rqtcp_recv(fd_, buf + got, n - got, ms, 0, 0);
      if (r == RQ_ERR_TIMEOUT && got == 0) return 0;
      if (r <= 0) return -1;
      got += r;
    }
    return 1;
  }
  int fd_ = -1;
  bool connected_ = false;
};

// The channel's logins check the users file of the main context's settings
// through the start-up's tables, against the main application of the
// application table.
class RemoteChannel : public LOG_FIXTURE {
 protected:
  RemoteChannel() : sec_(ctx_.gctx()) {
    const std::string users = dir_ + "/" + USR_DEFAULT_FILE;
    ctx_.env().runtime.set_str(SET_USERS_FILE, users.c_str());
    ctx_.env().resolve(SET_USERS_FILE);
    ini_write("QUARN_ENV", USR_SUPERVISOR_PASSWORD_KEY, "SECRET", 6, 1);
    app_table_reset();
    // The supervisor's texts in a constant file of the authored texts, read
    // through the repository's table.
    texts_.set(USR_TEXT_SUPER_ID, "SUPERVISOR").set(USR_TEXT_SUPER_NAME, "System supervisor");
    EXPECT_TRUE(texts_.load(ctx_.env())) << texts_.error;
    usr_password_iterations_set(1000);
    EXPECT_EQ(sec_.file_open(0, 1), 1);
    sec_.file_close(0);
    user_add("WATCHER", "Watcher", "SEEALL1");
    startup_state().main_context = ctx_.gctx();
    SYSTEM_DEF def{};
    system_def_parse(&def, "Sample,/apps/sample,sample.ctl,1,db,ctl,0,0,0,");
    system_table().append(def);
    ctx_.env().k.start_application = 1;
    ctx_.env().k.application_startup = 'B';
    ctx_.env().k.remote_flow_monitor = 1;
    ctx_.monitor().task_depth = 1;
    env_globals().remote_flow_port_number = 0;
    flwmtr_remote_open();
    EXPECT_NE(flwmtr_remote_channel(), nullptr);
    EXPECT_TRUE(flwmtr_remote_channel()->listening()) << flwmtr_remote_channel()->error();
    port_ = flwmtr_remote_channel()->port();
  }
  ~RemoteChannel() override {
    flwmtr_remote_close();
    startup_state().main_context = nullptr;
    system_table_free();
    if (usr_file_is_open()) sec_.file_close(0);
    usr_file_cache_drop();
    secnames_free();
    app_table_reset();
    ini_write("QUARN_ENV", USR_SUPERVISOR_PASSWORD_KEY, "", 0, 1);
  }
  // A user of the users file, written as the administration writes it.
  void user_add(const char* id, const char* name, const char* password) {
    ASSERT_EQ(sec_.file_open(1, 0), 1);
    std::vector<USR_USER_EL>* users = nullptr;
    ASSERT_EQ(usr_list_load(USR_KIND_USER, usr_dir()->users, &users), 1);
    USR_USER_EL u = usr_user_blank();
    std::memcpy(u.id, padded(id, 30).data(), 30);
    std::memcpy(u.name, padded(name, 30).data(), 30);
    usr_password_set(u.password, padded(password, 20).data());
    users->push_back(u);
    ASSERT_EQ(usr_list_save(USR_KIND_USER, 1, usr_dir()->users, users), 1);
    ASSERT_EQ(sec_.file_close(1), 1);
  }
  // Waits until the channel has (or has no longer) a logged-in monitor.
  static bool logged_in_within(bool on, int ms) {
    const uint64_t end = plat::ticks_ms() + static_cast<uint64_t>(ms);
    while (flwmtr_remote_on() != on && plat::ticks_ms() < end) plat::sleep_ms(5);
    return flwmtr_remote_on() == on;
  }
  static bool post(const std::string& text) {
    return flwmtr_remote_post(remote_line_frame(text.data(), text.size()), 2);
  }
  // A monitor logged in with every filter flag on.
  void good_login(TEST_MONITOR& m) {
    ASSERT_TRUE(m.connected());
    ASSERT_EQ(m.login_reply(0, "SAMPLE", "WATCHER", "SEEALL1", "*"), 64);
    ASSERT_TRUE(m.send(filter_frame(0x1FFF)));
    ASSERT_TRUE(logged_in_within(true, 2000));
    plat::sleep_ms(150);  // the filter taken
  }

  CONST_TEXTS_FILE texts_{QUARN_CONST_SOURCES};
  USR_SECURITY sec_;
  uint16_t port_ = 0;
};

TEST_F(RemoteChannel, LoginRepliesCarryTheStartupBitsAndTheirRefusals) {
  const struct {
    const char* what;
    int32_t mode;
    const char* app;
    const char* user;
    const char* password;
    int32_t bits;
  } cases[] = {
      {"mode 1", 1, "SAMPLE", "WATCHER", "SEEALL1", 128},
      {"blank user", 0, "SAMPLE", "   ", "SEEALL1", 64 | 1},
      {"empty user", 0, "sample", "", "", 64 | 1},
      {"wrong password", 0, "Sample", "WATCHER", "NOTIT", 64 | 1},
      {"unknown user", 0, "SAMPLE", "NOBODY", "SEEALL1", 64 | 1},
      {"another application", 0, "ORDERS", "WATCHER", "SEEALL1", 64 | 2},
      {"good, letter case ignored", 0, "sample", "WATCHER", "SEEALL1", 64},
  };
  ENV_RECORD& env = ctx_.env();
  std::memset(env.user_id, ' ', sizeof env.user_id);
  std::memset(env.password, ' ', sizeof env.password);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TEST_MONITOR m(port_);
    ASSERT_TRUE(m.connected());
    EXPECT_EQ(m.login_reply(c.mode, c.app, c.user, c.password), c.bits);
  }
  // The main context's login is untouched by any of them.
  EXPECT_EQ(std::string(usr_services().logon(ctx_.gctx()).id, 30), std::string(30, ' '));
  EXPECT_EQ(std::string(env.user_id, 30), std::string(30, ' '));
  EXPECT_EQ(std::string(env.password, 20), std::string(20, ' '));
}

TEST_F(RemoteChannel, TheStartupLetterGivesItsBit) {
  const struct {
    char letter;
    int32_t bit;
  } cases[] = {{'N', 8}, {'T', 16}, {'R', 32}, {'B', 64}, {'n', 8}, {'X', 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.letter);
    ctx_.env().k.application_startup = c.letter;
    TEST_MONITOR m(port_);
    EXPECT_EQ(m.login_reply(0, "SAMPLE", "", ""), c.bit | 1);
    EXPECT_EQ(m.login_reply(0, "SAMPLE", "WATCHER", "SEEALL1"), c.bit);
    EXPECT_EQ(m.login_reply(1, "SAMPLE", "WATCHER", "SEEALL1"), 128);
  }
}

TEST_F(RemoteChannel, AnotherApplicationsListsAreStored) {
  {
    TEST_MONITOR m(port_);
    EXPECT_EQ(m.login_reply(0, "ORDERS", "WATCHER", "SEEALL1", "ALICE,BOB"), 64 | 2);
    // The stored list names no application of this engine, so nothing passes.
    EXPECT_EQ(flwmtr_remote_app_ok(nullptr), 0);
  }
  // One monitor at a time: the next is taken once this one has gone.
  TEST_MONITOR n(port_);
  EXPECT_EQ(n.login_reply(0, "SAMPLE", "WATCHER", "SEEALL1", "*"), 64);
}

TEST_F(RemoteChannel, AnAccessKeyOfTheApplicationRefusesTheLogin) {
  // The main application's header holds the key.
  CTL_APP* app = ctl_vec().get_app(0);
  ASSERT_NE(app, nullptr);
  std::memcpy(app->texts[0], "SECRETKEY ", 10);
  TEST_MONITOR m(port_);
  EXPECT_EQ(m.login_reply(0, "SAMPLE", "WATCHER", "SEEALL1"), 64 | 4);
  EXPECT_FALSE(flwmtr_remote_on());
}

// The users file's state is process-wide: the channel's login, on the
// listener thread, waits for a session the main thread holds open instead
// of failing beside it or reading its half-made state.
TEST_F(RemoteChannel, TheLoginWaitsForTheMainThreadsSessionOfTheUsersFile) {
  TEST_MONITOR m(port_);
  ASSERT_TRUE(m.connected());
  ASSERT_EQ(sec_.file_open(0, 0), 1);
  ASSERT_TRUE(m.send(login_frame(0, "SAMPLE", "*", "WATCHER", "SEEALL1")));
  std::string body;
  // No answer while the session is open.
  EXPECT_EQ(m.read(&body, 500), 0);
  ASSERT_EQ(sec_.file_close(0), 1);
  ASSERT_EQ(m.read(&body, 4000), REMOTE_MSG_LOGIN_REPLY);
  ASSERT_EQ(body.size(), 4u);
  EXPECT_EQ(remote_word(reinterpret_cast<const uint8_t*>(body.data())), 64);
}

TEST_F(RemoteChannel, LoginChecksOnASecondThreadBesideTheMainThreadsSessions) {
  std::atomic<bool> done{false};
  std::atomic<int> good{0}, bad{0}, checks{0}, main_rounds{0};
  // At least 150 checks, and on until the main thread has run 20 rounds
  // beside them, whatever the scheduling.
  std::thread checker([&] {
    thread_lock_rec_attach();
    REMOTE_IN in;
    in.type = REMOTE_MSG_LOGIN;
    in.app = "SAMPLE";
    in.users = "*";
    std::memcpy(in.user, padded("WATCHER", sizeof in.user).data(), sizeof in.user);
    std::memcpy(in.password, padded("SEEALL1", sizeof in.password).data(), sizeof in.password);
    for (int i = 0; (i < 150 || main_rounds.load() < 20) && i < 1000000; ++i) {
      (flwmtr_remote_login_bits(in) == 64 ? good : bad)++;
      ++checks;
    }
    done = true;
    thread_lock_rec_detach();
  });
  // The main thread's own sessions meanwhile: reads, a wrong password, and
  // write sessions that change the file.
  int rounds = 0, main_bad = 0;
  while (!done) {
    char id[30], pw[20], name[30];
    std::memcpy(id, padded("WATCHER", 30).data(), 30);
    std::memcpy(pw, padded(rounds % 3 ? "SEEALL1" : "WRONG", 20).data(), 20);
    std::memset(name, ' ', 30);
    if (sec_.verify_file(id, pw, name, 0) != (rounds % 3 ? 1 : 0)) ++main_bad;
    if (rounds % 10 == 0) user_add(("EXTRA" + std::to_string(rounds)).c_str(), "Extra", "X");
    main_rounds = ++rounds;
  }
  checker.join();
  EXPECT_GE(checks.load(), 150);
  EXPECT_EQ(good.load(), checks.load());
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(main_bad, 0);
  EXPECT_GE(rounds, 20);
  EXPECT_FALSE(usr_file_is_open());
}

TEST_F(RemoteChannel, PrioritiesGoOutOneTwoThree) {
  TEST_MONITOR m(port_);
  good_login(m);
  FLWMTR_REMOTE* c = flwmtr_remote_channel();
  // Queued in the order 3, 2, 1 under one hold of nothing: the listener
  // may take the first at once, so the three go in one call each quickly.
  ASSERT_TRUE(c->enqueue(remote_line_frame("three", 5), 3));
  ASSERT_TRUE(c->enqueue(remote_line_frame("two", 3), 2));
  ASSERT_TRUE(c->enqueue(remote_control_frame(4096), 1));
  std::vector<int32_t> types;
  std::string body;
  std::vector<std::string> texts;
  for (int i = 0; i < 3; ++i) {
    types.push_back(m.read(&body));
    texts.push_back(body);
  }
  // The listener may have sent the first before the others arrived; the
  // rest always follow their priority.
  if (texts[0] == "three") {
    EXPECT_EQ(types[1], REMOTE_MSG_CONTROL);
    EXPECT_EQ(texts[2], "two");
  } else {
    EXPECT_EQ(types[0], REMOTE_MSG_CONTROL);
    EXPECT_EQ(texts[1], "two");
    EXPECT_EQ(texts[2], "three");
  }
}

TEST_F(RemoteChannel, LinesGoOutOnlyWhileLoggedInAndNotPaused) {
  TEST_MONITOR m(port_);
  ASSERT_TRUE(m.connected());
  plat::sleep_ms(150);
  EXPECT_FALSE(post("before login"));
  // Frames other than a login are ignored before one succeeded.
  ASSERT_TRUE(m.send(remote_control_frame(REMOTE_CODE_LOGOUT)));
  ASSERT_TRUE(m.send(filter_frame(0)));
  good_login(m);
  EXPECT_TRUE(post("one"));
  // The activity log's own road: a message line of the main context.
  flwmtr_msg(&ctx_.monitor(), "from the log %d", 7);
  const std::vector<std::string> first = m.lines(500);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0], "one");
  EXPECT_NE(first[1].find("from the log 7"), std::string::npos) << first[1];
  ASSERT_TRUE(m.send(remote_control_frame(REMOTE_CODE_PAUSE)));
  plat::sleep_ms(200);
  EXPECT_FALSE(post("while paused"));
  flwmtr_msg(&ctx_.monitor(), "paused log line");
  ASSERT_TRUE(m.send(remote_control_frame(REMOTE_CODE_RESUME)));
  plat::sleep_ms(200);
  EXPECT_TRUE(post("after resume"));
  EXPECT_EQ(m.lines(500), std::vector<std::string>{"after resume"});
}

TEST_F(RemoteChannel, AFilterMaskChoosesTheLogsLines) {
  TEST_MONITOR m(port_);
  good_login(m);
  // Without the flag of message texts (BackgroundMSG) the log's messages stay away.
  ASSERT_TRUE(m.send(filter_frame(0x1FFF & ~(1 << FLWMTR_FLAG_BACKGROUND))));
  plat::sleep_ms(200);
  flwmtr_msg(&ctx_.monitor(), "filtered out");
  EXPECT_TRUE(m.lines(300).empty());
  ASSERT_TRUE(m.send(filter_frame(1 << FLWMTR_FLAG_BACKGROUND)));
  plat::sleep_ms(200);
  flwmtr_msg(&ctx_.monitor(), "let through");
  const std::vector<std::string> got = m.lines(300);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_NE(got[0].find("let through"), std::string::npos);
}

TEST_F(RemoteChannel, LogoutIsAnsweredBeforeQueuedLinesThenANewConnection) {
  TEST_MONITOR m(port_);
  good_login(m);
  FLWMTR_REMOTE* c = flwmtr_remote_channel();
  // Lines queued behind the log-out: its answer goes first, they never.
  std::string bytes = remote_control_frame(REMOTE_CODE_LOGOUT);
  for (int i = 0; i < 50; ++i) c->enqueue(remote_line_frame("queued", 6), 2);
  ASSERT_TRUE(m.send(bytes));
  std::string body;
  int32_t t;
  // Lines sent before the log-out arrived may come first; after the answer none.
  while ((t = m.read(&body)) == REMOTE_MSG_LINE) {
  }
  ASSERT_EQ(t, REMOTE_MSG_CONTROL);
  EXPECT_EQ(remote_word(reinterpret_cast<const uint8_t*>(body.data())), REMOTE_CODE_LOGOUT_DONE);
  EXPECT_TRUE(m.closed_by_engine(2000));
  EXPECT_TRUE(logged_in_within(false, 2000));
  TEST_MONITOR again(port_);
  EXPECT_EQ(again.login_reply(0, "SAMPLE", "WATCHER", "SEEALL1"), 64);
}

TEST_F(RemoteChannel, ThreeFailedLoginsCloseAndTheNextAcceptWaits) {
  TEST_MONITOR m(port_);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(m.login_reply(0, "SAMPLE", "WATCHER", "BAD"), 64 | 1);
  EXPECT_TRUE(m.closed_by_engine(2000));
  const uint64_t start = plat::ticks_ms();
  TEST_MONITOR next(port_);
  EXPECT_EQ(next.login_reply(0, "SAMPLE", "WATCHER", "SEEALL1"), 64);
  EXPECT_GE(plat::ticks_ms() - start, 1500u);
}

TEST_F(RemoteChannel, HostileFramesCloseTheConnectionAndTheChannelServesOn) {
  const auto frame = [](int32_t type, int32_t length, const std::string& body) {
    std::string f;
    remote_word_put(f, type);
    remote_word_put(f, length);
    return f + body;
  };
  std::string login300;
  remote_word_put(login300, 0);
  login300 += counted("SAMPLE") + counted("*");
  remote_word_put(login300, 300);
  login300 += std::string(40, 'A');
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"type 0", frame(0, 0, "")},
      {"type 8", frame(8, 4, "abcd")},
      {"body of 1000", frame(REMOTE_MSG_LINE, 1000, std::string(1000, 'x'))},
      {"login reply of 1000", frame(REMOTE_MSG_LOGIN_REPLY, 1000, std::string(1000, 'x'))},
      {"negative length", frame(REMOTE_MSG_LINE, -1, "")},
      {"user-name length 300", frame(REMOTE_MSG_LOGIN, static_cast<int32_t>(login300.size()), login300)},
      {"login of 6 bytes", frame(REMOTE_MSG_LOGIN, 6, "\0\0\0\0\1\0")},
      {"filter of 3", frame(REMOTE_MSG_FILTER, 3, "abc")},
      {"control of 4", frame(REMOTE_MSG_CONTROL, 4, "abcd")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TEST_MONITOR m(port_);
    ASSERT_TRUE(m.connected());
    ASSERT_TRUE(m.send(c.bytes));
    EXPECT_TRUE(m.closed_by_engine(2000));
  }
  // Random bytes: each connection is closed or ignored, none is answered
  // with anything but a login reply.
  std::mt19937 rng(78);
  for (int round = 0; round < 20; ++round) {
    TEST_MONITOR m(port_);
    ASSERT_TRUE(m.connected());
    for (int i = 0; i < 500; ++i) {
      std::string f(8 + rng() % 40, '\0');
      for (char& ch : f) ch = static_cast<char>(rng());
      // Small types and lengths, so that many frames reach the decoders.
      remote_word_put(f, 0);
      f[0] = static_cast<char>(rng() % 9);
      f[4] = static_cast<char>(f.size() - 8);
      f.resize(f.size() - 4);
      if (!m.send(f)) break;
    }
    std::string body;
    for (int32_t t; (t = m.read(&body, 200)) > 0;) EXPECT_EQ(t, REMOTE_MSG_LOGIN_REPLY);
  }
  TEST_MONITOR good(port_);
  EXPECT_EQ(good.login_reply(0, "SAMPLE", "WATCHER", "SEEALL1"), 64);
}

TEST_F(RemoteChannel, AFullQueueDropsLinesAndSaysHowMany) {
  // A monitor that logs in and reads nothing more.
  TEST_MONITOR m(port_);
  good_login(m);
  FLWMTR_REMOTE* c = flwmtr_remote_channel();
  const std::string big(900, 'L');
  size_t posted = 0;
  for (int i = 0; i < 30000; ++i) posted += post(big) ? 1 : 0;
  EXPECT_LT(posted, 30000u);
  EXPECT_GT(c->dropped_total(), 0u);
  EXPECT_LE(c->queued(), REMOTE_QUEUE_MAX_MESSAGES);
}

// A connection that has not logged in by the deadline is closed, whatever
// it sends meanwhile: it would hold the channel's one place. A monitor that
// logs in in time stays past it.
TEST_F(RemoteChannel, AConnectionThatDoesNotLogInIsClosedAtTheDeadline) {
  REMOTE_TIMES times;
  times.login_ms = 800;
  FLWMTR_REMOTE c("127.0.0.1", 0, nullptr, nullptr, times);
  ASSERT_TRUE(c.listening()) << c.error();
  std::string begun;
  remote_word_put(begun, REMOTE_MSG_LOGIN);
  remote_word_put(begun, 60);
  const struct {
    const char* what;
    // Sent at the start, then every 150 ms until the connection closes.
    std::function<bool(TEST_MONITOR&)> first, then;
  } cases[] = {
      {"silent", [](TEST_MONITOR&) { return true; }, nullptr},
      {"alive frames only", nullptr, [](TEST_MONITOR& m) { return m.send(remote_frame(REMOTE_MSG_ALIVE, "")); }},
      {"a login in mode 1", [](TEST_MONITOR& m) { return m.login_reply(1, "SAMPLE", "WATCHER", "SEEALL1") == 128; },
       nullptr},
      {"a refused login", [](TEST_MONITOR& m) { return m.login_reply(0, "SAMPLE", "WATCHER", "NOTIT") == (64 | 1); },
       nullptr},
      {"a frame sent a byte at a time", [&](TEST_MONITOR& m) { return m.send(begun); },
       [](TEST_MONITOR& m) { return m.send(std::string(1, 'x')); }},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    const uint64_t start = plat::ticks_ms();
    TEST_MONITOR m(c.port());
    ASSERT_TRUE(m.connected());
    if (k.first) {
      ASSERT_TRUE(k.first(m));
    }
    bool closed = false;
    std::string body;
    while (!closed && plat::ticks_ms() - start < 3000) {
      if (k.then) k.then(m);
      closed = m.read(&body, 150) < 0;
    }
    const uint64_t took = plat::ticks_ms() - start;
    EXPECT_TRUE(closed);
    EXPECT_GE(took, 700u);
    EXPECT_LT(took, 2500u);
  }
  // In time: the monitor stays past the deadline and gets its lines.
  TEST_MONITOR m(c.port());
  ASSERT_EQ(m.login_reply(0, "SAMPLE", "WATCHER", "SEEALL1"), 64);
  std::string body;
  EXPECT_EQ(m.read(&body, 1500), 0);
  ASSERT_TRUE(c.enqueue(remote_line_frame("still here", 10), 2));
  EXPECT_EQ(m.lines(500), std::vector<std::string>{"still here"});
  // A log-out makes the login due again: the answer goes out, then the close.
  ASSERT_TRUE(m.send(remote_control_frame(REMOTE_CODE_LOGOUT)));
  ASSERT_EQ(m.read(&body, 2000), REMOTE_MSG_CONTROL);
  EXPECT_EQ(remote_word(reinterpret_cast<const uint8_t*>(body.data())), REMOTE_CODE_LOGOUT_DONE);
  EXPECT_TRUE(m.closed_by_engine(2000));
}

// The watchdog after a login: while frames come it keeps turning, once the
// monitor falls silent for a period it stops; the monitor keeps its
// connection and its lines. A new login starts it again.
TEST_F(RemoteChannel, TheWatchdogStopsWhenTheMonitorFallsSilentAndTheMonitorStays) {
  REMOTE_TIMES times;
  times.watchdog_ms = 300;
  FLWMTR_REMOTE c("127.0.0.1", 0, nullptr, nullptr, times);
  ASSERT_TRUE(c.listening()) << c.error();
  TEST_MONITOR m(c.port());
  EXPECT_FALSE(c.watchdog_running());
  ASSERT_EQ(m.login_reply(0, "SAMPLE", "WATCHER", "SEEALL1"), 64);
  EXPECT_TRUE(c.watchdog_running());
  // Alive and control frames keep it: well past two periods.
  for (int i = 0; i < 12; ++i) {
    ASSERT_TRUE(m.send(i % 2 ? remote_frame(REMOTE_MSG_ALIVE, "") : remote_control_frame(REMOTE_CODE_RESUME)));
    plat::sleep_ms(100);
  }
  EXPECT_TRUE(c.watchdog_running());
  // Silent: the turn after the one that found the flag set stops it.
  const uint64_t start = plat::ticks_ms();
  while (c.watchdog_running() && plat::ticks_ms() - start < 3000) plat::sleep_ms(10);
  EXPECT_FALSE(c.watchdog_running());
  EXPECT_GE(plat::ticks_ms() - start, 250u);
  plat::sleep_ms(400);
  EXPECT_TRUE(c.connected());
  ASSERT_TRUE(c.enqueue(remote_line_frame("heard", 5), 2));
  EXPECT_EQ(m.lines(500), std::vector<std::string>{"heard"});
  // A frame now does not start it; a login does.
  ASSERT_TRUE(m.send(remote_frame(REMOTE_MSG_ALIVE, "")));
  plat::sleep_ms(200);
  EXPECT_FALSE(c.watchdog_running());
  ASSERT_EQ(m.login_reply(0, "SAMPLE", "WATCHER", "SEEALL1"), 64);
  EXPECT_TRUE(c.watchdog_running());
}

TEST(RemoteChannelOpen, AnAddressOffLoopbackIsRefused) {
  FLWMTR_REMOTE c("192.0.2.1", 0);
  EXPECT_FALSE(c.listening());
  EXPECT_NE(c.error().find("loopback"), std::string::npos);
  EXPECT_NE(c.error().find("RemoteFlowMonitorCertificate"), std::string::npos) << c.error();
  FLWMTR_REMOTE local("localhost", 0);
  EXPECT_TRUE(local.listening()) << local.error();
  EXPECT_FALSE(local.tls());
}

// The channel's TLS files: what refuses to start and why.
TEST(RemoteChannelOpen, TlsFilesAreCheckedBeforeTheChannelListens) {
  TEST_CERTS certs;
  ASSERT_TRUE(certs.ok());
  const std::string key = certs.server_key(), cert = certs.server_cert();
  ASSERT_EQ(::chmod(key.c_str(), 0600), 0);
  const std::string group_key = certs.dir() + "/group.key", link_key = certs.dir() + "/link.key",
                    encrypted_key = certs.dir() + "/encrypted.key";
  {
    std::ifstream in(key);
    std::ofstream(group_key) << in.rdbuf();
  }
  ASSERT_EQ(::chmod(group_key.c_str(), 0640), 0);
  ASSERT_EQ(::symlink(key.c_str(), link_key.c_str()), 0);
  {
    // The client's PEM holds its key encrypted under a password.
    std::ifstream in(certs.client_pem());
    std::ofstream(encrypted_key) << in.rdbuf();
  }
  ASSERT_EQ(::chmod(encrypted_key.c_str(), 0600), 0);
  const struct {
    const char* what;
    std::string address, cert, key;
    const char* error;  // empty: listens under TLS
  } cases[] = {
      {"certificate without key", "127.0.0.1", cert, "", "needs both"},
      {"key without certificate", "127.0.0.1", "", key, "needs both"},
      {"key readable by its group", "127.0.0.1", cert, group_key, "mode 0640"},
      {"key through a link", "127.0.0.1", cert, link_key, "cannot open the key"},
      {"missing key", "127.0.0.1", cert, certs.dir() + "/none.key", "cannot open the key"},
      {"encrypted key", "127.0.0.1", cert, encrypted_key, "no unencrypted private key"},
      {"missing certificate", "127.0.0.1", certs.dir() + "/none.pem", key, "certificate"},
      {"key of another certificate", "127.0.0.1", certs.rogue_cert(), key, "does not belong"},
      // Off loopback TLS lets the channel try the address (none of this
      // machine here, so the bind fails).
      {"off loopback with TLS", "192.0.2.1", cert, key, "cannot listen on 192.0.2.1"},
      {"good", "127.0.0.1", cert, key, ""},
      {"owner read only", "localhost", cert, key, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (std::string(c.what) == "owner read only") {
      ASSERT_EQ(::chmod(key.c_str(), 0400), 0);
    }
    FLWMTR_REMOTE r(c.address.c_str(), 0, c.cert.c_str(), c.key.c_str());
    if (*c.error) {
      EXPECT_FALSE(r.listening());
      EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
      EXPECT_EQ(r.error().find("BEGIN"), std::string::npos) << r.error();
    } else {
      EXPECT_TRUE(r.listening()) << r.error();
      EXPECT_TRUE(r.tls());
    }
  }
}

// The start-up's channel with a certificate and a key: every monitor
// speaks TLS, also on loopback.
class RemoteTlsChannel : public RemoteChannel {
 protected:
  RemoteTlsChannel() {
    flwmtr_remote_close();
    EXPECT_TRUE(certs_.ok());
    EXPECT_EQ(::chmod(certs_.server_key().c_str(), 0600), 0);
    set_text(ctx_.env().k.remote_flow_monitor_certificate, certs_.server_cert());
    set_text(ctx_.env().k.remote_flow_monitor_key, certs_.server_key());
    flwmtr_remote_open();
    EXPECT_NE(flwmtr_remote_channel(), nullptr);
    EXPECT_TRUE(flwmtr_remote_channel()->listening()) << flwmtr_remote_channel()->error();
    EXPECT_TRUE(flwmtr_remote_channel()->tls());
    port_ = flwmtr_remote_channel()->port();
  }
  ~RemoteTlsChannel() override {
    flwmtr_remote_close();
    set_text(ctx_.env().k.remote_flow_monitor_certificate, "");
    set_text(ctx_.env().k.remote_flow_monitor_key, "");
  }
  static void set_text(char*& field, const std::string& value) {
    if (field) mem_release(field);
    field = value.empty() ? nullptr : static_cast<char*>(mem_dup(static_cast<int32_t>(value.size() + 1), value.c_str()));
  }
  TEST_CERTS certs_;
};

TEST_F(RemoteTlsChannel, AMonitorLogsInAndGetsLinesOverTls) {
  REMOTE_TEST_CLIENT m(port_, certs_.ca_pem());
  ASSERT_TRUE(m.handshake_ok()) << m.verify_result();
  EXPECT_GE(m.tls_version(), TLS1_2_VERSION);
  EXPECT_EQ(m.login_reply(1, "SAMPLE", "", ""), 128);
  EXPECT_EQ(m.login_reply(0, "SAMPLE", "WATCHER", "NOTIT"), 64 | 1);
  ASSERT_EQ(m.login_reply(0, "SAMPLE", "WATCHER", "SEEALL1"), 64);
  ASSERT_TRUE(m.filter(0x1FFF));
  ASSERT_TRUE(logged_in_within(true, 2000));
  plat::sleep_ms(150);
  // Lines big and many enough to take several TLS records and partial writes.
  const std::string big(990, 'T');
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(post(i % 2 ? big : "line " + std::to_string(i)));
  flwmtr_msg(&ctx_.monitor(), "from the log %d", 78);
  const std::vector<std::string> got = m.lines(800);
  ASSERT_EQ(got.size(), 201u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(got[static_cast<size_t>(i)], i % 2 ? big : "line " + std::to_string(i));
  EXPECT_NE(got[200].find("from the log 78"), std::string::npos) << got[200];
  // Log-out over TLS: 256, then the engine closes; the next monitor gets in.
  ASSERT_TRUE(m.send(remote_control_frame(REMOTE_CODE_LOGOUT)));
  std::string body;
  int32_t t;
  while ((t = m.read(&body)) == REMOTE_MSG_LINE) {
  }
  ASSERT_EQ(t, REMOTE_MSG_CONTROL);
  EXPECT_EQ(remote_word(reinterpret_cast<const uint8_t*>(body.data())), REMOTE_CODE_LOGOUT_DONE);
  EXPECT_TRUE(m.closed_by_engine(2000));
  REMOTE_TEST_CLIENT again(port_, certs_.ca_pem());
  EXPECT_EQ(again.login_reply(0, "SAMPLE", "WATCHER", "SEEALL1"), 64);
}

TEST_F(RemoteTlsChannel, AClientInClearIsRefused) {
  {
    REMOTE_TEST_CLIENT clear(port_);
    ASSERT_TRUE(clear.connected());
    // A login in clear is no TLS hello: the connection closes unanswered.
    EXPECT_EQ(clear.login_reply(1, "SAMPLE", "", ""), -3);
    EXPECT_TRUE(clear.closed_by_engine(3000));
  }
  {
    // A client that connects and says nothing is dropped after the
    // handshake's time.
    REMOTE_TEST_CLIENT silent(port_);
    ASSERT_TRUE(silent.connected());
    const uint64_t start = plat::ticks_ms();
    EXPECT_TRUE(silent.closed_by_engine(REMOTE_HANDSHAKE_MS + 3000));
    EXPECT_GE(plat::ticks_ms() - start, static_cast<uint64_t>(REMOTE_HANDSHAKE_MS) - 500);
  }
  REMOTE_TEST_CLIENT good(port_, certs_.ca_pem());
  EXPECT_EQ(good.login_reply(0, "SAMPLE", "WATCHER", "SEEALL1"), 64);
}

TEST_F(RemoteTlsChannel, TheClientRefusesACertificateItDoesNotTrust) {
  {
    // The channel's certificate checked against another authority (the
    // rogue self-signed one): the client stops at the handshake.
    REMOTE_TEST_CLIENT m(port_, certs_.rogue_cert());
    EXPECT_FALSE(m.handshake_ok());
    EXPECT_NE(m.verify_result(), X509_V_OK);
    EXPECT_EQ(m.login_reply(0, "SAMPLE", "WATCHER", "SEEALL1"), -2);
  }
  // The channel took no harm.
  REMOTE_TEST_CLIENT good(port_, certs_.ca_pem(), 3000);
  EXPECT_EQ(good.login_reply(0, "SAMPLE", "WATCHER", "SEEALL1"), 64);
}

TEST(RemoteChannelTls, AServerWithAnUntrustedCertificateIsRefusedByTheClient) {
  TEST_CERTS certs;
  ASSERT_TRUE(certs.ok());
  ASSERT_EQ(::chmod(certs.rogue_key().c_str(), 0600), 0);
  FLWMTR_REMOTE rogue("127.0.0.1", 0, certs.rogue_cert().c_str(), certs.rogue_key().c_str());
  ASSERT_TRUE(rogue.listening()) << rogue.error();
  REMOTE_TEST_CLIENT m(rogue.port(), certs.ca_pem());
  EXPECT_FALSE(m.handshake_ok());
  EXPECT_EQ(m.verify_result(), X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT);
}

TEST(RemoteChannelTls, TheClientRefusesACertificateForAnotherHost) {
  TEST_CERTS certs;
  ASSERT_TRUE(certs.ok());
  ASSERT_EQ(::chmod(certs.server_key().c_str(), 0600), 0);
  // The authority's certificate for elsewhere.test, with the same key.
  FLWMTR_REMOTE other("127.0.0.1", 0, certs.other_host_cert().c_str(), certs.server_key().c_str());
  ASSERT_TRUE(other.listening()) << other.error();
  REMOTE_TEST_CLIENT m(other.port(), certs.ca_pem());
  EXPECT_FALSE(m.handshake_ok());
  EXPECT_EQ(m.verify_result(), X509_V_ERR_IP_ADDRESS_MISMATCH);
}

}  // namespace
