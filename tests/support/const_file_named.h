// The engine's constant file loaded from a given path through the real
// settings: the path is set as the constant-file setting (86) on the
// runtime layer of the environment record that answers for the calling
// thread (a scratch record bound for the load when none does), the file is
// loaded by const_file_load and the setting is put back.
// const_file_load_named loads it beside what is loaded; const_file_load_at
// unloads a constant file loaded before first.
#pragma once

#include <memory>
#include <string>

#include "repository/const_file.h"
#include "settings/env_context.h"
#include "settings/env_record.h"

inline bool const_file_load_named(const std::string& path) {
  constexpr int kConstFileSetting = 86;
  std::unique_ptr<ENV_RECORD> scratch;
  ENV_RECORD* rec = env_current() ? env_current() : env_main();
  if (!rec) {
    scratch = std::make_unique<ENV_RECORD>();
    rec = scratch.get();
  }
  ENV_BINDING binding(rec);
  const bool had = rec->runtime.is_set(kConstFileSetting);
  const std::string kept = had ? rec->runtime.get_str(kConstFileSetting) : "";
  rec->runtime.set_str(kConstFileSetting, path.c_str());
  rec->resolve(kConstFileSetting);
  const bool loaded = const_file_load() == 1;
  if (had) {
    rec->runtime.set_str(kConstFileSetting, kept.c_str());
  } else {
    rec->runtime.clear(kConstFileSetting);
  }
  rec->resolve(kConstFileSetting);
  return loaded;
}

inline bool const_file_load_at(const std::string& path) {
  for (int n = 0; n < 64 && const_file_loaded(); ++n) const_file_unload();
  return const_file_load_named(path);
}
