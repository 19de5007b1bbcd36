#include "repository/task/task_load.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/hooks/flwmtr.h"
#include "expr/exp_code.h"
#include "props/field/fld_def.h"
#include "props/forms/dsp.h"
#include "repository/apps/ctl_app.h"
#include "repository/task/task_bind.h"
#include "repository/task/task_header.h"
#include "repository/task/task_image.h"
#include "repository/task/task_vars.h"

namespace {

TASKDEF_SERVICES g_services;
TASKDEF_WINDOW_SERVICES g_window;
TASKDEF_TRACE_SERVICES g_trace_services;
thread_local TASK_LOAD_ERR t_error = TASK_LOAD_OK;

// The shared empty field record of the field maps' entry 0.
const FLD_DEF* empty_field() {
  static FLD_DEF* f = [] {
    auto* r = new FLD_DEF{};
    fld_def_init(r, 'A');
    return r;
  }();
  return f;
}

int32_t depth(CTL_STACK& c) { return g_services.tree_depth(&c); }
TASK_DEF* task_at(CTL_STACK& c, int32_t level) { return g_services.task_at(&c, level); }
TASK_DEF* current_task(CTL_STACK& c) { return g_services.current_task(&c); }

CTL_APP* top_app(CTL_STACK& c) { return ctl_vec().get_app(c.top()); }

// The application lock, held for the length of a load.
struct APP_GUARD {
  CTL_APP* app;
  explicit APP_GUARD(CTL_APP* a) : app(a) { app->lock(); }
  ~APP_GUARD() { app->unlock(); }
};

int fail(TASK_LOAD_ERR e) {
  t_error = e;
  return 0;
}

std::mutex g_refusal_lock;
std::string g_refusal;
std::atomic<int64_t> g_refusals{0};

// A stored task refused: the line kept for the run's end, e the result.
int refuse(TASK_LOAD_ERR e, const CTL_APP* app, const TASK_DEF* def, const std::string& why) {
  char head[120];
  std::snprintf(head, sizeof head, "the task %d of program %d", def ? def->task_id() : 0, def ? def->prg_id() : 0);
  std::string line = head;
  if (app && !app->row.ctl_file.empty()) line += " in the control file " + app->row.ctl_file;
  line += " " + why;
  {
    std::lock_guard<std::mutex> hold(g_refusal_lock);
    g_refusal = std::move(line);
  }
  g_refusals.fetch_add(1, std::memory_order_relaxed);
  return fail(e);
}

// The pairs of tables that name a field of a task level by (level, field).
struct PAIR_AT {
  TASK_TAB table;
  int32_t level_at, field_at;
};
constexpr PAIR_AT kFieldPairs[] = {{TT_LINKS, LK_LEVEL_AT, LK_FIELD_AT}, {TT_PAIRS16, 0, 4}, {TT_TWELVES, 4, 8},
                                   {TT_PAIRS28, 16, 20}};

// An entry of table t, as a line names it.
std::string entry_text(TASK_TAB t, int32_t i) {
  const char* what = "entry";
  switch (t) {
    case TT_FILE_REFS: what = "data-file reference"; break;
    case TT_FIELDS: what = "field"; break;
    case TT_LINKS: what = "link"; break;
    case TT_OP_MESSAGES: what = "message entry"; break;
    case TT_OP_EVALUATES: what = "evaluate entry"; break;
    case TT_OP_UPDATES: what = "update entry"; break;
    case TT_OP_COMMANDS: what = "command entry"; break;
    case TT_RANGES: what = "range"; break;
    case TT_OPS: what = "operation"; break;
    case TT_FIELD_PAIRS: what = "I/O file"; break;
    case TT_OP_IO: what = "I/O operation entry"; break;
    case TT_OP_BLOCKS: what = "block entry"; break;
    default: return "entry " + std::to_string(i + 1) + " of table " + std::to_string(t);
  }
  return std::string(what) + " " + std::to_string(i + 1);
}

// What the image's own bounds cannot see: a field of no kind, a data field
// of a link the task does not have, a pair naming no field of the task's
// own level, an operation of no kind or with letters the loop does not
// test, a recompute step that is no field or link step of the task, an
// I/O file of no access letter, an I/O operation naming a file or form
// the task does not have, a word naming an expression the task does not
// have, a range of no field, a handler whose operations lie outside the
// task's or whose enabled word (an operation's condition likewise) is
// neither a letter nor a logical expression, an operation naming no entry
// of its kind's table, a block ending outside the operations, an
// expression whose code lies outside the task's code pool or does not
// check (it would never run). Each would otherwise run as something else
// and give other results. Empty when there is none.
std::string entries_damage(TASK_DEF* def) {
  // A field is a data field ('R') or virtual ('V'); a data field of a
  // link the task does not have.
  for (int32_t i = 0; i < def->count(TT_FIELDS); ++i) {
    const uint8_t* f = def->entry(TT_FIELDS, i);
    if (f[TF_KIND_AT] != 'R' && f[TF_KIND_AT] != 'V')
      return entry_text(TT_FIELDS, i) + " is of kind " + std::to_string(f[TF_KIND_AT]) + ", neither 'R' nor 'V'";
    if (f[TF_KIND_AT] != 'R') continue;
    const int32_t link = ent_word(f, TF_LINK_AT);
    if (link < 0 || link > def->count(TT_LINKS))
      return "field " + std::to_string(i + 1) + " names link " + std::to_string(link) + " of " +
             std::to_string(def->count(TT_LINKS));
  }
  // A (level, field) pair of the task's own level that names a field
  // beyond its fields, or a level that can be no task's.
  for (const PAIR_AT& p : kFieldPairs)
    for (int32_t i = 0; i < def->count(p.table); ++i) {
      const uint8_t* e = def->entry(p.table, i);
      const int32_t level = ent_word(e, p.level_at), field = ent_word(e, p.field_at);
      if ((level < 0 && level != TASK_LEVEL_ROOT) || (level == 0 && (field < 0 || field > def->count(TT_FIELDS))))
        return entry_text(p.table, i) + " names field " + std::to_string(field) + " of level " +
               std::to_string(level);
    }
  // An operation's kind is one the operation loop knows, and its direction
  // and mode letters are ones it tests (0: every direction and mode).
  for (int32_t i = 0; i < def->count(TT_OPS); ++i) {
    const uint8_t* o = def->entry(TT_OPS, i);
    if (o[16] > OP_KIND_LAST)
      return entry_text(TT_OPS, i) + " is of kind " + std::to_string(o[16]) + ", not 0 to " +
             std::to_string(OP_KIND_LAST);
    if (o[17] != 0 && std::memchr("FBCfb", o[17], 5) == nullptr)
      return entry_text(TT_OPS, i) + " has the direction letter " + std::to_string(o[17]);
    if (o[18] != 0 && std::memchr("SFBsfJjZz", o[18], 9) == nullptr)
      return entry_text(TT_OPS, i) + " has the mode letter " + std::to_string(o[18]);
  }
  // A field's recompute steps lie in the shared word list, and each names
  // an operation that re-evaluates a field (kind 1) or fetches a link
  // (kind 3) of the task.
  const int32_t words = def->count(TT_FOURS), fields = def->count(TT_FIELDS), links = def->count(TT_LINKS);
  for (int32_t i = 0; i < fields; ++i) {
    const uint8_t* f = def->entry(TT_FIELDS, i);
    const int32_t count = ent_word(f, TF_UPDATE_COUNT_AT), first = ent_word(f, TF_UPDATE_FIRST_AT);
    if (count < 0 || (count > 0 && (first < 1 || first > words || count > words - first + 1)))
      return entry_text(TT_FIELDS, i) + " recomputes the steps " + std::to_string(first) + " to " +
             std::to_string(static_cast<int64_t>(first) + count - 1) + " of a list of " + std::to_string(words);
    for (int32_t k = 0; k < count; ++k) {
      const int32_t op = ent_word(def->entry(TT_FOURS, first - 1 + k), 0);
      if (op < 1 || op > def->count(TT_OPS))
        return entry_text(TT_FIELDS, i) + " recomputes operation " + std::to_string(op) + " of " +
               std::to_string(def->count(TT_OPS));
      const uint8_t* o = def->entry(TT_OPS, op - 1);
      const int32_t detail = ent_word(o, 4);
      const int32_t of = o[16] == 1 ? fields : o[16] == 3 ? links : -1;
      if (of < 0)
        return entry_text(TT_FIELDS, i) + " recomputes operation " + std::to_string(op) + " of kind " +
               std::to_string(o[16]) + ", neither a field nor a link step";
      if (detail < 1 || detail > of)
        return entry_text(TT_FIELDS, i) + " recomputes operation " + std::to_string(op) + ", which names " +
               (o[16] == 1 ? "field " : "link ") + std::to_string(detail) + " of " + std::to_string(of);
    }
  }
  // An I/O file is read ('R'), written ('W'), appended to ('A') or read
  // and written ('D').
  for (int32_t i = 0; i < def->count(TT_FIELD_PAIRS); ++i)
    if (const uint8_t a = def->entry(TT_FIELD_PAIRS, i)[FP_ACCESS_AT]; std::memchr("RWAD", a, 4) == nullptr)
      return entry_text(TT_FIELD_PAIRS, i) + " has the access letter " + std::to_string(a);
  // An I/O operation names an I/O file and a form of a task level: of its
  // own level (level 0) by position, of another by id (the binding finds
  // those).
  for (int32_t i = 0; i < def->count(TT_OP_IO); ++i) {
    const uint8_t* e = def->entry(TT_OP_IO, i);
    const int32_t io_level = ent_word(e, 0), io = ent_word(e, 4);
    const int32_t form_level = ent_word(e, 8), form = ent_word(e, 12);
    if (io_level < 0 || io < 1 || (io_level == 0 && io > def->count(TT_FIELD_PAIRS)))
      return entry_text(TT_OP_IO, i) + " names I/O file " + std::to_string(io) + " of level " +
             std::to_string(io_level) + " (the task has " + std::to_string(def->count(TT_FIELD_PAIRS)) + ")";
    const int32_t forms = def->forms ? def->forms->count() : 0;
    if (form_level < 0 || form < 1 || (form_level == 0 && form > forms))
      return entry_text(TT_OP_IO, i) + " names form " + std::to_string(form) + " of level " +
             std::to_string(form_level) + " (the task has " + std::to_string(forms) + ")";
  }
  const int32_t exprs = def->count(TT_EXPRS);
  const int32_t pool = def->count(TT_CODE_POOL);
  const uint8_t* code = pool > 0 ? def->entry(TT_CODE_POOL, 0) : nullptr;
  // Words that name an expression of the task (0 none).
  const struct {
    TASK_TAB table;
    int32_t at;
  } kExprWords[] = {{TT_FILE_REFS, FR_NAME_EXPR_AT}, {TT_FIELDS, TF_INIT_EXPR_AT}, {TT_FIELDS, TF_LOCATE_FROM_AT},
                    {TT_FIELDS, TF_LOCATE_TO_AT},  {TT_FIELDS, TF_RANGE_FROM_AT}, {TT_FIELDS, TF_RANGE_TO_AT},
                    {TT_OP_UPDATES, 8},            {TT_OP_EVALUATES, 0},        {TT_OP_COMMANDS, 0},
                    {TT_OP_MESSAGES, 0},           {TT_RANGES, 4},              {TT_RANGES, 8}};
  for (const auto& w : kExprWords)
    for (int32_t i = 0; i < def->count(w.table); ++i)
      if (const int32_t x = ent_word(def->entry(w.table, i), w.at); x < 0 || x > exprs)
        return entry_text(w.table, i) + " names expression " + std::to_string(x) + " of " + std::to_string(exprs);
  // A range entry bounds a field of its display item's source table (the
  // item's file, whose fields the form set binds later): a number from 1.
  for (int32_t i = 0; i < def->count(TT_RANGES); ++i)
    if (const int32_t f = ent_word(def->entry(TT_RANGES, i), 0); f < 1)
      return "range " + std::to_string(i + 1) + " names field " + std::to_string(f);
  // A value-or-expression word (a handler's enabled word, an operation's
  // condition): a letter, or a negative number naming a logical expression.
  auto letter_or_logical = [&](int32_t w) {
    if (w >= 'A' && w <= 'Z') return true;
    if (w >= 0 || w == INT32_MIN || -w > exprs) return false;
    EXP_ENTRY e;
    std::memcpy(&e, def->entry(TT_EXPRS, -w - 1), sizeof e);
    const char type = code && e.offset >= 1 && e.length >= 2 && e.offset - 1 <= pool - e.length
                          ? exp_code_result_type(code + (e.offset - 1), e.length)
                          : 0;
    // A typed result other than a logical ('B'); 0, blank and '*' take
    // theirs from the operands.
    return type == 0 || std::strchr("ANDTOH", type) == nullptr;
  };
  // A handler's operations lie in the task's operations, and its enabled
  // word is a letter or names a logical expression.
  const int32_t ops = def->count(TT_OPS);
  for (int32_t i = 0; i < def->count(TT_HANDLERS); ++i) {
    const uint8_t* h = def->entry(TT_HANDLERS, i);
    const int32_t first = ent_word(h, HD_OP_FIRST_AT), count = ent_word(h, HD_OP_COUNT_AT);
    if (count < 0 || (count > 0 && (first < 1 || first > ops || count > ops - first + 1)))
      return "handler " + std::to_string(i + 1) + " runs operations " + std::to_string(first) + " to " +
             std::to_string(static_cast<int64_t>(first) + count - 1) + " of " + std::to_string(ops);
    if (const int32_t enabled = ent_word(h, HD_ENABLED_AT); !letter_or_logical(enabled))
      return "handler " + std::to_string(i + 1) + " is enabled by " + std::to_string(enabled) +
             ", neither a letter nor a logical expression of " + std::to_string(exprs);
  }
  // An operation holds under a letter or a logical expression, and names
  // an entry of its kind's detail table: a block end its chain's first
  // operation, a field step a field, a link step a link.
  for (int32_t i = 0; i < ops; ++i) {
    const uint8_t* o = def->entry(TT_OPS, i);
    if (const int32_t cond = ent_word(o, 8); !letter_or_logical(cond))
      return entry_text(TT_OPS, i) + " holds under " + std::to_string(cond) +
             ", neither a letter nor a logical expression of " + std::to_string(exprs);
    const int32_t kind = o[16], detail = ent_word(o, 4);
    const TASK_TAB table = op_detail_table(kind);
    const int32_t of = table != TT_COUNT ? def->count(table)
                       : kind == 6       ? ops
                       : kind == 1       ? def->count(TT_FIELDS)
                       : kind == 3       ? def->count(TT_LINKS)
                                         : -1;
    if (of >= 0 && (detail < 1 || detail > of))
      return entry_text(TT_OPS, i) + " of kind " + std::to_string(kind) + " names entry " + std::to_string(detail) +
             " of " + std::to_string(of);
    // An If, Else or Loop block ends its segment and its chain at
    // operations of the task.
    if (kind != 5) continue;
    const uint8_t* b = def->entry(TT_OP_BLOCKS, detail - 1);
    const int32_t seg_end = ent_word(b, 4), chain_end = ent_word(b, 12);
    if (std::memchr("IEL", b[8], 3) == nullptr)
      return entry_text(TT_OP_BLOCKS, detail - 1) + " has the block letter " + std::to_string(b[8]);
    if (seg_end < 1 || seg_end > ops || chain_end < 1 || chain_end > ops)
      return entry_text(TT_OP_BLOCKS, detail - 1) + " ends at operations " + std::to_string(seg_end) + " and " +
             std::to_string(chain_end) + " of " + std::to_string(ops);
  }
  for (int32_t i = 0; i < exprs; ++i) {
    EXP_ENTRY e;
    std::memcpy(&e, def->entry(TT_EXPRS, i), sizeof e);
    if (e.length == 0) continue;
    if (e.length < 0 || e.offset < 1 || !code || e.offset - 1 > pool - e.length)
      return "expression " + std::to_string(i + 1) + " lies outside the task's code";
    if (!exp_code_validate(code + (e.offset - 1), e.length))
      return "the code of expression " + std::to_string(i + 1) + " is damaged";
  }
  return std::string();
}

// What the binding must find, noted before it: the main data file, and
// each field another level's pair names, each I/O file and form of
// another level an I/O operation names.
struct BIND_NEEDS {
  int32_t main_obj = 0;
  struct PAIR {
    int32_t pair, entry, id;
  };
  std::vector<PAIR> fields;
  struct IO {
    int32_t entry, at, id;  // the word at `at` of I/O operation entry `entry`
  };
  std::vector<IO> io;
  struct DATA_FIELD {
    int32_t field, id;  // a data field and the id of its field in its data file
  };
  std::vector<DATA_FIELD> data_fields;
};

BIND_NEEDS bind_needs(const TASK_DEF* def) {
  BIND_NEEDS n;
  n.main_obj = def->hdr ? def->hdr->main_ref().obj : 0;
  for (int32_t p = 0; p < static_cast<int32_t>(std::size(kFieldPairs)); ++p)
    for (int32_t i = 0; i < def->count(kFieldPairs[p].table); ++i) {
      const uint8_t* e = def->entry(kFieldPairs[p].table, i);
      const int32_t id = ent_word(e, kFieldPairs[p].field_at);
      if (ent_word(e, kFieldPairs[p].level_at) != 0 && id != 0) n.fields.push_back({p, i, id});
    }
  for (int32_t i = 0; i < def->count(TT_OP_IO); ++i) {
    const uint8_t* e = def->entry(TT_OP_IO, i);
    for (const int32_t at : {4, 12})
      if (ent_word(e, at - 4) != 0) n.io.push_back({i, at, ent_word(e, at)});
  }
  for (int32_t i = 0; i < def->count(TT_FIELDS); ++i) {
    const uint8_t* f = def->entry(TT_FIELDS, i);
    if (f[TF_KIND_AT] == 'R' && ent_word(f, TF_FILE_FIELD_AT) != 0)
      n.data_fields.push_back({i, ent_word(f, TF_FILE_FIELD_AT)});
  }
  return n;
}

// What the binding did not find: a main data file whose definition cannot
// be read (the task would run over no file), a field its data file lacks,
// a field, an I/O file or a form of another level that level lacks. Empty
// when there is none.
std::string bind_damage(CTL_STACK& context, const TASK_DEF* def, const BIND_NEEDS& n) {
  if (n.main_obj != 0 && !def->main_file)
    return "its main data file " + std::to_string(n.main_obj) + " cannot be read";
  for (const BIND_NEEDS::PAIR& f : n.fields) {
    const PAIR_AT& p = kFieldPairs[f.pair];
    const uint8_t* e = def->entry(p.table, f.entry);
    if (ent_word(e, p.field_at) == 0)
      return entry_text(p.table, f.entry) + " names field " + std::to_string(f.id) + " of level " +
             std::to_string(ent_word(e, p.level_at)) + ", which it lacks";
  }
  // A data field of the main file or of a link names a field of that
  // file's definition (when it can be read).
  for (const BIND_NEEDS::DATA_FIELD& d : n.data_fields) {
    const uint8_t* f = def->entry(TT_FIELDS, d.field);
    if (ent_word(f, TF_FILE_FIELD_AT) != 0) continue;
    const int32_t link = ent_word(f, TF_LINK_AT);
    if (link == 0 && !def->main_file) continue;
    if (const uint8_t* l = link > 0 ? def->entry(TT_LINKS, link - 1) : nullptr;
        l && !task_ref_file(context, COMP_REF{ent_word(l, LK_REF_AT), ent_word(l, LK_REF_AT + 4)}))
      continue;
    return entry_text(TT_FIELDS, d.field) + " names field " + std::to_string(d.id) + " of " +
           (link == 0 ? std::string("its main data file") : "the data file of link " + std::to_string(link)) +
           ", which it lacks";
  }
  for (const BIND_NEEDS::IO& w : n.io) {
    const uint8_t* e = def->entry(TT_OP_IO, w.entry);
    if (ent_word(e, w.at) == 0)
      return entry_text(TT_OP_IO, w.entry) + " names " + (w.at == 4 ? "I/O file " : "form ") + std::to_string(w.id) +
             " of level " + std::to_string(ent_word(e, w.at - 4)) + ", which it lacks";
  }
  return std::string();
}

}  // namespace

