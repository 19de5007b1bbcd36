// The request arguments over the task runtime's own records: a task
// instance of a context (its definition's fields, its field records, its
// changed flags, its call-argument record) loaded with the arguments of
// the context's request when it is loaded, and written back when it closes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/value/num.h"
#include "request/mrg/appsrv_ctx.h"
#include "request/mrg/req_args.h"
#include "rt/run/gctx.h"
#include "rt/task/call_args.h"
#include "rt/task/field_rt.h"
#include "rt/task/rt_task.h"
#include "rt/task/task_inst.h"
#include "rt/task/task_tree.h"
#include "support/env_ini_file.h"
#include "support/fm_fields.h"

namespace {

// Builds by hand a context whose task tree holds one task of four fields, then plays a request
// against it. request_begin hands over the argument list, req_args_task_loaded copies the
// arguments into the field values and binds the task, and req_args_task_closing writes changed
// values back into the same list. The list and its buffers must therefore last until the closing
// is done. Fields, values and null flags belong to the fixture, and the records only point at
// them.
const auto* const g_ini = ::testing::AddGlobalTestEnvironment(new ENV_INI_ENVIRONMENT);

class ReqArgsTask : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx_ = new GCTX(GCTX_DEFAULT_ID);
    ctx_->appsrv_make();
    app_ = APPSRV_CTX::of(ctx_);
    ASSERT_NE(app_, nullptr);
    // Fields: a parameter 'A' of 6, a column, a parameter 'N', a virtual.
    fld_make(&defs_[0], FLD_SPEC{'A', 1, 6});
    fld_def_set_name(&defs_[0], "NAME");
    fld_make(&defs_[1], FLD_SPEC{'A', 1, 4});
    fld_def_set_name(&defs_[1], "COL");
    fld_make(&defs_[2], FLD_SPEC{'N', 4, 4, 9, 0});
    fld_def_set_name(&defs_[2], "QTY");
    fld_make(&defs_[3], FLD_SPEC{'A', 1, 3});
    fld_def_set_name(&defs_[3], "VIRT");
    const char kinds[] = {'V', 'R', 'V', 'V'};
    const bool params[] = {true, false, true, false};
    for (int i = 0; i < 4; ++i) {
      TASK_SPEC_FIELD f;
      f.def = &defs_[i];
      f.kind = kinds[i];
      f.param = params[i];
      spec_.fields.push_back(f);
    }
    spec_.param_count = 2;
    spec_.name = "Order totals";
    inst_.spec = &spec_;
    // Records are numbered from 1 and entry 0 stays unused, so record n goes with definition n -
    // 1; the value and null arrays are sized the same way.
    inst_.recs.resize(5);
    values_.resize(5);
    nulls_.assign(5, 0);
    for (int n = 1; n <= 4; ++n) {
      const int32_t size = fld_def_value_size(&defs_[n - 1]);
      values_[n].assign(static_cast<size_t>(std::max(size, 1)), defs_[n - 1].attribute == 'A' ? ' ' : 0);
      FIELD_RT& r = inst_.recs[static_cast<size_t>(n)];
      r.def = &defs_[n - 1];
      // The record keeps the address of this buffer, so values_ and nulls_ must not be resized
      // from here on.
      r.value = values_[n].data();
      r.null_flag = &nulls_[static_cast<size_t>(n)];
      r.flags = 0;
      r.display_item = 0;
    }
    inst_.changed.assign(4, 0);
    rt_.inst = &inst_;
    rt_.rt_id = 17;
    // A record of the count kind is what lets the request's arguments in; with an argument list in
    // its place the loading leaves the task alone.
    rt_.call_args = call_args_new()->init_count(0);
    rt_task_fields_set(rt_, inst_.recs.data(), 4);
    ctx_->tree.level_push_node(&node_);
    ctx_->tree.rt_task_set(1, &rt_);
  }
  void TearDown() override {
    // The slot is emptied and the node popped before the context is deleted, so the tree no longer
    // refers to the fixture's own members.
    ctx_->tree.rt_task_set(1, nullptr);
    ctx_->tree.level_pop_node();
    call_args_destroy(rt_.call_args);
    rt_.call_args = nullptr;
    rt_task_fields_set(rt_, nullptr, 0);
    rt_.inst = nullptr;
    delete ctx_;
    for (FLD_DEF& d : defs_) fld_def_free(&d);
  }
  std::string text(int n) const { return std::string(values_[n].begin(), values_[n].end()); }
  int32_t number(int n) const {
    NUM_TYPE v;
    std::memcpy(v.b, values_[n].data(), sizeof v.b);
    return num_to_long(v, num_precision());
  }

  GCTX* ctx_ = nullptr;
  APPSRV_CTX* app_ = nullptr;
  FLD_DEF defs_[4]{};
  TASK_SPEC spec_;
  TASK_INST inst_;
  RT_TASK rt_;
  TASK_NODE node_;
  std::vector<std::vector<uint8_t>> values_;
  std::vector<uint8_t> nulls_;
};

