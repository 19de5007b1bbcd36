#include "monitor/remote/flwmtr_remote.h"

#include <openssl/crypto.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>

#include "base/core/critsec.h"
#include "base/core/rqthread.h"
#include "base/hooks/flwmtr.h"
#include "gui/frame/startup.h"
#include "monitor/flwmtr.h"
#include "monitor/monitor_services.h"
#include "monitor/settings/flwmtr_settings.h"
#include "platform/rq/rq.h"
#include "platform/clock.h"
#include "rt/run/gctx.h"
#include "settings/env_context.h"
#include "settings/env_keys.h"
#include "settings/env_record.h"
#include "settings/users/usr_security.h"
#include "settings/users/usr_services.h"

namespace {

// How long the listener waits for a frame to begin, and for the rest of a
// frame that has begun.
constexpr int32_t RECV_WAIT_MS = 100;
constexpr int32_t RECV_REST_MS = 1000;
constexpr int32_t SEND_WAIT_MS = 1000;

bool blank(const char* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i] != ' ' && p[i] != '\0') return false;
  return true;
}

// Reads exactly n bytes: 1 done, 0 nothing arrived within the first wait,
// -1 the connection ended, a frame stopped half way or the deadline (ticks;
// 0 none) passed with the frame begun.
int recv_exact(REMOTE_LINK& link, uint8_t* buf, int32_t n, bool frame_begun, uint64_t deadline) {
  int32_t got = 0;
  while (got < n) {
    if ((got > 0 || frame_begun) && deadline && plat::ticks_ms() >= deadline) return -1;
    const int32_t r = link.recv(buf + got, n - got, got == 0 && !frame_begun ? RECV_WAIT_MS : RECV_REST_MS);
    if (r == 0 && got == 0 && !frame_begun) return 0;
    if (r <= 0) return -1;
    got += r;
  }
  return 1;
}

bool loopback(const char* address) {
  const uint32_t a = rqtcp_inet_addr(address);
  return a != 0 && (a >> 24) == 127;
}

}  // namespace

FLWMTR_REMOTE::FLWMTR_REMOTE(const char* address, uint16_t port, const char* cert_file, const char* key_file,
                             REMOTE_TIMES times)
    : times_(times) {
  const char* host = address && *address ? address : "127.0.0.1";
  const bool cert = cert_file && *cert_file, key = key_file && *key_file;
  if (cert != key) {
    error_ = std::string("remote monitor not started: TLS needs both ") + REMOTE_CERT_SETTING + " and " +
             REMOTE_KEY_SETTING;
    return;
  }
  if (!cert && !loopback(host)) {
    error_ = std::string("remote monitor not started: ") + host + " is not a loopback address and no " +
             REMOTE_CERT_SETTING + " and " + REMOTE_KEY_SETTING + " are set for TLS";
    return;
  }
  if (cert) {
    std::string why;
    if (!tls_.load(cert_file, key_file, &why)) {
      error_ = "remote monitor not started: " + why;
      return;
    }
  }
  rqtcp_ini();
  listen_ = rqtcp_open_socket(0);
  if (listen_ < 0) {
    error_ = "remote monitor not started: no socket";
    return;
  }
  if (rqtcp_bind(listen_, host, port, port, &port_, nullptr) != RQ_OK || rqtcp_listen(listen_, 1) != RQ_OK) {
    error_ = "remote monitor not started: cannot listen on " + std::string(host) + ":" + std::to_string(port);
    return;
  }
  thread_ = rqthread_create(listener_main, this, 0);
  if (thread_ < 0) error_ = "remote monitor not started: no listener thread";
}

FLWMTR_REMOTE::~FLWMTR_REMOTE() {
  // The listener waits at most a second in a receive or a send and then
  // sees the flag; the listening socket's shutdown ends its accept.
  stop_ = true;
  if (listen_ >= 0) ::shutdown(listen_, SHUT_RDWR);
  if (thread_ >= 0)
    while (!finished_.load() && !rqthread_finished(thread_)) plat::sleep_ms(5);
  if (client_.exchange(-1) >= 0) {
    // Never behind half a frame.
    const std::string closing = remote_control_frame(REMOTE_CODE_CLOSING);
    if (pending_at_ == 0 || pending_at_ >= pending_.frame.size())
      link_.send_all(closing.data(), closing.size(), SEND_WAIT_MS);
  }
  link_.close();
  if (listen_ >= 0) rqtcp_close_socket(listen_);
  drop_all();
}

