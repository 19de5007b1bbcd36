// The expression unparser: compiled code back to the parser's input language
// with the fewest parentheses that keep the tree.
#include <cstdio>
#include <cstring>

#include "base/core/byte_codec.h"
#include "base/hooks/env_access.h"
#include "base/sys/translation_file.h"
#include "base/text/char_tables.h"
#include "base/text/key_names.h"
#include "base/text/local_lib.h"
#include "base/value/dates.h"
#include "base/value/times.h"
#include "expr/exp_ctx.h"
#include "expr/exp_services.h"
#include "expr/exp_text.h"
#include "expr/exp_text_services.h"
#include "expr/func_tab.h"

namespace {

// Writes pieces at a position, cutting at the room; a double-byte character
// split at the end is left out.
struct TEXT_OUT {
  char* buf;
  int32_t size;
  int32_t pos = 0;

  void put(const char* s, int32_t n) {
    if (n <= 0 || pos >= size) return;
    const uint32_t room = static_cast<uint32_t>(size - pos);
    const uint32_t count = static_cast<uint32_t>(n) < room ? static_cast<uint32_t>(n) : room;
    std::memcpy(buf + pos, s, count);
    if (count < static_cast<uint32_t>(n)) {
      if (dbcs_is_lead(buf, size - 1)) buf[size - 1] = ' ';
      // A full buffer turns later puts into no-ops. With size 10 and pos 8, a put of 5 bytes
      // copies 2 and sets pos to 10.
      pos = size;
      return;
    }
    pos += n;
  }
  void put(const char* s) { put(s, static_cast<int32_t>(std::strlen(s))); }
  void put(char c) { put(&c, 1); }
};

// Cuts trailing NULs as well as blanks.
int32_t trim_len(const char* s, int32_t n) {
  while (n > 0 && (s[n - 1] == ' ' || s[n - 1] == 0)) --n;
  return n;
}

// Turns prefix code into infix text by recursion. p and left form one cursor shared by all levels;
// setting left to 0 on malformed code stops every level, and the text written so far stays.
struct UNPARSE {
  EXP_CTX& ctx;
  char mode;
  TEXT_OUT out;
  const uint8_t* p;
  int32_t left;
  EXP_LITERAL_WORDS words;

  // A quoted piece: quote, the text with quotes doubled, quote, the word.
  void quoted(const char* s, int32_t n, int word) {
    out.put('\'');
    int32_t from = 0;
    for (int32_t i = 0; i < n; ++i)
      if (s[i] == '\'') {
        // The piece copied includes the quote itself, and the next put adds its double: O'Neil is
        // written as "O'", "'" and "Neil".
        out.put(s + from, i + 1 - from);
        out.put('\'');
        from = i + 1;
      }
    out.put(s + from, n - from);
    out.put('\'');
    // A negative word marks a plain string, which has no word behind it.
    if (word >= 0) out.put(words.words[word], words.len[word]);
  }
  // The same for a text whose quotes are doubled already.
  void quoted_as_is(const char* s, int32_t n, int word) {
    out.put('\'');
    out.put(s, n);
    out.put('\'');
    out.put(words.words[word], words.len[word]);
  }

  // A number: "N38.38L", trailing zeros and a trailing point cut.
  int32_t number_text(const uint8_t* operand, char* text) {
    NUM_TYPE n;
    exp_num_operand_read(operand, n);
    // Short numbers skip the picture. This path ends the text with a NUL and the longer one does
    // not, so callers must use the returned length. text needs room for 80 characters.
    if (num_is_short(n)) return std::snprintf(text, 24, "%d", static_cast<int>(num_short_value(n)));
    char field[81];
    std::memset(field, ' ', 80);
    ctx.num().to_text(field, 80, n, "N38.38L");
    int32_t len = trim_len(field, 80);
    // Zeros are cut only behind a decimal point: 1.50 becomes 1.5 and 2.00 becomes 2, while 100
    // keeps its zeros. The search for '.' relies on the separators that expr_to_text sets.
    if (std::memchr(field, '.', static_cast<std::size_t>(len))) {
      while (len > 0 && field[len - 1] == '0') --len;
      if (len > 0 && field[len - 1] == '.') --len;
    }
    std::memcpy(text, field, static_cast<std::size_t>(len));
    return len;
  }

  void letters(int32_t level, int32_t index) {
    const EXPR_SERVICES& s = expr_services();
    const int32_t flat = s.chain_pos_of(ctx, level, index, 0);
    char l[3];
    out.put(l, col_letters(flat, l));
  }

  // Moves the cursor only when n bytes are left; otherwise it ends the whole walk.
  bool take(int32_t n) {
    if (n < 0 || n > left) {
      left = 0;
      return false;
    }
    p += n;
    left -= n;
    return true;
  }

