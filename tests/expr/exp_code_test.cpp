// The compiled code format: byte order, number operands, node sizes, the
// check of damaged code, entries and flag bits.
#include "expr/exp_code.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "expr/exp_flags.h"
#include "expr/func_tab.h"
#include "support/exp_code_builder.h"
#include "support/num_text.h"

namespace {

// Takes ints so that hex bytes, decimals and characters can stand in one list; each keeps only its
// low 8 bits, so 256 would become 0.
std::vector<uint8_t> v(std::initializer_list<int> bytes) {
  std::vector<uint8_t> out;
  for (int b : bytes) out.push_back(static_cast<uint8_t>(b));
  return out;
}

// The length 300 gives two non-zero, different bytes, so a swapped order shows in either one.
TEST(ExpCode, OpcodesLowByteFirstOperandsHighByteFirst) {
  const XCODE lit = x_text(std::string(300, 'x'));
  // An ASSERT, because the lines below index up to b[3] and must not run on a shorter vector.
  ASSERT_GE(lit.size(), 4);
  EXPECT_EQ(lit.b[0], 0xE5);  // 485 = 0x01E5
  EXPECT_EQ(lit.b[1], 0x01);
  EXPECT_EQ(lit.b[2], 0x01);  // 300 = 0x012C
  EXPECT_EQ(lit.b[3], 0x2C);
  EXPECT_EQ(x_text("AB'D").b, v({0xE5, 0x01, 0x00, 0x04, 'A', 'B', '\'', 'D'}));
  EXPECT_EQ(x_var(0, 3).b, v({0x01, 0x00, 0x00, 0x00, 0x00, 0x03}));
}

// An operand is a count byte followed by that many bytes of the number. 5 is stored as FF 05 and
// zeros, so the count is 2. The integer 0 still keeps its FF, while an all-zero number keeps
// nothing and has count 0. 730120 is 0x0B2408, written low byte first as 08 24 0B.
TEST(ExpCode, NumberOperandsKeepTheBytesUpToTheLastNonZero) {
  struct CASE {
    uint16_t op;
    NUM_TYPE n;
    std::vector<uint8_t> expect;
  };
  const CASE cases[] = {
      {EXP_OP_NUM, num_int(0), v({1, 0xFF})},
      {EXP_OP_NUM, NUM_TYPE{}, v({0})},
      {EXP_OP_NUM, num_int(5), v({2, 0xFF, 5})},
      {EXP_OP_NUM, num_int(0x01020304), v({5, 0xFF, 4, 3, 2, 1})},
      {EXP_OP_DATE, num_int(730120), v({4, 0xFF, 0x08, 0x24, 0x0B})},
      {EXP_OP_NUM, num_dec("12.5"), v({3, 0x41, 12, 50})},
      {EXP_OP_EXP_NUM, num_int(3), v({4, 0xFF, 3, 0, 0})},  // references keep at least 4
      {EXP_OP_FILE, NUM_TYPE{}, v({4, 0, 0, 0, 0})},
  };
  for (const CASE& c : cases) {
    // Room for the longest operand: the count byte and 20 bytes of number.
    uint8_t out[21];
    // The returned size includes the count byte: the integer 5 gives 3, for 02 FF 05.
    const int32_t n = exp_num_operand_write(c.op, c.n, false, out);
    EXPECT_EQ(std::vector<uint8_t>(out, out + n), c.expect) << num_hexs(c.n);
    NUM_TYPE back;
    EXPECT_EQ(exp_num_operand_read(out, back), n);
    NUM_TYPE want = c.n;
    // A short number carries its value in bytes 0 to 4 only. The writer drops the other 15, so
    // they are cleared in the expected value before the two are compared.
    if (num_is_short(want)) std::memset(want.b + 5, 0, 15);
    EXPECT_EQ(num_hexs(back), num_hexs(want));
  }
}

// Without the clearing, the last non-zero byte would be b[9]: ten bytes and the count, 11 in all.
// With it only FF 07 remains, which makes 3.
TEST(ExpCode, ShortFormBytesAfterTheIntegerAreClearedBeforeTrimming) {
  NUM_TYPE n = num_int(7);
  n.b[9] = 0x55;  // stray byte behind the integer
  uint8_t out[21];
  EXPECT_EQ(exp_num_operand_write(EXP_OP_NUM, n, false, out), 3);
}

// Sizes leave out the two opcode bytes. Text has a two-byte length (2 + 5 for "hello"), while
// x_text3 has a one-byte length (1 + 3 for "abc").
TEST(ExpCode, OperandSizesByOpcode) {
  struct CASE {
    XCODE node;
    int32_t operand;
  };
  XCODE file_comp;
  // Two counted numbers in a row: 02 FF 03 and 01 FF, so 3 + 2 = 5 bytes.
  file_comp.op(EXP_OP_FILE_COMP).byte(2).byte(0xFF).byte(3).byte(1).byte(0xFF);
  XCODE action;
  action.op(EXP_OP_ACTION).be16(34);
  XCODE key;
  key.op(EXP_OP_KEY).byte(7);
  XCODE modes;
  // A count byte of 3 and then three letters, so 4 bytes.
  modes.op(EXP_OP_MODES).byte(3).byte('M').byte('C').byte('Q');
  const CASE cases[] = {
      {x_var(1, 2), 4},      {x_var_ref(0, 1), 4},   {x_text3("abc"), 4}, {x_int(5), 3},
      {x_text("hello"), 7},  {x_bool(true), 1},      {file_comp, 5},      {action, 2},
      {key, 1},              {modes, 4},             {x_date(1), 3},
  };
  for (const CASE& c : cases) {
    const uint32_t op = exp_opcode_at(c.node.data());
    EXPECT_EQ(exp_operand_size(op, c.node.data() + 2, c.node.size() - 2), c.operand) << op;
    // With one byte less than the operand needs, the answer is -1 and not a shorter size. For
    // x_bool this leaves no bytes at all.
    EXPECT_EQ(exp_operand_size(op, c.node.data() + 2, c.operand - 1), -1) << op << " cut short";
  }
  // An opcode without an operand has size 0, which is different from the -1 of a cut operand; here
  // it needs no bytes to look at.
  EXPECT_EQ(exp_operand_size(EXP_OP_ADD, nullptr, 0), 0);
}

TEST(ExpCode, WellFormedCodePassesTheCheck) {
  const XCODE codes[] = {
      x_int(1),
      x_call(EXP_OP_ADD, {x_int(1), x_int(2)}),
      x_call(EXP_OP_MUL, {x_call(EXP_OP_ADD, {x_var(0, 1), x_var(0, 2)}), x_var(0, 4)}),
      x_call(79, {x_int(1), x_int(2), x_int(3)}),  // MIN of three: count byte 3
      x_call(EXP_OP_CASE, {x_int(1), x_int(1), x_text("a"), x_text("d")}),
      x_call(EXP_OP_IF, {x_bool(true), x_text("y"), x_text("n")}),
      x_call(EXP_OP_NULL),
      x_call(EXP_OP_MID, {x_text3("ABCDEF"), x_int(2), x_int(3)}),
  };
  for (const XCODE& c : codes) EXPECT_TRUE(exp_code_validate(c.data(), c.size()));
  const XCODE min3 = x_call(79, {x_int(1), x_int(2), x_int(3)});
  EXPECT_EQ(min3.b[2], 3);  // the count byte follows the opcode
  // The first argument starts at 3, behind two opcode bytes and the count byte.
  EXPECT_EQ(exp_opcode_at(min3.data() + 3), EXP_OP_NUM);
}

TEST(ExpCode, DamagedCodeFailsTheCheck) {
  XCODE ok = x_call(EXP_OP_ADD, {x_int(1), x_int(2)});
  std::vector<std::pair<const char*, std::vector<uint8_t>>> cases;
  cases.push_back({"empty", {}});
  cases.push_back({"one byte", v({0x05})});
  cases.push_back({"opcode 0", v({0, 0})});
  cases.push_back({"beyond the table", v({0xF7, 0x01})});  // 503
  cases.push_back({"reserved row", v({67, 0})});
  cases.push_back({"internal pass-through", x_call(EXP_OP_PASS, {x_int(1)}).b});
  cases.push_back({"empty local row", v({0x57, 0x01})});  // 343
  // The last number still announces two bytes, but only its FF is left.
  std::vector<uint8_t> cut = ok.b;
  cut.pop_back();
  cases.push_back({"cut in an operand", cut});
  std::vector<uint8_t> trailing = ok.b;
  trailing.push_back(0);
  cases.push_back({"bytes after the node", trailing});
  // The first argument is complete; the code ends where the second opcode should begin.
  cases.push_back({"missing argument", x_call(EXP_OP_ADD, {x_int(1)}).b});
  cases.push_back({"number longer than 20", v({5, 0, 21, 0xFF, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})});
  cases.push_back({"too few arguments", x_call(79, {x_int(1)}).b});
  XCODE many;
  // Count byte and arguments agree at 31, so it is the limit and not a mismatch that refuses this
  // code.
  many.op(79).byte(31);
  for (int i = 0; i < 31; ++i) many.append(x_int(i));
  cases.push_back({"more than 30 arguments", many.b});
  // Five arguments fail where the four of the well-formed CASE pass.
  cases.push_back({"CASE with an odd count",
                   x_call(EXP_OP_CASE, {x_int(1), x_int(1), x_int(2), x_int(3), x_int(4)}).b});
  // The length says 9 but a single character follows.
  cases.push_back({"long text past the end", v({0xE5, 0x01, 0x00, 0x09, 'a'})});
  cases.push_back({"count byte missing", v({79, 0})});
  for (const auto& [what, bytes] : cases)
    EXPECT_FALSE(exp_code_validate(bytes.data(), static_cast<int32_t>(bytes.size()))) << what;
  std::vector<uint8_t> huge(EXP_CODE_MAX + 1, 0);
  EXPECT_FALSE(exp_code_validate(huge.data(), static_cast<int32_t>(huge.size())));
}

// Offsets in an entry count from 1, so offset 1 is the start of the pool. The good code is 12
// bytes long, which puts the damaged byte at offset 13.
TEST(ExpCode, EntryCodeIsCheckedOnceAndDamageIsKept) {
  const XCODE good = x_call(EXP_OP_ADD, {x_int(1), x_int(2)});
  std::vector<uint8_t> pool(good.b);
  pool.push_back(0x05);  // a damaged second expression of one byte
  EXP_ENTRY a{0, good.size(), 1, EXP_FLAG_INLINE};
  EXPECT_EQ(exp_entry_code(a, pool.data(), static_cast<int32_t>(pool.size())), pool.data());
  // The check adds its bit and leaves the flags already there alone.
  EXPECT_EQ(a.flags, EXP_FLAG_INLINE | EXP_FLAG_CHECKED);
  EXP_ENTRY b{0, 1, good.size() + 1, 0};
  EXPECT_EQ(exp_entry_code(b, pool.data(), static_cast<int32_t>(pool.size())), nullptr);
  // A failed check sets both bits, so the entry records that it was looked at and that it is bad.
  EXPECT_EQ(b.flags, EXP_FLAG_CHECKED | EXP_FLAG_INVALID);
  // It starts on the pool's last byte and would run three bytes past the end.
  EXP_ENTRY outside{0, 4, static_cast<int32_t>(pool.size()), 0};
  EXPECT_EQ(exp_entry_code(outside, pool.data(), static_cast<int32_t>(pool.size())), nullptr);
  // Offset 0 lies before the first byte of a pool counted from 1.
  EXP_ENTRY zero_offset{0, 2, 0, 0};
  EXPECT_EQ(exp_entry_code(zero_offset, pool.data(), static_cast<int32_t>(pool.size())), nullptr);
}

// The opcode at the root decides, not its arguments: EQ over two numbers is 'B'. A variable gives
// 0 and IF gives a blank.
TEST(ExpCode, ResultTypeIsTheFirstRowsLetter) {
  EXPECT_EQ(exp_code_result_type(x_call(EXP_OP_EQ, {x_int(1), x_int(2)}).data(), 12), 'B');
  EXPECT_EQ(exp_code_result_type(x_date(3).data(), 5), 'D');
  EXPECT_EQ(exp_code_result_type(x_var(0, 1).data(), 6), 0);
  EXPECT_EQ(exp_code_result_type(x_call(EXP_OP_IF, {x_bool(true), x_int(1), x_int(2)}).data(), 14), ' ');
}

TEST(ExpFlags, BitsZeroAndOneExcludeEachOther) {
  uint8_t f = 0x01;
  expr_flag_set_bit1(f);
  EXPECT_EQ(f, 0x02);
  expr_flag_set_bit0(f);
  EXPECT_EQ(f, 0x01);
  f = 0x07;
  expr_flag_clear_bits01(f);
  EXPECT_EQ(f, 0x04);
  EXPECT_TRUE(expr_flag_test_bit2(f));
  // This form takes a value wider than a byte; bit 8 of 0x104 does not disturb the test of bit 2.
  EXPECT_TRUE(expr_flag_bit2(0x104));
  EXP_ENTRY e{0, 0, 0, 0x02};
  EXPECT_FALSE(expr_flag_bit1_clear(e));
  EXPECT_TRUE(expr_flag_bit0_clear(e));
  EXPECT_TRUE(expr_flag_bit1_set(e));
}

TEST(ExpFlags, StatesThreeFourFiveExcludeEachOther) {
  // 0x2B has bits 0, 1, 3 and 5. Setting bit 4 clears 3 and 5 and gives 0x13. Bits 0 and 1 stay as
  // they are through every step, down to the final 0x03.
  uint8_t f = 0x2B;
  expr_flag_set_bit4(f);
  EXPECT_EQ(f, 0x13);
  expr_flag_set_bit3(f);
  EXPECT_EQ(f, 0x0B);
  expr_flag_set_bit5(f);
  EXPECT_EQ(f, 0x23);
  expr_flag_clear_states(f);
  EXPECT_EQ(f, 0x03);
}

// Feeds the rows one after another into the same flag byte, as each step depends on the state
// reached so far. Only the state bits are returned.
uint8_t classify(std::initializer_list<int> ops) {
  uint8_t f = 0;
  expr_flag_clear_states(f);
  for (int op : ops) expr_flags_classify(f, func_tab[op].attrs);
  return f & EXP_FLAG_STATES;
}

TEST(ExpFlags, ClassingByTheNodesRows) {
  // Rows of flag 6 only (+, literals, Len): stable for the whole run.
  EXPECT_EQ(classify({EXP_OP_ADD, EXP_OP_NUM, EXP_OP_LEN}), EXP_FLAG_STABLE);
  // One row of neither flag (Date) makes it volatile for good.
  EXPECT_EQ(classify({EXP_OP_ADD, 61, EXP_OP_NUM}), EXP_FLAG_VOLATILE);
  // Flag 7 (a local function may have it) gives state 4, and state 4 stays.
  uint8_t f = 0;
  expr_flags_classify(f, func_tab[EXP_OP_ADD].attrs);
  // Flags are numbered from one in these comments, so flag 7 is bit 6.
  expr_flags_classify(f, 1u << 6);
  EXPECT_EQ(f, EXP_FLAG_TASK_STABLE);
  expr_flags_classify(f, func_tab[EXP_OP_ADD].attrs);
  EXPECT_EQ(f, EXP_FLAG_TASK_STABLE);
  // A row with neither flag overrides even state 4, and the step after it shows that flag 7 cannot
  // bring that state back.
  expr_flags_classify(f, 0);
  EXPECT_EQ(f, EXP_FLAG_VOLATILE);
  expr_flags_classify(f, 1u << 6);
  EXPECT_EQ(f, EXP_FLAG_VOLATILE);
}

}  // namespace
