// VARIANT, BSTR, SAFEARRAY and OLE date routines.
#include "platform/auto/oleaut.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

using namespace w32;

namespace {

// A counted object: references it holds, Release at 0 marks it freed.
struct COUNTED : IDispatch {
  // The count starts at 1 for the test's own hold on an object that lives on the stack. Release
  // only counts down and deletes nothing, so a test whose references balance ends at 1 again.
  int refs = 1;
  HRESULT QueryInterface(const IID&, void**) override { return E_NOINTERFACE; }
  uint32_t AddRef() override { return static_cast<uint32_t>(++refs); }
  uint32_t Release() override { return static_cast<uint32_t>(--refs); }
  HRESULT GetIDsOfNames(const IID&, const char16_t* const*, uint32_t, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, const IID&, LCID, uint16_t, DISPPARAMS*, VARIANT*, EXCEPINFO*, uint32_t*) override {
    return E_NOTIMPL;
  }
};

BSTR bstr(const char16_t* s) { return SysAllocString(s); }

}  // namespace

TEST(Bstr, KeepsItsByteLengthBeforeTheCharactersAndANulAfter) {
  // The explicit length 5 carries the text past its inner NUL; SysAllocString would stop there and
  // keep 3 characters.
  BSTR s = SysAllocStringLen(u"abc\0d", 5);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(SysStringLen(s), 5u);
  EXPECT_EQ(SysStringByteLen(s), 10u);
  EXPECT_EQ(s[3], 0);
  EXPECT_EQ(s[4], u'd');
  EXPECT_EQ(s[5], 0);
  // The four bytes in front of the first character hold the length in bytes without the closing
  // NUL: 5 characters of 2 bytes give 10.
  uint32_t word;
  std::memcpy(&word, reinterpret_cast<uint8_t*>(s) - 4, 4);
  EXPECT_EQ(word, 10u);
  SysFreeString(s);
  // A null BSTR counts as an empty text, and freeing it does nothing.
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  SysFreeString(nullptr);
}

TEST(Variant, ClearReleasesTextsObjectsAndArraysButNothingBehindAReference) {
  COUNTED obj;
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_DISPATCH;
  v.pdispVal = &obj;
  // This is the reference the VARIANT owns: refs goes from 1 to 2, and the Release inside
  // VariantClear brings it back to 1.
  obj.AddRef();
  EXPECT_EQ(VariantClear(&v), S_OK);
  EXPECT_EQ(obj.refs, 1);
  EXPECT_EQ(v.vt, VT_EMPTY);

  // Under VT_BYREF the VARIANT holds only the address of p and owns no reference, so clearing it
  // must leave refs at 1.
  IDispatch* p = &obj;
  v.vt = VT_DISPATCH | VT_BYREF;
  v.ppdispVal = &p;
  EXPECT_EQ(VariantClear(&v), S_OK);
  EXPECT_EQ(obj.refs, 1);

  // An unknown type is refused and vt stays as it was, so the caller can still see what was there.
  v.vt = 0x7FF;
  EXPECT_EQ(VariantClear(&v), DISP_E_BADVARTYPE);
  EXPECT_EQ(v.vt, 0x7FF);
}

TEST(Variant, CopyIsDeepForTextsAndAddsAReferenceForObjects) {
  COUNTED obj;
  VARIANT a, b;
  VariantInit(&a);
  VariantInit(&b);
  a.vt = VT_BSTR;
  a.bstrVal = bstr(u"hello");
  ASSERT_EQ(VariantCopy(&b, &a), S_OK);
  // Two different pointers show that b has its own text, which outlives the clearing of a below.
  EXPECT_NE(b.bstrVal, a.bstrVal);
  EXPECT_EQ(std::u16string(b.bstrVal), u"hello");
  VariantClear(&a);
  a.vt = VT_DISPATCH;
  a.pdispVal = &obj;
  // One reference is the test's and one is a's; the copy adds the third for b. The two clears then
  // take refs from 3 back to 1.
  obj.AddRef();
  ASSERT_EQ(VariantCopy(&b, &a), S_OK);  // the old text in b is freed
  EXPECT_EQ(obj.refs, 3);
  VariantClear(&a);
  VariantClear(&b);
  EXPECT_EQ(obj.refs, 1);
}

