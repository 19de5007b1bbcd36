// The range lists of a view against the record it read.
#include "fm/ctx/range_filter.h"

#include <memory>

#include "fm/ctx/datafile.h"
#include "fm/def/dsrc_options.h"
#include "fm/def/stor_conv.h"

namespace {

const FLD_DEF* view_field(const FM_OPREC* rec, const DSRC_DEF* def, int32_t i) {
  const int32_t pos = rec->field_list ? rec->field_list[i] : i;
  return def->fields && pos >= 0 && pos < def->field_count ? def->fields + pos : nullptr;
}

}  // namespace

namespace {

// One range item's bound against the record's value (not null): <0 the
// value lies before the bound, 0 on it, >0 after it. A bound that is not
// given, is open or is null leaves the side free (*free set).
int range_item_compare(const FLD_DEF* f, const uint8_t* value, const FM_SEG_BUFS& b, bool high, bool given,
                       int use_collation, bool* free) {
  *free = false;
  const uint8_t* bound = high ? b.high : b.low;
  if (!given || !bound || b.flags[high ? RANGE_HIGH_OPEN : RANGE_LOW_OPEN] ||
      b.flags[high ? RANGE_HIGH_NULL : RANGE_LOW_NULL]) {
    *free = true;
    return 0;
  }
  const char a = f->attribute == 'D' || f->attribute == 'T' ? 'N' : (f->attribute == 'M' ? 'A' : f->attribute);
  const int32_t len = a == 'A' ? f->length : static_cast<int32_t>(sizeof(NUM_TYPE));
  return attr_value_compare(a, len, value, bound, use_collation);
}

// The null rules of an item (its bounds as item_bounds gives them): a null
// bound admits the null value and leaves its side free for the others; a
// null value lies outside every other bound, and a value outside an item
// whose bounds are both null. -1 outside, 1 inside (a null value admitted:
// no comparison), 0 compared by the bounds.
int range_item_nulls(const FM_SEG_ITEM& it, const FM_SEG_BUFS& b, bool value_null) {
  const bool low = it.low_kind != 0 && b.low && !b.flags[RANGE_LOW_OPEN];
  const bool high = (it.high_flag != 0 || it.low_kind == 2) && b.high && !b.flags[RANGE_HIGH_OPEN];
  const bool low_null = low && b.flags[RANGE_LOW_NULL], high_null = high && b.flags[RANGE_HIGH_NULL];
  if (value_null) return low_null || high_null ? 1 : (low || high ? -1 : 1);
  return low_null && high_null ? -1 : 0;
}

// An item's bounds; a low kind of 2 gives one value for both sides.
FM_SEG_BUFS item_bounds(const FM_SEG_ITEM& it, FM_SEG_BUFS b) {
  if (it.low_kind == 2) {
    b.high = b.low;
    b.flags[RANGE_HIGH_NULL] = b.flags[RANGE_LOW_NULL];
    b.flags[RANGE_HIGH_OPEN] = b.flags[RANGE_LOW_OPEN];
  }
  return b;
}

struct RANGE_LIST {
  int32_t count;
  const FM_SEG_ITEM* items;
  const FM_SEG_BUFS* bufs;
};

// A small array on the stack, on the heap past its room.
template <class T, int32_t ROOM>
class SMALL_ARRAY {
 public:
  explicit SMALL_ARRAY(int32_t n) {
    if (n > ROOM) {
      heap_ = std::make_unique<T[]>(static_cast<std::size_t>(n));
      data_ = heap_.get();
    }
  }
  T& operator[](int32_t i) { return data_[i]; }

 private:
  T local_[ROOM];
  std::unique_ptr<T[]> heap_;
  T* data_ = local_;
};

struct KEY_FIELD {
  int32_t field;  // the view field of the segment
  bool descending;
};

}  // namespace

