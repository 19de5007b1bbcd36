// Request arguments: the "QN_HYPER_ARGS" unwrapping, the parameter
// dictionary a request publishes, the load into a task's fields and the
// write-back, as tables of cases; then a whole round over the loopback
// broker (the arguments as the library parses them, enlarged through it and
// read back by the requester).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "base/hooks/env_access.h"
#include "base/hooks/flwmtr.h"
#include "base/text/code_page.h"
#include "base/value/dates.h"
#include "base/value/num.h"
#include "base/value/times.h"
#include "platform/rq/rq.h"
#include "platform/thread.h"
#include "request/mrg/req_args.h"
#include "settings/env_record.h"
#include "support/env_ini_file.h"
#include "support/monitor_file.h"
#include "support/thread_settings.h"

namespace {

// Initialising this namespace-scope constant registers the environment before main runs, so it is
// set up ahead of the first test. GoogleTest takes ownership of the object; deleting it here would
// free it twice.
const auto* const g_ini = ::testing::AddGlobalTestEnvironment(new ENV_INI_ENVIRONMENT);

// The decimal separator the settings answer.
struct DECIMAL_SCOPE : THREAD_SETTINGS {
  explicit DECIMAL_SCOPE(char c) : THREAD_SETTINGS(SET_DECIMAL_SEP, c) {}
};

// The argument list of a request, its bytes kept here.
struct ARGS {
  std::deque<std::string> bytes;
  std::vector<MRG_ARG> list;
  // The reference returned is into a vector, so it holds only until the next add. The length is
  // the byte count of the string, so zero bytes inside a value are kept.
  MRG_ARG& add(const std::string& b, int8_t type) {
    bytes.push_back(b);
    list.push_back(MRG_ARG{bytes.back().data(), static_cast<uint32_t>(b.size()), type});
    return list.back();
  }
  ARGS& text(const std::string& s, int8_t type = RQ_ARG_TEXT) {
    add(s, type);
    return *this;
  }
  // The terminator is stored with the name but taken out of its length again: "X" is kept as two
  // bytes and announced as length 1. Tests can then read a name as a C string as well as by its
  // length.
  ARGS& name(const std::string& s) {
    add(std::string(s.c_str(), s.size() + 1), RQ_ARG_NAME);
    list.back().length = static_cast<uint32_t>(s.size());
    return *this;
  }
  // Takes the first width bytes of the value, which on a little-endian machine are its low-order
  // ones: -300 in width 2 is sent as D4 FE. The receiver has to extend the sign itself to get -300
  // back.
  ARGS& integer(int32_t v, uint32_t width = 4) {
    std::string b(reinterpret_cast<const char*>(&v), width);
    add(b, RQ_ARG_INTEGER);
    return *this;
  }
  ARGS& real(double v) {
    add(std::string(reinterpret_cast<const char*>(&v), 8), RQ_ARG_DOUBLE);
    return *this;
  }
  ARGS& logical(int32_t v) {
    add(std::string(reinterpret_cast<const char*>(&v), 4), RQ_ARG_LOGICAL);
    return *this;
  }
  // The type alone says that there is no value: the length is 0, yet data still points at an empty
  // string and is not null.
  ARGS& none() {
    add(std::string(), RQ_ARG_NONE);
    return *this;
  }
};

// A task's fields as plain buffers: what the request sees of a task.
struct FIELD_CELL {
  REQ_FIELD def;
  std::vector<uint8_t> value;
  std::string blob;
  bool null = false;
  bool modified = false;
  bool defaulted = false;
};

// Stands in for a task with plain memory, so a test can look at what a load stored and prepare
// what a write-back finds. Fields are numbered from 0 in the order they were added, and the
// indexes are not checked.
class TEST_TASK : public REQ_TASK {
 public:
  std::vector<FIELD_CELL> cells;
  // Kept by add, which counts the cells made with param true; a cell pushed straight into cells
  // would not be counted.
  int32_t params = 0;
  // -1 means that call_args_count_set was never called, which a count of 0 could not tell apart
  // from a request without arguments.
  int32_t call_count = -1;
  bool has_result = false;
  REQ_VALUE result;

  // Starts an 'A' field as spaces and any other type as zero bytes, which is what an untouched
  // field must still hold after a load. Numeric fields are made 20 wide here, because number and
  // number_set copy a whole NUM_TYPE in or out. The reference returned is valid until the next
  // add, as cells may then move.
  FIELD_CELL& add(const std::string& name, char attr, int32_t size, bool param = true, char kind = 'V',
                  const std::string& picture = "", const std::string& range = "") {
    FIELD_CELL c;
    c.def.name = name;
    c.def.attr = attr;
    c.def.size = size;
    c.def.parameter = param;
    c.def.kind = kind;
    c.def.picture = picture;
    c.def.range = range;
    c.value.assign(static_cast<size_t>(size), attr == 'A' ? ' ' : 0);
    if (param) ++params;
    cells.push_back(c);
    return cells.back();
  }
  // Returns the whole buffer with its padding, so "ab" in a field of 5 is compared as "ab" and
  // three spaces.
  std::string text(int32_t n) const { return std::string(cells[n].value.begin(), cells[n].value.end()); }
  // Copies the bytes into a NUM_TYPE instead of casting the buffer. The result is a whole number,
  // so a test interested in decimals has to read the value another way.
  int32_t number(int32_t n) const {
    NUM_TYPE v;
    std::memcpy(v.b, cells[n].value.data(), sizeof v.b);
    return num_to_long(v, num_precision());
  }
  // The text is read with the settings in force: "3,5" gives 3.5 while a DECIMAL_SCOPE of ',' is
  // alive. It also sets modified, as a task changing the field would, since an unmodified field
  // goes back as RQ_ARG_UNCHANGED.
  void number_set(int32_t n, const char* text) {
    NUM_TYPE v;
    NUM_CTX(nullptr).from_text(v, text, static_cast<int32_t>(std::strlen(text)), nullptr);
    std::memcpy(cells[n].value.data(), v.b, sizeof v.b);
    cells[n].modified = true;
  }

