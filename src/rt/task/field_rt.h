// FIELD_RT, the field record of one field of an open task instance: where
// the field's current value lies. An instance holds one record per field
// plus a leading record 0, as an array in its RT_TASK (fields), with the
// count of fields beside it (field_count). The task open builds them; the
// evaluator and the record cycle read them. Records 1 to field_count each
// have their definition, value and null flag.
#pragma once

#include <cstdint>

#include "props/field/fld_def.h"

struct FIELD_RT {
  // The field's definition. Record 0 holds the first word of the task's
  // field descriptor list instead (lead).
  union {
    FLD_DEF* def;
    uintptr_t lead;
  };
  void* value;         // the current value: in a record buffer, or a private block
  uint8_t* null_flag;  // one byte, 1 when the value is null
  uint8_t flags;       // cleared when a parameter is stored; bit 0: pending flag restore
  int32_t display_item;  // 1-based display item showing the field on the current form; 0 none
};
