// The engine as an application server: `quarn` started as a process in
// server mode on a fresh copy of the sample over SQLite, answering program
// requests sent with curl on 127.0.0.1 and stopping in order on an admin
// termination with a grace time; in background and in single-context mode.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "base/value/dates.h"
#include "gui/frame/engine_run.h"
#include "platform/rq/rq.h"
#include "request/mrg/reply_out.h"
#include "settings/users/usr_file.h"
#include "settings/users/usr_security.h"
#include "support/const_texts_file.h"
#include "support/curl_reply.h"
#include "support/loopback_port.h"
#include "support/usr_ctx_rig.h"

extern char** environ;

namespace {

constexpr const char* kSuperPassword = "Harbour7kettle";

using loopback::free_port;

using loopback::port_answers;

std::string padded(const std::string& s, size_t n) {
  std::string r = s.substr(0, n);
  r.resize(n, ' ');
  return r;
}

// The users file as the settings layer writes it for a context whose
// settings name it: a new file with its supervisor (the texts of a constant
// file, the password of the settings), then the users (id, password) added
// in one write session.
// iterations: the password hash's count of the users added.
void users_file_write(const std::string& path, const std::vector<std::pair<std::string, std::string>>& users,
                      uint32_t iterations = 1000) {
  USR_CTX_RIG owner;
  CONST_TEXTS_FILE texts;
  texts.set(USR_TEXT_SUPER_ID, "SUPERVISOR").set(USR_TEXT_SUPER_NAME, "System supervisor");
  ASSERT_TRUE(texts.load(owner.context().env)) << texts.error;
  owner.use_path(path);
  owner.super_password(kSuperPassword);
  usr_password_iterations_set(1000);
  USR_SECURITY security(owner.ctx());
  ASSERT_EQ(security.file_open(0, 1), 1);
  security.file_close(0);
  ASSERT_EQ(security.file_open(1, 0), 1);
  std::vector<USR_USER_EL>* list = nullptr;
  ASSERT_EQ(usr_list_load(USR_KIND_USER, usr_dir()->users, &list), 1);
  usr_password_iterations_set(iterations);
  for (const auto& [id, password] : users) {
    USR_USER_EL u = usr_user_blank();
    std::memcpy(u.id, padded(id, 30).data(), 30);
    std::memcpy(u.name, padded("User " + id, 30).data(), 30);
    usr_password_set(u.password, padded(password, 20).data());
    list->push_back(u);
  }
  ASSERT_EQ(usr_list_save(USR_KIND_USER, 1, usr_dir()->users, list), 1);
  ASSERT_EQ(security.file_close(1), 1);
  usr_password_iterations_set(1000);
  usr_file_cache_drop();
}

using curl_run::curl;
using curl_run::REPLY;

class ServerJob : public ::testing::TestWithParam<char> {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/quarn_srv_XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    dir_ = templ;
    for (const char* f : {"sample.db", "sample_orders.kvf"})
      std::filesystem::copy_file(std::string(QUARN_BUILD_DIR "/data/apps/") + f, dir_ + "/" + f);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir_ + "/sample.db").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "UPDATE orders SET Total = 0", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    key_ = "k" + std::to_string(::getpid()) + "x" + std::to_string(free_port()) + "AdminKey";
    {
      std::ofstream k(dir_ + "/admin.key");
      k << key_ << "\n";
    }
    ::chmod((dir_ + "/admin.key").c_str(), 0600);
    port_ = free_port();
    admin_ = free_port();
    while (admin_ == port_) admin_ = free_port();
  }
  void TearDown() override {
    stop_engine();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  // The settings: the sample as application 1 (not started by the frame),
  // the server on 127.0.0.1, its admin listener and key file.
  // server_app: the request server's application as application 2
  // ("Server", its own database).
  void write_settings(char mode, const std::string& extra = "", bool server_app = false) {
    const std::string env = std::string("ActivateRequestsServer = Y\r\n") + "MessagingServer = 127.0.0.1:" +
                            std::to_string(port_) + "\r\n" + "AdminListener = 127.0.0.1:" + std::to_string(admin_) +
                            "\r\n" + "AdminKeyFile = " + dir_ + "/admin.key\r\n" + "UsersPath = " + dir_ +
                            "/usr.dat\r\n" + extra;
    std::string databases;
    if (server_app) {
      for (const char* f : {"server.db", "server_app.kvf"})
        std::filesystem::copy_file(std::string(QUARN_SERVER_APP_DIR "/") + f, dir_ + "/" + f);
      databases = "Server = 5, , , , , " + dir_ + "/server.db\r\n";
    }
    engine_settings_write(dir_, dir_ + "/sample_orders.kvf", dir_ + "/sample.db", env, databases, "QNSQLITE", "");
    if (server_app)
      std::ofstream(dir_ + "/quarn.ini", std::ios::binary | std::ios::app)
          << "System2 = Server," << dir_ << "/SV," << dir_ << "/server_app.kvf,5,Server,,N,N,Y\r\n"
          << "System3 = Writer," << dir_ << "/WR," << QUARN_SERVER_APP_DIR "/writer_app.kvf,5,Server,,N,N,Y\r\n";
    if (mode != 'B') {
      // Single-context mode: "ApplicationStartup" other than 'B'.
      std::string text = slurp(dir_ + "/quarn.ini");
      const std::string from = "ApplicationStartup = B";
      text.replace(text.find(from), from.size(), "ApplicationStartup = N");
      std::ofstream(dir_ + "/quarn.ini", std::ios::binary) << text;
    }
  }
  void start_engine() {
    spawn_engine();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!port_answers(port_) || !port_answers(admin_)) {
      int status = 0;
      ASSERT_EQ(::waitpid(pid_, &status, WNOHANG), 0) << "the engine ended: " << slurp(dir_ + "/engine.out");
      ASSERT_LT(std::chrono::steady_clock::now(), until) << "the server did not listen";
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  // The engine started with the settings of dir_, its output in engine.out.
  void spawn_engine() {
    const std::string ini = "QNENV=" + dir_ + "/quarn.ini";
    const std::string pw = std::string("QNSUPERPWD=") + kSuperPassword;
    std::vector<std::string> env_text{ini, pw};
    for (const std::string& x : engine_env_) env_text.push_back(x);
    auto replaced = [&](const std::string& v) {
      for (const std::string& x : env_text)
        if (v.compare(0, v.find('=') + 1, x, 0, x.find('=') + 1) == 0) return true;
      return false;
    };
    for (char** e = environ; *e; ++e) {
      const std::string v = *e;
      if (replaced(v)) continue;
      env_text.push_back(v);
    }
    std::vector<char*> envp;
    for (auto& s : env_text) envp.push_back(s.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, (dir_ + "/engine.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    posix_spawn_file_actions_addchdir_np(&fa, dir_.c_str());
    std::string exe = QUARN_ENGINE_BINARY;
    char* argv[] = {exe.data(), nullptr};
    ASSERT_EQ(posix_spawn(&pid_, exe.c_str(), &fa, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&fa);
  }
  // The settings file with the text from replaced by to.
  void settings_replace(const std::string& from, const std::string& to) {
    std::string text = slurp(dir_ + "/quarn.ini");
    const size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
    std::ofstream(dir_ + "/quarn.ini", std::ios::binary) << text;
  }
  // Waits at most ms for the engine to end: its exit code, -1 when it
  // did not end (it is then killed).
  int wait_engine(int ms) {
    if (pid_ <= 0) return -1;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      if (std::chrono::steady_clock::now() > until) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    stop_engine();
    return -1;
  }
  void stop_engine() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  std::string url(const std::string& path, bool admin = false) const {
    return "http://127.0.0.1:" + std::to_string(admin ? admin_ : port_) + path;
  }
  std::string login(const std::string& user = "SUPERVISOR", const std::string& password = kSuperPassword) const {
    return "-H 'X-QN-User: " + user + "' -H 'X-QN-Password: " + password + "' ";
  }
  REPLY run_program(const std::string& program, const std::string& more = "") {
    std::string path = "/qn/run/Sample/";
    for (char c : program) path += c == ' ' ? std::string("%20") : std::string(1, c);
    return curl("-X POST " + login() + more + "'" + url(path) + "'");
  }
  REPLY terminate(int grace_ms, const std::string& key, bool admin = true) {
    return curl("-X POST -H 'X-QN-Grace: " + std::to_string(grace_ms) + "' -H 'X-QN-Admin-Key: " + key + "' '" +
                url("/qn/admin/terminate", admin) + "'");
  }
  std::string query_lines(const char* sql) {
    sqlite3* db = nullptr;
    std::string out;
    if (sqlite3_open_v2((dir_ + "/sample.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return out;
    // The engine may be writing: wait for it rather than read nothing.
    sqlite3_busy_timeout(db, 20000);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
    while (st && sqlite3_step(st) == SQLITE_ROW)
      out += std::to_string(sqlite3_column_int64(st, 0)) + " " + std::to_string(sqlite3_column_int64(st, 1)) + "\n";
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
  }
  std::string totals() {
    return nonempty(query_lines("SELECT OrderId, CAST(round(Total * 100) AS INTEGER) FROM orders ORDER BY OrderId"));
  }
  // A comparison of two empty readings would prove nothing.
  static std::string nonempty(const std::string& lines) {
    EXPECT_FALSE(lines.empty()) << "the database could not be read";
    return lines;
  }
  // The sum of each order's lines, computed by SQLite itself.
  std::string line_sums() {
    return nonempty(query_lines(
        "SELECT o.OrderId, (SELECT CAST(round(COALESCE(SUM(l.Qty * l.Price), 0) * 100) AS INTEGER) "
        "FROM order_lines l WHERE l.OrderId = o.OrderId) FROM orders o ORDER BY o.OrderId"));
  }

  // The server's contexts as the admin's context query lists them.
  std::vector<RQ_CTX_ROW> contexts() {
    const std::string admin = "127.0.0.1:" + std::to_string(admin_);
    std::vector<RQ_CTX_ROW> rows;
    const int32_t h = QNReqBuildQueryRequest(1, RQ_QUERY_CONTEXTS, "", "", "127.0.0.1", admin_, "", 0, "", -1);
    QNReqSetAdminKey(h, key_.c_str());
    int32_t rc = 99, count = -1;
    if (QNReqExecuteRequest(h, admin.c_str(), &rc, nullptr, nullptr, 0, &count, nullptr, 0) == 0 && rc == 0) {
      RQ_CTX_ROW row;
      for (int32_t i = 0; QNReqGetQueryCtxResult(h, i, &row); ++i) rows.push_back(row);
      EXPECT_EQ(static_cast<size_t>(count), rows.size());
    }
    QNReqEndRequest(h);
    return rows;
  }

  // The ids of the contexts that run the program (state 'R', its task path)
  // besides those of before, once there are count of them (at most 20 s).
  std::vector<double> running(const std::string& program, size_t count, const std::vector<double>& before = {}) {
    std::vector<double> ids;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
      ids.clear();
      for (const RQ_CTX_ROW& r : contexts())
        if (r.state == 'R' && r.task_path == program &&
            std::find(before.begin(), before.end(), r.context_id) == before.end())
          ids.push_back(r.context_id);
      if (ids.size() >= count || std::chrono::steady_clock::now() > until) return ids;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  // The applications the engine offered its listener's library and the
  // open one, as its admin listener names them.
  RQ_SERVER_APPS apps() {
    RQ_SERVER_APPS out;
    EXPECT_EQ(QNReqGetServerApps(("127.0.0.1:" + std::to_string(admin_)).c_str(), &out), 0);
    return out;
  }

  std::string dir_, key_;
  std::vector<std::string> engine_env_;  // variables the engine gets instead of the test's
  uint16_t port_ = 0, admin_ = 0;
  pid_t pid_ = -1;
};

TEST_P(ServerJob, AnswersAProgramRequestAndStopsOnAnAdminTermination) {
  write_settings(GetParam());
  start_engine();
  ASSERT_NE(totals(), line_sums());
  const REPLY r = run_program("Compute order totals");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.rc(), 0) << r.header("x-qn-message") << "\n" << slurp(dir_ + "/engine.out");
  // A program request without the HTML flag drops its context.
  EXPECT_EQ(r.header("x-qn-ctx-dropped"), "1");
  EXPECT_EQ(r.header("x-qn-seq"), "1");
  EXPECT_EQ(totals(), line_sums());
  EXPECT_NE(totals().find("1 359109\n"), std::string::npos) << totals();
  // A second request is served as well, by a new session.
  EXPECT_EQ(run_program("Compute order totals").rc(), 0);
  EXPECT_EQ(totals(), line_sums());
  // The termination: refused on the public listener and with a wrong key,
  // then taken with its grace time from the admin listener.
  EXPECT_EQ(terminate(500, key_, false).status, 403);
  EXPECT_EQ(terminate(500, "not-the-key").status, 403);
  EXPECT_TRUE(port_answers(port_));
  const auto asked = std::chrono::steady_clock::now();
  const REPLY t = terminate(500, key_);
  EXPECT_EQ(t.status, 200);
  EXPECT_EQ(t.rc(), 0);
  EXPECT_EQ(wait_engine(20000), 0) << slurp(dir_ + "/engine.out");
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(10));
  EXPECT_FALSE(port_answers(port_));
  EXPECT_EQ(totals(), line_sums());
}

// "MessagingServer" naming a servers-list entry of kind 0: the start stops
// the server at once with -205. The engine shows why ("The broker
// stopped." with the code) on standard error and in the error log and,
// with no window to keep it running, ends by itself with exit code 1.
TEST_P(ServerJob, ABrokerEntryOfKindZeroStopsTheServerAndTheEngine) {
  write_settings(GetParam());
  const std::string address = "127.0.0.1:" + std::to_string(port_);
  settings_replace("MessagingServer = " + address, "MessagingServer = Nowhere");
  settings_replace("DEFAULT = 1,NONE\r\n", "DEFAULT = 1,NONE\r\nNowhere = 1," + address + ",,,,,0\r\n");
  spawn_engine();
  const int code = wait_engine(60000);
  const std::string output = slurp(dir_ + "/engine.out");
  EXPECT_EQ(code, 1) << output;
  EXPECT_NE(output.find("quarn: The broker stopped. (-205)\n"), std::string::npos) << output;
  EXPECT_NE(slurp(dir_ + "/qnerror.log").find("The broker stopped. (-205)"), std::string::npos)
      << slurp(dir_ + "/qnerror.log");
  EXPECT_FALSE(port_answers(port_));
}

// The activity log names the broker the server registers with and times
// each request it completes (never longer than the requester waited).
TEST_P(ServerJob, TheActivityLogNamesTheBrokerAndTimesEachRequest) {
  const std::string log = dir_ + "/activity.log";
  write_settings(GetParam(), "LoadMonitor = Y\r\nMonitor2File = " + log + "\r\n");
  start_engine();
  const auto sent = std::chrono::steady_clock::now();
  EXPECT_EQ(run_program("Compute order totals").rc(), 0);
  const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
  EXPECT_EQ(terminate(100, key_).status, 200);
  EXPECT_EQ(wait_engine(20000), 0) << slurp(dir_ + "/engine.out");
  const std::string text = slurp(log);
  EXPECT_NE(text.find("Messaging server: 127.0.0.1:" + std::to_string(port_)), std::string::npos) << text;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(text, m, std::regex("Completed Request (\\S+) \\(([0-9]+\\.[0-9][0-9]) seconds\\)")))
      << text;
  EXPECT_NE(text.find("Started Request " + m[1].str()), std::string::npos) << text;
  EXPECT_LE(std::stod(m[2].str()), waited + 0.01) << text;
}

// The answers of requests the server refuses or cannot serve.
TEST_P(ServerJob, RefusedRequestsGetTheirCodes) {
  write_settings(GetParam());
  start_engine();
  struct CASE {
    const char* what;
    std::string args;
    int rc;
    const char* message;
    bool opens;  // the application is opened (its main program runs)
  };
  const std::string run = url("/qn/run/Sample/Compute%20order%20totals");
  const std::vector<CASE> cases = {
      {"no user name", "-X POST '" + run + "'", -133, "", false},
      {"a wrong password", "-X POST " + login("SUPERVISOR", "wrong") + "'" + run + "'", -133, "", false},
      {"an unknown application", "-X POST " + login() + "'" + url("/qn/run/Nope/Compute%20order%20totals") + "'",
       -130, "", false},
      {"an unknown program", "-X POST " + login() + "'" + url("/qn/run/Sample/No%20such%20program") + "'", -131, "", true},
      {"a context that does not exist",
       "-X POST " + login() + "-H 'X-QN-Ctx: 4294967999' -b 'QNTOKEN=00112233445566778899aabbccddeeff' '" + run + "'",
       -138, "Context Lost", false},
  };
  for (const CASE& c : cases) {
    const REPLY r = curl(c.args);
    EXPECT_EQ(r.status, 200) << c.what;
    EXPECT_EQ(r.rc(), c.rc) << c.what << ": " << r.header("x-qn-message");
    if (*c.message) {
      EXPECT_EQ(r.header("x-qn-message"), c.message) << c.what;
    }
    // Until a request opens the application, nothing ran.
    if (!c.opens && totals() != line_sums()) {
      EXPECT_EQ(query_lines("SELECT COUNT(*), 0 FROM orders WHERE Total <> 0"), "0 0\n") << c.what;
    }
  }
  EXPECT_EQ(terminate(100, key_).status, 200);
  EXPECT_EQ(wait_engine(20000), 0) << slurp(dir_ + "/engine.out");
}

// A batch program ends with its request, so its context goes even for an
// HTML request; the id it had is not served again. The session cookie's
// flags, the Origin check of a POST, and the termination's grace time.
TEST_P(ServerJob, AnHtmlRequestOfABatchProgramEndsItsContext) {
  write_settings(GetParam());
  start_engine();
  const REPLY first = run_program("Compute order totals", "-H 'X-QN-Flags: 9' ");
  ASSERT_EQ(first.rc(), 0) << first.header("x-qn-message");
  EXPECT_EQ(first.header("x-qn-ctx-dropped"), "1");
  const std::string ctx = first.header("x-qn-ctx");
  ASSERT_FALSE(ctx.empty());
  EXPECT_EQ(ctx[0], '-');
  // The session cookie: HttpOnly and SameSite=Strict; on loopback not Secure.
  const std::string cookie = first.header("set-cookie");
  ASSERT_EQ(cookie.rfind("QNTOKEN=", 0), 0u) << cookie;
  EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
  EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos);
  EXPECT_EQ(cookie.find("Secure"), std::string::npos);
  const std::string token = cookie.substr(0, cookie.find(';'));
  // The dropped context, by its id and by its id negated, with its token.
  for (const std::string& id : {ctx.substr(1), ctx}) {
    const REPLY again = run_program("Compute order totals", "-H 'X-QN-Ctx: " + id + "' -b '" + token + "' ");
    EXPECT_EQ(again.rc(), -138) << id;
    EXPECT_EQ(again.header("x-qn-message"), "Context Lost") << id;
  }
  // A POST from another site's page is refused; from the server's own, served.
  EXPECT_EQ(run_program("Compute order totals", "-H 'Origin: http://evil.example' ").status, 403);
  const std::string own = "-H 'Origin: http://127.0.0.1:" + std::to_string(port_) + "' ";
  EXPECT_EQ(run_program("Compute order totals", own).rc(), 0);
  EXPECT_EQ(totals(), line_sums());
  // The termination ends the server at once, without its grace time: in
  // background mode no context is left, in single-context mode the default
  // context does not keep its main program per application.
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(terminate(10000, key_).status, 200);
  EXPECT_EQ(wait_engine(20000), 0) << slurp(dir_ + "/engine.out");
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(8000));
}

// "AnonymousUser" names the user a request without a user name logs in.
TEST_P(ServerJob, AnonymousUserServesRequestsWithoutAUserName) {
  write_settings(GetParam(), "AnonymousUser = SUPERVISOR\r\n");
  start_engine();
  const REPLY r = curl("-X POST -H 'X-QN-Password: " + std::string(kSuperPassword) + "' '" +
                       url("/qn/run/Sample/Compute%20order%20totals") + "'");
  EXPECT_EQ(r.rc(), 0) << r.header("x-qn-message");
  EXPECT_EQ(totals(), line_sums());
  EXPECT_EQ(terminate(100, key_).status, 200);
  EXPECT_EQ(wait_engine(20000), 0);
}

// Every reply names the engine (its instance, which the context ids carry);
// the context query is the admin listener's, with the key.
// A "QUARN_COMMS" entry of kind 2 names the port the engine's listener
// binds: the server answers there and not on the port of "MessagingServer".
TEST_P(ServerJob, TheCommunicationsEntryOfKindTwoNamesTheListenersPort) {
  write_settings(GetParam());
  uint16_t local = free_port();
  while (local == port_ || local == admin_) local = free_port();
  std::ofstream(dir_ + "/quarn.ini", std::ios::binary | std::ios::app)
      << "[QUARN_COMMS]\r\nNONE = 1, 30, 9\r\nTCPIP = 2, 30, " << local << "\r\n";
  spawn_engine();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!port_answers(local) || !port_answers(admin_)) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid_, &status, WNOHANG), 0) << "the engine ended: " << slurp(dir_ + "/engine.out");
    ASSERT_LT(std::chrono::steady_clock::now(), until) << "the server did not listen on " << local;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_FALSE(port_answers(port_));
  const uint16_t configured = port_;
  port_ = local;
  const REPLY r = run_program("Compute order totals");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.rc(), 0) << r.header("x-qn-message") << "\n" << slurp(dir_ + "/engine.out");
  EXPECT_EQ(totals(), line_sums());
  EXPECT_EQ(terminate(500, key_).rc(), 0);
  EXPECT_EQ(wait_engine(20000), 0) << slurp(dir_ + "/engine.out");
  EXPECT_FALSE(port_answers(configured));
}

