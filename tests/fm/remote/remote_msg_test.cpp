// The message buffer: item encodings, growth, bounded reading and the
// definition block.
#include "fm/remote/remote_msg.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "base/core/byte_codec.h"
#include "fm/def/val_buf.h"
#include "support/fm_fields.h"

namespace {

struct ITEM_CASE {
  const char* what;
  std::function<void(REMOTE_MSG&)> put;
  int32_t size;
};

TEST(RemoteMsg, EachItemAddsItsSizeAndTheLengthWordFollows) {
  VAL_BUF five{};
  VAL_BUF::setup(&five, 5);
  const uint8_t raw[5] = {1, 2, 3, 4, 5};
  VAL_BUF::set_raw(&five, raw);
  VAL_BUF null_value{};
  VAL_BUF::setup(&null_value, 8);
  const uint8_t block[10] = {};
  const ITEM_CASE cases[] = {
      {"int32", [](REMOTE_MSG& m) { m.put_i32(-7); }, 4},
      {"int16", [](REMOTE_MSG& m) { m.put_i16(3); }, 2},
      {"byte", [](REMOTE_MSG& m) { m.put_byte('R'); }, 1},
      {"text AB", [](REMOTE_MSG& m) { m.put_text("AB"); }, 3},
      {"empty text", [](REMOTE_MSG& m) { m.put_text(""); }, 1},
      {"null text", [](REMOTE_MSG& m) { m.put_text(nullptr); }, 1},
      {"counted text", [](REMOTE_MSG& m) { m.put_ctext("abc"); }, 7},
      {"empty counted text", [](REMOTE_MSG& m) { m.put_ctext("", 0); }, 4},
      {"value of 5", [&](REMOTE_MSG& m) { m.put_value(five); }, 13},
      {"null value", [&](REMOTE_MSG& m) { m.put_value(null_value); }, 8},
      {"block of 10", [&](REMOTE_MSG& m) { m.put_block(block, 10); }, 10},
  };
  for (const ITEM_CASE& c : cases) {
    REMOTE_MSG m;
    m.start(13);
    c.put(m);
    EXPECT_EQ(m.length(), 6 + c.size) << c.what;
    EXPECT_EQ(m.position(), 6 + c.size) << c.what;
    EXPECT_EQ(m.opcode(), 13) << c.what;
  }
  // The value's bytes: size, null flag, data.
  REMOTE_MSG m;
  m.start(1);
  m.put_value(five);
  EXPECT_EQ(bytes::get_le32s(m.data() + 6), 5);
  EXPECT_EQ(bytes::get_le32s(m.data() + 10), 0);
  EXPECT_EQ(std::memcmp(m.data() + 14, raw, 5), 0);
  VAL_BUF::free(&five);
  VAL_BUF::free(&null_value);
}

TEST(RemoteMsg, KeepAliveIsSixBytes) {
  REMOTE_MSG m;
  m.start(47);
  EXPECT_EQ(m.length(), 6);
  EXPECT_EQ(bytes::get_le32s(m.data()), 6);
  EXPECT_EQ(bytes::get_le16s(m.data() + 4), 47);
  EXPECT_EQ(m.capacity(), REMOTE_MSG_STEP);
}

TEST(RemoteMsg, TheBufferGrowsInWholeStepsUntilTheItemFits) {
  struct {
    int32_t block;
    int32_t capacity;
  } cases[] = {{2042, 2048}, {2043, 4096}, {5000, 6144}, {6138, 6144}, {6139, 8192}};
  for (const auto& c : cases) {
    std::vector<uint8_t> bytes_in(static_cast<std::size_t>(c.block), 0x5A);
    REMOTE_MSG m;
    m.start(34);
    m.put_block(bytes_in.data(), c.block);
    EXPECT_EQ(m.capacity(), c.capacity) << c.block;
    EXPECT_EQ(m.length(), 6 + c.block);
    EXPECT_EQ(m.data()[6 + c.block - 1], 0x5A);
  }
}

// A reply built in the buffer: status then the items.
void reply(REMOTE_MSG& m, int16_t status) { m.start(status); }

TEST(RemoteMsg, ReadingStopsAtTheReplysEnd) {
  REMOTE_MSG m;
  reply(m, 0);
  m.put_i32(42);
  m.put_text("name");
  m.put_ctext("xy");
  ASSERT_TRUE(m.read_begin());
  EXPECT_EQ(m.status(), 0);
  EXPECT_EQ(m.get_i32(), 42);
  char small[3];
  m.get_text(small, sizeof small);
  EXPECT_STREQ(small, "na");  // room - 1 characters and the NUL
  EXPECT_EQ(m.get_ctext(), "xy");
  EXPECT_FALSE(m.failed());
  EXPECT_EQ(m.remaining(), 0);
  EXPECT_EQ(m.get_i32(), 0);
  EXPECT_TRUE(m.failed());
}

TEST(RemoteMsg, DamagedRepliesFailTheReader) {
  {  // a length word past the buffer
    REMOTE_MSG m;
    reply(m, 0);
    bytes::put_le32(m.data(), static_cast<uint32_t>(m.capacity() + 1));
    EXPECT_FALSE(m.read_begin());
  }
  {  // a length word shorter than the header
    REMOTE_MSG m;
    reply(m, 0);
    bytes::put_le32(m.data(), 5);
    EXPECT_FALSE(m.read_begin());
  }
  {  // a text without its NUL inside the reply
    REMOTE_MSG m;
    reply(m, 0);
    m.put_block("abc", 3);
    m.data()[9] = 'd';  // a byte after the reply is not read
    ASSERT_TRUE(m.read_begin());
    EXPECT_EQ(m.get_text(), "");
    EXPECT_TRUE(m.failed());
  }
  {  // a counted text longer than the reply, and a negative one
    for (int32_t n : {1000, -1}) {
      REMOTE_MSG m;
      reply(m, 0);
      m.put_i32(n);
      m.put_block("abcd", 4);
      ASSERT_TRUE(m.read_begin());
      EXPECT_EQ(m.get_ctext(), "");
      EXPECT_TRUE(m.failed()) << n;
    }
  }
  {  // a value whose size passes the reply
    REMOTE_MSG m;
    reply(m, 0);
    m.put_i32(64);
    m.put_i32(0);
    m.put_block("ab", 2);
    ASSERT_TRUE(m.read_begin());
    VAL_BUF v{};
    m.get_value(&v);
    EXPECT_TRUE(m.failed());
    EXPECT_EQ(v.size, 0u);
    VAL_BUF::free(&v);
  }
  {  // a null value: its size is bounded by the reply, its null word is 0 or 1
    struct CASE {
      int32_t size, null_word;
      bool ok;
    };
    for (const CASE& c : {CASE{8, 1, true}, CASE{0x7FFFFFF0, 1, false}, CASE{4, 7, false}, CASE{-4, 1, false}}) {
      REMOTE_MSG m;
      reply(m, 0);
      m.put_i32(c.size);
      m.put_i32(c.null_word);
      ASSERT_TRUE(m.read_begin());
      VAL_BUF v{};
      m.get_value(&v);
      EXPECT_EQ(m.failed(), !c.ok) << c.size << " " << c.null_word;
      EXPECT_EQ(v.size, c.ok ? static_cast<uint32_t>(c.size) : 0u) << c.size;
      if (c.ok) {
        EXPECT_NE(v.is_null, 0);
      }
      VAL_BUF::free(&v);
    }
  }
}

TEST(RemoteMsg, SavedRequestComesBackWhole) {
  REMOTE_MSG m;
  m.start(44);
  m.put_i32(3);
  m.put_text("abc");
  const std::vector<uint8_t> saved = m.save();
  m.start(1);
  m.put_block(std::vector<uint8_t>(3000).data(), 3000);
  m.restore(saved);
  EXPECT_EQ(m.length(), 6 + 4 + 4);
  EXPECT_EQ(m.opcode(), 44);
  EXPECT_EQ(std::memcmp(m.data(), saved.data(), saved.size()), 0);
}

class RemoteDef : public ::testing::Test {
 protected:
  FM_MODEL_DEFAULTS defaults_;
};

TEST_F(RemoteDef, DefinitionBlockRoundTrips) {
  TEST_DSRC src(2, 1, 2, 0, 6);
  DSRC_DEF& d = src.d;
  d.number = 9;
  d.dbms = 3;
  d.rec_len = 14;
  src.set_text(DSRC_TEXT_NAME, "Orders");
  src.set_text(DSRC_TEXT_PHYS, "orders_tbl");
  src.set_text(DSRC_TEXT_DATABASE, "SALES");
  fld_def_free(&d.fields[0]);
  fld_make(&d.fields[0], FLD_SPEC{'N', 4, 4, 9, 0});
  fld_def_set_name(&d.fields[0], "ID");
  fld_def_free(&d.fields[1]);
  fld_make(&d.fields[1], FLD_SPEC{'A', 1, 10});
  fld_def_set_name(&d.fields[1], "NAME");
  d.keys[0].number = 1;
  d.keys[0].seg_count = 2;
  d.segs[0].field = 0;
  d.segs[1].field = 1;
  d.segs[1].flags = SEG_DESCENDING;
  std::memcpy(d.names, "KEYONE", 6);

  REMOTE_MSG m;
  m.start(0);
  dsrc_def_send(m, &d);
  EXPECT_EQ(m.length(), 6 + 200 + dsrc_def_texts_size(&d) + 2 * 144 + 36 + 2 * 12 + 6);
  m.put_text("after");
  ASSERT_TRUE(m.read_begin());
  DSRC_DEF got{};
  ASSERT_TRUE(dsrc_def_receive(m, &got));
  EXPECT_EQ(m.get_text(), "after");
  EXPECT_EQ(got.number, 9u);
  EXPECT_EQ(got.dbms, 3);
  EXPECT_EQ(got.rec_len, 14);
  char buf[513];
  int32_t len = 0;
  EXPECT_STREQ(dsrc_def_text_cbuf(buf, &got, 0, DSRC_TEXT_PHYS, &len), "orders_tbl");
  EXPECT_STREQ(dsrc_def_text_cbuf(buf, &got, 0, DSRC_TEXT_DATABASE, &len), "SALES");
  ASSERT_EQ(got.field_count, 2);
  EXPECT_STREQ(fld_def_name(&got.fields[0]), "ID");
  EXPECT_EQ(got.fields[0].attribute, 'N');
  EXPECT_EQ(got.fields[0].length, 4);
  EXPECT_EQ(got.fields[0].whole, 9);
  EXPECT_STREQ(fld_def_name(&got.fields[1]), "NAME");
  EXPECT_EQ(got.fields[1].length, 10);
  EXPECT_NE(got.fields[1].props, nullptr);
  ASSERT_EQ(got.key_count, 1);
  EXPECT_EQ(got.keys[0].seg_count, 2);
  ASSERT_EQ(got.seg_count, 2);
  EXPECT_EQ(got.segs[1].field, 1);
  EXPECT_EQ(got.segs[1].flags, SEG_DESCENDING);
  EXPECT_EQ(std::memcmp(got.names, "KEYONE", 6), 0);
  dsrc_def_free(&got, 0);
}

TEST_F(RemoteDef, ATruncatedBlockMakesNothing) {
  TEST_DSRC src(3, 0, 0, 0, 0);
  src.set_text(DSRC_TEXT_NAME, "T");
  REMOTE_MSG m;
  m.start(0);
  dsrc_def_send(m, &src.d);
  // The reply ends inside the field records.
  bytes::put_le32(m.data(), static_cast<uint32_t>(m.length() - 100));
  ASSERT_TRUE(m.read_begin());
  DSRC_DEF got{};
  EXPECT_FALSE(dsrc_def_receive(m, &got));
  EXPECT_EQ(got.fields, nullptr);
  EXPECT_EQ(got.texts, nullptr);
  EXPECT_TRUE(m.failed());
}

TEST_F(RemoteDef, TextLengthsThatWrapIn32BitsAreRefused) {
  // 0x7FFFFFFF + 0x7FFFFFFF + 2 is 0 in 32 bits.
  TEST_DSRC src(1, 0, 0, 0, 0);
  REMOTE_MSG m;
  m.start(0);
  dsrc_def_send(m, &src.d);
  uint8_t* image = m.data() + 6;
  bytes::put_le32(image + 4, 0x7FFFFFFF);   // physical name
  bytes::put_le32(image + 8, 0x7FFFFFFF);   // public name
  bytes::put_le32(image + 16, 2);           // options
  ASSERT_TRUE(m.read_begin());
  DSRC_DEF got{};
  EXPECT_FALSE(dsrc_def_receive(m, &got));
  EXPECT_EQ(got.texts, nullptr);
  EXPECT_EQ(got.fields, nullptr);
  EXPECT_EQ(dsrc_def_texts_size(&got), 0);
}

TEST_F(RemoteDef, AHugeCountIsRefusedBeforeAnyAllocation) {
  TEST_DSRC src(1, 0, 0, 0, 0);
  REMOTE_MSG m;
  m.start(0);
  dsrc_def_send(m, &src.d);
  bytes::put_le32(m.data() + 6 + 56, 0x7FFFFFFF);  // field count
  ASSERT_TRUE(m.read_begin());
  DSRC_DEF got{};
  EXPECT_FALSE(dsrc_def_receive(m, &got));
  EXPECT_EQ(got.fields, nullptr);
}

}  // namespace
