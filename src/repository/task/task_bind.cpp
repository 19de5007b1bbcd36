#include "repository/task/task_bind.h"

#include <cstring>
#include <vector>

#include "props/field/fld_def.h"
#include "props/forms/dsp.h"
#include "props/refs/prop_fixups.h"
#include "repository/apps/ctl_app.h"
#include "repository/reloc/task_reloc.h"
#include "repository/task/task_load.h"
#include "repository/task/task_vars.h"

namespace {

int32_t depth(CTL_STACK& c) {
  const auto& s = taskdef_services();
  return s.tree_depth(&c);
}

// The task a relative level names (D - L - 1; the root of the current
// application for TASK_LEVEL_ROOT), or null beyond the root.
TASK_DEF* task_of_level(CTL_STACK& c, int32_t level, bool root_case) {
  const auto& s = taskdef_services();
  const int32_t d = depth(c);
  if (root_case && level == TASK_LEVEL_ROOT) return s.task_at(&c, -1);
  if (level < 0 || level >= d) return nullptr;
  return s.task_at(&c, d - level - 1);
}
DSP_SET* forms_of_level(CTL_STACK& c, int32_t level) {
  const auto& s = taskdef_services();
  const int32_t d = depth(c);
  if (level == TASK_LEVEL_ROOT) return s.forms_at(&c, -1);
  if (level < 0 || level >= d) return nullptr;
  return s.forms_at(&c, d - level - 1);
}

CTL_APP* top_app(CTL_STACK& c) { return ctl_vec().get_app(c.top()); }

// A stored component id of the current application to its global index:
// -1 own, -2 not held.
int32_t comp_global(CTL_STACK& c, int32_t id) {
  if (id <= 0) return COMP_OWN;
  CTL_APP* app = top_app(c);
  if (!app) return COMP_NONE;
  const int32_t pos = app->sec.comps.pos_of(id);  // 0-based; < 0 none
  QUARN_COMP* q = pos >= 0 ? app->sec.comps.comp_at(pos) : nullptr;
  return q ? q->comp_index() : COMP_NONE;
}

// A stored (object id, component id) of kind to its run-time form.
void ref_bind(CTL_STACK& c, COMP_REF* ref, int32_t kind) {
  if (ref->obj == 0) return;
  ref->comp = comp_global(c, ref->comp);
  if (ref->comp == COMP_NONE) {
    ref->obj = 0;
    return;
  }
  CTL_APP* holder = top_app(c);
  ref->obj = ctl_vec().ref_pos(&holder, ref, kind, &c);
}

COMP_REF ref_at(const uint8_t* e, int32_t at) { return {ent_word(e, at), ent_word(e, at + 4)}; }
void ref_put(uint8_t* e, int32_t at, const COMP_REF& r) {
  ent_word_set(e, at, r.obj);
  ent_word_set(e, at + 4, r.comp);
}


int32_t key_pos(const DSRC_DEF* d, int32_t id) {
  if (!d || !d->keys) return 0;
  for (int32_t i = 0; i < d->key_count; ++i)
    if (static_cast<int32_t>(d->keys[i].number) == id) return i + 1;
  return 0;
}
int32_t field_pos_in(const DSRC_DEF* d, int32_t id) {
  if (!d || !d->fields) return 0;
  for (int32_t i = 0; i < d->field_count; ++i)
    if (d->fields[i].lead == id) return i + 1;
  return 0;
}

struct WALK_CTX {
  CTL_STACK* stack;
  TASK_DEF* def;
  DSP_SET* forms;
};

int32_t field_cb(uint16_t* level, uint16_t* id, void* word) {
  auto* w = static_cast<WALK_CTX*>(word);
  *id = static_cast<uint16_t>(field_pos(*w->stack, *level, *id));
  return *id;
}
int32_t form_cb(uint16_t* level, uint16_t* id, void* word) {
  auto* w = static_cast<WALK_CTX*>(word);
  *id = static_cast<uint16_t>(form_pos(*w->stack, *level, *id));
  return *id;
}

// A literal of a component's object: the component's application is
// opened when it is not (ref_pos, as the run state allows); a component the
// repository does not hold, or whose application is not loaded then, makes
// the literal 0.
int32_t literal_bind(CTL_STACK& c, int32_t* comp, int32_t* obj, int32_t kind) {
  if (*obj == 0) return 0;
  COMP_REF r{*obj, *comp};
  r.comp = *comp > 0 ? comp_global(c, *comp) : COMP_OWN;
  if (r.comp == COMP_NONE || (r.comp >= 0 && ctl_vec().comp(r.comp) == nullptr)) {
    *obj = 0;
    return 0;
  }
  CTL_APP* holder = top_app(c);
  r.obj = ctl_vec().ref_pos(&holder, &r, kind, &c);
  if (r.comp != COMP_OWN && (r.comp < 0 || ctl_vec().comp(r.comp) == nullptr || ctl_vec().comp(r.comp)->app_index() < 1)) {
    *obj = 0;
    return 0;
  }
  switch (kind) {
    case 2: *obj = ctl_vec().file_flat_num(r, &c); break;
    case 3: *obj = ctl_vec().prg_flat_num(r, &c); break;
    default: *obj = ctl_vec().right_flat_num(r, &c); break;
  }
  *comp = r.comp;
  return *obj;
}

// The code holds a literal's object number first, then its component.
int32_t operand_cb(uint16_t op, int32_t* first, int32_t* second, void* word) {
  auto* w = static_cast<WALK_CTX*>(word);
  CTL_STACK& c = *w->stack;
  switch (op) {
    case 9: return literal_bind(c, second, first, 2);
    case 11: return literal_bind(c, second, first, 3);
    case 165: return literal_bind(c, second, first, 5);
    case 10:
      if (*first != 0 && w->def->main_file) *first = key_pos(w->def->main_file, *first);
      return *first;
    default: return *first;
  }
}

// The RELOC_TASK view of a definition.
RELOC_TASK reloc_view(TASK_DEF* d, std::vector<char>& arg_kinds) {
  RELOC_TASK t;
  auto tab = [d](TASK_TAB k) { return RELOC_TABLE{d->tab[k].empty() ? nullptr : d->tab[k].data(), d->count(k)}; };
  t.exprs = d->tab[TT_EXPRS].empty() ? nullptr : reinterpret_cast<EXP_ENTRY*>(d->tab[TT_EXPRS].data());
  t.expr_count = d->count(TT_EXPRS);
  t.pool = d->tab[TT_CODE_POOL].empty() ? nullptr : d->tab[TT_CODE_POOL].data();
  t.pool_size = d->count(TT_CODE_POOL);
  t.fields = tab(TT_FIELDS);
  t.ops = tab(TT_OPS);
  t.op_list = tab(TT_FOURS);
  t.handlers = tab(TT_HANDLERS);
  arg_kinds.clear();
  for (const TASK_ARG& a : d->handler_args) arg_kinds.push_back(a.kind());
  t.handler_arg_kinds = arg_kinds.data();
  t.subtasks = RELOC_TABLE{d->subtasks.empty() ? nullptr : d->subtasks[0].image, 0};
  for (int32_t k : {2, 7, 8, 9, 13, 14}) t.kind_records[k] = tab(op_detail_table(k));
  t.kind_letter = d->kind();
  t.main_program = d->main_program();
  t.has_reflist = (d->flags() & TASK_FLAG_EXTRA) != 0;
  t.reflist_length = ent_word(d->extra, 0);
  t.reflist_offset = ent_word(d->extra, 4);
  return t;
}

// The user-event reference inside a packed kind-U descriptor: its object
// word at 8, its component at 12 and its task level at 3.
bool arg_event_ref(TASK_ARG& a, uint8_t** obj, uint8_t** comp, int32_t* level) {
  if (a.bytes.size() < 16 || a.bytes[0] < 17 || a.bytes[1] != 'U' || a.bytes[2] < 16 || a.bytes[7] < 16) return false;
  *level = bytes::get_le32s(a.bytes.data() + 3);
  *obj = a.bytes.data() + 8;
  *comp = a.bytes.data() + 12;
  return true;
}

void bind_event_arg(CTL_STACK& c, TASK_ARG& a) {
  uint8_t *obj, *comp;
  int32_t level;
  if (!arg_event_ref(a, &obj, &comp, &level)) return;
  COMP_REF r{bytes::get_le32s(obj), bytes::get_le32s(comp)};
  event_pos(c, &r, level);
  bytes::put_le32(obj, static_cast<uint32_t>(r.obj));
  bytes::put_le32(comp, static_cast<uint32_t>(r.comp));
}

}  // namespace

