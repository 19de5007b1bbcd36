// The evaluator's reads of task variables from the runtime's field records:
// the value, null flag, attribute and length of each variable, the default
// and control refreshes on their own paths (the default the runtime's own,
// from the variable's definition), the record read of the other letters
// from the task's view (none here: tests/rt/task/view_record_read_test.cpp
// reads a real one), and the variable counts.
#include "rt/task/rt_expr_services.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "base/core/blob.h"
#include "expr/exp_field_view.h"
#include "expr/exp_services.h"
#include "rt/task/field_rt.h"
#include "rt/task/task_chain.h"
#include "props/field/fld_def.h"
#include "rt/task/task_services.h"
#include "support/exp_code_builder.h"
#include "support/exp_run.h"
#include "support/num_text.h"
#include "support/task_chain_builder.h"

namespace {

// A variable of another attribute of the same class (a date or time held
// as a number, a memo as a text, an object).
EXP_RIG_VAR as_attr(char attr, EXP_RIG_VAR v) {
  v.attr = attr;
  return v;
}
EXP_RIG_VAR object_var() {
  EXP_RIG_VAR v = EXP_RIG_VAR::null_of('O');
  v.is_null = 0;
  return v;
}

// What the field reads asked of the screens, and the value the null
// variables' definitions give (their null value) and the control writes.
struct UPCALLS {
  int controls = 0;
  FIELD_RT* control_field = nullptr;
  NUM_TYPE fill{};  // the numbers' null value and what the control writes into a number
};
UPCALLS* g_up = nullptr;

// A variable's null value in its definition, which the runtime gives a null
// variable's buffer: a number, or a text.
void null_value_set(FLD_DEF& d, const NUM_TYPE& number) {
  if (!d.null_value) d.null_value = prop_value_new();
  prop_value_set_logical(d.null_value, 0);
  d.null_value->kind = PROP_VALUE_NUMBER;
  d.null_value->value.number = number;
}
void null_value_set(FLD_DEF& d, const std::string& text) {
  if (!d.null_value) d.null_value = prop_value_new();
  prop_value_set_text(d.null_value, text.c_str());
}

// A variable's bytes as the reads may change them: its number, text,
// logical and object record.
std::string bytes_of(const EXP_RIG_VAR& v) {
  std::string s(reinterpret_cast<const char*>(v.number.b), NUM_SIZE);
  s += v.text;
  s += static_cast<char>(v.logical);
  s.append(reinterpret_cast<const char*>(&v.blob.capacity), sizeof v.blob.capacity);
  s.append(reinterpret_cast<const char*>(&v.blob.length), sizeof v.blob.length);
  return s;
}
void control_fill(GCTX*, TASK_DEF*, RT_TASK*, FIELD_RT* field) {
  ++g_up->controls;
  g_up->control_field = field;
  if (field->def->attribute == 'N') std::memcpy(field->value, g_up->fill.b, NUM_SIZE);
}

class FieldReads : public ::testing::Test, protected TASK_CHAIN_RIG {
 protected:
  FieldReads() {
    g_up = &up;
  }
  ~FieldReads() override {
    task_screens_services_set(previous_screen_);
    task_window_services_set(previous_window_);
    g_up = nullptr;
  }
  // The current task's numbers and texts given null values (up.fill, and
  // asterisks), and the control's refresh counted.
  void refreshes() {
    CHAIN_TASK* d = chain.of(tree.task_at(tree.depth() - 1));
    for (int32_t n = 1; n <= static_cast<int32_t>(d->vars.size()); ++n) {
      FLD_DEF& f = d->field_def(n);
      const char kind = exp_type_class(f.attribute);
      if (kind == 'N') null_value_set(f, up.fill);
      if (kind == 'A') null_value_set(f, std::string(64, '*'));
    }
    TASK_SCREENS_SERVICES screens = task_screens_services();
    screens.ctrl_value_get = control_fill;
    task_screens_services_set(screens);
  }
  CHAIN_TASK* task(int32_t fields) {
    ++calls_;
    chain.call(std::to_string(calls_), TASK_CALL{calls_, fields});
    return chain.of(tree.task_at(tree.depth() - 1));
  }
  // The values of six variables of the kinds a read tells apart: a number,
  // an alpha, a logical, a date, a memo and an object.
  struct SIX_KINDS {
    uint8_t yes = 1;
    NUM_TYPE date = num_int(730000);
    BLOB_TYPE blob;
    std::string memo = "memo text";
  };
  CHAIN_TASK* six_kinds(SIX_KINDS& k) {
    CHAIN_TASK* d = task(0);
    d->vars = {EXP_RIG_VAR::num(num_int(12)), EXP_RIG_VAR::alpha("alpha value "), EXP_RIG_VAR::logic(k.yes != 0),
               as_attr('D', EXP_RIG_VAR::num(k.date)), as_attr('M', EXP_RIG_VAR::alpha(k.memo)), object_var()};
    refreshes();
    return d;
  }
  RT_TASK* rt() { return tree.cur.rt; }
  TASK_DEF* def() { return tree.cur.task; }
  bool cell(int32_t n, EXP_CELL* c, EXP_VAR* v, char letter = 'N') {
    return expr_services().var_cell(ctx, def(), rt(), n, letter, 0, c, v);
  }
  bool read(int32_t n, EXP_VAR* v, char letter = 'N') {
    return expr_services().var_read(ctx, def(), rt(), n, letter, 0, v);
  }

  UPCALLS up;

