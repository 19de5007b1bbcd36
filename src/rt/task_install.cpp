// The task instance wired to the run layer and the loaded definitions: the
// run's task load, initialisation and close become the repository's load,
// the instance's preparation, start and close (rt/task_life.h); the
// instance's view of a definition is read from the loaded TASK_DEF; the
// instance list's runtime records (RES_SERVICES).
#include "rt/task_install.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <string>

#include "base/core/blob.h"
#include "base/hooks/prof.h"
#include "base/core/memory.h"
#include "fm/fm_services.h"
#include "props/field/fld_def.h"
#include "repository/task/task_cache.h"
#include "repository/task/task_def.h"
#include "repository/task/task_load.h"
#include "repository/task/task_resident.h"
#include "rt/dispatch/handler_run.h"
#include "rt/cycle/sql_stmt.h"
#include "rt/dispatch/rt_event.h"
#include "rt/event/event_rec.h"
#include "rt/event/trigger.h"
#include "rt/task/call_args.h"
#include "rt/ops/op_loop.h"
#include "rt/run/gctx.h"
#include "rt/run/run_services.h"
#include "rt/inst/task_forms.h"
#include "rt/task/task_inst.h"
#include "rt/trans/trans.h"
#include "rt/view/task_view.h"
#include "rt/sql_install.h"
#include "rt/task_life.h"
#include "rt/view_install.h"
#include "settings/env_keys.h"

namespace {

// The close and the start hand the result to the caller's return holder
// for a call of that kind (CallProg), else to the caller's field.
int32_t call_mode_of(int32_t call_kind) { return call_kind == TASK_CALL_HOLDER ? TASK_CALL_HOLDER : TASK_CALL_FIELD; }

// A call entry's result field: its level offset and field (0 none).
constexpr int32_t CL_RESULT_LEVEL_AT = 84;
constexpr int32_t CL_RESULT_FIELD_AT = 88;

// The sources' name expressions, from their data-file references: link n
// is reference n, the main file's comes after the links.
void source_names_fill(const TASK_DEF& def, TASK_SPEC& s) {
  const int32_t refs = def.count(TT_FILE_REFS), links = def.count(TT_LINKS);
  for (size_t i = 0; i < s.sources.size(); ++i) {
    const int32_t at = i == 0 ? links : static_cast<int32_t>(i) - 1;
    const uint8_t* e = at < refs ? def.entry(TT_FILE_REFS, at) : nullptr;
    s.sources[i].name_expr = e ? std::max(ent_word(e, FR_NAME_EXPR_AT), 0) : 0;
  }
}

// The header's main source, default mode, result and form expressions,
// and the view count they give.
void header_words_fill(const TASK_DEF& def, TASK_SPEC& s) {
  if (def.hdr) {
    s.main_ref = def.hdr->main_ref();
    const char mode = static_cast<char>(def.hdr->word(20));
    s.default_mode = mode == 'Q' ? 'E' : (mode == 'M' || mode == 'C' || mode == 'E' ? mode : 'M');
    s.result_expr = std::max(def.hdr->word(TASK_HDR::RESULT_AT), 0);
    s.form_expr = std::max(def.hdr->word(TASK_HDR::FORM_EXPR_AT), 0);
  }
  s.view_count = s.main_ref.obj > 0 ? 1 + def.count(TT_LINKS) : 0;
}

}  // namespace

