// A rig for handler dispatch: real task definitions on the context's task
// tree with an evaluator (task_chain_builder.h), the event manager's stand-in
// (event_rig.h); handlers and user events written into the tasks' own
// definitions (their handler tables, packed descriptors and user events),
// which dispatch reads itself; component applications in the process's
// application table (RIG_APPS); a real context that dispatch reads itself,
// whose tree holds the chain. Each handler's body is real operations that
// the operation engine runs: an update that appends the handler's name and
// where it ran (the level variable of the task current while it runs) to
// the log variable of the chain's root (of the application root, for a
// component's handler), then what the test adds (RIG_BODY). The tables the
// start-up installs lie under all of it (exp_task_rig.h), and the window
// system's entries of the dispatch services, a layer not built, are the
// rig's for the object's lifetime.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "props/forms/dsp.h"
#include "repository/apps/ctl_app.h"
#include "repository/app/repos.h"
#include "repository/task/task_def.h"
#include "rt/dispatch/dispatch_services.h"
#include "rt/run/gctx.h"
#include "rt/dispatch/handler_run.h"
#include "rt/dispatch/rt_event.h"
#include "rt/ops/op_loop.h"
#include "rt/ops/op_services.h"
#include "rt/ops/op_store.h"
#include "rt/ops/op_message_call.h"
#include "rt/ops/op_raise.h"
#include "support/event_rig.h"
#include "support/exp_code_builder.h"
#include "support/exp_task_rig.h"
#include "support/task_chain_builder.h"

// A handler the rig wrote into a task's handler table.
struct RIG_HANDLER {
  std::string name;
  TASK_DEF* task = nullptr;
  int32_t index = 0;  // 0-based in the task's table
  const HANDLER_DEF* def() const { return reinterpret_cast<const HANDLER_DEF*>(task->entry(TT_HANDLERS, index)); }
};

// A descriptor in its packed form.
inline TASK_ARG trigger_packed(const TriggerClass& t) {
  TASK_ARG a;
  a.bytes.resize(static_cast<std::size_t>(t.packed_size()));
  uint8_t* cursor = a.bytes.data();
  t.pack(cursor);
  return a;
}

struct HANDLER_RUN_REC {
  std::string name;
  int32_t level;  // the level it ran at (0 at an application root)
  int32_t app;    // the application whose root it ran at (0 on the chain)
};

// The variables the rig gives a task that holds handlers (and the root):
// where the task stands (its level on the chain, or 100 + the application
// of the root it is), the log of runs (root and application roots), the
// probes' result and one for the test's own operations.
enum : int32_t { RIG_VAR_WHERE = 1, RIG_VAR_LOG = 2, RIG_VAR_PROBE = 3, RIG_VAR_OWN = 4 };
inline constexpr int32_t RIG_ROOT_AT = 100;
inline constexpr std::size_t RIG_LOG_LENGTH = 4000;

// The probe: the built-ins' row of "Counter", its body the rig's while a
// rig lives.
inline constexpr int RIG_PROBE_ROW = 47;

