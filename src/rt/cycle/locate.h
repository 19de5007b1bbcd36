// Locate in a task's view: the first record after the current one that
// meets the locate values (per task field a from and a to value) and the
// locate condition. The scan reads through the ordinary fetch, so the
// task's range still applies.
#pragma once

#include <cstdint>
#include <vector>

#include "rt/task/range_pair.h"

struct TASK_VIEW;
using RANGE_VAL = RANGE_PAIR;  // as rt/view/task_view.h names it

enum : int32_t {
  LOCATE_FOUND = 0,
  LOCATE_NONE = 94,  // no record meets the criteria; the view stands where it stood
};

// The locate condition: true when the current record passes. Null: none.
using LOCATE_COND = bool (*)(void* arg);

// values: one entry per task field (an entry without blocks sets no
// criterion). A found record is current with its position; otherwise the
// view returns to the record it stood on.
int32_t locate_run(TASK_VIEW& view, const std::vector<RANGE_VAL>& values, LOCATE_COND cond, void* arg);
