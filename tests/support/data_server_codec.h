// The message items of the test data server: a bounded reader of one
// request and the writer of a reply (status, the three words, the items).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/core/byte_codec.h"
#include "fm/def/key_flags.h"

namespace data_server_codec {

// What the server keeps of a definition block: the storage type of each
// field and the fields of each unique key (a key without flag 0x1, which
// marks a key that allows duplicates).
struct DEF_SEEN {
  std::vector<uint8_t> storages;
  std::vector<std::vector<int32_t>> unique_keys;
  // The definition block as it came (the field images and all).
  std::vector<uint8_t> block;
};

// A bounded reader of one request.
struct READER {
  const std::vector<uint8_t>& b;
  std::size_t pos = 6;
  bool bad = false;
  explicit READER(const std::vector<uint8_t>& bytes) : b(bytes) {}
  const uint8_t* take(std::size_t n) {
    if (bad || pos > b.size() || n > b.size() - pos) {
      bad = true;
      return nullptr;
    }
    const uint8_t* p = b.data() + pos;
    pos += n;
    return p;
  }
  int32_t i32() {
    const uint8_t* p = take(4);
    return p ? bytes::get_le32s(p) : 0;
  }
  uint8_t byte() {
    const uint8_t* p = take(1);
    return p ? *p : 0;
  }
  std::string text() {
    if (bad || pos >= b.size()) {
      bad = true;
      return {};
    }
    const void* nul = std::memchr(b.data() + pos, 0, b.size() - pos);
    if (!nul) {
      bad = true;
      return {};
    }
    const std::size_t n = static_cast<const uint8_t*>(nul) - (b.data() + pos);
    std::string t(reinterpret_cast<const char*>(b.data() + pos), n);
    pos += n + 1;
    return t;
  }
  std::string ctext() {
    const int32_t n = i32();
    const uint8_t* p = n >= 0 ? take(static_cast<std::size_t>(n)) : nullptr;
    return p ? std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n)) : std::string();
  }
  // Skips a definition block; what the server keeps of it into seen when given.
  void def(DEF_SEEN* seen = nullptr) {
    const std::size_t start = pos;
    def_items(seen);
    if (!bad && seen) seen->block.assign(b.begin() + static_cast<std::ptrdiff_t>(start), b.begin() + static_cast<std::ptrdiff_t>(pos));
  }
  void def_items(DEF_SEEN* seen) {
    const uint8_t* image = take(200);
    if (!image) return;
    int64_t texts = image[154];
    for (int off : {4, 8, 16, 92, 96, 124, 132}) texts += bytes::get_le32s(image + off);
    const int64_t fields = bytes::get_le32s(image + 56);
    const int64_t keys = bytes::get_le32s(image + 64);
    const int64_t segs = bytes::get_le32s(image + 72);
    const int64_t block = bytes::get_le32s(image + 80);
    if (texts < 0 || fields < 0 || keys < 0 || segs < 0 || block < 0 || !take(static_cast<std::size_t>(texts))) {
      bad = true;
      return;
    }
    for (int64_t i = 0; i < fields && !bad; ++i) {
      const uint8_t* f = take(144);
      if (f && seen) seen->storages.push_back(f[45]);
    }
    const uint8_t* key_rows = keys ? take(static_cast<std::size_t>(keys) * 36) : nullptr;
    const uint8_t* seg_rows = segs ? take(static_cast<std::size_t>(segs) * 12) : nullptr;
    take(static_cast<std::size_t>(block));
    if (bad || !seen || !key_rows || !seg_rows) return;
    for (int64_t k = 0; k < keys; ++k) {
      const uint8_t* row = key_rows + 36 * k;
      if (bytes::get_le32(row + 12) & KEY_ALLOWS_DUPLICATES) continue;
      const int32_t first = bytes::get_le16s(row + 16), count = bytes::get_le16s(row + 18);
      std::vector<int32_t> key;
      for (int32_t s = first; s >= 0 && s < first + count && s < segs; ++s) key.push_back(bytes::get_le32s(seg_rows + 12 * s + 4));
      if (!key.empty()) seen->unique_keys.push_back(key);
    }
  }
  // A value item: its bytes (empty when null); *is_null when given.
  std::vector<uint8_t> value(bool* is_null = nullptr) {
    const int32_t size = i32();
    const int32_t null = i32();
    if (is_null) *is_null = null != 0;
    if (bad || size < 0) {
      bad = true;
      return {};
    }
    if (null) return {};
    const uint8_t* p = take(static_cast<std::size_t>(size));
    return p ? std::vector<uint8_t>(p, p + size) : std::vector<uint8_t>();
  }
  int16_t i16() {
    const uint8_t* p = take(2);
    return p ? bytes::get_le16s(p) : 0;
  }
};

// A reply: status, the three words and the items.
struct WRITER {
  std::vector<uint8_t> b;
  explicit WRITER(int16_t status) : b(6) { bytes::put_le16(b.data() + 4, static_cast<uint16_t>(status)); }
  WRITER& i32(int32_t v) {
    const std::size_t at = b.size();
    b.resize(at + 4);
    bytes::put_le32(b.data() + at, static_cast<uint32_t>(v));
    return *this;
  }
  WRITER& raw(const void* p, std::size_t n) {
    b.insert(b.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
    return *this;
  }
  WRITER& byte(uint8_t v) { return raw(&v, 1); }
  // A value item.
  WRITER& value(const std::vector<uint8_t>& v) {
    i32(static_cast<int32_t>(v.size()));
    i32(0);
    return raw(v.data(), v.size());
  }
  WRITER& ctext(const std::string& t) {
    i32(static_cast<int32_t>(t.size()));
    return raw(t.data(), t.size());
  }
  std::vector<uint8_t> done() {
    bytes::put_le32(b.data(), static_cast<uint32_t>(b.size()));
    return b;
  }
};

inline std::vector<uint8_t> result(int32_t code, int32_t native = 0) { return WRITER(0).i32(native).i32(0).i32(code).done(); }


}  // namespace data_server_codec
