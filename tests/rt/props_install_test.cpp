// The property model's table as the start-up installs it: whole, from the
// repository's block, the data layer's storage choice and the runtime's
// answers; argument descriptors packed and read back through it, and the
// task chain of the calling thread's real context.
#include "rt/props_install.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "props/props_services.h"
#include "rt/event/trigger.h"
#include "rt/run/gctx.h"

namespace {

class PropsInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = props_services();
    PROPS_SERVICES stale;
    stale.task_count = [] { return 42; };
    props_services_set(stale);
    props_services_install();
  }
  void TearDown() override { props_services_set(saved_); }

  GCTX ctx{GCTX_DEFAULT_ID};
  GCTX_USE use{&ctx};
  PROPS_SERVICES saved_;
};

TEST_F(PropsInstall, TheTableIsInstalledWholeFromEveryProvider) {
  const PROPS_SERVICES& s = props_services();
  EXPECT_EQ(s.task_count, nullptr) << "an entry of an earlier table is not kept";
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

}  // namespace
