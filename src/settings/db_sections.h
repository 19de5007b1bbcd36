// The DBMS section ("QUARN_DBMS", tuning the database gateways) and the
// databases section ("QUARN_DATABASES"): the process-wide database table
// with its built-in entries, the per-context definitions set at run time,
// the lookups and the section's save. The environment record holds each
// context's list and passes it (env_sections.h); nothing here reaches the
// record itself.
#pragma once

#include <cstdint>

#include <vector>

#include "base/text/mstring.h"
#include "settings/sect_hooks.h"

inline constexpr const char* DB_SECTION = "QUARN_DATABASES";
inline constexpr const char* DBMS_SECTION = "QUARN_DBMS";
inline constexpr int32_t DB_VALUE_MAX = 1100;
inline constexpr int32_t DBMS_VALUE_MAX = 1024;
inline constexpr int DB_FILE_NAME_MAX = 260;

enum DB_FLAG : uint32_t {
  DB_RECORD_LOCK = 0x01,
  DB_CHECK_DEFINITION = 0x02,
  DB_CHECK_KEY = 0x04,
  DB_FILE_LOCKS = 0x08,
  DB_CHANGE_FILE_IN_TOOLKIT = 0x10,
  DB_CHECK_EXIST = 0x20,
  DB_XA_TRANS = 0x40,
  DB_AS400_SRVR_SORT = 0x80,
};

// One database definition. Texts are owned memory blocks, never null once
// the entry is built.
struct DB_DEF {
  char* name;
  uint8_t dbms;  // 0-based: the INI holds dbms + 1
  char* text_a;
  char* server;
  char* text_b;
  char* text_c;
  char* location;
  char* user;
  char* password;
  char* text_d;
  char* options;
  uint32_t flags;
  int32_t user_from_file;
  int32_t password_from_file;
  char* sql_text_a;
  char* sql_text_b;
  int32_t sql_number;
  char file_name[264];
  // The row's change count: a new process-wide value (never 0) at every
  // write of a row by the functions below (db_def_stamp); a copy that is
  // not a row keeps the count of the row it was brought up to, 0 once it
  // is changed on its own.
  uint64_t stamp;
};

// ---- DBMS section ----

// One line of the DBMS section, as the section's editor holds it.
struct DBMS_DEF {
  char* name;
  int32_t number;  // 1-based, as the line gives it
  char* text_a;
  char* picture;
  int32_t flags;
  int32_t number_a;
  int32_t number_b;
  char* log_file;
  char log_mode;
  char default_file_name[263];
};

void dbms_def_parse(DBMS_DEF* def, const char* key, const char* value);
// The line's value text with ", " separators.
void dbms_def_line(const DBMS_DEF& def, Mstring& out);
void dbms_def_free(DBMS_DEF* def);

// The section's lines as its editor holds them: sorted by name without
// regard to case, the first of equal names kept; no number or presence check.
class DBMS_LIST : public SECT_ROWS<DBMS_DEF, dbms_def_free> {
 public:
  // Frees the rows, then reads the section.
  void load();
  // Replaces the rows by deep copies of the other list's.
  void copy(const DBMS_LIST& other);
  // Writes the rows marked changed that have a name, deletes the loaded
  // names no longer there, flushes and applies the section again (with the
  // given separator and date mode): 0, or the flush's error code.
  int save(const uint8_t* changed, const char* const* loaded_names, int32_t loaded_count, char decimal_separator,
           char date_mode) const;
};

// Applies every line of the section to the present DBMS entries, which take
// the environment's decimal separator and date mode too.
void dbms_section_apply(char decimal_separator, char date_mode);
// Every present DBMS entry of slots 1 to 29 takes the date mode.
void dbms_date_mode_refresh(char date_mode);

// ---- databases section ----

