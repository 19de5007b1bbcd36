// Query-text mode: the byte-code walk produces text. Every call evaluates all
// of its arguments first (the lazy built-ins are translated like any
// function); each value is the query text of its sub-expression.
#include "expr/exp_query.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/core/byte_codec.h"
#include "base/core/memory.h"
#include "base/value/dates.h"
#include "base/value/times.h"
#include "expr/exp_ctx.h"
#include "expr/exp_services.h"
#include "expr/exp_text_services.h"
#include "expr/func_tab.h"
#include "platform/loggw.h"
#include "props/field/fld_def.h"

namespace {

// Walks prefix byte code and builds one query text from it. exp_query_run keeps two stacks, frames
// for calls still waiting for arguments and values for finished texts. QUERY_RUN::value writes
// operands, going through field for variables and the literal helpers for constants, and
// QUERY_RUN::call gives a completed argument list to translate. The gateway's wording comes from
// the two service tables held here, which must be installed before a run because their entries are
// called directly. A failed step leaves a placeholder text and sets a flag; the walk goes on, but
// the result is null.
EXPR_QUERY_SERVICES query_services;
EXPR_QUERY_RT_SERVICES query_rt_services;

// First buffer size for a literal or a column name. A longer answer is fetched by a second call
// with the length the gateway reported, so this is not a limit on the text.
constexpr int32_t LITERAL_ROOM = 1000;

// The query text of one sub-expression. `raw` keeps an alpha literal's own
// characters: a picture argument is read from them, not from its quoted
// form. A date or time value (a literal or another task's variable) keeps
// its value, a column its field definition: compared with each other, the
// value is written in the column's storage.
struct QVALUE {
  std::string text;
  // Set by fail, not by a query NULL: a null variable gets the text NULL and leaves this false.
  bool is_null = false;
  bool is_literal = false;
  std::string raw;
  char value_attr = 0;  // 'D' or 'T' with value set
  NUM_TYPE value{};
  const FLD_DEF* column = nullptr;
};

// A scratch field definition of a literal's type, released with the object.
struct SCRATCH_FIELD {
  FLD_DEF fld;
  explicit SCRATCH_FIELD(char attr) {
    std::memset(&fld, 0, sizeof fld);
    fld_def_init(&fld, attr);
  }
  ~SCRATCH_FIELD() { fld_def_free(&fld); }
  // A copy would hold the same picture pointer, and both destructors would then release it.
  SCRATCH_FIELD(const SCRATCH_FIELD&) = delete;
  SCRATCH_FIELD& operator=(const SCRATCH_FIELD&) = delete;

  void picture(const char* text) {
    // The old picture goes before its pointer is overwritten. The new block has one zeroed byte
    // more than the text, which ends the string.
    mem_release(fld.picture);
    const auto n = static_cast<int32_t>(std::strlen(text));
    fld.picture = static_cast<char*>(mem_zalloc(n + 1));
    std::memcpy(fld.picture, text, static_cast<std::size_t>(n));
  }
};

// State of one run. The gateway kind and the service tables are fixed when it is built, while
// failed is shared by all steps and is not cleared again during the run.
struct QUERY_RUN {
  EXP_CTX& ctx;
  int32_t gateway;
  const EXPR_QUERY_SERVICES& qs;
  const EXPR_QUERY_RT_SERVICES& rs;
  bool failed = false;

  // Leaves the text 0 so that an enclosing call still has an argument to translate. The walk does
  // not stop here, so a code with two failing parts shows two messages, and failed makes the final
  // result null even if the outer call succeeds.
  void fail(QVALUE& v, int32_t message) {
    v.text.assign(1, '0');
    v.is_null = true;
    v.is_literal = false;
    expr_text_services().message_show(ctx, message);
    rs.exit_code_set(ctx, 'x');
    failed = true;
  }

  // The gateway's literal of a value: never cut; a literal longer than the
  // room it was given is asked for again with the room it needs.
  bool literal(const FLD_DEF& field, const void* value, int32_t value_len, int32_t room, std::string& out) {
    std::string buf(static_cast<std::size_t>(room > 0 ? room : 1), '\0');
    int32_t n = qs.literal(ctx, gateway, &field, value, value_len, buf.data(), room);
    // With room 1000 and an answer of 1200 nothing was written, so the buffer grows to 1200 and
    // the call is repeated. A second answer of another length counts as a failure, since the
    // buffer could then be incomplete.
    if (n > room) {
      buf.assign(static_cast<std::size_t>(n), '\0');
      const int32_t again = qs.literal(ctx, gateway, &field, value, value_len, buf.data(), n);
      n = again == n ? n : -1;
    }
    if (n < 0) return false;
    out.assign(buf.data(), static_cast<std::size_t>(n));
    return true;
  }

