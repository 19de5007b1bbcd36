/*
 * Loads, edits and writes two INI sections: the systems, kept in one process-wide table, and the
 * lines of the communication gateways. A load puts a context's run-time systems and the INI lines
 * through the same parser, so a row has the same form whichever source it came from. Both writers
 * collect lines and removals in a SECT_SAVE and write them while the INI file is locked and open.
 * The definitions are plain structs that own their texts through char pointers, so rows that are
 * dropped or replaced must go through the free functions. Gateway lines also take effect in the
 * running process, through comms_section_apply.
 */
#include "settings/sys_sections.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/core/memory.h"
#include "base/text/char_tables.h"
#include "settings/db_sections.h"
#include "settings/ini/ini_file.h"
#include "settings/sect_hooks.h"
#include "settings/sect_ui.h"

namespace {

// Changes the text only for language letter H. Parsing and formatting both call it on the database
// name, once in each direction.
void rtl(char* name) {
  if (sect_language_letter() == 'H') sect_reverse(name);
}

std::string read_key(const char* section, const char* key, int32_t room) {
  // The buffer has its full length before the read, and the returned count then cuts it. A value
  // of blanks comes back empty, which the table's load takes as the end of the list.
  std::string v(static_cast<size_t>(room), ' ');
  const int32_t n = ini_read(section, key, v.data(), room);
  v.resize(static_cast<size_t>(n));
  while (!v.empty() && v.back() == ' ') v.pop_back();
  return v;
}

}  // namespace

SYSTEM_TABLE& system_table() {
  static SYSTEM_TABLE t;
  return t;
}

// Goes through the six text fields by member pointer. A text field added to SYSTEM_DEF has to be
// added here too, or it leaks.
void system_def_free(SYSTEM_DEF* d) {
  for (auto m : {&SYSTEM_DEF::name, &SYSTEM_DEF::directory, &SYSTEM_DEF::control_location, &SYSTEM_DEF::database,
                 &SYSTEM_DEF::table, &SYSTEM_DEF::code})
    sect_text_free(&(d->*m));
}

void system_def_parse(SYSTEM_DEF* d, const char* value) {
  // The entries f[0] to f[9] are used without a check of the size, so this relies on ten entries
  // even for a short line.
  const auto f = sect_split(value, 10, false);
  sect_text_set(&d->name, f[0].c_str(), 30);
  sect_text_set(&d->directory, f[1].c_str(), 260);
  sect_text_set(&d->control_location, f[2].c_str(), 260);
  const int32_t n = sect_digits(f[3].c_str());
  // The line counts DBMS numbers from 1 and the field from 0: 3 becomes 2, while 1 and 0 both
  // become 0.
  d->dbms = n > 0 ? n - 1 : 0;
  std::string db = f[4];
  rtl(db.data());
  sect_text_set(&d->database, db.c_str());
  sect_text_set(&d->table, f[5].c_str(), 127);
  // Only a capital Y as the first character switches on; an empty field or a small y means off.
  d->switch_a = !f[6].empty() && f[6][0] == 'Y';
  d->switch_b = !f[7].empty() && f[7][0] == 'Y';
  d->flat_kind = !f[8].empty() && f[8][0] == 'Y';
  sect_text_set(&d->code, f[9].c_str(), 5);
}

void system_def_format(const SYSTEM_DEF& d, Mstring& out) {
  const auto text = [&](const char* t) {
    out.append_cstr(t ? t : "");
    out.append_char(',');
  };
  text(d.name);
  text(d.directory);
  text(d.control_location);
  char b[16];
  // The remainder keeps the number to five digits: dbms 2 is written as 3, and 99999 as 0.
  std::snprintf(b, sizeof b, "%d", (d.dbms + 1) % 100000);
  text(b);
  std::string db = d.database ? d.database : "";
  rtl(db.data());
  text(db.c_str());
  text(d.table);
  text(d.switch_a ? "Y" : "N");
  text(d.switch_b ? "Y" : "N");
  text(d.flat_kind ? "Y" : "N");
  out.append_cstr(d.code ? d.code : "");
}

