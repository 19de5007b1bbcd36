// The fields of a runtime task whose change the runtime marked in their
// records (the changed flag a change notice sets), each mark taken off.
#pragma once

#include <cstdint>
#include <vector>

#include "rt/task/field_rt.h"
#include "rt/task/rt_task.h"

inline std::vector<int32_t> field_changes_taken(RT_TASK& rt) {
  std::vector<int32_t> marked;
  for (int32_t n = 1; n <= rt.field_count && rt.fields; ++n) {
    FIELD_RT& f = rt.fields[n];
    if (!(f.flags & 1)) continue;
    marked.push_back(n);
    f.flags = static_cast<uint8_t>(f.flags & ~1);
  }
  return marked;
}
