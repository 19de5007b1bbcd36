// The data-source functions: DbExist, DbRecs, DbSize, DbDel, DbName and
// DbERR, on data sources by their absolute number (the application's own,
// then its components' published ones).
//
// A table name given instead of the definition's must be a plain
// identifier naming a data source of the application (its name or its
// physical name); anything else resolves nothing. Names go to the data
// layer as names, never as SQL text.
#include "builtins/task/dsrc_funcs.h"

#include <cctype>
#include <cstring>
#include <string>

#include "base/text/char_tables.h"
#include "builtins/frame.h"
#include "expr/func_tab.h"
#include "fm/cycle/table_ops.h"
#include "fm/ctx/dbms_start.h"
#include "fm/def/dsrc_def.h"
#include "fm/def/oprec.h"
#include "repository/apps/ctl_app.h"
#include "rt/run/gctx.h"

namespace {

enum : int { OP_DBEXIST = 131, OP_DBSIZE = 132, OP_DBRECS = 133, OP_DBDEL = 134, OP_DBNAME = 155, OP_DBERR = 170 };

constexpr int32_t NAME_MAX_LEN = 260;

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  std::size_t lead = 0;
  while (lead < s.size() && s[lead] == ' ') ++lead;
  return s.substr(lead);
}

std::string def_text(const DSRC_DEF* d, int kind) {
  char buf[DSRC_TEXT_ROOM + 1];
  int32_t n = 0;
  dsrc_def_text_cbuf(buf, d, 0, kind, &n);
  return trimmed(std::string(buf, static_cast<std::size_t>(n > 0 ? n : 0)));
}

bool dsrc_identifier_ok(const std::string& s) {
  if (s.empty() || s.size() > NAME_MAX_LEN) return false;
  bool start = true;
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (ch == '.') {
      if (start) return false;
      start = true;
      continue;
    }
    if (!(std::isalnum(c) || ch == '_' || ch == '$' || ch == '#')) return false;
    if (start && std::isdigit(c)) return false;
    start = false;
  }
  return !start;
}

// The definition of data source n of the current application: the
// runtime's file entry's, else the application's own.
DSRC_DEF* dsrc_def_of(GCTX* g, CTL_APP* app, int32_t n, RT_FILE_ENTRY** entry) {
  RT_FILE_ENTRY* e = nullptr;
  try {
    e = &g->rt.file_entry(n);
  } catch (const RT_FILE_TABLE::ILLEGAL_BOUNDERY&) {
    e = nullptr;
  }
  if (entry) *entry = e;
  return e && e->def ? e->def : app->sec.files.entry(n);
}

// A data source of the application named so (its name or physical name).
bool dsrc_name_known(GCTX* g, CTL_APP* app, const std::string& name) {
  const int32_t count = app ? app->sec.files.count() : 0;
  for (int32_t i = 1; i <= count; ++i) {
    const DSRC_DEF* d = dsrc_def_of(g, app, i, nullptr);
    if (!d) continue;
    if (text_same_nocase(def_text(d, DSRC_TEXT_PHYS).c_str(), name.c_str()) ||
        text_same_nocase(def_text(d, DSRC_TEXT_NAME).c_str(), name.c_str()))
      return true;
  }
  return false;
}

// A data source resolved from its number, with its component's
// application current for as long as it is held.
class DSRC_AT {
 public:
  DSRC_AT(EXP_CTX& ctx, int32_t n, const std::string& override_name) : g_(ctx.owner) {
    if (!g_) return;
    CTL_STACK& stack = g_->ctl_stack();
    CTL_VEC& vec = ctl_vec();
    COMP_REF ref{0, COMP_NONE};
    vec.file_ref_from_num(&ref, n, &stack);
    if (ref.comp == COMP_NONE) return;
    if (ref.comp >= 0) {
      const int32_t app = vec.resolve_ref_idx(&ref, &stack);
      if (app < 0) return;
      stack.push(app);
      pushed_ = true;
    }
    CTL_APP* a = vec.get_app(stack.top());
    if (!a || ref.obj < 1 || ref.obj > a->sec.files.count()) return;
    std::string name = trimmed(override_name);
    if (!name.empty() && (!dsrc_identifier_ok(name) || !dsrc_name_known(g_, a, name))) return;
    def_ = dsrc_def_of(g_, a, ref.obj, &entry_);
    if (!def_) return;
    number_ = ref.obj;
    char generated[8];
    datafile_generated_name(generated, static_cast<int32_t>(def_->number ? def_->number : static_cast<uint32_t>(ref.obj)));
    const std::string own = name.empty() ? def_text(def_, DSRC_TEXT_PHYS) : name;
    char out[NAME_MAX_LEN + 1] = {};
    datafile_name_build(out, "", generated, 6, own.data(), static_cast<int32_t>(own.size()), def_->dbms, 1);
    phys_ = trimmed(out);
  }
  ~DSRC_AT() {
    if (read_) ctl_vec().file_def_release(def_, &g_->ctl_stack());
    if (pushed_) g_->ctl_stack().pop();
  }
  DSRC_AT(const DSRC_AT&) = delete;
  DSRC_AT& operator=(const DSRC_AT&) = delete;

