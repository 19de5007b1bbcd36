// Two engines behind HAProxy on one machine: A on 127.0.0.2 and B on
// 127.0.0.3, both in server mode over one throw-away PostgreSQL database,
// HAProxy on 127.0.0.1 keeping each context on its engine with a stick table
// learnt from the replies' X-QN-Ctx. Sessions stay on their engine (seen in
// X-QN-Engine); after a kill -9 of A its sessions are answered -138
// "Context Lost" by B within 5 s; requests in flight at the kill are counted
// (502) and never sent again; no request is written twice.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "gui/frame/engine_run.h"
#include "support/curl_reply.h"
#include "support/loopback_port.h"
#include "support/test_pg_server.h"

extern char** environ;

namespace {

constexpr const char* kSuperPassword = "Cluster7kettle";
constexpr int kSessions = 20;

bool answers(const std::string& host, uint16_t port) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  ::inet_pton(AF_INET, host.c_str(), &a.sin_addr);
  const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(s);
  return ok;
}

pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& extra_env, const std::string& dir,
            const std::string& out) {
  std::vector<std::string> env_text = extra_env;
  for (char** e = environ; *e; ++e) {
    const std::string v = *e;
    if (v.rfind("QNENV=", 0) == 0 || v.rfind("QNSUPERPWD=", 0) == 0) continue;
    env_text.push_back(v);
  }
  std::vector<char*> envp;
  for (auto& s : env_text) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> a = args;
  std::vector<char*> argv;
  for (auto& s : a) argv.push_back(s.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

void end_process(pid_t& pid, int sig) {
  if (pid <= 0) return;
  ::kill(pid, sig);
  int status = 0;
  ::waitpid(pid, &status, 0);
  pid = -1;
}

using curl_run::curl;
using curl_run::REPLY;

std::string slurp_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

class ClusterJob : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::access("/usr/sbin/haproxy", X_OK) != 0)
      GTEST_SKIP() << "HAProxy is not installed (/usr/sbin/haproxy; scripts/packages.txt lists it)";
    std::string why;
    if (!TEST_PG_SERVER::get().ensure(&why)) GTEST_SKIP() << why;
    PGconn* c = PQconnectdb(TEST_PG_SERVER::get().conninfo("postgres").c_str());
    PQclear(PQexec(c, "DROP DATABASE IF EXISTS clusterjob"));
    PQclear(PQexec(c, "CREATE DATABASE clusterjob"));
    PQfinish(c);
    database_ = TEST_PG_SERVER::get().conninfo("clusterjob");
    char templ[] = "/tmp/quarn_cluster_XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    dir_ = templ;
    std::filesystem::copy_file(QUARN_SERVER_APP_DIR "/server_app.kvf", dir_ + "/server_app.kvf");
    // The body of a request: one text argument, the tag.
    ports_ = {loopback::free_port(), loopback::free_port(), loopback::free_port()};
  }
  void TearDown() override {
    end_process(haproxy_, SIGTERM);
    for (pid_t& p : engines_) end_process(p, SIGKILL);
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  // Engine i (0: A on 127.0.0.2, 1: B on 127.0.0.3), instance i + 1.
  void start_engine(int i) {
    const std::string host = i == 0 ? "127.0.0.2" : "127.0.0.3";
    const std::string folder = dir_ + (i == 0 ? "/A" : "/B");
    std::filesystem::create_directories(folder);
    const std::string env = "ActivateRequestsServer = Y\r\nMessagingServer = " + host + ":" +
                            std::to_string(ports_[static_cast<size_t>(i) + 1]) + "\r\nEngineInstance = " +
                            std::to_string(i + 1) + "\r\nUsersPath = " + folder + "/usr.dat\r\n" +
                            "DefaultDatabase = Server\r\n";
    engine_settings_write(folder, dir_ + "/server_app.kvf", database_, env, "", "QNPGSQL", "");
    // The application is the request server's: its name and database.
    std::string text = slurp_file(folder + "/quarn.ini");
    for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
             {"DefaultDatabase = Sample\r\n", ""},
             {"Sample = 5,", "Server = 5,"},
             {"System1 = Sample,", "System1 = Server,"},
             {",5,Sample,,N,N,Y", ",5,Server,,N,N,Y"}}) {
      const size_t at = text.find(from);
      ASSERT_NE(at, std::string::npos) << from;
      text.replace(at, from.size(), to);
    }
    std::ofstream(folder + "/quarn.ini", std::ios::binary) << text;
    engines_[static_cast<size_t>(i)] =
        spawn({QUARN_ENGINE_BINARY}, {"QNENV=" + folder + "/quarn.ini", std::string("QNSUPERPWD=") + kSuperPassword},
              folder, folder + "/engine.out");
    ASSERT_GT(engines_[static_cast<size_t>(i)], 0);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!answers(host, ports_[static_cast<size_t>(i) + 1])) {
      int status = 0;
      ASSERT_EQ(::waitpid(engines_[static_cast<size_t>(i)], &status, WNOHANG), 0)
          << "engine " << i << " ended: " << slurp_file(folder + "/engine.out");
      ASSERT_LT(std::chrono::steady_clock::now(), until) << "engine " << i << " did not listen";
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  // HAProxy on 127.0.0.1: a new session goes to either engine; a request
  // that names a context goes where that context's id was learnt (the
  // replies' X-QN-Ctx, negated when the context was dropped), while that
  // engine is up.
  void start_haproxy() {
    std::ofstream cfg(dir_ + "/haproxy.cfg");
    cfg << "global\n  maxconn 512\n"
        << "defaults\n  mode http\n  timeout connect 2s\n  timeout client 60s\n  timeout server 60s\n"
        << "  option redispatch\n  retries 1\n"
        << "frontend front\n  bind 127.0.0.1:" << ports_[0] << "\n  default_backend engines\n"
        << "backend engines\n  balance roundrobin\n"
        << "  stick-table type string len 24 size 10k expire 10m\n"
        << "  stick match req.hdr(X-QN-Ctx)\n"
        << "  stick store-response res.hdr(X-QN-Ctx),regsub(^-,)\n"
        << "  option httpchk GET /qn/ping\n"
        << "  server A 127.0.0.2:" << ports_[1] << " check inter 200 fall 1 rise 2\n"
        << "  server B 127.0.0.3:" << ports_[2] << " check inter 200 fall 1 rise 2\n";
    cfg.close();
    haproxy_ = spawn({"/usr/sbin/haproxy", "-db", "-f", dir_ + "/haproxy.cfg"}, {}, dir_, dir_ + "/haproxy.out");
    ASSERT_GT(haproxy_, 0);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!answers("127.0.0.1", ports_[0])) {
      ASSERT_LT(std::chrono::steady_clock::now(), until) << slurp_file(dir_ + "/haproxy.out");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  // "Log request" with the tag through HAProxy, naming the context when
  // given (its id and token).
  REPLY log(const std::string& tag, const std::string& ctx = "", const std::string& token = "") {
    const std::string body = dir_ + "/" + tag + ".body";
    {
      std::ofstream b(body, std::ios::binary);
      const uint32_t count = 1, length = static_cast<uint32_t>(tag.size());
      const char type = 1;
      b.write(reinterpret_cast<const char*>(&count), 4);
      b.write(&type, 1);
      b.write(reinterpret_cast<const char*>(&length), 4);
      b << tag;
    }
    std::string args = "-X POST -H 'X-QN-User: SUPERVISOR' -H 'X-QN-Password: " + std::string(kSuperPassword) +
                       "' -H 'Content-Type: application/x-qn-values' --data-binary @" + body + " ";
    if (!ctx.empty()) args += "-H 'X-QN-Ctx: " + ctx + "' -b '" + token + "' ";
    return curl(args + "'http://127.0.0.1:" + std::to_string(ports_[0]) + "/qn/run/Server/Log%20request'");
  }
  // The rows written: tag -> how many times.
  std::map<std::string, int> rows() {
    std::map<std::string, int> out;
    PGconn* c = PQconnectdb(database_.c_str());
    PGresult* r = PQexec(c, "SELECT \"Tag\" FROM \"reqlog\"");
    for (int i = 0; PQresultStatus(r) == PGRES_TUPLES_OK && i < PQntuples(r); ++i) {
      std::string tag = PQgetvalue(r, i, 0);
      while (!tag.empty() && tag.back() == ' ') tag.pop_back();
      ++out[tag];
    }
    EXPECT_EQ(PQresultStatus(r), PGRES_TUPLES_OK) << PQerrorMessage(c);
    PQclear(r);
    PQfinish(c);
    return out;
  }

  std::string dir_, database_;
  std::vector<uint16_t> ports_;
  pid_t engines_[2] = {-1, -1};
  pid_t haproxy_ = -1;
};

TEST_F(ClusterJob, SessionsStayOnTheirEngineAndMoveToTheOtherWhenItDies) {
  start_engine(0);
  start_engine(1);
  start_haproxy();
  // A first request makes each session: written once, on either engine.
  struct SESSION {
    std::string engine, ctx, token;
  };
  std::vector<SESSION> sessions(kSessions);
  std::map<std::string, int> written;  // tag -> 1 for every request answered rc 0
  std::map<std::string, int> per_engine;
  for (int s = 0; s < kSessions; ++s) {
    const std::string tag = "S" + std::to_string(s) + "-0";
    const REPLY r = log(tag);
    ASSERT_EQ(r.status, 200) << tag;
    ASSERT_EQ(r.rc(), 0) << tag << ": " << r.header("x-qn-message");
    written[tag] = 1;
    SESSION& x = sessions[static_cast<size_t>(s)];
    x.engine = r.header("x-qn-engine");
    x.ctx = r.header("x-qn-ctx");
    if (!x.ctx.empty() && x.ctx[0] == '-') x.ctx.erase(0, 1);
    const std::string cookie = r.header("set-cookie");
    x.token = cookie.substr(0, cookie.find(';'));
    ++per_engine[x.engine];
  }
  ASSERT_EQ(per_engine.size(), 2u) << "every session went to one engine";
  EXPECT_GT(per_engine["1"], 0);
  EXPECT_GT(per_engine["2"], 0);
  // Every later request of a session goes to the engine that made it (the
  // batch program ended the context there: "Context Lost" from that engine).
  for (int round = 1; round <= 2; ++round)
    for (int s = 0; s < kSessions; ++s) {
      const SESSION& x = sessions[static_cast<size_t>(s)];
      const REPLY r = log("S" + std::to_string(s) + "-x" + std::to_string(round), x.ctx, x.token);
      EXPECT_EQ(r.header("x-qn-engine"), x.engine) << "session " << s << " round " << round;
      EXPECT_EQ(r.rc(), -138) << "session " << s;
      EXPECT_EQ(r.header("x-qn-message"), "Context Lost") << "session " << s;
    }
  // New requests go on from several clients while A is killed: those in
  // flight at the kill are counted, never sent again.
  std::atomic<bool> stop{false};
  std::atomic<int> in_flight_lost{0}, other{0};
  std::mutex written_lock;
  std::vector<std::thread> load;
  for (int t = 0; t < 4; ++t)
    load.emplace_back([&, t] {
      for (int i = 0; !stop.load(); ++i) {
        const std::string tag = "L" + std::to_string(t) + "-" + std::to_string(i);
        const REPLY r = log(tag);
        if (r.status == 200 && r.rc() == 0) {
          std::lock_guard<std::mutex> g(written_lock);
          written[tag] = 1;
        } else if (r.status == 502 || r.status == 503) {
          ++in_flight_lost;
        } else {
          ++other;
        }
      }
    });
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const auto killed = std::chrono::steady_clock::now();
  end_process(engines_[0], SIGKILL);
  // A's sessions, each as its client retries: answered by B, "Context
  // Lost", within 5 s of the kill.
  std::vector<REPLY> moved(kSessions);
  std::vector<std::chrono::steady_clock::duration> took(kSessions);
  std::vector<std::thread> clients;
  for (int s = 0; s < kSessions; ++s) {
    if (sessions[static_cast<size_t>(s)].engine != "1") continue;
    clients.emplace_back([&, s] {
      const SESSION& x = sessions[static_cast<size_t>(s)];
      REPLY& r = moved[static_cast<size_t>(s)];
      for (int attempt = 0; attempt < 100; ++attempt) {
        r = log("S" + std::to_string(s) + "-after" + std::to_string(attempt), x.ctx, x.token);
        if (r.header("x-qn-engine") == "2") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      took[static_cast<size_t>(s)] = std::chrono::steady_clock::now() - killed;
    });
  }
  for (std::thread& t : clients) t.join();
  for (int s = 0; s < kSessions; ++s) {
    if (sessions[static_cast<size_t>(s)].engine != "1") continue;
    const REPLY& r = moved[static_cast<size_t>(s)];
    EXPECT_EQ(r.header("x-qn-engine"), "2") << "session " << s;
    EXPECT_EQ(r.rc(), -138) << "session " << s;
    EXPECT_EQ(r.header("x-qn-message"), "Context Lost") << "session " << s;
    EXPECT_LT(took[static_cast<size_t>(s)], std::chrono::seconds(5)) << "session " << s;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  stop = true;
  for (std::thread& t : load) t.join();
  std::printf("requests in flight at the kill (502/503): %d; other failures: %d\n", in_flight_lost.load(),
              other.load());
  RecordProperty("in_flight_lost", std::to_string(in_flight_lost.load()));
  EXPECT_EQ(other.load(), 0);
  // B's sessions stayed where they were.
  for (int s = 0; s < kSessions; ++s) {
    const SESSION& x = sessions[static_cast<size_t>(s)];
    if (x.engine != "2") continue;
    EXPECT_EQ(log("S" + std::to_string(s) + "-end", x.ctx, x.token).header("x-qn-engine"), "2") << s;
  }
  // Every request answered rc 0 is written exactly once; a request lost in
  // flight is written at most once; a request answered -138 never.
  const std::map<std::string, int> found = rows();
  for (const auto& [tag, n] : written) EXPECT_EQ(found.count(tag) ? found.at(tag) : 0, 1) << tag;
  int lost_written = 0;
  for (const auto& [tag, n] : found) {
    EXPECT_EQ(n, 1) << tag << " written " << n << " times";
    if (!written.count(tag)) {
      EXPECT_EQ(tag[0], 'L') << tag << ": a refused request was written";
      ++lost_written;
    }
  }
  EXPECT_LE(lost_written, in_flight_lost.load());
}

}  // namespace
