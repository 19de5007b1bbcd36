// Component references resolved to the application that holds them, and the
// flat numbering: an application's own objects of a kind, then the objects
// each of its components publishes, in the order of its components.
#include "repository/apps/ctl_app.h"

#include <algorithm>
#include <cstring>

#include "base/core/byte_codec.h"

#include "fm/gw/dbms_table.h"
#include "props/list/prop_list.h"
#include "props/field/fld_def.h"
#include "props/model/model.h"
#include "repository/apps/app_open.h"

namespace {

// Turns object references from one form into another. A run-time reference holds a position in the
// holding application and a global component index; a stored one holds ids, public ids for a
// component's objects; a flat number is a single position over own and published objects.
// Conversions run through the slot table, QUARN_COMP (which application a component loads) and
// COMP_INFO (what it publishes). The CTL_VEC methods take no lock themselves, so callers hold the
// table lock, while the list builders of CTL_APP lock on their own. The end of the code derives
// key segment lengths from their fields.
int32_t own_count(CTL_APP* a, int32_t kind) {
  if (!a) return 0;
  if (kind == 1) return static_cast<int32_t>(a->sec.models.models().count());
  REPOS* r = a->repos_by_kind(kind);
  return r ? r->count() : 0;
}

// The global index of the application's first component (0 with none).
int32_t first_comp(CTL_APP* a) {
  // Callers subtract this from a global index to get a position in the list, which relies on an
  // application's components having consecutive global indexes.
  return a->comp_count() > 0 ? a->comp_at(0)->comp_index() : 0;
}

// Calls fn(component, its items, k, position in the component's rights)
// for every published right, in order, that exists in the loaded
// application of its component; stops when fn gives true.
template <class FN>
bool existing_rights(CTL_APP* a, FN fn) {
  for (int32_t p = 0; p < a->comp_count(); ++p) {
    QUARN_COMP* q = a->comp_at(p);
    COMP_INFO* info = a->comp_info(p);
    const int32_t app = q->app_index();
    CTL_APP* holder = app >= 0 ? ctl_vec().get_app(app) : nullptr;
    if (!info || !holder) continue;
    REPOS* rights = holder->repos_by_kind(5);
    for (int32_t k = 1; k <= info->kind_count(5); ++k) {
      // A right is published by object id; pos_of gives its position in the holder, and a position
      // of 0 or less means it is gone there, so it is not counted.
      const int32_t pos = rights->pos_of(static_cast<int32_t>(info->item_obj(5, k)));
      if (pos > 0 && fn(q, info, k, pos)) return true;
    }
  }
  return false;
}

}  // namespace

// The owner returned is the application that lists the component, not the one that holds its
// objects. The component is matched by pointer, and both out parameters are optional and stay
// unwritten when nothing is found.
COMP_INFO* CTL_VEC::info_of(int32_t global, CTL_APP** owner, int32_t* position) {
  QUARN_COMP* c = comp(global);
  if (!c) return nullptr;
  for (int32_t s = 0; s < high_; ++s) {
    CTL_APP* a = slots_[s];
    if (!a) continue;
    for (int32_t p = 0; p < a->comp_count(); ++p)
      if (a->comp_at(p) == c) {
        if (owner) *owner = a;
        if (position) *position = p;
        return a->comp_info(p);
      }
  }
  return nullptr;
}

// Gives the slot of the application that holds the object; own references resolve to the top of
// the context's stack, or to slot 0 without a context. A failure also returns 0, so callers tell
// it by ref->obj having become 0, not by the result.
int32_t CTL_VEC::resolve_ref_idx(COMP_REF* ref, CTL_STACK* context) {
  int32_t index = context ? context->top() : 0;
  // An empty reference needs no component, so it resolves as an own one even if its component is
  // not loaded.
  if (ref->obj == 0 && ref->comp >= 0) ref->comp = COMP_OWN;
  if (ref->comp <= COMP_OWN) return index;
  int32_t x = COMP_NONE;
  if (QUARN_COMP* c = comp(ref->comp)) x = c->app_index();
  if (x >= 0) return x;
  ref->obj = 0;
  ref->comp = x;
  return 0;
}

