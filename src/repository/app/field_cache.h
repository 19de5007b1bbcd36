// The field cache: the loaded details of data files shared by the contexts
// of one application level, keyed by (application slot, file), and the
// application table's lock that guards it.
#pragma once

#include <cstdint>

#include "base/core/containers.h"
#include "base/core/critsec.h"
#include "fm/def/dsrc_def.h"

struct FLD_DEF;

// The application table's lock (re-entrant, process-wide): it guards the
// table's slots and the field cache. Every path takes it before an
// application's own lock (SECTION_APP::lock).
CRITSEC& app_table_lock();

// One data file's loaded definition shared by several contexts.
struct FLD_CACHE_ITEM {
  int32_t app = 0;
  int32_t file = 0;
  int32_t stamp = 0;
  int32_t field_count = 0;
  FLD_DEF* fields = nullptr;  // shared by every user
  KEY_DEF* keys = nullptr;
  KEY_SEG* segs = nullptr;
  void* shared = nullptr;     // a mem_ block shared by every user
  char* texts = nullptr;      // the key text area
  int32_t refs = 0;
};

// The field cache. No lock of its own: its callers (the detail loader and
// release, the application table) run under app_table_lock.
class FIELD_CACHE {
 public:
  FIELD_CACHE() = default;
  ~FIELD_CACHE() { clear(); }
  FIELD_CACHE(const FIELD_CACHE&) = delete;
  FIELD_CACHE& operator=(const FIELD_CACHE&) = delete;

  int contains(int32_t app, int32_t file) const { return find_item(app, file) != nullptr; }
  // Takes the fields and the shared block over; copies the key table, the
  // segments and the key text area of the definition.
  void add(int32_t app, int32_t file, FLD_DEF* fields, void* shared, const DSRC_DEF& def);
  // The shared fields and block and fresh copies of the tables, sized from
  // def; every output null when there is no such item.
  void find(int32_t app, int32_t file, FLD_DEF** fields, KEY_DEF** keys, KEY_SEG** segs, void** shared, char** texts,
            const DSRC_DEF& def);
  void release(int32_t app, int32_t file);
  // Counts down the item holding exactly these fields (an item whose
  // application is gone is freed with its last user); false when no item
  // holds them.
  bool release_fields(int32_t file, const FLD_DEF* fields);
  // The items of the application in slot app, as it is destroyed: unused
  // ones freed, used ones kept for their users only (no later application
  // of the slot finds them).
  void drop_app(int32_t app);
  void clear();
  int32_t size() const { return static_cast<int32_t>(items_.count()); }
  const FLD_CACHE_ITEM* item(int32_t app, int32_t file) const { return find_item(app, file); }

 private:
  const FLD_CACHE_ITEM* find_item(int32_t app, int32_t file) const;
  void item_free(uint32_t i);
  VEC_TMPL<FLD_CACHE_ITEM> items_;
  int32_t stamp_ = 0;
};

// The process-wide field cache.
FIELD_CACHE& field_cache();
