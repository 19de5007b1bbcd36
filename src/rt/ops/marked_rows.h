// The batch of marked rows of an online task (the rows the user marked in
// its table, and the replay of an action over them), which the online loop
// runs, and the replay as the operations see it: the online loop running
// on the calling thread names its task and batch here.
#pragma once

#include <cstdint>
#include <vector>

#include "fm/def/val_buf.h"

struct RT_TASK;

struct MARK_BATCH {
  bool running = false, finished = false, moved = false, no_restore = false;
  int32_t index = 0;
  uint16_t code = 0;  // the action replayed on each entry
  std::vector<VAL_BUF> entries;
};

// The innermost online loop of the calling thread: where it holds its
// runtime task (read at each question) and its batch (null, null: none
// runs).
void marked_rows_current_set(RT_TASK* const* task, const MARK_BATCH* marks);

// The replay of marked rows of a runtime task: the entries replayed so far
// (the replay stands on the last at the count) and their count; false
// while no replay of that task runs or has just ended (or no online loop
// of it runs on this thread).
bool marked_rows_replay(const RT_TASK* task, int32_t* index, int32_t* count);
