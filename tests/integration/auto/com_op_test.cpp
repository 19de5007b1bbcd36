// The COM call operation over a task's real variables and expressions: a
// call entry of kind 'C' on the rig's task tree, its operands converted by
// each variable's class, written back by the flags and the reference bit,
// the HRESULT stored into a variable of a task above.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/value/dates.h"
#include "fm/gw/driver_locate.h"
#include "integration/auto/auto_registry.h"
#include "integration/auto/com_builtins.h"
#include "integration/auto/com_ctx.h"
#include "integration/auto/com_op.h"
#include "platform/dynlib.h"
#include "rt/ops/op_message_call.h"
#include "rt/ops/ops_rig.h"
#include "rt/task/call_args.h"

using namespace w32;

namespace {

int provider_live() {
  auto* m = static_cast<plat::dynlib*>(DRIVER_LOCATE(DRIVER_LIBRARY, "qn_autotest"));
  auto f = m ? reinterpret_cast<int (*)()>(m->symbol("qn_autotest_live_objects", false)) : nullptr;
  return f ? f() : -1;
}

struct OPERAND {
  int32_t level = 0, field = 0, expr = 0;
  VARTYPE vt = 0;
  uint8_t flags = 0;
  std::string name;
};

// A call entry of kind 'C' and its operands; its detail number.
int32_t com_entry(RIG_TASK& t, char letter, int32_t obj_level, int32_t obj_field, const std::string& member,
                  const std::vector<OPERAND>& ops, int32_t hr_level, int32_t hr_field) {
  const int32_t first = t.def->count(TT_TEXTS) + 1;
  for (const OPERAND& o : ops) {
    uint8_t* x = t.def->append(TT_TEXTS);
    ent_word_set(x, 4, o.level);
    ent_word_set(x, 8, o.field);
    ent_word_set(x, 12, o.expr);
    x[CA_COM_VT_AT] = static_cast<uint8_t>(o.vt & 0xFF);
    x[CA_COM_VT_AT + 1] = static_cast<uint8_t>(o.vt >> 8);
    x[CA_COM_FLAGS_AT] = o.flags;
    ent_word_set(x, TX_LEN_AT, static_cast<int32_t>(o.name.size()));
    t.def->texts.resize(static_cast<size_t>(t.def->count(TT_TEXTS)));
    t.def->texts.back().first = o.name;
  }
  std::vector<uint8_t>& pool = t.def->tab[TT_BYTE_POOL];
  const int32_t at = static_cast<int32_t>(pool.size()) + 1;
  pool.insert(pool.end(), member.begin(), member.end());
  uint8_t* e = t.def->append(TT_CALLS);
  e[CL_KIND_AT] = 'C';
  e[CL_COM_LETTER_AT] = static_cast<uint8_t>(letter);
  ent_word_set(e, CL_ARG_COUNT_AT, static_cast<int32_t>(ops.size()));
  ent_word_set(e, CL_ARG_FIRST_AT, ops.empty() ? 0 : first);
  ent_word_set(e, CL_COM_OBJ_LEVEL_AT, obj_level);
  ent_word_set(e, CL_COM_OBJ_FIELD_AT, obj_field);
  ent_word_set(e, CL_COM_MEMBER_POS_AT, at);
  ent_word_set(e, CL_COM_MEMBER_LEN_AT, static_cast<int32_t>(member.size()));
  ent_word_set(e, CL_COM_HR_LEVEL_AT, hr_level);
  ent_word_set(e, CL_COM_HR_FIELD_AT, hr_field);
  return t.def->count(TT_CALLS);
}

// Gives variable k (1-based) of t a BLOB value (the rig sizes numbers).
void blob_var(RIG_TASK& t, int32_t k, const BLOB_TYPE& b) {
  auto& v = t.values[static_cast<size_t>(k - 1)];
  v.assign(sizeof(BLOB_TYPE) + 8, 0);
  std::memcpy(v.data(), &b, sizeof b);
  t.recs[static_cast<size_t>(k)].value = v.data();
}

BLOB_TYPE blob_of(RIG_TASK& t, int32_t k) {
  BLOB_TYPE b;
  std::memcpy(&b, t.values[static_cast<size_t>(k - 1)].data(), sizeof b);
  return b;
}

class ComOp : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    gw_folder_set(QUARN_PROVIDER_DIR);
    ASSERT_EQ(auto_providers_load("qn_autotest"), 1);
  }
  void TearDown() override {
    for (auto& t : rig.tasks)
      for (size_t k = 0; k < t->values.size(); ++k)
        if (t->fdefs[k]->attribute == 'O') {
          BLOB_TYPE b = blob_of(*t, static_cast<int32_t>(k + 1));
          blob_free_data(&b, 0);
        }
    auto_ctx_release(rig.ctx.evaluator);
    EXPECT_EQ(provider_live(), 0);
  }
  uint32_t object() {
    HRESULT hr = E_FAIL;
    const uint32_t h = auto_object_create(rig.ctx.evaluator, "Quarn.AutoTest", &hr);
    EXPECT_NE(h, 0u);
    return h;
  }
  OPS_RIG rig;
};

