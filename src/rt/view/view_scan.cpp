// The view scan and record fetch, the range of the view's fields, the
// record computation and the view's positioning, locks and snapshots.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "base/core/blob.h"
#include "base/hooks/prof.h"
#include "base/core/memory.h"
#include "fm/def/stor_conv.h"
#include "rt/run/gctx.h"
#include "rt/view/link_read.h"
#include "rt/view/pos_cache.h"
#include "rt/view/view_util.h"
#include "settings/env_context.h"
#include "settings/env_record.h"

namespace {

bool multi_user() { return view_multi_user() != 0; }

}  // namespace

// The environment current at the moment of the call wins over the main one. With no environment at
// all the answer is 0, which makes view_lock_mode_set turn locking off.
int view_multi_user() {
  const ENV_RECORD* env = env_current() ? env_current() : env_main();
  return env && env->k.multi_user != 0 ? 1 : 0;
}

// A count of seconds: view_scan_run multiplies it by 1000. An absent environment, zero or a
// negative setting all give 0, and the scan then reports no progress.
int32_t view_range_pop_time() {
  const ENV_RECORD* env = env_current() ? env_current() : env_main();
  return env && env->k.range_pop_time > 0 ? env->k.range_pop_time : 0;
}

// The wait in milliseconds before try n, doubling up to a ceiling: n = 1 gives 50, 2 gives 100, 3
// and above give 200. The loop stops once 200 is reached, so a large n neither overflows nor costs
// time.
int32_t view_lock_backoff(int32_t n) {
  int32_t wait = 50;
  for (int32_t i = 1; i < n && wait < 200; ++i) wait *= 2;
  return wait < 200 ? wait : 200;
}

RT* view_rt() {
  GCTX* ctx = gctx_current();
  return ctx ? &ctx->rt : nullptr;
}

// The code is handed to the run's context only while its tree has a current entry with an rt;
// otherwise the call does nothing.
void view_exit_code_pending(int32_t code, int32_t fetch_code, char letter) {
  GCTX* ctx = gctx_current();
  if (ctx && ctx->tree.cur.rt) ctx->rt.exit_code_set(code, fetch_code, static_cast<uint8_t>(letter));
}

// The view itself keeps code and letter. fetch_code is passed on to the pending exit code alone,
// so a caller that turns one code into another can still hand over what the read answered.
void TASK_VIEW::exit_code_record(int32_t code, int32_t fetch_code, char letter) {
  exit_code = code;
  exit_letter = letter;
  view_exit_code_pending(code, fetch_code, letter);
}

// Finds the field's value inside the record of the cursor that holds it: the virtual cursor for
// kind 'V', the main cursor for source 0, the cursor of links[n - 1] for source n. Without such a
// cursor or slot both the result and *status are null, so callers test them before use.
uint8_t* TASK_VIEW::field_value(int32_t f, uint8_t** status) {
  const VIEW_FIELD& vf = field(f);
  VIEW_CRSR* c = nullptr;
  if (vf.kind == 'V')
    c = main ? main->virt : nullptr;
  else if (vf.source == 0)
    c = main ? main->main : nullptr;
  else if (vf.source <= static_cast<int32_t>(links.size()))
    c = links[static_cast<std::size_t>(vf.source - 1)].crsr;
  if (!c) {
    if (status) *status = nullptr;
    return nullptr;
  }
  // Field columns count from 1 and slot_of takes them from 0; a negative slot means this cursor
  // holds no value for the column.
  const int32_t slot = c->slot_of(vf.column - 1);
  if (slot < 0) {
    if (status) *status = nullptr;
    return nullptr;
  }
  if (status) *status = c->status.data() + slot;
  return c->value_at(slot);
}

namespace {
// The position in the list of the first entry for the slot, -1 when no entry has it.
int32_t seg_index(const std::vector<VIEW_SEG>& list, int32_t slot) {
  for (std::size_t i = 0; i < list.size(); ++i)
    if (list[i].slot == slot) return static_cast<int32_t>(i);
  return -1;
}
}  // namespace

int32_t TASK_VIEW::seg_index_bounded(const VIEW_CRSR* c, int32_t slot) const { return seg_index(c->bounded, slot); }
int32_t TASK_VIEW::seg_index_locate(const VIEW_CRSR* c, int32_t slot) const { return seg_index(c->locate, slot); }
int32_t TASK_VIEW::seg_index_range(const VIEW_CRSR* c, int32_t slot) const { return seg_index(c->range, slot); }

namespace {
// The task field of a source (0 the main, n link n) at a 0-based column, -1 none.
int32_t source_field_at(const TASK_VIEW& v, int32_t source, int32_t column) {
  // Virtual fields are passed over, as they belong to no table column. Column numbers of fields
  // count from 1, so a field with column 3 matches the argument 2.
  for (int32_t f = 0; f < v.field_count(); ++f)
    if (v.field(f).kind == 'R' && v.field(f).source == source && v.field(f).column - 1 == column) return f;
  return -1;
}
// The table definition of a source that holds key k, null when it holds none.
const DSRC_DEF* keyed_source(const TASK_VIEW& v, int32_t source, int32_t k) {
  if (source == 0 && !v.def->has_main()) return nullptr;
  // link_count() itself is allowed: source 0 is the main source, so the last link has the number
  // link_count().
  if (source < 0 || source > v.link_count()) return nullptr;
  const DSRC_DEF* d = v.source_def(source);
  return d && d->keys && d->segs && k >= 0 && k < d->key_count ? d : nullptr;
}
}  // namespace

// Clears the whole list first, saved keys of links included, and then saves each key of the main
// source. Save a link's key after this call, not before it.
void TASK_VIEW::keys_save() {
  keys_saved.clear();
  const DSRC_DEF* d = source_def(0);
  if (!def->has_main() || !d) return;
  for (int32_t k = 0; k < d->key_count; ++k) key_save(k);
}

// One segment whose column is a field of the task is enough. A key without any has nothing that
// key_save could keep or key_changed compare.
bool TASK_VIEW::key_has_field(int32_t k, int32_t source) const {
  const DSRC_DEF* d = keyed_source(*this, source, k);
  if (!d) return false;
  const KEY_DEF& kd = d->keys[k];
  for (int32_t s = 0; s < kd.seg_count; ++s) {
    const int32_t si = kd.first_seg + s;
    if (si >= 0 && si < d->seg_count && source_field_at(*this, source, d->segs[si].field) >= 0) return true;
  }
  return false;
}

void TASK_VIEW::key_save(int32_t k, int32_t source) {
  const DSRC_DEF* d = keyed_source(*this, source, k);
  if (!d) return;
  // An older copy goes first, so there is at most one per key and source; key_changed takes the
  // first match it finds.
  std::erase_if(keys_saved, [k, source](const KEY_SAVED& s) { return s.key == k && s.source == source; });
  KEY_SAVED& key_saved = keys_saved.emplace_back();
  key_saved.source = source;
  key_saved.key = k;
  const KEY_DEF& kd = d->keys[k];
  for (int32_t s = 0; s < kd.seg_count; ++s) {
    // An entry is added for each segment, even without a value, so that the index in values equals
    // the segment's number. An empty vector marks a segment whose column is no field of the task
    // or has no value in a cursor.
    std::vector<uint8_t> v;
    const int32_t f = source_field_at(*this, source, d->segs[kd.first_seg + s].field);
    uint8_t* status = nullptr;
    const uint8_t* p = f >= 0 ? field_value(f, &status) : nullptr;
    if (p) {
      // The null status goes in front of the value: a 4-byte value is kept as 5 bytes, and the
      // comparison reads it from saved.data() + 1.
      v.push_back(status ? *status : 0);
      const int32_t n = fld_def_value_size(field_def(f));
      v.insert(v.end(), p, p + n);
    }
    key_saved.values.push_back(std::move(v));
  }
}

