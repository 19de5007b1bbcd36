// User module calls on modules built by the project: the user-bound
// module's bind table, plain functions through libffi, the argument block's
// layout and limit, every error and the context ids of two threads.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "base/core/blob.h"
#include "base/value/dates.h"
#include "builtins/buf/buf_blob.h"
#include "fm/def/stor_conv.h"
#include "fm/gw/driver_locate.h"
#include "integration/udf/udf_call.h"
#include "platform/dynlib.h"
#include "props/field/fld_def.h"

namespace {

// An argument: its field definition and its value in the internal form.
struct ARG {
  FLD_DEF fld{};
  std::vector<uint8_t> value;
  BLOB_TYPE blob;  // the value of an 'O' argument
  ARG(char attr, int32_t length) {
    fld_def_init(&fld, attr);
    fld.attribute = attr;
    fld.length = length;
    value.assign(static_cast<size_t>(attr == 'A' ? length : 20), attr == 'A' ? ' ' : 0);
  }
  ~ARG() {
    blob_free_data(&blob, 1);
    fld_def_free(&fld);
  }
  void* data() { return fld.attribute == 'O' ? static_cast<void*>(&blob) : static_cast<void*>(value.data()); }
  ARG(const ARG&) = delete;
  std::string text() const { return std::string(value.begin(), value.end()); }
};

class Args {
 public:
  ARG& alpha(const std::string& s, int32_t length = -1) {
    auto& a = add('A', length < 0 ? static_cast<int32_t>(s.size()) : length);
    std::memcpy(a.value.data(), s.data(), std::min(s.size(), a.value.size()));
    return a;
  }
  ARG& number(double d) {
    auto& a = add('N', 20);
    a.fld.whole = 18;
    a.fld.dec = 18;
    NUM_TYPE n;
    conv().num.from_double(n, d);
    std::memcpy(a.value.data(), n.b, 20);
    return a;
  }
  // A structure: a buffer of (int32 n, a slot at 4 whose block is the text
  // with its NUL, int32 out).
  ARG& structure(int32_t n, const std::string& text, int32_t out = 0) {
    auto& a = add('O', 24);
    buf_init(&a.blob);
    uint8_t data[12] = {};
    std::memcpy(data, &n, 4);
    std::memcpy(data + 8, &out, 4);
    buf_write(&a.blob, data, 0, sizeof data);
    buf_add_ref(&a.blob, 4, text.c_str(), static_cast<uint32_t>(text.size() + 1));
    return a;
  }
  // A BLOB of plain bytes.
  ARG& bytes(const std::string& b) {
    auto& a = add('O', 24);
    a.blob.length = static_cast<uint32_t>(b.size());
    blob_alloc_data(&a.blob);
    std::memcpy(a.blob.data, b.data(), b.size());
    return a;
  }
  ARG& date(int32_t days) {
    auto& a = add('D', 10);
    NUM_TYPE n;
    num_from_int(n, days);
    std::memcpy(a.value.data(), n.b, 20);
    return a;
  }
  FM_PROC_ARG* records() {
    recs.clear();
    for (auto& a : args) recs.push_back({a->data(), &a->fld});
    return recs.data();
  }
  int32_t count() const { return static_cast<int32_t>(args.size()); }
  ARG& operator[](size_t i) { return *args[i]; }
  static STOR_CONV& conv() { return stor_conv_thread(); }

