// Two engines on loopback for the call tests: a `quarn` server answering
// requests as "Sample" and a caller's folder, each with its application and
// database copied from the test applications of one stem ("remote", "ws");
// the rows of an SQLite query for the checks.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "gui/frame/engine_run.h"
#include "support/loopback_port.h"

// SetUp builds a fresh temporary folder with a server and a caller side and picks the port.
// server_start then writes the server's settings, spawns the engine and returns once that port
// answers, so it needs a completed SetUp. A derived test runs the caller itself and reads either
// database through the query helper. TearDown ends the child process before it removes the folder.
extern char** environ;

namespace two_engines {

inline constexpr const char* kSuperPassword = "Harbour7kettle";

// The rows of a query over an SQLite file, each row's columns joined by
// '|', one row a line.
inline std::string rows(const std::string& db_path, const char* sql) {
  sqlite3* db = nullptr;
  std::string out;
  if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return out;
  // The server may still be writing to this file while a test reads it, so a locked database is
  // retried for up to 20 seconds.
  sqlite3_busy_timeout(db, 20000);
  sqlite3_stmt* st = nullptr;
  // A statement that fails to prepare leaves st null: the loop is skipped and the result is empty,
  // the same as for a query without rows.
  sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
  while (st && sqlite3_step(st) == SQLITE_ROW) {
    for (int i = 0; i < sqlite3_column_count(st); ++i) {
      if (i) out += "|";
      // SQL NULL becomes the word NULL, which tells it from an empty text. Trailing blanks are
      // cut, so "again  " and 21 give "again|21".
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

class TWO_ENGINES : public ::testing::Test {
 protected:
  explicit TWO_ENGINES(std::string stem) : stem_(std::move(stem)) {}
  void SetUp() override {
    // mkdtemp writes the unique name over the X's in place, so the template has to be a writable
    // string.
    std::string templ = "/tmp/quarn_" + stem_ + "call_XXXXXX";
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    dir_ = templ;
    for (const char* d : {"/server", "/caller"}) std::filesystem::create_directory(dir_ + d);
    for (const std::string& f : {stem_ + "_server.db", stem_ + "_server_app.kvf"})
      std::filesystem::copy_file(std::string(QUARN_REMOTE_APP_DIR "/") + f, dir_ + "/server/" + f);
    for (const std::string& f : {stem_ + "_caller.db", stem_ + "_caller_app.kvf"})
      std::filesystem::copy_file(std::string(QUARN_REMOTE_APP_DIR "/") + f, dir_ + "/caller/" + f);
    port_ = loopback::free_port();
  }
  void TearDown() override {
    // Without a spawned server pid_ is still -1, and kill(-1) would signal every process the user
    // may signal.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    // With an error code given, a removal that fails does not throw out of the teardown.
    std::error_code ec;
    if (!std::getenv("QUARN_APPS_KEEP")) std::filesystem::remove_all(dir_, ec);
  }

  // The server: the application answering requests as "Sample", its main
  // program not started.
  void server_start() {
    const std::string s = dir_ + "/server";
    engine_settings_write(s, s + "/" + stem_ + "_server_app.kvf", s + "/" + stem_ + "_server.db",
                          "ActivateRequestsServer = Y\r\nMessagingServer = 127.0.0.1:" + std::to_string(port_) +
                              "\r\nUsersPath = " + s + "/usr.dat\r\n",
                          "", "QNSQLITE", "");
    const std::string ini = "QNENV=" + s + "/quarn.ini";
    const std::string pw = std::string("QNSUPERPWD=") + kSuperPassword;
    std::vector<std::string> env_text{ini, pw};
    // Inherited values of the two variables set above are dropped, so the child sees one entry for
    // each.
    for (char** e = environ; *e; ++e) {
      const std::string v = *e;
      if (v.rfind("QNENV=", 0) != 0 && v.rfind("QNSUPERPWD=", 0) != 0) env_text.push_back(v);
    }
    // These pointers lead into the strings of env_text, which must not grow or change from here
    // until the spawn.
    std::vector<char*> envp;
    for (auto& x : env_text) envp.push_back(x.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The child carries out the actions in the order added: standard output must be the file
    // before standard error is duplicated from it.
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
      // waitpid with WNOHANG gives 0 while the child runs, so a server that ends early fails the
      // test at once, with its output, instead of after 60 seconds.
      ASSERT_EQ(::waitpid(pid_, &status, WNOHANG), 0) << "the server ended: " << slurp(s + "/engine.out");
      ASSERT_LT(std::chrono::steady_clock::now(), until) << "the server did not listen";
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  std::string stem_;
  std::string dir_;
  uint16_t port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace two_engines
