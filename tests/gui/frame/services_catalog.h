// The catalog of every services table (services_catalog.cpp, written by
// scripts/services-catalog) and the read-back of what is installed now.
#pragma once

#include <string>
#include <vector>

struct SERVICES_ENTRY {
  const char* table;   // "FATAL_SERVICES"
  const char* header;  // under src/
  std::string entry;   // "app_close", "step[3]"
  bool filled;
};

// The number of tables in the catalog.
extern const int SERVICES_TABLE_COUNT;

// Every entry of every table as installed now. Each table is read by
// installing an empty one and putting the previous one back: call it only
// while no other thread runs.
std::vector<SERVICES_ENTRY> services_read_back();
