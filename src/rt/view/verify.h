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

// What the verification reaches of a layer not built yet. The database
// error policy for the codes 47 (gone) and 5 (changed) is the data layer's
// (fm_policy_ask on the source's table, with the task's position).
struct VERIFY_SERVICES {
  // The table rows of the task's form show the new values. Waits for the
  // screens; None: nothing.
  void (*rows_refresh)() = nullptr;
};
VERIFY_SERVICES verify_services_set(const VERIFY_SERVICES& services);
const VERIFY_SERVICES& verify_services();

// Messages of the constant file's text table.
inline constexpr int32_t VERIFY_MSG_GONE = 103;
inline constexpr int32_t VERIFY_MSG_CHANGED_ONLINE = 104;
inline constexpr int32_t VERIFY_MSG_CHANGED_BATCH = 123;
inline constexpr int32_t VERIFY_MSG_LOCK = 150;

// A task record's verification state, cleared at every record pass.
struct VERIFY_STATE {
  char lock_letter = 'M';  // 'M' none, 'I' at fetch, 'O' when the operation asks, else at the update
  char level = 'U';        // 'B' before the record is left, 'U' update, 'O' an operation
  int handled = 0;         // a problem was reported for this record
  int verified = 0;        // nothing more to verify for this record
  int in_verify = 0;
  // The record as the task first read it, per source (0 main, n link n):
  // the record buffer and the status bytes.
  struct COPY {
    std::vector<uint8_t> values, status;
  };
  std::vector<COPY> first;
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
// must not be written now. multi_user: the engine runs multi-user.
int32_t view_record_verify(TASK_VIEW& v, VERIFY_STATE& st, int multi_user);
