#include "rt/cycle_table.h"

#include "rt/sort_install.h"
#include "rt/view_install.h"

CYCLE_SERVICES rt_cycle_services() {
  CYCLE_SERVICES c;
  task_view_cycle_fill(c);
  task_sort_cycle_fill(c);
  return c;
}

void rt_cycle_services_install() { cycle_services_set(rt_cycle_services()); }
