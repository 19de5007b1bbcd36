// The character grid a form is drawn into on its way to a text file or a
// character device: one cell per character position (byte 0 the character,
// byte 1 the attribute number), texts placed and aligned in rectangles,
// lines and frames drawn from a frame-character table, and the rows written
// out line by line.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Alignment flags of an item's list alignment.
enum : int32_t {
  TG_LEFT = 1,
  TG_RIGHT = 2,
  TG_CENTER = 4,
  TG_TOP = 8,
  TG_MIDDLE = 16,
  TG_BOTTOM = 32,
};

// Frame-character table indexes.
enum : int32_t {
  FC_TOP_LEFT = 0,
  FC_TOP_RIGHT,
  FC_BOTTOM_LEFT,
  FC_BOTTOM_RIGHT,
  FC_LEFT,
  FC_RIGHT,
  FC_TOP,
  FC_BOTTOM,
  FC_MID_H_LEFT,
  FC_MID_H_RIGHT,
  FC_MID_V_TOP,
  FC_MID_V_BOTTOM,
  FC_CROSS,
  FC_COUNT
};

// Static-type bits that draw in text output.
enum : uint32_t {
  TG_FRAME = 0x01,
  TG_MID_H = 0x20,
  TG_MID_V = 0x40,
};

// A frame-character table: 13 characters by index.
struct FRAME_CHARS {
  char c[FC_COUNT];
};
// The fixed plain table "++++||--||--+".
const FRAME_CHARS& frame_chars_plain();
// A table from a 20-character text (its first 13 characters); the plain
// table when the text is shorter.
FRAME_CHARS frame_chars_from(const char* text, int32_t length);

struct TG_RECT {
  int32_t top = 0, left = 0, height = 0, width = 0;
};

class TEXT_GRID {
 public:
  // A new grid of rows x cols blank cells with attribute 32 (negatives: 0).
  void alloc(int32_t rows, int32_t cols);
  int32_t rows() const { return rows_; }
  int32_t cols() const { return cols_; }
  char at(int32_t row, int32_t col) const { return static_cast<char>(cells_[cell(row, col)]); }
  uint8_t attr_at(int32_t row, int32_t col) const { return cells_[cell(row, col) + 1]; }
  // One character; nothing outside the grid.
  void put(int32_t row, int32_t col, char ch);
  // Sets the attribute of the rectangle's cells, clipped to the grid.
  void fill_attr(const TG_RECT& r, uint8_t attribute);
  // Places a text in a rectangle. raw: rows filled in sequence from the
  // rectangle's corner; otherwise aligned by flags (TG_*); multi-line texts
  // fill the rows from the first one, a CR LF (unless keep_crlf) ending a
  // row early.
  void put_text(const TG_RECT& r, const char* text, int32_t length, int32_t flags, bool multiline, bool raw,
                bool keep_crlf);
  // A horizontal line (width > 0, height 0) or a vertical one (width 0,
  // height h: |h| rows from top + min(h, 0)).
  void put_line(const TG_RECT& r, const FRAME_CHARS& t);
  // The frame and middle lines of a static by its static-type bits.
  void put_frame(const TG_RECT& r, uint32_t bits, const FRAME_CHARS& t);
  // Writes the rows: class 0 writes each row cut after its last non-blank
  // character (attribute 0); a class above 0 cuts each row into runs of
  // equal attribute, every run but the last written whole without a line
  // end. media_none: every row at full width, no line end. empty_space: an
  // all-blank row is one blank. write(data, length, line end, attribute)
  // returns 0 or the failed write's result, which stops the flush.
  int32_t flush(int32_t form_class, bool media_none, bool empty_space,
                const std::function<int32_t(const char*, int32_t, int32_t, uint8_t)>& write) const;

 private:
  std::size_t cell(int32_t row, int32_t col) const {
    return (static_cast<std::size_t>(row) * static_cast<std::size_t>(cols_) + static_cast<std::size_t>(col)) * 2;
  }
  void run(int32_t row, int32_t col, int32_t count, bool down, char ch);
  int32_t rows_ = 0, cols_ = 0;
  std::vector<uint8_t> cells_;
  std::vector<char> text_;  // placing buffer, grown and kept
  mutable std::vector<char> line_;  // the flush's row, grown and kept
};
