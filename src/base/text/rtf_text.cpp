/*
 * Reduces an RTF text to plain bytes in one forward pass. rtf_to_text copies a text without the
 * RTF opening and gives any other to a reader, whose run loop sends braces to push and pop,
 * backslashes to control and other bytes mostly to put. control cuts out a word and its number,
 * and translate looks the word up in KEYWORDS, then writes a character or changes the current
 * state. That state is saved at an opening brace and restored at the closing one, so what a group
 * sets ends with it. A non-zero result ends the pass at once.
 */
#include "base/text/rtf_text.h"

#include <cstring>
#include <new>
#include <vector>

#include "base/text/char_tables.h"
#include "base/text/local_lib.h"

namespace {

enum class kind : unsigned char { character, destination, property, special };
// The enumerators index state::props and count gives its size, so a new property has to go before
// count.
enum class prop : unsigned char {
  bold, underline, italic, left_indent, right_indent, first_indent, cols, section_break, page_x, page_y,
  page_format, justify, paper_width, paper_height, margin_left, margin_right, margin_top, margin_bottom,
  page_start, facing, landscape, count
};
enum special_value { SPEC_BIN, SPEC_SKIP_UNKNOWN, SPEC_HEX };

struct keyword_row {
  const char* keyword;
  // Stored for a property when the word has no number, or whatever the number when always_default
  // is set: \b stores 1, \b0 stores 0, \sbkcol5 still stores 1.
  int32_t default_param;
  bool always_default;
  kind k;
  // Read according to k: the character code to write, the prop index or a special_value.
  // Destination rows ignore it, since they just turn output off.
  int32_t value;
};

constexpr int32_t P(prop p) { return static_cast<int32_t>(p); }

// Rows of the keyword table; the values of the property rows with a fixed
// parameter are the codes stored for that property.
const keyword_row KEYWORDS[] = {
    {"b", 1, false, kind::property, P(prop::bold)},
    {"u", 1, false, kind::property, P(prop::underline)},
    {"i", 1, false, kind::property, P(prop::italic)},
    {"li", 0, false, kind::property, P(prop::left_indent)},
    {"ri", 0, false, kind::property, P(prop::right_indent)},
    {"fi", 0, false, kind::property, P(prop::first_indent)},
    {"cols", 1, false, kind::property, P(prop::cols)},
    {"sbknone", 0, true, kind::property, P(prop::section_break)},
    {"sbkcol", 1, true, kind::property, P(prop::section_break)},
    {"sbkeven", 2, true, kind::property, P(prop::section_break)},
    {"sbkodd", 3, true, kind::property, P(prop::section_break)},
    {"sbkpage", 4, true, kind::property, P(prop::section_break)},
    {"pgnx", 0, false, kind::property, P(prop::page_x)},
    {"pgny", 0, false, kind::property, P(prop::page_y)},
    {"pgndec", 0, true, kind::property, P(prop::page_format)},
    {"pgnucrm", 1, true, kind::property, P(prop::page_format)},
    {"pgnlcrm", 2, true, kind::property, P(prop::page_format)},
    {"pgnucltr", 3, true, kind::property, P(prop::page_format)},
    {"pgnlcltr", 4, true, kind::property, P(prop::page_format)},
    {"qc", 1, true, kind::property, P(prop::justify)},
    {"ql", 0, true, kind::property, P(prop::justify)},
    {"qr", 2, true, kind::property, P(prop::justify)},
    {"qj", 3, true, kind::property, P(prop::justify)},
    {"paperw", 12240, false, kind::property, P(prop::paper_width)},
    {"paperh", 15480, false, kind::property, P(prop::paper_height)},
    {"margl", 1800, false, kind::property, P(prop::margin_left)},
    {"margr", 1800, false, kind::property, P(prop::margin_right)},
    {"margt", 1440, false, kind::property, P(prop::margin_top)},
    {"margb", 1440, false, kind::property, P(prop::margin_bottom)},
    {"pgnstart", 1, true, kind::property, P(prop::page_start)},
    {"facingp", 1, true, kind::property, P(prop::facing)},
    {"landscape", 1, true, kind::property, P(prop::landscape)},
    {"bin", 0, false, kind::special, SPEC_BIN},
    {"*", 0, false, kind::special, SPEC_SKIP_UNKNOWN},
    {"'", 0, false, kind::special, SPEC_HEX},
    {"author", 0, false, kind::destination, 0},
    {"buptim", 0, false, kind::destination, 0},
    {"colortbl", 0, false, kind::destination, 0},
    {"comment", 0, false, kind::destination, 0},
    {"creatim", 0, false, kind::destination, 0},
    {"doccomm", 0, false, kind::destination, 0},
    {"fonttbl", 0, false, kind::destination, 0},
    {"footer", 0, false, kind::destination, 0},
    {"footerf", 0, false, kind::destination, 0},
    {"footerl", 0, false, kind::destination, 0},
    {"footerr", 0, false, kind::destination, 0},
    {"footnote", 0, false, kind::destination, 0},
    {"ftncn", 0, false, kind::destination, 0},
    {"ftnsep", 0, false, kind::destination, 0},
    {"ftnsepc", 0, false, kind::destination, 0},
    {"header", 0, false, kind::destination, 0},
    {"headerf", 0, false, kind::destination, 0},
    {"headerl", 0, false, kind::destination, 0},
    {"headerr", 0, false, kind::destination, 0},
    {"info", 0, false, kind::destination, 0},
    {"keywords", 0, false, kind::destination, 0},
    {"operator", 0, false, kind::destination, 0},
    {"pict", 0, false, kind::destination, 0},
    {"printim", 0, false, kind::destination, 0},
    {"private1", 0, false, kind::destination, 0},
    {"revtim", 0, false, kind::destination, 0},
    {"rxe", 0, false, kind::destination, 0},
    {"stylesheet", 0, false, kind::destination, 0},
    {"subject", 0, false, kind::destination, 0},
    {"tc", 0, false, kind::destination, 0},
    {"title", 0, false, kind::destination, 0},
    {"txe", 0, false, kind::destination, 0},
    {"xe", 0, false, kind::destination, 0},
    {"{", 0, false, kind::character, '{'},
    {"}", 0, false, kind::character, '}'},
    {"\\", 0, false, kind::character, '\\'},
    {"par", 0, false, kind::character, 10},
    {"tab", 0, false, kind::character, 9},
    {"ldblquote", 0, false, kind::character, '"'},
    {"rdblquote", 0, false, kind::character, '"'},
    {"lquote", 0, false, kind::character, '\''},
    {"rquote", 0, false, kind::character, '\''},
    {"bullet", 0, false, kind::character, 149},
    {"endash", 0, false, kind::character, '-'},
    {"emdash", 0, false, kind::character, '-'},
    {"~", 0, false, kind::character, 160},
    {"-", 0, false, kind::character, 173},
    {"", 0, false, kind::character, 0},
    {"", 0, false, kind::character, 0},
};
// Adding or removing a row means changing this number too, or the build stops.
static_assert(sizeof KEYWORDS / sizeof KEYWORDS[0] == 84, "84 keyword rows");

enum class destination : unsigned char { normal, skip };
enum class reading : unsigned char { normal, binary, hex };

struct state {
  int32_t props[static_cast<int>(prop::count)] = {};
  // skip silences put while parsing goes on, so nested braces are still counted and the end of the
  // skipped group is found.
  destination dest = destination::normal;
  reading read = reading::normal;
};

// The longest keyword in the table has 10 letters; a longer one than this limit could not be
// matched.
constexpr std::size_t KEYWORD_MAX = 32;
constexpr int32_t PARAM_MAX = 1000000000;

class reader {
 public:
  reader(const unsigned char* text, char* out, int32_t size) : p_(text), out_(out), size_(size) {}

