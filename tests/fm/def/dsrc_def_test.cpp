// Data-source definitions: building, text members, option values, copies
// and the stored image.
#include "fm/def/dsrc_def.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "fm/def/dsrc_options.h"
#include "support/fm_fields.h"

namespace {

// Checks the functions that build, edit, copy and store a DSRC_DEF, mostly on small definitions
// set up through TEST_DSRC. Texts go in through set_text and come back through member, so a wrong
// length or offset shows up as a wrong string. Main texts share the block texts, while key and
// foreign key texts share names and are found through each row's text_offset, which has to follow
// when an earlier text changes size. The copy tests compare pointers to see which tables are
// shared, then change or free the copy and read the original again. The image tests write a
// definition or row to bytes, look at chosen offsets and read it back.
class DsrcDef : public ::testing::Test {
 protected:
  FM_MODEL_DEFAULTS defaults_;
};

// Reads one text member as a string of exactly the reported length. len starts at -1, so a call
// that left it unset would become a huge size and make the string constructor throw instead of
// passing unnoticed.
std::string member(const DSRC_DEF* d, int kind, int32_t index = 0) {
  char buf[DSRC_TEXT_ROOM + 1];
  int32_t len = -1;
  dsrc_def_text_cbuf(buf, d, index, kind, &len);
  return std::string(buf, static_cast<std::size_t>(len));
}

// Three keys and two foreign keys whose texts follow one another.
void fill_keys(TEST_DSRC& t) {
  // All offsets start at 0 while names is still empty; each row gets its real offset just before
  // its first text is set.
  t.d.keys[0].text_offset = 0;
  t.d.keys[1].text_offset = 0;
  t.d.keys[2].text_offset = 0;
  t.d.fkeys[0].text_offset = 0;
  t.d.fkeys[1].text_offset = 0;
  // Each text is appended after everything set before it.
  t.set_text(DSRC_TEXT_KEY_NAME, "K1", 0);
  // names_size is the end of the used text, so the row starts right behind what is stored: 2 here,
  // after "K1". In the same way key 2 starts at 11, the first foreign key at 22 and the second at
  // 28.
  t.d.keys[1].text_offset = t.d.names_size;
  t.set_text(DSRC_TEXT_KEY_NAME, "K2", 1);
  t.set_text(DSRC_TEXT_KEY_DBNAME, "IDX_TWO", 1);
  t.d.keys[2].text_offset = t.d.names_size;
  t.set_text(DSRC_TEXT_KEY_NAME, "K3", 2);
  t.set_text(DSRC_TEXT_KEY_21, "key three", 2);
  t.d.fkeys[0].text_offset = static_cast<int32_t>(t.d.names_size);
  t.set_text(DSRC_TEXT_FKEY_NAME, "FK_ONE", 0);
  // The second foreign key has no text; its offset marks the end of the block.
  t.d.fkeys[1].text_offset = static_cast<int32_t>(t.d.names_size);
}

}  // namespace

TEST_F(DsrcDef, AllocGivesZeroedTablesAndMarks) {
  TEST_DSRC t(3, 2, 4, 1, 10);
  t.d.name_len = 0;
  EXPECT_NE(t.d.fields, nullptr);
  EXPECT_NE(t.d.keys, nullptr);
  EXPECT_NE(t.d.segs, nullptr);
  EXPECT_NE(t.d.fkeys, nullptr);
  EXPECT_NE(t.d.names, nullptr);
  EXPECT_EQ(t.d.texts, nullptr);  // every text length is 0
  EXPECT_TRUE(t.d.flags & DSRC_ALLOCATED);
  EXPECT_EQ(t.d.origin, 'D');
  for (int i = 0; i < 3; ++i) EXPECT_NE(t.d.fields[i].props, nullptr);
  // Fields are read through the new segment rows to see that they start as zeros, not merely that
  // the table exists.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(t.d.segs[i].field, 0);
}

