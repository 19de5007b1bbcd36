// The engine-side record locks of the record cycle: a shared table's
// records are locked in the shared lock file, through the data layer's lock
// table, before the gateway is asked for its own lock, so the two never
// name different holders.
#pragma once

#include <cstdint>

class FM_CTX;
struct FM_OPREC;

// The engine locks the view's records itself: its file slot's lock flags
// have bit 0 and the DBMS does not lock itself (interface B with capability
// 0x8000000).
bool record_lock_engine(FM_CTX& ctx, const FM_OPREC* rec);
// The lock of the view's current position: 1 granted (the position is
// remembered in the first free lock position and its saved twin; a
// position already remembered is not locked twice), 0 refused.
int record_lock_take(FM_CTX& ctx, FM_OPREC* rec);
// Releases the lock of the view's current position and frees its lock
// position: 1 done (or nothing was held), 0 when the lock file refused.
int record_lock_release(FM_CTX& ctx, FM_OPREC* rec);
// The table-level lock of the view's file around a locked read: mode 1
// takes it, trying again with a yield until the lock-wait limit (1 granted,
// 0 refused); mode 2 releases it (1).
int record_lock_table(FM_CTX& ctx, FM_OPREC* rec, int mode);
