// The communication gateway over TCP: one socket per connection, TLS when
// the server address asks for it or names a host off this machine.
//
// A new connection presents the user and password as its first message.
// Server address: [tcp://|tls://]host:port[;ca=FILE][;timeout=MS]. Without
// a scheme the link is TLS unless the host is a loopback address; plain
// "tcp://" to a host off loopback is refused (the log-on carries the
// credentials) unless the environment variable QUARN_ALLOW_PLAIN_TCP
// begins with Y or y. A TLS peer must present a certificate that verifies
// against the CA file (or the system's store) for the host name; a plain
// peer on loopback must be a socket of the engine's own user (unless the
// same variable allows plain links), as the log-on is the first message.
//
// The time-out (30000 ms by default) is one deadline per step: the
// connect, the TLS handshake, the log-in exchange, and each exchange of a
// request (its send and the whole reply, however slowly its bytes come).
// A send or receive that fails or passes the deadline closes the socket
// and answers 4009 (connection lost).
//
// The engine makes the calls of one handle under that link's lock, and
// calls for other handles from other threads at the same time; the
// connection table has a lock of its own for the handles. A handle's slot
// is taken again only after its disconnect, never while its owner may still
// use it (a connection lost in a send is closed, but its handle stays its
// owner's until the disconnect).
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <time.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/core/byte_codec.h"
#include "fm/remote/comm_abi.h"

