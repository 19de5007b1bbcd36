// The decoded form against the plain walk of the code: every expression is
// run on a context that decodes and on one that walks the code, and both
// must deliver the same value, null flag and null count, leave the same
// context state and make the same calls to the runtime, in the same order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "expr/exp_ctx.h"
#include "expr/exp_fast.h"
#include "expr/exp_field_view.h"
#include "expr/exp_services.h"
#include "expr/func_tab.h"
#include "support/exp_code_builder.h"
#include "support/exp_run.h"
#include "support/exp_task_rig.h"
#include "support/num_text.h"

namespace {

// Every call the evaluator makes to the runtime, in order, each answered
// by the runtime itself.
std::vector<std::string> g_log;
EXPR_SERVICES g_inner;
// The rig whose tasks hold the variables read.
EXP_TASK_RIG* g_rig = nullptr;

// A level beyond the chain: it names the main application's root, which
// holds no task while no main program runs (the rig's tree starts with it).
constexpr int32_t NO_TASK_LEVEL = 7;

bool log_task_at_level(EXP_CTX& ctx, int32_t level, TASK_DEF** task, RT_TASK** rt) {
  g_log.push_back("level " + std::to_string(level));
  return g_inner.task_at_level(ctx, level, task, rt);
}
int32_t log_var_count(EXP_CTX& ctx, TASK_DEF* task) {
  g_log.push_back("count");
  return g_inner.task_var_count(ctx, task);
}
// Calls of the one-call level lookup and of the lean read.
int g_level_calls = 0;
int g_plain_calls = 0;

// The task that the level running the runtime task rt runs.
TASK_DEF* task_of(const RT_TASK* rt) {
  const TASK_TREE& tree = g_rig->context().tree;
  for (int32_t i = 0; i < tree.depth(); ++i)
    if (const TASK_NODE* node = tree.level_node(i); node && node->rt_task == rt) return node->task;
  return nullptr;
}

// The one-call lookup logs as the pair it stands for: the level, and the
// count when it finds the level's task.
bool log_task_level(EXP_CTX& ctx, int32_t level, EXP_LEVEL_TASK* out) {
  ++g_level_calls;
  g_log.push_back("level " + std::to_string(level));
  const bool found = g_inner.task_level(ctx, level, out);
  if (found && out->task) g_log.push_back("count");
  return found;
}
// A read as the runtime is given it: the task, runtime task, index, letter
// and record flag (the services read nothing else of the evaluator's state).
// A read the evaluator can make itself from the runtime task's field
// records (letter N, a record of a number, alpha or logical that is not
// null and needs no refresh) is marked "plain".
std::string read_entry(const TASK_DEF* task, const RT_TASK* rt, int32_t index, char letter, int record_flag) {
  const bool plain = letter == 'N' && rt && rt->fields && index >= 1 && index <= rt->field_count &&
                     rt->fields[index].def && !exp_field_needs_prepare(rt->fields[index]) &&
                     std::strchr("NAB", exp_type_class(rt->fields[index].def->attribute)) != nullptr;
  return "read " + std::to_string(index) + letter + std::to_string(record_flag) + " task " +
         std::to_string(reinterpret_cast<uintptr_t>(task)) + " rt " + std::to_string(reinterpret_cast<uintptr_t>(rt)) +
         (plain ? " plain" : "");
}
bool log_var_read(EXP_CTX& ctx, TASK_DEF* task, RT_TASK* rt, int32_t index, char letter, int record_flag,
                  EXP_VAR* out) {
  g_log.push_back(read_entry(task, rt, index, letter, record_flag));
  return g_inner.var_read(ctx, task, rt, index, letter, record_flag, out);
}
bool log_var_cell(EXP_CTX& ctx, TASK_DEF* task, RT_TASK* rt, int32_t index, char letter, int record_flag,
                  EXP_CELL* cell, EXP_VAR* out) {
  g_log.push_back(read_entry(task, rt, index, letter, record_flag));
  return g_inner.var_cell(ctx, task, rt, index, letter, record_flag, cell, out);
}
// The runtime's lean read, logged as the read it makes (marked plain).
bool log_var_cell_plain(RT_TASK* rt, int32_t index, EXP_CELL* cell) {
  if (!g_inner.var_cell_plain(rt, index, cell)) return false;
  ++g_plain_calls;
  g_log.push_back(read_entry(task_of(rt), rt, index, 'N', 0));
  return true;
}
// The code being run, for the code position a body sees.
const uint8_t* g_code = nullptr;

// Asked by comparison bodies (a null beside a value) and at the end of a
// run: the log holds the evaluator's state as a body (or the caller) sees
// it there.
int log_null_arithmetic(EXP_CTX& ctx) {
  const std::ptrdiff_t cell = !ctx.cur_cell ? -1 : ctx.run ? ctx.cur_cell - ctx.run->cells : -2;
  g_log.push_back("null arithmetic level " + std::to_string(ctx.ref_level) + " index " +
                  std::to_string(ctx.ref_index) + " attr " + std::to_string(ctx.attr_flag) + " cell " +
                  std::to_string(cell) + " code " + std::to_string(ctx.code_pos - g_code) + " overrides " +
                  std::to_string(ctx.task_override != nullptr) + std::to_string(ctx.rt_override != nullptr));
  return g_inner.null_arithmetic(ctx);
}

// Counter(n) (row 47): a registered body, so code calling it runs as it is.
void counting_body(EXP_CTX& ctx, int32_t) {
  g_log.push_back("counter");
  ctx.ret_int(exp_cell_int(ctx.cur_cell[1]));
}

struct OUTCOME {
  EXP_RESULT r;
  std::vector<std::string> log;
  int32_t ref_level, ref_index, attr_flag, null_count;
  std::ptrdiff_t code_pos;
  const TASK_DEF* task_override;
  const RT_TASK* rt_override;
  const EXP_CELL* cur_cell;
};

class ExpFast : public ::testing::Test {
 protected:
  void SetUp() override {
    g_rig = &rt_;
    rt_.app_root_first();
    rt_.null_arithmetic(1);
    // Root task (level 1) and current task (level 0).
    std::vector<EXP_RIG_VAR> vars = {EXP_RIG_VAR::num(num_int(1234)), EXP_RIG_VAR::num(num_int(56)),
                                     EXP_RIG_VAR::num(num_dec("12.25")), EXP_RIG_VAR::null_of('N'),
                                     EXP_RIG_VAR::alpha("  hello world   "), EXP_RIG_VAR::null_of('A'),
                                     EXP_RIG_VAR::logic(true), EXP_RIG_VAR::null_of('B'),
                                     EXP_RIG_VAR::num(num_int(-7))};
    // 10 and 11: data blobs.
    EXP_RIG_VAR object;
    object.attr = 'O';
    vars.push_back(object);
    vars.push_back(object);
    // 12 on: numbers of many shapes for the decimal chains.
    for (const NUM_TYPE& n : decimal_values()) vars.push_back(EXP_RIG_VAR::num(n));
    vars.push_back(EXP_RIG_VAR::null_of('N'));
    // A number shown by a control of value kind 2, a date and a memo.
    vars.push_back(EXP_RIG_VAR::num(num_dec("2.5")));
    vars.push_back(EXP_RIG_VAR::num(num_int(730000)));
    vars.back().attr = 'D';
    vars.push_back(EXP_RIG_VAR::alpha("  memo  "));
    vars.back().attr = 'M';
    rt_.task(1).vars = vars;
    for (std::size_t i : {9u, 10u}) {
      const std::string text = "blob text";
      BLOB_TYPE& b = rt_.task(1).vars[i].blob;
      b.length = static_cast<uint32_t>(text.size());
      blob_alloc_data(&b);
      std::memcpy(b.data, text.data(), text.size());
    }
    field_style(0, STYLE2_VAR, 2);
    rt_.task(0).vars = {EXP_RIG_VAR::num(num_int(3)), EXP_RIG_VAR::alpha("root"), EXP_RIG_VAR::logic(false)};
    g_inner = expr_services();
    EXPR_SERVICES s = g_inner;
    s.task_at_level = log_task_at_level;
    s.task_var_count = log_var_count;
    s.var_read = log_var_read;
    s.var_cell = log_var_cell;
    s.task_level = log_task_level;
    s.var_cell_plain = log_var_cell_plain;
    s.null_arithmetic = log_null_arithmetic;
    previous_ = expr_services_set(s);
    before_ = func_body_set(47, counting_body);
    plain_.plain_only = true;
  }
  void TearDown() override {
    records(true);
    root_runs_current(false);
    restore_precision();
    func_body_set(47, before_);
    expr_services_set(previous_);
    g_rig = nullptr;
  }

  // The field records of the chain's tasks taken away (false) or given
  // back: a task without them is looked up without records and not to be
  // kept (its count is its definition's), and the runtime reads each of its
  // variables from the task's view, which the rig's tasks have none of.
  void records(bool on) {
    if (on == kept_records_.empty()) return;
    for (std::size_t i = 0; i < rt_.chain.size(); ++i) {
      RT_TASK& rt = rt_.task(i).rt;
      if (!on) {
        kept_records_.emplace_back(rt.fields, rt.field_count);
        rt_task_fields_set(rt, nullptr, 0);
      } else {
        rt_task_fields_set(rt, kept_records_[i].first, kept_records_[i].second);
      }
    }
    if (on) kept_records_.clear();
  }

  // The root running the current task's definition (false: its own), as a
  // task called by itself: its level's count is the current instance's,
  // past the root's own records, so the level is found without records and
  // each of its variables is read through the runtime, a plain one by the
  // lean read.
  void root_runs_current(bool on) {
    rt_.task(0).node.task = on ? &rt_.current().def : &rt_.task(0).def;
    exp_level_epoch_advance();
  }

  // The field style of variable `index` of the task `level` levels up, in
  // its definition (laying the variables out again sets it back to 0).
  void field_style(int level, uint16_t index, int32_t style) {
    EXP_RIG_TASK& t = rt_.task(rt_.chain.size() - 1 - static_cast<std::size_t>(level));
    const_cast<FLD_DEF*>(t.def.field_map[index])->field_style = style;  // the rig's own definition
  }

  // The outcome with the log and the context's state after the run.
  static OUTCOME& with_state(const EXP_CTX& ctx, const XCODE& code, OUTCOME& o) {
    o.log = g_log;
    o.ref_level = ctx.ref_level;
    o.ref_index = ctx.ref_index;
    o.attr_flag = ctx.attr_flag;
    o.null_count = ctx.null_count;
    o.code_pos = ctx.code_pos - code.data();
    o.task_override = ctx.task_override;
    o.rt_override = ctx.rt_override;
    o.cur_cell = ctx.cur_cell;
    return o;
  }
  OUTCOME run(EXP_CTX& ctx, const XCODE& code, char want, char mode, int32_t decimals = -1) {
    g_log.clear();
    g_code = code.data();
    OUTCOME o;
    o.r = exp_run(ctx, code, want, decimals, mode);
    return with_state(ctx, code, o);
  }

  // The same into a buffer of the caller's of `room` bytes (filled with
  // 0xA5 before), its bytes kept as the result's text.
  OUTCOME run_given(EXP_CTX& ctx, const XCODE& code, char want, char mode, int32_t decimals, int32_t room) {
    g_log.clear();
    g_code = code.data();
    uint8_t bytes[64];
    std::memset(bytes, 0xA5, sizeof bytes);
    void* buffer = bytes;
    int32_t length = room;
    OUTCOME o;
    o.r.type = ctx.exec(code.data(), decimals, &length, &buffer, mode, &o.r.is_null, want, code.size(), 0,
                        &o.r.null_count);
    EXPECT_EQ(static_cast<void*>(bytes), buffer);
    o.r.length = length;
    o.r.text.assign(reinterpret_cast<const char*>(bytes), sizeof bytes);
    return with_state(ctx, code, o);
  }

  // The logged reads and one-call lookup installed again, as the runtime
  // serves them; installing them moves the level epoch on, so that the next
  // decoded run finds no level kept.
  static void reads_reset() {
    EXPR_SERVICES s = expr_services();
    s.var_cell = log_var_cell;
    s.task_level = log_task_level;
    s.var_cell_plain = log_var_cell_plain;
    expr_services_set(s);
  }

  static void expect_same(const OUTCOME& p, const OUTCOME& f, const std::string& where) {
    ASSERT_EQ(p.r.type, f.r.type) << where;
    ASSERT_EQ(p.r.is_null, f.r.is_null) << where;
    ASSERT_EQ(p.r.null_count, f.r.null_count) << where;
    ASSERT_EQ(p.r.length, f.r.length) << where;
    ASSERT_EQ(p.r.text, f.r.text) << where;
    ASSERT_EQ(0, std::memcmp(p.r.num.b, f.r.num.b, NUM_SIZE)) << where;
    ASSERT_EQ(p.r.logical, f.r.logical) << where;
    ASSERT_EQ(p.log, f.log) << where;
    ASSERT_EQ(p.ref_level, f.ref_level) << where;
    ASSERT_EQ(p.ref_index, f.ref_index) << where;
    ASSERT_EQ(p.attr_flag, f.attr_flag) << where;
    ASSERT_EQ(p.null_count, f.null_count) << where;
    ASSERT_EQ(p.code_pos, f.code_pos) << where;
    ASSERT_EQ(p.task_override, f.task_override) << where;
    ASSERT_EQ(p.rt_override, f.rt_override) << where;
    ASSERT_EQ(p.cur_cell, f.cur_cell) << where;
  }

  // Runs the code both ways for each wanted type, mode and rounding of
  // the delivered number, and compares; the walk is the reference. The
  // current task with its field records: the decoded run reads a plain
  // variable from them without a call (or through a call where those
  // decline), and keeps level 0 from its first lookup on; every other call
  // is the walk's, in its order. Without them: level 0 is not kept and each
  // of its variables is read through the runtime, every call the walk's.
  void same(const XCODE& code, const std::string& what) {
    for (char want : {'N', 'A', 'B', 'O', '\0'}) {
      for (char mode : {'N', 'R'}) {
        for (int32_t decimals : {-1, 0, 1}) {
          const std::string where = what + " want " + (want ? std::string(1, want) : "0") + " mode " + mode +
                                    " decimals " + std::to_string(decimals);
          reads_reset();
          OUTCOME p = run(plain_, code, want, mode, decimals);
          OUTCOME fv = run(fast_, code, want, mode, decimals);
          p.log = without_level0(without_plain(p.log));
          fv.log = without_level0(without_plain(fv.log));
          expect_same(p, fv, where + " (decoded, field records)");
          records(false);
          const OUTCOME pb = run(plain_, code, want, mode, decimals);
          const OUTCOME f = run(fast_, code, want, mode, decimals);
          records(true);
          expect_same(pb, f, where + " (decoded, no field records)");
          // The root found without records: its variables are read through
          // the runtime (a plain one by the lean read), in the walk's order.
          root_runs_current(true);
          OUTCOME pr = run(plain_, code, want, mode, decimals);
          OUTCOME fr = run(fast_, code, want, mode, decimals);
          root_runs_current(false);
          const RT_TASK* const current = &rt_.current().rt;
          pr.log = without_level0(without_plain(pr.log, current));
          fr.log = without_level0(without_plain(fr.log, current));
          expect_same(pr, fr, where + " (decoded, the root without records)");
        }
      }
    }
  }

  // The walk's log without its lookups of level 0 (each with its count),
  // which a run holding that level makes none of.
  static std::vector<std::string> without_level0(const std::vector<std::string>& log) {
    std::vector<std::string> out;
    for (std::size_t k = 0; k < log.size(); ++k) {
      if (log[k] == "level 0") {
        if (k + 1 < log.size() && log[k + 1] == "count") ++k;
        continue;
      }
      out.push_back(log[k]);
    }
    return out;
  }

  // Runs the code decoded with the current level kept across runs (its
  // field records given): the first run looks the level up (once), the
  // next ones hold it, and a form that is one decimal chain is run whole
  // there where it can be. Without records the level is not kept: each run
  // looks it up as the walk does. Each is compared with the walk.
  void same_kept(const XCODE& code, const std::string& what, bool with_records = true) {
    const auto logged = [&](std::vector<std::string> log) {
      log = without_plain(log);
      return with_records ? without_level0(log) : log;
    };
    for (char want : {'N', 'B'}) {
      for (int32_t decimals : {-1, 1}) {
        const std::string where = what + " want " + want + " decimals " + std::to_string(decimals);
        records(with_records);
        reads_reset();
        OUTCOME reference = run(plain_, code, want, 'N', decimals);
        reference.log = logged(reference.log);
        reads_reset();
        OUTCOME first = run(fast_, code, want, 'N', decimals);
        first.log = logged(first.log);
        OUTCOME held = run(fast_, code, want, 'N', decimals);
        held.log = without_plain(held.log);
        OUTCOME again = run(fast_, code, want, 'N', decimals);
        again.log = without_plain(again.log);
        // With records the first run looks level 0 up once, and keeps it.
        expect_same(reference, first, where + " (first run)");
        expect_same(reference, held, where + " (level held)");
        expect_same(reference, again, where + " (level held, again)");
        // Into buffers of the caller's: room for a number, less, a byte.
        for (int32_t room : {NUM_SIZE, 8, 1}) {
          const std::string given = where + " room " + std::to_string(room);
          reads_reset();
          OUTCOME into = run_given(plain_, code, want, 'N', decimals, room);
          into.log = logged(into.log);
          reads_reset();
          run_given(fast_, code, want, 'N', decimals, room);  // the level kept
          OUTCOME fast_into = run_given(fast_, code, want, 'N', decimals, room);
          fast_into.log = without_plain(fast_into.log);
          expect_same(into, fast_into, given);
        }
        records(true);
      }
    }
    reads_reset();
  }

  // 200 forms that `make` gives for a count of operators, 1 to 12 and then
  // 50 to 200, each against the walk, its level held and not; the forms run
  // whole among them.
  int agree_with_walk(const std::function<XCODE(int)>& make, const std::string& kind) {
    int whole = 0;
    for (int k = 0; k < 200 && !HasFatalFailure(); ++k) {
      const int count = k < 150 ? 1 + k % 12 : 50 + (k * 37) % 151;
      const XCODE code = make(count);
      EXP_FAST form;
      int32_t walked = 0;
      EXPECT_TRUE(exp_fast_decode(code.data(), code.size(), form, &walked)) << kind << " " << k;
      whole += form.int_whole;
      const std::string what = kind + " " + std::to_string(k) + " of " + std::to_string(count) + " operators";
      same(code, what);
      same_kept(code, what);
    }
    return whole;
  }

  // A form marked int_whole run whole directly into res (0xA5 bytes before
  // it, kept in `before`), the level's records given or not, the context's
  // state marked first (the code position one on, level -5, index -6,
  // three nulls, res the current cell): whether it ran; it calls no one and
  // leaves the null count and current cell as they were.
  bool int_whole_marked(const EXP_FAST& form, const XCODE& code, bool with_records, EXP_CELL& res,
                        EXP_CELL& before, const std::string& where) {
    records(with_records);
    EXP_LEVEL_TASK held{};
    EXPECT_TRUE(log_task_level(fast_, 0, &held)) << where;
    g_log.clear();
    std::memset(&res, 0xA5, sizeof res);
    before = res;
    fast_.code_pos = code.data() + 1;
    fast_.ref_level = -5;
    fast_.ref_index = -6;
    fast_.null_count = 3;
    fast_.cur_cell = &res;
    const bool done = exp_fast_int_whole(fast_, form, code.data(), res, &held, 0);
    records(true);
    EXPECT_TRUE(g_log.empty()) << where;
    EXPECT_EQ(3, fast_.null_count) << where;
    EXPECT_EQ(&res, fast_.cur_cell) << where;
    fast_.cur_cell = nullptr;
    return done;
  }

  // The log without its plain reads (of the runtime task rt only, when
  // given).
  static std::vector<std::string> without_plain(const std::vector<std::string>& log, const RT_TASK* rt = nullptr) {
    const std::string of = rt ? " rt " + std::to_string(reinterpret_cast<uintptr_t>(rt)) + " plain" : " plain";
    std::vector<std::string> out;
    for (const std::string& e : log)
      if (e.size() < of.size() || e.compare(e.size() - of.size(), of.size(), of) != 0) out.push_back(e);
    return out;
  }

