// The character grid: frames and middle lines, lines, alignment, multi-line
// texts and the flush by attribute runs.
#include "print/text_grid.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// The thirteen letters stand for the corners A, B, C, D, the sides L, R, T, B, the joints h, H, v,
// V and the cross X. B serves both as the top right corner and as the bottom side, so a mix-up of
// those two would not show in the expected pictures.
const FRAME_CHARS kT = frame_chars_from("ABCDLRTBhHvVX", 13);

std::vector<std::string> rows(const TEXT_GRID& g) {
  std::vector<std::string> out;
  for (int32_t y = 0; y < g.rows(); ++y) {
    std::string r;
    for (int32_t x = 0; x < g.cols(); ++x) r += g.at(y, x);
    out.push_back(r);
  }
  return out;
}

TEST(TextGrid, FramesAndMiddleLines) {
  // The rectangles list row, column, height and width. A middle line sits at the start plus half
  // the size: column 1 with width 3 puts the L in column 2. In the last case a height of 2 leaves
  // no row between top and bottom, so the middle bit changes nothing.
  const struct {
    TG_RECT r;
    uint32_t bits;
    std::vector<std::string> want;
  } cases[] = {
      {{0, 0, 2, 2}, TG_FRAME, {"AB   ", "CD   ", "     ", "     ", "     "}},
      {{0, 0, 5, 5}, TG_FRAME | TG_MID_H | TG_MID_V, {"ATvTB", "L L R", "hTXTH", "L L R", "CBVBD"}},
      {{0, 0, 3, 5}, TG_MID_H, {"     ", "TTTTT", "     ", "     ", "     "}},
      {{0, 1, 4, 3}, TG_MID_V, {"  L  ", "  L  ", "  L  ", "  L  ", "     "}},
      {{0, 0, 2, 5}, TG_FRAME | TG_MID_H, {"ATTTB", "CBBBD", "     ", "     ", "     "}},
  };
  for (const auto& c : cases) {
    TEXT_GRID g;
    g.alloc(5, 5);
    g.put_frame(c.r, c.bits, kT);
    EXPECT_EQ(rows(g), c.want) << c.bits << " " << c.r.height << "x" << c.r.width;
  }
}

// A damaged page length (two thousand million lines) gives a grid cut to
// a bounded size, never a request for gigabytes; a page of ordinary size
// is kept whole.
TEST(TextGrid, AnAbsurdPageLengthIsCutToABoundedGrid) {
  const struct {
    int32_t rows, cols;
    int64_t most;
  } cases[] = {{2000000000, 80, int64_t{1} << 22}, {INT32_MAX, INT32_MAX, int64_t{1} << 22}, {66, 132, 66 * 132}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rows);
    TEXT_GRID g;
    g.alloc(c.rows, c.cols);
    EXPECT_GT(g.rows(), 0);
    EXPECT_GT(g.cols(), 0);
    // The product is formed in 64 bits because two 32-bit sizes may overflow when multiplied. The
    // bound for the absurd pages is 4194304 cells, for 66 by 132 it is 8712.
    EXPECT_LE(int64_t{g.rows()} * g.cols(), c.most);
    if (c.rows == 66) {
      EXPECT_EQ(g.rows(), 66);
      EXPECT_EQ(g.cols(), 132);
    }
    // The last cell must take a character and give it back, so the reported sizes match what can
    // be used after the cut.
    g.put(g.rows() - 1, g.cols() - 1, 'z');
    EXPECT_EQ(g.at(g.rows() - 1, g.cols() - 1), 'z');
  }
}

TEST(TextGrid, LinesBothWays) {
  TEXT_GRID g;
  g.alloc(12, 3);
  // A negative height runs upwards and leaves out the starting row: from row 10 with -3 the line
  // fills rows 7, 8 and 9.
  g.put_line(TG_RECT{10, 1, -3, 0}, kT);
  std::vector<std::string> r = rows(g);
  for (int32_t y = 0; y < 12; ++y) EXPECT_EQ(r[static_cast<std::size_t>(y)][1], y >= 7 && y <= 9 ? 'L' : ' ') << y;
  g.alloc(1, 5);
  g.put_line(TG_RECT{0, 1, 0, 3}, kT);
  EXPECT_EQ(rows(g)[0], " TTT ");
}

