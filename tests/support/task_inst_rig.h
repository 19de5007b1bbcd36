// What the task instance asks of the layers above it, on a real context's
// task tree whose levels the test pushes, over the start-up's tables: the
// context's instance state, transaction registry, handler lists and message
// sink, and the engine's background mode (which the test sets), are the
// runtime's own; the messages shown are read back from the line the frame
// gives the window system's status line (a layer not built).
// Expressions are the evaluator's: every level the rig pushes runs on the
// rig's definition, whose expression n is the literal the test gives it
// (nums, texts, yes, results; an expression not given fails to evaluate).
// The window system and screens (TASK_WINDOW_SERVICES,
// TASK_SCREENS_SERVICES) are recorded: every
// call is logged in order. The data files are the runtime's own, opened
// through the context's file table (the test makes its entries). The flow monitor's lines are the real
// monitor's (support/monitor_file.h reads them back).
#pragma once

#include <cstdint>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/value/num.h"
#include "repository/task/task_def.h"
#include "gui/frame/startup.h"
#include "rt/run/gctx.h"
#include "rt/task/rt_task.h"
#include "rt/task/task_inst.h"
#include "rt/task/task_tree.h"
#include "rt/task_life.h"
#include "rt/trans/trans.h"
#include "settings/env_context.h"
#include "support/const_texts_file.h"
#include "support/exp_code_builder.h"
#include "support/startup_context.h"

class TASK_INST_RIG;

// Expression n of the rig's definition, set by assigning a value:
// rig.texts[4] = "O" makes expression 4 the literal "O".
template <class T>
class RIG_EXPRS {
 public:
  explicit RIG_EXPRS(TASK_INST_RIG* rig) : rig_(rig) {}
  struct SLOT {
    TASK_INST_RIG* rig;
    int32_t n;
    SLOT& operator=(const T& value);
  };
  SLOT operator[](int32_t n) { return SLOT{rig_, n}; }

 private:
  TASK_INST_RIG* rig_;
};

class TASK_INST_RIG {
 public:
  static inline TASK_INST_RIG* instance = nullptr;

 private:
  int32_t background_was_ = env_globals().background_mode;
  // The test's main environment record (a data-layer fixture's) stays the
  // main one while the context stands.
  ENV_RECORD* main_env_ = env_main();

 public:
  GCTX ctx{GCTX_DEFAULT_ID};
  TASK_TREE& tree = ctx.tree;
  TASK_INST_STATE& state = task_inst_state(&ctx);
  std::vector<std::string> log;          // ordered: messages, windows
  RIG_EXPRS<double> nums{this};       // expression -> number
  RIG_EXPRS<std::string> texts{this}; // expression -> text
  RIG_EXPRS<bool> yes{this};          // expression -> yes/no
  RIG_EXPRS<std::pair<char, std::vector<uint8_t>>> results{this};  // expression -> typed value ('A' or 'N')
  int32_t form_open_result = 0;
  char dialog_choice = 0;
  std::vector<int32_t> messages;  // the numbers of the messages shown
  // Controls: ids from 100 on; properties kept per (control, property).
  int32_t next_ctrl = 100;
  std::vector<int32_t> refused_ctrls;  // display items whose control is not created
  std::map<std::pair<int32_t, int32_t>, int32_t> ctrl_props;
  // Choices: the key list's answers in order (then the current key), its
  // exit event, the enabled actions, the question's answer.
  std::vector<int32_t> key_answers;
  int32_t key_exit = 14;
  std::map<int32_t, bool> actions;
  int32_t answer = 6;

