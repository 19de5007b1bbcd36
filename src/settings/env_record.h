// The environment record of one runtime context: the part that the logical
// names use. The logon block, the settings layers, the key fields of the
// environment sections and the tables of services and printers belong to
// the record as well and are added with the record's load and save.
#pragma once

#include <cstdint>

class GCTX;

// Section of the logical names in the INI file.
inline constexpr const char* LOGNAMES_SECTION = "QUARN_LOGICAL_NAMES";
// Room of the key and value buffers of the table's load (1023 characters).
inline constexpr int32_t LOGNAMES_LOAD_ROOM = 1024;

// One logical name: owned NUL-terminated texts (memory blocks).
struct LOGNAME_ENTRY {
  char* name;
  char* value;
};

class ENV_RECORD {
 public:
  explicit ENV_RECORD(GCTX* owner = nullptr) : owner(owner) {}
  ~ENV_RECORD() { free_logical_names(); }
  ENV_RECORD(const ENV_RECORD&) = delete;
  ENV_RECORD& operator=(const ENV_RECORD&) = delete;

  // Frees the table, then fills it from the section "QUARN_LOGICAL_NAMES"
  // (override lines first, then file lines), in ascending order of name
  // without regard to case; of names equal without regard to case the first
  // is kept. The caller holds the INI file open and the INI lock.
  void load_logical_names();
  // Frees every name and value and the array; count 0.
  void free_logical_names();
  // Replaces the table by copies of the source's entries, in their order.
  void copy_logical_names(const ENV_RECORD& source);

  // Opens a configuration text file through the I/O file layer of the
  // owning context. The name's logical names are translated and a leading
  // "(" database ")" selects its database: an empty name or a database
  // other than "DEFAULT" gives 3. A name under which no file exists, whose
  // file part holds no folder, is opened in the engine's folder. The I/O
  // layer's code (0 when opened) is returned.
  int text_file_open(int32_t* handle, const char* name, char access, char share, char kind, char flag);

  GCTX* owner;                         // the owning context
  int32_t special_conv_add_slash = 0;  // "SpecialConvAddSlash" of "QUARN_SPECIALS"

  // The logical-name table (the record's last two fields). Sorted, no two
  // names equal without regard to case; once loaded an empty table is an
  // allocated array of no entries.
  LOGNAME_ENTRY* logical_names = nullptr;
  int32_t logical_name_count = 0;
};
