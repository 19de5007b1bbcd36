// BLOB buffers and the Buf functions through the interpreter.
#include <cstring>

#include "builtins/buf/buf_blob.h"
#include "builtins/state.h"
#include "builtins/vec/vector_val.h"
#include "repository/task/task_def.h"
#include "rt/ops/op_loop.h"
#include "rt/run/gctx.h"
#include "support/builtins_rig_fixture.h"

namespace {

enum : uint16_t { SET_ALPHA = 426, SET_NUM = 427, SET_LOG = 428, SET_DATE = 429, SET_TIME = 430, SET_BLOB = 431,
                  SET_VECTOR = 432, GET_ALPHA = 433, GET_NUM = 434, GET_LOG = 435, GET_DATE = 436, GET_TIME = 437,
                  GET_BLOB = 438, GET_VECTOR = 439, SET_BIT = 440, GET_BIT = 441, BLOB_SIZE = 442, CNV = 443,
                  SET_VARIANT = 455, GET_VARIANT = 456 };

class Buf : public BuiltinsRigTest {
 protected:
  void SetUp() override {
    rt.task(1).vars = {EXP_RIG_VAR::null_of('O'), EXP_RIG_VAR::null_of('O')};
  }
  // The change processing's state of the tasks written.
  void TearDown() override {
    for (auto& task : rt.chain) op_state_release(task->rt);
    BuiltinsRigTest::TearDown();
  }
  BLOB_TYPE& var() { return rt.task(1).vars[0].blob; }
  XCODE v() { return x_var_ref(0, 1); }
  std::string data() {
    std::string out(static_cast<std::size_t>(buf_data_size(&var())), '\0');
    buf_data_copy_out(&var(), out.data(), static_cast<int64_t>(out.size()));
    return out;
  }
  bool set_num(int pos, const char* n, int type, int size) {
    return logical(x_call(SET_NUM, {v(), x_int(pos), x_dec(n), x_int(type), x_int(size)}));
  }
};

TEST_F(Buf, NumbersInBothByteOrders) {
  ASSERT_TRUE(set_num(1, "258", 1, 2));
  EXPECT_TRUE(buf_is_buffer(&var()));
  EXPECT_EQ(data(), std::string("\x02\x01", 2));
  EXPECT_EQ(rt.task(1).vars[0].is_null, 0);
  EXPECT_TRUE(logical(x_call(CNV, {x_text("Low"), x_int(0)})));
  ASSERT_TRUE(set_num(1, "258", 1, 2));
  EXPECT_EQ(data(), std::string("\x01\x02", 2));
  EXPECT_EQ(integer(x_call(GET_NUM, {v(), x_int(1), x_int(1), x_int(2)})), 258);
  EXPECT_TRUE(logical(x_call(CNV, {x_text(""), x_int(1)})));  // the empty name is Low-Hi
  const struct {
    const char* n;
    int type, size;
    const char* back;
  } cases[] = {{"-5", 1, 4, "-5"}, {"70000", 1, 4, "70000"}, {"200", 2, 1, "200"}, {"65535", 2, 2, "65535"},
               {"1.5", 3, 4, "1.5"}, {"-1234.25", 3, 8, "-1234.25"}};
  for (const auto& c : cases) {
    ASSERT_TRUE(set_num(3, c.n, c.type, c.size)) << c.n;
    const EXP_RESULT r = run(x_call(GET_NUM, {v(), x_int(3), x_int(c.type), x_int(c.size)}), 'N');
    EXPECT_EQ(r.is_null, 0) << c.n;
    EXPECT_TRUE(same(r.num, num_dec(c.back))) << c.n << " " << num_hexs(r.num);
  }
  // Sizes the storage does not take, and bad arguments.
  EXPECT_FALSE(set_num(1, "1", 1, 3));
  EXPECT_FALSE(set_num(1, "1", 3, 2));
  EXPECT_FALSE(set_num(0, "1", 1, 2));
  EXPECT_FALSE(set_num(1, "1", 12, 2));
}

// Appends grow the buffer geometrically: few moves of its bytes, and the
// size seen stays the bytes written.
TEST_F(Buf, AppendsMoveTheBufferRarelyAndKeepItsExactSize) {
  constexpr int kWrites = 6000;
  int moves = 0;
  const unsigned char* last = nullptr;
  for (int i = 0; i < kWrites; ++i) {
    ASSERT_TRUE(set_num(1 + 4 * i, "7", 1, 4)) << i;
    if (var().data != last) ++moves;
    last = var().data;
  }
  EXPECT_LT(moves, 30);
  EXPECT_EQ(integer(x_call(BLOB_SIZE, {x_var(0, 1)})), 4 * kWrites);
  EXPECT_EQ(buf_data_size(&var()), 4 * kWrites);
  EXPECT_EQ(integer(x_call(GET_NUM, {v(), x_int(4 * kWrites - 3), x_int(1), x_int(4)})), 7);
  EXPECT_EQ(integer(x_call(GET_NUM, {v(), x_int(4 * kWrites + 1), x_int(1), x_int(4)})), 0);
}

// The types without a storage form (6 to 9) reserve space of a number's
// size, not of any size.
TEST_F(Buf, NumberSpaceIsBounded) {
  ASSERT_TRUE(set_num(1, "1", 1, 4));
  for (int type = 6; type <= 9; ++type) {
    EXPECT_TRUE(set_num(1, "1", type, 8)) << type;
    EXPECT_FALSE(set_num(1, "1", type, 1500000000)) << type;
    EXPECT_FALSE(set_num(1, "1", type, 256)) << type;
    EXPECT_TRUE(run(x_call(GET_NUM, {v(), x_int(1), x_int(type), x_int(1500000000)}), 'N').is_null ||
                integer(x_call(GET_NUM, {v(), x_int(1), x_int(type), x_int(1500000000)})) == 0)
        << type;
  }
  EXPECT_EQ(buf_data_size(&var()), 8);
}

TEST_F(Buf, BitsCountFromTheHighBit) {
  ASSERT_TRUE(logical(x_call(SET_BIT, {v(), x_int(1), x_int(1), x_bool(true)})));
  EXPECT_EQ(data(), std::string("\x80", 1));
  ASSERT_TRUE(logical(x_call(SET_BIT, {v(), x_int(3), x_int(8), x_bool(true)})));
  EXPECT_EQ(data(), std::string("\x80\x00\x01", 3));
  ASSERT_TRUE(logical(x_call(SET_BIT, {v(), x_int(1), x_int(1), x_bool(false)})));
  EXPECT_EQ(data()[0], 0);
  EXPECT_FALSE(logical(x_call(SET_BIT, {v(), x_int(1), x_int(9), x_bool(true)})));
  EXPECT_TRUE(logical(x_call(GET_BIT, {v(), x_int(3), x_int(8)})));
  EXPECT_FALSE(logical(x_call(GET_BIT, {v(), x_int(3), x_int(7)})));
  const EXP_RESULT past = run(x_call(GET_BIT, {v(), x_int(4), x_int(1)}), 'B');
  EXPECT_EQ(past.is_null, 1);
}

TEST_F(Buf, AlphaForms) {
  ASSERT_TRUE(logical(x_call(SET_ALPHA, {v(), x_int(1), x_text("abc"), x_int(1), x_int(5), x_bool(false)})));
  EXPECT_EQ(data(), "abc  ");
  ASSERT_TRUE(logical(x_call(SET_ALPHA, {v(), x_int(6), x_text("xy"), x_int(2), x_int(4), x_bool(false)})));
  EXPECT_EQ(data().substr(5), std::string("\x04xy  ", 5));
  ASSERT_TRUE(logical(x_call(SET_ALPHA, {v(), x_int(11), x_text("zz"), x_int(3), x_int(3), x_bool(false)})));
  EXPECT_EQ(text(x_call(GET_ALPHA, {v(), x_int(1), x_int(1), x_int(5), x_bool(false)})), "abc  ");
  EXPECT_EQ(text(x_call(GET_ALPHA, {v(), x_int(6), x_int(2), x_int(4), x_bool(false)})), "xy  ");
  EXPECT_EQ(text(x_call(GET_ALPHA, {v(), x_int(11), x_int(3), x_int(3), x_bool(false)})), "zz ");
  EXPECT_FALSE(logical(x_call(SET_ALPHA, {v(), x_int(1), x_text("a"), x_int(2), x_int(256), x_bool(false)})));
  EXPECT_FALSE(logical(x_call(SET_ALPHA, {v(), x_int(1), x_text("a"), x_int(4), x_int(5), x_bool(false)})));
  // Past the end of the data area the reader sees zeros, never other memory.
  const std::string tail = text(x_call(GET_ALPHA, {v(), x_int(13), x_int(1), x_int(40), x_bool(false)}));
  EXPECT_EQ(tail.size(), 40u);
  // UTF-16 under a code page.
  EXPECT_TRUE(logical(x_call(CNV, {x_text("Code Page"), x_int(65001)})));
  EXPECT_TRUE(logical(x_call(CNV, {x_text("enc"), x_int(3)})));
  ASSERT_TRUE(logical(x_call(SET_ALPHA, {v(), x_int(20), x_text("hi"), x_int(1), x_int(2), x_bool(false)})));
  EXPECT_EQ(data().substr(19, 4), std::string("h\0i\0", 4));
  EXPECT_EQ(text(x_call(GET_ALPHA, {v(), x_int(20), x_int(1), x_int(2), x_bool(false)})), "hi");
  EXPECT_FALSE(logical(x_call(CNV, {x_text("X"), x_int(1)})));
}

TEST_F(Buf, LogicalsDatesAndTimes) {
  ASSERT_TRUE(logical(x_call(SET_LOG, {v(), x_int(1), x_bool(true), x_int(1)})));
  EXPECT_TRUE(logical(x_call(GET_LOG, {v(), x_int(1), x_int(1)})));
  ASSERT_TRUE(logical(x_call(SET_DATE, {v(), x_int(2), x_date(733466), x_int(1)})));
  EXPECT_EQ(integer(x_call(GET_DATE, {v(), x_int(2), x_int(1)})), 733466);
  ASSERT_TRUE(logical(x_call(SET_DATE, {v(), x_int(2), x_date(733466), x_int(2)})));
  EXPECT_EQ(integer(x_call(GET_DATE, {v(), x_int(2), x_int(2)})), 733466);
  ASSERT_TRUE(logical(x_call(SET_TIME, {v(), x_int(6), x_time(3723), x_int(1)})));
  EXPECT_EQ(integer(x_call(GET_TIME, {v(), x_int(6), x_int(1)})), 3723);
  EXPECT_EQ(data().size(), 9u);
  EXPECT_FALSE(logical(x_call(SET_TIME, {v(), x_int(6), x_time(3723), x_int(3)})));
}

TEST_F(Buf, BlobsWithAndWithoutPrefix) {
  BLOB_TYPE& src = rt.task(1).vars[1].blob;
  src.length = 3;
  blob_alloc_data(&src);
  std::memcpy(src.data, "xyz", 3);
  rt.task(1).vars[1].is_null = 0;
  ASSERT_TRUE(logical(x_call(SET_BLOB, {v(), x_int(1), x_var(0, 2), x_int(1), x_bool(false)})));
  EXPECT_EQ(data(), std::string("\x07\0\0\0xyz", 7));
  EXPECT_EQ(run(x_call(GET_BLOB, {v(), x_int(1), x_int(1), x_int(2), x_bool(false)}), 'O').blob, "xy");
  EXPECT_EQ(run(x_call(GET_BLOB, {v(), x_int(1), x_int(1), x_int(99), x_bool(false)}), 'O').blob, "xyz");
  EXPECT_EQ(run(x_call(GET_BLOB, {v(), x_int(5), x_int(2), x_int(2), x_bool(false)}), 'O').blob, "xy");
  // A size past the end takes only the bytes there.
  EXPECT_EQ(run(x_call(GET_BLOB, {v(), x_int(5), x_int(2), x_int(50), x_bool(false)}), 'O').blob, "xyz");
  EXPECT_EQ(integer(x_call(BLOB_SIZE, {x_var(0, 1)})), 7);
  EXPECT_EQ(integer(x_call(BLOB_SIZE, {x_var(0, 2)})), 3);
  EXPECT_EQ(integer(x_call(BLOB_SIZE, {x_text("abcd")})), 0);  // not a BLOB
  EXPECT_EQ(integer(x_call(BLOB_SIZE, {x_int(5)})), 0);
}

TEST_F(Buf, ReferencesLiveBesideTheBytes) {
  ASSERT_TRUE(logical(x_call(SET_ALPHA, {v(), x_int(1), x_text("ref"), x_int(3), x_int(3), x_bool(true)})));
  EXPECT_EQ(buf_ref_count(&var()), 1u);
  EXPECT_EQ(data(), std::string(4, '\0'));  // the slot holds no address
  ASSERT_TRUE(logical(x_call(SET_NUM, {v(), x_int(5), x_int(9), x_int(1), x_int(1)})));
  EXPECT_EQ(integer(x_call(BLOB_SIZE, {x_var(0, 1)})), 5);
  EXPECT_EQ(text(x_call(GET_ALPHA, {v(), x_int(1), x_int(3), x_int(3), x_bool(true)})), "ref");
  // A copy of the BLOB owns a copy of the block.
  BLOB_TYPE copy;
  blob_copy(&copy, &var(), 0);
  ASSERT_NE(buf_ref_block(&copy, 0), nullptr);
  EXPECT_EQ(std::string(buf_ref_block(&copy, 0)->begin(), buf_ref_block(&copy, 0)->end()), std::string("ref\0", 4));
  // A write by value over the slot releases the block and the entry.
  ASSERT_TRUE(set_num(2, "1", 1, 1));
  EXPECT_EQ(buf_ref_count(&var()), 0u);
  EXPECT_EQ(buf_ref_block(&var(), 0), nullptr);
  EXPECT_EQ(run(x_call(GET_ALPHA, {v(), x_int(1), x_int(3), x_int(3), x_bool(true)}), 'A').is_null, 1);
  ASSERT_NE(buf_ref_block(&copy, 0), nullptr);
  blob_free_data(&copy, 1);
  // Tasks of kind R never store or read by reference: the kind of the
  // context's current task (its record, owned by the definition).
  TASK_DEF& task = rt.current().def;
  ASSERT_EQ(rt.context().tree.cur.task, &task);
  task.rec = new TASK_REC();
  for (const char kind : {'O', 'B', 'R'}) {
    SCOPED_TRACE(kind);
    task.rec->image[TASK_REC::KIND_AT] = static_cast<uint8_t>(kind);
    EXPECT_EQ(logical(x_call(SET_BLOB, {v(), x_int(1), x_text("q"), x_int(2), x_bool(true)})), kind != 'R');
  }
}

TEST_F(Buf, ForgedReferenceEntriesAreNeverFollowed) {
  ASSERT_TRUE(set_num(1, "0", 1, 4));
  // A header entry that names a slot, with an address-looking value in it:
  // nothing backs it, so reads by reference fail.
  std::string bytes(reinterpret_cast<const char*>(var().data), var().length);
  std::string forged = bytes.substr(0, 8) + std::string("\x01\0\0\0\0\0\0\0\x10\0\0\0", 12) + "\xEF\xBE\xAD\xDE";
  blob_free_data(&var(), 0);
  var().length = static_cast<uint32_t>(forged.size());
  blob_alloc_data(&var());
  std::memcpy(var().data, forged.data(), forged.size());
  ASSERT_TRUE(buf_is_buffer(&var()));
  EXPECT_EQ(run(x_call(GET_ALPHA, {v(), x_int(1), x_int(1), x_int(16), x_bool(true)}), 'A').is_null, 1);
  // A count that passes the data is not a buffer.
  var().data[8] = 0xFF;
  EXPECT_FALSE(buf_is_buffer(&var()));
  EXPECT_EQ(run(x_call(GET_NUM, {v(), x_int(1), x_int(1), x_int(4)}), 'N').is_null, 1);
}

TEST_F(Buf, VectorsInAndOut) {
  // Three numeric cells written as 2-byte integers, read back as a vector.
  VECTOR_VAL vec;
  const int32_t size = 20;
  vec.build(1, "N", &size, nullptr, false, true, false);
  for (int i = 1; i <= 3; ++i) {
    NUM_TYPE n = num_int(i * 100);
    vec.set_cell(static_cast<uint32_t>(i), n.b, nullptr);
  }
  EXP_RIG_VAR holder = EXP_RIG_VAR::null_of('O');
  rt.task(1).vars[1] = holder;
  vec.to_blob(&rt.task(1).vars[1].blob);
  rt.task(1).vars[1].is_null = 0;
  ASSERT_TRUE(logical(x_call(SET_VECTOR, {v(), x_int(1), x_var(0, 2), x_int(1), x_int(2), x_bool(false)})));
  EXPECT_EQ(data(), std::string("\x64\x00\xC8\x00\x2C\x01", 6));
  const EXP_RESULT r = run(x_call(GET_VECTOR, {v(), x_int(1), x_int(2), x_int(3), x_bool(false), x_int(1), x_int(2)}), 'O');
  ASSERT_EQ(r.is_null, 0);
  BLOB_TYPE out;
  out.length = static_cast<uint32_t>(r.blob.size());
  blob_alloc_data(&out);
  std::memcpy(out.data, r.blob.data(), r.blob.size());
  VECTOR_VAL back;
  ASSERT_TRUE(back.from_blob(&out));
  ASSERT_EQ(back.cell_count(), 3u);
  for (uint32_t i = 1; i <= 3; ++i) {
    NUM_TYPE n;
    std::memcpy(n.b, back.cell_ptr(i), NUM_SIZE);
    EXPECT_TRUE(same(n, num_int(static_cast<int32_t>(i) * 100))) << i;
  }
  blob_free_data(&out, 1);
  // More cells than bytes: a null result.
  EXPECT_EQ(run(x_call(GET_VECTOR, {v(), x_int(1), x_int(2), x_int(100000), x_bool(false), x_int(1), x_int(2)}), 'O').is_null, 1);
  // Not a vector: the store fails.
  EXPECT_FALSE(logical(x_call(SET_VECTOR, {v(), x_int(1), x_text("plain"), x_int(1), x_int(2), x_bool(false)})));
  EXPECT_FALSE(logical(x_call(SET_VARIANT, {v(), x_int(1), x_var(0, 2), x_bool(false)})));
}

// A variable holding a variant reference to entry `index` of the list.
void variant_ref_var(EXP_RIG_VAR& var, int32_t index) {
  var = EXP_RIG_VAR::null_of('O');
  var.is_null = 0;
  var.blob.kind = BLOB_KIND_REF2;
  var.blob.key2 = static_cast<uint32_t>(index);
}

TEST_F(Buf, PlainVariantsRoundTripThroughTheBuffer) {
  // A 4-byte integer VARIANT (type 3, value 258) written as raw bytes.
  ASSERT_TRUE(set_num(1, "3", 1, 2));
  ASSERT_TRUE(set_num(9, "258", 1, 4));
  ASSERT_TRUE(set_num(13, "0", 1, 4));
  EXPECT_EQ(run(x_call(GET_VARIANT, {v(), x_int(1), x_bool(false)}), 'O').is_null, 0);
  COM_VALUE got;
  ASSERT_TRUE(com_value_get(ctx, 1, &got));
  EXPECT_EQ(got.type(), 3);
  EXPECT_EQ(bytes::get_le32(got.variant + 8), 258u);
  // Stored into the second buffer from that reference, by value and by ref.
  variant_ref_var(rt.task(1).vars[1], 1);
  rt.task(1).vars.push_back(EXP_RIG_VAR::null_of('O'));
  const XCODE v3 = x_var_ref(0, 3);
  ASSERT_TRUE(logical(x_call(SET_VARIANT, {v3, x_int(1), x_var(0, 2), x_bool(false)})));
  BLOB_TYPE& third = rt.task(1).vars[2].blob;
  ASSERT_EQ(buf_data_size(&third), VARIANT_SIZE);
  EXPECT_EQ(std::memcmp(third.data + buf_header_size(&third), got.variant, VARIANT_SIZE), 0);
  ASSERT_TRUE(logical(x_call(SET_VARIANT, {v3, x_int(17), x_var(0, 2), x_bool(true)})));
  ASSERT_NE(buf_ref_block(&third, 16), nullptr);
  EXPECT_EQ(buf_ref_block(&third, 16)->size(), static_cast<std::size_t>(VARIANT_SIZE));
  EXPECT_EQ(run(x_call(GET_VARIANT, {v3, x_int(17), x_bool(true)}), 'O').is_null, 0);
  // The same value read again reuses its entry of the list.
  ASSERT_TRUE(com_value_get(ctx, 1, &got));
  EXPECT_EQ(bytes::get_le32(got.variant + 8), 258u);
  EXPECT_FALSE(com_value_get(ctx, 2, &got));
}

// On the automation layer's table of the context, which starts empty.
TEST_F(Buf, ReadingVariantsInALoopDoesNotGrowTheList) {
  ASSERT_TRUE(set_num(1, "3", 1, 2));
  ASSERT_TRUE(set_num(13, "0", 1, 4));
  // Two values read in turn, many times: two entries, whatever the count.
  for (int i = 0; i < 300; ++i) {
    ASSERT_TRUE(set_num(9, i % 2 ? "7" : "9", 1, 4));
    ASSERT_EQ(run(x_call(GET_VARIANT, {v(), x_int(1), x_bool(false)}), 'O').is_null, 0);
  }
  COM_VALUE got;
  ASSERT_TRUE(com_value_get(ctx, 1, &got));
  EXPECT_EQ(bytes::get_le32(got.variant + 8), 9u);
  ASSERT_TRUE(com_value_get(ctx, 2, &got));
  EXPECT_EQ(bytes::get_le32(got.variant + 8), 7u);
  EXPECT_FALSE(com_value_get(ctx, 3, &got));
  // A text differs from another by its characters only.
  COM_VALUE a;
  a.variant[0] = VT_BSTR;
  a.text = u"ab";
  COM_VALUE b = a;
  b.text = u"ac";
  const int32_t ia = com_value_add(ctx, a);
  EXPECT_EQ(ia, 3);
  EXPECT_EQ(com_value_add(ctx, b), 4);
  EXPECT_EQ(com_value_add(ctx, a), ia);
}

TEST_F(Buf, TextVariantsKeepTheirCharactersBesideTheBytes) {
  COM_VALUE text;
  text.variant[0] = VT_BSTR;
  text.text = u"h\u00e9llo";
  const int32_t index = com_value_add(ctx, text);
  ASSERT_EQ(index, 1);
  variant_ref_var(rt.task(1).vars[1], index);
  ASSERT_TRUE(logical(x_call(SET_VARIANT, {v(), x_int(1), x_var(0, 2), x_bool(false)})));
  // The value bytes hold no address; the characters are a referenced block.
  EXPECT_EQ(data(), std::string("\x08", 1) + std::string(15, '\0'));
  ASSERT_NE(buf_ref_block(&var(), 8), nullptr);
  EXPECT_EQ(run(x_call(GET_VARIANT, {v(), x_int(1), x_bool(false)}), 'O').is_null, 0);
  COM_VALUE back;
  ASSERT_TRUE(com_value_get(ctx, 1, &back));
  EXPECT_FALSE(com_value_get(ctx, 2, &back));
  EXPECT_EQ(back.type(), VT_BSTR);
  EXPECT_EQ(back.text, u"h\u00e9llo");
  // A text by ref has nowhere to keep its characters.
  EXPECT_FALSE(logical(x_call(SET_VARIANT, {v(), x_int(1), x_var(0, 2), x_bool(true)})));
  // Overwriting the value drops the characters: the text cannot be read.
  ASSERT_TRUE(set_num(9, "0", 1, 4));
  const EXP_RESULT r = run(x_call(GET_VARIANT, {v(), x_int(1), x_bool(false)}), 'O');
  EXPECT_EQ(r.is_null, 1);
  EXPECT_EQ(r.null_count, 1);
}

TEST_F(Buf, ObjectVariantsAndBadReferencesFail) {
  struct CASE {
    const char* type;
    bool plain;
  };
  const CASE cases[] = {{"0", true},      {"1", true},      {"5", true},     {"11", true},   {"14", true},
                        {"23", true},     {"9", false},     {"12", false},   {"13", false},  {"36", false},
                        {"8195", false},  {"16387", false}, {"24", false}};
  for (const CASE& c : cases) {
    ASSERT_TRUE(set_num(1, c.type, 2, 2));
    ASSERT_TRUE(set_num(9, "1", 1, 4));
    EXPECT_EQ(run(x_call(GET_VARIANT, {v(), x_int(1), x_bool(false)}), 'O').is_null, c.plain ? 0 : 1) << c.type;
  }
  // Not a variant reference, or an index with no VARIANT behind it.
  rt.task(1).vars[1] = EXP_RIG_VAR::null_of('O');
  rt.task(1).vars[1].is_null = 0;
  EXPECT_FALSE(logical(x_call(SET_VARIANT, {v(), x_int(1), x_var(0, 2), x_bool(false)})));
  variant_ref_var(rt.task(1).vars[1], 999);
  EXPECT_FALSE(logical(x_call(SET_VARIANT, {v(), x_int(1), x_var(0, 2), x_bool(false)})));
  // By ref at a position without a reference, and at position 0.
  EXPECT_EQ(run(x_call(GET_VARIANT, {v(), x_int(1), x_bool(true)}), 'O').is_null, 1);
  EXPECT_EQ(run(x_call(GET_VARIANT, {v(), x_int(0), x_bool(false)}), 'O').is_null, 1);
  // A list entry is only ever a plain VARIANT.
  COM_VALUE object;
  object.variant[0] = 9;
  EXPECT_EQ(com_value_add(ctx, object), 0);
}

TEST_F(Buf, GuardAndNulls) {
  // A data-view column that may not change: refused, the task told to end.
  uint8_t* kind = &rt.task(1).def.entry(TT_FIELDS, 0)[TF_KIND_AT];
  *kind = 'R';
  // The rig's own definition, not modifiable.
  FLD_DEF* def = const_cast<FLD_DEF*>(rt.task(1).def.field_map[1]);
  const int32_t modifiable = def->modifiable;
  def->modifiable = 0;
  EXPECT_FALSE(set_num(1, "1", 1, 1));
  EXPECT_EQ(buf_data_size(&var()), 0);
  EXPECT_EQ(rt.context().rt.exit_letter, 'f');
  *kind = 'V';
  def->modifiable = modifiable;
  ASSERT_TRUE(set_num(1, "1", 1, 1));
  // The setters' result is never null: one pending null is cancelled.
  const EXP_RESULT r = run(x_call(SET_NUM, {v(), x_int(1), x_null_n(), x_int(1), x_int(1)}), 'B');
  EXPECT_EQ(r.is_null, 0);
  // A reader on a variable that is not a buffer: null, counted once.
  rt.task(1).vars[1] = EXP_RIG_VAR::null_of('O');
  const EXP_RESULT g = run(x_call(GET_NUM, {x_var_ref(0, 2), x_int(1), x_int(1), x_int(1)}), 'N');
  EXPECT_EQ(g.is_null, 1);
  EXPECT_EQ(g.null_count, 1);
}

}  // namespace
