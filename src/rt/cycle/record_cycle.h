// The record cycle of a batch task: its mode cycle with the mode dialogs,
// the record passes (task prefix, the view opened at its first record, the
// record loop, task suffix), the record loop's phases, the group breaks
// read one record ahead, the block-of-N marking and the events collected
// while a pass runs.
//
// Everything runs on the thread of the task's context. The cycle works on a
// CYCLE_TASK: the current task's view and the words of its runtime record
// and of the runtime object that it reads and writes; record_cycle_run
// builds one for the current task of a context. Its units run through
// cycle_unit_run (cycle_units.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "rt/event/event_rec.h"

class GCTX;
class EVENT_CTX;
struct TASK_VIEW;
class SORT_TABLE;
struct TASK_DEF;
struct VERIFY_STATE;
struct LINK_WRITE_STATE;

// A group handler as the group list reads it: level letter 'G', kind 'P'
// (prefix) or another letter (suffix), the group field (0-based task field)
// and the number of its operations.
struct CYCLE_HANDLER {
  char level = 0;
  char kind = 0;
  int32_t field = -1;
  int32_t op_count = 0;
};

// What the cycle asks of the screens: the mode dialogs and the progress of
// a direct-SQL result's copy. Waiting: the screens are not built; each
// entry says what happens while it is missing.
struct CYCLE_SCREENS_SERVICES {
  // The range ('R'), key ('K'), sort ('S') and I/O-file ('O') dialogs;
  // non-zero when the user left it. None (until the screens are built): 0
  // (nothing shown).
  int32_t (*mode_dialog)(GCTX* ctx, char letter) = nullptr;
  // The progress window of a direct-SQL result's copy (built-in dialog 51,
  // its item 1 the rows copied; first 1 opens it, -1 shows the final count
  // and closes it); 1 when the user asked to stop. None (until the
  // screens are built): a flow-monitor line in background mode, and nothing
  // stops the copy.
  int32_t (*sql_copy_progress)(GCTX* ctx, int32_t rows, int first) = nullptr;
};
CYCLE_SCREENS_SERVICES cycle_screens_services_set(const CYCLE_SCREENS_SERVICES& services);
const CYCLE_SCREENS_SERVICES& cycle_screens_services();

// What the cycle asks of the window system. Waiting: the window system is
// not built; each entry says what happens while it is missing.
struct CYCLE_WINDOW_SERVICES {
  // Repaints the frame's windows. None (until the window system is built):
  // nothing.
  void (*repaint)(GCTX* ctx) = nullptr;
  // The warning beep. None (until the window system is built): the event
  // layer's beep.
  void (*beep)(GCTX* ctx) = nullptr;
};
CYCLE_WINDOW_SERVICES cycle_window_services_set(const CYCLE_WINDOW_SERVICES& services);
const CYCLE_WINDOW_SERVICES& cycle_window_services();

// What a pass asks of the printing layer: the current task's I/O files
// opened and closed around it (and around an online task's loop, which
// rt/loop runs), a page break asked of every I/O file of
// every open task level (the first record of a block of N after the
// first), and one blank output of the record suffix's write operations
// (the last block's filling: their detail forms with static items only).
// Answered whole by print_services_install. None (the runtime's own tests,
// without the layer): nothing.
struct CYCLE_PRINT_SERVICES {
  void (*io_files_open)(GCTX* ctx) = nullptr;
  void (*io_files_close)(GCTX* ctx) = nullptr;
  void (*io_block_flags_set)(GCTX* ctx) = nullptr;
  void (*blank_output)(GCTX* ctx) = nullptr;
};
CYCLE_PRINT_SERVICES cycle_print_services_set(const CYCLE_PRINT_SERVICES& services);
const CYCLE_PRINT_SERVICES& cycle_print_services();

// ---- events collected during a pass ----

inline constexpr int32_t COLLECT_MAX = 1000;

struct COLLECTED_EVENT {
  char kind = 'A';  // 'A' an event record, 'K' an input record
  EVENT_REC event{};
  INPUT_REC input{};
};

// The stack of collect frames of one context: one frame per running record
// cycle, the innermost last.
struct COLLECT_STACK {
  std::vector<std::vector<COLLECTED_EVENT>> frames;

  void push() { frames.emplace_back(); }
  void pop() {
    if (!frames.empty()) frames.pop_back();
  }
  // The top frame emptied.
  void clear() {
    if (!frames.empty()) frames.back().clear();
  }
  // Appends the current event (an input record when one is pending) of the
  // event manager; false (after the beep) when the frame is full.
  bool collect(GCTX* ctx, const EVENT_CTX& events);
  // Posts the top frame's entries to the front of the queue in their order
  // of arrival and empties the frame.
  void post(EVENT_CTX& events);
};