// The variables of the tasks: a parent holding HR and the object, a child
// holding the operands.
enum : int32_t { P_OBJ = 1, P_HR = 2 };
enum : int32_t { C_NUM = 1, C_TXT = 2, C_GOT = 3, C_DAY = 4, C_PLAIN = 5, C_FLAG = 6 };

}  // namespace

TEST_F(ComOp, OperandsOfEveryClassAndTheHresultOfATaskAbove) {
  RIG_TASK& parent = rig.open('B', {{'O'}, {'N', 0, {}, 12345}});
  BLOB_TYPE obj;
  obj.kind = BLOB_KIND_COM_OBJECT;
  obj.key1 = object();
  blob_var(parent, P_OBJ, obj);
  const int32_t leap = date_to_days(2024, 2, 29, 0, false);
  RIG_TASK& t = rig.open('B', {{'N', 0, {}, 7}, {'A', 10, "abc"}, {'N'}, {'D', 0, {}, leap}, {'O'}, {'B'}});
  blob_var(t, C_PLAIN, BLOB_TYPE());
  t.values[C_FLAG - 1][0] = 1;

  // Twice(Num) by reference: Num doubled, the empty return into Got is 0.
  int32_t d = com_entry(t, 'M', 1, P_OBJ, "Twice",
                        {{0, C_GOT, 0, VT_VARIANT, 0, "Got"}, {0, C_NUM, 0, VT_I4 | VT_BYREF, 0, "Num"}}, 1, P_HR);
  EXPECT_EQ(com_call_op(rig.rt, d), 1);
  EXPECT_EQ(t.number(C_NUM), 14);
  EXPECT_EQ(t.number(C_GOT), 0);
  EXPECT_EQ(parent.number(P_HR), 0);
  // The same with flags 2: the reference is not written back.
  d = com_entry(t, 'M', 1, P_OBJ, "Twice",
                {{0, C_GOT, 0, VT_VARIANT, 0, "Got"}, {0, C_NUM, 0, VT_I4 | VT_BYREF, 2, "Num"}}, 1, P_HR);
  com_call_op(rig.rt, d);
  EXPECT_EQ(t.number(C_NUM), 14);

  // Echo of the text variable (trailing blanks cut), an expression and the
  // number as a text: into the alpha of 10, blank-filled.
  d = com_entry(t, 'M', 1, P_OBJ, "Echo",
                {{0, C_TXT, 0, VT_BSTR, 0, "Txt"},
                 {0, C_TXT, 0, VT_BSTR, 0, "Txt"},
                 {0, 0, t.expr(x_text("x")), VT_BSTR, 0, "expression"},
                 {0, C_NUM, 0, VT_BSTR, 0, "Num"}},
                1, P_HR);
  com_call_op(rig.rt, d);
  EXPECT_EQ(t.text(C_TXT), "abc|x|14  ");
  // A logical passes as VARIANT_TRUE.
  d = com_entry(t, 'M', 1, P_OBJ, "Sum", {{0, C_GOT, 0, VT_VARIANT, 0, "Got"}, {0, C_FLAG, 0, VT_BOOL, 0, "Flag"}}, 1,
                P_HR);
  com_call_op(rig.rt, d);
  EXPECT_EQ(t.number(C_GOT), -1);

  // A set from an expression, then a get into a number, a date and a
  // plain BLOB (a stored VARIANT).
  d = com_entry(t, 'S', 1, P_OBJ, "Value", {{0, 0, t.expr(x_int(21)), VT_I4, 0, "v"}}, 1, P_HR);
  com_call_op(rig.rt, d);
  d = com_entry(t, 'G', 1, P_OBJ, "Value", {{0, C_GOT, 0, VT_VARIANT, 0, "Got"}}, 1, P_HR);
  com_call_op(rig.rt, d);
  EXPECT_EQ(t.number(C_GOT), 21);
  d = com_entry(t, 'G', 1, P_OBJ, "Value", {{0, C_PLAIN, 0, VT_VARIANT, 0, "Plain"}}, 1, P_HR);
  com_call_op(rig.rt, d);
  const BLOB_TYPE plain = blob_of(t, C_PLAIN);
  ASSERT_EQ(plain.kind, BLOB_KIND_VARIANT);
  COM_VARIANT_ENTRY* stored = gctx_com_event_param(rig.ctx.evaluator, static_cast<int32_t>(plain.key2));
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(stored->value.vt, VT_I4);
  EXPECT_EQ(stored->value.lVal, 21);

  // The date variable travels as an OLE date; the sum comes back as one.
  d = com_entry(t, 'M', 1, P_OBJ, "Sum", {{0, C_GOT, 0, VT_VARIANT, 0, "Got"}, {0, C_DAY, 0, VT_DATE, 0, "Day"}}, 1,
                P_HR);
  com_call_op(rig.rt, d);
  EXPECT_EQ(t.number(C_GOT), 45351);
  d = com_entry(t, 'M', 1, P_OBJ, "Sum",
                {{0, C_DAY, 0, VT_VARIANT, 0, "Day"}, {0, 0, t.expr(x_int(61)), VT_I4, 0, "n"}}, 1, P_HR);
  com_call_op(rig.rt, d);
  EXPECT_EQ(t.number(C_DAY), date_to_days(1900, 3, 1, 0, false));

  // An unknown member stores the lookup's HRESULT; a variable that holds
  // no object, the synthetic one.
  d = com_entry(t, 'G', 1, P_OBJ, "NoSuch", {{0, C_GOT, 0, VT_VARIANT, 0, "Got"}}, 1, P_HR);
  com_call_op(rig.rt, d);
  EXPECT_EQ(static_cast<uint32_t>(parent.number(P_HR)), static_cast<uint32_t>(DISP_E_UNKNOWNNAME));
  d = com_entry(t, 'G', 0, C_NUM, "Value", {{0, C_GOT, 0, VT_VARIANT, 0, "Got"}}, 1, P_HR);
  com_call_op(rig.rt, d);
  EXPECT_EQ(static_cast<uint32_t>(parent.number(P_HR)), 0x80640001u);
  EXPECT_EQ(t.number(C_GOT), 45351);  // left alone
  // A forged handle number in the object variable.
  obj.key1 += 99;
  blob_var(parent, P_OBJ, obj);
  d = com_entry(t, 'G', 1, P_OBJ, "Value", {{0, C_GOT, 0, VT_VARIANT, 0, "Got"}}, 1, P_HR);
  com_call_op(rig.rt, d);
  EXPECT_EQ(static_cast<uint32_t>(parent.number(P_HR)), 0x80640002u);
  // A call without an HRESULT variable still records the last error.
  d = com_entry(t, 'G', 1, P_OBJ, "Value", {}, 0, 0);
  com_call_op(rig.rt, d);
  EXPECT_EQ(static_cast<uint32_t>(auto_ctx(rig.ctx.evaluator).error().code), 0x80640002u);
}

