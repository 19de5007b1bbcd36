// The mode loop of an online task: the task prefix, one mode per pass
// (record modes through the record loop, dialog modes once, falling back
// to the mode the task came from), mode actions switching the mode, and
// the task suffix, whose 'b' answer runs the whole loop again.
#include "fm/cycle/fm_wait.h"
#include "fm/def/dsrc_def.h"
#include "props/field/fld_def.h"
#include "rt/cycle/record_cycle.h"
#include "rt/event/event_ctx.h"
#include "rt/loop/online.h"
#include "rt/task/rt_task.h"
#include "rt/loop/tree_view.h"
#include "rt/view/task_view.h"

namespace {

const LOOP_SERVICES& S() { return loop_services(); }
const LOOP_SCREENS_SERVICES& SC() { return loop_screens_services(); }
const LOOP_WINDOW_SERVICES& W() { return loop_window_services(); }

constexpr uint16_t LOOP_ACTIONS_ON[] = {293, 294, 295, 268, 303, 304, 302, 301, 409, 410, 418};
constexpr uint16_t LOOP_ACTIONS_OFF[] = {418, 409, 410, 268, 293, 294, 295};

}  // namespace

char ONLINE_TASK::mode_after(char first, char finished) const {
  if ((mode_allowed(first) && first != 'C') || finished == 'O') return first;
  return mode_allowed('M') ? 'M' : 'E';
}

void ONLINE_TASK::mode_actions_refresh() {
  if (!events) return;
  for (const MODE_ACTION& m : MODE_ACTIONS_TABLE) {
    const bool on = mode_allowed(m.mode);
    if ((events->action_enabled(m.action) != 0) != on) action(m.action, on);
  }
}

// A click on a column (268): a sort segment on the column's field, on a
// temporary index after the main source's own; descending when the event
// asks for it.
void ONLINE_TASK::column_sort_set() {
  int32_t row = 0, control = -1;
  if (!events || !SC().click_find || !SC().click_find(*this, events->current, &row, &control) || control < 0) return;
  int32_t field = -1;
  for (std::size_t k = 0; k < fields.size() && field < 0; ++k)
    if (fields[k].control == control) field = static_cast<int32_t>(k);
  if (field < 0) return;
  const DSRC_DEF* main = view ? view->source_def(0) : nullptr;
  sort_index = (main ? main->key_count : 0) + 1;
  SORT_SEG seg;
  seg.field = field;
  const FLD_DEF* fd = view ? view->field_def(field) : nullptr;
  seg.length = fd ? fd->length : 0;
  seg.flags = events->current.w(EVENT_SORT_DIR_WORD) >= 1 ? 1 : 0;
  sort_segs.push_back(seg);
  sort_indicator_show(1);
}

void ONLINE_TASK::sort_indicator_show(int show) {
  if (!has_main || (view && view->def && view->def->task_kind == 'R')) return;
  if (W().sort_indicator) W().sort_indicator(*this, show);
}

void ONLINE_TASK::start_position_take() {
  if (!view || !view->def || !view->def->position_expr) return;
  const VIEW_DEF& d = *view->def;
  if (d.position_mode == 'F') {
    view->position_used = 0;
    return;
  }
  if (d.position_mode != 'L' || !view->eval) return;
  if (view->eval->is_cndrange(d.position_expr) && view->eval->cndrange_is_off(d.position_expr)) return;
  // The expression's bytes are the position of the record to start at; a
  // record not found leaves the view without a position (read from its
  // start).
  VAL_BUF& pos = position();
  FLD_DEF alpha{};
  fld_def_init(&alpha, 'A');
  int is_null = 0;
  const bool valued = view->eval->value(d.position_expr, &alpha, pos.data(), static_cast<int32_t>(pos.size), &is_null);
  fld_def_free(&alpha);
  pos.is_null = valued && !is_null ? 0 : 1;
  if (!pos.is_null && !view->record_refetch(1)) pos.is_null = 1;
}

void ONLINE_TASK::mode_lock_letter_set() {
  if (!view_multi_user() || !view || !view->def) return;
  lock_letter = mode == 'E' && !update_in_query ? 'M' : view->def->lock_letter;
}

