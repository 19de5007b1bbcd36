// Mode choice between two records, merge forms, browser subform bookkeeping,
// the form and display-item property accessors, and the subtask re-run.
#include "rt/inst/task_forms.h"

#include <algorithm>
#include <utility>
#include <cstring>

#include "expr/exp_code.h"
#include "repository/apps/ctl_app.h"
#include "repository/task/task_def.h"
#include "rt/run/gctx.h"
#include "rt/task/rt_task.h"
#include "rt/inst/task_eval.h"
#include "rt/inst/task_ext.h"
#include "rt/inst/task_params.h"
#include "rt/run/gctx.h"
#include "rt/trans/trans.h"
#include "rt/view/pos_cache.h"
#include "rt/task/task_services.h"
#include "rt/task/task_tree.h"
#include "settings/env_keys.h"

namespace {

// A yes/no setting holds either a letter or a negated expression number: -12 evaluates expression
// 12, 'Y' is yes, and every other value from zero up is no.
bool yes_no(GCTX* ctx, TASK_YESNO v) {
  if (v < 0) return task_eval_yes_no(ctx, -v);
  return v == 'Y';
}

RT_TASK* selected_rt(TASK_TREE& tree) {
  const int32_t at = tree.selected_level();
  return at >= 1 ? tree.rt_task_at(at - 1) : nullptr;
}

const TASK_SPEC_FORM* form_of(const TASK_INST& inst) {
  if (inst.form < 1 || inst.form > static_cast<int32_t>(inst.spec->forms.size())) return nullptr;
  return &inst.spec->forms[static_cast<size_t>(inst.form - 1)];
}

std::string trim_right(std::string t) {
  while (!t.empty() && t.back() == ' ') t.pop_back();
  return t;
}

}  // namespace

// ---- mode choice -----------------------------------------------------------

bool mode_action_is(int32_t code) {
  for (int k = 0; MODE_ACTIONS[k]; ++k)
    if (MODE_ACTIONS[k] == code) return true;
  return false;
}

void mode_actions_disable(GCTX* ctx) {
  const TASK_WINDOW_SERVICES& w = task_window_services();
  if (!w.action_enable) return;
  for (int k = 0; MODE_ACTIONS[k]; ++k) w.action_enable(ctx, MODE_ACTIONS[k], false);
}

bool model_is_gui_tree(int32_t model) { return model == MODEL_CTRL_GUI0_TREE; }

// A table counts only when the caller's flag says so; the other listed models count whatever the
// flag is.
bool model_is_clickable(int32_t m, bool table_in_window) {
  switch (m) {
    case MODEL_CTRL_GUI0_PUSH_BUTTON: case MODEL_CTRL_HTML_PUSH_BUTTON: case MODEL_CTRL_BROWSER_PUSH_BUTTON:
    case MODEL_CTRL_GUI0_SLIDER:
    case MODEL_CTRL_GUI0_CHECKBOX: case MODEL_CTRL_HTML_CHECKBOX: case MODEL_CTRL_BROWSER_CHECKBOX:
    case MODEL_CTRL_GUI0_OLE2:
    case MODEL_CTRL_GUI0_RICH_EDIT: case MODEL_CTRL_GUI1_RICH_EDIT: case MODEL_CTRL_HTML_RICH_EDIT:
    case MODEL_CTRL_GUI0_COMBOBOX: case MODEL_CTRL_HTML_COMBOBOX: case MODEL_CTRL_BROWSER_COMBOBOX:
    case MODEL_CTRL_GUI0_LISTBOX: case MODEL_CTRL_BROWSER_LISTBOX: case MODEL_CTRL_HTML_LISTBOX:
    case MODEL_CTRL_GUI0_RADIO: case MODEL_CTRL_HTML_RADIO: case MODEL_CTRL_BROWSER_RADIO:
    case MODEL_CTRL_GUI0_TREE:
      return true;
    case MODEL_CTRL_GUI0_TABLE: case MODEL_CTRL_GUI1_TABLE: case MODEL_CTRL_HTML_TABLE: case MODEL_CTRL_BROWSER_TABLE:
      return table_in_window;
    default:
      return false;
  }
}

