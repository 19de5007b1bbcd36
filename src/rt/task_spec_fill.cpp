// The parts of the instance's view of a loaded definition that the
// criteria, the controls and the output forms read: the header's mode
// expression, permissions, transaction and lock letters and batch words,
// the I/O files, the fields' range and locate expressions and column
// positions, the main source's keys, and per form its display items and
// table facts.
#include <algorithm>
#include <climits>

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
    f.locate_from = ent_word(e, TF_LOCATE_FROM_AT);
    f.locate_to = ent_word(e, TF_LOCATE_TO_AT);
    // The field's own range bounds (the task's range table holds the
    // display items' source-table ranges, not these).
    f.range_from = std::max(ent_word(e, TF_RANGE_FROM_AT), 0);
    f.range_to = std::max(ent_word(e, TF_RANGE_TO_AT), 0);
    // A column's position in its source (set-up turned the id into it).
    if (f.kind == 'R') f.column = std::max(ent_word(e, TF_FILE_FIELD_AT), 0);
  }
}

// A value-or-expression word as the instance reads it: a letter 'Y' or
// 'N', or a negative expression number; anything else is its default.
TASK_YESNO perm_of(const TASK_HDR& h, int32_t at, char dflt) {
  const int32_t v = h.perm(at, dflt);
  if (v == 'Y' || v == 'N') return v;
  return v < 0 && v != INT32_MIN ? v : dflt;
}

// The header's mode expression, permissions, transaction and lock letters
// and the batch's block, repeat and delete words.
void header_fill(const TASK_DEF& def, TASK_SPEC& s) {
  if (!def.hdr) return;
  const TASK_HDR& h = *def.hdr;
  s.mode_expr = std::max(h.word(TASK_HDR::MODE_EXPR_AT), 0);
  TASK_SPEC_PERMS& p = s.perms;
  p.modify = perm_of(h, TASK_HDR::PERM_MODIFY_AT, 'Y');
  p.create = perm_of(h, TASK_HDR::CREATE_AT, 'Y');
  p.del = perm_of(h, TASK_HDR::PERM_DELETE_AT, 'Y');
  p.query = perm_of(h, TASK_HDR::PERM_QUERY_AT, 'Y');
  p.locate = perm_of(h, TASK_HDR::PERM_LOCATE_AT, 'Y');
  p.range = perm_of(h, TASK_HDR::PERM_RANGE_AT, 'Y');
  p.sort = perm_of(h, TASK_HDR::PERM_SORT_AT, 'Y');
  p.key = perm_of(h, TASK_HDR::PERM_KEY_AT, 'Y');
  p.io = perm_of(h, TASK_HDR::PERM_IO_AT, 'Y');
  p.g = perm_of(h, TASK_HDR::PERM_EXPORT_AT, 'N');
  p.ask_mode = perm_of(h, TASK_HDR::PERM_ASK_MODE_AT, 'N');
  s.open_window = perm_of(h, TASK_HDR::OPEN_WINDOW_AT, 'Y');
  // A stored task without a transaction mode takes its parent's, else the
  // one of its kind ('W' is resolved by the preparation).
  const char mode = h.letter(TASK_HDR::TRANS_MODE_AT);
  s.trans_mode = mode == 'O' || mode == 'P' || mode == 'D' || mode == 'N' ? mode : 'W';
  const char begin = h.letter(TASK_HDR::TRANS_BEGIN_AT);
  s.trans_letter2 = begin == ' ' ? ' ' : begin;
  const char lock = h.letter(TASK_HDR::LOCK_AT);
  // A task that names no lock letter does not lock or verify.
  s.locking = lock == 'I' || lock == 'O' || lock == 'B' || lock == 'N' ? lock : 'M';
  const int32_t block = h.word(TASK_HDR::BLOCK_SIZE_AT);
  s.block_size = block == INT32_MIN ? 0 : block;
  s.repeat_expr = std::max(h.word(TASK_HDR::REPEAT_AT), 0);
  s.delete_expr = std::max(h.word(TASK_HDR::DELETE_COND_AT), 0);
  s.batch_events = perm_of(h, TASK_HDR::BATCH_EVENTS_AT, 'N');
  s.per_check_expr = std::max(h.word(TASK_HDR::PER_CHECK_AT), 0);
  s.option = perm_of(h, TASK_HDR::OPTION_AT, 'N');
  s.interactive = perm_of(h, TASK_HDR::INTERACTIVE_AT, 'Y');
  s.close_option = h.word(TASK_HDR::CLOSE_OPTION_AT);
}

// The I/O files: each entry's name expression, medium and page length.
void io_files_fill(const TASK_DEF& def, TASK_SPEC& s) {
  s.io_files.clear();
  for (int32_t i = 0; i < def.count(TT_FIELD_PAIRS); ++i) {
    const uint8_t* e = def.entry(TT_FIELD_PAIRS, i);
    TASK_SPEC_IOFILE f;
    f.name_expr = std::max(ent_word(e, FP_NAME_EXPR_AT), 0);
    f.media = e[FP_KIND_AT] == 'G' ? 'G' : 'F';
    f.lines = std::max(ent_word(e, FP_PAGE_LEN_AT), 0);
    s.io_files.push_back(f);
  }
}

// The main source's own keys: their segments as 0-based field indexes
// (the list's room reused).
void keys_fill(const TASK_DEF& def, TASK_SPEC& s) {
  const DSRC_DEF* d = def.main_file;
  if (!d || !d->keys) {
    s.keys.clear();
    s.first_buildable_key = 0;
    return;
  }
  s.keys.resize(static_cast<size_t>(std::max<int32_t>(d->key_count, 0)));
  for (int32_t k = 0; k < d->key_count; ++k) {
    const KEY_DEF& key = d->keys[k];
    TASK_SPEC::KEY& out = s.keys[static_cast<size_t>(k)];
    out.flags = 0;
    out.segments.clear();
    for (int32_t g = 0; g < key.seg_count; ++g) {
      const int32_t at = key.first_seg + g;
      if (!d->segs || at < 0 || at >= d->seg_count) break;
      out.segments.push_back(d->segs[at].field);
    }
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
  header_fill(def, s);
  io_files_fill(def, s);
  fields_fill(def, s);
  keys_fill(def, s);
  const int32_t forms = def.forms ? def.forms->count() : 0;
  for (int32_t n = 0; n < forms && n < static_cast<int32_t>(s.forms.size()); ++n)
    if (DSP* d = def.forms->forms[static_cast<size_t>(n)].get()) form_fill(*d, s.forms[static_cast<size_t>(n)]);
}

void task_spec_details_refresh(const TASK_DEF& def, TASK_SPEC& s) {
  header_fill(def, s);
  fields_fill(def, s);
  keys_fill(def, s);
}
