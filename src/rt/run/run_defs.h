// What the task call, the task run and the runtime object read of the
// loaded task definitions and of the application table: the kind, the
// name, the main-program test, a subtask's and a program's header, the
// data-view definition's run options, a component's setting overrides, and
// the close of an open data file of a file table.
#pragma once

#include <cstdint>

#include "props/pack/prop_values.h"

class GCTX;
class CTL_APP;
struct TASK_DEF;
struct RT_FILE_ENTRY;

// A called task's header, as the call reads it.
struct TASK_CALL_HEADER {
  char kind = 'B';          // 'O' online, 'B' batch, 'R' browser client
  int32_t definition = 1;   // a subtask's definition word; 0 = no definition
  uint32_t flags = 0;       // a program entry's flags word
  COMP_REF right{0, COMP_OWN};  // the right the call needs
};

inline constexpr uint32_t PRG_FLAG_NOT_CALLABLE = 0x800000;

// Words of an application's per-application root entry in the task tree.
inline constexpr int RUN_APP_STARTED = 1;
inline constexpr int RUN_APP_STARTING = 2;
inline constexpr int RUN_APP_RUNNING = 3;

// A main-program task: loaded as a program, its program and task ids 1.
bool run_main_program(const TASK_DEF* task);
// The task's name without trailing blanks (at most 30 characters, into out
// with its terminator); empty for none.
void run_task_name(const TASK_DEF* task, char out[31]);
// The task's kind letter (0 for a definition without its record); 'B' for
// none.
char run_task_kind(const TASK_DEF* task);
// The header of subtask n (1-based) of a task definition; false when the
// task has no subtask n.
bool run_subtask_header(const TASK_DEF* task, int32_t n, TASK_CALL_HEADER* out);
// The header of program n (1-based) of an application: its record's kind,
// flags, right key and whether it has a stored definition.
bool run_program_header(CTL_APP* app, int32_t n, TASK_CALL_HEADER* out);
// Program n of the context's current application through the program call
// by reference (its public id, which the call turns back into n).
int32_t run_program_call(GCTX* ctx, int32_t n);

// The data-view definition's word that enables the interactive run ('Y',
// 'N' or an expression evaluated in the context; default yes).
int32_t run_interactive_word(GCTX* ctx, const TASK_DEF* task);
// The data-view definition's close option word (0 for none).
int32_t run_close_option(const TASK_DEF* task);
// The yes/no of the data-view definition's option expression (default no).
int32_t run_option_yes(GCTX* ctx, const TASK_DEF* task);

// Loads the setting overrides of global component comp into the component
// layer of the context's settings (comp -1: the layer emptied).
void run_comp_settings_load(GCTX* ctx, int32_t comp);
// Closes an open data file of a file table (every open count of it) and
// frees the data layer's record; the entry is left closed.
void run_file_close(GCTX* ctx, RT_FILE_ENTRY& entry);