// Clears the hidden property on the clickable controls of the instance's current form. The
// controls come from row 0 of the row control table, so an instance without later state, or an
// item without a control, is passed over. The result is the form's item count, not the number of
// controls shown.
int32_t form_ctrls_show(GCTX* ctx, RT_TASK& rt) {
  TASK_INST* inst = task_inst_of(&rt);
  const TASK_SPEC_FORM* f = inst ? form_of(*inst) : nullptr;
  if (!f) return 0;
  const TASK_WINDOW_SERVICES& w = task_window_services();
  const ROW_CTRLS* rows = inst->ext ? &inst->ext->rows : nullptr;
  for (size_t i = 0; i < f->item_list.size(); ++i) {
    const TASK_SPEC_ITEM& it = f->item_list[i];
    if (!model_is_clickable(it.model, it.ctrl_type == WCT_TABLE)) continue;
    const int32_t c = rows ? rows->at(static_cast<int32_t>(i + 1), 0) : 0;
    const int32_t zero = 0;
    if (c && w.ctrl_prop_set) w.ctrl_prop_set(ctx, c, CTRL_PROP_HIDDEN, &zero, 1);
  }
  return static_cast<int32_t>(f->item_list.size());
}

namespace {

// The modes offered to the task (one flag per letter of MODE_LETTERS), and
// the mode actions of the offered modes enabled, every other one disabled.
void mode_offers(GCTX* ctx, TASK_TREE& tree, const TASK_INST& inst, int offer[10]) {
  const TASK_SPEC& s = *inst.spec;
  const TASK_WINDOW_SERVICES& w = task_window_services();
  mode_actions_disable(ctx);
  const TASK_SPEC_FORM* form = form_of(inst);
  // Input means that a field of the task is displayed in an item that is neither a push button nor
  // a tree. A closed window or a missing form leaves the task without input, which withdraws
  // offers 3 to 5 below.
  bool has_input = false;
  if (inst.window_open && form)
    for (size_t n = 0; n < s.fields.size() && !has_input; ++n) {
      const int32_t item = s.fields[n].display_item;
      if (item < 1 || item > static_cast<int32_t>(form->item_list.size())) continue;
      const TASK_SPEC_ITEM& it = form->item_list[static_cast<size_t>(item - 1)];
      has_input = it.ctrl_type != WCT_PUSH_BUTTON && !model_is_gui_tree(it.model);
    }
  const RT_TASK* rt = mode_rt(tree);
  const TASK_INST* at = task_inst_of(rt);
  for (int k = 0; k < 10; ++k) offer[k] = at && mode_allowed_for(ctx, *rt, *at, MODE_LETTERS[k]) ? 1 : 0;
  if (!has_input) offer[3] = offer[4] = offer[5] = 0;
  if (s.kind == 'B') {
    // For kind 'B' the first three offers merge into slot 0: flags 0, 1, 0 become 1, 0, 0.
    // mode_choose reads that slot to decide whether to ask.
    offer[0] = offer[0] || offer[1] || offer[2];
    offer[1] = offer[2] = offer[3] = offer[4] = 0;
  } else if (s.kind == 'R') {
    offer[3] = offer[4] = offer[5] = offer[6] = offer[7] = offer[8] = 0;
  } else {
    offer[7] = 0;
    if (form && form->tree_form) offer[1] = offer[9] = 0;
  }
  // ask_mode is tested before action_enable, so an expression there is evaluated even without a
  // window system. Kind 'O' can enable all ten actions, the other kinds that get here only slots 5
  // to 9.
  if (s.kind != 'R' && yes_no(ctx, s.perms.ask_mode) && w.action_enable)
    for (int k = s.kind == 'O' ? 0 : 5; k < 10; ++k)
      if (offer[k]) w.action_enable(ctx, MODE_ACTIONS[k], true);
}

}  // namespace

namespace {

// None of the permissions the offers read is an expression: working them
// out evaluates nothing.
bool perms_constant(const TASK_SPEC_PERMS& p) {
  for (const TASK_YESNO v : {p.del, p.query, p.g, p.locate, p.range, p.sort, p.key, p.io})
    if (v < 0) return false;
  return true;
}

}  // namespace

void mode_actions_refresh(GCTX* ctx, TASK_TREE& tree) {
  const TASK_INST* inst = task_inst_of(selected_rt(tree));
  if (!inst) return;
  // Offers that can enable no action (a browser task, a task that asks no
  // mode, no window system to tell) and whose working out evaluates no
  // expression leave only the disabling.
  const TASK_SPEC& s = *inst->spec;
  const TASK_YESNO ask = s.perms.ask_mode;
  const bool can_enable = s.kind != 'R' && (ask < 0 || (ask == 'Y' && task_window_services().action_enable));
  if (!can_enable) {
    const TASK_INST* at = task_inst_of(mode_rt(tree));
    // Without an instance from mode_rt the offers evaluate no permission, so disabling is enough
    // then too. A permission given by an expression takes the full way even when no action can be
    // enabled, and so is still evaluated.
    if (!at || perms_constant(at->spec->perms)) {
      mode_actions_disable(ctx);
      return;
    }
  }
  int offer[10];
  mode_offers(ctx, tree, *inst, offer);
}

