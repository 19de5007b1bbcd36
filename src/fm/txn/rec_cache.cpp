// Record cache entries: items in chunks of 20, ordered by position and by
// key values, with hit counters and the transaction flag.
#include "fm/txn/rec_cache.h"

#include <cstring>

#include "base/core/memory.h"
#include "fm/ctx/fm_ctx.h"
#include "fm/def/oprec.h"
#include "fm/def/stor_conv.h"
#include "fm/txn/txn_ctx.h"

namespace {

// Item numbers run on over the chunks: with 20 items per chunk, number 45 is item 5 of chunk 2.
// Adding a chunk moves no existing item, so a number kept in the lists or in found stays good
// while the entry grows.
REC_ITEM& item(REC_CACHE& c, int32_t n) {
  return c.chunks[static_cast<std::size_t>(n / c.chunk_items)][n % c.chunk_items];
}

// Maps place i of the view to the table's field definition, through the field list when there is
// one. The result is null without an open table or for a position outside the definition; store
// and load then copy the field like any other, and rec_cache_open takes it as attribute 'A'.
const FLD_DEF* view_field(const FM_OPREC* rec, int32_t i) {
  const DSRC_DEF* def = rec->open_table ? rec->open_table->def : nullptr;
  if (!def || !def->fields) return nullptr;
  const int32_t pos = rec->field_list ? rec->field_list[i] : i;
  return pos >= 0 && pos < def->field_count ? def->fields + pos : nullptr;
}

// The NULL flags an item keeps for a record: its own, else those of its
// image as read.
uint8_t* item_nulls(const FM_OPREC* rec) { return rec->nulls ? rec->nulls : rec->before_flags; }

// Makes room for chunk_items more records. The buffers are sized from the entry's lengths, so
// those must be final before the first call; a zero length for values or flags still allocates one
// byte.
void add_chunk(REC_CACHE& c) {
  auto* chunk = new REC_ITEM[static_cast<std::size_t>(c.chunk_items)];
  for (int32_t i = 0; i < c.chunk_items; ++i) {
    REC_ITEM& it = chunk[i];
    it.values = static_cast<uint8_t*>(mem_zalloc(c.values_len > 0 ? c.values_len : 1));
    it.flags = static_cast<uint8_t*>(mem_zalloc(c.field_count > 0 ? c.field_count : 1));
    it.position = VAL_BUF{};
    VAL_BUF::setup(&it.position, static_cast<uint32_t>(c.pos_size));
    it.stamp = 0;
    it.members = c.joined ? static_cast<uint8_t*>(mem_zalloc(c.join_size > 0 ? c.join_size : 1)) : nullptr;
    it.member_nulls = c.joined ? static_cast<uint8_t*>(mem_zalloc(c.join_count > 0 ? c.join_count : 1)) : nullptr;
  }
  c.chunks.push_back(chunk);
  const int32_t first = c.capacity;
  c.capacity += c.chunk_items;
  // Each order list has one slot per item, used or not, so an insertion of a free item always
  // finds room. Slots past count hold -1.
  c.by_pos.resize(static_cast<std::size_t>(c.capacity), -1);
  if (c.keyed) c.by_key.resize(static_cast<std::size_t>(c.capacity), -1);
  // Taken from the end: the first new item comes first.
  for (int32_t n = c.capacity - 1; n >= first; --n) c.free_list.push_back(n);
}

// Releases what add_chunk allocated, the buffers before the array that points to them. Fields such
// as found and the counters of hits stay as they were, so the callers reset or delete the entry
// afterwards.
void free_chunks(REC_CACHE& c) {
  for (REC_ITEM* chunk : c.chunks) {
    for (int32_t i = 0; i < c.chunk_items; ++i) {
      mem_release(chunk[i].values);
      mem_release(chunk[i].flags);
      mem_release(chunk[i].members);
      mem_release(chunk[i].member_nulls);
      VAL_BUF::free(&chunk[i].position);
    }
    delete[] chunk;
  }
  c.chunks.clear();
  c.by_pos.clear();
  c.by_key.clear();
  c.free_list.clear();
  c.capacity = c.count = 0;
}

// Gives a free item number, growing the entry when none is left. It has to run before list_insert,
// because a new chunk is also what lengthens the order lists. The item keeps its earlier contents
// until store fills it.
int32_t take_item(REC_CACHE& c) {
  while (!c.free_list.empty() && c.free_list.back() < 0) c.free_list.pop_back();
  if (c.free_list.empty()) add_chunk(c);
  const int32_t n = c.free_list.back();
  c.free_list.pop_back();
  return n;
}

// Forgets all records but keeps the chunks and their buffers for reuse, and leaves hits and misses
// alone. The free list is rebuilt in rising order, so with 20 items number 19 is the next one
// taken.
void empty_entry(REC_CACHE& c) {
  c.count = 0;
  c.found = -1;
  std::fill(c.by_pos.begin(), c.by_pos.end(), -1);
  std::fill(c.by_key.begin(), c.by_key.end(), -1);
  c.free_list.clear();
  for (int32_t n = 0; n < c.capacity; ++n) c.free_list.push_back(n);
}

// Binary search: 1 and the place when found, else 0 and the insertion point.
template <class CMP>
int search(const std::vector<int32_t>& list, int32_t count, CMP cmp, int32_t* at) {
  // The search is bounded by count, not by the list's size, since the slots beyond hold -1 and
  // name no item. cmp gives the listed item against the wanted one: for items 10, 20, 30 and
  // wanted 25, the middle gives -1 and lo becomes 2, then 30 gives 1 and hi becomes 1, so the
  // insertion point is 2.
  int32_t lo = 0, hi = count - 1;
  while (lo <= hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    const int r = cmp(list[static_cast<std::size_t>(mid)]);
    if (r == 0) {
      *at = mid;
      return 1;
    }
    if (r > 0)
      hi = mid - 1;
    else
      lo = mid + 1;
  }
  *at = lo;
  return 0;
}

// VAL_BUF::equal (0), VAL_BUF::greater (1), otherwise -1, in one pass.
int pos_cmp(REC_CACHE& c, int32_t n, const VAL_BUF* pos) {
  const VAL_BUF* p = &item(c, n).position;
  // A null position, or one of another size than the item's, never counts as found.
  if (p->is_null || pos->is_null || p->size != pos->size) return -1;
  if (p->tag != pos->tag) return p->tag > pos->tag ? 1 : -1;
  // Plain byte order is enough here: the order of by_pos serves the binary search alone, so it
  // need not follow any order of the database.
  const int r = std::memcmp(p->data(), pos->data(), p->size);
  return r == 0 ? 0 : (r > 0 ? 1 : -1);
}

int find_pos(REC_CACHE& c, const VAL_BUF* pos, int32_t* at) {
  return search(c.by_pos, c.count, [&](int32_t n) { return pos_cmp(c, n, pos); }, at);
}

// Compares an item with the key wanted by the record, segment by segment, the first difference
// deciding. The wanted values are the low values of the record's segments, not its values area, so
// a put files the item at the place those low values give.
int key_cmp(REC_CACHE& c, int32_t n, const FM_OPREC* rec) {
  REC_ITEM& it = item(c, n);
  for (std::size_t i = 0; i < c.key_segs.size(); ++i) {
    const REC_KEY_SEG& s = c.key_segs[i];
    const uint8_t* want = rec->seg_values && static_cast<int32_t>(i) < rec->seg_count ? rec->seg_values[i].low : nullptr;
    const bool item_null = s.field >= 0 && s.field < c.field_count && it.flags[s.field] != 0;
    // Nulls sort first and equal each other. For a wanted key (5, null) and an item (5, 7) the
    // first segment is equal and the second returns 1, so the search goes on to the left.
    if (!want) {
      if (item_null) continue;
      return 1;  // a null search value is below any other
    }
    if (item_null) return -1;
    const int r = attr_value_compare(s.attribute, s.length, it.values + s.offset, want, 1);
    if (r != 0) return r > 0 ? 1 : -1;
  }
  return 0;
}

int find_key(REC_CACHE& c, const FM_OPREC* rec, int32_t* at) {
  return search(c.by_key, c.count, [&](int32_t n) { return key_cmp(c, n, rec); }, at);
}

// Opens a gap at the place and fills it: 4, 7, 9 with count 3, place 1 and number 2 becomes 4, 2,
// 7, 9. The list needs a spare slot, and count is still the old one; the caller raises it once
// both lists are done.
void list_insert(std::vector<int32_t>& list, int32_t count, int32_t at, int32_t n) {
  std::memmove(list.data() + at + 1, list.data() + at, static_cast<std::size_t>(count - at) * sizeof(int32_t));
  list[static_cast<std::size_t>(at)] = n;
}

// Closes the gap and marks the last used slot -1. Here too count is the value before the removal,
// which drop_item lowers only after both lists were handled.
void list_remove(std::vector<int32_t>& list, int32_t count, int32_t at) {
  std::memmove(list.data() + at, list.data() + at + 1, static_cast<std::size_t>(count - at - 1) * sizeof(int32_t));
  list[static_cast<std::size_t>(count - 1)] = -1;
}

// Removes item n from both orders and frees it.
void drop_item(REC_CACHE& c, int32_t n) {
  for (int32_t i = 0; i < c.count; ++i)
    if (c.by_pos[static_cast<std::size_t>(i)] == n) {
      list_remove(c.by_pos, c.count, i);
      break;
    }
  if (c.keyed)
    for (int32_t i = 0; i < c.count; ++i)
      if (c.by_key[static_cast<std::size_t>(i)] == n) {
        list_remove(c.by_key, c.count, i);
        break;
      }
  // A found item that is freed must be forgotten, or rec_cache_load_found would load from a number
  // that may since hold another record.
  if (c.found == n) c.found = -1;
  --c.count;
  c.free_list.push_back(n);
}

// A view with BLOB fields is cached only under option 11 (BLOB fields
// skipped); a joined view only when no member has BLOB fields.
bool cacheable(const FM_OPREC* rec) {
  if (rec->field_count <= 0 || (rec->blob_count != 0 && !rec->options.is_flag_set(OPT_NO_CACHE))) return false;
  for (int32_t m = 0; rec->members && m < rec->member_count; ++m)
    if (rec->members[m].rec && rec->members[m].rec->blob_count != 0) return false;
  return true;
}

// The position an item of the view is kept under: the view's own, or for
// a joined view every member's (a null byte and the position each), built
// in key.
const VAL_BUF* item_position(const REC_CACHE& c, const FM_OPREC* rec, VAL_BUF* key) {
  if (!c.joined) return rec->position;
  VAL_BUF::setup(key, static_cast<uint32_t>(c.pos_size));
  uint8_t* p = key->data();
  for (int32_t m = 0; m < c.join_count; ++m) {
    const REC_MEMBER& l = c.members[static_cast<std::size_t>(m)];
    const VAL_BUF* pos = rec->members[m].rec->position;
    // Each member has fixed room in the key, so a position whose size differs from the one noted
    // at open is treated as absent.
    const bool none = !pos || pos->is_null || static_cast<int32_t>(pos->size) != l.pos_size;
    *p++ = none ? 1 : 0;
    if (!none) VAL_BUF::get_raw(p, pos);
    // The step is the same for an absent member, which keeps the later members at fixed places.
    // With position sizes 4 and 8 the second part starts at byte 5 and the key is 14 bytes long;
    // members_load walks it the same way.
    p += l.pos_size;
  }
  key->is_null = 0;
  return key;
}

// The composite position of a joined view freed with the scope.
struct ITEM_POS {
  // Declared before pos, because members are initialised in this order and the call for pos builds
  // the composite in key. For a view that is not joined, pos points to the record's own position
  // and follows its changes.
  VAL_BUF key{};
  const VAL_BUF* pos;
  ITEM_POS(const REC_CACHE& c, const FM_OPREC* rec) : pos(item_position(c, rec, &key)) {}
  ~ITEM_POS() { VAL_BUF::free(&key); }
  ITEM_POS(const ITEM_POS&) = delete;
  ITEM_POS& operator=(const ITEM_POS&) = delete;
};

// Lays each member out as its values followed by one flag byte per field, at the offset fixed at
// open. Missing null flags are stored as zeros, so nothing of the item's earlier record remains.
void members_store(const REC_CACHE& c, REC_ITEM& it, const FM_OPREC* rec) {
  for (int32_t m = 0; m < c.join_count; ++m) {
    const REC_MEMBER& l = c.members[static_cast<std::size_t>(m)];
    const FM_OPREC* mrec = rec->members[m].rec;
    std::memcpy(it.members + l.offset, mrec->values, static_cast<std::size_t>(l.values_len));
    uint8_t* flags = it.members + l.offset + l.values_len;
    if (const uint8_t* nulls = item_nulls(mrec))
      std::memcpy(flags, nulls, static_cast<std::size_t>(l.field_count));
    else
      std::memset(flags, 0, static_cast<std::size_t>(l.field_count));
    it.member_nulls[m] = !mrec->position || mrec->position->is_null ? 1 : 0;
  }
}

// The members' records and positions back from an item.
void members_load(const REC_CACHE& c, const REC_ITEM& it, FM_OPREC* rec) {
  const uint8_t* p = it.position.data();
  for (int32_t m = 0; m < c.join_count; ++m) {
    const REC_MEMBER& l = c.members[static_cast<std::size_t>(m)];
    FM_OPREC* mrec = rec->members[m].rec;
    std::memcpy(mrec->values, it.members + l.offset, static_cast<std::size_t>(l.values_len));
    if (uint8_t* nulls = item_nulls(mrec))
      std::memcpy(nulls, it.members + l.offset + l.values_len, static_cast<std::size_t>(l.field_count));
    if (mrec->position) {
      if (p[0] == 0) VAL_BUF::set_raw(mrec->position, p + 1);
      mrec->position->is_null = p[0] != 0 || it.member_nulls[m] ? 1 : 0;
    }
    if (mrec->converted && mrec->field_count > 0)
      std::memset(mrec->converted, 1, static_cast<std::size_t>(mrec->field_count));
    p += 1 + l.pos_size;
  }
}

// Copies the record into the item, position included, but leaves both order lists alone: placing
// the item is the caller's work. The null flags are cleared when the record keeps none.
void store(REC_CACHE& c, REC_ITEM& it, const FM_OPREC* rec) {
  if (rec->blob_count == 0) {
    std::memcpy(it.values, rec->values, static_cast<std::size_t>(c.values_len));
  } else {
    for (int32_t i = 0; i < rec->field_count; ++i) {
      const FLD_DEF* f = view_field(rec, i);
      // BLOB slots are left out here and in load, so a record answered from the cache keeps
      // whatever its own BLOB slots held before.
      if (f && f->storage == STOR_BLOB) continue;
      const FLD_SLOT& s = rec->slots[i];
      std::memcpy(it.values + s.offset, rec->values + s.offset, static_cast<std::size_t>(s.size));
    }
  }
  if (const uint8_t* nulls = item_nulls(rec))
    std::memcpy(it.flags, nulls, static_cast<std::size_t>(c.field_count));
  else
    std::memset(it.flags, 0, static_cast<std::size_t>(c.field_count));
  if (c.joined) {
    ITEM_POS key(c, rec);
    VAL_BUF::assign(&it.position, key.pos);
    members_store(c, it, rec);
  } else if (rec->position) {
    VAL_BUF::assign(&it.position, rec->position);
  }
  it.stamp = c.stamp;
}

// The reverse of store, and it also counts as a use: the item gets a new, higher stamp. The
// record's position is overwritten too, so after a lookup by key the record stands on the cached
// one.
void load(REC_CACHE& c, REC_ITEM& it, FM_OPREC* rec) {
  if (rec->blob_count == 0) {
    std::memcpy(rec->values, it.values, static_cast<std::size_t>(c.values_len));
  } else {
    for (int32_t i = 0; i < rec->field_count; ++i) {
      const FLD_DEF* f = view_field(rec, i);
      if (f && f->storage == STOR_BLOB) continue;
      const FLD_SLOT& s = rec->slots[i];
      std::memcpy(rec->values + s.offset, it.values + s.offset, static_cast<std::size_t>(s.size));
    }
  }
  if (uint8_t* nulls = item_nulls(rec)) std::memcpy(nulls, it.flags, static_cast<std::size_t>(c.field_count));
  if (c.joined) {
    members_load(c, it, rec);
    // The joined record stands where its first member does.
    if (rec->position && rec->members[0].rec->position)
      VAL_BUF::assign(rec->position, rec->members[0].rec->position);
  } else if (rec->position) {
    VAL_BUF::assign(rec->position, &it.position);
  }
  if (rec->converted && rec->field_count > 0) std::memset(rec->converted, 1, static_cast<std::size_t>(rec->field_count));
  it.stamp = ++c.stamp;
}

// The common gate of the calls that take a view's record. Without a record, with a handle that
// names no open entry, or with a view that may not be cached, it gives null, and the callers then
// act as if nothing were cached.
REC_CACHE* entry_of(FM_CTX& ctx, const FM_OPREC* rec) {
  if (!rec) return nullptr;
  REC_CACHE* c = rec_cache_entry(ctx, rec->cache_handle);
  return c && c->in_use && c->field_count > 0 && cacheable(rec) ? c : nullptr;
}

}  // namespace