TEST_P(ServerJob, RepliesNameTheEngineAndTheAdminQueriesTheContexts) {
  write_settings(GetParam(), "EngineInstance = 7\r\n");
  start_engine();
  const REPLY r = run_program("Compute order totals");
  EXPECT_EQ(r.rc(), 0) << r.header("x-qn-message");
  EXPECT_EQ(r.header("x-qn-engine"), "7");
  const double ctx = std::strtod(r.header("x-qn-ctx").c_str(), nullptr);
  EXPECT_EQ(static_cast<int64_t>(-ctx) >> 32, 7) << r.header("x-qn-ctx");
  const REPLY lost = run_program("Compute order totals",
                                 "-H 'X-QN-Ctx: 30064771999' -b 'QNTOKEN=00112233445566778899aabbccddeeff' ");
  EXPECT_EQ(lost.rc(), -138);
  EXPECT_EQ(lost.header("x-qn-engine"), "7");
  struct ANSWER {
    int32_t sent = 99, rc = 99, count = -1;
    double id = 0;
    std::vector<std::string> texts;
    std::vector<RQ_CTX_ROW> rows;
  };
  // The list (end_id 0, with a filter the server must not read as an id),
  // or the end of the context end_id.
  auto query = [&](uint16_t port, const std::string& key, double end_id) {
    ANSWER a;
    const std::string address = "127.0.0.1:" + std::to_string(port);
    const int32_t h = end_id != 0 ? QNReqBuildQueryRequest(1, RQ_QUERY_CONTEXT_TERMINATE, "", "", "127.0.0.1", port,
                                                           "", 0, "", end_id)
                                  : QNReqBuildQueryRequest(1, RQ_QUERY_CONTEXTS, "", "", "127.0.0.1", port, "", 0,
                                                           "SUPERVISOR", -1);
    EXPECT_GE(h, 0);
    if (!key.empty()) QNReqSetAdminKey(h, key.c_str());
    int32_t result = 0;
    a.sent = QNReqExecuteRequest(h, address.c_str(), &a.rc, &result, nullptr, 0, &a.count, nullptr, 0);
    QNReqGetReplyContext(h, &a.id, nullptr, nullptr, nullptr);
    MRG_ARG item;
    for (int32_t i = 0; QNReqGetServiceRequestResult(h, i, &item); ++i) a.texts.emplace_back(item.data, item.length);
    RQ_CTX_ROW row;
    for (int32_t i = 0; QNReqGetQueryCtxResult(h, i, &row); ++i) a.rows.push_back(row);
    QNReqEndRequest(h);
    return a;
  };
  // Refused without the key and on the public listener.
  EXPECT_EQ(query(admin_, "", 0).sent, RQ_ERR_NOT_ALLOWED);
  EXPECT_EQ(query(admin_, "not-the-key", 0).sent, RQ_ERR_NOT_ALLOWED);
  EXPECT_EQ(query(port_, key_, 0).sent, RQ_ERR_NOT_ALLOWED);
  const ANSWER list = query(admin_, key_, 0);
  ASSERT_EQ(list.sent, 0);
  EXPECT_EQ(list.rc, 0);
  EXPECT_LT(list.id, 0);  // the query's context goes with it
  if (GetParam() == 'B') {
    // The program requests dropped their contexts: the query's own is the
    // one left, running, with no user and no task.
    char own[32];
    std::snprintf(own, sizeof own, "%.0f", -list.id);
    ASSERT_EQ(list.texts.size(), 6u);
    EXPECT_EQ(list.texts[0], own);
    EXPECT_EQ(list.texts[2], "");
    EXPECT_EQ(list.texts[3], "");
    EXPECT_EQ(list.texts[4], "R");
    EXPECT_EQ(list.texts[5], "00:00:00");
    ASSERT_EQ(list.rows.size(), 1u);
    EXPECT_EQ(list.rows[0].context_id, -list.id);
    EXPECT_EQ(list.rows[0].id, own);
    EXPECT_EQ(list.rows[0].state, 'R');
    EXPECT_EQ(list.rows[0].since, "00:00:00");
  } else {
    // The default context is the single-context server's only one.
    EXPECT_TRUE(list.texts.empty());
  }
  EXPECT_EQ(static_cast<size_t>(list.count), list.rows.size());
  // Over plain HTTP: the query's context goes with it; in single-context
  // mode it opens no session on the default context (no session token).
  const REPLY raw = curl("-X POST -H 'X-QN-Admin-Key: " + key_ + "' '" + url("/qn/admin/query", true) + "'");
  EXPECT_EQ(raw.status, 200);
  EXPECT_EQ(raw.rc(), 0);
  EXPECT_EQ(raw.header("x-qn-ctx").rfind('-', 0), 0u) << raw.header("x-qn-ctx");
  if (GetParam() != 'B') {
    EXPECT_EQ(raw.header("set-cookie"), "");
    EXPECT_EQ(raw.header("x-qn-seq"), "0");
  }
  // Ending a context that is not there.
  const ANSWER none = query(admin_, key_, 30064771999.0);
  EXPECT_EQ(none.sent, 0);
  EXPECT_EQ(none.rc, -197);
  EXPECT_EQ(none.count, 0);
  EXPECT_EQ(run_program("Compute order totals").rc(), 0);
  EXPECT_EQ(totals(), line_sums());
  EXPECT_EQ(terminate(100, key_).status, 200);
  EXPECT_EQ(wait_engine(20000), 0) << slurp(dir_ + "/engine.out");
}

