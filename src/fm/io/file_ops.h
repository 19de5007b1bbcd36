// File operations, operating-system commands and user-procedure calls on
// names that may lie on a remote data server: each name is resolved like a
// table name (logical names, an optional server in parentheses, the
// server's log-on); a local name is handled here.
//
// Results: 0 done; the file layer's codes (1 delete failed, 2 move failed,
// 3 missing, 4/5/6 open, read, write, 7 and 8 current folder, 10 copy
// failed); the name resolution's codes.
#pragma once

#include <cstdint>

#include "fm/ctx/fm_ctx.h"
#include "fm/io/io_services.h"

class FILE_TBL;

enum FM_FILE_OP : uint8_t {
  FM_FOP_CWD_GET = 1,
  FM_FOP_CWD_SET = 2,
  FM_FOP_DELETE = 3,
  FM_FOP_RENAME = 4,
  FM_FOP_EXISTS = 5,
  FM_FOP_COPY = 6,
};

// Command results the callers show as messages 260, 259 and 261.
inline constexpr int32_t FM_CMD_NO_MEMORY = -9999993;
inline constexpr int32_t FM_CMD_NOT_FOUND = -9999992;
inline constexpr int32_t FM_CMD_FAILED = -9999991;
// The longest command after its logical names are expanded.
inline constexpr int32_t FM_CMD_MAX = 2048;

// The second path is used by rename and copy only.
int32_t fm_file_op(FM_CTX& ctx, uint8_t kind, const char* path, const char* second);
// The system copy (an existing target is overwritten); when it fails, a
// copy in blocks of 1024 bytes through the file table. An open failure is
// returned; a failed write stops with its code, leaving a partial target.
int32_t fm_file_copy(FILE_TBL* files, const char* source, const char* target);
// Both names made absolute: equal names give 0 at once; else the system
// move, or a copy and the source's delete.
int32_t fm_file_move(FILE_TBL* files, const char* source, const char* target);
// The command from a blank-padded field; wait 'Y' waits for its end. The
// exit code goes to *exit_code. Launcher failures give FM_CMD_NOT_FOUND or
// FM_CMD_FAILED.
int32_t fm_os_command(FM_CTX& ctx, const char* field, int32_t length, char wait, int32_t show, int32_t extra,
                      int32_t* exit_code);
// Call kinds 0 to 2 go to the user-procedure caller; 1 when the name does
// not resolve or the call fails.
int32_t fm_user_proc_call(FM_CTX& ctx, const char* name, int32_t count, FM_PROC_ARG* args, int32_t result_flag,
                          uint8_t* result_type, void** result_block, int32_t* result_length, int32_t option,
                          int32_t kind);
// Splits a name after its last real separator ('\', '/') or colon: the
// directory (with the separator) into dir (room bytes) and the name keeps
// the rest; without a separator dir is empty and the name unchanged.
void path_strip_dir(char* name, char* dir, int32_t room);