// Turns a position into an id. With a reference {3, 5}, isn_at(3) may give object id 40 in the
// component's application, and id_by_obj then turns 40 into its public id, say 7. The reference
// itself changes only when its component is unknown.
int32_t CTL_VEC::ref_id(COMP_REF* ref, int32_t kind) {
  CTL_APP* holder = slots_[0];
  int32_t result = ref->obj;
  COMP_INFO* info = nullptr;
  if (ref->comp >= 0) {
    QUARN_COMP* c = comp(ref->comp);
    if (!c) {
      *ref = {0, COMP_NONE};
      return 0;
    }
    if (c->app_index() >= 0) holder = slots_[c->app_index()];
    info = info_of(ref->comp, nullptr, nullptr);
  }
  // Kinds 1 to 5 have a repository to look the position up in; for kind 6 the object word is
  // already an id and passes through.
  if (kind >= 1 && kind <= 5) {
    REPOS* r = holder ? holder->repos_by_kind(kind) : nullptr;
    result = r ? r->isn_at(ref->obj) : 0;
  } else if (kind != 6) {
    result = 0;
  }
  if (ref->comp >= 0) result = info ? static_cast<int32_t>(info->id_by_obj(kind, static_cast<uint32_t>(result))) : 0;
  return result;
}

// With 10 own objects and components that publish 4 and 6, the third published object of the
// second component gets 10 + 4 + 3 = 17. The result is 0 when the object is not published or its
// component is not one of the current application's.
int32_t CTL_VEC::flat_num(const COMP_REF& ref, int32_t kind, CTL_STACK* context) {
  CTL_APP* a = current(context);
  if (!a || ref.obj == 0) return 0;
  // Own objects come first in the numbering, so their position is already the flat number.
  if (ref.comp < 0) return ref.comp == COMP_NONE ? 0 : ref.obj;
  const int32_t at = ref.comp - first_comp(a);
  if (at < 0 || at >= a->comp_count()) return 0;
  int32_t base = own_count(a, kind);
  // Earlier components count with all they publish, loaded or not, so a number does not shift when
  // one of them gets loaded.
  for (int32_t p = 0; p < at; ++p)
    if (COMP_INFO* i = a->comp_info(p)) base += i->kind_count(kind);
  COMP_INFO* info = a->comp_info(at);
  const int32_t app = a->comp_at(at)->app_index();
  CTL_APP* r = app >= 0 ? slots_[app] : nullptr;
  // A component whose application is not loaded numbers nothing.
  if (!info || !r) return 0;
  const int32_t id = r->repos_by_kind(kind)->isn_at(ref.obj);
  // The position among the published items differs from the position in the repository, hence the
  // way through the object id; 0 means unpublished.
  const int32_t f = info->pos_by_obj(kind, static_cast<uint32_t>(id));
  return f ? base + f : 0;
}

// The reverse of flat_num: 17 with 10 own objects leaves 7, the first component's 4 leave 3, and
// the third item of the second component is taken. When nothing fits, obj is 0 and comp may still
// name the last component tried.
void CTL_VEC::ref_from_num(COMP_REF* out, int32_t n, int32_t kind, CTL_STACK* context) {
  CTL_APP* a = current(context);
  if (!a) {
    *out = {0, COMP_NONE};
    return;
  }
  const int32_t m = own_count(a, kind);
  if (n <= m) {
    *out = {n, COMP_OWN};
    return;
  }
  n -= m;
  for (int32_t p = 0; p < a->comp_count(); ++p) {
    COMP_INFO* info = a->comp_info(p);
    const int32_t c = info ? info->kind_count(kind) : 0;
    // n stays at least 1 here, so a component without info (c = 0) is passed over and info is not
    // null below.
    if (n > c) {
      n -= c;
      continue;
    }
    QUARN_COMP* q = a->comp_at(p);
    out->comp = q->comp_index();
    // The load has to come before app_index is read, since it is what can give the component its
    // slot.
    if (info && !info->immediate && context && context->owner && app_run_state_check(context))
      comp_load_on_demand(q, info, *context->owner);
    const int32_t app = q->app_index();
    if (app > 0 && slots_[app]) {
      out->obj = slots_[app]->repos_by_kind(kind)->pos_of(static_cast<int32_t>(info->item_obj(kind, n)));
      return;
    }
    // Not loaded: the next components are tried with the number unchanged.
  }
  out->obj = 0;
}

