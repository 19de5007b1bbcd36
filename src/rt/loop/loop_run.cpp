// The online loop of a context's current task (the run layer's online-loop
// entry) and what the loop asks of the runtime below it: the task setup
// over the instance's view, the unit runner, the record main's other
// operations, the column sort, the re-open at a located record, the
// messages and the read transaction.
#include <algorithm>
#include <string_view>

#include "fm/def/dsrc_def.h"
#include "fm/def/key_flags.h"
#include "fm/gw/dbms_table.h"
#include "props/forms/accessor_kinds.h"
#include "props/forms/dsp.h"
#include "repository/task/task_def.h"
#include "rt/loop/dv_cache.h"
#include "rt/loop/online.h"
#include "rt/loop/view_refresh.h"
#include "rt/ops/op_loop.h"
#include "rt/cycle/locate.h"
#include "rt/view/task_sort.h"
#include "rt/run/gctx.h"
#include "rt/task/rt_task.h"
#include "rt/inst/task_forms.h"
#include "rt/task/task_inst.h"
#include "rt/trans/trans.h"
#include "rt/view/pos_cache.h"
#include "rt/view/task_view.h"
#include "rt/view/view_hold.h"
#include "settings/env_context.h"
#include "settings/env_record.h"
#include "rt/inst/task_params.h"

namespace {

// The record main's operations of a task definition (its handler of level
// 'R', kind 'M'): the first one's index (1-based) and their count; 0 and 0
// without one.
void record_main_range(const TASK_DEF& def, int32_t* first, int32_t* count) {
  *first = *count = 0;
  for (int32_t i = 0; i < def.count(TT_HANDLERS); ++i) {
    const uint8_t* e = def.entry(TT_HANDLERS, i);
    if (!e || e[HD_KIND_AT] != 'R' || e[HD_SUBKIND_AT] != 'M') continue;
    *first = ent_word(e, HD_OP_FIRST_AT);
    *count = std::max<int32_t>(ent_word(e, HD_OP_COUNT_AT), 0);
    return;
  }
}

}  // namespace

bool loop_task_setup(GCTX* ctx, ONLINE_TASK& t) {
  if (!ctx) return false;
  RT_TASK* rt = ctx->tree.cur.rt;
  const TASK_DEF* def = ctx->tree.cur.task;
  TASK_VIEW* v = rt ? task_view_of(rt) : nullptr;
  if (!def || !v) return false;
  online_task_from_def(*def, v, t);
  t.writes = task_writes_of(rt);
  return true;
}