// The members are set in a mixed order on purpose: their place in texts depends on the kind, not
// on when they were set. T20 is set first and still ends up last.
TEST_F(DsrcDef, MainTextsLieBackToBackInTheirOrder) {
  TEST_DSRC t(0, 0, 0, 0, 0);
  t.set_text(DSRC_TEXT_20, "T20");
  t.set_text(DSRC_TEXT_NAME, "Customers");
  t.set_text(DSRC_TEXT_PHYS, "cust.dat   ");  // trailing blanks are cut
  t.set_text(DSRC_TEXT_DATABASE, "Sales");
  t.set_text(DSRC_TEXT_PUBLIC, "CUST");
  t.set_text(DSRC_TEXT_OPTIONS, "SRT=Y");
  t.set_text(DSRC_TEXT_18, "x");
  t.set_text(DSRC_TEXT_ACCESS_KEY, "secret-key");
  // Order 0, 3, 1, 2, 11, 12, 18, 20.
  const std::string want = "CustomersCUSTcust.datSRT=Ysecret-keySalesxT20";
  // The string is cut from texts by length, 45 bytes here, so the check does not depend on a
  // terminator behind the last member.
  ASSERT_EQ(std::string(t.d.texts, want.size()), want);
  EXPECT_EQ(t.d.name_len, 9);
  // 11 characters were given and 8 are kept, because the three trailing blanks are cut before the
  // length is stored.
  EXPECT_EQ(t.d.len_phys, 8);
  const std::pair<int, const char*> all[] = {
      {DSRC_TEXT_NAME, "Customers"},    {DSRC_TEXT_PUBLIC, "CUST"}, {DSRC_TEXT_PHYS, "cust.dat"},
      {DSRC_TEXT_OPTIONS, "SRT=Y"},     {DSRC_TEXT_ACCESS_KEY, "secret-key"}, {DSRC_TEXT_DATABASE, "Sales"},
      {DSRC_TEXT_18, "x"},              {DSRC_TEXT_20, "T20"}};
  // Each member is found by its own length and those in front of it, so one wrong length would
  // also spoil the members that follow.
  for (const auto& [kind, text] : all) EXPECT_EQ(member(&t.d, kind), text) << kind;
  // Shrinking and growing a member in the middle keeps the others.
  t.set_text(DSRC_TEXT_PHYS, "c");
  t.set_text(DSRC_TEXT_OPTIONS, "SRT=Y TMP=Y");
  // 44 bytes: the file name shrank from 8 to 1 and the options grew from 5 to 11, so 45 - 7 + 6.
  EXPECT_EQ(std::string(t.d.texts, 44), "CustomersCUSTcSRT=Y TMP=Ysecret-keySalesxT20");
  // Emptying a member closes its gap. The four bytes of "CUST" go, and T20 moves from offset 41 to
  // 37 while still reading the same.
  t.set_text(DSRC_TEXT_PUBLIC, "");
  EXPECT_EQ(member(&t.d, DSRC_TEXT_PUBLIC), "");
  EXPECT_EQ(member(&t.d, DSRC_TEXT_NAME), "Customers");
  EXPECT_EQ(member(&t.d, DSRC_TEXT_20), "T20");
}

// Covers the two widths of length member: a name or key database name holds at most 255, while the
// options length can hold more.
TEST_F(DsrcDef, ByteLengthsAreCutAt255) {
  TEST_DSRC t(0, 1, 0, 0, 0);
  const std::string long_text(300, 'n');
  t.set_text(DSRC_TEXT_NAME, long_text.c_str());
  EXPECT_EQ(t.d.name_len, 255);
  EXPECT_EQ(member(&t.d, DSRC_TEXT_NAME), std::string(255, 'n'));
  t.set_text(DSRC_TEXT_KEY_DBNAME, long_text.c_str(), 0);
  EXPECT_EQ(t.d.keys[0].len_dbname, 255);
  // The text is cut before it is stored, so the block grows by 255 bytes and not by 300; otherwise
  // the length and the used size would disagree.
  EXPECT_EQ(t.d.names_size, 255u);
  // Word lengths hold the whole text.
  t.set_text(DSRC_TEXT_OPTIONS, long_text.c_str());
  EXPECT_EQ(t.d.len_options, 300);
}

