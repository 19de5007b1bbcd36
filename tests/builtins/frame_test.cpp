// The built-in call frame: argument readers, results, BLOB variables and
// the literal operands.
#include "builtins/frame.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "base/core/memory.h"
#include "base/text/key_names.h"
#include "const_builder/const_writer.h"
#include "expr/func_tab.h"
#include "repository/const_file.h"
#include "rt/ops/op_loop.h"
#include "settings/env_record.h"
#include "support/exp_code_builder.h"
#include "support/exp_run.h"
#include "support/exp_task_rig.h"
#include "support/field_changes.h"
#include "support/num_text.h"
#include "support/shown_messages.h"
#include "support/task_chain_builder.h"

namespace {

// The setting that names the constant file.
constexpr int SETTING_CONST_FILE = 86;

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
  }
  EXP_TASK_RIG rt{2};
  EXP_CTX& ctx = rt.ctx();
  exp_body_fn saved_[3] = {};

  // The context's setting that names the constant file.
  void const_file_name_set(const std::string& path) {
    ENV_RECORD& env = rt.context().env;
    env.runtime.set_str(SETTING_CONST_FILE, path.c_str());
    env.rebind_settings();
  }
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

TEST_F(BuiltinFrame, ActionLiteralsShowTheNameInBrackets) {
  EXPECT_EQ(exp_run(ctx, action(34), 'A').text, "[]");  // no constant file: no name
  // The names come from the constant file's action table.
  CONST_CONTENTS c;
  c.actions[34] = {0, "Zoom"};
  c.actions[425] = {1, std::string(18, 'n')};  // the longest name the table holds
  std::string error;
  const std::vector<uint8_t> bytes = const_file_bytes(c, &error);
  ASSERT_FALSE(bytes.empty()) << error;
  const std::string path = std::string(QUARN_TEST_BINARY_DIR) + "/frame_actions.con";
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  const_file_name_set(path);
  ASSERT_EQ(const_file_load(), 1);
  EXPECT_EQ(exp_run(ctx, action(34), 'A').text, "[Zoom]");
  EXPECT_EQ(exp_run(ctx, action(35), 'A').text, "[]");   // an action without a name
  EXPECT_EQ(exp_run(ctx, action(500), 'A').text, "[]");  // beyond the table
  EXPECT_EQ(exp_run(ctx, action(425), 'A').text, "[" + std::string(18, 'n') + "]");
  // The literal's operand is consumed: a concatenation after it still works.
  EXPECT_EQ(exp_run(ctx, x_call(EXP_OP_CONCAT, {action(34), x_text("!")}), 'A').text, "[Zoom]!");
  const_file_unload();
  std::remove(path.c_str());
}

TEST_F(BuiltinFrame, KeyLiteralsShowTheKeyName) {
  char name[64];
  for (int code : {1, 20, 100, 195}) {
    const int n = kbd_key_name(code, name, sizeof name);
    EXPECT_EQ(exp_run(ctx, key(static_cast<uint8_t>(code)), 'A').text, "<" + std::string(name, n) + ">") << code;
  }
  EXPECT_EQ(exp_run(ctx, key(0), 'A').text, "<>");
}

// A status literal shows the constant file's text of its error kind.
TEST_F(BuiltinFrame, StatusLiterals) {
  EXPECT_EQ(exp_run(ctx, status(9), 'A').text, "[]");  // no constant file: no text
  CONST_CONTENTS c;
  c.texts[2618] = "Duplicate index";
  c.texts[2609] = "Any error";
  c.texts[2617] = std::string(70, 'x');  // longer than the literal's width
  std::string error;
  const std::vector<uint8_t> bytes = const_file_bytes(c, &error);
  ASSERT_FALSE(bytes.empty()) << error;
  const std::string path = std::string(QUARN_TEST_BINARY_DIR) + "/frame_status.con";
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  const_file_name_set(path);
  ASSERT_EQ(const_file_load(), 1);
  struct status_case {
    uint8_t code;
    std::string shown;
  } cases[] = {
      {9, "[Duplicate index]"},
      {0, "[Any error]"},
      {8, "[" + std::string(60, 'x') + "]"},
      {65, "[" + std::string(60, ' ') + "]"},  // no kind chosen: the blank width
      {200, "[Any error]"},                      // a kind the table does not hold: its first text
  };
  for (const status_case& k : cases) EXPECT_EQ(exp_run(ctx, status(k.code), 'A').text, k.shown) << int(k.code);
  EXPECT_EQ(exp_run(ctx, x_call(EXP_OP_EQ, {status(9), x_text("[Duplicate index]")}), 'B').logical, 1);
  const_file_unload();
  std::remove(path.c_str());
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

// Over a real task chain (root task: an alpha variable; current task: a
// null blob and a number), flat numbers counted from the root.
TEST(BuiltinFrameVars, BlobVariablesByFlatNumber) {
  TASK_CHAIN_RIG rig;
  rig.chain.call("top", TASK_CALL{1, 1});
  rig.chain.call("inner", TASK_CALL{2, 2});
  CHAIN_TASK* top = rig.chain.of(rig.tree.task_at(0));
  CHAIN_TASK* inner = rig.chain.of(rig.tree.task_at(1));
  top->values({NUM_TYPE{}}, {"a"});
  inner->vars = {EXP_RIG_VAR::null_of('O'), EXP_RIG_VAR::num(num_int(1))};
  EXP_VAR v{};
  BLOB_TYPE* b = buf_var_blob(rig.ctx, 2, &v);
  EXPECT_EQ(b, &inner->vars[0].blob);
  EXPECT_EQ(v.is_null, 1);
  EXPECT_EQ(buf_var_blob(rig.ctx, 1, nullptr), nullptr);  // alpha
  EXPECT_EQ(buf_var_blob(rig.ctx, 3, nullptr), nullptr);  // numeric
  EXPECT_EQ(buf_var_blob(rig.ctx, 4, nullptr), nullptr);  // no such variable
  EXPECT_EQ(buf_var_blob(rig.ctx, 0, nullptr), nullptr);
}

}  // namespace

