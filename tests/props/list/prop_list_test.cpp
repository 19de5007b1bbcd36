// Property lists and entries: construction, lookup with inheritance through
// models and defaults, following of bound fields, and the entry setters.
#include "props/list/prop_list.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "base/core/memory.h"
#include "base/text/local_lib.h"
#include "props/field/fld_def.h"
#include "props/model/model.h"
#include "settings/env_keys.h"
#include "support/props_rt_rig.h"

namespace {

class PropListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    local_language_letter_set('E');
    env_globals().enable_new_toolkit = 0;
    model_defaults().rebuild(nullptr);
    rig_.models_make(3);
  }
  void TearDown() override {
    local_language_letter_set('E');
    env_globals().enable_new_toolkit = 0;
    model_defaults().release();
  }

  // Model obj (1 to 3) of the main application's repository, of the given type.
  MODEL* add_model(int32_t type, int32_t obj) {
    MODEL* m = rig_.model(obj);
    m->props()->SetModelType(type, false, PROP_MODE_DEFAULT);
    return m;
  }

  static OBJ_REF model_ref(int32_t obj, int32_t number = 1000) {
    OBJ_REF r = OBJ_REF::make();
    r.comp = {obj, COMP_OWN};
    r.number = number;
    return r;
  }

  static PROP_ENTRY* own(PROP_LIST& l, int32_t id) { return l.PropById(id, false); }

  PROPS_RT_RIG rig_;
};

uint16_t followable_mask(const PROP_LIST& l) {
  uint16_t m = 0;
  for (int32_t s = 0; s < l.Count(); ++s)
    if (l.CanFollowField(l.Entry(s)->Id())) m |= prop_follow_bit(l.Entry(s)->Id());
  return m;
}

}  // namespace

TEST_F(PropListTest, ConstructionModesDecideInheritedEntriesAndMask) {
  PROP_LIST plain(MODEL_CTRL_GUI0_EDIT);
  ASSERT_EQ(plain.Count(), model_prop_count(MODEL_CTRL_GUI0_EDIT));
  for (int32_t s = 0; s < plain.Count(); ++s) {
    const PROP_ENTRY* e = plain.Entry(s);
    EXPECT_EQ(e->IsInherited(), prop_inheritable(MODEL_CTRL_GUI0_EDIT, e->Id())) << e->Id();
    if (e->IsInherited()) {
      EXPECT_EQ(e->value, 0u);
    }
  }
  EXPECT_EQ(plain.Mask(), 0);

  PROP_LIST defaults(MODEL_CTRL_GUI0_EDIT, true);
  for (int32_t s = 0; s < defaults.Count(); ++s) EXPECT_FALSE(defaults.Entry(s)->IsInherited());
  EXPECT_EQ(defaults.Mask(), 0x1FB);
  EXPECT_EQ(defaults.Mask(), followable_mask(defaults));

  PROP_LIST numeric(MODEL_FIELD, false, 1002);
  for (int32_t s = 0; s < numeric.Count(); ++s) EXPECT_FALSE(numeric.Entry(s)->IsInherited());
  EXPECT_EQ(numeric.PropById(PROP_TYPE_ATTRIBUTE)->GetChar(), 'N');

  PROP_LIST none;
  EXPECT_EQ(none.Count(), 0);
  EXPECT_EQ(none.ModelType(), MODEL_TYPE_NONE);
}

// Each model type's fresh ids are made at the type's first use: lists of
// every type made at once on four threads hold each slot's id and
// inheritance as the model says.
TEST_F(PropListTest, FreshListsOfEveryTypeMadeOnFourThreadsAgree) {
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t, &wrong] {
      for (int32_t k = 0; k < MODEL_TYPE_COUNT; ++k) {
        const int32_t type = (k + t * 20) % MODEL_TYPE_COUNT;
        PROP_LIST l(type);
        if (l.Count() != model_prop_count(type)) ++wrong;
        for (int32_t s = 0; s < l.Count(); ++s) {
          const PROP_ENTRY* e = l.Entry(s);
          if (model_prop_slot(type, e->Id()) != s || e->IsInherited() != prop_inheritable(type, e->Id())) ++wrong;
        }
      }
    });
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST_F(PropListTest, UnknownIdGivesTheClearedEmptyEntry) {
  PROP_LIST l(MODEL_CTRL_GUI0_EDIT);
  PROP_ENTRY* empty = prop_empty_entry();
  *empty = PROP_ENTRY{82, 5, 12345};  // what a followed lookup leaves behind
  PROP_ENTRY* e = l.PropById(PROP_TYPE_MODAL, true);
  EXPECT_EQ(e, empty);
  EXPECT_EQ(e->id, 0);
  EXPECT_EQ(e->aux, 0);
  EXPECT_EQ(e->value, 0u);
  *empty = PROP_ENTRY{82, 5, 12345};
  EXPECT_EQ(l.EntryByIdx(-1, false), empty);
  EXPECT_EQ(empty->value, 0u);
  EXPECT_EQ(l.PropByIdx(l.Count(), true, 0, true, nullptr, false), empty);
  EXPECT_EQ(l.PropByIdx(l.Count(), true, 0, true, nullptr, true), nullptr);
}

