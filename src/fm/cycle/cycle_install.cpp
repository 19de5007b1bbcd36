/*
 * Runs the units' installers, then copies the FM_CYCLE table, adds the disconnect entry and stores
 * the copy back, so its other entries keep their values.
 */
#include "fm/cycle/cycle_install.h"

#include "fm/cycle/fm_wait.h"
#include "fm/ctx/fm_cycle.h"
#include "fm/cycle/record_ops.h"
#include "fm/cycle/table_ops.h"
#include "fm/ibuf/ibuf.h"
#include "fm/remote/remote_face.h"
#include "fm/txn/txn_install.h"

void fm_cycle_units_install() {
  fm_ibuf_install();
  fm_remote_install();
  fm_wait_install();
  fm_record_ops_install();
  fm_txn_install();
  FM_CYCLE c = fm_cycle();
  c.db_disconnect = [](FM_CTX& ctx, const char* database) { fm_db_disconnect(ctx, database); };
  fm_cycle_set(c);
}