// Checks the range of the handle only, so a closed entry is returned as well; entry_of adds the
// test of in_use.
REC_CACHE* rec_cache_entry(FM_CTX& ctx, int32_t handle) {
  TXN_CTX& t = txn_ctx(ctx);
  if (handle < 0 || handle >= static_cast<int32_t>(t.caches.size())) return nullptr;
  return t.caches[static_cast<std::size_t>(handle)];
}

// Clears the list without freeing entries, so it belongs before the first open; rec_cache_term
// does the freeing.
void rec_cache_init(FM_CTX& ctx) { txn_ctx(ctx).caches.clear(); }

void rec_cache_term(FM_CTX& ctx) {
  TXN_CTX& t = txn_ctx(ctx);
  for (REC_CACHE* c : t.caches) {
    free_chunks(*c);
    delete c;
  }
  t.caches.clear();
}

int32_t rec_cache_open(FM_CTX& ctx, FM_OPREC* rec) {
  TXN_CTX& t = txn_ctx(ctx);
  int32_t index = -1;
  // The first closed entry is reused before a new one is added. Handles are indexes into this
  // list, so entries are never taken out of it while the context runs.
  for (std::size_t i = 0; i < t.caches.size(); ++i)
    if (!t.caches[i]->in_use) {
      index = static_cast<int32_t>(i);
      break;
    }
  if (index < 0) {
    t.caches.push_back(new REC_CACHE);
    index = static_cast<int32_t>(t.caches.size() - 1);
  }
  REC_CACHE& c = *t.caches[static_cast<std::size_t>(index)];
  // The chunks are raw pointers, so they must be freed before the assignment below replaces the
  // vector that holds them.
  free_chunks(c);
  c = REC_CACHE{};
  c.in_use = 1;
  c.keyed = rec->options.is_flag_set(OPT_ONE_RECORD) ? 1 : 0;
  c.field_count = rec->field_count;
  c.values_len = rec->values_len;
  c.pos_size = rec->position ? static_cast<int32_t>(rec->position->size) : 0;
  // A pointer, not a copy: rec_cache_trans compares the view's key as it is at the time of the
  // step. The record must therefore outlive its open entry.
  c.trans_key = &rec->trans_key;
  if (rec->members && rec->member_count > 0) {
    c.joined = 1;
    c.join_count = rec->member_count;
    c.pos_size = 0;
    for (int32_t m = 0; m < rec->member_count; ++m) {
      const FM_OPREC* mrec = rec->members[m].rec;
      // The offset is the running join_size. Members of 30 value bytes with 5 fields and 12 with 2
      // fields get offsets 0 and 35, and join_size ends at 49.
      REC_MEMBER l{mrec->values_len, mrec->field_count,
                   mrec->position ? static_cast<int32_t>(mrec->position->size) : 0, c.join_size};
      c.join_size += l.values_len + l.field_count;
      c.pos_size += 1 + l.pos_size;
      c.members.push_back(l);
    }
  }
  if (c.keyed) {
    for (int32_t i = 0; i < rec->seg_count; ++i) {
      const int32_t fld = rec->segs[i].field;
      if (fld < 0 || fld >= rec->field_count) continue;
      const FLD_DEF* f = view_field(rec, fld);
      char a = f ? f->attribute : 'A';
      // Attributes are folded into the two kinds compared: 'D' and 'T' go as 'N' with the length
      // of NUM_TYPE, 'M' goes as 'A' with the length of its slot.
      if (a == 'D' || a == 'T') a = 'N';
      if (a == 'M') a = 'A';
      const int32_t len = a == 'A' ? rec->slots[fld].size : static_cast<int32_t>(sizeof(NUM_TYPE));
      c.key_segs.push_back(REC_KEY_SEG{len, rec->slots[fld].offset, fld, a});
    }
  }
  // Comes last because it sizes the buffers by the lengths gathered above.
  add_chunk(c);
  rec->cache_handle = index;
  return index;
}

