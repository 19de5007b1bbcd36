// The built-in function table: its size, the kinds of rows, the rows the
// engine depends on, and the name lookups.
#include "expr/func_tab.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

// The name field is a fixed array of FUNC_NAME_LEN bytes, so strnlen bounds the read even if a row
// lacks its terminating zero.
std::string name_of(int op) { return std::string(func_tab[op].name, strnlen(func_tab[op].name, FUNC_NAME_LEN)); }

// The row numbers are written out rather than taken from the table, so the test compares two
// independent sources.
const std::set<int> kOperandRows = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 165, 236, 243, 291, 485};
const std::set<int> kReservedRows = {67, 140, 141, 142, 143, 144, 145, 146, 169, 258, 259, 268, 269, 301, 302, 385};

TEST(FuncTab, HasFiveHundredThreeRowsIndexedByOpcode) {
  EXPECT_EQ(FUNC_COUNT, 503);
  EXPECT_EQ(sizeof func_tab / sizeof func_tab[0], 503u);
}

// Comparing whole sets catches both a row that lost its name and a listed row that gained one. It
// holds only while no local library has filled the local rows.
TEST(FuncTab, EmptyNamesAreExactlyTheOperandInternalReservedAndLocalRows) {
  std::set<int> expected = kOperandRows;
  expected.insert(kReservedRows.begin(), kReservedRows.end());
  expected.insert({0, 171, 172});
  for (int op = EXP_OP_LOCAL_FIRST; op <= EXP_OP_LOCAL_LAST; ++op) expected.insert(op);
  std::set<int> empty;
  for (int op = 0; op < FUNC_COUNT; ++op)
    if (func_tab[op].name[0] == '\0') empty.insert(op);
  EXPECT_EQ(empty, expected);
}

TEST(FuncTab, NamesAndLettersAreNulPadded) {
  for (int op = 0; op < FUNC_COUNT; ++op) {
    const FUNC_DEF& r = func_tab[op];
    const std::size_t n = strnlen(r.name, FUNC_NAME_LEN);
    // Strictly less means at least one zero byte ends the field, so a name has at most
    // FUNC_NAME_LEN - 1 characters. The loop below then requires zeros up to the end of the array.
    ASSERT_LT(n, static_cast<std::size_t>(FUNC_NAME_LEN)) << op;
    for (std::size_t k = n; k < FUNC_NAME_LEN; ++k) ASSERT_EQ(r.name[k], 0) << op;
    const std::size_t a = strnlen(r.arg_types, FUNC_ARG_LEN);
    ASSERT_LT(a, static_cast<std::size_t>(FUNC_ARG_LEN)) << op;
    for (std::size_t k = a; k < FUNC_ARG_LEN; ++k) ASSERT_EQ(r.arg_types[k], 0) << op;
  }
}

TEST(FuncTab, OperatorsHaveTheirPrecedenceClasses) {
  // Pairs of opcode and precedence class. A nonzero class is what marks a row as an operator, and
  // the name lookups depend on that.
  const std::vector<std::pair<int, int>> ops = {
      {30, 1}, {31, 2}, {29, 2}, {23, 3}, {24, 3}, {25, 3}, {26, 3}, {27, 3}, {28, 3}, {15, 4},
      {16, 4}, {34, 4}, {20, 4}, {17, 5}, {18, 5}, {19, 5}, {275, 5}, {68, 6}};
  std::set<int> with_prec;
  for (int op = 0; op < FUNC_COUNT; ++op)
    if (func_tab[op].prec != 0) with_prec.insert(op);
  std::set<int> listed;
  for (auto [op, prec] : ops) {
    listed.insert(op);
    EXPECT_EQ(func_tab[op].prec, prec) << op;
    // Rows 29 and 20 are the unary operators. Row 20 shares the name "-" with the two-argument row
    // 16.
    const int argc = (op == 29 || op == 20) ? 1 : 2;
    EXPECT_EQ(func_tab[op].argc, argc) << op;
  }
  EXPECT_EQ(with_prec, listed);
  EXPECT_EQ(name_of(20), "-");
  EXPECT_EQ(name_of(275), "LIKE");
  EXPECT_EQ(func_tab[462].prec, 0);  // IN is a function
  EXPECT_EQ(func_tab[273].prec, 0);  // and so is CASE
}

// Rows of variable arity repeat their negative argc in eager_argc, or they would show up here:
// CASE, with argc -4, is not in the set.
TEST(FuncTab, EagerCountDiffersOnlyInTheSixLazyRows) {
  std::set<int> lazy;
  for (int op = 0; op < FUNC_COUNT; ++op)
    if (func_tab[op].eager_argc != func_tab[op].argc) lazy.insert(op);
  EXPECT_EQ(lazy, (std::set<int>{30, 31, 32, 219, 308, 498}));
  for (int op : lazy) EXPECT_EQ(func_tab[op].eager_argc, 1) << op;
  // With eager_argc 1, row 32 (IF) has only its condition evaluated up front; the other two of its
  // three arguments are left to the body.
  EXPECT_EQ(func_tab[32].argc, 3);
}