namespace {

// Variable n of a task as the write guard reads it from the runtime: its
// kind in the task's fields table, the modifiable flag of its definition,
// and the task's mode.
void var_facts_set(EXP_RIG_TASK& t, int32_t n, char kind, bool modifiable, char mode) {
  t.def.entry(TT_FIELDS, n - 1)[TF_KIND_AT] = static_cast<uint8_t>(kind);
  const_cast<FLD_DEF*>(t.rt.fields[n].def)->modifiable = modifiable ? 1 : 0;
  t.rt.mode = mode;
}

void blob_set(BLOB_TYPE& b, const std::string& bytes) {
  blob_free_data(&b, 0);
  b.length = static_cast<uint32_t>(bytes.size());
  blob_alloc_data(&b);
  std::memcpy(b.data, bytes.data(), bytes.size());
}

}  // namespace

TEST_F(BuiltinFrame, WriteGuardRefusesAFixedColumnOutsideCreateMode) {
  // The runtime's answers: the messages the context's sink shows and the
  // exit the running task is left with.
  SHOWN_MESSAGES shown({124});
  ASSERT_TRUE(shown.loaded);
  EXP_RIG_TASK& t = rt.current();
  t.vars = {EXP_RIG_VAR::num(num_int(1)), EXP_RIG_VAR::num(num_int(2)), EXP_RIG_VAR::num(num_int(3))};
  RT& run = rt.context().rt;
  EXP_VAR v{};
  const struct {
    char kind;
    bool modifiable;
    char mode;
    bool allowed;
  } cases[] = {{'R', false, 'M', false}, {'R', true, 'M', true}, {'R', false, 'C', true}, {'V', false, 'M', true}};
  for (const auto& c : cases) {
    var_facts_set(t, 3, c.kind, c.modifiable, c.mode);
    shown.clear();
    run.exit_letter = 0;
    EXPECT_EQ(var_write_check(ctx, 3, v), c.allowed) << c.kind << c.modifiable << c.mode;
    EXPECT_EQ(shown.numbers, c.allowed ? std::vector<int32_t>{} : std::vector<int32_t>{124});
    EXPECT_EQ(run.exit_letter, c.allowed ? 0 : 'f');
  }
  // A variable the runtime does not know is never written.
  var_facts_set(t, 3, 'R', false, 'M');
  shown.clear();
  run.exit_letter = 0;
  EXPECT_FALSE(var_write_check(ctx, 4, v));
  EXPECT_TRUE(shown.numbers.empty());
  EXPECT_EQ(run.exit_letter, 0);
}

