// Cursor operations, fetch with ranges and read locks, writes and the lock step.
#include "fm/cycle/record_ops.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/core/blob.h"
#include "base/core/byte_codec.h"
#include "base/core/memory.h"
#include "fm/ctx/datafile.h"
#include "fm/ctx/dbms_start.h"
#include "fm/def/dsrc_options.h"
#include "fm/ctx/fm_cycle.h"
#include "fm/txn/trans.h"
#include "fm/txn/rec_cache.h"
#include "fm/cycle/join_ops.h"
#include "fm/cycle/record_defer.h"
#include "fm/cycle/record_locks.h"
#include "fm/def/conv_plan.h"
#include "fm/def/short_copy.h"
#include "fm/def/stor_conv.h"
#include "fm/fm_services.h"
#include "fm/ibuf/ibuf.h"
#include "fm/remote/remote_face.h"
#include "fm/txn/lockfile.h"
#include "settings/env_context.h"
#include "settings/env_record.h"

namespace {

// What every operation starts with.
struct RESOLVED {
  FM_CURSOR* cur = nullptr;
  FM_CURSOR_ENTRY* entry = nullptr;
  FILE_SLOT* slot = nullptr;
  DB_GATEWAY* g = nullptr;
  const DB_GATEWAY_A* s = nullptr;
  const DSRC_DEF* def = nullptr;
};

// 0, or 23 (no cursor), 11 (no interface-A gateway). A table on a remote
// server goes through the server's face. leader_stop: a joined view's
// leader is resolved no further than its cursor (its reads resolve their
// own members and gateway).
[[gnu::always_inline]] inline int32_t resolve(FM_CTX& ctx, FM_OPREC* rec, RESOLVED* r, bool leader_stop = false) {
  ctx.error_words[0] = ctx.error_words[1] = 0;
  FM_OPEN_FILE* ofr = rec ? rec->open_table : nullptr;
  if (!ofr || !ofr->def) return 23;
  r->def = ofr->def;
  r->cur = fm_cursor_of(ctx, rec);
  if (!r->cur) return 23;
  if (leader_stop && r->cur->kind == CUR_JOIN_LEADER) return 0;
  r->entry = &ctx.cursor_entries[rec->cursor_index];
  if (ofr->slot >= 0 && ofr->slot < ctx.file_slot_count && ctx.file_slots[ofr->slot].in_use) {
    r->slot = &ctx.file_slots[ofr->slot];
  }
  r->g = r->slot && r->slot->server_type != 0 ? remote_gateway(ctx, r->slot->server) : fm_gateway_a(ctx, r->def->dbms);
  if (!r->g) return 11;
  r->s = gw_slots_a(r->g);
  return 0;
}

using SLOT = int32_t (*)(DB_GATEWAY*, FM_CURSOR*);

// Calls a cursor slot with bit 7 as the caller decides; the bit is restored.
int32_t call(const RESOLVED& r, SLOT fn, int lock) {
  if (!fn) return 11;
  const bool had = r.cur->options.is_flag_set(CUR_LOCK);
  if (lock)
    r.cur->options.set_flag(CUR_LOCK);
  else
    r.cur->options.reset_flag(CUR_LOCK);
  const int32_t st = fn(r.g, r.cur);
  if (had)
    r.cur->options.set_flag(CUR_LOCK);
  else
    r.cur->options.reset_flag(CUR_LOCK);
  return st;
}

const FLD_DEF* view_field(const FM_OPREC* rec, const DSRC_DEF* def, int32_t i) {
  const int32_t pos = rec->field_list ? rec->field_list[i] : i;
  return def->fields && pos >= 0 && pos < def->field_count ? def->fields + pos : nullptr;
}

bool multi_user() {
  const ENV_RECORD* env = env_current() ? env_current() : env_main();
  return env && env->k.multi_user;
}

bool position_valid_set(const FM_OPREC* rec) { return rec->position && rec->position->is_null != 0; }

void copy_changed(FM_OPREC* rec, FM_CURSOR* cur) {
  if (rec->changed && cur->changed && rec->field_count > 0)
    std::memcpy(cur->changed, rec->changed, static_cast<std::size_t>(rec->field_count));
}

// The NULL flags between the record and its cursor (to_cursor: before a
// write; else after a read).
void copy_nulls(FM_OPREC* rec, FM_CURSOR* cur, bool to_cursor) {
  if (!rec->nulls || !cur->nulls || rec->field_count <= 0) return;
  const std::size_t n = static_cast<std::size_t>(std::min(rec->field_count, cur->field_count));
  if (to_cursor)
    std::memcpy(cur->nulls, rec->nulls, n);
  else
    std::memcpy(rec->nulls, cur->nulls, n);
}

// The record as read goes into the cursor for the gateway's change check:
// its values in storage form and its null flags. A write without it
// checks nothing (the cursor's check letter is 'N' for that call).
struct CHECK_SCOPE {
  FM_CURSOR* cur;
  uint8_t letter;
  CHECK_SCOPE(FM_CTX& ctx, FM_OPREC* rec, FM_CURSOR* c) : cur(c), letter(c->check_letter) {
    if (!rec->before) {
      c->check_letter = 'N';
      return;
    }
    values_to_storage(ctx, rec, c, rec->before, c->before);
    if (c->before_flags && c->field_count > 0) {
      const std::size_t n = static_cast<std::size_t>(c->field_count);
      if (rec->before_flags && rec->field_count >= c->field_count)
        std::memcpy(c->before_flags, rec->before_flags, n);
      else
        std::memset(c->before_flags, 0, n);
    }
  }
  ~CHECK_SCOPE() { cur->check_letter = letter; }
  CHECK_SCOPE(const CHECK_SCOPE&) = delete;
  CHECK_SCOPE& operator=(const CHECK_SCOPE&) = delete;
};

// The first current lock position equal to old becomes now.
void lock_position_move(FM_OPREC* rec, const VAL_BUF* old, const VAL_BUF* now) {
  for (int i = 0; i < 2; ++i)
    if (VAL_BUF::equal(&rec->lock_positions[i], old)) {
      VAL_BUF::assign(&rec->lock_positions[i], now);
      return;
    }
}

// A record read under an engine lock: the lock file's lock, then the
// gateway's by reading the record again with bit 7. False when either was
// refused (the lock file's lock is given back).
bool engine_fetch_lock(FM_CTX& ctx, FM_OPREC* rec, const RESOLVED& r) {
  if (!record_lock_take(ctx, rec)) return false;
  const int32_t st = call(r, r.s->fetch_step, 1);
  if (st == 0) {
    values_from_storage(ctx, rec, r.cur);
    return true;
  }
  if (st == 1) call(r, r.s->fetch_step2, 1);
  record_lock_release(ctx, rec);
  return false;
}

// 'u' on a record under an engine lock: released in the lock file under the
// table-level lock, then at the gateway when the view runs outside the
// transaction records.
int32_t engine_lock_step(FM_CTX& ctx, FM_OPREC* rec, const RESOLVED& r) {
  const int gate = record_lock_table(ctx, rec, 1);
  const int released = record_lock_release(ctx, rec);
  int32_t st = 0;
  if (released && rec->options2.is_flag_set(OPT2_NO_TRANS)) {
    st = call(r, r.s->fetch_step2, 1);
    if (st == 14) st = 0;
  }
  if (gate) record_lock_table(ctx, rec, 2);
  return released ? st : 14;
}

// A get-again of a view with a deferred list: the database's record (st
// from its read) overlaid by the pending changes of its position. A
// pending insert is read from the list alone; a pending delete gives 60.
int32_t defer_read_again(FM_CTX& ctx, FM_OPREC* rec, const RESOLVED& r, FM_DEFER& list, int32_t st) {
  if (st != 0 && st != 1 && st != 60) return st;
  if (st == 0 || st == 1) {
    converted_clear(rec);
    values_from_storage(ctx, rec, r.cur);
  }
  const int32_t pending = defer_get_again(list, rec);
  if (pending == 47) return 60;
  return pending == 0 && st == 60 ? 0 : st;
}

bool is_blob(const FLD_DEF* f) { return f && f->storage == STOR_BLOB; }

// A BLOB value of the record's values area (which need not be aligned for
// the record) read into a local record, and written back.
BLOB_TYPE blob_get(const uint8_t* at) {
  BLOB_TYPE b;
  std::memcpy(static_cast<void*>(&b), at, sizeof b);
  return b;
}
void blob_put(uint8_t* at, const BLOB_TYPE& b) { std::memcpy(at, static_cast<const void*>(&b), sizeof b); }

// The slot of view field i in a values area when the field is a BLOB whose
// slot holds a BLOB record; else null.
uint8_t* blob_slot(const FM_OPREC* rec, uint8_t* values, int32_t i) {
  if (!values || !is_blob(view_field(rec, rec->open_table->def, i))) return nullptr;
  return rec->slots[i].size >= static_cast<int32_t>(sizeof(BLOB_TYPE)) ? values + rec->slots[i].offset : nullptr;
}

}  // namespace