TEST_F(PropListTest, SettersGivenTheListIgnoreTheEmptyEntry) {
  PROP_LIST l(MODEL_CTRL_GUI0_EDIT);
  PROP_LIST copy;
  copy.CopyFrom(&l);
  PROP_ENTRY* e = l.PropById(PROP_TYPE_MODAL);
  ASSERT_EQ(e, prop_empty_entry());
  e->SetInt(7, &l);
  e->SetShort(7, &l);
  e->SetChar(7, &l);
  e->SetAux(7, &l);
  e->SetStr("x", &l);
  e->SetCountedText("x", 1, &l);
  EXPECT_EQ(e->value, 0u);
  EXPECT_EQ(e->aux, 0);
  EXPECT_TRUE(l.Equals(&copy));
}

TEST_F(PropListTest, ModelEntryStaysOwnAndOwnTextBecomesInherited) {
  PROP_LIST l(MODEL_CTRL_GUI0_EDIT);
  PROP_ENTRY* m = own(l, PROP_TYPE_MODEL);
  ASSERT_FALSE(m->IsInherited());
  m->SetInherited(true, &l);
  EXPECT_FALSE(m->IsInherited());

  PROP_ENTRY* f = own(l, PROP_TYPE_FORMAT);
  f->SetStr("X12", &l);
  EXPECT_STREQ(l.PropById(PROP_TYPE_FORMAT, true)->GetStr(), "X12");
  f->SetInherited(true, &l);
  EXPECT_TRUE(f->IsInherited());
  EXPECT_EQ(f->value, 0u);
  EXPECT_EQ(l.PropById(PROP_TYPE_FORMAT, false)->GetStr(), nullptr);
  // The default list of the type holds constant-file text 2030 (empty here).
  PROP_LIST* defaults = model_defaults().list(MODEL_CTRL_GUI0_EDIT, 1000);
  EXPECT_EQ(l.PropById(PROP_TYPE_FORMAT, true), defaults->PropById(PROP_TYPE_FORMAT));
}

TEST_F(PropListTest, TextSetterStoresEmptyTextsAndKeepsTheTextHeld) {
  PROP_LIST l(MODEL_CTRL_GUI0_EDIT);
  PROP_ENTRY* e = own(l, PROP_TYPE_NAME);
  e->SetStr(nullptr, &l);
  ASSERT_NE(e->GetStr(), nullptr);
  EXPECT_STREQ(e->GetStr(), "");
  e->SetStr("abc", &l);
  const char* held = e->GetStr();
  e->SetStr(held, &l);
  EXPECT_EQ(e->GetStr(), held);
  EXPECT_STREQ(e->GetStr(), "abc");
  e->SetStr("", &l);
  EXPECT_STREQ(e->GetStr(), "");
}

TEST_F(PropListTest, NarrowSettersKeepTheOtherBits) {
  PROP_ENTRY e{PROP_TYPE_FONT, 0, 0xAABBCCDDu};
  e.SetShort(0x1234, nullptr);
  EXPECT_EQ(e.value, 0xAABB1234u);
  e.SetChar(0x56, nullptr);
  EXPECT_EQ(e.value, 0xAABB1256u);
  e.SetInt(-1, nullptr);
  EXPECT_EQ(e.GetWord(), 0xFFFFFFFFu);
  PROP_ENTRY inherited{-PROP_TYPE_FONT, 0, 0};
  inherited.SetInt(3, nullptr);
  EXPECT_FALSE(inherited.IsInherited());
  EXPECT_EQ(inherited.Id(), PROP_TYPE_FONT);
}

namespace {

// An edit control placed on a form, bound to field 3 of the current task,
// whose format follows the field.
struct BOUND_EDIT {
  PROP_LIST item{MODEL_CTRL_GUI0_EDIT};
  FLD_DEF field{};
  explicit BOUND_EDIT(PROPS_RT_RIG& rig, const char* picture = "UX20") : rig_(rig) {
    fld_def_init(&field, 'A');
    field.props->PropById(PROP_TYPE_PICTURE)->SetStr(picture, field.props);
    rig.field_set(0, 3, &field);
    item.SetIsItem(true);
    auto* data = static_cast<PROP_FLD_REF*>(mem_zalloc(sizeof(PROP_FLD_REF)));
    *data = PROP_FLD_REF{0, 3};
    item.PropById(PROP_TYPE_DATA)->SetObj(data, true, &item);
    item.SetFollow(PROP_TYPE_FORMAT, true, false);
  }
  ~BOUND_EDIT() {
    rig_.field_set(0, 3, nullptr);
    fld_def_free(&field);
  }
  PROPS_RT_RIG& rig_;
};

}  // namespace