  int32_t field_count() override { return static_cast<int32_t>(cells.size()); }
  int32_t param_count() override { return params; }
  REQ_FIELD field(int32_t n) override { return cells[n].def; }
  // Hands out the live buffer, so the load writes straight into the cell. The pointer dies if
  // another field is added, because cells may reallocate.
  uint8_t* value(int32_t n) override { return cells[n].value.data(); }
  std::string blob_get(int32_t n) override { return cells[n].blob; }
  void blob_set(int32_t n, const void* data, size_t length) override {
    cells[n].blob.assign(static_cast<const char*>(data), length);
  }
  // Copies the bytes, so the cell does not depend on the reference afterwards. A reference with
  // null data gives an empty blob, whatever its length says.
  void ref_set(int32_t n, const BLOB_TYPE& ref) override {
    cells[n].blob.assign(ref.data ? reinterpret_cast<const char*>(ref.data) : "", ref.data ? ref.length : 0);
  }
  bool null_get(int32_t n) override { return cells[n].null; }
  void null_set(int32_t n, bool null) override { cells[n].null = null; }
  bool modified_get(int32_t n) override { return cells[n].modified; }
  void modified_clear(int32_t n) override { cells[n].modified = false; }
  // Restores the same fill as add gives and leaves a mark, so a test can tell a field that was
  // defaulted and then loaded from one that was just loaded.
  void default_set(int32_t n) override {
    cells[n].defaulted = true;
    std::fill(cells[n].value.begin(), cells[n].value.end(), cells[n].def.attr == 'A' ? ' ' : 0);
  }
  void call_args_count_set(int32_t count) override { call_count = count; }
  // When there is no result, out is left as it was and the return value says so.
  bool result_eval(REQ_VALUE* out) override {
    if (!has_result) return false;
    *out = result;
    return true;
  }
  std::string where() override { return "App.Task"; }
};

std::string dict_text(const PARAM_DICT& d, const char* name) {
  int32_t len = 0;
  void* value = nullptr;
  char type = 0;
  if (!d.get(name, &len, &value, &type, nullptr)) return "<none>";
  if (type == 'N') {
    NUM_TYPE v;
    std::memcpy(v.b, value, sizeof v.b);
    return "N" + std::to_string(num_to_long(v, num_precision()));
  }
  if (type == 'B') return std::string("B") + (static_cast<const char*>(value)[0] ? "1" : "0");
  return std::string(1, type) + std::string(static_cast<const char*>(value), static_cast<size_t>(len));
}

// GoogleTest builds a new fixture for each test, so nothing carries over between tests. Within one
// test args and params do persist from case to case.
class ReqArgs : public ::testing::Test {
 protected:
  PARAM_DICT params;
  REQ_ARGS args;
};

// ---- "QN_HYPER_ARGS" ----

TEST(HyperArgs, UnwrapsAndResolvesEscapes) {
  struct CASE {
    std::string in;
    int wrapped;
    std::string out;
  } cases[] = {
      {"QN_HYPER_ARGSa\\nbQN_HYPER_ARGS", 1, "a\nb"},
      {"QN_HYPER_ARGSa\\nb", 0, "QN_HYPER_ARGSa\\nb"},
      {"qn_hyper_argsx\\\"y\\\\z\\rQN_Hyper_Args", 1, "x\"y\\z\r"},
      {"QN_HYPER_ARGSa\\0bQN_HYPER_ARGS", 1, std::string("a\0b", 3)},
      {"QN_HYPER_ARGS\\q\\QN_HYPER_ARGS", 1, "\\q\\"},
      {"QN_HYPER_ARGSQN_HYPER_ARGS", 1, ""},
      {"QN_HYPER_ARGS", 0, "QN_HYPER_ARGS"},
      {"plain", 0, "plain"},
  };
  for (const CASE& c : cases) {
    // The '#' fill and the odd starting length are sentinels. For text that is not wrapped they
    // show that the length is still set, to the input's size, and that no byte of the buffer was
    // written.
    std::string out(c.in.size() + 1, '#');
    uint32_t n = 12345;
    EXPECT_EQ(appsrv_hyper_args_unescape(c.in.data(), static_cast<uint32_t>(c.in.size()), out.data(), &n), c.wrapped)
        << c.in;
    if (c.wrapped) {
      EXPECT_EQ(out.substr(0, n), c.out) << c.in;
    } else {
      EXPECT_EQ(n, c.in.size());
      EXPECT_EQ(out, std::string(c.in.size() + 1, '#')) << "out untouched";
    }
  }
}

// ---- publishing ----

TEST_F(ReqArgs, PublishesPositionalNamedAndTheCount) {
  struct CASE {
    const char* name;
    uint32_t flags;
    bool linked;
    int32_t count;
    std::vector<std::pair<const char*, std::string>> expect;
  } cases[] = {
      {"plain", 0, false, 2, {{"QNARG1", "Aa"}, {"QNARG2", "N7"}, {"X", "Ac"}, {"QNARG0", "N2"}, {"QNARG3", "<none>"}}},
      {"soap", RQ_FLAG_SOAP, false, 3, {{"QNARG1", "Aa"}, {"QNARG2", "N7"}, {"X", "Ac"}, {"QNARG0", "N3"}, {"QNARG3", "<none>"}}},
      {"linked", 0, true, 0, {{"QNARG1", "<none>"}, {"QNARG0", "<none>"}, {"X", "Ac"}}},
  };
  for (const CASE& c : cases) {
    PARAM_DICT d;
    ARGS a;
    a.text("a").integer(7).name("X").text("c");
    // Tests that need no broker pass -1 as the request handle; those over the loopback pass the
    // handle they received.
    args.request_begin(-1, a.list.data(), static_cast<int32_t>(a.list.size()), c.flags, RQ_KIND_PROGRAM);
    EXPECT_EQ(args.publish(d, c.linked), c.count) << c.name;
    for (const auto& [key, want] : c.expect) EXPECT_EQ(dict_text(d, key), want) << c.name << " " << key;
    args.request_end();
  }
}

TEST_F(ReqArgs, PublishesEachTypeByItsValue) {
  ARGS a;
  // The narrow integers check sign extension from one and two bytes, and logical(5) checks that
  // any non-zero value becomes true, not just 1.
  a.integer(-3, 1).integer(-300, 2).integer(70000).real(2.5).logical(5).logical(0).text("QN_HYPER_ARGSa\\nbQN_HYPER_ARGS");
  // Without an earlier value, finding no QNARG8 after the publish would prove nothing. The missing
  // argument must remove it, and it still counts towards the 8.
  params.set("QNARG8", 1, "z", 'A', 0, 0, 1);
  a.none();  // QNARG8 removed
  args.request_begin(-1, a.list.data(), static_cast<int32_t>(a.list.size()), 0, RQ_KIND_PROGRAM);
  ASSERT_EQ(args.publish(params, false), 8);
  EXPECT_EQ(dict_text(params, "QNARG1"), "N-3");
  EXPECT_EQ(dict_text(params, "QNARG2"), "N-300");
  EXPECT_EQ(dict_text(params, "QNARG3"), "N70000");
  int32_t len = 0;
  void* value = nullptr;
  // Read as a double here because dict_text would drop the half of 2.5.
  ASSERT_TRUE(params.get("QNARG4", &len, &value, nullptr, nullptr));
  NUM_TYPE v;
  std::memcpy(v.b, value, sizeof v.b);
  double d = 0;
  NUM_CTX(nullptr).to_double(&d, v);
  EXPECT_DOUBLE_EQ(d, 2.5);
  EXPECT_EQ(dict_text(params, "QNARG5"), "B1");
  EXPECT_EQ(dict_text(params, "QNARG6"), "B0");
  EXPECT_EQ(dict_text(params, "QNARG7"), "Aa\nb");
  EXPECT_EQ(dict_text(params, "QNARG8"), "<none>");
}

// Names with a meaning of their own, and headers typed as SOAP text or binary, leave the argument
// count at 0 even with the SOAP flag. SIGCTX goes to the parameters as well as to args.sigctx,
// TRMCTX into control, and the list of returned headers into its own field and not into the
// parameters.
TEST_F(ReqArgs, KeepsContextControlAndSoapHeadersAside) {
  ARGS a;
  a.name("SIGCTX").text("one").name("trmctx").text("5");
  a.name("ReturnedHeaders").text("H1,H2", RQ_ARG_SOAP_TEXT);
  // The explicit length of 3 keeps the zero byte in the middle, at which a plain literal would
  // end.
  a.name("H1").text("head", RQ_ARG_SOAP_TEXT).name("B1").text(std::string("\x01\x00\x02", 3), RQ_ARG_SOAP_BINARY);
  // A parameter already named B1 must disappear when a binary header of that name arrives, since
  // the header is looked up in soap_headers instead.
  params.set("B1", 1, "q", 'A', 0, 0, 1);
  args.request_begin(-1, a.list.data(), static_cast<int32_t>(a.list.size()), RQ_FLAG_SOAP, RQ_KIND_PROGRAM);
  EXPECT_EQ(args.publish(params, false), 0);
  EXPECT_EQ(args.sigctx, "one");
  EXPECT_EQ(args.sigctx_previous, "");
  EXPECT_EQ(dict_text(args.control, "TRMCTX"), "A5");
  EXPECT_EQ(dict_text(params, "SIGCTX"), "Aone");
  EXPECT_EQ(args.returned_headers, "H1,H2");
  EXPECT_EQ(dict_text(params, "ReturnedHeaders"), "<none>");
  EXPECT_EQ(dict_text(params, "SOAP_H1"), "Ahead");
  EXPECT_EQ(dict_text(params, "B1"), "<none>");
  int32_t len = 0;
  void* value = nullptr;
  char type = 0;
  ASSERT_TRUE(args.soap_headers.get("B1", &len, &value, &type, nullptr));
  EXPECT_EQ(type, 'O');
  // A binary header is stored as type 'O', whose value is a BLOB_TYPE with a pointer and a length,
  // so the bytes are reached through it.
  const auto* b = static_cast<const BLOB_TYPE*>(value);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b->data), b->length), std::string("\x01\x00\x02", 3));
  args.request_end();
  // The next request's SIGCTX: the earlier value becomes the previous one.
  ARGS b2;
  b2.name("SIGCTX").text("two");
  args.request_begin(-1, b2.list.data(), 2, 0, RQ_KIND_PROGRAM);
  args.publish(params, false);
  EXPECT_EQ(args.sigctx, "two");
  EXPECT_EQ(args.sigctx_previous, "one");
  // A new session forgets them all; other parameters stay.
  params.set("KEEP", 1, "k", 'A', 0, 0, 1);
  // The parameters are shared with other uses, so the reset may take out what the headers put
  // there (SOAP_H1) but must leave KEEP.
  args.session_reset(params);
  EXPECT_EQ(args.returned_headers, "");
  EXPECT_EQ(args.sigctx, "");
  EXPECT_EQ(args.sigctx_previous, "");
  EXPECT_EQ(args.control.count, 0u);
  EXPECT_EQ(args.soap_headers.count, 0u);
  EXPECT_EQ(dict_text(params, "SOAP_H1"), "<none>");
  EXPECT_EQ(dict_text(params, "KEEP"), "Ak");
}