  int run() {
    bool after_close = false;
    for (; *p_; ++p_) {
      unsigned char c = *p_;
      // Tested before the switch, so a brace or backslash among binary bytes neither opens a group
      // nor starts a word. With \bin3 the counter goes 3, 2, 1, 0 and the fourth byte is parsed as
      // RTF again.
      if (cur_.read == reading::binary) {
        if (int rc = put(c)) return rc;
        if (--bin_left_ <= 0) cur_.read = reading::normal;
        after_close = false;
        continue;
      }
      bool close = false;
      switch (c) {
        case '{':
          if (int rc = push()) return rc;
          break;
        case '}':
          if (int rc = pop()) return rc;
          close = true;
          break;
        case '\\':
          if (int rc = control()) return rc;
          break;
        // Line feeds in the source are only layout. Those in the output come from \par, a hex
        // escape or binary data.
        case '\n':
          break;
        case '\r':
          // Until visible text has been written, a CR directly after a closing brace is dropped,
          // so line ends between header groups leave no blank lines at the top.
          if (after_close && !text_seen_) break;
          if (int rc = put(c)) return rc;
          break;
        default:
          // After \' two digits are collected: e9 gives 14, then 14 * 16 + 9 = 233. The result
          // goes straight to put, so \'7b writes a brace without opening a group.
          if (cur_.read == reading::hex) {
            int digit = hex_digit(static_cast<char>(c));
            if (digit < 0) return RTF_BAD_HEX;
            hex_ = hex_ * 16 + digit;
            if (++hex_count_ == 2) {
              unsigned char b = static_cast<unsigned char>(hex_);
              hex_ = 0;
              hex_count_ = 0;
              cur_.read = reading::normal;
              if (int rc = put(b)) return rc;
            }
          } else if (int rc = put(c)) {
            return rc;
          }
      }
      after_close = close;
    }
    if (depth_ < 0) return RTF_UNDERFLOW;
    if (depth_ > 0) return RTF_UNMATCHED;
    // A final \par on a source line of its own can leave CR, LF, CR: the line end before it, the
    // \par itself and the line end after it. All three are cut, but only when the pass succeeds.
    if (len_ >= 3 && out_[len_ - 3] == '\r' && out_[len_ - 2] == '\n' && out_[len_ - 1] == '\r') len_ -= 3;
    return RTF_OK;
  }

