// The data layer's answers to the layers below it: the storage choice of
// the property model, the floating conversions of the numbers, the DBMS
// slots of the settings sections, the report box of unloadable libraries,
// the gateways' collating record and the database file path of the logical
// names. Start-up calls it once, before any thread starts.
#pragma once

void fm_lower_services_install();
