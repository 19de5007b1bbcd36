// The remote monitor channel: one listening socket per process, at most one
// connected monitor, one listener thread that accepts, receives and sends,
// and a bounded queue of outgoing frames in priority order. Engine threads
// only queue (under the queue's lock); the listener sends outside it, so a
// slow monitor never makes a logging thread wait.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include "monitor/remote/flwmtr_remote_frame.h"
#include "monitor/remote/flwmtr_remote_tls.h"

// What the queue holds at most; beyond it lines are dropped and counted.
inline constexpr size_t REMOTE_QUEUE_MAX_MESSAGES = 10000;
inline constexpr size_t REMOTE_QUEUE_MAX_BYTES = 8u << 20;
// Failed logins after which the connection is closed, and the wait before
// the next accept.
inline constexpr int REMOTE_LOGIN_TRIES = 3;
inline constexpr int REMOTE_LOGIN_BACKOFF_MS = 2000;
// How long a TLS handshake may take.
inline constexpr int REMOTE_HANDSHAKE_MS = 5000;

// The channel's clocks: a connection that has not logged in this long
// after its accept is closed (it would hold the channel's one place); the
// watchdog's period after a login (at each turn it clears the alive flag
// that a login, alive or control frame set, and stops when it finds the
// flag clear; a silent monitor keeps its connection and its lines).
struct REMOTE_TIMES {
  int32_t login_ms = 10000;
  int32_t watchdog_ms = 10000;
};
// The settings naming the channel's TLS certificate chain and private key.
inline constexpr const char* REMOTE_CERT_SETTING = "RemoteFlowMonitorCertificate";
inline constexpr const char* REMOTE_KEY_SETTING = "RemoteFlowMonitorKey";

class FLWMTR_REMOTE {
 public:
  // Opens the listening socket on address (empty: 127.0.0.1) and port (0:
  // any free one) and starts the listener. With a certificate chain and a
  // private key (PEM files) every connection speaks TLS (1.2 or later);
  // without them an address off loopback is refused, since the login's
  // password and the lines would travel in clear. One of the two without
  // the other, or files that do not load, refuse as well.
  FLWMTR_REMOTE(const char* address, uint16_t port, const char* cert_file = nullptr, const char* key_file = nullptr,
                REMOTE_TIMES times = {});
  // Ends the listener (a flag and a socket shutdown), waits for it, sends a
  // connected monitor the closing control and closes both sockets.
  ~FLWMTR_REMOTE();
  FLWMTR_REMOTE(const FLWMTR_REMOTE&) = delete;
  FLWMTR_REMOTE& operator=(const FLWMTR_REMOTE&) = delete;

  // Whether the listener runs; else error() says why not.
  bool listening() const { return thread_ >= 0; }
  const std::string& error() const { return error_; }
  uint16_t port() const { return port_; }
  // Connections speak TLS.
  bool tls() const { return tls_.ready(); }

  // Queues a frame of priority 1 (first) to 3 behind those of its
  // priority; reset_after: the connection is reset once it was sent. false
  // when it was dropped: no monitor connected, or the queue is full (a line
  // is counted; the next frame that finds room is preceded by one line
  // saying how many were dropped).
  bool enqueue(std::string frame, int priority, bool reset_after = false);
  // Drops every queued frame.
  void drop_all();
  size_t queued() const;
  uint64_t dropped_total() const { return dropped_total_.load(); }
  // A monitor is connected.
  bool connected() const { return client_.load() >= 0; }
  // The watchdog runs (from a login until it finds the monitor silent).
  bool watchdog_running() const { return watchdog_at_.load() != 0; }

 private:
  struct OUT {
    std::string frame;
    bool reset_after = false;
  };
  static void listener_main(void* self);
  void listener();
  // Receives and handles at most one frame: false when the connection ended.
  bool receive_one();
  // Sends the queue's frames while the socket takes them: false when the
  // connection ended.
  bool send_queued();
  bool has_output() const;
  void handle(const REMOTE_IN& in);
  void login(const REMOTE_IN& in);
  // Closes the client socket and forgets its monitor's state.
  void reset();
  // The login deadline and the watchdog's turn: false when the connection
  // is to be closed.
  bool clocks();
  bool take_first(OUT* out);

  int listen_ = -1;
  REMOTE_TLS tls_;
  REMOTE_LINK link_;            // the connected monitor, the listener's alone
  std::atomic<int> client_{-1};  // its socket, for the other threads' tests
  int thread_ = -1;
  uint16_t port_ = 0;
  std::string error_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> finished_{false};
  // Connection state, the listener's alone.
  bool logged_in_ = false;
  int failed_logins_ = 0;
  bool close_after_send_ = false;
  uint64_t accept_after_ = 0;
  OUT pending_;  // the frame being sent, and how much of it went
  size_t pending_at_ = 0;
  REMOTE_TIMES times_;
  uint64_t login_by_ = 0;  // the login deadline of the connection
  bool alive_ = false;
  std::atomic<uint64_t> watchdog_at_{0};  // the watchdog's next turn; 0 stopped

  mutable std::mutex mutex_;  // the queue, its counters and the drop count
  std::deque<OUT> queue_[3];
  size_t count_ = 0, bytes_ = 0;
  uint64_t dropped_ = 0;
  std::atomic<uint64_t> dropped_total_{0};
};

// The login's reply bits for the main context: the "ApplicationStartup"
// letter (N 8, T 16, R 32, B 64), then 2 when the application text is not
// the start application's name (letter case ignored), 1 for an empty or
// blank user name or a user name and password the users file refuses, 4
// when the application names an access key (the right is not granted to a
// monitor). Mode 1 gives exactly 128. The application text and user list
// are stored whatever the outcome. The main context's login never changes.
int32_t flwmtr_remote_login_bits(const REMOTE_IN& in);

// ---- the hooks ----
// Opens the channel when the main context's "RemoteFlowMonitor" is on
// ("RemoteFlowMonitorAddress", "RemoteFlowPortNumber"); a channel that
// cannot listen writes its reason to the error log.
void flwmtr_remote_open();
// Drops the queue and ends the channel; a connected monitor is sent the
// closing control (code 32).
void flwmtr_remote_close();
// The channel while it exists (tests).
FLWMTR_REMOTE* flwmtr_remote_channel();
// Hands a frame to the channel when it exists, output is not paused, a
// monitor is connected and logged in; otherwise drops it (false).
bool flwmtr_remote_post(std::string frame, int priority);

// Queues a line message, and a context message (the id, the user and host
// of its last request, its status letter), for the remote monitor
// (flwmtr_remote_post, priority 2).
void flwmtr_remote_line(const char* line);
void flwmtr_remote_context(double id, const char* user, const char* host, char status);
