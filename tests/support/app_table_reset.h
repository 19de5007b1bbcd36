// Empties the process-wide application table: every slot freed, the main
// application made again.
#pragma once

#include "repository/apps/ctl_app.h"

inline void app_table_reset() {
  CTL_VEC& v = ctl_vec();
  v.lock();
  for (int32_t i = CTL_VEC::SLOTS - 1; i >= 0; --i)
    if (v.get_app(i)) v.slot_free(i);
  v.comp_table().slots.clear();
  v.ensure_main();
  v.unlock();
}