 private:
  TASK_SCREENS_SERVICES previous_screen_ = task_screens_services();
  TASK_WINDOW_SERVICES previous_window_ = task_window_services();
  int32_t calls_ = 0;
};

bool same_num(const NUM_TYPE& a, const NUM_TYPE& b) { return std::memcmp(a.b, b.b, NUM_SIZE) == 0; }

// Each attribute read into a cell as its record read into a cell would be
// (exp_var_cell_fill of var_read's record), and the record as the field
// record holds it, without a call up.
TEST_F(FieldReads, EachAttributeIsReadStraightFromItsFieldRecord) {
  CHAIN_TASK* d = task(0);
  const std::string memo = "memo text";
  d->vars = {EXP_RIG_VAR::num(num_int(12)),           EXP_RIG_VAR::alpha("alpha value "),
             EXP_RIG_VAR::logic(true),                as_attr('D', EXP_RIG_VAR::num(num_int(730000))),
             as_attr('T', EXP_RIG_VAR::num(num_int(3600))), as_attr('M', EXP_RIG_VAR::alpha(memo))};
  struct CASE {
    int32_t n;
    char type;
  } cases[] = {{1, 'N'}, {2, 'A'}, {3, 'B'}, {4, 'N'}, {5, 'N'}, {6, 'A'}};
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.n);
    for (const uint8_t null : {0, 1}) {
      d->vars[static_cast<std::size_t>(c.n - 1)].is_null = null;
      EXP_CELL got{};
      EXP_VAR unused{};
      ASSERT_TRUE(cell(c.n, &got, &unused));
      EXP_VAR v{};
      ASSERT_TRUE(read(c.n, &v));
      EXP_CELL want{};
      ASSERT_TRUE(exp_var_cell_fill(want, v));
      EXPECT_EQ(got.type, c.type);
      EXPECT_EQ(got.type, want.type);
      EXPECT_EQ(got.is_null, null);
      EXPECT_EQ(got.is_null, want.is_null);
      if (c.type == 'A') {
        EXPECT_EQ(got.storage, CELL_BORROWED);
        EXPECT_EQ(got.length, want.length);
        EXPECT_EQ(got.data, want.data);
        EXPECT_EQ(got.data, rt()->fields[c.n].value);
      } else if (c.type == 'N') {
        EXPECT_TRUE(same_num(got.num(), want.num()));
        EXPECT_TRUE(same_num(got.num(), *static_cast<const NUM_TYPE*>(rt()->fields[c.n].value)));
      } else {
        // A null one reads the default the runtime gives its buffer: false.
        EXPECT_EQ(got.logical(), null ? 0 : 1);
        EXPECT_EQ(got.logical(), want.logical());
        EXPECT_EQ(got.logical(), *static_cast<const uint8_t*>(rt()->fields[c.n].value));
      }
      EXPECT_EQ(v.attr, d->field_def(c.n).attribute);
      EXPECT_EQ(v.value, rt()->fields[c.n].value);
      EXPECT_EQ(v.null_flag, rt()->fields[c.n].null_flag);
      EXPECT_EQ(v.field, rt()->fields[c.n].def);
      EXPECT_EQ(v.record, &rt()->fields[c.n]);
    }
    d->vars[static_cast<std::size_t>(c.n - 1)].is_null = 0;
  }
  EXP_VAR v{};
  ASSERT_TRUE(read(2, &v));
  EXPECT_EQ(v.length, 12);
  ASSERT_TRUE(read(6, &v));
  EXPECT_EQ(v.length, static_cast<int32_t>(memo.size()));
  ASSERT_TRUE(read(3, &v));
  EXPECT_EQ(v.length, 1);
  ASSERT_TRUE(read(4, &v));
  EXPECT_EQ(v.length, NUM_SIZE);
  EXPECT_EQ(v.record, &rt()->fields[4]);  // the field record's (the view's read gives none)
  // A value written in place is what the next read finds.
  d->vars[0].number = num_int(-5);
  EXP_CELL c{};
  ASSERT_TRUE(cell(1, &c, &v));
  EXPECT_TRUE(same_num(c.num(), num_int(-5)));
}

// The lean read, and the evaluator's own read from the level's field
// records, fill a cell exactly as var_cell does, for a number, alpha or
// logical variable that is not null and needs no refresh, whatever was
// changed in place (null flags, field styles, the definitions'
// attributes); for any other they answer no and leave the cell as it was,
// asking nothing.
TEST_F(FieldReads, ThePlainReadFillsTheCellAsTheFullReadDoes) {
  SIX_KINDS six;
  CHAIN_TASK* d = six_kinds(six);
  const auto plain = expr_services().var_cell_plain;
  ASSERT_NE(plain, nullptr);
  EXP_LEVEL_TASK level{};
  ASSERT_TRUE(expr_services().task_level(ctx, 0, &level));
  int form = 0;
  rt()->form = reinterpret_cast<DSP*>(&form);
  struct CASE {
    int32_t n;
    uint8_t null;
    int32_t style;
    int32_t item;
    bool plain;
    char attribute = 0;  // the definition's, changed in place; 0: as defined
  } cases[] = {{1, 0, 0, 0, true},  {2, 0, 0, 0, true},  {3, 0, 0, 0, true},  {4, 0, 0, 0, true},
               {5, 0, 0, 0, true},  {1, 1, 0, 0, false}, {2, 1, 0, 0, false}, {3, 1, 0, 0, false},
               {4, 1, 0, 0, false}, {1, 0, 2, 3, false}, {1, 0, 2, 0, false}, {2, 0, 1, 3, true},
               {6, 0, 0, 0, false}, {6, 1, 0, 0, false}, {0, 0, 0, 0, false}, {7, 0, 0, 0, false},
               {-1, 0, 0, 0, false}, {2, 0, 2, 0, false}, {1, 0, 0, 0, false, 'O'}, {1, 0, 0, 0, true, 'T'},
               {2, 0, 0, 0, true, 'M'}, {3, 0, 0, 0, true, 'A'}, {6, 0, 0, 0, true, 'B'}};
  for (const CASE& k : cases) {
    SCOPED_TRACE(::testing::Message() << k.n << " null " << int{k.null} << " style " << k.style << " attribute "
                                      << (k.attribute ? k.attribute : '-'));
    const bool inside = k.n >= 1 && k.n <= 6;
    const char was = inside ? d->field_def(k.n).attribute : 0;
    if (inside) {
      d->vars[static_cast<std::size_t>(k.n - 1)].is_null = k.null;
      d->field_def(k.n).field_style = k.style;
      rt()->fields[k.n].display_item = k.item;
      if (k.attribute) d->field_def(k.n).attribute = k.attribute;
    }
    up.controls = 0;
    const std::string kept = inside ? bytes_of(d->vars[static_cast<std::size_t>(k.n - 1)]) : std::string();
    EXP_CELL lean;
    std::memset(&lean, 0x5A, sizeof lean);
    const EXP_CELL before = lean;
    const bool done = plain(rt(), k.n, &lean);
    EXPECT_EQ(done, k.plain);
    if (inside) {
      const EXP_FIELD_VIEW& f = exp_field_view_at(level.views, level.view_stride, k.n);
      EXP_CELL seen;
      std::memset(&seen, 0x5A, sizeof seen);
      EXPECT_EQ(exp_field_plain_cell(f, seen), done);
      EXPECT_EQ(0, std::memcmp(&seen, &lean, sizeof seen));
      EXPECT_EQ(exp_field_plain_number(f), done && exp_type_class(d->field_def(k.n).attribute) == 'N');
    }
    // Neither the control nor the default was asked for.
    EXPECT_EQ(up.controls, 0);
    if (inside) {
      EXPECT_EQ(bytes_of(d->vars[static_cast<std::size_t>(k.n - 1)]), kept);
    }
    if (done) {
      EXP_CELL full;
      std::memset(&full, 0x5A, sizeof full);
      EXP_VAR v{};
      ASSERT_TRUE(cell(k.n, &full, &v));
      EXPECT_EQ(0, std::memcmp(&lean, &full, sizeof lean));
      EXPECT_EQ(lean.is_null, 0);
    } else {
      EXPECT_EQ(0, std::memcmp(&lean, &before, sizeof lean));
    }
    if (inside) {
      d->vars[static_cast<std::size_t>(k.n - 1)].is_null = 0;
      d->field_def(k.n).field_style = 0;
      rt()->fields[k.n].display_item = 0;
      d->field_def(k.n).attribute = was;
    }
  }
  // A value written in place is what the next read finds.
  d->vars[0].number = num_int(-5);
  EXP_CELL c{};
  ASSERT_TRUE(plain(rt(), 1, &c));
  EXPECT_TRUE(same_num(c.num(), num_int(-5)));
  // A task without field records, or no runtime task: not done here.
  rt_task_fields_set(*rt(), nullptr, 0);
  EXPECT_FALSE(plain(rt(), 1, &c));
  EXPECT_FALSE(plain(nullptr, 1, &c));
  rt()->form = nullptr;
}

