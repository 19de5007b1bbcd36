// The create mode of an online task: new records entered one after the
// other, the records created in this run kept in a list shown on the
// screen rows, so that the user can go back to one (modified in mode 'M')
// and forward again to a fresh record.
#include <algorithm>

#include "rt/event/event_ctx.h"
#include "rt/loop/online.h"
#include "rt/task/rt_task.h"
#include "rt/view/task_view.h"

namespace {

const LOOP_SCREENS_SERVICES& SC() { return loop_screens_services(); }
const LOOP_WINDOW_SERVICES& W() { return loop_window_services(); }

}  // namespace

// ---- the list ----

// Screen row r shows entry first + r - 1: its record, the fresh record
// (no key) or nothing.
void ONLINE_TASK::cl_row_show(int32_t row) {
  // Entries and rows count from 1: with first 4, row 2 shows entry 5.
  if (row < 1 || row > rows_per_page || row_keys.size() < static_cast<std::size_t>(row)) return;
  const int32_t entry = created.first + row - 1;
  VAL_BUF& k = row_keys[static_cast<std::size_t>(row - 1)];
  if (entry <= created.count()) {
    loop_key_copy(k, created.keys[static_cast<std::size_t>(entry - 1)]);
  } else {
    // An entry past the list has no key; the null mark tells the row apart from a listed one.
    k.is_null = 1;
  }
  if (SC().row_paint) SC().row_paint(*this, row);
}

// The window follows the current entry: stepping above the first shown row moves it back by one
// and scrolls the rows down.
void ONLINE_TASK::cl_prev() {
  if (created.cur <= 1) return;
  --created.cur;
  if (created.cur < created.first) {
    --created.first;
    if (SC().rows_scroll) SC().rows_scroll(*this, 1, 1);
  }
}

// The current entry may go one past the list, to the fresh record, but no further. With 5 rows,
// first 1 and cur 5, the step gives cur 6 and first 2.
void ONLINE_TASK::cl_next() {
  if (created.cur > created.count()) return;
  ++created.cur;
  if (created.cur > created.first + rows_per_page - 1) {
    ++created.first;
    if (SC().rows_scroll) SC().rows_scroll(*this, 1, -1);
  }
}

void ONLINE_TASK::cl_drop() {
  const int32_t at = created.cur;
  if (at < 1 || at > created.count()) return;
  // The key's buffer is freed before its entry is erased. The current number stays, so it now
  // means the following entry, or the fresh record when the last entry went.
  VAL_BUF::free(&created.keys[static_cast<std::size_t>(at - 1)]);
  created.keys.erase(created.keys.begin() + (at - 1));
  const int32_t row = at - created.first + 1;
  if (SC().rows_scroll) SC().rows_scroll(*this, row, -1);
  for (int32_t r = row; r <= rows_per_page; ++r) cl_row_show(r);
  if (created.cur > created.count() + 1) --created.cur;
}

// An empty row for a new record after the current entry: 1 when the table
// scrolled up (the current entry is the last shown), 2 when a row was
// inserted below the current one.
int ONLINE_TASK::cl_open_row() {
  // On the last row the rows scroll but first and cur stay as they are; cl_add or cl_close_row
  // moves them later, told by the answer. In the other case cur moves to the new row at once.
  if (created.cur >= created.first + rows_per_page - 1) {
    if (SC().rows_scroll) SC().rows_scroll(*this, 1, -1);
    return 1;
  }
  if (SC().rows_scroll) SC().rows_scroll(*this, created.cur - created.first + 2, 1);
  ++created.cur;
  return 2;
}

// Undoes cl_open_row for a record that was not kept. After answer 1 the rows have already
// scrolled, so first and cur catch up; after answer 2 the inserted row is taken out. Either way
// cur ends on the entry after the one the row was opened from, and the last row is painted again.
void ONLINE_TASK::cl_close_row(int answer) {
  if (answer == 1) {
    ++created.first;
    ++created.cur;
  } else if (answer == 2) {
    if (SC().rows_scroll) SC().rows_scroll(*this, created.cur - created.first + 1, -1);
  }
  cl_row_show(rows_per_page);
}

void ONLINE_TASK::cl_add(int answer) {
  VAL_BUF k{};
  loop_key_copy(k, position());
  // For a fresh record cur was count + 1, so after the append it already points at the new entry.
  if (answer == 0) {
    created.keys.push_back(k);
    return;
  }
  if (answer == 1) {
    ++created.cur;
    ++created.first;
  }
  // With 5 rows, first 1 and cur 5, answer 1 gives cur 6 and first 2, and the key becomes entry 6,
  // shown on row 5. Answer 2 needs no move, as cl_open_row already advanced cur.
  created.keys.insert(created.keys.begin() + (created.cur - 1), k);
}

