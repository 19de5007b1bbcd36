// The engine's data layer for the data-source tests: the gateway module of
// DBMS index 4 and the in-memory gateway, the record cycle, a fresh folder.
#pragma once

#include <string>

#include "fm/fm_services.h"
#include "support/sql_gw_fixture.h"

struct DSRC_ENGINE {
  TEMP_FOLDER dir;
  ENV_INI_FILE ini;
  FM_MODEL_DEFAULTS defaults;
  FM_TEST_ENV env;
  FM_TEST_MESSAGES messages;
  // more: further lines of the gateway section and further sections.
  explicit DSRC_ENGINE(const char* module, const std::string& more = std::string())
      : ini(std::string("[QUARN_GATEWAYS]\nQNDB04=") + module + "\nQNDB21=QNMEM\n" + more) {
    ini_open(0);
    gw_folder_set(QUARN_GW_DIR);
    gw_cache_init();
  }
  ~DSRC_ENGINE() {
    gw_cache_free();
    gw_folder_set("");
    ini_close();
  }
  DSRC_ENGINE(const DSRC_ENGINE&) = delete;
  DSRC_ENGINE& operator=(const DSRC_ENGINE&) = delete;
};
