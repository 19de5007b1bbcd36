// The data set of a description: rows for every data file that asks for
// them, generated from the description's seed (the same seed gives the same
// rows on every machine), written into an SQLite database file with the
// tables and indexes the embedded DBMS makes for the definitions.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "app_builder/app_desc.h"

// One generated value: a text, a whole number or a number with decimals.
using DATA_VALUE = std::variant<std::string, int64_t, double>;

struct DATA_TABLE {
  int32_t file = 0;                           // data-file id
  std::vector<std::vector<DATA_VALUE>> rows;  // one value per field
};

// The rows of every data file with rows, in description order (a file's
// "ref" fields draw from the files before it).
std::vector<DATA_TABLE> app_data_generate(const APP_DESC& desc);

// Writes the tables into a new SQLite file at path (an existing file is
// replaced only when the whole set was written). Empty on success, else a
// message.
std::string app_data_write_sqlite(const APP_DESC& desc, const std::vector<DATA_TABLE>& tables,
                                  const std::string& path);