void rec_cache_close(FM_CTX& ctx, FM_OPREC* rec) {
  REC_CACHE* c = rec ? rec_cache_entry(ctx, rec->cache_handle) : nullptr;
  if (!c) return;
  free_chunks(*c);
  *c = REC_CACHE{};
}

void rec_cache_stats(FM_CTX& ctx, int32_t handle, int32_t* hits, int32_t* total) {
  const REC_CACHE* c = rec_cache_entry(ctx, handle);
  *hits = c ? c->hits : 0;
  *total = c ? c->hits + c->misses : 0;
}

void rec_cache_put(FM_CTX& ctx, FM_OPREC* rec, int mark, int refresh) {
  REC_CACHE* c = entry_of(ctx, rec);
  if (!c || !rec->position) return;
  const ITEM_POS pos(*c, rec);
  ++c->stamp;
  // Only a marked put inside a transaction flags the entry; the flag is what makes a rollback
  // empty it.
  if (mark && txn_ctx(ctx).cache_trans) c->trans_flag = 1;
  int32_t n = -1;
  bool fresh = false;
  int32_t at = 0;
  if (!c->keyed) {
    if (find_pos(*c, pos.pos, &at)) {
      n = c->by_pos[static_cast<std::size_t>(at)];
    } else {
      n = take_item(*c);
      list_insert(c->by_pos, c->count, at, n);
      fresh = true;
    }
  } else {
    if (find_key(*c, rec, &at)) {
      n = c->by_key[static_cast<std::size_t>(at)];
    } else {
      int32_t p = 0;
      // The same position may be cached under other key values. That item goes first, so a
      // position is not listed twice.
      if (find_pos(*c, pos.pos, &p)) drop_item(*c, c->by_pos[static_cast<std::size_t>(p)]);
      n = take_item(*c);
      // The place found before may be off by now: dropping an item ahead of it shifts place 2 to
      // 1. Both places are looked up anew, and before either insertion, while the new item is in
      // neither list.
      find_key(*c, rec, &at);
      find_pos(*c, pos.pos, &p);
      list_insert(c->by_key, c->count, at, n);
      list_insert(c->by_pos, c->count, p, n);
      fresh = true;
    }
  }
  if (fresh) ++c->count;
  // A fresh item is filled in any case, since its buffers hold zeros or an earlier record. One
  // already cached is overwritten only on refresh.
  if (fresh || refresh) store(*c, item(*c, n), rec);
}