// A context's successive requests present the same "SIGCTX": the check
// reads the pair as the request's arguments would leave it, before they
// are published, and agrees with the pair publish then leaves.
TEST_F(ReqArgs, AChangedSigctxIsRefusedBeforeAnyTaskRuns) {
  struct CASE {
    const char* what;
    std::vector<std::vector<std::string>> requests;  // each request's SIGCTX values
    std::vector<bool> refused;
  };
  const std::vector<CASE> cases = {
      {"the same value each time", {{"s1"}, {"s1"}, {"s1"}}, {false, false, false}},
      {"a first value, then none", {{"s1"}, {}, {}}, {false, false, false}},
      {"none, then a first value", {{}, {"s1"}}, {false, false}},
      {"a changed value", {{"s1"}, {"s2"}}, {false, true}},
      {"a value differing only in case", {{"Sig"}, {"sig"}}, {false, true}},
      {"an emptied value", {{"s1"}, {""}}, {false, true}},
      {"two values in one request", {{"s1", "s2"}}, {true}},
      {"a value repeated in one request", {{"s1", "s1"}}, {false}},
      {"an empty value, then one", {{""}, {"s1"}}, {false, false}},
  };
  for (const CASE& c : cases) {
    // Clears the pair left by the case before; otherwise its last value would count as the
    // previous one for this case's first request.
    args.session_reset(params);
    for (size_t r = 0; r < c.requests.size(); ++r) {
      ARGS a;
      a.text("positional");
      // The name changes case from one request to the next to show that the name is matched
      // without regard to case, while the values "Sig" and "sig" do differ.
      for (const std::string& v : c.requests[r]) a.name(r % 2 ? "sigctx" : "SIGCTX").text(v);
      args.request_begin(-1, a.list.data(), static_cast<int32_t>(a.list.size()), 0, RQ_KIND_PROGRAM);
      // The check must come before the publish, which shifts the pair. Run afterwards, it would
      // compare this request's value with itself.
      EXPECT_EQ(args.sigctx_refused(), c.refused[r]) << c.what << ", request " << r + 1;
      // The pair after the publish tells the same.
      args.publish(params, false);
      EXPECT_EQ(!args.sigctx_previous.empty() && args.sigctx_previous != args.sigctx, c.refused[r])
          << c.what << ", request " << r + 1;
      args.request_end();
    }
  }
}

// The whole request is refused, not just the one argument: the plain "a" before it is not
// published, and the task does not even get its argument count. Once allowed, the serialised
// argument counts towards the 2 although it gives no parameter.
TEST_F(ReqArgs, SerialisedArgumentsAreRefusedUnlessAllowed) {
  ARGS a;
  a.text("a").text("\xAC\xED", RQ_ARG_SERIALISED);
  args.request_begin(-1, a.list.data(), 2, 0, RQ_KIND_PROGRAM);
  EXPECT_EQ(args.publish(params, false), RQ_ERR_NO_SERVER);
  EXPECT_EQ(dict_text(params, "QNARG1"), "<none>") << "nothing published";
  TEST_TASK t;
  t.add("P1", 'A', 4);
  EXPECT_EQ(args.to_task(t, params, false), RQ_ERR_NO_SERVER);
  // Still the starting value, so the load stopped before it touched the task.
  EXPECT_EQ(t.call_count, -1);
  args.allow_serialised_set(true);
  // The request is begun afresh so that the refusal of the first attempt does not stand in for
  // this one's outcome.
  args.request_begin(-1, a.list.data(), 2, 0, RQ_KIND_PROGRAM);
  EXPECT_EQ(args.publish(params, false), 2);
  EXPECT_EQ(dict_text(params, "QNARG1"), "Aa");
  EXPECT_EQ(dict_text(params, "QNARG2"), "<none>") << "no context of Java objects: no object, nothing published";
}

// ---- the load ----

TEST_F(ReqArgs, TimeTextsWithAndWithoutTheLeadingZeroGiveOneTime) {
  for (const char* text : {"09:30", "9:30"}) {
    TEST_TASK t;
    t.add("T", 'T', 20, true, 'V', "HH:MM");
    ARGS a;
    a.text(text);
    args.request_begin(-1, a.list.data(), 1, 0, RQ_KIND_PROGRAM);
    ASSERT_EQ(args.to_task(t, params, false), 0);
    EXPECT_EQ(t.number(0), 9 * 3600 + 30 * 60) << text;
    EXPECT_EQ(t.call_count, 1);
  }
}

