// The page of screen rows of an online task and the moves over the view's
// records: rows shown and current row, the row keys, the moves by row and
// by page, the fills of the page from the position cache or the view, the
// row of a new record and the page after a delete.
#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "props/field/fld_def.h"
#include "fm/def/dsrc_def.h"
#include "rt/view/sort_table.h"
#include "rt/event/event_ctx.h"
#include "rt/loop/online.h"
#include "rt/view/pos_cache.h"
#include "rt/view/task_view.h"

namespace {

const LOOP_SCREENS_SERVICES& SC() { return loop_screens_services(); }
const LOOP_WINDOW_SERVICES& W() { return loop_window_services(); }

void key_copy(VAL_BUF& dst, const VAL_BUF& src) { loop_key_copy(dst, src); }

// VAL_BUF::equal, inline for the searches of every record a fill reads.
bool key_equal(const VAL_BUF& a, const VAL_BUF& b) {
  return !a.is_null && !b.is_null && a.size == b.size && a.tag == b.tag && std::memcmp(a.data(), b.data(), a.size) == 0;
}

}  // namespace

bool ONLINE_TASK::scan_open(int backward, const VAL_BUF& key) {
  if (sort_table) return sort_table->open_at(*view, backward, &key) == 0;
  return view->view_open_at(0, backward, &key) == 0;
}

bool ONLINE_TASK::scan_next() {
  if (!sort_table) return view->view_scan_run() != 0;
  if (sort_table->next(*view)) {
    view->exit_code = 0;
    return true;
  }
  const int32_t code = sort_table->last_code();
  view->exit_code = code == 0 || code == VIEW_END ? VIEW_END : code;
  return false;
}

void ONLINE_TASK::scan_close() {
  if (sort_table) sort_table->close(*view);
  else view->view_cursor_close();
}

void loop_key_copy(VAL_BUF& dst, const VAL_BUF& src) {
  if (dst.size != src.size) {
    VAL_BUF::free(&dst);
    VAL_BUF::setup(&dst, src.size);
  }
  VAL_BUF::assign(&dst, &src);
  dst.is_null = src.is_null;
}

VAL_BUF& ONLINE_TASK::position() {
  static thread_local VAL_BUF none{};
  if (view) return view->position;
  none.is_null = 1;
  return none;
}

bool ONLINE_TASK::key_on_page(const VAL_BUF* key) const {
  if (key->is_null) return false;
  for (int32_t r = 0; r < rows_shown && r < static_cast<int32_t>(row_keys.size()); ++r)
    if (key_equal(row_keys[static_cast<std::size_t>(r)], *key)) return true;
  return false;
}

// ---- the position cache ----

int ONLINE_TASK::pos_cache_bypass(int strict) const {
  if (!has_main || !view) return 1;
  if (strict == 1 && cache_letter != 'N') return 0;
  if (has_index && (index_flags & 0x2)) return 0;
  if (dbms_caps & 0x4) return 1;
  if (!has_index) return 0;
  return (index_flags & 0x1) ? 0 : 1;
}

int ONLINE_TASK::pos_cache_at_edge(int backward) const {
  if (!cache || !has_main || cache_letter == 'N') return 0;
  return backward ? cache->has_first() : cache->has_last();
}

// The rows a move asks for lie within a page or two of the cache's current
// row: the search goes outward from it.
int32_t ONLINE_TASK::cache_index_of(const VAL_BUF* key) const {
  if (!cache || !key || key->is_null) return -1;
  const int64_t n = cache->rows();
  if (n == 0) return -1;
  const int64_t cur = cache->cur_row() >= 1 && cache->cur_row() <= n ? cache->cur_row() - 1 : n - 1;
  // Row r's position is its first cell.
  const POS_CACHE::PosElement* cells = cache->cells.data();
  const int64_t width = cache->columns + 1;
  auto at = [&](int64_t r) { return key_equal(cells[r * width].value, *key); };
  for (int64_t d = 0; d <= cur || cur + d < n; ++d) {
    if (cur + d < n && at(cur + d)) return static_cast<int32_t>(cur + d);
    if (d && cur - d >= 0 && at(cur - d)) return static_cast<int32_t>(cur - d);
  }
  return -1;
}

void ONLINE_TASK::cache_cur_set(const VAL_BUF* key) {
  const int32_t i = cache_index_of(key);
  if (i >= 0) cache->set_cur_row(static_cast<uint32_t>(i + 1));
}

