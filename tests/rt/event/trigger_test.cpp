// The event descriptor: defaults, copies, comparison and the packed form.
#include "rt/event/trigger.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// The buffer has 8 spare bytes, so a pack that writes slightly more than packed_size announces
// stays inside it and shows up in the pointer check instead of corrupting memory.
std::vector<uint8_t> packed(const TriggerClass& t) {
  std::vector<uint8_t> out(static_cast<std::size_t>(t.packed_size()) + 8, 0xEE);
  uint8_t* p = out.data();
  t.pack(p);
  EXPECT_EQ(p - out.data(), t.packed_size());
  out.resize(static_cast<std::size_t>(p - out.data()));
  return out;
}

TriggerClass of_kind(char kind) {
  TriggerClass t;
  t.reset(kind);
  return t;
}

TEST(Trigger, DefaultIsAKeyDescriptorWithoutKey) {
  TriggerClass t;
  EXPECT_EQ(t.kind, 'S');
  EXPECT_TRUE(t.is_no_event());
  EXPECT_TRUE(t.is_empty());
  // The default reference is (0, -1), not all zero, so clearing the memory of a descriptor would
  // not give the same state.
  EXPECT_EQ(t.reference.comp.obj, 0);
  EXPECT_EQ(t.reference.comp.comp, -1);
  EXPECT_EQ(packed(t), (std::vector<uint8_t>{17, 'S', 0, 0, 0, 0}));
}

TEST(Trigger, PackedSizesByKind) {
  // Each form starts with two bytes, the tag 17 and the kind letter. A key adds four bytes (6 in
  // all), a timer two words of four (10). A letter without a form of its own, such as Q, packs as
  // those two bytes alone, like N.
  struct CASE {
    char kind;
    int32_t size;
  } cases[] = {{'E', 6}, {'P', 6}, {'R', 6}, {'S', 6}, {'I', 4}, {'T', 10}, {'U', 16}, {'X', 33}, {'N', 2}, {'Q', 2}};
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.kind);
    EXPECT_EQ(of_kind(c.kind).packed_size(), c.size);
    EXPECT_EQ(static_cast<int32_t>(packed(of_kind(c.kind)).size()), c.size);
  }
}

TEST(Trigger, GoldenBytesOfUAndX) {
  TriggerClass u = of_kind('U');
  u.reference.task_level = 2;
  u.reference.comp = {7, 3};
  // The reference has two tags of its own, both 16: one before the task level and one before the
  // component pair. Numbers are four bytes, lowest byte first, so 2 + 1 + 4 + 1 + 8 gives the 16
  // bytes.
  EXPECT_EQ(packed(u), (std::vector<uint8_t>{17, 'U', 16, 2, 0, 0, 0, 16, 7, 0, 0, 0, 3, 0, 0, 0}));

  TriggerClass x = of_kind('X');
  std::vector<uint8_t> bytes = packed(x);
  ASSERT_EQ(bytes.size(), 33u);
  // Without a name the form still ends with a two-byte length of 0 and a NUL. A name goes between
  // them, so "Click" makes 33 + 5 = 38 bytes.
  EXPECT_EQ(std::vector<uint8_t>(bytes.end() - 3, bytes.end()), (std::vector<uint8_t>{0, 0, 0}));
  x.set_name("Click");
  bytes = packed(x);
  ASSERT_EQ(bytes.size(), 38u);
  EXPECT_EQ(std::string(bytes.end() - 6, bytes.end() - 1), "Click");
  EXPECT_EQ(bytes.back(), 0);
}

