// The data layer's block of the property model's table (the storage choice
// of a field record) for tests of the data layer, which run without the
// runtime that installs the table whole at start-up.
#pragma once

#include "fm/fm_install.h"
#include "props/props_services.h"

inline void fm_props_storage_install() {
  PROPS_SERVICES p = props_services();
  fm_props_fill(p);
  props_services_set(p);
}
