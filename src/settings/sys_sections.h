// The systems section ("QUARN_SYSTEMS": the applications the engine can
// open) and the communications section ("QUARN_COMMS": time-out and options
// of each communication gateway). The environment record holds each
// context's system lines and passes them; nothing here reaches the record.
#pragma once

#include <cstdint>

#include <vector>

#include "base/text/mstring.h"
#include "settings/sect_hooks.h"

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

class DB_LIST;

void system_def_free(SYSTEM_DEF* def);
// Reads the ten fields: name, directory, control location, DBMS number,
// database, table, switch a, switch b, flat kind, code (the rest).
void system_def_parse(SYSTEM_DEF* def, const char* value);
void system_def_format(const SYSTEM_DEF& def, Mstring& out);

// The systems that an application set at run time in one context: pairs of
// a key ("System" n) and a system, in arrival order; a pair overrides the
// INI line of its key when the table loads.
class SYSTEM_LINES {
 public:
  SYSTEM_LINES() = default;
  ~SYSTEM_LINES() { free(); }
  SYSTEM_LINES(const SYSTEM_LINES&) = delete;
  SYSTEM_LINES& operator=(const SYSTEM_LINES&) = delete;

  // The pair of the same key (without regard to case) gets its system
  // emptied and refilled, else a pair is appended: 1, or 0 for a null key or
  // value or when the table already holds 99 systems.
  int set_line(const char* key, const char* value);
  // 1-based position of a key's pair, 0 when absent.
  int32_t index(const char* key) const;
  // The system at a 1-based position, or null.
  SYSTEM_DEF* def(int32_t position);
  const SYSTEM_DEF* find(const char* key) const;
  void free();

 private:
  struct LINE {
    char* key;
    SYSTEM_DEF def;
  };
  std::vector<LINE> lines_;
};

// Systems in key order System1, System2, ...; at most 99 (freed last first).
class SYSTEM_TABLE : public SECT_ROWS<SYSTEM_DEF, system_def_free> {
 public:
  // Frees the table, then reads System1, System2, ... (a context's pair of a
  // key before the section's line) up to the first key that neither has.
  void load(const SYSTEM_LINES* context);
  // Appends a system (the table takes its texts): its 1-based number, or -1
  // when the table holds 99 already (the texts are freed then).
  int32_t append(SYSTEM_DEF& def);
};

// The process-wide table.
void system_table_load(const SYSTEM_LINES* context);
void system_table_free();
SYSTEM_TABLE& system_table();
// Writes the table as keys System1 ... (changed rows, and rows whose key the
// context's run-time lines hold) and deletes the keys after the last row up
// to System99. A null mark array writes every row. 0, or 6 when a row would
// not read back (nothing is written then; SECT_SAVE).
int systems_section_write(const SYSTEM_LINES* context, const uint8_t* changed);

// Whether the control location can be browsed: a flat-kind system, or one
// whose database (as the context finds it) is an ISAM-kind database without
// server.
bool system_location_zoomable(const SYSTEM_DEF& def, const DB_LIST* context);
// Browses for the control location (the flat control file browser for the
// flat kind, else the file chooser); a non-empty result that differs
// replaces it. Whether it changed.
bool system_location_zoom(SYSTEM_DEF* def, const DB_LIST* context);

struct COMM_DEF {
  char* name;
  int32_t number;
  int32_t timeout;
  char* options;
};

void comm_def_free(COMM_DEF* def);
void comms_section_apply();
void comm_def_line(const COMM_DEF& def, Mstring& out);

// The section's lines as its editor holds them: sorted by name with "NONE"
// (any case) first, the first of equal names kept.
class COMM_LIST : public SECT_ROWS<COMM_DEF, comm_def_free> {
 public:
  void load();
  // Writes changed rows, deletes loaded names no longer there, flushes and
  // applies the section: 0 or the flush's error code (6 when a row would
  // not read back: nothing is written then).
  int save(const uint8_t* changed, const char* const* loaded_names, int32_t loaded_count) const;
};

// The name of the present gateway at a 1-based position, "Unknown" when none.
void comm_name(int32_t position, char* out, int32_t size);
