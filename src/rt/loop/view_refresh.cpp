// The view refresh: the task's view re-opened and its rows filled again,
// the current row found again, the subforms fed by changed parameters
// refreshed in turn, an empty view turned into create mode.
#include "rt/loop/view_refresh.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "fm/def/dsrc_def.h"
#include "fm/def/stor_conv.h"
#include "props/field/fld_def.h"
#include "rt/cycle/sql_args.h"
#include "rt/cycle/sql_result.h"
#include "rt/view/task_sort.h"
#include "rt/event/event_ctx.h"
#include "rt/loop/dv_cache.h"
#include "rt/loop/online.h"
#include "rt/view/link_write.h"
#include "rt/view/pos_cache.h"
#include "rt/view/propagate.h"
#include "rt/view/task_view.h"

namespace {

VIEW_REFRESH_BROWSER_SERVICES g_browser;
VIEW_REFRESH_WINDOW_SERVICES g_window;
VIEW_REFRESH_SERVICES g_services;

const VIEW_REFRESH_SERVICES& S() { return g_services; }
const VIEW_REFRESH_BROWSER_SERVICES& B() { return g_browser; }
const VIEW_REFRESH_WINDOW_SERVICES& W() { return g_window; }

// Key flag of a key whose order starts at the view's first record.
constexpr uint32_t KEY_STARTS_AT_FIRST = 0x2;

// The display items already refreshed during one call (bit = item + 1).
struct ITEM_BITS {
  std::vector<uint8_t> bits;
  explicit ITEM_BITS(int32_t items) : bits(static_cast<std::size_t>(std::max(items, 0) + 2), 0) {}
  bool test(int32_t item) const {
    const std::size_t i = static_cast<std::size_t>(item + 1);
    return item >= -1 && i < bits.size() && bits[i];
  }
  void set(int32_t item) {
    const std::size_t i = static_cast<std::size_t>(item + 1);
    if (item < -1) return;
    if (i >= bits.size()) bits.resize(i + 1, 0);
    bits[i] = 1;
  }
};

// The subtask that is subform number `ordinal` (1-based) among t's subforms.
REFRESH_TASK* subform_at(REFRESH_TASK& t, int32_t ordinal) {
  int32_t n = 0;
  for (REFRESH_TASK* s : t.subtasks)
    if (s && s->subform && ++n == ordinal) return s;
  return nullptr;
}

void enter(REFRESH_TASK& t) { refresh_task_enter(t); }
void leave(REFRESH_TASK& t, REFRESH_TASK& back) { refresh_task_leave(t, back); }

// The field's value bytes and status byte in the view's buffers.
bool field_bytes(REFRESH_TASK& t, int32_t f, const uint8_t** value, int32_t* size, uint8_t* status, char* attr) {
  TASK_VIEW* v = t.task->view;
  if (!v || f < 0 || f >= v->field_count()) return false;
  uint8_t* st = nullptr;
  const uint8_t* p = v->field_value(f, &st);
  const FLD_DEF* fd = v->field_def(f);
  if (!p || !fd) return false;
  *value = p;
  *size = fld_def_value_size(fd);
  *status = st ? *st : 0;
  *attr = fld_attribute(fd);
  return true;
}

void copy_take(REFRESH_TASK& t, PARAM_COPY& pc) {
  const uint8_t* p = nullptr;
  int32_t size = 0;
  uint8_t status = 0;
  char attr = 0;
  if (!field_bytes(t, pc.field, &p, &size, &status, &attr)) return;
  pc.value.assign(p, p + size);
  pc.status = status;
  pc.saved = true;
}

// The field still holds its saved value and null state.
bool copy_unchanged(REFRESH_TASK& t, const PARAM_COPY& pc) {
  const uint8_t* p = nullptr;
  int32_t size = 0;
  uint8_t status = 0;
  char attr = 0;
  if (!field_bytes(t, pc.field, &p, &size, &status, &attr)) return true;
  if (status != pc.status || static_cast<std::size_t>(size) != pc.value.size()) return false;
  return attr_value_compare(attr, size, p, pc.value.data(), 0) == 0;
}

// The parameter image a subtask's data-view cache keeps: its parent's
// parameter values end to end and one status byte each, the saved copies
// where there are (the values the subtask's rows were read for).
void param_image_store(REFRESH_TASK& parent, REFRESH_TASK& sub) {
  if (!sub.dv_cache || !sub.dv_enabled) return;
  sub.dv_cache->params.clear();
  sub.dv_cache->param_status.clear();
  for (PARAM_COPY& pc : parent.params) {
    bool feeds = false;
    for (const auto& u : pc.uses)
      if (subform_at(parent, u.second) == &sub) feeds = true;
    if (!feeds) continue;
    if (pc.saved) {
      sub.dv_cache->params.insert(sub.dv_cache->params.end(), pc.value.begin(), pc.value.end());
      sub.dv_cache->param_status.push_back(pc.status);
      continue;
    }
    const uint8_t* p = nullptr;
    int32_t size = 0;
    uint8_t status = 0;
    char attr = 0;
    if (!field_bytes(parent, pc.field, &p, &size, &status, &attr)) continue;
    sub.dv_cache->params.insert(sub.dv_cache->params.end(), p, p + size);
    sub.dv_cache->param_status.push_back(status);
  }
}

// A subform's rows kept in its data-view cache before they are thrown away.
void dv_cache_feed(REFRESH_TASK& t) {
  ONLINE_TASK& o = *t.task;
  if (t.subform && t.dv_cache && t.dv_enabled && t.dv.modified == 0 && o.cache) {
    TASK_VIEW* v = o.view;
    if (v && v->main && v->main->second) t.dv_cache->update(*o.cache);
    else if (o.cache->has_first()) t.dv_cache->add(o.cache->dup());
  }
  t.dv.modified = 0;
}

// The mode letter instead of 'C' when the task cannot create.
char create_mode_of(REFRESH_TASK& t) {
  ONLINE_TASK& o = *t.task;
  if (o.mode_allowed('C')) return 'C';
  return refresh_mode_instead(t);
}

void client_message(REFRESH_TASK& t, int32_t number) {
  if (B().client_message) B().client_message(t, number);
  else t.task->message(number);
}

// The key the data view's key expression chooses now (a number above the
// keys the source has gives none) differs from the one the view reads.
bool key_by_expr_changed(TASK_VIEW& v) {
  const VIEW_DEF& d = *v.def;
  if (!d.key_expr || !v.eval || v.entered_key >= 0 || !d.has_main() || d.sql_result()) return false;
  int32_t k = v.eval->number(d.key_expr);
  const DSRC_DEF* src = v.source_def(0);
  const int32_t count = v.view_key_count ? v.view_key_count : (src ? src->key_count : 0);
  const VIEW_TABLE* tb = d.table(d.main_ref);
  if (k > d.key_bound || k < 0 || k > count || (tb && tb->open == 'R')) k = 0;
  return k != v.key;
}

void pos_null(ONLINE_TASK& o) {
  if (!o.view) return;
  o.view->position.is_null = 1;
  if (o.view->main) o.view->main->position.is_null = 1;
}

// A direct-SQL view with sort segments: its statement runs again into its
// result table, and an applied sort runs again over the new rows (the old
// sort table goes first: its rows name the old rows).
void sql_sorted_reopen(REFRESH_TASK& t) {
  ONLINE_TASK& o = *t.task;
  TASK_VIEW& v = *o.view;
  TASK_SORTS& s = *t.sorts;
  const bool active = !s.stack.empty();
  o.sort_table = nullptr;
  if (active) task_sorts_remove(s, v, 1);
  v.view_cursor_close();
  SQL_TEXT text;
  const bool built = refresh_sql_text(t, text);
  const int32_t m = t.sql->rerun(built ? &text : nullptr);
  // A refused statement's error was reported by the data layer.
  if (m != 0 && m != SQL_MSG_NONE) o.message(m);
  if (active) {
    s.pending = true;
    refresh_sort_run(t, s);
    o.sort_table = task_sort_current(s);
  }
  o.view_words_load();
  if (loop_window_services().sort_indicator) loop_window_services().sort_indicator(o, o.sort_table ? 1 : 0);
}

}  // namespace

