// A stand-in for the parts the task call and the task run reach above the
// run layer: the task instance's load, initialisation and close, the loops,
// the runtime event's save and put back, the programs of the application
// and the program call by reference, and the request layer's state report.
// The definitions it makes are real ones (their record gives the kind and
// the name, main programs have program and task id 1, subtasks their
// records, the header its interactive word) that the run reads directly.
// Every step is counted; a test may run its own work inside a loop
// (on_loop). Installed over the runtime's own run table (and, through
// FAKE_TASK_DEFS, as the task services) for the lifetime of the object, one
// at a time, over a real context.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/core/byte_codec.h"
#include "repository/task/task_def.h"
#include "rt/event/event_services.h"
#include "rt/run/gctx.h"
#include "rt/run/run_services.h"
#include "rt/run_table.h"
#include "rt/task/call_args.h"
#include "rt/task/rt_task.h"
#include "support/fake_const.h"
#include "support/fake_task_defs.h"
#include "support/task_levels.h"

struct FAKE_RUN_TASK {
  char kind = 'B';
  std::vector<FAKE_TASK_DEF*> subs;  // subtask n's definition at n - 1
};

class FAKE_RUN {
 public:
  static inline FAKE_RUN* instance = nullptr;

  GCTX& ctx;
  FAKE_TASK_DEFS defs;
  FAKE_CONST texts;
  std::map<const TASK_DEF*, FAKE_RUN_TASK> info;
  std::vector<TASK_CALL_HEADER> program_headers;  // program n at n - 1
  std::vector<FAKE_TASK_DEF*> programs;
  std::vector<std::string> lines;  // status-line texts shown

  // Counters of the steps.
  int loads = 0, inits = 0, closes = 0, online_loops = 0, cycles = 0, stages = 0, saves = 0, restores = 0;
  int program_calls = 0, suffix_runs = 0, notifies = 0;
  int32_t last_level = 0, last_level_given = 0;  // of the last load
  std::vector<int32_t> started_programs;  // the application on the stack at each program call
  std::vector<int32_t> ended_apps;        // the application on the stack at each main-program close
  // Behaviour.
  bool load_ok = true;
  bool init_ok = true;
  int32_t stage_result = 1;
  int32_t program_call_result = 0;
  std::function<void(GCTX&)> on_loop;  // runs inside every loop

  // The runtime event as the dispatch layer would keep it: a word that the
  // save copies and the put back restores.
  int32_t event_state = 0;

  explicit FAKE_RUN(GCTX& context) : ctx(context) {
    instance = this;
    defs.tree = &ctx.tree;
    for (int n : {99, 101, 238, 2590, 2591, 2203, 2204}) texts.set(n, "message " + std::to_string(n));

    EVENT_SERVICES es = event_services();
    previous_events_ = es;
    es.event_ctx = [](GCTX* c) -> EVENT_CTX* { return c ? &c->events : nullptr; };
    es.status_line_show = [](GCTX*, const char* text, int32_t n, int32_t, bool) {
      instance->lines.emplace_back(text, static_cast<size_t>(n));
    };
    event_services_set(es);

    RUN_SERVICES s = rt_run_services();
    s.program_header = [](GCTX*, CTL_APP*, int32_t n, TASK_CALL_HEADER* out) {
      if (n < 1 || n > static_cast<int32_t>(instance->program_headers.size())) return false;
      *out = instance->program_headers[static_cast<size_t>(n - 1)];
      return true;
    };
    s.task_load = [](GCTX* c, int32_t, COMP_REF ref, int32_t program, int32_t, CALL_ARGS* args, int32_t level,
                     int32_t level_given, int32_t, int32_t) -> int32_t {
      ++instance->loads;
      instance->last_level = level;
      instance->last_level_given = level_given;
      if (!instance->load_ok) return 0;
      FAKE_TASK_DEF* def = nullptr;
      if (program) {
        def = ref.obj <= static_cast<int32_t>(instance->programs.size()) ? instance->programs[static_cast<size_t>(ref.obj - 1)]
                                                                          : nullptr;
      } else if (c->tree.cur.task) {
        const FAKE_RUN_TASK& i = instance->of(c->tree.cur.task);
        def = ref.obj <= static_cast<int32_t>(i.subs.size()) ? i.subs[static_cast<size_t>(ref.obj - 1)] : nullptr;
      }
      if (!def) return 0;
      RT_TASK* caller = c->tree.cur.rt;
      RT_TASK* rt = instance->push(def->def());
      rt->call_args = args;
      rt->parent_id = caller ? caller->rt_id : 0;
      return 1;
    };
    s.task_init = [](GCTX*, int32_t, int32_t, int32_t) -> int32_t {
      ++instance->inits;
      return instance->init_ok ? 1 : 0;
    };
    s.task_close = [](GCTX*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) {
      ++instance->closes;
      instance->pop();
    };
    s.online_loop = [](GCTX* c) {
      ++instance->online_loops;
      if (instance->on_loop) instance->on_loop(*c);
    };
    s.record_cycle = [](GCTX* c) {
      ++instance->cycles;
      if (instance->on_loop) instance->on_loop(*c);
    };
    s.task_stage = [](GCTX* c, int32_t) {
      ++instance->stages;
      if (instance->on_loop) instance->on_loop(*c);
      return instance->stage_result;
    };
    s.main_suffix_run = [](GCTX*) { ++instance->suffix_runs; };
    s.event_state_save = [](GCTX*) -> void* {
      ++instance->saves;
      return new int32_t(instance->event_state);
    };
    s.event_state_restore = [](GCTX*, void* saved) {
      ++instance->restores;
      auto* v = static_cast<int32_t*>(saved);
      if (v) instance->event_state = *v;
      delete v;
    };
    s.program_call = [](GCTX* c, int32_t) {
      ++instance->program_calls;
      instance->started_programs.push_back(c->ctl_stack().top());
      return instance->program_call_result;
    };
    previous_ = run_services_set(s);
    RUN_REQUEST_SERVICES q;
    q.notify_stat_set = [](int32_t) { ++instance->notifies; };
    previous_request_ = run_request_services_set(q);
  }

