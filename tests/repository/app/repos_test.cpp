// The repositories: numbering of every kind, entry accessors, the flag stack
// and bookmarks, the components' numbering and splice.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/core/byte_codec.h"
#include "base/core/memory.h"
#include "repository/app/repos.h"
#include "repository/app/sections.h"

namespace {

// Gives r one file entry per id, in the order given. The count passed to alloc leaves out the
// reserved slot 0, so the loop starts at index 1: {10, 20, 10} fills d[1] to d[3].
void files_of(FILE_REPOS& r, std::initializer_list<uint32_t> ids) {
  DSRC_DEF* d = r.alloc(static_cast<int32_t>(ids.size()));
  d[0].number = 777;  // the reserved slot
  int i = 1;
  for (uint32_t id : ids) d[i++].number = id;
}

// File positions run from 1 to the count, and 0 doubles as the answer for "not found", so an id of
// 0 can't be told from an unknown one. A repeated id answers with its lowest position.
TEST(Repos, FilesNumberFromSlotOneAndClampTheirEntries) {
  FILE_REPOS r;
  // The queries also have to work before any alloc, when there are no entries to look at.
  EXPECT_EQ(r.has_entries(), 0);
  EXPECT_EQ(r.isn_at(1), 0);
  EXPECT_EQ(r.pos_of(5), 0);
  files_of(r, {10, 20, 10});
  EXPECT_EQ(r.has_entries(), 1);
  EXPECT_EQ(r.count(), 3);
  EXPECT_EQ(r.isn_at(1), 10);  // not the reserved slot's 777
  EXPECT_EQ(r.isn_at(3), 10);
  EXPECT_EQ(r.isn_at(4), 0);
  EXPECT_EQ(r.isn_at(0), 0);
  EXPECT_EQ(r.pos_of(0), 0);
  EXPECT_EQ(r.pos_of(777), 0);
  EXPECT_EQ(r.pos_of(10), 1);  // the first of two
  EXPECT_EQ(r.pos_of(20), 2);
  // A bad index gives the last entry instead of null: with three files, -1 and 8 both land on
  // entry(3). A caller therefore can't detect a bad index by testing for null.
  EXPECT_EQ(r.entry(-1), r.entry(3));
  EXPECT_EQ(r.entry(3 + 5), r.entry(3));
  EXPECT_EQ(r.entry(2)->number, 20u);
}

TEST(Repos, FilesListTheirNamesAsNewTexts) {
  FILE_REPOS r;
  files_of(r, {10, 20});
  for (int i = 1; i <= 2; ++i) {
    DSRC_DEF* d = r.entry(i);
    d->name_len = 5;
    // The copy takes five bytes without the literal's ending zero, so name_len has to say where
    // the name ends.
    d->texts = static_cast<char*>(mem_dup(5, i == 1 ? "Custs" : "Order"));
  }
  void* v[2] = {};
  // Without an item array the listing goes by position, so v[0] is the file at position 1.
  r.list_get(v, nullptr, 2);
  EXPECT_STREQ(static_cast<char*>(v[0]), "Custs");
  EXPECT_STREQ(static_cast<char*>(v[1]), "Order");
  for (void* p : v) mem_release(p);
  // Items lie 24 bytes apart, each with the wanted id in its first four bytes, little-endian. Two
  // items need 48 bytes.
  uint8_t items[48] = {};
  bytes::put_le32(items, 20);
  bytes::put_le32(items + 24, 99);  // not there: an empty text
  // Id 20 is at position 2, hence "Order" in v[0]. The unknown 99 still takes its output slot, as
  // an empty text that the caller also releases.
  r.list_get(v, items, 2);
  EXPECT_STREQ(static_cast<char*>(v[0]), "Order");
  EXPECT_STREQ(static_cast<char*>(v[1]), "");
  for (void* p : v) mem_release(p);
}

// Unlike the file listing, an unknown id uses up no output slot. Asking for 3, 42 and 1 gives
// Gamma, Alpha and a null at the end, so v[i] need not belong to item i.
TEST(Repos, ProgramsListingSkipsUnpublishedPositionsWithoutGaps) {
  PRG_REPOS r;
  TASK_REC* p = r.alloc(3);
  const char* names[] = {"Alpha", "Beta", "Gamma"};
  // Programs have no reserved slot: p[0] is the first program, and entry(1) is the one with id 2.
  for (int i = 0; i < 3; ++i) {
    p[i].set_id(i + 1);
    p[i].set_name(names[i]);
  }
  uint8_t items[3 * 24] = {};
  bytes::put_le32(items, 3);
  bytes::put_le32(items + 24, 42);  // no such program: position 0
  bytes::put_le32(items + 48, 1);
  void* v[3] = {nullptr, nullptr, nullptr};
  r.list_get(v, items, 3);
  EXPECT_EQ(std::string(static_cast<char*>(v[0]), 5), "Gamma");
  EXPECT_EQ(std::string(static_cast<char*>(v[1]), 5), "Alpha");
  EXPECT_EQ(v[2], nullptr);
  EXPECT_EQ(r.entry(-3), r.entry(3));
  EXPECT_EQ(r.entry(1)->id(), 2);
}

// These listings hand out pointers into the entries themselves, not copies, so they last only as
// long as the entries. For a right the pointer goes 4 bytes into the image, where its name begins.
TEST(Repos, HelpsAndRightsListTheirEntries) {
  HELP_REPOS h;
  HELP_ENTRY* e = h.alloc(2);
  e[0].set_id(5);
  e[1].set_id(6);
  void* v[2] = {};
  h.list_get(v, nullptr, 2);
  EXPECT_EQ(v[0], &e[0]);
  EXPECT_EQ(v[1], &e[1]);
  RIGHT_REPOS r;
  RIGHT_ENTRY* g = r.alloc(1);
  g[0].set_id(8);
  r.list_get(v, nullptr, 1);
  EXPECT_EQ(v[0], g[0].image + 4);
  EXPECT_EQ(r.pos_of(8), 1);
  EXPECT_EQ(r.isn_at(1), 8);
}

TEST(Repos, MenusAndHeaderHaveNoNumbering) {
  EVENT_REPOS m;
  APP_HDR_REPOS h;
  m.alloc(2);
  h.alloc(1);
  for (int32_t x : {-1, 0, 1, 2, 100}) {
    EXPECT_EQ(m.isn_at(x), 0);
    EXPECT_EQ(m.pos_of(x), 0);
    EXPECT_EQ(h.isn_at(x), 0);
    EXPECT_EQ(h.pos_of(x), 0);
  }
  EXPECT_EQ(m.has_entries(), 1);
  // The slot starts out non-null, so the null found afterwards must have been stored by list_get.
  void* v[1] = {&m};
  m.list_get(v, nullptr, 1);
  EXPECT_EQ(v[0], nullptr);
}

TEST(Repos, IdFirstArraysNumberTheirRecords) {
  uint8_t rows[3 * 36] = {};
  bytes::put_le32(rows, 4);
  bytes::put_le32(rows + 36, 9);
  bytes::put_le32(rows + 72, 4);
  struct Case {
    int32_t id, pos;
  } cases[] = {{4, 1}, {9, 2}, {0, 0}, {5, 0}};
  for (auto c : cases) EXPECT_EQ(repos_pos_of_id(rows, 3, 36, c.id), c.pos) << c.id;
  EXPECT_EQ(repos_pos_of_id(nullptr, 3, 36, 4), 0);
  // Position p reads the id at offset 36 * (p - 1), so position 2 reads offset 36 and gives 9.
  // Positions -1, 0 and 4 lie outside the three rows and give 0.
  for (int32_t p = -1; p <= 4; ++p)
    EXPECT_EQ(repos_isn_at_pos(rows, 3, 36, p), p >= 1 && p <= 3 ? bytes::get_le32s(rows + 36 * (p - 1)) : 0) << p;
}

TEST(Repos, ConstructionAndKinds) {
  SECTION_APP app;
  struct Row {
    int32_t kind, section, size;
  } rows[] = {{1, 19, 84}, {2, 6, 200}, {3, 9, 204}, {4, 16, 84}, {5, 12, 88}, {6, 2, 68}, {7, 13, 2948}, {8, 18, 288}};
  for (auto r : rows) {
    REPOS* p = app.repos_by_kind(r.kind);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->kind(), r.kind);
    EXPECT_EQ(p->section(), r.section);
    EXPECT_EQ(p->entry_size(), r.size);
    EXPECT_EQ(p->key(0).obj, 0);
    EXPECT_EQ(p->key(3).comp, -1);
    EXPECT_EQ(p->key5().comp, -1);
    EXPECT_EQ(p->flags_depth(), 0);
  }
  EXPECT_EQ(app.repos_by_kind(9), nullptr);
  // The second argument of set_kind picks the single form, which lives in another section: kind 3
  // moves from section 9 to 15.
  app.programs.set_kind(3, 1);
  EXPECT_EQ(app.programs.section(), 15);
  EXPECT_EQ(app.programs.single(), 1);
  app.files.set_kind(2, 0);
  EXPECT_EQ(app.files.section(), 6);
}