void FLWMTR_REMOTE::listener_main(void* self) {
  auto* r = static_cast<FLWMTR_REMOTE*>(self);
  thread_lock_rec_attach();
  {
    // Received frames are handled as the main context's.
    ENV_BINDING env(flwmtr_main()->env());
    r->listener();
  }
  thread_lock_rec_detach();
  r->finished_ = true;
  rqthread_exit();
}

void FLWMTR_REMOTE::listener() {
  while (!stop_) {
    if (client_.load() < 0) {
      if (plat::ticks_ms() < accept_after_) {
        plat::sleep_ms(20);
        continue;
      }
      int32_t sock = -1;
      const int32_t r = rqtcp_accept(listen_, RECV_WAIT_MS, 0, &sock);
      if (stop_) {
        if (sock >= 0) rqtcp_close_socket(sock);
        break;
      }
      if (r != RQ_OK) {
        // A shut-down listening socket answers at once; never spin on it.
        if (r != RQ_ERR_TIMEOUT) plat::sleep_ms(20);
        continue;
      }
      const uint64_t accepted = plat::ticks_ms();
      // A client that does not complete the TLS handshake is dropped.
      if (!link_.open(sock, tls_.ready() ? &tls_ : nullptr, REMOTE_HANDSHAKE_MS, &stop_)) continue;
      logged_in_ = false;
      failed_logins_ = 0;
      close_after_send_ = false;
      login_by_ = accepted + static_cast<uint64_t>(times_.login_ms);
      alive_ = false;
      watchdog_at_ = 0;
      client_ = sock;
    }
    if (!clocks()) {
      reset();
      continue;
    }
    // Waits for a frame from the monitor and, while there is output, for
    // room to send it; bytes TLS has already decrypted are read at once.
    const bool buffered = link_.buffered();
    pollfd p{link_.fd(), static_cast<short>(POLLIN | (has_output() || link_.wants_write() ? POLLOUT : 0)), 0};
    if (::poll(&p, 1, buffered ? 0 : RECV_WAIT_MS) < 0) continue;
    if ((buffered || (p.revents & (POLLIN | POLLHUP | POLLERR)) || (link_.wants_write() && (p.revents & POLLOUT))) &&
        !receive_one()) {
      reset();
      continue;
    }
    if (!send_queued()) reset();
  }
}

void FLWMTR_REMOTE::reset() {
  if (logged_in_) {
    flwmtr_remote_logged_in(0);
    flwmtr_remote_pause(0);
  }
  logged_in_ = false;
  drop_all();
  pending_ = OUT{};
  pending_at_ = 0;
  client_ = -1;
  link_.close();
  if (close_after_send_) accept_after_ = plat::ticks_ms() + REMOTE_LOGIN_BACKOFF_MS;
  close_after_send_ = false;
  watchdog_at_ = 0;
}

bool FLWMTR_REMOTE::clocks() {
  const uint64_t now = plat::ticks_ms();
  if (!logged_in_) return now < login_by_;
  const uint64_t turn = watchdog_at_.load();
  if (turn && now >= turn) {
    watchdog_at_ = alive_ ? now + static_cast<uint64_t>(times_.watchdog_ms) : 0;
    alive_ = false;
  }
  return true;
}

bool FLWMTR_REMOTE::receive_one() {
  // Before a login a frame must be whole by the login deadline.
  const uint64_t deadline = logged_in_ ? 0 : login_by_;
  uint8_t header[REMOTE_HEADER_SIZE];
  const int h = recv_exact(link_, header, REMOTE_HEADER_SIZE, false, deadline);
  if (h == 0) return true;
  if (h < 0) return false;
  int32_t type = 0, length = 0;
  // A refused header ends the connection before its body is read.
  if (!remote_header_ok(header, &type, &length)) return false;
  uint8_t body[REMOTE_BODY_LIMIT];
  if (length > 0 && recv_exact(link_, body, length, true, deadline) < 0) return false;
  REMOTE_IN in;
  const bool ok = remote_body_decode(type, body, length, &in);
  OPENSSL_cleanse(body, static_cast<size_t>(length));
  if (!ok) return false;
  handle(in);
  return true;
}

