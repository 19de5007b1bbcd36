// A constant file of the test's own texts, loaded through the real road: the
// writer's binary form of the texts (tools/const_builder) in a scratch
// file, named by the constant-file setting (86) of the calling thread's
// environment record (the settings layer's own runtime layer) while
// const_file_load reads it, and the file's answers to the constant-text
// hook installed as the start-up installs them. The object unloads and
// removes it.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "const_builder/const_writer.h"
#include "repository/const_file.h"
#include "settings/env_context.h"
#include "settings/env_record.h"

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

  CONST_TEXTS_FILE& set(int32_t number, const std::string& text) {
    contents_.texts[number] = text;
    return *this;
  }
  // Writes the texts and loads the file in place of the one this object
  // loaded before; false when either failed (or no record answers the
  // thread's settings).
  bool load() {
    if (loaded_) const_file_unload();
    loaded_ = false;
    std::string error;
    const std::vector<uint8_t> bytes = const_file_bytes(contents_, &error);
    EXPECT_FALSE(bytes.empty()) << error;
    std::FILE* f = std::fopen(path_.c_str(), "wb");
    if (bytes.empty() || !f) {
      if (f) std::fclose(f);
      return false;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (std::fclose(f) != 0 || !written) return false;
    ENV_RECORD* record = env_current() ? env_current() : env_main();
    if (!record) return false;
    record->runtime.set_str(SETTING_CONST_FILE, path_.c_str());
    record->rebind_settings();
    loaded_ = const_file_load() == 1;
    const_services_install();
    record->runtime.clear(SETTING_CONST_FILE);
    record->rebind_settings();
    return loaded_;
  }

 private:
  static constexpr int SETTING_CONST_FILE = 86;
  CONST_CONTENTS contents_;
  std::string path_;
  bool loaded_ = false;
};
