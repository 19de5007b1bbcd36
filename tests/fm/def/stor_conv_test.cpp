// Field storage conversion: every storage type through its stored form
// with golden bytes, the storage check, bounds, blanks, defaults and
// comparisons.
#include "fm/def/stor_conv.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/core/blob.h"
#include "base/core/memory.h"
#include "base/value/dates.h"
#include "base/value/times.h"
#include "fm/def/num_digits.h"
#include "support/fm_env.h"
#include "support/fm_fields.h"
#include "support/num_text.h"

namespace {

std::string hex(const uint8_t* p, int32_t n) {
  std::string s;
  char b[4];
  for (int32_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, i ? " %02X" : "%02X", p[i]);
    s += b;
  }
  return s;
}

std::vector<uint8_t> unhex(const char* h) {
  std::vector<uint8_t> out;
  for (const char* p = h; *p;) {
    if (*p == ' ') {
      ++p;
      continue;
    }
    out.push_back(static_cast<uint8_t>(std::stoi(std::string(p, 2), nullptr, 16)));
    p += 2;
  }
  return out;
}

NUM_TYPE num_of(const char* text) { return num_dec(text); }

class StorConv : public ::testing::Test {
 protected:
  void SetUp() override { stor_conv_init(&conv, nullptr); }
  void TearDown() override { stor_conv_term(&conv); }
  FM_MODEL_DEFAULTS defaults_;
  FM_TEST_ENV env_;
  STOR_CONV conv;

  // The value text as the internal form of the field.
  std::vector<uint8_t> internal(const FLD_DEF* f, const char* value) {
    std::vector<uint8_t> v;
    switch (f->attribute) {
      case 'A':
      case 'M':
        v.assign(value, value + f->length);
        break;
      case 'B':
        v.push_back(static_cast<uint8_t>(value[0] - '0'));
        break;
      default: {
        NUM_TYPE n = num_of(value);
        v.assign(n.b, n.b + NUM_SIZE);
      }
    }
    return v;
  }
};

struct ROUND_TRIP {
  FLD_SPEC spec;
  const char* value;   // alpha: the LENGTH bytes; others: a decimal number
  const char* stored;  // the golden stored bytes
  const char* back;    // what reads back (null: the value)
};

}  // namespace

TEST_F(StorConv, EveryStorageTypeThroughItsStoredForm) {
  const ROUND_TRIP cases[] = {
      // Alpha.
      {{'A', STOR_STRING, 5}, "abc  ", "61 62 63 20 20", nullptr},
      {{'A', STOR_LSTRING, 4}, "ab  ", "04 61 62 20 20", nullptr},
      {{'A', STOR_ZSTRING, 3}, "xyz", "78 79 7A 00", nullptr},
      {{'M', STOR_STRING_MEMO, 6}, "hi    ", "02 00 68 69 20 20 20 20", nullptr},
      {{'M', STOR_QUARN_MEMO, 10}, "          ", "00 03 00 0A 20", nullptr},
      {{'M', STOR_QUARN_MEMO, 6}, "aaaaab", "00 04 00 05 61 62", nullptr},
      {{'M', STOR_QUARN_MEMO, 3}, "abc", "FF FD 61 62 63", nullptr},
      // Integers.
      {{'N', STOR_SIGNED, 1, 3}, "300", "7F", "127"},
      {{'N', STOR_SIGNED, 1, 3}, "-300", "80", "-128"},
      {{'N', STOR_SIGNED, 2, 5}, "-2", "FE FF", nullptr},
      {{'N', STOR_SIGNED, 4, 9}, "123456", "40 E2 01 00", nullptr},
      {{'N', STOR_SIGNED, 4, 9}, "-7.9", "F9 FF FF FF", "-7"},
      {{'N', STOR_UNSIGNED, 2, 5}, "70000", "FF FF", "65535"},
      {{'N', STOR_UNSIGNED, 4, 10}, "3000000000", "00 5E D0 B2", nullptr},
      {{'N', STOR_UNSIGNED, 1, 3}, "-5", "00", "0"},
      // Binary floats: the mantissa is truncated.
      {{'N', STOR_FLOAT, 4, 2, 4}, "0.1", "CC CC CC 3D", "0.1"},
      {{'N', STOR_FLOAT, 4, 2, 2}, "-2.5", "00 00 20 C0", nullptr},
      {{'N', STOR_FLOAT, 4, 2, 0}, "1", "00 00 80 3F", nullptr},
      {{'N', STOR_FLOAT, 8, 10, 2}, "0.1", "99 99 99 99 99 99 B9 3F", "0.1"},
      {{'N', STOR_FLOAT, 8, 12, 2}, "123456.78", "AE 47 E1 7A 0C 24 FE 40", nullptr},
      {{'N', STOR_FLOAT_MSB, 4, 2, 0}, "1", "00 00 00 81", nullptr},
      {{'N', STOR_FLOAT_MSB, 4, 2, 1}, "-2.5", "00 00 A0 82", nullptr},
      {{'N', STOR_FLOAT_MSB, 8, 2, 0}, "1", "00 00 00 00 00 00 00 81", nullptr},
      {{'N', STOR_EXT_FLOAT, 8, 2, 0}, "1", "10 40 00 00 00 00 00 00", nullptr},
      {{'N', STOR_EXT_FLOAT, 8, 2, 2}, "-0.75", "08 C0 00 00 00 00 00 00", nullptr},
      {{'N', STOR_FLOAT, 4, 2, 0}, "0", "00 00 00 00", nullptr},
      // Decimal digit forms.
      {{'N', STOR_FLOAT_DEC, 4, 3, 2}, "123.45", "43 12 34 50", nullptr},
      {{'N', STOR_FLOAT_DEC, 4, 0, 2, 1}, "-0.05", "BF 50 00 00", nullptr},
      {{'N', STOR_PACKED, 3, 5}, "123", "00 12 3C", nullptr},
      {{'N', STOR_PACKED, 3, 5, 0, 1}, "-45", "00 04 5D", nullptr},
      {{'N', STOR_PACKED, 2, 2, 1}, "12.3", "12 3C", nullptr},
      {{'N', STOR_PACKED, 3, 3, 2}, "1.005", "00 10 1C", "1.01"},  // rounded half away
      {{'N', STOR_PACKED, 3, 5}, "123456", "00 00 00", "0"},         // does not fit: zeros
      {{'N', STOR_NUMERIC, 5, 3, 2, 1}, "-12.30", "30 31 32 33 7D", "-12.3"},
      {{'N', STOR_NUMERIC, 3, 3}, "45", "30 34 45", nullptr},
      {{'N', STOR_NUMERIC, 3, 3}, "0", "30 30 7B", nullptr},
      {{'N', STOR_CHAR_NUMBER, 5, 3, 1, 1}, "-12.5", "30 31 32 35 2D", nullptr},
      {{'N', STOR_CHAR_NUMBER, 5, 3, 1}, "7", "30 30 37 30 2B", nullptr},
      {{'N', STOR_STRING_NUMBER, 7, 3, 2, 1}, "-1.5", "20 20 2D 31 2E 35 30", nullptr},
      {{'N', STOR_STRING_NUMBER, 7, 3, 2, 1}, "12.25", "20 20 31 32 2E 32 35", nullptr},
      {{'N', STOR_STRING_NUMBER, 4, 4}, "0", "20 20 20 30", nullptr},
      {{'N', STOR_STRING_NUMBER, 4, 3}, "12345", "30 30 30 30", "0"},
      // Sortable decimals.
      {{'N', STOR_QUARN_NUMBER, 6, 5, 2}, "123.45", "C2 01 17 2D 00 00", nullptr},
      {{'N', STOR_QUARN_NUMBER, 6, 5, 2, 1}, "-123.45", "3D FE E8 D2 FF FF", nullptr},
      {{'N', STOR_QUARN_NUMBER, 4, 5}, "0", "80 00 00 00", nullptr},
      {{'N', STOR_CISAM_DECIMAL, 4, 3, 2, 1}, "-123.45", "3D 62 4C 36", nullptr},
      // Logical.
      {{'B', STOR_INT_LOGICAL, 1}, "1", "01", nullptr},
      {{'B', STOR_INT_LOGICAL, 2}, "1", "01 00", nullptr},
      {{'B', STOR_STRING_LOGICAL, 1}, "1", "54", nullptr},
      {{'B', STOR_STRING_LOGICAL, 1}, "0", "46", nullptr},
      // Dates (730120 is 1 January 2000; 693961 is 1 January 1901).
      {{'D', STOR_INT_DATE, 4}, "730120", "08 24 0B 00", nullptr},
      {{'D', STOR_INT_DATE_1901, 4}, "693961", "01 00 00 00", nullptr},
      {{'D', STOR_INT_DATE_1901, 4}, "693960", "00 00 00 00", "0"},
      {{'D', STOR_INT_DATE_1901, 4}, "100", "00 00 00 00", "0"},
      {{'D', STOR_STRING_DATE, 8}, "730120", "32 30 30 30 30 31 30 31", nullptr},
      {{'D', STOR_STRING_DATE, 6}, "730120", "30 30 30 31 30 31", nullptr},
      {{'D', STOR_STRING_DATE, 8}, "0", "30 30 30 30 30 30 30 30", nullptr},
      {{'D', STOR_YYMD_DATE, 4}, "730120", "01 01 D0 07", nullptr},
      {{'D', STOR_QUARN_DATE, 4}, "730120", "C3 49 01 14", nullptr},
      {{'D', STOR_QUARN_DATE_1901, 4}, "730120", "C3 03 3D 3C", nullptr},
      {{'D', STOR_QUARN_DATE_1901, 4}, "0", "80 00 00 00", nullptr},
      // Times (3661 is 01:01:01).
      {{'T', STOR_INT_TIME, 4}, "3661", "4D 0E 00 00", nullptr},
      {{'T', STOR_STRING_TIME, 6}, "3661", "30 31 30 31 30 31", nullptr},
      {{'T', STOR_HMSH_TIME, 4}, "3661", "00 01 01 01", nullptr},
      {{'T', STOR_QUARN_TIME, 4}, "3661", "C2 24 3D 00", nullptr},
  };
  for (const auto& c : cases) {
    TEST_FIELD f(c.spec);
    SCOPED_TRACE(std::string(storage_type(c.spec.storage).name) + " " + c.value);
    // The internal value sits at an odd offset, as a value in a record may.
    const std::vector<uint8_t> value = internal(&f.f, c.value);
    std::vector<uint8_t> in(value.size() + 1, 0xEE);
    std::memcpy(in.data() + 1, value.data(), value.size());
    const std::vector<uint8_t> want = unhex(c.stored);
    std::vector<uint8_t> stored(static_cast<std::size_t>(fld_def_stored_len(&f.f)) + 8, 0xEE);
    fld_to_storage(conv, &f.f, stored.data(), in.data() + 1);
    EXPECT_EQ(hex(stored.data(), static_cast<int32_t>(want.size())), c.stored);
    std::vector<uint8_t> back_buf(65, 0xEE);
    uint8_t* const back = back_buf.data() + 1;
    fld_from_storage(conv, &f.f, want.data(), back);
    const char* expect = c.back ? c.back : c.value;
    if (f.f.attribute == 'A' || f.f.attribute == 'M') {
      EXPECT_EQ(std::string(back, back + f.f.length), std::string(expect, f.f.length));
    } else if (f.f.attribute == 'B') {
      EXPECT_EQ(back[0], expect[0] - '0');
    } else {
      NUM_TYPE got;
      std::memcpy(got.b, back, NUM_SIZE);
      EXPECT_EQ(num_cmp(got, num_of(expect), NUM_PREC_XXL), 0) << num_hexs(got) << " want " << expect;
    }
  }
}