TEST(Variant, ChangeTypeTable) {
  // For VT_CY and VT_BOOL, want is the raw stored value; for the other types it is the number
  // after conversion back to double.
  struct ROW {
    VARTYPE from_vt;
    double from;
    VARTYPE to;
    HRESULT hr;
    double want;
  };
  // Halves go to the even neighbour: 42.5 gives 42 but 43.5 gives 44. 2147483648 is one above the
  // largest VT_I4, while -2147483648 still fits. Currency counts ten-thousandths, so 1.5 is stored
  // as 15000, and a true VT_BOOL is -1 whatever the source number was.
  const ROW rows[] = {
      {VT_R8, 42.0, VT_I4, S_OK, 42},         {VT_R8, 42.5, VT_I4, S_OK, 42},
      {VT_R8, 43.5, VT_I4, S_OK, 44},         {VT_R8, 2147483648.0, VT_I4, DISP_E_OVERFLOW, 0},
      {VT_R8, -2147483648.0, VT_I4, S_OK, -2147483648.0}, {VT_R8, 300, VT_UI1, DISP_E_OVERFLOW, 0},
      {VT_R8, -1, VT_UI2, DISP_E_OVERFLOW, 0}, {VT_R8, 32767, VT_I2, S_OK, 32767},
      {VT_R8, 1.5, VT_CY, S_OK, 15000},        {VT_R8, 0.25, VT_DATE, S_OK, 0.25},
      {VT_R8, 3e39, VT_R4, DISP_E_OVERFLOW, 0}, {VT_R8, 7, VT_BOOL, S_OK, -1},
  };
  for (const ROW& r : rows) {
    VARIANT in, out;
    VariantInit(&in);
    VariantInit(&out);
    in.vt = r.from_vt;
    // The value goes into dblVal whatever from_vt says, so a row with a source type other than
    // VT_R8 would need its own way to fill the VARIANT.
    in.dblVal = r.from;
    const HRESULT hr = VariantChangeType(&out, &in, 0, r.to);
    SCOPED_TRACE(testing::Message() << r.from << " -> vt " << r.to);
    ASSERT_EQ(hr, r.hr);
    // A refused conversion has no value to compare, so overflow rows end here.
    if (hr != S_OK) continue;
    EXPECT_EQ(out.vt, r.to);
    VARIANT back;
    VariantInit(&back);
    // Currency is compared unconverted, because going back to double would give 1.5 and not 15000.
    if (r.to == VT_CY) {
      EXPECT_EQ(out.cyVal, static_cast<int64_t>(r.want));
    } else if (r.to == VT_BOOL) {
      EXPECT_EQ(out.boolVal, static_cast<VARIANT_BOOL>(r.want));
    } else {
      // The other targets return to double, so one comparison serves them all; the values in these
      // rows survive the way back exactly.
      ASSERT_EQ(VariantChangeType(&back, &out, 0, VT_R8), S_OK);
      EXPECT_EQ(back.dblVal, r.want);
    }
  }
}

TEST(Variant, ChangeTypeThroughTextBothWays) {
  VARIANT v, out;
  VariantInit(&v);
  VariantInit(&out);
  v.vt = VT_BSTR;
  // Blanks around the number must not stop the conversion.
  v.bstrVal = bstr(u" 12.75 ");
  ASSERT_EQ(VariantChangeType(&out, &v, 0, VT_R8), S_OK);
  EXPECT_EQ(out.dblVal, 12.75);
  // Source and destination are the same VARIANT, so the text has to be read before it is freed.
  // 12.75 rounds to 13.
  ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_I4), S_OK);  // in place; the text is freed
  EXPECT_EQ(v.vt, VT_I4);
  EXPECT_EQ(v.lVal, 13);
  ASSERT_EQ(VariantChangeType(&out, &v, 0, VT_BSTR), S_OK);
  EXPECT_EQ(std::u16string(out.bstrVal), u"13");
  VariantClear(&out);
  v.vt = VT_BSTR;
  v.bstrVal = bstr(u"twelve");
  EXPECT_EQ(VariantChangeType(&out, &v, 0, VT_I4), DISP_E_TYPEMISMATCH);
  // out was cleared above, and the failed conversion must leave it VT_EMPTY.
  EXPECT_EQ(out.vt, VT_EMPTY);
  VariantClear(&v);
}