TEST_F(PropListTest, FollowingLookupReturnsTheFieldsValueThroughTheEmptyEntry) {
  BOUND_EDIT b(rig_);
  EXPECT_EQ(b.item.Mask() & prop_follow_bit(PROP_TYPE_FORMAT), 0x1);
  PROP_ENTRY* own_format = b.item.PropById(PROP_TYPE_FORMAT, true);
  EXPECT_FALSE(own_format->IsInherited());
  EXPECT_STREQ(own_format->GetStr(), "");

  PROP_ENTRY* e = b.item.PropByIdFull(PROP_TYPE_FORMAT, true, true, false);
  ASSERT_EQ(e, prop_empty_entry());
  EXPECT_EQ(e->id, PROP_TYPE_FORMAT);
  EXPECT_EQ(e->aux, 0);
  EXPECT_EQ(e->GetStr(), b.field.props->PropById(PROP_TYPE_PICTURE)->GetStr());  // borrowed
  EXPECT_STREQ(e->GetStr(), "UX20");
  EXPECT_TRUE(b.item.IsFieldFollowing(PROP_TYPE_FORMAT));
  EXPECT_TRUE(b.item.IsInherited(PROP_TYPE_FORMAT));
  // An inherited entry follows when its model list's does: the default list
  // has every group on. An own entry whose bit is clear does not follow.
  EXPECT_TRUE(b.item.IsFieldFollowing(PROP_TYPE_ATTRIBUTE));
  EXPECT_EQ(b.item.PropByIdFull(PROP_TYPE_ATTRIBUTE, true, true, false)->GetChar(), 'A');
  b.item.PropById(PROP_TYPE_ATTRIBUTE)->SetChar('N', &b.item);
  EXPECT_FALSE(b.item.IsFieldFollowing(PROP_TYPE_ATTRIBUTE));
  EXPECT_EQ(b.item.PropByIdFull(PROP_TYPE_ATTRIBUTE, true, true, false)->GetChar(), 'N');
}

TEST_F(PropListTest, NewToolkitStopsFollowingButQueriesStillReportIt) {
  BOUND_EDIT b(rig_);
  env_globals().enable_new_toolkit = 1;
  PROP_ENTRY* e = b.item.PropByIdFull(PROP_TYPE_FORMAT, true, true, false);
  EXPECT_EQ(e, b.item.PropById(PROP_TYPE_FORMAT));
  EXPECT_TRUE(b.item.IsFieldFollowing(PROP_TYPE_FORMAT));
}

TEST_F(PropListTest, UnboundOrDialogListsDoNotFollow) {
  BOUND_EDIT b(rig_);
  // A field index of 0: nothing to follow.
  static_cast<PROP_FLD_REF*>(b.item.PropById(PROP_TYPE_DATA)->GetValue())->field = 0;
  EXPECT_EQ(b.item.PropByIdFull(PROP_TYPE_FORMAT, true, true, false), b.item.PropById(PROP_TYPE_FORMAT));
  // A dialog list has no mask.
  PROP_LIST dialog(MODEL_CTRL_GUI0_EDIT);
  dialog.SetIsDialog(true);
  EXPECT_FALSE(dialog.HasMask());
  EXPECT_FALSE(dialog.CanFollowField(PROP_TYPE_FORMAT));
  dialog.SetFollow(PROP_TYPE_FORMAT, true, false);
  EXPECT_EQ(dialog.Mask(), 0);
  // Not a control type.
  PROP_LIST form(MODEL_FORM_GUI0);
  EXPECT_FALSE(form.HasMask());
}

TEST_F(PropListTest, LabelAndRangeShareOneMaskBit) {
  EXPECT_EQ(prop_follow_bit(PROP_TYPE_LABEL), prop_follow_bit(PROP_TYPE_RANGE));
  PROP_LIST slider(MODEL_CTRL_GUI0_SLIDER, true);
  EXPECT_TRUE(slider.Mask() & 0x4);
  slider.SetFollow(PROP_TYPE_RANGE, false, true);
  EXPECT_FALSE(slider.Mask() & 0x4);
  PROP_LIST radio(MODEL_CTRL_GUI0_RADIO, true);
  EXPECT_TRUE(radio.CanFollowField(PROP_TYPE_LABEL));
  radio.SetFollow(PROP_TYPE_LABEL, false, false);
  EXPECT_FALSE(radio.Mask() & 0x4);
  EXPECT_TRUE(radio.PropById(PROP_TYPE_LABEL)->IsInherited());
  // Switching on makes the entry own and empty.
  radio.SetFollow(PROP_TYPE_LABEL, true, false);
  EXPECT_FALSE(radio.PropById(PROP_TYPE_LABEL)->IsInherited());
  EXPECT_STREQ(radio.PropById(PROP_TYPE_LABEL)->GetStr(), "");
}

TEST_F(PropListTest, ChainedModelsResolveInOrder) {
  MODEL* b = add_model(MODEL_CTRL_GUI0_EDIT, 2);
  own(*b->props(), PROP_TYPE_FONT)->SetInt(55, b->props());
  own(*b->props(), PROP_TYPE_COLOR)->SetInt(66, b->props());
  MODEL* a = add_model(MODEL_CTRL_GUI0_EDIT, 1);
  OBJ_REF to_b = model_ref(2);
  a->props()->SetModelRef(&to_b, false);
  own(*a->props(), PROP_TYPE_COLOR)->SetInt(77, a->props());

  PROP_LIST l(MODEL_CTRL_GUI0_EDIT);
  OBJ_REF to_a = model_ref(1);
  l.SetModelRef(&to_a, false);
  EXPECT_EQ(l.PropById(PROP_TYPE_FONT, true)->GetWord(), 55u);   // from b
  EXPECT_EQ(l.PropById(PROP_TYPE_COLOR, true)->GetWord(), 77u);  // from a
  // Neither model holds it: the type's default list (font 1).
  EXPECT_EQ(l.PropById(PROP_TYPE_MUST_INPUT, true), model_defaults().list(MODEL_CTRL_GUI0_EDIT, 1000)->PropById(PROP_TYPE_MUST_INPUT));
  EXPECT_EQ(l.ModelList(false), a->props());
}

