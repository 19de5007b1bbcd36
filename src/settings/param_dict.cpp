#include "settings/param_dict.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/core/byte_codec.h"
#include "base/core/fatal.h"
#include "base/core/lzss.h"
#include "base/core/memory.h"
#include "base/hooks/env_access.h"
#include "base/text/char_tables.h"
#include "base/text/str_hash.h"

namespace {

constexpr int32_t ENTRY_SIZE = static_cast<int32_t>(sizeof(PARAM_ENTRY));
constexpr char NO_PACK_PREFIX[] = "QNARG";
constexpr std::size_t HEADER = 8;


// The lookup form of a name: upper-cased with the case tables.
std::string upper_name(const char* name) {
  std::string s(name ? name : "");
  if (!s.empty()) str_upper_n(s.data(), static_cast<int32_t>(s.size()));
  return s;
}

uint32_t name_hash_of(const std::string& upper) {
  return str_hash(upper.data(), static_cast<int32_t>(upper.size()));
}

BLOB_TYPE* blob_record_new() { return static_cast<BLOB_TYPE*>(mem_zalloc(sizeof(BLOB_TYPE))); }

void free_value(PARAM_ENTRY& e) {
  if (e.value) {
    if (e.type == PARAM_TYPE_BLOB) blob_free_data(static_cast<BLOB_TYPE*>(e.value), 1);
    mem_release(e.value);
  }
  e.value = nullptr;
}

// A copy of the value as an entry holds it.
void* copy_value(int32_t length, const void* value, char type) {
  if (length <= 0) return nullptr;
  if (type == PARAM_TYPE_BLOB) {
    BLOB_TYPE* b = blob_record_new();
    blob_copy(b, static_cast<const BLOB_TYPE*>(value), 0);
    return b;
  }
  return mem_dup(length, value);
}

void put32(unsigned char* p, uint32_t v) { bytes::put_le32(p, v); }
uint32_t get32(const unsigned char* p) { return bytes::get_le32(p); }

// Dictionaries up to this size are searched in order, without an index.
constexpr uint32_t SCAN_MAX = 8;

// The first index slot of a hash: its bits mixed (the string hash puts
// similar names into neighbouring values), then cut to the table's size.
std::size_t first_slot(uint32_t hash, std::size_t slots) {
  uint64_t h = hash * 0x9E3779B97F4A7C15ull;
  h ^= h >> 29;
  return static_cast<std::size_t>(h) & (slots - 1);
}

bool packed_out(const PARAM_ENTRY& e) {
  if (e.type == PARAM_TYPE_BLOB && e.value &&
      static_cast<const BLOB_TYPE*>(e.value)->kind == BLOB_KIND_COUNTED) {
    return false;
  }
  constexpr int32_t prefix = sizeof NO_PACK_PREFIX - 1;
  return !(strnlen(e.name, prefix) == prefix && text_same_nocase(e.name, prefix, NO_PACK_PREFIX, prefix));
}

// Bytes and data of an entry's value as the packed form holds them.
uint32_t packed_value_length(const PARAM_ENTRY& e, const unsigned char** bytes) {
  if (!e.value || e.length <= 0) {
    *bytes = nullptr;
    return 0;
  }
  if (e.type == PARAM_TYPE_BLOB) {
    const auto* b = static_cast<const BLOB_TYPE*>(e.value);
    *bytes = b->data;
    return b->data ? b->length : 0;
  }
  *bytes = static_cast<const unsigned char*>(e.value);
  return static_cast<uint32_t>(e.length);
}

// A coder of its own for each call (its tables are too large to keep per thread).
std::unique_ptr<LZSS> coder() { return std::make_unique<LZSS>(); }

// The most bytes an LZSS stream of n bytes can unpack to: a flag byte with
// eight references of 18 bytes each takes 17 bytes.
uint64_t lzss_output_bound(uint64_t n) { return (n / 17 + 1) * 8 * LZSS::MAX_MATCH; }

struct PARSED {
  const char* name;
  int32_t null_flag;
  int32_t length;
  const unsigned char* value;
  char type;
};

}  // namespace

