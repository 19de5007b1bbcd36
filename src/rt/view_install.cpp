// The task instance's data view over the loaded task definition and the
// data layer (see view_install.h).
#include "rt/view_install.h"

#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "base/core/byte_codec.h"
#include "base/hooks/const_access.h"
#include "base/hooks/flwmtr.h"
#include "base/core/memory.h"
#include "expr/exp_code.h"
#include "expr/exp_ctx.h"
#include "expr/func_tab.h"
#include "fm/ctx/datafile.h"
#include "fm/ctx/dbms_start.h"
#include "fm/fm_services.h"
#include "fm/gw/dbms_table.h"
#include "fm/gw/driver_locate.h"
#include "fm/cycle/table_ops.h"
#include "fm/resident/resident.h"
#include "settings/db_sections.h"
#include "repository/task/task_def.h"
#include "repository/task/task_vars.h"
#include "rt/cycle/record_cycle.h"
#include "rt/dispatch/dispatch_services.h"
#include "rt/dispatch/rt_event.h"
#include "rt/view/sort_table.h"
#include "rt/view/task_sort.h"
#include "rt/sort_install.h"
#include "rt/event/msg_sink.h"
#include "rt/task/call_args.h"
#include "rt/ops/op_loop.h"
#include "rt/run/gctx.h"
#include "rt/run/run_services.h"
#include "rt/sql_install.h"
#include "rt/inst/task_crit.h"
#include "rt/task/task_inst.h"
#include "rt/inst/crit_view.h"
#include "rt/view/field_change.h"
#include "rt/view/link_read.h"
#include "rt/view/link_write.h"
#include "rt/view/pos_cache.h"
#include "rt/view/propagate.h"
#include "rt/view/task_view.h"
#include "rt/view/verify.h"
#include "rt/view/view_hold.h"
#include "settings/env_keys.h"
#include "settings/ini/ini_file.h"
#include "rt/task_life.h"

namespace {

// A table's cache letter in the task's table list: 'Y' when its file's
// default cache letter asks for a record cache, else 'N'.
char table_cache_letter(const FM_OPEN_FILE* file) {
  return file && file->def && dsrc_cache_letter(file->def->option_letter) == 'D' ? 'Y' : 'N';
}

// The evaluator of a task's expressions as its view asks it: the context's
// evaluator at the task's level (the current one while the view works).
class RT_VIEW_EVAL : public VIEW_EVAL {
 public:
  RT_VIEW_EVAL(GCTX* ctx, const TASK_DEF* def) : ctx_(ctx), def_(def) {}
  // The evaluator of another view (its context and task): it keeps nothing else.
  void rebind(GCTX* ctx, const TASK_DEF* def) {
    ctx_ = ctx;
    def_ = def;
  }
  bool value(int32_t n, const FLD_DEF* field, uint8_t* out, int32_t size, int* is_null) override {
    if (!field || !out) return false;
    uint8_t null_flag = 0;
    EXP_VAR v{};
    v.attr = field->attribute;
    v.length = size;
    v.decimals = field->dec;
    v.field_style = field->field_style;
    v.value = out;
    v.null_flag = &null_flag;
    const char type = ctx_->evaluator.eval_into_field(n, 'N', v);
    *is_null = null_flag ? 1 : 0;
    return type != 0 || null_flag;
  }
  int logical(int32_t n) override { return ctx_->evaluator.eval_logical(n, 1); }
  int32_t number(int32_t n) override { return ctx_->evaluator.eval_number(n, 'N'); }
  std::string text(int32_t n) override {
    int32_t length = 0, is_null = 0;
    void* buffer = nullptr;
    ctx_->evaluator.eval_expr(n, 0, &length, &buffer, 'Q', &is_null, 'A', nullptr);
    std::string s =
        buffer && length > 0 ? std::string(static_cast<const char*>(buffer), static_cast<std::size_t>(length)) : std::string();
    mem_release(buffer);
    return s;
  }
  bool is_cndrange(int32_t n) override {
    const uint8_t* code = code_of(n);
    return code && exp_opcode_at(code) == EXP_OP_CNDRANGE;
  }
  bool cndrange_is_off(int32_t n) override { return is_cndrange(n) && ctx_->evaluator.cndrange_is_off(n) != 0; }
  // The code is one variable of the task itself (level 0): opcode, level
  // and index, nothing else.
  bool field_ref(int32_t n, int32_t* field) override {
    int32_t length = 0;
    const uint8_t* code = code_of(n, &length);
    if (!code || length != 6 || exp_opcode_at(code) != EXP_OP_VAR || bytes::get_be16(code + 2) != 0) return false;
    const int32_t index = bytes::get_be16(code + 4);
    if (index < 1 || index > def_->count(TT_FIELDS)) return false;
    *field = index - 1;
    return true;
  }
  bool fixed(int32_t n) override {
    int32_t length = 0;
    const uint8_t* code = code_of(n, &length);
    if (!code || !exp_code_validate(code, length)) return false;
    int32_t pos = 0;
    while (pos < length) {
      const uint32_t op = exp_opcode_at(code + pos);
      pos += 2;
      switch (op) {
        case EXP_OP_ALPHA: case EXP_OP_ALPHA_W1: case EXP_OP_NUM: case EXP_OP_DATE: case EXP_OP_TIME:
        case EXP_OP_LOGICAL: case EXP_OP_ALPHA_LONG: {
          const int32_t size = exp_operand_size(op, code + pos, length - pos);
          if (size < 0) return false;
          pos += size;
          continue;
        }
        default:
          break;
      }
      // The operators from addition to the trims: their value is their
      // arguments'.
      if (op < EXP_OP_ADD || op > EXP_OP_RTRIM) return false;
      if (func_tab[op].argc < 0) ++pos;  // the count byte
    }
    return pos == length;
  }

