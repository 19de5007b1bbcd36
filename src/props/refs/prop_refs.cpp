// References of a list to other objects of an application: translation
// between applications' numberings, into the main application's, the
// stored-to-run-time relocation, and the reset of empty source tables.
#include <initializer_list>

#include "props/list/prop_list.h"
#include "props/props_services.h"

namespace {

// Walks the own entries of a property list and translates the references they hold through the
// props services. RemapRefs goes between two applications and turns field, index and task
// identifiers into positions; RefsToOwn goes to the main application's numbering and turns
// positions back into identifiers. A source table matters most, since the display, link and index
// fields and the task's range entries have meaning only through its file definition, which has to
// be opened under the right numbering. RelocateRefs converts stored references, and the clearing
// methods reset source tables and their ranges.
const PROPS_SERVICES& svc() { return props_services(); }

// Null for an absent or inherited property, which keeps callers from writing through a reference
// this list does not own.
COMP_REF* own_ref(PROP_LIST* l, int32_t id) {
  if (!l->PropExists(id)) return nullptr;
  PROP_ENTRY* e = l->PropById(id, false);
  return e->IsInherited() ? nullptr : static_cast<COMP_REF*>(e->GetValue());
}

// The list's source table reference, own or inherited.
const COMP_REF* source_table(PROP_LIST* l) {
  if (!l->PropExists(PROP_TYPE_SOURCE_TABLE)) return nullptr;
  return static_cast<const COMP_REF*>(l->PropById(PROP_TYPE_SOURCE_TABLE, true)->GetValue());
}

// An absent property reads as 0, which callers take as an empty range or as a subform type other
// than program.
int32_t word_of(PROP_LIST* l, int32_t id) {
  return l->PropExists(id) ? static_cast<int32_t>(l->PropById(id, true)->GetWord()) : 0;
}

// Accepts null, so callers can pass an entry's value straight in.
void remap(int32_t from, int32_t to, int32_t kind, COMP_REF* ref) {
  if (ref) svc().comp_ref_remap(from, to, kind, ref);
}

void to_own(int32_t kind, COMP_REF* ref) {
  if (ref) svc().comp_ref_to_own(kind, ref);
}

// Type 1 means the subform's reference names a program; with other values it names a task of the
// current program.
bool browser_subform_program(PROP_LIST* l) { return word_of(l, PROP_TYPE_SUBFORM_TYPE) == 1; }

// A browser subform's own program or task reference that no expression
// computes, or null.
COMP_REF* subform_ref(PROP_LIST* l, const PROP_ENTRY& e) {
  if (l->ModelType() != MODEL_CTRL_BROWSER_SUBFORM || e.GetAux() != 0) return nullptr;
  return static_cast<COMP_REF*>(e.GetValue());
}

TriggerClass* user_trigger(PROP_LIST* l) {
  if (!l->PropExists(PROP_TYPE_TRIGGER)) return nullptr;
  PROP_ENTRY* e = l->PropById(PROP_TYPE_TRIGGER, false);
  auto* t = e->IsInherited() ? nullptr : static_cast<TriggerClass*>(e->GetValue());
  if (!t || svc().trigger_kind(t) != 'U') return nullptr;
  return t;
}

COMP_REF* user_event_ref(PROP_LIST* l) {
  TriggerClass* t = user_trigger(l);
  return t ? svc().trigger_event_ref(t) : nullptr;
}

// The list's own model comes from ModelRef(), other ids from their entry, which must not be
// inherited. Either way only a reference of kind 'M' is returned, as only that kind uses comp as a
// model's component reference.
OBJ_REF* model_ref_of(PROP_LIST* l, int32_t id) {
  if (id == PROP_TYPE_MODEL) {
    OBJ_REF* r = l->ModelRef();
    return r && r->kind == 'M' ? r : nullptr;
  }
  if (!l->PropExists(id)) return nullptr;
  PROP_ENTRY* e = l->PropById(id, false);
  auto* r = e->IsInherited() ? nullptr : e->GetRef();
  return r && r->kind == 'M' ? r : nullptr;
}

// Field and index identifiers of the source table into positions (from ids)
// or back (to ids), through an open file definition.
void translate_fields(PROP_LIST* l, void* def, bool to_ids) {
  // If the field with identifier 17 stands at position 3, to_ids false turns 17 into 3 and to_ids
  // true turns 3 into 17. An identifier the file lacks becomes 0.
  auto field = to_ids ? svc().file_field_id : svc().file_field_pos;
  auto index = to_ids ? svc().file_index_id : svc().file_index_pos;
  l->SetDisplayField(field(def, l->GetDisplayField()));
  // Zero means no link field or no index here, so it is not looked up and nothing is written.
  if (const int32_t v = l->GetLinkField()) l->SetLinkField(field(def, v));
  if (const int32_t v = l->GetIndex()) l->SetIndex(index(def, v));
}

void translate_ranges(PROP_LIST* l, void* def, bool to_ids) {
  auto field = to_ids ? svc().file_field_id : svc().file_field_pos;
  const int32_t pos = word_of(l, PROP_TYPE_FIELD_RANGE_POS);
  const int32_t count = word_of(l, PROP_TYPE_FIELD_RANGE_CNT);
  // The range entries live in the task's table, not in the list: position 4 with count 3 rewrites
  // entries 4, 5 and 6.
  for (int32_t i = 0; i < count; ++i) svc().range_field_set(pos + i, field(def, svc().range_field(pos + i)));
}

void release_ranges(PROP_LIST* l) {
  const int32_t pos = word_of(l, PROP_TYPE_FIELD_RANGE_POS);
  const int32_t count = word_of(l, PROP_TYPE_FIELD_RANGE_CNT);
  if (count != 0) svc().range_table_release(pos, count);
  // Both words go to 0 after the release has used them, so a later pass sees a count of 0 and does
  // not release the same entries again.
  for (int32_t id : {PROP_TYPE_FIELD_RANGE_POS, PROP_TYPE_FIELD_RANGE_CNT})
    if (l->PropExists(id)) l->PropById(id, false)->SetInt(0, l);
}

void close_def(void* def) {
  if (def) svc().file_def_close(def);
}

}  // namespace

