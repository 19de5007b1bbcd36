// Chains of open tasks on a real context's task tree for tests, over the
// tables the start-up installs (the runtime's answers about definitions,
// the context's tree and its stack of current applications). Each call
// makes a task definition (its record with the name and kind, a main
// program's with program and task id 1; its header; its fields table,
// field map and expression table: EXP_RIG_TASK of exp_task_rig.h) and a
// runtime task whose field records hold the variables, hangs it under the
// current task and selects it. An application's main program is the
// application table's: the application's slot holds its running main
// program's node, as its start leaves it (the slots the builder took are
// freed with it).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "expr/exp_ctx.h"
#include "expr/exp_level_epoch.h"
#include "repository/apps/ctl_app.h"
#include "repository/task/task_def.h"
#include "rt/run/gctx.h"
#include "rt/task/rt_task.h"
#include "rt/task/task_tree.h"
#include "support/exp_task_rig.h"
#include "support/startup_context.h"
#include "support/task_levels.h"

// A task of a chain: a real definition with its runtime task and node.
class CHAIN_TASK : public EXP_RIG_TASK {
 public:
  CHAIN_TASK(const std::string& name, bool main) {
    task_level_record(def, name, 'O', main);
    def.hdr = new TASK_HDR();
  }
  std::string name() const { return def.name(); }
  // n number variables of value 0 (their fields ids 1000 + position).
  CHAIN_TASK& fields(int32_t n) {
    vars = std::vector<EXP_RIG_VAR>(static_cast<std::size_t>(n));
    return *this;
  }
  // The variables: numbers, and alpha variables where a text is given
  // (none or empty: the number).
  CHAIN_TASK& values(const std::vector<NUM_TYPE>& numbers, const std::vector<std::string>& texts = {}) {
    std::vector<EXP_RIG_VAR> v;
    for (std::size_t i = 0; i < numbers.size(); ++i)
      v.push_back(i < texts.size() && !texts[i].empty() ? EXP_RIG_VAR::alpha(texts[i]) : EXP_RIG_VAR::num(numbers[i]));
    vars = v;
    return *this;
  }
  // Variable n's (1-based) definition in the field map.
  FLD_DEF& field_def(int32_t n) { return *const_cast<FLD_DEF*>(def.field_map[static_cast<std::size_t>(n)]); }
  // The fields table's ids in place of the variables' (the field map and
  // the records stay).
  void field_ids(const std::vector<int32_t>& ids) {
    def.tab[TT_FIELDS].clear();
    for (const int32_t id : ids) ent_word_set(def.append(TT_FIELDS), TF_ID_AT, id);
  }
  // The definition made an application's main program (program and task
  // id 1) or an ordinary task.
  void main(bool on) {
    def.program = on ? 1 : 0;
    def.rec->set_id(on ? 1 : 0);
    bytes::put_le32(def.rec->image + TASK_REC::TASK_ID_AT, on ? 1u : 0u);
  }
};

struct TASK_CALL {
  int32_t id;
  int32_t fields = 0;
  int32_t app = 0;        // the runtime task's application index
  bool app_task = false;  // an application's main program
  int32_t parent = -1;    // the parent runtime id; -1: the calling task's
};

class TASK_CHAIN_BUILDER {
 public:
  explicit TASK_CHAIN_BUILDER(GCTX& ctx) : tree_(ctx.tree) {
    exp_level_epoch_advance();
  }
  ~TASK_CHAIN_BUILDER() {
    tree_.clear();
    CTL_VEC& v = ctl_vec();
    v.lock();
    for (const auto& [app, node] : kept_)
      if (CTL_APP* a = v.get_app(app); a && a->main_prg_node == node.get()) {
        a->main_prg = 0;
        a->main_prg_node = nullptr;
      }
    for (auto it = taken_.rbegin(); it != taken_.rend(); ++it) v.slot_free(*it);
    if (main_made_) v.slot_free(0);
    if (!taken_.empty() || main_made_) v.set_count(count_);
    v.unlock();
    exp_level_epoch_advance();
  }
  TASK_CHAIN_BUILDER(const TASK_CHAIN_BUILDER&) = delete;
  TASK_CHAIN_BUILDER& operator=(const TASK_CHAIN_BUILDER&) = delete;

