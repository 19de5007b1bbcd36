// The settings layer's environment record as the process's main record,
// with the numbered settings a bench runs under: the foundation reads them
// through the settings layer's own entries, as in the engine.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "settings/env_context.h"
#include "settings/env_record.h"

inline void bench_settings(const std::vector<std::pair<int, std::string>>& texts,
                           const std::vector<std::pair<int, int32_t>>& numbers = {}) {
  static ENV_RECORD* const record = [] {
    auto* r = new ENV_RECORD;
    r->load();
    return r;
  }();
  for (const auto& [n, v] : texts) record->top.set_str(n, v.c_str());
  for (const auto& [n, v] : numbers) record->top.set_int(n, v);
  record->rebind_settings();
  env_main_set(record);
}
