// The built-in call frame: argument readers, results, BLOB variables and
// the literal operands.
#include "builtins/frame.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/core/memory.h"
#include "base/text/key_names.h"
#include "expr/func_tab.h"
#include "support/exp_code_builder.h"
#include "support/exp_run.h"
#include "support/fake_expr_rt.h"
#include "support/num_text.h"

namespace {

class BuiltinFrame : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_[0] = func_body(EXP_OP_ACTION);
    saved_[1] = func_body(EXP_OP_KEY);
    saved_[2] = func_body(EXP_OP_ERROR_CODE);
    builtins_frame_register();
  }
  void TearDown() override {
    func_body_set(EXP_OP_ACTION, saved_[0]);
    func_body_set(EXP_OP_KEY, saved_[1]);
    func_body_set(EXP_OP_ERROR_CODE, saved_[2]);
    builtins_services_set(BUILTINS_SERVICES{});
  }
  FAKE_EXPR_RT rt{2};
  EXP_CTX ctx{nullptr};
  exp_body_fn saved_[3] = {};
};

XCODE action(uint16_t code) {
  XCODE c;
  c.op(EXP_OP_ACTION).be16(code);
  return c;
}
XCODE key(uint8_t code) {
  XCODE c;
  c.op(EXP_OP_KEY).byte(code);
  return c;
}
XCODE status(uint8_t code) {
  XCODE c;
  c.op(EXP_OP_ERROR_CODE).byte(code);
  return c;
}

int32_t action_name(int32_t action, char* out, int32_t room) {
  if (action == 34) {
    const char name[] = "Zoom              ";  // blank-padded like the table
    std::memcpy(out, name, sizeof name - 1);
    return static_cast<int32_t>(sizeof name - 1);
  }
  if (action == 500) {  // a name longer than a literal shows
    std::memset(out, 'n', static_cast<std::size_t>(room));
    return room + 100;
  }
  return 0;
}

int32_t status_text(int32_t code, char* out, int32_t room) {
  const std::string t = "Status " + std::to_string(code);
  std::memset(out, ' ', static_cast<std::size_t>(room));
  std::memcpy(out, t.data(), t.size());
  return static_cast<int32_t>(t.size());
}

TEST_F(BuiltinFrame, ActionLiteralsShowTheNameInBrackets) {
  EXPECT_EQ(exp_run(ctx, action(34), 'A').text, "[]");  // no table: an unknown action
  BUILTINS_SERVICES s;
  s.action_name = action_name;
  builtins_services_set(s);
  EXPECT_EQ(exp_run(ctx, action(34), 'A').text, "[Zoom]");
  EXPECT_EQ(exp_run(ctx, action(35), 'A').text, "[]");
  EXPECT_EQ(exp_run(ctx, action(500), 'A').text, "[" + std::string(255, 'n') + "]");
  // The literal's operand is consumed: a concatenation after it still works.
  EXPECT_EQ(exp_run(ctx, x_call(EXP_OP_CONCAT, {action(34), x_text("!")}), 'A').text, "[Zoom]!");
}

TEST_F(BuiltinFrame, KeyLiteralsShowTheKeyName) {
  char name[64];
  for (int code : {1, 20, 100, 195}) {
    const int n = kbd_key_name(code, name, sizeof name);
    EXPECT_EQ(exp_run(ctx, key(static_cast<uint8_t>(code)), 'A').text, "<" + std::string(name, n) + ">") << code;
  }
  EXPECT_EQ(exp_run(ctx, key(0), 'A').text, "<>");
}

TEST_F(BuiltinFrame, StatusLiterals) {
  EXPECT_EQ(exp_run(ctx, status(9), 'A').text, "[]");
  BUILTINS_SERVICES s;
  s.status_text = status_text;
  builtins_services_set(s);
  EXPECT_EQ(exp_run(ctx, status(9), 'A').text, "[Status 9]");
  EXPECT_EQ(exp_run(ctx, x_call(EXP_OP_EQ, {status(9), x_text("[Status 9]")}), 'B').logical, 1);
}

TEST_F(BuiltinFrame, IntegerArgumentsBeyond32BitsReadAsZero) {
  EXP_CELL cells[2];
  std::memset(static_cast<void*>(cells), 0, sizeof cells);
  ctx.cur_cell = cells;
  cells[1].type = 'N';
  cells[1].num() = num_dec("2147483648");
  EXPECT_EQ(builtin_arg_int(ctx, 1), 0);
  cells[1].num() = num_dec("-17.9");
  EXPECT_EQ(builtin_arg_int(ctx, 1), -17);
  num_from_int(cells[1].num(), 123);
  EXPECT_EQ(builtin_arg_int(ctx, 1), 123);
  cells[1].type = 'B';
  cells[1].logical() = 1;
  EXPECT_TRUE(builtin_arg_logical(ctx, 1));
  EXPECT_EQ(builtin_arg_blob(ctx, 1), nullptr);
}

TEST_F(BuiltinFrame, ResultsOfBlobsAndNulls) {
  EXP_CELL cell;
  std::memset(static_cast<void*>(&cell), 0, sizeof cell);
  cell.storage = CELL_PLAIN;
  ctx.cur_cell = &cell;
  BLOB_TYPE* b = builtin_ret_blob(ctx);
  EXPECT_EQ(cell.type, 'O');
  EXPECT_EQ(cell.storage, CELL_OWNED_BLOB);
  EXPECT_EQ(cell.length, EXP_BLOB_LEN);
  EXPECT_EQ(b->length, 0u);
  ctx.null_count = 0;
  builtin_ret_null(ctx, 'D');  // releases the blob
  EXPECT_EQ(cell.type, 'N');
  EXPECT_EQ(cell.is_null, 1);
  EXPECT_EQ(ctx.null_count, 1);
  builtin_ret_null(ctx, 'O');
  EXPECT_EQ(cell.type, 'O');
  EXPECT_EQ(ctx.null_count, 2);
  exp_cell_release(cell);
}

TEST_F(BuiltinFrame, BlobVariablesByFlatNumber) {
  rt.chain[0].vars = {FAKE_VAR::alpha("a")};
  rt.chain[1].vars = {FAKE_VAR::null_of('O'), FAKE_VAR::num(num_int(1))};
  EXP_VAR v{};
  BLOB_TYPE* b = buf_var_blob(ctx, 2, &v);
  EXPECT_EQ(b, &rt.chain[1].vars[0].blob);
  EXPECT_EQ(v.is_null, 1);
  EXPECT_EQ(buf_var_blob(ctx, 1, nullptr), nullptr);  // alpha
  EXPECT_EQ(buf_var_blob(ctx, 3, nullptr), nullptr);  // numeric
  EXPECT_EQ(buf_var_blob(ctx, 4, nullptr), nullptr);  // no such variable
  EXPECT_EQ(buf_var_blob(ctx, 0, nullptr), nullptr);
}

}  // namespace
