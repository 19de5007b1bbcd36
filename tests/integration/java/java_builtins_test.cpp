// The Java built-ins on the real virtual machine, over the test classes
// (tests/integration/java/classes) and the engine's jar.
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "integration/java/java_fixture.h"
#include "repository/task/prg_call.h"
#include "rt/run/gctx.h"
#include "rt/task/obj_registry.h"

namespace {

// The search path as the process started.
const std::string g_start_path = std::getenv("PATH") ? std::getenv("PATH") : "";

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

TEST_F(JavaTest, StringBufferRoundTrip) {
  const XCODE sb = create("java/lang/StringBuffer", "(Ljava/lang/String;)V", {x_text("abc")});
  const EXP_RESULT ref = run(sb, 'O');
  EXPECT_EQ(ref.blob, "java.lang.StringBuffer (ref#1)");
  EXPECT_EQ(value(call(sb, "toString", "()Ljava/lang/String;")), "abc");
  // Dotted class names serve as well.
  EXPECT_EQ(value(call(create("java.lang.StringBuffer", "(Ljava/lang/String;)V", {x_text("x")}), "toString",
                       "()Ljava/lang/String;")),
            "x");
  EXPECT_FALSE(occurred());
}

// The machine is found by its library's path: the search path stays as it was.
TEST_F(JavaTest, ThePathIsLeftAlone) {
  EXPECT_EQ(value(call_static("qtest.Sample.greet", "()Ljava/lang/String;")), "hello");
  const char* now = std::getenv("PATH");
  EXPECT_EQ(now ? now : "", g_start_path);
}

TEST_F(JavaTest, StringResultKeptAsReferenceWithStarP) {
  const EXP_RESULT r = run(call(sample(), "toString", "()Ljava/lang/String;*P"), 'O');
  EXPECT_EQ(r.blob.rfind("java.lang.String (ref#", 0), 0u) << r.blob;
  const EXP_RESULT g = run(x_call(J_GET, {sample(), x_text("name"), x_text("Ljava/lang/String;*p")}), 'O');
  EXPECT_EQ(g.blob.rfind("java.lang.String (ref#", 0), 0u) << g.blob;
  EXPECT_EQ(value(x_call(J_GET, {sample(), x_text("name"), x_text("Ljava/lang/String;")})), "sample");
}

TEST_F(JavaTest, ArgumentsOfEveryType) {
  const std::string got = value(call(sample(), "concat", "(Ljava/lang/String;IJDZBSFC)Ljava/lang/String;",
                                     {x_text("t"), x_int(12), x_dec("9876543210"), x_dec("3.25"), x_bool(true),
                                      x_int(300), x_int(70000), x_dec("1.5"), x_text("q")}));
  // Bytes and shorts keep their low bits.
  EXPECT_EQ(got, "t|12|9876543210|3.25|true|44|4464|1.5|q");
  const std::string boxed =
      value(call(sample(), "wrappers",
                 "(Ljava/lang/Integer;Ljava/lang/Long;Ljava/lang/Double;Ljava/lang/Boolean;Ljava/lang/Byte;"
                 "Ljava/lang/Short;Ljava/lang/Float;Ljava/lang/Character;)Ljava/lang/String;",
                 {x_int(1), x_int(2), x_dec("3.25"), x_bool(false), x_text("A"), x_int(-4), x_dec("0.5"), x_text("z")}));
  EXPECT_EQ(boxed, "1|2|3.25|false|65|-4|0.5|z");
  // Arrays from a text.
  EXPECT_EQ(run(call(sample(), "bytesSum", "([B)I", {x_text("AB")}), 'N').as_int(), 65 + 66);
  EXPECT_EQ(run(call(sample(), "charsLength", "([C)I", {x_text("hello")}), 'N').as_int(), 5);
  EXPECT_EQ(run(call(sample(), "boxesLength", "([Ljava/lang/Byte;)I", {x_text("abc")}), 'N').as_int(), 3);
  // A NULL alpha for a String passes null; an object reference passes its object.
  EXPECT_EQ(value(call(sample(), "describe", "(Ljava/lang/Object;)Ljava/lang/String;", {x_null_a()})), "null");
  EXPECT_EQ(value(call(sample(), "describe", "(Ljava/lang/Object;)Ljava/lang/String;", {sample()})), "qtest.Sample");
  EXPECT_EQ(value(call(sample(), "buffer", "(Ljava/lang/StringBuffer;)Ljava/lang/StringBuffer;", {x_text("hey")})),
            "hey!");
  EXPECT_FALSE(occurred());
}

TEST_F(JavaTest, DoubleThroughDecimalTextAndStorage) {
  EXPECT_EQ(value(call(sample(), "doubleText", "(D)Ljava/lang/String;", {x_dec("3.25")})), "3.25");
  EXPECT_EQ(value(call(sample(), "boxedDoubleText", "(Ljava/lang/Double;)Ljava/lang/String;", {x_dec("3.25")})),
            "3.25");
  // Both roads give 0.1 for a short decimal.
  EXPECT_EQ(value(call(sample(), "doubleText", "(D)Ljava/lang/String;", {x_dec("0.1")})), "0.1");
}

TEST_F(JavaTest, ResultsOfEveryType) {
  struct CASE {
    const char* field;
    const char* sig;
    const char* want;
  } cases[] = {
      {"i", "I", "42"}, {"s", "S", "-300"}, {"b", "B", "7"}, {"l", "J", "1234567890123"}, {"d", "D", "2.5"},
      {"f", "F", "0.1"},
  };
  for (const CASE& c : cases) {
    const EXP_RESULT r = run(x_call(J_GET, {sample(), x_text(c.field), x_text(c.sig)}), 'N');
    EXPECT_EQ(num_text(r.num), c.want) << c.field;
  }
  EXPECT_EQ(value(x_call(J_GET, {sample(), x_text("c"), x_text("C")})), "x");
  EXPECT_TRUE(logical(x_call(J_GET, {sample(), x_text("flag"), x_text("Z")})));
  // A float of 0.1 is the number 0.1, not 0.100000001490116.
  EXPECT_EQ(num_text(run(call_static("qtest.Sample.tenth", "()F"), 'N').num), "0.1");
  EXPECT_EQ(num_text(run(call(sample(), "boxed", "(I)Ljava/lang/Integer;", {x_int(21)}), 'N').num), "42");
  EXPECT_EQ(num_text(run(call(sample(), "half", "(D)D", {x_int(5)}), 'N').num), "2.5");
  EXPECT_EQ(run(call(sample(), "bytes", "()[B"), 'O').blob, std::string("\1\2\3\0A", 5));
  EXPECT_EQ(value(call(sample(), "chars", "()[C")), "chars");
  // A null object and a void method give the empty NULL alpha value.
  EXPECT_EQ(value(call(sample(), "nothing", "()Ljava/lang/String;")), "<null>");
  EXPECT_EQ(value(call(sample(), "fail", "(Ljava/lang/String;)V", {x_null_a()})), "<null>");
  const EXP_RESULT self = run(call(sample(), "self", "()Lqtest/Sample;"), 'O');
  EXPECT_EQ(self.blob.rfind("qtest.Sample (ref#", 0), 0u) << self.blob;
}

TEST_F(JavaTest, LongTextsBecomeBlobs) {
  const EXP_RESULT big = run(call_static("qtest.Sample.repeat", "(CI)Ljava/lang/String;", {x_text("a"), x_int(40000)}), 'O');
  EXPECT_EQ(big.blob.size(), 40000u);
  const EXP_RESULT alpha =
      run(call_static("qtest.Sample.repeat", "(CI)Ljava/lang/String;", {x_text("b"), x_int(32766)}), 'A');
  EXPECT_EQ(alpha.text.size(), 32766u);
  EXPECT_EQ(alpha.type, 'A');
}

TEST_F(JavaTest, StaticCallsAndFields) {
  EXPECT_EQ(run(call_static("qtest/Sample.add", "(II)I", {x_int(2), x_int(40)}), 'N').as_int(), 42);
  EXPECT_EQ(value(call_static("qtest.Sample.greet", "()Ljava/lang/String;")), "hello");
  EXPECT_EQ(value(x_call(J_GETSTATIC, {x_text("qtest.Sample.label"), x_text("Ljava/lang/String;")})), "static text");
  EXPECT_TRUE(logical(x_call(J_SETSTATIC, {x_text("qtest.Sample.counter"), x_text("I"), x_int(77)})));
  EXPECT_EQ(run(x_call(J_GETSTATIC, {x_text("qtest.Sample.counter"), x_text("I")}), 'N').as_int(), 77);
  // Without '.', there is no class.
  EXPECT_EQ(value(call_static("add", "(II)I", {x_int(1), x_int(2)})), "<null>");
  EXPECT_TRUE(occurred());
}

TEST_F(JavaTest, InstanceFieldSet) {
  // The set changes the object the nested create made; the next read sees a
  // fresh one, so the set is checked through its answer and a bad field.
  EXPECT_TRUE(logical(x_call(J_SET, {sample(), x_text("i"), x_text("I"), x_int(9)})));
  EXPECT_FALSE(occurred());
  EXPECT_TRUE(logical(x_call(J_SET, {sample(), x_text("name"), x_text("Ljava/lang/String;"), x_text("n")})));
  // An unknown field: FALSE and the exception pending.
  EXPECT_FALSE(logical(x_call(J_SET, {sample(), x_text("nope"), x_text("I"), x_int(1)})));
  EXPECT_TRUE(occurred());
  EXPECT_NE(exception_text(false).find("NoSuchFieldError"), std::string::npos) << exception_text(false);
  // A value of the wrong type: argument 0.
  EXPECT_FALSE(logical(x_call(J_SET, {sample(), x_text("i"), x_text("I"), x_text("x")})));
  EXPECT_EQ(exception_text(false), "java.lang.Exception: Type mismatch in param 0");
}

TEST_F(JavaTest, InstanceOf) {
  EXPECT_TRUE(logical(x_call(J_INSTANCEOF, {sample(), x_text("java.lang.Object")})));
  EXPECT_FALSE(logical(x_call(J_INSTANCEOF, {sample(), x_text("java/lang/String")})));
  // Not an object: the empty NULL alpha value and the pending exception.
  const EXP_RESULT r = run(x_call(J_INSTANCEOF, {x_int(5), x_text("java/lang/Object")}), 'B');
  EXPECT_TRUE(r.is_null);
  EXPECT_EQ(exception_text(false), "java.lang.Exception: Invalid pseudo reference!");
}

TEST_F(JavaTest, SignatureFaults) {
  struct CASE {
    const char* sig;
    std::vector<XCODE> args;
    const char* message;
  };
  const std::vector<CASE> cases = {
      {"(I)V", {x_int(1), x_int(2)}, "java.lang.Exception: Type mismatch in param 2"},
      {"(I)V", {}, "java.lang.Exception: Incompatible signature and number of arguments!"},
      {"(I)V", {x_null_a()}, "java.lang.Exception: Type mismatch in param 1"},
      {"I)V", {x_int(1)}, "java.lang.Exception: Invalid signature"},
      {"(I))V", {x_int(1)}, "java.lang.Exception: Invalid signature"},
      {"(I(V", {x_int(1)}, "java.lang.Exception: Invalid signature"},
      {"(I)Q", {x_int(1)}, "java.lang.Exception: Invalid signature for retrun value: Q"},
      {"(Z)V", {x_bool(true)}, nullptr},
      {"(I)V", {x_bool(true)}, "java.lang.Exception: Type mismatch in param 1"},
  };
  for (const CASE& c : cases) {
    XCODE code;
    code.op(J_CALL).byte(static_cast<uint8_t>(3 + c.args.size()));
    code.append(sample()).append(x_text("hashCode")).append(x_text(c.sig));
    for (const XCODE& a : c.args) code.append(a);
    EXPECT_EQ(value(code), "<null>") << c.sig;
    if (c.message)
      EXPECT_EQ(exception_text(false), c.message) << c.sig;
    else
      EXPECT_NE(exception_text(false).find("NoSuchMethodError"), std::string::npos) << c.sig;
  }
}

// A program called by reference starts without the exception an earlier
// call left pending: the start-up's entry of the program call drops it.
TEST_F(JavaTest, AProgramCallByReferenceDropsThePendingException) {
  EXPECT_EQ(value(call(sample(), "fail", "(Ljava/lang/String;)V", {x_text("broken")})), "<null>");
  ASSERT_TRUE(occurred());
  const PRG_CALL_INTEGRATION_SERVICES installed = prg_call_integration_services_set(PRG_CALL_INTEGRATION_SERVICES{});
  prg_call_integration_services_set(installed);
  ASSERT_NE(installed.call_prepare, nullptr);
  installed.call_prepare(&rt.context().ctl_stack());
  EXPECT_FALSE(occurred());
  EXPECT_EQ(exception_text(false), "<null>");
  // Nothing pending: nothing to drop.
  installed.call_prepare(&rt.context().ctl_stack());
  EXPECT_FALSE(occurred());
}

TEST_F(JavaTest, Exceptions) {
  // Nothing pending.
  EXPECT_EQ(exception_text(false), "<null>");
  EXPECT_TRUE(run(x_call(J_EXCEPTION), 'O').blob.empty());
  EXPECT_FALSE(occurred());
  // A thrown exception stays pending after its call.
  EXPECT_EQ(value(call(sample(), "fail", "(Ljava/lang/String;)V", {x_text("broken")})), "<null>");
  EXPECT_TRUE(occurred());
  EXPECT_EQ(exception_text(false), "java.lang.IllegalStateException: broken");
  // Two handles of the same exception.
  const EXP_RESULT a = run(x_call(J_EXCEPTION), 'O');
  const EXP_RESULT b = run(x_call(J_EXCEPTION), 'O');
  EXPECT_EQ(a.blob.rfind("java.lang.IllegalStateException (ref#", 0), 0u) << a.blob;
  EXPECT_NE(a.blob, b.blob);
  // The stack: one line per frame after the message.
  EXPECT_EQ(value(call(sample(), "depth", "(I)I", {x_int(3)})), "<null>");
  const std::string stack = exception_text(true);
  std::istringstream lines(stack);
  std::string line;
  std::getline(lines, line);
  EXPECT_EQ(line, "java.lang.IllegalArgumentException: bottom");
  int depth_frames = 0;
  while (std::getline(lines, line))
    if (line.find("\tat qtest.Sample.depth(") == 0) ++depth_frames;
  EXPECT_EQ(depth_frames, 4) << stack;
  // An unknown handle.
  XCODE bad;
  bad.op(J_CALL).byte(3).append(x_int(1)).append(x_text("toString")).append(x_text("()Ljava/lang/String;"));
  EXPECT_EQ(value(bad), "<null>");
  EXPECT_EQ(exception_text(false), "java.lang.Exception: Invalid pseudo reference!");
  // A successful call clears it.
  EXPECT_EQ(run(call_static("qtest.Sample.add", "(II)I", {x_int(1), x_int(1)}), 'N').as_int(), 2);
  EXPECT_FALSE(occurred());
}

TEST_F(JavaTest, CodePage) {
  // "\xe1" is alpha in code page 1253, a-acute in 1252.
  EXPECT_EQ(run(call(create("java/lang/StringBuffer", "(Ljava/lang/String;)V", {x_text("\xe1")}), "codePointAt",
                     "(I)I", {x_int(0)}), 'N').as_int(), 0xE1);
  EXPECT_TRUE(logical(x_call(J_CODEPAGE, {x_int(1253)})));
  EXPECT_EQ(ctx.code_page, 1253u);
  EXPECT_EQ(run(call(create("java/lang/StringBuffer", "(Ljava/lang/String;)V", {x_text("\xe1")}), "codePointAt",
                     "(I)I", {x_int(0)}), 'N').as_int(), 0x3B1);
  // And back.
  EXPECT_EQ(value(call(create("java/lang/StringBuffer", "(Ljava/lang/String;)V", {x_text("\xe1\xe2")}), "toString",
                       "()Ljava/lang/String;")),
            "\xe1\xe2");
}

// ---- handles -------------------------------------------------------------------------

TEST_F(JavaTest, HandleNumbersRiseAndSweepKeepsMarked) {
  JAVA_CALL call(ctx, false);
  ASSERT_TRUE(call.ok());
  JAVA_CTX& jc = call.jc();
  jstring s = jc.env->NewStringUTF("x");
  EXPECT_EQ(jc.add_handle(s), 1);
  EXPECT_EQ(jc.add_handle(s), 2);
  EXPECT_EQ(jc.add_handle(s), 3);
  EXPECT_EQ(jc.remove_handle(2), 1);
  EXPECT_EQ(jc.remove_handle(2), 0);
  EXPECT_EQ(jc.add_handle(s), 4);
  EXPECT_EQ(jc.remove_handle(4), 1);
  EXPECT_EQ(jc.remove_at(5), 0);
  // Collection: 5 unreferenced. Each handle is an entry of the context's
  // registry of kind 3, a removed one no longer.
  EXPECT_EQ(jc.add_handle(s), 5);
  EXPECT_EQ(obj_count(ctx.owner, 3, &jc), 3u);
  ASSERT_TRUE(obj_sweep(ctx.owner, 3, {obj_identity(1), obj_identity(3)}));
  EXPECT_EQ(jc.handle_count(), 2);
  EXPECT_EQ(obj_count(ctx.owner, 3, &jc), 2u);
  EXPECT_NE(jc.object_of(1), nullptr);
  EXPECT_NE(jc.object_of(3), nullptr);
  EXPECT_EQ(jc.object_of(5), nullptr);
  EXPECT_EQ(jc.find_object(s), 0);
}

// The context's registry of kind 3 holds its handles: what the collection
// keeps stays, the rest is released; the context's end releases them all.
TEST_F(JavaTest, TheContextsRegistryOfKindThreeHoldsTheHandles) {
  GCTX owner(9.0);
  ASSERT_EQ(exp_run(owner.evaluator, sample(), 'O').blob, "qtest.Sample (ref#1)");
  ASSERT_EQ(exp_run(owner.evaluator, sample(), 'O').blob, "qtest.Sample (ref#2)");
  ASSERT_EQ(exp_run(owner.evaluator, sample(), 'O').blob, "qtest.Sample (ref#3)");
  EXPECT_EQ(obj_count(&owner, 3), 3u);
  ASSERT_TRUE(obj_sweep(&owner, 3, {obj_identity(2), obj_identity(3)}));
  JAVA_CTX& jc = java_ctx_of(owner.evaluator);
  EXPECT_EQ(jc.handle_count(), 2);
  EXPECT_EQ(jc.object_of(1), nullptr);
  EXPECT_NE(jc.object_of(2), nullptr);
  EXPECT_EQ(obj_count(&owner, 3), 2u);
  // The context's end.
  obj_registries_release(&owner);
  EXPECT_EQ(jc.handle_count(), 0);
  EXPECT_EQ(obj_count(&owner, 3), 0u);
  java_ctx_release(owner.evaluator);
  // A context without Java handles holds no entry.
  GCTX other(10.0);
  EXPECT_EQ(obj_count(&other, 3), 0u);
  EXPECT_FALSE(obj_sweep(&other, 3, {}));
}

// A collection over handles 1 to 3 where nothing refers to 2.
TEST_F(JavaTest, ASweepReleasesTheUnreferencedAndKeepsTheOthersNumbers) {
  JAVA_CALL call(ctx, false);
  ASSERT_TRUE(call.ok());
  JAVA_CTX& jc = call.jc();
  for (const char* t : {"one", "two", "three"}) jc.add_handle(jc.env->NewStringUTF(t));
  // Held: 1, 3, and a number no handle has.
  ASSERT_TRUE(obj_sweep(ctx.owner, 3, {obj_identity(1), obj_identity(3), obj_identity(7)}));
  EXPECT_EQ(jc.handle_count(), 2);
  EXPECT_EQ(java_string_to_text(jc, static_cast<jstring>(jc.object_of(1))), "one");
  EXPECT_EQ(jc.object_of(2), nullptr);
  EXPECT_EQ(java_string_to_text(jc, static_cast<jstring>(jc.object_of(3))), "three");
  EXPECT_EQ(jc.add_handle(jc.env->NewStringUTF("four")), 4);
  // With nothing held, nothing takes part.
  GCTX none(11.0);
  java_ctx_of(none.evaluator);
  EXPECT_FALSE(obj_sweep(&none, 3, {}));
  java_ctx_release(none.evaluator);
}

// Member ids are cached per class: two classes of one name (two loaders)
// each run their own code, and once the classes are unloaded their entries
// are dropped and a new class of the name gets ids of its own.
TEST_F(JavaTest, MemberIdsAreCachedPerClassAndGoWithTheirClass) {
  const XCODE fresh = call_static("qtest.Loaders.freshTwin", "()Ljava/lang/Object;");
  ASSERT_EQ(run(fresh, 'O').blob, "qtest.Twin (ref#1)");
  ASSERT_EQ(run(fresh, 'O').blob, "qtest.Twin (ref#2)");
  const int32_t a = integer(call(ref(1), "serial", "()I"));
  JAVA_ID_CACHE_STATS before = java_id_cache_stats();
  EXPECT_EQ(integer(call(ref(1), "serial", "()I")), a);
  JAVA_ID_CACHE_STATS after = java_id_cache_stats();
  EXPECT_EQ(after.misses, before.misses);
  EXPECT_GT(after.hits, before.hits);
  // The other class of the same name: its own method (final, so an id of
  // the first class would run the first class's code).
  const int32_t b = integer(call(ref(2), "serial", "()I"));
  EXPECT_NE(a, b);
  EXPECT_EQ(integer(call(ref(1), "serial", "()I")), a);
  EXPECT_EQ(integer(x_call(J_GET, {ref(2), x_text("number"), x_text("I")})), b);
  EXPECT_EQ(integer(x_call(J_GET, {ref(1), x_text("number"), x_text("I")})), a);
  EXPECT_TRUE(logical(x_call(J_SET, {ref(2), x_text("number"), x_text("I"), x_int(-b)})));
  EXPECT_EQ(integer(x_call(J_GET, {ref(2), x_text("number"), x_text("I")})), -b);
  EXPECT_FALSE(occurred());
  {
    JAVA_CALL c(ctx, false);
    ASSERT_TRUE(c.ok());
    EXPECT_EQ(c.jc().remove_handle(1), 1);
    EXPECT_EQ(c.jc().remove_handle(2), 1);
  }
  // Nothing of the bridge keeps the classes: they are unloaded.
  ASSERT_TRUE(logical(call_static("qtest.Loaders.allUnloaded", "()Z")));
  before = java_id_cache_stats();
  ASSERT_EQ(run(fresh, 'O').blob, "qtest.Twin (ref#3)");
  const int32_t c = integer(call(ref(3), "serial", "()I"));
  EXPECT_NE(c, a);
  EXPECT_NE(c, b);
  EXPECT_EQ(integer(x_call(J_GET, {ref(3), x_text("number"), x_text("I")})), c);
  after = java_id_cache_stats();
  // The two classes' entries of "serial" and of "number" went.
  EXPECT_GE(after.dropped, before.dropped + 4);
  EXPECT_LE(after.entries, before.entries);
  // A member that does not exist is not kept: asked again, it fails again.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(value(call(ref(3), "nothing", "()I")), "<null>");
    EXPECT_NE(exception_text(false).find("NoSuchMethodError"), std::string::npos);
  }
}