// ---- BLOB fields ----

void blob_slots_to_cursor(FM_OPREC* rec, FM_CURSOR* cur) {
  if (rec->blob_count <= 0 || !cur->values || !cur->field_ofs) return;
  const DSRC_DEF* def = rec->open_table->def;
  STOR_CONV& conv = stor_conv_thread();
  for (int32_t i = 0; i < rec->field_count && i < cur->field_count; ++i) {
    const uint8_t* at = blob_slot(rec, rec->values, i);
    if (!at) continue;
    const BLOB_TYPE b = blob_get(at);
    fld_to_storage(conv, view_field(rec, def, i), cur->values + cur->field_ofs[i].offset, &b);
  }
}

void blobs_from_cursor(FM_OPREC* rec, FM_CURSOR* cur) {
  if (rec->blob_count <= 0 || !cur->values || !cur->field_ofs) return;
  const DSRC_DEF* def = rec->open_table->def;
  STOR_CONV& conv = stor_conv_thread();
  for (int32_t i = 0; i < rec->field_count && i < cur->field_count; ++i) {
    uint8_t* at = blob_slot(rec, rec->values, i);
    if (!at) continue;
    const uint8_t* p = cur->values + cur->field_ofs[i].offset;
    const uint32_t n = bytes::get_le32(p);
    const auto* data = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(bytes::get_le64(p + 16)));
    BLOB_TYPE b = blob_get(at);
    fld_from_storage(conv, view_field(rec, def, i), p, &b);  // the keys and kinds
    if (data != b.data) {
      b.length = data ? n : 0;
      blob_alloc_data(&b);
      if (b.length) std::memcpy(b.data, data, b.length);
    }
    blob_put(at, b);
  }
}

