// The parts of the record cycle that the dispatcher, the data-file opens
// and the context hand work to: the cursor, fetch, write and cache
// operations, the error policy with its wait loop, the data-layer
// transactions and the lock manager. They live in this library; each unit
// installs its entries at start-up, before any thread starts
// (fm_cycle_set returns the previous table). Each entry says what happens
// while none is installed.
#pragma once

#include <cstdint>

class FM_CTX;
struct DB_GATEWAY;
struct DSRC_DEF;
struct FILE_SLOT;
struct FM_OPREC;
struct SERVER_DEF;
struct VAL_BUF;

using FM_OP_FN = int32_t (*)(FM_CTX& ctx, FM_OPREC* rec);

struct FM_CYCLE {
  // ---- record operations of fm_exec; None: the operation is not available
  // and answers 23 (operation not allowed for this view) ----
  FM_OP_FN cursor_define = nullptr;   // 'b'
  FM_OP_FN cursor_release = nullptr;  // 'e'
  FM_OP_FN cursor_open = nullptr;     // 'o'
  FM_OP_FN cursor_close = nullptr;    // 'c'
  FM_OP_FN fetch = nullptr;           // 'F'
  FM_OP_FN get_again = nullptr;       // 'G'
  FM_OP_FN key_op = nullptr;          // 'k'
  FM_OP_FN cache_reset = nullptr;     // 'H'
  FM_OP_FN insert = nullptr;          // 'I'
  FM_OP_FN update = nullptr;          // 'U'
  FM_OP_FN remove = nullptr;          // 'D'
  FM_OP_FN lock_step = nullptr;       // 'u'

  // ---- the error policy ----
  // fm_policy_ask: the policy letter for a failed operation (may set the
  // status to 0). None: 'S' (undecided), the status unchanged.
  char (*policy_ask)(FM_CTX& ctx, const char* name, const DSRC_DEF* def, int32_t* status, VAL_BUF* position,
                     int ask, int refetch, int closing) = nullptr;
  // fm_wait_round: 1 to give up, 0 to repeat. None: 1 (no wait, no repeat).
  int (*wait_round)(FM_CTX& ctx, const char* name, int32_t* status, int lock_wait, int32_t timer, int trans_arg,
                    int first_pass, const DSRC_DEF* def, int loud, int quiet) = nullptr;
  // The policy letter of a status under the task's own letter. None: 'A'.
  char (*policy_letter)(FM_CTX& ctx, int32_t status, char task_letter) = nullptr;
  // fm_db_disconnect: the context's connection to a database is closed
  // after a table of it went missing. None: nothing is closed.
  void (*db_disconnect)(FM_CTX& ctx, const char* database) = nullptr;
  // fm_give_up: the end of a retry round (1 to give up). None: 1.
  int (*give_up)(FM_CTX& ctx, const char* name, int32_t* status, int32_t* timer, int first_pass, const DSRC_DEF* def,
                 char policy, int loud) = nullptr;
  // Shows the lock-conflict report of a status; a null name: with the
  // holder's description that the error policy recorded. None: nothing is
  // shown.
  void (*lock_report)(FM_CTX& ctx, const char* name, int32_t status, const DSRC_DEF* def) = nullptr;

  // ---- data-layer transactions ----
  // fm_trans_active: a data-layer transaction is open (flag as the
  // transaction unit reads it). None: 0 (no transaction).
  int (*trans_active)(FM_CTX& ctx, int flag) = nullptr;
  // fm_trans_join: a file just opened joins the open transactions (its
  // DBMS begun where it is not yet a participant); 0 or the begin's
  // error. None: 0 (the file stays outside).
  int32_t (*trans_join)(FM_CTX& ctx, int32_t slot) = nullptr;
  // The runtime's transaction forbids reopening a file for write. None: 0.
  int (*trans_forbids_reopen)(FM_CTX& ctx) = nullptr;
  // The transaction test of a record's transaction key. None: 0.
  int (*trans_key_test)(FM_CTX& ctx, int32_t key) = nullptr;