// With the range "Yes,No" the second word means false in any case, and so does "False", which the
// range does not list. Without a range "No" is not recognised as false and gives true, while "f"
// gives false. The RQ_ARG_TEXT0 cases carry the raw byte, so \x01 is true and \0 is false.
TEST_F(ReqArgs, LogicalTextsReadByTheRange) {
  struct CASE {
    std::string text;
    const char* range;
    int8_t type;
    int32_t size;
    int32_t expect;
  } cases[] = {
      {"no", "Yes,No", RQ_ARG_TEXT, 1, 0},    {"NO", "Yes,No", RQ_ARG_TEXT, 1, 0},
      {"False", "Yes,No", RQ_ARG_TEXT, 1, 0}, {"Yes", "Yes,No", RQ_ARG_TEXT, 1, 1},
      {"1", "Yes,No", RQ_ARG_TEXT, 1, 1},     {"Nein", "Ja,Nein", RQ_ARG_TEXT, 4, 0},
      {"No", "", RQ_ARG_TEXT, 1, 1},          {"f", "", RQ_ARG_TEXT, 1, 0},
      {"\x01", "Yes,No", RQ_ARG_TEXT0, 4, 1}, {std::string("\0", 1), "Yes,No", RQ_ARG_TEXT0, 4, 0},
  };
  for (const CASE& c : cases) {
    TEST_TASK t;
    t.add("L", 'B', c.size, true, 'V', "", c.range);
    ARGS a;
    a.text(c.text, c.type);
    args.request_begin(-1, a.list.data(), 1, 0, RQ_KIND_PROGRAM);
    ASSERT_EQ(args.to_task(t, params, false), 0);
    // A logical field is either one byte or a four-byte integer. Reading just the first byte of
    // the wide one would miss a value held in the others. The comparison is on true or false, not
    // on the exact number stored.
    int32_t v = t.cells[0].value[0];
    if (c.size == 4) std::memcpy(&v, t.cells[0].value.data(), 4);
    EXPECT_EQ(v != 0, c.expect != 0) << c.text << " " << c.range;
  }
}

// In a field of 5, long text is cut to "abcde". Short text is filled with spaces for RQ_ARG_TEXT
// but with zero bytes for RQ_ARG_TEXT0 and RQ_ARG_TEXT9. Text with an opening marker but no
// closing one is ordinary text and is cut like any other, to "QN_HY".
TEST_F(ReqArgs, TextIsCutOrPaddedByItsType) {
  struct CASE {
    std::string text;
    int8_t type;
    std::string expect;
  } cases[] = {
      {"abcdefgh", RQ_ARG_TEXT, "abcde"},
      {"ab", RQ_ARG_TEXT, "ab   "},
      {"ab", RQ_ARG_TEXT0, std::string("ab\0\0\0", 5)},
      {"ab", RQ_ARG_TEXT9, std::string("ab\0\0\0", 5)},
      {"QN_HYPER_ARGSa\\nbQN_HYPER_ARGS", RQ_ARG_TEXT, "a\nb  "},
      {"QN_HYPER_ARGSa\\nb", RQ_ARG_TEXT, "QN_HY"},
  };
  for (const CASE& c : cases) {
    TEST_TASK t;
    t.add("S", 'A', 5);
    ARGS a;
    a.text(c.text, c.type);
    args.request_begin(-1, a.list.data(), 1, 0, RQ_KIND_PROGRAM);
    ASSERT_EQ(args.to_task(t, params, false), 0);
    EXPECT_EQ(t.text(0), c.expect) << c.text;
  }
}

// 12 goes to P1, "skip" is passed over with its name, "two" goes to P2, and then "vir" and the
// wrapped text go to V2 and V3. V1 lies between the two parameters and gets nothing, because
// virtuals take arguments only once every parameter has had its turn. V4 finds none left.
TEST_F(ReqArgs, LoadBindsParametersThenVirtualsAndSkipsColumns) {
  TEST_TASK t;
  t.add("COL", 'A', 3, false, 'R');
  t.add("P1", 'N', 20, true, 'V');
  t.add("V1", 'A', 3, false, 'V');
  t.add("P2", 'A', 3, true, 'V');
  t.add("V2", 'A', 3, false, 'V');
  t.add("V3", 'O', 24, false, 'V');
  t.add("V4", 'A', 3, false, 'V');
  ARGS a;
  a.integer(12).name("X").text("skip").text("two").text("vir").text("QN_HYPER_ARGSa\\nbQN_HYPER_ARGS");
  args.request_begin(-1, a.list.data(), static_cast<int32_t>(a.list.size()), 0, RQ_KIND_PROGRAM);
  ASSERT_EQ(args.to_task(t, params, false), 0);
  // The four positional values; the named one does not count outside SOAP.
  EXPECT_EQ(t.call_count, 4);
  EXPECT_EQ(t.text(0), std::string(3, ' ')) << "a column takes nothing";
  EXPECT_EQ(t.number(1), 12);
  EXPECT_EQ(t.text(2), "   ") << "before the parameters are filled, virtuals take nothing";
  EXPECT_EQ(t.text(3), "two") << "a named value outside SOAP is not bound";
  EXPECT_EQ(t.text(4), "vir");
  // A BLOB field takes its text through blob, at full length, and not through the fixed buffer
  // that cuts or pads an 'A' field.
  EXPECT_EQ(t.cells[5].blob, "a\nb");
  EXPECT_EQ(t.text(6), "   ") << "arguments ran out";
  EXPECT_TRUE(t.cells[1].defaulted && t.cells[3].defaulted);
}

// The name X plays no part in choosing the field: no field is called X, and "two" simply goes to
// P2 as the next in line. Matching by name would leave P2 empty or shift "3" away from P3.
TEST_F(ReqArgs, SoapNamedValueBindsToTheNextParameter) {
  TEST_TASK t;
  t.add("P1", 'A', 3);
  t.add("P2", 'A', 3);
  t.add("P3", 'N', 20);
  ARGS a;
  a.text("one").name("X").text("two").text("3");
  args.request_begin(-1, a.list.data(), static_cast<int32_t>(a.list.size()), RQ_FLAG_SOAP, RQ_KIND_PROGRAM);
  ASSERT_EQ(args.to_task(t, params, false), 0);
  EXPECT_EQ(t.call_count, 3);
  EXPECT_EQ(t.text(0), "one");
  EXPECT_EQ(t.text(1), "two");
  EXPECT_EQ(t.number(2), 3);
}

// "SpecialSoapXmlHeader": a SOAP text loaded into a BLOB field begins with
// an XML declaration naming the ANSI code page's charset; without SOAP or
// with the setting off, the text is stored as it came.
TEST_F(ReqArgs, SoapXmlHeaderNamesTheCharsetOfABlobField) {
  // Built from the machine's own code page, so the test holds on systems with different ANSI
  // settings.
  const std::string declared = "<?xml version=\"1.0\" encoding=\"" + appsrv_charset_name(code_page_ansi()) + "\"?>";
  struct CASE {
    uint32_t flags;
    bool setting;
    std::string expect;
  };
  const std::vector<CASE> cases = {
      {RQ_FLAG_SOAP, true, declared + "<a>x</a>"},
      {RQ_FLAG_SOAP, false, "<a>x</a>"},
      {0, true, "<a>x</a>"},
  };
  for (const CASE& c : cases) {
    TEST_TASK t;
    t.add("B", 'O', 24);
    t.add("P", 'A', 3);
    ARGS a;
    a.text("<a>x</a>").text("abc");
    // Set ahead of request_begin and to_task, so the value is in place by the time the text is
    // stored.
    args.soap_xml_header_set(c.setting);
    args.request_begin(-1, a.list.data(), static_cast<int32_t>(a.list.size()), c.flags, RQ_KIND_PROGRAM);
    ASSERT_EQ(args.to_task(t, params, false), 0);
    EXPECT_EQ(t.cells[0].blob, c.expect) << c.flags << " " << c.setting;
    EXPECT_EQ(t.text(1), "abc") << "only a BLOB field takes the declaration";
    args.request_end();
  }
  args.soap_xml_header_set(false);
}

