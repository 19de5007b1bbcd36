// Pictures: the format masks through which values are shown and typed.
//
// A picture text such as "##/##/####", "N10.2C", "UX30" or "HH:MM:SS" is
// parsed, for an attribute letter, into a picture record (PIC_INFO) and a
// mask (PIC_MASK): one code per display position telling which kind of
// character goes there, or which literal character stands there.
//
// Attribute letters: 'A' and 'M' alpha, 'B' logical, 'D' date, 'N' numeric,
// 'T' time. Any other letter gives a record with its flags cleared and no
// mask.
//
// Common picture elements:
//  - repeat count: a mask character may be followed by decimal digits; none
//    or 0 means 1; above PIC_MAX_REPEAT it is PIC_MAX_REPEAT, except in the
//    Japanese edition (local-language letter 'J'), where it stands as
//    written;
//  - literal: any character that is not a mask character of the picture
//    language; "\" makes the next character a literal. A literal may carry a
//    repeat count; a double-byte literal takes two positions per repeat;
//  - "F" chars up to ";" or the end: the allowed character set ("\" quotes,
//    "!" inverts the set for characters 32 to 255);
//  - "A": auto-skip.
//
// Picture languages (n: repeat count):
//  - alpha ('A', 'M'): "#"n digit, "X"n any, "U"n upper case, "L"n lower
//    case, digits alone any, "H" right-to-left (Hebrew edition), "F", "A";
//  - logical ('B'): "X"n and digits alone any, "A", "F", "H";
//  - numeric ('N'): digits and "#"n digit positions, "." decimal point, "N"
//    negative allowed, "C" thousands separators, "L" left-aligned, "P"c pad,
//    "Z"c zero display, "+"prefix[,suffix][;] and "-"prefix[,suffix][;] sign
//    texts (at most PIC_SIGN_MAX each; "\" quotes), "A", "F". Every output
//    position (digits, separators, point, sign texts) is PIC_DIGIT; sign
//    texts stand in front and behind;
//  - date ('D'): "#" runs by date mode (numbered setting 1: 'A' month, day,
//    year; 'B' and 'E' day, month, year; 'J' and 'S' year, month, day; any
//    other letter as 'E'), "/" the date separator, "DD" "DDD" "DDDD" "MM"
//    "MMM".."MMMMMMMMMM" "W" "WWW".."WWWWWWWWWW" "YY" "YYYY", "T" trim
//    names, "Z"c, "A", "H" Hebrew mode (Hebrew edition: Hebrew day, year and
//    thousands letter "L");
//  - time ('T'): "HH" "MM" "SS" (or the local letters), ":" the time
//    separator, "PM", "mmm" (milliseconds, when asked), "Z"c, "A".
//
// Mask buffers are the caller's: a position past the given length is counted
// in the display length but never written. Parsing never fails: unknown
// characters become literals, and every count and text is cut to the room
// it has.
//
// One PICTURE object belongs to each runtime context; it keeps the state of
// the parse under way and takes no locks. Settings come from the calling
// context's environment (1 date mode, 26 thousands separator, 27 decimal
// separator, 28 date separator, 29 time separator).
#pragma once

#include <cstdint>
#include <type_traits>

struct GCTX;  // runtime context (task runtime core)
class DIT;    // display item (property model)

// One mask byte per display position (hook codes of 256 and above take two
// bytes, low byte first).
using PIC_MASK = uint8_t;

// Mask codes.
enum : int {
  PIC_ANY = 1,           // any character
  PIC_UPPER = 2,         // letter shown in upper case
  PIC_LOWER = 3,         // letter shown in lower case
  PIC_DIGIT = 4,         // digit; every output position of a numeric picture
  PIC_YEAR2 = 5,         // year, last two digits
  PIC_YEAR4 = 6,         // year, four digits
  PIC_MONTH = 7,         // month number, two digits
  PIC_MONTH_NAME = 8,    // month name
  PIC_DAY = 9,           // day of month, two digits
  PIC_DAY_OF_YEAR = 10,  // day of year, three digits
  PIC_DAY_ORDINAL = 11,  // day of month with an English ordinal suffix, four positions
  PIC_WEEKDAY = 12,      // weekday number, one digit
  PIC_WEEKDAY_NAME = 13, // weekday name
  PIC_HOURS = 14,        // hours, two digits
  PIC_MINUTES = 15,      // minutes, two digits
  PIC_SECONDS = 16,      // seconds, two digits
  PIC_AM_PM = 17,        // "am" or "pm", two positions
  PIC_HEB_YEAR = 18,     // Hebrew year in letters
  PIC_HEB_THOUSANDS = 19,// thousands of the Hebrew year, one letter
  PIC_HEB_DAY = 20,      // Hebrew day of month in letters
  PIC_MILLIS = 21,       // milliseconds, three digits
  PIC_LITERAL_MIN = 32,  // 32 and above: literal character shown as it is
};