TEST(Variant, ChangeTypeReadsThroughAReference) {
  int32_t value = 77;
  VARIANT ref, out;
  VariantInit(&ref);
  VariantInit(&out);
  // The VARIANT borrows the address of value and owns nothing, so this test needs no VariantClear.
  ref.vt = VT_I4 | VT_BYREF;
  ref.plVal = &value;
  ASSERT_EQ(VariantChangeType(&out, &ref, VARIANT_NOVALUEPROP, VT_R8), S_OK);
  EXPECT_EQ(out.dblVal, 77.0);
}

TEST(Variant, TypeNames) {
  EXPECT_STREQ(vartype_name(VT_I4), "VT_I4");
  EXPECT_STREQ(vartype_name(VT_ARRAY | VT_BSTR), "VT_ARRAY|VT_BSTR");
  EXPECT_STREQ(vartype_name(VT_BYREF | VT_VARIANT), "VT_BYREF|VT_VARIANT");
  // A number without a type yields a null pointer, not a placeholder text, so callers have to
  // check before they print it.
  EXPECT_EQ(vartype_name(15), nullptr);
  EXPECT_EQ(vartype_name(200), nullptr);
  EXPECT_TRUE(VariantIsVartypeValid(VT_ARRAY | VT_I4));
  // The array flag does not make every base type valid: VT_NULL carries no value that an element
  // could hold.
  EXPECT_FALSE(VariantIsVartypeValid(VT_ARRAY | VT_NULL));
  EXPECT_FALSE(VariantIsVartypeValid(200));
}

TEST(SafeArray, BoundsAreRecordedInReverseAndTheFirstIndexVariesFastest) {
  SAFEARRAYBOUND b[2] = {{3, 0}, {2, 1}};  // 3 rows (0..2) by 2 elements (1..2)
  SAFEARRAY* a = SafeArrayCreate(VT_I4, 2, b);
  ASSERT_NE(a, nullptr);
  // The descriptor lists the dimensions last to first, so the bound {2, 1} passed second is found
  // at index 0.
  EXPECT_EQ(a->rgsabound[0].cElements, 2u);
  EXPECT_EQ(a->rgsabound[1].cElements, 3u);
  EXPECT_EQ(SafeArrayGetDim(a), 2u);
  int32_t lo = -1, hi = -1;
  // The bound functions count dimensions from 1 in the caller's order, not the stored one:
  // dimension 1 has 3 elements from 0, so its upper bound is 0 + 3 - 1 = 2.
  EXPECT_EQ(SafeArrayGetUBound(a, 1, &hi), S_OK);
  EXPECT_EQ(hi, 2);
  EXPECT_EQ(SafeArrayGetLBound(a, 2, &lo), S_OK);
  EXPECT_EQ(lo, 1);
  EXPECT_EQ(SafeArrayGetUBound(a, 3, &hi), DISP_E_BADINDEX);
  for (int32_t r = 0; r < 3; ++r)
    for (int32_t e = 1; e <= 2; ++e) {
      int32_t idx[2] = {r, e};
      // The value spells out its own index: row 2, element 1 holds 21. A misplaced element can
      // thus be recognised in the raw data below.
      int32_t v = r * 10 + e;
      ASSERT_EQ(SafeArrayPutElement(a, idx, &v), S_OK);
    }
  const auto* data = static_cast<const int32_t*>(a->pvData);
  // Rows vary fastest, so an element lies at r + (e - 1) * 3. Row 1, element 2 is at 1 + 3 = 4 and
  // holds 12.
  const int32_t want[] = {1, 11, 21, 2, 12, 22};
  for (int k = 0; k < 6; ++k) EXPECT_EQ(data[k], want[k]) << k;
  // Row 3 is one past the last row, while the element index 1 is valid.
  int32_t bad[2] = {3, 1};
  int32_t v = 0;
  EXPECT_EQ(SafeArrayGetElement(a, bad, &v), DISP_E_BADINDEX);
  int32_t idx[2] = {2, 2};
  EXPECT_EQ(SafeArrayGetElement(a, idx, &v), S_OK);
  EXPECT_EQ(v, 22);
  VARTYPE vt = 0;
  EXPECT_EQ(SafeArrayGetVartype(a, &vt), S_OK);
  EXPECT_EQ(vt, VT_I4);
  // A locked array refuses to be destroyed and stays usable. One unlock brings the lock count back
  // to 0, a second has nothing to undo, and only then does the destroy succeed.
  EXPECT_EQ(SafeArrayLock(a), S_OK);
  EXPECT_EQ(SafeArrayDestroy(a), DISP_E_ARRAYISLOCKED);
  EXPECT_EQ(SafeArrayUnlock(a), S_OK);
  EXPECT_EQ(SafeArrayUnlock(a), E_UNEXPECTED);
  EXPECT_EQ(SafeArrayDestroy(a), S_OK);
}