// Returns the mode letter the task goes on with, or a space when there is none. It works out the
// offers, asks the user if needed, then turns the event code into a letter. The end of the task is
// signalled only through current, which is set to EV_EXIT_LEVEL, so a caller has to look there to
// tell an ending from the space returned for no_wait.
char mode_choose(GCTX* ctx, TASK_TREE& tree, EVENT_REC& current, char default_letter, bool no_wait,
                 bool confirm_form) {
  RT_TASK* rt = selected_rt(tree);
  TASK_INST* inst = task_inst_of(rt);
  if (!inst) return ' ';
  const TASK_SPEC& s = *inst->spec;
  const TASK_WINDOW_SERVICES& w = task_window_services();
  const bool shown = inst->window_open;
  int offer[10];
  mode_offers(ctx, tree, *inst, offer);
  const bool none = std::all_of(offer, offer + 10, [](int v) { return v == 0; });
  const bool allowed = yes_no(ctx, s.perms.ask_mode);
  const char next = mode_from_expr(ctx, tree, s.mode_expr, default_letter);
  auto end_task = [&]() { event_rec_set(current, EV_EXIT_LEVEL); };
  if (none && next != 'N') {
    end_task();
    if (w.status_msg) w.status_msg(ctx, 113);
    return ' ';
  }
  if (no_wait) return ' ';

  int32_t event = current.code;
  bool confirmed = false;
  // Three cases need an answer: a 'B' task with slot 0 offered and ask_mode yes, a next mode of
  // 'N', or neither the present nor the next mode being allowed.
  const bool ask = (s.kind == 'B' && offer[0] && allowed) || next == 'N' ||
                   (!mode_allowed(ctx, tree, rt->mode) && !mode_allowed(ctx, tree, next));
  if (ask) {
    const bool background = env_globals().background_mode != 0;
    // Background running, or an 'O' task whose pending event is already a mode action, counts as
    // confirmed without a dialog.
    if (background || (s.kind == 'O' && mode_action_is(event))) {
      confirmed = true;
    } else {
      rt->mode = ' ';
      if (shown) mode_msg_show(ctx, ' ');
      if (!allowed || !((s.kind == 'B' && offer[0]) || (s.kind == 'O' && next == 'N'))) {
        if (s.kind == 'R') {
          if (w.status_msg) w.status_msg(ctx, 113);
        } else if (w.error_box) {
          w.error_box(ctx, 113);
        }
      } else if (!confirm_form) {
        // Answer 6 counts as yes. Without a question service this branch takes 7 and stays
        // unconfirmed, while the form confirmation below takes 6 and goes on.
        confirmed = (w.question ? w.question(ctx, 144, false) : 7) == 6;
      } else {
        if (shown && rt->rows_on_screen < 2) form_ctrls_show(ctx, *rt);
        confirmed = (w.question ? w.question(ctx, 143, true) : 6) == 6;
      }
      if (w.event_fetch) w.event_fetch(ctx);
      event = current.code;
    }
  }
  char letter;
  switch (event) {
    case 30: letter = 'M'; break;
    case 31: letter = 'C'; break;
    case 32: letter = 'E'; break;
    case 122: case 165: letter = 'L'; break;
    case 123: letter = 'R'; break;
    case 124: letter = 'K'; break;
    case 125: case 268: letter = 'S'; break;
    case 126: letter = 'O'; break;
    case 160: letter = 'G'; break;
    default:
      // An event that names no mode needs a confirmation to go on; without one the task is ended,
      // even when nothing was asked.
      if (!confirmed) {
        end_task();
        return ' ';
      }
      // In a 'B' task an 'M' chosen here is replaced below by default_letter, so a confirmation
      // with default_letter 'K' returns 'K'.
      letter = ((s.flags & 0x80000) && rt->allow_modify == 0) ? 'E' : 'M';
  }
  if (s.kind == 'B' && letter == 'M') letter = default_letter;
  return letter;
}

// ---- merge forms -----------------------------------------------------------

namespace {

bool is_merge_form(const DSP* f) { return f && f->props() && f->props()->ModelType() == MODEL_FORM_MERGE; }

}  // namespace