// Compares the key's present values with the copy key_save made. A source without such a key, or a
// key that was not saved, answers 0 like an unchanged one.
int TASK_VIEW::key_changed(int32_t k, int32_t source) {
  const DSRC_DEF* d = keyed_source(*this, source, k);
  if (!d) return 0;
  const auto kept = std::find_if(keys_saved.begin(), keys_saved.end(),
                                 [k, source](const KEY_SAVED& s) { return s.key == k && s.source == source; });
  if (kept == keys_saved.end()) return 0;
  const KEY_SAVED& key_saved = *kept;
  const KEY_DEF& kd = d->keys[k];
  for (int32_t s = 0; s < kd.seg_count && s < static_cast<int32_t>(key_saved.values.size()); ++s) {
    const int32_t f = source_field_at(*this, source, d->segs[kd.first_seg + s].field);
    const std::vector<uint8_t>& saved = key_saved.values[static_cast<std::size_t>(s)];
    uint8_t* status = nullptr;
    const uint8_t* p = f >= 0 ? field_value(f, &status) : nullptr;
    // A segment without a value now or at the time of the save cannot be compared and does not
    // count as a change.
    if (!p || saved.empty()) continue;
    const uint8_t now = status ? *status : 0;
    // Going from null to a value or back is a change by itself. When both are null the bytes
    // behind them are not compared, since they may differ without meaning anything.
    if (now != saved[0]) return 1;
    const FLD_DEF* fd = field_def(f);
    if (now == 0 && attr_value_compare(fd->attribute, fld_def_value_size(fd), p, saved.data() + 1, 0) != 0) return 1;
  }
  return 0;
}

// ---- range ----

int TASK_VIEW::field_in_range(int32_t f, const RANGE_VAL& r, const DSRC_DEF* source) {
  // Decides from the evaluated bounds whether the field's present value passes. No bounds, or both
  // switched off, let everything through.
  if (!r.from && !r.to) return 1;
  if (r.from_off && r.to_off) return 1;
  uint8_t* status = nullptr;
  const uint8_t* v = field_value(f, &status);
  // A field without a value is judged as a null one.
  const bool is_null = !v || (status && *status);
  const bool from_active = r.from && !r.from_off;
  const bool to_active = r.to && !r.to_off;
  if (is_null) {
    // A null value passes when one of the active bounds is null, and fails when there are active
    // bounds but none is null. Being neither above nor below anything, it is not compared.
    if (from_active && r.from_null) return 1;
    if (to_active && r.to_null) return 1;
    if (from_active || to_active) return 0;
    return 1;
  }
  // Both bounds null ask for null values, and the value is known not to be null here. One null
  // bound alone does not limit its side: from 10 to null lets 25 and a null value through and
  // rejects 5.
  if (r.from_null && r.to_null) return 0;
  const FLD_DEF* fd = field_def(f);
  if (!fd) return 1;
  const int32_t size = fld_def_value_size(fd);
  // The source is used for nothing but this choice: the comparison's last argument is 1 for a
  // table's column and 0 when the caller passes no source, as it does for virtual fields.
  const int coll = source ? 1 : 0;
  if (from_active && !r.from_null && attr_value_compare(fd->attribute, size, v, r.from, coll) < 0) return 0;
  if (to_active && !r.to_null && attr_value_compare(fd->attribute, size, v, r.to, coll) > 0) return 0;
  return 1;
}

namespace {

// Evaluates one bound into a block of the field's size: 1 a value, with
// the off and null flags set.
void bound_eval(VIEW_EVAL* eval, int32_t expr, const FLD_DEF* fd, uint8_t** block, uint8_t* off, uint8_t* is_null) {
  const int32_t size = fld_def_value_size(fd);
  // A block the caller already holds is written in place. locate_values relies on this to have
  // values evaluated straight into the cursor's buffers.
  if (!*block) *block = static_cast<uint8_t*>(mem_zalloc(size > 0 ? size : 1));
  *off = eval->is_cndrange(expr) && eval->cndrange_is_off(expr) ? 1 : 0;
  // An expression that is switched off is not evaluated, so the block's content means nothing when
  // *off is set. An evaluation that fails counts as null.
  int n = 0;
  if (!*off && !eval->value(expr, fd, *block, size, &n)) n = 1;
  *is_null = static_cast<uint8_t>(n ? 1 : 0);
}

// A field's range pair into a range record.
void pair_eval(VIEW_EVAL* eval, int32_t from, int32_t to, const FLD_DEF* fd, RANGE_VAL* rv) {
  // The former blocks are released first, so the record must be initialised, but may be used again
  // for each evaluation.
  range_val_release(rv);
  rv->from_null = rv->to_null = rv->from_off = rv->to_off = 0;
  if (from) bound_eval(eval, from, fd, &rv->from, &rv->from_off, &rv->from_null);
  // The same expression on both sides is evaluated once, and from and to then point to one block.
  // Code that changes one bound must check for this, as bound_narrow does.
  if (to && to == from) {
    rv->to = rv->from;
    rv->to_null = rv->from_null;
    rv->to_off = rv->from_off;
  } else if (to) {
    bound_eval(eval, to, fd, &rv->to, &rv->to_off, &rv->to_null);
  } else {
    // A missing side takes over the off flag of the present one. A pair with just a from bound
    // that is off thus ends with both flags set, which field_in_range takes as no range.
    rv->to_off = rv->from_off;
  }
  if (!from) rv->from_off = rv->to_off;
}

// A range record's bounds into a segment request and its buffers: an off
// or null bound does not limit.
void seg_fill(FM_SEG_ITEM* it, FM_SEG_BUFS* b, const RANGE_VAL& rv, int32_t size, uint8_t kind_from, uint8_t kind_to) {
  // Cleared first, so a bound that no longer limits does not leave the request of an earlier
  // evaluation in force. The values are copied, so the range record may be released afterwards;
  // its blocks must hold at least size bytes.
  it->low_kind = 0;
  it->high_flag = 0;
  const bool from = rv.from && !rv.from_off && !rv.from_null && kind_from;
  const bool to = rv.to && !rv.to_off && !rv.to_null && kind_to;
  // With kind_from 2 and both bounds limiting, the from value alone goes into the request, marked
  // 2. The to value is not copied and high_flag stays 0. If one of the two does not limit, the
  // code below handles the other as a plain bound.
  if (kind_from == 2 && from && to) {
    if (b->low) std::memcpy(b->low, rv.from, static_cast<std::size_t>(size));
    it->low_kind = 2;
    return;
  }
  if (from && b->low) {
    std::memcpy(b->low, rv.from, static_cast<std::size_t>(size));
    it->low_kind = 1;
  }
  if (to) {
    // The high buffer is made on first need and then kept with the cursor. The low one is not:
    // without a low buffer the segment gets no lower bound.
    if (!b->high) b->high = static_cast<uint8_t*>(mem_zalloc(size > 0 ? size : 1));
    std::memcpy(b->high, rv.to, static_cast<std::size_t>(size));
    it->high_flag = 1;
  }
}

// One bound of a range record narrowed by an entered one: the entered bound
// where the record's does not limit, else the tighter of the two (lower:
// the greater from bound; upper: the smaller to bound).
void bound_narrow(uint8_t*& bound, uint8_t& null, uint8_t& off, uint8_t* other, const uint8_t* ent, uint8_t ent_null,
                  uint8_t ent_off, const FLD_DEF* fd, bool lower) {
  // An entered bound that is missing or off leaves the record's bound as it is. With a record of
  // 10 to 50 and entered bounds of 20 to 80, 20 replaces 10 while 80 is refused, giving 20 to 50.
  if (!ent || ent_off) return;
  const int32_t size = fld_def_value_size(fd);
  const bool limits = bound && !off && !null;
  if (limits && !ent_null) {
    const int c = attr_value_compare(fd->attribute, size, ent, bound, 0);
    if (lower ? c <= 0 : c >= 0) return;
  } else if (limits) {
    return;  // a null entered bound does not widen a value
  }
  // The record's own block, not one it shares with its other bound.
  if (!bound || bound == other) bound = static_cast<uint8_t*>(mem_zalloc(size > 0 ? size : 1));
  std::memcpy(bound, ent, static_cast<std::size_t>(size > 0 ? size : 0));
  // Clearing the off flag makes the bound count even where the field has no range of its own, for
  // which view_ranges_eval sets both flags.
  null = ent_null;
  off = 0;
}

void range_narrow(RANGE_VAL& rv, const RANGE_VAL& ent, const FLD_DEF* fd) {
  // Each side is given the other's block so that a shared one is not overwritten. With both bounds
  // on one block holding 5 and an entered from of 7, from gets a new block and to keeps 5, so that
  // no value passes.
  bound_narrow(rv.from, rv.from_null, rv.from_off, rv.to, ent.from, ent.from_null, ent.from_off, fd, true);
  bound_narrow(rv.to, rv.to_null, rv.to_off, rv.from, ent.to, ent.to_null, ent.to_off, fd, false);
}

}  // namespace

