// Before an operation on a table: the start of its DBMS and the context's
// gateway object, the database row and the server of the table, the log-on
// to a remote server, the DBMS's last error text, and the report that turns
// a data-layer status into a message.
#pragma once

#include <cstdint>
#include <string>

#include "fm/ctx/fm_ctx.h"

struct SERVER_DEF;

// The engine version the gateways must accept.
inline constexpr int32_t FM_ENGINE_VERSION = 9400;
// Rooms of the path and database texts (with the NUL).
inline constexpr int32_t FM_PATH_ROOM = 262;

// The option word of an interface-A init: the lock-wait time (setting 126)
// in milliseconds, which a gateway takes as its own wait on a locked
// database; 0 when the setting gives no time-out.
int32_t dbms_init_option();
// Starts DBMS index once per process (interface B or A init), and makes the
// context's gateway object on first use: 0, or 1005 (DBMS not configured),
// 1007 (the gateway does not accept this engine), 11 (no function table),
// or the init's status.
int32_t dbms_start(FM_CTX& ctx, int32_t index);
// The context's gateway object of a DBMS, or null.
inline DB_GATEWAY* dbms_object(FM_CTX& ctx, int32_t index) {
  return index >= 0 && index < DBMS_COUNT ? ctx.gateways[index] : nullptr;
}

// The settings' row of a data source's database (text 12: its first 128
// characters without trailing blanks), or null.
const DB_DEF* db_row_for_source(const DSRC_DEF* def);
// db_row_for_source's row, the one found last by the context while the
// data source, its database's name, the settings record and every row
// are as they were then.
const DB_DEF* db_row_kept(FM_CTX& ctx, const DSRC_DEF* def);
// The database row of a data source (text 12) as the data layer's own
// copy in out, logical names expanded (only its flags with flags_only): 0,
// or 1005 when no database has the name. out is freed by db_entry_free.
int32_t db_def_for_source(FM_CTX& ctx, const DSRC_DEF* def, DB_DEF* out, int flags_only);
// kept (a copy db_def_for_source made of an earlier row) brought up to row
// as db_def_for_source would copy it, keeping each text block that still
// holds its text, with the row's change count (a copy whose count is its
// row's needs no refresh); false, kept untouched, when a text of row names
// a logical name (then a fresh copy is needed).
bool db_def_refresh(const DB_DEF& row, DB_DEF* kept);
// The DBMS of a data source's database and where it is kept (its location,
// else its file name), logical names expanded, as db_def_for_source's copy
// holds them: 0, or 1005 when no database has the name.
int32_t db_location_for_source(FM_CTX& ctx, const DSRC_DEF* def, uint8_t* dbms, std::string* location);
// What db_location_for_source gives, in the context's own buffer (valid
// until its next call): null when no database has the name. The text is
// taken as it was read last while the row's change count is the one it
// was read at and the text names no logical name.
const char* db_location_kept(FM_CTX& ctx, const DSRC_DEF* def, uint8_t* dbms);
// Whether a data file of the context, open now on this machine, lives in the
// database of the DBMS kept there (its connection is in use).
bool db_location_open(const FM_CTX& ctx, uint8_t dbms, const char* location);

// A name beginning with "(" names its server up to ")"; the rest follows.
// Without "(" the server is "DEFAULT" and the name is all rest; "(" without
// ")" gives an empty server and an empty rest. server holds FM_PATH_ROOM.
void db_path_split(const char* name, char* server, const char** rest);
// The name (cut to 260) with its logical names expanded into path
// (FM_PATH_ROOM), its server into database (FM_PATH_ROOM, "DEFAULT"
// without one) and the offset of the rest in path.
void db_file_path(const char* name, char* path, int32_t* file_part, char* database, int flag);

// The server of a data file: its path (FM_PATH_ROOM) with the server part
// cut off, and the server row (logged on when remote) into *row and
// *row_index (0xFF: a server of the context's own list): 0, or 1001 (no
// server of that name) or the log-on's status. A server it puts in *db
// other than the row's (the default one for a row without) sets the copy's
// change count to 0: it no longer reads as its row. So does fm_logon_ask's
// accepted log-on.
int32_t db_server_resolve(FM_CTX& ctx, const char* name, DB_DEF* db, SERVER_DEF** row, int32_t* row_index,
                          char* path);
