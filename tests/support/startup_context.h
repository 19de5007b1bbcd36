// The tables quarn's start-up installs, once per process, for every test
// program; and a run-time override of a logical name in a context, stored
// as the run-time settings store it.
#pragma once

#include <cstdint>
#include <string>

#include "gui/frame/startup.h"
#include "quarn_layers.h"
#include "rt/run/gctx.h"
#include "settings/lognames.h"

// Every table as quarn's start-up fills it (the same function, with the
// layers' list of quarn's entry point), once per process, before a rig
// installs its own entries over them. Every test program runs it before
// its first test (startup_tables_env.cpp).
inline void startup_tables_install() {
  static const bool installed = [] {
    startup_services_install(quarn_layers());
    return true;
  }();
  (void)installed;
}

inline void name_override(GCTX& ctx, const std::string& name, const std::string& value) {
  const std::string key = std::string(LOGNAMES_OVERRIDE_PREFIX) + name;
  ctx.overrides.set(key.c_str(), static_cast<int32_t>(value.size()), value.data(), 'A', 0, 0, 1);
}