int32_t field_pos(CTL_STACK& context, int32_t level, int32_t id) {
  if (level == 0) return id;
  const int32_t d = depth(context);
  if (level >= d && level != TASK_LEVEL_ROOT) return 0;
  const TASK_DEF* t = task_of_level(context, level, true);
  if (!t) return 0;
  for (int32_t i = 0; i < t->count(TT_FIELDS); ++i)
    if (ent_word(t->entry(TT_FIELDS, i), TF_ID_AT) == id) return i + 1;
  return 0;
}

int32_t form_pos(CTL_STACK& context, int32_t level, int32_t id) {
  if (level == 0) return id;
  const int32_t d = depth(context);
  if (level >= d && level != TASK_LEVEL_ROOT) return 0;
  DSP_SET* f = forms_of_level(context, level);
  if (!f) return 0;
  for (int32_t i = 0; i < f->count(); ++i)
    if (f->forms[static_cast<std::size_t>(i)]->header()->form_number == id) return i + 1;
  return 0;
}

int32_t entry_pos(CTL_STACK& context, int32_t level, int32_t id) {
  if (level == 0) return id;
  if (level >= depth(context)) return 0;
  const TASK_DEF* t = task_of_level(context, level, false);
  if (!t) return 0;
  for (int32_t i = 0; i < t->count(TT_FIELD_PAIRS); ++i)
    if (ent_word(t->entry(TT_FIELD_PAIRS, i), 0) == id) return i + 1;
  return 0;
}

