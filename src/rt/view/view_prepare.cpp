// The view's cursor records: their preparation when a task starts (fields,
// key, direction, options, record-cache words) and the services table.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <utility>

#include "base/core/memory.h"
#include "base/hooks/flwmtr.h"
#include "platform/clock.h"
#include "rt/view/sql_range.h"
#include "rt/view/task_view.h"
#include "rt/view/view_util.h"

namespace {
VIEW_WINDOW_SERVICES g_services;
// A null hook in this set means the platform's own clock or sleep is used, so a default-made set
// changes nothing.
VIEW_TEST_POINTS g_points;
}

// Returns the set that was in force, so a caller can put it back afterwards.
VIEW_TEST_POINTS view_test_points_set(const VIEW_TEST_POINTS& points) { return std::exchange(g_points, points); }

int64_t view_ticks_ms() { return g_points.ticks_ms ? g_points.ticks_ms() : static_cast<int64_t>(plat::ticks_ms()); }

void view_sleep_ms(int32_t ms) {
  if (g_points.sleep_ms) g_points.sleep_ms(ms);
  else plat::sleep_ms(ms);
}

VIEW_WINDOW_SERVICES view_window_services_set(const VIEW_WINDOW_SERVICES& services) { return std::exchange(g_services, services); }
const VIEW_WINDOW_SERVICES& view_window_services() { return g_services; }

// ---- range value records ----

void range_val_copy(RANGE_VAL* dst, const RANGE_VAL* src, int32_t size) {
  // The buffers dst already points to are overwritten without being released, so dst must not own
  // any on entry. A null from or to in src leaves dst's pointer as it was.
  dst->to_null = src->to_null;
  dst->to_off = src->to_off;
  dst->from_null = src->from_null;
  dst->from_off = src->from_off;
  // A size of zero or less still copies one byte.
  const int32_t n = size > 0 ? size : 1;
  uint8_t* from = src->from ? static_cast<uint8_t*>(mem_dup(n, src->from)) : nullptr;
  if (from) dst->from = from;
  // When src uses one buffer for both ends, dst gets one copy shared the same way.
  // range_val_release depends on this: it compares the two pointers to free a shared buffer once.
  if (src->to) dst->to = src->to == src->from ? from : static_cast<uint8_t*>(mem_dup(n, src->to));
}

void range_val_release(RANGE_VAL* rv) {
  // An exact range may have both ends on one buffer, so to is released only when it differs from
  // from. Both are then nulled, which makes a second release find nothing.
  if (rv->to != rv->from) mem_release(rv->to);
  mem_release(rv->from);
  rv->from = rv->to = nullptr;
}

// ---- cursor records ----

namespace {
// Moves on whenever a cursor's layout is built or a cursor is destroyed on this thread. A caller
// that kept an address found in a cursor's buffers can compare serials to learn whether it may be
// stale.
thread_local uint64_t t_layout_serial = 0;
}  // namespace

VIEW_CRSR::VIEW_CRSR() {
  rec.cache_handle = -1;
  rec.cursor_index = -1;
  rec.join_index = -1;
  rec.trans_slot = -1;
  // 255 stands for no key, the same value crsr_build uses as 0xFF.
  rec.key_index = 255;
  rec.check_letter = 'N';
}

VIEW_CRSR::~VIEW_CRSR() {
  // What was found in its buffers goes with it.
  ++t_layout_serial;
  keyseg_bufs_free(&rec);
  rec_layout_free(&rec);
  // The record's own arrays that only the table close or the join close
  // frees (null once either ran): a cursor may go while still open.
  mem_release(rec.member_map);
  mem_release(rec.saved_image);
  VAL_BUF::free(&own_position);
  VAL_BUF::free(&rec.start_position);
  for (VAL_BUF& v : rec.lock_positions) VAL_BUF::free(&v);
}

