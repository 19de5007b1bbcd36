// Environment items of a component descriptor, as the settings layer applies
// them: a kind (the row of the component keyword table, 0 to 8) and a text in
// the component's text block. The repository fills them from a component.
#pragma once

#include <cstdint>

#include "base/core/containers.h"

struct COMP_ENV_ITEM {
  int32_t kind;
  int32_t offset;  // of the text within the component's text block
  int32_t length;
};

using COMP_ENV_ITEMS = VEC_TMPL<COMP_ENV_ITEM>;
