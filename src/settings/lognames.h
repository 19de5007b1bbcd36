// Logical names: named texts (folders, database locations, addresses, user
// names) that file names, paths and configured texts refer to as "%NAME%"
// or "$NAME". The translator of a context replaces each reference by the
// value of the name, taken from, in this order: the secured names of the
// users file (only when asked for), the context's override dictionary (key
// "[QUARN_LOGICAL_NAMES]" and the name; letter case ignored; an empty value
// makes the name known but empty) and the environment record's table (exact
// letter case).
//
// A closed reference "%" name "%" takes every character up to the next "%"
// (blanks included, possibly none). A bare reference is "$" and the longest
// run of ASCII letters, digits and "_" behind it, or a "%" without a closing
// one, whose name runs to the end of the text.
//
// Substitution repeats in passes until a pass no longer changes the text's
// length. Values are expanded where they are inserted; a value nested more
// than LOGNAMES_MAX_NESTING deep in other values (names that refer to each
// other in a circle), or more than LOGNAMES_MAX_PASSES passes, stops the
// translation with the text as it then is and one line in the trace log.
//
// The runtime installs LOGNAMES_SERVICES whole at start-up (lognames_fill of
// rt/services_install.cpp), before any thread starts: the contexts with
// their translators, override dictionaries, environment records and file
// tables, and the base directory of the main application. The data layer's
// file-name resolution, existence test, I/O open and move are
// LOGNAMES_FM_SERVICES (settings/lognames_fm.h).
#pragma once

#include <cstdint>
#include <string>

#include "settings/ctx_member.h"

class GCTX;
class ENV_RECORD;
class FILE_TBL;
class PARAM_DICT;
class LOGICAL_NAMES;

inline constexpr const char* LOGNAMES_OVERRIDE_PREFIX = "[QUARN_LOGICAL_NAMES]";
// The common buffer size of paths and its translation size.
inline constexpr int32_t LOGNAMES_PATH_SIZE = 261;
inline constexpr int32_t LOGNAMES_MAX_NESTING = 32;
inline constexpr int32_t LOGNAMES_MAX_PASSES = 32;
inline constexpr const char* LOGNAMES_CIRCULAR_TRACE =
    "Logical names: translation stopped, names refer to each other in a circle: %s";
// The editor's limits of a name and a value.
inline constexpr int32_t LOGNAMES_NAME_MAX = 127;
inline constexpr int32_t LOGNAMES_VALUE_MAX = 260;

struct LOGNAMES_SERVICES {
  // The calling thread's context, and the main (default) context; null
  // when there is none.
  GCTX* (*current)() = nullptr;
  GCTX* (*main)() = nullptr;
  // Members of a context (null for a null context: the calling thread's).
  LOGICAL_NAMES* (*translator)(GCTX* context) = nullptr;
  ENV_RECORD* (*env)(GCTX* context) = nullptr;
  PARAM_DICT* (*overrides)(GCTX* context) = nullptr;
  FILE_TBL* (*file_table)(GCTX* context) = nullptr;
  double (*context_id)(GCTX* context) = nullptr;
  // The base directory of the context's main application, from its header
  // (empty when it has none).
  const char* (*app_base_dir)(GCTX* context) = nullptr;
};

// Installs the services (copied); returns the previous ones.
LOGNAMES_SERVICES lognames_services_set(const LOGNAMES_SERVICES& services);
const LOGNAMES_SERVICES& lognames_services();

class LOGICAL_NAMES : public CTX_MEMBER {
 public:
  explicit LOGICAL_NAMES(GCTX* owner = nullptr) : owner(owner) {}

  // lognames_translate through this translator.
  int32_t translate(char* text, int32_t size, int32_t length, int mode, int32_t* missing, int remove_unknown);
  int32_t translate_forced(char* text, int32_t size, int32_t length, int remove_unknown);
  int32_t substitute_at(char* text, int32_t size, int32_t length, int32_t* position, int mode,
                        int32_t* missing, int remove_unknown);