TEST_F(StorConv, PackedSignAndNumberFillFollowTheContextFlags) {
  TEST_FIELD packed(FLD_SPEC{'N', STOR_PACKED, 3, 5});
  NUM_TYPE v = num_of("123");
  uint8_t out[3];
  conv.packed_sign_f = true;
  fld_to_storage(conv, &packed.f, out, &v);
  EXPECT_EQ(hex(out, 3), "00 12 3F");
  NUM_TYPE back;
  fld_from_storage(conv, &packed.f, out, &back);
  EXPECT_EQ(num_cmp(back, v, NUM_PREC_XXL), 0);  // only 0xD reads as negative

  TEST_FIELD sn(FLD_SPEC{'N', STOR_STRING_NUMBER, 7, 3, 2, 1});
  conv.number_fill = true;
  uint8_t text[7];
  v = num_of("-1.5");
  fld_to_storage(conv, &sn.f, text, &v);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(text), 7), "-001.50");
  v = num_of("1.5");
  fld_to_storage(conv, &sn.f, text, &v);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(text), 7), "0001.50");
  fld_from_storage(conv, &sn.f, text, &back);
  EXPECT_EQ(num_cmp(back, v, NUM_PREC_XXL), 0);
}

TEST_F(StorConv, StringNumberUsesAPointWhateverTheSeparator) {
  env_.rec.k.decimal_separator = ',';
  TEST_FIELD sn(FLD_SPEC{'N', STOR_STRING_NUMBER, 6, 3, 2});
  NUM_TYPE v = num_of("12.25");
  uint8_t text[6];
  fld_to_storage(conv, &sn.f, text, &v);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(text), 6), " 12.25");
  EXPECT_EQ(env_.rec.decimal_separator(), ',');  // the setting is as it was
  NUM_TYPE back;
  fld_from_storage(conv, &sn.f, text, &back);
  EXPECT_EQ(num_cmp(back, v, NUM_PREC_XXL), 0);
}

TEST_F(StorConv, LogicalAndDateTextsRead) {
  TEST_FIELD sl(FLD_SPEC{'B', STOR_STRING_LOGICAL, 1});
  const struct {
    char c;
    uint8_t v;
  } logicals[] = {{'T', 1}, {'t', 1}, {'Y', 1}, {'y', 1}, {'F', 0}, {'N', 0}, {' ', 0}};
  for (const auto& l : logicals) {
    uint8_t out = 9;
    fld_from_storage(conv, &sl.f, &l.c, &out);
    EXPECT_EQ(out, l.v) << l.c;
  }
  TEST_FIELD sd(FLD_SPEC{'D', STOR_STRING_DATE, 8});
  const struct {
    const char* text;
    int32_t days;
  } dates[] = {{"20000101", 730120}, {"        ", 0}, {"00000000", 0}, {"20231345", DATE_INVALID},
               {"20001301", DATE_INVALID}, {"2000x101", 730120}};
  for (const auto& d : dates) {
    NUM_TYPE out;
    fld_from_storage(conv, &sd.f, d.text, &out);
    EXPECT_EQ(num_to_long(out, NUM_PREC_STD), d.days) << d.text;
  }
  TEST_FIELD st(FLD_SPEC{'T', STOR_STRING_TIME, 6});
  NUM_TYPE t;
  fld_from_storage(conv, &st.f, "126000", &t);
  EXPECT_EQ(num_to_long(t, NUM_PREC_STD), TIME_INVALID);  // 60 minutes
  fld_from_storage(conv, &st.f, "995959", &t);
  EXPECT_EQ(num_to_long(t, NUM_PREC_STD), 359999);
}

TEST_F(StorConv, QuarnMemoWithZeroBytesStaysWhole) {
  // Packing does not make "a\0b" shorter: it is stored unpacked and must
  // come back byte for byte.
  TEST_FIELD m(FLD_SPEC{'M', STOR_QUARN_MEMO, 3});
  const char text[3] = {'a', 0, 'b'};
  uint8_t stored[5];
  fld_to_storage(conv, &m.f, stored, text);
  EXPECT_EQ(hex(stored, 5), "FF FD 61 00 62");
  char back[3];
  fld_from_storage(conv, &m.f, stored, back);
  EXPECT_EQ(std::memcmp(back, text, 3), 0);
  // Packed zeros: a run of zeros and a single zero byte.
  TEST_FIELD m2(FLD_SPEC{'M', STOR_QUARN_MEMO, 12});
  char z[12] = {0, 0, 0, 0, 0, 0, 'x', 0, 'y', 'y', 'y', 'y'};
  uint8_t s2[14];
  fld_to_storage(conv, &m2.f, s2, z);
  EXPECT_EQ(hex(s2, 11), "00 09 00 06 00 78 00 00 00 04 79");
  char b2[12];
  fld_from_storage(conv, &m2.f, s2, b2);
  EXPECT_EQ(std::memcmp(b2, z, 12), 0);
}

