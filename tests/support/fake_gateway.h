// A fake database gateway for query-text tests, until the data layer's
// gateways exist: it writes ANSI SQL. Literals are quoted with inner quotes
// doubled ('O''Neil'), dates and times as DATE '2009-12-31' and TIME
// '12:30:00', logicals as TRUE and FALSE; column names in double quotes;
// operators and a few functions translated, every other function refused.
// Installed for the lifetime of the object; it records what it was asked.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base/core/memory.h"
#include "base/value/dates.h"
#include "base/value/num.h"
#include "expr/exp_query.h"
#include "props/field/fld_def.h"

// The hooks find the object through one static pointer, so only one instance may be live at a
// time. A test fills columns and kind first, runs the query text code, then reads the recorded
// lists.
class FAKE_ANSI_GATEWAY {
 public:
  struct COLUMN {
    std::string db_name;
    std::string var_name;
    std::string alias;
  };
  int32_t kind = 1;
  std::map<std::pair<int32_t, int32_t>, COLUMN> columns;  // (level, index) -> column
  std::vector<int32_t> literal_lengths;                    // field lengths the literals were asked with
  // Each entry pairs an operator number with its argument texts, and refused operators are listed
  // too.
  std::vector<std::pair<int32_t, std::vector<std::string>>> calls;  // translations asked for
  std::vector<char> exit_codes;

  FAKE_ANSI_GATEWAY() {
    self() = this;
    EXPR_QUERY_SERVICES s;
    s.gateway_kind = [](EXP_CTX&) { return self()->kind; };
    s.literal = [](EXP_CTX&, int32_t, const FLD_DEF* f, const void* value, int32_t len, char* out, int32_t room) {
      return put(literal_text(f, value, len), out, room);
    };
    s.column = [](EXP_CTX&, int32_t level, int32_t index, EXP_QUERY_COLUMN* out) {
      auto it = self()->columns.find({level, index});
      if (it == self()->columns.end()) return false;
      out->is_column = true;
      // The caller gets pointers into the strings of the columns map, not copies, so an entry must
      // stay unchanged while its result is in use.
      out->db_name = it->second.db_name.data();
      out->db_name_len = static_cast<int32_t>(it->second.db_name.size());
      out->var_name = it->second.var_name.data();
      out->var_name_len = static_cast<int32_t>(it->second.var_name.size());
      out->alias = it->second.alias.data();
      out->alias_len = static_cast<int32_t>(it->second.alias.size());
      out->alias_separator = '.';
      return true;
    };
    s.column_name = [](EXP_CTX&, int32_t, void*, const char* name, int32_t len, char* out, int32_t room) {
      std::string t = "\"";
      for (int32_t i = 0; i < len; ++i) {
        t.push_back(name[i]);
        // An inner double quote is doubled, so a"b comes out as "a""b".
        if (name[i] == '"') t.push_back('"');
      }
      t.push_back('"');
      return put(t, out, room);
    };
    s.translate = [](EXP_CTX&, int32_t, int32_t op, char** text, int32_t count, const char* const* args) {
      std::vector<std::string> a;
      // A null argument becomes an empty string, which keeps the later arguments in their
      // positions; a null list gives no arguments at all.
      for (int32_t i = 0; args && i < count; ++i) a.emplace_back(args[i] ? args[i] : "");
      self()->calls.emplace_back(op, a);
      std::string t;
      // On refusal the hook returns 1 and leaves the caller's text pointer untouched.
      if (!translate_op(op, a, t)) return 1;
      *text = static_cast<char*>(mem_zalloc(static_cast<int32_t>(t.size()) + 1));
      std::memcpy(*text, t.data(), t.size());
      return 0;
    };
    s.exit_code_set = [](EXP_CTX&, char code) { self()->exit_codes.push_back(code); };
    previous_ = expr_query_services_set(s);
  }
  ~FAKE_ANSI_GATEWAY() {
    // The earlier hooks return before the pointer is cleared, so no installed hook can run against
    // a null object.
    expr_query_services_set(previous_);
    self() = nullptr;
  }
  FAKE_ANSI_GATEWAY(const FAKE_ANSI_GATEWAY&) = delete;
  FAKE_ANSI_GATEWAY& operator=(const FAKE_ANSI_GATEWAY&) = delete;

 private:
  // A static inside a function lets the header hold the shared pointer without a separate
  // definition in a source file.
  static FAKE_ANSI_GATEWAY*& self() {
    static FAKE_ANSI_GATEWAY* p = nullptr;
    return p;
  }

  // Copies all or nothing and returns the full length either way. A result above room tells the
  // caller that nothing was written: 'O''Neil' with room 5 returns 9 and leaves out alone. No
  // terminator is added.
  static int32_t put(const std::string& t, char* out, int32_t room) {
    const auto n = static_cast<int32_t>(t.size());
    if (n <= room) std::memcpy(out, t.data(), t.size());
    return n;
  }