  static bool decodes(const XCODE& code) {
    EXP_FAST form;
    int32_t walked = 0;
    return exp_fast_decode(code.data(), code.size(), form, &walked);
  }

  // Decimal variables 12 on (DECIMAL_VARS of them), then a null number.
  static std::vector<NUM_TYPE> decimal_values() {
    NUM_TYPE overflow, negative_overflow;
    num_set_overflow(overflow);
    num_set_overflow(negative_overflow, true);
    return {num_dec("0.75"),
            num_dec("-19.125"),
            num_hex("41 07"),                        // 7 expanded
            num_dec("123456789012345678"),           // nine digit bytes
            num_dec("1234567890123456789.5"),        // eleven: cut at the standard precision
            num_dec("0.000000000000000001"),
            num_hex("7E 63"),                        // near the largest exponent
            num_hex("02 01"),                        // near the smallest
            overflow,
            negative_overflow,
            NUM_TYPE{},                              // zero, twenty zero bytes
            num_int(2147483000),
            num_int(-45056),
            num_dec("3")};
  }
  static constexpr uint16_t FIRST_DECIMAL_VAR = 12;
  static constexpr uint16_t DECIMAL_VARS = 14;
  static constexpr uint16_t NULL_DECIMAL_VAR = FIRST_DECIMAL_VAR + DECIMAL_VARS;
  static constexpr uint16_t STYLE2_VAR = NULL_DECIMAL_VAR + 1;
  static constexpr uint16_t DATE_VAR = NULL_DECIMAL_VAR + 2;
  static constexpr uint16_t MEMO_VAR = NULL_DECIMAL_VAR + 3;

  // The context's "XXLNumericSize", which the numbers read at every
  // operation through the settings layer.
  void precision(bool xxl) {
    if (!num_saved_) {
      xxl_kept_ = rt_.context().env.k.xxl_numeric_size;
      num_saved_ = true;
    }
    rt_.context().env.k.xxl_numeric_size = xxl ? 1 : 0;
    ASSERT_EQ(num_precision(), xxl ? NUM_PREC_XXL : NUM_PREC_STD);
  }
  void restore_precision() {
    if (num_saved_) rt_.context().env.k.xxl_numeric_size = xxl_kept_;
    num_saved_ = false;
  }