// ---- remapping between applications ----

int32_t PROP_LIST::RemapRefs(int32_t from_app, int32_t to_app, bool own_program, bool refs, bool triggers) {
  // The list's model reference is handled apart, because the switch below has no case for it.
  if (refs)
    if (OBJ_REF* m = model_ref_of(this, PROP_TYPE_MODEL)) remap(from_app, to_app, REF_KIND_MODEL, &m->comp);
  for (int32_t s = 0; s < count_; ++s) {
    PROP_ENTRY& e = entries_[s];
    if (e.IsInherited()) continue;
    const int32_t id = e.Id();
    if (refs) {
      switch (id) {
        case PROP_TYPE_HELP_SCR:
        case PROP_TYPE_TOOLTIP:
        case PROP_TYPE_PROMPT:
          remap(from_app, to_app, REF_KIND_HELP, static_cast<COMP_REF*>(e.GetValue()));
          break;
        case PROP_TYPE_SELECT_PROGRAM:
          // References into a component are remapped in any case; one to the application's own
          // program only when the caller asks for it through own_program. Other negative component
          // indexes stay as they are.
          if (auto* r = static_cast<COMP_REF*>(e.GetValue()))
            if (r->comp >= 0 || (r->comp == COMP_OWN && own_program)) remap(from_app, to_app, REF_KIND_PROGRAM, r);
          break;
        case PROP_TYPE_SOURCE_TABLE: {
          auto* r = static_cast<COMP_REF*>(e.GetValue());
          // With target -1 neither the table reference nor its fields are touched; object 0 names
          // no table, so there is nothing to translate either.
          if (to_app == -1 || !r || r->obj == 0) break;
          remap(from_app, to_app, REF_KIND_FILE, r);
          // The file is opened after the remap because the lookup expects numbers of to_app. The
          // remap may also leave object 0, hence the second test.
          void* def = r->obj != 0 ? svc().file_def_open_ref(to_app, r) : nullptr;
          if (def) translate_fields(this, def, false);
          close_def(def);
          break;
        }
        case PROP_TYPE_PRGTSK_NUM:
          if (COMP_REF* r = subform_ref(this, e)) {
            if (browser_subform_program(this)) {
              remap(from_app, to_app, REF_KIND_PROGRAM, r);
            } else {
              // A task reference stays within the current program, so no application numbering is
              // involved: the identifier becomes a position and the component is set to own.
              r->obj = svc().task_pos_of_id(r->obj);
              r->comp = COMP_OWN;
            }
          }
          break;
        case PROP_TYPE_FIELD_RANGE_CNT: {
          if (to_app == -1) break;
          // The source table may be inherited here, and it is read as already remapped. An own
          // source table entry therefore has to come before the range count in the list.
          if (const COMP_REF* st = source_table(this)) {
            void* def = st->obj != 0 ? svc().file_def_open_ref(to_app, st) : nullptr;
            if (def) translate_ranges(this, def, false);
            close_def(def);
          } else if (word_of(this, PROP_TYPE_FIELD_RANGE_CNT) != 0) {
            // Without a source table the range fields cannot be resolved, so the entries are given
            // up instead of being translated.
            release_ranges(this);
          }
          break;
        }
        case PROP_TYPE_CELL_MODEL:
          if (OBJ_REF* m = model_ref_of(this, PROP_TYPE_CELL_MODEL)) remap(from_app, to_app, REF_KIND_MODEL, &m->comp);
          break;
        default:
          break;
      }
    }
    // Nested lists are entered whatever refs and triggers say; each level applies the two switches
    // itself.
    if (e.Kind() == PVK_PROP_LIST && e.GetList())
      e.GetList()->RemapRefs(from_app, to_app, own_program, refs, triggers);
    if (triggers && id == PROP_TYPE_TRIGGER)
      if (COMP_REF* u = user_event_ref(this))
        svc().user_event_remap(from_app, to_app, u);
  }
  return count_;
}

