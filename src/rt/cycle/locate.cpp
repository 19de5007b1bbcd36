// Locate in a task's view.
#include "rt/cycle/locate.h"

#include <algorithm>
#include <chrono>

#include "base/hooks/flwmtr.h"
#include "fm/def/stor_conv.h"
#include "rt/view/sort_table.h"
#include "rt/view/task_view.h"

namespace {

// The segments of the main cursor's current key: task field, read downwards.
struct LOCATED_SEG {
  int32_t field;
  bool down;
};
std::vector<LOCATED_SEG> key_segments(TASK_VIEW& v) {
  std::vector<LOCATED_SEG> out;
  const VIEW_CRSR* c = v.main ? v.main->main : nullptr;
  const DSRC_DEF* d = v.source_def(0);
  if (!c || !d || !v.def->has_main() || !d->keys || !d->segs) return out;
  const uint8_t k = c->rec.key_index;
  if (k >= d->key_count) return out;
  const KEY_DEF& kd = d->keys[k];
  for (int32_t s = 0; s < kd.seg_count; ++s) {
    const int32_t si = kd.first_seg + s;
    if (si < 0 || si >= d->seg_count) break;
    const int32_t f = v.field_index_of_column(d->segs[si].field);
    if (f < 0) break;
    out.push_back(LOCATED_SEG{f, (d->segs[si].flags & SEG_DESCENDING) != 0});
  }
  return out;
}

bool has_from(const RANGE_VAL& r) { return r.from && !r.from_off; }
bool has_to(const RANGE_VAL& r) { return r.to && !r.to_off; }

// The field's value against a bound: <0, 0, >0 (*is_null: the field is null).
int compare(TASK_VIEW& v, int32_t f, const uint8_t* bound, bool* is_null) {
  uint8_t* status = nullptr;
  const uint8_t* value = v.field_value(f, &status);
  const FLD_DEF* fd = v.field_def(f);
  *is_null = !value || (status && *status) || !fd;
  if (*is_null) return 0;
  return attr_value_compare(fd->attribute, fld_def_value_size(fd), value, bound, v.field(f).kind == 'V' ? 0 : 1);
}

// Re-reads the record at pos (the view open around the read).
void reread(TASK_VIEW& v, const VAL_BUF& pos) {
  VAL_BUF::assign(&v.position, &pos);
  if (v.view_open_at(0, 0, &pos) == 0) {
    v.record_refetch(1);
    v.view_cursor_close();
  }
}

struct SCAN {
  bool found = false;
  bool at_start = false;  // the scan began on the start record
  bool stopped = false;   // the user closed the task while it ran
};


// The progress after every "RangePopTime" seconds of a scan.
struct PROGRESS {
  int64_t every = 0;  // 0: none
  int64_t due = 0;
  int32_t count = 0;
  bool first = true;
  bool shown = false;
  PROGRESS() {
    every = static_cast<int64_t>(view_range_pop_time()) * 1000;
  }
  // A record read: false when the user closed the task.
  bool step() {
    ++count;
    if (every <= 0) return true;
    const int64_t now = view_ticks_ms();
    if (count == 1) {
      due = now + every;
      return true;
    }
    if (now < due) return true;
    due = now + every;
    shown = true;
    const VIEW_WINDOW_SERVICES& s = view_window_services();
    bool go_on = true;
    if (s.locate_progress)
      go_on = s.locate_progress(count, first ? 1 : 0) != 0;
    else
      flwmtr_msg(nullptr, "LOCATE in progress .. record #%d", static_cast<int>(count));
    first = false;
    return go_on;
  }
  ~PROGRESS() {
    if (shown && view_window_services().locate_progress_close) view_window_services().locate_progress_close(count);
  }
};

// One scan from start (null: the view's first record), the start record
// itself passed over, in a database-level transaction (a refused begin
// finds nothing). A cursor that does not begin at a start position
// reads from the view's first record: the records up to the start record
// are passed over (a start record not met leaves at_start clear).
struct LOCATE_ARGS {
  LOCATE_COND cond;
  void* arg;
  LOCATE_TRANS trans;
  void* trans_arg;
  int32_t request(int32_t r) const { return trans ? trans(trans_arg, r) : 1; }
};

SCAN scan(TASK_VIEW& v, SORT_TABLE* sort, const VAL_BUF* start, const std::vector<RANGE_VAL>& values,
          const LOCATE_ARGS& a) {
  SCAN s;
  if (!a.request(5)) return s;
  const bool from_start = start && !start->is_null;
  const VIEW_CRSR* c = v.serving();
  const bool opens_at = sort || (c && c->rec.options.is_flag_set(OPT_START_POS));
  bool before = from_start && !opens_at;
  const int32_t opened = sort ? sort->open_at(v, 0, from_start ? start : nullptr)
                              : v.view_open_at(0, 0, from_start && opens_at ? start : nullptr);
  if (opened != 0) {
    if (sort) sort->close(v);
    a.request(7);
    return s;
  }
  PROGRESS progress;
  for (bool first = true;; first = false) {
    int32_t r;
    if (sort)
      r = sort->next(v) ? 0 : VIEW_END;
    else
      r = v.record_fetch_step(0, 1);
    if (r != 0 && r != VIEW_SKIP) break;
    if (!progress.step()) {
      s.stopped = true;
      break;
    }
    if (from_start && (first || before) && VAL_BUF::equal(&v.position, start)) {
      s.at_start = true;
      before = false;
      continue;
    }
    if (before) continue;
    if (r == VIEW_SKIP) continue;
    if (a.cond && !a.cond(a.arg)) continue;
    int side = 0;
    if (locate_match(v, values, false, &side, false)) {
      s.found = true;
      break;
    }
  }
  if (sort)
    sort->close(v);
  else
    v.view_cursor_close();
  a.request(6);
  return s;
}

}  // namespace

