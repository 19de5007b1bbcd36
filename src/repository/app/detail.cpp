// The detail of a data file (kind 8): its packed field definitions, key
// rows, segment rows, foreign-key rows and key texts, loaded on demand and
// shared by a reference count.
#include <algorithm>
#include <cstring>
#include <utility>

#include "base/core/init_counter.h"
#include "base/core/memory.h"
#include "fm/gw/dbms_table.h"
#include "fm/gw/gw_abi.h"
#include "props/list/prop_list.h"
#include "props/tables/prop_ids.h"
#include "repository/app/field_cache.h"
#include "repository/app/repos.h"
#include "repository/app/section_io.h"
#include "repository/ctl/ktf_file.h"

namespace {

using section_io::get32;
using section_io::put32;

// The definition's stored words kept in its reserved bytes (travelling
// unchanged in its 200-byte image): the packed fields' size and the key
// texts' stored size.
constexpr int PACKED_AT = 0;
constexpr int NAMES_AT = 4;
constexpr uint32_t DETAIL_FLAG_8 = 1u << 8;
constexpr int64_t DETAIL_MAX = 64 * 1024 * 1024;

void word_set(DSRC_DEF* d, int at, int32_t v) { put32(d->reserved166 + at, v); }

template <class T>
T* rows_alloc(int32_t n) {
  return n > 0 ? static_cast<T*>(mem_zalloc(static_cast<int32_t>(sizeof(T)) * n)) : nullptr;
}

void detail_free(DSRC_DEF* d) {
  int32_t n = d->field_count;
  if (d->fields) dsrc_def_free_fields(&d->fields, &n);
  d->fields = nullptr;
  mem_release(d->keys);
  d->keys = nullptr;
  mem_release(d->segs);
  d->segs = nullptr;
  mem_release(d->fkeys);
  d->fkeys = nullptr;
  mem_release(d->names);
  d->names = nullptr;
}

// The size members of a field as its picture gives them for the file's
// DBMS. Worked out on a copy of the field's list: the list keeps the values
// it was stored with, so that writing the field back gives its record
// unchanged.
void picture_sizes_apply(FLD_DEF* f, bool can_flip) {
  FLD_DEF scratch;
  fld_def_init_from_list(&scratch, f->props);
  fld_props_from_picture(nullptr, scratch.props, can_flip);
  f->length = scratch.length;
  f->flip = scratch.flip;
  f->whole = scratch.whole;
  f->dec = scratch.dec;
  f->negative = scratch.negative;
  fld_def_free(&scratch);
}

bool range_ok(int64_t first, int64_t n, int64_t total) { return first >= 0 && n >= 0 && first + n <= total; }

APP_SECTION_RUN_SERVICES g_run_services;

// The cached detail of (app, file) into d: the fields and 40-byte rows
// shared, fresh copies of the key rows, the 12-byte rows and the key
// texts; false when there is none or its field count differs (d
// unchanged). Under app_table_lock.
bool fcache_find(int32_t app, int32_t file, DSRC_DEF* d) {
  FIELD_CACHE& c = field_cache();
  const FLD_CACHE_ITEM* it = c.item(app, file);
  if (!it || it->field_count != d->field_count) return false;
  void* shared = nullptr;
  char* texts = nullptr;
  c.find(app, file, &d->fields, &d->keys, &d->segs, &shared, &texts, *d);
  d->fkeys = static_cast<FKEY_DEF*>(shared);
  d->names = texts;
  return true;
}

// Puts a loaded detail into the cache (its fields and 40-byte rows taken
// over, the rest copied). A detail without fields is not shared: its
// release could not tell the cache's rows from its own. Under
// app_table_lock.
void fcache_put(int32_t app, int32_t file, const DSRC_DEF& d) {
  FIELD_CACHE& c = field_cache();
  if (!d.fields || c.contains(app, file)) return;
  c.add(app, file, d.fields, d.fkeys, d);
}

}  // namespace

