// What the built-ins ask of the task runtime, answered here over the
// evaluator's context (GCTX): system messages through its message sink,
// the running task's pending exit and exit request, the facts of a
// variable for the write guard, the runtime's acceptance of a change, and
// the security manager's rights of the current user.
#pragma once

#include <cstdint>

class EXP_CTX;
struct EXP_VAR;

// Shows a system message of the constant file through the context's message
// sink (nothing without an owning context).
void builtin_msg_show(EXP_CTX& ctx, int32_t number);
// Records a pending exit of the running task with a mode letter.
void builtin_pending_exit(EXP_CTX& ctx, char mode);
// What the write guard needs of a variable (by flat number): its kind letter
// ('R' a data-view column), whether its field is modifiable and its task's
// mode letter. False when the runtime does not know it (the guard then
// refuses the change: nothing vouches for it).
bool builtin_var_write_facts(EXP_CTX& ctx, int32_t number, const EXP_VAR& var, char* kind, bool* modifiable,
                             char* task_mode);
// EXP_CTX::var_changed: the runtime accepts the change of a variable (its
// record marked modified, its dependents told); 0 when it refuses.
int builtin_var_changed(EXP_CTX& ctx, int32_t number);
// The runtime's pending exit request: exit code, mode letter, the number of
// task levels to leave (the runtime keeps no level count yet, so it is not
// passed on) and the scope letter.
void builtin_exit_request(EXP_CTX& ctx, int32_t code, char letter, int32_t levels, char scope);

// Whether the context's current user holds right n (an absolute right
// number: the application's own, then its components' published ones),
// checked under the security lock; a number that names no right, or a
// right that cannot be checked, is not held.
bool builtin_right_check(EXP_CTX& ctx, int32_t right);