 private:
  // The code of expression n in the definition's pool (its length into
  // *length); null outside it.
  const uint8_t* code_of(int32_t n, int32_t* length_out = nullptr) const {
    const uint8_t* e = def_->entry(TT_EXPRS, n - 1);
    if (!e) return nullptr;
    const int32_t length = ent_word(e, 4), offset = ent_word(e, 8);
    const std::vector<uint8_t>& pool = def_->tab[TT_CODE_POOL];
    if (length < 2 || offset < 1 || static_cast<std::size_t>(offset - 1 + length) > pool.size()) return nullptr;
    if (length_out) *length_out = length;
    return pool.data() + offset - 1;
  }
  GCTX* ctx_;
  const TASK_DEF* def_;
};

VIEW_HOLD* hold_of(const RT_TASK* rt) { return view_hold_of(rt); }

RT_TASK* current_rt(GCTX* ctx) { return ctx ? ctx->tree.cur.rt : nullptr; }

// A data file's close by a task: the data layer's, and the last close of
// a resident copy counts its user off.
void data_file_close(FM_CTX& fm, FM_OPEN_FILE* file) {
  fm_datafile_close(fm, file);
  if (file->resident && file->open_count == 0)
    if (RESIDENT_MANAGER* m = resident_manager()) m->resident_unuse(file);
}

// The hold a released view left on this thread: its lists' room serves
// the next view's hold, which starts as a new one.
thread_local std::unique_ptr<VIEW_HOLD> t_hold_room;

std::unique_ptr<VIEW_HOLD> hold_new() {
  if (t_hold_room) return std::move(t_hold_room);
  return std::make_unique<VIEW_HOLD>();
}

// A released view's hold (its cursors released, its files closed) made a
// new one in its room and kept, or freed when the thread keeps one.
void hold_room_keep(VIEW_HOLD* released) {
  std::unique_ptr<VIEW_HOLD> h(released);
  if (t_hold_room) return;
  if (h->view) h->view->ranges_room_give(h->ranges_room);
  h->view.reset();
  // The runtime's evaluator stays for the next view, which rebinds it.
  if (h->eval && typeid(*h->eval) != typeid(RT_VIEW_EVAL)) h->eval.reset();
  view_def_clear(h->def);
  h->virt = FM_OPEN_FILE{};
  LINK_WRITE_STATE writes;
  writes.stored.swap(h->writes.stored);
  writes.enabled.swap(h->writes.enabled);
  writes.read.swap(h->writes.read);
  writes.left_changed.swap(h->writes.left_changed);
  writes.left.swap(h->writes.left);
  writes.stored.clear();
  writes.enabled.clear();
  writes.left_changed.clear();
  // The copies stay, emptied: the view's start sizes them (link_write_init).
  for (std::vector<LINK_WRITE_STATE::COPY>* list : {&writes.read, &writes.left})
    for (LINK_WRITE_STATE::COPY& k : *list) {
      k.values.clear();
      k.status.clear();
    }
  h->writes = std::move(writes);
  // The records as read stay, emptied, as room for the next view's.
  VERIFY_STATE verify;
  verify.first.swap(h->verify.first);
  verify.spare.swap(h->verify.spare);
  for (VERIFY_STATE::COPY& k : verify.first) {
    k.values.clear();
    k.status.clear();
    verify.spare.push_back(std::move(k));
  }
  verify.first.clear();
  h->verify = std::move(verify);
  h->retained = false;
  h->kept = false;
  h->held.clear();
  t_hold_room = std::move(h);
}

void view_release(RT_TASK* rt) {
  VIEW_HOLD* h = hold_of(rt);
  if (!h) return;
  rt->views = nullptr;
  rt->view_count = 0;
  if (h->view) {
    if (!h->kept) view_records_unhook(*rt, *h->view);
    h->view->view_crsrs_undefine();
    h->view->view_crsrs_release('n');
    // The data files a retained view held for its cursors close after them.
    for (const VIEW_HOLD::HELD_FILE& f : h->held) data_file_close(*h->view->fm, f.file);
  }
  hold_room_keep(h);
}

// The reuse letter of a task's cursors: 'r' for the kept runtime record of
// a resident task (its cursors stay opened between its calls), 'n' for any
// other; a direct-SQL task's result and a task that sorts (its cursors
// read the sort's tables) make theirs anew at each call.
char view_reuse_letter(const RT_TASK* rt, const TASK_DEF* def, const SQL_VIEW_SOURCE* sql) {
  return rt && rt->res_mode == 'r' && !sql && def && def->count(TT_SEGMENTS) == 0 ? 'r' : 'n';
}

// The close of a task's view: a retained runtime record keeps the cursors
// its release leaves opened (and the hold they hang from), any other view
// is released.
void view_close(RT_TASK* rt) {
  VIEW_HOLD* h = hold_of(rt);
  if (!h || h->kept) return;
  TASK_VIEW* v = h->view.get();
  if (!v || !h->retained) {
    view_release(rt);
    return;
  }
  view_records_unhook(*rt, *v);
  v->view_crsrs_undefine();
  v->view_crsrs_release('r');
  if (!v->cursors_kept()) {
    view_release(rt);
    return;
  }
  h->kept = true;
}

// The main cursor of a direct-SQL task's view, over the result: a batch
// task's reads the statement (each open runs it with its parameters), a
// scrolling task's the result table; opened for record access here, as
// the view leaves a result's main cursor to its owner.
bool sql_main_open(TASK_VIEW& v, const SQL_VIEW_SOURCE& sql) {
  v.main = new MAIN_VIEW;
  v.main->release_on_close = 1;
  VAL_BUF::setup(&v.main->position, VAL_BUF_INLINE);
  v.main->position.is_null = 1;
  v.key = v.def->key;
  v.crsr_build(&v.main->main, 0, sql.file, 0);
  VIEW_CRSR* m = v.main->main;
  m->rec.sql_holder = sql.text;
  m->rec.sql_cond = sql.params;
  // No record cache: the view keeps none for a result's cursor (it would
  // outlive the cursor).
  m->rec.cache_handle = -1;
  if ((v.open_code = v.fm->fm_exec('p', &m->rec, 0)) != 0) {
    v.open_failed = m->rec.open_table ? m->rec.open_table->def : nullptr;
    return false;
  }
  m->table_open = 1;
  return true;
}

// What a view that failed to open met: the data layer's code and the data
// source it failed on.
struct VIEW_OPEN_FAILURE {
  int32_t code = 0;
  const DSRC_DEF* source = nullptr;
};

// A task without a main file that needs a view: one with links or with a
// column's initial value.
bool no_main_viewed(const TASK_DEF& def) {
  if (def.count(TT_LINKS) > 0) return true;
  for (int32_t i = 0; i < def.count(TT_FIELDS); ++i)
    if (ent_word(def.entry(TT_FIELDS, i), TF_INIT_EXPR_AT) > 0) return true;
  return false;
}

// The per-call start of a view's cursors: the task's transaction letter,
// mode and argument count, the links' success fields, the cursors prepared
// (a retained runtime record's with its reuse letter, 'r'), opened and
// defined, the field records hooked into the view's records. False when
// the view did not open (failure says why; its cursors are released).
bool view_cursors_start(TASK_DEF* def, RT_TASK* rt, VIEW_HOLD& h, const SQL_VIEW_SOURCE* sql,
                        VIEW_OPEN_FAILURE& failure) {
  TASK_VIEW& v = *h.view;
  v.trans_letter = rt->trans_mode ? rt->trans_mode : 'W';
  v.mode = rt->mode ? rt->mode : 'M';
  v.call_arg_count = rt->call_args ? rt->call_args->count_get() : 0;
  // Each link's success field: a field of the task itself (level 0).
  for (int32_t l = 0; l < def->count(TT_LINKS) && l < 32; ++l) {
    const uint8_t* e = def->entry(TT_LINKS, l);
    const int32_t level = ent_word(e, LK_LEVEL_AT), field = ent_word(e, LK_FIELD_AT);
    v.link_reads.success[l] = level == 0 && field >= 1 && field <= def->count(TT_FIELDS) ? field - 1 : -1;
  }
  bool opened = !sql || sql_main_open(v, *sql);
  if (opened) {
    h.retained = view_reuse_letter(rt, def, sql) == 'r';
    v.view_cursors_prepare(h.retained ? 'r' : 'n');
    v.view_segs_build(0);
    v.view_cache_words_set(1);
    opened = v.view_open(0) != 0;
  }
  if (!opened) {
    failure.code = v.open_code;
    failure.source = v.open_failed;
    v.view_crsrs_release('n');
    return false;
  }
  v.view_crsrs_define();
  link_write_init(v, h.writes);
  view_records_hook(*rt, v);
  if (TASK_CRIT* c = task_crit(rt)) crit_from_view(*c, v);
  return true;
}

// The view of the current task, started over the data files its instance
// opened: 1 ready (or a task without a main data source), 0 failed.
int32_t view_attach(GCTX* ctx, TASK_DEF* def, RT_TASK* rt, VIEW_OPEN_FAILURE& failure) {
  TASK_INST* inst = task_inst_of(rt);
  // A direct-SQL task reads its result set as its main source.
  const SQL_VIEW_SOURCE* sql = task_sql_source(rt);
  if (!inst || !def || !def->hdr) return 1;
  // A task without a main file has a view when it has links or columns
  // with initial values: each of its records reads the links and
  // evaluates the values. A statement without result columns has none.
  const bool main = def->hdr->main_ref().obj > 0;
  if (!sql && main && inst->files.empty()) return 1;
  if (!sql && !main && (!no_main_viewed(*def) || (def->flags() & TASK_FLAG_SQL))) return 1;
  std::unique_ptr<VIEW_HOLD> h = hold_new();
  std::vector<const DSRC_DEF*> link_files;
  for (std::size_t i = 1; i < inst->files.size(); ++i) {
    const auto* f = static_cast<const FM_OPEN_FILE*>(inst->files[i].handle);
    link_files.push_back(f ? f->def : nullptr);
  }
  view_def_from_task(*def, link_files, h->def);
  VIEW_DEF& d = h->def;
  const TASK_SPEC& spec = *inst->spec;
  view_links_as_opened(spec, d);
  // The task's lock letter: when its records are locked and verified.
  d.lock_letter = spec.locking;
  h->verify.lock_letter = spec.locking;
  if (sql) {
    // Result column i is column i + 1 of the result; the rows are read only.
    d.header_flags |= TASK_HDR_SQL_RESULT;
    d.main_ref = 1;
    d.main_table = sql->file;
    d.key = sql->keyed ? 1 : 0;
    for (std::size_t i = 0; i < sql->fields.size(); ++i) {
      const int32_t f = sql->fields[i];
      if (f < 0 || static_cast<std::size_t>(f) >= d.fields.size()) continue;
      VIEW_FIELD& vf = d.fields[static_cast<std::size_t>(f)];
      vf.kind = 'R';
      vf.source = 0;
      vf.column = static_cast<int32_t>(i) + 1;
    }
    d.tables.push_back(VIEW_TABLE{d.main_ref, 'R', 'N', 'N', 'W'});
  } else {
    const char access = spec.sources.empty() ? 'R' : spec.sources[0].letters[0];
    d.main_table = main ? static_cast<FM_OPEN_FILE*>(inst->files[0].handle) : nullptr;
    d.tables.push_back(VIEW_TABLE{d.main_ref, access == 'R' ? 'R' : 'W', 'N', table_cache_letter(d.main_table), 'W'});
  }
  for (std::size_t l = 0; l < d.links.size(); ++l) {
    VIEW_LINK& lk = d.links[l];
    lk.table = l + 1 < inst->files.size() ? static_cast<FM_OPEN_FILE*>(inst->files[l + 1].handle) : nullptr;
    const char link_access = l + 1 < spec.sources.size() ? spec.sources[l + 1].letters[0] : 'R';
    d.tables.push_back(VIEW_TABLE{lk.table_ref, link_access == 'W' ? 'W' : 'R', 'N', table_cache_letter(lk.table), 'W'});
  }
  if (def->own) {
    h->virt.def = def->own;
    h->virt.slot = -1;
    d.virtual_table = &h->virt;
  }
  // A hold from the room keeps only the runtime's evaluator (hold_room_keep).
  if (h->eval) static_cast<RT_VIEW_EVAL&>(*h->eval).rebind(ctx, def);
  else h->eval = std::make_unique<RT_VIEW_EVAL>(ctx, def);
  h->view = std::make_unique<TASK_VIEW>(&h->def, h->eval.get(), &ctx->fm, &h->ranges_room);
  TASK_VIEW& v = *h->view;
  // A joined link located by what is neither a plain field of the main
  // record or of another joined link nor one value for the whole scan
  // (a criterion of its member) would join every row of its table: it is
  // read by itself (an inner link still drops the record it finds nothing
  // for).
  for (bool again = true; again;) {
    again = false;
    for (std::size_t l = 0; l < d.links.size(); ++l) {
      VIEW_LINK& lk = d.links[l];
      if (!d.joins(static_cast<int32_t>(l))) continue;
      if (!lk.key_locates.empty()) lk.alone = again = true;
      for (int32_t f = lk.first_field; f < lk.first_field + lk.field_count && !lk.alone; ++f) {
        const VIEW_FIELD& vf = d.fields[static_cast<std::size_t>(f)];
        if (vf.kind == 'R' && (vf.locate_from || vf.locate_to) && !v.join_cond_field_ok(f) && !v.join_crit_field_ok(f))
          lk.alone = again = true;
      }
    }
  }
  if (!view_cursors_start(def, rt, *h, sql, failure)) return 0;
  rt->views = h.release();
  rt->view_count = 1;
  return 1;
}

// A retained runtime record's view taken again by its next call: a new
// view of the kept definition over the kept cursors, which the call
// prepares, opens and defines as far as they are not opened yet.
int32_t view_reattach(GCTX* ctx, TASK_DEF* def, RT_TASK* rt, VIEW_OPEN_FAILURE& failure) {
  VIEW_HOLD* h = hold_of(rt);
  auto fresh = std::make_unique<TASK_VIEW>(&h->def, h->eval.get(), &ctx->fm);
  fresh->cursors_take(*h->view);
  h->view = std::move(fresh);
  h->kept = false;
  h->writes = LINK_WRITE_STATE{};
  h->verify = VERIFY_STATE{};
  h->verify.lock_letter = h->def.lock_letter;
  rt->views = h;
  rt->view_count = 1;
  if (view_cursors_start(def, rt, *h, nullptr, failure)) return 1;
  rt->views = nullptr;
  rt->view_count = 0;
  delete h;
  return 0;
}

// A data file that cannot be opened: one line through the context's
// message sink (in background mode: standard error); a request the
// context serves fails with it, as with a database error.
__attribute__((format(printf, 2, 3))) void open_failure(GCTX* ctx, const char* format, ...) {
  char text[MSG_TEXT_ROOM - 20];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  ctx->msgs.show_text(-1, text, static_cast<int32_t>(std::strlen(text)), 0, 0);
  if (ctx->is_app_server()) fm_server_services().server_output(ctx, text);
}

// DBMS number (1-based) has no gateway loaded.
void gateway_failure(GCTX* ctx, int32_t number) {
  char key[16], module[1024];
  bool bits16 = false;
  gw_key(DRIVER_DBMS, number, key);
  gw_name_lookup(key, module, &bits16);
  open_failure(ctx, "the gateway of DBMS %d (%s = %s in section QUARN_GATEWAYS) cannot be loaded from %s (GatewayFolder)",
               static_cast<int>(number), key, *module ? module : "(none)", gw_folder().c_str());
}

}  // namespace