TASKDEF_SERVICES taskdef_services_set(const TASKDEF_SERVICES& s) { return std::exchange(g_services, s); }
const TASKDEF_SERVICES& taskdef_services() { return g_services; }

TASKDEF_WINDOW_SERVICES taskdef_window_services_set(const TASKDEF_WINDOW_SERVICES& s) {
  return std::exchange(g_window, s);
}
const TASKDEF_WINDOW_SERVICES& taskdef_window_services() { return g_window; }

TASKDEF_TRACE_SERVICES taskdef_trace_services_set(const TASKDEF_TRACE_SERVICES& s) {
  return std::exchange(g_trace_services, s);
}
const TASKDEF_TRACE_SERVICES& taskdef_trace_services() { return g_trace_services; }

TASK_LOAD_ERR task_load_error() { return t_error; }

int64_t task_load_refusals() { return g_refusals.load(std::memory_order_relaxed); }

std::string task_load_refusal_text() {
  std::lock_guard<std::mutex> hold(g_refusal_lock);
  return g_refusal;
}

void task_trace(CTL_STACK& context, const TASK_DEF* def, const char* text, bool decorate) {
  if (!flwmtr_active()) return;
  std::string line(static_cast<std::size_t>(2 * std::max<int32_t>(depth(context), 0)), ' ');
  line += ' ';
  line += text;
  if (def && decorate) line += context.top() <= 0 ? " - Internal ctl " : " - Component ";
  if (def) {
    char tail[96];
    std::snprintf(tail, sizeof tail, " (idx: %d, PrgIsn: %d, TskIsn: %d)", def->number, def->prg_id(), def->task_id());
    line += tail;
  }
  g_trace_services.trace(&context, line.c_str());
}

