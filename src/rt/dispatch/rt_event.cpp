/*
 * Finds the handler that answers an event. raise or raise_error fills an RT_EVENT, and find walks
 * the handler lists in stages: the form list of the deepest task, the general lists outward over
 * the enclosing tasks, then the global lists of component applications. Stage, level and position
 * stay in the object after a hit, so a later find with restart off goes on to the next handler. A
 * task can match only after lists_build has made its lists. Handlers triggered by expressions take
 * a separate way through expr_handlers_run. The searches select other tree levels on their way and
 * put the old level back before returning.
 */
#include "rt/dispatch/rt_event.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "base/core/fixed_text.h"
#include "base/core/memory.h"
#include "base/hooks/flwmtr.h"
#include "expr/exp_ctx.h"
#include "props/field/fld_def.h"
#include "props/list/prop_list.h"
#include "props/pack/prop_values.h"
#include "props/tables/prop_ids.h"
#include "repository/task/task_def.h"
#include "rt/dispatch/app_table.h"
#include "rt/dispatch/dispatch_services.h"
#include "rt/dispatch/handler_run.h"
#include "rt/dispatch/notify.h"
#include "rt/dispatch/task_handlers.h"
#include "rt/event/event_ctx.h"
#include "rt/event/event_rec.h"
#include "rt/event/event_services.h"
#include "rt/ops/op_loop.h"
#include "rt/run/gctx.h"
#include "rt/task/field_rt.h"
#include "rt/task/rt_task.h"
#include "rt/task/task_tree.h"

namespace {
// Both tables are shared by the whole process and belong to no single GCTX.
DISPATCH_WINDOW_SERVICES g_window;
DISPATCH_SCREENS_SERVICES g_screens;
}  // namespace

// Returns the table that was in force, so that a caller can put it back later.
DISPATCH_WINDOW_SERVICES dispatch_window_services_set(const DISPATCH_WINDOW_SERVICES& services) {
  return std::exchange(g_window, services);
}

// The reference is to the shared table itself, so a later set shows through a reference that is
// still held.
const DISPATCH_WINDOW_SERVICES& dispatch_window_services() { return g_window; }

DISPATCH_SCREENS_SERVICES dispatch_screens_services_set(const DISPATCH_SCREENS_SERVICES& services) {
  return std::exchange(g_screens, services);
}

const DISPATCH_SCREENS_SERVICES& dispatch_screens_services() { return g_screens; }

// The tree is a member of the context, so the pointer lives as long as the context does.
TASK_TREE* dispatch_tree(GCTX* ctx) {
  GCTX* c = gctx_of(ctx);
  return c ? &c->tree : nullptr;
}

bool handler_view(const TASK_DEF* task, int32_t i, HANDLER_VIEW* out) { return task_handler_at(task, i, out); }

namespace {

int32_t handler_count(const TASK_DEF* task) { return task_handler_count(task); }

bool user_event_view(const TASK_DEF* task, int32_t i, USER_EVENT_VIEW* out) { return task_user_event_at(task, i, out); }

bool is_main_program(const TASK_DEF* task) { return task && task->main_program(); }

// Without a context nothing can be evaluated, and only the literal 'Y' counts as yes. With one,
// the evaluator also receives negated expression numbers, as expr_handlers_level passes them.
int yes_no(GCTX* ctx, int32_t value) {
  if (ctx) return ctx->evaluator.eval_yes_no(value);
  return value == 'Y' ? 1 : 0;
}

RT_TASK* current_rt(TASK_TREE* tree) { return tree ? tree->cur.rt : nullptr; }

void app_push(GCTX* ctx, int32_t app) {
  if (GCTX* c = gctx_of(ctx)) c->app_push(app);
}
void app_pop(GCTX* ctx) {
  if (GCTX* c = gctx_of(ctx)) c->app_pop();
}

// Sets the current runtime task's invoker pair for the time of a match.
class INVOKER_SCOPE {
 public:
  // The current runtime task is remembered here, so the destructor restores that same task even if
  // another level has been selected meanwhile. Select the level before making the scope, or the
  // pair goes to the wrong task.
  INVOKER_SCOPE(TASK_TREE* tree, TASK_DEF* task, RT_TASK* rt) : rt_(current_rt(tree)) {
    if (!rt_) return;
    task_ = rt_->invoker_task;
    inv_ = rt_->invoker_rt;
    rt_->invoker_task = task;
    rt_->invoker_rt = rt;
  }
  ~INVOKER_SCOPE() {
    if (!rt_) return;
    rt_->invoker_task = task_;
    rt_->invoker_rt = inv_;
  }
  // A copy would write the old pair back a second time, possibly over a newer one.
  INVOKER_SCOPE(const INVOKER_SCOPE&) = delete;
  INVOKER_SCOPE& operator=(const INVOKER_SCOPE&) = delete;

 private:
  RT_TASK* rt_;
  TASK_DEF* task_ = nullptr;
  RT_TASK* inv_ = nullptr;
};

bool class_equal(const uint8_t* a, const uint8_t* b) { return std::memcmp(a, b, 16) == 0; }

}  // namespace

// ---- lists -------------------------------------------------------------------

bool TRIG_LIST::holds(const TRIG_NODE* node) const {
  for (const TRIG_NODE* n = head_; n; n = n->next)
    if (n == node) return true;
  return false;
}

// The usual step from the cursor costs no search. Another node is first looked up by address,
// without being read, so a node that is not in this list ends the walk with null.
TRIG_NODE* TRIG_LIST::next(TRIG_NODE* node) {
  if (node != cursor_ && !holds(node)) return cursor_ = nullptr;
  return cursor_ = node ? node->next : nullptr;
}

// Entries keep the order in which they are appended, and that is the order in which match tries
// them.
void TRIG_LIST::append(const TRIG_ENTRY& entry) {
  auto* n = new TRIG_NODE;
  n->entry = entry;
  n->prev = tail_;
  if (tail_) tail_->next = n;
  else head_ = n;
  tail_ = n;
  ++count_;
}

void TRIG_LIST::free_all() {
  for (TRIG_NODE* n = head_; n;) {
    // The successor is read before the node is deleted.
    TRIG_NODE* next = n->next;
    delete n;
    n = next;
  }
  clear();
}