  // enclosing is the lowest precedence that may stand here without parentheses; left_operand is
  // true only for the left side of a binary operator.
  void node(int enclosing, bool left_operand) {
    if (left < 2) {
      left = 0;
      return;
    }
    const uint32_t op = exp_opcode_at(p);
    const uint8_t* q = p + 2;
    if (!take(2)) return;
    if (op >= FUNC_COUNT) {
      left = 0;
      return;
    }
    const FUNC_DEF& row = func_tab[op];
    if (exp_op_is_operand(op)) {
      operand_node(op, q);
      return;
    }
    const auto name_len = static_cast<int32_t>(strnlen(row.name, FUNC_NAME_LEN));
    // Operators with a precedence are written between their operands, except the two prefix ones,
    // which go on to the function form below.
    if (row.prec != 0 && op != EXP_OP_NEG && op != EXP_OP_NOT) {
      const bool paren = row.prec < enclosing;
      if (paren) out.put('(');
      node(row.prec, true);
      // An operator name that begins with a letter needs blanks in either mode, or it would run
      // into its operands.
      if (mode == 'E' || (name_len > 0 && ((row.name[0] | 0x20) >= 'a' && (row.name[0] | 0x20) <= 'z'))) {
        out.put(' ');
        out.put(row.name, name_len);
        out.put(' ');
      } else {
        out.put(row.name, name_len);
      }
      // The right side asks for one level more, which keeps the grouping. At precedence 5, a right
      // child of precedence 5 gets parentheses because 5 < 6, while the same child on the left
      // gets none.
      node(row.prec + 1, false);
      if (paren) out.put(')');
      return;
    }
    // A prefix operator that stands as the left operand of a binary
    // operator binding more tightly would take that operator into its own
    // operand when read back: it keeps parentheses around it.
    const bool paren = row.prec != 0 && left_operand && row.prec < enclosing;
    if (paren) out.put('(');
    int32_t n = row.argc;
    // A negative argc means that the code holds the argument count in one byte after the opcode.
    if (row.argc < 0) {
      if (left < 1) {
        left = 0;
        return;
      }
      n = *p;
      take(1);
    }
    out.put(row.name, name_len);
    out.put(" (");
    for (int32_t i = 0; i < n && left > 0; ++i) {
      if (i > 0) out.put(',');
      // Commas and parentheses already delimit an argument, so it starts again at precedence 0.
      node(0, false);
    }
    if (mode == 'E' && row.argc < 0) out.put(",...");
    out.put(')');
    if (paren) out.put(')');
  }