 private:
  ARG& add(char attr, int32_t length) {
    args.push_back(std::make_unique<ARG>(attr, length));
    return *args.back();
  }
  std::vector<std::unique_ptr<ARG>> args;
  std::vector<FM_PROC_ARG> recs;
};

double as_double(const ARG& a) {
  NUM_TYPE n;
  std::memcpy(n.b, a.value.data(), 20);
  double d = 0;
  Args::conv().num.to_double(&d, n);
  return d;
}

// A structure's n and out, and the text of its block at 4.
struct SHAPE {
  int32_t n = 0, out = 0;
  std::string text;
  bool operator==(const SHAPE&) const = default;
};
std::ostream& operator<<(std::ostream& o, const SHAPE& s) { return o << s.n << "/" << s.out << "/" << s.text; }
SHAPE shape(const BLOB_TYPE& b) {
  SHAPE s;
  uint8_t data[12] = {};
  if (buf_data_copy_out(&b, data, sizeof data) != 12) return s;
  std::memcpy(&s.n, data, 4);
  std::memcpy(&s.out, data + 8, 4);
  if (const std::vector<uint8_t>* blk = buf_ref_block(&b, 4)) s.text.assign(reinterpret_cast<const char*>(blk->data()));
  // The slot's bytes never hold an address.
  EXPECT_EQ(data[4] | data[5] | data[6] | data[7], 0);
  return s;
}

int bound_counter(const char* name) {
  auto* m = static_cast<plat::dynlib*>(DRIVER_LOCATE(DRIVER_LIBRARY, "qnudfbound"));
  auto f = m ? reinterpret_cast<int (*)()>(m->symbol(name, false)) : nullptr;
  return f ? f() : -1;
}

class UdfTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    gw_folder_set(QUARN_MODULE_DIR);
    blob_cell_services_set(buf_blob_services());
  }
  int32_t plain(const char* name, Args& a, UDF_RESULT* r, int function_flag = 1) {
    return udf_call(ctx, Args::conv(), 0, name, a.count(), a.records(), function_flag, r, UDF_PLAIN);
  }
  int32_t bound(const char* name, Args& a, UDF_RESULT* r, int function_flag = 1) {
    return udf_call(ctx, Args::conv(), 0, name, a.count(), a.records(), function_flag, r, UDF_BOUND);
  }
  UDF_CTX ctx{7};
};

}  // namespace

TEST(UdfBlock, OffsetsFollowTheLettersAlignment) {
  // '1', '1', '2', '4' sit at 0, 1, 2 and 8; the next starts at 12.
  int32_t at = 0, placed = -1;
  const struct {
    char letter;
    int32_t placed;
  } rows[] = {{'1', 0}, {'1', 1}, {'2', 2}, {'4', 8}, {'A', 12}};
  for (const auto& r : rows) {
    at = udf_block_next(r.letter, at, &placed);
    EXPECT_EQ(placed, r.placed) << r.letter;
  }
  // '8' after '1' sits at 4 and takes 8 bytes.
  at = udf_block_next('1', 0, &placed);
  at = udf_block_next('8', at, &placed);
  EXPECT_EQ(placed, 4);
  EXPECT_EQ(at, 12);
  EXPECT_EQ(udf_block_next('Q', 0, &placed), -1);
}

TEST(UdfName, SplitsAtTheLastDot) {
  char m[UDF_MODULE_ROOM], p[UDF_PROC_ROOM];
  EXPECT_EQ(udf_split_name("my.mod.Proc", m, p), UDF_OK);
  EXPECT_STREQ(m, "my.mod");
  EXPECT_STREQ(p, "Proc");
  EXPECT_EQ(udf_split_name("nodot", m, p), UDF_E_NAME);
  const std::string long_name = std::string(300, 'm') + ".p";
  EXPECT_EQ(udf_split_name(long_name.c_str(), m, p), UDF_OK);
  EXPECT_EQ(std::strlen(m), 255u);
}

TEST_F(UdfTest, PlainFunctionsOfEveryByValueType) {
  struct ROW {
    const char* name;
    const char* letters;
    std::vector<double> numbers;
    const char* chars;  // '1' arguments, in order before the numbers
    double want;
  };
  const ROW rows[] = {
      {"qnudfplain.mix", "1124" "4", {7, 123}, "34", 3000000 + 400000 + 7000 + 123},
      {"qnudfplain.add", "444", {40, 2}, "", 42},
      {"qnudfplain.half", "88", {5}, "", 2.5},
      {"qnudfplain.third", "FF", {1.5}, "", 0.5},
      {"qnudfplain.negate16", "22", {300}, "", -300},
  };
  for (const ROW& r : rows) {
    SCOPED_TRACE(r.name);
    Args a;
    a.alpha(r.letters);
    for (const char* c = r.chars; *c; ++c) a.alpha(std::string(1, *c));
    for (double d : r.numbers) a.number(d);
    UDF_RESULT res;
    ASSERT_EQ(plain(r.name, a, &res), UDF_OK);
    EXPECT_FALSE(res.is_text);
    EXPECT_FLOAT_EQ(res.number, r.want);
  }
  Args c;
  c.alpha("11");
  c.alpha("q");
  UDF_RESULT res;
  ASSERT_EQ(plain("qnudfplain.first_upper", c, &res), UDF_OK);
  EXPECT_TRUE(res.is_text);
  EXPECT_EQ(res.text, "Q");
}

