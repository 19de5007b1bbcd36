// Installs the record-cycle units into FM_CYCLE (start-up, before any thread starts).
#pragma once

void fm_cycle_units_install();
