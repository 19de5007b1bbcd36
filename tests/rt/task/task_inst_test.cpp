#include "rt/task/task_inst.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/core/blob.h"
#include "base/hooks/flwmtr.h"
#include "base/sys/local_clock.h"
#include "base/text/local_lib.h"
#include "base/value/num.h"
#include "base/hooks/const_access.h"
#include "repository/const_file.h"
#include "rt/event/trigger.h"
#include "rt/task/call_args.h"
#include "props/forms/dsp.h"
#include "rt/inst/task_ext.h"
#include "rt/inst/task_forms.h"
#include "rt/inst/task_params.h"
#include "rt/task_life.h"
#include "rt/view_install.h"
#include "support/const_file_named.h"
#include "rt/run/gctx.h"
#include "support/monitor_file.h"
#include "support/startup_context.h"
#include "support/task_inst_rig.h"
#include "fm/gw/dbms_table.h"
#include "fm/gw/driver_locate.h"
#include "settings/env_context.h"
#include "settings/env_record.h"
#include "support/dbms_gateways.h"
#include "support/env_ini_file.h"
#include "support/sql_gw_fixture.h"
#include "repository/apps/apps_fixture.h"
#include "repository/apps/ctl_app.h"
#include "fm/def/dsrc_def.h"
#include "integration/auto/auto_fixture.h"
#include "integration/auto/com_builtins.h"
#include "integration/auto/com_ctx.h"
#include "integration/auto/com_values.h"

namespace {

// A definition's view of a task of the kind, with one form (a browser form
// for kind 'R'), kept in specs.
TASK_SPEC& spec_add(std::vector<std::unique_ptr<TASK_SPEC>>& specs, char kind) {
  specs.push_back(std::make_unique<TASK_SPEC>());
  specs.back()->kind = kind;
  specs.back()->forms.push_back(TASK_SPEC_FORM{});
  if (kind == 'R') specs.back()->forms[0].browser = true;
  return *specs.back();
}

struct FIELDS {
  std::vector<std::unique_ptr<FLD_DEF>> defs;
  FLD_DEF* make(char attr, int32_t length, int32_t dec = 0) {
    defs.push_back(std::make_unique<FLD_DEF>());
    FLD_DEF* d = defs.back().get();
    std::memset(d, 0, sizeof *d);
    d->attribute = attr;
    d->length = length;
    d->dec = static_cast<uint8_t>(dec);
    return d;
  }
};

TASK_SPEC_FIELD var(FLD_DEF* d, int32_t pos, bool param = false) {
  TASK_SPEC_FIELD f;
  f.def = d;
  f.kind = 'V';
  f.column = pos;
  f.param = param;
  return f;
}
TASK_SPEC_FIELD col(FLD_DEF* d, int32_t link) {
  TASK_SPEC_FIELD f;
  f.def = d;
  f.kind = 'R';
  f.link = link;
  return f;
}

std::string text_of(const FIELD_RT* f, int32_t n) { return std::string(static_cast<const char*>(f->value), n); }

CALL_ARGS* args_of(std::vector<CALL_ARG> list) {
  auto* a = new CALL_ARG[list.size()];
  std::copy(list.begin(), list.end(), a);
  return call_args_new()->init_list(static_cast<int32_t>(list.size()), a, 1);
}
CALL_ARG arg(int32_t level, int32_t field, int32_t expr = 0, uint8_t value_only = 0) {
  CALL_ARG a{};
  a.level = level;
  a.field = field;
  a.expr = expr;
  a.value_only = value_only;
  return a;
}

// A descriptor in the packed form of a definition.
TASK_ARG packed(const TriggerClass& t) {
  TASK_ARG a;
  a.bytes.resize(static_cast<size_t>(t.packed_size()));
  uint8_t* p = a.bytes.data();
  t.pack(p);
  return a;
}

class TaskInst : public ::testing::Test {
 protected:
  // The rig closes what is still open before the definitions go.
  FIELDS fields;
  std::vector<std::unique_ptr<TASK_SPEC>> specs;
  TASK_INST_RIG rig;

  TASK_SPEC& spec(char kind = 'B') { return spec_add(specs, kind); }
  RT_TASK* open(TASK_SPEC& s, CALL_ARGS* args = nullptr, int32_t call_mode = -1, int32_t* result = nullptr) {
    RT_TASK* rt = rig.push();
    const int32_t r = task_open(rig.gctx(), rig.tree, rt, s, args, rig.tree.depth() - 1, 0, call_mode, 0);
    if (result) *result = r;
    return rt;
  }
  // A caller with an alpha, a number and a logical field.
  RT_TASK* caller(const char* alpha) {
    TASK_SPEC& c = spec();
    c.fields = {var(fields.make('A', 5), 1), var(fields.make('N', 10, 2), 2)};
    RT_TASK* rt = open(c);
    std::memcpy(rt->fields[1].value, alpha, 5);
    return rt;
  }
};

// A context's instance state goes with it: a context made later at the
// same address starts afresh.
TEST(TaskInstState, AContextsStateGoesWithTheContext) {
  std::optional<GCTX> ctx;
  ctx.emplace(GCTX_DEFAULT_ID);
  GCTX* const at = &*ctx;
  TASK_INST_STATE* s = &task_inst_state(at);
  s->open_counter = 5;
  s->rt_id_counter = 9;
  EXPECT_EQ(task_inst_state(at).open_counter, 5);
  ctx.reset();
  ctx.emplace(GCTX_DEFAULT_ID);
  ASSERT_EQ(&*ctx, at);
  EXPECT_EQ(task_inst_state(at).open_counter, 0);
  EXPECT_EQ(task_inst_state(at).rt_id_counter, 0);
}

// The state read inline is the given context's own: two contexts used in
// turn on one thread, a null context (the thread's own state), and another
// thread each get their own, never the last one looked up.
TEST(TaskInstState, EachContextAndThreadGetsItsOwnState) {
  GCTX a(GCTX_DEFAULT_ID), b(GCTX_DEFAULT_ID);
  TASK_INST_STATE* sa = &task_inst_state(&a);
  TASK_INST_STATE* sb = &task_inst_state(&b);
  EXPECT_NE(sa, sb);
  TASK_INST_STATE* own = &task_inst_state(nullptr);
  EXPECT_NE(own, sa);
  EXPECT_NE(own, sb);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(&task_inst_state(&a), sa);
    EXPECT_EQ(&task_inst_state(&b), sb);
    EXPECT_EQ(&task_inst_state(nullptr), own);
  }
  TASK_INST_STATE* other_own = nullptr;
  TASK_INST_STATE* other_a = nullptr;
  std::thread t([&] {
    other_own = &task_inst_state(nullptr);
    other_a = &task_inst_state(&a);
  });
  t.join();
  EXPECT_NE(other_own, own) << "a null context's state is the thread's own";
  EXPECT_EQ(other_a, sa) << "a context's state is the same from any thread";
  // A state released on one thread is not taken again from another
  // thread's last look-up.
  std::thread r([&] { task_inst_state_release(&b); });
  r.join();
  TASK_INST_STATE* again = &task_inst_state(&b);
  again->open_counter = 3;
  EXPECT_EQ(task_inst_state(&b).open_counter, 3);
  EXPECT_EQ(&task_inst_state(&a), sa);
}

TEST_F(TaskInst, RuntimeIdsIncreaseAlsoOnARefusalAfterLoading) {
  TASK_SPEC& plain = spec();
  TASK_SPEC& refused = spec();
  refused.flags = 0x80000;  // a direct-SQL task without result columns in mode 'D'
  refused.trans_mode = 'D';
  int32_t r1 = 0, r2 = 0, r3 = 0;
  RT_TASK* a = open(plain, nullptr, -1, &r1);
  const int32_t id_a = a->rt_id;
  RT_TASK* b = open(refused, nullptr, -1, &r2);
  const int32_t id_b = b->rt_id;
  EXPECT_EQ(r2, 0);
  EXPECT_EQ(b->inst, nullptr) << "a refused instance is closed";
  EXPECT_EQ(rig.messages, std::vector<int32_t>{225});
  rig.pop();
  RT_TASK* c = open(plain, nullptr, -1, &r3);
  EXPECT_EQ(r1, 1);
  EXPECT_EQ(r3, 1);
  EXPECT_LT(id_a, id_b);
  EXPECT_LT(id_b, c->rt_id);
  EXPECT_EQ(rig.state.open_counter, 3);
}

TEST_F(TaskInst, TransactionModeWResolves) {
  struct CASE {
    char above;  // the task above's own letter (0: no task above)
    char kind;
    char want;
  } cases[] = {{0, 'B', 'P'}, {0, 'O', 'D'}, {'W', 'B', 'P'}, {'O', 'O', 'D'}, {'N', 'B', 'N'}};
  for (const CASE& k : cases) {
    TASK_INST_RIG* r = &rig;
    TASK_SPEC& root = spec();
    open(root);  // level 1 is never examined
    if (k.above) {
      TASK_SPEC& up = spec();
      up.trans_mode = k.above;
      open(up);
    }
    TASK_SPEC& t = spec(k.kind);
    t.trans_mode = 'W';
    RT_TASK* rt = open(t);
    EXPECT_EQ(rt->trans_mode, k.want) << k.above << " " << k.kind;
    while (r->tree.current()) r->pop();
  }
}

// Mode 'W' takes the kind of the transaction it works in first: physical
// for kind 1, deferred for kinds 2 and 3, whatever the tasks above name.
TEST_F(TaskInst, TransactionModeWTakesTheInheritedTransactionsKind) {
  struct CASE {
    int32_t kind;  // the registry's kind of the parent's transaction; 0 not registered
    char task_kind, want;
  } cases[] = {{1, 'O', 'P'}, {2, 'B', 'D'}, {3, 'B', 'D'}, {0, 'B', 'N'}, {0, 'O', 'N'}};
  for (const CASE& k : cases) {
    rig.trans_clear();
    if (k.kind) rig.trans_add(7, k.kind, true);
    open(spec());
    TASK_SPEC& up = spec();
    up.trans_mode = 'N';
    RT_TASK* parent = open(up);
    parent->trans_id = 7;
    TASK_SPEC& t = spec(k.task_kind);
    t.trans_mode = 'W';
    RT_TASK* rt = open(t);
    EXPECT_EQ(rt->trans_mode, k.want) << k.kind << " " << k.task_kind;
    while (rig.tree.current()) rig.pop();
  }
}