TEST(Repos, FlagStackAndBookmarks) {
  FILE_REPOS r;
  r.flags_set(64);  // nothing pushed: nothing to set
  EXPECT_EQ(r.flags_test(64), 0);
  // Set, clear and test work on the top word alone. Here 512 plus 96 makes 608; the pushed 0 hides
  // it until 2048 is popped; clearing 512 then leaves 96 to pop.
  r.flags_push(512);
  r.flags_set(64 | 32);
  EXPECT_EQ(r.flags_test(64), 1);
  EXPECT_EQ(r.flags_test(2048), 0);
  r.flags_push(0);
  EXPECT_EQ(r.flags_test(64), 0);
  r.flags_set(2048);
  EXPECT_EQ(r.flags_pop(), 2048);
  r.flags_clear(512);
  EXPECT_EQ(r.flags_test(512), 0);
  EXPECT_EQ(r.flags_test(96), 1);
  EXPECT_EQ(r.flags_pop(), 96);
  EXPECT_EQ(r.flags_depth(), 0);
  // Bookmarks come back last in, first out, as id and position. An empty stack answers false.
  r.bookmark_push(5, 1);
  r.bookmark_push(7, 2);
  REPOS::BOOKMARK b{};
  ASSERT_TRUE(r.bookmark_pop(&b));
  EXPECT_EQ(b.id, 7);
  ASSERT_TRUE(r.bookmark_pop(&b));
  EXPECT_EQ(b.pos, 1);
  EXPECT_FALSE(r.bookmark_pop(&b));
  r.use_begin();
  r.use_begin();
  r.use_end();
  EXPECT_EQ(r.use_count(), 1);
}

