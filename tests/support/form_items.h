// A display item appended to a form for tests: its control model, a
// one-row rectangle at column `left` of `width` columns, its id the item's
// position, its record filled from its properties.
#pragma once

#include <cstdint>

#include "props/forms/dsp.h"
#include "props/list/prop_list.h"
#include "props/tables/prop_defs.h"

inline DIT* form_item_add(DSP* f, int32_t model, int32_t left, int32_t width) {
  DIT* d = f->items()->append();
  d->props()->SetModelType(model, false, PROP_MODE_DEFAULT);
  const PROP_RECT r{0, left, 1, width};
  d->props()->SetRect(&r);
  d->rec()->id = f->dit_count();
  d->fill_record();
  return d;
}
