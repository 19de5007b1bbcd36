// The per-context state of the built-in library.
#include "builtins/state.h"

#include "base/core/memory.h"
#include "builtins/frame.h"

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
  return builtins_com_services().com_value_add(ctx, value);
}

bool com_value_get(EXP_CTX& ctx, int32_t index, COM_VALUE* out) {
  return builtins_com_services().com_value_get(ctx, index, out);
}
