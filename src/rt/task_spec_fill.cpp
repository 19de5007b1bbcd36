// The parts of the instance's view of a loaded definition that the
// criteria, the controls and the output forms read: the fields' range and
// locate expressions and column positions, the main source's keys, and per
// form its display items and table facts.
#include <algorithm>

#include "fm/def/dsrc_def.h"
#include "props/forms/dsp.h"
#include "repository/task/task_def.h"
#include "rt/task/task_inst.h"
#include "rt/task_install.h"

namespace {

void fields_fill(const TASK_DEF& def, TASK_SPEC& s) {
  for (size_t i = 0; i < s.fields.size(); ++i) {
    const uint8_t* e = def.entry(TT_FIELDS, static_cast<int32_t>(i));
    if (!e) break;
    TASK_SPEC_FIELD& f = s.fields[i];
    f.range_from = ent_word(e, TF_RANGE_FROM_AT);
    f.range_to = ent_word(e, TF_RANGE_TO_AT);
    f.locate_from = ent_word(e, TF_LOCATE_FROM_AT);
    f.locate_to = ent_word(e, TF_LOCATE_TO_AT);
    // A column's position in its source (set-up turned the id into it).
    if (f.kind == 'R') f.column = std::max(ent_word(e, TF_FILE_FIELD_AT), 0);
  }
}

// The main source's own keys: their segments as 0-based field indexes.
void keys_fill(const TASK_DEF& def, TASK_SPEC& s) {
  const DSRC_DEF* d = def.main_file;
  if (!d || !d->keys) return;
  for (int32_t k = 0; k < d->key_count; ++k) {
    const KEY_DEF& key = d->keys[k];
    TASK_SPEC::KEY out;
    for (int32_t g = 0; g < key.seg_count; ++g) {
      const int32_t at = key.first_seg + g;
      if (!d->segs || at < 0 || at >= d->seg_count) break;
      out.segments.push_back(d->segs[at].field);
    }
    s.keys.push_back(std::move(out));
  }
  // Keys a sort builds follow the own keys.
  s.first_buildable_key = static_cast<int32_t>(s.keys.size()) + 1;
}

void form_fill(DSP& dsp, TASK_SPEC_FORM& f) {
  f.dsp = &dsp;
  f.items = dsp.dit_count();
  f.class_word = dsp.header() ? dsp.header()->form_class : 0;
  f.browser = dsp.is_browser_form();
  DIT* table = dsp.find_table();
  f.table = table != nullptr;
  f.tree_form = dsp.find_tree() != nullptr;
  f.item_in_table.assign(static_cast<size_t>(f.items), 0);
  f.item_list.clear();
  for (int32_t i = 0; i < f.items; ++i) {
    DIT* d = dsp.item(i);
    TASK_SPEC_ITEM it;
    it.id = d->ctrl_id();
    it.parent = d->rec() ? d->rec()->parent : 0;
    it.model = d->model_type();
    it.ctrl_type = d->window_ctrl_type();
    it.column = d->is_column();
    it.tab = d->is_tab();
    it.has_data = d->data_level() != nullptr;
    it.in_table = table && d != table && dsp.dit_inside_father(d, table) != 0;
    PROP_RECT r{};
    d->get_rect(&r);
    it.top = r.top;
    it.left = r.left;
    it.height = r.height;
    it.width = r.width;
    if (d == table) {
      f.table_item = i + 1;
      f.table_client_height = r.height;
    }
    if (it.in_table) {
      f.items_in_table = true;
      ++f.table_items;
    }
    if (it.column) f.item_in_table[static_cast<size_t>(i)] = 1;
    f.item_list.push_back(it);
  }
  if (table) {
    f.row_height = pacc_get<PACC::WORD>(table->props(), PROP_TYPE_ROW_HEIGHT, false);
    f.title_height = pacc_get<PACC::WORD>(table->props(), PROP_TYPE_TITLE_HEIGHT, false);
  }
}

}  // namespace

void task_spec_details_fill(const TASK_DEF& def, TASK_SPEC& s) {
  fields_fill(def, s);
  keys_fill(def, s);
  const int32_t forms = def.forms ? def.forms->count() : 0;
  for (int32_t n = 0; n < forms && n < static_cast<int32_t>(s.forms.size()); ++n)
    if (DSP* d = def.forms->forms[static_cast<size_t>(n)].get()) form_fill(*d, s.forms[static_cast<size_t>(n)]);
}
