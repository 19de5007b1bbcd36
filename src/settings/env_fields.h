// The key table of the environment record: one row per key of the four
// environment sections (and per derived field), in the order of loading.
// The load, copy, reset, save and the value formatter walk it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "settings/env_keys.h"

enum ENV_KIND : uint8_t {
  EK_TEXT,       // owned text, param = capacity
  EK_FIXED,      // blank-padded characters, param = width
  EK_OWNER,      // NUL-terminated in place, param = capacity
  EK_CHAR,       // one byte
  EK_CHARW,      // a character in a 32-bit word
  EK_INT,        // param = default when missing
  EK_UINT,
  EK_YES,        // on when the value begins with Y or y
  EK_NOTNO,      // off when the value begins with N or n
  EK_DATE,       // "##/##/##"
  EK_DATE_LONG,  // "##/##/####"
  EK_WORD,       // derived word, not read
  EK_DERIVED,    // derived owned text, not read
  EK_BUF,        // process-wide character buffer, param = capacity (with the NUL)
};

enum ENV_FIX : uint8_t {
  FX_NONE, FX_SYSTEM_LOGIN, FX_DATE, FX_USER, FX_PASSWORD, FX_APP_STARTUP, FX_DB_TEXT,
  FX_TEMP_DB_TEXT, FX_TASK_CACHE, FX_CHECKER_LEVEL, FX_CHECKER_GROUPS, FX_ACCESS_CHECKER,
  FX_MOUSE_CLOSE, FX_MOUSE_ON_EXIT, FX_CONST_FILE, FX_WSDL, FX_DIR_SRC, FX_CHECKER_TABLE,
  FX_ACTIVATE_RS, FX_BLANK_Y, FX_MESSAGING, FX_MAX_CONC, FX_FILTERS, FX_LBP, FX_DISPATCHER,
  FX_WEB_ALIAS, FX_TOOLTIP, FX_SSL_CA, FX_CTL_PATH, FX_CTL_ALIAS, FX_BCT_ERR, FX_BCT,
  FX_JAVA_HOME, FX_XML_CACHE, FX_ZERO_TO, FX_POSITIVE, FX_COMPRESS, FX_IMPORT_ERR,
  FX_EXC_MSGBOX, FX_BLANK_OFF_YES, FX_BLANK_OFF_NOTNO, FX_ON_WHEN_N, FX_V10, FX_NEW_IME,
  FX_IME_AUTO, FX_PQ_DELIM, FX_PRINT_CANCEL, FX_DEFAULT_DATE, FX_MERGE_AFFIX, FX_NULL_DISPLAY,
  FX_J_NOTNO,  // not-no rule in the 'J' edition, yes rule otherwise
  FX_J_YES,    // yes rule in the 'J' edition, not-no rule otherwise
  FX_UINT_DEF, // unsigned with a default when missing (param)
};

enum : uint16_t {
  EF_GLOBAL = 1,     // offset into ENV_GLOBALS
  EF_FIRST = 2,      // read at the first load only
  EF_J_ONLY = 4,     // only in the edition whose local-language letter is 'J'
  EF_NO_COPY = 8,    // the copy leaves it as it was
  EF_SECRET = 16,    // masked when formatted
  EF_NO_READ = 32,   // not read by the load
};

struct ENV_FIELD {
  const char* section;
  const char* key;  // null for derived fields without a key
  ENV_KIND kind;
  ENV_FIX fix;
  uint16_t flags;
  uint32_t offset;
  int32_t param;
  int32_t fix_arg;
};

extern const ENV_FIELD ENV_FIELDS[];
extern const int32_t ENV_FIELD_COUNT;

inline void* env_field_addr(const ENV_FIELD& f, ENV_KEYS& k) {
  return (f.flags & EF_GLOBAL) ? reinterpret_cast<char*>(&env_globals()) + f.offset
                               : reinterpret_cast<char*>(&k) + f.offset;
}
inline const void* env_field_addr(const ENV_FIELD& f, const ENV_KEYS& k) {
  return env_field_addr(f, const_cast<ENV_KEYS&>(k));
}

// The row of a key (case-insensitive), or null.
const ENV_FIELD* env_field_find(const char* key);
