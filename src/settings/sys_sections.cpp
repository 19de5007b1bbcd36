#include "settings/sys_sections.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "base/core/memory.h"
#include "settings/db_sections.h"
#include "settings/env_context.h"
#include "settings/env_record.h"
#include "settings/env_sections.h"
#include "settings/ini/ini_file.h"
#include "settings/sect_hooks.h"

namespace {

void rtl(char* name) {
  if (sect_language_letter() == 'H') sect_reverse(name);
}

std::string read_key(const char* section, const char* key, int32_t room) {
  std::string v(static_cast<size_t>(room), ' ');
  const int32_t n = ini_read(section, key, v.data(), room);
  v.resize(static_cast<size_t>(n));
  while (!v.empty() && v.back() == ' ') v.pop_back();
  return v;
}

SYSTEM_LINE* line_of(ENV_RECORD* env, const char* key) {
  ENV_SECTIONS* s = env ? env_sections(env, false) : nullptr;
  if (!s) return nullptr;
  for (SYSTEM_LINE& l : s->systems)
    if (sect_ci_cmp(l.key, key) == 0) return &l;
  return nullptr;
}

}  // namespace

VEC_TMPL<SYSTEM_DEF>& system_table() {
  static VEC_TMPL<SYSTEM_DEF> t;
  return t;
}

void system_def_free(SYSTEM_DEF* d) {
  for (auto m : {&SYSTEM_DEF::name, &SYSTEM_DEF::directory, &SYSTEM_DEF::control_location, &SYSTEM_DEF::database,
                 &SYSTEM_DEF::table, &SYSTEM_DEF::code})
    sect_text_free(&(d->*m));
}