  TASK_INST_RIG() {
    instance = this;
    if (main_env_) env_main_set(main_env_);
    env_globals().background_mode = 0;
    // The status bar (the window system's): the number of each message the
    // context's sink shows, its text being the message's own number (a
    // message without a number shows its text). The monitor's debug lines
    // take their format from the same file.
    if (!texts_.load({{91, "91"}, {108, "108"}, {113, "113"}, {224, "224"}, {225, "225"}, {3017, "3017"},
                      {2723, ">>>>  DEBUG >>>> %s"}}))
      ADD_FAILURE() << "the messages' constant file did not load: " << texts_.error;
    STARTUP_WINDOW_SERVICES es = startup_window_services();
    prev_events_ = es;
    es.status_line_show = [](GCTX*, const char* text, int32_t n, int32_t, bool) {
      const std::string line(text, static_cast<std::size_t>(n));
      instance->messages.push_back(std::atoi(line.c_str()));
      instance->log.push_back("message " + line);
    };
    startup_window_services_set(es);
    // The codes of the expressions lie in one pool that never moves: a
    // value given again is a new code, so no decoded form outlives its bytes.
    exprs_->tab[TT_CODE_POOL].reserve(1 << 16);

    TASK_WINDOW_SERVICES w;
    w.form_open = [](GCTX*, RT_TASK*, int32_t form, bool, int32_t) {
      instance->log.push_back("form_open " + std::to_string(form));
      return instance->form_open_result;
    };
    w.form_close = [](GCTX*, RT_TASK*) { instance->log.push_back("form_close"); };
    w.row_ctrl_create = [](GCTX*, RT_TASK*, int32_t row, int32_t item, int32_t number) {
      instance->log.push_back("row_ctrl " + std::to_string(row) + " " + std::to_string(item) + " #" +
                              std::to_string(number));
    };
    w.row_ctrls_remove = [](GCTX*, RT_TASK*, int32_t row) {
      instance->log.push_back("row_remove " + std::to_string(row));
    };
    w.status_msg = [](GCTX*, int32_t n) { instance->log.push_back("status " + std::to_string(n)); };
    w.ctrl_create = [](GCTX*, RT_TASK*, int32_t item, int32_t row, int32_t tmpl, int32_t top, int32_t) -> int32_t {
      for (int32_t r : instance->refused_ctrls)
        if (r == item) return 0;
      const int32_t id = instance->next_ctrl++;
      instance->log.push_back("ctrl " + std::to_string(id) + " item " + std::to_string(item) + " row " +
                              std::to_string(row) + " from " + std::to_string(tmpl) + " top " + std::to_string(top));
      return id;
    };
    w.ctrl_delete = [](GCTX*, int32_t c) { instance->log.push_back("ctrl_delete " + std::to_string(c)); };
    w.ctrl_prop_set = [](GCTX*, int32_t c, int32_t p, const int32_t* v, int32_t n) {
      std::string line = "prop " + std::to_string(c) + " " + std::to_string(p);
      for (int32_t i = 0; i < n; ++i) line += " " + std::to_string(v[i]);
      instance->log.push_back(line);
      instance->ctrl_props[{c, p}] = v[0];
      return true;
    };
    w.ctrl_prop_get = [](GCTX*, int32_t c, int32_t p) {
      auto it = instance->ctrl_props.find({c, p});
      return it == instance->ctrl_props.end() ? 0 : it->second;
    };
    w.win_prop_set = [](GCTX*, RT_TASK*, int32_t p, int32_t v) {
      instance->log.push_back("win " + std::to_string(p) + " " + std::to_string(v));
    };
    w.redraw = [](GCTX*, RT_TASK*, bool on) { instance->log.push_back(on ? "redraw on" : "redraw off"); };
    w.action_enable = [](GCTX*, int32_t a, bool on) { instance->actions[a] = on; };
    w.event_fetch = [](GCTX*) { instance->log.push_back("event_fetch"); };
    w.question = [](GCTX*, int32_t n, bool yes) {
      instance->log.push_back("question " + std::to_string(n) + (yes ? " yes" : " no"));
      return instance->answer;
    };
    w.error_box = [](GCTX*, int32_t n) { instance->log.push_back("error_box " + std::to_string(n)); };
    prev_win_ = task_window_services_set(w);
    TASK_SCREENS_SERVICES sc;
    sc.mode_dialog = [](GCTX*, char) { return instance->dialog_choice; };
    sc.key_list = [](GCTX*, RT_TASK*, int32_t current, bool first, const std::vector<uint8_t>&, int32_t* exit) {
      instance->log.push_back(std::string("key_list ") + std::to_string(current) + (first ? " first" : ""));
      *exit = instance->key_exit;
      if (instance->key_answers.empty()) return current;
      const int32_t k = instance->key_answers.front();
      instance->key_answers.erase(instance->key_answers.begin());
      return k;
    };
    prev_screens_ = task_screens_services_set(sc);
  }
  ~TASK_INST_RIG() {
    while (tree.current()) pop();
    env_globals().background_mode = background_was_;
    task_window_services_set(prev_win_);
    task_screens_services_set(prev_screens_);
    startup_window_services_set(prev_events_);
    ctx.rt.trans_registry_release();
    instance = nullptr;
  }
  TASK_INST_RIG(const TASK_INST_RIG&) = delete;
  TASK_INST_RIG& operator=(const TASK_INST_RIG&) = delete;

  GCTX* gctx() { return &ctx; }