  void pick(FLD_DEF& f) { qs.storage_pick(ctx, gateway, &f); }

  // A number through a field whose picture has its digits.
  bool number_literal(const NUM_TYPE& n, std::string& out) {
    SCRATCH_FIELD f('N');
    int whole = 0, dec = 0;
    ctx.num().digit_counts(n, &whole, &dec);
    // A number without whole digits still gets one position, so the picture does not start with 0.
    if (whole < 1) whole = 1;
    char pic[32];
    if (dec > 0)
      std::snprintf(pic, sizeof pic, "%d.%d", whole, dec);
    else
      std::snprintf(pic, sizeof pic, "%d", whole);
    f.fld.dec = static_cast<uint8_t>(dec);
    f.fld.whole = static_cast<uint8_t>(whole);
    f.fld.negative = num_is_negative(n) ? 1 : 0;
    // The length counts the decimal point and the sign as well: -12.5 has whole 2 and dec 1,
    // giving the picture 2.1 and the length 2 + 1 + 1 + 1 = 5.
    f.fld.length = whole + dec + (dec > 0 ? 1 : 0) + (f.fld.negative ? 1 : 0);
    f.picture(pic);
    // The gateway picks the storage only after digits, sign, length and picture are set, and
    // before the literal is written from that storage.
    pick(f.fld);
    return literal(f.fld, &n, NUM_SIZE, LITERAL_ROOM, out);
  }

  bool typed_literal(char attr, const void* value, int32_t len, std::string& out) {
    // Numbers take their own path because their field needs digit counts and a picture; for the
    // other types the value's byte length is enough.
    if (attr == 'N') return number_literal(*static_cast<const NUM_TYPE*>(value), out);
    SCRATCH_FIELD f(attr);
    f.fld.length = len;
    pick(f.fld);
    return literal(f.fld, value, len, LITERAL_ROOM, out);
  }

  bool alpha_literal(const char* s, int32_t len, std::string& out) {
    int32_t quotes = 0;
    for (int32_t i = 0; i < len; ++i)
      if (s[i] == '\'') ++quotes;
    SCRATCH_FIELD f('A');
    // Room is kept for each inner quote to be doubled, plus the two outer ones: it's has 4
    // characters and 1 quote, so the field length is 5 and the room 7.
    f.fld.length = len + quotes;
    pick(f.fld);
    return literal(f.fld, s, len, len + quotes + 2, out);
  }

