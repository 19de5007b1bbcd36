// The record loop of an online task in modes 'M' and 'E': one record step
// per pass on the current row, the internal action that ended the record
// executed between two records, the navigation actions enabled for the
// position and the scroll range of the table.
#include <algorithm>

#include "fm/ctx/fm_ctx.h"
#include "rt/event/event_ctx.h"
#include "rt/loop/online.h"
#include "rt/loop/view_refresh.h"
#include "rt/task/rt_task.h"
#include "rt/loop/tree_view.h"
#include "rt/view/pos_cache.h"
#include "rt/view/task_view.h"

namespace {

const LOOP_SCREENS_SERVICES& SC() { return loop_screens_services(); }
const LOOP_WINDOW_SERVICES& W() { return loop_window_services(); }

void key_set(VAL_BUF& dst, const VAL_BUF& src) { loop_key_copy(dst, src); }

// The DBMS capability of a write that may give the record another position.
constexpr uint32_t DBMS_CAP_MOVES_POSITIONS = 0x80;

}  // namespace

void ONLINE_TASK::scroll_range_update() {
  if (cache_letter == 'N' || !cache) {
    scroll_range = 11 * rows_per_page;
  } else {
    const int32_t rows = static_cast<int32_t>(cache->rows());
    const int32_t per = rows_per_page > 0 ? rows_per_page : 1;
    scroll_range = rows + (cache->has_last() ? 0 : rows / per) + (cache->has_first() ? 0 : rows / per);
  }
  if (W().scroll_bar) W().scroll_bar(*this, scroll_pos, scroll_range);
}

void ONLINE_TASK::nav_actions_update(int creating) {
  if (cache_letter == 'N' || !cache || !events || tree) return;
  auto set = [&](uint16_t code, bool on) {
    if ((events->action_enabled(code) != 0) != on) action(code, on);
  };
  const int32_t crow = static_cast<int32_t>(cache->cur_row());
  const int32_t crows = static_cast<int32_t>(cache->rows());
  const bool at_first = cache->has_first() && crow == 1 && cur_row == 1;
  set(64, !at_first);
  set(72, !at_first);
  set(66, !(cache->has_first() && crow == cur_row - (creating ? 1 : 0)));
  const bool no_create = mode == 'E' || (mode == 'M' && (!create_in_modify || !yes(create_expr, 1) || !mode_allowed('C')));
  set(67, !((rows_per_page > 1 || no_create) && cache->has_last() && crows - crow == rows_shown - cur_row));
  const bool end = no_create && cache->has_last() && crow == crows;
  set(65, !end);
  set(73, !end);
}

void ONLINE_TASK::rows_resize(int32_t n) {
  if (n < 1 || n == rows_per_page) return;
  const uint32_t size = view ? view->position.size : 0;
  if (n < rows_per_page && cur_row > n) {
    // The n rows that end at the current row move to the front.
    const int32_t from = cur_row - n;
    for (int32_t r = 0; r < n; ++r) key_set(row_keys[static_cast<std::size_t>(r)], row_keys[static_cast<std::size_t>(r + from)]);
    rows_shown = n;
    cur_row = n;
  }
  for (int32_t r = n; r < rows_per_page; ++r) {
    VAL_BUF::free(&row_keys[static_cast<std::size_t>(r)]);
    VAL_BUF::free(&saved_keys[static_cast<std::size_t>(r)]);
  }
  row_keys.resize(static_cast<std::size_t>(n), VAL_BUF{});
  saved_keys.resize(static_cast<std::size_t>(n), VAL_BUF{});
  for (int32_t r = rows_per_page; r < n; ++r) {
    VAL_BUF::setup(&row_keys[static_cast<std::size_t>(r)], size);
    VAL_BUF::setup(&saved_keys[static_cast<std::size_t>(r)], size);
  }
  const int32_t old = rows_per_page;
  rows_per_page = n;
  if (rows_shown > n) rows_shown = n;
  if (cur_row > rows_shown) cur_row = rows_shown > 0 ? rows_shown : 1;
  for (int32_t r = 1; r <= rows_shown; ++r) {
    key_set(position(), row_keys[static_cast<std::size_t>(r - 1)]);
    if (view && view->record_refetch(1) && SC().row_paint) SC().row_paint(*this, r);
  }
  if (SC().rows_clear) SC().rows_clear(*this, rows_shown + 1);
  if (n > old && rows_shown > 0) {
    key_set(position(), row_keys[static_cast<std::size_t>(rows_shown - 1)]);
    const int32_t keep = cur_row;
    page_fill(rows_shown + 1, 0, 0);
    cur_row = keep;
  }
  if (rows_shown > 0) row_show(0);
  scroll_range_update();
  nav_actions_update(0);
}

