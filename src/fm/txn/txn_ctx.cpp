/*
 * Makes and frees the state behind ctx.trans_records, where null means none exists yet.
 */
#include "fm/txn/txn_ctx.h"

#include "fm/ctx/fm_ctx.h"
#include "fm/txn/defer.h"
#include "fm/txn/rec_cache.h"

TXN_CTX& txn_ctx_make(FM_CTX& ctx) {
  if (!ctx.trans_records) ctx.trans_records = new TXN_CTX;
  return *static_cast<TXN_CTX*>(ctx.trans_records);
}

void txn_ctx_free(FM_CTX& ctx) {
  if (!ctx.trans_records) return;
  auto* t = static_cast<TXN_CTX*>(ctx.trans_records);
  rec_cache_term(ctx);
  // The records hold plain pointers, so deleting the state would not free these.
  for (TRANS_REC& r : t->stack)
    if (r.defer) defer_free(r.defer);
  delete t;
  ctx.trans_records = nullptr;
  ctx.trans_count = 0;
}
