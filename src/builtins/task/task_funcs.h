// The variable and task functions (task_funcs.cpp) and the set of a
// variable from a value that other families share.
#pragma once

#include <cstdint>

#include "expr/exp_ctx.h"

// Answers of var_set_value, in the numeric form's numbering.
inline constexpr int32_t VARSET_OK = 0;
inline constexpr int32_t VARSET_REFUSED = -6;     // the runtime refused the change
inline constexpr int32_t VARSET_NOT_SET = -6;     // no such variable, or not writable
inline constexpr int32_t VARSET_INVALID = -4;
inline constexpr int32_t VARSET_WRONG_KIND = -1;
inline constexpr int32_t VARSET_WRONG_TYPE = -5;

// Sets the variable of a flat number to a value (VarSet): a null value
// makes it null with its default value; a text is blank-filled or cut to
// the variable's length, a number rounded to its decimals, an object
// variable takes a copy of a BLOB or a new BLOB holding a text (and in the
// numeric form an object handle from a number). A non-modifiable column of
// a task that is not online is refused with message 124 and the exit mode
// f. A change runs the runtime's change processing, whose refusal is
// VARSET_REFUSED.
int32_t var_set_value(EXP_CTX& ctx, int32_t number, EXP_CELL& value, bool numeric_form);

// Registers Stat, Level, Counter, VarPrev, VarCurr, VarMod, VarInp,
// VarName, VarAttr, VarSet, ISNULL, TDepth, IsDefault, THIS, VarCurrN,
// VarIndex, LoopCounter, IsComponent, IsFirstRecordCycle and MainLevel.
void builtins_task_register();
