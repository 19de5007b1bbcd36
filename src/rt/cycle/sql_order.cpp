// The ORDER BY rewrite of a direct-SQL statement.
#include "rt/cycle/sql_order.h"

#include <cctype>
#include <cstddef>

namespace {

enum class TK { WORD, NUMBER, QUOTED, PUNCT, SPACE };

struct TOKEN {
  TK kind;
  std::size_t begin, end;  // [begin, end) in the text
  int depth;               // parentheses around it
};

bool word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || c == '.'; }

// The tokens of the text; false when a literal or a parenthesis is left
// open.
bool tokenize(const std::string& s, std::vector<TOKEN>& out) {
  int depth = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    const std::size_t b = i;
    if (std::isspace(static_cast<unsigned char>(c))) {
      while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
      out.push_back({TK::SPACE, b, i, depth});
    } else if (c == '\'' || c == '"' || c == '`' || c == '[') {
      const char close = c == '[' ? ']' : c;
      ++i;
      for (;;) {
        if (i >= s.size()) return false;
        if (s[i] == close) {
          if (close != ']' && i + 1 < s.size() && s[i + 1] == close) {
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        ++i;
      }
      out.push_back({TK::QUOTED, b, i, depth});
    } else if (c == '-' && i + 1 < s.size() && s[i + 1] == '-') {
      return false;  // a comment: not rewritten
    } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
      return false;
    } else if (std::isdigit(static_cast<unsigned char>(c))) {
      while (i < s.size() && word_char(s[i])) ++i;
      out.push_back({TK::NUMBER, b, i, depth});
    } else if (word_char(c)) {
      while (i < s.size() && word_char(s[i])) ++i;
      out.push_back({TK::WORD, b, i, depth});
    } else {
      if (c == ')') --depth;
      if (depth < 0) return false;
      out.push_back({TK::PUNCT, b, b + 1, c == ')' ? depth + 1 : depth});
      if (c == '(') ++depth;
      ++i;
    }
  }
  return depth == 0;
}

bool is_kw(const std::string& s, const TOKEN& t, const char* kw) {
  if (t.kind != TK::WORD) return false;
  std::size_t n = 0;
  for (; kw[n]; ++n) {
    if (t.begin + n >= t.end) return false;
    if (std::toupper(static_cast<unsigned char>(s[t.begin + n])) != kw[n]) return false;
  }
  return t.begin + n == t.end;
}

std::string trim(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

// The items of tokens [from, to) split at the outermost commas: each item's
// significant tokens.
std::vector<std::vector<std::size_t>> split_items(const std::vector<TOKEN>& tk, const std::string& s, std::size_t from,
                                                  std::size_t to) {
  std::vector<std::vector<std::size_t>> items(1);
  for (std::size_t i = from; i < to; ++i) {
    if (tk[i].kind == TK::SPACE) continue;
    if (tk[i].depth == 0 && tk[i].kind == TK::PUNCT && s[tk[i].begin] == ',') {
      items.emplace_back();
      continue;
    }
    items.back().push_back(i);
  }
  return items;
}

std::string text_of(const std::string& s, const std::vector<TOKEN>& tk, const std::vector<std::size_t>& item,
                    std::size_t count) {
  if (item.empty() || count == 0) return "";
  return s.substr(tk[item.front()].begin, tk[item[count - 1]].end - tk[item.front()].begin);
}

}  // namespace

