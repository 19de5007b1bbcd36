// The built-in call frame: results, BLOB variables and the literal operands.
#include "builtins/frame.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "base/core/byte_codec.h"
#include "base/core/memory.h"
#include "base/sys/timer_tbl.h"
#include "base/text/key_names.h"
#include "builtins/task/rt_link.h"
#include "expr/exp_services.h"
#include "expr/func_tab.h"
#include "fm/def/stor_conv.h"
#include "platform/loggw.h"
#include "repository/const_file.h"
#include "repository/db_error_kinds.h"
#include "rt/run/gctx.h"
#include "settings/env_keys.h"

namespace {

BUILTINS_SERVICES g_services;
BUILTINS_FRAME_SERVICES g_frame_services;
BUILTINS_COM_SERVICES g_com_services;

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
  // The constant file's action table: an action without a name (or no file
  // loaded) shows as "[]".
  const int32_t len = const_action_name(action, name, BUILTIN_LITERAL_NAME_MAX);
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
  int32_t len = status_text_blank(code, text, BUILTIN_STATUS_WIDTH);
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
  return std::exchange(g_services, services);
}

const BUILTINS_SERVICES& builtins_services() { return g_services; }

BUILTINS_FRAME_SERVICES builtins_frame_services_set(const BUILTINS_FRAME_SERVICES& services) {
  return std::exchange(g_frame_services, services);
}

const BUILTINS_FRAME_SERVICES& builtins_frame_services() { return g_frame_services; }

BUILTINS_COM_SERVICES builtins_com_services_set(const BUILTINS_COM_SERVICES& services) {
  return std::exchange(g_com_services, services);
}

const BUILTINS_COM_SERVICES& builtins_com_services() { return g_com_services; }

bool builtin_wait(EXP_CTX& ctx, int64_t ms) {
  const int32_t n = static_cast<int32_t>(std::clamp<int64_t>(ms, 0, INT32_MAX));
  if (env_globals().background_mode != 0) {
    GCTX* owner = ctx.owner;
    if (!owner) return false;
    // In slices of whole sleep rounds, so that a context asked to end (its
    // request aborted, the server stopping) stops waiting within one slice.
    const uint32_t slice = static_cast<uint32_t>(std::max<int32_t>(timer_bg_delay_setting(), 1)) * 5;
    const uint32_t start = tick_count_get();
    while (!owner->rt.outside_exit()) {
      const uint32_t spent = tick_count_get() - start;
      if (spent >= static_cast<uint32_t>(n)) break;
      owner->timers.wait(static_cast<int32_t>(std::min(static_cast<uint32_t>(n) - spent, slice)), false, true);
    }
    return true;
  }
  if (!g_services.delay_wait) return false;
  g_services.delay_wait(ctx, n);
  return true;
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
  if (t == 'B') exp_num_set_logical(ctx.cur_cell->num(), 0);
}

void builtin_ret_typed_null(EXP_CTX& ctx, char letter) {
  const char cls = exp_type_class(letter);
  builtin_ret_null(ctx, cls == 'N' || cls == 'B' || cls == 'O' ? cls : 'A');
  if (cls == 'N') ctx.cur_cell->type = letter == 'D' || letter == 'T' ? letter : 'N';
}

BLOB_TYPE* buf_var_blob(EXP_CTX& ctx, int32_t number, EXP_VAR* var) {
  const EXPR_SERVICES& s = expr_services();
  TASK_DEF* task = nullptr;
  RT_TASK* rt = nullptr;
  int32_t position = 0;
  s.locate_field(ctx, &task, &rt, &position, number, 0);
  if (position == 0 || !task) return nullptr;
  EXP_VAR v;
  std::memset(&v, 0, sizeof v);
  if (!s.var_read(ctx, task, rt, position, 'N', 0, &v) || v.attr != 'O' || !v.value) return nullptr;
  if (var) *var = v;
  return static_cast<BLOB_TYPE*>(v.value);
}

bool var_write_check(EXP_CTX& ctx, int32_t number, const EXP_VAR& var) {
  char kind = 0, mode = 0;
  bool modifiable = false;
  if (!builtin_var_write_facts(ctx, number, var, &kind, &modifiable, &mode))
    return false;
  if (kind != 'R' || modifiable || mode == 'C') return true;
  builtin_msg_show(ctx, BUILTIN_MSG_WRITE_REFUSED);
  builtin_pending_exit(ctx, 'f');
  return false;
}

BUF_VAR_EDIT::~BUF_VAR_EDIT() {
  if (old_) {
    blob_free_data(old_, 1);
    old_->~BLOB_TYPE();
    mem_release(old_);
  }
}

bool BUF_VAR_EDIT::begin(int32_t number) {
  target_ = buf_var_blob(ctx_, number, &var_);
  if (!target_ || !var_write_check(ctx_, number, var_)) {
    target_ = nullptr;
    return false;
  }
  number_ = number;
  old_ = new (mem_zalloc(EXP_BLOB_LEN)) BLOB_TYPE();
  blob_copy(old_, target_, 0);
  old_null_ = var_.null_flag ? *var_.null_flag : var_.is_null;
  work_ = *target_;
  return true;
}

bool BUF_VAR_EDIT::commit(bool success) {
  if (!target_) return false;
  // The data may have moved: the variable takes the descriptor back.
  *target_ = work_;
  if (!success) return false;
  if (var_.null_flag) *var_.null_flag = 0;
  const bool null_changed = old_null_ != 0;
  if (null_changed || attr_value_compare('O', EXP_BLOB_LEN, old_, target_, 0) != 0) {
    const int accepted = builtin_var_changed(ctx_, number_);
    if (!accepted) return false;
  }
  return true;
}

void builtins_frame_register() {
  func_body_set(EXP_OP_ACTION, body_action_literal);
  func_body_set(EXP_OP_KEY, body_key_literal);
  func_body_set(EXP_OP_ERROR_CODE, body_status_literal);
}
