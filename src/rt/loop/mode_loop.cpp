// The mode loop of an online task: the task prefix, one mode per pass
// (record modes through the record loop, dialog modes once, falling back
// to the mode the task came from), mode actions switching the mode, and
// the task suffix, whose 'b' answer runs the whole loop again.
#include "rt/event/event_ctx.h"
#include "rt/loop/online.h"
#include "rt/view/task_view.h"

namespace {

const LOOP_SERVICES& S() { return loop_services(); }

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

void ONLINE_TASK::online_loop() {
  char first = mode == 'E' || mode == 'C' ? mode : 'M';
  event_set(0);
  for (uint16_t a : LOOP_ACTIONS_ON) action(a, true);
  ONLINE_TASK* outer = loop_current();
  loop_current_set(this);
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
    int32_t mode_result = 0;
    for (bool again = true; again;) {
      again = false;
      mode_actions_refresh();
      if (!mode_allowed(mode)) {
        char m = ' ';
        if (S().mode_menu) {
          m = S().mode_menu(*this);
        } else {
          for (char c : {'M', 'E', 'C'})
            if (m == ' ' && mode_allowed(c)) m = c;
        }
        if (m == ' ' || !mode_allowed(m) || event() == 14) {
          event_set(14);
          break;
        }
        mode = m;
        again = true;
        continue;
      }
      if (S().mode_show) S().mode_show(*this, mode);
      cur_row = 1;
      int32_t step = first_step;
      int interaction = 1, mode_change = 0;
      switch (mode) {
        case 'C': {
          mode_result = create_loop(&step, &interaction, &mode_change);
          if (mode_result) break;
          again = mode_change != 0;
          if (!interaction) {
            event_set(14);
            message(109);
          }
          break;
        }
        case 'E':
        case 'M': {
          first = mode;
          mode_result = online_record_loop(&step, &interaction, 0, &mode_change);
          if (mode_result) break;
          again = mode_change != 0;
          if (!interaction && !again) {
            event_set(14);
            message(109);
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
          const char answer = S().mode_dialog ? S().mode_dialog(*this, done) : 'C';
          if (done == 'L' && answer == 'C') mode = mode_after(first, ' ');
          else if (done == 'S' && answer != 'N') mode = mode_after(first, ' ');
          else mode = mode_after(first, done);
          if (done == 'R' && answer != 'C') {
            range_active = true;
            position().is_null = 1;
          }
          event_set(0);
          again = true;
          break;
        }
        default:
          event_set(14);
          break;
      }
      if (mode_result) break;
      const char asked = mode_of_action(event());
      if (asked && event() != 268) {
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
    } else {
      result = mode_result;
      if (*exit_scope == 'U') run_prefix = false;
    }
  } while (result == 'b');
  for (uint16_t a : LOOP_ACTIONS_OFF) action(a, false);
  loop_current_set(outer);
}

int32_t ONLINE_TASK::create_loop(int32_t* step, int* interaction, int* mode_change) {
  *mode_change = 0;
  rows_alloc();
  ONLINE_TASK* outer = loop_current();
  loop_current_set(this);
  VAL_BUF last_created{};
  VAL_BUF::setup(&last_created, position().size);
  last_created.is_null = 1;
  int32_t result = 0;
  for (;;) {
    record_create_start();
    // The new record's row follows the records created so far.
    if (rows_shown < rows_per_page) {
      ++rows_shown;
    } else {
      for (int32_t r = 0; r + 1 < rows_shown; ++r) VAL_BUF::assign(&row_keys[static_cast<std::size_t>(r)], &row_keys[static_cast<std::size_t>(r + 1)]);
      if (S().rows_scroll) S().rows_scroll(*this, 1, -1);
    }
    cur_row = rows_shown;
    row_keys[static_cast<std::size_t>(cur_row - 1)].is_null = 1;
    if (S().row_paint) S().row_paint(*this, cur_row);
    if (S().row_current) S().row_current(*this, cur_row);
    int refresh = 0;
    result = record_step(step, interaction, &refresh);
    if (result) break;
    if (record_changed) {
      VAL_BUF::assign(&row_keys[static_cast<std::size_t>(cur_row - 1)], &position());
      VAL_BUF::assign(&last_created, &position());
      last_created.is_null = position().is_null;
      record_changed = false;
    } else {
      // An unchanged fresh record is not listed.
      --rows_shown;
      if (S().rows_clear) S().rows_clear(*this, rows_shown + 1);
    }
    if (event_ends_record(mode_change)) break;
    const uint16_t e = event();
    if ((e == 64 && !last_created.is_null) || e == 295) {
      mode = 'M';
      if (e == 64) VAL_BUF::assign(&position(), &last_created);
      else position().is_null = 1;
      event_set(0);
      *mode_change = 1;
      break;
    }
    if (e == 14 || !*interaction) break;
  }
  VAL_BUF::free(&last_created);
  rows_free();
  loop_current_set(outer);
  return result;
}
