// Tasks made by the application builder, read back through the task image
// reader and run by the operation engine over a real context: an If/Else
// chain choosing between two updates of a parent's column, and an evaluate
// into an own column.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "app_builder/app_build.h"
#include "app_builder/app_expr.h"
#include "app_builder/app_json.h"
#include "repository/task/task_image.h"
#include "rt/ops/ops_rig.h"

namespace {

// Root: Total (A). Line: Qty (B), Big (C). Line's record suffix:
// if Qty > 5 then Total := Qty * 2 else Total := Qty + 100; Big := Qty > 5.
const char* const kDesc = R"({"name": "Flow", "database": "D", "files": [],
  "programs": [{"id": 1, "name": "P", "kind": "B", "task": {
    "id": 1, "name": "Root",
    "columns": [{"name": "Total", "attribute": "N", "whole": 9}],
    "tasks": [{
      "id": 2, "name": "Line",
      "expressions": ["B>5", "B*2", "B+100", "B>5"],
      "columns": [{"name": "Qty", "attribute": "N", "whole": 9}, {"name": "Big", "attribute": "B"}],
      "handlers": [{"when": "record_suffix", "operations": [
        {"op": "block", "expr": 1},
        {"op": "update", "column": "Total", "expr": 2},
        {"op": "else"},
        {"op": "update", "column": "Total", "expr": 3},
        {"op": "end_block"},
        {"op": "evaluate", "expr": 4, "column": "Big"}]}]
    }]
  }}]})";

class BuiltTaskRun : public ::testing::Test {
 protected:
  void SetUp() override {
    APP_DESC d;
    ASSERT_EQ(app_desc_parse(kDesc, "flow.json", d), "");
    ASSERT_EQ(app_compile_exprs(d), "");
    ASSERT_EQ(app_fill(d, built_), "");
  }
  // Task id's definition as the image reader gives it.
  TASK_DEF* load(int32_t task_id) {
    for (const SECTION_TASK& t : built_.tasks) {
      if (t.task_id != task_id) continue;
      TASK_DEF* def = task_def_new();
      def->rec = new TASK_REC();
      bytes::put_le32(def->rec->image + TASK_REC::TASK_ID_AT, static_cast<uint32_t>(task_id));
      DSP_SET forms;
      if (task_image_read(def, &forms, t.record.data(), t.record.size(), 0) == TASK_IMG_OK) return def;
      task_def_delete(def);
    }
    return nullptr;
  }
  APP_BUILT built_;
  OPS_RIG rig;
};

TEST_F(BuiltTaskRun, TheOperationsRecordsAreOfTheEngineKindsAndTables) {
  TASK_DEF* line = load(2);
  ASSERT_NE(line, nullptr);
  const uint8_t kinds[] = {OP_BLOCK, OP_UPDATE, OP_BLOCK, OP_UPDATE, OP_BLOCK_END, OP_EVALUATE};
  ASSERT_EQ(op_count(line), 6);
  for (int32_t i = 1; i <= 6; ++i) {
    OP_DEF op;
    ASSERT_TRUE(op_def_at(line, i, &op));
    EXPECT_EQ(op.kind, kinds[i - 1]) << "operation " << i;
    if (op.kind != OP_BLOCK_END) {
      EXPECT_NE(line->entry(op_detail_table(op.kind), op.detail - 1), nullptr) << i;
    }
  }
  BLOCK_DEF b;
  ASSERT_TRUE(block_def_at(line, 1, &b));
  EXPECT_EQ(b.letter, 'I');
  EXPECT_EQ(b.seg_end, 3);
  EXPECT_EQ(b.chain_end, 5);
  ASSERT_TRUE(block_def_at(line, 2, &b));
  EXPECT_EQ(b.letter, 'E');
  EXPECT_EQ(b.seg_end, 5);
  EXPECT_EQ(b.chain_end, 5);
  OP_DEF end;
  ASSERT_TRUE(op_def_at(line, 5, &end));
  EXPECT_EQ(end.detail, 1);  // the chain's If
  const uint8_t* ev = line->entry(TT_OP_EVALUATES, 0);
  EXPECT_EQ(ent_word(ev, 0), 4);
  EXPECT_EQ(ent_word(ev, 4), 0);
  EXPECT_EQ(ent_word(ev, 8), 2);
  task_def_delete(line);
}

TEST_F(BuiltTaskRun, IfElseUpdatesTheParentAndEvaluateStoresTheResult) {
  struct CASE {
    int32_t qty;
    int32_t total;
    uint8_t big;
    bool unit;  // through the unit runner's record suffix, else the handler's range
  };
  const CASE cases[] = {{7, 14, 1, false}, {3, 103, 0, false}, {6, 12, 1, true}, {5, 105, 0, true}};
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.qty);
    TASK_DEF* root_def = load(1);
    TASK_DEF* line_def = load(2);
    ASSERT_NE(root_def, nullptr);
    ASSERT_NE(line_def, nullptr);
    RIG_TASK& root = rig.open('B', {{'N', 0, "", 1}}, root_def);
    RIG_TASK& line = rig.open('B', {{'N', 0, "", c.qty}, {'B'}}, line_def);
    line.values[1][0] = 7;
    line.nulls[1] = 1;
    ASSERT_EQ(line.def->count(TT_HANDLERS), 1);
    const uint8_t* h = line.def->entry(TT_HANDLERS, 0);
    if (c.unit) {
      line.st().slots[4] = 0;
      EXPECT_EQ(unit_run(rig.rt, 'R', 'S', 'u', -1, nullptr, 1), UNIT_DONE);
    } else {
      const int32_t first = ent_word(h, HD_OP_FIRST_AT);
      ops_run(rig.rt, first, first + ent_word(h, HD_OP_COUNT_AT) - 1);
    }
    EXPECT_EQ(rig.rt.exit_letter, 0);
    EXPECT_EQ(root.number(1), c.total);
    EXPECT_EQ(line.number(1), c.qty);
    EXPECT_EQ(line.values[1][0], c.big);
    EXPECT_EQ(line.nulls[1], 0);
    rig.ctx.tree.pop(false);
    rig.ctx.tree.pop(false);
    task_tree_select_top(rig.ctx.tree);
  }
}

}  // namespace