bool param_remove_empty_strings() {
  const char* v = env_value("SpecialSetParamRemoveEmptyStrings");
  return !(v && (v[0] == 'N' || v[0] == 'n'));
}

PARAM_DICT_LOCKED& global_params() {
  static PARAM_DICT_LOCKED dict;
  return dict;
}

namespace {
// Built during static initialisation; destroyed at exit (lock, then entries).
[[maybe_unused]] PARAM_DICT_LOCKED& g_global_params_built = global_params();
}  // namespace

void PARAM_DICT::clear() {
  for (uint32_t i = 0; i < count; ++i) {
    free_value(entries[i]);
    mem_release(entries[i].name);
  }
  mem_release(entries);
  entries = nullptr;
  count = 0;
  index_.clear();
  indexed_ = false;
}

int32_t PARAM_DICT::find(const char* upper, uint32_t hash) const {
  if (count <= SCAN_MAX) {
    for (uint32_t i = 0; i < count; ++i) {
      if (entries[i].hash == hash && std::strcmp(entries[i].name, upper) == 0) return static_cast<int32_t>(i);
    }
    return -1;
  }
  if (!indexed_) index_build();
  const std::size_t mask = index_.size() - 1;
  for (std::size_t slot = first_slot(hash, index_.size());; slot = (slot + 1) & mask) {
    const uint32_t held = index_[slot];
    if (held == 0) return -1;
    const PARAM_ENTRY& e = entries[held - 1];
    if (e.hash == hash && std::strcmp(e.name, upper) == 0) return static_cast<int32_t>(held - 1);
  }
}

void PARAM_DICT::index_add(uint32_t position) const {
  const std::size_t mask = index_.size() - 1;
  std::size_t slot = first_slot(entries[position].hash, index_.size());
  while (index_[slot] != 0) slot = (slot + 1) & mask;
  index_[slot] = position + 1;
}

void PARAM_DICT::index_build() const {
  std::size_t slots = 16;
  while (slots < static_cast<std::size_t>(count) * 2) slots *= 2;
  index_.assign(slots, 0);
  for (uint32_t i = 0; i < count; ++i) index_add(i);
  indexed_ = true;
}

void PARAM_DICT::remove_at(uint32_t index) {
  free_value(entries[index]);
  mem_release(entries[index].name);
  std::memmove(entries + index, entries + index + 1, (count - index - 1) * sizeof(PARAM_ENTRY));
  --count;
  entries[count] = PARAM_ENTRY{};
  if (count == 0) {
    mem_release(entries);
    entries = nullptr;
  }
  indexed_ = false;
}

void PARAM_DICT::set(const char* name, int32_t length, const void* value, char type, int remove, int32_t mark,
                     int keep_empty) {
  const std::string upper = upper_name(name);
  const uint32_t hash = name_hash_of(upper);
  const int32_t at = find(upper.c_str(), hash);
  if (length < 0) length = 0;
  if (at >= 0) {
    if (remove || !value || (length == 0 && !keep_empty && param_remove_empty_strings())) {
      remove_at(static_cast<uint32_t>(at));
      return;
    }
  } else if (remove || !value || (length == 0 && !keep_empty)) {
    return;
  }
  // The copy comes first: the new value may be the old one's own bytes.
  void* copy = copy_value(length, value, type);
  char* stored_name = static_cast<char*>(mem_dup(static_cast<int32_t>(upper.size() + 1), upper.c_str()));
  PARAM_ENTRY* e;
  if (at >= 0) {
    e = &entries[at];
    free_value(*e);
    mem_release(e->name);
  } else {
    if (count >= static_cast<uint32_t>(INT32_MAX / ENTRY_SIZE) / 2) mem_out_of_memory();
    mem_array_room(entries, static_cast<int32_t>(count + 1));  // grows by doubling
    e = &entries[count++];
  }
  e->name = stored_name;
  e->hash = hash;
  e->length = length;
  e->value = copy;
  e->type = type;
  e->null_flag = 0;
  e->mark = mark;
  if (at < 0 && indexed_) {
    if (static_cast<std::size_t>(count) * 2 > index_.size())
      index_build();
    else
      index_add(count - 1);
  }
}