  // ---- the lock manager ----
  // Opens and closes the lock manager for a context. None: nothing.
  void (*lock_attach)(FM_CTX& ctx) = nullptr;
  void (*lock_detach)(FM_CTX& ctx) = nullptr;
  // A name lock of the lock manager: take (access, share) or release
  // (access 0) the lock of the key pair; 1 when granted. None: 1 for a
  // single-user engine, 0 (refused) when the engine runs multi-user, where
  // the check cannot be made without it.
  int (*name_lock)(FM_CTX& ctx, int32_t file_hash, int32_t key_hash, char access, char share) = nullptr;
  // The terminal that holds the lock reported last, 0 when unknown. None: 0.
  int32_t (*lock_holder)(FM_CTX& ctx) = nullptr;
  // A data file's first open registers the lock file of its database's
  // location (path: the file's physical name) and sets the slot's lock
  // file, lock key and lock flags; 0, 3001 (the lock file cannot be opened)
  // or 3002 (no free terminal number). None: 0, and the file's records take
  // no engine-side locks.
  int32_t (*lock_register)(FM_CTX& ctx, FILE_SLOT* slot, const char* path) = nullptr;

  // ---- the record cache ----
  // Registers a view with the cache; its handle (-1: not cached). None: -1.
  int32_t (*cache_register)(FM_CTX& ctx, FM_OPREC* rec) = nullptr;
  // The view's cursor entry is given back: its cache entry is freed (the
  // handle stays, so the next table open registers the view again). None:
  // nothing is freed.
  void (*cache_close)(FM_CTX& ctx, FM_OPREC* rec) = nullptr;

  // ---- interface-B faces and remote servers (fm/ibuf, fm/remote) ----
  // The gateway object of a DBMS as interface-A slots. None: the DBMS's own
  // object when it is of interface A, else null.
  DB_GATEWAY* (*gateway_a)(FM_CTX& ctx, int32_t dbms) = nullptr;
  // Frees the context's interface-B rows and faces. None: nothing.
  void (*ibuf_free)(FM_CTX& ctx) = nullptr;
  // The interface-A face of a remote server row; its free. None: null, nothing.
  DB_GATEWAY* (*remote_gateway)(FM_CTX& ctx, int32_t server) = nullptr;
  void (*remote_free)(FM_CTX& ctx) = nullptr;
  // The data-file requests of a server row (remote_file_open, _reopen,
  // _close), its name locks and its DBMS error text. None: 4001 (no
  // communication gateway).
  int32_t (*remote_file_open)(FM_CTX& ctx, int32_t server, const DSRC_DEF* def, const char* dsrc_name,
                              const char* phys, char access, char share, char mode, int32_t* handle,
                              int32_t* lock_key, int32_t* mode_word) = nullptr;
  int32_t (*remote_file_reopen)(FM_CTX& ctx, int32_t server, int32_t handle, char access, char share,
                                char mode) = nullptr;
  int32_t (*remote_file_close)(FM_CTX& ctx, int32_t server, int32_t handle, const DSRC_DEF* changed_def) = nullptr;
  int32_t (*remote_name_lock)(FM_CTX& ctx, int32_t server, int32_t handle, int32_t key_len, const void* key,
                              char access, char share, bool release) = nullptr;
  int32_t (*remote_error_text)(FM_CTX& ctx, int32_t server, const char* table, int32_t option, char* text,
                               int32_t room) = nullptr;
  // The index of a server row in the server-link table. None: -1.
  int32_t (*server_index)(const SERVER_DEF* row) = nullptr;
  // Logs on to a server row. None: 4001.
  int32_t (*server_logon)(FM_CTX& ctx, SERVER_DEF* row) = nullptr;
  // The first data-layer context builds the communication gateway table
  // and starts the keep-alive; the last one stops the keep-alive and the
  // idle check, logs off every link and frees the table. None: nothing.
  void (*links_start)() = nullptr;
  void (*links_stop)() = nullptr;
};

FM_CYCLE fm_cycle_set(const FM_CYCLE& cycle);
namespace fm_cycle_detail {
extern FM_CYCLE installed;  // fm_cycle_set
}
// The installed entries (inline: every record operation asks for them).
inline const FM_CYCLE& fm_cycle() { return fm_cycle_detail::installed; }

// Statuses that the error policy is asked about (the others are answered
// without it).
bool fm_policy_status(int32_t status);
// A server row without its communication gateway (the remote unit).
inline constexpr int32_t FM_NO_SERVER_GATEWAY = 4001;

// Final statuses of the failure road.
inline constexpr int32_t FM_FAILED = 10001;
inline constexpr int32_t FM_ABORT = 10002;
inline constexpr int32_t FM_STOP = 10003;

// The lock-wait limit ("LockWaitLimit" seconds, 600 by default) in ms.
int32_t fm_wait_limit_ms();

// The gateway object of a DBMS as interface-A slots (gateway_a, or its
// fallback) and the face of a remote server row (null without one).
DB_GATEWAY* fm_gateway_of(FM_CTX& ctx, int32_t dbms);
DB_GATEWAY* fm_server_gateway_of(FM_CTX& ctx, int32_t server);
