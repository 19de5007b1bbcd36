// The property tables: invariants of the definitions, the per-type records
// and the matrix, and the flag tests.
#include "props/tables/prop_defs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "base/text/local_lib.h"
#include "settings/env_keys.h"

namespace {

// The number of properties of each model type, as the type table gives them.
constexpr int32_t TYPE_COUNTS[MODEL_TYPE_COUNT] = {
    0,  11, 1,  1,  4,  1,  55, 21, 19, 26, 21, 22, 16, 4,  45, 32, 35, 15, 49, 40, 32,
    47, 18, 29, 36, 50, 27, 37, 29, 21, 20, 12, 20, 15, 12, 15, 17, 16, 11, 24, 17, 20,
    6,  26, 21, 26, 21, 21, 22, 10, 20, 22, 12, 17, 20, 23, 18, 19, 23, 12, 26, 18, 30,
    27, 22, 36, 35, 26, 9,  20, 36, 38, 35, 34, 34, 34, 27, 52, 22, 48, 11, 16, 17};

// Returns the ids in ascending order. The scan starts at id 0, so asking for PVK_NONE finds that
// entry too.
std::vector<int32_t> ids_of_kind(uint8_t kind) {
  std::vector<int32_t> out;
  for (int32_t id = 0; id < PROP_ID_COUNT; ++id)
    if (prop_value_kind(id) == kind) out.push_back(id);
  return out;
}


}  // namespace

TEST(PropTables, EveryTypeCarriesItsCountOfPropertiesInAscendingSlots) {
  int32_t total = 0;
  for (int32_t t = 0; t < MODEL_TYPE_COUNT; ++t) {
    SCOPED_TRACE(MODEL_TYPE_NAMES[t]);
    EXPECT_EQ(model_prop_count(t), TYPE_COUNTS[t]);
    // carried does double duty: before the increment it is the zero-based slot expected for the
    // current id, and after the loop it is the type's count.
    int32_t last = -1, carried = 0;
    for (int32_t id = 0; id < PROP_ID_COUNT; ++id) {
      if (!model_has_prop(t, id)) {
        // A property the type lacks must be recognisable by both lookups, through slot -1 and a
        // null record.
        EXPECT_EQ(model_prop_slot(t, id), -1);
        EXPECT_EQ(model_prop_def(t, id), nullptr);
        continue;
      }
      // The k-th smallest id of the type stands in slot k.
      EXPECT_EQ(model_prop_slot(t, id), carried);
      EXPECT_GT(id, last);
      last = id;
      ++carried;
    }
    EXPECT_EQ(carried, TYPE_COUNTS[t]);
    total += carried;
  }
  // The types' counts add up to the number of records, so no record is left without an owner.
  EXPECT_EQ(total, MODEL_PROP_DEF_COUNT);
  // The table has one entry past the last type, which lets the records of type t be taken as the
  // range from entry t up to entry t + 1 without a special case for the last.
  EXPECT_EQ(MODEL_FIRST_REC[MODEL_TYPE_COUNT], MODEL_PROP_DEF_COUNT);
}

TEST(PropTables, RecordsAreStoredTypeAfterTypeAndTheMatrixLeadsToThem) {
  for (int32_t t = 0; t < MODEL_TYPE_COUNT; ++t)
    for (int32_t r = MODEL_FIRST_REC[t]; r < MODEL_FIRST_REC[t + 1]; ++r) {
      // Example: type 0 has no records and type 1 has 11, so records 0 to 10 belong to type 1 and
      // record 11 is the single one of type 2.
      const int32_t id = MODEL_PROP_IDS[r];
      // Compares addresses: the lookup must lead to this very record, not to one with equal
      // content.
      EXPECT_EQ(model_prop_def(t, id), &MODEL_PROP_DEFS[r]);
      // The slot in the record counts from 1, while model_prop_slot counts from 0. Record 11
      // therefore stores slot 1, and the lookup for it gives 0.
      EXPECT_EQ(MODEL_PROP_DEFS[r].slot, r - MODEL_FIRST_REC[t] + 1);
    }
}