TASK_REC* task_rec_of(CTL_STACK& context, COMP_REF ref, int program) {
  const int32_t n = ref.obj;
  if (program == 1) {
    CTL_APP* app = top_app(context);
    if (!app) return nullptr;
    PRG_REPOS& p = app->sec.programs;
    if (!p.has_entries() || n < 1 || n > p.count()) return nullptr;
    return p.entry(n - 1);
  }
  TASK_DEF* cur = current_task(context);
  if (!cur || !cur->hdr || n < 1 || n > cur->hdr->word(TASK_HDR::SUBTASKS_AT) ||
      n > static_cast<int32_t>(cur->subtasks.size()))
    return nullptr;
  return &cur->subtasks[static_cast<std::size_t>(n - 1)];
}

int32_t task_build(CTL_STACK& context, TASK_DEF* def, DSP_SET* forms, const uint8_t* image, std::size_t len) {
  if (!def->hdr) def->hdr = new TASK_HDR();
  std::memset(def->hdr->bytes, 0, TASK_HDR_SIZE);
  int32_t err = TASK_IMG_OK;
  const bool with_image = image && len > 0 && def->image_size() != 0;
  if (with_image) {
    err = task_image_read(def, forms, image, len, context.top());
    if (err != TASK_IMG_OK) return err;
    // Fields of the data source without a value position get the pool's end.
    const int32_t pool = def->count(TT_CODE_POOL);
    for (int32_t i = 0; i < def->count(TT_FIELDS); ++i) {
      uint8_t* f = def->entry(TT_FIELDS, i);
      if (f[TF_KIND_AT] == 'R' && ent_word(f, TF_NAME_AT) == 0) {
        f[TF_NAME_LEN_AT] = 0;
        ent_word_set(f, TF_NAME_AT, pool + 1);
      }
    }
  } else {
    task_header_default_ctx(&context, def->hdr, def->rec);
  }
  def->hdr->set_word(TASK_HDR::RUN_WORD_AT, 0);
  if (!(def->flags() & TASK_FLAG_EXTRA) || !with_image) std::memset(def->extra, 0, sizeof def->extra);
  if (!(def->flags() & TASK_FLAG_SQL) || !with_image) std::memset(def->sql, 0, sizeof def->sql);
  if (!def->own) {
    def->own = new DSRC_DEF();
    std::memset(def->own, 0, sizeof *def->own);
  }
  return TASK_IMG_OK;
}