// The row index of a server record in the servers table (a record of a
// context's own list: the configured server of its name), or -1.
int32_t db_server_index(const SERVER_DEF* row);
// What the resolution and the error text ask of a remote server; both are
// defined with the server links (fm/remote), which stand above this unit.
// The log-on: 0 for a local row (a row whose address is "NONE" becomes
// local first), else the link's log-on status (4001 without its
// communication gateway).
int32_t server_logon(FM_CTX& ctx, SERVER_DEF* row);
// Request 44: the DBMS error text of a table, at most 512 characters (and
// at most room - 1) into text, NUL-terminated.
int32_t remote_error_text(FM_CTX& ctx, int32_t server, const char* table, int32_t option, char* text,
                          int32_t room);
// The communication type of a database's server, 0 when local or unknown.
int32_t db_server_type(FM_CTX& ctx, const char* database, SERVER_DEF** row);

// The DBMS's last error text for a database (512 bytes, trailing blanks
// removed) and its native code: 0 or a status (reported).
int32_t dbms_error_text(FM_CTX& ctx, const char* database, char* text512, int32_t* native, int32_t option);

// Shows the message of a data-layer status with the name; statuses
// without a message of their own take the fatal path.
void fm_error_report(FM_CTX& ctx, const char* name, int32_t code, const DSRC_DEF* def);
// The holder's description of a failure on a name: the name as the report
// shows it (a temporary table by its own name), and for a lock conflict
// " locked by terminal number N" when the environment shows the holder's
// terminal and the lock file named one.
std::string fm_lock_holder_text(FM_CTX& ctx, const char* name, int32_t code, const DSRC_DEF* def);
// fm_error_report with a holder's description made before (the one the
// error policy recorded) in place of the name's.
void fm_error_report_as(FM_CTX& ctx, const char* holder, int32_t code, const DSRC_DEF* def);
// fm_error_report of a lock conflict that the caller goes on waiting for:
// in background mode the line goes to the error log only, since the
// operation has not failed (yet).
void fm_lock_wait_report(FM_CTX& ctx, const char* name, int32_t code, const DSRC_DEF* def);
// The lock conflict a wait of `seconds` gave up on: the line names the
// setting that bounds the wait, and in background mode it is the run's
// failure (standard error and the error log).
void fm_lock_gave_up_report(FM_CTX& ctx, const char* name, int32_t code, const DSRC_DEF* def, int32_t seconds);
// The fatal path of a DBMS error. In background mode the error is logged
// and the engine goes on (the operation has failed); otherwise the engine
// ends (code 100), or, for a data source of an interface-A DBMS, the DBMS
// error dialog runs first.
void fm_error_fatal(FM_CTX& ctx, int32_t code, const DSRC_DEF* def);
// The DBMS error dialog with message `message` (0: none; the dialog only
// informs).
void fm_error_dialog(FM_CTX& ctx, const DSRC_DEF* def, int32_t message);

// The message number of a status, 0 when it has none; *star when the status
// also opens the DBMS error dialog, *fatal when the fatal path follows.
int32_t fm_error_message(int32_t code, bool* star, bool* fatal);

// Repeats a gateway call while it asks for a database log-on (62): the
// log-on dialog for the row's user and password; 56 in background mode, 63
// when cancelled; an accepted dialog stores the credentials for the
// database and calls again.
template <class CALL>
int32_t fm_logon_loop(FM_CTX& ctx, DB_DEF* db, CALL&& call);
int32_t fm_logon_ask(FM_CTX& ctx, DB_DEF* db);

template <class CALL>
int32_t fm_logon_loop(FM_CTX& ctx, DB_DEF* db, CALL&& call) {
  int32_t r = call();
  while (r == 62) {
    r = fm_logon_ask(ctx, db);
    if (r != 0) return r;
    r = call();
  }
  return r;
}
