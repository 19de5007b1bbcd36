// The record step of an online task (record prefix, record main, record
// suffix and update of one record), the test whether an event ends the
// record, the delete flag kept in step with the event, and the actions
// that stay usable while the engine waits for a locked record.
#include <utility>

#include "rt/event/event_ctx.h"
#include "rt/loop/online.h"
#include "rt/view/pos_cache.h"
#include "rt/ops/marked_rows.h"
#include "rt/ops/op_loop.h"
#include "rt/run/gctx.h"
#include "rt/trans/trans.h"
#include "rt/view/task_view.h"

namespace {

const LOOP_WINDOW_SERVICES& W() { return loop_window_services(); }

// The online task running on this thread (the innermost one).
thread_local ONLINE_TASK* t_current = nullptr;

// The record or one of its links changed.
bool record_or_link_changed(const TASK_VIEW& v) {
  if (v.main && v.main->changed) return true;
  for (const LINK_VIEW& l : v.links)
    if (l.changed) return true;
  return false;
}

}  // namespace

namespace {
LOOP_SCREENS_SERVICES g_screens;
LOOP_WINDOW_SERVICES g_window;
LOOP_SERVICES g_parts;
}  // namespace

LOOP_SCREENS_SERVICES loop_screens_services_set(const LOOP_SCREENS_SERVICES& services) {
  return std::exchange(g_screens, services);
}
const LOOP_SCREENS_SERVICES& loop_screens_services() { return g_screens; }
bool loop_screen_present() { return g_screens.control_input != nullptr; }

LOOP_WINDOW_SERVICES loop_window_services_set(const LOOP_WINDOW_SERVICES& services) {
  return std::exchange(g_window, services);
}
const LOOP_WINDOW_SERVICES& loop_window_services() { return g_window; }

LOOP_SERVICES loop_services_set(const LOOP_SERVICES& services) { return std::exchange(g_parts, services); }
const LOOP_SERVICES& loop_services() { return g_parts; }

char mode_of_action(int32_t code) {
  for (const MODE_ACTION& m : MODE_ACTIONS_TABLE)
    if (m.action == code) return m.mode;
  return code == 268 ? 'S' : 0;
}

ONLINE_TASK::ONLINE_TASK() {
  for (char m : {'M', 'C', 'E', 'L', 'R', 'K', 'S', 'O', 'G'}) allow[static_cast<unsigned char>(m)] = true;
}
ONLINE_TASK::~ONLINE_TASK() {
  rows_free();
  for (VAL_BUF& k : marks.entries) VAL_BUF::free(&k);
  for (VAL_BUF& k : created.keys) VAL_BUF::free(&k);
  for (ROW_IMAGE& i : row_images) VAL_BUF::free(&i.key);
  VAL_BUF::free(&first_row_key);
  if (t_current == this) loop_current_set(nullptr);
}

// ---- helpers ----

uint16_t ONLINE_TASK::event() const { return events ? events->current.code : 0; }
void ONLINE_TASK::event_set(uint16_t code) {
  if (events) event_rec_set(events->current, code);
}
int ONLINE_TASK::yes(int32_t expr, int none) const {
  if (!expr) return none;
  return view && view->eval ? (view->eval->logical(expr) ? 1 : 0) : none;
}
int32_t ONLINE_TASK::record_trans_decide(int32_t request) {
  if (!ctx || !ctx->rt.in_transaction('R')) return 1;
  return ctx->rt.trans_decide(request, 'R', TRANS_NONE, 0);
}

char ONLINE_TASK::ask(int32_t number, int32_t style) { return W().ask ? W().ask(*this, number, style) : ASK_NO; }
void ONLINE_TASK::action(uint16_t code, bool on) {
  if (!events) return;
  if (on) events->action_enable(code, true);
  else events->action_disable(code);
}

bool ONLINE_TASK::end_met(char letter) { return ctx && end_condition_check(ctx->rt, letter) != 0; }

bool ONLINE_TASK::is_cancel() const {
  const uint16_t e = event();
  return e == 33 || (e == 393 && !no_cancel);
}

// ---- the events that end a record ----

int ONLINE_TASK::event_ends_record(int* mode_change, bool take_typed) {
  const uint16_t e = event();
  if (mode_of_action(e) || e == 268) {
    if (mode_change) *mode_change = 1;
    return 1;
  }
  // A typed character ends the record for the incremental locate.
  if ((e == 1 || e == 60) && take_typed && events) {
    typed[0] = e == 1 ? events->current.ch : 255;
    typed[1] = e == 1 ? events->current.second : 0;
    typed_pending = true;
    return 1;
  }
  return e == 14 || e == 42 || e == 393 ? 1 : 0;
}

void ONLINE_TASK::record_dirty_update() {
  const uint16_t e = event();
  if (e == 36) {
    if (mode == 'M') delete_flag = true;
    return;
  }
  if (e == 0 && !(events && events->held_active())) {
    if (!stop_flag) {
      record_changed = false;
      event_set(14);
    }
    return;
  }
  if (mode == 'M' || (mode == 'E' && update_in_query)) delete_flag = delete_flag || (delete_expr && yes(delete_expr, 0));
}

bool ONLINE_TASK::record_create_start(int keep) {
  (void)keep;
  saved_mode = mode;
  mode = 'C';
  if (view) view->record_reset();
  record_changed = false;
  record_touched = false;
  delete_flag = false;
  return true;
}

// ---- the record step ----

