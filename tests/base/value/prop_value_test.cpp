/*
 * Exercises a value record that holds text, a logical or a number, with dates and times stored as
 * numbers. The fixture loads separators and choice words before it creates the record, since the
 * expected texts depend on them. A test takes its one record through several kinds in turn, so
 * later checks rely on what earlier lines left in it. The field's letter selects the conversion,
 * and its picture shapes the text.
 */
#include "base/value/prop_value.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/const_texts_file.h"
#include "support/settings_rig.h"
#include "support/num_text.h"

namespace {

class PropValue : public ::testing::Test {
 protected:
  PropValue() {
    env.set(1, "E").set(26, ",").set(27, ".").set(28, "/").set(29, ":");
    consts.set(PROP_MSG_LOGICAL_CHOICE, "&No,&Yes");
    EXPECT_TRUE(consts.load()) << consts.error;
    rec = prop_value_new();
  }
  ~PropValue() override { prop_value_free(rec); }

  std::string to_text(const PROP_FIELD& field, bool raw, int length = 40) {
    // The '?' filling gives the memchr check its force: a zero byte can only come from the
    // conversion, and it must lie within length.
    std::vector<char> dst(static_cast<size_t>(length), '?');
    var_value_to_text(rec, dst.data(), length, field, raw);
    EXPECT_NE(std::memchr(dst.data(), 0, dst.size()), nullptr);
    return dst.data();
  }

