/*
 * Turns the expressions of a parsed description into stored expression code. app_compile_exprs
 * loads the literal words, installs the services defined here through SERVICES_SCOPE, and walks
 * each program's task tree with compile_task. While the parser works on a text it calls back into
 * these services, which answer from current_chain and current_words. Those two pointers are shared
 * state: they must be set before the parser runs, and the scope classes put the former values
 * back. The resulting code then passes literals_check, which verifies the object literals and
 * rewrites component words in place.
 */
#include "app_builder/app_expr.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "base/hooks/const_access.h"
#include "const_builder/const_writer.h"
#include "expr/exp_code.h"
#include "expr/exp_ctx.h"
#include "expr/exp_services.h"
#include "expr/exp_text.h"
#include "expr/exp_text_services.h"
#include "platform/loggw.h"
#include "expr/func_tab.h"
#include "props/pack/prop_values.h"
#include "repository/reloc/expr_walk.h"

namespace {

// The chain the parser sees while one task's expressions compile; the
// services below answer from it. The builder compiles from one thread.
const std::vector<const TASK_DESC*>* current_chain = nullptr;

// Task handles handed to the parser are the descriptions themselves.
TASK_DEF* handle(const TASK_DESC* t) { return reinterpret_cast<TASK_DEF*>(const_cast<TASK_DESC*>(t)); }
// Reverses handle(). The pointer is a TASK_DESC behind a TASK_DEF type, so reading TASK_DEF
// members through it would read the wrong memory; convert it back here first.
const TASK_DESC* task_of(const TASK_DEF* t) { return reinterpret_cast<const TASK_DESC*>(t); }

// Hands over the chain in its own order, root first, and stops at room entries, so a chain deeper
// than room loses its innermost tasks. The runtime task slots are set to null because nothing is
// running while the builder compiles.
int32_t collect(EXP_CTX&, TASK_DEF** tasks, RT_TASK** rt_tasks, int32_t room) {
  if (!current_chain) return 0;
  int32_t n = 0;
  for (const TASK_DESC* t : *current_chain) {
    if (n >= room) break;
    tasks[n] = handle(t);
    rt_tasks[n] = nullptr;
    ++n;
  }
  return n;
}

// Levels count upwards from the current task, while the chain is stored root first, hence the
// reversed index. With three tasks, level 0 gives index 2 (the current task), level 2 gives index
// 0 (the root), and level 3 or more also gives the root. Null comes back for a negative level or
// when no chain is set.
const TASK_DESC* at_level(int32_t level) {
  if (!current_chain || current_chain->empty()) return nullptr;
  const auto n = static_cast<int32_t>(current_chain->size());
  if (level < 0) return nullptr;
  if (level >= n) return current_chain->front();  // beyond the root (0x8000 among them): the root
  return (*current_chain)[static_cast<std::size_t>(n - 1 - level)];
}

bool task_at(EXP_CTX&, int32_t level, TASK_DEF** task, RT_TASK** rt) {
  // The level 500000 is answered as the current task. Passed on unchanged it would lie beyond the
  // chain and at_level would return the root instead.
  const TASK_DESC* t = at_level(level == 500000 ? 0 : level);
  if (!t) return false;
  *task = handle(t);
  *rt = nullptr;
  return true;
}

// Counts the columns of this one task, not of its parents. The letters of an expression run over
// the whole chain, so this must agree with the column order that var_attr and field_name index
// into.
int32_t var_count(EXP_CTX&, TASK_DEF* task) {
  return task ? static_cast<int32_t>(task_of(task)->columns.size()) : 0;
}

// The index is 1-based within the task at that level. For a data-file column the attribute read
// here is the one check_task copied from the file's field, so the description must have been
// through app_desc_parse before it is compiled.
bool var_attr(EXP_CTX&, int32_t level, int32_t index, char* attr, int32_t* sub_kind) {
  const TASK_DESC* t = at_level(level);
  if (!t || index < 1 || index > static_cast<int32_t>(t->columns.size())) return false;
  *attr = t->columns[static_cast<std::size_t>(index - 1)].def.attribute;
  *sub_kind = 0;
  return true;
}

// Copies at most room bytes and adds no terminator; the returned length is what tells the caller
// where the name ends. 0 stands for a column that does not exist.
int32_t field_name(EXP_CTX&, int32_t level, int32_t index, char* out, int32_t room) {
  const TASK_DESC* t = at_level(level);
  if (!t || index < 1 || index > static_cast<int32_t>(t->columns.size())) return 0;
  const std::string& name = t->columns[static_cast<std::size_t>(index - 1)].name;
  const auto n = static_cast<int32_t>(name.size() < static_cast<std::size_t>(room) ? name.size() : room);
  std::memcpy(out, name.data(), static_cast<std::size_t>(n));
  return n;
}

// The rest of what the text side asks, as the builder answers it: one
// application of its own objects, numbered as written, with no components,
// rights, actions, controls or error texts, no security manager or
// translation, and messages into the log.
void text_fill(EXPR_TEXT_SERVICES& ts) {
  ts.var_attr = var_attr;
  ts.field_name = field_name;
  ts.names_translated = [](EXP_CTX&) { return false; };
  ts.translation = [](EXP_CTX&) -> TRANSLATION_FILE* { return nullptr; };
  ts.mode_code = [](EXP_CTX&, char letter) { return static_cast<uint8_t>(letter); };
  ts.has_components = [](EXP_CTX&) { return int32_t{0}; };
  ts.comp_file_number = [](EXP_CTX&, int32_t n) { return n; };
  ts.obj_comp_of_num = [](EXP_CTX&, int, int32_t) { return int32_t{-1}; };
  ts.obj_identity = [](EXP_CTX&, int, int32_t n) { return n; };
  // 'n,c': the object of public id n that component c publishes, kept as
  // the public id (the literal check below stores the component's id).
  ts.comp_obj_number = [](EXP_CTX&, int, int32_t, int32_t n) { return n; };
  ts.comp_count = [](EXP_CTX&) { return int32_t{0}; };
  // The name buffers here and in status_text have a fixed width and are filled with blanks to
  // their full size, without a terminator.
  ts.comp_name = [](EXP_CTX&, int32_t, char name30[30]) { std::memset(name30, ' ', 30); };
  ts.comp_app_slot = [](EXP_CTX&, int32_t) { return int32_t{-1}; };
  ts.comp_published_right = [](EXP_CTX&, int32_t, int32_t) { return int32_t{0}; };
  ts.right_flat_num = [](EXP_CTX&, int32_t obj, int32_t) { return obj; };
  ts.right_ref_from_num = [](EXP_CTX&, int32_t flat, int32_t* obj, int32_t* comp) {
    *obj = flat;
    *comp = -1;
  };
  ts.security = [](EXP_CTX&) -> USR_SECURITY* { return nullptr; };
  ts.current_is_main = [](EXP_CTX&) { return true; };
  ts.current_comp = [](EXP_CTX&) { return int32_t{-1}; };
  // Acquiring is refused, so names_release has nothing to give back and stays empty.
  ts.names_acquire = [](EXP_CTX&, EXP_NAMES_HOLD*) { return false; };
  ts.names_release = [](EXP_CTX&, const EXP_NAMES_HOLD&) {};
  ts.default_context = [](EXP_CTX&) { return true; };
  ts.action_by_name_prefix = [](EXP_CTX&, const char*, int32_t) { return int32_t{0}; };
  ts.action_name = [](EXP_CTX&, int32_t, char*, int32_t) { return int32_t{0}; };
  ts.ctrl_by_flat_number = [](EXP_CTX&, int32_t, int32_t*, int32_t*) { return false; };
  ts.error_code_by_name = [](EXP_CTX&, const char*, int32_t) { return int32_t{0}; };
  ts.status_text = [](EXP_CTX&, int32_t, char out60[60]) { std::memset(out60, ' ', 60); };
  ts.message_show = [](EXP_CTX&, int32_t number) {
    loggw_put(LOGGW_DEFAULT, 0, "expression: message %d", static_cast<int>(number));
  };
  ts.action_post = [](EXP_CTX&, int32_t) {};
  ts.chars_post_front = [](EXP_CTX&, const char*, int32_t) {};
}

// The literal words of expression text (constant-file text 89) the parser
// reads while the builder compiles.
constexpr int LITERAL_WORDS_TEXT = 89;
const std::string* current_words = nullptr;

// Answers text 89 alone, and just while a SERVICES_SCOPE is alive; another number yields length 0.
// The copy is cut at cap and not terminated.
int const_text(int number, char* dest, int cap) {
  if (number != LITERAL_WORDS_TEXT || !current_words) return 0;
  const int n = std::min(cap, static_cast<int>(current_words->size()));
  std::memcpy(dest, current_words->data(), static_cast<std::size_t>(n));
  return n;
}

// Installs the builder's services for the scope, and puts back the previous.
class SERVICES_SCOPE {
 public:
  // Keeps the address of words, not a copy, so the string must outlive the scope; both users
  // declare it before the scope object. The constant services start from the set already in place
  // with text replaced, so their other members keep working, while the two expression service sets
  // are built anew.
  explicit SERVICES_SCOPE(const std::string& words) : prev_words_(current_words) {
    current_words = &words;
    CONST_SERVICES cs = const_services();
    cs.text = const_text;
    prev_const_ = const_services_set(cs);
    EXPR_SERVICES s;
    s.task_path_collect = collect;
    s.task_at_level = task_at;
    s.task_var_count = var_count;
    EXPR_TEXT_SERVICES ts;
    text_fill(ts);
    prev_ = expr_services_set(s);
    prev_text_ = expr_text_services_set(ts);
  }
  // Restores the saved sets, then the words pointer. Scopes must therefore end in the reverse
  // order of their creation, which local variables guarantee.
  ~SERVICES_SCOPE() {
    expr_services_set(prev_);
    expr_text_services_set(prev_text_);
    const_services_set(prev_const_);
    current_words = prev_words_;
  }
  SERVICES_SCOPE(const SERVICES_SCOPE&) = delete;
  SERVICES_SCOPE& operator=(const SERVICES_SCOPE&) = delete;

