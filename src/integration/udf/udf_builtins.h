// The user-procedure built-ins (UDF, UDFS, UDFF, CallDLL, CallDLLS,
// CallDLLF) and the data layer's user-procedure caller, with one module
// table per context.
#pragma once

class EXP_CTX;
class GCTX;
class UDF_CTX;

// Registers the bodies and installs IO_MODULES_SERVICES::user_proc_call.
void udf_services_install();
// The context's module table, made on first use.
UDF_CTX& udf_ctx(GCTX* ctx);
// Ends the module table of the evaluator's context (its modules' term
// routines run when it was the last context holding them).
void udf_ctx_release(EXP_CTX& ctx);
// The same for a context: its module table goes, each module's release
// routine running where it was the last context holding the module (the
// engine clean-up, for the main context).
void udf_modules_release(GCTX* ctx);
// Whether the context holds a module table (one was made and not released).
bool udf_modules_held(GCTX* ctx);
