// The remote call between two engines: a `quarn` batch calls a program of
// a second `quarn` running as an application server on 127.0.0.1 through
// the services of its settings. The server's program writes what it got to
// its database, changes its parameter and returns a result; the caller's
// database holds what came back, the status and the codes, and the
// caller's output the messages of the calls that could not be made.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "gui/frame/engine_run.h"
#include "support/loopback_port.h"

extern char** environ;

namespace {

constexpr const char* kSuperPassword = "Harbour7kettle";

// The rows of a query over an SQLite file, each row's columns joined by
// '|', one row a line.
std::string rows(const std::string& db_path, const char* sql) {
  sqlite3* db = nullptr;
  std::string out;
  if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return out;
  sqlite3_busy_timeout(db, 20000);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
  while (st && sqlite3_step(st) == SQLITE_ROW) {
    for (int i = 0; i < sqlite3_column_count(st); ++i) {
      if (i) out += "|";
      const unsigned char* t = sqlite3_column_text(st, i);
      std::string v = t ? reinterpret_cast<const char*>(t) : "NULL";
      while (!v.empty() && v.back() == ' ') v.pop_back();
      out += v;
    }
    out += "\n";
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

class RemoteCall : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/quarn_rcall_XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    dir_ = templ;
    for (const char* d : {"/server", "/caller"}) std::filesystem::create_directory(dir_ + d);
    for (const char* f : {"remote_server.db", "remote_server_app.kvf"})
      std::filesystem::copy_file(std::string(QUARN_REMOTE_APP_DIR "/") + f, dir_ + "/server/" + f);
    for (const char* f : {"remote_caller.db", "remote_caller_app.kvf"})
      std::filesystem::copy_file(std::string(QUARN_REMOTE_APP_DIR "/") + f, dir_ + "/caller/" + f);
    port_ = loopback::free_port();
  }
  void TearDown() override {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    std::error_code ec;
    if (!std::getenv("QUARN_APPS_KEEP")) std::filesystem::remove_all(dir_, ec);
  }

  // The server: the application answering requests as "Sample", its main
  // program not started.
  void server_start() {
    const std::string s = dir_ + "/server";
    engine_settings_write(s, s + "/remote_server_app.kvf", s + "/remote_server.db",
                          "ActivateRequestsServer = Y\r\nMessagingServer = 127.0.0.1:" + std::to_string(port_) +
                              "\r\nUsersPath = " + s + "/usr.dat\r\n",
                          "", "QNSQLITE", "");
    const std::string ini = "QNENV=" + s + "/quarn.ini";
    const std::string pw = std::string("QNSUPERPWD=") + kSuperPassword;
    std::vector<std::string> env_text{ini, pw};
    for (char** e = environ; *e; ++e) {
      const std::string v = *e;
      if (v.rfind("QNENV=", 0) != 0 && v.rfind("QNSUPERPWD=", 0) != 0) env_text.push_back(v);
    }
    std::vector<char*> envp;
    for (auto& x : env_text) envp.push_back(x.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, (s + "/engine.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    posix_spawn_file_actions_addchdir_np(&fa, s.c_str());
    std::string exe = QUARN_ENGINE_BINARY;
    char* argv[] = {exe.data(), nullptr};
    ASSERT_EQ(posix_spawn(&pid_, exe.c_str(), &fa, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&fa);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!loopback::port_answers(port_)) {
      int status = 0;
      ASSERT_EQ(::waitpid(pid_, &status, WNOHANG), 0) << "the server ended: " << slurp(s + "/engine.out");
      ASSERT_LT(std::chrono::steady_clock::now(), until) << "the server did not listen";
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  // The caller's run: its servers and services, then the batch.
  RUN caller_run() {
    const std::string c = dir_ + "/caller";
    engine_settings_write(c, c + "/remote_caller_app.kvf", c + "/remote_caller.db");
    std::string text = slurp(c + "/quarn.ini");
    const std::string servers = "[QUARN_SERVERS]\r\nDEFAULT = 1,NONE\r\n";
    const std::string address = "127.0.0.1:" + std::to_string(port_);
    const std::string dead = "127.0.0.1:" + std::to_string(loopback::free_port());
    text.replace(text.find(servers), servers.size(),
                 servers + "Remote = 0," + address + ",,,20,,1\r\nDead = 0," + dead + ",,,20,Remote,1\r\n");
    text += std::string("[QUARN_SERVICES]\r\n") + "Orders = Remote,Sample,SUPERVISOR," + kSuperPassword + ",\r\n" +
            "NoServer = Nowhere,Sample,SUPERVISOR," + kSuperPassword + ",\r\n" + "NoAddress = Remote,,,,\r\n" +
            "ViaAlt = Dead,Sample,SUPERVISOR," + kSuperPassword + ",\r\n";
    std::ofstream(c + "/quarn.ini", std::ios::binary) << text;
    return run_engine(c, "", "QNENV='" + c + "/quarn.ini' ");
  }

  // The server's rows, waiting a while for those a call that did not wait
  // left running.
  std::string server_rows(size_t lines) {
    const std::string db = dir_ + "/server/remote_server.db";
    std::string r;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    do {
      r = rows(db, "SELECT Tag, Qty FROM taken ORDER BY Tag");
      if (static_cast<size_t>(std::count(r.begin(), r.end(), '\n')) >= lines) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (std::chrono::steady_clock::now() < until);
    return r;
  }

  std::string dir_;
  uint16_t port_ = 0;
  pid_t pid_ = -1;
};

TEST_F(RemoteCall, ABatchCallsAProgramOfAnApplicationServerThroughItsServices) {
  server_start();
  const RUN run = caller_run();
  // The calls that could not be made showed their messages: a background
  // run that showed one ends with 1.
  EXPECT_EQ(run.code, 1) << run.out;
  EXPECT_NE(run.out.find("This service is not known."), std::string::npos) << run.out;   // 2977
  EXPECT_NE(run.out.find("The broker stopped."), std::string::npos) << run.out;          // -205
  EXPECT_NE(run.out.find("The application server is busy."), std::string::npos) << run.out;  // -113
  EXPECT_NE(run.out.find("The application server is not available."), std::string::npos) << run.out;  // -114
  // The server got the positional argument into its parameter and the
  // named one as the request's parameter, for each call that reached it
  // (the one through the dead server's alternate too).
  EXPECT_EQ(server_rows(3), "alternate|5\nqueued|3\nwaited|21\n") << slurp(dir_ + "/server/engine.out");
  // What came back: the changed parameter (doubled) into the column
  // argument, the program's result (naming its parameter), status 0 and code 0 with no error text; the unknown service
  // stored nothing (7 stays); the incomplete services their codes with
  // status 2; the call that did not wait true (1) into its result.
  EXPECT_EQ(rows(dir_ + "/caller/remote_caller.db",
                 "SELECT Qty, Back, Res, St1, Cd1, Er1, St2, St3, Cd3, Cd4, Cd5, AltBack, Que FROM results"),
            "21|42|got 42|0|0||7|2|-205|-113|-114|10|1\n")
      << run.out;
}

}  // namespace
