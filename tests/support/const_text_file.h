// A constant file of the test's own texts, written by the constant file's
// writer and loaded through the real road (the repository's const_file_load
// of a file on disk named by setting 86, its texts served to the
// foundation by const_services_install). The header keeps the running
// language letter and case tables. set() writes and loads the file again;
// a nested object loads its own file in place of the outer one until it
// ends. The object unloads and removes its file.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/text/char_tables.h"
#include "base/text/local_lib.h"
#include "const_builder/const_writer.h"
#include "repository/const_file.h"
#include "settings/env_context.h"
#include "support/settings_rig.h"

class CONST_TEXT_FILE {
 public:
  CONST_TEXT_FILE() : outer_(active()) {
    static std::atomic<int> serial{0};
    path_ = "/tmp/quarn_texts_" + std::to_string(::getpid()) + "_" + std::to_string(serial++) + ".con";
    active() = this;
    const_services_install();
    load();
  }
  ~CONST_TEXT_FILE() {
    const_file_unload();
    std::remove(path_.c_str());
    active() = outer_;
    if (outer_) outer_->load();
  }
  CONST_TEXT_FILE(const CONST_TEXT_FILE&) = delete;
  CONST_TEXT_FILE& operator=(const CONST_TEXT_FILE&) = delete;

  CONST_TEXT_FILE& set(int number, const std::string& text) {
    texts_[number] = text;
    load();
    return *this;
  }

 private:
  static CONST_TEXT_FILE*& active() {
    static CONST_TEXT_FILE* current = nullptr;
    return current;
  }
  // Writes the file and loads it in place of the one loaded before.
  void load() {
    const_file_unload();
    CONST_CONTENTS c;
    c.language = local_language_letter();
    std::memcpy(c.upper, case_table_upper(), sizeof c.upper);
    std::memcpy(c.lower, case_table_lower(), sizeof c.lower);
    c.texts = texts_;
    std::string error;
    const std::vector<uint8_t> bytes = const_file_bytes(c, &error);
    ASSERT_FALSE(bytes.empty()) << error;
    std::FILE* f = std::fopen(path_.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    ASSERT_TRUE(std::fclose(f) == 0 && written);
    // The constant file's setting names the file for the load only, in the
    // record that answers for the thread.
    std::optional<SETTINGS_RIG> naming;
    if (ENV_RECORD* bound = env_current())
      naming.emplace(*bound);
    else
      naming.emplace();
    naming->set(86, path_);
    ASSERT_EQ(const_file_load(), 1);
  }

  CONST_TEXT_FILE* outer_;
  std::string path_;
  std::map<int32_t, std::string> texts_;
};
