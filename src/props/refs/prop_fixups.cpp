// Fix-ups of expression numbers and field references inside the values of
// a list's own entries.
#include "props/refs/prop_fixups.h"

#include "base/core/fixed_text.h"
#include "props/list/prop_list.h"
#include "props/props_services.h"

// Rewrites or collects, in place, the expression numbers and field references inside a list's own
// values. Two walks, one for each sort of reference, choose how to read a value by its entry's
// kind, pass the numbers found to a step function and go down into nested lists with the same op
// and context. The op decides the effect; the context carries the replace bounds, the collect
// arrays or the runtime object from step to step. Inherited entries are skipped, so the walks
// change only what the list itself holds.
void prop_expr_ref_step(int32_t owner_id, int32_t* number, int op, PROP_EXPR_FIXUP* ctx) {
  if (!number || *number <= 0) return;
  switch (op) {
    case PEX_CLEAR:
      *number = 0;
      break;
    case PEX_REPLACE:
      *number = index_adjust_replace(*number, ctx->start, ctx->old_count, ctx->new_count);
      break;
    case PEX_COLLECT:
      // With capacity 2 and the numbers 5, 0, 9, 4 met in turn, 5 and 9 are stored, 0 never gets
      // this far and 4 only raises missed to 1, so count + missed gives the 3 entries a second
      // pass needs. A null numbers array counts everything as missed.
      if (ctx->count < 0 || ctx->count >= ctx->capacity || !ctx->numbers) {
        ++ctx->missed;
        break;
      }
      ctx->numbers[ctx->count] = *number;
      if (ctx->owners) ctx->owners[ctx->count] = owner_id;
      ++ctx->count;
      break;
    default:
      break;
  }
}

void prop_fld_ref_step(PROP_FLD_REF* ref, int op, PROP_FLD_FIXUP* ctx) {
  const PROPS_SERVICES& s = props_services();
  switch (op) {
    case PFR_REPLACE:
      // Only level 0 refers to the task whose fields were replaced; a higher level points into
      // another task of the chain, so its field stays.
      if (ref->level == 0) ref->field = index_adjust_replace(ref->field, ctx->start, ctx->old_count, ctx->new_count);
      break;
    case PFR_TO_IDS: {
      if (ref->level == 0) break;
      const int32_t depth = s.task_chain_depth();
      // With a chain depth of 3, levels 1 and 2 are looked up and level 3 gets field 0. The root
      // level is a marker, not a number of steps, so it must bypass this comparison.
      if (ref->level != PROP_ROOT_LEVEL && ref->level >= depth)
        ref->field = 0;
      else
        ref->field = s.task_field_id(ref->level, ref->field);
      break;
    }
    // The reverse of PFR_TO_IDS under the same depth rule. A null ctx is accepted here and passes
    // a null runtime object on, whereas PFR_REPLACE reads ctx for each level 0 reference.
    case PFR_TO_POSITIONS: {
      if (ref->level == 0) break;
      const int32_t depth = s.task_chain_depth();
      if (ref->level != PROP_ROOT_LEVEL && ref->level >= depth)
        ref->field = 0;
      else
        ref->field = s.task_field_pos(ctx ? ctx->rt_ctx : nullptr, ref->level, ref->field);
      break;
    }
    default:
      break;
  }
}

namespace {

void expr_links(const PROP_LINKS* l, int32_t owner, int op, PROP_EXPR_FIXUP* ctx) {
  for (int32_t i = 0; i < l->count; ++i) {
    PROP_LINK& k = l->items[i];
    prop_expr_ref_step(owner, &k.expr1, op, ctx);
    prop_expr_ref_step(owner, &k.expr2, op, ctx);
    prop_expr_ref_step(owner, &k.expr3, op, ctx);
    prop_expr_ref_step(owner, &k.expr4, op, ctx);
    for (int32_t j = 0; j < k.params.count; ++j) prop_expr_ref_step(owner, &k.params.items[j].expr, op, ctx);
  }
}

void fld_params(PROP_PARAMS* p, int op, PROP_FLD_FIXUP* ctx) {
  for (int32_t i = 0; i < p->count; ++i) prop_fld_ref_step(&p->items[i].fld, op, ctx);
}

void fld_links(PROP_LINKS* l, int op, PROP_FLD_FIXUP* ctx) {
  for (int32_t i = 0; i < l->count; ++i) fld_params(&l->items[i].params, op, ctx);
}

}  // namespace

