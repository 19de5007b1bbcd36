// Value cells and their result operations.
#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <string>

#include "base/core/memory.h"
#include "expr/exp_ctx.h"
#include "support/num_text.h"

namespace {

// Checks how results are written into value cells and who owns their data. The ret_ functions
// write to the cell that ctx.cur_cell points at, so a test moves that pointer to choose the target
// and passes another cell as the source. The storage tag says whether the data is inline,
// borrowed, an owned block or an owned blob, and the tests follow the tag and the data pointer
// through copies, moves and releases. The last test stands apart and maps type letters to storage
// classes.
class ExpCells : public ::testing::Test {
 protected:
  void SetUp() override {
    std::memset(static_cast<void*>(cells), 0, sizeof cells);
    // Set separately from the zeroing, so the fixture does not depend on CELL_PLAIN being 0.
    for (EXP_CELL& c : cells) c.storage = CELL_PLAIN;
    ctx.cur_cell = &cells[0];
  }
  void TearDown() override {
    // Frees what a test left owned. A cell the test already released is plain by then, so nothing
    // is freed twice.
    for (EXP_CELL& c : cells) exp_cell_release(c);
  }
  EXP_CTX ctx{nullptr};
  EXP_CELL cells[4];
};

TEST_F(ExpCells, ShortTextsAreInlineLongOnesOwnedBlocks) {
  char* p = ctx.ret_alpha_alloc(127);
  EXPECT_EQ(cells[0].storage, CELL_PLAIN);
  EXPECT_EQ(p, cells[0].inline_data.text);
  EXPECT_EQ(cells[0].length, 127);
  // One character past the longest inline text: 128 characters take a block of 129 bytes.
  p = ctx.ret_alpha_alloc(128);
  EXPECT_EQ(cells[0].storage, CELL_OWNED_BLOCK);
  EXPECT_EQ(mem_block_len(p), 129);
  EXPECT_EQ(cells[0].type, 'A');
}

TEST_F(ExpCells, RetAlphaCopiesEvenFromItsOwnText) {
  const std::string s(300, 'k');
  ctx.ret_alpha(s.data(), 300);
  char* own = cells[0].text();
  own[0] = 'X';
  // Copy a part of the cell's own block into itself.
  ctx.ret_alpha(own, 200);
  EXPECT_EQ(cells[0].length, 200);
  EXPECT_EQ(std::string(cells[0].text(), 200), "X" + std::string(199, 'k'));
  ctx.ret_alpha(cells[0].text() + 1, 5);  // now inline
  EXPECT_EQ(cells[0].storage, CELL_PLAIN);
  EXPECT_EQ(std::string(cells[0].text(), 5), "kkkkk");
}

TEST_F(ExpCells, RetCellMovesOwnershipAndCopiesBorrowedText) {
  // An owned block moves: the source no longer owns it.
  ctx.cur_cell = &cells[1];
  ctx.ret_alpha(std::string(500, 'o').data(), 500);
  void* block = cells[1].data;
  ctx.cur_cell = &cells[0];
  ctx.ret_cell(cells[1]);
  EXPECT_EQ(cells[0].data, block);
  EXPECT_EQ(cells[0].storage, CELL_OWNED_BLOCK);
  EXPECT_EQ(cells[1].storage, CELL_PLAIN);
  // With the owner's tag still on the source, this would free the block that cells[0] now holds.
  exp_cell_release(cells[1]);  // releases nothing
  EXPECT_EQ(cells[0].text()[499], 'o');
  // A borrowed text becomes a private copy.
  char outside[] = "borrowed";
  ctx.cur_cell = &cells[2];
  ctx.ret_alpha_ref(outside, 8);
  EXPECT_EQ(cells[2].storage, CELL_BORROWED);
  ctx.cur_cell = &cells[3];
  ctx.ret_cell(cells[2]);
  // Changed after the copy, so a result still pointing at the outside text would show the X.
  outside[0] = 'X';
  EXPECT_EQ(std::string(cells[3].text(), 8), "borrowed");
  // A plain inline text is copied with its pointer re-aimed.
  ctx.cur_cell = &cells[2];
  ctx.ret_alpha("inline", 6);
  ctx.cur_cell = &cells[1];
  ctx.ret_cell(cells[2]);
  // Copying the cell's bytes alone would leave the pointer aimed at the inline text of cells[2].
  EXPECT_EQ(cells[1].data, cells[1].inline_data.text);
  EXPECT_EQ(std::string(cells[1].text(), 6), "inline");
}

TEST_F(ExpCells, RetValueCopiesByType) {
  cells[1].type = 'N';
  num_from_int(cells[1].num(), 77);
  cells[1].is_null = 1;
  ctx.ret_value(cells[1]);
  EXPECT_EQ(cells[0].type, 'N');
  EXPECT_EQ(exp_cell_int(cells[0]), 77);
  EXPECT_EQ(cells[0].is_null, 1);
  // Objects: a new blob copy; the result keeps its own null flag.
  BLOB_TYPE src;
  src.length = 3;
  blob_alloc_data(&src);
  std::memcpy(src.data, "abc", 3);
  cells[2].type = 'O';
  // The blob is on the stack, so the cell is marked as borrowing it and TearDown leaves it alone.
  cells[2].data = &src;
  cells[2].storage = CELL_BORROWED;
  cells[2].is_null = 1;
  ctx.cur_cell = &cells[3];
  cells[3].is_null = 0;
  ctx.ret_value(cells[2]);
  EXPECT_EQ(cells[3].storage, CELL_OWNED_BLOB);
  EXPECT_NE(cells[3].blob(), &src);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(cells[3].blob()->data), 3), "abc");
  EXPECT_EQ(cells[3].is_null, 0);
  blob_free_data(&src, 1);
}

