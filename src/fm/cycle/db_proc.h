// The call of a database's own procedure through its gateway.
#pragma once

#include <cstdint>

struct FM_CTX;
struct FM_PROC_ARG;

// The procedure `name` ("DATABASE.procedure" or
// "DATABASE.schema.procedure": the first part names the engine's database,
// the rest is the procedure as the DBMS knows it, each part a letter, digit
// or '_' identifier, quoted by the gateway), mode 1 a stored procedure, 2 a
// function, 0 either (called as a procedure). The arguments go over as
// texts by their field's attribute: alpha and memo without trailing blanks,
// numbers as decimals, dates as YYYY-MM-DD, times as HH:MM:SS, logicals as
// true/false; a large object is refused (1005). Every argument whose
// parameter comes back (INOUT, OUT) gets its value in its own form; NULL
// leaves it unchanged. 0, or the data layer's status (the message to
// show): 1005 for a name that is not an identifier or names no database,
// 42 where the DBMS has no procedures; the DBMS's error text through
// dbms_error_text. name_flag (the task's name began with '@') is kept for
// the DBMSs that give it a meaning; SQLite and PostgreSQL give it none.
int32_t fm_db_proc_call(FM_CTX& ctx, const char* name, int32_t name_flag, int32_t mode, int32_t count,
                        FM_PROC_ARG* args);
