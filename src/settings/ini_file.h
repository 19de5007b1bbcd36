// The INI file layer: the part of it that the environment tables read.
//
// The file lines and the override lines are process-wide; callers hold the
// INI lock around an enumeration, since its position is process-wide too.
#pragma once

#include <cstdint>

// Enumerate the entries of one section: first the override lines in their
// order, then the file lines whose key the override lines do not hold. Each
// call blank-fills value over length bytes and copies the value (cut to the
// length, no NUL), copies the key (trailing blanks removed, NUL-terminated,
// cut to key_room - 1 bytes) and returns the value length; 0 at the end.
int32_t ini_section_first(const char* section, char* key, int32_t key_room, char* value, int32_t length);
int32_t ini_section_next(const char* section, char* key, int32_t key_room, char* value, int32_t length);
