// Locate in a task's view.
#include "rt/cycle/locate.h"

#include <algorithm>

#include "rt/view/task_view.h"

namespace {

bool matches(TASK_VIEW& v, const std::vector<RANGE_VAL>& values) {
  const int32_t n = std::min<int32_t>(v.field_count(), static_cast<int32_t>(values.size()));
  for (int32_t f = 0; f < n; ++f) {
    const RANGE_VAL& r = values[static_cast<std::size_t>(f)];
    if (!r.from && !r.to) continue;
    const VIEW_FIELD& vf = v.field(f);
    const DSRC_DEF* src = vf.kind == 'V' ? nullptr : v.source_def(vf.source);
    if (!v.field_in_range(f, r, src)) return false;
  }
  return true;
}

// Re-reads the record at pos (the view open around the read).
void reread(TASK_VIEW& v, const VAL_BUF& pos) {
  VAL_BUF::assign(&v.position, &pos);
  if (v.view_open_at(0, 0, &pos) == 0) {
    v.record_refetch(1);
    v.view_cursor_close();
  }
}

}  // namespace

int32_t locate_run(TASK_VIEW& v, const std::vector<RANGE_VAL>& values, LOCATE_COND cond, void* arg) {
  VAL_BUF start{}, first_match{};
  VAL_BUF::setup(&start, v.position.size);
  VAL_BUF::assign(&start, &v.position);
  VAL_BUF::setup(&first_match, v.position.size);
  first_match.is_null = 1;
  // The view is read from its first record: the records up to the start
  // record are passed over (the first of them that matches is kept for a
  // start record that is gone).
  bool seen_start = start.is_null != 0;
  bool found = false;
  if (v.view_open_at(0, 0, nullptr) == 0) {
    for (;;) {
      const int32_t r = v.record_fetch_step(0, 1);
      if (r != 0 && r != VIEW_SKIP) break;
      if (!seen_start && VAL_BUF::equal(&v.position, &start)) {
        seen_start = true;
        continue;
      }
      if (r == VIEW_SKIP) continue;
      if (seen_start || first_match.is_null) {
        if (cond && !cond(arg)) continue;
        if (!matches(v, values)) continue;
        if (seen_start) {
          found = true;
          break;
        }
        VAL_BUF::assign(&first_match, &v.position);
      }
    }
    v.view_cursor_close();
  }
  if (!found && !start.is_null) {
    if (seen_start) {
      // Nothing follows: back to the record the view stood on.
      reread(v, start);
    } else if (!first_match.is_null) {
      // The start record is gone: the first match of the view.
      reread(v, first_match);
      found = true;
    }
  }
  VAL_BUF::free(&start);
  VAL_BUF::free(&first_match);
  return found ? LOCATE_FOUND : LOCATE_NONE;
}
