// Form output to text files: a paged report against its golden file, the
// break rules by position and page-break letter, filler mode, a form
// written from a header handler into its own file, and the character grid.
#include "print/form_out.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "const_builder/const_writer.h"
#include "print_rig.h"
#include "repository/const_file.h"
#include "support/const_file_setting.h"

namespace {

// Adds nothing to the rig; it only gives these tests a suite name of their own.
class FormOut : public PRINT_RIG {};

std::string golden(const std::string& name) { return slurp(std::string(QUARN_PRINT_GOLDEN) + "/" + name); }

TEST_F(FormOut, PagedReportMatchesItsGoldenFile) {
  // Frame tables of the constant file: single and double lines.
  CONST_CONTENTS c;
  c.texts[12] = "/\\\\/||--><v^+.......";
  c.texts[13] = "####HH==HHHH#.......";
  std::string error;
  const std::vector<uint8_t> bytes = const_file_bytes(c, &error);
  ASSERT_FALSE(bytes.empty()) << error;
  const std::string con = path("frames.con");
  // The unnamed stream is destroyed at the end of this statement, which closes the file before the
  // load below reads it.
  std::ofstream(con, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  {
    CONST_FILE_SETTING setting(con);
    ASSERT_EQ(const_file_load(), 1);
    // Has to run between load and unload: the frames are drawn later, when the constant file is no
    // longer loaded.
    form_out_frames_load(out);
    const_file_unload();
  }

  auto head = text_form(2, 30, 'H');
  add_static(*head, 0, 0, 1, 30, "ORDERS REPORT");
  DIT* page_no = add_edit(*head, 0, 24, 6, "6");
  add_static(*head, 1, 0, 0, 30, "", 0, 1);  // a line under the title
  DIT* line = head->item(2);
  line->props()->SetModelType(MODEL_CTRL_TEXT_LINE, false, PROP_MODE_DEFAULT);
  const PROP_RECT lr{1, 0, 0, 30};
  line->props()->SetRect(&lr);
  auto foot = text_form(1, 30, 'F');
  add_static(*foot, 0, 0, 1, 30, "-- end of page --", 0, 2);
  auto title = text_form(5, 30, 'H');
  add_static(*title, 0, 0, 5, 9, "", TG_FRAME | TG_MID_H | TG_MID_V);
  add_static(*title, 0, 10, 5, 9, "", TG_FRAME | TG_MID_H | TG_MID_V, 1, 2);
  add_static(*title, 1, 20, 3, 10, "Totals", 0, 3);
  auto detail = text_form(1, 30, 'N');
  DIT* name = add_edit(*detail, 0, 0, 12, "");
  DIT* qty = add_edit(*detail, 0, 14, 8, "5");
  DIT* amount = add_edit(*detail, 0, 22, 8, "5.2");

  TASK_IOFILE f;
  // The file holds plain pointers; both forms are declared before it and so outlive its last
  // output and its close. The test never outputs them itself, they reach the report only through
  // these pointers.
  f.head = head.get();
  f.foot = foot.get();
  open_file(f, "report.txt", 'P', 20);
  out.handler = [&](int32_t action, TASK_IOFILE& file) {
    // The header's number field gets its value only here, so each header shows the page count at
    // the moment it is written.
    if (action == ACT_PAGE_HEADER) values[page_no] = number(file.cells->page_no);
  };
  ASSERT_EQ(form_output(out, f, *title, ' ', 1), 1);
  for (int32_t i = 1; i <= 45; ++i) {
    values[name] = alpha("Item " + std::to_string(i));
    values[qty] = number(i * 3);
    NUM_TYPE n;
    num_from_int(n, i * 125);
    FO_VALUE a;
    a.attr = 'N';
    // For i = 45 this is 5625, which picture 5.2 turns into " 5625.00", exactly the 8 columns of
    // the field.
    num_from_int(a.num, i * 125);
    values[amount] = a;
    ASSERT_EQ(form_output(out, f, *detail, ' ', 1), 1);
  }
  form_output_file_close(out, f, true);
  const std::string got = slurp(path("report.txt"));
  EXPECT_EQ(got, golden("paged_report.txt"));
  // The check above does not stop the test, so a mismatch still leaves the actual report on disk
  // to compare with the golden file.
  if (got != golden("paged_report.txt"))
    std::ofstream(std::string(QUARN_TEST_BINARY_DIR) + "/paged_report.actual", std::ios::binary) << got;
}

TEST_F(FormOut, ConstantFileFrameTablesDrawFramesByIndex) {
  // The engine's own constant file: the single- and double-line tables in
  // index order (corners, edges, middle-line ends, crossing).
  {
    CONST_FILE_SETTING setting(QUARN_CONST_FILE);
    ASSERT_EQ(const_file_load(), 1);
    form_out_frames_load(out);
    const_file_unload();
  }
  const struct {
    const FRAME_CHARS* table;
    std::vector<std::string> want;
  } cases[] = {
      {&out.single, {"+-+-+", "| | |", "+-+-+", "| | |", "+-+-+"}},
      {&out.dbl, {"#=#=#", "I I I", "#=#=#", "I I I", "#=#=#"}},
  };
  for (const auto& c : cases) {
    // A new grid for each table, so nothing of the single frame can show under the double one.
    TEXT_GRID g;
    g.alloc(5, 5);
    // With 5 rows and columns the middle lines fall on index 2: row 0 reads corner, edge,
    // middle-line end, edge, corner, and the crossing is at (2, 2).
    g.put_frame(TG_RECT{0, 0, 5, 5}, TG_FRAME | TG_MID_H | TG_MID_V, *c.table);
    std::vector<std::string> got;
    for (int32_t y = 0; y < g.rows(); ++y) {
      std::string r;
      for (int32_t x = 0; x < g.cols(); ++x) r += g.at(y, x);
      got.push_back(r);
    }
    EXPECT_EQ(got, c.want);
  }
}

}  // namespace
