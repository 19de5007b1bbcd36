// A constant file of the test's own texts: written by the constant file's
// writer (tools/const_builder) into a scratch file and loaded through the
// repository's own road, const_file_load of the file that the context's
// constant-file setting (86) names. The texts of data/constants lie under
// the test's own unless it starts from none (without their menus and
// dialogs). load() writes and loads the file again after a change; the
// object unloads and removes it.
#pragma once

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "const_builder/const_writer.h"
#include "repository/const_file.h"
#include "settings/env_record.h"

class CONST_TEXTS_FILE {
 public:
  static constexpr int SETTING_CONST_FILE = 86;

  // sources: the folder of the authored texts (data/constants), or empty.
  explicit CONST_TEXTS_FILE(const std::string& sources = std::string()) {
    static std::atomic<int> serial{0};
    path_ = "/tmp/quarn_consts_" + std::to_string(::getpid()) + "_" + std::to_string(serial++) + ".con";
    if (!sources.empty()) authored(sources);
  }
  ~CONST_TEXTS_FILE() {
    if (loaded_) const_file_unload();
    std::remove(path_.c_str());
  }
  CONST_TEXTS_FILE(const CONST_TEXTS_FILE&) = delete;
  CONST_TEXTS_FILE& operator=(const CONST_TEXTS_FILE&) = delete;

  CONST_TEXTS_FILE& set(int32_t number, const std::string& text) {
    contents.texts[number] = text;
    return *this;
  }
  // Writes the file and loads it in place of the one loaded before, named
  // by the constant-file setting of env (the calling thread's record);
  // false when either failed (error says why a write failed).
  bool load(ENV_RECORD& env) {
    if (loaded_) const_file_unload();
    loaded_ = false;
    const std::vector<uint8_t> bytes = const_file_bytes(contents, &error);
    if (bytes.empty()) return false;
    std::FILE* f = std::fopen(path_.c_str(), "wb");
    if (!f) return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (std::fclose(f) != 0 || !written) return false;
    env.runtime.set_str(SETTING_CONST_FILE, path_.c_str());
    env.resolve(SETTING_CONST_FILE);
    loaded_ = const_file_load() == 1;
    return loaded_;
  }

  CONST_CONTENTS contents;
  std::string error;

 private:
  // The authored texts, names and case tables of a sources folder (read
  // once per process; menus and dialogs are left out).
  void authored(const std::string& sources) {
    static std::map<std::string, std::unique_ptr<CONST_CONTENTS>> read;
    std::unique_ptr<CONST_CONTENTS>& c = read[sources];
    if (!c) {
      c = std::make_unique<CONST_CONTENTS>();
      if (!const_sources_read(sources, c.get(), &error)) c->texts.clear();
    }
    contents.version = c->version;
    contents.language = c->language;
    std::memcpy(contents.upper, c->upper, sizeof contents.upper);
    std::memcpy(contents.lower, c->lower, sizeof contents.lower);
    contents.texts = c->texts;
    contents.stored = c->stored;
    contents.states = c->states;
    contents.actions = c->actions;
    contents.text_count = c->text_count;
  }

  std::string path_;
  bool loaded_ = false;
};
