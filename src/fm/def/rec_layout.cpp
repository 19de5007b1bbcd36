// The record layout of a data view's values area and its segment buffers.
#include <atomic>
#include <cstdint>
#include <cstring>

#include "base/core/memory.h"
#include "fm/def/oprec.h"

namespace {

const FLD_DEF* view_field(const FM_OPREC* rec, int32_t i) {
  const DSRC_DEF* def = rec->open_table ? rec->open_table->def : nullptr;
  if (!def || !def->fields || !rec->field_list) return nullptr;
  const int32_t pos = rec->field_list[i];
  return pos >= 0 && pos < def->field_count ? def->fields + pos : nullptr;
}

// The slot size of request field i of the view (0 outside the list).
int32_t slot_size(const FM_OPREC* rec, int32_t i) {
  return rec->slots && i >= 0 && i < rec->field_count ? rec->slots[i].size : 0;
}

// A value buffer's room in a request's block: at least a byte, and the
// next buffer as aligned as the block.
constexpr int32_t BUF_ALIGN = 16;
int32_t buf_room(int32_t size) { return ((size > 0 ? size : 1) + BUF_ALIGN - 1) / BUF_ALIGN * BUF_ALIGN; }

// Whether a bound lies in the block of bufs (total bytes): another buffer
// given it later is released on its own.
bool in_block(const FM_SEG_BUFS* bufs, int32_t total, const uint8_t* at) {
  const auto from = reinterpret_cast<std::uintptr_t>(bufs), p = reinterpret_cast<std::uintptr_t>(at);
  return p >= from && p < from + static_cast<std::uintptr_t>(total);
}

// One list of segment requests and where its buffers go.
struct SEG_LIST {
  const FM_SEG_ITEM* items;
  int32_t count;
  FM_SEG_BUFS** bufs;
};

// The room of a list's request records in a block.
int32_t list_head(const SEG_LIST& l) {
  return l.items && l.count > 0 ? buf_room(static_cast<int32_t>(sizeof(FM_SEG_BUFS)) * l.count) : 0;
}

// Buffers of the lists' segment requests, each of size_of(field) bytes,
// zeroed; with shared_both a low kind of 2 gives one buffer for both bounds.
// A list without requests has none (null). The lists' requests and their
// buffers are one block, at the first list that has requests; its length
// word says how far it reaches.
template <int N, class SIZE>
void bufs_alloc(const SEG_LIST (&lists)[N], SIZE&& size_of, bool shared_both) {
  int32_t total = 0;
  for (const SEG_LIST& l : lists) {
    *l.bufs = nullptr;
    if (!list_head(l)) continue;
    total += list_head(l);
    for (int32_t i = 0; i < l.count; ++i) {
      const FM_SEG_ITEM& it = l.items[i];
      const int32_t room = buf_room(size_of(it.field));
      if (shared_both && it.low_kind == 2) {
        total += room;
        continue;
      }
      if (it.low_kind == 1 || it.low_kind == 2) total += room;
      if (it.high_flag == 1) total += room;
    }
  }
  if (total == 0) return;
  uint8_t* next = static_cast<uint8_t*>(mem_zalloc(total));
  auto take = [&next](int32_t room) {
    uint8_t* at = next;
    next += room;
    return at;
  };
  for (const SEG_LIST& l : lists) {
    if (!list_head(l)) continue;
    FM_SEG_BUFS* bufs = reinterpret_cast<FM_SEG_BUFS*>(take(list_head(l)));
    *l.bufs = bufs;
    for (int32_t i = 0; i < l.count; ++i) {
      const FM_SEG_ITEM& it = l.items[i];
      const int32_t room = buf_room(size_of(it.field));
      if (shared_both && it.low_kind == 2) {
        bufs[i].low = take(room);
        bufs[i].high = bufs[i].low;
        continue;
      }
      if (it.low_kind == 1 || it.low_kind == 2) bufs[i].low = take(room);
      if (it.high_flag == 1) bufs[i].high = take(room);
    }
  }
}

// The lists' buffers released: the block (that of the first list with
// buffers) and each bound given later outside it.
template <int N>
void bufs_free(const SEG_LIST (&lists)[N]) {
  FM_SEG_BUFS* block = nullptr;
  for (const SEG_LIST& l : lists)
    if (*l.bufs) {
      block = *l.bufs;
      break;
    }
  if (!block) return;
  const int32_t total = mem_block_len(block);
  for (const SEG_LIST& l : lists) {
    FM_SEG_BUFS* bufs = *l.bufs;
    for (int32_t i = 0; bufs && i < l.count; ++i) {
      if (bufs[i].high != bufs[i].low && !in_block(block, total, bufs[i].high)) mem_release(bufs[i].high);
      if (!in_block(block, total, bufs[i].low)) mem_release(bufs[i].low);
    }
    *l.bufs = nullptr;
  }
  mem_release(block);
}

}  // namespace

