/*
 * Exercises a folder list in three ways: lookup by id or position, conversion to and from 42-byte
 * stored records, and counting the entries that belong to a folder. Lists are filled through add,
 * or sized with resize before unpack, which reads as many records as the list already holds.
 * Counting needs an owner set first: its folder words decide the result, except for kind 3, where
 * the start and count of the folders do. Owner also records how it was queried, so the tests can
 * check which entries were touched as well as the totals.
 */
#include "repository/folder/folders.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/core/byte_codec.h"

namespace {

// A repository stand-in: a kind and the folder word of each entry (for the
// data files, element 0 is the reserved slot).
class Owner : public FOLDER_OWNER {
 public:
  // The count is passed apart from the words because they can differ: for kind 2 the words include
  // the reserved element 0 and the count does not.
  Owner(int32_t kind, std::vector<int32_t> words, int32_t count) : kind_(kind), words_(std::move(words)), count_(count) {}
  int32_t folder_owner_kind() const override { return kind_; }
  int32_t folder_owner_count() const override { return count_; }
  int32_t folder_owner_entry_folder(int32_t position) const override {
    // Counted before any early return, so asked_ == 0 proves that no folder word was requested at
    // all.
    ++asked_;
    // These kinds answer -1 before the range check, which lets a test give a count of 3 with an
    // empty word list and not set out_of_range_.
    if (kind_ == 6 || kind_ == 7) return -1;
    if (position < 0 || position >= static_cast<int32_t>(words_.size())) {
      out_of_range_ = true;
      return -1;
    }
    if (kind_ == 2 && position == 0) reserved_read_ = true;
    return words_[static_cast<std::size_t>(position)];
  }
  mutable int asked_ = 0;
  mutable bool out_of_range_ = false;
  mutable bool reserved_read_ = false;

