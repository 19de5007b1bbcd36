/*
 * Checks Mstring's buffer handling and text operations with worked examples, then with a long run
 * of random edits compared against std::string. Most checks read the text through its stored
 * length, and some also look at the size of the memory block behind it. A string has two states
 * that the cases keep switching between: capacity 0 means growable, while any other capacity is a
 * fixed buffer size that counts the closing zero and so stays above the length. Strings moved from
 * share one empty buffer, and the move tests check that operations on such a string leave that
 * buffer untouched.
 */
#include "base/text/mstring.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "base/core/memory.h"

namespace {

// Built from the pointer and the stored length, so a length out of step with the text shows up;
// reading up to the zero byte would hide it.
std::string str(const Mstring& s) { return std::string(s.c_str(), s.length()); }

// Usable bytes of the string's block (at least its logical size).
int32_t block_len(const Mstring& s) { return mem_block_len(s.c_str()); }

}  // namespace

TEST(MstringCapacity, SetupKeepsOnlyACapacityAboveTheLength) {
  // Five characters and the closing zero need six bytes: a requested 5 is dropped and the string
  // is growable, while 6 is just enough to be kept.
  Mstring a("abcde", 5);
  EXPECT_EQ(a.capacity(), 0u);
  EXPECT_GE(block_len(a), 6);
  Mstring b("abcde", 6);
  EXPECT_EQ(b.capacity(), 6u);
  EXPECT_EQ(str(b), "abcde");
  Mstring e;
  EXPECT_EQ(e.length(), 0u);
  EXPECT_STREQ(e.c_str(), "");
  // A null text with a size gives an empty buffer of that size, to be written into directly.
  Mstring scratch(nullptr, 32);
  EXPECT_EQ(scratch.capacity(), 32u);
  EXPECT_GE(block_len(scratch), 32);
  EXPECT_EQ(str(Mstring::from_char('x', 0)), "x");
  EXPECT_TRUE(Mstring::from_char('\0', 0).empty());
}

TEST(MstringCapacity, AppendingGivesUpACapacityItWouldReach) {
  // 'g' makes the length 7, which still leaves a byte for the zero in 8. "gh" would make it 8, so
  // the fixed size is given up and the block must hold at least 9 bytes.
  Mstring s("abcdef", 8);
  s.append_char('g');
  EXPECT_EQ(s.capacity(), 8u);
  EXPECT_EQ(str(s), "abcdefg");
  Mstring t("abcdef", 8);
  t.append("gh");
  EXPECT_EQ(t.capacity(), 0u);
  EXPECT_EQ(str(t), "abcdefgh");
  EXPECT_GE(block_len(t), 9);
}

TEST(MstringCapacity, BlanksOnAFixedBufferEndWithANul) {
  Mstring s("abcdef", 20);
  // The length goes 6 - 3 + 4 = 7. The old closing zero at index 6 is now a blank, so a new one is
  // needed at index 7; comparing eight bytes includes it.
  s.drop_tail(3);
  s.append_blanks(4);
  EXPECT_EQ(s.capacity(), 20u);
  EXPECT_EQ(s.length(), 7u);
  EXPECT_EQ(std::memcmp(s.c_str(), "abc    \0", 8), 0);
}

