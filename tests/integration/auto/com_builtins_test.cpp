// The COM built-ins through the interpreter: variant references, handle
// numbers (a number edited into a BLOB answers 0x80640002 at the call, never
// a crash), the last COM error and the user-procedure built-ins on the
// project's modules.
#include "auto_fixture.h"
#include "base/value/dates.h"
#include "fm/gw/driver_locate.h"
#include "integration/auto/com_builtins.h"
#include "integration/auto/com_values.h"
#include "rt/ops/op_loop.h"
#include "rt/run/gctx.h"
#include "support/builtins_rig_fixture.h"
#include "support/env_ini_file.h"
#include "support/fm_env.h"
#include "support/shown_messages.h"

using namespace w32;

namespace {

enum : uint16_t {
  VARIANT_ATTR = 406, VARIANT_TYPE = 407, VARIANT_GET = 408, VARIANT_CREATE = 409, HANDLE_GET = 410,
  HANDLE_SET = 411, COM_ERROR = 412, UDF = 164, CALLDLL = 262, CALLDLLS = 265, BUF_SET_VARIANT = 455,
  BUF_GET_VARIANT = 456,
};

// Each test starts with one null object variable in task 1. Variables count from 1 in expressions,
// so x_var(0, 1) reads vars[0].
class ComBuiltins : public BuiltinsRigTest {
 protected:
  // Hides the base class's function of the same name, so that one has to be called here
  // explicitly.
  static void SetUpTestSuite() {
    BuiltinsRigTest::SetUpTestSuite();
    // A context's data layer reads the INI file's sections when it starts.
    static ENV_INI_FILE ini("[QUARN_ENV]\r\n");
    gw_folder_set(QUARN_PROVIDER_DIR);
    auto_providers_load("qn_autotest");
  }
  void SetUp() override {
    shown = std::make_unique<SHOWN_MESSAGES>(std::initializer_list<int32_t>{1512, 1515});
    ASSERT_TRUE(shown->loaded);
    rt.task(1).vars = {EXP_RIG_VAR::null_of('O')};
  }
  void TearDown() override {
    // Objects held by the context must go before the live count is checked at the end; a handle
    // left in its table would show up there.
    auto_ctx_release(ctx);
    shown.reset();
    // The change processing's state of the tasks written.
    for (auto& task : rt.chain) op_state_release(task->rt);
    BuiltinsRigTest::TearDown();
    EXPECT_EQ(provider_live(), 0);
  }
  // Builds code and runs nothing. The VARIANT comes into being when a check evaluates the
  // expression, and anew at each evaluation.
  XCODE create(VARTYPE vt, const XCODE& value) { return x_call(VARIANT_CREATE, {x_int(vt), value}); }
  std::unique_ptr<SHOWN_MESSAGES> shown;
};

}  // namespace

TEST_F(ComBuiltins, VariantCreateAndRead) {
  EXPECT_EQ(integer(x_call(VARIANT_TYPE, {create(VT_I4, x_int(42))})), 3);
  EXPECT_EQ(integer(x_call(VARIANT_GET, {create(VT_I4, x_int(42)), x_text("n")})), 42);
  EXPECT_EQ(text(x_call(VARIANT_GET, {create(VT_BSTR, x_text("hello")), x_text("A")})), "hello");
  EXPECT_EQ(text(x_call(VARIANT_ATTR, {create(VT_BSTR, x_text("hello"))})), "A");
  EXPECT_EQ(text(x_call(VARIANT_ATTR, {create(VT_BOOL, x_bool(true))})), "L");
  EXPECT_TRUE(logical(x_call(VARIANT_GET, {create(VT_BOOL, x_bool(true)), x_text("L")})));
  // Type 8 with a number: a numeric VARIANT changed to a text.
  EXPECT_EQ(integer(x_call(VARIANT_TYPE, {create(VT_BSTR, x_int(42))})), 8);
  EXPECT_EQ(text(x_call(VARIANT_GET, {create(VT_BSTR, x_int(42)), x_text("A")})), "42");
  // Ids grow from 1 and are never reused.
  EXPECT_GE(auto_ctx(ctx).variant_count(), 8u);
}

