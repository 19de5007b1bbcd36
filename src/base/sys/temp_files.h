// The temporary files of a context and the rules that make temporary file
// names unique.
//
// A temporary file is created exclusively (never an existing file), with
// mode 0600, in the folder of the TempPath setting; the set deletes the
// files still open when it is destroyed.
#pragma once

#include <cstdint>

#include "base/sys/file_path.h"
#include "base/sys/file_tbl.h"

class GCTX;

// What the temporary files need of the context layer, which installs it
// whole at start-up (engine_services_install).
struct TEMP_CTX_SERVICES {
  // The context's file table; null without a context (TEMP_FILES::create
  // then fails with 4).
  FILE_TBL* (*file_table)(GCTX* context) = nullptr;
  // The context number (-1 for the default context).
  double (*context_id)(GCTX* context) = nullptr;
  // The context's TempPath setting with its logical names translated, at
  // most room - 1 bytes.
  void (*temp_path)(GCTX* context, char* out, int32_t room) = nullptr;
};
// Installs the table (copied); returns the previous one. Safe at any time:
// the table is swapped under a lock.
TEMP_CTX_SERVICES temp_ctx_services_set(const TEMP_CTX_SERVICES& services);

// A record that temp_file_path_make writes its result into.
struct TEMP_PATH_HOLDER {
  GCTX* context = nullptr;
  char last_path[FILE_NAME_ROOM] = {};
};

class TEMP_FILES : public TEMP_PATH_HOLDER {
 public:
  explicit TEMP_FILES(GCTX* context);
  // Removes (closes and deletes) every file still in the set. The context's
  // file table must still exist.
  ~TEMP_FILES();
  TEMP_FILES(const TEMP_FILES&) = delete;
  TEMP_FILES& operator=(const TEMP_FILES&) = delete;

  // A new temporary file, open for reading and writing in the context's
  // file table: 0 and its slot, or the failure's code (nothing stored).
  int create(int* slot);
  // Closes and deletes the file and frees the slot: 0 (1 for a slot that is
  // not in use).
  int remove(int slot);
  // The file table's operations on the slot's file, with their codes.
  int read(int slot, void* buffer, int32_t n, int32_t* count);
  int write(int slot, const void* data, int32_t n);
  int seek(int slot, int origin, int64_t distance, int64_t* position);

  // The file-table index of a slot in use (-1 otherwise) and its full name
  // (null otherwise).
  int index(int slot) const;
  const char* name(int slot) const;
  int32_t entry_count() const { return count_; }

 private:
  struct ENTRY {
    int in_use;
    int index;
    char* name;
  };
  const ENTRY* used(int slot) const;
  ENTRY* entries_ = nullptr;
  int32_t count_ = 0;
};

// A new unique temporary file name "<folder>QN<pid><context>H<n>.tmp" in the
// TempPath folder (the TMP folder, else the current one), made absolute; the
// file is created empty (mode 0600) so that no one else takes the name.
// 0, or 12 (name emptied) when no file could be created there. The set gives
// the context (null: the default context).
int temp_file_name_make(TEMP_FILES* set, char* name);
// A file path "<directory>\QN<pid><context><n>.<extension>" that no file
// uses yet, n from the process-wide sequence; the file is not created. The
// result is the holder's last_path, empty when it would be longer than
// FILE_NAME_MAX characters.
const char* temp_file_path_make(TEMP_PATH_HOLDER* holder, const char* directory, const char* extension);
