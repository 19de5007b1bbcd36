// TLS for the remote monitor channel (OpenSSL): the server's certificate
// chain and private key, and one connection's handshake, reads and writes
// over a non-blocking socket. The frames inside are the same as in clear.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>

struct ssl_ctx_st;
struct ssl_st;

// The server side: TLS 1.2 or later, no renegotiation.
class REMOTE_TLS {
 public:
  REMOTE_TLS() = default;
  ~REMOTE_TLS();
  REMOTE_TLS(const REMOTE_TLS&) = delete;
  REMOTE_TLS& operator=(const REMOTE_TLS&) = delete;

  // Reads the certificate chain (PEM) and the private key (PEM, not
  // encrypted). The key file must be a regular file that neither its group
  // nor others may read or write (mode 0600 or 0400), and it is read
  // without following a link. false with the reason in *error.
  bool load(const char* cert_file, const char* key_file, std::string* error);
  bool ready() const { return ctx_ != nullptr; }
  ssl_ctx_st* ctx() const { return ctx_; }

 private:
  ssl_ctx_st* ctx_ = nullptr;
};

// One monitor's connection: in clear (no TLS given) or under TLS.
class REMOTE_LINK {
 public:
  REMOTE_LINK() = default;
  ~REMOTE_LINK() { close(); }
  REMOTE_LINK(const REMOTE_LINK&) = delete;
  REMOTE_LINK& operator=(const REMOTE_LINK&) = delete;

  // Takes the accepted socket (made non-blocking) and, with tls, makes the
  // handshake within wait_ms, giving up early when *stop is set. false: the
  // socket is closed again.
  bool open(int sock, const REMOTE_TLS* tls, int32_t wait_ms, const std::atomic<bool>* stop);
  // Closes the connection (a TLS close notice first, without waiting).
  void close();
  int fd() const { return fd_; }
  bool tls() const { return ssl_ != nullptr; }
  // Bytes already decrypted and waiting to be read.
  bool buffered() const;
  // Whether the last operation wants the socket writable before it can go
  // on (a TLS read may have to write first).
  bool wants_write() const { return want_write_; }
  // Reads up to n bytes within wait_ms: the count, 0 nothing arrived in
  // time, -1 the connection ended.
  int32_t recv(void* buf, int32_t n, int32_t wait_ms);
  // Writes what the socket takes now: the count (0 none), -1 the
  // connection ended. A refused write is repeated with the same bytes.
  ssize_t send_now(const void* buf, size_t n);
  // Writes all n bytes within wait_ms: whether they went.
  bool send_all(const void* buf, size_t n, int32_t wait_ms);

 private:
  int fd_ = -1;
  ssl_st* ssl_ = nullptr;
  bool want_write_ = false;
};
