// Installs the operation engine into the tables that reach it: the run
// layer's main-program suffix, the release of the context's operation
// state, the database procedure call, and the body of the built-in
// "LoopCounter". Called by rt_services_install; entries other layers
// installed are kept.
#pragma once

void ops_services_install();
