// Builds compiled expression code for tests: literals, variables and calls,
// written byte for byte as the code format lays them out (opcodes low byte
// first, operand fields high byte first, a count byte after the opcode of a
// row of variable arity).
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "base/value/num.h"
#include "expr/exp_code.h"
#include "expr/func_tab.h"
#include "support/num_text.h"

struct XCODE {
  std::vector<uint8_t> b;
  XCODE& op(uint16_t code) {
    b.push_back(static_cast<uint8_t>(code & 0xFF));
    b.push_back(static_cast<uint8_t>(code >> 8));
    return *this;
  }
  XCODE& byte(uint8_t v) {
    b.push_back(v);
    return *this;
  }
  XCODE& be16(uint16_t v) {
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v & 0xFF));
    return *this;
  }
  XCODE& bytes(const void* p, std::size_t n) {
    // Byte by byte: a range insert or a resize here draws false overflow warnings from g++ 12 at -O2.
    const auto* q = static_cast<const uint8_t*>(p);
    b.reserve(b.size() + n);
    for (std::size_t i = 0; i < n; ++i) b.push_back(q[i]);
    return *this;
  }
  XCODE& append(const XCODE& o) {
    b.insert(b.end(), o.b.begin(), o.b.end());
    return *this;
  }
  const uint8_t* data() const { return b.data(); }
  int32_t size() const { return static_cast<int32_t>(b.size()); }
};

inline XCODE x_number(uint16_t opcode, const NUM_TYPE& n) {
  XCODE c;
  c.op(opcode);
  uint8_t operand[21];
  const int32_t len = exp_num_operand_write(opcode, n, false, operand);
  c.bytes(operand, static_cast<std::size_t>(len));
  return c;
}
inline XCODE x_int(int32_t v) { return x_number(EXP_OP_NUM, num_int(v)); }
inline XCODE x_dec(const char* text) { return x_number(EXP_OP_NUM, num_dec(text)); }
inline XCODE x_date(int32_t days) { return x_number(EXP_OP_DATE, num_int(days)); }
// Alpha literal in the long form the parser writes (opcode 485).
inline XCODE x_text(const std::string& s) {
  XCODE c;
  c.op(EXP_OP_ALPHA_LONG).be16(static_cast<uint16_t>(s.size())).bytes(s.data(), s.size());
  return c;
}
// Alpha literal in the short form (opcode 3).
inline XCODE x_text3(const std::string& s) {
  XCODE c;
  c.op(EXP_OP_ALPHA).byte(static_cast<uint8_t>(s.size())).bytes(s.data(), s.size());
  return c;
}
// An object literal of two numbers (data file 9, program 11, right 165):
// the object, then its component.
inline XCODE x_obj(uint16_t opcode, int32_t obj, int32_t comp) {
  XCODE c = x_number(opcode, num_int(obj));
  uint8_t operand[21];
  const int32_t len = exp_num_operand_write(opcode, num_int(comp), false, operand);
  c.bytes(operand, static_cast<std::size_t>(len));
  return c;
}
inline XCODE x_bool(bool v) {
  XCODE c;
  c.op(EXP_OP_LOGICAL).byte(v ? 1 : 0);
  return c;
}
inline XCODE x_var(uint16_t level, uint16_t index) {
  XCODE c;
  c.op(EXP_OP_VAR).be16(level).be16(index);
  return c;
}
inline XCODE x_var_ref(uint16_t level, uint16_t index) {
  XCODE c;
  c.op(EXP_OP_VAR_REF).be16(level).be16(index);
  return c;
}
// A call of a row with its arguments; rows of variable arity get the count byte.
inline XCODE x_call(uint16_t opcode, std::initializer_list<XCODE> args = {}) {
  XCODE c;
  c.op(opcode);
  if (func_tab[opcode].argc < 0) c.byte(static_cast<uint8_t>(args.size()));
  for (const XCODE& a : args) c.append(a);
  return c;
}