namespace {

// The lists of cursors the thread's views freed, their room kept for the
// next cursors made (a record buffer past kRoomValuesMax is let go).
struct CRSR_ROOM {
  // These mirror the list members of VIEW_CRSR. A list added there needs a line in both swap_with
  // and clear, or its storage will not be reused or will carry old entries into another cursor.
  std::vector<int32_t> fields;
  std::vector<uint8_t> in_view, flags, values, status, changed;
  std::vector<VIEW_SEG> bounded, locate, range;
  std::vector<FM_SEG_ITEM> seg_items, from_items, to_items;

  // Swaps every list with c's.
  void swap_with(VIEW_CRSR& c) {
    fields.swap(c.fields);
    in_view.swap(c.in_view);
    flags.swap(c.flags);
    values.swap(c.values);
    status.swap(c.status);
    changed.swap(c.changed);
    bounded.swap(c.bounded);
    locate.swap(c.locate);
    range.swap(c.range);
    seg_items.swap(c.seg_items);
    from_items.swap(c.from_items);
    to_items.swap(c.to_items);
  }
  void clear() {
    fields.clear();
    in_view.clear();
    flags.clear();
    values.clear();
    status.clear();
    changed.clear();
    bounded.clear();
    locate.clear();
    range.clear();
    seg_items.clear();
    from_items.clear();
    to_items.clear();
  }
};
// At most four sets of lists are kept per thread; the lists of further deleted cursors are freed
// with them.
constexpr std::size_t kRoomCursors = 4;
constexpr std::size_t kRoomValuesMax = 64 * 1024;
thread_local std::vector<CRSR_ROOM> t_room;

}  // namespace

VIEW_CRSR* view_crsr_new() {
  auto* c = new VIEW_CRSR;
  if (!t_room.empty()) {
    // The kept lists were cleared when they were stored, so the new cursor starts with empty lists
    // that merely have capacity.
    t_room.back().swap_with(*c);
    t_room.pop_back();
  }
  return c;
}

void view_crsr_delete(VIEW_CRSR* c) {
  if (!c) return;
  if (t_room.size() < kRoomCursors) {
    t_room.emplace_back();
    CRSR_ROOM& r = t_room.back();
    // Swapping moves ownership of the storage without copying it, and clear then drops the entries
    // but keeps the capacity.
    r.swap_with(*c);
    r.clear();
    // clear does not shrink a vector, so the oversized buffer is given up by swapping with an
    // empty temporary. A 100,000 byte buffer goes, one of 65,536 bytes stays.
    if (r.values.capacity() > kRoomValuesMax) std::vector<uint8_t>().swap(r.values);
  }
  // Its record's pointers into the lists stay valid until it is gone.
  delete c;
}

// Maps a zero-based column of the table to its place in the cursor's field list. The first match
// wins, and -1 means the cursor does not carry the column.
int32_t VIEW_CRSR::slot_of(int32_t position) const {
  for (std::size_t i = 0; i < fields.size(); ++i)
    if (fields[i] == position) return static_cast<int32_t>(i);
  return -1;
}

namespace {
// The data layer's items of a list, made in out (its room kept from the
// cursor before); null for an empty list.
FM_SEG_ITEM* items_of(const std::vector<VIEW_SEG>& list, std::vector<FM_SEG_ITEM>& out) {
  out.clear();
  for (const VIEW_SEG& s : list)
    // An exact entry bounds both ends with one value.
    out.push_back(FM_SEG_ITEM{s.slot, s.from, static_cast<uint8_t>(s.from == 2 ? 0 : (s.to ? 1 : 0)), {0, 0}});
  // The pointer is taken after the last push_back, since growth moves the items. It stays good
  // until out is next changed, so out has to live as long as the record uses it.
  return out.empty() ? nullptr : out.data();
}
}  // namespace

uint64_t view_layout_serial() { return t_layout_serial; }

