/*
 * Serves INI section walks from lines kept in memory by the latest live FAKE_INI.
 * ini_section_first takes a snapshot of one section, override lines ahead of file lines, and hands
 * out its first entry; ini_section_next goes on from the shared position and ignores its section
 * argument. One walk runs at a time, since a new first call discards the previous snapshot.
 */
#include "support/fake_ini.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

#include "settings/ini_file.h"

namespace {

FAKE_INI* g_ini = nullptr;

// Returns the number of value bytes copied, 0 at the end of the walk. A longer value is cut at
// length; a shorter one is padded with spaces, without a terminator.
int32_t fill(char* key, int32_t key_room, char* value, int32_t length) {
  if (!g_ini || g_ini->position >= g_ini->walk.size()) return 0;
  const auto& [k, v] = g_ini->walk[g_ini->position++];
  std::memset(value, ' ', static_cast<std::size_t>(length));
  std::size_t n = std::min(v.size(), static_cast<std::size_t>(length));
  std::memcpy(value, v.data(), n);
  std::string key_text = k;
  while (!key_text.empty() && key_text.back() == ' ') key_text.pop_back();
  std::size_t kn = std::min(key_text.size(), static_cast<std::size_t>(key_room - 1));
  std::memcpy(key, key_text.data(), kn);
  key[kn] = '\0';
  return static_cast<int32_t>(n);
}

}  // namespace

FAKE_INI::FAKE_INI() : previous_(g_ini) { g_ini = this; }
FAKE_INI::~FAKE_INI() { g_ini = previous_; }

FAKE_INI& FAKE_INI::file_line(const std::string& section, const std::string& key, const std::string& value) {
  lines.push_back({section, key, value, false});
  return *this;
}

FAKE_INI& FAKE_INI::override_line(const std::string& section, const std::string& key, const std::string& value) {
  lines.push_back({section, key, value, true});
  return *this;
}

int32_t ini_section_first(const char* section, char* key, int32_t key_room, char* value, int32_t length) {
  if (!g_ini) return 0;
  g_ini->walk.clear();
  g_ini->position = 0;
  std::size_t overrides = 0;
  for (int pass = 0; pass < 2; ++pass) {
    // Only override entries hide file lines, so duplicate keys within the file lines all stay.
    if (pass == 1) overrides = g_ini->walk.size();
    for (const auto& line : g_ini->lines) {
      if (line.override_line != (pass == 0) || strcasecmp(line.section.c_str(), section) != 0) continue;
      if (line.value.empty()) continue;  // lines with nothing after "=" are skipped
      bool hidden = false;
      for (std::size_t i = 0; pass == 1 && i < overrides; ++i)
        if (strcasecmp(g_ini->walk[i].first.c_str(), line.key.c_str()) == 0) hidden = true;
      if (!hidden) g_ini->walk.emplace_back(line.key, line.value);
    }
  }
  return fill(key, key_room, value, length);
}

int32_t ini_section_next(const char*, char* key, int32_t key_room, char* value, int32_t length) {
  return fill(key, key_room, value, length);
}
