// Names of I/O files and file operations resolved like table names, and
// the requests that carry them to a remote data server. While the remote
// requests are not part of the build every request answers
// IO_ERR_UNREACHABLE (4001) and a procedure call fails with 1.
#pragma once

#include <cstdint>

#include "fm/ctx/dbms_start.h"

struct SERVER_DEF;

struct IO_NAME {
  char full[FM_PATH_ROOM];  // logical names expanded, with the server prefix
  char path[FM_PATH_ROOM];  // without it
  SERVER_DEF* server;
  int32_t row;   // index of the server row
  int32_t type;  // its communication type: 0 local
};
// 0, or the resolution's code (1001 no such server, the log-on's status).
int32_t io_name_resolve(FM_CTX& ctx, const char* name, IO_NAME* out);

struct IO_REMOTE_ATTR {
  const char* name;
  const char* value;
  uint8_t flag;
};

int32_t io_remote_open(FM_CTX& ctx, const IO_NAME& server, const char* name, char access, char share, char kind,
                       uint8_t printer, const char* printer_name, const IO_REMOTE_ATTR* attrs, int32_t attr_count,
                       int32_t* handle);
int32_t io_remote_close(FM_CTX& ctx, int32_t row, int32_t handle, char kind, int32_t printer);
int32_t io_remote_read(FM_CTX& ctx, int32_t row, int32_t handle, char* buffer, int32_t length, int32_t line,
                       int32_t* count);
int32_t io_remote_write(FM_CTX& ctx, int32_t row, int32_t handle, const char* data, int32_t length, int32_t line,
                        uint8_t attribute);
int32_t io_remote_info(FM_CTX& ctx, int32_t row, int32_t handle, uint8_t origin, int32_t distance,
                       int32_t* position);
int32_t io_remote_ctl(FM_CTX& ctx, int32_t row, int32_t handle, uint8_t code);
int32_t io_remote_fs_op(FM_CTX& ctx, const IO_NAME& server, uint8_t kind, const char* path, const char* second);
// Request 37: the command on the server; its exit code.
int32_t io_remote_command(FM_CTX& ctx, const IO_NAME& server, const char* command, char wait, int32_t show,
                          int32_t* exit_code);
// Request 50: the procedure call on the server; 1 when it fails.
struct FM_PROC_ARG;
int32_t io_remote_proc_call(FM_CTX& ctx, const IO_NAME& server, const char* name, int32_t count, FM_PROC_ARG* args,
                            int32_t result_flag, uint8_t* result_type, void** result_block, int32_t* result_length);