void VIEW_CRSR::layout_build() {
  ++t_layout_serial;
  // The record points straight into fields, so any later change to that list calls for another
  // layout_build.
  rec.field_count = static_cast<int32_t>(fields.size());
  rec.field_list = fields.empty() ? nullptr : fields.data();
  rec_layout_build(&rec);
  // values_len is read after rec_layout_build has run on the new field list. At least one byte is
  // allotted so that the record's pointer is not null even with no fields.
  values.assign(static_cast<std::size_t>(rec.values_len > 0 ? rec.values_len : 1), 0);
  rec.values = values.data();
  // The extra entry, here and in changed, keeps data() non-null for an empty field list.
  status.assign(fields.size() + 1, 0);
  // A fetch sets each field's NULL flag in the status bytes, and a write
  // stores NULL where one is set.
  rec.nulls = status.data();
  // Every field starts out marked as changed.
  changed.assign(fields.size() + 1, 1);
  rec.changed = changed.data();
}

void VIEW_CRSR::position_renew(const VAL_BUF* old_pos, const VAL_BUF* new_pos) {
  // Acts only if the cursor still stands on old_pos; a cursor that has moved elsewhere is left
  // alone.
  if (!rec.position || !VAL_BUF::equal(rec.position, old_pos)) return;
  // The first lock position equal to the old one follows the row, and the search stops there.
  for (VAL_BUF* b : {&rec.lock_positions[0], &rec.lock_positions[1]})
    if (VAL_BUF::equal(b, old_pos)) {
      VAL_BUF::assign(b, new_pos);
      break;
    }
  // Assigned last, so the comparisons above still see the old value even if old_pos is the
  // record's own position.
  VAL_BUF::assign(rec.position, new_pos);
}

void VIEW_CRSR::lists_commit() {
  // The buffers are freed while the record still describes the old lists, and allocated again once
  // the new pointers and counts are in place. Keep this order when adding a list.
  keyseg_bufs_free(&rec);
  rec.segs = items_of(bounded, seg_items);
  rec.seg_count = static_cast<int32_t>(bounded.size());
  rec.range_from = items_of(locate, from_items);
  rec.range_from_count = static_cast<int32_t>(locate.size());
  rec.range_to = items_of(range, to_items);
  rec.range_to_count = static_cast<int32_t>(range.size());
  keyseg_bufs_alloc(&rec);
}

// ---- the view ----

TASK_VIEW::TASK_VIEW(const VIEW_DEF* d, VIEW_EVAL* e, FM_CTX* f, RANGES_ROOM* room) : def(d), eval(e), fm(f) {
  VAL_BUF::setup(&position, VAL_BUF_INLINE);
  VAL_BUF::setup(&saved_position, VAL_BUF_INLINE);
  if (room) {
    // Empty lists: the resize makes every entry fresh.
    ranges.swap(room->ranges);
    ranges2.swap(room->ranges2);
    ranges.clear();
    ranges2.clear();
  }
  // One entry per task field in both lists, so they are indexed by field number as def->fields is.
  ranges.resize(def->fields.size());
  ranges2.resize(def->fields.size());
}

void TASK_VIEW::ranges_room_give(RANGES_ROOM& room) {
  // The values are released here and just the vectors' capacity is handed over. The view's lists
  // are left empty, so its destructor has nothing more to release in them.
  for (RANGE_VAL& r : ranges) range_val_release(&r);
  for (RANGE_VAL& r : ranges2) range_val_release(&r);
  ranges.clear();
  ranges2.clear();
  room.ranges.swap(ranges);
  room.ranges2.swap(ranges2);
}

TASK_VIEW::~TASK_VIEW() {
  // The cursors are released before the positions and ranges below are freed. A quiet view skips
  // this step.
  if (!quiet) view_crsrs_release('n');
  for (RANGE_VAL& r : ranges) range_val_release(&r);
  for (RANGE_VAL& r : ranges2) range_val_release(&r);
  for (RANGE_VAL& r : locate_own) range_val_release(&r);
  view_entered_ranges_clear();
  VAL_BUF::free(&position);
  VAL_BUF::free(&saved_position);
}