TEST_F(UdfTest, PointerResultsAndTexts) {
  // '4' then 'L': the value passes as an int, the return is read through a pointer.
  Args a;
  a.alpha("4L");
  a.number(41);
  UDF_RESULT r;
  ASSERT_EQ(plain("qnudfplain.plus_one_ptr", a, &r), UDF_OK);
  EXPECT_EQ(r.number, 42);
  Args d;
  d.alpha("DD");
  d.number(1.5);
  ASSERT_EQ(plain("qnudfplain.square_ptr", d, &r), UDF_OK);
  EXPECT_EQ(r.number, 2.25);
  Args t;
  t.alpha("AAA");
  t.alpha("ab", 10);  // two letters in an alpha of 10
  t.alpha("cd", 4);
  ASSERT_EQ(plain("qnudfplain.join", t, &r), UDF_OK);
  EXPECT_TRUE(r.is_text);
  EXPECT_EQ(r.text, "ab+cd");
  // 'V' keeps the blanks: two letters, eight blanks and a NUL.
  Args v;
  v.alpha("V4");
  v.alpha("ab", 10);
  ASSERT_EQ(plain("qnudfplain.length_of", v, &r), UDF_OK);
  EXPECT_EQ(r.number, 10);
  Args v2;
  v2.alpha("A4");
  v2.alpha("ab", 10);
  ASSERT_EQ(plain("qnudfplain.length_of", v2, &r), UDF_OK);
  EXPECT_EQ(r.number, 2);
}

TEST_F(UdfTest, ADateArgumentIsTextButNoInteger) {
  Args a;
  a.alpha("44");
  a.date(date_to_days(2024, 2, 29, 0, false));
  UDF_RESULT r;
  EXPECT_EQ(plain("qnudfplain.add", a, &r), UDF_E_LETTER);
  Args t;
  t.alpha("A4");
  t.date(date_to_days(2024, 2, 29, 0, false));
  ASSERT_EQ(plain("qnudfplain.length_of", t, &r), UDF_OK);
  EXPECT_GE(r.number, 8);  // the date as text
}

TEST_F(UdfTest, TheOperationFormWritesArgumentsAndTheResultOperandBack) {
  // Three letters 'A' and four operands: the letters, two values, a result variable of 6.
  Args a;
  a.alpha("AAA");
  a.alpha("x", 3);
  a.alpha("y", 3);
  ARG& result = a.alpha("", 6);
  ASSERT_EQ(plain("qnudfplain.join", a, nullptr, 0), UDF_OK);
  EXPECT_EQ(result.text(), "x+y   ");  // shorter: blank-filled to 6
  // A pointer-passed argument comes back changed.
  Args s;
  s.alpha("A4");
  ARG& text = s.alpha("abc", 5);
  ASSERT_EQ(plain("qnudfplain.shout", s, nullptr, 0), UDF_OK);
  EXPECT_EQ(text.text(), "ABC  ");
  Args l;
  l.alpha("L4");
  ARG& n = l.number(21);
  ASSERT_EQ(plain("qnudfplain.twice_in_place", l, nullptr, 0), UDF_OK);
  EXPECT_EQ(as_double(n), 42);
}

