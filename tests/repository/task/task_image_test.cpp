/*
 * Builds task definitions, turns them into byte images and reads them back, checking that a sound
 * image reproduces itself and that a damaged, cut or oversized one is refused. Most cases start
 * from full_task(), serialise it with image_of, change the bytes and pass them to from_image, with
 * the definition's record given beside the image. Failure shows as a null definition plus a code
 * in err. The last case needs no image: it measures packed arguments directly.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "repository/task/task_image.h"
#include "support/task_def_fixture.h"

using namespace task_test;

namespace {

// Makes DEF_PTR release a definition through task_def_delete instead of plain delete. unique_ptr
// skips the deleter for null, so a refused image needs no cleanup.
struct DEF_DELETE {
  void operator()(TASK_DEF* d) const { task_def_delete(d); }
};
using DEF_PTR = std::unique_ptr<TASK_DEF, DEF_DELETE>;

TEST(TaskImage, EverySectionRoundTripsByteForByte) {
  DEF_PTR d(full_task());
  const std::vector<uint8_t> img = image_of(d.get());
  ASSERT_GT(img.size(), static_cast<std::size_t>(TASK_HDR_SIZE));
  // The image opens with its own total length, a little-endian word that has to equal the byte
  // count.
  EXPECT_EQ(bytes::get_le32s(img.data()), static_cast<int32_t>(img.size()));
  EXPECT_EQ(d->image_size(), static_cast<int32_t>(img.size()));
  int32_t err = -1;
  DEF_PTR back(from_image(*d->rec, img, &err));
  ASSERT_TRUE(back) << task_img_err_text(err);
  EXPECT_EQ(back->subtasks.size(), 2u);
  EXPECT_EQ(back->subtasks[1].letters_len(), 2);
  EXPECT_EQ(back->texts[1].second, "second");
  EXPECT_EQ(back->events.size(), 2u);
  EXPECT_EQ(back->events[1].id(), 42);
  EXPECT_EQ(back->own->field_count, 2);
  EXPECT_STREQ(fld_def_name(&back->own->fields[1]), "Own number");
  EXPECT_EQ(back->forms->count(), 1);
  EXPECT_EQ(std::memcmp(back->extra, d->extra, sizeof d->extra), 0);
  EXPECT_EQ(std::memcmp(back->sql, d->sql, sizeof d->sql), 0);
  for (int32_t t = 0; t < TT_COUNT; ++t) EXPECT_EQ(back->tab[t], d->tab[t]) << "table " << t;
  // Writing the copy out again also covers whatever the checks above do not look at one by one.
  EXPECT_EQ(image_of(back.get()), img);
}

TEST(TaskImage, EmptyTaskStillHasAnImageWithItsReserve) {
  DEF_PTR d(task_def_new());
  d->rec = new_rec(3, 1, "Empty");
  d->hdr = new TASK_HDR();
  d->forms = new DSP_SET();
  const std::vector<uint8_t> img = image_of(d.get());
  // Header, form count, then the user-event count and both optional
  // records' room, whether or not they are written.
  EXPECT_EQ(img.size(), static_cast<std::size_t>(TASK_HDR_SIZE + 4 + 68));
  // Neither optional record: the last 64 bytes are never written and stay 0.
  for (std::size_t i = img.size() - 64; i < img.size(); ++i) EXPECT_EQ(img[i], 0) << i;
  int32_t err = -1;
  DEF_PTR back(from_image(*d->rec, img, &err));
  ASSERT_TRUE(back) << task_img_err_text(err);
  EXPECT_EQ(image_of(back.get()), img);
}

TEST(TaskImage, DamagedImagesFailWithTheirCode) {
  DEF_PTR d(full_task());
  const std::vector<uint8_t> img = image_of(d.get());
  struct CASE {
    const char* what;
    int32_t at;      // header word changed (-1: none)
    int32_t value;
    std::size_t cut;  // bytes cut from the end
    int32_t expect;
  };
  const CASE cases[] = {
      {"shorter than a header", -1, 0, img.size() - 100, TASK_IMG_SHORT},
      {"size word too small", TASK_HDR::IMAGE_SIZE_AT, 500, 0, TASK_IMG_BAD_SIZE},
      {"negative handler count", TASK_HDR::HANDLERS_AT, -1, 0, TASK_IMG_BAD_COUNT},
      {"huge field count", TASK_HDR::FIELDS_AT, 0x7fffffff, 0, TASK_IMG_BAD_COUNT},
      {"negative sub-task count", TASK_HDR::SUBTASKS_AT, -5, 0, TASK_IMG_BAD_COUNT},
      {"own block larger than the image", TASK_HDR::OWN_BLOCK_SIZE_AT, 1 << 20, 0, TASK_IMG_BAD_COUNT},
      {"one more code byte", TASK_HDR::POOL_SIZE_AT, 3, 0, TASK_IMG_SHORT},
  };
  for (const CASE& c : cases) {
    std::vector<uint8_t> bad = img;
    if (c.cut) {
      bad.resize(bad.size() - c.cut);
      // The length word has to match the shortened image, or the disagreement itself could be what
      // gets refused.
      bytes::put_le32(bad.data(), static_cast<uint32_t>(bad.size()));
    }
    if (c.at >= 0) bytes::put_le32(bad.data() + c.at, static_cast<uint32_t>(c.value));
    int32_t err = -1;
    DEF_PTR back(from_image(*d->rec, bad, &err));
    EXPECT_FALSE(back) << c.what;
    EXPECT_NE(err, TASK_IMG_OK) << c.what;
    // Rows expecting TASK_IMG_SHORT accept any failure code; the others must give exactly theirs.
    if (c.expect != TASK_IMG_SHORT) {
      EXPECT_EQ(err, c.expect) << c.what << ": " << task_img_err_text(err);
    }
  }
}

TEST(TaskImage, EveryTruncationFailsCleanly) {
  DEF_PTR d(full_task());
  const std::vector<uint8_t> img = image_of(d.get());
  // Lengths run 0, 3, 6 and so on, so the empty image is tried and the full one never is.
  for (std::size_t n = 0; n < img.size(); n += 3) {
    std::vector<uint8_t> bad(img.begin(), img.begin() + static_cast<std::ptrdiff_t>(n));
    // Below 4 bytes there is no room for the length word; from there on it is kept true to the
    // cut.
    if (n >= 4) bytes::put_le32(bad.data(), static_cast<uint32_t>(n));
    int32_t err = -1;
    DEF_PTR back(from_image(*d->rec, bad, &err));
    EXPECT_FALSE(back) << n;
  }
}

TEST(TaskImage, AnImageAboveSixteenMegabytesFails) {
  DEF_PTR d(full_task());
  // The pool alone fills the limit, so the header and other sections push the image past it.
  d->tab[TT_CODE_POOL].assign(static_cast<std::size_t>(TASK_IMAGE_MAX), 1);
  std::vector<uint8_t> out;
  EXPECT_FALSE(task_image_make(d.get(), d->forms, out));
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(task_image_size(d.get(), d->forms), -1);
}

TEST(TaskImage, DescriptorSizesFollowTheirKinds) {
  struct CASE {
    std::vector<uint8_t> bytes;
    // Bytes the packed argument takes, or 0 when the input ends too early: {17, 'E', 1, 0, 0, 0}
    // gives 6, its first three bytes alone give 0.
    int32_t size;
  };
  const CASE cases[] = {
      {{17, 'E', 1, 0, 0, 0}, 6}, {{17, 'I', 1, 0}, 4}, {{17, 'T', 1, 0, 0, 0, 0, 0, 0, 0}, 10},
      {{17, 'N'}, 2},             {{17, 'Q'}, 2},       {{15}, 1},
      {{17, 'E', 1}, 0},          {{17}, 0},            {{}, 0},
      {{17, 'U', 16, 0, 0, 0, 0, 16, 1, 0, 0, 0, 0, 0, 0, 0}, 16},
      {{17, 'U', 15}, 3},
      {{17, 'X', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 200, 0}, 0},
  };
  // For the empty row data() may be null, so the size must be tested before a byte is read.
  for (const CASE& c : cases)
    EXPECT_EQ(task_arg_packed_size(c.bytes.data(), c.bytes.size()), c.size) << c.bytes.size();
}

}  // namespace
