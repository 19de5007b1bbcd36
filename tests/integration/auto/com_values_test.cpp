// Engine values as VARIANTs and back, BLOBs of objects and stored VARIANTs,
// vectors as SAFEARRAYs, the VARTYPE pictures and the small utilities.
#include <cstdio>
#include <fstream>

#include "auto_fixture.h"
#include "base/value/dates.h"
#include "const_builder/const_writer.h"
#include "repository/const_file.h"
#include "support/const_file_setting.h"
#include "builtins/vec/vector_val.h"
#include "integration/auto/com_values.h"
#include "rt/task/obj_registry.h"

using namespace w32;

namespace {

// Converts through the context's own number library, so the test values have the form that
// variant_from_num and the vector cells take. The rows test goes back with to_double.
NUM_TYPE from_double(EXP_CTX& ctx, double d) {
  NUM_TYPE n;
  ctx.num().from_double(n, d);
  return n;
}

// A serialised vector of numbers.
void number_vector(EXP_CTX& ctx, const std::vector<double>& values, BLOB_TYPE* out) {
  // Builds a vector of one dimension with 'N' cells and writes it out as a BLOB. v ends with this
  // call while the BLOB is read later, so the caller frees the BLOB with blob_free_data.
  VECTOR_VAL v;
  const int32_t size = VEC_NUM_PART_SIZE;
  v.build(1, "N", &size, nullptr, false, true, true);
  for (size_t k = 0; k < values.size(); ++k) {
    NUM_TYPE n = from_double(ctx, values[k]);
    // Cells are counted from 1: values[0] goes into cell 1.
    v.set_cell(static_cast<uint32_t>(k + 1), n.b, nullptr);
  }
  v.to_blob(out);
}

}  // namespace

using ComValues = AutoTest;

TEST_F(ComValues, NumbersWithoutADeclaredTypeChooseI4OrR8) {
  struct ROW {
    double value;
    VARTYPE vt;
  };
  // 2147483648 is 2^31, one more than a VT_I4 can hold, so it becomes VT_R8. -2147483648 is the
  // smallest VT_I4 and still fits. 42.5 has a fraction.
  const ROW rows[] = {{42.0, VT_I4}, {42.5, VT_R8}, {2147483648.0, VT_R8}, {-2147483648.0, VT_I4}, {0, VT_I4}};
  for (const ROW& r : rows) {
    // Both VARTYPEs leave the choice to variant_from_num and must lead to the same result.
    for (VARTYPE asked : {VT_EMPTY, VT_VARIANT}) {
      VARIANT v;
      VariantInit(&v);
      ASSERT_EQ(variant_from_num(ctx, &v, from_double(ctx, r.value), asked), 1);
      EXPECT_EQ(v.vt, r.vt) << r.value;
      EXPECT_EQ(DoubleFromVariant(&v), r.value);
    }
  }
}

TEST_F(ComValues, AnEmptyTextIntoAnAlphaOfFiveGivesFiveBlanks) {
  // The alpha store of com_variant_to_var: a shorter text is blank-filled.
  VARIANT v;
  VariantInit(&v);
  ASSERT_EQ(VariantFromString(&v, VT_BSTR, ""), 1);
  char* text = StringFromVariant(&v);
  // Five x and the terminator. The fill and the copy below touch at most the first five bytes, so
  // the sixth keeps the text terminated for the comparison.
  char field[6] = "xxxxx";
  const size_t n = std::strlen(text);
  // The blanks go in first and the text over them. Here n is 0 and all five blanks stay; a text of
  // three would leave two, and a longer one is cut at five.
  std::memset(field, ' ', 5);
  std::memcpy(field, text, std::min<size_t>(n, 5));
  EXPECT_STREQ(field, "     ");
  StringRelease(text);
  Variant_Clear(&v, 1);
}

