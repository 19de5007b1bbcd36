// CallDLL of int add(int, int) through udf_call beside a direct ffi_call of
// a prepared interface; a method call on the test provider through the COM
// call beside a direct virtual call of the same Invoke.
#include <benchmark/benchmark.h>
#include <ffi.h>

#include <cstring>
#include <memory>
#include <vector>

#include "expr/exp_ctx.h"
#include "fm/def/stor_conv.h"
#include "fm/gw/driver_locate.h"
#include "integration/auto/auto_registry.h"
#include "integration/auto/com_call.h"
#include "integration/udf/udf_call.h"
#include "platform/dynlib.h"
#include "props/field/fld_def.h"

using namespace w32;

namespace {

// A field definition together with the bytes of its value. The call arguments point into both, so
// a FIELD has to outlive the calls that use it.
struct FIELD {
  FLD_DEF fld{};
  std::vector<uint8_t> value;
  FIELD(char attr, int32_t length) {
    fld_def_init(&fld, attr);
    fld.attribute = attr;
    fld.length = length;
    // Only an 'A' field is sized by its length. Others get 20 bytes, the amount copied from a
    // NUM_TYPE below.
    value.assign(static_cast<size_t>(attr == 'A' ? length : 20), 0);
  }
  ~FIELD() { fld_def_free(&fld); }
};

void BM_CallDll_add(benchmark::State& state) {
  gw_folder_set(QUARN_MODULE_DIR);
  UDF_CTX ctx(1);
  FIELD letters('A', 3), a('N', 20), b('N', 20);
  std::memcpy(letters.value.data(), "444", 3);
  a.fld.whole = b.fld.whole = 18;
  a.fld.dec = b.fld.dec = 18;
  NUM_TYPE n;
  num_from_int(n, 40);
  std::memcpy(a.value.data(), n.b, 20);
  num_from_int(n, 2);
  std::memcpy(b.value.data(), n.b, 20);
  FM_PROC_ARG args[3] = {{letters.value.data(), &letters.fld}, {a.value.data(), &a.fld}, {b.value.data(), &b.fld}};
  UDF_RESULT r;
  for (auto _ : state) {
    // The sum 40 + 2 is checked in every round, so a failing call ends the bench instead of being
    // timed.
    if (udf_call(ctx, stor_conv_thread(), 0, "qnudfplain.add", 3, args, 1, &r, UDF_PLAIN) != UDF_OK || r.number != 42) {
      state.SkipWithError("call failed");
      break;
    }
    benchmark::DoNotOptimize(r.number);
  }
}
BENCHMARK(BM_CallDll_add)->Iterations(1000000);

void BM_ffi_call_add(benchmark::State& state) {
  gw_folder_set(QUARN_MODULE_DIR);
  auto* m = static_cast<plat::dynlib*>(DRIVER_LOCATE(DRIVER_LIBRARY, "qnudfplain"));
  void* fn = m ? m->symbol("add", false) : nullptr;
  if (!fn) {
    state.SkipWithError("no module");
    return;
  }
  // The interface is prepared once, leaving only ffi_call in the loop. It keeps a pointer to
  // types, which must therefore live as long as cif.
  ffi_cif cif;
  ffi_type* types[2] = {&ffi_type_sint32, &ffi_type_sint32};
  ffi_prep_cif(&cif, FFI_DEFAULT_ABI, 2, &ffi_type_sint32, types);
  int32_t x = 40, y = 2;
  void* values[2] = {&x, &y};
  // libffi widens an integer result narrower than a register to a full ffi_arg, so an int32_t here
  // would be overrun.
  ffi_arg ret = 0;
  for (auto _ : state) {
    ffi_call(&cif, reinterpret_cast<void (*)()>(fn), &ret, values);
    benchmark::DoNotOptimize(ret);
  }
}
BENCHMARK(BM_ffi_call_add)->Iterations(1000000);

// Operand 0 names a variable; operands 1 and 2 convert to their own index, which gives the call
// the same values 1 and 2 that the direct bench passes.
class OPERANDS : public COM_OPERANDS {
 public:
  VARIANT result{};
  ~OPERANDS() override { VariantClear(&result); }
  int count() const override { return 3; }
  VARTYPE vt(int) const override { return VT_I4; }
  uint8_t flags(int) const override { return 0; }
  bool names_variable(int i) const override { return i == 0; }
  std::string name(int) const override { return "x"; }
  void to_variant(int i, VARIANT* out, int*) override {
    VariantInit(out);
    out->vt = VT_I4;
    out->lVal = i;
  }
  // The copy is shallow: result takes over whatever v holds. The former result is cleared first,
  // so repeated rounds do not pile up values, and the destructor clears the last one.
  int from_variant(int, VARIANT* v) override {
    VariantClear(&result);
    result = *v;
    return 0;
  }
  void store_hresult(HRESULT) override {}
};

void BM_com_method_call(benchmark::State& state) {
  gw_folder_set(QUARN_MODULE_DIR);
  auto_providers_load("qn_autotest");
  EXP_CTX ctx(nullptr);
  IDispatch* o = nullptr;
  if (auto_class_create_by_name("Quarn.AutoTest", &o) != 0) {
    state.SkipWithError("no provider");
    return;
  }
  // From here the object is reached through its handle. This bench does not call Release itself,
  // unlike the direct one, and ends with auto_ctx_release.
  const uint32_t h = auto_ctx(ctx).handle_enter(o);
  OPERANDS ops;
  COM_CALL c;
  c.kind = 'M';
  c.handle = h;
  c.member = "Sum";
  c.operands = &ops;
  for (auto _ : state) {
    if (com_call_run(ctx, c) != 0) {
      state.SkipWithError("call failed");
      break;
    }
    benchmark::DoNotOptimize(ops.result.dblVal);
  }
  auto_ctx_release(ctx);
}
BENCHMARK(BM_com_method_call);

void BM_direct_virtual_call(benchmark::State& state) {
  gw_folder_set(QUARN_MODULE_DIR);
  auto_providers_load("qn_autotest");
  IDispatch* o = nullptr;
  if (auto_class_create_by_name("Quarn.AutoTest", &o) != 0) {
    state.SkipWithError("no provider");
    return;
  }
  DISPID id = 0;
  const char16_t name[] = u"Sum";
  const char16_t* names[1] = {name};
  // The name is resolved to its id before the loop, so the rounds time Invoke alone.
  o->GetIDsOfNames(IID_NULL, names, 1, 0, &id);
  VARIANT args[2];
  for (int k = 0; k < 2; ++k) {
    VariantInit(&args[k]);
    args[k].vt = VT_I4;
    args[k].lVal = k + 1;
  }
  // Two positional arguments and none named. COM stores arguments last first, so the method's
  // first parameter receives args[1], which is 2.
  DISPPARAMS p{args, nullptr, 2, 0};
  VARIANT r;
  VariantInit(&r);
  for (auto _ : state) {
    // The same r is reused in each round without clearing, since a double result owns no memory.
    o->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &p, &r, nullptr, nullptr);
    benchmark::DoNotOptimize(r.dblVal);
  }
  o->Release();
}
BENCHMARK(BM_direct_virtual_call);

}  // namespace

