#include "repository/task/task_header.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "repository/app/repos.h"
#include "repository/task/task_load.h"
#include "support/engine_ctx.h"

namespace {

// The header every new task gets, written out offset by offset; the cases
// below state only where they differ from it.
std::map<int32_t, char> base_words() {
  std::map<int32_t, char> w;
  for (int32_t at : {32, 36, 40, 44, 48, 52, 56, 60, 64, 68, 72, 76, 80, 84, 116, 336, 340}) w[at] = 'Y';
  for (int32_t at : {88, 92, 96, 100, 104, 108, 112, 144, 148, 412}) w[at] = 'N';
  return w;
}
std::map<int32_t, char> base_bytes() {
  return {{352, 'N'}, {353, 'M'}, {354, 'A'}, {355, 'A'}, {356, 'M'}, {357, 'R'}, {358, 'V'},
          {359, 'D'}, {360, 'B'}, {369, 'A'}, {370, 'P'}, {376, 'D'}, {400, 'O'}};
}

// Every byte of the header against the expected words and bytes; the rest 0.
void expect_header(const TASK_HDR& h, const std::map<int32_t, char>& words, const std::map<int32_t, char>& bytes,
                   const std::string& what) {
  uint8_t want[TASK_HDR_SIZE] = {};
  for (auto [at, c] : words) want[at] = static_cast<uint8_t>(c);
  for (auto [at, c] : bytes) want[at] = static_cast<uint8_t>(c);
  for (int32_t i = 0; i < TASK_HDR_SIZE; ++i) ASSERT_EQ(h.bytes[i], want[i]) << what << ": offset " << i;
}

struct Case {
  const char* what;
  TASK_HDR_ENV env;
  char kind;
  std::map<int32_t, char> words;  // changed 4-byte letters
  std::map<int32_t, char> bytes;  // changed single bytes
};

TEST(TaskHeaderTest, DefaultsByTreeSettingAndLanguage) {
  const Case cases[] = {
      {"top level, no setting", {1, 0, 0, 0, ' '}, 'O', {}, {}},
      {"top level, setting X", {1, 0, 0, 'X', ' '}, 'O', {}, {}},
      {"top level, setting N", {1, 0, 0, 'N', ' '}, 'O', {}, {{376, 'N'}}},
      {"second level, setting W", {2, 'R', 'Q', 'W', ' '}, 'O', {}, {{376, 'W'}}},
      {"under a kind-R task", {3, 'R', 'Q', 'N', ' '}, 'R', {{72, 'N'}}, {{376, 'W'}, {353, 'Q'}, {359, 'N'}}},
      {"under a kind-O task", {3, 'O', 'Z', 'N', ' '}, 'O', {}, {{376, 'W'}, {353, 'Z'}, {359, 'N'}}},
      {"J mode, setting P", {1, 0, 0, 'P', 'J'}, 'O', {}, {{376, 'P'}, {353, 'O'}, {359, 'N'}, {370, 'L'}}},
      {"J mode, setting D", {2, 0, 0, 'D', 'J'}, 'O', {}, {}},
      {"J mode, deep", {3, 'O', 'M', 'P', 'J'}, 'O', {}, {{376, 'W'}, {359, 'N'}}},
      {"other language, setting P", {1, 0, 0, 'P', 'E'}, 'O', {}, {{376, 'P'}}},
  };
  for (const Case& c : cases) {
    TASK_HDR h;
    std::memset(h.bytes, 0x5A, TASK_HDR_SIZE);  // nothing of an earlier header survives
    TASK_REC rec;
    EXPECT_EQ(task_header_default(&h, &rec, c.env), c.kind) << c.what;
    EXPECT_EQ(rec.image[TASK_REC::KIND_AT], static_cast<uint8_t>(c.kind)) << c.what;
    std::map<int32_t, char> words = base_words();
    std::map<int32_t, char> bytes = base_bytes();
    for (auto [at, ch] : c.words) words[at] = ch;
    for (auto [at, ch] : c.bytes) bytes[at] = ch;
    expect_header(h, words, bytes, c.what);
  }
}

// The loader's entry reads the context's task tree: the new task's level is
// the tree's depth, its parent the task of the level above.
TEST(TaskHeaderTest, LoaderEntryReadsTheTaskTree) {
  ENGINE_CTX tree;
  TASK_DEF levels[2];
  for (TASK_DEF& d : levels) {
    d.rec = new TASK_REC();
    d.hdr = new TASK_HDR();
  }
  levels[1].rec->image[TASK_REC::KIND_AT] = 'R';
  levels[1].hdr->bytes[353] = 'K';

  TASK_HDR h;
  TASK_REC rec;
  ASSERT_TRUE(tree.push(&levels[0], nullptr));  // the new task goes to level 1
  ASSERT_EQ(tree.depth(), 1);
  task_header_default_ctx(&tree.stack(), &h, &rec);
  EXPECT_EQ(rec.image[TASK_REC::KIND_AT], 'O');
  EXPECT_EQ(h.bytes[353], 'M');
  ASSERT_TRUE(tree.push(&levels[1], nullptr));  // a subtask under the kind-R task at level 1
  ASSERT_EQ(tree.depth(), 2);
  task_header_default_ctx(&tree.stack(), &h, &rec);
  EXPECT_EQ(rec.image[TASK_REC::KIND_AT], 'R');
  EXPECT_EQ(h.word(72), 'N');
  EXPECT_EQ(h.bytes[353], 'K');
  EXPECT_EQ(h.bytes[376], 'W');
  tree.clear();
}

}  // namespace