namespace {

constexpr int32_t HEADER = 6;
constexpr int DEFAULT_TIMEOUT_MS = 30000;

struct ADDRESS {
  bool tls = false;
  std::string host;
  std::string port;
  std::string ca_file;
  int timeout_ms = DEFAULT_TIMEOUT_MS;
};

int64_t now_ms() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

struct CONN {
  int fd = -1;
  SSL_CTX* ctx = nullptr;
  SSL* ssl = nullptr;
  int timeout_ms = DEFAULT_TIMEOUT_MS;
  int64_t deadline = 0;  // monotonic ms: the end of the current step
  void start_step() { deadline = now_ms() + timeout_ms; }
  // A reply whose length word was read but did not fit the caller's buffer.
  bool pending = false;
  int32_t pending_length = 0;
};

std::mutex g_lock;
std::vector<std::unique_ptr<CONN>> g_conns;  // handle n is slot n-1

bool is_loopback(const std::string& host) {
  if (host == "localhost" || host == "::1" || host == "[::1]") return true;
  in_addr a{};
  return inet_pton(AF_INET, host.c_str(), &a) == 1 && (ntohl(a.s_addr) >> 24) == 127;
}

bool parse_address(const char* text, ADDRESS* out) {
  std::string s = text ? text : "";
  std::string scheme;
  const std::size_t sep = s.find("://");
  if (sep != std::string::npos) {
    scheme = s.substr(0, sep);
    s = s.substr(sep + 3);
  }
  std::string options;
  const std::size_t semi = s.find(';');
  if (semi != std::string::npos) {
    options = s.substr(semi + 1);
    s = s.substr(0, semi);
  }
  std::size_t colon = s.rfind(':');
  if (!s.empty() && s[0] == '[') {
    const std::size_t close = s.find(']');
    if (close == std::string::npos || close + 1 >= s.size() || s[close + 1] != ':') return false;
    out->host = s.substr(1, close - 1);
    colon = close + 1;
  } else {
    if (colon == std::string::npos) return false;
    out->host = s.substr(0, colon);
  }
  out->port = s.substr(colon + 1);
  if (out->host.empty() || out->port.empty() || out->port.find_first_not_of("0123456789") != std::string::npos)
    return false;
  if (scheme == "tcp") out->tls = false;
  else if (scheme == "tls") out->tls = true;
  else if (scheme.empty()) out->tls = !is_loopback(out->host);
  else return false;
  while (!options.empty()) {
    const std::size_t next = options.find(';');
    const std::string item = options.substr(0, next);
    options = next == std::string::npos ? std::string() : options.substr(next + 1);
    if (item.rfind("ca=", 0) == 0) out->ca_file = item.substr(3);
    else if (item.rfind("timeout=", 0) == 0) out->timeout_ms = std::atoi(item.c_str() + 8);
    else if (!item.empty()) return false;
  }
  if (out->timeout_ms <= 0) out->timeout_ms = DEFAULT_TIMEOUT_MS;
  return true;
}

void conn_close(CONN& c) {
  if (c.ssl) {
    SSL_free(c.ssl);
    c.ssl = nullptr;
  }
  if (c.ctx) {
    SSL_CTX_free(c.ctx);
    c.ctx = nullptr;
  }
  if (c.fd >= 0) {
    ::close(c.fd);
    c.fd = -1;
  }
  c.pending = false;
}

CONN* conn_of(int32_t handle) {
  std::lock_guard<std::mutex> g(g_lock);
  if (handle < 1 || static_cast<std::size_t>(handle) > g_conns.size()) return nullptr;
  CONN* c = g_conns[static_cast<std::size_t>(handle - 1)].get();
  return c && c->fd >= 0 ? c : nullptr;
}

// Waits for the socket until the deadline (monotonic ms).
bool wait_fd(int fd, short events, int64_t deadline) {
  pollfd p{fd, events, 0};
  int r;
  do {
    const int64_t left = deadline - now_ms();
    if (left <= 0) return false;
    r = ::poll(&p, 1, static_cast<int>(left < INT32_MAX ? left : INT32_MAX));
  } while (r < 0 && errno == EINTR);
  return r > 0;
}

bool plain_tcp_allowed() {
  const char* v = std::getenv("QUARN_ALLOW_PLAIN_TCP");
  return v && (v[0] == 'Y' || v[0] == 'y');
}

// An end of a connection as the kernel's socket tables print it (address
// words as stored, port in hex); an IPv4 end also in its IPv6-mapped form.
std::vector<std::string> table_forms(const sockaddr_storage& a) {
  char buf[64];
  std::vector<std::string> out;
  if (a.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(a);
    std::snprintf(buf, sizeof buf, "%08X:%04X", v4.sin_addr.s_addr, ntohs(v4.sin_port));
    out.push_back(buf);
    std::snprintf(buf, sizeof buf, "0000000000000000%08X%08X:%04X", htonl(0xFFFFu), v4.sin_addr.s_addr,
                  ntohs(v4.sin_port));
    out.push_back(buf);
  } else if (a.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(a);
    uint32_t w[4];
    std::memcpy(w, &v6.sin6_addr, sizeof w);
    std::snprintf(buf, sizeof buf, "%08X%08X%08X%08X:%04X", w[0], w[1], w[2], w[3], ntohs(v6.sin6_port));
    out.push_back(buf);
  }
  return out;
}

// A plain connection on this machine answers to a peer of the engine's own
// user only: the kernel's socket table names the owner of the other end
// (the server's socket). A peer of another user, or one that cannot be
// found, is refused before the log-on is presented.
bool peer_is_own_user(int fd) {
  sockaddr_storage self{}, peer{};
  socklen_t ls = sizeof self, lp = sizeof peer;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&self), &ls) != 0 ||
      ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &lp) != 0)
    return false;
  const std::vector<std::string> mine = table_forms(self), theirs = table_forms(peer);
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    FILE* f = std::fopen(table, "re");
    if (!f) continue;
    char line[512];
    bool found = false, own = false;
    while (!found && std::fgets(line, sizeof line, f)) {
      char local[80], remote[80];
      unsigned long uid = 0;
      if (std::sscanf(line, " %*s %79s %79s %*s %*s %*s %*s %lu", local, remote, &uid) != 3) continue;
      for (const std::string& l : theirs)
        for (const std::string& r : mine)
          if (l == local && r == remote) found = true;
      if (found) own = uid == static_cast<unsigned long>(::geteuid());
    }
    std::fclose(f);
    if (found) return own;
  }
  return false;
}

// SIGPIPE of a write to a closed peer is kept from the process: blocked on
// the thread and consumed when it became pending.
class NO_SIGPIPE {
 public:
  NO_SIGPIPE() {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    sigpending(&pending_);
    was_pending_ = sigismember(&pending_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, &old_);
  }
  ~NO_SIGPIPE() {
    sigset_t now;
    sigpending(&now);
    if (!was_pending_ && sigismember(&now, SIGPIPE)) {
      sigset_t pipe;
      sigemptyset(&pipe);
      sigaddset(&pipe, SIGPIPE);
      timespec zero{0, 0};
      sigtimedwait(&pipe, nullptr, &zero);
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }

 private:
  sigset_t old_{};
  sigset_t pending_{};
  bool was_pending_ = false;
};

// Moves n bytes through the connection: step(p, n) is one SSL or socket
// call (its result as theirs); waits for the socket between the steps.
template <class STEP>
bool transfer(CONN& c, uint8_t* p, int32_t n, short events, STEP step) {
  while (n > 0) {
    const bool buffered = events == POLLIN && c.ssl && SSL_pending(c.ssl) > 0;
    if (!buffered && !wait_fd(c.fd, events, c.deadline)) return false;
    const int r = step(p, n);
    if (r <= 0) {
      if (c.ssl) {
        const int e = SSL_get_error(c.ssl, r);
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) continue;
      } else if (r < 0 && (errno == EINTR || errno == EAGAIN)) {
        continue;
      }
      return false;
    }
    p += r;
    n -= r;
  }
  return true;
}

