// A one-record view's saved image against the records its fetch reads:
// kept at close, dropped when the gateway marks a record changed, never
// copied over the record read.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/core/byte_codec.h"
#include "fm/ctx/datafile.h"
#include "fm/ctx/fm_cycle.h"
#include "support/fm_ctx_fixture.h"

namespace {

class SavedImage : public FM_CTX_FIXTURE {
 protected:
  void SetUp() override {
    FM_CTX_FIXTURE::SetUp();
    ASSERT_EQ(fm_datafile_open(*ctx, &t.ofr, nullptr, 'W', 'W', 'N'), 0);
    rec_view_init(&rec, &t.ofr, 2, fields, 255, &position, 20);
    values.assign(static_cast<std::size_t>(rec.values_len), 0);
    rec.values = values.data();
    rec.options.set_flag(OPT_ONE_RECORD);
    rec.fetch_mode = 1;
    ASSERT_EQ(ctx->fm_exec('p', &rec, 1), 0);
    ASSERT_EQ(ctx->fm_exec('b', &rec, 1), 0);
    cur = fm_cursor_of(*ctx, &rec);
    ASSERT_NE(cur, nullptr);
    for (int id : {1, 2, 3}) gw->rows.push_back(row(id, "name" + std::to_string(id)));
  }
  void TearDown() override {
    ctx->fm_exec('e', &rec, 1);
    ctx->fm_exec('r', &rec, 1);
    fm_datafile_close(*ctx, &t.ofr);
    rec_layout_free(&rec);
    VAL_BUF::free(&position);
    VAL_BUF::free(&rec.start_position);
    for (VAL_BUF& v : rec.lock_positions) VAL_BUF::free(&v);
    // The context ends while the record cycle that holds its state is in.
    FM_CTX_FIXTURE::TearDown();
  }
  // The stored record of (id, name): a 4-byte integer, then the text.
  std::vector<uint8_t> row(int id, const std::string& name) const {
    std::vector<uint8_t> r(static_cast<std::size_t>(cur->rec_len), ' ');
    bytes::put_le32(r.data() + cur->field_ofs[0].offset, static_cast<uint32_t>(id));
    std::memcpy(r.data() + cur->field_ofs[1].offset, name.data(), name.size());
    return r;
  }
  std::vector<uint8_t> image() const {
    if (!rec.saved_image) return {};
    return std::vector<uint8_t>(rec.saved_image, rec.saved_image + cur->rec_len);
  }
  std::string name() const {
    std::string s(reinterpret_cast<const char*>(values.data()) + rec.slots[1].offset, 10);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  }
  // Opens, reads one record and closes; the fetch's status.
  int32_t read_one() {
    EXPECT_EQ(ctx->fm_exec('o', &rec, 1), 0);
    const int32_t st = ctx->fm_exec('F', &rec, 1);
    EXPECT_EQ(ctx->fm_exec('c', &rec, 1), 0);
    return st;
  }

  FM_TEST_TABLE t;
  FM_OPREC rec{};
  int32_t fields[2] = {0, 1};
  VAL_BUF position{};
  std::vector<uint8_t> values;
  FM_CURSOR* cur = nullptr;
};

TEST_F(SavedImage, ChangedRecordKeepsItsValuesAndDropsTheImage) {
  // Each open starts the test gateway's rows again: the first read keeps
  // the image of row 1.
  ASSERT_EQ(read_one(), 0);
  EXPECT_EQ(name(), "name1");
  EXPECT_EQ(image(), row(1, "name1"));
  // The gateway marks row 1 changed on the next read (its values differ
  // now): the new values stand and the old image is gone before the close
  // keeps the new one.
  gw->rows[0] = row(1, "renamed");
  gw->changed_rows = {1};
  ASSERT_EQ(ctx->fm_exec('o', &rec, 1), 0);
  ASSERT_EQ(ctx->fm_exec('F', &rec, 1), 0);
  EXPECT_TRUE(rec.options.is_flag_set(OPT_CHANGED));
  EXPECT_EQ(name(), "renamed");
  EXPECT_EQ(rec.saved_image, nullptr);
  ASSERT_EQ(ctx->fm_exec('c', &rec, 1), 0);
  EXPECT_EQ(image(), row(1, "renamed"));
  // An unchanged record is read as it is; the image follows at close.
  gw->changed_rows.clear();
  gw->rows[0] = row(1, "again");
  ASSERT_EQ(ctx->fm_exec('o', &rec, 1), 0);
  ASSERT_EQ(ctx->fm_exec('F', &rec, 1), 0);
  EXPECT_FALSE(rec.options.is_flag_set(OPT_CHANGED));
  EXPECT_EQ(name(), "again");
  EXPECT_EQ(image(), row(1, "renamed"));
  ASSERT_EQ(ctx->fm_exec('c', &rec, 1), 0);
  EXPECT_EQ(image(), row(1, "again"));
}

}  // namespace
