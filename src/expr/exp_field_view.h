// EXP_FIELD_VIEW: the part of a task field record that the evaluator reads
// itself: the field's definition, where its current value lies and its
// null flag. The task runtime's field records start with it (an instance's
// records lie at a fixed stride, which the level lookup gives with their
// base, EXP_LEVEL_TASK), so that the common read of a variable (a number,
// alpha or logical value that is not null and needs no refresh) is made
// here without a call; every other variable is read through the services.
// Internal to the expression engine and the task runtime.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/value/num.h"
#include "expr/exp_ctx.h"
#include "props/field/fld_def.h"

struct EXP_FIELD_VIEW {
  // The field's definition. The runtime's record 0 of an instance holds
  // the first word of the task's field descriptor list instead (lead).
  union {
    FLD_DEF* def;
    uintptr_t lead;
  };
  void* value;         // the current value: in a record buffer, or a private block
  uint8_t* null_flag;  // one byte, 1 when the value is null
};

// Record `index` of the records at `base`, `stride` bytes apart.
inline const EXP_FIELD_VIEW& exp_field_view_at(const EXP_FIELD_VIEW* base, int32_t stride, int32_t index) {
  return *reinterpret_cast<const EXP_FIELD_VIEW*>(reinterpret_cast<const char*>(base) +
                                                   static_cast<std::ptrdiff_t>(index) * stride);
}

// A read of the field needs the runtime: a null one takes its default, and
// one of field style 2 may be refreshed from its control; a record without
// a definition (a field of a link that does not exist) is the runtime's to
// answer.
inline bool exp_field_needs_prepare(const EXP_FIELD_VIEW& f) {
  return !f.def || *f.null_flag != 0 || f.def->field_style == 2;
}

// A number copied so that each read the operations make of it soon after
// (byte 0, bytes 1-8, byte 9, bytes 10-17, bytes 18-19) lies within one
// store, the newest over it: bytes 0-15, then 16-19, then 10-17 again. A
// read across two stores is not forwarded from them and waits until both
// reach the cache. The source is read as bytes: a field's value may lie at
// any offset of its record.
__attribute__((always_inline)) inline void exp_num_copy_served(NUM_TYPE& to, const void* source) {
  const auto* from = static_cast<const uint8_t*>(source);
  uint8_t head[16], tail[4], mid[8];
  std::memcpy(head, from, sizeof head);
  std::memcpy(tail, from + 16, sizeof tail);
  std::memcpy(mid, from + 10, sizeof mid);
  std::memcpy(to.b, head, sizeof head);
  std::memcpy(to.b + 16, tail, sizeof tail);
  asm("" ::: "memory");  // the stores stay in this order
  std::memcpy(to.b + 10, mid, sizeof mid);
}

// The value of a number, alpha or logical field put into a fresh cell, all
// but its null flag: a number (N, D, T) copied, an alpha value (A, M)
// borrowed with the definition's length, a logical byte. False (the cell as
// it was) for any other attribute.
__attribute__((always_inline)) inline bool exp_field_value_cell(const EXP_FIELD_VIEW& f, EXP_CELL& c) {
  const char a = f.def->attribute;
  // Numbers first, without the table.
  switch (a == 'N' ? 'N' : exp_type_class(a)) {
    case 'N':
      c.type = 'N';
      exp_num_copy_served(c.num(), f.value);
      return true;
    case 'A':
      c.type = 'A';
      c.length = f.def->length;
      c.data = f.value;
      c.storage = CELL_BORROWED;
      return true;
    case 'B':
      c.type = 'B';
      exp_num_set_logical(c.num(), *static_cast<const uint8_t*>(f.value));
      return true;
    default:
      return false;
  }
}

// The plain read: the field's value put into a fresh cell, not null, when
// it is a number, alpha or logical value that is not null and needs no
// refresh; false for any other (the cell as it was).
__attribute__((always_inline)) inline bool exp_field_plain_cell(const EXP_FIELD_VIEW& f, EXP_CELL& c) {
  if (exp_field_needs_prepare(f) || !exp_field_value_cell(f, c)) return false;
  c.is_null = 0;
  return true;
}

// The field is a plain number (N, D or T, not null, needing no refresh):
// its value is a NUM_TYPE.
__attribute__((always_inline)) inline bool exp_field_plain_number(const EXP_FIELD_VIEW& f) {
  return !exp_field_needs_prepare(f) && exp_type_class(f.def->attribute) == 'N';
}

// A plain number field's value as a lane; false when the field is not a
// plain number or the lanes do not take its value.
__attribute__((always_inline)) inline bool exp_field_lane(const EXP_FIELD_VIEW& f, NUM_LANE& out) {
  return exp_field_plain_number(f) && num_lane_load(out, *static_cast<const NUM_TYPE*>(f.value));
}
