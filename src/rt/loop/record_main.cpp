// The record main of an online task: the flow over its operations in the
// fast and the step phase, forward and backward; the field step at each
// field operation that applies (the control's input, its handlers and the
// move that the ending event asks for); clicks on the task's controls.
#include <algorithm>

#include "fm/def/dsrc_def.h"
#include "rt/event/event_ctx.h"
#include "rt/loop/online.h"
#include "rt/task/rt_task.h"
#include "rt/view/task_view.h"

namespace {

const LOOP_SERVICES& S() { return loop_services(); }
const LOOP_SCREENS_SERVICES& SC() { return loop_screens_services(); }

// The events that end the input on a control.
constexpr uint16_t INPUT_ENDING[] = {30,  31,  32,  122, 165, 123, 124, 125, 126, 160, 14,  33,  72,  73,
                                     66,  67,  70,  71,  64,  65,  36,  37,  42,  242, 245, 293, 294, 295,
                                     267, 268, 84,  314, 315, 316, 317, 318, 319, 320, 321, 133, 344, 395,
                                     396, 397, 398, 399, 393, 381, 378, 379, 380, 383, 384, 385, 386};

const LOOP_FIELD kNoField{};

}  // namespace

// ---- the flow ----

void ONLINE_TASK::rm_goto(int32_t index) {
  flow.dir = index < flow.cur ? 'B' : 'F';
  flow.phase = 'F';
  flow.target = index;
  flow.end_requested = false;
  flow.turn_at_end = true;
  flow.restart = false;
}

void ONLINE_TASK::rm_reset() {
  flow.dir = flow.phase = 'F';
  flow.target = 0;
  flow.end_requested = true;
  flow.restart = false;
}

void ONLINE_TASK::rm_turn_back() {
  flow.phase = 'S';
  flow.dir = flow.dir == 'F' ? 'B' : 'F';
  flow.end_requested = true;
  flow.restart = false;
  flow.target = 0;
  flow.flip = false;
  flow.click_kind = 0;
}

int ONLINE_TASK::rm_field_enterable(int32_t index) const {
  const LOOP_OP& o = ops[static_cast<std::size_t>(index - 1)];
  if (o.kind != OP_FIELD) return 1;
  if (o.field < 0 || o.field >= static_cast<int32_t>(fields.size())) return 0;
  return fields[static_cast<std::size_t>(o.field)].control >= 0 ? 1 : 0;
}

int ONLINE_TASK::rm_op_applies(int32_t index) {
  const LOOP_OP& o = ops[static_cast<std::size_t>(index - 1)];
  if (!rm_field_enterable(index)) return 0;
  if (o.never || !yes(o.cond_expr, 1)) return 0;
  return rm_phase_dir_match(o) ? 1 : 0;
}

// The phase and direction of the flow are the operation's.
bool ONLINE_TASK::rm_phase_dir_match(const LOOP_OP& o) const {
  char m = o.mode_letter;
  if (m == 'f' || m == 's' || m == 'j' || m == 'z') m = static_cast<char>(m - 'a' + 'A');
  if (m != 'B' && m != flow.phase) return false;
  const char x = o.dir_letter;
  if (x == 'C') return true;
  return flow.dir == 'B' ? (x == 'B' || x == 'b') : (x == 'F' || x == 'f');
}

// The segment of the If chain at index that is taken: the first block of
// the chain whose condition holds, and the operation ending its segment.
// 0 when none is, or when the chain's If does not run in this phase and
// direction (any_phase: whatever its phase and direction).
int ONLINE_TASK::rm_chain_segment(int32_t index, int32_t* segment, int32_t* segment_end, bool any_phase) {
  const int32_t n = static_cast<int32_t>(ops.size());
  if (index < 1 || index > n || (!any_phase && !rm_phase_dir_match(ops[static_cast<std::size_t>(index - 1)]))) return 0;
  const int32_t end = ops[static_cast<std::size_t>(index - 1)].chain_end;
  for (int32_t at = index; at >= 1 && at < end && at <= n;) {
    const LOOP_OP& b = ops[static_cast<std::size_t>(at - 1)];
    if (b.kind != OP_BLOCK) return 0;
    if (!b.never && yes(b.cond_expr, 1)) {
      *segment = at;
      *segment_end = b.seg_end;
      return 1;
    }
    if (b.seg_end <= at) return 0;  // a damaged chain
    at = b.seg_end;
  }
  return 0;
}

