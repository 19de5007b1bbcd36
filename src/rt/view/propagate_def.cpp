// A task definition's field change table (see propagate.h).
#include <algorithm>
#include <vector>

#include "repository/task/task_def.h"
#include "repository/task/task_ops.h"
#include "rt/view/propagate.h"

namespace {

// The words of a list of the definition's shared list: count entries from
// the 1-based first.
std::vector<int32_t> shared_words(const TASK_DEF& def, int32_t count, int32_t first) {
  std::vector<int32_t> out;
  // A first of 0 gives an empty list. A count of 3 with first 5 reads entries 4, 5 and 6, and a
  // missing entry ends the list early.
  for (int32_t i = 0; i < count && first >= 1; ++i) {
    const uint8_t* w = def.entry(TT_FOURS, first - 1 + i);
    if (!w) break;
    out.push_back(ent_word(w, 0));
  }
  return out;
}

}  // namespace

void propagate_fields_fill(const TASK_DEF& def, PROPAGATE_TASK& p) {
  const int32_t fields = def.count(TT_FIELDS);
  // Assigning drops lists left by an earlier fill, and the max keeps a negative count from turning
  // into a huge size.
  p.fields.assign(static_cast<std::size_t>(std::max<int32_t>(fields, 0)), PROPAGATE_FIELD{});
  for (int32_t f = 0; f < fields; ++f) {
    const uint8_t* e = def.entry(TT_FIELDS, f);
    PROPAGATE_FIELD& pf = p.fields[static_cast<std::size_t>(f)];
    for (const int32_t op : shared_words(def, ent_word(e, TF_UPDATE_COUNT_AT), ent_word(e, TF_UPDATE_FIRST_AT))) {
      OP_DEF o;
      if (!op_def_at(&def, op, &o) || o.detail < 1) continue;
      // Details are 1-based and steps 0-based, so detail 5 becomes number 4. A field beyond the
      // count is dropped, and an operation of another kind adds no step.
      if (o.kind == OP_FIELD && o.detail <= fields) pf.steps.push_back(PROPAGATE_STEP{1, o.detail - 1});
      else if (o.kind == OP_LINK) pf.steps.push_back(PROPAGATE_STEP{3, o.detail - 1});
    }
    pf.forms = shared_words(def, ent_word(e, TF_DEP_FORM_CNT_AT), ent_word(e, TF_DEP_FORM_AT));
    pf.controls = shared_words(def, ent_word(e, TF_DEP_ITEM_CNT_AT), ent_word(e, TF_DEP_ITEM_AT));
    // A negative item becomes 0, which the walk reads as not shown.
    pf.shown_in = std::max<int32_t>(ent_word(e, TF_ITEM_AT), 0);
    pf.kind = e[TF_KIND_AT] == 'R' ? 'R' : 'V';
    pf.link = pf.kind == 'R' ? ent_word(e, TF_LINK_AT) : 0;
  }
}
