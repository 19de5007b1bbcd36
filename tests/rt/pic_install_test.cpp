// The picture engine's table as the start-up installs it: the field
// picture flags of real display items, stored with the item.
#include "rt/pic_install.h"

#include <gtest/gtest.h>

#include <cstring>

#include "base/value/picture.h"
#include "props/forms/dsp.h"
#include "props/props_services.h"
#include "props/tables/prop_ids.h"
#include "rt/props_install.h"
#include "rt/run/gctx.h"
#include "rt/task/task_services.h"

namespace {

class PicInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = pic_services();
    saved_props_ = props_services();
    pic_services_set(PIC_SERVICES{});
    pic_services_install();
    props_services_install();
  }
  void TearDown() override {
    pic_services_set(saved_);
    props_services_set(saved_props_);
  }

  DIT* item(int32_t model, char attribute, const char* format) {
    DIT* d = form.items()->append();
    d->props()->SetModelType(model, false, PROP_MODE_DEFAULT);
    d->set_attribute(static_cast<uint8_t>(attribute));
    if (format) d->set_format(format);
    d->rec()->pic_flags = 0xEE;
    return d;
  }

  GCTX ctx{GCTX_DEFAULT_ID};
  GCTX_USE use{&ctx};
  DSP form;
  PIC_SERVICES saved_;
  PROPS_SERVICES saved_props_;
};

TEST_F(PicInstall, EditItemsGetTheirPictureFlagsStored) {
  form.init(MODEL_FORM_GUI0);
  struct Case {
    char attribute;
    const char* format;
    int expected;
  } cases[] = {
      {'N', "10.2C", 0x13},  // no "N", commas, a point
      {'N', "Z5L", 0x0D},
      {'N', "5$", 0x81},     // a suffix needs the picture
      {'A', "X10", 0x00},    // unbound: no field length to differ from
      {'A', "##-##", 0x80},
      {'B', "X5", 0x80},
      {'D', "##/##/####", 0x80},
  };
  for (const Case& c : cases) {
    DIT* d = item(MODEL_CTRL_GUI0_EDIT, c.attribute, c.format);
    EXPECT_EQ(pic_field_flags(d, 0, nullptr), c.expected) << c.attribute << " " << c.format;
    EXPECT_EQ(d->rec()->pic_flags, c.expected) << c.attribute << " " << c.format;
    EXPECT_EQ(pic_item_format_len(d), static_cast<int>(std::strlen(c.format))) << c.format;
  }
  // A given picture text overrides the item's format.
  DIT* d = item(MODEL_CTRL_GUI0_EDIT, 'N', "10.2C");
  EXPECT_EQ(pic_field_flags(d, 0, "N10"), 0x00);
  EXPECT_EQ(d->rec()->pic_flags, 0x00);
}

TEST_F(PicInstall, StaticAndTableItemsGetNone) {
  form.init(MODEL_FORM_GUI0);
  for (int32_t model : {MODEL_CTRL_GUI0_STATIC, MODEL_CTRL_GUI0_TABLE}) {
    DIT* d = item(model, 'N', "5$");
    EXPECT_EQ(pic_field_flags(d, 0, nullptr), 0) << model;
    EXPECT_EQ(d->rec()->pic_flags, 0) << model;
  }
}

TEST_F(PicInstall, AFieldOfNoTaskIsNotBound) {
  PIC_FIELD_DEF def{};
  EXPECT_FALSE(pic_services().task_field(12345, 0, 1, &def));
  EXPECT_FALSE(pic_services().task_field(0, 0, 0, &def));
}

// Time pictures use the local time letters while the context keeps its task
// tree per application; a null context is the calling thread's. The
// context's tree is the run layer's; the per-application mode is the
// window system's (a layer not built), answered here.
bool g_per_app = false;

TEST_F(PicInstall, LocalTimeLettersFollowTheContextsTreeMode) {
  const TASK_WINDOW_SERVICES kept = task_window_services();
  TASK_WINDOW_SERVICES t = kept;
  t.tree_per_app = [](GCTX*) { return g_per_app; };
  task_window_services_set(t);
  GCTX ctx{GCTX_DEFAULT_ID};
  GCTX_USE use{&ctx};
  const PIC_SERVICES& s = pic_services();
  g_per_app = false;
  EXPECT_FALSE(s.local_time_letters(&ctx));
  EXPECT_FALSE(s.local_time_letters(nullptr));
  g_per_app = true;
  EXPECT_TRUE(s.local_time_letters(&ctx));
  EXPECT_TRUE(s.local_time_letters(nullptr));
  task_window_services_set(kept);
}

}  // namespace
