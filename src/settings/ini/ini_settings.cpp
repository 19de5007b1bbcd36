// Settings texts in the command-line form: options "/[section]key=value"
// and "@file" includes, laid over the INI lines.
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/sys/file_path.h"
#include "base/text/char_tables.h"
#include "platform/loggw.h"
#include "platform/path.h"
#include "settings/env_record.h"
#include "settings/ini/ini_file.h"

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

char g_empty[1] = {'\0'};

struct SECTION_COMMAS {
  const char* section;
  int commas;
};
constexpr SECTION_COMMAS kCommas[] = {
    {"QUARN_DATABASES", 21}, {"QUARN_DBMS", 13},   {"QUARN_SYSTEM_MENU", 11}, {"QUARN_SYSTEMS", 9},
    {"QUARN_SERVERS", 6},    {"TOOLS_MENU", 6},    {"QUARN_SERVICES", 4},     {"QUARN_PRINTERS", 3},
    {"QUARN_COMMS", 2},      {"QUARN_LANGUAGE", 1},
};

int32_t change_bits(const char* section, const char* key) {
  int32_t m = 0;
  if (text_same_nocase(section, "QUARN_ENV")) {
    m |= INI_CHG_ENV;
    if (text_same_nocase(key, "ColorDefinitionFile")) m |= INI_CHG_COLORS;
    if (text_same_nocase(key, "KeyboardMappingFile")) m |= INI_CHG_KBDMAP;
    if (text_same_nocase(key, "CollatingFile")) m |= INI_CHG_COLLATE;
    if (text_same_nocase(key, "DefaultDatabase")) m |= INI_CHG_DEFAULT_DB;
    if (text_same_nocase(key, "TempDatabase")) m |= INI_CHG_TEMP_DB;
    if (text_same_nocase(key, "Language")) m |= INI_CHG_LANGUAGE;
  } else if (text_same_nocase(section, "QUARN_SPECIALS")) {
    m |= INI_CHG_ENV;
  } else if (text_same_nocase(section, "QUARN_LOGICAL_NAMES")) {
    m |= INI_CHG_LOGNAMES;
  } else if (text_same_nocase(section, "QUARN_PRINTERS")) {
    m |= INI_CHG_PRINTERS;
  } else if (text_same_nocase(section, "QUARN_SERVICES")) {
    m |= INI_CHG_SERVICES;
  } else if (text_same_nocase(section, "QUARN_SYSTEMS")) {
    m |= INI_CHG_SYSTEMS;
  }
  return m;
}

int32_t parse_settings(const char* text, int command_line, int environment, INI_INCLUDES& reading);

// The file a name stands for, the same for every way of writing it.
std::string file_identity(const std::string& name) {
  std::vector<char> full(name.begin(), name.end());
  full.resize(name.size() + FILE_NAME_ROOM + 1, '\0');
  path_full(full.data(), static_cast<int32_t>(full.size()));
  const std::optional<std::string> os = plat::os_path(full.data());
  return os ? *os : std::string(full.data());
}

// Applies each line of a settings file as a settings text of its own.
int32_t apply_file(const std::string& name, int command_line, int environment, INI_INCLUDES& reading) {
  std::string data;
  if (!reading.enter(name, &data)) return 0;
  int32_t mask = 0;
  size_t i = 0;
  while (i < data.size()) {
    const size_t start = i;
    while (i < data.size() && data[i] != '\r' && data[i] != '\n') ++i;
    size_t n = i - start;
    if (n > 1024) n = 1024;
    if (i < data.size() && data[i] == '\r') ++i;
    if (i < data.size() && data[i] == '\n') ++i;
    mask |= parse_settings(data.substr(start, n).c_str(), command_line, environment, reading);
  }
  reading.leave();
  return mask;
}

int32_t parse_settings(const char* text, int command_line, int environment, INI_INCLUDES& reading) {
  if (!text) return 0;
  std::string work(text);
  while (!work.empty() && is_blank(work.back())) work.pop_back();
  int32_t mask = 0;
  char* p = work.data();
  for (;;) {
    while (is_blank(*p)) ++p;
    if (!*p) break;
    if (*p == '@') {
      ++p;
      std::string name;
      if (*p == '"' || *p == '\'') {
        const char q = *p++;
        while (*p && *p != q) name.push_back(*p++);
        if (*p) ++p;
      } else {
        while (*p && !is_blank(*p)) name.push_back(*p++);
      }
      if (static_cast<int32_t>(name.size()) > INI_AT_NAME_MAX) {
        loggw_put(LOGGW_DEFAULT, 0, "settings file name longer than %d characters: skipped", INI_AT_NAME_MAX);
      } else if (!name.empty()) {
        mask |= apply_file(name, command_line, environment, reading);
      }
      continue;
    }
    if (*p == '/' || *p == '-') ++p;
    char *section, *key, *value;
    const int more = ini_parse_option(&p, &section, &key, &value);
    int number = 0;
    bool kept = false;
    if (environment) ENV_RECORD::runtime_key_lookup(key, &number, &kept);
    const auto length = static_cast<int32_t>(std::strlen(value));
    if (*key && !kept && !ini_write_refused(section, key, value, length)) {
      ini_write(section, key, value, length, command_line);
      mask |= change_bits(section, key);
    }
    if (!more) break;
  }
  return mask;
}

}  // namespace

