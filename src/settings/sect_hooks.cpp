#include "settings/sect_hooks.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>

#include "base/core/fatal.h"
#include "base/core/memory.h"
#include "base/sys/file_tbl.h"
#include "base/text/char_tables.h"
#include "base/text/local_lib.h"
#include "platform/loggw.h"
#include "settings/env_keys.h"
#include "settings/ini/ini_file.h"
#include "settings/sect_ui.h"

namespace {
SECTION_SERVICES g_hooks;
SECTION_UI_SERVICES g_ui;
}

SECTION_SERVICES section_services_set(const SECTION_SERVICES& services) { return std::exchange(g_hooks, services); }

const SECTION_SERVICES& section_services() { return g_hooks; }

SECTION_UI_SERVICES section_ui_services_set(const SECTION_UI_SERVICES& services) {
  return std::exchange(g_ui, services);
}

const SECTION_UI_SERVICES& section_ui_services() { return g_ui; }

DBMS_SETTINGS* sect_dbms(int slot) {
  if (slot < 1 || slot > DBMS_SLOTS) return nullptr;
  DBMS_SETTINGS* e = g_hooks.dbms_slot(slot);
  return e && e->use_count > 0 ? e : nullptr;
}

bool sect_dbms_isam(int slot) {
  const DBMS_SETTINGS* e = sect_dbms(slot);
  return e && (e->flags & 1u);
}

COMM_SETTINGS* sect_comm(int slot) {
  if (slot < 0 || slot >= COMM_SLOTS) return nullptr;
  COMM_SETTINGS* e = g_hooks.comm_slot(slot);
  return e && e->use_count > 0 ? e : nullptr;
}

char sect_language_letter() {
  const char letter = local_language_letter();
  return letter ? letter : ' ';
}

char* sect_text(const char* text, int32_t max) {
  if (!text) text = "";
  size_t n = std::strlen(text);
  if (max >= 0 && n > static_cast<size_t>(max)) n = static_cast<size_t>(max);
  char* p = static_cast<char*>(mem_zalloc(static_cast<int32_t>(n + 1)));
  std::memcpy(p, text, n);
  return p;
}

void sect_text_set(char** slot, const char* text, int32_t max) {
  char* p = sect_text(text, max);
  mem_release(*slot);
  *slot = p;
}

void sect_text_free(char** slot) {
  mem_release(*slot);
  *slot = nullptr;
}

int sect_name_order(const char* a, const char* b) {
  if (!a) a = "";
  if (!b) b = "";
  return text_compare_nocase(a, static_cast<int32_t>(std::strlen(a)), b, static_cast<int32_t>(std::strlen(b)));
}

std::string sect_name_key(const char* name) {
  std::string key = name ? name : "";
  if (!key.empty()) str_upper_n(key.data(), static_cast<int32_t>(key.size()));
  return key;
}

int32_t sect_digits(const char* text) {
  int64_t v = 0;
  for (const char* p = text ? text : ""; *p; ++p)
    if (*p >= '0' && *p <= '9') {
      v = v * 10 + (*p - '0');
      if (v > INT32_MAX) v = INT32_MAX;
    }
  return static_cast<int32_t>(v);
}

std::vector<std::string> sect_split(const char* value, int n, bool skip_blanks) {
  std::vector<std::string> out(static_cast<size_t>(n));
  const char* p = value ? value : "";
  for (int i = 0; i < n && *p; ++i) {
    if (i == n - 1) {
      out[static_cast<size_t>(i)] = p;
      break;
    }
    const char* c = std::strchr(p, ',');
    if (!c) {
      out[static_cast<size_t>(i)] = p;
      break;
    }
    out[static_cast<size_t>(i)].assign(p, static_cast<size_t>(c - p));
    p = c + 1;
    if (skip_blanks)
      while (*p == ' ') ++p;
  }
  return out;
}

void sect_reverse(char* text) {
  if (text) std::reverse(text, text + std::strlen(text));
}

bool section_server_mode() { return env_globals().background_mode != 0; }

void sect_duplicate_line(const char* box_text, const char* section, const char* key, int32_t* resident_ini) {
  if (section_server_mode()) {
    loggw_put(LOGGW_DEFAULT, 0, "%s: line \"%s\" of [%s] refused", box_text, key ? key : "", section);
    return;
  }
  if (resident_ini) *resident_ini = 0;
  if (g_ui.error_box)
    g_ui.error_box(box_text);
  else
    loggw_put(LOGGW_DEFAULT, 0, "%s", box_text);
  abnormal_termination("", 0, 0);
}

void SECT_SAVE::line(const char* key, const char* value) {
  const std::string_view k(key ? key : ""), v(value ? value : "");
  constexpr std::string_view breaks("\r\n\0", 3);
  const bool fits = !k.empty() && k.size() < static_cast<size_t>(SECT_KEY_ROOM) && v.size() <= static_cast<size_t>(room_) &&
                    k.find('=') == std::string_view::npos && k.find_first_of(breaks) == std::string_view::npos &&
                    v.find_first_of(breaks) == std::string_view::npos;
  if (!fits && refused_.empty()) refused_.assign(k);
  changes_.push_back(CHANGE{std::string(k), std::string(v), false});
}

void SECT_SAVE::remove(const char* key) { changes_.push_back(CHANGE{key ? key : "", "", true}); }

int SECT_SAVE::write() {
  if (!refused_.empty()) {
    loggw_put(LOGGW_DEFAULT, 0, "[%s] not saved: the line \"%s\" would not read back", section_, refused_.c_str());
    return FILE_ERR_WRITE;
  }
  for (const CHANGE& c : changes_) {
    if (c.remove)
      ini_write(section_, c.key.c_str(), nullptr, 0, 0);
    else
      ini_write(section_, c.key.c_str(), c.value.c_str(), static_cast<int32_t>(c.value.size()), 0);
  }
  return 0;
}

void sect_walk(const char* section, int32_t room, bool (*line)(void* arg, char* key, const char* value), void* arg) {
  std::vector<char> key(SECT_KEY_ROOM), value(static_cast<size_t>(room) + 1);
  ini_open(0);
  int32_t n = ini_section_first(section, key.data(), SECT_KEY_ROOM, value.data(), room);
  while (n > 0) {
    int32_t e = n;
    while (e > 0 && value[static_cast<size_t>(e - 1)] == ' ') --e;
    value[static_cast<size_t>(e)] = '\0';
    if (!line(arg, key.data(), value.data())) break;
    n = ini_section_next(section, key.data(), SECT_KEY_ROOM, value.data(), room);
  }
  ini_close();
}
