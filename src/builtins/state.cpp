// The per-context state of the built-in library.
#include "builtins/state.h"

#include <cstring>

#include "base/core/byte_codec.h"
#include "base/core/memory.h"
#include "builtins/frame.h"

namespace {

// A COM value record: 4-byte character count, the 16 VARIANT bytes, the
// characters (2 bytes each).
constexpr uint32_t COM_RECORD_FIXED = 4 + VARIANT_SIZE;
// The list stays well inside a memory block.
constexpr uint32_t COM_LIST_MAX_BYTES = 64u << 20;
constexpr uint32_t COM_LIST_MAX_COUNT = 1u << 20;

uint8_t* com_area(EXP_CTX& ctx) { return static_cast<uint8_t*>(ctx.scratch_block) + sizeof(BUILTIN_STATE); }

}  // namespace

BUILTIN_STATE& builtin_state(EXP_CTX& ctx) {
  if (!ctx.scratch_block) ctx.scratch_block = mem_zalloc(static_cast<int32_t>(sizeof(BUILTIN_STATE)));
  auto* s = static_cast<BUILTIN_STATE*>(ctx.scratch_block);
  if (!s->ready) {
    s->ready = 1;
    s->cnv.encoding = 1;
    s->cnv.code_page = 0;
    s->cnv.low_hi = 1;
  }
  return *s;
}

bool variant_is_plain(uint16_t vt) {
  switch (vt) {
    case 0:   // empty
    case 1:   // null
    case 2:   // 2-byte integer
    case 3:   // 4-byte integer
    case 4:   // 4-byte float
    case 5:   // 8-byte float
    case 6:   // currency
    case 7:   // date
    case VT_BSTR:
    case 10:  // error code
    case 11:  // boolean
    case 14:  // decimal
    case 16: case 17: case 18: case 19: case 20: case 21: case 22: case 23:  // sized integers
      return true;
    default:
      return false;
  }
}

int32_t com_value_add(EXP_CTX& ctx, const COM_VALUE& value) {
  if (!variant_is_plain(value.type())) return 0;
  if (const auto add = builtins_services().com_value_add) return add(ctx, value);
  const BUILTIN_STATE& st = builtin_state(ctx);
  const uint64_t chars = value.type() == VT_BSTR ? value.text.size() : 0;
  const uint64_t rec = COM_RECORD_FIXED + 2 * chars;
  if (st.com_count >= COM_LIST_MAX_COUNT || st.com_bytes + rec > COM_LIST_MAX_BYTES) return 0;
  // An equal value already in the list is reused: reading the same buffer
  // in a loop does not grow the list.
  uint8_t fixed[VARIANT_SIZE];
  std::memcpy(fixed, value.variant, VARIANT_SIZE);
  if (value.type() == VT_BSTR) std::memset(fixed + VARIANT_VALUE_AT, 0, VARIANT_SIZE - VARIANT_VALUE_AT);
  const uint8_t* p0 = com_area(ctx);
  for (uint32_t i = 1; i <= st.com_count; ++i) {
    const uint32_t n = bytes::get_le32(p0);
    if (n == chars && std::memcmp(p0 + 4, fixed, VARIANT_SIZE) == 0) {
      bool same = true;
      for (uint32_t k = 0; k < n && same; ++k) same = bytes::get_le16(p0 + COM_RECORD_FIXED + 2 * k) == value.text[k];
      if (same) return static_cast<int32_t>(i);
    }
    p0 += COM_RECORD_FIXED + 2 * static_cast<uint64_t>(n);
  }
  const uint32_t at = st.com_bytes;
  ctx.scratch_block = mem_block_realloc(ctx.scratch_block, static_cast<int32_t>(sizeof(BUILTIN_STATE) + at + rec));
  auto& s = *static_cast<BUILTIN_STATE*>(ctx.scratch_block);
  uint8_t* p = com_area(ctx) + at;
  bytes::put_le32(p, static_cast<uint32_t>(chars));
  std::memcpy(p + 4, fixed, VARIANT_SIZE);
  for (uint64_t k = 0; k < chars; ++k) bytes::put_le16(p + COM_RECORD_FIXED + 2 * k, value.text[k]);
  s.com_bytes = static_cast<uint32_t>(at + rec);
  return static_cast<int32_t>(++s.com_count);
}

bool com_value_get(EXP_CTX& ctx, int32_t index, COM_VALUE* out) {
  if (const auto get = builtins_services().com_value_get) return get(ctx, index, out);
  const BUILTIN_STATE& st = builtin_state(ctx);
  if (index < 1 || static_cast<uint32_t>(index) > st.com_count) return false;
  const uint8_t* p = com_area(ctx);
  for (int32_t i = 1; i < index; ++i) p += COM_RECORD_FIXED + 2 * static_cast<uint64_t>(bytes::get_le32(p));
  const uint32_t chars = bytes::get_le32(p);
  std::memcpy(out->variant, p + 4, VARIANT_SIZE);
  out->text.resize(chars);
  for (uint32_t k = 0; k < chars; ++k) out->text[k] = static_cast<char16_t>(bytes::get_le16(p + COM_RECORD_FIXED + 2 * k));
  return true;
}
