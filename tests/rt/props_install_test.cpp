// The property model's table as the start-up installs it: whole, from the
// repository's block, the data layer's storage choice and the runtime's
// answers; argument descriptors packed and read back through it, and the
// task chain of the calling thread's real context.
#include "rt/props_install.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "expr/exp_services.h"
#include "props/props_services.h"
#include "rt/event/trigger.h"
#include "base/core/byte_codec.h"
#include "base/hooks/const_access.h"
#include "props/field/fld_def.h"
#include "repository/const_file.h"
#include "support/const_file_named.h"
#include "repository/task/task_def.h"
#include "repository/task/task_load.h"
#include "rt/expr_install.h"
#include "rt/run/gctx.h"
#include "support/task_chain_builder.h"

namespace {

class PropsInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = props_services();
    PROPS_SERVICES stale;
    stale.task_param_counter_next = [] { return 42; };
    props_services_set(stale);
    props_services_install();
    // The context's evaluator answers through the runtime's entries.
    expr_saved_ = expr_services();
    rt_expr_services_install();
  }
  void TearDown() override {
    expr_services_set(expr_saved_);
    props_services_set(saved_);
  }

  GCTX ctx{GCTX_DEFAULT_ID};
  GCTX_USE use{&ctx};
  PROPS_SERVICES saved_;
  EXPR_SERVICES expr_saved_;
};

TEST_F(PropsInstall, TheTableIsInstalledWholeFromEveryProvider) {
  const PROPS_SERVICES& s = props_services();
  EXPECT_EQ(s.task_param_counter_next, nullptr) << "an entry of an earlier table is not kept";
  EXPECT_NE(s.model_find, nullptr);    // repository
  EXPECT_NE(s.file_def_open, nullptr);
  EXPECT_NE(s.storage_pick, nullptr);  // data layer
  EXPECT_NE(s.task_chain_depth, nullptr);
  EXPECT_NE(s.eval_logical, nullptr);
  EXPECT_NE(s.trigger_unpack, nullptr);
}

TEST_F(PropsInstall, DescriptorsPackAndReadBackThroughTheTable) {
  const PROPS_SERVICES& s = props_services();
  TriggerClass user;
  user.kind = 'U';
  user.reference.comp = {5, 2};
  user.reference.task_level = 1;
  TriggerClass action;
  action.kind = 'I';
  action.internal_code = 77;
  TriggerClass key;
  key.key_code = 13;  // kind 'S' with a key: not the default
  for (TriggerClass* t : {&user, &action, &key}) {
    const int32_t size = s.trigger_pack_size(t);
    ASSERT_GT(size, 0);
    std::vector<uint8_t> bytes(static_cast<std::size_t>(size) + 3, 0xEE);
    s.trigger_pack(t, bytes.data());
    int32_t used = -1;
    TriggerClass* back = s.trigger_unpack(bytes.data(), bytes.size(), &used);
    ASSERT_NE(back, nullptr) << t->kind;
    EXPECT_EQ(used, size) << t->kind;
    EXPECT_TRUE(back->equal(*t)) << t->kind;
    EXPECT_EQ(s.trigger_kind(back), t->kind);
    EXPECT_FALSE(s.trigger_is_default(back)) << t->kind;
    // Cut short, the bytes hold no descriptor.
    EXPECT_EQ(s.trigger_unpack(bytes.data(), static_cast<std::size_t>(size) - 1, &used), nullptr) << t->kind;
    s.trigger_free(back);
  }
  COMP_REF* ref = s.trigger_event_ref(&user);
  ASSERT_NE(ref, nullptr);
  EXPECT_EQ(ref->obj, 5);
  EXPECT_EQ(ref->comp, 2);
  EXPECT_EQ(s.trigger_event_ref(&action), nullptr);
  TriggerClass none;
  EXPECT_TRUE(s.trigger_is_default(&none));
}