// What a handler's operations do after recording the run, appended to its
// task's operations as the handler is written.
struct RIG_BODY {
  CHAIN_TASK& task;
  int32_t mark;  // the handler's number in the rig
  // An operation of the given kind and detail, always done.
  void op(uint8_t kind, int32_t detail) {
    OP_DEF o;
    o.id = op_count(&task.def) + 100;
    o.kind = kind;
    o.detail = detail;
    o.cond = 'Y';
    o.dir = 'C';
    o.mode = 'B';
    op_def_append(&task.def, o);
  }
  // An update of variable var from the expression: the running task's own,
  // or that of the task levels_up levels above it.
  void update(int32_t var, const XCODE& x, int32_t levels_up = 0) {
    const int32_t expr = task.add_expr(x);
    uint8_t* u = task.def.append(TT_OP_UPDATES);
    ent_word_set(u, 0, levels_up);
    ent_word_set(u, 4, var);
    ent_word_set(u, 8, expr);
    u[12] = 'N';
    op(OP_UPDATE, task.def.count(TT_OP_UPDATES));
  }
  // A message operation of kind letter kind ('E' error) on the status line.
  void message(char kind) {
    uint8_t* e = task.def.append(TT_OP_MESSAGES);
    e[MSG_KIND_AT] = static_cast<uint8_t>(kind);
    e[MSG_DISPLAY_AT] = 'S';
    op(OP_MESSAGE, task.def.count(TT_OP_MESSAGES));
  }
  // A raise operation of the internal event code, waiting for its handlers.
  void raise(uint16_t code) {
    uint8_t* e = task.def.append(TT_OP_RAISES);
    ent_word_set(e, RE_WAIT_AT, 'Y');
    TriggerClass d;
    d.kind = 'I';
    d.internal_code = code;
    TASK_ARG packed;
    packed.bytes.resize(static_cast<std::size_t>(d.packed_size()));
    uint8_t* at = packed.bytes.data();
    d.pack(at);
    task.def.entry_args.resize(static_cast<std::size_t>(task.def.count(TT_OP_RAISES) - 1));
    task.def.entry_args.push_back(packed);
    op(OP_RAISE, task.def.count(TT_OP_RAISES));
  }
  // What no operation shows (the event manager's levels and actions, the
  // context's application stack): the rig's probe, a built-in the
  // handler's expression calls, which runs the rig's on_run entry of the
  // handler's name.
  void probe() { update(RIG_VAR_PROBE, x_call(RIG_PROBE_ROW, {x_int(mark)})); }
};

// Applications of the process's application table for the object's
// lifetime: the slots it takes (up to the count asked for), the components
// it links to an application (its dynamic components, in order) and the
// entries of the global component table it fills; all removed at the end.
class RIG_APPS {
 public:
  RIG_APPS() : count_(ctl_vec().count()) {}
  ~RIG_APPS() {
    CTL_VEC& v = ctl_vec();
    v.lock();
    for (auto& [app, list] : linked_) {
      CTL_APP* a = v.get_app(app);
      for (auto& c : list)
        if (a) std::erase(a->dynamic, c.get());
    }
    for (int32_t i : table_)
      if (i < v.comp_count()) v.comp_table().slots[static_cast<std::size_t>(i)] = nullptr;
    for (int32_t i : taken_) v.slot_free(i);
    if (main_made_) v.slot_free(0);
    v.set_count(count_);
    v.unlock();
  }
  RIG_APPS(const RIG_APPS&) = delete;
  RIG_APPS& operator=(const RIG_APPS&) = delete;

  // Applications 0 to n - 1 loaded.
  void load(int32_t n) {
    CTL_VEC& v = ctl_vec();
    v.lock();
    if (!v.get_app(0)) {
      v.ensure_main();
      main_made_ = true;
    }
    for (int32_t i = 1; i < n; ++i) {
      if (v.get_app(i)) continue;
      const int32_t got = v.slot_take();
      taken_.push_back(got);
      EXPECT_EQ(got, i) << "application slots are not free in order";
    }
    v.unlock();
  }
  // The components of app: the applications they load, in order (each
  // with the global index given by comp, -1 without).
  void components(int32_t app, const std::vector<int32_t>& apps) {
    CTL_VEC& v = ctl_vec();
    v.lock();
    CTL_APP* a = v.get_app(app);
    std::vector<std::unique_ptr<QUARN_COMP>>& list = linked_[app];
    for (auto& c : list)
      if (a) std::erase(a->dynamic, c.get());
    list.clear();
    for (int32_t capp : apps) {
      auto c = std::make_unique<QUARN_COMP>();
      c->set_app_index(capp);
      auto it = comp_of_.find(capp);
      c->set_comp_index(it == comp_of_.end() ? -1 : it->second);
      if (a) a->dynamic.push_back(c.get());
      list.push_back(std::move(c));
    }
    v.unlock();
  }
  // The entry comp of the global component table loads application app.
  void comp(int32_t comp, int32_t app) {
    CTL_VEC& v = ctl_vec();
    v.lock();
    auto c = std::make_unique<QUARN_COMP>();
    c->set_app_index(app);
    c->set_comp_index(comp);
    std::vector<QUARN_COMP*>& slots = v.comp_table().slots;
    if (slots.size() <= static_cast<std::size_t>(comp)) slots.resize(static_cast<std::size_t>(comp) + 1, nullptr);
    slots[static_cast<std::size_t>(comp)] = c.get();
    table_.push_back(comp);
    comp_of_[app] = comp;
    for (auto& [owner, list] : linked_)
      for (auto& l : list)
        if (l->app_index() == app) l->set_comp_index(comp);
    entries_.push_back(std::move(c));
    v.unlock();
  }

