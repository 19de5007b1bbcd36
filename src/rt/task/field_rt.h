// FIELD_RT, the field record of one field of an open task instance: where
// the field's current value lies. An instance holds one record per field
// plus a leading record 0, as an array in its RT_TASK (fields), with the
// count of fields beside it (field_count). The task open builds them; the
// evaluator and the record cycle read them. Records 1 to field_count each
// have their definition, value and null flag.
//
// A record starts with the part the evaluator reads itself (EXP_FIELD_VIEW:
// the definition, or record 0's lead word, the value and the null flag);
// the level lookup gives it the records' base and stride. It reads the
// definition's mirrored members at every read, so records and definitions
// are changed in place as before, with nothing else to keep up to date.
#pragma once

#include <cstdint>
#include <type_traits>

#include "expr/exp_field_view.h"
#include "props/field/fld_def.h"

struct FIELD_RT : EXP_FIELD_VIEW {
  uint8_t flags;       // cleared when a parameter is stored; bit 0: pending flag restore
  int32_t display_item;  // 1-based display item showing the field on the current form; 0 none
};

static_assert(std::is_base_of_v<EXP_FIELD_VIEW, FIELD_RT> && !std::is_polymorphic_v<FIELD_RT>,
              "the evaluator reads a field record through its view");
static_assert(sizeof(FIELD_RT) % alignof(EXP_FIELD_VIEW) == 0 && sizeof(FIELD_RT) <= INT32_MAX,
              "records lie at a stride the evaluator steps in bytes");
