// Serialised objects (type 10) of a request's arguments on the real virtual
// machine: read into objects of the context, published and loaded, and a
// kind-5 caller's object result sent back serialised.
#include <deque>
#include <string>
#include <vector>

#include "java_fixture.h"
#include "request/mrg/req_args.h"

namespace {

// The argument list of a request, its bytes kept here.
struct ARGS {
  // MRG_ARG keeps a raw pointer into these strings. A deque never moves its elements on push_back,
  // so earlier pointers stay valid as arguments are added; a vector could relocate them, and short
  // strings would move with their bytes.
  std::deque<std::string> bytes;
  std::vector<MRG_ARG> list;
  ARGS& add(const std::string& b, int8_t type) {
    bytes.push_back(b);
    list.push_back(MRG_ARG{bytes.back().data(), static_cast<uint32_t>(b.size()), type});
    return *this;
  }
  // Stores the name with its terminating NUL, then takes the NUL back out of the length: "X"
  // occupies two bytes but is passed with length 1.
  ARGS& name(const std::string& s) {
    add(std::string(s.c_str(), s.size() + 1), RQ_ARG_NAME);
    list.back().length = static_cast<uint32_t>(s.size());
    return *this;
  }
  int32_t count() const { return static_cast<int32_t>(list.size()); }
};

// A task of binary parameters: what the request sees of a task. Each
// field's value is a BLOB_TYPE as the runtime keeps it.
class OBJECT_TASK : public REQ_TASK {
 public:
  struct CELL {
    REQ_FIELD def;
    BLOB_TYPE blob;
    bool null = false;
    bool modified = false;
  };
  // value() hands out the address of a cell's blob, so cells must stay in place while more are
  // added; the deque guarantees that.
  std::deque<CELL> cells;
  bool has_result = false;
  REQ_VALUE result;

  ~OBJECT_TASK() override {
    for (CELL& c : cells) blob_free_data(&c.blob, 1);
  }
  // The declared size is that of BLOB_TYPE because value() exposes the blob structure itself, not
  // the bytes it points to. Each field is marked as a parameter, which is why field_count() and
  // param_count() agree.
  void add(const std::string& name, char attr) {
    CELL c;
    c.def.name = name;
    c.def.attr = attr;
    c.def.size = static_cast<int32_t>(sizeof(BLOB_TYPE));
    c.def.parameter = true;
    cells.push_back(c);
  }

