#include "rt/pic_install.h"

#include "base/value/picture.h"
#include "props/field/fld_def.h"
#include "props/forms/dsp.h"
#include "props/list/prop_list.h"
#include "props/pack/prop_values.h"
#include "props/tables/prop_ids.h"
#include "repository/task/task_def.h"
#include "rt/run/gctx.h"
#include "rt/task/task_tree.h"

namespace {

// The property model's readers change nothing but are not const.
DIT* item(const DIT* dit) { return const_cast<DIT*>(dit); }

bool is_table_or_static(const DIT* dit) {
  switch (dit->model_type()) {
    case MODEL_CTRL_GUI0_STATIC:
    case MODEL_CTRL_GUI1_STATIC:
    case MODEL_CTRL_TEXT_STATIC:
    case MODEL_CTRL_HTML_STATIC:
    case MODEL_CTRL_BROWSER_HYPER_TEXT:
      return true;
    default:
      return dit->is_table();
  }
}

// Field `field` of the task `level` levels above the task with runtime id
// `task` in the calling thread's context: its attribute, length and whether
// its range text is not empty.
bool task_field(int task, int level, int field, PIC_FIELD_DEF* out) {
  GCTX* c = gctx_current();
  TASK_DEF* def = c && field > 0 ? c->tree.task_by_id_at(task, level) : nullptr;
  if (!def || static_cast<std::size_t>(field) >= def->field_map.size()) return false;
  const FLD_DEF* f = def->field_map[static_cast<std::size_t>(field)];
  if (!f) return false;
  const PROP_ENTRY* range = f->props && f->props->PropExists(PROP_TYPE_RANGE) ? f->props->PropById(PROP_TYPE_RANGE) : nullptr;
  out->attribute = f->attribute;
  out->length = fld_def_value_size(f);
  out->has_range = range && range->GetStr() && *range->GetStr();
  return true;
}

}  // namespace

void pic_services_install() {
  PIC_SERVICES s = pic_services();
  s.dit_is_table_or_static = is_table_or_static;
  s.dit_data_level = [](const DIT* dit) {
    const PROP_FLD_REF* ref = item(dit)->data_level();
    return ref ? static_cast<int>(ref->level) : 0;
  };
  s.dit_data_field = [](const DIT* dit) { return static_cast<int>(item(dit)->data_field()); };
  s.dit_format_len = [](const DIT* dit) { return static_cast<int>(item(dit)->format_len()); };
  s.dit_get_attribute = [](const DIT* dit) { return static_cast<char>(item(dit)->get_attribute()); };
  s.dit_get_format = [](const DIT* dit) { return item(dit)->get_format(); };
  s.dit_has_prop = [](const DIT* dit, int prop_id) { return dit->has_prop(prop_id); };
  s.dit_set_pic_flags = [](DIT* dit, uint8_t flags) {
    if (dit->rec()) dit->rec()->pic_flags = flags;
  };
  s.task_field = task_field;
  // Time pictures take the local time letters while the context keeps its
  // task tree per application (the context's time-letter mode).
  s.local_time_letters = [](const GCTX* ctx) {
    GCTX* c = gctx_of(const_cast<GCTX*>(ctx));
    return c && c->tree.per_app();
  };
  pic_services_set(s);
}
