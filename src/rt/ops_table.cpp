#include "rt/ops_table.h"

#include "rt/view_install.h"

OPS_SERVICES rt_ops_services() {
  OPS_SERVICES o;
  task_view_ops_fill(o);
  return o;
}

void rt_ops_services_install() { ops_services_set(rt_ops_services()); }
