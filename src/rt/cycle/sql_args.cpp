// The arguments of a direct-SQL statement put into its text.
#include "rt/cycle/sql_args.h"

#include <cctype>

#include "rt/view/sql_params.h"

namespace {

std::string rtrim(const std::string& s) {
  std::size_t n = s.size();
  while (n > 0 && s[n - 1] == ' ') --n;
  return s.substr(0, n);
}

bool is_marker(char c) { return c == ':' || c == '~'; }

// Where a quoted literal or name ('...', "...", a doubled quote inside
// standing for itself; an unclosed one runs to the end) or a comment ("--"
// to the end of the line, "/* ... */") that starts at i ends; i itself when
// none starts there. They hold no marker and travel unchanged.
std::size_t skip_unparsed(const std::string& s, std::size_t i) {
  // Any match ends past i, if only by one character, so a scan that jumps to the result moves
  // forward.
  const char c = s[i];
  if (c == '\'' || c == '"') {
    std::size_t j = i + 1;
    while (j < s.size()) {
      if (s[j] == c) {
        // A doubled quote stays inside: for 'it''s' the scan steps over both middle quotes and
        // ends after the last one.
        if (j + 1 < s.size() && s[j + 1] == c) {
          j += 2;
          continue;
        }
        return j + 1;
      }
      ++j;
    }
    return j;
  }
  if (c == '-' && i + 1 < s.size() && s[i + 1] == '-') {
    const std::size_t e = s.find('\n', i);
    // The newline itself is left to the caller, as ordinary text.
    return e == std::string::npos ? s.size() : e;
  }
  if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
    const std::size_t e = s.find("*/", i + 2);
    return e == std::string::npos ? s.size() : e + 2;
  }
  return i;
}

// The null comparison before a null ':' value: the output is rewritten.
void null_write(std::string& out) {
  // Spaces between the operator and the marker don't hide the operator: "a = " and "a =" are
  // treated alike.
  std::size_t p = out.size();
  while (p > 0 && out[p - 1] == ' ') --p;
  if (p >= 2 && out[p - 1] == '>' && out[p - 2] == '<') {
    // The operator goes together with the spaces behind it: "a <> " becomes "a  IS NOT NULL ".
    out.resize(p - 2);
    out += " IS NOT NULL ";
  } else if (p >= 1 && out[p - 1] == '=' && (p < 2 || (out[p - 2] != '<' && out[p - 2] != '>'))) {
    out.resize(p - 1);
    out += " IS NULL ";
  } else {
    // No plain comparison to turn round (a list, a call, "<=" or ">="): the null is written as a
    // value.
    out += " NULL ";
  }
}

}  // namespace

char sql_type_of(char type) {
  switch (type) {
    case 'D':
    case 'T':
      return 'N';
    case 'M':
      return 'A';
    case 'V':
      return 'O';
    default:
      return type;
  }
}

// The highest number behind a marker, not the number of markers: ":3 and :1" gives 3, a text
// without numbered markers 0. The bound on n ends the digit loop before the int32 can overflow.
int32_t sql_arg_count(const std::string& stmt) {
  int32_t most = 0;
  for (std::size_t i = 0; i < stmt.size(); ++i) {
    if (!is_marker(stmt[i])) continue;
    int32_t n = 0;
    std::size_t j = i + 1;
    while (j < stmt.size() && std::isdigit(static_cast<unsigned char>(stmt[j])) && n < 100000)
      n = n * 10 + (stmt[j++] - '0');
    if (n > most) most = n;
  }
  return most;
}

std::string sql_quote_literal(const std::string& value) {
  std::string out = "'";
  for (char c : value) {
    // A zero byte is dropped, and a quote is doubled so that it can't end the literal: O'Neil
    // gives 'O''Neil'.
    if (c == '\0') continue;
    if (c == '\'') out += '\'';
    out += c;
  }
  out += '\'';
  return out;
}