void SYSTEM_TABLE::load(const SYSTEM_LINES* context) {
  free();
  ini_open(0);
  for (int n = 0; n < SYSTEMS_MAX; ++n) {
    char key[16];
    ini_numbered_key(key, "System", n);
    std::string value;
    if (const SYSTEM_DEF* l = context ? context->find(key) : nullptr) {
      // The run-time system is written out and parsed again instead of being shared, so the row
      // does not take over the pointers that the context's line owns.
      Mstring v;
      system_def_format(*l, v);
      value = v.c_str();
    } else {
      value = read_key(SYSTEMS_SECTION, key, SYSTEMS_VALUE_MAX);
      // The first gap ends the list: with System1, System2 and System4 in the section, System4 is
      // not loaded unless a run-time line supplies System3.
      if (value.empty()) break;
    }
    while (!value.empty() && value.back() == ' ') value.pop_back();
    SYSTEM_DEF d{};
    system_def_parse(&d, value.c_str());
    // The row takes over the pointers of d, so d must not be freed here.
    rows_.push_back(d);
  }
  ini_close();
}

int32_t SYSTEM_TABLE::append(SYSTEM_DEF& def) {
  if (rows_.size() >= static_cast<size_t>(SYSTEMS_MAX)) {
    system_def_free(&def);
    return -1;
  }
  rows_.push_back(def);
  // Emptying the caller's struct keeps a later free from releasing the texts a second time.
  def = SYSTEM_DEF{};
  return static_cast<int32_t>(rows_.size());
}

void system_table_free() { system_table().free(); }

void system_table_load(const SYSTEM_LINES* context) { system_table().load(context); }

int systems_section_write(const SYSTEM_LINES* context, const uint8_t* changed) {
  SYSTEM_TABLE& t = system_table();
  ini_lock();
  ini_open(0);
  SECT_SAVE save(SYSTEMS_SECTION, SYSTEMS_VALUE_MAX);
  for (uint32_t i = 0; i < t.count(); ++i) {
    char key[16];
    ini_numbered_key(key, "System", static_cast<int>(i));
    // An unmarked row is still written when a run-time line holds its key, because its value may
    // differ from the one in the section.
    if (changed && !changed[i] && !(context && context->find(key))) continue;
    Mstring v;
    system_def_format(t[i], v);
    save.line(key, v.c_str());
  }
  // With three rows this removes System4 to System99; otherwise the next load would read old
  // systems on past the last row.
  for (int n = static_cast<int>(t.count()); n < SYSTEMS_MAX; ++n) {
    char key[16];
    ini_numbered_key(key, "System", n);
    save.remove(key);
  }
  const int rc = save.write();
  ini_close();
  ini_unlock();
  return rc;
}

bool system_location_zoomable(const SYSTEM_DEF& d, const DB_LIST* context) {
  if (d.flat_kind) return true;
  const DB_DEF* db = d.database && *d.database ? db_lookup(context, d.database) : nullptr;
  // The stored number counts from 0, the ISAM test from 1.
  return db && sect_dbms_isam(db->dbms + 1) && (!db->server || !*db->server);
}

bool system_location_zoom(SYSTEM_DEF* d, const DB_LIST* context) {
  if (!system_location_zoomable(*d, context)) return false;
  char out[SYSTEMS_VALUE_MAX] = {};
  const SECTION_UI_SERVICES& h = section_ui_services();
  int got = 0;
  if (d->flat_kind) {
    if (h.flat_ctl_browse) got = h.flat_ctl_browse(out, 80);
  } else if (h.file_choose) {
    got = h.file_choose(d->control_location ? d->control_location : "", out, 261);
  }
  // A missing service, a cancelled or empty choice and an unchanged location all leave the field
  // alone and count as no change.
  if (!got || !*out || (d->control_location && std::strcmp(out, d->control_location) == 0)) return false;
  sect_text_set(&d->control_location, out, 260);
  return true;
}

int SYSTEM_LINES::set_line(const char* key, const char* value) {
  // The limit looks at the process-wide table and not at this list, so a full table also refuses
  // to replace the line of a known key.
  if (!key || !value || system_table().count() >= static_cast<uint32_t>(SYSTEMS_MAX)) return 0;
  if (const int32_t at = index(key)) {
    SYSTEM_DEF& d = lines_[static_cast<size_t>(at - 1)].def;
    system_def_free(&d);
    d = SYSTEM_DEF{};
    system_def_parse(&d, value);
    return 1;
  }
  LINE l{};
  l.key = sect_text(key);
  system_def_parse(&l.def, value);
  lines_.push_back(l);
  return 1;
}