TEST(MstringCapacity, SetCapacityReserveAndLengthControl) {
  Mstring s("abc");
  s.set_capacity(10);
  EXPECT_EQ(s.capacity(), 10u);
  for (int i = 3; i < 10; ++i) EXPECT_EQ(s.c_str()[i], '\0');
  s.set_capacity(2);  // not above the length: growable again
  EXPECT_EQ(s.capacity(), 0u);
  EXPECT_EQ(str(s), "abc");

  Mstring g("hello");
  // The argument does not count the closing zero: 8 gives a capacity of 9.
  g.reserve(8);  // growable: every byte cleared, length 0
  EXPECT_EQ(g.capacity(), 9u);
  EXPECT_EQ(g.length(), 0u);
  // Writing through data() leaves the stored length at 0; sync_length(0) then measures the text up
  // to its zero byte.
  std::strcpy(g.data(), "12345678");
  g.sync_length(0);
  EXPECT_EQ(str(g), "12345678");
  g.reserve(4);  // enough room already
  EXPECT_EQ(g.capacity(), 9u);
  Mstring f("abc", 5);
  f.reserve(10);  // fixed: the text stays
  EXPECT_EQ(f.capacity(), 11u);
  EXPECT_EQ(str(f), "abc");

  f.set_length(6);
  EXPECT_EQ(f.length(), 6u);
  EXPECT_EQ(f.c_str()[6], '\0');
  f.set_length(11);  // not below the capacity: unchanged
  EXPECT_EQ(f.length(), 6u);
  f.set_length(0);
  EXPECT_EQ(f.length(), 0u);
  EXPECT_EQ(f.capacity(), 11u);
  Mstring grow("abc");
  grow.set_length(2);  // growable: unchanged
  EXPECT_EQ(grow.length(), 3u);
  std::memcpy(f.data(), "xy\0zzzz", 7);
  // A negative length has the text measured: it ends at the zero after "xy", although more letters
  // follow in the buffer.
  f.set_length(-1);
  EXPECT_EQ(str(f), "xy");
  std::memcpy(f.data(), "abcdefgh", 8);
  // A positive argument is taken as the length itself, so four of the eight letters written
  // remain.
  f.sync_length(4);
  EXPECT_EQ(str(f), "abcd");
  f.sync_length(500);  // never past the buffer
  EXPECT_EQ(f.length(), 4u);
}

TEST(MstringCapacity, AssignRules) {
  Mstring s("abc", 10);
  // Nine characters and the zero fill the ten bytes exactly; the tenth character no longer fits
  // and makes the string growable.
  s.assign("123456789");
  EXPECT_EQ(s.capacity(), 10u);
  s.assign("1234567890");
  EXPECT_EQ(s.capacity(), 0u);
  EXPECT_EQ(str(s), "1234567890");
  s.assign(nullptr);
  EXPECT_TRUE(s.empty());
  EXPECT_GE(block_len(s), 1);
  s.assign("self");
  s.assign(s.c_str());
  EXPECT_EQ(str(s), "self");
  // The source lies in the buffer being replaced, so it must be read before that buffer is
  // overwritten or released.
  s.assign(s.c_str() + 2);  // a text inside the own buffer
  EXPECT_EQ(str(s), "lf");

  Mstring n;
  // Five were asked for but the text has three: the buffer made for 5 + 1 bytes stays as capacity
  // 6. When all the characters asked for are there, as in the next case, the string stays
  // growable.
  n.assign_n("abc", 5);  // fewer copied: the buffer is kept as a capacity
  EXPECT_EQ(str(n), "abc");
  EXPECT_EQ(n.capacity(), 6u);
  Mstring m;
  m.assign_n("abcdef", 3);
  EXPECT_EQ(str(m), "abc");
  EXPECT_EQ(m.capacity(), 0u);
  Mstring k("x", 4);
  k.assign_n("abcdef", 6);  // fixed but not above n: becomes n + 1
  EXPECT_EQ(k.capacity(), 7u);
  EXPECT_EQ(str(k), "abcdef");
  Mstring big("x", 20);
  big.assign_n("abcdef", 4);
  EXPECT_EQ(big.capacity(), 20u);
  EXPECT_EQ(str(big), "abcd");
}