namespace section_io {

APP_LOCK::APP_LOCK(SECTION_APP& app) : app_(app) {
  critsec_enter(&app_table_lock());
  critsec_enter(&app_.lock);
}

APP_LOCK::~APP_LOCK() {
  critsec_leave(&app_.lock);
  critsec_leave(&app_table_lock());
}

}  // namespace section_io

APP_SECTION_RUN_SERVICES app_section_run_services_set(const APP_SECTION_RUN_SERVICES& services) {
  return std::exchange(g_run_services, services);
}
const APP_SECTION_RUN_SERVICES& app_section_run_services() { return g_run_services; }

int32_t dsrc_packed_fields_size(const DSRC_DEF* d) { return get32(d->reserved166 + PACKED_AT); }
int32_t dsrc_names_stored_size(const DSRC_DEF* d) { return get32(d->reserved166 + NAMES_AT); }

int32_t dsrc_fields_size(DSRC_DEF* d) {
  int64_t n = 0;
  for (int32_t i = 0; d->fields && i < d->field_count; ++i) n += fld_def_packed_size(&d->fields[i]);
  word_set(d, PACKED_AT, static_cast<int32_t>(n));
  return static_cast<int32_t>(n);
}

std::vector<uint8_t> dsrc_fields_pack(DSRC_DEF* d, uint32_t, int resolve) {
  std::vector<uint8_t> out(static_cast<std::size_t>(std::max(0, dsrc_packed_fields_size(d))));
  std::size_t at = 0;
  for (int32_t i = 0; d->fields && i < d->field_count; ++i) {
    FLD_DEF* f = &d->fields[i];
    // The model reference is stored in the main application's numbering;
    // the field in memory keeps its run-time form (what resolving the list
    // again would give back).
    OBJ_REF* model = resolve && f->props ? f->props->ModelRef() : nullptr;
    if (model && model->kind != 'M') model = nullptr;
    const COMP_REF kept = model ? model->comp : COMP_REF{};
    if (model) f->props->ModelRefToOwn();
    const int32_t n = fld_def_packed_size(f);
    if (at + static_cast<std::size_t>(n) > out.size()) out.resize(at + static_cast<std::size_t>(n));
    fld_def_write(f, out.data() + at);
    at += static_cast<std::size_t>(n);
    if (model) model->comp = kept;
  }
  out.resize(at);
  // The stored form may be longer or shorter than the run-time one: the
  // entry's word says what the record holds.
  word_set(d, PACKED_AT, static_cast<int32_t>(at));
  return out;
}

bool dsrc_fields_props_create(DSRC_DEF* d, const uint8_t* bytes, std::size_t len) {
  if (d->field_count < 0) return false;
  if (!d->fields && d->field_count > 0) d->fields = dsrc_def_alloc_fields(d->field_count);
  if (dsrc_packed_fields_size(d) <= 0) return true;
  std::size_t at = 0;
  for (int32_t i = 0; i < d->field_count; ++i) {
    const int32_t n = fld_def_read(&d->fields[i], bytes + at, len - at);
    if (n < 0) return false;
    at += static_cast<std::size_t>(n);
  }
  return at == len;
}

void dsrc_fields_props_resolve(DSRC_DEF* d, int resolve, int32_t from_app, int32_t to_app) {
  if (dsrc_packed_fields_size(d) <= 0 || !d->fields) return;
  const DBMS_ENTRY* dbms = dbms_entry(d->dbms);
  const bool can_flip = dbms && (dbms->flags & DBMS_FLAG_DB_0X20) != 0;
  for (int32_t i = 0; i < d->field_count; ++i) {
    FLD_DEF* f = &d->fields[i];
    if (!f->props) continue;
    if (resolve) section_io::props_resolve(f->props, from_app, to_app);
    // A date field that is part of a date-time column names its time field
    // by id.
    f->datetime_link = nullptr;
    if (def_attribute(f->props) == 'D') {
      const auto id = static_cast<int32_t>(f->props->PropById(PROP_TYPE_PART_OF_DATETIME, true)->GetWord());
      const int32_t pos = id != 0 ? repos_pos_of_id(d->fields, d->field_count, static_cast<int32_t>(sizeof(FLD_DEF)), id) : 0;
      if (pos > 0) f->datetime_link = &d->fields[pos - 1];
    }
    fld_def_sync_props(f, nullptr);
    const char* pic = f->props->PropById(PROP_TYPE_PICTURE, true)->GetStr();
    if (pic && *pic) picture_sizes_apply(f, can_flip);
  }
}

