// The application server's table of contexts (CTX_MGR) and the process-wide
// table of the contexts' event queues (CTX_QUEUES).
//
// CTX_MGR keeps one record per session context: its id, the context, the
// unload and reload ticks, the in-use and closing bits, and the context's
// token. It makes the ids, hands a context to one request at a time (take,
// release), marks contexts unloaded and reloaded, and closes the ones idle
// or unloaded too long (idle_pass). Two orders: by id (first, next) and by
// unload tick, most recently unloaded first, loaded ones after them
// (find_by_name, the idle pass).
//
// Context ids are engine instance × 2^32 + n (n = 1, 2, ...; the instance a
// setting, 1..2^20, one per engine of a cluster), shown with "%.0f". A
// context built with id 0 is auxiliary and takes its id from a second
// counter. Every session context gets a 128-bit token from getrandom when it
// is made; a take must show it (compared in constant time), and it is bound
// to the login of the context's first request.
//
// Time comes from an injectable clock (CTX_CLOCK), so that waits and
// expiries can be tested.
//
// ctx_mgr_services_install() is called at start-up before any thread
// starts.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/core/critsec.h"
#include "platform/rq/rq.h"

class GCTX;
class EVENT_Q;
class APPSRV_CTX;

// The table's clock: a 32-bit millisecond tick and the wait between the
// tries of take.
struct CTX_CLOCK {
  uint32_t (*now)() = nullptr;
  void (*delay)(int32_t ms) = nullptr;
};
// Installs a clock (null entries: the platform's); returns the previous one.
CTX_CLOCK ctx_clock_set(const CTX_CLOCK& clock);
uint32_t ctx_now();

// Take statuses.
inline constexpr int CTX_TAKE_BUSY = 0;
inline constexpr int CTX_TAKE_FOUND = 1;  // also: not in the table (no context)
inline constexpr int CTX_TAKE_RELOADED = 2;

inline constexpr uint32_t CTX_TAKE_WAIT_MS = 10000;
inline constexpr int32_t CTX_TAKE_RETRY_MS = 100;
inline constexpr uint32_t CTX_SUSPICIOUS_RELOAD_MS = 1000;

// The close function of the idle pass (close_context of the application
// server): the context and whether to notify the broker.
using CTX_CLOSE_FN = void (*)(GCTX* ctx, int notify);

class CTX_MGR {
 public:
  CTX_MGR();
  ~CTX_MGR();
  CTX_MGR(const CTX_MGR&) = delete;
  CTX_MGR& operator=(const CTX_MGR&) = delete;

  // The table, made by the first context of the process and freed with
  // the last one; null outside.
  static CTX_MGR* instance();

  // The engine's instance number (1..2^20; others are refused: false).
  static bool engine_instance_set(uint32_t instance);
  static uint32_t engine_instance();
  // Reads the setting "EngineInstance" (QUARN_ENV): missing or empty gives
  // 1. A value that is not a whole number from 1 to 2^20 is refused: false,
  // the instance left as it was and the error logged.
  static bool engine_instance_load();
  // A new id: engine instance × 2^32 + n; auxiliary: the second counter.
  static double new_id(int auxiliary);
  // n of an id of this engine.
  static double id_sequence(double id);

  void lock() { critsec_enter(&lock_); }
  void unlock() { critsec_leave(&lock_); }