 private:
  int32_t count_;
  bool main_made_ = false;
  std::vector<int32_t> taken_;
  std::vector<int32_t> table_;
  std::map<int32_t, int32_t> comp_of_;
  std::map<int32_t, std::vector<std::unique_ptr<QUARN_COMP>>> linked_;
  std::vector<std::unique_ptr<QUARN_COMP>> entries_;
};

struct DISPATCH_RIG {
  static inline DISPATCH_RIG* instance = nullptr;

  // The context dispatch reads itself: its dispatch records (made with
  // it, as the start-up makes them), evaluator, timers, application
  // stack and exit letter. Its event manager is the rig's.
  GCTX context{GCTX_DEFAULT_ID};
  EVENT_RIG events{-1.0, false, &context};
  TASK_CHAIN_RIG chain{context};
  std::map<const TASK_DEF*, std::vector<std::unique_ptr<RIG_HANDLER>>> handlers;
  // The runtime tasks' forms: forms[rt] = id gives the task a form of
  // that number (its id as dispatch reads it).
  struct RIG_FORMS {
    std::vector<std::unique_ptr<DSP>> owned;
    struct SLOT {
      RIG_FORMS* forms;
      RT_TASK* rt;
      void operator=(int32_t id) {
        forms->owned.push_back(std::make_unique<DSP>());
        forms->owned.back()->header()->form_number = id;
        rt->form = forms->owned.back().get();
      }
    };
    SLOT operator[](RT_TASK* rt) { return SLOT{this, rt}; }
  } forms;
  RIG_APPS apps;
  std::map<int32_t, RIG_HANDLER*> marks;  // the handler's number -> the handler
  // Handler name -> what its probe does (RIG_BODY::probe).
  std::map<std::string, std::function<void()>> on_run;
  std::vector<std::unique_ptr<RT_TASK>> extra_rts;
  // Window masks: (runtime task, control id, row) -> mask; open windows.
  std::map<std::tuple<const RT_TASK*, int32_t, int32_t>, uint32_t> masks;
  std::map<std::pair<const RT_TASK*, int32_t>, int32_t> control_rows;
  bool windows_open = true;
  // The context's dispatch records, made with it as the start-up makes them.
  DISPATCH_STATE& state = *dispatch_state(gctx());

  GCTX* gctx() { return events.gctx(); }
  TASK_TREE& tree() { return chain.tree; }
  RT_EVENT& ev() { return state.event; }

  DISPATCH_RIG() {
    instance = this;
    DISPATCH_WINDOW_SERVICES s = dispatch_window_services();
    s.window_open = [](GCTX*, const RT_TASK*) { return instance->windows_open; };
    s.control_rows = [](GCTX*, const RT_TASK* rt, int32_t id) {
      auto it = instance->control_rows.find({rt, id});
      return it == instance->control_rows.end() ? -1 : it->second;
    };
    s.mask_get = [](GCTX*, const RT_TASK* rt, int32_t id, int32_t row) {
      return instance->masks[{rt, id, row}];
    };
    s.mask_set = [](GCTX*, const RT_TASK* rt, int32_t id, int32_t row, uint32_t mask) {
      instance->masks[{rt, id, row}] = mask;
    };
    previous_ = dispatch_window_services_set(s);
    // The probe's built-in: the rig's for the object's lifetime.
    previous_probe_ = func_body_set(RIG_PROBE_ROW, probe_body);
    state.initialised = 1;
    state.runner.enable();
  }
  ~DISPATCH_RIG() {
    // What the task close releases: the event lists and the operation
    // engine's state of each runtime task, and the context's.
    for (int32_t i = 0; i < TASK_LEVELS_MAX; ++i)
      if (RT_TASK* rt = tree().rt_task_at(i)) {
        rt_task_events_release(*rt);
        op_state_release(*rt);
      }
    for (int32_t app = 0; app < 8; ++app)
      if (RT_TASK* rt = tree().app_root_rt(app)) {
        rt_task_events_release(*rt);
        op_state_release(*rt);
      }
    for (auto& rt : extra_rts) op_state_release(*rt);
    ops_ctx_release(context);
    for (auto& [rt, words] : timer_words) {
      (void)rt;
      delete[] words;
    }
    dispatch_window_services_set(previous_);
    func_body_set(RIG_PROBE_ROW, previous_probe_);
    instance = nullptr;
  }
  DISPATCH_RIG(const DISPATCH_RIG&) = delete;
  DISPATCH_RIG& operator=(const DISPATCH_RIG&) = delete;

