// The sorts of a task's view: key sorts and table sorts.
#include "rt/view/task_sort.h"

#include <algorithm>
#include <cstring>

#include "base/core/byte_codec.h"
#include "base/core/memory.h"
#include "base/hooks/prof.h"
#include "fm/ctx/datafile.h"
#include "fm/def/key_flags.h"
#include "fm/gw/dbms_table.h"
#include "rt/view/task_view.h"
#include "rt/view/view_util.h"

namespace {

// Sort segment flag: the size covers the whole field.
constexpr uint8_t SORT_WHOLE = 0x02;

// The main cursor of a view with a main source, else null.
VIEW_CRSR* main_crsr(const TASK_VIEW& v) {
  return v.def && v.def->has_main() && v.main ? v.main->main : nullptr;
}

DSRC_DEF* main_def(const TASK_VIEW& v) {
  VIEW_CRSR* m = main_crsr(v);
  return m && m->rec.open_table ? m->rec.open_table->def : nullptr;
}

// A field that a key of the main source can order by: a real field of the
// main source that is no large object.
bool keyable(const TASK_VIEW& v, int32_t f) {
  if (f < 0 || f >= v.field_count()) return false;
  const VIEW_FIELD& vf = v.field(f);
  if (vf.kind != 'R' || vf.source != 0) return false;
  const FLD_DEF* d = v.field_def(f);
  return d && d->attribute != 'M' && d->attribute != 'O' && d->attribute != 'B';
}

// Appends a key with one segment per sort segment on the main source's
// columns; its 1-based number.
int32_t temp_key_add(DSRC_DEF* def, const TASK_VIEW& v, const std::vector<SORT_SEG>& list, bool unique) {
  const int32_t n = static_cast<int32_t>(list.size());
  const int32_t k = def->key_count;
  const int32_t first = def->seg_count;
  def->keys = static_cast<KEY_DEF*>(mem_block_resize(def->keys, static_cast<int32_t>(sizeof(KEY_DEF)) * (k + 1)));
  def->segs = static_cast<KEY_SEG*>(mem_block_resize(def->segs, static_cast<int32_t>(sizeof(KEY_SEG)) * (first + n)));
  KEY_DEF& key = def->keys[k];
  std::memset(&key, 0, sizeof key);
  key.number = static_cast<uint32_t>(++def->last_key_number);
  key.flags = SORT_KEY_TEMP | (unique ? 0u : KEY_ALLOWS_DUPLICATES) |
              ((dbms_entry(def->dbms)->flags & DBMS_FLAG_NO_DESCENDING) ? 0u : KEY_READS_BOTH_WAYS);
  key.first_seg = static_cast<int16_t>(first);
  key.seg_count = static_cast<int16_t>(n);
  for (int32_t i = 0; i < n; ++i) {
    const SORT_SEG& s = list[static_cast<std::size_t>(i)];
    KEY_SEG& seg = def->segs[first + i];
    std::memset(&seg, 0, sizeof seg);
    seg.field = v.field(s.field).column - 1;
    seg.length = s.size;
    seg.flags = s.flags & SORT_DESCENDING ? SEG_DESCENDING : 0;
  }
  def->key_count = k + 1;
  def->seg_count = first + n;
  return k + 1;
}

}  // namespace

void task_sorts_from_def(TASK_SORTS& s, const uint8_t* entries, int32_t count, int32_t field_count) {
  s.list.clear();
  for (int32_t i = 0; entries && i < count; ++i) {
    const uint8_t* e = entries + 12 * i;
    const int32_t f = bytes::get_le32s(e + 4);
    // A segment naming no field of the task takes no part.
    if (f < 1 || f > field_count) continue;
    const uint8_t flags = e[9];
    s.list.push_back(SORT_SEG{f - 1, static_cast<uint8_t>(flags & SORT_WHOLE ? 0 : e[8]), flags});
  }
  s.pending = !s.list.empty();
}

void task_sorts_open(TASK_SORTS& s, TASK_VIEW& v) {
  const DSRC_DEF* d = main_def(v);
  s.own_keys = d ? d->key_count : -1;
  s.key_before = v.key;
}

int32_t view_key_apply(TASK_VIEW& v, int32_t key) {
  VIEW_CRSR* m = main_crsr(v);
  if (!m || !v.fm) return 0;
  const uint8_t index = key > 0 ? static_cast<uint8_t>(key - 1) : 255;
  for (VIEW_CRSR* c : {m, v.main->second}) {
    if (!c || !c->table_open) continue;
    v.fm->fm_exec('e', &c->rec, 1);
    v.fm->fm_exec('r', &c->rec, 1);
    c->table_open = 0;
    c->rec.key_index = index;
    int32_t r = v.fm->fm_exec('p', &c->rec, 1);
    if (r != 0) return r;
    c->table_open = 1;
    c->rec.position = &v.main->position;
    r = v.fm->fm_exec('b', &c->rec, 1);
    if (r != 0) return r;
  }
  v.main->saved_cache = m->rec.cache_handle;
  v.key = key;
  v.keys_saved.clear();
  return 0;
}