// The level's answer gives the evaluator the instance's field records
// (base and stride) of the current task and of an outer level, the new
// ones after the records are built anew, and none without records.
TEST_F(FieldReads, TheLevelGivesTheEvaluatorTheFieldRecords) {
  task(2);
  RT_TASK* top_rt = rt();
  SIX_KINDS six;
  CHAIN_TASK* d = six_kinds(six);
  const EXPR_SERVICES& s = expr_services();
  EXP_LEVEL_TASK out{};
  ASSERT_TRUE(s.task_level(ctx, 0, &out));
  ASSERT_EQ(out.views, static_cast<const EXP_FIELD_VIEW*>(rt()->fields));
  EXPECT_EQ(out.view_stride, static_cast<int32_t>(sizeof(FIELD_RT)));
  ASSERT_EQ(out.count, 6);
  for (int32_t n = 1; n <= out.count; ++n)
    EXPECT_EQ(&exp_field_view_at(out.views, out.view_stride, n), static_cast<const EXP_FIELD_VIEW*>(&rt()->fields[n]));
  EXP_LEVEL_TASK outer{};
  ASSERT_TRUE(s.task_level(ctx, 1, &outer));
  EXPECT_EQ(outer.views, static_cast<const EXP_FIELD_VIEW*>(top_rt->fields));
  EXPECT_EQ(outer.count, 2);
  // Records built anew: the next lookup gives the new ones.
  d->vars[1] = EXP_RIG_VAR::logic(six.yes != 0);
  d->lay_out();
  ASSERT_TRUE(s.task_level(ctx, 0, &out));
  ASSERT_EQ(out.views, static_cast<const EXP_FIELD_VIEW*>(rt()->fields));
  EXP_CELL c{};
  ASSERT_TRUE(exp_field_plain_cell(exp_field_view_at(out.views, out.view_stride, 2), c));
  EXPECT_EQ(c.type, 'B');
  EXPECT_EQ(c.logical(), 1);
  // A runtime task without records: none given; the count is the
  // definition's.
  rt()->fields = nullptr;
  top_rt->fields = nullptr;
  ASSERT_TRUE(s.task_level(ctx, 0, &out));
  EXPECT_EQ(out.views, nullptr);
  ASSERT_TRUE(s.task_level(ctx, 1, &outer));
  EXPECT_EQ(outer.views, nullptr);
}