TEST(PropTables, BoundaryTypesAndIds) {
  for (int32_t t = 0; t < MODEL_TYPE_COUNT; ++t) {
    EXPECT_EQ(model_prop_slot(t, PROP_TYPE_NONE), -1);
    EXPECT_FALSE(model_has_prop(t, PROP_TYPE_NONE));
    EXPECT_LE(model_prop_count(t), MODEL_PROP_MAX);
  }
  EXPECT_EQ(model_prop_count(MODEL_TYPE_NONE), 0);
  // The limit is tight: this form type carries exactly as many properties as the maximum allows.
  EXPECT_EQ(model_prop_count(MODEL_FORM_GUI0), MODEL_PROP_MAX);
  for (int32_t t : {MODEL_HELP_URL, MODEL_HELP_PROMPT, MODEL_HELP_TOOLTIP}) {
    EXPECT_EQ(model_prop_count(t), 1);
    EXPECT_TRUE(model_has_prop(t, PROP_TYPE_TEXT));
  }
  // Outside the tables: carried by nothing, no record, kind 0.
  for (int32_t t : {-1, MODEL_TYPE_COUNT, 1000})
    for (int32_t id : {-1, 1, PROP_ID_COUNT}) {
      // Id 1 is within the range of ids, so here the type alone must make the lookup fail.
      EXPECT_FALSE(model_has_prop(t, id));
      EXPECT_EQ(model_prop_count(t), 0);
    }
  // Negative and too large ids are turned away before the table is indexed.
  EXPECT_EQ(prop_value_kind(-5), PVK_NONE);
  EXPECT_EQ(prop_value_kind(PROP_ID_COUNT), PVK_NONE);
  EXPECT_FALSE(model_has_prop(MODEL_FORM_GUI0, PROP_ID_COUNT));
}

TEST(PropTables, ValueKindsHaveTheirCounts) {
  // A count of 0 marks a kind that exists but that no property uses at present. Adding a property
  // or changing its kind means adjusting the count here.
  const struct {
    uint8_t kind;
    std::size_t count;
  } cases[] = {{PVK_CHOICE, 42}, {PVK_TEXT, 45}, {PVK_YESNO, 114}, {PVK_SIZE, 25}, {PVK_BYTE, 15},
               {PVK_CHAR, 0},    {PVK_COUNTED_TEXT, 0}, {PVK_PAIR, 0}, {PVK_PROP_LIST, 8}, {PVK_COMP_REF, 6}};
  // The kind is an 8-bit integer, which a stream would print as a character, hence the conversion
  // in the message.
  for (const auto& c : cases) EXPECT_EQ(ids_of_kind(c.kind).size(), c.count) << int(c.kind);
  EXPECT_EQ(ids_of_kind(PVK_NONE), std::vector<int32_t>{0});
  for (int32_t id = PROP_TYPE_MODEL_GUI_INT; id <= PROP_TYPE_MODEL_HTML; ++id)
    EXPECT_EQ(prop_value_kind(id), PVK_PROP_LIST);
  // These two refer to a model object and are not nested property lists, unlike the range of
  // display models above.
  EXPECT_EQ(prop_value_kind(PROP_TYPE_MODEL), PVK_OBJ_REF);
  EXPECT_EQ(prop_value_kind(PROP_TYPE_CELL_MODEL), PVK_OBJ_REF);
  EXPECT_EQ(prop_value_kind(PROP_TYPE_TRIGGER), PVK_TRIGGER);
  EXPECT_EQ(prop_value_kind(PROP_TYPE_COM_LICENSE_KEY), PVK_TEXT);
}