// ---- translation into the main application's numbering ----

namespace {

// The definition of the file a source table reference named before its
// translation, or null.
void* open_file_before(const COMP_REF& pre) {
  // Opens by the old numbers: component 2 held as application 5 with object 12 opens file 12 of
  // application 5, while an own reference to object 12 opens it in application 0. When the
  // component flag word is not 0 nothing is opened, and callers leave the field numbers untouched.
  const PROPS_SERVICES& s = svc();
  if (s.has_components() != 0) return nullptr;
  if (pre.comp >= 0) {
    const int32_t app = s.comp_app_index(pre.comp);
    if (app == -1) return nullptr;
    if (app < -1) return s.file_def_open(0, 0);
    return s.file_def_open(app, pre.obj);
  }
  return s.file_def_open(0, pre.obj);
}

// An own reference must not exceed the main application's count: with 40 files, object 40 passes
// and 41 does not. References with a component index pass unchecked, as the count does not cover
// them.
bool main_object_in_range(const COMP_REF& r, int32_t kind) {
  const int32_t n = svc().main_object_count(kind);
  return r.comp >= 0 || (r.comp == COMP_OWN && r.obj <= n);
}

}  // namespace

void PROP_LIST::RefsToOwn(int tag, bool nested) {
  (void)tag;
  // The process-wide switch turns the whole translation off, nested lists and the model reference
  // included.
  if (svc().refs_no_conversion()) return;
  for (int32_t s = 0; s < count_; ++s) {
    PROP_ENTRY& e = entries_[s];
    if (e.IsInherited()) continue;
    const int32_t id = e.Id();
    switch (id) {
      case PROP_TYPE_HELP_SCR:
      case PROP_TYPE_TOOLTIP:
      case PROP_TYPE_PROMPT:
        to_own(REF_KIND_HELP, static_cast<COMP_REF*>(e.GetValue()));
        break;
      case PROP_TYPE_SELECT_PROGRAM:
        if (auto* r = static_cast<COMP_REF*>(e.GetValue()))
          if (main_object_in_range(*r, REF_KIND_PROGRAM)) to_own(REF_KIND_PROGRAM, r);
        break;
      case PROP_TYPE_SOURCE_TABLE: {
        auto* r = static_cast<COMP_REF*>(e.GetValue());
        if (!r || r->obj == 0 || !main_object_in_range(*r, REF_KIND_FILE)) break;
        // Copied before the translation overwrites it, because the definition is opened under the
        // numbers that were valid until now.
        const COMP_REF pre = *r;
        // The reference itself is translated here when the range count is
        // inherited, else by the range translation below.
        if (!PropExists(PROP_TYPE_FIELD_RANGE_CNT) || IsFieldRangeCntInherited()) to_own(REF_KIND_FILE, r);
        void* def = open_file_before(pre);
        // Positions become identifiers here, the opposite direction to RemapRefs.
        if (def) translate_fields(this, def, true);
        close_def(def);
        break;
      }
      case PROP_TYPE_PRGTSK_NUM:
        if (COMP_REF* r = subform_ref(this, e)) {
          if (browser_subform_program(this)) {
            to_own(REF_KIND_PROGRAM, r);
          } else if (r->obj >= 1) {
            const int32_t count = svc().task_count();
            // A position past the end is cut to the last task: with 5 tasks, 8 becomes 5 before
            // its identifier is fetched.
            const int32_t pos = r->obj > count ? count : r->obj;
            r->obj = svc().task_id_at(pos);
            r->comp = COMP_OWN;
          }
        }
        break;
      case PROP_TYPE_FIELD_RANGE_CNT: {
        COMP_REF* st = own_ref(this, PROP_TYPE_SOURCE_TABLE);
        const COMP_REF* any = source_table(this);
        if (!any) break;
        // st and any can point at the same reference, so the old numbers must be copied before
        // to_own changes them.
        const COMP_REF pre = *any;
        if (st && main_object_in_range(*st, REF_KIND_FILE)) to_own(REF_KIND_FILE, st);
        // With no range table there is nothing to release, so only the two words are set to 0.
        if (!svc().range_table_present()) {
          for (int32_t rid : {PROP_TYPE_FIELD_RANGE_POS, PROP_TYPE_FIELD_RANGE_CNT})
            if (PropExists(rid)) PropById(rid, false)->SetInt(0, this);
          break;
        }
        void* def = open_file_before(pre);
        if (def) translate_ranges(this, def, true);
        close_def(def);
        break;
      }
      case PROP_TYPE_TRIGGER:
        if (COMP_REF* u = user_event_ref(this))
          svc().user_event_to_own(u);
        break;
      case PROP_TYPE_CELL_MODEL:
        if (OBJ_REF* m = model_ref_of(this, PROP_TYPE_CELL_MODEL)) to_own(REF_KIND_MODEL, &m->comp);
        break;
      default:
        // Entries with a case above are not searched for nested lists; the others are entered only
        // when the caller asked for nested translation.
        if (nested && e.Kind() == PVK_PROP_LIST && e.GetList()) e.GetList()->RefsToOwn(tag, true);
        break;
    }
  }
  if (OBJ_REF* m = model_ref_of(this, PROP_TYPE_MODEL)) to_own(REF_KIND_MODEL, &m->comp);
}