TEST(Trigger, EveryKindRoundTrips) {
  const uint8_t cls[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  TriggerClass::OBJ_REF ref;
  ref.comp = {4, 0};
  // This level would turn negative if it passed through a signed 16-bit value on the way.
  ref.task_level = 0x8000;
  const TriggerClass::FIELD_PAIR fld{1, 9};
  std::vector<TriggerClass> cases;
  cases.emplace_back('E', 0, 0, 12, 0, nullptr, 0, nullptr, nullptr, 0, nullptr);
  cases.emplace_back('I', 0, 0, 0, 0xFFFE, nullptr, 0, nullptr, nullptr, 0, nullptr);
  cases.emplace_back('R', 0, 0, 0, 0, nullptr, 65, nullptr, nullptr, 0, nullptr);
  cases.emplace_back('S', 129, 0, 0, 0, nullptr, 0, nullptr, nullptr, 0, nullptr);
  cases.emplace_back('T', 0, 30, 0, 0, nullptr, 0, nullptr, nullptr, 0, nullptr);
  // The constructor has no argument for the second timer word, so it is set afterwards; the
  // negative value checks that the sign survives.
  cases.back().timer_word = -5;
  cases.emplace_back('U', 0, 0, 0, 0, &ref, 0, nullptr, nullptr, 0, nullptr);
  cases.emplace_back('X', 0, 0, 0, 0, nullptr, 0, &fld, cls, 77, "DblClick");
  for (const TriggerClass& t : cases) {
    SCOPED_TRACE(t.kind);
    const std::vector<uint8_t> bytes = packed(t);
    TriggerClass back;
    const uint8_t* p = bytes.data();
    ASSERT_EQ(back.unpack(p, bytes.data() + bytes.size()), TRIG_UNPACK_OK);
    EXPECT_EQ(p, bytes.data() + bytes.size());
    EXPECT_TRUE(back.equal(t));
    // equal ignores names, so a lost name would go unnoticed without this comparison.
    if (t.name) {
      EXPECT_STREQ(back.name, t.name);
    }
  }
}

TEST(Trigger, NamesTakeNoPartInEquality) {
  TriggerClass a = of_kind('X'), b = of_kind('X');
  a.set_name("one");
  b.set_name("two");
  EXPECT_TRUE(a.equal(b));
  b.member_id = 1;
  EXPECT_FALSE(a.equal(b));
}

TEST(Trigger, CopiesOwnTheirNames) {
  TriggerClass a = of_kind('X');
  a.set_name("Name");
  TriggerClass b(a);
  TriggerClass c;
  c = a;
  // Dropping the name of the source after both copies shows that the copy constructor and the
  // assignment each duplicated the string; a shared pointer would now be stale.
  a.set_name(nullptr);
  EXPECT_STREQ(b.name, "Name");
  EXPECT_STREQ(c.name, "Name");
  c.reset('N');
  EXPECT_EQ(c.name, nullptr);
  EXPECT_TRUE(c.is_none());
}

TEST(Trigger, OlderFormsAndShortInput) {
  // Tag 16, kind U: the reference stays at its default, nothing after the letter is read.
  const uint8_t old_u[] = {16, 'U', 9, 9, 9};
  TriggerClass t;
  // A value other than the default shows that unpack resets the reference and does not merely skip
  // it.
  t.reference.task_level = 3;
  const uint8_t* p = old_u;
  ASSERT_EQ(t.unpack(p, old_u + sizeof old_u), TRIG_UNPACK_OK);
  EXPECT_EQ(p, old_u + 2);
  EXPECT_EQ(t.kind, 'U');
  EXPECT_EQ(t.reference.task_level, 0);
  EXPECT_EQ(t.reference.comp.comp, -1);
  // A tag below 16 is the only byte read.
  const uint8_t tiny[] = {3, 'E', 1, 0, 0, 0};
  TriggerClass d;
  p = tiny;
  ASSERT_EQ(d.unpack(p, tiny + sizeof tiny), TRIG_UNPACK_OK);
  EXPECT_EQ(p, tiny + 1);
  EXPECT_TRUE(d.is_no_event());
  // A reference whose component part is of the old form reads as (-1, -1).
  const uint8_t half_ref[] = {17, 'U', 16, 1, 0, 0, 0, 15};
  p = half_ref;
  ASSERT_EQ(d.unpack(p, half_ref + sizeof half_ref), TRIG_UNPACK_OK);
  EXPECT_EQ(d.reference.task_level, 1);
  EXPECT_EQ(d.reference.comp.obj, -1);
  // Every cut of a descriptor is refused and leaves it as it was.
  TriggerClass x('X', 0, 0, 0, 0, nullptr, 0, nullptr, nullptr, 5, "Evt");
  const std::vector<uint8_t> bytes = packed(x);
  // A refused unpack must leave the caller's pointer where it was as well as the descriptor, so
  // each length from 0 to one byte short of the whole is tried.
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    TriggerClass r;
    const uint8_t* q = bytes.data();
    EXPECT_NE(r.unpack(q, bytes.data() + n), TRIG_UNPACK_OK) << n;
    EXPECT_EQ(q, bytes.data());
    EXPECT_TRUE(r.is_no_event());
  }
}

TEST(Trigger, EmptinessByKind) {
  EXPECT_TRUE(of_kind('R').is_empty());
  TriggerClass r = of_kind('R');
  // For kind R the code 65 counts as empty just like the default, while 3 is a real condition.
  r.error_code = 65;
  EXPECT_TRUE(r.is_empty());
  r.error_code = 3;
  EXPECT_FALSE(r.is_empty());
  TriggerClass u = of_kind('U');
  EXPECT_TRUE(u.is_empty());
  u.reference.task_level = 1;
  EXPECT_FALSE(u.is_empty());
  EXPECT_TRUE(of_kind('N').is_empty());
  TriggerClass x = of_kind('X');
  EXPECT_TRUE(x.is_empty());
  // Setting only the last of the 16 bytes proves that the null test looks at the whole class id.
  x.class_id[15] = 1;
  EXPECT_FALSE(x.is_empty());
  EXPECT_FALSE(x.class_id_is_null());
}