TEST(PropTables, DefinitionFlagsNeverInheritedNeverStored) {
  // The sets list every exception. The comparisons below work in both directions, so an id missing
  // here fails just as an id listed by mistake does.
  const std::set<int32_t> never_inherited{0, 1, 7, 8, 25, 81, 155, 195, 218};
  const std::set<int32_t> never_stored{0, 155, 308, 309, 310};
  for (int32_t id = 0; id < PROP_ID_COUNT; ++id) {
    const PROP_DEF& d = prop_def(id);
    EXPECT_EQ((d.flags & PDF_INHERIT) == 0, never_inherited.count(id) == 1) << id;
    EXPECT_EQ((d.flags & PDF_STORED) == 0, never_stored.count(id) == 1) << id;
    // No definition may use this flag bit.
    EXPECT_EQ(d.flags & 0x80, 0) << id;
    EXPECT_EQ(d.help, 0) << id;
    if (d.kind == PVK_YESNO) {
      // All yes/no properties share one pair of choices, so their count and text number are fixed.
      EXPECT_EQ(d.choice_count, 2) << id;
      EXPECT_EQ(d.choice_text, 235) << id;
    }
  }
  for (int32_t t = 0; t < MODEL_TYPE_COUNT; ++t) {
    // Holds for every type: a record has no means here to make the model property inheritable or
    // to have the ids in never_stored stored.
    EXPECT_FALSE(prop_inheritable(t, PROP_TYPE_MODEL));
    for (int32_t id : never_stored) EXPECT_FALSE(prop_is_stored(t, id));
  }
}

TEST(PropTables, FieldSourcesOfDefinitionsAndOverrides) {
  std::vector<std::pair<int32_t, int32_t>> rows;
  for (int32_t id = 0; id < PROP_ID_COUNT; ++id)
    if (prop_def(id).field_source) rows.push_back({id, prop_def(id).field_source});
  // Pairs of property id and source id. Most name themselves; 45 takes its value from 98 and 82
  // from 157, the picture.
  const std::vector<std::pair<int32_t, int32_t>> want{{45, 98}, {54, 54}, {56, 56}, {57, 57}, {58, 58},
                                                      {59, 59}, {82, 157}, {83, 83}, {98, 98}};
  EXPECT_EQ(rows, want);
  int overrides = 0;
  // Each comparison adds 0 or 1, so the sum is the number of records with a source of their own.
  for (int32_t r = 0; r < MODEL_PROP_DEF_COUNT; ++r) overrides += MODEL_PROP_DEFS[r].field_source != 0;
  EXPECT_EQ(overrides, 7);
  // These four types and the three ActiveX properties below make up the seven overrides counted
  // above.
  for (int32_t t : {18, 32, 37, 43}) EXPECT_EQ(prop_field_source(t, PROP_TYPE_HORIZONTAL_ALIGNMENT), 65);
  // The same property without an override, and without a source in its definition, gives 0.
  EXPECT_EQ(prop_field_source(MODEL_CTRL_GUI0_RADIO, PROP_TYPE_HORIZONTAL_ALIGNMENT), 0);
  for (int32_t id : {280, 282, 291}) EXPECT_EQ(prop_field_source(MODEL_CTRL_GUI0_ACTIVEX, id), id);
  // Comes from the definition, not from an override: it is the pair 82 to 157 in the list above.
  EXPECT_EQ(prop_field_source(MODEL_CTRL_GUI0_EDIT, PROP_TYPE_FORMAT), PROP_TYPE_PICTURE);
}