// One raw exchange on a fresh connection: what came back within 10 s.
std::string raw_exchange(uint16_t port, const std::string& bytes) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval tv{10, 0};
  ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string out;
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = ::send(s, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    char buf[4096];
    ssize_t n;
    while ((n = ::recv(s, buf, sizeof buf, 0)) > 0) {
      out.append(buf, static_cast<size_t>(n));
      if (out.find("\r\n\r\n") != std::string::npos) break;
    }
  }
  ::close(s);
  return out;
}

// A number of a process's status ("VmRSS:" in kB, "Threads:"), -1 when
// it cannot be read.
long process_status(pid_t pid, const std::string& key) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + key.size());
  return -1;
}

long resident_kb(pid_t pid) { return process_status(pid, "VmRSS:"); }

// One request of a session: "Log request" with the tag, under the user;
// what the requester got back (the return value: the user and the tag the
// engine saw).
struct LOGGED {
  int32_t sent = 99, status = 99, second = 99;
  std::string value, message;
};
// One request of the server application's program under the user, with
// the arguments given (type and bytes, in order): what the requester got
// back.
LOGGED service_request(uint16_t port, const std::string& user, const std::string& password, const char* program,
                       std::vector<std::pair<int8_t, std::string>> items) {
  LOGGED out;
  const std::string address = "127.0.0.1:" + std::to_string(port);
  const int32_t h = QNReqBuildServiceRequestEx(1, -1, 0, "Server", program, 0,
                                               RQ_FLAG_RESULTS | RQ_FLAG_RETURN_VALUE, user.c_str(),
                                               password.c_str(), "", 60000, 0, 0, address.c_str(), "Server");
  if (h < 0) return out;
  for (auto& [type, text] : items) {
    MRG_ARG arg;
    arg.data = text.data();
    arg.length = static_cast<uint32_t>(text.size());
    arg.type = type;
    QNReqAddArg(h, &arg);
  }
  int32_t count = 0;
  char message[512] = {};
  out.sent = QNReqExecuteRequest(h, address.c_str(), &out.status, &out.second, nullptr, 0, &count, message,
                                 sizeof message);
  out.message = message;
  MRG_ARG item;
  if (QNReqGetServiceRequestResult(h, 0, &item)) out.value.assign(item.data, item.length);
  while (!out.value.empty() && (out.value.back() == ' ' || out.value.back() == '\0')) out.value.pop_back();
  QNReqEndRequest(h);
  return out;
}

LOGGED log_request(uint16_t port, const std::string& user, const std::string& password, const std::string& tag,
                   const char* program = "Log request") {
  return service_request(port, user, password, program, {{1, tag}});
}

// One request of the server application's program under the supervisor:
// its parameter, then the named arguments (a name entry, then its value).
LOGGED named_request(uint16_t port, const char* program, const std::vector<std::pair<std::string, std::string>>& args) {
  std::vector<std::pair<int8_t, std::string>> items{{1, "p"}};
  for (const auto& [name, value] : args) {
    items.emplace_back(0, name);
    items.emplace_back(1, value);
  }
  return service_request(port, "SUPERVISOR", kSuperPassword, program, std::move(items));
}

// One request of application app's program with a serialised (type-10)
// argument, under the supervisor: the status the server answered (its
// message into message), or 99 when the request could not be built or
// sent.
int32_t serialised_request(uint16_t port, const char* app, const char* program, uint32_t flags,
                           std::string* message = nullptr) {
  const std::string address = "127.0.0.1:" + std::to_string(port);
  const int32_t h = QNReqBuildServiceRequestEx(1, -1, 0, app, program, 0, flags, "SUPERVISOR", kSuperPassword, "",
                                               20000, 0, 0, address.c_str(), app);
  if (h < 0) return 99;
  char blob[] = "\xac\xed\x00\x05sr";
  MRG_ARG arg;
  arg.data = blob;
  arg.length = sizeof blob - 1;
  arg.type = 10;
  QNReqAddArg(h, &arg);
  int32_t status = 0, result = 0, count = 0;
  char text[512] = {};
  if (QNReqExecuteRequest(h, address.c_str(), &status, &result, nullptr, 0, &count, text, sizeof text) != 0)
    status = 99;
  if (message) *message = text;
  QNReqEndRequest(h);
  return status;
}

// The applications the engine offers go to the library with the start, in
// list order; the open one is the frame's current application: none at the
// start. In single-context mode a request opens its application in the
// frame, which names it; background contexts open theirs in their own
// stacks and the frame's stays none. An application the list did not offer
// (one a program added to the settings) is refused: message 2207 with -35.
TEST_P(ServerJob, TheLibraryNamesTheOfferedApplicationsAndTheOpenOne) {
  write_settings(GetParam(), "", true);
  start_engine();
  RQ_SERVER_APPS a = apps();
  EXPECT_EQ(a.offered, (std::vector<std::string>{"Sample", "Server", "Writer"}));
  EXPECT_EQ(a.current, 0);
  EXPECT_EQ(a.opened, "");
  const LOGGED first = log_request(port_, "SUPERVISOR", kSuperPassword, "first");
  EXPECT_EQ(first.status, 0) << first.message;
  a = apps();
  EXPECT_EQ(a.opened, GetParam() == 'B' ? "" : "Server") << slurp(dir_ + "/engine.out");
  EXPECT_EQ(a.offered.size(), 3u);
  const REPLY r = run_program("Compute order totals");
  EXPECT_EQ(r.rc(), 0) << r.header("x-qn-message");
  EXPECT_EQ(apps().opened, GetParam() == 'B' ? "" : "Sample");
  // A fourth application added by a program: the list the library holds
  // does not offer it.
  const std::string line = "System4=Extra," + dir_ + "/EX," + dir_ + "/server_app.kvf,5,Server,,N,N,Y";
  const LOGGED put = service_request(port_, "SUPERVISOR", kSuperPassword, "Offer application", {{1, line}});
  EXPECT_EQ(put.status, 0) << put.message;
  EXPECT_EQ(put.value, "put");
  EXPECT_EQ(apps().offered.size(), 3u);
  if (GetParam() != 'B') {
    const std::string address = "127.0.0.1:" + std::to_string(port_);
    const int32_t h = QNReqBuildServiceRequestEx(1, -1, 0, "Extra", "Silent", 0, RQ_FLAG_RESULTS, "SUPERVISOR",
                                                 kSuperPassword, "", 60000, 0, 0, address.c_str(), "Extra");
    MRG_ARG arg;
    char p[] = "p";
    arg.data = p;
    arg.length = 1;
    arg.type = 1;
    QNReqAddArg(h, &arg);
    int32_t status = 99, second = 99, count = 0;
    char message[512] = {};
    EXPECT_EQ(QNReqExecuteRequest(h, address.c_str(), &status, &second, nullptr, 0, &count, message, sizeof message),
              0);
    QNReqEndRequest(h);
    const std::string shown = std::string(message) + "\n" + slurp(dir_ + "/engine.out");
    EXPECT_NE(shown.find("The broker did not accept the application. (-35)"), std::string::npos)
        << status << " " << second << " " << shown;
    // The refusal changes nothing else: the close of the application
    // before was taken, so none is named.
    EXPECT_EQ(apps().opened, "");
  }
  EXPECT_EQ(terminate(500, key_).rc(), 0);
  EXPECT_NE(wait_engine(20000), -1) << slurp(dir_ + "/engine.out");
}

// A first call's "SILENT" argument (any case) is the context parameter
// "SILENT" while it runs, and is gone after it: the next call without one
// reads nothing (in single-context mode the same default context serves
// it).
TEST_P(ServerJob, AFirstCallsSilentArgumentIsAContextParameterWhileItRuns) {
  write_settings(GetParam(), "", true);
  start_engine();
  struct CASE {
    std::vector<std::pair<std::string, std::string>> args;
    std::string value;
  };
  const CASE cases[] = {
      {{{"SILENT", "Y"}}, "silent <Y>"},
      {{}, "silent <>"},
      {{{"Other", "1"}, {"silent", "quiet  "}}, "silent <quiet>"},
      {{{"Other", "1"}}, "silent <>"},
  };
  for (const CASE& c : cases) {
    const LOGGED r = named_request(port_, "Silent", c.args);
    EXPECT_EQ(r.sent, 0);
    EXPECT_EQ(r.status, 0) << r.message << "\n" << slurp(dir_ + "/engine.out");
    EXPECT_EQ(r.value, c.value) << slurp(dir_ + "/engine.out");
  }
}

// With the monitor on, a background server logs who sent each request and
// from where: "REMOTE_HOST", else "REMOTE_ADDR" (the host cut to 15
// characters; the search ends at "REMOTE_HOST", so an address after an
// empty host is not seen); a request naming neither still names its user.
// Single-context mode logs no such event.
TEST_P(ServerJob, TheMonitorLogsTheUserAndHostOfEachRequest) {
  const std::string log = dir_ + "/activity.log";
  write_settings(GetParam(), "LoadMonitor = Y\r\nMonitor2File = " + log + "\r\n", true);
  start_engine();
  struct CASE {
    std::vector<std::pair<std::string, std::string>> args;
    std::string host;
  };
  const CASE cases[] = {
      {{{"REMOTE_HOST", "client7"}, {"REMOTE_ADDR", "10.0.0.7"}}, "client7"},
      {{{"remote_addr", "10.0.0.8  "}}, "10.0.0.8"},
      {{{"REMOTE_ADDR", "10.0.0.9"}, {"REMOTE_HOST", ""}}, "10.0.0.9"},
      {{{"REMOTE_HOST", ""}, {"REMOTE_ADDR", "10.0.0.10"}}, ""},
      {{{"REMOTE_HOST", "a-very-long-host.example"}}, "a-very-long-hos"},
  };
  for (const CASE& c : cases) EXPECT_EQ(named_request(port_, "Silent", c.args).status, 0);
  EXPECT_EQ(named_request(port_, "Silent", {}).status, 0);
  EXPECT_EQ(terminate(100, key_).status, 200);
  EXPECT_EQ(wait_engine(20000), 0) << slurp(dir_ + "/engine.out");
  const std::string text = slurp(log);
  std::vector<std::string> seen;
  const std::regex line("Received request from User : (.*) on Host : (.*)");
  for (std::sregex_iterator m(text.begin(), text.end(), line), end; m != end; ++m)
    seen.push_back((*m)[1].str() + "|" + (*m)[2].str());
  std::vector<std::string> expected;
  if (GetParam() == 'B') {
    for (const CASE& c : cases) expected.push_back(padded("SUPERVISOR", 30) + "|" + c.host);
    expected.push_back(padded("SUPERVISOR", 30) + "|");
  }
  EXPECT_EQ(seen, expected) << text;
}

// Single-context mode: between requests the request loop tells the broker
// what the engine does, and stays in place (every later request is
// served): idle at the top before the first request (state 3, the
// broker's code 1); once a request opened the application, its main
// program is a task level under which the requests run (state 4, code 2).
// The background server reports nothing of the kind.
TEST_P(ServerJob, TheSingleContextLoopReportsTheEngineStateBetweenRequests) {
  write_settings(GetParam(), "", true);
  start_engine();
  // The state is read from the admin listener.
  const std::string address = "127.0.0.1:" + std::to_string(admin_);
  const bool single = GetParam() != 'B';
  auto state = [&] {
    int32_t code = -99;
    double id = 0;
    EXPECT_EQ(QNReqGetServerState(address.c_str(), &code, &id), 0);
    return code;
  };
  // Each report comes with the loop's run at the next event.
  auto settles_at = [&](int32_t expected) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (state() != expected && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return state();
  };
  EXPECT_EQ(settles_at(single ? 1 : 0), single ? 1 : 0);
  for (int i = 0; i < 3; ++i) {
    const LOGGED r = named_request(port_, "Silent", {});
    EXPECT_EQ(r.status, 0) << r.message;
    EXPECT_EQ(r.value, "silent <>");
    EXPECT_EQ(settles_at(single ? 2 : 0), single ? 2 : 0) << slurp(dir_ + "/engine.out");
  }
}