// "CP" followed by digits is translated, in either letter case. A name without digits, or with
// something after them such as "CP12x", is just put in lower case, and an empty name stays empty.
TEST(AppsrvCharsetName, ConverterNamesAsCharsets) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"CP1252", "windows-1252"}, {"cp1250", "windows-1250"}, {"CP1258", "windows-1258"}, {"CP874", "windows-874"},
      {"CP932", "shift_jis"},     {"CP936", "gbk"},           {"CP949", "euc-kr"},       {"CP950", "big5"},
      {"CP850", "ibm850"},        {"CP65001", "utf-8"},       {"UTF-8", "utf-8"},        {"ISO-8859-2", "iso-8859-2"},
      {"CP", "cp"},               {"CP12x", "cp12x"},         {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(appsrv_charset_name(in), out) << in;
}

// ---- the write-back ----

TEST_F(ReqArgs, WriteBackByStateAndType) {
  // With a comma in force, "3,5" set further down reads as 3.5.
  DECIMAL_SCOPE comma(',');
  TEST_TASK t;
  t.add("SAME", 'A', 4);
  t.add("NULLED", 'A', 4);
  t.add("NUM", 'N', 20, true, 'V', "5.2");
  t.add("NUMASNONE", 'N', 20, true, 'V', "5.2");
  t.add("INTASNONE", 'N', 20, true, 'V', "5");
  t.add("TXT", 'A', 4);
  t.add("LOG", 'B', 1);
  t.add("LOGTEXT", 'B', 1);
  t.add("BIGINT", 'N', 20, true, 'V', "12");
  ARGS a;
  a.text("s").text("n").integer(1).none().none().text("ab").logical(0).text("x").integer(0).text("surplus");
  a.name("NAMED").text("v");
  args.request_begin(-1, a.list.data(), static_cast<int32_t>(a.list.size()), RQ_FLAG_RESULTS, RQ_KIND_PROGRAM);
  ASSERT_EQ(args.to_task(t, params, false), 0);
  // to_task publishes the parameters itself, as publish is not called here. The ten positional
  // arguments include the surplus one.
  EXPECT_EQ(dict_text(params, "QNARG0"), "N10");
  t.cells[1].modified = true;
  // The cell still holds its text, so this shows that the null state decides and the argument goes
  // back with no value.
  t.cells[1].null = true;
  t.number_set(2, "3,5");
  t.number_set(3, "3,5");
  t.number_set(4, "42");
  std::memcpy(t.cells[5].value.data(), "wxyz", 4);
  t.cells[5].modified = true;
  t.cells[6].value[0] = 1;
  t.cells[6].modified = true;
  t.cells[7].value[0] = 1;
  t.cells[7].modified = true;
  // This number would fit a 32-bit integer, whose maximum is 2147483647, but the limit is set by
  // the count of digits: with ten of them it goes back as text although the argument came in as an
  // integer.
  t.number_set(8, "1234567890");
  args.from_task(t, params);
  const MRG_ARG* l = args.args();
  EXPECT_EQ(l[0].type, RQ_ARG_UNCHANGED);
  EXPECT_EQ(l[1].type, RQ_ARG_NONE);
  ASSERT_EQ(l[2].type, RQ_ARG_DOUBLE) << "a number with decimals goes back as a double";
  double d = 0;
  // The data is a plain byte pointer with no promise of alignment, hence the copy in place of a
  // cast.
  std::memcpy(&d, l[2].data, 8);
  EXPECT_DOUBLE_EQ(d, 3.5);
  ASSERT_EQ(l[3].type, RQ_ARG_DOUBLE) << "type 8 takes the type of the variable";
  std::memcpy(&d, l[3].data, 8);
  EXPECT_DOUBLE_EQ(d, 3.5);
  ASSERT_EQ(l[4].type, RQ_ARG_INTEGER);
  int32_t i = 0;
  std::memcpy(&i, l[4].data, 4);
  EXPECT_EQ(i, 42);
  EXPECT_EQ(std::string(l[5].data, l[5].length), "wxyz") << "enlarged to the text";
  ASSERT_EQ(l[6].type, RQ_ARG_LOGICAL);
  std::memcpy(&i, l[6].data, 4);
  EXPECT_EQ(i, 1);
  // The argument came in as text, so the logical is written as the letter 'T' and not as a
  // four-byte integer.
  EXPECT_EQ(l[7].data[0], 'T');
  EXPECT_EQ(l[7].length, 1u);
  EXPECT_EQ(l[8].type, RQ_ARG_TEXT) << "more than 9 digits: text";
  EXPECT_EQ(std::string(l[8].data, l[8].length), "1234567890");
  EXPECT_EQ(l[9].type, RQ_ARG_UNCHANGED) << "surplus";
  EXPECT_EQ(l[10].type, RQ_ARG_NAME);
  EXPECT_EQ(l[11].type, RQ_ARG_TEXT) << "a named value outside SOAP is left alone";
  // With the results flag the write-back also removes the request's parameters, positional and
  // named, so they do not linger for the next request.
  EXPECT_EQ(dict_text(params, "QNARG0"), "<none>");
  EXPECT_EQ(dict_text(params, "QNARG1"), "<none>");
  EXPECT_EQ(dict_text(params, "NAMED"), "<none>");
}

// The conversion's error goes to the activity log: the monitor the
// start-up installs, in file mode over the thread's settings.
TEST_F(ReqArgs, ALogicalArgumentOnATextVariableIsLoggedAndCopiedRaw) {
  THREAD_SETTINGS settings;
  MONITOR_FILE log(settings.record());
  TEST_TASK t;
  t.add("Label", 'A', 2);
  ARGS a;
  a.logical(0);
  args.request_begin(-1, a.list.data(), 1, RQ_FLAG_RESULTS, RQ_KIND_PROGRAM);
  ASSERT_EQ(args.to_task(t, params, false), 0);
  std::memcpy(t.cells[0].value.data(), "ok", 2);
  t.cells[0].modified = true;
  args.from_task(t, params);
  // The monitor's error line.
  const std::string error = ">>>>  ERROR >>>> ";
  // Filters the log by the error prefix, so other lines the monitor may write do not upset the
  // count of one.
  const std::vector<std::string> errors = log.texts_from(error);
  ASSERT_EQ(errors.size(), 1u) << ::testing::PrintToString(log.texts());
  EXPECT_EQ(errors[0].substr(error.size()), "Task: \"App.Task\": Illegal conversion of variable: \"Label\" to type 'Logical'");
  EXPECT_EQ(args.args()[0].type, RQ_ARG_LOGICAL);
  EXPECT_EQ(std::string(args.args()[0].data, 4), std::string("ok\0\0", 4)) << "the raw bytes, the value size of them";
}

// The decimal separator of the settings applies on the way in, where "1,25" is loaded, but not on
// the way out: 3.5 goes back as "3.5" even with a comma in force.
TEST_F(ReqArgs, NumberAsTextIsWrittenWithAPoint) {
  DECIMAL_SCOPE comma(',');
  TEST_TASK t;
  t.add("NUM", 'N', 20, true, 'V', "5.2");
  ARGS a;
  a.text("1,25");
  args.request_begin(-1, a.list.data(), 1, RQ_FLAG_RESULTS, RQ_KIND_PROGRAM);
  ASSERT_EQ(args.to_task(t, params, false), 0);
  t.number_set(0, "3,5");
  args.from_task(t, params);
  const MRG_ARG* l = args.args();
  EXPECT_EQ(l[0].type, RQ_ARG_TEXT);
  EXPECT_EQ(std::string(l[0].data, l[0].length), "3.5");
  // The byte after the counted length is zero, so a caller may also treat the text as a C string.
  EXPECT_EQ(l[0].data[l[0].length], 0);
}

