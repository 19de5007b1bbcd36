/*
 * Takes a copy of the current FM_CYCLE, replaces its transaction, lock and cache entries and sets
 * it back, so entries not assigned here keep their values.
 */
#include "fm/txn/txn_install.h"

#include "fm/ctx/fm_ctx.h"
#include "fm/ctx/fm_cycle.h"
#include "fm/txn/lock_table.h"
#include "fm/txn/lockfile.h"
#include "fm/txn/rec_cache.h"
#include "fm/txn/trans.h"

void fm_txn_install() {
  FM_CYCLE c = fm_cycle();
  c.trans_active = fm_trans_active;
  c.trans_join = fm_trans_join;
  // Flag 0: a record of either kind counts.
  c.trans_key_test = [](FM_CTX& ctx, int32_t key) { return fm_trans_kind_test(ctx, 0, key); };
  c.lock_attach = lock_attach;
  c.lock_detach = lock_detach;
  c.name_lock = lock_name_mode;
  c.lock_holder = [](FM_CTX& ctx) { return lockfile_holder(&ctx); };
  c.lock_register = lock_register_file;
  c.cache_register = rec_cache_open;
  // A null rec is passed on as handle -1.
  c.cache_reset = [](FM_CTX& ctx, FM_OPREC* rec) { return rec_cache_reset(ctx, rec ? rec->cache_handle : -1); };
  c.cache_close = rec_cache_close;
  fm_cycle_set(c);
}
