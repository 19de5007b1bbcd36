// Installs the transactions, the lock table and the record cache into
// FM_CYCLE (start-up, before any thread starts).
#pragma once

void fm_txn_install();