  EXP_TASK_RIG rt_{2};
  std::vector<std::pair<FIELD_RT*, int32_t>> kept_records_;
  int32_t xxl_kept_ = 0;
  bool num_saved_ = false;
  EXP_CTX plain_{&rt_.context()};
  EXP_CTX fast_{&rt_.context()};
  EXPR_SERVICES previous_;
  exp_body_fn before_ = nullptr;
};

XCODE v(uint16_t index, uint16_t level = 0) { return x_var(level, index); }

struct CASE_ROW {
  const char* what;
  XCODE code;
  bool decoded;
};

TEST_F(ExpFast, TableOfExpressionsAgreesWithThePlainWalk) {
  const std::vector<CASE_ROW> rows = {
      {"(A+B)*3 - A MOD 7", x_call(EXP_OP_SUB, {x_call(EXP_OP_MUL, {x_call(EXP_OP_ADD, {v(1), v(2)}), x_int(3)}),
                                               x_call(EXP_OP_MOD, {v(1), x_int(7)})}), true},
      {"(C*1.5+D)/4", x_call(EXP_OP_DIV, {x_call(EXP_OP_ADD, {x_call(EXP_OP_MUL, {v(3), x_dec("1.5")}), v(9)}),
                                         x_int(4)}), true},
      {"A > B AND B <= 100 OR A = B",
       x_call(EXP_OP_OR, {x_call(EXP_OP_AND, {x_call(EXP_OP_GT, {v(1), v(2)}), x_call(EXP_OP_LE, {v(2), x_int(100)})}),
                          x_call(EXP_OP_EQ, {v(1), v(2)})}), true},
      {"IF(A>1000, A-1000, A+1000)", x_call(EXP_OP_IF, {x_call(EXP_OP_GT, {v(1), x_int(1000)}),
                                                       x_call(EXP_OP_SUB, {v(1), x_int(1000)}),
                                                       x_call(EXP_OP_ADD, {v(1), x_int(1000)})}), true},
      {"IF false branch", x_call(EXP_OP_IF, {x_call(EXP_OP_LT, {v(1), x_int(0)}), v(5), v(2, 1)}), true},
      {"Trim(S) & '-' & MID(S,3,5)",
       x_call(EXP_OP_CONCAT, {x_call(EXP_OP_CONCAT, {x_call(EXP_OP_TRIM, {v(5)}), x_text3("-")}),
                              x_call(EXP_OP_MID, {v(5), x_int(3), x_int(5)})}), true},
      {"InStr(S,'world') + Len(RTrim(S))", x_call(EXP_OP_ADD, {x_call(EXP_OP_INSTR, {v(5), x_text3("world")}),
                                                               x_call(EXP_OP_LEN, {x_call(EXP_OP_RTRIM, {v(5)})})}),
       true},
      {"null N + 1", x_call(EXP_OP_ADD, {v(4), x_int(1)}), true},
      {"null = null", x_call(EXP_OP_EQ, {v(4), v(4)}), true},
      {"null A = 'x'", x_call(EXP_OP_EQ, {v(6), x_text("x")}), true},
      {"missing variable", v(99), true},
      {"missing variable in a sum", x_call(EXP_OP_ADD, {v(99), x_int(5)}), true},
      {"missing variable in a product", x_call(EXP_OP_MUL, {v(99, 1), v(3)}), true},
      {"variable 0", x_call(EXP_OP_ADD, {v(0), v(1)}), true},
      {"a level with no task", x_call(EXP_OP_ADD, {v(1, NO_TASK_LEVEL), v(1)}), true},
      {"a level with no task twice", x_call(EXP_OP_SUB, {v(1, NO_TASK_LEVEL), v(2, NO_TASK_LEVEL)}), true},
      {"levels in turn", x_call(EXP_OP_ADD, {x_call(EXP_OP_ADD, {v(1), v(1, 1)}), v(2)}), true},
      {"compares of two levels under AND and OR",
       x_call(EXP_OP_OR, {x_call(EXP_OP_AND, {x_call(EXP_OP_GT, {v(1), v(2)}), x_call(EXP_OP_LE, {v(1, 1), x_int(100)})}),
                          x_call(EXP_OP_EQ, {v(1), v(2)})}),
       true},
      {"AND settled false, then OR's second",
       x_call(EXP_OP_OR, {x_call(EXP_OP_AND, {x_call(EXP_OP_LT, {v(1), v(2)}), x_call(EXP_OP_LE, {v(2), x_int(100)})}),
                          x_call(EXP_OP_NE, {v(1), v(2)})}),
       true},
      {"IF on a level with no task", x_call(EXP_OP_IF, {x_call(EXP_OP_GT, {v(1, NO_TASK_LEVEL), x_int(0)}), v(1), v(2)}),
       true},
      {"IF taken, text result", x_call(EXP_OP_IF, {x_call(EXP_OP_GE, {v(1), v(2)}), x_call(EXP_OP_TRIM, {v(5)}), v(5)}),
       true},
      {"OR with null logical", x_call(EXP_OP_OR, {v(8), v(7)}), true},
      {"AND short cut", x_call(EXP_OP_AND, {v(3, 1), v(7)}), true},
      {"NOT", x_call(EXP_OP_NOT, {v(7)}), true},
      {"a variable alone", v(5), true},
      {"a number alone", x_int(42), true},
      {"a date alone", x_date(730000), true},
      {"a logical alone", x_bool(true), true},
      {"text compare with trailing blanks", x_call(EXP_OP_EQ, {x_text("ab  "), x_text3("ab")}), true},
      {"overflowing product", x_call(EXP_OP_MUL, {x_int(2000000000), x_int(2000000000)}), true},
      {"MOD by zero", x_call(EXP_OP_MOD, {v(1), x_int(0)}), true},
      {"division by zero", x_call(EXP_OP_DIV, {v(1), x_int(0)}), true},
      {"inexact division", x_call(EXP_OP_DIV, {v(1), x_int(7)}), true},
      {"Round", x_call(EXP_OP_ROUND, {v(3), x_int(5), x_int(1)}), true},
      {"levels interleaved", x_call(EXP_OP_ADD, {x_call(EXP_OP_ADD, {v(1), v(1, 1)}), v(2)}), true},
      {"an object where text is expected", x_call(EXP_OP_CONCAT, {v(10), x_text3("!")}), true},
      {"an object in a rich edit control", x_call(EXP_OP_LEN, {v(11)}), true},
      {"an object through IF", x_call(EXP_OP_IF, {v(7), v(10), x_text3("no")}), true},
      {"an object through OR's second place", x_call(EXP_OP_IF, {x_call(EXP_OP_OR, {v(8), v(7)}), v(11), v(10)}),
       true},
      {"an object alone", v(10), true},
      {"decimal chain of variables", x_call(EXP_OP_SUB, {x_call(EXP_OP_MUL, {v(12), v(13)}), x_call(EXP_OP_DIV, {v(3), v(14)})}),
       true},
      {"decimal chain, constant first", x_call(EXP_OP_ADD, {x_dec("2.5"), x_call(EXP_OP_MUL, {x_dec("-0.125"), v(12)})}),
       true},
      {"decimal chain divided by zero", x_call(EXP_OP_ADD, {x_call(EXP_OP_DIV, {v(12), x_int(0)}), x_dec("1.5")}), true},
      {"decimal chain divided by an expanded zero", x_call(EXP_OP_DIV, {x_call(EXP_OP_MUL, {v(12), x_dec("1.5")}), v(22)}),
       true},
      {"decimal chain, inexact quotient", x_call(EXP_OP_MUL, {x_call(EXP_OP_DIV, {v(14), v(25)}), x_dec("1.5")}), true},
      {"decimal chain past nine digit bytes", x_call(EXP_OP_ADD, {x_call(EXP_OP_MUL, {v(15), x_dec("1.5")}), v(16)}), true},
      {"decimal chain near the exponent limits",
       x_call(EXP_OP_ADD, {x_call(EXP_OP_MUL, {v(18), v(18)}), x_call(EXP_OP_MUL, {v(19), v(19)})}), true},
      {"decimal chain on the overflow value", x_call(EXP_OP_SUB, {x_call(EXP_OP_MUL, {v(20), x_dec("0.5")}), v(21)}), true},
      {"decimal chain with a null", x_call(EXP_OP_MUL, {x_call(EXP_OP_ADD, {v(NULL_DECIMAL_VAR), x_dec("0.5")}), v(12)}),
       true},
      {"decimal chain with text", x_call(EXP_OP_ADD, {x_call(EXP_OP_MUL, {v(5), x_dec("0.5")}), v(12)}), true},
      {"decimal chain with a missing variable", x_call(EXP_OP_ADD, {x_call(EXP_OP_MUL, {v(99), x_dec("0.5")}), v(12)}),
       true},
      {"decimal chain into an integer one",
       x_call(EXP_OP_ADD, {x_call(EXP_OP_MUL, {v(23), x_int(2)}), x_call(EXP_OP_SUB, {v(24), x_int(1)})}), true},
      {"decimal chain under IF",
       x_call(EXP_OP_IF, {v(7), x_call(EXP_OP_MUL, {v(12), x_dec("1.5")}), x_call(EXP_OP_DIV, {v(13), x_dec("0.5")})}),
       true},
      {"decimal chain around IF",
       x_call(EXP_OP_ADD, {x_call(EXP_OP_IF, {v(8), v(12), x_dec("1.5")}), x_call(EXP_OP_MUL, {x_dec("2.5"), v(13)})}),
       true},
      {"decimal chain, a short sum past 2^30",
       x_call(EXP_OP_ADD, {x_call(EXP_OP_ADD, {v(23), v(24)}), x_call(EXP_OP_MUL, {x_dec("1.5"), x_int(0)})}), true},
      {"decimal chain, a short sum past 2^30 with a constant",
       x_call(EXP_OP_SUB, {x_call(EXP_OP_ADD, {v(23), x_int(-600000000)}), x_call(EXP_OP_MUL, {x_int(0), x_dec("1.5")})}),
       true},
      {"decimal chain, a short product past 32 bits",
       x_call(EXP_OP_MUL, {x_call(EXP_OP_MUL, {v(23), v(24)}), x_call(EXP_OP_MUL, {x_dec("0.5"), x_int(0)})}), true},
      {"decimal chain, short quotients",
       x_call(EXP_OP_ADD, {x_call(EXP_OP_DIV, {v(1), x_int(2)}), x_call(EXP_OP_DIV, {v(2), x_dec("0.5")})}), true},
      {"decimal chain, an inexact short quotient", x_call(EXP_OP_SUB, {x_call(EXP_OP_DIV, {v(1), v(2)}), x_dec("0.5")}),
       true},
      {"decimal chain, a short quotient past 32 bits",
       x_call(EXP_OP_ADD, {x_call(EXP_OP_DIV, {x_int(INT32_MIN), x_int(-1)}), x_dec("0.5")}), true},
      {"decimal chain divided by constants that divide a power of 100",
       x_call(EXP_OP_ADD, {x_call(EXP_OP_DIV, {x_call(EXP_OP_MUL, {v(13), x_dec("1.5")}), x_int(-8)}),
                           x_call(EXP_OP_DIV, {x_call(EXP_OP_DIV, {v(15), x_dec("0.25")}), x_dec("-0.04")})}),
       true},
      {"decimal chain divided by other constants",
       x_call(EXP_OP_SUB, {x_call(EXP_OP_DIV, {x_call(EXP_OP_MUL, {v(12), x_dec("1.5")}), x_dec("3")}),
                           x_call(EXP_OP_DIV, {x_call(EXP_OP_ADD, {v(13), x_dec("0.5")}), x_int(128)})}),
       true},
      {"decimal chain, a constant divisor of a short dividend",
       x_call(EXP_OP_ADD, {x_call(EXP_OP_DIV, {v(1), x_dec("2.5")}), x_call(EXP_OP_DIV, {v(24), x_int(4)})}), true},
      {"a date plus a day", x_call(EXP_OP_ADD, {v(DATE_VAR), x_int(1)}), true},
      {"a memo trimmed", x_call(EXP_OP_TRIM, {v(MEMO_VAR)}), true},
      {"a variable of value kind 2", x_call(EXP_OP_ADD, {v(STYLE2_VAR), v(1)}), true},
      {"decimal chain of the root level", x_call(EXP_OP_ADD, {x_call(EXP_OP_MUL, {v(1, 1), x_dec("1.5")}), v(3)}), true},
      {"decimal chain on a level with no task", x_call(EXP_OP_MUL, {v(1, NO_TASK_LEVEL), x_dec("1.5")}), true},
      {"decimal chain, a variable of value kind 2",
       x_call(EXP_OP_ADD, {x_call(EXP_OP_MUL, {v(STYLE2_VAR), x_dec("1.5")}), v(STYLE2_VAR)}), true},
      {"decimal chain, a date", x_call(EXP_OP_SUB, {v(DATE_VAR), x_dec("0.5")}), true},
      {"decimal chain, two variables", x_call(EXP_OP_MUL, {x_call(EXP_OP_ADD, {v(12), v(13)}), x_dec("1.5")}), true},
      {"decimal chain, two variables, the second null",
       x_call(EXP_OP_MUL, {x_call(EXP_OP_ADD, {v(12), v(NULL_DECIMAL_VAR)}), x_dec("1.5")}), true},
      {"decimal chain, two variables, the first null",
       x_call(EXP_OP_MUL, {x_call(EXP_OP_ADD, {v(NULL_DECIMAL_VAR), v(12)}), x_dec("1.5")}), true},
      {"decimal chain, two variables, the second missing",
       x_call(EXP_OP_MUL, {x_call(EXP_OP_SUB, {v(12), v(99)}), x_dec("1.5")}), true},
      {"decimal chain, two variables past the lanes",
       x_call(EXP_OP_ADD, {x_call(EXP_OP_MUL, {v(15), v(15)}), x_dec("1.5")}), true},
      {"decimal chain, a variable the lanes do not take and one they do",
       x_call(EXP_OP_ADD, {x_call(EXP_OP_ADD, {v(16), v(12)}), x_dec("1.5")}), true},
      {"decimal chain, a first variable read before the second operand's reads",
       x_call(EXP_OP_MUL, {v(1, 1), x_call(EXP_OP_ADD, {v(12), x_dec("1.5")})}), true},
      {"decimal chain, a first variable read before a null",
       x_call(EXP_OP_MUL, {v(12), x_call(EXP_OP_ADD, {v(NULL_DECIMAL_VAR), x_dec("1.5")})}), true},
      {"decimal chain, variables of two levels in turn",
       x_call(EXP_OP_ADD, {x_call(EXP_OP_MUL, {v(12), x_dec("1.5")}), x_call(EXP_OP_MUL, {v(1, 1), v(13)})}), true},
      {"CASE, the first value", x_call(EXP_OP_CASE, {v(1), x_int(1234), x_text3("yes"), x_text3("no")}), true},
      {"CASE, the default", x_call(EXP_OP_CASE, {v(1), x_int(12), x_text3("yes"), x_text3("no")}), true},
      {"CASE of the selector and a default alone", x_call(EXP_OP_CASE, {v(1), x_text3("only")}), true},
      {"CASE, the third value of numbers",
       x_call(EXP_OP_CASE, {v(2), x_int(10), x_int(1), x_int(20), x_int(2), v(1), x_int(3), v(2), x_int(4), x_int(0)}),
       true},
      {"CASE of a text selector with trailing blanks",
       x_call(EXP_OP_CASE, {x_call(EXP_OP_TRIM, {v(5)}), x_text("hello"), v(1), x_text("hello world  "), v(2), v(3)}),
       true},
      {"CASE of a null selector",
       x_call(EXP_OP_CASE, {v(4), x_int(1), x_text3("one"), v(4), x_text3("null"), x_text3("other")}), true},
      {"CASE of a missing selector", x_call(EXP_OP_CASE, {v(99), x_int(0), v(5), v(6)}), true},
      {"CASE of a selector on a level with no task",
       x_call(EXP_OP_CASE, {v(1, NO_TASK_LEVEL), x_int(0), v(5), v(2, 1)}), true},
      {"CASE of logicals", x_call(EXP_OP_CASE, {v(7), v(8), x_int(1), x_bool(true), x_int(2), x_int(3)}), true},
      {"CASE of mixed types", x_call(EXP_OP_CASE, {v(1), x_text3("1234"), x_int(1), x_int(1234), x_int(2), x_int(3)}),
       true},
      {"CASE of a decimal selector against integers and a decimal",
       x_call(EXP_OP_CASE, {v(3), x_int(12), x_text3("twelve"), x_dec("12.25"), x_text3("exact"), x_text3("other")}),
       true},
      {"CASE of an integer selector against a decimal",
       x_call(EXP_OP_CASE, {v(2), x_dec("56.5"), x_int(1), x_int(56), x_int(2), x_int(3)}), true},
      {"CASE delivering objects", x_call(EXP_OP_CASE, {v(2), x_int(56), v(10), v(11)}), true},
      {"CASE's default an object", x_call(EXP_OP_CASE, {v(2), x_int(5), v(10), v(11)}), true},
      {"CASE's default a variable", x_call(EXP_OP_CASE, {v(2), x_int(5), v(10), v(5)}), true},
      {"CASE in a sum", x_call(EXP_OP_ADD, {x_call(EXP_OP_CASE, {v(2), x_int(56), v(12), x_dec("1.5")}),
                                            x_call(EXP_OP_MUL, {v(13), x_dec("2.5")})}), true},
      {"CASE of decimal results", x_call(EXP_OP_CASE, {v(2), x_int(5), x_call(EXP_OP_MUL, {v(12), x_dec("1.5")}),
                                                      x_int(56), x_call(EXP_OP_DIV, {v(13), x_dec("0.5")}), v(3)}),
       true},
      {"CASE in CASE",
       x_call(EXP_OP_CASE, {x_call(EXP_OP_CASE, {v(1), x_int(1234), v(2), x_int(0)}), x_int(56),
                            x_call(EXP_OP_CASE, {v(5), v(6), x_text3("a"), x_text3("b")}), x_text3("c")}),
       true},
      {"CASE under IF", x_call(EXP_OP_IF, {x_call(EXP_OP_GT, {v(1), x_int(1000)}),
                                           x_call(EXP_OP_CASE, {v(2), x_int(56), x_text3("x"), x_text3("y")}),
                                           x_text3("z")}), true},
      {"CASE's selector an IF", x_call(EXP_OP_CASE, {x_call(EXP_OP_IF, {v(7), v(1), v(2)}), x_int(1234),
                                                     x_text3("x"), x_text3("y")}), true},
      {"CASE with a registered body in a skipped result",
       x_call(EXP_OP_CASE, {v(1), x_int(5), x_call(47, {x_int(5)}), x_int(2)}), false},
      {"a registered body runs as it is", x_call(EXP_OP_ADD, {x_call(47, {x_int(5)}), v(1)}), false},
      {"a registered body in a skipped branch",
       x_call(EXP_OP_IF, {x_bool(false), x_call(47, {x_int(5)}), x_int(2)}), false},
  };
  for (bool xxl : {false, true}) {
    precision(xxl);
    for (const CASE_ROW& row : rows) {
      EXPECT_EQ(row.decoded, decodes(row.code)) << row.what;
      same(row.code, row.what + std::string(xxl ? " (XXL)" : ""));
    }
  }
}

// The chains of the decimal rows above take the lanes' way (a form with
// FAST_DEC instructions or chain operations) and leave out the constants
// they take.
TEST_F(ExpFast, DecimalChainsAreDecodedAsChains) {
  EXP_FAST form;
  int32_t walked = 0;
  const XCODE code = x_call(EXP_OP_DIV, {x_call(EXP_OP_ADD, {x_call(EXP_OP_MUL, {v(3), x_dec("1.5")}), v(9)}), x_int(4)});
  ASSERT_TRUE(exp_fast_decode(code.data(), code.size(), form, &walked));
  ASSERT_EQ(3u, form.dec.size());
  int chained = 0, numbers = 0;
  for (const EXP_FAST_INS& i : form.ins) {
    chained += i.dec != 0;
    numbers += i.kind == FAST_NUM;
  }
  EXPECT_EQ(3, chained);
  EXPECT_EQ(0, numbers);
  EXPECT_FALSE(form.dec[0].root);
  EXPECT_FALSE(form.dec[1].root);
  EXPECT_TRUE(form.dec[2].root);
  // The quotient's constant divisor is found once: 100 / 4 at one pair of
  // scale; the other operations have none.
  EXPECT_EQ(25u, form.dec[2].div.mul);
  EXPECT_EQ(1, form.dec[2].div.shift);
  EXPECT_NE(0u, form.dec[2].div.limit);
  EXPECT_EQ(0u, form.dec[0].div.limit);
  EXPECT_EQ(0u, form.dec[1].div.limit);
  // A chain that takes a decimal constant runs every operation on lanes;
  // a chain of short integer constants keeps the integer kinds, and so do
  // its variables read with their operator.
  for (const EXP_FAST_INS& i : form.ins)
    if (i.dec) {
      EXPECT_EQ(FAST_DEC, i.kind);
    }
  const XCODE mixed = x_call(EXP_OP_ADD, {x_call(EXP_OP_MUL, {x_call(EXP_OP_ADD, {v(1), v(2)}), x_int(3)}),
                                          x_call(EXP_OP_MUL, {x_call(EXP_OP_SUB, {v(1), x_int(5)}), x_dec("0.5")})});
  EXP_FAST other;
  ASSERT_TRUE(exp_fast_decode(mixed.data(), mixed.size(), other, &walked));
  int decimal = 0, paired = 0;
  for (const EXP_FAST_INS& i : other.ins) {
    decimal += i.kind == FAST_DEC;
    paired += (i.kind >= FAST_READ_K_FIRST && i.kind <= FAST_READ_K_LAST) ||
              (i.kind >= FAST_READ_2_FIRST && i.kind <= FAST_READ_2_LAST);
  }
  EXPECT_EQ(5, decimal);  // one chain: the integer sum and product feed the decimal root
  EXPECT_EQ(0, paired);
  const XCODE whole = x_call(EXP_OP_MUL, {x_call(EXP_OP_ADD, {v(1), v(2)}), x_int(3)});
  ASSERT_TRUE(exp_fast_decode(whole.data(), whole.size(), other, &walked));
  for (const EXP_FAST_INS& i : other.ins) EXPECT_NE(FAST_DEC, i.kind);
  EXPECT_EQ(FAST_READ_2_FIRST, other.ins[0].kind);
  // A decimal chain reads its variables itself, where that keeps the
  // walk's order of reads: C and D of the bench's chain; of C * (D + 1.5)
  // only D, C read before it by its own instruction.
  for (const EXP_FAST_INS& i : form.ins) EXPECT_NE(FAST_VAR, i.kind);
  EXPECT_EQ(DEC_VAR, form.dec[0].src[0]);
  EXPECT_EQ(3, form.dec[0].var[0].index);
  EXPECT_EQ(0, form.dec[0].var[0].level);
  EXPECT_EQ(DEC_CONST, form.dec[0].src[1]);
  EXPECT_EQ(DEC_LANE, form.dec[1].src[0]);
  EXPECT_EQ(DEC_VAR, form.dec[1].src[1]);
  EXPECT_EQ(9, form.dec[1].var[1].index);
  const XCODE later = x_call(EXP_OP_MUL, {v(3, 1), x_call(EXP_OP_ADD, {v(9), x_dec("1.5")})});
  ASSERT_TRUE(exp_fast_decode(later.data(), later.size(), other, &walked));
  ASSERT_EQ(2u, other.dec.size());
  ASSERT_EQ(FAST_VAR, other.ins[0].kind);
  EXPECT_EQ(1, other.ins[0].a);
  EXPECT_EQ(DEC_VAR, other.dec[0].src[0]);  // the sum's D
  EXPECT_EQ(DEC_CELL, other.dec[1].src[0]);  // the product's C
  EXPECT_EQ(DEC_LANE, other.dec[1].src[1]);
  const XCODE both = x_call(EXP_OP_MUL, {x_call(EXP_OP_ADD, {v(3), v(9)}), x_dec("1.5")});
  ASSERT_TRUE(exp_fast_decode(both.data(), both.size(), other, &walked));
  EXPECT_EQ(DEC_VAR, other.dec[0].src[0]);
  EXPECT_EQ(DEC_VAR, other.dec[0].src[1]);
  // (C*1.5+D)/4 with C = 12.25 and D = -7: 2.84375.
  const EXP_RESULT r = exp_run(fast_, code, 'N');
  EXPECT_EQ(num_hexs(r.num), num_hexs(num_dec("2.84375")));
}

// A form that is one decimal chain and nothing else (constants, variables
// and its own lanes) is marked to run whole; others are not.
TEST_F(ExpFast, FormsThatAreOneDecimalChainAreRunWhole) {
  struct ROW {
    const char* what;
    XCODE code;
    bool whole;
  };
  const ROW rows[] = {
      {"the bench's chain", x_call(EXP_OP_DIV, {x_call(EXP_OP_ADD, {x_call(EXP_OP_MUL, {v(3), x_dec("1.5")}), v(9)}), x_int(4)}),
       true},
      {"one operation", x_call(EXP_OP_MUL, {v(3), x_dec("1.5")}), true},
      {"constants only", x_call(EXP_OP_SUB, {x_dec("2.5"), x_call(EXP_OP_MUL, {x_dec("0.5"), x_int(3)})}), true},
      {"two lanes into one", x_call(EXP_OP_ADD, {x_call(EXP_OP_MUL, {v(1), v(2)}), x_call(EXP_OP_MUL, {v(12), x_dec("1.5")})}),
       true},
      // Roots that take the short integers' completion: the code position
      // stays that of the last operation making its call.
      {"a short root", x_call(EXP_OP_ADD, {x_call(EXP_OP_MUL, {x_dec("1.5"), x_int(0)}), x_int(3)}), true},
      {"a short integer constant left in its cell",
       x_call(EXP_OP_SUB, {x_call(EXP_OP_ADD, {v(23), x_int(-600000000)}), x_call(EXP_OP_MUL, {x_int(0), x_dec("1.5")})}),
       true},
      {"a short sum past 2^30",
       x_call(EXP_OP_ADD, {x_call(EXP_OP_ADD, {v(23), v(24)}), x_call(EXP_OP_MUL, {x_dec("1.5"), x_int(0)})}), true},
      {"short quotients", x_call(EXP_OP_ADD, {x_call(EXP_OP_DIV, {v(1), x_int(2)}), x_call(EXP_OP_DIV, {v(2), x_dec("0.5")})}),
       true},
      {"a variable read by its own instruction",
       x_call(EXP_OP_MUL, {v(3, 1), x_call(EXP_OP_ADD, {v(9), x_dec("1.5")})}), true},
      {"variables read by their own instructions, of level 0",
       x_call(EXP_OP_SUB, {v(3), x_call(EXP_OP_MUL, {v(9), x_call(EXP_OP_ADD, {v(3), x_dec("1.5")})})}), true},
      {"the bench's twenty operands",
       x_call(EXP_OP_ADD,
              {x_call(EXP_OP_SUB,
                      {x_call(EXP_OP_ADD,
                              {x_call(EXP_OP_MUL, {v(3), x_dec("1.5")}), x_call(EXP_OP_MUL, {v(9), x_dec("2.25")})}),
                       x_call(EXP_OP_DIV, {v(12), x_int(4)})}),
               x_call(EXP_OP_ADD,
                      {x_call(EXP_OP_MUL, {v(13), v(3)}),
                       x_call(EXP_OP_SUB,
                              {x_call(EXP_OP_MUL, {x_dec("0.75"), v(9)}),
                               x_call(EXP_OP_ADD,
                                      {x_call(EXP_OP_DIV, {v(14), x_int(8)}),
                                       x_call(EXP_OP_ADD,
                                              {x_call(EXP_OP_MUL, {v(3), v(12)}),
                                               x_call(EXP_OP_SUB, {x_call(EXP_OP_DIV, {v(9), x_int(2)}),
                                                                   x_call(EXP_OP_MUL, {v(13), x_dec("0.5")})})})})})})}),
       true},
      // Constants met more than once share their lane.
      {"one constant taken twice",
       x_call(EXP_OP_ADD, {x_call(EXP_OP_MUL, {v(3), x_dec("1.5")}), x_call(EXP_OP_MUL, {x_dec("1.5"), v(12)})}), true},
      {"a constant times itself", x_call(EXP_OP_SUB, {x_call(EXP_OP_MUL, {x_dec("1.5"), x_dec("1.5")}), x_int(4)}), true},
      {"a chain with a comparison under it",
       x_call(EXP_OP_ADD, {x_call(EXP_OP_MUL, {v(3), x_dec("1.5")}), x_call(EXP_OP_LEN, {v(5)})}), false},
      {"a chain under IF", x_call(EXP_OP_IF, {x_bool(true), x_call(EXP_OP_MUL, {v(3), x_dec("1.5")}), x_int(1)}), false},
      {"a chain beside a comparison", x_call(EXP_OP_GT, {x_call(EXP_OP_MUL, {v(3), x_dec("1.5")}), v(1)}), false},
      {"an integer chain", x_call(EXP_OP_MUL, {x_call(EXP_OP_ADD, {v(1), v(2)}), x_int(3)}), false},
  };
  for (const ROW& row : rows) {
    EXP_FAST form;
    int32_t walked = 0;
    ASSERT_TRUE(exp_fast_decode(row.code.data(), row.code.size(), form, &walked)) << row.what;
    EXPECT_EQ(row.whole, form.dec_whole) << row.what;
    same(row.code, row.what);
    same_kept(row.code, row.what);
  }
}

// A form run whole keeps the lane of each variable's last number: a
// variable whose value changes between runs (in any of its twenty bytes,
// also in bytes past the ninth digit byte, which the lanes do not take)
// is taken anew. Each run, the level held, agrees with the walk.
TEST_F(ExpFast, AWholeChainRunTakesEachVariablesValueAnew) {
  const XCODE code = x_call(EXP_OP_DIV, {x_call(EXP_OP_ADD, {x_call(EXP_OP_MUL, {v(FIRST_DECIMAL_VAR), x_dec("1.5")}),
                                                             v(FIRST_DECIMAL_VAR + 1)}),
                                         x_int(4)});
  EXP_FAST form;
  int32_t walked = 0;
  ASSERT_TRUE(exp_fast_decode(code.data(), code.size(), form, &walked));
  ASSERT_TRUE(form.dec_whole);
  std::vector<NUM_TYPE> values = decimal_values();
  // 0.75 with a byte past the number's digits: read through the bodies.
  NUM_TYPE odd = num_dec("0.75");
  odd.b[18] = 1;
  values.insert(values.begin() + 1, odd);
  odd = num_dec("0.75");
  odd.b[12] = 7;
  values.insert(values.begin() + 1, odd);
  values.push_back(num_dec("0.75"));
  values.push_back(num_dec("0.76"));
  values.push_back(num_dec("-0.75"));
  EXP_RIG_VAR& first = rt_.task(1).vars[FIRST_DECIMAL_VAR - 1];
  EXP_RIG_VAR& second = rt_.task(1).vars[FIRST_DECIMAL_VAR];
  const NUM_TYPE kept_first = first.number, kept_second = second.number;
  for (std::size_t k = 0; k < values.size(); ++k) {
    first.number = values[k];
    second.number = values[(k + 3) % values.size()];
    same_kept(code, "value " + std::to_string(k));
    if (HasFatalFailure()) break;
  }
  first.number = kept_first;
  second.number = kept_second;
}

// A plan made from small numbers bounds its results by its variables'
// bounds and runs the sums and products those keep within nine digit bytes
// unchecked; a variable past its bound gives the plan up, so that a product
// that would pass 2^63 unchecked is made by the general steps (here the
// bodies). Each run agrees with the walk in all its state.
TEST_F(ExpFast, APlanRunsItsBoundedStepsUncheckedAndGivesUpPastABound) {
  // C*D + E*1.5 - C*D*E
  const XCODE cd = x_call(EXP_OP_MUL, {v(FIRST_DECIMAL_VAR), v(FIRST_DECIMAL_VAR + 1)});
  const XCODE code = x_call(
      EXP_OP_SUB, {x_call(EXP_OP_ADD, {cd, x_call(EXP_OP_MUL, {v(FIRST_DECIMAL_VAR + 2), x_dec("1.5")})}),
                   x_call(EXP_OP_MUL, {cd, v(FIRST_DECIMAL_VAR + 2)})});
  EXP_RIG_VAR* vars[3];
  NUM_TYPE kept[3];
  for (int k = 0; k < 3; ++k) {
    vars[k] = &rt_.task(1).vars[static_cast<std::size_t>(FIRST_DECIMAL_VAR - 1 + k)];
    kept[k] = vars[k]->number;
  }
  const auto plan_steps = [&]() {
    std::vector<int> steps;
    EXP_FAST_SLOT* slot = exp_fast_find(fast_, fast_.fast_cache, code.data(), code.size());
    if (!slot) return steps;
    if (slot->form->dec_whole && slot->form->whole.plan.valid)
      for (const EXP_DEC_PLAN_OP& o : slot->form->whole.plan.ops) steps.push_back(o.step);
    exp_fast_release(slot);
    return steps;
  };
  const auto count = [](const std::vector<int>& steps, int step) {
    return static_cast<int>(std::count(steps.begin(), steps.end(), step));
  };
  // Mantissas below 10^8, then C past it (a product past 2^63 unchecked).
  const struct {
    const char* c;
    const char* d;
    const char* e;
  } rows[] = {{"12.25", "0.75", "3.5"},         {"-1234.56", "99.99", "-7.5"},
              {"999999.99", "9999.99", "99.9"}, {"123456789012.25", "99999.99", "1.5"},
              {"12.25", "0.75", "3.5"},         {"123456789012.25", "-99999.99", "2.5"}};
  for (const auto& row : rows) {
    const std::string what = std::string(row.c) + " " + row.d + " " + row.e;
    vars[0]->number = num_dec(row.c);
    vars[1]->number = num_dec(row.d);
    vars[2]->number = num_dec(row.e);
    same_kept(code, what);
    if (HasFatalFailure()) break;
    const std::vector<int> steps = plan_steps();
    if (&row == &rows[0]) {
      // The plan of the small numbers: C*D (twice), E*1.5 and their sum
      // unchecked, C*D*E (below 10^24) and the difference checked.
      ASSERT_EQ(7u, steps.size()) << what;
      EXPECT_EQ(3, count(steps, DEC_PLAN_MUL_U)) << what;
      EXPECT_EQ(1, count(steps, DEC_PLAN_ADD_U)) << what;
      EXPECT_EQ(1, count(steps, DEC_PLAN_MUL)) << what;
      EXPECT_EQ(1, count(steps, DEC_PLAN_SUB_X)) << what;  // the sum aligned to the finer product
    }
  }
  for (int k = 0; k < 3; ++k) vars[k]->number = kept[k];
}

// Three-operation chains (V1 * 1.5 + V2) * V3 whose run whole declines at
// the first, the middle or the last operation: a variable that is not a
// plain number (null, of value kind 2, text, missing), of another level or
// of a level without a task, past what the lanes take, and an operation the
// lanes decline. Called directly, the run declines having changed nothing
// (result cell, context state, null count) and called nothing; through
// exec, every run agrees with the walk, and the rows that do not decline
// give the walk's result from the run whole itself.
TEST_F(ExpFast, ADeclinedWholeChainRunLeavesNoTrace) {
  struct BAD {
    const char* what;
    XCODE var;
    int at;  // the operation whose variable it is: 0, 1, 2; -1: none
    bool walked;  // compared with the walk too
  };
  const XCODE good[3] = {v(FIRST_DECIMAL_VAR), v(FIRST_DECIMAL_VAR + 1), v(FIRST_DECIMAL_VAR + 2)};
  std::vector<BAD> bads = {{"no decline", {}, -1, true}};
  const struct {
    const char* what;
    XCODE var[3];  // the variable of each place that declines there
    bool walked;
  } kinds[] = {
      {"a null", {v(NULL_DECIMAL_VAR), v(NULL_DECIMAL_VAR), v(NULL_DECIMAL_VAR)}, true},
      {"value kind 2", {v(STYLE2_VAR), v(STYLE2_VAR), v(STYLE2_VAR)}, true},
      {"a missing variable", {v(99), v(99), v(99)}, true},
      {"another level", {v(1, 1), v(1, 1), v(1, 1)}, true},
      {"a level with no task", {v(1, NO_TASK_LEVEL), v(1, NO_TASK_LEVEL), v(1, NO_TASK_LEVEL)}, true},
      {"a number past the lanes", {v(FIRST_DECIMAL_VAR + 8), v(FIRST_DECIMAL_VAR + 8), v(FIRST_DECIMAL_VAR + 9)}, true},
      // The walk's arithmetic on a text reads the text cell's stale number
      // bytes: the run whole is only checked to decline.
      {"a text", {v(5), v(5), v(5)}, false},
      // Nine digit bytes times 1.5, added to 1.125, times -18.
      {"a lane declining", {v(FIRST_DECIMAL_VAR + 3), v(FIRST_DECIMAL_VAR + 3), v(FIRST_DECIMAL_VAR + 3)}, true},
  };
  for (const auto& k : kinds)
    for (int at = 0; at < 3; ++at) bads.push_back({k.what, k.var[at], at, k.walked});
  for (const BAD& bad : bads) {
    XCODE var[3] = {good[0], good[1], good[2]};
    if (bad.at >= 0) var[bad.at] = bad.var;
    const XCODE code = x_call(EXP_OP_MUL, {x_call(EXP_OP_ADD, {x_call(EXP_OP_MUL, {var[0], x_dec("1.5")}), var[1]}), var[2]});
    const std::string what = std::string(bad.what) + " at operation " + std::to_string(bad.at);
    EXP_FAST form;
    int32_t walked = 0;
    ASSERT_TRUE(exp_fast_decode(code.data(), code.size(), form, &walked)) << what;
    ASSERT_TRUE(form.dec_whole) << what;
    for (bool with_records : {true, false}) {
      // The level as the run holds it: level 0, its records given or none.
      records(with_records);
      EXP_LEVEL_TASK held{};
      ASSERT_TRUE(log_task_level(fast_, 0, &held));
      g_log.clear();
      EXP_CELL res;
      std::memset(&res, 0xA5, sizeof res);
      const EXP_CELL before = res;
      fast_.code_pos = code.data() + 1;
      fast_.ref_level = -5;
      fast_.ref_index = -6;
      fast_.null_count = 3;
      fast_.cur_cell = &res;
      const bool done = exp_fast_dec_whole(fast_, form, code.data(), res, &held, 0);
      records(true);
      const std::string where = what + (with_records ? "" : " (no records)");
      EXPECT_EQ(bad.at < 0 && with_records, done) << where;
      EXPECT_TRUE(g_log.empty()) << where;
      EXPECT_EQ(3, fast_.null_count) << where;
      EXPECT_EQ(&res, fast_.cur_cell) << where;
      if (!done) {
        EXPECT_EQ(0, std::memcmp(&before, &res, sizeof res)) << where;
        EXPECT_EQ(code.data() + 1, fast_.code_pos) << where;
        EXPECT_EQ(-5, fast_.ref_level) << where;
        EXPECT_EQ(-6, fast_.ref_index) << where;
      } else if (bad.walked) {
        // The walk's result and the state its loop leaves.
        reads_reset();
        const OUTCOME w = run(plain_, code, 'N', 'N');
        EXPECT_EQ('N', res.type) << where;
        EXPECT_EQ(0, res.is_null) << where;
        EXPECT_EQ(num_hexs(w.r.num), num_hexs(res.num())) << where;
        EXPECT_EQ(w.code_pos, fast_.code_pos - code.data()) << where;
        EXPECT_EQ(w.ref_level, fast_.ref_level) << where;
        EXPECT_EQ(w.ref_index, fast_.ref_index) << where;
      }
      fast_.cur_cell = nullptr;
    }
    if (!bad.walked) continue;
    same_kept(code, what);
    same_kept(code, what + " (no records)", false);
  }
}

// A form that is one chain of integer +, -, *, / and MOD and nothing else
// (variables, short integer constants and its own results) is marked to
// run whole; every row agrees with the walk, its level held or not, also
// where the run whole declines (an inexact quotient, a result past 32
// bits, a variable that is not a short integer).
TEST_F(ExpFast, FormsThatAreOneIntegerChainAreRunWhole) {
  const auto p = [](XCODE a, uint16_t op, XCODE b) { return x_call(op, {a, b}); };
  const XCODE twenty = [&] {
    // The bench's twenty operands: A*3 + B*7 - A MOD 7 + B*B - A/2 + B/4 + A*B - 100 + A MOD 13 - B*11.
    XCODE acc = p(v(1), EXP_OP_MUL, x_int(3));
    const std::pair<uint16_t, XCODE> terms[] = {
        {EXP_OP_ADD, p(v(2), EXP_OP_MUL, x_int(7))}, {EXP_OP_SUB, p(v(1), EXP_OP_MOD, x_int(7))},
        {EXP_OP_ADD, p(v(2), EXP_OP_MUL, v(2))},     {EXP_OP_SUB, p(v(1), EXP_OP_DIV, x_int(2))},
        {EXP_OP_ADD, p(v(2), EXP_OP_DIV, x_int(4))}, {EXP_OP_ADD, p(v(1), EXP_OP_MUL, v(2))},
        {EXP_OP_SUB, x_int(100)},                    {EXP_OP_ADD, p(v(1), EXP_OP_MOD, x_int(13))},
        {EXP_OP_SUB, p(v(2), EXP_OP_MUL, x_int(11))}};
    for (const auto& t : terms) acc = x_call(t.first, {acc, t.second});
    return acc;
  }();
  const uint16_t big = FIRST_DECIMAL_VAR + 11, low = FIRST_DECIMAL_VAR + 12, three = FIRST_DECIMAL_VAR + 13;
  struct ROW {
    const char* what;
    XCODE code;
    bool whole;
  };
  const ROW rows[] = {
      {"the bench's twenty operands", twenty, true},
      {"one operation", p(v(1), EXP_OP_MOD, x_int(7)), true},
      {"two variables", p(v(1), EXP_OP_SUB, v(2)), true},
      {"constants only", p(x_int(7), EXP_OP_MUL, p(x_int(-3), EXP_OP_ADD, x_int(100))), true},
      {"a variable on the right", p(x_int(100), EXP_OP_SUB, v(9)), true},
      {"one variable many times", p(p(v(9), EXP_OP_MUL, v(9)), EXP_OP_MOD, p(v(9), EXP_OP_ADD, v(1))), true},
      {"zero divisors", p(p(v(1), EXP_OP_DIV, x_int(0)), EXP_OP_ADD, p(v(2), EXP_OP_MOD, p(v(2), EXP_OP_SUB, v(2)))),
       true},
      {"negative remainders and quotients", p(p(v(9), EXP_OP_MOD, x_int(4)), EXP_OP_ADD, p(v(low), EXP_OP_DIV, v(9))),
       true},
      {"the smallest by minus one", p(p(x_int(-2147483647), EXP_OP_SUB, x_int(1)), EXP_OP_DIV, x_int(-1)), true},
      {"the smallest remainder by minus one", p(p(x_int(-2147483647), EXP_OP_SUB, x_int(1)), EXP_OP_MOD, x_int(-1)),
       true},
      // Declined by the run whole: the loop then gives the result.
      {"an inexact quotient", p(p(v(1), EXP_OP_DIV, x_int(7)), EXP_OP_ADD, v(2)), true},
      {"a sum past 32 bits", p(p(v(big), EXP_OP_ADD, v(big)), EXP_OP_SUB, v(1)), true},
      {"a product past 32 bits", p(p(v(low), EXP_OP_MUL, v(low)), EXP_OP_MUL, x_int(2)), true},
      {"a null variable", p(v(NULL_DECIMAL_VAR), EXP_OP_ADD, p(v(1), EXP_OP_MUL, x_int(2))), true},
      {"a decimal variable", p(v(1), EXP_OP_MUL, p(v(3), EXP_OP_ADD, x_int(2))), true},
      {"seven expanded", p(v(FIRST_DECIMAL_VAR + 2), EXP_OP_MOD, v(2)), true},
      {"a three not short", p(v(three), EXP_OP_MUL, v(2)), true},
      {"value kind 2", p(v(STYLE2_VAR), EXP_OP_ADD, v(2)), true},
      {"a date", p(v(DATE_VAR), EXP_OP_SUB, p(v(DATE_VAR), EXP_OP_MOD, x_int(7))), true},
      {"a missing variable", p(v(99), EXP_OP_ADD, v(1)), true},
      {"another level", p(v(1, 1), EXP_OP_ADD, v(1)), true},
      {"a level with no task", p(v(1, NO_TASK_LEVEL), EXP_OP_MUL, x_int(3)), true},
      {"a text", p(v(5), EXP_OP_ADD, v(1)), true},
      {"a logical", p(v(7), EXP_OP_ADD, v(1)), true},
      // Not one integer chain.
      {"a decimal constant", p(v(1), EXP_OP_MUL, x_dec("1.5")), false},
      {"a comparison at the root", p(p(v(1), EXP_OP_ADD, v(2)), EXP_OP_GT, x_int(3)), true},
      {"a function under it", p(v(1), EXP_OP_ADD, x_call(EXP_OP_LEN, {v(5)})), false},
      {"under IF", x_call(EXP_OP_IF, {x_bool(true), p(v(1), EXP_OP_ADD, v(2)), x_int(1)}), false},
      {"a negation under it", p(v(1), EXP_OP_ADD, x_call(EXP_OP_NEG, {v(2)})), false},
      {"a variable alone", v(1), false},
  };
  for (const ROW& row : rows) {
    EXP_FAST form;
    int32_t walked = 0;
    ASSERT_TRUE(exp_fast_decode(row.code.data(), row.code.size(), form, &walked)) << row.what;
    EXPECT_EQ(row.whole, form.int_whole) << row.what;
    EXPECT_FALSE(form.int_whole && form.dec_whole) << row.what;
    same(row.code, row.what);
    same_kept(row.code, row.what);
    same_kept(row.code, std::string(row.what) + " (no records)", false);
    if (HasFatalFailure()) return;
  }
}

// Integer chains whose run whole declines at a variable or an operation,
// called directly: nothing changed (result cell, context state, null
// count), nothing called. The rows that do not decline give the walk's
// result and the state its loop leaves.
TEST_F(ExpFast, ADeclinedWholeIntegerChainRunLeavesNoTrace) {
  const auto p = [](XCODE a, uint16_t op, XCODE b) { return x_call(op, {a, b}); };
  const uint16_t big = FIRST_DECIMAL_VAR + 11;
  struct ROW {
    const char* what;
    XCODE code;
    bool done;
  };
  const ROW rows[] = {
      {"no decline", p(p(v(1), EXP_OP_MUL, x_int(3)), EXP_OP_SUB, p(v(2), EXP_OP_MOD, v(9))), true},
      {"an inexact quotient last", p(p(v(1), EXP_OP_MUL, x_int(3)), EXP_OP_DIV, x_int(7)), false},
      {"an inexact quotient first", p(p(v(1), EXP_OP_DIV, x_int(5)), EXP_OP_MUL, x_int(3)), false},
      {"past 32 bits", p(p(v(big), EXP_OP_ADD, v(1)), EXP_OP_SUB, v(big)), false},
      {"a null", p(p(v(1), EXP_OP_MUL, x_int(3)), EXP_OP_SUB, v(NULL_DECIMAL_VAR)), false},
      {"a decimal", p(p(v(3), EXP_OP_MUL, x_int(3)), EXP_OP_SUB, v(1)), false},
      {"value kind 2", p(p(v(1), EXP_OP_MUL, x_int(3)), EXP_OP_SUB, v(STYLE2_VAR)), false},
      {"a missing variable", p(p(v(1), EXP_OP_MUL, x_int(3)), EXP_OP_SUB, v(99)), false},
      {"another level", p(p(v(1), EXP_OP_MUL, x_int(3)), EXP_OP_SUB, v(1, 1)), false},
      {"a text", p(p(v(1), EXP_OP_MUL, x_int(3)), EXP_OP_SUB, v(5)), false},
  };
  for (const ROW& row : rows) {
    EXP_FAST form;
    int32_t walked = 0;
    ASSERT_TRUE(exp_fast_decode(row.code.data(), row.code.size(), form, &walked)) << row.what;
    ASSERT_TRUE(form.int_whole) << row.what;
    for (bool records : {true, false}) {
      const std::string where = std::string(row.what) + (records ? "" : " (no records)");
      EXP_CELL res, before;
      const bool done = int_whole_marked(form, row.code, records, res, before, where);
      EXPECT_EQ(row.done && records, done) << where;
      EXPECT_EQ(row.code.data() + 1, fast_.code_pos) << where;
      if (!done) {
        EXPECT_EQ(0, std::memcmp(&before, &res, sizeof res)) << where;
        EXPECT_EQ(-5, fast_.ref_level) << where;
        EXPECT_EQ(-6, fast_.ref_index) << where;
      } else {
        reads_reset();
        const OUTCOME w = run(plain_, row.code, 'N', 'N');
        EXPECT_EQ('N', res.type) << where;
        EXPECT_EQ(CELL_PLAIN, res.storage) << where;
        EXPECT_EQ(0, res.is_null) << where;
        EXPECT_EQ(num_hexs(w.r.num), num_hexs(res.num())) << where;
        EXPECT_EQ(w.ref_level, fast_.ref_level) << where;
        EXPECT_EQ(w.ref_index, fast_.ref_index) << where;
      }
    }
  }
}

// Comparisons of integer chains joined by OR and AND are run whole, the
// walk's path followed: the value, the last read and the code position of
// the last OR or AND taken are the walk's, settled or going on, and a
// decline (a value that is not a short integer, an inexact quotient or a
// result past 32 bits, also on a path the walk does not take) changes
// nothing. Forms with other operands (logicals, IF, a decimal constant)
// are not run whole.
TEST_F(ExpFast, ComparisonsUnderOrAndAndAreRunWholeOnTheWalksPath) {
  const auto p = [](XCODE a, uint16_t op, XCODE b) { return x_call(op, {a, b}); };
  const uint16_t big = FIRST_DECIMAL_VAR + 11;
  // A = 1234, B = 56, I = -7.
  const XCODE a_gt_b = p(v(1), EXP_OP_GT, v(2)), b_le_100 = p(v(2), EXP_OP_LE, x_int(100));
  const XCODE a_lt_b = p(v(1), EXP_OP_LT, v(2)), b_gt_100 = p(v(2), EXP_OP_GT, x_int(100));
  struct ROW {
    const char* what;
    XCODE code;
    bool whole;
    bool done;  // the run whole gives the result
  };
  const ROW rows[] = {
      {"the bench's comparison", p(p(a_gt_b, EXP_OP_AND, b_le_100), EXP_OP_OR, p(v(1), EXP_OP_EQ, v(2))), true, true},
      {"AND settled at once", p(a_lt_b, EXP_OP_AND, b_le_100), true, true},
      {"AND going on", p(a_gt_b, EXP_OP_AND, b_gt_100), true, true},
      {"OR settled at once", p(a_gt_b, EXP_OP_OR, a_lt_b), true, true},
      {"OR going on", p(a_lt_b, EXP_OP_OR, b_le_100), true, true},
      // The last read is the first operand's where the second one is
      // skipped, after a skipped one with reads.
      {"a skipped AND before a constant comparison",
       p(p(a_lt_b, EXP_OP_AND, p(v(9), EXP_OP_NE, v(1))), EXP_OP_OR, p(x_int(1), EXP_OP_LT, x_int(2))), true, true},
      {"nested on the right", p(a_gt_b, EXP_OP_AND, p(b_gt_100, EXP_OP_OR, p(v(9), EXP_OP_LT, x_int(0)))), true,
       true},
      {"every comparison", p(p(p(v(1), EXP_OP_GE, v(1)), EXP_OP_AND, p(v(2), EXP_OP_NE, v(9))), EXP_OP_AND,
                             p(p(v(9), EXP_OP_LT, x_int(-6)), EXP_OP_AND, p(v(9), EXP_OP_LE, x_int(-7)))),
       true, true},
      {"arithmetic compared", p(p(p(v(1), EXP_OP_MOD, x_int(7)), EXP_OP_EQ, x_int(2)), EXP_OP_OR,
                                p(p(v(2), EXP_OP_MUL, v(9)), EXP_OP_LT, p(v(1), EXP_OP_SUB, x_int(5000)))),
       true, true},
      // Declined: the loop gives the result.
      {"an inexact quotient compared", p(a_gt_b, EXP_OP_AND, p(p(v(1), EXP_OP_DIV, x_int(7)), EXP_OP_GT, x_int(1))),
       true, false},
      {"a sum past 32 bits on the skipped side",
       p(a_lt_b, EXP_OP_AND, p(p(v(big), EXP_OP_ADD, v(big)), EXP_OP_GT, x_int(1))), true, true},
      {"a decimal variable on the skipped side", p(a_gt_b, EXP_OP_OR, p(v(3), EXP_OP_GT, x_int(1))), true, false},
      {"a null variable", p(a_gt_b, EXP_OP_AND, p(v(NULL_DECIMAL_VAR), EXP_OP_GT, x_int(1))), true, false},
      {"a missing variable", p(a_lt_b, EXP_OP_OR, p(v(99), EXP_OP_GT, x_int(1))), true, false},
      {"another level", p(a_lt_b, EXP_OP_OR, p(v(1, 1), EXP_OP_GT, x_int(1))), true, false},
      // Not run whole.
      {"a logical variable", p(v(7), EXP_OP_AND, a_gt_b), false, false},
      {"a logical constant", p(a_gt_b, EXP_OP_OR, x_bool(false)), false, false},
      {"a number under AND", p(a_gt_b, EXP_OP_AND, v(1)), false, false},
      {"a comparison of logicals", p(a_gt_b, EXP_OP_EQ, b_le_100), false, false},
      {"under IF", x_call(EXP_OP_IF, {p(a_gt_b, EXP_OP_AND, b_le_100), x_int(1), x_int(2)}), false, false},
      {"a decimal constant", p(a_gt_b, EXP_OP_AND, p(v(1), EXP_OP_GT, x_dec("1.5"))), false, false},
  };
  for (const ROW& row : rows) {
    EXP_FAST form;
    int32_t walked = 0;
    ASSERT_TRUE(exp_fast_decode(row.code.data(), row.code.size(), form, &walked)) << row.what;
    EXPECT_EQ(row.whole, form.int_whole) << row.what;
    same(row.code, row.what);
    same_kept(row.code, row.what);
    same_kept(row.code, std::string(row.what) + " (no records)", false);
    if (HasFatalFailure()) return;
    if (!form.int_whole) continue;
    // Called directly: the walk's result and state, or nothing changed.
    EXP_CELL res, before;
    const bool done = int_whole_marked(form, row.code, true, res, before, row.what);
    EXPECT_EQ(row.done, done) << row.what;
    if (!done) {
      EXPECT_EQ(0, std::memcmp(&before, &res, sizeof res)) << row.what;
      EXPECT_EQ(row.code.data() + 1, fast_.code_pos) << row.what;
      EXPECT_EQ(-5, fast_.ref_level) << row.what;
      EXPECT_EQ(-6, fast_.ref_index) << row.what;
      continue;
    }
    reads_reset();
    const OUTCOME w = run(plain_, row.code, 'B', 'N');
    EXPECT_EQ('B', res.type) << row.what;
    EXPECT_EQ(CELL_PLAIN, res.storage) << row.what;
    EXPECT_EQ(0, res.is_null) << row.what;
    EXPECT_EQ(w.r.logical, res.num().b[0]) << row.what;
    NUM_TYPE rest = res.num();  // a logical's other bytes are zeros
    rest.b[0] = 0;
    EXPECT_EQ(num_hexs(NUM_TYPE{}), num_hexs(rest)) << row.what;
    EXPECT_EQ(w.ref_level, fast_.ref_level) << row.what;
    EXPECT_EQ(w.ref_index, fast_.ref_index) << row.what;
    EXPECT_EQ(w.code_pos, fast_.code_pos - row.code.data()) << row.what;
  }
}

// Random comparisons of integer chains under OR and AND, nested at random,
// 1 to 200 operators, against the walk with the level held and not.
TEST_F(ExpFast, RandomComparisonsUnderOrAndAndAgreeWithThePlainWalk) {
  std::mt19937 rnd(5252);
  const auto pick = [&](int n) { return static_cast<int>(rnd() % static_cast<uint32_t>(n)); };
  static const uint16_t ops[] = {EXP_OP_ADD, EXP_OP_SUB, EXP_OP_MUL, EXP_OP_DIV, EXP_OP_MOD};
  static const uint16_t compares[] = {EXP_OP_EQ, EXP_OP_NE, EXP_OP_LE, EXP_OP_LT, EXP_OP_GE, EXP_OP_GT};
  static const uint16_t vars[] = {1, 2, 9, FIRST_DECIMAL_VAR + 11, FIRST_DECIMAL_VAR + 12};
  static const int32_t constants[] = {0, 1, -1, 2, 7, 56, 100, 1234, -7, 2147483000};
  std::function<XCODE(int)> chain = [&](int ops_left) -> XCODE {
    if (ops_left <= 0) {
      switch (pick(6)) {
        case 0: return x_int(constants[pick(10)]);
        case 1: return pick(30) == 0 ? v(3) : x_int(pick(9) - 4);  // now and then a decimal
        default: return v(vars[pick(pick(4) == 0 ? 5 : 3)]);
      }
    }
    const int left = pick(ops_left);
    return x_call(ops[pick(5)], {chain(left), chain(ops_left - 1 - left)});
  };
  // A comparison of two chains, or OR or AND of two such forms.
  std::function<XCODE(int)> logical = [&](int ops_left) -> XCODE {
    if (ops_left <= 1 || pick(3) == 0) {
      const int left = ops_left > 1 ? pick(ops_left) : 0;
      return x_call(compares[pick(6)], {chain(left / 2), chain(ops_left > 1 ? (ops_left - 1 - left) / 2 : 0)});
    }
    const int left = 1 + pick(ops_left - 1);
    return x_call(pick(2) ? EXP_OP_OR : EXP_OP_AND, {logical(left), logical(ops_left - left)});
  };
  EXPECT_GT(agree_with_walk(logical, "logical form"), 150);
}

// Random chains of +, -, *, / and MOD over integer variables and short
// integer constants (values near the 32-bit edges among them), 1 to 200
// operators, against the walk with the level held and not.
TEST_F(ExpFast, RandomIntegerChainsAgreeWithThePlainWalk) {
  std::mt19937 rnd(1217);
  const auto pick = [&](int n) { return static_cast<int>(rnd() % static_cast<uint32_t>(n)); };
  static const uint16_t ops[] = {EXP_OP_ADD, EXP_OP_SUB, EXP_OP_MUL, EXP_OP_DIV, EXP_OP_MOD};
  static const uint16_t vars[] = {1, 2, 9, FIRST_DECIMAL_VAR + 11, FIRST_DECIMAL_VAR + 12};
  static const int32_t constants[] = {0, 1, -1, 2, 3, 7, 100, -45056, 46340, 2147483000, -2147483647};
  std::function<XCODE(int)> chain = [&](int ops_left) -> XCODE {
    if (ops_left <= 0) {
      switch (pick(8)) {
        case 0: return x_int(constants[pick(11)]);
        case 1: return x_int(pick(41) - 20);
        case 2: return pick(20) == 0 ? v(3) : x_int(pick(9) + 1);  // now and then a decimal
        default: return v(vars[pick(5)]);
      }
    }
    const int left = pick(ops_left);
    return x_call(ops[pick(5)], {chain(left), chain(ops_left - 1 - left)});
  };
  EXPECT_GT(agree_with_walk(chain, "integer chain"), 100);
}

// CASE values that are short integer constants are compared with the
// selector where it is a short integer that is not null; every other
// selector (a decimal equal to the value, a null, a missing variable, a
// text, a computed one) takes the general comparison. Both agree with the
// walk, the level held or not.
TEST_F(ExpFast, CaseValuesThatAreShortIntegersAgreeWithThePlainWalk) {
  const auto case_of = [](XCODE selector, std::initializer_list<int32_t> values) {
    XCODE c;
    c.op(EXP_OP_CASE).byte(static_cast<uint8_t>(2 * values.size() + 2)).append(selector);
    int32_t k = 0;
    for (const int32_t value : values) c.append(x_int(value)).append(x_text3(std::to_string(++k).c_str()));
    return c.append(x_text3("other"));
  };
  const uint16_t three = FIRST_DECIMAL_VAR + 13;
  struct ROW {
    const char* what;
    XCODE code;
  };
  const ROW rows[] = {
      {"the sixth value", case_of(v(2), {10, 20, 30, 40, 50, 56})},
      {"the first value", case_of(v(2), {56, 20})},
      {"no value", case_of(v(2), {10, 20, 30})},
      {"a negative selector", case_of(v(9), {7, -7, 0})},
      {"a computed selector", case_of(x_call(EXP_OP_SUB, {v(2), x_int(46)}), {5, 10, 15})},
      {"a decimal equal to the value", case_of(v(three), {1, 3, 5})},
      {"a decimal selector", case_of(v(3), {12, 13})},
      {"a null selector", case_of(v(NULL_DECIMAL_VAR), {0, 1})},
      {"a missing selector", case_of(v(99), {0, 1})},
      {"another level's selector", case_of(v(1, 1), {1, 3})},
      {"a text selector", case_of(v(5), {0, 1})},
      {"a date selector", case_of(v(DATE_VAR), {729999, 730000})},
      {"the largest values", case_of(v(FIRST_DECIMAL_VAR + 11), {-2147483647, 2147483000})},
  };
  for (const ROW& row : rows) {
    EXP_FAST form;
    int32_t walked = 0;
    ASSERT_TRUE(exp_fast_decode(row.code.data(), row.code.size(), form, &walked)) << row.what;
    EXPECT_TRUE(std::any_of(form.ins.begin(), form.ins.end(),
                            [](const EXP_FAST_INS& i) { return i.kind == FAST_CASE_K; }))
        << row.what;
    same(row.code, row.what);
    same_kept(row.code, row.what);
    if (HasFatalFailure()) return;
  }
}

// Random chains of +, -, * and / over decimal variables and constants of
// many shapes, at both precisions, against the walk.
TEST_F(ExpFast, RandomDecimalChainsAgreeWithThePlainWalk) {
  std::mt19937 rnd(1216);
  const auto pick = [&](int n) { return static_cast<int>(rnd() % static_cast<uint32_t>(n)); };
  static const char* constants[] = {"1.5", "-0.25", "0.001", "4", "99999999.99", "0", "-3", "12345678901234567.8"};
  std::function<XCODE(int)> chain = [&](int depth) -> XCODE {
    if (depth <= 0 || pick(4) == 0) {
      switch (pick(5)) {
        case 0: return x_dec(constants[pick(8)]);
        case 1: return x_int(pick(2001) - 1000);
        case 2: return v(static_cast<uint16_t>(pick(3) == 0 ? NULL_DECIMAL_VAR : 3));
        default: return v(static_cast<uint16_t>(FIRST_DECIMAL_VAR + pick(DECIMAL_VARS)));
      }
    }
    static const uint16_t ops[] = {EXP_OP_ADD, EXP_OP_SUB, EXP_OP_MUL, EXP_OP_DIV};
    return x_call(ops[pick(4)], {chain(depth - 1), chain(depth - 1)});
  };
  for (int k = 0; k < 300; ++k) {
    precision(k % 2 != 0);
    const XCODE code = chain(1 + k % 5);
    ASSERT_TRUE(decodes(code)) << k;
    same(code, "decimal chain " + std::to_string(k));
    same_kept(code, "decimal chain " + std::to_string(k));
    if (HasFatalFailure()) return;
  }
}

// The model of a chain's operation: the numeric context's own operations
// with the evaluator's rules for short integers (the sums, differences and
// products that fit 32 bits, exact quotients) and for a zero divisor.
NUM_TYPE model_op(uint16_t op, NUM_TYPE x, NUM_TYPE y) {
  NUM_TYPE r;
  if (num_is_short(x) && num_is_short(y)) {
    const int64_t a = num_short_value(x), b = num_short_value(y);
    int64_t v = 0;
    bool whole = true;
    switch (op) {
      case EXP_OP_ADD: v = a + b; break;
      case EXP_OP_SUB: v = a - b; break;
      case EXP_OP_MUL: v = a * b; break;
      default:
        if (b == 0) v = 0;
        else if (a % b == 0) v = a / b;
        else whole = false;
    }
    if (whole && v >= INT32_MIN && v <= INT32_MAX) {
      num_from_int(r, static_cast<int32_t>(v));
      return r;
    }
  }
  NUM_CTX num;
  switch (op) {
    case EXP_OP_ADD: num.add(r, x, y); break;
    case EXP_OP_SUB: num.sub(r, x, y); break;
    case EXP_OP_MUL: num.mul(r, x, y); break;
    default:
      if (num_is_zero(y)) num_from_int(r, 0);
      else num.divide(r, x, y);
  }
  return r;
}

// A code with its value by the model.
struct MODELLED {
  XCODE code;
  NUM_TYPE value;
};

// Long decimal chains, 20 to 120 operators (sums of products and
// quotients as written by hand, and random trees), over decimal variables
// and constants at both precisions: the walk and the decoded run (its level
// held, so that a form that is one chain runs whole where it can) give byte
// for byte the model's number; every fourth one is compared with the walk
// in all its state too.
TEST_F(ExpFast, LongDecimalChainsMatchTheNumericContextByteForByte) {
  std::mt19937 rnd(1217);
  const auto pick = [&](int n) { return static_cast<int>(rnd() % static_cast<uint32_t>(n)); };
  static const char* constants[] = {"1.5", "-0.25", "0.001", "2.25", "99999999.99", "0.75", "-3.5", "1.125",
                                    "12345678901234567.8", "0.5"};
  static const int32_t integers[] = {4, 2, 8, 3, 7, 100, -5, 0};
  // Variables of level 0 that hold numbers: 1 to 3, and 12 on but the null.
  const auto variable = [&]() -> MODELLED {
    uint16_t index = 0;
    switch (pick(3)) {
      case 0: index = static_cast<uint16_t>(1 + pick(3)); break;
      default: index = static_cast<uint16_t>(FIRST_DECIMAL_VAR + pick(DECIMAL_VARS)); break;
    }
    // Its value as a read gives it at the precision in force (a number of
    // more digit bytes is cut at the standard one).
    const XCODE code = v(index);
    return {code, exp_run(plain_, code, 'N').num};
  };
  const auto factor = [&]() -> MODELLED {
    switch (pick(4)) {
      case 0: {
        // As the code holds it.
        const XCODE code = x_dec(constants[pick(10)]);
        return {code, exp_run(plain_, code, 'N').num};
      }
      case 1: {
        const int32_t k = integers[pick(8)];
        return {x_int(k), num_int(k)};
      }
      default: return variable();
    }
  };
  const auto apply = [](uint16_t op, const MODELLED& a, const MODELLED& b) {
    return MODELLED{x_call(op, {a.code, b.code}), model_op(op, a.value, b.value)};
  };
  static const uint16_t ops[] = {EXP_OP_ADD, EXP_OP_SUB, EXP_OP_MUL, EXP_OP_DIV};
  // Terms of one to three factors, joined by + and -; past 25 terms the
  // rest is a sum of its own, the last operand (the nesting stays within
  // what a decoded form takes).
  std::function<MODELLED(int)> sum_of_products = [&](int operators) {
    MODELLED acc = factor();
    int used = 0;
    for (int terms = 1; used < operators; ++terms) {
      if (terms == 25 && used + 1 < operators) {
        const uint16_t op = pick(2) ? EXP_OP_ADD : EXP_OP_SUB;
        return apply(op, acc, sum_of_products(operators - used - 1));
      }
      MODELLED term = factor();
      for (int f = pick(3); f > 0 && used + 1 < operators; --f, ++used)
        term = apply(pick(2) ? EXP_OP_MUL : EXP_OP_DIV, term, factor());
      acc = apply(pick(2) ? EXP_OP_ADD : EXP_OP_SUB, acc, term);
      ++used;
    }
    return acc;
  };
  std::function<MODELLED(int, int)> tree = [&](int operators, int room) -> MODELLED {
    if (operators <= 0 || room <= 1) return factor();
    const int left = pick(operators);
    const MODELLED a = tree(left, room - 1);
    const MODELLED b = tree(operators - 1 - left, room - 2);
    return apply(ops[pick(4)], a, b);
  };
  int whole = 0;
  for (int k = 0; k < 160; ++k) {
    const bool xxl = k % 2 != 0;
    precision(xxl);
    const int operators = 20 + pick(101);
    const MODELLED m = k % 4 < 2 ? sum_of_products(operators) : tree(operators, 80);
    const std::string what = "long chain " + std::to_string(k) + " of " + std::to_string(operators) +
                             " operators" + (xxl ? " (XXL)" : "");
    EXP_FAST form;
    int32_t walked = 0;
    ASSERT_TRUE(exp_fast_decode(m.code.data(), m.code.size(), form, &walked)) << what;
    whole += form.dec_whole;
    const std::string want = num_hexs(m.value);
    reads_reset();
    EXPECT_EQ(want, num_hexs(run(plain_, m.code, 'N', 'N').r.num)) << what << " (walk)";
    EXPECT_EQ(want, num_hexs(run(fast_, m.code, 'N', 'N').r.num)) << what << " (decoded)";
    // On the runtime's own lookup, which gives the current level with its
    // field records and the level epoch: the first run keeps the level, the
    // next one holds it and runs whole.
    reads_reset();
    const EXPR_SERVICES logged = expr_services();
    expr_services_set(previous_);
    EXPECT_EQ(want, num_hexs(run(fast_, m.code, 'N', 'N').r.num)) << what << " (first run)";
    EXPECT_TRUE(fast_.level_kept()) << what;
    EXPECT_EQ(want, num_hexs(run(fast_, m.code, 'N', 'N').r.num)) << what << " (level held)";
    expr_services_set(logged);
    reads_reset();
    if (k % 4 == 0) same_kept(m.code, what);
    if (HasFailure()) return;
  }
  // The sums of products are one chain each.
  EXPECT_GE(whole, 80);
}

// Long decimal chains run again and again over values that change between
// runs: each run, each variable takes a new number (random digits, mostly
// at the variable's usual scale, else at another one of none to six
// decimals, now and then a short integer, a zero, a number past what the
// lanes take or the same bytes again), so that the run specialised to the
// scales of the run before both runs and gives up. Every run, the level
// held, gives byte for byte the model's number at both precisions, run
// whole directly and through exec; every fourth agrees with the walk in all
// its state.
TEST_F(ExpFast, LongDecimalChainsOverChangingValuesMatchTheNumericContextByteForByte) {
  std::mt19937 rnd(5252);
  const auto pick = [&](int n) { return static_cast<int>(rnd() % static_cast<uint32_t>(n)); };
  // The model: a variable, a constant or an operator on two nodes.
  struct NODE {
    int var = -1;  // 0 to 7: variable FIRST_DECIMAL_VAR + var
    NUM_TYPE value{};
    uint16_t op = 0;
    int a = -1, b = -1;
    XCODE code;
  };
  constexpr int kVars = 8;
  static const char* constants[] = {"1.5", "-0.25", "0.001", "2.25", "99999.99", "0.75", "-3.5", "1.125", "0.5"};
  static const int32_t integers[] = {4, 2, 8, 3, 7, 100, -5, 25, 1};
  // Divisors: mostly constants that divide a power of 100, now and then
  // another constant or a variable.
  static const char* divisors[] = {"2", "4", "8", "25", "0.5", "1.25", "-0.2", "20", "3", "1.125"};
  std::vector<NODE> nodes;
  const auto add = [&](NODE n) {
    nodes.push_back(std::move(n));
    return static_cast<int>(nodes.size()) - 1;
  };
  const auto factor = [&]() {
    NODE n;
    switch (pick(5)) {
      case 0:
        n.code = x_dec(constants[pick(9)]);
        n.value = exp_run(plain_, n.code, 'N').num;
        break;
      case 1: {
        const int32_t k = integers[pick(9)];
        n.code = x_int(k);
        n.value = num_int(k);
        break;
      }
      default:
        n.var = pick(kVars);
        n.code = v(static_cast<uint16_t>(FIRST_DECIMAL_VAR + n.var));
    }
    return add(std::move(n));
  };
  static const uint16_t ops[] = {EXP_OP_ADD, EXP_OP_SUB, EXP_OP_MUL, EXP_OP_DIV};
  // And short integers, which a short integer's quotient divides exactly or not.
  static const int32_t int_divisors[] = {4, 8, 25, -1, 2, 5, 20, -50};
  const auto divisor = [&]() {
    const int k = pick(48);
    if (k >= 46) return factor();
    NODE n;
    if (k % 2 == 0) {
      const int32_t d = int_divisors[(k / 2) % 8];
      n.code = x_int(d);
      n.value = num_int(d);
    } else {
      n.code = x_dec(divisors[k < 44 ? k % 8 : 8 + k % 2]);
      n.value = exp_run(plain_, n.code, 'N').num;
    }
    return add(std::move(n));
  };
  const auto apply = [&](uint16_t op, int a, int b) {
    NODE n;
    n.op = op;
    n.a = a;
    n.b = b;
    n.code = x_call(op, {nodes[static_cast<std::size_t>(a)].code, nodes[static_cast<std::size_t>(b)].code});
    return add(std::move(n));
  };
  // Sums of terms of one to three factors; or trees of every operator.
  std::function<int(int)> sum_of_products = [&](int operators) {
    int acc = factor();
    int used = 0;
    for (int terms = 1; used < operators; ++terms) {
      if (terms == 25 && used + 1 < operators)
        return apply(pick(2) ? EXP_OP_ADD : EXP_OP_SUB, acc, sum_of_products(operators - used - 1));
      int term = factor();
      for (int f = pick(3); f > 0 && used + 1 < operators; --f, ++used)
        term = pick(3) ? apply(EXP_OP_MUL, term, factor()) : apply(EXP_OP_DIV, term, divisor());
      acc = apply(pick(2) ? EXP_OP_ADD : EXP_OP_SUB, acc, term);
      ++used;
    }
    return acc;
  };
  // Trees of sums and differences over products and quotients of a few factors.
  std::function<int(int, int)> tree = [&](int operators, int room) {
    if (operators <= 0 || room <= 1) return factor();
    if (operators <= 2) {
      const int a = factor();
      return operators == 1 ? apply(EXP_OP_MUL, a, factor()) : apply(EXP_OP_DIV, apply(EXP_OP_MUL, a, factor()), divisor());
    }
    const int left = pick(operators);
    const int a = tree(left, room - 1);
    const int b = tree(operators - 1 - left, room - 2);
    return apply(ops[pick(2)], a, b);
  };
  // A new number for a variable whose usual number has `usual` decimals
  // (5: a short integer).
  const auto number = [&](int usual, const NUM_TYPE& before) {
    const int kind = pick(100);
    if (usual == 5 && kind < 97) return num_int(kind == 0 ? std::numeric_limits<int32_t>::min() : pick(2001) - 1000);
    if (kind == 0) return num_int(pick(20001) - 10000);
    if (kind == 1) return NUM_TYPE{};
    if (kind == 2) return num_dec("123456789012.345678");
    if (kind == 3) return before;
    const int places = kind < 97 ? usual : pick(7);
    std::string digits = std::to_string(1 + pick(9999));
    if (pick(8) == 0) digits += std::to_string(pick(1000));
    if (digits.size() <= static_cast<std::size_t>(places))
      digits.insert(0, static_cast<std::size_t>(places) + 1 - digits.size(), '0');
    if (places > 0) digits.insert(digits.size() - static_cast<std::size_t>(places), ".");
    return num_dec(((pick(2) ? "-" : "") + digits).c_str());
  };
  int planned = 0, gave_up = 0;
  for (int k = 0; k < 48; ++k) {
    const bool xxl = k % 2 != 0;
    precision(xxl);
    nodes.clear();
    const int operators = 20 + pick(61);
    const int root = k % 3 != 2 ? sum_of_products(operators) : tree(operators, 60);
    const XCODE code = nodes[static_cast<std::size_t>(root)].code;
    EXP_FAST form;
    int32_t walked = 0;
    ASSERT_TRUE(exp_fast_decode(code.data(), code.size(), form, &walked));
    int usual[kVars];
    for (int& u : usual) u = pick(6);
    for (int run_no = 0; run_no < 16; ++run_no) {
      const std::string what = "chain " + std::to_string(k) + " of " + std::to_string(operators) +
                               " operators, run " + std::to_string(run_no) + (xxl ? " (XXL)" : "");
      for (int var = 0; var < kVars; ++var) {
        NUM_TYPE& n = rt_.task(1).vars[static_cast<std::size_t>(FIRST_DECIMAL_VAR - 1 + var)].number;
        n = number(usual[var], n);
      }
      // The model over the numbers as a read gives them at the precision
      // in force.
      NUM_TYPE read[kVars];
      for (int var = 0; var < kVars; ++var)
        read[var] = exp_run(plain_, v(static_cast<uint16_t>(FIRST_DECIMAL_VAR + var)), 'N').num;
      std::vector<NUM_TYPE> value(nodes.size());
      for (std::size_t j = 0; j < nodes.size(); ++j) {
        const NODE& n = nodes[j];
        value[j] = n.var >= 0   ? read[n.var]
                   : n.op == 0 ? n.value
                               : model_op(n.op, value[static_cast<std::size_t>(n.a)],
                                          value[static_cast<std::size_t>(n.b)]);
      }
      const std::string want = num_hexs(value[static_cast<std::size_t>(root)]);
      // Run whole directly, the level's records given.
      EXP_LEVEL_TASK held{};
      ASSERT_TRUE(log_task_level(fast_, 0, &held));
      const bool plan_before = form.whole.plan.valid;
      const uint32_t made_before = form.whole.plan.made;
      EXP_CELL res;
      std::memset(&res, 0, sizeof res);
      fast_.cur_cell = &res;
      if (exp_fast_dec_whole(fast_, form, code.data(), res, &held, 0)) {
        EXPECT_EQ(want, num_hexs(res.num())) << what << " (run whole)";
      }
      fast_.cur_cell = nullptr;
      // Planned: the plan ran to its end (not given up on, nor made again).
      if (plan_before)
        ++(form.whole.plan.valid && form.whole.plan.made == made_before && form.whole.plan.misses == 0 ? planned
                                                                                                        : gave_up);
      // Through exec on the runtime's own lookup, its level held.
      reads_reset();
      const EXPR_SERVICES logged = expr_services();
      expr_services_set(previous_);
      EXPECT_EQ(want, num_hexs(run(fast_, code, 'N', 'N').r.num)) << what << " (first run)";
      EXPECT_TRUE(fast_.level_kept()) << what;
      EXPECT_EQ(want, num_hexs(run(fast_, code, 'N', 'N').r.num)) << what << " (level held)";
      expr_services_set(logged);
      reads_reset();
      if (run_no % 4 == 0) same_kept(code, what);
      if (HasFailure()) return;
    }
  }
  // The specialised run ran, and gave up.
  EXPECT_GT(planned, 130) << gave_up << " given up";
  EXPECT_GT(gave_up, 40) << planned << " by the plan";
}

// A variable as the first argument of an integer operator is read with
// it, the second argument a short integer or another variable: every such
// operator on numbers short and long, nulls, texts, missing variables and
// levels with no task agrees with the walk, and the pairs are made.
TEST_F(ExpFast, VariablesReadWithTheirOperatorAgreeWithThePlainWalk) {
  const uint16_t ops[] = {EXP_OP_ADD, EXP_OP_SUB, EXP_OP_MUL, EXP_OP_DIV, EXP_OP_MOD, EXP_OP_EQ,
                          EXP_OP_NE,  EXP_OP_LE,  EXP_OP_LT,  EXP_OP_GE,  EXP_OP_GT};
  struct PAIR {
    const char* what;
    XCODE first;
    XCODE second;
    bool compares_only = false;  // a text, logical or object: compared, never added
  };
  const std::vector<PAIR> pairs = {
      {"A op B", v(1), v(2)},
      {"B op A", v(2), v(1)},
      {"A op A", v(1), v(1)},
      {"A op 7", v(1), x_int(7)},
      {"A op 0", v(1), x_int(0)},
      {"negative op -3", v(9), x_int(-3)},
      {"A op a long integer", v(1), x_int(2147483000)},
      {"A op a decimal", v(1), x_dec("1.5")},
      {"decimal op 4", v(3), x_int(4)},
      {"decimal op A", v(3), v(1)},
      {"null op 1", v(4), x_int(1)},
      {"A op null", v(1), v(4)},
      {"text op 1", v(5), x_int(1), true},
      {"text op null text", v(5), v(6), true},
      {"logical op 1", v(7), x_int(1), true},
      {"missing op 5", v(99), x_int(5)},
      {"A op missing", v(1), v(99)},
      {"variable 0 op A", v(0), v(1)},
      {"root level op current", v(1, 1), v(1)},
      {"current op root level", v(1), v(1, 1)},
      {"no task op 1", v(1, NO_TASK_LEVEL), x_int(1)},
      {"A op no task", v(1), v(2, NO_TASK_LEVEL)},
      {"object op 1", v(10), x_int(1), true},
  };
  for (const uint16_t op : ops) {
    for (const PAIR& p : pairs) {
      if (p.compares_only && op < EXP_OP_EQ) continue;
      const std::string what = std::string(p.what) + " op " + std::to_string(op);
      same(x_call(op, {p.first, p.second}), what);
      // Under IF and AND, and with the result feeding another operator.
      same(x_call(EXP_OP_IF, {x_call(EXP_OP_AND, {x_bool(true), x_call(EXP_OP_GE, {v(1), v(2)})}),
                              x_call(op, {p.first, p.second}), x_int(0)}),
           what + " under IF");
      same(x_call(EXP_OP_ADD, {x_call(op, {p.first, p.second}), x_call(op, {p.second, p.first})}), what + " twice");
      if (HasFatalFailure()) return;
    }
  }
  const auto first_kind = [](const XCODE& code) {
    EXP_FAST form;
    int32_t walked = 0;
    EXPECT_TRUE(exp_fast_decode(code.data(), code.size(), form, &walked));
    return form.ins.empty() ? -1 : static_cast<int>(form.ins[0].kind);
  };
  EXPECT_EQ(first_kind(x_call(EXP_OP_GT, {v(1), v(2)})), FAST_READ_2_FIRST + (EXP_OP_GT - EXP_OP_ADD));
  EXPECT_EQ(first_kind(x_call(EXP_OP_LE, {v(2), x_int(100)})), FAST_READ_K_FIRST + (EXP_OP_LE - EXP_OP_ADD));
  EXPECT_EQ(first_kind(x_call(EXP_OP_MOD, {v(1, 1), x_int(7)})), FAST_READ_K_FIRST + (EXP_OP_MOD - EXP_OP_ADD));
  // Not a pair: a long constant (a decimal chain, which reads the variable
  // itself), a text constant, a first argument that is not a variable
  // alone, and an operator with no integer form.
  EXPECT_EQ(first_kind(x_call(EXP_OP_ADD, {v(1), x_dec("1.5")})), FAST_DEC);
  EXPECT_EQ(first_kind(x_call(EXP_OP_EQ, {v(5), x_text3("ab")})), FAST_VAR);
  EXPECT_EQ(first_kind(x_call(EXP_OP_GT, {x_call(EXP_OP_ADD, {v(1), x_int(1)}), v(2)})),
            FAST_READ_K_FIRST + 0);
  EXPECT_EQ(first_kind(x_call(EXP_OP_CONCAT, {v(5), v(5)})), FAST_VAR);
}

// A variable compared with a short integer as an IF's condition is run
// with the comparison and the IF's test: every comparison on short and long
// numbers, nulls, texts, dates, missing variables, other levels and levels
// with no task agrees with the walk (the level held or not), and the kind
// is made.
TEST_F(ExpFast, IfConditionsOnAVariableAgreeWithThePlainWalk) {
  static const uint16_t cmp[] = {EXP_OP_EQ, EXP_OP_NE, EXP_OP_LE, EXP_OP_LT, EXP_OP_GE, EXP_OP_GT};
  const XCODE vars[] = {v(1), v(2), v(9), v(3), v(4), v(5), v(DATE_VAR), v(STYLE2_VAR), v(99), v(1, 1),
                        v(1, NO_TASK_LEVEL), v(FIRST_DECIMAL_VAR + 11)};
  for (uint16_t op : cmp) {
    for (std::size_t k = 0; k < sizeof vars / sizeof vars[0]; ++k) {
      for (int32_t limit : {56, 1234, -7}) {
        const XCODE code = x_call(EXP_OP_IF, {x_call(op, {vars[k], x_int(limit)}), x_text3("yes"),
                                              x_call(EXP_OP_IF, {x_call(op, {vars[k], x_int(limit + 1)}),
                                                                 x_int(1), x_text("no")})});
        const std::string what = "IF on " + std::to_string(op) + " var " + std::to_string(k) + " limit " +
                                 std::to_string(limit);
        EXP_FAST form;
        int32_t walked = 0;
        ASSERT_TRUE(exp_fast_decode(code.data(), code.size(), form, &walked)) << what;
        EXPECT_EQ(FAST_IF_CMP_FIRST + (op - EXP_OP_EQ), form.ins[0].kind) << what;
        same(code, what);
        same_kept(code, what);
        if (HasFatalFailure()) return;
      }
    }
  }
}

// Chains of IFs whose conditions compare variables with short integers,
// mostly the same variable (whose value the chain then reads once), now
// and then another one, of another level, or one that is not a short
// integer, with every operator: each agrees with the walk.
TEST_F(ExpFast, IfChainsOnOneVariableAgreeWithThePlainWalk) {
  std::mt19937 rnd(1218);
  const auto pick = [&](int n) { return static_cast<int>(rnd() % static_cast<uint32_t>(n)); };
  static const uint16_t cmp[] = {EXP_OP_EQ, EXP_OP_NE, EXP_OP_LE, EXP_OP_LT, EXP_OP_GE, EXP_OP_GT};
  const XCODE others[] = {v(2), v(1, 1), v(3), v(NULL_DECIMAL_VAR), v(99), v(9)};
  for (int k = 0; k < 120; ++k) {
    const int depth = 2 + k % 7;
    XCODE acc = k % 2 ? x_text3("none") : x_int(0);
    for (int d = depth; d > 0; --d) {
      const XCODE& var = pick(4) == 0 ? others[pick(6)] : v(1);
      const XCODE test = x_call(cmp[pick(6)], {var, x_int(1234 + pick(7) - 3)});
      const XCODE result = k % 2 ? x_text3(std::to_string(d).c_str()) : x_int(d);
      acc = x_call(EXP_OP_IF, {test, result, acc});
    }
    const std::string what = "IF chain " + std::to_string(k);
    ASSERT_TRUE(decodes(acc)) << what;
    same(acc, what);
    same_kept(acc, what);
    if (HasFatalFailure()) return;
  }
}

TEST_F(ExpFast, MissingVariableReadsAsZero) {
  for (EXP_CTX* ctx : {&plain_, &fast_}) {
    const EXP_RESULT r = exp_run(*ctx, x_call(EXP_OP_ADD, {v(99), x_int(5)}), 'N');
    EXPECT_EQ(5, r.as_int());
  }
}

// A current task whose runtime record counts its field records negative
// (or none) has no variable at any index, the highest included, in the
// walk and the decoded run alike.
TEST_F(ExpFast, ANegativeVariableCountRefusesEveryIndex) {
  RT_TASK& cur = rt_.current().rt;
  FIELD_RT* const records = cur.fields;
  const int32_t kept = cur.field_count;
  for (const int32_t count : {-1, -65536, INT32_MIN, 0}) {
    rt_task_fields_set(cur, records, count);
    const std::string what = "count " + std::to_string(count);
    same(v(1), what);
    same(x_call(EXP_OP_GT, {v(1), v(65535)}), what);
    same(x_call(EXP_OP_ADD, {v(2), x_int(5)}), what);
    for (EXP_CTX* ctx : {&plain_, &fast_})
      for (const uint16_t index : {uint16_t{1}, uint16_t{65535}}) {
        const EXP_RESULT r = exp_run(*ctx, x_call(EXP_OP_ADD, {v(index), x_int(5)}), 'N');
        EXPECT_EQ(5, r.as_int()) << what << " variable " << index;
        EXPECT_EQ(1, r.null_count) << what << " variable " << index;
      }
  }
  rt_task_fields_set(cur, records, kept);
  EXPECT_EQ(1239, exp_run(fast_, x_call(EXP_OP_ADD, {v(1), x_int(5)}), 'N').as_int());
}

// A run keeps the task of a level only while it runs where the runtime
// gives no level epoch (here: the tasks without field records): each run
// of a form looks its levels up again, once per level, the highest level
// as well.
TEST_F(ExpFast, EachRunLooksItsLevelsUpAgain) {
  // The last level read is the first one of the next run. Without records
  // every variable is missing: OR goes on to its second operand.
  const XCODE code = x_call(EXP_OP_OR, {x_call(EXP_OP_GE, {v(1), v(2, 65535)}),
                                        x_call(EXP_OP_NE, {v(1, 1), v(2)})});
  ASSERT_TRUE(decodes(code));
  records(false);
  for (int pass = 0; pass < 3; ++pass) {
    const OUTCOME o = run(fast_, code, 'B', 'N');
    for (const auto& [level, times] : {std::pair{"level 0", 2}, {"level 1", 1}, {"level 65535", 1}})
      EXPECT_EQ(times, std::count(o.log.begin(), o.log.end(), level)) << level << ", pass " << pass;
  }
  records(true);
  same(code, "levels 0, 1 and 65535");
}

// A decoded run looks a level up in one call; it reads a plain variable (not null; number, alpha or
// logical) in mode N from the field records its level is found with, else
// through the lean read, and every other through var_cell.
TEST_F(ExpFast, LevelsInOneCallAndPlainVariablesThroughTheLeanRead) {
  // 1 a number, 4 a null, 5 an alpha, 7 a logical; 1 of the root task;
  // level 7 has no task.
  const XCODE sum = x_call(EXP_OP_ADD, {x_call(EXP_OP_ADD, {v(1), v(4)}), x_call(EXP_OP_ADD, {v(1, 1), v(2, NO_TASK_LEVEL)})});
  const XCODE flag = x_call(EXP_OP_IF, {v(7), x_int(1), x_int(0)});
  const XCODE code = x_call(EXP_OP_CONCAT, {x_call(EXP_OP_CONCAT, {x_call(EXP_OP_STR, {sum, x_int(8)}), v(5)}),
                                            x_call(EXP_OP_STR, {flag, x_int(1)})});
  ASSERT_TRUE(decodes(code));
  // The root running the current task's definition is found without
  // records: its number is read through the lean read, as are those of
  // the current task's level where the runtime declines to give records
  // for it (none here: its plain variables are read from them).
  struct CASE {
    char mode;
    bool root_lean;
    int plain_calls;
  } cases[] = {{'N', true, 1}, {'N', false, 0}, {'R', true, 0}, {'R', false, 0}};
  for (const CASE& k : cases) {
    const std::string what = std::string("mode ") + k.mode + (k.root_lean ? ", the root without records" : "");
    root_runs_current(k.root_lean);
    g_level_calls = g_plain_calls = 0;
    const OUTCOME o = run(fast_, code, 'A', k.mode);
    root_runs_current(false);
    EXPECT_EQ(k.plain_calls, g_plain_calls) << what;
    // In mode N no other plain read is a call.
    if (k.mode == 'N') {
      EXPECT_EQ(static_cast<std::size_t>(k.plain_calls), o.log.size() - without_plain(o.log).size()) << what;
    }
    // Each lookup is one call, and levels 0, 1 and 7 are looked up.
    const auto lookups = std::count_if(o.log.begin(), o.log.end(), [](const std::string& e) { return e.rfind("level ", 0) == 0; });
    for (const char* level : {"level 0", "level 1", "level 7"})
      EXPECT_NE(o.log.end(), std::find(o.log.begin(), o.log.end(), level)) << what << ", " << level;
    EXPECT_EQ(lookups, g_level_calls) << what;
  }
  same(code, "levels in one call, plain variables");
}

// The services a decoded run reads through are taken anew after each
// install of the services and for a run of another mode: the lean read
// only while it is installed and the mode is N; each run agrees with the
// walk.
TEST_F(ExpFast, EachRunReadsThroughTheServicesInstalledForItsMode) {
  // The root's number and logical, its level found without records.
  const XCODE code = x_call(EXP_OP_ADD, {v(1, 1), v(3, 1)});
  ASSERT_TRUE(decodes(code));
  root_runs_current(true);
  enum INSTALL { SAME, NO_LEAN, ALL };
  struct STEP {
    const char* what;
    INSTALL install;
    char mode;
    int plain_calls;
  } steps[] = {
      {"mode N", SAME, 'N', 2},
      {"mode R", SAME, 'R', 0},
      {"mode N again", SAME, 'N', 2},
      {"the lean read removed", NO_LEAN, 'N', 0},
      {"mode R without it", SAME, 'R', 0},
      {"mode N without it", SAME, 'N', 0},
      {"all installed again", ALL, 'N', 2},
      {"all installed again, mode R", ALL, 'R', 0},
      {"then mode N", SAME, 'N', 2},
      {"and again", SAME, 'N', 2},
  };
  const EXPR_SERVICES all = expr_services();
  for (const STEP& k : steps) {
    if (k.install != SAME) {
      EXPR_SERVICES s = all;
      if (k.install == NO_LEAN) s.var_cell_plain = nullptr;
      expr_services_set(s);
    }
    g_plain_calls = 0;
    const OUTCOME f = run(fast_, code, 'N', k.mode);
    EXPECT_EQ(k.plain_calls, g_plain_calls) << k.what;
    const OUTCOME p = run(plain_, code, 'N', k.mode);
    EXPECT_EQ(p.r.as_int(), f.r.as_int()) << k.what;
    EXPECT_EQ(p.r.is_null, f.r.is_null) << k.what;
    EXPECT_EQ(without_plain(p.log), without_plain(f.log)) << k.what;
  }
  expr_services_set(all);
}

// A form run whole reads the field records of the level the context keeps
// in mode N only: runs of another mode between runs of mode N, the level
// kept all along, read through the services with their own letter, as the
// walk reads. Each run agrees with the walk in all its state.
TEST_F(ExpFast, AWholeChainRunReadsTheFieldRecordsInModeNOnly) {
  const struct {
    const char* what;
    XCODE code;
    bool decimal;
  } rows[] = {
      {"an integer chain", x_call(EXP_OP_ADD, {x_call(EXP_OP_MUL, {v(1), v(2)}), x_int(3)}), false},
      {"a decimal chain",
       x_call(EXP_OP_ADD, {x_call(EXP_OP_MUL, {v(FIRST_DECIMAL_VAR), x_dec("1.5")}), v(FIRST_DECIMAL_VAR + 1)}),
       true},
  };
  for (const auto& row : rows) {
    EXP_FAST form;
    int32_t walked = 0;
    ASSERT_TRUE(exp_fast_decode(row.code.data(), row.code.size(), form, &walked)) << row.what;
    ASSERT_TRUE(row.decimal ? form.dec_whole : form.int_whole) << row.what;
    int k = 0;
    for (char mode : {'N', 'R', 'N', 'R', 'R'}) {
      const std::string where = std::string(row.what) + " run " + std::to_string(k++) + " mode " + mode;
      reads_reset();
      OUTCOME reference = run(plain_, row.code, 'N', mode);
      reads_reset();
      run(fast_, row.code, 'N', 'N');  // the level kept (installing the services moved the epoch)
      OUTCOME f = run(fast_, row.code, 'N', mode);
      reference.log = without_level0(without_plain(reference.log));
      f.log = without_level0(without_plain(f.log));
      expect_same(reference, f, where);
    }
  }
  reads_reset();
}

// The current task's level, which the runtime answers with the level
// epoch, is kept by the context across runs, of one form and of others,
// until the epoch advances or the context's owner changes: a run that
// starts with it kept asks nothing for level 0, one that does not keeps
// what it is answered. Every run gives the walk's value.
TEST_F(ExpFast, TheCurrentLevelIsKeptAcrossRunsWhileTheEpochStands) {
  expr_services_set(previous_);
  const XCODE code = x_call(EXP_OP_AND, {x_call(EXP_OP_GE, {v(1), v(2, 65535)}),
                                         x_call(EXP_OP_NE, {v(1, 1), v(2)})});
  const XCODE other = x_call(EXP_OP_ADD, {v(1), v(2)});
  ASSERT_TRUE(decodes(code));
  ASSERT_TRUE(decodes(other));
  // Another context over tasks of the same variables.
  EXP_TASK_RIG other_rig{2};
  for (std::size_t t = 0; t < 2; ++t) {
    std::vector<EXP_RIG_VAR> values;
    for (std::size_t i = 0; i < rt_.task(t).vars.size(); ++i) {
      values.push_back(rt_.task(t).vars[i]);
      values.back().blob = BLOB_TYPE{};  // its data stays the first task's
    }
    other_rig.task(t).vars = values;
  }
  GCTX* const owner = fast_.owner;
  struct STEP {
    const char* what;
    std::function<void()> before;
    const XCODE* code;
    bool kept;  // the run starts with level 0 kept (and asks nothing for it)
  } steps[] = {
      {"first run", [] {}, &code, false},
      {"second run", [] {}, &code, true},
      {"another form", [] {}, &other, true},
      {"the epoch advanced", [] { exp_level_epoch_advance(); }, &code, false},
      {"after it", [] {}, &other, true},
      {"another owner", [&] { fast_.owner = &other_rig.context(); }, &code, false},
      {"the owner back", [&] { fast_.owner = owner; }, &other, false},
      {"after that", [] {}, &code, true},
  };
  const OUTCOME walked = run(plain_, code, 'B', 'N');
  const OUTCOME walked_other = run(plain_, other, 'N', 'N');
  for (const STEP& step : steps) {
    step.before();
    const bool first = step.code == &code;
    EXPECT_EQ(step.kept, fast_.level_kept()) << step.what;
    const OUTCOME o = run(fast_, *step.code, first ? 'B' : 'N', 'N');
    // Kept after the run, for its owner's current task.
    EXPECT_TRUE(fast_.level_kept()) << step.what;
    EXPECT_EQ(fast_.kept_owner, fast_.owner) << step.what;
    EXPECT_EQ(fast_.kept_level.rt, fast_.owner->tree.cur.rt) << step.what;
    const OUTCOME& w = first ? walked : walked_other;
    EXPECT_EQ(w.r.type, o.r.type) << step.what;
    EXPECT_EQ(w.r.logical, o.r.logical) << step.what;
    EXPECT_EQ(0, std::memcmp(w.r.num.b, o.r.num.b, NUM_SIZE)) << step.what;
    EXPECT_EQ(w.ref_level, o.ref_level) << step.what;
    EXPECT_EQ(w.ref_index, o.ref_index) << step.what;
    // The walk keeps nothing of its own: the context's kept level is the
    // decoded runs'.
    const uint64_t kept_epoch = fast_.kept_level.epoch;
    const OUTCOME again = run(plain_, *step.code, first ? 'B' : 'N', 'N');
    EXPECT_EQ(w.r.logical, again.r.logical) << step.what;
    EXPECT_EQ(0, std::memcmp(w.r.num.b, again.r.num.b, NUM_SIZE)) << step.what;
    EXPECT_EQ(0u, plain_.kept_level.epoch) << step.what;
    EXPECT_EQ(kept_epoch, fast_.kept_level.epoch) << step.what;
  }
}

// With the level's field records given, a plain variable (a number, date,
// alpha, memo or logical, not null, field style not 2) is read from them
// without a call, in a decimal chain straight into its lane; a null one,
// one of field style 2, an object, one of a level without records and any
// variable in mode R are read through the services, and a variable changed
// between runs is read as it is then.
TEST_F(ExpFast, PlainVariablesAreReadFromTheFieldRecords) {
  reads_reset();
  struct CASE {
    const char* what;
    XCODE code;
    int reads;  // calls to the services' reads
  };
  const std::vector<CASE> cases = {
      {"a number", v(1), 0},
      {"a date", v(DATE_VAR), 0},
      {"an alpha", v(5), 0},
      {"a memo", v(MEMO_VAR), 0},
      {"a logical", v(7), 0},
      {"a number of the root", v(1, 1), 0},
      {"a null", v(4), 1},
      {"value kind 2", v(STYLE2_VAR), 1},
      {"an object", v(10), 1},
      {"a level with no task", v(1, NO_TASK_LEVEL), 0},
      {"an index past the count", v(99), 0},
      {"a decimal chain", x_call(EXP_OP_ADD, {x_call(EXP_OP_MUL, {v(3), x_dec("1.5")}), v(9)}), 0},
      {"a decimal chain with a null", x_call(EXP_OP_ADD, {x_call(EXP_OP_MUL, {v(3), x_dec("1.5")}), v(4)}), 1},
      {"a decimal chain past the lanes", x_call(EXP_OP_ADD, {v(16), x_dec("1.5")}), 1},
  };
  const auto reads = [](const OUTCOME& o) {
    return std::count_if(o.log.begin(), o.log.end(), [](const std::string& e) { return e.rfind("read ", 0) == 0; });
  };
  for (const CASE& k : cases) {
    ASSERT_TRUE(decodes(k.code)) << k.what;
    g_plain_calls = 0;
    const OUTCOME in_n = run(fast_, k.code, 'N', 'N');
    EXPECT_EQ(k.reads, reads(in_n)) << k.what;
    const OUTCOME walked = run(plain_, k.code, 'N', 'N');
    const OUTCOME in_r = run(fast_, k.code, 'N', 'R');
    records(false);
    const OUTCOME without = run(fast_, k.code, 'N', 'N');
    const OUTCOME walked_without = run(plain_, k.code, 'N', 'N');
    records(true);
    EXPECT_EQ(reads(without), reads(in_r)) << k.what << " (mode R reads as without records)";
    // Each gives the walk's value over the same records, or none.
    for (const auto& [fast, walk] : {std::pair{&in_n, &walked}, {&without, &walked_without}}) {
      EXPECT_EQ(0, std::memcmp(walk->r.num.b, fast->r.num.b, NUM_SIZE)) << k.what;
      EXPECT_EQ(walk->r.text, fast->r.text) << k.what;
      EXPECT_EQ(walk->r.is_null, fast->r.is_null) << k.what;
    }
  }
  // A variable changed between runs: each run reads it as it is.
  const XCODE code = x_call(EXP_OP_MUL, {v(2), x_dec("1.5")});
  EXPECT_EQ(84, run(fast_, code, 'N', 'N').r.as_int());
  rt_.var(0, 2).number = num_int(10);
  EXPECT_EQ(15, run(fast_, code, 'N', 'N').r.as_int());
  rt_.var(0, 2).is_null = 1;
  OUTCOME o = run(fast_, code, 'N', 'N');
  EXPECT_EQ(1, o.r.null_count);
  EXPECT_EQ(1, reads(o));
  // The null read gave the variable's buffer its default.
  rt_.var(0, 2).is_null = 0;
  EXPECT_EQ(0, run(fast_, code, 'N', 'N').r.as_int());
  rt_.var(0, 2).number = num_int(10);
  field_style(0, 2, 2);
  o = run(fast_, code, 'N', 'N');
  EXPECT_EQ(1, reads(o));
  EXPECT_EQ(15, o.r.as_int());
  field_style(0, 2, 0);
  rt_.var(0, 2).attr = 'D';
  rt_.current().lay_out();
  field_style(0, STYLE2_VAR, 2);
  o = run(fast_, code, 'N', 'N');
  EXPECT_EQ(0, reads(o));
  EXPECT_EQ(15, o.r.as_int());
  same(code, "a variable changed between runs");
}

TEST_F(ExpFast, SkippedBranchesReadNoVariable) {
  const XCODE code = x_call(EXP_OP_IF, {x_call(EXP_OP_GT, {v(1), x_int(0)}), v(2), v(5)});
  ASSERT_TRUE(decodes(code));
  // The reads of variable `index` in a run's log.
  const auto reads = [](const OUTCOME& o, int index) {
    const std::string read = "read " + std::to_string(index) + "N";
    return std::count_if(o.log.begin(), o.log.end(), [&](const std::string& e) { return e.rfind(read, 0) == 0; });
  };
  OUTCOME o = run(fast_, code, 'N', 'N');
  EXPECT_EQ(0, reads(o, 5));
  // Read from the field records, without a call.
  EXPECT_EQ(0, reads(o, 2));
  EXPECT_EQ(56, o.r.as_int());
  // The same over the root's variables, its level found without records:
  // each read taken is a call.
  root_runs_current(true);
  const XCODE root_code = x_call(EXP_OP_IF, {x_call(EXP_OP_GT, {v(1, 1), x_int(0)}), v(2, 1), v(3, 1)});
  ASSERT_TRUE(decodes(root_code));
  o = run(fast_, root_code, 'A', 'N');
  EXPECT_EQ(0, reads(o, 3));
  EXPECT_EQ(1, reads(o, 2));
  const XCODE lazy_or = x_call(EXP_OP_OR, {x_bool(true), v(3, 1)});
  o = run(fast_, lazy_or, 'B', 'N');
  EXPECT_EQ(0, reads(o, 3));
  const XCODE taken_or = x_call(EXP_OP_OR, {x_bool(false), v(3, 1)});
  o = run(fast_, taken_or, 'B', 'N');
  EXPECT_EQ(1, reads(o, 3));
  root_runs_current(false);
}

TEST_F(ExpFast, CodeChangedInPlaceIsDecodedAgain) {
  XCODE code = x_call(EXP_OP_ADD, {v(1), x_int(1)});
  EXPECT_EQ(1235, run(fast_, code, 'N', 'N').r.as_int());
  // The constant's low byte, rewritten at the same address.
  code.b.back() = 2;
  EXPECT_EQ(run(plain_, code, 'N', 'N').r.as_int(), run(fast_, code, 'N', 'N').r.as_int());
  EXPECT_EQ(1236, run(fast_, code, 'N', 'N').r.as_int());
  // Another variable.
  code.b[7] = 2;
  same(code, "rewritten variable");
}

// A code of the pinned table's pool is compared once under each pin: a
// change in place is seen at the next pin, or at once where the writer
// says the table changed; a code outside the pool is compared at every run.
TEST_F(ExpFast, CodeOfThePinnedPoolChangedInPlaceIsSeen) {
  EXP_RIG_TASK& task = rt_.current();
  const int32_t n = task.add_expr(x_call(EXP_OP_ADD, {v(1), x_int(1)}));
  uint8_t& low = task.pool().back();  // the constant's low byte
  const uint8_t* const code = task.pool().data() + task.entry(n - 1).offset - 1;
  const auto code_length = static_cast<int32_t>(task.entry(n - 1).length);
  ASSERT_TRUE(decodes(x_call(EXP_OP_ADD, {v(1), x_int(1)})));
  const EXP_CTX::EXP_TABLE none = fast_.table_pin();
  EXPECT_EQ(1235, fast_.eval_number(n, 'N'));
  EXPECT_EQ(1235, fast_.eval_number(n, 'N'));
  // The next pin compares the code again.
  low = 2;
  fast_.table_unpin(none);
  fast_.table_pin();
  EXPECT_EQ(1236, fast_.eval_number(n, 'N'));
  EXPECT_EQ(1236, fast_.eval_number(n, 'N'));
  // A writer that says the table changed: the pin no longer holds.
  low = 3;
  fast_.table_changed();
  EXPECT_EQ(1237, fast_.eval_number(n, 'N'));
  // Under a pin, a code outside its pool is compared at each run.
  fast_.table_pin();
  XCODE outside = x_call(EXP_OP_ADD, {v(1), x_int(1)});
  EXPECT_EQ(1235, run(fast_, outside, 'N', 'N').r.as_int());
  outside.b.back() = 5;
  EXPECT_EQ(1239, run(fast_, outside, 'N', 'N').r.as_int());
  // Unpinned, the same bytes run through exec are compared at each run.
  fast_.table_unpin(none);
  const auto exec_number = [&] {
    alignas(8) uint8_t out[NUM_SIZE] = {};
    void* buffer = out;
    int32_t length = NUM_SIZE;
    int32_t is_null = 0;
    fast_.exec(code, -1, &length, &buffer, 'N', &is_null, 'N', code_length, 0, nullptr);
    NUM_TYPE r;
    std::memcpy(r.b, out, NUM_SIZE);
    return num_is_short(r) ? num_short_value(r) : -1;
  };
  EXPECT_EQ(1237, exec_number());
  low = 4;
  EXPECT_EQ(1238, exec_number());
}

// Forms nested deeper than the run's own cells are decoded and run on a
// block of their own, up to the decoded forms' bound; deeper ones run as
// they are. Either way the value is the walk's.
TEST_F(ExpFast, DeeplyNestedFormsAreDecodedUpToTheirBound) {
  // depth nested sums, each the one before plus a small constant: the
  // deepest sum's arguments lie in cells depth and depth + 1.
  const auto sums = [](int depth) {
    XCODE x = v(1);
    for (int k = 1; k <= depth; ++k) x = x_call(EXP_OP_ADD, {std::move(x), x_int(k % 7)});
    return x;
  };
  // The same nesting of IF over texts: IF(v7, text & 'k', 'k') (v7 is true).
  const auto ifs = [](int depth) {
    XCODE x = x_text("a");
    for (int k = 1; k <= depth; ++k)
      x = x_call(EXP_OP_IF, {v(7), x_call(EXP_OP_CONCAT, {std::move(x), x_text(std::string(1, 'a' + k % 26))}),
                             x_text("z")});
    return x;
  };
  struct CASE {
    int depth;
    bool decoded;
  };
  // 96: the deepest the run's own cells held; EXP_FAST_CELL_MAX - 4: the
  // deepest sum of the bound.
  const CASE cases[] = {{96, true}, {97, true}, {150, true}, {EXP_FAST_CELL_MAX - 4, true},
                        {EXP_FAST_CELL_MAX - 3, false}, {EXP_FAST_CELL_MAX + 400, false}};
  for (const CASE& c : cases) {
    const XCODE code = sums(c.depth);
    ASSERT_TRUE(exp_code_validate(code.data(), code.size())) << c.depth;
    EXPECT_EQ(c.decoded, decodes(code)) << c.depth;
    int32_t expected = 1234;
    for (int k = 1; k <= c.depth; ++k) expected += k % 7;
    EXPECT_EQ(expected, run(fast_, code, 'N', 'N').r.as_int()) << c.depth;
    EXPECT_EQ(expected, run(plain_, code, 'N', 'N').r.as_int()) << c.depth;
    same(code, "sums nested " + std::to_string(c.depth));
    if (HasFatalFailure()) return;
  }
  for (const int depth : {97, 300}) {
    const XCODE code = ifs(depth);
    ASSERT_TRUE(exp_code_validate(code.data(), code.size())) << depth;
    EXPECT_TRUE(decodes(code)) << depth;
    const OUTCOME f = run(fast_, code, 'A', 'N');
    EXPECT_EQ(static_cast<std::size_t>(depth + 1), f.r.text.size()) << depth;
    same(code, "IF nested " + std::to_string(depth));
    if (HasFatalFailure()) return;
  }
}

// Codes whose addresses meet in one slot of the store keep their forms:
// run in turn, each finds the form it was given the first time.
TEST_F(ExpFast, CodesMeetingInOneSlotKeepTheirForms) {
  const XCODE code = x_call(EXP_OP_ADD, {v(1), x_int(1)});
  ASSERT_TRUE(decodes(code));
  const std::size_t n = code.b.size();
  std::vector<uint8_t> area(1 << 20);
  const std::size_t home = EXP_FAST_CACHE::slot_of(area.data());
  std::vector<uint8_t*> at{area.data()};
  for (std::size_t off = 16; off + n < area.size() && at.size() < EXP_FAST_CACHE::PROBES; off += 16)
    if (EXP_FAST_CACHE::slot_of(area.data() + off) == home) at.push_back(area.data() + off);
  ASSERT_EQ(EXP_FAST_CACHE::PROBES, at.size());
  for (uint8_t* p : at) std::memcpy(p, code.b.data(), n);
  const auto len = static_cast<int32_t>(n);
  std::vector<const EXP_FAST*> forms;
  for (uint8_t* p : at) {
    EXP_FAST_SLOT* slot = exp_fast_find(fast_, fast_.fast_cache, p, len);
    ASSERT_NE(nullptr, slot);
    forms.push_back(slot->form.get());
    exp_fast_release(slot);
  }
  for (int round = 0; round < 3; ++round)
    for (std::size_t k = 0; k < at.size(); ++k) {
      EXP_FAST_SLOT* slot = exp_fast_find(fast_, fast_.fast_cache, at[k], len);
      ASSERT_NE(nullptr, slot);
      EXPECT_EQ(forms[k], slot->form.get()) << "code " << k << ", round " << round;
      EXPECT_EQ(at[k], slot->code);
      exp_fast_release(slot);
    }
  // Every slot of the window is taken and none is running: one more code
  // meeting there takes a slot and the others still find theirs or are
  // decoded again, never a form of another code.
  std::size_t off = static_cast<std::size_t>(at.back() - area.data()) + 16;
  for (; off + n < area.size(); off += 16)
    if (EXP_FAST_CACHE::slot_of(area.data() + off) == home) break;
  ASSERT_LT(off + n, area.size());
  uint8_t* extra = area.data() + off;
  std::memcpy(extra, code.b.data(), n);
  at.push_back(extra);
  for (uint8_t* p : at) {
    EXP_FAST_SLOT* slot = exp_fast_find(fast_, fast_.fast_cache, p, len);
    ASSERT_NE(nullptr, slot);
    EXPECT_EQ(p, slot->code);
    exp_fast_release(slot);
  }
}

// A run nested in a decoded run (here from the runtime's variable read)
// runs enough other codes to take every slot of the store; the outer run
// goes on with its own form.
std::vector<XCODE>* g_nested = nullptr;
EXP_CTX* g_nested_ctx = nullptr;
bool nesting_var_cell(EXP_CTX& ctx, TASK_DEF* task, RT_TASK* rt, int32_t index, char letter, int record_flag,
                      EXP_CELL* cell, EXP_VAR* out) {
  if (g_nested && &ctx == g_nested_ctx) {
    std::vector<XCODE>* codes = g_nested;
    g_nested = nullptr;
    ctx.in_eval = 1;
    for (const XCODE& c : *codes) exp_run(ctx, c, 'N');
    ctx.in_eval = 0;
  }
  return g_inner.var_cell(ctx, task, rt, index, letter, record_flag, cell, out);
}

TEST_F(ExpFast, NestedRunsKeepTheOuterForm) {
  std::vector<XCODE> others;
  for (int k = 0; k < 600; ++k) others.push_back(x_call(EXP_OP_ADD, {x_int(k), x_int(1)}));
  EXPR_SERVICES s = expr_services();
  // Every read through var_cell: variables of value kind 2.
  s.var_cell = nesting_var_cell;
  s.var_cell_plain = nullptr;
  expr_services_set(s);
  field_style(0, 1, 2);
  field_style(0, 2, 2);
  const XCODE code = x_call(EXP_OP_SUB, {x_call(EXP_OP_ADD, {v(1), v(2)}), x_int(90)});
  g_nested = &others;
  g_nested_ctx = &fast_;
  EXPECT_EQ(1200, exp_run(fast_, code, 'N').as_int());
  EXPECT_EQ(nullptr, g_nested);
  g_nested = &others;
  EXPECT_EQ(1200, exp_run(fast_, code, 'N').as_int());
  // Both runs went through var_cell, which ran the nested codes.
  EXPECT_EQ(nullptr, g_nested);
  g_nested = nullptr;
  g_nested_ctx = nullptr;
  field_style(0, 1, 0);
  field_style(0, 2, 0);
}

// A run of another mode nested in a decoded run's read (the lean read
// runs it) leaves the outer run reading through the services of its own
// mode.
bool nesting_plain(RT_TASK* rt, int32_t index, EXP_CELL* cell) {
  if (g_nested && g_nested_ctx) {
    std::vector<XCODE>* codes = g_nested;
    g_nested = nullptr;
    g_nested_ctx->in_eval = 1;
    for (const XCODE& c : *codes) exp_run(*g_nested_ctx, c, 'N', -1, 'R');
    g_nested_ctx->in_eval = 0;
  }
  return log_var_cell_plain(rt, index, cell);
}

TEST_F(ExpFast, ARunOfAnotherModeNestedInAReadLeavesTheOuterReadsAsTheyWere) {
  std::vector<XCODE> inner{x_call(EXP_OP_ADD, {v(1), x_int(1)})};
  ASSERT_TRUE(decodes(inner[0]));
  EXPR_SERVICES s = expr_services();
  s.var_cell_plain = nesting_plain;
  expr_services_set(s);
  // The root's number and logical, its level found without records.
  root_runs_current(true);
  const XCODE code = x_call(EXP_OP_ADD, {v(1, 1), v(3, 1)});
  ASSERT_TRUE(decodes(code));
  const OUTCOME p = run(plain_, code, 'N', 'N');
  for (int round = 0; round < 2; ++round) {
    g_nested = &inner;
    g_nested_ctx = &fast_;
    g_plain_calls = 0;
    const OUTCOME f = run(fast_, code, 'N', 'N');
    // Both outer reads through the lean read (the nested run, of mode R, makes none).
    EXPECT_EQ(2, g_plain_calls) << round;
    EXPECT_EQ(p.r.as_int(), f.r.as_int()) << round;
    EXPECT_EQ('N', fast_.mode) << round;
  }
  g_nested = nullptr;
  g_nested_ctx = nullptr;
}

// ---- a random generator of valid code ------------------------------------------

class GEN {
 public:
  explicit GEN(uint32_t seed) : rnd_(seed) {}

