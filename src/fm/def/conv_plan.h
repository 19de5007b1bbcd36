// A cursor's conversion plan: for each field of the view it serves, where
// the stored value lies in the cursor's values, where its internal value
// goes in the view's, and the form it is read in, worked out once rather
// than for every record read.
#pragma once

#include <cstdint>
#include <vector>

#include "fm/def/dsrc_def.h"
#include "fm/def/oprec.h"
#include "fm/def/short_copy.h"
#include "fm/def/stor_conv.h"

struct FM_CONV_STEP {
  uint8_t form;     // fld_read_form
  int32_t field;    // view field
  int32_t from;     // in the cursor's values
  int32_t to;       // in the view's values
  const FLD_DEF* f;
};

// What the plan was made for: a plan whose view, layout, definition or
// cursor layout is another is made again. A view laid out by
// rec_layout_build is known by its layout serial (another at every build,
// even over the same list at the same addresses); one laid out by hand
// (serial 0) by its list, slots and lengths.
struct FM_CONV_PLAN {
  const FM_OPREC* rec = nullptr;
  uint32_t layout_serial = 0;
  const int32_t* field_list = nullptr;
  const FLD_SLOT* slots = nullptr;
  int32_t field_count = 0;
  int32_t values_len = 0;
  const DSRC_DEF* def = nullptr;
  const FLD_DEF* fields = nullptr;
  int32_t def_fields = 0;
  const FM_FIELD_OFS* from = nullptr;
  // One step per field converted: fields outside the definition and BLOB
  // fields have none.
  std::vector<FM_CONV_STEP> steps;
  bool floats = false;  // a step reads a float (the numbers' precision is read once per record)
  // What a gateway may write in the view's form itself (FM_DIRECT_FILL):
  // per cursor field its form, the view fields that have one, and the
  // steps of the others; with no field of a form, direct_count is 0.
  std::vector<FM_DIRECT_FIELD> direct;
  std::vector<int32_t> direct_marks;
  bool marks_all = false;  // direct_marks holds every view field, in order
  std::vector<FM_CONV_STEP> rest;
  bool rest_floats = false;
  bool direct_floats = false;  // a direct form is F8
  int32_t direct_count = 0;
  FM_DIRECT_FILL fill{};
  // What the steps were made of, per view field: its definition position,
  // its offsets and forms (NO_STEP: none). A plan dropped at a cursor's
  // open is taken again as it is when the view, definition and cursor give
  // the same (conv_plan_make), its fill under a new serial.
  static constexpr uint8_t NO_STEP = 0xFF;
  struct INPUT {
    int32_t pos;
    int32_t from;
    int32_t to;
    uint8_t form;
    uint8_t direct;
  };
  std::vector<INPUT> inputs;
  int32_t cur_fields = 0;
  bool laid = false;  // made over a cursor layout, definition fields and view slots
};

// The form in which a gateway may write a field's view value itself: the
// forms fld_read_form reads from a String's bytes or from an integer of
// 1, 2 or 4 bytes that a signed word holds, an Integer Logical and an
// 8-byte Float; NONE for every other.
inline uint8_t conv_direct_form(const FLD_DEF* f) {
  switch (fld_read_form(f)) {
    case FLD_READ_TEXT: return FM_DIRECT_TEXT;
    case FLD_READ_S1: return FM_DIRECT_S1;
    case FLD_READ_U1: return FM_DIRECT_U1;
    case FLD_READ_S2: return FM_DIRECT_S2;
    case FLD_READ_U2: return FM_DIRECT_U2;
    case FLD_READ_S4: return FM_DIRECT_S4;
    case FLD_READ_LOGICAL: return FM_DIRECT_LOGICAL;
    case FLD_READ_FLOAT: return f->length == 8 ? FM_DIRECT_F8 : FM_DIRECT_NONE;
    default: return FM_DIRECT_NONE;
  }
}

// The cursor's plan for the view made (again); a dropped plan whose every
// step would come out the same is kept, only its view's addresses taken.
const FM_CONV_PLAN& conv_plan_make(FM_CURSOR* cur, const FM_OPREC* rec);
// The cursor's plan for the view, made again when stale.
inline const FM_CONV_PLAN& conv_plan_of(FM_CURSOR* cur, const FM_OPREC* rec) {
  const FM_CONV_PLAN* p = cur->conv_plan;
  const DSRC_DEF* def = rec->open_table->def;
  if (p && p->rec == rec && p->layout_serial == rec->layout_serial && p->def == def && p->fields == def->fields &&
      p->def_fields == def->field_count && p->from == cur->field_ofs &&
      (rec->layout_serial != 0 || (p->field_list == rec->field_list && p->slots == rec->slots &&
                                   p->field_count == rec->field_count && p->values_len == rec->values_len)))
    return *p;
  return conv_plan_make(cur, rec);
}
// The cursor's plan made again at its next use (a scan opens, or the
// cursor's layout changes); freed with the cursor.
void conv_plan_drop(FM_CURSOR* cur);
void conv_plan_free(FM_CURSOR* cur);

// The cursor's plan for the view made current and its direct fill handed
// to the cursor for the gateway's next read of a row (its view values,
// its filled mark cleared); null, and none handed, when no field of the
// view has a direct form. The caller takes it back (cur->direct = null)
// once the read is done.
inline FM_DIRECT_FILL* conv_direct_arm(FM_CURSOR* cur, FM_OPREC* rec) {
  conv_plan_of(cur, rec);
  FM_CONV_PLAN& p = *cur->conv_plan;
  if (p.direct_count == 0) return nullptr;
  p.fill.values = rec->values;
  p.fill.filled = 0;
  cur->direct = &p.fill;
  return &p.fill;
}

// The view fields of a direct fill marked in done.
inline void conv_direct_mark(const FM_CONV_PLAN& plan, uint8_t* done) {
  if (plan.marks_all) {
    short_copy::fill(done, 1, plan.direct_marks.size());
    return;
  }
  for (int32_t f : plan.direct_marks) done[f] = 1;
}

// The fields of the plan converted from the cursor's stored values into
// the view's values, skipping those marked in done (when given) and
// marking those converted. filled: the gateway wrote the fields of a
// direct form itself (conv_direct_arm); they are marked, the others
// converted.
inline void conv_plan_run(STOR_CONV& conv, const FM_CONV_PLAN& plan, const uint8_t* stored, uint8_t* values,
                          uint8_t* done, bool filled = false) {
  const std::vector<FM_CONV_STEP>& steps = filled ? plan.rest : plan.steps;
  if (filled && done) conv_direct_mark(plan, done);
  const FM_CONV_STEP* s = steps.data();
  const FM_CONV_STEP* end = s + steps.size();
  if (s == end) return;
  const int prec = (filled ? plan.rest_floats : plan.floats) ? conv.num.prec() : -1;
  for (; s != end; ++s) {
    if (done && done[s->field]) continue;
    fld_read_as(s->form, conv, s->f, stored + s->from, values + s->to, prec);
    if (done) done[s->field] = 1;
  }
}
// The same by the calling thread's converter, looked up only when a field
// is left to convert.
inline void conv_plan_run(const FM_CONV_PLAN& plan, const uint8_t* stored, uint8_t* values, uint8_t* done,
                          bool filled) {
  if (filled && plan.rest.empty()) {
    if (done) conv_direct_mark(plan, done);
    return;
  }
  conv_plan_run(stor_conv_thread(), plan, stored, values, done, filled);
}
