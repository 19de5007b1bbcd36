// A constant file of the test's own numbered texts: written by the
// constant-file writer of tools/ into a scratch file and loaded through the
// real settings and const_file_load (const_file_named.h), the constant
// file's text services installed as the start-up installs them; set()
// writes and loads it again. Optionally it carries an action table of 426 rows of 24
// bytes (an event rig's). The object unloads and removes it.
#pragma once

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "const_builder/const_writer.h"
#include "repository/const_file.h"
#include "support/const_file_named.h"

class CONST_TEXTS_FILE {
 public:
  CONST_TEXTS_FILE() {
    static std::atomic<int> serial{0};
    path_ = "/tmp/quarn_texts_" + std::to_string(::getpid()) + "_" + std::to_string(serial++) + ".con";
  }
  ~CONST_TEXTS_FILE() {
    if (loaded_) const_file_unload();
    std::remove(path_.c_str());
  }
  CONST_TEXTS_FILE(const CONST_TEXTS_FILE&) = delete;
  CONST_TEXTS_FILE& operator=(const CONST_TEXTS_FILE&) = delete;

  // Text n, the file written and loaded again.
  CONST_TEXTS_FILE& set(int32_t n, const std::string& text) {
    contents_.texts[n] = text;
    load();
    return *this;
  }
  // Texts by number, the file written and loaded again once.
  CONST_TEXTS_FILE& set(const std::map<int32_t, std::string>& texts) {
    for (const auto& [n, text] : texts) contents_.texts[n] = text;
    load();
    return *this;
  }
  // The action table the file carries from now on (CONST_ACTION_TABLE_SIZE
  // bytes), the file written and loaded again.
  void actions(const std::vector<uint8_t>& table) {
    actions_ = table;
    load();
  }
  bool loaded() const { return loaded_; }

 private:
  void load() {
    if (loaded_) const_file_unload();
    loaded_ = false;
    std::string error;
    std::vector<uint8_t> image = const_file_bytes(contents_, &error);
    if (image.empty()) return;
    if (actions_.size() == CONST_ACTION_TABLE_SIZE &&
        image.size() >= CONST_HEADER_SIZE + CONST_STATE_TABLE_SIZE + CONST_ACTION_TABLE_SIZE)
      std::memcpy(image.data() + CONST_HEADER_SIZE + CONST_STATE_TABLE_SIZE, actions_.data(), actions_.size());
    std::FILE* f = std::fopen(path_.c_str(), "wb");
    if (!f) return;
    const bool written = std::fwrite(image.data(), 1, image.size(), f) == image.size();
    if (std::fclose(f) != 0 || !written) return;
    const_services_install();
    loaded_ = const_file_load_at(path_);
  }

  std::string path_;
  CONST_CONTENTS contents_;
  std::vector<uint8_t> actions_;
  bool loaded_ = false;
};
