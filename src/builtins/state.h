// The built-in library's state of one evaluator context: the buffer
// conversion parameters and the random generator. It lives in the
// context's scratch block (a zero-filled memory block made on first use and
// released with the context), so it holds plain values only.
#pragma once

#include <cstdint>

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
