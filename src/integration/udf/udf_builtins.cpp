#include "integration/udf/udf_builtins.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "base/core/memory.h"
#include "builtins/frame.h"
#include "builtins/task/rt_link.h"
#include "expr/func_tab.h"
#include "fm/def/stor_conv.h"
#include "fm/io/file_ops.h"
#include "fm/io/io_services.h"
#include "gui/frame/startup.h"
#include "integration/udf/udf_call.h"
#include "props/field/fld_def.h"
#include "rt/run/gctx.h"

namespace {

enum : int {
  OP_UDF = 164,
  OP_CALLDLL = 262,
  OP_CALLDLLS = 265,
  OP_CALLDLLF = 266,
  OP_UDFF = 315,
  OP_UDFS = 314,
};

std::mutex& table_lock() {
  static std::mutex m;
  return m;
}

std::map<GCTX*, std::unique_ptr<UDF_CTX>>& tables() {
  static std::map<GCTX*, std::unique_ptr<UDF_CTX>> t;
  return t;
}

// The data layer's caller: the result of a function call as a block the
// caller frees: 'A' the text, 'N' an 8-byte double; a null result has
// length -1.
int32_t user_proc_call(GCTX* ctx, int32_t kind, const char* name, int32_t count, FM_PROC_ARG* args,
                       int32_t result_flag, uint8_t* result_type, void** result_block, int32_t* result_length,
                       int32_t option) {
  if (result_type) *result_type = 0;
  if (result_block) *result_block = nullptr;
  if (result_length) *result_length = 0;
  UDF_RESULT r;
  STOR_CONV& conv = stor_conv_thread();
  const int32_t rc = udf_call(udf_ctx(ctx), conv, kind, name, count, args, result_flag, &r,
                              option == UDF_PLAIN ? UDF_PLAIN : UDF_BOUND);
  if (rc != UDF_OK || !result_flag || r.letter == '0') return rc;
  if (r.is_text) {
    if (result_type) *result_type = 'A';
    if (result_block) {
      auto* p = static_cast<char*>(std::malloc(r.text.size() + 1));
      if (p) std::memcpy(p, r.text.c_str(), r.text.size() + 1);
      *result_block = p;
    }
    if (result_length) *result_length = r.is_null ? -1 : static_cast<int32_t>(r.text.size());
  } else {
    if (result_type) *result_type = 'N';
    if (result_block) {
      auto* p = static_cast<double*>(std::malloc(sizeof(double)));
      if (p) *p = r.number;
      *result_block = p;
    }
    if (result_length) *result_length = r.is_null ? -1 : 8;
  }
  return rc;
}

// One argument of the built-ins as a temporary field and a copy of its value.
struct TEMP_ARG {
  FLD_DEF fld{};
  std::vector<uint8_t> value;
  BLOB_TYPE blob;
  bool is_blob = false;
  explicit TEMP_ARG(const EXP_CELL& c) {
    const char t = exp_type_class(c.type);
    const char attr = t == 'A' ? 'A' : t == 'B' ? 'B' : t == 'O' ? 'O' : (c.type == 'D' || c.type == 'T') ? c.type : 'N';
    fld_def_init(&fld, attr);
    fld.attribute = attr;
    switch (attr) {
      case 'A':
        fld.length = c.length;
        value.assign(static_cast<size_t>(c.length) + 1, 0);
        if (c.data && c.length > 0) std::memcpy(value.data(), c.text(), static_cast<size_t>(c.length));
        break;
      case 'B':
        fld.length = 1;
        value.assign(1, c.logical() ? 1 : 0);
        break;
      case 'O':
        fld.length = EXP_BLOB_LEN;
        if (const BLOB_TYPE* b = const_cast<EXP_CELL&>(c).blob()) blob_copy(&blob, b, 0);
        is_blob = true;
        break;
      default: {
        fld.length = NUM_SIZE;
        fld.dec = 18;
        fld.whole = 18;
        value.assign(NUM_SIZE, 0);
        const NUM_TYPE& n = const_cast<EXP_CELL&>(c).num();
        std::memcpy(value.data(), n.b, NUM_SIZE);
        break;
      }
    }
  }
  ~TEMP_ARG() {
    if (is_blob) blob_free_data(&blob, 1);
    fld_def_free(&fld);
  }
  TEMP_ARG(const TEMP_ARG&) = delete;
  void* data() { return is_blob ? static_cast<void*>(&blob) : static_cast<void*>(value.data()); }
};

// One body for the six forms: the DLL switch and the calling convention.
void call_body(EXP_CTX& ctx, int32_t argc, bool dll, int convention) {
  if (dll && argc < 2) return builtin_ret_null(ctx, 'N');
  if (argc < 1) return builtin_ret_null(ctx, 'N');
  std::string name = builtin_trimmed(builtin_arg_string(ctx, 1));
  if (name.size() > 259) name.resize(259);
  std::vector<std::unique_ptr<TEMP_ARG>> temps;
  std::vector<FM_PROC_ARG> args;
  for (int32_t k = 2; k <= argc; ++k) {
    temps.push_back(std::make_unique<TEMP_ARG>(builtin_arg(ctx, k)));
    args.push_back({temps.back()->data(), &temps.back()->fld});
  }
  uint8_t type = 0;
  void* block = nullptr;
  int32_t length = 0;
  int32_t rc = 1;
  if (ctx.owner) {
    rc = fm_user_proc_call(ctx.owner->fm, name.c_str(), static_cast<int32_t>(args.size()), args.data(), 1, &type,
                           &block, &length, dll ? UDF_PLAIN : UDF_BOUND, convention);
  }
  if (rc != 0) {
    std::free(block);
    builtin_ret_null(ctx, 'N');
    builtin_msg_show(ctx, rc);
    return;
  }
  if (type == 'A') {
    if (length < 0 || !block) {
      builtin_ret_null(ctx, 'A');
    } else {
      EXP_CELL& c = *ctx.cur_cell;
      exp_cell_release(c);
      c.type = 'A';
      c.is_null = 0;
      c.length = length;
      char* p = static_cast<char*>(mem_zalloc(length + 1));
      std::memcpy(p, block, static_cast<size_t>(length));
      c.data = p;
      c.storage = CELL_OWNED_BLOCK;
    }
  } else if (type == 'N' && length >= 0 && block) {
    EXP_CELL& c = *ctx.cur_cell;
    exp_cell_release(c);
    c.type = 'N';
    c.storage = CELL_PLAIN;
    c.is_null = 0;
    c.data = nullptr;
    c.length = NUM_SIZE;
    ctx.num().from_double(c.num(), *static_cast<double*>(block));
  } else {
    builtin_ret_null(ctx, 'N');
  }
  std::free(block);
}

void body_udf(EXP_CTX& ctx, int32_t argc) { call_body(ctx, argc, false, 0); }
void body_udfs(EXP_CTX& ctx, int32_t argc) { call_body(ctx, argc, false, 1); }
void body_udff(EXP_CTX& ctx, int32_t argc) { call_body(ctx, argc, false, 2); }
void body_calldll(EXP_CTX& ctx, int32_t argc) { call_body(ctx, argc, true, 0); }
void body_calldlls(EXP_CTX& ctx, int32_t argc) { call_body(ctx, argc, true, 1); }
void body_calldllf(EXP_CTX& ctx, int32_t argc) { call_body(ctx, argc, true, 2); }

}  // namespace