// Two sessions log in at the same time: each user's password hash (of a
// count that makes it take a noticeable time) is derived outside the application
// lock, so two first requests of two users sent at once are answered in
// about the time of one; one after the other the second would wait a whole
// hash more.
TEST_P(ServerJob, LoginsOfTwoSessionsRunAtTheSameTime) {
  if (GetParam() != 'B') GTEST_SKIP() << "single-context mode serves one request at a time";
  const std::vector<std::pair<std::string, std::string>> users{
      {"HASHA", "PWHASHA"}, {"HASHB", "PWHASHB"}, {"HASHC", "PWHASHC"}, {"HASHD", "PWHASHD"},
      {"HASHE", "PWHASHE"}, {"HASHF", "PWHASHF"}, {"HASHG", "PWHASHG"}};
  // A count that makes a hash take a noticeable time (about half a second).
  constexpr uint32_t kIterations = USR_MAX_ITERATIONS / 2;
  users_file_write(dir_ + "/usr.dat", users, kIterations);
  // One hash's time, derived here.
  usr_password_iterations_set(kIterations);
  USR_USER_EL probe = usr_user_blank();
  const auto derive = std::chrono::steady_clock::now();
  usr_password_set(probe.password, padded("PWPROBE", 20).data());
  const double hash = std::chrono::duration<double>(std::chrono::steady_clock::now() - derive).count();
  usr_password_iterations_set(1000);
  write_settings(GetParam(), "", true);
  start_engine();
  ASSERT_EQ(log_request(port_, "SUPERVISOR", kSuperPassword, "warm").status, 0);
  auto seconds_since = [](std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
  };
  const auto one = std::chrono::steady_clock::now();
  const LOGGED alone = log_request(port_, "HASHG", "PWHASHG", "alone");
  const double alone_took = seconds_since(one);
  ASSERT_EQ(alone.status, 0) << alone.message;
  EXPECT_EQ(alone.value, "HASHG/alone");
  // The quickest of three pairs: a loaded machine may delay one of them.
  double pair_took = 1e9;
  for (size_t pair = 0; pair < 3; ++pair) {
    LOGGED first, second;
    const std::string& a = users[pair * 2].first;
    const std::string& b = users[pair * 2 + 1].first;
    const auto both = std::chrono::steady_clock::now();
    std::thread t1([&] { first = log_request(port_, a, users[pair * 2].second, "one"); });
    std::thread t2([&] { second = log_request(port_, b, users[pair * 2 + 1].second, "two"); });
    t1.join();
    t2.join();
    pair_took = std::min(pair_took, seconds_since(both));
    EXPECT_EQ(first.status, 0) << first.message;
    EXPECT_EQ(second.status, 0) << second.message;
    EXPECT_EQ(first.value, a + "/one");
    EXPECT_EQ(second.value, b + "/two");
  }
  std::printf("one login %.2f s, two at once %.2f s, one hash %.2f s\n", alone_took, pair_took, hash);
  if (pair_took >= alone_took + hash / 2) {
    // Too slow: shown a fault only when this machine can derive two hashes
    // at once right now (a loaded machine runs them one after the other).
    auto derive_pair = [&] {
      usr_password_iterations_set(kIterations);
      const auto start = std::chrono::steady_clock::now();
      std::thread h1([] { USR_USER_EL u = usr_user_blank(); usr_password_set(u.password, padded("PWONE", 20).data()); });
      std::thread h2([] { USR_USER_EL u = usr_user_blank(); usr_password_set(u.password, padded("PWTWO", 20).data()); });
      h1.join();
      h2.join();
      usr_password_iterations_set(1000);
      return seconds_since(start);
    };
    const double local_pair = std::min(derive_pair(), derive_pair());
    if (local_pair > hash * 1.5) {
      EXPECT_EQ(terminate(100, key_).status, 200);
      EXPECT_EQ(wait_engine(20000), 0) << slurp(dir_ + "/engine.out");
      GTEST_SKIP() << "two hashes at once took " << local_pair << " s here against " << hash
                   << " s for one: the machine runs no two at once now";
    }
  }
  EXPECT_LT(pair_took, alone_took + hash / 2) << "one login " << alone_took << " s, two at once " << pair_took
                                              << " s, one hash " << hash << " s";
  EXPECT_EQ(terminate(100, key_).status, 200);
  EXPECT_EQ(wait_engine(20000), 0) << slurp(dir_ + "/engine.out");
}

// A request whose program fails to write (a repeated unique key) says so in
// its result code, with the database's text; the row written first stays,
// and the server serves on.
TEST_P(ServerJob, AFailedInsertIsAnsweredAsAFailure) {
  write_settings(GetParam(), "", true);
  start_engine();
  auto rows = [&] {
    std::string out;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2((dir_ + "/server.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return out;
    sqlite3_busy_timeout(db, 20000);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT rtrim(Tag), rtrim(Who) FROM uniqlog ORDER BY Tag", -1, &st, nullptr);
    while (st && sqlite3_step(st) == SQLITE_ROW)
      out += std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))) + "/" +
             reinterpret_cast<const char*>(sqlite3_column_text(st, 1)) + "\n";
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
  };
  auto insert = [&](const std::string& tag) { return log_request(port_, "SUPERVISOR", kSuperPassword, tag, "Insert unique"); };
  const LOGGED first = insert("A1");
  EXPECT_EQ(first.sent, 0);
  EXPECT_EQ(first.status, 0) << first.message << "\n" << slurp(dir_ + "/engine.out");
  EXPECT_EQ(rows(), "A1/SUPERVISOR\n");
  const LOGGED again = insert("A1");
  EXPECT_EQ(again.sent, 0);
  EXPECT_EQ(again.status, -137) << again.message;
  EXPECT_EQ(again.second, REPLY_OUT_DATA_ERROR) << again.message;
  EXPECT_NE(again.message.find("UNIQUE"), std::string::npos) << again.message;
  EXPECT_EQ(rows(), "A1/SUPERVISOR\n");
  const LOGGED other = insert("B2");
  EXPECT_EQ(other.status, 0) << other.message;
  EXPECT_EQ(other.message, "");
  EXPECT_EQ(rows(), "A1/SUPERVISOR\nB2/SUPERVISOR\n");
  EXPECT_EQ(terminate(100, key_).status, 200);
  EXPECT_EQ(wait_engine(20000), 0) << slurp(dir_ + "/engine.out");
}

// A data file that cannot be opened fails its request: -137 with the
// database error's code and the engine's text, never 0 with nothing
// written; the server serves on.
TEST_P(ServerJob, ADataFileThatCannotBeOpenedFailsTheRequest) {
  write_settings(GetParam(), "", true);
  {
    // The request log is a view the engine cannot write through.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir_ + "/server.db").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "DROP TABLE IF EXISTS reqlog; CREATE VIEW reqlog AS SELECT 1 AS x", nullptr, nullptr,
                           nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  start_engine();
  const LOGGED failed = log_request(port_, "SUPERVISOR", kSuperPassword, "V1");
  EXPECT_EQ(failed.sent, 0);
  EXPECT_EQ(failed.status, -137) << failed.message << "\n" << slurp(dir_ + "/engine.out");
  EXPECT_EQ(failed.second, REPLY_OUT_DATA_ERROR) << failed.message;
  EXPECT_NE(failed.message.find("Request log"), std::string::npos) << failed.message;
  EXPECT_EQ(failed.value, "");
  const LOGGED echo = log_request(port_, "SUPERVISOR", kSuperPassword, "41", "Echo");
  EXPECT_EQ(echo.status, 0) << echo.message;
  EXPECT_EQ(terminate(100, key_).status, 200);
  EXPECT_EQ(wait_engine(20000), 0) << slurp(dir_ + "/engine.out");
}

// An application's own error message fails its request: -137, the
// message's code as the second status, and its text; a warning does not.
// The next request of the server is served as before.
TEST_P(ServerJob, AnApplicationsErrorMessageIsAnsweredAsAFailure) {
  write_settings(GetParam(), "", true);
  start_engine();
  struct CASE {
    const char* program;
    int32_t status, second;
    const char* message;  // null: not compared
  };
  const std::vector<CASE> cases = {
      {"Refuse", RQ_ERR_APPLICATION, REPLY_OUT_APP_ERROR, "Order <A7> refused"},
      {"Log request", 0, 0, ""},
      {"Warn", 0, 0, ""},
      // The text went to the status line; the request failed all the same.
      {"Refuse on status", RQ_ERR_APPLICATION, REPLY_OUT_APP_ERROR, nullptr},
      {"Log request", 0, 0, ""},
  };
  for (const CASE& c : cases) {
    const LOGGED l = log_request(port_, "SUPERVISOR", kSuperPassword, "A7", c.program);
    EXPECT_EQ(l.sent, 0) << c.program;
    EXPECT_EQ(l.status, c.status) << c.program << ": " << l.message << "\n" << slurp(dir_ + "/engine.out");
    EXPECT_EQ(l.second, c.second) << c.program;
    if (c.message) {
      EXPECT_EQ(l.message, c.message) << c.program;
    }
    if (c.status != 0) {
      EXPECT_EQ(l.value, "") << c.program << ": a failed request sends no results";
    }
  }
  // An HTML request takes the text escaped, ending with "<BR>".
  const REPLY h = curl("-X POST " + login() + "-H 'X-QN-Flags: 9' '" + url("/qn/run/Server/Refuse") + "'");
  EXPECT_EQ(h.status, 200);
  EXPECT_EQ(h.rc(), RQ_ERR_APPLICATION) << h.header("x-qn-message");
  EXPECT_EQ(h.header("x-qn-rc2"), std::to_string(REPLY_OUT_APP_ERROR));
  EXPECT_EQ(h.header("x-qn-message"), "Order &lt;&gt; refused<BR>");
  EXPECT_EQ(terminate(100, key_).status, 200);
  EXPECT_EQ(wait_engine(20000), 0) << slurp(dir_ + "/engine.out");
}

// An output file the program cannot produce fails its request: its open
// (a name in a missing folder) or the replacement at its close (the name is
// a folder) is answered -137 with the error's code and the text the engine
// shows, never 0; the server serves on and ends with exit code 0.
TEST_P(ServerJob, AnOutputFileThatCannotBeWrittenFailsTheRequest) {
  write_settings(GetParam(), "", true);
  start_engine();
  const std::string out = dir_ + "/out";
  std::filesystem::create_directory(out);
  std::filesystem::create_directory(out + "/taken");
  std::ofstream(out + "/taken/inside.txt") << "kept\n";
  struct CASE {
    const char* what;
    std::string path;
    bool written;
  };
  const std::vector<CASE> cases = {
      {"a file in a folder that exists", out + "/first.txt", true},
      {"a name in a missing folder", dir_ + "/gone/lost.txt", false},
      {"a name that is a folder", out + "/taken", false},
      {"the next request", out + "/second.txt", true},
  };
  for (const CASE& c : cases) {
    const LOGGED l = log_request(port_, "SUPERVISOR", kSuperPassword, c.path, "Write file");
    EXPECT_EQ(l.sent, 0) << c.what;
    if (c.written) {
      EXPECT_EQ(l.status, 0) << c.what << ": " << l.message << "\n" << slurp(dir_ + "/engine.out");
      EXPECT_EQ(l.second, 0) << c.what;
      EXPECT_EQ(l.value, "written to " + c.path) << c.what;
      std::string line = slurp(c.path);
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) line.pop_back();
      EXPECT_EQ(line, "written to " + c.path) << c.what;
      continue;
    }
    EXPECT_EQ(l.status, RQ_ERR_APPLICATION) << c.what << ": " << l.message << "\n" << slurp(dir_ + "/engine.out");
    EXPECT_EQ(l.second, REPLY_OUT_APP_ERROR) << c.what;
    EXPECT_NE(l.message.find("the output file " + c.path + " could not be written"), std::string::npos)
        << c.what << ": " << l.message;
    EXPECT_EQ(l.value, "") << c.what << ": a failed request sends no results";
  }
  // The folder stays as it was, and no work file is left beside it.
  EXPECT_EQ(slurp(out + "/taken/inside.txt"), "kept\n");
  for (const auto& e : std::filesystem::directory_iterator(out))
    EXPECT_EQ(e.path().filename().string().find(".~"), std::string::npos) << e.path();
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/gone"));
  EXPECT_EQ(terminate(100, key_).status, 200);
  EXPECT_EQ(wait_engine(20000), 0) << slurp(dir_ + "/engine.out");
  // The engine showed each failure too, in either mode without a window:
  // one line on standard error and in the error log; a request's message
  // leaves the exit code alone.
  for (const char* path : {"/gone/lost.txt", "/out/taken"}) {
    const std::string line = std::string("the output file ") + dir_ + path + " could not be written";
    EXPECT_NE(slurp(dir_ + "/engine.out").find("quarn: " + line), std::string::npos) << line;
    EXPECT_NE(slurp(dir_ + "/qnerror.log").find(line), std::string::npos) << line;
  }
}

