// Models, the models block of a repository and the built-in default store.
#include "props/model/model.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "base/text/local_lib.h"
#include "props/tables/prop_defaults.h"
#include "settings/env_keys.h"
#include "support/props_rt_rig.h"

namespace {

// Tests the built-in default lists, single models and the vector of models that a repository
// holds. The default store hands out shared lists by type and model number, and rebuilding it with
// environment keys changes what those lists contain. Models are looked up by position, id or name,
// written to a packed block and read back, with damaged blocks refused. The store is global, so
// each test starts from a rebuild without keys and ends with a release.
class ModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    local_language_letter_set('E');
    model_defaults().rebuild(nullptr);
  }
  void TearDown() override { model_defaults().release(); }
  PROPS_RT_RIG rig_;
};

// write gets no length, so the buffer must be sized from packed_size beforehand.
std::vector<uint8_t> write_model(const MODEL& m) {
  std::vector<uint8_t> b(static_cast<std::size_t>(m.packed_size()));
  m.write(b.data());
  return b;
}

}  // namespace

TEST_F(ModelTest, DefaultListsByNumber) {
  for (int32_t t : {0, 6, 18, 77, 82}) {
    PROP_LIST* l = model_defaults().list(t, 1000);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->ModelType(), t);
    EXPECT_TRUE(l->IsDefault());
    // Asking again gives the same pointer: the store keeps one list per type, and callers share
    // it.
    EXPECT_EQ(model_defaults().list(t, 1000), l);
  }
  // A field type number such as 1002 overrides the type asked for, so an edit control still gets
  // the numeric field model.
  PROP_LIST* numeric = model_defaults().list(MODEL_CTRL_GUI0_EDIT, 1002);
  EXPECT_EQ(numeric->ModelType(), MODEL_FIELD);
  EXPECT_EQ(numeric->PropById(PROP_TYPE_ATTRIBUTE)->GetChar(), 'N');
  EXPECT_EQ(model_defaults().list(MODEL_FIELD, 1002), numeric);
  // A negative type falls back to the list of type 0.
  EXPECT_EQ(model_defaults().list(-4, 1000), model_defaults().list(0, 1000));
  EXPECT_EQ(model_number_type(1000), MODEL_TYPE_NONE);
  EXPECT_EQ(model_number_type(1003), MODEL_FIELD);
}

TEST_F(ModelTest, FieldTypeModelIsTheSameListOnEveryThread) {
  // SetUp has already rebuilt the store, so it is emptied here to let the first requests come from
  // the threads together.
  model_defaults().release();
  // Holds the threads back until all are created, so that their requests overlap as much as
  // possible.
  std::atomic<bool> go{false};
  std::vector<PROP_LIST*> seen(8, nullptr);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      while (!go.load()) std::this_thread::yield();
      // Each thread writes only its own slot, and the slots are read after the joins, so the
      // vector needs no lock.
      seen[static_cast<std::size_t>(i)] = model_defaults().list(MODEL_FIELD, 1003);
    });
  go = true;
  for (auto& t : threads) t.join();
  for (PROP_LIST* l : seen) EXPECT_EQ(l, seen[0]);
  EXPECT_EQ(seen[0]->PropById(PROP_TYPE_ATTRIBUTE)->GetChar(), 'M');
}

TEST_F(ModelTest, EnvironmentDefaultsOfTheFieldTypeModels) {
  ENV_KEYS keys{};
  keys.default_date = -1;
  char alpha[] = "<null>", date[] = "--/--";
  keys.null_display[0] = alpha;
  model_defaults().rebuild(&keys);
  EXPECT_STREQ(model_defaults().list(MODEL_FIELD, 1001)->PropById(PROP_TYPE_NULL_DISPLAY)->GetStr(), "<null>");
  EXPECT_STREQ(model_defaults().list(MODEL_FIELD, 1002)->PropById(PROP_TYPE_NULL_DISPLAY)->GetStr(), "");
  // Looks the list up on every call, so that the date is read from the store as it stands after
  // the latest rebuild.
  auto date_default = [] {
    const auto* v = static_cast<const PROP_VALUE*>(
        model_defaults().list(MODEL_FIELD, 1005)->PropById(PROP_TYPE_DEFAULT_VALUE)->GetValue());
    return num_short_value(v->value.number);
  };
  EXPECT_EQ(date_default(), PROP_DEFAULT_DAY_1901);  // DefaultDate -1: untouched

  keys.default_date = 730000;
  // The index does not follow the model numbers: slot 0 goes to model 1001, but slot 3 goes to
  // 1005.
  keys.null_display[3] = date;
  model_defaults().rebuild(&keys);
  EXPECT_EQ(date_default(), 730000);
  EXPECT_STREQ(model_defaults().list(MODEL_FIELD, 1005)->PropById(PROP_TYPE_NULL_DISPLAY)->GetStr(), "--/--");
  // The prototype records mirror their field type models.
  FLD_DEF* d = model_defaults().prototype('D');
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->attribute, 'D');
  EXPECT_STREQ(d->null_display, "--/--");
  EXPECT_EQ(model_defaults().prototype('O')->attribute, 'O');
  // A letter that names no field type gives null, so callers must check before use.
  EXPECT_EQ(model_defaults().prototype('Q'), nullptr);
}

