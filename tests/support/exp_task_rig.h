// The evaluator on the real layers above it, for the expression tests: the
// tables the start-up installs (the engine's services, the built-ins'
// evaluator table), a context, and a chain of open tasks on the context's
// task tree, each a task definition with its expression table and a runtime
// task whose field records hold its variables. A test steers them as the
// runtime would be steered: the variables' values and null flags in place
// (the records point at them), the current application's null arithmetic,
// the task the running handler is attached to, the expression cache switch.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "base/core/blob.h"
#include "base/value/prop_value.h"
#include "builtins/register.h"
#include "expr/exp_ctx.h"
#include "expr/exp_level_epoch.h"
#include "props/field/fld_def.h"
#include "props/list/prop_list.h"
#include "props/tables/prop_ids.h"
#include "repository/apps/ctl_app.h"
#include "repository/task/task_def.h"
#include "rt/run/gctx.h"
#include "rt/services_install.h"
#include "rt/task/field_rt.h"
#include "rt/task/rt_expr_services.h"
#include "rt/task/rt_task.h"
#include "rt/task/task_tree.h"
#include "support/exp_code_builder.h"
#include "support/startup_context.h"

// A variable of a rig task: its attribute and value. The task's field
// record points at the value members and the null flag, so a change of
// number, logical, blob or is_null is what the next read sees; a text is
// laid out when the variables are set.
struct EXP_RIG_VAR {
  char attr = 'N';
  std::string text;   // alpha value (its length is the variable's length)
  NUM_TYPE number{};  // N, D, T
  uint8_t logical = 0;
  BLOB_TYPE blob;     // O
  uint8_t is_null = 0;
  int32_t decimals = 0;
  // The definition's null value (alpha): the text a null variable's buffer
  // takes when it is read; none: blanks.
  std::string null_text;

  static EXP_RIG_VAR alpha(const std::string& s) {
    EXP_RIG_VAR v;
    v.attr = 'A';
    v.text = s;
    return v;
  }
  static EXP_RIG_VAR num(const NUM_TYPE& n) {
    EXP_RIG_VAR v;
    v.number = n;
    return v;
  }
  static EXP_RIG_VAR logic(bool b) {
    EXP_RIG_VAR v;
    v.attr = 'B';
    v.logical = b ? 1 : 0;
    return v;
  }
  static EXP_RIG_VAR null_of(char attr) {
    EXP_RIG_VAR v;
    v.attr = attr;
    v.is_null = 1;
    return v;
  }
  // A null alpha variable of the text's length whose definition gives it
  // that text as its null value.
  static EXP_RIG_VAR null_alpha(const std::string& null_text) {
    EXP_RIG_VAR v = null_of('A');
    v.text.assign(null_text.size(), ' ');
    v.null_text = null_text;
    return v;
  }
};

class EXP_RIG_TASK;

// A task's variables; setting them lays out the definition's field map and
// the runtime task's field records again.
class EXP_RIG_VARS {
 public:
  explicit EXP_RIG_VARS(EXP_RIG_TASK& task) : task_(task) {}
  EXP_RIG_VARS& operator=(std::initializer_list<EXP_RIG_VAR> vars);
  EXP_RIG_VARS& operator=(const std::vector<EXP_RIG_VAR>& vars);
  void push_back(const EXP_RIG_VAR& v);
  void clear() { *this = std::vector<EXP_RIG_VAR>{}; }
  // n variables: those beyond the present ones numbers of value 0.
  void resize(std::size_t n);
  EXP_RIG_VAR& operator[](std::size_t i) { return *vars_[i]; }
  std::size_t size() const { return vars_.size(); }

 private:
  friend class EXP_RIG_TASK;
  EXP_RIG_TASK& task_;
  std::vector<std::unique_ptr<EXP_RIG_VAR>> vars_;  // stable addresses
};

class EXP_RIG_TASK {
 public:
  TASK_DEF def;
  RT_TASK rt;
  TASK_NODE node;
  EXP_RIG_VARS vars{*this};

  EXP_RIG_TASK() {
    node.task = &def;
    node.rt_task = &rt;
  }
  ~EXP_RIG_TASK() {
    rt_task_fields_set(rt, nullptr, 0);
    for (auto& v : vars.vars_) blob_free_data(&v->blob, 1);
    def.field_map.clear();
  }
  EXP_RIG_TASK(const EXP_RIG_TASK&) = delete;
  EXP_RIG_TASK& operator=(const EXP_RIG_TASK&) = delete;

