// The built-in library's state of one evaluator context: the buffer
// conversion parameters and the random generator. It lives in the
// context's scratch block (a zero-filled memory block made on first use and
// released with the context), so it holds plain values only. The COM values
// are the automation layer's VARIANT table of the context.
#pragma once

#include <cstdint>
#include <string>

#include "base/value/num.h"
#include "expr/exp_ctx.h"

// How the Buf functions store alpha values and integers.
struct BUF_CNV_PARAMS {
  int32_t encoding;   // 1 or 2: single-byte text; any other value: UTF-16
  int32_t code_page;  // code page of the UTF-16 conversion; 0: no conversion
  int32_t low_hi;     // 1: integers low byte first; 0: high byte first
};

struct BUILTIN_STATE {
  uint8_t ready;      // 0 until the defaults are set
  BUF_CNV_PARAMS cnv;
  uint8_t rand_ready;
  NUM_TYPE rand_modulus;
  NUM_TYPE rand_multiplier;
  NUM_TYPE rand_seed;
};

BUILTIN_STATE& builtin_state(EXP_CTX& ctx);

// ---- VARIANTs and the context's list of COM values ----

// A VARIANT: type word, three reserved words, the 8-byte value (little-endian).
inline constexpr int32_t VARIANT_SIZE = 16;
inline constexpr int32_t VARIANT_VALUE_AT = 8;
inline constexpr uint16_t VT_BSTR = 8;

// Whether a VARIANT type holds a plain value inside its 16 bytes (empty,
// null, integers, floats, currency, date, error, boolean, decimal) or a
// text (VT_BSTR, whose characters a COM_VALUE keeps beside the bytes).
// Objects, arrays, references and nested VARIANTs are not plain.
bool variant_is_plain(uint16_t vt);

// One VARIANT of the table. A text keeps its UTF-16 characters in `text`
// and zeros in the value bytes: no address is ever kept or stored.
struct COM_VALUE {
  uint8_t variant[VARIANT_SIZE] = {};
  std::u16string text;
  uint16_t type() const { return static_cast<uint16_t>(variant[0] | variant[1] << 8); }
};

// Adds a plain VARIANT to the context's VARIANT table (the automation
// layer's: BUILTINS_COM_SERVICES): its 1-based index, which a variant
// reference (a BLOB of kind 2) carries in its second key word; 0 when the
// VARIANT is not plain or cannot be kept. A value equal to one in the table
// (type, bytes and characters) gets that value's index.
int32_t com_value_add(EXP_CTX& ctx, const COM_VALUE& value);
// The VARIANT at a 1-based index; false when there is none.
bool com_value_get(EXP_CTX& ctx, int32_t index, COM_VALUE* out);