// Walks one list from its head, or from the entry after *position, to the first entry that fits
// the probe and is enabled. A nonzero *user_event narrows the walk to entries of that user event.
// On a hit the position and the matched fields are set; on a miss *position keeps its value.
int TRIG_LISTS::match(GCTX* ctx, int which, const TRIG_PROBE& p, int32_t* user_event, TRIG_NODE** position,
                      int restart) {
  TRIG_LIST& l = list[which];
  TRIG_NODE* n = restart ? l.first() : l.next(*position);
  TASK_TREE* tree = dispatch_tree(ctx);
  RT_TASK* cur = current_rt(tree);
  const int32_t loop = cur ? cur->loop_active : 0;
  // Conditions evaluated during the walk see loop_active as 0. The old value is put back before
  // returning, on a hit as on a miss.
  if (cur) cur->loop_active = 0;
  // A class id of sixteen zero bytes counts as no class, so such a probe takes no COM branch.
  const bool has_class = p.class_id && !std::all_of(p.class_id, p.class_id + 16, [](uint8_t b) { return b == 0; });
  int hit = 0;
  for (; n; n = n->next) {
    TRIG_ENTRY& e = n->entry;
    const TriggerClass& d = e.desc;
    // An entry must be bound to no place (-1, -1) or to exactly the probe's pair: an entry for
    // form 3, control 7 fits the probe (3, 7) but not (3, 8). Timer and error probes skip this
    // test, since for a timer p.a carries the timer id.
    if (p.code != EV_TIMER && p.error_code == EV_NO_ERROR &&
        !((e.form_id == -1 && e.control_id == -1) || (e.form_id == p.a && e.control_id == p.b)))
      continue;
    // Scope 'T' entries are passed over when the probe comes from outside their own task.
    if (!p.t_allowed && e.scope == 'T') continue;
    if (p.error_code != EV_NO_ERROR) {
      // An entry with error code 8 also answers higher codes: an error 12 fits an entry with 12 or
      // with 8. The condition is evaluated last, so entries that do not fit cause no evaluation.
      if (d.kind == 'R' && (d.error_code == p.error_code || (d.error_code == 8 && p.error_code > 8)) &&
          yes_no(ctx, e.enabled)) {
        hit = 1;
        break;
      }
      continue;
    }
    if (*user_event) {
      if (e.user_event == *user_event && yes_no(ctx, e.enabled)) {
        hit = 1;
        break;
      }
      continue;
    }
    bool applies = false;
    if (p.code == EV_TIMER) {
      // The entry's timer word indexes the current task's handler_states, and the timer id stored
      // there must equal the probe's. The range test guards that index.
      applies = d.kind == 'T' && cur && cur->handler_states && d.timer_word >= 0 &&
                d.timer_word < cur->handler_count && cur->handler_states[d.timer_word] == p.a;
    } else if (p.code) {
      applies = d.kind == 'I' && d.internal_code == p.code;
    } else if (p.key) {
      applies = d.kind == 'S' && d.key_code == p.key;
    } else if (has_class) {
      // A COM entry fits by its own class id or by the class of its field. If it names a field,
      // the index must agree as well and the probe must allow 'T' entries.
      if (d.kind == 'X' && d.name && d.member_id == p.member_id) {
        uint8_t fc[16];
        trigger_field_class_id(ctx, d, fc);
        const bool cls = class_equal(d.class_id, p.class_id) || class_equal(fc, p.class_id);
        const bool fld = d.has_no_field() || (d.field_index == p.field[1] && p.t_allowed);
        applies = cls && fld;
      }
    }
    if (!applies) continue;
    if (yes_no(ctx, e.enabled)) {
      // An entry that came from a user event hands its id back to the caller. If the walk is
      // resumed with that id, it goes on among entries of the same user event.
      if (e.user_event) *user_event = e.user_event;
      hit = 1;
      break;
    }
    // Tells a caller that found nothing that an entry did fit but its condition refused it.
    cond_false = 1;
  }
  if (hit) {
    *position = n;
    l.cursor_set(n);  // a resumed walk steps on from here directly
    force_exit = n->entry.force_exit;
    matched = n->entry.handler;
    matched_kind = n->entry.own_kind;
  }
  // Written through the saved pointer, so the value returns to the task it was taken from.
  if (cur) cur->loop_active = loop;
  return hit;
}

// Handlers are compared by the address of their definition. A miss also returns a list number, 2,
// so the null node is what tells it from a hit.
int TRIG_LISTS::locate(const HANDLER_DEF* h, TRIG_NODE** node) {
  for (int i = 0; i < 3; ++i)
    for (TRIG_NODE* n = list[i].head(); n; n = n->next)
      if (n->entry.handler == h) {
        *node = n;
        return i;
      }
  *node = nullptr;
  return 2;
}

// The list owns its descriptors, so a pointer appended to it must not be deleted elsewhere.
TRIG_PTRS::~TRIG_PTRS() {
  for (TriggerClass* t : items_) delete t;
}

// The kind is not looked at, so descriptors that were re-marked from 'U' to 'E' still count as
// present.
bool TRIG_PTRS::holds_id(int32_t id) const {
  for (const TriggerClass* t : items_)
    if (t && t->key_code == id) return true;
  return false;
}

// Both tables are dropped together. The list pointer is nulled because the searches take a null
// trig_lists as a task without handlers.
void rt_task_events_release(RT_TASK& rt) {
  delete rt.trig_lists;
  rt.trig_lists = nullptr;
  com_events_free(rt);
}

void trigger_field_class_id(GCTX* ctx, const TriggerClass& desc, uint8_t* out) {
  // Zeroed first, so that each early return below leaves a null class id.
  std::memset(out, 0, 16);
  if (desc.has_no_field()) return;
  TASK_TREE* tree = dispatch_tree(ctx);
  if (!tree) return;
  // task_level counts outward from the deepest task: with depth 4 and task_level 1 the index is 2.
  const TASK_DEF* task = tree->task_at(task_tree_depth(*tree) - 1 - desc.task_level);
  if (!task) return;
  // The field's COM class (its property PROP_TYPE_COM_CLASS) in the runtime
  // task running that definition; a null class id is none.
  for (int32_t level = 0; level < task_tree_depth(*tree); ++level) {
    if (tree->task_at(level) != task) continue;
    const RT_TASK* rt = tree->rt_task_at(level);
    // Field numbers are 1-based and field_count itself is valid, so 0 is refused and the last
    // field is accepted.
    if (!rt || !rt->fields || desc.field_index < 1 || desc.field_index > rt->field_count) return;
    const FLD_DEF* d = rt->fields[desc.field_index].def;
    PROP_ENTRY* p = d && d->props ? d->props->PropById(PROP_TYPE_COM_CLASS, true) : nullptr;
    const auto* c = p ? static_cast<const PROP_COM_CLASS*>(p->GetValue()) : nullptr;
    if (c) std::memcpy(out, c->guid, sizeof c->guid);
    // The search stops at the first level running this definition, counted from the outermost,
    // even when it yields no class.
    return;
  }
}

