/*
 * Keeps the process-wide secured names in a counted array, together with the critical section that
 * guards them. The table functions do not take the lock themselves, so a caller must hold it from
 * the lookup until it has finished with the entry.
 */
#include "settings/users/secnames.h"

#include <cstring>

#include "base/core/counted_array.h"
#include "base/core/critsec.h"
#include "base/core/memory.h"

namespace {

CRITSEC g_security_lock;
SECNAMES_TBL g_secnames;

// A negative length counts as 0. The extra zero byte ends the text, so even an empty one is a real
// block that strlen in secnames_find can read.
char* text_copy(const char* text, int32_t length) {
  if (length < 0) length = 0;
  auto* copy = static_cast<char*>(mem_zalloc(length + 1));
  if (length > 0) std::memcpy(copy, text, static_cast<std::size_t>(length));
  return copy;
}

}  // namespace

void security_lock() { critsec_enter(&g_security_lock); }
void security_unlock() { critsec_leave(&g_security_lock); }
CRITSEC* security_critsec() { return &g_security_lock; }

SECNAMES_TBL& secnames_table() { return g_secnames; }

void secnames_add(const char* name, int32_t name_length, const char* value, int32_t value_length) {
  SECNAME_ENTRY* e = array_append(g_secnames.entries, g_secnames.count);
  e->name = text_copy(name, name_length);
  e->value = text_copy(value, value_length);
}

const SECNAME_ENTRY* secnames_find(const char* text, int32_t length) {
  for (int32_t i = 0; i < g_secnames.count; ++i) {
    const SECNAME_ENTRY& e = g_secnames.entries[i];
    if (static_cast<int32_t>(std::strlen(e.name)) == length &&
        (length == 0 || std::memcmp(e.name, text, static_cast<std::size_t>(length)) == 0))
      return &e;
  }
  return nullptr;
}

void secnames_free() {
  for (int32_t i = 0; i < g_secnames.count; ++i) {
    mem_release(g_secnames.entries[i].name);
    mem_release(g_secnames.entries[i].value);
  }
  mem_release(g_secnames.entries);
  // Pointer and count are reset together, so the next append starts a new array.
  g_secnames.entries = nullptr;
  g_secnames.count = 0;
}
