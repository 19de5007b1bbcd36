/*
 * Draws forms as cells in memory and turns the finished rows into write calls. alloc comes first,
 * since it sizes and blanks the cells; on a grid without cells, drawing does nothing and flush
 * returns 0. The drawing methods may then run in whatever order the form needs, a later one
 * overwriting what an earlier one put in the same cell. Texts, lines and frames touch only a
 * cell's character byte and fill_attr only its attribute byte, so colour and text can be set
 * independently. Drawing is clipped to the grid, so rectangles may lie partly or wholly outside
 * it.
 */
#include "print/text_grid.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

// The characters stand in FC_* order: four corners, left and right, top and bottom, the four
// middle-line ends, the cross.
const FRAME_CHARS& frame_chars_plain() {
  static const FRAME_CHARS t{{'+', '+', '+', '+', '|', '|', '-', '-', '|', '|', '-', '-', '+'}};
  return t;
}

// The text needs no terminating NUL: the length alone decides, and exactly FC_COUNT bytes are
// copied.
FRAME_CHARS frame_chars_from(const char* text, int32_t length) {
  if (!text || length < FC_COUNT) return frame_chars_plain();
  FRAME_CHARS t{};
  std::memcpy(t.c, text, FC_COUNT);
  return t;
}

// A page holds at most this many cells (a damaged page length of two
// thousand million lines is cut to what fits, rather than asking for
// gigabytes); a grid is never more than one page of output.
constexpr int64_t TG_MAX_CELLS = int64_t{1} << 22;

// Discards what was drawn before. If either size is 0 both become 0, so a test of one of them is
// enough to know that there are no cells.
void TEXT_GRID::alloc(int32_t rows, int32_t cols) {
  rows_ = std::max(rows, 0);
  cols_ = std::max(cols, 0);
  if (rows_ == 0 || cols_ == 0) rows_ = cols_ = 0;
  // The product is taken in 64 bits because two int32_t sizes can overflow. Columns are kept and
  // rows cut: 2,000,000,000 rows of 80 columns become 4194304 / 80 = 52428 rows. Limiting the
  // columns first leaves at least one row.
  if (int64_t{rows_} * cols_ > TG_MAX_CELLS) {
    cols_ = static_cast<int32_t>(std::min<int64_t>(cols_, TG_MAX_CELLS));
    rows_ = static_cast<int32_t>(TG_MAX_CELLS / cols_);
  }
  cells_.assign(static_cast<std::size_t>(rows_) * static_cast<std::size_t>(cols_) * 2, 0x20);
}

// This check is the only clipping that run, put_frame, put_line and raw texts have, so their loops
// can pass positions outside the grid.
void TEXT_GRID::put(int32_t row, int32_t col, char ch) {
  if (row < 0 || col < 0 || row >= rows_ || col >= cols_) return;
  cells_[cell(row, col)] = static_cast<uint8_t>(ch);
}

void TEXT_GRID::run(int32_t row, int32_t col, int32_t count, bool down, char ch) {
  for (int32_t i = 0; i < count; ++i) put(down ? row + i : row, down ? col : col + i, ch);
}

// The part before the grid is lost, not shifted: top -2 with height 5 sets rows 0 to 2.
void TEXT_GRID::fill_attr(const TG_RECT& r, uint8_t attribute) {
  if (r.top >= rows_ || r.left >= cols_) return;
  const int32_t top = std::max(r.top, 0), left = std::max(r.left, 0);
  const int32_t bottom = std::min(r.top + r.height, rows_), right = std::min(r.left + r.width, cols_);
  for (int32_t y = top; y < bottom; ++y)
    for (int32_t x = left; x < right; ++x) cells_[cell(y, x) + 1] = attribute;
}

