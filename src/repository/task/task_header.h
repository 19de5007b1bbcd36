// The default header of a task whose definition carries no stored one.
#pragma once

#include <cstdint>

#include "repository/task/task_def.h"

class CTL_STACK;

// What the defaults depend on.
struct TASK_HDR_ENV {
  int32_t levels = 1;       // levels of the task tree, the new task's own included
  char level1_kind = 0;     // kind letter of the task at tree level 1 (0-based)
  uint8_t parent_353 = 0;   // byte 353 of the parent task's header
  char trans_setting = 0;   // "SpecialDefaultTransactionMode" (0: not set)
  char language = ' ';      // the language letter
};

// Zero-fills the header and writes the defaults of a new task; the task's
// kind letter ('O' or 'R') is returned and, with a record, stored in it.
char task_header_default(TASK_HDR* hdr, TASK_REC* rec, const TASK_HDR_ENV& env);

// The same for a task about to be added on top of the context's task tree,
// the setting and the language letter read from the context: the header
// the loader gives a task that stores none.
void task_header_default_ctx(CTL_STACK* context, TASK_HDR* hdr, TASK_REC* rec);