TEST_F(UdfTest, TheErrors) {
  UDF_RESULT r;
  Args a;
  a.alpha("444");
  a.number(1);
  a.number(2);
  EXPECT_EQ(plain("nodot", a, &r), UDF_E_NAME);
  EXPECT_EQ(plain("qnudfmissing.add", a, &r), UDF_E_MODULE);
  EXPECT_EQ(plain("qnudfplain.no_such", a, &r), UDF_E_PROC);
  EXPECT_EQ(bound("qnudfbound.NoSuch", a, &r), UDF_E_PROC);
  Args few;
  few.alpha("444");
  few.number(1);
  EXPECT_EQ(plain("qnudfplain.add", few, &r), UDF_E_COUNT);
  Args bad;
  bad.alpha("Q44");
  bad.number(1);
  bad.number(2);
  EXPECT_EQ(plain("qnudfplain.add", bad, &r), UDF_E_LETTER);
  Args res;
  res.alpha("44X");
  res.number(1);
  res.number(2);
  EXPECT_EQ(plain("qnudfplain.add", res, &r), UDF_E_RESULT);
  Args tres;
  tres.alpha("44T");
  tres.number(1);
  tres.number(2);
  EXPECT_EQ(plain("qnudfplain.add", tres, &r), UDF_E_RESULT);  // 'T' only with a result operand
  Args bres;
  EXPECT_EQ(bound("qnudfbound.BadResult", bres, &r), UDF_E_RESULT);
  Args barg;
  barg.alpha("x");
  EXPECT_EQ(bound("qnudfbound.BadArg", barg, &r), UDF_E_LETTER);
  Args bcount;
  bcount.alpha("x");
  EXPECT_EQ(bound("qnudfbound.Counts", bcount, &r), UDF_E_COUNT);
  EXPECT_EQ(bound("qneac32.ISERIES", bcount, &r), UDF_E_MODULE);  // no such module here at all
}

TEST_F(UdfTest, TheGatewayRouteOfQneac32Answers1511) {
  // A module of that name: its "ISERIES" is the gateway's route (none here),
  // its other procedures are its own.
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("qnudf_gw_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::filesystem::copy_file(std::string(QUARN_MODULE_DIR) + "/libqnudfplain.so", dir / "libqneac32.so",
                             std::filesystem::copy_options::overwrite_existing);
  gw_folder_set(dir.string().c_str());
  Args a;
  a.alpha("444");
  a.number(40);
  a.number(2);
  UDF_RESULT r;
  EXPECT_EQ(plain("qneac32.ISERIES", a, &r), UDF_E_PROC);
  EXPECT_EQ(plain("QNEAC32.iseries", a, &r), UDF_E_PROC);
  ASSERT_EQ(plain("qneac32.add", a, &r), UDF_OK);
  EXPECT_EQ(r.number, 42);
  gw_folder_set(QUARN_MODULE_DIR);
  std::filesystem::remove_all(dir);
}

TEST_F(UdfTest, ThirtyWordsFitAndThirtyOneAnswer1512) {
  Args a;
  a.alpha(std::string(30, '4') + "4");
  for (int k = 1; k <= 30; ++k) a.number(k);
  UDF_RESULT r;
  ASSERT_EQ(plain("qnudfplain.sum30", a, &r), UDF_OK);
  EXPECT_EQ(r.number, 465);
  Args b;
  b.alpha(std::string(15, '8') + "D4");  // 15 doubles and a pointer: 31 words
  for (int k = 1; k <= 16; ++k) b.number(k);
  EXPECT_EQ(plain("qnudfplain.sum30", b, &r), UDF_E_COUNT);
}

TEST_F(UdfTest, BoundProceduresOfEveryLetterAndCaseInsensitiveNames) {
  UDF_RESULT r;
  Args a;
  a.alpha("ab", 5);
  a.alpha("cd", 5);
  ASSERT_EQ(bound("qnudfbound.CONCAT", a, &r), UDF_OK);
  EXPECT_EQ(r.text, "[ab][cd   ]");
  ASSERT_EQ(bound("qnudfbound.concat", a, &r), UDF_OK);
  Args s;
  s.number(1.25);
  ARG& l = s.number(4);
  ASSERT_EQ(bound("qnudfbound.Scale", s, &r), UDF_OK);
  EXPECT_EQ(r.number, 5.0);
  EXPECT_EQ(as_double(l), 4);  // the function form writes nothing back
  ASSERT_EQ(bound("qnudfbound.Scale", s, nullptr, 0), UDF_OK);
  EXPECT_EQ(as_double(l), 8);  // the operation form does
  Args u;
  ARG& t = u.alpha("hey", 6);
  ASSERT_EQ(bound("qnudfbound.Upper", u, nullptr, 0), UDF_OK);
  EXPECT_EQ(t.text(), "HEY   ");
  Args none;
  ASSERT_EQ(bound("qnudfbound.Nothing", none, &r), UDF_OK);
  EXPECT_TRUE(r.is_null);
}

