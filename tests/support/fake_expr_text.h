// A fake of what the expression text side asks of the repository, the task
// runtime and the task screens: internal actions by name, form controls by
// flat number, error codes and their status texts, field names, components
// and their rights, the security manager, the message sink and the
// expression editor's window. Installed for the lifetime of the object; it
// also installs the users layer's application rights tables (slot 0 is the
// main application, component applications follow).
#pragma once

#include <cstdint>
#include <cstring>
#include <strings.h>
#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "expr/exp_ctx.h"
#include "expr/exp_text_services.h"
#include "settings/users/usr_rights.h"
#include "settings/users/usr_security.h"
#include "settings/users/usr_services.h"

class FAKE_EXPR_TEXT {
 public:
  struct COMP {
    std::string name;
    int32_t slot = -1;                       // loaded application's slot, -1 when not loaded
    std::map<int32_t, int32_t> published;    // right id of its application -> number in the main list
  };

  std::map<int32_t, std::string> actions;    // code -> name
  std::map<int32_t, std::string> errors;     // code -> status text
  std::map<int32_t, std::pair<int32_t, int32_t>> controls;  // flat -> (level, index)
  std::map<std::pair<int32_t, int32_t>, std::string> field_names;  // (level, index) -> name
  std::vector<std::vector<USR_RIGHT>> apps{1};  // rights tables by slot
  std::vector<COMP> comps;
  int32_t components = 0;                    // the application table's component flag
  bool is_main = true;
  bool editor = false;
  std::vector<int32_t> messages;
  std::vector<int32_t> posted;
  int acquires = 0;
  int releases = 0;
  bool refuse_acquire = false;  // names_acquire holds nothing
  bool default_ctx = true;
  std::vector<std::vector<uint8_t>> appended;  // expressions appended, in order
  // Where appended expressions go (their number); none: only recorded.
  std::function<int32_t(const uint8_t*, int32_t)> append_to;
  USR_SECURITY* security = nullptr;
  int32_t picked = 0;             // what the right picker chooses
  int32_t preselected = -1;       // what it was shown
  // The current task's SQL side: its column fields (index -> column text),
  // stored condition, posted characters, range fields, database kind and
  // range expression.
  std::map<int32_t, std::string> columns;
  std::vector<uint8_t> condition;
  bool has_condition = false;
  std::string typed;
  std::vector<EXP_RANGE_FIELD> ranges;
  int32_t kind = 0;
  int32_t range_expression = 0;