// Fills the instance's merge form records from the stored properties, where a property's
// expression overrides its stored value. It returns false when the expression of a template name
// fails, yet still works through the remaining forms, so each such failure is traced and posted.
bool output_forms_init(GCTX* ctx, RT_TASK& rt, const std::vector<DSP*>& forms) {
  // Only a merge form's record is ever read: without one the list stays
  // empty, and an instance without later state gets none for it.
  if (std::none_of(forms.begin(), forms.end(), is_merge_form)) {
    if (TASK_INST* inst = task_inst_of(&rt); inst && inst->ext) inst->ext->merge_forms.clear();
    return true;
  }
  TASK_INST_EXT* x = task_ext(&rt);
  if (!x) return true;
  // Every form gets a record, merge form or not, so that index n means the same form in both
  // lists.
  x->merge_forms.assign(forms.size(), MERGE_FORM{});
  bool ok = true;
  for (size_t n = 0; n < forms.size(); ++n) {
    DSP* f = forms[n];
    if (!is_merge_form(f)) continue;
    MERGE_FORM& m = x->merge_forms[n];
    m.merge = true;
    PROP_RECT r{};
    f->get_rect(&r);
    m.top = r.top;
    m.left = r.left;
    m.height = r.height;
    m.width = r.width;
    auto num = [&](int32_t id, int32_t& out) {
      // Without an expression the value from the stored rectangle stays. The cast below drops the
      // fraction, so 12.9 becomes 12.
      const int32_t e = dsp_prop_expr(f, id);
      if (e) out = static_cast<int32_t>(task_eval_num(ctx, e));
    };
    num(PROP_TYPE_TOP, m.top);
    num(PROP_TYPE_LEFT, m.left);
    num(PROP_TYPE_WIDTH, m.width);
    num(PROP_TYPE_HEIGHT, m.height);
    // The property's text: its expression's (cut to cap, trailing blanks
    // trimmed) or the stored one; false when the expression failed, *out
    // then holds the evaluator's error text.
    auto text = [&](int32_t id, const char* stored, size_t cap, std::string* out) -> bool {
      const int32_t e = dsp_prop_expr(f, id);
      if (!e) {
        *out = stored ? std::string(stored) : std::string();
        return true;
      }
      std::string v;
      const bool good = task_eval_text(ctx, e, &v);
      *out = trim_right(v.substr(0, std::min(v.size(), cap)));
      return good;
    };
    std::string t;
    if (text(PROP_TYPE_TEMPLATE_FILE, f->template_file(), 261, &t)) {
      m.template_file = task_file_name_translate(t);
    } else {
      // The error text is never a file name: the form gets none and the
      // task does not start.
      task_inst_trace(ctx, ("merge form " + std::to_string(n + 1) + " template: " + t).c_str());
      task_message_post(ctx, 0, t.c_str());
      ok = false;
    }
    // The results for prefix and suffix are not looked at, so only a template can make the call
    // return false. strncpy copies at most five characters and fills a shorter token up with
    // zeros.
    text(PROP_TYPE_TOKEN_PREFIX, f->token_prefix(), 5, &t);
    std::strncpy(m.prefix, trim_right(t.substr(0, std::min<size_t>(t.size(), 5))).c_str(), 5);
    text(PROP_TYPE_TOKEN_SUFFIX, f->token_suffix(), 5, &t);
    std::strncpy(m.suffix, trim_right(t.substr(0, std::min<size_t>(t.size(), 5))).c_str(), 5);
  }
  return ok;
}

namespace {

// The result type letter of expression n of a task; ' ' when it has none.
char expr_type(TASK_DEF* def, int32_t n) {
  const uint8_t* e = def ? def->entry(TT_EXPRS, n - 1) : nullptr;
  if (!e) return ' ';
  const int32_t length = ent_word(e, 4), offset = ent_word(e, 8);
  const std::vector<uint8_t>& pool = def->tab[TT_CODE_POOL];
  // The offset counts from 1: offset 5 with length 10 covers bytes 4 to 13 and needs a pool of at
  // least 14. An entry that is empty or reaches past the pool counts as having no type.
  if (length <= 0 || offset < 1 || static_cast<size_t>(offset - 1) + static_cast<size_t>(length) > pool.size())
    return ' ';
  return exp_code_result_type(pool.data() + offset - 1, length);
}

// The attribute letter of field n (1-based) of a task; ' ' when none.
char field_letter(const TASK_DEF* def, int32_t n) {
  if (!def || n < 1 || static_cast<size_t>(n) >= def->field_attr.size()) return ' ';
  return def->field_attr[static_cast<size_t>(n)];
}

}  // namespace

