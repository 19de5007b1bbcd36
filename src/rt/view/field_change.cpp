// A task field's change announced over its task's view (see field_change.h).
#include "rt/view/field_change.h"

#include "repository/task/task_def.h"
#include "rt/run/gctx.h"
#include "rt/task/field_rt.h"
#include "rt/task/task_inst.h"
#include "rt/view/link_read.h"
#include "rt/view/link_write.h"
#include "rt/view/propagate.h"
#include "rt/view/task_view.h"
#include "rt/view/view_hold.h"

namespace {

// What a propagation over a task's view works on: the view and the
// records as read of its writes.
struct CHANGE_OWNER {
  TASK_VIEW* view = nullptr;
  LINK_WRITE_STATE* writes = nullptr;
};

TASK_VIEW* owner_view(void* owner) { return static_cast<CHANGE_OWNER*>(owner)->view; }

void change_init_eval(void* owner, int32_t f) { owner_view(owner)->field_init_eval(f); }
// A link read again: the record it reads is its record as read, so that
// only what the task stores into it afterwards counts as its change.
void change_link_fetch(void* owner, int32_t l) {
  const CHANGE_OWNER& o = *static_cast<CHANGE_OWNER*>(owner);
  TASK_VIEW* v = o.view;
  if (l < 0 || l >= static_cast<int32_t>(v->links.size())) return;
  view_link_fetch(*v, v->link_reads, l);
  if (o.writes) link_write_keep(*v, *o.writes, l + 1);
}
void change_record_changed(void* owner, int32_t source) {
  TASK_VIEW* v = owner_view(owner);
  if (source == 0) {
    if (v->main) v->main->changed = 1;
  } else if (source <= static_cast<int32_t>(v->links.size())) {
    v->links[static_cast<std::size_t>(source - 1)].changed = 1;
  }
}

// The field change propagation of a task's view from its definition: per
// field its recompute steps (a field whose init expression is evaluated
// again, a link fetched again), the forms and display items whose
// properties read it, the item showing it and a real field's source.
void changes_build(const TASK_DEF& def, CHANGE_OWNER& owner, PROPAGATE_TASK& p) {
  propagate_fields_fill(def, p);
  p.owner = &owner;
  p.init_eval = change_init_eval;
  p.link_fetch = change_link_fetch;
  p.record_changed = change_record_changed;
}

}  // namespace

void rt_field_changed(GCTX* ctx, int32_t n, int32_t mark) {
  if (!ctx) return;
  TASK_DEF* def = ctx->tree.cur.task;
  RT_TASK* rt = ctx->tree.cur.rt;
  if (!def || !rt || n < 1 || n > def->count(TT_FIELDS)) return;
  // The field's modified flag.
  task_field_changed(rt, n);
  if (FIELD_RT* f = task_field_rec(rt, n)) f->flags = static_cast<uint8_t>(f->flags | 1);
  // A field nothing depends on stops here (its record is marked changed by
  // the comparison with the record as read at the record's suffix).
  const uint8_t* e = def->entry(TT_FIELDS, n - 1);
  if (!e || (ent_word(e, TF_UPDATE_COUNT_AT) <= 0 && ent_word(e, TF_DEP_FORM_CNT_AT) <= 0 &&
             ent_word(e, TF_DEP_ITEM_CNT_AT) <= 0))
    return;
  VIEW_HOLD* h = view_hold_of(rt);
  CHANGE_OWNER owner{h ? h->view.get() : nullptr, h ? &h->writes : nullptr};
  if (!owner.view) return;
  PROPAGATE_TASK p;
  changes_build(*def, owner, p);
  field_changed(p, ctx->rt.propagate_depth, n - 1, mark);
}