bool write_all(CONN& c, const uint8_t* p, int32_t n) {
  NO_SIGPIPE guard;
  return transfer(c, const_cast<uint8_t*>(p), n, POLLOUT, [&](uint8_t* at, int32_t left) {
    return c.ssl ? SSL_write(c.ssl, at, left)
                 : static_cast<int>(::send(c.fd, at, static_cast<std::size_t>(left), MSG_NOSIGNAL));
  });
}

bool read_all(CONN& c, uint8_t* p, int32_t n) {
  return transfer(c, p, n, POLLIN, [&](uint8_t* at, int32_t left) {
    return c.ssl ? SSL_read(c.ssl, at, left) : static_cast<int>(::recv(c.fd, at, static_cast<std::size_t>(left), 0));
  });
}

int open_socket(const ADDRESS& a) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (getaddrinfo(a.host.c_str(), a.port.c_str(), &hints, &list) != 0) return -1;
  int fd = -1;
  for (addrinfo* ai = list; ai && fd < 0; ai = ai->ai_next) {
    fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
    if (fd < 0) continue;
    // The connect waits no longer than the link's time-out.
    bool up = ::connect(fd, ai->ai_addr, ai->ai_addrlen) == 0;
    if (!up && errno == EINPROGRESS && wait_fd(fd, POLLOUT, now_ms() + a.timeout_ms)) {
      int err = 0;
      socklen_t len = sizeof err;
      up = getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
    }
    if (!up) {
      ::close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(list);
  if (fd >= 0) {
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  return fd;
}

bool tls_start(CONN& c, const ADDRESS& a) {
  c.ctx = SSL_CTX_new(TLS_client_method());
  if (!c.ctx) return false;
  SSL_CTX_set_min_proto_version(c.ctx, TLS1_2_VERSION);
  SSL_CTX_set_verify(c.ctx, SSL_VERIFY_PEER, nullptr);
  const bool store = a.ca_file.empty() ? SSL_CTX_set_default_verify_paths(c.ctx) == 1
                                       : SSL_CTX_load_verify_locations(c.ctx, a.ca_file.c_str(), nullptr) == 1;
  if (!store) return false;
  c.ssl = SSL_new(c.ctx);
  if (!c.ssl) return false;
  SSL_set_fd(c.ssl, c.fd);
  in6_addr ip6{};
  in_addr ip4{};
  const bool literal = inet_pton(AF_INET, a.host.c_str(), &ip4) == 1 || inet_pton(AF_INET6, a.host.c_str(), &ip6) == 1;
  X509_VERIFY_PARAM* param = SSL_get0_param(c.ssl);
  if (literal) {
    if (X509_VERIFY_PARAM_set1_ip_asc(param, a.host.c_str()) != 1) return false;
  } else {
    SSL_set_tlsext_host_name(c.ssl, a.host.c_str());
    if (X509_VERIFY_PARAM_set1_host(param, a.host.c_str(), 0) != 1) return false;
  }
  NO_SIGPIPE guard;
  // One deadline for the whole handshake.
  c.start_step();
  for (;;) {
    const int r = SSL_connect(c.ssl);
    if (r == 1) break;
    const int e = SSL_get_error(c.ssl, r);
    if (e == SSL_ERROR_WANT_READ && wait_fd(c.fd, POLLIN, c.deadline)) continue;
    if (e == SSL_ERROR_WANT_WRITE && wait_fd(c.fd, POLLOUT, c.deadline)) continue;
    return false;
  }
  return SSL_get_verify_result(c.ssl) == X509_V_OK;
}

int32_t tcp_init() { return 0; }

void tcp_terminate() {
  std::lock_guard<std::mutex> g(g_lock);
  for (auto& c : g_conns)
    if (c) conn_close(*c);
  g_conns.clear();
}

void put_ctext(std::vector<uint8_t>& m, const char* text) {
  const std::size_t n = text ? std::strlen(text) : 0;
  const std::size_t at = m.size();
  m.resize(at + 4 + n);
  bytes::put_le32(m.data() + at, static_cast<uint32_t>(n));
  if (n) std::memcpy(m.data() + at + 4, text, n);
}

// The connection presents the log-on: a server login answer (38) with the
// user and password, answered by a reply whose result word is 0.
bool present_login(CONN& c, const char* user, const char* password) {
  std::vector<uint8_t> m(HEADER);
  bytes::put_le16(m.data() + 4, 38);
  put_ctext(m, user);
  put_ctext(m, password);
  bytes::put_le32(m.data(), static_cast<uint32_t>(m.size()));
  c.start_step();
  const bool sent = write_all(c, m.data(), static_cast<int32_t>(m.size()));
  volatile uint8_t* wipe = m.data();
  for (std::size_t i = 0; i < m.size(); ++i) wipe[i] = 0;
  uint8_t reply[HEADER + 12];
  if (!sent || !read_all(c, reply, 4)) return false;
  const int32_t n = bytes::get_le32s(reply);
  if (n != HEADER + 12 || !read_all(c, reply + 4, n - 4)) return false;
  return bytes::get_le32s(reply + HEADER + 8) == 0;
}

int32_t tcp_connect(const char* address, int32_t* handle, const char* user, const char* password, int16_t) {
  ADDRESS a;
  if (!handle || !parse_address(address, &a)) return COMM_CONNECT_FAILED;
  if (!a.tls && !is_loopback(a.host) && !plain_tcp_allowed()) return COMM_CONNECT_FAILED;
  auto c = std::make_unique<CONN>();
  c->timeout_ms = a.timeout_ms;
  c->fd = open_socket(a);
  if (c->fd < 0) return COMM_CONNECT_FAILED;
  if (!a.tls && is_loopback(a.host) && !plain_tcp_allowed() && !peer_is_own_user(c->fd)) {
    conn_close(*c);
    return COMM_CONNECT_FAILED;
  }
  if ((a.tls && !tls_start(*c, a)) || !present_login(*c, user, password)) {
    conn_close(*c);
    return COMM_CONNECT_FAILED;
  }
  std::lock_guard<std::mutex> g(g_lock);
  for (std::size_t i = 0; i < g_conns.size(); ++i) {
    if (!g_conns[i]) {
      g_conns[i] = std::move(c);
      *handle = static_cast<int32_t>(i + 1);
      return 0;
    }
  }
  g_conns.push_back(std::move(c));
  *handle = static_cast<int32_t>(g_conns.size());
  return 0;
}

void tcp_disconnect(int32_t handle) {
  std::lock_guard<std::mutex> g(g_lock);
  if (handle < 1 || static_cast<std::size_t>(handle) > g_conns.size()) return;
  auto& c = g_conns[static_cast<std::size_t>(handle - 1)];
  if (!c) return;
  if (c->ssl) SSL_shutdown(c->ssl);
  conn_close(*c);
  c.reset();
}

int32_t tcp_send(int32_t handle, uint8_t* message, int32_t) {
  CONN* c = conn_of(handle);
  if (!c || !message) return COMM_LINK_LOST;
  const int32_t n = bytes::get_le32s(message);
  if (n < HEADER) return COMM_LINK_ERROR;
  // The exchange's deadline: the send and the whole reply.
  c->start_step();
  if (!write_all(*c, message, n)) {
    conn_close(*c);
    return COMM_LINK_LOST;
  }
  return 0;
}

int32_t tcp_receive(int32_t handle, uint8_t* message, int32_t) {
  CONN* c = conn_of(handle);
  if (!c || !message) return COMM_LINK_LOST;
  const int32_t capacity = bytes::get_le32s(message);
  int32_t length = c->pending_length;
  if (!c->pending) {
    uint8_t head[4];
    if (!read_all(*c, head, 4)) {
      conn_close(*c);
      return COMM_LINK_LOST;
    }
    length = bytes::get_le32s(head);
    if (length < HEADER) {
      // Not a message: nothing after it can be trusted.
      conn_close(*c);
      return COMM_LINK_ERROR;
    }
  }
  if (length > capacity) {
    c->pending = true;
    c->pending_length = length;
    bytes::put_le32(message, static_cast<uint32_t>(length));
    return COMM_TOO_SMALL;
  }
  c->pending = false;
  bytes::put_le32(message, static_cast<uint32_t>(length));
  if (!read_all(*c, message + 4, length - 4)) {
    conn_close(*c);
    return COMM_LINK_LOST;
  }
  return 0;
}

COMM_OPS g_ops{tcp_init, tcp_terminate, tcp_connect, nullptr, nullptr, tcp_disconnect, tcp_send, tcp_receive};
COMM_ENTRY g_entry{0, 0, "TCP/TLS", "1.0", &g_ops, 0, nullptr};

}  // namespace

extern "C" __attribute__((visibility("default"))) COMM_ENTRY* comm_info_get() { return &g_entry; }
