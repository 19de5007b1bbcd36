// One user event dispatched one million times through a five-level task
// tree with 50 handlers per level (every handler of it found, from the
// deepest level to the root), beside a std::unordered_multimap of the same
// handler keys looked up for that event. The ratio is what the search
// through the levels' handler lists costs against a flat index.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

#include "repository/task/task_def.h"
#include "rt/dispatch/handler_run.h"
#include "rt/dispatch/rt_event.h"
#include "rt/dispatch/task_handlers.h"
#include "rt/run/gctx.h"
#include "rt/services_install.h"
#include "rt/task/rt_task.h"
#include "rt/task/task_tree.h"

namespace {

constexpr int LEVELS = 5;
constexpr int HANDLERS = 50;
constexpr int DISPATCHES = 1000000;
constexpr int32_t USER_EVENT_ID = 77;

// A descriptor in its packed form, as a loaded definition holds it.
TASK_ARG packed(const TriggerClass& t) {
  TASK_ARG a;
  a.bytes.resize(static_cast<std::size_t>(t.packed_size()));
  uint8_t* cursor = a.bytes.data();
  t.pack(cursor);
  return a;
}

// The levels on a real context's task tree (on the start-up's tables),
// dispatched by the context's own dispatch records.
struct TREE {
  bool tables = (engine_services_install(), true);
  GCTX ctx{GCTX_DEFAULT_ID};
  TASK_DEF defs[LEVELS];
  RT_TASK rts[LEVELS];
  TASK_NODE nodes[LEVELS];
  TASK_TREE& tree = ctx.tree;
  int32_t ids[1] = {USER_EVENT_ID};
  DISPATCH_STATE& state = *dispatch_state(&ctx);
  std::vector<HANDLER_VIEW> views;
  std::unordered_multimap<int64_t, const HANDLER_VIEW*> flat;

  TREE() {
    // The root declares the user event.
    TriggerClass ue;
    ue.reset('I');
    ue.internal_code = 900;
    USER_EVENT u;
    u.words[0] = 1;
    u.arg = packed(ue);
    u.letter = 'N';
    std::memset(u.text, ' ', 30);
    defs[0].events.push_back(std::move(u));
    rts[0].user_event_ids = ids;
    for (int level = 0; level < LEVELS; ++level) {
      TASK_DEF& d = defs[level];
      d.tab[TT_HANDLERS].reserve(std::size_t{HANDLERS} * 92u);
      for (int h = 0; h < HANDLERS; ++h) {
        TriggerClass t;
        if (h == HANDLERS / 2) {
          t.reset('U');
          t.reference.comp = {1, COMP_OWN};
          t.reference.task_level = level;  // the root, seen from this level
        } else {
          t.reset('I');
          t.internal_code = static_cast<uint16_t>(100 + h);
        }
        uint8_t* e = d.append(TT_HANDLERS);
        handler_entry_init(e, h + 1, 0, 0, 'H', 'U');
        ent_word_set(e, HD_FORM_AT, -1);
        ent_word_set(e, HD_OBJECT_AT, -1);
        e[HD_SCOPE_AT] = 'S';
        ent_word_set(e, HD_ENABLED_AT, 'Y');
        d.handler_args.push_back(packed(t));
      }
      nodes[level].task = &d;
      nodes[level].rt_task = &rts[level];
      rts[level].rt_id = level + 1;
      TASK_LINK* link = tree.append_node(&nodes[level], false);
      tree.levels_rebuild(link);
      task_tree_select_top(tree);
      state.event.lists_build(nodes[level].task, 0);
    }
    // The flat index: (kind, code or user-event id) -> handler, over the same
    // entries as dispatch reads them.
    views.reserve(std::size_t{LEVELS} * HANDLERS);
    for (const TASK_DEF& d : defs)
      for (int32_t i = 0; i < task_handler_count(&d); ++i) {
        HANDLER_VIEW v;
        if (task_handler_at(&d, i, &v)) views.push_back(v);
      }
    for (const HANDLER_VIEW& v : views) {
      const int64_t key = v.trigger->kind == 'U' ? (int64_t{'U'} << 32) | USER_EVENT_ID
                                                 : (int64_t{'I'} << 32) | v.trigger->internal_code;
      flat.emplace(key, &v);
    }
  }
  ~TREE() {
    for (RT_TASK& r : rts) rt_task_events_release(r);
    tree.clear();
  }
};

void BM_Dispatch_UserEventThroughFiveLevels(benchmark::State& state) {
  TREE t;
  TriggerClass raised;
  raised.reset('U');
  raised.key_code = USER_EVENT_ID;
  for (auto _ : state) {
    int64_t found = 0;
    for (int i = 0; i < DISPATCHES; ++i) {
      if (!t.state.event.raise(0, 0, raised, -1, -1, nullptr, nullptr)) continue;
      do {
        ++found;
      } while (t.state.event.find());
    }
    if (found != int64_t{DISPATCHES} * LEVELS) state.SkipWithError("not every handler was found");
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations() * DISPATCHES);
}
BENCHMARK(BM_Dispatch_UserEventThroughFiveLevels)->Unit(benchmark::kMillisecond);

void BM_UnorderedMultimap_SameKeys(benchmark::State& state) {
  TREE t;
  const int64_t key = (int64_t{'U'} << 32) | USER_EVENT_ID;
  for (auto _ : state) {
    int64_t found = 0;
    for (int i = 0; i < DISPATCHES; ++i) {
      auto [from, to] = t.flat.equal_range(key);
      for (; from != to; ++from) {
        benchmark::DoNotOptimize(from->second);
        ++found;
      }
    }
    if (found != int64_t{DISPATCHES} * LEVELS) state.SkipWithError("not every handler was found");
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations() * DISPATCHES);
}
BENCHMARK(BM_UnorderedMultimap_SameKeys)->Unit(benchmark::kMillisecond);

}  // namespace