void ONLINE_TASK::pos_cache_sync(const VAL_BUF* key) {
  if (!cache) return;
  cache_cur_set(key);
  scroll_pos = static_cast<int32_t>(cache->cur_row()) - (cur_row - 1) + (cache->has_first() ? 0 : 1);
}

// The record read past the cache's edge is new to it: the cache holds a
// stretch of the view's order and the read went on from its edge.
void ONLINE_TASK::pos_cache_edge_add(int backward) {
  if (!cache) return;
  if (backward) {
    cache->row_prepend(&position());
    pos_cache_move_row(1);
  } else {
    cache->row_append(&position());
    pos_cache_move_row(static_cast<int32_t>(cache->rows()));
  }
}

// The current key after the cache's current row: a created record shown
// below the row it was created after.
void ONLINE_TASK::pos_cache_cur_add() {
  if (!cache) return;
  cache->row_insert_after_cur(&position());
  pos_cache_move_row(static_cast<int32_t>(cache->cur_row()));
}

// Row `row` of the cache (1-based) has just received the current key: the
// key stands in one row only, so another row holding it goes, its client
// row id passing to `row`. When the current screen row shows the key, another
// screen row that also showed it goes from the page.
void ONLINE_TASK::pos_cache_move_row(int32_t row) {
  if (!cache || row < 1 || row > static_cast<int32_t>(cache->rows())) return;
  const VAL_BUF& key = position();
  const POS_CACHE::PosElement* cells = cache->cells.data();
  const int64_t width = cache->columns + 1;
  for (int32_t r = 1; r <= static_cast<int32_t>(cache->rows()); ++r) {
    if (r == row || !key_equal(cells[(r - 1) * width].value, key)) continue;
    const int32_t id = cache->row_id_at(r);
    cache->set_cur_row(static_cast<uint32_t>(r));
    cache->row_delete_cur();
    if (r < row) --row;
    if (id != POS_CACHE::NO_ROW_ID) cache->row_id_set(row, id);
    break;
  }
  cache->set_cur_row(static_cast<uint32_t>(row));
  const bool on_current = cur_row >= 1 && cur_row <= rows_shown && key_equal(row_keys[static_cast<std::size_t>(cur_row - 1)], key);
  for (int32_t r = 1; on_current && r <= rows_shown; ++r) {
    if (r == cur_row || !key_equal(row_keys[static_cast<std::size_t>(r - 1)], key)) continue;
    for (int32_t k = r; k < rows_shown; ++k)
      key_copy(row_keys[static_cast<std::size_t>(k - 1)], row_keys[static_cast<std::size_t>(k)]);
    row_keys[static_cast<std::size_t>(rows_shown - 1)].is_null = 1;
    --rows_shown;
    if (SC().rows_scroll) SC().rows_scroll(*this, r + 1, -1);
    if (r < cur_row) --cur_row;
    break;
  }
  scroll_pos = static_cast<int32_t>(cache->cur_row()) - (cur_row - 1) + (cache->has_first() ? 0 : 1);
}

void ONLINE_TASK::pos_cache_cur_drop() {
  if (cache) cache->row_delete_cur();
}

// The rows the cache named go, and with them the table's marks.
void ONLINE_TASK::pos_cache_reset() {
  if (W().marks_clear) W().marks_clear(*this);
  if (!cache) return;
  cache->clear();
  cache->set_first_last(0);
}

void ONLINE_TASK::pos_cache_first_last_forget(bool moved) {
  if (!moved || !reposition_after_modify || !cache || !cache_serves() || rows_shown < 1) return;
  const uint32_t at = cache->cur_row();
  if (at < 1 || at > cache->rows()) return;
  if (cur_row == 1 && at == 1) cache->set_has_first(0);
  if (cur_row == rows_shown && at == cache->rows()) cache->set_has_last(0);
}

void ONLINE_TASK::settled_position_take() {
  if (!cache || !cache_serves()) return;
  if (marking_kind != 1 && (marks.running || marks.finished) && marks.index >= 1 &&
      marks.index <= static_cast<int32_t>(marks.entries.size())) {
    key_copy(position(), marks.entries[static_cast<std::size_t>(marks.index - 1)]);
    return;
  }
  if (cache->cur_row() >= 1 && cache->cur_row() <= cache->rows()) key_copy(position(), *cache->cur_pos());
}

