// Field definition records: initialisation, the mirror of their field
// properties, derived sizes, names, their stored forms, display models,
// storage re-selection and naming of a data source's fields.
#include "props/field/fld_def.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/text/local_lib.h"
#include "base/value/picture.h"
#include "fm/def/stor_conv.h"
#include "props/list/prop_list.h"
#include "props/model/model.h"
#include "support/props_rt_rig.h"

namespace {

class FldDefTest : public ::testing::Test {
 protected:
  // The rig is a member, so it exists before this runs and outlives TearDown. Records declared in
  // a test body are freed before TearDown releases the model defaults.
  void SetUp() override {
    local_language_letter_set('E');
    model_defaults().rebuild(nullptr);
  }
  void TearDown() override { model_defaults().release(); }

  // Ties a record's life to the scope of a test. The property list keeps the address of f as its
  // owner, so an instance has to stay where it was built.
  struct FIELD {
    FLD_DEF f{};
    explicit FIELD(char attribute) { fld_def_init(&f, attribute); }
    ~FIELD() { fld_def_free(&f); }
    PROP_LIST* l() { return f.props; }
    // The setters called on the returned entry also take the list, since it is through the list's
    // owner that a new value reaches the record's member.
    PROP_ENTRY* own(int32_t id) { return f.props->PropById(id, false); }
  };