TEST_F(ComBuiltins, NullResults) {
  // Type 0 makes no VARIANT, so the result is null.
  EXPECT_TRUE(run(create(0, x_int(1)), 'O').is_null);
  EXPECT_TRUE(run(x_call(VARIANT_GET, {create(VT_I4, x_int(1)), x_text("X")}), 'N').is_null);
  // The attribute must be a single letter: "N" reads the number, "NN" gives null.
  EXPECT_TRUE(run(x_call(VARIANT_GET, {create(VT_I4, x_int(1)), x_text("NN")}), 'N').is_null);
  // The variable is still null from SetUp, so there is no VARIANT whose type could be read.
  EXPECT_TRUE(run(x_call(VARIANT_TYPE, {x_var(0, 1)}), 'N').is_null);
  EXPECT_TRUE(run(x_call(COM_ERROR, {x_int(1)}), 'A').is_null);  // no error yet
}

TEST_F(ComBuiltins, DatesBothWays) {
  const int32_t days = date_to_days(2000, 2, 29, 0, false);
  // Date and time go in as two values and share one VT_DATE, which counts days with the time as a
  // fraction. 6 * 3600 + 7 is 21607 seconds, or 06:00:07, and must come back to the second.
  XCODE v = x_call(VARIANT_CREATE, {x_int(VT_DATE), x_date(days), x_time(6 * 3600 + 7)});
  EXPECT_EQ(integer(x_call(VARIANT_GET, {v, x_text("D")})), days);
  EXPECT_EQ(integer(x_call(VARIANT_GET, {v, x_text("T")})), 6 * 3600 + 7);
  EXPECT_EQ(integer(x_call(VARIANT_TYPE, {v})), VT_DATE);
}

TEST_F(ComBuiltins, TheLastComErrorItems) {
  // Recorded without an exception record, so code, text and source come from the error number
  // alone. Item 3 then reads "0", and items 4 and 6 are null.
  com_error_record_set(ctx, COM_E_BAD_HANDLE, nullptr);
  EXPECT_EQ(text(x_call(COM_ERROR, {x_int(0)})), "0x80640002");
  EXPECT_EQ(text(x_call(COM_ERROR, {x_int(1)})), "Object handle is not a valid COM handle");
  EXPECT_EQ(text(x_call(COM_ERROR, {x_int(2)})), "Quarn");
  EXPECT_EQ(text(x_call(COM_ERROR, {x_int(3)})), "0");
  EXPECT_TRUE(run(x_call(COM_ERROR, {x_int(4)}), 'A').is_null);
  EXPECT_TRUE(run(x_call(COM_ERROR, {x_int(6)}), 'A').is_null);
}

TEST_F(ComBuiltins, AnEditedHandleNumberAnswersNotAValidHandle) {
  HRESULT hr = 0;
  const uint32_t h = auto_object_create(ctx, "Quarn.AutoTest", &hr);
  ASSERT_NE(h, 0u);
  // The variable takes the handle, and a forged one.
  EXPECT_EQ(integer(x_call(HANDLE_SET, {x_var_ref(0, 1), x_int(static_cast<int32_t>(h))})), 0);
  EXPECT_EQ(integer(x_call(HANDLE_GET, {x_var(0, 1)})), static_cast<int32_t>(h));
  // Setting succeeds although the table holds no such handle: the number is not checked here but
  // when a call uses it.
  EXPECT_EQ(integer(x_call(HANDLE_SET, {x_var_ref(0, 1), x_int(0x7FFF1234)})), 0);
  const BLOB_TYPE& b = rt.task(1).vars[0].blob;
  // The variable still looks like an object; only the number in key1 is wrong.
  EXPECT_EQ(b.kind, BLOB_KIND_COM_OBJECT);
  SLOT_OPERANDS ops;
  ops.add(VT_VARIANT, VARIANT{});
  COM_CALL c;
  c.kind = 'G';
  c.handle = b.key1;
  c.member = "Name";
  c.operands = &ops;
  // The same failure is returned as HRESULT and kept as the last COM error, which the next line
  // reads.
  EXPECT_EQ(com_call_run(ctx, c), COM_E_BAD_HANDLE);
  EXPECT_EQ(text(x_call(COM_ERROR, {x_int(0)})), "0x80640002");
  // A VARIANT that holds a number is no object, so its handle is 0.
  EXPECT_EQ(integer(x_call(HANDLE_GET, {create(VT_I4, x_int(1))})), 0);
  // An unknown class.
  EXPECT_EQ(auto_object_create(ctx, "No.Such.Class", &hr), 0u);
  EXPECT_EQ(hr, REGDB_E_CLASSNOTREG);
  // The class is found by its CLSID text as well as by name. The number is h + 1 because the
  // failed creation before it used none up.
  EXPECT_EQ(auto_object_create(ctx, "{51A7E001-7A11-4C0D-9E11-000000000001}", &hr), h + 1);
}