void task_default_handlers(TASK_DEF* def) {
  const bool main = def->main_program();
  const int32_t n = main ? 3 : 5;
  static const char kKinds[5][2] = {{'T', 'P'}, {'T', 'S'}, {'R', 'P'}, {'R', 'M'}, {'R', 'S'}};
  TASK_HDR& h = *def->hdr;
  for (int32_t i = 0; i < n; ++i) {
    uint8_t* e = def->append(TT_HANDLERS);
    const int32_t id = h.word(TASK_HDR::LAST_HANDLER_ID_AT) + 1;
    h.set_word(TASK_HDR::LAST_HANDLER_ID_AT, id);
    const int32_t k = i < 2 ? i : (main ? 3 : i);
    handler_entry_init(e, id, h.word(TASK_HDR::OPS_AT) + 1, 0, kKinds[k][0], kKinds[k][1]);
    def->handler_args.push_back(task_arg_default());
  }
  h.set_word(TASK_HDR::HANDLER_WORD_A_AT, main ? 3 : 4);
  h.set_word(TASK_HDR::HANDLER_WORD_B_AT, 0);
}

void task_default_form(TASK_DEF* def, DSP_SET* forms) {
  DSP* f = forms->add_form();
  f->init(def->kind() == 'R' ? MODEL_FORM_BROWSER : MODEL_FORM_GUI0);
  const int32_t id = def->hdr->word(TASK_HDR::LAST_FORM_ID_AT) + 1;
  def->hdr->set_word(TASK_HDR::LAST_FORM_ID_AT, id);
  f->header()->form_number = id;
  const std::string name = def->name();
  if (PROP_ENTRY* e = f->props()->PropById(PROP_TYPE_NAME))
    e->SetStr(name.c_str(), f->props());
  f->prepare(true);
}