// Over a real task chain: the current task's first variable a null blob,
// its second an alpha value.
TEST(BuiltinFrameVars, BlobVariableChangedInPlace) {
  TASK_CHAIN_RIG rig;
  rig.chain.call("main", TASK_CALL{1, 2});
  CHAIN_TASK* task = rig.chain.of(rig.tree.task_at(0));
  task->vars = {EXP_RIG_VAR::null_of('O'), EXP_RIG_VAR::alpha("x")};
  BLOB_TYPE& var = task->vars[0].blob;
  EXP_CTX& ctx = rig.ctx;
  SHOWN_MESSAGES shown({124});
  ASSERT_TRUE(shown.loaded);
  var_facts_set(*task, 1, 'V', false, 'M');
  field_changes_taken(task->rt);
  {
    BUF_VAR_EDIT edit(ctx);
    ASSERT_TRUE(edit.begin(1));
    blob_set(edit.blob(), "abc");
    EXPECT_TRUE(edit.commit(true));
  }
  EXPECT_EQ(std::string(reinterpret_cast<char*>(var.data), var.length), "abc");
  EXPECT_EQ(task->vars[0].is_null, 0);
  EXPECT_EQ(field_changes_taken(task->rt), std::vector<int32_t>{1});
  // The same value again: no change to tell.
  {
    BUF_VAR_EDIT edit(ctx);
    ASSERT_TRUE(edit.begin(1));
    blob_set(edit.blob(), "abc");
    EXPECT_TRUE(edit.commit(true));
  }
  EXPECT_EQ(field_changes_taken(task->rt), std::vector<int32_t>{});
  // Another value is told again.
  {
    BUF_VAR_EDIT edit(ctx);
    ASSERT_TRUE(edit.begin(1));
    blob_set(edit.blob(), "abcd");
    EXPECT_TRUE(edit.commit(true));
  }
  EXPECT_EQ(var.length, 4u);
  EXPECT_EQ(field_changes_taken(task->rt), std::vector<int32_t>{1});
  // A failed body changes nothing it did not do and tells nothing.
  {
    BUF_VAR_EDIT edit(ctx);
    ASSERT_TRUE(edit.begin(1));
    EXPECT_FALSE(edit.commit(false));
  }
  EXPECT_EQ(field_changes_taken(task->rt), std::vector<int32_t>{});
  EXPECT_EQ(var.length, 4u);
  EXPECT_TRUE(shown.numbers.empty());
  // The guard refuses a fixed column: the edit does not begin.
  var_facts_set(*task, 1, 'R', false, 'M');
  BUF_VAR_EDIT refused(ctx);
  EXPECT_FALSE(refused.begin(1));
  EXPECT_FALSE(refused.commit(true));
  EXPECT_EQ(shown.numbers, std::vector<int32_t>{124});
  EXPECT_EQ(rig.context.rt.exit_letter, 'f');
  // Not a BLOB variable.
  BUF_VAR_EDIT alpha(ctx);
  EXPECT_FALSE(alpha.begin(2));
  op_state_release(task->rt);
}

TEST_F(BuiltinFrame, NullCountHelpers) {
  ctx.null_count = 2;
  builtin_null_cancel(ctx);
  EXPECT_EQ(ctx.null_count, 2);
  builtin_null_consumed(ctx);
  EXPECT_EQ(ctx.null_count, 1);
  builtin_null_cancel(ctx);
  EXPECT_EQ(ctx.null_count, 0);
  builtin_null_consumed(ctx);
  EXPECT_EQ(ctx.null_count, 0);
}

TEST_F(BuiltinFrame, ResultLimitsOfTheFrame) {
  EXP_CELL cell;
  std::memset(static_cast<void*>(&cell), 0, sizeof cell);
  cell.storage = CELL_PLAIN;
  ctx.cur_cell = &cell;
  // 127 characters stay inline, 128 take a block of 129 bytes.
  ctx.ret_alpha_alloc(127);
  EXPECT_EQ(cell.storage, CELL_PLAIN);
  EXPECT_EQ(cell.data, cell.inline_data.text);
  ctx.ret_alpha_alloc(128);
  EXPECT_EQ(cell.storage, CELL_OWNED_BLOCK);
  EXPECT_EQ(mem_block_len(cell.data), 129);
  exp_cell_release(cell);
  // A picture argument of 150 characters is cut to 99.
  const std::string pic(150, '#');
  EXP_CELL arg;
  std::memset(static_cast<void*>(&arg), 0, sizeof arg);
  arg.type = 'A';
  arg.storage = CELL_BORROWED;
  arg.data = const_cast<char*>(pic.data());
  arg.length = 150;
  char buffer[100];
  EXPECT_EQ(std::strlen(ctx.arg_picture(arg, buffer)), 99u);
}

TEST_F(BuiltinFrame, NullResultOfABodyAndTheNullComparisonSetting) {
  // The key literal's body replaced by one that returns a null text.
  func_body_set(EXP_OP_KEY, [](EXP_CTX& c, int32_t) {
    c.code_pos += 1;
    builtin_ret_null(c, 'A');
  });
  const XCODE code = x_call(EXP_OP_CONCAT, {key(1), x_text("x")});
  rt.null_arithmetic(0);  // off: a null met makes the result null
  const EXP_RESULT off = exp_run(ctx, code, 'A');
  EXPECT_EQ(off.is_null, 1);
  rt.null_arithmetic(1);  // on: only a null final cell does
  const EXP_RESULT on = exp_run(ctx, code, 'A');
  EXPECT_EQ(on.is_null, 0);
  EXPECT_EQ(exp_run(ctx, key(1), 'A').is_null, 1);
}