// Resizing one key's text must shift the offset of every row stored behind it, in the key table
// and the foreign key table alike, and leave the rows before it alone.
TEST_F(DsrcDef, LongerKeyNameMovesTheTextsAfterIt) {
  TEST_DSRC t(0, 3, 0, 2, 0);
  fill_keys(t);
  // The offsets are saved first because set_text changes them in place. They are 2, 11 and 22
  // here.
  const uint32_t k2 = t.d.keys[1].text_offset, k3 = t.d.keys[2].text_offset;
  const int32_t f1 = t.d.fkeys[0].text_offset;
  t.set_text(DSRC_TEXT_KEY_NAME, "KEY_NUMBER_TWO", 1);  // 2 -> 14 bytes
  // The changed key keeps its own start; only what follows its name moves. Key 2 goes from 11 to
  // 23 and the first foreign key from 22 to 34.
  EXPECT_EQ(t.d.keys[1].text_offset, k2);
  EXPECT_EQ(t.d.keys[0].text_offset, 0u);
  EXPECT_EQ(t.d.keys[2].text_offset, k3 + 12);
  EXPECT_EQ(t.d.fkeys[0].text_offset, f1 + 12);
  EXPECT_EQ(member(&t.d, DSRC_TEXT_KEY_NAME, 0), "K1");
  EXPECT_EQ(member(&t.d, DSRC_TEXT_KEY_NAME, 1), "KEY_NUMBER_TWO");
  // The database name belongs to the same key but lies behind the name, so it has to move with the
  // later texts.
  EXPECT_EQ(member(&t.d, DSRC_TEXT_KEY_DBNAME, 1), "IDX_TWO");
  EXPECT_EQ(member(&t.d, DSRC_TEXT_KEY_NAME, 2), "K3");
  EXPECT_EQ(member(&t.d, DSRC_TEXT_KEY_21, 2), "key three");
  EXPECT_EQ(member(&t.d, DSRC_TEXT_FKEY_NAME, 0), "FK_ONE");
  // And back shorter again.
  t.set_text(DSRC_TEXT_KEY_NAME, "2", 1);
  // Going from 14 bytes to 1 moves the later rows back by 13, which is one byte before where they
  // began: 11 + 12 - 13 = 10.
  EXPECT_EQ(t.d.keys[2].text_offset, k3 - 1);
  EXPECT_EQ(member(&t.d, DSRC_TEXT_KEY_21, 2), "key three");
  EXPECT_EQ(member(&t.d, DSRC_TEXT_FKEY_NAME, 0), "FK_ONE");
  EXPECT_EQ(t.d.names_size, std::strlen("K12IDX_TWOK3key threeFK_ONE"));
  // The whole block is compared, so leftover bytes or a gap between two texts would show even if
  // each member still read correctly.
  EXPECT_EQ(std::string(t.d.names, t.d.names_size), "K12IDX_TWOK3key threeFK_ONE");
}

// A missing database name is answered with a made-up one and a return of 1; a stored text, or no
// answer at all, returns 0. The caller can thus tell a default from a given name.
TEST_F(DsrcDef, EmptyKeyNamesReadAsDefaults) {
  TEST_DSRC t(0, 12, 0, 2, 0);
  t.set_text(DSRC_TEXT_KEY_DBNAME, "BYNAME", 2);
  // Keys 0, 1 and 3.. have no database name of their own.
  DSRC_SCRATCH scratch;
  char* out = nullptr;
  // The default counts from 1 and is padded to three digits: index 0 gives KEY001 and index 11
  // gives KEY012.
  EXPECT_EQ(dsrc_def_key_opt(scratch, &t.d, 0, nullptr, DSRC_TEXT_KEY_DBNAME, &out), 1);
  EXPECT_STREQ(out, "KEY001");
  EXPECT_EQ(dsrc_def_key_opt(scratch, &t.d, 11, nullptr, DSRC_TEXT_KEY_DBNAME, &out), 1);
  EXPECT_STREQ(out, "KEY012");
  EXPECT_EQ(dsrc_def_key_opt(scratch, &t.d, 2, nullptr, DSRC_TEXT_KEY_DBNAME, &out), 0);
  EXPECT_STREQ(out, "BYNAME");
  EXPECT_EQ(dsrc_def_key_opt(scratch, &t.d, 0, nullptr, DSRC_TEXT_FKEY_NAME, &out), 1);
  EXPECT_STREQ(out, "FKY001");
  // The key name has no default.
  EXPECT_EQ(dsrc_def_key_opt(scratch, &t.d, 0, nullptr, DSRC_TEXT_KEY_NAME, &out), 0);
  EXPECT_EQ(out, nullptr);
  char buf[DSRC_TEXT_ROOM];
  EXPECT_EQ(dsrc_def_text_opt(buf, &t.d, 0, nullptr, DSRC_TEXT_KEY_DBNAME, &out), 1);
  EXPECT_STREQ(out, "KEY001");
  // dsrc_def_text_opt supplies the default for a key's database name but not for a foreign key's
  // name, unlike dsrc_def_key_opt above.
  EXPECT_EQ(dsrc_def_text_opt(buf, &t.d, 0, nullptr, DSRC_TEXT_FKEY_NAME, &out), 0);
  EXPECT_EQ(out, nullptr);
  // Out of range: nothing.
  EXPECT_EQ(dsrc_def_key_opt(scratch, &t.d, 12, nullptr, DSRC_TEXT_KEY_DBNAME, &out), 0);
  EXPECT_EQ(out, nullptr);
}