TEST_F(StorConv, AlphaTranslationAndFlipRoundTrip) {
  TEST_FIELD f(FLD_SPEC{'A', STOR_LSTRING, 4});
  fld_prop_set(&f.f, PROP_TYPE_FLIP, 1);
  uint8_t out[5];
  fld_to_storage(conv, &f.f, out, "abcd");
  EXPECT_EQ(hex(out, 5), "04 64 63 62 61");
  char back[4];
  fld_from_storage(conv, &f.f, out, back);
  EXPECT_EQ(std::string(back, 4), "abcd");
  // OEM translation: what goes in comes back for every alpha form.
  for (int storage : {STOR_STRING, STOR_LSTRING, STOR_ZSTRING}) {
    TEST_FIELD t(FLD_SPEC{'A', storage, 3});
    fld_prop_set(&t.f, PROP_TYPE_TRANSLATION, 2);
    uint8_t s[4];
    fld_to_storage(conv, &t.f, s, "x\xE9y");
    char b[3];
    fld_from_storage(conv, &t.f, s, b);
    EXPECT_EQ(std::string(b, 3), "x\xE9y") << storage;
  }
}

// Every field form: each storage type but the BLOB (its values hold an
// address), attribute and length, plain, OEM-translated and flipped.
template <class FN>
void each_field_form(FN fn) {
  for (int storage = 1; storage <= 30; ++storage) {
    if (storage == STOR_BLOB) continue;
    for (char attribute : {'A', 'M', 'N', 'D', 'T', 'B'}) {
      for (int32_t length : {0, 1, 2, 3, 4, 6, 8, 12}) {
        for (int variant = 0; variant < 4; ++variant) {
          TEST_FIELD f(FLD_SPEC{attribute, storage, length, 9, 2, 1});
          if (variant & 1) fld_prop_set(&f.f, PROP_TYPE_TRANSLATION, 2);
          if (variant & 2) fld_prop_set(&f.f, PROP_TYPE_FLIP, 1);
          SCOPED_TRACE(testing::Message() << "storage " << storage << " attribute " << attribute << " length "
                                          << length << " variant " << variant);
          fn(&f.f);
        }
      }
    }
  }
}

// The full conversion and its quick form of one input over the same
// earlier output: the same length and the same bytes.
template <class FULL, class QUICK>
void expect_same_as_full(FULL full_fn, QUICK quick_fn, const uint8_t (&earlier)[64]) {
  uint8_t full[64], quick[64];
  std::memcpy(full, earlier, sizeof full);
  std::memcpy(quick, earlier, sizeof quick);
  const int32_t a = full_fn(full);
  const int32_t b = quick_fn(quick);
  ASSERT_EQ(a, b);
  ASSERT_EQ(hex(full, sizeof full), hex(quick, sizeof quick));
}

// The in-place reading of a record loop's fields gives what the full
// conversion gives, byte for byte and with its length, for every storage
// type, attribute and length: the forms it reads itself and those it hands
// on, random stored bytes and the edges of the integers, over an output
// that holds an earlier value.
TEST_F(StorConv, QuickReadingAgreesWithTheFullConversion) {
  uint32_t x = 20261216u;
  auto next = [&x] { return x = x * 1103515245u + 12345u; };
  const std::vector<std::vector<uint8_t>> edges = {
      {0, 0, 0, 0}, {0xFF, 0xFF, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF, 0x7F}, {0, 0, 0, 0x80}, {0x7F, 0, 0, 0}, {0x80, 0, 0, 0},
      {0xFF, 0x7F, 0, 0}, {0, 0x80, 0, 0}, {1, 0, 0, 0}};
  int checked = 0;
  each_field_form([&](const FLD_DEF* f) {
    for (int k = 0; k < 12; ++k) {
      SCOPED_TRACE(testing::Message() << "input " << k);
      uint8_t in[64], earlier[64];
      for (uint8_t& b : in) b = static_cast<uint8_t>(next() >> 24);
      if (k < static_cast<int>(edges.size())) std::memcpy(in, edges[static_cast<std::size_t>(k)].data(), 4);
      // An earlier value in the output: a number, or random bytes.
      if (k % 2) {
        const NUM_TYPE n = num_of("-1234.5");
        std::memcpy(earlier, n.b, NUM_SIZE);
        std::memset(earlier + NUM_SIZE, 0x5A, sizeof earlier - NUM_SIZE);
      } else {
        for (uint8_t& b : earlier) b = static_cast<uint8_t>(next() >> 24);
      }
      expect_same_as_full([&](uint8_t* out) { return fld_from_storage(conv, f, in, out); },
                          [&](uint8_t* out) { return fld_from_storage_quick(conv, f, in, out); }, earlier);
      ++checked;
    }
  });
  EXPECT_GT(checked, 10000);
}

// The in-place writing of a record loop's fields gives what the full
// conversion gives, byte for byte and with its length, for every storage
// type, attribute and length: numbers in the short form (the edges of the
// stored integers among them), expanded numbers and random bytes, over an
// output that holds an earlier value.
TEST_F(StorConv, QuickWritingAgreesWithTheFullConversion) {
  uint32_t x = 20261217u;
  auto next = [&x] { return x = x * 1103515245u + 12345u; };
  const int32_t shorts[] = {0, 1, -1, 127, 128, -128, -129, 255, 32767, 32768, -32768, -32769, 65535, INT32_MAX,
                            INT32_MIN, 123456789};
  int checked = 0;
  each_field_form([&](const FLD_DEF* f) {
    for (int k = 0; k < 20; ++k) {
      SCOPED_TRACE(testing::Message() << "input " << k);
      uint8_t in[64], earlier[64];
      for (uint8_t& b : in) b = static_cast<uint8_t>(next() >> 24);
      if (k < 16) {
        NUM_TYPE n;
        num_from_int(n, shorts[k]);
        std::memcpy(in, n.b, NUM_SIZE);
      } else if (k < 18) {
        const NUM_TYPE n = num_of(k == 16 ? "-1234.5" : "98765.25");
        std::memcpy(in, n.b, NUM_SIZE);
      }
      for (uint8_t& b : earlier) b = static_cast<uint8_t>(next() >> 24);
      expect_same_as_full([&](uint8_t* out) { return fld_to_storage(conv, f, out, in); },
                          [&](uint8_t* out) { return fld_to_storage_quick(conv, f, out, in); }, earlier);
      ++checked;
    }
  });
  EXPECT_GT(checked, 20000);
}

TEST_F(StorConv, BlobDescriptorTravelsByItsWords) {
  TEST_FIELD f(FLD_SPEC{'O', STOR_BLOB, STOR_BLOB_LEN});
  BLOB_TYPE b;
  b.length = 3;
  b.key1 = 0x11;
  b.key2 = 0x22;
  b.kind = BLOB_KIND_REF2;
  uint8_t s[STOR_BLOB_LEN];
  fld_to_storage(conv, &f.f, s, &b);
  EXPECT_EQ(hex(s, 14), "03 00 00 00 11 00 00 00 22 00 00 00 02 00");
  BLOB_TYPE back;
  back.attr2 = 'A';
  fld_from_storage(conv, &f.f, s, &back);
  EXPECT_EQ(back.key1, 0x11u);
  EXPECT_EQ(back.key2, 0x22u);
  EXPECT_EQ(back.kind, BLOB_KIND_REF2);
  EXPECT_EQ(back.attr2, 'A');   // the destination keeps its own
  EXPECT_EQ(back.data, nullptr);  // the data travel separately
}

TEST_F(StorConv, FloatsMatchAnIndependentBinaryConversion) {
  // Truncation towards zero of the exact decimal value, checked against
  // long double arithmetic on values it represents exactly enough.
  const char* values[] = {"1", "3", "0.5", "1234.5678", "-98765.4321", "0.0007", "1000000", "7.7", "-0.3"};
  for (const char* v : values) {
    TEST_FIELD f(FLD_SPEC{'N', STOR_FLOAT, 8, 10, 4});
    NUM_TYPE n = num_of(v);
    uint8_t out[8];
    fld_to_storage(conv, &f.f, out, &n);
    double got;
    std::memcpy(&got, out, 8);
    const long double exact = std::strtold(v, nullptr);
    const double rounded = static_cast<double>(exact);
    // The stored value is the rounded one, or the one below it in magnitude.
    const double lower = std::nextafter(rounded, 0.0);
    EXPECT_TRUE(got == rounded || got == lower) << v;
    EXPECT_LE(std::fabs(static_cast<long double>(got)), std::fabs(exact)) << v;
    NUM_TYPE back;
    fld_from_storage(conv, &f.f, out, &back);
    EXPECT_EQ(num_cmp(back, n, NUM_PREC_XXL), 0) << v << " " << num_hexs(back);
  }
}

