// The choice of a storage type for each field when a definition meets a
// DBMS, the record length that follows from it, and the field accessors the
// choice uses.
#pragma once

#include <cstdint>

#include "fm/def/dsrc_def.h"

class PROP_LIST;

// Chooses STORAGE and LENGTH of a field for DBMS index dbms: 1 on success,
// 0 when no storage fits (LENGTH is then 0).
int dbms_fld_storage_pick(int32_t dbms, FLD_DEF* fld);
// 1 when the DBMS accepts the field's storage type with its length.
int dbms_storage_allows(int32_t dbms, const FLD_DEF* fld);
// Re-derives every field's storage for the DBMS and recomputes rec_len;
// returns it.
int32_t dsrc_def_restorage(DSRC_DEF* def, int32_t dbms);
// The sum over the fields inside the record of LENGTH plus the type's extra bytes.
int32_t dsrc_def_rec_len(const DSRC_DEF* def);
// Each key segment's length from its field: 0 for a segment without a
// valid field; otherwise the field's LENGTH, capped at the DBMS's longest
// "String" when the segment follows the field's length, or when the field
// is not alpha or its stored length is not smaller (the segment then
// follows the field's length).
void keyseg_len_refresh(DSRC_DEF* def);
// The longest "String" of a DBMS (0: no limit).
int32_t dbms_string_max(int32_t dbms);

// STORAGE of a field's property list.
uint8_t fld_def_storage(PROP_LIST* list);
void fld_def_set_default_null(PROP_LIST* list, int32_t value);
// Marks DEFAULT_VALUE inherited (flag 1) or own (0).
void fld_def_default_value_inherit(PROP_LIST* list, int flag);