// The transaction handed down: the parent's own when it has begun, else
// what the parent inherited while that is registered, else the parent's own.
TEST_F(TaskInst, TheInheritedTransactionIsTheParentsOwnOnlyOnceItBegan) {
  struct CASE {
    const char* what;
    bool own_registered, own_begun, inherited_registered;
    int32_t want;
  } cases[] = {{"begun", true, true, true, 7},
               {"registered, not begun", true, false, true, 5},
               {"not registered", false, false, true, 5},
               {"its inheritance is gone", false, false, false, 7},
               {"begun, its inheritance gone", true, true, false, 7}};
  for (const CASE& k : cases) {
    rig.trans_clear();
    if (k.own_registered) rig.trans_add(7, 1, k.own_begun);
    if (k.inherited_registered) rig.trans_add(5, 1, true);
    open(spec());
    RT_TASK* parent = open(spec());
    parent->trans_id = 7;
    parent->inherited_trans_id = 5;
    RT_TASK* rt = open(spec());
    EXPECT_EQ(rt->inherited_trans_id, k.want) << k.what;
    EXPECT_EQ(rt->parent_id, parent->rt_id) << k.what;
    while (rig.tree.current()) rig.pop();
  }
}

// A task of another application called from a main program reports to the
// task below that main program.
TEST_F(TaskInst, ATaskOfAnApplicationCalledFromAMainProgramHasTheTaskBelowAsCaller) {
  RT_TASK* below = open(spec());
  below->trans_id = 9;
  rig.trans_add(9, 1, true);
  TASK_SPEC& main = spec();
  main.main_program = true;
  open(main);
  TASK_SPEC& t = spec();
  t.app_index = 2;
  RT_TASK* rt = open(t);
  EXPECT_EQ(rt->parent_id, below->rt_id);
  EXPECT_EQ(rt->inherited_trans_id, 9);
  rig.pop();
  TASK_SPEC& own = spec();  // of the main program's own application
  RT_TASK* other = open(own);
  EXPECT_NE(other->parent_id, below->rt_id);
}

TEST_F(TaskInst, HandlerSlotsAndTheRecordMainRangeOfTheFirst) {
  TASK_SPEC& s = spec();
  TASK_SPEC_HANDLER timer;
  timer.kind = 'H';
  timer.event_kind = 'T';
  timer.timer = 5;
  TASK_SPEC_HANDLER idle_timer = timer;
  idle_timer.timer = 0;
  TASK_SPEC_HANDLER rm1;
  rm1.kind = 'R';
  rm1.sub_kind = 'M';
  rm1.op_first = 4;
  rm1.op_count = 3;
  TASK_SPEC_HANDLER rm2 = rm1;
  rm2.op_first = 10;
  TASK_SPEC_HANDLER user;  // handlers of user events of the task's definition
  user.kind = 'H';
  user.event_kind = 'U';
  s.handlers = {timer, idle_timer, rm1, rm2, user, user, user, user, user};
  // The definition's user events: a 3-second timer, a 0-second timer, a key.
  TASK_DEF& def = *rig.exprs();
  def.events.assign(3, USER_EVENT{});
  def.events[0].arg = packed(TriggerClass('T', 0, 3, 0, 0, nullptr, 0, nullptr, nullptr, 0, nullptr));
  def.events[1].arg = packed(TriggerClass('T', 0, 0, 0, 0, nullptr, 0, nullptr, nullptr, 0, nullptr));
  def.events[2].arg = packed(TriggerClass('S', 13, 0, 0, 0, nullptr, 0, nullptr, nullptr, 0, nullptr));
  // Handlers 4..8 name: event 1, event 2, event 3, event 4 (none), event 1
  // of a task level that does not exist.
  const int32_t refs[][2] = {{1, 0}, {2, 0}, {3, 0}, {4, 0}, {1, 1}};
  def.handler_args.assign(9, TASK_ARG{});
  def.handler_args[0] = packed(TriggerClass('T', 0, 5, 0, 0, nullptr, 0, nullptr, nullptr, 0, nullptr));
  for (int32_t k = 0; k < 5; ++k) {
    TriggerClass::OBJ_REF ref;
    ref.comp.obj = refs[k][0];
    ref.task_level = refs[k][1];
    def.handler_args[static_cast<size_t>(4 + k)] =
        packed(TriggerClass('U', 0, 0, 0, 0, &ref, 0, nullptr, nullptr, 0, nullptr));
  }
  RT_TASK* rt = open(s);
  ASSERT_EQ(rt->handler_count, 9);
  // Only the timer with seconds, direct or through the user event, waits
  // to be armed (-1).
  EXPECT_EQ(std::vector<int32_t>(rt->handler_states, rt->handler_states + 9),
            (std::vector<int32_t>{-1, 0, 0, 0, -1, 0, 0, 0, 0}));
  EXPECT_EQ(rt->rec_main_index, 2);
  EXPECT_EQ(rt->rec_main_first, 4);
  EXPECT_EQ(rt->rec_main_last, 6);
}

TEST_F(TaskInst, BuffersInTheOrderMainJoinedLinksVariablesOtherLinks) {
  TASK_SPEC& s = spec();
  s.main_ref = {3, 0};
  s.view_count = 3;
  s.links = {{'L', 1}, {'J', 2}};
  s.fields = {col(fields.make('A', 4), 0), var(fields.make('A', 3), 1), col(fields.make('A', 6), 1),
              col(fields.make('N', 8), 2), col(fields.make('B', 1), 0)};
  RT_TASK* rt = open(s);
  const REC_LAYOUT& L = rt->inst->layout;
  // main 4 + 1, joined link 2: 20, variables: 3, link 1: 6; each record
  // starts on an 8-byte boundary.
  EXPECT_EQ(L.field_offset, (std::vector<int32_t>{0, 32, 40, 8, 4}));
  EXPECT_EQ(L.field_column, (std::vector<int32_t>{0, 3, 4, 2, 1}));
  EXPECT_EQ(L.length, 48);
  ASSERT_EQ(L.slices.size(), 4u);
  EXPECT_EQ(L.slices[1].view, 2);
  EXPECT_EQ(L.slices[2].view, -1);
  EXPECT_EQ(L.slices[3].view, 1);
  for (int32_t n = 1; n <= 5; ++n) {
    EXPECT_EQ(static_cast<uint8_t*>(rt->fields[n].value) - L.current.data(), L.field_offset[n - 1]);
    EXPECT_EQ(rt->fields[n].def, s.fields[n - 1].def);
  }
  ASSERT_EQ(rig.state.main_files.size(), 1u);
  EXPECT_EQ(rig.state.main_files[0].rt_id, rt->rt_id);
}

// A BLOB after a lead of every odd length, in the main view, a joined link,
// the variables and another link: each value lies on its type's alignment,
// the values never overlap, the BLOB list names each descriptor, and the
// close frees a virtual BLOB's data through its field record.
TEST_F(TaskInst, EveryValueIsAlignedToItsTypeWhateverLiesBeforeIt) {
  for (int32_t lead = 1; lead <= 15; lead += 2) {
    TASK_SPEC& s = spec();
    s.main_ref = {3, 0};
    s.view_count = 3;
    s.links = {{'L', 1}, {'J', 2}};
    s.fields = {col(fields.make('A', lead), 0),     col(fields.make('O', 0), 0),  var(fields.make('B', 1), 1),
                var(fields.make('A', lead + 2), 2), var(fields.make('O', 0), 3),  var(fields.make('N', 8), 4),
                col(fields.make('A', lead), 1),     col(fields.make('O', 30), 1), col(fields.make('B', 1), 2),
                col(fields.make('N', 6), 2),        col(fields.make('O', 0), 2)};
    RT_TASK* rt = open(s);
    const REC_LAYOUT& L = rt->inst->layout;
    EXPECT_EQ(L.length % static_cast<int32_t>(alignof(BLOB_TYPE)), 0) << lead;
    std::vector<int32_t> blobs;
    std::vector<std::pair<int32_t, int32_t>> spans;
    for (size_t f = 0; f < s.fields.size(); ++f) {
      const char a = s.fields[f].def->attribute;
      const int32_t off = L.field_offset[f];
      const size_t need = a == 'O' ? alignof(BLOB_TYPE) : a == 'N' ? alignof(NUM_TYPE) : 1;
      EXPECT_EQ(static_cast<size_t>(off) % need, 0u) << "lead " << lead << " field " << f + 1;
      EXPECT_EQ(reinterpret_cast<uintptr_t>(rt->fields[f + 1].value) % need, 0u) << "lead " << lead;
      EXPECT_EQ(L.field_length[f], a == 'O' ? std::max<int32_t>(s.fields[f].def->length, sizeof(BLOB_TYPE))
                                   : a == 'N' ? 20 : s.fields[f].def->length);
      EXPECT_LE(off + L.field_length[f], L.length);
      if (a == 'O') blobs.push_back(off);
      spans.push_back({off, off + L.field_length[f]});
    }
    std::sort(spans.begin(), spans.end());
    for (size_t i = 1; i < spans.size(); ++i) EXPECT_LE(spans[i - 1].second, spans[i].first) << "lead " << lead;
    std::vector<int32_t> listed = L.blob_offsets;
    std::sort(blobs.begin(), blobs.end());
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, blobs);
    // The records keep their order: main, the joined link 2, the variables, link 1.
    ASSERT_EQ(L.slices.size(), 4u);
    for (size_t i = 1; i < L.slices.size(); ++i)
      EXPECT_GE(L.slices[i].offset, L.slices[i - 1].offset + L.slices[i - 1].length);
    EXPECT_LT(L.field_offset[1], L.field_offset[10]);
    EXPECT_LT(L.field_offset[10], L.field_offset[4]);
    EXPECT_LT(L.field_offset[4], L.field_offset[7]);
    auto* b = static_cast<BLOB_TYPE*>(rt->fields[5].value);
    b->length = 100;
    blob_alloc_data(b);
    ASSERT_NE(b->data, nullptr);
    std::memset(b->data, 'x', 100);
    rig.pop();  // the sanitizers see a misaligned descriptor or a leaked buffer
  }
}

// Two record layouts alike in every part: sizes, columns, offsets, BLOB
// places, slices, both records and their null flags.
void expect_same_layout(const REC_LAYOUT& L, const REC_LAYOUT& F) {
  EXPECT_EQ(L.length, F.length);
  EXPECT_EQ(L.columns, F.columns);
  EXPECT_EQ(L.field_offset, F.field_offset);
  EXPECT_EQ(L.field_length, F.field_length);
  EXPECT_EQ(L.field_column, F.field_column);
  EXPECT_EQ(L.blob_offsets, F.blob_offsets);
  ASSERT_EQ(L.slices.size(), F.slices.size());
  for (size_t i = 0; i < F.slices.size(); ++i) {
    EXPECT_EQ(L.slices[i].view, F.slices[i].view) << i;
    EXPECT_EQ(L.slices[i].offset, F.slices[i].offset) << i;
    EXPECT_EQ(L.slices[i].length, F.slices[i].length) << i;
    EXPECT_EQ(L.slices[i].first_col, F.slices[i].first_col) << i;
    EXPECT_EQ(L.slices[i].columns, F.slices[i].columns) << i;
  }
  EXPECT_EQ(L.current, F.current);
  EXPECT_EQ(L.saved, F.saved);
  EXPECT_EQ(L.current_null, F.current_null);
  EXPECT_EQ(L.saved_null, F.saved_null);
}

