// The property model's repository services from the application table.
#include "repository/apps/hooks.h"

#include <atomic>
#include <cstring>

#include "fm/def/dsrc_def.h"
#include "props/field/fld_def.h"
#include "props/model/model.h"
#include "props/pack/prop_values.h"
#include "props/props_services.h"
#include "repository/app/repos.h"
#include "repository/apps/comp_info.h"
#include "repository/apps/ctl_app.h"

namespace {

std::atomic<bool> g_no_conversion{false};

// Holds the table lock for a scope (re-entrant).
class TABLE_LOCK {
 public:
  TABLE_LOCK() { ctl_vec().lock(); }
  ~TABLE_LOCK() { ctl_vec().unlock(); }
  TABLE_LOCK(const TABLE_LOCK&) = delete;
  TABLE_LOCK& operator=(const TABLE_LOCK&) = delete;
};

bool valid_slot(int32_t app) { return app >= 0 && app < CTL_VEC::SLOTS && ctl_vec().get_app(app); }

// Object kinds the application table numbers (the task kind is the
// property model's own: a task of the current program).
bool table_kind(int32_t kind) { return kind >= REF_KIND_MODEL && kind <= REF_KIND_HELP; }

MODEL* model_find(const OBJ_REF* ref) {
  // Component index -2 names no application.
  if (!ref || ref->kind != 'M' || ref->comp.obj == 0 || ref->comp.comp < COMP_OWN) return nullptr;
  CTL_VEC& v = ctl_vec();
  TABLE_LOCK lock;
  COMP_REF r = ref->comp;
  const int32_t app = v.resolve_ref_idx(&r, nullptr);
  CTL_APP* holder = valid_slot(app) ? v.get_app(app) : nullptr;
  return holder ? holder->model_of_ref(r) : nullptr;
}

// The global index of application from's own component whose application
// is app; COMP_NONE when it has none.
int32_t own_comp_naming(int32_t app, int32_t from) {
  if (CTL_APP* a = valid_slot(from) ? ctl_vec().get_app(from) : nullptr)
    for (int32_t p = 0; p < a->comp_count(); ++p)
      if (a->comp_at(p)->app_index() == app) return a->comp_at(p)->comp_index();
  return COMP_NONE;
}

// The global index of a component whose application is app, preferring
// the components of application from; COMP_NONE when none names it.
int32_t comp_naming(int32_t app, int32_t from) {
  CTL_VEC& v = ctl_vec();
  if (const int32_t own = own_comp_naming(app, from); own != COMP_NONE) return own;
  for (int32_t g = 0; g < v.comp_count(); ++g)
    if (QUARN_COMP* q = v.comp(g); q && q->app_index() == app) return g;
  return COMP_NONE;
}

// A run-time reference of application from's view in application to's:
// the object word (a position in the holding application) stays, the
// component word names the holder as to sees it.
void comp_word_remap(int32_t from_app, int32_t to_app, COMP_REF* ref) {
  if (!ref || ref->comp == COMP_NONE || ref->obj == 0) return;
  CTL_VEC& v = ctl_vec();
  TABLE_LOCK lock;
  int32_t holder = from_app;
  if (ref->comp >= 0) {
    QUARN_COMP* q = v.comp(ref->comp);
    if (!q) {
      *ref = {0, COMP_NONE};
      return;
    }
    // A component whose application is not loaded keeps its global index.
    if (q->app_index() < 0) return;
    holder = q->app_index();
  }
  if (holder == to_app) {
    ref->comp = COMP_OWN;
  } else if (ref->comp == COMP_OWN) {
    ref->comp = comp_naming(holder, to_app);
    if (ref->comp == COMP_NONE) ref->obj = 0;
  } else if (const int32_t own = own_comp_naming(holder, to_app); own != COMP_NONE) {
    // The target names the holder through a component of its own.
    ref->comp = own;
  }
}

void comp_ref_remap(int32_t from_app, int32_t to_app, int32_t kind, COMP_REF* ref) {
  if (table_kind(kind)) comp_word_remap(from_app, to_app, ref);
}

// A user-event reference (its object word the event's id in its task)
// between two applications: only its component word changes, as for the
// numbered kinds.
void user_event_remap(int32_t from_app, int32_t to_app, COMP_REF* ref) { comp_word_remap(from_app, to_app, ref); }

// A user-event reference into its stored form: the component word the
// main application's id of the component (COMP_NONE when the main
// application has no such component); the event id stays.
void user_event_to_own(COMP_REF* ref) {
  if (!ref) return;
  TABLE_LOCK lock;
  ctl_vec().comp_ref_to_stored(ref, COMP_KIND_EVNT);
}

// The text of a model reference: the display name of the model it names
// (cut to len - 1, NUL-terminated); empty when it names none.
void obj_ref_text(const PROP_LIST*, const OBJ_REF* ref, char* buf, int32_t len) {
  if (!buf || len <= 0) return;
  buf[0] = 0;
  const MODEL* m = model_find(ref);
  const char* name = m ? m->display_name() : nullptr;
  if (!name) return;
  int32_t n = static_cast<int32_t>(strnlen(name, static_cast<std::size_t>(len - 1)));
  while (n > 0 && name[n - 1] == ' ') --n;
  std::memcpy(buf, name, static_cast<std::size_t>(n));
  buf[n] = 0;
}

void comp_ref_to_own(int32_t kind, COMP_REF* ref) {
  if (!ref || !table_kind(kind)) return;
  TABLE_LOCK lock;
  ctl_vec().comp_ref_to_stored(ref, kind);
}

// A reference stored in application from_app's numbering to its run-time
// form, as seen from application to_app.
void comp_ref_relocate(int32_t from_app, int32_t to_app, int32_t kind, COMP_REF* ref, int32_t, bool, bool) {
  if (!ref || !table_kind(kind)) return;
  TABLE_LOCK lock;
  if (!valid_slot(from_app)) {
    *ref = {0, COMP_NONE};
    return;
  }
  ctl_vec().comp_ref_from_stored(ref, COMP_OWN, from_app, kind);
  if (to_app != from_app) comp_ref_remap(from_app, to_app, kind, ref);
}

bool refs_no_conversion() { return g_no_conversion.load(std::memory_order_relaxed); }

int32_t main_object_count(int32_t kind) {
  TABLE_LOCK lock;
  CTL_APP* m = ctl_vec().get_app(0);
  if (!m || !table_kind(kind)) return 0;
  if (kind == REF_KIND_MODEL) return app_model_count(m->sec.models);
  REPOS* r = m->repos_by_kind(kind);
  return r ? r->count() : 0;
}

int32_t comp_app_index(int32_t comp) {
  TABLE_LOCK lock;
  QUARN_COMP* q = comp >= 0 ? ctl_vec().comp(comp) : nullptr;
  return q ? q->app_index() : 0;
}

// An open data-file definition: the files-repository entry and the
// application that holds it.
struct OPEN_DEF {
  DSRC_DEF* def;
  int32_t app;
};

void* file_def_open(int32_t app, int32_t obj) {
  CTL_VEC& v = ctl_vec();
  TABLE_LOCK lock;
  CTL_APP* a = valid_slot(app) ? v.get_app(app) : nullptr;
  // Entry 0 is the repository's reserved slot: no file.
  if (!a || !a->sec.files.has_entries() || obj < 1 || obj > a->sec.files.count()) return nullptr;
  DSRC_DEF* def = a->sec.files.entry(obj);
  CTL_STACK stack;
  stack.push(app);
  if (v.file_def_read(def, 0, 0, &stack) != 1) return nullptr;
  return new OPEN_DEF{def, app};
}

void* file_def_open_ref(int32_t to_app, const COMP_REF* ref) {
  if (!ref || ref->obj == 0 || !valid_slot(to_app)) return nullptr;
  CTL_VEC& v = ctl_vec();
  TABLE_LOCK lock;
  COMP_REF r = *ref;
  CTL_STACK stack;
  stack.push(to_app);
  const int32_t app = v.resolve_ref_idx(&r, &stack);
  return r.obj != 0 ? file_def_open(app, r.obj) : nullptr;
}

// The field or the index rows of an open definition (first word each the
// identifier).
struct ROWS {
  const void* rows;
  int32_t count;
  int32_t size;
};
ROWS fields_of(void* h) {
  const DSRC_DEF& d = *static_cast<OPEN_DEF*>(h)->def;
  return {d.fields, d.field_count, static_cast<int32_t>(sizeof(FLD_DEF))};
}
ROWS keys_of(void* h) {
  const DSRC_DEF& d = *static_cast<OPEN_DEF*>(h)->def;
  return {d.keys, d.key_count, static_cast<int32_t>(sizeof(KEY_DEF))};
}
int32_t pos_of(const ROWS& r, int32_t id) { return repos_pos_of_id(r.rows, r.count, r.size, id); }
int32_t id_at(const ROWS& r, int32_t pos) { return repos_isn_at_pos(r.rows, r.count, r.size, pos); }

int32_t file_field_pos(void* h, int32_t id) { return pos_of(fields_of(h), id); }
int32_t file_field_id(void* h, int32_t pos) { return id_at(fields_of(h), pos); }
int32_t file_index_pos(void* h, int32_t id) { return pos_of(keys_of(h), id); }
int32_t file_index_id(void* h, int32_t pos) { return id_at(keys_of(h), pos); }

void file_def_close(void* h) {
  auto* o = static_cast<OPEN_DEF*>(h);
  if (!o) return;
  {
    CTL_VEC& v = ctl_vec();
    TABLE_LOCK lock;
    CTL_STACK stack;
    stack.push(o->app);
    if (valid_slot(o->app)) v.file_def_release(o->def, &stack);
  }
  delete o;
}

}  // namespace