  // A variable: its column name, or its current value as a literal.
  void field(int32_t level, int32_t index, QVALUE& v) {
    EXP_QUERY_COLUMN col;
    // Only variables of level 0 can become columns. Those of other levels go straight to their
    // current value, without asking the runtime.
    if (level == 0 && rs.column(ctx, level, index, &col) && col.is_column) {
      std::string t;
      if (col.alias_len > 0) {
        t.assign(col.alias, static_cast<std::size_t>(col.alias_len));
        t.push_back(col.alias_separator);
      }
      // For gateway kind 16 a column without a database name is written under the variable's own
      // name, and the gateway's column_name is not asked.
      if (col.db_name_len == 0 && gateway == 16) {
        t.append(col.var_name, static_cast<std::size_t>(col.var_name_len));
      } else {
        std::string buf(LITERAL_ROOM, '\0');
        int32_t n = qs.column_name(ctx, gateway, col.data_source, col.db_name, col.db_name_len, buf.data(),
                                   LITERAL_ROOM);
        if (n > LITERAL_ROOM) {
          buf.assign(static_cast<std::size_t>(n), '\0');
          n = qs.column_name(ctx, gateway, col.data_source, col.db_name, col.db_name_len, buf.data(), n);
        }
        if (n > 0) t.append(buf.data(), static_cast<std::size_t>(n));
      }
      v.text = t;
      // The definition is kept so that call can rewrite a date or time value compared with this
      // column.
      v.column = col.field;
      return;
    }
    // Another task's variable, or a virtual one: its current value.
    const EXPR_SERVICES& s = expr_services();
    TASK_DEF* task = nullptr;
    RT_TASK* rt = nullptr;
    EXP_VAR var;
    std::memset(&var, 0, sizeof var);
    // The order of the tests matters: the index is checked against the task's variable count only
    // once the task is known, and the variable is read only after both. The zeroed var makes a
    // missing value show as a null pointer.
    if (!s.task_at_level(ctx, level, &task, &rt) || !task || index < 1 || index > s.task_var_count(ctx, task) ||
        !s.var_read(ctx, task, rt, index, 'N', 0, &var) || !var.value) {
      fail(v, EXP_MSG_QUERY_NO_FUNCTION);
      return;
    }
    if (var.is_null) {
      v.text = "NULL";
      return;
    }
    // Type M is written as alpha here, and V is passed on as O further down, so the literal
    // helpers see the replaced letters.
    const char attr = var.attr == 'M' ? 'A' : var.attr;
    if (attr == 'D' || attr == 'T') {
      v.value_attr = attr;
      // The copy is held between 0 and NUM_SIZE bytes, whatever length the variable reports. call
      // uses it when the other side of a comparison is a column.
      std::memcpy(v.value.b, var.value, static_cast<std::size_t>(std::min<int32_t>(std::max(var.length, 0), NUM_SIZE)));
    }
    const bool ok = exp_type_class(attr) == 'A'
                        ? alpha_literal(static_cast<const char*>(var.value), var.length, v.text)
                        : typed_literal(attr == 'V' ? 'O' : attr, var.value, var.length, v.text);
    if (!ok) fail(v, EXP_MSG_QUERY_NO_FUNCTION);
  }

  void translate(int32_t opcode, std::vector<const char*>& args, int32_t count, QVALUE& v) {
    char* out = nullptr;
    // Success needs both a zero return and a text. The block belongs to this method and is
    // released on both paths, after its content has been copied into v.text.
    if (qs.translate(ctx, gateway, opcode, &out, count, args.empty() ? nullptr : args.data()) != 0 || !out) {
      mem_release(out);
      fail(v, EXP_MSG_QUERY_NO_FUNCTION);
      return;
    }
    v.text = out;
    mem_release(out);
  }

  // The value of an operand or of a function without arguments.
  void value(uint32_t op, const uint8_t* p, QVALUE& v) {
    switch (op) {
      case EXP_OP_ALPHA:
      case EXP_OP_ALPHA_W1:
      case EXP_OP_ALPHA_LONG: {
        // The long form has a two-byte big-endian length, the others a single byte; the characters
        // follow directly. The bytes 2, A, B therefore stand for AB.
        const int32_t len = op == EXP_OP_ALPHA_LONG ? bytes::get_be16(p) : p[0];
        const char* s = reinterpret_cast<const char*>(p + (op == EXP_OP_ALPHA_LONG ? 2 : 1));
        v.is_literal = true;
        // The characters are saved before quoting because call reads a picture from raw, where no
        // quote has been added or doubled.
        v.raw.assign(s, static_cast<std::size_t>(len));
        if (!alpha_literal(s, len, v.text)) fail(v, EXP_MSG_QUERY_NO_FUNCTION);
        break;
      }
      case EXP_OP_VAR:
        // The operand is two big-endian 16-bit numbers, first the level and then the index.
        field(bytes::get_be16(p), bytes::get_be16(p + 2), v);
        break;
      case EXP_OP_VAR_REF: {
        const EXPR_SERVICES& s = expr_services();
        NUM_TYPE n;
        // A variable reference is written as a plain number, its position in the task chain, and
        // not as the variable's value.
        num_from_int(n, s.chain_pos_of(ctx, bytes::get_be16(p), bytes::get_be16(p + 2), 0));
        if (!number_literal(n, v.text)) fail(v, EXP_MSG_QUERY_NO_FUNCTION);
        break;
      }
      case EXP_OP_NUM:
      case EXP_OP_DATE:
      case EXP_OP_TIME: {
        NUM_TYPE n;
        exp_num_operand_read(p, n);
        const char attr = op == EXP_OP_NUM ? 'N' : (op == EXP_OP_DATE ? 'D' : 'T');
        if (attr != 'N') {
          // The number behind the date or time is kept beside its text, because this text is
          // written without knowing the column it may be compared with.
          v.value_attr = attr;
          v.value = n;
        }
        if (!typed_literal(attr, &n, NUM_SIZE, v.text)) fail(v, EXP_MSG_QUERY_NO_FUNCTION);
        break;
      }
      case EXP_OP_LOGICAL:
        if (!typed_literal('B', p, 1, v.text)) fail(v, EXP_MSG_QUERY_NO_FUNCTION);
        break;
      case 61:  // Date
      case 62: {  // Time
        std::vector<const char*> none;
        translate(static_cast<int32_t>(op), none, 0, v);
        break;
      }
      case EXP_OP_NULL:
      case EXP_OP_NULL_A:
      case EXP_OP_NULL_N:
      case EXP_OP_NULL_B:
      case EXP_OP_NULL_D:
      case EXP_OP_NULL_T:
      case EXP_OP_NULL_O:
        v.text = "NULL";
        break;
      default:
        break;
    }
  }

