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
struct DSRC_DEF;
struct FILE_SLOT;
struct FM_OPREC;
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
  // The cache answers a get-again of the view's position (1: loaded),
  // stores the view's current record (refresh: over a cached one), drops
  // the record of its position, or moves a cached record to a new
  // position. None: nothing is cached.
  int (*cache_get)(FM_CTX& ctx, FM_OPREC* rec) = nullptr;
  void (*cache_put)(FM_CTX& ctx, FM_OPREC* rec, int refresh) = nullptr;
  // The cache answers a fetch of a one-record view by its key values: 0
  // loaded, 60 after that answer, -1 not answered; open marks the view's
  // cursor as opened. None: -1 (the database is read).
  int32_t (*cache_fetch)(FM_CTX& ctx, FM_OPREC* rec, int open) = nullptr;
  void (*cache_remove)(FM_CTX& ctx, FM_OPREC* rec) = nullptr;
  void (*cache_move)(FM_CTX& ctx, FM_OPREC* rec, const VAL_BUF* old_position, const VAL_BUF* new_position) = nullptr;
};

FM_CYCLE fm_cycle_set(const FM_CYCLE& cycle);
const FM_CYCLE& fm_cycle();

// Statuses that the error policy is asked about (the others are answered
// without it).
bool fm_policy_status(int32_t status);