TEST(MstringAccess, AtThrowsIllegalIndex) {
  Mstring s("abc");
  // A growable string accepts indexes below its length; a fixed one accepts them up to its
  // capacity, even past the text.
  EXPECT_EQ(*s.at(2), 'c');
  // The exception is a plain const char*, so a handler for std::exception would not catch it.
  try {
    s.at(3);
    FAIL() << "no throw";
  } catch (const char* e) {
    EXPECT_STREQ(e, "Illegal index");
  }
  Mstring f(nullptr, 8);
  EXPECT_NO_THROW(f.at(7));  // below the capacity
  EXPECT_THROW(f.at(8), const char*);
  const Mstring c("q");
  EXPECT_THROW(c.at(1), const char*);

  char out[8];
  Mstring t("abcdef");
  // The arguments are target, start and count. A count of 0 means up to the end and too large a
  // count is cut there. The target's size is not passed, so the caller must leave room for the
  // text and its zero.
  t.copy_out(out, 2, 2);
  EXPECT_STREQ(out, "cd");
  t.copy_out(out, 2, 0);
  EXPECT_STREQ(out, "cdef");
  t.copy_out(out, 4, 100);
  EXPECT_STREQ(out, "ef");
}

TEST(MstringEditing, NewStringsAndInPlaceEdits) {
  Mstring s("abcdef");
  // Here a count of 0 gives an empty text, unlike copy_out and remove_at, where 0 means up to the
  // end.
  EXPECT_EQ(str(s.substr(2, 0)), "");
  EXPECT_EQ(str(s.substr(2, 100)), "cdef");
  EXPECT_EQ(str(s.minus_tail(2)), "abcd");
  EXPECT_EQ(str(s.minus_tail(9)), "");
  EXPECT_EQ(str(s.minus_tail(0)), "abcdef");
  EXPECT_EQ(str(s.plus("gh")), "abcdefgh");
  EXPECT_EQ(str(s.plus(nullptr)), "abcdef");
  EXPECT_EQ(str(s.plus_blanks(2)), "abcdef  ");
  EXPECT_EQ(str(s), "abcdef");

  s.insert(3, "XYZ", 2);
  EXPECT_EQ(str(s), "abcXYdef");
  s.insert(0, "<");
  s.insert(s.length(), ">");
  EXPECT_EQ(str(s), "<abcXYdef>");
  s.remove_at(4, 2);
  EXPECT_EQ(str(s), "<abcdef>");
  // A count of 0 overwrites as many characters as the new text has: "AB" takes the place of "ab".
  s.replace_at(1, "AB", 0);
  EXPECT_EQ(str(s), "<ABcdef>");
  // Three characters, "cde", give way to one, so the rest of the text moves down by two.
  s.replace_at(3, "-", 3);
  EXPECT_EQ(str(s), "<AB-f>");
  s.replace_at(4, "tail", 100);  // cut at the end
  EXPECT_EQ(str(s), "<AB-tail");
  s.replace_at(3, "", 1);
  EXPECT_EQ(str(s), "<ABtail");
  s.remove_at(3, 0);  // to the end
  EXPECT_EQ(str(s), "<AB");
  // The first argument is a set of characters, not a substring: '<' and 'B' are each replaced
  // where they stand.
  s.replace_chars("<B", '_');
  EXPECT_EQ(str(s), "_A_");
  s.drop_tail(5);
  EXPECT_TRUE(s.empty());
  s.append("abc").append_mstring(Mstring("de")).append_mstring_n(Mstring("fgh"), 1).append_n("xyz", 2);
  EXPECT_EQ(str(s), "abcdefxy");
  // Growing may move the block the source points into, so the append must cope with its own text
  // as input.
  s.append_n(s.c_str(), 3);  // own text
  EXPECT_EQ(str(s), "abcdefxyabc");
}