  // Appends an expression to the definition's table; its 1-based number.
  int32_t add_expr(const XCODE& code, int32_t flags = 0) {
    std::vector<uint8_t>& pool = def.tab[TT_CODE_POOL];
    EXP_ENTRY e{};
    e.length = code.size();
    e.offset = static_cast<int32_t>(pool.size()) + 1;
    e.flags = flags;
    pool.insert(pool.end(), code.b.begin(), code.b.end());
    std::vector<uint8_t>& table = def.tab[TT_EXPRS];
    const auto* bytes = reinterpret_cast<const uint8_t*>(&e);
    table.insert(table.end(), bytes, bytes + sizeof e);
    return static_cast<int32_t>(table.size() / sizeof e);
  }
  // Appends an entry as it is (its code already in the pool, or not).
  int32_t add_entry(const EXP_ENTRY& e) {
    std::vector<uint8_t>& table = def.tab[TT_EXPRS];
    const auto* bytes = reinterpret_cast<const uint8_t*>(&e);
    table.insert(table.end(), bytes, bytes + sizeof e);
    return static_cast<int32_t>(table.size() / sizeof e);
  }
  std::vector<uint8_t>& pool() { return def.tab[TT_CODE_POOL]; }
  // Drops the table's last entry (its code stays in the pool).
  void entry_pop() { def.tab[TT_EXPRS].resize(def.tab[TT_EXPRS].size() - sizeof(EXP_ENTRY)); }
  // Entry i (0-based) of the expression table.
  EXP_ENTRY& entry(int32_t i) { return reinterpret_cast<EXP_ENTRY*>(def.tab[TT_EXPRS].data())[i]; }
  int32_t expr_count() const { return static_cast<int32_t>(def.tab[TT_EXPRS].size() / sizeof(EXP_ENTRY)); }

  // The definition's field map and fields table and the runtime task's
  // field records, from the variables.
  void lay_out() {
    const std::size_t n = vars.size();
    defs_.clear();
    def.field_map.assign(n + 1, nullptr);
    def.tab[TT_FIELDS].clear();
    records_.reset(new FIELD_RT[n + 1]{});
    records_[0].lead = static_cast<int32_t>(n);
    for (std::size_t i = 0; i < n; ++i) {
      EXP_RIG_VAR& v = vars[i];
      defs_.push_back(std::make_unique<FIELD_DEF_HOLD>(v.attr));
      FLD_DEF& d = defs_.back()->def;
      if (exp_type_class(v.attr) == 'A') {
        d.props->PropById(PROP_TYPE_LENGTH)->SetInt(static_cast<int32_t>(v.text.size()), d.props);
        d.length = static_cast<int32_t>(v.text.size());
      }
      d.dec = static_cast<uint8_t>(v.decimals);
      if (!v.null_text.empty()) {
        if (!d.null_value) d.null_value = prop_value_new();
        prop_value_set_text(d.null_value, v.null_text.c_str());
      }
      def.field_map[i + 1] = &d;
      uint8_t* entry = def.append(TT_FIELDS);
      ent_word_set(entry, TF_ID_AT, static_cast<int32_t>(1000 + i + 1));
      FIELD_RT& f = records_[i + 1];
      f.def = &d;
      f.null_flag = &v.is_null;
      switch (exp_type_class(v.attr)) {
        case 'A':
          f.value = v.text.data();
          break;
        case 'B':
          f.value = &v.logical;
          break;
        case 'O':
          f.value = &v.blob;
          break;
        default:
          f.value = &v.number;
          break;
      }
    }
    rt_task_fields_set(rt, records_.get(), static_cast<int32_t>(n));
    exp_level_epoch_advance();
  }

 private:
  struct FIELD_DEF_HOLD {
    FLD_DEF def{};
    explicit FIELD_DEF_HOLD(char attribute) { fld_def_init(&def, attribute); }
    ~FIELD_DEF_HOLD() { fld_def_free(&def); }
    FIELD_DEF_HOLD(const FIELD_DEF_HOLD&) = delete;
    FIELD_DEF_HOLD& operator=(const FIELD_DEF_HOLD&) = delete;
  };
  std::vector<std::unique_ptr<FIELD_DEF_HOLD>> defs_;
  std::unique_ptr<FIELD_RT[]> records_;
};

