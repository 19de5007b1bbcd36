// Composite values built from stored form definitions of the older layout.
#include "props/pack/prop_stored.h"

#include <gtest/gtest.h>

#include <cstring>

#include "base/core/memory.h"
#include "support/props_rt_rig.h"

namespace {

// The task runtime keeps no parameter table in a loaded task definition:
// the records the composite values take from it are empty.
class PropStoredTest : public ::testing::Test {
 protected:
  PROPS_RT_RIG rig_;
};

}  // namespace

TEST_F(PropStoredTest, ParametersTakeEmptyRecordsOfTheTasksTable) {
  PROP_PARAMS p{};
  // Two records are asked for, starting at number 3. The item numbers still come out as 1 and 2,
  // because they count places in the result and not in the task's table.
  prop_params_from_task(&p, 2, 3);
  ASSERT_EQ(p.count, 2);
  EXPECT_EQ(p.items[0].item, 1);
  EXPECT_EQ(p.items[1].item, 2);
  for (int32_t i = 0; i < 2; ++i) {
    EXPECT_EQ(p.items[i].expr, 0) << i;
    EXPECT_EQ(p.items[i].name, nullptr) << i;
    EXPECT_EQ(p.items[i].name_len, 0) << i;
  }
  // Asking for none leaves no array at all, so the code that uses it has to go by the count before
  // touching items.
  prop_params_from_task(&p, 0, 1);
  EXPECT_EQ(p.count, 0);
  EXPECT_EQ(p.items, nullptr);
  prop_params_from_task(&p, 2, 5);
  ASSERT_EQ(p.count, 2);
  EXPECT_EQ(p.items[0].expr, 0);
  EXPECT_EQ(p.items[1].name, nullptr);
  params_clear(&p);
}

TEST_F(PropStoredTest, ContextVariablesOfAnAllZeroRecordAreNone) {
  STORED_CTX_VARS zero{};
  EXPECT_EQ(prop_ctx_vars_from_stored(&zero), nullptr);
  EXPECT_EQ(prop_ctx_vars_from_stored(nullptr), nullptr);
  STORED_CTX_VARS one{};
  // One non-zero flag is enough to make the record count as present; only an entirely zero one, or
  // null, gives no object.
  one.flags[2] = 1;
  PROP_CTX_VARS* c = prop_ctx_vars_from_stored(&one);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->flags[2], 1);
  ctx_vars_free(c);
  // Two expression numbers, 7 and 8, then two parameters starting at 1. The parameters get item
  // numbers but empty contents, as in the test above.
  STORED_CTX_VARS full{7, 8, 2, 1, {1, 2, 3}, 0};
  c = prop_ctx_vars_from_stored(&full);
  EXPECT_EQ(c->expr_a, 7);
  EXPECT_EQ(c->expr_b, 8);
  ASSERT_EQ(c->params.count, 2);
  EXPECT_EQ(c->params.items[1].item, 2);
  EXPECT_EQ(c->params.items[1].expr, 0);
  ctx_vars_free(c);
}