// A command operation of a request's program runs only when the settings
// allow commands in server mode ("AllowServerCommands" Y, as QUARN_ENV
// holds it): otherwise it is refused and logged, its result is -1 and the
// program it names never starts. The command's file is its witness; the
// request's argument never reaches the command line. The request threads
// read the setting from the lines the start-up read, also once the settings
// file is gone.
TEST_P(ServerJob, ACommandOfARequestRunsOnlyWhenServerCommandsAreAllowed) {
  struct CASE {
    const char* setting;
    bool runs;
    bool file_gone = false;
  };
  const std::vector<CASE> cases = {
      {"", false},
      {"AllowServerCommands = N\r\n", false},
      {"AllowServerCommands = Y\r\n", true},
      {"AllowServerCommands = Y\r\n", true, true},
  };
  const std::string made = dir_ + "/command_ran.txt";
  const std::string refused = "Command refused in server mode: touch command_ran.txt";
  for (const CASE& c : cases) {
    const std::string what = std::string(*c.setting ? c.setting : "no setting") + (c.file_gone ? " (file gone)" : "");
    std::filesystem::remove(made);
    std::filesystem::remove(dir_ + "/qnerror.log");
    write_settings(GetParam(), c.setting, true);
    start_engine();
    if (c.file_gone) std::filesystem::remove(dir_ + "/quarn.ini");
    // Two requests: the second one's context is a new one in background
    // mode, the default context again in single-context mode.
    for (int n = 0; n < 2; ++n) {
      std::filesystem::remove(made);
      const LOGGED l = log_request(port_, "SUPERVISOR", kSuperPassword, "; touch argument_ran.txt", "Run command");
      EXPECT_EQ(l.sent, 0) << what;
      EXPECT_EQ(l.status, 0) << what << ": " << l.message << "\n" << slurp(dir_ + "/engine.out");
      EXPECT_EQ(l.value, c.runs ? "ran" : "refused") << what << " request " << n;
      EXPECT_EQ(std::filesystem::exists(made), c.runs) << what << " request " << n;
    }
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/argument_ran.txt")) << what;
    EXPECT_EQ(terminate(100, key_).status, 200);
    EXPECT_EQ(wait_engine(20000), 0) << what << ": " << slurp(dir_ + "/engine.out");
    EXPECT_EQ(slurp(dir_ + "/qnerror.log").find(refused) != std::string::npos, !c.runs)
        << what << ": " << slurp(dir_ + "/qnerror.log");
    std::filesystem::remove(dir_ + "/quarn.ini");
    for (const char* f : {"server.db", "server_app.kvf"}) std::filesystem::remove(dir_ + "/" + f);
  }
}

// A serialised (type-10) argument is refused before any task unless the
// settings allow it ("AllowSerializedArguments" Y, as QUARN_ENV holds it):
// then the program runs with it.
TEST_P(ServerJob, ASerialisedArgumentIsTakenOnlyWhenTheSettingsAllowIt) {
  struct CASE {
    const char* setting;
    int32_t status;
  };
  const std::vector<CASE> cases = {
      {"", -133},
      {"AllowSerializedArguments = N\r\n", -133},
      {"AllowSerializedArguments = Y\r\n", 0},
  };
  // A taken argument is read by the Java virtual machine inside the
  // engine: under the sanitizers the machine's own SIGSEGV handling stays
  // the machine's and its own allocations are not the engine's leaks (as
  // the Java bridge's tests run it); the engine's helper class is on the
  // class path.
  {
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string options = asan && *asan ? std::string(asan) + ":" : std::string();
    engine_env_.push_back("ASAN_OPTIONS=" + options +
                          "handle_segv=0:allow_user_segv_handler=1:detect_stack_use_after_return=0:use_sigaltstack=0");
    engine_env_.push_back(std::string("LSAN_OPTIONS=suppressions=") + QUARN_JVM_LSAN_SUPP + ":print_suppressions=0:use_tls=0");
    engine_env_.push_back(std::string("CLASSPATH=") + QUARN_JAVA_JAR);
  }
  for (const CASE& c : cases) {
    const std::string what = *c.setting ? c.setting : "no setting";
    write_settings(GetParam(), c.setting, true);
    start_engine();
    for (int n = 0; n < 2; ++n) {
      std::string message;
      EXPECT_EQ(serialised_request(port_, "Server", "Step", RQ_FLAG_RESULTS | RQ_FLAG_RETURN_VALUE, &message), c.status)
          << what << " request " << n << ": " << message << "\n" << slurp(dir_ + "/engine.out");
    }
    EXPECT_EQ(terminate(100, key_).status, 200);
    EXPECT_EQ(wait_engine(20000), 0) << what << ": " << slurp(dir_ + "/engine.out");
    std::filesystem::remove(dir_ + "/quarn.ini");
    for (const char* f : {"server.db", "server_app.kvf"}) std::filesystem::remove(dir_ + "/" + f);
  }
}

// The engine's own run in a server (the start application's main program,
// before the server serves) that loses its output file fails the engine's
// exit code, as a background run does, in either mode without a window;
// the server still starts and ends in order.
TEST_P(ServerJob, TheEnginesOwnRunThatLosesItsOutputFailsTheExitCode) {
  write_settings(GetParam(), "", true);
  {
    std::string text = slurp(dir_ + "/quarn.ini");
    const std::string from = "StartApplication = \r\n";
    ASSERT_NE(text.find(from), std::string::npos);
    text.replace(text.find(from), from.size(), "StartApplication = 3\r\n");
    std::ofstream(dir_ + "/quarn.ini", std::ios::binary) << text;
  }
  start_engine();
  EXPECT_EQ(terminate(100, key_).status, 200);
  const std::string lost = "the output file " + dir_ + "/gone/lost.txt could not be written";
  EXPECT_EQ(wait_engine(20000), 1) << slurp(dir_ + "/engine.out");
  EXPECT_NE(slurp(dir_ + "/engine.out").find("quarn: " + lost), std::string::npos) << slurp(dir_ + "/engine.out");
  EXPECT_NE(slurp(dir_ + "/qnerror.log").find(lost), std::string::npos) << slurp(dir_ + "/qnerror.log");
}

// One program request with a text argument: what the requester got back,
// the reply's body being its binary result (type 3).
struct BODY_ANSWER {
  int32_t sent = 99, status = 99, second = 99;
  std::string body, message;
  int bodies = 0;
};
BODY_ANSWER body_request(uint16_t port, const char* program, const std::string& argument) {
  BODY_ANSWER out;
  const std::string address = "127.0.0.1:" + std::to_string(port);
  const int32_t h = QNReqBuildServiceRequestEx(1, -1, 0, "Server", program, 0, RQ_FLAG_RESULTS, "SUPERVISOR",
                                               kSuperPassword, "", 60000, 0, 0, address.c_str(), "Server");
  EXPECT_GE(h, 0);
  if (h < 0) return out;
  std::string text = argument;
  MRG_ARG arg;
  arg.data = text.data();
  arg.length = static_cast<uint32_t>(text.size());
  arg.type = 1;
  QNReqAddArg(h, &arg);
  int32_t count = 0;
  char message[512] = {};
  out.sent = QNReqExecuteRequest(h, address.c_str(), &out.status, &out.second, nullptr, 0, &count, message,
                                 sizeof message);
  out.message = message;
  MRG_ARG item;
  for (int32_t i = 0; QNReqGetServiceRequestResult(h, i, &item); ++i)
    if (item.type == 3) {
      out.body.assign(item.data, item.length);
      ++out.bodies;
    }
  QNReqEndRequest(h);
  return out;
}

// File2Req attaches a file to the reply of the request that runs it: the
// requester gets the file's bytes as the reply's body.
TEST_P(ServerJob, AFileAttachedByTheProgramIsTheReplysBody) {
  write_settings(GetParam(), "", true);
  start_engine();
  std::string bytes = "first line\r\n";
  for (int i = 0; i < 3000; ++i) bytes += static_cast<char>(i % 251);
  const std::string file = dir_ + "/attached.bin";
  std::ofstream(file, std::ios::binary) << bytes;
  auto attach = [&](const std::string& path, std::string* body) {
    const BODY_ANSWER a = body_request(port_, "Attach", path);
    EXPECT_EQ(a.sent, 0);
    if (a.bodies) *body = a.body;
    return a.status;
  };
  std::string body;
  EXPECT_EQ(attach(file, &body), 0) << slurp(dir_ + "/engine.out");
  EXPECT_EQ(body, bytes);
  // A file that is not there attaches nothing.
  body.clear();
  EXPECT_EQ(attach(dir_ + "/missing.bin", &body), 0);
  EXPECT_EQ(body, "");
  EXPECT_EQ(terminate(100, key_).status, 200);
  EXPECT_EQ(wait_engine(20000), 0) << slurp(dir_ + "/engine.out");
}