int rec_cache_get(FM_CTX& ctx, FM_OPREC* rec) {
  REC_CACHE* c = entry_of(ctx, rec);
  if (!c || !rec->position) return 0;
  const ITEM_POS pos(*c, rec);
  int32_t at = 0;
  // Hits and misses count only lookups that reached a usable entry; the early return above counts
  // as neither.
  if (!find_pos(*c, pos.pos, &at)) {
    ++c->misses;
    return 0;
  }
  ++c->hits;
  load(*c, item(*c, c->by_pos[static_cast<std::size_t>(at)]), rec);
  return 1;
}

int rec_cache_find_key(FM_CTX& ctx, FM_OPREC* rec, int) {
  REC_CACHE* c = entry_of(ctx, rec);
  if (!c || !c->keyed) return 0;
  int32_t at = 0;
  if (!find_key(*c, rec, &at)) {
    c->found = -1;
    ++c->misses;
    return 0;
  }
  // Only the number is kept here; rec_cache_load_found copies the record when the caller wants it.
  c->found = c->by_key[static_cast<std::size_t>(at)];
  ++c->hits;
  return 1;
}

int rec_cache_has_found(FM_CTX& ctx, FM_OPREC* rec) {
  const REC_CACHE* c = entry_of(ctx, rec);
  return c && c->found >= 0 ? 1 : 0;
}