// A block or block end met by the flow: the current operation moves into
// the chain's taken segment, past the chain, or back before it. 1 when the
// flow moved to an operation the next step enters.
int ONLINE_TASK::rm_block_step(const LOOP_OP& o) {
  const int32_t n = static_cast<int32_t>(ops.size());
  auto valid = [&](int32_t i) { return i >= 1 && i <= n; };
  int32_t seg = 0, seg_end = 0;
  if (o.kind == OP_BLOCK) {
    if (o.block == 'E') {
      const int32_t to = flow.dir == 'F' ? o.chain_end : o.chain_if;
      if (valid(to)) flow.cur = to;
      return 0;
    }
    if (flow.dir != 'F') return 0;
    const int taken = rm_chain_segment(flow.cur, &seg, &seg_end);
    const int32_t to = taken ? seg : o.chain_end;
    if (valid(to)) flow.cur = to;
    if (flow.phase == 'F' && flow.target) {
      if (flow.cur >= flow.last) flow.turn_at_end = true;
      if (flow.cur >= flow.target) {
        flow.phase = 'S';
        flow.turn_at_end = true;
      }
    }
    return taken;
  }
  // The block end: going backward, into the last operation of the taken
  // segment, or before the chain's If.
  if (flow.dir != 'B' || !valid(o.chain_if)) return 1;
  const int taken = rm_chain_segment(o.chain_if, &seg, &seg_end);
  const int32_t to = taken ? seg_end : o.chain_if;
  if (valid(to)) flow.cur = to;
  if (flow.phase == 'F' && flow.target) {
    if (flow.cur <= flow.first) flow.turn_at_end = true;
    if (flow.cur <= flow.target) flow.phase = 'S';
  }
  return 1;
}

// A link of kind 'J' or 'R' that found no record stops the record: message
// 97 names the link's data source, and the flow turns back.
void ONLINE_TASK::rm_link_check(const LOOP_OP& o) {
  if (!view || !view->def || o.link < 0 || o.link >= static_cast<int32_t>(view->def->links.size()) ||
      o.link >= static_cast<int32_t>(view->links.size()))
    return;
  const VIEW_LINK& lk = view->link(o.link);
  if ((lk.kind != 'J' && lk.kind != 'R') || view->links[static_cast<std::size_t>(o.link)].fetched) return;
  if (lk.never || !yes(lk.cond_expr, 1)) return;
  char name[513] = {};
  if (lk.table && lk.table->def) dsrc_def_text_cbuf(name, lk.table->def, 0, DSRC_TEXT_NAME, nullptr);
  loop_message_source(*this, 97, name, lk.table_ref);
  rm_turn_back();
}

int ONLINE_TASK::rm_keys_hold() {
  if (!record_changed || is_cancel() || !rm_keys_check()) return 0;
  if (loop_screen_present()) return 1;
  // Nobody can mend the key without a screen: the change is cancelled.
  event_set(33);
  record_changed = false;
  return 0;
}

int ONLINE_TASK::rm_end_check() {
  if (!(record_changed || yes(force_modified_expr, 0)) || !yes(confirm_expr, 0)) return 1;
  const char a = ask(340, 35);
  if (a == ASK_CANCEL) return 0;
  if (a == ASK_NO) {
    if (events && event() != 14) {
      const uint16_t code = event();
      EVENT_REC rec;
      event_rec_set(rec, code);
      events->post_to_front();
      events->event_post(rec, 0, false, 0);
      event_rec_set(rec, 33);
      events->event_post(rec, 0, false, 0);
      events->post_to_end();
    }
    record_changed = false;
  }
  return 1;
}

int ONLINE_TASK::rm_delete_confirm() {
  if (delete_confirm_expr) {
    const char keep = mode;
    mode = 'D';
    const int y = yes(delete_confirm_expr, 1);
    mode = keep;
    if (!y) return 1;
  }
  return ask(332, 292) == ASK_YES ? 1 : 0;
}