// Evaluates the ranges afresh and carries them into the cursors' requests. view_open_at runs it
// before the open, because the cursor is opened with what the requests hold then.
void TASK_VIEW::view_ranges_eval() {
  if (!eval) return;
  // The task's range records: every field with a range pair.
  for (int32_t f = 0; f < field_count(); ++f) {
    const VIEW_FIELD& vf = field(f);
    const FLD_DEF* fd = field_def(f);
    if (!fd) continue;
    RANGE_VAL& rv = ranges[static_cast<std::size_t>(f)];
    const RANGE_VAL* ent = entered_range(f);
    if (vf.range_from || vf.range_to) {
      pair_eval(eval, vf.range_from, vf.range_to, fd, &rv);
    } else {
      range_val_release(&rv);
      rv = RANGE_VAL{};
      // Both sides start as off, and range_narrow switches on just the side that was entered: an
      // entered from of 20 gives from 20 with the to side still off.
      rv.from_off = rv.to_off = 1;  // no range of its own
    }
    if (ent) range_narrow(rv, *ent, fd);
  }
  // The main cursor's segment requests from those records.
  VIEW_CRSR* c = main ? main->main : nullptr;
  // When a join cursor exists it takes the same bounds as the main one; either may be missing. The
  // entries of bounded, segs and seg_values run in parallel, so index i means the same segment in
  // each.
  for (VIEW_CRSR* k : {c, join}) {
    if (!k || !k->rec.seg_values) continue;
    for (std::size_t i = 0; i < k->bounded.size(); ++i) {
      const VIEW_SEG& s = k->bounded[i];
      // A segment that is bounded without a field of the task has no range record to take a value
      // from; its request stays as it is.
      if (s.task_field < 0) continue;
      const int32_t size = k->rec.slots[s.slot].size;
      seg_fill(&k->rec.segs[i], &k->rec.seg_values[i], ranges[static_cast<std::size_t>(s.task_field)], size, s.from, s.to);
    }
  }
  join_crits_eval();
  if (c && c->rec.range_to_values) {
    for (std::size_t i = 0; i < c->range.size(); ++i) {
      const VIEW_SEG& s = c->range[i];
      const int32_t size = c->rec.slots[s.slot].size;
      seg_fill(&c->rec.range_to[i], &c->rec.range_to_values[i], ranges[static_cast<std::size_t>(s.task_field)], size,
               s.from, s.to);
    }
    // The list counts as active just when it has entries, even if each of their bounds turned out
    // to be off.
    c->rec.range_active = c->range.empty() ? 0 : 1;
  }
}

// Puts the locate bounds of the joined links into their cursors' segment requests. Criteria that
// join_crit_field_ok refuses are not carried here; joined_criteria_met tests them on each record
// instead.
void TASK_VIEW::join_crits_eval() {
  if (!join_defined || join_count <= 0) return;
  for (int32_t l = 0; l < link_count(); ++l) {
    if (!def->joins(l) || !link_joins(l)) continue;
    VIEW_CRSR* c = links[static_cast<std::size_t>(l)].crsr;
    if (!c || !c->rec.segs || !c->rec.seg_values) continue;
    for (std::size_t i = 0; i < c->bounded.size() && static_cast<int32_t>(i) < c->rec.seg_count; ++i) {
      const VIEW_SEG& s = c->bounded[i];
      FM_SEG_ITEM& it = c->rec.segs[i];
      // Cleared before the tests that may skip the segment, so that a bound from an earlier
      // evaluation does not go on limiting the join.
      it.low_kind = it.high_flag = 0;
      if (!eval || s.task_field < 0 || !join_crit_field_ok(s.task_field)) continue;
      const VIEW_FIELD& vf = field(s.task_field);
      const FLD_DEF* fd = field_def(s.task_field);
      if (!fd || s.slot < 0 || s.slot >= c->rec.field_count) continue;
      RANGE_VAL rv;
      pair_eval(eval, vf.locate_from, vf.locate_to, fd, &rv);
      seg_fill(&it, &c->rec.seg_values[i], rv, c->rec.slots[s.slot].size, s.from, s.to);
      // seg_fill has copied the bytes, so the temporary record's blocks can go at once.
      range_val_release(&rv);
    }
  }
}

// Collects the locate bounds of the main level, one entry per field, from three places in this
// order: the caller's table, the locate cursor's list, the field's own expressions. The first that
// supplies a field wins. The answer is true when at least one bound is present, on and not null.
bool TASK_VIEW::locate_values(const RANGE_VAL* table, int32_t count, std::vector<RANGE_VAL>& out) {
  const int32_t n = field_count();
  out.assign(static_cast<std::size_t>(n), RANGE_VAL{});
  // locate_own holds the blocks evaluated for the third source. They live until the next call,
  // which releases them here, so results of an earlier call must not be used after it.
  for (RANGE_VAL& r : locate_own) range_val_release(&r);
  locate_own.assign(static_cast<std::size_t>(n), RANGE_VAL{});
  auto bounds = [](const RANGE_VAL& rv) {
    return (rv.from && !rv.from_off && !rv.from_null) || (rv.to && !rv.to_off && !rv.to_null);
  };
  auto any_side = [](const RANGE_VAL& rv) { return rv.from || rv.to; };
  std::vector<uint8_t> done(static_cast<std::size_t>(n), 0);
  // A link's field is left out: its locate values are its link's criteria,
  // which the link's read applies (evaluated once, they would name the
  // values of the moment).
  for (int32_t f = 0; f < n && table && f < count; ++f)
    if (field(f).source == 0 && any_side(table[f])) {
      out[static_cast<std::size_t>(f)] = table[f];
      done[static_cast<std::size_t>(f)] = 1;
    }
  // The locate cursor's locate list: each entry's expressions evaluated
  // into the list's value arrays.
  VIEW_CRSR* lc = main ? main->second : nullptr;
  if (lc && eval && lc->rec.range_from && lc->rec.range_from_values) {
    for (std::size_t i = 0; i < lc->locate.size() && static_cast<int32_t>(i) < lc->rec.range_from_count; ++i) {
      const VIEW_SEG& s = lc->locate[i];
      if (s.task_field < 0 || s.task_field >= n || done[static_cast<std::size_t>(s.task_field)]) continue;
      const FLD_DEF* fd = field_def(s.task_field);
      if (!fd) continue;
      FM_SEG_ITEM& it = lc->rec.range_from[i];
      FM_SEG_BUFS& b = lc->rec.range_from_values[i];
      RANGE_VAL& rv = out[static_cast<std::size_t>(s.task_field)];
      // Both sides are off until their expression has been evaluated, so a side the list does not
      // have remains without effect.
      rv.from_off = rv.to_off = 1;
      if (s.from && s.from_expr && b.low) {
        // Pointing the bound at the cursor's buffer first makes bound_eval write there instead of
        // allocating. Such a bound belongs to the cursor and must not be released through the
        // result.
        rv.from = b.low;
        bound_eval(eval, s.from_expr, fd, &rv.from, &rv.from_off, &rv.from_null);
      }
      if (s.to && s.to_expr && b.high) {
        rv.to = b.high;
        if (s.to_expr == s.from_expr && rv.from) {
          // The same expression on both sides is not evaluated a second time; its value and flags
          // are copied. Unlike in pair_eval, the two bounds stay in separate buffers.
          std::memcpy(b.high, b.low, static_cast<std::size_t>(lc->rec.slots[s.slot].size));
          rv.to_off = rv.from_off;
          rv.to_null = rv.from_null;
        } else {
          bound_eval(eval, s.to_expr, fd, &rv.to, &rv.to_off, &rv.to_null);
        }
      }
      // Here a null bound still counts as present and is told apart by its own flag, whereas
      // seg_fill drops null bounds. A side that is off or missing is marked open.
      it.low_kind = rv.from && !rv.from_off ? 1 : 0;
      it.high_flag = rv.to && !rv.to_off ? 1 : 0;
      b.flags[RANGE_LOW_NULL] = rv.from_null;
      b.flags[RANGE_HIGH_NULL] = rv.to_null;
      b.flags[RANGE_LOW_OPEN] = it.low_kind ? 0 : 1;
      b.flags[RANGE_HIGH_OPEN] = it.high_flag ? 0 : 1;
      done[static_cast<std::size_t>(s.task_field)] = 1;
    }
  }
  // The other fields of the main level from their own locate expressions
  // (a column of the main source only when there is no locate cursor: its
  // locate list holds the column's locate bounds).
  for (int32_t f = 0; f < n && eval; ++f) {
    const VIEW_FIELD& vf = field(f);
    const FLD_DEF* fd = field_def(f);
    if (done[static_cast<std::size_t>(f)] || !fd || vf.source != 0 || (!vf.locate_from && !vf.locate_to)) continue;
    if (lc && vf.kind == 'R') continue;
    RANGE_VAL& own = locate_own[static_cast<std::size_t>(f)];
    pair_eval(eval, vf.locate_from, vf.locate_to, fd, &own);
    out[static_cast<std::size_t>(f)] = own;
  }
  return std::any_of(out.begin(), out.end(), bounds);
}

