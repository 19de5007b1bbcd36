// Clicks while the record main waits in the field step: on a control of the
// task's own form, on the window of a task above it, or on a window that a
// task below left on screen (a screen snapshot). The click takes the flow to
// the field of the clicked control, to the call (or the handler holding the
// call) that opens the task of the clicked window, holding the click for
// that call, or out of the task, so that the task owning the window gets
// it. Also the cancel-click test, the default button's press and the rows
// of a table whose visible row count changed (267).
#include <algorithm>

#include "props/forms/dsp.h"
#include "props/forms/forms_services.h"
#include "repository/app/repos.h"
#include "repository/apps/ctl_app.h"
#include "repository/task/task_def.h"
#include "rt/dispatch/handler_run.h"
#include "rt/dispatch/screen_snaps.h"
#include "rt/event/event_ctx.h"
#include "rt/event/event_q.h"
#include "rt/inst/task_forms.h"
#include "rt/loop/online.h"
#include "rt/ops/op_message_call.h"
#include "rt/run/gctx.h"
#include "rt/task/rt_task.h"
#include "rt/task/task_chain.h"
#include "rt/task/task_tree.h"
#include "rt/view/pos_cache.h"
#include "rt/view/task_view.h"

namespace {

const LOOP_SCREENS_SERVICES& SC() { return loop_screens_services(); }
const LOOP_WINDOW_SERVICES& W() { return loop_window_services(); }

constexpr int32_t CTRL_PUSH_BUTTON = 2;
// The task level of a user event that names the current application's
// main program: not adjusted by the path position.
constexpr int32_t LEVEL_MAIN_PROGRAM = 32768;

bool main_program_level(const SNAP_LEVEL& l) { return l.linked && l.header[0] == 1; }

// Control property prop of window control ctrl in window win (0 while the
// control layer is not there to answer).
int32_t win_ctrl_prop(int32_t win, int32_t ctrl, int32_t prop) {
  const FORMS_WINDOW_SERVICES& fw = forms_window_services();
  if (!fw.win_ctrl_prop_get) return 0;
  WIN_CTRL_PROP p;
  p.prop = prop;
  fw.win_ctrl_prop_get(win, ctrl, 1, &p);
  return static_cast<int32_t>(p.value);
}

// The handler's event descriptor (its packed argument).
TriggerClass handler_desc(const TASK_DEF& def, int32_t h) {
  TriggerClass d;
  if (h < 0 || static_cast<std::size_t>(h) >= def.handler_args.size()) return d;
  const std::vector<uint8_t>& b = def.handler_args[static_cast<std::size_t>(h)].bytes;
  const uint8_t* c = b.data();
  if (!b.empty() && d.unpack(c, c + b.size()) != TRIG_UNPACK_OK) d.init();
  return d;
}

bool event_kind_handler(char kind) { return kind == 'U' || kind == 'S' || kind == 'I'; }

}  // namespace

// ---- the own window ----

int32_t ONLINE_TASK::op_index_of_control(int32_t control) const {
  if (control < 0) return 0;
  for (std::size_t k = 0; k < fields.size(); ++k) {
    if (fields[k].control != control) continue;
    for (std::size_t i = 0; i < ops.size(); ++i)
      if (ops[i].kind == OP_FIELD && ops[i].field == static_cast<int32_t>(k)) return static_cast<int32_t>(i + 1);
    return 0;
  }
  return 0;
}

int ONLINE_TASK::click_op_lookup(int32_t* op, int32_t control) {
  *op = 0;
  int32_t row = cur_row, c = control;
  const bool given = control >= 0;
  if (!given && (!events || !SC().click_find || !SC().click_find(*this, events->current, &row, &c))) c = -1;
  if (c < 0) {
    flow.restart = true;
    return 1;
  }
  // A button press marked not to move the flow, on a control showing a
  // field, leaves the flow on its field. (The input-kind word is not read
  // from the form yet: every field counts as always editable here.)
  const uint16_t code = event();
  if ((code == 242 || code == 424) && events->current.w(EVENT_MARKER_WORD) == EVENT_NO_FLOW) {
    const bool shows_field = std::any_of(fields.begin(), fields.end(), [c](const LOOP_FIELD& f) { return f.control == c; });
    if (shows_field) {
      flow.restart = true;
      return 1;
    }
  }
  if (row != cur_row && !given) return 0;
  *op = op_index_of_control(c);
  return 1;
}