void ONLINE_TASK::cl_redisplay(int32_t row, int32_t n) {
  // The rows read their records in a read transaction: committed when every
  // entry was still there, else rolled back.
  const bool trans = read_trans(TRANS_READ_BEGIN) != 0;
  bool lost = false;
  for (int32_t r = row; r < row + n && r <= rows_per_page; ++r) {
    const int32_t entry = created.first + r - 1;
    bool shown = false;
    // Erasing a lost entry brings the next one to the same number, so the row tries again until a
    // record is found or the list ends. This overwrites position(); the loop reads the current
    // entry again on its next pass.
    while (!shown && entry <= created.count()) {
      loop_key_copy(position(), created.keys[static_cast<std::size_t>(entry - 1)]);
      shown = !view || view->record_refetch(1);
      if (shown) break;
      // Its record went: the entry goes with it.
      lost = true;
      VAL_BUF::free(&created.keys[static_cast<std::size_t>(entry - 1)]);
      created.keys.erase(created.keys.begin() + (entry - 1));
    }
    if (!shown) {
      if (SC().rows_clear) SC().rows_clear(*this, r);
      break;
    }
    cl_row_show(r);
  }
  if (trans) read_trans(lost ? TRANS_READ_ROLLBACK : TRANS_READ_COMMIT);
}

// The key goes to position() before the refetch, which gets no key of its own. A null key fails;
// without a view a listed key counts as read.
bool ONLINE_TASK::cl_read(int32_t entry, int lock) {
  (void)lock;
  if (entry < 1 || entry > created.count()) return false;
  loop_key_copy(position(), created.keys[static_cast<std::size_t>(entry - 1)]);
  if (position().is_null) return false;
  return !view || view->record_refetch(1);
}

// ---- the loop ----

