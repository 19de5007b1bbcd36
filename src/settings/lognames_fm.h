// What the logical names and the environment record's file opener ask of the
// data access layer above them: its file-name resolution, existence test,
// I/O open and move. Installed whole by fm_lower_services_install before any
// thread starts; lognames_fm_services_set returns the previous table.
#pragma once

#include <cstdint>

class GCTX;

struct LOGNAMES_FM_SERVICES {
  // db_file_path: the name (at most 260 characters) with its logical names
  // translated into path (LOGNAMES_PATH_SIZE + 1 bytes), a leading "("
  // database ")" split off into database (LOGNAMES_PATH_SIZE bytes;
  // "DEFAULT" without one) and the offset of the file part in path.
  void (*db_file_path)(const char* name, char* path, int32_t* file_part, char* database, int flag) = nullptr;
  // fm_file_op kind 5: 0 when the file exists, 3 when it does not.
  int (*file_exists)(const char* path) = nullptr;
  // io_file_open of the context's I/O file layer: 0 or its error code.
  int (*io_file_open)(GCTX* context, int32_t* handle, const char* name, char access, char share, char kind,
                      char flag) = nullptr;
  // fm_file_move: the source moved onto the target, 0 or an error code.
  int (*file_move)(const char* source, const char* target) = nullptr;
};
LOGNAMES_FM_SERVICES lognames_fm_services_set(const LOGNAMES_FM_SERVICES& services);
const LOGNAMES_FM_SERVICES& lognames_fm_services();