namespace {

// The operations' record-modified word and the loop's record-changed flag
// are one flag: the loop's goes into the unit or operation it runs, and an
// operation that marks the record modified (an update with mark 'N', an
// update of the record suffix or of a task above, a value stored into the
// task) leaves the record changed for the loop. The loop clears its flag
// itself (a cancel, a write).
OP_STATE* record_modified_in(ONLINE_TASK& t) {
  RT_TASK* rt = t.rt ? t.rt : t.ctx->tree.cur.rt;
  if (!rt) return nullptr;
  OP_STATE& s = op_state(*rt);
  s.rec_modified = t.record_changed ? 1 : 0;
  return &s;
}
void record_modified_out(ONLINE_TASK& t, const OP_STATE* s) {
  if (s && s->rec_modified) t.record_changed = true;
}

// A record-main operation other than a field, run by the operation
// dispatcher on the context's current task: 0 when the flow turns back (a
// message that failed, an update that set the exit letter, a raise that set
// the stop flag). An exit letter set by a call or a read ends the pass in
// the record main itself.
int32_t record_main_op_dispatch(ONLINE_TASK& t, int32_t op) {
  GCTX* ctx = t.ctx;
  if (!ctx || !ctx->tree.cur.rt || !ctx->tree.cur.task || t.ops_first < 1 || op < 1 ||
      op > static_cast<int32_t>(t.ops.size()))
    return 1;
  const int32_t index = t.ops_first + op - 1;
  OP_DEF d;
  if (!op_def_at(ctx->tree.cur.task, index, &d)) return 1;
  RT& rt = ctx->rt;
  OP_STATE& s = op_state(*ctx->tree.cur.rt);
  switch (d.kind) {
    case OP_MESSAGE:
    case OP_RAISE: {
      // A failed message stops the record main rather than leaving the
      // handler; the stop is the answer here and goes with it.
      const char phase = s.record_phase;
      const int32_t stop = s.stop;
      s.record_phase = 'M';
      s.stop = 0;
      op_dispatch_op(rt, index, d, 0);
      const bool stopped = s.stop != 0;
      s.record_phase = phase;
      s.stop = stop;
      return stopped ? 0 : 1;
    }
    case OP_CALL: {
      // While a click is held for another call this one is passed (and the
      // click stays held); the call it is held for gets it first, whole, at
      // the front of the queue.
      EVENT_CTX& ev = ctx->events;
      bool posted = false;
      if (s.click_event.code) {
        if (s.click_detail != d.detail) return 1;
        ev.post_to_front();
        ev.event_post(s.click_event, 0, false, 0);
        ev.post_to_end();
        event_rec_clear(ev.current);
        posted = true;
      }
      op_dispatch_op(rt, index, d, 0);
      if (rt.exit_letter == EXIT_HOLD) return 1;  // the exit letter ends the pass
      if (posted) {
        // What the called task left of the click goes; another event that
        // came meanwhile (an exit aside) waits at the front again.
        const EVENT_REC kept = ev.current;
        if (ev.event_get(0, 1, 1) == 1 && ev.current.code != 14 && !event_rec_equal(ev.current, s.click_event)) {
          const EVENT_REC next = ev.current;
          ev.post_to_front();
          ev.event_post(next, 0, false, 0);
          ev.post_to_end();
        }
        ev.current = kept;
      }
      s.click_event.code = 0;
      return 1;
    }
    case OP_READ:
      op_dispatch_op(rt, index, d, 0);
      if (rt.exit_letter == EXIT_HOLD) return 1;
      s.click_event.code = 0;
      return 1;
    case OP_UPDATE:
      op_dispatch_op(rt, index, d, 0);
      return rt.exit_letter ? 0 : 1;
    case OP_EVALUATE:
    case OP_WRITE:
    case OP_TEXT_EDIT:
    case OP_COMMAND:
      op_dispatch_op(rt, index, d, 0);
      return 1;
    default: return 1;  // links, blocks and block ends are the flow's
  }
}

}  // namespace

int32_t loop_op_run(ONLINE_TASK& t, int32_t op) {
  if (!t.ctx) return 1;
  const OP_STATE* s = record_modified_in(t);
  const int32_t r = record_main_op_dispatch(t, op);
  record_modified_out(t, s);
  return r;
}

// A message of the constant file with a data source's name and number: the
// context's message line (the text, the number's label and the number, then
// the name).
void loop_message_source(ONLINE_TASK& t, int32_t number, const char* name, int32_t source) {
  if (!t.ctx) return;
  std::string_view n = name ? std::string_view(name) : std::string_view();
  while (!n.empty() && n.back() == ' ') n.remove_suffix(1);
  t.ctx->msgs.show(number, 0, n.data(), static_cast<int32_t>(n.size()), source, 0, 0);
}

// The view sorted by the loop's sort segments, as the task's newest sort
// (an earlier column sort of the run goes first); the rows are read again
// from the start.
int32_t loop_column_sort_run(ONLINE_TASK& t) {
  if (!t.ctx || !t.rt || !t.view || t.sort_segs.empty()) return 0;
  if (!t.rt->sorts) {
    t.rt->sorts = new TASK_SORTS;
    task_sorts_open(*t.rt->sorts, *t.view);
  }
  TASK_SORTS& s = *t.rt->sorts;
  if (t.column_sorted) task_sorts_remove(s, *t.view, 1);
  t.column_sorted = false;
  t.sort_table = task_sort_current(s);
  s.list.clear();
  for (const ONLINE_TASK::SORT_SEG& seg : t.sort_segs)
    s.list.push_back(SORT_SEG{seg.field, static_cast<uint8_t>(std::clamp<int32_t>(seg.length, 0, 255)),
                              static_cast<uint8_t>(seg.flags & 1 ? SORT_DESCENDING : 0)});
  s.pending = true;
  const int32_t r = task_view_sort_run(t.ctx, s, *t.view);
  if (r == 0) t.column_sorted = true;
  t.sort_table = task_sort_current(s);
  t.view_words_load();
  t.pos_cache_reset();
  return r;
}

