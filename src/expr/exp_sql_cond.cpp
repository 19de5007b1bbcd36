// SQL condition tokens: from typed text to tokens, back to editable text, to
// display text; and the range text of a task. The condition and range text
// of the current task (EXPR_TEXT_SCREENS_SERVICES) waits for the screens'
// range and condition editors: until the screens answer it the entries are
// empty, and each read here stands for what an empty one means.
#include "expr/exp_sql_cond.h"

#include <cstring>
#include <vector>

#include "base/core/byte_codec.h"
#include "base/core/memory.h"
#include "expr/exp_ctx.h"
#include "expr/exp_parse_level.h"
#include "expr/exp_services.h"
#include "expr/exp_text.h"
#include "expr/exp_text_services.h"
#include "platform/loggw.h"

using namespace exp_parse_detail;

namespace {

bool is_delimiter(char c) {
  switch (c) {
    case '+': case '-': case '*': case '/': case ' ': case ',': case '(': case ')': case '=': case '<':
    case '>': case '@':
      return true;
    default:
      return false;
  }
}

void show(EXP_CTX& ctx, int32_t number) { expr_text_services().message_show(ctx, number); }

struct STREAM {
  uint8_t* out;
  int32_t length = 0;

  bool fits(int32_t n) const { return length + n <= SQL_COND_MAX; }
  bool text(const char* s, int32_t n) {
    if (n <= 0) return true;
    if (!fits(3 + n)) return false;
    out[length] = SQL_TOK_TEXT;
    bytes::put_be16(out + length + 1, static_cast<uint16_t>(n));
    std::memcpy(out + length + 3, s, static_cast<std::size_t>(n));
    length += 3 + n;
    return true;
  }
  bool value(uint8_t flags, int32_t level, int32_t index) {
    if (!fits(6)) return false;
    out[length] = SQL_TOK_VALUE;
    out[length + 1] = flags;
    bytes::put_be16(out + length + 2, static_cast<uint16_t>(level));
    bytes::put_be16(out + length + 4, static_cast<uint16_t>(index));
    length += 6;
    return true;
  }
  bool column(int32_t index) {
    if (!fits(3)) return false;
    out[length] = SQL_TOK_COLUMN;
    bytes::put_be16(out + length + 1, static_cast<uint16_t>(index));
    length += 3;
    return true;
  }
};

std::string letters_of(EXP_CTX& ctx, int32_t level, int32_t index) {
  const EXPR_SERVICES& s = expr_services();
  const int32_t flat = s.chain_pos_of(ctx, level, index, 0);
  char l[3];
  return std::string(l, static_cast<std::size_t>(col_letters(flat, l)));
}

std::string column_of(EXP_CTX& ctx, int32_t index) {
  const EXPR_TEXT_SCREENS_SERVICES& sc = expr_text_screens_services();
  char buf[256];
  const int32_t n = sc.column_text ? sc.column_text(ctx, index, buf, static_cast<int32_t>(sizeof buf)) : 0;
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string("??");
}

}  // namespace

int sql_cond_tokenize(EXP_CTX& ctx, const char* text, int32_t length, uint8_t* tokens, int32_t* out_length) {
  STREAM st{tokens};
  *out_length = 0;
  const EXPR_TEXT_SCREENS_SERVICES& sc = expr_text_screens_services();
  ctx.path_cache.refresh(1);
  int err = 0;
  int32_t pending = 0;
  int32_t i = 0;
  while (i < length && !err) {
    const char c = text[i];
    if (c == '\'' || c == '"') {
      // Quoted text is taken over unchanged (an unclosed quote takes the rest).
      int32_t j = i + 1;
      while (j < length && text[j] != c) ++j;
      i = j < length ? j + 1 : length;
      continue;
    }
    if (c != ':') {
      ++i;
      continue;
    }
    int32_t j = i + 1;
    while (j < length && !is_delimiter(text[j])) ++j;
    const int32_t n = j - i - 1;
    char name[3];
    bool letters = n >= 1 && n <= 3;
    for (int32_t k = 0; letters && k < n; ++k) {
      name[k] = upper(text[i + 1 + k]);
      if (name[k] < 'A' || name[k] > 'Z') letters = false;
    }
    int32_t level = 0, index = 0;
    if (!letters || !var_by_number(ctx, letters_number(name, n), &level, &index)) {
      err = EXP_ERR_HOST_VAR;
      break;
    }
    int32_t text_end = i;
    uint8_t flags = 0;
    if (text_end > pending && text[text_end - 1] == '@') {
      --text_end;
      flags = 1;
    }
    bool ok = st.text(text + pending, text_end - pending);
    const bool column = level == 0 && sc.sql_column && sc.sql_column(ctx, level, index);
    if (ok) ok = column ? st.column(index) : st.value(flags, level, index);
    if (!ok) err = EXP_ERR_COND_LONG;
    pending = i = j;
  }
  if (!err && !st.text(text + pending, length - pending)) err = EXP_ERR_COND_LONG;
  if (err) {
    show(ctx, err);
    return err;
  }
  *out_length = st.length;
  return 0;
}