  // A task called under the current one (its runtime id, application).
  TASK_DEF* call(const std::string& name, int32_t id, int32_t app = 0, bool main_program = false) {
    chain.chain.call(name, TASK_CALL{id, 0, app, main_program});
    return tree().cur.task;
  }
  RT_TASK* rt() { return tree().cur.rt; }

  // An event handler appended to the task's handler table (its entry and
  // packed descriptor); the table keeps its place in memory while the rig
  // appends, as a loaded definition's does.
  RIG_HANDLER& handler(TASK_DEF* task, const std::string& name, const TriggerClass& trigger, char scope = 'S',
                       int32_t form = -1, int32_t control = -1, int32_t enabled = 'Y',
                       const std::function<void(RIG_BODY&)>& more = {}) {
    std::vector<uint8_t>& tab = task->tab[TT_HANDLERS];
    if (tab.capacity() < 256u * 92u) tab.reserve(256u * 92u);
    auto h = std::make_unique<RIG_HANDLER>();
    h->name = name;
    h->task = task;
    h->index = task->count(TT_HANDLERS);
    const int32_t mark = 1000 + static_cast<int32_t>(marks.size());
    marks[mark] = h.get();
    CHAIN_TASK* own = rig_vars(task);
    // The log: the chain's root, levels above the task; an application's
    // root keeps its own.
    const int32_t where = where_of(task);
    if (where < RIG_ROOT_AT) rig_vars(tree().task_at(0));
    const int32_t up = where < RIG_ROOT_AT ? where - 1 : 0;
    RIG_BODY body{*own, mark};
    const int32_t first = op_count(task) + 1;
    const XCODE log = x_var(static_cast<uint16_t>(up), RIG_VAR_LOG);
    const XCODE at = x_call(EXP_OP_TRIM, {x_call(EXP_OP_STR, {x_var(0, RIG_VAR_WHERE), x_text("4")})});
    body.update(RIG_VAR_LOG,
                x_call(EXP_OP_CONCAT, {x_call(EXP_OP_CONCAT, {x_call(EXP_OP_TRIM, {log}), x_text(name + ":")}),
                                       x_call(EXP_OP_CONCAT, {at, x_text(";")})}),
                up);
    if (more) more(body);
    uint8_t* e = task->append(TT_HANDLERS);
    handler_entry_init(e, h->index + 1, first, op_count(task) - first + 1, 'H', 'U');
    ent_word_set(e, HD_PROPAGATE_AT, 'Y');
    ent_word_set(e, HD_FORM_AT, form);
    ent_word_set(e, HD_OBJECT_AT, control);
    e[HD_SCOPE_AT] = static_cast<uint8_t>(scope);
    ent_word_set(e, HD_ENABLED_AT, enabled);
    task->handler_args.resize(static_cast<std::size_t>(h->index));
    task->handler_args.push_back(trigger_packed(trigger));
    handlers[task].push_back(std::move(h));
    return *handlers[task].back();
  }
  // What the handler's run answers: whether the search goes on (its
  // propagate word).
  static void propagate(RIG_HANDLER& h, bool on) {
    ent_word_set(h.task->entry(TT_HANDLERS, h.index), HD_PROPAGATE_AT, on ? 'Y' : 'N');
  }
  // The runs the logs hold: the chain root's in order, then each
  // application root's.
  std::vector<HANDLER_RUN_REC> runs() const {
    std::vector<HANDLER_RUN_REC> out;
    for (CHAIN_TASK* t : logs()) {
      std::istringstream in(t->vars[RIG_VAR_LOG - 1].text);
      std::string entry;
      while (std::getline(in, entry, ';')) {
        const std::size_t colon = entry.rfind(':');
        if (colon == std::string::npos) continue;
        std::size_t from = entry.find_first_not_of(' ');
        const int32_t where = std::atoi(entry.c_str() + colon + 1);
        HANDLER_RUN_REC r{entry.substr(from, colon - from), where, 0};
        if (where >= RIG_ROOT_AT) r = {r.name, 0, where - RIG_ROOT_AT};
        out.push_back(r);
      }
    }
    return out;
  }
  void runs_clear() {
    for (CHAIN_TASK* t : logs()) {
      std::string& text = t->vars[RIG_VAR_LOG - 1].text;
      text.assign(text.size(), ' ');
    }
  }
  // The value of the task's variable for the test's own operations.
  int32_t own_value(TASK_DEF* task) {
    CHAIN_TASK* t = chain.chain.of(task);
    if (!t || t->vars.size() < RIG_VAR_OWN) return 0;
    NUM_CTX nc;
    uint32_t low = 0;
    int32_t high = 0;
    nc.to_int64(&low, &high, t->vars[RIG_VAR_OWN - 1].number);
    return static_cast<int32_t>(low);
  }
  // The name of the handler whose entry this is ("" when the rig wrote none).
  std::string name_of(const HANDLER_DEF* h) const {
    for (const auto& [task, list] : handlers)
      for (const auto& f : list)
        if (f->def() == h) return f->name;
    return "";
  }
  // A user event of the task; its 1-based number.
  int32_t user_event(TASK_DEF* task, const TriggerClass& trigger, char force_exit = 'N',
                     const std::string& public_name = "", int32_t is_public = 0) {
    USER_EVENT u;
    u.words[0] = static_cast<int32_t>(task->events.size()) + 1;
    u.arg = trigger_packed(trigger);
    u.letter = force_exit;
    u.word = is_public;
    std::string name = public_name;
    name.resize(30, ' ');
    std::memcpy(u.text, name.data(), 30);
    task->events.push_back(std::move(u));
    return static_cast<int32_t>(task->events.size());
  }
  // The runtime ids of the runtime task's user events.
  void user_event_ids(RT_TASK* rt, std::vector<int32_t> ids) {
    id_tables.push_back(std::move(ids));
    rt->user_event_ids = id_tables.back().data();
  }
  // The runtime task's timer words, one per handler, all -1.
  void timer_table(RT_TASK* rt, int32_t n) {
    auto* words = new int32_t[static_cast<std::size_t>(n)];
    for (int32_t i = 0; i < n; ++i) words[i] = -1;
    timer_words.emplace_back(rt, words);
    rt->handler_states = words;
    rt->handler_count = n;
  }
  // Builds the handler lists of every level, root first.
  void build_all() {
    const int32_t depth = task_tree_depth(tree());
    for (int32_t level = 1; level <= depth; ++level) {
      task_tree_select_level(tree(), level);
      ev().lists_build(tree().cur.task, 1);
    }
    task_tree_select_level(tree(), depth);
  }
  // The names of every handler the event finds, in order.
  std::vector<std::string> all_found(uint16_t code, uint8_t key, const TriggerClass& desc, int32_t a = -1,
                                     int32_t b = -1) {
    std::vector<std::string> out;
    if (!ev().raise(code, key, desc, a, b, nullptr, nullptr)) return out;
    do {
      out.push_back(name_of(ev().handler));
    } while (ev().find() && out.size() < 100);
    return out;
  }
  std::vector<std::string> errors_found(int32_t error) {
    std::vector<std::string> out;
    if (!ev().raise_error(error)) return out;
    do {
      out.push_back(name_of(ev().handler));
    } while (ev().find() && out.size() < 100);
    return out;
  }