int32_t field_id_of_pos(CTL_STACK& context, int32_t level, int32_t pos) {
  if (level == 0) return pos;
  if (level >= depth(context) && level != TASK_LEVEL_ROOT) return 0;
  const TASK_DEF* t = task_of_level(context, level, true);
  const uint8_t* e = t ? t->entry(TT_FIELDS, pos - 1) : nullptr;
  return e ? ent_word(e, TF_ID_AT) : 0;
}

void map_pairs(CTL_STACK& context, uint8_t* level, uint8_t* value, int32_t count, int32_t stride) {
  for (int32_t i = 0; i < count; ++i) {
    uint8_t* l = level + static_cast<std::ptrdiff_t>(i) * stride;
    uint8_t* v = value + static_cast<std::ptrdiff_t>(i) * stride;
    ent_word_set(v, 0, field_pos(context, ent_word(l, 0), ent_word(v, 0)));
  }
}

namespace {

// The root task of application a (pushed for the lookup); null when a is
// not loaded.
const TASK_DEF* app_root_task(CTL_STACK& context, int32_t a, int32_t comp) {
  const auto& s = taskdef_services();
  if (a < 0) return nullptr;
  context.push_pair(a, comp);
  const TASK_DEF* t = s.task_at(&context, -1);
  context.pop();
  return t;
}

// The task holding the user events a run-time reference names: a
// component's reference, the root task of the component's loaded
// application; the main-program level with an empty tree, the root task of
// the current application; else the task at the reference's level.
const TASK_DEF* event_owner(CTL_STACK& context, const COMP_REF& ref, int32_t level) {
  if (ref.comp >= 0) {
    QUARN_COMP* q = ctl_vec().comp(ref.comp);
    if (!q) return nullptr;
    // The tree's root of the component's application, else the root the
    // chain shows with the application current.
    const auto& s = taskdef_services();
    const TASK_DEF* root = q->app_index() >= 0 ? s.app_root_task(&context, q->app_index()) : nullptr;
    return root ? root : app_root_task(context, q->app_index(), ref.comp);
  }
  if (ref.comp != COMP_OWN) return nullptr;
  if (level == TASK_LEVEL_ROOT && depth(context) == 0) return app_root_task(context, context.top(), context.top_second());
  return task_of_level(context, level, true);
}

}  // namespace

int32_t event_pos(CTL_STACK& context, COMP_REF* ref, int32_t level) {
  // A component's reference (component id, published id) and one of the
  // main-program level take their run-time form first.
  if (ref->comp != COMP_OWN || level == TASK_LEVEL_ROOT)
    ctl_vec().comp_ref_from_stored(ref, context.top_second(), context.top(), 6);
  if (ref->comp == COMP_NONE) {
    ref->obj = 0;
    return 0;
  }
  // A component's reference bound while the tree is empty keeps its event id.
  if (depth(context) == 0 && ref->comp != COMP_OWN && level != TASK_LEVEL_ROOT) return ref->obj;
  const TASK_DEF* t = event_owner(context, *ref, level);
  int32_t found = 0;
  if (t)
    for (std::size_t i = 0; i < t->events.size(); ++i)
      if (t->events[i].id() == ref->obj) found = static_cast<int32_t>(i) + 1;
  ref->obj = found;
  return found;
}

void event_ref_to_id(CTL_STACK& context, COMP_REF* ref, int32_t level) {
  if (ref->obj != 0) {
    const TASK_DEF* t = event_owner(context, *ref, level);
    const int32_t n = ref->obj;
    ref->obj = t && n >= 1 && n <= static_cast<int32_t>(t->events.size()) ? t->events[static_cast<std::size_t>(n - 1)].id() : 0;
  }
  ctl_vec().comp_ref_to_stored(ref, 6);
}

void texts_relocate(CTL_STACK& context, TASK_DEF* def) {
  for (int32_t i = 0; i < def->count(TT_TEXTS); ++i) {
    uint8_t* e = def->entry(TT_TEXTS, i);
    const int32_t level = ent_word(e, TX_LEVEL_AT);
    if (level == 0) continue;
    const int32_t was = ent_word(e, TX_FIELD_AT);
    const int32_t now = field_pos(context, level, was);
    ent_word_set(e, TX_FIELD_AT, now);
    if (was != 0 && now == 0 && !(ent_word(e, TX_FLAGS_AT) & TX_FLAG_KEEP) &&
        i < static_cast<int32_t>(def->texts.size())) {
      def->texts[static_cast<std::size_t>(i)].first.clear();
      ent_word_set(e, TX_LEN_AT, 0);
    }
  }
}