  int32_t length() const { return len_; }

 private:
  static bool is_letter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
  static bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

  // cur_ is copied, not reset, so the new group starts with the settings around it. depth_ rises
  // only after the copy is stored and so stays equal to the stack size.
  int push() {
    try {
      stack_.push_back(cur_);
    } catch (const std::bad_alloc&) {
      return RTF_NO_MEMORY;
    }
    ++depth_;
    return RTF_OK;
  }

  int pop() {
    // A closing brace without an open group must stop here, because back() on an empty vector is
    // undefined.
    if (stack_.empty()) return RTF_UNDERFLOW;
    cur_ = stack_.back();
    stack_.pop_back();
    --depth_;
    return RTF_OK;
  }

  // Writes one byte or drops it; a dropped byte also returns RTF_OK. The drop tests come before
  // the room test, so skipped content cannot cause RTF_OUTPUT_FULL.
  int put(unsigned char c) {
    if (cur_.dest == destination::skip) return RTF_OK;
    if (c < 32 && c != '\r' && c != '\n') return RTF_OK;
    // Set before the next test, so a 183 that is then dropped still counts as text seen.
    if (c >= 32) text_seen_ = true;
    if (c == 183 && local_language_letter() != 'J') return RTF_OK;
    // One byte stays free for the closing zero: with size 10 at most 9 characters are written.
    if (len_ >= size_ - 1) return RTF_OUTPUT_FULL;
    out_[len_++] = static_cast<char>(c);
    return RTF_OK;
  }

  // p_ stands on the backslash; leaves p_ on the last byte of the word.
  int control() {
    const unsigned char* q = p_ + 1;
    if (!*q) return RTF_END_OF_TEXT;
    char word[KEYWORD_MAX + 1];
    std::size_t n = 0;
    bool has_param = false;
    int32_t param = 0;
    // A non-letter forms a word of one character without a number, as in \{ or \'. A blank after
    // it is not swallowed and remains text.
    if (!is_letter(*q)) {
      word[n++] = static_cast<char>(*q);
      word[n] = 0;
      p_ = q;
      return translate(word, has_param, param);
    }
    bool too_long = false;
    // Letters beyond KEYWORD_MAX are consumed though not stored; otherwise the rest of the word
    // would appear as text.
    while (is_letter(*q)) {
      if (n < KEYWORD_MAX)
        word[n++] = static_cast<char>(*q);
      else
        too_long = true;
      ++q;
    }
    word[n] = 0;
    bool negative = false;
    if (*q == '-') {
      negative = true;
      ++q;
      if (!*q) return RTF_END_OF_TEXT;
    }
    if (is_digit(*q)) {
      has_param = true;
      while (is_digit(*q)) {
        if (param < PARAM_MAX) param = param * 10 + (*q - '0');
        ++q;
      }
      if (negative) param = -param;
    }
    // A blank after the word belongs to it; anything else is read again.
    if (*q == ' ')
      p_ = q;
    else
      p_ = q - 1;
    if (too_long) word[0] = 0;  // no keyword of the table is that long
    return translate(word, has_param, param);
  }

