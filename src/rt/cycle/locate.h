// Locate in a task's view: the first record after the current one that
// meets the locate values (per task field a from and a to value) and the
// locate condition. The values bound the read through the key (the main
// cursor's current key, or the sort table's first located segment when
// the view is read through a table sort); the scan reads through the
// ordinary fetch, so the task's range still applies.
#pragma once

#include <cstdint>
#include <vector>

#include "rt/task/range_pair.h"

struct TASK_VIEW;
class SORT_TABLE;
using RANGE_VAL = RANGE_PAIR;  // as rt/view/task_view.h names it

enum : int32_t {
  LOCATE_FOUND = 0,
  LOCATE_NONE = 94,  // no record meets the criteria; the view stands where it stood
  LOCATE_BEFORE = 95,  // the record the view holds does not meet them; side 0
  LOCATE_AFTER = 96,   // the same, side 1
};

// The locate condition: true when the current record passes. Null: none.
using LOCATE_COND = bool (*)(void* arg);

// The database-level transaction around a scan: request 5 begins (0:
// refused, the scan finds nothing), 6 commits, 7 rolls back. Null: none.
using LOCATE_TRANS = int32_t (*)(void* arg, int32_t request);

// The task's locate condition expression of a view (arg of locate_expr_holds).
struct LOCATE_EXPR {
  TASK_VIEW* view = nullptr;
  int32_t expr = 0;
};
// The condition as a logical in the view's evaluator.
bool locate_expr_holds(void* arg);

// True when the view's record meets the locate values. strict: the side of
// a record that does not (0 before, 1 after the criteria) goes to *side;
// keyed (the locate bounded the key): the current key's segments are
// compared first, in key order, with their near and far bounds, and a key
// that has passed between them decides. Without strict only the match
// counts (*side 0).
bool locate_match(TASK_VIEW& v, const std::vector<RANGE_VAL>& values, bool strict, int* side, bool keyed);

// values: one entry per task field (an entry without blocks sets no
// criterion). A found record is current with its position; otherwise the
// view returns to the record it stood on. The scan starts after the
// current record; when its first record is not the current one (the
// current record lies outside the bounds, or is gone) and nothing follows,
// it reads once more from the view's first record. sort: the table sort
// the view is read through, null none. A scan that runs longer than
// "RangePopTime" shows its progress (VIEW_WINDOW_SERVICES::locate_progress); a
// user who closes the task meanwhile stops it: 94, the view back on its
// record. Flow-monitor event 23 marks the start of a locate. A locate from
// no record that finds none leaves the position null; it answers 94 when
// the locate bounded the key or has a condition, else the strict test of
// the record the view holds (0, 95 or 96).
int32_t locate_run(TASK_VIEW& view, const std::vector<RANGE_VAL>& values, LOCATE_COND cond, void* arg,
                   SORT_TABLE* sort = nullptr, LOCATE_TRANS trans = nullptr, void* trans_arg = nullptr);