 private:
  int32_t kind_;
  std::vector<int32_t> words_;
  int32_t count_;
};

// Call order matters: it fixes the index of each folder, and the first match wins for duplicate
// ids and overlapping ranges.
void add(FOLDERS& f, int32_t id, const char* name, int32_t start = 0, int32_t count = 0) {
  FOLDER_CLASS* x = f.folders().append();
  x->set_id(id);
  x->set_name(name);
  x->set_start(start);
  x->set_count(count);
}

// The length is bounded because a name of 30 characters fills its field and has no terminating
// zero.
std::string name_of(const FOLDER_CLASS& f) { return std::string(f.name(), strnlen(f.name(), FOLDER_CLASS::NAME_SIZE)); }

TEST(Folders, EmptyList) {
  FOLDERS f;
  Owner owner(4, {3, 0, 7, 3}, 4);
  f.set_owner(&owner);
  EXPECT_EQ(f.count_override(), FOLDERS::OWNER_COUNT);
  EXPECT_EQ(f.index_of(0), -1);
  EXPECT_EQ(f.index_of(3), -1);
  EXPECT_EQ(f.find(3), nullptr);
  EXPECT_EQ(f.at(0), nullptr);
  EXPECT_EQ(f.stored_size(), 0);
  uint8_t byte = 0xAB;
  FOLDER_READ_CURSOR c{&byte, &byte};
  EXPECT_EQ(f.unpack(&c), 0);
  EXPECT_EQ(c.pos, &byte);
  EXPECT_EQ(f.entry_count(0), 4);  // every entry
  // Positions 0 and 3 carry the word 3. An id is counted by its word even when the list has no
  // such folder.
  EXPECT_EQ(f.entry_count(3), 2);
  std::vector<uint8_t> buf{1, 2, 3};
  EXPECT_EQ(folders_pack_buffer(&f, buf), 0);
  EXPECT_TRUE(buf.empty());
  EXPECT_EQ(folders_pack_buffer(nullptr, buf), 0);
  EXPECT_EQ(folders_read_buffer(nullptr, buf), 0);
}

TEST(Folders, LookupsByIdAndIndex) {
  FOLDERS f;
  add(f, 5, "five");
  add(f, 9, "nine");
  add(f, 5, "second five");
  EXPECT_EQ(f.index_of(5), 0);
  EXPECT_EQ(f.index_of(9), 1);
  EXPECT_EQ(f.index_of(4), -1);
  ASSERT_NE(f.find(9), nullptr);
  EXPECT_EQ(name_of(*f.find(9)), "nine");
  EXPECT_EQ(name_of(*f.find(5)), "five");
  EXPECT_EQ(f.at(-1), nullptr);
  EXPECT_EQ(f.at(3), nullptr);
  ASSERT_NE(f.at(2), nullptr);
  EXPECT_EQ(f.at(2)->id(), 5);
  EXPECT_EQ(f.stored_size(), 3 * 42);
  // Indexing the vector throws on a bad position, while at() returns null for the same values.
  EXPECT_THROW(f.folders()[3], VEC_TMPL<FOLDER_CLASS>::ILLEGAL_BOUNDERY);
  EXPECT_THROW(f.folders()[-1], VEC_TMPL<FOLDER_CLASS>::ILLEGAL_BOUNDERY);
  // Without an owner nothing is counted.
  EXPECT_EQ(f.entry_count(0), 0);
}

TEST(Folders, StoredFormLayout) {
  FOLDERS f;
  add(f, 0x01020304, "Abc", -2, 0x7FFFFFFF);
  std::vector<uint8_t> buf;
  ASSERT_EQ(folders_pack_buffer(&f, buf), 42);
  ASSERT_EQ(buf.size(), 42u);
  // A record is a little-endian id at 0, the name at 4 to 33, start at 34 and count at 38: 4 + 30
  // + 4 + 4 = 42 bytes.
  EXPECT_EQ(bytes::get_le32(buf.data()), 0x01020304u);
  EXPECT_EQ(std::memcmp(buf.data() + 4, "Abc", 3), 0);
  for (int i = 7; i < 34; ++i) EXPECT_EQ(buf[static_cast<std::size_t>(i)], 0) << i;
  EXPECT_EQ(bytes::get_le32s(buf.data() + 34), -2);
  EXPECT_EQ(bytes::get_le32s(buf.data() + 38), 0x7FFFFFFF);
  std::vector<uint8_t> empty;
  // Prepares a buffer for reading: it is sized to the stored length and zeroed, and no folder is
  // written into it.
  EXPECT_EQ(folders_read_buffer(&f, empty), 42);
  EXPECT_EQ(empty, std::vector<uint8_t>(42, 0));
}

TEST(Folders, RoundTripAndThirtyCharacterName) {
  const std::string thirty = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123";
  ASSERT_EQ(thirty.size(), 30u);
  FOLDERS f;
  add(f, 1, thirty.c_str(), 0, 3);
  add(f, 2, "", 3, 2);
  add(f, 3, "x", 5, 0);
  std::vector<uint8_t> buf;
  ASSERT_EQ(folders_pack_buffer(&f, buf), 126);

  FOLDERS g;
  ASSERT_EQ(folders_load(g, 3, 126, buf.data(), buf.size()), 3);
  ASSERT_EQ(g.folder_count(), 3);
  EXPECT_EQ(name_of(*g.at(0)), thirty);
  // All 30 bytes are the name: no terminating zero inside the field.
  EXPECT_EQ(std::memchr(g.at(0)->name(), 0, 30), nullptr);
  EXPECT_EQ(name_of(*g.at(1)), "");
  EXPECT_EQ(g.at(2)->start(), 5);
  std::vector<uint8_t> again;
  folders_pack_buffer(&g, again);
  EXPECT_EQ(again, buf);
}

TEST(Folders, UnpackStopsTheNameAtTheFirstZero) {
  uint8_t rec[42] = {};
  bytes::put_le32(rec, 7);
  // Copied by explicit length so that the bytes after the embedded zero reach the record too.
  std::memcpy(rec + 4, "ab\0garbage", 10);
  FOLDERS f;
  ASSERT_TRUE(f.resize(1));
  FOLDER_READ_CURSOR c{rec, rec + sizeof rec};
  ASSERT_EQ(f.unpack(&c), 1);
  EXPECT_EQ(c.pos, rec + 42);
  for (int i = 2; i < 30; ++i) EXPECT_EQ(f.at(0)->name()[i], 0) << i;
  // Pack writes the name bytes as they are.
  uint8_t out[42];
  uint8_t* w = out;
  f.pack(&w);
  EXPECT_EQ(w, out + 42);
  EXPECT_EQ(out[4], 'a');
  // Offset 7 held the 'g' of "garbage" in the input; a zero here shows that unpack cleared the
  // tail before pack copied the field.
  EXPECT_EQ(out[7], 0);
}

TEST(Folders, DamagedListsFailAndReadNothing) {
  std::vector<uint8_t> buf(84, 0x11);
  struct Case {
    int32_t count, stored;
    std::size_t size;
  } cases[] = {
      {2, 84, 83},         // bytes cut short
      {2, 83, 84},         // stored size not 42 x count
      {-1, -42, 84},       // negative count
      {0x7FFFFFFF, 84, 84},  // count beyond the bytes
      {3, 126, 84},        // size word beyond the bytes
  };
  for (const Case& k : cases) {
    FOLDERS f;
    // The old folder makes the count of 0 below meaningful: a failed load also drops what the list
    // held before.
    add(f, 1, "old");
    EXPECT_EQ(folders_load(f, k.count, k.stored, buf.data(), k.size), FOLDERS::DAMAGED) << k.count << " " << k.stored;
    EXPECT_EQ(f.folder_count(), 0);
  }
  // unpack on its own: the vector says 2, only 50 bytes are left.
  FOLDERS f;
  ASSERT_TRUE(f.resize(2));
  // 50 bytes hold one whole record and 8 bytes of the second. The cursor and the first id must
  // stay unchanged, so the length has to be checked for the full list before any record is read.
  FOLDER_READ_CURSOR c{buf.data(), buf.data() + 50};
  EXPECT_EQ(f.unpack(&c), FOLDERS::DAMAGED);
  EXPECT_EQ(c.pos, buf.data());
  EXPECT_EQ(f.at(0)->id(), 0);
  EXPECT_FALSE(f.resize(-3));
  EXPECT_EQ(f.folder_count(), 2);
  // A list of no folders loads from no bytes.
  EXPECT_EQ(folders_load(f, 0, 0, nullptr, 0), 0);
  EXPECT_EQ(f.folder_count(), 0);
}

TEST(Folders, FileRepositoryCountsSlotsOneToCount) {
  // Slot 0 is reserved; its word would put it in folder 4.
  Owner owner(2, {4, 4, 0, 8}, 3);
  FOLDERS f;
  f.set_owner(&owner);
  add(f, 4, "four");
  EXPECT_EQ(f.entry_count(4), 1);
  EXPECT_EQ(f.entry_count(0), 2);  // slot 2 (no folder) and slot 3 (folder 8 is gone)
  EXPECT_EQ(f.entry_count(8), 1);
  EXPECT_FALSE(owner.reserved_read_);
  EXPECT_FALSE(owner.out_of_range_);
}

TEST(Folders, EntryCountPerKindAndOverride) {
  struct Case {
    int32_t kind;
    // Replaces the owner's count unless it is OWNER_COUNT; 0 is a real limit and counts nothing.
    int32_t override_count;
    int32_t id;
    int32_t expected;
  } cases[] = {
      {1, FOLDERS::OWNER_COUNT, 1, 2}, {1, FOLDERS::OWNER_COUNT, 2, 1}, {1, FOLDERS::OWNER_COUNT, 0, 2},
      {4, 3, 1, 2},                    {5, 0, 0, 0},                    {8, 2, 0, 0},
      {8, FOLDERS::OWNER_COUNT, 9, 1}, {2, 3, 1, 1},                    {2, FOLDERS::OWNER_COUNT, 1, 1},
  };
  for (const Case& k : cases) {
    // entries: 0 -> 1, 1 -> 2, 2 -> 1, 3 -> 0, 4 -> 9 (gone)
    Owner owner(k.kind, {1, 2, 1, 0, 9}, k.kind == 2 ? 4 : 5);
    FOLDERS f;
    f.set_owner(&owner);
    f.set_count_override(k.override_count);
    add(f, 1, "one");
    add(f, 2, "two");
    // With kind 4 and override 3, words 1, 2, 1 give folder 1 two entries. With kind 2 and the
    // same override, slots 1 to 3 hold 2, 1, 0 and give it one.
    EXPECT_EQ(f.entry_count(k.id), k.expected) << "kind " << k.kind << " override " << k.override_count << " id " << k.id;
    EXPECT_FALSE(owner.out_of_range_);
  }
}

TEST(Folders, KindsWithoutFoldersCountUnderNothing) {
  for (int32_t kind : {6, 7}) {
    Owner owner(kind, {}, 3);
    FOLDERS f;
    f.set_owner(&owner);
    EXPECT_EQ(f.entry_count(0), 3);  // -1 names no folder
    add(f, 1, "one");
    EXPECT_EQ(f.entry_count(1), 0);
  }
}

TEST(Folders, ProgramsByRangeFirstFolderWins) {
  FOLDERS f;
  add(f, 10, "a", 0, 3);  // 0..2
  add(f, 20, "b", 2, 3);  // 2..4, overlaps at 2
  add(f, 30, "c", 7, 0);  // empty range
  // Start plus count exceeds the 32-bit signed range, yet position 0x7FFFFFF5, only 5 past the
  // start, must still be found.
  add(f, 40, "d", 0x7FFFFFF0, 0x7FFFFFF0);
  struct Case {
    int32_t position, folder;
  } cases[] = {{-1, 0}, {0, 10}, {2, 10}, {3, 20}, {4, 20}, {5, 0}, {7, 0}, {0x7FFFFFF5, 40}};
  for (const Case& k : cases) {
    EXPECT_EQ(prg_folder_of(&f, k.position), k.folder) << k.position;
    EXPECT_EQ(f.prg_folder_of(k.position), k.folder) << k.position;
  }
  EXPECT_EQ(prg_folder_of(nullptr, 0), 0);

  // The programs repository: its entries are never asked for a folder word.
  Owner owner(3, {}, 6);
  f.set_owner(&owner);
  EXPECT_EQ(f.entry_count(10), 3);
  // The range of folder 20 has three positions, but 2 already belongs to folder 10, so only 3 and
  // 4 count. Counts follow the same first-match rule as prg_folder_of.
  EXPECT_EQ(f.entry_count(20), 2);
  EXPECT_EQ(f.entry_count(0), 1);  // position 5
  EXPECT_EQ(f.entry_count(30), 0);
  EXPECT_EQ(owner.asked_, 0);
}

}  // namespace