enum : int {
  PIC_TEXT_MAX = 255,     // longest picture text; longer texts are cut
  PIC_SIGN_MAX = 20,      // longest sign text; further characters are dropped
  PIC_MAX_REPEAT = 32000, // largest repeat count outside the Japanese edition
};

// Constant-file texts read by the picture engine.
enum : int {
  PIC_MSG_TEMPLATE_OVERFLOW = 1133,  // put into a template buffer too short
  PIC_MSG_TIME_LETTERS = 2547,       // local time picture; letters at 1, 4, 7
};

// Property id of an item's format text.
enum : int { PIC_PROP_TYPE_FORMAT = 82 };

// A sign text of a numeric picture: a length and 20 blank-filled characters.
struct PIC_SIGN {
  uint8_t len;
  char text[PIC_SIGN_MAX];
};

// The parsed picture, copied whole between callers. "Clearing the flags"
// sets every field from rtl to no_lead_zero to 0. Counts kept in a byte
// (literal_count, whole_digits, decimal_digits) stop at 255; value_len and
// display_len always hold the full counts.
struct PIC_INFO {
  uint8_t rtl;            // right-to-left ("H" while the local language is 'H')
  uint8_t exact_len;      // 'E' mark: value length counts literal positions too
  uint8_t negative;       // "N": negative numbers allowed
  uint8_t commas;         // "C": thousands separators
  uint8_t left;           // "L": left-aligned number
  uint8_t pad;            // "P": pad the number's free positions
  char pad_char;          // pad character, default blank
  uint8_t zero_fill;      // "Z": show a zero value as the zero character
  char zero_char;         // zero character, default blank
  uint8_t trim;           // "T" in a date picture: trim month and weekday names
  uint8_t auto_skip;      // "A": leave the field when it is full
  uint8_t has_point;      // a decimal point was given
  uint8_t has_charset;    // an "F" character set was given
  uint8_t literal_count;  // literal positions (a double-byte literal counts 2; at most 255)
  uint8_t whole_digits;   // whole digits of a numeric picture (at most 255)
  uint8_t decimal_digits; // decimal digits of a numeric picture (at most 255)
  int32_t value_len;      // display length less literal positions (alpha and logical
                          // pictures with exact_len: the display length)
  int32_t display_len;    // number of mask positions
  uint8_t prefix_width;   // longer of the positive and (with "N") negative prefix
  uint8_t suffix_width;   // the same for the suffixes
  uint8_t copy_len;       // length of the picture copy
  uint8_t no_lead_zero;   // the decimal point is the first position
  PIC_SIGN pos_prefix;
  PIC_SIGN pos_suffix;
  PIC_SIGN neg_prefix;    // default "-"
  PIC_SIGN neg_suffix;
  char copy[PIC_TEXT_MAX + 1];  // the picture text as parsed, NUL-terminated
  uint8_t charset[32];    // "F" set: bit (c mod 8) of byte (c div 8) allows c
};

static_assert(std::is_trivially_copyable_v<PIC_INFO>);

// Whether character c is in the record's "F" set.
inline bool pic_charset_has(const PIC_INFO& pic, unsigned char c) {
  return (pic.charset[c >> 3] >> (c & 7)) & 1;
}

// Services of the property model and the task runtime that the field flags
// and the time letters need.
struct PIC_FIELD_DEF {
  char attribute;   // field attribute letter
  int32_t length;   // field length
  bool has_range;   // the field's range property is not empty
};

// What the picture engine needs of higher layers: the property model's and
// the task runtime's answers about display items and fields, answered whole
// by pic_services_install (rt). (The mask letters a local-language library
// adds come from its bound entries.)
struct PIC_SERVICES {
  // Display items.
  // Table controls and static text controls (gui0/gui1/text/html static,
  // browser hypertext).
  bool (*dit_is_table_or_static)(const DIT* dit) = nullptr;
  int (*dit_data_level)(const DIT* dit) = nullptr;  // 0 when not bound
  int (*dit_data_field)(const DIT* dit) = nullptr;  // 0 when not bound
  int (*dit_format_len)(const DIT* dit) = nullptr;  // non-zero: an expression computes the format
  char (*dit_get_attribute)(const DIT* dit) = nullptr;
  const char* (*dit_get_format)(const DIT* dit) = nullptr;  // null or NUL-terminated
  bool (*dit_has_prop)(const DIT* dit, int prop_id) = nullptr;
  void (*dit_set_pic_flags)(DIT* dit, uint8_t flags) = nullptr;
  // The definition of field <field> of the task <level> levels above the
  // task with runtime number <task>; false when there is none.
  bool (*task_field)(int task, int level, int field, PIC_FIELD_DEF* out) = nullptr;
  // The time-letter mode of a context (null: the calling thread's): time
  // pictures use the local letters.
  bool (*local_time_letters)(const GCTX* ctx) = nullptr;
};