void blob_slots_clear(FM_OPREC* rec) {
  if (rec->blob_count <= 0 || !rec->values) return;
  for (int32_t i = 0; i < rec->field_count; ++i) {
    uint8_t* at = blob_slot(rec, rec->values, i);
    if (!at) continue;
    BLOB_TYPE b = blob_get(at);
    blob_free_data(&b, 1);
    blob_put(at, BLOB_TYPE());
  }
}

namespace {

// BLOB fields travel as descriptors only to a gateway with the BLOB read
// (slot 30): it reads and writes the data they point at.
bool blob_gateway(const RESOLVED& r, const FM_OPREC* rec) { return rec->blob_count > 0 && r.s->cursor_op; }

// Reads the BLOB data of the record just read (slot 30) into the record's
// BLOB values: 0, or the gateway's status. A gateway without the slot
// (the interface-B record buffers) has no BLOB read step.
int32_t blob_read(const RESOLVED& r, FM_OPREC* rec, int lock) {
  if (!blob_gateway(r, rec)) return 0;
  blob_slots_to_cursor(rec, r.cur);
  const int32_t st = call(r, r.s->cursor_op, lock);
  if (st == 0) blobs_from_cursor(rec, r.cur);
  return st;
}

}  // namespace

// ---- conversions ----

namespace {

// The changed and NULL flags of a record read, from its cursor. A few
// bytes a field: copied in place rather than by a call, once per record read.
[[gnu::always_inline]] inline void flags_from_cursor(FM_OPREC* rec, FM_CURSOR* cur) {
  if (rec->changed && cur->changed && rec->field_count > 0)
    short_copy::move(rec->changed, cur->changed, static_cast<std::size_t>(rec->field_count));
  copy_nulls(rec, cur, false);
}

// values_from_storage, inlined into the fetch.
[[gnu::always_inline]] inline void values_read(FM_OPREC* rec, FM_CURSOR* cur, bool filled) {
  flags_from_cursor(rec, cur);
  // A direct fill's plan was made current when it was handed out.
  const FM_CONV_PLAN& plan = filled ? *cur->conv_plan : conv_plan_of(cur, rec);
  conv_plan_run(plan, cur->values, rec->values, rec->converted, filled);
}

}  // namespace

void values_from_storage(FM_CTX&, FM_OPREC* rec, FM_CURSOR* cur, bool filled) { values_read(rec, cur, filled); }

void values_to_storage(FM_CTX&, FM_OPREC* rec, FM_CURSOR* cur, const uint8_t* values, uint8_t* buffer) {
  const DSRC_DEF* def = rec->open_table->def;
  STOR_CONV& conv = stor_conv_thread();
  for (int32_t i = 0; i < rec->field_count; ++i) {
    const FLD_DEF* f = view_field(rec, def, i);
    if (!f || !cur->field_ofs || f->storage == STOR_BLOB) continue;
    fld_to_storage_quick(conv, f, buffer + cur->field_ofs[i].offset, values + rec->slots[i].offset);
  }
}

