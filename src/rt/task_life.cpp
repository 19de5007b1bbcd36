// The task instance's preparation, start and close; its data files, I/O
// files, memory-table references and handler index.
#include "rt/task_life.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/core/blob.h"
#include "base/hooks/flwmtr.h"
#include "base/hooks/prof.h"
#include "base/sys/local_clock.h"
#include "base/text/local_lib.h"
#include "base/text/str_hash.h"
#include "fm/gw/dbms_table.h"
#include "settings/env_context.h"
#include "settings/env_record.h"
#include "repository/apps/ctl_app.h"
#include "repository/task/task_def.h"
#include "rt/event/trigger.h"
#include "rt/task/call_args.h"
#include "rt/task/caller_refs.h"
#include "rt/dispatch/rt_event.h"
#include "rt/inst/task_eval.h"
#include "rt/inst/task_params.h"
#include "rt/run/gctx.h"
#include "rt/sql_install.h"
#include "rt/trans/trans.h"
#include "rt/view_install.h"
#include "rt/task/rt_expr_services.h"
#include "rt/inst/task_crit.h"
#include "rt/inst/task_forms.h"
#include "rt/task/task_inst.h"
#include "rt/task/task_tree.h"

namespace {

constexpr uint32_t SQL_FLAG = 0x80000;

bool yes_no(GCTX* ctx, TASK_YESNO v) {
  if (v < 0) return task_eval_yes_no(ctx, -v);
  return v == 'Y';
}

bool background(GCTX*) { return env_globals().background_mode != 0; }

// A transaction of the context's registry: 0 when the id is not registered,
// else its kind (1, 2 or 3), with whether it has begun.
int32_t trans_record(GCTX* ctx, int32_t id, bool* begun) {
  const RT_TRANS_REC* rec = ctx && id ? ctx->rt.trans_registry()->lookup(id) : nullptr;
  if (begun) *begun = rec && rec->active;
  return rec ? rec->kind : 0;
}

void post(GCTX* ctx, int32_t number, const char* text = nullptr) {
  task_message_post(ctx, number, text);
}

std::string upper(std::string t) {
  for (char& c : t) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return t;
}

std::string trim_right(std::string t) {
  while (!t.empty() && (t.back() == ' ' || t.back() == '\0')) t.pop_back();
  return t;
}

RT_TASK* current_rt(TASK_TREE& tree) { return tree.depth() >= 1 ? tree.rt_task_at(tree.depth() - 1) : nullptr; }

// 0 for Sunday to 6 for Saturday, of a date of the Gregorian calendar.
uint16_t day_of_week(int year, int month, int day) {
  static const int shift[12] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  if (month < 1 || month > 12) return 0;
  if (month < 3) --year;
  const int d = (year + year / 4 - year / 100 + year / 400 + shift[month - 1] + day) % 7;
  return static_cast<uint16_t>(d < 0 ? d + 7 : d);
}

// With the activity log on: the task's start time, then its start line
// (the log counts the task's depth from it).
void start_line(RT_TASK& rt) {
  if (!flwmtr_active()) return;
  const plat::LOCAL_TIME t = local_clock_now();
  const int parts[8] = {t.year, t.month, day_of_week(t.year, t.month, t.day), t.day,
                        t.hour, t.minute, t.second, t.millisecond};
  for (int i = 0; i < 8; ++i) rt.start_time[i] = static_cast<uint16_t>(std::clamp(parts[i], 0, 65535));
  flwmtr_event(nullptr, flwmtr_word(1, FLWMTR_START), nullptr);
}

}  // namespace

// ---- open main files and memory tables -----------------------------------

void open_file_register(GCTX* ctx, int32_t rt_id, COMP_REF ref, void* dsrc) {
  task_inst_state(ctx).main_files.push_back({rt_id, ref, dsrc});
}

