// Record verification before write: before a task writes its record back
// (or leaves it), the record is read again from the database and compared
// with the copy the task read first. A record another user deleted or
// changed goes through the database error policy; otherwise the user's
// values are put back so that the write can go ahead.
//
// The verification state of a task's record is kept here, beside the view.
// The messages go to the running context's sink, a refused record becomes
// its pending exit code, and the other user's record its transaction
// snapshot (direct calls into the context's runtime object).
#pragma once

#include <cstdint>
#include <vector>

struct TASK_VIEW;

// What the verification reaches of the screens. Waiting: the screens are
// not built. The database
// error policy for the codes 47 (gone) and 5 (changed) is the data layer's
// (fm_policy_ask on the source's table, with the task's position).
struct VERIFY_SCREENS_SERVICES {
  // The table rows of the task's form show the new values. Waits for the
  // screens; None: nothing.
  void (*rows_refresh)() = nullptr;
};
VERIFY_SCREENS_SERVICES verify_screens_services_set(const VERIFY_SCREENS_SERVICES& services);
const VERIFY_SCREENS_SERVICES& verify_screens_services();

// Messages of the constant file's text table.
inline constexpr int32_t VERIFY_MSG_GONE = 103;
inline constexpr int32_t VERIFY_MSG_CHANGED_ONLINE = 104;
inline constexpr int32_t VERIFY_MSG_CHANGED_BATCH = 123;
inline constexpr int32_t VERIFY_MSG_LOCK = 150;

// A task record's verification state, cleared at every record pass.
struct VERIFY_STATE {
  char lock_letter = 'M';  // 'M' none, 'I' at fetch, 'O' when the operation asks, else at the update
  // The kind of unit that asks: 'B' before the record is left, 'O' after
  // an operation (the immediate locks of the record cycle), else the
  // record phase ('P' prefix, 'S' suffix, 'U' update, 'M' record main).
  char level = 'U';
  int handled = 0;         // a problem was reported for this record
  int verified = 0;        // nothing more to verify for this record
  int in_verify = 0;
  // The check asks for the record's lock: the view reads through a
  // cursor that locks its records (set by each check).
  int lock_request = 0;
  // The record as the task first read it, per source (0 main, n link n):
  // the record buffer and the status bytes.
  struct COPY {
    std::vector<uint8_t> values, status;
  };
  std::vector<COPY> first;
  // Copies a released view's state left, emptied: room that verify_keep
  // moves into `first` as it grows; never read as a record.
  std::vector<COPY> spare;
};

// The operation that asks for the check (lock letter 'O': the operation
// decides): its condition holds, its kind letter, every argument entry
// carries the by-reference flag, it has a result.
struct VERIFY_OP {
  int condition = 0;
  char kind = 0;
  int all_by_reference = 0;
  int has_result = 0;
};

// What decides whether a record needs its check now.
struct VERIFY_NEED {
  int multi_user = 0;
  char lock_letter = 'M';
  char level = 'U';            // 'O' already counted as 'B'
  char task_mode = 'M';
  char task_kind = 'B';        // 'B' batch, 'O' online, 'R' browser client
  int allow_update_in_query = 0;
  char handler_level = 0;      // the current handler's level letter ('T' task, 'H' event handler)
  int handler_db_error_1 = 0;  // it handles database error 1
  int has_main = 1;
  int record_size = 1;         // the task's fields (0: none)
  int has_links = 0;
  int position_null = 0;
  const VERIFY_OP* op = nullptr;  // null: no operation
};
// 1 when the record is to be checked now. Single-user mode and lock
// letter 'M' set *verified (nothing to verify for the record); a record
// already verified needs nothing. The lock letter says when: 'I' at the
// fetch (level 'B'), 'O' when the operation asks (always without one),
// any other at the update step (level 'U').
int verify_needed(const VERIFY_NEED& n, int* verified);

// What the caller knows of the running task beside the view: the current
// handler and the operation that asks (null: none).
struct VERIFY_CALL {
  char handler_level = 0;
  int handler_db_error_1 = 0;
  int allow_update_in_query = 0;
  const VERIFY_OP* op = nullptr;
  // The task's transaction begin letter ('L' at the lock step, 'P' each
  // record; 0 none) and its definition's lock test: the record it locks
  // as it is read keeps its lock under a transaction.
  char trans_begin = 0;
  int lock_test = 0;
  // A batch task's fetch of the next record at level 'B' (the task's
  // current sort); null: the view's own scan. 1 when a record is current.
  int32_t (*fetch)(TASK_VIEW& v, void* arg) = nullptr;
  void* fetch_arg = nullptr;
};

// Keeps the view's present records as the ones the task read (after a
// fetch, and after the new values were taken).
void verify_keep(TASK_VIEW& v, VERIFY_STATE& st);
// A new record pass: the per-record words cleared.
void verify_pass(VERIFY_STATE& st);
// The first source whose re-read record differs from the copy first read
// (status bytes first, then the values of the non-null fields): 0 main, n
// link n; -1 none.
int32_t verify_changed_source(TASK_VIEW& v, const VERIFY_STATE& st);
// 1 when the record may be written (or nothing had to be done); 0 when it
// must not be written now. multi_user: the engine runs multi-user; the
// record is checked when verify_needed says so for st's level.
//
// The lock: when the check asks for it and the view holds its locks (its
// lock-hold word) or the begin letter is 'L' or 'P', and the running task
// is inside no transaction (or inside a deferred one of its own or its
// parent's while its own letter is physical), a record-level transaction
// is begun for it (the task's kind, mode 'R'); a begin that fails answers
// 0. A view that holds its locks with neither letter nor lock test cannot
// have the lock: message 150, a second's wait on the context's timers, the
// exit letter 'l' and 0 (the caller retries). A record
// gone: in a batch task (the re-read's code 47) message 103 and the task
// ends (pending code 47, exit 10003); elsewhere the error policy with 47,
// message 103 unless it ignores, the pending exit 'h'.
//
// Level 'B' in a batch task (not an operation's 'O') fetches the next
// record, locked: a record fetched is verified unless the fetch left the
// lock code (1 or 22) with a lock of the view missing; no record is no
// outcome when the records ran out (60), any other failure a problem. A
// missing lock records its code as the pending exit 'h'; a failed fetch
// keeps the exit the fetch recorded. Either sets the record-handled word.
int32_t view_record_verify(TASK_VIEW& v, VERIFY_STATE& st, int multi_user, const VERIFY_CALL& call = {});

// -1 when every lock the view must hold is held (always outside
// multi-user mode); 0 the main record (with flag, when the task has a main
// source and does not hold it); n link n (1-based) whose lock was asked
// for and refused, links read through the join cursor passed over.
int32_t view_lock_missing(const TASK_VIEW& v, int flag, int multi_user);
