// The servers section ("QUARN_SERVERS") with its built-in entries and the
// broker's type list, and the services section ("QUARN_SERVICES"), whose
// table belongs to each environment record. The record holds each
// context's lists and passes them; nothing here reaches the record itself.
#pragma once

#include <cstdint>

#include <string>
#include <vector>

#include "base/text/mstring.h"
#include "settings/sect_hooks.h"

inline constexpr const char* SERVERS_SECTION = "QUARN_SERVERS";
inline constexpr const char* SERVICES_SECTION = "QUARN_SERVICES";
inline constexpr const char* SERVER_DUPLICATE_TEXT = "SERVER - Duplicate server name in QUARN.INI";
inline constexpr const char* SERVER_BAD_COMM_TEXT = "SERVER - Bad communication type in QUARN.INI";
inline constexpr const char* SERVICE_DUPLICATE_TEXT = "SERVICE - Duplicate service name in QUARN.INI";
inline constexpr const char* SERVER_DEFAULT = "DEFAULT";
inline constexpr const char* SERVER_DEFAULT_SOAP = "DEFAULT SOAP SERVER";
inline constexpr const char* SERVER_INTERNAL_BROKER = "__internal_broker";
inline constexpr int32_t SERVER_TYPE_SOAP = 6;

struct SERVER_DEF {
  char* name;
  int32_t type;
  char* address;
  char* user;
  char* password;
  char* alternate;
  int32_t number;
  int32_t comm;
};

void server_def_free(SERVER_DEF* def);
// The last change count of the server rows (the table's and every
// context's run-time list): moved on by every row made, written, moved or
// freed here, and by server_row_written. While it stays, a row found
// earlier by its name is the one a look-up finds, as it was.
uint64_t server_rows_changes();
// Moves the count on: for a row written in place outside this file.
void server_row_written();

// Servers by value, sorted by name without regard to case, the built-in
// entries appended at the end.
class SERVER_TABLE : public SECT_ROWS<SERVER_DEF, server_def_free> {
 public:
  // Appends an entry with the name and type, empty texts, number 0, comm 0.
  SERVER_DEF* add(const char* name, int32_t type);

 private:
  friend void server_table_load(int32_t* resident_ini);
};

// The servers that an application set at run time in one context, in
// arrival order; each record owned by the list.
class SERVER_LIST : public SECT_DEFS<SERVER_DEF, server_def_free> {
 public:

  // Applies one line: refused (0) for a null key or value, the key
  // "__internal_broker", type 6 or a communication gateway number above
  // 10; the server of the same name (without regard to case) is replaced,
  // else the line's server is appended: 1. The INI file is not touched.
  int set_line(const char* key, const char* value);
};

// Builds the process-wide table from the section: type-6 lines are
// skipped; a repeated name or a communication gateway number above 10
// shows its error box, clears *resident_ini and ends the process (server
// mode: the line is refused and logged). Then "DEFAULT" when the table is
// empty and "DEFAULT SOAP SERVER" when the broker reports SOAP; when either
// was appended the whole table is written to the section.
void server_table_load(int32_t* resident_ini);
void server_table_free();
SERVER_TABLE& server_table();
SERVER_DEF* server_add(const char* name, int32_t type);
// The context's run-time list first, then the table; null when none has
// the name.
SERVER_DEF* server_lookup(const SERVER_LIST* context, const char* name);
void server_def_parse(SERVER_DEF* def, const char* key, const char* value);
// The line's value with the password masked (INI-get).
void server_def_format(const SERVER_DEF& def, Mstring& out);
// Writes rows (every row with all set, else the marked ones, plus type-0
// rows whose name holds "BROKER", which become type 1): whether anything
// was written; nothing is when a row would not read back (SECT_SAVE). The
// caller flushes.
bool server_section_write(bool all, const uint8_t* changed);

// Before a server is deleted: every other row naming it as its alternate
// gets an empty alternate and is marked changed (marks may be null).
void server_remove_alternates(const char* name, uint8_t* changed);

void server_types_load();
void server_types_free();
int32_t server_type_count();
const char* server_type_name(int32_t position);
int32_t server_type_position(int32_t kind);
int32_t server_type_kind(int32_t position);
bool server_soap_flag();

struct SERVICE_DEF {
  char* name;
  char* server;
  char* system;
  char* user;
  char* password;
  char* text;
};

void service_def_parse(SERVICE_DEF* def, const char* key, const char* value);
void service_def_free(SERVICE_DEF* def);
// The line's value with the password masked (INI-get).
void service_def_format(const SERVICE_DEF& def, Mstring& out);

// The service table of one environment record: services by value, sorted
// by name without regard to case.
class SERVICE_TABLE : public SECT_ROWS<SERVICE_DEF, service_def_free> {
 public:
  // Frees the table, then reads the section; a repeated name shows its
  // error box, clears *resident_ini and ends the process (server mode: the
  // line is refused and logged).
  void load(int32_t* resident_ini);
  // Replaces the table by deep copies of the other's services, in order.
  void copy(const SERVICE_TABLE& other);
};

// The services that an application set at run time in one context, in
// arrival order; each record owned by the list.
class SERVICE_LIST : public SECT_DEFS<SERVICE_DEF, service_def_free> {
 public:
  // 1, or 0 when key or value is null: the service of the same name
  // (without regard to case) is emptied and refilled from the line, else a
  // new one is appended. The INI file is not touched.
  int set_line(const char* key, const char* value);
};

// Writes a record's services (every one, or the marked ones) whose name is
// not empty: 0, or 6 when one would not read back (nothing is written then;
// SECT_SAVE). The caller flushes.
int services_section_write(const SERVICE_TABLE& services, const uint8_t* changed);

class ENV_RECORD;

// A service resolved for a remote call: the service's own texts, then its
// server's communication type, address, login and timeout word, and those of
// the server's alternate. Texts are empty and numbers 0 for what is missing.
struct SERVICE_ENTRY {
  std::string address;  // the service's system text (for a web service its URL)
  std::string user, password, text;
  int32_t comm_type = 0;  // the server's type (SERVER_TYPE_SOAP: a web service); 0 no server
  std::string server_address, server_user, server_password;
  int32_t timeout = 0;    // the server's number word
  std::string alt_address, alt_user, alt_password;
};

// The service of that name in the environment record (its run-time lines
// first, then its table; without regard to case) with its server and the
// server's alternate (the record's run-time servers first, then the
// process-wide table): 1 and out filled, 0 when no service has the name
// (out cleared). A service whose server is unknown gives comm_type 0.
int service_lookup(ENV_RECORD& env, const char* name, SERVICE_ENTRY* out);