  // A definition of its own, on no level.
  CHAIN_TASK* task(const std::string& name, bool main = false, int32_t fields = 0) {
    tasks_.push_back(std::make_unique<CHAIN_TASK>(name, main));
    CHAIN_TASK* t = tasks_.back().get();
    t->fields(fields);
    return t;
  }
  // A task called by the current one: hung under it, made current, selected.
  TASK_LINK* call(const std::string& name, const TASK_CALL& c) {
    CHAIN_TASK* t = task(name, c.app_task, c.fields);
    rt_init(t->rt, c.id, c.parent);
    t->rt.app_index = c.app;
    TASK_LINK* l = tree_.append_node(&t->node, false);
    if (!l) return nullptr;
    tree_.levels_rebuild(l);
    task_tree_select_top(tree_);
    return l;
  }
  // A runtime task record reporting to `parent` (-1: the current task).
  RT_TASK* new_rt(int32_t id, int32_t parent = -1) {
    rts_.push_back(std::make_unique<RT_TASK>());
    rt_init(*rts_.back(), id, parent);
    return rts_.back().get();
  }
  // Application app's running main program in the application table: the
  // definition and control list its node holds (the slots up to app made).
  void main_program(int32_t app, TASK_DEF* def, CTRL_LIST_HOLDER* ctrls = nullptr) {
    CTL_VEC& v = ctl_vec();
    v.lock();
    if (taken_.empty() && !main_made_) count_ = v.count();
    if (!v.get_app(0)) {
      v.ensure_main();
      main_made_ = true;
    }
    while (!v.get_app(app)) {
      const int32_t got = v.slot_take();
      if (got < 0) break;
      taken_.push_back(got);
    }
    auto node = std::make_unique<TASK_NODE>();
    node->task = def;
    node->ctrls = ctrls;
    if (CTL_APP* a = v.get_app(app)) {
      a->main_prg = 1;
      a->main_prg_node = node.get();
    }
    kept_.emplace_back(app, std::move(node));
    v.unlock();
  }
  // The root node of an application, with its main program and a runtime task.
  CHAIN_TASK* app_root(int32_t app, int32_t id) {
    CHAIN_TASK* t = task("root of " + std::to_string(app), true);
    main_program(app, &t->def);
    tree_.app_root_make(app);
    rt_init(t->rt, id, 0);
    t->rt.app_index = app;
    tree_.app_root_node(app)->rt_task = &t->rt;
    return t;
  }
  // The chain's task of a definition (null: another's).
  CHAIN_TASK* of(const TASK_DEF* d) const {
    for (const auto& t : tasks_)
      if (&t->def == d) return t.get();
    return nullptr;
  }
  RT_TASK* rt_of(const std::string& name) const {
    for (const auto& t : tasks_)
      if (t->name() == name) return &t->rt;
    return nullptr;
  }
  std::string name_at(int32_t i) const {
    const TASK_DEF* t = tree_.task_at(i);
    return t ? t->name() : "";
  }
  TASK_NODE* last_node() const { return &tasks_.back()->node; }

 private:
  void rt_init(RT_TASK& rt, int32_t id, int32_t parent) {
    rt.rt_id = id;
    const RT_TASK* caller = tree_.current() && tree_.current()->node ? tree_.current()->node->rt_task : nullptr;
    rt.parent_id = parent >= 0 ? parent : (caller ? caller->rt_id : 0);
  }

  TASK_TREE& tree_;
  std::vector<std::unique_ptr<CHAIN_TASK>> tasks_;
  std::vector<std::unique_ptr<RT_TASK>> rts_;
  // The application table: the main programs' nodes by application, the
  // slots taken for them (freed at the end, the count restored).
  std::vector<std::pair<int32_t, std::unique_ptr<TASK_NODE>>> kept_;
  std::vector<int32_t> taken_;
  bool main_made_ = false;
  int32_t count_ = 0;
};

// A real context on the start-up's tables (made the calling thread's)
// whose task tree holds the chain, with the chain's builder and an
// evaluator context of it.
struct TASK_CHAIN_RIG {
  TASK_CHAIN_RIG() : own_(std::make_unique<OWN>()), context(own_->ctx), tree(context.tree), chain(context), ctx(&context) {}
  // The chain built in another context's tree.
  explicit TASK_CHAIN_RIG(GCTX& use) : context(use), tree(use.tree), chain(use), ctx(&use) {}
  TASK_CHAIN_RIG(const TASK_CHAIN_RIG&) = delete;
  TASK_CHAIN_RIG& operator=(const TASK_CHAIN_RIG&) = delete;

 private:
  struct OWN {
    GCTX ctx{GCTX_DEFAULT_ID};
    GCTX_USE use{&ctx};
  };
  std::unique_ptr<OWN> own_;

 public:
  GCTX& context;
  TASK_TREE& tree;
  TASK_CHAIN_BUILDER chain;
  EXP_CTX ctx;
};