int32_t SYSTEM_LINES::index(const char* key) const {
  if (!key) return 0;
  for (size_t i = 0; i < lines_.size(); ++i)
    if (text_same_nocase(lines_[i].key, key)) return static_cast<int32_t>(i + 1);
  return 0;
}

// The pointer goes into the vector, so a later set_line that appends, or free, can make it
// invalid.
SYSTEM_DEF* SYSTEM_LINES::def(int32_t position) {
  if (position < 1 || position > static_cast<int32_t>(lines_.size())) return nullptr;
  return &lines_[static_cast<size_t>(position - 1)].def;
}

const SYSTEM_DEF* SYSTEM_LINES::find(const char* key) const {
  const int32_t at = index(key);
  return at ? &lines_[static_cast<size_t>(at - 1)].def : nullptr;
}

void SYSTEM_LINES::free() {
  for (LINE& l : lines_) {
    sect_text_free(&l.key);
    system_def_free(&l.def);
  }
  lines_.clear();
}

// ---- communications ----

namespace {

void comm_parse(COMM_DEF* d, const char* key, const char* value) {
  sect_text_set(&d->name, key);
  const auto f = sect_split(value, 3, true);
  d->number = sect_digits(f[0].c_str());
  d->timeout = sect_digits(f[1].c_str());
  sect_text_set(&d->options, f[2].c_str());
}

template <class F>
void walk(const char* section, F&& line) {
  sect_walk_each(section, 1024, [&](char* key, const char* value) {
    line(key, value);
    return true;
  });
}



}  // namespace

void comm_def_free(COMM_DEF* d) {
  sect_text_free(&d->name);
  sect_text_free(&d->options);
}

void comms_section_apply() {
  walk(COMMS_SECTION, [](const char* key, const char* value) {
    COMM_DEF d{};
    comm_parse(&d, key, value);
    // Numbers count from 1 and slots from 0: number 3 sets slot 2. Other numbers, and slots
    // without settings, are passed over; of two lines with one number the later wins.
    if (d.number >= 1 && d.number <= 9)
      if (COMM_SETTINGS* s = sect_comm(d.number - 1)) {
        s->timeout = d.timeout;
        sect_text_set(&s->options, d.options);
      }
    comm_def_free(&d);
  });
}

void COMM_LIST::load() {
  free();
  walk(COMMS_SECTION, [&](const char* key, const char* value) {
    COMM_DEF d{};
    comm_parse(&d, key, value);
    rows_.push_back(d);
  });
  // COMM_DEF has no destructor, so the dropped duplicates need the release function.
  sect_sort_unique(rows_, [](const COMM_DEF& d) { return d.name; }, [](COMM_DEF& d) { comm_def_free(&d); });
  // The "NONE" row first (a stable move: the rest keep their order).
  std::stable_partition(rows_.begin(), rows_.end(), [](const COMM_DEF& d) { return text_same_nocase(d.name, "NONE"); });
}

void comm_def_line(const COMM_DEF& d, Mstring& out) {
  char b[32];
  std::snprintf(b, sizeof b, "%d, %d, ", d.number, d.timeout);
  out.append_cstr(b);
  out.append_cstr(d.options ? d.options : "");
}

int COMM_LIST::save(const uint8_t* changed, const char* const* loaded, int32_t loaded_count) const {
  ini_lock();
  ini_open(0);
  SECT_SAVE save(COMMS_SECTION, SYSTEMS_VALUE_MAX);
  for (uint32_t i = 0; i < count(); ++i) {
    const COMM_DEF& d = rows_[i];
    if ((changed && !changed[i]) || !d.name || !*d.name) continue;
    Mstring v;
    comm_def_line(d, v);
    save.line(d.name, v.c_str());
  }
  // A row renamed from A to B leaves A without a row, so A's line is removed here.
  for (int32_t j = 0; j < loaded_count; ++j)
    if (!find(loaded[j])) save.remove(loaded[j]);
  int rc = save.write();
  if (rc == 0) rc = ini_flush();
  ini_close();
  ini_unlock();
  // Applied after the close and whatever the result.
  comms_section_apply();
  return rc;
}

void comm_name(int32_t position, char* out, int32_t size) {
  int32_t seen = 0;
  const char* name = "Unknown";
  for (int slot = 0; slot < COMM_SLOTS; ++slot)
    if (COMM_SETTINGS* s = sect_comm(slot))
      if (++seen == position) {
        name = s->name;
        break;
      }
  std::snprintf(out, static_cast<size_t>(size), "%s", name);
}