// ---- the runtime event ---------------------------------------------------------

RT_EVENT::RT_EVENT(GCTX* context) : ctx(context) {}

void RT_EVENT::text_free() {
  mem_release(text);
  text = nullptr;
}

// The snapshot gets its own copy of the text, which load takes back and releases. Fields such as
// found, restart, letter, handler and timer_id are not part of it.
void RT_EVENT::save(RT_EVENT_SNAP& s) const {
  s.code = code;
  s.key = key;
  s.form_id = form_id;
  s.control_id = control_id;
  s.error_code = error_code;
  s.position = position;
  s.level = level;
  s.comp_app = comp_app;
  s.user_event = user_event;
  s.stage = stage;
  s.error_phase = error_phase;
  s.cond_false = cond_false;
  s.rt_task = rt_task;
  s.text = text ? str_ndup(static_cast<int32_t>(std::strlen(text)), text) : nullptr;
  std::memcpy(s.class_id, class_id, 16);
  s.member_id = member_id;
  s.task_level = task_level;
  s.field_index = field_index;
  s.origin_task = origin_task;
  s.origin_rt = origin_rt;
  s.own_task = own_task;
}

// With keep set, the position and user event stay as they are now. The snapshot's text is released
// and nulled here, so a second load of the same snapshot brings no text.
void RT_EVENT::load(RT_EVENT_SNAP& s, int keep) {
  code = s.code;
  key = s.key;
  form_id = s.form_id;
  control_id = s.control_id;
  error_code = s.error_code;
  if (!keep) {
    position = s.position;
    user_event = s.user_event;
  }
  level = s.level;
  comp_app = s.comp_app;
  stage = s.stage;
  error_phase = s.error_phase;
  cond_false = s.cond_false;
  rt_task = s.rt_task;
  text_free();
  text = s.text ? str_ndup(static_cast<int32_t>(std::strlen(s.text)), s.text) : nullptr;
  mem_release(s.text);
  s.text = nullptr;
  std::memcpy(class_id, s.class_id, 16);
  member_id = s.member_id;
  task_level = s.task_level;
  field_index = s.field_index;
  origin_task = s.origin_task;
  origin_rt = s.origin_rt;
  own_task = s.own_task;
}

void RT_EVENT::assign(const RT_EVENT& o) {
  // Without this test text_free would release the very text that is to be copied.
  if (this == &o) return;
  code = o.code;
  key = o.key;
  form_id = o.form_id;
  control_id = o.control_id;
  timer_id = o.timer_id;
  error_code = o.error_code;
  ctx = o.ctx;
  position = o.position;
  level = o.level;
  comp_app = o.comp_app;
  at_current = o.at_current;
  user_event = o.user_event;
  found = o.found;
  stage = o.stage;
  error_phase = o.error_phase;
  rt_task = o.rt_task;
  restart = o.restart;
  cond_false = o.cond_false;
  letter = o.letter;
  handler = o.handler;
  origin_task = o.origin_task;
  origin_rt = o.origin_rt;
  own_task = o.own_task;
  text_free();
  if (o.text) text = str_ndup(static_cast<int32_t>(std::strlen(o.text)), o.text);
}

// Adds the COM and field data that assign leaves untouched. Use this one when an event has to be
// restored completely.
void RT_EVENT::assign_whole(const RT_EVENT& o) {
  assign(o);
  std::memcpy(class_id, o.class_id, 16);
  member_id = o.member_id;
  task_level = o.task_level;
  field_index = o.field_index;
}

// Resets the search state, takes the event from the code and key or, if both are 0, from the
// descriptor, and runs the first find. Returns whether a handler was found; cond_out tells whether
// a fitting one was refused by its condition.
int RT_EVENT::raise(uint16_t c, uint8_t k, const TriggerClass& desc, int32_t a, int32_t b, int32_t* cond_out,
                    const char* event_text) {
  // Character events are turned away before any field changes, so an earlier event stays intact.
  if (c == EV_CHAR) return 0;
  TASK_TREE* tree = dispatch_tree(ctx);
  form_id = a;
  control_id = b;
  code = c;
  key = k;
  user_event = 0;
  comp_app = 0;
  error_code = EV_NO_ERROR;
  error_phase = 0;
  std::memcpy(class_id, desc.class_id, 16);
  member_id = desc.member_id;
  task_level = desc.task_level;
  field_index = desc.field_index;
  origin_task = tree ? tree->cur.task : nullptr;
  origin_rt = current_rt(tree);
  own_task = 1;
  // Kept apart from form_id because the general and global walks probe with -1 for the form, and
  // need the timer id in its place for a timer event.
  timer_id = c == EV_TIMER ? a : 0;
  position = nullptr;
  // The search starts at the deepest task; levels are 1-based, so the level equals the depth.
  level = tree ? task_tree_depth(*tree) : 0;
  stage = 0;
  if (c == 0 && k == 0) {
    if (desc.kind == 'I') {
      code = desc.internal_code;
    } else if (desc.kind == 'S') {
      key = static_cast<uint8_t>(desc.key_code);
    } else if (desc.kind == 'U') {
      user_event = desc.key_code;
      // A forwarded user event did not arise in the deepest task. With own_task 0, find_up leaves
      // out the 'T' entries there.
      if (desc.internal_code == EV_FORWARDED) own_task = 0;
    }
  }
  found = 0;
  at_current = 1;
  // The first find has to start at the head of the lists. restart is turned off right after it, so
  // that the next find resumes behind the hit.
  restart = 1;
  cond_false = 0;
  found = find();
  if (cond_out) *cond_out = cond_false;
  restart = 0;
  text_free();
  // The text is copied only for an event that found a handler; otherwise it stays null.
  if (found && event_text) text = str_ndup(static_cast<int32_t>(std::strlen(event_text)), event_text);
  if (flwmtr_active()) trace(found, event_text, EV_NO_ERROR);
  return found;
}

// error_phase is cleared first, so that find begins with handlers for this very error code.
int RT_EVENT::raise_error(int32_t error) {
  error_phase = 0;
  error_reset(error);
  found = find();
  restart = 0;
  if (flwmtr_active()) trace(found, "", error);
  return found;
}

void RT_EVENT::error_reset(int32_t error) {
  TASK_TREE* tree = dispatch_tree(ctx);
  form_id = -1;
  control_id = -1;
  code = 0;
  key = 0;
  error_code = error;
  user_event = 0;
  comp_app = 0;
  position = nullptr;
  level = tree ? task_tree_depth(*tree) : 0;
  // Errors start at stage 1, which passes over the form list.
  stage = 1;
  found = 0;
  at_current = 1;
  restart = 1;
}