TEST_F(ComOp, ADamagedEntryAndOperandTableRunNothing) {
  RIG_TASK& t = rig.open('B', {{'O'}, {'N', 0, {}, 5}});
  BLOB_TYPE obj;
  obj.kind = BLOB_KIND_COM_OBJECT;
  obj.key1 = object();
  blob_var(t, 1, obj);
  EXPECT_EQ(com_call_op(rig.rt, 40), 1);  // no such entry
  // Operands past the table's end: the call runs without them.
  int32_t d = com_entry(t, 'G', 0, 1, "Value", {}, 0, 2);
  uint8_t* e = t.def->entry(TT_CALLS, d - 1);
  ent_word_set(e, CL_ARG_COUNT_AT, 5);
  ent_word_set(e, CL_ARG_FIRST_AT, 1000);
  com_call_op(rig.rt, d);
  EXPECT_EQ(t.number(2), 0);  // HRESULT 0: the get ran
  // A member text outside the byte pool is no name.
  ent_word_set(e, CL_COM_MEMBER_POS_AT, 1 << 20);
  com_call_op(rig.rt, d);
  EXPECT_EQ(static_cast<uint32_t>(t.number(2)), static_cast<uint32_t>(DISP_E_UNKNOWNNAME));
  EXPECT_EQ(com_call_member(t.def, d), "");
  EXPECT_EQ(com_call_member(t.def, 99), "");
}
