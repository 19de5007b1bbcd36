/*
 * Pins the version numbers, the compatibility answers and the fixed results of the inactive hooks,
 * so that a change to one of them has to be made here too.
 */
#include <gtest/gtest.h>

#include "base/core/version.h"
#include "base/hooks/inactive_hooks.h"

namespace {

TEST(Version, Numbers) {
  EXPECT_EQ(engine_version(), 940);
  EXPECT_EQ(engine_version() / 100 * 100, 900);
  EXPECT_EQ(gateway_version(), 9400);
  // With kind 2, version 400 passes and 399 fails; with kind 1, the engine's own 940 passes and
  // 941 fails.
  struct {
    int32_t version;
    int kind;
    int ok;
  } cases[] = {{400, 2, 1}, {399, 2, 0}, {940, 2, 1}, {940, 1, 1}, {941, 1, 0}, {900, 0, 0}, {940, 3, 1}};
  for (auto& c : cases) EXPECT_EQ(version_compatible(c.version, c.kind), c.ok) << c.version << "/" << c.kind;
}

TEST(InactiveHooks, FixedAnswers) {
  // Both variables hold recognisable values, so a stub that wrote through its pointers would be
  // caught by the comparisons below.
  int32_t field = 17;
  char text[] = "keep";
  rec_xchg_begin_stub(1, 0);
  rec_xchg_put_stub(0, 5, &field, 0);
  rec_xchg_put_num_stub(0, 6, field, 0);
  rec_xchg_put_text_stub(0, 7, text, 0);
  rec_xchg_end_stub(0);
  EXPECT_EQ(rec_xchg_read_stub(0, 1, 5, rec_xchg_conv_stub, &field, 6, rec_xchg_conv_num_stub, &field, 7,
                               rec_xchg_conv_text_stub, text),
            0);
  EXPECT_EQ(field, 17);
  EXPECT_STREQ(text, "keep");
  EXPECT_EQ(about_allowed(), 1);
  EXPECT_EQ(about_extra_query(), 0);
  EXPECT_EQ(prop_designer_query(1), 0);
  void* rec = &field;
  EXPECT_EQ(prop_obj_find(nullptr, &rec), nullptr);
  EXPECT_EQ(prop_list_hook(nullptr), 0);
}

}  // namespace
