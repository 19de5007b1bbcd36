// The SQL texts of a range or locate condition: operators written from
// fixed templates, and the dialect's functions, literals and column names
// asked of the database gateway (expression slots 32 to 35).
#pragma once

#include <cstdint>

#include "fm/ctx/fm_ctx.h"

// Room of the output buffers of literals and column names.
inline constexpr int32_t FM_SQL_TEXT_ROOM = 1024;

// The expression slots of an interface-A gateway (DB_GATEWAY_A::where_text).
// The call block is an open-file record holding only the definition and
// the open-file index (remote_handle).
using FM_SQL_LITERAL_FN = int32_t (*)(DB_GATEWAY*, FM_OPEN_FILE* call, const void* stored_value, char* out);
using FM_SQL_OP_LEN_FN = int32_t (*)(DB_GATEWAY*, FM_OPEN_FILE* call, int32_t opcode, int32_t* sum, int32_t argc,
                                     char** args);
using FM_SQL_OP_TEXT_FN = int32_t (*)(DB_GATEWAY*, int32_t opcode, char* out, char** args);
using FM_SQL_COLUMN_FN = int32_t (*)(DB_GATEWAY*, FM_OPEN_FILE* call, int32_t field, char* out);

// The text of operator opcode over args: 0 with *out a new memory block
// (caller frees with mem_release), or left untouched for an operator this
// layer and the gateway do not write (or a remote database); else the
// gateway's status.
int fm_sql_expr_op(FM_CTX& ctx, FM_OPREC* view, int opcode, char** out, int argc, char** args);
// The literal of a value (internal form) of a field: 0 or the gateway's
// status. A remote database's texts are the server's to write: 42 (not
// supported) with an empty text, for its literals and its column texts.
int fm_sql_literal(FM_CTX& ctx, FM_OPREC* view, const FLD_DEF* field, const void* value, char* out);
// The column text of field index of a definition.
int fm_sql_column(FM_CTX& ctx, FM_OPREC* view, DSRC_DEF* def, int field, char* out);

// The same texts for a DBMS (the interpreter's query-text mode): an
// operator with a definition and table of the DBMS (either may be null),
// a literal of a field, and the column text of a database name (which
// must fit a field name).
int fm_sql_expr_op_of(FM_CTX& ctx, const DSRC_DEF* def, const FM_OPEN_FILE* table, int opcode, char** out, int argc,
                      char** args);
int fm_sql_literal_of(FM_CTX& ctx, int32_t dbms, const FLD_DEF* field, const void* value, char* out);
int fm_sql_column_name(FM_CTX& ctx, int32_t dbms, const char* name, int32_t length, char* out);