void TEXT_GRID::put_text(const TG_RECT& r, const char* text, int32_t length, int32_t flags, bool multiline,
                         bool raw, bool keep_crlf) {
  if (length < 0 || r.height < 1 || r.width < 1) return;
  // Bounds the area so that the int32_t product on the next line cannot overflow.
  if (static_cast<int64_t>(r.height) * r.width > (1 << 26)) return;
  const int32_t room = r.height * r.width;
  const int32_t n = std::min(length, room);
  if (r.top >= rows_ || r.left >= cols_) return;
  // Raw texts ignore alignment, and a CR or LF takes a cell like other characters.
  if (raw) {
    int32_t k = 0;
    for (int32_t y = 0; y < r.height && k < n; ++y)
      for (int32_t x = 0; x < r.width && k < n; ++x) put(r.top + y, r.left + x, text[k++]);
    return;
  }
  // Bottom wins over top. With neither flag, a rectangle of two or more rows starts at height / 2,
  // so height 5 gives row 2.
  int32_t row = 0;
  if (flags & TG_BOTTOM) row = r.height - 1;
  else if (!(flags & TG_TOP) && r.height >= 2) row = r.height / 2;
  if (multiline && !(flags & (TG_BOTTOM | TG_MIDDLE))) row = (flags & TG_TOP) || r.height < 2 ? 0 : row;
  int32_t k = 0;
  while (row < r.height && k < n) {
    // One row's text: up to the width, or (multi-line) to a CR.
    const int32_t start = k;
    // Each turn either takes at least one character or stops at a CR that is consumed below, so
    // the loop always advances. A CR at the very start gives an empty row.
    int32_t len = std::min(n - k, r.width);
    if (multiline && !keep_crlf) {
      const void* cr = std::memchr(text + k, '\r', static_cast<std::size_t>(len));
      if (cr) len = static_cast<int32_t>(static_cast<const char*>(cr) - (text + k));
    }
    k += len;
    int32_t col = 0;
    // Right wins over centre, and an odd remainder goes to the right: 5 characters in width 10
    // start at column 2.
    if (len < r.width) {
      if (flags & TG_RIGHT) col = r.width - len;
      else if (flags & TG_CENTER) col = (r.width - len) / 2;
    }
    // The row's characters, the cells outside the grid passed over.
    const int64_t y = int64_t{r.top} + row, x0 = int64_t{r.left} + col;
    if (y >= 0 && y < rows_) {
      // With x0 = -2 and 5 characters, from is 2, so characters 2 to 4 land in columns 0 to 2
      // (given a grid that wide). Clipped characters are dropped, not moved to the next row.
      const int64_t from = std::max<int64_t>(0, -x0), to = std::min<int64_t>(len, cols_ - x0);
      if (from < to) {
        uint8_t* cell_at = &cells_[cell(static_cast<int32_t>(y), static_cast<int32_t>(x0 + from))];
        for (int64_t i = from; i < to; ++i, cell_at += 2) *cell_at = static_cast<uint8_t>(text[start + i]);
      }
    }
    if (!multiline) break;
    // A break right after a full row is consumed here too: "ABCD", CR LF, "EF" in width 4 fills
    // two rows with no empty one between. A CR alone also ends a row; an LF alone does not.
    if (k < n && text[k] == '\r' && !keep_crlf) {
      ++k;
      if (k < n && text[k] == '\n') ++k;
    }
    ++row;
  }
}

// A negative height draws upwards: top 5 with height -3 covers rows 2 to 4. Rectangles with both
// sides nonzero draw nothing.
void TEXT_GRID::put_line(const TG_RECT& r, const FRAME_CHARS& t) {
  if (r.height == 0 && r.width > 0) {
    run(r.top, r.left, r.width, false, t.c[FC_TOP]);
  } else if (r.width == 0 && r.height != 0) {
    run(r.top + std::min(r.height, 0), r.left, r.height < 0 ? -r.height : r.height, true, t.c[FC_LEFT]);
  }
}

