// Value operations: variables pushed into cells (objects as text or as
// blobs), the type expected at a position, variable numbers and the walk by
// generations.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/core/memory.h"
#include "expr/exp_ctx.h"
#include "expr/func_tab.h"
#include "support/exp_code_builder.h"
#include "support/exp_run.h"
#include "support/exp_task_rig.h"
#include "support/num_text.h"

namespace {

class ExpValues : public ::testing::Test {
 protected:
  EXP_TASK_RIG rt{3};
  EXP_CTX& ctx = rt.ctx();
};

// Variable i (0-based) of the task made an object holding the bytes.
void set_blob(EXP_RIG_TASK& t, std::size_t i, const std::string& s, uint8_t kind = BLOB_KIND_DATA) {
  EXP_RIG_VAR& v = t.vars[i];
  v.attr = 'O';
  t.lay_out();
  blob_free_data(&v.blob, 1);
  v.blob.length = static_cast<uint32_t>(s.size());
  blob_alloc_data(&v.blob);
  if (!s.empty()) std::memcpy(v.blob.data, s.data(), s.size());
  v.blob.kind = kind;
}

// Row 47 given a body that reports the type letter of its argument cell.
char g_seen_type = 0;
void type_probe(EXP_CTX& ctx, int32_t) {
  g_seen_type = ctx.cur_cell[1].type;
  ctx.ret_int(0);
}

TEST_F(ExpValues, BlobVariablesBecomeTextInAlphaPositions) {
  rt.current().vars.resize(1);
  set_blob(rt.current(), 0, "blob text");
  // "&" has attribute 1: the blob is taken as it is; "=" has blank positions:
  // the caller's type decides.
  EXP_RESULT r = exp_run(ctx, x_var(0, 1), 'A');
  EXPECT_EQ(r.type, 'A');
  EXPECT_EQ(r.text, "blob text");
  r = exp_run(ctx, x_var(0, 1), 'O');
  EXPECT_EQ(r.type, 'O');
  EXPECT_EQ(r.blob, "blob text");
  // In an alpha position of a row without attribute 1 (INIGetLn's first,
  // "AN") the blob arrives as text; in one with attribute 1 (Len) as a blob.
  ASSERT_FALSE(func_attr(func_tab[241], FUNC_ATTR_BLOB_AS_IS));
  const exp_body_fn before = func_body_set(241, type_probe);
  exp_run(ctx, x_call(241, {x_var(0, 1), x_int(1)}), 'A');
  EXPECT_EQ(g_seen_type, 'A');
  func_body_set(241, before);
  EXPECT_EQ(exp_run(ctx, x_call(EXP_OP_LEN, {x_var(0, 1)}), 'N').as_int(), 9);
}

TEST_F(ExpValues, ObjectReferencesAreNeverNullAndStayBlobs) {
  rt.current().vars.resize(1);
  set_blob(rt.current(), 0, "", BLOB_KIND_REF1);
  rt.current().vars[0].is_null = 1;
  const EXP_RESULT r = exp_run(ctx, x_var(0, 1), 'O');
  EXPECT_EQ(r.type, 'O');
  EXPECT_EQ(r.is_null, 0);
  EXPECT_EQ(r.null_count, 0);
}

TEST_F(ExpValues, ExpectedTypeWalksUpThroughBlankPositions) {
  // NULL() inside IF's THEN (blank) inside Left's first position (A): alpha.
  EXP_RESULT r = exp_run(ctx, x_call(EXP_OP_LEFT, {x_call(EXP_OP_IF, {x_bool(true), x_call(EXP_OP_NULL), x_text("x")}),
                                                   x_int(1)}),
                         'N');
  EXPECT_EQ(r.type, 'A');
  // NULL() in IF's THEN at the root: the caller's type.
  r = exp_run(ctx, x_call(EXP_OP_IF, {x_bool(true), x_call(EXP_OP_NULL), x_int(1)}), 'D');
  EXPECT_EQ(r.type, 'N');
  r = exp_run(ctx, x_call(EXP_OP_IF, {x_bool(true), x_call(EXP_OP_NULL), x_int(1)}), 'B');
  EXPECT_EQ(r.type, 'B');
  // NULL() as the second argument of "+": numeric.
  r = exp_run(ctx, x_call(EXP_OP_ADD, {x_int(1), x_call(EXP_OP_NULL)}), 'A');
  EXPECT_EQ(r.type, 'N');
}

// In the other modes the current task's variables are read from its
// record buffers, the task view's records, and the other tasks' from their
// runtime values. The rig's tasks have no view: a read of the records
// finds no variable (a null), a read of the runtime value its text.
TEST_F(ExpValues, OtherModesReadTheCurrentTasksRecordBuffers) {
  rt.current().vars = {EXP_RIG_VAR::alpha("runtime")};
  rt.task(0).vars = {EXP_RIG_VAR::alpha("root")};
  const EXP_RESULT runtime = exp_run(ctx, x_var(0, 1), 'A', -1, 'N');
  EXPECT_EQ(runtime.is_null, 0);
  EXPECT_EQ(runtime.text, "runtime");
  EXPECT_EQ(exp_run(ctx, x_var(0, 1), 'A', -1, 'O').is_null, 1);
  const EXP_RESULT root = exp_run(ctx, x_var(2, 1), 'A', -1, 'O');
  EXPECT_EQ(root.is_null, 0);
  EXPECT_EQ(root.text, "root");
}

TEST_F(ExpValues, VarLocateAndRecords) {
  rt.task(0).vars = {EXP_RIG_VAR::alpha("a"), EXP_RIG_VAR::alpha("b")};
  rt.task(1).vars = {EXP_RIG_VAR::alpha("c")};
  rt.task(2).vars = {EXP_RIG_VAR::alpha("d"), EXP_RIG_VAR::alpha("e")};
  EXP_CELL cells[2];
  std::memset(static_cast<void*>(cells), 0, sizeof cells);
  cells[1].type = 'N';
  num_from_int(cells[1].num(), 4);
  ctx.cur_cell = &cells[0];
  ctx.var_locate();
  EXPECT_EQ(ctx.ref_index, 1);
  ASSERT_NE(ctx.task_override, nullptr);
  // The located variable is what push_field reads now.
  ctx.push_field('N', 0, 'A');
  EXPECT_EQ(std::string(cells[0].text(), static_cast<std::size_t>(cells[0].length)), "d");
  num_from_int(cells[1].num(), EXP_HANDLER_VAR);
  ctx.this_index = 3;
  ctx.var_locate();
  EXPECT_EQ(ctx.ref_level, EXP_HANDLER_VAR);
  EXPECT_EQ(ctx.ref_index, 3);
  EXPECT_EQ(ctx.task_override, nullptr);
  num_from_int(cells[1].num(), 99);
  ctx.var_locate();
  EXPECT_EQ(ctx.ref_index, 0);
}

TEST_F(ExpValues, TaskByGeneration) {
  TASK_DEF* t = nullptr;
  RT_TASK* r = nullptr;
  ctx.task_by_generation(0, &t, &r);
  EXPECT_EQ(t, &rt.task(2).def);
  ctx.task_by_generation(2, &t, &r);
  EXPECT_EQ(t, &rt.task(0).def);
  ctx.task_by_generation(3, &t, &r);
  EXPECT_EQ(t, nullptr);
  rt.handler_task(1);
  ctx.task_by_generation(EXP_HANDLER_VAR, &t, &r);
  EXPECT_EQ(t, &rt.task(1).def);
  ctx.task_by_generation(1, &t, &r);
  EXPECT_EQ(t, &rt.task(0).def);
}

TEST_F(ExpValues, HandlerLevelReadsTheHandlersTask) {
  rt.task(1).vars = {EXP_RIG_VAR::alpha("handler's")};
  rt.current().vars = {EXP_RIG_VAR::alpha("current")};
  rt.handler_task(1);
  EXP_CELL c;
  std::memset(static_cast<void*>(&c), 0, sizeof c);
  ctx.cur_cell = &c;
  ctx.ref_level = EXP_HANDLER_VAR;
  ctx.ref_index = 1;
  ctx.task_override = nullptr;
  ctx.push_field('N', 0, 'A');
  EXPECT_EQ(std::string(c.text(), static_cast<std::size_t>(c.length)), "handler's");
}

TEST_F(ExpValues, RefIsNull) {
  rt.current().vars = {EXP_RIG_VAR::null_of('N'), EXP_RIG_VAR::num(num_int(1))};
  EXP_CELL c;
  std::memset(static_cast<void*>(&c), 0, sizeof c);
  ctx.cur_cell = &c;
  ctx.null_count = 0;
  ctx.ref_level = 0;
  ctx.ref_index = 2;
  ctx.ref_is_null();
  EXPECT_EQ(c.is_null, 0);
  ctx.ref_index = 1;
  ctx.ref_is_null();
  EXPECT_EQ(c.is_null, 1);
  EXPECT_EQ(ctx.null_count, 1);
  c.is_null = 0;
  ctx.ref_index = 7;
  ctx.ref_is_null();
  EXPECT_EQ(c.is_null, 1);
}

}  // namespace
