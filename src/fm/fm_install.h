// The data layer's answers to the layers below it: the floating
// conversions of the numbers, the DBMS slots of the settings sections, the
// report box of unloadable libraries, the gateways' collating record and
// the database file path of the logical names. Start-up calls it once,
// before any thread starts.
#pragma once

struct PROPS_SERVICES;

void fm_lower_services_install();
// The data layer's block of the property model's table (the storage choice
// of a field record by its DBMS), filled into the table the runtime
// installs whole (props_services_install).
void fm_props_fill(PROPS_SERVICES& s);
