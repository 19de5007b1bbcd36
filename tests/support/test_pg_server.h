// A throw-away PostgreSQL server for the tests of a binary: initdb into a
// fresh folder, a free loopback port, pg_ctl start on first use and stop at
// the end of the binary. Run as root, the server runs as the user "nobody"
// (initdb refuses root); without such a user the tests skip.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#ifndef QUARN_PG_BIN
#define QUARN_PG_BIN "/usr/lib/postgresql/15/bin"
#endif

class TEST_PG_SERVER {
 public:
  static TEST_PG_SERVER& get() {
    static TEST_PG_SERVER* s = [] {
      auto* p = new TEST_PG_SERVER;
      ::testing::AddGlobalTestEnvironment(new STOPPER(p));
      return p;
    }();
    return *s;
  }
  // Starts the server once; false (with the reason) when it cannot run.
  bool ensure(std::string* why) {
    if (!tried_) {
      tried_ = true;
      started_ = start();
    }
    *why = why_;
    return started_;
  }
  // The connection text of a database of the server.
  std::string conninfo(const std::string& db) const {
    return "host=127.0.0.1 port=" + std::to_string(port_) + " dbname=" + db + " user=quarn connect_timeout=10";
  }
  void stop() {
    if (started_) run(pg("pg_ctl") + " -D " + data_ + " -m immediate -w stop > /dev/null 2>&1");
    started_ = false;
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }

 private:
  struct STOPPER : ::testing::Environment {
    explicit STOPPER(TEST_PG_SERVER* s) : s_(s) {}
    void TearDown() override { s_->stop(); }
    TEST_PG_SERVER* s_;
  };

  static std::string pg(const char* tool) { return std::string(QUARN_PG_BIN) + "/" + tool; }
  int run(const std::string& cmd) const {
    const std::string full = as_ + cmd;
    return std::system(full.c_str());
  }
  static int free_port() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) == 0)
      port = ntohs(a.sin_port);
    close(fd);
    return port;
  }
  bool start() {
    if (!std::filesystem::exists(pg("initdb"))) {
      why_ = "no PostgreSQL server binaries in " QUARN_PG_BIN;
      return false;
    }
    std::string t = (std::filesystem::temp_directory_path() / "qnpgXXXXXX").string();
    if (!mkdtemp(t.data())) {
      why_ = "no temporary folder";
      return false;
    }
    dir_ = t;
    data_ = dir_ + "/data";
    if (geteuid() == 0) {
      const passwd* pw = getpwnam("nobody");
      if (!pw) {
        why_ = "running as root and no unprivileged user \"nobody\" for the server";
        return false;
      }
      if (chown(dir_.c_str(), pw->pw_uid, pw->pw_gid) != 0) {
        why_ = "cannot hand the server folder to nobody";
        return false;
      }
      as_ = "runuser -u nobody -- ";
    }
    port_ = free_port();
    if (run(pg("initdb") + " -D " + data_ + " -U quarn -A trust --no-sync -E UTF8 > " + dir_ + "/initdb.log 2>&1") != 0) {
      why_ = "initdb failed (see " + dir_ + "/initdb.log)";
      return false;
    }
    const std::string opts = "-p " + std::to_string(port_) + " -k " + dir_ +
                             " -c listen_addresses=127.0.0.1 -c fsync=off -c synchronous_commit=off";
    if (run(pg("pg_ctl") + " -D " + data_ + " -o \"" + opts + "\" -l " + dir_ + "/server.log -w -t 60 start > /dev/null 2>&1") != 0) {
      why_ = "pg_ctl start failed (see " + dir_ + "/server.log)";
      return false;
    }
    return true;
  }

  bool tried_ = false;
  bool started_ = false;
  int port_ = 0;
  std::string dir_, data_, as_, why_;
};