// Decoded runs over the runtime's records deliver what the walk delivers,
// with the same defaults given and controls asked, as variables become null, shown by a control of
// value kind 2, and change their attribute between runs. (An arithmetic
// operand that is not a number is left out: its body reads bytes no one
// wrote.)
TEST_F(FieldReads, DecodedRunsReadTheRecordsAsTheWalkDoes) {
  CHAIN_TASK* d = task(0);
  const NUM_TYPE time = num_dec("-3.5");
  d->values({num_dec("12.25"), num_int(-7), num_int(1234), num_int(56), num_int(0), num_int(0), num_int(0)},
            {"", "", "", "", "  hello world   ", "", ""});
  d->vars[5] = as_attr('M', EXP_RIG_VAR::alpha("  memo text  "));
  d->vars[6] = as_attr('D', EXP_RIG_VAR::num(num_int(730000)));
  d->lay_out();
  up.fill = num_int(9);
  refreshes();
  int form = 0;
  EXP_CTX walk{&context};
  walk.plain_only = true;
  const XCODE c = x_var(0, 1), dv = x_var(0, 2), a = x_var(0, 3), b = x_var(0, 4), text = x_var(0, 5);
  const std::vector<XCODE> codes = {
      x_call(EXP_OP_DIV, {x_call(EXP_OP_ADD, {x_call(EXP_OP_MUL, {c, x_dec("1.5")}), dv}), x_int(4)}),
      x_call(EXP_OP_SUB, {x_call(EXP_OP_MUL, {x_call(EXP_OP_ADD, {a, b}), x_int(3)}), x_call(EXP_OP_MOD, {a, x_int(7)})}),
      x_call(EXP_OP_MUL, {x_call(EXP_OP_ADD, {c, dv}), x_dec("0.5")}),
      x_call(EXP_OP_MUL, {c, x_call(EXP_OP_ADD, {dv, x_dec("1.5")})}),
      x_call(EXP_OP_OR, {x_call(EXP_OP_GT, {a, b}), x_call(EXP_OP_EQ, {a, b})}),
      x_call(EXP_OP_CONCAT, {x_call(EXP_OP_TRIM, {text}), x_call(EXP_OP_TRIM, {x_var(0, 6)})}),
      x_call(EXP_OP_ADD, {x_var(0, 7), x_int(1)}),
  };
  const auto compare = [&](const std::string& what) {
    for (std::size_t k = 0; k < codes.size(); ++k) {
      for (const char want : {'N', 'A', 'B'}) {
        SCOPED_TRACE(::testing::Message() << what << ", code " << k << ", want " << want);
        // The null variables' buffers marked before each run: the default
        // each run gives them shows in the buffers after it.
        const auto mark_nulls = [&] {
          for (std::size_t i = 0; i < d->vars.size(); ++i) {
            EXP_RIG_VAR& x = d->vars[i];
            if (!x.is_null) continue;
            x.number = num_int(-999);
            std::fill(x.text.begin(), x.text.end(), '#');
          }
        };
        const auto buffers = [&] {
          std::string all;
          for (std::size_t i = 0; i < d->vars.size(); ++i) all += bytes_of(d->vars[i]);
          return all;
        };
        up.controls = 0;
        mark_nulls();
        const EXP_RESULT w = exp_run(walk, codes[k], want);
        const UPCALLS walked = up;
        const std::string walked_buffers = buffers();
        up.controls = 0;
        mark_nulls();
        const EXP_RESULT f = exp_run(ctx, codes[k], want);
        EXPECT_EQ(w.type, f.type);
        EXPECT_EQ(w.is_null, f.is_null);
        EXPECT_EQ(w.null_count, f.null_count);
        EXPECT_EQ(w.text, f.text);
        EXPECT_EQ(0, std::memcmp(w.num.b, f.num.b, NUM_SIZE));
        EXPECT_EQ(w.logical, f.logical);
        EXPECT_EQ(walked_buffers, buffers());
        EXPECT_EQ(walked.controls, up.controls);
        EXPECT_EQ(walk.ref_level, ctx.ref_level);
        EXPECT_EQ(walk.ref_index, ctx.ref_index);
      }
    }
  };
  compare("plain");
  EXPECT_EQ(exp_run(ctx, codes[0], 'N').num.b[0], num_dec("2.84375").b[0]);
  d->vars[1].is_null = 1;  // D null: its default each time it is read
  compare("D null");
  d->vars[1].is_null = 0;
  d->field_def(1).field_style = 2;  // C shown by a control: refreshed each time
  rt()->fields[1].display_item = 1;
  rt()->form = reinterpret_cast<DSP*>(&form);
  compare("C of value kind 2");
  d->field_def(1).field_style = 0;
  rt()->form = nullptr;
  d->vars[1] = as_attr('T', EXP_RIG_VAR::num(time));  // D a time now: the records built anew
  d->lay_out();
  compare("D a time");
  d->field_def(1).attribute = 'T';  // definitions changed in place
  d->field_def(5).attribute = 'M';
  compare("C a time, the text a memo");
  d->field_def(5).field_style = 2;
  rt()->fields[5].display_item = 2;
  rt()->form = reinterpret_cast<DSP*>(&form);
  compare("the text of value kind 2");
  rt()->form = nullptr;
}

TEST_F(FieldReads, IndexesOutsideTheRecordsReadNothing) {
  task(3);
  for (const int32_t n : {0, -1, 4, 5, INT32_MIN, INT32_MAX}) {
    SCOPED_TRACE(n);
    EXP_CELL c{};
    EXP_VAR v{};
    EXPECT_FALSE(cell(n, &c, &v));
    EXPECT_EQ(c.type, 0);
    EXPECT_FALSE(read(n, &v));
    EXPECT_EQ(v.field, nullptr);
  }
}

// The record read of the data layer (any letter but N) and a task whose
// runtime record has no field records read the task's view, not the field
// records: a task without a view reads nothing there (the reads of a real
// view: tests/rt/task/view_record_read_test.cpp).
TEST_F(FieldReads, OtherLettersAndTasksWithoutRecordsReadTheView) {
  CHAIN_TASK* d = task(2);
  d->vars[1].number = num_int(77);
  EXP_CELL c{};
  EXP_VAR v{};
  EXPECT_FALSE(cell(2, &c, &v, 'R'));
  EXPECT_EQ(c.type, 0);
  EXPECT_FALSE(read(2, &v, 'O'));
  EXPECT_FALSE(read(2, &v, 'R'));
  // The record read gets a zeroed record.
  std::memset(&v, 0x5A, sizeof v);
  EXPECT_FALSE(cell(1, &c, &v, 'R'));
  EXPECT_EQ(v.field, nullptr);
  EXPECT_EQ(v.decimals, 0);

  // With its records, letter N reads them.
  ASSERT_TRUE(read(2, &v));
  EXPECT_EQ(v.record, &rt()->fields[2]);

  rt_task_fields_set(*rt(), nullptr, 0);
  EXPECT_FALSE(cell(2, &c, &v));
  EXPECT_EQ(c.type, 0);
  EXPECT_FALSE(read(2, &v));
}

// A null variable's buffer takes its definition's null value first (at
// each read); a variable that is not null is left alone.
TEST_F(FieldReads, ANullVariableIsGivenItsDefaultFirst) {
  CHAIN_TASK* d = task(0);
  d->values({num_int(9), num_int(0)}, {"", "abcd"});
  up.fill = num_int(31);
  refreshes();
  EXP_CELL c{};
  EXP_VAR v{};
  ASSERT_TRUE(cell(1, &c, &v));
  EXPECT_TRUE(same_num(c.num(), num_int(9)));
  EXPECT_TRUE(same_num(d->vars[0].number, num_int(9)));

  d->vars[0].is_null = 1;
  for (int read_no = 0; read_no < 2; ++read_no) {
    SCOPED_TRACE(read_no);
    d->vars[0].number = num_int(-1);  // what the read replaces
    c = EXP_CELL{};
    ASSERT_TRUE(cell(1, &c, &v));
    EXPECT_TRUE(same_num(d->vars[0].number, num_int(31)));  // variable 1's own buffer
    EXPECT_EQ(d->vars[1].text, "abcd");  // variable 2 not null: left alone
    EXPECT_EQ(c.is_null, 1);
    EXPECT_TRUE(same_num(c.num(), num_int(31)));
    EXPECT_EQ(d->vars[0].is_null, 1);  // the flag stays: the value is a null's default
  }

  // A text's null value, blank padded, fills its 4 bytes and no more.
  null_value_set(d->field_def(2), std::string("**"));
  d->vars[1].is_null = 1;
  ASSERT_TRUE(read(2, &v));
  EXPECT_EQ(v.is_null, 1);
  EXPECT_EQ(std::string(static_cast<const char*>(v.value), 4), "**  ");
  null_value_set(d->field_def(2), std::string(64, '*'));
  ASSERT_TRUE(read(2, &v));
  EXPECT_EQ(std::string(static_cast<const char*>(v.value), 4), "****");
}