void TASK_VIEW::trace(const char* fmt, ...) const {
  if (!flwmtr_active()) return;
  char line[256];
  va_list ap;
  va_start(ap, fmt);
  // A longer message is cut to 255 characters plus the terminator.
  std::vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  // The finished line goes through "%s" so that a percent sign in it is not read as a format.
  flwmtr_msg(nullptr, "%s", line);
}

FM_OPEN_FILE* TASK_VIEW::source_table(int32_t n) const {
  // Source numbers used throughout: negative is the virtual table, 0 the main table, and n from 1
  // up is link n - 1. With two links, 2 gives link(1) and 3 gives null.
  if (n < 0) return def->virtual_table;
  if (n == 0) return def->main_table;
  return n <= link_count() ? link(n - 1).table : nullptr;
}
DSRC_DEF* TASK_VIEW::source_def(int32_t n) const {
  FM_OPEN_FILE* t = source_table(n);
  return t ? t->def : nullptr;
}

const FLD_DEF* TASK_VIEW::field_def(int32_t f) const {
  const VIEW_FIELD& vf = field(f);
  const DSRC_DEF* d = source_def(vf.kind == 'V' ? -1 : vf.source);
  // VIEW_FIELD columns count from 1, the definition's array from 0. Column 0 becomes -1 and yields
  // null, as does a column past field_count.
  const int32_t p = vf.column - 1;
  return d && d->fields && p >= 0 && p < d->field_count ? d->fields + p : nullptr;
}

bool TASK_VIEW::link_joins(int32_t l) const {
  // A link with condition letter 'R' joins whatever its active mark says; others join only while
  // marked active.
  return def->joins(l) && (link(l).cond_letter == 'R' || link_active[static_cast<std::size_t>(l)] != 0);
}

int TASK_VIEW::view_fetch_word_ok() const {
  // Returns 0 if a guard expression exists or a virtual field of source 0 has a range bound,
  // otherwise 1.
  if (def->fetch_guard_expr && def->fetch_guard_len > 0) return 0;
  for (const VIEW_FIELD& f : def->fields)
    if (f.kind == 'V' && f.source == 0 && (f.range_from || f.range_to)) return 0;
  return 1;
}

int TASK_VIEW::locate_crsr_needed() const {
  // Used where an existing main cursor is kept and crsr_build does not run to report the need. It
  // excludes task kind 'B', while crsr_build answers 1 just for kinds 'O' and 'R'.
  if (def->task_kind == 'B') return 0;
  for (const VIEW_FIELD& f : def->fields)
    if (f.kind == 'R' && f.source == 0 && (f.locate_from || f.locate_to)) return 1;
  return 0;
}

int32_t TASK_VIEW::view_field_count(int32_t n, char kind) const {
  int32_t c = 0;
  // n matters for kind 'R' alone; for 'V' every virtual field is counted whatever its source.
  for (const VIEW_FIELD& f : def->fields)
    if (f.kind == kind && (kind != 'R' || f.source == n)) ++c;
  return c;
}

void TASK_VIEW::crsr_mark_view_fields(VIEW_CRSR* c, int32_t n) {
  // Tells fields the task itself selects from those crsr_build added because the key needs them.
  // With fields {4, 0, 2} where 2 came from the key, the marks are 1, 1, 0.
  c->in_view.assign(c->fields.size(), 0);
  for (std::size_t i = 0; i < c->fields.size(); ++i)
    for (const VIEW_FIELD& f : def->fields)
      if (f.kind == 'R' && f.source == n && f.column - 1 == c->fields[i]) c->in_view[i] = 1;
}