// Rights are numbered apart from the other kinds: only those that exist in a loaded application
// count, so ref_from_num would give other results. With 3 own rights, number 5 is the second
// existing published one. When no right has the number, out is left untouched.
void CTL_VEC::right_ref_from_num(COMP_REF* out, int32_t n, CTL_STACK* context) {
  CTL_APP* a = current(context);
  if (!a) return;
  const int32_t m = own_count(a, 5);
  if (n <= m) {
    *out = {n, COMP_OWN};
    return;
  }
  int32_t counter = m;
  existing_rights(a, [&](QUARN_COMP* q, COMP_INFO*, int32_t, int32_t pos) {
    if (++counter != n) return false;
    *out = {pos, q->comp_index()};
    return true;
  });
}

// The reverse of right_ref_from_num. It compares ids instead of positions but has to count exactly
// the same rights, or the two numberings drift apart.
int32_t CTL_VEC::right_flat_num(const COMP_REF& ref, CTL_STACK* context) {
  CTL_APP* a = current(context);
  if (!a) return 0;
  // The stored form: the right's id (public id for a component's), and the
  // component's own id.
  COMP_REF r = ref;
  // ref_id may set the component word to COMP_NONE, so it works on the copy and r.comp is read
  // only afterwards.
  const int32_t id = ref_id(&r, 5);
  int32_t comp_id = r.comp;
  if (r.comp >= 0) {
    QUARN_COMP* q = comp(r.comp);
    comp_id = q ? q->id() : COMP_NONE;
  }
  int32_t counter = 0;
  REPOS* own = a->repos_by_kind(5);
  // If no own right matches, the loop ends with counter at the number of own rights, the base from
  // which the components' rights continue.
  for (int32_t i = 1; i <= own->count(); ++i) {
    ++counter;
    if (comp_id == COMP_OWN && own->isn_at(i) == id) return counter;
  }
  const bool found = existing_rights(a, [&](QUARN_COMP* q, COMP_INFO* info, int32_t k, int32_t) {
    ++counter;
    return q->id() == comp_id && static_cast<int32_t>(info->item_id(5, k)) == id;
  });
  return found ? counter : 0;
}

// Turns the id in ref->obj into a position. For an own reference *holder is input and must name
// the application to search; for a component's it is replaced by the component's application, and
// ref->obj by the object id there.
int32_t CTL_VEC::ref_pos(CTL_APP** holder, COMP_REF* ref, int32_t kind, CTL_STACK* context) {
  if (ref->comp == COMP_NONE) return 0;
  if (ref->comp >= 0) {
    QUARN_COMP* q = comp(ref->comp);
    COMP_INFO* info = q ? info_of(ref->comp, nullptr, nullptr) : nullptr;
    if (q && info && q->app_index() < 0 && !info->immediate && context && context->owner &&
        app_run_state_check(context))
      comp_load_on_demand(q, info, *context->owner);
    // The slot index is read again because the load on demand above may just have set it.
    CTL_APP* h = q && q->app_index() >= 0 ? slots_[q->app_index()] : nullptr;
    if (!h || !info) {
      *holder = nullptr;
      ref->comp = COMP_NONE;
      // A right that cannot be reached yields RIGHT_NEVER_HELD instead of 0, so callers must
      // expect that value as well as a position.
      ref->obj = kind == 5 ? RIGHT_NEVER_HELD : 0;
      return ref->obj;
    }
    *holder = h;
    ref->obj = static_cast<int32_t>(info->obj_by_id(kind, static_cast<uint32_t>(ref->obj)));
  }
  // Kind 6 has no repository here, so the id itself is the answer.
  if (kind == 6) return ref->obj;
  REPOS* r = *holder ? (*holder)->repos_by_kind(kind) : nullptr;
  return r && kind >= 1 && kind <= 5 ? r->pos_of(ref->obj) : 0;
}

