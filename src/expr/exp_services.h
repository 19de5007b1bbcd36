// What the evaluator asks of the layers above it. The task runtime answers
// EXPR_SERVICES whole (the active task chain, variables, the current task's
// expressions and its field-expression cache, and through it the
// repository's null arithmetic and task-mode letters and the data layer's
// typed comparison); the built-in library answers EXPR_BUILTIN_SERVICES
// (vector conversion, its per-context members, the task path text); each
// integration module answers its own table for the members it keeps in a
// context.
//
// The start-up installs every table before any thread evaluates.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "base/core/blob.h"
#include "base/value/num.h"
#include "expr/exp_cache.h"
#include "expr/exp_ctx.h"



struct EXPR_SERVICES {
  // The active task chain from the root task to the current one, at most
  // `room` entries, into the two arrays; returns the count (0 without a
  // task: every variable reference is missing).
  int32_t (*task_path_collect)(EXP_CTX& ctx, TASK_DEF** tasks, RT_TASK** rt_tasks, int32_t room) = nullptr;
  // The task of a variable level: 0 the current task; 500000 the task of the
  // variable the running handler is attached to (without one, as any other
  // level); n the task n levels up the active chain; a level beyond the root
  // (0x8000 among them) the root task of the current application. False
  // when there is no such task.
  bool (*task_at_level)(EXP_CTX& ctx, int32_t level, TASK_DEF** task, RT_TASK** rt) = nullptr;
  // The number of variables of a task.
  int32_t (*task_var_count)(EXP_CTX& ctx, TASK_DEF* task) = nullptr;
  // task_at_level and task_var_count in one call: the task of a level, its
  // runtime task and its number of variables into *out, set only when it
  // returns true.
  bool (*task_level)(EXP_CTX& ctx, int32_t level, EXP_LEVEL_TASK* out) = nullptr;
  // Variable `index` (1 to the count) of a task. letter 'N': its runtime
  // value (a null variable's buffer filled with its default first; a
  // variable bound to a control of the task's screen refreshed from the
  // current row's control); any other letter: its value in the task's
  // record buffers (record_flag 1: the second buffer). False when it cannot
  // be read.
  bool (*var_read)(EXP_CTX& ctx, TASK_DEF* task, RT_TASK* rt, int32_t index, char letter, int record_flag,
                   EXP_VAR* out) = nullptr;
  // The same read (the same letter rules, defaults and refreshes) with the
  // value put straight into a fresh cell: an alpha value borrowed (type A,
  // storage CELL_BORROWED, length, data), a number copied, a logical byte;
  // the cell's is_null is the variable's null flag. Any other attribute
  // (objects) leaves the cell's type 0 and fills *var whole, as var_read
  // would. False when it cannot be read (the cell left as it was).
  bool (*var_cell)(EXP_CTX& ctx, TASK_DEF* task, RT_TASK* rt, int32_t index, char letter, int record_flag,
                   EXP_CELL* cell, EXP_VAR* var) = nullptr;
  // The common case of var_cell, letter 'N', in few arguments: variable
  // `index` (1 to the count) of the runtime task rt put into the fresh cell
  // exactly as var_cell puts it, when it is a number, alpha or logical
  // value that is not null and needs no default or refresh. False for any
  // other variable, with the cell left as it was: the evaluator then calls
  // var_cell.
  bool (*var_cell_plain)(RT_TASK* rt, int32_t index, EXP_CELL* cell) = nullptr;
  // task_chain_pos_of: the flat number of variable `index` of the task
  // `level` levels up.
  int32_t (*chain_pos_of)(EXP_CTX& ctx, int32_t level, int32_t index, int force) = nullptr;
  // task_list_locate_field: the task, runtime task and position of a flat
  // variable number (position 0 when not found).
  void (*locate_field)(EXP_CTX& ctx, TASK_DEF** task, RT_TASK** rt, int32_t* position, int32_t flat,
                       int force) = nullptr;
  // The field entry of a task variable in its definition and its value
  // record in the runtime task (either may be asked for).
  void (*var_records)(EXP_CTX& ctx, TASK_DEF* task, RT_TASK* rt, int32_t position, void** field,
                      void** value) = nullptr;
  // The flat number of control `index` of the task `level` levels up: the
  // index plus the control counts of the forms before it.
  int32_t (*ctrl_flat_num)(EXP_CTX& ctx, int32_t level, int32_t index) = nullptr;
  // The current language's letter of a task-mode code (the choice list of
  // the task-mode letters, output mode).
  char (*mode_letter)(EXP_CTX& ctx, uint8_t code) = nullptr;
  // The current application's null arithmetic: 1 on, 0 off, -1 when there
  // is no application.
  int (*null_arithmetic)(EXP_CTX& ctx) = nullptr;
  // The current task's expression table and code pool; false without one
  // (every expression number is out of range).
  bool (*expr_table)(EXP_CTX& ctx, EXP_ENTRY** entries, int32_t* count, const uint8_t** pool,
                     int32_t* pool_length) = nullptr;
  // The current task and runtime task (the field-expression cache's owner);
  // false without a current task.
  bool (*current_task)(EXP_CTX& ctx, TASK_DEF** task, RT_TASK** rt) = nullptr;
  // The typed comparison of two values of a storage class (A, N, B, O)
  // under the context's collation: 0 when equal, else the order.
  int (*value_compare)(EXP_CTX& ctx, char letter, int32_t length, const void* a, const void* b,
                       int mode) = nullptr;
  // Whether the field-expression cache is switched on for the context
  // ("EnableExpressionCache").
  bool (*cache_enabled)(EXP_CTX& ctx) = nullptr;
  // Entry n of a runtime task's field-expression cache (made on demand), or
  // null.
  EXP_CACHE_ENTRY* (*cache_entry)(EXP_CTX& ctx, TASK_DEF* task, RT_TASK* rt, int32_t n) = nullptr;
  // A null variable takes its default or empty value (after an evaluation
  // into it gave a null).
  void (*var_default_fill)(EXP_CTX& ctx, EXP_VAR& var) = nullptr;
  // The task where a generation walk starts: the running handler's own task,
  // else the current task; false without one.
  bool (*generation_start)(EXP_CTX& ctx, TASK_DEF** task, RT_TASK** rt) = nullptr;
  // The parent of a task in the runtime chain, in place; *counted is false
  // for the main program of a component application. False at the chain's
  // end.
  bool (*generation_parent)(EXP_CTX& ctx, TASK_DEF** task, RT_TASK** rt, bool* counted) = nullptr;
};