 private:
  EXPR_SERVICES prev_;
  EXPR_TEXT_SERVICES prev_text_;
  CONST_SERVICES prev_const_;
  const std::string* prev_words_;
};

// Points current_chain at the caller's vector for one compilation and restores the former value
// even when the block is left early.
struct CHAIN_SCOPE {
  explicit CHAIN_SCOPE(const std::vector<const TASK_DESC*>& chain) : prev(current_chain) { current_chain = &chain; }
  ~CHAIN_SCOPE() { current_chain = prev; }
  const std::vector<const TASK_DESC*>* prev;
};

// Joins hex digits in pairs and skips blanks wherever they stand: "0A ff" gives the bytes 10 and
// 255, and so does "0 Aff". "0A f" leaves a half byte in nibble and is refused, as are an empty
// text and a character that is neither a blank nor a hex digit.
bool hex_code(const std::string& hex, std::vector<uint8_t>& out) {
  out.clear();
  int nibble = -1;
  for (char c : hex) {
    if (c == ' ') continue;
    int v = -1;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    if (v < 0) return false;
    if (nibble < 0) {
      nibble = v;
    } else {
      out.push_back(static_cast<uint8_t>(nibble * 16 + v));
      nibble = -1;
    }
  }
  return nibble < 0 && !out.empty();
}

// Compiles one text against one chain. The type goes in as the requested one and comes back as the
// type the parser settled on.
int compile_with(EXP_PARSER& parser, const std::vector<const TASK_DESC*>& chain, const std::string& text, char type,
                 std::vector<uint8_t>& code, char* result_type, int32_t* error_at) {
  CHAIN_SCOPE scope(chain);
  // The same parser context serves many tasks, so a task path cached for the previous chain must
  // be dropped before another chain is used.
  parser.context().path_cache.valid = 0;
  std::vector<uint8_t> buf(EXP_CODE_ROOM);
  int32_t len = 0;
  char t = type;
  auto remaining = static_cast<int32_t>(text.size());
  int32_t aux = 0;
  // The parser reports how much of the text was left when it stopped. For a text of 10 characters
  // with 4 left, error_at becomes 6, the 0-based position.
  const int err = parser.text_to_expr(buf.data(), &len, &t, text.data(), &remaining, 0, &aux, 0);
  *error_at = err ? static_cast<int32_t>(text.size()) - parser.error_left() : 0;
  // The buffer has the full EXP_CODE_ROOM size; just the len bytes written are kept.
  code.assign(buf.begin(), buf.begin() + len);
  *result_type = t;
  return err;
}

// The data-file, program and right literals of compiled code name objects
// of the description by id, in the own application (component word -1), or
// ('n,c') by the public id n that component c publishes: the stored form
// the engine's loader binds, the object word the public id and the
// component word the component's id.
struct LITERAL_CHECK {
  const APP_DESC& d;
  bool stored;       // hex code: the component word is the component's id already
  std::string what;  // the first literal that names nothing
};

template <class LIST>
bool has_id(const LIST& list, int32_t id) {
  return std::any_of(list.begin(), list.end(), [id](const auto& o) { return o.id == id; });
}

// Called for the object references in the code. It returns the object number unchanged and alters
// at most the component word. Once what holds a message, later literals pass untouched, so the
// first problem is the one reported.
int32_t literal_cb(uint16_t op, int32_t* obj, int32_t* comp, void* word) {
  auto* c = static_cast<LITERAL_CHECK*>(word);
  const char* kind = op == EXP_OP_FILE_COMP ? "data file" : op == EXP_OP_PROG ? "program" : op == EXP_OP_RIGHT_REF ? "right" : nullptr;
  if (!kind || !c->what.empty()) return *obj;
  if (*comp != COMP_OWN) {
    // The parser gives the component as its number less one.
    const int32_t id = c->stored ? *comp : *comp + 1;
    const int kind_at = op == EXP_OP_FILE_COMP ? PUB_FILE : op == EXP_OP_PROG ? PUB_PROGRAM : PUB_RIGHT;
    const auto q = std::find_if(c->d.components.begin(), c->d.components.end(),
                                [id](const COMPONENT_DESC& x) { return x.id == id; });
    if (id < 1 || q == c->d.components.end())
      c->what = std::string("the ") + kind + " literal names component " + std::to_string(id) + ", which is not defined";
    else if (!has_id(q->published[kind_at], *obj))
      c->what = std::string("the ") + kind + " literal names " + kind + " " + std::to_string(*obj) + ", which component " +
                std::to_string(id) + " does not publish";
    else
      *comp = id;
  } else {
    const bool found = op == EXP_OP_FILE_COMP ? has_id(c->d.files, *obj)
                       : op == EXP_OP_PROG    ? has_id(c->d.programs, *obj)
                                              : has_id(c->d.rights, *obj);
    if (!found) c->what = std::string("the ") + kind + " literal names " + kind + " " + std::to_string(*obj) + ", which is not defined";
  }
  return *obj;
}

// Checks the literals of the compiled code and puts them in their stored
// form.
std::string literals_check(const APP_DESC& d, EXPR_DESC& e) {
  // A hex expression is taken to carry component ids already; adding one to them would name the
  // wrong component.
  LITERAL_CHECK c{d, !e.hex.empty(), {}};
  RELOC_STACK rs;
  if (!e.code.empty() && !expr_relocate_code(rs, e.code.data(), static_cast<int32_t>(e.code.size()), nullptr, literal_cb, &c))
    return "the compiled code is damaged";
  return c.what;
}

// Handles a task before its sub-tasks, with the task itself as the last chain entry while its own
// expressions compile. The pop at the end is skipped on an error, which is harmless because
// app_compile_exprs then gives up the chain.
std::string compile_task(EXP_PARSER& parser, const APP_DESC& d, std::vector<const TASK_DESC*>& chain, TASK_DESC& t) {
  chain.push_back(&t);
  for (EXPR_DESC& e : t.exprs) {
    if (!e.hex.empty()) {
      if (!hex_code(e.hex, e.code)) return d.source + ": " + e.path + "/hex: expected pairs of hex digits";
      // Validation comes before literals_check, since that walk goes through the code's own
      // structure. No parser runs for hex, so the result type is the one the description declares.
      if (!exp_code_validate(e.code.data(), static_cast<int32_t>(e.code.size())))
        return d.source + ": " + e.path + "/hex: not a valid compiled expression";
      e.result_type = e.type;
    } else {
      int32_t at = 0;
      const int err = compile_with(parser, chain, e.text, e.type, e.code, &e.result_type, &at);
      // The position is turned into a 1-based one for the reader: error_at 6 is shown as character
      // 7.
      if (err)
        return d.source + ": " + e.path + ": expression error " + std::to_string(err) + " at character " +
               std::to_string(at + 1) + " of \"" + e.text + "\"";
    }
    const std::string bad = literals_check(d, e);
    if (!bad.empty()) return d.source + ": " + e.path + ": " + bad;
  }
  for (TASK_DESC& s : t.tasks) {
    std::string err = compile_task(parser, d, chain, s);
    if (!err.empty()) return err;
  }
  chain.pop_back();
  return std::string();
}

}  // namespace