int ONLINE_TASK::click_handle(int probe, int32_t control) {
  if (!events) {
    flow.restart = true;
    return 1;
  }
  const EVENT_REC e = events->current;
  const int32_t own_window = rt ? rt->task_window : 0;
  int32_t target = 0;
  bool own = false;
  int32_t row = 0;
  if (e.target == own_window) {
    if (e.code == 268) return 0;
    own = true;
    if (e.code != 245) {
      if (!click_op_lookup(&target, control)) return 0;
      int32_t c = -1;
      row = cur_row;
      if (control < 0 && SC().click_find) SC().click_find(*this, e, &row, &c);
    }
  } else {
    switch (click_target_find(&target, probe)) {
      case 0:
      case 'U':
        flow.restart = true;
        return 1;
      case 'F':
        // The task closes; the task that owns the window takes the click.
        if (!probe) {
          events->post_to_front();
          events->event_post(e, 0, false, 0);
          events->post_to_end();
          event_set(14);
        }
        return 0;
      default: break;
    }
  }
  flow.dir = 'F';
  if (target < 1) {
    flow.restart = true;
    return 1;
  }
  // The table reports a click at its edge (sub-kind 2) on the current field
  // in its first or last row: the rows move by one instead. (The
  // process-wide word that may hold this rule off stays 0.)
  if (own && control < 0 && target == flow.cur && rows_per_page > 1 && e.ch == 2 && (row == 1 || row == rows_per_page)) {
    if (probe) return 0;
    event_set(row == 1 ? 64 : 65);
    return 0;
  }
  // The flow goes fast to the target, also when it is the current
  // operation: a click held for a call is taken there.
  if (!probe) rm_goto(target);
  if (target != flow.cur) return 1;
  flow.restart = true;
  return 1;
}

int ONLINE_TASK::click_target_ok() {
  if (!events) return 1;
  const EVENT_REC& e = events->current;
  const int32_t own_window = rt ? rt->task_window : 0;
  if (e.target != 0 && e.target != own_window) return 0;
  int32_t row = 0, control = -1;
  if (!SC().click_find || !SC().click_find(*this, e, &row, &control) || control < 0) return 1;
  const int32_t op = op_index_of_control(control);
  if (op == flow.cur) return 1;
  if (op != 0) return 0;
  const int32_t ctrl = e.w(EVENT_CONTROL_WORD);
  return win_ctrl_prop(e.target, ctrl, 1) == CTRL_PUSH_BUTTON && win_ctrl_prop(e.target, ctrl, 50) == 0 ? 1 : 0;
}

int ONLINE_TASK::click_is_cancel() {
  if (!events) return 0;
  const EVENT_REC& e = events->current;
  if (e.code == 33 || e.code == 393) return 1;
  const int32_t own_window = rt ? rt->task_window : 0;
  if (e.code != 242 || e.target != own_window || e.w(EVENT_CONTROL_WORD) <= 0 || !W().control_action) return 0;
  TriggerClass action;
  if (!W().control_action(*this, e.w(EVENT_CONTROL_WORD), &action)) return 0;
  return action.kind == 'I' && (action.internal_code == 33 || action.internal_code == 393) ? 1 : 0;
}

void ONLINE_TASK::default_button_press(int32_t control, bool shows_data) {
  if (control < 0) return;
  if (W().button_press) W().button_press(*this, control);
  if (!shows_data) flow.restart = true;
}

// ---- the row count of a table (267) ----