// Builds "component.object" or just the object's name. With n = 20 at most 19 bytes and the
// terminating NUL are written; with n of 0 or less the buffer is not touched.
void CTL_VEC::ref_display_name(char* buf, const COMP_REF& ref, int32_t kind, int32_t n, CTL_STACK* context) {
  if (n <= 0) return;
  COMP_REF r = ref;
  std::string text;
  CTL_APP* holder = current(context);
  if (r.comp >= 0) {
    const int32_t app = resolve_ref_idx(&r, context);
    CTL_APP* owner = nullptr;
    // The original ref.comp is used because resolve_ref_idx may have overwritten r.comp. A
    // component that is not loaded therefore still shows its name and the dot, without an object.
    if (COMP_INFO* info = info_of(ref.comp, &owner, nullptr)) text = info->name + ".";
    holder = slots_[app];
  }
  if (r.obj != 0 && holder) {
    SECTION_APP& s = holder->sec;
    switch (kind) {
      case 1:
        if (r.obj >= 1 && r.obj <= app_model_count(s.models)) text += app_model_at(s.models, r.obj - 1).name();
        break;
      case 2:
        if (s.files.has_entries() && r.obj >= 1 && r.obj <= s.files.count()) {
          // Slot 0 of the files is reserved, so the position is used directly, while the other
          // kinds subtract 1.
          const DSRC_DEF* d = s.files.entry(r.obj);
          if (d->texts) text.append(d->texts, d->name_len);
        }
        break;
      case 3:
        if (s.programs.has_entries() && r.obj >= 1 && r.obj <= s.programs.count())
          text += stored_name(s.programs.entry(r.obj - 1)->image + TASK_REC::NAME_AT, TASK_REC::NAME_LEN);
        break;
      case 5:
        if (s.rights.has_entries() && r.obj >= 1 && r.obj <= s.rights.count())
          text += stored_name(s.rights.entry(r.obj - 1)->image + RIGHT_ENTRY::NAME_AT, RIGHT_ENTRY::NAME_LEN);
        break;
      default: break;
    }
  }
  if (text.size() > 61) text.resize(61);
  const std::size_t k = std::min<std::size_t>(text.size(), static_cast<std::size_t>(n - 1));
  std::memcpy(buf, text.data(), k);
  buf[k] = 0;
}

// Stored {7, 3} as application a numbers it: component id 3 is found at, say, list position 1 with
// global index 5, public id 7 is object 40 there, and 40 stands at position 3, which gives {3, 5}.
// The argument d is the component word that an own reference receives at the end.
void CTL_VEC::comp_ref_from_stored(COMP_REF* ref, int32_t d, int32_t a, int32_t kind) {
  CTL_APP* app = slots_[a];
  if (!app) {
    *ref = {0, COMP_NONE};
    return;
  }
  CTL_APP* holder = app;
  COMP_INFO* info = nullptr;
  if (ref->comp >= 0) {
    // From here d is the component's position in the list of application a; the caller's value
    // matters only for own references.
    d = app->sec.comps.pos_of(ref->comp);
    ref->comp = d;
    if (d >= 0) {
      QUARN_COMP* q = app->comp_at(d);
      ref->comp = q->comp_index();
      info = app->comp_info(d);
      holder = q->app_index() >= 0 ? slots_[q->app_index()] : nullptr;
    }
  }
  if (ref->comp >= 0) {
    // A component's object is named by its public id.
    const uint32_t id = info ? info->obj_by_id(kind, static_cast<uint32_t>(ref->obj)) : 0;
    ref->obj = holder && kind >= 1 && kind <= 5 ? holder->repos_by_kind(kind)->pos_of(static_cast<int32_t>(id))
               : kind == 6                       ? static_cast<int32_t>(id)
                                                 : 0;
  } else if (ref->comp == COMP_OWN) {
    ref->obj = kind >= 1 && kind <= 5 ? holder->repos_by_kind(kind)->pos_of(ref->obj) : kind == 6 ? ref->obj : 0;
  } else {
    ref->obj = 0;
  }
  if (ref->comp == COMP_OWN) ref->comp = d;
  // An object that was not found collapses to an empty own reference, unless the component itself
  // is unknown, which stays visible as COMP_NONE.
  if (ref->obj == 0 && ref->comp != COMP_NONE) ref->comp = COMP_OWN;
}

