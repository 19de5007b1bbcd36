// What the I/O files, file operations and commands ask of the layers above
// the data layer: the context's file table and print attributes, the task
// runtime's command runner and the user-procedure caller. Installed at
// start-up before any thread starts (the table is copied);
// io_services_set returns the previous one. Each entry says who answers
// it: the task runtime (engine_services_install, rt/services_install.h),
// printing (print_services_install) and the user modules
// (udf_services_install) each fill their own entries.
#pragma once

#include <cstdint>

#include "fm/def/proc_arg.h"

class FILE_TBL;
class FM_CTX;
class GCTX;
class PRINT_ATTR_TABLE;
struct FLD_DEF;


struct IO_SERVICES {
  // The context's file table (the runtime's GCTX::files); null without a
  // context, when the data-layer context keeps a table of its own.
  FILE_TBL* (*file_table)(GCTX* ctx) = nullptr;
  // The context's print attribute table (loaded on demand by the caller),
  // answered by printing.
  PRINT_ATTR_TABLE* (*print_attrs)(GCTX* ctx) = nullptr;
  // The context is the default (interactive) context rather than a server
  // context (a server context's commands go through the process launcher).
  bool (*is_default_context)(GCTX* ctx) = nullptr;
  // The task runtime's command runner of the default context: runs the
  // command (keeping the current directory), waits when wait is 'Y', and
  // writes the exit code.
  int32_t (*command_run)(GCTX* ctx, const char* command, char wait, int32_t show, int32_t* exit_code) = nullptr;
  // The user-procedure caller: call kind 0 to 2, procedure name without a
  // server prefix, the arguments, the result flag, out result type, block
  // (the caller frees it) and length, the call option; answered by the
  // user modules.
  int32_t (*user_proc_call)(GCTX* ctx, int32_t kind, const char* name, int32_t count, FM_PROC_ARG* args,
                            int32_t result_flag, uint8_t* result_type, void** result_block, int32_t* result_length,
                            int32_t option) = nullptr;
  // The context's started data-layer context (fm_init done), or null: then
  // the logical names' opens, existence tests and moves work on local files
  // through the context's file table.
  FM_CTX* (*fm_context)(GCTX* ctx) = nullptr;
};

IO_SERVICES io_services_set(const IO_SERVICES& services);
const IO_SERVICES& io_services();