// Builds one entry for each merge form that has tags. Unlike merge_forms the list leaves the other
// forms out, so an entry is matched to its form by the form number it holds and not by its
// position. The list is emptied first, so a repeated call adds no duplicates.
void merge_tags_init(GCTX* ctx, TASK_TREE& tree, RT_TASK& rt, const std::vector<DSP*>& forms) {
  if (std::none_of(forms.begin(), forms.end(), is_merge_form)) {
    if (TASK_INST* inst = task_inst_of(&rt); inst && inst->ext) inst->ext->merge_tags.clear();
    return;
  }
  TASK_INST_EXT* x = task_ext(&rt);
  if (!x) return;
  x->merge_tags.clear();
  const int32_t current = tree.selected_level() - 1;
  TASK_DEF* own = current >= 0 ? tree.task_at(current) : nullptr;
  PICTURE picture(ctx);
  for (DSP* f : forms) {
    if (!f || !f->props() || f->props()->ModelType() != MODEL_FORM_MERGE) continue;
    const PROP_MERGE_TAGS* tags = f->merge_tags();
    if (!tags || tags->count <= 0 || !tags->items) continue;
    MERGE_TAGS m;
    m.form = f->header()->form_number;
    m.tags = tags->count;
    const int32_t xml = dsp_prop_expr(f, PROP_TYPE_XML_OUTPUT);
    m.xml = xml ? yes_no(ctx, -xml) : dsp_prop_value(f, PROP_TYPE_XML_OUTPUT) != 0;
    m.records.resize(static_cast<size_t>(tags->count));
    for (int32_t i = 0; i < tags->count; ++i) {
      const PROP_MERGE_TAG& t = tags->items[i];
      MERGE_TAG_REC& r = m.records[static_cast<size_t>(i)];
      r.formatted = t.expr_c == 0;
      // A tag with expr_c keeps its place in records, so index i still matches tag i, but it gets
      // no mask and no display length.
      if (!r.formatted) continue;
      char letter = ' ';
      if (t.expr_b) {
        letter = expr_type(own, t.expr_b);
      } else {
        // The field's level counts upward from the selected task: with current 3 and level 1 the
        // field is looked up in the task at index 2. A level beyond the root gives a null task and
        // so a space as letter.
        const int32_t at = current - t.fld.level;
        letter = field_letter(at >= 0 ? tree.task_at(at) : nullptr, t.fld.field);
      }
      const char* text = t.text2 ? t.text2 : "";
      const int len = static_cast<int>(std::strlen(text));
      r.mask.assign(MERGE_TAG_MASK_LEN, 0);
      if (letter == 'D' || letter == 'N' || letter == 'T')
        picture.parse(&r.pic, r.mask.data(), MERGE_TAG_MASK_LEN, text, len, letter);
      r.display_len = picture.display_len(text, len, letter);
    }
    x->merge_tags.push_back(std::move(m));
  }
}

// ---- browser subforms ----------------------------------------------------------

void subform_forget(RT_TASK& rt, int32_t position) {
  TASK_INST* inst = task_inst_of(&rt);
  if (!inst || !inst->ext || position < 0 || position >= static_cast<int32_t>(inst->ext->subforms.size())) return;
  inst->ext->subforms.erase(inst->ext->subforms.begin() + position);
}

// ---- property accessors ------------------------------------------------------

namespace {

PROP_ENTRY* read(PROP_LIST* l, int32_t id) { return l ? l->PropById(id, true) : nullptr; }
uint32_t value(PROP_LIST* l, int32_t id) {
  PROP_ENTRY* e = read(l, id);
  return e ? e->GetWord() : 0;
}
// The entry's aux value is taken as the expression number, apart from the stored value that
// GetWord reads. A missing list or entry gives 0, which callers here take as no expression.
int32_t expr(PROP_LIST* l, int32_t id) {
  PROP_ENTRY* e = read(l, id);
  return e ? e->GetAux() : 0;
}

}  // namespace

