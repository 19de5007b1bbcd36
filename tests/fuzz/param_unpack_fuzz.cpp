// Fuzz target of the named-value dictionary unpacker.
//
// Input: one mode byte, then the blob's data. Bits 0-6 of the mode choose the
// output limit (0: the default, else that many kilobytes). With bit 7 set the
// rest is the unpacked entries instead: the target packs them behind a
// correct header, so that the entry reader is reached directly. The data is
// copied into a block of exactly its size, so ASan sees any read past it. Checks that damaged input
// leaves the dictionary as it was, and that whatever unpacks packs again to
// a form that unpacks to the same entries.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/core/lzss.h"
#include "base/core/memory.h"
#include "settings/param_dict.h"

namespace {

struct ENTRY_VIEW {
  std::string name;
  std::string value;
  char type;
  bool operator==(const ENTRY_VIEW&) const = default;
};

std::vector<ENTRY_VIEW> view(const PARAM_DICT& d) {
  std::vector<ENTRY_VIEW> out;
  const char* name;
  void* value;
  int32_t length;
  char type;
  for (uint32_t i = 0; d.entry_at(i, &name, &value, &length, &type, nullptr, nullptr); ++i) {
    std::string bytes;
    if (value && type == PARAM_TYPE_BLOB) {
      const auto* b = static_cast<const BLOB_TYPE*>(value);
      if (b->data) bytes.assign(reinterpret_cast<const char*>(b->data), b->length);
    } else if (value) {
      bytes.assign(static_cast<const char*>(value), static_cast<std::size_t>(length));
    }
    out.push_back({name, bytes, type});
  }
  return out;
}

void release(BLOB_TYPE* b) {
  blob_free_data(b, 1);
  mem_release(b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  const uint32_t kb = data[0] & 0x7Fu;
  const uint32_t limit = kb ? kb << 10 : PARAM_DICT_UNPACK_LIMIT;

  std::vector<unsigned char> bytes;
  if (data[0] & 0x80u) {
    const std::size_t n = size - 1;
    const uint32_t total = static_cast<uint32_t>(n + 8);
    bytes = {0xEF, 0xAD, 0xDA, 0xFE, static_cast<unsigned char>(total), static_cast<unsigned char>(total >> 8),
             static_cast<unsigned char>(total >> 16), static_cast<unsigned char>(total >> 24)};
    std::vector<unsigned char> packed(lzss_pack_bound(n));
    static LZSS coder;
    unsigned char* end = coder.encode(data + 1, data + size, packed.data());
    bytes.insert(bytes.end(), packed.data(), end);
  } else {
    bytes.assign(data + 1, data + size);
  }
  BLOB_TYPE blob;
  blob.length = static_cast<uint32_t>(bytes.size());
  blob_alloc_data(&blob);
  if (blob.length) std::memcpy(blob.data, bytes.data(), blob.length);

  // A dictionary with entries of its own, so that a failed unpack that
  // changed something shows.
  PARAM_DICT dict;
  dict.set("KEEP", 3, "abc", 'A', 0, 7, 0);
  dict.set("OTHER", 1, "1", 'L', 0, 0, 0);
  const std::vector<ENTRY_VIEW> before = view(dict);

  const int rc = dict.unpack(&blob, limit);
  if (rc != PARAM_UNPACK_OK) {
    if (rc != PARAM_UNPACK_NOT_PACKED && rc != PARAM_UNPACK_DAMAGED) std::abort();
    if (view(dict) != before) std::abort();
    blob_free_data(&blob, 1);
    return 0;
  }

  // Round trip: pack what we have, unpack into an empty dictionary.
  BLOB_TYPE* packed = dict.pack();
  PARAM_DICT again;
  if (again.unpack(packed) != PARAM_UNPACK_OK) std::abort();
  std::vector<ENTRY_VIEW> want;
  for (const ENTRY_VIEW& e : view(dict)) {
    if (e.name.compare(0, 5, "QNARG") != 0) want.push_back(e);
  }
  if (view(again) != want) std::abort();
  release(packed);
  blob_free_data(&blob, 1);
  return 0;
}