std::unique_ptr<TASK_SPEC> task_spec_from_def(const TASK_DEF& def) {
  auto spec = std::make_unique<TASK_SPEC>();
  TASK_SPEC& s = *spec;
  s.name = def.name();
  s.kind = def.kind() ? def.kind() : 'B';
  s.flags = def.flags();
  if (s.flags & TASK_FLAG_SQL) s.sql_columns = std::max<int32_t>(ent_word(def.sql, SQ_COL_COUNT_AT), 0);
  s.main_program = def.main_program();
  s.has_definition = def.rec != nullptr;
  header_words_fill(def, s);
  // Each call entry's result field (level offset at 84, field at 88; the
  // loader made the field a position), by entry: where the called task's
  // result goes.
  for (int32_t i = 0; i < def.count(TT_CALLS); ++i) {
    const uint8_t* e = def.entry(TT_CALLS, i);
    const char k = static_cast<char>(e[CL_KIND_AT]);
    const int32_t level = ent_word(e, CL_RESULT_LEVEL_AT), field = ent_word(e, CL_RESULT_FIELD_AT);
    const bool takes = k == 'P' || k == 'E' || k == 'B';
    s.call_results.push_back(takes && level >= 0 && level < 0x8000 && field > 0 && field <= 0xFFFF ? level << 16 | field : 0);
  }
  const int32_t links = def.count(TT_LINKS);
  for (int32_t i = 0; i < links; ++i) {
    const uint8_t* e = def.entry(TT_LINKS, i);
    TASK_SPEC_LINK l;
    l.join = e ? static_cast<char>(e[LK_KIND_AT]) : 'L';
    l.source = i;
    s.links.push_back(l);
  }
  const int32_t fields = def.count(TT_FIELDS);
  int32_t virtuals = 0;
  for (int32_t i = 0; i < fields; ++i) {
    const uint8_t* e = def.entry(TT_FIELDS, i);
    if (!e) break;
    TASK_SPEC_FIELD f;
    f.kind = e[TF_KIND_AT] == 'R' ? 'R' : 'V';
    f.link = f.kind == 'R' ? ent_word(e, TF_LINK_AT) : 0;
    f.column = f.kind == 'V' ? ++virtuals : 0;
    f.init_expr = ent_word(e, TF_INIT_EXPR_AT);
    f.display_item = ent_word(e, TF_ITEM_AT) > 0 ? ent_word(e, TF_ITEM_AT) : 0;
    const size_t at = static_cast<size_t>(i + 1);
    f.def = at < def.field_map.size() ? const_cast<FLD_DEF*>(def.field_map[at]) : nullptr;
    s.fields.push_back(f);
  }
  const int32_t handlers = def.count(TT_HANDLERS);
  for (int32_t i = 0; i < handlers; ++i) {
    const uint8_t* e = def.entry(TT_HANDLERS, i);
    if (!e) break;
    TASK_SPEC_HANDLER h;
    h.kind = static_cast<char>(e[HD_KIND_AT]);
    h.sub_kind = static_cast<char>(e[HD_SUBKIND_AT]);
    h.op_first = ent_word(e, HD_OP_FIRST_AT);
    h.op_count = ent_word(e, HD_OP_COUNT_AT);
    // Its form and control (none when negative, but the task window's form
    // -3), its scope letter, and of its descriptor the timer's seconds and
    // the internal event.
    const int32_t form = ent_word(e, HD_FORM_AT), control = ent_word(e, HD_OBJECT_AT);
    h.form = form > 0 || form == HANDLER_FORM_WINDOW ? form : 0;
    h.control = std::max(control, 0);
    h.scope = e[HD_SCOPE_AT] ? static_cast<char>(e[HD_SCOPE_AT]) : ' ';
    if (static_cast<size_t>(i) < def.handler_args.size()) {
      const std::vector<uint8_t>& packed = def.handler_args[static_cast<size_t>(i)].bytes;
      h.event_kind = def.handler_args[static_cast<size_t>(i)].kind();
      TriggerClass t;
      const uint8_t* cur = packed.data();
      if (!packed.empty() && t.unpack(cur, packed.data() + packed.size()) == TRIG_UNPACK_OK) {
        if (t.kind == 'T') h.timer = std::max(t.seconds, 0);
        if (t.kind == 'I') h.internal = t.internal_code;
      }
    }
    s.handlers.push_back(h);
  }
  const int32_t forms = def.forms ? def.forms->count() : 0;
  s.forms.assign(static_cast<size_t>(std::max(forms, 1)), TASK_SPEC_FORM{});
  if (s.kind == 'R')
    for (TASK_SPEC_FORM& f : s.forms) f.browser = true;
  task_spec_details_fill(def, s);
  return spec;
}

void task_spec_refresh(const TASK_DEF& def, TASK_SPEC& s) {
  header_words_fill(def, s);
  task_spec_details_refresh(def, s);
}

