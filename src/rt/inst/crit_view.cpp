// The instance's criteria over the context: a bound evaluated into a
// field's value block and an expression's stored text through the context's
// evaluator, and the cursor records opened, released and their
// runtime-built keys dropped over the task's data view.
#include "rt/inst/crit_view.h"

#include <algorithm>
#include <cstring>

#include "expr/exp_code.h"
#include "expr/exp_ctx.h"
#include "props/field/fld_def.h"
#include "rt/inst/task_crit.h"
#include "rt/run/gctx.h"
#include "rt/task/rt_expr_services.h"
#include "rt/task/task_inst.h"
#include "rt/view/task_view.h"
#include "rt/view/view_hold.h"

bool crit_eval_into(GCTX* ctx, int32_t expr, const FLD_DEF* def, uint8_t* block, int32_t size, uint8_t* null,
                    uint8_t* off) {
  // This return leaves *null and *off unwritten, so a caller must set both beforehand, as
  // pair_eval does.
  if (!ctx || !block || size <= 0) return false;
  EXP_CTX& ev = ctx->evaluator;
  *off = ev.cndrange_is_off(expr) ? 1 : 0;
  *null = 0;
  // A range switched off by its condition counts as success: nothing is evaluated, the block keeps
  // what it held, and the caller learns from *off that the bound must not limit.
  if (*off) return true;
  uint8_t is_null = 0;
  EXP_VAR v{};
  v.attr = def ? def->attribute : 'A';
  v.length = size;
  v.decimals = def ? def->dec : 0;
  v.field_style = def ? def->field_style : 0;
  v.value = block;
  v.null_flag = &is_null;
  const char type = ev.eval_into_field(expr, 'N', v);
  // A null result may come back without a type, so only a missing type with no null flag is a
  // failure.
  if (!type && !is_null) return false;
  *null = is_null;
  return true;
}

bool crit_expr_text(GCTX* ctx, int32_t expr, std::string* out) {
  if (!ctx) return false;
  EXP_ENTRY* entries = nullptr;
  int32_t count = 0;
  const uint8_t* pool = nullptr;
  int32_t pool_length = 0;
  // Expressions count from 1: expression 1 is entries[0], and 0 or a number past the count is
  // refused. Each false return leaves *out untouched.
  if (!rt_expr_table(ctx->evaluator, &entries, &count, &pool, &pool_length) || !entries || expr < 1 || expr > count)
    return false;
  EXP_ENTRY& e = entries[expr - 1];
  const uint8_t* code = exp_entry_code(e, pool, pool_length);
  if (!code || e.length < 0) return false;
  out->assign(reinterpret_cast<const char*>(code), static_cast<size_t>(e.length));
  return true;
}


namespace {

// The task field that carries main-source position src; -1 none.
int32_t field_of_column(const TASK_VIEW& v, int32_t src) {
  for (int32_t f = 0; f < v.field_count(); ++f) {
    const VIEW_FIELD& vf = v.field(f);
    // View columns count from 1 and src from 0, so src 4 finds the field with column 5. The first
    // match wins if two fields carry the same column.
    if (vf.kind == 'R' && vf.source == 0 && vf.column - 1 == src) return f;
  }
  return -1;
}

// A list's pairs as entered ranges: the bounds in force of each item whose
// field the view carries; a field already given one keeps it.
void list_to_view(TASK_VIEW& v, const CRSR_CRIT& c, const CRIT_LIST& l, std::vector<uint8_t>& given) {
  for (int32_t k = 0; k < l.count(); ++k) {
    const CRIT_ITEM& it = l.items[static_cast<size_t>(k)];
    if (it.pos < 0 || it.pos >= static_cast<int32_t>(c.field_index.size())) continue;
    // An item reaches its field in two steps: with field_index {4, 7}, pos 1 gives source column
    // 7, which is found as view column 8.
    const int32_t f = field_of_column(v, c.field_index[static_cast<size_t>(it.pos)]);
    if (f < 0 || given[static_cast<size_t>(f)]) continue;
    const RANGE_PAIR& p = l.pairs[static_cast<size_t>(k)];
    // A bound not in force does not limit.
    RANGE_VAL r = p;
    // r holds copied pointers, so clearing one drops the bound from the view's range while the
    // list's pair still owns the block.
    if (!it.from_state || !r.from) {
      r.from = nullptr;
      r.from_off = 1;
    }
    if (!it.to_state || !r.to) {
      r.to = nullptr;
      r.to_off = 1;
    }
    // With neither bound in force the field stays unmarked in given, so a later list may still
    // supply its range.
    if (!r.from && !r.to) continue;
    v.view_entered_range_set(f, &r);
    given[static_cast<size_t>(f)] = 1;
  }
}

// Carries the arguments through the void pointer of task_view_remake, since a callback without
// captures cannot reach the caller's locals. It lives on the caller's stack and is valid only
// until that call returns.
struct OPEN_ARGS {
  TASK_CRIT* tc;
  const TASK_SPEC* spec;
  CRSR_CRIT* c;
  bool positioned;
};

}  // namespace

