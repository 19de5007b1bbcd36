// The file, directory and I/O-file built-ins: IOExist, IOSize, IODel, IORen,
// IOCopy, FileListGet, FileDLG, Blb2File, File2OLE, File2Blb, File2Req,
// Blob2Req, DirFirst, DirNext, EOF, EOP, Page, Line and
// IOCurr. File names are cut to FILE_NAME_MAX characters. The file operations go through the data layer (fm/io), so names of
// remote databases are served by their server; the state of a task's I/O
// files, the request's answer, the dialog and the OLE objects come from the
// layers above through the FILE_BUILTIN_*_SERVICES tables.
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

// The tables below are installed at start-up before any thread evaluates;
// each set returns the previous table.

// What the I/O-file built-ins read of a task's files, answered whole by
// printing (print_services_install).
struct FILE_BUILTIN_PRINT_SERVICES {
  // The count of I/O files of the task `generation` levels up
  // (FILE_IO_CURRENT_TASK: the task list's current entry); 0 when there is
  // no such task.
  int32_t (*task_io_count)(EXP_CTX& ctx, int32_t generation) = nullptr;
  // I/O file `number` (1 to the count) of that task; false when there is none.
  bool (*task_io_file)(EXP_CTX& ctx, int32_t generation, int32_t number, FILE_IO_REF* out) = nullptr;
  // Opens a runtime record with the mode and refreshes *file.
  int32_t (*io_file_open)(EXP_CTX& ctx, FILE_IO_REF* file, int32_t mode) = nullptr;
  // Whether the variable a 'V' file reads from is exhausted.
  bool (*io_variable_at_end)(EXP_CTX& ctx, const FILE_IO_REF& file) = nullptr;
  // The runtime's current I/O file number.
  int32_t (*io_current)(EXP_CTX& ctx) = nullptr;
};
FILE_BUILTIN_PRINT_SERVICES file_builtin_print_services_set(const FILE_BUILTIN_PRINT_SERVICES& services);

// What File2Req and Blob2Req ask of the application server, answered whole
// by reply_out_services_install (request/mrg).
struct FILE_BUILTIN_REQUEST_SERVICES {
  // Attaches bytes to the answer of the request the context serves:
  // whether they were attached.
  bool (*answer_attach)(EXP_CTX& ctx, const unsigned char* data, uint32_t length) = nullptr;
};
FILE_BUILTIN_REQUEST_SERVICES file_builtin_request_services_set(const FILE_BUILTIN_REQUEST_SERVICES& services);

// What FileDLG asks of the task screens. None: they are not built yet.
struct FILE_BUILTIN_SCREENS_SERVICES {
  // The open-file dialog: `filter` holds the filter text, its NUL and the
  // initial file name; `name` (room bytes) holds the initial directory on
  // entry and the chosen path on return (empty when cancelled). None: every
  // dialog counts as cancelled.
  void (*file_open_dialog)(const char* filter, int32_t use_app_dir, char* name, int32_t room) = nullptr;
};
FILE_BUILTIN_SCREENS_SERVICES file_builtin_screens_services_set(const FILE_BUILTIN_SCREENS_SERVICES& services);

// What File2OLE asks of the integration layer's OLE objects. None: they are
// not built yet.
struct FILE_BUILTIN_INTEGRATION_SERVICES {
  // The OLE object made from a file (embedded unless `link`), as the bytes
  // of its memory block; false when the file cannot be made into one. None:
  // no file can.
  bool (*object_from_file)(const char* path, bool link, std::string* bytes) = nullptr;
};
FILE_BUILTIN_INTEGRATION_SERVICES file_builtin_integration_services_set(
    const FILE_BUILTIN_INTEGRATION_SERVICES& services);

// Width of a cell of FileListGet's vector.
inline constexpr int32_t FILE_LIST_CELL = 1024;

// FileListGet's listing: the names of the files under `directory` that
// match the patterns ("|"-separated, "*" when empty), subdirectories first
// when recursive, relative to `directory`, one cell each. Symbolic links are
// listed as files and never entered.
void file_list_build(VECTOR_VAL& out, const std::string& directory, const std::string& filters, bool recursive);

// Whether a name matches a pattern of '*' (any run) and '?' (one character).
bool file_pattern_match(const char* pattern, const char* name);
