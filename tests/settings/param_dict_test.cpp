/*
 * Checks a dictionary of typed, named values against literal expectations, hand-built byte images
 * and a simple reference model. Tests fill a PARAM_DICT through set, then read it back by name or
 * walk it by position, and compare the walk as a whole so that order, type and mark count too. The
 * packed form is tested in both directions: pack output is decoded here byte by byte, and unpack
 * is fed blobs built here, good and damaged. The fixture restores the process-wide setting for
 * empty values that some tests change. The shared dictionary is used under its lock by several
 * threads.
 */
#include "settings/param_dict.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/core/init_counter.h"
#include "base/core/lzss.h"
#include "base/core/memory.h"
#include "base/value/num.h"
#include "builtins/buf/buf_blob.h"
#include "settings/env_context.h"
#include "settings/env_keys.h"
#include "settings/env_record.h"
#include "support/buf_cells_probe.h"

namespace {

using Bytes = std::vector<unsigned char>;

// A plain copy of one dictionary entry, which stays valid after the dictionary changes or is
// cleared.
struct Entry {
  std::string name;
  std::string value;  // for 'O' the blob's data
  char type;
  int32_t mark;
  // The comparison covers the mark as well, so two lists are equal only if names, bytes, types,
  // marks and order agree.
  bool operator==(const Entry&) const = default;
};

// Walks the positions from 0 until entry_at returns 0, so the result is in the dictionary's own
// order.
std::vector<Entry> entries_of(const PARAM_DICT& d) {
  std::vector<Entry> out;
  const char* name;
  void* value;
  int32_t length;
  char type;
  int32_t null_flag;
  int32_t mark;
  for (uint32_t i = 0; d.entry_at(i, &name, &value, &length, &type, &null_flag, &mark); ++i) {
    EXPECT_EQ(null_flag, 0);
    std::string bytes;
    if (value && type == PARAM_TYPE_BLOB) {
      // For type 'O' the value points to a blob record and not to the bytes. The reported length
      // is that of the record's data.
      const auto* b = static_cast<const BLOB_TYPE*>(value);
      EXPECT_EQ(static_cast<int32_t>(b->length), length);
      if (b->data) bytes.assign(reinterpret_cast<const char*>(b->data), b->length);
    } else if (value) {
      bytes.assign(static_cast<const char*>(value), static_cast<std::size_t>(length));
    } else {
      EXPECT_EQ(length, 0);
    }
    out.push_back({name, bytes, type, mark});
  }
  return out;
}

// An empty string still passes a non-null pointer with length 0. This matters because a null value
// removes the entry, while an empty one follows keep_empty and the setting.
void set_text(PARAM_DICT& d, const char* name, const std::string& value, int32_t mark = 0, int keep_empty = 0) {
  d.set(name, static_cast<int32_t>(value.size()), value.data(), 'A', 0, mark, keep_empty);
}

// A missing name gives the marker text "<missing>", which keeps it apart from an entry whose value
// is empty.
std::string text_of(const PARAM_DICT& d, const char* name) {
  int32_t length = -1;
  void* value = nullptr;
  if (!d.get(name, &length, &value, nullptr, nullptr)) return "<missing>";
  return value ? std::string(static_cast<const char*>(value), static_cast<std::size_t>(length)) : "";
}

// A packed blob is a heap record with separately held data, so the data is freed first, while the
// record that points to it still exists.
struct BlobRecordDeleter {
  void operator()(BLOB_TYPE* b) const {
    blob_free_data(b, 1);
    mem_release(b);
  }
};
using BlobPtr = std::unique_ptr<BLOB_TYPE, BlobRecordDeleter>;

Bytes data_of(const BLOB_TYPE& b) { return Bytes(b.data, b.data + b.length); }

// Writes the low byte first on every platform: 258 becomes 02 01 00 00.
void put32(Bytes& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

// One entry of the unpacked form.
void entry_bytes(Bytes& out, const std::string& name, const std::string& value, char type, uint32_t null_flag = 0) {
  put32(out, null_flag);
  out.insert(out.end(), name.begin(), name.end());
  out.push_back(0);
  // A nonzero null flag ends the entry after the name. No length, value or type letter follows,
  // and the next entry starts at once.
  if (null_flag) return;
  put32(out, static_cast<uint32_t>(value.size()));
  out.insert(out.end(), value.begin(), value.end());
  out.push_back(static_cast<unsigned char>(type));
}

// A packed blob over the given unpacked entries; the size word may be forced.
BLOB_TYPE packed_blob(const Bytes& entries, int64_t size = -1) {
  Bytes out;
  put32(out, PARAM_DICT_MARKER);
  // The size word counts the 8 header bytes plus the entries before packing, not the packed
  // length. The parameter is 64 bits wide so that -1 can mean "compute it" while large 32-bit
  // words can still be forced.
  put32(out, static_cast<uint32_t>(size >= 0 ? size : static_cast<int64_t>(entries.size() + 8)));
  // The buffer is sized by the coder's bound for this input length, since data that does not
  // compress can grow.
  Bytes packed(lzss_pack_bound(entries.size()));
  LZSS coder;
  unsigned char* end = coder.encode(entries.data(), entries.data() + entries.size(), packed.data());
  out.insert(out.end(), packed.data(), end);
  BLOB_TYPE b;
  // The length has to be set before blob_alloc_data, which is given only the record and no size.
  b.length = static_cast<uint32_t>(out.size());
  blob_alloc_data(&b);
  std::memcpy(b.data, out.data(), out.size());
  return b;
}

// The unpacked entries of a packed blob, checked against its header.
Bytes unpacked_of(const BLOB_TYPE& b) {
  EXPECT_GE(b.length, 8u);
  // Puts the size word together from its bytes, low byte first. The top byte is widened to
  // unsigned before the shift, because shifting it as an int could reach the sign bit.
  const uint32_t size = b.data[4] | b.data[5] << 8 | b.data[6] << 16 | static_cast<uint32_t>(b.data[7]) << 24;
  // One byte more than the header declares, so an output that is one byte too long can show up in
  // the size comparison below. It also keeps the buffer from being empty when the size word is 8.
  Bytes out(size - 8 + 1);
  LZSS coder;
  unsigned char* end = coder.decode(b.data + 8, b.data + b.length, out.data(), out.data() + out.size());
  EXPECT_NE(end, nullptr);
  out.resize(static_cast<std::size_t>(end - out.data()));
  EXPECT_EQ(out.size(), size - 8u);
  return out;
}

// What the packed part of a blob unpacks to (without a limit), in bytes.
std::size_t unpacked_size(const BLOB_TYPE& b) {
  Bytes out(1 << 16);
  LZSS coder;
  unsigned char* end = coder.decode(b.data + 8, b.data + b.length, out.data(), out.data() + out.size());
  // A failed decode counts as 0 bytes, which never matches the size of a real entry list.
  return end ? static_cast<std::size_t>(end - out.data()) : 0;
}

// GoogleTest finds this function by argument-dependent lookup and uses it to print entries in
// failure messages. The value goes through PrintToString, so binary bytes appear escaped.
void PrintTo(const Entry& e, std::ostream* os) {
  *os << e.name << "=" << ::testing::PrintToString(e.value) << " " << e.type << " mark " << e.mark;
}

// The settings as the engine reads them: the settings layer's answers
// (env_services_install) from an environment record bound to the thread;
// "SpecialSetParamRemoveEmptyStrings" set as its load sets it (the not-no
// rule: off for a text that starts with N, on otherwise and when absent).
class ParamDict : public ::testing::Test {
 protected:
  // The setting lives in process-wide state, so its value is kept here and put back by the
  // destructor. Without that, a test that changes it would affect later ones.
  ParamDict() : saved_(env_globals().special_set_param_remove_empty_strings) {}
  ~ParamDict() override { env_globals().special_set_param_remove_empty_strings = saved_; }
  static void remove_empty_strings(const char* text) {
    env_globals().special_set_param_remove_empty_strings = text && (text[0] == 'N' || text[0] == 'n') ? 0 : 1;
  }

  ENV_RECORD rec;
  // The binding takes the address of rec and is therefore declared after it. Members are destroyed
  // in reverse order, so dict goes first, then the binding, then the record.
  ENV_BINDING bind{&rec};
  PARAM_DICT dict;

 private:
  int32_t saved_;
};

TEST_F(ParamDict, NamesAreFoundWithoutRegardToCaseAndStoredUpperCase) {
  set_text(dict, "abc", "one");
  EXPECT_EQ(text_of(dict, "ABC"), "one");
  EXPECT_EQ(text_of(dict, "aBc"), "one");
  set_text(dict, "AbC", "two");
  // The second spelling replaced the first value instead of adding an entry.
  ASSERT_EQ(dict.count, 1u);
  EXPECT_EQ(std::string(dict.entries[0].name), "ABC");
  EXPECT_EQ(text_of(dict, "abc"), "two");
  // Names match over their whole length: neither a longer name nor a shorter one finds "ABC".
  EXPECT_EQ(text_of(dict, "abcd"), "<missing>");
  EXPECT_EQ(text_of(dict, "ab"), "<missing>");
}

TEST_F(ParamDict, GetOfMissingNameClearsOutputsButNotType) {
  set_text(dict, "HERE", "x");
  // The outputs start with values a miss must overwrite. Only type is expected to keep its old
  // content.
  int32_t length = 5;
  void* value = &length;
  char type = 'Q';
  int32_t null_flag = 0;
  EXPECT_EQ(dict.get("GONE", &length, &value, &type, &null_flag), 0);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(value, nullptr);
  EXPECT_EQ(null_flag, 1);
  EXPECT_EQ(type, 'Q');
  // Null may be passed for outputs the caller does not want, on a miss as well as on a hit.
  EXPECT_EQ(dict.get("GONE", nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(dict.get("here", nullptr, nullptr, &type, &null_flag), 1);
  EXPECT_EQ(type, 'A');
  EXPECT_EQ(null_flag, 0);
}

TEST_F(ParamDict, EveryValueKindComesBackAsSet) {
  NUM_TYPE num;
  num_from_int(num, -123456);
  const int32_t date = 738000;
  const int32_t time = 45296;
  const char logical = 1;
  BLOB_TYPE blob;
  // The data holds zero bytes and bytes above 0x7F, so a copy that stopped at a NUL would be
  // noticed.
  blob.length = 6;
  blob_alloc_data(&blob);
  std::memcpy(blob.data, "\x00\x01\x02\xFF\xFE\x7F", 6);
  blob.attr2 = 3;

  dict.set("text", 5, "hello", 'A', 0, 0, 0);
  dict.set("number", NUM_SIZE, &num, 'N', 0, 0, 0);
  dict.set("logical", 1, &logical, 'L', 0, 0, 0);
  dict.set("date", 4, &date, 'D', 0, 0, 0);
  dict.set("time", 4, &time, 'T', 0, 0, 0);
  // For a blob the length given is that of its data, 6, and the value is the record's address. The
  // other kinds pass the address of the value itself.
  dict.set("blob", 6, &blob, 'O', 0, 0, 0);

  int32_t length;
  void* value;
  char type;
  ASSERT_EQ(dict.get("number", &length, &value, &type, nullptr), 1);
  EXPECT_EQ(length, NUM_SIZE);
  EXPECT_EQ(type, 'N');
  EXPECT_EQ(std::memcmp(value, &num, NUM_SIZE), 0);
  EXPECT_EQ(num_short_value(*static_cast<NUM_TYPE*>(value)), -123456);
  ASSERT_EQ(dict.get("DATE", &length, &value, &type, nullptr), 1);
  EXPECT_EQ(*static_cast<int32_t*>(value), date);
  ASSERT_EQ(dict.get("Time", &length, &value, &type, nullptr), 1);
  EXPECT_EQ(*static_cast<int32_t*>(value), time);
  ASSERT_EQ(dict.get("BLOB", &length, &value, &type, nullptr), 1);
  EXPECT_EQ(type, 'O');
  auto* stored = static_cast<BLOB_TYPE*>(value);
  EXPECT_NE(stored, &blob);
  EXPECT_NE(stored->data, blob.data) << "the dictionary holds a copy of the blob's data";
  EXPECT_EQ(data_of(*stored), data_of(blob));

  // Changing the source afterwards must not reach the stored copy, whose first byte stays 0.
  blob.data[0] = 'Z';
  EXPECT_EQ(stored->data[0], 0);
  blob_free_data(&blob, 1);

  const std::vector<Entry> want = {
      {"TEXT", "hello", 'A', 0},
      {"NUMBER", std::string(reinterpret_cast<const char*>(num.b), NUM_SIZE), 'N', 0},
      {"LOGICAL", std::string(1, '\1'), 'L', 0},
      {"DATE", std::string(reinterpret_cast<const char*>(&date), 4), 'D', 0},
      {"TIME", std::string(reinterpret_cast<const char*>(&time), 4), 'T', 0},
      {"BLOB", std::string("\x00\x01\x02\xFF\xFE\x7F", 6), 'O', 0},
  };
  EXPECT_EQ(entries_of(dict), want);
}

TEST_F(ParamDict, ReplacingKeepsPositionAndTakesNewTypeAndMark) {
  set_text(dict, "A", "1");
  set_text(dict, "B", "2");
  set_text(dict, "C", "3");
  // The bytes are stored as given: the text "22" under type 'N' is not converted or checked.
  dict.set("b", 2, "22", 'N', 0, 9, 0);
  const std::vector<Entry> want = {{"A", "1", 'A', 0}, {"B", "22", 'N', 9}, {"C", "3", 'A', 0}};
  EXPECT_EQ(entries_of(dict), want);
}

// The value returned by get points into the dictionary's own storage. Setting the entry from that
// pointer must save the new bytes before the old ones are released. Here 7 - 3 = 4 bytes remain,
// "payl".
TEST_F(ParamDict, ReplacingWithItsOwnValueBytes) {
  set_text(dict, "SELF", "payload");
  int32_t length;
  void* value;
  ASSERT_EQ(dict.get("SELF", &length, &value, nullptr, nullptr), 1);
  dict.set("SELF", length - 3, value, 'A', 0, 0, 0);
  EXPECT_EQ(text_of(dict, "SELF"), "payl");
}

// With keep_empty an empty value is stored whatever the setting says. Without it, a new name is
// never added, and an existing one is removed while the setting is on or emptied while it is off.
TEST_F(ParamDict, EmptyValuesFollowTheRemoveEmptySetting) {
  struct Case {
    const char* setting;  // null: not set
    bool existing;
    int keep_empty;
    const char* want;     // value afterwards
  } cases[] = {
      {nullptr, true, 0, "<missing>"}, {"Y", true, 0, "<missing>"},  {"yes", true, 0, "<missing>"},
      {"N", true, 0, ""},              {"no", true, 0, ""},          {nullptr, true, 1, ""},
      {nullptr, false, 0, "<missing>"}, {"N", false, 0, "<missing>"}, {nullptr, false, 1, ""},
      {"N", false, 1, ""},
  };
  for (const auto& c : cases) {
    remove_empty_strings(c.setting);
    PARAM_DICT d;
    set_text(d, "BEFORE", "b");
    if (c.existing) set_text(d, "NAME", "old");
    set_text(d, "AFTER", "a");
    d.set("name", 0, "", 'A', 0, 0, c.keep_empty);
    const std::string label = std::string(c.setting ? c.setting : "-") + (c.existing ? " existing" : " new") +
                              " keep=" + std::to_string(c.keep_empty);
    EXPECT_EQ(text_of(d, "NAME"), c.want) << label;
    // BEFORE holds position 0, so an emptied entry that was not moved is still at position 1.
    if (std::string(c.want) == "" && c.existing) {
      EXPECT_EQ(std::string(d.entries[1].name), "NAME") << label << ": keeps its place";
    }
  }
}

// The remove flag and a null value each win over the other arguments, including keep_empty. For a
// name that is not there they add nothing.
TEST_F(ParamDict, RemoveFlagOrNullValueRemoves) {
  set_text(dict, "A", "1");
  set_text(dict, "B", "2");
  set_text(dict, "C", "3");
  dict.set("A", 1, "x", 'A', 1, 0, 0);
  dict.set("B", 1, nullptr, 'A', 0, 0, 1);
  dict.set("NEW", 1, "x", 'A', 1, 0, 0);
  dict.set("NEW2", 1, nullptr, 'A', 0, 0, 1);
  const std::vector<Entry> want = {{"C", "3", 'A', 0}};
  EXPECT_EQ(entries_of(dict), want);
}

TEST_F(ParamDict, RemoveMovesLaterEntriesUp) {
  for (const char* n : {"A", "B", "C", "D"}) set_text(dict, n, n);
  dict.remove("b");
  dict.remove("missing");
  const std::vector<Entry> want = {{"A", "A", 'A', 0}, {"C", "C", 'A', 0}, {"D", "D", 'A', 0}};
  EXPECT_EQ(entries_of(dict), want);
  const char* name = nullptr;
  // Three entries are left, so position 3 is past the end and position 2 is the last one.
  EXPECT_EQ(dict.entry_at(3, &name, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(dict.entry_at(2, &name, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
  EXPECT_STREQ(name, "D");
}

// B and C stand next to each other because a removal moves the following entry into the freed
// position. A walk that stepped on regardless would skip C. A negative mark such as that of E
// counts as marked too, and E also covers the last position.
TEST_F(ParamDict, RemoveMarkedTakesAdjacentMarkedEntries) {
  set_text(dict, "A", "1", 0);
  set_text(dict, "B", "2", 1);
  set_text(dict, "C", "3", 5);
  set_text(dict, "D", "4", 0);
  set_text(dict, "E", "5", -1);
  dict.remove_marked();
  const std::vector<Entry> want = {{"A", "1", 'A', 0}, {"D", "4", 'A', 0}};
  EXPECT_EQ(entries_of(dict), want);
}

TEST_F(ParamDict, ClearEmptiesAndReleasesBlobCells) {
  // A vector in the built-in library's buffer layout, its cell services
  // installed as the start-up installs them.
  const BLOB_CELL_SERVICES previous = blob_cell_services_set(buf_blob_services());
  const unsigned char* given = nullptr;
  {
    BLOB_TYPE vec;
    buf_init(&vec);
    ASSERT_TRUE(buf_add_ref(&vec, 0, "c1", 2));
    ASSERT_TRUE(buf_add_ref(&vec, BUF_SLOT_SIZE, "c2", 2));
    dict.set("VEC", static_cast<int32_t>(vec.length), &vec, 'O', 0, 0, 0);
    // The address is kept for the check after the release, as the record may no longer hold it by
    // then.
    given = vec.data;
    // Releasing the source takes its cells with it. The copy in the dictionary must not depend on
    // them.
    blob_free_data(&vec, 1);
    EXPECT_FALSE(buf_holds_cells(given));
  }
  void* value;
  ASSERT_EQ(dict.get("VEC", nullptr, &value, nullptr, nullptr), 1);
  const BLOB_TYPE& stored = *static_cast<BLOB_TYPE*>(value);
  // The address is saved now because clear releases the entry that stored refers to, and stored
  // must not be used afterwards.
  const unsigned char* kept = stored.data;
  EXPECT_TRUE(buf_holds_cells(kept)) << "the stored copy has cells of its own";
  const std::vector<uint8_t>* c2 = buf_ref_block(&stored, BUF_SLOT_SIZE);
  ASSERT_NE(c2, nullptr);
  EXPECT_EQ(std::string(c2->begin(), c2->end()), "c2");
  set_text(dict, "TXT", "t");
  dict.clear();
  EXPECT_EQ(dict.count, 0u);
  EXPECT_EQ(dict.entries, nullptr);
  EXPECT_FALSE(buf_holds_cells(kept));
  set_text(dict, "AGAIN", "usable after clear");
  EXPECT_EQ(text_of(dict, "again"), "usable after clear");
  // The cell services are process-wide, so the earlier ones are put back for later tests.
  blob_cell_services_set(previous);
}

// ---- packed form ---------------------------------------------------------------

TEST_F(ParamDict, PackOfEmptyDictionaryIsTheBareHeader) {
  BlobPtr b(dict.pack());
  // The marker is written low byte first. The size word is 8 because it counts the header, and no
  // packed bytes follow.
  EXPECT_EQ(data_of(*b), (Bytes{0xEF, 0xAD, 0xDA, 0xFE, 0x08, 0x00, 0x00, 0x00}));
  set_text(dict, "KEEP", "k");
  // Unpacking merges into the dictionary and does not clear it first, so a blob without entries
  // leaves KEEP in place.
  EXPECT_EQ(dict.unpack(b.get()), PARAM_UNPACK_OK);
  const std::vector<Entry> want = {{"KEEP", "k", 'A', 0}};
  EXPECT_EQ(entries_of(dict), want);
}

TEST_F(ParamDict, PackedLayoutIsByteExact) {
  BLOB_TYPE blob;
  blob.length = 3;
  blob_alloc_data(&blob);
  std::memcpy(blob.data, "b\0b", 3);
  set_text(dict, "Name", "value");
  dict.set("Obj", 3, &blob, 'O', 0, 4, 0);
  dict.set("Empty", 0, "", 'A', 0, 0, 1);
  blob_free_data(&blob, 1);

  BlobPtr b(dict.pack());
  // The three entries take 19, 16 and 15 bytes, 50 together, so the size word is 58 and fits in
  // its low byte. Names are in upper case, the empty value still has its length and type letter,
  // and the mark 4 of Obj appears nowhere.
  const Bytes unpacked = {
      0, 0, 0, 0, 'N', 'A', 'M', 'E', 0, 5, 0, 0, 0, 'v', 'a', 'l', 'u', 'e', 'A',
      0, 0, 0, 0, 'O', 'B', 'J', 0,    3, 0, 0, 0, 'b', 0,   'b', 'O',
      0, 0, 0, 0, 'E', 'M', 'P', 'T', 'Y', 0, 0, 0, 0, 0, 'A',
  };
  ASSERT_GE(b->length, 8u);
  EXPECT_EQ(Bytes(b->data, b->data + 8),
            (Bytes{0xEF, 0xAD, 0xDA, 0xFE, static_cast<unsigned char>(8 + unpacked.size()), 0, 0, 0}));
  EXPECT_EQ(unpacked_of(*b), unpacked);
  EXPECT_LE(b->length, b->capacity);
}

// Entries left out of the packed form are blobs of kind BLOB_KIND_COUNTED and names that begin
// with QNARG in either case. QNAR is too short for that prefix, and XQNARG has it in the wrong
// place.
TEST_F(ParamDict, ObjectReferencesAndQnargNamesAreNotPacked) {
  BLOB_TYPE ref;
  ref.length = 4;
  blob_alloc_data(&ref);
  ref.kind = BLOB_KIND_COUNTED;
  ref.key1 = 77;
  dict.set("REF", 4, &ref, 'O', 0, 0, 0);
  // The same record is reused with another kind. This works because set took its own copy, so REF
  // keeps the kind it was stored with.
  ref.kind = BLOB_KIND_REF1;  // other references travel
  dict.set("REF1", 4, &ref, 'O', 0, 0, 0);
  blob_free_data(&ref, 1);
  set_text(dict, "qnarg1", "skip");
  set_text(dict, "QnArG", "skip");
  set_text(dict, "QNAR", "kept");
  set_text(dict, "XQNARG", "kept");

  BlobPtr b(dict.pack());
  PARAM_DICT back;
  ASSERT_EQ(back.unpack(b.get()), PARAM_UNPACK_OK);
  const std::vector<Entry> want = {
      {"REF1", std::string(4, '\0'), 'O', 0}, {"QNAR", "kept", 'A', 0}, {"XQNARG", "kept", 'A', 0}};
  EXPECT_EQ(entries_of(back), want);
}

TEST_F(ParamDict, RoundTripOfEveryKindAndOfIncompressibleData) {
  NUM_TYPE num;
  num_from_int(num, 99);
  // The fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::mt19937 rng(12345);
  std::string noise(20000, '\0');
  for (char& c : noise) c = static_cast<char>(rng());
  BLOB_TYPE blob;
  blob.length = static_cast<uint32_t>(noise.size());
  blob_alloc_data(&blob);
  std::memcpy(blob.data, noise.data(), noise.size());

  set_text(dict, "Text", "a text with repeats repeats repeats repeats");
  dict.set("NUM", NUM_SIZE, &num, 'N', 0, 3, 0);
  dict.set("Noise", static_cast<int32_t>(blob.length), &blob, 'O', 0, 0, 0);
  set_text(dict, "LAST", std::string(5000, 'z'));
  // This entry must stay the last one set, because pop_back below removes it from the expected
  // list.
  set_text(dict, "EMPTY", "", 0, 1);
  blob_free_data(&blob, 1);

  BlobPtr b(dict.pack());
  PARAM_DICT back;
  ASSERT_EQ(back.unpack(b.get()), PARAM_UNPACK_OK);
  std::vector<Entry> want = entries_of(dict);
  for (Entry& e : want) e.mark = 0;  // marks do not travel
  want.pop_back();                   // an empty value is not added by unpack
  EXPECT_EQ(entries_of(back), want);
  EXPECT_GT(b->length, 20000u) << "the noise does not pack";
  EXPECT_LE(b->length, b->capacity);
}

TEST_F(ParamDict, UnpackReplacesAddsAndRemovesByNullFlag) {
  set_text(dict, "KEEP", "k");
  // The mark 4 is expected to become 0: unpacking replaces the mark together with the value but
  // keeps the position.
  set_text(dict, "REPLACE", "old", 4);
  set_text(dict, "DROP", "d");
  set_text(dict, "EMPTIED", "e");
  Bytes entries;
  entry_bytes(entries, "replace", "new", 'A');
  // The null flag makes unpack remove DROP, so the blob carries only the name for it.
  entry_bytes(entries, "DROP", "", 0, 1);
  entry_bytes(entries, "ADDED", "blobdata", 'O');
  // Empty values in a blob get no keep_empty treatment: an existing entry goes and a new one is
  // not added.
  entry_bytes(entries, "EMPTIED", "", 'A');
  entry_bytes(entries, "NEWEMPTY", "", 'A');
  BLOB_TYPE b = packed_blob(entries);
  EXPECT_EQ(dict.unpack(&b), PARAM_UNPACK_OK);
  blob_free_data(&b, 1);
  const std::vector<Entry> want = {{"KEEP", "k", 'A', 0}, {"REPLACE", "new", 'A', 0}, {"ADDED", "blobdata", 'O', 0}};
  EXPECT_EQ(entries_of(dict), want);
}

TEST_F(ParamDict, UnpackOfOtherDataReturnsZeroAndChangesNothing) {
  set_text(dict, "KEEP", "k");
  const std::vector<Entry> before = entries_of(dict);
  // Covers a wrong start, a marker cut to three bytes, a marker with one wrong byte and no data at
  // all. The third text needs an explicit length because it contains zero bytes. These count as
  // data that was never packed, which has its own result, distinct from damaged input.
  for (const std::string& data : {std::string("PLAIN TEXT DATA"), std::string("\xEF\xAD\xDA"),
                                  std::string("\xEE\xAD\xDA\xFE\x08\0\0\0", 8), std::string()}) {
    BLOB_TYPE b;
    b.length = static_cast<uint32_t>(data.size());
    blob_alloc_data(&b);
    if (!data.empty()) std::memcpy(b.data, data.data(), data.size());
    EXPECT_EQ(dict.unpack(&b), PARAM_UNPACK_NOT_PACKED) << data;
    blob_free_data(&b, 1);
  }
  EXPECT_EQ(entries_of(dict), before);
}

TEST_F(ParamDict, DamagedPackedInputFailsAndChangesNothing) {
  Bytes good;
  entry_bytes(good, "FIRST", "1", 'A');
  entry_bytes(good, "SECOND", "22", 'A');
  // Puts a valid FIRST entry before the broken bytes. The dictionary already holds FIRST with
  // another value, so applying entries before the whole input has been checked would show up as a
  // change.
  const auto damaged_tail = [](Bytes tail) {
    Bytes e;
    entry_bytes(e, "FIRST", "1", 'A');
    e.insert(e.end(), tail.begin(), tail.end());
    return e;
  };
  Bytes huge_len;
  put32(huge_len, 0);
  huge_len.insert(huge_len.end(), {'N', 0});
  // Near the top of the 32-bit range, this length is -16 when read as signed and can wrap when
  // added to a position. A bounds check has to compare it with the bytes that remain.
  put32(huge_len, 0xFFFFFFF0u);
  huge_len.push_back('A');
  Bytes past_end;
  put32(past_end, 0);
  past_end.insert(past_end.end(), {'N', 0});
  // The value ends exactly where the input ends, so its length is in range and only the type
  // letter is lacking.
  put32(past_end, 3);
  past_end.insert(past_end.end(), {'a', 'b', 'c'});  // no type letter

  struct Case {
    const char* what;
    BLOB_TYPE blob;
    // The largest size word that unpack accepts. The good entries take 16 + 18 = 34 bytes, which
    // makes a correct size word 42, so a limit of 34 refuses an otherwise valid blob.
    uint32_t limit;
  } cases[] = {
      {"name without NUL", packed_blob(damaged_tail({0, 0, 0, 0, 'X', 'Y'})), PARAM_DICT_UNPACK_LIMIT},
      {"partial null flag", packed_blob(damaged_tail({0, 0})), PARAM_DICT_UNPACK_LIMIT},
      {"missing value length", packed_blob(damaged_tail({0, 0, 0, 0, 'X', 0, 1, 0})), PARAM_DICT_UNPACK_LIMIT},
      {"value length past the end", packed_blob(huge_len), PARAM_DICT_UNPACK_LIMIT},
      {"missing type letter", packed_blob(past_end), PARAM_DICT_UNPACK_LIMIT},
      {"size word below 8", packed_blob(good, 4), PARAM_DICT_UNPACK_LIMIT},
      {"size word too small", packed_blob(good, 8 + static_cast<int64_t>(good.size()) - 1), PARAM_DICT_UNPACK_LIMIT},
      {"size word too large", packed_blob(good, 8 + static_cast<int64_t>(good.size()) + 1), PARAM_DICT_UNPACK_LIMIT},
      {"size word past any output", packed_blob(good, 0x7FFFFFF0), PARAM_DICT_UNPACK_LIMIT},
      {"size word beyond the limit", packed_blob(good), static_cast<uint32_t>(good.size())},
  };
  // Truncations of a good blob: header cut, packed part cut at every length.
  std::vector<BLOB_TYPE> cut;
  {
    BLOB_TYPE whole = packed_blob(good);
    // Starts at 4 so that the marker stays whole. A shorter cut would be reported as not packed
    // instead of damaged. Lengths 4 to 7 lose part or all of the size word.
    for (uint32_t n = 4; n < whole.length; ++n) {
      BLOB_TYPE c;
      c.length = n;
      blob_alloc_data(&c);
      std::memcpy(c.data, whole.data, n);
      // The vector takes over the data pointer with the record, so the data is freed once, in the
      // loop over the cuts.
      cut.push_back(c);
    }
    blob_free_data(&whole, 1);
  }

  set_text(dict, "KEEP", "k");
  set_text(dict, "FIRST", "unchanged");
  const std::vector<Entry> before = entries_of(dict);
  for (auto& c : cases) {
    EXPECT_EQ(dict.unpack(&c.blob, c.limit), PARAM_UNPACK_DAMAGED) << c.what;
    // The same dictionary serves all cases, so a change made by one damaged blob would be caught
    // right after it.
    EXPECT_EQ(entries_of(dict), before) << c.what;
    blob_free_data(&c.blob, 1);
  }
  for (auto& c : cut) {
    // A cut that loses only the closing flag byte still holds every entry.
    const bool complete = c.length >= 8 && unpacked_size(c) == good.size();
    // Each cut gets a fresh dictionary, because a cut that still holds both entries does change
    // it.
    PARAM_DICT probe;
    set_text(probe, "KEEP", "k");
    set_text(probe, "FIRST", "unchanged");
    EXPECT_EQ(probe.unpack(&c), complete ? PARAM_UNPACK_OK : PARAM_UNPACK_DAMAGED) << "cut to " << c.length;
    if (!complete) {
      EXPECT_EQ(entries_of(probe), before) << "cut to " << c.length;
    }
    blob_free_data(&c, 1);
  }

  BLOB_TYPE ok = packed_blob(good);
  // The limit is 34 + 8 = 42, equal to the size word, since both count the header.
  EXPECT_EQ(dict.unpack(&ok, static_cast<uint32_t>(good.size() + 8)), PARAM_UNPACK_OK) << "limit is inclusive";
  blob_free_data(&ok, 1);
  EXPECT_EQ(text_of(dict, "SECOND"), "22");
}

TEST_F(ParamDict, UnpackReadsNoMoreThanTheBlobLength) {
  Bytes entries;
  entry_bytes(entries, "NAME", "value", 'A');
  BLOB_TYPE b = packed_blob(entries);
  // A buffer larger than the length, with junk after it: only length counts.
  const uint32_t length = b.length;
  // The length is raised only for the call, so that the buffer gets room for 16 more bytes while
  // the old ones are kept. It must be set back before unpack, or the junk would count as packed
  // data.
  b.length = length + 16;
  blob_grow_keep(&b, length);
  std::memset(b.data + length, 0xAB, 16);
  b.length = length;
  EXPECT_EQ(dict.unpack(&b), PARAM_UNPACK_OK);
  EXPECT_EQ(text_of(dict, "NAME"), "value");
  blob_free_data(&b, 1);
}

// ---- the process-wide dictionary ------------------------------------------------

TEST(GlobalParams, SharedUnderItsLockByManyThreads) {
  PARAM_DICT_LOCKED& g = global_params();
  EXPECT_EQ(&g, &global_params());
  // The shared dictionary must be free at this point, since the guards below take its lock.
  EXPECT_EQ(g.owner, nullptr);
  {
    // The block ends the guard's hold. If it lasted to the end of the test, the threads could not
    // enter and join would wait forever.
    CS_GUARD guard(g.critsec());
    guard.enter();
    g.clear();
    const int32_t zero = 0;
    // The four raw bytes of an int go in under type 'N'. The dictionary only stores them, and they
    // are read back with memcpy.
    g.set("COUNTER", 4, &zero, 'N', 0, 0, 0);
  }
  constexpr int kThreads = 8;
  constexpr int kRounds = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value, because the loop changes t while the threads run.
    threads.emplace_back([&g, t] {
      const std::string own = "THREAD" + std::to_string(t);
      for (int i = 0; i < kRounds; ++i) {
        CS_GUARD guard(g.critsec());
        // One hold covers the read, the increment and the write. With separate holds, two threads
        // could read the same count and one step would be lost.
        guard.enter();
        void* value;
        int32_t counter = 0;
        // The count is copied out at once, since the pointer leads into storage that the set below
        // replaces.
        if (g.get("counter", nullptr, &value, nullptr, nullptr)) std::memcpy(&counter, value, 4);
        ++counter;
        g.set("COUNTER", 4, &counter, 'N', 0, 0, 0);
        const std::string v = std::to_string(i);
        g.set(own.c_str(), static_cast<int32_t>(v.size()), v.data(), 'A', 0, 0, 0);
        // Rounds 0, 50, 100 and 150 also pack the dictionary under the lock and unpack it into a
        // private copy. The counts must agree because no value here is empty and no name is one
        // that pack leaves out.
        if (i % 50 == 0) {
          BlobPtr packed(g.pack());
          PARAM_DICT copy;
          if (copy.unpack(packed.get()) != PARAM_UNPACK_OK || copy.count != g.count) std::abort();
        }
      }
    });
  }
  for (auto& th : threads) th.join();

  g.lock();
  void* value;
  int32_t counter = 0;
  ASSERT_EQ(g.get("COUNTER", nullptr, &value, nullptr, nullptr), 1);
  std::memcpy(&counter, value, 4);
  // 8 threads with 200 rounds each give 1600. A lower number means that updates were lost.
  EXPECT_EQ(counter, kThreads * kRounds);
  // One shared counter and one entry for each of the 8 threads make 9.
  EXPECT_EQ(g.count, 1u + kThreads);
  for (int t = 0; t < kThreads; ++t) {
    const std::string own = "thread" + std::to_string(t);
    EXPECT_EQ(text_of(g, own.c_str()), std::to_string(kRounds - 1));
  }
  // The dictionary outlives this test, so it is emptied before the lock is given back.
  g.clear();
  g.unlock();
}

}  // namespace

namespace {

// A model of the dictionary: names unique without regard to case, in the
// order of their first setting.
struct MODEL {
  std::vector<Entry> entries;
  // Plain scan on purpose: the model stays simple enough to be trusted as the reference, whatever
  // lookup the dictionary uses.
  std::vector<Entry>::iterator find(const std::string& name) {
    std::string upper = name;
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (auto it = entries.begin(); it != entries.end(); ++it)
      if (it->name == upper) return it;
    return entries.end();
  }
};

// Sets, replacements, removals and marked removals in a large dictionary
// follow the model: order, values and lookups, after every step.
TEST_F(ParamDict, LargeDictionaryFollowsTheModel) {
  // The branch that sets an empty value expects a removal, which holds only while this setting is
  // on.
  remove_empty_strings("Y");
  std::mt19937 rng(20240613);
  MODEL model;
  const int names = 300;
  auto name_of = [](int i, bool lower) {
    std::string n = "Key" + std::to_string(i);
    if (lower)
      for (char& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return n;
  };
  for (int step = 0; step < 6000; ++step) {
    const int i = static_cast<int>(rng() % names);
    const std::string name = name_of(i, rng() % 2 != 0);
    // Of ten values, 0 to 5 set, 6 and 7 remove, 8 sets an empty value, and 9 removes marked
    // entries, but only on steps divisible by 50. Sets outweigh removals, so the dictionary stays
    // well filled.
    const int op = static_cast<int>(rng() % 10);
    // The iterator is taken before the step and used at most once, as push_back and erase can
    // invalidate it.
    auto it = model.find(name);
    if (op < 6) {
      const std::string value = "v" + std::to_string(step);
      // About one set in four marks its entry, which gives remove_marked both kinds to tell apart.
      const int32_t mark = static_cast<int32_t>(rng() % 4 == 0);
      set_text(dict, name.c_str(), value, mark);
      std::string upper = name;
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (it != model.entries.end()) {
        *it = Entry{upper, value, 'A', mark};
      } else {
        // A name that was removed and is set again goes to the end. Only a replacement keeps its
        // position.
        model.entries.push_back(Entry{upper, value, 'A', mark});
      }
    } else if (op < 8) {
      dict.remove(name.c_str());
      if (it != model.entries.end()) model.entries.erase(it);
    } else if (op < 9) {
      set_text(dict, name.c_str(), "");  // an empty value removes while the setting is on
      if (it != model.entries.end()) model.entries.erase(it);
    } else if (step % 50 == 0) {
      dict.remove_marked();
      std::erase_if(model.entries, [](const Entry& e) { return e.mark != 0; });
    }
    // Each step looks up one random name, present or not, in lower case. The full comparison below
    // is costlier and runs only every 500 steps.
    const int probe = static_cast<int>(rng() % names);
    auto found = model.find(name_of(probe, false));
    ASSERT_EQ(text_of(dict, name_of(probe, true).c_str()), found == model.entries.end() ? "<missing>" : found->value)
        << "step " << step;
    if (step % 500 == 0) {
      ASSERT_EQ(entries_of(dict), model.entries) << "step " << step;
    }
  }
  EXPECT_EQ(entries_of(dict), model.entries);
}

// Setting and finding many names takes time in proportion to their number
// (a scan of the entries made it grow as the square); unpacking goes
// through the same sets.
TEST_F(ParamDict, ManyNamesAreSetAndFoundInLinearTime) {
  const int n = 200000;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < n; ++i) set_text(dict, ("Name" + std::to_string(i)).c_str(), std::to_string(i));
  int found = 0;
  // Looks the names up in lower case and from last to first, so a search from the front would meet
  // its longest scans at once.
  for (int i = n - 1; i >= 0; --i) found += text_of(dict, ("name" + std::to_string(i)).c_str()) == std::to_string(i);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(found, n);
  EXPECT_LT(seconds, 30.0);  // about a second under the sanitizers; the scan took minutes

  PARAM_DICT copy;
  const int small = 20000;
  for (int i = 0; i < small; ++i) set_text(copy, ("Copy" + std::to_string(i)).c_str(), std::to_string(i));
  BlobPtr packed(copy.pack());
  PARAM_DICT out;
  // The name of the last packed entry is set first. It must stay at position 0 with the new value,
  // and the count must be 20000, not 20001.
  set_text(out, "COPY19999", "old");
  ASSERT_EQ(out.unpack(packed.get()), PARAM_UNPACK_OK);
  EXPECT_EQ(out.count, static_cast<uint32_t>(small));
  EXPECT_EQ(text_of(out, "copy19999"), "19999");
  EXPECT_EQ(std::string(out.entries[0].name), "COPY19999");  // replaced in its place
}

}  // namespace