  int32_t field_count() override { return static_cast<int32_t>(cells.size()); }
  int32_t param_count() override { return static_cast<int32_t>(cells.size()); }
  REQ_FIELD field(int32_t n) override { return cells[n].def; }
  uint8_t* value(int32_t n) override { return reinterpret_cast<uint8_t*>(&cells[n].blob); }
  // A blob without data reads as an empty string, so an unset field and an empty one look alike
  // here; tests tell them apart by the blob's kind.
  std::string blob_get(int32_t n) override {
    const BLOB_TYPE& b = cells[n].blob;
    return b.data ? std::string(reinterpret_cast<const char*>(b.data), b.length) : std::string();
  }
  // The old data is released before the length changes, and the new length is set before
  // allocating because blob_alloc_data receives only the blob. The copy is skipped for length 0,
  // when there may be no buffer.
  void blob_set(int32_t n, const void* data, size_t length) override {
    BLOB_TYPE& b = cells[n].blob;
    blob_free_data(&b, 0);
    b.length = static_cast<uint32_t>(length);
    blob_alloc_data(&b);
    if (length) std::memcpy(b.data, data, length);
  }
  void ref_set(int32_t n, const BLOB_TYPE& ref) override {
    blob_free_data(&cells[n].blob, 1);
    blob_copy(&cells[n].blob, &ref, 0);
  }
  bool null_get(int32_t n) override { return cells[n].null; }
  void null_set(int32_t n, bool null) override { cells[n].null = null; }
  bool modified_get(int32_t n) override { return cells[n].modified; }
  void modified_clear(int32_t n) override { cells[n].modified = false; }
  void default_set(int32_t n) override { blob_free_data(&cells[n].blob, 1); }
  void call_args_count_set(int32_t) override {}
  // Returns false and leaves the output untouched unless a test has set has_result.
  bool result_eval(REQ_VALUE* out) override {
    if (!has_result) return false;
    *out = result;
    return true;
  }
  std::string where() override { return "App.Task"; }
};

// Shares one REQ_ARGS and one parameter dictionary across the rounds of a test, so each round has
// to end its request and clear the dictionary, or principal() could find an object left by the
// round before.
class ReqArgsJava : public JavaTest {
 protected:
  void SetUp() override {
    JavaTest::SetUp();
    args.allow_serialised_set(true);
  }
  void TearDown() override {
    // Repeats the cleanup of the test bodies because a failed ASSERT leaves a test before its own
    // request_end. It precedes the base TearDown since params is built on the runtime's context.
    args.request_end();
    params.clear();
    JavaTest::TearDown();
  }
  // A new object of the class made through the built-ins: its handle.
  int32_t made(const char* cls, const char* sig, std::initializer_list<XCODE> a = {}) {
    const std::string text = run(create(cls, sig, a), 'O').blob;
    // The handle is parsed from the display text: in "java.lang.StringBuilder (ref#7)" the search
    // finds "(ref#", five characters are skipped and stoi stops at the bracket, giving 7. Text
    // without a reference gives -1, which the callers' ASSERT_GT rejects.
    const size_t at = text.rfind("(ref#");
    return at == std::string::npos ? -1 : std::stoi(text.substr(at + 5));
  }
  // The serialised bytes of a handle's object.
  std::string bytes_of(int32_t number) {
    // A handle is turned into an object reference by a counted blob with the number in key1; the
    // same layout is checked in principal() and in the task's fields.
    BLOB_TYPE ref;
    ref.kind = BLOB_KIND_COUNTED;
    ref.key1 = static_cast<uint32_t>(number);
    BLOB_TYPE out;
    java_serialize(ctx, &out, ref);
    std::string s(out.data ? reinterpret_cast<const char*>(out.data) : "", out.data ? out.length : 0);
    blob_free_data(&out, 1);
    return s;
  }
  std::string to_string(uint32_t number) {
    return value(call(ref(static_cast<int32_t>(number)), "toString", "()Ljava/lang/String;"));
  }
  // The handle of the object published as "EJB_PRINCIPAL"; 0 when none.
  uint32_t principal() {
    int32_t length = 0;
    void* v = nullptr;
    char type = 0;
    if (!params.get("EJB_PRINCIPAL", &length, &v, &type, nullptr)) return 0;
    const auto* b = static_cast<const BLOB_TYPE*>(v);
    // These are EXPECT checks because ASSERT cannot be used in a function that returns a value. A
    // wrong kind is therefore recorded as a failure and also reported as 0.
    EXPECT_EQ(type, 'O');
    EXPECT_EQ(b->kind, BLOB_KIND_COUNTED);
    return b->kind == BLOB_KIND_COUNTED ? b->key1 : 0;
  }