VIEW_REFRESH_SERVICES view_refresh_services_set(const VIEW_REFRESH_SERVICES& services) {
  return std::exchange(g_services, services);
}
const VIEW_REFRESH_SERVICES& view_refresh_services() { return g_services; }

VIEW_REFRESH_BROWSER_SERVICES view_refresh_browser_services_set(const VIEW_REFRESH_BROWSER_SERVICES& services) {
  return std::exchange(g_browser, services);
}
const VIEW_REFRESH_BROWSER_SERVICES& view_refresh_browser_services() { return g_browser; }

VIEW_REFRESH_WINDOW_SERVICES view_refresh_window_services_set(const VIEW_REFRESH_WINDOW_SERVICES& services) {
  return std::exchange(g_window, services);
}
const VIEW_REFRESH_WINDOW_SERVICES& view_refresh_window_services() { return g_window; }

void param_copies_init(REFRESH_TASK& t) {
  for (PARAM_COPY& pc : t.params) copy_take(t, pc);
}

void rec_bufs_sync(REFRESH_TASK& t, int release) {
  TASK_VIEW* v = t.task->view;
  if (!v) return;
  if (!release && t.writes) link_write_keep(*v, *t.writes, 0);
  for (std::size_t l = 0; l < v->links.size(); ++l) {
    LINK_VIEW& lv = v->links[l];
    if (release) v->link_lock_release(lv, 0);
    VAL_BUF::assign(&lv.saved_key, &lv.key);
    lv.saved_key.is_null = lv.key.is_null;
    lv.lock_on_saved = lv.lock_held;
    lv.changed = 0;
    if (t.writes) link_write_keep(*v, *t.writes, static_cast<int32_t>(l + 1));
  }
}