namespace {

// The application and data-file definition a run-time reference names:
// in the view of the application on top of the stack (a task's data-file
// references), or in the main application's (main_view: the view the own
// fields' and the forms' references are relocated into, where component -1
// is the main application, whatever application the task belongs to).
// Null when it names none (a component that is not loaded among them).
DSRC_DEF* ref_file(CTL_STACK& context, COMP_REF r, bool main_view, int32_t* app) {
  if (r.obj <= 0 || r.comp == COMP_NONE) return nullptr;
  const int32_t a = ctl_vec().resolve_ref_idx(&r, main_view ? nullptr : &context);
  CTL_APP* holder = r.obj > 0 ? ctl_vec().get_app(a) : nullptr;
  if (!holder || !holder->sec.files.has_entries() || r.obj > holder->sec.files.count()) return nullptr;
  *app = a;
  return holder->sec.files.entry(r.obj);
}

// Reads (read) or gives back the data-file definition such a reference
// names, with its application on top of the stack meanwhile; false when it
// cannot be read. Only a definition in use is given back.
bool ref_file_use(CTL_STACK& context, const COMP_REF& r, bool main_view, bool read) {
  int32_t a = 0;
  DSRC_DEF* file = ref_file(context, r, main_view, &a);
  if (!file || (!read && file->use_count <= 0)) return false;
  const bool pushed = a != context.top();
  if (pushed) context.push_pair(a, r.comp);
  const int ok = read ? ctl_vec().file_def_read(file, 0, 0, &context) : (ctl_vec().file_def_release(file, &context), 1);
  if (pushed) context.pop();
  return ok != 0;
}
// A source table's definition (the main application's view).
bool ref_file_read(CTL_STACK& context, const COMP_REF& r) { return ref_file_use(context, r, true, true); }
void ref_file_release(CTL_STACK& context, const COMP_REF& r) { ref_file_use(context, r, true, false); }

int32_t range_cnt(DIT* item) {
  PROP_LIST* l = item->props();
  PROP_ENTRY* e = l && l->PropExists(PROP_TYPE_FIELD_RANGE_CNT) ? l->PropById(PROP_TYPE_FIELD_RANGE_CNT, true) : nullptr;
  return e ? static_cast<int32_t>(e->GetWord()) : 0;
}
bool has_source(DIT* item) {
  if (!item->has_prop(PROP_TYPE_SOURCE_TABLE)) return false;
  const COMP_REF* r = item->source_table();
  return r && r->obj != 0;
}

}  // namespace

namespace {

// The five display-model properties of a field.
constexpr int32_t FIELD_MODELS[5] = {PROP_TYPE_MODEL_GUI_INT, PROP_TYPE_MODEL_GUI_INT_TBL, PROP_TYPE_MODEL_BROWSER,
                                     PROP_TYPE_MODEL_BROWSER_TBL, PROP_TYPE_MODEL_HTML};

// An own field's display model of property id when the field holds its own
// (an inherited one is the model's, shared, and is left alone); null else.
PROP_LIST* own_model(FLD_DEF* f, int32_t id) {
  if (!f->props || !f->props->PropExists(id) || f->props->IsInherited(id)) return nullptr;
  PROP_ENTRY* e = f->props->PropById(id, true);
  return e ? e->GetList() : nullptr;
}

// A list's source table with an object number; null when it has none.
const COMP_REF* list_source(PROP_LIST* l) {
  if (!l || !l->PropExists(PROP_TYPE_SOURCE_TABLE)) return nullptr;
  PROP_ENTRY* e = l->PropById(PROP_TYPE_SOURCE_TABLE, true);
  const auto* r = e ? static_cast<const COMP_REF*>(e->GetValue()) : nullptr;
  return r && r->obj != 0 ? r : nullptr;
}

int32_t list_word(PROP_LIST* l, int32_t id) {
  if (!l || !l->PropExists(id)) return 0;
  PROP_ENTRY* e = l->PropById(id, true);
  return e ? static_cast<int32_t>(e->GetWord()) : 0;
}

void list_word_set(PROP_LIST* l, int32_t id, int32_t v) {
  if (PROP_ENTRY* e = l && l->PropExists(id) ? l->PropById(id) : nullptr) e->SetInt(v, l);
}

void list_inherit(PROP_LIST* l, int32_t id) {
  if (PROP_ENTRY* e = l && l->PropExists(id) ? l->PropById(id) : nullptr) e->SetInherited(true, l);
}

// Every own display model of the task's own fields.
template <typename F>
void each_own_model(TASK_DEF* def, F&& visit) {
  if (!def || !def->own || !def->own->fields) return;
  for (int32_t i = 0; i < def->own->field_count; ++i)
    for (int32_t id : FIELD_MODELS)
      if (PROP_LIST* m = own_model(&def->own->fields[i], id)) visit(&def->own->fields[i], id, m);
}

// Every display item with a source table of form index (-1: every form).
template <typename F>
void each_source_item(DSP_SET* forms, int32_t form_index, F&& visit) {
  if (!forms) return;
  for (int32_t k = 0; k < forms->count(); ++k) {
    if (form_index >= 0 && k != form_index) continue;
    DSP* f = forms->forms[static_cast<std::size_t>(k)].get();
    for (int32_t i = 0; i < f->dit_count(); ++i)
      if (DIT* d = f->item(i); has_source(d)) visit(d);
  }
}

// Whether the item stands in a table (its parent is a table's column).
bool item_in_table(DSP* form, DIT* d) {
  if (!d->rec() || d->rec()->parent == 0) return false;
  int32_t at = 0;
  DIT* p = form->dit_by_id(d->rec()->parent, &at);
  return p && p->rec() && p->rec()->ctrl_type == WCT_COLUMN;
}

}  // namespace