 private:
  static void probe_body(EXP_CTX& ctx, int32_t) {
    const int32_t mark = exp_cell_int(ctx.cur_cell[1]);
    if (instance) {
      auto it = instance->marks.find(mark);
      if (it != instance->marks.end())
        if (auto f = instance->on_run.find(it->second->name); f != instance->on_run.end()) f->second();
    }
    ctx.ret_int(0);
  }
  // Where the task stands: its level on the chain, or RIG_ROOT_AT + the
  // application whose root it is (0: neither).
  int32_t where_of(const TASK_DEF* task) const {
    const TASK_TREE& t = chain.tree;
    for (int32_t i = 0; i < t.depth(); ++i)
      if (t.task_at(i) == task) return i + 1;
    for (int32_t app = 1; app < 8; ++app)
      if (t.app_root_task(app) == task) return RIG_ROOT_AT + app;
    return 0;
  }
  // The rig's variables given to the chain's task of the definition.
  CHAIN_TASK* rig_vars(const TASK_DEF* task) {
    CHAIN_TASK* t = chain.chain.of(task);
    EXPECT_NE(t, nullptr) << "a handler of a task the chain did not make";
    if (!t || t->vars.size() >= RIG_VAR_OWN) return t;
    t->vars = {EXP_RIG_VAR::num(num_int(where_of(task))), EXP_RIG_VAR::alpha(std::string(RIG_LOG_LENGTH, ' ')),
               EXP_RIG_VAR::num(num_int(0)), EXP_RIG_VAR::num(num_int(0))};
    return t;
  }
  // The tasks whose log holds runs: the root, then the application roots.
  std::vector<CHAIN_TASK*> logs() const {
    std::vector<CHAIN_TASK*> out;
    const auto add = [&](const TASK_DEF* d) {
      CHAIN_TASK* t = d ? chain.chain.of(d) : nullptr;
      if (t && t->vars.size() >= RIG_VAR_OWN) out.push_back(t);
    };
    add(chain.tree.task_at(0));
    for (int32_t app = 1; app < 8; ++app) add(chain.tree.app_root_task(app));
    return out;
  }