TEST_F(PropsInstall, TheTaskChainIsTheCallingThreadsContexts) {
  const PROPS_SERVICES& s = props_services();
  EXPECT_EQ(s.task_chain_depth(), ctx.tree.depth());
  EXPECT_EQ(s.task_chain_depth(), 0);
  EXPECT_EQ(s.task_expr_count(), 0);  // no current task
  // Expression 0 gives the default; one the current task lacks is false,
  // as the context's evaluator answers.
  EXPECT_EQ(s.eval_logical(0, 1), 1);
  EXPECT_EQ(s.eval_logical(0, 0), 0);
  EXPECT_EQ(s.eval_logical(1, 1), 0);
}

// Fields of the context's task chain by relative level: their definitions,
// identifiers and column letters (flat numbers over the chain, root first).
TEST_F(PropsInstall, TaskFieldsAreFoundByRelativeLevel) {
  const TASKDEF_SERVICES taskdef_saved = taskdef_services();
  TASK_CHAIN_BUILDER chain{ctx};
  // Main: two fields in its table, no field map.
  chain.call("Main", {1, 0});
  ctx.tree.cur.task->tab[TT_FIELDS].assign(2 * TASK_TABS[TT_FIELDS].size, 0);
  // Lines: a number and an alpha variable in its map, three fields in its table.
  chain.call("Lines", {2, 0});
  CHAIN_TASK* line_task = chain.of(ctx.tree.cur.task);
  line_task->vars = {EXP_RIG_VAR::num(num_int(3)), EXP_RIG_VAR::alpha("name")};
  const FLD_DEF* qty = &line_task->field_def(1);
  const FLD_DEF* name = &line_task->field_def(2);
  ASSERT_EQ(qty->attribute, 'N');
  ASSERT_EQ(name->attribute, 'A');
  TASK_DEF* lines = ctx.tree.cur.task;
  lines->tab[TT_FIELDS].assign(3 * TASK_TABS[TT_FIELDS].size, 0);
  for (int32_t i = 0; i < 3; ++i) bytes::put_le32(lines->entry(TT_FIELDS, i) + TF_ID_AT, static_cast<uint32_t>(70 + i));

  const PROPS_SERVICES& s = props_services();
  EXPECT_EQ(s.task_field(0, 1), qty);
  EXPECT_EQ(s.task_field(0, 2), name);
  EXPECT_EQ(s.task_field(0, 3), nullptr);  // beyond the map
  EXPECT_EQ(s.task_field(0, 0), nullptr);
  EXPECT_EQ(s.task_field(1, 1), nullptr);  // the outer task has no map
  EXPECT_EQ(s.task_field(5, 1), nullptr);  // beyond the chain
  EXPECT_EQ(s.task_field_id(0, 1), 70);
  EXPECT_EQ(s.task_field_id(0, 3), 72);
  EXPECT_EQ(s.task_field_id(0, 4), 0);
  EXPECT_EQ(s.task_field_id(1, 1), 0);
  // And back: the position of an identifier of an outer level, through the
  // calling thread's context or the one given (the own level's words are
  // positions already).
  TASK_DEF* main_task = ctx.tree.task_at(0);
  for (int32_t i = 0; i < 2; ++i)
    bytes::put_le32(main_task->entry(TT_FIELDS, i) + TF_ID_AT, static_cast<uint32_t>(50 + i));
  EXPECT_EQ(s.task_field_pos(nullptr, 1, 51), 2);
  EXPECT_EQ(s.task_field_pos(&ctx, 1, 50), 1);
  EXPECT_EQ(s.task_field_pos(nullptr, 1, 99), 0);
  EXPECT_EQ(s.task_field_pos(nullptr, 5, 50), 0);
  EXPECT_EQ(s.task_field_pos(nullptr, 0, 3), 3);
  EXPECT_EQ(s.task_field_pos(nullptr, 1, 0), 0);
  char letters[8];
  s.column_letters(0, 1, letters, sizeof letters);  // after Main's two fields
  EXPECT_STREQ(letters, "C");
  s.column_letters(1, 2, letters, sizeof letters);
  EXPECT_STREQ(letters, "B");
  s.column_letters(0, 1, letters, 1);
  EXPECT_STREQ(letters, "");

  // The current task's sub-tasks by position and id.
  lines->subtasks.resize(2);
  lines->subtasks[0].image[TASK_REC::TASK_ID_AT] = 5;
  lines->subtasks[1].image[TASK_REC::TASK_ID_AT] = 9;
  EXPECT_EQ(s.task_count(), 2);
  EXPECT_EQ(s.task_id_at(2), 9);
  EXPECT_EQ(s.task_id_at(3), 0);
  EXPECT_EQ(s.task_pos_of_id(9), 2);
  EXPECT_EQ(s.task_pos_of_id(7), 0);
  lines->subtasks.clear();
  taskdef_services_set(taskdef_saved);
}

