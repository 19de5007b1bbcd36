// Packed property lists: golden bytes, the entries that are written, the
// logical-value map, round trips of every model type, copy and compare, and
// damaged input.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "props/list/prop_list.h"
#include "props/model/model.h"
#include "support/props_rt_rig.h"
#include "support/props_random.h"

namespace {

using BYTES = std::vector<uint8_t>;

// The vector is sized by PackSize alone, so Pack must write exactly that many bytes. The 0xEE fill
// makes a byte that Pack leaves out differ from the expected zeros.
BYTES pack(const PROP_LIST& l) {
  BYTES b(static_cast<std::size_t>(l.PackSize()), 0xEE);
  l.Pack(b.data());
  return b;
}

class PropPackTest : public ::testing::Test {
 protected:
  // The defaults are rebuilt before each test and released after it, so a test neither depends on
  // nor disturbs what another one left behind.
  void SetUp() override { model_defaults().rebuild(nullptr); }
  void TearDown() override { model_defaults().release(); }
  PROPS_RT_RIG rig_;
};

// Both helpers shift the bytes out low byte first, so the expected bytes do not depend on the
// host's byte order: 0x0102 becomes 02 01.
void put16(BYTES& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(BYTES& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

TEST_F(PropPackTest, EmptyListOfTypeZeroIsSixteenZeroBytes) {
  PROP_LIST l;
  EXPECT_EQ(pack(l), BYTES(16, 0));
  // Starting as an edit control shows that Unpack replaces the type and the entries the list had
  // before.
  PROP_LIST back(MODEL_CTRL_GUI0_EDIT);
  EXPECT_EQ(back.Unpack(BYTES(16, 0).data(), 16), 16);
  EXPECT_EQ(back.ModelType(), MODEL_TYPE_NONE);
  EXPECT_EQ(back.Count(), 0);
  // A null pointer with length 0 answers 0 and is no failure. A valid pointer with length 0
  // answers -1, as the first round in DamagedListsFailTheirRecord shows.
  EXPECT_EQ(back.Unpack(nullptr, 0), 0);
}

TEST_F(PropPackTest, GoldenBytesOfAHtmlColumn) {
  // MODEL_CTRL_HTML_COLUMN: the model reference, width and layer are own and
  // stored; colour, column title and table ISN are inherited; no mask.
  PROP_LIST l(MODEL_CTRL_HTML_COLUMN);
  l.PropById(PROP_TYPE_WIDTH)->SetInt(0x0102, &l);
  l.PropById(PROP_TYPE_LAYER)->SetChar(3, &l);
  BYTES want;
  // The header takes 16 bytes: type 4, logical-value map 8, entry count 4. The entries add 2+1 for
  // the model reference, 2+4 for the width and 2+1 for the layer, which gives 28.
  put32(want, MODEL_CTRL_HTML_COLUMN);
  put32(want, 0);
  put32(want, 0);
  put32(want, 3);
  put16(want, PROP_TYPE_MODEL);
  want.push_back(0);  // no reference
  put16(want, PROP_TYPE_WIDTH);
  put32(want, 0x0102);
  put16(want, PROP_TYPE_LAYER);
  want.push_back(3);
  EXPECT_EQ(pack(l), want);
  EXPECT_EQ(l.PackSize(), 28);

  // An expression number is written after the negated id.
  l.PropById(PROP_TYPE_WIDTH)->SetAux(5, &l);
  BYTES with_aux = pack(l);
  ASSERT_EQ(with_aux.size(), 32u);
  // The model entry fills offsets 16 to 18, so the width id starts at 19. As a 16-bit number -23
  // is 0xFFE9, stored as E9 FF; the expression number takes 21 to 24 and the value moves to 25.
  EXPECT_EQ(with_aux[19], 0xE9);  // -23
  EXPECT_EQ(with_aux[20], 0xFF);
  EXPECT_EQ(with_aux[21], 5);
  PROP_LIST back;
  EXPECT_EQ(back.Unpack(with_aux.data(), with_aux.size()), 32);
  EXPECT_EQ(back.PropById(PROP_TYPE_WIDTH)->GetAux(), 5);
  EXPECT_EQ(back.PropById(PROP_TYPE_WIDTH)->GetWord(), 0x0102u);
  // The bytes held no entry for the colour, and a missing entry is what makes a property inherited
  // again.
  EXPECT_TRUE(back.PropById(PROP_TYPE_COLOR)->IsInherited());
}

TEST_F(PropPackTest, GoldenBytesOfAHelpTextAndItsNullText) {
  PROP_LIST l(MODEL_HELP_URL);
  EXPECT_EQ(l.PackSize(), 16);  // its only property inherits
  // Setting the text makes the entry an own one, which is why the entry count below goes from 0 to
  // 1.
  l.PropById(PROP_TYPE_TEXT)->SetStr("ab", &l);
  BYTES want;
  put32(want, MODEL_HELP_URL);
  put32(want, 0);
  put32(want, 0);
  put32(want, 1);
  put16(want, PROP_TYPE_TEXT);
  // A text is a 16-bit length that leaves out the NUL, then the characters, then the NUL itself.
  want.insert(want.end(), {2, 0, 'a', 'b', 0});
  EXPECT_EQ(pack(l), want);
  // An own text that holds nothing packs as length 0 and the NUL, and reads
  // back as an empty text.
  l.PropById(PROP_TYPE_TEXT)->FreeValue(false);
  BYTES b = pack(l);
  // 16 header bytes, 2 for the id, 2 for the length and 1 for the NUL. The entry is still written
  // after FreeValue(false), so that call drops the text but leaves the entry own.
  ASSERT_EQ(b.size(), 21u);
  EXPECT_EQ(BYTES(b.begin() + 18, b.end()), (BYTES{0, 0, 0}));
  PROP_LIST back;
  ASSERT_EQ(back.Unpack(b.data(), b.size()), 21);
  ASSERT_NE(back.PropById(PROP_TYPE_TEXT)->GetStr(), nullptr);
  EXPECT_STREQ(back.PropById(PROP_TYPE_TEXT)->GetStr(), "");
}

TEST_F(PropPackTest, ExpressionNumberZeroKeepsTheIdPositive) {
  PROP_LIST l(MODEL_CTRL_HTML_COLUMN);
  l.PropById(PROP_TYPE_WIDTH)->SetAux(0, &l);
  BYTES b = pack(l);
  // Offset 19 is the width id again, as in the golden bytes. With expression number 0 it stays
  // positive and its value follows at once.
  EXPECT_EQ(b[19], PROP_TYPE_WIDTH);
  EXPECT_EQ(b[20], 0);
  // Not expression-capable for the type: no word even with one.
  PROP_LIST text(MODEL_HELP_URL);
  text.PropById(PROP_TYPE_TEXT)->SetStr("x", &text);
  text.PropById(PROP_TYPE_TEXT)->SetAux(9, &text);
  EXPECT_EQ(pack(text)[16], PROP_TYPE_TEXT);
  // The text "x" takes 2 bytes of length, 1 character and the NUL, and the id takes 2. The
  // expression number 9 adds nothing, although the entry holds it.
  EXPECT_EQ(text.PackSize(), 16 + 2 + 4);
}

TEST_F(PropPackTest, LogicalValuesTravelInTheMap) {
  PROP_LIST l(MODEL_CTRL_GUI0_LINE);
  // The slot is both the property's place in the type's list and its bit in the map, so the index
  // computed from it below needs a slot of 0 or more.
  const int16_t vis = model_prop_slot(MODEL_CTRL_GUI0_LINE, PROP_TYPE_VISIBLE);
  ASSERT_GE(vis, 0);
  l.PropById(PROP_TYPE_VISIBLE)->SetInt(0, &l);
  BYTES off = pack(l);
  l.PropById(PROP_TYPE_VISIBLE)->SetInt(5, &l);
  BYTES on = pack(l);
  // The entry carries only the id and says that the value is own; the value itself is the map bit.
  // An own 0 therefore still needs its entry, or it would read back as inherited.
  ASSERT_EQ(off.size(), on.size());  // written either way, id only
  // Types with a mask keep its 2 bytes between the type and the map, which moves the map from
  // offset 4 to 6.
  const std::size_t at = l.HasMask() ? 6 : 4;
  EXPECT_EQ(off[at + vis / 8], 0);
  // Slot n is bit n % 8 of byte n / 8; slot 13 would be value 32 in the second byte. The whole
  // byte is compared, so no other slot in that byte may be set.
  EXPECT_EQ(on[at + vis / 8], 1 << (vis % 8));
  PROP_LIST back;
  back.Unpack(on.data(), on.size());
  // One bit cannot hold the 5 that was set, so each non-zero value comes back as 1.
  EXPECT_EQ(back.PropById(PROP_TYPE_VISIBLE)->GetWord(), 1u);
  back.Unpack(off.data(), off.size());
  EXPECT_EQ(back.PropById(PROP_TYPE_VISIBLE)->GetWord(), 0u);
  EXPECT_FALSE(back.PropById(PROP_TYPE_VISIBLE)->IsInherited());
}

TEST_F(PropPackTest, InheritedEntriesAreNeverWrittenAndComeBackFromTheModel) {
  PROP_LIST l(MODEL_CTRL_GUI0_EDIT);
  const int32_t before = l.PackSize();
  l.PropById(PROP_TYPE_FONT)->SetInt(9, &l);
  EXPECT_GT(l.PackSize(), before);
  // Going back to inherited takes the entry out of the packed form, so the size falls to what it
  // was before the font was set.
  l.PropById(PROP_TYPE_FONT)->SetInherited(true, &l);
  EXPECT_EQ(l.PackSize(), before);
  BYTES b = pack(l);
  PROP_LIST back;
  back.Unpack(b.data(), b.size());
  EXPECT_TRUE(back.PropById(PROP_TYPE_FONT)->IsInherited());
  // With true as second argument an inherited entry is answered by the model's value. That is 1
  // here, not the 9 the list held for a while.
  EXPECT_EQ(back.PropById(PROP_TYPE_FONT, true)->GetWord(), 1u);
}

TEST_F(PropPackTest, PushButtonModifiableAlsoReadsBitTwelve) {
  const int16_t mod = model_prop_slot(MODEL_CTRL_GUI0_PUSH_BUTTON, PROP_TYPE_MODIFIABLE);
  // The bytes below are built by hand for exactly these two slots. If the type's property order
  // changes, the test stops here and not at a puzzling value further down.
  ASSERT_EQ(mod, 13);
  ASSERT_EQ(model_prop_slot(MODEL_CTRL_GUI0_PUSH_BUTTON, PROP_TYPE_COLOR), 12);
  // This type has a mask, so the header is 18 bytes; the optional entry adds only its 2-byte id,
  // since a logical value sits in the map.
  auto bytes_with = [](bool entry) {
    BYTES b;
    put32(b, MODEL_CTRL_GUI0_PUSH_BUTTON);
    put16(b, 0);        // mask
    put32(b, 1u << 12); // bit 12 set, bit 13 clear
    put32(b, 0);
    put32(b, entry ? 1 : 0);
    if (entry) put16(b, PROP_TYPE_MODIFIABLE);
    return b;
  };
  PROP_LIST l;
  BYTES with = bytes_with(true);
  ASSERT_EQ(l.Unpack(with.data(), with.size()), static_cast<int32_t>(with.size()));
  EXPECT_FALSE(l.PropById(PROP_TYPE_MODIFIABLE)->IsInherited());
  // Bit 13, the property's own slot, is clear, so the 1 can only come from bit 12.
  EXPECT_EQ(l.PropById(PROP_TYPE_MODIFIABLE)->GetWord(), 1u);
  BYTES without = bytes_with(false);
  ASSERT_EQ(l.Unpack(without.data(), without.size()), static_cast<int32_t>(without.size()));
  // The bit alone does not make the property own. Without an entry, bit 12 has no effect on it.
  EXPECT_TRUE(l.PropById(PROP_TYPE_MODIFIABLE)->IsInherited());
}

TEST_F(PropPackTest, ValuesThatHoldNothingReadBackAsNoValue) {
  // A class identifier of 16 zero bytes; a physical description is read and dropped.
  PROP_LIST ole(MODEL_CTRL_GUI0_OLE2);
  auto* g = static_cast<uint8_t*>(mem_zalloc(GUID_SIZE));
  // With true the entry takes the block over, so the test must not release it.
  ole.PropById(PROP_TYPE_OLE_CLASS)->SetObj(g, true, &ole);
  BYTES b = pack(ole);
  PROP_LIST back;
  ASSERT_EQ(back.Unpack(b.data(), b.size()), static_cast<int32_t>(b.size()));
  EXPECT_EQ(back.PropById(PROP_TYPE_OLE_CLASS)->GetValue(), nullptr);
  // No value and inherited are separate states: the entry came back, so it stays own although it
  // holds null.
  EXPECT_FALSE(back.PropById(PROP_TYPE_OLE_CLASS)->IsInherited());

  PROP_LIST field(MODEL_FIELD);
  auto* phys = static_cast<PROP_FLD_PHYS*>(mem_zalloc(sizeof(PROP_FLD_PHYS)));
  // The contents give the description a packed form of some length that the reader has to step
  // over. A wrong step would show in the returned size or in the DB_NAME text checked below.
  phys->text1 = prop_text_dup("col");
  phys->num2 = 5;
  field.PropById(PROP_TYPE_FIELD_PHYSICAL)->SetObj(phys, true, &field);
  field.PropById(PROP_TYPE_DB_NAME)->SetStr("after", &field);
  b = pack(field);
  ASSERT_EQ(back.Unpack(b.data(), b.size()), static_cast<int32_t>(b.size()));
  EXPECT_EQ(back.PropById(PROP_TYPE_FIELD_PHYSICAL)->GetValue(), nullptr);
  EXPECT_STREQ(back.PropById(PROP_TYPE_DB_NAME)->GetStr(), "after");
}

TEST_F(PropPackTest, FieldReferenceWithoutAFieldIndexReadsAsNoValue) {
  // 'V' with the field part holding index -1: the writer would leave it out.
  BYTES b;
  put32(b, MODEL_CTRL_HTML_COLUMN);
  put32(b, 0);
  put32(b, 0);
  put32(b, 1);
  put16(b, PROP_TYPE_MODEL);
  // The first byte says which parts follow: 0x01 stands for the kind letter and 0x08 for the field
  // part, which is the pair of numbers 1 and -1 written next.
  b.insert(b.end(), {0x09, 'V'});
  put32(b, 1);
  put32(b, 0xFFFFFFFFu);
  PROP_LIST l;
  ASSERT_EQ(l.Unpack(b.data(), b.size()), static_cast<int32_t>(b.size()));
  EXPECT_EQ(l.ModelRef(), nullptr);
  // The input bytes are not expected back, because the reference is dropped. What must hold is
  // that one read settles the list: packing and reading it again changes nothing more.
  const BYTES once = pack(l);
  PROP_LIST again;
  again.Unpack(once.data(), once.size());
  EXPECT_EQ(pack(again), once);
}

TEST_F(PropPackTest, EntriesOfPropertiesTheTypeLacksAreSkipped) {
  BYTES b;
  put32(b, MODEL_HELP_URL);
  put32(b, 0);
  put32(b, 0);
  put32(b, 3);
  // The type cannot say how long this value is, so the reader has to go by the property's own
  // kind: length 3 means 3 characters and a NUL to pass over.
  put16(b, PROP_TYPE_NAME);  // not carried: a text to skip
  b.insert(b.end(), {3, 0, 'x', 'y', 'z', 0});
  // The negated id announces an expression number, so skipping must pass 2+4+4 bytes. Missing
  // either part would put the TEXT entry that follows out of step.
  put16(b, static_cast<uint16_t>(-PROP_TYPE_LEFT));  // not carried, with an expression
  put32(b, 7);
  put32(b, 99);
  put16(b, PROP_TYPE_TEXT);
  b.insert(b.end(), {1, 0, 'q', 0});
  PROP_LIST l;
  ASSERT_EQ(l.Unpack(b.data(), b.size()), static_cast<int32_t>(b.size()));
  EXPECT_STREQ(l.PropById(PROP_TYPE_TEXT)->GetStr(), "q");
}

TEST_F(PropPackTest, EveryModelTypeRoundTripsWithRandomValues) {
  // A fixed seed gives the same values on each run, so a failure can be repeated.
  PROPS_RANDOM rnd(20240611);
  for (int round = 0; round < 3; ++round)
    for (int32_t t = 0; t < MODEL_TYPE_COUNT; ++t) {
      SCOPED_TRACE(MODEL_TYPE_NAMES[t]);
      PROP_LIST l(t);
      rnd.fill_list(&l);
      const BYTES b = pack(l);
      PROP_LIST back(MODEL_FORM_GUI0);
      ASSERT_EQ(back.Unpack(b.data(), b.size()), static_cast<int32_t>(b.size()));
      EXPECT_EQ(back.ModelType(), t);
      // Comparing the bytes as well as the lists catches a value that Equals would accept but that
      // packs differently the second time.
      EXPECT_EQ(pack(back), b);
      EXPECT_TRUE(back.Equals(&l));
      if (l.HasMask()) {
        EXPECT_EQ(back.Mask(), l.Mask());
      }
      for (int32_t s = 0; s < l.Count(); ++s) {
        const PROP_ENTRY* e = l.Entry(s);
        // An entry that is not stored leaves no trace in the bytes, so its value in the source
        // cannot be expected back.
        if (!prop_is_stored(t, e->Id())) continue;
        const PROP_ENTRY* r = back.Entry(s);
        EXPECT_EQ(r->IsInherited(), e->IsInherited()) << e->Id();
        if (e->IsInherited()) continue;
        const uint8_t k = e->Kind();
        // These kinds are left out of the value check; a physical description, for one, reads back
        // as null by design.
        if (k == PVK_FLD_PHYS || k == PVK_TRIGGER) continue;
        // Where the type does not let the property take an expression, the number is not written.
        // The second argument then tells SameValue to ignore it, or random numbers in the source
        // would fail the comparison.
        EXPECT_TRUE(r->SameValue(e, !prop_expr_capable(t, e->Id()))) << e->Id();
      }
      // The copy through the packed form is equal too.
      PROP_LIST copy;
      copy.CopyFrom(&l);
      EXPECT_TRUE(copy.Equals(&l));
      EXPECT_EQ(copy.Flags(), l.Flags());
    }
}

TEST_F(PropPackTest, CopyKeepsOnlyWhatThePackedFormHolds) {
  PROP_LIST form(MODEL_FORM_GUI0);
  form.PropById(PROP_TYPE_WINDOW_TYPE)->SetShort(4, &form);
  form.PropById(PROP_TYPE_NAME)->SetStr("main", &form);
  form.SetIsDialog(true);
  PROP_LIST copy;
  copy.CopyFrom(&form);
  // The window type of a form is not among the stored entries, so the 4 is lost, while the name
  // next to it survives.
  EXPECT_EQ(copy.PropById(PROP_TYPE_WINDOW_TYPE)->GetShort(), 0);
  EXPECT_STREQ(copy.PropById(PROP_TYPE_NAME)->GetStr(), "main");
  EXPECT_TRUE(copy.IsDialog());
  // Equal lists need equal own values: inheriting an equal value differs.
  PROP_LIST a(MODEL_CTRL_GUI0_EDIT), b(MODEL_CTRL_GUI0_EDIT);
  EXPECT_TRUE(a.Equals(&b));
  a.PropById(PROP_TYPE_FONT)->SetInt(1, &a);  // what b inherits
  EXPECT_FALSE(a.Equals(&b));
  EXPECT_FALSE(a.Equals(&form));
}

TEST_F(PropPackTest, OneEntryListHoldsACopy) {
  PROP_ENTRY e{PROP_TYPE_NAME, 0, 0};
  e.SetStr("one", nullptr);
  PROP_LIST l(MODEL_FORM_GUI0);
  l.InitWithEntry(MODEL_CTRL_GUI0_EDIT, &e);
  EXPECT_EQ(l.ModelType(), MODEL_CTRL_GUI0_EDIT);
  EXPECT_STREQ(l.PropById(PROP_TYPE_NAME)->GetStr(), "one");
  // Different pointers prove that the text was duplicated. The entry e still owns its own text and
  // has to free it at the end.
  EXPECT_NE(l.PropById(PROP_TYPE_NAME)->GetStr(), e.GetStr());
  EXPECT_TRUE(l.PropById(PROP_TYPE_FONT)->IsInherited());
  PROP_ENTRY other{PROP_TYPE_MERGE_TAGS, 0, 0};
  l.InitWithEntry(MODEL_CTRL_GUI0_EDIT, &other);  // the type lacks it: nothing copied
  // The second call starts the list afresh: the name copied by the first call is gone even though
  // the new entry brought nothing in.
  EXPECT_TRUE(l.PropById(PROP_TYPE_NAME)->IsInherited());
  e.FreeValue(true);
}

TEST_F(PropPackTest, MarksAnswerMarkedWithoutAnArray) {
  PROP_LIST l(MODEL_CTRL_GUI0_EDIT);
  // Without an array the answer depends only on the type: 1 for a property it has, 0 for one it
  // lacks, such as MODAL here.
  EXPECT_EQ(l.IsMarked(PROP_TYPE_FONT), 1);
  EXPECT_EQ(l.IsMarked(PROP_TYPE_MODAL), 0);
  l.MarkSlot(PROP_TYPE_FONT, true, true);  // no array: nothing happens
  // A new array starts with no marks, so the answer for the font turns from 1 to 0 at this call.
  l.AllocMarks();
  EXPECT_EQ(l.IsMarked(PROP_TYPE_FONT), 0);
  l.MarkSlot(PROP_TYPE_FONT, true, false);
  EXPECT_EQ(l.IsMarked(PROP_TYPE_FONT), 1);
  l.MarkSlot(PROP_TYPE_FONT, false, false);
  EXPECT_EQ(l.IsMarked(PROP_TYPE_FONT), 0);
  l.MarkSlot(PROP_TYPE_HELP_SCR, false, true);  // not expression-capable: no mark
  EXPECT_EQ(l.IsMarked(PROP_TYPE_HELP_SCR), 0);
  // This call leaves IsMarked at 0, so what it does is not counted as an ordinary mark.
  l.MarkSlot4(PROP_TYPE_FONT, true);
  EXPECT_EQ(l.IsMarked(PROP_TYPE_FONT), 0);
  PROP_LIST browser(MODEL_CTRL_BROWSER_EDIT);
  browser.AllocMarks();
  browser.MarkSlot(PROP_TYPE_VISIBLE, true, false);  // no kind for the type
  EXPECT_EQ(browser.IsMarked(PROP_TYPE_VISIBLE), 0);
}

TEST_F(PropPackTest, DamagedListsFailTheirRecord) {
  PROPS_RANDOM rnd(7);
  PROP_LIST l(MODEL_FIELD);
  rnd.fill_list(&l);
  const BYTES b = pack(l);
  PROP_LIST back;
  // Each proper prefix of a valid list is tried, from no bytes up to one byte short, so every
  // point at which the input can break off is covered.
  for (std::size_t n = 0; n < b.size(); ++n) {
    EXPECT_EQ(back.Unpack(b.data(), n), -1) << n;
    // From 4 bytes on the type has been read, and the list keeps it although the rest of the read
    // fails.
    EXPECT_EQ(back.ModelType(), n < 4 ? back.ModelType() : MODEL_FIELD);
  }
  // A model type outside the table, a count larger than the bytes, an id
  // outside the table.
  BYTES bad_type(16, 0);
  bad_type[0] = 83;
  EXPECT_EQ(back.Unpack(bad_type.data(), bad_type.size()), -1);
  BYTES big_count(16, 0);
  // Read low byte first, the count is 0x7F0000FF: positive, so it is not refused for its sign, yet
  // far more than the 16 bytes can hold.
  big_count[12] = 0xFF;
  big_count[15] = 0x7F;
  EXPECT_EQ(back.Unpack(big_count.data(), big_count.size()), -1);
  BYTES bad_id;
  put32(bad_id, MODEL_HELP_URL);
  put32(bad_id, 0);
  put32(bad_id, 0);
  put32(bad_id, 1);
  put16(bad_id, 311);
  EXPECT_EQ(back.Unpack(bad_id.data(), bad_id.size()), -1);
  // A failed read still leaves the list with the full set of entries for its type, so PropById can
  // be used on it afterwards.
  EXPECT_EQ(back.Count(), model_prop_count(MODEL_HELP_URL));
}

TEST_F(PropPackTest, NestingIsCapped) {
  // A field list whose nested display model holds a field list again, ten deep.
  BYTES inner(16, 0);
  // Each round puts 18 bytes in front, a header and one id, so ten rounds make 196 bytes. Counts
  // and lengths are right at each level, which leaves the depth as the reason for the refusal.
  for (int depth = 0; depth < 10; ++depth) {
    BYTES outer;
    put32(outer, MODEL_FIELD);
    put32(outer, 0);
    put32(outer, 0);
    put32(outer, 1);
    put16(outer, PROP_TYPE_MODEL_GUI_INT);
    outer.insert(outer.end(), inner.begin(), inner.end());
    inner = outer;
  }
  PROP_LIST l;
  EXPECT_EQ(l.Unpack(inner.data(), inner.size()), -1);
  // Two deep is fine.
  BYTES two;
  put32(two, MODEL_FIELD);
  put32(two, 0);
  put32(two, 0);
  put32(two, 1);
  put16(two, PROP_TYPE_MODEL_GUI_INT);
  BYTES edit(16, 0);
  edit[0] = MODEL_CTRL_GUI0_EDIT;
  // The edit type has a mask, so its 2 bytes go in right after the 4 type bytes, making this empty
  // list 18 bytes long.
  edit.insert(edit.begin() + 4, {0, 0});  // its mask
  two.insert(two.end(), edit.begin(), edit.end());
  ASSERT_EQ(l.Unpack(two.data(), two.size()), static_cast<int32_t>(two.size()));
  ASSERT_NE(l.PropById(PROP_TYPE_MODEL_GUI_INT)->GetList(), nullptr);
  EXPECT_EQ(l.PropById(PROP_TYPE_MODEL_GUI_INT)->GetList()->ModelType(), MODEL_CTRL_GUI0_EDIT);
}

// The copy is what unpacking the source's packed form gives, entry by entry,
// also for values the packed form cuts: numbers with bits beyond their
// width, yes/no words other than 1, expression numbers a property cannot
// take, own values of entries that are not stored, absent and overlong texts.
TEST_F(PropPackTest, ACopyIsTheListThePackedFormGivesBack) {
  PROPS_RANDOM rnd(7031);
  for (int round = 0; round < 4; ++round)
    for (int32_t t = 0; t < MODEL_TYPE_COUNT; ++t) {
      SCOPED_TRACE(MODEL_TYPE_NAMES[t]);
      PROP_LIST l(t);
      rnd.fill_list(&l);
      l.SetIsDialog(rnd.num(0, 3) == 0);
      for (int32_t s = 0; s < l.Count(); ++s) {
        PROP_ENTRY* e = l.Entry(s);
        if (!prop_is_stored(t, e->Id()) && rnd.num(0, 1)) {
          // A negative id marks an inherited entry. Turning the sign directly makes it own without
          // going through a setter, so fill can then give a value to an entry that Pack will leave
          // out.
          if (e->IsInherited()) e->id = -e->id;
          rnd.fill(e);
        }
        if (e->IsInherited() || rnd.num(0, 2)) continue;
        switch (e->Kind()) {
          case PVK_CHOICE: case PVK_SHORT: case PVK_USHORT: case PVK_ACTION: case PVK_CHAR: case PVK_BYTE:
          case PVK_LONG: case PVK_SIZE: case PVK_COUNT:
            // The shift keeps the low byte and sets bits above it: word 1 turns 3 into 0x103. A
            // one-byte kind must come back as 3 in the copy and in the unpacked list.
            e->value |= static_cast<uintptr_t>(rnd.word()) << 8;
            break;
          case PVK_YESNO:
            e->value = rnd.num(0, 1) ? rnd.word() : 0;
            break;
          case PVK_TEXT:
            // The entry stays own but holds null. When the branch below adds no text, the copy
            // must hold an empty one, as a read would give.
            e->FreeValue(false);
            if (rnd.num(0, 1)) {
              // 70000 characters are more than the 65535 a 16-bit length can express, so copying
              // and packing have to cut the text at the same place.
              const std::string big(70000 + rnd.num(0, 9), 'a' + static_cast<char>(rnd.num(0, 25)));
              e->value = reinterpret_cast<uintptr_t>(prop_text_dup(big.c_str()));
            }
            break;
          default:
            break;
        }
        // Written straight into the field, the number also lands on properties that cannot take an
        // expression, and there the copy has to drop it.
        e->aux = rnd.num(-3, 30);
      }
      const BYTES b = pack(l);
      PROP_LIST ref;
      // The reference list gets the dialog flag by hand before the read, so both ways start from
      // the same flag.
      ref.SetIsDialog(l.IsDialog());
      ASSERT_EQ(ref.Unpack(b.data(), b.size()), static_cast<int32_t>(b.size()));
      PROP_LIST copy(MODEL_CTRL_GUI0_EDIT);
      copy.CopyFrom(&l);
      ASSERT_EQ(copy.ModelType(), t);
      ASSERT_EQ(copy.Count(), ref.Count());
      EXPECT_EQ(copy.Flags(), l.Flags());
      EXPECT_EQ(copy.Mask(), l.Mask());
      EXPECT_EQ(pack(copy), b);
      for (int32_t s = 0; s < copy.Count(); ++s) {
        const PROP_ENTRY* c = copy.Entry(s);
        const PROP_ENTRY* r = ref.Entry(s);
        // The ids are compared with their sign, so this also checks that own and inherited agree.
        ASSERT_EQ(c->id, r->id) << s;
        EXPECT_EQ(c->aux, r->aux) << c->Id();
        if (c->IsInherited()) {
          EXPECT_EQ(c->value, 0u) << c->Id();
          EXPECT_EQ(r->value, 0u) << c->Id();
          continue;
        }
        switch (c->Kind()) {
          case PVK_TEXT:
            ASSERT_NE(c->GetStr(), nullptr) << c->Id();
            EXPECT_STREQ(c->GetStr(), r->GetStr()) << c->Id();
            // Equal contents at a different address: the copy must not share its text with the
            // source, since both lists free theirs.
            EXPECT_NE(c->GetStr(), l.Entry(s)->GetStr()) << c->Id();
            break;
          case PVK_NONE: case PVK_CHOICE: case PVK_SHORT: case PVK_USHORT: case PVK_ACTION: case PVK_CHAR:
          case PVK_BYTE: case PVK_LONG: case PVK_SIZE: case PVK_COUNT: case PVK_YESNO:
            // The whole word is compared, so leftover bits above the width of the kind are found
            // too.
            EXPECT_EQ(c->value, r->value) << c->Id();
            break;
          default:
            // For object kinds, null in one list must be null in the other. Only a value that is
            // there is checked for being a separate block with the same contents.
            EXPECT_EQ(c->value == 0, r->value == 0) << c->Id();
            if (c->value) {
              EXPECT_NE(c->value, l.Entry(s)->value) << c->Id();
            }
            EXPECT_TRUE(c->SameValue(r, false)) << c->Id();
        }
      }
    }
}

// A push button's MODIFIABLE comes back from bit 12 of the map word when its
// own value is 0, in the copy as in the packed form.
TEST_F(PropPackTest, APushButtonsCopyTakesModifiableAsThePackedFormDoes) {
  // For 1 and 7 the property's own map bit is set and the result is 1. For 0 that bit is clear, so
  // bit 12 decides, which is why the copy is held against the unpacked list and not a fixed
  // number.
  for (uint32_t v : {0u, 1u, 7u}) {
    PROP_LIST l(MODEL_CTRL_GUI0_PUSH_BUTTON);
    PROP_ENTRY* e = l.PropById(PROP_TYPE_MODIFIABLE);
    if (e->IsInherited()) e->id = -e->id;
    e->value = v;
    const BYTES b = pack(l);
    PROP_LIST ref;
    ASSERT_GT(ref.Unpack(b.data(), b.size()), 0);
    PROP_LIST copy;
    copy.CopyFrom(&l);
    EXPECT_EQ(copy.PropById(PROP_TYPE_MODIFIABLE)->value, ref.PropById(PROP_TYPE_MODIFIABLE)->value) << v;
    EXPECT_EQ(pack(copy), b);
  }
}