TEST(Repos, HeaderBlockKeepsItsStoredLayout) {
  REPOS_HDR h;
  h.count = 3;
  h.last_id = 9;
  h.folder_count = 2;
  h.last_folder_id = 4;
  h.models_size = 500;
  h.folders_size = 84;
  h.letters_size = 7;
  h.keys[2] = COMP_REF{11, -2};
  uint8_t out[REPOS_HDR_SIZE];
  repos_hdr_write(h, out);
  // Each key reference takes eight bytes from offset 28, the object first and the component four
  // bytes later, so keys[2] lies at 44 and 48.
  EXPECT_EQ(bytes::get_le32s(out + 20), 84);
  EXPECT_EQ(bytes::get_le32s(out + 28 + 16), 11);
  EXPECT_EQ(bytes::get_le32s(out + 32 + 16), -2);
  // Comparing two written images, with a read between them, covers the whole stored block without
  // naming its fields.
  REPOS_HDR back;
  repos_hdr_read(&back, out);
  uint8_t again[REPOS_HDR_SIZE];
  repos_hdr_write(back, again);
  EXPECT_EQ(std::memcmp(out, again, REPOS_HDR_SIZE), 0);
}

// Components are numbered from 0, so 0 can't mean "none" here as it does in the other
// repositories; negative answers take that role.
TEST(Repos, ComponentsNumberByIndex) {
  COMP_REPOS r;
  EXPECT_EQ(r.isn_at(0), -1);
  r.splice(0, 0, 2);
  r.comp_at(0)->make(30, "Ledger", "");
  r.comp_at(1)->make(40, "Stock", "items");
  EXPECT_EQ(r.count(), 2);
  EXPECT_EQ(r.hdr().count, 2);
  struct Case {
    int32_t id, want;
  } pos[] = {{30, 0}, {40, 1}, {50, -2}, {-2, -2}, {0, -1}, {-1, -1}, {-7, -1}};
  // An id without a component (50) gives -2, while 0, -1 and -7 give -1. The value -2 comes back
  // as itself.
  for (auto c : pos) EXPECT_EQ(r.pos_of(c.id), c.want) << c.id;
  struct Isn {
    int32_t i, want;
  } isn[] = {{0, 30}, {1, 40}, {2, -1}, {-1, -1}, {-5, -5}};
  // An index past the end gives -1, but a negative index is returned unchanged, as -5 shows.
  for (auto c : isn) EXPECT_EQ(r.isn_at(c.i), c.want) << c.i;
  EXPECT_THROW(r.comp_at(2), COMP_REPOS::ILLEGAL_BOUNDERY);
  // Inserts one component at index 1 and removes none, so Stock moves to index 2. The header's
  // count has to follow the splice.
  r.splice(1, 0, 1);
  EXPECT_EQ(r.comp_at(1)->state(), QUARN_COMP::STATE_PLACED);
  EXPECT_EQ(r.hdr().count, 3);
  SECTION_APP app;
  COMP_TABLE table;
  app.comp_table = &table;
  // The global table holds plain pointers to components. clear must blank the slot of a component
  // it drops, or the table would keep a dangling pointer.
  table.slots = {nullptr, r.comp_at(0)};
  r.comp_at(0)->set_comp_index(1);
  r.comp_at(2)->set_comp_index(9);  // outside the table: left alone
  r.clear(&app);
  EXPECT_EQ(table.slots[1], nullptr);
  EXPECT_EQ(r.count(), 0);
  // Once marked as not loaded, the repository answers null for an index where a loaded one throws.
  r.set_loaded(0);
  EXPECT_EQ(r.comp_at(0), nullptr);
  EXPECT_EQ(r.count(), 0);
  EXPECT_EQ(r.isn_at(0), -1);
}

