/*
 * Builds and opens the packed forms of records, with an LZSS coder supplied by the caller. Packing
 * makes room for the coder's bound, writes the stream behind the length words, then fills in those
 * words and cuts the buffer to size. Unpacking checks the length words against the stored bytes
 * first and succeeds only when the stream yields exactly the expected length. The table form packs
 * the plain record, while the flat form enciphers before it packs.
 */
#include "repository/ctl/ctl_record.h"

#include <cstring>

#include "base/core/byte_codec.h"
#include "repository/ctl/ctl_cipher.h"
#include "repository/ctl/ctl_key.h"

namespace {

// Packs [src, src + n) into out from offset at; the end offset.
std::size_t pack_into(LZSS& coder, const uint8_t* src, int32_t n, std::vector<uint8_t>& out, std::size_t at) {
  out.resize(at + lzss_pack_bound(static_cast<std::size_t>(n > 0 ? n : 0)));
  if (n <= 0) return at;
  unsigned char* end = coder.encode(src, src + n, out.data() + at);
  return static_cast<std::size_t>(end - out.data());
}

// Unpacks the stream [from, packed) of stored into dst; the length made, or -1.
int32_t unpack_from(LZSS& coder, const uint8_t* stored, int32_t stored_len, int32_t from, uint8_t* dst,
                    int32_t room) {
  if (stored_len < from) return -1;
  const uint32_t packed = bytes::get_le32(stored + (from == 8 ? 4 : 0));
  // packed counts its own length words, so it is at least from; above stored_len the stream would
  // run past the stored bytes.
  if (packed < static_cast<uint32_t>(from) || packed > static_cast<uint32_t>(stored_len)) return -1;
  if (room <= 0) return packed == static_cast<uint32_t>(from) ? 0 : -1;
  unsigned char* end = coder.decode(stored + from, stored + packed, dst, dst + room);
  return end ? static_cast<int32_t>(end - dst) : -1;
}

}  // namespace

bool ktf_packs(uint8_t kind, int32_t length, int32_t n, bool packing) {
  // The header has to be readable before the row length and cipher word are known, and
  // rows_read_set joins rows without unpacking them, so neither kind may be packed.
  return packing && length > n && kind != KTF_KIND_HEADER && kind != KTF_KIND_SET;
}

void ktf_pack(LZSS& coder, uint8_t kind, const uint8_t* record, int32_t length, std::vector<uint8_t>& out) {
  if (kind == KTF_KIND_SIZED) {
    const std::size_t end = pack_into(coder, record + 4, length - 4, out, 8);
    bytes::put_le32(out.data(), static_cast<uint32_t>(length));
    bytes::put_le32(out.data() + 4, static_cast<uint32_t>(end));
    out.resize(end);
    return;
  }
  const std::size_t end = pack_into(coder, record, length, out, 4);
  bytes::put_le32(out.data(), static_cast<uint32_t>(end));
  out.resize(end);
}

int ktf_unpack(LZSS& coder, uint8_t kind, const uint8_t* stored, int32_t stored_len, uint8_t* record,
               int32_t length) {
  if (kind == KTF_KIND_SIZED) {
    if (length < 4 || ktf_sized_length(stored, stored_len) != length || stored_len < 8) return 0;
    const int32_t made = unpack_from(coder, stored, stored_len, 8, record + 4, length - 4);
    if (made != length - 4) return 0;
    // The first word is not part of the stream; it is restored from the length that was checked
    // against the stored one.
    bytes::put_le32(record, static_cast<uint32_t>(length));
    return 1;
  }
  return unpack_from(coder, stored, stored_len, 4, record, length) == length;
}

int32_t ktf_sized_length(const uint8_t* stored, int32_t stored_len) {
  if (stored_len < 4) return -1;
  const int32_t l = bytes::get_le32s(stored);
  return l >= 0 ? l : -1;
}

bool kvf_packs(uint8_t kind, int32_t length) { return length > KVF_PACK_OVER && kind != KTF_KIND_HEADER; }

void kvf_store(LZSS& coder, uint8_t kind, const uint8_t* record, int32_t length, bool enciphered, uint32_t word,
               std::vector<uint8_t>& out) {
  // The copy keeps the caller's record unaltered. It is enciphered before it is packed, so a
  // reader has to unpack first and decipher afterwards.
  std::vector<uint8_t> plain(record, record + length);
  if (enciphered) ktf_cipher_flat(plain.data(), length, kind, 1, word);
  if (!kvf_packs(kind, length)) {
    out = std::move(plain);
    return;
  }
  const std::size_t end = pack_into(coder, plain.data(), length, out, 4);
  bytes::put_le32(out.data(), static_cast<uint32_t>(end));
  out.resize(end);
}

int kvf_unpack(LZSS& coder, const uint8_t* stored, int32_t stored_len, uint8_t* record, int32_t length) {
  return unpack_from(coder, stored, stored_len, 4, record, length) == length;
}
