// Forms and display items: the stored image, the layout cache, navigation,
// placement tests, mirroring, the default button, copying and clearing,
// the walk of the own property entries.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "props/forms/dsp.h"
#include "props/forms/forms_services.h"
#include "props/refs/prop_fixups.h"
#include "support/props_rt_rig.h"

namespace {

// Appends an item to the form and fills its record. The model type is set before the rectangle
// because the type decides which entries the property list holds. seq and flags are derived from
// the id so that a mixed-up record shows: id 5 gives seq 50 and flags 5. The cast keeps the low
// eight bits, and an id such as 99 also sets bit 0x20, which DitAccessors shows changing the
// multiline answers.
DIT* add_item(DSP& f, int32_t type, int32_t id, int32_t parent, PROP_RECT r = {}) {
  DIT* d = f.items()->append();
  d->props()->SetModelType(type, false, PROP_MODE_DEFAULT);
  d->props()->SetRect(&r);
  d->rec()->id = id;
  d->rec()->parent = parent;
  d->rec()->seq = id * 10;
  d->rec()->flags = static_cast<uint8_t>(id);
  return d;
}

// A GUI0 form 300 wide with a 3-column table (id 1), its columns (2, 3, 4)
// and an edit in column 2 (id 5), a push button outside (id 6).
void make_table_form(DSP& f) {
  // init comes first: it gives the form the header and property list that the next lines write to.
  f.init(MODEL_FORM_GUI0);
  f.set_width(300);
  f.header()->form_class = 7;
  f.header()->form_number = 3;
  f.header()->last_id = 6;
  // The braces of a PROP_RECT are read as top, left, height, width, so the table covers rows 10 to
  // 110 and runs 300 wide from the left edge.
  DIT* table = add_item(f, MODEL_CTRL_GUI0_TABLE, 1, 0, {10, 0, 100, 300});
  table->props()->PropById(PROP_TYPE_COLUMNS, false)->SetChar(3, table->props());
  table->props()->PropById(PROP_TYPE_TITLE_HEIGHT, false)->SetInt(12, table->props());
  for (int c = 1; c <= 3; ++c) {
    // Column c gets id 1 + c, left edge (c - 1) * 100 and layer c. For c = 2 that is id 3, left
    // 100, layer 2, stored at index 2 of the items.
    DIT* col = add_item(f, MODEL_CTRL_GUI0_COLUMN, 1 + c, 1, {10, (c - 1) * 100, 100, 100});
    col->set_layer(static_cast<uint8_t>(c));
  }
  // The edit names the table as its parent, not the column. Its column is found through the shared
  // layer number 2, and its left edge of 110 lies within that column's 100 to 200.
  DIT* edit = add_item(f, MODEL_CTRL_GUI0_EDIT, 5, 1, {30, 110, 10, 50});
  edit->set_layer(2);
  // Parent 0 means no father, so this button counts as outside the table.
  add_item(f, MODEL_CTRL_GUI0_PUSH_BUTTON, 6, 0, {150, 0, 20, 300});
}

// Sizes the buffer from image_size and lets write_image advance the cursor through it. A cursor
// that ends anywhere but at the end of the buffer means the two disagree about the format. The
// check is an EXPECT because a gtest ASSERT cannot be used in a function that returns a value.
std::vector<uint8_t> image_of(const DSP& f) {
  std::vector<uint8_t> bytes(static_cast<std::size_t>(f.image_size()));
  uint8_t* cur = bytes.data();
  f.write_image(cur);
  EXPECT_EQ(cur, bytes.data() + bytes.size());
  return bytes;
}

}  // namespace

