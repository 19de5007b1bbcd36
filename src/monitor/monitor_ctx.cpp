// The monitor's entries that read a context's runtime: the path text of the
// task the context runs, from its evaluator.
#include <algorithm>
#include <cstring>
#include <string>

#include "monitor/flwmtr.h"
#include "rt/run/gctx.h"

void monitor_task_path(GCTX* context, char separator, char* out, int cap) {
  if (!out || cap <= 0) return;
  out[0] = '\0';
  std::string text;
  if (!context || !context->evaluator.task_path_text(text, separator)) return;
  const std::size_t n = std::min(text.size(), static_cast<std::size_t>(cap - 1));
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}
