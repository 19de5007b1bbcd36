// The data-file definitions of a description as the data layer holds them:
// a DSRC_DEF with its texts, field records, keys and key segments.
#pragma once

#include <cstdint>

#include "app_builder/app_desc.h"
#include "fm/def/dsrc_def.h"

// The storage a field gets when the description names none: String for A
// and M, Float for N, Integer Logical for B, Integer Date for D, Integer
// Time for T, Binary Large Object for O.
int32_t app_default_storage(char attribute);
// The stored length of a field: the description's, else what its storage
// and picture need (an alpha field takes the number its picture starts
// with, else 30).
int32_t app_field_length(const FIELD_DESC& f);
// Initialises fld (fld_def_init) from a field's description.
void app_field_make(FLD_DEF* fld, const FIELD_DESC& f);
// Fills a zeroed def from the description of a data file; the caller
// releases it with dsrc_def_free(def, 0).
void app_dsrc_make(DSRC_DEF* def, const FILE_DESC& f);