UDF_CTX& udf_ctx(GCTX* ctx) {
  std::lock_guard<std::mutex> g(table_lock());
  auto& t = tables()[ctx];
  if (!t) t = std::make_unique<UDF_CTX>(ctx ? ctx->context_id() : 0);
  return *t;
}

void udf_ctx_release(EXP_CTX& ctx) { udf_modules_release(ctx.owner); }

void udf_modules_release(GCTX* ctx) {
  std::unique_ptr<UDF_CTX> gone;
  {
    std::lock_guard<std::mutex> g(table_lock());
    auto it = tables().find(ctx);
    if (it == tables().end()) return;
    gone = std::move(it->second);
    tables().erase(it);
  }
}

bool udf_modules_held(GCTX* ctx) {
  std::lock_guard<std::mutex> g(table_lock());
  return tables().count(ctx) != 0;
}

void udf_services_install() {
  func_body_set(OP_UDF, body_udf);
  func_body_set(OP_UDFS, body_udfs);
  func_body_set(OP_UDFF, body_udff);
  func_body_set(OP_CALLDLL, body_calldll);
  func_body_set(OP_CALLDLLS, body_calldlls);
  func_body_set(OP_CALLDLLF, body_calldllf);
  IO_MODULES_SERVICES s;
  s.user_proc_call = user_proc_call;
  io_modules_services_set(s);
  // The clean-up releases the main context's modules.
  STARTUP_MODULES_SERVICES st;
  st.user_modules_release = udf_modules_release;
  startup_modules_services_set(st);
}