  bool found() const { return def_ != nullptr; }
  const std::string& phys() const { return phys_; }
  DSRC_DEF* def() const { return def_; }
  // The open-file record of this context, when the table is open here.
  FM_OPEN_FILE* open() const {
    auto* o = entry_ ? static_cast<FM_OPEN_FILE*>(entry_->open) : nullptr;
    return o && o->open_count > 0 ? o : nullptr;
  }
  // Reads the definition's fields (kept until the end of the call).
  bool read_def() {
    if (read_) return true;
    read_ = ctl_vec().file_def_read(def_, 1, 0, &g_->ctl_stack()) != 0;
    if (read_ && def_->fields) dsrc_def_name_fields(def_->fields, def_->field_count, reinterpret_cast<char*>(&def_->names_given), true);
    return read_;
  }
  FM_CTX& fm() const { return g_->fm; }

 private:
  GCTX* g_;
  bool pushed_ = false;
  bool read_ = false;
  RT_FILE_ENTRY* entry_ = nullptr;
  DSRC_DEF* def_ = nullptr;
  int32_t number_ = 0;
  std::string phys_;
};

bool table_exists(DSRC_AT& at) { return fm_table_check(at.fm(), at.def(), at.phys().c_str()) == 0; }

// The record count of a data source: from its open record, else from a
// short open of the table; -1 when it cannot be had.
int32_t record_count(DSRC_AT& at) {
  int32_t count = 0;
  if (FM_OPEN_FILE* o = at.open()) return fm_loop::fm_table_info(at.fm(), o, &count) == 0 ? count : 0;
  if (!at.read_def() || !table_exists(at)) return 0;
  FM_OPEN_FILE ofr{};
  ofr.def = at.def();
  ofr.slot = -1;
  if (fm_file_open(at.fm(), &ofr, at.phys().c_str(), 'R', 'W', 'N') != 0) return 0;
  if (fm_loop::fm_table_info(at.fm(), &ofr, &count) != 0) count = 0;
  fm_file_close(at.fm(), &ofr);
  return count;
}

void body_dbexist(EXP_CTX& ctx, int32_t) {
  DSRC_AT at(ctx, builtin_arg_int(ctx, 1), builtin_arg_string(ctx, 2));
  if (!at.found()) {
    ctx.ret_logical(false);
    return;
  }
  if (at.open()) {
    ctx.ret_logical(true);
    return;
  }
  ctx.ret_logical(at.read_def() && table_exists(at));
}

void body_dbrecs(EXP_CTX& ctx, int32_t) {
  DSRC_AT at(ctx, builtin_arg_int(ctx, 1), builtin_arg_string(ctx, 2));
  ctx.ret_int(at.found() ? record_count(at) : 0);
}

void body_dbsize(EXP_CTX& ctx, int32_t) {
  DSRC_AT at(ctx, builtin_arg_int(ctx, 1), builtin_arg_string(ctx, 2));
  if (!at.found()) {
    ctx.ret_int(0);
    return;
  }
  const int64_t size = int64_t{record_count(at)} * at.def()->rec_len;
  NUM_TYPE n;
  ctx.num().from_int64(n, static_cast<uint32_t>(static_cast<uint64_t>(size)), static_cast<int32_t>(size >> 32));
  EXP_CELL& c = *ctx.cur_cell;
  c.type = 'N';
  c.num() = n;
}

void body_dbdel(EXP_CTX& ctx, int32_t) {
  DSRC_AT at(ctx, builtin_arg_int(ctx, 1), builtin_arg_string(ctx, 2));
  if (!at.found() || at.open() || !at.read_def() || !table_exists(at)) {
    ctx.ret_logical(false);
    return;
  }
  ctx.ret_logical(fm_file_delete(at.fm(), at.def(), at.phys().c_str()) == 0);
}

void body_dbname(EXP_CTX& ctx, int32_t) {
  DSRC_AT at(ctx, builtin_arg_int(ctx, 1), std::string());
  ctx.ret_alpha(at.phys().data(), static_cast<int32_t>(at.phys().size()));
}

void body_dberr(EXP_CTX& ctx, int32_t) {
  std::string name = trimmed(builtin_arg_string(ctx, 1));
  if (name.size() > NAME_MAX_LEN) name.resize(NAME_MAX_LEN);
  char text[DSRC_TEXT_ROOM + 1] = {};
  int32_t native = 0;
  if (!ctx.owner || name.empty() || dbms_error_text(ctx.owner->fm, name.c_str(), text, &native, 0) != 0) {
    ctx.ret_alpha("", 0);
    return;
  }
  const std::string t = trimmed(std::string(text, strnlen(text, DSRC_TEXT_ROOM)));
  ctx.ret_alpha(t.data(), static_cast<int32_t>(t.size()));
}

}  // namespace

bool dsrc_table_name_ok(const std::string& name) { return dsrc_identifier_ok(trimmed(name)); }

void builtins_dsrc_register() {
  func_body_set(OP_DBEXIST, body_dbexist);
  func_body_set(OP_DBSIZE, body_dbsize);
  func_body_set(OP_DBRECS, body_dbrecs);
  func_body_set(OP_DBDEL, body_dbdel);
  func_body_set(OP_DBNAME, body_dbname);
  func_body_set(OP_DBERR, body_dberr);
}