void open_file_forget(GCTX* ctx, int32_t rt_id, void* dsrc, void** to_free) {
  auto& list = task_inst_state(ctx).main_files;
  auto it = std::find_if(list.begin(), list.end(), [&](const OPEN_MAIN_FILE& e) { return e.rt_id == rt_id; });
  if (it == list.end()) return;
  for (auto& e : list)
    if (&e != &*it && e.dsrc == dsrc) e.dsrc = it->dsrc;
  const bool later = std::any_of(it + 1, list.end(), [&](const OPEN_MAIN_FILE& e) {
    return e.ref.obj == it->ref.obj && e.ref.comp == it->ref.comp;
  });
  if (!later && to_free) *to_free = it->dsrc;
  list.erase(it);
}

namespace {
uint32_t name_hash(const std::string& name) {
  const std::string u = upper(name);
  return str_hash(u.data(), static_cast<int32_t>(u.size()));
}
}  // namespace

bool memtbl_find(GCTX* ctx, const char* name, int32_t* app, int32_t* obj) {
  if (!name) return false;
  const std::string n = name;
  const uint32_t h = name_hash(n);
  const std::string u = upper(n);
  for (const RT_MEMORY_TBL_REF& r : task_inst_state(ctx).memtbls)
    if (r.hash == h && upper(r.name) == u) {
      if (app) *app = r.app;
      if (obj) *obj = r.obj;
      return true;
    }
  return false;
}

void memtbl_clear(GCTX* ctx) {
  auto& v = task_inst_state(ctx).memtbls;
  v.clear();
  v.shrink_to_fit();
}

// ---- data files ------------------------------------------------------------

int32_t files_open(GCTX* ctx, RT_TASK& rt) {
  TASK_INST* inst = task_inst_of(&rt);
  if (!inst) return 0;
  const TASK_SPEC& spec = *inst->spec;
  inst->files.clear();
  int32_t opened = 0;
  PROF_SPAN measured(PROF_FILES_OPEN);
  for (const TASK_SPEC_SOURCE& src : spec.sources) {
    if (src.none) {
      inst->files.push_back({std::string(), 'R', 'W', 'N', nullptr, false});
      ++opened;
      continue;
    }
    // The physical name: fixed, the default one, or the name expression's.
    std::string name;
    if (!src.fixed_name.empty()) {
      name = src.fixed_name;
    } else if (src.name_expr == 0) {
      name = src.default_name;
    } else {
      std::string text;
      if (!task_eval_text(ctx, src.name_expr, &text)) {
        // A failed name expression fails the open; its error never names a file.
        char line[96];
        std::snprintf(line, sizeof line, "name expression %d of data file %d failed", static_cast<int>(src.name_expr),
                      static_cast<int>(opened + 1));
        task_inst_trace(ctx, line);
        return opened;
      }
      if (text.size() > 261) text.resize(261);
      name = task_file_name_translate(trim_right(text));
    }
    char mode = src.letters[2];
    if (src.origin == 'T' && spec.trans_mode != 'P') mode = src.default_origin;
    const ENV_RECORD* env = env_current() ? env_current() : env_main();
    const bool japanese = local_language_letter() == 'J';
    // A record-oriented file stays out of the transactions unless
    // "ISAMTransaction" takes it in: it opens fast.
    if (mode == 'N' && !japanese && dbms_loaded(src.dbms) && dbms_is_b(dbms_entry(src.dbms)) &&
        !(env && env->isam_transaction() != 0))
      mode = 'F';
    char access = src.letters[0], share = src.letters[1];
    // A batch in query mode reads its files unless "AllowUpdateInQuery"
    // lets it write them (the Japanese edition leaves the letters alone).
    const bool update_in_query = env && env->allow_update_in_query() != 0;
    if (src.resident != 'N' || (spec.kind == 'B' && rt.mode == 'E' && !update_in_query && !japanese)) {
      access = 'R';
      share = 'W';
    }
    if (src.fixed_name.empty() && src.dbms == 21 && !memtbl_find(ctx, name.c_str(), nullptr, nullptr))
      task_inst_state(ctx).memtbls.push_back({src.app_index, src.ref.obj, name, name_hash(name)});
    bool created = false;
    void* h = task_file_open(ctx, src, name.c_str(), access, share, mode, &created);
    if (!name.empty() && task_inst_tracing()) {
      char line[400];
      std::snprintf(line, sizeof line, "open %s (%c,%c)%s%s", name.c_str(), access, share,
                    src.resident == 'I' || src.resident == 'D' ? " (Resident)" : "", h ? "" : " failed");
      task_inst_trace(ctx, line);
    }
    if (!h) break;
    if (prof_on()) {
      PROF_FILE_REC pr;
      pr.file = src.ref.obj;
      pr.created = created ? 1 : 0;
      pr.open_access = access;
      pr.open_share = share;
      pr.open_mode = mode;
      pr.orig_access = src.letters[0];
      pr.orig_share = src.letters[1];
      pr.orig_mode = src.letters[2];
      pr.app = src.app_index;
      prof_file_open(pr);
    }
    inst->files.push_back({name, access, share, mode, h, true});
    ++opened;
  }
  return opened;
}