TEST(MstringEditing, ReplaceAll) {
  struct Case {
    const char *text, *what, *with;
    uint32_t from;
    const char* result;
  } cases[] = {
      {"aba", "a", "aa", 0, "aabaa"},  // replacements are not searched again
      {"aaaa", "aa", "b", 0, "bb"},    // matches never overlap
      {"a.b.c", ".", "", 0, "abc"},
      {"x=1;x=2", "x", "key", 2, "x=1;key=2"},  // text before from is kept
      {"abc", "z", "y", 0, "abc"},
      {"abc", "a", "b", 4, "abc"},  // shorter than from
      {"", "a", "b", 0, ""},
      {"aaa", "a", "&quot;", 0, "&quot;&quot;&quot;"},
  };
  // Each case starts from a growable string; the fixed buffer is tried separately below.
  for (const auto& c : cases) {
    Mstring s(c.text);
    s.replace_all(c.what, c.with, c.from);
    EXPECT_EQ(str(s), c.result) << c.text << " / " << c.what;
  }
  Mstring fixed("a-b", 40);
  fixed.replace_all("-", "+++");
  EXPECT_EQ(str(fixed), "a+++b");
  EXPECT_EQ(fixed.capacity(), 40u);
}

TEST(MstringEditing, ReplaceManyPrefersEarliestThenFirstPattern) {
  const char* pats[] = {"ab", "a", "bc"};
  const char* reps[] = {"1", "2", "3"};
  // At index 0 both "ab" and "a" match and the one listed first wins, giving "1". The "bc" at
  // index 1 is then partly used up, so 'c' is copied as it is. Near the end "a" and "bc" match on
  // their own.
  Mstring s("abcabc aXbc");
  s.replace_many(3, pats, reps);
  EXPECT_EQ(str(s), "1c1c 2X3");

  // Replaced text is not scanned again. Otherwise "&amp;lt;" would turn into "&lt;" and then into
  // "<", and the original text would be lost.
  Mstring x("a&lt;");
  x.xml_escape();
  EXPECT_EQ(str(x), "a&amp;lt;");
  x.xml_unescape();
  EXPECT_EQ(str(x), "a&lt;");
  Mstring all("<a href='x'>\"&\"</a>");
  all.xml_escape();
  EXPECT_EQ(str(all), "&lt;a href=&apos;x&apos;&gt;&quot;&amp;&quot;&lt;/a&gt;");
  all.xml_unescape();
  EXPECT_EQ(str(all), "<a href='x'>\"&\"</a>");
}

TEST(MstringSearch, FindRfindAndComparison) {
  Mstring s("abcabc");
  EXPECT_EQ(s.rfind("bc", -1), 4);
  // The second argument is the highest index at which a match may start: the match at 4 is too
  // far, so 1 is found. With -1 there is no limit.
  EXPECT_EQ(s.rfind("bc", 3), 1);
  EXPECT_EQ(s.rfind("abcabcx"), -1);
  EXPECT_EQ(s.find("bc"), 1);
  EXPECT_EQ(s.find("bc", 2), 4);
  EXPECT_EQ(s.find("bc", 0, 0), -1);
  // The limit applies to where a match starts and includes that index: "ca" starts at 2 and ends
  // at 3.
  EXPECT_EQ(s.find("ca", 0, 2), 2);  // may run past `to`
  // An empty pattern is not found, whereas std::string would find it at 0; the random test
  // therefore skips empty patterns.
  EXPECT_EQ(s.find(""), -1);
  EXPECT_EQ(s.find("abc", 4), -1);
  EXPECT_EQ(s.find_char('c', 3), 5);
  EXPECT_EQ(s.find_char('c', 3, 4), -1);
  EXPECT_EQ(s.find_char('a', 2, 1), 3);  // to below from: to the end
  EXPECT_EQ(s.find_nocase(Mstring("BCA")), 1);
  EXPECT_EQ(s.find_mstring(Mstring("cab")), 2);

  Mstring e;
  // A null text compares equal to an empty string and to no other.
  EXPECT_EQ(e.equals(nullptr), 1);
  EXPECT_EQ(s.equals(nullptr), 0);
  EXPECT_EQ(s.equals("abcabc"), 1);
  EXPECT_EQ(s.equals("abcab"), 0);
  EXPECT_EQ(s.differs("x"), 1);
  EXPECT_EQ(s.equals_mstring(Mstring("abcabc")), 1);
  EXPECT_EQ(s.ends_with(Mstring("bc")), 1);
  EXPECT_EQ(s.ends_with(Mstring("")), 1);
  EXPECT_EQ(s.ends_with(Mstring("xabcabc")), 0);
}

