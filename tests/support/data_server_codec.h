// The message items of the test data server: a bounded reader of one
// request and the writer of a reply (status, the three words, the items).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/core/byte_codec.h"

namespace data_server_codec {

// A bounded reader of one request.
struct READER {
  const std::vector<uint8_t>& b;
  std::size_t pos = 6;
  bool bad = false;
  explicit READER(const std::vector<uint8_t>& bytes) : b(bytes) {}
  const uint8_t* take(std::size_t n) {
    if (bad || n > b.size() - pos) {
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
    if (bad) return {};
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
  // Skips a definition block; the storage type of each field into
  // storages when given.
  void def(std::vector<uint8_t>* storages = nullptr) {
    const uint8_t* image = take(200);
    if (!image) return;
    int64_t texts = image[154];
    for (int off : {4, 8, 16, 92, 96, 124, 132}) texts += bytes::get_le32s(image + off);
    const int64_t fields = bytes::get_le32s(image + 56);
    const int64_t rest = static_cast<int64_t>(bytes::get_le32s(image + 64)) * 36 +
                         static_cast<int64_t>(bytes::get_le32s(image + 72)) * 12 + bytes::get_le32(image + 80);
    if (texts < 0 || fields < 0 || rest < 0 || !take(static_cast<std::size_t>(texts))) {
      bad = true;
      return;
    }
    for (int64_t i = 0; i < fields && !bad; ++i) {
      const uint8_t* f = take(144);
      if (f && storages) storages->push_back(f[45]);
    }
    take(static_cast<std::size_t>(rest));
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
