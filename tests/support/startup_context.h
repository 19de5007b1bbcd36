// The tables the start-up installs (the engine's services and the
// integration layer's), once per process, for tests over a real context;
// and a run-time override of a logical name in a context, stored as the
// run-time settings store it.
#pragma once

#include <cstdint>
#include <string>

#include "integration/auto/com_builtins.h"
#include "integration/java/java_bridge.h"
#include "integration/mail/mail_session.h"
#include "rt/run/gctx.h"
#include "rt/services_install.h"
#include "settings/lognames.h"
#include "support/fm_messages.h"

// Before a rig installs its own entries over them. The integration
// layer's installers run as the engine's start-up runs them, after the
// engine's services: a task's start and close reach the automation layer
// through its table. The data layer's recorded messages of a test in
// progress go on over the installed table, and its end leaves that table
// for the tests after it.
inline void startup_tables_install() {
  static const bool installed = [] {
    engine_services_install();
    automation_services_install();
    mail_services_install();
    java_services_install();
    if (FM_TEST_MESSAGES* messages = FM_TEST_MESSAGES::instance()) messages->take_installed();
    return true;
  }();
  (void)installed;
}

inline void name_override(GCTX& ctx, const std::string& name, const std::string& value) {
  const std::string key = std::string(LOGNAMES_OVERRIDE_PREFIX) + name;
  ctx.overrides.set(key.c_str(), static_cast<int32_t>(value.size()), value.data(), 'A', 0, 0, 1);
}