  ~FAKE_RUN() {
    task_levels_clear(ctx);
    run_services_set(previous_);
    run_request_services_set(previous_request_);
    event_services_set(previous_events_);
    instance = nullptr;
  }
  FAKE_RUN(const FAKE_RUN&) = delete;
  FAKE_RUN& operator=(const FAKE_RUN&) = delete;

  FAKE_RUN_TASK& of(const TASK_DEF* t) { return info[t]; }

  // A task definition with its kind: its record holds the kind and the
  // name; a main program is loaded as a program with ids 1.
  FAKE_TASK_DEF* task(const std::string& name, char kind, bool main = false) {
    FAKE_TASK_DEF* d = defs.make(name);
    FAKE_RUN_TASK& i = info[d->def()];
    i.kind = kind;
    d->app_task = main;
    task_level_record(d->real, name, kind, main);
    return d;
  }
  // The data view's interactive-run word of a definition ('Y', 'N').
  void interactive(FAKE_TASK_DEF* d, char word) {
    TASK_DEF& real = d->real;
    if (!real.hdr) real.hdr = new TASK_HDR();
    real.hdr->set_word(TASK_HDR::INTERACTIVE_AT, word);
  }
  // Program n (appended) of the application.
  int32_t program(FAKE_TASK_DEF* d, uint32_t flags = 0) {
    TASK_CALL_HEADER h;
    h.kind = of(d->def()).kind;
    h.flags = flags;
    program_headers.push_back(h);
    programs.push_back(d);
    return static_cast<int32_t>(programs.size());
  }
  // Subtask n (appended) of parent: its record in the parent's definition
  // (its kind, its stored size: definition 0 for a header without one).
  int32_t subtask(FAKE_TASK_DEF* parent, FAKE_TASK_DEF* d, int32_t definition = 1) {
    FAKE_RUN_TASK& p = of(parent->def());
    TASK_REC rec;
    rec.image[TASK_REC::KIND_AT] = static_cast<uint8_t>(d ? of(d->def()).kind : 'B');
    bytes::put_le32(rec.image + TASK_REC::IMAGE_SIZE_AT, definition ? 1 : 0);
    parent->real.subtasks.push_back(rec);
    p.subs.push_back(d);
    return static_cast<int32_t>(p.subs.size());
  }

  // A new level under the current one with a fresh runtime record (as the
  // task load makes it), made current.
  RT_TASK* push(TASK_DEF* def) { return task_level_push(ctx, def); }
  // The current level removed with its runtime record (as the task close
  // does).
  void pop() { task_level_pop(ctx); }

 private:
  RUN_SERVICES previous_;
  RUN_REQUEST_SERVICES previous_request_;
  EVENT_SERVICES previous_events_;
};
