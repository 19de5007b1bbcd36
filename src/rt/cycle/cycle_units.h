// What the record cycle runs on the current task of a context: its units
// through the operations' unit runner with the view's records as read kept
// in step, and the record's check under immediate locks.
#pragma once

#include <cstdint>

#include "rt/view/verify.h"

class GCTX;
struct RT_TASK;

// A unit of the record cycle (level 'T', 'R', 'O'; kind 'P', 'S', 'U';
// mode the record mode letter, group units the group index, task units
// 255; handler the group handler's index, -1 the slot's): the view's
// records as read kept before a record prefix and what the operations
// changed marked after a record suffix that completed. Its status letter.
int32_t cycle_unit_run(GCTX* ctx, char level, char kind, int32_t mode, int32_t handler, int32_t run_flag);

// The check of the current record under immediate locks: before a record
// is left ('B') a batch task fetches the next record with its lock taken,
// through its sort (create mode fetches nothing), verified unless a lock
// of the view is missing; after an operation ('O') the record is verified
// against the database. 1 when the view holds a record the cycle may go
// on with.
int32_t cycle_record_verify(GCTX* ctx, char level);