uint16_t dit_subform_type(DIT* d) {
  PROP_ENTRY* e = read(d->props(), PROP_TYPE_SUBFORM_TYPE);
  return e ? e->GetShort() : 0;
}
int32_t dit_image_filename_expr(DIT* d) { return expr(d->props(), PROP_TYPE_IMAGE_FILENAME); }
int32_t dit_prgtsk_num_expr(DIT* d) { return expr(d->props(), PROP_TYPE_PRGTSK_NUM); }
uint32_t dit_before_900(DIT* d) { return value(d->props(), PROP_TYPE_BEFORE_900_VERSION); }
uint32_t dit_allow_dragging(DIT* d) { return value(d->props(), PROP_TYPE_ALLOW_DRAGGING); }
int32_t dit_allow_dragging_expr(DIT* d) { return expr(d->props(), PROP_TYPE_ALLOW_DRAGGING); }
uint32_t dit_allow_dropping(DIT* d) { return value(d->props(), PROP_TYPE_ALLOW_DROPPING); }
int32_t dit_allow_dropping_expr(DIT* d) { return expr(d->props(), PROP_TYPE_ALLOW_DROPPING); }
uint32_t dit_is_cached(DIT* d) { return value(d->props(), PROP_TYPE_IS_CACHED); }
int32_t dit_is_cached_expr(DIT* d) { return expr(d->props(), PROP_TYPE_IS_CACHED); }
uint32_t dit_alternating_bg(DIT* d) { return value(d->props(), PROP_TYPE_ALTERNATING_BG_COLOR); }
int32_t dsp_prop_expr(DSP* f, int32_t id) { return expr(f->props(), id); }
uint32_t dsp_prop_value(DSP* f, int32_t id) { return value(f->props(), id); }
void dsp_prop_set(DSP* f, int32_t id, int32_t v) {
  PROP_LIST* l = f->props();
  if (!l || !l->PropExists(id)) return;
  if (PROP_ENTRY* e = l->PropById(id, false)) e->SetInt(v, l);
}
// length may be null; otherwise it is set on every path, to 0 when there is no text, and leaves
// out the terminator.
const char* dsp_wallpaper(DSP* f, int32_t* length) {
  PROP_LIST* l = f->props();
  if (!l || !l->PropExists(PROP_TYPE_WALLPAPER)) {
    if (length) *length = 0;
    return nullptr;
  }
  PROP_ENTRY* e = read(l, PROP_TYPE_WALLPAPER);
  const char* t = e ? e->GetStr() : nullptr;
  if (length) *length = t ? static_cast<int32_t>(std::strlen(t)) : 0;
  return t;
}
void dsp_default_button_set(DSP* f, const char* text) {
  PROP_LIST* l = f->props();
  if (!l || !l->PropExists(PROP_TYPE_DEFAULT_BUTTON)) return;
  if (PROP_ENTRY* e = l->PropById(PROP_TYPE_DEFAULT_BUTTON, false)) e->SetStr(text, l);
}
const char* com_remote_host(PROP_LIST* l) {
  PROP_ENTRY* e = read(l, PROP_TYPE_COM_REMOTE_HOST);
  return e ? e->GetStr() : nullptr;
}
bool dit_is_child_of(const DIT* item, const DIT* other) {
  return item && other && item->rec() && other->rec() && item->rec()->parent == other->rec()->id;
}
bool dit_is_browser_subform(const DIT* item) {
  return item && item->props() && item->props()->ModelType() == MODEL_CTRL_BROWSER_SUBFORM;
}
bool class_ids_equal(const uint8_t* a, const uint8_t* b) { return a && b && std::memcmp(a, b, 16) == 0; }

// ---- subtask re-run ------------------------------------------------------------

namespace {

// A node without a task record or instance also gives true. A false answer therefore proves that
// the node, its rt_task and the instance exist, and subtasks_rerun relies on that when it reads
// them unchecked.
bool program_entry(const TASK_NODE* node) {
  const TASK_INST* inst = node && node->rt_task ? task_inst_of(node->rt_task) : nullptr;
  return !inst || inst->spec->main_program;
}

}  // namespace

int32_t app_comp_index(int32_t app) {
  if (app < 0) return COMP_OWN;
  CTL_VEC& v = ctl_vec();
  for (int32_t g = 0; g < v.comp_count(); ++g)
    if (const QUARN_COMP* q = v.comp(g); q && q->app_index() == app) return g;
  return COMP_OWN;
}

// Climbs from the link over program entries to the nearest ordinary task, whose application index
// goes to app (0 when there is none). If there is none and the link is itself a program entry, the
// reference number is 1 under a parent and -1 at the top; otherwise it is the task's own number,
// or 0 without a task. The component comes from rt in both cases.
COMP_REF rerun_caller_ref(const TASK_LINK* link, const TASK_DEF* task, const RT_TASK* rt, int32_t* app) {
  const TASK_LINK* up = link ? link->parent : nullptr;
  while (up && up->node && program_entry(up->node)) up = up->parent;
  const bool found = up && up->node;
  if (app) *app = found && up->node->rt_task ? up->node->rt_task->app_index : 0;
  const int32_t comp = app_comp_index(rt ? rt->app_index : -1);
  if (!found && link && link->node && program_entry(link->node))
    return COMP_REF{link->parent ? 1 : -1, comp};
  return COMP_REF{task ? task->number : 0, comp};
}

int32_t rerun_task_call(GCTX* ctx, TASK_DEF* task, RT_TASK* rt, int32_t mode, int32_t call_arg, int32_t record) {
  if (!ctx || !task) return 0;
  const TASK_LINK* link = rt ? ctx->tree.find(rt->rt_id) : nullptr;
  const COMP_REF ref = rerun_caller_ref(link, task, rt, nullptr);
  return ctx->rt.task_call(ref, 0, nullptr, 0, 0, mode, call_arg, record);
}

void rerun_pos_cache_reset(RT_TASK* rt) {
  if (rt && rt->pos_cache) {
    rt->pos_cache->clear();
    rt->pos_cache->set_first_last(0);
  }
}

// The two words of the runtime object that the task call reads: 0 the
// mode-announce flag, 1 the mode-message flag.
uint8_t rerun_mode_byte(GCTX* ctx, int which) {
  if (!ctx) return 0;
  return static_cast<uint8_t>(which == 0 ? ctx->rt.mode_announce : task_inst_state(ctx).mode_msg_flag);
}