// Evaluates the link's locate expressions into its cursor's segment requests and opens the cursor.
// The answer is that of the open, or 60 when the link has no cursor.
int32_t TASK_VIEW::link_range_open(int32_t l) {
  LINK_VIEW& lv = links[static_cast<std::size_t>(l)];
  VIEW_CRSR* c = lv.crsr;
  if (!c) return 60;
  const VIEW_LINK& lk = link(l);
  // Counts the real fields with locate expressions, not all fields. The cursor's bounded list must
  // therefore hold their segments first and in field order, or the bounds land on the wrong
  // columns.
  std::size_t slot = 0;
  for (int32_t f = lk.first_field; f < lk.first_field + lk.field_count; ++f) {
    const VIEW_FIELD& vf = field(f);
    if (!vf.locate_from && !vf.locate_to) continue;
    const FLD_DEF* fd = field_def(f);
    if (!fd || !eval) continue;
    if (vf.kind == 'V') {
      // A virtual field has no column the cursor could limit. Its bounds are kept in ranges2,
      // where link_virtual_in_range finds them once a record is there.
      pair_eval(eval, vf.locate_from, vf.locate_to, fd, &ranges2[static_cast<std::size_t>(f)]);
      continue;
    }
    RANGE_VAL rv;
    pair_eval(eval, vf.locate_from, vf.locate_to, fd, &rv);
    if (slot < c->bounded.size() && c->rec.seg_values) {
      const VIEW_SEG& s = c->bounded[slot];
      seg_fill(&c->rec.segs[slot], &c->rec.seg_values[slot], rv, c->rec.slots[s.slot].size, s.from, s.to);
    }
    range_val_release(&rv);
    ++slot;
  }
  // The key segments bounded without a field of the task.
  const DSRC_DEF* d = source_def(l + 1);
  // Goes on from where the fields' segments ended. These carry their own expressions, and the
  // field definition for the evaluation comes from the table, through the column position that
  // c->fields gives for the slot.
  for (; slot < c->bounded.size() && c->rec.seg_values && eval && d && d->fields; ++slot) {
    const VIEW_SEG& s = c->bounded[slot];
    const int32_t pos = s.slot >= 0 && s.slot < static_cast<int32_t>(c->fields.size()) ? c->fields[static_cast<std::size_t>(s.slot)] : -1;
    if (s.task_field >= 0 || pos < 0 || pos >= d->field_count) continue;
    RANGE_VAL rv;
    pair_eval(eval, s.from_expr, s.to_expr, d->fields + pos, &rv);
    seg_fill(&c->rec.segs[slot], &c->rec.seg_values[slot], rv, c->rec.slots[s.slot].size, s.from, s.to);
    range_val_release(&rv);
  }
  return fm->fm_exec('o', &c->rec, 0);
}

// Tests the record a join brought against the link's criteria that the join did not carry. The
// expressions are evaluated anew on each call, as they may depend on the record at hand.
int TASK_VIEW::joined_criteria_met(int32_t l) {
  if (l < 0 || l >= link_count()) return 1;
  // Per link: -1 not yet known, 0 nothing to test, 1 criteria to test. view_open_at empties the
  // list, so the next record after an open works it out again.
  if (join_crit_.size() != static_cast<std::size_t>(link_count())) join_crit_.assign(static_cast<std::size_t>(link_count()), -1);
  int8_t& tested = join_crit_[static_cast<std::size_t>(l)];
  if (tested == 0) return 1;
  const VIEW_LINK& lk = link(l);
  bool any = false;
  for (int32_t f = lk.first_field; f < lk.first_field + lk.field_count; ++f) {
    const VIEW_FIELD& vf = field(f);
    if (!vf.locate_from && !vf.locate_to) continue;
    // What the joined statement carried (a pair of fields, a criterion of
    // the member) needs no test here.
    if (vf.kind == 'R' && (join_cond_field_kept(f) || join_crit_field_ok(f))) continue;
    const FLD_DEF* fd = field_def(f);
    if (!fd || !eval) continue;
    any = true;
    // Set before the test, because a criterion that fails returns at once and the mark must be
    // right then too.
    tested = 1;
    RANGE_VAL& rv = ranges2[static_cast<std::size_t>(f)];
    pair_eval(eval, vf.locate_from, vf.locate_to, fd, &rv);
    if (!field_in_range(f, rv, vf.kind == 'V' ? nullptr : source_def(l + 1))) return 0;
  }
  if (!any) tested = 0;
  return 1;
}

// Uses the bounds link_range_open left in ranges2, so it must run after that call for the same
// link.
int TASK_VIEW::link_virtual_in_range(int32_t l) {
  const VIEW_LINK& lk = link(l);
  for (int32_t f = lk.first_field; f < lk.first_field + lk.field_count; ++f) {
    const VIEW_FIELD& vf = field(f);
    if (vf.kind == 'V' && (vf.locate_from || vf.locate_to) && !field_in_range(f, ranges2[static_cast<std::size_t>(f)], nullptr))
      return 0;
  }
  return 1;
}

// Tests the task's ranges, with the entered bounds worked in, on the link's real and virtual
// fields. The locate criteria of the link are in ranges2 and play no part.
int TASK_VIEW::link_range_check(int32_t l) {
  const VIEW_LINK& lk = link(l);
  for (int32_t f = lk.first_field; f < lk.first_field + lk.field_count; ++f)
    if (!field_in_range(f, ranges[static_cast<std::size_t>(f)], source_def(lk.first_field >= 0 ? l + 1 : 0))) return 0;
  return 1;
}

// ---- record computation ----

void TASK_VIEW::field_init_eval(int32_t f) {
  const VIEW_FIELD& vf = field(f);
  if (!vf.init || !eval) return;
  uint8_t* status = nullptr;
  uint8_t* v = field_value(f, &status);
  const FLD_DEF* fd = field_def(f);
  if (!v || !fd) return;
  int is_null = 0;
  // An expression that cannot be evaluated leaves the field null.
  if (!eval->value(vf.init, fd, v, fld_def_value_size(fd), &is_null)) is_null = 1;
  if (status) *status = static_cast<uint8_t>(is_null ? 1 : 0);
  // An initial value in a table column alters the record, so the source it belongs to is marked as
  // changed. Virtual fields belong to no record and mark nothing.
  if (vf.kind == 'R') {
    if (vf.source > 0)
      links[static_cast<std::size_t>(vf.source - 1)].changed = 1;
    else if (main)
      main->changed = 1;
  }
}

bool TASK_VIEW::link_cond_holds(int32_t l) {
  const VIEW_LINK& lk = link(l);
  // This goes before the expression: a link marked never is refused even if its condition would be
  // true. A link without a condition, or a view without an evaluator, counts as holding.
  if (lk.never) return false;
  return !lk.cond_expr || !eval || eval->logical(lk.cond_expr);
}

void TASK_VIEW::link_conditions_eval(int start) {
  if (link_count() == 0) return;
  if (link_active.size() != static_cast<std::size_t>(link_count())) link_active.assign(static_cast<std::size_t>(link_count()), 1);
  int32_t joins = 0, enabled = 0;
  for (int32_t l = 0; l < link_count(); ++l) {
    const VIEW_LINK& lk = link(l);
    uint8_t& b = link_active[static_cast<std::size_t>(l)];
    if (start) {
      // At the start a link is active unless its letter is 'T' and its condition fails. Later
      // calls evaluate conditioned links again, but a joined link keeps its answer from the start
      // unless its letter is 'R'.
      b = 1;
      if (lk.cond_letter == 'T') b = link_cond_holds(l) ? 1 : 0;
      if (def->joins(l)) {
        ++joins;
        if (b) ++enabled;
      }
    } else if ((!def->joins(l) || lk.cond_letter == 'R') && lk.conditioned()) {
      b = link_cond_holds(l) ? 1 : 0;
    }
  }
  // No join link enabled: the view is not joined this run.
  if (start && joins > 0 && enabled == 0) join_count = 0;
}