int TASK_VIEW::crsr_build(VIEW_CRSR** slot, int32_t n, FM_OPEN_FILE* table, int second) {
  const char kind = n == -1 ? 'V' : 'R';
  const int32_t src = n == -1 ? 0 : n;
  int result = 0;
  // Any cursor already in the slot is destroyed first, so pointers to it, or into its buffers,
  // must not be kept across this call.
  view_crsr_delete(*slot);
  auto* c = view_crsr_new();
  *slot = c;
  c->source = n;
  c->second = second;
  c->rec.open_table = table;
  // A task that verifies its records in multi-user mode has the data layer
  // check, at each update and delete, that the row is still as the task
  // read it (the fields it changes).
  c->rec.check_letter = n >= 0 && def->lock_letter != 'M' && view_multi_user() ? 'U' : 'N';
  // The fields of the source, in task field order.
  for (const VIEW_FIELD& f : def->fields) {
    if (f.kind != kind || (kind == 'R' && f.source != src)) continue;
    c->fields.push_back(f.column - 1);
    // The result asks the caller for a second main cursor: some main field of an 'O' or 'R' task
    // has a locate bound. Building the second cursor itself leaves it 0.
    if (n == 0 && !second && (def->task_kind == 'O' || def->task_kind == 'R') && (f.locate_from || f.locate_to))
      result = 1;
  }
  // Key and direction.
  int32_t key_number;
  if (n > 0) {
    // Keys count from 1 in the definition and from 0 in the record. Key 1 becomes 0, and key 0
    // becomes -1, which is turned into 0xFF, no key, below.
    key_number = link(n - 1).key - 1;
    c->direction = link(n - 1).direction;
  } else if (n == -1) {
    key_number = 0xFF;
    c->direction = def->main_dir;
  } else {
    key_number = key - 1;
    c->direction = def->main_dir;
  }
  if (key_number < 0) key_number = 0xFF;
  const DSRC_DEF* d = table ? table->def : nullptr;
  // Key columns the task did not select are appended so the record carries the whole key. Fields
  // {4, 0} with a key on columns 0 and 2 become {4, 0, 2}; slot_of keeps 0 from being added twice.
  if (key_number != 0xFF && !def->sql_result() && d && d->keys && key_number < d->key_count) {
    const KEY_DEF& k = d->keys[key_number];
    for (int32_t s = 0; s < k.seg_count; ++s) {
      const int32_t si = k.first_seg + s;
      if (!d->segs || si < 0 || si >= d->seg_count) continue;
      const int32_t pos = d->segs[si].field;
      if (pos >= 0 && c->slot_of(pos) < 0) c->fields.push_back(pos);
    }
  }
  c->flags.assign(c->fields.size(), 0);
  // The table and what the task may do with it.
  bool writable = false;
  // A second cursor leaves this false, so it loses its update, delete and insert options below.
  if (second) {
    c->direction = def->second_dir;
  } else {
    const int32_t ref = kind == 'R' ? (n > 0 ? link(n - 1).table_ref : def->main_ref) : 0;
    const VIEW_TABLE* t = kind == 'R' ? def->table(ref) : nullptr;
    if (t) {
      if (t->access == 'W' && t->open != 'D') {
        // Deleting is for the main table alone. Inserting is also granted to links of kind 'W' or
        // 'A'; other writable links may just update.
        if (n == 0) c->rec.options.set_flag(OPT_DELETE); else c->rec.options.reset_flag(OPT_DELETE);
        c->rec.options.set_flag(OPT_UPDATE);
        const char lk = n > 0 ? link(n - 1).kind : 0;
        if (n == 0 || lk == 'W' || lk == 'A') c->rec.options.set_flag(OPT_INSERT); else c->rec.options.reset_flag(OPT_INSERT);
        writable = true;
      }
      c->share = trans_letter == 'P' ? 'N' : t->share;
      // The key is dropped after its columns joined the field list, so they are still fetched
      // although the record names no key.
      if (view_dbms_b(d) && t->open == 'R') key_number = 0xFF;
    }
  }
  const bool ordinary = d && (d->access_letter == 'N' || d->access_letter == 0);
  // Takes back whatever was granted above when the table is not writable or not of ordinary
  // access, the transaction letter is 'O', or the cursor is virtual.
  if (!writable || !ordinary || trans_letter == 'O' || n == -1)
    for (uint8_t o : {OPT_UPDATE, OPT_DELETE, OPT_INSERT}) c->rec.options.reset_flag(o);
  c->rec.key_index = static_cast<uint8_t>(key_number);
  c->rec.cursor_letter = static_cast<uint8_t>(c->direction);
  // The record layout over the field list.
  c->layout_build();
  crsr_mark_view_fields(c, src);
  // These start cleared on each build; view_cursors_prepare sets the ones the task kind or link
  // calls for afterwards, so it must do so after crsr_build.
  for (uint8_t o : {OPT_KEY_OP, OPT_START_POS, OPT_ONE_RECORD}) c->rec.options.reset_flag(o);
  c->control_word = 0;
  if (view_dbms_b(d)) c->rec.options.set_flag(OPT_10); else c->rec.options.reset_flag(OPT_10);
  if (second) c->rec.options.set_flag(OPT_NO_CACHE); else c->rec.options.reset_flag(OPT_NO_CACHE);
  if (trans_letter == 'D') c->rec.options2.reset_flag(OPT2_NO_TRANS); else c->rec.options2.set_flag(OPT2_NO_TRANS);
  c->rec.options2.reset_flag(OPT2_NO_CACHE);
  if (second) {
    c->rec.blob_count = 0;
    c->rec.cache_handle = -1;
  } else {
    // 0 is an undecided state: link_key_check and view_cache_words_set later turn it into -1 or 1,
    // or leave it.
    c->rec.cache_handle = 0;
  }
  c->sql_slot = -1;
  // A position of its own until the view gives it one.
  const uint32_t plen = d ? static_cast<uint32_t>(dsrc_def_position_len(d)) : VAL_BUF_INLINE;
  VAL_BUF::setup(&c->own_position, plen);
  // A link's cursor is pointed at the link's own key buffer later; own_position is still freed by
  // the cursor's destructor.
  c->rec.position = &c->own_position;
  return result;
}