void seg_values_to_storage(FM_CTX&, FM_OPREC* rec, FM_CURSOR* cur) {
  const DSRC_DEF* def = rec->open_table->def;
  if (!cur->seg_values || !rec->seg_values) return;
  STOR_CONV& conv = stor_conv_thread();
  for (int32_t i = 0; i < cur->seg_count && i < rec->seg_count; ++i) {
    const FM_SEG_ITEM& it = rec->segs[i];
    const FLD_DEF* f = it.field >= 0 && it.field < rec->field_count ? view_field(rec, def, it.field) : nullptr;
    if (!f) continue;
    cur->segs[i] = it;
    std::memcpy(cur->seg_values[i].flags, rec->seg_values[i].flags, 4);
    if (it.low_kind && rec->seg_values[i].low && cur->seg_values[i].low)
      fld_to_storage(conv, f, cur->seg_values[i].low, rec->seg_values[i].low);
    if (it.high_flag && rec->seg_values[i].high && cur->seg_values[i].high)
      fld_to_storage(conv, f, cur->seg_values[i].high, rec->seg_values[i].high);
  }
}

// ---- cursors ----

namespace {

// The BLOB field descriptors of a cursor's stored record: (offset, length,
// data) per BLOB field.
struct BLOB_AT {
  int32_t offset;
  uint32_t length;
  const uint8_t* data;
};
std::vector<BLOB_AT> cursor_blobs(const FM_CURSOR* c) {
  std::vector<BLOB_AT> out;
  const DSRC_DEF* def = c->open_table ? c->open_table->def : nullptr;
  if (!def || !c->field_ofs || !c->values) return out;
  for (int32_t i = 0; i < c->field_count; ++i) {
    const int32_t pos = c->field_list ? c->field_list[i] : i;
    if (pos < 0 || pos >= def->field_count || !is_blob(def->fields + pos)) continue;
    const uint8_t* p = c->values + c->field_ofs[i].offset;
    const auto* data = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(bytes::get_le64(p + 16)));
    out.push_back({c->field_ofs[i].offset, data ? bytes::get_le32(p) : 0, data});
  }
  return out;
}

// Keeps a copy of the cursor's last record as the record's saved image:
// one block, the data of its BLOB fields after the record, their
// descriptors pointing there.
void saved_image_keep(FM_OPREC* rec, FM_CURSOR* c) {
  // The BLOB data as the record holds it (the gateway's may be gone).
  blob_slots_to_cursor(rec, c);
  const std::vector<BLOB_AT> blobs = cursor_blobs(c);
  int64_t size = c->rec_len;
  for (const BLOB_AT& b : blobs) size += b.length;
  mem_release(rec->saved_image);
  rec->saved_image = nullptr;
  if (size > INT32_MAX) return;  // too large to keep
  uint8_t* image = static_cast<uint8_t*>(mem_zalloc(static_cast<int32_t>(size)));
  std::memcpy(image, c->values, static_cast<std::size_t>(c->rec_len));
  uint8_t* tail = image + c->rec_len;
  for (const BLOB_AT& b : blobs) {
    uint8_t* d = image + b.offset;
    bytes::put_le32(d, b.length);
    bytes::put_le64(d + 16, b.length ? static_cast<uint64_t>(reinterpret_cast<uintptr_t>(tail)) : 0);
    if (b.length) std::memcpy(tail, b.data, b.length);
    tail += b.length;
  }
  rec->saved_image = image;
}

// The view record's area for a cursor without SQL text (built at open,
// freed at close).
void view_area_build(FM_OPREC* rec, FM_CURSOR* c) {
  view_area_free(c);
  const auto* vr = static_cast<const FM_VIEW_RECORD*>(rec->view_record);
  if (!vr || !vr->def || c->sql_text) return;
  const DSRC_DEF* def = vr->def;
  const int32_t n = def->field_count > 0 && def->fields ? def->field_count : 0;
  int64_t total = 0;
  for (int32_t i = 0; i < n; ++i) total += fld_def_stored_len(def->fields + i);
  const int64_t head = static_cast<int64_t>(sizeof(FM_VIEW_AREA)) + static_cast<int64_t>(sizeof(FM_FIELD_OFS)) * n;
  if (head + total > INT32_MAX) return;
  auto* area = static_cast<FM_VIEW_AREA*>(mem_zalloc(static_cast<int32_t>(head + total)));
  area->field_count = n;
  area->length = static_cast<int32_t>(total);
  area->fields = reinterpret_cast<FM_FIELD_OFS*>(area + 1);
  area->data = reinterpret_cast<uint8_t*>(area) + head;
  int32_t at = 0;
  for (int32_t i = 0; i < n; ++i) {
    area->fields[i].offset = at;
    area->fields[i].length = fld_def_stored_len(def->fields + i);
    at += area->fields[i].length;
  }
  c->blob_area = reinterpret_cast<uint8_t*>(area);
}

}  // namespace