TEST_F(UdfTest, InitOnceAndTermOnceOverTwoContexts) {
  UDF_RESULT r;
  Args none;
  const int inits = bound_counter("qnudf_init_count");
  const int terms = bound_counter("qnudf_term_count");
  {
    auto first = std::make_unique<UDF_CTX>(1);
    auto second = std::make_unique<UDF_CTX>(2);
    ASSERT_EQ(udf_call(*first, Args::conv(), 0, "qnudfbound.Counts", 0, none.records(), 1, &r, UDF_BOUND), UDF_OK);
    ASSERT_EQ(udf_call(*second, Args::conv(), 0, "qnudfbound.Counts", 0, none.records(), 1, &r, UDF_BOUND), UDF_OK);
    ASSERT_EQ(udf_call(*second, Args::conv(), 0, "qnudfbound.Counts", 0, none.records(), 1, &r, UDF_BOUND), UDF_OK);
    EXPECT_EQ(bound_counter("qnudf_init_count"), inits + 1);  // no other context has it loaded
    first.reset();
    EXPECT_EQ(bound_counter("qnudf_term_count"), terms);  // another context still has it
    second.reset();
    EXPECT_EQ(bound_counter("qnudf_term_count"), terms + 1);
  }
}

TEST_F(UdfTest, TwoThreadsEachReadTheirOwnContextId) {
  double seen[2] = {0, 0}, seen_plain[2] = {0, 0};
  auto run = [&](int k) {
    UDF_CTX c(100 + k);
    for (int n = 0; n < 200; ++n) {
      Args none;
      UDF_RESULT r;
      if (udf_call(c, Args::conv(), 0, "qnudfbound.ContextId", 0, none.records(), 1, &r, UDF_BOUND) != UDF_OK) return;
      if (r.number != 100 + k) return;
      seen[k] = r.number;
      Args letters;
      letters.alpha("8");
      if (udf_call(c, Args::conv(), 0, "qnudfplain.ctx_id", 1, letters.records(), 1, &r, UDF_PLAIN) != UDF_OK) return;
      seen_plain[k] = r.number;
    }
  };
  std::thread a(run, 0), b(run, 1);
  a.join();
  b.join();
  EXPECT_EQ(seen[0], 100);
  EXPECT_EQ(seen[1], 101);
  EXPECT_EQ(seen_plain[0], 100);
  EXPECT_EQ(seen_plain[1], 101);
}

TEST_F(UdfTest, StructureArgumentsCarryTheirBlocksAndComeBack) {
  UDF_RESULT r;
  // The function form: the procedure reads the block through the slot's address.
  Args f;
  f.alpha("T4");
  ARG& fs = f.structure(7, "abc");
  ASSERT_EQ(plain("qnudfplain.struct_touch", f, &r), UDF_OK);
  EXPECT_EQ(r.number, 10);
  // The operation form: the payload and the block the procedure changed come back.
  Args o;
  o.alpha("T4");
  ARG& os = o.structure(7, "abc");
  ASSERT_EQ(plain("qnudfplain.struct_touch", o, nullptr, 0), UDF_OK);
  EXPECT_EQ(shape(os.blob), (SHAPE{8, 14, "ABC"}));
  EXPECT_EQ(buf_ref_count(&os.blob), 1u);
  EXPECT_EQ(buf_data_size(&os.blob), 12);
  // A second call sees what the first left.
  ASSERT_EQ(plain("qnudfplain.struct_touch", o, nullptr, 0), UDF_OK);
  EXPECT_EQ(shape(os.blob), (SHAPE{9, 16, "ABC"}));
  (void)fs;
  // A BLOB without the buffer's header passes zeros of its length: no address.
  Args z;
  z.alpha("T4");
  ARG& zb = z.bytes(std::string(12, 'x'));
  ASSERT_EQ(plain("qnudfplain.struct_touch", z, &r), UDF_OK);
  EXPECT_EQ(r.number, -1);
  ASSERT_EQ(plain("qnudfplain.struct_touch", z, nullptr, 0), UDF_OK);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(zb.blob.data), zb.blob.length), std::string(12, 'x'));
  // A value that is not a BLOB has no structure.
  Args a;
  a.alpha("T4");
  a.alpha("abc");
  EXPECT_EQ(plain("qnudfplain.struct_touch", a, &r), UDF_E_LETTER);
}