TRIG_PROBE RT_EVENT::probe(int32_t a, int32_t b, int32_t pair_level, int32_t pair_field, int t_allowed) const {
  TRIG_PROBE p;
  p.code = code;
  p.key = key;
  p.a = a;
  p.b = b;
  p.class_id = class_id;
  p.member_id = member_id;
  p.field[0] = pair_level;
  p.field[1] = pair_field;
  // In the second error pass the probe carries 0 in place of the real code, which is what sets
  // that pass apart from the first.
  p.error_code = error_phase ? 0 : error_code;
  p.t_allowed = t_allowed;
  return p;
}

// One list walk of a runtime task with the event kept as it was, but for
// the position and user event the walk moves.
int RT_EVENT::match_in(RT_TASK* rt, int which, const TRIG_PROBE& p, int rs) {
  // Callers have checked that the task has lists.
  TRIG_LISTS* lists = rt->trig_lists;
  // Seeded with the event's value, so that a refusal in one list is still known after the
  // following lists were walked.
  lists->cond_false = cond_false;
  RT_EVENT_SNAP snap;
  save(snap);
  const int hit = lists->match(ctx, which, p, &user_event, &position, rs);
  load(snap, 1);
  // load has just restored the old cond_false, so the value from the list must be taken over after
  // it and not before.
  if (!hit) cond_false = lists->cond_false;
  return hit;
}

int RT_EVENT::find() {
  // An error event has no form stage to use up the restart, so its first walk outward must begin
  // at the head.
  int next_restart = restart && error_code != EV_NO_ERROR && !error_phase ? 1 : 0;
  TASK_TREE* tree = dispatch_tree(ctx);
  rt_task = tree && level >= 1 ? tree->rt_task_at(level - 1) : nullptr;
  int hit = 0;
  if (!error_phase) {
    bool searched = true;
    switch (stage) {
      case 0:
        if (!rt_task || !rt_task->trig_lists) {
          // With no form list to walk, the restart is still unused and passes on to the next
          // stage.
          next_restart = restart;
        } else {
          TRIG_PROBE p = probe(form_id, control_id, task_level, field_index, 1);
          p.error_code = EV_NO_ERROR;
          hit = match_in(rt_task, TRIG_LISTS::FORM, p, restart);
          if (hit) break;
          // The position belongs to the list just walked, so the following stage has to start at
          // its head.
          next_restart = 1;
        }
        [[fallthrough]];
      case 1:
        hit = find_up(next_restart);
        if (hit) break;
        next_restart = 1;
        [[fallthrough]];
      case 2:
        hit = find_global(next_restart);
        break;
      default:
        searched = false;
        break;
    }
    if (!hit && searched && error_code != EV_NO_ERROR) {
      // No handler took the specific error code. The search is rewound to the deepest task and
      // runs once more as the second error pass.
      error_phase = 1;
      error_reset(error_code);
      next_restart = 1;
    }
  }
  if (!hit && error_phase) {
    // The fresh second pass enters here with stage 1. A pass resumed after a global hit has stage
    // 2 and goes straight on among the global lists.
    if (stage == 1) {
      hit = find_up(next_restart);
      if (!hit) hit = find_global(1);
    } else if (stage == 2) {
      hit = find_global(next_restart);
    }
  }
  found = hit;
  if (hit && rt_task && rt_task->trig_lists) {
    // rt_task is the task whose list gave the hit, since find_up and the global walk set it, so
    // the matched fields are read from the right lists.
    TRIG_LISTS* lists = rt_task->trig_lists;
    letter = lists->force_exit;
    handler = lists->matched;
    // A handler whose own trigger is of kind 'I' answers the internal event, so the key that came
    // with it is dropped.
    if (lists->matched_kind == 'I') key = 0;
  }
  return hit;
}

int RT_EVENT::find_up(int rs) {
  TASK_TREE* tree = dispatch_tree(ctx);
  if (!tree) return 0;
  const int32_t depth = task_tree_depth(*tree);
  bool moved = false;
  int hit = 0;
  // level is 1-based and the index 0-based: after a hit at level 3 a resumed search begins at
  // index 2, in the same task's list.
  for (int32_t i = level - 1; i >= 0; --i) {
    RT_TASK* rt = tree->rt_task_at(i);
    if (!rt || !rt->trig_lists) continue;
    at_current = depth == i + 1 ? 1 : 0;
    if (!at_current) {
      // Conditions must be evaluated in the task that owns the handler. INVOKER_SCOPE depends on
      // this too, as it takes the current task.
      task_tree_select_level(*tree, i + 1);
      moved = true;
    }
    {
      INVOKER_SCOPE inv(tree, origin_task, origin_rt);
      const int32_t a = code == EV_TIMER ? timer_id : -1;
      // 'T' entries count only in the deepest task, and there only if the event arose in it.
      hit = match_in(rt, TRIG_LISTS::GENERAL, probe(a, -1, 0, 0, own_task && at_current), rs);
    }
    if (hit) {
      level = i + 1;
      stage = 1;
      rt_task = rt;
      break;
    }
    // The old position lies in the first list walked, so the lists further out start at their
    // head.
    rs = 1;
  }
  if (moved) task_tree_select_level(*tree, depth);
  return hit;
}

int RT_EVENT::find_global_in(int32_t app, int rs) {
  // A fresh list of visited applications for each search; the recursion shares it.
  std::vector<bool> seen;
  return find_global_walk(app, rs, seen);
}

// Gives the 1-based level of the outermost main program of the application on the tree, or 0 if it
// has none there.
int32_t app_main_level(const TASK_TREE& tree, int32_t app) {
  const int32_t depth = task_tree_depth(tree);
  for (int32_t i = 0; i < depth; ++i) {
    const RT_TASK* r = tree.rt_task_at(i);
    if (r && r->app_index == app && is_main_program(tree.task_at(i))) return i + 1;
  }
  return 0;
}

