// The section definitions an environment record holds: lines set at run
// time through the application's INI access, and its service table.
#pragma once

#include <vector>

#include "settings/srv_sections.h"
#include "settings/sys_sections.h"

struct DB_DEF;
class ENV_RECORD;

struct SYSTEM_LINE {
  char* key;
  SYSTEM_DEF def;
};

struct ENV_SECTIONS {
  std::vector<DB_DEF*> databases;
  std::vector<SYSTEM_LINE> systems;
  std::vector<SERVER_DEF*> servers;
  std::vector<SERVICE_DEF> services;       // the service table, sorted by name
  std::vector<SERVICE_DEF*> service_lines;  // set at run time
};

// The record's sections, made on first use when create is set.
ENV_SECTIONS* env_sections(ENV_RECORD* env, bool create);
