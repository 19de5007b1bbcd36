// The INI layer's lines for tests of the settings tables, filled through
// the layer itself: keys written as the engine writes them (file lines or
// command-line override lines), or a whole file's text written into a
// scratch folder, chosen as the INI file and read by the layer's open.
// The layer starts and ends the scope reset (no lines, no file chosen).
// Header-only, since it needs the settings library that the tests using it
// link.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "settings/ini/ini_file.h"

class INI_LINES_SCOPE {
 public:
  INI_LINES_SCOPE() { ini_reset(); }
  ~INI_LINES_SCOPE() {
    ini_reset();
    if (!dir_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(dir_, ec);
    }
  }
  INI_LINES_SCOPE(const INI_LINES_SCOPE&) = delete;
  INI_LINES_SCOPE& operator=(const INI_LINES_SCOPE&) = delete;

  INI_LINES_SCOPE& file_line(const std::string& section, const std::string& key, const std::string& value) {
    ini_write(section.c_str(), key.c_str(), value.data(), static_cast<int32_t>(value.size()), 0);
    return *this;
  }
  // Replaces the lines by those of a file of this text, read from disk by
  // the layer's open (duplicate keys stay, as a hand-edited file may hold
  // them).
  INI_LINES_SCOPE& file_text(const std::string& text) {
    if (dir_.empty()) {
      char templ[] = "/tmp/quarn_ini_XXXXXX";
      if (char* made = ::mkdtemp(templ)) dir_ = made;
    }
    const std::string path = dir_ + "/QUARN.INI";
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
      std::fwrite(text.data(), 1, text.size(), f);
      std::fclose(f);
    }
    ini_reset();
    std::string option = "/INI=" + path;
    std::vector<char> command(option.begin(), option.end());
    command.push_back('\0');
    ini_take_file_option(command.data());
    ini_open(0);
    return *this;
  }
  INI_LINES_SCOPE& override_line(const std::string& section, const std::string& key, const std::string& value) {
    ini_write(section.c_str(), key.c_str(), value.data(), static_cast<int32_t>(value.size()), 1);
    return *this;
  }

 private:
  std::string dir_;
};
