// The file, directory and I/O-file built-ins: IOExist, IOSize, IODel, IORen,
// IOCopy, FileListGet, FileDLG, Blb2File, File2OLE, File2Blb, File2Req,
// Blob2Req, DirFirst, DirNext, EOF, EOP, Page, Line and
// IOCurr. File names are cut to FILE_NAME_MAX characters. The file operations go through the data layer (fm/io), so names of
// remote databases are served by their server; the state of a task's I/O
// files and the dialogs come from the layers above through
// FILE_BUILTIN_SERVICES.
#pragma once

#include <cstdint>
#include <string>

#include "base/sys/file_path.h"

class EXP_CTX;
class FM_CTX;
class VECTOR_VAL;

// What a built-in reads of one I/O file of a task: the definition's kind,
// the runtime record's state and the runtime's own counters (each by
// pointer, null when the record has none). `runtime` is the runtime's record,
// handed back to the services below.
struct FILE_IO_REF {
  char def_kind = 0;        // 'V': reads from a variable
  char rt_kind = 0;         // the runtime record's kind ('O' may open on demand)
  char access = 0;          // 'R' read, 'W' write, ...
  bool open = false;
  bool open_on_demand = false;
  int32_t slot = -1;        // the data-layer file slot while open
  int32_t* record = nullptr;             // non-zero: the last read delivered a record
  const uint8_t* end_of_page = nullptr;  // non-zero: the page is at its end
  const int32_t* page = nullptr;
  const int32_t* line = nullptr;
  void* runtime = nullptr;
};

// The generation that names the task of the task list's current entry.
inline constexpr int32_t FILE_IO_CURRENT_TASK = 500000;

// What the file built-ins ask of the layers above. Installed at start-up
// before any thread evaluates.
struct FILE_BUILTIN_SERVICES {
  // The count of I/O files of the task `generation` levels up
  // (FILE_IO_CURRENT_TASK: the task list's current entry); 0 when there is
  // no such task. None: no task has I/O files.
  int32_t (*task_io_count)(EXP_CTX& ctx, int32_t generation) = nullptr;
  // I/O file `number` (1 to the count) of that task; false when there is none.
  bool (*task_io_file)(EXP_CTX& ctx, int32_t generation, int32_t number, FILE_IO_REF* out) = nullptr;
  // Opens a runtime record with the mode (the runtime's rt_io_file_open)
  // and refreshes *file. None: a closed file stays closed.
  int32_t (*io_file_open)(EXP_CTX& ctx, FILE_IO_REF* file, int32_t mode) = nullptr;
  // Whether the variable a 'V' file reads from is exhausted. None: it is.
  bool (*io_variable_at_end)(EXP_CTX& ctx, const FILE_IO_REF& file) = nullptr;
  // The runtime's current I/O file number. None: 0.
  int32_t (*io_current)(EXP_CTX& ctx) = nullptr;
  // The open-file dialog: `filter` holds the filter text, its NUL and the
  // initial file name; `name` (room bytes) holds the initial directory on
  // entry and the chosen path on return (empty when cancelled). None: every
  // dialog counts as cancelled.
  void (*file_open_dialog)(const char* filter, int32_t use_app_dir, char* name, int32_t room) = nullptr;
  // The OLE object made from a file (embedded unless `link`), as the bytes
  // of its memory block; false when the file cannot be made into one. None:
  // no file can.
  bool (*object_from_file)(const char* path, bool link, std::string* bytes) = nullptr;
  // Attaches bytes to the answer of the request the context serves (the
  // requests server): whether they were attached. None: nothing can be.
  bool (*answer_attach)(EXP_CTX& ctx, const unsigned char* data, uint32_t length) = nullptr;
};

// Returns the previous table.
FILE_BUILTIN_SERVICES file_builtin_services_set(const FILE_BUILTIN_SERVICES& services);

// Width of a cell of FileListGet's vector.
inline constexpr int32_t FILE_LIST_CELL = 1024;

// FileListGet's listing: the names of the files under `directory` that
// match the patterns ("|"-separated, "*" when empty), subdirectories first
// when recursive, relative to `directory`, one cell each. Symbolic links are
// listed as files and never entered.
void file_list_build(VECTOR_VAL& out, const std::string& directory, const std::string& filters, bool recursive);

// Whether a name matches a pattern of '*' (any run) and '?' (one character).
bool file_pattern_match(const char* pattern, const char* name);