// Only a variable of value kind 2 with a display item, in a task with a
// form, asks its control.
TEST_F(FieldReads, AVariableOfValueKindTwoOnTheScreenAsksItsControl) {
  CHAIN_TASK* d = task(1);
  d->vars[0].number = num_int(4);
  up.fill = num_int(44);
  refreshes();
  FIELD_RT& f = rt()->fields[1];
  FLD_DEF& def = d->field_def(1);
  int form = 0;
  struct CASE {
    int32_t style;
    int32_t item;
    bool screen;
    bool asked;
  } cases[] = {{2, 3, true, true},  {2, 0, true, false}, {2, 3, false, false},
               {1, 3, true, false}, {4, 3, true, false}, {0, 0, false, false}};
  for (const CASE& k : cases) {
    SCOPED_TRACE(::testing::Message() << k.style << " " << k.item << " " << k.screen);
    d->vars[0].number = num_int(4);
    def.field_style = k.style;
    f.display_item = k.item;
    rt()->form = k.screen ? reinterpret_cast<DSP*>(&form) : nullptr;
    for (const bool as_cell : {true, false}) {
      up.controls = 0;
      EXP_CELL c{};
      EXP_VAR v{};
      if (as_cell) {
        ASSERT_TRUE(cell(1, &c, &v));
      } else {
        ASSERT_TRUE(read(1, &v));
        ASSERT_TRUE(exp_var_cell_fill(c, v));
      }
      EXPECT_EQ(up.controls, k.asked ? 1 : 0);
      if (k.asked) {
        EXPECT_EQ(up.control_field, &f);
      }
      EXPECT_TRUE(same_num(c.num(), num_int(k.asked ? 44 : 4)));
      EXPECT_EQ(c.is_null, 0);
      if (!as_cell) {
        EXPECT_EQ(v.value_kind, static_cast<uint8_t>(k.style));
      }
    }
  }
  EXPECT_EQ(d->vars[0].is_null, 0);  // not null: no default given
  rt()->form = nullptr;
}

// An object variable fills the variable's record (the cell's type left 0);
// an object reference is never null and takes no default.
TEST_F(FieldReads, ObjectVariablesFillTheirRecord) {
  CHAIN_TASK* d = task(0);
  d->vars = {object_var(), object_var()};
  BLOB_TYPE& data = d->vars[0].blob;
  BLOB_TYPE& ref = d->vars[1].blob;
  ref.kind = BLOB_KIND_REF1;
  d->field_def(1).field_style = 4;
  d->field_def(2).field_style = 0;
  d->vars[0].is_null = 1;
  d->vars[1].is_null = 1;
  refreshes();
  struct CASE {
    int32_t n;
    char attr;
    void* value;
    uint8_t null;
    int defaults;
  } cases[] = {{1, 'O', &data, 1, 1}, {2, 'O', &ref, 0, 0}};
  for (const CASE& k : cases) {
    SCOPED_TRACE(k.n);
    // The default of an object clears the start of its record (its
    // capacity and length).
    BLOB_TYPE& b = *static_cast<BLOB_TYPE*>(k.value);
    b.length = 7;
    EXP_CELL c{};
    EXP_VAR v{};
    ASSERT_TRUE(cell(k.n, &c, &v));
    EXPECT_EQ(c.type, 0);
    EXPECT_EQ(v.attr, k.attr);
    EXPECT_EQ(v.value, k.value);
    EXPECT_EQ(v.length, EXP_BLOB_LEN);
    EXPECT_EQ(v.is_null, k.null);
    EXPECT_EQ(v.rich_edit, 0);  // no control shows it
    EXPECT_EQ(v.field_style, k.n == 1 ? 4 : 0);
    EXPECT_EQ(v.value_kind, k.n == 1 ? 4 : 0);
    EXPECT_EQ(b.length, k.defaults ? 0u : 7u);
    b.length = 0;
    EXP_VAR r{};
    ASSERT_TRUE(read(k.n, &r));
    EXPECT_EQ(r.attr, v.attr);
    EXPECT_EQ(r.value, v.value);
    EXPECT_EQ(r.is_null, v.is_null);
    EXPECT_EQ(r.length, v.length);
    EXPECT_EQ(r.record, v.record);
    EXPECT_EQ(r.record, &rt()->fields[k.n]);  // the field record's (the view's read gives none)
  }
}

// A rich edit control is asked of only for an object shown on the task's
// form; its answer is the record's rich_edit.
TEST_F(FieldReads, AnObjectsControlSaysWhetherItIsARichEdit) {
  CHAIN_TASK* d = task(0);
  d->vars = {object_var(), EXP_RIG_VAR::num(num_int(0))};
  static int asked;
  static bool answer;
  asked = 0;
  TASK_WINDOW_SERVICES s = task_window_services();
  s.ctrl_is_rich_edit = [](GCTX*, TASK_DEF*, RT_TASK*, const FIELD_RT*) {
    ++asked;
    return answer;
  };
  task_window_services_set(s);
  int form = 0;
  struct CASE {
    int32_t n;
    int32_t item;
    bool screen;
    bool answer;
    int asked;
    uint8_t rich;
  } cases[] = {{1, 2, true, true, 1, 1},   {1, 2, true, false, 1, 0}, {1, 0, true, true, 0, 0},
               {1, 2, false, true, 0, 0},  {2, 2, true, true, 0, 0}};
  for (const CASE& k : cases) {
    SCOPED_TRACE(::testing::Message() << k.n << " " << k.item << " " << k.screen << " " << k.answer);
    asked = 0;
    answer = k.answer;
    rt()->fields[k.n].display_item = k.item;
    rt()->form = k.screen ? reinterpret_cast<DSP*>(&form) : nullptr;
    EXP_VAR v{};
    ASSERT_TRUE(read(k.n, &v));
    EXPECT_EQ(v.rich_edit, k.rich);
    EXPECT_EQ(asked, k.asked);
  }
  rt()->form = nullptr;
}