// Installs the table (copied); returns the previous one. Called before
// threads start.
PIC_SERVICES pic_services_set(const PIC_SERVICES& services);
// The table as installed.
const PIC_SERVICES& pic_services();

class PICTURE {
 public:
  explicit PICTURE(GCTX* owner = nullptr) : owner_(owner) {}

  // Parses text (len bytes, at most PIC_TEXT_MAX taken, up to a NUL) for an
  // attribute letter into pic and mask (mask_len bytes; mask may be null:
  // positions are then only counted). The picture copy is recorded. An
  // empty date picture is "##/##/####" ("####/##/##" for date modes 'J' and
  // 'S'); an empty time picture "HH:MM:SS" (the local time picture in the
  // local-letter mode); an empty alpha or logical picture mask_len code-1
  // positions; an empty numeric picture the field width in digits.
  // Defaults leave the picture copy empty.
  void parse(PIC_INFO* pic, PIC_MASK* mask, int mask_len, const char* text, int len, char letter);

  // The parsers of each kind take a NUL-terminated text. record: keep the
  // picture copy. mask_len is the field length that an empty alpha or
  // logical picture takes, and the field width of a numeric picture.
  // Formatting mode: "A" is ignored and "H" is a digit position.
  // Alpha and logical parsing keep the caller's exact_len mark.
  void parse_alpha(PIC_INFO* pic, PIC_MASK* mask, int mask_len, const char* text, bool record,
                   bool formatting);
  void parse_logical(PIC_INFO* pic, PIC_MASK* mask, int mask_len, const char* text, bool record);
  void parse_numeric(PIC_INFO* pic, PIC_MASK* mask, int mask_len, const char* text, bool record);
  void parse_date(PIC_INFO* pic, PIC_MASK* mask, int mask_len, const char* text, bool record);
  void parse_time(PIC_INFO* pic, PIC_MASK* mask, int mask_len, const char* text, bool record,
                  bool millis);

  // For 'A', 'B' and 'M': 1 when the picture (trailing blanks cut) asks for
  // right-to-left display; 0 for other letters.
  int has_rtl(const char* text, int len, char letter);
  // Display length of the picture (trailing blanks cut).
  int display_len(const char* text, int len, char letter);
  // Display length; with a buffer, also the template text in it (with the
  // overflow message when it does not fit).
  int display_len_template(const char* text, int len, char* buf, int buf_len, char letter);
  // Template text of a picture, blank-filled to buf_len: 1, or 0 when the
  // display length exceeds buf_len (then the buffer holds the overflow
  // message when asked, else '?' throughout).
  int template_text(char letter, const char* text, int len, char* buf, int buf_len,
                    bool show_overflow);
  // Rewrites pic->copy from the record's flags around the recorded copy.
  void rebuild_text(char letter, PIC_INFO* pic);

  GCTX* owner() const { return owner_; }

 private:
  struct SCAN;
  void begin(PIC_INFO* pic, PIC_MASK* mask, int mask_len, const char* text, bool record);
  void add(int code, int64_t count);
  void add_literal_at_cursor();
  void add_literal(unsigned char c, int64_t count);
  int64_t read_count(bool* given);
  int64_t repeat();
  int64_t cap_repeat(int64_t n) const;
  void record(const char* from, const char* to);
  void read_charset();
  void read_sign_texts(PIC_SIGN* prefix, PIC_SIGN* suffix);
  void end_alpha();

  GCTX* owner_;
  PIC_INFO* pic_ = nullptr;
  PIC_MASK* mask_ = nullptr;
  int mask_len_ = 0;
  const char* cursor_ = nullptr;
  bool record_ = false;
  // Work state of the parse under way.
  int64_t mask_pos_ = 0;   // mask bytes taken so far
  int64_t literals_ = 0;   // literal positions, uncut
  char lang_ = 0;          // local-language letter
};

// Picture flags of a field's display item for the edit controls, stored with
// the item: 0x01 no "N", 0x02 right-to-left or "C", 0x04 "Z", 0x08 "L", 0x10
// decimal point, 0x40 choice-field conflicts, 0x80 the value needs its
// picture (literals, sign texts, other lengths). pic: the picture text, or
// null for the item's format.
uint8_t pic_field_flags(DIT* dit, int parent_task, const char* pic);

// 1 when every byte of text is blank or stands at a literal position of mask
// (mask holds at least len bytes).
int pic_is_literals_only(const char* text, int len, const PIC_MASK* mask);

// In place on a NUL-terminated time picture. Direction 0: doubled local time
// letters become "HH", "MM", "SS" when the text has neither "HH" nor "SS";
// direction 1: doubled "H", "M", "S" become the local letters when the text
// has "HH" or "SS".
void time_pic_letters(char* text, int direction);

// Length of the item's format text, 0 when its model has none.
int pic_item_format_len(const DIT* dit);
