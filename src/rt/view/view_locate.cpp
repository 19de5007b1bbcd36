// Locate through the key: the locate values put onto the segments of the
// main cursor's current key, so that the database starts at the first key
// value that can match and ends past the last one.
#include <cstring>

#include "fm/cycle/join_ops.h"
#include "rt/view/task_view.h"
#include "rt/view/view_util.h"

int32_t TASK_VIEW::field_index_of_column(int32_t column) const {
  for (int32_t f = 0; f < field_count(); ++f) {
    const VIEW_FIELD& vf = field(f);
    if (vf.kind == 'R' && vf.source == 0 && vf.column - 1 == column) return f;
  }
  return -1;
}

int32_t TASK_VIEW::crsr_reopen(VIEW_CRSR* c) {
  if (!c || !fm) return 0;
  if (c == join) {
    // The join leader: the joined view defined again over its members.
    if (join_defined) {
      if (c->table_open) fm->fm_exec('e', &c->rec, 0);
      fm_join_close(*fm, &c->rec);
    }
    c->table_open = 0;
    join_defined = 0;
    c->lists_commit();
    int32_t r = fm_join_define(*fm, &c->rec, 0);
    if (r != 0) return r;
    c->table_open = 1;
    join_defined = 1;
    join_lock_word = c->rec.options.is_flag_set(OPT_MEMBER_LOCKS) ? 1 : 0;
    if (main) c->rec.position = &main->position;
    return fm->fm_exec('b', &c->rec, 0);
  }
  if (c->table_open) {
    fm->fm_exec('e', &c->rec, 1);
    fm->fm_exec('r', &c->rec, 1);
    c->table_open = 0;
  }
  c->lists_commit();
  int32_t r = fm->fm_exec('p', &c->rec, 1);
  if (r != 0) return r;
  c->table_open = 1;
  if (main) c->rec.position = &main->position;
  r = fm->fm_exec('b', &c->rec, 1);
  if (r == 0 && main && c == main->main) main->saved_cache = c->rec.cache_handle;
  return r;
}

int TASK_VIEW::locate_key_bounds(const std::vector<RANGE_VAL>& values) {
  locate_key_bounds_clear();
  // The cursor that reads the view: the join leader reads in the main
  // cursor's fields and key.
  VIEW_CRSR* c = view_is_joined() ? (join_defined ? join : nullptr) : (main ? main->main : nullptr);
  const DSRC_DEF* d = source_def(0);
  if (!c || !d || !def->has_main() || def->sql_result() || !c->table_open) return 0;
  const uint8_t k = c->rec.key_index;
  if (k == 255 || !d->keys || k >= d->key_count || !d->segs) return 0;
  const KEY_DEF& kd = d->keys[k];
  struct BOUND {
    int32_t slot;
    const RANGE_VAL* rv;
  };
  std::vector<BOUND> bounds;
  for (int32_t s = 0; s < kd.seg_count; ++s) {
    const int32_t si = kd.first_seg + s;
    if (si < 0 || si >= d->seg_count) break;
    const int32_t column = d->segs[si].field;
    const int32_t f = field_index_of_column(column);
    const int32_t slot = c->slot_of(column);
    if (f < 0 || slot < 0 || f >= static_cast<int32_t>(values.size())) break;
    const FLD_DEF* fd = field_def(f);
    const RANGE_VAL& rv = values[static_cast<std::size_t>(f)];
    const bool from = rv.from && !rv.from_off && !rv.from_null;
    const bool to = rv.to && !rv.to_off && !rv.to_null;
    // A segment without a bound reads from the lowest to the highest
    // value: the segments after it are not bounded either.
    if (!fd || fld_def_is_blob(fd) || (!from && !to)) break;
    bounds.push_back(BOUND{slot, &rv});
  }
  if (bounds.empty()) return 0;
  locate_kept = c->bounded;
  for (const BOUND& b : bounds) c->bounded.push_back(VIEW_SEG{b.slot, 1, 1, -1, 0, 0});
  locate_bounded = c == join ? 2 : 1;
  if (crsr_reopen(c) != 0) {
    locate_key_bounds_clear();
    return 0;
  }
  // The entries after the cursor's own (no task field: the range
  // evaluation leaves them) carry the locate values.
  for (std::size_t i = 0; i < bounds.size(); ++i) {
    const std::size_t at = locate_kept.size() + i;
    const RANGE_VAL& rv = *bounds[i].rv;
    FM_SEG_ITEM& it = c->rec.segs[at];
    FM_SEG_BUFS& b = c->rec.seg_values[at];
    const std::size_t size = static_cast<std::size_t>(c->rec.slots[bounds[i].slot].size);
    it.low_kind = rv.from && !rv.from_off && !rv.from_null && b.low ? 1 : 0;
    it.high_flag = rv.to && !rv.to_off && !rv.to_null && b.high ? 1 : 0;
    if (it.low_kind) std::memcpy(b.low, rv.from, size);
    if (it.high_flag) std::memcpy(b.high, rv.to, size);
  }
  return 1;
}

void TASK_VIEW::locate_key_bounds_clear() {
  if (!locate_bounded) return;
  VIEW_CRSR* c = locate_bounded == 2 ? join : (main ? main->main : nullptr);
  locate_bounded = 0;
  if (!c) return;
  c->bounded = locate_kept;
  locate_kept.clear();
  crsr_reopen(c);
}