  static std::string number_text(const NUM_TYPE& n) {
    // Short numbers print directly as integers; the others go through an 80 character field that
    // is trimmed afterwards.
    if (num_is_short(n)) return std::to_string(num_short_value(n));
    NUM_CTX num;
    char field[81];
    std::memset(field, ' ', 80);
    num.to_text(field, 80, n, "N38.38L");
    int len = 80;
    while (len > 0 && field[len - 1] == ' ') --len;
    // Zeros are cut only when there is a decimal point, otherwise 1200 would shrink to 12. With
    // one, "12.500" becomes "12.5", and "12.000" loses its point as well and becomes "12".
    if (std::memchr(field, '.', static_cast<std::size_t>(len))) {
      while (len > 0 && field[len - 1] == '0') --len;
      if (len > 0 && field[len - 1] == '.') --len;
    }
    return std::string(field, static_cast<std::size_t>(len));
  }

  // The attribute decides how value is read: len bytes for A and M, a NUM_TYPE for N, D and T, a
  // single byte for B. Only A and M use len.
  static std::string literal_text(const FLD_DEF* f, const void* value, int32_t len) {
    // Noted before the attribute is looked at, so literals that end up as NULL are counted too.
    self()->literal_lengths.push_back(f->length);
    char buf[64];
    switch (f->attribute) {
      case 'A':
      case 'M': {
        std::string t = "'";
        const auto* s = static_cast<const char*>(value);
        for (int32_t i = 0; i < len; ++i) {
          t.push_back(s[i]);
          if (s[i] == '\'') t.push_back('\'');
        }
        return t + "'";
      }
      case 'N':
        return number_text(*static_cast<const NUM_TYPE*>(value));
      case 'D': {
        const NUM_TYPE& n = *static_cast<const NUM_TYPE*>(value);
        int32_t y;
        int m, d, doy, wd;
        // A number not held in short form is passed on as day 0.
        date_split(num_is_short(n) ? num_short_value(n) : 0, y, m, d, doy, wd, true);
        std::snprintf(buf, sizeof buf, "DATE '%04d-%02d-%02d'", static_cast<int>(y), m, d);
        return buf;
      }
      case 'T': {
        const NUM_TYPE& n = *static_cast<const NUM_TYPE*>(value);
        // The value counts seconds from midnight: 45000 gives 45000 / 3600 = 12 hours and 750 % 60
        // = 30 minutes, hence TIME '12:30:00'.
        const int32_t s = num_is_short(n) ? num_short_value(n) : 0;
        std::snprintf(buf, sizeof buf, "TIME '%02d:%02d:%02d'", static_cast<int>(s / 3600),
                      static_cast<int>(s / 60 % 60), static_cast<int>(s % 60));
        return buf;
      }
      case 'B':
        return *static_cast<const uint8_t*>(value) ? "TRUE" : "FALSE";
      default:
        return "NULL";
    }
  }

  // Builds the SQL from argument texts that are already translated, and writes t only when it
  // returns true.
  static bool translate_op(int32_t op, const std::vector<std::string>& a, std::string& t) {
    static const std::map<int32_t, std::string> binary = {
        {15, "+"}, {16, "-"}, {17, "*"}, {18, "/"}, {23, "="}, {24, "<>"}, {25, "<="}, {26, "<"},
        {27, ">="}, {28, ">"}, {30, "OR"}, {31, "AND"}, {34, "||"}, {275, "LIKE"}};
    static const std::map<int32_t, std::string> unary = {
        {33, "CHAR_LENGTH"}, {40, "TRIM"}, {86, "UPPER"}, {87, "LOWER"}, {109, "EXTRACT_DAY"}};
    // The argument count must match as well as the number. Operator 16 with a single text finds no
    // case in the switch either and is refused; negation has its own number, 20.
    if (auto it = binary.find(op); it != binary.end() && a.size() == 2) {
      // The outer parentheses keep the grouping when results are nested: operator 17 on "(A + B)"
      // and "2" gives "((A + B) * 2)".
      t = "(" + a[0] + " " + it->second + " " + a[1] + ")";
      return true;
    }
    if (auto it = unary.find(op); it != unary.end() && a.size() == 1) {
      t = it->second + "(" + a[0] + ")";
      return true;
    }
    switch (op) {
      case 19:
        t = "MOD(" + a[0] + ", " + a[1] + ")";
        return true;
      case 20:
        t = "(-" + a[0] + ")";
        return true;
      case 29:
        t = "(NOT " + a[0] + ")";
        return true;
      case 61:
        t = "CURRENT_DATE";
        return true;
      case 62:
        t = "CURRENT_TIME";
        return true;
      case 179:
        t = "(" + a[0] + " IS NULL)";
        return true;
      case 105:
        // The second argument is shown as the value of its first byte, not as text: "A" prints as
        // 65, and an empty one as 0.
        t = "DSTR(" + a[0] + ", " + std::to_string(a[1].empty() ? 0 : static_cast<unsigned char>(a[1][0])) + ")";
        return true;
      case 462: {
        t = "(" + a[0] + " IN (";
        // The first text is the value tested and the rest form the list, with a comma before all
        // but the first: X, 1 and 2 give "(X IN (1, 2))".
        for (std::size_t i = 1; i < a.size(); ++i) t += (i > 1 ? ", " : "") + a[i];
        t += "))";
        return true;
      }
      case 32:  // IF gets no texts: refused
      default:
        return false;
    }
  }

  EXPR_QUERY_SERVICES previous_;
};