TEST_F(ComValues, DatesAndTimesTravelAsOleDates) {
  const int32_t days = date_to_days(2024, 2, 29, 0, false);
  // 66615 seconds, about 0.771 of a day.
  const int32_t secs = 18 * 3600 + 30 * 60 + 15;
  VARIANT v;
  VariantInit(&v);
  // The second argument says which parts count: 0 the date alone, 1 the time alone, 2 both. The
  // pointer of a part left out is null in the calls below.
  ASSERT_EQ(variant_from_date_time(&v, 2, &days, &secs, VT_DATE), 1);
  EXPECT_EQ(v.vt, VT_DATE);
  int32_t d = 0, s = 0;
  ASSERT_TRUE(variant_date_parts(v.date, &d, &s));
  EXPECT_EQ(d, days);
  // 66615/86400 has no exact binary form, yet the seconds must come back exact, so a result one
  // second short would fail here.
  EXPECT_EQ(s, secs);
  // A time alone is day 0 of the OLE dates.
  ASSERT_EQ(variant_from_date_time(&v, 1, nullptr, &secs, VT_DATE), 1);
  EXPECT_DOUBLE_EQ(v.date, secs / 86400.0);
  // A date as a by-reference VARIANT owns its storage until cleared.
  ASSERT_EQ(variant_from_date_time(&v, 0, &days, nullptr, VT_DATE | VT_BYREF), 1);
  EXPECT_EQ(v.vt, VT_DATE | VT_BYREF);
  EXPECT_DOUBLE_EQ(*v.pdate, 45351.0);
  Variant_Clear(&v, 1);
}

TEST_F(ComValues, OleDatesBothWaysAtTheEpochAndOnLeapDays) {
  // Day 0 of the OLE dates is 30 December 1899; 1900 is no leap year.
  struct ROW {
    int32_t y, m, d;
    double ole;
  };
  // Day 2 is 1 January 1900, so 31 January is 32, 28 February 60 and 1 March 61, with no number
  // left for a 29th. The row of -1 lies before the epoch, and the last row is the end of the
  // four-digit years.
  const ROW rows[] = {{1899, 12, 30, 0},    {1899, 12, 31, 1},    {1900, 1, 1, 2},      {1900, 2, 28, 60},
                      {1900, 3, 1, 61},     {1904, 2, 29, 1521},  {2000, 2, 29, 36585}, {2000, 3, 1, 36586},
                      {2024, 2, 29, 45351}, {1899, 12, 29, -1},   {9999, 12, 31, 2958465}};
  for (const ROW& r : rows) {
    SCOPED_TRACE(testing::Message() << r.y << "-" << r.m << "-" << r.d);
    const int32_t days = date_to_days(r.y, r.m, r.d, 0, false);
    VARIANT v;
    VariantInit(&v);
    ASSERT_EQ(variant_from_date_time(&v, 0, &days, nullptr, VT_DATE), 1);
    EXPECT_EQ(v.vt, VT_DATE);
    EXPECT_DOUBLE_EQ(v.date, r.ole);
    // The expected seconds are 0, so a start value of 0 would hide a part that was never written.
    int32_t d = -7, s = -7;
    ASSERT_TRUE(variant_date_parts(r.ole, &d, &s));
    EXPECT_EQ(d, days);
    EXPECT_EQ(s, 0);
  }
  // A time alone: a fraction of day 0, and back.
  struct TIME_ROW {
    int32_t secs;
    double ole;
  };
  // 86399 is the last second of a day: its fraction is just under 1 and must not be rounded up
  // into the next day.
  const TIME_ROW times[] = {{0, 0}, {6 * 3600, 0.25}, {12 * 3600, 0.5}, {18 * 3600, 0.75}, {86399, 86399.0 / 86400}};
  for (const TIME_ROW& t : times) {
    VARIANT v;
    VariantInit(&v);
    ASSERT_EQ(variant_from_date_time(&v, 1, nullptr, &t.secs, VT_DATE), 1);
    EXPECT_DOUBLE_EQ(v.date, t.ole) << t.secs;
    int32_t d = -7, s = -7;
    ASSERT_TRUE(variant_date_parts(t.ole, &d, &s));
    EXPECT_EQ(s, t.secs);
    // variant_date_parts fills both parts even for a bare time: the date is then the epoch's own
    // day.
    EXPECT_EQ(d, date_to_days(1899, 12, 30, 0, false));
  }
  // Both: noon of the leap day of 2000.
  const int32_t leap = date_to_days(2000, 2, 29, 0, false), noon = 12 * 3600;
  VARIANT v;
  VariantInit(&v);
  ASSERT_EQ(variant_from_date_time(&v, 2, &leap, &noon, VT_DATE), 1);
  // 12 * 3600 of 86400 seconds is 0.5, added to day 36585.
  EXPECT_DOUBLE_EQ(v.date, 36585.5);
}