TEST(DspImage, RoundTripsHeaderItemsAndLists) {
  for (bool keep : {false, true}) {
    // The switch has to be set before the image is made, and stay the same until it is read back,
    // since it changes what the image contains.
    dsp_keep_windows_set(keep);
    DSP f;
    make_table_form(f);
    // The window and the control number are run-time handles: they come back as 44 and 9 with the
    // switch on and as 0 with it off.
    f.set_window(44);
    f.item(4)->set_ctrl(9);
    const std::vector<uint8_t> bytes = image_of(f);
    DSP g;
    const uint8_t* cur = bytes.data();
    ASSERT_EQ(g.read_image(cur, bytes.size()), DSP_IMAGE_OK);
    EXPECT_EQ(cur, bytes.data() + bytes.size());
    EXPECT_EQ(g.header()->form_class, 7);
    EXPECT_EQ(g.header()->form_number, 3);
    EXPECT_EQ(g.header()->last_id, 6);
    EXPECT_EQ(g.window(), keep ? 44 : 0);
    ASSERT_EQ(g.dit_count(), 6);
    for (int32_t i = 0; i < 6; ++i) {
      EXPECT_EQ(g.item(i)->rec()->id, f.item(i)->rec()->id);
      EXPECT_EQ(g.item(i)->rec()->seq, f.item(i)->rec()->seq);
      EXPECT_EQ(g.item(i)->rec()->parent, f.item(i)->rec()->parent);
      EXPECT_EQ(g.item(i)->rec()->flags, f.item(i)->rec()->flags);
      EXPECT_TRUE(g.item(i)->props()->Equals(f.item(i)->props()));
      EXPECT_TRUE(g.item(i)->props()->IsItem());
    }
    EXPECT_EQ(g.item(4)->ctrl(), keep ? 9 : 0);
    EXPECT_TRUE(g.props()->Equals(f.props()));
    // Writing the copy again must give the same bytes, which also covers stored fields that are
    // not compared one by one above.
    EXPECT_EQ(image_of(g), bytes);
  }
  // The switch belongs to no form and outlives this test; the sizes expected by the next one need
  // it off.
  dsp_keep_windows_set(false);
}

TEST(DspImage, AnEmptyFormIsEighteenBytesAndItsList) {
  DSP f;
  f.init(MODEL_FORM_GUI0);
  // The 18 fixed bytes come before the property list; with no items nothing else is stored.
  EXPECT_EQ(f.image_size(), 18 + f.props()->PackSize());
  dsp_keep_windows_set(true);
  // With the switch on the form itself takes four more bytes. There are no items here, so none of
  // the growth can come from them.
  EXPECT_EQ(f.image_size(), 22 + f.props()->PackSize());
  dsp_keep_windows_set(false);
  const std::vector<uint8_t> bytes = image_of(f);
  DSP g;
  const uint8_t* cur = bytes.data();
  ASSERT_EQ(g.read_image(cur, bytes.size()), DSP_IMAGE_OK);
  EXPECT_EQ(g.dit_count(), 0);
}

TEST(DspImage, EveryTruncationAndAHugeCountAreRefused) {
  DSP f;
  make_table_form(f);
  const std::vector<uint8_t> bytes = image_of(f);
  // Runs over each length from 0 to one byte short of the whole image, so the cut falls once at
  // each byte of the header, the lists and the records.
  for (std::size_t len = 0; len < bytes.size(); ++len) {
    DSP g;
    const uint8_t* cur = bytes.data();
    EXPECT_NE(g.read_image(cur, len), DSP_IMAGE_OK) << len;
    // A refused read leaves the caller's cursor where it was and the form without items, so
    // nothing half read is left to use.
    EXPECT_EQ(cur, bytes.data());
    EXPECT_EQ(g.dit_count(), 0);
  }
  std::vector<uint8_t> huge = bytes;
  // Bytes 14 to 17, the last four of the fixed part, hold the item count with the low byte first.
  // The value becomes 0x7FFFFFFF, the largest positive 32-bit number, and must be refused as a bad
  // count.
  huge[14] = huge[15] = huge[16] = 0xFF;
  huge[17] = 0x7F;
  DSP g;
  const uint8_t* cur = huge.data();
  EXPECT_EQ(g.read_image(cur, huge.size()), DSP_IMAGE_BAD_COUNT);
}

TEST(DspLayout, PrepareFillsHeaderRecordsAndCache) {
  DSP f;
  make_table_form(f);
  // The factor is set on the property alone; prepare has to carry it into both the header and the
  // cached value checked below.
  f.props()->PropById(PROP_TYPE_HOR_FAC, false)->SetInt(4, f.props());
  f.prepare(true);
  EXPECT_EQ(f.header()->hor_fac, 4);
  EXPECT_EQ(f.cached_hor_fac(), 4);
  EXPECT_EQ(f.header()->rect.width, 300);
  EXPECT_EQ(f.table_dit(), f.item(0));
  EXPECT_EQ(f.tree_dit(), nullptr);
  EXPECT_EQ(f.title_height(), 12);
  EXPECT_EQ(f.item(4)->cached_rect().left, 110);
  EXPECT_EQ(f.item(0)->rec()->ctrl_type, WCT_TABLE);
  EXPECT_EQ(f.item(5)->rec()->ctrl_type, WCT_PUSH_BUTTON);
  // Preparing the layout opens no window.
  EXPECT_EQ(f.window(), 0);
}