  PROPS_RT_RIG rig_;
};

using BYTES = std::vector<uint8_t>;

// Writes the low n bytes of v, lowest byte first: 1002 in four bytes becomes EA 03 00 00.
void put(BYTES& b, uint32_t v, int n) {
  for (int i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void put_text(BYTES& b, const char* t) {
  // The terminating zero is part of the stored form, so "COL" takes four bytes.
  b.insert(b.end(), t, t + std::strlen(t));
  b.push_back(0);
}

}  // namespace

TEST_F(FldDefTest, AttributeTables) {
  // L, V and X share model number 1007 with O but have no type of their own and give 0. Letters
  // outside the table fall back to number 1000. The base letter groups storage kinds: M counts as
  // A, while D and T count as N.
  const struct {
    char attribute;
    int32_t type, number;
    char base;
  } cases[] = {{'A', 70, 1001, 'A'}, {'N', 71, 1002, 'N'}, {'M', 72, 1003, 'A'}, {'B', 73, 1004, 'B'},
               {'D', 74, 1005, 'N'}, {'T', 75, 1006, 'N'}, {'O', 76, 1007, 'O'}, {'L', 0, 1007, 'L'},
               {'V', 0, 1007, 'V'},  {'X', 0, 1007, 'X'},  {'Q', 0, 1000, 'Q'}, {0, 0, 1000, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(fld_type_of_attr(c.attribute), c.type) << c.attribute;
    EXPECT_EQ(fld_attr_model_number(c.attribute), c.number) << c.attribute;
    EXPECT_EQ(attr_base_letter(c.attribute), c.base) << c.attribute;
  }
}

TEST_F(FldDefTest, NumericRecordMirrorsItsDefaultsAndFollowsSetters) {
  FIELD n('N');
  EXPECT_EQ(n.l()->ModelType(), MODEL_FIELD);
  // Mirroring is what the rest of this test relies on: a setter called on a property entry changes
  // the matching member of the record at once, with no separate synchronisation.
  EXPECT_TRUE(n.l()->MirrorsOwner());
  EXPECT_EQ(n.l()->Owner(), &n.f);
  EXPECT_EQ(n.f.attribute, 'N');
  EXPECT_EQ(n.f.modifiable, 1);
  EXPECT_EQ(n.f.translation, 1);
  EXPECT_EQ(n.f.diff_update, 'A');
  EXPECT_EQ(n.f.field_style, 1);
  ASSERT_NE(n.f.picture, nullptr);
  EXPECT_STREQ(n.f.picture, "");
  ASSERT_NE(n.f.null_value, nullptr);
  EXPECT_EQ(n.f.null_value->kind, PROP_VALUE_NUMBER);
  ASSERT_NE(n.f.default_value, nullptr);
  // These texts exist even when nothing was set, so code that reads them from a fresh record finds
  // a string and not null.
  for (char* t : {n.f.null_display, n.f.db_default_value, n.f.db_info, n.f.db_name, n.f.db_type, n.f.user_type})
    ASSERT_NE(t, nullptr);
  n.own(PROP_TYPE_LENGTH)->SetInt(12, n.l());
  EXPECT_EQ(n.f.length, 12);
  n.own(PROP_TYPE_PICTURE)->SetStr("N5.2", n.l());
  EXPECT_STREQ(n.f.picture, "N5.2");
  n.own(PROP_TYPE_DB_NAME)->SetStr("AMOUNT", n.l());
  EXPECT_STREQ(n.f.db_column_name(), "AMOUNT");
  // Switched to inherited, the member holds the released entry's value.
  n.own(PROP_TYPE_DB_NAME)->SetInherited(true, n.l());
  EXPECT_STREQ(n.f.db_name, "");
  // A full synchronisation must agree with what the single setter did: it must not bring "AMOUNT"
  // back while the entry is inherited.
  fld_def_sync_props(&n.f, nullptr);
  EXPECT_STREQ(n.f.db_name, "");
}

TEST_F(FldDefTest, AttributeOutsideTheTableTakesTheTypeDefaults) {
  FIELD q('Q');
  // An unknown letter still yields a usable record, but under number 1000, whose defaults leave
  // the attribute and the modifiable flag at 0.
  EXPECT_EQ(q.l()->ModelRef()->number, 1000);
  EXPECT_EQ(q.f.attribute, 0);
  EXPECT_EQ(q.f.modifiable, 0);
}

TEST_F(FldDefTest, ValueSizeByStorageClass) {
  FIELD d('D'), b('B'), a('A'), m('M');
  a.own(PROP_TYPE_LENGTH)->SetInt(30, a.l());
  m.own(PROP_TYPE_LENGTH)->SetInt(500, m.l());
  // The date and the B field have fixed sizes of 20 and 1 with no length set here, while A and M
  // report the length property they were given.
  EXPECT_EQ(fld_def_value_size(&d.f), 20);
  EXPECT_EQ(fld_def_value_size(&b.f), 1);
  EXPECT_EQ(fld_def_value_size(&a.f), 30);
  EXPECT_EQ(fld_def_value_size(&m.f), 500);
  FIELD o('O');
  EXPECT_TRUE(fld_def_is_blob(&o.f));
  EXPECT_FALSE(fld_def_is_blob(&a.f));
}

TEST_F(FldDefTest, SizesFromThePicture) {
  PICTURE pic;
  FIELD n('N');
  // An inherited picture must not turn the sizes into values of the field's own, so whole, dec and
  // negative stay inherited after the call.
  fld_props_from_picture(&pic, n.l(), false);  // the picture is inherited
  for (int32_t id : {PROP_TYPE_WHOLE, PROP_TYPE_DEC, PROP_TYPE_NEGATIVE}) EXPECT_TRUE(n.own(id)->IsInherited());
  // Once the field has a picture of its own, the sizes are taken from it: "N7.3" gives 7 whole
  // digits, 3 decimals and the negative flag.
  n.own(PROP_TYPE_PICTURE)->SetStr("N7.3", n.l());
  fld_props_from_picture(&pic, n.l(), false);
  EXPECT_EQ(n.f.whole, 7);
  EXPECT_EQ(n.f.dec, 3);
  EXPECT_EQ(n.f.negative, 1);
  FIELD o('O');
  o.own(PROP_TYPE_LENGTH)->SetInt(3, o.l());
  // A BLOB needs no PICTURE to work with, so null is accepted here. Its size does not come from a
  // picture, and the length of 3 set above is replaced by 24.
  fld_props_from_picture(nullptr, o.l(), false);
  EXPECT_EQ(o.f.length, 24);
  FIELD a('A');
  a.own(PROP_TYPE_PICTURE)->SetStr("U18", a.l());
  fld_props_from_picture(&pic, a.l(), true);
  EXPECT_EQ(a.f.length, 18);
  EXPECT_EQ(a.f.flip, 0);
  FIELD d('D');
  d.own(PROP_TYPE_LENGTH)->SetInt(4, d.l());
  fld_props_from_picture(&pic, d.l(), false);
  EXPECT_EQ(d.f.length, 4);  // dates keep their size properties
}

TEST_F(FldDefTest, TimePartOfADateTimeColumnKeepsItsDatabaseMembers) {
  FIELD t('T');
  // The leading word and the part-of-datetime property together protect the database members.
  // Clearing the word alone, further down, is enough to end the protection.
  t.f.lead = 1;
  t.own(PROP_TYPE_PART_OF_DATETIME)->SetInt(1, t.l());
  // Written straight into the member, so the list does not know of it and the two can be told
  // apart after synchronisation.
  prop_text_replace(&t.f.db_name, "kept");
  // With no owner the setters below change the list alone. The record catches up in
  // fld_def_sync_props, which also makes it the owner again.
  t.l()->SetOwner(nullptr);
  t.own(PROP_TYPE_DB_NAME)->SetStr("other", t.l());
  t.own(PROP_TYPE_LENGTH)->SetInt(8, t.l());
  fld_def_sync_props(&t.f, nullptr);
  EXPECT_EQ(t.l()->Owner(), &t.f);
  EXPECT_STREQ(t.f.db_name, "kept");
  EXPECT_EQ(t.f.length, 8);
  // Without the leading word the members follow the list.
  t.f.lead = 0;
  fld_def_sync_props(&t.f, nullptr);
  EXPECT_STREQ(t.f.db_name, "other");
  // A second record receives the database members.
  FIELD second('A');
  // The second record gets the database name but not the length of 8, and the list stays with the
  // first record as its owner.
  fld_def_sync_props(&t.f, &second.f);
  EXPECT_STREQ(second.f.db_name, "other");
  EXPECT_EQ(second.f.length, 0);
  EXPECT_EQ(t.l()->Owner(), &t.f);
  // Null for both records must simply return.
  fld_def_sync_props(nullptr, nullptr);
}

TEST_F(FldDefTest, DatabaseAttributeBlock) {
  // Builds the block in the order in which the reader consumes it. The layout depends on the
  // leading model number, so a field added here has to keep its place and width for both kinds.
  auto block = [](uint32_t number) {
    BYTES b;
    put(b, number, 4);
    put(b, 2, 2);   // database definition
    put(b, 5, 1);   // storage
    put(b, 10, 4);  // length
    // Numeric blocks alone carry the decimals, the whole digits and the negative flag: 1 + 1 + 4
    // bytes, the 6 by which the two blocks differ in size below.
    if (number == 1002) {
      put(b, 2, 1);
      put(b, 8, 1);
      put(b, 1, 4);
    }
    put(b, 1, 4);  // modifiable
    put(b, 1, 4);  // allow null
    put_text(b, "COL");
    put_text(b, "NUMBER");
    put_text(b, "");
    put_text(b, "N8.2");
    put_text(b, "0-99");
    put(b, 1, 4);
    put_text(b, "0");
    put_text(b, "info");
    put(b, 2, 2);
    b.insert(b.end(), {'4', '2', 0});
    put(b, 3, 2);  // translation
    return b;
  };
  // Starts as A on purpose: the model number in the block decides the attribute, and reading must
  // turn the record into N.
  FIELD n('A');
  const BYTES nb = block(1002);
  // Success returns the number of bytes consumed, so a caller can go on behind the block. A result
  // equal to the block size shows that nothing was left over or read twice.
  ASSERT_EQ(fld_db_attr_read(&n.f, nb.data(), nb.size()), static_cast<int32_t>(nb.size()));
  EXPECT_EQ(n.f.attribute, 'N');
  EXPECT_EQ(n.f.database_definition, 2);
  EXPECT_EQ(n.f.storage, 5);
  EXPECT_EQ(n.f.length, 10);
  EXPECT_EQ(n.f.dec, 2);
  EXPECT_EQ(n.f.whole, 8);
  EXPECT_EQ(n.f.negative, 1);
  EXPECT_EQ(n.f.allow_null, 1);
  EXPECT_STREQ(n.f.db_name, "COL");
  EXPECT_STREQ(n.f.db_type, "NUMBER");
  EXPECT_STREQ(n.f.picture, "N8.2");
  EXPECT_EQ(n.f.default_null, 1);
  EXPECT_STREQ(n.f.db_info, "info");
  EXPECT_EQ(n.f.translation, 3);
  ASSERT_NE(n.f.default_value, nullptr);
  EXPECT_EQ(n.f.default_value->kind, PROP_VALUE_NUMBER);

  FIELD a('A');
  const BYTES ab = block(1001);
  EXPECT_EQ(ab.size() + 6, nb.size());
  ASSERT_EQ(fld_db_attr_read(&a.f, ab.data(), ab.size()), static_cast<int32_t>(ab.size()));
  EXPECT_EQ(a.f.attribute, 'A');
  ASSERT_NE(a.f.default_value, nullptr);
  // The same stored "42" becomes a number for an N field and stays text for an A field.
  EXPECT_EQ(a.f.default_value->kind, PROP_VALUE_TEXT);
  EXPECT_STREQ(a.f.default_value->value.text, "42");
  // Short blocks fail; the fields that fitted stay set.
  for (std::size_t cut : {std::size_t{0}, std::size_t{3}, std::size_t{20}, ab.size() - 1}) {
    FIELD c('A');
    EXPECT_EQ(fld_db_attr_read(&c.f, ab.data(), cut), -1) << cut;
  }
  FIELD c('B');
  // Eleven bytes reach exactly to the end of the length: 4 for the number, 2 for the definition, 1
  // for the storage and 4 for the length. The storage is therefore set although the call fails.
  EXPECT_EQ(fld_db_attr_read(&c.f, ab.data(), 11), -1);
  EXPECT_EQ(c.f.storage, 5);
}

TEST_F(FldDefTest, ControlFileRecordRoundTrip) {
  FIELD a('A');
  fld_def_set_name(&a.f, "CUSTOMER   ");
  a.f.lead = 0x01020304;
  a.f.word1 = -1;
  a.f.word2 = 77;
  a.own(PROP_TYPE_LENGTH)->SetInt(40, a.l());
  a.own(PROP_TYPE_DB_NAME)->SetStr("CUST", a.l());
  // fld_def_write is given no buffer size, so the caller has to allocate what fld_def_packed_size
  // reports before writing.
  BYTES b(static_cast<std::size_t>(fld_def_packed_size(&a.f)));
  EXPECT_EQ(b.size(), static_cast<std::size_t>(FLD_RECORD_FIXED + a.l()->PackSize()));
  fld_def_write(&a.f, b.data());
  // The leading word is stored lowest byte first, so 0x01020304 starts with 04. The name follows
  // at offset 4, without its trailing blanks and padded with at least one zero.
  EXPECT_EQ(b[0], 0x04);
  EXPECT_EQ(std::memcmp(b.data() + 4, "CUSTOMER\0", 9), 0);
  // Begins with a different attribute, so that the A found afterwards can have come from the
  // stored record and not from the initialisation.
  FIELD back('N');
  ASSERT_EQ(fld_def_read(&back.f, b.data(), b.size()), static_cast<int32_t>(b.size()));
  EXPECT_STREQ(fld_def_name(&back.f), "CUSTOMER");
  EXPECT_EQ(back.f.lead, 0x01020304);
  EXPECT_EQ(back.f.word1, -1);
  EXPECT_EQ(back.f.word2, 77);
  EXPECT_EQ(back.f.attribute, 'A');
  EXPECT_EQ(back.f.length, 40);
  EXPECT_STREQ(back.f.db_name, "CUST");
  EXPECT_EQ(back.l()->Owner(), &back.f);
  for (std::size_t cut : {std::size_t{0}, std::size_t{43}, b.size() - 1}) {
    FIELD c('N');
    EXPECT_EQ(fld_def_read(&c.f, b.data(), cut), -1) << cut;
  }
}

TEST_F(FldDefTest, CopyIsDeepAndFreeingTwiceIsHarmless) {
  FIELD a('A');
  fld_def_set_name(&a.f, "F");
  a.f.word2 = 5;
  a.own(PROP_TYPE_PICTURE)->SetStr("X9", a.l());
  FLD_DEF c{};
  // The target is only zeroed, not initialised. The copy gets texts and a property list of its
  // own, and that list must name the copy as owner, or later setters would change the source
  // record.
  fld_def_copy(&c, &a.f);
  EXPECT_STREQ(c.name, "F");
  EXPECT_EQ(c.word2, 5);
  EXPECT_STREQ(c.picture, "X9");
  EXPECT_NE(c.picture, a.f.picture);
  EXPECT_NE(c.props, a.f.props);
  EXPECT_EQ(c.props->Owner(), &c);
  EXPECT_TRUE(c.props->Equals(a.l()));
  fld_def_free(&c);
  // The first call leaves the list pointer null, which is what the second call finds.
  fld_def_free(&c);
  EXPECT_EQ(c.props, nullptr);
  FLD_DEF typed{};
  fld_def_init_typed(&typed, MODEL_FIELD);
  EXPECT_EQ(typed.attribute, 'A');
  fld_def_free(&typed);
}

TEST_F(FldDefTest, Names) {
  FIELD a('A');
  // Trailing blanks go, leading ones stay, null counts as empty, and the 34 characters of the last
  // case are cut to 31.
  const struct {
    const char* text;
    const char* name;
  } cases[] = {{"  ", ""},
               {"", ""},
               {nullptr, ""},
               {"ab  ", "ab"},
               {"  ab", "  ab"},
               {"0123456789012345678901234567890123", "0123456789012345678901234567890"}};
  for (const auto& c : cases) {
    fld_def_set_name(&a.f, c.text);
    EXPECT_STREQ(fld_def_name(&a.f), c.name);
  }
  // The length limits the input before the blanks are trimmed: six characters give "xyz" and three
  // blanks, and "tail" is not taken in.
  fld_def_set_name_n(&a.f, "xyz   tail", 6);
  EXPECT_STREQ(fld_def_name(&a.f), "xyz");
  char buf[513];
  // The name is padded with blanks, so the caller's zero in the last place bounds the strings
  // built from the buffer below.
  buf[512] = 0;
  // With no database name set, the text is made from the number passed in, 3 giving "FLD3". Once
  // the property is set, its name is used instead.
  fld_def_display_name(&a.f, buf, 3);
  EXPECT_EQ(std::string(buf, 5), "FLD3 ");
  EXPECT_EQ(std::string(buf).find_first_not_of(' ', 4), std::string::npos);
  a.own(PROP_TYPE_DB_NAME)->SetStr("NAME", a.l());
  fld_def_display_name(&a.f, buf, 3);
  EXPECT_EQ(std::string(buf, 5), "NAME ");
}

TEST_F(FldDefTest, BlobLettersAndDatabaseDefinitions) {
  FIELD o('O');
  // The field style picks the letter of a BLOB for 1 to 4, and a style outside that range, such as
  // 5, falls back to O.
  const struct {
    uint16_t style;
    char letter;
  } cases[] = {{1, 'O'}, {2, 'X'}, {3, 'L'}, {4, 'V'}, {5, 'O'}};
  for (const auto& c : cases) {
    o.own(PROP_TYPE_FIELD_STYLE)->SetShort(c.style, o.l());
    EXPECT_EQ(fld_attr_blob_letter(o.l()), c.letter);
  }
  FIELD a('A');
  EXPECT_EQ(fld_attr_blob_letter(a.l()), 'A');
  EXPECT_EQ(fld_list_db_def_is_1(a.l(), false), 0);
  // True as second argument stores the definition asked about before answering, and false just
  // tests. That is why the next query also gives 1 and the member holds 2.
  EXPECT_EQ(fld_list_db_def_is_2(a.l(), true), 1);
  EXPECT_EQ(fld_list_db_def_is_2(a.l(), false), 1);
  EXPECT_EQ(a.f.database_definition, 2);
  EXPECT_EQ(fld_def_db_def_is_1(&a.f, false), 0);
  EXPECT_EQ(fld_def_db_def_is_1(&a.f, true), 1);
  EXPECT_EQ(a.f.database_definition, 1);
}

TEST_F(FldDefTest, ModelReferenceOfTheFieldType) {
  FIELD a('A');
  OBJ_REF* r = a.l()->ModelRef();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->number, 1001);
  // Puts another component into the reference first, so the checks below can show that setting a
  // model number resets it to the own component and object 0.
  r->comp = {5, 2};
  fld_def_set_model_number(&a.f, 'D');
  EXPECT_EQ(a.l()->ModelRef()->number, 1005);
  EXPECT_EQ(a.l()->ModelRef()->comp.obj, 0);
  EXPECT_EQ(a.l()->ModelRef()->comp.comp, COMP_OWN);
  EXPECT_EQ(a.f.attribute, 'D');  // the whole record follows the new model
  // False changes the model reference alone. The record goes on showing D although the reference
  // now names 1004, until something synchronises it.
  fld_def_set_attr_model(&a.f, 'B', false);
  EXPECT_EQ(a.l()->ModelRef()->number, 1004);
  EXPECT_EQ(a.f.attribute, 'D');  // no re-synchronisation
  EXPECT_EQ(a.l()->Owner(), &a.f);
  // Working from the list reaches the record too, through the list's owner, and ends the mismatch
  // left by the previous step.
  fld_list_set_model_number(a.l(), 1002);
  EXPECT_EQ(a.f.attribute, 'N');
}

TEST_F(FldDefTest, DisplayModelsByFormKind) {
  FIELD o('O');
  // One BLOB field has a separate display model for each kind of form, so the control type depends
  // on the form asked for and not on the field alone.
  const struct {
    int32_t form;
    bool table;
    int32_t type;
  } cases[] = {{MODEL_FORM_GUI0, false, MODEL_CTRL_GUI0_OLE2},  {MODEL_FORM_GUI1, false, MODEL_CTRL_GUI1_RICH_EDIT},
               {MODEL_FORM_BROWSER, true, MODEL_CTRL_BROWSER_IMAGE}, {MODEL_FORM_HTML, false, MODEL_CTRL_HTML_RICH_EDIT}};
  for (const auto& c : cases) {
    const PROP_LIST* l = fld_def_display_model(&o.f, c.form, c.table);
    ASSERT_NE(l, nullptr) << c.form;
    EXPECT_EQ(l->ModelType(), c.type) << c.form;
  }
  EXPECT_EQ(fld_def_display_model(&o.f, MODEL_FORM_TEXT, false), nullptr);  // a BLOB has no text model
  EXPECT_EQ(fld_def_display_model(&o.f, MODEL_FORM_MERGE, false), nullptr);
  FIELD a('A');
  EXPECT_EQ(fld_def_display_model(&a.f, MODEL_FORM_TEXT, false)->ModelType(), MODEL_CTRL_TEXT_EDIT);
  EXPECT_EQ(fld_def_gui_model(&a.f)->ModelType(), MODEL_CTRL_GUI0_EDIT);
  // The BLOB's non-interactive GUI model is a rich edit.
  EXPECT_TRUE(fld_def_is_rich_edit(&o.f));
  EXPECT_FALSE(fld_def_gui_is_rich_edit(&o.f));
  EXPECT_FALSE(fld_def_is_rich_text(&o.f));
  o.own(PROP_TYPE_FIELD_STYLE)->SetShort(2, o.l());
  // With style 2 the field has no GUI model at all, and the rich edit query has to answer false
  // instead of relying on a model being there.
  EXPECT_EQ(fld_def_gui_model(&o.f), nullptr);
  EXPECT_EQ(fld_def_display_model(&o.f, MODEL_FORM_GUI0, false), nullptr);
  EXPECT_FALSE(fld_def_is_rich_edit(&o.f));
  // A static text model with rich text on.
  o.own(PROP_TYPE_FIELD_STYLE)->SetShort(1, o.l());
  auto* rich = new PROP_LIST(MODEL_CTRL_GUI0_STATIC);
  // Rich text is decided by this property of the model, so it is switched on before the model is
  // attached to the field.
  rich->PropById(PROP_TYPE_ENABLE_RICH)->SetInt(1, rich);
  o.own(PROP_TYPE_MODEL_GUI_INT)->SetObj(rich, true, o.l());
  EXPECT_TRUE(fld_def_is_rich_text(&o.f));
  EXPECT_FALSE(fld_def_is_rich_text(&a.f));
}

TEST_F(FldDefTest, StorageIsRepickedIntoTheMembersOnly) {
  // The records come back initialised, with property lists ready for use. A count of zero gives
  // null and not an empty array.
  FLD_DEF* fields = dsrc_def_alloc_fields(3);
  ASSERT_NE(fields, nullptr);
  EXPECT_EQ(dsrc_def_alloc_fields(0), nullptr);
  fields[1].props->PropById(PROP_TYPE_DEFAULT_STORAGE)->SetInt(1, fields[1].props);
  fields[1].props->PropById(PROP_TYPE_LENGTH)->SetInt(4, fields[1].props);
  // A date of default storage: the data layer picks its string form of 8
  // bytes whatever the DBMS.
  fld_def_free(&fields[2]);
  fld_def_init(&fields[2], 'D');
  fields[2].props->PropById(PROP_TYPE_DEFAULT_STORAGE)->SetInt(1, fields[2].props);
  fields[2].props->PropById(PROP_TYPE_LENGTH)->SetInt(4, fields[2].props);
  // Makes sure that the member starts at 4, so the 8 found after the call must come from the
  // storage choice.
  ASSERT_EQ(fields[2].length, 4);
  dsrc_def_repick_storage(fields, 3, 6);  // no such DBMS is loaded: it picks nothing for the text
  EXPECT_EQ(fields[1].length, 4);
  EXPECT_EQ(fields[1].storage, 0);
  EXPECT_EQ(fields[2].storage, STOR_STRING_DATE);
  EXPECT_EQ(fields[2].length, 8);
  EXPECT_EQ(fields[2].database_definition, 2);
  // The property still says 4 while the member says 8: the storage choice goes into the record and
  // leaves the definition in the list as it was.
  EXPECT_EQ(fields[2].props->PropById(PROP_TYPE_LENGTH, true)->GetWord(), 4u);
  EXPECT_EQ(fields[0].storage, 0);  // no default storage: not repicked
  int32_t count = 3;
  // Takes the addresses of both the array and the count because it replaces them together.
  // Pointers into the old array must not be used after this.
  dsrc_def_new_fields(&fields, &count, 2);
  EXPECT_EQ(count, 2);
  dsrc_def_free_fields(&fields, &count);
  EXPECT_EQ(fields, nullptr);
  EXPECT_EQ(count, 0);
}

TEST_F(FldDefTest, NamingTheFieldsOfADataSource) {
  FLD_DEF* fields = dsrc_def_alloc_fields(2);
  fields[0].props->PropById(PROP_TYPE_DB_NAME)->SetStr("KEEP", fields[0].props);
  char marker = 0;
  // The marker records that naming was done. Names count from 1, so the record at index 1 becomes
  // "FLD2", while a field that has a name keeps it.
  dsrc_def_name_fields(fields, 2, &marker, true);
  EXPECT_EQ(marker, '1');
  EXPECT_STREQ(fields[0].db_name, "KEEP");
  EXPECT_STREQ(fields[1].db_name, "FLD2");
  // Naming also fixes these properties as the field's own values, so they no longer follow the
  // model.
  for (int32_t id : {PROP_TYPE_ATTRIBUTE, PROP_TYPE_MODIFIABLE, PROP_TYPE_STORAGE, PROP_TYPE_TRANSLATION})
    EXPECT_FALSE(fields[1].props->PropById(id)->IsInherited()) << id;
  EXPECT_EQ(fields[1].props->PropById(PROP_TYPE_ATTRIBUTE)->GetChar(), 'A');
  // Named already: nothing more happens.
  fields[1].props->PropById(PROP_TYPE_DB_NAME)->SetStr("", fields[1].props);
  dsrc_def_name_fields(fields, 2, &marker, true);
  EXPECT_STREQ(fields[1].db_name, "");
  // A fresh marker rules out the earlier naming as the reason, which leaves the last argument to
  // explain why the name stays empty.
  char fresh = 0;
  dsrc_def_name_fields(fields, 2, &fresh, false);  // a DBMS that does not name fields
  EXPECT_STREQ(fields[1].db_name, "");
  int32_t count = 2;
  dsrc_def_free_fields(&fields, &count);
}