int ONLINE_TASK::pos_cache_step(int backward) {
  if (!cache || !view) return 0;
  for (bool first = true;; first = false) {
    // Dropping a row leaves the cache's current row on the row before it:
    // backwards that is the next one to read.
    const int32_t target = static_cast<int32_t>(cache->cur_row()) + (backward ? (first ? -1 : 0) : 1);
    if (target < 1 || target > static_cast<int32_t>(cache->rows())) break;
    cache->set_cur_row(static_cast<uint32_t>(target));
    key_copy(position(), *cache->cur_pos());
    if (view->record_refetch(1)) return 1;
    // The record left the view: the walk goes on with the next cached key.
    pos_cache_cur_drop();
  }
  position().is_null = 1;
  return 0;
}

namespace {
// The current index of a link whose key columns move a record: a write or
// append link that names its own index does not.
int32_t link_index_key(const TASK_VIEW& v, int32_t l) {
  const VIEW_LINK& link = v.link(l);
  if (link.key < 1 || link.kind == 'W' || link.kind == 'A') return -1;
  return link.key - 1;
}
}  // namespace

int32_t ONLINE_TASK::main_index_key() const {
  if (!view || !view->def || !view->def->has_main() || mode == 'C' || sort_table || view->key < 1) return -1;
  return view->key - 1;
}

int ONLINE_TASK::key_changed_any(int any) {
  if (!view || !view->def) return 0;
  const auto counts = [&](int32_t k, int32_t source) {
    return k >= 0 && (any ? view->key_has_field(k, source) : view->key_changed(k, source) != 0);
  };
  if (counts(main_index_key(), 0)) return 1;
  for (int32_t l = 0; l < view->link_count(); ++l)
    if (counts(link_index_key(*view, l), l + 1)) return 1;
  return 0;
}

void ONLINE_TASK::index_keys_save() {
  if (!view || !view->def) return;
  if (main_index_key() >= 0) view->key_save(main_index_key(), 0);
  for (int32_t l = 0; l < view->link_count(); ++l)
    if (link_index_key(*view, l) >= 0) view->key_save(link_index_key(*view, l), l + 1);
}

// ---- single moves ----

int ONLINE_TASK::range_end_confirm() {
  if (has_index && index_flags == 1) return 1;
  return ask(338, 292) == ASK_YES ? 1 : 0;
}

int ONLINE_TASK::record_adjacent_fetch(int backward) {
  if (!view) return 0;
  VAL_BUF before{};
  key_copy(before, position());
  if (before.is_null) {
    VAL_BUF::free(&before);
    return 0;
  }
  if (cache_serves()) {
    if (cache_index_of(&before) >= 0) {
      cache_cur_set(&before);
      if (pos_cache_step(backward)) {
        VAL_BUF::free(&before);
        return 1;
      }
      cache_cur_set(&before);
    }
    key_copy(position(), before);
  }
  bool found = false;
  const bool edge_known =
      cache_serves() && pos_cache_at_edge(backward) && cache_index_of(&before) ==
                                                           (backward ? 0 : static_cast<int32_t>(cache->rows()) - 1);
  if ((!backward || pos_cache_bypass(0) == 1) && !edge_known) {
    // The reads run in a read transaction; a refused one loses the position.
    if (!read_trans(TRANS_READ_BEGIN)) {
      position().is_null = 1;
      VAL_BUF::free(&before);
      return 0;
    }
    const int dir = backward ? 1 : 0;
    bool go = true;
    if (range_active && range_end[dir]) {
      if (range_end_confirm()) range_end[dir] = 0;
      else go = false;
    }
    if (go && scan_open(backward, before)) {
      while (scan_next()) {
        if (VAL_BUF::equal(&position(), &before)) continue;
        if (has_main && key_on_page(&position())) continue;
        found = true;
        break;
      }
      if (!found) {
        last_result = view->exit_code;
        if (view->exit_code == VIEW_END) {
          if (range_active) range_end[dir] = 1;
          if (cache && cache_index_of(&before) >= 0) {
            if (backward) cache->set_has_first(1);
            else cache->set_has_last(1);
          }
        }
      }
      scan_close();
      if (found && cache_serves()) {
        cache_cur_set(&before);
        const int32_t at = cache_index_of(&before);
        const bool at_edge = at < 0 ? cache->rows() == 0 : (backward ? at == 0 : at == static_cast<int32_t>(cache->rows()) - 1);
        if (at_edge) pos_cache_edge_add(backward);
      }
    }
    read_trans(found ? TRANS_READ_COMMIT : TRANS_READ_ROLLBACK);
  }
  if (!found) {
    key_copy(position(), before);
    view->record_refetch(1);
  }
  VAL_BUF::free(&before);
  return found ? 1 : 0;
}