TEST(TextGrid, AlignmentAndMultiLine) {
  const struct {
    int32_t flags;
    std::string want;
  } align[] = {{TG_RIGHT | TG_TOP, "    ab"}, {TG_CENTER | TG_TOP, "  ab  "}, {TG_LEFT | TG_TOP, "ab    "}};
  for (const auto& a : align) {
    TEXT_GRID g;
    g.alloc(1, 6);
    // With a width of 6 and two letters, four cells are left over: right alignment puts all four
    // in front, centring puts two.
    g.put_text(TG_RECT{0, 0, 1, 6}, "ab", 2, a.flags, false, false, false);
    EXPECT_EQ(rows(g)[0], a.want);
  }
  TEXT_GRID g;
  g.alloc(2, 6);
  g.put_text(TG_RECT{0, 0, 2, 6}, "ab\r\ncd", 6, TG_LEFT | TG_TOP, true, false, false);
  EXPECT_EQ(rows(g), (std::vector<std::string>{"ab    ", "cd    "}));
  g.alloc(1, 6);
  // Without the multi-line flag the CR and LF are stored as ordinary cells, so the six characters
  // fill the row exactly.
  g.put_text(TG_RECT{0, 0, 1, 6}, "ab\r\ncd", 6, TG_LEFT | TG_TOP, false, false, false);
  EXPECT_EQ(rows(g)[0], "ab\r\ncd");
  // Beyond the grid, or a negative length: nothing.
  g.alloc(1, 3);
  g.put_text(TG_RECT{0, 5, 1, 3}, "zz", 2, TG_LEFT, false, false, false);
  g.put_text(TG_RECT{0, 0, 1, 3}, "zz", -1, TG_LEFT, false, false, false);
  EXPECT_EQ(rows(g)[0], "   ");
}

TEST(TextGrid, FlushRowsRunsAndBlankRows) {
  TEXT_GRID g;
  g.alloc(2, 6);
  g.put_text(TG_RECT{0, 0, 1, 6}, "ab cd", 5, TG_LEFT | TG_TOP, false, false, false);
  // The attribute covers columns 3 to 5, so row 0 changes attribute between the blank and "cd".
  g.fill_attr(TG_RECT{0, 3, 1, 3}, 7);
  struct W {
    std::string data;
    int32_t line;
    uint8_t attr;
    bool operator==(const W&) const = default;
  };
  std::vector<W> w;
  auto sink = [&](const char* d, int32_t n, int32_t line, uint8_t a) {
    w.push_back({std::string(d, static_cast<std::size_t>(n)), line, a});
    return 0;
  };
  ASSERT_EQ(g.flush(0, false, false, sink), 0);
  EXPECT_EQ(w, (std::vector<W>{{"ab cd", 1, 0}, {"", 1, 0}}));
  w.clear();
  ASSERT_EQ(g.flush(0, false, true, sink), 0);
  EXPECT_EQ(w[1].data, " ");
  w.clear();
  ASSERT_EQ(g.flush(2, false, false, sink), 0);
  EXPECT_EQ(w, (std::vector<W>{{"ab ", 0, 32}, {"cd", 1, 7}, {"", 1, 32}}));
  w.clear();
  ASSERT_EQ(g.flush(0, true, false, sink), 0);
  // With the second argument set, rows keep their full width of 6, trailing blanks included, and
  // report no line advance.
  EXPECT_EQ(w, (std::vector<W>{{"ab cd ", 0, 0}, {"      ", 0, 0}}));
  // The first failed write stops the flush with its result.
  int calls = 0;
  EXPECT_EQ(g.flush(0, false, false, [&](const char*, int32_t, int32_t, uint8_t) { return ++calls, 6; }), 6);
  EXPECT_EQ(calls, 1);
}

}  // namespace