int32_t app_table_has_components() {
  CTL_VEC& v = ctl_vec();
  TABLE_LOCK lock;
  for (int32_t i = 1; i < v.count(); ++i)
    if (v.get_app(i)) return 1;
  return 0;
}

void props_refs_no_conversion_set(bool on) { g_no_conversion.store(on, std::memory_order_relaxed); }

void props_repository_fill(PROPS_SERVICES& s) {
  s.model_find = &model_find;
  s.comp_ref_remap = &comp_ref_remap;
  s.comp_ref_to_own = &comp_ref_to_own;
  s.comp_ref_relocate = &comp_ref_relocate;
  s.refs_no_conversion = &refs_no_conversion;
  s.main_object_count = &main_object_count;
  s.comp_app_index = &comp_app_index;
  s.has_components = &app_table_has_components;
  s.file_def_open = &file_def_open;
  s.file_def_open_ref = &file_def_open_ref;
  s.file_field_pos = &file_field_pos;
  s.file_field_id = &file_field_id;
  s.file_index_pos = &file_index_pos;
  s.file_index_id = &file_index_id;
  s.file_def_close = &file_def_close;
  s.user_event_remap = &user_event_remap;
  s.user_event_to_own = &user_event_to_own;
  s.obj_ref_text = &obj_ref_text;
}