void ONLINE_TASK::locked_record_release() {
  if (!view) return;
  view->view_locks_release(0, 0, 0);
  // The rows read between two records take no lock.
  if (write_kind == 'B') {
    view->view_lock_mode_set(0);
    write_kind = 0;
  }
}

int ONLINE_TASK::row_show(int lock, bool reread) {
  if (!view || cur_row < 1 || cur_row > rows_shown) return 0;
  key_copy(position(), row_keys[static_cast<std::size_t>(cur_row - 1)]);
  // With lock letter 'I' the record is locked as it is read again: it is
  // the one the task writes at once.
  const bool locking = lock && lock_letter == 'I';
  if (locking) {
    write_kind = 'B';
    view->view_lock_mode_set(1);
  }
  const int ok = view->record_refetch(1, reread || locking);
  if (locking && !ok) {
    // Another user holds it: the row keeps its record, shown without lock.
    view->view_lock_mode_set(0);
    key_copy(position(), row_keys[static_cast<std::size_t>(cur_row - 1)]);
    view->record_refetch(1);
    if (SC().row_current) SC().row_current(*this, cur_row);
    return 0;
  }
  if (SC().row_current) SC().row_current(*this, cur_row);
  if (ok && SC().row_paint) SC().row_paint(*this, cur_row);
  if (ok && cache) pos_cache_sync(&position());
  record_fresh = ok != 0;
  return ok;
}

int ONLINE_TASK::row_prev() {
  if (cur_row >= 2) {
    --cur_row;
    row_show(0);
    return 1;
  }
  if (rows_shown > 0) key_copy(position(), row_keys[0]);
  if (!record_adjacent_fetch(1)) {
    row_show(0);
    return 0;
  }
  if (rows_shown < rows_per_page) ++rows_shown;
  for (int32_t r = rows_shown - 1; r >= 1; --r)
    key_copy(row_keys[static_cast<std::size_t>(r)], row_keys[static_cast<std::size_t>(r - 1)]);
  if (SC().rows_scroll) SC().rows_scroll(*this, 1, 1);
  key_copy(row_keys[0], position());
  cur_row = 1;
  if (SC().row_paint) SC().row_paint(*this, 1);
  if (SC().row_current) SC().row_current(*this, 1);
  pos_cache_sync(&position());
  return 1;
}

int ONLINE_TASK::row_next() {
  if (cur_row < rows_shown) {
    ++cur_row;
    row_show(0);
    return 1;
  }
  if (rows_shown > 0) key_copy(position(), row_keys[static_cast<std::size_t>(rows_shown - 1)]);
  if (!record_adjacent_fetch(0)) {
    row_show(lock_letter != 'I');
    return 0;
  }
  if (rows_shown < rows_per_page) {
    ++rows_shown;
    cur_row = rows_shown;
  } else {
    for (int32_t r = 0; r + 1 < rows_shown; ++r)
      key_copy(row_keys[static_cast<std::size_t>(r)], row_keys[static_cast<std::size_t>(r + 1)]);
    if (SC().rows_scroll) SC().rows_scroll(*this, 1, -1);
    cur_row = rows_shown;
  }
  key_copy(row_keys[static_cast<std::size_t>(cur_row - 1)], position());
  if (SC().row_paint) SC().row_paint(*this, cur_row);
  if (SC().row_current) SC().row_current(*this, cur_row);
  pos_cache_sync(&position());
  return 1;
}

// ---- the page ----

void ONLINE_TASK::rows_alloc() {
  in_record = true;
  action(73, pos_cache_bypass(0) == 1);
  const uint32_t size = view ? view->position.size : 0;
  for (VAL_BUF& k : row_keys) VAL_BUF::free(&k);
  for (VAL_BUF& k : saved_keys) VAL_BUF::free(&k);
  row_keys.assign(static_cast<std::size_t>(rows_per_page), VAL_BUF{});
  saved_keys.assign(static_cast<std::size_t>(rows_per_page), VAL_BUF{});
  for (VAL_BUF& k : row_keys) VAL_BUF::setup(&k, size);
  for (VAL_BUF& k : saved_keys) VAL_BUF::setup(&k, size);
  rows_shown = 0;
  cur_row = center_screen && !position().is_null ? (rows_per_page + 1) / 2 : 1;
}

void ONLINE_TASK::rows_free() {
  in_record = false;
  for (VAL_BUF& k : row_keys) VAL_BUF::free(&k);
  for (VAL_BUF& k : saved_keys) VAL_BUF::free(&k);
  row_keys.clear();
  saved_keys.clear();
  rows_shown = 0;
}