// The field is marked modified on purpose: the missing flag alone must keep the argument as it
// came. The parameters stay too, since their removal belongs to the write-back.
TEST_F(ReqArgs, WithoutTheResultsFlagNothingIsWrittenBackAndTheParametersStay) {
  TEST_TASK t;
  t.add("P", 'A', 2);
  ARGS a;
  a.text("ab");
  args.request_begin(-1, a.list.data(), 1, 0, RQ_KIND_PROGRAM);
  ASSERT_EQ(args.to_task(t, params, false), 0);
  t.cells[0].modified = true;
  args.from_task(t, params);
  EXPECT_EQ(args.args()[0].type, RQ_ARG_TEXT);
  EXPECT_EQ(dict_text(params, "QNARG1"), "Aab");
  EXPECT_EQ(args.result(), nullptr);
}

// The value after "?" was bound to the second field, so that field's name replaces the question
// mark in entry 1. This happens although the value itself, in entry 2, was not modified and goes
// back as unchanged.
TEST_F(ReqArgs, SoapQuestionMarkNameTakesTheFieldName) {
  TEST_TASK t;
  t.add("FIRST", 'A', 3);
  t.add("SECOND", 'A', 3);
  ARGS a;
  a.text("one").name("?").text("two");
  args.request_begin(-1, a.list.data(), 3, RQ_FLAG_SOAP | RQ_FLAG_RESULTS, RQ_KIND_PROGRAM);
  ASSERT_EQ(args.to_task(t, params, false), 0);
  args.from_task(t, params);
  EXPECT_STREQ(args.args()[1].data, "SECOND");
  EXPECT_EQ(args.args()[2].type, RQ_ARG_UNCHANGED);
}

// Text loses its trailing spaces, a one-byte logical is widened to a four-byte integer, and a BLOB
// keeps its bytes, zero bytes included. The request has no arguments at all, so the result does
// not depend on there being any.
TEST_F(ReqArgs, ResultValueByItsLetter) {
  struct CASE {
    char letter;
    std::string bytes;
    uint32_t flags;
    int8_t type;
    std::string expect;
  } cases[] = {
      {'A', "total   ", 0, RQ_ARG_TEXT, "total"},
      {'B', std::string("\x01", 1), 0, RQ_ARG_LOGICAL, std::string("\x01\0\0\0", 4)},
      {'O', std::string("\x00\x01", 2), 0, RQ_ARG_BINARY, std::string("\x00\x01", 2)},
  };
  for (const CASE& c : cases) {
    TEST_TASK t;
    t.has_result = true;
    t.result.letter = c.letter;
    t.result.bytes = c.bytes;
    args.request_begin(-1, nullptr, 0, RQ_FLAG_RESULTS | RQ_FLAG_RETURN_VALUE | c.flags, RQ_KIND_PROGRAM);
    args.from_task(t, params);
    const MRG_ARG* r = args.result();
    ASSERT_NE(r, nullptr) << c.letter;
    EXPECT_EQ(r->type, c.type) << c.letter;
    EXPECT_EQ(std::string(r->data, r->length), c.expect) << c.letter;
    EXPECT_EQ(r->data[r->length], 0);
  }
  // The number is kept out of the table because its bytes must first be built as a NUM_TYPE. 77 is
  // whole and short, so it comes back as a four-byte integer.
  TEST_TASK n;
  n.has_result = true;
  n.result.letter = 'N';
  NUM_TYPE v;
  num_from_int(v, 77);
  n.result.bytes.assign(reinterpret_cast<const char*>(v.b), sizeof v.b);
  args.request_begin(-1, nullptr, 0, RQ_FLAG_RESULTS | RQ_FLAG_RETURN_VALUE, RQ_KIND_PROGRAM);
  args.from_task(n, params);
  ASSERT_NE(args.result(), nullptr);
  int32_t i = 0;
  std::memcpy(&i, args.result()->data, 4);
  EXPECT_EQ(args.result()->type, RQ_ARG_INTEGER);
  EXPECT_EQ(i, 77);
  // Without flag 0x4000000 no result value is made.
  args.request_begin(-1, nullptr, 0, RQ_FLAG_RESULTS, RQ_KIND_PROGRAM);
  args.from_task(n, params);
  EXPECT_EQ(args.result(), nullptr);
}

// In kind 5 a date or time becomes text, a date in the order the date mode gives: 'A' month first,
// 'E' day first, 'S' year first. In kind 1 the plain integer goes back, for the time 3 * 3600 + 4
// * 60 + 5 = 11045. The RTF case shows that a BLOB is reduced to its plain text but keeps the
// binary type.
TEST_F(ReqArgs, ResultTextsForKindFiveAndRtf) {
  const int32_t day = date_from_text("2020/03/04", 10, "YYYY/MM/DD");
  NUM_TYPE d;
  num_from_int(d, day);
  const int32_t tsec = 3 * 3600 + 4 * 60 + 5;
  NUM_TYPE t;
  num_from_int(t, tsec);
  struct CASE {
    char letter;
    std::string bytes;
    int32_t kind;
    uint32_t flags;
    char date_mode;
    int8_t type;
    std::string expect;
  } cases[] = {
      {'D', std::string(reinterpret_cast<const char*>(d.b), 20), 5, 0, 'A', RQ_ARG_TEXT, "03/04/2020"},
      {'D', std::string(reinterpret_cast<const char*>(d.b), 20), 5, 0, 'E', RQ_ARG_TEXT, "04/03/2020"},
      {'D', std::string(reinterpret_cast<const char*>(d.b), 20), 5, 0, 'S', RQ_ARG_TEXT, "2020/03/04"},
      {'D', std::string(reinterpret_cast<const char*>(d.b), 20), 5, RQ_FLAG_SOAP, 'A', RQ_ARG_TEXT, "03/04/2020"},
      // Outside kind 5, SOAP or not, the value itself.
      {'D', std::string(reinterpret_cast<const char*>(d.b), 20), 1, RQ_FLAG_SOAP, 'A', RQ_ARG_INTEGER,
       std::string(reinterpret_cast<const char*>(&day), 4)},
      {'D', std::string(reinterpret_cast<const char*>(d.b), 20), 1, 0, 'A', RQ_ARG_INTEGER,
       std::string(reinterpret_cast<const char*>(&day), 4)},
      {'T', std::string(reinterpret_cast<const char*>(t.b), 20), 5, 0, 'A', RQ_ARG_TEXT, "03:04:05"},
      {'T', std::string(reinterpret_cast<const char*>(t.b), 20), 5, RQ_FLAG_SOAP, 'A', RQ_ARG_TEXT, "03:04:05"},
      {'T', std::string(reinterpret_cast<const char*>(t.b), 20), 1, RQ_FLAG_SOAP, 'A', RQ_ARG_INTEGER,
       std::string(reinterpret_cast<const char*>(&tsec), 4)},
      {'O', "{\\rtf1 plain}", 1, 0, 'A', RQ_ARG_BINARY, "plain"},
  };
  for (const CASE& c : cases) {
    // It has to live until after from_task, where the date is turned into text.
    const THREAD_SETTINGS date_mode(SET_DATE_MODE, c.date_mode);
    TEST_TASK task;
    task.has_result = true;
    task.result.letter = c.letter;
    task.result.bytes = c.bytes;
    args.request_begin(-1, nullptr, 0, RQ_FLAG_RESULTS | RQ_FLAG_RETURN_VALUE | c.flags, c.kind);
    args.from_task(task, params);
    const MRG_ARG* r = args.result();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->type, c.type) << c.expect;
    EXPECT_EQ(std::string(r->data, r->length), c.expect);
  }
}