// Gives the fields of one kind their defaults; a negative source takes fields of any source.
void TASK_VIEW::fields_reset(int32_t source, char kind) {
  int32_t arg_ordinal = 0;
  for (int32_t f = 0; f < field_count(); ++f) {
    const VIEW_FIELD& vf = field(f);
    if (vf.kind != kind || (source >= 0 && vf.source != source)) continue;
    if (vf.kind == 'V') {
      // Virtual fields that received a call argument keep their values.
      if (vf.arg_flag) {
        // The ordinal counts flagged fields and must advance for each of them. With 2 arguments
        // passed, the first two flagged fields keep their values and the third is reset.
        if (call_arg_count >= ++arg_ordinal) continue;
      } else if (def->virtual_arg_word <= 0 && call_arg_count >= vf.column) {
        // Without flags the column decides: with 2 arguments, virtual columns 1 and 2 keep what
        // they received.
        continue;
      }
    }
    field_default_set(f);
  }
}

// The key is made null together with the fields, which is how record_compute recognises an outer
// joined link without a record.
void TASK_VIEW::link_fields_reset(int32_t l) {
  fields_reset(l + 1, 'R');
  if (l >= 0 && l < static_cast<int32_t>(links.size())) links[static_cast<std::size_t>(l)].key.is_null = 1;
}

void TASK_VIEW::link_fields_init(int32_t l, char kind) {
  const VIEW_LINK& lk = link(l);
  for (int32_t f = lk.first_field; f < lk.first_field + lk.field_count; ++f)
    if (kind == '*' || field(f).kind == kind) field_init_eval(f);
}

// Source -1 stands for the virtual fields' definition. A field without a value, a field definition
// or a source definition is left untouched.
void TASK_VIEW::field_default_set(int32_t f) {
  const VIEW_FIELD& vf = field(f);
  uint8_t* status = nullptr;
  uint8_t* v = field_value(f, &status);
  const FLD_DEF* fd = field_def(f);
  const DSRC_DEF* d = source_def(vf.kind == 'V' ? -1 : vf.source);
  if (!v || !fd || !d) return;
  if (fld_def_is_blob(fd)) {
    // The descriptor's second word goes; an instantiated object stays.
    BLOB_TYPE b;
    // The descriptor is copied out and back because the value lies in a byte buffer that need not
    // be aligned for it.
    std::memcpy(static_cast<void*>(&b), v, sizeof b);
    b.key2 = 0;
    std::memcpy(v, static_cast<const void*>(&b), sizeof b);
    if (fd->obj_instansiation == 1) return;
  }
  int32_t is_null = 0;
  fld_default_value(stor_conv_thread(), d, vf.column - 1, v, fld_def_value_size(fd), &is_null);
  if (status) *status = 0;
}

// Brings the view to the state of having no record: null positions, defaults in the real fields,
// no lock marks. It sends no unlock, and virtual fields keep their values.
void TASK_VIEW::record_reset() {
  position.is_null = 1;
  if (main) main->position.is_null = 1;
  main_locked = 0;
  fields_reset(0, 'R');
  for (int32_t l = 0; l < static_cast<int32_t>(links.size()); ++l) {
    LINK_VIEW& lv = links[static_cast<std::size_t>(l)];
    lv.lock_held = lv.lock_on_saved = lv.lock_failed = 0;
    lv.saved_key.is_null = 1;
    link_fields_reset(l);
  }
}

// Runs the definition's steps in order over the record in the cursors: initial values, link reads
// and range tests. It answers 0 for a record to keep, VIEW_SKIP or VIEW_END for one refused, and
// VIEW_ABORT when a link read aborts. Later steps may use what earlier ones set, so the order
// matters.
int32_t TASK_VIEW::record_compute(int check) {
  // Before the first link step a view without a main source has nothing further to fetch, so a
  // range that fails ends it. From the first link step on a failure is a skip.
  int32_t reject = def->has_main() ? VIEW_SKIP : VIEW_END;
  const bool opt_r = fm->fm_opts_test('R') != 0, opt_m = fm->fm_opts_test('M') != 0;
  char lr = opt_r ? 'R' : 'r', lm = opt_m ? 'M' : 'm';
  const bool joined = view_is_joined() != 0;
  for (LINK_VIEW& lv : links) lv.fetched = 0;
  for (std::size_t si = 0; si < def->steps.size(); ++si) {
    const VIEW_STEP& st = def->steps[si];
    if (st.type == 1) {
      const int32_t f = st.number;
      const VIEW_FIELD& vf = field(f);
      // With check set the real fields hold what was read, and an initial value would overwrite
      // it; virtual fields are computed either way.
      if (vf.kind == 'V' || check == 0) field_init_eval(f);
      if (check && vf.kind == 'V' && (vf.range_from || vf.range_to || entered_range(f)) &&
          !field_in_range(f, ranges[static_cast<std::size_t>(f)], nullptr))
        return reject;
      continue;
    }
    if (st.type != 3) continue;
    const int32_t l = st.number;
    reject = VIEW_SKIP;
    const VIEW_LINK& lk = link(l);
    LINK_VIEW& lv = links[static_cast<std::size_t>(l)];
    // The letter 'R' has the condition evaluated for each record and at this point, when the steps
    // before the link have set their values.
    if (lk.cond_letter == 'R') link_active[static_cast<std::size_t>(l)] = link_cond_holds(l) ? 1 : 0;
    // A joined link is still read on its own in mode 'C', when the view is not joined this run, or
    // when record_fetch_step asks for it after reading a record again.
    const bool by_itself = !def->joins(l) || mode == 'C' || !joined || links_by_themselves;
    if (by_itself) {
      // The link read: its condition, criteria, locks and retries, the
      // defaults of a link that finds nothing, its virtual fields and its
      // success field.
      fm->fm_opts_push(lm, lr);
      const int32_t r = view_link_read(*this, link_reads, l);
      fm->fm_opts_pop();
      if (r == LINK_READ_LOCKED) {
        // Once a link was found locked, the remaining links of this record are read with the
        // lower-case options.
        lm = 'm';
        lr = 'r';
      }
      if (r == VIEW_ABORT) return VIEW_ABORT;
      // An active inner join link that finds nothing loses the whole record. Other links carry on
      // with the defaults.
      if (r == LINK_READ_NONE && lk.kind == 'J' && link_active[static_cast<std::size_t>(l)]) return VIEW_SKIP;
    } else {
      // A link found to have no criterion to test passes without the call.
      const bool no_criteria = join_crit_.size() == static_cast<std::size_t>(link_count()) &&
                               join_crit_[static_cast<std::size_t>(l)] == 0;
      if (!link_active[static_cast<std::size_t>(l)]) {
        // Not read: the record the join brought is not the link's; every
        // field of the link takes its default and then its initial value,
        // as a link read that finds nothing.
        link_fields_reset(l);
        link_fields_init(l, '*');
      } else {
        // A null key means the outer join found no record for the link, so there is nothing to
        // test and its columns take their defaults.
        if (lk.kind == 'O' && lv.key.is_null) {
          fields_reset(l + 1, 'R');
        } else if (!no_criteria && !joined_criteria_met(l)) {
          // The joined record fails a criterion the join could not carry:
          // an inner join loses the row, an outer one keeps it without the
          // link.
          if (lk.kind == 'J') return VIEW_SKIP;
          fields_reset(l + 1, 'R');
        }
        // The link's own virtual field steps follow it.
        link_fields_init(l, 'V');
      }
      if (link_reads.success_field(l) >= 0) view_link_success_set(*this, link_reads, l, 0);
    }
    // Comes after the link's fields and virtual fields have their values, since ranges on both are
    // tested.
    if (check && lv.range_fields && !link_range_check(l)) return VIEW_SKIP;
    // The link's own field steps that follow directly were handled with the link and are passed
    // over. For a link of fields 5 to 8 followed by steps for 6, 7 and 12, the first two are
    // skipped and 12 runs as its own step.
    while (si + 1 < def->steps.size() && def->steps[si + 1].type == 1 && def->steps[si + 1].number >= lk.first_field &&
           def->steps[si + 1].number < lk.first_field + lk.field_count)
      ++si;
  }
  // The range expression comes last because it may refer to fields of any step. It is left out in
  // position mode 'O' and when check is 0.
  if (def->position_mode != 'O' && check && def->record_range_expr && eval && !eval->logical(def->record_range_expr))
    return VIEW_SKIP;
  return 0;
}

