// The COM call on the test provider: argument order, property sets,
// by-reference write-back, member paths, the sequential item, exceptions,
// the synthetic HRESULTs and the log lines.
#include <algorithm>

#include "auto_fixture.h"

using namespace w32;

namespace {

// Finds the needle as a substring of one captured line, so a match may come from an earlier call
// in the same test. The begin and end iterators come from two calls, so log_lines() must hand back
// one shared container and not a copy.
bool logged(const std::string& needle) {
  return std::any_of(log_lines().begin(), log_lines().end(),
                     [&](const std::string& l) { return l.find(needle) != std::string::npos; });
}

}  // namespace

// For a get, slot 0 takes the result and the arguments start at slot 1. IDispatch takes its
// argument array in reverse, and Args reports the array as it arrived: slots 1 to 3 holding first,
// second, third come back as third,second,first.
TEST_F(AutoTest, AGetWithThreeArgumentsPassesThemLastFirst) {
  const uint32_t h = make_object();
  SLOT_OPERANDS ops;
  ops.add(VT_VARIANT, VARIANT{});
  VARIANT a = v_text(u"first"), b = v_text(u"second"), c = v_text(u"third");
  ops.add(VT_BSTR, a);
  ops.add(VT_BSTR, b);
  ops.add(VT_BSTR, c);
  EXPECT_EQ(call('G', h, "Args", ops), S_OK);
  EXPECT_EQ(text_of(ops.slots[0].value), u"third,second,first");
  EXPECT_EQ(ops.hresult, S_OK);
  EXPECT_TRUE(ops.hresult_written);
  // Echo reads them back in the caller's order.
  EXPECT_EQ(call('G', h, "Echo", ops), S_OK);
  // The operands are reused from the Args call. This works because that get wrote its result to
  // slot 0 and left the three texts in place.
  EXPECT_EQ(text_of(ops.slots[0].value), u"first|second|third");
}

// A set has no result slot: slot 0 is already an operand, and the last operand is the new value.
// Reading PutCount back gives the number of arguments the put received, so the 9 put here reads
// back as 1.
TEST_F(AutoTest, ASetWithoutArgumentsPassesOneVariantTheValue) {
  const uint32_t h = make_object();
  SLOT_OPERANDS ops;
  ops.add(VT_I4, v_i4(9));
  EXPECT_EQ(call('S', h, "PutCount", ops), S_OK);
  SLOT_OPERANDS get;
  get.add(VT_VARIANT, VARIANT{});
  EXPECT_EQ(call('G', h, "PutCount", get), S_OK);
  EXPECT_EQ(get.slots[0].value.lVal, 1);
  // A set with two arguments passes three.
  SLOT_OPERANDS three;
  three.add(VT_I4, v_i4(1));
  three.add(VT_I4, v_i4(2));
  three.add(VT_I4, v_i4(3));
  EXPECT_EQ(call('S', h, "PutCount", three), S_OK);
  EXPECT_EQ(call('G', h, "PutCount", get), S_OK);
  // The same get operand held 1 from the earlier read, so 3 also shows that a later call
  // overwrites the result slot.
  EXPECT_EQ(get.slots[0].value.lVal, 3);
}

TEST_F(AutoTest, SetThenGetAPropertyThroughTheConversion) {
  const uint32_t h = make_object();
  SLOT_OPERANDS set;
  VARIANT t = v_text(u"42");
  set.add(VT_I4, t);  // the text operand converted to the declared VT_I4
  EXPECT_EQ(call('S', h, "Value", set), S_OK);
  SLOT_OPERANDS get;
  get.add(VT_VARIANT, VARIANT{});
  EXPECT_EQ(call('G', h, "Value", get), S_OK);
  // The type is checked before the number because lVal shares its storage with the other VARIANT
  // members and means 42 just when vt is VT_I4.
  EXPECT_EQ(get.slots[0].value.vt, VT_I4);
  EXPECT_EQ(get.slots[0].value.lVal, 42);
}

