// The record cycle's hand-over to the deferred change list: the writes and
// reads of a view whose transaction is deferred go through its list.
#pragma once

#include <cstdint>

#include "fm/ctx/fm_ctx.h"
#include "fm/def/oprec.h"
#include "fm/txn/defer.h"

// Whether the view's work may go to a deferred list: options 2 bit 1 clear
// and transaction records in the context. Checked before every record
// operation, so that views outside transactions pay nothing more.
inline bool record_may_defer(const FM_CTX& ctx, const FM_OPREC* rec) {
  return rec && !rec->options2.is_flag_set(OPT2_NO_TRANS) && ctx.trans_records;
}
// Whether the view's fetches may go through a deferred list: as above, and
// the view has a transaction slot (the list's cursor open gives it one, the
// cursor close takes it back).
inline bool record_fetch_may_defer(const FM_CTX& ctx, const FM_OPREC* rec) {
  return rec && rec->trans_slot != -1 && record_may_defer(ctx, rec);
}
// The deferred list of the view's transaction, which its writes store their
// changes in and its cursor open, close and get-again consult:
// record_may_defer and a deferred transaction record of its key. Null
// otherwise (the work goes to the gateway).
FM_DEFER* record_defer_list(FM_CTX& ctx, const FM_OPREC* rec);
// 'F' through the list, the database rows read by db_fetch: true with the
// status when the list took the fetch, false when the view has no list or
// the fetch is db_fetch's own read under the list.
bool record_defer_fetch_listed(FM_CTX& ctx, FM_OPREC* rec, DEFER_FETCH_FN db_fetch, int32_t* status);
inline bool record_defer_fetch(FM_CTX& ctx, FM_OPREC* rec, DEFER_FETCH_FN db_fetch, int32_t* status) {
  return record_fetch_may_defer(ctx, rec) && record_defer_fetch_listed(ctx, rec, db_fetch, status);
}