int32_t PROP_LIST::ForEachOwn(int op, PROP_EXPR_FIXUP* ctx) {
  for (int32_t s = 0; s < count_; ++s) {
    PROP_ENTRY& e = entries_[s];
    if (e.IsInherited()) continue;
    const int32_t id = e.Id();
    // The entry's own expression number comes before the null check, because an entry without a
    // value can still carry one.
    prop_expr_ref_step(id, &e.aux, op, ctx);
    void* p = e.GetValue();
    if (!p) continue;
    switch (e.Kind()) {
      case PVK_LINKS:
        expr_links(static_cast<PROP_LINKS*>(p), id, op, ctx);
        break;
      case PVK_CTX_VARS: {
        auto* c = static_cast<PROP_CTX_VARS*>(p);
        prop_expr_ref_step(id, &c->expr_a, op, ctx);
        prop_expr_ref_step(id, &c->expr_b, op, ctx);
        for (int32_t i = 0; i < c->params.count; ++i) prop_expr_ref_step(id, &c->params.items[i].expr, op, ctx);
        break;
      }
      case PVK_MERGE_TAGS: {
        auto* m = static_cast<PROP_MERGE_TAGS*>(p);
        for (int32_t i = 0; i < m->count; ++i) {
          prop_expr_ref_step(id, &m->items[i].expr_b, op, ctx);
          prop_expr_ref_step(id, &m->items[i].expr_c, op, ctx);
          prop_expr_ref_step(id, &m->items[i].expr_a, op, ctx);
        }
        break;
      }
      case PVK_MERGE_FIELDS: {
        auto* m = static_cast<PROP_MERGE_FIELDS*>(p);
        for (int32_t i = 0; i < m->field_count; ++i) prop_expr_ref_step(id, &m->fields[i].expr, op, ctx);
        // Of a raw record's words only w[4] is handled as an expression number.
        for (int32_t i = 0; i < m->raw_count; ++i) prop_expr_ref_step(id, &m->raws[i].w[4], op, ctx);
        for (int32_t i = 0; i < m->group_count; ++i) {
          expr_links(&m->groups[i].links, id, op, ctx);
          for (int32_t& x : m->groups[i].expr) prop_expr_ref_step(id, &x, op, ctx);
        }
        break;
      }
      case PVK_PARAMS: {
        auto* pp = static_cast<PROP_PARAMS*>(p);
        for (int32_t i = 0; i < pp->count; ++i) prop_expr_ref_step(id, &pp->items[i].expr, op, ctx);
        break;
      }
      case PVK_PROP_LIST:
        // Numbers collected in a nested list get the id of the nested entry as owner, not the id
        // of the entry that holds the list.
        static_cast<PROP_LIST*>(p)->ForEachOwn(op, ctx);
        break;
      default:
        break;
    }
  }
  // The number of entries in this list, inherited ones included, not of references visited.
  return count_;
}

int32_t PROP_LIST::ForEachOwnFieldRef(int op, PROP_FLD_FIXUP* ctx) {
  const PROPS_SERVICES& s = props_services();
  for (int32_t i = 0; i < count_; ++i) {
    PROP_ENTRY& e = entries_[i];
    void* p = e.GetValue();
    if (e.IsInherited() || !p) continue;
    switch (e.Kind()) {
      case PVK_OBJ_REF: {
        auto* r = static_cast<OBJ_REF*>(p);
        // Only kind 'V' is read through the fld member; other kinds are left alone.
        if (r->kind == 'V') prop_fld_ref_step(&r->fld, op, ctx);
        break;
      }
      case PVK_LINKS:
        fld_links(static_cast<PROP_LINKS*>(p), op, ctx);
        break;
      case PVK_CTX_VARS:
        fld_params(&static_cast<PROP_CTX_VARS*>(p)->params, op, ctx);
        break;
      case PVK_MERGE_TAGS: {
        auto* m = static_cast<PROP_MERGE_TAGS*>(p);
        for (int32_t k = 0; k < m->count; ++k) prop_fld_ref_step(&m->items[k].fld, op, ctx);
        break;
      }
      case PVK_MERGE_FIELDS: {
        auto* m = static_cast<PROP_MERGE_FIELDS*>(p);
        for (int32_t k = 0; k < m->group_count; ++k) fld_links(&m->groups[k].links, op, ctx);
        break;
      }
      case PVK_FLD_REF:
        prop_fld_ref_step(static_cast<PROP_FLD_REF*>(p), op, ctx);
        break;
      case PVK_PARAMS: {
        auto* pp = static_cast<PROP_PARAMS*>(p);
        // Each parameter draws its own number: a counter at 7 gives three parameters 8, 9 and 10.
        // While the service entry is empty they get 0. Parameters inside links and context
        // variables are not renumbered, since the step function ignores this op.
        if (op == PFR_RENUMBER_PARAMS) {
          for (int32_t k = 0; k < pp->count; ++k) {
            pp->items[k].item = s.task_param_counter_next ? s.task_param_counter_next() : 0;
            pp->items[k].fld = PROP_FLD_REF{0, 0};
          }
        } else {
          fld_params(pp, op, ctx);
        }
        break;
      }
      case PVK_PROP_LIST:
        static_cast<PROP_LIST*>(p)->ForEachOwnFieldRef(op, ctx);
        break;
      default:
        break;
    }
  }
  return count_;
}