void system_def_parse(SYSTEM_DEF* d, const char* value) {
  const auto f = sect_split(value, 10, false);
  sect_text_set(&d->name, f[0].c_str(), 30);
  sect_text_set(&d->directory, f[1].c_str(), 260);
  sect_text_set(&d->control_location, f[2].c_str(), 260);
  const int32_t n = sect_digits(f[3].c_str());
  d->dbms = n > 0 ? n - 1 : 0;
  std::string db = f[4];
  rtl(db.data());
  sect_text_set(&d->database, db.c_str());
  sect_text_set(&d->table, f[5].c_str(), 127);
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

void system_table_free() {
  VEC_TMPL<SYSTEM_DEF>& t = system_table();
  for (uint32_t i = t.count(); i > 0; --i) system_def_free(t.at(i - 1));
  if (t.count()) t.splice(0, t.count(), 0);
}

void system_table_load() {
  system_table_free();
  ENV_RECORD* env = env_current();
  ini_open(0);
  for (int n = 0; n < SYSTEMS_MAX; ++n) {
    char key[16];
    ini_numbered_key(key, "System", n);
    std::string value;
    if (SYSTEM_LINE* l = line_of(env, key)) {
      Mstring v;
      system_def_format(l->def, v);
      value = v.c_str();
    } else {
      value = read_key(SYSTEMS_SECTION, key, SYSTEMS_VALUE_MAX);
      if (value.empty()) break;
    }
    while (!value.empty() && value.back() == ' ') value.pop_back();
    SYSTEM_DEF* d = system_table().append();
    std::memset(d, 0, sizeof *d);
    system_def_parse(d, value.c_str());
  }
  ini_close();
}

void systems_section_write(const uint8_t* changed) {
  ENV_RECORD* env = env_current();
  VEC_TMPL<SYSTEM_DEF>& t = system_table();
  ini_lock();
  ini_open(0);
  for (uint32_t i = 0; i < t.count(); ++i) {
    char key[16];
    ini_numbered_key(key, "System", static_cast<int>(i));
    if (changed && !changed[i] && !line_of(env, key)) continue;
    Mstring v;
    system_def_format(t[i], v);
    ini_write(SYSTEMS_SECTION, key, v.c_str(), static_cast<int32_t>(std::strlen(v.c_str())), 0);
  }
  for (int n = static_cast<int>(t.count()); n < SYSTEMS_MAX; ++n) {
    char key[16];
    ini_numbered_key(key, "System", n);
    ini_write(SYSTEMS_SECTION, key, nullptr, 0, 0);
  }
  ini_close();
  ini_unlock();
}

bool system_location_zoomable(const SYSTEM_DEF& d) {
  if (d.flat_kind) return true;
  const DB_DEF* db = d.database && *d.database ? db_find(env_current(), d.database) : nullptr;
  return db && sect_dbms_isam(db->dbms + 1) && (!db->server || !*db->server);
}

bool system_location_zoom(SYSTEM_DEF* d) {
  if (!system_location_zoomable(*d)) return false;
  char out[SYSTEMS_VALUE_MAX] = {};
  const SECTION_HOOKS& h = section_hooks();
  int got = 0;
  if (d->flat_kind) {
    if (h.flat_ctl_browse) got = h.flat_ctl_browse(out, 80);
  } else if (h.file_choose) {
    got = h.file_choose(d->control_location ? d->control_location : "", out, 261);
  }
  if (!got || !*out || (d->control_location && std::strcmp(out, d->control_location) == 0)) return false;
  sect_text_set(&d->control_location, out, 260);
  return true;
}

int ENV_RECORD::set_system_line(const char* key, const char* value) {
  if (!key || !value || system_table().count() >= static_cast<uint32_t>(SYSTEMS_MAX)) return 0;
  ENV_SECTIONS* s = env_sections(this, true);
  if (SYSTEM_LINE* l = line_of(this, key)) {
    system_def_free(&l->def);
    std::memset(&l->def, 0, sizeof l->def);
    system_def_parse(&l->def, value);
    return 1;
  }
  SYSTEM_LINE l{};
  l.key = sect_text(key);
  system_def_parse(&l.def, value);
  s->systems.push_back(l);
  return 1;
}

int32_t ENV_RECORD::system_line_index(const char* key) {
  ENV_SECTIONS* s = env_sections(this, false);
  if (!s || !key) return 0;
  for (size_t i = 0; i < s->systems.size(); ++i)
    if (sect_ci_cmp(s->systems[i].key, key) == 0) return static_cast<int32_t>(i + 1);
  return 0;
}

SYSTEM_DEF* ENV_RECORD::system_line_def(int32_t position) {
  ENV_SECTIONS* s = env_sections(this, false);
  if (!s || position < 1 || position > static_cast<int32_t>(s->systems.size())) return nullptr;
  return &s->systems[static_cast<size_t>(position - 1)].def;
}

void ENV_RECORD::free_system_lines() {
  ENV_SECTIONS* s = env_sections(this, false);
  if (!s) return;
  for (SYSTEM_LINE& l : s->systems) {
    sect_text_free(&l.key);
    system_def_free(&l.def);
  }
  s->systems.clear();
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

void comm_free(COMM_DEF* d) {
  sect_text_free(&d->name);
  sect_text_free(&d->options);
}


}  // namespace

void comms_section_apply() {
  walk(COMMS_SECTION, [](const char* key, const char* value) {
    COMM_DEF d{};
    comm_parse(&d, key, value);
    if (d.number >= 1 && d.number <= 9)
      if (COMM_SETTINGS* s = sect_comm(d.number - 1)) {
        s->timeout = d.timeout;
        sect_text_set(&s->options, d.options);
      }
    comm_free(&d);
  });
}

void comms_working_load(VEC_TMPL<COMM_DEF>& rows) {
  comms_working_free(rows);
  walk(COMMS_SECTION, [&](const char* key, const char* value) {
    const bool none = sect_ci_cmp(key, "NONE") == 0;
    uint32_t i = 0;
    for (; i < rows.count(); ++i) {
      const int c = sect_ci_cmp(rows[i].name, key);
      if (c == 0) return;
      if (none || (c > 0 && sect_ci_cmp(rows[i].name, "NONE") != 0)) break;
    }
    COMM_DEF* d = rows.splice(i, 0, 1);
    std::memset(d, 0, sizeof *d);
    comm_parse(d, key, value);
  });
}

void comms_working_free(VEC_TMPL<COMM_DEF>& rows) {
  for (uint32_t i = 0; i < rows.count(); ++i) comm_free(rows.at(i));
  if (rows.count()) rows.splice(0, rows.count(), 0);
}

void comm_def_line(const COMM_DEF& d, Mstring& out) {
  char b[32];
  std::snprintf(b, sizeof b, "%d, %d, ", d.number, d.timeout);
  out.append_cstr(b);
  out.append_cstr(d.options ? d.options : "");
}

int comms_section_save(const VEC_TMPL<COMM_DEF>& rows, const uint8_t* changed, const char* const* loaded,
                       int32_t loaded_count) {
  ini_lock();
  ini_open(0);
  for (uint32_t i = 0; i < rows.count(); ++i) {
    if ((changed && !changed[i]) || !rows[i].name || !*rows[i].name) continue;
    Mstring v;
    comm_def_line(rows[i], v);
    ini_write(COMMS_SECTION, rows[i].name, v.c_str(), static_cast<int32_t>(std::strlen(v.c_str())), 0);
  }
  for (int32_t j = 0; j < loaded_count; ++j) {
    bool kept = false;
    for (uint32_t i = 0; i < rows.count() && !kept; ++i) kept = sect_ci_cmp(rows[i].name, loaded[j]) == 0;
    if (!kept) ini_write(COMMS_SECTION, loaded[j], nullptr, 0, 0);
  }
  const int rc = ini_flush();
  ini_close();
  ini_unlock();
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
