#include "fm/def/conv_plan.h"

const FM_CONV_PLAN& conv_plan_make(FM_CURSOR* cur, const FM_OPREC* rec) {
  FM_CONV_PLAN* p = cur->conv_plan;
  if (!p) cur->conv_plan = p = new FM_CONV_PLAN;
  const DSRC_DEF* def = rec->open_table->def;
  p->rec = rec;
  p->field_list = rec->field_list;
  p->slots = rec->slots;
  p->field_count = rec->field_count;
  p->values_len = rec->values_len;
  p->def = def;
  p->fields = def->fields;
  p->def_fields = def->field_count;
  p->from = cur->field_ofs;
  p->steps.clear();
  p->floats = false;
  if (!cur->field_ofs || !def->fields || !rec->slots) return *p;
  for (int32_t i = 0; i < rec->field_count; ++i) {
    const int32_t pos = rec->field_list ? rec->field_list[i] : i;
    if (pos < 0 || pos >= def->field_count) continue;
    const FLD_DEF* f = def->fields + pos;
    if (f->storage == STOR_BLOB) continue;
    const uint8_t form = fld_read_form(f);
    p->floats = p->floats || form == FLD_READ_FLOAT;
    p->steps.push_back(FM_CONV_STEP{form, i, cur->field_ofs[i].offset, rec->slots[i].offset, f});
  }
  return *p;
}

void conv_plan_drop(FM_CURSOR* cur) {
  if (cur->conv_plan) cur->conv_plan->rec = nullptr;
}

void conv_plan_free(FM_CURSOR* cur) {
  delete cur->conv_plan;
  cur->conv_plan = nullptr;
}
