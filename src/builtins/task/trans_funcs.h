// The transaction and run-state functions (trans_funcs.cpp).
#pragma once

// Registers Rollback, InTrans, TransMode and RunMode.
void builtins_trans_register();
