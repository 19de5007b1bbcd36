// The database error of a context: the record of the last failure
// (DB_ERR) with the previous one, the reaction policy by error kind, the
// names of the kinds, and the handling that lets a task's error handler
// choose the reaction.
#pragma once

#include <cstdint>
#include <string>

#include "fm/def/dsrc_def.h"
#include "fm/def/val_buf.h"

class GCTX;

inline constexpr int32_t DB_ERR_NAME_ROOM = 261;
inline constexpr int32_t DB_ERR_MSG_ROOM = 512;

struct DB_ERR {
  char table_name[DB_ERR_NAME_ROOM];
  char database_name[DB_ERR_NAME_ROOM];
  int32_t dbms_code;
  char dbms_message[DB_ERR_MSG_ROOM];
  int32_t kind;
  VAL_BUF position;
  bool has_position;
  char reaction;
  const DSRC_DEF* dsrc;

  // Empties the record (the position released).
  void init();
  // Copies everything but the reaction letter.
  static void assign(DB_ERR* dst, const DB_ERR* src);
};

// What error handling asks of the task runtime (a layer above the data
// layer). rt installs the table whole at start-up (db_err_services_install),
// before any thread starts; db_err_services_set returns the previous table.
struct DB_ERR_SERVICES {
  // The transaction letter of the current task (its transaction's mode, or
  // the task's own mode letter); 'A' while no task runs.
  char (*trans_letter)(GCTX* ctx) = nullptr;
  // The current task (or its owner) has an active database transaction of
  // kind 2 or 3.
  bool (*trans_open)(GCTX* ctx) = nullptr;
  // The mode letter of the current task's runtime record; 'A' while no task runs.
  char (*task_letter)(GCTX* ctx) = nullptr;
  // Looks for the task's error handler of a kind, from the current level up
  // the task tree and the components' global handlers; when one is found
  // fills its reaction letter and its condition (1 when true) and returns
  // its handle (non-zero), else 0 and the policy decides.
  intptr_t (*handler_find)(GCTX* ctx, int32_t kind, char* letter, int32_t* condition) = nullptr;
  // Runs the handler found at its level; returns the letter it leaves.
  char (*handler_run)(GCTX* ctx, intptr_t handler, char letter) = nullptr;
  // A transaction of mode 'T' or 'O' whose owner task carries letter 'B'
  // is active.
  bool (*trans_owner_b)(GCTX* ctx) = nullptr;
  // Marks the current task's runtime record for undo.
  void (*task_undo_mark)(GCTX* ctx) = nullptr;
  // Clears the handler word of the current task's runtime record.
  void (*task_word_clear)(GCTX* ctx) = nullptr;
};
DB_ERR_SERVICES db_err_services_set(const DB_ERR_SERVICES& services);
const DB_ERR_SERVICES& db_err_services();

// The error state of one context (RT::db_err, a member of its runtime object).
class DB_ERR_STATE {
 public:
  explicit DB_ERR_STATE(GCTX* owner);
  ~DB_ERR_STATE();
  DB_ERR_STATE(const DB_ERR_STATE&) = delete;
  DB_ERR_STATE& operator=(const DB_ERR_STATE&) = delete;

  void reset();
  void position_reset();
  // The current record becomes the previous one; the current one takes
  // the new values (kinds 22 and 18 recorded as 1).
  void set(const char* table, const char* database, int32_t dbms_code, const char* message, int32_t kind,
           const VAL_BUF* position, const DSRC_DEF* dsrc);
  void set_reaction(char letter) { cur.reaction = letter; }

  const char* table_name() const { return cur.table_name; }
  const char* database_name() const { return cur.database_name; }
  int32_t dbms_code() const { return cur.dbms_code; }
  const char* dbms_message() const { return cur.dbms_message; }
  int32_t kind() const { return cur.kind; }
  // The text number naming the current kind.
  int32_t kind_msg() const;
  // The position as a position block; false (out untouched) when none.
  bool position(BLOB_TYPE* out) const;
  const DSRC_DEF* dsrc() const { return cur.dsrc; }

  GCTX* owner;
  DB_ERR cur{};
  DB_ERR prev{};
  // The holder's description of the current error (the lock-conflict
  // report's text for its name), kept beside the record; empty when none.
  std::string holder;
  // The context's policy values: 0 and 'S' while an error is handled, and
  // the condition of the last handler (1 when none ran).
  uint8_t handling_byte = 1;
  char handling_letter = ' ';
  int32_t last_condition = 1;
};

// Index of a kind in the kind table (0 when not listed), and its text number.
int32_t db_err_kind_text(int32_t kind);
int32_t db_err_kind_msg(int32_t kind);

// The reaction letter of a kind (see db_err.cpp).
char db_err_policy(GCTX* ctx, int32_t kind, char trans_letter, int exhausted);

// Lets the task's handler react to the current error; the reaction letter.
char db_err_handle(DB_ERR_STATE& state, int guard, int ignore_ok, int* handled, int no_handler);