// Text arguments from BLOBs, and class names as applications write them.
TEST_F(JavaTest, RichTextAndClassNameArguments) {
  // An RTF BLOB for a String parameter passes its plain text.
  const XCODE rtf = blob_var("{\\rtf1\\ansi plain \\b text\\b0}");
  EXPECT_EQ(value(call(create("java/lang/StringBuffer", "(Ljava/lang/String;)V", {rtf}), "toString",
                       "()Ljava/lang/String;")),
            "plain text");
  // A plain BLOB passes its bytes.
  EXPECT_EQ(value(call(create("java/lang/StringBuffer", "(Ljava/lang/String;)V", {blob_var("bytes")}), "toString",
                       "()Ljava/lang/String;")),
            "bytes");
  // A class name with blanks around it and dots.
  EXPECT_TRUE(logical(x_call(J_INSTANCEOF, {create("java.util.ArrayList", "()V"), x_text("  java.util.List  ")})));
  EXPECT_FALSE(occurred());
}

// Four evaluator contexts on four threads call through the interpreter at
// once: each context's handles are numbered from 1 on its own, and every
// call answers its own context's text.
TEST_F(JavaTest, FourContextsThroughTheInterpreterAtOnce) {
  constexpr int THREADS = 4, CALLS = 10000;
  std::atomic<int> failures{0}, ready{0};
  std::vector<std::string> last(THREADS);
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([t, &failures, &ready, &last] {
      EXP_CTX own(nullptr);
      const std::string text = "context" + std::to_string(t);
      const XCODE code = call(create("java/lang/StringBuffer", "(Ljava/lang/String;)V", {x_text(text)}), "toString",
                              "()Ljava/lang/String;");
      ++ready;
      while (ready.load() < THREADS) std::this_thread::yield();
      for (int i = 0; i < CALLS; ++i)
        if (exp_run(own, code, 'A').text != text) ++failures;
      last[static_cast<std::size_t>(t)] = exp_run(own, create("java/lang/Object", "()V"), 'O').blob;
      java_ctx_release(own);
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  for (const std::string& l : last) EXPECT_EQ(l, "java.lang.Object (ref#10001)");
}

// ---- serialisation -------------------------------------------------------------------

TEST_F(JavaTest, SerialisedListRoundTrips) {
  BLOB_TYPE ref;
  // A list of strings made through the built-ins.
  const XCODE list = create("java/util/ArrayList", "()V");
  ASSERT_EQ(run(list, 'O').blob, "java.util.ArrayList (ref#1)");
  JAVA_CALL call(ctx, false);
  ASSERT_TRUE(call.ok());
  JAVA_CTX& jc = call.jc();
  jobject original = jc.object_of(1);
  ASSERT_NE(original, nullptr);
  jclass cls = jc.env->GetObjectClass(original);
  jmethodID add = jc.env->GetMethodID(cls, "add", "(Ljava/lang/Object;)Z");
  for (const char* t : {"alpha", "beta", "gamma"}) jc.env->CallBooleanMethod(original, add, jc.env->NewStringUTF(t));
  ref.kind = BLOB_KIND_COUNTED;
  ref.key1 = 1;
  BLOB_TYPE bytes;
  java_serialize(ctx, &bytes, ref);
  ASSERT_GT(bytes.length, 0u);
  BLOB_TYPE back;
  ASSERT_TRUE(java_deserialize(ctx, bytes.data, static_cast<int32_t>(bytes.length), &back));
  EXPECT_EQ(back.kind, BLOB_KIND_COUNTED);
  EXPECT_EQ(back.key1, 2u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(back.data), back.length), "java.util.ArrayList (ref#2)");
  jobject copy = jc.object_of(2);
  jmethodID equals = jc.env->GetMethodID(cls, "equals", "(Ljava/lang/Object;)Z");
  EXPECT_TRUE(jc.env->CallBooleanMethod(copy, equals, original));
  EXPECT_FALSE(jc.env->IsSameObject(copy, original));
  blob_free_data(&bytes, 1);
  blob_free_data(&back, 1);
  // An unknown handle: nothing, and the exception pending.
  ref.key1 = 99;
  java_serialize(ctx, &bytes, ref);
  EXPECT_EQ(bytes.length, 0u);
  EXPECT_EQ(jc.exception_text(false), "java.lang.Exception: Invalid pseudo reference!");
}

TEST_F(JavaTest, DeserialisationOutsideTheFilterIsRefused) {
  const char* marker = std::getenv("QUARN_TEST_EVIL_MARKER");
  ASSERT_NE(marker, nullptr);
  std::remove(marker);
  const XCODE evil = create("qtest/Evil", "()V");
  ASSERT_EQ(run(evil, 'O').blob, "qtest.Evil (ref#1)");
  BLOB_TYPE ref;
  ref.kind = BLOB_KIND_COUNTED;
  ref.key1 = 1;
  BLOB_TYPE bytes;
  java_serialize(ctx, &bytes, ref);
  ASSERT_GT(bytes.length, 0u);
  BLOB_TYPE back;
  EXPECT_FALSE(java_deserialize(ctx, bytes.data, static_cast<int32_t>(bytes.length), &back));
  EXPECT_FALSE(exists(marker));
  EXPECT_EQ(exception_text(false).rfind("java.io.InvalidClassException", 0), 0u) << exception_text(false);
  blob_free_data(&bytes, 1);
  // Two MiB are refused before Java reads them.
  std::vector<uint8_t> big(2 << 20, 0);
  EXPECT_FALSE(java_deserialize(ctx, big.data(), static_cast<int32_t>(big.size()), &back));
  EXPECT_EQ(exception_text(false), "java.lang.Exception: Serialized object too long");
  // No bytes: the helper answers null, no object.
  EXPECT_FALSE(java_deserialize(ctx, nullptr, 0, &back));
}

// ---- threads -------------------------------------------------------------------------

TEST_F(JavaTest, ContextsOnThreadsKeepTheirHandlesApart) {
  constexpr int THREADS = 4, CALLS = 10000;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([t, &failures] {
      EXP_CTX own(nullptr);
      {
        JAVA_CALL call(own, false);
        if (!call.ok()) {
          ++failures;
          return;
        }
        JAVA_CTX& jc = call.jc();
        jvalue a[1];
        a[0].l = jc.env->NewStringUTF(("thread" + std::to_string(t)).c_str());
        jobject sb = java_new_object(jc, "java/lang/StringBuffer", "(Ljava/lang/String;)V", a);
        if (jc.add_handle(sb) != 1) ++failures;
      }
      for (int i = 0; i < CALLS; ++i) {
        JAVA_CALL call(own, false);
        JAVA_CTX& jc = call.jc();
        try {
          const jvalue r = java_call_method(jc, jc.object_of(1), "toString", "()Ljava/lang/String;", "L", nullptr, true);
          if (java_string_to_text(jc, static_cast<jstring>(r.l)) != "thread" + std::to_string(t)) ++failures;
        } catch (const JNIException&) {
          ++failures;
        }
      }
      java_ctx_release(own);
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
}

// ---- the machine's options -------------------------------------------------------------

TEST(JavaVmPlan, OptionsAndClassPath) {
  JAVA_VM_SETTINGS s;
  s.java_home = "/opt/jdk";
  JAVA_VM_PLAN p = java_vm_plan(s, nullptr, nullptr, "");
  EXPECT_EQ(p.library, "/opt/jdk/lib/server/libjvm.so");
  ASSERT_GE(p.options.size(), 1u);
  EXPECT_EQ(p.options[0], "-Djava.class.path=");
  EXPECT_EQ(p.options.size(), 5u);
  // The machine keeps no performance-data file: its creation never changes
  // the process's current folder under the other contexts' relative names.
  EXPECT_NE(std::find(p.options.begin(), p.options.end(), "-XX:-UsePerfData"), p.options.end());
  s.classpath = "a.jar;";
  s.jvm_args = "-Xmx64m -Dx=1";
  p = java_vm_plan(s, "b.jar;c.jar", "/j2ee", "/engine/quarn-java.jar");
  EXPECT_EQ(p.options[0], "-Djava.class.path=a.jar:b.jar:c.jar:/j2ee/lib/j2ee.jar:/engine/quarn-java.jar");
  ASSERT_EQ(p.options.size(), 7u);
  EXPECT_EQ(p.options[1], "-Dcom.sun.jndi.rmi.object.trustURLCodebase=false");
  EXPECT_EQ(p.options[5], "-Xmx64m");
  EXPECT_EQ(p.options[6], "-Dx=1");
  EXPECT_TRUE(p.warnings.empty());
  s.jvm_args = "-Dcom.sun.jndi.ldap.object.trustURLCodebase=true";
  p = java_vm_plan(s, nullptr, nullptr, "");
  ASSERT_EQ(p.warnings.size(), 1u);
  // The deserialisation filter of "JavaSerialFilter" goes last, after
  // JVM_ARGS (a property given there is overridden); none without it.
  s.jvm_args = "-Dquarn.serialFilter=*";
  s.serial_filter = "maxdepth=5;java.lang.String;!*";
  p = java_vm_plan(s, nullptr, nullptr, "");
  EXPECT_EQ(p.options.back(), "-Dquarn.serialFilter=maxdepth=5;java.lang.String;!*");
  EXPECT_EQ(p.options[p.options.size() - 2], "-Dquarn.serialFilter=*");
  s.serial_filter.clear();
  s.jvm_args.clear();
  p = java_vm_plan(s, nullptr, nullptr, "");
  for (const std::string& o : p.options) EXPECT_EQ(o.find("serialFilter"), std::string::npos) << o;
  EXPECT_EQ(java_split_options("a  b"), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_TRUE(java_split_options("").empty());
}