namespace {

// One pass of a page fill: the records after (or before) a key, from the
// position cache while it holds them, else from the view's cursor, opened
// once for the pass.
struct FILL_PASS {
  ONLINE_TASK& t;
  int backward;
  bool open = false;
  bool ended = false;
  bool held = false;  // the view holds a record not yet handed out
  VAL_BUF from{};
  FILL_PASS(ONLINE_TASK& task, int back, const VAL_BUF& start) : t(task), backward(back) { key_copy(from, start); }
  ~FILL_PASS() {
    if (open) t.scan_close();
    VAL_BUF::free(&from);
  }
  // The next record into the view's buffers and position; false at the end.
  bool next(bool include_from) {
    if (ended) return false;
    POS_CACHE* c = t.cache;
    if (!open && t.cache_serves() && !from.is_null) {
      const int32_t at = t.cache_index_of(&from);
      if (at >= 0) {
        const int32_t i = include_from ? at : at + (backward ? -1 : 1);
        if (i >= 0 && i < static_cast<int32_t>(c->rows())) {
          c->set_cur_row(static_cast<uint32_t>(i + 1));
          key_copy(t.position(), *c->cur_pos());
          key_copy(from, t.position());
          if (t.view->record_refetch(1)) return true;
          t.pos_cache_cur_drop();
          return next(false);
        }
        if (backward ? c->has_first() : c->has_last()) {
          ended = true;
          t.last_result = VIEW_END;
          return false;
        }
      }
    }
    if (!open && from.is_null && c && t.cache_serves() && c->rows() == 0) {
      if (backward) c->set_has_last(1);
      else c->set_has_first(1);
    }
    if (!open) {
      VAL_BUF start{};
      key_copy(start, from);
      if (!t.scan_open(backward, start)) {
        VAL_BUF::free(&start);
        ended = true;
        return false;
      }
      VAL_BUF::free(&start);
      open = true;
      // The scan's first record is from's own, unless it left the view.
      if (!from.is_null && t.scan_next()) {
        if (!VAL_BUF::equal(&t.position(), &from)) {
          held = true;
        } else if (include_from) {
          // A record the empty cache does not hold yet (a located start):
          // the first row it holds.
          if (c && t.cache_serves() && c->rows() == 0) t.pos_cache_edge_add(backward);
          return true;
        }
      }
    }
    while (std::exchange(held, false) || t.scan_next()) {
      if (!include_from && !from.is_null && VAL_BUF::equal(&t.position(), &from)) continue;
      const bool edge = c && t.cache_serves() &&
                        (c->rows() == 0 || (from.is_null ? false : t.cache_index_of(&from) == (backward ? 0 : static_cast<int32_t>(c->rows()) - 1)));
      key_copy(from, t.position());
      if (edge) t.pos_cache_edge_add(backward);
      return true;
    }
    ended = true;
    t.last_result = t.view->exit_code;
    // The scan met the view's end (or start) inside the active range.
    if (t.view->exit_code == VIEW_END && t.range_active) t.range_end[backward ? 1 : 0] = 1;
    if (t.view->exit_code == VIEW_END && c && t.cache_serves()) {
      const int32_t at = from.is_null ? -1 : t.cache_index_of(&from);
      if (c->rows() == 0 || at == (backward ? 0 : static_cast<int32_t>(c->rows()) - 1)) {
        if (backward) c->set_has_first(1);
        else c->set_has_last(1);
      }
    }
    return false;
  }
};

// The records a page fill read, as the main cursor's buffers held them:
// the row that ends current is shown from its image instead of being read
// a second time in the same read transaction. Only for a view whose main
// cursor serves it alone and carries no BLOB (a BLOB's bytes are not the
// cursor's own).
struct ROW_IMAGES {
  // The task's images, taken for the fill and given back after it (their
  // buffers serve the next fill).
  std::vector<ONLINE_TASK::ROW_IMAGE>& pool;
  std::vector<ONLINE_TASK::ROW_IMAGE> kept;
  std::size_t used = 0;
  VIEW_CRSR* crsr = nullptr;
  ROW_IMAGES(TASK_VIEW* v, std::vector<ONLINE_TASK::ROW_IMAGE>& images) : pool(images), kept(std::exchange(images, {})) {
    if (!v || !v->main || !v->main->main || v->view_is_joined() || v->serving() != v->main->main) return;
    for (int32_t f = 0; f < v->field_count(); ++f) {
      const VIEW_FIELD& vf = v->field(f);
      if (vf.kind == 'R' && vf.source == 0 && fld_def_is_blob(v->field_def(f))) return;
    }
    crsr = v->main->main;
  }
  ~ROW_IMAGES() {
    for (ONLINE_TASK::ROW_IMAGE& i : pool) VAL_BUF::free(&i.key);
    pool = std::move(kept);
  }
  ROW_IMAGES(const ROW_IMAGES&) = delete;
  ROW_IMAGES& operator=(const ROW_IMAGES&) = delete;
  void take(const VAL_BUF& key) {
    if (!crsr) return;
    if (used == kept.size()) kept.emplace_back();
    ONLINE_TASK::ROW_IMAGE& i = kept[used++];
    key_copy(i.key, key);
    i.values.assign(crsr->values.begin(), crsr->values.end());
    i.status.assign(crsr->status.begin(), crsr->status.end());
  }
  // The record of key back in the buffers: false when none was taken.
  bool restore(const VAL_BUF& key) {
    if (!crsr) return false;
    for (std::size_t n = 0; n < used; ++n) {
      const ONLINE_TASK::ROW_IMAGE& i = kept[n];
      if (!VAL_BUF::equal(&i.key, &key)) continue;
      if (i.values.size() != crsr->values.size() || i.status.size() != crsr->status.size()) return false;
      std::copy(i.values.begin(), i.values.end(), crsr->values.begin());
      std::copy(i.status.begin(), i.status.end(), crsr->status.begin());
      return true;
    }
    return false;
  }
};

}  // namespace