int32_t ONLINE_TASK::recompute_action() {
  // The row a browser client sends with its recompute.
  constexpr int32_t ROW_WORD = 2, GIVEN_WORD = 4, WHOLE_VIEW = 99999;
  if (!events) return 0;
  const EVENT_REC& e = events->current;
  if (e.w(GIVEN_WORD) == 0) {
    if (!view) return 0;
    if (view->fm) view->fm->fm_opts_push('m', 'r');
    view->record_compute(0);
    if (view->fm) view->fm->fm_opts_pop();
    return 0;
  }
  const int32_t row = e.w(ROW_WORD);
  if (row == WHOLE_VIEW) return view_refresh_of_tree(*this, 0, 1, 1);
  return view_refresh_of_tree(*this, row + 1, 1, 0);
}

// A settled record that was created, changed its index values or asks for
// a reposition: with setting 65 or the reposition the page is read again
// from its first row and the record's row found there; otherwise a created
// record joins the cache after the row above it and a moved one drops the
// cache's stretch. False: the page was left empty (the next pass fills it
// again from the view's start).
bool ONLINE_TASK::settled_reposition(bool moved, bool repos, bool created) {
  if (W().marks_clear) W().marks_clear(*this);
  const bool refill = reposition_after_modify || repos;
  if (cache && cache_serves() && (created || moved)) {
    if (created && !refill) {
      const int32_t above = cur_row >= 2 ? cache_index_of(&row_keys[static_cast<std::size_t>(cur_row - 2)]) : -1;
      cache->set_cur_row(above >= 0 ? static_cast<uint32_t>(above + 1) : 0);
      pos_cache_cur_add();
    } else {
      pos_cache_reset();
      if (event() == 84) event_set(0);
    }
  }
  VAL_BUF record{};
  loop_key_copy(record, position());
  if (refill && rows_shown > 0) {
    // The page keeps its current row where the rows read again reach it.
    const int32_t row = cur_row;
    loop_key_copy(position(), row_keys[0]);
    rows_shown = 0;
    cur_row = row;
    page_fill(1, 1, 0);
    if (rows_shown == 0) {
      // The first row's record left the view: the page starts at the
      // record's own.
      pos_cache_reset();
      loop_key_copy(position(), record);
      if (!page_fill(1, 1, 0)) {
        VAL_BUF::free(&record);
        rows_shown = 0;
        cur_row = 1;
        return false;
      }
    }
  }
  if (refill) {
    // The record's row on the page becomes current (else the page keeps its
    // current row).
    for (int32_t r = 1; r <= rows_shown; ++r)
      if (VAL_BUF::equal(&row_keys[static_cast<std::size_t>(r - 1)], &record)) cur_row = r;
    loop_key_copy(position(), row_keys[static_cast<std::size_t>(cur_row - 1)]);
    pos_cache_sync(&position());
  } else {
    loop_key_copy(position(), record);
  }
  if (created) row_insert_above(&record);
  VAL_BUF::free(&record);
  return true;
}