void task_sql_columns_map(TASK_DEF* def) {
  def->sql_map.clear();
  const int32_t n = (def->flags() & TASK_FLAG_SQL) ? ent_word(def->sql, TASK_SQL_COL_COUNT_AT) : 0;
  if (n <= 0) return;
  const int32_t first = ent_word(def->sql, TASK_SQL_COL_FIRST_AT);
  def->sql_map.assign(8 * static_cast<std::size_t>(n), 0);
  for (int32_t i = 0; i < n; ++i) {
    const uint8_t* column = first >= 1 ? def->entry(TT_TEXTS, first - 1 + i) : nullptr;
    // Expressions and fields of other levels stay as they are: the result's
    // open refuses them.
    if (!column || ent_word(column, 4) != 0 || ent_word(column, 12) != 0) continue;
    const int32_t field = ent_word(column, 8);
    uint8_t* f = field >= 1 ? def->entry(TT_FIELDS, field - 1) : nullptr;
    if (!f) continue;
    uint8_t* m = def->sql_map.data() + 8 * static_cast<std::size_t>(i);
    ent_word_set(m, 0, ent_word(f, TF_FILE_FIELD_AT));
    ent_word_set(m, 4, field);
    f[TF_KIND_AT] = 'R';
    ent_word_set(f, TF_FILE_FIELD_AT, i + 1);
  }
}

