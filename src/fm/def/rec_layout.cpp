// The record layout of a data view's values area and its segment buffers.
#include <atomic>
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

uint8_t* buf_of(int32_t size) { return static_cast<uint8_t*>(mem_zalloc(size > 0 ? size : 1)); }

// Buffers of count segment requests, each of size_of(field) bytes; with
// shared_both a low kind of 2 gives one buffer for both bounds.
template <class SIZE>
FM_SEG_BUFS* bufs_alloc(const FM_SEG_ITEM* items, int32_t count, SIZE&& size_of, bool shared_both) {
  if (count <= 0 || !items) return nullptr;
  auto* bufs = static_cast<FM_SEG_BUFS*>(mem_zalloc(static_cast<int32_t>(sizeof(FM_SEG_BUFS)) * count));
  for (int32_t i = 0; i < count; ++i) {
    const int32_t size = size_of(items[i].field);
    if (shared_both && items[i].low_kind == 2) {
      bufs[i].low = buf_of(size);
      bufs[i].high = bufs[i].low;
      continue;
    }
    if (items[i].low_kind == 1 || items[i].low_kind == 2) bufs[i].low = buf_of(size);
    if (items[i].high_flag == 1) bufs[i].high = buf_of(size);
  }
  return bufs;
}

void bufs_free(FM_SEG_BUFS*& bufs, int32_t count) {
  if (!bufs) return;
  for (int32_t i = 0; i < count; ++i) {
    if (bufs[i].high != bufs[i].low) mem_release(bufs[i].high);
    mem_release(bufs[i].low);
  }
  mem_release(bufs);
  bufs = nullptr;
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
  auto size = [rec](int32_t field) { return slot_size(rec, field); };
  rec->seg_values = bufs_alloc(rec->segs, rec->seg_count, size, false);
  rec->range_from_values = bufs_alloc(rec->range_from, rec->range_from_count, size, false);
  rec->range_to_values = bufs_alloc(rec->range_to, rec->range_to_count, size, false);
}

void keyseg_bufs_free(FM_OPREC* rec) {
  bufs_free(rec->seg_values, rec->seg_count);
  bufs_free(rec->range_from_values, rec->range_from_count);
  bufs_free(rec->range_to_values, rec->range_to_count);
}

void seg_bufs_alloc(FM_CURSOR* cur) {
  seg_bufs_free(cur);
  // The cursor's buffers hold the stored form: the field's offset-table length.
  cur->seg_values = bufs_alloc(
      cur->segs, cur->seg_count,
      [cur](int32_t field) {
        return cur->field_ofs && field >= 0 && field < cur->field_count ? cur->field_ofs[field].length : 0;
      },
      true);
}

void seg_bufs_free(FM_CURSOR* cur) { bufs_free(cur->seg_values, cur->seg_count); }

int seg_range_negative(const FM_SEG_ITEM* request, const SEG_BOUNDS* bounds) {
  const bool low = request->low_kind == 1 || request->low_kind == 2;
  const bool high = request->high_flag == 1;
  if ((low && bounds->low_null) || (high && bounds->high_null)) return 0;
  if ((low && num_is_negative(bounds->low)) || (high && num_is_negative(bounds->high))) return 1;
  return 0;
}
