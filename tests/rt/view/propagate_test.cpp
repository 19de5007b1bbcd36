// Field change propagation over a diamond of dependencies: A feeds B and
// C, both feed the link L; L is fetched once per path, and the refresh
// list is drawn once, at the end of the outermost propagation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rt/view/propagate.h"
#include "support/engine_ctx_rig.h"
#include "support/monitor_file.h"

namespace {

struct LOG {
  std::vector<std::string> events;
};

PROPAGATE_TASK diamond(LOG& log) {
  PROPAGATE_TASK t;
  t.owner = &log;
  t.has_form = true;
  t.fields.resize(4);  // 0 A, 1 B, 2 C, 3 D (a field without dependencies)
  t.fields[0].steps = {{1, 1}, {1, 2}};
  t.fields[1].steps = {{3, 0}};
  t.fields[2].steps = {{3, 0}};
  t.fields[1].controls = {7};
  t.fields[3].kind = 'R';
  t.fields[3].link = 2;
  t.init_eval = [](void* o, int32_t f) { static_cast<LOG*>(o)->events.push_back("eval " + std::to_string(f)); };
  t.link_fetch = [](void* o, int32_t l) { static_cast<LOG*>(o)->events.push_back("fetch L" + std::to_string(l)); };
  t.control_refresh = [](void* o, int32_t i) { static_cast<LOG*>(o)->events.push_back("mark " + std::to_string(i)); };
  t.refresh_flush = [](void* o) { static_cast<LOG*>(o)->events.push_back("flush"); };
  t.record_changed = [](void* o, int32_t s) { static_cast<LOG*>(o)->events.push_back("changed " + std::to_string(s)); };
  return t;
}

TEST(Propagate, ADiamondFetchesTheLinkOncePerPathAndRefreshesOnceAtTheEnd) {
  LOG log;
  PROPAGATE_TASK t = diamond(log);
  int32_t depth = 0;
  field_changed(t, depth, 0, 1);
  EXPECT_EQ(log.events, (std::vector<std::string>{"eval 1", "fetch L0", "mark 7", "eval 2", "fetch L0", "flush"}));
  EXPECT_EQ(depth, 0);
  EXPECT_EQ(t.modified, (std::vector<uint8_t>{1, 1, 1, 0}));
}

TEST(Propagate, ANestedChangeDoesNotFlush) {
  LOG log;
  PROPAGATE_TASK t = diamond(log);
  int32_t depth = 1;  // inside another propagation
  field_changed(t, depth, 2, 0);
  EXPECT_EQ(log.events, (std::vector<std::string>{"fetch L0"}));
  EXPECT_EQ(depth, 1);
}

TEST(Propagate, AFieldWithoutDependenciesIsMarkedAndItsRecordChanged) {
  LOG log;
  PROPAGATE_TASK t = diamond(log);
  int32_t depth = 0;
  field_changed(t, depth, 3, 1);
  EXPECT_EQ(log.events, (std::vector<std::string>{"changed 2", "flush"}));
  EXPECT_EQ(t.modified[3], 1);
}

// A malformed definition: A's recompute list names B and B's names A (a
// cycle of two fields). A change of either evaluates the other once and
// does not come back to itself: its own value stays, the cycle is logged
// once, the walk ends (the refresh list drawn) and a later change walks
// the same way again.
TEST(Propagate, ACycleOfTwoFieldsIsCutWhereItLeadsBack) {
  LOG events;
  PROPAGATE_TASK t;
  t.owner = &events;
  t.has_form = true;
  t.fields.resize(3);  // 0 A, 1 B, 2 C (fed by B)
  t.fields[0].steps = {{1, 1}};
  t.fields[1].steps = {{1, 0}, {1, 2}, {3, 4}};
  t.init_eval = [](void* o, int32_t f) { static_cast<LOG*>(o)->events.push_back("eval " + std::to_string(f)); };
  t.link_fetch = [](void* o, int32_t l) { static_cast<LOG*>(o)->events.push_back("fetch L" + std::to_string(l)); };
  t.refresh_flush = [](void* o) { static_cast<LOG*>(o)->events.push_back("flush"); };
  // The errors go to the activity log of a real context's monitor.
  ENGINE_CTX_RIG ctx;
  MONITOR_FILE log(ctx.env());
  struct CASE {
    int32_t field;
    std::vector<std::string> events;
    std::string error;
  };
  const CASE cases[] = {
      {0, {"eval 1", "eval 2", "fetch L4", "flush"},
       "Field 1 is not computed again after a change of field 2: its recompute list leads back to it"},
      {1, {"eval 0", "eval 2", "fetch L4", "flush"}, "Field 2 is not computed again after a change of field 1: its recompute list leads back to it"},
      {0, {"eval 1", "eval 2", "fetch L4", "flush"},
       "Field 1 is not computed again after a change of field 2: its recompute list leads back to it"},
  };
  for (const CASE& c : cases) {
    events.events.clear();
    log.clear();
    int32_t depth = 0;
    field_changed(t, depth, c.field, 1);
    EXPECT_EQ(events.events, c.events) << c.field;
    EXPECT_EQ(log.texts_from(">>>>  ERROR >>>> "), std::vector<std::string>{">>>>  ERROR >>>> " + c.error})
        << c.field;
    EXPECT_EQ(depth, 0);
    EXPECT_EQ(t.on_path, (std::vector<uint8_t>{0, 0, 0}));
  }
  EXPECT_EQ(t.modified, (std::vector<uint8_t>{1, 1, 1}));
}

}  // namespace