void view_area_free(FM_CURSOR* c) {
  mem_release(c->blob_area);
  c->blob_area = nullptr;
}

int view_lock_records(FM_CTX& ctx, const FM_OPREC* rec) {
  const FM_OPEN_FILE* ofr = rec ? rec->open_table : nullptr;
  if (!multi_user() || !ofr || ofr->slot < 0 || ofr->slot >= ctx.file_slot_count) return 0;
  const FILE_SLOT& slot = ctx.file_slots[ofr->slot];
  if (!slot.in_use || slot.open_depth <= 0) return 0;
  const FM_ACCESS& a = slot.access_stack[slot.open_depth - 1];
  return a.access == 'W' && a.share == 'W' ? 1 : 0;
}

int32_t fm_cursor_define(FM_CTX& ctx, FM_OPREC* rec) {
  if (join_leader(ctx, rec)) return join_cursor_define(ctx, rec);
  RESOLVED r;
  int32_t st = resolve(ctx, rec, &r);
  if (st) return st;
  r.entry->lock_records = view_lock_records(ctx, rec);
  FM_CURSOR* c = r.cur;
  if (c->kind == CUR_PLAIN)
    fm_cursor_buffers_take(ctx, c, c->rec_len, c->field_count);
  else if (c->kind != CUR_JOIN_MEMBER && c->kind != CUR_JOIN_FIRST && c->kind != CUR_JOIN_OUTER)
    fm_cursor_buffers_alloc(c, c->rec_len, c->field_count);
  c->position = rec->position;
  return call(r, r.s->cursor_define, c->options.is_flag_set(CUR_LOCK));
}

int32_t fm_cursor_release(FM_CTX& ctx, FM_OPREC* rec) {
  if (join_leader(ctx, rec)) return join_cursor_release(ctx, rec);
  RESOLVED r;
  int32_t st = resolve(ctx, rec, &r);
  if (st) return st;
  FM_CURSOR* c = r.cur;
  c->blob_count = rec->blob_count;
  if (blob_gateway(r, rec)) blob_slots_to_cursor(rec, c);
  st = call(r, r.s->cursor_release, c->options.is_flag_set(CUR_LOCK));
  view_area_free(c);
  if (c->kind == CUR_PLAIN)
    fm_cursor_buffers_give(ctx, c);
  else
    fm_cursor_buffers_free(c);
  blob_slots_clear(rec);
  return st;
}

int cursor_open_prepare(FM_CTX& ctx, FM_OPREC* rec, FM_CURSOR* c, FM_CURSOR_ENTRY* entry, int* lock) {
  *lock = entry->lock_records && rec->options.is_flag_set(OPT_LOCK);
  if (rec->position) rec->position->is_null = 0;
  if (rec->options.is_flag_set(OPT_START_POS)) {
    VAL_BUF::assign(&c->start_position, &rec->start_position);
    c->options.set_flag(CUR_START_POS);
  } else {
    c->options.reset_flag(CUR_START_POS);
  }
  c->blob_count = rec->blob_count;
  if (rec->options.is_flag_set(OPT_8))
    c->options.set_flag(CUR_8);
  else
    c->options.reset_flag(CUR_8);
  c->fetch_mode = rec->fetch_mode;
  c->sql_cond = rec->sql_cond;
  seg_values_to_storage(ctx, rec, c);
  view_area_build(rec, c);
  // A DBMS that cannot lock while it scans reads the records again under lock.
  const DBMS_ENTRY* e = dbms_entry(rec->open_table->def->dbms);
  const bool in_trans = fm_trans_active(ctx, 0) != 0;
  if (*lock && (((e->capabilities & 0x80) == 0 && !in_trans && !rec->options.is_flag_set(OPT_ONE_RECORD)) ||
                (e->capabilities & 0x100))) {
    entry->reread = 1;
    return 0;
  }
  return *lock;
}

int32_t fm_cursor_open(FM_CTX& ctx, FM_OPREC* rec) {
  if (join_leader(ctx, rec)) return join_cursor_open(ctx, rec);
  RESOLVED r;
  int32_t st = resolve(ctx, rec, &r);
  if (st) return st;
  FM_CURSOR* c = r.cur;
  conv_plan_drop(c);
  int lock = 0;
  const int call_lock = cursor_open_prepare(ctx, rec, c, r.entry, &lock);
  st = call(r, r.s->cursor_open, call_lock);
  if (st == 0 && view_cached(rec, c)) rec_cache_fetch(ctx, rec, 1);
  if (st == 0)
    if (FM_DEFER* list = record_defer_list(ctx, rec)) st = defer_cursor_open(*list, rec);
  return st;
}

