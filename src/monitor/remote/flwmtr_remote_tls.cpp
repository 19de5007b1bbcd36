/*
 * Loads a certificate chain and private key into an OpenSSL server context and runs single
 * connections, encrypted or in clear. REMOTE_LINK::open makes a session from the context that
 * REMOTE_TLS holds; recv and send_now then choose the TLS or the plain socket call by whether ssl_
 * is set. The socket is non-blocking, so waiting is done with poll against a deadline. OpenSSL
 * calls that may write run under a NO_SIGPIPE guard, and failures empty its error queue, because
 * SSL_get_error also looks at entries left there.
 */
#include "monitor/remote/flwmtr_remote_tls.h"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/clock.h"
#include "platform/rq/rq.h"

namespace {

// The largest key file read.
constexpr size_t KEY_FILE_MAX = size_t{1} << 20;

// Takes the oldest queued error and drops the rest, so a second call for the same failure finds no
// reason.
std::string ssl_reason() {
  const unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (!e) return "no reason given";
  char text[256];
  ERR_error_string_n(e, text, sizeof text);
  return text;
}

// An encrypted key is refused instead of asking on the terminal.
int no_password(char*, int, int, void*) { return -1; }

// The private key from a file only its owner may read: null with the reason.
EVP_PKEY* key_read(const char* file, std::string* error) {
  // O_NOFOLLOW makes the open fail on a symbolic link, and O_NONBLOCK keeps it from hanging on a
  // FIFO, which the type check below then refuses.
  const int fd = ::open(file, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    *error = std::string("cannot open the key ") + file + ": " + std::strerror(errno);
    return nullptr;
  }
  struct stat st {};
  // Type and mode are taken from the open descriptor, not the path, so they belong to the very
  // file that is read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    *error = std::string("the key ") + file + " is not a regular file";
    return nullptr;
  }
  // Mode 0640 leaves 0040 under this mask and is refused; 0600 and 0400 leave 0.
  if (st.st_mode & (S_IRWXG | S_IRWXO)) {
    ::close(fd);
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    *error = std::string("the key ") + file + " has mode " + mode + ": its group and others must have no access (0600)";
    return nullptr;
  }
  std::string bytes;
  char buf[4096];
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    // Tested before the append: a file of exactly KEY_FILE_MAX bytes passes, one byte more fails.
    // The limit also keeps the size within the int that BIO_new_mem_buf takes.
    if (bytes.size() + static_cast<size_t>(n) > KEY_FILE_MAX) {
      ok = false;
      break;
    }
    bytes.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  // Wipes key text from the stack; a plain memset of a buffer no longer used could be optimised
  // away.
  OPENSSL_cleanse(buf, sizeof buf);
  EVP_PKEY* key = nullptr;
  if (ok) {
    // The BIO reads the string's memory in place, so bytes must stay unchanged until the key is
    // parsed and the BIO freed.
    BIO* b = BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size()));
    key = b ? PEM_read_bio_PrivateKey(b, nullptr, no_password, nullptr) : nullptr;
    BIO_free(b);
  }
  OPENSSL_cleanse(bytes.data(), bytes.size());
  if (!key) *error = std::string("the key ") + file + " holds no unencrypted private key in PEM form";
  ERR_clear_error();
  return key;
}

// Waits until the socket is ready for what TLS asked: false after the
// deadline or when stop was set.
bool wait_ready(int fd, bool write, uint64_t deadline, const std::atomic<bool>* stop) {
  for (;;) {
    if (stop && stop->load()) return false;
    const uint64_t now = plat::ticks_ms();
    if (now >= deadline) return false;
    pollfd p{fd, static_cast<short>(write ? POLLOUT : POLLIN), 0};
    // Sleeps at most 100 ms at a time so that stop is noticed soon: with 250 ms left the waits are
    // 100, 100 and 50.
    const int r = ::poll(&p, 1, static_cast<int>(std::min<uint64_t>(deadline - now, 100)));
    // An error or hang-up on the socket also counts as ready; the caller's next read or write then
    // reports it.
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) return false;
  }
}

