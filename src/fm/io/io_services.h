// What the I/O files, file operations and commands ask of the layers above
// the data layer, one table per layer that answers it: the task runtime's
// (the context's file table and data-layer context, the command runner),
// printing's (the context's print attributes) and the user modules' (the
// user-procedure caller). Installed at start-up before any thread starts
// (each table is copied); each set returns the previous table.
#pragma once

#include <cstdint>

#include "fm/def/proc_arg.h"

class FILE_TBL;
class FM_CTX;
class GCTX;
class PRINT_ATTR_TABLE;
struct FLD_DEF;


// Answered whole by the task runtime (engine_services_install,
// rt/services_install.h).
struct IO_SERVICES {
  // The context's file table (the runtime's GCTX::files); null without a
  // context, when the data-layer context keeps a table of its own.
  FILE_TBL* (*file_table)(GCTX* ctx) = nullptr;
  // The context is the default (interactive) context rather than a server
  // context (a server context's commands go through the process launcher).
  bool (*is_default_context)(GCTX* ctx) = nullptr;
  // The task runtime's command runner of the default context: runs the
  // command (keeping the current directory), waits when wait is 'Y', and
  // writes the exit code.
  int32_t (*command_run)(GCTX* ctx, const char* command, char wait, int32_t show, int32_t* exit_code) = nullptr;
  // The context's started data-layer context (fm_init done), or null: then
  // the logical names' opens, existence tests and moves work on local files
  // through the context's file table.
  FM_CTX* (*fm_context)(GCTX* ctx) = nullptr;
};

IO_SERVICES io_services_set(const IO_SERVICES& services);
const IO_SERVICES& io_services();

// Answered whole by printing (print_services_install).
struct IO_PRINT_SERVICES {
  // The context's print attribute table, loaded on its first use.
  PRINT_ATTR_TABLE* (*print_attrs)(GCTX* ctx) = nullptr;
};
IO_PRINT_SERVICES io_print_services_set(const IO_PRINT_SERVICES& services);
const IO_PRINT_SERVICES& io_print_services();

// Answered whole by the user modules (udf_services_install).
struct IO_MODULES_SERVICES {
  // The user-procedure caller: call kind 0 to 2, procedure name without a
  // server prefix, the arguments, the result flag, out result type, block
  // (the caller frees it) and length, the call option.
  int32_t (*user_proc_call)(GCTX* ctx, int32_t kind, const char* name, int32_t count, FM_PROC_ARG* args,
                            int32_t result_flag, uint8_t* result_type, void** result_block, int32_t* result_length,
                            int32_t option) = nullptr;
};
IO_MODULES_SERVICES io_modules_services_set(const IO_MODULES_SERVICES& services);
const IO_MODULES_SERVICES& io_modules_services();
