// Applications in the table built in memory: programs, files and rights of
// given ids and names, components with published items.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "repository/apps/ctl_app.h"
#include "support/app_table_reset.h"

namespace apps_test {

// Empties the process-wide table: every slot deleted, the main application
// made again.
inline void table_reset() { app_table_reset(); }

inline void programs_set(CTL_APP* a, const std::vector<std::pair<int32_t, const char*>>& prgs) {
  TASK_REC* t = a->sec.programs.alloc(static_cast<int32_t>(prgs.size()));
  for (std::size_t i = 0; i < prgs.size(); ++i) {
    t[i].set_id(prgs[i].first);
    t[i].set_name(prgs[i].second);
  }
}

inline void rights_set(CTL_APP* a, const std::vector<std::pair<int32_t, const char*>>& rights) {
  RIGHT_ENTRY* r = a->sec.rights.alloc(static_cast<int32_t>(rights.size()));
  for (std::size_t i = 0; i < rights.size(); ++i) {
    r[i].set_id(rights[i].first);
    r[i].set_name(rights[i].second);
  }
}

// Components of application a, each from its parsed form; they take
// consecutive global indexes as the components reader hands them out.
inline void comps_set(CTL_APP* a, std::vector<COMP_INFO*> infos) {
  COMP_REPOS& c = a->sec.comps;
  c.set_loaded(1);
  c.splice(0, 0, static_cast<int32_t>(infos.size()));
  const int32_t first = ctl_vec().comp_table().alloc(static_cast<int32_t>(infos.size()));
  for (std::size_t i = 0; i < infos.size(); ++i) {
    std::vector<uint8_t> rec(static_cast<std::size_t>(infos[i]->record_size()));
    infos[i]->record_write(rec.data());
    QUARN_COMP* q = c.comp_at(static_cast<int32_t>(i));
    q->record_read(rec.data(), rec.size());
    q->set_comp_index(first + static_cast<int32_t>(i));
    ctl_vec().comp_table().slots[static_cast<std::size_t>(first) + i] = q;
  }
  a->comp_infos_load();
}

}  // namespace apps_test