void task_field_map(CTL_STACK& context, TASK_DEF* def) {
  if (!def) def = current_task(context);
  if (!def || !def->hdr) return;
  const int32_t n = def->count(TT_FIELDS);
  def->field_map.assign(static_cast<std::size_t>(n) + 1, nullptr);
  def->field_attr.assign(static_cast<std::size_t>(n) + 1, 0);
  if (DSRC_DEF* m = task_ref_file(context, def->hdr->main_ref())) def->main_file = m;
  def->field_map[0] = empty_field();
  for (int32_t i = 1; i <= n; ++i) {
    DSRC_DEF* d = nullptr;
    int32_t pos = 0;
    task_field_def(context, def, i, &d, &pos);
    const uint8_t* f = def->entry(TT_FIELDS, i - 1);
    if (!d || (d->use_count == 0 && f[TF_KIND_AT] != 'V' && d != def->own)) continue;
    const FLD_DEF* rec = pos >= 1 && pos <= d->field_count && d->fields ? &d->fields[pos - 1] : empty_field();
    def->field_map[static_cast<std::size_t>(i)] = rec;
    def->field_attr[static_cast<std::size_t>(i)] = rec->attribute;
  }
  task_field_lengths(def);
}

void task_field_lengths(TASK_DEF* def) {
  for (int32_t i = 0; i < def->count(TT_SEGMENTS); ++i) {
    uint8_t* s = def->entry(TT_SEGMENTS, i);
    const int32_t f = ent_word(s, 4);
    if (f < 1 || f >= static_cast<int32_t>(def->field_map.size())) continue;
    const FLD_DEF* r = def->field_map[static_cast<std::size_t>(f)];
    if (!r) continue;
    const int32_t cap = std::min<int32_t>(r->length, 255);
    char a = r->attribute;
    if (a == 'D' || a == 'T') a = 'N';
    if (a == 'M') a = 'A';
    if ((s[9] & 2) || a != 'A' || s[8] >= cap) {
      s[8] = static_cast<uint8_t>(cap < 0 ? 0 : cap);
      s[9] |= 2;
    }
  }
}

void task_setup(CTL_STACK& context, TASK_DEF* def, DSP_SET* forms) {
  task_relocate(context, def, forms);
  if (DSRC_DEF* m = task_ref_file(context, def->hdr->main_ref())) def->main_file = m;
  if (def->hdr->word(TASK_HDR::HANDLERS_AT) == 0) task_default_handlers(def);
  if (forms->count() == 0) task_default_form(def, forms);
  const int32_t w = def->hdr->word(TASK_HDR::LETTER_WORD_AT);
  if (!(def->program == 1 && def->kind() != 'R' && w != 0) && w != 'N') def->hdr->set_word(TASK_HDR::LETTER_WORD_AT, 'N');
}

namespace {
std::atomic<int64_t> g_image_reads{0};
}  // namespace

int64_t task_image_reads() { return g_image_reads.load(std::memory_order_relaxed); }