int32_t ONLINE_TASK::create_loop(int32_t* step, int* interaction, int* mode_change) {
  *mode_change = 0;
  action(73, true);
  for (VAL_BUF& k : created.keys) VAL_BUF::free(&k);
  created = CREATE_LIST{};
  if (step) *step = first_step;
  rows_alloc();
  // The loop that was current is kept and put back at the end, so loops can nest.
  ONLINE_TASK* outer = loop_current();
  loop_current_set(this);
  int32_t result = 0;
  int redo = 0;  // the row opened for a new record between listed ones (cl_open_row)
  bool done = false;
  while (!done) {
    if (view) view->view_locks_release(0, 0, 0);
    created.last = created.first + rows_per_page - 1;
    scroll_pos = created.cur;
    cur_row = created.cur - created.first + 1;
    // The extra row is the fresh record's: with 3 entries from first 1 and 10 rows, 4 rows are
    // shown.
    rows_shown = std::min(created.count() - created.first + 2, rows_per_page);
    const bool fresh = created.cur > created.count();
    // An opened row holds a new record even though cur may be the number of a listed entry, so
    // redo is tested beside fresh throughout.
    if (fresh || redo) {
      if (!record_create_start(1)) break;
      row_keys[static_cast<std::size_t>(cur_row - 1)].is_null = 1;
      if (SC().row_paint) SC().row_paint(*this, cur_row);
    } else {
      mode = 'M';
      // An entry whose record can't be read is dropped and the pass starts over with the entry
      // that took its number. Exit letter 'l' ends the loop instead.
      if (!cl_read(created.cur, 1)) {
        if (*exit_letter == 'l') break;
        cl_drop();
        continue;
      }
    }
    if (SC().row_current) SC().row_current(*this, cur_row);
    if (W().mode_show) W().mode_show(*this, mode);
    if (end_met('B')) break;
    int32_t r = 0;
    // Answer 255 repeats the same record, started anew or read again, unless the exit letter is
    // 't', 'v' or 'x'. Those end the loop with result 0; 'v' is cleared, the other two stay set.
    for (;;) {
      if (fresh || redo) action(36, false);
      int refresh = 0;
      r = record_step(step, interaction, &refresh);
      saved_mode = 0;
      if (view) view->view_locks_release(0, 0, 0);
      if (r != 255) break;
      const uint8_t ex = *exit_letter;
      if (ex == 't' || ex == 'v' || ex == 'x') {
        if (ex == 'v') *exit_letter = 0;
        done = true;
        break;
      }
      *exit_letter = 0;
      if (fresh || redo) record_create_start(1);
      else cl_read(created.cur, 0);
    }
    if (done) break;
    if (r != 0) {
      result = r;
      break;
    }
    if (fresh || redo) action(36, yes(delete_expr, 1) && has_main);
    bool to_switch = false;
    // A new record left unchanged or cancelled isn't listed. If its row was opened between
    // entries, cl_close_row has already moved cur on, so to_switch skips the end test, the delete
    // and the step to the next entry.
    if ((fresh || redo) && (!record_changed || is_cancel())) {
      if (redo) {
        cl_close_row(redo);
        redo = 0;
        mode = 'M';
        to_switch = true;
      } else {
        // An unchanged fresh record is not listed.
        if (SC().rows_clear) SC().rows_clear(*this, cur_row);
      }
    } else if (fresh || redo) {
      cl_add(redo);
      redo = 0;
      cl_row_show(created.cur - created.first + 1);
    } else if (is_cancel()) {
      cl_row_show(cur_row);
      loop_key_copy(position(), created.keys[static_cast<std::size_t>(created.cur - 1)]);
    } else {
      // The entry takes over the position after the step, in case the record's position changed.
      loop_key_copy(created.keys[static_cast<std::size_t>(created.cur - 1)], position());
      cl_row_show(cur_row);
    }
    record_changed = false;
    if (!to_switch) {
      if (end_met('A')) break;
      if (delete_flag) {
        delete_flag = false;
        mode = 'M';
        cl_drop();
        continue;
      }
    }
    // Dispatch.
    uint16_t e = event();
    if (!to_switch) {
      // Nothing listed follows the last entry, so these events become a step to the fresh record;
      // a row is opened just between two entries.
      if (created.cur >= created.count() && (e == 67 || e == 37)) e = 65;
      if (e == 295) {
        if (mode_allowed('M')) {
          *mode_change = 1;
          mode = 'M';
          // From the fresh record the last entry is handed over: with 4 entries and cur 5, entry
          // 4. An empty list gives a null position.
          const int32_t at = std::min(created.cur, created.count());
          if (at >= 1) loop_key_copy(position(), created.keys[static_cast<std::size_t>(at - 1)]);
          else position().is_null = 1;
        }
        break;
      }
      if (event_ends_record(mode_change)) break;
      mode = 'M';
      if (e == 37) {
        if (created.cur <= created.count()) redo = cl_open_row();
        continue;
      }
      if (e == 65) {
        cl_next();
        continue;
      }
    }
    if (view) view->view_locks_release(0, 0, 0);
    const int32_t count = created.count();
    switch (e) {
      case 64: cl_prev(); break;
      case 66:
        if (rows_per_page == 1) {
          cl_prev();
        } else {
          // Limited by the entries above: with first 4 and 5 rows, n is 3. first and cur move
          // alike, so the current entry keeps its screen row.
          const int32_t n = std::min(created.first - 1, rows_per_page);
          if (n > 0) {
            if (SC().rows_scroll) SC().rows_scroll(*this, 1, n);
            created.first -= n;
            created.cur -= n;
            cl_redisplay(1, rows_per_page);
          }
        }
        break;
      case 67:
        if (rows_per_page == 1) {
          cl_next();
        } else {
          // With 7 entries, first 1 and 5 rows, n is 2: first becomes 3 and just rows 4 and 5 are
          // read again. The inner max keeps n from going negative.
          const int32_t n = std::min(std::max(count - (created.first + rows_per_page - 1), 0), rows_per_page);
          if (n > 0) {
            if (SC().rows_scroll) SC().rows_scroll(*this, 1, -n);
            created.first += n;
            created.cur += n;
            cl_redisplay(rows_per_page - n + 1, n);
          }
        }
        break;
      case 70:
        if (count) created.cur = created.first;
        break;
      case 71:
        if (count) created.cur = std::min(created.first + rows_per_page - 1, count);
        break;
      case 72:
      case 73:
        if (count) {
          const int32_t n = std::min(count, rows_per_page);
          // With 12 entries and 5 rows, event 73 gives first 8 and cur 12.
          created.first = e == 72 ? 1 : count - n + 1;
          created.cur = e == 72 ? 1 : count;
          cl_redisplay(1, n);
          if (SC().rows_clear) SC().rows_clear(*this, n + 1);
        }
        break;
      case 242: {
        int32_t row = 0, control = -1;
        if (!SC().click_find || !events || !SC().click_find(*this, events->current, &row, &control)) break;
        const int32_t to = created.first + row - 1;
        // The row of the fresh record, count + 1, may be clicked too. Moving by single steps lets
        // cl_prev and cl_next keep the window right.
        if (row < 1 || to > count + 1) break;
        while (created.cur > to) cl_prev();
        while (created.cur < to) cl_next();
        const int32_t op = op_index_of_control(control);
        if (step) *step = op ? op : first_step;
        // The click is answered here, so the event is cleared before the next pass.
        event_set(0);
        break;
      }
      case 293:
        if (created.cur <= count && step) *step = first_step;
        break;
      case 294:
        if (count) {
          if (step) *step = first_step;
          cl_redisplay(1, std::min(created.first + rows_per_page - 1, count) - created.first + 1);
        }
        break;
      default: break;
    }
  }
  if (view) view->view_locks_release(0, 0, 0);
  // Each way out of the loop comes through here, so the key buffers and screen rows are released
  // after errors too.
  for (VAL_BUF& k : created.keys) VAL_BUF::free(&k);
  created.keys.clear();
  rows_free();
  action(73, false);
  if (outer != this && rt) rt->loop_control = -1;
  loop_current_set(outer);
  return result;
}
