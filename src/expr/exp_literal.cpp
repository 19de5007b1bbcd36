// Operands of expression text that carry more than a name: variables written
// in letters or by number, and quoted literals with their literal words,
// which select the operand kind.
#include <cstring>
#include <string>

#include "base/core/byte_codec.h"
#include "base/hooks/const_access.h"
#include "base/hooks/env_access.h"
#include "base/text/char_tables.h"
#include "base/text/key_names.h"
#include "base/value/dates.h"
#include "base/value/times.h"
#include "expr/exp_ctx.h"
#include "expr/exp_parse_level.h"
#include "expr/exp_services.h"
#include "expr/exp_text_services.h"

using namespace exp_parse_detail;

namespace {

// Literal-word entries and what they select.
enum : int {
  // These values are the positions of the entries in the literal-word text.
  // EXP_LITERAL_WORDS::find returns such a position and quoted switches on it directly, so the
  // numbers and the order of that text have to change together.
  WORD_VAR = 0, WORD_ALPHA1 = 1, WORD_DATE = 2, WORD_TIME = 3, WORD_LOGICAL = 4, WORD_FILE_REF = 5,
  WORD_FILE = 6, WORD_PROG = 7, WORD_MODES = 8, WORD_ACTION = 9, WORD_KEY = 10, WORD_RIGHT = 11,
  WORD_CTRL = 12, WORD_EXP = 13, WORD_ERROR = 14, WORD_FILE_AS_IS = 15, WORD_RIGHT_NUM = 16,
};

// Object kinds of the repository's numbering.
constexpr int KIND_FILE = 2;
constexpr int KIND_PROG = 3;
constexpr int KIND_RIGHT = 5;

// The decimal number of a text's digits (blanks skipped, other characters
// ignored), capped far beyond any object count.
int32_t digits_value(const char* p, int32_t n) {
  // A digit is taken only while v is below 100000000, so v ends at 999999999 at most and the cast
  // to int32_t cannot overflow; further digits are dropped without an error. A sign is ignored too
  // ("-5" gives 5), and a text without digits gives 0, which several cases of quoted answer with
  // EXP_ERR_ZERO_REF.
  int64_t v = 0;
  for (int32_t i = 0; i < n; ++i)
    if (is_digit(p[i]) && v < 100000000) v = v * 10 + (p[i] - '0');
  return static_cast<int32_t>(v);
}

// "n" or "n,c": the object number and, when written, the component number.
void pair_value(const std::string& s, int32_t* n, int32_t* c, bool* has_c) {
  // "12,3" gives 12 and 3, while "12," gives 12 and 0 with has_c true. That differs from a plain
  // "12", and quoted tells the two apart.
  const std::size_t comma = s.find(',');
  *has_c = comma != std::string::npos;
  *n = digits_value(s.data(), static_cast<int32_t>(*has_c ? comma : s.size()));
  *c = *has_c ? digits_value(s.data() + comma + 1, static_cast<int32_t>(s.size() - comma - 1)) : 0;
}

// Writes a number operand for an opcode into node at its end.
void put_number(std::vector<uint8_t>& node, uint16_t opcode, int32_t v, bool xxl) {
  // Only the operand is appended; the callers have put the opcode with put_op first. It is passed
  // again because the operand's written form is chosen by opcode and xxl.
  NUM_TYPE n;
  num_from_int(n, v);
  uint8_t buf[21];
  const int32_t len = exp_num_operand_write(opcode, n, xxl, buf);
  node.insert(node.end(), buf, buf + len);
}

// Opcodes are stored low byte first, unlike the level and index operands, which go through
// put_be16.
void put_op(std::vector<uint8_t>& node, uint16_t opcode) {
  node.push_back(static_cast<uint8_t>(opcode & 0xFF));
  node.push_back(static_cast<uint8_t>(opcode >> 8));
}

}  // namespace

