// Hand-made compiled expressions for the walk tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "base/core/byte_codec.h"
#include "base/value/num.h"
#include "support/exp_code_builder.h"

// The shared builder, chainable as CODE, with the operand shapes of the
// relocation walk.
struct CODE : XCODE {
  CODE& op(uint16_t o) {
    XCODE::op(o);
    return *this;
  }
  CODE& be16(uint16_t v) {
    XCODE::be16(v);
    return *this;
  }
  CODE& byte(uint8_t v) {
    XCODE::byte(v);
    return *this;
  }
  CODE& bytes(const std::vector<uint8_t>& v) {
    XCODE::bytes(v.data(), v.size());
    return *this;
  }
  // Opcode 1 (or 2, 236) with a level and an id.
  CODE& ref(uint16_t o, uint16_t level, uint16_t id) { return op(o).be16(level).be16(id); }
  CODE& var(uint16_t level, uint16_t id) { return ref(1, level, id); }
  // A number operand in the short form, `len` bytes after the length byte.
  CODE& num_short(int32_t v, uint8_t len = 5) {
    uint8_t s[5];
    s[0] = 0xFF;
    ::bytes::put_le32(s + 1, static_cast<uint32_t>(v));
    b.push_back(len);
    for (int i = 0; i < len; ++i) b.push_back(i < 5 ? s[i] : static_cast<uint8_t>(0xA0 + i));
    return *this;
  }
  // A number operand in the long decimal form, its zero tail left out.
  CODE& num_long(int32_t v) {
    const std::vector<uint8_t> d = long_bytes(v);
    b.push_back(static_cast<uint8_t>(d.size()));
    return bytes(d);
  }
  static std::vector<uint8_t> long_bytes(int32_t v) {
    NUM_TYPE n;
    num_from_int(n, v);
    num_expand(n);
    int keep = 0;
    for (int k = 0; k < NUM_SIZE; ++k)
      if (n.b[k] != 0) keep = k + 1;
    if (keep < 6) keep = 6;  // always longer than the short form
    return std::vector<uint8_t>(n.b, n.b + keep);
  }
};