TEST_F(ComBuiltins, TheBufferBuiltInsShareTheContextsVariantTable) {
  // The first variable serves as the buffer, the second as the VARIANT written into it.
  rt.task(1).vars = {EXP_RIG_VAR::null_of('O'), EXP_RIG_VAR::null_of('O')};
  // Lets the second variable refer to a table entry: key2 carries the id. null_of gives a null
  // value, so is_null has to be cleared or the id would not count.
  auto holds = [&](int32_t id) {
    EXP_RIG_VAR& r = rt.task(1).vars[1];
    r = EXP_RIG_VAR::null_of('O');
    r.is_null = 0;
    r.blob.kind = BLOB_KIND_VARIANT;
    r.blob.key2 = static_cast<uint32_t>(id);
  };
  // A VARIANT of the table, written into the buffer and read back: the
  // equal value keeps its id.
  VARIANT n;
  VariantInit(&n);
  n.vt = VT_I4;
  // 258 is 0x102, so its two low bytes differ and a mix-up in their order would change the number
  // read back.
  n.lVal = 258;
  const int32_t id = gctx_com_variant_store(ctx, &n);
  holds(id);
  ASSERT_TRUE(logical(x_call(BUF_SET_VARIANT, {x_var_ref(0, 1), x_int(1), x_var(0, 2), x_bool(false)})));
  // Code again, not a value: every check below reads the buffer anew.
  const XCODE back = x_call(BUF_GET_VARIANT, {x_var_ref(0, 1), x_int(1), x_bool(false)});
  EXPECT_EQ(integer(x_call(VARIANT_TYPE, {back})), 3);
  EXPECT_EQ(integer(x_call(VARIANT_GET, {back, x_text("N")})), 258);
  // Taken after back has been evaluated, so the comparison below shows whether one more reading
  // adds an entry.
  const size_t entries = auto_ctx(ctx).variant_count();
  EXPECT_FALSE(run(back, 'O').is_null);
  EXPECT_EQ(auto_ctx(ctx).variant_count(), entries);  // read again: no new entry
  // A text made by VariantCreate travels the same way.
  VARIANT t;
  VariantInit(&t);
  VariantFromString(&t, VT_BSTR, "hello");
  holds(gctx_com_variant_store(ctx, &t));
  ASSERT_TRUE(logical(x_call(BUF_SET_VARIANT, {x_var_ref(0, 1), x_int(17), x_var(0, 2), x_bool(false)})));
  EXPECT_EQ(text(x_call(VARIANT_GET, {x_call(BUF_GET_VARIANT, {x_var_ref(0, 1), x_int(17), x_bool(false)}),
                                      x_text("A")})),
            "hello");
  // An object VARIANT of the table is no plain value: nothing is written.
  HRESULT hr = 0;
  const uint32_t h = auto_object_create(ctx, "Quarn.AutoTest", &hr);
  VARIANT o;
  VariantInit(&o);
  o.vt = VT_DISPATCH;
  o.pdispVal = auto_ctx(ctx).handle_object(h);
  // This reference is for the VARIANT; the handle table keeps its own. TearDown's count of zero
  // requires both to be dropped.
  o.pdispVal->AddRef();
  holds(gctx_com_variant_store(ctx, &o));
  EXPECT_FALSE(logical(x_call(BUF_SET_VARIANT, {x_var_ref(0, 1), x_int(33), x_var(0, 2), x_bool(false)})));
  // An id the table does not hold.
  holds(9999);
  // Position 33 is the one used for the object above; the answer is false here because of the id.
  EXPECT_FALSE(logical(x_call(BUF_SET_VARIANT, {x_var_ref(0, 1), x_int(33), x_var(0, 2), x_bool(false)})));
}

