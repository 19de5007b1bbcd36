// Composite property values: packed forms, what reads back as no value, and
// the copies and comparisons made through the packed form.
#include "props/pack/prop_values.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/core/memory.h"
#include "props/list/prop_list.h"
#include "support/props_rt_rig.h"

namespace {

using BYTES = std::vector<uint8_t>;

// Taking the size and pack functions as arguments lets each kind of value use the same check: the
// writer must stop exactly at the end of the size announced for it.
template <class T, class SIZE, class PACK>
BYTES packed(const T* v, SIZE size, PACK pack) {
  BYTES b(static_cast<std::size_t>(size(v)), 0xEE);
  PACK_WRITER w{b.data()};
  pack(w, v);
  EXPECT_EQ(w.p, b.data() + b.size());
  return b;
}

PROP_LINK link_of(uint8_t kind) {
  PROP_LINK l{};
  l.kind = kind;
  return l;
}

}  // namespace

TEST(PropValues, LinkKindOneWritesItsExpressionsOnlyWhenItHasThem) {
  PROP_LINK items[1] = {link_of(1)};
  // Texts set by hand are owned by the test, which releases them at the end; the items array is on
  // the stack, so links_clear must not be called for it.
  items[0].text1 = prop_text_dup("a");
  PROP_LINKS links{1, items};
  BYTES b = packed(&links, links_pack_size, links_pack);
  // count, kind 1, text 1, text 2 (none), empty parameters, text 3 (none)
  EXPECT_EQ(b, (BYTES{1, 0, 0, 0, 1, 1, 0, 'a', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  items[0].expr2 = 7;
  b = packed(&links, links_pack_size, links_pack);
  // The 19 bytes are count 4, kind 1, text "a" 4, an empty text 3, an empty parameter table 4 and
  // another empty text 3. One expression other than 0 makes all three be written, 4 bytes each.
  ASSERT_EQ(b.size(), 19u + 12u);
  EXPECT_EQ(b[4], 4);  // the kind byte says the expressions follow
  EXPECT_EQ(BYTES(b.end() - 12, b.end()), (BYTES{0, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0}));
  PACK_READER r(b.data(), b.size());
  PROP_LINKS back{};
  ASSERT_TRUE(links_unpack(r, &back));
  ASSERT_EQ(back.count, 1);
  // The 4 exists only in the bytes; in memory the link is kind 1 again, with its expressions
  // filled in.
  EXPECT_EQ(back.items[0].kind, 1);
  EXPECT_EQ(back.items[0].expr1, 0);
  EXPECT_EQ(back.items[0].expr2, 7);
  EXPECT_EQ(back.items[0].expr3, 0);
  EXPECT_STREQ(back.items[0].text1, "a");
  ASSERT_NE(back.items[0].text2, nullptr);  // unpacked texts are never null
  EXPECT_STREQ(back.items[0].text2, "");
  EXPECT_EQ(r.left(), 0u);
  links_clear(&back);
  mem_release(items[0].text1);
}

TEST(PropValues, LinkKindTwoWritesTextOneOrExpressionFour) {
  PROP_LINK items[1] = {link_of(2)};
  items[0].expr4 = 3;
  items[0].text3 = prop_text_dup("z");
  PROP_LINKS links{1, items};
  BYTES b = packed(&links, links_pack_size, links_pack);
  // After the kind a flag byte says what follows: 0 for expression 4, as here, or 1 for text 1.
  // Text 3 comes after either.
  EXPECT_EQ(b, (BYTES{1, 0, 0, 0, 2, 0, 3, 0, 0, 0, 1, 0, 'z', 0}));
  items[0].expr4 = 0;
  items[0].text1 = prop_text_dup("t");
  items[0].expr3 = 9;
  b = packed(&links, links_pack_size, links_pack);
  // Kind 5 in the bytes is kind 2 with expression 3 at the very end. It reads back as 2.
  EXPECT_EQ(b, (BYTES{1, 0, 0, 0, 5, 1, 1, 0, 't', 0, 1, 0, 'z', 0, 9, 0, 0, 0}));
  PACK_READER r(b.data(), b.size());
  PROP_LINKS back{};
  ASSERT_TRUE(links_unpack(r, &back));
  EXPECT_EQ(back.items[0].kind, 2);
  EXPECT_STREQ(back.items[0].text1, "t");
  EXPECT_EQ(back.items[0].expr3, 9);
  links_clear(&back);
  mem_release(items[0].text1);
  mem_release(items[0].text3);
}

TEST(PropValues, ObjectReferencesPackOnlyTheirParts) {
  OBJ_REF m = OBJ_REF::make();
  BYTES b = packed(&m, obj_ref_pack_size, obj_ref_pack);
  // A default reference needs just the byte naming its parts and the kind letter.
  EXPECT_EQ(b, (BYTES{0x01, 'M'}));
  PACK_READER r(b.data(), b.size());
  OBJ_REF back;
  ASSERT_TRUE(obj_ref_unpack(r, &back));
  EXPECT_TRUE(back.IsDefault());

  OBJ_REF v = OBJ_REF::make();
  v.kind = 'V';
  v.fld = {0, 4};
  b = packed(&v, obj_ref_pack_size, obj_ref_pack);
  // 0x09 joins the letter (0x01) and the field part (0x08), whose two numbers take 4 bytes each,
  // so 10 bytes in all.
  EXPECT_EQ(b, (BYTES{0x09, 'V', 0, 0, 0, 0, 4, 0, 0, 0}));

  OBJ_REF full = OBJ_REF::make();
  full.comp = {5, -1};
  full.number = -3;  // a 16-bit number reads back sign-extended
  b = packed(&full, obj_ref_pack_size, obj_ref_pack);
  // One byte for the parts, one for the letter, 9 for the component with its version byte and 2
  // for the number: -3 is stored as 0xFFFD and must not come back as 65533.
  EXPECT_EQ(b.size(), 13u);
  EXPECT_EQ(b[0], 0x07);
  PACK_READER r2(b.data(), b.size());
  ASSERT_TRUE(obj_ref_unpack(r2, &back));
  EXPECT_EQ(back.comp.obj, 5);
  EXPECT_EQ(back.comp.comp, -1);
  EXPECT_EQ(back.number, -3);
  // Null packs as a single byte, the same one-byte form the column's missing model reference takes
  // in a list.
  EXPECT_EQ(obj_ref_pack_size(nullptr), 1);
}

TEST(PropValues, OldComponentReferenceVersionsReadAsNone) {
  // The first byte is the version. With 15 both numbers become -1, yet the call succeeds, so a
  // list holding such a reference can still be read; with 16 they are taken as stored.
  const BYTES b{15, 9, 0, 0, 0, 2, 0, 0, 0};
  PACK_READER r(b.data(), b.size());
  COMP_REF c;
  ASSERT_TRUE(comp_ref_unpack(r, &c));
  EXPECT_EQ(c.obj, -1);
  EXPECT_EQ(c.comp, -1);
  const BYTES now{16, 9, 0, 0, 0, 2, 0, 0, 0};
  PACK_READER r2(now.data(), now.size());
  ASSERT_TRUE(comp_ref_unpack(r2, &c));
  EXPECT_EQ(c.obj, 9);
  EXPECT_EQ(c.comp, 2);
}

TEST(PropValues, TypeLibraryOfTagOneHasNoFinalNumber) {
  BYTES b{1, 1, 0, 'L', 0};
  for (int i = 0; i < GUID_SIZE; ++i) b.push_back(static_cast<uint8_t>(i == 0 ? 9 : 0));
  b.insert(b.end(), {2, 0, 3, 0});
  PACK_READER r(b.data(), b.size());
  PROP_TYPELIB t{};
  ASSERT_TRUE(typelib_unpack(r, &t));
  // Nothing is left after the two 16-bit version numbers, so the reader did not look for the final
  // number, which then stays 0.
  EXPECT_EQ(r.left(), 0u);
  EXPECT_STREQ(t.name, "L");
  EXPECT_EQ(t.guid[0], 9);
  EXPECT_EQ(t.major, 2);
  EXPECT_EQ(t.minor, 3);
  EXPECT_EQ(t.number, 0);
  EXPECT_FALSE(typelib_is_empty(&t));
  // Written back it takes tag 2 and the number.
  BYTES again = packed(&t, typelib_pack_size, typelib_pack);
  EXPECT_EQ(again[0], 2);
  EXPECT_EQ(again.size(), b.size() + 4);
  mem_release(t.name);
  EXPECT_TRUE(typelib_is_empty(nullptr));
}

TEST(PropValues, TypedLogicalValuesPackAsOneByte) {
  PROP_VALUE v{};
  v.kind = PROP_VALUE_LOGICAL;
  v.value.truth = 7;
  // Each non-zero truth is written as 1. Reading is stricter: the byte 2 below is not 1 and gives
  // 0.
  EXPECT_EQ(packed(&v, typed_value_pack_size, typed_value_pack), (BYTES{3, 1}));
  const BYTES two{3, 2};
  PACK_READER r(two.data(), two.size());
  PROP_VALUE back{};
  ASSERT_TRUE(typed_value_unpack(r, &back));
  EXPECT_EQ(back.kind, PROP_VALUE_LOGICAL);
  EXPECT_EQ(back.value.truth, 0);
  EXPECT_EQ(typed_value_pack_size(nullptr), 1);
  PROP_VALUE t{};
  t.kind = PROP_VALUE_TEXT;
  // The text is a literal that nothing here owns, so this value must not be freed.
  t.value.text = const_cast<char*>("ab");
  EXPECT_EQ(packed(&t, typed_value_pack_size, typed_value_pack), (BYTES{1, 2, 0, 'a', 'b', 0}));
  char text[12];
  prop_typed_value_number_text(&v, text);
  // The text shows the number as held, 7, not the 1 that packing makes of it.
  EXPECT_STREQ(text, "7");
  prop_typed_value_number_text(&v, nullptr);
}

TEST(PropValues, SizesMatchWhatIsWritten) {
  PROP_PARAM p[2] = {};
  p[0].name = prop_text_dup("abc");
  PROP_PARAMS params{2, p};
  // 4 bytes for the count and 26 for a parameter without a name; the name "abc" adds its 3
  // characters, since length and NUL are already in the 26. That makes 59.
  EXPECT_EQ(params_pack_size(&params), 4 + (3 + 26) + 26);
  EXPECT_EQ(packed(&params, params_pack_size, params_pack).size(), 59u);
  PROP_CTX_VARS c{};
  c.params = params;
  EXPECT_EQ(ctx_vars_pack_size(&c), params_pack_size(&params) + 12);
  EXPECT_EQ(ctx_vars_pack_size(nullptr), 1);
  PROP_MERGE_TAG tag{};
  // The tag borrows the parameter's name, so the text is released just once, through p[0].
  tag.name = p[0].name;
  PROP_MERGE_TAGS tags{1, &tag};
  EXPECT_EQ(merge_tags_pack_size(&tags), 4 + 3 + 30);
  EXPECT_EQ(packed(&tags, merge_tags_pack_size, merge_tags_pack).size(), 37u);
  PROP_FLD_PHYS phys{};
  EXPECT_EQ(fld_phys_pack_size(&phys), 31);
  EXPECT_EQ(packed(&phys, fld_phys_pack_size, fld_phys_pack).size(), 31u);
  PROP_COM_CLASS com{};
  // With a zero identifier one byte is all that is written; setting any byte of it brings the size
  // to 21.
  EXPECT_EQ(com_class_pack_size(&com), 1);  // a zero identifier is none
  com.guid[4] = 1;
  EXPECT_EQ(packed(&com, com_class_pack_size, com_class_pack).size(), 21u);
  PROP_MERGE_FIELDS none{};
  EXPECT_EQ(packed(&none, merge_fields_pack_size, merge_fields_pack), BYTES(12, 0));
  mem_release(p[0].name);
}

TEST(PropValues, ReadersStopAtTheEndOfTheirBytes) {
  // Counts that promise more than the bytes hold.
  const BYTES big{0xFF, 0xFF, 0x00, 0x00};
  // The plus turns each lambda into a plain function pointer. Without it the three would have
  // different types and could not stand in one braced list.
  for (auto read : {+[](PACK_READER& r) {
                      PROP_PARAMS p{};
                      const bool ok = params_unpack(r, &p);
                      // What a failed read has built so far is left with the caller, so it is
                      // cleared whatever the result.
                      params_clear(&p);
                      return ok;
                    },
                    +[](PACK_READER& r) {
                      PROP_LINKS l{};
                      const bool ok = links_unpack(r, &l);
                      links_clear(&l);
                      return ok;
                    },
                    +[](PACK_READER& r) {
                      PROP_BYTES b{};
                      const bool ok = bytes_unpack(r, &b);
                      mem_release(b.data);
                      return ok;
                    }}) {
    PACK_READER r(big.data(), big.size());
    EXPECT_FALSE(read(r));
  }
  // A text longer than what is left.
  const BYTES text{5, 0, 'a', 'b'};
  PACK_READER r(text.data(), text.size());
  EXPECT_EQ(r.text(), nullptr);
  EXPECT_FALSE(r.ok);
  // Once a read has failed the reader stays failed: further numbers come back as 0 although bytes
  // may remain.
  EXPECT_EQ(r.u32(), 0u);
}

TEST(PropValues, EntryCopiesAndComparisonsGoThroughThePackedForm) {
  PROPS_RT_RIG rig;
  PROP_ENTRY a{PROP_TYPE_PARAMETERS, 0, 0};
  auto* p = static_cast<PROP_PARAMS*>(mem_zalloc(sizeof(PROP_PARAMS)));
  p->count = 1;
  p->items = static_cast<PROP_PARAM*>(mem_zalloc(sizeof(PROP_PARAM)));
  p->items[0].name = prop_text_dup("n");
  p->items[0].expr = 4;
  a.SetObj(p, true, nullptr);
  PROP_ENTRY b{PROP_TYPE_PARAMETERS, 0, 0};
  b.CopyValue(&a);
  // The copy has its own object, so changing its expression below makes the two entries differ and
  // leaves the source as it was.
  ASSERT_NE(b.GetObj(), a.GetObj());
  EXPECT_TRUE(b.SameValue(&a, false));
  static_cast<PROP_PARAMS*>(b.GetObj())->items[0].expr = 5;
  EXPECT_FALSE(b.SameValue(&a, false));

  // Copying onto itself changes nothing; from no entry the id stays.
  b.CopyValue(&b);
  EXPECT_EQ(static_cast<PROP_PARAMS*>(b.GetObj())->items[0].expr, 5);
  b.CopyValue(nullptr);
  EXPECT_EQ(b.id, PROP_TYPE_PARAMETERS);
  EXPECT_EQ(b.GetObj(), nullptr);

  // Texts: null equals null, null differs from empty.
  PROP_ENTRY t1{PROP_TYPE_NAME, 0, 0}, t2{PROP_TYPE_NAME, 0, 0};
  EXPECT_TRUE(t1.SameValue(&t2, false));
  t2.SetStr("", nullptr);
  EXPECT_FALSE(t1.SameValue(&t2, false));
  // Yes/no values 1 and 5 differ; own and inherited differ.
  PROP_ENTRY y1{PROP_TYPE_VISIBLE, 0, 1}, y5{PROP_TYPE_VISIBLE, 0, 5}, yi{-PROP_TYPE_VISIBLE, 0, 0};
  // Both would pack to the same map bit, but the comparison uses the values as held.
  EXPECT_FALSE(y1.SameValue(&y5, false));
  EXPECT_FALSE(y1.SameValue(&yi, false));
  // Entries with id 0 count as equal whatever their expression number and value hold.
  PROP_ENTRY z1{0, 1, 2}, z2{0, 3, 4};
  EXPECT_TRUE(z1.SameValue(&z2, false));
  // Expression numbers count unless ignored.
  PROP_ENTRY e1{PROP_TYPE_FONT, 1, 3}, e2{PROP_TYPE_FONT, 2, 3};
  EXPECT_FALSE(e1.SameValue(&e2, false));
  EXPECT_TRUE(e1.SameValue(&e2, true));
  // Only these two still hold values; b gave its object up when it was copied from null.
  a.FreeValue(true);
  t2.FreeValue(true);
}

TEST(PropValues, SetObjCopiesUnlessTakenAndFreesOnNull) {
  PROP_LIST l(MODEL_CTRL_HTML_EDIT);
  PROP_ENTRY* e = l.PropById(PROP_TYPE_HYPERLINK);
  auto* links = static_cast<PROP_LINKS*>(mem_zalloc(sizeof(PROP_LINKS)));
  links->count = 1;
  links->items = static_cast<PROP_LINK*>(mem_zalloc(sizeof(PROP_LINK)));
  links->items[0].kind = 3;
  links->items[0].text1 = prop_text_dup("x");
  // With false the entry makes its own copy, so links still belongs to the test and can be handed
  // over for good by the second call.
  e->SetObj(links, false, &l);
  ASSERT_NE(e->GetObj(), links);
  EXPECT_FALSE(e->IsInherited());
  EXPECT_STREQ(static_cast<PROP_LINKS*>(e->GetObj())->items[0].text1, "x");
  e->SetObj(links, true, &l);
  EXPECT_EQ(e->GetObj(), links);
  e->SetAux(6, &l);
  // Null drops the object but keeps the expression number, so the 6 set just before is still
  // there.
  e->SetObj(nullptr, false, &l);
  EXPECT_EQ(e->GetObj(), nullptr);
  EXPECT_EQ(e->GetAux(), 6);
}

TEST(PropValues, CountedTexts) {
  PROP_ENTRY e{PROP_TYPE_NAME, 0, 0};
  // The given length decides, not the NUL: 2 takes "ab" out of "abc".
  e.SetCountedText("abc", 2, nullptr);
  auto* c = static_cast<PROP_COUNTED_TEXT*>(e.GetObj());
  EXPECT_EQ(c->length, 2);
  EXPECT_EQ(std::memcmp(c->bytes, "ab", 2), 0);
  // No property has counted texts: free it by its kind.
  e.FreeValue(true, PVK_COUNTED_TEXT);
  EXPECT_EQ(e.value, 0u);
  // With no source the length asked for is ignored: the result has length 0 but still a buffer
  // with a NUL, so bytes can be read without a null check.
  c = counted_text_new(nullptr, 5);
  EXPECT_EQ(c->length, 0);
  ASSERT_NE(c->bytes, nullptr);
  EXPECT_EQ(c->bytes[0], 0);
  counted_text_free(c);
}