int range_filter_lists(FM_CTX& ctx, FM_OPREC* rec, int* stop) {
  *stop = 0;
  if (!rec->range_active) return 1;
  const DSRC_DEF* def = rec->open_table->def;
  // A control table ("CTL=Y") compares alpha values byte by byte: the flag
  // its file slot took at the open, else the definition's options.
  const int32_t slot = rec->open_table->slot;
  const bool ctl = slot >= 0 && slot < ctx.file_slot_count && ctx.file_slots[slot].in_use
                       ? (ctx.file_slots[slot].file_flags & FILE_CTL) != 0
                       : dsrc_def_option_yes(def, "CTL");
  const int use_collation = ctl ? 0 : 1;
  // The key's segments as view fields, in key order, up to the first
  // segment that is not a view field.
  const KEY_DEF* k = rec->key_index != 255 && def->keys && rec->key_index < def->key_count && def->segs
                         ? def->keys + rec->key_index
                         : nullptr;
  const int32_t seg_room = k && k->seg_count > 0 ? k->seg_count : 0;
  SMALL_ARRAY<KEY_FIELD, 16> key(seg_room);
  int32_t key_count = 0;
  for (int32_t s = 0; s < seg_room; ++s) {
    const int32_t si = k->first_seg + s;
    if (si < 0 || si >= def->seg_count) break;
    int32_t vf = -1;
    for (int32_t i = 0; i < rec->field_count && vf < 0; ++i)
      if ((rec->field_list ? rec->field_list[i] : i) == def->segs[si].field) vf = i;
    if (vf < 0) break;
    key[key_count++] = KEY_FIELD{vf, (def->segs[si].flags & SEG_DESCENDING) != 0};
  }
  const RANGE_LIST lists[2] = {{rec->range_from_count, rec->range_from, rec->range_from_values},
                               {rec->range_to_count, rec->range_to, rec->range_to_values}};
  for (const RANGE_LIST& l : lists) {
    if (!l.bufs || !l.items) continue;
    // The null rules first, for every item: a null value left, or a value
    // left by two null bounds, is outside whatever the key order says (and
    // stops nothing).
    for (int32_t i = 0; i < l.count; ++i) {
      const FM_SEG_ITEM& it = l.items[i];
      if (it.field < 0 || it.field >= rec->field_count) continue;
      if (range_item_nulls(it, item_bounds(it, l.bufs[i]), rec->nulls && rec->nulls[it.field]) < 0) return 0;
    }
    // In key order the list's items on the key's segments are compared
    // segment by segment, each side as one value: the start side (the low
    // bound, the high one on a descending segment) and the end side.
    SMALL_ARRAY<bool, 16> done(l.count);
    for (int32_t i = 0; i < l.count; ++i) done[i] = false;
    SMALL_ARRAY<int32_t, 16> on_key(key_count);
    int32_t on_key_count = 0;
    for (int32_t s = 0; s < key_count; ++s) {
      int32_t at = -1;
      for (int32_t i = 0; i < l.count && at < 0; ++i)
        if (l.items[i].field == key[s].field) at = i;
      if (at < 0) break;
      done[at] = true;
      on_key[on_key_count++] = at;
    }
    bool start_open = true, end_open = true;
    for (int32_t s = 0; s < on_key_count; ++s) {
      const int32_t at = on_key[s];
      const int32_t vf = key[s].field;
      const bool descending = key[s].descending;
      const FM_SEG_ITEM& it = l.items[at];
      const FLD_DEF* f = view_field(rec, def, vf);
      if (!f) break;
      const uint8_t* v = rec->values + rec->slots[vf].offset;
      const bool has_low = it.low_kind != 0;
      const bool has_high = it.high_flag != 0 || it.low_kind == 2;
      const FM_SEG_BUFS b = item_bounds(it, l.bufs[at]);
      // A null value admitted by a null bound settles both sides.
      if (range_item_nulls(it, b, rec->nulls && rec->nulls[vf]) > 0) break;
      bool free = false;
      if (start_open) {
        int c = range_item_compare(f, v, b, descending, descending ? has_high : has_low, use_collation, &free);
        if (descending) c = -c;
        if (free || c > 0) start_open = false;
        else if (c < 0) return 0;
      }
      if (end_open) {
        int c = range_item_compare(f, v, b, !descending, descending ? has_low : has_high, use_collation, &free);
        if (descending) c = -c;
        if (free || c < 0) {
          end_open = false;
        } else if (c > 0) {
          // Past the end in key order: no later record comes back in.
          *stop = 1;
          return 0;
        }
      }
      if (!start_open && !end_open) break;
    }
    // The other items one by one: each value between its bounds.
    for (int32_t i = 0; i < l.count; ++i) {
      if (done[i]) continue;
      const FM_SEG_ITEM& it = l.items[i];
      if (it.field < 0 || it.field >= rec->field_count) continue;
      const FLD_DEF* f = view_field(rec, def, it.field);
      if (!f) continue;
      const uint8_t* v = rec->values + rec->slots[it.field].offset;
      const FM_SEG_BUFS b = item_bounds(it, l.bufs[i]);
      if (range_item_nulls(it, b, rec->nulls && rec->nulls[it.field]) > 0) continue;
      bool free = false;
      if (range_item_compare(f, v, b, false, it.low_kind != 0, use_collation, &free) < 0 && !free) return 0;
      if (range_item_compare(f, v, b, true, it.high_flag != 0 || it.low_kind == 2, use_collation, &free) > 0 && !free)
        return 0;
    }
  }
  return 1;
}
