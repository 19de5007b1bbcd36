// Run-time settings texts and the environment save.

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/core/fixed_text.h"
#include "base/text/char_tables.h"
#include "base/text/local_lib.h"
#include "settings/db_sections.h"
#include "settings/env_fields.h"
#include "settings/env_record.h"
#include "settings/ini/ini_file.h"
#include "settings/ini/ini_typed.h"
#include "settings/param_dict.h"

namespace {

// The lines of an "@" file read whole (at most INI_AT_FILE_MAX bytes), each
// cut at 1024 characters.
bool file_read(const char* name, void (*line)(void*, const char*), void* arg,
                       INI_INCLUDES& includes) {
  std::string data;
  if (!includes.enter(name, &data)) return false;
  size_t i = 0;
  while (i < data.size()) {
    const size_t start = i;
    while (i < data.size() && data[i] != '\r' && data[i] != '\n') ++i;
    const size_t n = i - start < 1024 ? i - start : 1024;
    if (i < data.size() && data[i] == '\r') ++i;
    if (i < data.size() && data[i] == '\n') ++i;
    line(arg, data.substr(start, n).c_str());
  }
  includes.leave();
  return true;
}

struct APPLY {
  ENV_RECORD* record;
  bool store;
  INI_INCLUDES* includes;  // the "@" files of the whole text
  bool taken;
};

bool apply_text(APPLY& a, const char* text);

void apply_line(void* arg, const char* text) {
  APPLY& a = *static_cast<APPLY*>(arg);
  APPLY inner{a.record, a.store, a.includes, false};
  if (apply_text(inner, text)) a.taken = true;
}

void apply_option(APPLY& a, const char* section, char* key, const char* value) {
  ENV_RECORD& r = *a.record;
  if (!key || !*key) return;
  const bool named_section = section && *section;
  std::string name;
  if (named_section) {
    name.push_back('[');
    name.append(section);
    name.push_back(']');
  }
  name.append(key);
  if (r.overrides) {
    const int keep_empty = named_section && text_same_nocase(section, "QUARN_LOGICAL_NAMES");
    r.overrides->set(name.c_str(), static_cast<int32_t>(std::strlen(value)), value, 'A', 0, 0,
                     keep_empty);
  }
  a.taken = true;
  if (!*value) return;
  size_t len = std::strlen(key);
  while (len > 0 && key[len - 1] == ' ') key[--len] = 0;
  int kind = 0, n = 0;
  if (ENV_RECORD::component_key_lookup(key, &kind, &n)) {
    if (r.top.is_set(n)) {
      r.top.set_component_item(kind, value);
      if (a.store) r.runtime.set_component_item(kind, value);
    } else {
      r.runtime.set_component_item(kind, value);
    }
    r.resolve(n);
  } else if (ENV_RECORD::runtime_key_lookup(key, &n, nullptr)) {
    r.runtime.set_runtime_item(n, value);
    r.resolve(n);
    if (n == SET_TEMP_DATABASE) r.resolve(SET_TEMP_DBMS);
  }
}

bool apply_text(APPLY& a, const char* text) {
  std::string work = text ? text : "";
  while (!work.empty() && work.back() == ' ') work.pop_back();
  if (work.empty()) return false;
  work.push_back(0);
  char* cursor = work.data();
  for (;;) {
    while (*cursor == ' ') ++cursor;
    if (!*cursor) break;
    if (*cursor == '@') {
      ++cursor;
      char quote = (*cursor == '"' || *cursor == '\'') ? *cursor++ : 0;
      char* start = cursor;
      while (*cursor && (quote ? *cursor != quote : *cursor != ' ')) ++cursor;
      std::string file(start, static_cast<size_t>(cursor - start));
      if (file.size() > 263) file.resize(263);
      if (*cursor) ++cursor;
      file_read(file.c_str(), apply_line, &a, *a.includes);
      continue;
    }
    if (*cursor == '/' || *cursor == '-') ++cursor;
    char* section = nullptr;
    char* key = nullptr;
    char* value = nullptr;
    const int more = ini_parse_option(&cursor, &section, &key, &value);
    if (key) apply_option(a, section, key, value ? value : "");
    if (!more) break;
  }
  return a.taken;
}

}  // namespace

bool ENV_RECORD::apply_runtime_settings(const char* text, bool store) {
  INI_INCLUDES includes;
  APPLY a{this, store, &includes, false};
  return apply_text(a, text);
}

// ---- save ----

namespace {


}  // namespace

void ENV_RECORD::save(const char* const* keys, int32_t count, int32_t editor_start_date) {
  const char letter = local_language_letter();
  for (int32_t i = 0; i < count; ++i) {
    const ENV_FIELD* f = env_field_find(keys[i]);
    if (!f || (f->flags & EF_NO_READ) || std::strcmp(f->section, "QUARN_ENV") != 0) continue;
    if ((f->flags & EF_J_ONLY) && letter != 'J') continue;
    if (f->offset == offsetof(ENV_KEYS, def_vis_edit) && !(f->flags & EF_GLOBAL) && letter != 'H')
      continue;
    const char* sec = f->section;
    const char* key = f->key;
    if (f->fix == FX_USER) {
      ini_write_text(sec, key, user_id, str_trim_len(user_id, 30));
      continue;
    }
    if (f->fix == FX_PASSWORD) {
      ini_write_text(sec, key, password, str_trim_len(password, 20));
      continue;
    }
    const void* p = env_field_addr(*f, k);
    switch (f->kind) {
      case EK_TEXT: {
        const char* t = *static_cast<char* const*>(p);
        int32_t len = t ? static_cast<int32_t>(std::strlen(t)) : 0;
        if (f->fix == FX_DB_TEXT || f->fix == FX_TEMP_DB_TEXT) len = t ? str_trim_len(t, len) : 0;
        ini_write_text(sec, key, t ? t : "", len);
        break;
      }
      case EK_OWNER:
      case EK_FIXED: {
        const char* t = static_cast<const char*>(p);
        int32_t width = f->kind == EK_OWNER ? static_cast<int32_t>(strnlen(t, 261)) : f->param;
        ini_write_text(sec, key, t, str_trim_len(t, width));
        break;
      }
      case EK_BUF: {
        const char* t = static_cast<const char*>(p);
        ini_write_text(sec, key, t, static_cast<int32_t>(strnlen(t, f->param)));
        break;
      }
      case EK_CHAR:
        ini_write_char(sec, key, *static_cast<const char*>(p));
        if (f->offset == offsetof(ENV_KEYS, date_mode) && !(f->flags & EF_GLOBAL)) {
          dbms_date_mode_refresh(date_mode());
        }
        break;
      case EK_CHARW:
        ini_write_char(sec, key, static_cast<char>(*static_cast<const int32_t*>(p)));
        break;
      case EK_YES:
      case EK_NOTNO:
        ini_write_text(sec, key, *static_cast<const int32_t*>(p) ? "Y" : "N", 1);
        break;
      case EK_UINT: {
        char buf[16];
        int len = std::snprintf(buf, sizeof buf, "%" PRIu32, *static_cast<const uint32_t*>(p));
        ini_write_text(sec, key, buf, len);
        break;
      }
      case EK_DATE:
        if (k.date != editor_start_date) ini_write_date(sec, key, k.date, 0);
        break;
      default:
        ini_write_long(sec, key, *static_cast<const int32_t*>(p));
        break;
    }
  }
}