// Twice doubles its argument in place, so 7 becomes 14 when the result reaches the caller's slot
// and stays 7 when it does not. The reference bit asks for write-back and a flag can override it
// either way.
TEST_F(AutoTest, WriteBackFollowsTheFlagsAndTheReferenceBit) {
  struct ROW {
    VARTYPE vt;
    uint8_t flags;
    bool written;
    int32_t after;
  };
  const ROW rows[] = {
      {VT_I4 | VT_BYREF, 0, true, 14},                       // by reference: written back
      {VT_I4 | VT_BYREF, COM_ARG_NO_WRITE_BACK, false, 7},   // flags 2 with VT_BYREF: not
      {VT_I4, COM_ARG_WRITE_BACK, true, 14},                 // flags 4 with a plain type: written
      {VT_I4, 0, false, 7},                                  // plain: not
  };
  for (const ROW& r : rows) {
    // A new object and new operands for each row, so that a 14 from one row cannot pass for the
    // result of the next.
    const uint32_t h = make_object();
    SLOT_OPERANDS ops;
    ops.add(VT_VARIANT, VARIANT{});
    ops.add(r.vt, v_i4(7), r.flags);
    // The flags are cast to int because a uint8_t would be streamed as a character.
    SCOPED_TRACE(testing::Message() << "vt " << r.vt << " flags " << int(r.flags));
    EXPECT_EQ(call('M', h, "Twice", ops), S_OK);
    EXPECT_EQ(ops.slots[1].written, r.written);
    EXPECT_EQ(ops.slots[1].value.lVal, r.after);
    auto_ctx(ctx).handle_release(h);
  }
}

// Write-back has to undo the reversal of the arguments. Slots 1, 2 travel as 2, 1 and the swap
// makes that 1, 2; mapped back last first, slot 1 gets 2 and slot 2 gets 1. Copied straight
// across, the slots would look untouched.
TEST_F(AutoTest, AMethodWithTwoByReferenceArgumentsSwapsThem) {
  const uint32_t h = make_object();
  SLOT_OPERANDS ops;
  ops.add(VT_I4, VARIANT{});
  ops.add(VT_I4 | VT_BYREF, v_i4(1));
  ops.add(VT_I4 | VT_BYREF, v_i4(2));
  EXPECT_EQ(call('M', h, "Swap", ops), S_OK);
  EXPECT_EQ(ops.slots[1].value.lVal, 2);
  EXPECT_EQ(ops.slots[2].value.lVal, 1);
  EXPECT_EQ(ops.slots[0].value.lVal, 2);  // the return value
}

TEST_F(AutoTest, AFailingMethodLeavesTheReturnOperandAndReferencesUnchanged) {
  const uint32_t h = make_object();
  SLOT_OPERANDS ops;
  ops.add(VT_I4, v_i4(99));
  // The operand's number 1 is converted to the declared text type before the call, so the refusal
  // comes from the method and not from the conversion.
  ops.add(VT_BSTR | VT_BYREF, v_i4(1));  // Twice refuses a text
  const HRESULT hr = call('M', h, "Twice", ops);
  EXPECT_EQ(hr, DISP_E_TYPEMISMATCH);
  EXPECT_EQ(ops.hresult, DISP_E_TYPEMISMATCH);
  EXPECT_FALSE(ops.slots[0].written);
  EXPECT_FALSE(ops.slots[1].written);
}

// Empty parts of a path are skipped, whether from a doubled, leading or trailing dot.
// ".Child.Child.Name." therefore walks Child twice and calls Name on the object it reaches.
TEST_F(AutoTest, APathOfTwoNamesWithADoubledDotWalksTheFirstThenCallsTheSecond) {
  const uint32_t h = make_object();
  SLOT_OPERANDS ops;
  ops.add(VT_VARIANT, VARIANT{});
  EXPECT_EQ(call('G', h, "Child..Name", ops), S_OK);
  EXPECT_EQ(text_of(ops.slots[0].value), u"child");
  SLOT_OPERANDS deep;
  deep.add(VT_VARIANT, VARIANT{});
  EXPECT_EQ(call('G', h, ".Child.Child.Name.", deep), S_OK);
  EXPECT_EQ(text_of(deep.slots[0].value), u"child");
  // A step that gives no object.
  SLOT_OPERANDS none;
  none.add(VT_VARIANT, VARIANT{});
  // Name yields a text, so the walk ends there and Value is not called.
  EXPECT_EQ(call('G', h, "Name.Value", none), COM_E_NO_SUB_OBJECT);
  EXPECT_EQ(none.hresult, COM_E_NO_SUB_OBJECT);
  EXPECT_EQ(auto_ctx(ctx).handle_refs(h), 1u);  // the walk released its sub-objects
}