  REQ_ARGS args;
  PARAM_DICT params{&rt.context()};
};

TEST_F(ReqArgsJava, AnObjectArgumentReachesAnObjectParameter) {
  const int32_t original = made("java/lang/StringBuilder", "(Ljava/lang/String;)V", {x_text("hello")});
  ASSERT_GT(original, 0);
  // Both attributes must receive the object the same way, as a counted reference in the field's
  // blob.
  for (char attr : {'O', 'V'}) {
    ARGS a;
    a.add(bytes_of(original), RQ_ARG_SERIALISED).add("x", RQ_ARG_TEXT);
    OBJECT_TASK t;
    t.add("OBJ", attr);
    t.add("TXT", 'O');
    args.request_begin(-1, a.list.data(), a.count(), 0, RQ_KIND_PROGRAM);
    ASSERT_EQ(args.to_task(t, params, false), 0);
    const BLOB_TYPE& field = t.cells[0].blob;
    ASSERT_EQ(field.kind, BLOB_KIND_COUNTED) << attr;
    EXPECT_NE(field.key1, static_cast<uint32_t>(original)) << "a new object";
    EXPECT_EQ(to_string(field.key1), "hello") << attr;
    // Calling a method through the field's handle shows that it refers to a live object with the
    // original's content: "hello" has length 5.
    EXPECT_EQ(integer(call(ref(static_cast<int32_t>(field.key1)), "length", "()I")), 5);
    EXPECT_EQ(t.blob_get(0), "java.lang.StringBuilder (ref#" + std::to_string(field.key1) + ")");
    EXPECT_EQ(t.blob_get(1), "x") << "the text argument after it binds as before";
    // Positional before any name: the object is the principal.
    const uint32_t p = principal();
    ASSERT_NE(p, 0u);
    // The field and the principal hold separate handles, although both come from the same argument
    // and read "hello".
    EXPECT_NE(p, field.key1);
    EXPECT_EQ(to_string(p), "hello");
    args.request_end();
    params.clear();
  }
}

// The names match by case-sensitive prefix: EJB_IDENTITY_X and EJB_PRINCIPAL2 are taken,
// ejb_principal is not. Identity values are plain text even though they are sent with the
// serialised type; principal values are real serialised objects.
TEST_F(ReqArgsJava, OnlyTheEjbNamesAreTakenOnceNamesWereSeen) {
  const int32_t original = made("java/lang/StringBuilder", "(Ljava/lang/String;)V", {x_text("bob")});
  ASSERT_GT(original, 0);
  const std::string bob = bytes_of(original);
  struct CASE {
    const char* name;    // nullptr: positional after a named text
    std::string value;
    const char* expect;  // the principal's text; nullptr: none published
  } cases[] = {
      {"EJB_IDENTITY", "alice", "alice"},
      {"EJB_IDENTITY_X", "carol", "carol"},
      {"EJB_PRINCIPAL", bob, "bob"},
      {"EJB_PRINCIPAL2", bob, "bob"},
      {"ejb_principal", bob, nullptr},
      {"ejb_identity", "alice", nullptr},
      {"OTHER", bob, nullptr},
      {nullptr, bob, nullptr},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.name ? c.name : "<positional>");
    ARGS a;
    if (c.name) a.name(c.name);
    else a.name("X").add("1", RQ_ARG_TEXT);
    a.add(c.value, RQ_ARG_SERIALISED);
    args.request_begin(-1, a.list.data(), a.count(), 0, RQ_KIND_PROGRAM);
    // The expected return is 0 when the sole argument is named, and 1 for the last case, where a
    // positional argument follows X=1.
    EXPECT_EQ(args.publish(params, false), c.name ? 0 : 1);
    const uint32_t p = principal();
    if (c.expect) {
      ASSERT_NE(p, 0u);
      EXPECT_EQ(to_string(p), c.expect);
    } else {
      EXPECT_EQ(p, 0u);
    }
    // rfind with position 0 is a starts-with test, so it selects the two upper-case identity
    // cases. Their text must have become a java.lang.String, not a deserialised object.
    if (c.name && std::string(c.name).rfind("EJB_IDENTITY", 0) == 0) {
      EXPECT_EQ(value(call_static("java/lang/String.valueOf", "(Ljava/lang/Object;)Ljava/lang/String;",
                                  {ref(static_cast<int32_t>(p))})),
                c.expect);
      EXPECT_EQ(java_handle_text(ctx, static_cast<int32_t>(p)), "java.lang.String");
    }
    // EJB_PRINCIPAL is left out because it is the very name under which the object is published.
    if (c.name && std::string(c.name) != "EJB_PRINCIPAL") {
      int32_t length = 0;
      EXPECT_FALSE(params.get(c.name, &length, nullptr, nullptr, nullptr)) << "not published under its own name";
    }
    args.request_end();
    params.clear();
  }
}