TEST(MstringText, TrimCaseAndUrlDecode) {
  Mstring w(" \t\r\n\f");
  w.trim();
  EXPECT_TRUE(w.empty());
  Mstring t("  a b \n");
  EXPECT_EQ(t.skip_ws(0), 2);
  t.trim();
  EXPECT_EQ(str(t), "a b");
  t.upper();
  EXPECT_EQ(str(t), "A B");
  t.lower();
  EXPECT_EQ(str(t), "a b");

  Mstring u("a%41+b");
  // Returns the new length. "%41" becomes 'A' and '+' a blank, so six characters become four.
  // Index 5 held the 'b' before; it must now be zero, as the bytes behind the shorter text are
  // cleared.
  EXPECT_EQ(u.url_decode(1), 4);
  EXPECT_EQ(str(u), "aA b");
  EXPECT_EQ(u.c_str()[5], '\0');
  // Incomplete escapes stay as they are: 'g' is no hex digit, and the last '%' has nothing after
  // it.
  Mstring bad("%4g%");
  EXPECT_EQ(bad.url_decode(0), 4);
  EXPECT_EQ(str(bad), "%4g%");
  EXPECT_EQ(hex_pair_value("fF"), 0xFF);
}

TEST(MstringMarkup, AttributeValues) {
  Mstring tag("<td width=\"12\" height=5 minwidth=3>");
  int32_t pos = 0;
  // The position reported is that of the value's first character, behind the opening quote: the
  // name starts at 4, '=' is at 9, the quote at 10 and '1' at 11.
  EXPECT_EQ(str(tag.attr_value("width", 0, '>', &pos)), "12");
  EXPECT_EQ(pos, 11);
  EXPECT_EQ(str(tag.attr_value("HEIGHT", 0, '>', nullptr)), "5");
  EXPECT_EQ(str(tag.attr_value("id", 0, '>', &pos)), "");
  // The name must start a word, so the "width" inside "minwidth" does not count.
  Mstring only_min("<td minwidth=3>");
  EXPECT_EQ(str(only_min.attr_value("width", 0, '>', nullptr)), "");
  // Without a closing quote the value runs to the end of the text.
  Mstring unclosed("<a title=\"abc");
  EXPECT_EQ(str(unclosed.attr_value("title", 0, '>', nullptr)), "abc");
  Mstring beyond("<a><b id=1>");
  EXPECT_EQ(beyond.find_in_tag("id", 0, '>', 0), -1);  // stops at the first end character
  EXPECT_EQ(beyond.find_in_tag("ID", 3, '>', 1), 6);
  Mstring no_end("<b id=1");
  // With no end character in the text, the search may use all of it.
  EXPECT_EQ(no_end.find_in_tag("id", 0, '>', 0), 3);
}

TEST(MstringMarkup, KeywordAtDepth) {
  Mstring s("a (key=1) 'key ' key=2");
  int32_t pos = -1;
  // The third argument is the nesting level wanted, counted from the starting position: level 0
  // skips the key at 3 inside the parentheses, level 1 finds it.
  EXPECT_EQ(s.find_keyword_at_depth("KEY", 0, 0, '(', ')', 0, &pos), 1);
  EXPECT_EQ(pos, 17);  // neither inside the parentheses nor inside the quotes
  EXPECT_EQ(s.find_keyword_at_depth("key", 0, 1, '(', ')', 0, &pos), 1);
  EXPECT_EQ(pos, 3);
  // The keyword must be a whole word, so "keyx" is passed over.
  Mstring near("keyx key");
  EXPECT_EQ(near.find_keyword_at_depth("key", 0, 0, '(', ')', 0, &pos), 1);
  EXPECT_EQ(pos, 5);
  // Starting at 1, behind the opening parenthesis, the ')' at 2 takes the level to -1. The search
  // gives up there and reports that position.
  Mstring up("(a) ) key");
  EXPECT_EQ(up.find_keyword_at_depth("key", 1, 0, '(', ')', 0, &pos), 0);  // level drops below 0
  EXPECT_EQ(pos, 2);
  // The key lies at level 2 while 1 is asked for: a last argument of 1 accepts deeper levels, 0
  // demands the exact one.
  Mstring deep("((key ))");
  EXPECT_EQ(deep.find_keyword_at_depth("key", 0, 1, '(', ')', 1, &pos), 1);
  EXPECT_EQ(deep.find_keyword_at_depth("key", 0, 1, '(', ')', 0, &pos), 0);
}