int RT_EVENT::find_global_walk(int32_t app, int rs, std::vector<bool>& seen) {
  TASK_TREE* tree = dispatch_tree(ctx);
  if (!tree || app < 0) return 0;
  if (static_cast<std::size_t>(app) >= seen.size()) seen.resize(static_cast<std::size_t>(app) + 1, false);
  // Components may refer to one another in a circle or be reached by two ways. An application
  // already visited is not walked again.
  if (seen[static_cast<std::size_t>(app)]) return 0;
  seen[static_cast<std::size_t>(app)] = true;
  if (app > 0 && tree->app_root_exists(app)) {
    at_current = 0;
    const int32_t depth = task_tree_depth(*tree);
    const int32_t main_level = app_main_level(*tree, app);
    bool pushed = false;
    // If the component's main program is already on the tree, its level is selected. Otherwise its
    // root is pushed for the time of the walk and popped below.
    if (main_level) {
      task_tree_select_level(*tree, main_level);
    } else {
      tree->push_app_root(app, false);
      pushed = true;
      task_tree_select_top(*tree);
    }
    RT_TASK* rt = current_rt(tree);
    int hit = 0;
    if (rt && rt->trig_lists) {
      INVOKER_SCOPE inv(tree, origin_task, origin_rt);
      const int32_t a = code == EV_TIMER ? timer_id : -1;
      hit = match_in(rt, TRIG_LISTS::GLOBAL, probe(a, -1, 0, 0, 0), rs);
    }
    if (pushed) tree->pop(false);
    task_tree_select_level(*tree, depth);
    if (hit) {
      comp_app = app;
      // The hit lies outside the chain of tasks, so the level goes back to the full depth and
      // comp_app tells where the handler lives.
      level = depth;
      stage = 2;
      rt_task = rt;
      return 1;
    }
    rs = 1;
  }
  int32_t apps[256], comps[256];
  // The count is capped, so that a reported number above 256 cannot lead past the arrays.
  const int32_t n = std::min<int32_t>(dispatch_app_components(app, apps, comps, 256), 256);
  for (int32_t i = 0; i < n; ++i) {
    if (apps[i] <= 0 || apps[i] == app) continue;
    if (find_global_walk(apps[i], rs, seen)) return 1;
    rs = 1;
  }
  return 0;
}

// Evaluates a condition in the current task with the given invoker pair. loop_active is 0
// meanwhile, and both it and rt_task are put back, since evaluation may change them.
int RT_EVENT::cond_eval(int32_t value, TASK_DEF* task, RT_TASK* inv_rt) {
  TASK_TREE* tree = dispatch_tree(ctx);
  RT_TASK* cur = current_rt(tree);
  RT_TASK* keep_rt = rt_task;
  int32_t loop = 0;
  if (cur) {
    loop = cur->loop_active;
    cur->loop_active = 0;
  }
  int r;
  {
    INVOKER_SCOPE inv(tree, task, inv_rt);
    r = yes_no(ctx, value);
  }
  if (cur) cur->loop_active = loop;
  rt_task = keep_rt;
  return r;
}

// ---- lists build and user events ------------------------------------------------

bool RT_EVENT::declaring_task(const TriggerClass& desc, bool start, TASK_DEF** task, RT_TASK** rt) {
  (void)start;  // starting a component application is the run layer's
  TASK_TREE* tree = dispatch_tree(ctx);
  if (!tree) {
    *task = nullptr;
    *rt = nullptr;
    return false;
  }
  // A declaring task that is known but has no runtime task does not count, so callers may use *rt
  // after a true result.
  return user_event_declarer(*tree, desc, task_tree_depth(*tree), task, rt) && *rt;
}

bool RT_EVENT::user_trigger_resolve(TRIG_ENTRY& entry) {
  TASK_DEF* task;
  RT_TASK* rt;
  if (!declaring_task(entry.desc, false, &task, &rt)) return false;
  USER_EVENT_VIEW ue;
  // Read before the assign below overwrites the descriptor. Object numbers are 1-based, so number
  // 1 is user event 0.
  const int32_t obj = entry.desc.reference.comp.obj;
  if (!user_event_view(task, obj - 1, &ue)) return false;
  if (rt->user_event_ids) entry.user_event = rt->user_event_ids[obj - 1];
  // From here on the entry carries the trigger of the user event itself, so match compares it like
  // a direct key, internal or COM entry.
  entry.desc.assign(*ue.trigger);
  entry.force_exit = ue.force_exit;
  return true;
}

int32_t RT_EVENT::user_event_id(const TriggerClass& desc) {
  const int32_t obj = desc.reference.comp.obj;
  if (obj == 0) return 0;
  TASK_DEF* task;
  RT_TASK* rt;
  if (!declaring_task(desc, true, &task, &rt)) return 0;
  const int32_t count = task_user_event_count(task);
  // The number comes from a reference and is checked against the declared count before it indexes
  // the id table. 0 means no id.
  if (obj < 1 || obj > count || !rt->user_event_ids) return 0;
  return rt->user_event_ids[obj - 1];
}

int32_t RT_EVENT::user_event_task_id(const TriggerClass& desc) {
  TASK_DEF* task;
  RT_TASK* rt;
  return declaring_task(desc, false, &task, &rt) ? rt->rt_id : 0;
}

// Rebuilds the lists of the current runtime task. The old lists are deleted, so node pointers
// taken from them are no longer valid.
void RT_EVENT::lists_build(TASK_DEF* task, int clear_mask) {
  TASK_TREE* tree = dispatch_tree(ctx);
  RT_TASK* rt = current_rt(tree);
  if (!rt) return;
  delete rt->trig_lists;
  rt->trig_lists = new TRIG_LISTS;
  rt->handler_pending = 0;
  rt->handler_running = 0;
  // Inherited letters and COM entries must be in place before the loop, because notify_note_entry
  // raises them and depends on what they hold.
  notify_inherit(ctx, *rt, clear_mask);
  com_events_inherit(ctx, *rt);
  const int32_t own_form = task_form_id(rt);
  // Runs from last to first, so of handlers 0, 1 and 2 the list holds 2, 1, 0 and the one defined
  // last is tried first.
  for (int32_t i = handler_count(task) - 1; i >= 0; --i) {
    // Only user handlers that are not disabled for good are listed: their
    // entry says so before the descriptor is looked at.
    const uint8_t* at = task->entry(TT_HANDLERS, i);
    if (at[HD_SUBKIND_AT] != 'U' || ent_word(at, HD_ENABLED_AT) == 'N') continue;
    HANDLER_VIEW h;
    if (!handler_view(task, i, &h)) continue;
    TRIG_ENTRY e;
    e.form_id = h.form_id;
    e.control_id = h.object;
    e.handler = h.def;
    e.scope = h.scope;
    e.enabled = h.enabled;
    // Taken before a user event is resolved. It keeps 'U' even when the descriptor later becomes
    // another kind.
    e.own_kind = h.trigger->kind;
    e.index = i;
    e.desc.assign(*h.trigger);
    // A handler whose user event cannot be found is left out.
    if (e.desc.kind == 'U' && !user_trigger_resolve(e)) continue;
    // A timer entry's timer word is its handler's index: the slot of the
    // task's timer ids that a timer event is matched against.
    if (e.desc.kind == 'T') e.desc.timer_word = i;
    // Form id -3 stands for the task's own form in this one event, and the real id is put in for
    // the comparison in match.
    const bool own_form_rule = e.desc.kind == 'I' && e.desc.internal_code == EV_OWN_FORM && e.form_id == -3;
    if (own_form_rule) e.form_id = own_form;
    int which;
    // The order of the tests decides: a 'G' handler in application 0 is not global but falls
    // through to the rules below. Handlers without a control, and COM handlers without a field,
    // become general. The rest must belong to the task's own form, save COM handlers, or they are
    // left out.
    if (h.scope == 'G' && rt->app_index != 0) which = TRIG_LISTS::GLOBAL;
    else if ((e.control_id == -1 && !own_form_rule && e.desc.kind != 'X') ||
             (e.desc.kind == 'X' && e.desc.has_no_field()))
      which = TRIG_LISTS::GENERAL;
    else if (e.form_id == own_form || own_form_rule || e.desc.kind == 'X')
      which = TRIG_LISTS::FORM;
    else
      continue;
    rt->trig_lists->list[which].append(e);
    notify_note_entry(ctx, *rt, e, which);
  }
}

