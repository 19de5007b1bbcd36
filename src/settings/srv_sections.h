// The servers section ("QUARN_SERVERS") with its built-in entries and the
// broker's type list, and the services section ("QUARN_SERVICES"), whose
// table belongs to each environment record.
#pragma once

#include <cstdint>

#include "base/core/containers.h"
#include "base/text/mstring.h"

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

void server_table_load();
void server_table_free();
VEC_TMPL<SERVER_DEF>& server_table();
SERVER_DEF* server_add(const char* name, int32_t type);
void server_def_parse(SERVER_DEF* def, const char* key, const char* value);
void server_def_free(SERVER_DEF* def);
// The line's value with the password masked (INI-get).
void server_def_format(const SERVER_DEF& def, Mstring& out);
// Writes rows (every row with all set, else the marked ones, plus type-0
// rows whose name holds "BROKER", which become type 1): whether anything
// was written. The caller flushes.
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
// Writes the current record's services (every one, or the marked ones).
void services_section_write(const uint8_t* changed);
