// The data view a loaded task definition gives: the sample's invoice report
// and its lines, made by the application builder and read back through the
// task image reader.
#include <gtest/gtest.h>

#include "app_builder/app_build.h"
#include "app_builder/app_expr.h"
#include "app_builder/app_json.h"
#include "repository/task/task_image.h"
#include "rt/view/view_def.h"
#include "rt/view_install.h"

namespace {

class ViewFromTask : public ::testing::Test {
 protected:
  void SetUp() override {
    APP_DESC d;
    ASSERT_EQ(app_desc_read_file(std::string(QUARN_APPS_DIR) + "/sample_orders.json", d), "");
    ASSERT_EQ(app_compile_exprs(d), "");
    ASSERT_EQ(app_fill(d, built_), "");
  }
  void TearDown() override {
    for (TASK_DEF* t : loaded_) task_def_delete(t);
  }
  // Task task_id of program program_id as the image reader gives it.
  TASK_DEF* load(int32_t program_id, int32_t task_id) {
    for (const SECTION_TASK& t : built_.tasks) {
      if (t.program_id != program_id || t.task_id != task_id) continue;
      TASK_DEF* def = task_def_new();
      def->rec = new TASK_REC();
      bytes::put_le32(def->rec->image + TASK_REC::TASK_ID_AT, static_cast<uint32_t>(task_id));
      DSP_SET forms;
      if (task_image_read(def, &forms, t.record.data(), t.record.size(), 0) != TASK_IMG_OK) {
        task_def_delete(def);
        return nullptr;
      }
      loaded_.push_back(def);
      return def;
    }
    return nullptr;
  }
  APP_BUILT built_;
  std::vector<TASK_DEF*> loaded_;
};

TEST_F(ViewFromTask, TheInvoiceReportReadsOrdersWithTheirCustomerLinkedByTheOrdersCustomer) {
  TASK_DEF* report = load(3, 1);
  ASSERT_NE(report, nullptr);
  VIEW_DEF v;
  view_def_from_task(*report, {built_.app.files.entry(1)}, v);
  EXPECT_EQ(v.main_ref, 1);
  EXPECT_EQ(v.key, 2);  // ByCustomer
  ASSERT_EQ(v.fields.size(), 10u);
  struct ROW {
    char kind;
    int32_t source, column, locate, range_from, range_to;
  };
  const ROW rows[] = {
      {'R', 0, 1, 0, 0, 0},  // OrderId
      {'R', 0, 2, 0, 0, 0},  // CustId
      {'R', 0, 3, 0, 0, 0},  // OrderDate
      {'R', 0, 4, 0, 0, 0},  // Total
      {'R', 0, 5, 0, 5, 5},  // Status: the shipped orders ('S', expression 5)
      {'R', 1, 1, 1, 0, 0},  // CustKey: the key of the link, located by CustId (expression 1)
      {'R', 1, 2, 0, 0, 0},  // CustName
      {'R', 1, 3, 0, 0, 0},  // CustCity
      {'V', 0, 1, 0, 0, 0},  // GrandTotal: own field 1
      {'V', 0, 2, 0, 0, 0},  // LastCust
  };
  for (std::size_t i = 0; i < v.fields.size(); ++i) {
    SCOPED_TRACE(i);
    const VIEW_FIELD& f = v.fields[i];
    EXPECT_EQ(f.kind, rows[i].kind);
    EXPECT_EQ(f.source, rows[i].source);
    EXPECT_EQ(f.column, rows[i].column);
    EXPECT_EQ(f.locate_from, rows[i].locate);
    EXPECT_EQ(f.locate_to, rows[i].locate);
    EXPECT_EQ(f.range_from, rows[i].range_from);
    EXPECT_EQ(f.range_to, rows[i].range_to);
  }
  ASSERT_EQ(v.links.size(), 1u);
  EXPECT_EQ(v.links[0].kind, 'O');
  EXPECT_EQ(v.links[0].key, 1);
  EXPECT_EQ(v.links[0].first_field, 5);
  EXPECT_EQ(v.links[0].field_count, 3);
  // The record-main steps: the fields in order, the link's step before its first field.
  ASSERT_EQ(v.steps.size(), 11u);
  for (int32_t i = 0; i < 11; ++i) {
    SCOPED_TRACE(i);
    const VIEW_STEP want = i < 5 ? VIEW_STEP{1, i} : i == 5 ? VIEW_STEP{3, 0} : VIEW_STEP{1, i - 1};
    EXPECT_EQ(v.steps[static_cast<std::size_t>(i)].type, want.type);
    EXPECT_EQ(v.steps[static_cast<std::size_t>(i)].number, want.number);
  }
}

TEST_F(ViewFromTask, TheLinesRangeOnTheirOrderAndComputeTheirAmount) {
  TASK_DEF* lines = load(3, 2);
  ASSERT_NE(lines, nullptr);
  VIEW_DEF v;
  view_def_from_task(*lines, {}, v);
  EXPECT_EQ(v.key, 1);
  ASSERT_EQ(v.fields.size(), 6u);
  EXPECT_EQ(v.fields[0].range_from, 1);  // the report's OrderId
  EXPECT_EQ(v.fields[0].range_to, 1);
  EXPECT_EQ(v.fields[5].kind, 'V');
  EXPECT_EQ(v.fields[5].init, 2);  // Qty * Price
  EXPECT_TRUE(v.links.empty());
  // A link whose file is not given locates nothing.
  TASK_DEF* report = load(3, 1);
  ASSERT_NE(report, nullptr);
  view_def_from_task(*report, {nullptr}, v);
  EXPECT_EQ(v.fields[5].locate_from, 0);
}

}  // namespace