// A closed instance leaves its layout's lists to the context: the next
// instance lays its own in their room, every list and byte as a layout made
// anew gives (no value of the closed one left), and another context has
// none of them.
TEST_F(TaskInst, TheNextLayoutInTheRoomAClosedInstanceLeftIsLaidAsANewOne) {
  TASK_SPEC& a = spec();
  a.main_ref = {3, 0};
  a.view_count = 3;
  a.links = {{'L', 1}, {'J', 2}};
  a.fields = {col(fields.make('A', 40), 0), var(fields.make('A', 7), 1), col(fields.make('A', 60), 1),
              col(fields.make('N', 8), 2), col(fields.make('B', 1), 0)};
  RT_TASK* first = open(a);
  REC_LAYOUT& used = first->inst->layout;
  std::memset(used.current.data(), 0xAB, used.current.size());
  std::memset(used.saved.data(), 0xCD, used.saved.size());
  std::memset(used.current_null.data(), 1, used.current_null.size());
  const uint8_t* room = used.current.data();
  rig.pop();

  TASK_SPEC& b = spec();
  b.fields = {var(fields.make('A', 5), 1), var(fields.make('N', 10, 2), 2), var(fields.make('B', 1), 3)};
  GCTX other(43.0);
  REC_LAYOUT none;
  rec_layout_room_take(&other, none);
  EXPECT_EQ(none.current.capacity(), 0u) << "another context has its own";
  RT_TASK* next = open(b);
  const REC_LAYOUT& L = next->inst->layout;
  EXPECT_EQ(L.current.data(), room) << "the room served";

  TASK_INST fresh;
  fresh.spec = &b;
  rec_buffers_layout(fresh);
  RT_TASK scratch;
  field_recs_alloc(fresh, scratch);
  fresh.layout.saved = fresh.layout.current;
  const REC_LAYOUT& F = fresh.layout;
  expect_same_layout(L, F);
  rt_task_fields_set(scratch, nullptr, 0);
}

// Each instance's handler states are what a first open gives (a timer
// handler's word -1, every other 0) whatever a closed one's words were; an
// instance opened while another is open, or after one whose open was
// refused, never shares a list with one that is open.
TEST_F(TaskInst, EachInstancesHandlerStatesAreANewOnesAndNeverAnOpenOnes) {
  struct CASE {
    const char* what;
    bool nested;   // the second opens while the first is still open
    bool refused;  // a refused open (closed by its open) comes between
  };
  const CASE cases[] = {{"after a close", false, false},
                        {"while the first is open (a call inside it)", true, false},
                        {"after a refused open", false, true}};
  auto handlers = [](TASK_SPEC& s) {
    TASK_SPEC_HANDLER timer;
    timer.event_kind = 'T';
    timer.timer = 5;
    TASK_SPEC_HANDLER plain;
    s.handlers = {plain, timer, plain, timer};
  };
  const std::vector<int32_t> fresh{0, -1, 0, -1};
  for (const CASE& k : cases) {
    SCOPED_TRACE(k.what);
    TASK_SPEC& a = spec();
    handlers(a);
    RT_TASK* first = open(a);
    ASSERT_NE(first->inst, nullptr);
    ASSERT_EQ(first->inst->handler_states, fresh);
    EXPECT_EQ(first->handler_states, first->inst->handler_states.data());
    std::fill(first->inst->handler_states.begin(), first->inst->handler_states.end(), 7);
    const int32_t* first_list = first->inst->handler_states.data();
    if (!k.nested) rig.pop();
    if (k.refused) {
      TASK_SPEC& r = spec();
      handlers(r);
      r.flags = 0x80000;  // a direct-SQL task without result columns in mode 'D'
      r.trans_mode = 'D';
      int32_t result = 1;
      RT_TASK* no = open(r, nullptr, -1, &result);
      EXPECT_EQ(result, 0);
      EXPECT_EQ(no->inst, nullptr);
      EXPECT_EQ(no->handler_states, nullptr) << "a closed record points at no list";
      rig.pop();
    }
    TASK_SPEC& b = spec();
    handlers(b);
    b.handlers.push_back(TASK_SPEC_HANDLER{});
    RT_TASK* next = open(b);
    ASSERT_NE(next->inst, nullptr);
    EXPECT_EQ(next->inst->handler_states, (std::vector<int32_t>{0, -1, 0, -1, 0}));
    EXPECT_EQ(next->handler_states, next->inst->handler_states.data());
    EXPECT_EQ(next->handler_count, 5);
    if (k.nested) {
      EXPECT_NE(next->inst->handler_states.data(), first_list) << "an open instance keeps its own list";
      EXPECT_EQ(first->inst->handler_states, std::vector<int32_t>(4, 7)) << "the open one's words stay";
      EXPECT_EQ(first->handler_states, first_list);
    }
    while (rig.tree.current()) rig.pop();
  }
}

// A view opened again after a call that changed its records (values, null
// flags, changed flags), and after the open's own inputs of the layout (the
// links' join letters, the main source) changed, has what an instance of a
// view never opened has.
TEST_F(TaskInst, TheNextCallOfAViewSeesTheRecordsOfANewOne) {
  struct CASE {
    const char* what;
    void (*change)(TASK_SPEC&);
  };
  const CASE cases[] = {
      {"nothing changed", [](TASK_SPEC&) {}},
      {"a link joins", [](TASK_SPEC& s) { s.links[0].join = 'J'; }},
      {"a joined link no longer joins", [](TASK_SPEC& s) { s.links[1].join = 'L'; }},
      {"an outer link", [](TASK_SPEC& s) { s.links[0].join = 'O'; }},
      {"no main source", [](TASK_SPEC& s) { s.main_ref = {0, COMP_OWN}; }},
  };
  for (const CASE& k : cases) {
    SCOPED_TRACE(k.what);
    TASK_SPEC& a = spec();
    a.main_ref = {3, 0};
    a.view_count = 3;
    a.links = {{'L', 1}, {'J', 2}};
    a.fields = {col(fields.make('A', 40), 0), var(fields.make('A', 7), 1), col(fields.make('A', 60), 1),
                col(fields.make('N', 8), 2), col(fields.make('B', 1), 0), var(fields.make('N', 10, 2), 2)};
    RT_TASK* first = open(a);
    ASSERT_NE(first->inst, nullptr);
    TASK_INST& used = *first->inst;
    std::memset(used.layout.current.data(), 0xAB, used.layout.current.size());
    std::memset(used.layout.current_null.data(), 1, used.layout.current_null.size());
    std::fill(used.changed.begin(), used.changed.end(), 1);
    for (FIELD_RT& r : used.recs) r.flags = 7;
    rig.pop();
    k.change(a);

    RT_TASK* next = open(a);
    ASSERT_NE(next->inst, nullptr);
    const TASK_INST& got = *next->inst;
    // The same view laid by an instance of a copy never opened.
    TASK_SPEC& b = spec();
    b = a;
    b.rec_shape = REC_SHAPE{};
    TASK_INST fresh;
    fresh.spec = &b;
    rec_buffers_layout(fresh);
    RT_TASK scratch;
    field_recs_alloc(fresh, scratch);
    fresh.layout.saved = fresh.layout.current;
    const REC_LAYOUT& L = got.layout;
    const REC_LAYOUT& F = fresh.layout;
    expect_same_layout(L, F);
    EXPECT_EQ(got.changed, std::vector<uint8_t>(a.fields.size(), 0));
    ASSERT_EQ(got.recs.size(), a.fields.size() + 1);
    EXPECT_EQ(next->fields, got.recs.data());
    for (size_t f = 0; f < a.fields.size(); ++f) {
      const FIELD_RT& r = got.recs[f + 1];
      EXPECT_EQ(r.def, a.fields[f].def) << f;
      EXPECT_EQ(r.flags, 0) << f;
      EXPECT_EQ(r.value, L.current.data() + L.field_offset[f]) << f;
      EXPECT_EQ(r.null_flag, L.current_null.data() + L.field_column[f]) << f;
    }
    rt_task_fields_set(scratch, nullptr, 0);
    rig.pop();
  }
}

TEST_F(TaskInst, ATaskWithoutMainSourceIsNotRegisteredAndHasOneKeyCount) {
  TASK_SPEC& s = spec();
  s.main_keys = 0;
  RT_TASK* rt = open(s);
  EXPECT_TRUE(rig.state.main_files.empty());
  EXPECT_EQ(rt->key_counts[0], 1);
}

TEST_F(TaskInst, AlphaParametersArePaddedAndCut) {
  struct CASE {
    const char* src;
    int32_t size;
    const char* want;
  } cases[] = {{"abc  ", 10, "abc       "}, {"abcde", 3, "abc"}, {"abcde", 5, "abcde"}};
  for (const CASE& k : cases) {
    caller(k.src);
    TASK_SPEC& t = spec();
    t.param_count = 1;
    t.fields = {var(fields.make('A', k.size), 1, true)};
    RT_TASK* rt = open(t, args_of({arg(0, 1)}));
    EXPECT_EQ(text_of(&rt->fields[1], k.size), k.want);
    while (rig.tree.current()) rig.pop();
  }
}

TEST_F(TaskInst, WithoutDeclaredParametersTheVirtualFieldsByPositionTakeTheArguments) {
  RT_TASK* c = caller("xy   ");
  NUM_TYPE seven;
  num_from_int(seven, 7);
  std::memcpy(c->fields[2].value, seven.b, sizeof seven.b);
  TASK_SPEC& t = spec();
  t.fields = {var(fields.make('A', 5), 2), var(fields.make('N', 10), 1), var(fields.make('A', 5), 3)};
  RT_TASK* rt = open(t, args_of({arg(0, 2), arg(0, 1)}));
  EXPECT_EQ(text_of(&rt->fields[1], 5), "xy   ");
  EXPECT_EQ(std::memcmp(rt->fields[2].value, seven.b, sizeof seven.b), 0);
  EXPECT_EQ(text_of(&rt->fields[3], 5), "     ") << "the third keeps its own value";
}

TEST_F(TaskInst, ANullCallerFieldLeavesTheParameterItsDefault) {
  RT_TASK* c = caller("hello");
  *c->fields[1].null_flag = 1;
  TASK_SPEC& t = spec();
  t.param_count = 1;
  t.fields = {var(fields.make('A', 5), 1, true)};
  RT_TASK* rt = open(t, args_of({arg(0, 1)}));
  EXPECT_EQ(text_of(&rt->fields[1], 5), "     ");
  EXPECT_EQ(*rt->fields[1].null_flag, 0);
}