void task_spec_sources(CTL_STACK& context, const TASK_DEF& def, TASK_SPEC& spec) {
  spec.sources.clear();
  if (!def.hdr) return;
  const bool main = def.hdr->main_ref().obj > 0;
  if (!main && def.count(TT_LINKS) == 0) return;
  const bool read_only = def.hdr->word(TASK_HDR::OPEN_AT) == 'R';
  const DSRC_DEF* main_file = main ? task_ref_file(context, def.hdr->main_ref()) : nullptr;
  auto add = [&](COMP_REF ref, bool reads) {
    TASK_SPEC_SOURCE s;
    s.ref = ref;
    s.letters[0] = reads ? 'R' : 'W';
    s.letters[1] = 'W';
    s.letters[2] = 'N';
    if (DSRC_DEF* d = task_ref_file(context, ref)) {
      char buf[513];
      int32_t n = 0;
      dsrc_def_text_cbuf(buf, d, 0, DSRC_TEXT_PHYS, &n);
      s.default_name.assign(buf, static_cast<std::size_t>(std::max<int32_t>(n, 0)));
      while (!s.default_name.empty() && s.default_name.back() == ' ') s.default_name.pop_back();
      s.dbms = d->dbms;
      s.record_size = d->rec_len;
    }
    s.app_index = context.top();
    spec.sources.push_back(s);
  };
  // Without a main file the links keep their places after the main's.
  if (main) {
    add(def.hdr->main_ref(), read_only);
  } else {
    TASK_SPEC_SOURCE none;
    none.none = true;
    none.app_index = context.top();
    spec.sources.push_back(none);
  }
  for (int32_t l = 0; l < def.count(TT_LINKS); ++l) {
    const uint8_t* e = def.entry(TT_LINKS, l);
    // A link that may create its record ('W', 'A') writes its file, and so
    // does a joined or outer link ('J', 'O'), whose stored fields are
    // written back to the record it found; a read-only task writes none.
    const char kind = link_kind_opened(static_cast<char>(e[LK_KIND_AT]), main_file);
    if (static_cast<std::size_t>(l) < spec.links.size()) spec.links[static_cast<std::size_t>(l)].join = kind;
    add(COMP_REF{ent_word(e, LK_REF_AT), ent_word(e, LK_REF_AT + 4)},
        read_only || (kind != 'W' && kind != 'A' && kind != 'J' && kind != 'O'));
  }
}