void view_reopen(REFRESH_TASK& t, const VAL_BUF* start, int reread, int* reset) {
  ONLINE_TASK& o = *t.task;
  TASK_VIEW* v = o.view;
  *reset = 0;
  const int32_t remembered = o.cur_row;
  if (!v) return;
  if (o.row_keys.size() != static_cast<std::size_t>(o.rows_per_page)) o.rows_alloc();
  if (!t.tree_form) o.rows_shown = 0;
  const bool sql_sorted = v->def->sql_result() && t.sql && t.sorts && !t.sorts->list.empty();
  if (sql_sorted) {
    v->refresh = 1;
    pos_null(o);
    o.cur_row = 1;
  }
  // The record caches of the cursors go; conditions and ranges anew.
  for (VIEW_CRSR* c : {v->join, v->main ? v->main->main : nullptr}) {
    if (c) v->fm->fm_exec('H', &c->rec, 0);
  }
  for (LINK_VIEW& lv : v->links)
    if (lv.crsr) v->fm->fm_exec('H', &lv.crsr->rec, 0);
  v->link_conditions_eval(0);
  if (S().data_lists_drop) S().data_lists_drop(t);
  // Without a column sort the key comes from the data view's expression
  // again: the cursors are made anew when it chose another one (their
  // open chooses it the way the first open did). A tree keeps its cursors:
  // its levels' range segments stand on them.
  if (!o.column_sorted && !t.tree_form && key_by_expr_changed(*v)) {
    v->view_reopen(1);
    o.view_words_load();
  }
  v->view_ranges_eval();
  // The main cursor's range record over the values as they stand, shared
  // with the second and the join cursors.
  v->sql_range_renew();
  // The re-run numbers the result's rows anew: a position taken before
  // it names another record, and the page starts at the first one.
  if (sql_sorted) sql_sorted_reopen(t);
  const bool view_reset = sql_sorted;
  if (reread) {
    const VIEW_DEF& d = *v->def;
    if (d.position_mode == 'F') v->position_used = 0;
    if (d.position_mode == 'L' && d.position_expr && v->eval &&
        !(v->eval->is_cndrange(d.position_expr) && v->eval->cndrange_is_off(d.position_expr))) {
      // The position expression names the record to start at.
      VAL_BUF& pos = v->position;
      FLD_DEF alpha{};
      fld_def_init(&alpha, 'A');
      int is_null = 0;
      v->eval->value(d.position_expr, &alpha, pos.data(), static_cast<int32_t>(pos.size), &is_null);
      fld_def_free(&alpha);
      pos.is_null = is_null;
      if (!v->record_refetch(1)) v->refresh = 1;
    }
    if (d.has_main() && o.mode != 'C') {
      const int32_t m = refresh_start_locate(t);
      if (m) o.message(m);
    }
    o.cur_row = !t.browser && o.center_screen ? (v->refresh ? 1 : (o.rows_per_page + 1) / 2) : 1;
  } else {
    // The rows are filled from the top; the row before is the fallback.
    o.cur_row = 1;
  }
  if (t.browser && t.subform && t.dv_enabled && B().cache_key) B().cache_key(t);
  if (t.tree_form) {
    if (W().tree_fill) W().tree_fill(t);
    return;
  }
  if (o.cur_row < 1) o.cur_row = 1;
  o.page_fill(o.cur_row, 1, 0);
  if (reread) return;
  if (((!start || start->is_null) && o.rows_shown > 0) || view_reset) {
    o.cur_row = 1;
    *reset = 1;
  } else if (start && !start->is_null) {
    int32_t found = 0;
    for (int32_t r = 1; r <= o.rows_shown && !found; ++r)
      if (VAL_BUF::equal(&o.row_keys[static_cast<std::size_t>(r - 1)], start)) found = r;
    if (found) {
      o.cur_row = found;
    } else {
      o.cur_row = std::min(remembered, o.rows_shown);
      *reset = 1;
    }
  }
  if (o.cur_row < 1) o.cur_row = 1;
  if (o.rows_shown > 0) o.row_show(0);
}