int32_t fm_cursor_close(FM_CTX& ctx, FM_OPREC* rec) {
  if (join_leader(ctx, rec)) return join_cursor_close(ctx, rec);
  RESOLVED r;
  int32_t st = resolve(ctx, rec, &r);
  if (st) return st;
  st = call(r, r.s->cursor_close, r.cur->options.is_flag_set(CUR_LOCK));
  view_area_free(r.cur);
  if (FM_DEFER* list = record_defer_list(ctx, rec)) defer_cursor_close(*list, rec);
  rec->trans_slot = -1;  // no view in a list now
  r.cur->options.reset_flag(CUR_15);
  rec->options.reset_flag(OPT_15);
  // A one-record view keeps the image of its last record.
  FM_CURSOR* c = r.cur;
  if (rec->options.is_flag_set(OPT_ONE_RECORD) && !rec->options.is_flag_set(OPT_NO_CACHE) && rec->fetch_mode == 1 &&
      c->values && c->rec_len > 0)
    saved_image_keep(rec, c);
  r.entry->reread = 0;
  return st;
}

bool fm_key_check_on(FM_CTX& ctx, FM_OPREC* rec) {
  if (join_leader(ctx, rec) || !rec->options.is_flag_set(OPT_KEY_OP)) return false;
  RESOLVED r;
  if (resolve(ctx, rec, &r)) return false;
  return r.slot && (r.slot->db.flags & DB_CHECK_KEY);
}

int32_t fm_key_op(FM_CTX& ctx, FM_OPREC* rec) {
  if (join_leader(ctx, rec)) return 23;  // a joined view is read only
  RESOLVED r;
  int32_t st = resolve(ctx, rec, &r);
  if (st) return st;
  const uint32_t flags = r.slot ? r.slot->db.flags : 0;
  if (!(flags & DB_CHECK_KEY) || !rec->options.is_flag_set(OPT_KEY_OP)) return 0;
  copy_changed(rec, r.cur);
  values_to_storage(ctx, rec, r.cur, rec->values, r.cur->values);
  const uint8_t key = r.cur->key_index;
  r.cur->key_index = rec->key_index;
  r.cur->position = rec->position;
  st = call(r, r.s->get_again, 0);
  r.cur->key_index = key;
  return st;
}

// ---- fetch ----

namespace {

// A fetch that is one plain read: a plain cursor's view without a deferred
// list, a lock, the record cache, a read again under lock, a one-record
// image, BLOB fields to read or an active range. Checked at every fetch
// (each is a word of the record or its entry).
bool plain_fetch_fits(const FM_CTX& ctx, const FM_OPREC* rec, const RESOLVED& r, int lock) {
  return r.cur->kind == CUR_PLAIN && !lock && !r.entry->reread && !rec->range_active &&
         !rec->options.is_flag_set(OPT_ONE_RECORD) && !record_fetch_may_defer(ctx, rec) && !view_cached(rec, r.cur) &&
         !blob_gateway(r, rec);
}

// The steps of fetch_rounds for a single view. A plain read, whose row is
// converted whenever it is read, lets the gateway write the fields of a
// direct form into the view's values itself: not under a lock (the row may
// be read again), nor for a one-record view (its image is the cursor's
// stored record). PLAIN: a fetch that plain_fetch_fits, whose round has no
// lock, BLOB read or read again, and so none of their steps.
template <bool PLAIN>
struct FETCH_STEPS {
  static constexpr bool ranged() { return !PLAIN; }
  FM_CTX& ctx;
  FM_OPREC* rec;
  const RESOLVED& r;
  int lock;
  bool engine;
  bool filled = false;
  [[gnu::always_inline]] void before() {
    if (!PLAIN && blob_gateway(r, rec)) blob_slots_to_cursor(rec, r.cur);
    converted_clear(rec);
  }
  int table_lock(int mode) { return record_lock_table(ctx, rec, mode); }
  [[gnu::always_inline]] int32_t read() {
    FM_DIRECT_FILL* d = PLAIN || (!lock && !r.entry->reread && r.cur->kind == CUR_PLAIN &&
                                  !rec->options.is_flag_set(OPT_ONE_RECORD))
                            ? conv_direct_arm(r.cur, rec)
                            : nullptr;
    int32_t st = call(r, r.s->fetch, lock && !engine);
    r.cur->direct = nullptr;
    filled = d && d->filled && st == 0;
    if (!PLAIN && st == 0 && !engine && r.entry->reread && rec->field_count > 0 &&
        rec->options2.is_flag_set(OPT2_NO_TRANS)) {
      st = call(r, r.s->fetch_step, 1);
      if (st == 1) st = 22;
    }
    if (st == 0 && r.cur->options.is_flag_set(CUR_CHANGED)) {
      rec->options.set_flag(OPT_CHANGED);
      // The gateway's record stands: a one-record view's saved image no
      // longer shows it and is dropped, never copied over the new values.
      mem_release(rec->saved_image);
      rec->saved_image = nullptr;
    }
    return st;
  }
  [[gnu::always_inline]] void convert() { values_read(rec, r.cur, filled); }
  void unlock() { call(r, r.s->fetch_step2, 1); }
  bool engine_lock() { return engine_fetch_lock(ctx, rec, r); }
  [[gnu::always_inline]] int32_t blobs() { return PLAIN ? 0 : blob_read(r, rec, lock); }
};

}  // namespace

