// Builds chains of open tasks on a real task tree for tests: each call
// makes a stand-in task definition (fake_task_defs.h) and a runtime task
// record with its field records, hangs the task under the current one and
// selects it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "expr/exp_ctx.h"
#include "expr/exp_services.h"
#include "rt/expr_install.h"
#include "rt/task/rt_expr_services.h"
#include "rt/task/rt_task.h"
#include "rt/task/task_tree.h"
#include "support/fake_task_defs.h"

struct TASK_CALL {
  int32_t id;
  int32_t fields = 0;
  int32_t app = 0;        // the runtime task's application index
  bool app_task = false;  // an application's main program
  int32_t parent = -1;    // the parent runtime id; -1: the calling task's
};

class TASK_CHAIN_BUILDER {
 public:
  // The stand-in answers the tree from now on.
  TASK_CHAIN_BUILDER(FAKE_TASK_DEFS& defs, TASK_TREE& tree) : defs_(defs), tree_(tree) {
    defs.tree = &tree;
    exp_level_epoch_advance();
  }

  TASK_LINK* call(const std::string& name, const TASK_CALL& c) {
    FAKE_TASK_DEF* d = defs_.make(name);
    d->app_task = c.app_task;
    d->fields(c.fields);
    RT_TASK* rt = new_rt(c.id, c.parent);
    rt->app_index = c.app;
    d->open(*rt);
    nodes_.push_back(std::make_unique<TASK_NODE>());
    nodes_.back()->task = d->def();
    nodes_.back()->rt_task = rt;
    TASK_LINK* l = tree_.append_node(nodes_.back().get(), false);
    tree_.levels_rebuild(l);
    task_tree_select_top(tree_);
    return l;
  }
  // A runtime task record reporting to `parent` (-1: the current task).
  RT_TASK* new_rt(int32_t id, int32_t parent = -1) {
    rts_.push_back(std::make_unique<RT_TASK>());
    RT_TASK* rt = rts_.back().get();
    rt->rt_id = id;
    const RT_TASK* caller = tree_.current() && tree_.current()->node ? tree_.current()->node->rt_task : nullptr;
    rt->parent_id = parent >= 0 ? parent : (caller ? caller->rt_id : 0);
    return rt;
  }
  // The root node of an application, with its main program and a runtime task.
  FAKE_TASK_DEF* app_root(int32_t app, int32_t id) {
    FAKE_TASK_DEF* d = defs_.make("root of " + std::to_string(app));
    d->app_task = true;
    defs_.main_programs[app] = {d->def(), nullptr};
    tree_.app_root_make(app);
    RT_TASK* rt = new_rt(id, 0);
    rt->app_index = app;
    d->open(*rt);
    tree_.app_root_node(app)->rt_task = rt;
    return d;
  }
  RT_TASK* rt_of(const std::string& name) const {
    for (const auto& n : nodes_)
      if (FAKE_TASK_DEF::of(n->task)->name == name) return n->rt_task;
    return nullptr;
  }
  std::string name_at(int32_t i) const {
    const TASK_DEF* t = tree_.task_at(i);
    return t ? FAKE_TASK_DEF::of(t)->name : "";
  }
  TASK_NODE* last_node() const { return nodes_.back().get(); }

 private:
  FAKE_TASK_DEFS& defs_;
  TASK_TREE& tree_;
  std::vector<std::unique_ptr<TASK_NODE>> nodes_;
  std::vector<std::unique_ptr<RT_TASK>> rts_;
};

// A real task tree over the stand-in's definitions with its chain builder
// and an evaluator context, the runtime's evaluator services installed whole
// for the object's lifetime, as the start-up installs them (the previous
// ones restored after).
struct TASK_CHAIN_RIG {
  TASK_CHAIN_RIG() : TASK_CHAIN_RIG(own_tree) {}
  // The chain built in a context's own tree.
  // The rig's context has no GCTX behind it: the runtime's answers for a
  // context without an application (no null arithmetic) and without forms
  // (a control's flat number is its index) stand for those that ask the
  // context.
  explicit TASK_CHAIN_RIG(TASK_TREE& use) : previous_expr_(expr_services()), tree(use) {
    rt_expr_services_install();
    EXPR_SERVICES s = expr_services();
    s.null_arithmetic = [](EXP_CTX&) { return -1; };
    s.ctrl_flat_num = [](EXP_CTX&, int32_t, int32_t index) { return index; };
    expr_services_set(s);
  }
  ~TASK_CHAIN_RIG() {
    expr_services_set(previous_expr_);
    tree.clear();
  }
  TASK_CHAIN_RIG(const TASK_CHAIN_RIG&) = delete;
  TASK_CHAIN_RIG& operator=(const TASK_CHAIN_RIG&) = delete;

 private:
  EXPR_SERVICES previous_expr_;

 public:
  FAKE_TASK_DEFS defs;
  TASK_TREE own_tree{nullptr};
  TASK_TREE& tree;
  TASK_CHAIN_BUILDER chain{defs, tree};
  int owner = 0;
  EXP_CTX ctx{reinterpret_cast<GCTX*>(&owner)};
};
