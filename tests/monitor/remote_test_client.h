// A remote monitor for the tests: one connection to the channel on
// 127.0.0.1, in clear or under TLS (the server's certificate checked
// against an authority file and the address 127.0.0.1).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "monitor/remote/flwmtr_remote_frame.h"
#include "platform/clock.h"

class REMOTE_TEST_CLIENT {
 public:
  // ca_file: connect under TLS and trust only that authority; empty: clear.
  explicit REMOTE_TEST_CLIENT(uint16_t port, const std::string& ca_file = "", int wait_ms = 0) {
    // A TLS write to a connection the engine closed must fail, not end the test.
    ::signal(SIGPIPE, SIG_IGN);
    const uint64_t end = plat::ticks_ms() + static_cast<uint64_t>(wait_ms);
    do {
      if (connect_once(port)) break;
      if (fd_ >= 0) ::close(fd_);
      fd_ = -1;
      plat::sleep_ms(50);
    } while (plat::ticks_ms() < end);
    if (fd_ < 0 || ca_file.empty()) return;
    ctx_ = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION);
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
    if (SSL_CTX_load_verify_locations(ctx_, ca_file.c_str(), nullptr) != 1) return;
    ssl_ = SSL_new(ctx_);
    SSL_set_fd(ssl_, fd_);
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), "127.0.0.1");
    timeout(5000);
    handshake_ok_ = SSL_connect(ssl_) == 1 && SSL_get_verify_result(ssl_) == X509_V_OK;
    verify_result_ = SSL_get_verify_result(ssl_);
    ERR_clear_error();
  }
  ~REMOTE_TEST_CLIENT() {
    if (ssl_) SSL_free(ssl_);
    if (ctx_) SSL_CTX_free(ctx_);
    if (fd_ >= 0) ::close(fd_);
  }
  REMOTE_TEST_CLIENT(const REMOTE_TEST_CLIENT&) = delete;
  REMOTE_TEST_CLIENT& operator=(const REMOTE_TEST_CLIENT&) = delete;

  bool connected() const { return fd_ >= 0 && (!ctx_ || handshake_ok_); }
  bool handshake_ok() const { return handshake_ok_; }
  long verify_result() const { return verify_result_; }
  // The TLS version the handshake agreed on.
  int tls_version() const { return ssl_ ? SSL_version(ssl_) : 0; }

  bool send(const std::string& bytes) {
    if (!connected()) return false;
    size_t at = 0;
    timeout(2000);
    while (at < bytes.size()) {
      const ssize_t n = ssl_ ? SSL_write(ssl_, bytes.data() + at, static_cast<int>(bytes.size() - at))
                             : ::send(fd_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
      if (n <= 0) return false;
      at += static_cast<size_t>(n);
    }
    return true;
  }
  // The next frame within ms: its type (0 when none came, -1 when the
  // engine closed the connection).
  int32_t read(std::string* body, int ms = 2000) {
    uint8_t h[8];
    const int r = exact(h, 8, ms);
    if (r <= 0) return r;
    const int32_t n = remote_word(h + 4);
    if (n < 0 || n > (1 << 20)) return -1;
    body->assign(static_cast<size_t>(n), '\0');
    if (n > 0 && exact(reinterpret_cast<uint8_t*>(body->data()), n, 2000) <= 0) return -1;
    return remote_word(h);
  }
  // The reply bits of a login (negative: none came).
  int32_t login_reply(int32_t mode, const std::string& app, const std::string& user, const std::string& password,
                      const std::string& users = "*") {
    std::string b;
    remote_word_put(b, mode);
    b += counted(app) + counted(users) + counted(user) + counted(password);
    if (!send(remote_frame(REMOTE_MSG_LOGIN, b))) return -2;
    std::string body;
    for (int32_t t; (t = read(&body, 5000)) > 0;)
      if (t == REMOTE_MSG_LOGIN_REPLY && body.size() == 4) return remote_word(reinterpret_cast<const uint8_t*>(body.data()));
    return -3;
  }
  bool filter(int32_t mask) {
    std::string b;
    remote_word_put(b, mask);
    return send(remote_frame(REMOTE_MSG_FILTER, b));
  }
  // The lines that arrive until none came for ms.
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
    while (plat::ticks_ms() < end)
      if (read(&body, 100) < 0) return true;
    return false;
  }
  static std::string counted(const std::string& s) {
    std::string out;
    remote_word_put(out, static_cast<int32_t>(s.size()));
    return out + s;
  }

 private:
  bool connect_once(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  void timeout(int ms) {
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  }
  // 1 all n bytes, 0 nothing within ms, -1 closed or cut.
  int exact(uint8_t* buf, int32_t n, int ms) {
    if (!connected()) return -1;
    int32_t got = 0;
    while (got < n) {
      if (!(ssl_ && SSL_pending(ssl_) > 0)) {
        pollfd p{fd_, POLLIN, 0};
        const int r = ::poll(&p, 1, ms);
        if (r == 0) return got == 0 ? 0 : -1;
        if (r < 0) return -1;
      }
      timeout(2000);
      const ssize_t r = ssl_ ? SSL_read(ssl_, buf + got, n - got) : ::recv(fd_, buf + got, static_cast<size_t>(n - got), 0);
      if (r <= 0) {
        if (ssl_ && SSL_get_error(ssl_, static_cast<int>(r)) == SSL_ERROR_WANT_READ) continue;
        ERR_clear_error();
        return -1;
      }
      got += static_cast<int32_t>(r);
    }
    return 1;
  }

  int fd_ = -1;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  bool handshake_ok_ = false;
  long verify_result_ = -1;
};