void unit_slots_fill(const TASK_DEF& def, OP_STATE& state) {
  const int32_t n = def.count(TT_HANDLERS);
  for (int32_t i = 0; i < n; ++i) {
    const uint8_t* e = def.entry(TT_HANDLERS, i);
    if (!e) break;
    const char kind = static_cast<char>(e[HD_KIND_AT]), sub = static_cast<char>(e[HD_SUBKIND_AT]);
    int slot = -1;
    if (kind == 'T') slot = sub == 'P' ? 0 : sub == 'S' ? 1 : -1;
    else if (kind == 'R') slot = sub == 'P' ? 2 : sub == 'M' ? 3 : sub == 'S' ? 4 : -1;
    if (slot >= 0) state.slots[slot] = i;
  }
}

// Waits up to ms for an event: 1 when the exit event (14) came, which is
// taken; any other event stays current for the task's own step.
namespace {

GCTX* ctx_of_stack(CTL_STACK* s) { return s && s->owner ? s->owner->owner : nullptr; }

// The instance list's runtime records: RT_TASKs given to the tree's levels,
// the context's handler runner held off around a load, the view's cursors.
void resident_fill() {
  RES_SERVICES s;
  s.rt_new = [](CTL_STACK* c, RES_ENTRY*, char mode) -> void* {
    auto* rt = new RT_TASK;
    rt->res_mode = mode;
    if (GCTX* g = ctx_of_stack(c)) rt->app_index = std::max(g->ctl_stack().top(), 0);
    return rt;
  };
  // A recursive call works on a record of its own: every per-call member
  // starts empty, as the instance's open fills them again.
  s.rt_copy = [](CTL_STACK*, void* kept) -> void* {
    auto* rt = new RT_TASK;
    rt->res_mode = 'n';
    if (kept) rt->app_index = static_cast<RT_TASK*>(kept)->app_index;
    return rt;
  };
  s.level_set = [](CTL_STACK* c, void* rt, DSP_SET* forms) {
    GCTX* g = ctx_of_stack(c);
    if (!g) return;
    TASK_TREE& tree = g->tree;
    const int32_t depth = tree.depth();
    if (depth < 1) return;
    tree.rt_task_set(depth, static_cast<RT_TASK*>(rt));
    if (forms)
      if (CTRL_LIST_HOLDER* h = tree.ctrls_at(depth - 1)) h->list = forms;
    task_tree_select_level(tree, depth);
  };
  s.rt_free = [](CTL_STACK* c, void* p) {
    auto* rt = static_cast<RT_TASK*>(p);
    if (!rt) return;
    if (GCTX* g = ctx_of_stack(c)) {
      TASK_TREE& tree = g->tree;
      for (int32_t level = tree.depth(); level >= 1; --level)
        if (tree.rt_task_at(level - 1) == rt) tree.rt_task_set(level, nullptr);
      if (tree.cur.rt == rt) tree.cur.rt = nullptr;
      task_view_release(rt);
    }
    op_state_release(*rt);
    // A record whose task never closed (a fatal exit's teardown) still
    // holds its handler lists and its instance.
    rt_task_events_release(*rt);
    call_args_destroy(rt->call_args);
    rt->call_args = nullptr;
    delete rt->inst;
    rt->inst = nullptr;
    delete rt;
  };
  s.rt_id = [](void* rt) -> int32_t { return rt ? static_cast<RT_TASK*>(rt)->rt_id : 0; };
  s.cursors_release = [](CTL_STACK*, RES_ENTRY* e, char) {
    if (e && e->rt) task_view_release(static_cast<RT_TASK*>(e->rt));
  };
  // The runner is held off while a task loads and comes back as it was.
  s.handlers_enable = [](CTL_STACK* c, bool on) {
    static thread_local std::vector<int> saved;
    DISPATCH_STATE* st = dispatch_state(ctx_of_stack(c));
    if (!st) return;
    if (!on) {
      saved.push_back(st->runner.enabled());
      st->runner.disable();
    } else if (!saved.empty()) {
      if (saved.back()) st->runner.enable();
      saved.pop_back();
    }
  };
  // A kept record uses the file when its instance's data files hold it,
  // or, between its calls, its retained view holds it for its cursors.
  s.rt_mark_file = [](CTL_STACK*, void* p, void* file) {
    const auto* rt = static_cast<RT_TASK*>(p);
    if (!rt || !file) return false;
    if (task_view_holds_file(rt, file)) return true;
    const TASK_INST* inst = task_inst_of(rt);
    if (!inst) return false;
    for (const TASK_FILE& f : inst->files)
      if (f.open && f.handle == file) return true;
    return false;
  };
  res_services_set(s);
}

}  // namespace

