// The sorts of a task's view: the sort list (the task definition's sort
// segments, or what the sort dialog chose) applied at the start of the next
// pass, either as a temporary key of the main data source, when its DBMS
// orders a cursor by any of its columns, or through a table sort in the
// temporary database; sorts stack, and are removed newest first; the rows
// of the sort tables follow the records the task writes.
#pragma once

#include <cstdint>
#include <vector>

#include "rt/view/sort_table.h"

struct TASK_VIEW;
struct DSRC_DEF;

// Key flags of a temporary key of a key sort (besides the duplicates flag of
// the data layer): built at run time, and dead once its sort is removed.
inline constexpr uint32_t SORT_KEY_TEMP = 0x208;
inline constexpr uint32_t SORT_KEY_DEAD = 0x100;

struct TASK_SORTS {
  std::vector<SORT_SEG> list;       // the sort list (0-based task fields)
  bool pending = false;             // the list was set and not applied yet
  // The applied sorts, newest last: a table sort, or null for a key sort.
  std::vector<SORT_TABLE*> stack;
  int32_t own_keys = -1;            // the main definition's key count when the task opened
  int32_t key_before = 0;           // the view's key before the first key sort
  int32_t key_sorts = 0;            // temporary keys added by key sorts
  // Set by the runtime before a run: a transaction of the view's tables
  // holds changes not yet written, which a cursor opened again on another
  // key would not see; the sort goes through a table.
  bool key_sort_barred = false;
};

// Takes the sort segments of a task definition (12-byte entries: 1-based
// field at 4, size at 8, flags at 9) as the sort list and marks it pending
// when there is one.
void task_sorts_from_def(TASK_SORTS& s, const uint8_t* entries, int32_t count, int32_t field_count);
// The view's main definition noted as it is when the task opens.
void task_sorts_open(TASK_SORTS& s, TASK_VIEW& v);

// Applies the sort list (mode 0; mode 1 adds no key and switches none):
// 0 sorted, SORT_STOPPED, SORT_NO_TABLE, or the data layer's code. The
// pending mark is cleared once the view is sorted. A failed sort leaves
// nothing: no table, and its key (dead) is not read.
int32_t task_sort_run(TASK_SORTS& s, TASK_VIEW& v, const SORT_ENV& env, int mode);
// The key sort: 1 when it applied (*out the result of the key switch), 0
// when the table sort is needed.
int task_sort_by_key(TASK_SORTS& s, TASK_VIEW& v, bool unique, int32_t* out, int no_change);
// The order is unique: a key of the main source without duplicates has
// every segment on a sort field.
bool task_sort_unique(const TASK_SORTS& s, const TASK_VIEW& v);
// The table sort the view is read through (the newest sort, when it is a
// table sort), null when none.
SORT_TABLE* task_sort_current(const TASK_SORTS& s);
// Drops the count newest sorts: a table sort's table, or a key sort's key
// (marked dead; the view back on the key before it).
void task_sorts_remove(TASK_SORTS& s, TASK_VIEW& v, int32_t count);
// Everything at the task's close: every sort removed, the temporary keys
// stripped from the main definition (its key count as at open).
void task_sorts_close(TASK_SORTS& s, TASK_VIEW& v);
// Removes the keys from the first temporary one (after own keys) to the end
// with their segments.
void sort_keys_strip(DSRC_DEF* def, int32_t own_keys);

// Makes key (1-based, 0 none) the view's current key: the main cursor and
// the second cursor opened and defined again on it. 0 or the data layer's
// code.
int32_t view_key_apply(TASK_VIEW& v, int32_t key);

// The rows of the sort tables after a write of the current record (mode
// 'u', 'd', 'i'; position the main view's position before the writes;
// flag: every key column marked for writing).
void sort_rows_write(TASK_SORTS& s, TASK_VIEW& v, char m, const VAL_BUF* position, int flag);

// The rows of the sort tables of the calling thread's current task after a
// write of the record of its view v (links_write): nothing when v is not
// that view or it has no table sort.
void view_sort_rows_write(TASK_VIEW& v, char m, const VAL_BUF* position);
// The position the table sort the current task's view v is read through
// stands on; null without a table sort or a record read through it (the
// main view's position is taken).
const VAL_BUF* view_sort_position(const TASK_VIEW& v);

// Applies the pending sort list of a view in the context's temporary
// database (messages 112 and 111 on failure): 0, or the sort's result.
class GCTX;
int32_t task_view_sort_run(GCTX* ctx, TASK_SORTS& sorts, TASK_VIEW& view);
// The temporary tables of the calling thread's context (its sorts and
// direct-SQL results): at most 23 at once.
class TEMP_TABLES;
TEMP_TABLES& context_temp_tables();

// The sorts of the context's current task, as the record cycle reads them
// at the start of a pass: a sort list is pending; its run
// (task_view_sort_run: 0 done, -3 back to the mode chooser, other: the pass
// is skipped; 0 without sorts or a view); the table sort the view is read
// through (null: the view's own order).
bool cycle_sort_pending(GCTX* ctx);
int32_t cycle_sort_run(GCTX* ctx);
SORT_TABLE* cycle_sort_table(GCTX* ctx);