int32_t crit_view_open(TASK_VIEW& v, TASK_CRIT& tc, const TASK_SPEC&, CRSR_CRIT* c, bool positioned) {
  if (!c) return 0;
  v.view_entered_ranges_clear();
  std::vector<uint8_t> given(static_cast<size_t>(std::max(v.field_count(), 0)), 0);
  // The first list goes in before the range list, so its bounds win for a field found in both.
  list_to_view(v, *c, c->lists[CRIT_FIRST], given);
  list_to_view(v, *c, c->lists[CRIT_RANGE], given);
  // The record counts keys from 0 with 255 for none, the view from 1 with 0 for none: 2 becomes 3
  // and 255 becomes 0.
  v.entered_key = c->key_index == 255 ? 0 : c->key_index + 1;
  if (!v.view_reopen(positioned ? 1 : 0)) {
    // No record is served after a failed open, so a later crit_crsr_release of c does nothing. The
    // -1 below keeps a failure without a code from reading as success.
    tc.served = nullptr;
    return v.open_code ? v.open_code : -1;
  }
  tc.served = c;
  return 0;
}

void crit_view_release(TASK_VIEW& v, TASK_CRIT& tc, const CRSR_CRIT* c) {
  if (!c || c != tc.served) return;
  v.view_crsrs_undefine();
  v.view_crsrs_release('n');
  tc.served = nullptr;
}

void crit_view_keys_drop(TASK_VIEW& v, const TASK_CRIT& tc, int32_t pos, int32_t count) {
  if (pos < 1 || count < 1) return;
  // The key number of the runtime-built key at pos of their list.
  int32_t seen = 0;
  // With first_buildable 4 and keys 4 and 6 built but 5 not, pos 2 gives key 6.
  for (int32_t k = std::max(tc.first_buildable, 1); k <= static_cast<int32_t>(tc.keys.size()); ++k) {
    if (!(tc.keys[static_cast<size_t>(k - 1)].flags & KEY_BUILT)) continue;
    if (++seen == pos) {
      v.view_keys_drop(k, count);
      return;
    }
  }
}

void crit_from_view(TASK_CRIT& tc, const TASK_VIEW& v) {
  const VIEW_CRSR* m = v.main ? v.main->main : nullptr;
  if (!m) return;
  // An existing record is reused, so its criteria lists stay; only its key and field list are
  // replaced.
  if (!tc.main) tc.main = std::make_unique<CRSR_CRIT>();
  tc.main->key_index = m->rec.key_index;
  tc.main->field_index = m->fields;
  tc.served = tc.main.get();
  // From here entry_slot and key_switch work on main and locate instead of the two templates.
  tc.view_has_rows = true;
}

int32_t crit_crsr_open(GCTX*, RT_TASK* rt, CRSR_CRIT* c, bool positioned) {
  TASK_INST* inst = task_inst_of(rt);
  TASK_CRIT* tc = task_crit(rt);
  if (!inst || !tc || !task_view_of(rt)) return 0;  // no view: the records are the instance's own
  OPEN_ARGS a{tc, inst->spec, c, positioned};
  return task_view_remake(
      rt,
      [](TASK_VIEW& v, void* p) {
        auto* o = static_cast<OPEN_ARGS*>(p);
        return crit_view_open(v, *o->tc, *o->spec, o->c, o->positioned);
      },
      &a);
}

void crit_crsr_release(GCTX*, RT_TASK* rt, CRSR_CRIT* c) {
  TASK_CRIT* tc = task_crit(rt);
  // Tested before the remake, so releasing a record that is not served leaves the view alone.
  if (!tc || !c || c != tc->served) return;
  OPEN_ARGS a{tc, nullptr, c, false};
  task_view_remake(
      rt,
      [](TASK_VIEW& v, void* p) {
        auto* o = static_cast<OPEN_ARGS*>(p);
        crit_view_release(v, *o->tc, o->c);
        return 0;
      },
      &a);
}

void crit_key_drop(GCTX*, RT_TASK* rt, int32_t pos, int32_t count) {
  TASK_CRIT* tc = task_crit(rt);
  TASK_VIEW* v = task_view_of(rt);
  if (tc && v) crit_view_keys_drop(*v, *tc, pos, count);
}

