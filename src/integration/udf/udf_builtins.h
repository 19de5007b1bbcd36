// The user-procedure built-ins (UDF, UDFS, UDFF, CallDLL, CallDLLS,
// CallDLLF) and the data layer's user-procedure caller, with one module
// table per context.
#pragma once

class EXP_CTX;
class GCTX;
class UDF_CTX;

// Registers the bodies and installs IO_SERVICES::user_proc_call.
void udf_services_install();
// The context's module table, made on first use.
UDF_CTX& udf_ctx(GCTX* ctx);
// Ends the module table of the evaluator's context (its modules' term
// routines run when it was the last context holding them).
void udf_ctx_release(EXP_CTX& ctx);