// Frees the definition's texts; moves db_rows_changes on.
void db_entry_free(DB_DEF* def);
// Gives the row a new change count; every function here that writes a row
// calls it.
void db_def_stamp(DB_DEF* def);
// The last change count given, moved on by every definition written
// (db_def_stamp) or freed (db_entry_free): while it stays, no row was
// made, written, moved or removed, so a row found earlier is still the one
// a look-up by its name finds.
uint64_t db_rows_changes();

// Definitions by value, sorted by name without regard to case: the
// process-wide database table, and the working table of the section's
// editor.
class DB_TABLE : public SECT_ROWS<DB_DEF, db_entry_free> {
 public:
  // Frees the entries, then reads the section: lines whose DBMS number is 1
  // to 29 (and, with present_only, whose DBMS is present), keys reversed in
  // the right-to-left edition, the first line of a name kept.
  void load(bool present_only);
  // Replaces the entries by deep copies of the other table's.
  void copy(const DB_TABLE& other);
  // A new definition (db_def_init_default) inserted at position; its address.
  DB_DEF* insert(uint32_t position);
  // Frees and removes the entry at position.
  void remove(uint32_t position);
  // Writes the entries marked changed that have a name, deletes the loaded
  // names no longer there and flushes: 0, or the flush's error code. The
  // caller loads the process-wide table again.
  int save(const uint8_t* changed, const char* const* loaded_names, int32_t loaded_count) const;
};

// The definitions that an application set at run time in one context, in
// arrival order; each record owned by the list.
class DB_LIST : public SECT_DEFS<DB_DEF, db_entry_free> {
 public:
  // Applies one line: refused (0) for a null key or value, a DBMS number
  // outside 1 to 29 or an absent DBMS. The definition of the same name
  // (without regard to case) is emptied and refilled, else a new one is
  // appended: 1. The INI file is not touched.
  int set_line(const char* key, const char* value);
};

// The process-wide table (its own entries, sorted by name).
const DB_TABLE& db_table();
// Builds the process-wide table from the section and then the built-in
// entries; "TDLX" copies the definition that default_database names, found
// as db_lookup finds it for the context's run-time list.
void db_table_load(const DB_LIST* context, const char* default_database);
void db_table_free();
// The context's run-time list first, then the table, then the built-in
// entries "QuarnInternalDataBase", "QuarnTDLXDataBase" and "TDLX"; each
// compared without regard to case. Null when none has the name.
DB_DEF* db_lookup(const DB_LIST* context, const char* name);
// The DBMS of the database of that name as db_lookup finds it (its 0-based
// DBMS index, the definition's own word); 0 when no database has the name.
int32_t db_dbms_of(const DB_LIST* context, const char* name);
// 1-based position of a database name of `length` characters: table
// positions, then the three built-in entries; -1 when none; 0 for null.
int32_t db_name_index(const char* name, int32_t length);
void db_def_init_default(DB_DEF* def);
void db_def_copy(DB_DEF* dst, const DB_DEF& src);
void db_def_parse(DB_DEF* def, const char* key, const char* value);
// The line's value with "," separators and the password masked (the road by
// which a definition leaves the section layer).
void db_def_format(const DB_DEF& def, Mstring& out);
// "QuarnTDLXDataBase" becomes a copy of the named definition (the default
// database when the name is empty or blank), found for the context; a name
// that no definition has changes nothing.
void db_tdlx_attach(const DB_LIST* context, const char* default_database, const char* name);
void db_tdlx_detach();
// The default 0-based DBMS index for new definitions: the DBMS of the
// default database as the context finds it (0 when there is none).
int32_t db_default_dbms();
void db_default_dbms_refresh(const DB_LIST* context, const char* default_database);

// A definition moves to another DBMS (0-based): an SQL-kind DBMS clears
// the key check and the file locks; the DBMS's CheckExist option sets (never
// clears) the check-exist bit; its default file name, when it has one,
// replaces the file name.
void db_def_dbms_change(DB_DEF* def, int32_t dbms);
