// The criteria services the runtime installs: the data layer's comparison
// of two values of a task field, by the field's attribute.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "base/value/num.h"
#include "props/field/fld_def.h"
#include "rt/run/rt.h"
#include "rt/task/task_crit.h"
#include "rt/task/task_forms.h"
#include "rt/task_crit_install.h"
#include "support/task_inst_rig.h"

namespace {

// Folds a comparison result to -1, 0 or 1, so the cases pin its direction and not its magnitude.
int sign(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

TEST(TaskCritInstall, ValuesCompareByTheFieldsAttribute) {
  TASK_INST_RIG rig;
  FLD_DEF alpha{}, number{}, logical{};
  alpha.attribute = 'A';
  alpha.length = 3;
  number.attribute = 'N';
  number.length = 4;
  logical.attribute = 'B';
  logical.length = 1;
  TASK_SPEC spec;
  // The column is taken from the size before the push, so the three fields get columns 1, 2 and 3,
  // while the cases name them by index 0, 1 and 2. The spec holds pointers to the local
  // definitions, which therefore have to outlive it.
  for (FLD_DEF* d : {&alpha, &number, &logical}) {
    TASK_SPEC_FIELD f;
    f.def = d;
    f.kind = 'V';
    f.column = static_cast<int32_t>(spec.fields.size()) + 1;
    spec.fields.push_back(f);
  }
  RT_TASK* rt = rig.push();
  ASSERT_EQ(task_open(nullptr, rig.tree, rt, spec, nullptr, 0, 0, -1, 0), 1);
  // Yields all the bytes of the number's storage, whatever length the field declares.
  auto num = [](int32_t v) {
    NUM_TYPE n;
    num_from_int(n, v);
    return std::vector<uint8_t>(n.b, n.b + sizeof n.b);
  };
  struct CASE {
    int32_t field;
    std::vector<uint8_t> a, b;
    int want;
  };
  // In the second row the first byte decides: 'B' is above 'A' although the blanks after it are
  // below 'Z'. The row with -7 and 2 needs the sign of the number respected.
  const CASE cases[] = {
      {0, {'A', 'B', 'C'}, {'A', 'B', 'D'}, -1},
      {0, {'B', ' ', ' '}, {'A', 'Z', 'Z'}, 1},
      {0, {'A', 'B', 'C'}, {'A', 'B', 'C'}, 0},
      {1, num(5), num(3), 1},
      {1, num(-7), num(2), -1},
      {1, num(12), num(12), 0},
      {2, {1}, {0}, 1},
  };
  for (const CASE& k : cases) {
    SCOPED_TRACE(k.field);
    EXPECT_EQ(sign(crit_value_compare(nullptr, rt, k.field, k.a.data(), k.b.data())), k.want);
  }
}

TEST(TaskCritInstall, WithoutAContextNothingIsEvaluatedOrCalled) {
  // The block starts nonzero so that the check of its first byte can show a write by the failed
  // evaluation.
  uint8_t block[4] = {1, 2, 3, 4}, null = 9, off = 9;
  EXPECT_FALSE(crit_eval_into(nullptr, 1, nullptr, block, 4, &null, &off));
  std::string text;
  EXPECT_FALSE(crit_expr_text(nullptr, 1, &text));
  EXPECT_EQ(rerun_task_call(nullptr, nullptr, nullptr, 3, 6, 0), 0);
  EXPECT_EQ(block[0], 1);
  // The subform start's call fails without a context; no number names a program.
  EXPECT_EQ(subform_task_call(nullptr, COMP_REF{5, COMP_OWN}, true, nullptr), TASK_CALL_FAILED);
  EXPECT_EQ(subform_program_ref(nullptr, 5).obj, 0);
}

TEST(TaskCritInstall, TheInstallKeepsEntriesAnotherLayerSet) {
  TASK_CRIT_SERVICES own;
  // Ignores its arguments, so it can be called with nulls, and 42 shows that this entry answered.
  own.value_compare = [](GCTX*, RT_TASK*, int32_t, const uint8_t*, const uint8_t*) { return 42; };
  // Setting hands back the previous table, which is put back below so that later tests find it
  // unchanged.
  const TASK_CRIT_SERVICES before = task_crit_services_set(own);
  task_crit_install();
  EXPECT_EQ(task_crit_services().value_compare(nullptr, nullptr, 0, nullptr, nullptr), 42);
  // Entries left unset in the table are the ones the install fills.
  EXPECT_EQ(task_crit_services().eval_into, &crit_eval_into);
  EXPECT_EQ(task_crit_services().expr_text, &crit_expr_text);
  task_crit_services_set(before);
  // The subform start's entries, kept where another layer set one.
  TASK_SUBFORM_SERVICES sub;
  sub.program_ref = [](GCTX*, int32_t n) { return COMP_REF{n * 2, COMP_OWN}; };
  const TASK_SUBFORM_SERVICES sub_before = task_subform_services_set(sub);
  task_crit_install();
  // One call restores the earlier table and returns the installed one, so the checks below read a
  // copy.
  const TASK_SUBFORM_SERVICES now = task_subform_services_set(sub_before);
  EXPECT_EQ(now.program_ref(nullptr, 4).obj, 8);
  EXPECT_EQ(now.task_call, &subform_task_call);
}

}  // namespace