int ONLINE_TASK::after_rows_changed() {
  if (event() != 267) return 1;
  rows_count_changed(events->current.target, events->current.w(EVENT_ROW_WORD));
  return 0;
}

void ONLINE_TASK::rows_count_changed(int32_t window, int32_t n) {
  const int32_t own_window = rt ? rt->task_window : 0;
  if (window == own_window && (created.count() > 0 || !row_keys.empty())) {
    if (n >= 1 && n != rows_per_page) {
      const int32_t old = rows_per_page;
      // The table's row controls follow, then the rows and the position.
      if (ctx && rt) table_rows_resize(ctx, *rt, n, old);
      rows_resize(n);
      if (W().table_current_row) W().table_current_row(*this, current_row());
    }
  } else if (ctx) {
    // A kept window of a closed task: its table takes the count with it.
    if (DISPATCH_STATE* st = dispatch_state(ctx))
      for (int32_t i = 0; i < st->screens.count(); ++i) {
        SCREEN_SNAP& s = st->screens.at(i);
        if (!s.valid && s.window == window) s.rows_per_page = n;
      }
  }
  table_row_ids_set();
}

void ONLINE_TASK::table_row_ids_set() {
  if (marking_kind != 2 || !cache || !W().table_row_ids) return;
  std::vector<TABLE_ROW_ID> out;
  const int32_t shown = std::min<int32_t>(rows_shown, static_cast<int32_t>(row_keys.size()));
  const int32_t cached = static_cast<int32_t>(cache->rows());
  for (int32_t r = 1; r <= shown; ++r) {
    const int32_t at = cache->row_index_of(&row_keys[static_cast<std::size_t>(r - 1)]) + 1;  // 1-based, 0 none
    TABLE_ROW_ID id;
    id.row = r;
    id.id = at > 0 ? cache->row_id_at(at) : 0;
    id.before = r > 1 ? -1 : (at > 1 ? cache->row_id_at(at - 1) : 0);
    out.push_back(id);
  }
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (i + 1 < out.size()) {
      out[i].after = out[i + 1].id;
    } else {
      const int32_t at = cache->row_index_of(&row_keys[i]) + 1;
      out[i].after = at > 0 && at < cached ? cache->row_id_at(at + 1) : 0;
    }
  }
  W().table_row_ids(*this, out);
}

// ---- a click on another window ----

char ONLINE_TASK::click_target_find(int32_t* op, int probe) {
  *op = 0;
  if (!ctx || !events) return 0;
  GCTX& c = *ctx;
  const EVENT_REC e = events->current;
  TASK_DEF* tasks[TASK_PATH_ROOM];
  RT_TASK* rts[TASK_PATH_ROOM];
  int32_t n = 0;
  task_path_collect(c.tree, tasks, rts, &n);
  for (int32_t i = 0; i < n; ++i) {
    if (!rts[i] || !tasks[i] || rts[i]->task_window == 0 || rts[i]->task_window != e.target) continue;
    if (!tasks[i]->main_program()) return 'F';
    // The main program's window: only a push button closes the task.
    if (e.w(EVENT_CONTROL_WORD) <= 0) return 0;
    return win_ctrl_prop(e.target, e.w(EVENT_CONTROL_WORD), 1) == CTRL_PUSH_BUTTON ? 'F' : 0;
  }
  DISPATCH_STATE* st = dispatch_state(ctx);
  if (!st) return 0;
  SCREEN_SNAP* kept = nullptr;
  for (int32_t i = 0; i < st->screens.count() && !kept; ++i)
    if (!st->screens.at(i).valid && st->screens.at(i).window == e.target) kept = &st->screens.at(i);
  if (!kept) return 0;
  const SNAP_PATH path = st->screens.current_path();
  if (!SCREEN_SNAPS::prefix_matches(*kept, path)) return 'F';
  // The task the current one must open to show that window: the first
  // level below the current path that is no main program.
  std::size_t at = path.size();
  while (at < kept->path.size() && main_program_level(kept->path[at])) ++at;
  if (at >= kept->path.size()) return 0;
  const SNAP_LEVEL level = kept->path[at];
  int32_t target = click_rm_search(level, probe);
  bool current_field = false;
  if (!target && c.tree.cur.task && c.tree.cur.task->kind() == 'O')
    target = click_handler_search(level, &current_field, probe);
  *op = target;
  if (current_field) return 'U';
  return target ? 'S' : 0;
}

