// The systems section ("QUARN_SYSTEMS": the applications the engine can
// open) and the communications section ("QUARN_COMMS": time-out and options
// of each communication gateway).
#pragma once

#include <cstdint>

#include "base/core/containers.h"
#include "base/text/mstring.h"

inline constexpr const char* SYSTEMS_SECTION = "QUARN_SYSTEMS";
inline constexpr const char* COMMS_SECTION = "QUARN_COMMS";
inline constexpr int SYSTEMS_MAX = 99;
inline constexpr int32_t SYSTEMS_VALUE_MAX = 1024;

struct SYSTEM_DEF {
  char* name;
  char* directory;
  char* control_location;
  int32_t dbms;  // 0-based; the line holds dbms + 1
  char* database;
  char* table;
  int32_t switch_a;
  int32_t switch_b;
  int32_t flat_kind;
  char* code;
};

void system_table_load();
void system_table_free();
VEC_TMPL<SYSTEM_DEF>& system_table();
void system_def_free(SYSTEM_DEF* def);
// Reads the ten fields: name, directory, control location, DBMS number,
// database, table, switch a, switch b, flat kind, code (the rest).
void system_def_parse(SYSTEM_DEF* def, const char* value);
void system_def_format(const SYSTEM_DEF& def, Mstring& out);
// Writes the table as keys System1 ... (changed rows, and rows the current
// context's run-time lines name) and deletes the keys after the last row up
// to System99. A null mark array writes every row.
void systems_section_write(const uint8_t* changed);

// Whether the control location can be browsed: a flat-kind system, or one
// whose database is an ISAM-kind database without server.
bool system_location_zoomable(const SYSTEM_DEF& def);
// Browses for the control location (the flat control file browser for the
// flat kind, else the file chooser); a non-empty result that differs
// replaces it. Whether it changed.
bool system_location_zoom(SYSTEM_DEF* def);

struct COMM_DEF {
  char* name;
  int32_t number;
  int32_t timeout;
  char* options;
};

void comms_section_apply();
// The section's lines, sorted by name with "NONE" first; first of equal names kept.
void comms_working_load(VEC_TMPL<COMM_DEF>& rows);
void comms_working_free(VEC_TMPL<COMM_DEF>& rows);
void comm_def_line(const COMM_DEF& def, Mstring& out);
// Writes changed rows, deletes loaded names no longer there, flushes and
// applies the section: 0 or the flush's error code.
int comms_section_save(const VEC_TMPL<COMM_DEF>& rows, const uint8_t* changed, const char* const* loaded_names,
                       int32_t loaded_count);
// The name of the present gateway at a 1-based position, "Unknown" when none.
void comm_name(int32_t position, char* out, int32_t size);