int ONLINE_TASK::page_fill(int32_t row, int include_current, int backward_first) {
  if (!view) return 0;
  // The fill reads in a read transaction, ended (committed) on every way out.
  if (!read_trans(TRANS_READ_BEGIN)) return 0;
  struct TRANS_END {
    ONLINE_TASK& t;
    ~TRANS_END() { t.read_trans(TRANS_READ_COMMIT); }
  } trans_end{*this};
  // Row 0: nothing goes above the first row; the forward pass fills the
  // page from the key on.
  if (row < 0) row = 0;
  if (row > rows_per_page) row = rows_per_page;
  VAL_BUF before{};
  key_copy(before, position());
  const bool skip_shown = has_main && !reposition_after_modify;
  ROW_IMAGES images(view, row_images);
  int32_t filled_back = 0;
  if (row >= 1 && (backward_first || row >= 2)) {
    FILL_PASS pass(*this, 1, before);
    bool include = include_current != 0 && !before.is_null;
    int32_t r = row;
    while (r >= 1 && pass.next(include)) {
      include = false;
      if (skip_shown && key_on_page(&position())) continue;
      key_copy(row_keys[static_cast<std::size_t>(r - 1)], position());
      images.take(position());
      if (SC().row_paint) SC().row_paint(*this, r);
      ++filled_back;
      --r;
    }
    if (filled_back == 0) {
      rows_shown = 0;
    } else {
      rows_shown = row;
      if (r >= 1) {
        // The start of the view: the rows filled move up to row 1.
        const int32_t gap = r;
        for (int32_t i = 0; i < filled_back; ++i)
          key_copy(row_keys[static_cast<std::size_t>(i)], row_keys[static_cast<std::size_t>(i + gap)]);
        if (SC().rows_scroll) SC().rows_scroll(*this, 1, -gap);
        rows_shown = filled_back;
      }
    }
    if (cur_row > rows_shown) cur_row = rows_shown > 0 ? rows_shown : 1;
  }
  if (rows_shown < rows_per_page) {
    const bool after_last = rows_shown > 0;
    FILL_PASS pass(*this, 0, after_last ? row_keys[static_cast<std::size_t>(rows_shown - 1)] : before);
    bool include = !after_last && filled_back == 0 && include_current != 0;
    while (rows_shown < rows_per_page && pass.next(include)) {
      include = false;
      if (skip_shown && key_on_page(&position())) continue;
      key_copy(row_keys[static_cast<std::size_t>(rows_shown)], position());
      images.take(position());
      ++rows_shown;
      if (SC().row_paint) SC().row_paint(*this, rows_shown);
    }
    if (rows_shown < rows_per_page && SC().rows_clear) SC().rows_clear(*this, rows_shown + 1);
    if (rows_shown == 0) {
      VAL_BUF::free(&before);
      position().is_null = 1;
      scroll_range_update();
      return 0;
    }
    if (cur_row > rows_shown) cur_row = rows_shown;
  }
  VAL_BUF::free(&before);
  if (cur_row < 1) cur_row = 1;
  // The view's buffers end on the current row's record.
  row_show(0, !images.restore(row_keys[static_cast<std::size_t>(cur_row - 1)]));
  scroll_range_update();
  return 1;
}