// The way back for the main application: {3, 5} becomes {7, 3} again. A component that the main
// application does not list gives COMP_NONE, while the object word keeps the id.
void CTL_VEC::comp_ref_to_stored(COMP_REF* ref, int32_t kind) {
  // Saved first because ref_id can overwrite the component word.
  const int32_t global = ref->comp;
  ref->obj = ref_id(ref, kind);
  if (ref->comp < 0 || global < 0) return;
  CTL_APP* main = slots_[0];
  for (int32_t p = 0; main && p < main->comp_count(); ++p)
    if (main->comp_at(p)->comp_index() == global) {
      ref->comp = main->comp_at(p)->id();
      return;
    }
  ref->comp = COMP_NONE;
}

// Numbers like flat_num but goes through the stored ids, so the component is found by its own id
// in the current application's list and the object by its public id.
int32_t CTL_VEC::stored_flat_num(const COMP_REF& ref, int32_t kind, CTL_STACK* context) {
  CTL_APP* a = current(context);
  COMP_REF r = ref;
  comp_ref_to_stored(&r, kind);
  if (!a || r.obj <= 0) return 0;
  if (r.comp == COMP_OWN) {
    REPOS* own = a->repos_by_kind(kind);
    return own ? own->pos_of(r.obj) : 0;
  }
  // Only the sign of the fallback counts: a negative position means there is no such component.
  const int32_t p = r.comp >= 0 ? a->sec.comps.pos_of(r.comp) : -2;
  if (p < 0) return 0;
  int32_t base = own_count(a, kind);
  for (int32_t i = 0; i < p; ++i)
    if (COMP_INFO* info = a->comp_info(i)) base += info->kind_count(kind);
  // The stored object word of a component's object is its public id.
  COMP_INFO* info = a->comp_info(p);
  const int32_t f = info ? info->pos_by_id(kind, static_cast<uint32_t>(r.obj)) : 0;
  return f ? base + f : 0;
}

// Ignores the component word: the caller must already have picked this application, as model_find
// does through resolve_ref_idx. Positions start at 1.
MODEL* CTL_APP::model_of_ref(const COMP_REF& ref) {
  if (ref.obj < 1 || ref.obj > app_model_count(sec.models)) return nullptr;
  return &app_model_at(sec.models, ref.obj - 1);
}

// The component word of these references is the position in this application's component list, not
// the global index that the CTL_VEC methods expect.
std::vector<COMP_REF> CTL_APP::kind_list_refs(int32_t kind, bool own_only) {
  std::vector<COMP_REF> out;
  lock();
  const int32_t m = own_count(this, kind);
  for (int32_t i = 0; i < m; ++i) out.push_back({i + 1, COMP_OWN});
  for (int32_t p = 0; !own_only && p < comp_count(); ++p) {
    COMP_INFO* info = comp_info(p);
    const int32_t app = comp_at(p)->app_index();
    CTL_APP* holder = app >= 0 ? ctl_vec().get_app(app) : nullptr;
    if (!info) continue;
    REPOS* r = holder ? holder->repos_by_kind(kind) : nullptr;
    for (int32_t k = 1; k <= info->kind_count(kind); ++k) {
      const int32_t pos = r ? r->pos_of(static_cast<int32_t>(info->item_obj(kind, k))) : 0;
      // Programs missing from the component's application are left out; objects of other kinds
      // stay in as position 0 and keep the later entries in place.
      if (kind == 3 && pos <= 0) continue;
      out.push_back({pos, p});
    }
  }
  unlock();
  return out;
}