TEST_F(TaskInst, ANumberItemIsRoundedToTheFieldsDecimals) {
  RT_TASK* c = caller("hello");
  NUM_CTX nc(nullptr);
  NUM_TYPE n;
  nc.from_double(n, 2.346);
  c->inst->call_items.resize(3);
  c->inst->call_items[2].type = 'N';
  c->inst->call_items[2].bytes.assign(n.b, n.b + sizeof n.b);
  TASK_SPEC& t = spec();
  t.fields = {var(fields.make('N', 10, 2), 1)};
  CALL_ARGS* a = call_args_new()->init_count(1);
  RT_TASK* rt = open(t, a, TASK_CALL_HOLDER);
  NUM_TYPE got;
  num_read(got, rt->fields[1].value, 20);
  double d = 0;
  nc.to_double(&d, got);
  EXPECT_DOUBLE_EQ(d, 2.35);
}

TEST_F(TaskInst, CloseReturnsOnlyChangedNonByValueParameters) {
  TASK_SPEC& cs = spec();
  cs.fields = {var(fields.make('A', 5), 1), var(fields.make('A', 5), 2)};
  RT_TASK* c = open(cs);
  std::memcpy(c->fields[1].value, "aaaaa", 5);
  std::memcpy(c->fields[2].value, "bbbbb", 5);
  TASK_SPEC& t = spec();
  t.fields = {var(fields.make('A', 5), 1), var(fields.make('A', 5), 2), var(fields.make('A', 5), 3)};
  RT_TASK* rt = open(t, args_of({arg(0, 1), arg(0, 2, 0, 1)}));
  std::memcpy(rt->fields[1].value, "zzzzz", 5);
  std::memcpy(rt->fields[2].value, "yyyyy", 5);
  task_field_changed(rt, 1);
  task_field_changed(rt, 2);  // changed, but passed by value
  task_close(rig.gctx(), rig.tree, 0, 0, 1, -1, 0);
  EXPECT_EQ(text_of(&c->fields[1], 5), "zzzzz");
  EXPECT_EQ(text_of(&c->fields[2], 5), "bbbbb");
  // Unchanged: nothing goes back.
  rig.pop();
  rt = open(t, args_of({arg(0, 2)}));
  std::memcpy(rt->fields[1].value, "qqqqq", 5);
  task_close(rig.gctx(), rig.tree, 0, 0, 1, -1, 0);
  EXPECT_EQ(text_of(&c->fields[2], 5), "bbbbb");
}

// A by-reference parameter goes back when either mark of a change is set:
// the state bit 0 a store sets, or the instance's changed flag; what it
// writes marks the caller's field changed (state bit 1 passed on) and asks
// the call to mark the caller's record changed.
TEST_F(TaskInst, CloseReturnsAParameterByEitherMarkAndMarksTheCallersField) {
  struct CASE {
    const char* what;
    bool state_bit, inst_flag;
    uint8_t state_bit1;
    bool back;
  } cases[] = {
      {"the store's state bit", true, false, 0, true},
      {"the state bits 0 and 1", true, false, 2, true},
      {"the instance's flag", false, true, 0, true},
      {"both", true, true, 0, true},
      {"neither", false, false, 2, false},
  };
  for (const CASE& k : cases) {
    SCOPED_TRACE(k.what);
    TASK_SPEC& cs = spec();
    cs.fields = {var(fields.make('A', 5), 1)};
    RT_TASK* c = open(cs);
    std::memcpy(c->fields[1].value, "aaaaa", 5);
    c->fields[1].flags = 0;
    c->params_written = 0;
    c->inst->changed.assign(1, 0);
    TASK_SPEC& t = spec();
    t.fields = {var(fields.make('A', 5), 1)};
    RT_TASK* rt = open(t, args_of({arg(0, 1)}));
    std::memcpy(rt->fields[1].value, "zzzzz", 5);
    rt->fields[1].flags = static_cast<uint8_t>((k.state_bit ? 1 : 0) | k.state_bit1);
    if (k.inst_flag) task_field_changed(rt, 1);
    task_close(rig.gctx(), rig.tree, 0, 0, 1, -1, 0);
    EXPECT_EQ(text_of(&c->fields[1], 5), k.back ? "zzzzz" : "aaaaa");
    EXPECT_EQ(c->params_written, k.back ? 1 : 0);
    EXPECT_EQ(c->fields[1].flags & 1, k.back ? 1 : 0);
    EXPECT_EQ(c->fields[1].flags & 2, k.back ? k.state_bit1 : 0);
    EXPECT_EQ(c->inst->changed[0] & 1, k.back ? 1 : 0);
    while (rig.tree.current()) rig.pop();
  }
}

// The close hands the task's transaction over (or drops it) while the
// task's record still stands, before its sources close: the heir, a task
// of the tree in the same transaction, takes the owner and the closing
// task's transaction mode and inheritance; without heir the registry drops
// the transaction.
TEST_F(TaskInst, CloseHandsTheTransactionOverFirst) {
  for (const bool heir : {false, true}) {
    SCOPED_TRACE(heir ? "an heir in the tree" : "no heir");
    rig.trans_clear();
    RT_TASK* caller = open(spec());
    TASK_SPEC& t = spec();
    t.fields = {var(fields.make('A', 5), 1)};
    RT_TASK* rt = open(t);
    const int32_t id = 40 + rt->rt_id;
    rig.trans_add(id, 1, false);
    rig.ctx.rt.trans_registry()->lookup(id)->owner = static_cast<uint32_t>(rt->rt_id);
    rt->trans_id = id;
    rt->trans_mode = 'P';
    rt->inherited_trans_id = 9;
    caller->trans_mode = 'W';
    caller->inherited_trans_id = 0;
    if (heir) caller->trans_id = id;
    task_close(rig.gctx(), rig.tree, 0, 0, 1, -1, 0);
    const RT_TRANS_REC* rec = rig.ctx.rt.trans_registry()->lookup(id);
    if (heir) {
      ASSERT_NE(rec, nullptr);
      EXPECT_EQ(rec->owner, static_cast<uint32_t>(caller->rt_id));
      EXPECT_EQ(caller->trans_mode, 'P');
      EXPECT_EQ(caller->inherited_trans_id, 9);
    } else {
      EXPECT_EQ(rec, nullptr);
      EXPECT_EQ(caller->trans_mode, 'W');
    }
    while (rig.tree.current()) rig.pop();
  }
}

TEST_F(TaskInst, AResultOfAnotherTypeLeavesTheDestinationsDefault) {
  TASK_SPEC& cs = spec();
  cs.fields = {var(fields.make('A', 4), 1)};
  cs.call_results = {1};  // call operation 1: field 1 of the caller itself
  RT_TASK* c = open(cs);
  for (bool match : {true, false}) {
    std::memcpy(c->fields[1].value, "xxxx", 4);
    TASK_SPEC& t = spec();
    t.result_expr = 9;
    rig.results[9] = match ? std::make_pair('A', std::vector<uint8_t>{'o', 'k'})
                           : std::make_pair('N', std::vector<uint8_t>(20, 0));
    open(t);
    task_close(rig.gctx(), rig.tree, 0, 0, 1, -1, 1);
    EXPECT_EQ(text_of(&c->fields[1], 4), match ? "ok  " : "    ");
    rig.pop();
  }
}

TEST_F(TaskInst, ModeFromExpression) {
  struct CASE {
    const char* text;
    char want;
  } cases[] = {{"f", 'O'}, {"o", 'N'}, {"q", 'E'}, {"modify", 'M'}, {"", 0}};
  open(spec());
  for (const CASE& k : cases) {
    rig.texts[1] = k.text;
    EXPECT_EQ(mode_from_expr(rig.gctx(), rig.tree, 1, 'C'), k.want) << k.text;
  }
  EXPECT_EQ(mode_from_expr(rig.gctx(), rig.tree, 0, 'C'), 'C');
  rig.texts[1] = "p";
  EXPECT_EQ(mode_from_expr(rig.gctx(), rig.tree, 1, 'C'), 'E') << "'P' in the first task";
  RT_TASK* main = rig.tree.rt_task_at(0);
  main->mode = 'Q';
  RT_TASK* mp = open(spec());
  mp->mode = 'K';
  mp->cross_app = 1;
  open(spec());
  EXPECT_EQ(mode_from_expr(rig.gctx(), rig.tree, 1, 'C'), 'Q') << "past a main program that called another application";
  mp->cross_app = 0;
  EXPECT_EQ(mode_from_expr(rig.gctx(), rig.tree, 1, 'C'), 'K');
}

// With the engine's constant file the first hot key of the text that its
// mode choice list (text 84) knows gives the mode code.
TEST_F(TaskInst, ModeFromExpressionThroughTheConstantFilesHotKeys) {
  ASSERT_TRUE(const_file_load_at(QUARN_CONST_FILE));
  struct CASE {
    const char* text;
    char want;
  } cases[] = {{"q", 'E'}, {"o", 'O'}, {"xq", 'E'}, {"modify", 'M'}, {"z", 'Z'}};
  open(spec());
  for (const CASE& k : cases) {
    rig.texts[1] = k.text;
    EXPECT_EQ(mode_from_expr(rig.gctx(), rig.tree, 1, 'C'), k.want) << k.text;
  }
  const_file_unload();
  // Without it the typed letters map by themselves.
  rig.texts[1] = "o";
  EXPECT_EQ(mode_from_expr(rig.gctx(), rig.tree, 1, 'C'), 'N');
}

TEST_F(TaskInst, ModeAllowed) {
  struct CASE {
    char kind;
    bool main;
    bool io;
    char letter;
    bool want;
  } cases[] = {{'B', true, false, 'D', true},  {'O', true, false, 'D', false}, {'R', true, false, 'D', false},
               {'B', false, false, 'L', false}, {'B', true, false, 'L', true},  {'B', true, false, 'O', false},
               {'B', true, true, 'O', true},    {'B', true, false, 'X', false}, {'B', true, false, 'K', true}};
  for (const CASE& k : cases) {
    TASK_SPEC& s = spec(k.kind);
    s.perms.del = 'Y';
    s.perms.io = 'Y';
    if (k.main) s.main_ref = {1, 0};
    if (k.io) s.io_files.resize(1);
    open(s);
    EXPECT_EQ(mode_allowed(rig.gctx(), rig.tree, k.letter), k.want) << k.kind << k.letter;
    rig.pop();
  }
  TASK_SPEC& s = spec();
  s.perms.query = -4;
  open(s);
  rig.yes[4] = true;
  EXPECT_TRUE(mode_allowed(rig.gctx(), rig.tree, 'E'));
  rig.yes[4] = false;
  EXPECT_FALSE(mode_allowed(rig.gctx(), rig.tree, 'E'));
}

