// I/O files: plain files and printers that tasks, reports, settings loaders
// and built-ins read and write, opened by name and addressed afterwards by a
// file slot of the data-layer context. Text passes through a code-page
// conversion chosen by the kind letter; line reads take CR, LF and CR LF as
// line ends and, while the environment's end-of-file mark is set, Ctrl-Z as
// the end of the file.
//
// Results: 0 done; 2 end of file on a line read; 5 read failure, end of file
// on a block read, or data longer than the buffer; 6 write failure; 1501
// printer number out of range or printer not openable; 1502 not a printer
// name, or a printer that refused the data; 1503 end of file (control) or no
// file; the file table's and the name resolution's codes pass through.
//
// Everything here runs in the thread of the context's owner.
#pragma once

#include <cstdint>

#include "fm/ctx/fm_ctx.h"

class FILE_TBL;
struct IO_STATE;

inline constexpr int32_t IO_OK = 0;
inline constexpr int32_t IO_EOF_LINE = 2;
inline constexpr int32_t IO_ERR_READ = 5;
inline constexpr int32_t IO_ERR_WRITE = 6;
inline constexpr int32_t IO_ERR_PRINTER = 1501;
inline constexpr int32_t IO_ERR_REFUSED = 1502;
inline constexpr int32_t IO_ERR_EOF = 1503;
// A remote server that cannot be reached.
inline constexpr int32_t IO_ERR_UNREACHABLE = 4001;

// Device numbers of printer devices start here; file handles lie below.
inline constexpr int32_t IO_DEVICE_BASE = 10001;
// The conversion buffer is freed after an operation when it grew beyond this.
inline constexpr int32_t IO_CONV_KEEP_MAX = 50000000;
inline constexpr int32_t IO_READER_SIZE = 512;
inline constexpr uint8_t IO_CTRL_Z = 26;
inline constexpr uint8_t IO_NO_DBMS = 255;

struct IO_OPEN {
  int32_t* slot;
  const char* name;
  char access;
  char share;
  char kind;
  uint8_t printer;
};

struct IO_WRITE {
  int32_t slot;
  const void* data;
  int32_t length;
  int32_t line;  // 1: end the line after the data
  uint8_t attribute;
};

// The read-ahead buffer of line reads, bound to at most one file of a
// context at a time.
class IO_LINE_READER {
 public:
  void start(FM_CTX* ctx);
  void stop();
  // Takes the buffer (empty, end mark cleared) for the file only when no
  // file is bound: 1, else 0.
  int bind(int32_t file);
  // Only for the bound file: frees the buffer, clears the binding and moves
  // the file pointer to the end of the file.
  void unbind(int32_t file);

  int32_t started = 0;
  int32_t bound = -1;  // FILE_TBL index, -1 none
  int32_t buffered = 0;  // bytes waiting, from next on
  int32_t next = 0;
  int32_t end_reached = 0;
  int32_t size = IO_READER_SIZE;
  uint8_t* buffer = nullptr;
  FM_CTX* context = nullptr;

 private:
  void release();
};

// The context's I/O state (made on first use, freed by io_state_free and by
// the context's fm_term).
void io_state_init(FM_CTX& ctx);
void io_state_free(FM_CTX& ctx);
IO_STATE& io_state(FM_CTX& ctx);
IO_LINE_READER& io_line_reader(FM_CTX& ctx);
// The file table the context's local I/O files live in.
FILE_TBL* io_file_table(FM_CTX& ctx);
// Bytes of the conversion buffer now held (0 when freed).
int32_t io_conv_size(FM_CTX& ctx);

int32_t io_file_open(FM_CTX& ctx, const IO_OPEN& rec);
int32_t io_file_close(FM_CTX& ctx, int32_t slot);
// Hands an open local file over to the caller: its index in the context's
// file table goes to *handle and the slot is freed, the file left open
// (the caller closes it through the table). A printer device or a remote
// file is closed and gives 4 (it has no index in the table); 1503 for a
// slot that is not open.
int32_t io_file_detach(FM_CTX& ctx, int32_t slot, int32_t* handle);
int32_t io_file_read(FM_CTX& ctx, int32_t slot, void* buffer, int32_t length, int32_t* count, int32_t line);
int32_t io_file_write(FM_CTX& ctx, const IO_WRITE& rec);
int32_t io_file_write_text(FM_CTX& ctx, int32_t slot, const char* text, int32_t line, uint8_t attribute);
// Code 7: a form feed; any other code: 0 not at the end of the file, 1503
// at the end (also for slot -1).
int32_t io_file_ctl(FM_CTX& ctx, int32_t slot, int32_t code);
// Origin 1 start, 2 current, 3 end; the new position.
int32_t io_file_info(FM_CTX& ctx, int32_t slot, int32_t origin, int32_t distance, int32_t* position);
// A whole file into a new memory block (the caller frees it with
// mem_release); the open's result (buffer null and length 0 when it failed).
int32_t io_file_load(FM_CTX& ctx, const char* name, char** buffer, int32_t* length);
int32_t io_file_save(FM_CTX& ctx, const char* name, const void* data, int32_t length);
void io_file_bind_reader(FM_CTX& ctx, int32_t slot);
void io_file_unbind_reader(FM_CTX& ctx, int32_t slot);

// 0 and the printer number when the name names a printer: "PRINTER",
// "PRN" and "PRN:" give 1, other names are looked up in the environment's
// printer list; 1502 otherwise.
int32_t io_printer_number(int32_t* number, const char* name);
int32_t io_is_console_name(const char* name);    // 0 or 4
int32_t io_is_requester_name(const char* name);  // 0 or 6
// Direction 1 to the file, 2 from the file; the converted length.
int32_t io_text_convert(FM_CTX& ctx, const void* source, void* destination, int32_t direction, int32_t length,
                        char kind);

// Repeats op while a refused printer (1502) in multi-user mode is answered
// No; the last result.
template <class OP>
int32_t io_printer_retry(FM_CTX& ctx, OP&& op);
// One round of the retry: shows the message and asks; true to repeat.
bool io_printer_ask(FM_CTX& ctx);

template <class OP>
int32_t io_printer_retry(FM_CTX& ctx, OP&& op) {
  for (;;) {
    const int32_t r = op();
    if (r != IO_ERR_REFUSED || !io_printer_ask(ctx)) return r;
  }
}

// The line reads (exposed for the tests and for printing).
int32_t io_read_line(FM_CTX& ctx, int32_t file, char* buffer, int32_t length, int32_t* count);
int32_t io_read_line_buffered(FM_CTX& ctx, int32_t file, char* buffer, int32_t length, int32_t* count);
