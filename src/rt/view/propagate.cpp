// Field change propagation.
#include "rt/view/propagate.h"

#include <cstddef>

using std::size_t;

void field_changed(PROPAGATE_TASK& t, int32_t& depth, int32_t f, int32_t mark) {
  ++depth;
  field_change_propagate(t, depth, f, mark);
  if (t.has_form && depth == 1) {
    if (t.refresh_flush) t.refresh_flush(t.owner);
    if (t.form_props_apply) t.form_props_apply(t.owner);
  }
  --depth;
}

void field_change_propagate(PROPAGATE_TASK& t, int32_t& depth, int32_t f, int32_t mark) {
  if (f < 0 || f >= static_cast<int32_t>(t.fields.size())) return;
  const PROPAGATE_FIELD& pf = t.fields[static_cast<size_t>(f)];
  if (t.has_form && pf.shown_in && t.control_render) t.control_render(t.owner, pf.shown_in);
  if (t.modified.size() < t.fields.size()) t.modified.resize(t.fields.size(), 0);
  t.modified[static_cast<size_t>(f)] = 1;
  if (mark && pf.kind == 'R' && t.record_changed) t.record_changed(t.owner, pf.link);
  if (pf.steps.empty() && pf.forms.empty() && pf.controls.empty()) return;
  for (const PROPAGATE_STEP& s : pf.steps) {
    if (s.type == 1) {
      if (t.init_eval) t.init_eval(t.owner, s.number);
      field_change_propagate(t, depth, s.number, 1);
    } else if (s.type == 3) {
      if (t.link_fetch) t.link_fetch(t.owner, s.number);
    }
  }
  if (!t.has_form) return;
  for (int32_t form : pf.forms)
    if (form == 0 && t.form_props_apply) t.form_props_apply(t.owner);
  for (int32_t item : pf.controls)
    if (t.control_refresh) t.control_refresh(t.owner, item);
}