TEST(DspNavigation, IdentitiesSonsAndColumns) {
  DSP f;
  make_table_form(f);
  f.prepare(true);
  // Starting from -1 shows that dit_by_id writes the position in both outcomes: a found item gives
  // its index plus one, so item(4) gives 5, and an unknown id gives 0.
  int32_t pos = -1;
  EXPECT_EQ(f.dit_by_id(5, &pos), f.item(4));
  EXPECT_EQ(pos, 5);
  EXPECT_EQ(f.dit_by_id(77, &pos), nullptr);
  EXPECT_EQ(pos, 0);
  EXPECT_EQ(f.dit_index(f.item(2)), 3);
  EXPECT_EQ(f.dit_index(nullptr), 0);
  DSP other;
  other.init(MODEL_FORM_GUI0);
  // An item of another form is answered with 0, the same as a null pointer, so callers can test
  // for 0 before using the position.
  DIT* stranger = add_item(other, MODEL_CTRL_GUI0_EDIT, 99, 0);
  EXPECT_EQ(f.dit_index(stranger), 0);
  EXPECT_EQ(f.dit_is_son(f.item(4), nullptr), 1);
  EXPECT_EQ(f.dit_is_son(f.item(5), nullptr), 0);
  EXPECT_EQ(f.column_at_layer(2), f.item(2));
  EXPECT_EQ(f.column_at_layer(9), nullptr);
  // Without a table in the form there is no father, and dit_is_son answers 0.
  DSP plain;
  plain.init(MODEL_FORM_GUI0);
  DIT* lone = add_item(plain, MODEL_CTRL_GUI0_EDIT, 1, 0);
  plain.refresh_layout();
  EXPECT_EQ(plain.dit_is_son(lone, nullptr), 0);
}

TEST(DspNavigation, PlacementBoundsIncluded) {
  // One position of the probe's top left corner with the two expected answers. The title band
  // covers rows 10 to 22 (10 + 12) and the body rows 22 to 110, both ends included, so row 22
  // belongs to both.
  struct CASE {
    int32_t top, left;
    int inside, title;
  };
  // Table at top 10, left 0, height 100, width 300, title band 12.
  const CASE cases[] = {
      {22, 0, 1, 1},    // top = father.top + T: in the body and in the title band
      {10, 300, 0, 1},  // on the right edge, in the band
      {110, 5, 1, 0},   // bottom edge
      {111, 5, 0, 0},   // below
      {9, 5, 0, 0},     // above
      {50, 301, 0, 0},  // right of it
      {50, -1, 0, 0},   // left of it
  };
  // Each position is tried on both layout paths, a dialog made ready by ready_items and an
  // ordinary form made ready by prepare, and both must give the same answers.
  for (bool dialog : {false, true}) {
    for (const CASE& k : cases) {
      DSP f;
      make_table_form(f);
      DIT* probe = f.item(4);
      // The size of 5 by 5 plays no part in the answer: at top 110 the probe reaches down to 115
      // and still counts as inside.
      PROP_RECT r{k.top, k.left, 5, 5};
      probe->props()->SetRect(&r);
      if (dialog) {
        f.props()->SetIsDialog(true);
        f.ready_items();
      } else {
        f.prepare(true);
      }
      EXPECT_EQ(f.dit_inside_father(probe, nullptr), k.inside) << k.top << "," << k.left << " dialog " << dialog;
      EXPECT_EQ(f.dit_in_title(probe, nullptr), k.title) << k.top << "," << k.left << " dialog " << dialog;
      EXPECT_EQ(f.dit_inside_father(f.item(1), nullptr), 0);  // a column is never inside
    }
  }
}

