// Runs compiled code on an evaluator context and reads back what it
// delivered, for tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "base/core/blob.h"
#include "base/core/memory.h"
#include "expr/exp_ctx.h"
#include "support/exp_code_builder.h"
#include "support/num_text.h"

// What one run delivered, copied out so that it outlives the interpreter's buffer. exp_run fills
// at most one of text, num, logical and blob; the others keep their defaults.
struct EXP_RESULT {
  char type = 0;
  int32_t is_null = 0;
  int32_t null_count = 0;
  int32_t length = 0;
  std::string text;      // A
  NUM_TYPE num{};        // N
  uint8_t logical = 0;   // B
  std::string blob;      // O: the blob's data

  int32_t as_int() const { return num_is_short(num) ? num_short_value(num) : num_to_long(num, NUM_PREC_XXL); }
};

// Runs the code with an interpreter-made buffer for the wanted type.
inline EXP_RESULT exp_run(EXP_CTX& ctx, const XCODE& code, char want, int32_t decimals = -1, char mode = 'N',
                          int32_t inline_calls = 0) {
  EXP_RESULT r;
  void* buffer = nullptr;
  int32_t length = 0;
  r.type = ctx.exec(code.data(), decimals, &length, &buffer, mode, &r.is_null, want, code.size(), inline_calls,
                    &r.null_count);
  r.length = length;
  // With no buffer the value members stay at their defaults, while type, length and the null
  // results are still reported.
  if (buffer) {
    switch (exp_type_class(r.type)) {
      case 'A':
        // The buffer follows the wanted type, not just the returned one: an alpha result wanted as
        // 'O' arrives as a blob record.
        if (want == 'O') {
          auto* b = static_cast<BLOB_TYPE*>(buffer);
          if (b->data) r.blob.assign(reinterpret_cast<const char*>(b->data), b->length);
          blob_free_data(b, 1);
        } else {
          r.text.assign(static_cast<const char*>(buffer), static_cast<std::size_t>(length));
        }
        break;
      case 'N':
        // Likewise a numeric result wanted as 'B' is one logical byte. Otherwise at most NUM_SIZE
        // bytes are copied, and a shorter number leaves the rest of num zero.
        if (want == 'B')
          r.logical = *static_cast<uint8_t*>(buffer);
        else
          std::memcpy(r.num.b, buffer, static_cast<std::size_t>(length < NUM_SIZE ? length : NUM_SIZE));
        break;
      case 'B':
        r.logical = *static_cast<uint8_t*>(buffer);
        break;
      case 'O': {
        auto* b = static_cast<BLOB_TYPE*>(buffer);
        if (b->data) r.blob.assign(reinterpret_cast<const char*>(b->data), b->length);
        blob_free_data(b, 1);
        break;
      }
      default:
        break;
    }
    // Frees the buffer itself; a blob's data must be freed before this, while its record can still
    // be read.
    mem_release(buffer);
  }
  return r;
}