TEST(SafeArray, TextAndObjectElementsAreCopiedAndReleasedWithTheArray) {
  COUNTED obj;
  SAFEARRAYBOUND b{2, 0};
  SAFEARRAY* texts = SafeArrayCreate(VT_BSTR, 1, &b);
  SAFEARRAY* objs = SafeArrayCreate(VT_DISPATCH, 1, &b);
  ASSERT_TRUE(texts && objs);
  BSTR s = bstr(u"one");
  int32_t i = 1;
  // A text is passed as the BSTR itself, not as its address as with the numbers above. The array
  // stores a copy, so s can be freed at once.
  ASSERT_EQ(SafeArrayPutElement(texts, &i, s), S_OK);
  SysFreeString(s);
  BSTR got = nullptr;
  // The caller gets a copy of its own and has to free it; the element stays in the array.
  ASSERT_EQ(SafeArrayGetElement(texts, &i, &got), S_OK);
  EXPECT_EQ(std::u16string(got), u"one");
  SysFreeString(got);
  IDispatch* p = &obj;
  // Putting the object adds a reference (2) and copying the array another (3); each destroy gives
  // one back. Element 0 is never set, so copy and destroy also meet a null object.
  ASSERT_EQ(SafeArrayPutElement(objs, &i, p), S_OK);
  EXPECT_EQ(obj.refs, 2);
  SAFEARRAY* copy = nullptr;
  ASSERT_EQ(SafeArrayCopy(objs, &copy), S_OK);
  EXPECT_EQ(obj.refs, 3);
  EXPECT_EQ(SafeArrayDestroy(copy), S_OK);
  EXPECT_EQ(SafeArrayDestroy(objs), S_OK);
  EXPECT_EQ(obj.refs, 1);
  EXPECT_EQ(SafeArrayDestroy(texts), S_OK);
}

TEST(SafeArray, RefusesTypesWithoutElementsAndHugeCounts) {
  SAFEARRAYBOUND b{4, 0};
  EXPECT_EQ(SafeArrayCreate(VT_EMPTY, 1, &b), nullptr);
  EXPECT_EQ(SafeArrayCreate(VT_I4, 0, &b), nullptr);
  // Each count fits 32 bits, but their product times 8 bytes needs about 67 bits. A size that
  // wrapped around would yield a block far too small for the bounds.
  SAFEARRAYBOUND huge[2] = {{0xFFFFFFFFu, 0}, {0xFFFFFFFFu, 0}};
  EXPECT_EQ(SafeArrayCreate(VT_R8, 2, huge), nullptr);
}