bool locate_expr_holds(void* arg) {
  const LOCATE_EXPR& e = *static_cast<const LOCATE_EXPR*>(arg);
  return !e.expr || (e.view && e.view->eval && e.view->eval->logical(e.expr));
}

bool locate_match(TASK_VIEW& v, const std::vector<RANGE_VAL>& values, bool strict, int* side, bool keyed) {
  *side = 0;
  const auto value_of = [&values](int32_t f) -> const RANGE_VAL* {
    return f < static_cast<int32_t>(values.size()) ? &values[static_cast<std::size_t>(f)] : nullptr;
  };
  const std::vector<LOCATED_SEG> segs = strict ? key_segments(v) : std::vector<LOCATED_SEG>{};
  bool above_near = false, below_far = false;
  if (strict && keyed) {
    // Near bounds (from; to for a downward segment), then far bounds.
    for (int pass = 0; pass < 2; ++pass) {
      for (const LOCATED_SEG& s : segs) {
        const RANGE_VAL* r = value_of(s.field);
        if (!r) break;
        const bool from = pass == 0 ? !s.down : s.down;
        if (from ? !has_from(*r) || r->from_null : !has_to(*r) || r->to_null) break;
        bool is_null = false;
        int cmp = compare(v, s.field, from ? r->from : r->to, &is_null);
        if (is_null) break;
        if (s.down) cmp = -cmp;
        if (cmp == 0) continue;
        if (pass == 0 && cmp < 0) {
          *side = s.down ? 0 : 1;
          return false;
        }
        if (pass == 1 && cmp > 0) {
          *side = s.down ? 1 : 0;
          return false;
        }
        (pass == 0 ? above_near : below_far) = true;
        break;
      }
    }
    if (above_near && below_far) return true;
  }
  const int32_t n = std::min<int32_t>(v.field_count(), static_cast<int32_t>(values.size()));
  for (int32_t f = 0; f < n; ++f) {
    const RANGE_VAL& r = values[static_cast<std::size_t>(f)];
    if (!r.from && !r.to) continue;
    const VIEW_FIELD& vf = v.field(f);
    const DSRC_DEF* src = vf.kind == 'V' ? nullptr : v.source_def(vf.source);
    if (v.field_in_range(f, r, src)) continue;
    *side = 0;
    const bool down = std::any_of(segs.begin(), segs.end(), [f](const LOCATED_SEG& s) { return s.field == f && s.down; });
    bool is_null = true;
    const int cmp = strict && has_from(r) && !r.from_null ? compare(v, f, r.from, &is_null) : 0;
    if (!strict || !has_from(r) || is_null || r.from_null || r.to_null || down || cmp >= 0) {
      if (below_far) continue;
      return false;
    }
    if (!above_near) {
      *side = 1;
      return false;
    }
  }
  return true;
}

int32_t locate_run(TASK_VIEW& v, const std::vector<RANGE_VAL>& values, LOCATE_COND cond, void* arg, SORT_TABLE* sort,
                   LOCATE_TRANS trans, void* trans_arg) {
  const LOCATE_ARGS args{cond, arg, trans, trans_arg};
  if (flwmtr_active()) flwmtr_event(nullptr, flwmtr_word(23, FLWMTR_START), const_cast<char*>(""));
  VAL_BUF start{};
  VAL_BUF::setup(&start, v.position.size);
  VAL_BUF::assign(&start, &v.position);
  // The bounds onto the key (or the sort's first located segment) for
  // the time of the locate.
  const bool keyed = (sort ? sort->locate_bound(v, values) : v.locate_key_bounds(values)) != 0;
  SCAN s = scan(v, sort, &start, values, args);
  bool back = s.stopped;
  if (!s.found && !s.stopped && !start.is_null) {
    // Nothing follows the record the view stood on: back to it. When the
    // scan did not begin on it (it lies outside the bounds, or is gone),
    // once more from the view's first record.
    back = s.at_start;
    if (!s.at_start) {
      s = scan(v, sort, nullptr, values, args);
      back = !s.found;
    }
  }
  if (sort)
    sort->locate_bound_clear();
  else
    v.locate_key_bounds_clear();
  int32_t result = s.found ? LOCATE_FOUND : LOCATE_NONE;
  if (back && !start.is_null) {
    reread(v, start);
  } else if (!s.found && start.is_null) {
    // From no record, none found (or the scan stopped): no position. The
    // record the view holds answers when nothing bounded the scan.
    v.position.is_null = 1;
    if (v.main) v.main->position.is_null = 1;
    int side = 0;
    if (!keyed && !cond)
      result = locate_match(v, values, true, &side, false) ? LOCATE_FOUND : side ? LOCATE_AFTER : LOCATE_BEFORE;
  }
  VAL_BUF::free(&start);
  return result;
}