TEST_F(DsrcDef, KeyOptionsComeFromTheKeyText) {
  TEST_DSRC t(0, 1, 0, 0, 0);
  t.set_text(DSRC_TEXT_KEY_21, "HINT=\"fast path\" ORDER=D", 0);
  DSRC_SCRATCH scratch;
  char* out = nullptr;
  // Option names match without regard to case, so "order" finds ORDER. The next lookup shows that
  // quotes are removed and the blank inside them is kept.
  dsrc_def_key_opt(scratch, &t.d, 0, "order", DSRC_TEXT_KEY_21, &out);
  EXPECT_STREQ(out, "D");
  dsrc_def_key_opt(scratch, &t.d, 0, "HINT", DSRC_TEXT_KEY_21, &out);
  EXPECT_STREQ(out, "fast path");
  dsrc_def_key_opt(scratch, &t.d, 0, "NONE", DSRC_TEXT_KEY_21, &out);
  EXPECT_EQ(out, nullptr);
}

// The less obvious answers: no name, an empty text, or a first match not followed by '=' gives the
// text itself, while a name that does not occur gives null. An opening quote without a closing one
// takes the rest of the text.
TEST_F(DsrcDef, OptionValues) {
  const struct {
    const char* text;
    const char* name;
    // With 0, the name may match inside a longer word: X in "XX=1" matches the first X, which
    // another X follows, so the whole text comes back. With 1, "XX=1 X=2" skips XX and gives 2.
    int whole_word;
    const char* want;  // null: no answer
  } cases[] = {
      {"SRT=Y TMP=N", "tmp", 0, "N"},
      {"SRT = Y", "SRT", 0, "Y"},
      {"A=\"two words\" B=1", "A", 0, "two words"},
      {"A=\"say \\\"hi\\\" now\"", "A", 0, "say \"hi\" now"},
      {"NAME VALUE", "NAME", 0, "NAME VALUE"},  // not followed by '='
      {"X=1", "Y", 0, nullptr},
      {"X=1", nullptr, 0, "X=1"},
      {"", "X", 0, ""},
      {"XX=1 X=2", "X", 1, "2"},
      {"XX=1", "X", 0, "XX=1"},  // the first match is not followed by '='
      {"A=\"open", "A", 0, "open"},
  };
  for (const auto& c : cases) {
    // Each case works on its own writable copy with its terminating zero, so nothing done to one
    // text can reach a literal or the next case. The length passed on leaves the zero out.
    std::vector<char> buf(c.text, c.text + std::strlen(c.text) + 1);
    const char* got = opt_text_value(buf.data(), static_cast<int32_t>(std::strlen(c.text)), c.name, c.whole_word);
    if (!c.want) {
      EXPECT_EQ(got, nullptr) << c.text;
    } else {
      ASSERT_NE(got, nullptr) << c.text;
      EXPECT_STREQ(got, c.want) << c.text;
    }
  }
}