TEST(Trigger, DestroyFreesAHeapDescriptor) {
  auto* t = new TriggerClass('X', 0, 0, 0, 0, nullptr, 0, nullptr, nullptr, 0, "gone");
  // An argument of 1 also frees the object, so t must not be touched afterwards. With 0 only the
  // contents go, which is what an object on the stack needs, since its destructor still runs at
  // the end of the scope.
  t->destroy(1);
  TriggerClass keep('X', 0, 0, 0, 0, nullptr, 0, nullptr, nullptr, 0, "kept");
  keep.destroy(0);
  EXPECT_EQ(keep.name, nullptr);
}

}  // namespace

namespace {

TEST(Trigger, DamagedBytesGiveTheirCode) {
  // The last column is how far the pointer moves: 0 on failure, otherwise the bytes used. Q
  // consumes its two header bytes and leaves the 9s unread. Kind E under tag 16 still carries its
  // value and takes all 6 bytes, unlike kind U.
  struct CASE {
    const char* what;
    std::vector<uint8_t> bytes;
    int code;
    std::ptrdiff_t read;
  } cases[] = {
      {"empty", {}, TRIG_UNPACK_TRUNCATED, 0},
      {"tag only", {17}, TRIG_UNPACK_TRUNCATED, 0},
      {"key cut", {17, 'S', 1, 0, 0}, TRIG_UNPACK_TRUNCATED, 0},
      {"timer word cut", {17, 'T', 5, 0, 0, 0, 1}, TRIG_UNPACK_TRUNCATED, 0},
      {"reference cut", {17, 'U', 16, 0, 0, 0, 0, 16, 1, 0}, TRIG_UNPACK_TRUNCATED, 0},
      {"unknown kind", {17, 'Q', 9, 9}, TRIG_UNPACK_OK, 2},
      {"old tag, kind E", {16, 'E', 2, 0, 0, 0}, TRIG_UNPACK_OK, 6},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    TriggerClass t;
    // For the empty vector data() may be null, so unpack has to compare the two ends before it
    // reads a byte.
    const uint8_t* p = c.bytes.data();
    EXPECT_EQ(t.unpack(p, c.bytes.data() + c.bytes.size()), c.code);
    EXPECT_EQ(p - c.bytes.data(), c.read);
  }
}

TEST(Trigger, NameLongerThanItsBytesOrUnterminatedIsRefused) {
  TriggerClass x('X', 0, 0, 0, 0, nullptr, 0, nullptr, nullptr, 5, "Evt");
  std::vector<uint8_t> bytes = packed(x);
  // Guards the fixed positions written below: the length word is at bytes 30 and 31 and the name
  // starts at 32, so index 33 is the v of "Evt".
  ASSERT_GT(bytes.size(), 33u);
  // The length word claims one byte more than there is.
  std::vector<uint8_t> longer = bytes;
  // Raising the length from 3 to 4 yields the name error, not the truncation code.
  longer[30] = 4;
  // The NUL after the name replaced.
  std::vector<uint8_t> open_end = bytes;
  open_end[bytes.size() - 1] = 'x';
  // A NUL inside the name.
  std::vector<uint8_t> inner = bytes;
  inner[33] = 0;
  for (const std::vector<uint8_t>* b : {&longer, &open_end, &inner}) {
    TriggerClass r;
    const uint8_t* p = b->data();
    EXPECT_EQ(r.unpack(p, b->data() + b->size()), TRIG_UNPACK_BAD_NAME);
    EXPECT_EQ(p, b->data());
    EXPECT_EQ(r.name, nullptr);
    EXPECT_TRUE(r.is_no_event());
  }
}

TEST(Trigger, ANameBeyondTheLengthWordPacksCut) {
  std::string big(70000, 'n');
  TriggerClass x('X', 0, 0, 0, 0, nullptr, 0, nullptr, nullptr, 0, big.c_str());
  // The length word has 16 bits, so of 70000 characters 65535 are packed. packed_size and pack
  // must cut at the same point, or the size check inside packed fails.
  EXPECT_EQ(x.packed_size(), 33 + 0xFFFF);
  const std::vector<uint8_t> bytes = packed(x);
  TriggerClass back;
  const uint8_t* p = bytes.data();
  ASSERT_EQ(back.unpack(p, bytes.data() + bytes.size()), TRIG_UNPACK_OK);
  EXPECT_EQ(std::strlen(back.name), 0xFFFFu);
}

}  // namespace