// The evaluator sees a null variable with its default value, and the
// null it makes counted.
TEST_F(FieldReads, TheEvaluatorReadsNullsFromTheRecords) {
  CHAIN_TASK* d = task(2);
  d->vars[0].number = num_int(40);
  d->vars[1].number = num_int(2);
  const int32_t sum = d->add_expr(x_call(EXP_OP_ADD, {x_var(0, 1), x_var(0, 2)}));
  const auto eval = [&](int32_t* is_null, int32_t* nulls) {
    NUM_TYPE out{};
    void* buffer = &out;
    int32_t length = NUM_SIZE;
    EXPECT_EQ(ctx.eval_expr(sum, -1, &length, &buffer, 'N', is_null, 'N', nulls), 'N');
    return exp_cell_int(EXP_CELL{'N', CELL_PLAIN, 0, nullptr, 0, {.num = out}});
  };
  int32_t is_null = -1, nulls = -1;
  EXPECT_EQ(eval(&is_null, &nulls), 42);
  EXPECT_EQ(is_null, 0);
  EXPECT_EQ(nulls, 0);
  d->vars[1].is_null = 1;
  eval(&is_null, &nulls);
  EXPECT_EQ(is_null, 1);
  EXPECT_EQ(nulls, 1);
  up.fill = num_int(5);
  refreshes();
  d->vars[1].number = num_int(-1);
  EXPECT_EQ(eval(&is_null, &nulls), 45);
  EXPECT_EQ(is_null, 1);
  EXPECT_EQ(nulls, 1);
  EXPECT_TRUE(same_num(d->vars[1].number, num_int(5)));  // given its null value once read
}

// A task's variable count and the flat numbers follow its field records
// where it has them, else its definition.
TEST_F(FieldReads, CountsComeFromTheFieldRecords) {
  CHAIN_TASK* top = task(3);
  RT_TASK* top_rt = rt();
  CHAIN_TASK* inner = task(2);
  RT_TASK* inner_rt = rt();
  // The definitions answer other counts than the records.
  top->field_ids(std::vector<int32_t>(7, 1));
  inner->field_ids(std::vector<int32_t>(9, 1));
  const EXPR_SERVICES& s = expr_services();
  EXPECT_EQ(s.task_var_count(ctx, &inner->def), 2);
  EXPECT_EQ(s.task_var_count(ctx, &top->def), 3);
  TASK_DEF* t = nullptr;
  RT_TASK* r = nullptr;
  int32_t pos = 0;
  task_list_locate_field(ctx, &t, &r, &pos, 4, 1);
  EXPECT_EQ(t, &inner->def);
  EXPECT_EQ(pos, 1);
  int32_t flat = 0;
  task_chain_pos_of(ctx, &flat, 0, 2, 1);
  EXPECT_EQ(flat, 5);
  // Without records: the definitions' counts.
  rt_task_fields_set(*inner_rt, nullptr, 0);
  rt_task_fields_set(*top_rt, nullptr, 0);
  EXPECT_EQ(s.task_var_count(ctx, &inner->def), 9);
  EXPECT_EQ(s.task_var_count(ctx, &top->def), 7);
  task_list_locate_field(ctx, &t, &r, &pos, 4, 1);
  EXPECT_EQ(t, &top->def);
  EXPECT_EQ(pos, 4);
  task_chain_pos_of(ctx, &flat, 0, 2, 1);
  EXPECT_EQ(flat, 9);
  // A task on no level: its definition's.
  CHAIN_TASK* other = chain.task("other", false, 4);
  EXPECT_EQ(s.task_var_count(ctx, &other->def), 4);
  EXPECT_EQ(s.task_var_count(ctx, nullptr), 0);
}


// ---- the current task's level kept across decoded runs ----------------------

// The value a variable read delivers; MISSING for a null one.
constexpr int32_t MISSING = INT32_MIN;

// The rig over the runtime's own lookup, and the reads of variables 1 to 4
// of level 0, each its own code (decoded on its first run and found again
// by its address), beside the same reads walked in a second context. A
// decoded run that starts with the context's level kept (EXP_CTX::level_kept)
// takes it and asks the runtime nothing; one that asks keeps the answer when
// it comes with the level epoch.
struct KEPT_RIG : TASK_CHAIN_RIG {
  KEPT_RIG() {
    walk.plain_only = true;
    for (uint16_t n = 1; n <= 4; ++n) codes.push_back(x_var(0, n));
  }
  static int32_t run(EXP_CTX& c, const XCODE& code) {
    NUM_TYPE out{};
    void* buffer = &out;
    int32_t length = NUM_SIZE;
    int32_t is_null = -1;
    c.exec(code.data(), -1, &length, &buffer, 'N', &is_null, 'N', code.size(), 0, nullptr);
    return is_null ? MISSING : exp_cell_int(EXP_CELL{'N', CELL_PLAIN, 0, nullptr, 0, {.num = out}});
  }
  // Variables 1 to 4 read by decoded runs, each checked against the walk.
  std::vector<int32_t> reads() {
    std::vector<int32_t> got;
    for (const XCODE& code : codes) {
      got.push_back(run(ctx, code));
      EXPECT_EQ(got.back(), run(walk, code)) << "variable " << got.size();
    }
    return got;
  }
  // The evaluator keeps the current task's level of its owner's tree for
  // the next runs (at the level epoch as it is now).
  bool kept() const {
    const TASK_TREE& t = ctx.owner->tree;
    return ctx.level_kept() && ctx.kept_level.task == t.cur.task && ctx.kept_level.rt == t.cur.rt;
  }
  // A task with these values (its field count theirs).
  CHAIN_TASK* task(const std::string& name, std::vector<int32_t> values) {
    chain.call(name, TASK_CALL{++ids, static_cast<int32_t>(values.size())});
    CHAIN_TASK* d = chain.of(tree.cur.task);
    std::vector<NUM_TYPE> numbers;
    for (const int32_t v : values) numbers.push_back(num_int(v));
    d->values(numbers);
    return d;
  }
  // Another context, whose tree holds the chain's levels too (the
  // chain's nodes, under links of its own).
  void other_holds_chain() {
    other.tree.clear();
    for (int32_t i = 0; i < tree.depth(); ++i) {
      TASK_LINK* l = other.tree.append_node(tree.node_at(i), false);
      other.tree.levels_rebuild(l);
    }
    task_tree_select_top(other.tree);
  }
  ~KEPT_RIG() { other.tree.clear(); }
  EXP_CTX walk{&context};
  std::vector<XCODE> codes;
  int32_t ids = 0;
  GCTX other{2.0};
};

using INTS = std::vector<int32_t>;

