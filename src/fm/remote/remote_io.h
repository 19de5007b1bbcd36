// The requests of the remote I/O files (30 to 36) and of the file- and
// table-level operations that the data layer sends to a remote data
// server: data files (6 to 8), table exists (23), table copy (55), the
// database slots (52, 53), file-system operation (29), commands (37),
// procedure calls (50) and the DBMS error text (44).
//
// Each call takes its server link's lock for its request, needs a
// logged-on link (server_logon) and returns 0 or the status of the
// exchange; a reply whose items do not fit its bytes gives COMM_LINK_ERROR
// and writes nothing past the caller's buffer. The server's counts of open
// data files and I/O files follow the opens and closes.
#pragma once

#include <cstdint>

#include "fm/ctx/dbms_start.h"

class FM_CTX;
struct DSRC_DEF;
struct FM_PROC_ARG;

struct REMOTE_PRINT_ATTR {
  const char* name;
  const char* value;
  uint8_t flag;
};

// Request 30. For kind 'P' the printer's resolved name and the print
// attributes of the environment follow. *handle: the server's handle.
int32_t remote_io_open(FM_CTX& ctx, int32_t server, const char* name, char access, char share, char kind,
                       uint8_t printer, const char* printer_name, const REMOTE_PRINT_ATTR* attrs,
                       int32_t attr_count, int32_t* handle);
// Request 31.
int32_t remote_io_close(FM_CTX& ctx, int32_t server, int32_t handle, char kind, int32_t printer);
// Request 33: at most length bytes into buf (room for length); *count the
// bytes given. A line read at the end of the file answers 2.
int32_t remote_io_read(FM_CTX& ctx, int32_t server, int32_t handle, char* buf, int32_t length, int line,
                       int32_t* count);
// Request 34.
int32_t remote_io_write(FM_CTX& ctx, int32_t server, int32_t handle, const char* data, int32_t length, int line,
                        uint8_t attribute);
// Request 32: *position the position after the move.
int32_t remote_io_info(FM_CTX& ctx, int32_t server, int32_t handle, uint8_t origin, int32_t distance,
                       int32_t* position);
// Request 36.
int32_t remote_io_ctl(FM_CTX& ctx, int32_t server, int32_t handle, uint8_t code);

// Request 6: opens a data file on the server; the reply's handle, lock
// key and open mode word. The server's count of open data files rises.
int32_t remote_file_open(FM_CTX& ctx, int32_t server, const DSRC_DEF* def, const char* dsrc_name, const char* phys,
                         char access, char share, char mode, int32_t* handle, int32_t* lock_key, int32_t* mode_word);
// Request 7: the file opened again with other letters.
int32_t remote_file_reopen(FM_CTX& ctx, int32_t server, int32_t handle, char access, char share, char mode);
// Request 8: closes it; changed_def (may be null) is the definition when it
// changed while the file was open. The count falls.
int32_t remote_file_close(FM_CTX& ctx, int32_t server, int32_t handle, const DSRC_DEF* changed_def);

// Request 23: 0 when the table exists.
int32_t remote_table_exists(FM_CTX& ctx, int32_t server, const DSRC_DEF* def, const char* phys);
// Request 55: the records of the source table copied into a new table of
// the destination definition, both on the server.
int32_t remote_table_copy(FM_CTX& ctx, int32_t server, const DSRC_DEF* src, const char* src_name,
                          const DSRC_DEF* dst, const char* dst_name);
// Request 52: a database held open on the server for a task's
// transactions; *handle the server's handle of it.
int32_t remote_db_slot_open(FM_CTX& ctx, int32_t server, const char* database, int32_t* handle);
// Request 53: the database slot of that handle given back.
int32_t remote_db_slot_close(FM_CTX& ctx, int32_t server, int32_t handle);
// Request 29: a file-system operation of that kind on one or two paths.
int32_t remote_fs_op(FM_CTX& ctx, int32_t server, char kind, const char* path, const char* path2);
// Request 37: an operating-system command run on the server (the resolved
// full command, the wait letter, the show mode); *exit_code the reply's.
int32_t remote_command(FM_CTX& ctx, int32_t server, const char* command, char wait, int32_t show,
                       int32_t* exit_code);
// Request 50: a procedure of a user library called on the server with the
// arguments' field records and values. Each argument's value comes back
// into it (same sizes); with result_flag the result's type, length and
// bytes (a new memory block, the caller's) too. 1 when the request fails,
// and nothing is read back.
int32_t remote_proc_call(FM_CTX& ctx, int32_t server, const char* name, int32_t count, FM_PROC_ARG* args,
                         int32_t result_flag, uint8_t* result_type, void** result_block, int32_t* result_length);