  void operand_node(uint32_t op, const uint8_t* q) {
    // The size is checked against the bytes left before any case reads through q, and p moves past
    // the operand whatever the case does.
    const int32_t size = exp_operand_size(op, q, left);
    if (size < 0) {
      left = 0;
      return;
    }
    take(size);
    const EXPR_SERVICES& s = expr_services();
    const EXPR_TEXT_SERVICES& ts = expr_text_services();
    char text[128];
    switch (op) {
      case EXP_OP_VAR: {
        const int32_t level = bytes::get_be16(q);
        const int32_t index = bytes::get_be16(q + 2);
        if (mode != 'E') {
          letters(level, index);
          break;
        }
        char name[32];
        int32_t n = ts.field_name(ctx, level, index, name, 31);
        // A variable without a name falls back to its letters, so it still appears in the text.
        if (n <= 0) {
          letters(level, index);
          break;
        }
        if (n > 31) n = 31;
        if (ts.names_translated(ctx)) {
          if (TRANSLATION_FILE* tf = ts.translation(ctx)) {
            const char* t = tf->translate(name, trim_len(name, n));
            n = static_cast<int32_t>(strnlen(t, 31));
            // memmove copes with a translation that points into name itself. The result is cut to
            // 31 bytes.
            std::memmove(name, t, static_cast<std::size_t>(n));
          }
        }
        out.put(name, n);
        if (local_language_letter() == 'H') out.put('\xFD');
        break;
      }
      // Written by letters in mode 'E' too, unlike a plain variable.
      case EXP_OP_VAR_REF: {
        const int32_t level = bytes::get_be16(q);
        const int32_t index = bytes::get_be16(q + 2);
        const int32_t flat = s.chain_pos_of(ctx, level, index, 0);
        char l[3];
        quoted(l, col_letters(flat, l), 0);
        break;
      }
      case EXP_OP_ALPHA:
        // The first byte is the length and the text follows; the long form has a two-byte
        // big-endian length instead.
        quoted(reinterpret_cast<const char*>(q + 1), q[0], -1);
        break;
      case EXP_OP_ALPHA_LONG:
        quoted(reinterpret_cast<const char*>(q + 2), bytes::get_be16(q), -1);
        break;
      case EXP_OP_ALPHA_W1:
        quoted(reinterpret_cast<const char*>(q + 1), q[0], 1);
        break;
      case EXP_OP_NUM:
        // text is filled while the arguments are evaluated, and put reads it only after that.
        out.put(text, number_text(q, text));
        break;
      case EXP_OP_DATE: {
        NUM_TYPE n;
        exp_num_operand_read(q, n);
        char d[10];
        std::memset(d, ' ', sizeof d);
        date_to_text(d, 10, num_is_short(n) ? num_short_value(n) : num_to_long(n, NUM_PREC_XXL),
                     expr_date_picture(), false);
        quoted(d, 10, 2);
        break;
      }
      case EXP_OP_TIME: {
        NUM_TYPE n;
        exp_num_operand_read(q, n);
        char t[8];
        std::memset(t, ' ', sizeof t);
        time_to_text(t, 8, num_is_short(n) ? num_short_value(n) : num_to_long(n, NUM_PREC_XXL), "");
        quoted(t, 8, 3);
        break;
      }
      case EXP_OP_LOGICAL:
        if (q[0])
          quoted("TRUE", 4, 4);
        else
          quoted("FALSE", 5, 4);
        break;
      // This kind and the next three share the number operand and differ in the text only by the
      // word behind the quote.
      case EXP_OP_FILE_COMP:
        quoted(text, number_text(q, text), 5);
        break;
      case EXP_OP_FILE:
        quoted(text, number_text(q, text), 6);
        break;
      case EXP_OP_PROG:
        quoted(text, number_text(q, text), 7);
        break;
      case EXP_OP_EXP_NUM:
        quoted(text, number_text(q, text), 13);
        break;
      case EXP_OP_MODES: {
        // The count is a single byte, so at most 255 letters are written.
        char m[256];
        for (int i = 0; i < q[0]; ++i) m[i] = s.mode_letter(ctx, q[1 + i]);
        quoted(m, q[0], 8);
        break;
      }
      case EXP_OP_ACTION: {
        char a[64];
        int32_t n = ts.action_name(ctx, bytes::get_be16(q), a, 64);
        quoted(a, trim_len(a, n < 0 ? 0 : n), 9);
        break;
      }
      case EXP_OP_KEY: {
        char k[64];
        const int n = kbd_key_name(q[0], k, 64);
        quoted(k, n, 10);
        break;
      }
      case EXP_OP_RIGHT_REF: {
        // The operand holds an absolute right number, which must be split into right and component
        // before it can be named.
        NUM_TYPE n;
        exp_num_operand_read(q, n);
        const int32_t flat = num_is_short(n) ? num_short_value(n) : num_to_long(n, NUM_PREC_XXL);
        EXP_RIGHT_REF ref;
        ts.right_ref_from_num(ctx, flat, &ref.obj, &ref.comp);
        char r[128];
        const int32_t len = expr_right_name(ctx, ref, r, static_cast<int32_t>(sizeof r));
        quoted_as_is(r, len, 11);
        break;
      }
      case EXP_OP_CTRL: {
        const int32_t level = bytes::get_be16(q);
        const int32_t index = bytes::get_be16(q + 2);
        const int32_t flat = s.ctrl_flat_num(ctx, level, index);
        quoted(text, std::snprintf(text, sizeof text, "%d", static_cast<int>(flat)), 12);
        break;
      }
      case EXP_OP_ERROR_CODE: {
        char e[60];
        std::memset(e, ' ', sizeof e);
        int32_t n = 0;
        // Code 0 gives an empty pair of quotes; any other code keeps the whole 60-character field,
        // trailing blanks included.
        if (q[0] != 0) {
          ts.status_text(ctx, q[0], e);
          n = 60;
        }
        quoted(e, n, 14);
        break;
      }
      // An operand without a case here writes nothing, but it has been consumed, so the walk goes
      // on with the next node.
      default:
        break;
    }
  }
};

}  // namespace

void EXP_UNPARSER::expr_to_text(const uint8_t* code, int32_t code_length, char* buffer, int32_t size,
                                int32_t line_width, char mode) {
  (void)line_width;
  if (!buffer || size <= 0) return;
  // Both scopes must last for the whole walk, since names and numbers are written during it.
  EXP_NAMES_USE names(*ctx_);
  EXP_TEXT_SEPARATORS separators;
  std::memset(buffer, ' ', static_cast<std::size_t>(size));
  // A null code counts as length 0 and leaves the buffer blank.
  UNPARSE u{*ctx_, mode, TEXT_OUT{buffer, size}, code, code ? code_length : 0, {}};
  // The words must be loaded before the walk, because quoted pieces append them.
  u.words.load();
  u.node(0, false);
}

int32_t expr_text_of(EXP_CTX& ctx, int32_t n, char* buffer) {
  // Each early return leaves a valid empty string.
  buffer[0] = 0;
  if (n < 1) return 0;
  const EXPR_SERVICES& s = expr_services();
  EXP_ENTRY* entries = nullptr;
  int32_t count = 0;
  const uint8_t* pool = nullptr;
  int32_t pool_length = 0;
  if (!s.expr_table(ctx, &entries, &count, &pool, &pool_length) || n > count) return 0;
  const uint8_t* code = exp_entry_code(entries[n - 1], pool, pool_length);
  if (!code) return 0;
  EXP_UNPARSER u(ctx);
  // Only 999 of the 1000 bytes are offered, so the NUL fits even behind a text that fills them.
  u.expr_to_text(code, entries[n - 1].length, buffer, 999, 0, 'E');
  const int32_t len = trim_len(buffer, 999);
  buffer[len] = 0;
  return len;
}
