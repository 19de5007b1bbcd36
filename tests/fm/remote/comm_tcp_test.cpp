// The TCP communication module on its own: one deadline for a request's
// send and whole reply however slowly the reply drips in, plain TCP to a
// host off loopback refused unless the setting allows it, and a plain peer
// on loopback that is not of the engine's own user given no log-on.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/core/byte_codec.h"
#include "fm/remote/comm_abi.h"

#ifndef QUARN_COMM_GATEWAY_DIR
#error "the test needs QUARN_COMM_GATEWAY_DIR (the folder of the communication gateway module)"
#endif

namespace {

COMM_OPS* tcp_ops() {
  static void* module = dlopen(QUARN_COMM_GATEWAY_DIR "/libqntcp.so", RTLD_NOW | RTLD_LOCAL);
  if (!module) return nullptr;
  auto get = reinterpret_cast<COMM_INFO_GET_FN>(dlsym(module, "comm_info_get"));
  return get ? get()->ops : nullptr;
}

// A loopback server that accepts one connection, answers its log-in at
// once, then answers the first request one byte every step_ms.
class DRIP_SERVER {
 public:
  explicit DRIP_SERVER(int step_ms, bool v6 = false) : step_ms_(step_ms) {
    fd_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (v6) {
      sockaddr_in6 a{};
      a.sin6_family = AF_INET6;
      a.sin6_addr = in6addr_loopback;
      ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
      socklen_t len = sizeof a;
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
      port_ = ntohs(a.sin6_port);
    } else {
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
      socklen_t len = sizeof a;
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
      port_ = ntohs(a.sin_port);
    }
    ::listen(fd_, 1);
    thread_ = std::thread([this] { run(); });
  }
  ~DRIP_SERVER() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  int port() const { return port_; }

 private:
  static bool read_message(int c) {
    uint8_t head[4];
    if (::recv(c, head, 4, MSG_WAITALL) != 4) return false;
    std::vector<uint8_t> rest(bytes::get_le32(head) - 4);
    return rest.empty() || ::recv(c, rest.data(), rest.size(), MSG_WAITALL) == static_cast<ssize_t>(rest.size());
  }
  void run() {
    const int c = ::accept(fd_, nullptr, nullptr);
    if (c < 0) return;
    std::vector<uint8_t> reply(18, 0);
    bytes::put_le32(reply.data(), 18);
    if (read_message(c) && ::send(c, reply.data(), reply.size(), MSG_NOSIGNAL) == 18 && read_message(c)) {
      for (std::size_t i = 0; i < reply.size() && !stop_; ++i) {
        if (::send(c, reply.data() + i, 1, MSG_NOSIGNAL) != 1) break;
        for (int t = 0; t < step_ms_ / 10 && !stop_; ++t) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    ::close(c);
  }
  int fd_ = -1;
  int port_ = 0;
  int step_ms_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(CommTcp, ADrippingReplyEndsAtTheExchangesDeadline) {
  COMM_OPS* ops = tcp_ops();
  ASSERT_NE(ops, nullptr) << dlerror();
  // 18 bytes, one every 300 ms: 5.4 s in all; the deadline is 1 s.
  DRIP_SERVER server(300);
  int32_t handle = 0;
  const std::string address = "tcp://127.0.0.1:" + std::to_string(server.port()) + ";timeout=1000";
  ASSERT_EQ(ops->connect(address.c_str(), &handle, "u", "p", 0), 0);
  std::vector<uint8_t> m(64, 0);
  bytes::put_le32(m.data(), 6);
  bytes::put_le16(m.data() + 4, 47);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(ops->send(handle, m.data(), 1), 0);
  bytes::put_le32(m.data(), static_cast<uint32_t>(m.size()));
  EXPECT_EQ(ops->receive(handle, m.data(), 1), COMM_LINK_LOST);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, std::chrono::milliseconds(3500));
  EXPECT_GE(took, std::chrono::milliseconds(900));
  ops->disconnect(handle);
}

TEST(CommTcp, PlainTcpOffLoopbackIsRefusedUnlessAllowed) {
  COMM_OPS* ops = tcp_ops();
  ASSERT_NE(ops, nullptr) << dlerror();
  unsetenv("QUARN_ALLOW_PLAIN_TCP");
  // No connection is tried: the refusal comes before any packet.
  for (const char* address : {"tcp://192.0.2.1:9;timeout=20000", "tcp://db.example.test:9;timeout=20000",
                              "tcp://[2001:db8::1]:9;timeout=20000"}) {
    int32_t handle = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ops->connect(address, &handle, "u", "p", 0), COMM_CONNECT_FAILED) << address;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000)) << address;
  }
  // Loopback stays allowed in plain TCP.
  DRIP_SERVER server(0);
  int32_t handle = 0;
  const std::string local = "tcp://127.0.0.1:" + std::to_string(server.port());
  EXPECT_EQ(ops->connect(local.c_str(), &handle, "u", "p", 0), 0);
  ops->disconnect(handle);
}

// A plain link on loopback presents its log-on only to a peer of the
// engine's own user: a server of another user (here a child process that
// gave up root) gets no byte of it, and the connect fails. One of the own
// user's, over IPv4 and IPv6, connects.
TEST(CommTcp, APlainPeerOfAnotherUserGetsNoLogOn) {
  COMM_OPS* ops = tcp_ops();
  ASSERT_NE(ops, nullptr) << dlerror();
  unsetenv("QUARN_ALLOW_PLAIN_TCP");
  for (bool v6 : {false, true}) {
    DRIP_SERVER own(0, v6);
    int32_t handle = 0;
    const std::string address =
        (v6 ? "tcp://[::1]:" : "tcp://127.0.0.1:") + std::to_string(own.port()) + ";timeout=5000";
    EXPECT_EQ(ops->connect(address.c_str(), &handle, "u", "p", 0), 0) << address;
    ops->disconnect(handle);
  }
  if (::geteuid() != 0) GTEST_SKIP() << "another user's server needs root to start";
  int to_parent[2];
  ASSERT_EQ(::pipe(to_parent), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The server: another user's socket on loopback; tells its port, then
    // how many bytes the first connection sent before it closed.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(2);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 1) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      _exit(3);
    int32_t word = ntohs(a.sin_port);
    if (::write(to_parent[1], &word, sizeof word) != sizeof word) _exit(4);
    const int c = ::accept(fd, nullptr, nullptr);
    int32_t got = 0;
    char buf[256];
    for (ssize_t n; c >= 0 && (n = ::recv(c, buf, sizeof buf, 0)) > 0;) got += static_cast<int32_t>(n);
    word = got;
    _exit(::write(to_parent[1], &word, sizeof word) == sizeof word ? 0 : 5);
  }
  ::close(to_parent[1]);
  int32_t port = 0;
  ASSERT_EQ(::read(to_parent[0], &port, sizeof port), static_cast<ssize_t>(sizeof port));
  int32_t handle = 0;
  const std::string address = "tcp://127.0.0.1:" + std::to_string(port) + ";timeout=5000";
  EXPECT_EQ(ops->connect(address.c_str(), &handle, "alice", "secret", 0), COMM_CONNECT_FAILED);
  int32_t received = -1;
  EXPECT_EQ(::read(to_parent[0], &received, sizeof received), static_cast<ssize_t>(sizeof received));
  EXPECT_EQ(received, 0) << "the log-on reached another user's server";
  ::close(to_parent[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
