// The call frame of the built-in bodies: how a body reads its arguments and
// leaves its result, how it reaches a BLOB variable, and the bodies of the
// literal operands whose text the evaluator builds (action names, key names
// and status texts in brackets).
//
// A body runs with the context's current cell on its result cell (storage
// CELL_PLAIN, not null) and argument k in the k-th cell above it; it writes
// its result there and leaves the current cell where it found it. Bodies
// throw nothing: a failure shows in the value (false, 0, -1, an empty text
// or a null), as each body states.
#pragma once

#include <cstdint>

#include "base/core/blob.h"
#include "expr/exp_ctx.h"

// ---- arguments ------------------------------------------------------------------

inline EXP_CELL& builtin_arg(EXP_CTX& ctx, int k) { return ctx.cur_cell[k]; }

// A numeric argument as a 32-bit integer: the short-form integer, else the
// integer part (0 beyond 32 bits).
inline int32_t builtin_arg_int(EXP_CTX& ctx, int k) { return exp_cell_int(ctx.cur_cell[k], ctx.num().prec()); }
// A logical argument: its byte.
inline bool builtin_arg_logical(EXP_CTX& ctx, int k) { return ctx.cur_cell[k].logical() != 0; }
// A BLOB argument: its descriptor (null when the argument holds no object).
inline BLOB_TYPE* builtin_arg_blob(EXP_CTX& ctx, int k) {
  EXP_CELL& c = ctx.cur_cell[k];
  return exp_type_class(c.type) == 'O' ? c.blob() : nullptr;
}

// ---- results --------------------------------------------------------------------

// A BLOB result: a new empty descriptor owned by the result cell.
BLOB_TYPE* builtin_ret_blob(EXP_CTX& ctx);
// A null result of a type (A, N, B or O): the cell's null flag set and the
// context's null count raised by one.
void builtin_ret_null(EXP_CTX& ctx, char letter);

// ---- BLOB variables -------------------------------------------------------------------

// The descriptor of a BLOB variable by its flat number, with the variable's
// record (for its null flag and the runtime's own records); null when the
// number names no variable or the variable is not a BLOB.
BLOB_TYPE* buf_var_blob(EXP_CTX& ctx, int32_t number, EXP_VAR* var);

// ---- literal operands -----------------------------------------------------------------

// What the literal operands ask of the layers that own the names. Installed
// at start-up before any thread evaluates.
struct BUILTINS_SERVICES {
  // The name of an internal action from the constant file's action table
  // into out (at most room bytes); its length. None: 0, the literal is "[]".
  int32_t (*action_name)(int32_t action, char* out, int32_t room) = nullptr;
  // The 60-character blank-filled status text of an error code into out;
  // its length. None: 0, the literal is "[]".
  int32_t (*status_text)(int32_t code, char* out, int32_t room) = nullptr;
};
BUILTINS_SERVICES builtins_services_set(const BUILTINS_SERVICES& services);

// Longest name a literal operand shows.
inline constexpr int32_t BUILTIN_LITERAL_NAME_MAX = 255;
// Width of a status text.
inline constexpr int32_t BUILTIN_STATUS_WIDTH = 60;

// Registers the bodies of the action, key and status literals (rows 13, 14
// and 291) in the function table. Start-up calls it once.
void builtins_frame_register();