TEST_F(ExpCells, SetNullGivesObjectsAnEmptyBlob) {
  int32_t count = 0;
  // The result is not simply the last letter: N with O gives an object, A with O an empty text.
  // The counter goes up once per call.
  exp_cell_set_null(cells[0], &count, 'N', 'O');
  EXPECT_EQ(cells[0].type, 'O');
  EXPECT_EQ(cells[0].storage, CELL_OWNED_BLOB);
  EXPECT_EQ(cells[0].blob()->length, 0u);
  exp_cell_set_null(cells[1], &count, 'A', 'O');
  EXPECT_EQ(cells[1].type, 'A');
  EXPECT_EQ(cells[1].length, 0);
  EXPECT_EQ(count, 2);
}

TEST_F(ExpCells, TextOfABlobStopsAtItsFirstZeroAndReadsRichText) {
  BLOB_TYPE b;
  b.length = 6;
  blob_alloc_data(&b);
  // Six bytes including the literal's own terminator; the zero after ab ends the text at length 2.
  std::memcpy(b.data, "ab\0cd", 6);
  exp_cell_from_text(b, cells[0]);
  EXPECT_EQ(cells[0].type, 'A');
  EXPECT_EQ(cells[0].length, 2);
  blob_free_data(&b, 1);
  const char rtf[] = "{\\rtf1 plain}";
  b.length = static_cast<uint32_t>(std::strlen(rtf));
  blob_alloc_data(&b);
  std::memcpy(b.data, rtf, b.length);
  exp_cell_from_text(b, cells[1]);
  EXPECT_EQ(std::string(cells[1].text(), static_cast<std::size_t>(cells[1].length)), "plain");
  blob_free_data(&b, 1);
}

