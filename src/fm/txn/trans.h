// Data-layer transactions: a transaction step becomes calls on every DBMS
// and server that has files open, in order; a half-done begin is undone.
// The step entry keeps the record cache in step, and the retry loop runs
// a step under the error policy.
#pragma once

#include <cstdint>

class FM_CTX;

// Kinds 1, 2, 3 and 5 begin, 6 commits, 7 rolls back: 0 or the first error.
int32_t fm_trans(FM_CTX& ctx, int kind, int letter, int32_t key);
void fm_trans_set_state(FM_CTX& ctx, int letter, int32_t key);
// 1 when the newest record's state letter is 1, 2 or 3.
int fm_trans_in_error(FM_CTX& ctx);
// 0 without records or when the newest defers its changes; 1 for flag 0;
// else 1 when the newest record is of kind 4.
int fm_trans_active(FM_CTX& ctx, int flag);
// A file opened while transactions are open (file slot `slot`) joins each
// of them: its DBMS is begun in every record it is not yet a participant
// of; 0 or the first begin's error (that record then keeps the DBMS out).
int32_t fm_trans_join(FM_CTX& ctx, int32_t slot);
// A record of the key (0: any) exists; with flag 1 it must be of kind 4.
int fm_trans_kind_test(FM_CTX& ctx, int flag, int32_t key);
// The record of the key (0: the newest) defers its changes.
int fm_trans_has_sql(FM_CTX& ctx, int32_t key);
// The change list of the key's record (0: the newest) when it defers its
// changes; null otherwise. The record writes store their changes in it.
struct FM_DEFER;
FM_DEFER* fm_trans_defer(FM_CTX& ctx, int32_t key);
// Open transaction records of the context.
int32_t fm_trans_count(FM_CTX& ctx);

// A transaction request with the record cache kept in step: 0 or a status.
int32_t fm_trans_step(FM_CTX& ctx, int type, int letter, int32_t sql_key, int32_t key, int no_drop);
// The type of the last step.
int32_t fm_trans_type(FM_CTX& ctx);
// Every open data file (counted kinds skipped) was opened with access 'R'.
int fm_files_all_read(FM_CTX& ctx, int letter);
// The smallest positive count at offset 80 of the DBMSs of open files; 0.
int32_t fm_min_dbms_count(FM_CTX& ctx);

// The step's retry loop under the error policy (fm_trans_exec) is in
// fm/cycle/trans_exec.h.