  bool counter = true;  // sized codes may call the registered counter body
  bool cases = false;   // sized codes may hold CASE chains

  // A code of type `type` with `ops` operators and functions (each node
  // that is not an operand counts one), its arguments given shares of the
  // rest at random; nested at most `room` deep (the cells a decoded form
  // may use).
  XCODE sized(char type, int ops, int room = 90) {
    if (ops <= 0 || room <= 1) return leaf(type);
    const int rest = ops - 1;
    const auto split = [&](int n, int parts) {
      std::vector<int> share(static_cast<std::size_t>(parts), 0);
      for (int k = 0; k < n; ++k) ++share[static_cast<std::size_t>(pick(parts))];
      return share;
    };
    const auto call = [&](uint16_t op, const char* types) {
      const int n = static_cast<int>(std::strlen(types));
      const std::vector<int> share = split(rest, n);
      XCODE c;
      c.op(op);
      if (func_tab[op].argc < 0) c.byte(static_cast<uint8_t>(n));
      for (int k = 0; k < n; ++k) c.append(sized(types[k], share[static_cast<std::size_t>(k)], room - k - 1));
      return c;
    };
    static const uint16_t arith[] = {EXP_OP_ADD, EXP_OP_SUB, EXP_OP_MUL, EXP_OP_DIV, EXP_OP_MOD};
    static const uint16_t cmp[] = {EXP_OP_EQ, EXP_OP_NE, EXP_OP_LE, EXP_OP_LT, EXP_OP_GE, EXP_OP_GT};
    if (cases && pick(4) == 0) {
      // CASE of a number or text selector, one to three values, a default.
      const char of = "NA"[pick(2)];
      std::string types(1, of);
      for (int k = 1 + pick(3); k > 0; --k) types += std::string(1, of) + type;
      types += type;
      return call(EXP_OP_CASE, types.c_str());
    }
    switch (type) {
      case 'N':
        switch (pick(10)) {
          case 0: return call(EXP_OP_NEG, "N");
          case 1: return call(EXP_OP_LEN, "A");
          case 2: return call(EXP_OP_INSTR, "AA");
          case 3: return call(EXP_OP_IF, "BNN");
          case 4: return counter ? call(47, "N") : call(arith[pick(5)], "NN");
          default: return call(arith[pick(5)], "NN");
        }
      case 'A':
        switch (pick(8)) {
          case 0: return call(EXP_OP_MID, "ANN");
          case 1: return call(EXP_OP_LEFT, "AN");
          case 2: return call(EXP_OP_RIGHT, "AN");
          case 3: return call(EXP_OP_TRIM, "A");
          case 4: return call(EXP_OP_RTRIM, "A");
          case 5: return call(EXP_OP_IF, "BAA");
          default: return call(EXP_OP_CONCAT, "AA");
        }
      default:
        switch (pick(8)) {
          case 0: return call(EXP_OP_NOT, "B");
          case 1: return call(EXP_OP_AND, "BB");
          case 2: return call(EXP_OP_OR, "BB");
          case 3: return call(EXP_OP_IF, "BBB");
          case 4: return call(cmp[pick(6)], "AA");
          default: return call(cmp[pick(6)], "NN");
        }
    }
  }