void dsrc_close_all(GCTX* ctx, RT_TASK& rt, int32_t count) {
  TASK_INST* inst = task_inst_of(&rt);
  if (!inst) return;
  const int32_t n = std::min<int32_t>(count, static_cast<int32_t>(inst->files.size()));
  for (int32_t i = 0; i < n; ++i) {
    TASK_FILE& f = inst->files[static_cast<size_t>(i)];
    if (!f.open) continue;
    task_file_close(ctx, f.handle);
    f.open = false;
    f.handle = nullptr;
    if (!task_inst_tracing()) continue;
    char line[300];
    std::snprintf(line, sizeof line, "close %s", f.name.c_str());
    task_inst_trace(ctx, line);
  }
  if (inst->spec->main_ref.obj > 0) {
    void* to_free = nullptr;
    open_file_forget(ctx, rt.rt_id, rt.main_dsrc, &to_free);
  }
}

void io_files_prepare(GCTX* ctx, RT_TASK& rt) {
  TASK_INST* inst = task_inst_of(&rt);
  if (!inst) return;
  const TASK_SPEC& spec = *inst->spec;
  inst->io.assign(spec.io_files.size(), IO_FILE_RT{});
  for (size_t i = 0; i < spec.io_files.size(); ++i) {
    const TASK_SPEC_IOFILE& d = spec.io_files[i];
    IO_FILE_RT& r = inst->io[i];
    r.handle = -1;
    if (d.name_expr) {
      std::string text;
      if (task_eval_text(ctx, d.name_expr, &text)) {
        if (text.size() > 261) text.resize(261);
        r.name = task_file_name_translate(trim_right(text));
      } else {
        r.name_failed = true;
        char line[96];
        std::snprintf(line, sizeof line, "name expression %d of I/O file %d failed", static_cast<int>(d.name_expr),
                      static_cast<int>(i + 1));
        task_inst_trace(ctx, line);
      }
    }
    r.media = d.media;
    r.letter2 = d.letter2;
    r.lines = d.lines;
    for (int k = 0; k < 4; ++k) r.yes_no[k] = (k == 0 && background(ctx)) ? 0 : (yes_no(ctx, d.yes_no[k]) ? 1 : 0);
    r.copies_literal = d.copies;
    if (d.media == 'G') {
      double c = d.copies;
      if (c == 0 && d.copies_expr) c = task_eval_num(ctx, d.copies_expr);
      r.copies = (c < 1 || c > 9999) ? 1 : static_cast<int32_t>(c);
      r.media_flag = d.media_flag;
    }
  }
}

// ---- handlers --------------------------------------------------------------