void PROP_LIST::ModelRefToOwn() {
  // Acts only when the component flag word is not 0. Unlike RefsToOwn, it does not consult the
  // switch that stops conversion.
  if (svc().has_components() == 0) return;
  if (OBJ_REF* m = model_ref_of(this, PROP_TYPE_MODEL)) to_own(REF_KIND_MODEL, &m->comp);
}

// Lets RefsToOwn do its work, then puts the component indexes back. A reference with component 3
// keeps its translated object number but returns to component 3; an own reference gets its object
// number back too. Field and index numbers stay translated, and nested lists are not entered.
void PROP_LIST::RefsToOwnKeepComp() {
  struct SAVED {
    COMP_REF* ref;
    COMP_REF value;
    bool all;  // object number and component index both come back
  };
  SAVED saved[10];
  int n = 0;
  auto keep = [&](COMP_REF* r, bool all) {
    // At most eight references arrive: five by id, the source table, the user event and the model,
    // so the ten places suffice.
    if (r && n < 10) saved[n++] = SAVED{r, *r, all};
  };
  for (int32_t id : {PROP_TYPE_HELP_SCR, PROP_TYPE_TOOLTIP, PROP_TYPE_PROMPT, PROP_TYPE_SELECT_PROGRAM,
                     PROP_TYPE_PRGTSK_NUM})
    keep(own_ref(this, id), false);
  // The source table comes back whole, whatever its component index.
  keep(own_ref(this, PROP_TYPE_SOURCE_TABLE), true);
  keep(user_event_ref(this), false);
  OBJ_REF* cell = model_ref_of(this, PROP_TYPE_CELL_MODEL);
  COMP_REF cell_saved = cell ? cell->comp : COMP_REF{};
  OBJ_REF* model = model_ref_of(this, PROP_TYPE_MODEL);
  keep(model ? &model->comp : nullptr, false);
  // saved holds addresses inside the list's values, so nothing between here and the loop below may
  // replace those values.
  RefsToOwn(1, false);
  for (int i = 0; i < n; ++i) {
    SAVED& s = saved[i];
    s.ref->comp = s.value.comp;
    if (s.all || s.value.comp == COMP_OWN) s.ref->obj = s.value.obj;
  }
  // The cell model is restored whole and outside the array, provided its reference is still of
  // kind 'M'.
  if (cell && cell->kind == 'M') cell->comp = cell_saved;
}

