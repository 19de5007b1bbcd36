// A task field's change announced over its task's view (see field_change.h).
#include "rt/view/field_change.h"

#include "repository/task/task_def.h"
#include "rt/run/gctx.h"
#include "rt/task/field_rt.h"
#include "rt/task/task_inst.h"
#include "rt/view/link_read.h"
#include "rt/view/propagate.h"
#include "rt/view/task_view.h"
#include "rt/view/view_hold.h"

namespace {

void change_init_eval(void* owner, int32_t f) { static_cast<TASK_VIEW*>(owner)->field_init_eval(f); }
void change_link_fetch(void* owner, int32_t l) {
  auto* v = static_cast<TASK_VIEW*>(owner);
  if (l >= 0 && l < static_cast<int32_t>(v->links.size())) view_link_fetch(*v, v->link_reads, l);
}
void change_record_changed(void* owner, int32_t source) {
  auto* v = static_cast<TASK_VIEW*>(owner);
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
void changes_build(const TASK_DEF& def, TASK_VIEW& v, PROPAGATE_TASK& p) {
  propagate_fields_fill(def, p);
  p.owner = &v;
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
  TASK_VIEW* v = task_view_of(rt);
  if (!v) return;
  PROPAGATE_TASK p;
  changes_build(*def, *v, p);
  field_changed(p, ctx->rt.propagate_depth, n - 1, mark);
}