// ---- over the broker ----

// One request over the loopback broker: the arguments and flags sent, the
// server side's work on the list it received, the out-arguments read back.
std::vector<std::pair<int8_t, std::string>> loop_round(const ARGS& sent, uint32_t flags,
                                                       const std::function<void(int32_t, MRG_ARG*, int32_t)>& work,
                                                       const char* options = "") {
  // Results are collected as copies, since the strings must outlast the request that the function
  // ends before returning. The checks here are EXPECT and not ASSERT because ASSERT needs a
  // function that returns void.
  std::vector<std::pair<int8_t, std::string>> back;
  EXPECT_EQ(MRGStartup("Args", 0, options, 1, "loop:table", "", "", 0, "", nullptr, nullptr, nullptr), 0);
  const int32_t h = QNReqBuildServiceRequestEx(1, 0, 0, "", "P", 0, flags, "user", "pw", "", 0, 0, 0, "", "app");
  for (size_t i = 0; i < sent.list.size(); ++i) {
    // A name and the entry after it are sent as one variable, so the index moves over both. A name
    // at the very end has no value to pair with and is sent as a plain argument.
    if (sent.list[i].type == RQ_ARG_NAME && i + 1 < sent.list.size()) {
      QNReqAddVar(h, sent.list[i].data, &sent.list[i + 1]);
      ++i;
    } else {
      QNReqAddArg(h, &sent.list[i]);
    }
  }
  int32_t status = 1;
  // The call waits for the answer, and the answer is given further down by this same thread, so it
  // needs a thread of its own. Called directly, it would wait for a server that never gets to run.
  plat::thread sender([&] { QNReqExecuteRequest(h, "loop:table", &status, nullptr, nullptr, 0, nullptr, nullptr, 0); });
  int32_t sh = 0;
  EXPECT_EQ(MRGWaitRequest(&sh), 0);
  EXPECT_EQ(MRGRecvRequest(sh), 0);
  MRG_ARG* list = nullptr;
  int32_t count = 0;
  MRGGetRequestDetails(sh, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &list, &count, nullptr,
                       nullptr);
  // The work changes the list in place, so it has to come after the request details are fetched
  // and before the arguments are copied out.
  work(sh, list, count);
  // Must come before the response is sent: what is copied afterwards would not travel with it.
  MRGCopyOutArgs(sh);
  MRGSendResponse(sh, 1, 1, 0, 0, 0, "");
  // The out-arguments are complete only once the requester's call has returned, and status, which
  // the thread writes through a reference, must not go out of scope before that.
  sender.join(10000);
  MRG_ARG out{};
  // Reads by index until the library has no more. A name and its value come back as two entries,
  // so a request of four list entries gives four here.
  for (int32_t i = 0; QNReqGetServiceRequestArg(h, i, &out) == 1; ++i)
    back.emplace_back(out.type, std::string(out.data ? out.data : "", out.data ? out.length : 0));
  QNReqEndRequest(h);
  MRGCleanup();
  return back;
}

// The returned headers: each listed name whose "SOAP_" parameter exists, in
// list order, its value (a text or a BLOB's data) from the ANSI code page to
// UTF-8 and trimmed; blank, empty and unknown names give nothing.
TEST_F(ReqArgs, ReturnedHeadersComeBackAsNameAndUtf8Value) {
  params.set("SOAP_H1", 8, " caf\xe9 \t\r\n", 'A', 0, 0, 1);
  // The structure holds only a pointer and a length; the array beside it owns the bytes and stays
  // in scope until the headers have been added.
  BLOB_TYPE b;
  unsigned char bytes[] = {' ', 'b', 'i', 'n', ' '};
  b.data = bytes;
  b.length = sizeof bytes;
  params.set("SOAP_BIN", static_cast<int32_t>(sizeof b), &b, PARAM_TYPE_BLOB, 0, 0, 1);
  params.set("H2", 1, "x", 'A', 0, 0, 1);  // not a "SOAP_" parameter
  // " Bin " is trimmed and finds SOAP_BIN, and h1 finds SOAP_H1 whatever the case. The empty and
  // blank entries, H2 (present, but without the "SOAP_" prefix) and Nope are dropped. Names go
  // back as spelled in this list, hence "Bin" and "h1" in the expected values.
  args.returned_headers = " Bin ,, H2,Nope , h1, ";
  EXPECT_EQ(MRGStartup("Args", 0, "", 1, "loop:headers", "", "", 0, "", nullptr, nullptr, nullptr), 0);
  const int32_t h = QNReqBuildServiceRequestEx(1, 0, 0, "", "P", 0, RQ_FLAG_RESULTS | RQ_FLAG_SOAP, "user", "pw", "", 0,
                                               0, 0, "", "app");
  int32_t status = 1;
  plat::thread sender([&] { QNReqExecuteRequest(h, "loop:headers", &status, nullptr, nullptr, 0, nullptr, nullptr, 0); });
  int32_t sh = 0;
  EXPECT_EQ(MRGWaitRequest(&sh), 0);
  EXPECT_EQ(MRGRecvRequest(sh), 0);
  // Has to happen while the request is still open, before the response that carries the headers is
  // sent.
  args.returned_headers_add(sh, params);
  MRGSendResponse(sh, 1, 1, 0, 0, 0, "");
  sender.join(10000);
  std::vector<std::pair<int8_t, std::string>> back;
  MRG_ARG out{};
  // The headers arrive as results and not as arguments: each is a name entry of type 0 followed by
  // its value entry. The byte E9 must have become the UTF-8 pair C3 A9.
  for (int32_t i = 0; QNReqGetServiceRequestResult(h, i, &out) == 1; ++i)
    back.emplace_back(out.type, std::string(out.data ? out.data : "", out.data ? out.length : 0));
  QNReqEndRequest(h);
  MRGCleanup();
  const std::vector<std::pair<int8_t, std::string>> expected = {
      {0, "Bin"}, {RQ_ARG_SOAP_TEXT, "bin"}, {0, "h1"}, {RQ_ARG_SOAP_TEXT, "caf\xc3\xa9"}};
  EXPECT_EQ(back, expected);
}

// "ab" would have to grow from 2 to 500 bytes, past the 256 set by maxbody, so it goes back as
// unchanged with its old content. The failure stays with that argument: the next one needs no more
// room and is still written as "zz".
TEST_F(ReqArgs, AnArgumentTheBrokerWillNotEnlargeComesBackUnchanged) {
  ARGS sent;
  sent.text("ab").text("cd");
  TEST_TASK t;
  t.add("BIG", 'A', 500);
  t.add("SMALL", 'A', 2);
  const auto back = loop_round(
      sent, RQ_FLAG_RESULTS,
      [&](int32_t sh, MRG_ARG* list, int32_t count) {
        args.request_begin(sh, list, count, RQ_FLAG_RESULTS, RQ_KIND_PROGRAM);
        ASSERT_EQ(args.to_task(t, params, false), 0);
        std::fill(t.cells[0].value.begin(), t.cells[0].value.end(), 'x');
        t.cells[0].modified = true;
        std::memcpy(t.cells[1].value.data(), "zz", 2);
        t.cells[1].modified = true;
        args.from_task(t, params);
        // The request ends here before loop_round copies the arguments out, so what was written
        // back has to be in the library's own list by now.
        args.request_end();
      },
      "maxbody=256");
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].first, RQ_ARG_UNCHANGED) << "past the broker's cap";
  EXPECT_EQ(back[0].second, "ab");
  EXPECT_EQ(back[1].first, RQ_ARG_TEXT);
  EXPECT_EQ(back[1].second, "zz");
}