// The view re-opened at the first record after the current one that meets
// the task's locate values (its locate table, and its view's locate
// cursor for the main source's columns), read through the table sort the
// page reads; the rows are read again from there. Without locate values,
// or when no record meets them, the view stays.
int32_t loop_located_reopen(ONLINE_TASK& t) {
  if (!t.view || !t.rt) return 0;
  std::vector<RANGE_VAL> values;
  if (!t.view->locate_values(t.rt->locate_limits, t.rt->field_count, values)) return 0;
  const TASK_INST* inst = task_inst_of(t.rt);
  LOCATE_EXPR cond{t.view, inst && inst->spec ? inst->spec->locate_cond_expr : 0};
  if (locate_run(*t.view, values, cond.expr ? locate_expr_holds : nullptr, &cond, t.sort_table,
                 ONLINE_TASK::read_trans_of, &t) == LOCATE_FOUND)
    t.pos_cache_reset();
  return 0;
}

// The units the loop runs go to the operation engine's unit runner on the
// context's current task.
int32_t ONLINE_TASK::unit(char level, char kind, int32_t mode_letter, int32_t handler) {
  if (!ctx) return 0;
  // The record as read, before its prefix and the input change it (a
  // flow turned back to the prefix keeps what was read first); what
  // they and the suffix changed is what the update writes.
  if (level == 'R' && kind == 'P' && !record_changed) task_view_records_keep(ctx->tree.cur.rt);
  const OP_STATE* s = record_modified_in(*this);
  const int32_t status = unit_run(ctx->rt, level, kind, mode_letter, handler, nullptr, 1);
  record_modified_out(*this, s);
  if (level == 'R' && kind == 'S' && status == 0) task_view_changes_mark(ctx->tree.cur.rt);
  return status;
}

// The loop's messages go to the context's message sink.
void ONLINE_TASK::message(int32_t number) {
  if (ctx) ctx->msgs.show(number, 0, nullptr, 0, 0, 0, 0);
}

// The page's read transaction is the context's database-level one.
int32_t ONLINE_TASK::read_trans(int32_t request) { return ctx ? ctx->rt.db_trans_request(request) : 1; }

void ONLINE_TASK::view_words_load() {
  has_index = false;
  index_flags = 0;
  dbms_caps = 0;
  if (!view || !view->def || !view->def->has_main()) return;
  if (sort_table) {
    // The page reads through the sort table in the temporary database, on
    // its one index, which allows duplicates (equal rows keep the view's
    // order by their number).
    const ENV_RECORD* env = ctx ? &ctx->env : env_current();
    has_index = true;
    index_flags = KEY_ALLOWS_DUPLICATES;
    dbms_caps = dbms_entry(env ? env->temp_dbms() : -1)->capabilities;
    return;
  }
  const DSRC_DEF* d = view->source_def(0);
  if (!d) return;
  dbms_caps = dbms_entry(d->dbms)->capabilities;
  if (view->key >= 1 && d->keys && view->key <= d->key_count) {
    has_index = true;
    index_flags = d->keys[view->key - 1].flags;
  }
}

