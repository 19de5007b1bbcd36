// The COM call operation of a task handler (call entries of kind 'C'):
// the object variable, the member path, the operands as VARIANTs of their
// declared types and the HRESULT variable, run through the COM call.
#pragma once

#include <cstdint>
#include <string>

class GCTX;
class RT;
struct TASK_DEF;

// Runs call entry `detail` (1-based) of the current task. Always 1: the
// handler goes on, whatever the object answered.
int32_t com_call_op(RT& rt, int32_t detail);

// The member path of call entry `detail` of task (its byte-pool text), ""
// when the entry names none.
std::string com_call_member(const TASK_DEF* task, int32_t detail);

// Installs the runtime's call kind 'C' (kinds it does not run go to the
// previous entry, 'U' to the database procedure call).
void com_op_install();