void TEXT_GRID::put_frame(const TG_RECT& r, uint32_t bits, const FRAME_CHARS& t) {
  const int32_t top = r.top, left = r.left, h = r.height, w = r.width;
  if (h < 1 || w < 1) return;
  const bool frame = bits & TG_FRAME;
  if (frame) {
    put(top, left, t.c[FC_TOP_LEFT]);
    put(top, left + w - 1, t.c[FC_TOP_RIGHT]);
    put(top + h - 1, left, t.c[FC_BOTTOM_LEFT]);
    put(top + h - 1, left + w - 1, t.c[FC_BOTTOM_RIGHT]);
    if (w - 2 > 0) {
      run(top, left + 1, w - 2, false, t.c[FC_TOP]);
      run(top + h - 1, left + 1, w - 2, false, t.c[FC_BOTTOM]);
    }
    if (h - 2 > 0) {
      run(top + 1, left, h - 2, true, t.c[FC_LEFT]);
      run(top + 1, left + w - 1, h - 2, true, t.c[FC_RIGHT]);
    }
  }
  if (bits & TG_MID_H) {
    const int32_t y = top + h / 2;
    if (!frame) {
      // Without a frame the line spans the full width; inside one it ends in joining characters
      // and needs three rows, since with two rows h / 2 would be the bottom edge.
      run(y, left, w, false, t.c[FC_TOP]);
    } else if (h >= 3) {
      put(y, left, t.c[FC_MID_H_LEFT]);
      put(y, left + w - 1, t.c[FC_MID_H_RIGHT]);
      run(y, left + 1, w - 2, false, t.c[FC_TOP]);
    }
  }
  if (bits & TG_MID_V) {
    const int32_t x = left + w / 2;
    if (!frame) {
      run(top, x, h, true, t.c[FC_LEFT]);
    } else if (w >= 3) {
      put(top, x, t.c[FC_MID_V_TOP]);
      put(top + h - 1, x, t.c[FC_MID_V_BOTTOM]);
      run(top + 1, x, h - 2, true, t.c[FC_LEFT]);
    }
  }
  // Comes last, because the vertical line has just overwritten the crossing cell.
  if ((bits & TG_MID_H) && (bits & TG_MID_V) && w > 2 && h > 2) put(top + h / 2, left + w / 2, t.c[FC_CROSS]);
}

// Rows are assembled in line_, which the next row reuses, so write must consume its data before it
// returns. As line_ is changed even in this const method, flushes of one grid must not overlap.
int32_t TEXT_GRID::flush(int32_t form_class, bool media_none, bool empty_space,
                         const std::function<int32_t(const char*, int32_t, int32_t, uint8_t)>& write) const {
  if (cols_ == 0) return 0;
  std::vector<char>& line = line_;
  if (line.size() < static_cast<std::size_t>(cols_)) line.resize(static_cast<std::size_t>(cols_));
  for (int32_t y = 0; y < rows_; ++y) {
    // Class 0 cuts the row after its last non-blank character: only that
    // much is copied.
    const uint8_t* cells = &cells_[cell(y, 0)];
    int32_t used = cols_;
    if (form_class <= 0 && !media_none)
      while (used > 0 && cells[2 * (used - 1)] == ' ') --used;
    for (int32_t x = 0; x < used; ++x) line[static_cast<std::size_t>(x)] = static_cast<char>(cells[2 * x]);
    int32_t from = 0;
    uint8_t attr = 0;
    if (form_class > 0) {
      // Runs of equal attribute; the last one ends the row.
      for (int32_t x = 1; x < cols_; ++x) {
        if (attr_at(y, x) == attr_at(y, from)) continue;
        const int32_t r = write(line.data() + from, x - from, 0, attr_at(y, from));
        if (r != 0) return r;
        from = x;
      }
      attr = attr_at(y, from);
    }
    int32_t len = used - from;
    if (!media_none) {
      while (len > 0 && line[static_cast<std::size_t>(from + len - 1)] == ' ') --len;
      // from == 0 limits this to rows that had no earlier run. line always has room for one
      // character, since cols_ is at least 1 here.
      if (len == 0 && from == 0 && empty_space) {
        line[0] = ' ';
        len = 1;
      }
    }
    // Called even when len is 0, so that an empty row still gets its line end.
    const int32_t r = write(line.data() + from, len, media_none ? 0 : 1, attr);
    if (r != 0) return r;
  }
  return 0;
}
