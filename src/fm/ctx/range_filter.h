// The range lists of a view against the record it read: the record cycle
// filters each fetch by them, and the deferred change list filters the
// records it holds for the view.
#pragma once

#include <cstdint>

#include "fm/ctx/fm_ctx.h"
#include "fm/def/oprec.h"

// 1 accept, 0 reject (*stop set when the scan cannot meet another record
// in range). A view without an active range accepts every record without a
// call.
int range_filter_lists(FM_CTX& ctx, FM_OPREC* rec, int* stop);
inline int range_filter(FM_CTX& ctx, FM_OPREC* rec, int* stop) {
  *stop = 0;
  return rec->range_active ? range_filter_lists(ctx, rec, stop) : 1;
}
