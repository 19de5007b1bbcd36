// Field change propagation.
#include "rt/view/propagate.h"

#include <cstddef>

#include "base/hooks/flwmtr.h"

using std::size_t;

namespace {

// A field on the walk's path while its steps run (also when one throws).
struct ON_PATH {
  std::vector<uint8_t>& marks;
  size_t f;
  ON_PATH(std::vector<uint8_t>& m, size_t field) : marks(m), f(field) { marks[f] = 1; }
  ~ON_PATH() { marks[f] = 0; }
  ON_PATH(const ON_PATH&) = delete;
  ON_PATH& operator=(const ON_PATH&) = delete;
};

// The recompute steps of field f's list, f on the walk's path meanwhile.
void steps_run(PROPAGATE_TASK& t, int32_t& depth, int32_t f) {
  // The vector is grown before the guard exists, because ON_PATH keeps a reference to it and
  // writes element f at once. f is already range-checked by field_change_propagate.
  if (t.on_path.size() < t.fields.size()) t.on_path.resize(t.fields.size(), 0);
  const ON_PATH walking(t.on_path, static_cast<size_t>(f));
  for (const PROPAGATE_STEP& s : t.fields[static_cast<size_t>(f)].steps) {
    if (s.type == 1) {
      // If field 0 lists field 1 and field 1 lists field 0, a change of 0 evaluates 1, whose step
      // back to 0 finds the mark set and is skipped. A field reached by two separate branches is
      // still evaluated twice, as its mark lasts only while its own steps run.
      if (s.number >= 0 && s.number < static_cast<int32_t>(t.on_path.size()) && t.on_path[static_cast<size_t>(s.number)]) {
        flwmtr_error(nullptr, "Field %d is not computed again after a change of field %d: its recompute list leads back to it",
                     s.number + 1, f + 1);
        continue;
      }
      // The value is renewed before the walk descends, so the fields depending on it are evaluated
      // from the new value.
      if (t.init_eval) t.init_eval(t.owner, s.number);
      field_change_propagate(t, depth, s.number, 1);
    } else if (s.type == 3) {
      if (t.link_fetch) t.link_fetch(t.owner, s.number);
    }
  }
}

}  // namespace

// A callback that calls this again with the same counter sees depth 2 and leaves the drawing to
// the outer call.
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
  // A field nothing depends on ends here, with its control drawn and its flags already set.
  if (pf.steps.empty() && pf.forms.empty() && pf.controls.empty()) return;
  steps_run(t, depth, f);
  if (!t.has_form) return;
  for (int32_t form : pf.forms)
    if (form == 0 && t.form_props_apply) t.form_props_apply(t.owner);
  // These controls are only queued; field_changed draws the queue after the whole walk.
  for (int32_t item : pf.controls)
    if (t.control_refresh) t.control_refresh(t.owner, item);
}
