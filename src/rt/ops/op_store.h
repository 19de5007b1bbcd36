// The evaluate and update operations and the store of a value into a task
// field, with the handler entry's words the handler execution reads.
#pragma once

#include <cstdint>

class GCTX;
class RT;
struct TASK_DEF;
struct RT_TASK;
struct FIELD_RT;

// Words of the 92-byte handler entry read by the handler execution (beside
// those of repository/task/task_def.h, HD_ENABLED_AT among them): the
// propagate word, the field before the first parameter and the parameter
// count.
inline constexpr int32_t HD_PROPAGATE_AT = 40;
inline constexpr int32_t HD_PARAM_FIRST_AT = 52;
inline constexpr int32_t HD_PARAM_COUNT_AT = 56;

// Field index (1-based) of the task level_offset levels above the current
// one, with its task; all null when there is no such field.
struct OP_TARGET {
  TASK_DEF* task = nullptr;
  RT_TASK* rt = nullptr;
  FIELD_RT* field = nullptr;
  int32_t index = 0;
};
OP_TARGET op_target(GCTX& ctx, int32_t level_offset, int32_t field);

// Stores size bytes of value into the field (cut or blank-filled to its
// size; null: its initial value and the null flag), marks it changed (and
// flag2: the second flag), marks its task's record changed and announces
// the change, all at the field's level (the selected level is the same
// afterwards). 0 when there is no such field.
//
// An object field ('O') takes value as a BLOB_TYPE and keeps a copy of its
// own: a field of COM object style (2, 3) through field_object_ref_copy
// (source: the field the value comes from, or none), any other through the
// blob conversion (a vector converted to the field's cell type, another
// blob copied with what it refers to). A null value, or one whose cells do
// not fit the field's, releases the field's data and makes it null.
int32_t op_var_store(RT& rt, int32_t level_offset, int32_t field, const void* value, int32_t size, uint8_t is_null,
                     uint8_t flag2, const FIELD_RT* source = nullptr);

// An object reference carried into a field of COM object style. Without a
// source field the target takes a copy of data. With one (either field of
// COM object style): both of style 2 holding COM objects (kind 1) of the
// same known class, a copy of data; both holding VARIANTs (kind 2) of the
// same known class, the source's VARIANT id and kind; otherwise nothing.
struct BLOB_TYPE;
void field_object_ref_copy(const FIELD_RT* source, FIELD_RT& target, const BLOB_TYPE* data);

// The evaluate operation: detail n of the 12-byte table (expression, result
// level, result field).
void op_evaluate(RT& rt, int32_t detail);
// The update operation: detail n of the 16-byte table (level, field,
// expression, mode letter 'I' incremental, mark letter 'N').
void op_update(RT& rt, int32_t detail);