// TLS writes to the socket itself: SIGPIPE of a write to a closed peer is
// kept from the process, blocked on the thread and consumed when it became
// pending.
class NO_SIGPIPE {
 public:
  NO_SIGPIPE() {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    sigpending(&pending_);
    // A SIGPIPE that was pending before the guard belongs to someone else and must not be consumed
    // by the destructor.
    was_pending_ = sigismember(&pending_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, &old_);
  }
  ~NO_SIGPIPE() {
    sigset_t now;
    sigpending(&now);
    // The signal is taken off while still blocked; restoring the old mask first would deliver it.
    if (!was_pending_ && sigismember(&now, SIGPIPE)) {
      sigset_t pipe;
      sigemptyset(&pipe);
      sigaddset(&pipe, SIGPIPE);
      timespec zero{0, 0};
      sigtimedwait(&pipe, nullptr, &zero);
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  NO_SIGPIPE(const NO_SIGPIPE&) = delete;
  NO_SIGPIPE& operator=(const NO_SIGPIPE&) = delete;

 private:
  sigset_t old_{};
  sigset_t pending_{};
  bool was_pending_ = false;
};

}  // namespace

REMOTE_TLS::~REMOTE_TLS() {
  if (ctx_) SSL_CTX_free(ctx_);
}

bool REMOTE_TLS::load(const char* cert_file, const char* key_file, std::string* error) {
  // The old context goes first and ctx_ is set again only after the last step, so a failed load
  // leaves ready() false. Sessions made earlier hold their own reference to the old context.
  if (ctx_) {
    SSL_CTX_free(ctx_);
    ctx_ = nullptr;
  }
  ERR_clear_error();
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (!ctx) {
    *error = "no TLS context: " + ssl_reason();
    return false;
  }
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION | SSL_OP_CIPHER_SERVER_PREFERENCE);
  // A frame is written piece by piece as the socket takes it.
  SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  if (SSL_CTX_use_certificate_chain_file(ctx, cert_file) != 1) {
    *error = std::string("the certificate ") + cert_file + " cannot be read: " + ssl_reason();
    SSL_CTX_free(ctx);
    return false;
  }
  EVP_PKEY* key = key_read(key_file, error);
  if (!key) {
    SSL_CTX_free(ctx);
    return false;
  }
  // The check compares the key with the certificate, which therefore has to be in the context
  // already.
  const bool used = SSL_CTX_use_PrivateKey(ctx, key) == 1 && SSL_CTX_check_private_key(ctx) == 1;
  // The context took its own reference, so this one is released whether or not the key fitted.
  EVP_PKEY_free(key);
  if (!used) {
    *error = std::string("the key ") + key_file + " does not belong to the certificate " + cert_file;
    ERR_clear_error();
    SSL_CTX_free(ctx);
    return false;
  }
  ctx_ = ctx;
  return true;
}

bool REMOTE_LINK::open(int sock, const REMOTE_TLS* tls, int32_t wait_ms, const std::atomic<bool>* stop) {
  // A link can be opened again: the connection it still holds is closed before its descriptor is
  // replaced.
  close();
  fd_ = sock;
  want_write_ = false;
  const int flags = ::fcntl(fd_, F_GETFL, 0);
  if (flags < 0 || ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK) < 0) {
    close();
    return false;
  }
  if (!tls || !tls->ready()) return true;
  ssl_ = SSL_new(tls->ctx());
  if (!ssl_ || SSL_set_fd(ssl_, fd_) != 1) {
    close();
    return false;
  }
  // One deadline covers the whole handshake, so a slow client does not gain time with each
  // message.
  const uint64_t deadline = plat::ticks_ms() + static_cast<uint64_t>(wait_ms);
  NO_SIGPIPE guard;
  for (;;) {
    const int r = SSL_accept(ssl_);
    if (r == 1) return true;
    const int e = SSL_get_error(ssl_, r);
    if ((e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) &&
        wait_ready(fd_, e == SSL_ERROR_WANT_WRITE, deadline, stop))
      continue;
    // A client in clear, a refused certificate, a time-out: no connection.
    ERR_clear_error();
    // Freed here so that close() finds no session and sends no close notice in a handshake that
    // never finished.
    SSL_free(ssl_);
    ssl_ = nullptr;
    close();
    return false;
  }
}

