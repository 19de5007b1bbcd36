// Expressions that exist only as text or as prepared code at run time:
// EvalStr, EvalStrExec, EvalStrPrepare and EvalStrInfo, and the expressions
// a task adds for a text.
#include <cstring>
#include <new>
#include <vector>

#include "base/core/byte_codec.h"
#include "base/core/memory.h"
#include "base/hooks/const_access.h"
#include "expr/exp_bodies.h"
#include "expr/exp_ctx.h"
#include "expr/exp_services.h"
#include "expr/exp_text.h"
#include "expr/exp_text_services.h"

namespace {

constexpr int OP_EVALSTRINFO = 461;
constexpr int OP_EVALSTRPREPARE = 497;
// Bytes before the code in a prepared object: the result letter and the
// parser's auxiliary word.
constexpr int32_t PREPARED_HEAD = 5;

// The text of an alpha cell.
const char* cell_text(const EXP_CELL& c, int32_t* len) {
  if (exp_type_class(c.type) != 'A' || !c.data) {
    *len = 0;
    return "";
  }
  *len = c.length;
  return c.text();
}

// One parse of a text at run time.
struct PARSED_TEXT {
  std::vector<uint8_t> code;
  int err = 0;
  char letter = ' ';
  int32_t aux = 0;

  PARSED_TEXT(EXP_CTX& ctx, const char* text, int32_t len) : code(static_cast<std::size_t>(EXP_CODE_ROOM)) {
    EXP_PARSER parser(ctx);
    int32_t code_length = 0;
    int32_t remaining = len;
    err = parser.text_to_expr(code.data(), &code_length, &letter, text, &remaining, 0, &aux, 0);
    code.resize(static_cast<std::size_t>(code_length));
  }
};

// Runs code as a nested evaluation wanting its own letter and makes the
// delivered value the current cell's own. False when the run did not
// evaluate or its value does not fit the expected type (the cell then holds
// nothing).
bool run_nested(EXP_CTX& ctx, const uint8_t* code, int32_t length, char letter, int32_t aux, char want) {
  EXP_CELL& res = *ctx.cur_cell;
  const int32_t saved_eval = ctx.in_eval;
  ctx.in_eval = 1;
  int32_t out_length = 0;
  void* buffer = nullptr;
  int32_t is_null = 0;
  int32_t nulls = 0;
  const char delivered = ctx.exec(code, -1, &out_length, &buffer, 'N', &is_null, letter, length, 1, &nulls);
  ctx.in_eval = saved_eval;
  EXP_CELL& cell = *ctx.cur_cell;
  (void)res;
  exp_cell_release(cell);
  cell.type = 0;
  cell.storage = CELL_PLAIN;
  cell.data = nullptr;
  cell.length = 0;
  cell.is_null = 0;
  char type = exp_type_class(delivered);
  auto release_buffer = [&] {
    if (!buffer) return;
    if (type == 'O') blob_free_data(static_cast<BLOB_TYPE*>(buffer), 0);
    mem_release(buffer);
    buffer = nullptr;
  };
  // A null result counts before its type is looked at: a null of another
  // type still makes the whole expression null.
  if (delivered != 0 && is_null) ++ctx.null_count;
  if (delivered == 0 || !buffer) {
    release_buffer();
    return false;
  }
  if (type == 'O' && exp_type_class(want) == 'A') {
    // An object wanted as text.
    exp_cell_from_text(*static_cast<BLOB_TYPE*>(buffer), cell);
    release_buffer();
    type = 'A';
  }
  if (!expr_types_match(want, type, 1, aux)) {
    release_buffer();
    exp_cell_release(cell);
    cell.type = 0;
    return false;
  }
  cell.is_null = is_null ? 1 : 0;
  switch (type) {
    case 'A':
      if (buffer) {
        cell.type = 'A';
        cell.storage = CELL_OWNED_BLOCK;
        cell.data = buffer;
        cell.length = out_length;
        buffer = nullptr;
      }
      break;
    case 'N':
      cell.type = 'N';
      std::memcpy(cell.num().b, buffer, NUM_SIZE);
      release_buffer();
      break;
    case 'B':
      cell.type = 'B';
      exp_num_set_logical(cell.num(), *static_cast<uint8_t*>(buffer));
      release_buffer();
      break;
    case 'O':
      cell.type = 'O';
      cell.storage = CELL_OWNED_BLOB;
      cell.data = buffer;
      cell.length = EXP_BLOB_LEN;
      buffer = nullptr;
      break;
    default:
      release_buffer();
      return false;
  }
  return true;
}

char wanted_type(EXP_CTX& ctx) {
  const char w = ctx.expected_type();
  return w == ' ' || w == 0 ? '*' : w;
}

// The default argument becomes the result.
void use_default(EXP_CTX& ctx) { ctx.push_pass(EXP_OP_PASS, 0); }

void body_evalstr(EXP_CTX& ctx, int32_t) {
  const char want = wanted_type(ctx);
  int32_t len = 0;
  const char* text = cell_text(ctx.cur_cell[1], &len);
  const PARSED_TEXT p(ctx, text, len);
  if (p.err == 0 && expr_types_match(want, p.letter, 1, p.aux) &&
      run_nested(ctx, p.code.data(), static_cast<int32_t>(p.code.size()), p.letter, p.aux, want)) {
    ctx.skip_expr(1, nullptr, nullptr);
    return;
  }
  use_default(ctx);
}

void body_evalstrexec(EXP_CTX& ctx, int32_t) {
  const char want = wanted_type(ctx);
  const EXP_CELL& arg = ctx.cur_cell[1];
  const BLOB_TYPE* blob = exp_type_class(arg.type) == 'O' ? arg.blob() : nullptr;
  if (!blob || arg.is_null) {
    // A null object is a failure, not a null result.
    if (arg.is_null && ctx.null_count > 0) --ctx.null_count;
    use_default(ctx);
    return;
  }
  const uint32_t have = blob->data ? (blob->length < blob->capacity ? blob->length : blob->capacity) : 0;
  if (have <= static_cast<uint32_t>(PREPARED_HEAD)) {
    use_default(ctx);
    return;
  }
  const char letter = static_cast<char>(blob->data[0]);
  const auto aux = static_cast<int32_t>(bytes::get_le32(blob->data + 1));
  const auto length = static_cast<int32_t>(have - PREPARED_HEAD);
  // Prepared code comes from the application's data: it is checked before
  // it runs, on a copy of its own (the object may change while it runs).
  std::vector<uint8_t> code(blob->data + PREPARED_HEAD, blob->data + PREPARED_HEAD + length);
  if (exp_code_validate(code.data(), length) && expr_types_match(want, letter, 1, aux) &&
      run_nested(ctx, code.data(), length, letter, aux, want)) {
    ctx.skip_expr(1, nullptr, nullptr);
    return;
  }
  use_default(ctx);
}

void body_evalstrprepare(EXP_CTX& ctx, int32_t) {
  int32_t len = 0;
  const char* text = cell_text(ctx.cur_cell[1], &len);
  const PARSED_TEXT p(ctx, text, len);
  EXP_CELL& res = *ctx.cur_cell;
  if (p.err != 0) {
    exp_cell_set_null(res, &ctx.null_count, ctx.expected_type(), 'O');
    return;
  }
  auto* blob = new (mem_zalloc(EXP_BLOB_LEN)) BLOB_TYPE();
  blob->length = static_cast<uint32_t>(p.code.size()) + PREPARED_HEAD;
  blob_alloc_data(blob);
  blob->data[0] = static_cast<unsigned char>(p.letter);
  bytes::put_le32(blob->data + 1, static_cast<uint32_t>(p.aux));
  if (!p.code.empty()) std::memcpy(blob->data + PREPARED_HEAD, p.code.data(), p.code.size());
  exp_cell_release(res);
  res.type = 'O';
  res.storage = CELL_OWNED_BLOB;
  res.data = blob;
  res.length = EXP_BLOB_LEN;
  res.is_null = 0;
}

void body_evalstrinfo(EXP_CTX& ctx, int32_t) {
  int32_t len = 0;
  const char* text = cell_text(ctx.cur_cell[1], &len);
  const int32_t what = exp_cell_int(ctx.cur_cell[2]);
  const PARSED_TEXT p(ctx, text, len);
  switch (what) {
    case 1: {
      if (p.err) {
        ctx.ret_alpha("Error", 5);
        break;
      }
      char l = p.letter == 'B' ? 'L' : (p.letter == 'O' ? 'B' : p.letter);
      ctx.ret_alpha(&l, 1);
      break;
    }
    case 2:
      if (p.err) {
        char msg[256];
        const int n = const_text_get(p.err, msg, static_cast<int>(sizeof msg));
        ctx.ret_alpha(msg, n);
      } else {
        ctx.ret_alpha("", 0);
        ctx.cur_cell->is_null = 1;
      }
      break;
    case 3:
    case 4:
      if (!p.err) {
        std::vector<char> out(static_cast<std::size_t>(EXP_CODE_ROOM));
        EXP_UNPARSER u(ctx);
        u.expr_to_text(p.code.data(), static_cast<int32_t>(p.code.size()), out.data(), EXP_CODE_ROOM, 0,
                       what == 3 ? 'N' : 'E');
        int32_t n = EXP_CODE_ROOM;
        while (n > 0 && out[static_cast<std::size_t>(n - 1)] == ' ') --n;
        ctx.ret_alpha(out.data(), n);
      }
      break;
    default:
      break;
  }
}

}  // namespace