void task_props_read(CTL_STACK& context, TASK_DEF* def, DSP_SET* forms, int32_t form_index) {
  // The own fields' display models: a source table that cannot be read is
  // dropped.
  each_own_model(def, [&](FLD_DEF*, int32_t, PROP_LIST* m) {
    if (const COMP_REF* r = list_source(m); r && !ref_file_read(context, *r)) m->ClearSourceTable(true);
  });
  each_source_item(forms, form_index, [&](DIT* d) {
    if (!ref_file_read(context, *d->source_table())) d->props()->ClearSourceTable(true);
  });
}

void task_props_release(CTL_STACK& context, TASK_DEF* def, DSP_SET* forms, int32_t form_index) {
  each_own_model(def, [&](FLD_DEF*, int32_t, PROP_LIST* m) {
    if (const COMP_REF* r = list_source(m)) ref_file_release(context, *r);
  });
  each_source_item(forms, form_index, [&](DIT* d) {
    if (!task_item_source_from_virtual(def, d)) ref_file_release(context, *d->source_table());
  });
}

void task_ranges_shift(TASK_DEF* def, DSP_SET* forms, int32_t p, int32_t removed, int32_t inserted) {
  const int32_t delta = inserted - removed;
  each_own_model(def, [&](FLD_DEF*, int32_t, PROP_LIST* m) {
    if (list_word(m, PROP_TYPE_FIELD_RANGE_CNT) == 0) return;
    const int32_t pos = list_word(m, PROP_TYPE_FIELD_RANGE_POS);
    if (pos >= p + removed) list_word_set(m, PROP_TYPE_FIELD_RANGE_POS, pos + delta);
  });
  if (!forms) return;
  for (auto& f : forms->forms)
    for (int32_t i = 0; i < f->dit_count(); ++i) {
      DIT* d = f->item(i);
      if (!has_source(d) || d->field_range_pos_inherited() || range_cnt(d) == 0) continue;
      const int32_t pos = static_cast<int32_t>(d->field_range_pos());
      if (pos >= p + removed) d->set_field_range_pos(static_cast<uint32_t>(pos + delta));
    }
}

namespace {

// Removes the range entries a list holds of its own (position, count) and
// shifts the holders behind them.
void list_range_remove(TASK_DEF* def, DSP_SET* forms, PROP_LIST* l) {
  if (!l || l->IsFieldRangeCntInherited()) return;
  const int32_t pos = list_word(l, PROP_TYPE_FIELD_RANGE_POS);
  const int32_t n = list_word(l, PROP_TYPE_FIELD_RANGE_CNT);
  if (n == 0) return;
  def->remove(TT_RANGES, pos - 1, n);
  task_ranges_shift(def, forms, pos, n, 0);
}

}  // namespace

void task_range_remove(TASK_DEF* def, DSP_SET* forms, DIT* item) {
  if (item) list_range_remove(def, forms, item->props());
}

bool task_item_source_from_virtual(TASK_DEF* def, DIT* d) {
  if (!def || !d || !d->has_prop(PROP_TYPE_SOURCE_TABLE) || !d->props()->IsInherited(PROP_TYPE_SOURCE_TABLE))
    return false;
  const PROP_FLD_REF* lvl = d->data_level();
  const int32_t fld = d->data_field();
  if (!lvl || lvl->level != 0 || fld < 1 || fld > def->count(TT_FIELDS)) return false;
  const OBJ_REF* model = d->has_prop(PROP_TYPE_MODEL) ? d->get_model() : nullptr;
  return model && model->kind == 'V' && def->entry(TT_FIELDS, fld - 1)[TF_KIND_AT] == 'V';
}