TEST(DspMirror, ReversesColumnsAndLeftEdges) {
  DSP f;
  make_table_form(f);
  f.prepare(true);
  f.mirror();
  // With three columns a layer n becomes 4 - n, so 1 and 3 change places and 2 stays. The edit's
  // layer follows the same rule, which keeps it in its column.
  EXPECT_EQ(f.item(1)->layer(), 3);
  EXPECT_EQ(f.item(3)->layer(), 1);
  EXPECT_EQ(f.item(4)->layer(), 2);
  // An item outside the columns gets form width - left - own width, here 140.
  EXPECT_EQ(f.item(4)->get_left(), 300 - 110 - 50);
  EXPECT_EQ(f.item(0)->get_left(), 0);  // full width stays at 0
  EXPECT_EQ(f.item(5)->get_left(), 0);
  EXPECT_EQ(f.item(1)->get_left(), 0);  // columns keep their left
}

TEST(DspMirror, NothingStartsLeftOfZero) {
  DSP f;
  f.init(MODEL_FORM_GUI0);
  f.set_width(100);
  // Wider than the form, so plain mirroring would put it at 100 - 0 - 150 = -50. The whole form is
  // then moved right by 50, which takes this item to 0 and the second one from 70 to 120.
  add_item(f, MODEL_CTRL_GUI0_EDIT, 1, 0, {0, 0, 10, 150});
  add_item(f, MODEL_CTRL_GUI0_EDIT, 2, 0, {0, 10, 10, 20});
  f.refresh_layout();
  f.mirror();
  EXPECT_EQ(f.item(0)->get_left(), 0);
  EXPECT_EQ(f.item(1)->get_left(), 100 - 10 - 20 + 50);
}

// A damaged image's coordinates are clamped as it is read: mirroring the
// form stays within 32 bits.
TEST(DspMirror, DamagedCoordinatesAreClampedWhenRead) {
  // LIMIT is 268435456. Unclamped, the first two items would mirror to -BIG and BIG, and moving
  // both right by BIG would need 4294967294, which does not fit in 32 bits.
  constexpr int32_t BIG = 0x7fffffff, LIMIT = 1 << 28;
  DSP f;
  f.init(MODEL_FORM_GUI0);
  f.set_width(0);
  add_item(f, MODEL_CTRL_GUI0_EDIT, 1, 0, {0, BIG, 10, 0});
  add_item(f, MODEL_CTRL_GUI0_EDIT, 2, 0, {0, -BIG, 10, 0});
  add_item(f, MODEL_CTRL_GUI0_EDIT, 3, 0, {-BIG, 5, BIG, 7});
  const std::vector<uint8_t> bytes = image_of(f);
  DSP g;
  const uint8_t* cur = bytes.data();
  ASSERT_EQ(g.read_image(cur, bytes.size()), DSP_IMAGE_OK);
  EXPECT_EQ(g.item(0)->get_left(), LIMIT);
  EXPECT_EQ(g.item(1)->get_left(), -LIMIT);
  PROP_RECT r{};
  g.item(2)->props()->GetRect(&r);
  EXPECT_EQ(r.top, -LIMIT);
  EXPECT_EQ(r.height, LIMIT);
  // A value within the limit is read back unchanged.
  EXPECT_EQ(g.item(2)->get_width(), 7);
  g.refresh_layout();
  g.mirror();
  // With form width 0 the mirrored edges are -LIMIT, LIMIT and 0 - 5 - 7 = -12. Adding LIMIT to
  // each brings the leftmost to 0 and gives the other two values.
  EXPECT_EQ(g.item(0)->get_left(), 0);
  EXPECT_EQ(g.item(1)->get_left(), 2 * LIMIT);
  EXPECT_EQ(g.item(2)->get_left(), LIMIT - 12);
}