void ONLINE_TASK::record_main(int32_t* index, int* stayed) {
  const int32_t last = static_cast<int32_t>(ops.size());
  if (last < 1) {
    *stayed = 0;
    return;
  }
  const FLOW saved = flow;
  flow = FLOW{};
  flow.first = 1;
  flow.last = last;
  flow.cur = 1;
  flow.stop = 0;
  flow.last_pos = -1;
  *stayed = 1;
  if (rt) op_state(*rt).click_event.code = 0;
  if (*index > 0) rm_goto(*index);
  else flow.phase = 'S';
  do {
    flow.cur = flow.first;
    flow.end_requested = flow.turn_at_end = flow.stopped = flow.resume = flow.rerun = false;
    bool end = false;
    while (!*exit_letter && !end) {
      flow.restart = false;
      if (flow.phase == 'F' && flow.cur == flow.target) {
        flow.phase = 'S';
        flow.turn_at_end = true;
        // A click held for a call: the call receives the whole event, which
        // the record main's step posts itself ('Z' zooms after).
        if (flow.click_kind && rt && events) {
          OP_STATE& s = op_state(*rt);
          s.click_event = events->current;
          s.click_key = 0;
          flow.zoom_after = flow.click_kind == 'Z';
        }
        flow.click_kind = 0;
      }
      if (flow.phase == 'S' && flow.flip) {
        flow.dir = flow.dir == 'F' ? 'B' : 'F';
        flow.flip = false;
      }
      const LOOP_OP& o = ops[static_cast<std::size_t>(flow.cur - 1)];
      int applies;
      if (flow.rerun && o.kind == OP_BLOCK && o.block != 'E') {
        // A zoom onto a marked If enters its chain whatever its mark.
        flow.rerun = false;
        int32_t seg = 0, seg_end = 0;
        const int taken = rm_chain_segment(flow.cur, &seg, &seg_end, true);
        flow.cur = taken ? seg : (o.chain_end >= 1 ? o.chain_end : flow.cur);
        applies = 0;
      } else if (flow.rerun) {
        flow.rerun = false;
        applies = rm_field_enterable(flow.cur);
      } else if (o.kind == OP_LINK) {
        rm_link_check(o);
        applies = 0;
      } else if (o.kind == OP_BLOCK || o.kind == OP_BLOCK_END) {
        rm_block_step(o);
        applies = 0;
      } else {
        applies = rm_op_applies(flow.cur);
      }
      if (!applies) {
        const LOOP_FIELD& f = o.kind == OP_FIELD && o.field >= 0 && o.field < static_cast<int32_t>(fields.size())
                                  ? fields[static_cast<std::size_t>(o.field)]
                                  : kNoField;
        if (o.kind == OP_FIELD && f.verify >= 0) {
          stop_flag = false;
          unit('C', 'V', 0, f.verify);
          if (stop_flag) {
            rm_turn_back();
            flow.restart = true;
            flow.end_requested = false;
            event_set(0);
          }
        }
      } else if (o.kind == OP_FIELD) {
        flow.phase = 'S';
        flow.end_requested = flow.turn_at_end = false;
        flow.stopped = flow.resume = true;
        flow.stop = flow.cur;
        int stay = 0;
        if (!field_step(&stay) && !stay) break;
        // A key checked after this field whose values another record holds:
        // the flow goes back to the field (with a screen to mend it on).
        if (flow.dir == 'F' && !flow.restart && loop_screen_present()) {
          for (const UNIQUE_KEY& u : unique_keys) {
            if (u.field != o.field || !key_unique_check(u.key)) continue;
            rm_turn_back();
            flow.restart = true;
            break;
          }
        }
      } else if (!loop_op_run(*this, flow.cur)) {
        rm_turn_back();
      }
      if (flow.restart) continue;
      if (flow.dir == 'F') {
        if (flow.cur < flow.last) {
          ++flow.cur;
        } else if (flow.end_requested) {
          end = true;
        } else if (flow.turn_at_end) {
          flow.dir = 'B';
          flow.turn_at_end = false;
        } else if (flow.phase == 'F') {
          flow.dir = 'B';
        } else if (!flow.resume) {
          if (!flow.stopped) *stayed = 0;
          event_set(14);
          end = true;
        } else if (!yes(repeat_expr, 0)) {
          event_set(65);
          flow.stop = flow.first;
          if (!record_changed && yes(force_modified_expr, 0)) record_changed = true;
          end = true;
        } else {
          flow.resume = false;
          flow.cur = flow.first;
        }
      } else {
        if (flow.cur > flow.first) {
          --flow.cur;
        } else if (flow.end_requested && !record_touched && ask(333, 292) == ASK_YES) {
          event_set(14);
          record_changed = false;
          end = true;
        } else if (flow.turn_at_end) {
          flow.dir = 'F';
          flow.turn_at_end = false;
        } else if (flow.phase == 'F') {
          end = true;
        } else {
          flow.dir = 'F';
        }
      }
    }
    if (*exit_letter) {
      event_set(33);
      if (!record_touched) record_changed = false;
    }
    flow.dir = 'F';
    flow.phase = 'S';
    // A changed record leaves only with its unique keys free, or cancelled.
  } while (rm_keys_hold() || !rm_end_check());
  *index = flow.stop;
  flow = saved;
}

// ---- zoom and jump marks ----

