// The data layer's foreign-key services: the definition of the table that a
// foreign key refers to, taken from the application table by the data
// source's absolute number (the main application's own data sources first,
// then those its components publish).
#include <new>

#include "fm/cycle/table_ops.h"
#include "fm/def/dsrc_def.h"
#include "repository/app/sections.h"
#include "repository/apps/ctl_app.h"
#include "repository/apps/hooks.h"

namespace {

// A deep copy of the definition with its fields and keys; the detail is
// read for the copy when it is not loaded, and released again.
DSRC_DEF* ref_def_load(GCTX*, int32_t number) {
  if (number <= 0) return nullptr;
  CTL_VEC& v = ctl_vec();
  v.lock();
  COMP_REF ref{};
  v.file_ref_from_num(&ref, number, nullptr);
  const int32_t app = ref.obj > 0 ? v.resolve_ref_idx(&ref, nullptr) : -1;
  CTL_APP* holder = app >= 0 && app < CTL_VEC::SLOTS ? v.get_app(app) : nullptr;
  v.unlock();
  if (!holder || ref.obj <= 0) return nullptr;
  SECTION_APP& sec = holder->sec;
  if (!sec.files.has_entries() || ref.obj > sec.files.count()) return nullptr;
  DSRC_DEF* entry = sec.files.entry(ref.obj);
  SECTION_ARGS args;
  args.file = entry;
  const bool loaded = entry->field_count == 0 || entry->fields != nullptr;
  if (!loaded && ctl_section_read(sec, SECT_FILE_DETAIL, 0, args) != 1) return nullptr;
  auto* copy = new (std::nothrow) DSRC_DEF{};
  if (copy) dsrc_def_copy(copy, entry, 0);
  if (!loaded) ctl_section_release(sec, SECT_FILE_DETAIL, args);
  return copy;
}

void ref_def_free(DSRC_DEF* def) {
  if (!def) return;
  dsrc_def_free(def, 0);
  delete def;
}

}  // namespace

// Installs the services (before threads start).
void fm_fkey_services_install() {
  FM_FKEY_SERVICES s;
  s.ref_def_load = ref_def_load;
  s.ref_def_free = ref_def_free;
  fm_fkey_services_set(s);
}