// A double read without a precision given reads at the calling thread's
// precision at the read, byte for byte as a read given that precision:
// numbers of nine digit bytes or fewer, of more (which the standard
// precision cuts), Infinity, NaN, zeros and random bits, under each
// precision.
TEST_F(StorConv, DoubleReadWithoutPrecisionReadsAtTheThreadsOwn) {
  // The precision follows the calling thread's environment record.
  const int32_t kept = env_.rec.k.xxl_numeric_size;
  std::vector<double> ds = {0.0, -0.0, 1.0, -2.5, 0.25, 1234.5678, 123456789012.25, 1e17, 1e19, 1e-5, 1.0 / 3,
                            9007199254740993.0, 1e300, 4.9e-324, HUGE_VAL, -HUGE_VAL, std::nan("")};
  uint64_t bits = 0x9E3779B97F4A7C15ull;
  for (int i = 0; i < 4000; ++i) {
    bits = bits * 6364136223846793005ull + 1442695040888963407ull;
    double d;
    std::memcpy(&d, &bits, sizeof d);
    ds.push_back(d);
  }
  for (bool on : {false, true}) {
    env_.rec.k.xxl_numeric_size = on ? 1 : 0;
    ASSERT_EQ(num_precision(), on ? NUM_PREC_XXL : NUM_PREC_STD);
    for (double d : ds)
      for (int dec : {0, 2, 4, 9, 18}) {
        uint64_t w;
        std::memcpy(&w, &d, sizeof w);
        uint8_t asked[NUM_SIZE], given[NUM_SIZE];
        std::memset(asked, 0xA5, sizeof asked);
        std::memset(given, 0x5A, sizeof given);
        fld_double_read(w, dec, asked, -1);
        fld_double_read(w, dec, given, num_precision());
        ASSERT_EQ(0, std::memcmp(asked, given, NUM_SIZE)) << d << " dec " << dec << " xxl " << on;
      }
  }
  env_.rec.k.xxl_numeric_size = kept;
}

TEST_F(StorConv, ExtremeFloatExponents) {
  TEST_FIELD f(FLD_SPEC{'N', STOR_FLOAT, 4, 2, 2});
  // Far beyond binary32: zeros.
  NUM_TYPE big = num_hex("7E 01");  // 100^61
  uint8_t out[4] = {1, 2, 3, 4};
  fld_to_storage(conv, &f.f, out, &big);
  EXPECT_EQ(hex(out, 4), "00 00 00 00");
  // A stored value above 2^60 reads back as its value (to the numbers'
  // precision of 18 digits), not 0.
  TEST_FIELD g(FLD_SPEC{'N', STOR_FLOAT, 8, 16, 0});
  const uint8_t two70[8] = {0, 0, 0, 0, 0, 0, 0x50, 0x44};  // 2^70
  NUM_TYPE back;
  fld_from_storage(conv, &g.f, two70, &back);
  EXPECT_EQ(num_cmp(back, num_of("1180591620717411300000"), NUM_PREC_XXL), 0) << num_hexs(back);
}

TEST_F(StorConv, StorageCheck) {
  const struct {
    FLD_SPEC spec;
    int strict;
    int want;
  } cases[] = {
      {{'N', STOR_FLOAT_DEC, 4, 7, 0}, 0, 2},
      {{'N', STOR_FLOAT_DEC, 4, 6, 0}, 0, 0},
      {{'N', STOR_SIGNED, 4, 3, 1}, 0, 3},
      {{'N', STOR_SIGNED, 3, 3, 0}, 0, 1},
      {{'N', STOR_SIGNED, 2, 5, 0}, 0, 0},
      {{'N', STOR_SIGNED, 2, 5, 0}, 1, 2},
      {{'O', STOR_BLOB, 20}, 0, 1},
      {{'O', STOR_BLOB, 24}, 0, 0},
      {{'N', STOR_FLOAT, 4, 7, 0}, 0, 0},
      {{'N', STOR_FLOAT, 4, 7, 0}, 1, 2},
      {{'N', STOR_FLOAT, 8, 10, 6}, 1, 2},
      {{'N', STOR_PACKED, 3, 4, 1}, 0, 0},
      {{'N', STOR_PACKED, 3, 5, 1}, 0, 2},
      {{'N', STOR_PACKED, 20, 5, 1}, 0, 1},
      {{'N', STOR_NUMERIC, 4, 3, 1}, 0, 0},
      {{'N', STOR_CHAR_NUMBER, 4, 3, 1}, 0, 2},
      {{'N', STOR_STRING_NUMBER, 7, 3, 2, 1}, 0, 0},
      {{'N', STOR_STRING_NUMBER, 6, 3, 2, 1}, 0, 1},
      {{'N', STOR_QUARN_NUMBER, 4, 3, 3}, 0, 2},  // 2 x 4 - 2, less 1 for odd whole and 1 for odd decimals
      {{'N', STOR_QUARN_NUMBER, 4, 2, 2}, 0, 0},
      {{'A', STOR_LSTRING, 256}, 0, 1},
      {{'A', STOR_LSTRING, 255}, 0, 0},
      {{'D', STOR_STRING_DATE, 7}, 0, 1},
      {{'T', STOR_STRING_TIME, 6}, 0, 0},
      {{'A', STOR_STRING, 5000}, 0, 0},
      {{'N', 31, 5}, 0, 0},
  };
  for (const auto& c : cases) {
    TEST_FIELD f(c.spec);
    EXPECT_EQ(fld_storage_check(&f.f, c.strict), c.want)
        << storage_type(c.spec.storage).name << " " << c.spec.length << " " << c.spec.whole << "." << c.spec.dec;
  }
}

TEST_F(StorConv, LowestAndHighestNumbers) {
  const struct {
    FLD_SPEC spec;
    const char* low;
    const char* high;
  } cases[] = {
      {{'N', STOR_SIGNED, 1, 3}, "-128", "127"},
      {{'N', STOR_SIGNED, 2, 5}, "-32768", "32767"},
      {{'N', STOR_SIGNED, 4, 9}, "-2147483648", "2147483647"},
      {{'N', STOR_UNSIGNED, 4, 9}, "0", "4294967295"},
      {{'N', STOR_FLOAT, 8, 9}, "-999999999999999999", "999999999999999999"},
      {{'N', STOR_PACKED, 3, 3, 2}, "-999.99", "999.99"},
      {{'N', STOR_NUMERIC, 4, 2, 2}, "-99.99", "99.99"},
      {{'N', STOR_CHAR_NUMBER, 4, 2, 1}, "-99.9", "99.9"},
      {{'N', STOR_STRING_NUMBER, 6, 3, 2}, "-99.99", "999.99"},
      {{'D', STOR_INT_DATE, 4}, "0", "3652059"},
      {{'T', STOR_INT_TIME, 4}, "0", "359999"},
  };
  for (const auto& c : cases) {
    TEST_FIELD f(c.spec);
    NUM_TYPE lo, hi;
    num_clear(lo);
    num_clear(hi);
    fld_min_number(conv, &f.f, &lo);
    fld_max_number(conv, &f.f, &hi);
    EXPECT_EQ(num_cmp(lo, num_of(c.low), NUM_PREC_XXL), 0) << storage_type(c.spec.storage).name << num_hexs(lo);
    EXPECT_EQ(num_cmp(hi, num_of(c.high), NUM_PREC_XXL), 0) << storage_type(c.spec.storage).name << num_hexs(hi);
  }
}