TEST_F(ComValues, AStoredVariantByReferenceIsChangedByTheMethod) {
  const uint32_t h = make_object();
  // A BLOB of kind 2 whose VARIANT holds 21.
  BLOB_TYPE blob;
  VARIANT v = v_i4(21);
  COM_BLOB_FIELD plain;
  // A fresh BLOB gets a new entry in the context's table, and key2 takes the entry's number, here
  // 1. The answer is 0, as against 1 further down, where a value is copied into an existing entry.
  EXPECT_EQ(variant_to_blob(ctx, &v, &plain, &blob, 0), 0);
  EXPECT_EQ(blob.kind, BLOB_KIND_VARIANT);
  EXPECT_EQ(blob.key2, 1u);
  VARIANT arg;
  int borrowed = 0;
  variant_from_blob(ctx, &blob, &arg, VT_VARIANT | VT_BYREF, 0, &borrowed);
  // The flag tells the caller that arg points into the table and has no value of its own, which is
  // why the test never clears arg.
  EXPECT_EQ(borrowed, 1);
  EXPECT_EQ(arg.vt, VT_VARIANT | VT_BYREF);
  // Twice doubles what the reference points at: the table's VARIANT.
  DISPID id;
  IDispatch* o = auto_ctx(ctx).handle_object(h);
  ASSERT_EQ(com_names_lookup(o, 0, "Twice", &id), S_OK);
  HRESULT hr = E_FAIL;
  VARIANT result;
  VariantInit(&result);
  ASSERT_EQ(call_method(o, id, 1, &arg, 1, &result, nullptr, &hr), 0);
  EXPECT_EQ(hr, S_OK);
  // 21 became 42 in entry 1 itself, so the call worked on the stored VARIANT and not on a copy.
  EXPECT_EQ(gctx_com_event_param(ctx, 1)->value.lVal, 42);
  // Storing the same reference back keeps the entry (answer 0, nothing copied).
  EXPECT_EQ(variant_to_blob(ctx, &arg, &plain, &blob, 0), 0);
  EXPECT_EQ(blob.key2, 1u);
  EXPECT_EQ(auto_ctx(ctx).variant_count(), 1u);
  // Another value into the same BLOB is copied into its entry.
  VARIANT other = v_i4(5);
  EXPECT_EQ(variant_to_blob(ctx, &other, &plain, &blob, 0), 1);
  EXPECT_EQ(gctx_com_event_param(ctx, 1)->value.lVal, 5);
  // Entry numbers start at 1, so 0 finds nothing.
  EXPECT_EQ(gctx_com_event_param(ctx, 0), nullptr);
}

TEST_F(ComValues, TwoBlobsOfOneObjectReleaseExactlyOneReferenceEach) {
  const uint32_t h = make_object();
  IDispatch* o = auto_ctx(ctx).handle_object(h);
  COM_BLOB_FIELD objects;
  objects.style = COM_STYLE_OBJECT;
  // This style and instantiation make variant_to_blob store the object under its handle number,
  // where the plain field of the test above led to a stored VARIANT.
  objects.instantiation = COM_INSTANTIATE_FROM_CALLS;
  BLOB_TYPE a, b;
  for (BLOB_TYPE* blob : {&a, &b}) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_DISPATCH;
    o->AddRef();  // each call hands over a reference
    v.pdispVal = o;
    EXPECT_EQ(variant_to_blob(ctx, &v, &objects, blob, 0), 0);
    EXPECT_EQ(blob->kind, BLOB_KIND_COM_OBJECT);
    EXPECT_EQ(blob->key1, h);  // the object keeps its number
  }
  AUTO_CTX& ac = auto_ctx(ctx);
  // One reference belongs to the handle from make_object and one to each of the two BLOBs.
  EXPECT_EQ(ac.handle_refs(h), 3u);
  // Both BLOBs live: both entries survive the collection of the context's
  // registry (the evaluator has no context: the thread's).
  ASSERT_TRUE(obj_sweep(nullptr, 1, {obj_identity(a.key1), obj_identity(b.key1)}));
  // Both BLOBs carry the same key1, so the list names h twice. The sweep keeps as many entries as
  // the list has mentions: two here, and one in the next sweep, which takes the count from 3 to 2.
  EXPECT_EQ(ac.object_count(), 2u);
  EXPECT_EQ(ac.handle_refs(h), 3u);
  // One BLOB dropped: exactly one reference goes.
  ASSERT_TRUE(obj_sweep(nullptr, 1, {obj_identity(a.key1)}));
  EXPECT_EQ(ac.object_count(), 1u);
  EXPECT_EQ(ac.handle_refs(h), 2u);
  // A stored VARIANT no BLOB refers to is cleared by the sweep.
  VARIANT t = v_text(u"gone");
  const int32_t id = ac.variant_store(&t);
  // Stored VARIANTs are registered under kind 2, apart from the objects of kind 1 swept above.
  EXPECT_EQ(obj_count(nullptr, 2, &ac), 1u);
  ASSERT_TRUE(obj_sweep(nullptr, 2, {}));
  EXPECT_EQ(ac.variant_find(id), nullptr);
  EXPECT_EQ(ac.variant_count(), 0u);
  EXPECT_FALSE(obj_sweep(nullptr, 2, {}));  // no entries: no part in the collection
}

