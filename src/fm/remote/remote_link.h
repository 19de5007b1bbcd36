// Remote data servers: the communication gateway table, the server-link
// table, the exchange of one request with its reply (log-on questions and
// the reconnect after a lost connection included), the server log-on and
// log-off, the idle log-off and the keep-alive pass.
//
// Every link has a lock and a message buffer of its own: a request is
// built in its link's buffer and exchanged while the caller holds that
// link's lock (REMOTE_CALL for one request, REMOTE_HOLD across several), so
// a slow server stalls only the requests to itself.
//
// Lock order: a link's lock, then the link table's lock, then the gateway
// table's lock. The table lock is held only to find or replace links (no
// exchange and no other lock under it); nothing holds two link locks; the
// idle check and the keep-alive only try a link's lock and pass over a link
// that is in use.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/core/critsec.h"
#include "fm/ctx/dbms_start.h"
#include "fm/remote/comm_abi.h"
#include "fm/remote/remote_msg.h"

class FM_CTX;
struct SERVER_DEF;

inline constexpr int32_t COMM_TYPES = 10;
inline constexpr const char* COMM_NONE_NAME = "None";
inline constexpr const char* COMM_UNKNOWN_NAME = "Unknown";
inline constexpr const char* SERVER_DEFAULT_MANDATORY_TEXT = "Username/password are mandatory for server DEFAULT";
inline constexpr int32_t IDLE_TIMER_MS = 60000;
// System message logged when a background context is asked for credentials.
inline constexpr int32_t REMOTE_LOGIN_IN_BACKGROUND_MSG = 140;

// Opcodes the engine itself sends.
enum : int16_t {
  REQ_LOGON = 1,
  REQ_LOGOFF = 2,
  REQ_DELETE_TABLE = 3,
  REQ_TABLE_OP = 4,
  REQ_TABLE_INFO = 5,
  REQ_FILE_OPEN = 6,
  REQ_FILE_REOPEN = 7,
  REQ_FILE_CLOSE = 8,
  REQ_TABLE_EXISTS = 23,
  REQ_LOGIN_REFUSED = 26,
  REQ_FS_OP = 29,
  REQ_IO_OPEN = 30,
  REQ_IO_CLOSE = 31,
  REQ_IO_INFO = 32,
  REQ_IO_READ = 33,
  REQ_IO_WRITE = 34,
  REQ_IO_CONTROL = 36,
  REQ_COMMAND = 37,
  REQ_SERVER_LOGIN = 38,
  REQ_DB_LOGIN = 42,
  REQ_ERROR_TEXT = 44,
  REQ_KEEPALIVE = 47,
  REQ_PROC_CALL = 50,
  REQ_DB_SLOT_OPEN = 52,
  REQ_DB_SLOT_CLOSE = 53,
  REQ_TABLE_COPY = 55,
  REQ_DB_OPERATION = 58,
};
// Reply statuses that ask for credentials.
inline constexpr int16_t STATUS_SERVER_LOGIN = 38;  // '&'
inline constexpr int16_t STATUS_DB_LOGIN = 42;      // '*'

// True for the requests that change nothing on the server: only these are
// sent again after a lost connection.
bool remote_request_reads_only(int16_t opcode);

// The status of a request whose reply items have been read: a reply too
// short for them fails with COMM_LINK_ERROR.
inline int32_t remote_checked(const REMOTE_MSG& m, int32_t status) {
  return status == 0 && m.failed() ? COMM_LINK_ERROR : status;
}

// ---- settings and services ----

struct REMOTE_CONFIG {
  char engine_mode = 'R';          // 'R' runtime, 'D' development (sent with the log-on)
  char multi_user = 0;             // the environment's multi-user mode letter ('M', 'S')
  int32_t keepalive_seconds = 0;   // the environment's keep-alive interval; 0 none
  int16_t connect_option = 0;      // environment setting 16, passed to connect
  int32_t reply_limit = 16 << 20;  // the largest reply accepted, in bytes
  // The millisecond tick count. None: the monotonic clock.
  uint32_t (*clock)() = nullptr;
};
// Installed at start-up before any thread starts (and by tests); the
// previous configuration.
REMOTE_CONFIG remote_config_set(const REMOTE_CONFIG& config);
const REMOTE_CONFIG& remote_config();
// The configuration read from the environment: "QUARN_ENV" keys
// "KeepAliveInterval" (seconds) and "RemoteReplyLimit" (bytes), the
// terminal number as the connect option, the multi-user letter.
REMOTE_CONFIG remote_config_from_settings();

// What the remote links ask of the layers above. Installed at start-up
// before any thread starts.
using REMOTE_HOOK_FN = void (*)();
struct REMOTE_SERVICES {
  // Registers a hook that the default context's event loop calls (once per
  // hook; nothing while no default context runs). The runtime answers it.
  void (*event_hook_add)(REMOTE_HOOK_FN hook) = nullptr;
  // Removes it; the loop's own hook goes when no registered hook is left.
  void (*event_hook_remove)(REMOTE_HOOK_FN hook) = nullptr;
};
REMOTE_SERVICES remote_services_set(const REMOTE_SERVICES& services);

