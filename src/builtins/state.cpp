// The per-context state of the built-in library.
#include "builtins/state.h"

#include "base/core/memory.h"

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
