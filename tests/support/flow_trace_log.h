// The operations' trace as the activity log writes it: the log's tables
// installed as the start-up installs them (once per process), the engine's
// texts (from their authored sources) naming the operations' kinds, and a
// context's monitor writing to a file of the test's own while the object
// lives. Make it after the task is open: the monitor traces operations
// only inside a task.
#pragma once

#include <string>
#include <vector>

#include "monitor/flwmtr.h"
#include "monitor/flwmtr_texts.h"
#include "rt/run/gctx.h"
#include "support/const_texts_file.h"
#include "support/context_monitor_file.h"
#include "support/startup_context.h"

class FLOW_TRACE_LOG {
 public:
  // sources: the folder of the authored texts (data/constants).
  FLOW_TRACE_LOG(GCTX& ctx, const std::string& sources)
      : texts_(sources), loaded(texts_.load() && (flwmtr_op_names_reset(), true)),
        log_(ctx) {}

  // The lines' texts after their heads, without the indent of the task
  // depth; the debug lines (the engine's source places) left out.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (std::string& l : log_.texts()) {
      l.erase(0, l.find_first_not_of(' '));
      if (l.rfind(">>>>  DEBUG >>>>", 0) != 0) out.push_back(std::move(l));
    }
    return out;
  }

 private:
  CONST_TEXTS_FILE texts_;

 public:
  const bool loaded;  // the texts' file loaded

 private:
  CONTEXT_MONITOR_FILE log_;
};