void online_task_from_def(const TASK_DEF& task, TASK_VIEW* v, ONLINE_TASK& t) {
  const TASK_DEF* def = &task;
  t.view = v;
  if (v && !v->pos_cache) {
    t.own_cache = std::make_unique<POS_CACHE>(0, 0);
    v->pos_cache = t.own_cache.get();
  }
  t.cache = v ? v->pos_cache : nullptr;
  if (v && v->def) {
    t.has_main = v->def->has_main();
    t.cache_letter = v->def->cache_letter;
    t.lock_letter = v->def->lock_letter;
    t.position_letter = v->def->position_mode;
  }
  t.view_words_load();
  DSP* form = def->forms && def->forms->count() > 0 ? def->forms->forms[0].get() : nullptr;
  t.marking_kind = 0;
  t.marking_expr = 0;
  t.marking_value = false;
  if (form) {
    const char* button = pacc_get<PACC::TEXT>(form->props(), PROP_TYPE_DEFAULT_BUTTON, false);
    t.default_button = button && *button;
    // The marking item: the first table, else the first tree; a missing
    // property is its default, yes.
    DIT* marker = nullptr;
    for (int32_t i = 0; i < form->dit_count() && !marker; ++i)
      if (form->item(i)->is_table()) marker = form->item(i);
    for (int32_t i = 0; i < form->dit_count() && !marker; ++i)
      if (form->item(i)->is_tree()) marker = form->item(i);
    if (marker) {
      t.marking_kind = marker->is_table() ? 2 : 1;
      t.marking_value = true;
      PROP_LIST* l = marker->props();
      if (l && l->PropExists(PROP_TYPE_ALLOW_MULTI_MARKING))
        if (const PROP_ENTRY* e = l->PropById(PROP_TYPE_ALLOW_MULTI_MARKING, true)) {
          t.marking_expr = e->GetAux();
          t.marking_value = e->GetWord() != 0;
        }
    }
  }
  const int32_t fields = def->count(TT_FIELDS);
  t.fields.assign(static_cast<std::size_t>(std::max<int32_t>(fields, 0)), LOOP_FIELD{});
  for (int32_t i = 0; i < fields; ++i) {
    const int32_t item = ent_word(def->entry(TT_FIELDS, i), TF_ITEM_AT);
    LOOP_FIELD& lf = t.fields[static_cast<std::size_t>(i)];
    lf.control = item > 0 ? item - 1 : -1;
    // The control's must-input property, a value or an expression.
    if (!form || lf.control < 0 || lf.control >= form->dit_count()) continue;
    PROP_LIST* l = form->item(lf.control)->props();
    if (!l || !l->PropExists(PROP_TYPE_MUST_INPUT)) continue;
    if (const PROP_ENTRY* e = l->PropById(PROP_TYPE_MUST_INPUT, true)) {
      lf.must_input_expr = e->GetAux();
      lf.must_input = e->GetWord() != 0;
    }
  }
  // Control handlers: prefix, suffix, verification and change of a field.
  for (int32_t i = 0; i < def->count(TT_HANDLERS); ++i) {
    const uint8_t* e = def->entry(TT_HANDLERS, i);
    if (!e || e[HD_KIND_AT] != 'C') continue;
    const int32_t f = ent_word(e, HD_FIELD_AT) - 1;
    if (f < 0 || f >= fields) continue;
    LOOP_FIELD& lf = t.fields[static_cast<std::size_t>(f)];
    switch (e[HD_SUBKIND_AT]) {
      case 'P': lf.prefix = i; break;
      case 'S': lf.suffix = i; break;
      case 'V': lf.verify = i; break;
      case 'C': lf.change = i; break;
      default: break;
    }
  }
  int32_t first = 0, count = 0;
  record_main_range(*def, &first, &count);
  t.ops.clear();
  t.first_step = 0;
  t.ops_first = count > 0 ? first : 0;
  for (int32_t n = 0; n < count; ++n) {
    OP_DEF op;
    if (!op_def_at(def, first + n, &op)) break;
    LOOP_OP o;
    o.kind = op.kind;
    o.field = op.kind == OP_FIELD ? op.detail - 1 : -1;
    // A condition is an expression (negated) or the value Yes or No.
    o.cond_expr = op.cond < 0 ? -op.cond : 0;
    o.never = op.cond >= 0 && op.cond != 'Y';
    o.marker = op.mode == 'Z' || op.mode == 'z' || op.mode == 'J' || op.mode == 'j' ? op.mode : 0;
    o.mode_letter = op.mode;
    o.dir_letter = op.dir;
    // Blocks name operations of the task: here they count from the record
    // main's first.
    auto local = [&](int32_t global) { return global >= first && global < first + count ? global - first + 1 : 0; };
    BLOCK_DEF b;
    if (op.kind == OP_BLOCK && block_def_at(def, op.detail, &b)) {
      o.block = b.letter;
      o.seg_end = local(b.seg_end);
      o.chain_end = local(b.chain_end);
    } else if (op.kind == OP_BLOCK_END) {
      o.chain_if = local(op.detail);
    } else if (op.kind == OP_LINK) {
      o.link = op.detail - 1;
    }
    t.ops.push_back(o);
    if (!t.first_step && op.kind == OP_FIELD && o.field >= 0 && o.field < fields &&
        t.fields[static_cast<std::size_t>(o.field)].control >= 0)
      t.first_step = n + 1;
  }
  // An Else goes back to its chain's If, which the chain's end names.
  for (LOOP_OP& o : t.ops)
    if (o.kind == OP_BLOCK && o.block == 'E' && o.chain_end >= 1 && o.chain_end <= static_cast<int32_t>(t.ops.size()))
      o.chain_if = t.ops[static_cast<std::size_t>(o.chain_end - 1)].chain_if;
}