int ini_section_commas(const char* section) {
  for (const auto& c : kCommas)
    if (text_same_nocase(section, c.section)) return c.commas;
  return 0;
}

int32_t ini_parse_settings(const char* text, int command_line, int environment) {
  INI_INCLUDES reading;
  return parse_settings(text, command_line, environment, reading);
}

int ini_parse_option(char** cursor, char** section, char** key, char** value) {
  static char env_section[] = "QUARN_ENV";
  char* p = *cursor;
  *section = *key = *value = g_empty;
  // 1. The key, up to "=" or ":".
  char* k = p;
  while (is_blank(*k)) ++k;
  char* q = k;
  for (;; ++q) {
    if (*q == '\0' || *q == '=' || *q == ':') break;
    if (*q == '@') {
      *cursor = q;
      return 1;
    }
    if ((*q == '/' || *q == '-') && (q == p || is_blank(q[-1]))) {
      k = q + 1;
      while (is_blank(*k)) ++k;
    }
  }
  const bool has_value = *q != '\0';
  char* key_end = q;
  // 2. The section in brackets.
  char* sec = env_section;
  if (*k == '[') {
    char* close = static_cast<char*>(std::memchr(k, ']', static_cast<size_t>(key_end - k)));
    if (!close) {
      *cursor = key_end;
      return 0;
    }
    *close = '\0';
    sec = k + 1;
    k = close + 1;
    while (is_blank(*k)) ++k;
  }
  char* v = has_value ? q + 1 : q;
  while (key_end > k && is_blank(key_end[-1])) --key_end;
  const char saved = *key_end;
  *key_end = '\0';
  *section = sec;
  *key = k;
  if (!has_value) {
    (void)saved;
    *cursor = q;
    return 0;
  }
  // 3. and 4. The value.
  while (is_blank(*v)) ++v;
  const char* start = v;
  const int allowed = ini_section_commas(sec);
  int commas = 0;
  bool quoted = false;
  char* out = v;
  char* r = v;
  int more = 0;
  for (;;) {
    const char c = *r;
    if (c == '\0') break;
    const bool at_start = r == start || is_blank(r[-1]);
    if (c == '\'') {
      quoted = !quoted;
      ++r;
      continue;
    }
    if (c == ',' && ++commas > allowed) {
      ++r;
      more = 1;
      break;
    }
    if (!quoted) {
      if ((c == '/' || c == '-') && at_start) {
        ++r;
        more = 1;
        break;
      }
      if (c == '@' && at_start) {
        more = 1;
        break;
      }
      if (c == '*') {
        ++r;
        while (*r) *out++ = *r++;
        break;
      }
      if (c == '\\' && path_is_separator(start, static_cast<int32_t>(r - start)) && r[1] != '\0') {
        *out++ = r[1];
        r += 2;
        continue;
      }
    }
    *out++ = c;
    ++r;
  }
  // 5. Trailing blanks dropped; the value is terminated in place (an "@"
  // that ends it stays where it is, after the blank that came before it).
  while (out > v && is_blank(out[-1])) --out;
  if (out == r && *r == '@') {
    *value = g_empty;
  } else {
    *out = '\0';
    *value = v;
  }
  *cursor = r;
  if (more && *r == '\0') more = 0;
  return more;
}

bool INI_INCLUDES::enter(const std::string& name, std::string* data) {
  if (static_cast<int>(chain.size()) >= INI_AT_DEPTH_MAX) {
    loggw_put(LOGGW_DEFAULT, 0, "settings file %s nested too deeply: skipped", name.c_str());
    return false;
  }
  const std::string identity = file_identity(name);
  for (const std::string& open : chain) {
    if (open == identity) {
      loggw_put(LOGGW_DEFAULT, 0, "settings file %s skipped: it is being read already", name.c_str());
      return false;
    }
  }
  if (includes >= INI_AT_INCLUDES_MAX) {
    if (!capped)
      loggw_put(LOGGW_DEFAULT, 0, "settings file %s skipped: more than %d includes in one settings text",
                name.c_str(), INI_AT_INCLUDES_MAX);
    capped = true;
    return false;
  }
  ++includes;
  if (data) {
    const INI_READ r = ini_read_whole(name.c_str(), INI_AT_FILE_MAX, data);
    if (r == INI_READ::too_big)
      loggw_put(LOGGW_DEFAULT, 0, "settings file %s is larger than %lld bytes: skipped", name.c_str(),
                static_cast<long long>(INI_AT_FILE_MAX));
    if (r != INI_READ::ok) return false;
  }
  chain.push_back(identity);
  return true;
}