inline EXP_RIG_VARS& EXP_RIG_VARS::operator=(const std::vector<EXP_RIG_VAR>& vars) {
  for (auto& v : vars_) blob_free_data(&v->blob, 1);
  vars_.clear();
  for (const EXP_RIG_VAR& v : vars) vars_.push_back(std::make_unique<EXP_RIG_VAR>(v));
  task_.lay_out();
  return *this;
}
inline EXP_RIG_VARS& EXP_RIG_VARS::operator=(std::initializer_list<EXP_RIG_VAR> vars) {
  return *this = std::vector<EXP_RIG_VAR>(vars);
}
inline void EXP_RIG_VARS::resize(std::size_t n) {
  while (vars_.size() > n) {
    blob_free_data(&vars_.back()->blob, 1);
    vars_.pop_back();
  }
  while (vars_.size() < n) vars_.push_back(std::make_unique<EXP_RIG_VAR>());
  task_.lay_out();
}
inline void EXP_RIG_VARS::push_back(const EXP_RIG_VAR& v) {
  vars_.push_back(std::make_unique<EXP_RIG_VAR>(v));
  task_.lay_out();
}


// The start-up's tables once per process, then a context whose task tree
// holds `tasks` open tasks (the root first, the current task last), each
// without variables until a test sets them.
class EXP_TASK_RIG {
 public:
  explicit EXP_TASK_RIG(int tasks = 1) {
    ctx_.env.k.enable_expression_cache = 0;
    for (int i = 0; i < tasks; ++i) chain.push_back(std::make_unique<EXP_RIG_TASK>());
    chain_open();
  }
  ~EXP_TASK_RIG() {
    ctx_.tree.clear();
    if (app_made_) {
      CTL_STACK& stack = ctx_.ctl_stack();
      ctl_vec().close_current(stack);
    }
    exp_level_epoch_advance();
  }
  EXP_TASK_RIG(const EXP_TASK_RIG&) = delete;
  EXP_TASK_RIG& operator=(const EXP_TASK_RIG&) = delete;

  std::vector<std::unique_ptr<EXP_RIG_TASK>> chain;  // root first; the current task last

  // A task in front of the root: the new root, the chain opened again.
  EXP_RIG_TASK& root_add() {
    chain.insert(chain.begin(), std::make_unique<EXP_RIG_TASK>());
    chain_open();
    return *chain.front();
  }

  // The main application's root node as the tree's root link, the chain
  // below it. While no main program runs it holds no task: the levels
  // beyond the chain name it, and their lookup finds no task.
  void app_root_first() {
    app_root_ = true;
    chain_open();
  }

  EXP_CTX& ctx() { return ctx_.evaluator; }
  GCTX& context() { return ctx_; }
  EXP_RIG_TASK& current() { return *chain.back(); }
  EXP_RIG_TASK& task(std::size_t i) { return *chain[i]; }
  // Variable `index` (1-based) of the task `level` levels up.
  EXP_RIG_VAR& var(int level, int index) {
    return chain[chain.size() - 1 - static_cast<std::size_t>(level)]->vars[static_cast<std::size_t>(index - 1)];
  }

  // The main application's null arithmetic (1 on, 0 off), as its header
  // gives it when it opens.
  void null_arithmetic(int on) {
    CTL_VEC& v = ctl_vec();
    v.lock();
    if (!v.get_app(0)) {
      v.ensure_main();
      app_made_ = true;
    }
    v.unlock();
    v.get_app(0)->null_arithmetic.store(on);
  }
  // The running handler is attached to a variable of the chain's task i
  // (-1: none).
  void handler_task(int i) {
    current().rt.handler_task = i >= 0 ? &chain[static_cast<std::size_t>(i)]->def : nullptr;
    exp_level_epoch_advance();
  }
  // "EnableExpressionCache" of the context, and the current task started
  // under it (its cache entries made or dropped).
  void cache(bool on) {
    ctx_.env.k.enable_expression_cache = on ? 1 : 0;
    rt_expr_cache_start(&ctx_, &current().def, current().rt);
  }

 private:
  // The chain's tasks on the tree, each called by the one before it.
  void chain_open() {
    ctx_.tree.clear();
    if (app_root_) {
      ctx_.tree.app_root_make(0);
      ctx_.tree.push_app_root(0, false);
    }
    for (std::size_t i = 0; i < chain.size(); ++i) {
      EXP_RIG_TASK& t = *chain[i];
      t.rt.rt_id = static_cast<int32_t>(i) + 1;
      t.rt.parent_id = static_cast<int32_t>(i);
      if (t.vars.size() == 0) t.lay_out();
      TASK_LINK* link = ctx_.tree.append_node(&t.node, false);
      ctx_.tree.levels_rebuild(link);
      task_tree_select_top(ctx_.tree);
    }
    exp_level_epoch_advance();
  }

  GCTX ctx_{GCTX_DEFAULT_ID};
  GCTX_USE use_{&ctx_};
  bool app_made_ = false;
  bool app_root_ = false;
};