// The operation just before index that carries a zoom mark ('Z', 'z'):
// empty operations and whole If chains are passed over (a chain's If may
// carry the mark itself), an Else ends the search; with check its
// condition must hold. 0 when there is none.
int32_t ONLINE_TASK::zoom_before(int32_t index, int check) {
  for (int32_t i = index - 1; i >= flow.first && i >= 1;) {
    const LOOP_OP& o = ops[static_cast<std::size_t>(i - 1)];
    if (o.kind == OP_EMPTY) {
      --i;
      continue;
    }
    if (o.kind == OP_BLOCK_END && o.chain_if >= 1 && o.chain_if < i) {
      i = o.chain_if;
      const LOOP_OP& head = ops[static_cast<std::size_t>(i - 1)];
      if (head.marker != 'Z' && head.marker != 'z') {
        --i;
        continue;
      }
    }
    const LOOP_OP& at = ops[static_cast<std::size_t>(i - 1)];
    if (at.kind == OP_BLOCK && at.block == 'E') return 0;
    if (at.marker != 'Z' && at.marker != 'z') return 0;
    if (check && (at.never || !yes(at.cond_expr, 1))) return 0;
    return i;
  }
  return 0;
}

// The operation just after index that carries a jump mark ('J', 'j'):
// empty operations are passed over, an Else ends the search, a block whose
// condition fails is passed over to its segment's end when another block
// follows there; with check its condition must hold. 0 when there is none.
int32_t ONLINE_TASK::jump_after(int32_t index, int check) {
  const int32_t n = static_cast<int32_t>(ops.size());
  for (int32_t i = index + 1; i <= flow.last && i <= n;) {
    const LOOP_OP& o = ops[static_cast<std::size_t>(i - 1)];
    if (o.kind == OP_EMPTY) {
      ++i;
      continue;
    }
    if (o.kind == OP_BLOCK && o.block == 'E') return 0;
    const bool holds = !o.never && yes(o.cond_expr, 1);
    if (o.marker == 'J' || o.marker == 'j') return !check || holds ? i : 0;
    if (o.kind == OP_BLOCK && !holds && o.seg_end > i && o.seg_end <= n &&
        ops[static_cast<std::size_t>(o.seg_end - 1)].kind == OP_BLOCK) {
      i = o.seg_end;
      const LOOP_OP& next = ops[static_cast<std::size_t>(i - 1)];
      if (next.block == 'E' && next.marker != 'J' && next.marker != 'j') ++i;
      continue;
    }
    return 0;
  }
  return 0;
}

// ---- the field step ----

int ONLINE_TASK::event_ends_input(int32_t code, int mark) {
  const bool ends = std::find(std::begin(INPUT_ENDING), std::end(INPUT_ENDING), code) != std::end(INPUT_ENDING);
  if (ends && mark && (code == 42 || (!record_changed && yes(force_modified_expr, 0)))) record_changed = true;
  return ends ? 1 : 0;
}

