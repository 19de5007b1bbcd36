// The profiler's table and its two reports over tables built by the same
// calls the runtime makes: rows, nesting and the dotted task path, the time
// marks and their averages, the report layout cell by cell, the context
// header, the module report's file lines, and nesting past its bound.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "monitor/profiler/profiler.h"

namespace {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find("\r\n", at);
    EXPECT_NE(end, std::string::npos) << "every line ends with CR LF";
    if (end == std::string::npos) break;
    out.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  return out;
}

// The cells of a report line between its bars.
std::vector<std::string> cells(const std::string& line) {
  std::vector<std::string> out;
  std::string cell;
  for (size_t i = 1; i < line.size(); ++i) {
    if (line[i] == '|') {
      out.push_back(cell);
      cell.clear();
    } else {
      cell.push_back(line[i]);
    }
  }
  return out;
}

PROF_REPORT_INPUT input(double context = -1.0) {
  PROF_REPORT_INPUT in;
  in.context_id = context;
  in.when = "01/02/26 10:30";
  in.component = [](int32_t app) -> std::string { return app == 2 ? "orders.kvf" : "a_very_long_component_name.kvf"; };
  in.file_position = [](int32_t app, int32_t file) -> int32_t { return app * 100 + file; };
  return in;
}

// Program 5, its task 2, that task's subtask 3; the subtask loads its view
// twice (10 and 30 ms) and updates once (7 ms).
PROF_TABLE nested() {
  PROF_TABLE t;
  prof_row_add(t, 1, 0, 1, 5, 0);
  prof_info(t, "Program five", 0, 0, 0);
  prof_row_add(t, 1, 1, 0, 2, 0);
  prof_info(t, "Task two", 1, 2, 2);
  prof_row_add(t, 1, 0, 0, 3, 0);
  prof_info(t, "Subtask three", 0, 1, 0);
  prof_mark(t, PROF_VIEW_LOAD, 1, 1000);
  prof_mark(t, PROF_VIEW_LOAD, 0, 1010);
  prof_mark(t, PROF_VIEW_LOAD, 1, 2000);
  prof_mark(t, PROF_VIEW_LOAD, 0, 2030);
  prof_mark(t, PROF_UPDATE, 1, 3000);
  prof_mark(t, PROF_UPDATE, 0, 3007);
  prof_mark(t, PROF_FILES_OPEN, 1, 4000);
  prof_mark(t, PROF_FILES_OPEN, 0, 4250);
  prof_row_add(t, 0, 0, 0, 3, 1500);
  prof_row_add(t, 0, 1, 0, 2, 61001);
  EXPECT_FALSE(prof_run_ended(t));
  prof_row_add(t, 0, 0, 1, 5, 0);
  EXPECT_TRUE(prof_run_ended(t));
  return t;
}

TEST(Profiler, RowsNestAndEndRowsReferToTheirStart) {
  const PROF_TABLE t = nested();
  ASSERT_EQ(t.rows.size(), 6u);
  EXPECT_EQ(t.rows[2].total, 1500);
  EXPECT_EQ(t.rows[2].marks[PROF_VIEW_LOAD], 20);  // (10 + 30) / 2
  EXPECT_EQ(t.rows[2].load_count, 2);
  EXPECT_EQ(t.rows[2].marks[PROF_UPDATE], 7);
  EXPECT_EQ(t.rows[2].marks[PROF_FILES_OPEN], 250);
  EXPECT_EQ(t.rows[1].total, 61001);
  EXPECT_EQ(t.rows[1].resident, 'Y');
  EXPECT_TRUE(t.stack.empty());
  EXPECT_EQ(t.current, -1);
}

TEST(Profiler, TheTimingReportsLinesCellByCell) {
  const std::vector<std::string> l = lines_of(prof_timing_report(nested(), input()));
  // No context header for the main context: an empty line, the date line,
  // four head lines and a separator, six rows, the closing separator.
  ASSERT_EQ(l.size(), 14u);
  EXPECT_EQ(l[0], "");
  EXPECT_EQ(l[1], "Debug Information created at 01/02/26 10:30");
  EXPECT_EQ(l[2].size(), l[3].size());
  EXPECT_EQ(l[2], l[6]);
  EXPECT_EQ(l[2], l[13]);
  EXPECT_EQ(l[3].substr(0, 20), "|  #  |Task         ");
  const struct {
    size_t line;
    const char* number;
    const char* path;
    const char* name;
    const char* start_end;
    const char* event;
  } rows[] = {
      {7, "    1", "5", "Program five", "Start(1    )  ", "     "},
      {8, "    2", "5.2", "Task two", "Start(2    )  ", "Event"},
      {9, "    3", "5.2.3", "Subtask three", "Start(3    )  ", "     "},
      {10, "    4", "5.2.3", "Subtask three", "End  (3    )  ", "     "},
      {11, "    5", "5.2", "Task two", "End  (2    )  ", "Event"},
      {12, "    6", "5", "Program five", "End  (1    )  ", "     "},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.line);
    const std::vector<std::string> c = cells(l[r.line]);
    ASSERT_EQ(c.size(), 18u) << l[r.line];
    EXPECT_EQ(l[r.line].size(), l[2].size());
    EXPECT_EQ(c[0], r.number);
    EXPECT_EQ(c[1], std::string(r.path) + std::string(30 - std::strlen(r.path), ' '));
    EXPECT_EQ(c[2], std::string(r.name) + std::string(30 - std::strlen(r.name), ' '));
    EXPECT_EQ(c[4], r.start_end);
    EXPECT_EQ(c[5], r.event);
  }
  // Components: blank for the main application, the file name cut to 20.
  EXPECT_EQ(cells(l[7])[3], std::string(20, ' '));
  EXPECT_EQ(cells(l[8])[3], "orders.kvf          ");
  // The subtask's cells: total 1.5 s, no sort, one declared table, files
  // opened in 250 ms, one update of 7 ms, two loads of 20 ms on average.
  const std::vector<std::string> s = cells(l[9]);
  const std::regex one_and_a_half(R"(\d\d.\d\d.01\.500)");
  EXPECT_TRUE(std::regex_match(s[6], one_and_a_half)) << s[6];
  EXPECT_EQ(s[7], "   ");
  EXPECT_EQ(s[8], std::string(12, ' '));
  EXPECT_EQ(s[9], "      1");
  EXPECT_EQ(s[12].substr(8), ".250");
  EXPECT_EQ(s[14], "      1");
  EXPECT_EQ(s[15].substr(8), ".007");
  EXPECT_EQ(s[16], "      2");
  EXPECT_EQ(s[17].substr(8), ".020");
  // The resident task, 61 s; the program without tables: declared blank,
  // no loads shown as 0 with a blank average.
  EXPECT_EQ(cells(l[8])[7], " Y ");
  EXPECT_TRUE(std::regex_match(cells(l[8])[6], std::regex(R"(\d\d.01.01\.001)"))) << cells(l[8])[6];
  EXPECT_EQ(cells(l[7])[9], std::string(7, ' '));
  EXPECT_EQ(cells(l[7])[16], "      0");
  EXPECT_EQ(cells(l[7])[17], std::string(12, ' '));
  // An end row: only the first cells, then blanks.
  const std::string tail = "            |            |       |            |       |            |";
  EXPECT_EQ(l[10].substr(l[10].size() - tail.size()), tail);
}