// A task's requester file (kind 'R') is the reply of the request that runs
// it: a batch writes a line per record of its range, and the requester gets
// exactly those lines as the reply's body; its work file is gone by then,
// from the run folder and from the temporary folder alike, and the next
// request's reply holds only its own lines.
TEST_P(ServerJob, ARequesterFileIsTheReplysBody) {
  std::filesystem::create_directory(dir_ + "/tmp");
  write_settings(GetParam(), "TempPath = " + dir_ + "/tmp\r\n", true);
  start_engine();
  auto report = [&](int first_id) { return body_request(port_, "Parts report", std::to_string(first_id)); };
  // The lines as the data set holds the parts: id, name and quantity.
  auto expected = [&](int first_id) {
    std::string out;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2((dir_ + "/server.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return out;
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT Id, rtrim(Name), Qty FROM parts WHERE Id >= ? ORDER BY Id", -1, &st, nullptr);
    sqlite3_bind_int(st, 1, first_id);
    while (st && sqlite3_step(st) == SQLITE_ROW)
      out += std::to_string(sqlite3_column_int64(st, 0)) + " " +
             reinterpret_cast<const char*>(sqlite3_column_text(st, 1)) + " " +
             std::to_string(sqlite3_column_int64(st, 2)) + "\r\n";
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
  };
  auto work_files = [&] {
    std::vector<std::string> left;
    for (const std::string& folder : {dir_, dir_ + "/tmp"})
      for (const auto& e : std::filesystem::directory_iterator(folder)) {
        const std::string n = e.path().filename().string();
        if (n.rfind("QN", 0) == 0 && n.size() > 4 && n.compare(n.size() - 4, 4, ".tmp") == 0)
          left.push_back(e.path().string());
      }
    return left;
  };
  const std::string all = expected(1), tail = expected(4);
  ASSERT_EQ(std::count(all.begin(), all.end(), '\n'), 6) << all;
  ASSERT_EQ(std::count(tail.begin(), tail.end(), '\n'), 3) << tail;
  const BODY_ANSWER first = report(1);
  EXPECT_EQ(first.sent, 0);
  EXPECT_EQ(first.status, 0) << first.message << "\n" << slurp(dir_ + "/engine.out");
  EXPECT_EQ(first.message, "");
  EXPECT_EQ(first.bodies, 1);
  EXPECT_EQ(first.body, all);
  EXPECT_EQ(work_files(), std::vector<std::string>{});
  const BODY_ANSWER second = report(4);
  EXPECT_EQ(second.status, 0) << second.message << "\n" << slurp(dir_ + "/engine.out");
  EXPECT_EQ(second.bodies, 1);
  EXPECT_EQ(second.body, tail) << "the first request's lines are not carried over";
  EXPECT_EQ(work_files(), std::vector<std::string>{});
  EXPECT_EQ(terminate(100, key_).status, 200);
  EXPECT_EQ(wait_engine(20000), 0) << slurp(dir_ + "/engine.out");
  EXPECT_EQ(work_files(), std::vector<std::string>{});
}

// A plain SOAP client (no X-QN-Flags) gets the program's result and its
// written-back parameter in the envelope; an application's error message
// comes back as a Fault with its text.
TEST_P(ServerJob, APlainSoapClientGetsTheResultInItsEnvelope) {
  write_settings(GetParam(), "", true);
  start_engine();
  auto soap = [&](const std::string& program, const std::string& body, bool soap12) {
    const std::string file = dir_ + "/plain.xml";
    const std::string ns = soap12 ? "http://www.w3.org/2003/05/soap-envelope" : "http://schemas.xmlsoap.org/soap/envelope/";
    std::ofstream(file, std::ios::binary) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><soap:Envelope xmlns:soap=\""
                                          << ns << "\"><soap:Body>" << body << "</soap:Body></soap:Envelope>";
    const std::string type = soap12 ? "application/soap+xml; charset=utf-8" : "text/xml; charset=utf-8";
    return curl("-X POST " + login() + "-H 'Content-Type: " + type + "' --data-binary @" + file + " '" +
                url("/qn/run/Server/" + program) + "'");
  };
  for (bool soap12 : {false, true}) {
    const REPLY r = soap("Echo", "<Echo><P>41</P></Echo>", soap12);
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.rc(), 0) << r.body << "\n" << slurp(dir_ + "/engine.out");
    EXPECT_NE(r.body.find("<EchoResponse><return>42</return><P>41</P></EchoResponse>"), std::string::npos) << r.body;
    const REPLY f = soap("Refuse", "<Refuse><P>x&amp;y</P></Refuse>", soap12);
    EXPECT_EQ(f.status, 500) << f.body;
    EXPECT_EQ(f.rc(), RQ_ERR_APPLICATION) << f.body;
    EXPECT_NE(f.body.find("Fault"), std::string::npos) << f.body;
    EXPECT_NE(f.body.find("Order &lt;x&amp;y&gt; refused"), std::string::npos) << f.body;
    EXPECT_EQ(f.body.find("RefuseResponse"), std::string::npos) << f.body;
  }
  EXPECT_EQ(terminate(100, key_).status, 200);
  EXPECT_EQ(wait_engine(20000), 0) << slurp(dir_ + "/engine.out");
}

// A SOAP client's date or time result is the value itself, a 32-bit
// integer (the day number, the seconds since midnight): only a caller of the
// broker's request kind 5 gets it as text.
TEST_P(ServerJob, ASoapClientGetsADateOrTimeResultAsItsNumber) {
  write_settings(GetParam(), "", true);
  start_engine();
  auto soap = [&](const std::string& program, const std::string& body) {
    const std::string file = dir_ + "/stamp.xml";
    std::ofstream(file, std::ios::binary) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><soap:Envelope "
                                             "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>"
                                          << body << "</soap:Body></soap:Envelope>";
    return curl("-X POST " + login() + "-H 'Content-Type: text/xml; charset=utf-8' --data-binary @" + file + " '" +
                url("/qn/run/Server/" + program) + "'");
  };
  const int32_t day = date_from_text("2020/03/04", 10, "YYYY/MM/DD");
  ASSERT_GT(day, 0);
  const REPLY d = soap("Day", "<Day><P>2020/03/04</P></Day>");
  EXPECT_EQ(d.rc(), 0) << d.body << "\n" << slurp(dir_ + "/engine.out");
  EXPECT_NE(d.body.find("<DayResponse><return>" + std::to_string(day) + "</return>"), std::string::npos) << d.body;
  const REPLY t = soap("Hour", "<Hour><P>03:04:05</P></Hour>");
  EXPECT_EQ(t.rc(), 0) << t.body << "\n" << slurp(dir_ + "/engine.out");
  EXPECT_NE(t.body.find("<HourResponse><return>" + std::to_string(3 * 3600 + 4 * 60 + 5) + "</return>"),
            std::string::npos)
      << t.body;
  EXPECT_EQ(terminate(100, key_).status, 200);
  EXPECT_EQ(wait_engine(20000), 0) << slurp(dir_ + "/engine.out");
}

// A SOAP request gets back the headers it names in "ReturnedHeaders" (those
// it sent, trimmed, in UTF-8), and no others; a later session asking for a
// header it did not send gets none (in single-context mode not the one the
// session before sent).
TEST_P(ServerJob, ASoapRequestGetsTheHeadersItAsksBack) {
  write_settings(GetParam(), "", true);
  start_engine();
  auto soap = [&](const std::string& headers) {
    const std::string file = dir_ + "/soap.xml";
    std::ofstream(file, std::ios::binary)
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><soap:Envelope "
           "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Header>"
        << headers << "</soap:Header><soap:Body><Echo><P>41</P></Echo></soap:Body></soap:Envelope>";
    return curl("-X POST " + login() + "-H 'X-QN-Flags: 1' -H 'Content-Type: text/xml; charset=utf-8' --data-binary @" +
                file + " '" + url("/qn/run/Server/Echo") + "'");
  };
  auto header_part = [](const std::string& body) {
    const size_t a = body.find("<soap:Header>"), b = body.find("</soap:Header>");
    return a == std::string::npos || b == std::string::npos ? std::string() : body.substr(a, b - a);
  };
  const REPLY r = soap("<Token>  t\xc3\xb6k-42 \n</Token><Other>x</Other><ReturnedHeaders>Token, Missing</ReturnedHeaders>");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.rc(), 0) << r.body << "\n" << slurp(dir_ + "/engine.out");
  EXPECT_EQ(header_part(r.body), "<soap:Header><Token>t\xc3\xb6k-42</Token>") << r.body;
  EXPECT_NE(r.body.find("<EchoResponse>"), std::string::npos) << r.body;
  const REPLY later = soap("<ReturnedHeaders>Token</ReturnedHeaders>");
  EXPECT_EQ(later.rc(), 0) << later.body;
  EXPECT_EQ(later.body.find("<soap:Header>"), std::string::npos) << later.body;
  const REPLY none = soap("<Token>abc</Token>");
  EXPECT_EQ(none.rc(), 0) << none.body;
  EXPECT_EQ(none.body.find("<soap:Header>"), std::string::npos) << none.body;
  EXPECT_EQ(terminate(100, key_).status, 200);
  EXPECT_EQ(wait_engine(20000), 0) << slurp(dir_ + "/engine.out");
}

// The admin lists a context while its request runs and ends it through the
// requester's calls: the request stops long before its program's loop or
// its Delay is over, and the context is gone. The admin's queries leave
// the application open for the running request, and the server serves on.
TEST_P(ServerJob, TheAdminEndsARunningContext) {
  if (GetParam() != 'B') GTEST_SKIP() << "a request runs beside the query in background mode only";
  write_settings(GetParam(), "", true);
  start_engine();
  const std::string admin = "127.0.0.1:" + std::to_string(admin_);
  auto list = [&] { return contexts(); };
  auto end = [&](double id) {
    const int32_t h = QNReqBuildQueryRequest(1, RQ_QUERY_CONTEXT_TERMINATE, "", "", "127.0.0.1", admin_, "", 0, "", id);
    QNReqSetAdminKey(h, key_.c_str());
    int32_t rc = 99;
    const int32_t sent = QNReqExecuteRequest(h, admin.c_str(), &rc, nullptr, nullptr, 0, nullptr, nullptr, 0);
    QNReqEndRequest(h);
    return sent == 0 ? rc : sent;
  };
  // A loop of 200,000,000 records, a Delay of 60 s and an endless Loop
  // block: each takes far longer than the requester waits (30 s) unless
  // the end stops it. Each on an engine of its own.
  bool first = true;
  for (const char* program : {"Spin", "Sleep", "Loop"}) {
    if (!first) start_engine();
    first = false;
    const auto started = std::chrono::steady_clock::now();
    LOGGED waited;
    std::thread waiter([&] { waited = log_request(port_, "SUPERVISOR", kSuperPassword, "w", program); });
    RQ_CTX_ROW running;
    for (int i = 0; i < 200 && running.state == 0; ++i) {
      for (const RQ_CTX_ROW& r : list())
        if (r.user == "SUPERVISOR" && r.state == 'R' && !r.task_path.empty()) running = r;
      if (running.state == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (running.state != 'R') waiter.join();
    ASSERT_EQ(running.state, 'R') << program << ": " << waited.status << " " << waited.message << "\n"
                                  << slurp(dir_ + "/engine.out");
    EXPECT_GT(running.context_id, 0);
    EXPECT_EQ(running.task_path, program);
    // The admin's queries open no application: their contexts' ends leave
    // the one the running request holds open.
    for (int k = 0; k < 3; ++k) EXPECT_FALSE(list().empty());
    EXPECT_EQ(end(running.context_id), 0);
    waiter.join();
    EXPECT_EQ(waited.sent, 0) << program;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(12)) << program << " " << waited.status;
    // The context goes once its end, after the reply, is over (the list is
    // answered meanwhile: it waits for no other context's end).
    auto listed = [&] {
      for (const RQ_CTX_ROW& r : list())
        if (r.context_id == running.context_id) return true;
      return false;
    };
    for (int i = 0; i < 100 && listed(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(listed()) << program;
    EXPECT_EQ(end(running.context_id), -197);
    // The server serves on: the application's open count is intact.
    for (int k = 0; k < 2; ++k) {
      const LOGGED after = log_request(port_, "SUPERVISOR", kSuperPassword, "after" + std::to_string(k), "Log request");
      EXPECT_EQ(after.status, 0) << program << " " << k << ": " << after.message;
      EXPECT_EQ(after.value, "SUPERVISOR/after" + std::to_string(k)) << program;
    }
    EXPECT_EQ(terminate(100, key_).status, 200);
    EXPECT_EQ(wait_engine(20000), 0) << slurp(dir_ + "/engine.out");
  }
}

// Programs of different contexts run at the same time in background mode:
// while one session's program waits in Delay for 10 s, other sessions'
// programs of the same application are answered at once (within 4 s on a
// loaded machine; the application lock made them wait for the pause) and
// write their rows. A request of another application waits for the application slot
// and is answered, with its right totals, once the pause is over.
TEST_P(ServerJob, ProgramsOfTwoSessionsRunAtTheSameTime) {
  if (GetParam() != 'B') GTEST_SKIP() << "single-context mode serves one request at a time";
  write_settings(GetParam(), "", true);
  start_engine();
  // A first request, untimed.
  const LOGGED warm = log_request(port_, "SUPERVISOR", kSuperPassword, "warm");
  ASSERT_EQ(warm.status, 0) << warm.message << slurp(dir_ + "/engine.out");
  using clock = std::chrono::steady_clock;
  for (int round = 0; round < 2; ++round) {
    const auto started = clock::now();
    std::atomic<bool> paused_done{false};
    LOGGED paused;
    clock::time_point paused_end;
    std::thread pauser([&] {
      paused = log_request(port_, "SUPERVISOR", kSuperPassword, "p" + std::to_string(round), "Pause");
      paused_end = clock::now();
      paused_done = true;
    });
    // The pause is under way once its context runs.
    ASSERT_EQ(running("Pause", 1).size(), 1u) << slurp(dir_ + "/engine.out");
    for (int k = 0; k < 2; ++k) {
      const auto asked = clock::now();
      const std::string tag = "quick" + std::to_string(round) + "-" + std::to_string(k);
      const LOGGED quick = log_request(port_, "SUPERVISOR", kSuperPassword, tag);
      EXPECT_EQ(quick.status, 0) << quick.message;
      EXPECT_EQ(quick.value, "SUPERVISOR/" + tag);
      EXPECT_LT(clock::now() - asked, std::chrono::milliseconds(4000)) << "round " << round << " request " << k;
    }
    EXPECT_FALSE(paused_done.load()) << "the pause ended before the quick requests were answered";
    if (round == 1) {
      // Another application: answered after the pause gave the slot back.
      const REPLY r = run_program("Compute order totals");
      EXPECT_EQ(r.rc(), 0) << r.body;
      EXPECT_TRUE(paused_done.load());
      EXPECT_EQ(totals(), line_sums());
    }
    pauser.join();
    EXPECT_EQ(paused.sent, 0);
    EXPECT_EQ(paused.status, 0) << paused.message;
    EXPECT_EQ(paused.value, "paused p" + std::to_string(round));
    EXPECT_GE(paused_end - started, std::chrono::milliseconds(9900));
  }
  // Each quick request wrote its row once.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2((dir_ + "/server.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_busy_timeout(db, 20000);
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT rtrim(Tag), count(*) FROM reqlog GROUP BY rtrim(Tag) ORDER BY 1", -1, &st,
                               nullptr),
            SQLITE_OK);
  std::string rows;
  while (sqlite3_step(st) == SQLITE_ROW)
    rows += std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))) + ":" +
            std::to_string(sqlite3_column_int(st, 1)) + " ";
  sqlite3_finalize(st);
  sqlite3_close(db);
  EXPECT_EQ(rows, "quick0-0:1 quick0-1:1 quick1-0:1 quick1-1:1 warm:1 ");
  EXPECT_EQ(terminate(100, key_).status, 200);
  EXPECT_EQ(wait_engine(20000), 0) << slurp(dir_ + "/engine.out");
}