// A negative argc of -n means at least n arguments: MIN with -2 needs two or more, CASE with -4
// four or more.
TEST(FuncTab, FortyTwoRowsOfVariableArity) {
  int n = 0;
  for (int op = 0; op < FUNC_COUNT; ++op)
    if (func_tab[op].argc < 0) {
      ++n;
      // The letters describe at least the required positions.
      EXPECT_GE(static_cast<int>(strnlen(func_tab[op].arg_types, FUNC_ARG_LEN)), -func_tab[op].argc) << op;
    }
  EXPECT_EQ(n, 42);
  EXPECT_EQ(func_tab[79].argc, -2);   // MIN
  EXPECT_EQ(func_tab[273].argc, -4);  // CASE
  EXPECT_EQ(func_tab[462].argc, -2);  // IN
}

TEST(FuncTab, VariableReferenceRows) {
  std::set<int> first_v;
  for (int op = 0; op < FUNC_COUNT; ++op)
    if (func_tab[op].arg_types[0] == 'V') first_v.insert(op);
  std::set<int> expected = {48, 49, 50, 52, 159, 168, 235, 369, 411, 424, 425, 418};
  for (int op = 0; op < FUNC_COUNT; ++op) {
    const std::string n = name_of(op);
    // rfind with position 0 can match only at the start of the name, so this is a prefix test.
    if (n.rfind("BufSet", 0) == 0 || n.rfind("BufGet", 0) == 0) expected.insert(op);
  }
  EXPECT_EQ(first_v, expected);
  EXPECT_EQ(func_tab[459].arg_types[1], 'V');  // VariantGetVector, second position
}

// All seven rows share one name, so a lookup by name reaches only row 173; the typed rows are
// reached by opcode.
TEST(FuncTab, NullRows) {
  EXPECT_EQ(name_of(173), "NULL");
  EXPECT_EQ(func_tab[173].result_type, '*');
  const std::vector<std::pair<int, char>> typed = {{174, 'A'}, {175, 'N'}, {176, 'B'}, {177, 'D'}, {178, 'T'}, {210, 'O'}};
  for (auto [op, t] : typed) {
    EXPECT_EQ(name_of(op), "NULL") << op;
    EXPECT_EQ(func_tab[op].result_type, t) << op;
  }
}

TEST(FuncTab, RowsWithValuesOfTheirOwn) {
  EXPECT_EQ(name_of(157), "AddTime");
  EXPECT_EQ(func_tab[157].help_num, 1435);
  EXPECT_EQ(func_tab[300].help_num, -1974);
  EXPECT_EQ(name_of(33), "Len");
  // Flag n is stored in bit n - 1, so flags 1 and 6 give 0x01 + 0x20 = 0x21.
  EXPECT_EQ(func_tab[33].attrs, (1u << 0) | (1u << 5));  // flags 1 and 6
  EXPECT_EQ(func_tab[44].categories, 0x10005u);
  // A blank letter fixes no type for its position: the type expected of the IF call itself applies
  // to its two branches.
  EXPECT_STREQ(func_tab[32].arg_types, "B  ");
  EXPECT_STREQ(func_tab[479].arg_types, "NNAAAAAB");
  EXPECT_EQ(func_tab[171].argc, 1);
  EXPECT_STREQ(func_tab[171].arg_types, " ");
  for (int op = EXP_OP_LOCAL_FIRST; op <= EXP_OP_LOCAL_LAST; ++op) {
    EXPECT_EQ(func_tab[op].result_type, 'N');
    EXPECT_STREQ(func_tab[op].arg_types, "AAAA");
    EXPECT_EQ(func_tab[op].attrs, 0u);
  }
  // This row directly follows the local slots, so a shift in that block would show here.
  EXPECT_EQ(name_of(363), "MnuName");
}

// The OR over all rows must equal 0x39 exactly, so the test fails when a new flag appears and also
// when one of the four is no longer used.
TEST(FuncTab, AttributeFlagsUseOnlyTheDefinedNumbers) {
  // Flags 1, 4, 5 and 6 occur; 7 is left to local functions; 2, 3 and 8 never.
  uint32_t all = 0;
  for (int op = 0; op < FUNC_COUNT; ++op) all |= func_tab[op].attrs;
  EXPECT_EQ(all, (1u << 0) | (1u << 3) | (1u << 4) | (1u << 5));
  // No row is both a user-interface and an engine function.
  for (int op = 0; op < FUNC_COUNT; ++op)
    EXPECT_FALSE(func_attr(func_tab[op], FUNC_ATTR_UI) && func_attr(func_tab[op], FUNC_ATTR_ENGINE)) << op;
}