char link_kind_opened(char kind, const DSRC_DEF* main_file) {
  // A DBMS driven through interface B keeps record-oriented files: the data
  // layer reports it ISAM-kind.
  const bool records = main_file && dbms_loaded(main_file->dbms) && dbms_is_b(dbms_entry(main_file->dbms));
  return kind == 'O' && records ? 'R' : kind;
}

void view_links_as_opened(const TASK_SPEC& spec, VIEW_DEF& d) {
  for (std::size_t l = 0; l < d.links.size() && l < spec.links.size(); ++l)
    if (d.links[l].kind == 'O' && spec.links[l].join == 'R') d.links[l].kind = 'R';
}

void view_def_from_task(const TASK_DEF& def, const std::vector<const DSRC_DEF*>& link_files, VIEW_DEF& d) {
  view_def_clear(d);
  d.task_kind = def.kind() == 'O' || def.kind() == 'R' ? def.kind() : 'B';
  d.main_ref = def.hdr && def.hdr->main_ref().obj > 0 ? 1 : 0;
  d.key = def.hdr ? std::max<int32_t>(def.hdr->word(TASK_HDR::MAIN_KEY_AT), 0) : 0;
  d.sql_cond_expr = def.hdr ? std::max<int32_t>(def.hdr->word(TASK_HDR::SQL_COND_AT), 0) : 0;
  d.cache_letter = view_cache_letter(def.hdr ? def.hdr->bytes[TASK_HDR_CACHE_LETTER_AT] : 0,
                                     def.main_file ? def.main_file->option_letter : 0);
  const int32_t fields = def.count(TT_FIELDS);
  for (int32_t i = 0; i < fields; ++i) {
    const uint8_t* e = def.entry(TT_FIELDS, i);
    VIEW_FIELD f;
    f.kind = e[TF_KIND_AT] == 'R' ? 'R' : 'V';
    f.source = f.kind == 'R' ? ent_word(e, TF_LINK_AT) : 0;
    f.column = ent_word(e, TF_FILE_FIELD_AT);
    f.init = ent_word(e, TF_INIT_EXPR_AT);
    // The field's own range (the range table holds the display items').
    f.range_from = ent_word(e, TF_RANGE_FROM_AT);
    f.range_to = ent_word(e, TF_RANGE_TO_AT);
    d.fields.push_back(f);
  }
  // Links: their fields, key and locate expressions (one per key segment,
  // on the link's field of that segment).
  for (int32_t l = 0; l < def.count(TT_LINKS); ++l) {
    const uint8_t* e = def.entry(TT_LINKS, l);
    VIEW_LINK lk;
    lk.kind = static_cast<char>(e[LK_KIND_AT]);
    lk.key = ent_word(e, LK_KEY_AT);
    lk.table_ref = l + 2;
    // The condition: an expression of the task, the value Yes (or none)
    // or another value, which never holds; so does an expression the task
    // lacks.
    const int32_t cond = ent_word(e, LK_COND_AT);
    if (cond < 0 && cond >= -def.count(TT_EXPRS))
      lk.cond_expr = -cond;
    else
      lk.never = cond != 0 && cond != 'Y';
    lk.cond_letter = e[LK_COND_WHEN_AT] == 'R' ? 'R' : 'T';
    int32_t first = -1, last = -1;
    for (int32_t i = 0; i < fields; ++i)
      if (d.fields[static_cast<std::size_t>(i)].kind == 'R' && d.fields[static_cast<std::size_t>(i)].source == l + 1) {
        if (first < 0) first = i;
        last = i;
      }
    lk.first_field = first < 0 ? 0 : first;
    lk.field_count = first < 0 ? 0 : last - first + 1;
    d.links.push_back(lk);
  }
  for (int32_t x = 0; x < def.count(TT_TWELVES_B); ++x) {
    const uint8_t* e = def.entry(TT_TWELVES_B, x);
    const int32_t l = ent_word(e, 0) - 1, seg = ent_word(e, 4), expr = ent_word(e, 8);
    if (l < 0 || l >= static_cast<int32_t>(d.links.size()) || static_cast<std::size_t>(l) >= link_files.size()) continue;
    VIEW_LINK& lk = d.links[static_cast<std::size_t>(l)];
    // The segment's field of the link's file, and the link's field of it
    // (none: the link's cursor bounds the segment itself).
    const DSRC_DEF* file = link_files[static_cast<std::size_t>(l)];
    if (!file || lk.key < 1 || lk.key > file->key_count) continue;
    const KEY_DEF& key = file->keys[lk.key - 1];
    if (seg < 1 || seg > key.seg_count || key.first_seg + seg - 1 >= file->seg_count) continue;
    const int32_t column = file->segs[key.first_seg + seg - 1].field + 1;
    bool placed = false;
    for (int32_t i = lk.first_field; i < lk.first_field + lk.field_count; ++i) {
      VIEW_FIELD& f = d.fields[static_cast<std::size_t>(i)];
      if (f.kind == 'R' && f.source == l + 1 && f.column == column) {
        f.locate_from = f.locate_to = expr;
        placed = true;
        break;
      }
    }
    if (!placed) lk.key_locates.emplace_back(column - 1, expr);
  }
  // The record-main steps: the fields in order, each link's step before
  // its first field.
  for (int32_t i = 0; i < fields; ++i) {
    for (std::size_t l = 0; l < d.links.size(); ++l)
      if (d.links[l].field_count > 0 && d.links[l].first_field == i) d.steps.push_back(VIEW_STEP{3, static_cast<int32_t>(l)});
    d.steps.push_back(VIEW_STEP{1, i});
  }
}