void res_services_install() { resident_fill(); }

// The task opens through the context's instance list: a resident task
// called again takes its kept instance (definition and runtime record), any
// other is loaded through the application's task cache.
int32_t task_inst_load(GCTX* ctx, COMP_REF ref, int32_t program, CALL_ARGS* args, int32_t level, int32_t call_kind,
                       int32_t entry) {
  TASK_TREE& tree = ctx->tree;
  RES_LIST& res = ctx->rt.resident();
  if (!res.task_open(ref, program)) {
    ctx->rt.exit_code_set(1, 116, 'A');
    return 0;
  }
  const int32_t depth = tree.depth();
  TASK_DEF* def = tree.task_at(depth - 1);
  auto* rt = static_cast<RT_TASK*>(res.current_rt());
  task_tree_select_level(tree, depth);
  // The view a closed instance of the definition left in the context, else
  // one made anew.
  std::unique_ptr<TASK_SPEC> spec = task_spec_take(ctx, *def);
  if (spec) task_spec_refresh(*def, *spec);
  else spec = task_spec_from_def(*def);
  TASK_SPEC& s = *spec;
  task_spec_sources(ctx->ctl_stack(), *def, s);
  source_names_fill(*def, s);
  prof_task_row(1, call_kind, program, ref.obj, 0);
  prof_time_mark(PROF_TASK_OPEN, 1);
  s.app_index = std::max(ctx->ctl_stack().top(), 0);  // the application it was loaded for
  if (!task_open(ctx, tree, rt, s, args, level, call_kind, call_mode_of(call_kind), entry)) {
    prof_task_row(0, 0, program, ref.obj, 0);  // the row the open began ends with it
    res.task_close();
    task_tree_select_level(tree, tree.depth());
    return 0;
  }
  rt->inst->spec_owned = std::move(spec);
  rt->inst->spec_def = def;
  return 1;
}

int32_t task_inst_init(GCTX* ctx, int32_t level, int32_t call_kind, int32_t entry) {
  // A runtime record that another load made has no instance to start.
  TASK_TREE& tree = ctx->tree;
  RT_TASK* rt = tree.depth() >= 1 ? tree.rt_task_at(tree.depth() - 1) : nullptr;
  if (!rt || !rt->inst) return 1;
  TASK_DEF* def = tree.task_at(tree.depth() - 1);
  if (def) unit_slots_fill(*def, op_state(*rt));
  // The unit runner opens the task's transactions where its begin
  // letter says.
  op_state(*rt).trans_begin = rt->trans_letter2 == ' ' ? 0 : rt->trans_letter2;
  return task_start(ctx, tree, level, call_mode_of(call_kind), entry);
}

void task_inst_close(GCTX* ctx, int32_t mode_flag, int32_t level, int32_t call_kind, int32_t entry) {
  TASK_TREE& tree = ctx->tree;
  const int32_t depth = tree.depth();
  RT_TASK* rt = depth >= 1 ? tree.rt_task_at(depth - 1) : nullptr;
  if (rt && rt->inst) {
    const int32_t sources = static_cast<int32_t>(rt->inst->files.size());
    task_close(ctx, tree, sources, mode_flag, level, call_mode_of(call_kind), entry);
  }
  // A level without a runtime task (a component application's root)
  // closes nothing: the definition current there is another level's,
  // and popping it would free a task still in the tree.
  if (!rt) return;
  op_state_close(*ctx, *rt);
  call_args_destroy(rt->call_args);
  rt->call_args = nullptr;
  // The instance list ends the call: a resident instance stays kept with
  // its runtime record, any other goes with it; the level leaves the tree.
  // A level the list did not open (made by hand) is popped as it stands.
  RES_LIST& res = ctx->rt.resident();
  if (res.current_rt() == rt || res.open_call_to_top(rt)) {
    res.task_close();
  } else {
    tree.rt_task_set(depth, nullptr);
    delete rt;
    task_cache_pop(ctx->ctl_stack());
  }
  task_tree_select_level(tree, tree.depth());
}