int sql_cond_store_text(EXP_CTX& ctx, const char* text, int32_t length) {
  std::vector<uint8_t> tokens(static_cast<std::size_t>(SQL_COND_MAX));
  int32_t n = 0;
  const int err = sql_cond_tokenize(ctx, text, length, tokens.data(), &n);
  if (err) return err;
  const EXPR_TEXT_SCREENS_SERVICES& sc = expr_text_screens_services();
  if (sc.sql_cond_store) sc.sql_cond_store(ctx, tokens.data(), n);
  return 0;
}

bool sql_tokens_to_text(EXP_CTX& ctx, const uint8_t* tokens, int32_t length, bool display, std::string& out) {
  out.clear();
  const EXPR_TEXT_SERVICES& ts = expr_text_services();
  const EXPR_TEXT_SCREENS_SERVICES& sc = expr_text_screens_services();
  int32_t p = 0;
  while (p < length) {
    const uint8_t kind = tokens[p];
    if (kind == SQL_TOK_TEXT && p + 3 <= length) {
      const int32_t n = bytes::get_be16(tokens + p + 1);
      if (p + 3 + n > length) break;
      out.append(reinterpret_cast<const char*>(tokens + p + 3), static_cast<std::size_t>(n));
      p += 3 + n;
    } else if (kind == SQL_TOK_VALUE && p + 6 <= length) {
      const uint8_t flags = tokens[p + 1];
      const int32_t level = bytes::get_be16(tokens + p + 2);
      const int32_t index = bytes::get_be16(tokens + p + 4);
      if (!display) {
        if (flags & 1) out.push_back('@');
        out.push_back(':');
        out += letters_of(ctx, level, index);
      } else {
        char name[64];
        const int32_t n = ts.field_name(ctx, level, index, name, 63);
        if (n <= 0) {
          out += "??";
        } else {
          char attr = '*';
          int32_t sub = 0;
          var_attribute(ctx, level, index, &attr, &sub);
          const bool quoted = exp_type_class(attr) == 'A' && !(flags & 1);
          out.push_back('[');
          if (quoted) out.push_back('"');
          out.append(name, static_cast<std::size_t>(n));
          if (quoted) out.push_back('"');
          out.push_back(']');
        }
      }
      p += 6;
    } else if (kind == SQL_TOK_COLUMN && p + 3 <= length) {
      const int32_t index = bytes::get_be16(tokens + p + 1);
      if (display) {
        out += column_of(ctx, index);
      } else if (sc.sql_column && sc.sql_column(ctx, 0, index)) {
        out.push_back(':');
        out += letters_of(ctx, 0, index);
      } else {
        out += "??";
      }
      p += 3;
    } else {
      break;  // a damaged stream ends here
    }
  }
  if (display && static_cast<int32_t>(out.size()) > SQL_COND_MAX) {
    out.clear();
    return false;
  }
  return true;
}

int sql_cond_to_text(EXP_CTX& ctx, char* buffer, int32_t room, int display) {
  const EXPR_TEXT_SCREENS_SERVICES& sc = expr_text_screens_services();
  const uint8_t* tokens = nullptr;
  int32_t length = 0;
  if (room > 0) buffer[0] = 0;
  if (!sc.sql_cond_get || !sc.sql_cond_get(ctx, &tokens, &length) || length <= 0) return 0;
  std::string text;
  ctx.path_cache.refresh(1);
  sql_tokens_to_text(ctx, tokens, length, display != 0, text);
  if (room > 0) {
    const auto n = static_cast<int32_t>(text.size() < static_cast<std::size_t>(room) ? text.size() : room - 1);
    std::memcpy(buffer, text.data(), static_cast<std::size_t>(n));
    buffer[n] = 0;
  }
  return 1;
}