void task_view_release(RT_TASK* rt) { view_release(rt); }

// A data file of the task opened through the context's file table.
void* task_file_open(GCTX* ctx, const TASK_SPEC_SOURCE& src, const char* name, char access, char share, char mode,
                     bool* created) {
  if (!ctx) return nullptr;
  RT_FILE_ENTRY* e = nullptr;
  try {
    e = &ctx->rt.file_entry_by_ref(src.ref);
  } catch (const RT_FILE_TABLE::ILLEGAL_BOUNDERY&) {
    return nullptr;
  }
  if (!e->def) return nullptr;
  auto* file = static_cast<FM_OPEN_FILE*>(e->open);
  if (!file) {
    file = new FM_OPEN_FILE{};
    file->def = e->def;
    file->slot = -1;
    e->open = file;
  }
  // A file the task's retained view held open is taken again as it was
  // opened; a source opened otherwise this time (another name or letters)
  // gives the view up, with the files it held.
  RT_TASK* rt = current_rt(ctx);
  if (VIEW_HOLD* h = hold_of(rt); h && h->kept) {
    const std::string wanted = name ? name : "";
    for (std::size_t i = 0; i < h->held.size(); ++i) {
      const VIEW_HOLD::HELD_FILE& f = h->held[i];
      if (f.file != file || f.name != wanted || f.access != access || f.share != share || f.mode != mode) continue;
      h->held.erase(h->held.begin() + static_cast<std::ptrdiff_t>(i));
      if (created) *created = false;
      return file;
    }
    view_release(rt);
  }
  // The file's DBMS is its database's: the settings choose where the
  // application's data lives.
  char file_name[513];
  char database[513];
  const auto names = [&] {
    dsrc_def_text_cbuf(file_name, e->def, 0, DSRC_TEXT_NAME, nullptr);
    dsrc_def_text_cbuf(database, e->def, 0, DSRC_TEXT_DATABASE, nullptr);
  };
  uint8_t dbms = 0;
  const char* location = db_location_kept(ctx->fm, e->def, &dbms);
  if (!location) {
    names();
    // A line whose DBMS has no gateway is not taken into the databases.
    // The settings' lines are let go after start-up: opened again here.
    char line[512] = {};
    ini_lock();
    ini_open(0);
    const int32_t n = ini_read("QUARN_DATABASES", database, line, static_cast<int32_t>(sizeof line) - 1);
    ini_close();
    ini_unlock();
    const int dbms_number = n > 0 ? std::atoi(line) : 0;
    if (dbms_number > 0)
      gateway_failure(ctx, dbms_number);
    else
      open_failure(ctx, "the database \"%s\" of data file \"%s\" is not in section QUARN_DATABASES", database,
                   file_name);
    return nullptr;
  }
  // The definition is the application's, shared by the contexts that run
  // it: written only when it changes, so that contexts opening the same
  // file do not write it under each other's reads.
  if (e->def->dbms != dbms) e->def->dbms = dbms;
  // A database kept in a file (no connection keywords) must exist: the
  // embedded database would otherwise start an empty one. One that a
  // file of the context has open now is in use.
  if (*location && !std::strchr(location, '=') && !db_location_open(ctx->fm, dbms, location) &&
      ::access(location, F_OK) != 0) {
    names();
    open_failure(ctx, "the database \"%s\" (section QUARN_DATABASES) names the file %s, which does not exist",
                 database, location);
    return nullptr;
  }
  const bool own_name = name && *name && src.default_name != name;
  // A resident data source (access letter 'D') is read from its copy
  // in the internal database, loaded on its first open; the copy is
  // read only.
  if (e->def->access_letter == 'D' && !file->resident && file->open_count == 0) {
    if (RESIDENT_MANAGER* m = resident_manager()) {
      // The copy is known by the table's name as the data-source
      // built-ins build it.
      const std::string key = resident_file_key(e->def, src.ref.obj, own_name ? name : nullptr);
      try {
        m->resident_use(key.c_str(), file, ctx->fm);
      } catch (int32_t) {
        names();
        // Message 148 with the table's name.
        ctx->msgs.show(148, 1, file_name, static_cast<int32_t>(std::strlen(file_name)), 0, 0, 0);
        return nullptr;
      }
    }
  }
  const int32_t status = file->resident
                             ? fm_datafile_open(ctx->fm, file, file->resident_name, 'R', 'R', 'N')
                             : fm_datafile_open(ctx->fm, file, own_name ? name : nullptr, access, share, mode);
  if (status == 0) {
    if (created) *created = file->created != 0;
    return file;
  }
  if (status == 1005 || status == 1007 || status == 11) {
    gateway_failure(ctx, e->def->dbms + 1);
  } else {
    names();
    // The database's own text says why (a file that is no database).
    char own[512] = {};
    int32_t native = 0;
    if (status == 1 || dbms_error_text(ctx->fm, database, own, &native, 0) != 0) own[0] = 0;
    if (*own)
      open_failure(ctx, "the data file \"%s\" of database \"%s\" (%s) cannot be opened: %s", file_name, database,
                   location, own);
    else
      open_failure(ctx,
                   status == 1 ? "the data file \"%s\" of database \"%s\" is locked by another program and "
                                 "cannot be opened (status %d)"
                               : "the data file \"%s\" of database \"%s\" cannot be opened (status %d)",
                   file_name, database, static_cast<int>(status));
  }
  return nullptr;
}