void exp_dyn_bodies(exp_body_fn* t) {
  t[EXP_OP_EVALSTR] = body_evalstr;
  t[EXP_OP_EVALSTREXEC] = body_evalstrexec;
  t[OP_EVALSTRPREPARE] = body_evalstrprepare;
  t[OP_EVALSTRINFO] = body_evalstrinfo;
}

// ---- expressions made from text -------------------------------------------------

int32_t expr_find_same_code(EXP_CTX& ctx, const uint8_t* code, int32_t length) {
  const EXPR_SERVICES& s = expr_services();
  EXP_ENTRY* entries = nullptr;
  int32_t count = 0;
  const uint8_t* pool = nullptr;
  int32_t pool_length = 0;
  if (!s.expr_table(ctx, &entries, &count, &pool, &pool_length)) return 0;
  for (int32_t i = 0; i < count; ++i) {
    const EXP_ENTRY& e = entries[i];
    if (e.length != length || e.offset < 1 || static_cast<int64_t>(e.offset) - 1 + e.length > pool_length) continue;
    if (std::memcmp(pool + e.offset - 1, code, static_cast<std::size_t>(length)) == 0) return i + 1;
  }
  return 0;
}

int32_t expr_append(EXP_CTX& ctx, int32_t length, const uint8_t* code) {
  const EXPR_TEXT_SCREENS_SERVICES& sc = expr_text_screens_services();
  // The append waits for the screens' expression editor: until then nothing
  // is appended.
  if (!sc.expr_append) return 0;
  // The table may move as it grows: a pinned one no longer holds.
  ctx.table_changed();
  return sc.expr_append(ctx, code, length);
}

int32_t expr_number_for_text(EXP_CTX& ctx, const char* text, int32_t length) {
  std::vector<uint8_t> code(static_cast<std::size_t>(EXP_CODE_ROOM));
  int32_t code_length = 0;
  char type = ' ';
  int32_t remaining = length;
  int32_t aux = 0;
  EXP_PARSER parser(ctx);
  const int err = parser.text_to_expr(code.data(), &code_length, &type, text, &remaining, 1, &aux, 1);
  // A text that does not compile gives no expression: its partial code
  // would not run.
  if (err != 0 || code_length <= 0) return 0;
  const int32_t found = expr_find_same_code(ctx, code.data(), code_length);
  return found ? found : expr_append(ctx, code_length, code.data());
}
