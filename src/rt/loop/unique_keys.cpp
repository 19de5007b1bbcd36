// The unique keys of a changed record: before the record main lets the
// record go, the keys of the main source that must stay unique are looked
// up in the database with the record's values.
#include "fm/cycle/record_ops.h"
#include "fm/def/dsrc_def.h"
#include "fm/def/key_flags.h"
#include "fm/gw/dbms_table.h"
#include "rt/loop/online.h"
#include "rt/view/task_view.h"

namespace {

// The DBMS indexes the engine's own keys (capability bit 0).
constexpr uint32_t DBMS_CAP_ENGINE_KEYS = 0x1;

}  // namespace

int ONLINE_TASK::rm_keys_check() {
  for (const UNIQUE_KEY& u : unique_keys)
    if (u.key >= 1 && key_unique_check(u.key)) return 1;
  return 0;
}

int ONLINE_TASK::key_unique_check(int32_t k) {
  if (!view || !view->def->has_main()) return 0;
  if (mode == 'E' && !update_in_query) return 0;
  const DSRC_DEF* d = view->source_def(0);
  if (!d || !d->keys || k < 1 || k > d->key_count) return 0;
  const uint32_t flags = d->keys[k - 1].flags;
  if (flags & KEY_ALLOWS_DUPLICATES) return 0;
  if (flags & KEY_ENGINE_BUILT) {
    const DBMS_ENTRY* e = dbms_entry(d->dbms);
    if (!e || !(e->capabilities & DBMS_CAP_ENGINE_KEYS)) return 0;
  }
  // A record read from the database keeps its key unless the key changed.
  if ((mode == 'M' || mode == 'E') && !view->key_changed(k - 1)) return 0;
  return key_exists_check(k);
}

int ONLINE_TASK::key_exists_check(int32_t k) {
  VIEW_CRSR* c = view && view->main ? view->main->main : nullptr;
  if (!c) return 0;
  // A database that does not check keys gives no answer: the write meets
  // the database's own unique index.
  if (!fm_key_check_on(*view->fm, &c->rec)) return 0;
  const uint8_t was = c->rec.key_index;
  c->rec.key_index = static_cast<uint8_t>(k - 1);
  const int32_t r = view->fm->fm_exec('k', &c->rec, 1);
  c->rec.key_index = was;
  return r == 0 ? 1 : 0;
}
