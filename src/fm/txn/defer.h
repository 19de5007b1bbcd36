// The deferred change list of a deferred transaction: inserts, updates and
// deletes are kept in memory and written in one pass at commit; reads of
// the same tables see the pending changes meanwhile.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fm/def/val_buf.h"

class FM_CTX;
struct FM_OPEN_FILE;
struct FM_OPREC;
struct DSRC_DEF;

enum : int32_t { DEFER_FIRST = 1, DEFER_LATER = 2, DEFER_MERGED = 3, DEFER_CANCELLED = 4 };
enum : int32_t { DEFER_INSERT = 0, DEFER_UPDATE = 1, DEFER_DELETE = 2 };
// Option bits of the operation record read or set by the list.
enum : uint8_t { OPT_DEFER_OVERLAID = 14, OPT_DEFER_KEYED = 15, OPT_DEFER_FROM_LIST = 16, OPT_DEFER_FOLD = 17 };

struct FM_DEFER_FIELD {
  int32_t index;    // into the definition's field table
  int32_t offset;   // in the change's record buffer
  int32_t size;
  int32_t changed;
  int32_t mode;     // 89 ('Y'): the value is added to the column
  uint8_t is_null;
  uint8_t read_null;
};

// A change owns the BLOB values it holds (copies of the data, released
// with the change): the caller's blocks may change or go before the flush.
struct FM_DEFER_REC {
  FM_DEFER_REC() = default;
  FM_DEFER_REC(const FM_DEFER_REC&) = delete;
  FM_DEFER_REC& operator=(const FM_DEFER_REC&) = delete;
  ~FM_DEFER_REC();
  int32_t state = DEFER_FIRST;
  FM_OPEN_FILE* table = nullptr;
  const DSRC_DEF* def = nullptr;
  std::string table_name;
  int32_t mode = 0;
  VAL_BUF position{};
  VAL_BUF* new_position = nullptr;
  int32_t kind = DEFER_INSERT;
  std::vector<FM_DEFER_FIELD> fields;
  std::vector<uint8_t> values;  // new values
  std::vector<uint8_t> read;    // values read before the change
  int32_t next = -1;
};

// What a cursor reads through the list: the pending records in the
// cursor's key order (merged copies the view owns) and the database row
// held back while pending records that sort before it are returned.
struct FM_DEFER_VIEW {
  FM_OPREC* cursor = nullptr;
  std::vector<FM_DEFER_REC*> entries;
  int32_t next = 0;
  bool db_done = false;
  bool held = false;
  std::vector<uint8_t> held_values;
  std::vector<int32_t> held_blobs;  // offsets of the BLOB values the held row owns
  VAL_BUF held_position{};
};

struct FM_DEFER {
  std::vector<FM_DEFER_REC*> changes;
  std::vector<FM_DEFER_VIEW*> views;
  int32_t insert_counter = 0;
  FM_CTX* owner = nullptr;
};

FM_DEFER* defer_new(FM_CTX& ctx);
void defer_free(FM_DEFER* list);

int32_t defer_insert(FM_DEFER& list, FM_OPREC* rec);
int32_t defer_update(FM_DEFER& list, FM_OPREC* rec);
int32_t defer_delete(FM_DEFER& list, FM_OPREC* rec);
// Overlays the current record with its pending values: 0, 60 nothing
// pending, 47 deleted.
int32_t defer_get_again(FM_DEFER& list, FM_OPREC* rec);
// A pending delete of the table and position becomes cancelled: 1, else 0.
// Builds the cursor's view of the pending records of its table (inserts,
// and updates that change its key) in key order and gives the cursor its
// transaction slot (its fetches read through the list until its close): 0.
int32_t defer_cursor_open(FM_DEFER& list, FM_OPREC* rec);
// The next record in key order, database rows (read through fetch) and
// pending records merged: 0, 60 at the end, or the fetch's error.
using DEFER_FETCH_FN = int32_t (*)(FM_CTX& ctx, FM_OPREC* rec);
int32_t defer_fetch(FM_DEFER& list, FM_OPREC* rec, DEFER_FETCH_FN fetch);
void defer_cursor_close(FM_DEFER& list, FM_OPREC* rec);
int defer_cancel_delete(FM_DEFER& list, FM_OPREC* rec);
// 0 empty; 1 without a table; else whether a change of the table is held.
int defer_has_changes(const FM_DEFER& list, const FM_OPEN_FILE* table);
// Writes every change (commit) through fm_exec, under the error policy on
// its last pass (a refused write is reported for its table): 0 or the
// first error.
int32_t defer_flush(FM_DEFER& list);

// The SQL text a change stands for (what the activity log receives).
std::string defer_sql_text(const FM_DEFER_REC& change, int interface_b);

// The record writes of the flush: runs an operation letter of fm_exec on a
// record (tests replace it). None installed: FM_CTX::fm_exec.
using DEFER_EXEC_FN = int32_t (*)(FM_CTX& ctx, char letter, FM_OPREC* rec);
DEFER_EXEC_FN defer_exec_set(DEFER_EXEC_FN fn);
