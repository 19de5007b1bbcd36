// Raw printing for the I/O-device layer: bytes sent to a printer unchanged,
// line by line, with the column and line of every job counted. The
// local-language library may take every operation over.
#pragma once

#include <cstdint>
#include <mutex>

#include "base/core/critsec.h"

namespace plat {
class raw_printer;
}

inline constexpr const char* RAW_PRINT_DOCUMENT = "QUARN DOCUMENT";
inline constexpr const char* RAW_PRINT_TEXT_ONLY = "GENERIC / TEXT ONLY";

struct RAW_PRINT_JOB {
  plat::raw_printer* printer;  // the open device (owned); null while it opens
  std::mutex* io_lock;         // held around the device's I/O (owned)
  uint8_t in_use;
  int32_t column;       // characters printed on the current line
  int32_t line;         // line on the current page (1 after open)
  int32_t line_height;  // one character cell on a raw device
  int32_t char_width;
};

class RAW_PRINT {
 public:
  RAW_PRINT();
  ~RAW_PRINT();
  RAW_PRINT(const RAW_PRINT&) = delete;
  RAW_PRINT& operator=(const RAW_PRINT&) = delete;

  // Once: an empty job table, then the local library's print set-up.
  void init();
  // Once: closes and frees the jobs, then the local library's release.
  void term();

  int32_t initialised = 0;
  RAW_PRINT_JOB* jobs = nullptr;  // memory block
  int32_t job_count = 0;
  int32_t text_only = 0;
  int32_t term_done = 0;
  CRITSEC lock;
};

// The process-wide table.
RAW_PRINT& raw_print_table();

// A printer entry as the environment's printers section gives it.
struct RAW_PRINTER_ENTRY {
  const char* name = nullptr;
  const char* device = nullptr;
};

// Services of higher layers, one table per layer that answers it,
// installed at start-up. Each set installs its table (copied) and returns
// the previous one; safe at any time: the tables are swapped under a lock.

// Answered whole by the task runtime (engine_services_install).
struct RAW_PRINT_SERVICES {
  // Printer entry index (from 0) of the context's printers section; false
  // when there is none.
  bool (*printer_at)(void* context, int32_t index, RAW_PRINTER_ENTRY* out) = nullptr;
  // The context number, for the local library.
  int32_t (*context_number)(void* context) = nullptr;
};
RAW_PRINT_SERVICES raw_print_services_set(const RAW_PRINT_SERVICES& services);

// Answered whole by printing (print_services_install).
struct RAW_PRINT_PRINT_SERVICES {
  // The frame-drawing characters of a style letter (at least 13), from the
  // constant file; null for a style without a set.
  const char* (*frame_chars)(char style) = nullptr;
};
RAW_PRINT_PRINT_SERVICES raw_print_print_services_set(const RAW_PRINT_PRINT_SERVICES& services);

// What raw printing asks of the window system's print jobs and message
// pump. None: it is not built yet.
struct RAW_PRINT_WINDOW_SERVICES {
  // Lets the event manager run once without waiting. None: nothing runs.
  void (*events_run_once)(void* context) = nullptr;
  // The main frame window and a copy of the print layer's printer settings
  // (null when none are kept), for the local library. None: null.
  void* (*frame_window)() = nullptr;
  void* (*settings_copy)() = nullptr;
};
RAW_PRINT_WINDOW_SERVICES raw_print_window_services_set(const RAW_PRINT_WINDOW_SERVICES& services);

// Signatures of the local library's print entries.
extern "C" {
using local_print_ini_fn = int32_t (*)(void* module);
using local_print_trm_fn = void (*)();
using local_print_open_fn = int32_t (*)(int32_t* slot, const char* printer, const char* device, void* module,
                                        void* frame, void* settings, int32_t context_number);
using local_print_close_fn = int32_t (*)(int32_t slot, int32_t context_number);
using local_print_chr_fn = int32_t (*)(int32_t slot, int32_t byte);
using local_print_slot_fn = int32_t (*)(int32_t slot);
using local_print_pass_through_fn = int32_t (*)(int32_t slot, const char* data, int32_t n);
}

// Opens a raw job on printer number (from 1) of the context; the slot goes
// to out. 1, or 0 when the printer cannot be opened. Every operation below
// holds the table's lock while it reads or changes the job's record, so
// jobs of other contexts may open and close (and the table grow) while a
// job prints; the device's open and I/O run outside it, under the job's
// own lock, so a blocked device stalls only its job. A job is used by one
// thread at a time.
int raw_print_open(void* context, int32_t* slot, int32_t printer_number);
void raw_print_close(int32_t slot, void* context);
int raw_print_char(int32_t slot, unsigned char byte);
int raw_print_eol(int32_t slot);
int raw_print_page(int32_t slot);
int raw_print_block(int32_t slot, const char* data, int32_t n);

// A copy of the job record of a slot, taken under the table's lock (tests
// and the device layer); false when the slot holds no job.
bool raw_print_job(int32_t slot, RAW_PRINT_JOB* out);
// Position (1 to 13) of a character in the frame sets, filled by the first
// open; 0 for characters of no frame set.
int raw_print_frame_index(unsigned char c);