TEST_F(TaskInst, ModeMessages) {
  struct CASE {
    char letter;
    bool server;
    const char* want;
    int32_t flag;
  } cases[] = {{'M', false, "status 129", 1}, {'S', false, "status 135", 1}, {'D', false, "status 140", 1},
               {'N', false, "status 128", 0}, {' ', true, nullptr, 0}};
  for (const CASE& k : cases) {
    rig.log.clear();
    rig.background_set(k.server);
    mode_msg_show(rig.gctx(), k.letter);
    EXPECT_EQ(rig.log.size(), k.want ? 1u : 0u);
    if (k.want && !rig.log.empty()) {
      EXPECT_EQ(rig.log[0], k.want);
    }
    EXPECT_EQ(rig.state.mode_msg_flag, k.flag);
  }
}

// Data files through the runtime's own open: the main application's data
// files 1 to n on an SQLite database "SALES" in a fresh folder (a table of
// ID, NAME and CITY each), the context's file table made over them. A file
// without a name is one of the database "NOWHERE", which the settings do
// not name: its open fails.
class TaskInstFiles : public ::testing::Test {
 protected:
  static constexpr int32_t kSqlite = 3, kMem = 21;
  void SetUp() override {
    apps_test::table_reset();
    // The database's file: an empty file is an empty SQLite database.
    location = dir.path() + "/sales.db";
    std::ofstream(location).close();
    rig = std::make_unique<TASK_INST_RIG>();
    rig->ctx.fm.fm_init();
    env = env_current() ? env_current() : env_main();
    ASSERT_NE(env, nullptr);
    env->set_server_line("DEFAULT", "1,NONE");
    env->set_database_line("SALES", ("4,,,,," + location).c_str());
  }
  void TearDown() override {
    if (!rig) return;
    // Each level closes with its data files, as the run's close does.
    while (rig->tree.current()) {
      RT_TASK* rt = rig->tree.rt_task_at(rig->tree.depth() - 1);
      if (rt && rt->inst)
        task_close(rig->gctx(), rig->tree, static_cast<int32_t>(rt->inst->files.size()), 1, rig->tree.depth() - 1,
                   -1, 0);
      rig->pop();
    }
    if (env) {
      env->free_databases();
      env->free_servers();
    }
    rig.reset();
    if (CTL_APP* main = ctl_vec().get_app(0)) main->sec.files.release();
    apps_test::table_reset();
  }
  // Data files 1 .. n of the main application, file i the table names[i - 1]
  // ("missing" of "NOWHERE" for an empty name), and the context's file
  // table over them.
  void files(const std::vector<std::string>& names) {
    CTL_APP* main = ctl_vec().get_app(0);
    ASSERT_NE(main, nullptr);
    const int32_t n = static_cast<int32_t>(names.size());
    DSRC_DEF* d = main->sec.files.alloc(n);
    const char* columns[3] = {"ID", "NAME", "CITY"};
    const FLD_SPEC specs[3] = {FLD_SPEC{'N', 4, 4, 9, 0}, FLD_SPEC{'A', 1, 10}, FLD_SPEC{'A', 1, 8}};
    for (int32_t i = 1; i <= n; ++i) {
      d[i].number = static_cast<uint32_t>(i);
      const bool nowhere = names[static_cast<size_t>(i - 1)].empty();
      d[i].field_count = 3;
      d[i].key_count = 1;
      d[i].seg_count = 1;
      d[i].position_key = DSRC_NO_POSITION_KEY;
      dsrc_def_alloc(&d[i]);
      d[i].flags |= DSRC_ALLOCATED;
      const std::string name = nowhere ? "missing" : names[static_cast<size_t>(i - 1)];
      const std::string database = nowhere ? "NOWHERE" : "SALES";
      dsrc_def_text_set(name.c_str(), static_cast<int32_t>(name.size()), &d[i], 0, DSRC_TEXT_NAME);
      dsrc_def_text_set(name.c_str(), static_cast<int32_t>(name.size()), &d[i], 0, DSRC_TEXT_PHYS);
      dsrc_def_text_set(database.c_str(), static_cast<int32_t>(database.size()), &d[i], 0, DSRC_TEXT_DATABASE);
      for (int32_t f = 0; f < 3; ++f) {
        fld_def_free(&d[i].fields[f]);
        fld_make(&d[i].fields[f], specs[f]);
        fld_def_set_name(&d[i].fields[f], columns[f]);
      }
      d[i].keys[0].first_seg = 0;
      d[i].keys[0].seg_count = 1;
      d[i].segs[0].field = 0;
    }
    rig->ctx.rt.file_table_make(n);
  }
  // The open-file record of data file n: null while no open reached it.
  const FM_OPEN_FILE* opened(int32_t n) { return static_cast<const FM_OPEN_FILE*>(rig->ctx.rt.file_entry(n).open); }
  TASK_SPEC& spec(char kind = 'B') { return spec_add(specs, kind); }
  RT_TASK* open(TASK_SPEC& s) {
    RT_TASK* rt = rig->push();
    EXPECT_EQ(task_open(rig->gctx(), rig->tree, rt, s, nullptr, rig->tree.depth() - 1, 0, -1, 0), 1);
    return rt;
  }
  TEMP_FOLDER dir;
  // The settings a refused open reads again (no database of its own).
  ENV_INI_FILE ini{"[QUARN_DATABASES]\n"};
  DBMS_GATEWAYS gateways{{kSqlite, "QNSQLITE"}, {kMem, "QNMEM"}};
  std::string location;
  ENV_RECORD* env = nullptr;
  std::vector<std::unique_ptr<TASK_SPEC>> specs;
  std::unique_ptr<TASK_INST_RIG> rig;
};

TEST_F(TaskInstFiles, AMemoryTableOpenedTwiceUnderAnotherCaseIsRegisteredOnce) {
  files({"", "", "", "orders"});
  for (const char* name : {"Orders", "ORDERS"}) {
    TASK_SPEC& s = spec();
    TASK_SPEC_SOURCE src;
    src.dbms = 21;
    src.default_name = name;
    src.ref = {4, COMP_OWN};
    s.sources = {src};
    open(s);
    EXPECT_EQ(task_start(rig->gctx(), rig->tree, 0, -1, 0), 1);
  }
  EXPECT_EQ(rig->state.memtbls.size(), 1u);
  int32_t app = -1, obj = -1;
  EXPECT_TRUE(memtbl_find(rig->gctx(), "orders", &app, &obj));
  EXPECT_EQ(obj, 4);
  memtbl_clear(rig->gctx());
  EXPECT_FALSE(memtbl_find(rig->gctx(), "orders", &app, &obj));
}

// A context that ends while a task's data file is still open (its level
// left without its close, as after a fatal exit) closes the file once and
// ends.
TEST_F(TaskInstFiles, AContextEndsWithADataFileItsTaskLeftOpen) {
  files({"orders"});
  TASK_SPEC& s = spec();
  s.sources.resize(1);
  s.sources[0].default_name = "orders";
  s.sources[0].ref = {1, COMP_OWN};
  RT_TASK* rt = open(s);
  ASSERT_EQ(task_start(rig->gctx(), rig->tree, 0, -1, 0), 1);
  ASSERT_EQ(rt->inst->files.size(), 1u);
  ASSERT_EQ(opened(1)->open_count, 1);
  rig->pop();  // the instance closes without its files
  EXPECT_EQ(opened(1)->open_count, 1);
  rig.reset();
  EXPECT_EQ(rig, nullptr);
}

TEST_F(TaskInstFiles, ABrowserTaskWithANonBrowserFormIsRefusedBeforeAnyFileOpens) {
  files({"t1"});
  TASK_SPEC& s = spec('R');
  s.forms[0].browser = false;
  s.sources.resize(1);
  s.sources[0].default_name = "t1";
  s.sources[0].ref = {1, COMP_OWN};
  RT_TASK* rt = open(s);
  EXPECT_EQ(task_start(rig->gctx(), rig->tree, 0, -1, 0), 0);
  EXPECT_EQ(rig->messages, std::vector<int32_t>{3017});
  EXPECT_EQ(rt->inst, nullptr);
  EXPECT_EQ(opened(1), nullptr) << "no open reached the data file";
}

TEST_F(TaskInstFiles, FewerFilesOpenedThanDefinedClosesTheTaskWithThatCount) {
  files({"a", "b", ""});  // c's database is not in the settings: its open fails
  TASK_SPEC& s = spec();
  s.sources.resize(3);
  const char* names[3] = {"a", "b", "c"};
  for (int32_t i = 0; i < 3; ++i) {
    s.sources[static_cast<size_t>(i)].default_name = names[i];
    s.sources[static_cast<size_t>(i)].ref = {i + 1, COMP_OWN};
  }
  RT_TASK* rt = open(s);
  EXPECT_EQ(task_start(rig->gctx(), rig->tree, 0, -1, 0), 0);
  EXPECT_EQ(rt->inst, nullptr);
  // The two files that opened are closed again; the third never opened.
  for (int32_t n : {1, 2, 3}) {
    SCOPED_TRACE(n);
    ASSERT_NE(opened(n), nullptr);
    EXPECT_EQ(opened(n)->open_count, 0);
  }
  EXPECT_TRUE(opened(1)->created && opened(2)->created) << "a and b were made by their open";
  EXPECT_FALSE(opened(3)->created);
  // c's open said why it failed.
  EXPECT_NE(std::find_if(rig->log.begin(), rig->log.end(),
                         [](const std::string& l) { return l.find("NOWHERE") != std::string::npos; }),
            rig->log.end());
}

TEST_F(TaskInst, AFailedNameExpressionNeverBecomesAFileName) {
  TASK_SPEC& s = spec();
  s.sources.resize(1);
  s.sources[0].name_expr = 12;  // no text: the evaluation fails
  TASK_SPEC_IOFILE io;
  io.name_expr = 13;
  s.io_files = {io};
  RT_TASK* rt = open(s);
  io_files_prepare(rig.gctx(), *rt);
  EXPECT_TRUE(rt->inst->io[0].name.empty());
  EXPECT_TRUE(rt->inst->io[0].name_failed);
  EXPECT_EQ(task_start(rig.gctx(), rig.tree, 0, -1, 0), 0);
  for (const std::string& l : rig.log) EXPECT_EQ(l.find("Error"), std::string::npos) << l;
}

