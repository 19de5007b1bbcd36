/*
 * Builds the record cycle's service table around cycle_unit_run and installs it.
 */
#include "rt/cycle_table.h"

#include "rt/cycle/cycle_units.h"

CYCLE_SERVICES rt_cycle_services() {
  CYCLE_SERVICES c;
  c.unit_run = cycle_unit_run;
  return c;
}

void rt_cycle_services_install() { cycle_services_set(rt_cycle_services()); }