// The same four entries go out with and without SOAP. The count rises from 2 to 3, and the time
// field gets "9:30" only in SOAP, because that is where a named value takes the next field.
// Otherwise the field keeps its zero and the argument returns as the text it was.
TEST_F(ReqArgs, CountsAndWriteBackOverTheLoopbackBroker) {
  struct CASE {
    const char* name;
    uint32_t flags;
    int32_t count;
  } cases[] = {{"plain", RQ_FLAG_RESULTS, 2}, {"soap", RQ_FLAG_RESULTS | RQ_FLAG_SOAP, 3}};
  for (const CASE& c : cases) {
    ARGS sent;
    sent.text("QN_HYPER_ARGSa\\nbQN_HYPER_ARGS").none().name("X").text("9:30");
    TEST_TASK t;
    t.add("S", 'A', 3);
    t.add("N", 'N', 20, true, 'V', "5");
    t.add("T", 'T', 20, true, 'V', "HH:MM");
    int32_t published = -1;
    std::string first;
    int32_t seconds = 0;
    const auto back = loop_round(sent, c.flags, [&](int32_t sh, MRG_ARG* list, int32_t count) {
      // The flags are read from the received request and not taken from the case, so the test also
      // covers their passage through the broker.
      const uint32_t flags = (MRGTestFlag(sh, RQ_FLAG_SOAP) == 1 ? RQ_FLAG_SOAP : 0) |
                             (MRGTestFlag(sh, RQ_FLAG_RESULTS) == 1 ? RQ_FLAG_RESULTS : 0);
      args.request_begin(sh, list, count, flags, RQ_KIND_PROGRAM);
      // publish and to_task are both run on one request, which must neither count nor load
      // anything twice.
      published = args.publish(params, false);
      ASSERT_EQ(args.to_task(t, params, false), 0);
      first = t.text(0);
      seconds = t.number(2);
      t.number_set(1, "42");
      args.from_task(t, params);
      args.request_end();
    });
    EXPECT_EQ(published, c.count) << c.name;
    EXPECT_EQ(first, "a\nb") << c.name;
    ASSERT_EQ(back.size(), 4u) << c.name;
    EXPECT_EQ(back[0].first, RQ_ARG_UNCHANGED) << c.name;
    EXPECT_EQ(back[1].first, RQ_ARG_INTEGER) << c.name << ": type 8 takes the variable's type";
    int32_t v = 0;
    // Stops the test if fewer than four bytes came back, since the copy below would read past the
    // end.
    ASSERT_GE(back[1].second.size(), 4u);
    std::memcpy(&v, back[1].second.data(), 4);
    EXPECT_EQ(v, 42);
    if (c.flags & RQ_FLAG_SOAP) {
      EXPECT_EQ(seconds, 9 * 3600 + 30 * 60) << "the named value binds by position in SOAP";
      EXPECT_EQ(back[3].first, RQ_ARG_UNCHANGED);
    } else {
      EXPECT_EQ(seconds, 0) << "outside SOAP a named value is not bound";
      EXPECT_EQ(back[3].first, RQ_ARG_TEXT);
    }
  }
}

// Does by hand what loop_round does, so that each library call can be checked for its return
// value. One round covers three outcomes: an argument that grows, one left alone, and one that
// came without a value and returns with one.
TEST_F(ReqArgs, ARoundOverTheLoopbackBroker) {
  ASSERT_EQ(MRGStartup("Args", 0, "", 1, "loop:args", "", "", 0, "", nullptr, nullptr, nullptr), 0);
  const int32_t h = QNReqBuildServiceRequestEx(1, 0, 0, "", "P", 0, RQ_FLAG_RESULTS, "user", "pw", "", 0, 0, 0, "",
                                               "app");
  ASSERT_GE(h, 0);
  // The casts only satisfy the char pointer in MRG_ARG. Literals must not be written to, so the
  // changed values are looked for in out and not in these structures.
  MRG_ARG a1{const_cast<char*>("ab"), 2, RQ_ARG_TEXT};
  MRG_ARG a2{const_cast<char*>("keep"), 4, RQ_ARG_TEXT};
  MRG_ARG a3{nullptr, 0, RQ_ARG_NONE};
  ASSERT_EQ(QNReqAddArg(h, &a1), 0);
  ASSERT_EQ(QNReqAddArg(h, &a2), 0);
  ASSERT_EQ(QNReqAddArg(h, &a3), 0);
  int32_t status = 1, result = 0;
  plat::thread sender([&] { QNReqExecuteRequest(h, "loop:args", &status, &result, nullptr, 0, nullptr, nullptr, 0); });
  int32_t sh = 0;
  ASSERT_EQ(MRGWaitRequest(&sh), 0);
  ASSERT_EQ(MRGRecvRequest(sh), 0);
  MRG_ARG* list = nullptr;
  int32_t count = 0, kind = 0;
  ASSERT_EQ(MRGGetRequestDetails(sh, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &list, &count,
                                 nullptr, &kind),
            0);
  const uint32_t flags = MRGTestFlag(sh, RQ_FLAG_RESULTS) == 1 ? RQ_FLAG_RESULTS : 0;
  // The kind comes from the request itself here, where the other tests name it directly.
  args.request_begin(sh, list, count, flags, kind);
  TEST_TASK t;
  t.add("LONGER", 'A', 8);
  t.add("SAME", 'A', 4);
  t.add("N", 'N', 20, true, 'V', "3");
  ASSERT_EQ(args.to_task(t, params, false), 0);
  EXPECT_EQ(t.text(0), "ab      ");
  // Grows the value from the 2 bytes sent to 8, which needs more room than the argument arrived
  // with, so the write-back has to get it from the library through sh.
  std::memcpy(t.cells[0].value.data(), "abcdefgh", 8);
  t.cells[0].modified = true;
  t.number_set(2, "9");
  args.from_task(t, params);
  ASSERT_EQ(MRGCopyOutArgs(sh), 0);
  ASSERT_EQ(MRGSendResponse(sh, 1, 1, 0, 0, 0, ""), 0);
  args.request_end();
  sender.join(10000);
  // Read after the join: before it, the other thread may still be writing status.
  EXPECT_EQ(status, 0);
  MRG_ARG out{};
  ASSERT_EQ(QNReqGetServiceRequestArg(h, 0, &out), 1);
  EXPECT_EQ(out.type, RQ_ARG_TEXT);
  EXPECT_EQ(std::string(out.data, out.length), "abcdefgh") << "enlarged through the library";
  ASSERT_EQ(QNReqGetServiceRequestArg(h, 1, &out), 1);
  EXPECT_EQ(out.type, RQ_ARG_UNCHANGED);
  ASSERT_EQ(QNReqGetServiceRequestArg(h, 2, &out), 1);
  EXPECT_EQ(out.type, RQ_ARG_INTEGER);
  int32_t v = 0;
  ASSERT_GE(out.length, 4u);
  std::memcpy(&v, out.data, 4);
  EXPECT_EQ(v, 9);
  QNReqEndRequest(h);
  MRGCleanup();
}

}  // namespace