void sql_cond_type_var(EXP_CTX& ctx, const char* name, int32_t length) {
  std::string t = ":";
  t.append(name, static_cast<std::size_t>(length));
  expr_text_services().chars_post_front(ctx, t.data(), static_cast<int32_t>(t.size()));
}

namespace {

// The text of expression n, or the column of the real field it names when
// it is just a variable.
std::string value_text(EXP_CTX& ctx, int32_t n, bool link) {
  if (link) {
    const EXPR_SERVICES& s = expr_services();
    EXP_ENTRY* entries = nullptr;
    int32_t count = 0;
    const uint8_t* pool = nullptr;
    int32_t pool_length = 0;
    if (s.expr_table(ctx, &entries, &count, &pool, &pool_length) && n >= 1 && n <= count) {
      const uint8_t* code = exp_entry_code(entries[n - 1], pool, pool_length);
      const EXPR_TEXT_SCREENS_SERVICES& sc = expr_text_screens_services();
      if (code && entries[n - 1].length == 6 && exp_opcode_at(code) == EXP_OP_VAR) {
        const int32_t level = bytes::get_be16(code + 2);
        const int32_t index = bytes::get_be16(code + 4);
        if (level == 0 && sc.sql_column && sc.sql_column(ctx, level, index)) return column_of(ctx, index);
      }
    }
  }
  char buf[1000];
  const int32_t len = expr_text_of(ctx, n, buf);
  return std::string(buf, static_cast<std::size_t>(len));
}

}  // namespace

int32_t range_text(EXP_CTX& ctx, char** text) {
  const EXPR_TEXT_SCREENS_SERVICES& sc = expr_text_screens_services();
  const bool kind16 = sc.db_kind && sc.db_kind(ctx) == 16;
  const std::string join = kind16 ? " *AND " : " AND ";
  ctx.path_cache.refresh(1);

  std::string fields;
  std::vector<EXP_RANGE_FIELD> list(256);
  int32_t count = sc.range_fields ? sc.range_fields(ctx, list.data(), static_cast<int32_t>(list.size())) : 0;
  if (count > static_cast<int32_t>(list.size())) count = static_cast<int32_t>(list.size());
  auto add = [&](const std::string& c) {
    if (!fields.empty()) fields += join;
    fields += c;
  };
  for (int32_t i = 0; i < count; ++i) {
    const EXP_RANGE_FIELD& f = list[static_cast<std::size_t>(i)];
    const std::string col(f.column, static_cast<std::size_t>(f.column_len < 0 ? 0 : f.column_len));
    const bool has_min = f.min_expr > 0, has_max = f.max_expr > 0;
    if (!has_min && !has_max) continue;
    const std::string lo = has_min ? value_text(ctx, f.min_expr, f.link) : std::string();
    const std::string hi = has_max ? value_text(ctx, f.max_expr, f.link) : std::string();
    if (has_min && has_max && (f.min_expr == f.max_expr || (f.link && lo == hi))) {
      add(col + " = " + lo);
    } else if (has_min && has_max && f.link) {
      add(col + " >= " + lo);
      add(col + " <= " + hi);
    } else if (has_min && has_max) {
      add(kind16 ? col + " %RANGE (" + lo + " " + hi + ")" : col + " BETWEEN " + lo + " AND " + hi);
    } else if (has_min) {
      add(col + " >= " + lo);
    } else {
      add(col + " <= " + hi);
    }
  }
  std::string cond;
  {
    const uint8_t* tokens = nullptr;
    int32_t length = 0;
    if (sc.sql_cond_get && sc.sql_cond_get(ctx, &tokens, &length) && length > 0)
      sql_tokens_to_text(ctx, tokens, length, true, cond);
  }
  std::string expr;
  if (const int32_t n = sc.range_expr ? sc.range_expr(ctx) : 0) {
    char buf[1000];
    expr.assign(buf, static_cast<std::size_t>(expr_text_of(ctx, n, buf)));
  }
  const std::string* parts[3] = {&fields, &cond, &expr};
  int present = 0;
  for (const std::string* p : parts)
    if (!p->empty()) ++present;
  std::string all;
  for (const std::string* p : parts) {
    if (p->empty()) continue;
    if (!all.empty()) all += join;
    all += present > 1 ? "(" + *p + ")" : *p;
  }
  const auto n = static_cast<int32_t>(all.size());
  *text = static_cast<char*>(mem_zalloc(n + 1));
  std::memcpy(*text, all.data(), static_cast<std::size_t>(n));
  return n;
}
