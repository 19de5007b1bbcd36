// Configuration text files of the settings tables (colours, fonts, keyboard
// map, print attributes, printer sequences, HTML styles, collating tables).
//
// CONFIG_TEXT_IN reads one through the I/O file layer of a context: the
// file opens as a configuration text file of the context's environment
// record (logical names translated, read access, share 'R', kind 'S') and is
// read line by line from the context's file table. While it is open the
// record's end-of-file switch is on, so a Ctrl-Z byte ends the text.
//
// CONFIG_TEXT_OUT writes a table back atomically: the lines go into a work
// file in the target's folder, which replaces the target only when every
// line was written. A failure shows message 71 with the file concerned
// (the work file's name while writing, the target when the final move
// fails) and leaves the target as it was.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file.h"

class GCTX;
class ENV_RECORD;
class FILE_TBL;

// The environment record of a table's owner: the owner's record, else the
// calling thread's, else the main context's.
ENV_RECORD* config_env(GCTX* owner);

class CONFIG_TEXT_IN {
 public:
  // Opens name (null or empty fails with 3). With eof_marker the record's
  // end-of-file switch is on while the file is open.
  CONFIG_TEXT_IN(GCTX* owner, const char* name, bool eof_marker = true);
  ~CONFIG_TEXT_IN();
  CONFIG_TEXT_IN(const CONFIG_TEXT_IN&) = delete;
  CONFIG_TEXT_IN& operator=(const CONFIG_TEXT_IN&) = delete;

  bool is_open() const { return handle_ >= 0; }
  // 0 when open, else the I/O layer's code.
  int open_code() const { return code_; }
  // The next line: at most capacity bytes of it (the rest of a longer line
  // is skipped) into buffer, which holds capacity + 1 bytes and is
  // NUL-terminated. False at the end of the file or on a read error.
  bool next(char* buffer, int32_t capacity, int32_t* length = nullptr);
  bool next(std::string& line, int32_t capacity);
  // Whether the reading stopped on an error rather than at the end.
  bool failed() const { return failed_; }
  void close();

 private:
  ENV_RECORD* env_ = nullptr;
  FILE_TBL* files_ = nullptr;
  int32_t handle_ = -1;
  int code_ = 0;
  bool marker_ = false;
  bool failed_ = false;
};

// Reads a table of one row per line (lines of at most capacity bytes):
// row(line, number, rows read so far, &row) fills the row of line number
// (from 1) and says whether the line is good. The rows replace *table only
// when the whole file was read; a file that cannot be opened, a bad line or
// a read error gives false and leaves *table as it was.
template <class ROW, class MAKE_ROW>
bool config_rows_read(GCTX* owner, const char* name, int32_t capacity, std::vector<ROW>* table, MAKE_ROW row) {
  CONFIG_TEXT_IN in(owner, name);
  if (!in.is_open()) return false;
  std::vector<ROW> rows;
  std::string line;
  while (in.next(line, capacity)) {
    ROW r{};
    if (!row(std::string_view(line), static_cast<int32_t>(rows.size() + 1), rows, &r)) return false;
    rows.push_back(r);
  }
  if (in.failed()) return false;
  table->swap(rows);
  return true;
}

// Whether a line of a table's file reads back whole through a reader that
// takes capacity bytes a line: no longer than that, and holding no line end,
// NUL or Ctrl-Z (which ends the text).
bool config_line_fits(std::string_view line, int32_t capacity);

class CONFIG_TEXT_OUT {
 public:
  // Starts the replacement of target (logical names translated; a target
  // that exists only in the engine's folder is replaced there). work_name
  // is the name shown when the work file cannot be made or written.
  CONFIG_TEXT_OUT(const char* target, const char* work_name);
  ~CONFIG_TEXT_OUT();
  CONFIG_TEXT_OUT(const CONFIG_TEXT_OUT&) = delete;
  CONFIG_TEXT_OUT& operator=(const CONFIG_TEXT_OUT&) = delete;

  // One line and the I/O layer's line end (CR LF). Lines after a failure
  // are dropped.
  void line(const char* text, int32_t length);
  void line(const std::string& text) { line(text.data(), static_cast<int32_t>(text.size())); }
  // Refuses the whole replacement because an entry would not read back as
  // it is (the reason goes to the trace log): commit then gives 6 after
  // message 71 with the work file's name, and the target stays as it was.
  void refuse(const char* reason);
  // Replaces the target: 0, or the code of the first failure (12 the work
  // file could not be made, 6 a write failed or was refused, 2 the move
  // failed), after message 71 was shown. Without commit the target stays
  // untouched.
  int commit();

 private:
  void fail(int code, const char* shown);
  plat::file_replacement work_;
  std::string target_name_;
  std::string work_name_;
  std::string pending_;
  int code_ = 0;
  bool committed_ = false;
};
