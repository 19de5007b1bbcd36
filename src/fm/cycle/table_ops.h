// Operations on whole tables: existence, rename, delete, copy, direct SQL,
// temporary table names, and the data-file names of data sources.
#pragma once

#include <cstdint>

#include "fm/ctx/fm_ctx.h"

struct FM_SQL_COND;

// Status of a record copy that skipped duplicate rows (their count is
// given back).
inline constexpr int32_t FM_COPY_SKIPPED = 5;

// What the table operations ask of the application repository: the
// definitions of the tables that foreign keys refer to (rename and
// convert hand them to the gateway), answered whole by the repository's
// fm_fkey_services_install. Installed at start-up, before any thread starts
// (the table is copied); returns the previous one.
struct FM_FKEY_SERVICES {
  // A working copy of the definition of data source `number` (own ones
  // first, then those the components publish) with its fields and keys;
  // null when there is none (the gateway gets no definition for that
  // foreign key).
  DSRC_DEF* (*ref_def_load)(GCTX* ctx, int32_t number) = nullptr;
  // Frees a copy that ref_def_load gave.
  void (*ref_def_free)(DSRC_DEF* def) = nullptr;
};
FM_FKEY_SERVICES fm_fkey_services_set(const FM_FKEY_SERVICES& services);

int32_t fm_table_exists(FM_CTX& ctx, DSRC_DEF* def, const char* name);
// Renames table name2 to name1 (the definitions of both).
int32_t fm_table_rename(FM_CTX& ctx, DSRC_DEF* def1, const char* name1, DSRC_DEF* def2, const char* name2);
int32_t fm_table_delete(FM_CTX& ctx, DSRC_DEF* def, const char* name);
// Copies the records of the source table into a new destination table.
int32_t fm_table_copy(FM_CTX& ctx, FM_OPEN_FILE* src, const char* src_name, FM_OPEN_FILE* dst, const char* dst_name,
                      int32_t* skipped);
// Copies every record of src into dst through the record slots (both
// open); duplicates are skipped and counted.
int32_t fm_record_copy(FM_CTX& ctx, FM_OPEN_FILE* src, FM_OPEN_FILE* dst, int32_t* skipped);
// Runs a statement on a database. With params, each placeholder byte (1)
// of the statement is bound to the next of its parameters (42 where the
// gateway binds none).
int32_t fm_sql_exec(FM_CTX& ctx, const char* statement, const char* database,
                    const FM_SQL_COND* params = nullptr);
// Converts table name2 (laid out as def2) into table name1 laid out as
// def1, with the gateway's two texts and option. Rename and convert hand
// the gateway the definitions of the tables def1's foreign keys refer to.
int32_t fm_table_convert(FM_CTX& ctx, DSRC_DEF* def1, const char* name1, DSRC_DEF* def2, const char* name2,
                         const char* text1, const char* text2, int32_t option);
// A table operation by letter: letter 1 with the owner text expanded,
// letter 2 reads the table's description into def (its texts then turned
// from the OEM to the ANSI code page).
int32_t fm_table_op(FM_CTX& ctx, DSRC_DEF* def, const char* name, int32_t letter, int32_t w1, int32_t w2,
                    int32_t w3);
// A file-level operation (always local).
int32_t fm_db_file_op(FM_CTX& ctx, DSRC_DEF* def, const char* name, int32_t* out, char* buffer, int32_t option);
// Information on an open table into *out.
int32_t fm_table_info(FM_CTX& ctx, FM_OPEN_FILE* ofr, int32_t* out);
// An operation on two tables: the first opened for writing around the call.
int32_t fm_table_pair_op(FM_CTX& ctx, FM_OPEN_FILE* ofr1, FM_OPEN_FILE* ofr2, const char* name);
// Opens an SQL query on the definition's database (statement slot with
// the letter and the word).
int32_t fm_sql_query_open(FM_CTX& ctx, const char* statement, DSRC_DEF* def, int32_t letter, int32_t word);
// Pairs of fields of two open tables (count pairs of ints).
int32_t fm_table_field_pairs(FM_CTX& ctx, FM_OPEN_FILE* ofr1, FM_OPEN_FILE* ofr2, int32_t count, int32_t* pairs);
int32_t fm_temp_table_name(FM_CTX& ctx, DSRC_DEF* def, char* out, int32_t dbms);
// Names a fresh temporary table and opens it with (access, 'N', mode);
// 0 with the name in out (261 bytes), or the open's status.
int32_t fm_temp_table_open(FM_CTX& ctx, FM_OPEN_FILE* ofr, char* out, char access, char mode);
// Information on a database from its DBMS: kind 1 two texts (each of
// FM_DB_INFO_TEXT bytes: the DBMS's product name and its version), kind 2
// the database's name as the DBMS knows it in the buffer (length bytes,
// zero-terminated). 0 or a status (1005 for another kind or a missing output).
int32_t fm_db_info(FM_CTX& ctx, const char* database, int32_t kind, char* text1, char* text2, char* buffer,
                   int32_t length);
