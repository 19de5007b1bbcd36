// The DBMS section ("QUARN_DBMS", tuning the database gateways) and the
// databases section ("QUARN_DATABASES"): the process-wide database table
// with its built-in entries, the per-context definitions set at run time,
// the lookups and the section's save.
#pragma once

#include <cstdint>

#include "base/core/containers.h"
#include "base/text/mstring.h"

class ENV_RECORD;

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

void dbms_section_apply();
void dbms_date_mode_refresh();
void dbms_def_parse(DBMS_DEF* def, const char* key, const char* value);
// The line's value text with ", " separators.
void dbms_def_line(const DBMS_DEF& def, Mstring& out);
void dbms_def_free(DBMS_DEF* def);
// The section's lines sorted by name without regard to case, the first of
// equal names kept; no number or presence check.
void dbms_working_load(VEC_TMPL<DBMS_DEF>& rows);
void dbms_working_free(VEC_TMPL<DBMS_DEF>& rows);
// Writes the rows marked changed that have a name, deletes the loaded names
// no longer there, flushes and applies the section again: 0, or the flush's
// error code.
int dbms_section_save(const VEC_TMPL<DBMS_DEF>& rows, const uint8_t* changed, const char* const* loaded_names,
                      int32_t loaded_count);

// ---- databases section ----

void db_table_load();
void db_table_free();
// The table's own entries (sorted by name).
const VEC_TMPL<DB_DEF>& db_table();
DB_DEF* db_find(ENV_RECORD* env, const char* name);
int32_t db_kind_by_name(ENV_RECORD* env, const char* name, int* found);
// 1-based position of a database name of `length` characters: table
// positions, then the three built-in entries; -1 when none; 0 for null.
int32_t db_name_index(const char* name, int32_t length);
void db_def_init_default(DB_DEF* def);
void db_def_copy(DB_DEF* dst, const DB_DEF& src);
void db_entry_free(DB_DEF* def);
void db_def_parse(DB_DEF* def, const char* key, const char* value);
// The line's value with "," separators and the password masked (the road by
// which a definition leaves the section layer).
void db_def_format(const DB_DEF& def, Mstring& out);
void db_set_login(ENV_RECORD* env, const char* name, const char* user, const char* password);
void db_clear_login(ENV_RECORD* env, const char* name);
void db_tdlx_attach(const char* name);
void db_tdlx_detach();
// The default 0-based DBMS index for new definitions, recomputed from the
// DefaultDatabase setting of the given record.
int32_t db_default_dbms();
void db_default_dbms_refresh(ENV_RECORD* env);

// A definition moves to another DBMS (0-based): an SQL-kind DBMS clears
// the key check and the file locks; the DBMS's CheckExist option sets (never
// clears) the check-exist bit; its default file name, when it has one,
// replaces the file name.
void db_def_dbms_change(DB_DEF* def, int32_t dbms);

// The section's lines as the databases editor holds them: no presence check,
// no built-in entries.
void db_working_load(VEC_TMPL<DB_DEF>& rows);
void db_working_free(VEC_TMPL<DB_DEF>& rows);
// Writes the rows marked changed that have a name, deletes the loaded names
// no longer there, flushes and loads the table again: 0, or the flush's
// error code.
int db_section_save(const VEC_TMPL<DB_DEF>& rows, const uint8_t* changed, const char* const* loaded_names,
                    int32_t loaded_count);