void rec_cache_load_found(FM_CTX& ctx, FM_OPREC* rec) {
  REC_CACHE* c = entry_of(ctx, rec);
  if (c && c->found >= 0) load(*c, item(*c, c->found), rec);
}

void rec_cache_refresh(FM_CTX& ctx, FM_OPREC* rec) {
  REC_CACHE* c = entry_of(ctx, rec);
  if (!c || !rec->position) return;
  const ITEM_POS pos(*c, rec);
  // Flagged before the lookup, so a rollback empties the entry even when the changed record was
  // not in it. rec_cache_remove does the same.
  if (txn_ctx(ctx).cache_trans) c->trans_flag = 1;
  int32_t at = 0;
  if (!find_pos(*c, pos.pos, &at)) return;
  ++c->stamp;
  store(*c, item(*c, c->by_pos[static_cast<std::size_t>(at)]), rec);
}

void rec_cache_remove(FM_CTX& ctx, FM_OPREC* rec) {
  REC_CACHE* c = entry_of(ctx, rec);
  if (!c || !rec->position) return;
  const ITEM_POS pos(*c, rec);
  if (txn_ctx(ctx).cache_trans) c->trans_flag = 1;
  int32_t at = 0;
  if (find_pos(*c, pos.pos, &at)) drop_item(*c, c->by_pos[static_cast<std::size_t>(at)]);
}