void handler_index_build(RT_TASK& rt) {
  TASK_INST* inst = task_inst_of(&rt);
  if (!inst) return;
  TASK_SPEC& spec = *inst->spec;
  // Built once per form of the view.
  const auto [at, made] = spec.index_by_form.try_emplace(inst->form);
  inst->index = &at->second;
  if (!made) return;
  HANDLER_INDEX& x = at->second;
  int32_t items = 0;
  for (const TASK_SPEC_FORM& f : spec.forms) items = std::max(items, f.items);
  x.ctrl.assign(static_cast<size_t>(items), -1);
  for (size_t i = 0; i < spec.handlers.size(); ++i) {
    const TASK_SPEC_HANDLER& h = spec.handlers[i];
    const int slot = h.kind == 'H' ? 0 : h.kind == 'R' ? 1 : h.kind == 'I' ? 2 : 3;
    x.by_kind[slot].push_back(static_cast<int32_t>(i));
    if (h.control > 0 && h.control <= items && (h.form == 0 || h.form == inst->form) &&
        x.ctrl[static_cast<size_t>(h.control - 1)] < 0)
      x.ctrl[static_cast<size_t>(h.control - 1)] = static_cast<int32_t>(i);
  }
}

// ---- open ------------------------------------------------------------------

namespace {

bool trigger_unpack(const TASK_ARG& arg, TriggerClass& out) {
  const uint8_t* cur = arg.bytes.data();
  return !arg.bytes.empty() && out.unpack(cur, arg.bytes.data() + arg.bytes.size()) == TRIG_UNPACK_OK;
}

// The descriptor of the user event that a handler's packed 'U' descriptor
// names, unpacked from its declaring task; false when there is none.
bool user_event_trigger(const TASK_TREE& tree, const TASK_ARG& arg, TriggerClass& out) {
  TriggerClass u;
  if (!trigger_unpack(arg, u) || u.kind != 'U') return false;
  TASK_DEF* task;
  RT_TASK* rt;
  user_event_declarer(tree, u, tree.depth(), &task, &rt);
  const int32_t obj = u.reference.comp.obj;
  if (!task || obj < 1 || static_cast<std::size_t>(obj) > task->events.size()) return false;
  return trigger_unpack(task->events[static_cast<std::size_t>(obj - 1)].arg, out);
}

}  // namespace

