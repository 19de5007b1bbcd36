// TCP over IPv4 with time limits, and the broker's short messages.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/rq/rq.h"

namespace {

// Returns poll's result: 0 when the time is up, negative on failure, positive on an event. Errors
// and hang-ups count as events too, so the call that follows is the one to report them. A negative
// timeout waits without limit.
int wait_fd(int fd, short events, int32_t timeout_ms) {
  pollfd p{fd, events, 0};
  for (;;) {
    const int n = ::poll(&p, 1, timeout_ms < 0 ? -1 : timeout_ms);
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

}  // namespace

// Sockets need no set-up or clean-up for the process here, so both calls just succeed.
int32_t rqtcp_ini() { return RQ_OK; }
int32_t rqtcp_trm() { return RQ_OK; }

int32_t rqtcp_host_name(char* buffer, int32_t size) {
  if (!buffer || size <= 0) return RQ_ERR_BAD_ARGUMENT;
  // gethostname may leave a shortened name without its NUL; the zeroed array and the byte held
  // back ensure one.
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return RQ_ERR_TRANSPORT;
  std::snprintf(buffer, static_cast<size_t>(size), "%s", name);
  return RQ_OK;
}

// Turns a long name into its short one and the reverse: "box.lan" gives "box", while "box" is
// looked up for its canonical name. An empty buffer with RQ_OK means that no other name was found.
int32_t rqtcp_toggle_host_name(const char* host, char* buffer, int32_t size) {
  if (!host || !buffer || size <= 0) return RQ_ERR_BAD_ARGUMENT;
  buffer[0] = '\0';
  const char* dot = std::strchr(host, '.');
  if (dot) {
    std::snprintf(buffer, static_cast<size_t>(size), "%.*s", static_cast<int>(dot - host), host);
    return RQ_OK;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_flags = AI_CANONNAME;
  addrinfo* res = nullptr;
  if (::getaddrinfo(host, nullptr, &hints, &res) == 0 && res) {
    if (res->ai_canonname && std::strcmp(res->ai_canonname, host) != 0)
      std::snprintf(buffer, static_cast<size_t>(size), "%s", res->ai_canonname);
    ::freeaddrinfo(res);
  }
  return RQ_OK;
}

uint32_t rqtcp_inet_addr(const char* host) {
  if (!host || !*host) return 0;
  in_addr a{};
  if (::inet_pton(AF_INET, host, &a) == 1) return ntohl(a.s_addr);
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* res = nullptr;
  if (::getaddrinfo(host, nullptr, &hints, &res) != 0 || !res) return 0;
  const uint32_t v = ntohl(reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr.s_addr);
  ::freeaddrinfo(res);
  return v;
}

// out must have room for a sockaddr_in. Without a host the address is loopback, so a rqtcp_bind
// without a host is reached from this machine only.
int32_t rqtcp_init_node_addr(const char* host, uint16_t port, void* out) {
  if (!out) return RQ_ERR_BAD_ARGUMENT;
  auto* sa = static_cast<sockaddr_in*>(out);
  std::memset(sa, 0, sizeof *sa);
  sa->sin_family = AF_INET;
  sa->sin_port = htons(port);
  const uint32_t a = rqtcp_inet_addr(host && *host ? host : "127.0.0.1");
  if (!a) return RQ_ERR_BAD_ARGUMENT;
  sa->sin_addr.s_addr = htonl(a);
  return RQ_OK;
}

int32_t rqtcp_open_socket(int32_t) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return RQ_ERR_TRANSPORT;
  // Sends small pieces at once instead of holding them back to be joined, which matters for
  // messages of four bytes such as mri_send_fast's. A failure here costs only speed, so it is
  // ignored.
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// Connects in non-blocking mode, since a blocking connect would keep to the system's time limit
// rather than the caller's. The old flags are put back on each path after the change, and the
// socket stays open on failure for the caller to close.
int32_t rqtcp_connect(int32_t socket, const char* address, int32_t timeout_ms) {
  RQ_ADDR a;
  if (socket < 0 || rqlib_parse_addr(address, &a) != 0 || a.port == 0) return RQ_ERR_BAD_ARGUMENT;
  sockaddr_in sa{};
  if (rqtcp_init_node_addr(a.host.c_str(), a.port, &sa) != 0) return RQ_ERR_BAD_ARGUMENT;
  const int flags = ::fcntl(socket, F_GETFL);
  ::fcntl(socket, F_SETFL, flags | O_NONBLOCK);
  int rc = ::connect(socket, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  if (rc != 0 && errno == EINPROGRESS) {
    // A failed poll is reported as a timeout as well.
    if (wait_fd(socket, POLLOUT, timeout_ms) <= 0) {
      ::fcntl(socket, F_SETFL, flags);
      return RQ_ERR_TIMEOUT;
    }
    // Being writable only means that the attempt has ended; SO_ERROR tells whether it succeeded or
    // was refused.
    int err = 0;
    socklen_t len = sizeof err;
    ::getsockopt(socket, SOL_SOCKET, SO_ERROR, &err, &len);
    rc = err == 0 ? 0 : -1;
  }
  ::fcntl(socket, F_SETFL, flags);
  return rc == 0 ? RQ_OK : RQ_ERR_NO_SERVER;
}

int32_t rqtcp_close_socket(int32_t socket) {
  if (socket < 0) return RQ_ERR_BAD_ARGUMENT;
  return ::close(socket) == 0 ? RQ_OK : RQ_ERR_TRANSPORT;
}

// Tries the ports from port_from to port_to in turn and takes the first free one: with 5000 in
// use, 5000 to 5002 gives 5001. A port_to below port_from means the single port port_from.
int32_t rqtcp_bind(int32_t socket, const char* host, uint16_t port_from, uint16_t port_to, uint16_t* out_port,
                   const char*) {
  if (socket < 0) return RQ_ERR_BAD_ARGUMENT;
  const int one = 1;
  ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (port_to < port_from) port_to = port_from;
  // The counter is wider than a port: a 16-bit one would wrap from 65535 to 0 and never end the
  // loop when port_to is 65535.
  for (uint32_t p = port_from; p <= port_to; ++p) {
    sockaddr_in sa{};
    if (rqtcp_init_node_addr(host, static_cast<uint16_t>(p), &sa) != 0) return RQ_ERR_BAD_ARGUMENT;
    if (::bind(socket, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
      // The port is read back from the system because port 0 lets it choose one.
      socklen_t len = sizeof sa;
      ::getsockname(socket, reinterpret_cast<sockaddr*>(&sa), &len);
      if (out_port) *out_port = ntohs(sa.sin_port);
      return RQ_OK;
    }
  }
  return RQ_ERR_TRANSPORT;
}

int32_t rqtcp_listen(int32_t socket, int32_t backlog) {
  return ::listen(socket, backlog > 0 ? backlog : 64) == 0 ? RQ_OK : RQ_ERR_TRANSPORT;
}

// *out_socket is -1 unless a connection was accepted; the caller then owns that socket and closes
// it with rqtcp_close_socket.
int32_t rqtcp_accept(int32_t socket, int32_t timeout_ms, int32_t, int32_t* out_socket) {
  if (!out_socket) return RQ_ERR_BAD_ARGUMENT;
  *out_socket = -1;
  const int n = wait_fd(socket, POLLIN, timeout_ms);
  if (n == 0) return RQ_ERR_TIMEOUT;
  if (n < 0) return RQ_ERR_TRANSPORT;
  const int fd = ::accept4(socket, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return RQ_ERR_TRANSPORT;
  *out_socket = fd;
  return RQ_OK;
}

// Waits until one of the sockets is ready and gives its index, not its descriptor. When several
// are ready the lowest index wins, so the order of the list is a priority.
int32_t rqtcp_select(int32_t count, const int32_t* sockets, int32_t read, int32_t timeout_ms, int32_t* ready,
                     int32_t) {
  if (count <= 0 || !sockets) return RQ_ERR_BAD_ARGUMENT;
  std::vector<pollfd> p(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) p[static_cast<size_t>(i)] = {sockets[i], static_cast<short>(read ? POLLIN : POLLOUT), 0};
  int n = 0;
  do n = ::poll(p.data(), p.size(), timeout_ms < 0 ? -1 : timeout_ms);
  while (n < 0 && errno == EINTR);
  if (n == 0) return RQ_ERR_TIMEOUT;
  if (n < 0) return RQ_ERR_TRANSPORT;
  for (int32_t i = 0; i < count; ++i)
    if (p[static_cast<size_t>(i)].revents) {
      if (ready) *ready = i;
      return RQ_OK;
    }
  return RQ_ERR_TRANSPORT;
}

// Returns the number of bytes read, which may be fewer than length; 0 means that the peer closed
// the connection. A caller that needs an exact amount must loop, as mri_recv_ack does.
int32_t rqtcp_recv(int32_t socket, void* buffer, int32_t length, int32_t timeout_ms, int32_t, int32_t) {
  if (socket < 0 || !buffer || length <= 0) return RQ_ERR_BAD_ARGUMENT;
  const int w = wait_fd(socket, POLLIN, timeout_ms);
  if (w == 0) return RQ_ERR_TIMEOUT;
  if (w < 0) return RQ_ERR_TRANSPORT;
  ssize_t n = 0;
  do n = ::recv(socket, buffer, static_cast<size_t>(length), 0);
  while (n < 0 && errno == EINTR);
  return n < 0 ? RQ_ERR_TRANSPORT : static_cast<int32_t>(n);
}

// Sends the whole buffer or fails; after a failure part of it may have gone out, so the message
// can't simply be sent again on the same connection. The limit covers all the pieces together, and
// a negative one means no limit.
int32_t rqtcp_send(int32_t socket, const void* buffer, int32_t length, int32_t timeout_ms) {
  if (socket < 0 || (!buffer && length > 0) || length < 0) return RQ_ERR_BAD_ARGUMENT;
  const uint64_t end = plat::ticks_ms() + static_cast<uint64_t>(timeout_ms < 0 ? 0 : timeout_ms);
  int32_t done = 0;
  while (done < length) {
    // The difference is signed so that a deadline already past gives a negative number instead of
    // a huge one.
    const int64_t left = timeout_ms < 0 ? -1 : static_cast<int64_t>(end) - static_cast<int64_t>(plat::ticks_ms());
    if (timeout_ms >= 0 && left <= 0) return RQ_ERR_TIMEOUT;
    if (wait_fd(socket, POLLOUT, static_cast<int32_t>(left)) <= 0) return RQ_ERR_TIMEOUT;
    // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE, which
    // ends the process by default.
    const ssize_t n = ::send(socket, static_cast<const char*>(buffer) + done, static_cast<size_t>(length - done),
                             MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return RQ_ERR_CLIENT_GONE;
    }
    done += static_cast<int32_t>(n);
  }
  return RQ_OK;
}

// The code goes out as four bytes, lowest first, the order in which mri_recv_ack puts them
// together.
int32_t mri_send_fast(int32_t socket, int32_t timeout_ms, int32_t code, int32_t) {
  uint8_t b[4];
  for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>((static_cast<uint32_t>(code) >> (8 * i)) & 0xFF);
  return rqtcp_send(socket, b, 4, timeout_ms);
}

// Gathers exactly four bytes, which may arrive in pieces, under one deadline for them all. A
// negative limit counts as 0, and 0 ends in a timeout before anything is read.
int32_t mri_recv_ack(int32_t socket, int32_t timeout_ms) {
  uint8_t b[4];
  int32_t got = 0;
  const uint64_t end = plat::ticks_ms() + static_cast<uint64_t>(timeout_ms < 0 ? 0 : timeout_ms);
  while (got < 4) {
    const int64_t left = static_cast<int64_t>(end) - static_cast<int64_t>(plat::ticks_ms());
    if (left <= 0) return RQ_ERR_TIMEOUT;
    const int32_t n = rqtcp_recv(socket, b + got, 4 - got, static_cast<int32_t>(left), 0, 0);
    if (n < 0) return n;
    // The peer closed the connection before the four bytes were complete.
    if (n == 0) return RQ_ERR_NO_SERVER;
    got += n;
  }
  const uint32_t v = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                     static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
  // Only the top bit decides: 0x80000001 is an acknowledgement, 0x00000001 is not. The other bits
  // are not passed on.
  return (v & 0x80000000u) ? RQ_OK : RQ_ERR_TRANSPORT;
}
