// A constant file of the test's own action table, loaded through the real
// road (const_file_load of a file on disk): a header with no texts, menus
// or dialogs (the running language letter and case tables), blank
// state names and the 426 rows of 24 bytes the test gives. load() writes
// and loads it again after every change; the object unloads and removes it.
#pragma once

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/text/char_tables.h"
#include "base/text/local_lib.h"
#include "repository/const_file.h"
#include "support/const_file_named.h"

class CONST_ACTION_FILE {
 public:
  CONST_ACTION_FILE() {
    static std::atomic<int> serial{0};
    path_ = "/tmp/quarn_actions_" + std::to_string(::getpid()) + "_" + std::to_string(serial++) + ".con";
  }
  ~CONST_ACTION_FILE() {
    if (loaded_) const_file_unload();
    std::remove(path_.c_str());
  }
  CONST_ACTION_FILE(const CONST_ACTION_FILE&) = delete;
  CONST_ACTION_FILE& operator=(const CONST_ACTION_FILE&) = delete;

  // Writes the table (CONST_ACTION_TABLE_SIZE bytes) and loads the file in
  // place of the one loaded before; false when either failed.
  bool load(const std::vector<uint8_t>& table) {
    if (table.size() != CONST_ACTION_TABLE_SIZE) return false;
    if (loaded_) const_file_unload();
    loaded_ = false;
    std::vector<uint8_t> image(CONST_HEADER_SIZE, 0);
    put32(image, 0, CONST_FILE_VERSION);
    put32(image, CONST_OFF_LANGUAGE, static_cast<uint8_t>(local_language_letter()));
    std::memcpy(image.data() + CONST_OFF_UPPER, case_table_upper(), 256);
    std::memcpy(image.data() + CONST_OFF_LOWER, case_table_lower(), 256);
    image.resize(CONST_HEADER_SIZE + CONST_STATE_TABLE_SIZE, ' ');
    image.insert(image.end(), table.begin(), table.end());
    std::FILE* f = std::fopen(path_.c_str(), "wb");
    if (!f) return false;
    const bool written = std::fwrite(image.data(), 1, image.size(), f) == image.size();
    if (std::fclose(f) != 0 || !written) return false;
    // The constant file's setting (86) names the file for the load only.
    loaded_ = const_file_load_named(path_);
    return loaded_;
  }

 private:
  static void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
  }

  std::string path_;
  bool loaded_ = false;
};