// Sets out to 0 if exact values cover every segment of the link's key, else to -1. For a
// two-segment key with one column bound, matched is 1, less than 2, so out is -1. The return value
// is 0 only if a virtual field of the link has a bound.
int TASK_VIEW::link_key_check(int32_t l, int32_t* out) {
  const VIEW_LINK& lk = link(l);
  const DSRC_DEF* d = source_def(l + 1);
  const int32_t k = lk.key;
  *out = k > 0 ? 0 : -1;
  int32_t bound = 0, matched = 0;
  for (int32_t i = 0; i < lk.field_count; ++i) {
    const VIEW_FIELD& f = field(lk.first_field + i);
    if (f.kind == 'V') {
      if (f.locate_from || f.locate_to || f.range_from || f.range_to) {
        *out = -1;
        return 0;
      }
      continue;
    }
    // Differing from and to expressions mean a range or a half-open bound, which cannot pin the
    // link to one key value.
    if (f.locate_from != f.locate_to) {
      *out = -1;
    } else if (f.locate_from != 0) {
      // A conditional range does not count as an exact value even though both ends name the same
      // expression.
      if (eval && eval->is_cndrange(f.locate_from)) {
        *out = -1;
      } else {
        ++bound;
        if (*out == 0 && d && d->keys && k - 1 < d->key_count) {
          const KEY_DEF& kd = d->keys[k - 1];
          for (int32_t s = 0; s < kd.seg_count; ++s)
            if (d->segs[kd.first_seg + s].field == f.column - 1) {
              ++matched;
              break;
            }
        }
      }
    }
  }
  // With no field bound exactly, the key cannot pick out a record.
  if (bound == 0) *out = -1;
  if (*out == 0 && d && d->keys && k - 1 < d->key_count && d->keys[k - 1].seg_count > matched) *out = -1;
  return 1;
}

