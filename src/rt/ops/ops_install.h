// Installs the operation engine into the tables that reach it: the
// database procedure call and the body of the built-in "LoopCounter".
// Called by rt_services_install; entries other layers installed are kept.
// The main program's suffix is a plain function that rt's run table takes
// (rt/run_table.h); the context's operation state goes with
// ops_ctx_release (op_loop.h).
#pragma once

class GCTX;

void ops_services_install();

// The main program's task suffix: the unit runner at level 'T', kind 'S'.
void ops_main_suffix_run(GCTX* ctx);