std::string sql_number_text(const NUM_TYPE& n, NUM_CTX& num) {
  if (num_is_zero(n)) return "0";
  char buf[80];
  const int len = num.to_text_auto(n, buf, static_cast<int32_t>(sizeof buf) - 1);
  std::string out;
  for (int i = 0; i < len; ++i) {
    const char c = buf[i];
    if (c == ' ') continue;
    // Whatever is neither a digit nor a minus is taken for the decimal separator: "1,5" gives
    // "1.5".
    out += std::isdigit(static_cast<unsigned char>(c)) || c == '-' ? c : '.';
  }
  return out;
}

// False when the text would pass SQL_TEXT_MAX, a marker's number has no argument or an inlined
// type has no literal form; out then holds what was built so far.
bool sql_args_apply(const std::string& stmt, const std::vector<SQL_ARG>& args, bool inline_colon, NUM_CTX& num,
                    SQL_TEXT& out) {
  out.text.clear();
  out.params.clear();
  auto put = [&](const std::string& s) {
    if (static_cast<int32_t>(out.text.size() + s.size()) > SQL_TEXT_MAX) return false;
    out.text += s;
    return true;
  };
  // A text that refers to no parameter goes as it is.
  if (stmt.find('\0') == std::string::npos && sql_param_count(stmt.c_str()) == 0) return put(stmt);
  std::size_t i = 0;
  while (i < stmt.size()) {
    std::size_t m = i;
    while (m < stmt.size()) {
      const std::size_t after = skip_unparsed(stmt, m);
      if (after != m) {
        m = after;
      } else if (is_marker(stmt[m])) {
        break;
      } else {
        ++m;
      }
    }
    if (!put(stmt.substr(i, m - i))) return false;
    if (m >= stmt.size()) break;
    const char marker = stmt[m];
    std::size_t j = m + 1;
    int64_t n = 0;
    while (j < stmt.size() && std::isdigit(static_cast<unsigned char>(stmt[j]))) {
      // Further digits are consumed but no longer added once the limit is reached, so a long run
      // of them can't overflow n.
      if (n < SQL_PARAM_LIMIT) n = n * 10 + (stmt[j] - '0');
      ++j;
    }
    if (n == 0 || n >= SQL_PARAM_LIMIT) {
      // No parameter: the marker and its digits are text.
      if (!put(stmt.substr(m, j - m))) return false;
      i = j;
      continue;
    }
    // Numbers are 1-based: with two arguments ":2" reads args[1] and ":3" fails.
    if (n > static_cast<int64_t>(args.size())) return false;
    i = j;
    const SQL_ARG& a = args[static_cast<std::size_t>(n - 1)];
    const char type = sql_type_of(a.type);
    // A null ':' argument adds no parameter; a null '~' one goes on below and is bound with
    // is_null set.
    if (marker == ':' && a.is_null) {
      // Rewritten in a copy, so the length is checked before out.text changes.
      std::string t = out.text;
      null_write(t);
      if (static_cast<int32_t>(t.size()) > SQL_TEXT_MAX) return false;
      out.text = t;
      continue;
    }
    if (marker == ':' && inline_colon) {
      std::string lit;
      if (type == 'A')
        lit = sql_quote_literal(rtrim(a.alpha));
      else if (type == 'B')
        lit = std::string(1, static_cast<char>('0' + (a.logical ? 1 : 0)));
      else if (type == 'N')
        lit = sql_number_text(a.num, num);
      else
        return false;  // no literal form
      if (!put(lit)) return false;
      continue;
    }
    SQL_PARAM p;
    p.type = type;
    p.is_null = a.is_null;
    p.num = a.num;
    p.logical = a.logical;
    if (type == 'A') {
      if (marker == ':') {
        p.alpha = rtrim(a.alpha);
      } else {
        p.alpha = a.alpha;
        // Brought to exactly SQL_TILDE_ALPHA characters, padded or cut; a field's value keeps its
        // own length and trailing spaces.
        if (!a.from_field) p.alpha.resize(SQL_TILDE_ALPHA, ' ');
      }
    } else if (type == 'O') {
      p.alpha = a.alpha;
    }
    // Each placeholder is followed by its own entry in params, in text order, so an argument named
    // twice is pushed twice.
    if (!put(std::string(1, SQL_PLACEHOLDER))) return false;
    out.params.push_back(std::move(p));
  }
  return true;
}
