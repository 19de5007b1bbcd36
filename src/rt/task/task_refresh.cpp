// The display items of a task's form that expressions drive, and the
// refresh map: per field the (display item, reason) pairs a change of the
// field repaints.
#include <algorithm>
#include <cstddef>
#include <vector>

#include "expr/exp_code.h"
#include "props/forms/dsp.h"
#include "props/list/prop_list.h"
#include "props/refs/prop_fixups.h"
#include "repository/reloc/expr_walk.h"
#include "repository/task/task_def.h"
#include "rt/task/rt_task.h"
#include "rt/task/task_inst.h"

namespace {

// The item properties whose expression makes an item expression-driven.
constexpr int32_t DYN_PROPS[] = {PROP_TYPE_DATA,    PROP_TYPE_FORMAT,  PROP_TYPE_COLOR,           PROP_TYPE_TOP,
                                 PROP_TYPE_LEFT,    PROP_TYPE_WIDTH,   PROP_TYPE_HEIGHT,          PROP_TYPE_ENABLED,
                                 PROP_TYPE_VISIBLE, PROP_TYPE_FONT,    PROP_TYPE_RANGE,           PROP_TYPE_VIEWED_CURRENCY};

// Reasons of the pairs that are not a property id.
constexpr int32_t REASON_SOURCE_RANGE = PROP_TYPE_SOURCE_TABLE;
constexpr int32_t REASON_SUBFORM_ARG = -1;
constexpr char LETTER_LIST = 'S';

// Range entries of a display item: field at 0, from and to expressions.
constexpr int32_t RG_FROM_AT = 4;
constexpr int32_t RG_TO_AT = 8;

bool expr_driven(DIT* d) {
  PROP_LIST* l = d ? d->props() : nullptr;
  if (!l) return false;
  for (int32_t id : DYN_PROPS) {
    if (!l->PropExists(id)) continue;
    const PROP_ENTRY* e = l->PropById(id);
    if (e && !e->IsInherited() && e->GetAux() != 0) return true;
  }
  return false;
}

// The fields (1-based, ascending) each expression of a task reads, walked
// on first ask and kept for one build.
class EXPR_READS {
 public:
  EXPR_READS(TASK_DEF& def, int32_t fields)
      : def_(def), fields_(fields), reads_(static_cast<std::size_t>(def.count(TT_EXPRS))),
        walked_(reads_.size(), false) {}

  const std::vector<int32_t>& of(int32_t n) {
    if (n < 1 || n > static_cast<int32_t>(reads_.size())) return none_;
    const auto at = static_cast<std::size_t>(n - 1);
    if (!walked_[at]) {
      walked_[at] = true;
      walk(n, reads_[at]);
    }
    return reads_[at];
  }

 private:
  void walk(int32_t n, std::vector<int32_t>& out) {
    auto* e = reinterpret_cast<EXP_ENTRY*>(def_.entry(TT_EXPRS, n - 1));
    const std::vector<uint8_t>& pool = def_.tab[TT_CODE_POOL];
    const uint8_t* code = e ? exp_entry_code(*e, pool.data(), static_cast<int32_t>(pool.size())) : nullptr;
    if (!code) return;
    bits_.assign(static_cast<std::size_t>(fields_) + 1, false);
    uint8_t flags = 0;
    expr_cs_scan(code, e->length, nullptr, &bits_, flags);
    for (int32_t f = 1; f <= fields_; ++f)
      if (bits_[static_cast<std::size_t>(f)]) out.push_back(f);
  }

