// Field change propagation: when a task field changes, the fields whose
// init expressions read it are evaluated again, the links whose keys read
// it are fetched again, and the controls that show it are refreshed; the
// refresh list of the task's form is drawn once, at the end of the
// outermost propagation. The dependency lists come from the task
// definition. A recompute step that names a field whose change is being
// propagated on the same path (a list that leads back to it: a malformed
// definition) is not run: the field keeps its value, the error is logged
// and the walk goes on with the next step.
#pragma once

#include <cstdint>
#include <vector>

// A recompute step of a field's list: a field to evaluate again (type 1)
// or a link to fetch again (type 3).
struct PROPAGATE_STEP {
  int32_t type = 1;
  int32_t number = 0;  // 0-based field or link
};

// The dependency lists of one field.
struct PROPAGATE_FIELD {
  std::vector<PROPAGATE_STEP> steps;
  std::vector<int32_t> forms;     // forms whose properties read the field (0 the task's own)
  std::vector<int32_t> controls;  // display items whose properties read it
  int32_t shown_in = 0;           // the display item that shows it, 0 none
  char kind = 'V';                // 'R' a real field
  int32_t link = 0;               // a real field's source: 0 main, n link n
};

// What the propagation does to the task, installed by its caller (the
// runtime over its task, a test over its own). Missing entries do nothing.
struct PROPAGATE_TASK {
  std::vector<PROPAGATE_FIELD> fields;
  bool has_form = false;
  void* owner = nullptr;
  void (*init_eval)(void* owner, int32_t field) = nullptr;
  void (*link_fetch)(void* owner, int32_t link) = nullptr;
  // A control drawn again at once (a field shown in it changed).
  void (*control_render)(void* owner, int32_t item) = nullptr;
  // A control put on the refresh list, and the list drawn (with the form's
  // window properties) at the end of the outermost propagation.
  void (*control_refresh)(void* owner, int32_t item) = nullptr;
  void (*refresh_flush)(void* owner) = nullptr;
  void (*form_props_apply)(void* owner) = nullptr;
  // The record of a real field marked changed (0 main, n link n).
  void (*record_changed)(void* owner, int32_t source) = nullptr;
  // Per field: the modified flag.
  std::vector<uint8_t> modified;
  // Per field: its change is being propagated (the walk's current path).
  std::vector<uint8_t> on_path;
};

// A task definition's field change table: per field its recompute steps
// (init expressions evaluated again, links fetched again), the forms and
// display items whose properties read it, the item showing it and a real
// field's source.
struct TASK_DEF;
void propagate_fields_fill(const TASK_DEF& def, PROPAGATE_TASK& p);

// The entry of every caller: the change of field f (mark: mark its record
// changed). depth is the task's nesting counter of propagations.
void field_changed(PROPAGATE_TASK& task, int32_t& depth, int32_t f, int32_t mark);
// The recursive walk.
void field_change_propagate(PROPAGATE_TASK& task, int32_t& depth, int32_t f, int32_t mark);