TEST_F(StorConv, BlankStoredValues) {
  const struct {
    FLD_SPEC spec;
    const char* blank;
  } cases[] = {
      {{'A', STOR_LSTRING, 3}, "03 20 20 20"},
      {{'A', STOR_ZSTRING, 2}, "20 20 00"},
      {{'N', STOR_PACKED, 3, 5}, "00 00 0C"},
      {{'N', STOR_NUMERIC, 3, 3}, "30 30 30"},
      {{'N', STOR_CHAR_NUMBER, 3, 2}, "30 30 2B"},
      {{'N', STOR_STRING_NUMBER, 5}, "20 20 20 20 30"},
      {{'N', STOR_STRING_NUMBER, 6, 3, 2}, "20 20 30 2E 30 30"},
      {{'N', STOR_QUARN_NUMBER, 3, 2}, "80 00 00"},
      {{'D', STOR_QUARN_DATE_1901, 4}, "80 00 00 00"},
      {{'B', STOR_STRING_LOGICAL, 1}, "20"},
      {{'D', STOR_STRING_DATE, 6}, "20 20 20 20 20 20"},
      {{'N', STOR_SIGNED, 2, 3}, "00 00"},
      {{'M', STOR_STRING_MEMO, 2}, "00 00 00 00"},
  };
  for (const auto& c : cases) {
    TEST_FIELD f(c.spec);
    uint8_t out[32];
    std::memset(out, 0xEE, sizeof out);
    fld_blank_storage(&f.f, out);
    const std::size_t n = unhex(c.blank).size();
    EXPECT_EQ(hex(out, static_cast<int32_t>(n)), c.blank) << storage_type(c.spec.storage).name;
  }
}

TEST_F(StorConv, FillFraming) {
  const struct {
    FLD_SPEC spec;
    uint8_t fill;
    const char* want;
  } cases[] = {
      {{'A', STOR_STRING, 3}, 0xFF, "FF FF FF"},
      {{'A', STOR_LSTRING, 3}, 0x00, "03 00 00 00"},
      {{'A', STOR_ZSTRING, 3}, 0xFF, "FF FF FF 00"},
      {{'M', STOR_STRING_MEMO, 3}, 0x41, "03 00 41 41 41"},
      {{'M', STOR_QUARN_MEMO, 3}, 0x41, "00 03 41 41 41"},
  };
  for (const auto& c : cases) {
    TEST_FIELD f(c.spec);
    uint8_t out[8];
    fld_fill_storage(&f.f, out, c.fill);
    EXPECT_EQ(hex(out, static_cast<int32_t>(unhex(c.want).size())), c.want);
  }
}

TEST_F(StorConv, DefaultValues) {
  TEST_DSRC d(3, 0, 0, 0, 0);
  FLD_DEF* f = d.d.fields;
  fld_def_free(&f[0]);
  fld_make(&f[0], FLD_SPEC{'A', STOR_STRING, 5});
  fld_def_free(&f[1]);
  fld_make(&f[1], FLD_SPEC{'N', STOR_SIGNED, 4, 5});
  fld_prop_set(&f[1], PROP_TYPE_DEFAULT_NULL, 1);
  fld_def_free(&f[2]);
  fld_make(&f[2], FLD_SPEC{'O', STOR_BLOB, 24});
  fld_prop_set(&f[2], PROP_TYPE_DEFAULT_NULL, 0);
  fld_prop_set(&f[0], PROP_TYPE_DEFAULT_NULL, 0);
  char text[5] = {'x', 'x', 'x', 'x', 'x'};
  int32_t is_null = 7;
  fld_default_value(conv, &d.d, 0, text, 5, &is_null);
  EXPECT_EQ(is_null, 0);
  EXPECT_EQ(std::string(text, 5), "     ");
  NUM_TYPE n = num_of("5");
  fld_default_value(conv, &d.d, 1, &n, 20, &is_null);
  EXPECT_EQ(is_null, 1);
  EXPECT_EQ(num_cmp(n, num_of("5"), NUM_PREC_XXL), 0);  // left as it was
  BLOB_TYPE b;
  b.length = 4;
  b.data = static_cast<unsigned char*>(mem_zalloc(4));
  b.capacity = 4;
  fld_default_value(conv, &d.d, 2, &b, 24, &is_null);
  EXPECT_EQ(is_null, 0);
  EXPECT_EQ(b.data, nullptr);
  EXPECT_EQ(b.length, 0u);
}

// Numbers in a record's values area lie wherever the layout puts them.
TEST_F(StorConv, NumberComparisonsReadUnalignedValues) {
  const NUM_TYPE a = num_of("12.25"), b = num_of("3");
  std::vector<uint8_t> area(2 * sizeof(NUM_TYPE) + 3);
  uint8_t* pa = area.data() + 1;
  uint8_t* pb = area.data() + 2 + sizeof(NUM_TYPE);
  std::memcpy(pa, &a, sizeof a);
  std::memcpy(pb, &b, sizeof b);
  EXPECT_GT(attr_value_compare('N', 20, pa, pb, 0), 0);
  EXPECT_LT(attr_value_compare('N', 20, pb, pa, 1), 0);
  EXPECT_EQ(attr_value_compare('N', 20, pa, pa, 0), 0);
}

TEST_F(StorConv, ComparisonsByClass) {
  EXPECT_LT(attr_value_compare('A', 3, "abc", "abd", 0), 0);
  EXPECT_EQ(attr_value_compare('M', 3, "abc", "abc", 1), 0);
  EXPECT_GT(attr_value_compare('A', 1, "\xE0", "a", 0), 0);  // unsigned bytes
  const uint8_t t = 1, f = 0;
  EXPECT_GT(attr_value_compare('B', 1, &t, &f, 0), 0);
  NUM_TYPE a = num_of("-1.5"), b = num_of("2");
  EXPECT_LT(attr_value_compare('N', 20, &a, &b, 0), 0);
  EXPECT_GT(attr_value_compare('D', 20, &b, &a, 0), 0);
  BLOB_TYPE x, y;
  EXPECT_EQ(attr_value_compare('O', 24, &x, &y, 0), 0);
  x.length = 2;
  x.data = const_cast<unsigned char*>(reinterpret_cast<const unsigned char*>("ab"));
  y.length = 2;
  y.data = const_cast<unsigned char*>(reinterpret_cast<const unsigned char*>("ab"));
  EXPECT_EQ(attr_value_compare('O', 24, &x, &y, 0), 0);
  y.data = const_cast<unsigned char*>(reinterpret_cast<const unsigned char*>("ac"));
  EXPECT_EQ(attr_value_compare('O', 24, &x, &y, 0), 1);
  x.data = y.data = nullptr;
  EXPECT_EQ(attr_value_compare('X', 1, "a", "a", 0), -1);
  EXPECT_EQ(attr_value_compare_db('O', 24, &x, &y, 0, 0), -1);
  EXPECT_LT(attr_value_compare_db('A', 2, "aa", "ab", -1, 1), 0);
}

TEST(NumDigits, DigitTextsMakeNumbers) {
  const struct {
    const char* whole;
    const char* frac;
    bool neg;
    const char* want;
  } cases[] = {
      {"123", "45", false, "123.45"}, {"", "05", false, "0.05"},   {"0007", "", true, "-7"},
      {"", "5", false, "0.5"},        {"1", "000001", false, "1.000001"}, {"", "", false, "0"},
      {"00", "00", false, "0"},       {" 1 2", "", false, "12"},
  };
  for (const auto& c : cases) {
    NUM_TYPE n;
    num_from_digit_text(n, c.whole, static_cast<int32_t>(std::strlen(c.whole)), c.frac,
                        static_cast<int32_t>(std::strlen(c.frac)), c.neg, NUM_PREC_STD);
    EXPECT_EQ(num_hexs(n), num_hexs(num_dec(c.want))) << c.whole << "." << c.frac;
  }
}

