// The input form's distribution: one read's lines split by the form's
// layout and stored into the fields its display items show. The operation's
// reading of the I/O file and its form come with their layers; they hand
// the lines and the items here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class RT;

// One display item bound to a field, in form order.
struct INPUT_ITEM {
  int32_t level = 0;  // level offset of the field's task
  int32_t field = 0;  // field index (1-based)
  int32_t line = 0;   // 0-based line of the form
  int32_t column = 0;
  int32_t width = 0;
  int32_t height = 1;
  // Expressions of the form's task that place the item: its column, line,
  // width and height are their values at each read; 0 takes the number
  // above.
  int32_t left_expr = 0, top_expr = 0, width_expr = 0, height_expr = 0;
  int32_t form_level = 0;  // levels above the current task of the form's task
  bool visual = false;     // its text is kept in visual order
  bool masked = false;     // a picture mask applies to its text
  std::string format;      // its format text (dates, times and numbers are read under it)
  std::string range = "YES,NO";  // a logical field's two words
};

// The words of an I/O file that the reordering of a read depends on.
struct INPUT_FILE {
  char kind = 'S';
  int32_t visual[2] = {0, 0};  // the visual-order flag and the second visual-order word
  int32_t code_page = 0;       // kind 'V': 1 converts from the file's code page
};

// The whole read is reordered from visual order (language 'H', both of the
// file's visual-order words set).
bool input_read_reordered(const INPUT_FILE& file, char language);
// The reorder flags of that reordering: on for a variable file whose
// code-page word is 1, for kind 'I', and for kind 'P' while setting_145.
bool input_reorder_flags(const INPUT_FILE& file, bool setting_145);
// Reorders text from visual to logical order by the right-to-left
// reordering (rtl_v2l, base/text/char_tables.h) with those flags.
void input_reorder(char* text, int32_t length, bool flags);

// The first position at or after from on the line (of width w) holding c;
// w when there is none.
int32_t input_sep_find(const std::string& line, int32_t from, int32_t w, char c);

// Stores the values of one read into the items' fields: layout 'C' column,
// 'S' separated (values may be enclosed in double quotes), 'D' delimited;
// any other letter stores empty values. An item placed by expressions is
// placed by their values now. With read_ok false (a failed or short read)
// nothing is stored: the record stays as it was. visual: the file's
// visual-order flag (the text of a visual-order item is reordered).
void input_distribute(RT& rt, const std::vector<std::string>& lines, int32_t width,
                      const std::vector<INPUT_ITEM>& items, char layout, char separator, bool read_ok,
                      bool visual = false);

// The input form operation (kind 11, 1-based detail of the I/O table):
// outside create mode a form showing a real field that may not change stops
// with message 124 and exit 't'; the record is verified; the I/O file's
// lines of one read (the form's height, each the form's width, plus two per
// item in layout 'S') are read, reordered from visual order where the
// file asks for it, and distributed. A failed or short read stores
// nothing. 1 when values were stored.
int32_t op_input_form(RT& rt, int32_t detail);

// Stores one value (lines of text) into the item's field: null when the
// field allows null and the text is its null display; dates, times and
// numbers converted under the item's format; a large object takes the lines
// one after another in a new data block; logical values by the item's range
// words; text cut or blank-filled, or taken at the input positions of the
// item's picture when a mask applies (and always for a logical value;
// separated: leading blanks skipped first). A visual-order item's text is
// reordered first when visual is set.
void input_value_store(RT& rt, const INPUT_ITEM& item, const std::vector<std::string>& value,
                       bool separated = false, bool visual = false);
