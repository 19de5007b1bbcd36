#include "fm/cycle/cycle_install.h"

#include "fm/cycle/fm_wait.h"
#include "fm/cycle/record_ops.h"

void fm_cycle_units_install() {
  fm_wait_install();
  fm_record_ops_install();
}