TEST_F(UdfTest, AStructureResultFillsTheOperandsPayload) {
  // "TT": the structure given, returned into the result operand; its address
  // member points at the block copy the call handed over.
  Args a;
  a.alpha("TT");
  ARG& given = a.structure(7, "abc", 3);
  ARG& result = a.structure(0, "zzz", 0);
  ASSERT_EQ(plain("qnudfplain.struct_same", a, nullptr, 0), UDF_OK);
  EXPECT_EQ(shape(given.blob), (SHAPE{17, 3, "abc"}));
  EXPECT_EQ(shape(result.blob), (SHAPE{17, 3, "abc"}));
  // An operand whose block is larger than the one handed over: the copy
  // would read past it, so the block becomes zeros of its own size.
  Args wide;
  wide.alpha("TT");
  wide.structure(7, "abc", 3);
  ARG& wide_result = wide.structure(0, "zzzzzz", 0);
  ASSERT_EQ(plain("qnudfplain.struct_same", wide, nullptr, 0), UDF_OK);
  EXPECT_EQ(shape(wide_result.blob), (SHAPE{17, 3, ""}));
  ASSERT_NE(buf_ref_block(&wide_result.blob, 4), nullptr);
  EXPECT_EQ(buf_ref_block(&wide_result.blob, 4)->size(), 7u);
  // A structure of the module's own: an address no call handed over is not
  // followed, the block becomes zeros.
  Args own;
  own.alpha("T");
  ARG& r2 = own.structure(1, "keep", 2);
  ASSERT_EQ(plain("qnudfplain.struct_own", own, nullptr, 0), UDF_OK);
  EXPECT_EQ(shape(r2.blob), (SHAPE{5, 9, ""}));
  EXPECT_EQ(buf_ref_block(&r2.blob, 4)->size(), 5u);
  // A result operand that is no BLOB, or no operand at all, refuses 'T'.
  Args alpha;
  alpha.alpha("T");
  alpha.alpha("", 12);
  EXPECT_EQ(plain("qnudfplain.struct_own", alpha, nullptr, 0), UDF_E_RESULT);
  Args fn;
  fn.alpha("T");
  UDF_RESULT r;
  EXPECT_EQ(plain("qnudfplain.struct_own", fn, &r), UDF_E_RESULT);
}

TEST_F(UdfTest, BoundStructureArguments) {
  UDF_RESULT r;
  Args f;
  ARG& s = f.structure(7, "abc");
  ASSERT_EQ(bound("qnudfbound.StructLen", f, &r), UDF_OK);
  EXPECT_EQ(r.number, 10);
  EXPECT_EQ(shape(s.blob), (SHAPE{7, 0, "abc"}));  // the function form writes nothing back
  ASSERT_EQ(bound("qnudfbound.StructLen", f, nullptr, 0), UDF_OK);
  EXPECT_EQ(shape(s.blob), (SHAPE{14, 0, "ABC"}));
  // A bound structure must be one: plain bytes and texts do not convert.
  Args b;
  b.bytes(std::string(12, 'x'));
  EXPECT_EQ(bound("qnudfbound.StructLen", b, &r), UDF_E_LETTER);
  Args t;
  t.alpha("abc");
  EXPECT_EQ(bound("qnudfbound.StructLen", t, &r), UDF_E_LETTER);
}