bool online_task_of_current(GCTX& c, ONLINE_TASK& t) {
  RT_TASK* rt = c.tree.cur.rt;
  if (!rt) return false;
  t.ctx = &c;
  t.rt = rt;
  t.events = &c.events;
  t.exit_letter = &c.rt.exit_letter;
  t.exit_scope = &c.rt.third_exit;
  t.mode = rt->mode ? rt->mode : 'M';
  t.rows_per_page = c.tree.cur.rt ? c.tree.cur.rt->rows_on_screen : 1;
  if (t.rows_per_page < 1) t.rows_per_page = 1;
  t.create_in_modify = c.env.allow_create_in_modify() != 0;
  t.update_in_query = c.env.allow_update_in_query() != 0;
  t.center_screen = c.env.center_screen_in_online() != 0;
  t.reposition_after_modify = c.env.reposition_after_modify() != 0;
  if (task_inst_of(rt) && task_inst_of(rt)->spec)
    for (char m : {'M', 'C', 'E', 'L', 'R', 'K', 'S', 'O', 'G'})
      t.allow[static_cast<unsigned char>(m)] = mode_allowed(&c, c.tree, m);
  if (!loop_task_setup(&c, t)) {
    t.view = nullptr;
    t.has_main = false;
  }
  return true;
}

void online_task_settle(ONLINE_TASK& t) {
  if (t.own_cache && t.view && t.view->pos_cache == t.own_cache.get()) t.view->pos_cache = nullptr;
  t.rt->mode = t.mode;
}

// The refresh of the context's current task and its subtree: the online
// task running this task's loop on this thread serves it (its page is the
// one refilled); otherwise a loop's task made for the refresh.
int32_t views_refresh(GCTX* ctx, int keep, int mode) {
  if (!ctx || !ctx->tree.cur.rt) return 0;
  ONLINE_TASK* run = loop_current();
  if (run && run->ctx == ctx && run->rt == ctx->tree.cur.rt) return view_refresh_of_tree(*run, 0, keep, mode);
  ONLINE_TASK t;
  if (!online_task_of_current(*ctx, t)) return 0;
  int32_t result = 0;
  if (t.view) {
    t.rows_alloc();
    result = view_refresh_of_tree(t, 0, keep, mode);
    t.rows_free();
  }
  online_task_settle(t);
  return result;
}

void online_loop_run(GCTX* ctx) {
  if (!ctx) return;
  ONLINE_TASK t;
  if (!online_task_of_current(*ctx, t)) return;
  t.online_loop();
  online_task_settle(t);
}
