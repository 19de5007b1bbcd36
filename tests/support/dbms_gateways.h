// The data layer's DBMS table over the built gateway modules for the
// object's lifetime: each DBMS index given names its module (a key of
// "QUARN_GATEWAYS" as an override line of the INI layer), the gateway folder
// is the build's, and the table is built at the start and released at the
// end. One module per index: a module named twice is one entry.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "fm/gw/dbms_table.h"
#include "fm/gw/driver_locate.h"
#include "settings/ini/ini_file.h"

#ifndef QUARN_GW_DIR
#error "the test needs QUARN_GW_DIR (the folder of the built gateway modules)"
#endif

class DBMS_GATEWAYS {
 public:
  // Pairs of a 0-based DBMS index and its module's name ("QNMEM").
  explicit DBMS_GATEWAYS(std::initializer_list<std::pair<int32_t, const char*>> modules) {
    for (const auto& [index, name] : modules) {
      char key[16];
      gw_key(DRIVER_DBMS, index + 1, key);
      keys_.emplace_back(key);
      ini_write(GATEWAYS_SECTION, key, name, static_cast<int32_t>(std::strlen(name)), 1);
    }
    gw_folder_set(QUARN_GW_DIR);
    gw_cache_init();
    dbms_table_init();
  }
  ~DBMS_GATEWAYS() {
    int32_t words[2] = {0, 0};
    dbms_table_release(words, 0);
    gw_cache_free();
    gw_folder_set("");
    for (const std::string& key : keys_) ini_write(GATEWAYS_SECTION, key.c_str(), "", 0, 1);
  }
  DBMS_GATEWAYS(const DBMS_GATEWAYS&) = delete;
  DBMS_GATEWAYS& operator=(const DBMS_GATEWAYS&) = delete;

  // The settings members of DBMS table slot 1 to 30 (index + 1), or null
  // for a slot without a loaded gateway.
  static DBMS_SETTINGS* slot(int n) { return dbms_settings_slot(n); }

 private:
  std::vector<std::string> keys_;
};
