// Installs the body of the built-in "LoopCounter" (when no other is
// registered). Called by rt_services_install. The main program's suffix
// and the database procedure call are plain functions that rt's run and
// operations tables take (rt/run_table.h, rt/ops_table.h); the context's
// operation state goes with ops_ctx_release (op_loop.h).
#pragma once

#include <cstdint>

class GCTX;
class RT;
struct FM_PROC_ARG;

void ops_services_install();

// The data layer's database procedure call on the context of rt (the
// operations' db_proc_call): 0, or the number of the message to show.
int32_t ops_db_proc_call(RT& rt, const char* name, int32_t flag, int32_t count, FM_PROC_ARG* args, int32_t mode);

// The main program's task suffix: the unit runner at level 'T', kind 'S'.
void ops_main_suffix_run(GCTX* ctx);