namespace exp_parse_detail {

// Reads the letters as digits of base 26 with A as zero, then adds one: "A" is 1, "Z" is 26, "BA"
// is 1 * 26 + 0 + 1 = 27 and "ZZZ" is 17576. Leading A's add nothing, so "AB" is 2 just like "B".
// 0 means no number, as for an empty text or one of more than three characters.
int32_t letters_number(const char* name, int32_t len) {
  if (len < 1 || len > 3 || !is_letter(name[0])) return 0;
  int32_t v = 0;
  for (int32_t i = 0; i < len; ++i)
    if (is_letter(name[i])) v = v * 26 + (upper(name[i]) - 'A');
  return v + 1;
}

// Takes each task's variable count off the flat number until the rest falls inside a task. The
// chain's last task is level 0. With two tasks of 5 and 3 variables, 7 passes the first (7 - 5 =
// 2) and gives level 0, index 2, while 4 gives level 1, index 4. On false neither output is
// written.
bool var_by_number(EXP_CTX& ctx, int32_t flat, int32_t* level, int32_t* index) {
  const EXPR_SERVICES& s = expr_services();
  TASK_PATH_CACHE& chain = ctx.path_cache;
  const int32_t tasks = chain.count(0);
  if (flat < 1) return false;
  int32_t rest = flat;
  for (int32_t i = 0; i < tasks; ++i) {
    const int32_t count = s.task_var_count(ctx, chain.task_defs[i]);
    if (rest <= count) {
      *level = tasks - 1 - i;
      *index = rest;
      return true;
    }
    rest -= count;
  }
  return false;
}

void var_attribute(EXP_CTX& ctx, int32_t level, int32_t index, char* attr, int32_t* sub_kind) {
  *attr = '*';
  *sub_kind = 0;
  // Both outputs are set again after a failure, since the service may have written to them before
  // it gave up.
  if (!expr_text_services().var_attr(ctx, level, index, attr, sub_kind)) {
    *attr = '*';
    *sub_kind = 0;
  }
}

}  // namespace exp_parse_detail

// Cuts constant text 89 into COUNT entries of WIDTH characters, without their trailing blanks. It
// has to run before find, which reads the words and lengths kept here.
void EXP_LITERAL_WORDS::load() {
  char raw[COUNT * WIDTH];
  std::memset(raw, ' ', sizeof raw);
  const int n = const_text_get(89, raw, static_cast<int>(sizeof raw));
  // A text shorter than the table leaves its last entries blank. They get length 0, and find
  // cannot match them because it asks for at least one letter.
  for (int i = n; i < static_cast<int>(sizeof raw); ++i) raw[i] = ' ';
  for (int e = 0; e < COUNT; ++e) {
    int l = WIDTH;
    while (l > 0 && raw[e * WIDTH + l - 1] == ' ') --l;
    std::memcpy(words[e], raw + e * WIDTH, static_cast<std::size_t>(l));
    // An entry that fills its whole width puts this zero at index WIDTH, so a row of words needs
    // WIDTH + 1 characters.
    words[e][l] = 0;
    len[e] = l;
  }
}

// Matches a beginning of an entry without regard to case, so a word may be abbreviated; blanks
// inside an entry are left out first. When several entries begin with the same letters the lowest
// position wins, which makes the order of the entries matter. No letters at all gives -1, which
// quoted takes as a plain text literal.
int EXP_LITERAL_WORDS::find(const char* letters, int32_t n) const {
  if (n <= 0) return -1;
  for (int e = 0; e < COUNT; ++e) {
    char packed[WIDTH];
    int k = 0;
    for (int i = 0; i < len[e]; ++i)
      if (words[e][i] != ' ') packed[k++] = words[e][i];
    if (k >= n && text_same_nocase(packed, n, letters, n)) return e;
  }
  return -1;
}

