// The settings layer's own environment record as the main record of a
// foundation test, for the object's lifetime (a nested one hides the outer
// one until it ends; the settings layer's services stay installed once the
// first one is made); or, made over a record in use (a context's, which
// answers for the thread bound to it), the settings the test gives that
// record, its numbered ones taken away at the end.
//
// The main record is loaded as from an INI file without keys. Numbered
// settings are set in the record's top layer; values of keys the record
// keeps are its key fields (`rec.k`, owned texts through text(),
// process-wide fields through global(), which puts the old value back at
// the end); values of keys it does not keep are override lines of the INI
// layer's "QUARN_ENV" section, removed at the end.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/core/memory.h"
#include "settings/env_context.h"
#include "settings/env_fields.h"
#include "settings/env_record.h"
#include "settings/ini/ini_file.h"

class SETTINGS_RIG {
 public:
  SETTINGS_RIG() : rec(own_), outer_(env_main()), main_(true) {
    rec.load();
    env_main_set(&rec);
  }
  explicit SETTINGS_RIG(ENV_RECORD& record) : rec(record), outer_(nullptr), main_(false) {}
  ~SETTINGS_RIG() {
    for (const std::string& key : lines_) ini_write(SECTION, key.c_str(), "", 0, 1);
    for (auto it = globals_.rbegin(); it != globals_.rend(); ++it) *it->first = it->second;
    if (main_) {
      env_main_set(outer_);
      return;
    }
    for (int number : numbers_)
      if (rec.top.is_set(number)) rec.top.clear(number);
    rec.rebind_settings();
  }
  SETTINGS_RIG(const SETTINGS_RIG&) = delete;
  SETTINGS_RIG& operator=(const SETTINGS_RIG&) = delete;

  // A numbered setting as a text (a character setting reads its first one).
  SETTINGS_RIG& set(int number, const std::string& value) {
    rec.top.set_str(number, value.c_str());
    numbers_.push_back(number);
    rec.rebind_settings();
    return *this;
  }
  SETTINGS_RIG& set(int number, int32_t value) {
    rec.top.set_int(number, value);
    numbers_.push_back(number);
    rec.rebind_settings();
    return *this;
  }
  // A key the record does not keep, as the INI layer's override line.
  SETTINGS_RIG& set_value(const std::string& key, const std::string& value) {
    if (env_field_find(key.c_str())) ADD_FAILURE() << key << " is a key field of the record";
    lines_.push_back(key);
    ini_write(SECTION, key.c_str(), value.c_str(), static_cast<int32_t>(value.size()), 1);
    return *this;
  }
  SETTINGS_RIG& clear_value(const std::string& key) {
    ini_write(SECTION, key.c_str(), "", 0, 1);
    return *this;
  }
  // An owned text of the record's key fields.
  SETTINGS_RIG& text(char*& field, const std::string& value) {
    if (field) mem_release(field);
    field = static_cast<char*>(mem_zalloc(static_cast<int32_t>(value.size()) + 1));
    std::memcpy(field, value.data(), value.size());
    rec.base.bind_env();
    return *this;
  }
  // A process-wide key field (env_globals()) for the object's lifetime.
  SETTINGS_RIG& global(int32_t& field, int32_t value) {
    globals_.emplace_back(&field, field);
    field = value;
    return *this;
  }

 private:
  ENV_RECORD own_;

 public:
  ENV_RECORD& rec;

 private:
  static constexpr const char* SECTION = "QUARN_ENV";
  ENV_RECORD* outer_;
  bool main_;
  std::vector<int> numbers_;
  std::vector<std::string> lines_;
  std::vector<std::pair<int32_t*, int32_t>> globals_;
};