  // Members are destroyed after the destructor body has run, so rec is freed while env and consts
  // still exist.
  SETTINGS_RIG env;
  CONST_TEXTS_FILE consts;
  PROP_VALUE* rec;
};

TEST_F(PropValue, FreshRecordAndSetters) {
  EXPECT_EQ(rec->kind, PROP_VALUE_NONE);
  prop_value_set_text(rec, "first");
  prop_value_set_text(rec, "second");  // the first text is freed (ASan checks leaks)
  EXPECT_EQ(rec->kind, PROP_VALUE_TEXT);
  EXPECT_STREQ(rec->value.text, "second");
  // The logical is kept as given, 5 and not 1, and takes the place of the text.
  prop_value_set_logical(rec, 5);
  EXPECT_EQ(rec->kind, PROP_VALUE_LOGICAL);
  EXPECT_EQ(rec->value.truth, 5);
  prop_value_set_text(rec, nullptr);
  EXPECT_STREQ(rec->value.text, "");
  prop_value_free(nullptr);
}

// A result of 1 also covers two fresh records and differing kinds, so it does not prove that the
// first value is greater. Text order is checked by sign alone.
TEST_F(PropValue, Compare) {
  PROP_VALUE* other = prop_value_new();
  EXPECT_EQ(prop_value_cmp(rec, other), 1);  // kind 0
  prop_value_set_text(rec, "abc");
  prop_value_set_text(other, "abd");
  EXPECT_LT(prop_value_cmp(rec, other), 0);
  EXPECT_GT(prop_value_cmp(other, rec), 0);
  prop_value_set_text(other, "abc");
  EXPECT_EQ(prop_value_cmp(rec, other), 0);
  prop_value_set_logical(other, 1);
  EXPECT_EQ(prop_value_cmp(rec, other), 1);  // kinds differ
  prop_value_set_logical(rec, 0);
  EXPECT_EQ(prop_value_cmp(rec, other), -1);
  // 12.50 and 12.5 are read through different pictures yet compare equal, so the picture leaves no
  // trace in the comparison.
  prop_value_from_text(rec, "12.50", {'N', "N5.2"});
  prop_value_from_text(other, "12.5", {'N', ""});
  EXPECT_EQ(prop_value_cmp(rec, other), 0);
  prop_value_from_text(other, "-3", {'N', "N5"});
  EXPECT_EQ(prop_value_cmp(rec, other), 1);
  EXPECT_EQ(prop_value_cmp(other, rec), -1);
  prop_value_free(other);
}

TEST_F(PropValue, FromTextByAttribute) {
  prop_value_from_text(rec, "hello", {'A', "X10"});
  EXPECT_EQ(rec->kind, PROP_VALUE_TEXT);
  EXPECT_STREQ(rec->value.text, "hello");

  const struct {
    const char* text;
    int truth;
  } logical[] = {{"1", 1}, {"0", 0}, {"y", 1}, {"Yes", 1}, {"n", 0}, {"x", 0}, {"", 0}};
  // Text that is not recognised as true, such as x or an empty string, gives 0 and still sets the
  // kind.
  for (const auto& c : logical) {
    prop_value_from_text(rec, c.text, {'B', ""});
    EXPECT_EQ(rec->kind, PROP_VALUE_LOGICAL);
    EXPECT_EQ(rec->value.truth, c.truth) << c.text;
  }

  prop_value_from_text(rec, "   -1,234.50", {'N', "N10.2C"});  // replaces the logical value
  EXPECT_EQ(rec->kind, PROP_VALUE_NUMBER);
  EXPECT_EQ(num_hexs(rec->value.number), "C2 0C 22 32");

  prop_value_from_text(rec, "01/01/2000", {'D', "##/##/####"});
  EXPECT_EQ(num_hexs(rec->value.number), num_hexs(num_int(730120)));
  prop_value_from_text(rec, "45/13/2000", {'D', "##/##/####"});  // invalid: unchanged
  EXPECT_EQ(num_hexs(rec->value.number), num_hexs(num_int(730120)));
  // 3600 + 60 + 1 = 3661. The next text has 99 minutes, is refused and leaves this number in
  // place.
  prop_value_from_text(rec, "01:01:01", {'T', "HH:MM:SS"});
  EXPECT_EQ(num_hexs(rec->value.number), num_hexs(num_int(3661)));
  prop_value_from_text(rec, "01:99:01", {'T', "HH:MM:SS"});
  EXPECT_EQ(num_hexs(rec->value.number), num_hexs(num_int(3661)));

  prop_value_set_text(rec, "kept");
  prop_value_from_text(rec, "xyz", {'Q', ""});
  EXPECT_STREQ(rec->value.text, "kept");
  prop_value_from_text(rec, "12", {'N', nullptr});  // text freed on the change of kind
  EXPECT_EQ(num_hexs(rec->value.number), "FF 0C");
}

TEST_F(PropValue, ToTextByAttribute) {
  prop_value_set_text(rec, "abcdefgh");
  EXPECT_EQ(to_text({'A', "X5"}, false), "abcde");
  EXPECT_EQ(to_text({'A', ""}, false, 4), "abc");  // length - 1
  EXPECT_EQ(to_text({'N', "N5"}, false), "");       // kind does not match the letter

  prop_value_set_logical(rec, 1);
  EXPECT_EQ(to_text({'B', ""}, true), "1");
  EXPECT_EQ(to_text({'B', ""}, false), "Yes");
  prop_value_set_logical(rec, 0);
  EXPECT_EQ(to_text({'B', ""}, false), "No");
  EXPECT_EQ(to_text({'B', "X"}, false), "N");

  prop_value_from_text(rec, "-1234.5", {'N', "N10.2C"});
  EXPECT_EQ(to_text({'N', "N10.2C"}, false), "-1,234.50");  // leading blanks moved out
  // The nine characters do not fit into five plus the terminator, so stars fill the space instead
  // of a cut number that would mislead.
  EXPECT_EQ(to_text({'N', "N10.2C"}, false, 6), "*****");

  prop_value_from_text(rec, "01/01/2000", {'D', "##/##/####"});
  EXPECT_EQ(to_text({'D', "##/##/####"}, false), "01/01/2000");
  // Raw output ignores the date picture and gives the stored number with a leading blank.
  EXPECT_EQ(to_text({'D', "##/##/####"}, true), " 730120");
  prop_value_from_text(rec, "01:01:01", {'T', "HH:MM:SS"});
  EXPECT_EQ(to_text({'T', "HH:MM:SS"}, false), "01:01:01");
  EXPECT_EQ(to_text({'T', "HH:MM"}, true), "   3661");  // not cut to the picture

  var_value_to_text(nullptr, nullptr, 0, {'A', ""}, false);
  char one[1] = {'x'};
  var_value_to_text(rec, one, 1, {'N', ""}, false);
  EXPECT_EQ(one[0], 0);
}

// The returned length follows the picture, not the text written: X3 gives 3 for the text 1, and
// N8.3 gives 13 whether the buffer has 30 bytes or 4.
TEST_F(PropValue, ToTextAuto) {
  char dst[30];
  prop_value_set_text(rec, "abcdefgh");
  EXPECT_EQ(prop_value_to_text_auto(rec, dst, 30, {'A', "X5"}), 5);
  EXPECT_STREQ(dst, "abcde");
  prop_value_set_logical(rec, 1);
  EXPECT_EQ(prop_value_to_text_auto(rec, dst, 30, {'B', "X3"}), 3);
  EXPECT_STREQ(dst, "1");
  prop_value_from_text(rec, "12.5", {'N', ""});
  EXPECT_EQ(prop_value_to_text_auto(rec, dst, 30, {'N', "N8.3"}), 13);
  EXPECT_STREQ(dst, " 12.5");
  EXPECT_EQ(prop_value_to_text_auto(rec, dst, 4, {'N', "N8.3"}), 13);  // too narrow: stars, NUL kept
  EXPECT_STREQ(dst, "***");
  EXPECT_EQ(prop_value_to_text_auto(rec, dst, 30, {'A', "X3"}), 3);  // a number under an alpha letter
  EXPECT_STREQ(dst, "");
  EXPECT_EQ(prop_value_to_text_auto(nullptr, dst, 30, {'A', "X7"}), 7);
  EXPECT_EQ(dst[0], 0);
}

TEST_F(PropValue, LogicalChoiceWithoutConstantText) {
  // Once this second set is loaded, the fixture's Yes and No no longer apply, so t reads as true.
  CONST_TEXTS_FILE none;  // no text 454: the built-in words
  ASSERT_TRUE(none.load()) << none.error;
  prop_value_from_text(rec, "t", {'B', ""});
  EXPECT_EQ(rec->value.truth, 1);
  EXPECT_EQ(to_text({'B', ""}, false), "True");
}

}  // namespace
