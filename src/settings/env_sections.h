// The section lists of an environment record, seen from the record: the
// lookups that search a context's run-time lines before the process-wide
// tables, and the printer lookups of the calling and the main context.
// The section files below (db_sections.h, srv_sections.h, sys_sections.h,
// printers.h) take the lists they need as parameters and never reach the
// record.
#pragma once

#include <cstdint>

#include "settings/db_sections.h"
#include "settings/printers.h"
#include "settings/srv_sections.h"
#include "settings/sys_sections.h"

class ENV_RECORD;

// The record's run-time definitions first, then the table and its built-in
// entries (db_lookup); a null record searches the table alone.
DB_DEF* db_find(ENV_RECORD* env, const char* name);
// The DBMS index of db_find's result; *found 1, or 0 (and the result 0).
int32_t db_kind_by_name(ENV_RECORD* env, const char* name, int* found);
// Replaces the user and password of db_find's result with copies and marks
// them as not from the file, so a login given at run time never reaches the
// INI; nothing happens for a name that no definition has.
void db_set_login(ENV_RECORD* env, const char* name, const char* user, const char* password);
// Empties the user and the password that did not come from the file.
void db_clear_login(ENV_RECORD* env, const char* name);

// ENV_RECORD::printer_index in the table of the calling thread's context
// (the main context's when the thread has none).
int32_t printer_index_current(const char* name);
// The name of printer n (1 to count) of the main context; an empty text for
// any other number.
const char* printer_name(int32_t n);