  // A transaction of the kind in the context's registry, begun or not.
  void trans_add(int32_t id, int32_t kind, bool begun) {
    auto* r = new RT_TRANS_REC;
    r->id = id;
    r->owner = static_cast<uint32_t>(id);
    r->kind = kind;
    r->active = begun ? 1 : 0;
    ctx.rt.trans_registry()->add(r, 0);
  }
  void trans_clear() { ctx.rt.trans_registry_release(); }

  // The engine runs in background mode (or not).
  void background_set(bool on) { env_globals().background_mode = on ? 1 : 0; }

  // Expression n of the rig's definition becomes the given code.
  void expr_set(int32_t n, const XCODE& code) {
    std::vector<uint8_t>& pool = exprs_->tab[TT_CODE_POOL];
    if (n < 1 || pool.size() + code.b.size() > pool.capacity()) {
      ADD_FAILURE() << "expression " << n << " does not fit the rig's definition";
      return;
    }
    while (exprs_->count(TT_EXPRS) < n) {
      uint8_t* e = exprs_->append(TT_EXPRS);
      ent_word_set(e, 0, exprs_->count(TT_EXPRS));
      ent_word_set(e, 4, -1);  // no code: its evaluation fails
    }
    uint8_t* e = exprs_->entry(TT_EXPRS, n - 1);
    ent_word_set(e, 4, code.size());
    ent_word_set(e, 8, static_cast<int32_t>(pool.size()) + 1);
    ent_word_set(e, 12, 0);  // checked again on its next use
    pool.insert(pool.end(), code.b.begin(), code.b.end());
  }
  TASK_DEF* exprs() { return exprs_.get(); }

  // A new level with an empty runtime record, made current; it runs on the
  // rig's definition.
  RT_TASK* push() {
    nodes_.push_back(std::make_unique<TASK_NODE>());
    rts_.push_back(std::make_unique<RT_TASK>());
    nodes_.back()->rt_task = rts_.back().get();
    nodes_.back()->task = exprs_.get();
    TASK_LINK* l = tree.append_node(nodes_.back().get(), false);
    tree.levels_rebuild(l);
    task_tree_select_top(tree);
    return rts_.back().get();
  }
  // Removes the newest level (its instance must be closed).
  void pop() {
    RT_TASK* rt = tree.rt_task_at(tree.depth() - 1);
    if (rt && rt->inst) {
      task_close(&ctx, tree, 0, 1, tree.depth() - 1, -1, 0);
    }
    tree.pop(false);
    if (tree.current()) {
      tree.levels_rebuild(tree.current());
      task_tree_select_top(tree);
    }
  }

 private:
  TASK_WINDOW_SERVICES prev_win_;
  TASK_SCREENS_SERVICES prev_screens_;
  STARTUP_WINDOW_SERVICES prev_events_;
  // The texts of the messages the task instance shows.
  CONST_TEXTS_FILE texts_;
  std::unique_ptr<TASK_DEF> exprs_ = std::make_unique<TASK_DEF>();
  std::vector<std::unique_ptr<TASK_NODE>> nodes_;
  std::vector<std::unique_ptr<RT_TASK>> rts_;
};

template <>
inline RIG_EXPRS<double>::SLOT& RIG_EXPRS<double>::SLOT::operator=(const double& v) {
  if (v == std::floor(v) && std::fabs(v) < 2e9) {
    rig->expr_set(n, x_int(static_cast<int32_t>(v)));
  } else {
    char text[64];
    std::snprintf(text, sizeof text, "%.6f", v);
    rig->expr_set(n, x_dec(text));
  }
  return *this;
}
template <>
inline RIG_EXPRS<std::string>::SLOT& RIG_EXPRS<std::string>::SLOT::operator=(const std::string& v) {
  rig->expr_set(n, x_text(v));
  return *this;
}
template <>
inline RIG_EXPRS<bool>::SLOT& RIG_EXPRS<bool>::SLOT::operator=(const bool& v) {
  rig->expr_set(n, x_bool(v));
  return *this;
}
template <>
inline RIG_EXPRS<std::pair<char, std::vector<uint8_t>>>::SLOT&
RIG_EXPRS<std::pair<char, std::vector<uint8_t>>>::SLOT::operator=(const std::pair<char, std::vector<uint8_t>>& v) {
  if (v.first == 'A') {
    rig->expr_set(n, x_text(std::string(v.second.begin(), v.second.end())));
  } else if (v.first == 'N' && v.second.size() == NUM_SIZE) {
    NUM_TYPE num;
    std::memcpy(num.b, v.second.data(), NUM_SIZE);
    rig->expr_set(n, x_number(EXP_OP_NUM, num));
  } else {
    ADD_FAILURE() << "a result of type " << v.first << " has no literal here";
  }
  return *this;
}
