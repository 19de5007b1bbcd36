// The loopback HTTP(S) test server.
#include "support/test_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <strings.h>

namespace {

// One read and write interface for plain and TLS connections; a null ssl means plain. It owns
// neither member: handle() frees ssl and serve() closes fd.
struct CONN {
  int fd;
  SSL* ssl;
  // Zero or less means end, error or timeout alike, and the callers stop reading on each of them.
  int read(char* buf, int n) { return ssl ? SSL_read(ssl, buf, n) : static_cast<int>(::recv(fd, buf, static_cast<size_t>(n), 0)); }
  // Loops because a send may take only part of the data; on an error the rest is dropped.
  void write(const std::string& s) {
    std::size_t done = 0;
    while (done < s.size()) {
      const int n = ssl ? SSL_write(ssl, s.data() + done, static_cast<int>(s.size() - done))
                        : static_cast<int>(::send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL));
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
  }
};

}  // namespace

// Every early return leaves port_ at 0, so ok() is false and no thread runs; the destructor copes
// with each of these states.
TEST_HTTP_SERVER::TEST_HTTP_SERVER(const TEST_HTTP_TLS* tls) {
  // A client that drops the connection (a refused peer check) must not end
  // the test process: TLS writes go through write(), which raises SIGPIPE.
  signal(SIGPIPE, SIG_IGN);
  if (tls) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx || SSL_CTX_use_certificate_file(ctx, tls->cert_file.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, tls->key_file.c_str(), SSL_FILETYPE_PEM) != 1) {
      if (ctx) SSL_CTX_free(ctx);
      return;
    }
    if (!tls->client_ca_file.empty()) {
      SSL_CTX_load_verify_locations(ctx, tls->client_ca_file.c_str(), nullptr);
      // The second flag makes the handshake fail when the client sends no certificate; the first
      // alone would let it through.
      SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    }
    ssl_ctx_ = ctx;
    tls_ = true;
  }
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // The port in the address is 0, so the system picks a free one, and getsockname() writes it back
  // into the same structure.
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(listen_fd_, 8) != 0 || ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    return;
  port_ = ntohs(a.sin_port);
  // The thread starts last because serve() reads the socket and the TLS settings without a lock.
  thread_ = std::thread([this] { serve(); });
}

// The thread must end before the socket and TLS context it uses are released. An idle server
// notices the flag within about 50 ms; a connection in progress is finished first.
TEST_HTTP_SERVER::~TEST_HTTP_SERVER() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (listen_fd_ >= 0) ::close(listen_fd_);
  if (ssl_ctx_) SSL_CTX_free(static_cast<SSL_CTX*>(ssl_ctx_));
}

std::string TEST_HTTP_SERVER::url(const std::string& path) const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path;
}

// Header and body change under one lock, so a reply never mixes an old header with a new body.
void TEST_HTTP_SERVER::respond(const std::string& header_block, const std::string& body) {
  std::lock_guard<std::mutex> hold(lock_);
  reply_header_ = header_block;
  reply_body_ = body;
}

std::vector<TEST_HTTP_REQUEST> TEST_HTTP_SERVER::requests() const {
  std::lock_guard<std::mutex> hold(lock_);
  return requests_;
}

void TEST_HTTP_SERVER::serve() {
  while (!stop_) {
    pollfd p{listen_fd_, POLLIN, 0};
    // The short timeout lets the loop look at stop_ again even when no client connects.
    if (::poll(&p, 1, 50) <= 0) continue;
    const int fd = ::accept(listen_fd_, nullptr, nullptr);
    if (fd < 0) continue;
    // Limits each wait for data to five seconds, so a silent client cannot hold the only serving
    // thread for good.
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    handle(fd);
    ::close(fd);
  }
}

void TEST_HTTP_SERVER::handle(int fd) {
  CONN c{fd, nullptr};
  TEST_HTTP_REQUEST req;
  if (tls_) {
    c.ssl = SSL_new(static_cast<SSL_CTX*>(ssl_ctx_));
    SSL_set_fd(c.ssl, fd);
    if (SSL_accept(c.ssl) != 1) {
      // The failure is counted but no request is recorded. OpenSSL's error queue belongs to the
      // thread, so it is emptied before the next connection uses it.
      ++failed_;
      SSL_free(c.ssl);
      ERR_clear_error();
      return;
    }
    if (X509* peer = SSL_get1_peer_certificate(c.ssl)) {
      char cn[256] = {};
      X509_NAME_get_text_by_NID(X509_get_subject_name(peer), NID_commonName, cn, sizeof cn);
      req.client_cn = cn;
      X509_free(peer);
    }
  }
  std::string data;
  char buf[4096];
  std::size_t end;
  // Reads up to the blank line after the headers; a client that stops earlier is neither recorded
  // nor answered.
  while ((end = data.find("\r\n\r\n")) == std::string::npos) {
    const int n = c.read(buf, sizeof buf);
    if (n <= 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  if (end != std::string::npos) {
    std::size_t content_length = 0;
    std::size_t pos = 0;
    bool first = true;
    // The last header's CR LF starts at end itself, so pos moves past end and the loop stops after
    // that line.
    while (pos < end) {
      const std::size_t eol = data.find("\r\n", pos);
      const std::string line = data.substr(pos, eol - pos);
      pos = eol + 2;
      if (first) {
        const std::size_t sp = line.find(' ');
        req.method = line.substr(0, sp);
        // For "GET /a?b HTTP/1.1" the spaces are at 3 and 8, so 8 - 3 - 1 = 4 characters are
        // taken: "/a?b".
        req.target = line.substr(sp + 1, line.rfind(' ') - sp - 1);
        first = false;
        continue;
      }
      req.headers.push_back(line);
      if (strncasecmp(line.c_str(), "Content-Length:", 15) == 0) content_length = std::stoul(line.substr(15));
      // A client that sends Expect may hold its body back until it sees this interim reply, so it
      // goes out before the body is read.
      if (strncasecmp(line.c_str(), "Expect:", 7) == 0) c.write("HTTP/1.1 100 Continue\r\n\r\n");
    }
    // The reads above may already have fetched part of the body along with the headers.
    std::string body = data.substr(end + 4);
    while (body.size() < content_length) {
      const int n = c.read(buf, sizeof buf);
      if (n <= 0) break;
      body.append(buf, static_cast<std::size_t>(n));
    }
    req.body = body;
    std::string header, reply_body;
    {
      // The request is recorded before the reply goes out, so a test that has its reply finds the
      // request in requests(). The reply is copied so that the lock is not held while sending.
      std::lock_guard<std::mutex> hold(lock_);
      requests_.push_back(req);
      header = reply_header_;
      reply_body = reply_body_;
    }
    c.write(header + "Content-Length: " + std::to_string(reply_body.size()) + "\r\nConnection: close\r\n\r\n" +
            reply_body);
  }
  if (c.ssl) {
    SSL_shutdown(c.ssl);
    SSL_free(c.ssl);
  }
  ERR_clear_error();
}