namespace {

// The published items of a kind as list items (24 bytes, object id first).
std::vector<uint8_t> published_items(const COMP_INFO& info, int32_t kind) {
  const int32_t n = info.kind_count(kind);
  std::vector<uint8_t> items(static_cast<std::size_t>(n) * 24);
  for (int32_t k = 1; k <= n; ++k) bytes::put_le32(items.data() + 24 * (k - 1), info.item_obj(kind, k));
  return items;
}

// The published items of a kind a component lists: all, or for programs
// those whose object exists in the component's application.
int32_t listed_count(const COMP_INFO& info, CTL_APP* holder, int32_t kind) {
  // kind_list and kind_list_groups both size a component's share with this count, which keeps
  // their positions in step.
  if (kind != REPOS_KIND_PROGRAMS) return info.kind_count(kind);
  if (!holder) return 0;
  int32_t n = 0;
  for (int32_t k = 1; k <= info.kind_count(kind); ++k)
    n += holder->sec.programs.pos_of(static_cast<int32_t>(info.item_obj(kind, k))) > 0;
  return n;
}

CTL_APP* holder_of(QUARN_COMP* q) {
  const int32_t app = q ? q->app_index() : -1;
  return app >= 0 ? ctl_vec().get_app(app) : nullptr;
}

}  // namespace

int32_t CTL_APP::kind_folder_count(int32_t kind) {
  REPOS* r = repos_by_kind(kind);
  return r && r->folders() ? r->folders()->folder_count() : 0;
}

// The entries point into the repositories. Objects of a component that is not loaded appear as
// null, except programs, which are not listed at all.
std::vector<void*> CTL_APP::kind_list(int32_t kind, bool own_only) {
  std::vector<void*> out;
  lock();
  REPOS* own = repos_by_kind(kind);
  const int32_t m = own_count(this, kind);
  if (own && m > 0) {
    out.resize(static_cast<std::size_t>(m), nullptr);
    own->list_get(out.data(), nullptr, m);
  }
  for (int32_t p = 0; !own_only && p < comp_count(); ++p) {
    COMP_INFO* info = comp_info(p);
    if (!info || info->kind_count(kind) == 0) continue;
    CTL_APP* holder = holder_of(comp_at(p));
    const int32_t n = listed_count(*info, holder, kind);
    if (n == 0) continue;
    const std::size_t at = out.size();
    // list_get is given the full published count, so the room must match that; the list is cut to
    // the listed count afterwards.
    out.resize(at + static_cast<std::size_t>(info->kind_count(kind)), nullptr);
    if (holder) {
      const std::vector<uint8_t> items = published_items(*info, kind);
      holder->repos_by_kind(kind)->list_get(out.data() + at, items.data(), info->kind_count(kind));
    }
    out.resize(at + static_cast<std::size_t>(n));
  }
  unlock();
  return out;
}

// Start positions of the groups, from 1: objects outside folders, each folder, each component,
// then the end. With 10 own objects, folders of 3 and 4 and a component listing 5, the result is
// 1, 4, 7, 11, 16.
std::vector<int32_t> CTL_APP::kind_list_groups(int32_t kind) {
  std::vector<int32_t> groups;
  lock();
  REPOS* own = repos_by_kind(kind);
  const int32_t m = own_count(this, kind);
  FOLDERS* f = own ? own->folders() : nullptr;
  int32_t in_folders = 0;
  for (int32_t i = 0; f && i < f->folder_count(); ++i) in_folders += f->at(i)->count();
  int32_t pos = 1;
  groups.push_back(pos);
  pos += std::max(0, m - in_folders);
  for (int32_t i = 0; f && i < f->folder_count(); ++i) {
    groups.push_back(pos);
    pos += f->at(i)->count();
  }
  for (int32_t p = 0; p < comp_count(); ++p) {
    COMP_INFO* info = comp_info(p);
    // A component without info still gets its (empty) group, so group indexes keep matching
    // component positions.
    groups.push_back(pos);
    if (info) pos += listed_count(*info, holder_of(comp_at(p)), kind);
  }
  groups.push_back(pos);
  unlock();
  return groups;
}