TEST(PropTables, RecordCountsOfTheNamedOverrides) {
  int restricted = 0, second = 0, descriptors = 0;
  for (int32_t r = 0; r < MODEL_PROP_DEF_COUNT; ++r) {
    const MODEL_PROP_DEF& d = MODEL_PROP_DEFS[r];
    restricted += d.restricted;
    second += d.flags2 != 0;
    descriptors += d.edit_desc != nullptr;
    // A record is restricted exactly when it lists allowed values; neither a restriction with an
    // empty list nor a list without the restriction may occur.
    EXPECT_EQ(d.restricted ? d.allowed_count > 0 : d.allowed_count == 0, true);
    EXPECT_LE(d.allowed_count, 7);
  }
  EXPECT_EQ(restricted, 77);
  EXPECT_EQ(second, 17);
  EXPECT_EQ(descriptors, 10);
  const MODEL_PROP_DEF* blob = model_prop_def(MODEL_FLD_TYPE_BLOB, PROP_TYPE_MODEL_GUI_INT);
  ASSERT_NE(blob, nullptr);
  // Only the first allowed_count entries of the array count, so the comparison is cut off there.
  EXPECT_EQ(std::vector<int>(blob->allowed, blob->allowed + blob->allowed_count), (std::vector<int>{9, 10, 11}));
  EXPECT_STREQ(prop_format_desc(MODEL_FIELD, PROP_TYPE_RANGE), "S255");
  // The string comparison accepts a null pointer only if both sides are null, so this asks for no
  // descriptor at all. The same property has one for MODEL_FIELD, which shows that the answer
  // depends on the type.
  EXPECT_STREQ(prop_format_desc(MODEL_CTRL_GUI0_EDIT, PROP_TYPE_RANGE), nullptr);
  EXPECT_STREQ(prop_format_desc(MODEL_CTRL_GUI0_EDIT, PROP_TYPE_LEFT), "FU5.3");
}

TEST(PropTables, PositionAndSizeOfControlsInheritOnlyForActiveX) {
  for (int32_t t = 14; t < MODEL_TYPE_COUNT; ++t) {
    // Leaves out the block of field types that ends with MODEL_FIELD at 77.
    if (t >= 70 && t <= 77) continue;
    for (int32_t id : {PROP_TYPE_LEFT, PROP_TYPE_TOP, PROP_TYPE_WIDTH, PROP_TYPE_HEIGHT}) {
      if (model_has_prop(t, id)) {
        // One comparison covers both sides: true is demanded for ActiveX and false for all other
        // types that carry the property.
        EXPECT_EQ(prop_inheritable(t, id), t == MODEL_CTRL_GUI0_ACTIVEX) << t << " " << id;
      }
    }
  }
  for (int32_t t = MODEL_FORM_GUI0; t <= MODEL_FORM_MERGE; ++t) EXPECT_FALSE(prop_inheritable(t, PROP_TYPE_NAME));
  // The counterpart to the loop above: the name isn't inherited by forms, but it is by this
  // control.
  EXPECT_TRUE(prop_inheritable(MODEL_CTRL_GUI0_EDIT, PROP_TYPE_NAME));
}

TEST(PropTables, FlagTestsCombineDefinitionAndRecord) {
  // Expression-capable: definition 0x01 without the record's 0x02.
  EXPECT_TRUE(prop_expr_capable(MODEL_CTRL_GUI0_EDIT, PROP_TYPE_LEFT));
  // The definition is the same as for the edit control above, so it is the record of this form
  // type that takes the ability away.
  EXPECT_FALSE(prop_expr_capable(MODEL_FORM_GUI1, PROP_TYPE_LEFT));
  EXPECT_FALSE(prop_expr_capable(MODEL_CTRL_GUI0_EDIT, PROP_TYPE_HELP_SCR));
  EXPECT_FALSE(prop_expr_capable(MODEL_CTRL_GUI0_EDIT, PROP_TYPE_MODEL));
  // Stored: the left and top of a text form are not packed.
  EXPECT_FALSE(prop_is_stored(MODEL_FORM_TEXT, PROP_TYPE_LEFT));
  EXPECT_TRUE(prop_is_stored(MODEL_FORM_GUI0, PROP_TYPE_LEFT));
  EXPECT_FALSE(prop_is_stored(MODEL_FORM_GUI0, PROP_TYPE_WINDOW_TYPE));
  // To client: the name of forms and most controls is not sent.
  EXPECT_FALSE(prop_to_client(MODEL_FORM_GUI0, PROP_TYPE_NAME));
  EXPECT_TRUE(prop_to_client(MODEL_CTRL_BROWSER_EDIT, PROP_TYPE_NAME));
  // Kind marks: 0x01 cancels for visible of browser types.
  EXPECT_TRUE(prop_has_kind(MODEL_FORM_GUI0, PROP_TYPE_VISIBLE));
  // Definition and record both bear the mark here, and two marks cancel each other instead of
  // adding up.
  EXPECT_FALSE(prop_has_kind(MODEL_CTRL_BROWSER_EDIT, PROP_TYPE_VISIBLE));
  EXPECT_FALSE(prop_has_kind(MODEL_CTRL_GUI0_EDIT, PROP_TYPE_NONE));
}