int32_t ONLINE_TASK::click_rm_search(const SNAP_LEVEL& l, int probe) {
  char mode = 0;
  int32_t last_field = 1;
  int32_t zoom_end = 0;
  char kind = 0;
  const int32_t n = static_cast<int32_t>(ops.size());
  auto kind_set = [&](char k) {
    kind = k;
    if (!probe) flow.click_kind = k;
  };
  for (int32_t i = 1; i <= n; ++i) {
    const LOOP_OP& o = ops[static_cast<std::size_t>(i - 1)];
    switch (o.kind) {
      case OP_FIELD:
        if (rm_field_enterable(i) && !o.never && yes(o.cond_expr, 1)) {
          if (kind) return i;
          last_field = i;
        }
        break;
      case OP_BLOCK:
        if (o.marker == 'Z' || o.marker == 'z') {
          mode = 'B';
          zoom_end = o.seg_end;
        } else if (o.marker == 'J' || o.marker == 'j') {
          mode = 'A';
        }
        break;
      case OP_BLOCK_END: mode = 0; break;
      case OP_CALL: {
        if (ops_first < 1 || !level_call_match(l, ops_first + i - 1)) break;
        OP_DEF call;
        if (rt && ctx && op_def_at(ctx->tree.cur.task, ops_first + i - 1, &call)) op_state(*rt).click_detail = call.detail;
        if (mode == 'B') {
          kind_set('Z');
          // On at the zoom block's end: the next field with a control answers.
          if (zoom_end > i) i = zoom_end - 1;
          break;
        }
        if (o.marker == 'J' || o.marker == 'j') {
          kind_set('Z');
          return last_field;
        }
        if (o.marker == 'Z' || o.marker == 'z') {
          kind_set('Z');
          break;
        }
        if (mode == 'A') {
          kind_set('Z');
          return last_field;
        }
        kind_set('S');
        return i;
      }
      default: break;
    }
  }
  if (!probe) flow.click_kind = 0;
  return 0;
}

int ONLINE_TASK::level_call_match(const SNAP_LEVEL& l, int32_t index) {
  if (!ctx) return 0;
  GCTX& c = *ctx;
  TASK_DEF* def = c.tree.cur.task;
  OP_DEF op;
  if (!def || !op_def_at(def, index, &op) || op.kind != OP_CALL) return 0;
  const uint8_t* e = def->entry(TT_OP_CALLS, op.detail - 1);
  if (!e) return 0;
  const char k = static_cast<char>(e[CL_KIND_AT]);
  const bool program = l.linked != 0;
  COMP_REF p{0, COMP_OWN};
  if (k == 'E') {
    if (!program) return 0;
    ctl_vec().prg_ref_from_num(&p, c.evaluator.eval_number(ent_word(e, 0), 'N'), &c.ctl_stack());
  } else if (k == 'B') {
    if (dyn_component_resolve(c.rt, op.detail, &p, 0) != 0) return 0;
  } else {
    p = {ent_word(e, 0), k == 'T' ? COMP_OWN : ent_word(e, 4)};
  }
  if (program ? (k != 'E' && k != 'P' && k != 'B') : k != 'T') return 0;
  if (program) {
    if (l.app_key < 0 || l.app_key >= CTL_VEC::SLOTS) return 0;
    CTL_APP* app = ctl_vec().get_app(l.app_key);
    REPOS* programs = app ? app->repos_by_kind(REPOS_KIND_PROGRAMS) : nullptr;
    if (!programs || p.obj != programs->pos_of(l.header[0])) return 0;
    int32_t owner = c.ctl_stack().top();
    if (p.comp >= 0) {
      const QUARN_COMP* comp = ctl_vec().comp(p.comp);
      if (!comp) return 0;
      owner = comp->app_index();
    }
    if (owner != l.app_key) return 0;
  } else {
    int32_t pos = 0;
    for (std::size_t s = 0; s < def->subtasks.size() && !pos; ++s)
      if (def->subtasks[s].task_id() == l.header[1]) pos = static_cast<int32_t>(s + 1);
    if (!pos || p.obj != pos) return 0;
  }
  return op_condition(c.rt, index) ? 1 : 0;
}