int32_t fm_fetch_next(FM_CTX& ctx, FM_OPREC* rec) {
  RESOLVED r;
  int32_t st = resolve(ctx, rec, &r, true);
  // A joined view's leader reads through its statement.
  if (r.cur && r.cur->kind == CUR_JOIN_LEADER) return join_fetch_next(ctx, rec);
  if (st) return st;
  FM_CURSOR* c = r.cur;
  c->blob_count = rec->blob_count;
  c->options.reset_flag(CUR_CHANGED);
  rec->options.reset_flag(OPT_CHANGED);
  const int lock = r.entry->lock_records && rec->options.is_flag_set(OPT_LOCK);
  if (plain_fetch_fits(ctx, rec, r, lock)) {
    FETCH_STEPS<true> plain{ctx, rec, r, 0, false};
    return fetch_rounds(ctx, rec, 0, false, plain);
  }
  if (record_defer_fetch(ctx, rec, fm_fetch_next, &st)) return st;
  // Under an engine lock the gateway locks the record only after the lock
  // file granted it (engine_fetch_lock).
  const bool engine = lock && record_lock_engine(ctx, rec);
  const bool in_cache = view_cached(rec, c);
  if (in_cache && !lock) {
    st = rec_cache_fetch(ctx, rec, 0);
    if (st == 60 && rec->position) rec->position->is_null = 1;
    if (st >= 0) return st;
  }
  FETCH_STEPS<false> steps{ctx, rec, r, lock, engine};
  st = fetch_rounds(ctx, rec, lock, engine, steps);
  if (st == 0 && lock && !engine && rec->position) VAL_BUF::assign(&rec->lock_positions[0], rec->position);
  if (st == 0 && in_cache && !rec->options.is_flag_set(OPT_CHANGED) &&
      (c->kind == CUR_PLAIN || !rec->options.is_flag_set(OPT_NO_CONVERT)))
    rec_cache_put(ctx, rec, 1, 1);
  return st;
}

int32_t fm_get_again(FM_CTX& ctx, FM_OPREC* rec) {
  if (rec->field_count <= 0) return 0;
  if (join_leader(ctx, rec)) return join_get_again(ctx, rec);
  RESOLVED r;
  int32_t st = resolve(ctx, rec, &r);
  if (st) return st;
  const int lock = r.entry->lock_records && rec->options.is_flag_set(OPT_LOCK) && !position_valid_set(rec);
  if (position_valid_set(rec)) return 60;
  const bool in_cache = view_cached(rec, r.cur);
  if (in_cache && !lock && rec_cache_get(ctx, rec)) return 0;
  rec->options.reset_flag(OPT_NO_CONVERT);
  // The lock file first: refused, the record is not read.
  const bool engine = lock && record_lock_engine(ctx, rec);
  if (engine && !record_lock_take(ctx, rec)) return 1;
  if (blob_gateway(r, rec)) blob_slots_to_cursor(rec, r.cur);
  st = call(r, r.s->fetch_step, lock);
  if (engine && st != 0) record_lock_release(ctx, rec);
  if (FM_DEFER* list = record_defer_list(ctx, rec)) {
    st = defer_read_again(ctx, rec, r, *list, st);
    if (st != 60) return st;
    if (rec->position) rec->position->is_null = 1;
    return 47;
  }
  if (st == 60) {
    if (in_cache) rec_cache_remove(ctx, rec);
    if (rec->position) rec->position->is_null = 1;
    return 47;
  }
  if (st == 0 || st == 1) {
    converted_clear(rec);
    values_from_storage(ctx, rec, r.cur);
    if (const int32_t b = blob_read(r, rec, lock)) st = b;
  }
  if (st == 0 && in_cache) rec_cache_put(ctx, rec, 1, 1);
  return st;
}