int PARAM_DICT::get(const char* name, int32_t* length, void** value, char* type, int32_t* null_flag) const {
  const std::string upper = upper_name(name);
  const int32_t at = find(upper.c_str(), name_hash_of(upper));
  if (at < 0) {
    if (length) *length = 0;
    if (value) *value = nullptr;
    if (null_flag) *null_flag = 1;
    return 0;
  }
  const PARAM_ENTRY& e = entries[at];
  if (length) *length = e.length;
  if (value) *value = e.value;
  if (type) *type = e.type;
  if (null_flag) *null_flag = e.null_flag;
  return 1;
}

void PARAM_DICT::remove(const char* name) {
  const std::string upper = upper_name(name);
  const int32_t at = find(upper.c_str(), name_hash_of(upper));
  if (at >= 0) remove_at(static_cast<uint32_t>(at));
}

int PARAM_DICT::entry_at(uint32_t index, const char** name, void** value, int32_t* length, char* type,
                         int32_t* null_flag, int32_t* mark) const {
  if (index >= count) return 0;
  const PARAM_ENTRY& e = entries[index];
  if (name) *name = e.name;
  if (value) *value = e.value;
  if (length) *length = e.length;
  if (type) *type = e.type;
  if (null_flag) *null_flag = e.null_flag;
  if (mark) *mark = e.mark;
  return 1;
}

void PARAM_DICT::remove_marked() {
  uint32_t i = 0;
  while (i < count) {
    if (entries[i].mark != 0) {
      remove_at(i);
    } else {
      ++i;
    }
  }
}

BLOB_TYPE* PARAM_DICT::pack() const {
  uint64_t size = HEADER;
  for (uint32_t i = 0; i < count; ++i) {
    const PARAM_ENTRY& e = entries[i];
    if (!packed_out(e)) continue;
    size += 4 + std::strlen(e.name) + 1;
    if (e.null_flag == 0) {
      const unsigned char* bytes;
      size += 4 + static_cast<uint64_t>(packed_value_length(e, &bytes)) + 1;
    }
  }
  if (size > static_cast<uint64_t>(INT32_MAX) - MEM_HEADER_SIZE) mem_out_of_memory();

  auto* record = static_cast<unsigned char*>(mem_zalloc(static_cast<int32_t>(size)));
  put32(record, PARAM_DICT_MARKER);
  put32(record + 4, static_cast<uint32_t>(size));
  unsigned char* p = record + HEADER;
  for (uint32_t i = 0; i < count; ++i) {
    const PARAM_ENTRY& e = entries[i];
    if (!packed_out(e)) continue;
    put32(p, static_cast<uint32_t>(e.null_flag));
    p += 4;
    const std::size_t n = std::strlen(e.name) + 1;
    std::memcpy(p, e.name, n);
    p += n;
    if (e.null_flag == 0) {
      const unsigned char* bytes;
      const uint32_t v = packed_value_length(e, &bytes);
      put32(p, v);
      p += 4;
      if (v) std::memcpy(p, bytes, v);
      p += v;
      *p++ = static_cast<unsigned char>(e.type);
    }
  }

  // The entries are packed in place; when the packed form would overtake the
  // unread input it continues in a block of its own.
  unsigned char* moved = nullptr;
  unsigned char* end = coder()->encode(record + HEADER, record + size, record + HEADER, &moved);
  std::size_t packed_len;
  if (moved) {
    packed_len = static_cast<std::size_t>(end - moved);
    if (HEADER + packed_len > static_cast<std::size_t>(INT32_MAX) - MEM_HEADER_SIZE) mem_out_of_memory();
    auto* bigger = static_cast<unsigned char*>(mem_zalloc(static_cast<int32_t>(HEADER + packed_len)));
    std::memcpy(bigger, record, HEADER);
    std::memcpy(bigger + HEADER, moved, packed_len);
    mem_release(moved);
    mem_release(record);
    record = bigger;
  } else {
    packed_len = static_cast<std::size_t>(end - (record + HEADER));
  }

  BLOB_TYPE* blob = blob_record_new();
  blob->data = record;
  blob->capacity = static_cast<uint32_t>(mem_block_len(record));
  blob->length = static_cast<uint32_t>(HEADER + packed_len);
  return blob;
}