// The current task's range table: entries by 1-based position, their field
// word rewritten, entries released as far as the table reaches.
TEST_F(PropsInstall, TheRangeTableIsTheCurrentTasks) {
  const PROPS_SERVICES& s = props_services();
  EXPECT_FALSE(s.range_table_present());  // no current task
  EXPECT_EQ(s.range_field(1), 0);
  s.range_field_set(1, 3);                 // nothing to write
  s.range_table_release(1, 1);
  const TASKDEF_SERVICES taskdef_saved = taskdef_services();
  TASK_CHAIN_BUILDER chain{ctx};
  chain.call("Main", {1, 2});
  TASK_DEF* t = ctx.tree.cur.task;
  EXPECT_FALSE(s.range_table_present());  // a task without range entries
  uint8_t* e = t->append(TT_RANGES, 3);
  for (int32_t i = 0; i < 3; ++i)
    bytes::put_le32(e + static_cast<std::ptrdiff_t>(i) * TASK_TABS[TT_RANGES].size, static_cast<uint32_t>(4 + i));
  EXPECT_TRUE(s.range_table_present());
  EXPECT_EQ(s.range_field(1), 4);
  EXPECT_EQ(s.range_field(3), 6);
  EXPECT_EQ(s.range_field(0), 0);
  EXPECT_EQ(s.range_field(4), 0);
  s.range_field_set(2, 9);
  s.range_field_set(4, 1);  // outside: nothing
  EXPECT_EQ(s.range_field(2), 9);
  EXPECT_EQ(t->count(TT_RANGES), 3);
  s.range_table_release(2, 5);  // entries 2 and 3
  EXPECT_EQ(t->count(TT_RANGES), 1);
  EXPECT_EQ(s.range_field(1), 4);
  s.range_table_release(2, 1);  // beyond the table
  EXPECT_EQ(t->count(TT_RANGES), 1);
  s.range_table_release(1, 1);
  EXPECT_FALSE(s.range_table_present());
  taskdef_services_set(taskdef_saved);
}

// Items of the constant file's choice lists as property texts ("&Yes,&No").
TEST_F(PropsInstall, ChoiceItemsComeFromTheConstantFile) {
  ASSERT_TRUE(const_file_load_at(QUARN_CONST_FILE));
  const PROPS_SERVICES& s = props_services();
  char buf[16];
  s.choice_item_text(235, 2, 1, buf, sizeof buf);
  EXPECT_STREQ(buf, "Yes");
  s.choice_item_text(235, 2, 2, buf, sizeof buf);
  EXPECT_STREQ(buf, "No");
  s.choice_item_text(235, 2, 3, buf, sizeof buf);  // beyond the count
  EXPECT_STREQ(buf, "");
  s.choice_item_text(235, 2, 1, buf, 3);  // cut to the buffer
  EXPECT_STREQ(buf, "Ye");
  const_file_unload();
}

}  // namespace