int32_t task_open(GCTX* ctx, TASK_TREE& tree, RT_TASK* rt, TASK_SPEC& spec, CALL_ARGS* args, int32_t caller_level,
                  int32_t call_kind, int32_t call_mode, int32_t result_ref) {
  TASK_INST_STATE& st = task_inst_state(ctx);
  ++st.open_counter;
  if (!rt) {
    --st.open_counter;
    return 0;
  }
  int32_t ok = 1;
  rt->locate_limits = nullptr;  // the locate table goes with the instance
  delete rt->inst;
  auto* inst = new TASK_INST;
  inst->spec = &spec;
  rt->inst = inst;
  rt->trans_id = 0;
  rt->inherited_trans_id = 0;

  // The parent, the caller and the transaction handed down. A task of an
  // application called from a main program is called by the task below it.
  const int32_t depth = tree.depth();
  RT_TASK* parent = depth > 1 ? tree.rt_task_at(depth - 2) : nullptr;
  RT_TASK* tparent = nullptr;
  if (parent) {
    RT_TASK* caller = parent;
    const TASK_INST* pi = task_inst_of(parent);
    if (spec.app_index > 0 && pi && pi->spec->main_program && depth >= 3 && tree.rt_task_at(depth - 3))
      caller = tree.rt_task_at(depth - 3);
    tparent = parent->trans_owner ? parent->trans_owner : caller;
    rt->parent_id = tparent->rt_id;
    // Its own transaction when that one has begun, else what it inherited
    // while that is still registered.
    auto registered = [&](int32_t id, bool* begun) { return id && trans_record(ctx, id, begun) != 0; };
    bool own_begun = false;
    const bool own_live = registered(tparent->trans_id, &own_begun) && own_begun;
    const bool inherited_live = !tparent->inherited_trans_id || registered(tparent->inherited_trans_id, nullptr);
    rt->inherited_trans_id = !own_live && inherited_live ? tparent->inherited_trans_id : tparent->trans_id;
  }

  // Handler states and the record-main handler (the first 'R'/'M'). A
  // timer handler's word is -1 (not armed) while its timer has seconds; a
  // handler of a user event takes the event's own descriptor.
  inst->handler_states.assign(spec.handlers.size(), 0);
  rt->rec_main_index = -1;
  rt->rec_main_first = rt->rec_main_last = 0;
  const TASK_DEF* def = depth >= 1 ? tree.task_at(depth - 1) : nullptr;
  for (size_t i = 0; i < spec.handlers.size(); ++i) {
    const TASK_SPEC_HANDLER& h = spec.handlers[i];
    if (h.kind == 'H' && h.event_kind == 'T' && h.timer != 0) inst->handler_states[i] = -1;
    if (h.kind == 'H' && h.event_kind == 'U' && def && i < def->handler_args.size()) {
      TriggerClass t;
      if (user_event_trigger(tree, def->handler_args[i], t) && t.kind == 'T' && t.seconds > 0)
        inst->handler_states[i] = -1;
    }
    if (rt->rec_main_index < 0 && h.kind == 'R' && h.sub_kind == 'M') {
      rt->rec_main_index = static_cast<int32_t>(i);
      rt->rec_main_first = h.op_first;
      rt->rec_main_last = h.op_first + h.op_count - 1;
    }
  }
  rt->handler_states = inst->handler_states.empty() ? nullptr : inst->handler_states.data();
  rt->handler_count = static_cast<int32_t>(spec.handlers.size());
  rt->call_kind = static_cast<uint8_t>(call_kind);
  if (prof_on())
    prof_task_info(spec.name.c_str(), (spec.flags & TASK_FLAG_RESIDENT) != 0,
                   static_cast<int>(spec.sources.size()), spec.app_index);

  // The runtime id, never repeated.
  rt->call_args = args;
  rt->rt_id = ++st.rt_id_counter;

  if (spec.main_ref.obj > 0 && spec.view_count > 0) {
    rt->main_dsrc_ref = spec.main_ref;
    open_file_register(ctx, rt->rt_id, spec.main_ref, rt->main_dsrc);
  }

  // The transaction mode.
  rt->trans_mode = spec.trans_mode;
  rt->trans_letter2 = spec.trans_letter2;
  if (rt->trans_mode == 'O' && tparent && tparent->trans_mode != 'O' && rt->inherited_trans_id) rt->trans_mode = 'W';
  if (rt->trans_mode == 'W') {
    // The transaction it works in decides: physical for kind 1, deferred
    // for kinds 2 and 3; else the nearest task above that names its own.
    const int32_t in = rt->trans_id ? rt->trans_id : rt->inherited_trans_id;
    const int32_t kind = in ? trans_record(ctx, in, nullptr) : 0;
    if (kind == 1 || kind == 2 || kind == 3) {
      rt->trans_mode = kind == 1 ? 'P' : 'D';
    } else {
      rt->trans_mode = trans_mode_resolve(tree, 'W', spec.kind);
    }
  }

  // Direct-SQL tasks: their fields, mode and form now.
  const bool sql = (spec.flags & SQL_FLAG) != 0;
  if (sql) {
    fields_init(ctx, *inst, *rt);
    rt->allow_modify = yes_no(ctx, spec.perms.modify) ? 1 : 0;
    rt->allow_create = yes_no(ctx, spec.perms.create) ? 1 : 0;
    rt->mode = mode_from_expr(ctx, tree, spec.mode_expr, spec.default_mode);
    inst->form = 1;
    if (!mode_allowed(ctx, tree, rt->mode)) {
      const TASK_SCREENS_SERVICES& w = task_screens_services();
      const char chosen = w.mode_dialog ? w.mode_dialog(ctx, ' ') : 0;
      if (!chosen) ok = 0;
      rt->mode = chosen;
    }
    if (ok && spec.sql_columns <= 0 && (rt->trans_mode == 'D' || rt->trans_mode == 'N')) {
      post(ctx, 225);
      ok = 0;
    }
    start_line(*rt);
    if (ok) io_files_prepare(ctx, *rt);
  }

  // Key counts, the record buffers and the field records.
  rt->key_counts[0] = spec.main_keys > 0 ? spec.main_keys : 1;
  rt->key_counts[1] = spec.main_keys;
  rec_layout_room_take(ctx, inst->layout);
  rec_buffers_layout(*inst);
  rt->rec_layout = &inst->layout;
  field_recs_room_take(ctx, *inst);
  field_recs_alloc(*inst, *rt);
  inst->layout.saved = inst->layout.current;
  inst->layout.saved_null = inst->layout.current_null;

  rt->ancestor_form = 0;
  rt->caller_level = caller_level;
  rt->return_holder_flag = call_mode == TASK_CALL_HOLDER ? 1 : 0;
  if (ok && args && args->count_get() >= 1) params_from_args(ctx, tree, *rt, caller_level);
  rt->browser_state = 'N';

  if (!ok) {
    // The call releases its argument list when the open is refused.
    rt->call_args = nullptr;
    if (!(spec.main_program && background(ctx))) task_close(ctx, tree, 0, 1, caller_level, call_mode, result_ref);
    return 0;
  }
  return 1;
}