TEST_F(StorConv, SortableFormsSortInValueOrderAndDigitFormsRoundTrip) {
  // Random decimals of up to 9 whole and 4 decimal digits: the stored
  // bytes of the sortable forms compare as the numbers do, and every digit
  // form gives the number back.
  uint64_t seed = 0x9E3779B97F4A7C15ull;
  auto next = [&]() {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
  };
  std::vector<NUM_TYPE> nums;
  for (int i = 0; i < 300; ++i) {
    const uint64_t r = next();
    char text[40];
    const long long whole = static_cast<long long>(r % 1000000000ull);
    const int frac = static_cast<int>((r >> 32) % 10000);
    std::snprintf(text, sizeof text, "%s%lld.%04d", (r >> 63) ? "-" : "", (r >> 40) % 3 == 0 ? 0LL : whole, frac);
    nums.push_back(num_of(text));
  }
  nums.push_back(num_of("0"));
  for (int storage : {STOR_QUARN_NUMBER, STOR_CISAM_DECIMAL}) {
    TEST_FIELD f(FLD_SPEC{'N', storage, 9, 9, 4, 1});
    std::vector<std::vector<uint8_t>> stored;
    for (NUM_TYPE& n : nums) {
      std::vector<uint8_t> s(9);
      fld_to_storage(conv, &f.f, s.data(), &n);
      stored.push_back(s);
      NUM_TYPE back;
      fld_from_storage(conv, &f.f, s.data(), &back);
      ASSERT_EQ(num_cmp(back, n, NUM_PREC_XXL), 0) << num_hexs(n);
    }
    for (std::size_t i = 0; i + 1 < nums.size(); ++i) {
      const int byvalue = num_cmp(nums[i], nums[i + 1], NUM_PREC_XXL);
      const int r = std::memcmp(stored[i].data(), stored[i + 1].data(), 9);
      const int bybytes = r < 0 ? -1 : r > 0 ? 1 : 0;
      ASSERT_EQ(bybytes, byvalue) << storage << " " << num_hexs(nums[i]) << " / " << num_hexs(nums[i + 1]);
    }
  }
  for (FLD_SPEC spec : {FLD_SPEC{'N', STOR_PACKED, 7, 9, 4, 1}, FLD_SPEC{'N', STOR_NUMERIC, 13, 9, 4, 1},
                        FLD_SPEC{'N', STOR_CHAR_NUMBER, 14, 9, 4, 1}, FLD_SPEC{'N', STOR_STRING_NUMBER, 15, 9, 4, 1},
                        FLD_SPEC{'N', STOR_FLOAT_DEC, 8, 9, 4, 1}}) {
    TEST_FIELD f(spec);
    for (NUM_TYPE& n : nums) {
      uint8_t s[20];
      fld_to_storage(conv, &f.f, s, &n);
      NUM_TYPE back;
      fld_from_storage(conv, &f.f, s, &back);
      ASSERT_EQ(num_cmp(back, n, NUM_PREC_XXL), 0) << storage_type(spec.storage).name << " " << num_hexs(n);
    }
  }
}