  XCODE of(char type, int depth) {
    if (depth <= 0 || pick(4) == 0) return leaf(type);
    switch (type) {
      case 'N':
        return number(depth - 1);
      case 'A':
        return text(depth - 1);
      default:
        return logical(depth - 1);
    }
  }

 private:
  int pick(int n) { return static_cast<int>(rnd_() % static_cast<uint32_t>(n)); }

  XCODE leaf(char type) {
    switch (type) {
      case 'N': {
        static const uint16_t vars[] = {1, 2, 3, 4, 9, 99};
        switch (pick(6)) {
          case 0: return x_int(pick(101) - 50);
          case 1: return x_int(pick(2) ? 2147483000 : -2147483000);
          case 2: return x_dec(pick(2) ? "12.25" : "-0.5");
          case 3: return v(1, 1);
          default: return v(vars[pick(6)]);
        }
      }
      case 'A': {
        static const uint16_t vars[] = {5, 6, 2, 10, 11};
        switch (pick(4)) {
          case 0: return x_text3(pick(2) ? "ab " : "world");
          case 1: return x_text(pick(2) ? "" : "  hello");
          case 2: return v(2, 1);
          default: return v(vars[pick(5)]);
        }
      }
      default:
        switch (pick(3)) {
          case 0: return x_bool(pick(2) != 0);
          case 1: return v(3, 1);
          default: return v(pick(2) ? 7 : 8);
        }
    }
  }

