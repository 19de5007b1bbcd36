// The record cycle of a data view: cursor define, open, close and release,
// the key operation, fetch and get-again with ranges and read locks, and
// the writes with the lock step. Each is an operation letter of fm_exec.
#pragma once

#include <cstdint>

#include "fm/ctx/fm_ctx.h"
#include "fm/ctx/range_filter.h"
#include "fm/def/short_copy.h"

int32_t fm_cursor_define(FM_CTX& ctx, FM_OPREC* rec);   // 'b'
int32_t fm_cursor_release(FM_CTX& ctx, FM_OPREC* rec);  // 'e'
int32_t fm_cursor_open(FM_CTX& ctx, FM_OPREC* rec);     // 'o'
int32_t fm_cursor_close(FM_CTX& ctx, FM_OPREC* rec);    // 'c'
int32_t fm_key_op(FM_CTX& ctx, FM_OPREC* rec);          // 'k'
int32_t fm_fetch_next(FM_CTX& ctx, FM_OPREC* rec);      // 'F'
int32_t fm_get_again(FM_CTX& ctx, FM_OPREC* rec);       // 'G'
int32_t fm_insert(FM_CTX& ctx, FM_OPREC* rec);          // 'I'
int32_t fm_update(FM_CTX& ctx, FM_OPREC* rec);          // 'U'
int32_t fm_delete(FM_CTX& ctx, FM_OPREC* rec);          // 'D'
int32_t fm_lock_step(FM_CTX& ctx, FM_OPREC* rec);       // 'u'

// 'k' checks the record's key values in the database: the record asks for
// it (option 4) and its table's database allows it (option flag 0x4). 'k'
// answers 0 without a check otherwise.
bool fm_key_check_on(FM_CTX& ctx, FM_OPREC* rec);
// The view's records are locked when read (set by 'b'): the engine runs
// multi-user and the view's file is open with write access and write share.
int view_lock_records(FM_CTX& ctx, const FM_OPREC* rec);
// The view is kept in the record cache: a cache handle, a plain or joined
// cursor, and option 11 of options 2 clear.
inline bool view_cached(const FM_OPREC* rec, const FM_CURSOR* cur) {
  return rec->cache_handle >= 0 && cur && (cur->kind == CUR_PLAIN || cur->kind == CUR_JOIN_LEADER) &&
         !rec->options2.is_flag_set(OPT2_NO_CACHE);
}

// What 'o' does before the gateway's open, for single and joined views:
// the record's start position, BLOB count, option 8, fetch mode and
// segment values into the cursor, the view record's area built;
// *lock is the lock decision. The lock bit to call the open with (0 when
// the records are read again under lock, the entry's re-read flag set).
int cursor_open_prepare(FM_CTX& ctx, FM_OPREC* rec, FM_CURSOR* cur, FM_CURSOR_ENTRY* entry, int* lock);
// Frees a cursor's view-record area (FM_VIEW_AREA), if any.
void view_area_free(FM_CURSOR* cur);

// The record's converted marks cleared before a record is read into it.
[[gnu::always_inline]] inline void converted_clear(FM_OPREC* rec) {
  if (rec->converted && rec->field_count > 0)
    short_copy::fill(rec->converted, 0, static_cast<std::size_t>(rec->field_count));
}

// Value conversions between the view's values and the cursor's stored
// record. filled: the gateway wrote the fields of a direct form into the
// view's values itself (conv_direct_arm), which are only marked converted.
void values_from_storage(FM_CTX& ctx, FM_OPREC* rec, FM_CURSOR* cur, bool filled = false);
void values_to_storage(FM_CTX& ctx, FM_OPREC* rec, FM_CURSOR* cur, const uint8_t* values, uint8_t* buffer);
void seg_values_to_storage(FM_CTX& ctx, FM_OPREC* rec, FM_CURSOR* cur);
// BLOB fields: the record's BLOB values given to the cursor as descriptors
// (the stored form); the data the gateway's BLOB read handed in the
// descriptors copied into the record's BLOB values; the record's BLOB
// values freed and cleared.
void blob_slots_to_cursor(FM_OPREC* rec, FM_CURSOR* cur);
void blobs_from_cursor(FM_OPREC* rec, FM_CURSOR* cur);
void blob_slots_clear(FM_OPREC* rec);

// The rounds of a fetch until a record is accepted, for single and joined
// views. Each round: steps.before(); under an engine lock the table-level
// lock (steps.table_lock(1)); steps.read() (a record locked by another user
// is read with its values and not locked); steps.convert() and the range
// filter; a rejected record the gateway locked is unlocked (steps.unlock());
// an accepted one under an engine lock is locked in the lock file
// (steps.engine_lock(), true when granted); the table-level lock released
// (steps.table_lock(2)); an accepted record's BLOB data read
// (steps.blobs()). Without STEPS::ranged() the caller found the range
// inactive, and every record read is accepted. The status: 60 when the
// scan ends (the position's valid word set), 22 when the record was read
// but not locked.
template <class STEPS>
[[gnu::always_inline]] inline int32_t fetch_rounds(FM_CTX& ctx, FM_OPREC* rec, int lock, bool engine, STEPS& steps) {
  bool lock_failed = false;
  int32_t st = 0;
  for (;;) {
    steps.before();
    const bool gate = engine && steps.table_lock(1);
    st = steps.read();
    if (lock && (st == 1 || st == 22)) {
      st = 0;
      lock_failed = true;
    }
    int accepted = 0, stop = 0;
    if (st == 0) {
      steps.convert();
      accepted = STEPS::ranged() ? range_filter(ctx, rec, &stop) : 1;
      if (!accepted && lock && !engine && !lock_failed) steps.unlock();
      if (accepted && engine && !lock_failed && (!gate || !steps.engine_lock())) lock_failed = true;
    }
    if (gate) steps.table_lock(2);
    if (st == 0 && accepted) {
      st = steps.blobs();
      break;
    }
    if (st != 0) break;
    lock_failed = false;
    if (stop) {
      st = 60;
      break;
    }
  }
  if (st == 60 && rec->position) rec->position->is_null = 1;
  if (st == 0 && lock_failed) st = 22;
  return st;
}