void rerun_mode_byte_set(GCTX* ctx, int which, uint8_t value) {
  if (!ctx) return;
  if (which == 0)
    ctx->rt.mode_announce = value;
  else
    task_inst_state(ctx).mode_msg_flag = value;
}

// A subform refreshed again leaves its transaction group; its own
// transaction id stays only while the registry holds that transaction (a
// task of the tree can then take it over at its owner's close).
void rerun_trans_release(GCTX* ctx, RT_TASK* rt) {
  if (!ctx || !rt) return;
  rt->group_word = 0;
  if (rt->trans_id && !ctx->rt.trans_registry()->lookup(rt->trans_id)) rt->trans_id = 0;
}

// A new transaction for the refreshed subform (the current task): of its
// own transaction letter's kind, in mode letter (T or R) with the second
// letter given.
void rerun_trans_open(GCTX* ctx, RT_TASK* rt, char letter, char second) {
  // The transaction is decided for the current task, so rt must have been selected first;
  // otherwise nothing happens.
  if (!ctx || !rt || ctx->tree.cur.rt != rt) return;
  const int32_t kind = ctx->rt.task_trans_kind();
  if (kind == 0) return;
  ctx->rt.trans_decide(kind, static_cast<uint8_t>(letter), static_cast<uint8_t>(second), 0);
}

// Frees the two arrays but not the tasks and records they point to. With pointers and count reset,
// a second call does nothing.
void rt_task_sub_lists_free(RT_TASK& rt) {
  delete[] rt.sub_tasks;
  delete[] rt.sub_rts;
  rt.sub_tasks = nullptr;
  rt.sub_rts = nullptr;
  rt.sub_count = 0;
}

// Calls the subtasks below the selected task again in tree order and returns the last call's
// result; a result of 2 ends the walk. With only_id set, subtasks are skipped until that one is
// reached, and it and the later ones run; 0 runs them from the start. The walk goes no further
// than stop_id. The children of a called subtask are not visited.
int32_t subtasks_rerun(GCTX* ctx, TASK_TREE& tree, int32_t call_arg, int32_t only_id, int32_t stop_id) {
  const int32_t depth = tree.selected_level();
  TASK_LINK* top = tree.current();
  if (!top) return 0;
  RT_TASK* owner = top->node ? top->node->rt_task : nullptr;
  // The next link of a walk below `top`: the first child, else the next
  // sibling, else the next sibling of the nearest ancestor below top.
  auto after = [top](TASK_LINK* l, bool down) -> TASK_LINK* {
    if (down && l->first_child) return l->first_child;
    while (l && l != top) {
      if (l->next) return l->next;
      l = l->parent;
    }
    return nullptr;
  };
  TASK_LINK* l = top->first_child;
  // Stays true only while no subtask was skipped or cut off by stop_id; the owner's sub lists are
  // freed at the end only then.
  bool all = true;
  int32_t result = 0;
  while (l && result != 2) {
    if (program_entry(l->node)) {  // walked through, never called
      l = after(l, true);
      continue;
    }
    TASK_LINK* next = after(l, false);
    RT_TASK* rt = l->node->rt_task;
    // The call may end the subtask and free its record.
    const int32_t id = rt->rt_id;
    if (only_id == 0 || only_id == id) {
      tree.select_by_id(rt->rt_id, false);
      task_tree_select_top(tree);
      const int32_t mode = rt->return_holder_flag ? 3 : -1;
      // Records are passed counting from 1, with 0 for none: return_record 4 goes as 5 and -1 as
      // 0. A subtask with a sub_owner, or a walk that starts at a program entry, also passes 0.
      const int32_t record = rt->sub_owner == 0 && !program_entry(top->node) && rt->return_record != -1
                                 ? rt->return_record + 1
                                 : 0;
      result = rerun_task_call(ctx, l->node->task, rt, mode, call_arg, record);
      only_id = 0;
    } else {
      all = false;
    }
    task_tree_select_level(tree, depth);
    // When stop_id is the last subtask there is no next link, so the walk ends by itself and can
    // still count as complete.
    if (id == stop_id && next) {
      all = false;
      break;
    }
    l = next;
  }
  if (all && result != 2 && owner && owner->sub_count > 0) rt_task_sub_lists_free(*owner);
  return result;
}