// ---- writes ----

int32_t fm_insert(FM_CTX& ctx, FM_OPREC* rec) {
  if (join_leader(ctx, rec)) return 23;  // a joined view is read only
  RESOLVED r;
  int32_t st = resolve(ctx, rec, &r);
  if (st) return st;
  if (!rec->options.is_flag_set(OPT_INSERT)) return 23;
  if (FM_DEFER* list = record_defer_list(ctx, rec)) return defer_insert(*list, rec);
  values_to_storage(ctx, rec, r.cur, rec->values, r.cur->values);
  if (blob_gateway(r, rec)) blob_slots_to_cursor(rec, r.cur);
  copy_changed(rec, r.cur);
  copy_nulls(rec, r.cur, true);
  st = call(r, r.s->insert, 0);
  if (st == 44) {
    // Inserted with values of the DBMS's own.
    converted_clear(rec);
    values_from_storage(ctx, rec, r.cur);
    st = 0;
  }
  if (st == 0 && view_cached(rec, r.cur)) rec_cache_put(ctx, rec, 1, 0);
  return st;
}

int32_t fm_update(FM_CTX& ctx, FM_OPREC* rec) {
  if (join_leader(ctx, rec)) return 23;  // a joined view is read only
  RESOLVED r;
  int32_t st = resolve(ctx, rec, &r);
  if (st) return st;
  if (!rec->options.is_flag_set(OPT_UPDATE)) return 23;
  if (FM_DEFER* list = record_defer_list(ctx, rec)) return defer_update(*list, rec);
  VAL_BUF old{};
  VAL_BUF::setup(&old, rec->position ? rec->position->size : 0);
  if (rec->position) VAL_BUF::assign(&old, rec->position);
  values_to_storage(ctx, rec, r.cur, rec->values, r.cur->values);
  if (blob_gateway(r, rec)) blob_slots_to_cursor(rec, r.cur);
  const CHECK_SCOPE check(ctx, rec, r.cur);
  copy_changed(rec, r.cur);
  copy_nulls(rec, r.cur, true);
  st = call(r, r.s->update, r.cur->options.is_flag_set(CUR_LOCK));
  const bool moved = st == 0 && rec->position && !VAL_BUF::equal(&old, rec->position);
  if (moved) lock_position_move(rec, &old, rec->position);
  // The cached record follows the write.
  if (view_cached(rec, r.cur)) {
    if (st == 0 && moved) rec_cache_move(ctx, rec, &old, rec->position);
    else if (st == 0) rec_cache_put(ctx, rec, 1, 1);
    else if (st == 6) rec_cache_remove(ctx, rec);
  }
  VAL_BUF::free(&old);
  return st;
}

int32_t fm_delete(FM_CTX& ctx, FM_OPREC* rec) {
  if (join_leader(ctx, rec)) return 23;  // a joined view is read only
  RESOLVED r;
  int32_t st = resolve(ctx, rec, &r);
  if (st) return st;
  if (!rec->options.is_flag_set(OPT_DELETE)) return 23;
  if (FM_DEFER* list = record_defer_list(ctx, rec)) return defer_delete(*list, rec);
  const CHECK_SCOPE check(ctx, rec, r.cur);
  const bool locking = r.cur->options.is_flag_set(CUR_LOCK);
  st = call(r, r.s->remove, locking);
  // Under the lock manager's mode J a refused locked delete is a delete conflict.
  if (st == 1 && locking && lockfile_mode_j()) st = 58;
  if ((st == 0 || st == 6) && view_cached(rec, r.cur)) rec_cache_remove(ctx, rec);
  return st;
}

int32_t fm_lock_step(FM_CTX& ctx, FM_OPREC* rec) {
  if (join_leader(ctx, rec)) return join_lock_step(ctx, rec);
  RESOLVED r;
  int32_t st = resolve(ctx, rec, &r);
  if (st) return st;
  const int lock = r.entry->lock_records && rec->options.is_flag_set(OPT_LOCK) && !position_valid_set(rec);
  if (!lock) return 0;
  if (record_lock_engine(ctx, rec)) return engine_lock_step(ctx, rec, r);
  // The record's lock is released: at the gateway when the view runs
  // outside the transaction records.
  if (rec->position)
    for (VAL_BUF& p : rec->lock_positions)
      if (VAL_BUF::equal(&p, rec->position)) p.is_null = 1;
  if (!rec->options2.is_flag_set(OPT2_NO_TRANS)) return 0;
  st = call(r, r.s->fetch_step2, 1);
  return st == 14 ? 0 : st;
}
