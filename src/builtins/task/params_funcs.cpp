// The user and parameter functions of the running context: Owner, User,
// Group, Term, MDate, Date, Time, Rights, and the two dictionaries of named values (the
// context's: GetParam, SetParam, ParamsPack, ParamsUnPack; the process's:
// SharedValGet, SharedValSet, SharedValPack, SharedValUnPack).
#include "builtins/task/params_funcs.h"

#include <cstring>
#include <string>

#include "base/core/memory.h"
#include "base/value/dates.h"
#include "base/value/times.h"
#include "builtins/frame.h"
#include "builtins/task/rt_link.h"
#include "expr/func_tab.h"
#include "rt/run/gctx.h"
#include "settings/param_dict.h"

namespace {

enum : int {
  OP_USER = 57,
  OP_GROUP = 58,
  OP_TERM = 59,
  OP_MDATE = 60,
  OP_DATE = 61,
  OP_TIME = 62,
  OP_OWNER = 158,
  OP_RIGHTS = 166,
  OP_GETPARAM = 212,
  OP_SETPARAM = 213,
  OP_SHAREDGET = 422,
  OP_SHAREDSET = 423,
  OP_PARAMSPACK = 446,
  OP_PARAMSUNPACK = 447,
  OP_SHAREDPACK = 486,
  OP_SHAREDUNPACK = 487,
};

constexpr int32_t USER_NAME_LEN = 30;
constexpr int32_t USER_NOTE_LEN = 256;

void ret_trimmed(EXP_CTX& ctx, const char* text, int32_t len) {
  while (len > 0 && (text[len - 1] == ' ' || text[len - 1] == '\0')) --len;
  ctx.ret_alpha(text, len);
}

void body_owner(EXP_CTX& ctx, int32_t) {
  const char* t = ctx.owner ? ctx.owner->env.owner_text() : nullptr;
  ret_trimmed(ctx, t ? t : "", t ? static_cast<int32_t>(std::strlen(t)) : 0);
}

void body_user(EXP_CTX& ctx, int32_t) {
  const int32_t which = builtin_arg_int(ctx, 1);
  if (!ctx.owner) {
    ctx.ret_alpha("", 0);
    return;
  }
  const ENV_RECORD& env = ctx.owner->env;
  switch (which) {
    case 1:
      ret_trimmed(ctx, env.user_name, USER_NAME_LEN);
      break;
    case 2:
      ret_trimmed(ctx, env.user_note, USER_NOTE_LEN);
      break;
    default:
      ret_trimmed(ctx, env.user_id, USER_NAME_LEN);
      break;
  }
}

void body_group(EXP_CTX& ctx, int32_t) { ctx.ret_int(0); }

void body_term(EXP_CTX& ctx, int32_t) { ctx.ret_int(ctx.owner ? ctx.owner->env.setting_num(SET_TERMINAL) : 0); }

void body_mdate(EXP_CTX& ctx, int32_t) { ctx.ret_int(ctx.owner ? ctx.owner->env.k.date : 0); }

void body_date(EXP_CTX& ctx, int32_t) { ctx.ret_int(static_cast<int32_t>(date_today())); }

void body_time(EXP_CTX& ctx, int32_t) { ctx.ret_int(time_of_day_seconds()); }

// Rights: right 0 is never held; the check of any other right belongs to
// the security manager's right table.
void body_rights(EXP_CTX& ctx, int32_t) {
  const int32_t n = builtin_arg_int(ctx, 1);
  ctx.ret_logical(n != 0 && builtin_right_check(ctx, n));
}

// ---- the dictionaries ----

std::string param_name(EXP_CTX& ctx) {
  std::string name = builtin_arg_string(ctx, 1);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  std::size_t lead = 0;
  while (lead < name.size() && name[lead] == ' ') ++lead;
  return name.substr(lead);
}

// The value of a name, delivered by its stored type. The value is copied:
// the dictionary may change before the caller uses it.
void param_get(EXP_CTX& ctx, PARAM_DICT& dict) {
  const std::string name = param_name(ctx);
  const char want = exp_type_class(ctx.expected_type());
  int32_t length = 0;
  void* value = nullptr;
  char type = 0;
  int32_t null_flag = 1;
  if (name.empty() || !dict.get(name.c_str(), &length, &value, &type, &null_flag) || null_flag) {
    builtin_ret_null(ctx, want == 'O' || want == 'N' || want == 'B' ? want : 'A');
    return;
  }
  switch (type) {
    case 'A':
    case 'M':
      ctx.ret_alpha(static_cast<const char*>(value), length);
      break;
    case 'B':
      ctx.ret_logical(value && length > 0 && *static_cast<const uint8_t*>(value) != 0);
      break;
    case 'D':
    case 'N':
    case 'T': {
      EXP_CELL& c = *ctx.cur_cell;
      c.type = 'N';
      num_clear(c.num());
      if (value) std::memcpy(c.num().b, value, static_cast<std::size_t>(std::min<int32_t>(length, NUM_SIZE)));
      break;
    }
    case PARAM_TYPE_BLOB: {
      const auto* blob = static_cast<const BLOB_TYPE*>(value);
      if (want == 'A' && blob) {
        exp_cell_release(*ctx.cur_cell);
        exp_cell_from_text(*blob, *ctx.cur_cell);
        ctx.cur_cell->is_null = 0;
      } else {
        BLOB_TYPE* out = builtin_ret_blob(ctx);
        if (blob) blob_copy(out, blob, 0);
      }
      break;
    }
    default:
      ctx.ret_alpha("", 0);
      break;
  }
}

void param_set(EXP_CTX& ctx, PARAM_DICT& dict) {
  const std::string name = param_name(ctx);
  EXP_CELL& v = builtin_arg(ctx, 2);
  if (v.is_null) builtin_null_consumed(ctx);
  if (name.empty()) {
    ctx.ret_logical(false);
    return;
  }
  if (v.is_null) {
    dict.set(name.c_str(), 0, nullptr, 0, 1, 0, 0);
    ctx.ret_logical(true);
    return;
  }
  switch (v.type) {
    case 'A':
    case 'M':
      dict.set(name.c_str(), v.length, v.data ? v.data : "", v.type, 0, 0, 1);
      break;
    case 'O':
    case 'V': {
      const BLOB_TYPE* b = v.blob();
      BLOB_TYPE empty;
      dict.set(name.c_str(), b ? static_cast<int32_t>(b->length) : 0, b ? b : &empty, PARAM_TYPE_BLOB, 0, 0, 1);
      break;
    }
    case 'B': {
      const uint8_t byte = v.logical() ? 1 : 0;
      dict.set(name.c_str(), 1, &byte, 'B', 0, 0, 1);
      break;
    }
    case 'D':
    case 'N':
    case 'T':
      dict.set(name.c_str(), NUM_SIZE, v.num().b, v.type, 0, 0, 1);
      break;
    default:
      dict.set(name.c_str(), 0, "", v.type, 0, 0, 1);
      break;
  }
  ctx.ret_logical(true);
}

void params_pack(EXP_CTX& ctx, PARAM_DICT& dict) {
  BLOB_TYPE* packed = dict.pack();
  BLOB_TYPE* out = builtin_ret_blob(ctx);
  if (packed) {
    *out = *packed;  // the result owns the packed data
    mem_release(packed);
  }
}

void params_unpack(EXP_CTX& ctx, PARAM_DICT& dict) {
  EXP_CELL& a = builtin_arg(ctx, 1);
  if (a.is_null) builtin_null_consumed(ctx);
  const BLOB_TYPE* b = builtin_arg_blob(ctx, 1);
  if (a.is_null || !b || !b->data || b->length == 0) {
    ctx.ret_logical(false);
    return;
  }
  ctx.ret_logical(dict.unpack(b) == PARAM_UNPACK_OK);
}

// The process-wide dictionary is held from the start of a call to its end.
class SHARED_HOLD {
 public:
  SHARED_HOLD() : d_(global_params()) { d_.lock(); }
  ~SHARED_HOLD() { d_.unlock(); }
  SHARED_HOLD(const SHARED_HOLD&) = delete;
  SHARED_HOLD& operator=(const SHARED_HOLD&) = delete;
  PARAM_DICT& dict() { return d_; }