TEST_F(ReqArgsJava, BytesThatDoNotDeserialisePublishNothing) {
  const char marker = 0;
  // The explicit lengths matter: a zero byte inside the literal would otherwise end the string
  // early, and the single zero byte would become an empty string.
  const std::string cases[] = {"not an object", std::string(), std::string("\xAC\xED\x00\x05\x73", 5),
                               std::string(&marker, 1)};
  for (const std::string& bytes : cases) {
    ARGS a;
    a.add(bytes, RQ_ARG_SERIALISED);
    OBJECT_TASK t;
    t.add("OBJ", 'O');
    args.request_begin(-1, a.list.data(), a.count(), 0, RQ_KIND_PROGRAM);
    // Unreadable bytes do not fail the request: to_task still returns 0, and only the field and
    // the principal show that no object arrived.
    ASSERT_EQ(args.to_task(t, params, false), 0);
    EXPECT_EQ(principal(), 0u) << bytes.size();
    EXPECT_EQ(t.cells[0].blob.kind, BLOB_KIND_DATA);
    EXPECT_EQ(t.blob_get(0), "") << "no object: the field keeps its default";
    args.request_end();
    params.clear();
  }
}

TEST_F(ReqArgsJava, AKindFiveObjectResultComesBackSerialised) {
  // The value exceeds the range of a signed 64-bit integer, so it survives only if the object
  // itself makes the round trip.
  const int32_t original = made("java/math/BigInteger", "(Ljava/lang/String;)V", {x_text("12345678901234567890")});
  ASSERT_GT(original, 0);
  const std::string text = "java.math.BigInteger (ref#" + std::to_string(original) + ")";
  struct CASE {
    int32_t kind;
    bool serialised;
  } cases[] = {{5, true}, {RQ_KIND_PROGRAM, false}};
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.kind);
    ARGS a;
    a.add("", RQ_ARG_NONE);
    OBJECT_TASK t;
    t.add("OBJ", 'O');
    t.has_result = true;
    t.result.letter = 'O';
    // The result carries both its display text and its handle. A kind-5 caller gets the object
    // behind the handle as bytes; the program kind gets the text unchanged.
    t.result.bytes = text;
    t.result.blob_kind = BLOB_KIND_COUNTED;
    t.result.blob_key = static_cast<uint32_t>(original);
    args.request_begin(-1, a.list.data(), a.count(), RQ_FLAG_RESULTS | RQ_FLAG_RETURN_VALUE, c.kind);
    ASSERT_EQ(args.to_task(t, params, false), 0);
    args.from_task(t, params);
    const MRG_ARG* r = args.result();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->type, RQ_ARG_BINARY);
    // Copied by length, since serialised bytes may contain zeros, and before request_end closes
    // the request that supplied the result.
    const std::string got(r->data, r->length);
    if (!c.serialised) {
      EXPECT_EQ(got, text);
    } else {
      EXPECT_EQ(got, bytes_of(original));
      BLOB_TYPE back;
      ASSERT_TRUE(java_deserialize(ctx, reinterpret_cast<const uint8_t*>(got.data()), static_cast<int32_t>(got.size()),
                                   &back));
      // Deserialising makes a new object with its own handle, so identity differs while equals and
      // the text agree with the original.
      EXPECT_NE(back.key1, static_cast<uint32_t>(original));
      EXPECT_TRUE(logical(call(ref(static_cast<int32_t>(back.key1)), "equals", "(Ljava/lang/Object;)Z", {ref(original)})));
      EXPECT_EQ(to_string(back.key1), "12345678901234567890");
      blob_free_data(&back, 1);
    }
    args.request_end();
  }
}

}  // namespace
