// The profiler, as the task runtime and the data layer reach it.
//
// The profiler (monitor/profiler) keeps a table per context's runtime and
// writes two reports when the context's outermost task ends; it stands at
// the top of the layer order and installs PROF_SERVICES at start-up
// (profiler_install). Every call here works on the calling thread's context
// and does nothing while the process-wide switch is off ("QNPROF" unset).
#pragma once

#include <atomic>
#include <cstdint>

// The measures of prof_time_mark.
enum : int {
  PROF_SORT = 1,
  PROF_FILES_OPEN = 2,
  PROF_FILES_CLOSE = 3,
  PROF_VIEW_LOAD = 4,
  PROF_UPDATE = 5,
  PROF_TASK_OPEN = 6,
  PROF_TASK_CLOSE = 7,
};

// One table a task opened: its file number in its application's files
// repository, whether the open created it, the letters of the open and
// of the definition (access, share, mode), its application index.
struct PROF_FILE_REC {
  int32_t file = 0;
  int32_t created = 0;
  char open_share = ' ', open_access = ' ', open_mode = ' ';
  char orig_share = ' ', orig_access = ' ', orig_mode = ' ';
  int32_t app = 0;
};

// Set once, at the first runtime initialisation, from "QNPROF".
inline std::atomic<int> prof_switch{0};
inline bool prof_on() { return prof_switch.load(std::memory_order_relaxed) != 0; }

struct PROF_SERVICES {
  // A start row (start 1, elapsed 0) or an end row (start 0, the task's
  // running time in ms).
  void (*task_row)(int start, int event, int program, int task, int elapsed_ms) = nullptr;
  // Measure 1-7 started (start 1) or ended on the innermost open task.
  void (*time_mark)(int measure, int start) = nullptr;
  // The started task's name (30 characters), resident flag, declared tables
  // and application index.
  void (*task_info)(const char* name, int resident, int declared_files, int app) = nullptr;
  // A table the innermost open task opened.
  void (*file_open)(const PROF_FILE_REC& record) = nullptr;
};

// Installs the table (copied); returns the previous one. Start-up.
PROF_SERVICES prof_services_set(const PROF_SERVICES& services);
const PROF_SERVICES& prof_services();

// The profiler's tick: milliseconds of the monotonic clock.
int64_t prof_ticks();

inline void prof_task_row(int start, int event, int program, int task, int elapsed_ms) {
  if (prof_on()) prof_services().task_row(start, event, program, task, elapsed_ms);
}
inline void prof_time_mark(int measure, int start) {
  if (prof_on()) prof_services().time_mark(measure, start);
}
inline void prof_task_info(const char* name, int resident, int declared_files, int app) {
  if (prof_on()) prof_services().task_info(name, resident, declared_files, app);
}
inline void prof_file_open(const PROF_FILE_REC& record) {
  if (prof_on()) prof_services().file_open(record);
}

// A measure over a scope: started here, ended when the scope is left.
class PROF_SPAN {
 public:
  explicit PROF_SPAN(int measure) : measure_(measure) { prof_time_mark(measure_, 1); }
  ~PROF_SPAN() { prof_time_mark(measure_, 0); }
  PROF_SPAN(const PROF_SPAN&) = delete;
  PROF_SPAN& operator=(const PROF_SPAN&) = delete;

 private:
  int measure_;
};