// An admin termination while many requests are in flight: sessions that
// repeat quick requests and requests that pause. The engine ends in order
// (exit code 0) only after every request thread ended, so nothing the
// threads use is freed under them (the sanitizers would say so in its
// output); every requester gets an answer or a refused connection.
TEST_P(ServerJob, ManyRequestsInFlightAtATermination) {
  if (GetParam() != 'B') GTEST_SKIP() << "one request at a time in single-context mode";
  write_settings(GetParam(), "", true);
  start_engine();
  const LOGGED warm = log_request(port_, "SUPERVISOR", kSuperPassword, "warm");
  ASSERT_EQ(warm.status, 0) << warm.message << slurp(dir_ + "/engine.out");
  std::atomic<bool> over{false};
  std::atomic<int> answered{0};
  std::mutex seen_lock;
  std::string unexpected;
  auto judge = [&](const LOGGED& l) {
    if (l.sent != 0) return;  // the server no longer listens
    ++answered;
    // Answered, ended with its context, or refused by the stopping server
    // (gone, dropped, or no server behind the listener any more).
    if (l.status == 0 || l.status == RQ_ERR_CONTEXT || l.status == RQ_ERR_KILLED || l.status == RQ_ERR_SHUTDOWN ||
        l.status == RQ_ERR_DROPPED || (l.status == RQ_ERR_NO_SERVER && l.message.empty()))
      return;
    std::lock_guard<std::mutex> g(seen_lock);
    unexpected += std::to_string(l.status) + " " + l.message + "\n";
  };
  std::vector<std::thread> clients;
  for (int k = 0; k < 8; ++k)
    clients.emplace_back([&, k] {
      for (int i = 0; !over.load() && i < 400; ++i)
        judge(log_request(port_, "SUPERVISOR", kSuperPassword, "q" + std::to_string(k) + "-" + std::to_string(i)));
    });
  for (int k = 0; k < 4; ++k)
    clients.emplace_back([&, k] { judge(log_request(port_, "SUPERVISOR", kSuperPassword, "p" + std::to_string(k), "Pause")); });
  // In flight: the four pauses run and the quick sessions were answered a
  // number of times.
  EXPECT_EQ(running("Pause", 4).size(), 4u);
  for (int i = 0; i < 1000 && answered.load() <= 8; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(terminate(200, key_).status, 200);
  const int code = wait_engine(60000);
  over = true;
  for (std::thread& t : clients) t.join();
  const std::string output = slurp(dir_ + "/engine.out");
  EXPECT_EQ(code, 0) << output;
  EXPECT_GT(answered.load(), 8);
  EXPECT_EQ(unexpected, "");
  for (const char* word : {"ThreadSanitizer", "AddressSanitizer", "runtime error", "request thread(s) running"})
    EXPECT_EQ(output.find(word), std::string::npos) << word << "\n" << output;
}

// The termination stops a request running an endless Loop block within its
// grace time: the loop ends at the context's exit request, the request
// thread ends, and the engine ends cleanly with its clean-up.
TEST_P(ServerJob, TheTerminationStopsAnEndlessLoopAndTheEngineEndsCleanly) {
  if (GetParam() != 'B') GTEST_SKIP() << "no request threads in single-context mode: a request runs on the main thread";
  write_settings(GetParam(), "", true);
  start_engine();
  LOGGED looped;
  std::thread looper([&] { looped = log_request(port_, "SUPERVISOR", kSuperPassword, "loop", "Loop"); });
  bool running = false;
  for (int i = 0; i < 200 && !running; ++i) {
    for (const RQ_CTX_ROW& r : contexts())
      if (r.state == 'R' && r.task_path == "Loop") running = true;
    if (!running) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!running) {
    stop_engine();
    looper.join();
    FAIL() << "the loop never ran: " << looped.status << " " << looped.message << "\n" << slurp(dir_ + "/engine.out");
  }
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(terminate(2000, key_).status, 200);
  const int code = wait_engine(60000);
  const auto took = std::chrono::steady_clock::now() - asked;
  looper.join();
  const std::string output = slurp(dir_ + "/engine.out");
  EXPECT_EQ(code, 0) << output;
  // Before the shutdown's own wait (5 s) is over: no interruption.
  EXPECT_LT(took, std::chrono::seconds(5)) << output;
  EXPECT_EQ(output.find("request thread(s) running"), std::string::npos) << output;
  EXPECT_EQ(slurp(dir_ + "/qnerror.log").find("still running"), std::string::npos) << slurp(dir_ + "/qnerror.log");
  for (const char* word : {"ThreadSanitizer", "AddressSanitizer", "LeakSanitizer", "runtime error"})
    EXPECT_EQ(output.find(word), std::string::npos) << word << "\n" << output;
}

// Whether a request thread of the process (by its name) waits in the open
// of a pipe for its writer.
bool request_thread_in_fifo_open(pid_t pid) {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    const std::string task = e.path().string();
    if (slurp(task + "/comm") == "qn-request\n" && slurp(task + "/wchan") == "wait_for_partner") return true;
  }
  return false;
}

// A request whose program waits on a pipe nobody writes, without a safe
// point, outlives the termination: the shutdown waits its minimum time (the
// grace time is shorter), interrupts the thread, waits once more and then
// ends the process at once with exit code 1, the thread reported on
// standard error and in the error log, and no clean-up run under it (the
// sanitizers would say so).
TEST_P(ServerJob, ARequestThatNeverEndsEndsTheEngineWithoutItsCleanUp) {
  if (GetParam() != 'B') GTEST_SKIP() << "no request threads in single-context mode: a request runs on the main thread";
  write_settings(GetParam(), "", true);
  start_engine();
  const std::string pipe = dir_ + "/never.fifo";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  BODY_ANSWER looped;
  std::thread looper([&] { looped = body_request(port_, "Attach", pipe); });
  // The request reaches the pipe's open.
  bool blocked = false;
  for (int i = 0; i < 1000 && !(blocked = request_thread_in_fifo_open(pid_)); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(blocked) << "no request thread waits in the pipe's open\n" << slurp(dir_ + "/engine.out");
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(terminate(100, key_).status, 200);
  const int code = wait_engine(60000);
  const auto took = std::chrono::steady_clock::now() - asked;
  looper.join();
  const std::string output = slurp(dir_ + "/engine.out");
  EXPECT_EQ(code, 1) << output << slurp(dir_ + "/qnerror.log");
  // Not before the shutdown's own wait (5 s) and the one after the
  // interruption (1 s) were over.
  EXPECT_GE(took, std::chrono::seconds(6)) << output;
  EXPECT_NE(output.find("quarn: the application server's shutdown left 1 request thread(s) running\n"),
            std::string::npos)
      << output;
  EXPECT_NE(slurp(dir_ + "/qnerror.log")
                .find("Appserver shutdown: 1 request thread(s) still running; the engine ends without its clean-up"),
            std::string::npos)
      << slurp(dir_ + "/qnerror.log");
  for (const char* word : {"ThreadSanitizer", "AddressSanitizer", "LeakSanitizer", "runtime error"})
    EXPECT_EQ(output.find(word), std::string::npos) << word << "\n" << output;
  // The requester lost its connection with the process; it got no answer.
  EXPECT_NE(looped.sent, 0) << looped.status << " " << looped.message;
}

// With "SpecialCrashReport" on, a fault in a request thread writes the crash
// report (the module of the engine's folder is called with the request
// thread's tag and the signal, its settings file beside it) and the process
// ends; without the setting it ends with no report. The requester gets no
// answer either way.
TEST_P(ServerJob, AFaultInARequestThreadWritesTheCrashReport) {
  if (GetParam() != 'B') GTEST_SKIP() << "no request threads in single-context mode: a request runs on the main thread";
  for (const bool report : {true, false}) {
    SCOPED_TRACE(report ? "SpecialCrashReport = Y" : "no setting");
    std::filesystem::remove(dir_ + "/crash_report.txt");
    std::filesystem::remove(dir_ + "/XCrashReport.ini");
    std::filesystem::remove(dir_ + "/server.db");
    std::filesystem::remove(dir_ + "/server_app.kvf");
    write_settings(GetParam(), "", true);
    if (report) std::ofstream(dir_ + "/quarn.ini", std::ios::binary | std::ios::app)
                    << "[QUARN_SPECIALS]\r\nSpecialCrashReport = Y\r\n";
    start_engine();
    LOGGED paused;
    std::thread requester([&] { paused = log_request(port_, "SUPERVISOR", kSuperPassword, "a", "Pause"); });
    // The request thread, by its name, once its program runs.
    pid_t thread = -1;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (thread < 0 && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      std::error_code ec;
      for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid_) + "/task", ec))
        if (slurp(e.path().string() + "/comm") == "qn-request\n") thread = std::stoi(e.path().filename().string());
    }
    ASSERT_GT(thread, 0) << slurp(dir_ + "/engine.out");
    ASSERT_EQ(running("Pause", 1).size(), 1u) << slurp(dir_ + "/engine.out");
    ASSERT_EQ(::syscall(SYS_tgkill, pid_, thread, SIGSEGV), 0);
    const int code = wait_engine(30000);
    requester.join();
    EXPECT_NE(code, 0);
    EXPECT_NE(code, -1) << "the engine did not end";
    EXPECT_FALSE(paused.sent == 0 && paused.status == 0) << paused.value;
    if (report) {
      EXPECT_EQ(slurp(dir_ + "/crash_report.txt"), "mrg_process_request_crash_report " + std::to_string(SIGSEGV) + "\n")
          << slurp(dir_ + "/engine.out");
      EXPECT_TRUE(std::filesystem::exists(dir_ + "/XCrashReport.ini"));
    } else {
      EXPECT_FALSE(std::filesystem::exists(dir_ + "/crash_report.txt"));
    }
  }
}

// The context that opened the application first ends while another still
// runs it: the last close, by the other, still finds the control file the
// first opened, and the server serves on.
TEST_P(ServerJob, TheFirstOpenerEndsWhileAnotherContextHoldsTheApplication) {
  if (GetParam() != 'B') GTEST_SKIP() << "one context at a time in single-context mode";
  write_settings(GetParam(), "", true);
  start_engine();
  std::vector<double> seen;
  for (int round = 0; round < 2; ++round) {
    LOGGED first, second;
    std::thread opener([&] { first = log_request(port_, "SUPERVISOR", kSuperPassword, "a", "Pause"); });
    // The first context opened the application: its program runs.
    const std::vector<double> opened = running("Pause", 1, seen);
    EXPECT_EQ(opened.size(), 1u) << slurp(dir_ + "/engine.out");
    seen.insert(seen.end(), opened.begin(), opened.end());
    std::thread holder([&] { second = log_request(port_, "SUPERVISOR", kSuperPassword, "b", "Pause"); });
    opener.join();
    EXPECT_EQ(first.status, 0) << first.message;
    EXPECT_EQ(first.value, "paused a");
    holder.join();
    EXPECT_EQ(second.status, 0) << second.message << slurp(dir_ + "/engine.out");
    EXPECT_EQ(second.value, "paused b");
    const LOGGED after = log_request(port_, "SUPERVISOR", kSuperPassword, "after" + std::to_string(round));
    EXPECT_EQ(after.status, 0) << after.message;
    EXPECT_EQ(after.value, "SUPERVISOR/after" + std::to_string(round));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid_, &status, WNOHANG), 0) << "the engine ended: " << slurp(dir_ + "/engine.out");
  EXPECT_EQ(terminate(100, key_).status, 200);
  EXPECT_EQ(wait_engine(20000), 0) << slurp(dir_ + "/engine.out");
}

// One context's program loads its called programs again at every call (a
// task cache of 1 KB keeps none of them) while contexts of other sessions
// end, each closing its tasks into the same cache under the application
// table's lock after its main program's end ran (0.3 s for the user SLOWEND):
// every request is answered (none waits for a lock the other holds) and
// the loop made its 400 rounds.
TEST_P(ServerJob, TaskLoadsOfOneContextWhileOtherContextsEnd) {
  if (GetParam() != 'B') GTEST_SKIP() << "one context at a time in single-context mode";
  users_file_write(dir_ + "/usr.dat", {{"SLOWEND", "PWSLOWX"}});
  write_settings(GetParam(), "TaskCacheSize = 1\r\n", true);
  start_engine();
  const LOGGED warm = log_request(port_, "SUPERVISOR", kSuperPassword, "warm", "Step");
  ASSERT_EQ(warm.status, 0) << warm.message << slurp(dir_ + "/engine.out");
  ASSERT_EQ(warm.value, "step warm");
  for (int round = 0; round < 3; ++round) {
    std::atomic<bool> looping{true};
    LOGGED loop;
    std::thread loader([&] {
      loop = log_request(port_, "SUPERVISOR", kSuperPassword, "loop", "Call loop");
      looping = false;
    });
    // The loop's context opens the application first and holds it
    // throughout. Each ender sends at least one request, however soon an
    // idle machine ends the loop.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::vector<std::vector<LOGGED>> ended(2);
    std::vector<std::thread> enders;
    for (std::size_t k = 0; k < ended.size(); ++k)
      enders.emplace_back([&, k] {
        for (int n = 0; n < 50 && (n == 0 || looping.load()); ++n)
          ended[k].push_back(
              log_request(port_, "SLOWEND", "PWSLOWX", std::to_string(k) + "-" + std::to_string(n), "Step"));
      });
    loader.join();
    for (std::thread& t : enders) t.join();
    EXPECT_EQ(loop.sent, 0) << "round " << round;
    EXPECT_EQ(loop.status, 0) << "round " << round << ": " << loop.message << "\n" << slurp(dir_ + "/engine.out");
    EXPECT_EQ(loop.value, "calls 400") << "round " << round;
    for (std::size_t k = 0; k < ended.size(); ++k) {
      EXPECT_FALSE(ended[k].empty()) << "round " << round;
      for (std::size_t n = 0; n < ended[k].size(); ++n) {
        const std::string tag = std::to_string(k) + "-" + std::to_string(n);
        EXPECT_EQ(ended[k][n].status, 0) << "round " << round << " request " << tag << ": " << ended[k][n].message;
        EXPECT_EQ(ended[k][n].value, "step " + tag) << "round " << round;
      }
    }
  }
  // The termination comes while the last context still ends after its
  // reply: its own thread ends it, the server ends in order.
  const LOGGED last = log_request(port_, "SLOWEND", "PWSLOWX", "last", "Step");
  EXPECT_EQ(last.value, "step last") << last.message;
  EXPECT_EQ(terminate(100, key_).status, 200);
  EXPECT_EQ(wait_engine(20000), 0) << slurp(dir_ + "/engine.out");
}