void ONLINE_TASK::row_open_new(int below) {
  saved_cur = cur_row;
  saved_shown = rows_shown;
  for (int32_t r = 0; r < rows_per_page; ++r)
    key_copy(saved_keys[static_cast<std::size_t>(r)], row_keys[static_cast<std::size_t>(r)]);
  if (rows_shown == 0) {
    rows_shown = 1;
    cur_row = 1;
  } else if (cur_row >= rows_shown) {
    if (rows_shown == rows_per_page) {
      for (int32_t r = 0; r + 1 < rows_shown; ++r)
        key_copy(row_keys[static_cast<std::size_t>(r)], row_keys[static_cast<std::size_t>(r + 1)]);
      if (rows_per_page > 1 && SC().rows_scroll) SC().rows_scroll(*this, 1, -1);
    } else {
      ++rows_shown;
      ++cur_row;
    }
  } else {
    const int32_t at = cur_row + (below ? 1 : 0);
    if (SC().rows_scroll) SC().rows_scroll(*this, at, 1);
    if (rows_shown < rows_per_page) ++rows_shown;
    for (int32_t r = rows_shown - 1; r >= at; --r)
      key_copy(row_keys[static_cast<std::size_t>(r)], row_keys[static_cast<std::size_t>(r - 1)]);
    cur_row = at;
  }
  row_keys[static_cast<std::size_t>(cur_row - 1)].is_null = 1;
  if (SC().row_paint) SC().row_paint(*this, cur_row);
  if (SC().row_current) SC().row_current(*this, cur_row);
}

void ONLINE_TASK::row_new_cancel(int created) {
  (void)created;
  for (int32_t r = 0; r < rows_per_page; ++r)
    key_copy(row_keys[static_cast<std::size_t>(r)], saved_keys[static_cast<std::size_t>(r)]);
  const int32_t shown_then = rows_shown;
  rows_shown = saved_shown;
  cur_row = saved_cur > 0 ? saved_cur : 1;
  if (shown_then > rows_shown && SC().rows_clear) SC().rows_clear(*this, rows_shown + 1);
  const int32_t keep = cur_row;
  for (int32_t r = 1; r <= rows_shown; ++r) {
    cur_row = r;
    row_show(0);
  }
  cur_row = keep;
  if (rows_shown > 0) row_show(0);
}

void ONLINE_TASK::row_goto_key(const VAL_BUF* key) {
  for (int32_t r = 1; r <= rows_shown; ++r) {
    if (VAL_BUF::equal(&row_keys[static_cast<std::size_t>(r - 1)], key)) {
      cur_row = r;
      if (row_show(0)) return;
      break;
    }
  }
  key_copy(position(), *key);
  rows_shown = 0;
  cur_row = 1;
  page_fill(1, 1, 0);
}

void ONLINE_TASK::row_drop_refill() {
  if (rows_shown <= 0) return;
  pos_cache_sync(&row_keys[static_cast<std::size_t>(cur_row - 1)]);
  if (cache && cache_index_of(&row_keys[static_cast<std::size_t>(cur_row - 1)]) >= 0) pos_cache_cur_drop();
  --rows_shown;
  if (rows_shown > 0) {
    for (int32_t r = cur_row - 1; r < rows_shown; ++r)
      key_copy(row_keys[static_cast<std::size_t>(r)], row_keys[static_cast<std::size_t>(r + 1)]);
    if (SC().rows_scroll) SC().rows_scroll(*this, cur_row + 1, -1);
    if (cur_row > rows_shown) cur_row = rows_shown;
    key_copy(position(), row_keys[static_cast<std::size_t>(rows_shown - 1)]);
    page_fill(rows_shown + 1 <= rows_per_page ? rows_shown + 1 : rows_per_page, 0, 0);
  } else {
    position().is_null = 1;
    cur_row = 1;
    page_fill(1, 1, 0);
  }
}

