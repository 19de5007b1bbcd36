// The profiler: a table of task rows per context's runtime, timed by the
// task runtime and the data layer through base/hooks/prof.h, written out as
// the timing report and the module report when the context's outermost
// task ends.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/hooks/prof.h"

class GCTX;

struct PROF_ENTRY {
  int32_t start = 0;  // 1 start row, 0 end row
  int32_t event = 0;
  int32_t program = 0;
  int32_t task = 0;
  std::string name;  // the task's name, 30 characters (start rows)
  int32_t app = 0;
  int32_t declared_files = 0;
  std::vector<PROF_FILE_REC> files;
  int32_t total = 0;
  int32_t marks[8] = {};  // measures 1-7: the last interval (4, 5: the average once the task ended)
  int64_t started[8] = {};
  int64_t load_total = 0, load_count = 0;
  int64_t update_total = 0, update_count = 0;
  char resident = 'N';
  int32_t depth = 0;
};

// One context's profile, from its first task start to the end of its
// outermost task.
struct PROF_TABLE {
  static constexpr int32_t MAX_DEPTH = 256;
  std::vector<PROF_ENTRY> rows;
  std::vector<std::pair<int32_t, int32_t>> stack;  // {task number, row index} per open level
  int32_t current = -1;                            // the innermost open task's row
  int32_t skipped = 0;                             // levels open beyond MAX_DEPTH
  bool truncated = false;
};

// The report texts of a table (CR LF lines), as they are appended to the two
// files. `context_id` -1.0 is the main context (no context header); `when` is
// "DD/MM/YY HH:MM".
struct PROF_REPORT_INPUT {
  double context_id = -1.0;
  std::string when;
  char language = 0;  // 'H': names reversed
  // The time picture of the time cells (8 characters).
  std::string time_picture = "HH:MM:SS";
  // The component name of an application index, unpadded (blank for 0).
  std::string (*component)(int32_t app) = nullptr;
  // The 1-based position of a file number in an application's files
  // repository (0 none).
  int32_t (*file_position)(int32_t app, int32_t file) = nullptr;
};
std::string prof_timing_report(const PROF_TABLE& t, const PROF_REPORT_INPUT& in);
std::string prof_module_report(const PROF_TABLE& t, const PROF_REPORT_INPUT& in);

// The table operations on a given table; the hooks' entries call them on
// the calling thread's context. `now` is the tick (ms).
void prof_row_add(PROF_TABLE& t, int start, int event, int program, int task, int elapsed_ms);
void prof_mark(PROF_TABLE& t, int measure, int start, int64_t now);
void prof_info(PROF_TABLE& t, const char* name, int resident, int declared_files, int app);
void prof_file(PROF_TABLE& t, const PROF_FILE_REC& record);
// The row just added ended the outermost task: the reports are due.
inline bool prof_run_ended(const PROF_TABLE& t) {
  return t.stack.empty() && t.skipped == 0 && !t.rows.empty() && t.rows.back().start == 0;
}

// Writes both reports of the calling context's table to the runtime's report
// names (module report first) and empties the table.
void prof_reports_write(GCTX& context, PROF_TABLE& t);

// Fills PROF_SERVICES; part of monitor_install.
void profiler_install();
