// The built-in call frame: results, BLOB variables and the literal operands.
#include "builtins/frame.h"

#include <cstring>
#include <new>

#include "base/core/byte_codec.h"
#include "base/core/memory.h"
#include "base/text/key_names.h"
#include "expr/exp_services.h"
#include "expr/func_tab.h"

namespace {

BUILTINS_SERVICES g_services;

// "<open>" + name + "<close>" as the result, the name cut to 255 bytes and
// its trailing blanks removed.
void bracketed(EXP_CTX& ctx, char open, const char* name, int32_t len, char close) {
  if (len < 0) len = 0;
  if (len > BUILTIN_LITERAL_NAME_MAX) len = BUILTIN_LITERAL_NAME_MAX;
  while (len > 0 && name[len - 1] == ' ') --len;
  char* out = ctx.ret_alpha_alloc(len + 2);
  out[0] = open;
  std::memcpy(out + 1, name, static_cast<std::size_t>(len));
  out[len + 1] = close;
}

void body_action_literal(EXP_CTX& ctx, int32_t) {
  const int32_t action = bytes::get_be16(ctx.code_pos);
  ctx.code_pos += 2;
  char name[BUILTIN_LITERAL_NAME_MAX + 1];
  const int32_t len = g_services.action_name ? g_services.action_name(action, name, BUILTIN_LITERAL_NAME_MAX) : 0;
  bracketed(ctx, '[', name, len, ']');
}

void body_key_literal(EXP_CTX& ctx, int32_t) {
  const int key = *ctx.code_pos++;
  char name[BUILTIN_LITERAL_NAME_MAX];
  const int len = kbd_key_name(key, name, BUILTIN_LITERAL_NAME_MAX);
  bracketed(ctx, '<', name, len, '>');
}

void body_status_literal(EXP_CTX& ctx, int32_t) {
  const int32_t code = *ctx.code_pos++;
  char text[BUILTIN_STATUS_WIDTH];
  std::memset(text, ' ', sizeof text);
  int32_t len = g_services.status_text ? g_services.status_text(code, text, BUILTIN_STATUS_WIDTH) : 0;
  if (len > BUILTIN_STATUS_WIDTH) len = BUILTIN_STATUS_WIDTH;
  // The status text keeps its blanks: only the name lookups are trimmed.
  if (len < 0) len = 0;
  char* out = ctx.ret_alpha_alloc(len + 2);
  out[0] = '[';
  std::memcpy(out + 1, text, static_cast<std::size_t>(len));
  out[len + 1] = ']';
}

}  // namespace

BUILTINS_SERVICES builtins_services_set(const BUILTINS_SERVICES& services) {
  BUILTINS_SERVICES previous = g_services;
  g_services = services;
  return previous;
}

BLOB_TYPE* builtin_ret_blob(EXP_CTX& ctx) {
  EXP_CELL& c = *ctx.cur_cell;
  exp_cell_release(c);
  auto* blob = new (mem_zalloc(EXP_BLOB_LEN)) BLOB_TYPE();
  c.type = 'O';
  c.data = blob;
  c.length = EXP_BLOB_LEN;
  c.storage = CELL_OWNED_BLOB;
  return blob;
}

void builtin_ret_null(EXP_CTX& ctx, char letter) {
  const char t = exp_type_class(letter);
  exp_cell_set_null(*ctx.cur_cell, &ctx.null_count, t, t);
  if (t == 'N') num_clear(ctx.cur_cell->num());
  if (t == 'B') ctx.cur_cell->logical() = 0;
}

BLOB_TYPE* buf_var_blob(EXP_CTX& ctx, int32_t number, EXP_VAR* var) {
  const EXPR_SERVICES& s = expr_services();
  TASK_DEF* task = nullptr;
  RT_TASK* rt = nullptr;
  int32_t position = 0;
  if (s.locate_field) s.locate_field(ctx, &task, &rt, &position, number, 0);
  if (position == 0 || !task || !s.var_read) return nullptr;
  EXP_VAR v;
  std::memset(&v, 0, sizeof v);
  if (!s.var_read(ctx, task, rt, position, 'N', 0, &v) || v.attr != 'O' || !v.value) return nullptr;
  if (var) *var = v;
  return static_cast<BLOB_TYPE*>(v.value);
}

void builtins_frame_register() {
  func_body_set(EXP_OP_ACTION, body_action_literal);
  func_body_set(EXP_OP_KEY, body_key_literal);
  func_body_set(EXP_OP_ERROR_CODE, body_status_literal);
}