TEST(MstringMarkup, TagsAndClosingTags) {
  Mstring s("<div a><div><p></div></div ><div>");
  int opening = -1;
  int32_t pos = -1;
  ASSERT_EQ(s.find_tag("div", 1, '<', '>', &opening, &pos), 1);
  EXPECT_EQ(opening, 1);
  EXPECT_EQ(pos, 7);
  ASSERT_EQ(s.find_tag("div", 9, '<', '>', &opening, &pos), 1);
  EXPECT_EQ(opening, 0);
  EXPECT_EQ(pos, 15);
  // The tag name is compared whole, so "di" does not match "div".
  EXPECT_EQ(s.find_tag("di", 0, '<', '>', &opening, &pos), 0);
  // The inner "div" at 7 uses up the closing tag at 15, so the outer one ends at 21, where a blank
  // before '>' is accepted. Started at 7, the search finds 15.
  ASSERT_EQ(s.find_closing_tag("div", 0, '<', '>', &pos), 1);
  EXPECT_EQ(pos, 21);
  ASSERT_EQ(s.find_closing_tag("div", 7, '<', '>', &pos), 1);
  EXPECT_EQ(pos, 15);
  EXPECT_EQ(s.find_closing_tag("div", 28, '<', '>', &pos), 0);
  // The single closing tag belongs to the inner "x", which leaves the outer one open.
  Mstring nested_open("<x><x></x>");
  EXPECT_EQ(nested_open.find_closing_tag("x", 0, '<', '>', &pos), 0);
}

TEST(MstringCopies, CopiesAreDeepAndSwapExchanges) {
  Mstring a("one", 10);
  // A copy takes the text but not the capacity, unless a new one is passed as for c; swap below
  // exchanges both.
  Mstring b(a);
  EXPECT_EQ(b.capacity(), 0u);
  Mstring c(a, 20);
  EXPECT_EQ(c.capacity(), 20u);
  b.append("!");
  EXPECT_EQ(str(a), "one");
  a.swap(b);
  EXPECT_EQ(str(a), "one!");
  EXPECT_EQ(b.capacity(), 10u);
  Mstring m(std::move(a));
  EXPECT_EQ(str(m), "one!");
  EXPECT_TRUE(a.empty());
  a = m;
  EXPECT_EQ(str(a), "one!");
  a.init_text(a.c_str() + 1, 0);
  EXPECT_EQ(str(a), "ne!");
}

TEST(MstringCopies, AMoveAllocatesNothing) {
  Mstring a("first"), b("second", 20);
  // Taken before the move, to show afterwards that the same block changed hands.
  const char* a_text = a.c_str();
  Mstring c(std::move(a)), d(std::move(b));
  EXPECT_EQ(c.c_str(), a_text);  // the buffer itself moved
  EXPECT_EQ(str(d), "second");
  EXPECT_EQ(d.capacity(), 20u);
  // Both strings moved from hold one shared buffer: no block was made.
  EXPECT_EQ(a.c_str(), b.c_str());
  EXPECT_STREQ(a.c_str(), "");
  EXPECT_EQ(a.length(), 0u);
  EXPECT_EQ(a.capacity(), 0u);
  Mstring e;
  e = std::move(c);  // assignment swaps
  EXPECT_STREQ(e.c_str(), "first");
}

