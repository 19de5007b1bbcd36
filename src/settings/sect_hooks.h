// What the section tables share: the slots of the data access layer's DBMS
// table and gateways they read and write (SECTION_SERVICES), the process's
// mode, and the helpers of every section load. The window system's error box
// and choosers are SECTION_UI_SERVICES (settings/sect_ui.h).
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "base/core/memory.h"
#include "base/text/char_tables.h"
#include "base/text/mstring.h"

// The members of one DBMS table entry that the DBMS and databases sections
// read and write. Texts are memory blocks owned by the entry, replaced with
// fresh copies.
struct DBMS_SETTINGS {
  int32_t use_count = 0;  // above 0: the DBMS is present
  const char* name = "";
  uint32_t flags = 0;         // bit 0: ISAM-kind
  uint32_t option_flags = 0;  // bit 18: the control file's table may be named
  uint32_t dbms_options = 0;  // DBMS_OPT_* bits
  int32_t number_a = 0;
  int32_t number_b = 0;
  char* log_file = nullptr;
  char* picture = nullptr;
  char* text_a = nullptr;
  char log_mode = 'N';
  char decimal_separator = '.';
  char language_letter = ' ';
  char date_mode = ' ';
  char* default_file_name = nullptr;
};

enum DBMS_OPTION : uint32_t {
  DBMS_OPT_TWO_PHASE = 0x01,
  DBMS_OPT_ALLOW_NULL = 0x02,
  DBMS_OPT_TRANS_LOCK_EXCL = 0x04,
  DBMS_OPT_SHOW_PLAN = 0x08,
  DBMS_OPT_LOG_SYNC = 0x10,
  DBMS_OPT_CHECK_EXIST = 0x20,
};

// One communication gateway slot's members that the comms section sets.
struct COMM_SETTINGS {
  int32_t use_count = 0;
  const char* name = "";
  int32_t timeout = 0;
  char* options = nullptr;  // memory block owned by the slot
};

inline constexpr int DBMS_SLOTS = 30;
inline constexpr int COMM_SLOTS = 10;

// What the section tables ask of the data access layer above them: its DBMS
// table, its gateway slots and its per-server connection table. Installed
// whole by fm_lower_services_install before any thread starts;
// section_services_set returns the previous table.
struct SECTION_SERVICES {
  // DBMS table slot 1 to 30 of the data layer, or null.
  DBMS_SETTINGS* (*dbms_slot)(int slot) = nullptr;
  // Communication gateway slot 0 to 9 of the data layer, or null.
  COMM_SETTINGS* (*comm_slot)(int slot) = nullptr;
  // The server table was rebuilt: the data layer's per-server connection
  // table follows it.
  void (*servers_changed)() = nullptr;
};
SECTION_SERVICES section_services_set(const SECTION_SERVICES& services);
const SECTION_SERVICES& section_services();
// Whether the process runs as the application server (the background mode
// of env_globals()).
bool section_server_mode();

DBMS_SETTINGS* sect_dbms(int slot);          // present DBMS slot or null
bool sect_dbms_isam(int slot);               // present and ISAM-kind
COMM_SETTINGS* sect_comm(int slot);          // present gateway slot or null
char sect_language_letter();

// ---- helpers shared by the section tables ----