void task_ranges_import(CTL_STACK& context, TASK_DEF* def, DSP_SET* forms) {
  TASK_HDR& h = *def->hdr;
  if (forms)
    for (auto& f : forms->forms) {
      const int32_t form_kind = f->props() ? f->props()->ModelType() : MODEL_TYPE_NONE;
      for (int32_t i = 0; i < f->dit_count(); ++i) {
        DIT* d = f->item(i);
        if (!d->has_prop(PROP_TYPE_SOURCE_TABLE) || !d->source_table()) continue;
        // 2: a source table without an object number goes.
        if (d->source_table()->obj == 0) {
          d->props()->ClearSourceTable(true);
          continue;
        }
        // 1: a count inherited from the model, on an item showing a virtual
        // field of its own task through a 'V' model: the field's display
        // model lends its range entries, copied into the task.
        if (!d->props()->IsFieldRangeCntInherited() || range_cnt(d) == 0) continue;
        const PROP_FLD_REF* lvl = d->has_prop(PROP_TYPE_DATA) ? d->data_level() : nullptr;
        const int32_t fld = d->has_prop(PROP_TYPE_DATA) ? d->data_field() : 0;
        if ((lvl && lvl->level != 0) || fld < 1 || fld > def->count(TT_FIELDS)) continue;
        const OBJ_REF* model = d->has_prop(PROP_TYPE_MODEL) ? d->get_model() : nullptr;
        if (!model || model->kind != 'V' || def->entry(TT_FIELDS, fld - 1)[TF_KIND_AT] != 'V') continue;
        DSRC_DEF* src = nullptr;
        int32_t pos = 0;
        task_field_def(context, def, fld, &src, &pos);
        if (!src || !src->fields || pos < 1 || pos > src->field_count) continue;
        PROP_LIST* m = fld_def_display_model(&src->fields[pos - 1], form_kind, item_in_table(f.get(), d));
        if (!m) continue;
        const int32_t n = list_word(m, PROP_TYPE_FIELD_RANGE_CNT);
        const int32_t from = list_word(m, PROP_TYPE_FIELD_RANGE_POS);
        if (n <= 0 || from < 1 || from - 1 > def->count(TT_RANGES) - n) {
          d->set_field_range_pos(0);
          d->props()->PropById(PROP_TYPE_FIELD_RANGE_CNT)->SetInt(0, d->props());
          continue;
        }
        const int32_t at = def->count(TT_RANGES);
        def->append(TT_RANGES, n);
        for (int32_t k = 0; k < n; ++k) {
          uint8_t* e = def->entry(TT_RANGES, at + k);
          std::memcpy(e, def->entry(TT_RANGES, from - 1 + k), task_tab_desc(TT_RANGES).size);
          const int32_t id = h.word(TASK_HDR::LAST_RANGE_ID_AT) + 1;
          h.set_word(TASK_HDR::LAST_RANGE_ID_AT, id);
          ent_word_set(e, 0, id);
        }
        d->set_field_range_pos(static_cast<uint32_t>(at + 1));
        d->props()->PropById(PROP_TYPE_FIELD_RANGE_CNT)->SetInt(n, d->props());
      }
    }
  // 3: the own fields' display models give their range entries back and
  // inherit them again; then the five models themselves, each giving back
  // the definition of the source table read for it.
  if (!def->own || !def->own->fields) return;
  for (int32_t i = 0; i < def->own->field_count; ++i) {
    FLD_DEF* fd = &def->own->fields[i];
    for (int32_t id : FIELD_MODELS) {
      PROP_LIST* m = own_model(fd, id);
      if (!m || list_word(m, PROP_TYPE_FIELD_RANGE_CNT) == 0) continue;
      list_range_remove(def, forms, m);
      list_inherit(m, PROP_TYPE_FIELD_RANGE_POS);
      list_inherit(m, PROP_TYPE_FIELD_RANGE_CNT);
    }
    for (int32_t id : FIELD_MODELS) {
      if (const COMP_REF* r = list_source(own_model(fd, id))) ref_file_release(context, *r);
      list_inherit(fd->props, id);
    }
  }
}

void field_items_map(TASK_DEF* def, DSP* form) {
  for (int32_t i = 0; i < def->count(TT_FIELDS); ++i) ent_word_set(def->entry(TT_FIELDS, i), TF_ITEM_AT, 0);
  if (!form) return;
  for (int32_t i = 0; i < form->dit_count(); ++i) {
    DIT* d = form->item(i);
    if (!d->has_prop(PROP_TYPE_DATA)) continue;
    const PROP_FLD_REF* r = d->data_level();
    const int32_t f = d->data_field();
    if ((r && r->level != 0) || f < 1 || f > def->count(TT_FIELDS)) continue;
    ent_word_set(def->entry(TT_FIELDS, f - 1), TF_ITEM_AT, i + 1);
  }
}

namespace {

// Whether one of the list's own property expressions uses field f of the
// own task (a field operand of level 0 and id f).
bool list_uses_field(const RELOC_TASK& view, PROP_LIST* list, int32_t f) {
  if (!list || list->Count() == 0) return false;
  // Counted first (nothing stored), then collected.
  PROP_EXPR_FIXUP fx{};
  list->ForEachOwn(PEX_COLLECT, &fx);
  std::vector<int32_t> numbers(static_cast<std::size_t>(fx.missed));
  fx = PROP_EXPR_FIXUP{};
  fx.numbers = numbers.data();
  fx.capacity = static_cast<int32_t>(numbers.size());
  list->ForEachOwn(PEX_COLLECT, &fx);
  std::vector<bool> fields(static_cast<std::size_t>(f) + 1);
  for (int32_t i = 0; i < fx.count; ++i) {
    const int32_t n = numbers[static_cast<std::size_t>(i)];
    const uint8_t* code = reloc_expr_code(view, n);
    if (!code) continue;
    uint8_t flags = 0;
    expr_cs_scan(code, view.exprs[n - 1].length, nullptr, &fields, flags);
    if (fields[static_cast<std::size_t>(f)]) return true;
  }
  return false;
}

}  // namespace