namespace {

// ---- models of the digit and text forms ----

// Day number of a Gregorian date, 1 January 1 being day 1 (an independent
// civil-day computation).
int32_t civil_days(int32_t y, int m, int d) {
  auto from_civil = [](int64_t yy, int64_t mm, int64_t dd) {
    yy -= mm <= 2;
    const int64_t era = (yy >= 0 ? yy : yy - 399) / 400;
    const int64_t yoe = yy - era * 400;
    const int64_t doy = (153 * (mm + (mm > 2 ? -3 : 9)) + 2) / 5 + dd - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe;
  };
  return static_cast<int32_t>(from_civil(y, m, d) - from_civil(1, 1, 1) + 1);
}

TEST_F(StorConv, StringNumberOfASignedFieldMatchesAFormattedModel) {
  // WHOLE 3, DEC 2, NEGATIVE, 7 characters: a negative number shows its
  // sign before its first digit; a positive one may take the sign's
  // position for a fourth whole digit; anything wider is zeros.
  TEST_FIELD f(FLD_SPEC{'N', STOR_STRING_NUMBER, 7, 3, 2, 1});
  for (int64_t cents = -100000; cents <= 1000100; cents += 37) {
    char text[32];
    std::snprintf(text, sizeof text, "%s%lld.%02lld", cents < 0 ? "-" : "",
                  static_cast<long long>(std::llabs(cents) / 100), static_cast<long long>(std::llabs(cents) % 100));
    std::string want;
    const bool fits = cents < 0 ? -cents < 100000 : cents < 1000000;
    if (fits) {
      want = text;
      want.insert(0, 7 - want.size(), ' ');
    } else {
      want.assign(7, '0');
    }
    NUM_TYPE n = num_of(text);
    uint8_t out[7];
    fld_to_storage(conv, &f.f, out, &n);
    ASSERT_EQ(std::string(reinterpret_cast<char*>(out), 7), want) << text;
    if (!fits) continue;
    NUM_TYPE back;
    fld_from_storage(conv, &f.f, out, &back);
    ASSERT_EQ(num_cmp(back, n, NUM_PREC_XXL), 0) << text;
  }
}

TEST_F(StorConv, StringDatesAndTimesSkipBlanksAmongTheirDigits) {
  TEST_FIELD d8(FLD_SPEC{'D', STOR_STRING_DATE, 8});
  // Every day of two years, with the leading zeros of month and day blank.
  static const int len[13] = {0, 31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  for (int32_t y : {1999, 2024})
    for (int m = 1; m <= 12; ++m)
      for (int d = 1; d <= len[m]; ++d) {
        const bool leap = y % 4 == 0 && (y % 100 != 0 || y % 400 == 0);
        if (m == 2 && d == 29 && !leap) continue;
        char text[48];
        std::snprintf(text, sizeof text, "%04d%2d%2d", y, m, d);
        NUM_TYPE out;
        fld_from_storage(conv, &d8.f, text, &out);
        ASSERT_EQ(num_to_long(out, NUM_PREC_STD), civil_days(y, m, d)) << text;
        std::snprintf(text, sizeof text, "%04d%02d%02d", y, m, d);
        fld_from_storage(conv, &d8.f, text, &out);
        ASSERT_EQ(num_to_long(out, NUM_PREC_STD), civil_days(y, m, d)) << text;
      }
  TEST_FIELD t6(FLD_SPEC{'T', STOR_STRING_TIME, 6});
  for (int h = 0; h < 24; ++h)
    for (int m = 0; m < 60; m += 7)
      for (int sec = 0; sec < 60; sec += 11) {
        char text[48];
        std::snprintf(text, sizeof text, "%2d%2d%2d", h, m, sec);
        NUM_TYPE out;
        fld_from_storage(conv, &t6.f, text, &out);
        ASSERT_EQ(num_to_long(out, NUM_PREC_STD), h * 3600 + m * 60 + sec) << "'" << text << "'";
      }
}

TEST_F(StorConv, FloatDecimalKeepsEveryExponentOfItsForm) {
  // 10^k for k from -65 (0.1 x 10^-64, a first byte of 0) to 62.
  TEST_FIELD f(FLD_SPEC{'N', STOR_FLOAT_DEC, 8, 64, 66});
  for (int k = -65; k <= 62; ++k) {
    const std::string text = k >= 0 ? "1" + std::string(static_cast<std::size_t>(k), '0')
                                    : "0." + std::string(static_cast<std::size_t>(-k - 1), '0') + "1";
    NUM_TYPE n = num_of(text.c_str());
    uint8_t out[8];
    fld_to_storage(conv, &f.f, out, &n);
    ASSERT_EQ(out[0], static_cast<uint8_t>(64 + k + 1)) << k;
    ASSERT_EQ(out[1], 0x10) << k;
    NUM_TYPE back;
    fld_from_storage(conv, &f.f, out, &back);
    ASSERT_EQ(num_cmp(back, n, NUM_PREC_XXL), 0) << k << " " << num_hexs(back);
  }
  // All bytes 0 stay zero.
  const uint8_t zero[8] = {};
  NUM_TYPE back = num_of("5");
  fld_from_storage(conv, &f.f, zero, &back);
  EXPECT_TRUE(num_is_zero(back));
}

TEST_F(StorConv, StorageNumbersOutsideTheTableLeaveTheOutputUntouched) {
  for (int32_t storage : {0, 31, 99, -1})
    for (char attr : {'A', 'N', 'D', 'T', 'B'}) {
      TEST_FIELD f(FLD_SPEC{attr, storage, 6});
      const uint8_t in[32] = {'1', '2', '3', '4', '5', '6'};
      std::vector<uint8_t> out(32, 0xEE);
      fld_from_storage(conv, &f.f, in, out.data());
      EXPECT_EQ(out, std::vector<uint8_t>(32, 0xEE)) << attr << " " << storage;
    }
}

TEST_F(StorConv, InfinityAndNanReadAsTheOverflowValue) {
  struct CASE {
    int32_t n;
    const char* stored;
    bool negative;
  };
  const CASE cases[] = {{4, "00 00 80 7F", false}, {4, "00 00 80 FF", true}, {4, "00 00 C0 7F", false},
                        {8, "00 00 00 00 00 00 F0 7F", false}, {8, "00 00 00 00 00 00 F0 FF", true},
                        {8, "01 00 00 00 00 00 F8 FF", true}};
  for (const CASE& c : cases) {
    TEST_FIELD f(FLD_SPEC{'N', STOR_FLOAT, c.n, 10, 2});
    const std::vector<uint8_t> in = unhex(c.stored);
    NUM_TYPE back = num_of("1");
    fld_from_storage(conv, &f.f, in.data(), &back);
    EXPECT_TRUE(num_is_overflow(back)) << c.stored << " " << num_hexs(back);
    EXPECT_EQ(num_is_negative(back) != 0, c.negative) << c.stored;
  }
  // The largest finite binary32 reads as its value.
  TEST_FIELD f(FLD_SPEC{'N', STOR_FLOAT, 4, 40, 0});
  const std::vector<uint8_t> max32 = unhex("FF FF 7F 7F");
  NUM_TYPE back;
  fld_from_storage(conv, &f.f, max32.data(), &back);
  EXPECT_FALSE(num_is_overflow(back));
  EXPECT_GT(num_cmp(back, num_of("340282346000000000000000000000000000000"), NUM_PREC_XXL), 0) << num_hexs(back);
  EXPECT_LT(num_cmp(back, num_of("340282347000000000000000000000000000000"), NUM_PREC_XXL), 0) << num_hexs(back);
}

// Doubles of a Float field read the same through the loops' reading and
// the full conversion: zeros and denormals as zero, exact values as their
// decimal text, rounded half away from zero at the field's decimals.
TEST_F(StorConv, DoublesReadAsTheirValueAtTheFieldsDecimals) {
  struct CASE {
    double d;
    int32_t dec;
    const char* want;
  };
  const CASE cases[] = {{0.0, 2, "0"},       {-0.0, 2, "0"},           {4.9e-324, 4, "0"},
                        {-2.2e-308, 0, "0"}, {0.25, 4, "0.25"},        {-1000.0, 0, "-1000"},
                        {0.125, 2, "0.13"},  {-0.125, 2, "-0.13"},     {9007199254740992.0, 0, "9007199254740992"},
                        {123.5, 0, "124"},   {1e-300, 4, "0"},         {0.0001, 4, "0.0001"}};
  for (const CASE& c : cases) {
    TEST_FIELD f(FLD_SPEC{'N', STOR_FLOAT, 8, 30, c.dec});
    uint8_t in[8];
    std::memcpy(in, &c.d, 8);
    NUM_TYPE full = num_of("7"), quick = num_of("7");
    fld_from_storage(conv, &f.f, in, &full);
    fld_float_read(&f.f, in, &quick, conv.num.prec());
    EXPECT_EQ(num_hexs(full), num_hexs(quick)) << c.d;
    EXPECT_EQ(num_cmp(full, num_of(c.want), NUM_PREC_XXL), 0) << c.d << " " << num_hexs(full) << " want " << c.want;
  }
}

}  // namespace

namespace {

// Floats past the largest number read as the overflow value of their own
// sign, through the field's reading and through the digit text.
TEST_F(StorConv, FloatsPastTheLargestNumberKeepTheirSign) {
  struct CASE {
    double d;
    bool negative;
  };
  const CASE cases[] = {{1e125, false}, {-1e125, true}, {-1e300, true}, {1.7e308, false},
                        {-HUGE_VAL, true}, {HUGE_VAL, false}};
  for (const CASE& c : cases)
    for (int32_t dec : {0, 2, 30}) {
      TEST_FIELD f(FLD_SPEC{'N', STOR_FLOAT, 8, 40, dec, 1});
      uint8_t in[8];
      std::memcpy(in, &c.d, 8);
      NUM_TYPE back = num_of("1");
      fld_from_storage(conv, &f.f, in, &back);
      EXPECT_TRUE(num_is_overflow(back)) << c.d << " " << num_hexs(back);
      EXPECT_EQ(num_is_negative(back) != 0, c.negative) << c.d << " at " << dec;
    }
  const std::string digits(130, '7');
  for (bool negative : {false, true}) {
    NUM_TYPE n;
    num_from_digit_text(n, digits.data(), static_cast<int32_t>(digits.size()), nullptr, 0, negative, NUM_PREC_XXL);
    EXPECT_TRUE(num_is_overflow(n));
    EXPECT_EQ(num_is_negative(n) != 0, negative);
  }
}

// A float field's decimals count up to the smallest digit a number holds:
// 2^-150 (7.0064923216240853546e-46) at 60 decimals keeps its 15 digits
// there, rounded half away from zero; at 200 decimals (more than a number
// holds) it keeps what the number can.
TEST_F(StorConv, FloatDecimalsBeyondFortyAreKept) {
  const double tiny = std::ldexp(1.0, -150);
  struct CASE {
    double d;
    int32_t dec;
    const char* want;
  };
  const std::string zeros45(45, '0');
  const std::string at60 = "0." + zeros45 + "700649232162409";
  const std::string at60_neg = "-" + at60;
  const std::string at50 = "0." + zeros45 + "70065";
  const CASE cases[] = {{tiny, 60, at60.c_str()}, {-tiny, 60, at60_neg.c_str()}, {tiny, 50, at50.c_str()},
                        {tiny, 40, "0"}};
  for (const CASE& c : cases) {
    TEST_FIELD f(FLD_SPEC{'N', STOR_FLOAT, 8, 40, c.dec, 1});
    uint8_t in[8];
    std::memcpy(in, &c.d, 8);
    NUM_TYPE back = num_of("1");
    fld_from_storage(conv, &f.f, in, &back);
    EXPECT_EQ(num_cmp(back, num_of(c.want), NUM_PREC_XXL), 0) << c.dec << " " << num_hexs(back);
  }
  TEST_FIELD f(FLD_SPEC{'N', STOR_FLOAT, 8, 40, 200, 1});
  uint8_t in[8];
  std::memcpy(in, &tiny, 8);
  NUM_TYPE back = num_of("1");
  fld_from_storage(conv, &f.f, in, &back);
  EXPECT_FALSE(num_is_zero(back)) << num_hexs(back);
  EXPECT_LT(num_cmp(back, num_of("0.000000000000000000000000000000000000000000000701"), NUM_PREC_XXL), 0);
  EXPECT_GT(num_cmp(back, num_of("0.000000000000000000000000000000000000000000000700"), NUM_PREC_XXL), 0);
}

// The low and high values of a field are the same bytes wherever the
// output lies, aligned or not.
TEST_F(StorConv, LowAndHighValuesAreWrittenThroughAnyAlignment) {
  const FLD_SPEC specs[] = {{'N', STOR_SIGNED, 4, 9, 0},   {'N', STOR_UNSIGNED, 2, 5, 0}, {'N', STOR_FLOAT, 8, 15, 2},
                            {'N', STOR_PACKED, 6, 11, 2},  {'N', STOR_QUARN_NUMBER, 10, 18, 0},
                            {'D', STOR_INT_DATE, 4},       {'T', STOR_INT_TIME, 4},       {'A', STOR_STRING, 7},
                            {'B', STOR_INT_LOGICAL, 2}};
  for (const FLD_SPEC& s : specs) {
    TEST_FIELD f(s);
    for (bool low : {true, false}) {
      alignas(16) uint8_t aligned[64];
      std::memset(aligned, 0xEE, sizeof aligned);
      (low ? fld_low_value : fld_high_value)(conv, &f.f, aligned, low ? 0 : 255);
      for (int off = 1; off < 8; ++off) {
        alignas(16) uint8_t buf[80];
        std::memset(buf, 0xEE, sizeof buf);
        (low ? fld_low_value : fld_high_value)(conv, &f.f, buf + off, low ? 0 : 255);
        EXPECT_EQ(std::memcmp(buf + off, aligned, 64), 0) << s.attribute << s.storage << " at " << off;
      }
    }
  }
}

}  // namespace

namespace {

// The number of a packed value's digit nibbles as their digit text gives
// it (dec of them decimals): what every packed read must come out as.
NUM_TYPE packed_by_text(const uint8_t* in, int32_t n, int32_t dec, int prec) {
  const int digits = 2 * n - 1;
  char d[2 * 19];
  for (int i = 0; i < digits; ++i) {
    const int nib = (i % 2 == 0) ? in[i / 2] >> 4 : in[i / 2] & 0xF;
    d[i] = nib <= 9 ? static_cast<char>('0' + nib) : ' ';
  }
  const int k = std::min(dec, digits);
  NUM_TYPE out;
  num_from_digit_text(out, d, digits - k, d + digits - k, k, (in[n - 1] & 0xF) == 0xD, prec);
  return out;
}

}  // namespace

// A reproducible stream of 64-bit numbers (xorshift).
struct XORSHIFT {
  uint64_t seed;
  uint64_t operator()() {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
  }
};

// Every length of the form and every count of decimals, over digits of
// every size (leading zeros, all nines, zero, a nibble that is no digit)
// and every sign: the number read is byte for byte that of the digit text.
TEST_F(StorConv, PackedReadsAsItsDigitTextByteForByte) {
  XORSHIFT next{0x9E3779B97F4A7C15ull};
  int checked = 0;
  for (int32_t n = 1; n <= 12; ++n) {
    const int digits = 2 * n - 1;
    for (int32_t dec = 0; dec <= std::min(digits, 9); ++dec) {
      TEST_FIELD f(FLD_SPEC{'N', STOR_PACKED, n, digits - dec, dec, 1});
      ASSERT_EQ(f.f.dec, dec);
      for (int round = 0; round < 200; ++round) {
        uint8_t in[12] = {};
        // Digits of a random count, some rounds all nines or zero.
        const int used = static_cast<int>(next() % static_cast<uint64_t>(digits + 1));
        for (int i = digits - used; i < digits; ++i) {
          const uint32_t nib = round == 1 ? 9u : round == 2 ? 0u : static_cast<uint32_t>(next() % 10);
          in[i / 2] = static_cast<uint8_t>(i % 2 == 0 ? (in[i / 2] | nib << 4) : (in[i / 2] | nib));
        }
        if (round % 17 == 5) in[(digits - 1) / 2] |= 0xA0;  // a nibble that is no digit
        const uint8_t signs[] = {0xC, 0xD, 0xF};
        in[n - 1] = static_cast<uint8_t>((in[n - 1] & 0xF0) | signs[round % 3]);
        NUM_TYPE got, quick;
        std::memset(got.b, 0x5A, sizeof got.b);
        std::memset(quick.b, 0xA5, sizeof quick.b);
        fld_from_storage(conv, &f.f, in, got.b);
        ASSERT_EQ(fld_read_as(fld_read_form(&f.f), conv, &f.f, in, quick.b), NUM_SIZE);
        const NUM_TYPE want = packed_by_text(in, n, dec, conv.num.prec());
        ASSERT_EQ(hex(got.b, NUM_SIZE), hex(want.b, NUM_SIZE)) << "packed " << hex(in, n) << " dec " << dec;
        ASSERT_EQ(hex(quick.b, NUM_SIZE), hex(want.b, NUM_SIZE)) << "packed " << hex(in, n) << " dec " << dec;
        ++checked;
      }
    }
  }
  EXPECT_GT(checked, 10000);
}

// A Packed Decimal is read in its own form (fld_read_form) exactly where
// the full conversion reads it: a numeric field of 1 to 19 bytes. At every
// length and attribute, under either precision, over an earlier output,
// the form's read gives the full conversion's length and bytes.
TEST_F(StorConv, PackedFormReadsWhereTheFullConversionDoes) {
  const int32_t kept = env_.rec.k.xxl_numeric_size;
  XORSHIFT next{0x2545F4914F6CDD1Dull};
  int packed = 0, checked = 0;
  for (bool xxl : {false, true}) {
    env_.rec.k.xxl_numeric_size = xxl ? 1 : 0;
    for (char attribute : {'N', 'D', 'T', 'A', 'B'})
      for (int32_t n = 0; n <= 21; ++n) {
        SCOPED_TRACE(testing::Message() << "attribute " << attribute << " length " << n << " xxl " << xxl);
        TEST_FIELD f(FLD_SPEC{attribute, STOR_PACKED, n, 9, 2, 1});
        const bool numeric = attribute == 'N' || attribute == 'D' || attribute == 'T';
        const bool form = fld_read_form(&f.f) == FLD_READ_PACKED;
        EXPECT_EQ(form, numeric && n >= 1 && n <= 19);
        packed += form ? 1 : 0;
        for (int round = 0; round < 40; ++round) {
          uint8_t in[64], earlier[64];
          // Digits and a sign; some rounds a nibble that is no digit, or all nines.
          for (int i = 0; i < 64; ++i) {
            const uint32_t hi = round == 3 ? 9u : static_cast<uint32_t>(next() % 10);
            const uint32_t lo = round == 3 ? 9u : static_cast<uint32_t>(next() % 10);
            in[i] = static_cast<uint8_t>(hi << 4 | lo);
          }
          if (n > 0) in[n - 1] = static_cast<uint8_t>((in[n - 1] & 0xF0) | (round % 2 ? 0xD : 0xC));
          if (round % 7 == 6) in[0] |= 0xB0;
          for (uint8_t& b : earlier) b = static_cast<uint8_t>(next());
          expect_same_as_full([&](uint8_t* out) { return fld_from_storage(conv, &f.f, in, out); },
                              [&](uint8_t* out) { return fld_from_storage_quick(conv, &f.f, in, out); }, earlier);
          ++checked;
        }
      }
  }
  env_.rec.k.xxl_numeric_size = kept;
  EXPECT_EQ(packed, 2 * 3 * 19);
  EXPECT_GT(checked, 8000);
}

namespace {

// A packed value of a number as its digits at the field's decimals give
// it (num_fixed_digits, rounded), zeros when it does not fit.
std::string packed_by_digits(STOR_CONV& conv, const FLD_DEF* f, const NUM_TYPE& v, int32_t n) {
  const int digits = 2 * n - 1;
  char d[2 * 19];
  bool neg = false;
  uint8_t out[12] = {};
  if (num_fixed_digits(conv.num, v, digits - f->dec, f->dec, d, &neg)) {
    for (int32_t i = 0; i < n; ++i) {
      const int hi = d[2 * i] - '0';
      const int lo = 2 * i + 1 < digits ? d[2 * i + 1] - '0' : (neg ? 0xD : (conv.packed_sign_f ? 0xF : 0xC));
      out[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
  }
  return hex(out, n);
}

}  // namespace

// Numbers of every size and count of decimals (more than the field's too,
// rounded), of both signs and zero, short integers among them, into every
// length and count of decimals of the form, with both sign nibbles: the
// stored bytes are those of the number's digits.
TEST_F(StorConv, PackedWritesTheNumbersDigitsByteForByte) {
  XORSHIFT next{0x2545F4914F6CDD1Dull};
  int checked = 0;
  for (int32_t n = 1; n <= 12; ++n) {
    const int digits = 2 * n - 1;
    for (int32_t dec = 0; dec <= std::min(digits, 9); ++dec) {
      TEST_FIELD f(FLD_SPEC{'N', STOR_PACKED, n, digits - dec, dec, 1});
      ASSERT_EQ(f.f.dec, dec);
      for (int round = 0; round < 150; ++round) {
        NUM_TYPE v;
        if (round % 10 == 3) {
          num_from_int(v, static_cast<int32_t>(next() % 200001) - 100000);
        } else {
          char whole[20], frac[20];
          const int wl = static_cast<int>(next() % 20), fl = static_cast<int>(next() % 12);
          for (int i = 0; i < wl; ++i) whole[i] = static_cast<char>('0' + (round == 1 ? 9 : next() % 10));
          for (int i = 0; i < fl; ++i) frac[i] = static_cast<char>('0' + (round == 1 ? 9 : next() % 10));
          num_from_digit_text(v, whole, round == 2 ? 0 : wl, frac, round == 2 ? 0 : fl, next() % 2 == 0,
                              conv.num.prec());
        }
        conv.packed_sign_f = round % 2 == 0;
        uint8_t out[12];
        std::memset(out, 0x5A, sizeof out);
        fld_to_storage(conv, &f.f, out, &v);
        ASSERT_EQ(hex(out, n), packed_by_digits(conv, &f.f, v, n)) << num_hexs(v) << " dec " << dec;
        ++checked;
      }
    }
  }
  EXPECT_GT(checked, 10000);
}