TEST(PropTables, VisibilityByLanguageAndToolkit) {
  // Language and toolkit are passed in, so these cases don't depend on global state. The first
  // property is decided by the language: 'J' shows it with or without the toolkit. The second is
  // decided by the toolkit, which also brings back the left position hidden for MODEL_FORM_GUI1.
  const struct {
    int32_t type, id;
    char language;
    bool toolkit, shown;
  } cases[] = {
      {MODEL_CTRL_TEXT_STATIC, PROP_TYPE_STYLE_3D_TEMP, 'E', false, false},
      {MODEL_CTRL_TEXT_STATIC, PROP_TYPE_STYLE_3D_TEMP, 'E', true, false},
      {MODEL_CTRL_TEXT_STATIC, PROP_TYPE_STYLE_3D_TEMP, 'J', true, true},
      {MODEL_CTRL_TEXT_STATIC, PROP_TYPE_STYLE_3D_TEMP, 'J', false, true},
      {MODEL_CTRL_GUI0_EDIT, PROP_TYPE_NAME_DIT_TK, 'E', false, false},  // code 2
      {MODEL_CTRL_GUI0_EDIT, PROP_TYPE_NAME_DIT_TK, 'E', true, true},
      {MODEL_CTRL_GUI0_EDIT, PROP_TYPE_VISUAL, 'E', true, false},        // code 0
      {MODEL_FORM_GUI1, PROP_TYPE_LEFT, 'E', false, false},              // hidden for the type
      {MODEL_FORM_GUI1, PROP_TYPE_LEFT, 'E', true, true},
      {MODEL_FORM_GUI0, PROP_TYPE_LEFT, 'E', false, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(prop_shown_with(c.type, c.id, c.language, c.toolkit), c.shown) << c.type << " " << c.id << c.language;
  // prop_shown takes both conditions from global state. There is no fixture here, so the test sets
  // them itself; the results must then equal the first and last rows above.
  env_globals().enable_new_toolkit = 0;
  local_language_letter_set('E');
  EXPECT_FALSE(prop_shown(MODEL_CTRL_TEXT_STATIC, PROP_TYPE_STYLE_3D_TEMP));
  EXPECT_TRUE(prop_shown(MODEL_FORM_GUI0, PROP_TYPE_LEFT));
}

TEST(PropTables, NamesAreInIdAndTypeOrder) {
  // The literal numbers tie each name to its position. Together with the constants checked below,
  // they make an entry inserted in the names or the enumeration alone show up.
  EXPECT_STREQ(PROP_TYPE_NAMES[157], "PROP_TYPE_PICTURE");
  EXPECT_STREQ(PROP_TYPE_NAMES[310], "PROP_TYPE__V10STYLE");
  EXPECT_STREQ(MODEL_TYPE_NAMES[77], "MODEL_FIELD");
  EXPECT_STREQ(MODEL_TYPE_NAMES[82], "MODEL_CTRL_GUI0_ACTIVEX");
  EXPECT_EQ(PROP_TYPE_PICTURE, 157);
  EXPECT_EQ(MODEL_FIELD, 77);
  // Searching backwards from position 0 can match only at the start, so this tests the prefix.
  for (int32_t t = 0; t < MODEL_TYPE_COUNT; ++t) EXPECT_EQ(std::string(MODEL_TYPE_NAMES[t]).rfind("MODEL_", 0), 0u);
}