  // A new session context, entered in the table with a fresh token; its
  // application-server object made. The table owns it until delete_context.
  GCTX* new_context();
  // Out of the table and destroyed; a context not in the table is left
  // alone and "Context %.0f is unknown - Cannot be deleted" logged.
  void delete_context(GCTX* ctx);
  // 1 when the id is in the table, with the context and whether it is
  // unloaded. Asking for the size gives sizeof(GCTX) and leaves the
  // last-use tick alone; otherwise the last-use tick becomes now.
  int find(double id, int32_t request_handle, int* unloaded, int* quick_reply, GCTX** ctx, int32_t* size);
  // Hands the context to a request, waiting up to 10 s while another holds
  // it. token/login: what the request shows (null token: none); a token
  // that differs, or a login other than the one bound, answers as an
  // unknown id. Status: CTX_TAKE_BUSY, _FOUND, _RELOADED.
  GCTX* take(double id, const uint8_t* token, const char* login, int* status);
  void release(double id);
  void unload(GCTX* ctx);
  int exists(double id);
  // The login a context is bound to, when the token is the context's own
  // and a login is bound: false otherwise.
  bool login_of(double id, const uint8_t token[RQ_TOKEN_SIZE], std::string* login);
  // The token of a context in the table: false when it is not there.
  bool token(double id, uint8_t out[RQ_TOKEN_SIZE]);
  // The caller holds the lock around first/next. skip: step over the
  // default context and auxiliary ones.
  int first(GCTX** ctx, uint32_t* unload_tick, int skip);
  int next(GCTX** ctx, uint32_t* unload_tick, int skip);
  GCTX* find_by_name(const char* name, int locked);
  // The contexts delete_context kept because they opened the application
  // that other contexts still hold: freed once it is closed (nothing while
  // it is held); their count.
  static void parked_free();
  static int32_t parked_count();
  double id_by_name(const char* name, int locked);
  // The contexts with a request running are asked to stop; one a request
  // thread holds otherwise (its end after the reply) or that is being
  // closed is left to its closer; the others are ended (command 340 of a
  // browser program first). 1 when done.
  int abort_context(double id, GCTX* caller);
  int kill_context(double id, GCTX* caller, int hard);
  void set_deadline(int32_t ms);
  int32_t deadline_left();
  // One pass over the contexts: 0 to go on, -1 to stop the server (the
  // deadline passed, or one is set and no context is left; in single-context
  // mode the default context counts only while it keeps its main program
  // per application).
  int idle_pass(CTX_CLOSE_FN close);
  int32_t count();
  // Both contexts are in the table and bound to the same login.
  bool same_login(double a, double b);

 private:
  struct REC {
    double id = 0;
    GCTX* ctx = nullptr;
    uint32_t unload_tick = 0;
    uint32_t reload_tick = 0;
    uint32_t last_use = 0;
    bool in_use = false;
    bool closing = false;
    uint8_t token[RQ_TOKEN_SIZE] = {};
    bool login_bound = false;
    std::string login;
  };
  // Key 2: the unload tick as a signed number, descending; then the id.
  using KEY2 = std::pair<int32_t, double>;
  static KEY2 key2(const REC& r) { return {-static_cast<int32_t>(r.unload_tick), r.id}; }
  void rec_unload_set(REC& r, uint32_t tick);
  // One record of the idle pass: the contexts to close are collected.
  void idle_step(REC& r, std::vector<GCTX*>& to_close, std::vector<GCTX*>& to_expire, bool wake);
  // A kept context whose follow-up request did not come: command 340 of its
  // browser program, then its session reset and the record loaded again.
  void expire(GCTX* ctx);
  int walk(GCTX** ctx, uint32_t* unload_tick, int skip, bool from_start);

  CRITSEC lock_;
  std::map<double, REC> by_id_;
  std::set<KEY2> by_unload_;
  double cursor_ = 0;  // the id of the record first/next gave last
  uint32_t deadline_ = 0;
  bool has_deadline_ = false;
  int wake_ = 0;
};

// One EVENT_Q per context id, with the table's lock.
class CTX_QUEUES {
 public:
  static void lock();
  static void unlock();
  // The queue of the id; a new one when there is none and create is set,
  // else null. Callers hold the lock.
  static EVENT_Q* queue_of(double id, bool create);
  // Removes and destroys the queue of the id. Callers hold the lock.
  static void drop(double id);
  static int32_t count();
  // At most every 10 s: removes the queue of the first id the context
  // table no longer holds (one per sweep).
  static void sweep();
  // Event 420 into the context's queue (made when missing).
  static void wake(double id);
  // The sweep tick starts again from now (the table is made).
  static void sweep_tick_reset();
  // Every queue removed and destroyed (the engine's clean-up).
  static void free_all();
};

inline constexpr uint32_t CTX_QUEUE_SWEEP_MS = 10000;
inline constexpr uint16_t CTX_EVENT_WAKE = 420;

// The process-wide table, made by the first context and freed with the
// last one (GCTX_SERVICES::process_tables_make / _free).
void ctx_mgr_table_make();
void ctx_mgr_table_free();

void ctx_mgr_services_install();
