// Fuzz target of the arguments of the data-source and memory-table
// built-ins, run through the interpreter on a context whose application
// lists two data sources (a memory table and an SQL table; no gateway is
// loaded, so every table operation fails in the data layer).
//
// Input: the built-in (byte 0, modulo 13), the data-source number (bytes
// 1-4, little-endian), the table name's length and bytes, the write mode,
// then the bytes of the vector handed to MTblSet and the vector functions
// (as a BLOB parameter).
// Checks: DbName stays within 260 characters; a table name that is not a
// plain identifier never resolves (DbExist and DbDel false) and never
// names a copy (DbCopy false); DbReload without a resident manager is
// false; MTblSet answers one of its statuses; a vector MTblGet gives
// parses; VecSize is -1 or a count that VecGet agrees with, VecCellAttr one
// letter.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/core/byte_codec.h"
#include "builtins/register.h"
#include "builtins/task/dsrc_funcs.h"
#include "builtins/vec/vector_val.h"
#include "expr/exp_services.h"
#include "expr/func_tab.h"
#include "fm/def/dsrc_def.h"
#include "props/field/fld_def.h"
#include "repository/apps/ctl_app.h"
#include "rt/rt_install.h"
#include "rt/run/gctx.h"
#include "rt/run/run_install.h"
#include "support/exp_code_builder.h"

namespace {

enum : uint16_t {
  DBEXIST = 131, DBSIZE = 132, DBRECS = 133, DBDEL = 134, DBNAME = 155, DBERR = 170, MTBLGET = 415,
  MTBLSET1 = 416, MTBLSET = 473, GETPARAM = 212, DBRELOAD = 203, DBCOPY = 239, DBDISCNT = 257, VECGET = 417,
  VECSIZE = 419, VECCELLATTR = 420,
};

struct WORLD {
  GCTX* ctx;
  GCTX_USE* use;
  DSRC_DEF defs[2]{};
  WORLD() {
    ctx = new GCTX(GCTX_DEFAULT_ID);
    use = new GCTX_USE(ctx);
    ctx->fm_start();
    ctl_vec().lock();
    ctl_vec().ensure_main();
    ctl_vec().unlock();
    ctl_vec().get_app(0)->sec.files.alloc(2);
    const char* names[2] = {"MEMO", "CUST"};
    const uint8_t dbms[2] = {21, 4};
    for (int i = 0; i < 2; ++i) {
      DSRC_DEF& d = defs[i];
      d.field_count = 2;
      d.position_key = DSRC_NO_POSITION_KEY;
      dsrc_def_alloc(&d);
      fld_def_free(&d.fields[0]);
      fld_def_init(&d.fields[0], 'N');
      fld_def_free(&d.fields[1]);
      fld_def_init(&d.fields[1], 'A');
      dsrc_def_text_set(names[i], 4, &d, 0, DSRC_TEXT_NAME);
      dsrc_def_text_set(names[i], 4, &d, 0, DSRC_TEXT_PHYS);
      d.dbms = dbms[i];
      d.number = static_cast<uint32_t>(i + 1);
      d.use_count = 1;
      ctx->rt.file_entry(i + 1).def = &d;
    }
  }
};

WORLD& world() {
  static WORLD* w = new WORLD();
  return *w;
}

struct RESULT {
  char type = 0;
  int32_t is_null = 0;
  std::string text;
  int32_t number = 0;
  uint8_t logical = 0;
  std::string blob;
};

RESULT run(const XCODE& code, char want) {
  WORLD& w = world();
  RESULT r;
  void* buffer = nullptr;
  int32_t length = 0;
  int32_t nulls = 0;
  r.type = w.ctx->evaluator.exec(code.data(), -1, &length, &buffer, 'N', &r.is_null, want, code.size(), 0, &nulls);
  if (buffer) {
    if (want == 'A') r.text.assign(static_cast<const char*>(buffer), static_cast<std::size_t>(length));
    if (want == 'B') r.logical = *static_cast<uint8_t*>(buffer);
    if (want == 'N') {
      NUM_TYPE n;
      std::memcpy(n.b, buffer, NUM_SIZE);
      r.number = num_to_long(n, NUM_PREC_STD);
    }
    if (want == 'O') {
      auto* b = static_cast<BLOB_TYPE*>(buffer);
      if (b->data) r.blob.assign(reinterpret_cast<const char*>(b->data), b->length);
      blob_free_data(b, 1);
    }
    mem_release(buffer);
  }
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6) return 0;
  WORLD& w = world();
  const int which = data[0] % 13;
  const auto number = static_cast<int32_t>(bytes::get_le32(data + 1));
  std::size_t at = 5;
  const std::size_t declared = data[at++];
  const std::size_t name_len = std::min<std::size_t>(declared, size - at);
  const std::string name(reinterpret_cast<const char*>(data + at), name_len);
  at += name_len;
  const int32_t mode = at < size ? static_cast<int8_t>(data[at++]) : 0;
  const std::string buffer(reinterpret_cast<const char*>(data + at), size - at);
  const bool plain = name.find_first_not_of(' ') == std::string::npos || dsrc_table_name_ok(name);