// The log-on record of a database and its interface-A gateway (a remote
// server's face where the database lies behind one); 0 or a status. db is
// freed by db_entry_free.
int32_t db_target(FM_CTX& ctx, const char* database, DB_DEF* db, DB_GATEWAY** g);
// Closes the context's connection to a database: 1 on success, 0 on failure.
int32_t fm_db_disconnect(FM_CTX& ctx, const char* database);

// A new definition that names a database only (text 12) with the DBMS
// index of the database; null without a name. Freed by dsrc_temp_free.
DSRC_DEF* dsrc_temp_for_name(FM_CTX& ctx, const char* database);
void dsrc_temp_free(DSRC_DEF* def);

// Database slots for task transactions: a file slot that holds a database
// open (letters 'W', 'W', 'N') and counts a use of its DBMS. The slot
// index, or -1 when the database cannot be used.
int32_t fm_db_slot_open(FM_CTX& ctx, const char* database);
void fm_db_slot_close(FM_CTX& ctx, int32_t slot);

// The retry loops of the table-level operations.
int32_t fm_table_check(FM_CTX& ctx, DSRC_DEF* def, const char* name);
int32_t fm_file_delete(FM_CTX& ctx, DSRC_DEF* def, const char* name);
// Opens or closes a data file under the error policy. When a nested open
// or a close fails with 1008 (the data file closed), the file is opened
// again with the letters it held and the refusal counts as 15 (open) or
// 16 (close), which a call that gives up answers.
int32_t fm_file_open(FM_CTX& ctx, FM_OPEN_FILE* ofr, const char* name, char access, char share, char mode);
int32_t fm_file_close(FM_CTX& ctx, FM_OPEN_FILE* ofr);

// The same operations under the error policy, each in its own retry loop
// (the policy is asked where it says so). fm_sql_exec_db turns a missing
// table into 10 and asks the policy only under the context's option 'R';
// fm_table_copy_sql reports the source's statuses 52, 39 and 38 for the
// source and the others for the destination.
namespace fm_loop {
int32_t fm_table_pair_op(FM_CTX& ctx, FM_OPEN_FILE* ofr1, FM_OPEN_FILE* ofr2, const char* name);
int32_t fm_table_rename(FM_CTX& ctx, DSRC_DEF* def1, const char* name1, DSRC_DEF* def2, const char* name2);
int32_t fm_table_convert(FM_CTX& ctx, DSRC_DEF* def1, const char* name1, DSRC_DEF* def2, const char* name2,
                         const char* text1, const char* text2, int32_t option);
int32_t fm_table_op(FM_CTX& ctx, DSRC_DEF* def, const char* name, int32_t letter, int32_t w1, int32_t w2,
                    int32_t w3);  // no policy
int32_t fm_file_op_login(FM_CTX& ctx, DSRC_DEF* def, const char* name, int32_t* out, char* buffer,
                         int32_t option);  // no policy
int32_t fm_table_info(FM_CTX& ctx, FM_OPEN_FILE* ofr, int32_t* out);
int32_t fm_sql_exec_db(FM_CTX& ctx, const char* statement, const char* database,
                       const FM_SQL_COND* params = nullptr);
int32_t fm_table_copy_sql(FM_CTX& ctx, FM_OPEN_FILE* src, const char* src_name, FM_OPEN_FILE* dst,
                          const char* dst_name, int32_t* skipped);
}  // namespace fm_loop

// Data-file names.
int32_t datafile_name_build(char* out261, const char* location, const char* generated, int32_t generated_len,
                            const char* own, int32_t own_len, int32_t dbms, int flag);
int32_t datafile_name_default(char* out261, const DSRC_DEF* def, int32_t number);
// The generated name of data source number ("FIL007", "FI1234").
void datafile_generated_name(char* out7, int32_t number);
// The name rules with the DBMS's traits given: interface B, option bit 8
// and the extension (null: none).
int32_t datafile_name_compose(char* out261, const char* location, const char* generated, int32_t generated_len,
                              const char* own, int32_t own_len, bool iface_b, bool option8, const char* ext,
                              int flag);