namespace {

// The public name without trailing blanks equals the name.
bool public_name_is(const USER_EVENT_VIEW& u, const char* name, int32_t length) {
  if (!u.public_name || length < 0 || length > 30) return false;
  // The stored name may fill all 30 bytes without a terminator, so the scan is bounded. A stored
  // "Save" followed by blanks equals the name "Save" with length 4.
  int32_t n = static_cast<int32_t>(strnlen(u.public_name, 30));
  while (n > 0 && u.public_name[n - 1] == ' ') --n;
  return n == length && std::memcmp(u.public_name, name, static_cast<std::size_t>(n)) == 0;
}

// The 1-based number of the first user event of the task named so
// (public ones only when asked), 0 when none.
int32_t event_named(const TASK_DEF* task, const char* name, int32_t length, bool public_only) {
  const int32_t n = task_user_event_count(task);
  for (int32_t i = 0; i < n; ++i) {
    USER_EVENT_VIEW u;
    if (user_event_view(task, i, &u) && (!public_only || u.is_public) && public_name_is(u, name, length)) return i + 1;
  }
  return 0;
}

}  // namespace

bool RT_EVENT::components_by_name(int32_t app, int32_t own_app, const char* nm, int32_t length,
                                  TriggerClass::OBJ_REF* out, std::vector<bool>& seen) {
  if (app < 0) return false;
  if (static_cast<std::size_t>(app) >= seen.size()) seen.resize(static_cast<std::size_t>(app) + 1, false);
  // Guards against circles among components, as in find_global_walk.
  if (seen[static_cast<std::size_t>(app)]) return false;
  seen[static_cast<std::size_t>(app)] = true;
  // The pointer is used untested below; user_event_by_name has already refused a missing tree.
  TASK_TREE* tree = dispatch_tree(ctx);
  int32_t apps[256], comps[256];
  const int32_t n = std::min<int32_t>(dispatch_app_components(app, apps, comps, 256), 256);
  for (int32_t i = 0; i < n; ++i) {
    const int32_t a = apps[i];
    if (a <= 0 || a == app) continue;
    // The caller's own application is not a candidate, but the recursion below still searches its
    // components.
    if (a != own_app && tree->app_root_task(a)) {
      if (const int32_t obj = event_named(tree->app_root_task(a), nm, length, true)) {
        out->task_level = 0;
        out->comp = {obj, comps[i]};
        return true;
      }
    }
    if (components_by_name(a, own_app, nm, length, out, seen)) return true;
  }
  return false;
}

// Looks in three places and stops at the first find: the innermost main program with any of its
// events, the components with public events, and the outermost main program with public events.
// Returns 1 and fills out, or returns 0.
int RT_EVENT::user_event_by_name(const char* nm, int32_t length, TriggerClass::OBJ_REF* out) {
  TASK_TREE* tree = dispatch_tree(ctx);
  if (!tree || !nm || length < 0 || length > 30) return 0;
  name = nm;
  const int32_t depth = task_tree_depth(*tree);
  const auto main_at = [&](int32_t i) { return tree->rt_task_at(i) && is_main_program(tree->task_at(i)); };
  int found_it = 0;
  for (int32_t i = depth - 1; i >= 0 && !found_it; --i) {
    if (!main_at(i)) continue;
    if (const int32_t obj = event_named(tree->task_at(i), nm, length, false)) {
      // Distance outward from the deepest task: a main program at index 1 with depth 4 gives 2.
      out->task_level = depth - 1 - i;
      out->comp = {obj, ctx ? ctx->ctl_stack().top_second() : COMP_OWN};
      found_it = 1;
    }
    // Only the first main program met is asked; a miss there does not lead on to the next one.
    break;
  }
  const RT_TASK* cur = current_rt(tree);
  std::vector<bool> seen;
  if (!found_it && components_by_name(0, cur ? cur->app_index : 0, nm, length, out, seen)) found_it = 1;
  for (int32_t i = 0; i < depth && !found_it; ++i) {
    if (!main_at(i)) continue;
    if (const int32_t obj = event_named(tree->task_at(i), nm, length, true)) {
      out->task_level = depth - 1 - i;
      out->comp = {obj, COMP_OWN};
      found_it = 1;
    }
    break;
  }
  name = nullptr;
  return found_it;
}

// ---- expression-triggered handlers --------------------------------------------------

int RT_EVENT::expr_handlers_run(int32_t fid, int32_t cid) {
  TASK_TREE* tree = dispatch_tree(ctx);
  if (!tree) return 0;
  // Collects the user events whose expression held. It owns them and deletes them on return.
  TRIG_PTRS pending;
  const int32_t depth = task_tree_depth(*tree);
  TASK_DEF* inv_task = tree->cur.task;
  RT_TASK* inv_rt = tree->cur.rt;
  int ran = 0;
  for (int32_t i = depth - 1; i >= 0; --i) {
    const bool deepest = i == depth - 1;
    // Handlers bound to a form and control are considered only in the deepest task; the others get
    // -1 for both.
    ran |= expr_handlers_level(i, depth, 0, inv_task, inv_rt, pending, deepest ? fid : -1, deepest ? cid : -1);
  }
  task_tree_select_level(*tree, depth);
  const int32_t apps = dispatch_app_count();
  for (int32_t app = 1; app < apps; ++app) {
    if (!dispatch_app_loaded(app)) continue;
    bool on_chain = false;
    // A component whose main program is on the chain was already scanned above and must not run
    // twice. Index 0 is left out of this test.
    for (int32_t i = 1; i < depth && !on_chain; ++i) {
      const RT_TASK* r = tree->rt_task_at(i);
      on_chain = r && r->app_index == app && is_main_program(tree->task_at(i));
    }
    if (on_chain || !tree->app_root_rt(app)) continue;
    ran |= expr_handlers_level(app, depth, 1, inv_task, inv_rt, pending, -1, -1);
  }
  EVENT_CTX* ev = dispatch_event_ctx(ctx);
  for (int32_t i = 0; i < pending.count() && ev; ++i) {
    TriggerClass* t = pending.at(i);
    // Events that were already raised on the spot are marked 'E' and are not queued again.
    if (!t || t->kind != 'U') continue;
    // The negated id serves as queue key, so id 5 becomes 4294967291. An event already waiting
    // under its key is not put in again.
    const uint32_t key = static_cast<uint32_t>(-t->key_code);
    int32_t at;
    if (ev->main_queue().find_key(key, &at)) continue;
    const TriggerClass& now = ev->args.desc;
    // While this very user event is being handled after an earlier scan posted it, it is not
    // posted anew. An expression that stays true would otherwise keep feeding the queue.
    if (now.kind == 'U' && now.key_code == t->key_code && now.internal_code == EV_EXPR_USER) continue;
    t->internal_code = EV_EXPR_USER;
    ev->main_queue().put_args(*t, key, nullptr, 0, nullptr);
  }
  task_tree_select_level(*tree, depth);
  return ran;
}

