// The Java built-ins through the interpreter on the real virtual machine:
// every built-in family and the Java bodies registered, an evaluator
// context whose Java context is released at the end of each test.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>

#include "integration/java/java_bridge.h"
#include "support/builtins_rig_fixture.h"
#include "support/env_ini_file.h"

enum : uint16_t {
  J_CREATE = 384,
  J_CALL = 386,
  J_CALLSTATIC = 387,
  J_SET = 388,
  J_SETSTATIC = 389,
  J_GET = 390,
  J_GETSTATIC = 391,
  J_EXCEPTION = 392,
  J_EXCEPTIONTEXT = 393,
  J_EXPLORE = 394,
  J_EJBCREATE = 395,
  J_EJBEXPLORE = 396,
  J_EXCEPTIONOCCURRED = 397,
  J_INSTANCEOF = 398,
  J_CODEPAGE = 445,
};

class JavaTest : public BuiltinsRigTest {
 protected:
  static void SetUpTestSuite() {
    BuiltinsRigTest::SetUpTestSuite();
    // A context's data layer reads the INI file's sections when it starts.
    static ENV_INI_FILE ini("[QUARN_ENV]\r\n");
  }
  // The context's "NullTerminateBlobs" off: a text delivered as a BLOB is
  // its bytes alone.
  void SetUp() override {
    ENV_RECORD& env = rt.context().env;
    env.runtime.set_num(SET_NULL_TERMINATE_BLOBS, 0);
    env.resolve(SET_NULL_TERMINATE_BLOBS);
  }
  void TearDown() override {
    java_ctx_release(ctx);
    BuiltinsRigTest::TearDown();
  }
  static XCODE create(const char* cls, const char* sig, std::initializer_list<XCODE> args = {}) {
    XCODE c;
    c.op(J_CREATE);
    c.byte(static_cast<uint8_t>(2 + args.size()));
    c.append(x_text(cls)).append(x_text(sig));
    for (const XCODE& a : args) c.append(a);
    return c;
  }
  static XCODE call(const XCODE& object, const char* name, const char* sig, std::initializer_list<XCODE> args = {}) {
    XCODE c;
    c.op(J_CALL);
    c.byte(static_cast<uint8_t>(3 + args.size()));
    c.append(object).append(x_text(name)).append(x_text(sig));
    for (const XCODE& a : args) c.append(a);
    return c;
  }
  static XCODE call_static(const char* member, const char* sig, std::initializer_list<XCODE> args = {}) {
    XCODE c;
    c.op(J_CALLSTATIC);
    c.byte(static_cast<uint8_t>(2 + args.size()));
    c.append(x_text(member)).append(x_text(sig));
    for (const XCODE& a : args) c.append(a);
    return c;
  }
  static XCODE sample() { return create("qtest/Sample", "()V"); }
  // A variable of the current task holding a BLOB: an object reference of
  // a handle number (kind 3) or plain bytes (kind 0).
  XCODE blob_var(const std::string& bytes, uint8_t kind = BLOB_KIND_DATA, uint32_t number = 0) {
    EXP_RIG_VARS& vars = rt.current().vars;
    EXP_RIG_VAR o;
    o.attr = 'O';
    vars.push_back(o);
    EXP_RIG_VAR& v = vars[vars.size() - 1];
    v.blob.kind = kind;
    v.blob.key1 = number;
    v.blob.length = static_cast<uint32_t>(bytes.size());
    blob_alloc_data(&v.blob);
    if (!bytes.empty()) std::memcpy(v.blob.data, bytes.data(), bytes.size());
    return x_var(0, static_cast<uint16_t>(vars.size()));
  }
  XCODE ref(int32_t number) {
    return blob_var("ref#" + std::to_string(number), BLOB_KIND_COUNTED, static_cast<uint32_t>(number));
  }
  bool occurred() { return logical(x_call(J_EXCEPTIONOCCURRED)); }
  std::string exception_text(bool stack) {
    const EXP_RESULT r = run(x_call(J_EXCEPTIONTEXT, {x_bool(stack)}), 'A');
    return r.is_null ? "<null>" : r.text;
  }
  // A number as the shortest text of its double (15 digits).
  std::string num_text(const NUM_TYPE& n) {
    double d = 0;
    NUM_TYPE copy = n;
    ctx.num().to_double(&d, copy);
    char text[40];
    std::snprintf(text, sizeof text, "%.15g", d);
    return text;
  }
  // A result as text: alpha as it is, a BLOB's bytes, a number's digits.
  std::string value(const XCODE& code) {
    const EXP_RESULT r = run(code, 'A');
    if (r.is_null) return "<null>";
    return r.text;
  }
};