int task_load(CTL_STACK& context, COMP_REF ref, int program, const uint8_t* image, std::size_t len) {
  t_error = TASK_LOAD_OK;
  CTL_APP* app = top_app(context);
  if (!app) return fail(TASK_LOAD_NO_APP);
  TASK_REC* src = task_rec_of(context, ref, program);
  if (!src) return fail(TASK_LOAD_RANGE);
  APP_GUARD guard(app);
  // The main program of an application whose main program runs is the kept
  // one: it is ended and started again, becomes the tree's root for the
  // application and the new current level.
  const bool per_app = g_window.tree_per_app && g_window.tree_per_app(&context) != 0;
  if (program == 1 && ref.obj == 1 && app->main_prg_active() && !per_app) {
    app->main_prg_restart(context, 0, 0, 0);
    void* node = app->main_prg_record();
    if (!node || !g_services.node_push_kept(&context, node))
      return fail(TASK_LOAD_TREE_FULL);
    return 1;
  }
  // With a tree per application the kept definition, bound at its load in
  // this application, is the current one as it stands (shared, not copied,
  // and not bound a second time); its components and forms are set up.
  if (program == 1 && ref.obj == 1 && app->main_prg_active()) {
    void* node = app->main_prg_record();
    TASK_DEF* kept = node ? g_services.node_task(node) : nullptr;
    if (!kept) return fail(TASK_LOAD_TREE_FULL);
    if (current_task(context) != kept &&
        !g_services.node_push_kept(&context, node))
      return fail(TASK_LOAD_TREE_FULL);
    if (kept->hdr && kept->hdr->word(TASK_HDR::COMPS_AT) != 0 && g_window.note_components)
      g_window.note_components(&context, kept);
    if (g_window.forms_setup) g_window.forms_setup(&context, kept);
    return 1;
  }
  TASK_DEF* def = task_def_new();
  def->forms = new DSP_SET();
  def->number = ref.obj;
  def->rec = new TASK_REC();
  std::memcpy(def->rec->image, src->image, TASK_REC_SIZE);
  def->rec->set_letters(src->letters, src->letters_len());
  std::vector<uint8_t> stored;
  if (!image) {
    SECTION_TASK t;
    t.program_id = def->prg_id();
    t.task_id = def->task_id();
    SECTION_ARGS a;
    a.task = &t;
    g_image_reads.fetch_add(1, std::memory_order_relaxed);
    if (!ctl_section_read(app->sec, SECT_TASK, 0, a)) {
      const int r = refuse(TASK_LOAD_NO_RECORD, app, def, "cannot be read: its record is missing or damaged");
      task_def_delete(def);
      return r;
    }
    stored = std::move(t.record);
    image = stored.data();
    len = stored.size();
  }
  if (len == 0) bytes::put_le32(def->rec->image + TASK_REC::IMAGE_SIZE_AT, 0);
  if (len > static_cast<std::size_t>(TASK_IMAGE_MAX)) {
    flwmtr_error(nullptr, "Task Is Too Big (%zu bytes), PrgIsn: %d, TskIsn: %d", len, def->prg_id(), def->task_id());
    const int r = refuse(TASK_LOAD_TOO_BIG, app, def, "is too big (" + std::to_string(len) + " bytes)");
    task_def_delete(def);
    return r;
  }
  if (len > 0 && def->image_size() != static_cast<int32_t>(len))
    bytes::put_le32(def->rec->image + TASK_REC::IMAGE_SIZE_AT, static_cast<uint32_t>(len));
  if (const int32_t err = task_build(context, def, def->forms, image, len); err != TASK_IMG_OK) {
    const int r = refuse(TASK_LOAD_DAMAGED, app, def, std::string("is damaged: ") + task_img_err_text(err));
    task_def_delete(def);
    return r;
  }
  if (const std::string damage = entries_damage(def); !damage.empty()) {
    flwmtr_error(nullptr, "Task image damaged (%s), PrgIsn: %d, TskIsn: %d", damage.c_str(), def->prg_id(),
                 def->task_id());
    const int r = refuse(TASK_LOAD_DAMAGED, app, def, "is damaged: " + damage);
    task_def_delete(def);
    return r;
  }
  def->program = program == 1 ? 1 : 0;
  if (!g_services.node_append(&context, def, def->forms)) {
    task_def_delete(def);
    return fail(TASK_LOAD_TREE_FULL);
  }
  if (g_window.note_components) g_window.note_components(&context, def);
  const BIND_NEEDS needs = bind_needs(def);
  task_setup(context, def, def->forms);
  if (const std::string damage = bind_damage(context, def, needs); !damage.empty()) {
    flwmtr_error(nullptr, "Task image damaged (%s), PrgIsn: %d, TskIsn: %d", damage.c_str(), def->prg_id(),
                 def->task_id());
    const int r = refuse(TASK_LOAD_DAMAGED, app, def, "is damaged: " + damage);
    task_pop(context, true);
    return r;
  }
  if (g_window.forms_setup) g_window.forms_setup(&context, def);
  return 1;
}

int task_by_number(CTL_STACK& context, int32_t number, int program) {
  return task_load(context, COMP_REF{number, COMP_OWN}, program, nullptr, 0);
}