// Runs that follow one another with nothing changed between them ask for
// the level once: it stays kept at the same epoch; tree moves that leave
// the current task as it is and values written in place change nothing
// kept.
TEST(KeptLevel, RunsWithNothingChangedAskOnce) {
  KEPT_RIG k;
  k.task("top", {11, 12, 13});
  CHAIN_TASK* inner = k.task("inner", {21, 22});
  EXPECT_EQ(k.reads(), (INTS{21, 22, MISSING, MISSING}));
  EXPECT_TRUE(k.kept());
  const uint64_t epoch = exp_level_epoch();
  EXPECT_EQ(k.reads(), (INTS{21, 22, MISSING, MISSING}));
  EXPECT_TRUE(k.kept());
  EXPECT_EQ(exp_level_epoch(), epoch);
  inner->vars[0].number = num_int(-7);
  inner->vars[1].is_null = 1;
  k.tree.levels_rebuild(k.tree.current());
  task_tree_select_top(k.tree);
  k.tree.goto_level(1);
  k.tree.path_back();
  EXPECT_EQ(k.reads(), (INTS{-7, MISSING, MISSING, MISSING}));
  EXPECT_TRUE(k.kept());
  EXPECT_EQ(exp_level_epoch(), epoch);
  // A task without field records: its count is the definition's, which the
  // epoch does not follow: the runtime answers without the epoch and the
  // level is asked at every run, kept by none; its variables are read from
  // its view, which it has none of.
  rt_task_fields_set(*k.tree.cur.rt, nullptr, 0);
  inner->vars[1].is_null = 0;
  EXPECT_EQ(k.reads(), (INTS{MISSING, MISSING, MISSING, MISSING}));
  EXPECT_FALSE(k.ctx.level_kept());
  EXPECT_EQ(k.reads(), (INTS{MISSING, MISSING, MISSING, MISSING}));
  EXPECT_FALSE(k.ctx.level_kept());
  // A task opened with records: kept again.
  k.chain.call("third", TASK_CALL{9, 2});
  EXPECT_EQ(k.reads(), (INTS{0, 0, MISSING, MISSING}));
  EXPECT_TRUE(k.kept());
}

// A level kept for one owner does not stand for another, whatever the
// epoch: the runs of the other owner read its tree's current task, and an
// answer the runtime gives there without the epoch (a task without field
// records) is kept by none.
TEST(KeptLevel, ALevelKeptForOneOwnerIsNotTakenForAnother) {
  KEPT_RIG k;
  k.task("top", {11, 12, 13});
  k.task("inner", {21, 22});
  EXPECT_EQ(k.reads(), (INTS{21, 22, MISSING, MISSING}));
  EXPECT_TRUE(k.kept());
  // The other context holds the chain with its caller current.
  k.other_holds_chain();
  task_tree_select_level(k.other.tree, 1);
  k.ctx.owner = k.walk.owner = &k.other;
  EXPECT_FALSE(k.ctx.level_kept());
  EXPECT_EQ(k.reads(), (INTS{11, 12, 13, MISSING}));
  EXPECT_TRUE(k.kept());
  EXPECT_EQ(k.ctx.kept_owner, &k.other);
  // Back to the first owner: its tree's current task, asked again.
  k.ctx.owner = k.walk.owner = &k.context;
  EXPECT_FALSE(k.ctx.level_kept());
  EXPECT_EQ(k.reads(), (INTS{21, 22, MISSING, MISSING}));
  EXPECT_TRUE(k.kept());
  // The other owner's current task without records: asked at every run.
  k.ctx.owner = k.walk.owner = &k.other;
  rt_task_fields_set(*k.other.tree.cur.rt, nullptr, 0);
  EXPECT_EQ(k.reads(), (INTS{MISSING, MISSING, MISSING, MISSING}));
  EXPECT_FALSE(k.ctx.level_kept());
  k.ctx.owner = k.walk.owner = &k.context;
}

// A long run of random tree moves, task opens and closes, record builds
// and releases and owner switches, each followed by the decoded reads
// checked against the walk (which keeps nothing across runs).
TEST(KeptLevel, RandomChangesReadAsTheWalkReads) {
  KEPT_RIG k;
  std::mt19937 random(16);
  const auto pick = [&](int32_t n) { return static_cast<int32_t>(random() % static_cast<uint32_t>(n)); };
  const auto values = [&](int32_t n) {
    std::vector<NUM_TYPE> v;
    for (int32_t i = 0; i < n; ++i) v.push_back(num_int(pick(1000)));
    return v;
  };
  k.task("top", {1, 2, 3});
  k.other_holds_chain();
  GCTX* owners[2] = {&k.context, &k.other};
  // The runs the kept level served (asking nothing): the four of a step
  // that starts with it kept, else the three after a first run that asked
  // and kept its answer (nothing changes between them).
  int64_t runs = 0, served = 0;
  for (int step = 0; step < 400; ++step) {
    const int32_t depth = k.tree.depth();
    CHAIN_TASK* cur = k.tree.cur.task ? k.chain.of(k.tree.cur.task) : nullptr;
    const int op = pick(9);
    SCOPED_TRACE(::testing::Message() << "step " << step << ", change " << op);
    switch (op) {
      case 0:
        if (depth > 0) task_tree_select_level(k.tree, 1 + pick(depth));
        break;
      case 1:
        if (depth < 5) k.chain.call("opened", TASK_CALL{100 + step, 1 + pick(4)});
        break;
      case 2:
        if (depth > 1) {
          k.tree.pop(false);
          task_tree_select_parent(k.tree);
        }
        break;
      case 3:
        if (cur) cur->values(values(1 + pick(4)));
        break;
      case 4:
        if (k.tree.cur.rt) rt_task_fields_set(*k.tree.cur.rt, nullptr, 0);
        break;
      case 5:
        if (cur && cur->vars.size() > 0) cur->vars[0].number = num_int(pick(1000));
        break;
      case 6:
        if (depth > 0 && k.tree.cur.rt) {
          const RT_TASK* from = k.tree.rt_task_at(pick(depth));
          if (from) rt_task_fields_set(*k.tree.cur.rt, from->fields, from->field_count);
        }
        break;
      case 7:
        k.ctx.owner = k.walk.owner = owners[pick(2)];
        break;
      default:
        task_tree_select_top(k.tree);
        break;
    }
    const bool before = k.ctx.level_kept();
    k.reads();
    runs += 4;
    served += before ? 4 : k.ctx.level_kept() ? 3 : 0;
  }
  // Kept levels served runs (not those of a task without records).
  EXPECT_GT(served, runs / 4);
}