TEST_F(ExpCells, PictureArgumentsAreCutAndTerminated) {
  char buf[100];
  const std::string pic = std::string(150, '9');
  // The picture is cut to 99 characters plus a terminator, the size of buf.
  ctx.ret_alpha_ref(pic.data(), 150);  // borrowed: copied into the buffer
  const char* p = ctx.arg_picture(cells[0], buf);
  EXPECT_EQ(p, buf);
  EXPECT_EQ(std::strlen(p), 99u);
  // Nine bytes, of which the trailing blanks and zeros are dropped.
  ctx.ret_alpha("N5.2  \0\0 ", 9);  // inline: terminated in place
  p = ctx.arg_picture(cells[0], buf);
  EXPECT_STREQ(p, "N5.2");
  EXPECT_EQ(p, cells[0].inline_data.text);
  const std::string owned = std::string(200, '#');
  // An owned text is cut in place, so the cell's own text is shortened to 99 characters.
  ctx.ret_alpha(owned.data(), 200);
  p = ctx.arg_picture(cells[0], buf);
  EXPECT_EQ(p, cells[0].text());
  EXPECT_EQ(std::strlen(p), 99u);
}

TEST_F(ExpCells, IntegersOfNumbers) {
  struct CASE {
    NUM_TYPE n;
    int32_t v;
  };
  // Fractions are cut towards zero, and a value outside the int32_t range gives 0 rather than the
  // nearest limit: 2147483648 gives 0, while -2147483648 still fits.
  const CASE cases[] = {{num_int(-5), -5},       {num_dec("12.9"), 12},          {num_dec("-12.9"), -12},
                        {num_dec("2147483647"), 2147483647}, {num_dec("2147483648"), 0},
                        {num_dec("-2147483648"), INT32_MIN}};
  for (const CASE& c : cases) {
    cells[0].type = 'N';
    cells[0].num() = c.n;
    EXPECT_EQ(exp_cell_int(cells[0]), c.v) << num_hexs(c.n);
  }
}

TEST_F(ExpCells, ResultSetStorageFreesAnOwnedBlock) {
  ctx.ret_alpha_alloc(1000);
  // Changing the tag alone would lose the block, so it must be freed first and the pointer
  // cleared.
  ctx.result_set_storage(CELL_PLAIN);
  EXPECT_EQ(cells[0].data, nullptr);
  EXPECT_EQ(cells[0].storage, CELL_PLAIN);
}

// Releasing: an owned block or blob is freed and the cell left plain; a
// plain or borrowed cell keeps what it points at.
TEST_F(ExpCells, ReleaseFreesOnlyWhatTheCellOwns) {
  char outside[] = "kept";
  ctx.cur_cell = &cells[0];
  ctx.ret_alpha_ref(outside, 4);
  exp_cell_release(cells[0]);
  EXPECT_EQ(cells[0].storage, CELL_BORROWED);
  EXPECT_EQ(cells[0].data, outside);
  ctx.cur_cell = &cells[1];
  ctx.ret_alpha(std::string(300, 'b').data(), 300);
  ASSERT_EQ(cells[1].storage, CELL_OWNED_BLOCK);
  exp_cell_release(cells[1]);
  EXPECT_EQ(cells[1].storage, CELL_PLAIN);
  EXPECT_EQ(cells[1].data, nullptr);
  cells[2].storage = CELL_OWNED_BLOB;
  // The blob header itself is in allocated memory, as a cell that owns its blob requires.
  cells[2].data = new (mem_zalloc(EXP_BLOB_LEN)) BLOB_TYPE();
  exp_cell_release(cells[2]);
  EXPECT_EQ(cells[2].storage, CELL_PLAIN);
  EXPECT_EQ(cells[2].data, nullptr);
}

// The storage class of every byte, against the letters' own rule.
TEST(ExpTypeClass, EveryLetterAgainstItsRule) {
  for (int i = 0; i < 256; ++i) {
    // Where char is signed, values from 128 on become negative here, so the lookup must cope with
    // them as well.
    const char t = static_cast<char>(i);
    char want = t;
    if (t == 'D' || t == 'T') want = 'N';
    if (t == 'M' || t == 'H') want = 'A';
    if (t == 'V') want = 'O';
    EXPECT_EQ(exp_type_class(t), want) << i;
  }
}

}  // namespace