bool task_sort_unique(const TASK_SORTS& s, const TASK_VIEW& v) {
  const DSRC_DEF* d = main_def(v);
  if (!d || !d->keys || !d->segs) return false;
  // The main source's columns the sort segments are on.
  std::vector<int32_t> cols;
  for (const SORT_SEG& g : s.list)
    if (keyable(v, g.field)) cols.push_back(v.field(g.field).column - 1);
  const int32_t own = s.own_keys >= 0 ? std::min(s.own_keys, d->key_count) : d->key_count;
  for (int32_t k = 0; k < own; ++k) {
    const KEY_DEF& key = d->keys[k];
    if ((key.flags & KEY_ALLOWS_DUPLICATES) || key.seg_count < 1) continue;
    bool all = true;
    for (int32_t i = 0; i < key.seg_count && all; ++i) {
      const int32_t si = key.first_seg + i;
      all = si >= 0 && si < d->seg_count && std::find(cols.begin(), cols.end(), d->segs[si].field) != cols.end();
    }
    if (all) return true;
  }
  return false;
}

int task_sort_by_key(TASK_SORTS& s, TASK_VIEW& v, bool unique, int32_t* out, int no_change) {
  DSRC_DEF* d = main_def(v);
  if (!d || s.list.empty() || v.def->sql_result() || s.key_sort_barred) return 0;
  const DBMS_ENTRY* e = dbms_entry(d->dbms);
  if (!e || dbms_is_b(e)) return 0;
  if (e->max_key_segments > 0 && static_cast<int32_t>(s.list.size()) > e->max_key_segments) return 0;
  // A joined view orders by its main table's key: the link fields go
  // through a table sort.
  if (v.join_count > 0) return 0;
  for (const SORT_SEG& g : s.list)
    if (!keyable(v, g.field)) return 0;
  if (no_change) {
    *out = 0;
    return 1;
  }
  if (s.key_sorts == 0) s.key_before = v.key;
  const int32_t key = temp_key_add(d, v, s.list, unique);
  ++s.key_sorts;
  s.stack.push_back(nullptr);
  *out = view_key_apply(v, key);
  return 1;
}

SORT_TABLE* task_sort_current(const TASK_SORTS& s) { return s.stack.empty() ? nullptr : s.stack.back(); }

int32_t task_sort_run(TASK_SORTS& s, TASK_VIEW& v, const SORT_ENV& env, int mode) {
  PROF_SPAN measured(PROF_SORT);
  if (s.list.empty() || !main_crsr(v)) {
    s.pending = false;
    return 0;
  }
  const bool unique = task_sort_unique(s, v);
  int32_t r = 0;
  if (task_sort_by_key(s, v, unique, &r, mode)) {
    if (r != 0 && mode == 0) task_sorts_remove(s, v, 1);
  } else {
    SORT_TABLE* t = nullptr;
    r = SORT_TABLE::run(v, s.list, env, &t);
    if (r == 0) {
      s.stack.push_back(t);
      if (v.main) v.main->position.is_null = 1;
      v.position.is_null = 1;
    }
  }
  // A sort that failed stays pending: a later pass does not read unsorted.
  if (r == 0) s.pending = false;
  return r;
}

void task_sorts_remove(TASK_SORTS& s, TASK_VIEW& v, int32_t count) {
  for (; count > 0 && !s.stack.empty(); --count) {
    SORT_TABLE* t = s.stack.back();
    s.stack.pop_back();
    if (t) {
      SORT_TABLE::free(t);
      continue;
    }
    --s.key_sorts;
    DSRC_DEF* d = main_def(v);
    // The newest temporary key is dead; the view goes back to the key of
    // the key sort before it, or to the key before the sorts.
    const int32_t dead = s.own_keys + s.key_sorts;
    if (d && dead >= 0 && dead < d->key_count) d->keys[dead].flags |= SORT_KEY_DEAD;
    view_key_apply(v, s.key_sorts > 0 ? dead : s.key_before);
  }
}

void sort_keys_strip(DSRC_DEF* def, int32_t own_keys) {
  if (!def || own_keys < 0 || def->key_count <= own_keys || !def->keys) return;
  int32_t first_seg = def->seg_count;
  for (int32_t k = own_keys; k < def->key_count; ++k) first_seg = std::min<int32_t>(first_seg, def->keys[k].first_seg);
  def->last_key_number -= def->key_count - own_keys;
  def->key_count = own_keys;
  if (first_seg >= 0 && first_seg < def->seg_count) def->seg_count = first_seg;
}

void task_sorts_close(TASK_SORTS& s, TASK_VIEW& v) {
  task_sorts_remove(s, v, static_cast<int32_t>(s.stack.size()));
  sort_keys_strip(main_def(v), s.own_keys);
  s.list.clear();
  s.pending = false;
}

void sort_rows_write(TASK_SORTS& s, TASK_VIEW& v, char m, const VAL_BUF* position, int flag) {
  for (SORT_TABLE* t : s.stack)
    if (t) t->row_write(v, m, position, flag);
}
