// The record cache of a data view: records read are kept by position (and
// for a one-record view by key values), so that fetching one again does
// not go to the database. The entries belong to the data-layer context;
// transaction steps flag or empty them.
#pragma once

#include <cstdint>
#include <vector>

#include "fm/def/val_buf.h"

class FM_CTX;
struct FM_OPREC;

inline constexpr int32_t REC_CACHE_CHUNK = 20;

struct REC_KEY_SEG {
  int32_t length;   // the field's value size
  int32_t offset;   // of the value in the values area
  int32_t field;    // position in the view's field list
  char attribute;
};

struct REC_ITEM {
  uint8_t* values;  // copy of the values area
  uint8_t* flags;   // one byte per field, nonzero: null
  VAL_BUF position;
  int32_t stamp;
  uint8_t* members;       // joined view: each member's values area and flag bytes
  uint8_t* member_nulls;  // joined view: one per member, nonzero: no record
};

// Where a joined view's member keeps its part of an item.
struct REC_MEMBER {
  int32_t values_len;
  int32_t field_count;
  int32_t pos_size;
  int32_t offset;  // of its values in REC_ITEM::members; its flag bytes follow
};

struct REC_CACHE {
  std::vector<REC_ITEM*> chunks;   // REC_CACHE_CHUNK items each
  std::vector<REC_KEY_SEG> key_segs;
  std::vector<int32_t> by_pos;     // item numbers in position order (count used)
  std::vector<int32_t> by_key;     // keyed entries: in key order
  std::vector<int32_t> free_list;  // free item numbers; -1 marks a taken slot
  int32_t capacity = 0;
  int32_t count = 0;
  int32_t found = -1;
  int32_t stamp = 0;
  int32_t hits = 0;
  int32_t misses = 0;
  int32_t chunk_items = REC_CACHE_CHUNK;
  int32_t trans_flag = 0;
  int32_t field_count = 0;
  int32_t values_len = 0;
  int32_t pos_size = 0;
  int32_t in_use = 0;
  int32_t keyed = 0;
  int32_t answered = 0;  // the cursor's fetch was answered since its open
  const int32_t* trans_key = nullptr;  // the view's transaction key
  // A joined view: its members' records are kept with each item, and an
  // item is found by every member's position (one null byte and the
  // position per member, pos_size in all).
  int32_t joined = 0;
  int32_t join_count = 0;
  int32_t join_size = 0;
  std::vector<REC_MEMBER> members;
};

void rec_cache_init(FM_CTX& ctx);
void rec_cache_term(FM_CTX& ctx);
// Takes an entry for the view; its handle (also stored in the record).
int32_t rec_cache_open(FM_CTX& ctx, FM_OPREC* rec);
void rec_cache_close(FM_CTX& ctx, FM_OPREC* rec);
// Hits and hits + misses of an entry; 0 and 0 for a handle that names none.
void rec_cache_stats(FM_CTX& ctx, int32_t handle, int32_t* hits, int32_t* total);
void rec_cache_put(FM_CTX& ctx, FM_OPREC* rec, int mark, int refresh);
int rec_cache_get(FM_CTX& ctx, FM_OPREC* rec);
int rec_cache_find_key(FM_CTX& ctx, FM_OPREC* rec, int skip);
int rec_cache_has_found(FM_CTX& ctx, FM_OPREC* rec);
void rec_cache_load_found(FM_CTX& ctx, FM_OPREC* rec);
void rec_cache_refresh(FM_CTX& ctx, FM_OPREC* rec);
void rec_cache_remove(FM_CTX& ctx, FM_OPREC* rec);
void rec_cache_move(FM_CTX& ctx, FM_OPREC* rec, const VAL_BUF* old_pos, const VAL_BUF* new_pos);
// Operation 'H': 60 for handle -1, else the entry is emptied (0).
// A fetch of a one-record view (option 9) by its key values: 0 loaded
// from the cache, 60 for the fetch after such an answer, -1 not answered
// (the database is read). open: the view's cursor was opened, nothing is
// answered yet (-1).
int32_t rec_cache_fetch(FM_CTX& ctx, FM_OPREC* rec, int open);
int32_t rec_cache_reset(FM_CTX& ctx, int32_t handle);
void rec_cache_trans(FM_CTX& ctx, int type, int32_t key, int no_drop);
// The entry of a handle, or null.
REC_CACHE* rec_cache_entry(FM_CTX& ctx, int32_t handle);