  XCODE number(int d) {
    static const uint16_t ops[] = {EXP_OP_ADD, EXP_OP_SUB, EXP_OP_MUL, EXP_OP_DIV, EXP_OP_MOD};
    switch (pick(8)) {
      case 0: return x_call(EXP_OP_NEG, {of('N', d)});
      case 1: return x_call(EXP_OP_LEN, {of('A', d)});
      case 2: return x_call(EXP_OP_INSTR, {of('A', d), of('A', d)});
      case 3: return x_call(EXP_OP_IF, {of('B', d), of('N', d), of('N', d)});
      case 4: return x_call(47, {of('N', d)});
      default: return x_call(ops[pick(5)], {of('N', d), of('N', d)});
    }
  }

  XCODE text(int d) {
    switch (pick(7)) {
      case 0: return x_call(EXP_OP_CONCAT, {of('A', d), of('A', d)});
      case 1: return x_call(EXP_OP_MID, {of('A', d), of('N', d), of('N', d)});
      case 2: return x_call(EXP_OP_LEFT, {of('A', d), of('N', d)});
      case 3: return x_call(EXP_OP_RIGHT, {of('A', d), of('N', d)});
      case 4: return x_call(EXP_OP_TRIM, {of('A', d)});
      case 5: return x_call(EXP_OP_RTRIM, {of('A', d)});
      default: return x_call(EXP_OP_IF, {of('B', d), of('A', d), of('A', d)});
    }
  }