 private:
  PARAM_DICT_LOCKED& d_;
};

// A body on the context's dictionary, and the same on the process's, held
// from the start of the call to its end.
template <void (*OP)(EXP_CTX&, PARAM_DICT&)>
void own_body(EXP_CTX& ctx, int32_t) {
  if (ctx.owner) {
    OP(ctx, ctx.owner->params);
  } else {
    PARAM_DICT none;
    OP(ctx, none);
  }
}
template <void (*OP)(EXP_CTX&, PARAM_DICT&)>
void shared_body(EXP_CTX& ctx, int32_t) {
  SHARED_HOLD h;
  OP(ctx, h.dict());
}

}  // namespace

void builtins_params_register() {
  func_body_set(OP_USER, body_user);
  func_body_set(OP_GROUP, body_group);
  func_body_set(OP_TERM, body_term);
  func_body_set(OP_OWNER, body_owner);
  func_body_set(OP_MDATE, body_mdate);
  func_body_set(OP_DATE, body_date);
  func_body_set(OP_TIME, body_time);
  func_body_set(OP_RIGHTS, body_rights);
  func_body_set(OP_GETPARAM, own_body<param_get>);
  func_body_set(OP_SETPARAM, own_body<param_set>);
  func_body_set(OP_PARAMSPACK, own_body<params_pack>);
  func_body_set(OP_PARAMSUNPACK, own_body<params_unpack>);
  func_body_set(OP_SHAREDGET, shared_body<param_get>);
  func_body_set(OP_SHAREDSET, shared_body<param_set>);
  func_body_set(OP_SHAREDPACK, shared_body<params_pack>);
  func_body_set(OP_SHAREDUNPACK, shared_body<params_unpack>);
}