void ONLINE_TASK::row_after_delete(const VAL_BUF* first) {
  if (rows_per_page == 1 && cache_letter != 'N' && cache) {
    pos_cache_sync(&row_keys[0]);
    if (cache_index_of(&row_keys[0]) >= 0) pos_cache_cur_drop();
  }
  // A one-row page shows the record that followed (or preceded) the
  // deleted one.
  if (rows_per_page == 1 && rows_shown == 1 && first && !first->is_null && !key_equal(*first, row_keys[0])) {
    key_copy(row_keys[0], *first);
    key_copy(position(), *first);
    cur_row = 1;
    if (row_show(0)) {
      scroll_range_update();
      return;
    }
  }
  if (rows_shown <= 0) {
    position().is_null = 1;
    page_fill(1, 1, 0);
    return;
  }
  // The row of the deleted record goes; the rows below move up and the
  // page is filled again after its last row.
  const int32_t row = cur_row;
  if (cache) {
    const int32_t at = cache_index_of(&row_keys[static_cast<std::size_t>(row - 1)]);
    if (at >= 0) {
      cache->set_cur_row(static_cast<uint32_t>(at + 1));
      pos_cache_cur_drop();
    }
  }
  for (int32_t r = row - 1; r + 1 < rows_shown; ++r)
    key_copy(row_keys[static_cast<std::size_t>(r)], row_keys[static_cast<std::size_t>(r + 1)]);
  --rows_shown;
  if (SC().rows_scroll) SC().rows_scroll(*this, row + 1, -1);
  if (rows_shown == 0) {
    position().is_null = 1;
    cur_row = 1;
    if (!page_fill(1, 1, 0)) rows_shown = 0;
    return;
  }
  key_copy(position(), row_keys[static_cast<std::size_t>(rows_shown - 1)]);
  // The refill from the last row on is a page fill: in a read transaction.
  if (read_trans(TRANS_READ_BEGIN)) {
    {
      FILL_PASS pass(*this, 0, position());
      while (rows_shown < rows_per_page && pass.next(false)) {
        if (key_on_page(&position())) continue;
        key_copy(row_keys[static_cast<std::size_t>(rows_shown)], position());
        ++rows_shown;
        if (SC().row_paint) SC().row_paint(*this, rows_shown);
      }
    }
    read_trans(TRANS_READ_COMMIT);
  }
  if (rows_shown < rows_per_page && SC().rows_clear) SC().rows_clear(*this, rows_shown + 1);
  cur_row = row <= rows_shown ? row : rows_shown;
  row_show(0);
  scroll_range_update();
}

void ONLINE_TASK::row_insert_above(const VAL_BUF* key) {
  if (!view || !key || key->is_null || rows_per_page <= 3 || rows_per_page - rows_shown < 2 || rows_shown < 1 ||
      key_on_page(key))
    return;
  VAL_BUF kept{};
  key_copy(kept, position());
  // Backwards from row 1's record: the record read after it is the one
  // just above row 1.
  bool above = false;
  if (read_trans(TRANS_READ_BEGIN)) {
    if (scan_open(1, row_keys[0])) {
      while (scan_next()) {
        if (key_equal(position(), row_keys[0])) continue;
        above = key_equal(position(), *key);
        break;
      }
      scan_close();
    }
    read_trans(above ? TRANS_READ_COMMIT : TRANS_READ_ROLLBACK);
  }
  if (above) {
    ++rows_shown;
    ++cur_row;
    for (int32_t r = rows_shown - 1; r >= 1; --r)
      key_copy(row_keys[static_cast<std::size_t>(r)], row_keys[static_cast<std::size_t>(r - 1)]);
    key_copy(row_keys[0], *key);
    if (SC().rows_scroll) SC().rows_scroll(*this, 1, 1);
    if (SC().row_paint) SC().row_paint(*this, 1);
  }
  key_copy(position(), kept);
  VAL_BUF::free(&kept);
  if (above) {
    view->record_refetch(1);
    if (SC().row_current) SC().row_current(*this, cur_row);
    scroll_range_update();
  }
}

void ONLINE_TASK::single_row_key_refresh(VAL_BUF* out) {
  key_copy(*out, position());
  if (tree || rows_per_page != 1 || !view) return;
  VIEW_SNAPSHOT* snap = view->view_state_save();
  VAL_BUF from{};
  key_copy(from, position());
  bool found = false;
  if (!from.is_null && read_trans(TRANS_READ_BEGIN)) {
    for (int backward = 0; backward < 2 && !found; ++backward) {
      if (!scan_open(backward, from)) continue;
      while (scan_next()) {
        if (VAL_BUF::equal(&position(), &from)) continue;
        found = true;
        break;
      }
      scan_close();
    }
    read_trans(found ? TRANS_READ_COMMIT : TRANS_READ_ROLLBACK);
  }
  if (found) key_copy(*out, position());
  else out->is_null = 1;
  VAL_BUF::free(&from);
  // The record the step works on back in the view's buffers.
  view->view_state_restore(snap, 1, 1);
}