// A sort asked for runs before the records are shown again: its result (0
// goes on), the segments cleared.
int32_t ONLINE_TASK::sort_pending_run() {
  if (sort_segs.empty()) return 0;
  const int32_t r = loop_column_sort_run(*this);
  sort_segs.clear();
  return r;
}

void ONLINE_TASK::online_loop() {
  char first = mode == 'E' || mode == 'C' ? mode : 'M';
  event_set(0);
  for (uint16_t a : LOOP_ACTIONS_ON) action(a, true);
  // 424 stays on in the task's action level until the task pops it.
  if (default_button) action(424, true);
  start_position_take();
  // Marking, by the form's table or tree over a view the position cache
  // serves.
  if (marking_kind && has_main && cache_serves()) {
    marking = marking_expr ? yes(marking_expr, 0) != 0 : marking_value;
  } else {
    marking_kind = 0;
    marking = false;
  }
  // A tree form: node moves reach the loop, the key filter runs on every
  // fetched event.
  const bool hooked = tree && events && !events->hook_present(rt_tree_key_hook);
  if (tree) action(381, true);
  if (hooked) events->hook_add(rt_tree_key_hook);
  ONLINE_TASK* outer = loop_current();
  loop_current_set(this);
  // The task's I/O files are open while the loop runs (the task's start may
  // have opened them: they are kept).
  if (ctx) cycle_print_services().io_files_open(ctx);
  // The data layer's waits for a locked record switch the wait actions.
  const FM_WAIT_CALLBACK wait_kept = fm_wait_callback_set(rt_wait_actions_set);
  bool run_prefix = true;
  int32_t result = 0;
  do {
    in_record = true;
    if (run_prefix) {
      result = unit('T', 'P', 255);
    } else {
      *exit_letter = 0;
      run_prefix = true;
      result = 0;
    }
    in_record = false;
    if (result != 0) break;
    sort_indicator_show(0);
    int32_t mode_result = 0;
    for (bool again = true; again;) {
      again = false;
      mode_actions_refresh();
      // A tree form creates from its tree's actions, not in mode 'C': the
      // mode is chosen again (message 167).
      const bool tree_create = mode == 'C' && tree;
      if (!mode_allowed(mode) || tree_create) {
        if (tree_create) message(167);
        char m = ' ';
        if (W().mode_menu) {
          m = W().mode_menu(*this);
        } else {
          for (char c : {'M', 'E', 'C'})
            if (m == ' ' && mode_allowed(c) && !(c == 'C' && tree)) m = c;
        }
        range_pending = false;
        if (m == ' ' || !mode_allowed(m) || event() == 14) {
          event_set(14);
          break;
        }
        mode = m;
        again = true;
        continue;
      }
      if (W().mode_show) W().mode_show(*this, mode);
      cur_row = 1;
      mode_lock_letter_set();
      // The rows start again: the position cache and the marks go.
      if (rows_reset) {
        pos_cache_reset();
        rows_reset = false;
      }
      int32_t step = first_step;
      int interaction = 1, mode_change = 0;
      switch (mode) {
        case 'C': {
          if (range_pending) {
            // The range just entered left nothing to show: it is asked
            // again, and the task goes back to its first mode.
            message(102);
            mode = 'R';
            if (W().mode_show) W().mode_show(*this, mode);
            if (SC().mode_dialog) SC().mode_dialog(*this, 'R');
            position().is_null = 1;
            event_set(0);
            range_pending = false;
            mode = first;
            rows_reset = true;
            again = true;
            break;
          }
          mode_result = create_loop(&step, &interaction, &mode_change);
          if (mode_result) break;
          again = mode_change != 0;
          if (!interaction) {
            event_set(14);
            message(109);
          }
          rows_reset = true;
          break;
        }
        case 'E':
        case 'M': {
          first = mode;
          if ((mode_result = sort_pending_run()) != 0) break;
          // A locate found a record: the view re-opens there.
          int32_t msg = 0;
          if (reposition && has_main && position_letter != 'O') {
            msg = loop_located_reopen(*this);
            reposition = false;
          }
          typed_pending = false;
          if (marking)
            for (uint16_t a : MARKING_ACTIONS) action(a, true);
          mode_result = online_record_loop(&step, &interaction, msg, &mode_change);
          if (marking)
            for (uint16_t a : MARKING_ACTIONS) action(a, false);
          if (mode_result) break;
          again = mode_change != 0 || typed_pending;
          if (!interaction && !again) {
            event_set(14);
            message(109);
          }
          if (typed_pending) {
            // The incremental locate of the typed character; a numeric
            // field takes none.
            const FLD_DEF* fd = view && current_field >= 0 ? view->field_def(current_field) : nullptr;
            if (!(fd && fd->attribute == 'N') && S().incremental_locate) {
              const char keep = mode;
              mode = 'L';
              reposition = S().incremental_locate(*this, typed[0], typed[1]);
              mode = keep;
              rows_reset = true;
            }
            typed_pending = false;
            event_set(0);
          }
          break;
        }
        case 'L':
        case 'R':
        case 'K':
        case 'S':
        case 'O':
        case 'G': {
          const char done = mode;
          const char answer = SC().mode_dialog ? SC().mode_dialog(*this, done) : 'C';
          // The key and sort dialogs may leave the view on another index;
          // the key dialog, or a sort chosen, resets the sort indicators.
          if (done == 'K' || done == 'S') view_words_load();
          if (done == 'K' || (done == 'S' && answer == 'N')) sort_indicator_show(0);
          // A tree form reads its tree again from the root in the new order.
          if (tree && (done == 'K' || done == 'S')) {
            tree_root_load(*this, 0);
            rows_shown = 0;
          }
          // A located record re-opens the view; a cancelled locate none.
          if (done == 'L') reposition = answer != 'C' && has_main;
          if (done == 'L' && answer == 'C') mode = mode_after(first, ' ');
          else if (done == 'S' && answer != 'N') mode = mode_after(first, ' ');
          else mode = mode_after(first, done);
          // The range dialog leaves its flags set whatever it answered.
          if (done == 'R') {
            range_active = true;
            range_pending = true;
            position().is_null = 1;
          }
          if (done != 'G') rows_reset = true;
          event_set(0);
          again = true;
          break;
        }
        default:
          event_set(14);
          break;
      }
      if (mode_result) break;
      if (event() == 268) {
        // A click on a column: the view is sorted by it, the rows start again.
        column_sort_set();
        rows_reset = true;
        position().is_null = 1;
        mode = mode_after(first, 'S');
        event_set(0);
        again = true;
      }
      if (event() == 165 && mode_allowed('L')) {
        // Locate next: the last locate again from the current record, no
        // dialog.
        mode = mode_after(first, 'L');
        reposition = has_main;
        range_pending = false;
        rows_reset = true;
        event_set(0);
        again = true;
      }
      const char asked = mode_of_action(event());
      if (asked) {
        range_pending = false;
        if (mode_allowed(asked)) mode = asked;
        event_set(0);
        action(36, false);
        again = true;
      }
      if (event() == 14) again = false;
    }
    if (mode_result == 0) {
      in_record = true;
      result = unit('T', 'S', 255);
      in_record = false;
      if (result == 'b' && *exit_scope == 'U') run_prefix = false;
      if (result == 'b' && *exit_scope == 'B') rows_reset = true;
    } else {
      result = mode_result;
      if (*exit_scope == 'U') run_prefix = false;
    }
  } while (result == 'b');
  fm_wait_callback_set(wait_kept);
  if (ctx) cycle_print_services().io_files_close(ctx);
  if (marking)
    for (uint16_t a : MARKING_ACTIONS) action(a, false);
  for (uint16_t a : LOOP_ACTIONS_OFF) action(a, false);
  if (tree) action(381, false);
  if (hooked) events->hook_remove(rt_tree_key_hook);
  if (outer != this && rt) rt->loop_control = -1;
  loop_current_set(outer);
}
