// The record cycle's hand-over to the deferred change list: the writes and
// reads of a view whose transaction is deferred go through its list.
#pragma once

#include <cstdint>

#include "fm/txn/defer.h"

// The deferred list of the view's transaction: options 2 bit 1 clear, a
// transaction slot, and a deferred transaction record of its key. Null
// otherwise (the work goes to the gateway).
FM_DEFER* record_defer_list(FM_CTX& ctx, const FM_OPREC* rec);
// 'F' through the list, the database rows read by db_fetch: true with the
// status when the list took the fetch, false when the view has no list or
// the fetch is db_fetch's own read under the list.
bool record_defer_fetch(FM_CTX& ctx, FM_OPREC* rec, DEFER_FETCH_FN db_fetch, int32_t* status);