// A string moved from behaves as an empty string under every operation, and
// the buffer it shares with others stays an empty text.
TEST(MstringCopies, AStringMovedFromWorksAsAnEmptyOne) {
  using OP = void (*)(Mstring&);
  // Captureless lambdas convert to plain function pointers, so a new operation needs just one more
  // line here.
  const OP ops[] = {
      [](Mstring& s) { s.append_char('x'); },
      [](Mstring& s) { s.append("abc"); },
      [](Mstring& s) { s.append(""); },
      [](Mstring& s) { s.append_blanks(3); },
      [](Mstring& s) { s.assign("hello"); },
      [](Mstring& s) { s.assign(""); },
      [](Mstring& s) { s.assign_n("hello", 3); },
      [](Mstring& s) { s.set_capacity(8); },
      [](Mstring& s) { s.reserve(5); },
      [](Mstring& s) { s.set_length(0); },
      [](Mstring& s) { s.sync_length(0); },
      [](Mstring& s) { s.insert(0, "ab"); },
      [](Mstring& s) { s.replace_all("a", "b"); },
      [](Mstring& s) { s.trim(); },
      [](Mstring& s) { s.upper(); },
      [](Mstring& s) { s.url_decode(1); },
      [](Mstring& s) { s.xml_escape(); },
      [](Mstring& s) { s.drop_tail(2); },
      [](Mstring& s) { s.init_text("t", 4); },
      [](Mstring& s) { std::strcpy(s.reserve(3).data(), "xyz"); s.sync_length(0); },
      [](Mstring& s) { s.data()[0] = '\0'; },
      [](Mstring& s) { s.assign(s.c_str()); },
      [](Mstring& s) { s.append(s.c_str()); },
  };
  for (std::size_t i = 0; i < std::size(ops); ++i) {
    Mstring source("gone");
    Mstring taken(std::move(source));
    Mstring fresh;
    // The same operation runs on a string moved from and on a new empty one; text and capacity
    // must come out equal.
    ops[i](source);
    ops[i](fresh);
    EXPECT_EQ(str(source), str(fresh)) << "operation " << i;
    EXPECT_EQ(source.capacity(), fresh.capacity()) << "operation " << i;
    // Another string moved from points at the shared empty buffer. Its first byte reveals whether
    // the operation wrote there instead of into a block of its own.
    Mstring probe("p");
    Mstring sink(std::move(probe));
    ASSERT_EQ(probe.c_str()[0], '\0') << "operation " << i << " wrote into the shared buffer";
  }
}