// The table's database properties are items of its options text.
TEST_F(DsrcDef, TablePropertiesComeFromTheOptionsText) {
  // Lookups here are stricter than in opt_text_value: the name must be a whole word, so XTMP does
  // not answer for TMP, and an empty name or empty options text gives null. The value keeps its
  // case, as in "TMP=y".
  const struct {
    const char* options;
    const char* name;
    const char* want;  // null: the table has no such property
  } cases[] = {
      {"TMP=Y", "TMP", "Y"},        {"SRT=Y TMP=y", "TMP", "y"}, {"SRT=Y", "TMP", nullptr},
      {"XTMP=Y", "TMP", nullptr},   {"", "CTL", nullptr},        {"CTL=N", "CTL", "N"},
      {"ctl = Y", "CTL", "Y"},      {"TMP=Y", "", nullptr},      {"A=\"b c\" CTL=Y", "CTL", "Y"},
  };
  for (const auto& c : cases) {
    TEST_DSRC t(0, 0, 0, 0, 0);
    t.set_text(DSRC_TEXT_OPTIONS, c.options);
    char buf[DSRC_TEXT_ROOM + 1];
    const char* got = dsrc_def_option(buf, &t.d, c.name);
    if (!c.want) {
      EXPECT_EQ(got, nullptr) << c.options << " " << c.name;
    } else {
      ASSERT_NE(got, nullptr) << c.options << " " << c.name;
      EXPECT_STREQ(got, c.want) << c.options;
    }
    // Yes means a value starting with Y or y. "CTL=N" is found but is not a yes, and a missing
    // property counts as no.
    EXPECT_EQ(dsrc_def_option_yes(&t.d, c.name), c.want && (c.want[0] == 'Y' || c.want[0] == 'y')) << c.options;
    // The options text itself is left as it was.
    EXPECT_EQ(member(&t.d, DSRC_TEXT_OPTIONS), c.options);
  }
  // Without a definition the answer is no, and the null pointer is not followed.
  EXPECT_EQ(dsrc_def_option_yes(nullptr, "TMP"), false);
}

TEST_F(DsrcDef, UnknownKindsGiveNothing) {
  TEST_DSRC t(0, 1, 0, 0, 0);
  t.set_text(DSRC_TEXT_NAME, "N");
  // The outputs start with junk values, so the checks below pass only if the failing call really
  // resets them to null and 0.
  char* text = reinterpret_cast<char*>(1);
  int32_t len = 7;
  DSRC_LEN_REF ref;
  EXPECT_FALSE(dsrc_def_member(&t.d, 5, 0, &text, &len, &ref));
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(len, 0);
  // Setting an unknown kind, or a key index past the table, must change nothing: the name still
  // stands first and no byte is added to names.
  t.set_text(5, "ignored");
  t.set_text(DSRC_TEXT_KEY_NAME, "ignored", 3);  // no key 3
  EXPECT_EQ(std::string(t.d.texts, 1), "N");
  EXPECT_EQ(t.d.names_size, 0u);
  char buf[8];
  // The fixed-width form fills the whole buffer with blanks and returns the text length, so an
  // unknown kind gives 0 and eight blanks. No terminator is written within the width.
  EXPECT_EQ(dsrc_def_text(buf, 8, &t.d, 0, 5), 0);
  EXPECT_EQ(std::string(buf, 8), "        ");
  EXPECT_EQ(dsrc_def_text(buf, 3, &t.d, 0, DSRC_TEXT_NAME), 1);
  EXPECT_EQ(std::string(buf, 3), "N  ");
  DSRC_SCRATCH scratch;
  // The pointer form answers an absent text with an empty string, not null.
  EXPECT_STREQ(dsrc_def_text_ptr(scratch, &t.d, 0, DSRC_TEXT_PHYS), "");
}