TEST_F(TaskInstFiles, NameExpressionsHaveTheirLogicalNamesTranslated) {
  files({"orders", "cache"});
  // The running context's run-time overrides of the logical names.
  GCTX_USE use{&rig->ctx};
  name_override(rig->ctx, "DATA", "srv_data");
  name_override(rig->ctx, "OUT", "/srv/out");
  TASK_SPEC& s = spec();
  s.sources.resize(2);
  s.sources[0].ref = {1, COMP_OWN};
  s.sources[0].name_expr = 12;
  s.sources[0].letters[0] = 'R';
  s.sources[0].letters[1] = 'W';
  s.sources[0].letters[2] = 'N';
  s.sources[1].ref = {2, COMP_OWN};
  s.sources[1].name_expr = 14;
  s.sources[1].dbms = 21;
  s.sources[1].letters[0] = 'W';
  s.sources[1].letters[1] = 'W';
  s.sources[1].letters[2] = 'N';
  rig->texts[12] = "%DATA%_orders   ";
  rig->texts[14] = "%DATA%_cache";
  TASK_SPEC_IOFILE io;
  io.name_expr = 13;
  s.io_files = {io};
  rig->texts[13] = "%OUT%/report.txt  ";
  // The orders table exists: a file opened for reading is not made.
  void* made = task_file_open(rig->gctx(), s.sources[0], "srv_data_orders", 'W', 'W', 'N', nullptr);
  ASSERT_NE(made, nullptr);
  task_file_close(rig->gctx(), made);
  RT_TASK* rt = open(s);
  ASSERT_EQ(task_start(rig->gctx(), rig->tree, 0, -1, 0), 1);
  // Each file opened under its translated name, with its letters.
  ASSERT_EQ(rt->inst->files.size(), 2u);
  const TASK_FILE& orders = rt->inst->files[0];
  const TASK_FILE& cache = rt->inst->files[1];
  EXPECT_EQ(orders.name + " " + orders.access + orders.share + orders.mode, "srv_data_orders RWN");
  // The in-memory DBMS is record-oriented: its mode N opens F.
  EXPECT_EQ(cache.name + " " + cache.access + cache.share + cache.mode, "srv_data_cache WWF");
  EXPECT_TRUE(orders.open && cache.open);
  // The in-memory table is registered under the name it is opened by.
  EXPECT_TRUE(memtbl_find(rig->gctx(), "srv_data_cache", nullptr, nullptr));
  io_files_prepare(rig->gctx(), *rt);
  EXPECT_EQ(rt->inst->io[0].name, "/srv/out/report.txt");
  EXPECT_FALSE(rt->inst->io[0].name_failed);
  memtbl_clear(rig->gctx());
}

// The open letters a task hands the data layer: a mode 'N' on a
// record-oriented DBMS (the in-memory gateway's) becomes 'F' unless
// "ISAMTransaction" is on or the edition is the Japanese one; an SQL-kind
// DBMS and an index without a gateway keep 'N'. A batch in query mode
// reads its files ('R', 'W') unless "AllowUpdateInQuery" is on or the
// edition is the Japanese one.
TEST_F(TaskInstFiles, TheOpenLettersFollowTheDbmsKindTheSettingsAndTheLanguage) {
  files({"items"});
  constexpr int32_t kNone = 7;
  ASSERT_TRUE(dbms_loaded(kMem) && dbms_is_b(dbms_entry(kMem)));
  ASSERT_TRUE(dbms_loaded(kSqlite) && !dbms_is_b(dbms_entry(kSqlite)));
  ASSERT_FALSE(dbms_loaded(kNone));
  const int32_t isam_was = env->k.isam_transaction, update_was = env->k.allow_update_in_query;
  const char language_was = local_language_letter();
  struct CASE {
    int32_t dbms;
    char kind, mode, mode_letter;
    int32_t isam, update;
    char language;
    const char* letters;  // what the open is given
  };
  const CASE cases[] = {
      {kMem, 'B', 'M', 'N', 0, 0, 0, "WWF"},   {kMem, 'B', 'M', 'N', 1, 0, 0, "WWN"},
      {kMem, 'B', 'M', 'N', 0, 0, 'J', "WWN"}, {kMem, 'B', 'M', 'D', 0, 0, 0, "WWD"},
      {kSqlite, 'B', 'M', 'N', 0, 0, 0, "WWN"}, {kNone, 'B', 'M', 'N', 0, 0, 0, "WWN"},
      {kSqlite, 'B', 'E', 'N', 0, 0, 0, "RWN"}, {kSqlite, 'B', 'E', 'N', 0, 1, 0, "WWN"},
      {kSqlite, 'B', 'E', 'N', 0, 0, 'J', "WWN"}, {kMem, 'B', 'E', 'N', 0, 0, 0, "RWF"},
      {kSqlite, 'O', 'E', 'N', 0, 0, 0, "WWN"},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(std::to_string(c.dbms) + c.kind + c.mode + c.mode_letter + std::to_string(c.isam) +
                 std::to_string(c.update) + (c.language ? c.language : '-'));
    env->k.isam_transaction = c.isam;
    env->k.allow_update_in_query = c.update;
    local_language_letter_set(c.language ? c.language : ' ');
    TASK_SPEC& s = spec(c.kind);
    s.sources.resize(1);
    s.sources[0].default_name = "items";
    s.sources[0].ref = {1, COMP_OWN};
    s.sources[0].dbms = c.dbms;
    s.sources[0].letters[0] = 'W';
    s.sources[0].letters[1] = 'W';
    s.sources[0].letters[2] = c.mode_letter;
    RT_TASK* rt = open(s);
    rt->mode = c.mode;
    ASSERT_EQ(files_open(rig->gctx(), *rt), 1);
    ASSERT_EQ(rt->inst->files.size(), 1u);
    const TASK_FILE& f = rt->inst->files[0];
    EXPECT_EQ(f.name + " " + f.access + f.share + f.mode, std::string("items ") + c.letters);
    dsrc_close_all(rig->gctx(), *rt, 1);
  }
  env->k.isam_transaction = isam_was;
  env->k.allow_update_in_query = update_was;
  local_language_letter_set(language_was ? language_was : ' ');
}

TEST_F(TaskInst, FormNumberOutsideTheFormsShowsFormOne) {
  for (double n : {0.0, -1.0, 4.0, 2.0}) {
    TASK_SPEC& s = spec('O');
    s.forms.resize(3);
    s.form_expr = 2;
    rig.nums[2] = n;
    rig.log.clear();
    open(s);
    ASSERT_EQ(task_start(rig.gctx(), rig.tree, 0, -1, 0), 1);
    EXPECT_EQ(rig.log[0], n == 2.0 ? "form_open 2" : "form_open 1") << n;
    rig.pop();
  }
}

// The handler index an instance starts with is the one a fresh build on
// its form gives, whatever form the instances of the same view showed
// before it (each form's index is built once per view, the first time).
TEST_F(TaskInst, TheHandlerIndexIsTheShownFormsWhateverEarlierInstancesShowed) {
  TASK_SPEC& s = spec('O');
  s.forms.resize(3);
  s.forms[0].items = 3;
  s.forms[1].items = 2;
  s.forms[2].items = 4;
  s.form_expr = 2;
  auto handler = [](char kind, int32_t form, int32_t control) {
    TASK_SPEC_HANDLER h;
    h.kind = kind;
    h.form = form;
    h.control = control;
    return h;
  };
  // Controls 2 and 4 have a handler on form 1 and on form 2 each, control 3
  // one on every form and a later one on form 3, control 5 is past every
  // form's items.
  s.handlers = {handler('H', 0, 0), handler('C', 1, 2), handler('R', 0, 0), handler('C', 2, 2),
                handler('C', 0, 3), handler('I', 0, 0), handler('C', 3, 3), handler('C', 2, 4),
                handler('C', 1, 4), handler('C', 0, 5), handler('T', 0, 0)};
  const std::vector<int32_t> by_kind[4] = {{0}, {2}, {5}, {1, 3, 4, 6, 7, 8, 9, 10}};
  const std::vector<int32_t> ctrl[4] = {{},
                                        {-1, 1, 4, 8},   // form 1
                                        {-1, 3, 4, 7},   // form 2
                                        {-1, -1, 4, -1}};  // form 3
  // The forms in call order: each form first, then again after another.
  for (const int32_t form : {1, 2, 2, 1, 3, 2, 1, 3}) {
    rig.nums[2] = form;
    RT_TASK* rt = open(s);
    ASSERT_EQ(task_start(rig.gctx(), rig.tree, 0, -1, 0), 1) << form;
    const TASK_INST* inst = task_inst_of(rt);
    ASSERT_NE(inst, nullptr);
    ASSERT_EQ(inst->form, form);
    ASSERT_NE(inst->index, nullptr) << form;
    for (int k = 0; k < 4; ++k) EXPECT_EQ(inst->index->by_kind[k], by_kind[k]) << form << " kind slot " << k;
    EXPECT_EQ(inst->index->ctrl, ctrl[form]) << form;
    rig.pop();
  }
  EXPECT_EQ(s.index_by_form.size(), 3u);
}

// Two instances of one view open at once on two forms: the first keeps the
// index of its own form while the second starts on the other.
TEST_F(TaskInst, NestedInstancesOfOneViewKeepTheIndexOfTheirOwnForm) {
  TASK_SPEC& s = spec('O');
  s.forms.resize(2);
  s.forms[0].items = 2;
  s.forms[1].items = 2;
  s.form_expr = 2;
  TASK_SPEC_HANDLER on1, on2;
  on1.kind = on2.kind = 'C';
  on1.control = on2.control = 1;
  on1.form = 1;
  on2.form = 2;
  s.handlers = {on1, on2};
  rig.nums[2] = 1;
  RT_TASK* outer = open(s);
  ASSERT_EQ(task_start(rig.gctx(), rig.tree, 0, -1, 0), 1);
  rig.nums[2] = 2;
  RT_TASK* inner = open(s);
  ASSERT_EQ(task_start(rig.gctx(), rig.tree, 0, -1, 0), 1);
  EXPECT_EQ(task_inst_of(inner)->index->ctrl, (std::vector<int32_t>{1, -1}));
  EXPECT_EQ(task_inst_of(outer)->index->ctrl, (std::vector<int32_t>{0, -1}));
  rig.pop();
  EXPECT_EQ(task_inst_of(outer)->index->ctrl, (std::vector<int32_t>{0, -1}));
}