TEST_F(AutoTest, TheSequentialItemWithAndWithoutSkip) {
  struct ROW {
    const char* path;
    int32_t n;
    HRESULT hr;
    const char16_t* item;
  };
  // Items count from 1 and the collection ends at 5, so 5 and 6 test both sides of the upper end
  // and 0 the lower one. A null item marks a row that must fail.
  const ROW rows[] = {
      {"Items.QnItemSequential", 3, S_OK, u"item3"},
      {"ItemsNoSkip.QnItemSequential", 3, S_OK, u"item3"},  // fetches three, returns the third
      {"ItemsNoSkip.QnItemSequential", 5, S_OK, u"item5"},
      {"Items.QnItemSequential", 6, E_FAIL, nullptr},        // past "Count"
      {"ItemsNoSkip.QnItemSequential", 6, E_FAIL, nullptr},
      {"Items.QnItemSequential", 0, E_FAIL, nullptr},
  };
  const uint32_t h = make_object();
  // One object serves all the rows, so each call has to count from the start: asking for 5 after 3
  // gives item5, not an item five places further on.
  for (const ROW& r : rows) {
    SCOPED_TRACE(testing::Message() << r.path << " " << r.n);
    SLOT_OPERANDS ops;
    ops.add(VT_VARIANT, VARIANT{});
    ops.add(VT_I4, v_i4(r.n));
    EXPECT_EQ(call('M', h, r.path, ops), r.hr);
    EXPECT_EQ(ops.hresult, r.hr);
    if (r.item) {
      EXPECT_EQ(text_of(ops.slots[0].value), r.item);
    } else {
      // VARIANT{} starts as VT_EMPTY, so this shows that a failed fetch leaves no partial item in
      // the result slot.
      EXPECT_EQ(ops.slots[0].value.vt, VT_EMPTY);
    }
  }
}

TEST_F(AutoTest, AThrowingMethodAnswersTheExceptionHresult) {
  const uint32_t h = make_object();
  SLOT_OPERANDS ops;
  // The result slot starts with a value, and the written flag below tells whether the failed call
  // touched it.
  ops.add(VT_VARIANT, v_i4(5));
  EXPECT_EQ(call('M', h, "Fail", ops), COM_E_EXCEPTION);
  EXPECT_EQ(ops.hresult, COM_E_EXCEPTION);
  EXPECT_FALSE(ops.slots[0].written);
  const COM_ERROR_REC& e = auto_ctx(ctx).error();
  EXPECT_EQ(e.code, COM_E_EXCEPTION);
  EXPECT_STREQ(e.description, "Exception occured in object");
  EXPECT_STREQ(e.source, "Quarn");
}

// Two codes are kept apart here. The call returns the general DISP_E_EXCEPTION, while the last
// error takes the code from the exception record, 0x80040201.
TEST_F(AutoTest, AnExceptionRecordReachesTheLastErrorAndTheLog) {
  const uint32_t h = make_object();
  SLOT_OPERANDS ops;
  ops.add(VT_VARIANT, VARIANT{});
  EXPECT_EQ(call('M', h, "Raise", ops), DISP_E_EXCEPTION);
  const COM_ERROR_REC& e = auto_ctx(ctx).error();
  EXPECT_STREQ(e.source, "AutoTest");
  EXPECT_STREQ(e.description, "Raised on purpose");
  EXPECT_STREQ(e.help_file, "autotest.hlp");
  EXPECT_EQ(e.help_context, 7);
  EXPECT_EQ(static_cast<uint32_t>(e.code), 0x80040201u);
  // The log prints the same 32 bits twice: 0x80020009 read as a signed number is 2147614729 -
  // 4294967296 = -2147352567.
  EXPECT_TRUE(logged(" HRESULT = 0x80020009 (-2147352567) (Exception occurred.)"));
  EXPECT_TRUE(logged(" Error Source: AutoTest"));
  EXPECT_TRUE(logged(" Error Help Context: 7"));
  EXPECT_TRUE(logged(" Error HRESULT: 0x80040201 (-2147220991) "));
}