  // How many argument texts a call hands over.
  static int32_t handed(int32_t op, int32_t argc) {
    switch (op) {
      case EXP_OP_NEG: case EXP_OP_NOT: case EXP_OP_LEN: case EXP_OP_TRIM: case EXP_OP_LTRIM: case EXP_OP_RTRIM:
      case 86: case 87: case 93: case 94: case 109: case 110: case 111: case 117: case 118: case 119: case 179:
        return 1;
      case EXP_OP_ADD: case EXP_OP_SUB: case EXP_OP_MUL: case EXP_OP_DIV: case EXP_OP_MOD:
      case EXP_OP_EQ: case EXP_OP_NE: case EXP_OP_LE: case EXP_OP_LT: case EXP_OP_GE: case EXP_OP_GT:
      case EXP_OP_OR: case EXP_OP_AND: case EXP_OP_CONCAT: case EXP_OP_INSTR: case EXP_OP_STR: case EXP_OP_VAL:
      case EXP_OP_LIKE: case EXP_OP_DBROUND: case 105: case 107:
        return 2;
      case EXP_OP_MID:
        return 3;
      case 156:
        return 4;
      case 462:
        return argc;
      default:
        if (op >= 69 && op <= 77) return 1;
        return 0;
    }
  }

  // Handles one call whose arguments are values[base] to values[base + argc - 1]. It may change
  // their texts in place, since exp_query_run drops them right afterwards. values must not grow in
  // here, as args points into it.
  void call(int32_t op, std::vector<QVALUE>& values, std::size_t base, int32_t argc, QVALUE& v) {
    QVALUE* args = values.data() + base;
    if (op >= 105 && op <= 108 && argc >= 2) {
      // A literal picture is read unquoted from raw. One that comes from a column or a nested call
      // has only its query text.
      const std::string& pic = args[1].is_literal ? args[1].raw : args[1].text;
      if (pic.empty()) {
        fail(v, EXP_MSG_QUERY_NO_PICTURE);
        return;
      }
      if (op == 105 || op == 107) {
        const int code = op == 105 ? exp_query_date_layout(pic.data(), static_cast<int32_t>(pic.size()))
                                   : exp_query_time_layout(pic.data(), static_cast<int32_t>(pic.size()));
        // For 105 and 107 the picture text gives way to a single byte holding the layout code, not
        // its digits: code 12 becomes the byte with value 12.
        args[1].text.assign(1, static_cast<char>(code));
      }
    }
    // A date or time compared with a column of that type: in the column's
    // storage (a date column of integer storage against a string date
    // literal would compare the wrong values).
    const bool compares = (op >= EXP_OP_EQ && op <= EXP_OP_GT) || op == 462;
    // In an ordinary comparison the column may stand on either side, so both are tried. For 462
    // only the first argument is taken as the column: with a date column and two dates after it,
    // both dates are rewritten.
    for (int32_t i = 0; compares && i < (op == 462 ? 1 : argc); ++i) {
      const FLD_DEF* col = args[i].column;
      if (!col || (col->attribute != 'D' && col->attribute != 'T')) continue;
      for (int32_t j = 0; j < argc; ++j) {
        // Skips the column itself, values of another type and arguments that failed.
        if (j == i || args[j].value_attr != col->attribute || args[j].is_null) continue;
        std::string text;
        if (literal(*col, &args[j].value, NUM_SIZE, LITERAL_ROOM, text)) args[j].text = text;
      }
    }
    const int32_t n = handed(op, argc) < argc ? handed(op, argc) : argc;
    std::vector<const char*> texts;
    for (int32_t i = 0; i < n; ++i) texts.push_back(args[i].text.c_str());
    translate(op, texts, argc, v);
  }
};

}  // namespace