// ---- resetting source tables ----

void PROP_LIST::ClearSourceTable(bool clear) {
  if (!source_table(this)) return;
  // Field and index numbers are reset only when the table reference is the list's own. The
  // reference itself is reset only on clear, to object 0 with the own component.
  if (COMP_REF* own = own_ref(this, PROP_TYPE_SOURCE_TABLE)) {
    SetDisplayField(0);
    SetLinkField(0);
    SetIndex(0);
    if (clear) *own = COMP_REF{0, COMP_OWN};
  }
  // The ranges are judged apart from the table reference: an own, non-zero count is released even
  // when the source table is inherited.
  if (PropExists(PROP_TYPE_FIELD_RANGE_CNT) && !IsFieldRangeCntInherited() &&
      word_of(this, PROP_TYPE_FIELD_RANGE_CNT) != 0)
    release_ranges(this);
}

void PROP_LIST::ClearSourceTables(bool clear) {
  for (int32_t id : {PROP_TYPE_MODEL_GUI_INT, PROP_TYPE_MODEL_GUI_INT_TBL, PROP_TYPE_MODEL_BROWSER,
                     PROP_TYPE_MODEL_BROWSER_TBL, PROP_TYPE_MODEL_HTML}) {
    if (!PropExists(id)) continue;
    PROP_ENTRY* e = PropById(id, false);
    // Only an own nested list is considered, so an inherited one is not changed through this list.
    PROP_LIST* n = e->IsInherited() ? nullptr : e->GetList();
    if (!n || !n->PropExists(PROP_TYPE_SOURCE_TABLE)) continue;
    const COMP_REF* st = source_table(n);
    // Only lists whose source table names no object are reset; a list with a real table keeps its
    // fields and ranges.
    if (!st || st->obj != 0) continue;
    n->ClearSourceTable(clear);
  }
}

// ---- relocation of stored references ----

void PROP_LIST::RelocateRefs(int32_t from_app, int32_t to_app, int32_t mode, bool sw1, bool sw2) {
  const PROPS_SERVICES& s = svc();
  auto relocate = [&](int32_t kind, COMP_REF* r) {
    if (r) s.comp_ref_relocate(from_app, to_app, kind, r, mode, sw1, sw2);
  };
  if (OBJ_REF* m = model_ref_of(this, PROP_TYPE_MODEL)) relocate(REF_KIND_MODEL, &m->comp);
  for (int32_t i = 0; i < count_; ++i) {
    PROP_ENTRY& e = entries_[i];
    // Entries without a value are skipped here, ahead of the cases that use it.
    if (e.IsInherited() || !e.GetValue()) continue;
    switch (e.Id()) {
      case PROP_TYPE_HELP_SCR:
      case PROP_TYPE_TOOLTIP:
      case PROP_TYPE_PROMPT:
        relocate(REF_KIND_HELP, static_cast<COMP_REF*>(e.GetValue()));
        break;
      case PROP_TYPE_SELECT_PROGRAM:
        relocate(REF_KIND_PROGRAM, static_cast<COMP_REF*>(e.GetValue()));
        break;
      case PROP_TYPE_SOURCE_TABLE:
        relocate(REF_KIND_FILE, static_cast<COMP_REF*>(e.GetValue()));
        break;
      case PROP_TYPE_PRGTSK_NUM:
        // Only a browser subform whose type is not 1 holds a task number; on any other list the
        // reference is relocated as a program. Unlike the other translations, this one does not
        // check whether an expression computes the reference.
        relocate(type_ == MODEL_CTRL_BROWSER_SUBFORM && !browser_subform_program(this) ? REF_KIND_TASK
                                                                                        : REF_KIND_PROGRAM,
                 static_cast<COMP_REF*>(e.GetValue()));
        break;
      case PROP_TYPE_CELL_MODEL:
        if (OBJ_REF* m = model_ref_of(this, PROP_TYPE_CELL_MODEL)) relocate(REF_KIND_MODEL, &m->comp);
        break;
      default:
        // Nested lists are always entered, with the same applications, mode and switches.
        if (e.Kind() == PVK_PROP_LIST) e.GetList()->RelocateRefs(from_app, to_app, mode, sw1, sw2);
        break;
    }
  }
}