// What the evaluator and the operations ask of the built-in library,
// answered whole by builtins_expr_services_install (builtins/register.h).
struct EXPR_BUILTIN_SERVICES {
  // While a task runs: the text of its path (the Prog built-in's, with the
  // given separator) into *out, and true; false when no task runs.
  bool (*task_path_text)(EXP_CTX& ctx, char separator, std::string* out) = nullptr;
  // A vector variable that is null or holds no valid vector gets an empty
  // vector of its definition.
  void (*vector_prepare)(EXP_CTX& ctx, EXP_VAR& var) = nullptr;
  // Whether a result blob fits the caller's blob (vector cell types).
  int (*vector_types_match)(const BLOB_TYPE* target, const BLOB_TYPE* result) = nullptr;
  // Stores a result blob into the caller's blob, a vector converted to the
  // caller's cell type.
  void (*vector_convert)(EXP_CTX& ctx, BLOB_TYPE* target, const BLOB_TYPE* result) = nullptr;
  // The release of the members that the built-in groups keep in the
  // context (groups_state, vector_value); the context makes them null and
  // the built-ins make them on first use. The one entry a context's end
  // asks for even where the built-in library is not linked (the
  // application builder makes contexts too): there it is empty, and the
  // context holds no such members.
  void (*ctx_release)(EXP_CTX& ctx) = nullptr;
};

// The members each integration module keeps in a context, released with it
// (the automation bridge's objects and COM error, the mail session, the Java
// context). Like the built-ins' release, each is empty in a program that
// does not link the module, where the context holds none of its members.
struct EXPR_AUTO_SERVICES {
  void (*ctx_release)(EXP_CTX& ctx) = nullptr;
};
struct EXPR_MAIL_SERVICES {
  void (*ctx_release)(EXP_CTX& ctx) = nullptr;
};
struct EXPR_JAVA_SERVICES {
  void (*ctx_release)(EXP_CTX& ctx) = nullptr;
};

// The value of a variable record into a fresh cell as var_cell puts it:
// true for alpha, number and logical attributes; false (the cell's type
// left 0) for any other.
inline bool exp_var_cell_fill(EXP_CELL& c, const EXP_VAR& v) {
  switch (exp_type_class(v.attr)) {
    case 'A':
      c.type = 'A';
      c.length = v.length;
      c.data = v.value;
      c.storage = CELL_BORROWED;
      break;
    case 'B':
      c.type = 'B';
      exp_num_set_logical(c.num(), v.value ? *static_cast<const uint8_t*>(v.value) : 0);
      break;
    case 'N':
      c.type = 'N';
      if (v.value)
        std::memcpy(c.num().b, v.value, NUM_SIZE);
      else
        num_clear(c.num());
      break;
    default:
      return false;
  }
  c.is_null = v.is_null ? 1 : 0;
  return true;
}

// Install a table (copied) and return the previous one. Called at start-up
// before any thread evaluates.
EXPR_SERVICES expr_services_set(const EXPR_SERVICES& services);
EXPR_BUILTIN_SERVICES expr_builtin_services_set(const EXPR_BUILTIN_SERVICES& services);
EXPR_AUTO_SERVICES expr_auto_services_set(const EXPR_AUTO_SERVICES& services);
EXPR_MAIL_SERVICES expr_mail_services_set(const EXPR_MAIL_SERVICES& services);
EXPR_JAVA_SERVICES expr_java_services_set(const EXPR_JAVA_SERVICES& services);

namespace expr_detail {
extern EXPR_SERVICES services;
}  // namespace expr_detail
inline const EXPR_SERVICES& expr_services() { return expr_detail::services; }
const EXPR_BUILTIN_SERVICES& expr_builtin_services();
const EXPR_AUTO_SERVICES& expr_auto_services();
const EXPR_MAIL_SERVICES& expr_mail_services();
const EXPR_JAVA_SERVICES& expr_java_services();