int32_t ONLINE_TASK::online_record_loop(int32_t* step, int* interaction, int32_t msg, int* mode_change) {
  *mode_change = 0;
  bool first_pass = true;
  rows_alloc();
  bool creating = false, cancelled = false, just_created = false;
  int32_t result = 0;
  // The position the record step began on.
  VAL_BUF step_key{};
  ONLINE_TASK* outer = loop_current();
  loop_current_set(this);
  for (;;) {
    if (!creating && rows_shown == 0) {
      if (!first_pass) {
        position().is_null = 1;
        cur_row = 1;
        if (cache) cache->set_first_last(0);
      }
      if (tree) tree_rows_fill(*this);
      else if (!(position_letter == 'O' && !first_pass)) page_fill(cur_row, 1, 0);
      if (rows_shown == 0) {
        // The view is empty: the task goes on in create mode.
        record_create_start();
        if (event() == 30) event_set(0);
        *mode_change = 1;
        if (tree) *exit_letter = 'v';
        break;
      }
    }
    first_pass = false;
    if ((marks.running || marks.finished) && !marks_replay_step(creating)) continue;
    if (msg) {
      message(msg);
      msg = 0;
    }
    int refresh = 0;
    int32_t r = 0;
    if (!creating && position().is_null) {
      row_drop_refill();
      continue;
    }
    if (end_met('B')) break;
    if (!creating) {
      // The record the dispatch just showed is not read a second time.
      const bool fresh = record_fresh && VAL_BUF::equal(&position(), &row_keys[static_cast<std::size_t>(cur_row - 1)]);
      key_set(position(), row_keys[static_cast<std::size_t>(cur_row - 1)]);
      if (view && !fresh) view->record_refetch(1);
      pos_cache_sync(&position());
    }
    record_fresh = false;
    // Lock letter 'I': the record is locked before the user works on it.
    // While another user holds it the loop waits up to 200 ms for an event
    // (cancel and new record usable) and dispatches what came. Without a
    // screen nobody can cancel: a wait that brought nothing closes the task.
    bool wait_dispatch = false;
    if (!creating && lock_letter == 'I' && mode != 'C' && !(*exit_letter != 'h' && row_show(1))) {
      if (*exit_letter == 'l') break;
      rt_wait_actions_set(1);
      if (events && events->event_get(LOCK_WAIT_MS, 1, 1) != 1) event_set(loop_screen_present() ? 0 : 14);
      rt_wait_actions_set(0);
      wait_dispatch = true;
    }
    if (!wait_dispatch) {
      nav_actions_update(creating);
      loop_key_copy(step_key, position());
      int key_moved = 0;
      // The step of a create runs without the marking actions.
      const bool marks_off = creating && marking;
      if (marks_off)
        for (uint16_t a : MARKING_ACTIONS) action(a, false);
      r = record_step(step, interaction, &refresh, &key_moved);
      if (marks_off)
        for (uint16_t a : MARKING_ACTIONS) action(a, true);
      refresh_pending = refresh != 0;
      pos_cache_first_last_forget(key_moved != 0);
      bool to_dispatch = false;
      if (creating) {
        if ((event() == 37 || refresh) && !record_changed && r == 0) continue;
        action(36, yes(delete_expr, 1) && has_main);
        mode = saved_mode ? saved_mode : 'M';
        saved_mode = 0;
        if (W().mode_show) W().mode_show(*this, mode);
        if (!record_changed) {
          // Nothing was created: the screen is as it was before the
          // create, and the dispatch still runs as a create's (64 stays
          // on the row the create was opened from).
          if (tree) tree_new_cancel(*this);
          else row_new_cancel(0);
          if (r == 'r') row_show(0);
          cancelled = true;
          to_dispatch = true;
        } else {
          creating = false;
          just_created = true;
        }
      }
      if (!to_dispatch) {
        if (r == 255) {
          const uint8_t ex = *exit_letter;
          if (ex == 'l' || ex == 't' || ex == 'x') break;
          *exit_letter = 0;
          if (ex == 'v') break;
          if (!is_cancel()) row_show(0);
        } else if (r != 0) {
          result = r;
          break;
        } else {
          const bool settled = record_changed || yes(settle_expr, 0);
          // A DBMS that keeps its positions through a write: the position
          // is the one the step began on.
          if (has_main && !(dbms_caps & DBMS_CAP_MOVES_POSITIONS) && !just_created) loop_key_copy(position(), step_key);
          if (delete_flag) {
            delete_flag = false;
            record_changed = false;
            if (tree) tree_node_deleted(*this);
            else row_after_delete(&first_row_key);
            if (rows_shown == 0) continue;
            if (event_ends_record(mode_change)) break;
            if (!is_cancel() && end_met('A')) break;
            const uint16_t e = event();
            if (e != 293 && e != 294 && e != 295) continue;
          } else {
            if (!is_cancel() && end_met('A')) break;
            if (settled) {
              // The settled record's key goes into its row.
              key_set(row_keys[static_cast<std::size_t>(cur_row - 1)], position());
              if (!just_created) settled_position_take();
              if (tree) tree_node_settle(*this);
              if (SC().row_paint) SC().row_paint(*this, cur_row);
              // A record whose index values changed may stand elsewhere in
              // the view's order: the cache's stretch no longer holds it.
              const bool moved = !tree && !just_created && key_changed_any(0);
              const bool repos = yes(reposition_expr, 0) != 0;
              if (!tree && (marks.running || marks.finished)) {
                // A replay of marked rows repositions the page once, after
                // its last entry, and leaves the marks off then.
                marks.moved = marks.moved || moved;
                marks_repos = marks_repos || repos;
                if (moved || repos) marks.no_restore = true;
              } else if (!tree && (moved || repos || just_created) && !settled_reposition(moved, repos, just_created)) {
                record_changed = false;
                continue;
              }
            }
            record_changed = false;
          }
        }
      }
    }  // the record step
    // Dispatch.
    locked_record_release();
    if (*exit_letter == 'v' || event_ends_record(mode_change, has_main)) break;
    uint16_t e = event();
    bool next_pass = false;
    // A tree form: the tree's moves and node actions.
    bool tree_created = false;
    const bool tree_done = tree && tree_loop_dispatch(*this, &tree_created);
    if (tree_created) creating = true;
    if (tree_done) next_pass = tree_created;
    for (bool again = !tree_done; again;) {
      again = false;
      if (e >= 314 && e <= 321) {
        static const uint16_t as[4] = {65, 64, 66, 67};
        const uint16_t to = as[(e - 314) % 4];
        if (!events || !events->action_enabled(to)) break;
        e = to;
      }
      switch (e) {
        case 0:
          if (refresh) row_show(0);
          break;
        case 33:
          if (step) *step = first_step;
          if (!row_show(0) && *exit_letter) {
            if (outer != this && rt) rt->loop_control = -1;
            loop_current_set(outer);
            rows_free();
            VAL_BUF::free(&step_key);
            return 0;
          }
          break;
        case 37:
          if (mode_allowed('C') && yes(create_expr, 1) && has_main) {
            if (view) view->view_locks_release(0, 0, 0);
            if (record_create_start(1)) {
              row_open_new(1);
              creating = true;
              if (W().mode_show) W().mode_show(*this, mode);
              action(36, false);
              next_pass = true;
            }
          }
          break;
        case 64:
          if (creating) row_show(0);
          else row_prev();
          scroll_range_update();
          break;
        case 65: {
          if (creating) key_set(position(), row_keys[static_cast<std::size_t>(cur_row - 1)]);
          const int moved = row_next();
          scroll_range_update();
          if (!moved && mode != 'E' && create_in_modify) {
            e = 37;
            event_set(37);
            again = true;
          }
          break;
        }
        case 66:
          if (rows_per_page == 1) {
            // After a cancelled create the record the create was opened
            // from is the one before: a step forward first.
            if (cancelled && !row_next()) break;
            row_prev();
          } else if (rows_shown > 0) {
            if (range_active && range_end[1] && !range_end_confirm()) break;
            const bool at_start = cache_serves() && cache->has_first() && cache_index_of(&row_keys[0]) == 0;
            if (at_start) {
              cur_row = 1;
              row_show(0);
            } else {
              key_set(position(), row_keys[0]);
              rows_shown = 0;
              page_fill(rows_per_page, 0, 1);
            }
          }
          scroll_range_update();
          break;
        case 67:
          if (rows_per_page == 1) {
            if (!just_created) row_next();
          } else if (rows_shown > 0) {
            if (range_active && range_end[0] && !range_end_confirm()) break;
            const VAL_BUF& last = row_keys[static_cast<std::size_t>(rows_shown - 1)];
            const bool at_end = cache_serves() && cache->has_last() &&
                                cache_index_of(&last) == static_cast<int32_t>(cache->rows()) - 1;
            if (!at_end) {
              std::vector<VAL_BUF> keep(static_cast<std::size_t>(rows_shown), VAL_BUF{});
              for (int32_t i = 0; i < rows_shown; ++i) key_set(keep[static_cast<std::size_t>(i)], row_keys[static_cast<std::size_t>(i)]);
              const int32_t keep_shown = rows_shown, keep_row = cur_row;
              key_set(position(), last);
              rows_shown = 0;
              if (!page_fill(1, 0, 0)) {
                // Nothing follows: the old page comes back.
                rows_shown = keep_shown;
                for (int32_t i = 0; i < rows_shown; ++i) key_set(row_keys[static_cast<std::size_t>(i)], keep[static_cast<std::size_t>(i)]);
                for (int32_t i = 1; i <= rows_shown; ++i) {
                  cur_row = i;
                  row_show(0);
                }
                cur_row = keep_row;
                row_show(0);
              }
              for (VAL_BUF& k : keep) VAL_BUF::free(&k);
            }
          }
          scroll_range_update();
          break;
        case 70:
          cur_row = 1;
          row_show(0);
          break;
        case 71:
          cur_row = rows_shown > 0 ? rows_shown : 1;
          row_show(0);
          break;
        case 72:
          if (cache_serves() && cache->has_first() && cache->rows() > 0) {
            key_set(position(), *cache->first_pos());
          } else {
            position().is_null = 1;
            pos_cache_reset();
          }
          cur_row = 1;
          rows_shown = 0;
          page_fill(1, 1, 0);
          break;
        case 73: {
          int32_t row = rows_per_page;
          if (cache_serves() && cache->has_last() && cache->rows() > 0) {
            key_set(position(), *cache->last_pos());
            // With no row shown the page fills from the last record on.
            row = std::min(rows_shown, rows_per_page);
          } else {
            position().is_null = 1;
            pos_cache_reset();
          }
          cur_row = row;
          rows_shown = 0;
          page_fill(row, 1, 1);
          break;
        }
        case 242: {
          int32_t row = 0, control = -1;
          if (!SC().click_find || !events || !SC().click_find(*this, events->current, &row, &control)) break;
          if (row < 1 || row > rows_shown) {
            if (!creating) break;
            row = row < 1 ? 1 : rows_shown;
          }
          cur_row = row;
          row_show(0);
          const int32_t op = op_index_of_control(control);
          if (step) *step = op ? op : first_step;
          event_set(0);
          break;
        }
        case 293:
          if (!creating) {
            if (step) *step = first_step;
            if (!row_show(0)) message(159);
          }
          break;
        case 294: {
          if (rows_shown == 0) break;
          VAL_BUF was{};
          key_set(was, row_keys[static_cast<std::size_t>(cur_row - 1)]);
          key_set(position(), row_keys[0]);
          pos_cache_sync(&position());
          rows_shown = 0;
          cur_row = 1;
          page_fill(1, 1, 0);
          bool found = false;
          for (int32_t i = 1; i <= rows_shown && !found; ++i) {
            if (VAL_BUF::equal(&row_keys[static_cast<std::size_t>(i - 1)], &was)) {
              cur_row = i;
              found = true;
            }
          }
          if (rows_shown > 0) row_show(0);
          if (!found) message(159);
          VAL_BUF::free(&was);
          break;
        }
        case 84:
          if (marking) marks_replay_start();
          break;
        case 344:
          marks_changed();
          break;
        case 395:
        case 396:
        case 397:
        case 399:
          marks_range_action(e);
          break;
        case 331:
          recompute_action();
          break;
        case 295:
          marks.no_restore = true;
          position().is_null = 1;
          cur_row = 1;
          rows_shown = 0;
          pos_cache_reset();
          break;
        default: break;
      }
    }
    if (!next_pass) {
      creating = false;
      cancelled = false;
      just_created = false;
    }
  }
  locked_record_release();
  if (marks.running || marks.finished) marks_batch_end(!marks.no_restore && !marks.moved);
  rows_free();
  action(73, false);
  for (uint16_t code : {64, 66, 67, 65})
    if (events && !events->action_enabled(code)) action(code, true);
  if (outer != this && rt) rt->loop_control = -1;
  loop_current_set(outer);
  VAL_BUF::free(&step_key);
  return result;
}