void FLWMTR_REMOTE::handle(const REMOTE_IN& in) {
  if (in.type == REMOTE_MSG_LOGIN || in.type == REMOTE_MSG_ALIVE || in.type == REMOTE_MSG_CONTROL) alive_ = true;
  if (in.type == REMOTE_MSG_LOGIN) {
    login(in);
    return;
  }
  // Before a successful login only a login is taken.
  if (!logged_in_) return;
  switch (in.type) {
    case REMOTE_MSG_FILTER:
      flwmtr_remote_flags_set(in.mask);
      break;
    case REMOTE_MSG_CONTROL:
      if (in.code == REMOTE_CODE_PAUSE) flwmtr_remote_pause(1);
      if (in.code == REMOTE_CODE_RESUME) flwmtr_remote_pause(0);
      if (in.code == REMOTE_CODE_LOGOUT) {
        flwmtr_remote_logged_in(0);
        logged_in_ = false;
        watchdog_at_ = 0;
        // The answer has the login's time to go out; the connection then closes.
        login_by_ = plat::ticks_ms() + static_cast<uint64_t>(times_.login_ms);
        enqueue(remote_control_frame(REMOTE_CODE_LOGOUT_DONE), 1, true);
      }
      break;
    default:  // alive; frames the engine only sends
      break;
  }
}

void FLWMTR_REMOTE::login(const REMOTE_IN& in) {
  if (in.mode != 0 && in.mode != 1) return;
  const int32_t bits = flwmtr_remote_login_bits(in);
  if (in.mode == 0) {
    const bool ok = (bits & (REMOTE_LOGIN_REFUSED | REMOTE_LOGIN_OTHER_APP | REMOTE_LOGIN_NO_RIGHT)) == 0;
    if (ok) {
      failed_logins_ = 0;
      logged_in_ = true;
      watchdog_at_ = plat::ticks_ms() + static_cast<uint64_t>(times_.watchdog_ms);
      flwmtr_remote_logged_in(1);
    } else {
      if (logged_in_) {
        flwmtr_remote_logged_in(0);
        // Logged out by the failure: a new login is due as after an accept.
        login_by_ = plat::ticks_ms() + static_cast<uint64_t>(times_.login_ms);
      }
      logged_in_ = false;
      watchdog_at_ = 0;
      if (++failed_logins_ >= REMOTE_LOGIN_TRIES) close_after_send_ = true;
    }
  }
  // The reply goes out ahead of every line.
  enqueue(remote_login_reply_frame(bits), 1, close_after_send_);
}

bool FLWMTR_REMOTE::enqueue(std::string frame, int priority, bool reset_after) {
  if (client_.load() < 0 || frame.empty()) return false;
  if (priority < 1) priority = 1;
  if (priority > 3) priority = 3;
  std::lock_guard<std::mutex> lock(mutex_);
  const bool line = remote_word(reinterpret_cast<const uint8_t*>(frame.data())) == REMOTE_MSG_LINE;
  // Lines give way when the queue is full; the frames of the channel itself
  // (replies, controls) are few and always queued.
  const auto room = [&](size_t frames, size_t bytes) {
    return count_ + frames <= REMOTE_QUEUE_MAX_MESSAGES && bytes_ + bytes <= REMOTE_QUEUE_MAX_BYTES;
  };
  if (line && !room(1, frame.size())) {
    ++dropped_;
    dropped_total_.fetch_add(1);
    return false;
  }
  if (dropped_ && room(2, frame.size() + 64)) {
    char text[64];
    const int n = std::snprintf(text, sizeof text, "REMOTE MONITOR: %llu lines dropped",
                                static_cast<unsigned long long>(dropped_));
    std::string notice = remote_line_frame(text, static_cast<size_t>(n));
    bytes_ += notice.size();
    ++count_;
    queue_[1].push_back(OUT{std::move(notice), false});
    dropped_ = 0;
  }
  bytes_ += frame.size();
  ++count_;
  queue_[priority - 1].push_back(OUT{std::move(frame), reset_after});
  return true;
}

bool FLWMTR_REMOTE::take_first(OUT* out) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& q : queue_) {
    if (q.empty()) continue;
    *out = std::move(q.front());
    q.pop_front();
    bytes_ -= out->frame.size();
    --count_;
    return true;
  }
  return false;
}

void FLWMTR_REMOTE::drop_all() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& q : queue_) q.clear();
  count_ = bytes_ = 0;
  dropped_ = 0;
}

size_t FLWMTR_REMOTE::queued() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return count_;
}

bool FLWMTR_REMOTE::has_output() const {
  return pending_at_ < pending_.frame.size() || queued() > 0;
}