int ONLINE_TASK::level_call_search(const SNAP_LEVEL& l, int32_t index, int32_t last) {
  if (!ctx || !ctx->tree.cur.task) return 0;
  TASK_DEF* def = ctx->tree.cur.task;
  for (int32_t i = index + 1; i <= last;) {
    OP_DEF op;
    if (!op_def_at(def, i, &op)) return 0;
    if (op.kind == OP_BLOCK) {
      BLOCK_DEF b;
      if (!block_def_at(def, op.detail, &b)) return 0;
      const int32_t chain_next = b.chain_end > i ? b.chain_end + 1 : i + 1;
      if (b.letter == 'L') {
        i = chain_next;
      } else if (op_condition(ctx->rt, i)) {
        if (b.seg_end > i && level_call_search(l, i, b.seg_end - 1)) return 1;
        i = chain_next;
      } else {
        i = b.seg_end > i ? b.seg_end : i + 1;
      }
      continue;
    }
    if (op.kind == OP_CALL && level_call_match(l, i)) {
      if (ctx->tree.cur.rt) op_state(*ctx->tree.cur.rt).click_detail = op.detail;
      return 1;
    }
    ++i;
  }
  return 0;
}

int32_t ONLINE_TASK::click_handler_search(const SNAP_LEVEL& l, bool* current_field, int probe) {
  *current_field = false;
  if (!ctx || !ctx->tree.cur.task || !ctx->tree.cur.rt) return 0;
  GCTX& c = *ctx;
  TASK_DEF* def = c.tree.cur.task;
  RT_TASK* r = c.tree.cur.rt;
  for (int32_t h = def->count(TT_HANDLERS) - 1; h >= 0; --h) {
    const uint8_t* e = def->entry(TT_HANDLERS, h);
    const char level = static_cast<char>(e[HD_KIND_AT]), kind = static_cast<char>(e[HD_SUBKIND_AT]);
    const TriggerClass desc = handler_desc(*def, h);
    const bool control_handler = level == 'C' && kind != 'C';
    if (!control_handler && !(level == 'H' && event_kind_handler(desc.kind))) continue;
    if (!c.evaluator.eval_yes_no(ent_word(e, HD_ENABLED_AT))) continue;
    const int32_t first = ent_word(e, HD_OP_FIRST_AT);
    if (!level_call_search(l, first - 1, first + ent_word(e, HD_OP_COUNT_AT) - 1)) continue;
    OP_STATE& s = op_state(*r);
    if (!probe) {
      s.click_event = events ? events->current : EVENT_REC{};
      s.click_key = r->rt_id;
    }
    // The control the handler is bound to: a control handler's field's, an
    // event handler's control id on the task's form.
    int32_t control = -1;
    bool bound = false;
    if (control_handler) {
      const int32_t f = ent_word(e, HD_FIELD_AT) - 1;
      bound = f >= 0;
      if (f >= 0 && f < static_cast<int32_t>(fields.size())) control = fields[static_cast<std::size_t>(f)].control;
    } else if (ent_word(e, HD_OBJECT_AT) >= 0) {
      bound = true;
      DSP* form = def->forms && def->forms->count() > 0 ? def->forms->forms[0].get() : nullptr;
      int32_t pos = 0;
      if (form && form->dit_by_id(ent_word(e, HD_OBJECT_AT), &pos) && pos > 0) control = pos - 1;
    }
    int32_t target = 0;
    if (bound) {
      target = op_index_of_control(control);
      if (!target) return 0;
      if (control_handler && (kind == 'S' || kind == 'V')) {
        if (target == flow.cur) *current_field = true;
        if (!probe && events) {
          EVENT_REC rec;
          event_rec_set(rec, flow.dir == 'F' ? 63 : 62);
          events->post_to_front();
          events->event_post(rec, 0, false, 0);
          events->post_to_end();
        }
      }
    }
    if (!probe && level == 'H' && desc.kind == 'U') handler_event_post(desc);
    return target;
  }
  if (!probe) click_upper_handler_search(l);
  return 0;
}