// ---- start -----------------------------------------------------------------

// The start's steps over the opened files: the range and locate limits and
// the merge-form records. False when a merge form's template expression
// failed (the task does not start).
// The forms' definitions in form order, the view's kept list while it
// names exactly them.
static const std::vector<DSP*>& spec_form_list(TASK_SPEC& spec) {
  std::vector<DSP*>& list = spec.form_list;
  bool same = list.size() == spec.forms.size();
  for (size_t i = 0; same && i < list.size(); ++i) same = list[i] == spec.forms[i].dsp;
  if (!same) {
    list.clear();
    for (const TASK_SPEC_FORM& f : spec.forms) list.push_back(f.dsp);
  }
  return list;
}

static bool start_limits_and_forms(GCTX* ctx, RT_TASK& rt, const std::vector<DSP*>& forms) {
  limits_init(ctx, rt);
  return output_forms_init(ctx, rt, forms);
}

// Each user event of the task gets a runtime id of the context, never
// repeated: a raised event names the instance it belongs to.
static void user_event_ids_init(GCTX* ctx, TASK_DEF* def, RT_TASK& rt, TASK_INST& inst) {
  const std::size_t n = def ? def->events.size() : 0;
  TASK_INST_STATE& st = task_inst_state(ctx);
  inst.user_event_ids.resize(n);
  for (std::size_t i = 0; i < n; ++i) inst.user_event_ids[i] = ++st.user_event_counter;
  rt.user_event_ids = n ? inst.user_event_ids.data() : nullptr;
}