  BLOB_TYPE given;
  given.length = static_cast<uint32_t>(buffer.size());
  blob_alloc_data(&given);
  if (!buffer.empty()) std::memcpy(given.data, buffer.data(), buffer.size());
  given.kind = BLOB_KIND_VECTOR;
  w.ctx->params.set("FUZZVEC", static_cast<int32_t>(buffer.size()), &given, 'O', 0, 0, 1);
  blob_free_data(&given, 1);

  const uint16_t db_ops[4] = {DBEXIST, DBSIZE, DBRECS, DBDEL};
  switch (which) {
    case 0: case 1: case 2: case 3: {
      const RESULT r = run(x_call(db_ops[which], {x_int(number), x_text(name)}), which == 0 || which == 3 ? 'B' : 'N');
      if ((which == 0 || which == 3) && !plain && r.logical) std::abort();
      break;
    }
    case 4: {
      if (run(x_call(DBNAME, {x_int(number)}), 'A').text.size() > 260) std::abort();
      break;
    }
    case 5: {
      run(x_call(DBERR, {x_text(name)}), 'A');
      break;
    }
    case 6: {
      const RESULT r = run(x_call(MTBLGET, {x_int(number), x_text(name)}), 'O');
      if (!r.is_null && !r.blob.empty()) {
        BLOB_TYPE b;
        b.data = reinterpret_cast<unsigned char*>(const_cast<char*>(r.blob.data()));
        b.length = b.capacity = static_cast<uint32_t>(r.blob.size());
        b.kind = BLOB_KIND_VECTOR;
        VECTOR_VAL v;
        if (!v.from_blob(&b)) std::abort();
      }
      break;
    }
    case 9: {
      const bool target_plain = dsrc_table_name_ok(name);
      if (run(x_call(DBCOPY, {x_int(number), x_text(""), x_text(name)}), 'B').logical && !target_plain) std::abort();
      break;
    }
    case 10: {
      if (run(x_call(DBRELOAD, {x_int(number), x_text(name)}), 'B').logical) std::abort();
      break;
    }
    case 11: {
      run(x_call(DBDISCNT, {x_text(name)}), 'B');
      break;
    }
    case 12: {
      const XCODE vec = x_call(GETPARAM, {x_text("FUZZVEC")});
      const int32_t n = run(x_call(VECSIZE, {vec}), 'N').number;
      if (n < -1) std::abort();
      if (run(x_call(VECCELLATTR, {vec}), 'A').text.size() != 1) std::abort();
      // A cell past the count is null; the last one is not null unless the vector allows nulls.
      if (n >= 0 && !run(x_call(VECGET, {vec, x_int(n + 1)}), 'N').is_null) std::abort();
      run(x_call(VECGET, {vec, x_int(number)}), 'A');
      break;
    }
    default: {
      const XCODE vec = x_call(GETPARAM, {x_text("FUZZVEC")});
      const XCODE code = which == 7 ? x_call(MTBLSET1, {vec, x_int(number), x_text(name)})
                                    : x_call(MTBLSET, {vec, x_int(number), x_text(name), x_int(mode)});
      const int32_t status = run(code, 'N').number;
      if (status > 0 || status < -5) std::abort();
      break;
    }
  }
  w.ctx->params.set("FUZZVEC", 0, nullptr, 0, 1, 0, 0);
  return 0;
}