TEST_F(ModelTest, ModelsOfARepositoryByPositionIdAndName) {
  MODEL_VEC models;
  // The ids are deliberately out of order, so that a position cannot be mistaken for an id.
  for (int32_t id : {4, 9, 2}) {
    MODEL* m = models.append();
    m->set_id(id);
    char name[8];
    std::snprintf(name, sizeof name, "m%d", static_cast<int>(id));
    m->set_lookup_name(name);
  }
  // Positions count from 1 and 0 means none: position 2 holds id 9, while 0 and 4 lie outside the
  // three models.
  EXPECT_EQ(models_isn_at(models, 0), 0);
  EXPECT_EQ(models_isn_at(models, 2), 9);
  EXPECT_EQ(models_isn_at(models, 4), 0);
  EXPECT_EQ(models_pos_of(models, 0), 0);
  EXPECT_EQ(models_pos_of(models, 2), 3);
  EXPECT_EQ(models_pos_of(models, 7), 0);
  EXPECT_EQ(models_isn_by_name(models, ""), 0);
  EXPECT_EQ(models_isn_by_name(models, nullptr), 0);
  // Names must match exactly, including case and trailing blanks. Empty and null names find
  // nothing.
  EXPECT_EQ(models_isn_by_name(models, "m9"), 9);
  EXPECT_EQ(models_isn_by_name(models, "M9"), 0);
  EXPECT_EQ(models_isn_by_name(models, "m9 "), 0);
  MODEL* values[3];
  const int32_t items[3] = {2, 5, 4};
  // The items are ids, and the result keeps their order: 2 is the third model, 5 is missing and
  // gives null, 4 is the first.
  models_list_get(models, items, values, 3);
  EXPECT_EQ(values[0], models.data() + 2);
  EXPECT_EQ(values[1], nullptr);
  EXPECT_EQ(values[2], models.data());
  // Without items the models come in their stored order.
  models_list_get(models, nullptr, values, 3);
  EXPECT_EQ(values[1], models.data() + 1);
}