TEST_F(AutoTest, AnUnknownNameStoresTheLookupHresult) {
  const uint32_t h = make_object();
  SLOT_OPERANDS ops;
  ops.add(VT_VARIANT, VARIANT{});
  // The lookup's own code passes through unchanged, both as the answer and as the last error,
  // instead of becoming one of the synthetic codes.
  EXPECT_EQ(call('G', h, "NoSuchMember", ops), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(auto_ctx(ctx).error().code, DISP_E_UNKNOWNNAME);
}

TEST_F(AutoTest, TheFourSyntheticHresults) {
  const uint32_t h = make_object();
  struct ROW {
    uint32_t handle;
    const char* member;
    HRESULT hr;
    const char* text;
  };
  // The rows fail at successive stages: no handle, a handle with no entry, a path step without an
  // object, and the method itself. One object is entered, so h + 40 names no entry.
  const ROW rows[] = {
      {0, "Name", COM_E_NO_OBJECT, "Object handle is zero"},
      {h + 40, "Name", COM_E_BAD_HANDLE, "Object handle is not a valid COM handle"},
      {h, "Value.Name", COM_E_NO_SUB_OBJECT, "Sub object could not be found in main object"},
      {h, "Fail", COM_E_EXCEPTION, "Exception occured in object"},
  };
  for (const ROW& r : rows) {
    SLOT_OPERANDS ops;
    ops.add(VT_VARIANT, VARIANT{});
    EXPECT_EQ(call('M', r.handle, r.member, ops), r.hr);
    EXPECT_EQ(ops.hresult, r.hr);
    // Checked inside the loop because the next failing call replaces the last error.
    EXPECT_EQ(auto_ctx(ctx).error().code, r.hr);
    EXPECT_STREQ(auto_ctx(ctx).error().description, r.text);
  }
}

TEST_F(AutoTest, AReleasedHandleIsNoLongerValid) {
  const uint32_t h = make_object();
  EXPECT_TRUE(auto_ctx(ctx).handle_release(h));
  SLOT_OPERANDS ops;
  ops.add(VT_VARIANT, VARIANT{});
  // The number is not zero, so the answer is the bad handle code and not the one for a missing
  // object.
  EXPECT_EQ(call('G', h, "Name", ops), COM_E_BAD_HANDLE);
  // The handle held the last reference, so releasing it destroyed the object in the provider.
  EXPECT_EQ(provider_live(), 0);
}

TEST_F(AutoTest, LogLinesOnlyWhileTheMonitorIsOn) {
  const uint32_t h = make_object();
  SLOT_OPERANDS ops;
  ops.add(VT_VARIANT, VARIANT{});
  ops.add(VT_BSTR, v_text(u"x"));
  EXPECT_EQ(call('M', h, "Echo", ops), S_OK);
  // The expected text fixes the handle at 1, so this object must be the first one entered in the
  // context.
  EXPECT_TRUE(logged("Object name: obj , Object handle: 0x00000001 (1)"));
  EXPECT_TRUE(logged("Argument 1 name: op1, Value: VT_BSTR: x"));
  EXPECT_TRUE(logged("Returned value: VT_BSTR: x"));
  EXPECT_TRUE(logged(" HRESULT = 0x0 (0) (The operation completed successfully.)"));
  // Cleared before the switch goes off, so that the empty check at the end sees just what the
  // second call logs.
  log_lines().clear();
  flwmtr_switch_on = 0;
  SLOT_OPERANDS again;
  again.add(VT_VARIANT, VARIANT{});
  again.add(VT_BSTR, v_text(u"y"));
  EXPECT_EQ(call('M', h, "Echo", again), S_OK);
  // The new text y proves that the call still runs with logging off; empty log lines alone would
  // also fit a call that did nothing.
  EXPECT_EQ(text_of(again.slots[0].value), u"y");
  EXPECT_TRUE(log_lines().empty());
}

TEST_F(AutoTest, AnUnknownClassAnswersClassNotRegistered) {
  // A non-null start value makes the reset to null visible. It is not a real object and must not
  // be dereferenced.
  IDispatch* o = reinterpret_cast<IDispatch*>(1);
  const CLSID other = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  EXPECT_EQ(auto_class_create(other, &o), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(o, nullptr);
  // The name is given in lower case and still finds the class, so the lookup ignores case.
  EXPECT_EQ(auto_class_create_by_name("quarn.autotest", &o), S_OK);
  // The create call hands its reference to the caller. No handle was entered for it, so it has to
  // be released here.
  ObjectRelease(o);
  char name[256];
  EXPECT_GT(Object_ClassName(&AUTOTEST_CLSID, 1, name, sizeof name), 0);
  EXPECT_STREQ(name, "Quarn.AutoTest");
  // The buffer still holds the earlier name, so a caller has to go by the returned length of 0.
  EXPECT_EQ(Object_ClassName(&other, 1, name, sizeof name), 0);
}