// Members get distinct, mostly nonzero values, so that a swapped, shortened or dropped one changes
// the image. The reserved bytes are filled as well, because they must survive a read and a write.
TEST_F(DsrcDef, ImageRoundTripKeepsReservedBytes) {
  DSRC_DEF d{};
  d.number = 0x01020304;
  d.len_phys = 5;
  d.len_public = -1;
  d.flags = 0x425;
  d.len_options = 7;
  for (int i = 0; i < 32; ++i) d.reserved20[i] = static_cast<uint8_t>(i + 1);
  d.rec_len = 120;
  d.field_count = 4;
  d.last_field_number = 9;
  d.key_count = 2;
  d.last_key_number = 3;
  d.seg_count = 5;
  d.reserved76[3] = 0xEE;
  d.names_size = 77;
  d.use_count = 1;
  // A made-up address that is never followed; it only shows that pointers stay out of the image.
  d.texts = reinterpret_cast<char*>(0x1234);  // never written
  d.len_key_text = 11;
  d.len_database = 12;
  d.fkey_count = 1;
  d.len_text18 = 18;
  d.position_key = DSRC_NO_POSITION_KEY;
  d.len_text20 = 20;
  d.block_records = 65536;
  d.rec_buf_size = 300;
  d.position_kind = 'U';
  d.origin = 'D';
  d.name_len = 200;
  d.dbms = 29;
  d.key_letter = 'E';
  d.option_letter = 'D';
  d.access_letter = 'N';
  d.exist_letter = 'y';
  d.reserved160[4] = 0x55;
  d.names_given = '1';
  d.reserved166[33] = 0x77;
  uint8_t img[DSRC_DEF_IMAGE];
  dsrc_def_image_write(&d, img);
  // Golden offsets of a few members.
  EXPECT_EQ(img[0], 0x04);
  // Numbers are stored with the lowest byte first: 0x01020304 starts with 04 and ends with 01, and
  // the flags 0x425 give 25 and 04.
  EXPECT_EQ(img[3], 0x01);
  EXPECT_EQ(img[8], 0xFF);
  EXPECT_EQ(img[12], 0x25);
  EXPECT_EQ(img[13], 0x04);
  EXPECT_EQ(img[20], 1);
  EXPECT_EQ(img[51], 32);
  // These four-byte slots stay zero.
  for (int off : {88, 100, 104, 108, 120, 148})
    for (int k = 0; k < 4; ++k) EXPECT_EQ(img[off + k], 0) << off;
  EXPECT_EQ(img[128], 0xFE);  // -2
  EXPECT_EQ(img[136 + 2], 0x01);  // 65536
  EXPECT_EQ(img[152], 'U');
  EXPECT_EQ(img[155], 29);
  EXPECT_EQ(img[165], '1');
  EXPECT_EQ(img[199], 0x77);
  DSRC_DEF back;
  ASSERT_TRUE(dsrc_def_image_read(&back, img, sizeof img));
  EXPECT_EQ(back.texts, nullptr);
  uint8_t again[DSRC_DEF_IMAGE];
  dsrc_def_image_write(&back, again);
  // Images are compared rather than structures, because texts is null after the read. A member
  // lost while reading would differ in the second image.
  EXPECT_EQ(std::memcmp(img, again, sizeof img), 0);
  EXPECT_EQ(back.len_public, -1);
  EXPECT_EQ(back.position_key, DSRC_NO_POSITION_KEY);
  // One byte too few is refused, and the number read before is cleared, so a failed read does not
  // leave the old definition standing.
  EXPECT_FALSE(dsrc_def_image_read(&back, img, DSRC_DEF_IMAGE - 1));
  EXPECT_EQ(back.number, 0u);
}

TEST_F(DsrcDef, KeyRowsRoundTrip) {
  KEY_DEF k{};
  k.number = 7;
  k.text_offset = 0x10203;
  k.len_name = 3;
  k.len_dbname = 4;
  k.reserved10[1] = 9;
  k.flags = 0x80000001u;
  k.first_seg = -1;
  k.seg_count = 2;
  k.len_text10 = 5;
  k.reserved21[2] = 8;
  k.len_text21 = 300;
  k.reserved28[7] = 6;
  uint8_t img[KEY_DEF_IMAGE];
  key_def_image_write(k, img);
  // -1 must keep its sign bits in a two-byte member, so both bytes are FF. The length 300 is
  // 0x012C, whose high byte 1 is at offset 25.
  EXPECT_EQ(img[16], 0xFF);
  EXPECT_EQ(img[17], 0xFF);
  EXPECT_EQ(img[25], 0x01);
  KEY_DEF b{};
  key_def_image_read(&b, img);
  EXPECT_EQ(std::memcmp(&k, &b, sizeof k), 0);

  FKEY_DEF f{};
  f.reserved0[0] = 1;
  f.text_offset = 44;
  f.len_name = 6;
  f.word = 0xABCD;
  f.first_seg = 3;
  f.seg_count = 1;
  f.ref_file = 0x01020304;
  f.ref_key = 2;
  f.reserved28[11] = 2;
  uint8_t fi[FKEY_DEF_IMAGE];
  fkey_def_image_write(f, fi);
  FKEY_DEF fb{};
  fkey_def_image_read(&fb, fi);
  EXPECT_EQ(std::memcmp(&f, &fb, sizeof f), 0);
  EXPECT_EQ(fi[4], 44);
  EXPECT_EQ(fi[20], 0x04);
  EXPECT_EQ(fi[23], 0x01);
  EXPECT_EQ(fi[24], 2);
  // The last reserved byte set, at 28 + 11.
  EXPECT_EQ(fi[39], 2);

  KEY_SEG s{};
  s.field = -1;
  s.length = 10;
  s.flags = SEG_DESCENDING | SEG_LENGTH_FOLLOWS_FIELD;
  uint8_t si[KEY_SEG_IMAGE];
  key_seg_image_write(s, si);
  EXPECT_EQ(si[4], 0xFF);
  EXPECT_EQ(si[8], 10);
  // The two segment flags are separate bits and together give 3.
  EXPECT_EQ(si[9], 3);
  KEY_SEG sb{};
  key_seg_image_read(&sb, si);
  EXPECT_EQ(std::memcmp(&s, &sb, sizeof s), 0);
}