TEST_F(ComValues, AHandleObjectAsArgumentGainsAReferenceOnlyWithFlagsTwoAndFour) {
  const uint32_t h = make_object();
  BLOB_TYPE blob;
  blob.kind = BLOB_KIND_COM_OBJECT;
  blob.key1 = h;
  VARIANT v;
  variant_from_blob(ctx, &blob, &v, VT_VARIANT, 0, nullptr);
  EXPECT_EQ(v.vt, VT_DISPATCH);
  // 6 is 2 + 4. The count goes from 1 to 2, and the Release below brings it back to 1. The call
  // before it with flags 0 added no reference, so v can be overwritten here without a release.
  variant_from_blob(ctx, &blob, &v, VT_DISPATCH, 6, nullptr);
  EXPECT_EQ(v.pdispVal->Release(), 1u);  // the AddRef the callee would own
  // A forged number gives a null VARIANT.
  blob.key1 = h + 7;
  variant_from_blob(ctx, &blob, &v, VT_DISPATCH, 0, nullptr);
  EXPECT_EQ(v.vt, VT_NULL);
}

TEST_F(ComValues, PlainBytesBecomeATextOrAByteArray) {
  BLOB_TYPE blob;
  blob.length = 3;
  // The BLOB is the sole argument, so length has to be set before the call to say how much to
  // allocate.
  blob_alloc_data(&blob);
  std::memcpy(blob.data, "abc", 3);
  VARIANT v;
  variant_from_blob(ctx, &blob, &v, VT_EMPTY, 0, nullptr);
  EXPECT_EQ(v.vt, VT_BSTR);
  EXPECT_EQ(text_of(v), u"abc");
  // v owns the BSTR and is filled again by the next call, so it is cleared first.
  Variant_Clear(&v, 1);
  variant_from_blob(ctx, &blob, &v, VT_ARRAY | VT_UI1, 0, nullptr);
  ASSERT_EQ(v.vt, VT_ARRAY | VT_UI1);
  // Three elements for three bytes: the array gets no terminator.
  EXPECT_EQ(v.parray->rgsabound[0].cElements, 3u);
  EXPECT_EQ(static_cast<uint8_t*>(v.parray->pvData)[2], 'c');
  Variant_Clear(&v, 1);
  blob_free_data(&blob, 1);
}

