// The online loop's batch of marked rows as the operations see it (see
// marked_rows.h).
#include "rt/ops/marked_rows.h"

namespace {

struct MARKS_CURRENT {
  RT_TASK* const* task = nullptr;
  const MARK_BATCH* marks = nullptr;
};
thread_local MARKS_CURRENT t_current;

}  // namespace

void marked_rows_current_set(RT_TASK* const* task, const MARK_BATCH* marks) { t_current = {task, marks}; }

bool marked_rows_replay(const RT_TASK* task, int32_t* index, int32_t* count) {
  const MARK_BATCH* m = t_current.marks;
  if (!m || !task || !t_current.task || *t_current.task != task || !(m->running || m->finished)) return false;
  *index = m->index;
  *count = static_cast<int32_t>(m->entries.size());
  return true;
}