TEST(DspDefaultButton, FirstMatchByNameAndState) {
  PROPS_RT_RIG rig;
  DSP f;
  f.init(MODEL_FORM_GUI0);
  // The form asks for "Ok" while the buttons are named "OK": the match ignores case.
  f.props()->PropById(PROP_TYPE_DEFAULT_BUTTON, false)->SetStr("Ok", f.props());
  DIT* first = add_item(f, MODEL_CTRL_GUI0_PUSH_BUTTON, 1, 0);
  DIT* second = add_item(f, MODEL_CTRL_GUI0_PUSH_BUTTON, 2, 0);
  add_item(f, MODEL_CTRL_GUI0_EDIT, 3, 0)->props()->PropById(PROP_TYPE_NAME, false)->SetStr("OK", nullptr);
  for (DIT* d : {first, second}) d->props()->PropById(PROP_TYPE_NAME, false)->SetStr("OK", d->props());
  f.prepare(true);
  DIT* out = nullptr;
  f.default_button(&out, false);
  EXPECT_EQ(out, first);
  rig.exprs_make(4);
  // ENABLED of the first button is now computed by an expression that yields false. Passing true
  // to default_button skips such a button; passing false ignores its state.
  first->props()->PropById(PROP_TYPE_ENABLED, false)->SetAux(rig.logical_expr(false), first->props());
  f.default_button(&out, true);
  EXPECT_EQ(out, second);
  f.default_button(&out, false);
  EXPECT_EQ(out, first);
  // An empty default name matches nothing, and out is reset to null although it still held the
  // first button from the call before.
  f.props()->PropById(PROP_TYPE_DEFAULT_BUTTON, false)->SetStr("", f.props());
  f.default_button(&out, false);
  EXPECT_EQ(out, nullptr);
}

TEST(DspCopy, CopyLayoutTakesItemsAndFindsTheTable) {
  DSP f;
  make_table_form(f);
  f.prepare(true);
  // Gives the source a saved rectangle, so that the count of 0 in the copy shows that saved
  // rectangles are not taken along.
  f.save_rect(5, PROP_RECT{1, 2, 3, 4});
  DSP copy(f, true);
  ASSERT_EQ(copy.dit_count(), f.dit_count());
  // The table pointer must lead to the copy's own item; one carried over from the source would
  // dangle once the source is gone.
  EXPECT_EQ(copy.table_dit(), copy.item(0));
  EXPECT_EQ(copy.saved_count(), 0);
  EXPECT_EQ(copy.header()->form_class, 7);
  EXPECT_TRUE(copy.item(4)->props()->Equals(f.item(4)->props()));
  // Equal content in a different list: the copy is deep, and either form can be changed or
  // destroyed without the other.
  EXPECT_NE(copy.item(4)->props(), f.item(4)->props());
  DSP bare(f, false);
  EXPECT_EQ(bare.dit_count(), 0);
}

TEST(DspCopy, ClearingASharedFormLeavesTheOwnerIntact) {
  DSP owner;
  make_table_form(owner);
  {
    DSP shared;
    shared.init(MODEL_FORM_GUI0);
    for (int32_t i = 0; i < owner.dit_count(); ++i)
      shared.items()->append()->attach(owner.item(i)->rec(), owner.item(i)->props());
    // A shared form borrows header and list too: keep the ones init made.
    DSP_HDR* own_header = shared.header();
    // Both pointers are taken before clear, which drops them from the form.
    PROP_LIST* own_list = shared.props();
    // Tells clear that the form borrows its parts, so it lets go of them without freeing. That is
    // why the test deletes the header and list itself, and why the owner's six items can still be
    // read afterwards.
    shared.set_shared(true);
    shared.clear();
    delete own_header;
    delete own_list;
    EXPECT_EQ(shared.dit_count(), 0);
    EXPECT_EQ(shared.props(), nullptr);
  }
  ASSERT_EQ(owner.dit_count(), 6);
  EXPECT_EQ(owner.item(4)->rec()->id, 5);
  EXPECT_EQ(owner.item(0)->props()->ModelType(), MODEL_CTRL_GUI0_TABLE);
}

TEST(DspColumns, PendingWidthsMoveIntoEffect) {
  // Static so that the lambdas below can reach it without a capture. It therefore keeps its
  // content between runs and is emptied first.
  static std::vector<std::vector<WIN_CTRL_PROP>> sets;
  sets.clear();
  FORMS_WINDOW_SERVICES s = forms_window_services();
  // Stands in for the window layer: column 2 alone answers 1 for property 178, and property 162
  // answers 40 plus the column number.
  s.win_ctrl_prop_get = [](int32_t, int32_t, int32_t count, WIN_CTRL_PROP* p) {
    for (int32_t i = 0; i < count; ++i) {
      if (p[i].prop == 199) p[i].value = 1;
      if (p[i].prop == 178) p[i].value = p[i].column == 2 ? 1 : 0;
      if (p[i].prop == 162) p[i].value = 40 + p[i].column;
    }
  };
  s.win_ctrl_prop_set = [](int32_t, int32_t, int32_t count, const WIN_CTRL_PROP* p) {
    sets.emplace_back(p, p + count);
  };
  const FORMS_WINDOW_SERVICES before = forms_window_services_set(s);
  DSP f;
  make_table_form(f);
  f.prepare(true);
  f.apply_column_widths();
  // The former services go back before the first ASSERT, which could leave the test early.
  forms_window_services_set(before);
  ASSERT_EQ(sets.size(), 1u);
  // One call with two entries, both from column 2: its answer for 162, 40 + 2 = 42, is written to
  // 161, then 178 is set back to 0. Columns 1 and 3 answered 0 for 178 and are not written.
  ASSERT_EQ(sets[0].size(), 2u);
  EXPECT_EQ(sets[0][0].prop, 161);
  EXPECT_EQ(sets[0][0].column, 2);
  EXPECT_EQ(sets[0][0].value, 42);
  EXPECT_EQ(sets[0][1].prop, 178);
  EXPECT_EQ(sets[0][1].value, 0);
}