void TASK_VIEW::view_cursors_prepare(char letter) {
  // With 'r' the cursors are marked to outlive a close, unless a test below sets release_on_close
  // back to 1.
  const bool reuse = letter == 'r';
  join_cond_ok_.clear();
  join_crit_.clear();
  int second = 0;
  int main_prepared = 0;
  if (!main) {
    main = new MAIN_VIEW;
    main->release_on_close = reuse ? 0 : 1;
    main->opened = 0;
    join_defined = 0;
    VAL_BUF::setup(&main->position, VAL_BUF_INLINE);
    main->position.is_null = 1;
  }
  if (!main->opened && def->has_main()) {
    FM_OPEN_FILE* t = def->main_table;
    trace(" Preparing main crsr , db - %d", t->def ? static_cast<int>(t->def->number) : 0);
    if (reuse && (t->open_count == 0 || def->key_expr)) main->release_on_close = 1;
    // A key entered at run time, 0 or higher, takes the place of the task's own. It must be set
    // before crsr_build, which reads it for the main cursor.
    key = entered_key >= 0 ? entered_key : def->key;
    // An SQL result keeps the main cursor it already has. main_prepared then stays 0, so the main
    // cursor is not counted again towards the join.
    if (def->sql_result() && main->main) {
      second = locate_crsr_needed();
    } else {
      second = crsr_build(&main->main, 0, t, 0);
      main_prepared = 1;
    }
    if (second) crsr_build(&main->second, 0, t, 1);
    VIEW_CRSR* m = main->main;
    switch (def->task_kind) {
      case 'O':
      case 'R': {
        m->kind_word = 1;
        const VIEW_TABLE* te = def->table(def->main_ref);
        if (!def->sql_result() && !(te && te->open == 'R')) m->rec.options.set_flag(OPT_KEY_OP);
        else m->rec.options.reset_flag(OPT_KEY_OP);
        m->rec.options.set_flag(OPT_START_POS);
        main->fetch_word_ok = view_fetch_word_ok();
        if (main->second) main->second->rec.options.set_flag(OPT_START_POS);
        break;
      }
      case 'B':
        m->kind_word = 2;
        if (def->sort_allowed != 'N' || def->reposition != 'N' || def->position_expr)
          m->rec.options.set_flag(OPT_START_POS);
        break;
      default:
        m->rec.options.set_flag(OPT_START_POS);
        main->fetch_word_ok = view_fetch_word_ok();
        if (main->second) main->second->rec.options.set_flag(OPT_START_POS);
        break;
    }
  }
  if (!main->opened && def->virtual_table && view_field_count(0, 'V') > 0) {
    crsr_build(&main->virt, -1, def->virtual_table, 0);
    trace(" Preparing Virtual crsr");
  }
  bool fresh = false;
  // Link records are made once per view; later calls find the vector filled and rebuild just the
  // cursors of links not yet open.
  if (links.empty() && link_count() > 0) {
    links.resize(static_cast<std::size_t>(link_count()));
    link_active.assign(links.size(), 1);
    link_active_saved.assign(links.size(), 1);
    fresh = true;
  }
  int32_t joined = 0;
  for (int32_t k = 1; k <= link_count(); ++k) {
    LINK_VIEW& lv = links[static_cast<std::size_t>(k - 1)];
    const VIEW_LINK& lk = link(k - 1);
    if (fresh) {
      VAL_BUF::setup(&lv.key, VAL_BUF_INLINE);
      lv.key.is_null = 1;
      VAL_BUF::setup(&lv.saved_key, VAL_BUF_INLINE);
      lv.saved_key.is_null = 1;
      lv.release_on_close = reuse ? 0 : 1;
      lv.opened = 0;
    }
    FM_OPEN_FILE* t = lk.table;
    if (!lv.opened && t) {
      trace(" Preparing crsr %d, db - %d", k, t->def ? static_cast<int>(t->def->number) : 0);
      if (reuse && t->open_count == 0) lv.release_on_close = 1;
      crsr_build(&lv.crsr, k, t, 0);
      // The key buffer is set up again at the position length of the link's table, then marked
      // null until a record is found.
      VAL_BUF::free(&lv.key);
      VAL_BUF::setup(&lv.key, t->def ? static_cast<uint32_t>(dsrc_def_position_len(t->def)) : VAL_BUF_INLINE);
      lv.key.is_null = 1;
      // Positions of this cursor now land in lv.key, so links must not be resized while the cursor
      // is in use.
      lv.crsr->rec.position = &lv.key;
      lv.crsr->rec.options.set_flag(OPT_ONE_RECORD);
      lv.fetch_word_ok = link_key_check(k - 1, &lv.crsr->rec.cache_handle);
      lv.crsr->kind_word = def->task_kind == 'O' || def->task_kind == 'R' ? 1 : 2;
      if (def->joins(k - 1)) ++prepared_join;
    }
    if (def->joins(k - 1)) ++joined;
  }
  // The main cursor counts as one member of the join. Two joined links give 3, matched by
  // prepared_join once both link cursors and the main one have been built.
  if (joined > 0) ++joined;
  if (main_prepared && joined > 0) ++prepared_join;
  for (uint8_t& b : link_active) b = 1;
  // The join is prepared only when every member has been, and not again once it is defined.
  if (joined > 0 && joined == prepared_join && !join_defined) {
    trace(" Preparing join");
    join_crsr_prepare(&join, 0);
    join->kind_word = main->main ? main->main->kind_word : 0;
    if (second) {
      join_crsr_prepare(&join2, 1);
      join2->kind_word = join->kind_word;
    }
  }
}

