// A fake of the INI calls of the language list: sections of ordered
// key/value lines in memory, keys compared without regard to case, with the
// count of opens, closes and flushes. Installed for the language list for
// the fake's lifetime.
#pragma once

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "settings/languages.h"

// One instance may live at a time: the installed hooks reach the object through the static
// instance pointer, which the constructor sets and the destructor clears.
class FAKE_LANG_INI {
 public:
  using LINES = std::vector<std::pair<std::string, std::string>>;
  static inline FAKE_LANG_INI* instance = nullptr;
  std::map<std::string, LINES> sections;
  // open_users is opens minus closes, so it is back at 0 once the calls balance.
  int opens = 0, closes = 0, flushes = 0, open_users = 0;

  FAKE_LANG_INI() {
    instance = this;
    LANG_INI i;
    i.open = [](int) { ++instance->opens; ++instance->open_users; };
    i.close = [] { ++instance->closes; --instance->open_users; };
    i.flush = [] { ++instance->flushes; return 0; };
    // Rewinds the single cursor shared by all sections; section_next must therefore name the same
    // section until the walk ends.
    i.section_first = [](const char* s, char* k, int32_t room, char* v, int32_t len) {
      instance->cursor_ = 0;
      return instance->next(s, k, room, v, len);
    };
    i.section_next = [](const char* s, char* k, int32_t room, char* v, int32_t len) {
      return instance->next(s, k, room, v, len);
    };
    i.write = [](const char* s, const char* k, const char* v, int32_t len, int) {
      // A null value stands for empty text and needs len 0.
      instance->write(s, k, std::string(v ? v : "", static_cast<size_t>(len)));
    };
    // Keys count from 1: index 0 with prefix "Lang" gives "Lang1".
    i.numbered_key = [](char* out, const char* prefix, int index) { std::sprintf(out, "%s%d", prefix, index + 1); };
    previous_ = lang_ini_set(i);
  }
  ~FAKE_LANG_INI() {
    // The earlier hooks go back before instance is cleared, so no installed hook is left using a
    // null pointer.
    lang_ini_set(previous_);
    instance = nullptr;
  }
  FAKE_LANG_INI(const FAKE_LANG_INI&) = delete;
  FAKE_LANG_INI& operator=(const FAKE_LANG_INI&) = delete;

  // Creates the section when it doesn't exist yet.
  LINES& section(const std::string& name) { return sections[name]; }
  // The value of a key, or null.
  const std::string* find(const std::string& s, const std::string& key) {
    for (auto& [k, v] : sections[s])
      if (strcasecmp(k.c_str(), key.c_str()) == 0) return &v;
    return nullptr;
  }
  // An empty value deletes the key. A replaced line keeps its place in the order, a new one goes
  // last.
  void write(const std::string& s, const std::string& key, const std::string& value) {
    LINES& lines = sections[s];
    for (size_t n = 0; n < lines.size(); ++n) {
      if (strcasecmp(lines[n].first.c_str(), key.c_str()) != 0) continue;
      if (value.empty())
        lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(n));
      else
        lines[n] = {key, value};
      return;
    }
    if (!value.empty()) lines.emplace_back(key, value);
  }

 private:
  // Empty values are skipped, so that a return of 0 can mean the end of the section. Values are
  // cut or space-padded to len, without a terminator.
  int32_t next(const char* s, char* k, int32_t room, char* v, int32_t len) {
    LINES& lines = sections[s];
    while (cursor_ < lines.size() && lines[cursor_].second.empty()) ++cursor_;
    if (cursor_ >= lines.size()) return 0;
    const auto& [key, value] = lines[cursor_++];
    std::snprintf(k, static_cast<size_t>(room), "%s", key.c_str());
    std::memset(v, ' ', static_cast<size_t>(len));
    const size_t n = value.size() < static_cast<size_t>(len) ? value.size() : static_cast<size_t>(len);
    std::memcpy(v, value.data(), n);
    return static_cast<int32_t>(n);
  }
  size_t cursor_ = 0;
  LANG_INI previous_;
};
