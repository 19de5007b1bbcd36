// The temporary tables of a context's sorts and direct-SQL result sets: at
// most 23 at a time. A name is made of the process id, a per-process
// counter and a random part, so that no other process or earlier table
// holds it; the table is created exclusively under it (a name that exists
// is drawn again), and a table whose fill failed is dropped at once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class FM_CTX;
struct FM_OPEN_FILE;

inline constexpr int32_t TEMP_TABLES_MAX = 23;

class TEMP_TABLES {
 public:
  // Creates a table exclusively under a new name: create answers 0 when it
  // made the table, 1 when the name exists (another name is drawn), any
  // other value when it failed. The name, or empty when the limit is
  // reached (nothing is created or registered then) or creating failed.
  using CREATE = int (*)(const std::string& name, void* arg);
  std::string create(CREATE create, void* arg);
  // Drops one table (drop is called with its name) and forgets it.
  using DROP = void (*)(const std::string& name, void* arg);
  void drop(const std::string& name, DROP drop, void* arg);
  // Drops every table (at task end).
  void drop_all(DROP drop, void* arg);
  int32_t count() const { return static_cast<int32_t>(names_.size()); }
  const std::vector<std::string>& names() const { return names_; }

  // A new name: "QTMP" pid "_" counter "_" 8 random hex digits.
  static std::string name_make();

 private:
  std::vector<std::string> names_;
};

// The data layer's side of TEMP_TABLES for a table of ofr's definition:
// create (arg a TEMP_TABLE_FILE) answers 1 for a name that exists, else
// opens the data file under it, which makes the table (0, or 2 with the
// status kept); drop deletes the table.
struct TEMP_TABLE_FILE {
  FM_CTX* fm = nullptr;
  FM_OPEN_FILE* ofr = nullptr;
  int32_t status = 0;
};
int temp_table_file_create(const std::string& name, void* arg);
void temp_table_file_drop(const std::string& name, void* arg);