int32_t task_start(GCTX* ctx, TASK_TREE& tree, int32_t caller_level, int32_t call_mode, int32_t result_ref) {
  RT_TASK* rt = current_rt(tree);
  TASK_INST* inst = task_inst_of(rt);
  if (!inst) return 0;
  const TASK_SPEC& spec = *inst->spec;
  const TASK_WINDOW_SERVICES& w = task_window_services();
  auto close = [&](int32_t count) -> int32_t {
    if (!spec.main_program) task_close(ctx, tree, count, 1, caller_level, call_mode, result_ref);
    return 0;
  };

  // The form: the form-number expression's (form 1 when it is outside the
  // task's forms), then the first of class 0.
  const int32_t forms = static_cast<int32_t>(spec.forms.size());
  int32_t form = 1;
  if (spec.form_expr) {
    const double n = task_eval_num(ctx, spec.form_expr);
    form = (n < 1 || n > forms) ? 1 : static_cast<int32_t>(n);
  }
  if (form <= forms && spec.forms[static_cast<size_t>(form - 1)].class_word != 0)
    for (int32_t i = 1; i <= forms; ++i)
      if (spec.forms[static_cast<size_t>(i - 1)].class_word == 0) {
        form = i;
        break;
      }
  inst->form = form;
  inst->shown_form = form;

  // A browser task shows a browser form, any other task none.
  const TASK_SPEC_FORM* f = form <= forms ? &spec.forms[static_cast<size_t>(form - 1)] : nullptr;
  const bool browser_form = f && f->browser;
  if ((spec.kind == 'R') != browser_form) {
    post(ctx, 3017);
    return close(0);
  }
  rt->form_has_items = f && f->items > 0 ? 1 : 0;
  rt->rows_on_screen = 1;
  if (f && f->table) rt->rows_on_screen = f->items_in_table ? 2 : (spec.kind == 'R' ? 30 : 1);

  io_files_prepare(ctx, *rt);
  if (!(spec.flags & SQL_FLAG)) {
    rt->mode = mode_from_expr(ctx, tree, spec.mode_expr, spec.default_mode);
    start_line(*rt);
  }
  if (spec.kind == 'R' && rt->mode != 'E' && rt->mode != 'C' && rt->mode != 'M') {
    post(ctx, 113);
    return close(0);
  }
  TASK_DEF* def = tree.task_at(tree.depth() - 1);
  user_event_ids_init(ctx, def, *rt, *inst);

  // The window (none in background mode, none when the task opens none).
  if (!background(ctx) && spec.open_window != 'N' && w.form_open) {
    const int32_t r = w.form_open(ctx, rt, inst->shown_form, rt->ancestor_form != 0, caller_level);
    if (r != 0) {
      if (r == -2) post(ctx, 108);
      return close(0);
    }
    inst->window_open = true;
    // The window's runtime controls; a form whose controls cannot be built
    // closes the task.
    if (ctrls_build(ctx, *rt) != 1) return close(0);
    ctrl_props_online(ctx, tree, *rt);
  }
  rt->allow_modify = yes_no(ctx, spec.perms.modify) ? 1 : 0;
  rt->allow_create = yes_no(ctx, spec.perms.create) ? 1 : 0;

  const int32_t opened = files_open(ctx, *rt);
  if (opened != static_cast<int32_t>(spec.sources.size())) {
    if (spec.main_program && !background(ctx)) return 0;
    task_close(ctx, tree, opened, 1, caller_level, call_mode, result_ref);
    return 0;
  }
  // A direct-SQL task's result set is its main source.
  if ((spec.flags & SQL_FLAG) && spec.sql_columns > 0 && !task_sql_result_open(ctx, rt)) {
    task_close(ctx, tree, opened, 1, caller_level, call_mode, result_ref);
    return 0;
  }
  // One without result columns runs its statement once.
  if ((spec.flags & SQL_FLAG) && spec.sql_columns == 0) task_sql_stmt_exec(ctx, rt);
  const std::vector<DSP*>& form_list = spec_form_list(*inst->spec);
  if (!start_limits_and_forms(ctx, *rt, form_list)) {
    task_close(ctx, tree, opened, 1, caller_level, call_mode, result_ref);
    return 0;
  }
  // The expression-driven items; the refresh map for the tasks whose screen
  // repaints by it: browser tasks, tasks with display-list sources, main
  // programs.
  dyn_items_init(*rt);
  if (def && (spec.kind == 'R' || rt->display_source_count > 0 || spec.main_program)) refresh_map_build(*rt, *def);
  handler_index_build(*rt);
  rt_expr_cache_start(ctx, def, *rt);
  merge_tags_init(ctx, tree, *rt, form_list);
  // The COM objects of the fields the task creates (the automation layer).
  const TASK_AUTO_SERVICES& objects = task_auto_services();
  objects.field_objects_create(ctx, rt);
  if (ctx && ctx->rt.event) ctx->rt.event->lists_build(def, 0);
  inst->started = true;
  rt->all_opened = 1;
  return 1;
}