void rec_cache_move(FM_CTX& ctx, FM_OPREC* rec, const VAL_BUF* old_pos, const VAL_BUF* new_pos) {
  REC_CACHE* c = entry_of(ctx, rec);
  if (!c || !rec->position) return;
  int32_t at = 0;
  if (!find_pos(*c, old_pos, &at)) return;
  // The item is dropped and put again, as its place in the order depends on its position. If the
  // new position is cached already, the put refreshes that item and adds none.
  drop_item(*c, c->by_pos[static_cast<std::size_t>(at)]);
  VAL_BUF keep{};
  VAL_BUF::setup(&keep, rec->position->size);
  // rec_cache_put reads the position from the record, so the new one is lent to it for the call
  // and the record's own is restored afterwards.
  VAL_BUF::assign(&keep, rec->position);
  VAL_BUF::assign(rec->position, new_pos);
  rec_cache_put(ctx, rec, 1, 1);
  VAL_BUF::assign(rec->position, &keep);
  VAL_BUF::free(&keep);
}

int32_t rec_cache_reset(FM_CTX& ctx, int32_t handle) {
  REC_CACHE* c = rec_cache_entry(ctx, handle);
  if (!c) return 60;
  empty_entry(*c);
  return 0;
}

void rec_cache_trans(FM_CTX& ctx, int type, int32_t key, int no_drop) {
  TXN_CTX& t = txn_ctx(ctx);
  if (type == 1 || type == 2 || type == 3 || type == 5) {
    t.cache_trans = 1;
    return;
  }
  if (type != 6 && type != 7) return;
  for (REC_CACHE* c : t.caches) {
    if (!c->in_use || !c->trans_key || *c->trans_key != key) continue;
    // After a rollback, records cached during the transaction may differ from the database, so a
    // flagged entry is emptied unless no_drop is set. A commit keeps the items and only clears the
    // flag.
    if (type == 7 && !no_drop && c->trans_flag) empty_entry(*c);
    c->trans_flag = 0;
  }
  // fm_trans_step calls this after the ended record has left the stack, so an empty stack means
  // the outermost transaction is over. Until then later puts go on flagging.
  if (t.stack.empty()) t.cache_trans = 0;
}

int32_t rec_cache_fetch(FM_CTX& ctx, FM_OPREC* rec, int open) {
  REC_CACHE* c = entry_of(ctx, rec);
  if (!c || !c->keyed || !rec->options.is_flag_set(OPT_ONE_RECORD)) return -1;
  if (open) {
    c->answered = 0;
    return -1;
  }
  // Without this a caller fetching until the end would get the same cached record again and again.
  // The sequence is -1 at open, 0 with the record loaded, then 60 until the next open.
  if (c->answered) return 60;
  if (!rec_cache_find_key(ctx, rec, 0)) return -1;
  rec_cache_load_found(ctx, rec);
  c->answered = 1;
  return 0;
}