// ---- the task the cycle works on ----

struct CYCLE_TASK {
  GCTX* ctx = nullptr;          // handed to the services
  // The task definition: its group handlers and end condition. Null: no
  // groups, no end condition.
  const TASK_DEF* task = nullptr;
  TASK_VIEW* view = nullptr;    // null: no view
  EVENT_CTX* events = nullptr;  // null: no event check
  COLLECT_STACK* collect = nullptr;
  char* mode = nullptr;                // the task mode
  int32_t* record_counter = nullptr;   // raised at every record of a pass
  uint8_t* exit_letter = nullptr;      // the runtime object's exit letter
  uint8_t* record_pass = nullptr;      // its second exit letter
  uint8_t* third_exit = nullptr;       // its third exit letter
  int32_t* pending_code = nullptr;
  char lock_letter = 'N';
  // The record's verification state (its verified word) and the records
  // as read of the view's writes. Null: none kept (a record created and
  // then deleted is read again; nothing is synchronised).
  VERIFY_STATE* verify = nullptr;
  LINK_WRITE_STATE* writes = nullptr;
  // The current table sort: the view is read in its order. Null: the
  // view's own order.
  SORT_TABLE* sort = nullptr;
  uint32_t kind_flags = 0;      // 0x80000: one pass, no mode chooser
  bool background = false;
  bool main_program_level = false;
  bool has_window = false;
  // The task has no main data source: each fetch finds a record (the
  // record loop runs until the end condition or an exit).
  bool no_main = false;
  // Filled by the pass: the task is inside a pass, the handler index the
  // main-program level sets.
  int32_t in_pass = 0;
  int32_t current_handler = 0;
};

// ---- the group list ----

struct CYCLE_GROUP {
  int32_t prefix = -1;  // 0-based handler index; -1 none
  int32_t suffix = -1;
  int32_t field = -1;
  int32_t suffix_ops = 0;
};

// Handler index (0-based) of a task definition's handler table; false
// outside it.
bool cycle_handler_at(const TASK_DEF* task, int32_t index, CYCLE_HANDLER* out);
// The groups of the task's handlers (kind 'G', sub-kind 'P' a prefix, the
// group field at the handler's field word), innermost (declared last)
// first.
std::vector<CYCLE_GROUP> group_list_build(const TASK_DEF* task);

// ---- the cycle ----

// The mode cycle of the task; returns when the task is to end.
void record_cycle(CYCLE_TASK& task);
// One pass over the view's records (the view is open unless in mode 'C');
// its status letter.
int32_t record_loop(CYCLE_TASK& task);
char mode_after_dialog(CYCLE_TASK& task, char first, char letter);
// The end condition before a record and the block-of-N marking: 0 ends the
// pass.
int32_t record_before_check(CYCLE_TASK& task);
// The blank outputs that fill the last block of N: their count.
int32_t page_fill_count(int32_t block, uint32_t counter);

// The n bytes at a and b are equal (the group breaks' comparison of a
// group field's value with the copy its group started with).
bool group_bytes_equal(const uint8_t* a, const uint8_t* b, std::size_t n);
void page_fill_outputs(CYCLE_TASK& task);
// Looks at the event queue between records (wait: fetch with waiting);
// 1 when the task must close now.
int32_t record_events_check(CYCLE_TASK& task, int wait, int32_t argument, int hold);

// The record cycle of the current task of a context (the run layer's
// batch loop).
void record_cycle_run(GCTX* ctx);

// ---- the batch words of the context's current task ----
// Read from its instance's view of the definition (TASK_SPEC) and weighed
// through the context's evaluator; without a context or an instance: the
// values of a task that has none of them.

// The block size N (a literal, or an expression when the word is
// negative; 0: no blocks).
int32_t cycle_block_size(GCTX* ctx);
// The records between two event checks (2147483647 without an
// expression).
int32_t cycle_records_per_check(GCTX* ctx);
// The events-during-batch flag ('Y', 'N' or an expression).
bool cycle_events_during_batch(GCTX* ctx);
// The repeat condition holds (none: false, one pass).
bool cycle_repeat_holds(GCTX* ctx);
// The delete condition holds (none: false).
bool cycle_delete_holds(GCTX* ctx);
// The mode chooser of a repeating task: the task's mode choice offering
// the pass mode; ' ' ends the cycle (also without a context).
char cycle_mode_choose(GCTX* ctx, char pass_mode);
// Text number of the constant file's text table on the context's message
// sink.
void cycle_message(GCTX* ctx, int32_t number);