TEST_F(DsrcDef, DeepAndShallowCopies) {
  TEST_DSRC t(2, 3, 2, 2, 0);
  fill_keys(t);
  t.set_text(DSRC_TEXT_NAME, "Orders");
  t.d.segs[1].field = 1;
  fld_def_set_name(&t.d.fields[0], "ID");
  fld_def_set_name(&t.d.fields[1], "TOTAL");
  t.d.fields[1].lead = 2;

  DSRC_DEF deep{};
  // Mode 0 gives the copy its own tables and texts; mode 1 below shares some of them. Each copy is
  // freed with the mode it was made with, since freeing must leave shared tables to the original.
  dsrc_def_copy(&deep, &t.d, 0);
  EXPECT_NE(deep.texts, t.d.texts);
  EXPECT_NE(deep.fields, t.d.fields);
  EXPECT_NE(deep.keys, t.d.keys);
  EXPECT_NE(deep.names, t.d.names);
  EXPECT_STREQ(deep.fields[1].name, "TOTAL");
  EXPECT_EQ(deep.fields[1].lead, 2);
  EXPECT_EQ(deep.segs[1].field, 1);
  // Changing the copy leaves the original.
  dsrc_def_text_set("Other", 5, &deep, 1, DSRC_TEXT_KEY_NAME);
  EXPECT_EQ(member(&t.d, DSRC_TEXT_KEY_NAME, 1), "K2");
  EXPECT_EQ(member(&deep, DSRC_TEXT_FKEY_NAME, 0), "FK_ONE");
  dsrc_def_free(&deep, 0);
  EXPECT_EQ(deep.fields, nullptr);
  EXPECT_EQ(deep.field_count, 0);

  DSRC_DEF shallow{};
  dsrc_def_copy(&shallow, &t.d, 1);
  EXPECT_EQ(shallow.texts, t.d.texts);
  EXPECT_EQ(shallow.fields, t.d.fields);
  EXPECT_EQ(shallow.fkeys, t.d.fkeys);
  // Even a shallow copy has its own key and segment tables; the texts, fields and foreign keys are
  // the original's.
  EXPECT_NE(shallow.keys, t.d.keys);
  EXPECT_NE(shallow.segs, t.d.segs);
  dsrc_def_free(&shallow, 1);

  DSRC_DEF nofields{};
  // This variant divides things differently: fields and segments are shared, while keys, foreign
  // keys and texts are its own. It is released with dsrc_def_release, after which the original
  // must still read its name.
  dsrc_def_copy_nofields(&nofields, &t.d);
  EXPECT_EQ(nofields.fields, t.d.fields);
  EXPECT_EQ(nofields.segs, t.d.segs);
  EXPECT_NE(nofields.keys, t.d.keys);
  EXPECT_NE(nofields.fkeys, t.d.fkeys);
  EXPECT_NE(nofields.texts, t.d.texts);
  EXPECT_EQ(member(&nofields, DSRC_TEXT_NAME), "Orders");
  dsrc_def_release(&nofields);
  EXPECT_EQ(member(&t.d, DSRC_TEXT_NAME), "Orders");
}

