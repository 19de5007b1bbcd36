// A constant file of the test's own texts, loaded through the real road:
// the writer's binary form of the texts (tools/const_builder) in a scratch
// file, read by const_file_load from the constant-file setting (86) of an
// environment record, and the file's answers to the constant-text hook
// installed as the start-up installs them. The texts of data/constants lie
// under the test's own when it starts from them (without their menus and
// dialogs); the file may carry an action table (an event rig's). set() and
// actions() only record: load() writes and loads the file again. The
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
#include "support/const_file_named.h"

class CONST_TEXTS_FILE {
 public:
  static constexpr int SETTING_CONST_FILE = 86;

  // sources: the folder of the authored texts (data/constants), or empty.
  explicit CONST_TEXTS_FILE(const std::string& sources = std::string()) {
    static std::atomic<int> serial{0};
    path_ = "/tmp/quarn_texts_" + std::to_string(::getpid()) + "_" + std::to_string(serial++) + ".con";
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
  CONST_TEXTS_FILE& set(const std::map<int32_t, std::string>& texts) {
    for (const auto& [n, text] : texts) contents.texts[n] = text;
    return *this;
  }
  // The action table the file carries (CONST_ACTION_TABLE_SIZE bytes).
  CONST_TEXTS_FILE& actions(const std::vector<uint8_t>& table) {
    actions_ = table;
    return *this;
  }

  // Writes the file and loads it in place of the one loaded before, named
  // for the load only in the record that answers for the calling thread
  // (a scratch one when none does); false when either failed (error says
  // why a write failed).
  bool load() {
    if (!write()) return false;
    loaded_ = const_file_load_at(path_);
    return loaded_;
  }
  // Exactly these texts (number -> text), written and loaded.
  bool load(const std::map<int32_t, std::string>& texts) {
    contents.texts = texts;
    return load();
  }
  // The same, the file named by env's constant-file setting from now on.
  bool load(ENV_RECORD& env) {
    if (!write()) return false;
    env.runtime.set_str(SETTING_CONST_FILE, path_.c_str());
    env.resolve(SETTING_CONST_FILE);
    loaded_ = const_file_load() == 1;
    return loaded_;
  }
  bool loaded() const { return loaded_; }
  // Unloads the file, for a test whose own constant file takes its place.
  void unload() {
    if (loaded_) const_file_unload();
    loaded_ = false;
  }

  CONST_CONTENTS contents;
  std::string error;

 private:
  bool write() {
    if (loaded_) const_file_unload();
    loaded_ = false;
    std::vector<uint8_t> image = const_file_bytes(contents, &error);
    if (image.empty()) return false;
    if (actions_.size() == CONST_ACTION_TABLE_SIZE &&
        image.size() >= CONST_HEADER_SIZE + CONST_STATE_TABLE_SIZE + CONST_ACTION_TABLE_SIZE)
      std::memcpy(image.data() + CONST_HEADER_SIZE + CONST_STATE_TABLE_SIZE, actions_.data(), actions_.size());
    std::FILE* f = std::fopen(path_.c_str(), "wb");
    if (!f) {
      error = "cannot write " + path_;
      return false;
    }
    const bool written = std::fwrite(image.data(), 1, image.size(), f) == image.size();
    if (std::fclose(f) != 0 || !written) {
      error = "cannot write " + path_;
      return false;
    }
    return true;
  }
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
  std::vector<uint8_t> actions_;
  bool loaded_ = false;
};
