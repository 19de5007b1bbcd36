// Form output to text: one form written to one I/O file, with the page
// start (page header), the break check before every form (page footer,
// page end, the header of the next page), the footer pushed to the bottom
// of the page by an empty filler, and the final footer of the last page at
// the close. The form is drawn into a character grid (statics, edits with
// their values formatted by their pictures, lines, frames with their middle
// lines) and the grid written row by row.
//
// All state lives in FORM_OUT_CTX, one per runtime object: nested outputs
// from header and footer handlers save and restore what they change.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/value/num.h"
#include "print/text_grid.h"

class DSP;
class DIT;
struct TASK_IOFILE;

// The value of a bound item: its attribute letter and its value.
struct FO_VALUE {
  char attr = 'A';
  bool null = false;
  std::string alpha;   // alpha and memo
  NUM_TYPE num{};      // numeric, date and time
  bool logical = false;
};

struct FORM_LAYOUT;

// The layouts of the forms written through one context: a form's and its
// items' properties (units, size, places, alignment, texts, pictures parsed,
// the numbers of their expressions) read at the form's first output, and
// read again when the form, one of its items or one of their own property
// entries is not what it was. Expression values are never kept: they are
// evaluated at each output.
class FORM_LAYOUTS {
 public:
  FORM_LAYOUTS();
  ~FORM_LAYOUTS();
  FORM_LAYOUTS(const FORM_LAYOUTS&) = delete;
  FORM_LAYOUTS& operator=(const FORM_LAYOUTS&) = delete;
  // The layout of form as it is now. A reference stays good until the next
  // call or forget: nested outputs (handlers) may make others.
  FORM_LAYOUT& of(const DSP& form);
  // Gives up the layout of form (the task that writes it ended).
  void forget(const DSP& form);
  std::size_t size() const { return map_.size(); }

 private:
  std::unordered_map<const DSP*, std::unique_ptr<FORM_LAYOUT>> map_;
};

// Page header and footer handler actions.
inline constexpr int32_t ACT_PAGE_HEADER = 243;
inline constexpr int32_t ACT_PAGE_FOOTER = 244;

struct FORM_OUT_CTX {
  // The value of an item bound to a field or an expression; false when it
  // has none (it shows nothing).
  std::function<bool(const DSP& form, DIT& item, FO_VALUE* out)> value;
  // Runs the page header (243) or footer (244) handler of the task that
  // owns the file. None: no handler runs.
  std::function<void(int32_t action, TASK_IOFILE& file)> handler;
  // The header forms (mode 'H', same class) that come before form in its
  // task's levels, written again after a break under page letter 'A'.
  // None: none.
  std::function<std::vector<const DSP*>(const DSP& form)> headers_before;
  // A numeric expression of the form's task (an item's placement
  // expression) as an integer; false when it fails. None: items keep their
  // own placement.
  std::function<bool(const DSP& form, int32_t expr, int32_t* out)> number;
  // A system message of the constant file shown to the user. None: none.
  std::function<void(int32_t message)> message;
  FRAME_CHARS single = frame_chars_plain();  // single- and double-line tables
  FRAME_CHARS dbl = frame_chars_plain();
  bool empty_line_space = false;  // "SpecialEmptyLineSpace"
  bool print_data_trim = false;   // "PrintDataTrim"

  // ---- state of the running output ----
  TASK_IOFILE* head_foot_file = nullptr;  // the file whose header or footer is being produced
  int32_t head_foot_no = 0;               // its tree number while its handler runs
  int32_t current_io = 0;                 // the file number of the running Form Output operation (0: none)
  int32_t head_h = 0, foot_h = 0;
  int32_t call_mode = 1;
  int32_t last_io = 0;
  TEXT_GRID grid;
  FORM_LAYOUTS layouts;
};

// Writes form into file (page letter 'T', 'S', 'A' or other; call mode 1
// normal, 0 filler: only detail forms). 1 done (also when nothing had to be
// written: a file not open, or the file whose header or footer is being
// produced), 0 failed.
int32_t form_output(FORM_OUT_CTX& ctx, TASK_IOFILE& file, const DSP& form, char letter, int32_t call_mode);
// The number, counted over the open task levels, of the file whose page
// header or footer handler is running; 0 otherwise.
int32_t head_foot_iofile_no(const FORM_OUT_CTX& ctx);
// Consulted first by every Form Output with the state saved on entry (the
// file whose header or footer was being produced): non-zero ends the
// operation with 1. Nothing takes an operation over: 0.
int32_t form_output_hook(FORM_OUT_CTX& ctx, TASK_IOFILE* saved_head_foot_file);
// Detaches a form of an ending task from the file it was written to: the
// file no longer names it as its last form.
void form_output_form_end(TASK_IOFILE& file, const DSP& form);
// Completes the last page of a closing file: its footer at the bottom. 1
// done, 0 failed.
int32_t iofile_final_footer(FORM_OUT_CTX& ctx, TASK_IOFILE& file);
// Ends a task's file: the final footer and the page end of a page in
// progress, then the close (sound: the run did not fail).
void form_output_file_close(FORM_OUT_CTX& ctx, TASK_IOFILE& file, bool sound);

// The text of a value through its picture (width: the room it is given).
std::string form_value_text(const FO_VALUE& v, const char* picture, int32_t width);

// The height (rows) and width (columns) of a form in character cells.
int32_t form_rows(const DSP& form);
int32_t form_cols(const DSP& form);
// An item's place (top, left, height, width) in the form's character cells.
TG_RECT form_item_cells(const DSP& form, DIT& item);
// The form mode letter ('N' detail, 'H' header, ...).
char form_mode(const DSP& form);
// Draws the form into the grid (sized to rows x its columns).
void form_compose(FORM_OUT_CTX& ctx, const TASK_IOFILE& file, const DSP& form, int32_t rows);

// The single- and double-line frame tables from the constant file's
// system messages 12 and 13 (the plain table while none is loaded).
void form_out_frames_load(FORM_OUT_CTX& ctx);
// The 13 frame characters of a style for raw printing: 'S' the single-line
// set, 'D' the double-line set (the same texts); null for another style, or
// while the constant file is not loaded.
const char* frame_chars_of_style(char style);
