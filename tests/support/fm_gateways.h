// The test gateway modules for a data-layer test: an INI file that names
// them for DBMS index 4 ("QNDB0005") and 5 ("QNDB0006.DLL"), the gateway
// folder they were built into, and a fresh module cache; everything is
// given back at the end of the scope (the DBMS table must be released
// first).
#pragma once

#include <string>

#include "fm/gw/driver_locate.h"
#include "platform/dynlib.h"
#include "settings/ini/ini_file.h"
#include "support/env_ini_file.h"
#include "support/gateway/test_gateway.h"

#ifndef QUARN_TEST_GATEWAY_DIR
#error "the test needs QUARN_TEST_GATEWAY_DIR (the folder of the test gateway modules)"
#endif

inline constexpr int32_t TGW_DBMS = 4;   // libqndb0005.so
inline constexpr int32_t TGW_DBMS2 = 5;  // libqndb0006.so

class FM_TEST_GATEWAYS {
 public:
  explicit FM_TEST_GATEWAYS(const std::string& extra_ini = "")
      : ini_("[QUARN_GATEWAYS]\nQNDB04=QNDB0005\nQNDB05=QNDB0006.DLL\n" + extra_ini) {
    ini_open(0);
    gw_folder_set(QUARN_TEST_GATEWAY_DIR);
    gw_cache_init();
  }
  ~FM_TEST_GATEWAYS() {
    // The modules stay in the process: the next test gets a fresh script.
    for (int32_t i = 0; i < 30; ++i)
      if (auto* module = static_cast<plat::dynlib*>(gw_dbms_module(i)))
        if (auto reset = reinterpret_cast<TGW_RESET_FN>(module->symbol(TGW_RESET_ENTRY, false))) reset();
    gw_cache_free();
    gw_folder_set("");
    ini_close();
  }
  FM_TEST_GATEWAYS(const FM_TEST_GATEWAYS&) = delete;
  FM_TEST_GATEWAYS& operator=(const FM_TEST_GATEWAYS&) = delete;

  // The script and log of the module loaded for a DBMS index, or null.
  static TGW_STATE* state(int32_t index) {
    auto* module = static_cast<plat::dynlib*>(gw_dbms_module(index));
    if (!module) return nullptr;
    auto fn = reinterpret_cast<TGW_STATE_FN>(module->symbol(TGW_STATE_ENTRY));
    return fn ? fn() : nullptr;
  }
  const ENV_INI_FILE& ini() const { return ini_; }

 private:
  ENV_INI_FILE ini_;
};
