// INI lines for tests of the settings tables: fills the INI layer's own
// in-memory lines (file lines or command-line override lines) without a
// file, and clears them again when it goes. Header-only, since it needs the
// settings library that the tests using it link.
#pragma once

#include <cstdint>
#include <string>

#include "settings/ini/ini_file.h"

class FAKE_INI {
 public:
  FAKE_INI() { ini_reset(); }
  ~FAKE_INI() { ini_reset(); }
  FAKE_INI(const FAKE_INI&) = delete;
  FAKE_INI& operator=(const FAKE_INI&) = delete;

  FAKE_INI& file_line(const std::string& section, const std::string& key, const std::string& value) {
    ini_write(section.c_str(), key.c_str(), value.data(), static_cast<int32_t>(value.size()), 0);
    return *this;
  }
  // Replaces the file lines by the lines of a file's text, as read from disk
  // (duplicate keys stay, as a hand-edited file may hold them).
  FAKE_INI& file_text(const std::string& text) {
    ini_lines_parse(const_cast<INI_LINES*>(ini_file_lines()), text.data(), static_cast<int64_t>(text.size()));
    return *this;
  }
  FAKE_INI& override_line(const std::string& section, const std::string& key, const std::string& value) {
    ini_write(section.c_str(), key.c_str(), value.data(), static_cast<int32_t>(value.size()), 1);
    return *this;
  }
};
