#include "rt/view/var_reads.h"

#include <cstddef>
#include <cstring>

#include "base/core/blob.h"
#include "expr/exp_field_view.h"
#include "expr/exp_services.h"
#include "props/field/fld_def.h"
#include "repository/task/task_def.h"
#include "rt/run/gctx.h"
#include "rt/task/field_rt.h"
#include "rt/task/rt_task.h"
#include "rt/task/task_services.h"
#include "rt/view/view_hold.h"

namespace {

// The null flag of a variable as the evaluator reads it (an object
// reference is never null), its buffer first given its default when it is
// null and its control's value when it is of value kind 2 and shown on the
// task's screen. Out of line: most reads need none of this.
__attribute__((noinline)) uint8_t field_prepare(EXP_CTX& ctx, TASK_DEF* task, RT_TASK* rt, FIELD_RT& f) {
  const FLD_DEF& d = *f.def;
  uint8_t null = *f.null_flag ? 1 : 0;
  if (null && exp_type_class(d.attribute) == 'O' && static_cast<const BLOB_TYPE*>(f.value)->kind != BLOB_KIND_DATA)
    null = 0;
  if (null) RT::var_default_copy(&f, fld_def_value_size(&d), static_cast<uint8_t*>(f.value));
  const TASK_SCREENS_SERVICES& screens = task_screens_services();
  if (d.field_style == 2 && f.display_item > 0 && rt->form && screens.ctrl_value_get)
    screens.ctrl_value_get(ctx.owner, task, rt, &f);
  return null;
}

// The field record of variable n, or null when there is none: a letter
// other than N, or a task without field records, reads from the task's
// view (*from_view set); an index outside the records, or a record
// without a definition, reads nothing.
__attribute__((always_inline)) inline FIELD_RT* field_of(RT_TASK* rt, int32_t n, char letter, bool* from_view) {
  if (letter != 'N' || !rt || !rt->fields) {
    *from_view = true;
    return nullptr;
  }
  *from_view = false;
  if (static_cast<uint32_t>(n) - 1u >= static_cast<uint32_t>(rt->field_count)) return nullptr;
  FIELD_RT* f = &rt->fields[n];
  return f->def ? f : nullptr;  // a record without its definition reads nothing
}


// Whether a control of the task's form shows the field and is a rich edit
// control.
bool shown_rich_edit(EXP_CTX& ctx, TASK_DEF* task, RT_TASK* rt, const FIELD_RT& f) {
  const auto ask = task_window_services().ctrl_is_rich_edit;
  return f.display_item > 0 && rt->form && ask && ask(ctx.owner, task, rt, &f);
}

// A variable's record filled from its field record.
__attribute__((noinline)) bool field_var(EXP_CTX& ctx, TASK_DEF* task, RT_TASK* rt, const FIELD_RT& f, uint8_t null,
                                         EXP_VAR* out) {
  const FLD_DEF* d = f.def;
  const bool object = exp_type_class(d->attribute) == 'O';
  out->attr = d->attribute;
  out->is_null = null;
  out->value_kind = static_cast<uint8_t>(d->field_style);
  out->rich_edit = object && shown_rich_edit(ctx, task, rt, f) ? 1 : 0;
  out->length = object ? EXP_BLOB_LEN : fld_def_value_size(d);
  out->decimals = d->dec;
  out->field_style = d->field_style;
  out->value = f.value;
  out->null_flag = f.null_flag;
  out->field = f.def;
  out->record = const_cast<FIELD_RT*>(&f);
  return true;
}

// The value of a field record put into a fresh cell as var_cell puts it:
// numbers, texts and logicals; any other attribute fills the variable's
// record instead.
__attribute__((always_inline)) inline bool field_cell(EXP_CTX& ctx, TASK_DEF* task, RT_TASK* rt, const FIELD_RT& f,
                                                     uint8_t null, EXP_CELL& c, EXP_VAR* out) {
  if (!exp_field_value_cell(f, c)) return field_var(ctx, task, rt, f, null, out);
  c.is_null = null;
  return true;
}

bool var_read(EXP_CTX& ctx, TASK_DEF* task, RT_TASK* rt, int32_t index, char letter, int record_flag,
              EXP_VAR* out) {
  bool from_view;
  FIELD_RT* f = field_of(rt, index, letter, &from_view);
  if (f) {
    field_var(ctx, task, rt, *f, exp_field_needs_prepare(*f) ? field_prepare(ctx, task, rt, *f) : 0, out);
    return true;
  }
  return from_view && task_view_var_read(rt, index, letter, record_flag, out);
}

// The read from the task's view, its record put into the cell.
__attribute__((noinline)) bool var_cell_view(RT_TASK* rt, int32_t index, char letter, int record_flag,
                                             EXP_CELL* cell, EXP_VAR* out) {
  *out = EXP_VAR{};
  if (!task_view_var_read(rt, index, letter, record_flag, out)) return false;
  exp_var_cell_fill(*cell, *out);
  return true;
}

// var_cell of a variable that needs field_prepare.
__attribute__((noinline)) bool var_cell_prepared(EXP_CTX& ctx, TASK_DEF* task, RT_TASK* rt, FIELD_RT& f,
                                                 EXP_CELL* cell, EXP_VAR* out) {
  return field_cell(ctx, task, rt, f, field_prepare(ctx, task, rt, f), *cell, out);
}

// The variable's value put into the cell: straight from its field record
// (an object's record filled instead), else from the task's view.
bool var_cell(EXP_CTX& ctx, TASK_DEF* task, RT_TASK* rt, int32_t index, char letter, int record_flag,
              EXP_CELL* cell, EXP_VAR* out) {
  bool from_view;
  FIELD_RT* f = field_of(rt, index, letter, &from_view);
  if (!f) return from_view && var_cell_view(rt, index, letter, record_flag, cell, out);
  if (__builtin_expect(exp_field_needs_prepare(*f), 0))
    return var_cell_prepared(ctx, task, rt, *f, cell, out);
  return field_cell(ctx, task, rt, *f, 0, *cell, out);
}

// var_cell's common case: a number, alpha or logical variable of a task
// with field records that is not null and needs no preparation.
bool var_cell_plain(RT_TASK* rt, int32_t index, EXP_CELL* cell) {
  bool from_view;
  const FIELD_RT* f = field_of(rt, index, 'N', &from_view);
  return f && exp_field_plain_cell(*f, *cell);
}

}  // namespace