TEST_F(PropStoredTest, LinksAndMergeValuesFromTheTextPool) {
  // Offsets into the pool count from 1 and no text ends in a NUL: "first" is 1 to 5, "second" 6 to
  // 11 and "third" 12 to 16, which is also the pool length given to the form.
  const char pool[] = "firstsecondthird";
  STORED_LINK links[2] = {};
  links[0].kind = 1;
  links[0].text_off[0] = 1;
  links[0].text_len[0] = 5;
  links[0].text_off[1] = 6;
  links[0].text_len[1] = 0;  // no second text
  links[0].text_off[2] = 12;
  links[0].text_len[2] = 5;
  links[0].param_count = 1;
  links[0].first_param = 2;
  links[0].expr4 = 4;
  links[1].kind = 3;
  links[1].text_off[0] = 15;
  // Offset 15 with 9 characters would end at 23, beyond 16. The text is dropped as a whole, not
  // cut to the two characters that are there.
  links[1].text_len[0] = 9;  // past the pool: no text
  STORED_LINK_GROUP group{};
  std::strcpy(group.name, "grp");
  group.link_count = 2;
  group.first_link = 1;
  group.expr[1] = 6;
  // The first byte is the length, so the result is "xy" and the z after it must not be taken.
  const uint8_t counted[] = {2, 'x', 'y', 'z'};
  STORED_MERGE_TAG tags[1] = {{6, 6, 1, 2, 3, 4, 5, counted}};
  // The length comes before the offset here: 5 characters from 1 select "first".
  STORED_MERGE_FIELD fields[1] = {{5, 1, {7, 8, 9}}};
  PROP_MERGE_RAW raws[1] = {{{1, 2, 3, 4, 5}}};
  STORED_FORM form{pool, 16, 1, tags, 1, fields, 1, raws, 1, &group, 2, links};

  PROP_LINKS built{};
  prop_links_from_stored(&built, &form, 1, 2);
  ASSERT_EQ(built.count, 2);
  EXPECT_STREQ(built.items[0].text1, "first");
  EXPECT_EQ(built.items[0].text2, nullptr);
  EXPECT_STREQ(built.items[0].text3, "third");
  EXPECT_EQ(built.items[0].expr4, 4);
  EXPECT_EQ(built.items[0].expr1, 0);
  ASSERT_EQ(built.items[0].params.count, 1);
  EXPECT_EQ(built.items[0].params.items[0].item, 1);
  EXPECT_EQ(built.items[0].params.items[0].expr, 0);
  EXPECT_EQ(built.items[1].text1, nullptr);
  PROP_LINKS dup{};
  prop_links_dup(&built, &dup);
  EXPECT_EQ(links_pack_size(&dup), links_pack_size(&built));
  EXPECT_STREQ(dup.items[0].text3, "third");
  // A null source empties the target, so the count of 2 from the first copy does not remain.
  prop_links_dup(nullptr, &dup);
  EXPECT_EQ(dup.count, 0);
  // Links are numbered from 1 as well. Five are asked for from number 2 on, but the table has two,
  // so one is left; starting at 3 gives none.
  prop_links_from_stored(&built, &form, 2, 5);  // the count is cut to the table
  EXPECT_EQ(built.count, 1);
  prop_links_from_stored(&built, &form, 3, 1);
  EXPECT_EQ(built.count, 0);
  links_clear(&built);

  PROP_MERGE_TAGS* t = nullptr;
  PROP_MERGE_FIELDS* f = nullptr;
  // Each flag decides whether its object is built. The last call in this test passes null for the
  // fields, which is accepted because their flag is false.
  prop_merge_from_stored(true, &t, true, &f, &form);
  ASSERT_NE(t, nullptr);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(t->items[0].item, 1);
  EXPECT_STREQ(t->items[0].name, "second");
  EXPECT_EQ(t->items[0].fld.level, 1);
  EXPECT_EQ(t->items[0].expr_a, 5);
  EXPECT_STREQ(t->items[0].text2, "xy");
  EXPECT_STREQ(f->fields[0].name, "first");
  EXPECT_EQ(f->fields[0].n2, 9);
  EXPECT_EQ(f->raws[0].w[4], 5);
  ASSERT_EQ(f->group_count, 1);
  EXPECT_STREQ(f->groups[0].name, "grp");
  // The group names its links by first number and count, here 1 and 2, and gets its own copies
  // from the same link table as above.
  EXPECT_EQ(f->groups[0].links.count, 2);
  EXPECT_EQ(f->groups[0].expr[1], 6);
  merge_tags_free(t);
  merge_fields_free(f);
  PROP_MERGE_TAGS* none = nullptr;
  prop_merge_from_stored(false, &none, false, nullptr, &form);
  EXPECT_EQ(none, nullptr);
}