// Just successful reads enter the cache, so a folder that failed is tried again on the next call.
// The words pointer is written on success alone.
std::string app_literal_words(const std::string& constants, std::string* words) {
  // The sources are read once per folder: tests compile many descriptions.
  static std::map<std::string, std::string> read;
  auto it = read.find(constants);
  if (it == read.end()) {
    CONST_CONTENTS c;
    std::string error;
    if (!const_sources_read(constants, &c, &error)) return error;
    auto t = c.texts.find(LITERAL_WORDS_TEXT);
    if (t == c.texts.end() || t->second.empty())
      return constants + ": the constant texts have no literal words (text " + std::to_string(LITERAL_WORDS_TEXT) + ")";
    it = read.emplace(constants, t->second).first;
  }
  *words = it->second;
  return {};
}

int app_compile_text(const std::vector<const TASK_DESC*>& chain, const std::string& text, char type,
                     std::vector<uint8_t>& code, char* result_type, int32_t* error_at, const std::string& constants) {
  std::string words;
  // When the words are missing, code and result_type are left as the caller passed them.
  if (!app_literal_words(constants, &words).empty()) {
    *error_at = 0;
    return -1;
  }
  SERVICES_SCOPE services(words);
  EXP_CTX ctx(nullptr);
  EXP_PARSER parser(ctx);
  // The literals stay as the parser wrote them, because literals_check needs the whole description
  // and this function has only a chain.
  return compile_with(parser, chain, text, type, code, result_type, error_at);
}

// One parser serves the entire description, but each program starts with an empty chain, so its
// root has no parents. An error returns at once, with the expressions before it already filled in.
std::string app_compile_exprs(APP_DESC& desc, const std::string& constants) {
  std::string words;
  std::string err = app_literal_words(constants, &words);
  if (!err.empty()) return err;
  SERVICES_SCOPE services(words);
  EXP_CTX ctx(nullptr);
  EXP_PARSER parser(ctx);
  for (PROGRAM_DESC& p : desc.programs) {
    std::vector<const TASK_DESC*> chain;
    err = compile_task(parser, desc, chain, p.root);
    if (!err.empty()) return err;
  }
  return std::string();
}