EXPR_QUERY_SERVICES expr_query_services_set(const EXPR_QUERY_SERVICES& services) {
  return std::exchange(query_services, services);
}

const EXPR_QUERY_SERVICES& expr_query_services() { return query_services; }

EXPR_QUERY_RT_SERVICES expr_query_rt_services_set(const EXPR_QUERY_RT_SERVICES& services) {
  return std::exchange(query_rt_services, services);
}

const EXPR_QUERY_RT_SERVICES& expr_query_rt_services() { return query_rt_services; }

int exp_query_date_layout(const char* picture, int32_t length) {
  // The picture comes as a pointer and a length, so it is copied to get the terminating zero that
  // the layout lookup needs.
  std::string p(picture, static_cast<std::size_t>(length));
  return date_pic_layout_no(p.c_str());
}

int exp_query_time_layout(const char* picture, int32_t length) {
  std::string p(picture, static_cast<std::size_t>(length));
  return time_pic_layout_no(p.c_str());
}

void exp_query_run(EXP_CTX& ctx, const uint8_t* code, int32_t length, EXP_CELL& result) {
  const EXPR_QUERY_RT_SERVICES& rs = expr_query_rt_services();
  QUERY_RUN q{ctx, rs.gateway_kind(ctx), expr_query_services(), rs};
  // A call still collecting arguments. base is the size of values when the call was met, and so
  // the index of its first argument.
  struct FRAME {
    int32_t opcode;
    int32_t argc;
    std::size_t base;
  };
  // For a comparison of a and b, the operator comes first and pushes a frame with argc 2 and base
  // 0. Then a and b bring values to size 2, the call runs, values shrinks to 0 and receives the
  // result. No frame is left, so the loop ends with one text.
  std::vector<FRAME> frames;
  std::vector<QVALUE> values;
  int32_t pos = 0;
  do {
    if (pos + 2 > length) break;
    const uint32_t op = exp_opcode_at(code + pos);
    pos += 2;
    // Stops before an unknown opcode could index func_tab beyond its end.
    if (op >= FUNC_COUNT) break;
    const FUNC_DEF& row = func_tab[op];
    QVALUE v;
    if (exp_op_is_operand(op)) {
      const int32_t size = exp_operand_size(op, code + pos, length - pos);
      if (size < 0) break;
      q.value(op, code + pos, v);
      pos += size;
    } else {
      int32_t count = row.argc;
      // A negative argc in the table marks a variable argument count, which is stored in the byte
      // after the opcode.
      if (row.argc < 0) {
        if (pos >= length) break;
        count = code[pos++];
      }
      if (count > 0) {
        frames.push_back({static_cast<int32_t>(op), count, values.size()});
        continue;
      }
      q.value(op, code + pos, v);
    }
    values.push_back(std::move(v));
    // Complete the calls whose arguments are in place.
    while (!frames.empty() && values.size() == frames.back().base + static_cast<std::size_t>(frames.back().argc)) {
      // The frame is copied before the pop. One finished call can complete the one around it, so
      // the loop repeats until some call still lacks an argument.
      const FRAME f = frames.back();
      frames.pop_back();
      QVALUE r;
      q.call(f.opcode, values, f.base, f.argc, r);
      values.resize(f.base);
      values.push_back(std::move(r));
    }
  } while (!frames.empty());
  // The cell's old content is released before its fields are overwritten. Empty text still gets a
  // one-byte block, and length leaves out the final zero.
  exp_cell_release(result);
  const std::string text = values.empty() ? std::string() : values.front().text;
  const bool is_null = values.empty() ? true : values.front().is_null || q.failed;
  const auto n = static_cast<int32_t>(text.size());
  char* block = static_cast<char*>(mem_zalloc(n + 1));
  std::memcpy(block, text.data(), static_cast<std::size_t>(n));
  result.type = 'A';
  result.storage = CELL_OWNED_BLOCK;
  result.data = block;
  result.length = n;
  result.is_null = is_null ? 1 : 0;
}