void task_file_close(GCTX* ctx, void* handle) {
  // The view reads the task's files: it closes before the first of them.
  RT_TASK* rt = current_rt(ctx);
  view_close(rt);
  if (!ctx || !handle) return;
  auto* file = static_cast<FM_OPEN_FILE*>(handle);
  // The cursors a retained view keeps read the file: it stays open with
  // them, for the next call of the task to take again.
  VIEW_HOLD* h = hold_of(rt);
  const TASK_INST* inst = task_inst_of(rt);
  if (h && h->kept && inst) {
    for (const TASK_FILE& f : inst->files)
      if (f.handle == handle) {
        h->held.push_back(VIEW_HOLD::HELD_FILE{file, f.name, f.access, f.share, f.mode});
        return;
      }
  }
  data_file_close(ctx->fm, file);
}

bool task_view_holds_file(const RT_TASK* rt, const void* file) {
  const VIEW_HOLD* h = hold_of(rt);
  if (!h || !h->kept) return false;
  for (const VIEW_HOLD::HELD_FILE& f : h->held)
    if (f.file == file) return true;
  return false;
}

namespace {

// A view that failed to open for a reason of its data source: the data
// layer's message of the code with the table's name (in the background
// one line and the run's failure).
void view_open_report(GCTX* ctx, const VIEW_OPEN_FAILURE& failure) {
  char name[DSRC_TEXT_ROOM + 1] = {};
  if (failure.source) dsrc_def_text_cbuf(name, failure.source, 0, DSRC_TEXT_NAME, nullptr);
  fm_error_report(ctx->fm, name, failure.code, failure.source);
}

}  // namespace