int PARAM_DICT::unpack(const BLOB_TYPE* blob, uint32_t limit) {
  if (!blob || !blob->data || blob->length < 4 || get32(blob->data) != PARAM_DICT_MARKER) {
    return PARAM_UNPACK_NOT_PACKED;
  }
  if (blob->length < HEADER) return PARAM_UNPACK_DAMAGED;
  const uint32_t size = get32(blob->data + 4);
  const uint64_t packed_len = blob->length - HEADER;
  if (size < HEADER || size > limit || size - HEADER > lzss_output_bound(packed_len) ||
      size > static_cast<uint32_t>(INT32_MAX) - MEM_HEADER_SIZE) {
    return PARAM_UNPACK_DAMAGED;
  }
  const std::size_t want = size - HEADER;

  // The unpacked entries: a block of exactly the expected size (one byte when
  // there are none, so that any output at all fails).
  std::unique_ptr<unsigned char, void (*)(void*)> buf(
      static_cast<unsigned char*>(mem_zalloc(static_cast<int32_t>(want ? want : 1))), mem_release);
  const unsigned char* src = blob->data + HEADER;
  unsigned char* out_end = coder()->decode(src, src + packed_len, buf.get(), buf.get() + want);
  if (!out_end || static_cast<std::size_t>(out_end - buf.get()) != want) return PARAM_UNPACK_DAMAGED;

  // Every entry is checked before any is set.
  std::vector<PARSED> found;
  const unsigned char* p = buf.get();
  const unsigned char* end = buf.get() + want;
  while (p < end) {
    PARSED e{};
    if (end - p < 4) return PARAM_UNPACK_DAMAGED;
    e.null_flag = static_cast<int32_t>(get32(p));
    p += 4;
    const void* nul = std::memchr(p, 0, static_cast<std::size_t>(end - p));
    if (!nul) return PARAM_UNPACK_DAMAGED;
    e.name = reinterpret_cast<const char*>(p);
    p = static_cast<const unsigned char*>(nul) + 1;
    if (e.null_flag == 0) {
      if (end - p < 4) return PARAM_UNPACK_DAMAGED;
      const uint32_t v = get32(p);
      p += 4;
      // v value bytes and the type letter.
      const auto left = static_cast<uint64_t>(end - p);
      if (left < 1 || v > left - 1) return PARAM_UNPACK_DAMAGED;
      e.length = static_cast<int32_t>(v);
      e.value = p;
      p += v;
      e.type = static_cast<char>(*p++);
    }
    found.push_back(e);
  }

  for (const PARSED& e : found) {
    if (e.null_flag != 0) {
      set(e.name, 0, nullptr, 0, 1, 0, 0);
    } else if (e.type == PARAM_TYPE_BLOB) {
      BLOB_TYPE view;  // borrows the unpacked bytes: capacity 0, never released
      view.length = static_cast<uint32_t>(e.length);
      view.data = const_cast<unsigned char*>(e.value);
      set(e.name, e.length, &view, e.type, 0, 0, 0);
    } else {
      set(e.name, e.length, e.value, e.type, 0, 0, 0);
    }
  }
  return PARAM_UNPACK_OK;
}
