#include "fm/def/conv_plan.h"

#include <algorithm>
#include <atomic>

namespace {

// A gateway's plan of the fields it writes itself follows the serial.
std::atomic<uint32_t> fill_serial{0};

// What a view field's step is made of: NO_STEP for a field outside the
// definition or a BLOB field.
uint8_t step_form(const FLD_DEF* f) {
  return f->storage == STOR_BLOB ? FM_CONV_PLAN::NO_STEP : fld_read_form(f);
}

// The plan made again would be this one: the same definition fields and
// counts, and per view field the same position, form, offsets and direct
// form (read from the fields as they are now, whatever their addresses).
bool plan_same(const FM_CONV_PLAN& p, const FM_CURSOR* cur, const FM_OPREC* rec, const DSRC_DEF* def) {
  if (p.def != def || p.fields != def->fields || p.def_fields != def->field_count || p.cur_fields != cur->field_count ||
      p.field_count != rec->field_count)
    return false;
  const bool laid = cur->field_ofs && def->fields && rec->slots;
  if (laid != p.laid) return false;
  if (!laid) return true;
  if (p.inputs.size() != static_cast<std::size_t>(std::max(rec->field_count, 0))) return false;
  for (int32_t i = 0; i < rec->field_count; ++i) {
    const FM_CONV_PLAN::INPUT& in = p.inputs[static_cast<std::size_t>(i)];
    const int32_t pos = rec->field_list ? rec->field_list[i] : i;
    if (in.pos != pos) return false;
    if (pos < 0 || pos >= def->field_count) continue;
    const FLD_DEF* f = def->fields + pos;
    const uint8_t form = step_form(f);
    if (form != in.form) return false;
    if (form == FM_CONV_PLAN::NO_STEP) continue;
    if (in.from != cur->field_ofs[i].offset || in.to != rec->slots[i].offset) return false;
    const uint8_t direct = i < cur->field_count ? conv_direct_form(f) : static_cast<uint8_t>(FM_DIRECT_NONE);
    if (direct != in.direct) return false;
  }
  return true;
}

}  // namespace

const FM_CONV_PLAN& conv_plan_make(FM_CURSOR* cur, const FM_OPREC* rec) {
  FM_CONV_PLAN* p = cur->conv_plan;
  const DSRC_DEF* def = rec->open_table->def;
  const bool same = p && plan_same(*p, cur, rec, def);
  if (!p) cur->conv_plan = p = new FM_CONV_PLAN;
  p->rec = rec;
  p->layout_serial = rec->layout_serial;
  p->field_list = rec->field_list;
  p->slots = rec->slots;
  p->field_count = rec->field_count;
  p->values_len = rec->values_len;
  p->from = cur->field_ofs;
  if (same) {
    p->fill = FM_DIRECT_FILL{nullptr, p->direct.data(), cur->field_count, ++fill_serial, 0, -1, fld_double_read};
    return *p;
  }
  p->def = def;
  p->fields = def->fields;
  p->def_fields = def->field_count;
  p->cur_fields = cur->field_count;
  p->steps.clear();
  p->inputs.clear();
  p->floats = false;
  p->direct.assign(static_cast<std::size_t>(std::max(cur->field_count, 0)), FM_DIRECT_FIELD{FM_DIRECT_NONE, 0});
  p->direct_marks.clear();
  p->marks_all = false;
  p->rest.clear();
  p->rest_floats = false;
  p->direct_floats = false;
  p->direct_count = 0;
  p->fill = FM_DIRECT_FILL{nullptr, p->direct.data(), cur->field_count, ++fill_serial, 0, -1, fld_double_read};
  p->laid = cur->field_ofs && def->fields && rec->slots;
  if (!p->laid) return *p;
  const std::size_t n = static_cast<std::size_t>(std::max(rec->field_count, 0));
  p->steps.reserve(n);
  p->inputs.reserve(n);
  p->direct_marks.reserve(n);
  p->rest.reserve(n);
  for (int32_t i = 0; i < rec->field_count; ++i) {
    const int32_t pos = rec->field_list ? rec->field_list[i] : i;
    FM_CONV_PLAN::INPUT in{pos, 0, 0, FM_CONV_PLAN::NO_STEP, FM_DIRECT_NONE};
    if (pos < 0 || pos >= def->field_count) {
      p->inputs.push_back(in);
      continue;
    }
    const FLD_DEF* f = def->fields + pos;
    in.form = step_form(f);
    if (in.form == FM_CONV_PLAN::NO_STEP) {
      p->inputs.push_back(in);
      continue;
    }
    const uint8_t form = in.form;
    p->floats = p->floats || form == FLD_READ_FLOAT;
    const FM_CONV_STEP step{form, i, cur->field_ofs[i].offset, rec->slots[i].offset, f};
    p->steps.push_back(step);
    const uint8_t direct = i < cur->field_count ? conv_direct_form(f) : static_cast<uint8_t>(FM_DIRECT_NONE);
    in.from = step.from;
    in.to = step.to;
    in.direct = direct;
    p->inputs.push_back(in);
    if (direct != FM_DIRECT_NONE) {
      p->direct[static_cast<std::size_t>(i)] = FM_DIRECT_FIELD{direct, rec->slots[i].offset};
      p->direct_marks.push_back(i);
      p->direct_floats = p->direct_floats || direct == FM_DIRECT_F8;
      ++p->direct_count;
    } else {
      p->rest.push_back(step);
      p->rest_floats = p->rest_floats || form == FLD_READ_FLOAT;
    }
  }
  bool all = !p->direct_marks.empty();
  for (std::size_t i = 0; i < p->direct_marks.size() && all; ++i) all = p->direct_marks[i] == static_cast<int32_t>(i);
  p->marks_all = all;
  return *p;
}

void conv_plan_drop(FM_CURSOR* cur) {
  if (cur->conv_plan) cur->conv_plan->rec = nullptr;
}

void conv_plan_free(FM_CURSOR* cur) {
  delete cur->conv_plan;
  cur->conv_plan = nullptr;
}