// Refreshes the task at level in one of three ways. With call_arg 6 a task that has a sub_owner
// passes the refresh on to its own subtasks; the root's first subtask starts a walk below the
// root; any other task is simply called again. The last two run with the task's application
// pushed, and it has to be popped before returning.
int32_t subform_refresh(GCTX* ctx, TASK_TREE& tree, int32_t level, int32_t call_arg) {
  RT_TASK* rt = level >= 1 ? tree.rt_task_at(level - 1) : nullptr;
  TASK_DEF* def = level >= 1 ? tree.task_at(level - 1) : nullptr;
  if (!rt) return 0;
  RT_TASK* root = tree.rt_task_at(0);
  const bool in_root = root && root->sub_count > 0 && root->sub_rts && root->sub_rts[0] == rt;
  // The root list's first refreshed entry and the one before it.
  int32_t next_id = 0, prev_id = 0;
  // With refreshed flags 0, 0, 1 the third entry gives next_id and the second prev_id. If the
  // first entry is flagged, prev_id stays 0 and the walk below skips nothing.
  for (int32_t k = 0; root && root->sub_rts && k < root->sub_count; ++k)
    if (root->sub_rts[k] && root->sub_rts[k]->refreshed) {
      next_id = root->sub_rts[k]->rt_id;
      if (k > 0 && root->sub_rts[k - 1]) prev_id = root->sub_rts[k - 1]->rt_id;
      break;
    }
  if (rt->sub_owner && call_arg == 6) {
    // The ids are copied first, because a refresh can end tasks and free the list being read; an
    // id no longer in the tree is skipped. The last refresh made decides the result.
    std::vector<int32_t> ids;
    for (int32_t k = 0; rt->sub_rts && k < rt->sub_count; ++k)
      if (rt->sub_rts[k]) ids.push_back(rt->sub_rts[k]->rt_id);
    int32_t result = 0;
    for (int32_t id : ids) {
      if (!tree.select_by_id(id, false)) continue;
      task_tree_select_top(tree);
      result = subform_refresh(ctx, tree, task_tree_depth(tree), call_arg);
    }
    return result;
  }
  GCTX* const owner = gctx_of(ctx);
  if (owner) owner->app_push(rt->app_index);
  int32_t result = 0;
  if (in_root) {
    const uint8_t second = rerun_mode_byte(ctx, 1);
    if (ctx) ctx->rt.saved_word_set(call_arg);
    // Level 1 (the root's link) becomes current, or the program entry that
    // is its only child.
    auto select = [&tree](int32_t id) {
      if (tree.select_by_id(id, false)) task_tree_select_top(tree);
    };
    int32_t base_id = root->rt_id;
    select(base_id);
    RT_TASK* next = next_id ? tree.rt_task_by_id(next_id) : nullptr;
    if (next_id) {
      TASK_LINK* l = tree.current();
      TASK_LINK* child = l ? l->first_child : nullptr;
      // program_entry is also true for a missing node or record, so both are checked before the id
      // is read.
      if (child && !child->next && program_entry(child->node) && child->node && child->node->rt_task) {
        base_id = child->node->rt_task->rt_id;
        select(base_id);
      }
      if (next) rerun_trans_release(ctx, next);
    }
    result = subtasks_rerun(ctx, tree, call_arg, prev_id, 0);
    // The walk's calls may have ended it.
    next = next_id ? tree.rt_task_by_id(next_id) : nullptr;
    if (next_id) {
      if (result != 2) {
        // next has to be selected before rerun_trans_open, which does nothing for a task that is
        // not current.
        select(next_id);
        if (next) {
          next->parent_id = 0;
          if (next->trans_mode != 'O')
            rerun_trans_open(ctx, next, next->trans_letter2 == 'T' ? 'T' : 'R', 'P');
          rerun_pos_cache_reset(next);
        }
      } else {
        // After a result of 2 the subtasks are called again from the first one up to next_id, with
        // the mode-announce flag at 0 until that walk is over. Then the entry before next is
        // selected and marked refreshed, so a later scan of the same list meets it first. The
        // second walk's result is not used: the caller still gets 2.
        const uint8_t first = rerun_mode_byte(ctx, 0);
        rerun_mode_byte_set(ctx, 0, 0);
        select(base_id);
        subtasks_rerun(ctx, tree, call_arg, 0, next_id);
        rerun_mode_byte_set(ctx, 0, first);
        select(prev_id);
        if (RT_TASK* prev = tree.rt_task_by_id(prev_id)) prev->refreshed = 1;
      }
      if (result == 2) rerun_mode_byte_set(ctx, 1, second);
    }
  } else {
    // The record counts from 1 as in subtasks_rerun, but here an owner level of 0 is what rules it
    // out.
    const int32_t record =
        rt->sub_owner == 0 && tree.owner_level(level) != 0 && rt->return_record != -1 ? rt->return_record + 1 : 0;
    task_tree_select_level(tree, level);
    result = rerun_task_call(ctx, def, rt, rt->return_holder_flag ? 3 : -1, call_arg, record);
  }
  if (owner) owner->app_pop();
  return result;
}