// A context's main program ends after its reply without holding the
// locks the other contexts' requests take: a new session is served while
// the end (4 s) still runs, and the server ends in order after it.
TEST_P(ServerJob, AnotherSessionIsServedWhileAContextsMainProgramEnds) {
  if (GetParam() != 'B') GTEST_SKIP() << "one context at a time in single-context mode";
  users_file_write(dir_ + "/usr.dat", {{"LONGEND", "PWLONGX"}});
  write_settings(GetParam(), "", true);
  start_engine();
  const LOGGED warm = log_request(port_, "SUPERVISOR", kSuperPassword, "warm", "Step");
  ASSERT_EQ(warm.status, 0) << warm.message << slurp(dir_ + "/engine.out");
  using clock = std::chrono::steady_clock;
  const LOGGED slow = log_request(port_, "LONGEND", "PWLONGX", "slow", "Step");
  const auto replied = clock::now();
  ASSERT_EQ(slow.status, 0) << slow.message;
  EXPECT_EQ(slow.value, "step slow");
  // The end is under way on the context's thread.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  for (int k = 0; k < 2; ++k) {
    const auto asked = clock::now();
    const LOGGED other = log_request(port_, "SUPERVISOR", kSuperPassword, "other" + std::to_string(k), "Step");
    EXPECT_EQ(other.status, 0) << other.message;
    EXPECT_EQ(other.value, "step other" + std::to_string(k));
    EXPECT_LT(clock::now() - asked, std::chrono::milliseconds(2500)) << "request " << k;
  }
  EXPECT_LT(clock::now() - replied, std::chrono::milliseconds(3800)) << "the requests waited for the end";
  EXPECT_EQ(terminate(100, key_).status, 200);
  EXPECT_EQ(wait_engine(30000), 0) << slurp(dir_ + "/engine.out");
}

long thread_count(pid_t pid) { return process_status(pid, "Threads:"); }

// Bounded soak on loopback: 100 sessions, each under its own user, write
// their requests while malformed requests of every kind go to the same
// listener, in rounds of the same make-up. Every malformed request gets a
// status, the engine never ends, every session sees its own user and values
// only, each request is written once, every request thread and connection
// thread ends after its round, and the resident memory after the last round
// is within 10 % of that after the first.
TEST_P(ServerJob, SoakMalformedRequestsBesideSessions) {
  if (GetParam() != 'B') GTEST_SKIP() << "the soak runs the background server";
  constexpr int kUsers = 100, kRounds = 4, kSessionThreads = 10;
  constexpr int kSenders = 10, kEach = 250;  // per round: 10,000 malformed requests in all
  std::vector<std::pair<std::string, std::string>> users;
  for (int u = 1; u <= kUsers; ++u) {
    char id[16], password[16];
    std::snprintf(id, sizeof id, "U%03d", u);
    std::snprintf(password, sizeof password, "PW%03dX", u);
    users.emplace_back(id, password);
  }
  users_file_write(dir_ + "/usr.dat", users);
  write_settings(GetParam(), "", true);
  // The engine's own memory, not what the sanitizer or the C library keep
  // of freed memory: under AddressSanitizer freed blocks are held in
  // quarantine (each growing the resident memory until it is full) and
  // freed pages stay with the allocator, so the engine runs without a
  // quarantine and has the allocator give free pages back at once; the
  // stacks of ended threads are not kept for new ones, and one malloc
  // arena serves every thread (a build without the sanitizer).
  {
    const char* asan = std::getenv("ASAN_OPTIONS");
    std::string options = asan && *asan ? std::string(asan) + ":" : std::string();
    engine_env_.push_back("ASAN_OPTIONS=" + options +
                          "quarantine_size_mb=0:thread_local_quarantine_size_kb=0:"
                          "allocator_release_to_os_interval_ms=10");
    engine_env_.push_back("GLIBC_TUNABLES=glibc.pthread.stack_cache_size=0:glibc.malloc.arena_max=1");
  }
  start_engine();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(110);
  // What each session got, by user and round (each user's rounds are one
  // thread's).
  std::vector<LOGGED> logged(static_cast<size_t>(kUsers * kRounds));
  auto tag_of = [](int u, int round) { return "T" + std::to_string(u + 1) + "-" + std::to_string(round); };
  auto user_round = [&](int round) {
    std::vector<std::thread> threads;
    for (int t = 0; t < kSessionThreads; ++t)
      threads.emplace_back([&, t] {
        for (int u = t; u < kUsers && std::chrono::steady_clock::now() < deadline; u += kSessionThreads)
          logged[static_cast<size_t>(u * kRounds + round)] =
              log_request(port_, users[static_cast<size_t>(u)].first, users[static_cast<size_t>(u)].second,
                          tag_of(u, round));
      });
    for (std::thread& t : threads) t.join();
  };
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
  const std::string run = "/qn/run/Sample/Compute%20order%20totals";
  const std::string auth = std::string("X-QN-User: SUPERVISOR\r\nX-QN-Password: ") + kSuperPassword + "\r\n";
  const std::vector<std::string> bad = {
      "POST " + run + " HTTP/1.1\r\n" + host + auth + "Content-Type: application/x-qn-values\r\nContent-Length: 7\r\n\r\n" +
          std::string("\x05\x00\x00\x00\x01\xff\xff", 7),
      "POST " + run + " HTTP/1.1\r\n" + host + auth + "X-QN-Session: twelve\r\nContent-Length: 0\r\n\r\n",
      "POST " + run + " HTTP/1.1\r\n" + host + auth + "X-QN-Ctx: 99999999999\r\nCookie: QNTOKEN=0011\r\nContent-Length: 0\r\n\r\n",
      "POST " + run + " HTTP/1.1\r\n" + host + auth + "X-QN-Ctx: 4294967297\r\nCookie: QNTOKEN=00112233445566778899aabbccddeeff\r\nContent-Length: 0\r\n\r\n",
      "POST " + run + " HTTP/1.1\r\n" + host + "X-Big: " + std::string(33000, 'a') + "\r\nContent-Length: 0\r\n\r\n",
      "POST " + run + " HTTP/1.1\r\n" + host + "X-QN-\rUser: x\r\nContent-Length: 0\r\n\r\n",
      "PUT " + run + " HTTP/1.1\r\n" + host + "Content-Length: 0\r\n\r\n",
      "DELETE /qn/admin/terminate HTTP/1.1\r\n" + host + "Content-Length: 0\r\n\r\n",
      "POST /qn/run/Sa\xff\xfe/\xc3\x28 HTTP/1.1\r\n" + host + auth + "Content-Length: 0\r\n\r\n",
      "POST /qn/admin/terminate HTTP/1.1\r\n" + host + "X-QN-Grace: 1\r\nContent-Length: 0\r\n\r\n",
  };
  std::atomic<int> unanswered{0}, answered{0}, session_failures{0}, serialised_wrong{0};
  std::vector<std::atomic<int>> missed(bad.size());
  // Sessions: each runs the program in its own context.
  auto session = [&] {
    if (std::chrono::steady_clock::now() < deadline && run_program("Compute order totals").rc() != 0)
      ++session_failures;
  };
  // Serialised (type-10) arguments, refused before any task runs.
  auto serialised = [&] {
    if (serialised_request(port_, "Sample", "Compute order totals", RQ_FLAG_RESULTS) != -133) ++serialised_wrong;
  };
  // One round: four sessions, every user's request, the malformed requests'
  // share and five serialised arguments, all at once.
  auto round_run = [&](int round) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) threads.emplace_back(session);
    threads.emplace_back(user_round, round);
    for (int t = 0; t < kSenders; ++t)
      threads.emplace_back([&, t] {
        for (int i = 0; i < kEach && std::chrono::steady_clock::now() < deadline; ++i) {
          const size_t kind = static_cast<size_t>(i * kSenders + t) % bad.size();
          const std::string reply = raw_exchange(port_, bad[kind]);
          if (reply.rfind("HTTP/1.", 0) == 0) {
            ++answered;
          } else {
            ++unanswered;
            ++missed[kind];
          }
        }
      });
    for (int i = 0; i < 5; ++i) serialised();
    for (std::thread& t : threads) t.join();
  };
  // The engine at rest: its threads before any request, and after each
  // round once the round's threads ended (at most 10 s each).
  session();
  long resting_threads = thread_count(pid_);
  for (int i = 0; i < 10; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    resting_threads = std::min(resting_threads, thread_count(pid_));
  }
  std::vector<long> rss, threads_left;
  for (int round = 0; round < kRounds; ++round) {
    round_run(round);
    long left = thread_count(pid_);
    for (int i = 0; i < 200 && left > resting_threads; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      left = thread_count(pid_);
    }
    threads_left.push_back(left);
    rss.push_back(resident_kb(pid_));
  }
  EXPECT_LT(std::chrono::steady_clock::now(), deadline);
  EXPECT_EQ(unanswered.load(), 0);
  for (size_t k = 0; k < bad.size(); ++k) EXPECT_EQ(missed[k].load(), 0) << "kind " << k;
  EXPECT_EQ(answered.load(), kRounds * kSenders * kEach);
  EXPECT_EQ(session_failures.load(), 0);
  EXPECT_EQ(serialised_wrong.load(), 0);
  for (int round = 0; round < kRounds; ++round)
    EXPECT_LE(threads_left[static_cast<size_t>(round)], resting_threads) << "round " << round;
  // Every session saw its own user and its own tag, and each request was
  // written once, under its user.
  std::map<std::string, std::string> rows_expected;
  for (int u = 0; u < kUsers; ++u)
    for (int round = 0; round < kRounds; ++round) {
      const LOGGED& l = logged[static_cast<size_t>(u * kRounds + round)];
      const std::string& user = users[static_cast<size_t>(u)].first;
      EXPECT_EQ(l.sent, 0) << user << " round " << round;
      EXPECT_EQ(l.status, 0) << user << " round " << round;
      EXPECT_EQ(l.value, user + "/" + tag_of(u, round));
      rows_expected[tag_of(u, round)] = user;
    }
  {
    std::map<std::string, std::string> rows_found;
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2((dir_ + "/server.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_busy_timeout(db, 20000);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT Tag, Who FROM reqlog", -1, &st, nullptr), SQLITE_OK);
    int rows = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
      ++rows;
      std::string tag = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
      std::string who = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
      while (!tag.empty() && tag.back() == ' ') tag.pop_back();
      while (!who.empty() && who.back() == ' ') who.pop_back();
      rows_found[tag] = who;
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    EXPECT_EQ(rows, kUsers * kRounds) << slurp(dir_ + "/engine.out").substr(0, 20000) << slurp(dir_ + "/qnerror.log").substr(0, 20000);
    EXPECT_EQ(rows_found, rows_expected);
  }
  // A user's password is its own.
  EXPECT_EQ(log_request(port_, "U001", "PW002X", "T-wrong").status, -133);
  int status = 0;
  ASSERT_EQ(::waitpid(pid_, &status, WNOHANG), 0) << "the engine ended: " << slurp(dir_ + "/engine.out");
  EXPECT_EQ(totals(), line_sums());
  std::string report;
  for (int round = 0; round < kRounds; ++round) {
    report += " " + std::to_string(rss[static_cast<size_t>(round)]);
    RecordProperty("rss_round" + std::to_string(round) + "_kb", std::to_string(rss[static_cast<size_t>(round)]));
  }
  const long first_rss = rss.front(), last_rss = rss.back();
  std::printf("resident memory (kB) after each round:%s (%+.1f %%); threads at rest %ld\n", report.c_str(),
              first_rss > 0 ? 100.0 * static_cast<double>(last_rss - first_rss) / static_cast<double>(first_rss) : 0.0,
              resting_threads);
  ASSERT_GT(first_rss, 0);
  EXPECT_LE(last_rss, first_rss + first_rss / 10) << "resident memory (kB) after each round:" << report;
  EXPECT_EQ(terminate(100, key_).status, 200);
  EXPECT_EQ(wait_engine(30000), 0) << slurp(dir_ + "/engine.out");
}

INSTANTIATE_TEST_SUITE_P(Modes, ServerJob, ::testing::Values('B', 'S'),
                         [](const ::testing::TestParamInfo<char>& i) {
                           return std::string(i.param == 'B' ? "Background" : "SingleContext");
                         });

}  // namespace
