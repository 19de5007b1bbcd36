// The packed form of a property list, and the list operations built on it:
// copy, compare and one-entry lists; the per-slot marks.
#include <cstring>

#include "base/core/memory.h"
#include "props/list/prop_list.h"

namespace {

// Logical-value map: 64 bits, bit b of word w for slot 32 w + b.
constexpr int32_t MAP_SLOTS = 64;

// PackSize() and both passes of Pack() must choose entries by this same test, or the size, the
// entry count and the written bytes disagree.
bool written(const PROP_ENTRY& e, int32_t type) { return e.id > 0 && prop_is_stored(type, e.id); }

bool aux_written(const PROP_ENTRY& e, int32_t type) { return e.aux > 0 && prop_expr_capable(type, e.id); }

}  // namespace

// The fixed part is 4 bytes of type, 8 of map and 4 of entry count, 16 in all, or 18 with the
// 2-byte mask. Equals() and MODEL::packed_size() size their buffers by this result, so it must
// match Pack() byte for byte.
int32_t PROP_LIST::PackSize() const {
  int32_t n = HasMask() ? 18 : 16;
  for (int32_t s = 0; s < count_; ++s)
    if (written(entries_[s], type_)) n += entries_[s].PackSize(type_);
  return n;
}

// Takes two passes, because the map and the entry count stand before the entries.
void PROP_LIST::Pack(uint8_t* buffer) const {
  if (!buffer) return;
  PACK_WRITER w{buffer};
  w.u32(static_cast<uint32_t>(type_));
  if (HasMask()) w.u16(mask_);
  uint32_t map[2] = {0, 0};
  uint32_t n = 0;
  for (int32_t s = 0; s < count_; ++s) {
    const PROP_ENTRY& e = entries_[s];
    if (!written(e, type_)) continue;
    ++n;
    // A yes/no value travels in the map: slot 37 sets bit 5 of map[1].
    if (e.Kind() == PVK_YESNO && e.GetWord() != 0 && s < MAP_SLOTS) map[s / 32] |= 1u << (s % 32);
  }
  w.u32(map[0]);
  w.u32(map[1]);
  w.u32(n);
  for (int32_t s = 0; s < count_; ++s) {
    const PROP_ENTRY& e = entries_[s];
    if (!written(e, type_)) continue;
    const bool with_aux = aux_written(e, type_);
    // The sign of the id tells whether an aux part follows. Id 20 with one is stored as -20, or
    // 0xFFEC, which Unpack() reads back as a negative 16-bit number.
    w.u16(static_cast<uint16_t>(with_aux ? -e.id : e.id));
    e.Pack(w, with_aux);
  }
}

// Returns the bytes used, 0 for a null buffer and -1 for damaged data. An invalid type is refused
// before the list is touched; later failures reset the list to its type, so no half-read entries
// remain.
int32_t PROP_LIST::Unpack(const uint8_t* buffer, std::size_t len, int depth) {
  if (!buffer) return 0;
  PACK_READER r(buffer, len);
  const int32_t type = r.s32();
  if (!r.ok || !model_type_valid(type)) return -1;
  SetModelType(type, false, PROP_MODE_DEFAULT);
  if (HasMask()) mask_ = r.u16();
  uint32_t map[2];
  map[0] = r.u32();
  map[1] = r.u32();
  const uint32_t n = r.u32();
  // Every entry takes at least its 16-bit id.
  if (!r.ok || n > r.left() / 2) {
    SetModelType(type_, false, PROP_MODE_DEFAULT);
    return -1;
  }
  bool modifiable_read = false;
  for (uint32_t i = 0; i < n; ++i) {
    const int16_t stored = static_cast<int16_t>(r.u16());
    const bool with_aux = stored < 0;
    const int32_t id = with_aux ? -static_cast<int32_t>(stored) : stored;
    if (!r.ok || !prop_id_valid(id)) {
      r.ok = false;
      break;
    }
    const int16_t s = model_prop_slot(type_, id);
    if (s < 0) {
      // This type has no slot for the property, yet its value must still be read to move the
      // reader to the next entry. It goes into a scratch entry and is freed.
      PROP_ENTRY scratch{id, 0, 0};
      scratch.Unpack(r, with_aux, depth);
      scratch.FreeValue(true);
    } else {
      PROP_ENTRY& e = entries_[s];
      // Frees the value the slot already holds, either from SetModelType() or from an earlier
      // entry with the same id; the last one wins.
      e.FreeValue(true);
      e.id = id;
      e.Unpack(r, with_aux, depth);
      if (e.Kind() == PVK_YESNO) e.value = s < MAP_SLOTS && (map[s / 32] >> (s % 32) & 1u) ? 1 : 0;
      if (id == PROP_TYPE_MODIFIABLE) modifiable_read = true;
    }
    if (!r.ok) break;
  }
  if (!r.ok) {
    SetModelType(type_, false, PROP_MODE_DEFAULT);
    return -1;
  }
  // A push button's MODIFIABLE also stands in bit 12 of its map word (the
  // slot of PROP_TYPE_COLOR, which sets no bit of its own).
  if (type_ == MODEL_CTRL_GUI0_PUSH_BUTTON && modifiable_read) {
    const int16_t s = model_prop_slot(type_, PROP_TYPE_MODIFIABLE);
    PROP_ENTRY& e = entries_[s];
    // Only a zero is replaced, so a value already set from the slot's own bit stays.
    if (e.value == 0) e.value = (map[s / 32] >> 12) & 1u;
  }
  return static_cast<int32_t>(r.p - buffer);
}

