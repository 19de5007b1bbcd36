// A constant file of the test's own texts, loaded through the real road:
// written by the constant file's writer (tools/const_builder) into a scratch
// file, named by the setting "ConstFile" (CONST_FILE_SETTING) and loaded by
// const_file_load, with the reader installed as the foundation's text
// provider. The object unloads the file and removes it.
#pragma once

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "const_builder/const_writer.h"
#include "repository/const_file.h"
#include "support/const_file_setting.h"

class CONST_TEXT_FILE {
 public:
  CONST_TEXT_FILE() {
    static std::atomic<int> serial{0};
    path_ = "/tmp/quarn_texts_" + std::to_string(::getpid()) + "_" + std::to_string(serial++) + ".con";
  }
  ~CONST_TEXT_FILE() {
    if (loaded_) const_file_unload();
    std::remove(path_.c_str());
  }
  CONST_TEXT_FILE(const CONST_TEXT_FILE&) = delete;
  CONST_TEXT_FILE& operator=(const CONST_TEXT_FILE&) = delete;

  // Writes a file of these texts (number -> text) and loads it in place of
  // the one loaded before; false when either failed.
  bool load(const std::map<int32_t, std::string>& texts) {
    if (loaded_) const_file_unload();
    loaded_ = false;
    CONST_CONTENTS c;
    c.texts = texts;
    std::string error;
    const std::vector<uint8_t> bytes = const_file_bytes(c, &error);
    if (bytes.empty()) return false;
    std::FILE* f = std::fopen(path_.c_str(), "wb");
    if (!f) return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (std::fclose(f) != 0 || !written) return false;
    const_services_install();
    CONST_FILE_SETTING setting(path_);
    loaded_ = const_file_load() == 1;
    return loaded_;
  }

 private:
  std::string path_;
  bool loaded_ = false;
};