// ---- the communication gateway table ----

// Loads the gateways of types 1 to 9 (once; later calls do nothing).
void comm_table_build();
// Terminates the gateways this table initialised and puts back their
// fields; frees the message buffer.
void comm_table_free();
// Entry of a type (0 "None", an unloaded type "Unknown"); null outside 0..9.
COMM_ENTRY* comm_entry(int32_t type);
// Name and version of a loaded gateway for listings; null for a placeholder.
const char* comm_gateway_name(int32_t type);
const char* comm_gateway_version(int32_t type);
// The settings members of a communication slot (slot = communication
// type) while its gateway is loaded; null otherwise.
struct COMM_SETTINGS;
COMM_SETTINGS* comm_settings_slot(int slot);

// ---- the server-link table ----

// The fields below the lock are used under it.
struct FM_SERVER_LINK {
  FM_SERVER_LINK() = default;
  FM_SERVER_LINK(const FM_SERVER_LINK&) = delete;
  FM_SERVER_LINK& operator=(const FM_SERVER_LINK&) = delete;

  CRITSEC lock;               // held across one request: building, exchange, reading
  REMOTE_MSG msg;             // the request being built and the reply being read
  int32_t connected = 0;
  int32_t handle = 0;
  int32_t comm = 0;           // the communication type the connection was made through
  int32_t open_files = 0;     // data files open on the server
  int32_t open_io = 0;        // I/O files open on the server
  uint32_t last_use = 0;      // tick count of the last reply
  bool saved = false;         // user and password below are the accepted log-on
  bool retired = false;       // dropped from the table (servers reloaded): requests fail
  std::string user;
  std::string password;
};
// The link of a server row (index into the servers table); null when there
// is none. Its fields are used under its lock; the link stays while the
// table is not reset (db_link_ref keeps it beyond).
FM_SERVER_LINK* db_link(int32_t server);
std::shared_ptr<FM_SERVER_LINK> db_link_ref(int32_t server);

// ---- exchange ----

// Sends the request built in the server's link buffer through the gateway
// of the type and reads the reply's status; the native error words go to
// the context when keep_error_words is set. Called with the link's lock
// held. The status: the send or receive failure, or the reply's result
// code; reading of the opcode's own reply items continues in the link's
// buffer.
int32_t fm_remote_exchange(FM_CTX* ctx, int32_t comm_type, int32_t server, int keep_error_words);

// One request under its link's lock: the constructor enters the lock and
// starts the request in the link's buffer, exchange() runs it, the
// destructor leaves the lock (after the caller has read the reply).
class REMOTE_CALL {
 public:
  REMOTE_CALL(int32_t server, int16_t opcode);
  ~REMOTE_CALL();
  REMOTE_CALL(const REMOTE_CALL&) = delete;
  REMOTE_CALL& operator=(const REMOTE_CALL&) = delete;
  REMOTE_MSG& msg() { return link_ ? link_->msg : none_; }
  // The link the request goes through (null: the server has none).
  FM_SERVER_LINK* link() const { return link_.get(); }
  // fm_remote_exchange for the server, logged on again first when its link
  // was closed; COMM_NO_GATEWAY for a server that is not remote.
  int32_t exchange(FM_CTX* ctx, int keep_error_words = 1);

 private:
  int32_t server_;
  std::shared_ptr<FM_SERVER_LINK> link_;
  REMOTE_MSG none_;  // the request of a server without a link (never sent)
};

// Holds a server's link lock across several requests that go out together
// (REMOTE_CALLs inside it re-enter it).
class REMOTE_HOLD {
 public:
  explicit REMOTE_HOLD(int32_t server);
  ~REMOTE_HOLD();
  REMOTE_HOLD(const REMOTE_HOLD&) = delete;
  REMOTE_HOLD& operator=(const REMOTE_HOLD&) = delete;

 private:
  std::shared_ptr<FM_SERVER_LINK> link_;
};

// ---- log-on and log-off ----

// Log-off and disconnect of every connected link (engine clean-up).
void db_links_close_all();
// Closes the link of the server of exactly that name when nothing is open
// on it: 1 when a link was closed, else 0.
int32_t db_link_close(const char* server_name);

// ---- timers ----

// The idle check every 60000 ms (registered as an event hook when there is
// at least one server link).
void db_idle_timer_start();
void db_idle_timer_stop();
// The hook: nothing until the timer is due; then the links idle for longer
// than their server's minutes are logged off and the timer is re-armed.
void db_idle_check();
// The keep-alive pass every half interval when the interval is positive.
void remote_keepalive_start();
void remote_keepalive_stop();
// The hook: nothing until due; then request 47 to every logged-on server.
void remote_keepalive_check();