  TASK_DEF& def_;
  int32_t fields_;
  std::vector<std::vector<int32_t>> reads_;
  std::vector<bool> walked_;
  std::vector<bool> bits_;
  const std::vector<int32_t> none_;
};

// Every (expression, property) of the list's own entries (the expression
// walk of its own entries, nested values included) gives (item, property)
// to each field the expression reads.
void props_add(REFRESH_MAP& map, int32_t item, PROP_LIST* list, EXPR_READS& reads) {
  if (!list || list->Count() == 0) return;
  PROP_EXPR_FIXUP count{};
  list->ForEachOwn(PEX_COLLECT, &count);
  if (count.missed == 0) return;
  std::vector<int32_t> numbers(static_cast<std::size_t>(count.missed)), owners(numbers.size());
  PROP_EXPR_FIXUP fx{};
  fx.numbers = numbers.data();
  fx.owners = owners.data();
  fx.capacity = static_cast<int32_t>(numbers.size());
  list->ForEachOwn(PEX_COLLECT, &fx);
  for (int32_t k = 0; k < fx.count; ++k)
    for (int32_t f : reads.of(numbers[static_cast<std::size_t>(k)]))
      refresh_pair_add(map, f, item, owners[static_cast<std::size_t>(k)]);
}

void field_mark(REFRESH_MAP& map, int32_t field, int32_t item, int32_t reason) {
  if (field < 1 || field > static_cast<int32_t>(map.letter.size())) return;
  refresh_pair_add(map, field, item, reason);
  map.letter[static_cast<std::size_t>(field - 1)] = LETTER_LIST;
}

void expr_add(REFRESH_MAP& map, int32_t expr, EXPR_READS& reads, int32_t item, int32_t reason) {
  for (int32_t f : reads.of(expr)) field_mark(map, f, item, reason);
}

// The from and to expressions of the range entries of an item's source
// table (a table with an object number, its entries counted from its
// PROP_TYPE_FIELD_RANGE_POS).
void source_ranges_add(REFRESH_MAP& map, TASK_DEF& def, DIT* d, int32_t item, EXPR_READS& reads) {
  if (!d->has_prop(PROP_TYPE_SOURCE_TABLE) || !d->has_prop(PROP_TYPE_FIELD_RANGE_CNT)) return;
  const COMP_REF* table = d->source_table();
  if (!table || table->obj == 0) return;
  const PROP_ENTRY* cnt = d->props()->PropById(PROP_TYPE_FIELD_RANGE_CNT, true);
  const int32_t n = cnt ? static_cast<int32_t>(cnt->GetWord()) : 0;
  const int32_t pos = static_cast<int32_t>(d->field_range_pos());
  for (int32_t k = 0; k < n; ++k) {
    const uint8_t* e = def.entry(TT_RANGES, pos - 1 + k);
    if (!e) break;
    const int32_t from = ent_word(e, RG_FROM_AT), to = ent_word(e, RG_TO_AT);
    expr_add(map, from, reads, item, REASON_SOURCE_RANGE);
    if (to != from) expr_add(map, to, reads, item, REASON_SOURCE_RANGE);
  }
}

// The arguments of a browser subform item that names its program (by an
// expression of its number, or by a reference with an object number).
void subform_args_add(REFRESH_MAP& map, DIT* d, int32_t item, EXPR_READS& reads) {
  PROP_LIST* l = d->props();
  if (!l || l->ModelType() != MODEL_CTRL_BROWSER_SUBFORM) return;
  const PROP_ENTRY* pe = l->PropById(PROP_TYPE_PARAMETERS, true);
  const auto* params = pe ? static_cast<const PROP_PARAMS*>(pe->GetObj()) : nullptr;
  if (!params || params->count < 1 || !params->items) return;
  const PROP_ENTRY* prg = l->PropById(PROP_TYPE_PRGTSK_NUM, true);
  const auto* ref = prg ? static_cast<const COMP_REF*>(prg->GetObj()) : nullptr;
  if (!prg || (prg->GetAux() == 0 && (!ref || ref->obj == 0))) return;
  for (int32_t k = 0; k < params->count; ++k) {
    const PROP_PARAM& p = params->items[k];
    if (p.flag != 0) continue;
    if (p.expr != 0)
      expr_add(map, p.expr, reads, item, REASON_SUBFORM_ARG);
    else if (p.fld.level == 0)
      field_mark(map, p.fld.field, item, REASON_SUBFORM_ARG);
  }
}

DSP* displayed_form(const TASK_INST& inst) {
  const TASK_SPEC* spec = inst.spec;
  if (!spec || inst.form < 1 || inst.form > static_cast<int32_t>(spec->forms.size())) return nullptr;
  return spec->forms[static_cast<std::size_t>(inst.form - 1)].dsp;
}

}  // namespace

void dyn_items_list(DSP* form, std::vector<int32_t>& items) {
  items.clear();
  for (int32_t i = 0; form && i < form->dit_count(); ++i)
    if (expr_driven(form->item(i))) items.push_back(i);
}

void dyn_items_init(RT_TASK& rt) {
  TASK_INST* inst = task_inst_of(&rt);
  if (!inst) return;
  dyn_items_list(displayed_form(*inst), inst->expr_items);
  rt.expr_item_count = static_cast<int32_t>(inst->expr_items.size());
  rt.expr_items = inst->expr_items.empty() ? nullptr : inst->expr_items.data();
}

void refresh_map_reset(REFRESH_MAP& map, int32_t fields) {
  const auto n = static_cast<std::size_t>(std::max(fields, 0));
  map.pairs.clear();
  map.start.assign(n, 1);
  map.length.assign(n, 0);
  map.letter.assign(n, 0);
}

void refresh_pair_add(REFRESH_MAP& map, int32_t field, int32_t item, int32_t reason) {
  if (field < 1 || field > static_cast<int32_t>(map.start.size())) return;
  const size_t f = static_cast<size_t>(field - 1);
  const size_t at = static_cast<size_t>(map.start[f] - 1 + map.length[f]);
  map.pairs.insert(map.pairs.begin() + static_cast<std::ptrdiff_t>(std::min(at, map.pairs.size())), {item, reason});
  map.length[f] += 2;
  for (size_t g = f + 1; g < map.start.size(); ++g) map.start[g] += 2;
}

void refresh_map_fill(REFRESH_MAP& map, TASK_DEF& def, DSP* form) {
  const int32_t fields = def.count(TT_FIELDS);
  refresh_map_reset(map, fields);
  if (!form) return;
  EXPR_READS reads(def, fields);
  props_add(map, -1, form->props(), reads);
  // A stored display item names no entry of an item table of the task: what
  // it shows is its PROP_TYPE_DATA (a field, or an expression whose fields
  // the property walk gives), so no item-expression pairs (147) arise.
  for (int32_t i = 0; i < form->dit_count(); ++i) {
    DIT* d = form->item(i);
    if (!d) continue;
    props_add(map, i, d->props(), reads);
    source_ranges_add(map, def, d, i, reads);
    subform_args_add(map, d, i, reads);
  }
}

void refresh_map_build(RT_TASK& rt, TASK_DEF& def) {
  TASK_INST* inst = task_inst_of(&rt);
  if (!inst) return;
  refresh_map_fill(inst->refresh, def, displayed_form(*inst));
  rt.refresh_map = &inst->refresh;
}
