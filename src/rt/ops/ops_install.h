// Installs the operation engine into the tables that reach it: the
// dispatch layer's handler execution, the run layer's main-program suffix,
// and the body of the built-in "LoopCounter". Called by
// rt_services_install; entries other layers installed are kept.
#pragma once

void ops_services_install();
// The handler dispatch table (DISPATCH_SERVICES), answered whole: the
// context's dispatch records, evaluator, timers, application stack and
// exit letter, and the run of a handler's operations. Called by
// ops_services_install.
void dispatch_table_install();