TEST(FuncTab, NameLookupFindsTheFirstFunctionWithoutRegardToCase) {
  struct CASE {
    const char* token;
    int row;
  };
  // The empty token gives 0, not -1, because row 0 has an empty name and is met first. Operators
  // give -1 since their precedence is not 0.
  const CASE cases[] = {{"NULL", 173}, {"null", 173}, {"Null", 173}, {"len", 33},   {"LEN", 33},
                        {"", 0},       {"MID", 35},   {"if", 32},     {"case", 273}, {"In", 462},
                        {"+", -1},     {"MOD", -1},   {"NoSuchThing", -1}};
  for (const CASE& c : cases)
    EXPECT_EQ(func_find_name(c.token, static_cast<int32_t>(std::strlen(c.token))), c.row) << c.token;
  // Every named function of precedence 0 is found, except the typed NULLs behind row 173.
  for (int op = 1; op < FUNC_COUNT; ++op) {
    const std::string n = name_of(op);
    // Nameless rows would all resolve to row 0, and operators are not found by this lookup.
    if (n.empty() || func_tab[op].prec != 0) continue;
    const int found = func_find_name(n.data(), static_cast<int32_t>(n.size()));
    if (n == "NULL")
      EXPECT_EQ(found, 173);
    else
      EXPECT_EQ(found, op) << n;
  }
}

// Row 20 is never returned for "-", so code that needs the unary minus has to choose that row
// itself. Unlike the function lookup, an empty token gives -1.
TEST(FuncTab, OperatorLookupPrefersTheBinaryMinus) {
  EXPECT_EQ(func_find_operator("-", 1), 16);
  EXPECT_EQ(func_find_operator("mod", 3), 19);
  EXPECT_EQ(func_find_operator("like", 4), 275);
  EXPECT_EQ(func_find_operator("<>", 2), 24);
  EXPECT_EQ(func_find_operator("Len", 3), -1);
  EXPECT_EQ(func_find_operator("", 0), -1);
}

TEST(FuncTab, BodiesRegisterByOpcode) {
  auto body = [](EXP_CTX&, int32_t) {};
  // func_body_set returns the body it replaces. The table is shared by the whole process, so the
  // old body must be kept and put back for other tests.
  const exp_body_fn before = func_body_set(47, body);
  EXPECT_EQ(func_body(47), static_cast<exp_body_fn>(body));
  EXPECT_EQ(func_body_set(47, before), static_cast<exp_body_fn>(body));
  // FUNC_COUNT is one past the last row, and -1 is what a failed name lookup returns; both yield
  // null.
  EXPECT_EQ(func_body_set(FUNC_COUNT, body), nullptr);
  EXPECT_EQ(func_body(-1), nullptr);
}

TEST(FuncTab, WithoutTheLocalLibraryTheLocalRowsStayEmpty) {
  EXPECT_EQ(functab_local_fill(), 0);
  for (int op = EXP_OP_LOCAL_FIRST; op <= EXP_OP_LOCAL_LAST; ++op) {
    EXPECT_EQ(func_tab[op].name[0], '\0');
    // Nameless local rows do not disturb the empty lookup, which still stops at row 0.
    EXPECT_EQ(func_find_name("", 0), 0);
    EXPECT_FALSE(func_is_offered(op));
  }
  EXPECT_EQ(func_offered_count(), FUNC_OFFERED_START);  // the offered list is unchanged
}

TEST(FuncTab, TheOfferedRowsAreTheNamedRowsWithCategoriesBarThreePlusMenuIdx) {
  // An independent count over the rows, by their names.
  const std::set<std::string> left_out = {"MTblSet1", "PropSet", "VariantGetVector"};
  std::set<int> want;
  for (int op = 0; op < FUNC_COUNT; ++op) {
    const std::string name(func_tab[op].name, strnlen(func_tab[op].name, FUNC_NAME_LEN));
    // MenuIdx is admitted by name alone, because its category word of 0 would fail the first
    // condition.
    if ((!name.empty() && func_tab[op].categories != 0 && !left_out.count(name)) || name == "MenuIdx") want.insert(op);
  }
  // The 20 local slots come on top of these 411, which gives the 431 of FUNC_OFFERED_MAX.
  ASSERT_EQ(func_offered_count(), 411);
  const std::set<int> got(func_offered(), func_offered() + func_offered_count());
  EXPECT_EQ(got.size(), 411u);  // no row twice
  EXPECT_EQ(got, want);
  EXPECT_TRUE(func_is_offered(493));   // MenuIdx, category word 0
  EXPECT_FALSE(func_is_offered(20));   // unary minus: no category
  // Row 174, the alpha NULL, has a name but is not offered, which by the rule above means its
  // category word is 0.
  EXPECT_FALSE(func_is_offered(173 + 1));
  for (const char* name : {"MTblSet1", "PropSet", "VariantGetVector"}) {
    const int op = func_find_name(name, static_cast<int32_t>(std::strlen(name)));
    // The assertion stops the test before a -1 from a failed lookup could index in front of the
    // table.
    ASSERT_GT(op, 0) << name;
    EXPECT_NE(func_tab[op].categories, 0u) << name;  // they have categories and are still left out
    EXPECT_FALSE(func_is_offered(op)) << name;
  }
}

}  // namespace