// ---- close -----------------------------------------------------------------

void task_close(GCTX* ctx, TASK_TREE& tree, int32_t sources, int32_t abort, int32_t level, int32_t call_mode,
                int32_t result_ref) {
  RT_TASK* rt = current_rt(tree);
  TASK_INST* inst = task_inst_of(rt);
  if (!inst) return;
  const TASK_SPEC& spec = *inst->spec;
  rt_task_events_release(*rt);
  if (ctx) ctx->rt.trans_hand_over(rt->rt_id, rt->trans_id);

  if (!abort) {
    const bool no_args = !rt->call_args || rt->call_args->count_get() < 1;
    params_return(ctx, tree, *rt, level, no_args);
    if (spec.has_definition && tree.depth() >= 2) result_return(ctx, tree, *rt, level, call_mode, result_ref);
  }
  call_args_destroy(rt->call_args);
  rt->call_args = nullptr;

  prof_time_mark(PROF_FILES_CLOSE, 1);
  dsrc_close_all(ctx, *rt, sources);
  prof_time_mark(PROF_FILES_CLOSE, 0);
  if (rt->sql) task_sql_result_close(ctx, rt);
  if (inst->window_open) {
    const TASK_WINDOW_SERVICES& w = task_window_services();
    if (w.form_close) w.form_close(ctx, rt);
    inst->window_open = false;
  }

  const TASK_AUTO_SERVICES& objects = task_auto_services();
  objects.field_objects_release(ctx, rt);
  rt_task_sub_lists_free(*rt);
  // An application's main program ends its profile row here.
  if (spec.main_program && prof_on()) {
    prof_time_mark(PROF_TASK_CLOSE, 0);
    prof_task_row(0, 0, 1, 1, 0);
  }
  // The data of a virtual BLOB field (not a parameter) is the instance's own.
  for (size_t f = 0; f < spec.fields.size() && f + 1 < inst->recs.size(); ++f) {
    FIELD_RT& r = inst->recs[f + 1];
    if (spec.fields[f].kind == 'V' && !spec.fields[f].param && r.def && r.def->attribute == 'O' && r.value)
      blob_free_data(static_cast<BLOB_TYPE*>(r.value), 1);
  }
  rt->handler_states = nullptr;
  rt->handler_count = 0;
  rt->user_event_ids = nullptr;
  rt->expr_item_count = 0;
  rt->expr_items = nullptr;
  rt->refresh_map = nullptr;
  rt->rec_layout = nullptr;
  rt_task_fields_set(*rt, nullptr, 0);
  rt->locate_limits = nullptr;
  rt->inst = nullptr;
  if (task_inst_tracing()) {
    char line[80];
    std::snprintf(line, sizeof line, "closed task %d", static_cast<int>(rt->rt_id));
    task_inst_trace(ctx, line);
  }
  // The view of the definition the instance read stays with the context
  // for the definition's next open.
  if (inst->spec_owned && inst->spec_def && inst->spec == inst->spec_owned.get())
    task_spec_keep(ctx, *inst->spec_def, std::move(inst->spec_owned));
  rec_layout_room_keep(ctx, std::move(inst->layout));
  field_recs_room_keep(ctx, *inst);
  delete inst;
  caller_refs_retarget(tree, *rt);
  // The setting is looked up only when there is something to collect.
  if (obj_collect_due(ctx) && !std::getenv("disableQuarnGC")) obj_collect(ctx, tree, rt);
}