  // Translates the path in place (size 261; the path holds 262 bytes) and
  // splits it after its last "/", ")" or real backslash: folder gets
  // everything up to and including it (empty when there is none), name the
  // rest. Both outputs hold 262 bytes.
  void split_path(char* name, char* folder, char* path);
  // A relative path gets the main application's base directory (logical
  // names translated) in front: at most 521 characters are joined, then cut
  // to size - 1 and NUL-terminated.
  void add_app_dir(char* path, int32_t size);
  // Rest points behind the base directory when the path begins with it
  // (without regard to case): 1. A path that does not begin with it: 0 when
  // it is absolute and longer than one character, else 1 (rest the path).
  int strip_app_dir(const char* path, const char** rest);
  // The reference of a file in generated pages: a URL as it is, else the
  // path behind the base directory (file_url clear, "/" in front with
  // "SpecialConvAddSlash"), or "file:///" and the whole path (file_url set);
  // backslashes become "/".
  void file_reference(const char* name, std::string& out, int file_url);

  GCTX* owner;
  int32_t force = 0;  // non-zero only while a forced translation runs

 private:
  int lookup(const char* name, int32_t name_length, int mode, std::string& value);
  std::string base_dir();
};

// The translator of the calling thread's context (a translator without a
// context when none is installed).
LOGICAL_NAMES* lognames_current();

// Substitutes every reference in place; the length of the result without
// trailing blanks and NULs. size: the characters the buffer may hold; the
// buffer holds one more for the NUL, except that a result of exactly 261
// characters in a buffer of size 261 is not terminated. mode 1 consults the
// secured names first (under the security lock): they give their own name,
// or their value in a forced translation. missing (optional) receives 0, or
// the missing characters plus one when a value did not fit, which ends the
// translation. remove_unknown 1 cuts out closed references to undefined names.
int32_t lognames_translate(char* text, int32_t size, int32_t length, int mode, int32_t* missing,
                           int remove_unknown);
// The mode of every translation whose result an application sees or sends
// (the built-ins): a secured name, and a name of the secret table's logical
// names section, gives its own name, never its value.
inline constexpr int LOGNAMES_PUBLIC = 2;
// Mode 1, no missing pointer, secured names giving their values.
int32_t lognames_translate_forced(char* text, int32_t size, int32_t length, int remove_unknown);
// The one reference at *position ("%" or "$"); the new length. The position
// stays at an inserted value or where a reference was cut out, and moves on
// otherwise.
int32_t lognames_substitute_at(char* text, int32_t size, int32_t length, int32_t* position, int mode,
                               int32_t* missing, int remove_unknown);

// ---- Paths ------------------------------------------------------------------

// 1 when the path begins with two or more ASCII letters or digits and ":".
int path_has_scheme(const char* path);
// 0 when the path is not empty and begins with "[" or has a scheme, else 1.
int path_is_relative(const char* path);
// Splits after the last backslash or "/" into new memory blocks: the folder
// with its separator (null without one) and the name (null when the path
// ends with the separator). Release them with mem_release.
void path_split_alloc(const char* path, char** folder, char** name);
// Writes "\" (backslash set) or "/" and a NUL at the position unless the
// character before it is "\", "/" or "%": 1 when written, else 0.
int path_add_separator(char* text, int32_t position, int backslash);
// 0 when the text (up to length or a NUL) holds "?", "*", "<", ">" or a
// character below 32. Otherwise leading blanks are removed (blank-filled
// behind), trailing blanks cut, the text NUL-terminated (the buffer holds
// length + 1 bytes) and 1 returned.
int path_name_check(char* text, int32_t length);

// ---- Files by name ------------------------------------------------------------

// The name (at most 260 characters) with the logical names of a context (the
// main context when null) translated, unknown names removed, into
// translated; its form in the engine's folder into in_engine (both
// FILE_NAME_ROOM bytes).
void lognames_file_forms(GCTX* ctx, const char* name, char* translated, char* in_engine);
// Opens a file through the main context's file table: the name (at most 260
// characters) with its logical names translated, or in the engine's folder
// when no such file exists. 3 for an empty name; else the table's code.
int lognames_file_open(int* index, const char* name, char access, char share);
// Moves the new file onto the target; both named like lognames_file_open,
// the target's own name used when it exists, else its engine-folder name
// when that exists, else its own name when the new file exists under its
// own name. 0 or the move's code.
int lognames_file_replace(const char* new_file, const char* target);
// The path under which lognames_file_open finds the name (into out, of
// FILE_NAME_ROOM bytes): the translated name when a file of that name
// exists, else its engine-folder form when that exists, else the translated
// name (a file yet to be made).
void lognames_file_path(const char* name, char* out);