TEST_F(PropListTest, ModelsNamingEachOtherEndInTheDefaults) {
  MODEL* a = add_model(MODEL_CTRL_GUI0_EDIT, 1);
  MODEL* b = add_model(MODEL_CTRL_GUI0_EDIT, 2);
  OBJ_REF to_a = model_ref(1), to_b = model_ref(2);
  a->props()->SetModelRef(&to_b, false);
  b->props()->SetModelRef(&to_a, false);
  PROP_LIST l(MODEL_CTRL_GUI0_EDIT);
  l.SetModelRef(&to_a, false);
  EXPECT_EQ(l.PropById(PROP_TYPE_FONT, true)->GetWord(), 1u);
  // The query ends in the default list too, whose format follows.
  EXPECT_NE(l.PropByIdFull(PROP_TYPE_FORMAT, true, true, true), nullptr);
}

TEST_F(PropListTest, ModelOfAnotherTypeOrMissingFallsBackToTheDefaults) {
  MODEL* other = add_model(MODEL_CTRL_GUI0_STATIC, 3);
  own(*other->props(), PROP_TYPE_FONT)->SetInt(99, other->props());
  PROP_LIST l(MODEL_CTRL_GUI0_EDIT);
  OBJ_REF r = model_ref(3);
  l.SetModelRef(&r, false);
  EXPECT_EQ(l.ModelList(false), model_defaults().list(MODEL_CTRL_GUI0_EDIT, 1000));
  EXPECT_EQ(l.PropById(PROP_TYPE_FONT, true)->GetWord(), 1u);

  // Model 7 is not in the repository: the field type model its number names.
  PROP_LIST f(MODEL_FIELD);
  OBJ_REF seven = model_ref(7, 1002);
  f.SetModelRef(&seven, false);
  EXPECT_EQ(f.ModelList(false), model_defaults().list(MODEL_FIELD, 1002));
  EXPECT_EQ(f.PropById(PROP_TYPE_ATTRIBUTE, true)->GetChar(), 'N');
}

TEST_F(PropListTest, ModelNumberWithoutObjectNamesAFieldTypeModel) {
  PROP_LIST f(MODEL_FIELD);
  OBJ_REF r = model_ref(0, 1002);
  f.SetModelRef(&r, false);
  EXPECT_EQ(f.PropById(PROP_TYPE_ATTRIBUTE, true)->GetChar(), 'N');
  EXPECT_EQ(f.PropById(PROP_TYPE_HORIZONTAL_ALIGNMENT, true)->GetShort(), 3);
  // A number outside the field type models serves the type's default list.
  OBJ_REF odd = model_ref(0, 4321);
  f.SetModelRef(&odd, false);
  EXPECT_EQ(f.ModelList(false), model_defaults().list(MODEL_FIELD, 1000));
  // A field type model list is of MODEL_FIELD; a control list asking for one
  // is answered from its own type's defaults.
  PROP_LIST edit(MODEL_CTRL_GUI0_EDIT);
  OBJ_REF numeric = model_ref(0, 1002);
  edit.SetModelRef(&numeric, false);
  EXPECT_EQ(edit.ModelList(false), model_defaults().list(MODEL_CTRL_GUI0_EDIT, 1000));
}

namespace {
// A model reference to property word of field 2 of task level 1.
OBJ_REF field_model_ref(int32_t word) {
  OBJ_REF v = OBJ_REF::make();
  v.kind = 'V';
  v.fld = {1, 2};
  v.word = word;
  return v;
}
}  // namespace

TEST_F(PropListTest, FieldReferenceModelTakesTheFieldsNestedDisplayModel) {
  FLD_DEF field{};
  fld_def_init(&field, 'A');
  PROP_ENTRY* gui = field.props->PropById(PROP_TYPE_MODEL_GUI_INT);
  auto* nested = new PROP_LIST(MODEL_CTRL_GUI0_EDIT);
  nested->PropById(PROP_TYPE_FONT)->SetInt(42, nested);
  gui->SetObj(nested, true, field.props);
  rig_.field_set(1, 2, &field);

  PROP_LIST l(MODEL_CTRL_GUI0_EDIT);
  OBJ_REF v = field_model_ref(PROP_TYPE_MODEL_GUI_INT);
  l.SetModelRef(&v, false);
  EXPECT_EQ(l.ModelList(false), nested);
  EXPECT_EQ(l.PropById(PROP_TYPE_FONT, true)->GetWord(), 42u);
  EXPECT_EQ(l.ModelList(true), field.props);
  // A list of another type than the nested model: the type's defaults.
  PROP_LIST check(MODEL_CTRL_GUI0_CHECKBOX);
  check.SetModelRef(&v, false);
  EXPECT_EQ(check.ModelList(false), model_defaults().list(MODEL_CTRL_GUI0_CHECKBOX, 1000));
  fld_def_free(&field);
}

