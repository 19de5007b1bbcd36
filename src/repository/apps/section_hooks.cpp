// What the section layer asks of the application table: the stored
// numbering of a field's model reference and the field cache.
#include "props/pack/prop_values.h"
#include "repository/app/sections.h"
#include "repository/apps/ctl_app.h"
#include "repository/apps/hooks.h"

namespace {

void model_ref_to_main(COMP_REF* ref) {
  CTL_VEC& v = ctl_vec();
  // Only the main application open: its references are already its own.
  if (v.count() <= 1) return;
  v.lock();
  v.comp_ref_to_stored(ref, 1);
  v.unlock();
}

void fcache_lock(bool enter) {
  if (enter)
    ctl_vec().lock();
  else
    ctl_vec().unlock();
}

int fcache_find(int32_t app, int32_t file, DSRC_DEF* def) {
  FIELD_CACHE& c = field_cache();
  if (!c.contains(app, file)) return 0;
  const FLD_CACHE_ITEM* it = c.item(app, file);
  // A definition whose field count changed does not take the cached one.
  if (it->field_count != def->field_count) return 0;
  void* shared = nullptr;
  char* texts = nullptr;
  c.find(app, file, &def->fields, &def->keys, &def->segs, &shared, &texts, *def);
  def->fkeys = static_cast<FKEY_DEF*>(shared);
  def->names = texts;
  return 1;
}

int fcache_put(int32_t app, int32_t file, const DSRC_DEF& def) {
  FIELD_CACHE& c = field_cache();
  // A detail without fields is not shared: its release could not tell the
  // cache's rows from its own.
  if (!def.fields || c.contains(app, file)) return 0;
  c.add(app, file, def.fields, def.fkeys, def);
  return 1;
}

int fcache_release(int32_t, int32_t file, const FLD_DEF* fields) {
  // By the fields held: the item of an application that is gone still
  // counts its users down.
  return field_cache().release_fields(file, fields) ? 1 : 0;
}

}  // namespace

void app_section_hooks_install() {
  APP_SECTION_SERVICES s;
  s.model_ref_to_main = &model_ref_to_main;
  s.fcache_lock = &fcache_lock;
  s.fcache_find = &fcache_find;
  s.fcache_put = &fcache_put;
  s.fcache_release = &fcache_release;
  app_section_services_set(s);
}