TEST(Profiler, AnotherContextHasItsHeaderAndHebrewNamesAreReversed) {
  PROF_REPORT_INPUT in = input(4294967297.0);
  in.language = 'H';
  const std::vector<std::string> l = lines_of(prof_timing_report(nested(), in));
  ASSERT_GE(l.size(), 3u);
  EXPECT_EQ(l[0], "");
  EXPECT_EQ(l[1], " ********************* Context 4294967297 *********************");
  EXPECT_EQ(l[2], "");
  EXPECT_EQ(l[3], "Debug Information created at 01/02/26 10:30");
  EXPECT_EQ(cells(l[11])[2].substr(0, 13), "eerht ksatbuS");
}

TEST(Profiler, TheModuleReportHasALinePerTableOpened) {
  EXPECT_EQ(prof_module_report(nested(), input()), "") << "no task opened a table";
  PROF_TABLE t;
  prof_row_add(t, 1, 0, 1, 5, 0);
  prof_row_add(t, 1, 0, 0, 2, 0);
  prof_info(t, "Task two", 0, 2, 2);
  PROF_FILE_REC a;
  a.file = 7;
  a.app = 2;
  a.orig_access = 'W';
  a.orig_share = 'R';
  a.orig_mode = 'N';
  a.open_access = 'R';
  a.open_share = 'W';
  a.open_mode = 'F';
  prof_file(t, a);
  PROF_FILE_REC b = a;
  b.file = 9;
  b.app = 0;
  b.created = 1;
  b.orig_access = 'Q';
  prof_file(t, b);
  prof_row_add(t, 0, 0, 0, 2, 10);
  prof_row_add(t, 0, 0, 1, 5, 20);
  const std::vector<std::string> l = lines_of(prof_module_report(t, input()));
  ASSERT_EQ(l.size(), 8u);
  EXPECT_EQ(l[1], "Debug Information created at 01/02/26 10:30");
  EXPECT_EQ(l[2], l[4]);
  EXPECT_EQ(l[2], l[7]);
  EXPECT_EQ(l[5],
            "|    2|5.2                           |orders.kvf          | 207|orders.kvf          |   |"
            "Write  Read  Normal     |Read   Write Fast       |");
  EXPECT_EQ(l[6],
            "|    2|5.2                           |orders.kvf          |   9|                    |New|"
            "Q      Read  Normal     |                        |");
  EXPECT_EQ(l[5].size(), l[2].size());
}

TEST(Profiler, NestingPastTheBoundTruncatesTheProfile) {
  PROF_TABLE t;
  for (int i = 0; i < 300; ++i) prof_row_add(t, 1, 0, i == 0, i + 1, 0);
  EXPECT_TRUE(t.truncated);
  EXPECT_EQ(t.stack.size(), 256u);
  for (int i = 300; i-- > 0;) {
    EXPECT_FALSE(prof_run_ended(t));
    prof_row_add(t, 0, 0, i == 0, i + 1, 5);
  }
  EXPECT_TRUE(prof_run_ended(t));
  EXPECT_EQ(t.rows.size(), 512u);
  const std::vector<std::string> l = lines_of(prof_timing_report(t, input()));
  ASSERT_FALSE(l.empty());
  EXPECT_EQ(l.back(), "profile truncated");
  // The deepest row's path runs from the program through 256 levels.
  const std::string deep = cells(l[7 + 255])[1];
  EXPECT_EQ(deep.substr(0, 6), "1.2.3.");
}

TEST(Profiler, MarksWithoutARowOrAStartAreIgnored) {
  PROF_TABLE t;
  prof_mark(t, PROF_SORT, 1, 10);
  PROF_FILE_REC f;
  prof_file(t, f);
  prof_row_add(t, 0, 0, 0, 1, 5);  // an end with no start
  EXPECT_TRUE(t.rows.empty());
  prof_row_add(t, 1, 0, 0, 1, 0);
  prof_mark(t, PROF_TASK_CLOSE, 0, 99);  // ended, never started
  prof_mark(t, 9, 1, 100);
  EXPECT_EQ(t.rows[0].marks[PROF_TASK_CLOSE], 0);
}

}  // namespace