void rec_view_init(FM_OPREC* rec, FM_OPEN_FILE* table, int32_t count, int32_t* fields, uint8_t key,
                   VAL_BUF* position, uint32_t position_len) {
  rec->open_table = table;
  rec->field_count = count;
  rec->field_list = fields;
  rec->key_index = key;
  rec->cache_handle = -1;
  rec->cursor_index = -1;
  rec->join_index = -1;
  rec->trans_slot = -1;
  rec->check_letter = 'N';
  VAL_BUF::setup(position, position_len);
  rec->position = position;
  rec_layout_build(rec);
}

int32_t rec_layout_build(FM_OPREC* rec) {
  static std::atomic<uint32_t> serial{0};
  uint32_t next = ++serial;
  if (next == 0) next = ++serial;
  rec->layout_serial = next;
  rec_layout_free(rec);
  rec->blob_count = 0;
  rec->values_len = 0;
  if (rec->field_count <= 0) return 0;
  rec->slots = static_cast<FLD_SLOT*>(mem_zalloc(static_cast<int32_t>(sizeof(FLD_SLOT)) * rec->field_count));
  int32_t offset = 0;
  for (int32_t i = 0; i < rec->field_count; ++i) {
    const FLD_DEF* f = view_field(rec, i);
    const int32_t size = f ? fld_def_value_size(f) : 0;
    // Numbers and objects lie aligned, so that the runtime reads them in place.
    const char a = f ? attr_base_letter(f->attribute) : 'A';
    if (a != 'A' && a != 'B' && size >= 4) offset = (offset + 7) & ~7;
    rec->slots[i] = FLD_SLOT{offset, size, 1};
    offset += size;
    if (f && fld_def_is_blob(f)) ++rec->blob_count;
  }
  rec->values_len = offset;
  return offset;
}

void rec_layout_free(FM_OPREC* rec) {
  mem_release(rec->slots);
  rec->slots = nullptr;
}

void keyseg_bufs_alloc(FM_OPREC* rec) {
  keyseg_bufs_free(rec);
  const SEG_LIST lists[] = {{rec->segs, rec->seg_count, &rec->seg_values},
                            {rec->range_from, rec->range_from_count, &rec->range_from_values},
                            {rec->range_to, rec->range_to_count, &rec->range_to_values}};
  bufs_alloc(lists, [rec](int32_t field) { return slot_size(rec, field); }, false);
}

void keyseg_bufs_free(FM_OPREC* rec) {
  const SEG_LIST lists[] = {{rec->segs, rec->seg_count, &rec->seg_values},
                            {rec->range_from, rec->range_from_count, &rec->range_from_values},
                            {rec->range_to, rec->range_to_count, &rec->range_to_values}};
  bufs_free(lists);
}

void seg_bufs_alloc(FM_CURSOR* cur) {
  seg_bufs_free(cur);
  // The cursor's buffers hold the stored form: the field's offset-table length.
  const SEG_LIST lists[] = {{cur->segs, cur->seg_count, &cur->seg_values}};
  bufs_alloc(
      lists,
      [cur](int32_t field) {
        return cur->field_ofs && field >= 0 && field < cur->field_count ? cur->field_ofs[field].length : 0;
      },
      true);
}

void seg_bufs_free(FM_CURSOR* cur) {
  const SEG_LIST lists[] = {{cur->segs, cur->seg_count, &cur->seg_values}};
  bufs_free(lists);
}

int seg_range_negative(const FM_SEG_ITEM* request, const SEG_BOUNDS* bounds) {
  const bool low = request->low_kind == 1 || request->low_kind == 2;
  const bool high = request->high_flag == 1;
  if ((low && bounds->low_null) || (high && bounds->high_null)) return 0;
  if ((low && num_is_negative(bounds->low)) || (high && num_is_negative(bounds->high))) return 1;
  return 0;
}