  DISPATCH_WINDOW_SERVICES previous_;
  exp_body_fn previous_probe_ = nullptr;
  std::vector<std::vector<int32_t>> id_tables;
  std::vector<std::pair<RT_TASK*, int32_t*>> timer_words;
};

// A rig with three tasks called one under the other: root, mid, leaf
// (runtime ids 1 to 3), and the handlers it ran by name.
struct THREE_LEVEL_RIG {
  DISPATCH_RIG rig;
  TASK_DEF* root = rig.call("root", 1);
  TASK_DEF* mid = rig.call("mid", 2);
  TASK_DEF* leaf = rig.call("leaf", 3);

  RT_TASK* rt_at(int32_t level) { return rig.tree().rt_task_at(level - 1); }
  std::vector<std::string> ran() const {
    std::vector<std::string> out;
    for (const HANDLER_RUN_REC& r : rig.runs()) out.push_back(r.name);
    return out;
  }
};

inline TriggerClass trig_internal(uint16_t code) {
  TriggerClass t;
  t.reset('I');
  t.internal_code = code;
  return t;
}
inline TriggerClass trig_key(int32_t key) {
  TriggerClass t;
  t.key_code = key;
  return t;
}
inline TriggerClass trig_error(int32_t code) {
  TriggerClass t;
  t.reset('R');
  t.error_code = code;
  return t;
}
inline TriggerClass trig_user(int32_t obj, int32_t task_level = 0, int32_t comp = -1) {
  TriggerClass t;
  t.reset('U');
  t.reference.comp = {obj, comp};
  t.reference.task_level = task_level;
  return t;
}
inline TriggerClass trig_expr(int32_t n) {
  TriggerClass t;
  t.reset('E');
  t.expr_number = n;
  return t;
}
inline TriggerClass trig_timer(int32_t seconds, int32_t slot) {
  TriggerClass t;
  t.reset('T');
  t.seconds = seconds;
  t.timer_word = slot;
  return t;
}