// Each start works out the merge forms of the view's forms as they are
// then: a start after one on other forms, on more or on fewer forms sees
// only its own.
TEST_F(TaskInst, EachStartSeesTheViewsFormsAsTheyAreThen) {
  DSP merge, plain, other_merge;
  merge.init(MODEL_FORM_MERGE);
  plain.init(MODEL_FORM_GUI0);
  other_merge.init(MODEL_FORM_MERGE);
  merge.props()->PropById(PROP_TYPE_TOKEN_PREFIX, false)->SetStr("<<", merge.props());
  other_merge.props()->PropById(PROP_TYPE_TOKEN_PREFIX, false)->SetStr("[[", other_merge.props());
  rig.background_set(true);
  TASK_SPEC& s = spec('B');
  struct CASE {
    std::vector<DSP*> forms;
    std::vector<std::string> prefixes;  // per form: its merge prefix, "-" for no merge form; none without one
  };
  const CASE cases[] = {
      {{&merge}, {"<<"}},
      {{&plain}, {}},
      {{&plain, &plain}, {}},
      {{&plain, &merge}, {"-", "<<"}},
      {{&plain, &other_merge}, {"-", "[["}},
      {{&other_merge}, {"[["}},
      {{&merge, &plain, &other_merge}, {"<<", "-", "[["}},
      {{&merge}, {"<<"}},
  };
  for (const CASE& c : cases) {
    s.forms.assign(c.forms.size(), TASK_SPEC_FORM{});
    for (size_t i = 0; i < c.forms.size(); ++i) s.forms[i].dsp = c.forms[i];
    RT_TASK* rt = open(s);
    ASSERT_EQ(task_start(rig.gctx(), rig.tree, 0, -1, 0), 1);
    std::vector<std::string> got;
    for (const MERGE_FORM& m : task_ext(rt)->merge_forms) got.push_back(m.merge ? m.prefix : "-");
    EXPECT_EQ(got, c.prefixes);
    rig.pop();
  }
}

// A start leaves an instance without later state only when its criteria
// and merge-form records would be a fresh record's: any key, link, range,
// locate, virtual range, range or locate condition, merge form, or later
// state made before the start gets it made by the start as before; an
// instance without it reads fresh criteria at their first use.
TEST_F(TaskInst, AStartMakesTheLaterStateOnlyWhenItsCriteriaOrMergeRecordsNeedIt) {
  rig.background_set(true);
  DSP merge, plain;
  merge.init(MODEL_FORM_MERGE);
  plain.init(MODEL_FORM_GUI0);
  rig.nums[1] = 1;
  rig.texts[2] = "X";
  struct CASE {
    const char* what;
    void (*shape)(TASK_SPEC&, DSP&, DSP&);
    bool made_before;  // the later state made between the open and the start
    bool want;
  };
  const CASE cases[] = {
      {"nothing", [](TASK_SPEC&, DSP&, DSP&) {}, false, false},
      {"a plain form", [](TASK_SPEC& s, DSP&, DSP& p) { s.forms[0].dsp = &p; }, false, false},
      {"a key", [](TASK_SPEC& s, DSP&, DSP&) { s.keys.push_back(TASK_SPEC::KEY{0, {0}}); }, false, true},
      {"a link", [](TASK_SPEC& s, DSP&, DSP&) { s.links = {{'L', 1}}; }, false, true},
      {"a range", [](TASK_SPEC& s, DSP&, DSP&) { s.fields[0].range_from = 1; }, false, true},
      {"a range's upper end", [](TASK_SPEC& s, DSP&, DSP&) { s.fields[0].range_to = 1; }, false, true},
      {"a locate", [](TASK_SPEC& s, DSP&, DSP&) { s.fields[0].locate_from = 1; }, false, true},
      {"a locate's upper end", [](TASK_SPEC& s, DSP&, DSP&) { s.fields[0].locate_to = 1; }, false, true},
      {"a virtual range", [](TASK_SPEC& s, DSP&, DSP&) { s.fields[0].virt_range = true; }, false, true},
      {"a range condition", [](TASK_SPEC& s, DSP&, DSP&) { s.range_cond_expr = 2; }, false, true},
      {"a locate condition", [](TASK_SPEC& s, DSP&, DSP&) { s.locate_cond_expr = 2; }, false, true},
      {"a merge form", [](TASK_SPEC& s, DSP& m, DSP&) { s.forms[0].dsp = &m; }, false, true},
      {"later state made before", [](TASK_SPEC&, DSP&, DSP&) {}, true, true},
  };
  for (const CASE& k : cases) {
    SCOPED_TRACE(k.what);
    TASK_SPEC& s = spec('B');
    s.fields = {var(fields.make('N', 10, 2), 1), var(fields.make('A', 5), 2)};
    s.forms.assign(1, TASK_SPEC_FORM{});
    k.shape(s, merge, plain);
    RT_TASK* rt = open(s);
    ASSERT_NE(rt->inst, nullptr);
    if (k.made_before) {
      ASSERT_NE(task_ext(rt), nullptr);
    }
    ASSERT_EQ(task_start(rig.gctx(), rig.tree, 0, -1, 0), 1);
    EXPECT_EQ(rt->inst->ext != nullptr, k.want);
    TASK_CRIT* c = task_crit(rt);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(rt->locate_limits, c->locate_pairs && c->locate_pairs->count() > 0 ? &c->locate_pairs->at(0) : nullptr);
    EXPECT_EQ(c->keys.size(), s.keys.size());
    EXPECT_EQ(c->link_refetch.size(), s.links.size());
    EXPECT_EQ(c->virtual_range, s.fields[0].virt_range ? 1 : 0);
    EXPECT_EQ(c->range_pairs != nullptr, s.fields[0].range_from || s.fields[0].range_to);
    EXPECT_EQ(c->locate_pairs != nullptr, s.fields[0].locate_from || s.fields[0].locate_to);
    EXPECT_EQ(c->range_cond.empty(), s.range_cond_expr == 0);
    EXPECT_EQ(c->locate_cond.empty(), s.locate_cond_expr == 0);
    const bool merges = s.forms[0].dsp == &merge;
    EXPECT_EQ(task_ext(rt)->merge_forms.size(), merges ? 1u : 0u);
    if (merges) {
      EXPECT_TRUE(task_ext(rt)->merge_forms[0].merge);
    }
    rig.pop();
  }
}

TEST_F(TaskInst, NoWindowInBackgroundMode) {
  rig.background_set(true);
  open(spec('O'));
  ASSERT_EQ(task_start(rig.gctx(), rig.tree, 0, -1, 0), 1);
  for (const std::string& l : rig.log) EXPECT_EQ(l.find("form_open"), std::string::npos) << l;
}

TEST_F(TaskInst, CopiesOfAGraphicalPrinter) {
  struct CASE {
    int32_t literal;
    double expr;
    int32_t want;
  } cases[] = {{0, 0, 1}, {0, -3, 1}, {0, 10000, 1}, {0, 9999, 9999}, {7, 500, 7}};
  for (const CASE& k : cases) {
    TASK_SPEC& s = spec();
    TASK_SPEC_IOFILE io;
    io.media = 'G';
    io.copies = k.literal;
    io.copies_expr = 3;
    rig.nums[3] = k.expr;
    s.io_files = {io};
    RT_TASK* rt = open(s);
    io_files_prepare(rig.gctx(), *rt);
    EXPECT_EQ(rt->inst->io[0].copies, k.want) << k.literal << " " << k.expr;
    rig.pop();
  }
}

TEST_F(TaskInst, CloseReleasesTheHandlerLists) {
  RT_TASK* rt = open(spec());
  ASSERT_EQ(task_start(rig.gctx(), rig.tree, 0, -1, 0), 1);
  // The start built the task's handler lists; the close releases them.
  EXPECT_NE(rt->trig_lists, nullptr);
  task_close(rig.gctx(), rig.tree, 0, 0, 0, -1, 0);
  EXPECT_EQ(rt->trig_lists, nullptr);
}

TEST_F(TaskInst, OpenFileForgetHandsBackTheCopyOnlyWhenNoLaterEntryNamesTheFile) {
  int a = 0, b = 0;
  open_file_register(rig.gctx(), 1, {5, 0}, &a);
  open_file_register(rig.gctx(), 2, {5, 0}, &b);
  void* to_free = nullptr;
  open_file_forget(rig.gctx(), 1, &a, &to_free);
  EXPECT_EQ(to_free, nullptr);
  open_file_forget(rig.gctx(), 2, &b, &to_free);
  EXPECT_EQ(to_free, &b);
  EXPECT_TRUE(rig.state.main_files.empty());
  open_file_forget(rig.gctx(), 9, &b, &to_free);  // none: nothing changes
}

}  // namespace

// ---- the instance's view of a loaded definition ----------------------------

#include "repository/task/task_def.h"
#include "rt/task_install.h"
#include "support/task_def_fixture.h"

namespace {

TEST_F(TaskInst, TheViewOfALoadedDefinitionPreparesItsInstance) {
  TASK_DEF* def = task_def_new();
  def->rec = task_test::new_rec(1, 2, "Orders");
  def->rec->image[TASK_REC::KIND_AT] = 'B';
  def->hdr = new TASK_HDR();
  def->hdr->set_main_ref({7, 0});
  def->hdr->set_word(20, 'Q');
  uint8_t* link = def->append(TT_LINKS, 1);
  link[LK_KIND_AT] = 'J';
  uint8_t* f = def->append(TT_FIELDS, 3);
  f[TF_KIND_AT] = 'V';
  f[72 + TF_KIND_AT] = 'R';
  ent_word_set(f + 72, TF_LINK_AT, 1);
  f[144 + TF_KIND_AT] = 'R';
  handler_entry_init(def->append(TT_HANDLERS), 1, 1, 1, 'H', ' ');
  handler_entry_init(def->append(TT_HANDLERS), 2, 5, 2, 'R', 'M');
  FLD_DEF* a = fields.make('A', 6);
  FLD_DEF* n = fields.make('N', 10);
  FLD_DEF* b = fields.make('B', 1);
  def->field_map = {nullptr, a, n, b};

  std::unique_ptr<TASK_SPEC> spec = task_spec_from_def(*def);
  EXPECT_EQ(spec->kind, 'B');
  EXPECT_EQ(spec->default_mode, 'E');
  EXPECT_EQ(spec->view_count, 2);
  ASSERT_EQ(spec->fields.size(), 3u);
  EXPECT_EQ(spec->fields[0].column, 1) << "the first virtual field";
  RT_TASK* rt = open(*spec);
  EXPECT_EQ(rt->rec_main_first, 5);
  EXPECT_EQ(rt->rec_main_last, 6);
  // main (field 3, 1 byte), joined link 1 (field 2, 20), variables (field 1,
  // 6), each record on an 8-byte boundary
  EXPECT_EQ(rt->inst->layout.field_offset, (std::vector<int32_t>{32, 8, 0}));
  EXPECT_EQ(rt->fields[1].def, a);
  rig.pop();
  task_def_delete(def);
}

}  // namespace