// A field reference naming a property that holds no list: the lookup
// takes no list from it (the value is a number, not a pointer), and the
// reference does not survive a pack and unpack.
TEST_F(PropListTest, FieldReferenceToAPropertyWithoutAListServesTheDefaults) {
  FLD_DEF field{};
  fld_def_init(&field, 'A');
  ASSERT_TRUE(field.props->PropExists(PROP_TYPE_ATTRIBUTE));
  ASSERT_NE(prop_value_kind(PROP_TYPE_ATTRIBUTE), PVK_PROP_LIST);
  field.props->PropById(PROP_TYPE_ATTRIBUTE)->SetChar('A', field.props);
  rig_.field_set(1, 2, &field);
  PROP_LIST l(MODEL_CTRL_GUI0_EDIT);
  OBJ_REF v = field_model_ref(PROP_TYPE_ATTRIBUTE);
  l.SetModelRef(&v, false);
  PROP_LIST* defaults = model_defaults().list(MODEL_CTRL_GUI0_EDIT, 1000);
  EXPECT_EQ(l.ModelList(false), defaults);
  EXPECT_EQ(l.PropById(PROP_TYPE_FONT, true)->GetWord(),
            defaults->PropById(PROP_TYPE_FONT, true)->GetWord());
  // Packed and unpacked: only a reference to a list-valued property
  // comes back.
  for (const int32_t word : {PROP_TYPE_ATTRIBUTE, PROP_TYPE_MODEL_GUI_INT}) {
    v.word = word;
    l.SetModelRef(&v, false);
    std::vector<uint8_t> packed(static_cast<std::size_t>(l.PackSize()));
    l.Pack(packed.data());
    PROP_LIST back;
    ASSERT_GT(back.Unpack(packed.data(), packed.size()), 0);
    if (word == PROP_TYPE_ATTRIBUTE) {
      EXPECT_EQ(back.ModelRef(), nullptr);
    } else {
      ASSERT_NE(back.ModelRef(), nullptr);
      EXPECT_EQ(back.ModelRef()->word, word);
    }
  }
  fld_def_free(&field);
}

TEST_F(PropListTest, MakeOwnCopiesInheritedValues) {
  MODEL* m = add_model(MODEL_CTRL_GUI0_EDIT, 1);
  own(*m->props(), PROP_TYPE_FONT)->SetInt(55, m->props());
  own(*m->props(), PROP_TYPE_NAME)->SetStr("model", m->props());
  PROP_LIST l(MODEL_CTRL_GUI0_EDIT);
  OBJ_REF r = model_ref(1);
  l.SetModelRef(&r, false);

  PROP_LIST before;
  before.CopyFrom(&l);
  l.MakeOwn(2, nullptr, 0);  // not a display item's list: nothing
  EXPECT_TRUE(l.Equals(&before));

  const int32_t ids[] = {PROP_TYPE_NAME, PROP_TYPE_MODAL, PROP_TYPE_FONT};
  l.MakeOwn(3, ids, 2);
  EXPECT_FALSE(own(l, PROP_TYPE_NAME)->IsInherited());
  EXPECT_STREQ(own(l, PROP_TYPE_NAME)->GetStr(), "model");
  EXPECT_NE(own(l, PROP_TYPE_NAME)->GetStr(), m->props()->PropById(PROP_TYPE_NAME)->GetStr());
  EXPECT_TRUE(own(l, PROP_TYPE_FONT)->IsInherited());

  l.MakeOwn(1, nullptr, 0);
  for (int32_t s = 0; s < l.Count(); ++s) EXPECT_FALSE(l.Entry(s)->IsInherited()) << l.Entry(s)->Id();
  EXPECT_EQ(own(l, PROP_TYPE_FONT)->GetWord(), 55u);
}

TEST_F(PropListTest, ReinheritEqualComparesValueAndExpression) {
  MODEL* m = add_model(MODEL_CTRL_GUI0_EDIT, 1);
  own(*m->props(), PROP_TYPE_FONT)->SetInt(55, m->props());
  own(*m->props(), PROP_TYPE_COLOR)->SetInt(66, m->props());
  PROP_LIST l(MODEL_CTRL_GUI0_EDIT);
  OBJ_REF r = model_ref(1);
  l.SetModelRef(&r, false);
  own(l, PROP_TYPE_FONT)->SetInt(55, &l);
  own(l, PROP_TYPE_COLOR)->SetInt(66, &l);
  own(l, PROP_TYPE_COLOR)->SetAux(4, &l);  // the same value, computed by an expression
  own(l, PROP_TYPE_WIDTH)->SetInt(10, &l);  // not inheritable for the type
  EXPECT_EQ(l.ReinheritEqual(), l.Count());
  EXPECT_TRUE(own(l, PROP_TYPE_FONT)->IsInherited());
  EXPECT_FALSE(own(l, PROP_TYPE_COLOR)->IsInherited());
  EXPECT_FALSE(own(l, PROP_TYPE_WIDTH)->IsInherited());
}

TEST_F(PropListTest, SlotTestsAnswerZeroOutsideTheList) {
  PROP_LIST l(MODEL_CTRL_GUI0_EDIT);
  EXPECT_EQ(PropInheritedByIdx(&l, -1, 0), 0);
  EXPECT_EQ(PropInheritedByIdx(&l, l.Count(), 0), 0);
  EXPECT_EQ(PropToClientByIdx(&l, l.Count(), 0), 0);
  const int16_t name = model_prop_slot(MODEL_FORM_GUI0, PROP_TYPE_NAME);
  PROP_LIST form(MODEL_FORM_GUI0);
  EXPECT_EQ(PropToClientByIdx(&form, name, 0), 0);
  EXPECT_EQ(PropToClientByIdx(&form, model_prop_slot(MODEL_FORM_GUI0, PROP_TYPE_LEFT), 0), 1);
  EXPECT_FALSE(form.IsInherited(PROP_TYPE_NAME));  // a form's name is never inherited
  EXPECT_TRUE(l.IsInherited(PROP_TYPE_NAME));
}