TEST(Repos, ComponentRecordLengthIsWalkedAndChecked) {
  QUARN_COMP c;
  c.make(12, "Ledger", "General ledger");
  std::vector<uint8_t> rec(static_cast<std::size_t>(c.record_size()));
  c.record_write(rec.data());
  EXPECT_EQ(QUARN_COMP::record_length(rec.data(), rec.size()), 61 + 6 + 14 + 84);
  // Every cut is refused.
  for (std::size_t cut = 0; cut < rec.size(); ++cut) EXPECT_EQ(QUARN_COMP::record_length(rec.data(), cut), -1) << cut;
  // One published item and its texts, one environment item.
  std::vector<uint8_t> big = rec;
  // The two texts take 6 + 14 = 20 bytes, which puts this count at offset 133. The environment
  // count follows 24 bytes later.
  const std::size_t counts = 61 + 20 + 4 + 12 + 28 + 4 + 4;  // first item count
  bytes::put_le32(big.data() + counts, 1);
  bytes::put_le32(big.data() + counts + 24, 1);
  std::vector<uint8_t> item(24, 0);
  bytes::put_le32(item.data() + 12, 3);  // remark
  bytes::put_le32(item.data() + 20, 2);  // public name
  std::vector<uint8_t> env(12, 0);
  bytes::put_le32(env.data() + 8, 4);
  big.insert(big.end(), item.begin(), item.end());
  big.insert(big.end(), env.begin(), env.end());
  // Appends the texts that the items announce: 3 + 2 bytes for the published item and 4 for the
  // environment item. The record grows from 165 to 165 + 24 + 12 + 9 = 210 bytes.
  big.resize(big.size() + 5 + 4, 'x');
  EXPECT_EQ(QUARN_COMP::record_length(big.data(), big.size()), static_cast<int32_t>(big.size()));
  EXPECT_EQ(QUARN_COMP::record_length(big.data(), big.size() - 1), -1);
  QUARN_COMP d;
  EXPECT_EQ(d.record_read(big.data(), big.size()), static_cast<int32_t>(big.size()));
  EXPECT_EQ(d.id(), 12);
}

}  // namespace

