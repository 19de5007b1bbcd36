// Installs the body of the built-in "LoopCounter" (when no other is
// registered). Called by rt_services_install. The main program's suffix
// is a plain function that rt's run table takes (rt/run_table.h); the
// context's operation state goes with ops_ctx_release (op_loop.h).
#pragma once

#include <cstdint>

class GCTX;

void ops_services_install();

// The main program's task suffix: the unit runner at level 'T', kind 'S'.
void ops_main_suffix_run(GCTX* ctx);
