// The numbered references inside property values: expression numbers and
// field references of the task that owns a form. The walks of a list
// (PROP_LIST::ForEachOwn, PROP_LIST::ForEachOwnFieldRef) visit every own
// entry and hand each number to the steps below.
#pragma once

#include <cstdint>

struct PROP_FLD_REF;

// Operations on expression numbers.
enum : int { PEX_CLEAR = 1, PEX_REPLACE = 2, PEX_COLLECT = 4 };
// Operations on field references.
enum : int { PFR_REPLACE = 1, PFR_TO_IDS = 2, PFR_TO_POSITIONS = 3, PFR_RENUMBER_PARAMS = 4 };

// Context of the expression fix-ups (zeroed by the caller).
struct PROP_EXPR_FIXUP {
  int32_t start;      // first expression affected (replace)
  int32_t old_count;  // expressions removed at start
  int32_t new_count;  // expressions inserted at start
  int32_t* numbers;   // collected numbers (collect; capacity entries)
  int32_t* owners;    // property id of each collected number, or null (capacity entries)
  int32_t count;      // numbers collected so far
  int32_t capacity;   // entries of numbers and owners (collect)
  int32_t missed;     // numbers found with the arrays full (collect)
};

// Context of the field-reference fix-ups.
struct PROP_FLD_FIXUP {
  int32_t start;      // replace: counted in fields of the task itself
  int32_t old_count;
  int32_t new_count;
  void* rt_ctx;       // to positions: the runtime context object
};

// The level that names the root task of the current application.
inline constexpr int32_t PROP_ROOT_LEVEL = 0x8000;

// A number <= 0 is left alone. Clear: 0; replace: where it goes after
// old_count expressions at start were replaced by new_count (removed ones
// become 0); collect: appended with its owner while count < capacity, else
// counted in missed (a caller sizes its arrays by count + missed).
void prop_expr_ref_step(int32_t owner_id, int32_t* number, int op, PROP_EXPR_FIXUP* ctx);
// Replace: a field of the task itself (level 0) moves as the expressions
// do; to ids and to positions: through the task chain (props services).
void prop_fld_ref_step(PROP_FLD_REF* ref, int op, PROP_FLD_FIXUP* ctx);