// ---- positioning, open, close, locks ----

int32_t TASK_VIEW::view_open_at(int lock, int backward, const VAL_BUF* start) {
  // What was found out about the join's conditions and criteria holds for one open; the next
  // records work it out again.
  join_cond_ok_.clear();
  join_crit_.clear();
  const int requested = lock;
  bool changed = false;
  if (def->task_kind == 'B' && def->lock_letter == 'I' && join_count >= 1 && join_lock_word == 0) {
    // For this kind of join the open runs with the lock option off. The requested mode is put back
    // at the end, so the fetches that follow see it.
    lock = 0;
    changed = true;
  }
  view_lock_mode_set(lock);
  lock_restore = 0;
  int32_t result = 0;
  if (def->has_main() && main && main->main) {
    VIEW_CRSR* c = serving();
    if (backward) c->rec.options.set_flag(OPT_8); else c->rec.options.reset_flag(OPT_8);
    // No start: the scan begins at the edge of its direction.
    if (start) VAL_BUF::assign(&c->rec.start_position, start); else c->rec.start_position.is_null = 1;
    if (start && !start->is_null && def->position_expr &&
        ((def->position_mode == 'F' && !position_used) || def->position_mode == 'O')) {
      // In mode 'F' the position expression sets the start once and later opens use the caller's
      // start; in mode 'O' it is evaluated on each open with a start.
      position_used = 1;
      if (!(eval && eval->is_cndrange(def->position_expr) && eval->cndrange_is_off(def->position_expr)) && eval) {
        VAL_BUF v{};
        // The expression is evaluated as text of exactly the size of a start position. The buffer
        // and the field definition are made for this and freed again below.
        VAL_BUF::setup(&v, c->rec.start_position.size);
        int is_null = 0;
        FLD_DEF alpha{};
        fld_def_init(&alpha, 'A');
        eval->value(def->position_expr, &alpha, v.data(), static_cast<int32_t>(v.size), &is_null);
        fld_def_free(&alpha);
        v.is_null = is_null;
        if (def->position_mode == 'F') {
          VAL_BUF::assign(&c->rec.start_position, &v);
        } else {
          // Mode 'O' opens no scan: the value becomes the view's position, and the record is read
          // from it directly.
          VAL_BUF::assign(&position, &v);
          if (position_word && trans_letter != 'D' && trans_letter != 'N') refresh = 1;
        }
        VAL_BUF::free(&v);
      }
    }
    if ((!start || start->is_null) && def->position_mode == 'O') position_used = 1;
    if (def->position_mode != 'O') {
      // The ranges must be in the segment requests before the open, which uses them to limit the
      // scan.
      view_ranges_eval();
      result = fm->fm_exec('o', &c->rec, 0);
    }
  }
  // The main record will be a different one, so each link cursor is marked to be opened again at
  // its next read.
  for (LINK_VIEW& lv : links)
    if (lv.crsr) lv.crsr->link_reopen = 1;
  if (changed) view_lock_mode_set(requested);
  return result;
}

void TASK_VIEW::view_cursor_close() {
  // Position mode 'O' opened no cursor in view_open_at, so there is none to close.
  if (def->position_mode == 'O') return;
  if (def->has_main() && serving()) fm->fm_exec('c', &serving()->rec, 0);
}

// Sets the mode in the view and the lock option in each of its cursors together, so that they
// agree. Where the environment is not multi-user, any request becomes no locking.
void TASK_VIEW::view_lock_mode_set(int flag) {
  if (!multi_user()) flag = 0;
  lock_mode = flag & 0xFF;
  auto apply = [&](VIEW_CRSR* c) {
    if (!c) return;
    if (flag) c->rec.options.set_flag(OPT_LOCK); else c->rec.options.reset_flag(OPT_LOCK);
  };
  apply(join);
  if (main) {
    apply(main->main);
    apply(main->virt);
  }
  for (LINK_VIEW& lv : links) apply(lv.crsr);
}

// Gives up the locks of the main record and the links and then the marks. With decide set, an open
// lock transaction is told 6 when b is set, else 7 when a or exit_mode is set, else 6.
void TASK_VIEW::view_locks_release(int a, int decide, int b) {
  if (section_kind == 'T') return;
  if (lock_mode == 0 && exit_mode != 'h') return;
  RT* rt = view_rt();
  if (multi_user()) {
    if (def->has_main() && main_locked && serving()) fm->fm_exec('u', &serving()->rec, 1);
    link_locks_release();
    // The task's lock transaction ends with its locks.
    if (decide && rt && rt->in_transaction('L'))
      rt->trans_redecide(b ? 6 : (a || exit_mode != 0) ? 7 : 6);
  }
  lock_pending = 0;
  main_locked = 0;
  // 255: a transaction of any kind.
  if (!(rt && rt->in_transaction(255)) && (exit_mode == 'h' || lock_hold)) {
    // The held exit state stays for as long as a transaction is open; a later call clears it.
    exit_mode = 0;
    exit_code = 0;
    lock_hold = 0;
  }
  if (lock_restore) view_lock_mode_set(0);
  lock_restore = 0;
}

void TASK_VIEW::link_locks_release() {
  for (int32_t l = 0; l < static_cast<int32_t>(links.size()); ++l) {
    // The record of a joined link came through the join cursor and was not locked by a read of the
    // link itself. In mode 'C' the links are read separately and are released here too.
    if (def->joins(l) && view_is_joined() && mode != 'C') continue;
    link_lock_release(links[static_cast<std::size_t>(l)], 1);
  }
}

// Releases up to two locks: the one on the record the link pointed to before, and, when flag is
// set, the one on its present record.
void TASK_VIEW::link_lock_release(LINK_VIEW& lv, int flag) {
  if (!lv.crsr) return;
  if (lv.lock_on_saved && !VAL_BUF::equal(&lv.key, &lv.saved_key)) {
    // The unlock works on the record the link's key names, so the saved key is put in its place
    // for the call and the present key is restored after it.
    VAL_BUF kept{};
    VAL_BUF::assign(&kept, &lv.key);
    VAL_BUF::assign(&lv.key, &lv.saved_key);
    fm->fm_exec('u', &lv.crsr->rec, 1);
    VAL_BUF::assign(&lv.key, &kept);
    VAL_BUF::free(&kept);
    lv.lock_on_saved = 0;
  }
  if (flag && lv.lock_held) {
    fm->fm_exec('u', &lv.crsr->rec, 1);
    lv.lock_held = 0;
  }
}

void TASK_VIEW::view_opt_set(uint8_t option, bool on) {
  auto apply = [&](VIEW_CRSR* c) {
    if (!c) return;
    if (on) c->rec.options.set_flag(option); else c->rec.options.reset_flag(option);
  };
  apply(join);
  if (main) apply(main->main);
  for (LINK_VIEW& lv : links) apply(lv.crsr);
}

// The caller owns the snapshot and gives it up through view_state_free, directly or by the free
// argument of view_state_restore.
VIEW_SNAPSHOT* TASK_VIEW::view_state_save() {
  auto* s = new VIEW_SNAPSHOT;
  view_state_save_into(s);
  return s;
}

namespace {

// dst takes src as VAL_BUF::assign gives it; a value held inline in a
// buffer of its size is copied whole (its bytes, null word, size and tag).
inline void val_copy(VAL_BUF* dst, const VAL_BUF* src) {
  if (dst->size == src->size && src->size <= VAL_BUF_INLINE && !src->is_null)
    std::memcpy(static_cast<void*>(dst), static_cast<const void*>(src), sizeof(VAL_BUF));
  else
    VAL_BUF::assign(dst, src);
}

}  // namespace

