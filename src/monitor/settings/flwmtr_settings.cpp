/*
 * Keeps the monitor's window placement, filter flags and breakpoints in process-wide variables and
 * moves them to and from its INI file. The public load and save functions take the log lock, then
 * build a SETTINGS_FILE, which reads the file; the helpers get and put keys in it, and its
 * destructor writes the lines back if a key changed. Loading can write too, since breaks_load
 * empties keys in window mode. The lists for the remote monitor's login are kept only in memory,
 * under the same lock.
 */
#include "monitor/settings/flwmtr_settings.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/core/critsec.h"
#include "base/core/init_counter.h"
#include "base/sys/file_tbl.h"
#include "base/hooks/flwmtr.h"
#include "gui/frame/startup.h"
#include "monitor/flwmtr.h"
#include "platform/file.h"
#include "platform/loggw.h"
#include "settings/env_keys.h"
#include "settings/env_record.h"
#include "settings/ini/ini_file.h"
#include "settings/sys_sections.h"

namespace {

// This table, the start name and the lists below are shared by the whole process; the functions
// that load, save or test them hold the log lock.
FLWMTR_PLACEMENT g_placement;
FLWMTR_BREAKS g_breaks;
// The table holds breakpoints whose keys a window-mode load emptied: only
// the table has them until they are saved, so another load keeps it.
bool g_breaks_held = false;
// Set by a SETTINGS_FILE that cannot read or write the file, and put back to 0 by the load and the
// save of the whole file.
int g_error = 0;
char g_start_name[SYSTEMS_VALUE_MAX + 1];
char g_apps[FLWMTR_REMOTE_LIST_MAX + 1];
char g_users[FLWMTR_REMOTE_LIST_MAX + 1];

// The settings file's lines for one load or save: read at the start, written
// back at the end when a key changed. A file that exists but cannot be read
// is never written over.
class SETTINGS_FILE {
 public:
  SETTINGS_FILE() {
    std::string data;
    const INI_READ r = ini_read_whole(FLWMTR_SETTINGS_FILE, INI_AT_FILE_MAX, &data);
    // A missing file is no error: the lines stay empty, get() returns the defaults, and a later
    // put can still lead to a write.
    if (r == INI_READ::ok) {
      ini_lines_parse(&lines_, data.data(), static_cast<int64_t>(data.size()));
    } else if (r == INI_READ::too_big || plat::last_file_error() != plat::file_error::not_found) {
      // From here on put() does nothing and the destructor writes nothing, so the file's contents
      // survive a failed read.
      readable_ = false;
      g_error = FILE_ERR_OPEN;
      loggw_put(LOGGW_DEFAULT, 0, "%s could not be read: the monitor keeps its defaults and does not write it",
                FLWMTR_SETTINGS_FILE);
    }
  }
  ~SETTINGS_FILE() {
    // The only place where the file is written, so several helpers can share one SETTINGS_FILE and
    // cause a single write.
    if (changed_ && readable_) {
      const int code = ini_lines_save(&lines_, FLWMTR_SETTINGS_FILE);
      if (code != 0) {
        g_error = code;
        loggw_put(LOGGW_DEFAULT, 0, "%s could not be written (code %d)", FLWMTR_SETTINGS_FILE, code);
      }
    }
    ini_lines_free(&lines_);
  }
  SETTINGS_FILE(const SETTINGS_FILE&) = delete;
  SETTINGS_FILE& operator=(const SETTINGS_FILE&) = delete;

  // The value (at most cap characters), or the default when missing or empty.
  std::string get(const char* section, const char* key, int cap, const char* fallback) {
    // The reader fills a plain buffer of cap characters and returns the count; the string is then
    // cut to it.
    std::string buf(static_cast<size_t>(cap), ' ');
    const int32_t n = ini_lines_read(&lines_, section, key, buf.data(), cap);
    if (n <= 0) return fallback;
    buf.resize(static_cast<size_t>(n));
    return buf;
  }
  void put(const char* section, const char* key, const std::string& value) {
    if (!readable_) return;
    if (ini_lines_write(&lines_, section, key, value.data(), static_cast<int32_t>(value.size()))) changed_ = true;
  }