// ---- copy and compare ----

void PROP_LIST::CopyFrom(const PROP_LIST* source) {
  // Copying a list onto itself would destroy the source first.
  if (source == this) return;
  destroy();
  flags_ = 0;
  mask_ = 0;
  if (!source) return;
  SetIsDialog(source->IsDialog());
  if (!copy_entries(*source)) SetModelType(source->type_, false, PROP_MODE_DEFAULT);
  // Set last, so the source's flags and mask stand whatever the calls above did to them.
  flags_ = source->flags_;
  mask_ = source->mask_;
}

// An entry whose id has no slot in this type is ignored, leaving the list as SetModelType() made
// it.
void PROP_LIST::InitWithEntry(int32_t type, const PROP_ENTRY* entry) {
  destroy();
  SetIsDefault(false);
  SetModelType(type, false, PROP_MODE_DEFAULT);
  if (!entry) return;
  const int16_t s = model_prop_slot(type_, entry->Id());
  if (s >= 0) entries_[s].CopyValue(entry);
}

// Compares the packed forms, so differences in properties that are not stored don't count. One
// buffer holds both, this list at 0 and the other at n, which needs the equal sizes checked
// before.
bool PROP_LIST::Equals(const PROP_LIST* other) const {
  if (!other || other->type_ != type_) return false;
  const int32_t n = PackSize();
  if (n != other->PackSize()) return false;
  auto* buf = static_cast<uint8_t*>(mem_zalloc(2 * n));
  Pack(buf);
  other->Pack(buf + n);
  const bool same = std::memcmp(buf, buf + n, static_cast<std::size_t>(n)) == 0;
  mem_release(buf);
  return same;
}

// ---- marks ----

void PROP_LIST::AllocMarks() {
  if (!marks_ && count_ > 0) marks_ = static_cast<uint8_t*>(mem_zalloc(count_));
}

// Sets both marks anew: passing false clears a mark, while the other bits of the byte stay. Does
// nothing until AllocMarks() has run.
void PROP_LIST::MarkSlot(int32_t id, bool value, bool expr) {
  const int16_t s = model_prop_slot(type_, id);
  if (s < 0 || !marks_) return;
  uint8_t m = marks_[s] & static_cast<uint8_t>(~(PMK_VALUE | PMK_EXPR));
  if (value && prop_has_kind(type_, id)) m |= PMK_VALUE;
  if (expr && prop_expr_capable(type_, id)) m |= PMK_EXPR;
  marks_[s] = m;
}

void PROP_LIST::MarkSlot4(int32_t id, bool on) {
  const int16_t s = model_prop_slot(type_, id);
  if (s < 0 || !marks_) return;
  marks_[s] = static_cast<uint8_t>((marks_[s] & ~PMK_THIRD) | (on ? PMK_THIRD : 0));
}

int PROP_LIST::IsMarked(int32_t id) const {
  const int16_t s = model_prop_slot(type_, id);
  if (s < 0) return 0;
  // Without marks, every property that the type has counts as marked.
  if (!marks_) return 1;
  return (marks_[s] & (PMK_VALUE | PMK_EXPR)) ? 1 : 0;
}