void REMOTE_LINK::close() {
  if (ssl_) {
    // The close notice only when the socket takes it now.
    NO_SIGPIPE guard;
    SSL_shutdown(ssl_);
    SSL_free(ssl_);
    ssl_ = nullptr;
    ERR_clear_error();
  }
  // The socket is closed after the session because the close notice is written to it; SSL_free
  // leaves a descriptor set by SSL_set_fd open. With fd_ at -1 a repeated close does nothing.
  if (fd_ >= 0) rqtcp_close_socket(fd_);
  fd_ = -1;
  want_write_ = false;
}

// poll cannot see these bytes: after reading 100 of a 1000-byte record, 900 wait here while the
// socket may look idle.
bool REMOTE_LINK::buffered() const { return ssl_ && SSL_pending(ssl_) > 0; }

int32_t REMOTE_LINK::recv(void* buf, int32_t n, int32_t wait_ms) {
  if (fd_ < 0) return -1;
  if (n <= 0) return 0;
  const uint64_t deadline = plat::ticks_ms() + static_cast<uint64_t>(wait_ms);
  // Each pass tries the read before it waits, so wait_ms 0 still makes one attempt.
  for (;;) {
    bool write = false;
    if (ssl_) {
      NO_SIGPIPE guard;
      const int r = SSL_read(ssl_, buf, n);
      if (r > 0) {
        want_write_ = false;
        return r;
      }
      const int e = SSL_get_error(ssl_, r);
      if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) {
        ERR_clear_error();
        return -1;
      }
      write = e == SSL_ERROR_WANT_WRITE;
      want_write_ = write;
    } else {
      const ssize_t r = ::recv(fd_, buf, static_cast<size_t>(n), MSG_DONTWAIT);
      if (r > 0) return static_cast<int32_t>(r);
      // The peer's orderly end becomes -1, since 0 tells the caller that nothing arrived in time.
      if (r == 0) return -1;
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return -1;
    }
    const uint64_t now = plat::ticks_ms();
    if (now >= deadline) return 0;
    pollfd p{fd_, static_cast<short>(write ? POLLOUT : POLLIN), 0};
    const int r = ::poll(&p, 1, static_cast<int>(deadline - now));
    if (r < 0 && errno != EINTR) return -1;
    if (r == 0) return 0;
  }
}

ssize_t REMOTE_LINK::send_now(const void* buf, size_t n) {
  if (fd_ < 0) return -1;
  if (n == 0) return 0;
  if (!ssl_) {
    const ssize_t r = ::send(fd_, buf, n, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (r >= 0) return r;
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
  }
  NO_SIGPIPE guard;
  // SSL_write takes an int length, so a larger buffer is cut here and the caller sends the rest by
  // the returned count.
  const int r = SSL_write(ssl_, buf, static_cast<int>(std::min<size_t>(n, 1 << 30)));
  if (r > 0) return r;
  const int e = SSL_get_error(ssl_, r);
  if (e == SSL_ERROR_WANT_WRITE || e == SSL_ERROR_WANT_READ) return 0;
  ERR_clear_error();
  return -1;
}

bool REMOTE_LINK::send_all(const void* buf, size_t n, int32_t wait_ms) {
  const uint64_t deadline = plat::ticks_ms() + static_cast<uint64_t>(wait_ms);
  const auto* p = static_cast<const uint8_t*>(buf);
  size_t at = 0;
  while (at < n) {
    const ssize_t r = send_now(p + at, n - at);
    if (r < 0) return false;
    // If the socket takes 4000 of 10000 bytes, the next call starts at 4000. A false return can
    // therefore follow bytes that already went out.
    at += static_cast<size_t>(r);
    if (at < n && !wait_ready(fd_, true, deadline, nullptr)) return false;
  }
  return true;
}