  // Finds the first row whose keyword equals the word, case included, and acts on its kind. An
  // empty word, which control passes for an overlong one, counts as unknown.
  int translate(const char* word, bool has_param, int32_t param) {
    const keyword_row* row = nullptr;
    if (word[0])
      for (const auto& r : KEYWORDS)
        if (r.keyword[0] && !std::strcmp(r.keyword, word)) {
          row = &r;
          break;
        }
    // An unknown word alone is ignored and its group's text is kept. After \* it turns skip on, so
    // in {\*\foo bar} the bar is dropped up to the closing brace.
    if (!row) {
      if (skip_unknown_) cur_.dest = destination::skip;
      skip_unknown_ = false;
      return RTF_OK;
    }
    // A known word uses up the mark left by \*, so a later unknown word in the group does not
    // start a skip.
    skip_unknown_ = false;
    switch (row->k) {
      case kind::character:
        return put(static_cast<unsigned char>(row->value));
      case kind::destination:
        cur_.dest = destination::skip;
        return RTF_OK;
      case kind::property:
        if (cur_.dest == destination::skip) return RTF_OK;
        if (row->value < 0 || row->value >= static_cast<int32_t>(prop::count)) return RTF_BAD_TABLE_ENTRY;
        cur_.props[row->value] = row->always_default || !has_param ? row->default_param : param;
        return RTF_OK;
      case kind::special:
        // In a skipped group \' is not started; its digits reach put as ordinary bytes and are
        // dropped. \bin is still obeyed, because its raw bytes may contain braces that would upset
        // the group count.
        if (cur_.dest == destination::skip && row->value != SPEC_BIN) return RTF_OK;
        switch (row->value) {
          case SPEC_BIN:
            if (param > 0) {
              cur_.read = reading::binary;
              bin_left_ = param;
            }
            return RTF_OK;
          case SPEC_SKIP_UNKNOWN:
            skip_unknown_ = true;
            return RTF_OK;
          case SPEC_HEX:
            cur_.read = reading::hex;
            hex_ = 0;
            hex_count_ = 0;
            return RTF_OK;
          default:
            return RTF_BAD_TABLE;
        }
    }
    return RTF_BAD_TABLE;
  }

  const unsigned char* p_;
  char* out_;
  int32_t size_;
  int32_t len_ = 0;
  std::vector<state> stack_;
  state cur_;
  int32_t depth_ = 0;
  // This counter and the hex fields below belong to the reader, not to state, so braces neither
  // save nor restore them.
  int32_t bin_left_ = 0;
  int hex_ = 0;
  int hex_count_ = 0;
  bool text_seen_ = false;
  bool skip_unknown_ = false;
};

}  // namespace

int is_rtf_text(const char* text) { return text && !std::strncmp(text, "{\\rtf", 5) ? 1 : 0; }

int rtf_to_text(const char* text, char* out, int32_t size) {
  if (!out || size <= 0) return RTF_OK;
  if (!text) {
    out[0] = 0;
    return RTF_OK;
  }
  // The five-character opening alone is copied like plain text. A copy cut to size - 1 bytes still
  // returns RTF_OK, whereas the reader reports a full buffer.
  if (std::strlen(text) <= 5 || !is_rtf_text(text)) {
    std::size_t n = std::strlen(text);
    if (n > static_cast<std::size_t>(size - 1)) n = static_cast<std::size_t>(size - 1);
    std::memcpy(out, text, n);
    out[n] = 0;
    return RTF_OK;
  }
  reader r(reinterpret_cast<const unsigned char*>(text), out, size);
  int rc = r.run();
  // Written after a failure too, so out then holds the text up to that point. put keeps the length
  // at or below size - 1, which keeps this index in range.
  out[r.length()] = 0;
  return rc;
}
