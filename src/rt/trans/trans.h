// Task transactions: the registry of a runtime's open and reusable task
// transactions (TRANS_REG, a tree that mirrors their nesting), the record
// of one transaction with its snapshot (RT_TRANS_REC), and what the
// transaction layer reaches of the window system (TRANS_WINDOW_SERVICES).
//
// The decisions themselves are members of RT (rt/run/rt.h, "task
// transactions"): RT::trans_decide is the one road that begins, joins,
// reuses, converts, commits and rolls back a task transaction; it is
// implemented in rt/trans/trans_decide.cpp, the queries in trans_query.cpp
// and the snapshots in trans_snap.cpp.
//
// Everything here belongs to one runtime context and its thread.
#pragma once

#include <cstdint>
#include <vector>

#include "fm/def/val_buf.h"

class GCTX;
class RT;
class FM_CTX;
struct RT_TASK;
struct TASK_DEF;
struct TASK_VIEW;
struct VIEW_SNAPSHOT;

// Requests of RT::trans_decide (the same numbers go to the data layer).
inline constexpr int32_t TRANS_BEGIN_P = 1;  // kind 1 (letter 'P')
inline constexpr int32_t TRANS_BEGIN_D = 2;  // kind 2 (letter 'D')
inline constexpr int32_t TRANS_BEGIN_N = 3;  // kind 3 (letter 'N')
inline constexpr int32_t TRANS_BEGIN_DB = 5; // the database-level transaction
inline constexpr int32_t TRANS_COMMIT = 6;
inline constexpr int32_t TRANS_ROLLBACK = 7;
// "No letter" and "no value" of the mode and second letters.
inline constexpr uint8_t TRANS_NONE = 255;

// Messages of the constant file's text table.
inline constexpr int32_t TRANS_MSG_WAIT = 119;
inline constexpr int32_t TRANS_MSG_RETRY_BATCH = 121;
inline constexpr int32_t TRANS_MSG_NESTED_KIND = 160;
inline constexpr int32_t TRANS_MSG_RETRY_ASK = 336;
inline constexpr int32_t TRANS_MSG_STATE = 1679;

// One task transaction (named apart from the data layer's own transaction
// record, fm/txn/txn_ctx.h).
struct RT_TRANS_REC {
  int32_t kind = 1;             // 1, 2 or 3
  uint8_t mode = ' ';           // 'O', 'R' or 'T'
  uint8_t second = ' ';         // 'P' or TRANS_NONE
  int32_t value = 0;            // compared in mode 'O'
  uint32_t owner = 0;           // runtime id of the owner task
  // ---- the snapshot (valid while snapshot is set) ----
  VAL_BUF saved_position{};
  uint8_t* saved_records = nullptr;  // record images of every level, current first
  uint8_t* saved_status = nullptr;   // status bytes of every level, current first
  int32_t saved_counter = 0;
  VIEW_SNAPSHOT* saved_view = nullptr;
  int32_t saved_lock_mode = 0;
  int32_t records_size = 0;
  int32_t status_size = 0;
  // ----
  int32_t user_word = 0;
  int32_t snapshot = 0;
  int32_t converted = 0;
  uint8_t header_letter = ' ';
  int32_t id = 0;               // the key; the owner's runtime id when opened
  int32_t active = 0;

  RT_TRANS_REC() = default;
  ~RT_TRANS_REC();
  RT_TRANS_REC(const RT_TRANS_REC&) = delete;
  RT_TRANS_REC& operator=(const RT_TRANS_REC&) = delete;
};

struct TRANS_NODE {
  RT_TRANS_REC* rec = nullptr;
  bool owns = false;
  TRANS_NODE* parent = nullptr;
  TRANS_NODE* first_child = nullptr;
  TRANS_NODE* last_child = nullptr;
  TRANS_NODE* prev = nullptr;
  TRANS_NODE* next = nullptr;
};

struct TRANS_REG {
  explicit TRANS_REG(RT* rt);
  ~TRANS_REG();
  TRANS_REG(const TRANS_REG&) = delete;
  TRANS_REG& operator=(const TRANS_REG&) = delete;

  // Hangs the record (the registry owns it from now on) as the last child
  // of the record with the parent id (0: the root). 1; an unnamed or
  // ownerless record, or a missing parent, ends the context.
  int32_t add(RT_TRANS_REC* rec, int32_t parent_id);
  // Removes the record of the id; its children take its place in order and
  // their owner tasks' parent transaction ids follow. An unknown id ends
  // the context.
  void remove(int32_t id);
  // The record of the id; never the root.
  RT_TRANS_REC* lookup(int32_t id) const;
  // The first active record in search order of the kind (0 any; a kind-3
  // record also answers kind 2).
  RT_TRANS_REC* first_active(int32_t kind) const;
  bool has_active(int32_t kind) const { return first_active(kind) != nullptr; }
  // The record's node hangs directly under the root.
  bool is_top_level(int32_t id) const;
  // The ids of the records directly under id (0: the root), in order.
  std::vector<int32_t> children(int32_t id) const;

  RT* rt;
  RT_TRANS_REC root_rec;
  TRANS_NODE root;

 private:
  TRANS_NODE* find(int32_t id, bool with_root) const;
  void fail(const char* text) const;
};

// One task level as a snapshot sees it: its record buffer and status bytes
// (null with length 0 when it has none), the offsets of BLOB values in the
// record, and the level's task kind letter and main-program test.
struct TRANS_LEVEL {
  uint8_t* record = nullptr;
  int32_t record_length = 0;
  uint8_t* status = nullptr;
  int32_t status_length = 0;
  const std::vector<int32_t>* blob_offsets = nullptr;
  char kind = 'B';
  bool main_program = false;
};

// What the transactions reach of the window system. Waiting: the window
// system is not built.
struct TRANS_WINDOW_SERVICES {
  // The yes/no question of constant-file text 336 (style 36): 1 for yes.
  // Waits for the window system (message boxes); None: 0 (no retry).
  int32_t (*ask_retry)(GCTX* ctx) = nullptr;
};
TRANS_WINDOW_SERVICES trans_window_services_set(const TRANS_WINDOW_SERVICES& services);
const TRANS_WINDOW_SERVICES& trans_window_services();
