// The instance's evaluations through the context's evaluator.
#include "rt/inst/task_eval.h"

#include <algorithm>
#include <cstring>

#include "base/core/blob.h"
#include "base/core/memory.h"
#include "base/value/num.h"
#include "props/field/fld_def.h"
#include "rt/run/gctx.h"
#include "rt/task/field_rt.h"

// Evaluates a task's expressions through the context's evaluator and hands back plain values,
// taking a missing context or an expression number of zero or less as no value. The text and typed
// evaluations share one pattern: the evaluator hands over a buffer, its bytes are copied out while
// it is still held, and it is then released on success and failure alike. The last two functions
// pass a field default and a message on to the context.
double task_eval_num(GCTX* ctx, int32_t expr) {
  if (!ctx || expr <= 0) return 0;
  return ctx->evaluator.eval_number(expr, 'N');
}

bool task_eval_text(GCTX* ctx, int32_t expr, std::string* out) {
  if (!ctx || expr <= 0) return false;
  void* buffer = nullptr;
  int32_t length = 0, is_null = 0;
  const char t = ctx->evaluator.eval_expr(expr, -1, &length, &buffer, 'N', &is_null, 'A', nullptr);
  const bool ok = t != 0 && !is_null && buffer && exp_type_class(t) == 'A';
  if (ok) out->assign(static_cast<const char*>(buffer), static_cast<size_t>(std::max(length, 0)));
  // An object's buffer is a BLOB_TYPE that points to data of its own, so that data is freed before
  // the buffer itself.
  if (buffer && exp_type_class(t) == 'O') blob_free_data(static_cast<BLOB_TYPE*>(buffer), 1);
  if (buffer) mem_release(buffer);
  return ok;
}

bool task_eval_yes_no(GCTX* ctx, int32_t expr) {
  if (!ctx || expr <= 0) return false;
  return ctx->evaluator.eval_logical(expr, 0) != 0;
}

bool task_result_eval(GCTX* ctx, int32_t expr, char want, char* type, std::vector<uint8_t>* value) {
  if (!ctx || expr <= 0) return false;
  void* buffer = nullptr;
  int32_t length = 0, is_null = 0;
  const char t = ctx->evaluator.eval_expr(expr, -1, &length, &buffer, 'N', &is_null, want, nullptr);
  bool ok = t != 0 && !is_null && buffer;
  if (ok) {
    *type = t;
    value->clear();
    switch (exp_type_class(t)) {
      case 'A':
        value->assign(static_cast<const uint8_t*>(buffer), static_cast<const uint8_t*>(buffer) + std::max(length, 0));
        break;
      case 'B':
        value->assign(1, *static_cast<const uint8_t*>(buffer));
        break;
      case 'N':
        value->assign(static_cast<const uint8_t*>(buffer), static_cast<const uint8_t*>(buffer) + NUM_SIZE);
        break;
      case 'O': {
        const auto* b = static_cast<const BLOB_TYPE*>(buffer);
        // An object without data still counts as a result: value was cleared above and stays empty
        // while the call returns true.
        if (b->data) value->assign(b->data, b->data + b->length);
        break;
      }
      default:
        ok = false;
        break;
    }
  }
  if (buffer && exp_type_class(t) == 'O') blob_free_data(static_cast<BLOB_TYPE*>(buffer), 1);
  if (buffer) mem_release(buffer);
  return ok;
}

void task_var_default(GCTX* ctx, FIELD_RT* field) {
  if (ctx && field) ctx->rt.var_value_get(field, fld_def_value_size(field->def));
}

void task_message_post(GCTX* ctx, int32_t number, const char* text) {
  if (ctx) ctx->msgs.show(number, 1, text, text ? static_cast<int32_t>(std::strlen(text)) : 0, 0, 0, 0);
}