// Scans one task, either the one at tree index `index` or, for a component, the root of that
// application. Handlers of kind 'E' run at once; user events go to pending or are raised now. The
// result tells only whether a kind 'E' handler ran.
int RT_EVENT::expr_handlers_level(int32_t index, int32_t depth, int component, TASK_DEF* inv_task,
                                  RT_TASK* inv_rt, TRIG_PTRS& pending, int32_t fid, int32_t cid) {
  TASK_TREE* tree = dispatch_tree(ctx);
  TASK_DEF* task = component ? tree->app_root_task(index) : tree->task_at(index);
  RT_TASK* rt = component ? tree->app_root_rt(index) : tree->rt_task_at(index);
  if (!task || !rt) return 0;
  int ran = 0;
  const auto enter = [&] {
    if (component) {
      tree->push_app_root(index, false);
      task_tree_select_top(*tree);
    } else {
      task_tree_select_level(*tree, index + 1);
    }
  };
  // A pushed root must be popped on each way out of an iteration. On the chain nothing is undone,
  // because the next enter selects its level anew and the caller restores the depth at the end.
  const auto leave = [&] {
    if (component) {
      tree->pop(false);
      task_tree_select_level(*tree, depth);
    }
  };
  for (int32_t i = handler_count(task) - 1; i >= 0; --i) {
    HANDLER_VIEW h;
    if (!handler_view(task, i, &h)) continue;
    if (!((h.form_id == -1 && h.object == -1) || (h.form_id == fid && h.object == cid))) continue;
    if (h.level != 'H' || (h.trigger->kind != 'E' && h.trigger->kind != 'U')) continue;
    // 'T' handlers run only in the deepest task, 'S' handlers also in enclosing ones, and
    // component roots contribute just their 'G' handlers.
    if (h.scope == 'T' && (component || index + 1 != depth)) continue;
    if (h.scope == 'S' && component) continue;
    if (h.scope != 'T' && h.scope != 'S' && h.scope != 'G') continue;
    enter();
    TriggerClass trig(*h.trigger);
    USER_EVENT_VIEW ue;
    if (trig.kind == 'U') {
      TRIG_ENTRY probe_entry;
      probe_entry.desc.assign(trig);
      TASK_DEF* dt;
      RT_TASK* drt;
      const bool main_ref = trig.reference.task_level == TASK_LEVEL_MAIN;
      // For a reference to the main program the handler's application is pushed during the lookup
      // and popped on both outcomes.
      if (main_ref) app_push(ctx, rt->app_index);
      const bool ok = declaring_task(trig, false, &dt, &drt) &&
                      user_event_view(dt, trig.reference.comp.obj - 1, &ue) && ue.trigger->kind == 'E';
      if (main_ref) app_pop(ctx);
      if (!ok) {
        leave();
        continue;
      }
    }
    // The enabling condition is evaluated in the handler's own task, before the level changes for
    // the expression.
    if (!cond_eval(h.enabled, inv_task, inv_rt)) {
      leave();
      continue;
    }
    const TriggerClass& ex = trig.kind == 'U' ? *ue.trigger : trig;
    // Includes a root pushed by enter, so selecting it later leads back to the handler's task.
    const int32_t here = task_tree_depth(*tree);
    bool holds;
    {
      bool pushed = false;
      // The expression belongs to the task that declares the user event.
      const TriggerClass::OBJ_REF& ref = trig.reference;
      if (trig.kind == 'U' && ref.comp.comp < 0 && ref.task_level != 0 && ref.task_level != TASK_LEVEL_MAIN) {
        app_push(ctx, rt->app_index);
        // The declaring task lies task_level levels outward: a handler at index 3 with task_level
        // 2 selects level 2.
        task_tree_select_level(*tree, index + 1 - ref.task_level);
        app_pop(ctx);
      } else if (trig.kind == 'U' && ref.comp.comp >= 0) {
        const int32_t capp = dispatch_comp_app_index(ref.comp.comp);
        if (capp > 0 && tree->app_root_exists(capp)) {
          tree->push_app_root(capp, false);
          task_tree_select_top(*tree);
          pushed = true;
        }
      }
      // The negative sign marks the value as an expression number: expression 12 is passed as -12.
      // A number of 0 or less never holds.
      holds = ex.expr_number > 0 && cond_eval(-ex.expr_number, inv_task, inv_rt);
      if (pushed) tree->pop(false);
      task_tree_select_level(*tree, here);
    }
    if (holds && trig.kind == 'U') {
      const int32_t id = user_event_id(trig);
      // Several handlers may name the same user event; it is posted or raised once per scan.
      if (!pending.holds_id(id)) {
        auto* d = new TriggerClass;
        d->reset('U');
        d->reference = trig.reference;
        d->key_code = id;
        d->seconds = user_event_task_id(trig);
        // With any value but 'N' the event waits for the queue. With 'N' it is raised now, and
        // kept only if a handler was found. After a miss the descriptor is deleted, so a later
        // handler with the same id may try again.
        if (ue.force_exit != 'N') {
          pending.append() = d;
        } else if (raise_user_now(*d, index + 1 == depth, depth, fid, cid, inv_task, inv_rt)) {
          // Marked so that the scan does not post it again.
          d->kind = 'E';
          pending.append() = d;
        } else {
          delete d;
        }
      }
    }
    leave();
    if (holds && trig.kind == 'E') {
      if (flwmtr_active()) trace_expr(task, trig, trig.expr_number);
      // The handler starts with the deepest task selected and current, although its expression was
      // evaluated elsewhere.
      task_tree_select_level(*tree, depth);
      handler_def_exec(ctx, h.def, component ? 0 : index + 1, component ? index : 0, tree->cur.task, tree->cur.rt,
                       nullptr);
      ran = 1;
    }
  }
  return ran;
}

