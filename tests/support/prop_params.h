// A subform item's argument list for tests: PROP_PARAMS of the given
// entries in the property layer's own blocks (the list owns and frees
// them), and one entry naming a field or an expression.
#pragma once

#include <cstdint>
#include <vector>

#include "base/core/memory.h"
#include "props/pack/prop_values.h"

inline PROP_PARAMS* params_new(const std::vector<PROP_PARAM>& items) {
  auto* p = static_cast<PROP_PARAMS*>(mem_zalloc(sizeof(PROP_PARAMS)));
  p->count = static_cast<int32_t>(items.size());
  p->items = static_cast<PROP_PARAM*>(mem_zalloc(static_cast<int32_t>(sizeof(PROP_PARAM) * items.size())));
  for (size_t i = 0; i < items.size(); ++i) p->items[i] = items[i];
  return p;
}

inline PROP_PARAM param(int32_t level, int32_t field, int32_t expr, uint8_t flag = 0) {
  PROP_PARAM p{};
  p.fld = PROP_FLD_REF{level, field};
  p.expr = expr;
  p.flag = flag;
  return p;
}