  FAKE_EXPR_TEXT() {
    self() = this;
    // Over the installed table: the entries not steered here keep the
    // runtime's answers.
    EXPR_TEXT_SERVICES s = expr_text_services();
    s.action_by_name_prefix = [](EXP_CTX&, const char* t, int32_t n) -> int32_t {
      int32_t best = 0;
      std::size_t best_len = 0;
      for (auto& [code, name] : self()->actions)
        if (name.size() >= static_cast<std::size_t>(n) && strncasecmp(name.data(), t, static_cast<std::size_t>(n)) == 0 &&
            (best == 0 || name.size() < best_len)) {
          best = code;
          best_len = name.size();
        }
      return best;
    };
    s.action_name = [](EXP_CTX&, int32_t code, char* out, int32_t room) -> int32_t {
      auto it = self()->actions.find(code);
      if (it == self()->actions.end()) return 0;
      const auto n = static_cast<int32_t>(std::min<std::size_t>(it->second.size(), static_cast<std::size_t>(room)));
      std::memcpy(out, it->second.data(), static_cast<std::size_t>(n));
      return n;
    };
    s.ctrl_by_flat_number = [](EXP_CTX&, int32_t flat, int32_t* level, int32_t* index) {
      auto it = self()->controls.find(flat);
      if (it == self()->controls.end()) return false;
      *level = it->second.first;
      *index = it->second.second;
      return true;
    };
    s.error_code_by_name = [](EXP_CTX&, const char* t, int32_t n) -> int32_t {
      std::string want(t, static_cast<std::size_t>(n));
      while (!want.empty() && want.back() == ' ') want.pop_back();
      for (auto& [code, name] : self()->errors)
        if (name == want) return code;
      return 0;
    };
    s.status_text = [](EXP_CTX&, int32_t code, char out[60]) {
      std::memset(out, ' ', 60);
      auto it = self()->errors.find(code);
      if (it != self()->errors.end()) std::memcpy(out, it->second.data(), std::min<std::size_t>(60, it->second.size()));
    };
    s.field_name = [](EXP_CTX&, int32_t level, int32_t index, char* out, int32_t room) -> int32_t {
      auto it = self()->field_names.find({level, index});
      if (it == self()->field_names.end()) return 0;
      const auto n = static_cast<int32_t>(std::min<std::size_t>(it->second.size(), static_cast<std::size_t>(room)));
      std::memcpy(out, it->second.data(), static_cast<std::size_t>(n));
      return n;
    };
    s.has_components = [](EXP_CTX&) { return self()->components; };
    // The application's numbering as one application with no loaded
    // components gives it: each object its own number, rights numbered by
    // their object numbers.
    s.comp_file_number = [](EXP_CTX&, int32_t n) { return n; };
    s.obj_comp_of_num = [](EXP_CTX&, int, int32_t) { return int32_t{-1}; };
    s.obj_identity = [](EXP_CTX&, int, int32_t n) { return n; };
    s.comp_obj_number = [](EXP_CTX&, int, int32_t, int32_t) { return int32_t{0}; };
    s.right_flat_num = [](EXP_CTX&, int32_t obj, int32_t) { return obj; };
    s.right_ref_from_num = [](EXP_CTX&, int32_t flat, int32_t* obj, int32_t* comp) {
      *obj = flat;
      *comp = -1;
    };
    s.comp_count = [](EXP_CTX&) { return static_cast<int32_t>(self()->comps.size()); };
    s.comp_name = [](EXP_CTX&, int32_t p, char name[30]) {
      std::memset(name, ' ', 30);
      const std::string& n = self()->comps[static_cast<std::size_t>(p)].name;
      std::memcpy(name, n.data(), std::min<std::size_t>(30, n.size()));
    };
    s.comp_app_slot = [](EXP_CTX&, int32_t p) { return self()->comps[static_cast<std::size_t>(p)].slot; };
    s.comp_published_right = [](EXP_CTX&, int32_t p, int32_t id) -> int32_t {
      auto& m = self()->comps[static_cast<std::size_t>(p)].published;
      auto it = m.find(id);
      return it == m.end() ? 0 : it->second;
    };
    s.security = [](EXP_CTX&) { return self()->security; };
    s.right_picker = [](EXP_CTX&, int32_t initial) {
      self()->preselected = initial;
      return self()->picked;
    };
    s.current_is_main = [](EXP_CTX&) { return self()->is_main; };
    s.names_acquire = [](EXP_CTX&, EXP_NAMES_HOLD* hold) {
      ++self()->acquires;
      if (self()->refuse_acquire) return false;
      hold->object = self();
      return true;
    };
    s.names_release = [](EXP_CTX&, const EXP_NAMES_HOLD& hold) {
      if (hold.object == self()) ++self()->releases;
    };
    s.default_context = [](EXP_CTX&) { return self()->default_ctx; };
    s.message_show = [](EXP_CTX&, int32_t n) { self()->messages.push_back(n); };
    s.editor_open = [](EXP_CTX&) { return self()->editor; };
    s.action_post = [](EXP_CTX&, int32_t a) { self()->posted.push_back(a); };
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
    s.chars_post_front = [](EXP_CTX&, const char* t, int32_t n) { self()->typed.append(t, static_cast<std::size_t>(n)); };
    s.range_fields = [](EXP_CTX&, EXP_RANGE_FIELD* out, int32_t room) -> int32_t {
      const auto n = static_cast<int32_t>(std::min<std::size_t>(self()->ranges.size(), static_cast<std::size_t>(room)));
      for (int32_t i = 0; i < n; ++i) out[i] = self()->ranges[static_cast<std::size_t>(i)];
      return n;
    };
    s.db_kind = [](EXP_CTX&) { return self()->kind; };
    s.range_expr = [](EXP_CTX&) { return self()->range_expression; };
    previous_ = expr_text_services_set(s);

    USR_SERVICES u;
    u.app_current = [](GCTX*) { return int32_t{0}; };
    u.app_used = [](GCTX*, int32_t slot) { return slot >= 0 && static_cast<std::size_t>(slot) < self()->apps.size(); };
    u.app_right_count = [](GCTX*, int32_t slot) -> int32_t {
      if (slot < 0 || static_cast<std::size_t>(slot) >= self()->apps.size()) return 0;
      return static_cast<int32_t>(self()->apps[static_cast<std::size_t>(slot)].size());
    };
    u.app_rights = [](GCTX*, int32_t slot, int32_t* count) -> const USR_RIGHT* {
      if (slot < 0 || static_cast<std::size_t>(slot) >= self()->apps.size()) return nullptr;
      if (count) *count = static_cast<int32_t>(self()->apps[static_cast<std::size_t>(slot)].size());
      return self()->apps[static_cast<std::size_t>(slot)].data();
    };
    previous_usr_ = usr_services_set(u);
  }
  ~FAKE_EXPR_TEXT() {
    expr_text_services_set(previous_);
    usr_services_set(previous_usr_);
    self() = nullptr;
  }
  FAKE_EXPR_TEXT(const FAKE_EXPR_TEXT&) = delete;
  FAKE_EXPR_TEXT& operator=(const FAKE_EXPR_TEXT&) = delete;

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

  // Adds a right to an application's table (slot 0: the main application).
  void add_right(int32_t slot, int32_t id, const std::string& name) {
    if (apps.size() <= static_cast<std::size_t>(slot)) apps.resize(static_cast<std::size_t>(slot) + 1);
    USR_RIGHT r;
    r.number = id;
    std::memset(r.name, ' ', sizeof r.name);
    std::memcpy(r.name, name.data(), std::min<std::size_t>(30, name.size()));
    std::memset(r.key, ' ', sizeof r.key);
    apps[static_cast<std::size_t>(slot)].push_back(r);
  }

 private:
  static FAKE_EXPR_TEXT*& self() {
    static FAKE_EXPR_TEXT* p = nullptr;
    return p;
  }
  EXPR_TEXT_SERVICES previous_;
  USR_SERVICES previous_usr_;
};

// The literal words of expression text as the tests' constant file holds
// them (text 89): 17 words of 10 characters.
inline std::string fake_literal_words() {
  static const char* const words[17] = {"VAR",  "STR",  "DATE", "TIME",  "LOG", "DSOURCE", "FILE", "PROG",    "MODE",
                                        "ACT",  "KBD",  "RIGHT", "CTRL", "EXP", "ERR",     "DBF",  "RIGHTNUM"};
  std::string s;
  for (const char* w : words) {
    std::string x(w);
    x.resize(10, ' ');
    s += x;
  }
  return s;
}
