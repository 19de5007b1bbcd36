// The language list (INI section "QUARN_LANGUAGE": key = language name,
// value = its translation file), the switch of a context's current language
// and the operations of the language editor.
//
// The list is process-wide; the current language is the "StartingLanguage"
// text of a context's environment record.
#pragma once

#include <cstdint>
#include <vector>

class GCTX;
class ENV_RECORD;
class TRANSLATION_FILE;

inline constexpr const char* LANG_SECTION = "QUARN_LANGUAGE";
inline constexpr int32_t LANG_NAME_MAX = 128;
inline constexpr int32_t LANG_FILE_MAX = 260;
inline constexpr int LANG_MSG_DUPLICATE = 2108;
inline constexpr int LANG_MSG_NO_FILE = 2109;

struct LANG_ENTRY {
  char name[LANG_NAME_MAX + 1];
  char file[LANG_FILE_MAX + 1];
};

// The INI layer's operations that the list uses, with the INI layer's own
// signatures; the INI layer's functions by default (tests install a fake).
struct LANG_INI {
  void (*open)(int log) = nullptr;
  void (*close)() = nullptr;
  int (*flush)() = nullptr;
  // Enumeration of a section: value length, 0 at the end; the key
  // NUL-terminated, the value blank-filled over length.
  int32_t (*section_first)(const char* section, char* key, int32_t key_room, char* value, int32_t length) = nullptr;
  int32_t (*section_next)(const char* section, char* key, int32_t key_room, char* value, int32_t length) = nullptr;
  // A value length of 0 deletes the key.
  void (*write)(const char* section, const char* key, const char* value, int32_t length, int cmdline) = nullptr;
  // prefix followed by index + 1.
  void (*numbered_key)(char* out, const char* prefix, int index) = nullptr;
};
LANG_INI lang_ini_set(const LANG_INI& ini);

// A context's parts, installed by the runtime (users_fill of
// rt/services_install.cpp) before any thread starts; lang_ctx_services_set
// returns the previous table.
struct LANG_CTX_SERVICES {
  // The context's environment record (null: the calling thread's context).
  ENV_RECORD* (*env)(GCTX* ctx) = nullptr;
  // The context's translation file; null without a context, so choosing a
  // language changes the setting but opens no file.
  TRANSLATION_FILE* (*translation)(GCTX* ctx) = nullptr;
};
LANG_CTX_SERVICES lang_ctx_services_set(const LANG_CTX_SERVICES& services);

// ---- The list ----------------------------------------------------------------

void lang_list_load();
void lang_list_reload();
void lang_list_free();
bool lang_list_exists();
int32_t lang_list_count();
// Entry i (0-based), or null.
const LANG_ENTRY* lang_list_entry(int32_t i);

// ---- Current language ------------------------------------------------------------

// The context's current language ("" when none).
const char* lang_current(GCTX* ctx);
// Switches the context's language: 1 when it is the current one or was
// switched (translation file reopened), 0 with nothing changed.
int lang_select(const char* name, GCTX* ctx);
// The translation file of the current language, or null.
const char* lang_current_file(GCTX* ctx = nullptr);
// Position (from 1) of the entry of that exact name; 0 when none or when
// the context has no current language.
int32_t lang_index_of(const char* name, GCTX* ctx = nullptr);

// ---- Editor operations (the dialog drives them row by row) -------------------------

class LANG_EDIT {
 public:
  // Takes a copy of the list (made first when missing).
  LANG_EDIT();
  int32_t rows() const;
  const LANG_ENTRY* row(int32_t i) const { return lang_list_entry(i); }
  bool row_changed(int32_t i) const;
  // The change test: the count differs from the copy's or a row is flagged
  // (then the settings-edited indicator is set).
  bool changed() const;
  // Item 6: the name, cut to 128 characters.
  void set_name(int32_t i, const char* name);
  // Item 7: the file name, cut to 260 characters; an empty name gives
  // message 2109 and is not taken.
  int set_file(int32_t i, const char* file);
  // A file chosen in the file dialog: taken and flagged when it differs
  // (without regard to case); whether it was taken.
  bool file_chosen(int32_t i, const char* file);
  // The screen layer's modified mark of a row's item.
  void mark(int32_t i);
  // Action 36: removes the row and flags all following ones.
  void delete_row(int32_t i);
  // Action 37: an empty row after row i (-1: first), flagged with all
  // following ones; its index.
  int32_t insert_after(int32_t i);
  // The confirm check: 0, 2109 (a row without file name) or 2108 (two names
  // equal without regard to case).
  int confirm_check() const;
  // After the dialog: 14 keeps the edited list unsaved, 33 reloads it from
  // the INI file, any other action saves it.
  void finish(int last_action);

 private:
  void save();
  std::vector<LANG_ENTRY> copy_;
  std::vector<char> flags_;
};
