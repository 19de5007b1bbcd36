// The test provider loaded through the loader, and operands of a COM call
// held as plain VARIANT slots.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "expr/exp_ctx.h"
#include "fm/gw/driver_locate.h"
#include "integration/auto/auto_registry.h"
#include "integration/auto/com_call.h"
#include "platform/dynlib.h"
#include "settings/env_context.h"
#include "settings/env_record.h"
#include "support/monitor_file.h"

inline constexpr w32::CLSID AUTOTEST_CLSID = {0x51A7E001, 0x7A11, 0x4C0D,
                                              {0x9E, 0x11, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}};

// The provider's count of live objects.
inline int provider_live() {
  auto* m = static_cast<plat::dynlib*>(DRIVER_LOCATE(DRIVER_LIBRARY, "qn_autotest"));
  if (!m) return -1;
  auto f = reinterpret_cast<int (*)()>(m->symbol("qn_autotest_live_objects", false));
  return f ? f() : -1;
}

// The activity log of a test: the monitor of the test's thread on in file
// mode, on settings of its own bound to the thread (no context runs).
struct AUTO_LOG {
  static inline MONITOR_FILE* file = nullptr;
  static inline std::vector<std::string> lines;
  static inline size_t from = 0;      // the file's lines before those held
  static inline size_t mirrored = 0;  // the file's lines held
};

// The plain messages of the activity file, read again at each call.
// Emptying the vector drops those logged so far: later calls give only
// those logged after.
inline std::vector<std::string>& log_lines() {
  std::vector<std::string>& held = AUTO_LOG::lines;
  if (!AUTO_LOG::file) return held;
  if (held.size() != AUTO_LOG::mirrored) {
    AUTO_LOG::from += AUTO_LOG::mirrored;
    AUTO_LOG::mirrored = 0;
    held.clear();
  }
  std::vector<std::string> all;
  for (const std::string& t : AUTO_LOG::file->texts())
    if (const char* m = activity_message(t)) all.push_back(m);
  for (size_t i = AUTO_LOG::from + AUTO_LOG::mirrored; i < all.size(); ++i) held.push_back(all[i]);
  AUTO_LOG::mirrored = held.size();
  return held;
}

// One slot per operand: its VARIANT (what to_variant copies out and
// from_variant stores), the VARTYPE and the flags.
struct SLOT {
  w32::VARTYPE vt = 0;
  uint8_t flags = 0;
  bool variable = true;
  w32::VARIANT value{};
  bool written = false;
  // By-reference storage the slot lends for VT_BYREF operands.
  w32::VARIANT target{};
};

class SLOT_OPERANDS : public COM_OPERANDS {
 public:
  std::vector<SLOT> slots;
  w32::HRESULT hresult = 12345;
  bool hresult_written = false;
  ~SLOT_OPERANDS() override {
    for (SLOT& s : slots) {
      w32::VariantClear(&s.value);
      w32::VariantClear(&s.target);
    }
  }
  int count() const override { return static_cast<int>(slots.size()); }
  w32::VARTYPE vt(int i) const override { return slots[static_cast<size_t>(i)].vt; }
  uint8_t flags(int i) const override { return slots[static_cast<size_t>(i)].flags; }
  bool names_variable(int i) const override { return slots[static_cast<size_t>(i)].variable; }
  std::string name(int i) const override { return "op" + std::to_string(i); }
  void to_variant(int i, w32::VARIANT* out, int* borrowed) override {
    SLOT& s = slots[static_cast<size_t>(i)];
    w32::VariantInit(out);
    if (borrowed) *borrowed = 0;
    if (s.vt & w32::VT_BYREF) {
      // The slot's own storage, changed in place by the object.
      w32::VariantClear(&s.target);
      w32::VariantChangeType(&s.target, &s.value, 0, s.vt & ~w32::VT_BYREF);
      out->vt = s.vt;
      out->byref = (s.vt & ~w32::VT_BYREF) == w32::VT_VARIANT ? static_cast<void*>(&s.target)
                                                              : static_cast<void*>(&s.target.llVal);
      if ((s.vt & ~w32::VT_BYREF) == w32::VT_VARIANT) w32::VariantCopy(&s.target, &s.value);
      if (borrowed) *borrowed = 1;
      return;
    }
    if (s.vt == 0 || s.vt == w32::VT_VARIANT)
      w32::VariantCopy(out, &s.value);
    else
      w32::VariantChangeType(out, &s.value, 0, s.vt);
  }
  int from_variant(int i, w32::VARIANT* v) override {
    SLOT& s = slots[static_cast<size_t>(i)];
    s.written = true;
    w32::VariantCopyInd(&s.value, v);
    return 1;
  }
  void store_hresult(w32::HRESULT hr) override {
    hresult = hr;
    hresult_written = true;
  }
  // The slot takes over what v holds.
  SLOT& add(w32::VARTYPE vt, w32::VARIANT v, uint8_t flags = 0) {
    slots.emplace_back();
    slots.back().vt = vt;
    slots.back().flags = flags;
    slots.back().value = v;
    return slots.back();
  }
};

inline w32::VARIANT v_i4(int32_t n) {
  w32::VARIANT v;
  w32::VariantInit(&v);
  v.vt = w32::VT_I4;
  v.lVal = n;
  return v;
}

inline w32::VARIANT v_text(const char16_t* s) {
  w32::VARIANT v;
  w32::VariantInit(&v);
  v.vt = w32::VT_BSTR;
  v.bstrVal = w32::SysAllocString(s);
  return v;
}

inline std::u16string text_of(const w32::VARIANT& v) {
  w32::VARIANT t;
  w32::VariantInit(&t);
  if (w32::VariantChangeType(&t, &v, 0, w32::VT_BSTR) != 0) return u"?";
  std::u16string out(t.bstrVal, w32::SysStringLen(t.bstrVal));
  w32::VariantClear(&t);
  return out;
}

class AutoTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    gw_folder_set(QUARN_PROVIDER_DIR);
    ASSERT_EQ(auto_providers_load("qn_autotest"), 1);
  }
  void SetUp() override {
    log_.monitor().task_depth = 0;  // the lines' texts without indentation
    AUTO_LOG::file = &log_;
    AUTO_LOG::lines.clear();
    AUTO_LOG::from = AUTO_LOG::mirrored = 0;
  }
  void TearDown() override {
    auto_ctx_release(ctx);
    AUTO_LOG::file = nullptr;
    EXPECT_EQ(provider_live(), 0) << "objects left alive";
  }
  // A new object of the test class entered in the context's table.
  uint32_t make_object() {
    w32::IDispatch* o = nullptr;
    EXPECT_EQ(auto_class_create(AUTOTEST_CLSID, &o), 0);
    return auto_ctx(ctx).handle_enter(o);
  }
  w32::HRESULT call(char kind, uint32_t handle, const std::string& member, SLOT_OPERANDS& ops) {
    COM_CALL c;
    c.kind = kind;
    c.handle = handle;
    c.variable = "obj";
    c.member = member;
    c.operands = &ops;
    return com_call_run(ctx, c);
  }
  ENV_RECORD settings_;
  ENV_BINDING bound_{&settings_};
  MONITOR_FILE log_{settings_};
  EXP_CTX ctx{nullptr};
};
