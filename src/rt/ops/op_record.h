// The record of the current task as the operations check and write it
// through its view: the check against the database before a change or a
// write, and the write back of the main record, the links and the sort
// rows.
#pragma once

#include <cstdint>

#include "rt/view/verify.h"

class GCTX;
class RT;
struct RT_TASK;

// What the record check knows of the running task beside its view: the
// setting "AllowUpdateInQuery", the current handler (its level letter,
// and whether it handles database error 1), the task's transaction begin
// letter and its lock test (it locks its records as they are read). Only
// multi-user runs check:
// otherwise nothing is filled.
VERIFY_CALL op_verify_call(GCTX* ctx, RT_TASK* task, int multi_user);

// The current task's record checked against the database before it is
// changed or written, at the unit of the record that runs (the record
// phase: prefix, suffix, update or the record main): non-zero when it may
// be; 1 without a view.
int32_t op_record_verify(RT& rt);

// The current task's record written back in its record mode ('u' update,
// 'i' insert, 'd' delete): the main record, the links, the sort rows; what
// the record's operations changed so far marked first (a write before the
// suffix ended, as a call's save, sees it too). A failed write the data
// layer did not hand to the task stops the record (pseudo-code 10001 and
// the code). Nothing without a view.
void op_record_write(RT& rt, char mode);