TEST_F(PropListTest, SetModelTypeKeepsOwnValuesTheNewTypeCarries) {
  PROP_LIST l(MODEL_CTRL_GUI0_EDIT);
  own(l, PROP_TYPE_NAME)->SetStr("kept", &l);
  own(l, PROP_TYPE_PASSWORD)->SetInt(1, &l);  // the checkbox lacks it
  l.SetModelType(MODEL_CTRL_GUI0_CHECKBOX, true, PROP_MODE_DEFAULT);
  EXPECT_EQ(l.Count(), model_prop_count(MODEL_CTRL_GUI0_CHECKBOX));
  EXPECT_STREQ(own(l, PROP_TYPE_NAME)->GetStr(), "kept");
  EXPECT_FALSE(l.PropExists(PROP_TYPE_PASSWORD));
  l.SetModelType(MODEL_CTRL_GUI0_EDIT, false, PROP_MODE_DEFAULT);
  EXPECT_TRUE(own(l, PROP_TYPE_NAME)->IsInherited());
  l.SetModelType(9999, false, PROP_MODE_DEFAULT);
  EXPECT_EQ(l.ModelType(), MODEL_TYPE_NONE);
  EXPECT_EQ(l.Count(), 0);
}

TEST_F(PropListTest, HebrewAlignmentOfAFollowedEditDependsOnItsPicture) {
  const struct {
    const char* picture;
    char language;
    uint16_t align;
  } cases[] = {{"X10", 'H', 1}, {"HX10", 'H', 3}, {"HX10", 'E', 7}};
  for (const auto& c : cases) {
    local_language_letter_set(c.language);
    BOUND_EDIT b(rig_, c.picture);
    b.field.props->PropById(PROP_TYPE_HORIZONTAL_ALIGNMENT)->SetShort(7, b.field.props);
    b.item.SetFollow(PROP_TYPE_HORIZONTAL_ALIGNMENT, true, false);
    const PROP_ENTRY* e = b.item.PropByIdFull(PROP_TYPE_HORIZONTAL_ALIGNMENT, true, true, false);
    EXPECT_EQ(e->id, PROP_TYPE_HORIZONTAL_ALIGNMENT);
    EXPECT_EQ(e->GetShort(), c.align) << c.picture << " " << c.language;
  }
}

// Every object setter path makes an inherited entry own: a deep copy, a
// pointer handed over, and a null object alike.
TEST_F(PropListTest, SetObjMakesAnInheritedEntryOwn) {
  int checked = 0;
  for (int32_t t = 1; t < MODEL_TYPE_COUNT; ++t) {
    for (int mode = 0; mode < 3; ++mode) {
      PROP_LIST l(t);
      for (int32_t s = 0; s < l.Count(); ++s) {
        PROP_ENTRY* e = l.Entry(s);
        if (!e->IsInherited() || (e->Kind() != PVK_PLACEMENT && e->Kind() != PVK_PAIR)) continue;
        const int32_t id = e->Id();
        auto* obj = static_cast<int32_t*>(mem_zalloc(8));
        obj[0] = 7;
        obj[1] = 9;
        if (mode == 0) {
          e->SetObj(obj, false, &l);
          EXPECT_NE(e->GetObj(), obj);
          mem_release(obj);
          ASSERT_NE(e->GetObj(), nullptr);
          EXPECT_EQ(static_cast<int32_t*>(e->GetObj())[0], 7);
        } else if (mode == 1) {
          e->SetObj(obj, true, &l);
          EXPECT_EQ(e->GetObj(), obj);
        } else {
          mem_release(obj);
          e->SetObj(nullptr, false, &l);
          EXPECT_EQ(e->GetObj(), nullptr);
        }
        EXPECT_FALSE(e->IsInherited()) << "type " << t << " id " << id << " mode " << mode;
        EXPECT_EQ(e->Id(), id);
        EXPECT_EQ(l.PropById(id, true), e) << "type " << t << " id " << id;
        ++checked;
      }
    }
  }
  EXPECT_GT(checked, 0);
}

// A copy found the same as its source keeps the words of both; every later
// write to either list, through any setter, a raw entry or a value in place,
// makes the next comparison a no, and an undone write a yes again.
namespace {

// The first slot of a type whose property has the kind and whose stored,
// inheritable flags are as asked; -1 when the type has none.
int32_t slot_of(int32_t type, uint8_t kind, bool stored, bool inheritable) {
  const PROP_LIST l(type);
  for (int32_t s = 0; s < l.Count(); ++s) {
    const int32_t id = l.Entry(s)->Id();
    if (prop_value_kind(id) == kind && prop_is_stored(type, id) == stored && prop_inheritable(type, id) == inheritable)
      return s;
  }
  return -1;
}

}  // namespace