void task_files_release(CTL_STACK& context, TASK_DEF* def) {
  for (int32_t i = 0; i < def->count(TT_FILE_REFS); ++i) {
    const uint8_t* e = def->entry(TT_FILE_REFS, i);
    COMP_REF ref{ent_word(e, 4), ent_word(e, 8)};
    if (ref.obj <= 0) continue;
    const int32_t a = ctl_vec().resolve_ref_idx(&ref, &context);
    CTL_APP* app = ctl_vec().get_app(a);
    if (!app || !app->sec.files.has_entries() || ref.obj < 1 || ref.obj > app->sec.files.count()) continue;
    DSRC_DEF* d = app->sec.files.entry(ref.obj);
    if (d->use_count <= 0) continue;
    const bool pushed = a != context.top();
    if (pushed) context.push_pair(a, ref.comp);
    ctl_vec().file_def_release(d, &context);
    if (pushed) context.pop();
  }
}

void task_release(CTL_STACK& context, TASK_DEF* def, DSP_SET* forms) {
  if (!def || def->released()) return;
  task_props_release(context, def, forms, -1);
  task_files_release(context, def);
  task_free_tables(def);
}

void task_pop(CTL_STACK& context, bool force) {
  TASK_DEF* def = current_task(context);
  if (!def || depth(context) == 0) return;
  if (def->main_program() && !force) return;
  g_services.node_pop(&context);
  // A kept main program stays loaded for its application's life.
  if (def->kept) return;
  task_release(context, def, def->forms);
  task_def_delete(def);
}

TASK_DEF* task_find_by_ids(CTL_STACK& context, int32_t prg_id, int32_t task_id, DSP_SET** forms) {
  for (int32_t i = depth(context) - 1; i >= 0; --i) {
    TASK_DEF* t = task_at(context, i);
    if (t && t->prg_id() == prg_id && t->task_id() == task_id) {
      if (forms) *forms = g_services.forms_at(&context, i);
      return t;
    }
  }
  if (forms) *forms = nullptr;
  return nullptr;
}

int32_t task_level_by_ids(CTL_STACK& context, int32_t prg_id, int32_t task_id) {
  for (int32_t i = depth(context) - 1; i >= 0; --i) {
    TASK_DEF* t = task_at(context, i);
    if (t && t->prg_id() == prg_id && t->task_id() == task_id) return i + 1;
  }
  return 0;
}

void* obj_locate(CTL_STACK& context, int kind, const OBJ_LOCATE_REF& ref) {
  if (kind < 1 || kind > 4) return nullptr;
  DSP_SET* forms = nullptr;
  TASK_DEF* t = task_find_by_ids(context, ref.prg_id, ref.task_id, &forms);
  if (!t) return nullptr;
  if (kind == 1) return t;
  if (kind == 2) return forms;
  if (!forms) return nullptr;
  for (auto& f : forms->forms) {
    if (f->header()->form_number != ref.form_id) continue;
    if (kind == 3) return f.get();
    int32_t pos = 0;
    return f->dit_by_id(ref.ctrl_id, &pos);
  }
  return nullptr;
}

void obj_ref_fill(int kind, OBJ_LOCATE_REF* out, const TASK_DEF* task, const DSP* form, const DIT* item) {
  if (!out || !task) return;
  out->prg_id = task->prg_id();
  out->task_id = task->task_id();
  if ((kind == 3 || kind == 4) && form) out->form_id = form->header()->form_number;
  if (kind == 4 && item) out->ctrl_id = item->ctrl_id();
}

void task_path_text(CTL_STACK& context, char* buf, int32_t length, bool with_levels, bool with_names) {
  if (!buf || length < 1) return;
  std::memset(buf, ' ', static_cast<std::size_t>(length));
  buf[length - 1] = 0;
  const int32_t room = length - 1;
  const int32_t d = depth(context);
  if (d == 0) return;
  int32_t first = 0;
  TASK_DEF* top = task_at(context, d - 1);
  if (!(top && top->main_program())) {
    for (int32_t i = d - 1; i >= 0; --i) {
      TASK_DEF* t = task_at(context, i);
      if (t && t->program == 1) {
        first = i;
        break;
      }
    }
  }
  std::string text;
  if (with_levels) {
    for (int32_t i = first; i < d; ++i) {
      TASK_DEF* t = task_at(context, i);
      if (i > first) text += '.';
      text += std::to_string(t ? t->number % 100000 : 0);
    }
    if (static_cast<int32_t>(text.size()) > room) text.resize(static_cast<std::size_t>(room));
  }
  std::memcpy(buf, text.data(), text.size());
  int32_t used = static_cast<int32_t>(text.size());
  if (!with_names || room - used < 2) return;
  if (with_levels && used > 0) {
    const char sep[] = " -   ";
    const int32_t n = std::min<int32_t>(5, room - used);
    std::memcpy(buf + used, sep, static_cast<std::size_t>(n));
    used += n;
  }
  // Names from the top down, fitted from the right end.
  int32_t right = room;
  for (int32_t i = d - 1; i >= first; --i) {
    TASK_DEF* t = task_at(context, i);
    std::string name = t ? t->name() : std::string();
    if (i < d - 1) name += '.';
    const int32_t n = static_cast<int32_t>(name.size());
    if (right - n - used < 6 && i < d - 1) {
      const int32_t k = std::min<int32_t>(5, right - used);
      if (k > 0) std::memset(buf + right - k, '.', static_cast<std::size_t>(k));
      break;
    }
    const int32_t k = std::min(n, right - used);
    std::memcpy(buf + right - k, name.data() + (n - k), static_cast<std::size_t>(k));
    right -= k;
    if (right <= used) break;
  }
}