// A new memory-block copy of at most max characters (max < 0: all).
char* sect_text(const char* text, int32_t max = -1);
// Replaces *slot by a copy.
void sect_text_set(char** slot, const char* text, int32_t max = -1);
void sect_text_free(char** slot);
// The order of two names without regard to case (text_compare_nocase);
// null names are empty.
int sect_name_order(const char* a, const char* b);
// A name folded as sect_name_order folds it: two names are equal without
// regard to case exactly when their keys are equal (sets of names).
std::string sect_name_key(const char* name);
// The decimal value of every digit of the text (other characters skipped).
int32_t sect_digits(const char* text);
// Splits a value into at most n fields at commas; with skip_blanks the
// blanks after each comma are skipped; the last field takes the rest of
// the line. Missing fields are empty.
std::vector<std::string> sect_split(const char* value, int n, bool skip_blanks);
// Calls line(arg, key, value) for every line of a section (command-line
// lines first), the value read into room characters with its trailing
// blanks removed; a false return stops the walk. Opens and closes the INI.
inline constexpr int32_t SECT_KEY_ROOM = 1025;
void sect_walk(const char* section, int32_t room, bool (*line)(void* arg, char* key, const char* value), void* arg);
template <class F>
void sect_walk_each(const char* section, int32_t room, F&& f) {
  using FN = std::remove_reference_t<F>;
  sect_walk(section, room, [](void* a, char* key, const char* value) { return (*static_cast<FN*>(a))(key, value); },
            static_cast<void*>(&f));
}
// Sorts rows by name without regard to case, keeping the order of equal
// names, and drops each row whose name equals an earlier one's: the first
// line of a name wins, as when each line is inserted at its place. Dropped
// rows go to dropped(row), which frees them. n log n for any number of lines.
template <class ROW, class NAME, class DROP>
void sect_sort_unique(std::vector<ROW>& rows, NAME&& name_of, DROP&& dropped) {
  std::stable_sort(rows.begin(), rows.end(),
                   [&](const ROW& a, const ROW& b) { return sect_name_order(name_of(a), name_of(b)) < 0; });
  size_t kept = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (kept > 0 && sect_name_order(name_of(rows[kept - 1]), name_of(rows[i])) == 0) {
      dropped(rows[i]);
      continue;
    }
    rows[kept++] = rows[i];
  }
  rows.resize(kept);
}
// The index of the first row whose name equals an earlier row's without
// regard to case, or -1 (the editors' check before saving).
template <class ROW>
int32_t sect_names_clash(const ROW* rows, int32_t count) {
  for (int32_t i = 1; i < count; ++i)
    for (int32_t j = 0; j < i; ++j)
      if (rows[i].name && rows[j].name && *rows[i].name && sect_name_order(rows[i].name, rows[j].name) == 0) return i;
  return -1;
}
// Rows held by value, each freed by FREE: the body of the section tables.
template <class ROW, void (*FREE)(ROW*)>
class SECT_ROWS {
 public:
  SECT_ROWS() = default;
  ~SECT_ROWS() { free(); }
  SECT_ROWS(const SECT_ROWS&) = delete;
  SECT_ROWS& operator=(const SECT_ROWS&) = delete;

  void free() {
    for (size_t i = rows_.size(); i > 0; --i) FREE(&rows_[i - 1]);
    rows_.clear();
  }
  // The first row of a name, without regard to case; null when none.
  ROW* find(const char* name) {
    for (ROW& r : rows_)
      if (text_same_nocase(r.name, name)) return &r;
    return nullptr;
  }
  const ROW* find(const char* name) const { return const_cast<SECT_ROWS*>(this)->find(name); }
  uint32_t count() const { return static_cast<uint32_t>(rows_.size()); }
  ROW& operator[](uint32_t i) { return rows_.at(i); }
  const ROW& operator[](uint32_t i) const { return rows_.at(i); }
  ROW* data() { return rows_.data(); }
  const ROW* data() const { return rows_.data(); }

 protected:
  std::vector<ROW> rows_;
};

// Definitions that a context set at run time, in arrival order, each a
// memory block owned by the list and freed by FREE.
template <class DEF, void (*FREE)(DEF*)>
class SECT_DEFS {
 public:
  SECT_DEFS() = default;
  ~SECT_DEFS() { free(); }
  SECT_DEFS(const SECT_DEFS&) = delete;
  SECT_DEFS& operator=(const SECT_DEFS&) = delete;

  // The definition of a name, without regard to case; null when none.
  DEF* find(const char* name) const {
    for (DEF* d : defs_)
      if (text_same_nocase(d->name, name)) return d;
    return nullptr;
  }
  void free() {
    for (DEF* d : defs_) {
      FREE(d);
      mem_release(d);
    }
    defs_.clear();
  }
  uint32_t count() const { return static_cast<uint32_t>(defs_.size()); }

 protected:
  // A new zeroed definition at the end.
  DEF* append() {
    DEF* d = static_cast<DEF*>(mem_zalloc(static_cast<int32_t>(sizeof(DEF))));
    defs_.push_back(d);
    return d;
  }

 private:
  std::vector<DEF*> defs_;
};

// The changes a section's save makes, checked before any is made: every
// line is written, or none when one would not read back whole through the
// section's load (a value longer than the load's room, a key holding "=",
// a line end or NUL in either); the reason goes to the trace log. The
// caller holds the INI open and flushes.
class SECT_SAVE {
 public:
  SECT_SAVE(const char* section, int32_t room) : section_(section), room_(room) {}
  void line(const char* key, const char* value);
  void remove(const char* key);
  // Makes the changes (ini_write): 0, or 6 (nothing changed) after a refusal.
  int write();
  bool any() const { return !changes_.empty(); }

 private:
  struct CHANGE {
    std::string key;
    std::string value;
    bool remove;
  };
  const char* section_;
  int32_t room_;
  std::vector<CHANGE> changes_;
  std::string refused_;
};

// Reverses a text in place (the right-to-left edition's keys).
void sect_reverse(char* text);
// Refuses a line of a section and logs it (server mode's duplicate names),
// or shows the error box, clears *resident_ini (when given) and ends the
// process through the fatal exit (interactive mode). Returns only in server
// mode, or where the fatal exit returns (a session context of its own).
void sect_duplicate_line(const char* box_text, const char* section, const char* key, int32_t* resident_ini);