SQL_ORDER sql_order_rewrite(const std::string& s, const std::vector<std::string>& columns) {
  SQL_ORDER out;
  std::vector<TOKEN> tk;
  if (!tokenize(s, tk)) {
    // An unreadable text with ORDER BY in it is copied row by row.
    out.result = SQL_ORDER_RESULT::GIVE_UP;
    return out;
  }
  // The outermost SELECT, FROM and ORDER BY.
  std::size_t select = tk.size(), from = tk.size(), order = tk.size(), by = tk.size();
  int selects = 0;
  for (std::size_t i = 0; i < tk.size(); ++i) {
    if (tk[i].depth != 0) continue;
    if (is_kw(s, tk[i], "SELECT")) {
      ++selects;
      if (select == tk.size()) select = i;
    } else if ((is_kw(s, tk[i], "FROM") || is_kw(s, tk[i], "INTO")) && from == tk.size() && select < i) {
      from = i;
    } else if (is_kw(s, tk[i], "UNION") || is_kw(s, tk[i], "INTERSECT") || is_kw(s, tk[i], "EXCEPT")) {
      ++selects;
    } else if (is_kw(s, tk[i], "ORDER")) {
      std::size_t j = i + 1;
      while (j < tk.size() && tk[j].kind == TK::SPACE) ++j;
      if (j < tk.size() && j > i + 1 && is_kw(s, tk[j], "BY")) {
        if (order != tk.size()) selects = 2;  // two clauses: not sure
        order = i;
        by = j;
      }
    }
  }
  if (order == tk.size()) return out;
  out.result = SQL_ORDER_RESULT::GIVE_UP;
  if (selects != 1 || select == tk.size() || from == tk.size() || from > order) return out;
  // The select list.
  std::vector<std::vector<std::size_t>> list = split_items(tk, s, select + 1, from);
  bool star = list.size() == 1 && list[0].size() == 1 && s[tk[list[0][0]].begin] == '*' && tk[list[0][0]].kind == TK::PUNCT;
  for (const auto& item : list)
    if (item.empty()) return out;
  std::string head;
  if (star) {
    if (columns.empty()) return out;
    head = s.substr(0, tk[list[0][0]].begin);
    for (std::size_t c = 0; c < columns.size(); ++c) head += (c ? ", " : "") + columns[c];
    out.select_count = static_cast<int>(columns.size());
  } else {
    head = trim(s.substr(0, tk[from].begin));
    out.select_count = static_cast<int>(list.size());
  }
  // The ordering items up to the end; any clause after them: not sure.
  std::vector<std::vector<std::size_t>> items = split_items(tk, s, by + 1, tk.size());
  char dir = 'A';
  std::string appended;
  for (const auto& item : items) {
    if (item.empty()) return out;
    for (std::size_t t : item)
      if (tk[t].depth == 0 && (is_kw(s, tk[t], "LIMIT") || is_kw(s, tk[t], "OFFSET") || is_kw(s, tk[t], "FETCH") ||
                               is_kw(s, tk[t], "FOR")))
        return out;
    std::size_t count = item.size();
    // A trailing word after an operand is the direction.
    if (count >= 2 && tk[item[count - 1]].kind == TK::WORD) {
      const TOKEN& prev = tk[item[count - 2]];
      const bool operand = prev.kind == TK::WORD || prev.kind == TK::QUOTED || prev.kind == TK::NUMBER ||
                           (prev.kind == TK::PUNCT && s[prev.begin] == ')');
      if (operand) {
        if (is_kw(s, tk[item[count - 1]], "ASC"))
          dir = 'A';
        else if (is_kw(s, tk[item[count - 1]], "DESC"))
          dir = 'D';
        else
          return out;
        --count;
      }
    }
    std::string text = text_of(s, tk, item, count);
    if (count == 1 && tk[item[0]].kind == TK::NUMBER) {
      bool digits = true;
      int n = 0;
      for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c)) || n > 100000) {
          digits = false;
          break;
        }
        n = n * 10 + (c - '0');
      }
      if (digits && n != 0) {
        if (star && n <= static_cast<int>(columns.size())) {
          text = columns[static_cast<std::size_t>(n - 1)];
        } else if (!star && n <= static_cast<int>(list.size())) {
          // The n-th select item without its alias.
          const auto& sel = list[static_cast<std::size_t>(n - 1)];
          std::size_t k = sel.size();
          if (k >= 3 && is_kw(s, tk[sel[k - 2]], "AS")) k -= 2;
          text = text_of(s, tk, sel, k);
        }
      }
    }
    out.items.push_back(text);
    out.directions.push_back(dir);
    appended += ", " + text;
  }
  std::string middle = trim(s.substr(tk[from].begin, tk[order].begin - tk[from].begin));
  out.text = head + appended + " " + middle;
  out.result = SQL_ORDER_RESULT::REWRITTEN;
  return out;
}