TEST_F(ComValues, RowsOfFourTwoAndThreeBecomeAThreeByTwoArray) {
  BLOB_TYPE rows[3];
  number_vector(ctx, {1, 2, 3, 4}, &rows[0]);
  number_vector(ctx, {5, 6}, &rows[1]);
  number_vector(ctx, {7, 8, 9}, &rows[2]);
  VECTOR_VAL outer;
  const int32_t size = VEC_BLOB_PART_SIZE;
  outer.build(1, "O", &size, nullptr, false, true, true);
  for (uint32_t r = 0; r < 3; ++r) {
    // The cell's own image stays zero; the row's BLOB is handed over through parts.
    uint8_t image[VEC_BLOB_PART_SIZE] = {};
    const BLOB_TYPE* parts[1] = {&rows[r]};
    outer.set_cell(r + 1, image, nullptr, parts);
  }
  BLOB_TYPE blob;
  outer.to_blob(&blob);
  VARIANT v;
  // The shortest row sets the width. Rows of 4, 2 and 3 cells give two columns, so 3, 4 and 9 are
  // dropped.
  variant_from_blob(ctx, &blob, &v, VT_ARRAY | VT_I4, 0, nullptr);
  ASSERT_EQ(v.vt, VT_ARRAY | VT_I4);
  ASSERT_EQ(SafeArrayGetDim(v.parray), 2u);
  // SafeArrayGetUBound counts dimensions from 1 and gives the highest index, not a count. With
  // lower bounds of 0, three rows give 2 and two columns give 1.
  int32_t hi1 = 0, hi2 = 0;
  SafeArrayGetUBound(v.parray, 1, &hi1);
  SafeArrayGetUBound(v.parray, 2, &hi2);
  EXPECT_EQ(hi1, 2);  // three rows
  EXPECT_EQ(hi2, 1);  // of two
  const int32_t want[3][2] = {{1, 2}, {5, 6}, {7, 8}};
  for (int32_t r = 0; r < 3; ++r)
    for (int32_t e = 0; e < 2; ++e) {
      // idx[0] runs over dimension 1, the rows, and idx[1] over dimension 2. The elements are
      // VT_I4, so got must be a 32-bit integer.
      int32_t idx[2] = {r, e}, got = 0;
      ASSERT_EQ(SafeArrayGetElement(v.parray, idx, &got), S_OK);
      EXPECT_EQ(got, want[r][e]) << r << "," << e;
    }
  // And back: a vector of row vectors of the variable's cell shape.
  COM_BLOB_FIELD field;
  field.style = COM_STYLE_VECTOR;
  field.cell_attr = 'N';
  field.cell_size = VEC_NUM_PART_SIZE;
  BLOB_TYPE back;
  ASSERT_EQ(safearray_to_vector(ctx, &v, field, &back), 1);
  VECTOR_VAL got;
  ASSERT_TRUE(got.from_blob(&back));
  ASSERT_EQ(got.cell_count(), 3u);
  VECTOR_VAL row;
  // Row 3 holds 7 and 8, since its 9 was lost on the way into the array. Its second cell therefore
  // reads 8.
  ASSERT_TRUE(row.from_blob(got.blob_part(3, 0)));
  ASSERT_EQ(row.cell_count(), 2u);
  NUM_TYPE n;
  std::memcpy(n.b, row.cell_ptr(2), sizeof n.b);
  double d = 0;
  ctx.num().to_double(&d, n);
  EXPECT_EQ(d, 8.0);
  Variant_Clear(&v, 1);
  // Each BLOB has its own buffer and is freed by itself; clearing the VARIANT above released just
  // the array.
  for (BLOB_TYPE& r : rows) blob_free_data(&r, 1);
  blob_free_data(&blob, 1);
  blob_free_data(&back, 1);
}

TEST_F(ComValues, AOneDimensionalArrayOfTextsIntoAnAlphaVector) {
  // Three elements with a lower bound of 1, so the indices run from 1 to 3 and texts is read at i
  // - 1.
  SAFEARRAYBOUND b{3, 1};
  SAFEARRAY* a = SafeArrayCreate(VT_VARIANT, 1, &b);
  const char16_t* texts[] = {u"one", u"two", u"three-long"};
  for (int32_t i = 1; i <= 3; ++i) {
    VARIANT t = v_text(texts[i - 1]);
    SafeArrayPutElement(a, &i, &t);
    // SafeArrayPutElement stored a copy, so the local VARIANT still owns its text and must be
    // cleared.
    VariantClear(&t);
  }
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_ARRAY | VT_VARIANT;
  // v takes the array over: the VariantClear at the end destroys it together with its elements.
  v.parray = a;
  COM_BLOB_FIELD field;
  field.style = COM_STYLE_VECTOR;
  field.cell_attr = 'A';
  // With five bytes to a cell, "one" gains two blanks and "three-long" is cut to "three".
  field.cell_size = 5;
  BLOB_TYPE out;
  ASSERT_EQ(safearray_to_vector(ctx, &v, field, &out), 1);
  VECTOR_VAL got;
  ASSERT_TRUE(got.from_blob(&out));
  ASSERT_EQ(got.cell_count(), 3u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(got.cell_ptr(1)), 5), "one  ");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(got.cell_ptr(3)), 5), "three");
  VariantClear(&v);
  blob_free_data(&out, 1);
}

