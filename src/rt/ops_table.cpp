#include "rt/ops_table.h"

#include "rt/ops/ops_install.h"
#include "rt/trans/trans.h"
#include "rt/view_install.h"

OPS_SERVICES rt_ops_services() {
  OPS_SERVICES o;
  o.db_proc_call = ops_db_proc_call;
  trans_ops_fill(o);
  task_view_ops_fill(o);
  return o;
}

void rt_ops_services_install() { ops_services_set(rt_ops_services()); }