TEST_F(ModelTest, ModelsBlockRoundTrip) {
  MODEL_VEC models;
  for (int i = 0; i < 3; ++i) {
    MODEL* m = models.append();
    m->set_id(10 + i);
    m->set_name("Display name that is longer than thirty-one characters");
    // Only the middle model gets this name and the edit type, so a mix-up between neighbours would
    // be noticed.
    m->set_lookup_name(i == 1 ? "edit" : "other");
    m->set_folder(i);
    m->set_extra(-7);
    m->props()->SetModelType(i == 1 ? MODEL_CTRL_GUI0_EDIT : MODEL_FORM_GUI0, false, PROP_MODE_DEFAULT);
    m->props()->PropById(PROP_TYPE_FONT)->SetInt(20 + i, m->props());
  }
  std::vector<uint8_t> block(static_cast<std::size_t>(models_size(models)));
  models_block_write(models, block.data());
  // The block is just the models one after another, with no header or padding.
  ASSERT_EQ(block.size(), static_cast<std::size_t>(models[0].packed_size() + models[1].packed_size() +
                                                    models[2].packed_size()));
  // The id starts the record, low byte first. The name follows at offset 4, cut to 31 characters,
  // so its terminator sits at 4 + 31 = 35.
  EXPECT_EQ(block[0], 10);
  EXPECT_EQ(std::memcmp(block.data() + 4, "Display name that is longer tha", 31), 0);
  EXPECT_EQ(block[35], 0);

  MODEL_VEC back;
  // The return value is the number of bytes consumed, here the whole block.
  ASSERT_EQ(models_block_read(back, block.data(), block.size(), 3), static_cast<int32_t>(block.size()));
  ASSERT_EQ(back.count(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(back[i].id(), 10 + i);
    EXPECT_STREQ(back[i].display_name(), models[i].display_name());
    EXPECT_STREQ(back[i].name(), models[i].name());
    EXPECT_EQ(back[i].folder(), i);
    EXPECT_EQ(back[i].extra(), -7);
    EXPECT_TRUE(back[i].props()->Equals(models[i].props()));
    EXPECT_TRUE(back[i].props()->IsModel());
  }
  EXPECT_EQ(models_isn_by_name(back, "edit"), 11);
  // Damaged: shorter than its models, or more models than it can hold.
  EXPECT_EQ(models_block_read(back, block.data(), block.size() - 1, 3), -1);
  EXPECT_EQ(back.count(), 2u);
  EXPECT_EQ(models_block_read(back, block.data(), block.size(), 100), -1);
  // A count of 0 is valid: it consumes nothing and empties the vector.
  EXPECT_EQ(models_block_read(back, block.data(), block.size(), 0), 0);
  EXPECT_EQ(back.count(), 0u);
}

TEST_F(ModelTest, FieldModelStoredWithoutLengthTakesItsPicturesLength) {
  MODEL m;
  m.props()->SetModelType(MODEL_FIELD, false, PROP_MODE_DEFAULT);
  fld_list_set_model_number(m.props(), 1001);
  m.props()->PropById(PROP_TYPE_PICTURE)->SetStr("X15", m.props());
  // The length is zeroed after the picture is set, so the stored model has a picture but no
  // length.
  m.props()->PropById(PROP_TYPE_LENGTH)->SetInt(0, m.props());
  std::vector<uint8_t> b = write_model(m);
  MODEL back;
  ASSERT_EQ(back.read(b.data(), b.size()), static_cast<int32_t>(b.size()));
  // Reading fills in the missing length from the picture: "X15" gives 15.
  EXPECT_EQ(back.props()->PropById(PROP_TYPE_LENGTH, true)->GetWord(), 15u);
  EXPECT_EQ(back.get_attribute(), 'A');
  EXPECT_EQ(back.class_letter(), 'B');
  EXPECT_EQ(back.read(b.data(), 10), -1);
}

TEST_F(ModelTest, ClassLettersByModelType) {
  // A letter of 0 means that the type has no class. Several types can share a letter, as 79, 18
  // and 82 share 'D'.
  const struct {
    int32_t type;
    char letter;
  } cases[] = {{1, 'A'}, {3, 0},    {77, 'B'}, {62, 'C'}, {10, 'C'}, {79, 'D'}, {18, 'D'}, {32, 'E'},
               {37, 'F'}, {58, 'G'}, {56, 0},  {59, 'H'}, {12, 'I'}, {13, 0},   {70, 0},   {82, 'D'}};
  for (const auto& c : cases) {
    MODEL m;
    m.props()->SetModelType(c.type, false, PROP_MODE_DEFAULT);
    EXPECT_EQ(m.class_letter(), c.letter) << c.type;
  }
}

TEST_F(ModelTest, RelocationResetsEmptySourceTables) {
  // Relocated by the repository from application 1, which is not open: the
  // table names no object of no component, and the list's table is reset,
  // whether it was empty or named a file there.
  for (const COMP_REF stored : {COMP_REF{0, 2}, COMP_REF{4, 2}}) {
    MODEL m;
    m.props()->SetModelType(MODEL_CTRL_GUI0_LISTBOX, false, PROP_MODE_DEFAULT);
    PROP_LIST* l = m.props();
    auto* st = static_cast<COMP_REF*>(mem_zalloc(sizeof(COMP_REF)));
    *st = stored;
    // The list keeps this very pointer, which is why the checks below can read the relocated
    // reference through st.
    l->PropById(PROP_TYPE_SOURCE_TABLE)->SetObj(st, true, l);
    // The display field belongs to the source table, so it must fall back to 0 when the table is
    // reset.
    l->SetDisplayField(5);
    // Both {0, 2} and {4, 2} must end as object 0 of COMP_NONE, changed in place.
    m.relocate(1, 0, false, true);
    EXPECT_EQ(l->GetDisplayField(), 0) << stored.obj;
    EXPECT_EQ(st->obj, 0) << stored.obj;
    EXPECT_EQ(st->comp, COMP_NONE) << stored.obj;
  }
}