void TASK_VIEW::view_state_save_into(VIEW_SNAPSHOT* s) {
  // A link's mark a byte: copied one by one (a call to memcpy costs more
  // than so few).
  const std::size_t marks = link_active.size();
  if (s->link_active.size() == marks) {
    const uint8_t* from = link_active.data();
    uint8_t* to = s->link_active.data();
    for (std::size_t i = 0; i < marks; ++i) to[i] = from[i];
  } else {
    s->link_active = link_active;
  }
  val_copy(&s->position, &position);
  if (main) {
    val_copy(&s->main_position, &main->position);
    s->main_changed = main->changed;
  }
  s->lock_mode = static_cast<uint8_t>(lock_mode);
  s->lock_restore = static_cast<uint8_t>(lock_restore);
  s->main_locked = static_cast<uint8_t>(main_locked);
  // The link entries are reused (their buffers re-created when the sizes
  // differ).
  if (s->links.size() != links.size()) {
    // When links drop away, the buffers of the surplus entries are freed before the resize removes
    // them: going from 5 links to 3 frees entries 3 and 4.
    for (std::size_t i = links.size(); i < s->links.size(); ++i) {
      VAL_BUF::free(&s->links[i].key);
      VAL_BUF::free(&s->links[i].saved_key);
    }
    s->links.resize(links.size());
  }
  const std::size_t n = links.size();
  const LINK_VIEW* from = links.data();
  VIEW_SNAPSHOT::LINK* to = s->links.data();
  for (std::size_t i = 0; i < n; ++i) {
    const LINK_VIEW& lv = from[i];
    VIEW_SNAPSHOT::LINK& e = to[i];
    val_copy(&e.key, &lv.key);
    val_copy(&e.saved_key, &lv.saved_key);
    e.lock_held = lv.lock_held;
    e.changed = lv.changed;
  }
}

// Puts a saved state back. With reposition the record is read and computed again from the saved
// position; without it the saved main position and link keys are copied back, and no record is
// read.
void TASK_VIEW::view_state_restore(VIEW_SNAPSHOT* s, int reposition, int free) {
  VAL_BUF::assign(&position, &s->position);
  if (reposition) {
    // With the mark cleared, the fetch step does not try to unlock the record the view stood on.
    lock_mode = 0;
    main_locked = 0;
    record_refetch(1);
  } else if (def->has_main() && main) {
    VAL_BUF::assign(&main->position, &s->main_position);
  }
  // This comes after the refetch, which sets main_locked and clears main->changed itself; put back
  // earlier, the saved marks would be lost.
  view_lock_mode_set(s->lock_mode);
  lock_restore = s->lock_restore;
  main_locked = s->main_locked;
  if (main) {
    main->locked = s->main_locked;
    main->changed = s->main_changed;
  }
  if (s->link_active.size() == link_active.size())
    for (std::size_t i = 0, n = link_active.size(); i < n; ++i) link_active[i] = s->link_active[i];
  for (std::size_t l = 0; l < links.size() && l < s->links.size(); ++l) {
    links[l].lock_held = s->links[l].lock_held;
    links[l].changed = s->links[l].changed;
    // After a refetch the link keys are those of the reading just done and must stay.
    if (!reposition) {
      VAL_BUF::assign(&links[l].key, &s->links[l].key);
      VAL_BUF::assign(&links[l].saved_key, &s->links[l].saved_key);
    }
  }
  if (free) view_state_free(s);
}

void TASK_VIEW::view_state_free(VIEW_SNAPSHOT* s) {
  if (!s) return;
  VAL_BUF::free(&s->position);
  VAL_BUF::free(&s->main_position);
  for (VIEW_SNAPSHOT::LINK& e : s->links) {
    VAL_BUF::free(&e.key);
    VAL_BUF::free(&e.saved_key);
  }
  delete s;
}

// ---- scan and fetch ----

int32_t TASK_VIEW::record_fetch_step(int again, int compute, bool reread) {
  // The cursor the view was opened on (the join cursor when it serves the view).
  VIEW_CRSR* c = serving();
  // Fetches or rereads one record and computes it. The codes an earlier fetch may have left are
  // dropped first; other exit codes stay.
  if (exit_code == 1 || exit_code == 2 || exit_code == 60 || exit_code == 47) exit_code = 0;
  // Taken now because main_locked is overwritten below, while the lock on the former record still
  // has to be released.
  const bool was_locked = main_locked != 0;
  if (main) {
    VAL_BUF::assign(&main->saved_position, &main->position);
    main->changed = 0;
  }
  RT* rt = view_rt();
  // Request 5 is paired with request 6 from commit, and each way out of the method passes through
  // it once.
  if (rt) rt->db_trans_request(5);
  auto commit = [rt] {
    if (rt) rt->db_trans_request(6);
  };
  int32_t r;
  if (!def->has_main() || !c) {
    // A view without a main source has one record made of its other fields. The position is set to
    // not null so that it counts as present.
    position.is_null = 0;
    r = 0;
  } else if (again) {
    if (position.is_null) {
      commit();
      return 0;
    }
    VAL_BUF::assign(&main->position, &position);
    // Without reread, nothing is fetched: the record already in the cursor is just computed again.
    r = reread ? fm->fm_exec('G', &c->rec, 0) : 0;
  } else {
    r = fm->fm_exec('F', &c->rec, 0);
    VAL_BUF::assign(&position, &main->position);
    if (r == 0 && def->task_kind == 'B' && def->lock_letter == 'I' && join_count > 0 && !join_lock_word && lock_mode)
      fm->fm_exec('G', &main->main->rec, 0);
  }
  if (r == 0 || r == 1) {
    if (was_locked && c && !VAL_BUF::equal(&main->position, &main->saved_position)) {
      // The view has moved off a record it had locked. The unlock works on main->position, so the
      // old position is put there for the call and the new one restored afterwards.
      VAL_BUF kept{};
      VAL_BUF::assign(&kept, &main->position);
      VAL_BUF::assign(&main->position, &main->saved_position);
      fm->fm_exec('u', &c->rec, 1);
      VAL_BUF::assign(&main->position, &kept);
      VAL_BUF::free(&kept);
    }
    // With code 1 the record was reached but is not marked as locked, so no later release tries to
    // unlock it.
    main_locked = r == 0 && lock_mode ? 1 : 0;
    int pushed = 0;
    if (!links.empty()) {
      if (r == 1 || r == 18) {
        fm->fm_opts_push('m', 'r');
        pushed = 1;
      } else if (lock_mode && fm->fm_opts_test('R')) {
        fm->fm_opts_push('U', ' ');
        pushed = 1;
      }
    }
    int32_t computed = 0;
    if (compute) {
      const char third = third_exit;
      // A record read again through the join: its joined links are
      // located again from it.
      const int by_themselves = links_by_themselves;
      if (again && reread && c == join) links_by_themselves = 1;
      computed = record_compute(1);
      links_by_themselves = by_themselves;
      // The link reads may turn an 'I' set before them into 'S'; it is put back, since
      // view_scan_run looks for 'I' to decide on a retry.
      if (third == 'I' && third_exit == 'S') third_exit = 'I';
    }
    // Comes after the computation, so that the link reads fall between the two requests as well.
    commit();
    if (pushed) fm->fm_opts_pop();
    // A refusal or abort from the computation outweighs the fetch code: a record read with 0 but
    // out of range returns VIEW_SKIP.
    return computed ? computed : r;
  }
  // Any other code without a position is reduced to one the callers handle: 47 for a reread, 60
  // for a fetch, which ends the scan.
  if (r != 47 && r != 60 && position.is_null) r = again ? 47 : 60;
  commit();
  return r;
}