TEST_F(PropListTest, ACopyFoundSameSeesEveryLaterWriteOfEitherList) {
  const int32_t top = slot_of(MODEL_FORM_GUI0, PVK_LONG, true, true);
  const int32_t name = model_prop_slot(MODEL_FORM_GUI0, PROP_TYPE_NAME);
  ASSERT_GE(top, 0);
  ASSERT_GE(name, 0);
  ASSERT_EQ(prop_value_kind(PROP_TYPE_NAME), PVK_TEXT);
  const int32_t top_id = PROP_LIST(MODEL_FORM_GUI0).Entry(top)->Id();
  // A slot that inherits in the source.
  int32_t inherited = -1;
  {
    const PROP_LIST l(MODEL_FORM_GUI0);
    for (int32_t s = 0; s < l.Count() && inherited < 0; ++s)
      if (s != top && l.Entry(s)->IsInherited() && prop_is_stored(MODEL_FORM_GUI0, l.Entry(s)->Id()) &&
          !prop_kind_is_pointer(l.Entry(s)->Kind()))
        inherited = s;
  }
  ASSERT_GE(inherited, 0);
  struct CASE {
    const char* name;
    std::function<void(PROP_LIST& copy, PROP_LIST& source)> write;
  } cases[] = {
      {"a number", [&](PROP_LIST& k, PROP_LIST&) { k.Entry(top)->SetInt(99, &k); }},
      {"an expression number", [&](PROP_LIST& k, PROP_LIST&) { k.Entry(top)->SetAux(3, &k); }},
      {"a raw word", [&](PROP_LIST& k, PROP_LIST&) { k.Entry(top)->value ^= 1; }},
      {"a raw id", [&](PROP_LIST& k, PROP_LIST&) { k.Entry(top)->id = -k.Entry(top)->id; }},
      {"a text replaced", [&](PROP_LIST& k, PROP_LIST&) { k.Entry(name)->SetStr("Other", &k); }},
      {"a text in place", [&](PROP_LIST& k, PROP_LIST&) { const_cast<char*>(k.Entry(name)->GetStr())[0] = 'X'; }},
      {"a text cut in place", [&](PROP_LIST& k, PROP_LIST&) { const_cast<char*>(k.Entry(name)->GetStr())[2] = 0; }},
      {"a reference in place", [](PROP_LIST& k, PROP_LIST&) { k.ModelRef()->number = 7; }},
      {"a reference dropped", [](PROP_LIST& k, PROP_LIST&) { k.SetModelRef(nullptr, false); }},
      {"an own entry inherited", [&](PROP_LIST& k, PROP_LIST&) { k.Entry(name)->SetInherited(true, &k); }},
      {"an inherited entry made own", [&](PROP_LIST& k, PROP_LIST&) { k.Entry(inherited)->SetInherited(false, &k); }},
      {"an entry made own from the model", [&](PROP_LIST& k, PROP_LIST&) { k.OwnFromModel(inherited); }},
      {"every entry made own", [](PROP_LIST& k, PROP_LIST&) { k.MakeOwn(1, nullptr, 0); }},
      {"an entry set from a text", [&](PROP_LIST& k, PROP_LIST&) { k.Entry(top)->SetFromText(false, "12"); }},
      {"a value copied in", [&](PROP_LIST& k, PROP_LIST&) {
         PROP_ENTRY v{top_id, 0, 41};
         k.Entry(top)->CopyValue(&v);
       }},
      {"the placement set", [](PROP_LIST& k, PROP_LIST&) {
         const PROP_RECT r{1, 2, 3, 4};
         k.SetRect(&r);
       }},
      {"the dialog flag", [](PROP_LIST& k, PROP_LIST&) { k.SetIsDialog(true); }},
      {"the mask", [](PROP_LIST& k, PROP_LIST&) { k.SetMask(1); }},
      {"marks", [](PROP_LIST& k, PROP_LIST&) { k.AllocMarks(); }},
      {"re-typed", [](PROP_LIST& k, PROP_LIST&) { k.SetModelType(MODEL_FORM_GUI0 + 1, true, PROP_MODE_DEFAULT); }},
      {"re-made", [](PROP_LIST& k, PROP_LIST&) { k.SetModelType(MODEL_FORM_GUI0, false, PROP_MODE_DEFAULT); }},
      {"destroyed", [](PROP_LIST& k, PROP_LIST&) { k.destroy(); }},
      {"the source's number", [&](PROP_LIST&, PROP_LIST& s) { s.Entry(top)->SetInt(98, &s); }},
      {"the source's raw word", [&](PROP_LIST&, PROP_LIST& s) { s.Entry(top)->value ^= 4; }},
      {"the source's text replaced", [&](PROP_LIST&, PROP_LIST& s) { s.Entry(name)->SetStr("Else", &s); }},
      {"the source's text in place", [&](PROP_LIST&, PROP_LIST& s) {
         const_cast<char*>(s.Entry(name)->GetStr())[1] = 'Y';
       }},
      {"the source's reference in place", [](PROP_LIST&, PROP_LIST& s) { s.ModelRef()->comp.obj = 3; }},
      {"the source's entry inherited", [&](PROP_LIST&, PROP_LIST& s) { s.Entry(top)->SetInherited(true, &s); }},
      {"the source re-typed", [](PROP_LIST&, PROP_LIST& s) { s.SetModelType(MODEL_FORM_GUI0 + 1, false, PROP_MODE_DEFAULT); }},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.name);
    PROP_LIST source(MODEL_FORM_GUI0);
    source.Entry(top)->SetInt(40, &source);
    source.Entry(name)->SetStr("Orders", &source);
    OBJ_REF m = model_ref(2, 1003);
    source.SetModelRef(&m, false);
    PROP_LIST copy;
    copy.CopyFrom(&source);
    ASSERT_TRUE(copy.SameAsCopyOf(&source));
    ASSERT_TRUE(copy.SameAsCopyOf(&source));  // on the kept words
    c.write(copy, source);
    EXPECT_FALSE(copy.SameAsCopyOf(&source));
    EXPECT_FALSE(copy.SameAsCopyOf(&source));
    // What a fresh copy of the source is now serves again.
    PROP_LIST fresh;
    fresh.CopyFrom(&source);
    EXPECT_TRUE(fresh.SameAsCopyOf(&source));
    EXPECT_TRUE(fresh.SameAsCopyOf(&source));
  }
}

