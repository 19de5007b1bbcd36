// The user events of a task image: the packed form of every version.
#include <gtest/gtest.h>

#include <cstring>

#include "repository/task/task_image.h"
#include "support/task_def_fixture.h"

using namespace task_test;

namespace {

struct DEF_DELETE {
  void operator()(TASK_DEF* d) const { task_def_delete(d); }
};
using DEF_PTR = std::unique_ptr<TASK_DEF, DEF_DELETE>;

DEF_PTR task_with(const std::vector<USER_EVENT>& events) {
  DEF_PTR d(task_def_new());
  d->rec = new_rec(3, 1, "Events");
  d->hdr = new TASK_HDR();
  d->forms = new DSP_SET();
  d->events = events;
  return d;
}

USER_EVENT event(int32_t first, const char* name) {
  USER_EVENT e;
  for (int32_t i = 0; i < 5; ++i) e.words[i] = first + i;
  e.arg = task_arg_default();
  e.letter = 'Y';
  e.word = 77;
  std::strncpy(e.text, name, sizeof e.text);
  return e;
}

// Where the packed event named <name> starts in the image.
std::size_t event_at(const std::vector<uint8_t>& img, const char* name, std::size_t arg_size) {
  const std::size_t len = std::strlen(name);
  for (std::size_t i = 0; i + len <= img.size(); ++i)
    if (std::memcmp(img.data() + i, name, len) == 0) return i - (1 + 20 + arg_size + 1 + 4);
  ADD_FAILURE() << "no event " << name;
  return 0;
}

DEF_PTR read_back(TASK_DEF* d, std::vector<uint8_t> img) {
  bytes::put_le32(img.data(), static_cast<uint32_t>(img.size()));
  int32_t err = -1;
  DEF_PTR back(from_image(*d->rec, img, &err));
  EXPECT_TRUE(back) << task_img_err_text(err);
  return back;
}

TEST(UserEvent, FreshEventIsZeroWithKindN) {
  USER_EVENT e;
  for (int32_t w : e.words) EXPECT_EQ(w, 0);
  EXPECT_EQ(e.letter, 'N');
  EXPECT_EQ(e.word, 0);
  EXPECT_TRUE(e.arg.bytes.empty());
  for (char c : e.text) EXPECT_EQ(c, 0);
}

TEST(UserEvent, PackedSizeIs57PlusTheDescriptor) {
  const std::vector<uint8_t> none = image_of(task_with({}).get());
  DEF_PTR one = task_with({event(10, "First")});
  ASSERT_EQ(one->events[0].arg.bytes.size(), 6u);
  const std::vector<uint8_t> img = image_of(one.get());
  EXPECT_EQ(img.size() - none.size(), 63u);
  const std::size_t at = event_at(img, "First", 6);
  EXPECT_EQ(img[at], 17);
  EXPECT_EQ(bytes::get_le32s(img.data() + at + 1), 10);
  for (int32_t i = 1; i < 5; ++i) EXPECT_EQ(bytes::get_le32s(img.data() + at + 1 + 4 * i), 10 + i);
  EXPECT_EQ(img[at + 21], 17);  // the descriptor's own tag
  EXPECT_EQ(img[at + 27], 'Y');
  EXPECT_EQ(bytes::get_le32s(img.data() + at + 28), 77);
}

TEST(UserEvent, Version16ReadsKindNAndLastWordZero) {
  DEF_PTR d = task_with({event(10, "First"), event(20, "Second")});
  std::vector<uint8_t> img = image_of(d.get());
  const std::size_t at = event_at(img, "First", 6);
  img[at] = 16;
  img.erase(img.begin() + static_cast<std::ptrdiff_t>(at + 27), img.begin() + static_cast<std::ptrdiff_t>(at + 32));
  DEF_PTR back = read_back(d.get(), img);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->events.size(), 2u);
  const USER_EVENT& e = back->events[0];
  EXPECT_EQ(e.letter, 'N');
  EXPECT_EQ(e.word, 0);
  for (int32_t i = 0; i < 5; ++i) EXPECT_EQ(e.words[i], 10 + i);
  EXPECT_EQ(e.arg.bytes, task_arg_default().bytes);
  EXPECT_STREQ(e.text, "First");
  EXPECT_EQ(back->events[1].letter, 'Y');
  EXPECT_EQ(back->events[1].word, 77);
  // Written back in the current form.
  EXPECT_EQ(image_of(back.get()).size(), img.size() + 5);
}

TEST(UserEvent, Version15CarriesOnlyItsName) {
  DEF_PTR d = task_with({event(10, "Old one"), event(20, "New one")});
  std::vector<uint8_t> img = image_of(d.get());
  const std::size_t at = event_at(img, "Old one", 6);
  // Tag 15, then the 31-byte name: the words, descriptor, kind and last word go.
  img[at] = 15;
  img.erase(img.begin() + static_cast<std::ptrdiff_t>(at + 1), img.begin() + static_cast<std::ptrdiff_t>(at + 32));
  DEF_PTR back = read_back(d.get(), img);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->events.size(), 2u);
  const USER_EVENT& e = back->events[0];
  for (int32_t w : e.words) EXPECT_EQ(w, 0);
  EXPECT_EQ(e.arg.bytes, task_arg_default().bytes);
  EXPECT_EQ(e.letter, 'N');
  EXPECT_EQ(e.word, 0);
  EXPECT_STREQ(e.text, "Old one");
  EXPECT_EQ(back->events[1].words[0], 20);
  EXPECT_STREQ(back->events[1].text, "New one");
  // The current form of it reads back the same.
  const std::vector<uint8_t> again = image_of(back.get());
  EXPECT_EQ(again.size(), img.size() + 31);
  DEF_PTR third = read_back(back.get(), again);
  ASSERT_TRUE(third);
  EXPECT_STREQ(third->events[0].text, "Old one");
  EXPECT_EQ(third->events[0].words[0], 0);
}

TEST(UserEvent, CutOlderEventsFail) {
  DEF_PTR d = task_with({event(10, "Old one")});
  std::vector<uint8_t> img = image_of(d.get());
  const std::size_t at = event_at(img, "Old one", 6);
  img[at] = 15;
  // Nothing after the tag but 10 bytes.
  img.resize(at + 11);
  bytes::put_le32(img.data(), static_cast<uint32_t>(img.size()));
  int32_t err = -1;
  DEF_PTR back(from_image(*d->rec, img, &err));
  EXPECT_FALSE(back);
  EXPECT_NE(err, TASK_IMG_OK);
}

}  // namespace
