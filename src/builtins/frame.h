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
#include <string>

#include "base/core/blob.h"
#include "expr/exp_ctx.h"

// ---- arguments ------------------------------------------------------------------

inline EXP_CELL& builtin_arg(EXP_CTX& ctx, int k) { return ctx.cur_cell[k]; }

// A numeric argument as a 32-bit integer: the short-form integer, else the
// integer part (0 beyond 32 bits).
inline int32_t builtin_arg_int(EXP_CTX& ctx, int k) { return exp_cell_int(ctx.cur_cell[k], ctx.num().prec()); }
// A logical argument: its byte.
inline bool builtin_arg_logical(EXP_CTX& ctx, int k) { return ctx.cur_cell[k].logical() != 0; }
// An alpha argument as a copy of its bytes; empty for any other type.
inline std::string builtin_arg_string(EXP_CTX& ctx, int k) {
  EXP_CELL& c = ctx.cur_cell[k];
  if (exp_type_class(c.type) != 'A' || !c.data) return std::string();
  return std::string(c.text(), static_cast<std::size_t>(c.length));
}
// A text without its leading blanks and its trailing blanks and NULs.
inline std::string builtin_trimmed(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  std::size_t lead = 0;
  while (lead < s.size() && s[lead] == ' ') ++lead;
  return s.substr(lead);
}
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
// A null of any type letter: by its class (A for M and every letter that is
// no N, B or O), a date or time keeping its letter.
void builtin_ret_typed_null(EXP_CTX& ctx, char letter);

// ---- nulls consumed ---------------------------------------------------------------

// A body that reads a null argument without passing it on takes it off the
// context's null count.
inline void builtin_null_consumed(EXP_CTX& ctx) {
  if (ctx.null_count > 0) --ctx.null_count;
}
// The buffer bodies cancel one pending null: a count of exactly 1 becomes 0.
inline void builtin_null_cancel(EXP_CTX& ctx) {
  if (ctx.null_count == 1) ctx.null_count = 0;
}

// ---- BLOB variables -------------------------------------------------------------------

// The descriptor of a BLOB variable by its flat number, with the variable's
// record (for its null flag and the runtime's own records); null when the
// number names no variable or the variable is not a BLOB.
BLOB_TYPE* buf_var_blob(EXP_CTX& ctx, int32_t number, EXP_VAR* var);

// The write guard of a body that changes a variable in place: a data-view
// column of its task ('R') whose field is not modifiable may change only
// while its task creates a record ('C'); otherwise system message 124 is
// shown, the running task gets a pending exit with mode 'f', and the answer
// is false.
bool var_write_check(EXP_CTX& ctx, int32_t number, const EXP_VAR& var);

// A change in place of a BLOB variable: begin resolves the variable,
// applies the write guard and keeps the old value; the body works on blob()
// and finishes with commit, which stores the descriptor back, clears the
// null flag on success and tells the runtime of a visible change (a refused
// change makes the result false). The old value is released with the edit.
class BUF_VAR_EDIT {
 public:
  explicit BUF_VAR_EDIT(EXP_CTX& ctx) : ctx_(ctx) {}
  ~BUF_VAR_EDIT();
  BUF_VAR_EDIT(const BUF_VAR_EDIT&) = delete;
  BUF_VAR_EDIT& operator=(const BUF_VAR_EDIT&) = delete;

  // False when the number names no BLOB variable or the guard refuses.
  bool begin(int32_t number);
  // The descriptor to work on (a copy of the variable's).
  BLOB_TYPE& blob() { return work_; }
  // The result of the body: false when it failed or the change was refused.
  bool commit(bool success);

 private:
  EXP_CTX& ctx_;
  int32_t number_ = 0;
  EXP_VAR var_{};
  BLOB_TYPE* target_ = nullptr;
  BLOB_TYPE work_;
  BLOB_TYPE* old_ = nullptr;
  uint8_t old_null_ = 0;
};

// ---- literal operands -----------------------------------------------------------------

// What the built-ins ask of the window system (not built yet). The
// runtime's messages, exits, variable changes and the rights of the
// current user are direct calls (builtins/task/rt_link.h).
struct COM_VALUE;

struct BUILTINS_SERVICES {
  // The window system's input wait of `ms` milliseconds for builtin_wait
  // outside background mode, ending early on input (which goes back to the
  // event queue). None (the window system): no wait.
  void (*delay_wait)(EXP_CTX& ctx, int64_t ms) = nullptr;
  // A message box of a constant-file text with a style; the button the user
  // chose (6 Yes, 7 No). None (the window system): 6, as where nobody can
  // be asked.
  int32_t (*msg_box)(EXP_CTX& ctx, int32_t number, int32_t style) = nullptr;
};
BUILTINS_SERVICES builtins_services_set(const BUILTINS_SERVICES& services);
const BUILTINS_SERVICES& builtins_services();

// What the built-ins ask of the main frame, answered whole by its
// frame_builtin_services_install at start-up.
struct BUILTINS_FRAME_SERVICES {
  // The frame's second non-interactive start flag (a start as an
  // automation server).
  bool (*noninteractive_start)(EXP_CTX& ctx) = nullptr;
  // The 1-based position of the application the frame has open in the
  // systems list (Sys, Pref; 0: none, the empty text).
  int32_t (*system_index)(EXP_CTX& ctx) = nullptr;
};
BUILTINS_FRAME_SERVICES builtins_frame_services_set(const BUILTINS_FRAME_SERVICES& services);
const BUILTINS_FRAME_SERVICES& builtins_frame_services();

// The context's one table of VARIANTs, answered whole by the automation
// layer (com_table_install of integration/auto) at start-up.
struct BUILTINS_COM_SERVICES {
  // A plain value added, or the id of an equal one already there; 0 when
  // it cannot be.
  int32_t (*com_value_add)(EXP_CTX& ctx, const COM_VALUE& value) = nullptr;
  // The plain value at an id; false when there is none.
  bool (*com_value_get)(EXP_CTX& ctx, int32_t index, COM_VALUE* out) = nullptr;
};
BUILTINS_COM_SERVICES builtins_com_services_set(const BUILTINS_COM_SERVICES& services);
const BUILTINS_COM_SERVICES& builtins_com_services();

// Waits ms milliseconds for a body (Delay, Lock's retries): in background
// mode on the context's timer table, the context's events dispatched
// meanwhile, ending early once the context is asked to end (its request
// aborted: RT::outside_exit); otherwise through the window system's input wait
// (delay_wait). False when nothing can wait.
bool builtin_wait(EXP_CTX& ctx, int64_t ms);

// The system message of a refused write.
inline constexpr int32_t BUILTIN_MSG_WRITE_REFUSED = 124;

// Longest name a literal operand shows.
inline constexpr int32_t BUILTIN_LITERAL_NAME_MAX = 255;
// Width of a status text.
inline constexpr int32_t BUILTIN_STATUS_WIDTH = 60;

// Registers the bodies of the action, key and status literals (rows 13, 14
// and 291) in the function table. Start-up calls it once.
void builtins_frame_register();
