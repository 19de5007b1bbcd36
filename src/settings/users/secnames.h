// The security lock and the secured logical names.
//
// The security lock is a process-wide tracked critical section that
// serialises the users file and the secured names for the built-in
// functions, the logical-name translator and the server login path.
//
// The secured names are (name, value) pairs that the users file supplies;
// the table is process-wide and read and written only under the security
// lock. The users-file reader fills it (secnames_load).
#pragma once

#include <cstdint>

class CRITSEC;

void security_lock();
void security_unlock();
CRITSEC* security_critsec();

struct SECNAME_ENTRY {
  char* name;   // memory block, NUL-terminated
  char* value;  // memory block, NUL-terminated
};

struct SECNAMES_TBL {
  SECNAME_ENTRY* entries = nullptr;  // counted array (base/counted_array.h)
  int32_t count = 0;
};

// The process-wide table (take the security lock).
SECNAMES_TBL& secnames_table();
// Appends copies of a name and a value (the reader of the users file).
void secnames_add(const char* name, int32_t name_length, const char* value, int32_t value_length);
// The first entry whose name has exactly that length and the same bytes
// (letter case included); null when none.
const SECNAME_ENTRY* secnames_find(const char* text, int32_t length);
// Releases every text and the array; count 0.
void secnames_free();