namespace {

TEST_F(TaskInst, RowsResizedFromThreeToFiveCreateTwoControlsPerTableItem) {
  TASK_SPEC& s = spec('O');
  s.forms[0].items = 4;
  s.forms[0].table = true;
  s.forms[0].items_in_table = true;
  s.forms[0].item_in_table = {0, 1, 0, 1};
  RT_TASK* rt = open(s);
  ASSERT_EQ(task_start(rig.gctx(), rig.tree, 0, -1, 0), 1);
  rig.log.clear();
  EXPECT_EQ(table_rows_resize(rig.gctx(), *rt, 5, 3), 5);
  EXPECT_EQ(rig.log, (std::vector<std::string>{"row_ctrl 4 2 #2", "row_ctrl 4 4 #3", "row_ctrl 5 2 #2",
                                                "row_ctrl 5 4 #3"}));
  rig.log.clear();
  EXPECT_EQ(table_rows_resize(rig.gctx(), *rt, 3, 5), 3);
  EXPECT_EQ(rig.log, (std::vector<std::string>{"row_remove 5", "row_remove 4"}));
  EXPECT_EQ(rt->rows_on_screen, 3);
}

TEST_F(TaskInst, WildcardLimits) {
  struct CASE {
    const char* value;
    uint8_t fill;
    const char* want;
    bool seen;
  } cases[] = {{"AB*   ", 0, "AB\0\0\0\0", true},
               {"AB*   ", 0xFF, "AB\xFF\xFF\xFF\xFF", true},
               {"A?C*x ", 0, "A\0C\0\0\0", true},
               {"ABC   ", 0, "ABC   ", false}};
  for (const CASE& k : cases) {
    uint8_t block[6];
    std::memcpy(block, k.value, 6);
    EXPECT_EQ(wildcard_fill(block, 6, k.fill), k.seen) << k.value;
    EXPECT_EQ(std::memcmp(block, k.want, 6), 0) << k.value;
  }
}

}  // namespace

namespace {

std::vector<int32_t> run_of(const REFRESH_MAP& m, int32_t f) {
  const auto b = m.pairs.begin() + (m.start[static_cast<size_t>(f - 1)] - 1);
  return std::vector<int32_t>(b, b + m.length[static_cast<size_t>(f - 1)]);
}

TEST(RefreshMap, PairsOfAnEarlierFieldShiftTheLaterRuns) {
  REFRESH_MAP m;
  refresh_map_reset(m, 3);
  EXPECT_EQ(m.start, (std::vector<int32_t>{1, 1, 1}));
  EXPECT_EQ(m.length, (std::vector<int32_t>{0, 0, 0}));
  refresh_pair_add(m, 3, 4, 150);
  EXPECT_EQ(m.start[2], 1);
  refresh_pair_add(m, 1, 2, 147);
  refresh_pair_add(m, 1, 7, -1);
  EXPECT_EQ(m.start[2], 5);
  EXPECT_EQ(run_of(m, 1), (std::vector<int32_t>{2, 147, 7, -1}));
  EXPECT_EQ(run_of(m, 3), (std::vector<int32_t>{4, 150}));
  EXPECT_EQ(m.pairs.size(), 6u);
}

}  // namespace

namespace {

// The automation layer's objects, of the test provider, in object fields:
// a COM handle's reference handed into a field's BLOB as a call would hand
// it back.
class TaskObjects : public TaskInst {
 protected:
  static void SetUpTestSuite() {
    TaskInst::SetUpTestSuite();
    gw_folder_set(QUARN_PROVIDER_DIR);
    ASSERT_EQ(auto_providers_load("qn_autotest"), 1);
  }
  void TearDown() override {
    while (rig.tree.current()) rig.pop();
    auto_ctx_release(rig.ctx.evaluator);
    EXPECT_EQ(provider_live(), 0) << "objects left alive";
  }
  AUTO_CTX& objects() { return auto_ctx(rig.ctx.evaluator); }
  // A new object: its handle, holding the object variable's own reference.
  uint32_t make_object() {
    w32::IDispatch* o = nullptr;
    EXPECT_EQ(auto_class_create(AUTOTEST_CLSID, &o), 0);
    return objects().handle_enter(o);
  }
  // A task whose one object field holds another reference to handle h.
  RT_TASK* holding(uint32_t h) {
    TASK_SPEC& t = spec();
    t.fields = {var(fields.make('O', 16), 1)};
    RT_TASK* rt = open(t);
    w32::IDispatch* o = objects().handle_object(h);
    o->AddRef();
    w32::VARIANT v;
    w32::VariantInit(&v);
    v.vt = w32::VT_DISPATCH;
    v.pdispVal = o;
    COM_BLOB_FIELD f;
    f.style = COM_STYLE_OBJECT;
    f.instantiation = COM_INSTANTIATE_FROM_CALLS;
    BLOB_TYPE b;
    EXPECT_EQ(variant_to_blob(rig.ctx.evaluator, &v, &f, &b, 0), 0);
    std::memcpy(rt->fields[1].value, &b, sizeof b);
    return rt;
  }
};

// The close collects: a reference only the closing task's field held goes,
// one a task still open holds stays; a counted reference (kind 3) with no
// registry of its kind is left alone.
TEST_F(TaskObjects, ObjectCollectionReleasesWhatOnlyTheClosingTaskHeld) {
  const uint32_t shared = make_object(), own = make_object();
  holding(shared);
  holding(own);
  TASK_SPEC& c = spec();
  c.fields = {var(fields.make('O', 16), 1)};
  RT_TASK* rc = open(c);
  BLOB_TYPE counted;
  counted.kind = BLOB_KIND_COUNTED;
  counted.key1 = 77;
  std::memcpy(rc->fields[1].value, &counted, sizeof counted);
  EXPECT_EQ(objects().handle_refs(shared), 2u);
  EXPECT_EQ(objects().handle_refs(own), 2u);
  rig.pop();
  EXPECT_EQ(objects().handle_refs(shared), 2u) << "both tasks' references are still held";
  EXPECT_EQ(objects().handle_refs(own), 2u);
  rig.pop();
  EXPECT_EQ(objects().handle_refs(own), 1u) << "the closed task's reference went";
  EXPECT_EQ(objects().handle_refs(shared), 2u);
  EXPECT_TRUE(objects().handle_release(own));
  EXPECT_TRUE(objects().handle_release(shared));
}

// Each close collects, unless "disableQuarnGC" is in the environment.
TEST_F(TaskObjects, TheCloseCollectsUnlessDisabled) {
  const uint32_t h = make_object();
  TASK_SPEC& top = spec();
  open(top);
  holding(h);
  EXPECT_EQ(objects().handle_refs(h), 2u);
  setenv("disableQuarnGC", "", 1);
  rig.pop();
  unsetenv("disableQuarnGC");
  EXPECT_EQ(objects().handle_refs(h), 2u) << "no collection ran";
  holding(h);
  EXPECT_EQ(objects().handle_refs(h), 3u);
  rig.pop();
  EXPECT_EQ(objects().handle_refs(h), 1u) << "the close collected both unheld references";
  EXPECT_TRUE(objects().handle_release(h));
}

}  // namespace

namespace {

// The clock's first reading after it was set, then a later time.
plat::LOCAL_TIME g_clock{};
int g_clock_reads = 0;
constexpr plat::LOCAL_TIME LATER{2011, 11, 11, 11, 11, 11, 111};

// The lines of the activity file the settings name (not a context's header).
std::vector<std::string> activity_lines(const char* path) {
  std::vector<std::string> out;
  std::ifstream in(path ? path : "");
  for (std::string line; std::getline(in, line);)
    if (line.find(" - ") != std::string::npos) out.push_back(line);
  return out;
}

std::string stamp_text(const plat::LOCAL_TIME& t) {
  char text[32];
  std::snprintf(text, sizeof text, "%02d/%02d/%04d %02d:%02d:%02d.%03d", t.day, t.month, t.year, t.hour, t.minute,
                t.second, t.millisecond);
  return text;
}

}  // namespace

// With the activity log on, the task start stores the clock's time (the
// day of the week included) and then logs the task's start line, which
// finds the time already stored: the line bears the start's time, not the
// clock's later one; with the log off it does neither.
TEST_F(TaskInst, TheStartTimeAndTheStartLineWithTheActivityLogOn) {
  struct CASE {
    plat::LOCAL_TIME at;
    uint16_t weekday;
  } cases[] = {{{2024, 2, 29, 13, 45, 7, 89}, 4}, {{2000, 1, 1, 0, 0, 0, 0}, 6}, {{1999, 12, 31, 23, 59, 59, 999}, 5},
               {{2024, 3, 3, 8, 1, 2, 3}, 0},     {{1900, 3, 1, 12, 0, 0, 0}, 4}};
  LOCAL_CLOCK_TEST_POINTS clock;
  clock.now = [] { return g_clock_reads++ == 0 ? g_clock : LATER; };
  const LOCAL_CLOCK_TEST_POINTS old_clock = local_clock_test_points_set(clock);
  // The rig's definition given a record: the log names the task it finds
  // current.
  TASK_DEF& def = *rig.exprs();
  ASSERT_EQ(def.rec, nullptr);
  def.rec = new TASK_REC();
  def.rec->set_name("ORDERS");
  for (const bool on : {false, true}) {
    for (const CASE& c : cases) {
      SCOPED_TRACE(stamp_text(c.at) + (on ? " on" : " off"));
      std::optional<MONITOR_FILE> log;
      if (on) log.emplace(rig.gctx()->env);
      flwmtr_switch_on.store(on ? 1 : 0);
      g_clock = c.at;
      g_clock_reads = 0;
      RT_TASK* rt = open(spec());
      ASSERT_EQ(task_start(rig.gctx(), rig.tree, 0, -1, 0), 1);
      const std::vector<uint16_t> want = {static_cast<uint16_t>(c.at.year), static_cast<uint16_t>(c.at.month),
                                          c.weekday, static_cast<uint16_t>(c.at.day),
                                          static_cast<uint16_t>(c.at.hour), static_cast<uint16_t>(c.at.minute),
                                          static_cast<uint16_t>(c.at.second),
                                          static_cast<uint16_t>(c.at.millisecond)};
      const std::vector<uint16_t> got(rt->start_time, rt->start_time + 8);
      if (on) {
        EXPECT_EQ(got, want);
        const std::vector<std::string> lines = activity_lines(rig.gctx()->env.k.monitor2file);
        ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
        EXPECT_EQ(lines[0].substr(0, 23), stamp_text(c.at)) << lines[0];
        EXPECT_NE(lines[0].find(">>Starts load "), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find(" Task - 'ORDERS'"), std::string::npos) << lines[0];
      } else {
        EXPECT_EQ(got, std::vector<uint16_t>(8, 0));
        EXPECT_EQ(g_clock_reads, 0);
      }
      rig.pop();
      log.reset();
      flwmtr_switch_on.store(0);
    }
  }
  delete def.rec;
  def.rec = nullptr;
  local_clock_test_points_set(old_clock);
}