void TASK_VIEW::view_cache_words_set(int flag) {
  const bool joined = view_is_joined();
  if (flag) {
    // Picks the cursor that reads the main rows, the join's or the main one, and leaves it alone
    // if it is already defined or open.
    VIEW_CRSR* c = joined ? (join_defined ? nullptr : join) : (main && !main->opened && main->main ? main->main : nullptr);
    if (c) {
      if (def->task_kind == 'B') {
        c->rec.cache_handle = -1;
      } else {
        // 'T' takes the main data file's default letter.
        const char letter = view_cache_letter(static_cast<uint8_t>(def->cache_letter),
                                              def->main_table && def->main_table->def ? def->main_table->def->option_letter : 0);
        c->rec.cache_handle = letter == 'D' || trans_letter == 'D' || trans_letter == 'N' ? 1 : -1;
      }
    }
    // In a joined view the main cursor's own record does not use the cache.
    if (joined && main && main->main) main->main->rec.cache_handle = -1;
  }
  for (int32_t l = 0; l < static_cast<int32_t>(links.size()); ++l) {
    LINK_VIEW& lv = links[static_cast<std::size_t>(l)];
    if (lv.opened || !lv.crsr) continue;
    // Needs the word link_key_check left there, so this runs after view_cursors_prepare.
    lv.crsr->rec.cache_handle =
        def->joins(l) ? -1 : link_cache_word_set(link(l).table_ref, lv.crsr->rec.cache_handle);
  }
}

int32_t TASK_VIEW::link_cache_word_set(int32_t ref, int32_t current) const {
  // -1 means the link's key is not fully bound, and even cache letter 'Y' does not override it.
  // From 0, 'Y' gives 1, 'N' gives -1 and any other letter keeps 0.
  if (current == -1) return -1;
  const VIEW_TABLE* t = def->table(ref);
  if (!t || t->cache == 'N') return -1;
  if (t->cache == 'Y') return 1;
  return current;
}