bool field_dependents_build(TASK_DEF* def, int32_t op, DSP* form) {
  const uint8_t* o = op >= 1 ? def->entry(TT_OPS, op - 1) : nullptr;
  const int32_t f = o ? ent_word(o, 4) : 0;
  if (f < 1 || f > def->count(TT_FIELDS)) return false;
  std::vector<int32_t> form_list, item_list;
  if (form) {
    std::vector<char> kinds;
    const RELOC_TASK view = reloc_view(def, kinds);
    if (list_uses_field(view, form->props(), f)) form_list.push_back(0);
    for (int32_t i = 0; i < form->dit_count(); ++i)
      if (list_uses_field(view, form->item(i)->props(), f)) item_list.push_back(i + 1);
  }
  auto record = [&](const std::vector<int32_t>& list, int32_t start_at, int32_t count_at) {
    const int32_t start = def->count(TT_FOURS);
    if (!list.empty()) {
      uint8_t* e = def->append(TT_FOURS, static_cast<int32_t>(list.size()));
      for (std::size_t i = 0; i < list.size(); ++i) ent_word_set(e + 4 * i, 0, list[i]);
    }
    uint8_t* field = def->entry(TT_FIELDS, f - 1);
    ent_word_set(field, start_at, start + 1);
    ent_word_set(field, count_at, static_cast<int32_t>(list.size()));
  };
  record(form_list, TF_DEP_FORM_AT, TF_DEP_FORM_CNT_AT);
  record(item_list, TF_DEP_ITEM_AT, TF_DEP_ITEM_CNT_AT);
  return true;
}

void task_files_read(CTL_STACK& context, TASK_DEF* def) {
  TASK_HDR& h = *def->hdr;
  for (int32_t i = 0; i < def->count(TT_FILE_REFS); ++i) {
    uint8_t* e = def->entry(TT_FILE_REFS, i);
    COMP_REF r = ref_at(e, 4);
    if (r.obj <= 0) continue;
    if (!ref_file_use(context, r, false, true)) {
      COMP_REF m = h.main_ref();
      if (m.obj == r.obj && m.comp == r.comp) h.set_main_ref({0, m.comp});
      ent_word_set(e, 4, 0);
    }
  }
}