// Drives Mstring and std::string with the same random edits.
TEST(MstringModel, RandomEditsMatchStdString) {
  // The seed is fixed, so a failing operation number comes up again on the next run.
  std::mt19937 rng(20261215);
  // Gives 0 to n - 1, and 0 for n = 0, where the remainder would be undefined.
  auto pick = [&](uint32_t n) { return n ? static_cast<uint32_t>(rng() % n) : 0u; };
  // Four letters make repeats likely, so that searches and replacements often find something.
  auto random_text = [&](uint32_t max) {
    std::string t;
    uint32_t n = pick(max + 1);
    for (uint32_t i = 0; i < n; ++i) t.push_back(static_cast<char>('a' + pick(4)));
    return t;
  };
  Mstring s;
  std::string m;
  for (int op = 0; op < 4000; ++op) {
    const uint32_t len = static_cast<uint32_t>(m.size());
    switch (pick(13)) {
      case 0: {
        auto t = random_text(8);
        s.append(t.c_str());
        m += t;
        break;
      }
      case 1: {
        char c = static_cast<char>('a' + pick(4));
        s.append_char(c);
        m += c;
        break;
      }
      case 2: {
        // The range includes len itself, so text is also inserted at the very end.
        uint32_t p = pick(len + 1);
        auto t = random_text(5);
        s.insert(p, t.c_str());
        m.insert(p, t);
        break;
      }
      case 3: {
        if (!len) break;
        // The count runs from 1 to len - p: 0 would mean "up to the end" to remove_at, but
        // "nothing" to erase.
        uint32_t p = pick(len), n = 1 + pick(len - p);
        s.remove_at(p, n);
        m.erase(p, n);
        break;
      }
      case 4: {
        uint32_t n = pick(4);
        s.drop_tail(n);
        // The cap keeps the unsigned subtraction from wrapping when more is dropped than there is.
        m.erase(m.size() - std::min<std::size_t>(n, m.size()));
        break;
      }
      case 5: {
        if (!len) break;
        uint32_t p = pick(len);
        auto t = random_text(4);
        if (t.empty()) break;
        uint32_t n = 1 + pick(len - p);
        s.replace_at(p, t.c_str(), n);
        m.replace(p, n, t);
        break;
      }
      case 6: {
        auto what = random_text(2), with = random_text(3);
        // An empty pattern would match at every step without moving i, and the loop below would
        // not end.
        if (what.empty()) break;
        s.replace_all(what.c_str(), with.c_str());
        std::string out;
        for (std::size_t i = 0; i < m.size();) {
          if (m.compare(i, what.size(), what) == 0) {
            out += with;
            i += what.size();
          } else {
            out += m[i++];
          }
        }
        m = out;
        break;
      }
      case 7: {
        auto what = random_text(3);
        if (what.empty()) break;
        auto expect = m.find(what);
        EXPECT_EQ(s.find(what.c_str()), expect == std::string::npos ? -1 : static_cast<int32_t>(expect));
        auto rexpect = m.rfind(what);
        EXPECT_EQ(s.rfind(what.c_str()), rexpect == std::string::npos ? -1 : static_cast<int32_t>(rexpect));
        break;
      }
      case 8: {
        // Values from 0 to len + 19 fall on both sides of the length, so the string switches
        // between fixed and growable; the model stays as it is because the text must not change.
        uint32_t cap = pick(len + 20);
        s.set_capacity(cap);
        break;
      }
      case 9: {
        // Cuts long texts back to 50 characters, through an assign from a separate text.
        if (m.size() > 200) {
          s.assign(m.substr(0, 50).c_str());
          m = m.substr(0, 50);
        }
        break;
      }
      case 10: {
        uint32_t p = pick(len + 1), n = pick(10);
        EXPECT_EQ(str(s.substr(p, n)), n ? m.substr(p, n) : std::string());
        break;
      }
      case 11: {  // a piece of its own text appended
        uint32_t p = pick(len + 1), n = pick(6);
        s.append_n(s.c_str() + p, n);
        // A count of 0 appends everything from p on, which the model expresses as npos.
        m += m.substr(p, n ? n : std::string::npos);
        break;
      }
      case 12: {  // moved out and back
        Mstring out(std::move(s));
        // The 'z' goes into the string left empty and vanishes when the text is moved back, so the
        // model does not record it.
        if (pick(2)) s.append_char('z');  // the string moved from is usable
        s = std::move(out);
        break;
      }
    }
    ASSERT_EQ(str(s), m) << "after op " << op;
    ASSERT_EQ(s.c_str()[s.length()], '\0');
    // The block keeps the logical size plus at most the counted array's
    // headroom of ten bytes.
    const uint32_t logical = s.capacity() ? s.capacity() : s.length() + 1;
    ASSERT_GE(static_cast<uint32_t>(block_len(s)), logical) << "after op " << op;
    ASSERT_LE(static_cast<uint32_t>(block_len(s)), logical + 10) << "after op " << op;
    if (s.capacity()) {
      // Strictly greater, since the closing zero needs a byte of the capacity too.
      ASSERT_GT(s.capacity(), s.length());
    }
  }
}
