// JCallStatic of qtest.Sample.add(int, int) through the interpreter, beside
// a bare CallStaticIntMethodA with cached ids on an attached thread, and
// beside attaching and detaching a thread around each bare call.
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#pragma GCC diagnostic ignored "-Wstringop-overread"

#include <benchmark/benchmark.h>

#include <cstring>
#include <thread>

#include "base/core/memory.h"
#include "builtins/register.h"
#include "expr/exp_ctx.h"
#include "integration/java/java_bridge.h"
#include "support/exp_code_builder.h"
#include "support/exp_task_rig.h"

namespace {

constexpr uint16_t JCALL = 386;
constexpr uint16_t JCALLSTATIC = 387;
constexpr uint16_t JGET = 390;
constexpr uint16_t REP = 82;

XCODE add_call() {
  XCODE c;
  c.op(JCALLSTATIC).byte(4);
  c.append(x_text("qtest.Sample.add")).append(x_text("(II)I")).append(x_int(20)).append(x_int(22));
  return c;
}

struct ENGINE {
  EXP_TASK_RIG rt{1};
  EXP_CTX& ctx = rt.ctx();
  ~ENGINE() { java_ctx_release(ctx); }
};

// Runs the code once an iteration, wanting a result of the type letter.
void run_code(benchmark::State& state, ENGINE& e, const XCODE& code, char type) {
  for (auto _ : state) {
    void* buffer = nullptr;
    int32_t length = 0, is_null = 0, nulls = 0;
    e.ctx.exec(code.data(), -1, &length, &buffer, type, &is_null, type, code.size(), 0, &nulls);
    benchmark::DoNotOptimize(buffer);
    mem_release(buffer);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_JCallStaticInterpreter(benchmark::State& state) {
  ENGINE e;
  const XCODE code = add_call();
  run_code(state, e, code, 'N');
}
BENCHMARK(BM_JCallStaticInterpreter)->Iterations(1000000);

// The interpreter's own share: a built-in of the same argument shapes
// (two texts, two numbers) that does not reach Java.
void BM_InterpreterSameArgsNoJava(benchmark::State& state) {
  ENGINE e;
  XCODE code;
  code.op(REP);
  code.append(x_text("qtest.Sample.add")).append(x_text("(II)I")).append(x_int(20)).append(x_int(22));
  run_code(state, e, code, 'A');
}
BENCHMARK(BM_InterpreterSameArgsNoJava)->Iterations(1000000);

// An instance method and an instance field of an object the context holds
// (variable 1 of the task: its object reference).
struct OBJECT_ENGINE : ENGINE {
  OBJECT_ENGINE() {
    JAVA_CALL call(ctx, false);
    if (!call.ok()) return;
    try {
      jobject o = java_new_object(call.jc(), "qtest/Sample", "()V", nullptr);
      const int32_t n = call.jc().add_handle(o);
      EXP_RIG_VAR v;
      v.attr = 'O';
      v.blob.kind = BLOB_KIND_COUNTED;
      v.blob.key1 = static_cast<uint32_t>(n);
      v.blob.length = 4;
      blob_alloc_data(&v.blob);
      std::memcpy(v.blob.data, "ref1", 4);
      rt.current().vars.push_back(v);
      ok = true;
    } catch (const JNIException&) {
    }
  }
  bool ok = false;
};

void run_number(benchmark::State& state, const XCODE& code, OBJECT_ENGINE& e) {
  if (!e.ok) {
    state.SkipWithError("qtest.Sample is not on CLASSPATH");
    return;
  }
  run_code(state, e, code, 'N');
}

void BM_JCallInterpreter(benchmark::State& state) {
  OBJECT_ENGINE e;
  XCODE c;
  c.op(JCALL).byte(4);
  c.append(x_var(0, 1)).append(x_text("half")).append(x_text("(D)D")).append(x_int(84));
  run_number(state, c, e);
}
BENCHMARK(BM_JCallInterpreter)->Iterations(1000000);

void BM_JGetInterpreter(benchmark::State& state) {
  OBJECT_ENGINE e;
  XCODE c;
  c.op(JGET);
  c.append(x_var(0, 1)).append(x_text("i")).append(x_text("I"));
  run_number(state, c, e);
}
BENCHMARK(BM_JGetInterpreter)->Iterations(1000000);

void BM_BareCallStaticIntMethodA(benchmark::State& state) {
  EXP_CTX ctx(nullptr);
  JNIEnv* env = java_thread_env(&ctx);
  if (!env) {
    state.SkipWithError("no Java machine");
    return;
  }
  jclass cls = env->FindClass("qtest/Sample");
  jmethodID add = cls ? env->GetStaticMethodID(cls, "add", "(II)I") : nullptr;
  if (!add) {
    state.SkipWithError("qtest.Sample is not on CLASSPATH");
    return;
  }
  jvalue args[2];
  args[0].i = 20;
  args[1].i = 22;
  for (auto _ : state) benchmark::DoNotOptimize(env->CallStaticIntMethodA(cls, add, args));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareCallStaticIntMethodA)->Iterations(1000000);

// A thread of its own that attaches and detaches around every call.
void BM_AttachPerCall(benchmark::State& state) {
  EXP_CTX ctx(nullptr);
  JNIEnv* env = java_thread_env(&ctx);
  JavaVM* vm = nullptr;
  if (!env || env->GetJavaVM(&vm) != 0) {
    state.SkipWithError("no Java machine");
    return;
  }
  jclass local = env->FindClass("qtest/Sample");
  if (!local) {
    state.SkipWithError("qtest.Sample is not on CLASSPATH");
    return;
  }
  auto cls = static_cast<jclass>(env->NewGlobalRef(local));
  jmethodID add = env->GetStaticMethodID(cls, "add", "(II)I");
  for (auto _ : state) {
    std::thread t([&] {
      for (int k = 0; k < 100; ++k) {
        JNIEnv* e = nullptr;
        vm->AttachCurrentThread(reinterpret_cast<void**>(&e), nullptr);
        jvalue args[2];
        args[0].i = 1;
        args[1].i = 2;
        benchmark::DoNotOptimize(e->CallStaticIntMethodA(cls, add, args));
        vm->DetachCurrentThread();
      }
    });
    t.join();
  }
  state.SetItemsProcessed(state.iterations() * 100);
  env->DeleteGlobalRef(cls);
}
BENCHMARK(BM_AttachPerCall)->Iterations(100);

}  // namespace