int32_t ONLINE_TASK::record_step(int32_t* step, int* interaction, int* refresh, int* key_moved) {
  const bool creating = mode == 'C';
  char phase = 'P';
  int32_t rec_mode = 255;
  *refresh = 0;
  if (key_moved) *key_moved = 0;
  first_row_key.is_null = 1;
  // The record's unique keys as read: a change of them is checked; the
  // current indexes' of the main source and the links, whose change moves
  // the record in the view's order.
  if (view && !unique_keys.empty()) view->keys_save();
  if (key_changed_any(1)) index_keys_save();
  bool run_handler = true;
  int32_t answer = 0;
  for (;;) {
    if (run_handler) {
      // The table scrolls to the record the prefix is about to run for;
      // without a cache its range is five pages.
      if (phase == 'P' && rows_per_page > 1 && W().scroll_bar)
        W().scroll_bar(*this, scroll_pos, cache_letter == 'N' ? 5 * rows_per_page : scroll_range);
      // The update phase writes the record the user is on.
      writing_current = phase == 'U';
      answer = unit('R', phase, rec_mode);
      writing_current = false;
    }
    run_handler = true;
    bool finish = false;
    if (answer == 'v') {
      *exit_letter = 0;
      if (phase != 'P' && *exit_scope != 'A') {
        phase = 'P';
        answer = 0;
      } else {
        *exit_letter = 'v';
        answer = 255;
        finish = true;
      }
    } else if (answer == 255) {
      record_changed = false;
      finish = true;
    } else if (answer == 'r') {
      // A retry stays one only for the transaction of the task that asked
      // for it; else the record is cancelled.
      if (*exit_scope == 'A') {
        if (!(ctx && ctx->rt.in_transaction('T'))) answer = 0;
      } else {
        answer = 0;
        event_set(33);
        record_changed = false;
      }
      finish = true;
    } else if (answer == 'b') {
      // A delete that the suffix turned into a change is written as one.
      if (rec_mode == 'd' && record_changed) rec_mode = 'u';
      if (phase == 'P') {
        finish = true;
      } else if (phase == 'S') {
        phase = 'P';
        if (*exit_scope != 'U') continue;
        if (step) *step = first_step;
        *exit_letter = 0;
        answer = 0;
      } else {
        phase = 'S';
        continue;
      }
    } else if (answer != 0) {
      finish = true;
    }
    if (!finish) {
      // The phase work.
      if (phase == 'P') {
        if (creating && step) *step = first_step;
        int stayed = 0;
        int32_t index = step ? *step : 0;
        record_main(&index, &stayed);
        if (step) *step = index;
        *interaction = stayed;
        if (*exit_letter) continue;
        record_dirty_update();
        if (record_changed || (yes(settle_expr, 0) && !creating)) {
          phase = 'S';
          rec_mode = creating ? 'i' : 'u';
          continue;
        }
        if (delete_flag) {
          // A one-row page shows the record next to a deleted one next: its
          // key is taken while the record is still there.
          single_row_key_refresh(&first_row_key);
          phase = 'S';
          rec_mode = 'd';
          continue;
        }
        answer = 0;
      } else if (phase == 'S') {
        if ((mode != 'E' || update_in_query) && (record_changed || delete_flag)) {
          phase = 'U';
          continue;
        }
        if (mode == 'E' && !update_in_query && view && record_or_link_changed(*view)) message(127);
        answer = 0;
      } else {
        // Phase 'U': the update unit wrote (or deleted) the record.
        answer = 0;
        if (rec_mode != 'd') {
          if (creating) loop_key_copy(first_row_key, position());
          else if (key_moved) *key_moved = key_changed_any(0);
          if (delete_flag) {
            // Written, and to be deleted as well: the delete's suffix next.
            single_row_key_refresh(&first_row_key);
            phase = 'S';
            rec_mode = 'd';
            continue;
          }
        }
      }
    }
    if (view) view->view_locks_release(answer != 0, 0, 0);
    // A record-level commit that failed with exit scope 'U' repeats the
    // record, without its prefix (with a screen, where the user can mend
    // it).
    const int32_t decision = creating || *exit_letter ? 7 : 6;
    if (!record_trans_decide(decision) && decision == 6 && *exit_scope == 'U' && loop_screen_present()) {
      *exit_letter = 0;
      phase = 'P';
      rec_mode = 255;
      answer = 0;
      run_handler = false;
      continue;
    }
    return answer;
  }
}

// ---- the actions of a wait ----

void rt_wait_actions_set(int32_t flag) {
  ONLINE_TASK* t = t_current;
  if (!t || !t->events) return;
  // Only a wait for the record the user works on: one locked when shown
  // (lock 'I'), or the one being written.
  if (!(t->write_kind == 'B' && t->lock_letter == 'I') && !t->writing_current) return;
  if (!t->no_cancel) t->action(33, flag != 0);
  const bool create = t->yes(t->create_expr, 1) && (t->mode == 'M' || t->saved_mode == 'M') && t->has_main &&
                      !(t->rows_per_page == 1 && t->mode == 'C' && t->saved_mode == 'M') && t->create_in_modify;
  if (create) t->action(37, flag != 0);
}

void loop_current_set(ONLINE_TASK* t) {
  t_current = t;
  marked_rows_current_set(t ? &t->rt : nullptr, t ? &t->marks : nullptr);
}
ONLINE_TASK* loop_current() { return t_current; }