// Every change that can alter the current task's level, made between two
// runs of the same decoded forms: the second runs read what the walk
// reads, and ask for the level again.
enum KEEP { KEEP_NEW, KEEP_HELD, KEEP_NONE };

TEST(KeptLevel, EachChangeOfTheCurrentLevelIsSeenByTheNextRun) {
  struct CASE {
    const char* what;
    std::function<void(KEPT_RIG&)> prepare;  // before the first runs
    std::function<void(KEPT_RIG&)> change;   // between the runs
    INTS after;
    // What the second runs do: ask once and keep the answer (the epoch has
    // moved on); ask nothing, the level kept at the same epoch, when what
    // it answers stays as it was; ask at every run, keeping nothing, when
    // the answer is not to be kept.
    KEEP keep = KEEP_NEW;
  };
  const auto no_prepare = [](KEPT_RIG&) {};
  const auto top_rt = [](KEPT_RIG& k) { return k.chain.rt_of("top"); };
  const auto inner_rt = [](KEPT_RIG& k) { return k.chain.rt_of("inner"); };
  const auto inner_def = [](KEPT_RIG& k) { return k.chain.of(k.tree.task_at(1)); };
  // A runtime task opened on top's definition (its records, three fields).
  static RT_TASK* spare = nullptr;
  const auto make_spare = [](KEPT_RIG& k) {
    spare = k.chain.new_rt(50);
    const RT_TASK* top = k.chain.rt_of("top");
    rt_task_fields_set(*spare, top->fields, top->field_count);
  };
  const CASE cases[] = {
      {"the caller selected", no_prepare, [](KEPT_RIG& k) { task_tree_select_level(k.tree, 1); },
       {11, 12, 13, MISSING}},
      {"the level selected again", no_prepare,
       [](KEPT_RIG& k) {
         task_tree_select_level(k.tree, 1);
         task_tree_select_level(k.tree, 2);
       },
       {21, 22, MISSING, MISSING}},
      {"a task opened", no_prepare, [](KEPT_RIG& k) { k.chain.call("third", TASK_CALL{9, 4}); }, {0, 0, 0, 0}},
      {"the task closed, its caller selected", no_prepare,
       [](KEPT_RIG& k) {
         k.tree.pop(false);
         task_tree_select_parent(k.tree);
       },
       {11, 12, 13, MISSING}},
      // The current-task block stays until a level is selected.
      {"the task closed, nothing selected", no_prepare, [](KEPT_RIG& k) { k.tree.pop(false); },
       {21, 22, MISSING, MISSING}, KEEP_HELD},
      {"the records built anew, more of them", no_prepare, [&](KEPT_RIG& k) { inner_def(k)->fields(4); },
       {0, 0, 0, 0}},
      {"the records built anew, other values", no_prepare,
       [&](KEPT_RIG& k) { inner_def(k)->values({num_int(51), num_int(52), num_int(53)}); }, {51, 52, 53, MISSING}},
      {"the records released", [&](KEPT_RIG& k) { inner_def(k)->field_ids({1001}); },
       // The definition's one variable read from the task's view, which it
       // has none of.
       [&](KEPT_RIG& k) { rt_task_fields_set(*inner_rt(k), nullptr, 0); }, {MISSING, MISSING, MISSING, MISSING},
       KEEP_NONE},
      {"the records of another instance taken", no_prepare,
       [&](KEPT_RIG& k) {
         RT_TASK* r = top_rt(k);
         rt_task_fields_set(*inner_rt(k), r->fields, r->field_count);
       },
       {11, 12, 13, MISSING}},
      {"another runtime task for the level, not selected", make_spare,
       [](KEPT_RIG& k) { k.tree.rt_task_set(2, spare); }, {21, 22, MISSING, MISSING}, KEEP_HELD},
      {"another runtime task for the level", make_spare,
       [](KEPT_RIG& k) {
         k.tree.rt_task_set(2, spare);
         task_tree_select_top(k.tree);
       },
       {11, 12, 13, MISSING}},
      {"the runtime task copied into", make_spare, [&](KEPT_RIG& k) { *inner_rt(k) = *spare; },
       {11, 12, 13, MISSING}},
      {"the runtime task released and another made in its place", make_spare,
       [&](KEPT_RIG& k) {
         RT_TASK* r = inner_rt(k);
         r->~RT_TASK();
         new (r) RT_TASK(*spare);
       },
       {11, 12, 13, MISSING}},
      {"a runtime task made over another", make_spare, [&](KEPT_RIG& k) { new (inner_rt(k)) RT_TASK(*spare); },
       {11, 12, 13, MISSING}},
      {"the tree released and another made in its place", no_prepare,
       [](KEPT_RIG& k) {
         k.tree.~TASK_TREE();
         new (&k.tree) TASK_TREE(&k.context);
       },
       {MISSING, MISSING, MISSING, MISSING}, KEEP_NONE},
      {"the evaluator's services installed anew", no_prepare,
       [](KEPT_RIG&) { expr_services_set(expr_services()); }, {21, 22, MISSING, MISSING}},
      {"the context's owner changed", no_prepare,
       [](KEPT_RIG& k) {
         k.other_holds_chain();
         k.ctx.owner = &k.other;
       },
       {21, 22, MISSING, MISSING}},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    KEPT_RIG k;
    k.task("top", {11, 12, 13});
    k.task("inner", {21, 22});
    c.prepare(k);
    EXPECT_EQ(k.reads(), (INTS{21, 22, MISSING, MISSING}));
    EXPECT_EQ(k.reads(), (INTS{21, 22, MISSING, MISSING}));
    EXPECT_TRUE(k.kept());
    const uint64_t epoch = exp_level_epoch();
    c.change(k);
    EXPECT_EQ(k.reads(), c.after);
    switch (c.keep) {
      case KEEP_NEW:
        EXPECT_NE(exp_level_epoch(), epoch);
        EXPECT_TRUE(k.kept());
        break;
      case KEEP_HELD:
        EXPECT_EQ(exp_level_epoch(), epoch);
        EXPECT_TRUE(k.ctx.level_kept());
        break;
      case KEEP_NONE:
        EXPECT_FALSE(k.ctx.level_kept());
        break;
    }
  }
}

}  // namespace