TEST_F(PropListTest, ACopyFoundSameAgainAfterAWriteIsUndone) {
  const int32_t name = model_prop_slot(MODEL_FORM_GUI0, PROP_TYPE_NAME);
  PROP_LIST source(MODEL_FORM_GUI0);
  source.Entry(name)->SetStr("Orders", &source);
  PROP_LIST copy;
  copy.CopyFrom(&source);
  ASSERT_TRUE(copy.SameAsCopyOf(&source));
  char* text = const_cast<char*>(copy.Entry(name)->GetStr());
  text[0] = 'B';
  EXPECT_FALSE(copy.SameAsCopyOf(&source));
  text[0] = 'O';
  EXPECT_TRUE(copy.SameAsCopyOf(&source));
  EXPECT_TRUE(copy.SameAsCopyOf(&source));
  copy.Entry(name)->SetStr("Order", &copy);
  EXPECT_FALSE(copy.SameAsCopyOf(&source));
  copy.Entry(name)->SetStr("Orders", &copy);
  EXPECT_TRUE(copy.SameAsCopyOf(&source));
  // The kept words are the lists' own: another list holding the source's
  // words is compared in full.
  PROP_LIST other;
  other.CopyFrom(&source);
  EXPECT_TRUE(copy.SameAsCopyOf(&other));
  other.Entry(name)->SetStr("Else", &other);
  EXPECT_FALSE(copy.SameAsCopyOf(&other));
  EXPECT_TRUE(copy.SameAsCopyOf(&source));
}

// The fresh value a copy makes where its source has no own value of a text
// property that does not inherit (an own empty text) is compared too.
TEST_F(PropListTest, ACopysFreshTextsWrittenAreSeen) {
  int checked = 0;
  for (int32_t t = 0; t < MODEL_TYPE_COUNT; ++t) {
    int32_t s = slot_of(t, PVK_TEXT, true, false);
    if (s < 0) s = slot_of(t, PVK_TEXT, false, false);
    if (s < 0) continue;
    SCOPED_TRACE(testing::Message() << "type " << t << " slot " << s);
    PROP_LIST source(t);
    source.Entry(s)->SetInherited(true, &source);
    ASSERT_TRUE(source.Entry(s)->IsInherited());
    PROP_LIST copy;
    copy.CopyFrom(&source);
    // Types whose lists hold values compared only through their packed form
    // never count as the same.
    if (!copy.SameAsCopyOf(&source)) continue;
    ASSERT_TRUE(copy.SameAsCopyOf(&source));
    PROP_ENTRY* e = copy.Entry(s);
    ASSERT_FALSE(e->IsInherited());
    ASSERT_NE(e->value, 0u);
    // In place: the text's one byte.
    char* text = static_cast<char*>(e->GetValue());
    text[0] = 'x';
    EXPECT_FALSE(copy.SameAsCopyOf(&source));
    text[0] = 0;
    EXPECT_TRUE(copy.SameAsCopyOf(&source));
    EXPECT_TRUE(copy.SameAsCopyOf(&source));
    // Another text in the word's place.
    const uintptr_t old = e->value;
    e->value = reinterpret_cast<uintptr_t>(prop_text_dup("x"));
    EXPECT_FALSE(copy.SameAsCopyOf(&source));
    mem_release(reinterpret_cast<void*>(e->value));
    e->value = old;
    EXPECT_TRUE(copy.SameAsCopyOf(&source));
    ++checked;
  }
  EXPECT_GT(checked, 0);
}

// A composite value (a placement) is the same in a copy, also on the kept
// words, and a change of its bytes in place is seen.
TEST_F(PropListTest, ACopysCompositeValueIsComparedByItsBytes) {
  const int32_t s = model_prop_slot(MODEL_FORM_GUI0, PROP_TYPE_PLACEMENT);
  ASSERT_GE(s, 0);
  ASSERT_EQ(prop_value_kind(PROP_TYPE_PLACEMENT), PVK_PLACEMENT);
  ASSERT_TRUE(prop_is_stored(MODEL_FORM_GUI0, PROP_TYPE_PLACEMENT));
  PROP_LIST source(MODEL_FORM_GUI0);
  auto* placement = static_cast<uint8_t*>(mem_zalloc(4));
  placement[0] = 5;
  placement[3] = 9;
  source.Entry(s)->SetObj(placement, true, &source);
  PROP_LIST copy;
  copy.CopyFrom(&source);
  ASSERT_NE(copy.Entry(s)->GetObj(), nullptr);
  for (int round = 0; round < 3; ++round) EXPECT_TRUE(copy.SameAsCopyOf(&source)) << round;
  static_cast<uint8_t*>(copy.Entry(s)->GetObj())[3] = 8;
  EXPECT_FALSE(copy.SameAsCopyOf(&source));
  static_cast<uint8_t*>(copy.Entry(s)->GetObj())[3] = 9;
  EXPECT_TRUE(copy.SameAsCopyOf(&source));
  EXPECT_TRUE(copy.SameAsCopyOf(&source));
  placement[0] = 6;
  EXPECT_FALSE(copy.SameAsCopyOf(&source));
}