int32_t task_view_start(GCTX* ctx, int32_t level, int32_t entry) {
  TASK_TREE& tree = ctx->tree;
  const int32_t depth = tree.depth();
  RT_TASK* rt = depth >= 1 ? tree.rt_task_at(depth - 1) : nullptr;
  VIEW_OPEN_FAILURE failure;
  if (!rt) return 1;
  bool reattached = false;
  if (VIEW_HOLD* h = hold_of(rt)) {
    if (!h->kept) return 1;
    // A retained view whose files this call did not all take again is
    // given up; else its cursors serve the call.
    if (!h->held.empty() || !task_inst_of(rt)) {
      view_release(rt);
    } else {
      if (view_reattach(ctx, tree.task_at(depth - 1), rt, failure)) return 1;
      reattached = true;
    }
  }
  if (!reattached && view_attach(ctx, tree.task_at(depth - 1), rt, failure)) return 1;
  // A view that cannot open closes the task (its files with it), after the
  // data layer's report of the failure, which names the table.
  if (failure.code != 0) view_open_report(ctx, failure);
  if (TASK_INST* inst = task_inst_of(rt))
    task_close(ctx, tree, static_cast<int32_t>(inst->files.size()), 1, level, -1, entry);
  return 0;
}

void task_view_closing(GCTX* ctx) {
  // A view still hung (a task whose files were not closed) goes first.
  TASK_TREE& tree = ctx->tree;
  RT_TASK* rt = tree.depth() >= 1 ? tree.rt_task_at(tree.depth() - 1) : nullptr;
  if (rt && !task_inst_of(rt)) view_release(rt);
}