void ONLINE_TASK::click_upper_handler_search(const SNAP_LEVEL& l) {
  if (!ctx || !ctx->tree.cur.rt) return;
  GCTX& c = *ctx;
  TASK_TREE& tree = c.tree;
  const int32_t depth = tree.selected_level();
  const int32_t from_id = tree.cur.rt->rt_id;
  TASK_DEF* tasks[TASK_PATH_ROOM];
  RT_TASK* rts[TASK_PATH_ROOM];
  int32_t n = 0;
  task_path_collect(tree, tasks, rts, &n);
  tree.goto_level(depth);
  bool found = false;
  TriggerClass post;
  // From the root down to the parent of the current task.
  for (int32_t i = 0; i + 1 < n && !found; ++i) {
    if (!rts[i] || !tasks[i] || !tree.select_by_id(rts[i]->rt_id, true)) continue;
    task_tree_select_top(tree);
    const bool pushed = rts[i]->app_index != c.ctl_stack().top();
    if (pushed) c.ctl_stack().push(rts[i]->app_index);
    TASK_DEF* def = tree.cur.task;
    for (int32_t h = def ? def->count(TT_HANDLERS) - 1 : -1; h >= 0 && !found; --h) {
      const uint8_t* e = def->entry(TT_HANDLERS, h);
      if (e[HD_KIND_AT] != 'H' || ent_word(e, HD_OBJECT_AT) >= 0) continue;
      const TriggerClass desc = handler_desc(*def, h);
      if (!event_kind_handler(desc.kind) || !c.evaluator.eval_yes_no(ent_word(e, HD_ENABLED_AT))) continue;
      const int32_t first = ent_word(e, HD_OP_FIRST_AT);
      if (!level_call_search(l, first - 1, first + ent_word(e, HD_OP_COUNT_AT) - 1)) continue;
      found = true;
      post = desc;
      if (post.reference.task_level != LEVEL_MAIN_PROGRAM) post.reference.task_level += i;
      OP_STATE& s = op_state(*rts[i]);
      s.click_event = events ? events->current : EVENT_REC{};
      s.click_key = from_id;
    }
    if (pushed) c.ctl_stack().pop();
  }
  tree.path_back();
  task_tree_select_level(tree, depth);
  if (found) handler_event_post(post);
}

void ONLINE_TASK::handler_event_post(const TriggerClass& desc) {
  if (!events) return;
  EVENT_Q& q = events->main_queue();
  q.post_to_front();
  if (desc.kind == 'I') {
    EVENT_REC rec;
    event_rec_set(rec, desc.internal_code);
    q.put_event(rec, 0, nullptr, 0);
  } else if (desc.kind == 'S') {
    INPUT_REC in{};
    in.key = static_cast<uint8_t>(desc.key_code & 0xFF);
    q.put_input(in, 0, nullptr, 0);
  } else if (desc.kind == 'U') {
    TriggerClass d(desc);
    if (DISPATCH_STATE* st = ctx ? dispatch_state(ctx) : nullptr) {
      d.key_code = st->event.user_event_id(desc);
      d.seconds = st->event.user_event_task_id(desc);
    }
    q.put_args(d, 0, nullptr, 0, nullptr);
  } else {
    q.put_args(desc, 0, nullptr, 0, nullptr);
  }
  q.post_to_end();
}