  XCODE logical(int d) {
    static const uint16_t cmp[] = {EXP_OP_EQ, EXP_OP_NE, EXP_OP_LE, EXP_OP_LT, EXP_OP_GE, EXP_OP_GT};
    switch (pick(7)) {
      case 0: return x_call(EXP_OP_NOT, {of('B', d)});
      case 1: return x_call(EXP_OP_AND, {of('B', d), of('B', d)});
      case 2: return x_call(EXP_OP_OR, {of('B', d), of('B', d)});
      case 3: return x_call(EXP_OP_IF, {of('B', d), of('B', d), of('B', d)});
      case 4: return x_call(cmp[pick(6)], {of('A', d), of('A', d)});
      default: return x_call(cmp[pick(6)], {of('N', d), of('N', d)});
    }
  }

  std::mt19937 rnd_;
};

TEST_F(ExpFast, RandomCodeAgreesWithThePlainWalk) {
  GEN gen(20261215);
  int decoded = 0;
  g_plain_calls = 0;
  for (int k = 0; k < 1500; ++k) {
    const char type = "NAB"[k % 3];
    const XCODE code = gen.of(type, 1 + k % 6);
    ASSERT_TRUE(exp_code_validate(code.data(), code.size())) << k;
    if (decodes(code)) ++decoded;
    same(code, "random " + std::to_string(k));
    if (HasFatalFailure()) return;
  }
  // Most of the codes have a decoded form; the rest call a registered body.
  EXPECT_GT(decoded, 700);
  // The root's plain variables, its level found without records, were
  // read by the lean read.
  EXPECT_GT(g_plain_calls, 1000) << g_plain_calls;
}

// Codes with CASE chains of number and text selectors and results, against
// the walk four ways. Missing variables passed on by CASE and IF into MOD
// and quotients among them (code 132) show any bytes left in the cells by
// the run before.
TEST_F(ExpFast, RandomCaseChainsAgreeWithThePlainWalk) {
  GEN gen(20261217);
  gen.counter = false;
  gen.cases = true;
  int decoded = 0;
  constexpr int COUNT = 300;
  for (int k = 0; k < COUNT; ++k) {
    const char type = "NAB"[k % 3];
    const int ops = 3 + k % 40;
    const XCODE code = gen.sized(type, ops);
    ASSERT_TRUE(exp_code_validate(code.data(), code.size())) << k;
    if (decodes(code)) ++decoded;
    same(code, "random CASE " + std::to_string(k) + " of " + std::to_string(ops) + " operators");
    if (HasFatalFailure()) return;
  }
  EXPECT_EQ(COUNT, decoded);
}

// Long forms of mixed types, 50 to 200 operators and functions each,
// against the walk four ways.
TEST_F(ExpFast, LongRandomCodeAgreesWithThePlainWalk) {
  GEN gen(20261216);
  int decoded = 0;
  constexpr int COUNT = 120;
  for (int k = 0; k < COUNT; ++k) {
    const char type = "NAB"[k % 3];
    const int ops = 50 + (k * 151) % 151;
    gen.counter = k % 4 == 0;
    const XCODE code = gen.sized(type, ops);
    ASSERT_TRUE(exp_code_validate(code.data(), code.size())) << k;
    if (decodes(code)) ++decoded;
    same(code, "long random " + std::to_string(k) + " of " + std::to_string(ops) + " operators");
    if (HasFatalFailure()) return;
  }
  // Those without counter calls (a registered body) have a decoded form.
  EXPECT_GE(decoded, COUNT * 3 / 4);
}

// Writes `pattern` over the stack below the caller's frame, where the run
// that the caller makes next keeps its cells: what a run reads of them
// without writing it first then shows in its result.
__attribute__((noinline)) void paint_stack(uint8_t pattern) {
  volatile uint8_t area[128 * 1024];
  for (std::size_t k = 0; k < sizeof area; ++k) area[k] = pattern;
}

// A missing variable passed on by IF: a null of no type, read as the zero
// number it holds, whatever the cells held before the run. The form below
// once divided bytes left in its cells by the run before it.
TEST_F(ExpFast, AMissingVariablePassedOnReadsAsZeroWhateverTheCellsHeld) {
  const XCODE missing = x_call(EXP_OP_IF, {x_bool(false), v(4), v(99)});
  const XCODE form = x_call(EXP_OP_DIV, {x_call(EXP_OP_MOD, {missing, x_int(2147483000)}),
                                         x_call(EXP_OP_LEN, {x_call(EXP_OP_RIGHT, {v(2, 1), v(1, 1)})})});
  // The same computed apart: the length of the text's last count bytes,
  // then the missing variable's zero by 2147483000 and by that length
  // through the numeric context (a zero divisor: the short zero).
  const EXP_RIG_VAR& text = rt_.var(1, 2);
  const int32_t count = num_short_value(rt_.var(1, 1).number);
  ASSERT_EQ('A', exp_type_class(text.attr));
  const auto len = static_cast<int32_t>(std::min<std::size_t>(text.text.size(), static_cast<std::size_t>(count)));
  ASSERT_GT(len, 0);
  NUM_CTX num;
  NUM_TYPE zero{}, modulus = num_int(2147483000), divisor = num_int(len), rest, want;
  num.mod(rest, zero, modulus);
  num.divide(want, rest, divisor);
  for (const uint8_t pattern : {0x00, 0x03, 0x41, 0xFF}) {
    for (EXP_CTX* ctx : {&plain_, &fast_}) {
      const std::string where = std::string(ctx == &fast_ ? "decoded" : "walk") + " pattern " + std::to_string(pattern);
      for (int k = 0; k < 2; ++k) {
        paint_stack(pattern);
        const EXP_RESULT alone = exp_run(*ctx, missing, 'N');
        EXPECT_EQ(1, alone.is_null) << where;
        EXPECT_EQ(num_hexs(NUM_TYPE{}), num_hexs(alone.num)) << where;
        paint_stack(pattern);
        const EXP_RESULT r = exp_run(*ctx, form, 'N');
        EXPECT_EQ(num_hexs(want), num_hexs(r.num)) << where << " run " << k;
        EXPECT_EQ(num_hexs(num_int(0)), num_hexs(r.num)) << where << " run " << k;
      }
    }
  }
  same(form, "a missing variable passed on");
  same(x_call(EXP_OP_CASE, {x_int(1), x_int(2), v(3), v(99)}), "a missing variable as CASE's default");
}

// A logical read as a number (a comparison's result, a logical literal)
// is its byte and zeros, whatever the cells held before the run: the sum
// of two such values, computed apart through the numeric context.
TEST_F(ExpFast, LogicalsReadAsNumbersShowNoLeftBytes) {
  struct ROW {
    const char* what;
    XCODE code;
    bool first, second;
    bool product = false;  // else a sum
  };
  const int32_t a = num_short_value(rt_.var(0, 1).number), b = num_short_value(rt_.var(0, 2).number);
  const std::vector<ROW> rows = {
      {"equal values", x_call(EXP_OP_ADD, {x_call(EXP_OP_EQ, {v(1), v(1)}), x_call(EXP_OP_EQ, {v(1), v(1)})}), true, true},
      {"orders", x_call(EXP_OP_ADD, {x_call(EXP_OP_LT, {v(2), v(1)}), x_call(EXP_OP_LT, {v(1), v(2)})}), b < a, a < b},
      {"literals", x_call(EXP_OP_MUL, {x_bool(true), x_bool(false)}), true, false, true},
  };
  NUM_CTX num;
  for (const ROW& row : rows) {
    NUM_TYPE x{}, y{}, want;
    x.b[0] = row.first ? 1 : 0;
    y.b[0] = row.second ? 1 : 0;
    if (row.product) num.mul(want, x, y);
    else num.add(want, x, y);
    for (EXP_CTX* ctx : {&plain_, &fast_}) {
      for (const uint8_t pattern : {0x00, 0x03, 0x41, 0xFF}) {
        paint_stack(pattern);
        const EXP_RESULT r = exp_run(*ctx, row.code, 'N');
        EXPECT_EQ(num_hexs(want), num_hexs(r.num))
            << row.what << (ctx == &fast_ ? " decoded" : " walk") << " pattern " << int{pattern};
      }
    }
    same(row.code, row.what);
  }
}

// A logical variable read as a number is its byte and zeros, whatever the
// cells held before the run, through every way it is read (its record,
// its cell, the field records the run reads itself), passed on by IF or
// CASE, or turned by NOT. Each result is computed apart through the
// numeric context.
TEST_F(ExpFast, LogicalVariablesReadAsNumbersShowNoLeftBytes) {
  struct ROW {
    const char* what;
    XCODE code;
    NUM_TYPE want;
  };
  NUM_CTX num;
  const auto logical = [](bool v) {
    NUM_TYPE n{};
    n.b[0] = v ? 1 : 0;
    return n;
  };
  const auto apply = [&](uint16_t op, NUM_TYPE x, NUM_TYPE y) {
    NUM_TYPE r;
    if (op == EXP_OP_MUL) num.mul(r, x, y);
    else num.add(r, x, y);
    return r;
  };
  // v(7) is true, v(3, 1) false.
  ASSERT_TRUE(rt_.var(0, 7).logical);
  ASSERT_FALSE(rt_.var(1, 3).logical);
  const NUM_TYPE minus7 = rt_.var(0, 9).number;
  const std::vector<ROW> rows = {
      {"a logical variable times a decimal", x_call(EXP_OP_MUL, {v(7), x_dec("1.5")}),
       apply(EXP_OP_MUL, logical(true), num_dec("1.5"))},
      {"a logical variable of another level times a chain", x_call(EXP_OP_MUL, {v(3, 1), x_call(EXP_OP_ADD, {v(9), x_dec("1.5")})}),
       apply(EXP_OP_MUL, logical(false), apply(EXP_OP_ADD, minus7, num_dec("1.5")))},
      {"NOT of a logical variable", x_call(EXP_OP_ADD, {x_call(EXP_OP_NOT, {v(3, 1)}), v(7)}),
       apply(EXP_OP_ADD, logical(true), logical(true))},
      {"a logical passed on by IF", x_call(EXP_OP_MUL, {x_call(EXP_OP_IF, {x_bool(true), v(7), v(3, 1)}), x_dec("2.5")}),
       apply(EXP_OP_MUL, logical(true), num_dec("2.5"))},
      {"a logical result of CASE", x_call(EXP_OP_ADD, {x_call(EXP_OP_CASE, {v(2), x_int(56), v(7), v(3, 1)}), x_dec("1.5")}),
       apply(EXP_OP_ADD, logical(true), num_dec("1.5"))},
  };
  for (const ROW& row : rows) {
    for (int way = 0; way < 2; ++way) {
      reads_reset();
      // Way 0: the root's variables read into their cells.
      root_runs_current(way == 0);
      for (EXP_CTX* ctx : {&plain_, &fast_}) {
        for (const uint8_t pattern : {0x00, 0x03, 0x41, 0xFF}) {
          paint_stack(pattern);
          const EXP_RESULT r = exp_run(*ctx, row.code, 'N');
          EXPECT_EQ(num_hexs(row.want), num_hexs(r.num)) << row.what << (ctx == &fast_ ? " decoded" : " walk")
                                                         << " way " << way << " pattern " << int{pattern};
        }
      }
    }
    root_runs_current(false);
    reads_reset();
    same(row.code, row.what);
  }
}

// A text or an object read by an arithmetic operator is a zero number,
// whatever its cell's bytes hold: a borrowed text leaves them as the run
// before left them, a short inline text fills only part of them. Each
// result is computed apart through the numeric context with that zero.
TEST_F(ExpFast, TextsReadAsNumbersAreZeroWhateverTheCellsHeld) {
  NUM_CTX num;
  const auto number = [&](uint16_t index) { return rt_.var(0, index).number; };
  const auto sum = [&](NUM_TYPE a, NUM_TYPE b) {
    NUM_TYPE r;
    num.add(r, a, b);
    return r;
  };
  const auto product = [&](NUM_TYPE a, NUM_TYPE b) {
    NUM_TYPE r;
    num.mul(r, a, b);
    return r;
  };
  const NUM_TYPE zero{};
  NUM_TYPE modulus = num_int(3), rest, z = zero;
  num.mod(rest, z, modulus);
  NUM_TYPE negated = zero;
  num_neg(negated);
  NUM_TYPE rounded = zero;
  num_keep_int_digits(rounded, 5, num.prec());
  num.round(rounded, 1);
  const std::string long_text(200, '7');
  struct ROW {
    const char* what;
    XCODE code;
    NUM_TYPE want;
  };
  ASSERT_EQ('A', exp_type_class(rt_.var(0, 5).attr));
  const std::vector<ROW> rows = {
      {"decimal chain with text", x_call(EXP_OP_ADD, {x_call(EXP_OP_MUL, {v(5), x_dec("0.5")}), v(12)}),
       sum(product(zero, num_dec("0.5")), number(12))},
      {"decimal chain, text second", x_call(EXP_OP_ADD, {x_call(EXP_OP_MUL, {x_dec("2.5"), v(5)}), v(13)}),
       sum(product(num_dec("2.5"), zero), number(13))},
      {"decimal chain with a memo", x_call(EXP_OP_SUB, {x_call(EXP_OP_MUL, {v(MEMO_VAR), x_dec("1.5")}), v(12)}),
       [&] {
         NUM_TYPE r, a = product(zero, num_dec("1.5")), b = number(12);
         num.sub(r, a, b);
         return r;
       }()},
      {"a borrowed text plus a number", x_call(EXP_OP_ADD, {x_text3("12"), x_dec("3.5")}), sum(zero, num_dec("3.5"))},
      {"a long text times a number", x_call(EXP_OP_MUL, {x_text(long_text), x_dec("1.5")}), product(zero, num_dec("1.5"))},
      {"an object plus a number", x_call(EXP_OP_ADD, {v(10), x_dec("0.25")}), sum(zero, num_dec("0.25"))},
      {"a number divided by a text", x_call(EXP_OP_DIV, {x_dec("7.5"), v(5)}), num_int(0)},
      {"a text MOD a number", x_call(EXP_OP_MOD, {v(5), x_int(3)}), rest},
      {"a text negated", x_call(EXP_OP_NEG, {v(5)}), negated},
      {"a text rounded", x_call(EXP_OP_ROUND, {v(5), x_int(5), x_int(1)}), rounded},
      {"a text as a count", x_call(EXP_OP_LEN, {x_call(EXP_OP_LEFT, {v(5), v(5)})}), num_int(0)},
  };
  for (const ROW& row : rows) {
    for (EXP_CTX* ctx : {&plain_, &fast_}) {
      for (const uint8_t pattern : {0x00, 0x03, 0x40, 0x41, 0x7F, 0xFF}) {
        for (int k = 0; k < 2; ++k) {
          paint_stack(pattern);
          const EXP_RESULT r = exp_run(*ctx, row.code, 'N');
          EXPECT_EQ(num_hexs(row.want), num_hexs(r.num))
              << row.what << (ctx == &fast_ ? " decoded" : " walk") << " pattern " << int{pattern} << " run " << k;
        }
      }
    }
    same(row.code, row.what);
  }
}

}  // namespace
