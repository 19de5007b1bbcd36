#include "fm/cycle/record_defer.h"

#include "fm/def/oprec.h"
#include "fm/txn/trans.h"

namespace {
// The list's own database reads are plain fetches.
thread_local bool t_in_list_fetch = false;
}  // namespace

FM_DEFER* record_defer_list(FM_CTX& ctx, const FM_OPREC* rec) {
  return record_may_defer(ctx, rec) ? fm_trans_defer(ctx, rec->trans_key) : nullptr;
}

bool record_defer_fetch_listed(FM_CTX& ctx, FM_OPREC* rec, DEFER_FETCH_FN db_fetch, int32_t* status) {
  if (t_in_list_fetch) return false;
  FM_DEFER* list = record_defer_list(ctx, rec);
  if (!list) return false;
  t_in_list_fetch = true;
  *status = defer_fetch(*list, rec, db_fetch);
  t_in_list_fetch = false;
  return true;
}
