// The data-layer context: start values, the option stack, the use counter
// with the DBMS table, and the gateway objects of a context.
#include "fm/ctx/fm_ctx.h"

#include <gtest/gtest.h>

#include <string>

#include "fm/ctx/dbms_start.h"
#include "support/fm_ctx_fixture.h"

namespace {

class FmCtx : public FM_CTX_FIXTURE {};

}  // namespace

TEST_F(FmCtx, StartValues) {
  FM_CTX fresh(nullptr);
  EXPECT_EQ(fresh.opt_depth, 1);
  // 0xAA has bits 0x02, 0x08, 0x20 and 0x80 set; the option tests below start from this byte.
  EXPECT_EQ(fresh.opt_stack[0], 0xAA);
  EXPECT_EQ(fresh.done, 1);
  EXPECT_EQ(fresh.b_file_count, 5);
  EXPECT_EQ(fresh.file_slot_count, 5);
  EXPECT_EQ(fresh.cursor_count, 2);
  EXPECT_EQ(fresh.join_count, 2);
  fresh.fm_init();
  EXPECT_NE(fresh.file_slots, nullptr);
  EXPECT_NE(fresh.cursor_entries, nullptr);
  EXPECT_NE(fresh.join_entries, nullptr);
  EXPECT_EQ(fresh.scratch_field.attribute, 'A');
  EXPECT_EQ(fresh.scratch_field.storage, 1);
  // The word differs between two live contexts, so the number in the gateway's terminate line
  // tells which context ended the DBMS.
  EXPECT_NE(fresh.gateway_word, ctx->gateway_word);
  for (DB_GATEWAY* g : fresh.gateways) EXPECT_EQ(g, nullptr);
  EXPECT_EQ(fresh.fm_term(), 0);
}

TEST_F(FmCtx, OptionStack) {
  EXPECT_EQ(ctx->fm_opts_current(), 0xAA);
  // Push returns the new depth. 'r' clears 0x08 and 'm' clears 0x20, so 0xAA becomes 0x82.
  EXPECT_EQ(ctx->fm_opts_push('r', 'm'), 2);
  EXPECT_EQ(ctx->fm_opts_current(), 0x82);
  ctx->fm_opts_pop();
  EXPECT_EQ(ctx->fm_opts_current(), 0xAA);
  const struct {
    char a, b;
    // Letters apply left to right, so 'y' then 'Y' leaves 0x40 set (0xEA). 'o' changes nothing
    // here, and the unknown 'x' and '1' are ignored but still take an entry.
    uint8_t want;
  } cases[] = {{'T', 'o', 0xAB}, {'U', 0, 0xBA}, {'y', 'Y', 0xEA}, {'a', 'p', 0x28}, {'x', '1', 0xAA}};
  for (const auto& c : cases) {
    ctx->fm_opts_push(c.a, c.b);
    EXPECT_EQ(ctx->fm_opts_current(), c.want) << c.a << c.b;
    ctx->fm_opts_pop();
  }
  // The top is now 0xBB. A test returns the letter's masked bit, not 1, so callers may only
  // compare it with zero or with that mask.
  ctx->fm_opts_push('T', 'U');
  EXPECT_EQ(ctx->fm_opts_test('T'), 0x01);
  EXPECT_EQ(ctx->fm_opts_test('U'), 0x10);
  EXPECT_EQ(ctx->fm_opts_test('A'), 0x02);
  EXPECT_EQ(ctx->fm_opts_test('M'), 0x20);
  EXPECT_EQ(ctx->fm_opts_test('R'), 0x08);
  EXPECT_EQ(ctx->fm_opts_test('O'), 0);
  EXPECT_EQ(ctx->fm_opts_test('Y'), 0);
  EXPECT_EQ(ctx->fm_opts_test('P'), 0);  // pushable, not testable
  ctx->fm_opts_pop();
  // The stack refuses a push at its limit and never pops below one entry.
  for (int i = 1; i < FM_OPT_STACK; ++i) ctx->fm_opts_push('T', 0);
  EXPECT_EQ(ctx->opt_depth, FM_OPT_STACK);
  // A refused push returns the unchanged depth, and the top keeps its 0x01 although 't' would
  // clear it.
  EXPECT_EQ(ctx->fm_opts_push('t', 0), FM_OPT_STACK);
  EXPECT_EQ(ctx->fm_opts_current() & 0x01, 0x01);
  for (int i = 0; i < 2 * FM_OPT_STACK; ++i) ctx->fm_opts_pop();
  EXPECT_EQ(ctx->opt_depth, 1);
  EXPECT_EQ(ctx->fm_opts_current(), 0xAA);
}

TEST_F(FmCtx, OpenTablesAndFiles) {
  EXPECT_FALSE(ctx->fm_has_open_tables(true));
  EXPECT_FALSE(ctx->fm_has_open_tables(false));
  ctx->open_datafiles = 1;
  // With true only open tables count; with false an open data file is enough.
  EXPECT_FALSE(ctx->fm_has_open_tables(true));
  EXPECT_TRUE(ctx->fm_has_open_tables(false));
  ctx->open_tables = 2;
  EXPECT_TRUE(ctx->fm_has_open_tables(true));
  ctx->open_tables = ctx->open_datafiles = 0;
  ctx->error_words[1] = 77;
  EXPECT_EQ(ctx->fm_dbms_error2(), 77);
}

TEST_F(FmCtx, ContextsShareOneDbmsTableAndTheLastReleasesIt) {
  EXPECT_EQ(fm_users(), 1);
  ASSERT_EQ(dbms_start(*ctx, TGW_DBMS), 0);
  {
    auto second = std::make_unique<FM_CTX>(nullptr);
    second->fm_init();
    EXPECT_EQ(fm_users(), 2);
    ASSERT_EQ(dbms_start(*second, TGW_DBMS), 0);
    EXPECT_NE(dbms_object(*second, TGW_DBMS), dbms_object(*ctx, TGW_DBMS));
    // The explicit end is followed by the destructor at the end of the block, which must not count
    // the context down again: the log below has a single "release 2".
    second->fm_term();
    // The first context's end leaves the table and its DBMS started.
    EXPECT_TRUE(dbms_table_built());
    EXPECT_EQ(dbms_entry(TGW_DBMS)->started, 1);
  }
  ctx->fm_term();
  EXPECT_FALSE(dbms_table_built());
  EXPECT_EQ(fm_users(), 0);
  // Two starts give one init, each context creates and releases its own object, and terminate
  // comes once, after the last release.
  EXPECT_EQ(gw->joined(), "init 4 600000\ncreate 1\ncreate 2\nrelease 2\nrelease 1\nterminate 4 " +
                              std::to_string(ctx->gateway_word) + "\n");
  ctx.reset();
}

TEST_F(FmCtx, DestructionWithoutTermEndsTheContext) {
  {
    FM_CTX second(nullptr);
    second.fm_init();
    ASSERT_EQ(dbms_start(second, TGW_DBMS), 0);
  }
  EXPECT_EQ(fm_users(), 1);
  // Only this context started the DBMS, so its object is number 1.
  EXPECT_NE(gw->joined().find("release 1"), std::string::npos);
}

TEST_F(FmCtx, ServerLinkTable) {
  EXPECT_EQ(db_table_reset(), static_cast<int32_t>(server_table().count()));
  EXPECT_EQ(db_table_count(), static_cast<int32_t>(server_table().count()));
}