// Writes the same six bytes a variable node has in the code: the opcode, low byte first, then
// level and index, high byte first. The buffer must have room for all six.
int32_t var_expr_code(int32_t level, int32_t index, uint8_t* buffer) {
  buffer[0] = EXP_OP_VAR;
  buffer[1] = 0;
  bytes::put_be16(buffer + 2, static_cast<uint16_t>(level));
  bytes::put_be16(buffer + 4, static_cast<uint16_t>(index));
  return 6;
}

// The inverse of letters_number for 1 to 17576 (26 * 26 * 26): 27 becomes v = 26, whose digits 0
// and 1 come out reversed as "BA". Numbers outside that range give a three-character marker. The
// result is not zero-terminated, so the caller has to use the returned length.
int32_t col_letters(int32_t flat, char out[3]) {
  if (flat <= 0) {
    std::memcpy(out, "???", 3);
    return 3;
  }
  if (flat > 17576) {
    std::memcpy(out, "***", 3);
    return 3;
  }
  int32_t v = flat - 1;
  char digits[3];
  int n = 0;
  // The body runs once even for v = 0, so that the number 1 still yields its "A".
  do {
    digits[n++] = static_cast<char>('A' + v % 26);
    v /= 26;
  } while (v > 0);
  for (int i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
  return n;
}

// Reads the quoted value, then the letters right behind it, which select how the value is turned
// into one code node. The node is built aside and emitted at the end, so a value refused in the
// switch adds nothing to L.code, though text_ and left_ have already moved past it. The caller
// must have text_ on the opening quote with left_ at least 1.
int EXP_PARSER::quoted(LEVEL& L, bool strict, bool& named_var, char& var_attr, int32_t& var_aux) {
  const int32_t start = static_cast<int32_t>(L.code.size());
  ++text_;
  --left_;
  std::string value;
  for (;;) {
    if (left_ == 0) return EXP_ERR_END;
    if (*text_ == '\'') {
      // A doubled quote stands for one quote inside the value: 'it''s' reads as it's.
      if (left_ >= 2 && text_[1] == '\'') {
        if (value.size() < static_cast<std::size_t>(EXP_ALPHA_MAX)) value.push_back('\'');
        text_ += 2;
        left_ -= 2;
        continue;
      }
      ++text_;
      --left_;
      break;
    }
    // Characters past EXP_ALPHA_MAX are dropped but still consumed, so that the closing quote is
    // found.
    if (value.size() < static_cast<std::size_t>(EXP_ALPHA_MAX)) value.push_back(*text_);
    ++text_;
    --left_;
  }
  const char* word = text_;
  while (left_ > 0 && is_letter(*text_)) {
    ++text_;
    --left_;
  }
  const int entry = words_.find(word, static_cast<int32_t>(text_ - word));
  const EXPR_TEXT_SERVICES& ts = expr_text_services();
  const bool xxl = ctx_->num().prec() == NUM_PREC_XXL;
  const auto vlen = static_cast<int32_t>(value.size());
  std::vector<uint8_t> node;
  uint16_t opcode = EXP_OP_ALPHA_LONG;
  int err = 0;
  switch (entry) {
    case WORD_VAR: {
      int32_t level = 0, index = 0;
      err = letters_var(value.data(), vlen, &level, &index);
      if (err) return err;
      opcode = EXP_OP_VAR_REF;
      put_op(node, opcode);
      node.resize(6);
      bytes::put_be16(node.data() + 2, static_cast<uint16_t>(level));
      bytes::put_be16(node.data() + 4, static_cast<uint16_t>(index));
      // The operand pushed at the end has the type of the reference opcode, so the attribute of
      // the variable itself goes to the caller apart, through var_attr and var_aux with named_var.
      var_attribute(*ctx_, level, index, &var_attr, &var_aux);
      named_var = true;
      break;
    }
    case WORD_ALPHA1:
    case WORD_MODES: {
      // One length byte: a longer text does not fit the node.
      if (vlen > 255) return EXP_ERR_COMPLEX;
      opcode = entry == WORD_ALPHA1 ? EXP_OP_ALPHA_W1 : EXP_OP_MODES;
      put_op(node, opcode);
      node.push_back(static_cast<uint8_t>(vlen));
      for (char c : value) {
        if (entry == WORD_ALPHA1)
          node.push_back(static_cast<uint8_t>(c));
        else
          node.push_back(ts.mode_code(*ctx_, upper(c)));
      }
      break;
    }
    case WORD_DATE: {
      // The environment's date picture is used just for a value of exactly ten characters, the
      // length of its pictures; other lengths are read with an empty picture.
      const DATE_DAYS d = date_from_text(value.data(), vlen, vlen == 10 ? expr_date_picture() : "");
      if (d == DATE_INVALID) return EXP_ERR_DATE;
      opcode = EXP_OP_DATE;
      put_op(node, opcode);
      put_number(node, opcode, d, xxl);
      break;
    }
    case WORD_TIME: {
      const TIME_SECS t = time_from_text(value.data(), vlen, "", nullptr, nullptr, 0, false);
      if (t == TIME_INVALID) return EXP_ERR_TIME;
      opcode = EXP_OP_TIME;
      put_op(node, opcode);
      put_number(node, opcode, t, xxl);
      break;
    }
    case WORD_LOGICAL:
      opcode = EXP_OP_LOGICAL;
      put_op(node, opcode);
      // The first letter alone decides: "True" and "t" give 1, and other values, the empty one
      // included, give 0.
      node.push_back(vlen > 0 && upper(value[0]) == 'T' ? 1 : 0);
      break;
    case WORD_FILE_REF:
    case WORD_PROG: {
      const int kind = entry == WORD_FILE_REF ? KIND_FILE : KIND_PROG;
      int32_t n = 0, c = 0;
      bool has_c = false;
      pair_value(value, &n, &c, &has_c);
      if (n == 0) {
        err = EXP_ERR_ZERO_REF;
        break;
      }
      // With "7" the component is looked up from the number. With "7,0" the number goes through
      // obj_identity and second stays -1. With "7,3" the component, written from 1, is stored from
      // 0 as 2, while comp_obj_number is given the 3 as written.
      int32_t first = n, second = -1;
      if (!has_c) {
        second = ts.obj_comp_of_num(*ctx_, kind, n);
      } else if (c == 0) {
        first = ts.obj_identity(*ctx_, kind, n);
      } else {
        second = c - 1;
        first = ts.comp_obj_number(*ctx_, kind, c, n);
      }
      opcode = entry == WORD_FILE_REF ? EXP_OP_FILE_COMP : EXP_OP_PROG;
      put_op(node, opcode);
      put_number(node, opcode, first, xxl);
      put_number(node, opcode, second, xxl);
      break;
    }
    case WORD_FILE:
    case WORD_FILE_AS_IS: {
      int32_t n = digits_value(value.data(), vlen);
      if (n == 0) {
        err = EXP_ERR_ZERO_REF;
        break;
      }
      // WORD_FILE_AS_IS skips this translation and keeps the number exactly as written.
      if (entry == WORD_FILE && ts.has_components(*ctx_)) n = ts.comp_file_number(*ctx_, n);
      opcode = EXP_OP_FILE;
      put_op(node, opcode);
      put_number(node, opcode, n, xxl);
      break;
    }
    case WORD_ACTION: {
      const int32_t code = ts.action_by_name_prefix(*ctx_, value.data(), vlen);
      // An unknown action is no error here: code 0 goes into the node and the flag records the
      // miss.
      if (code == 0) action_missing_ = true;
      opcode = EXP_OP_ACTION;
      put_op(node, opcode);
      node.resize(4);
      bytes::put_be16(node.data() + 2, static_cast<uint16_t>(code));
      break;
    }
    case WORD_KEY:
      opcode = EXP_OP_KEY;
      put_op(node, opcode);
      node.push_back(static_cast<uint8_t>(kbd_key_by_name(value.data(), vlen)));
      break;
    case WORD_RIGHT:
    case WORD_RIGHT_NUM: {
      EXP_RIGHT_REF ref;
      if (entry == WORD_RIGHT) {
        // A name that is not found leaves ref.obj at 0. That is an error for a strict parse only;
        // otherwise the node is still made from it.
        expr_right_by_name(*ctx_, &ref, value.data(), vlen);
      } else {
        int32_t n = 0, c = 0;
        bool has_c = false;
        pair_value(value, &n, &c, &has_c);
        if (c > 0) {
          ref.comp = c - 1;
          ref.obj = ts.comp_obj_number(*ctx_, KIND_RIGHT, c, n);
        } else {
          ref.obj = n;
        }
      }
      if (strict && ref.obj <= 0) return EXP_ERR_RIGHT;
      const int32_t flat = ts.right_flat_num(*ctx_, ref.obj, ref.comp);
      opcode = EXP_OP_RIGHT_REF;
      put_op(node, opcode);
      put_number(node, opcode, flat, xxl);
      put_number(node, opcode, ref.comp, xxl);
      break;
    }
    case WORD_CTRL: {
      int32_t level = 0, index = 0;
      const int32_t flat = digits_value(value.data(), vlen);
      if (!ts.ctrl_by_flat_number(*ctx_, flat, &level, &index)) return EXP_ERR_CTRL;
      opcode = EXP_OP_CTRL;
      put_op(node, opcode);
      node.resize(6);
      bytes::put_be16(node.data() + 2, static_cast<uint16_t>(level));
      bytes::put_be16(node.data() + 4, static_cast<uint16_t>(index));
      break;
    }
    case WORD_EXP: {
      const int32_t n = digits_value(value.data(), vlen);
      if (n == 0) {
        err = EXP_ERR_ZERO_REF;
        break;
      }
      const EXPR_SERVICES& s = expr_services();
      EXP_ENTRY* entries = nullptr;
      int32_t count = 0;
      const uint8_t* pool = nullptr;
      int32_t pool_length = 0;
      if (!s.expr_table(*ctx_, &entries, &count, &pool, &pool_length)) count = 0;
      // A number past the table is refused only when there are no components. A table that cannot
      // be had counts as empty.
      if (n > count && !ts.has_components(*ctx_)) {
        err = EXP_ERR_EXP_RANGE;
        break;
      }
      opcode = EXP_OP_EXP_NUM;
      put_op(node, opcode);
      put_number(node, opcode, n, xxl);
      break;
    }
    case WORD_ERROR:
      opcode = EXP_OP_ERROR_CODE;
      put_op(node, opcode);
      node.push_back(static_cast<uint8_t>(ts.error_code_by_name(*ctx_, value.data(), vlen)));
      break;
    default:
      put_op(node, opcode);
      node.resize(4);
      // Plain text carries a two-byte length, high byte first, so it is not held to the 255
      // characters of the one-byte forms.
      bytes::put_be16(node.data() + 2, static_cast<uint16_t>(vlen));
      node.insert(node.end(), value.begin(), value.end());
      break;
  }
  if (err) return err;
  if (!emit(L.code, node.data(), static_cast<int32_t>(node.size()))) return EXP_ERR_COMPLEX;
  return push_operand(L, start, func_tab[opcode].result_type, 0);
}

// Decides how an ambiguous date reads: 03/04/2020 is 4 March under 'A' and 3 April under 'B' or
// 'E'. The pictures are string literals, so the caller must not free them.
const char* expr_date_picture() {
  switch (env_setting_char(1)) {
    case 'A':
      return "MM/DD/YYYY";
    case 'B':
    case 'E':
      return "DD/MM/YYYY";
    default:
      return "YYYY/MM/DD";
  }
}