// Gives 1 and an entry that the repository still owns, or 0 and null. The properties of the entry
// are read in before it is handed out.
int CTL_APP::help_of_ref(const COMP_REF& ref, HELP_ENTRY** out, CTL_STACK* context) {
  *out = nullptr;
  if (ref.obj <= 0) return 0;
  CTL_APP* holder = this;
  const bool comp = ref.comp >= 0;
  if (comp) {
    QUARN_COMP* q = ctl_vec().comp(ref.comp);
    holder = holder_of(q);
    if (!holder) return 0;
    // The component stays on the context's stack until the pop below, so no return may be added
    // between the two.
    if (context) context->push_pair(q->app_index(), ref.comp);
  }
  HELP_REPOS& helps = holder->sec.helps;
  int r = 0;
  if (helps.has_entries() && ref.obj <= helps.count()) {
    HELP_ENTRY* e = helps.entry(ref.obj - 1);
    if (e->props_size() >= 1) help_props_read(holder->sec, e);
    *out = e;
    r = 1;
  }
  if (comp && context) context->pop();
  return r;
}

// Finds the event's place, from 1, among the events its component publishes, by comparing names; 0
// when it is not published. An own event gives its object word back.
int32_t comp_event_index(const COMP_REF& ref, CTL_STACK* context) {
  if (ref.comp < 0) return ref.obj;
  if (ref.comp >= CTL_VEC::MAIN_COMPS) return 0;
  char name[30];
  const APPS_SERVICES& s = apps_services();
  if (!s.event_name(context, ref.obj, ref.comp, name)) return 0;
  const std::string wanted = stored_name(reinterpret_cast<const uint8_t*>(name), 30);
  CTL_VEC& v = ctl_vec();
  QUARN_COMP* q = v.comp(ref.comp);
  if (!q || q->app_index() <= 0) return 0;
  COMP_INFO* info = v.comp_info_at(ref.comp, nullptr, nullptr);
  if (!info) return 0;
  // Items count from 1 but item_name takes an index from 0, hence k - 1.
  for (int32_t k = 1; k <= info->kind_count(COMP_KIND_EVNT); ++k)
    if (info->item_name(COMP_KIND_EVNT, k - 1) == wanted) return k;
  return 0;
}

// Sets key segment lengths from their fields. A field of 300 gives 255, or 100 if the database's
// longest key is 100.
void dsrc_seg_lengths(DSRC_DEF* def) {
  if (!def || !def->segs) return;
  const DBMS_ENTRY* e = dbms_entry(def->dbms);
  // A segment length is stored in one byte, so 255 bounds it whatever the database allows.
  const int32_t limit = e && e->max_key_length > 0 ? std::min(e->max_key_length, 255) : 255;
  for (int32_t i = 0; i < def->seg_count; ++i) {
    KEY_SEG& seg = def->segs[i];
    if (seg.field < 0 || seg.field >= def->field_count || !def->fields) {
      seg.length = 0;
      continue;
    }
    FLD_DEF& f = def->fields[seg.field];
    if (OBJ_REF* m = f.props ? def_model_ref(f.props) : nullptr) {
      if (m->kind == 'M' && m->comp.obj != 0 && m->comp.comp >= 0) {
        QUARN_COMP* q = ctl_vec().comp(m->comp.comp);
        if (!q || q->app_index() == -1) continue;  // its component is not loaded: left as it is
      }
    }
    const int32_t a = std::min(f.props ? def_length(f.props) : 0, limit);
    // Flag 2 marks a length taken from the field. An 'A' segment of 10 on a field of 40 without
    // the flag keeps its 10; with the flag, or with length 0, it becomes 40 and follows the field
    // from then on.
    if (f.attribute == 'A' && !(seg.flags & 2) && seg.length != 0 && seg.length < a) continue;
    seg.length = static_cast<uint8_t>(std::max(0, a));
    seg.flags = static_cast<uint8_t>(seg.flags | 2);
  }
}
