// The scriptable test gateway module.
#include "support/gateway/test_gateway.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "fm/def/oprec.h"

namespace {

// Serves a gateway whose behaviour a test dictates through this one state, shared by all objects
// of the module. The exported functions hand out the entry, whose operations create and release
// objects, and each object points at the same slot table. A slot call typically writes a log line
// and then takes its status from the script under its own call name, such as "A9". Fetches copy
// scripted rows, with a position kept for each object and cursor. The exported functions fill the
// entry on first use, so a test may write its script before the engine loads the module.
TGW_STATE g_state;

// base must stay the first member, because obj() casts the gateway pointer the engine holds
// straight back to this type. error_words belongs to the caller of op_create and must outlive the
// object.
struct TGW_OBJECT {
  DB_GATEWAY base;
  int32_t id;
  int32_t* error_words;
  intptr_t owner;
  std::map<const FM_CURSOR*, std::size_t> read_pos;
};

TGW_OBJECT* obj(DB_GATEWAY* g) { return reinterpret_cast<TGW_OBJECT*>(g); }

void note(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A line longer than 511 characters is cut. The format attribute above lets the compiler check the
// arguments against the text.
void note(const char* format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  g_state.log.emplace_back(line);
}

const char* text_or(const char* t) { return t ? t : ""; }

// A status of the script; a failing call sets the object's error words.
int32_t answered(TGW_OBJECT* o, const char* call) {
  const int32_t r = g_state.answer(call);
  // A status of 7 with native error 1234 leaves {1234, 7} in the words; a status of 0 leaves them
  // as they were.
  if (r != 0 && o && o->error_words) {
    o->error_words[0] = g_state.native_error;
    o->error_words[1] = r;
  }
  return r;
}

// Characters outside printable ASCII show as a dot, so 65 is logged as A and a zero byte cannot
// end the line early.
char letter(int32_t c) { return c >= 32 && c < 127 ? static_cast<char>(c) : '.'; }

int32_t a_datafile_open(DB_GATEWAY* g, FM_OPEN_FILE*, const DB_DEF*, const char* path, int32_t access, int32_t share,
                        int32_t mode, DSRC_DEF** related) {
  // Logging comes before the answer, so a call scripted to fail still leaves its line.
  note("A9 %d open %s %c%c%c%s", obj(g)->id, text_or(path), letter(access), letter(share), letter(mode),
       related ? " related" : "");
  return answered(obj(g), "A9");
}

int32_t a_datafile_close(DB_GATEWAY* g, FM_OPEN_FILE*) {
  note("A10 %d close", obj(g)->id);
  return answered(obj(g), "A10");
}

int32_t a_table_open(DB_GATEWAY* g, FM_CURSOR* c, const DB_DEF*) {
  note("A11 %d table open fields=%d len=%d", obj(g)->id, c->field_count, c->rec_len);
  // Opening rewinds the cursor to the first row, even when the scripted status is a failure;
  // a_open does the same.
  obj(g)->read_pos[c] = 0;
  return answered(obj(g), "A11");
}

// num is turned into text for both the log line and the script key, so 12 logs "A12 1 table close"
// for object 1 and is answered under "A12". what must be a string literal, because it is joined to
// its neighbours at compile time.
#define CURSOR_SLOT(fn, num, what)                          \
  int32_t fn(DB_GATEWAY* g, FM_CURSOR* c) {                 \
    (void)c;                                                \
    note("A" #num " %d " what, obj(g)->id);                 \
    return answered(obj(g), "A" #num);                      \
  }

CURSOR_SLOT(a_table_close, 12, "table close")
CURSOR_SLOT(a_define, 13, "define")
CURSOR_SLOT(a_release, 14, "release")
CURSOR_SLOT(a_close, 16, "close")
CURSOR_SLOT(a_fetch_step, 18, "get")
CURSOR_SLOT(a_get_again, 19, "key")
CURSOR_SLOT(a_update, 20, "update")
CURSOR_SLOT(a_delete, 21, "delete")
CURSOR_SLOT(a_insert, 22, "insert")
CURSOR_SLOT(a_unlock, 23, "unlock")

int32_t a_open(DB_GATEWAY* g, FM_CURSOR* c) {
  note("A15 %d open", obj(g)->id);
  obj(g)->read_pos[c] = 0;
  return answered(obj(g), "A15");
}

int32_t a_fetch(DB_GATEWAY* g, FM_CURSOR* c) {
  // A cursor not seen before gets a new position of 0 here.
  std::size_t& pos = obj(g)->read_pos[c];
  const int32_t scripted = g_state.answer("A17");
  // A scripted status wins over the rows: it moves no position, copies nothing and leaves the
  // error words alone.
  if (scripted != 0) {
    note("A17 %d fetch %d", obj(g)->id, scripted);
    return scripted;
  }
  if (pos >= g_state.rows.size()) {
    note("A17 %d fetch end", obj(g)->id);
    return 60;
  }
  // From here on pos counts from 1: the first fetch copies rows[0], logs "fetch 1" and is marked
  // as changed when changed_rows holds 1.
  const std::vector<uint8_t>& row = g_state.rows[pos++];
  // The shorter length decides: a 20-byte row in a 34-byte record leaves the last 14 bytes as they
  // were.
  if (c->values && c->rec_len > 0)
    std::memcpy(c->values, row.data(), std::min<std::size_t>(row.size(), static_cast<std::size_t>(c->rec_len)));
  // The flag is only set here; a row that is not listed does not clear it.
  for (std::size_t n : g_state.changed_rows)
    if (n == pos) c->options.set_flag(CUR_CHANGED);
  note("A17 %d fetch %zu", obj(g)->id, pos);
  return 0;
}

// Direct SQL only where a test scripts it: otherwise the slot answers 42
// (not supported) without a log line, as a gateway without it would.
int32_t a_sql_exec(DB_GATEWAY* g, char* text, DSRC_DEF*) {
  // The script is looked up directly, so that a missing or used-up answer can be told from a
  // scripted status of 0.
  auto it = g_state.answers.find("A25");
  if (it == g_state.answers.end() || it->second.empty()) return 42;
  note("A25 %d sql %s", obj(g)->id, text ? text : "");
  return answered(obj(g), "A25");
}

int32_t a_error_text(DB_GATEWAY* g, const DB_DEF*, char* text512, int32_t option, int32_t* native) {
  note("A28 %d error text %d", obj(g)->id, option);
  // The caller's buffer must hold 512 bytes. The text and the native error are filled in whatever
  // status is scripted.
  std::snprintf(text512, 512, "%s", g_state.error_text.c_str());
  if (native) *native = g_state.native_error;
  return answered(obj(g), "A28");
}

int32_t a_trans(DB_GATEWAY* g, int32_t step, int32_t dbms) {
  note("A0 %d step %d %d", obj(g)->id, step, dbms);
  return answered(obj(g), "A0");
}

void seen(const DSRC_DEF* def) {
  // The hook runs inside the gateway call, so a test can look at the definition as it stands at
  // that moment.
  if (g_state.def_seen) g_state.def_seen(def, g_state.def_seen_arg);
}

int32_t a_pair_op(DB_GATEWAY* g, DSRC_DEF* def, const char* key, DSRC_DEF*, const DB_DEF*, const char* name) {
  note("A3 %d pair %s %s", obj(g)->id, text_or(key), text_or(name));
  seen(def);
  return answered(obj(g), "A3");
}

int32_t a_file_op(DB_GATEWAY* g, DSRC_DEF* def, const DB_DEF*, const char* name, int32_t* result, char*,
                  int32_t option) {
  note("A4 %d file op %s %d", obj(g)->id, text_or(name), option);
  seen(def);
  // The result word is written even when the scripted status is a failure.
  if (result) *result = g_state.result_word;
  return answered(obj(g), "A4");
}

int32_t a_convert(DB_GATEWAY* g, DSRC_DEF* def, const char* n1, const DB_DEF*, DSRC_DEF*, const char* n2,
                  const DB_DEF*, const char* t1, const char* t2, int32_t option, int32_t, DSRC_DEF* const* refs,
                  int32_t ref_count) {
  // The referenced tables' names follow when there are foreign keys ("-"
  // for one the repository did not give).
  std::string shown;
  for (int32_t k = 0; k < ref_count; ++k) {
    std::string name = "-";
    if (refs && refs[k] && refs[k]->texts && refs[k]->len_phys > 0)
      name.assign(refs[k]->texts + refs[k]->name_len + refs[k]->len_public, static_cast<std::size_t>(refs[k]->len_phys));
    // Two references, the second one not given, show as " refs orders,-".
    shown += (k ? "," : " refs ") + name;
  }
  note("A6 %d convert %s %s %s %s %d%s", obj(g)->id, text_or(n1), text_or(n2), text_or(t1), text_or(t2), option,
       shown.c_str());
  seen(def);
  return answered(obj(g), "A6");
}

int32_t a_letter_op(DB_GATEWAY* g, DSRC_DEF* def, const char* name, const DB_DEF*, int32_t letter, int32_t w1,
                    int32_t w2, int32_t w3) {
  note("A7 %d op %s %d %d %d %d", obj(g)->id, text_or(name), letter, w1, w2, w3);
  seen(def);
  return answered(obj(g), "A7");
}

int32_t a_table_info(DB_GATEWAY* g, FM_OPEN_FILE*, int32_t* result) {
  note("A8 %d info", obj(g)->id);
  if (result) *result = g_state.result_word;
  return answered(obj(g), "A8");
}

int32_t a_stmt_letter(DB_GATEWAY* g, DSRC_DEF* def, char* text, const char* name, int32_t letter, int32_t option) {
  note("A26 %d query %s on %s %d %d", obj(g)->id, text_or(text), text_or(name), letter, option);
  seen(def);
  return answered(obj(g), "A26");
}

int32_t a_stmt_range(DB_GATEWAY* g, void*, void*, void* count, void* pairs) {
  const int32_t n = count ? *static_cast<int32_t*>(count) : 0;
  std::string line = "A27 " + std::to_string(obj(g)->id) + " pairs " + std::to_string(n);
  // A count of 2 means four words, printed in order; with no pairs only the count is shown. The
  // line is built as a string, so it is not cut as in note().
  for (int32_t i = 0; pairs && i < 2 * n; ++i) line += " " + std::to_string(static_cast<int32_t*>(pairs)[i]);
  g_state.log.push_back(line);
  return answered(obj(g), "A27");
}

DB_GATEWAY_A make_slots() {
  // Slots that are not assigned below stay null.
  DB_GATEWAY_A s{};
  s.trans_step = a_trans;
  s.table_pair_op = a_pair_op;
  s.file_op = a_file_op;
  s.table_convert = a_convert;
  s.table_letter_op = a_letter_op;
  s.table_info = a_table_info;
  s.stmt_letter = a_stmt_letter;
  s.stmt_range = a_stmt_range;
  s.datafile_open = a_datafile_open;
  s.datafile_close = a_datafile_close;
  s.table_open = a_table_open;
  s.table_close = a_table_close;
  s.cursor_define = a_define;
  s.cursor_release = a_release;
  s.cursor_open = a_open;
  s.cursor_close = a_close;
  s.fetch = a_fetch;
  s.fetch_step = a_fetch_step;
  s.get_again = a_get_again;
  s.update = a_update;
  s.remove = a_delete;
  s.insert = a_insert;
  // The slot name and the log text differ: a call through fetch_step2 is logged as "A23" with
  // "unlock".
  s.fetch_step2 = a_unlock;
  s.error_text = a_error_text;
  s.sql_exec = a_sql_exec;
  return s;
}

const DB_GATEWAY_A g_slots = make_slots();

int32_t op_init(int32_t dbms, FM_GW_LOG_FN, int32_t option) {
  note("init %d %d", dbms, option);
  return g_state.answer("init");
}

int32_t op_terminate(int32_t dbms, int32_t*, int32_t word) {
  note("terminate %d %d", dbms, word);
  return g_state.answer("terminate");
}

DB_GATEWAY* op_create(int32_t* error_words, intptr_t owner) {
  auto* o = new TGW_OBJECT();
  o->base.slots = &g_slots;
  // Numbers follow the order of creation, starting at 1 after each reset, and tell the objects
  // apart in the log.
  o->id = g_state.next_object++;
  o->error_words = error_words;
  o->owner = owner;
  note("create %d", o->id);
  return &o->base;
}

int32_t op_release(DB_GATEWAY* g) {
  note("release %d", obj(g)->id);
  // Deleting through the full type also destroys the map of read positions.
  delete obj(g);
  return 0;
}

void op_log_mode(int32_t flag) { note("log mode %d", flag); }

}  // namespace

void TGW_STATE::reset() {
  log.clear();
  answers.clear();
  rows.clear();
  changed_rows.clear();
  error_text.clear();
  native_error = 0;
  next_object = 1;
  info_calls = 0;
  def_seen = nullptr;
  def_seen_arg = nullptr;
  result_word = 0;
  libraries_result = 1;
  libraries_calls = 0;
  ops_a = DBMS_OPS{op_init, op_terminate, op_create, op_release, op_log_mode};
  // These values are saved before the entry is assigned anew below, which would wipe them. The
  // entry keeps its address, so a pointer the engine holds stays valid.
  const int32_t use = entry.use_count;
  const int32_t started = entry.started;
  void* block = entry.context_block;
  const char* t1 = entry.option_text1;
  const char* t2 = entry.option_text2;
  entry = DBMS_ENTRY{};
  // What the engine keeps in the entry survives a reset of the script.
  entry.use_count = use;
  entry.started = started;
  entry.context_block = block;
  entry.option_text1 = t1 ? t1 : "";
  entry.option_text2 = t2 ? t2 : "";
  // A name that is not null also marks the entry as filled; the exported functions test it to
  // decide whether a first reset is due.
  entry.name = TGW_NAME;
  entry.version = "test 1.0";
  entry.version_min = 9000;
  entry.version_max = 9500;
  entry.ops_a = &ops_a;
  entry.log_path = "";
  entry.no_log = 'N';
  entry.default_location = "";
  // The limits are 30 pairs in one flat array: pair 2 sits at indexes 4 and 5.
  for (int i = 0; i < 30; ++i) {
    storage_limits[2 * i] = 255;
    storage_limits[2 * i + 1] = 0;
  }
  entry.storage_limits = storage_limits;
  std::memset(storage_prefs, 0, sizeof storage_prefs);
  for (int i = 0; i < 30; ++i) storage_prefs[i] = static_cast<uint8_t>(i + 1);
  entry.storage_prefs = storage_prefs;
}

// Each call returns the same entry and is counted. The count is raised after any first reset,
// which would set it back to 0.
extern "C" __attribute__((visibility("default"))) DBMS_ENTRY* fm_info_get() {
  static bool made = false;
  if (!made) {
    // A script a test set through tgw_state before the first load stays.
    if (g_state.entry.name == nullptr) g_state.reset();
    made = true;
  }
  ++g_state.info_calls;
  return &g_state.entry;
}

extern "C" __attribute__((visibility("default"))) TGW_STATE* tgw_state() {
  if (g_state.entry.name == nullptr) g_state.reset();
  return &g_state;
}

extern "C" __attribute__((visibility("default"))) void tgw_reset() { g_state.reset(); }

// The load of the libraries the module calls (it has none): as scripted.
extern "C" __attribute__((visibility("default"))) int32_t fm_libraries_load() {
  // The reset has to come first: done later, it would wipe this call's count and put the scripted
  // result back to 1.
  if (g_state.entry.name == nullptr) g_state.reset();
  ++g_state.libraries_calls;
  return g_state.libraries_result;
}
