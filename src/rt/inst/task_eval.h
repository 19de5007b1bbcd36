// The task instance's evaluations and messages over the context: a task
// property's number, text or yes/no, the result expression's typed value,
// a field's own default and a message of the constant file, each through
// the context's evaluator, runtime object and message sink.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class GCTX;
struct FIELD_RT;

// A task property's number: the expression's value at the current level of
// the task tree (0 without a context or an expression).
double task_eval_num(GCTX* ctx, int32_t expr);
// A task property's text: the expression's characters; false when it did
// not evaluate, is null or is no text (the text is then not used).
bool task_eval_text(GCTX* ctx, int32_t expr, std::string* out);
// A task property's yes/no: the expression's logical (false when it folds).
bool task_eval_yes_no(GCTX* ctx, int32_t expr);
// A task's result expression evaluated in the context for the wanted type
// ('*' any): its type letter and bytes (a text's characters, a logical's
// byte, a number's 20 bytes, an object's data). False when it did not
// evaluate or is null.
bool task_result_eval(GCTX* ctx, int32_t expr, char want, char* type, std::vector<uint8_t>* value);
// A field's own default value: the runtime object's initial value of it
// (RT::var_value_get).
void task_var_default(GCTX* ctx, FIELD_RT* field);
// A constant-file message posted through the context's message sink (text:
// the inserted text, or null).
void task_message_post(GCTX* ctx, int32_t number, const char* text);