bool task_view_var_read(RT_TASK* rt, int32_t n, char letter, int record_flag, EXP_VAR* out) {
  VIEW_HOLD* h = view_hold_of(rt);
  TASK_VIEW* v = h ? h->view.get() : nullptr;
  if (!v || !out || n < 1 || n > v->field_count()) return false;
  const int32_t f = n - 1;
  uint8_t* status = nullptr;
  uint8_t* value = v->field_value(f, &status);
  const FLD_DEF* d = v->field_def(f);
  if (!value || !status || !d) return false;
  const VIEW_FIELD& vf = v->field(f);
  const int32_t source = vf.kind == 'V' ? -1 : vf.source;
  if (letter != 'N' && record_flag == 0 && source >= 0 && static_cast<std::size_t>(source) < h->writes.read.size()) {
    const VIEW_CRSR* c = source == 0 ? (v->main ? v->main->main : nullptr)
                                     : v->links[static_cast<std::size_t>(source - 1)].crsr;
    LINK_WRITE_STATE::COPY& was = h->writes.read[static_cast<std::size_t>(source)];
    // The copy has the cursor's layout once a record was read.
    if (c && was.values.size() == c->values.size() && was.status.size() == c->status.size()) {
      value = was.values.data() + (value - c->values.data());
      status = was.status.data() + (status - c->status.data());
    }
  }
  const bool object = exp_type_class(d->attribute) == 'O';
  *out = EXP_VAR{};
  out->attr = d->attribute;
  out->is_null = *status;
  out->value_kind = static_cast<uint8_t>(d->field_style);
  out->length = object ? EXP_BLOB_LEN : fld_def_value_size(d);
  out->decimals = d->dec;
  out->field_style = d->field_style;
  out->value = value;
  out->null_flag = status;
  out->field = const_cast<FLD_DEF*>(d);
  return true;
}

bool rt_var_read(EXP_CTX& ctx, TASK_DEF* task, RT_TASK* rt, int32_t index, char letter, int record_flag,
                 EXP_VAR* out) {
  return var_read(ctx, task, rt, index, letter, record_flag, out);
}

void var_reads_fill(EXPR_SERVICES& s) {
  s.var_read = var_read;
  s.var_cell = var_cell;
  s.var_cell_plain = var_cell_plain;
}
