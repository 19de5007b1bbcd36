// The runtime's part of the query-text mode: the gateway kind of the
// running task's main source, what a variable of the chain is in a query
// (a real column of the main source or of a link, with its database name,
// or a value), and the abort a failed translation gives the running task.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "expr/exp_ctx.h"
#include "expr/exp_query.h"
#include "props/field/fld_def.h"
#include "rt/expr_install.h"
#include "rt/run/gctx.h"
#include "rt/task/rt_task.h"
#include "rt/task/task_inst.h"
#include "support/task_inst_rig.h"
#include "rt/task_life.h"

namespace {

class ExprQueryInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    std::memset(&amount_, 0, sizeof amount_);
    std::memset(&city_, 0, sizeof city_);
    std::memset(&total_, 0, sizeof total_);
    std::strcpy(amount_.name, "Amount  ");
    amount_.attribute = 'N';
    amount_.db_name = db_amount_;
    std::strcpy(city_.name, "City");
    city_.attribute = 'A';
    city_.db_name = db_empty_;
    std::strcpy(total_.name, "Total");
    total_.attribute = 'N';
    // The main source (DBMS 7) and a link read from a second source (DBMS 16).
    TASK_SPEC_SOURCE main, other;
    main.dbms = 7;
    other.dbms = 16;
    spec_.sources = {main, other};
    spec_.main_ref = {1, COMP_OWN};
    TASK_SPEC_LINK link;
    link.source = 1;
    spec_.links = {link};
    add(&amount_, 'R', 0);
    add(&city_, 'R', 1);
    add(&total_, 'V', 0);
  }
  void add(FLD_DEF* def, char kind, int32_t link) {
    TASK_SPEC_FIELD f;
    f.def = def;
    f.kind = kind;
    f.link = link;
    f.column = static_cast<int32_t>(spec_.fields.size()) + 1;
    spec_.fields.push_back(f);
  }
  RT_TASK* open() {
    RT_TASK* rt = rig_.push();
    EXPECT_EQ(task_open(nullptr, rig_.tree, rt, spec_, nullptr, 0, 0, -1, 0), 1);
    return rt;
  }
  TASK_INST_RIG rig_;
  TASK_SPEC spec_;
  FLD_DEF amount_, city_, total_;
  char db_amount_[8] = "AMT";
  char db_empty_[1] = "";
};

TEST_F(ExprQueryInstall, TheGatewayKindIsTheMainSourcesDbms) {
  EXPECT_EQ(query_gateway_kind(rig_.tree, 0), 0);  // no task
  open();
  EXPECT_EQ(query_gateway_kind(rig_.tree, 0), 7);
  EXPECT_EQ(query_gateway_kind(rig_.tree, 1), 0);  // no task above
  rig_.pop();
}

TEST_F(ExprQueryInstall, ATaskWithoutMainSourceHasNoGateway) {
  spec_.main_ref = {0, COMP_OWN};
  open();
  EXPECT_EQ(query_gateway_kind(rig_.tree, 0), 0);
  rig_.pop();
}

TEST_F(ExprQueryInstall, RealFieldsAreColumnsOfTheirSourceAndVirtualOnesValues) {
  open();
  struct CASE {
    int32_t index;
    bool found, column;
    std::string db, var;
    const TASK_SPEC_SOURCE* source;
  };
  TASK_INST* inst = task_inst_of(rig_.tree.rt_task_at(0));
  ASSERT_NE(inst, nullptr);
  const TASK_SPEC_SOURCE* main = &inst->spec->sources[0];
  const TASK_SPEC_SOURCE* other = &inst->spec->sources[1];
  const CASE cases[] = {
      {1, true, true, "AMT", "Amount", main},   // trailing blanks of the name cut
      {2, true, true, "", "City", other},       // a link's field, no database name
      {3, true, false, "", "Total", nullptr},   // virtual: its value goes in
      {0, false, false, "", "", nullptr},
      {4, false, false, "", "", nullptr},
  };
  for (const CASE& k : cases) {
    SCOPED_TRACE(k.index);
    EXP_QUERY_COLUMN c;
    ASSERT_EQ(query_column(rig_.tree, 0, k.index, &c), k.found);
    if (!k.found) continue;
    EXPECT_EQ(c.is_column, k.column);
    EXPECT_EQ(std::string(c.db_name, static_cast<std::size_t>(c.db_name_len)), k.db);
    EXPECT_EQ(std::string(c.var_name, static_cast<std::size_t>(c.var_name_len)), k.var);
    EXPECT_EQ(c.data_source, k.source);
    EXPECT_EQ(c.alias_len, 0);  // no joined view
  }
  // The task above does not exist.
  EXP_QUERY_COLUMN c;
  EXPECT_FALSE(query_column(rig_.tree, 1, 1, &c));
  rig_.pop();
}

TEST_F(ExprQueryInstall, ALinkOutsideTheSourcesIsNoColumn) {
  spec_.links[0].source = 5;
  open();
  EXP_QUERY_COLUMN c;
  ASSERT_TRUE(query_column(rig_.tree, 0, 2, &c));
  EXPECT_FALSE(c.is_column);
  rig_.pop();
}

// The installed entries reach the evaluating context: its running task's
// exit letter becomes the abort; without a running task nothing changes.
TEST(ExprQueryInstallTable, AFailedTranslationAbortsTheRunningTask) {
  const EXPR_QUERY_RT_SERVICES saved = expr_query_rt_services_set(EXPR_QUERY_RT_SERVICES{});
  rt_expr_services_install();
  const EXPR_QUERY_RT_SERVICES& q = expr_query_rt_services();
  ASSERT_TRUE(q.gateway_kind && q.column && q.exit_code_set);
  GCTX ctx{GCTX_DEFAULT_ID};
  GCTX_USE use{&ctx};
  EXP_CTX& e = ctx.evaluator;
  q.exit_code_set(e, 'x');
  EXPECT_EQ(ctx.rt.exit_letter, 0);
  RT_TASK task;
  ctx.tree.cur.rt = &task;
  q.exit_code_set(e, 'x');
  EXPECT_EQ(ctx.rt.exit_letter, 'x');
  EXPECT_EQ(q.gateway_kind(e), 0);  // the context's chain holds no task
  EXP_QUERY_COLUMN c;
  EXPECT_FALSE(q.column(e, 0, 1, &c));
  ctx.tree.cur.rt = nullptr;
  expr_query_rt_services_set(saved);
}

}  // namespace