TEST_F(ReqArgsTask, TheRequestsTaskTakesItsArgumentsAndWritesThemBack) {
  char t1[] = "ab";
  int32_t qty = 4;
  char t3[] = "vir";
  char t4[] = "more";
  std::vector<MRG_ARG> list = {
      {t1, 2, RQ_ARG_TEXT}, {reinterpret_cast<char*>(&qty), 4, RQ_ARG_INTEGER}, {t3, 3, RQ_ARG_TEXT}, {t4, 4, RQ_ARG_TEXT}};
  app_->args.request_begin(-1, list.data(), 4, RQ_FLAG_RESULTS, RQ_KIND_PROGRAM);
  // Arguments go by position to the fields that are not columns: the first to field 1, padded to
  // six, the second to field 3, the third to field 4. The fourth finds no field left, but the
  // count still becomes 4.
  req_args_task_loaded(ctx_);
  EXPECT_EQ(app_->args.bound_task, 17);
  ASSERT_NE(rt_.call_args, nullptr);
  EXPECT_EQ(rt_.call_args->kind_get(), CALL_ARGS_COUNT);
  EXPECT_EQ(rt_.call_args->count_get(), 4);
  EXPECT_EQ(text(1), "ab    ");
  EXPECT_EQ(text(2), "    ") << "a column takes nothing";
  EXPECT_EQ(number(3), 4);
  EXPECT_EQ(text(4), "vir");
  int32_t len = 0;
  void* value = nullptr;
  ASSERT_TRUE(ctx_->params.get("QNARG0", &len, &value, nullptr, nullptr));

  // A second task loaded in the same request takes nothing.
  std::memcpy(values_[1].data(), "zz    ", 6);
  // The request is already bound to task 17, so the value put in by hand stays.
  req_args_task_loaded(ctx_);
  EXPECT_EQ(text(1), "zz    ");

  // The task changes its quantity; its end writes it back.
  NUM_TYPE v;
  num_from_int(v, 12);
  std::memcpy(values_[3].data(), v.b, sizeof v.b);
  // Writing the bytes alone is not enough: the closing goes by the changed flag, and an argument
  // whose field lacks it comes back as RQ_ARG_UNCHANGED.
  task_field_changed(&rt_, 3);
  req_args_task_closing(ctx_);
  EXPECT_EQ(list[0].type, RQ_ARG_UNCHANGED) << "the name was never changed";
  ASSERT_EQ(list[1].type, RQ_ARG_INTEGER);
  int32_t back = 0;
  std::memcpy(&back, list[1].data, 4);
  EXPECT_EQ(back, 12);
  EXPECT_EQ(list[2].type, RQ_ARG_UNCHANGED);
  EXPECT_EQ(list[3].type, RQ_ARG_UNCHANGED) << "surplus";
  EXPECT_FALSE(ctx_->params.get("QNARG0", nullptr, nullptr, nullptr, nullptr));
  app_->args.request_end();
}

TEST_F(ReqArgsTask, WithoutARequestOrACountOnlyCallNothingIsLoaded) {
  char t1[] = "ab";
  std::vector<MRG_ARG> list = {{t1, 2, RQ_ARG_TEXT}};
  req_args_task_loaded(ctx_);
  EXPECT_EQ(text(1), "      ") << "no request under way";
  call_args_destroy(rt_.call_args);
  // The new record has the list kind, though it is empty, so the kind decides and not the number
  // of arguments.
  rt_.call_args = call_args_new()->init_list(0, nullptr, 0);
  app_->args.request_begin(-1, list.data(), 1, RQ_FLAG_RESULTS, RQ_KIND_PROGRAM);
  req_args_task_loaded(ctx_);
  EXPECT_EQ(text(1), "      ") << "a call with an argument list is the caller's";
  EXPECT_EQ(app_->args.bound_task, 0);
  // No task was bound, so the closing leaves the list as it was, without even marking the argument
  // unchanged.
  req_args_task_closing(ctx_);
  EXPECT_EQ(list[0].type, RQ_ARG_TEXT);
}

}  // namespace
