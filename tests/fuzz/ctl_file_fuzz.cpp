// Fuzz target of the control-file readers.
//
// Input: one mode byte, then the bytes. Even mode: the bytes are a flat
// control file (mode bit 3 clear: with its checksum words cleared); every section is read with a few keys and lengths (taken
// from the mode byte); nothing may be read outside the bytes. Odd mode: the bytes are a stored record of the table form
// (kind from the mode byte) and are unpacked to a length taken from their
// first two bytes; a record that unpacks must pack and unpack back to
// itself.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/core/byte_codec.h"
#include "base/core/memory.h"
#include "repository/ctl/ctl_key.h"
#include "repository/ctl/ctl_record.h"
#include "repository/ctl/kvf_file.h"

namespace {

void flat(const uint8_t* data, size_t size, uint8_t mode) {
  KVF_FILE f;
  // Mode bit 3 clear: the header's checked-form words are cleared, so that
  // the readers behind the checksum are reached (the earlier form).
  std::vector<uint8_t> bytes_in(data, data + size);
  if (!(mode & 8) && size >= 12) std::memset(bytes_in.data() + 2, 0, 10);
  if (f.open_bytes(bytes_in.data(), size) != 0) return;
  std::vector<uint8_t> buf(70000);
  const int32_t lengths[4] = {1, 804, 2001 + mode, 65536};
  for (int32_t k = -1; k <= KVF_SECTIONS; ++k) {
    for (uint32_t v : {0u, 1u, 2u, 0xFFFFFFFFu}) {
      uint8_t key[9];
      if (k == 10) key_pack8(key, v, v + 1);
      else key_pack4(key, v);
      for (int32_t len : lengths) {
        const int r = f.kvf_read(k, key, buf.data(), len);
        if (r != 0 && r != 1) std::abort();
      }
      f.section_read(k, static_cast<uint8_t>(k), buf.data(), lengths[mode & 3]);
      uint8_t* sized = nullptr;
      const int r = f.read_sized(k, key, &sized);
      if (r != 0 && r != 1) std::abort();
      if (sized && bytes::get_le32(sized) < 4) std::abort();
      mem_release(sized);
    }
  }
  f.read_at(static_cast<int64_t>(size) - 3, 3, buf.data(), 10);
  f.read_at(-1, 3, buf.data(), 10);
}

void record(const uint8_t* data, size_t size, uint8_t mode) {
  if (size < 2) return;
  const int32_t length = bytes::get_le16(data);
  const uint8_t kind = (mode >> 1) % 2 ? KTF_KIND_SIZED : static_cast<uint8_t>(mode >> 1);
  static LZSS coder;
  std::vector<uint8_t> out(static_cast<size_t>(length ? length : 1));
  const uint8_t* stored = data + 2;
  const int32_t stored_len = static_cast<int32_t>(size - 2);
  if (!ktf_unpack(coder, kind, stored, stored_len, out.data(), length)) {
    kvf_unpack(coder, stored, stored_len, out.data(), length);
    return;
  }
  if (length > 16384) return;
  std::vector<uint8_t> again;
  ktf_pack(coder, kind, out.data(), length, again);
  std::vector<uint8_t> back(out.size());
  if (!ktf_unpack(coder, kind, again.data(), static_cast<int32_t>(again.size()), back.data(), length)) std::abort();
  if (std::memcmp(back.data(), out.data(), static_cast<size_t>(length)) != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  if (mode % 2 == 0) flat(data + 1, size - 1, mode);
  else record(data + 1, size - 1, mode);
  return 0;
}