namespace {

TEST(Repos, FolderListsCountTheEntriesOfTheirRepository) {
  HELP_REPOS h;
  HELP_ENTRY* e = h.alloc(3);
  e[0].set_folder(1);
  e[1].set_folder(2);
  e[2].set_folder(1);
  FOLDERS f;
  f.set_owner(&h);
  ASSERT_TRUE(f.resize(2));
  f.at(0)->set_id(1);
  f.at(1)->set_id(2);
  // The number is counted from the owner's entries: helps 0 and 2 name folder 1. An index past the
  // entries, or an empty repository, answers -1 as the folder.
  EXPECT_EQ(f.entry_count(1), 2);
  EXPECT_EQ(f.entry_count(2), 1);
  EXPECT_EQ(h.folder_owner_kind(), REPOS_KIND_HELPS);
  EXPECT_EQ(h.folder_owner_entry_folder(3), -1);
  FILE_REPOS files;
  EXPECT_EQ(files.folder_owner_entry_folder(1), -1);
}

}  // namespace

namespace {

// A damaged application record's header says more entries than the
// allocation made (the loader allocates by one count and puts the stored
// header back): every entry, listing and count reader stays within the
// allocation, and the release frees what was allocated.
TEST(Repos, AHeaderCountPastTheAllocationReachesNoEntryBeyondIt) {
  for (int32_t damaged : {2, 200, 0x7FFFFFFF, -5}) {
    SCOPED_TRACE(damaged);
    APP_HDR_REPOS h;
    h.alloc(1);
    h.hdr().count = damaged;
    // A negative count holds nothing, so the index clamps to entry(0). Larger counts clamp to
    // entry(0) + 1, one past the allocated header, and the memset below requires that spare entry
    // to be writable.
    const int32_t held = damaged < 0 ? 0 : 1;
    for (int32_t i : {0, 1, 2, 100, damaged - 1, damaged}) {
      APP_HDR* e = h.entry(i);
      EXPECT_GE(e, h.entry(0));
      EXPECT_LE(e, h.entry(0) + 1);
      std::memset(static_cast<void*>(e), 0, sizeof(APP_HDR));  // writable: ASan sees any overrun
    }
    EXPECT_EQ(h.entry(damaged), h.entry(0) + held);

    HELP_REPOS helps;
    helps.alloc(2);
    helps.hdr().count = damaged;
    void* v[3] = {&helps, &helps, &helps};
    helps.list_get(v, nullptr, 3);  // positions 1 to 3
    EXPECT_EQ(v[2], nullptr);
    for (void* p : v)
      if (p) {
        EXPECT_GE(static_cast<HELP_ENTRY*>(p), helps.entry(0));
        EXPECT_LT(static_cast<HELP_ENTRY*>(p), helps.entry(0) + 2);
      }
    EXPECT_EQ(helps.isn_at(3), 0);
    EXPECT_EQ(helps.pos_of(12345), 0);
    EXPECT_EQ(helps.folder_owner_entry_folder(150), -1);

    FILE_REPOS files;
    files.alloc(2);
    files.hdr().count = damaged;
    // Two files plus the reserved slot make entry(0) + 2 the last file that exists.
    EXPECT_LE(files.entry(150), files.entry(0) + 2);
    EXPECT_EQ(files.isn_at(150), 0);
    EXPECT_EQ(files.pos_of(777), 0);
    EXPECT_EQ(files.folder_owner_entry_folder(150), -1);
  }
}

}  // namespace