bool RT_EVENT::raise_user_now(TriggerClass& d, bool deepest, int32_t depth, int32_t fid, int32_t cid,
                              TASK_DEF* inv_task, RT_TASK* inv_rt) {
  DISPATCH_STATE* st = dispatch_state(ctx);
  TASK_TREE* tree = dispatch_tree(ctx);
  RT_TASK* cur = current_rt(tree);
  if (!st || !tree || !cur) return false;
  RT_EVENT saved(ctx);
  // The dispatch state has one event and one snapshot, and the nested raise overwrites them. Both
  // are copied here and put back at the end, so the outer event can go on.
  saved.assign_whole(st->event);
  EVT_SNAPSHOT snap(ctx);
  snap.assign(st->snapshot);
  const int32_t pending = cur->handler_pending, running = cur->handler_running;
  cur->handler_running = 0;
  // From an enclosing task the event is marked as forwarded, which makes raise clear own_task.
  d.internal_code = deepest ? 0 : EV_FORWARDED;
  // Code and key are 0, so raise takes the event from the descriptor.
  const int hit = st->event.raise(0, 0, d, fid, cid, nullptr, nullptr);
  if (hit) {
    tree->goto_level(depth);
    st->runner.dispatch(st->event.result_get(), inv_task, inv_rt, nullptr, 0, 0, &d);
    st->runner.run('I', 0);
    tree->path_back();
    task_tree_select_top(*tree);
  }
  task_tree_select_level(*tree, depth);
  // cur was taken before the nested run, so the counters return to the same task whichever level
  // is selected now.
  cur->handler_pending = pending;
  cur->handler_running = running;
  st->event.assign_whole(saved);
  st->snapshot.assign(snap);
  return hit != 0;
}

// ---- walks and direct runs --------------------------------------------------------

int RT_EVENT::handlers_walk_task(TASK_DEF* task, int32_t rt_id, int global_only, WALK_CB cb, void* data) {
  // Runs from first to last, the reverse of the order in lists_build. A callback returning 0 stops
  // the walk, and that 0 is passed on to stop the outer loops.
  for (int32_t i = 0; i < handler_count(task); ++i) {
    HANDLER_VIEW h;
    if (!handler_view(task, i, &h)) continue;
    if (global_only && h.scope != 'G') continue;
    TRIG_ENTRY e;
    e.desc.assign(*h.trigger);
    // The callback sees the user event's own trigger. Handlers whose event cannot be resolved are
    // skipped without stopping the walk.
    if (e.desc.kind == 'U' && !user_trigger_resolve(e)) continue;
    if (!cb(ctx, rt_id, i, e.desc, data)) return 0;
  }
  return 1;
}

int RT_EVENT::handlers_walk(WALK_CB cb, void* data) {
  TASK_TREE* tree = dispatch_tree(ctx);
  if (!tree) return 1;
  const int32_t depth = task_tree_depth(*tree);
  int go = 1;
  for (int32_t i = depth - 1; i >= 0 && go; --i) {
    RT_TASK* rt = tree->rt_task_at(i);
    if (!rt) continue;
    task_tree_select_level(*tree, i + 1);
    // The task's application is pushed while its handlers are resolved and popped before the next
    // level is selected.
    app_push(ctx, rt->app_index);
    go = handlers_walk_task(tree->task_at(i), rt->rt_id, 0, cb, data);
    app_pop(ctx);
  }
  task_tree_select_level(*tree, depth);
  const int32_t apps = dispatch_app_count();
  for (int32_t app = 1; app < apps && go; ++app) {
    if (!dispatch_app_loaded(app) || !tree->app_root_rt(app)) continue;
    tree->push_app_root(app, false);
    task_tree_select_top(*tree);
    // Component roots are walked for their 'G' handlers only, with the root pushed so that
    // references resolve from there.
    go = handlers_walk_task(tree->app_root_task(app), tree->app_root_rt(app)->rt_id, 1, cb, data);
    tree->pop(false);
    task_tree_select_level(*tree, depth);
  }
  return go;
}

// Prepares a direct run of a known handler. The handler in the result stays null if the task is
// not there, the handler is not its own or its condition refuses. lvl is 1-based and is used to
// find the task only when app is not positive.
RT_EVENT_RESULT RT_EVENT::handler_bind(const HANDLER_DEF* h, int32_t lvl, int32_t app) {
  RT_EVENT_RESULT r{'I', lvl, nullptr, app};
  TASK_TREE* tree = dispatch_tree(ctx);
  if (!tree) return r;
  TASK_DEF* task = app > 0 ? tree->app_root_task(app) : tree->task_at(lvl - 1);
  RT_TASK* rt = app > 0 ? tree->app_root_rt(app) : tree->rt_task_at(lvl - 1);
  if (!task || !rt) return r;
  int32_t at = -1;
  HANDLER_VIEW v;
  for (int32_t i = 0; i < handler_count(task) && at < 0; ++i)
    if (handler_view(task, i, &v) && v.def == h) at = i;
  if (at < 0 || !cond_eval(v.enabled, nullptr, nullptr)) return r;
  if (rt->trig_lists) {
    TRIG_NODE* node;
    const int which = rt->trig_lists->locate(h, &node);
    // Stage and position are set as after a search hit, so a following find continues behind this
    // handler. The form and general list numbers serve as stage numbers unchanged.
    stage = which == TRIG_LISTS::GLOBAL ? 2 : which;
    position = node;
  }
  level = lvl;
  r.handler = h;
  return r;
}

// Returns 1 once the handler has been handed to the runner, whatever it does there. Form and
// control are set only after a successful bind, so a refused handler leaves them unchanged.
int RT_EVENT::run_handler(const HANDLER_DEF* h, int32_t lvl, int32_t app, int32_t form_index, int32_t item_index) {
  const RT_EVENT_RESULT r = handler_bind(h, lvl, app);
  if (!r.handler) return 0;
  form_id = form_index;
  control_id = item_index;
  DISPATCH_STATE* st = dispatch_state(ctx);
  TASK_TREE* tree = dispatch_tree(ctx);
  if (!st || !tree) return 0;
  st->runner.dispatch(r, tree->cur.task, tree->cur.rt, nullptr, 0, 0, nullptr);
  return 1;
}
