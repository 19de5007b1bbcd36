// The packed form of a property list, and the list operations built on it:
// copy, compare and one-entry lists; the per-slot marks.
#include <cstring>

#include "base/core/memory.h"
#include "props/list/prop_list.h"

namespace {

// Logical-value map: 64 bits, bit b of word w for slot 32 w + b.
constexpr int32_t MAP_SLOTS = 64;

bool written(const PROP_ENTRY& e, int32_t type) { return e.id > 0 && prop_is_stored(type, e.id); }

bool aux_written(const PROP_ENTRY& e, int32_t type) { return e.aux > 0 && prop_expr_capable(type, e.id); }

}  // namespace

int32_t PROP_LIST::PackSize() const {
  int32_t n = HasMask() ? 18 : 16;
  for (int32_t s = 0; s < count_; ++s)
    if (written(entries_[s], type_)) n += entries_[s].PackSize(type_);
  return n;
}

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
    if (e.Kind() == PVK_YESNO && e.GetWord() != 0 && s < MAP_SLOTS) map[s / 32] |= 1u << (s % 32);
  }
  w.u32(map[0]);
  w.u32(map[1]);
  w.u32(n);
  for (int32_t s = 0; s < count_; ++s) {
    const PROP_ENTRY& e = entries_[s];
    if (!written(e, type_)) continue;
    const bool with_aux = aux_written(e, type_);
    w.u16(static_cast<uint16_t>(with_aux ? -e.id : e.id));
    e.Pack(w, with_aux);
  }
}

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
      PROP_ENTRY scratch{id, 0, 0};
      scratch.Unpack(r, with_aux, depth);
      scratch.FreeValue(true);
    } else {
      PROP_ENTRY& e = entries_[s];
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
    if (e.value == 0) e.value = (map[s / 32] >> 12) & 1u;
  }
  return static_cast<int32_t>(r.p - buffer);
}

// ---- copy and compare ----

void PROP_LIST::CopyFrom(const PROP_LIST* source) {
  if (source == this) return;
  destroy();
  flags_ = 0;
  mask_ = 0;
  if (!source) return;
  SetIsDialog(source->IsDialog());
  if (!copy_entries(*source)) SetModelType(source->type_, false, PROP_MODE_DEFAULT);
  flags_ = source->flags_;
  mask_ = source->mask_;
}

bool PROP_LIST::copy_entries(const PROP_LIST& source) {
  // Entry by entry what Pack and Unpack do to the list: the written entries
  // keep their values (numbers cut to their width, texts to what a 16-bit
  // length says, yes/no values as the map's bits), the others are as a fresh
  // list of the type holds them.
  type_ = model_type_valid(source.type_) ? source.type_ : MODEL_TYPE_NONE;
  count_ = static_cast<uint16_t>(model_prop_count(type_));
  if (count_ == 0) return true;
  entries_ = static_cast<PROP_ENTRY*>(mem_zalloc_array(static_cast<int32_t>(sizeof(PROP_ENTRY)) * count_));
  uint32_t map[2] = {0, 0};
  bool modifiable_read = false;
  bool ok = true;
  uint8_t room[256];
  for (int32_t s = 0; s < count_; ++s) {
    const PROP_ENTRY& src = source.entries_[s];
    if (!written(src, type_)) {
      fresh_entry(s, true);
      continue;
    }
    PROP_ENTRY& e = entries_[s];
    e.id = src.id;
    e.aux = aux_written(src, type_) ? src.aux : 0;
    if (e.id == PROP_TYPE_MODIFIABLE) modifiable_read = true;
    switch (e.Kind()) {
      case PVK_NONE:
        break;
      case PVK_CHOICE:
      case PVK_SHORT:
      case PVK_USHORT:
      case PVK_ACTION:
        e.value = src.GetShort();
        break;
      case PVK_LONG:
      case PVK_SIZE:
      case PVK_COUNT:
        e.value = src.GetWord();
        break;
      case PVK_CHAR:
      case PVK_BYTE:
        e.value = src.GetChar();
        break;
      case PVK_YESNO:
        if (src.GetWord() != 0 && s < MAP_SLOTS) {
          map[s / 32] |= 1u << (s % 32);
          e.value = 1;
        }
        break;
      case PVK_TEXT: {
        const char* t = src.GetStr();
        const std::size_t n = t ? std::strlen(t) : 0;
        e.value = reinterpret_cast<uintptr_t>(prop_text_dup_n(t, n > 0xFFFF ? 0xFFFF : n));
        break;
      }
      default: {
        // Composite values: their own packed form and back.
        const int32_t n = src.PackSize(-1) - 2;
        uint8_t* buf = n <= static_cast<int32_t>(sizeof room) ? room : static_cast<uint8_t*>(mem_zalloc(n));
        PACK_WRITER w{buf};
        src.Pack(w, false);
        PACK_READER r(buf, static_cast<std::size_t>(n > 0 ? n : 0));
        ok = e.Unpack(r, false, 0);
        if (buf != room) mem_release(buf);
        break;
      }
    }
    if (!ok) break;
  }
  if (!ok) {
    free_entries(entries_, count_, nullptr);
    entries_ = nullptr;
    count_ = 0;
    type_ = MODEL_TYPE_NONE;
    return false;
  }
  if (type_ == MODEL_CTRL_GUI0_PUSH_BUTTON && modifiable_read) {
    PROP_ENTRY& e = entries_[model_prop_slot(type_, PROP_TYPE_MODIFIABLE)];
    if (e.value == 0) e.value = (map[model_prop_slot(type_, PROP_TYPE_MODIFIABLE) / 32] >> 12) & 1u;
  }
  return true;
}

void PROP_LIST::InitWithEntry(int32_t type, const PROP_ENTRY* entry) {
  destroy();
  SetIsDefault(false);
  SetModelType(type, false, PROP_MODE_DEFAULT);
  if (!entry) return;
  const int16_t s = model_prop_slot(type_, entry->Id());
  if (s >= 0) entries_[s].CopyValue(entry);
}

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
  if (!marks_) return 1;
  return (marks_[s] & (PMK_VALUE | PMK_EXPR)) ? 1 : 0;
}
