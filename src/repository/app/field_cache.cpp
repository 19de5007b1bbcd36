// The field cache and the application table's lock.
#include "repository/app/field_cache.h"

#include "base/core/memory.h"
#include "props/field/fld_def.h"

CRITSEC& app_table_lock() {
  static CRITSEC lock;
  return lock;
}


namespace {
template <class T>
T* copy_of(const T* src, int32_t n) {
  if (!src || n <= 0) return nullptr;
  return static_cast<T*>(mem_dup(static_cast<int32_t>(sizeof(T)) * n, src));
}
}  // namespace

const FLD_CACHE_ITEM* FIELD_CACHE::find_item(int32_t app, int32_t file) const {
  for (uint32_t i = 0; i < items_.count(); ++i)
    if (items_[i].app == app && items_[i].file == file) return &items_[i];
  return nullptr;
}

void FIELD_CACHE::add(int32_t app, int32_t file, FLD_DEF* fields, void* shared, const DSRC_DEF& def) {
  items_.splice(items_.count(), 0, 1);
  FLD_CACHE_ITEM& it = items_[items_.count() - 1];
  it.app = app;
  it.file = file;
  it.stamp = ++stamp_;
  it.field_count = def.field_count;
  it.fields = fields;
  it.shared = shared;
  it.keys = copy_of(def.keys, def.key_count);
  it.segs = copy_of(def.segs, def.seg_count);
  it.texts = copy_of(def.names, static_cast<int32_t>(def.names_size));
  it.refs = 1;
}

void FIELD_CACHE::find(int32_t app, int32_t file, FLD_DEF** fields, KEY_DEF** keys, KEY_SEG** segs, void** shared,
                       char** texts, const DSRC_DEF& def) {
  *fields = nullptr;
  *keys = nullptr;
  *segs = nullptr;
  *shared = nullptr;
  *texts = nullptr;
  FLD_CACHE_ITEM* it = const_cast<FLD_CACHE_ITEM*>(find_item(app, file));
  if (!it) return;
  it->stamp = ++stamp_;
  ++it->refs;
  *fields = it->fields;
  *shared = it->shared;
  *keys = copy_of(it->keys, def.key_count);
  *segs = copy_of(it->segs, def.seg_count);
  *texts = copy_of(it->texts, static_cast<int32_t>(def.names_size));
}

void FIELD_CACHE::release(int32_t app, int32_t file) {
  if (FLD_CACHE_ITEM* it = const_cast<FLD_CACHE_ITEM*>(find_item(app, file))) --it->refs;
}

namespace {
// The application word of an item whose application is gone.
constexpr int32_t FCACHE_ORPHAN = -1;
}  // namespace

bool FIELD_CACHE::release_fields(int32_t file, const FLD_DEF* fields) {
  for (uint32_t i = 0; i < items_.count(); ++i) {
    FLD_CACHE_ITEM& it = items_[i];
    if (it.file != file || it.fields != fields) continue;
    if (--it.refs <= 0 && it.app == FCACHE_ORPHAN) {
      item_free(i);
      items_.splice(i, 1, 0);
    }
    return true;
  }
  return false;
}

void FIELD_CACHE::drop_app(int32_t app) {
  for (uint32_t i = items_.count(); i-- > 0;) {
    FLD_CACHE_ITEM& it = items_[i];
    if (it.app != app) continue;
    if (it.refs > 0) {
      it.app = FCACHE_ORPHAN;
      continue;
    }
    item_free(i);
    items_.splice(i, 1, 0);
  }
}

void FIELD_CACHE::item_free(uint32_t i) {
  FLD_CACHE_ITEM& it = items_[i];
  int32_t n = it.field_count;
  dsrc_def_free_fields(&it.fields, &n);
  mem_release(it.keys);
  mem_release(it.segs);
  mem_release(it.shared);
  mem_release(it.texts);
}

void FIELD_CACHE::clear() {
  for (uint32_t i = 0; i < items_.count(); ++i) item_free(i);
  items_.splice(0, items_.count(), 0);
}

FIELD_CACHE& field_cache() {
  static FIELD_CACHE cache;
  return cache;
}