int32_t view_empty_to_create(REFRESH_TASK& t) {
  ONLINE_TASK& o = *t.task;
  int32_t result = 0;
  const char m = create_mode_of(t);
  bool stop = false;
  if (o.event() == 14 || m == ' ') {
    o.event_set(0);
    stop = true;
    result = 1;
  }
  dv_cache_feed(t);
  t.dv = DV_STATE{};
  t.dv.invalidated = 1;
  o.pos_cache_reset();
  if (S().data_lists_drop) S().data_lists_drop(t);
  pos_null(o);
  t.dv.include_first = t.dv.include_last = 1;
  t.dv.changed = 1;
  o.rows_shown = 0;
  o.cur_row = 1;
  if (m == 'C') {
    // Already creating: the mode to go back to stays.
    const char was = o.mode, was_saved = o.saved_mode;
    o.record_create_start();
    if (was == 'C') o.saved_mode = was_saved;
  } else {
    o.mode = m;
  }
  if (o.view && o.view->record_compute(0) == 0 && W().data_controls_refresh) W().data_controls_refresh(t);
  if (o.view) o.view->mode = o.mode;
  if (t.browser && t.subform && t.dv_enabled && B().cache_key) B().cache_key(t);
  for (REFRESH_TASK* s : t.subtasks) {
    if (stop) break;
    if (!s || !s->subform) continue;
    enter(*s);
    param_image_store(t, *s);
    refresh_args_bind(*s);
    result = view_empty_to_create(*s);
    leave(*s, t);
  }
  for (PARAM_COPY& pc : t.params)
    if (pc.saved) copy_take(t, pc);
  return result;
}