void dsrc_text_size_reset(DSRC_DEF* d) { word_set(d, NAMES_AT, static_cast<int32_t>(d->names_size)); }

namespace section_io {

void props_resolve(PROP_LIST* list, int32_t from_app, int32_t to_app) {
  if (list) list->RelocateRefs(from_app, to_app, 0, false, false);
}

int read_detail(SECTION_APP& app, uint32_t snap, const SECTION_ARGS& a) {
  DSRC_DEF* d = a.file;
  if (!d) return 0;
  // Contexts of one application level share a loaded detail through the
  // field cache, except the main task of a program asking with a sharing
  // word.
  const APP_SECTION_RUN_SERVICES& run = g_run_services;
  const bool share = app.per_app &&
                     (a.third == 0 || run.main_task_current(app.ctx) == 0);
  APP_LOCK guard(app);
  if (d->use_count++ >= 1) return 1;
  if (share) {
    detail_free(d);
    if (fcache_find(app.app_index, static_cast<int32_t>(d->number), d)) return 1;
  }
  if (snap == 0) d->flags &= ~DETAIL_FLAG_8;
  const int32_t packed = dsrc_packed_fields_size(d);
  const int32_t names = dsrc_names_stored_size(d);
  auto fail = [&] {
    if (d->number != 0) release_detail(app, d);
    return 0;
  };
  if (packed < 0 || names < 0 || d->field_count < 0 || d->key_count < 0 || d->seg_count < 0 || d->fkey_count < 0)
    return fail();
  const int64_t total = int64_t{packed} + int64_t{KEY_DEF_IMAGE} * d->key_count + int64_t{KEY_SEG_IMAGE} * d->seg_count +
                        int64_t{FKEY_DEF_IMAGE} * d->fkey_count + names;
  if (total > DETAIL_MAX || d->field_count > DETAIL_MAX / FLD_RECORD_FIXED || !section_count_fits(app, total, 1))
    return fail();
  detail_free(d);
  d->names_size = static_cast<uint32_t>(names);
  std::vector<uint8_t> work(static_cast<std::size_t>(total));
  uint8_t key[5];
  key_pack4(key, d->number);
  if (total > 0 && !io(app, 8, key, work.data(), static_cast<int32_t>(total), KTF_READ, snap)) return fail();
  if (!dsrc_fields_props_create(d, work.data(), static_cast<std::size_t>(packed))) return fail();
  const uint8_t* p = work.data() + packed;
  d->keys = rows_alloc<KEY_DEF>(d->key_count);
  for (int32_t i = 0; i < d->key_count; ++i, p += KEY_DEF_IMAGE) key_def_image_read(&d->keys[i], p);
  d->segs = rows_alloc<KEY_SEG>(d->seg_count);
  for (int32_t i = 0; i < d->seg_count; ++i, p += KEY_SEG_IMAGE) key_seg_image_read(&d->segs[i], p);
  d->fkeys = rows_alloc<FKEY_DEF>(d->fkey_count);
  for (int32_t i = 0; i < d->fkey_count; ++i, p += FKEY_DEF_IMAGE) fkey_def_image_read(&d->fkeys[i], p);
  d->names = names > 0 ? static_cast<char*>(mem_dup(names, p)) : nullptr;
  // The rows point into the segments, the fields and the key texts: every
  // such reference must stay inside them.
  for (int32_t i = 0; i < d->key_count; ++i) {
    const KEY_DEF& k = d->keys[i];
    if (!range_ok(k.first_seg, k.seg_count, d->seg_count) ||
        !range_ok(k.text_offset, int64_t{k.len_name} + k.len_dbname + k.len_text10 + std::max(0, k.len_text21), names) ||
        k.len_text21 < 0)
      return fail();
  }
  for (int32_t i = 0; i < d->fkey_count; ++i) {
    const FKEY_DEF& k = d->fkeys[i];
    if (!range_ok(k.first_seg, k.seg_count, d->seg_count) || !range_ok(k.text_offset, k.len_name, names)) return fail();
  }
  for (int32_t i = 0; i < d->seg_count; ++i)
    if (d->segs[i].field < -1 || d->segs[i].field >= d->field_count) return fail();
  // Run-time references of every application's lists are in the main
  // application's numbering (a component's own objects named through the
  // component), the one the model lookup resolves them in.
  dsrc_fields_props_resolve(d, a.leave_unresolved ? 0 : 1, app.app_index, 0);
  if (app.per_app) dsrc_def_name_fields(d->fields, d->field_count, reinterpret_cast<char*>(&d->names_given), false);
  if (share) fcache_put(app.app_index, static_cast<int32_t>(d->number), *d);
  return 1;
}

int write_detail(SECTION_APP& app, uint32_t snap, const SECTION_ARGS& a) {
  DSRC_DEF* d = a.file;
  if (!d) return 0;
  // A detail that is not loaded has nothing to write: writing it would
  // replace the stored rows with nothing.
  if ((d->field_count > 0 && !d->fields) || (d->key_count > 0 && !d->keys) || (d->seg_count > 0 && !d->segs) ||
      (d->fkey_count > 0 && !d->fkeys) || (d->names_size > 0 && !d->names))
    return 0;
  dsrc_fields_size(d);
  std::vector<uint8_t> rec = dsrc_fields_pack(d, snap, a.leave_unresolved ? 0 : 1);
  dsrc_text_size_reset(d);
  const std::size_t at = rec.size();
  rec.resize(at + static_cast<std::size_t>(KEY_DEF_IMAGE) * static_cast<std::size_t>(d->key_count) +
             static_cast<std::size_t>(KEY_SEG_IMAGE) * static_cast<std::size_t>(d->seg_count) +
             static_cast<std::size_t>(FKEY_DEF_IMAGE) * static_cast<std::size_t>(d->fkey_count) + d->names_size);
  uint8_t* p = rec.data() + at;
  for (int32_t i = 0; i < d->key_count; ++i, p += KEY_DEF_IMAGE) key_def_image_write(d->keys[i], p);
  for (int32_t i = 0; i < d->seg_count; ++i, p += KEY_SEG_IMAGE) key_seg_image_write(d->segs[i], p);
  for (int32_t i = 0; i < d->fkey_count; ++i, p += FKEY_DEF_IMAGE) fkey_def_image_write(d->fkeys[i], p);
  if (d->names_size > 0) std::memcpy(p, d->names, d->names_size);
  d->names_given = 0;
  uint8_t key[5];
  key_pack4(key, d->number);
  if (rec.empty()) return io(app, 8, key, nullptr, 0, KTF_DELETE, snap);
  return io(app, 8, key, rec.data(), static_cast<int32_t>(rec.size()), KTF_WRITE, snap);
}

void release_detail(SECTION_APP& app, DSRC_DEF* d) {
  if (!d) return;
  const bool cached = app.per_app || app.closing;
  APP_LOCK guard(app);
  if (d->use_count <= 0) {
    d->use_count = 0;
    return;
  }
  if (--d->use_count > 0) return;
  d->names_given = 0;
  // Fields and 40-byte rows taken from the cache belong to it; a detail
  // read on its own (another sharing condition) frees everything. The
  // item is found by the fields held: the item of an application that is
  // gone still counts its users down.
  if (cached && d->fields && field_cache().release_fields(static_cast<int32_t>(d->number), d->fields)) {
    d->fields = nullptr;
    d->fkeys = nullptr;
  }
  detail_free(d);
}

}  // namespace section_io
