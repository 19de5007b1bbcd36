// The interpreter's query-text mode asks the data layer for the texts of a
// DBMS: literals, column names and operators come from the SQLite gateway
// once the data layer's installer ran.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "base/core/memory.h"
#include "expr/exp_ctx.h"
#include "expr/exp_query.h"
#include "fm/def/storage_pick.h"
#include "fm/io/io_services.h"
#include "support/engine_ctx_rig.h"
#include "support/sqlite_engine.h"

namespace {

// The query mode of a real context's evaluator: the data layer answers
// through the context's own data-layer context (a context beside the
// default one, whose record is a copy of the fixture's main one).
class QueryText : public SQLITE_VIEW_TEST {
 protected:
  void SetUp() override {
    SQLITE_VIEW_TEST::SetUp();
    rig = std::make_unique<ENGINE_CTX_RIG>(1);
  }
  void TearDown() override {
    rig.reset();
    SQLITE_VIEW_TEST::TearDown();
  }
  std::unique_ptr<ENGINE_CTX_RIG> rig;
};

TEST_F(QueryText, TheGatewaysTextsAnswerTheQueryMode) {
  EXP_CTX& exp = rig->ctx().evaluator;
  ASSERT_EQ(io_services().fm_context(rig->gctx()), &rig->ctx().fm);
  const EXPR_QUERY_SERVICES& q = expr_query_services();
  ASSERT_NE(q.literal, nullptr);
  ASSERT_NE(q.column_name, nullptr);
  ASSERT_NE(q.translate, nullptr);
  ASSERT_NE(q.storage_pick, nullptr);
  // An alpha literal with its quote doubled, from a value shorter than the field.
  FLD_DEF f{};
  fld_def_init(&f, 'A');
  f.length = 8;
  q.storage_pick(exp, 4, &f);
  char out[64] = {};
  const int32_t n = q.literal(exp, 4, &f, "O'Brien", 7, out, sizeof out);
  EXPECT_EQ(std::string(out, n > 0 ? static_cast<std::size_t>(n) : 0), "'O''Brien'");
  // Too little room: the length needed, nothing written.
  char small[4] = {'x', 'x', 'x', 0};
  EXPECT_EQ(q.literal(exp, 4, &f, "O'Brien", 7, small, sizeof small), n);
  EXPECT_STREQ(small, "xxx");
  fld_def_free(&f);
  // A number.
  FLD_DEF num{};
  fld_def_init(&num, 'N');
  num.whole = 3;
  num.negative = 1;
  num.length = 4;
  q.storage_pick(exp, 4, &num);
  const NUM_TYPE minus = num_int(-42);
  EXPECT_EQ(q.literal(exp, 4, &num, minus.b, NUM_SIZE, out, sizeof out), 3);
  EXPECT_STREQ(out, "-42");
  fld_def_free(&num);
  // A column name quoted as the database needs.
  EXPECT_EQ(q.column_name(exp, 4, nullptr, "NAME", 4, out, sizeof out), 6);
  EXPECT_STREQ(out, "\"NAME\"");
  // An operator of the fixed forms and a function of the dialect.
  const char* args[] = {"\"NAME\"", "'Ann'"};
  char* text = nullptr;
  ASSERT_EQ(q.translate(exp, 4, 23, &text, 2, args), 0);
  EXPECT_STREQ(text, "\"NAME\" = 'Ann'");
  mem_release(text);
  text = nullptr;
  ASSERT_EQ(q.translate(exp, 4, 86, &text, 1, args), 0);
  EXPECT_STREQ(text, "UPPER(\"NAME\")");
  mem_release(text);
  // An operator nobody writes fails the translation.
  text = nullptr;
  EXPECT_NE(q.translate(exp, 4, 9999, &text, 1, args), 0);
  EXPECT_EQ(text, nullptr);
}

}  // namespace