int32_t view_refresh(REFRESH_TASK& t, int32_t field, int keep, int mode, int retry, int reopen) {
  ONLINE_TASK& o = *t.task;
  ITEM_BITS bits(t.form_items);
  int32_t result = 0;
  if (keep == 0) {
    TASK_VIEW* v = o.view;
    // The record to find again: the current row's.
    VAL_BUF temp{};
    VAL_BUF::setup(&temp, v ? v->position.size : 0);
    temp.is_null = 1;
    if (o.rows_shown > 0 && o.cur_row >= 1 && o.cur_row <= o.rows_shown) {
      loop_key_copy(temp, o.row_keys[static_cast<std::size_t>(o.cur_row - 1)]);
    }
    dv_cache_feed(t);
    o.pos_cache_reset();
    if (loop_window_services().marks_clear) loop_window_services().marks_clear(o);
    t.dv.records = 0;
    t.dv.invalidated = 1;
    const int32_t row_before = o.cur_row;
    int again = 1;
    do {
      o.cur_row = row_before;
      again = 1;
      if (retry == 0 || reopen == 1 || reopen == 2) {
        pos_null(o);
        if (v && !v->def->has_main()) v->refresh = 1;
        again = 0;
      }
      if (t.subform) {
        refresh_args_bind(t);
        if (t.mode_expr) {
          const char m = refresh_mode_eval(t, t.mode_expr);
          if (m) o.mode = m;
        } else if (o.mode == 'C' && o.saved_mode && o.saved_mode != 'C') {
          // The mode it had before an empty view made it create.
          o.mode = o.saved_mode;
        }
      }
      int reset = 0;
      if (reopen == 2) {
        VAL_BUF none{};
        none.is_null = 1;
        view_reopen(t, &none, 0, &reset);
      } else {
        view_reopen(t, &temp, t.subform || reopen == 1 ? 1 : 0, &reset);
      }
      t.dv.records = o.rows_shown;
      if (t.dv.records > 0) {
        again = 0;
      } else {
        retry = 0;
        // The empty pass marked an edge of the view at its start row.
        o.pos_cache_reset();
      }
    } while (again);
    VAL_BUF::free(&temp);
    if (t.dv.records == 0) {
      const char m = create_mode_of(t);
      if (o.event() == 14 || m == ' ') {
        o.mode = m;
        client_message(t, MSG_VIEW_EMPTY);
        o.event_set(0);
        return 1;
      }
      return view_empty_to_create(t);
    }
    if (v) v->mode = o.mode;
    if (v && o.rows_shown > 0) {
      loop_key_copy(v->position, o.row_keys[static_cast<std::size_t>(o.cur_row - 1)]);
      v->record_refetch(1);
    }
    rec_bufs_sync(t, 0);
    t.dv.include_first = o.cache && o.cache->has_first() ? 1 : 0;
    if (v && v->def->has_main() && v->key >= 1) {
      const DSRC_DEF* d = v->source_def(0);
      if (d && v->key <= d->key_count && (d->keys[v->key - 1].flags & KEY_STARTS_AT_FIRST)) t.dv.include_first = 1;
    }
    t.dv.include_last = o.cache && o.cache->has_last() ? 1 : 0;
  }
  if (keep == 1 && field >= 1 && t.propagate) field_changed(*t.propagate, t.propagate_depth, field - 1, 1);
  for (REFRESH_TASK* s : t.subtasks)
    if (s && s->dv_enabled) param_image_store(t, *s);
  // The subforms whose parameters changed.
  for (PARAM_COPY& pc : t.params) {
    if (result != 0) break;
    if (!pc.saved) {
      copy_take(t, pc);
      continue;
    }
    if (mode != REFRESH_SUBFORMS && copy_unchanged(t, pc)) continue;
    copy_take(t, pc);
    for (const auto& u : pc.uses) {
      if (bits.test(u.first)) continue;
      REFRESH_TASK* s = subform_at(t, u.second);
      if (!s) continue;
      enter(*s);
      if (s->task->view) s->task->view->refresh = 1;
      result = view_refresh(*s, 0, 0, mode == REFRESH_TREE ? REFRESH_CHANGED : mode, 0, 0);
      leave(*s, t);
      bits.set(u.first);
      if (result != 0) break;
    }
  }
  if (mode == REFRESH_SUBFORMS || mode == REFRESH_TRANS || mode == REFRESH_TREE) {
    for (REFRESH_TASK* s : t.subtasks) {
      if (!s) continue;
      if (mode == REFRESH_SUBFORMS && (!s->subform || bits.test(s->item))) continue;
      if (mode == REFRESH_TRANS && ((s->subform && bits.test(s->item)) || s->trans_word != t.trans_word)) continue;
      enter(*s);
      result = view_refresh(*s, 0, mode == REFRESH_TREE ? 1 : 0, mode, 0, 0);
      leave(*s, t);
      if (s->subform) bits.set(s->item);
    }
  }
  return result;
}