TEST_F(ComValues, VartypePictures) {
  struct ROW {
    VARTYPE vt;
    int code;
    int kind;
    const char* picture;
  };
  // An array or vector has kind 4 but the code and picture of its element, and VT_BYREF changes
  // nothing. The unknown type 99 is treated like VT_VARIANT: code 1007 and no picture.
  const ROW rows[] = {{VT_ARRAY | VT_I4, 1002, 4, "N10"}, {VT_I2, 1002, 1, "N5"},      {VT_R4, 1002, 1, "N7.3"},
                      {VT_BSTR, 1001, 1, "40"},          {VT_BOOL, 1004, 1, "5"},      {VT_DISPATCH, 1007, 3, nullptr},
                      {VT_VARIANT, 1007, 1, nullptr},    {VT_UI1, 1002, 1, "3"},       {VT_DATE, 1005, 1, "##/##/####"},
                      {VT_BYREF | VT_CY, 1002, 1, "N18"}, {VT_VECTOR | VT_UI8, 1002, 4, "15"}, {99, 1007, 1, nullptr}};
  for (const ROW& r : rows) {
    int code = 0, kind = 0;
    char* pic = nullptr;
    vartype_picture(r.vt, &code, &kind, &pic);
    EXPECT_EQ(code, r.code) << r.vt;
    EXPECT_EQ(kind, r.kind) << r.vt;
    if (r.picture) {
      ASSERT_NE(pic, nullptr);
      EXPECT_STREQ(pic, r.picture);
    } else {
      EXPECT_EQ(pic, nullptr);
    }
    StringRelease(pic);
  }
}

TEST_F(ComValues, ClassMessageTakesItsTextFromTheConstantFile) {
  CONST_CONTENTS c;
  c.texts[998] = "Cannot create";
  c.texts[999] = "Control failed";
  std::string error;
  const std::vector<uint8_t> bytes = const_file_bytes(c, &error);
  ASSERT_FALSE(bytes.empty()) << error;
  const std::string path = std::string(QUARN_TEST_BINARY_DIR) + "/com_class_message.con";
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  CONST_FILE_SETTING setting(path);
  ASSERT_EQ(const_file_load(), 1);
  char out[64];
  // A known text in the buffer shows that the refused calls below write nothing, not even a part
  // of the message.
  std::strcpy(out, "untouched");
  // "Cannot create" (13), ":\n" and "Quarn.AutoTest" (14) need 30 bytes.
  EXPECT_EQ(com_class_message(998, &AUTOTEST_CLSID, out, 29), 0);
  // The size must be greater than the 30 bytes counted above: 29 and 30 both answer 0, and 31 is
  // the first size accepted.
  EXPECT_EQ(com_class_message(998, &AUTOTEST_CLSID, out, 30), 0);
  EXPECT_STREQ(out, "untouched");
  EXPECT_EQ(com_class_message(998, &AUTOTEST_CLSID, out, 31), 1);
  EXPECT_STREQ(out, "Cannot create:\nQuarn.AutoTest");
  // A class the registry does not know shows its registry form.
  const CLSID other = {0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};
  EXPECT_EQ(com_class_message(999, &other, out, sizeof out), 1);
  EXPECT_STREQ(out, "Control failed:\n{12345678-9ABC-DEF0-0102-030405060708}");
  // A number the file does not hold is an empty text.
  EXPECT_EQ(com_class_message(5000, &AUTOTEST_CLSID, out, sizeof out), 1);
  EXPECT_STREQ(out, ":\nQuarn.AutoTest");
  const_file_unload();
  std::remove(path.c_str());
}

TEST_F(ComValues, UrlHostPart) {
  struct ROW {
    const char* url;
    const char* host;
  };
  // The host runs from the double slash to the next slash or the end and keeps its port. An empty
  // host is refused, and so is "a/b//c", where a single slash comes before the double one.
  const ROW rows[] = {{"http://example.test:8080/app/x", "example.test:8080"},
                      {"https://host.only", "host.only"},
                      {"http:/x/y", nullptr},
                      {"http:///path", nullptr},
                      {"noslashes", nullptr},
                      {"a/b//c", nullptr}};
  for (const ROW& r : rows) {
    std::string host;
    EXPECT_EQ(url_host_part(r.url, &host), r.host != nullptr) << r.url;
    if (r.host) {
      EXPECT_EQ(host, r.host);
    }
  }
}