// Adds what user procedures need on top of the COM set-up: a server line and an owning GCTX for
// the context.
class UdfBuiltins : public ComBuiltins {
 protected:
  void SetUp() override {
    ComBuiltins::SetUp();
    env = std::make_unique<FM_TEST_ENV>();
    env->rec.set_server_line("DEFAULT", "1,NONE");  // procedures run here
    rt.context().env.set_server_line("DEFAULT", "1,NONE");  // the record the rig's context binds
    // The id 31 comes back from qnudfbound.ContextId below, which shows that the procedure sees
    // this owner.
    owner = std::make_unique<GCTX>(31.0);
    ctx.owner = owner.get();
  }
  void TearDown() override {
    // The owner must outlive the releases: ctx gives up its objects and procedures first, then its
    // pointer to the owner, and only then is the owner destroyed.
    ComBuiltins::TearDown();
    udf_release();
    ctx.owner = nullptr;
    owner.reset();
    env->rec.free_servers();
    env.reset();
    rt.context().env.free_servers();
  }
  // Defined further down, once the header that declares udf_ctx_release has been included.
  void udf_release();
  std::unique_ptr<FM_TEST_ENV> env;
  std::unique_ptr<GCTX> owner;
};

#include "integration/udf/udf_builtins.h"
void UdfBuiltins::udf_release() { udf_ctx_release(ctx); }

TEST_F(UdfBuiltins, CallDllAndUdfReturnTheProceduresResults) {
  // The type text has one character for each argument and one for the result: "444" for two
  // numbers and their sum.
  EXPECT_EQ(integer(x_call(CALLDLL, {x_text("qnudfplain.add"), x_text("444"), x_int(40), x_int(2)})), 42);
  EXPECT_EQ(integer(x_call(CALLDLLS, {x_text("qnudfplain.add"), x_text("444"), x_int(1), x_int(2)})), 3);
  EXPECT_EQ(text(x_call(CALLDLL, {x_text("qnudfplain.join"), x_text("AAA"), x_text("a"), x_text("b")})), "a+b");
  // The first argument loses its trailing blank while the second keeps it, so the two parameters
  // differ in how they take text.
  EXPECT_EQ(text(x_call(UDF, {x_text("qnudfbound.Concat"), x_text("x "), x_text("y ")})), "[x][y ]");
  EXPECT_DOUBLE_EQ(real(x_call(UDF, {x_text("qnudfbound.ContextId")})), 31.0);
}

TEST_F(UdfBuiltins, FailuresShowTheirMessageAndGiveNull) {
  // "44" has room for one argument and the result, but two arguments are given. The call shows
  // message 1512 and yields null.
  EXPECT_TRUE(run(x_call(CALLDLL, {x_text("qnudfplain.add"), x_text("44"), x_int(1), x_int(2)}), 'N').is_null);
  EXPECT_EQ(shown->numbers, std::vector<int32_t>{1512});
  // The name has no dot to part module from procedure, which gives message 1515.
  EXPECT_TRUE(run(x_call(UDF, {x_text("nodot")}), 'N').is_null);
  EXPECT_EQ(shown->numbers, (std::vector<int32_t>{1512, 1515}));
  // Emptied so that the last check sees only what the call after it shows.
  shown->clear();
  // CallDLL with only the name does nothing.
  EXPECT_TRUE(run(x_call(CALLDLL, {x_text("qnudfplain.add")}), 'N').is_null);
  EXPECT_TRUE(shown->numbers.empty());
}
