// A stand-in for the task screens and the window system (layers not built)
// where the expression text side reaches them: the right picker, the range
// and SQL-condition editors' view of the current task (its column fields,
// stored condition, range fields, database kind and range expression), the
// expression editor (its window open or not, the expressions it appends)
// and the window system's status line, where the frame shows the lines of
// the context's message sink. Installed over the start-up's tables for the lifetime of the
// object; the runtime's own table keeps its answers.
#pragma once

#include <cstdint>
#include <cstring>
#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "expr/exp_ctx.h"
#include "expr/exp_text_services.h"
#include "gui/frame/startup.h"

class EXPR_TEXT_SCREENS {
 public:
  bool editor = false;                           // the expression editor's window is open
  std::vector<std::string> lines;                // status-line texts shown, in order
  std::vector<std::vector<uint8_t>> appended;    // expressions appended, in order
  // Where appended expressions go (their number); none: only recorded.
  std::function<int32_t(const uint8_t*, int32_t)> append_to;
  int32_t picked = 0;       // what the right picker chooses
  int32_t preselected = -1; // what it was shown
  // The current task as the range and condition editors see it: its
  // column fields (index -> column text), stored condition, range fields,
  // database kind and range expression.
  std::map<int32_t, std::string> columns;
  std::vector<uint8_t> condition;
  bool has_condition = false;
  std::vector<EXP_RANGE_FIELD> ranges;
  int32_t kind = 0;
  int32_t range_expression = 0;

  EXPR_TEXT_SCREENS() {
    self() = this;
    EXPR_TEXT_SCREENS_SERVICES s;
    s.right_picker = [](EXP_CTX&, int32_t initial) {
      self()->preselected = initial;
      return self()->picked;
    };
    s.expr_append = [](EXP_CTX&, const uint8_t* code, int32_t len) -> int32_t {
      self()->appended.emplace_back(code, code + len);
      if (self()->append_to) return self()->append_to(code, len);
      return static_cast<int32_t>(self()->appended.size());
    };
    s.sql_column = [](EXP_CTX&, int32_t level, int32_t index) {
      return level == 0 && self()->columns.count(index) != 0;
    };
    s.column_text = [](EXP_CTX&, int32_t index, char* out, int32_t room) -> int32_t {
      auto it = self()->columns.find(index);
      if (it == self()->columns.end()) return 0;
      const auto n = static_cast<int32_t>(std::min<std::size_t>(it->second.size(), static_cast<std::size_t>(room)));
      std::memcpy(out, it->second.data(), static_cast<std::size_t>(n));
      return n;
    };
    s.sql_cond_store = [](EXP_CTX&, const uint8_t* t, int32_t n) {
      self()->condition.assign(t, t + n);
      self()->has_condition = n > 0;
    };
    s.sql_cond_get = [](EXP_CTX&, const uint8_t** t, int32_t* n) {
      *t = self()->condition.data();
      *n = static_cast<int32_t>(self()->condition.size());
      return self()->has_condition;
    };
    s.range_fields = [](EXP_CTX&, EXP_RANGE_FIELD* out, int32_t room) -> int32_t {
      const auto n = static_cast<int32_t>(std::min<std::size_t>(self()->ranges.size(), static_cast<std::size_t>(room)));
      for (int32_t i = 0; i < n; ++i) out[i] = self()->ranges[static_cast<std::size_t>(i)];
      return n;
    };
    s.db_kind = [](EXP_CTX&) { return self()->kind; };
    s.range_expr = [](EXP_CTX&) { return self()->range_expression; };
    previous_ = expr_text_screens_services_set(s);
    EXPR_TEXT_WINDOW_SERVICES w;
    w.editor_open = [](EXP_CTX&) { return self()->editor; };
    previous_window_ = expr_text_window_services_set(w);

    STARTUP_WINDOW_SERVICES es = startup_window_services();
    previous_events_ = es;
    es.status_line_show = [](GCTX*, const char* text, int32_t n, int32_t, bool) {
      self()->lines.emplace_back(text, static_cast<std::size_t>(n));
    };
    startup_window_services_set(es);
  }
  ~EXPR_TEXT_SCREENS() {
    expr_text_screens_services_set(previous_);
    expr_text_window_services_set(previous_window_);
    startup_window_services_set(previous_events_);
    self() = nullptr;
  }
  EXPR_TEXT_SCREENS(const EXPR_TEXT_SCREENS&) = delete;
  EXPR_TEXT_SCREENS& operator=(const EXPR_TEXT_SCREENS&) = delete;

  // A range field: its column text and its minimum and maximum expressions.
  void add_range(const std::string& column, int32_t min_expr, int32_t max_expr, bool link = false) {
    EXP_RANGE_FIELD f{};
    std::memcpy(f.column, column.data(), std::min<std::size_t>(column.size(), sizeof f.column));
    f.column_len = static_cast<int32_t>(std::min<std::size_t>(column.size(), sizeof f.column));
    f.min_expr = min_expr;
    f.max_expr = max_expr;
    f.link = link;
    ranges.push_back(f);
  }

 private:
  static EXPR_TEXT_SCREENS*& self() {
    static EXPR_TEXT_SCREENS* p = nullptr;
    return p;
  }
  EXPR_TEXT_SCREENS_SERVICES previous_;
  EXPR_TEXT_WINDOW_SERVICES previous_window_;
  STARTUP_WINDOW_SERVICES previous_events_;
};