bool FLWMTR_REMOTE::send_queued() {
  while (!stop_) {
    if (pending_at_ >= pending_.frame.size()) {
      pending_ = OUT{};
      pending_at_ = 0;
      if (!take_first(&pending_)) return true;
    }
    // As much as the socket takes now; the rest of a frame goes on at the
    // next turn, so that a monitor that reads slowly or not at all costs
    // the listener no wait and never gets half a frame followed by another.
    const ssize_t n = link_.send_now(pending_.frame.data() + pending_at_, pending_.frame.size() - pending_at_);
    if (n < 0) return false;
    pending_at_ += static_cast<size_t>(n);
    if (pending_at_ < pending_.frame.size()) return true;
    if (pending_.reset_after) return false;
    // A frame from the monitor waiting is read before the queue goes on.
    pollfd p{link_.fd(), POLLIN, 0};
    if (link_.buffered() || ::poll(&p, 1, 0) > 0) return true;
  }
  return true;
}

int32_t flwmtr_remote_login_bits(const REMOTE_IN& in) {
  if (in.mode == 1) return REMOTE_LOGIN_MODE1;
  int32_t bits = 0;
  if (const ENV_RECORD* env = flwmtr_main()->env()) {
    switch (std::toupper(static_cast<unsigned char>(env->k.application_startup))) {
      case 'N': bits |= 8; break;
      case 'T': bits |= 16; break;
      case 'R': bits |= 32; break;
      case 'B': bits |= 64; break;
      default: break;
    }
  }
  flwmtr_remote_lists_set(in.app.c_str(), in.users.c_str());
  const char* app = flwmtr_start_app_name();
  bool same = app && std::strlen(app) == in.app.size();
  for (size_t i = 0; same && i < in.app.size(); ++i)
    same = std::toupper(static_cast<unsigned char>(app[i])) == std::toupper(static_cast<unsigned char>(in.app[i]));
  if (!same) return bits | REMOTE_LOGIN_OTHER_APP;
  if (blank(in.user, sizeof in.user)) return bits | REMOTE_LOGIN_REFUSED;
  GCTX* main = startup_state().main_context;
  // Directory logins are not checked here: refused.
  const char mode = usr_login_mode(main);
  if (mode == 'D' || mode == 'L') return bits | REMOTE_LOGIN_REFUSED;
  // A manager of its own: the main context's login stays as it is.
  USR_SECURITY sec(main);
  char user[REMOTE_USER_MAX], password[REMOTE_PASSWORD_MAX], name[30];
  std::memcpy(user, in.user, sizeof user);
  std::memcpy(password, in.password, sizeof password);
  std::memset(name, ' ', sizeof name);
  const int verified = sec.verify_file(user, password, name, 0);
  OPENSSL_cleanse(password, sizeof password);
  if (!verified) return bits | REMOTE_LOGIN_REFUSED;
  // An application guarded by an access key is not watched remotely: whether
  // a monitor's user holds it is not decided here.
  const USR_APP_KEYS keys = usr_app_keys(main, 0);
  if (!blank(keys.access, sizeof keys.access)) bits |= REMOTE_LOGIN_NO_RIGHT;
  return bits;
}

namespace {

std::unique_ptr<FLWMTR_REMOTE> g_channel;

}  // namespace

void flwmtr_remote_line(const char* line) {
  if (line) flwmtr_remote_post(remote_line_frame(line, std::strlen(line)), 2);
}

void flwmtr_remote_context(double id, const char* user, const char* host, char status) {
  flwmtr_remote_post(remote_context_frame(id, user, host, static_cast<unsigned char>(status)), 2);
}

void flwmtr_remote_open() {
  if (g_channel) return;
  const ENV_RECORD* env = flwmtr_main()->env();
  if (!env || !env->k.remote_flow_monitor) return;
  const uint32_t port = env_globals().remote_flow_port_number;
  g_channel = std::make_unique<FLWMTR_REMOTE>(env->k.remote_flow_monitor_address, port <= 65535 ? port : 0,
                                              env->k.remote_flow_monitor_certificate, env->k.remote_flow_monitor_key);
  if (port > 65535 || !g_channel->listening())
    flwmtr_error(nullptr, "%s", g_channel->error().empty() ? "remote monitor not started: bad RemoteFlowPortNumber"
                                                            : g_channel->error().c_str());
}

void flwmtr_remote_close() {
  if (!g_channel) return;
  // The queue is dropped; the channel's end sends the closing control to a
  // connected monitor itself.
  g_channel->drop_all();
  g_channel.reset();
  flwmtr_remote_logged_in(0);
  flwmtr_remote_pause(0);
}

FLWMTR_REMOTE* flwmtr_remote_channel() { return g_channel.get(); }

bool flwmtr_remote_post(std::string frame, int priority) {
  FLWMTR_REMOTE* c = g_channel.get();
  if (!c || !flwmtr_remote_on() || flwmtr_state().remote_paused || !c->connected()) return false;
  return c->enqueue(std::move(frame), priority);
}