TEST(OleDate, BothWaysAtTheEpochLeapDaysAndATimeAlone) {
  struct ROW {
    SYSTEMTIME t;
    double date;
  };
  // The third field, the day of the week, is 0 throughout and plays no part in the conversion.
  // Before the epoch the fraction still counts forward from midnight: 06:00 on 29 December 1899 is
  // day -1 with a quarter, written -1.25 and not -0.75.
  const ROW rows[] = {
      {{1899, 12, 0, 30, 0, 0, 0, 0}, 0.0},
      {{1899, 12, 0, 31, 0, 0, 0, 0}, 1.0},
      {{1899, 12, 0, 29, 6, 0, 0, 0}, -1.25},
      {{1900, 1, 0, 1, 0, 0, 0, 0}, 2.0},
      {{1900, 3, 0, 1, 0, 0, 0, 0}, 61.0},    // 1900 has no 29 February
      {{2000, 2, 0, 29, 12, 0, 0, 0}, 36585.5},
      {{2024, 2, 0, 29, 0, 0, 0, 0}, 45351.0},
      {{2024, 3, 0, 1, 18, 0, 0, 0}, 45352.75},
      {{0, 0, 0, 0, 6, 0, 0, 0}, 0.25},       // a time alone
      {{100, 1, 0, 1, 0, 0, 0, 0}, -657434.0},
      {{9999, 12, 0, 31, 0, 0, 0, 0}, 2958465.0},
  };
  for (const ROW& r : rows) {
    double d = -99;
    SCOPED_TRACE(testing::Message() << r.t.wYear << "-" << r.t.wMonth << "-" << r.t.wDay);
    ASSERT_EQ(SystemTimeToVariantTime(&r.t, &d), 1);
    EXPECT_DOUBLE_EQ(d, r.date);
    SYSTEMTIME back{};
    ASSERT_EQ(VariantTimeToSystemTime(r.date, &back), 1);
    // A time alone does not come back as it went in: 0.25 lies on day 0, which reads as 30
    // December 1899.
    if (r.t.wYear == 0) {
      EXPECT_EQ(back.wYear, 1899);
      EXPECT_EQ(back.wDay, 30);
    } else {
      EXPECT_EQ(back.wYear, r.t.wYear);
      EXPECT_EQ(back.wMonth, r.t.wMonth);
      EXPECT_EQ(back.wDay, r.t.wDay);
    }
    EXPECT_EQ(back.wHour, r.t.wHour);
    EXPECT_EQ(back.wMinute, r.t.wMinute);
  }
}

TEST(OleDate, RefusesImpossibleDatesAndRoundsToTheSecond) {
  // 1900 divides by 100 but not by 400 and so is no leap year. Year 99 lies just below the first
  // accepted year, 100, and hour 24 is not taken as the next midnight.
  const SYSTEMTIME bad[] = {{1900, 2, 0, 29, 0, 0, 0, 0}, {2023, 2, 0, 29, 0, 0, 0, 0}, {2023, 13, 0, 1, 0, 0, 0, 0},
                            {99, 1, 0, 1, 0, 0, 0, 0},    {2023, 1, 0, 1, 24, 0, 0, 0}, {2023, 4, 0, 31, 0, 0, 0, 0}};
  for (const SYSTEMTIME& t : bad) {
    double d;
    EXPECT_EQ(SystemTimeToVariantTime(&t, &d), 0) << t.wYear << "-" << t.wMonth << "-" << t.wDay;
  }
  SYSTEMTIME t{};
  // 2958465 is 31 December 9999, the last day accepted, so the day after it is refused.
  EXPECT_EQ(VariantTimeToSystemTime(2958466.0, &t), 0);
  EXPECT_EQ(VariantTimeToSystemTime(NAN, &t), 0);
  // 23:59:59.9 on 31 December 1999 rounds into the next day.
  ASSERT_EQ(VariantTimeToSystemTime(36525.0 + 86399.9 / 86400.0, &t), 1);
  // The rounding has to carry through hour, day, month and year; stopping early would give
  // 24:00:00 or a 32 December. The day of the week must be that of the new day.
  EXPECT_EQ(t.wYear, 2000);
  EXPECT_EQ(t.wMonth, 1);
  EXPECT_EQ(t.wDay, 1);
  EXPECT_EQ(t.wHour, 0);
  EXPECT_EQ(t.wDayOfWeek, 6);  // a Saturday
}