TEST(DitAccessors, FollowingAndKinds) {
  DIT d;
  d.props()->SetModelType(MODEL_CTRL_GUI0_EDIT, false, PROP_MODE_DEFAULT);
  d.props()->SetFollow(PROP_TYPE_FORMAT, true, false);
  ASSERT_TRUE(d.props()->IsInherited(PROP_TYPE_FORMAT));
  // Giving the item its own format ends the following, otherwise the field's value would keep
  // hiding the new one. set_attribute does the same and clears the mask bit.
  d.set_format("##");
  EXPECT_FALSE(d.props()->IsInherited(PROP_TYPE_FORMAT));
  EXPECT_STREQ(d.get_format(), "##");
  d.props()->SetFollow(PROP_TYPE_ATTRIBUTE, true, false);
  d.set_attribute('N');
  EXPECT_EQ(d.props()->Mask() & prop_follow_bit(PROP_TYPE_ATTRIBUTE), 0);
  EXPECT_EQ(d.get_attribute(), 'N');
  d.props()->PropById(PROP_TYPE_MULTILINE, false)->SetInt(1, d.props());
  EXPECT_TRUE(d.is_multiline_edit());
  // Bit 0x20 of the record's flags moves a multiline edit from one test to the other, while its
  // properties stay the same.
  d.rec()->flags = 0x20;
  EXPECT_FALSE(d.is_multiline_edit());
  EXPECT_TRUE(d.is_multiline_plain_edit());
  DIT button;
  button.props()->SetModelType(MODEL_CTRL_GUI0_PUSH_BUTTON, false, PROP_MODE_DEFAULT);
  // A push button answers null and length 0 for a wallpaper and a label, so callers need no type
  // check first.
  EXPECT_EQ(button.get_wallpaper(), nullptr);
  EXPECT_EQ(button.wallpaper_len(), 0);
  EXPECT_EQ(button.get_label(), nullptr);
  EXPECT_EQ(button.label_len(), 0);
}