int TASK_VIEW::view_scan_run() {
  PROF_SPAN measured(PROF_VIEW_LOAD);
  const int32_t pop_time = view_range_pop_time();
  // The place record_reposition returns to if the scan loses its record.
  VAL_BUF::assign(&saved_position, &position);
  fm->fm_opts_push('R', 'M');
  fm->fm_opts_push(def->task_kind == 'B' ? 'o' : 'O', ' ');
  int32_t r;
  // Position mode 'O' gives at most one record per position: the pending mark is used up by the
  // first call, and the next one ends with 60. A record no longer found counts as the end too.
  if (def->position_expr && def->position_mode == 'O') {
    if (position_pending == 1) {
      position_pending = 0;
      r = position.is_null ? 60 : record_fetch_step(1, 1);
      if (r == 47) r = 60;
    } else {
      r = 60;
    }
  } else {
    r = record_fetch_step(0, 1);
  }
  range_skipped = 0;
  if (r == 0) {
    fm->fm_opts_pop();
    fm->fm_opts_pop();
    return 1;
  }
  // Fetching goes on with this mark off and the former value is put back once the loop is left.
  const int kept = range_fetch;
  range_fetch = 0;
  bool timer = false, first = true, shown = false;
  int32_t lock_tries = 0;
  int64_t due = 0;
  char letter = 0;
  for (;;) {
    if (r == 60 || r == VIEW_ABORT || r == VIEW_EXIT) break;
    if (r == VIEW_SKIP) {
      // The refused record's locks go before the next fetch, so that a scan over many records does
      // not collect them.
      view_locks_release(1, 1, 1);
      // Moves along with the skipped records, so that a reposition resumes near this point and not
      // where the scan began.
      VAL_BUF::assign(&saved_position, &position);
      ++range_skipped;
      if (pop_time > 0) {
        const int64_t now = view_ticks_ms();
        if (!timer) {
          timer = true;
          // The clock starts at the first skipped record and is looked at only when one is
          // skipped. With a setting of 3 the first progress call comes at the first skip 3000 ms
          // or more later, and the next due time counts from that call.
          due = now + static_cast<int64_t>(pop_time) * 1000;
        } else if (now >= due) {
          due = now + static_cast<int64_t>(pop_time) * 1000;
          shown = true;
          if (view_window_services().range_progress && view_window_services().range_progress(range_skipped, first ? 1 : 0)) {
            first = false;
            // A nonzero answer from the progress window stops the scan; the loop's first test then
            // leaves it.
            r = VIEW_ABORT;
            continue;
          }
          first = false;
        }
      }
      r = record_fetch_step(0, 1);
    } else if (r == 1) {
      // Tasks of another kind than 'B' leave with code 1 and keep the position, so the caller can
      // deal with that record.
      if (def->task_kind != 'B') break;
      if (third_exit == 'I') {
        // The waits grow over the whole scan, 50, 100 and then 200 ms, as the count is not set
        // back between records.
        const int32_t wait = view_lock_backoff(++lock_tries);
        view_sleep_ms(wait);
        r = record_fetch_step(0, 1);
      } else {
        r = VIEW_ABORT;
        letter = 't';
        break;
      }
    } else if (r == 47) {
      r = record_reposition(1);
      if (r == 0) break;
      if (r == 47) {
        r = VIEW_ABORT;
        break;
      }
      continue;
    } else {
      r = record_fetch_step(0, 1);
    }
    if (r == 0) break;
  }
  fm->fm_opts_pop();
  fm->fm_opts_pop();
  // The window is closed only if a progress call was due, so a short scan makes no call here.
  if (timer && shown && view_window_services().range_progress_close) view_window_services().range_progress_close();
  range_fetch = kept;
  // Code 1 keeps the position, because the record exists; with other failures there is none to
  // stand on.
  if (r != 0 && r != 1) position.is_null = 1;
  exit_code_record(r, r, letter);
  return r == 0 ? 1 : 0;
}

// Reads the record at the present position again, or with reread off just computes it again. It
// answers 1 for success. A null position fails at once and records no exit code.
int TASK_VIEW::record_refetch(int compute, bool reread) {
  fm->fm_opts_push('R', 'M');
  fm->fm_opts_push(def->task_kind == 'B' ? 'o' : 'O', ' ');
  int32_t r;
  bool read = false;
  char letter = 0;
  if (position.is_null) {
    r = VIEW_ABORT;
  } else {
    r = record_fetch_step(1, compute, reread);
    read = true;
  }
  // The pending code keeps what the read answered.
  const int32_t read_code = r;
  if (def->task_kind == 'B') {
    if (r == 1) {
      // A 'B' task does not wait here as it does in the scan: code 1 ends in an abort with the
      // letter 't', while the pending code still gets the 1.
      r = VIEW_ABORT;
      letter = 't';
    } else if (r == 47) {
      r = VIEW_ABORT;
    }
  }
  if (r != 0 && r != 1) position.is_null = 1;
  if (read) exit_code_record(r, read_code, letter);
  fm->fm_opts_pop();
  fm->fm_opts_pop();
  return r == 0 ? 1 : 0;
}

// Tries to bring the view back to the saved position after its record was lost, and answers 0 or
// VIEW_ABORT. With fetch set it may land on the next record the scan delivers.
int32_t TASK_VIEW::record_reposition(int fetch) {
  bool failed = def->task_kind == 'O' || mode == 'C' || (!def->has_main() && !fetch);
  if (!failed) {
    const int lock = lock_mode;
    VAL_BUF::assign(&position, &saved_position);
    // No record had been reached before, so the scan starts again from its beginning with the same
    // lock mode.
    if (saved_position.is_null) {
      view_cursor_close();
      if (view_open_at(lock, 0, nullptr) != 0) {
        view_open_at(0, 0, nullptr);
        failed = true;
      } else if (fetch && record_fetch_step(0, 1) == 0) {
        return 0;
      } else {
        failed = true;
      }
    } else {
      // Not 0, so that a fetch follows when the reread below is not made.
      int32_t r = -1;
      if (main && view_dbms_b(main->main)) {
        // The reread runs with lock_mode 0, so its record is not marked as locked; the former mode
        // is back before the fetch.
        lock_mode = 0;
        r = record_fetch_step(1, 1);
        lock_mode = lock;
      }
      if (fetch && r != 0) r = record_fetch_step(0, 1);
      if (r == 0) return 0;
      failed = true;
    }
  }
  exit_code_record(VIEW_ABORT, VIEW_ABORT, 'f');
  // Message 119: the record cannot be found again.
  if (GCTX* ctx = gctx_current()) ctx->msgs.show(119, 1, nullptr, 0, 0, 0, 0);
  return VIEW_ABORT;
}

// ---- position renewal ----

void TASK_VIEW::position_renew(const VAL_BUF* old_pos, const VAL_BUF* new_pos, const FM_OPEN_FILE* table) {
  // A record of the table now has another position: each place in the view that holds the old one
  // takes the new one, so that later reads find the record. Cursors on other open tables are left
  // alone.
  VIEW_CRSR* m = main ? main->main : nullptr;
  if (m && m->rec.open_table == table) {
    if (VAL_BUF::equal(&position, old_pos)) VAL_BUF::assign(&position, new_pos);
    m->position_renew(old_pos, new_pos);
    if (pos_cache) {
      const int32_t i = pos_cache->row_index_of(old_pos);
      // The cache counts rows from 1 and the index found counts from 0, so index 4 is row 5. Cell
      // 0 of a row belongs to the main record, and cell k + 1 to link k.
      if (i >= 0) pos_cache->cell_set(static_cast<uint32_t>(i + 1), new_pos, 0, 0, 0);
    }
  }
  for (int32_t k = 0; k < static_cast<int32_t>(links.size()); ++k) {
    VIEW_CRSR* c = links[static_cast<std::size_t>(k)].crsr;
    if (!c || c->rec.open_table != table) continue;
    if (def->task_kind == 'R' && pos_cache) {
      for (uint32_t row = 1; row <= pos_cache->rows(); ++row) {
        VAL_BUF* cell = pos_cache->cell(row, static_cast<uint32_t>(k + 1));
        if (cell && VAL_BUF::equal(cell, old_pos)) {
          pos_cache->cell_set(row, new_pos, static_cast<uint32_t>(k + 1), 0, 0);
          break;
        }
      }
    }
    c->position_renew(old_pos, new_pos);
  }
}

// Counterpart of position_renew for a position that no longer holds: matching ones become null,
// which the fetch code treats as no record. Positions in the cache are not touched.
void TASK_VIEW::position_invalidate(const VAL_BUF* pos, const FM_OPEN_FILE* table) {
  VIEW_CRSR* m = main ? main->main : nullptr;
  if (m && m->rec.open_table == table && VAL_BUF::equal(&position, pos)) position.is_null = 1;
  for (LINK_VIEW& lv : links)
    if (lv.crsr && lv.crsr->rec.open_table == table && lv.crsr->rec.position &&
        VAL_BUF::equal(lv.crsr->rec.position, pos))
      lv.crsr->rec.position->is_null = 1;
}