TEST_F(DsrcDef, TimePartOfDateTimeKeepsItsDatabaseMembers) {
  TEST_DSRC t(1, 0, 0, 0, 0);
  FLD_DEF& f = t.d.fields[0];
  // The field already holds its properties from the setup, so it is freed before being set up
  // again as type 'T'.
  fld_def_free(&f);
  fld_def_init(&f, 'T');
  fld_prop_set(&f, PROP_TYPE_PART_OF_DATETIME, 1);
  f.lead = 1;
  // Members a second record gave: the list does not hold them.
  f.allow_null = 1;
  f.default_null = 1;
  prop_text_replace(&f.db_name, "WHEN_TIME");
  prop_text_replace(&f.db_type, "TIME(0)");
  DSRC_DEF copy{};
  dsrc_def_copy(&copy, &t.d, 0);
  EXPECT_EQ(copy.fields[0].allow_null, 1);
  EXPECT_EQ(copy.fields[0].default_null, 1);
  EXPECT_STREQ(copy.fields[0].db_name, "WHEN_TIME");
  EXPECT_STREQ(copy.fields[0].db_type, "TIME(0)");
  dsrc_def_free(&copy, 0);
}

TEST_F(DsrcDef, ACopysDateFieldsPairWithTheCopysOwnTimeFields) {
  TEST_DSRC t(4, 0, 0, 0, 0);
  TEST_DSRC other(1, 0, 0, 0, 0);
  // Date 0 with time 3, date 2 with time 1, field 1 with no mate, and a
  // mate outside the source (not the copy's to keep).
  t.d.fields[0].datetime_link = &t.d.fields[3];
  t.d.fields[2].datetime_link = &t.d.fields[1];
  t.d.fields[1].datetime_link = &other.d.fields[0];
  DSRC_DEF deep{};
  dsrc_def_copy(&deep, &t.d, 0);
  // The link must point into the copy's own field table at the same index, 3 here. A link carried
  // over as it was would dangle once the original is freed.
  EXPECT_EQ(deep.fields[0].datetime_link, &deep.fields[3]);
  EXPECT_EQ(deep.fields[2].datetime_link, &deep.fields[1]);
  // A mate that is not in the copied table has no counterpart to point to, so the link becomes
  // null.
  EXPECT_EQ(deep.fields[1].datetime_link, nullptr);
  EXPECT_EQ(deep.fields[3].datetime_link, nullptr);
  // A copy of the copy pairs within itself again; the original keeps its own.
  DSRC_DEF again{};
  dsrc_def_copy(&again, &deep, 0);
  EXPECT_EQ(again.fields[0].datetime_link, &again.fields[3]);
  EXPECT_EQ(again.fields[2].datetime_link, &again.fields[1]);
  EXPECT_EQ(t.d.fields[0].datetime_link, &t.d.fields[3]);
  dsrc_def_free(&again, 0);
  dsrc_def_free(&deep, 0);
  // A shallow copy shares the fields, mates and all.
  DSRC_DEF shallow{};
  dsrc_def_copy(&shallow, &t.d, 1);
  EXPECT_EQ(shallow.fields[0].datetime_link, &t.d.fields[3]);
  dsrc_def_free(&shallow, 1);
}

TEST_F(DsrcDef, FieldAddNumbersTheField) {
  TEST_DSRC src(2, 0, 0, 0, 0);
  fld_def_set_name(&src.d.fields[1], "AMOUNT");
  TEST_DSRC dst(2, 0, 0, 0, 0);
  // Numbers continue from the last one used, not from the row index: after 7, the field placed in
  // row 0 gets 8, and the last number becomes 8 too.
  dst.d.last_field_number = 7;
  dsrc_def_field_add(&dst.d, 0, &src.d, 1);
  EXPECT_STREQ(dst.d.fields[0].name, "AMOUNT");
  EXPECT_EQ(dst.d.fields[0].lead, 8);
  EXPECT_EQ(dst.d.last_field_number, 8);
  dsrc_def_field_add(&dst.d, 5, &src.d, 1);  // outside: nothing
  // A refused add must not use up a number.
  EXPECT_EQ(dst.d.last_field_number, 8);
}