bool task_relocate(CTL_STACK& context, TASK_DEF* def, DSP_SET* forms) {
  TASK_HDR& h = *def->hdr;
  // 1-2: the main data source and the data-file references.
  {
    COMP_REF r = h.main_ref();
    if (r.obj != 0) {
      ref_bind(context, &r, 2);
      if (r.obj == 0 || r.comp == COMP_NONE) {
        r.obj = 0;
        h.set_word(TASK_HDR::MAIN_KEY_AT, 0);
      }
      h.set_main_ref(r);
    }
  }
  for (int32_t i = 0; i < def->count(TT_FILE_REFS); ++i) {
    uint8_t* e = def->entry(TT_FILE_REFS, i);
    COMP_REF r = ref_at(e, 4);
    ref_bind(context, &r, 2);
    ref_put(e, 4, r);
  }
  // 3: the data-file definitions.
  task_files_read(context, def);
  // 4: the links.
  for (int32_t i = 0; i < def->count(TT_LINKS); ++i) {
    uint8_t* e = def->entry(TT_LINKS, i);
    COMP_REF r = ref_at(e, LK_REF_AT);
    if (r.obj != 0) {
      r.comp = comp_global(context, r.comp);
      CTL_APP* holder = top_app(context);
      r.obj = ctl_vec().ref_pos(&holder, &r, 2, &context);
    }
    ref_put(e, LK_REF_AT, r);
  }
  DSRC_DEF* main_def = task_ref_file(context, h.main_ref());
  // 5: data-file fields to their positions.
  for (int32_t i = 0; i < def->count(TT_FIELDS); ++i) {
    uint8_t* f = def->entry(TT_FIELDS, i);
    if (f[TF_KIND_AT] != 'R') continue;
    const int32_t link = ent_word(f, TF_LINK_AT);
    const DSRC_DEF* d = main_def;
    if (link > 0) {
      const uint8_t* l = def->entry(TT_LINKS, link - 1);
      d = l ? task_ref_file(context, ref_at(l, LK_REF_AT)) : nullptr;
    }
    ent_word_set(f, TF_FILE_FIELD_AT, field_pos_in(d, ent_word(f, TF_FILE_FIELD_AT)));
  }
  // 6: key ids to positions.
  if (main_def) {
    h.set_word(TASK_HDR::MAIN_KEY_AT, key_pos(main_def, h.word(TASK_HDR::MAIN_KEY_AT)));
    for (int32_t i = 0; i < def->count(TT_LINKS); ++i) {
      uint8_t* e = def->entry(TT_LINKS, i);
      ent_word_set(e, LK_KEY_AT, key_pos(task_ref_file(context, ref_at(e, LK_REF_AT)), ent_word(e, LK_KEY_AT)));
    }
  }
  // 7: (level, field) pairs of the links and the 16-byte entries.
  auto pairs = [&](TASK_TAB t, int32_t lat, int32_t fat) {
    const int32_t n = def->count(t);
    if (n > 0) map_pairs(context, def->entry(t, 0) + lat, def->entry(t, 0) + fat, n, task_tab_desc(t).size);
  };
  pairs(TT_LINKS, LK_LEVEL_AT, LK_FIELD_AT);
  pairs(TT_PAIRS16, 0, 4);
  // 8-10: own fields and forms take the current application's references.
  // The references of an own field, a form and a display item are stored in
  // the task's application and read as the model lookup reads them, in the
  // main application's view (component -1 the main application), as a data
  // file's fields take them.
  auto relocate_list = [&](PROP_LIST* l) {
    if (l) l->RelocateRefs(context.top(), 0, 7, true, true);
  };
  if (def->own)
    for (int32_t i = 0; i < def->own->field_count; ++i) {
      FLD_DEF* f = &def->own->fields[i];
      relocate_list(f->props);
      fld_def_sync_props(f, nullptr);
    }
  if (forms)
    for (auto& f : forms->forms) {
      relocate_list(f->props());
      for (int32_t i = 0; i < f->dit_count(); ++i) relocate_list(f->item(i)->props());
      // Ready for the context: layout values of its own, the items' records.
      f->prepare(true);
    }
  // 10-11: the source tables of the own fields' models and the forms'
  // items, and the range entries.
  task_props_read(context, def, forms, -1);
  task_ranges_import(context, def, forms);
  // 12: texts.
  texts_relocate(context, def);
  // 13: the 12- and 28-byte pairs.
  pairs(TT_TWELVES, 4, 8);
  pairs(TT_PAIRS28, 16, 20);
  // 14: entry and form positions of the 24-byte entries.
  for (TASK_TAB t : {TT_ENTRY_FORM_A, TT_ENTRY_FORM_B})
    for (int32_t i = 0; i < def->count(t); ++i) {
      uint8_t* e = def->entry(t, i);
      if (ent_word(e, 0) != 0) ent_word_set(e, 4, entry_pos(context, ent_word(e, 0), ent_word(e, 4)));
      if (ent_word(e, 8) != 0) ent_word_set(e, 12, form_pos(context, ent_word(e, 8), ent_word(e, 12)));
    }
  // 15: the 116-byte entries.
  for (int32_t i = 0; i < def->count(TT_FIELD_PAIRS); ++i) {
    uint8_t* e = def->entry(TT_FIELD_PAIRS, i);
    if (e[FP_KIND_AT] == 'V') {
      ent_word_set(e, 32, field_pos(context, ent_word(e, 24), ent_word(e, 32)));
    } else {
      ent_word_set(e, 24, form_pos(context, ent_word(e, 20), ent_word(e, 24)));
      ent_word_set(e, 32, form_pos(context, ent_word(e, 28), ent_word(e, 32)));
    }
  }
  // 16: the 132-byte call entries.
  for (int32_t i = 0; i < def->count(TT_CALLS); ++i) {
    uint8_t* e = def->entry(TT_CALLS, i);
    const char k = static_cast<char>(e[CL_KIND_AT]);
    if (k == 'P') {
      COMP_REF r = ref_at(e, 0);
      if (r.obj != 0) {
        r.comp = comp_global(context, r.comp);
        if (r.comp == COMP_NONE) {
          r.obj = 0;
        } else {
          CTL_APP* holder = top_app(context);
          r.obj = ctl_vec().ref_pos(&holder, &r, 3, &context);
        }
      }
      ref_put(e, 0, r);
    }
    if (k == 'R' || k == 'W' || k == 'C') {
      ent_word_set(e, 64, field_pos(context, ent_word(e, 60), ent_word(e, 64)));
      if (k != 'W') ent_word_set(e, 72, field_pos(context, ent_word(e, 68), ent_word(e, 72)));
      ent_word_set(e, 80, field_pos(context, ent_word(e, 76), ent_word(e, 80)));
    }
    if (k == 'P' || k == 'R' || k == 'E' || k == 'W' || k == 'C' || k == 'B')
      ent_word_set(e, 88, field_pos(context, ent_word(e, 84), ent_word(e, 88)));
  }
  // 17: every expression, then the client/server marks.
  WALK_CTX w{&context, def, forms};
  std::vector<char> kinds;
  RELOC_TASK view = reloc_view(def, kinds);
  RELOC_STACK rs;
  rs.current = &view;
  bool sound = expr_relocate_task(rs, view, field_cb, form_cb, operand_cb, &w);
  // 18: user-event references of handlers and of the 88-byte entries.
  for (int32_t i = 0; i < def->count(TT_HANDLERS) && i < static_cast<int32_t>(def->handler_args.size()); ++i) {
    uint8_t* e = def->entry(TT_HANDLERS, i);
    if (e[HD_SUBKIND_AT] != 'U') continue;
    TASK_ARG& a = def->handler_args[static_cast<std::size_t>(i)];
    if (a.kind() == 'U') {
      bind_event_arg(context, a);
    } else if (a.kind() == 'X') {
      ent_word_set(e, HD_FIELD_AT, field_pos(context, ent_word(e, HD_FIELD_LEVEL_AT), ent_word(e, HD_FIELD_AT)));
    }
  }
  for (int32_t i = 0; i < def->count(TT_ARG_ENTRIES) && i < static_cast<int32_t>(def->entry_args.size()); ++i)
    if (def->entry(TT_ARG_ENTRIES, i)[AE_KIND_AT] == 'U') bind_event_arg(context, def->entry_args[static_cast<std::size_t>(i)]);
  // 19: the task reference list.
  if (view.has_reflist) sound &= reflist_relocate(rs, view, field_cb, &w);
  // 20: the field map and the segment lengths.
  task_field_map(context, def);
  return sound;
}
