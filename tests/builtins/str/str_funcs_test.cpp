// String built-ins through the interpreter.
#include "support/builtins_rig_fixture.h"
#include "rt/run/gctx.h"
#include "support/trans_fixture.h"

namespace {

using Str = BuiltinsRigTest;

enum : uint16_t { REP = 82, INS = 83, DEL = 84, FLIP = 85, UPPER = 86, LOWER = 87, CRC = 88, CHKDGT = 89,
                  SOUNDX = 90, LOGICAL = 138, VISUAL = 139, MLSTRANS = 199, STRTOKEN = 237, LIKE = 275,
                  REPSTR = 303, STRTOKENCNT = 309, ASTR = 374, STRTOKENIDX = 448 };

TEST_F(Str, InsertDeleteReplace) {
  // Positions count from 1, and 0 acts as 1. INS takes at most n characters of b and appends when
  // p is past the end. REP keeps the length of a: writing "XYZ" at position 6 of "abcdef" leaves
  // room for the X alone, and a position past the end changes nothing.
  const struct {
    uint16_t op;
    const char* a;
    const char* b;
    int p, n;
    const char* want;
  } cases[] = {
      {INS, "abc", "XY", 0, 2, "XYabc"},   {INS, "abc", "XY", 2, 2, "aXYbc"},  {INS, "abc", "XY", 9, 2, "abcXY"},
      {INS, "abc", "XY", 2, 1, "aXbc"},    {INS, "abc", "XY", 2, 0, "abc"},    {INS, "abc", "XY", 2, 9, "aXYbc"},
      {REP, "abcdef", "XY", 2, 2, "aXYdef"}, {REP, "abcdef", "XY", 5, 9, "abcdXY"}, {REP, "abcdef", "XYZ", 6, 3, "abcdeX"},
      {REP, "abc", "XY", 0, 2, "XYc"},     {REP, "abc", "XY", 9, 2, "abc"},    {REP, "abc", "XY", 1, 0, "abc"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(text(x_call(c.op, {x_text(c.a), x_text(c.b), x_int(c.p), x_int(c.n)})), c.want)
        << c.op << " " << c.a << " " << c.p << " " << c.n;
  // A count that runs past the end deletes up to the end: from position 4 of "abcdef", 99
  // characters leave "abc".
  const struct {
    const char* a;
    int p, n;
    const char* want;
  } dels[] = {{"abcdef", 2, 2, "adef"}, {"abcdef", 4, 99, "abc"}, {"abcdef", 0, 2, "cdef"}, {"abc", 2, 0, "abc"},
              {"abc", 9, 2, "abc"}};
  for (const auto& c : dels) EXPECT_EQ(text(x_call(DEL, {x_text(c.a), x_int(c.p), x_int(c.n)})), c.want) << c.a;
}

TEST_F(Str, FlipAndCase) {
  // The trailing blank is part of the text and moves to the front.
  EXPECT_EQ(text(x_call(FLIP, {x_text("abc ")})), " cba");
  EXPECT_EQ(text(x_call(FLIP, {x_text("")})), "");
  EXPECT_EQ(text(x_call(UPPER, {x_text("aBc1")})), "ABC1");
  EXPECT_EQ(text(x_call(LOWER, {x_text("aBc1")})), "abc1");
}

TEST_F(Str, CrcCheckDigitsAndSoundex) {
  // The result is two raw bytes, low byte first: 0xBB3D, the well-known CRC-16/ARC check value for
  // this input.
  EXPECT_EQ(text(x_call(CRC, {x_text("123456789"), x_int(0)})), "\x3D\xBB");
  // The expected value is built by length because a literal would end at its first zero byte.
  EXPECT_EQ(text(x_call(CRC, {x_text("123456789"), x_int(1)})), std::string(2, '\0'));
  EXPECT_EQ(text(x_call(CRC, {x_text(""), x_int(0)})), std::string(2, '\0'));
  // Luhn: 7992739871 gets 3; mod 11 weights 1, 2, 5, 3, 6, 4, 8, 7, 10, 9.
  EXPECT_EQ(integer(x_call(CHKDGT, {x_text("7992739871"), x_int(0)})), 3);
  EXPECT_EQ(integer(x_call(CHKDGT, {x_text("0"), x_int(0)})), 0);
  EXPECT_EQ(integer(x_call(CHKDGT, {x_text("1"), x_int(1)})), 10);  // 11 - 1
  // Weights start at the rightmost character and the letter b counts as 2, so the sum is 1 * 1 + 2
  // * 2 = 5 and the digit 11 - 5 = 6.
  EXPECT_EQ(integer(x_call(CHKDGT, {x_text("b1"), x_int(1)})), (11 - (1 * 1 + 2 * 2) % 11) % 11);
  EXPECT_EQ(integer(x_call(CHKDGT, {x_text("123"), x_int(7)})), 0);
  // "Ashcraft" gives A226 because the h between s and c keeps their equal codes apart, so both 2s
  // stay. In "Pfister" the f shares the code of the P and is dropped.
  const struct {
    const char* in;
    const char* out;
  } sx[] = {{"", "0000"}, {"Robert", "R163"}, {"Rupert", "R163"}, {"Tymczak", "T522"}, {"Pfister", "P236"},
            {"A", "A000"}, {"Ashcraft", "A226"}};
  for (const auto& c : sx) EXPECT_EQ(text(x_call(SOUNDX, {x_text(c.in)})), c.out) << c.in;
}

TEST_F(Str, Tokens) {
  EXPECT_EQ(text(x_call(STRTOKEN, {x_text("a,b,,c"), x_int(2), x_text(",")})), "b");
  // Two delimiters in a row enclose an empty token, which reads the same as an index past the last
  // token.
  EXPECT_EQ(text(x_call(STRTOKEN, {x_text("a,b,,c"), x_int(3), x_text(",")})), "");
  EXPECT_EQ(text(x_call(STRTOKEN, {x_text("a,b,,c"), x_int(4), x_text(",")})), "c");
  EXPECT_EQ(text(x_call(STRTOKEN, {x_text("a,b,,c"), x_int(5), x_text(",")})), "");
  EXPECT_EQ(text(x_call(STRTOKEN, {x_text("a b"), x_int(1), x_text(";")})), "a b");
  // A delimiter of blanks alone trims to nothing, so the whole text is token 1.
  EXPECT_EQ(text(x_call(STRTOKEN, {x_text("a b"), x_int(1), x_text("  ")})), "a b");
  EXPECT_EQ(text(x_call(STRTOKEN, {x_text("a b"), x_int(2), x_text("  ")})), "");
  EXPECT_EQ(text(x_call(STRTOKEN, {x_text("x::y::z"), x_int(0), x_text("::")})), "");
  EXPECT_EQ(text(x_call(STRTOKEN, {x_text("x::y::z"), x_int(3), x_text(":: ")})), "z");
  EXPECT_EQ(integer(x_call(STRTOKENCNT, {x_text("abc"), x_text(",")})), 1);
  EXPECT_EQ(integer(x_call(STRTOKENCNT, {x_text("a,b,,c  "), x_text(",")})), 4);
  // A blank text has no tokens, while a text without the delimiter has one.
  EXPECT_EQ(integer(x_call(STRTOKENCNT, {x_text("   "), x_text(",")})), 0);
  // Matches do not overlap: "aa" is found at the first and third characters, which leaves three
  // empty tokens.
  EXPECT_EQ(integer(x_call(STRTOKENCNT, {x_text("aaaa"), x_text("aa")})), 3);
  EXPECT_EQ(integer(x_call(STRTOKENIDX, {x_text("red,green,blue"), x_text("green"), x_text(",")})), 2);
  EXPECT_EQ(integer(x_call(STRTOKENIDX, {x_text("red,green,blue"), x_text("blue "), x_text(",")})), 3);
  // The whole token has to match, not just its beginning.
  EXPECT_EQ(integer(x_call(STRTOKENIDX, {x_text("red,greenish"), x_text("green"), x_text(",")})), 0);
  EXPECT_EQ(integer(x_call(STRTOKENIDX, {x_text("red"), x_text(""), x_text(",")})), 0);
}

TEST_F(Str, WildcardMatching) {
  // t is the text and p the pattern, which must cover the whole text apart from trailing blanks. A
  // star also matches nothing, as in "ab" against "a*b*". A backslash, doubled in these literals,
  // makes the next character literal.
  const struct {
    const char* t;
    const char* p;
    bool want;
  } cases[] = {
      {"abc   ", "abc", true},     {"abc", "a?c", true},        {"abc", "abcd", false},     {"abcd", "abc", false},
      {"abc", "a*", true},         {"xabc", "a*", false},       {"head-one-two-tail  ", "head*one*two*tail", true},
      {"head-two-one-tail", "head*one*two*tail", false},       {"a*b", "a\\*b", true},     {"axb", "a\\*b", false},
      {"abc", "*c", true},         {"abc  ", "*c", true},       {"abcd", "*c", false},      {"", "*", true},
      {"ab", "a*b*", true},        {"a\\b", "a\\\\b", true},    {"", "", true},             {"  ", "", true},
  };
  for (const auto& c : cases) EXPECT_EQ(logical(x_call(LIKE, {x_text(c.t), x_text(c.p)})), c.want) << c.t << " ~ " << c.p;
}

TEST_F(Str, ReplaceEveryOccurrence) {
  EXPECT_EQ(text(x_call(REPSTR, {x_text("a-b-c"), x_text("-"), x_text("")})), "abc");
  EXPECT_EQ(text(x_call(REPSTR, {x_text("a-b-c"), x_text("-"), x_text("+=")})), "a+=b+=c");
  // The scan runs left to right and does not look again at what it wrote: the first two letters
  // become b, and the last a stays.
  EXPECT_EQ(text(x_call(REPSTR, {x_text("aaa"), x_text("aa"), x_text("b")})), "ba");
  EXPECT_EQ(text(x_call(REPSTR, {x_text("abc"), x_text(""), x_text("x")})), "abc");
  EXPECT_EQ(text(x_call(REPSTR, {x_text(""), x_text("a"), x_text("")})), "");
}

TEST_F(Str, AlphaPicture) {
  // Each X takes the next character and the dash is copied as it stands; what the picture has no
  // place for, here "ef", is dropped.
  EXPECT_EQ(text(x_call(ASTR, {x_text("abcdef  "), x_text("XX-XX")})), "ab-cd");
  EXPECT_EQ(text(x_call(ASTR, {x_text("abc"), x_text("UUU")})), "ABC");
  EXPECT_EQ(text(x_call(ASTR, {x_text("abc"), x_text("   ")})), "");
  // A numeric argument gives an empty text.
  EXPECT_EQ(text(x_call(ASTR, {x_int(5), x_text("XX")})), "");
}

TEST_F(Str, TranslationAndRightToLeftOutsideHebrewMode) {
  EXPECT_EQ(text(x_call(MLSTRANS, {x_text("Hello  ")})), "Hello  ");
  // The context's translation file answers the phrase without its trailing
  // blanks; the blanks stay.
  TRANS_TEST_CTX files;
  GCTX owner{GCTX_DEFAULT_ID};
  ASSERT_EQ(owner.translation.open(files.write("he.trn", {{"Hello", "Shalom"}, {"Hi there", ""}}).c_str()), 1);
  ctx.owner = &owner;
  EXPECT_EQ(text(x_call(MLSTRANS, {x_text("Hello  ")})), "Shalom  ");
  EXPECT_EQ(text(x_call(MLSTRANS, {x_text("Hello")})), "Shalom");
  EXPECT_EQ(text(x_call(MLSTRANS, {x_text("Other ")})), "Other ");
  // An empty translation still counts as an answer, so nothing but the trailing blank is left.
  EXPECT_EQ(text(x_call(MLSTRANS, {x_text("Hi there ")})), " ");
  owner.translation.close();
  // owner is local to this test, so the context must let go of it before it is destroyed.
  ctx.owner = nullptr;
  // Outside Hebrew mode both functions return the text unchanged, trailing blank included.
  EXPECT_EQ(text(x_call(LOGICAL, {x_text("abc "), x_bool(true)})), "abc ");
  EXPECT_EQ(text(x_call(VISUAL, {x_text("abc "), x_bool(false)})), "abc ");
}

TEST_F(Str, NullArgument) {
  const EXP_RESULT r = run(x_call(UPPER, {x_null_a()}), 'A');
  // The null argument makes the result null, and it is counted once.
  EXPECT_EQ(r.is_null, 1);
  EXPECT_EQ(r.null_count, 1);
}

}  // namespace