int ONLINE_TASK::field_step(int* stay) {
  const LOOP_OP& o = ops[static_cast<std::size_t>(flow.cur - 1)];
  const int32_t k = o.field;
  const LOOP_FIELD& f = k >= 0 && k < static_cast<int32_t>(fields.size()) ? fields[static_cast<std::size_t>(k)] : kNoField;
  current_field = k;
  if (rt) rt->loop_control = f.control;
  char input = ' ';
  if (mode == 'E' && f.input_kind != 2) input = 'W';
  else if (f.modifiable_expr && !yes(f.modifiable_expr, 1)) input = 'W';

  const bool a33 = !record_touched;
  const bool a36 = yes(delete_expr, 1) && mode == 'M' && has_main;
  const bool a77 = mode == 'C' && input != 'W';
  const bool a37 = yes(create_expr, 1) && (mode == 'M' || mode == 'C') && has_main && create_in_modify &&
                   !(rows_per_page == 1 && mode == 'C' && saved_mode == 'M');
  auto actions = [&](bool on) {
    if (a33) action(33, on);
    if (a36) action(36, on);
    if (a77) action(77, on);
    if (a37) action(37, on);
  };
  actions(true);
  // Action 34 while a zoom or jump mark is at hand or the field has a zoom.
  const bool a34 = zoom_before(flow.cur, 1) || jump_after(flow.cur, 1) || f.zoom;
  if (a34) action(34, true);
  if (flow.zoom_after && events) {
    // The zoom that follows a click delivered to a call.
    EVENT_REC zoom;
    event_rec_set(zoom, 34);
    events->post_to_front();
    events->event_post(zoom, 0, false, 0);
    events->post_to_end();
    flow.zoom_after = false;
  }
  bool fresh = flow.last_pos != flow.cur;
  flow.last_pos = flow.cur;
  bool changed = false;
  for (;;) {
    if (f.prefix >= 0 && fresh && !flow.restart && !*stay) {
      stop_flag = false;
      unit('C', 'P', 0, f.prefix);
      if (stop_flag) {
        rm_turn_back();
        actions(false);
        if (a34) action(34, false);
        return 1;
      }
    } else {
      *stay = 0;
      stop_flag = false;
    }
    fresh = false;
    for (;;) {
      if (!SC().control_input) {
        event_set(14);
        break;
      }
      changed = SC().control_input(*this, k, input) || changed;
      if (event() == 331) {
        // A recompute: the subforms read again, the input goes on.
        recompute_action();
        continue;
      }
      // The table's row count changed: the page follows, the input goes on.
      if (after_rows_changed()) break;
    }
    if (input == 'W' || changed) break;
    if (!(f.must_input_expr ? yes(f.must_input_expr, 0) : f.must_input)) break;
    if (click_is_cancel()) break;
    if (event() == 14 && !record_changed) break;
    message(107);
  }
  actions(false);
  if (a34) action(34, false);
  if (changed) record_changed = true;
  const bool cancel = click_is_cancel() != 0;
  // The default button (424): the flow goes to its field unless the
  // button's setting says no; without one that shows a data field, 424 is
  // a click.
  int32_t button = -1;
  if (event() == 424) {
    bool shows_data = false, setting = true;
    if (S().default_button && S().default_button(*this, &button, &shows_data, &setting) && shows_data && button >= 0) {
      if (!setting && events) events->current.w(EVENT_MARKER_WORD) = EVENT_NO_FLOW;
    } else {
      button = -1;
    }
  }
  // A click is probed first (nothing moved, posted or held): when it only
  // runs this field again, the field's verification and suffix wait for
  // the field to be left.
  if (const uint16_t c = event(); c == 242 || c == 245 || c == 268 || c == 422) {
    click_handle(1);
    flow.rerun = flow.restart;
  }
  if (changed && f.change >= 0) unit('C', 'C', 0, f.change);
  if (event() != 0 && !cancel && !flow.rerun && (f.verify >= 0 || f.suffix >= 0)) {
    stop_flag = false;
    if (f.verify >= 0) unit('C', 'V', 0, f.verify);
    if (!stop_flag && f.suffix >= 0) unit('C', 'S', 0, f.suffix);
    if (stop_flag) {
      *stay = 1;
      rm_turn_back();
      flow.restart = true;
      event_set(0);
      return 1;
    }
  }
  const uint16_t e = event();
  switch (e) {
    case 68:
    case 69: {
      int32_t to = 0;
      if (e == 69) {
        for (int32_t i = flow.last; i >= flow.first && !to; --i)
          if (ops[static_cast<std::size_t>(i - 1)].kind == OP_FIELD) to = i;
      } else {
        for (int32_t i = flow.first; i <= flow.last && !to; ++i)
          if (ops[static_cast<std::size_t>(i - 1)].kind == OP_FIELD) to = i;
      }
      rm_goto(to);
      flow.turn_at_end = flow.flip = true;
      return 1;
    }
    case 1:
    case 60: return f.input_kind == 9 ? 1 : 0;
    case 33:
    case 393:
      if (!record_changed || cancel) {
        if (is_cancel()) record_changed = false;
        return 0;
      }
      break;
    case 36:
      if (!rm_delete_confirm()) {
        flow.restart = true;
        return 1;
      }
      return 0;
    case 34: {
      // Zoom: to the zoom mark before the field, or the jump mark after it
      // (the later wins); the flow runs it and comes back to the field.
      flow.restart = true;
      if (!click_target_ok()) return 1;
      const int32_t z = zoom_before(flow.cur, 1), j = jump_after(flow.cur, 1);
      if (j) flow.cur = j;
      else if (z) flow.cur = z;
      flow.dir = 'F';
      flow.rerun = true;
      return 1;
    }
    case 62: flow.dir = 'B'; return 1;
    case 63: flow.dir = 'F'; return 1;
    case 424:
      if (button >= 0) {
        default_button_press(button, true);
        if (click_handle(0, button)) return 1;
        break;
      }
      [[fallthrough]];
    case 242:
    case 245:
    case 268:
      if (click_handle()) return 1;
      break;
    default: break;
  }
  if (event_ends_input(e, 1)) {
    if (!record_changed) return 0;
    rm_reset();
    return 1;
  }
  return 1;
}