TEST(ModelTests, TypeSetsOfTheLists) {
  // A type test of PROP_LIST together with the complete set of model types it accepts.
  struct CASE {
    bool (PROP_LIST::*test)() const;
    std::vector<int32_t> types;
  };
  const CASE cases[] = {
      {&PROP_LIST::is_combo_box, {25, 51, 66}}, {&PROP_LIST::is_radio, {14, 39, 60}},
      {&PROP_LIST::is_listbox, {21, 48, 65}},   {&PROP_LIST::is_checkbox, {27, 44, 63}},
      {&PROP_LIST::is_tab, {19}},               {&PROP_LIST::is_slider, {26}},
      {&PROP_LIST::is_push_button, {24, 54, 67}}, {&PROP_LIST::is_image, {20, 33, 45, 64}},
      {&PROP_LIST::is_ole2, {23}},              {&PROP_LIST::is_edit, {18, 32, 37, 43, 62}},
      {&PROP_LIST::IsRichEdit, {28, 35, 53}},   {&PROP_LIST::is_line, {22, 34, 38, 40}},
      {&PROP_LIST::is_selection, {14, 19, 21, 25, 39, 48, 51, 60, 65, 66}},
      {&PROP_LIST::IsGuiCtrl, {14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 79, 82}},
      {&PROP_LIST::IsGui1Ctrl, {29, 30, 31, 32, 33, 34, 35}},
      {&PROP_LIST::IsTextCtrl, {36, 37, 38}},
      {&PROP_LIST::IsBrowserCtrl, {60, 61, 62, 63, 64, 65, 66, 67, 68, 69, 78}},
      {&PROP_LIST::IsActiveX, {50, 82}},        {&PROP_LIST::IsHtmlHotspot, {49}},
      {&PROP_LIST::IsHtmlHtml, {52}},           {&PROP_LIST::IsHtmlStaticTable, {55}},
      {&PROP_LIST::IsHtmlSound, {58}},
  };
  // Each test is run against each model type, so a type accepted by mistake fails as well as one
  // left out.
  for (std::size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
    for (int32_t t = 0; t < MODEL_TYPE_COUNT; ++t) {
      PROP_LIST l(t);
      const bool want = std::find(cases[i].types.begin(), cases[i].types.end(), t) != cases[i].types.end();
      EXPECT_EQ((l.*cases[i].test)(), want) << "case " << i << " type " << t;
    }
  for (int32_t t = 0; t < MODEL_TYPE_COUNT; ++t) {
    PROP_LIST l(t);
    EXPECT_EQ(l.IsHtmlCtrl(), t >= 39 && t <= 58) << t;
  }
}

// The form's walk visits the own entries of its list and, when asked, those
// of every item's list, through the items' own walk: inherited entries are
// never seen, and a replace moves the numbers of the form and of its items.
TEST(DspVisit, TheWalkTakesTheFormsListAndItsItemsOwnEntries) {
  DSP f;
  f.init(MODEL_FORM_GUI0);
  // Gives one entry an expression number. The number is written straight to aux after
  // SetInherited, so no setter can change the inherited state just chosen. The ASSERT leaves only
  // the lambda, not the test.
  auto computed = [](PROP_LIST* l, int32_t id, int32_t expr, bool inherited) {
    PROP_ENTRY* e = l->PropById(id, false);
    ASSERT_NE(e, nullptr) << id;
    e->SetInherited(inherited, l);
    e->aux = expr;  // an inherited entry keeps the number it carries
  };
  computed(f.props(), PROP_TYPE_COLOR, 3, false);
  DIT* edit = add_item(f, MODEL_CTRL_GUI0_EDIT, 1, 0);
  computed(edit->props(), PROP_TYPE_COLOR, 7, false);
  computed(edit->props(), PROP_TYPE_VISIBLE, 11, true);
  DIT* button = add_item(f, MODEL_CTRL_GUI0_PUSH_BUTTON, 2, 0);
  computed(button->props(), PROP_TYPE_FONT, 9, false);
  auto collect = [&](bool with_items) {
    std::vector<int32_t> numbers(16);
    PROP_EXPR_FIXUP fx{};
    fx.numbers = numbers.data();
    fx.capacity = static_cast<int32_t>(numbers.size());
    f.visit_objects(PEX_COLLECT, &fx, with_items);
    EXPECT_EQ(fx.missed, 0);
    numbers.resize(static_cast<std::size_t>(fx.count));
    // Sorted because the order of the visit is not part of what is checked.
    std::sort(numbers.begin(), numbers.end());
    return numbers;
  };
  EXPECT_EQ(collect(false), std::vector<int32_t>{3});
  EXPECT_EQ(collect(true), (std::vector<int32_t>{3, 7, 9}));
  // Expressions 4..8 replaced by one: 7 goes, 9 moves to 5, 3 stays.
  PROP_EXPR_FIXUP rx{};
  // The range covers 4 to 8. A number above it moves by new_count - old_count = -4, and one inside
  // it becomes 0, which the last collect no longer reports.
  rx.start = 4;
  rx.old_count = 5;
  rx.new_count = 1;
  f.visit_objects(PEX_REPLACE, &rx, true);
  EXPECT_EQ(f.props()->PropById(PROP_TYPE_COLOR, false)->GetAux(), 3);
  EXPECT_EQ(edit->props()->PropById(PROP_TYPE_COLOR, false)->GetAux(), 0);
  EXPECT_EQ(button->props()->PropById(PROP_TYPE_FONT, false)->GetAux(), 5);
  // Had the walk visited this inherited entry, 11 would have become 7.
  EXPECT_EQ(edit->props()->PropById(PROP_TYPE_VISIBLE, false)->GetAux(), 11);
  EXPECT_EQ(collect(true), (std::vector<int32_t>{3, 5}));
}