 private:
  INI_LINES lines_;
  bool readable_ = true;
  bool changed_ = false;
};

// Must be declared before the SETTINGS_FILE: locals are destroyed in reverse order, so the file is
// written back before the guard goes.
struct LOCK {
  LOCK() { hold.enter(); }
  CS_GUARD hold{flwmtr_log_lock()};
};

ENV_RECORD* main_env() { return flwmtr_main()->env(); }

// The flags' defaults (indexes 0-12).
const char* flag_default(int i) {
  return i == FLWMTR_FLAG_LOG || i == FLWMTR_FLAG_TRANS_CACHE || i == FLWMTR_FLAG_DEBUG ? "N" : "Y";
}

void place_load(SETTINGS_FILE& f) {
  auto number = [&](const char* key, const char* fallback) {
    return static_cast<int32_t>(std::atoi(f.get(FLWMTR_PLACE_SECTION, key, 19, fallback).c_str()));
  };
  // Collected in a local and assigned at the end, so the shared placement changes in one step.
  FLWMTR_PLACEMENT p;
  p.left = number("Left", "80");
  p.top = number("Top", "32");
  p.right = number("Right", "670");
  p.bottom = number("Bottom", "538");
  p.show = number("WinState", "1");
  g_placement = p;
}

void place_save(SETTINGS_FILE& f) {
  const FLWMTR_PLACEMENT& p = g_placement;
  f.put(FLWMTR_PLACE_SECTION, "WinState", std::to_string(p.show));
  f.put(FLWMTR_PLACE_SECTION, "Left", std::to_string(p.left));
  f.put(FLWMTR_PLACE_SECTION, "Top", std::to_string(p.top));
  f.put(FLWMTR_PLACE_SECTION, "Right", std::to_string(p.right));
  f.put(FLWMTR_PLACE_SECTION, "Bottom", std::to_string(p.bottom));
}

void flags_load(SETTINGS_FILE& f) {
  FLWMTR_STATE& st = flwmtr_state();
  const char* section = flwmtr_flags_section();
  for (int i = 0; i < FLWMTR_FLAG_COUNT; ++i) st.local_flags[i] = 0;
  for (int i = 0; i < FLWMTR_FLAG_COUNT; ++i) {
    const std::string v = f.get(section, flwmtr_flag_key(i), 9, flag_default(i));
    // Only the first letter counts, in either case: "yes" is on, and anything not starting with Y
    // is off. v[0] exists because get() returns a default for an empty value.
    st.local_flags[i] = std::toupper(static_cast<unsigned char>(v[0])) == 'Y' ? 1 : 0;
  }
}

void flags_save(SETTINGS_FILE& f) {
  const FLWMTR_STATE& st = flwmtr_state();
  const char* section = flwmtr_flags_section();
  // Flags above FLWMTR_FLAG_TRIGGER are loaded but not written, so a change to them lasts only for
  // the process.
  for (int i = 0; i <= FLWMTR_FLAG_TRIGGER; ++i) f.put(section, flwmtr_flag_key(i), st.local_flags[i] ? "Y" : "N");
}

// One BRK value into the entry: false when it has fewer than four commas or
// its numbers do not read.
bool break_parse(const std::string& value, FLWMTR_BREAK* b) {
  size_t commas[4];
  size_t at = 0;
  // Only the first four commas separate fields; later ones belong to the text. "12,34,5,2,Check a,
  // b" gives task 12 and 34, location 5, count 2 and the text "Check a, b".
  for (size_t& c : commas) {
    c = value.find(',', at);
    if (c == std::string::npos) return false;
    at = c + 1;
  }
  int32_t numbers[4];
  size_t from = 0;
  for (int i = 0; i < 4; ++i) {
    const std::string field = value.substr(from, commas[i] - from);
    char* end = nullptr;
    const long n = std::strtol(field.c_str(), &end, 10);
    while (end && (*end == ' ' || *end == '\t')) ++end;
    // The whole field has to be a number that fits 32 bits, trailing blanks aside: "5 " reads,
    // while "5x" and an empty field do not.
    if (field.empty() || !end || *end || n < INT32_MIN || n > INT32_MAX) return false;
    numbers[i] = static_cast<int32_t>(n);
    from = commas[i] + 1;
  }
  *b = FLWMTR_BREAK{};
  b->task_key[0] = numbers[0];
  b->task_key[1] = numbers[1];
  b->location_key = numbers[2];
  b->count = numbers[3];
  // A loaded breakpoint starts with its full count; what was left of it earlier is not stored.
  b->remaining = b->count;
  // At most 99 characters are copied into the zeroed 100-byte array, so the text stays terminated.
  const std::string text = value.substr(commas[3] + 1, FLWMTR_BREAK_TEXT_MAX);
  std::memcpy(b->location, text.data(), text.size());
  return true;
}

void breaks_load(SETTINGS_FILE& f, const char* section) {
  // The file's keys are empty at this point, so reading them again would replace the table with
  // nothing.
  if (g_breaks_held) return;
  g_breaks.count = 0;
  const bool window = flwmtr_main()->window_mode();
  for (int i = 0; i < FLWMTR_BREAKS_MAX; ++i) {
    char key[16];
    std::snprintf(key, sizeof key, "BRK%d", i);
    const std::string value = f.get(section, key, FLWMTR_BREAK_VALUE_MAX, "");
    // The first missing or empty key ends the list: with BRK0, BRK1 and BRK3 present, BRK3 is not
    // read.
    if (value.empty()) break;
    // A skipped value takes no slot, so the table stays dense even though the key number i moves
    // on.
    if (break_parse(value, &g_breaks.entries[g_breaks.count]))
      ++g_breaks.count;
    else
      loggw_put(LOGGW_DEFAULT, 0, "%s: [%s] %s is not a breakpoint (task, task, location, count, text): skipped",
                FLWMTR_SETTINGS_FILE, section, key);
    // In window mode the file holds the breakpoints again once the window's
    // stop saves them; a monitor writing to a file never saves them, so
    // there they stay.
    if (window) {
      f.put(section, key, "");
      g_breaks_held = true;
    }
  }
}

void breaks_save(SETTINGS_FILE& f, const char* section) {
  // The table is being written back, so the next load may read the file again.
  g_breaks_held = false;
  for (int i = 0; i < g_breaks.count && i < FLWMTR_BREAKS_MAX; ++i) {
    const FLWMTR_BREAK& b = g_breaks.entries[i];
    std::string text(b.location, ::strnlen(b.location, sizeof b.location));
    // A value has to stay on one line of the file, so line breaks in the text become blanks.
    for (char& c : text)
      if (c == '\r' || c == '\n') c = ' ';
    char key[16];
    std::snprintf(key, sizeof key, "BRK%d", i);
    f.put(section, key,
          std::to_string(b.task_key[0]) + "," + std::to_string(b.task_key[1]) + "," + std::to_string(b.location_key) +
              "," + std::to_string(b.count) + "," + text);
  }
}

// The items of a comma-separated list, blanks around each taken off.
template <class F>
bool any_item(const char* list, F match) {
  // Stops at the first match. " A, b " yields "A" and "b"; an empty list still yields one empty
  // item, so match has to cope with that.
  const char* p = list;
  for (;;) {
    const char* end = std::strchr(p, ',');
    const char* stop = end ? end : p + std::strlen(p);
    const char* a = p;
    while (a < stop && (*a == ' ' || *a == '\t')) ++a;
    const char* z = stop;
    while (z > a && (z[-1] == ' ' || z[-1] == '\t')) --z;
    if (match(std::string(a, static_cast<size_t>(z - a)))) return true;
    if (!end) return false;
    p = end + 1;
  }
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

void list_copy(char* out, const char* text) {
  std::snprintf(out, FLWMTR_REMOTE_LIST_MAX + 1, "%s", text ? text : "");
}

}  // namespace

FLWMTR_PLACEMENT& flwmtr_placement() { return g_placement; }
FLWMTR_BREAKS& flwmtr_breaks() { return g_breaks; }
int flwmtr_settings_error() { return g_error; }

const char* flwmtr_start_app_name() {
  const ENV_RECORD* env = main_env();
  if (!env) return nullptr;
  const int32_t n = env->k.start_application;
  SYSTEM_TABLE& table = system_table();
  // start_application counts from 1 while the table counts from 0: 1 chooses table[0], and 0 or a
  // number above count() chooses none.
  if (n < 1 || static_cast<uint32_t>(n) > table.count()) return nullptr;
  const char* name = table[static_cast<uint32_t>(n - 1)].name;
  if (!name || !*name) return nullptr;
  // The result points to one static buffer that each successful call overwrites; a caller that
  // needs the name longer has to copy it.
  std::snprintf(g_start_name, sizeof g_start_name, "%s", name);
  return g_start_name;
}

const char* flwmtr_flags_section() {
  const ENV_RECORD* env = main_env();
  const char* app = flwmtr_start_app_name();
  // Under load_monitor the flags do not depend on which application is started, so they share the
  // default section.
  if (!app || (env && env->k.load_monitor)) return FLWMTR_DEFAULT_APP;
  return app;
}

void flwmtr_place_load() {
  LOCK lock;
  SETTINGS_FILE f;
  place_load(f);
}
void flwmtr_place_save() {
  LOCK lock;
  SETTINGS_FILE f;
  place_save(f);
}
void flwmtr_flags_load() {
  LOCK lock;
  SETTINGS_FILE f;
  flags_load(f);
}
void flwmtr_flags_save() {
  LOCK lock;
  SETTINGS_FILE f;
  flags_save(f);
}
void flwmtr_breaks_load() {
  LOCK lock;
  const char* app = flwmtr_start_app_name();
  // Breakpoints belong to an application's section; without a name there is no section, and the
  // file is not even opened.
  if (!app) return;
  SETTINGS_FILE f;
  breaks_load(f, app);
}
void flwmtr_breaks_save() {
  LOCK lock;
  const char* app = flwmtr_start_app_name();
  if (!app) return;
  SETTINGS_FILE f;
  breaks_save(f, app);
}

void flwmtr_settings_load() {
  LOCK lock;
  // Reset before the SETTINGS_FILE is built, because its constructor may already set the error.
  g_error = 0;
  SETTINGS_FILE f;
  place_load(f);
  flags_load(f);
  if (const char* app = flwmtr_start_app_name()) breaks_load(f, app);
}

void flwmtr_settings_save() {
  LOCK lock;
  g_error = 0;
  SETTINGS_FILE f;
  place_save(f);
  flags_save(f);
  // The breakpoints go in before f is destroyed, so placement, flags and breakpoints reach the
  // file in the same write.
  if (const char* app = flwmtr_start_app_name()) breaks_save(f, app);
}

void flwmtr_app_opened() {
  if (flwmtr_on()) flwmtr_breaks_load();
}

void flwmtr_app_closing() {
  const ENV_RECORD* env = main_env();
  if (!flwmtr_on()) return;
  // With load_monitor the monitor stays on after the application closes, so just the breakpoints
  // are saved; otherwise it is stopped.
  if (env && env->k.load_monitor)
    flwmtr_breaks_save();
  else if (FLWMTR* f = flwmtr_main())
    f->stop();
}

void flwmtr_breaks_forget() {
  LOCK lock;
  g_breaks.count = 0;
  // Without this reset the next breaks_load would return early and leave the table empty.
  g_breaks_held = false;
}


void flwmtr_remote_lists_set(const char* applications, const char* users) {
  LOCK lock;
  list_copy(g_apps, applications);
  list_copy(g_users, users);
}

int flwmtr_remote_app_ok(GCTX* /*context*/) {
  LOCK lock;
  const char* app = flwmtr_start_app_name();
  const std::string name = app ? upper(app) : std::string();
  // Unlike the user test, an empty list passes nobody here: its one empty item is not "*", and a
  // start application's name is never empty.
  return any_item(g_apps, [&](const std::string& item) { return item == "*" || (app && item == name); }) ? 1 : 0;
}

int flwmtr_remote_user_ok(GCTX* context) {
  LOCK lock;
  if (!g_users[0]) return 1;
  const ENV_RECORD* env = flwmtr_of(context)->env();
  std::string user;
  if (env) {
    // user_id may fill its array without a terminator and may be padded with blanks, so the length
    // is bounded and the padding cut before comparing.
    size_t n = ::strnlen(env->user_id, sizeof env->user_id);
    while (n > 0 && env->user_id[n - 1] == ' ') --n;
    user = upper(std::string(env->user_id, n));
  }
  return any_item(g_users, [&](const std::string& item) { return item == "*" || upper(item) == user; }) ? 1 : 0;
}
