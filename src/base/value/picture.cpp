/*
 * Turns picture strings into a PIC_INFO description and an optional mask with a code or literal
 * for the display positions, and turns such results back into template text, picture text or item
 * flags. The parsers clear the flags, call begin() to bind the outputs and the cursor, then walk
 * the text, while add() and add_literal() move mask_pos_, display_len and literals_ forward
 * together. parse() picks the parser by the attribute letter; the measuring, template and flag
 * functions run it on a scratch PIC_INFO. Edition letter, separators, date mode and mask hooks are
 * looked up during each call. Time pictures and item functions go through the installed service
 * table, so that must be filled first.
 */
#include "base/value/picture.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

#include "base/hooks/const_access.h"
#include "base/hooks/env_access.h"
#include "base/text/char_tables.h"
#include "base/text/local_lib.h"

namespace {

// Counters are held in 64 bits and clamped to this value, so a sum cannot overflow before the
// clamp and the result still fits the int32 fields of PIC_INFO.
constexpr int64_t kMaxCount = std::numeric_limits<int32_t>::max();

// Environment settings read here.
constexpr int kSetDateMode = 1;
constexpr int kSetThousandsSep = 26;
constexpr int kSetDecimalSep = 27;
constexpr int kSetDateSep = 28;
constexpr int kSetTimeSep = 29;

// The table as installed (the task runtime's pic_services_install answers
// every entry at start-up).
PIC_SERVICES g_installed;

const PIC_SERVICES* services() { return &g_installed; }

// The mask-letter hooks of the bound local-language library (each null
// without a library or without that entry): alpha letters, date letters,
// the end of a date picture, template characters.
struct MASK_HOOKS {
  local_pic_alph_prs_fn alpha;
  local_pic_date_prs_fn date;
  local_pic_date_prs2_fn date_end;
  local_pic_draw_fn template_char;
};
// The entries are looked up on every call and not cached, so each parse works with what the lookup
// gives at that moment.
MASK_HOOKS mask_hooks() {
  return MASK_HOOKS{local_entry_as<local_pic_alph_prs_fn>(LOCAL_PIC_ALPH_PRS),
                    local_entry_as<local_pic_date_prs_fn>(LOCAL_PIC_DATE_PRS),
                    local_entry_as<local_pic_date_prs2_fn>(LOCAL_PIC_DATE_PRS2),
                    local_entry_as<local_pic_draw_fn>(LOCAL_PIC_DRAW)};
}
// The step through unsigned char hands letters above 127 to the hook as 128 to 255 instead of as
// negative numbers.
int32_t hook_char(char c) { return static_cast<unsigned char>(c); }

// The local-language letter of the edition ('H' Hebrew, 'J' Japanese, ...).
char local_letter() { return local_language_letter(); }

// Whether text[pos] and text[pos + 1] form one double-byte character.
bool dbcs_pair_at(const char* text, int pos) { return text[pos + 1] && dbcs_is_lead(text, pos) != 0; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The text is padded with blanks, not NULs, so len alone tells how much of it is in use.
void sign_clear(PIC_SIGN* s) {
  s->len = 0;
  std::memset(s->text, ' ', sizeof s->text);
}

// Characters past PIC_SIGN_MAX are dropped silently: a long sign text is cut and the parse goes
// on.
void sign_put(PIC_SIGN* s, char c) {
  if (s->len < PIC_SIGN_MAX) s->text[s->len++] = c;
}

// Leaves the sign texts, the charset bits and the copy buffer alone; parse_numeric and
// read_charset reset what they fill. exact_len is cleared too, which is why parse_alpha and
// parse_logical save it first and put it back.
void clear_flags(PIC_INFO* pic) {
  pic->rtl = pic->exact_len = pic->negative = pic->commas = pic->left = pic->pad = 0;
  pic->pad_char = 0;
  pic->zero_fill = 0;
  pic->zero_char = 0;
  pic->trim = pic->auto_skip = pic->has_point = pic->has_charset = 0;
  pic->literal_count = pic->whole_digits = pic->decimal_digits = 0;
  pic->value_len = pic->display_len = 0;
  pic->prefix_width = pic->suffix_width = pic->copy_len = pic->no_lead_zero = 0;
}

// Saturates instead of wrapping: 300 is stored as 255, where a plain cast would give 44.
uint8_t cut8(int64_t v) { return static_cast<uint8_t>(std::clamp<int64_t>(v, 0, 255)); }

// The local time letters (hour, minute, second): characters 1, 4 and 7 of the
// local time picture, or "H", "M", "S" when the constant file has none.
void local_time_letters(char out[3]) {
  char t[8];
  int n = const_text_get(PIC_MSG_TIME_LETTERS, t, sizeof t);
  // The length test guards the read of t[6]. A shorter text falls back to all three standard
  // letters, so local and standard ones are never mixed.
  if (n >= 7) {
    out[0] = t[0];
    out[1] = t[3];
    out[2] = t[6];
  } else {
    out[0] = 'H';
    out[1] = 'M';
    out[2] = 'S';
  }
}

// Trailing blanks cut.
int trimmed_len(const char* text, int len) {
  if (!text || len <= 0) return 0;
  while (len > 0 && text[len - 1] == ' ') --len;
  return len;
}

// A NUL-terminated copy of at most PIC_TEXT_MAX bytes of text (stops at a
// NUL inside the text).
struct WORK_TEXT {
  char buf[PIC_TEXT_MAX + 1];
  // n stays 0 for a null text or a length of 0 or less, so buf is then the empty string. The
  // terminator lets the parsers look one character ahead without a bounds check.
  WORK_TEXT(const char* text, int len) {
    int n = 0;
    if (text && len > 0) {
      n = std::min(len, static_cast<int>(PIC_TEXT_MAX));
      const void* z = std::memchr(text, 0, n);
      if (z) n = static_cast<int>(static_cast<const char*>(z) - text);
      std::memcpy(buf, text, n);
    }
    buf[n] = 0;
  }
};

}  // namespace

// Swaps the whole table by value; a caller that replaces it for a while can pass the returned
// table back in to restore it.
PIC_SERVICES pic_services_set(const PIC_SERVICES& services) {
  PIC_SERVICES previous = g_installed;
  g_installed = services;
  return previous;
}

const PIC_SERVICES& pic_services() { return g_installed; }

// ---------------------------------------------------------------------------
// Common elements

void PICTURE::begin(PIC_INFO* pic, PIC_MASK* mask, int mask_len, const char* text, bool record) {
  pic_ = pic;
  mask_ = mask;
  // A negative width counts as 0. The width is kept even when there is no mask, because end_alpha
  // and parse_numeric use it as the field width for pictures that give no positions of their own.
  mask_len_ = std::max(mask_len, 0);
  // cursor_ points into the caller's text, which therefore has to stay alive and unchanged until
  // the parser returns.
  cursor_ = text ? text : "";
  record_ = record;
  mask_pos_ = 0;
  literals_ = 0;
  lang_ = local_letter();
  if (record) {
    pic->copy_len = 0;
    pic->copy[0] = 0;
  }
}

// Codes from 256 up take two mask bytes, low byte first, but count as one display position each.
// What does not fit in the mask is not written, yet mask_pos_ and display_len grow by the whole
// count, so display_len tells the length needed; template_text relies on that to detect overflow.
void PICTURE::add(int code, int64_t count) {
  if (count <= 0) return;
  int width = code >= 256 ? 2 : 1;
  if (mask_) {
    int64_t room = mask_len_ - mask_pos_;
    // Only whole codes are written: with 5 bytes of room and a width of 2, 5 / 2 = 2 codes fit and
    // the last byte stays untouched.
    int64_t fits = room > 0 ? std::min(count, room / width) : 0;
    for (int64_t i = 0; i < fits; ++i) {
      PIC_MASK* p = mask_ + mask_pos_ + i * width;
      p[0] = static_cast<PIC_MASK>(code & 0xFF);
      if (width == 2) p[1] = static_cast<PIC_MASK>((code >> 8) & 0xFF);
    }
  }
  mask_pos_ = std::min<int64_t>(mask_pos_ + count * width, kMaxCount);
  pic_->display_len = static_cast<int32_t>(std::min<int64_t>(int64_t{pic_->display_len} + count, kMaxCount));
}

// A literal is its own mask code. Counting it in literals_ as well lets the parsers get value_len
// by subtracting from display_len.
void PICTURE::add_literal(unsigned char c, int64_t count) {
  add(c, count);
  literals_ = std::min(literals_ + count, kMaxCount);
}

// Decimal digits at the cursor; *given tells whether there were any. The
// value saturates far above every limit.
int64_t PICTURE::read_count(bool* given) {
  int64_t n = 0;
  *given = false;
  while (is_digit(*cursor_)) {
    *given = true;
    // Clamping at each digit keeps n * 10 within 64 bits for a number of any length, and the
    // surplus digits are still consumed.
    n = std::min<int64_t>(n * 10 + (*cursor_ - '0'), kMaxCount);
    ++cursor_;
  }
  return n;
}

// The repeat count at the cursor: 1 when none or 0; cut to PIC_MAX_REPEAT
// outside the Japanese edition.
int64_t PICTURE::repeat() {
  bool given;
  return cap_repeat(read_count(&given));
}

// An absent count and a written 0 both arrive here as 0 and become 1; a caller that must tell them
// apart looks at the given flag of read_count.
int64_t PICTURE::cap_repeat(int64_t n) const {
  if (n <= 0) return 1;
  if (n > PIC_MAX_REPEAT && lang_ != 'J') return PIC_MAX_REPEAT;
  return n;
}

// Collects the consumed source text in pic->copy. Flag letters such as 'A' or 'N' are skipped by
// the parsers without a call to this, because rebuild_text writes them again from the PIC_INFO
// fields.
void PICTURE::record(const char* from, const char* to) {
  if (!record_) return;
  int len = pic_->copy_len;
  for (const char* p = from; p < to && len < PIC_TEXT_MAX; ++p) pic_->copy[len++] = *p;
  pic_->copy_len = static_cast<uint8_t>(len);
  pic_->copy[len] = 0;
}

// A literal at the cursor, "\" quoting the next character, with its repeat
// count. A double-byte character goes in as a pair.
void PICTURE::add_literal_at_cursor() {
  const char* start = cursor_;
  // A backslash at the very end has nothing to quote, so it is kept and becomes a literal itself.
  if (*cursor_ == '\\' && cursor_[1]) ++cursor_;
  const char* at = cursor_;
  if (at[1] && dbcs_pair_at(at, 0)) {
    cursor_ += 2;
    int64_t n = repeat();
    if (mask_) {
      // Writes whole pairs only: in an empty mask of 5 bytes the pairs at 0 and 2 are stored,
      // while the one at 4 would need byte 5 and is left out.
      for (int64_t i = 0; i < n && mask_pos_ + 2 * i + 1 < mask_len_; ++i) {
        mask_[mask_pos_ + 2 * i] = static_cast<PIC_MASK>(at[0]);
        mask_[mask_pos_ + 2 * i + 1] = static_cast<PIC_MASK>(at[1]);
      }
    }
    // Unlike a two-byte code in add(), a double-byte literal counts as two display positions, and
    // both of them are literals.
    mask_pos_ = std::min<int64_t>(mask_pos_ + 2 * n, kMaxCount);
    pic_->display_len = static_cast<int32_t>(std::min<int64_t>(int64_t{pic_->display_len} + 2 * n, kMaxCount));
    literals_ = std::min(literals_ + 2 * n, kMaxCount);
  } else {
    ++cursor_;
    add_literal(static_cast<unsigned char>(*at), repeat());
  }
  // start still points at the backslash, if there was one, so the quoting and the repeat count
  // stay in the recorded text.
  record(start, cursor_);
}

// "F" at the cursor: the allowed set up to ";" or the end.
void PICTURE::read_charset() {
  const char* start = cursor_;
  ++cursor_;
  // The old bits go first, so a second "F" in the same picture replaces the earlier set and does
  // not extend it.
  std::memset(pic_->charset, 0, sizeof pic_->charset);
  bool invert = false;
  while (*cursor_ && *cursor_ != ';') {
    char c = *cursor_++;
    // "!" inverts the set wherever it stands in it and is not itself added; "\!" puts the
    // character in.
    if (c == '!') {
      invert = true;
      continue;
    }
    if (c == '\\' && *cursor_) c = *cursor_++;
    auto u = static_cast<unsigned char>(c);
    // The set is a bitmap with eight characters to a byte: 'A' is 65, so it is bit 65 & 7 = 1 of
    // byte 65 >> 3 = 8.
    pic_->charset[u >> 3] |= static_cast<uint8_t>(1u << (u & 7));
  }
  if (*cursor_ == ';') ++cursor_;
  if (invert)
    for (int c = 32; c < 256; ++c) pic_->charset[c >> 3] ^= static_cast<uint8_t>(1u << (c & 7));
  // Runs after the inversion, so characters below 32 are outside the set in both cases, even when
  // the picture lists one.
  for (int c = 0; c < 32; ++c) pic_->charset[c >> 3] &= static_cast<uint8_t>(~(1u << (c & 7)));
  pic_->has_charset = 1;
  record(start, cursor_);
}

// Common end of parse_alpha and parse_logical. A picture without positions covers the whole field
// width with PIC_ANY. Literals are left out of value_len unless exact_len is set: "XX-XX" with the
// dash as a literal has display_len 5 and value_len 4, or 5 with exact_len.
void PICTURE::end_alpha() {
  if (pic_->display_len == 0) add(PIC_ANY, mask_len_);
  pic_->literal_count = cut8(literals_);
  int64_t v = pic_->exact_len ? pic_->display_len : pic_->display_len - literals_;
  pic_->value_len = static_cast<int32_t>(std::max<int64_t>(v, 0));
}

// ---------------------------------------------------------------------------
// Alpha and logical pictures

void PICTURE::parse_alpha(PIC_INFO* pic, PIC_MASK* mask, int mask_len, const char* text, bool rec,
                          bool formatting) {
  // exact_len is an input set by the caller, not something read from the text, so it has to
  // survive clear_flags.
  uint8_t exact = pic->exact_len;
  clear_flags(pic);
  pic->exact_len = exact;
  begin(pic, mask, mask_len, text, rec);
  const MASK_HOOKS h = mask_hooks();
  while (char c = *cursor_) {
    const char* start = cursor_;
    int code = 0;
    switch (c) {
      case '#': code = PIC_DIGIT; break;
      case 'X': code = PIC_ANY; break;
      case 'U': code = PIC_UPPER; break;
      case 'L': code = PIC_LOWER; break;
      // While formatting, "H" is a digit position with a repeat count. Otherwise it is a flag that
      // takes no position, and it turns rtl on only in the Hebrew edition.
      case 'H':
        if (formatting) {
          code = PIC_DIGIT;
          break;
        }
        ++cursor_;
        pic->rtl = lang_ == 'H';
        continue;
      case 'A':
        ++cursor_;
        if (!formatting) pic->auto_skip = 1;
        continue;
      case 'F':
        read_charset();
        continue;
      default:
        break;
    }
    if (code) {
      ++cursor_;
      add(code, repeat());
      record(start, cursor_);
      continue;
    }
    // A bare number stands for that many free positions: "10" gives the same mask as "X10".
    if (is_digit(c)) {
      add(PIC_ANY, repeat());
      record(start, cursor_);
      continue;
    }
    // Quoted and double-byte characters bypass the hook, so they reach the literal branch whatever
    // library is bound.
    if (h.alpha && c != '\\' && !(cursor_[1] && dbcs_pair_at(cursor_, 0))) {
      ++cursor_;
      bool given;
      int64_t raw = read_count(&given);
      // The hook gets the count as written, or -1 when there was none, so it can tell a bare
      // letter from one followed by 0. The capped count is used only for the positions added
      // below.
      int hc = h.alpha(hook_char(c), given ? static_cast<int>(raw) : -1);
      // With this answer the letter and its count are consumed and recorded but add no position.
      if (hc == 255) {
        record(start, cursor_);
        continue;
      }
      if (hc != 0) {
        add(hc, cap_repeat(raw));
        record(start, cursor_);
        continue;
      }
      // The hook did not know the letter. The cursor goes back so that the literal branch reads
      // the character and its count again from the start.
      cursor_ = start;
    }
    add_literal_at_cursor();
  }
  end_alpha();
}

// Knows fewer letters than parse_alpha: '#', 'U' and 'L' are plain literals here, and the alpha
// hook is not asked.
void PICTURE::parse_logical(PIC_INFO* pic, PIC_MASK* mask, int mask_len, const char* text, bool rec) {
  uint8_t exact = pic->exact_len;
  clear_flags(pic);
  pic->exact_len = exact;
  begin(pic, mask, mask_len, text, rec);
  while (char c = *cursor_) {
    const char* start = cursor_;
    if (c == 'X') {
      ++cursor_;
      add(PIC_ANY, repeat());
      record(start, cursor_);
    } else if (is_digit(c)) {
      add(PIC_ANY, repeat());
      record(start, cursor_);
    } else if (c == 'A') {
      ++cursor_;
      pic->auto_skip = 1;
    } else if (c == 'H') {
      ++cursor_;
      pic->rtl = lang_ == 'H';
    } else if (c == 'F') {
      read_charset();
    } else {
      add_literal_at_cursor();
    }
  }
  end_alpha();
}

// ---------------------------------------------------------------------------
// Numeric pictures

void PICTURE::read_sign_texts(PIC_SIGN* prefix, PIC_SIGN* suffix) {
  // Clearing first also drops the '-' that parse_numeric puts in as the default negative prefix,
  // so "-;" leaves that prefix empty.
  sign_clear(prefix);
  sign_clear(suffix);
  // Only the first unquoted comma switches to the suffix; later ones belong to it. After the lead
  // character, "(,);" gives the prefix "(" and the suffix ")". Without a ";" the texts run to the
  // end of the picture.
  PIC_SIGN* into = prefix;
  while (char c = *cursor_) {
    ++cursor_;
    if (c == ';') break;
    if (c == ',' && into == prefix) {
      into = suffix;
      continue;
    }
    if (c == '\\' && *cursor_) c = *cursor_++;
    sign_put(into, c);
  }
}

// Works in three stages: a scan ahead for "C", the loop over the items, then the room for the sign
// texts on both sides. "N6.2" gives 6 digits, the point and 2 decimals, and the default '-' adds
// one more, so display_len is 10.
void PICTURE::parse_numeric(PIC_INFO* pic, PIC_MASK* mask, int mask_len, const char* text, bool rec) {
  clear_flags(pic);
  pic->pad_char = ' ';
  pic->zero_char = ' ';
  sign_clear(&pic->pos_prefix);
  sign_clear(&pic->pos_suffix);
  sign_clear(&pic->neg_suffix);
  sign_clear(&pic->neg_prefix);
  sign_put(&pic->neg_prefix, '-');
  begin(pic, mask, mask_len, text, rec);
  const char* t = cursor_;

  // "C" anywhere before the sign texts counts for the digit items. Quoted
  // characters, pad and zero characters and "F" sets are not flags.
  for (const char* p = t; *p && *p != '+' && *p != '-'; ++p) {
    // Separator positions are reserved as soon as digits are read, so the flag must be known
    // before the loop: "6C" then takes 6 + (6 - 1) / 3 = 7 positions, just like "C6".
    if (*p == 'C') pic->commas = 1;
    if ((*p == '\\' || *p == 'P' || *p == 'Z') && p[1]) ++p;
    if (*p == 'F') {
      while (p[1] && p[1] != ';') p += (p[1] == '\\' && p[2]) ? 2 : 1;
    }
  }

  int64_t whole = 0, decimals = 0;
  bool first_hash = true;
  while (char c = *cursor_) {
    const char* start = cursor_;
    if (is_digit(c)) {
      int64_t n = repeat();
      add(PIC_DIGIT, n);
      if (pic->has_point) {
        decimals += n;
      } else {
        whole += n;
        // One separator between groups of three: 7 digits need (7 - 1) / 3 = 2, and 3 digits need
        // none.
        if (pic->commas) add(PIC_DIGIT, (n - 1) / 3);
      }
      record(start, cursor_);
      continue;
    }
    switch (c) {
      case '#': {
        ++cursor_;
        bool given;
        int64_t n = cap_repeat(read_count(&given));
        // The separators for a row of '#' are reserved once, at its first character, by looking
        // ahead over the rest. "####" with commas reserves (4 - 1) / 3 = 1 here, and the four
        // passes of the loop add one digit each, 5 positions in all.
        if (first_hash) {
          first_hash = false;
          int64_t run = n;
          if (!given) {
            run = 1;
            while (cursor_[run - 1] == '#') ++run;
          }
          if (pic->commas && !pic->has_point) add(PIC_DIGIT, (run - 1) / 3);
        }
        add(PIC_DIGIT, n);
        if (pic->has_point) decimals += n; else whole += n;
        record(start, cursor_);
        continue;
      }
      case '.':
        ++cursor_;
        // Only the first point is the decimal point; a further one is an ordinary literal.
        if (pic->has_point) {
          add_literal('.', 1);
        } else {
          if (pic->display_len == 0) pic->no_lead_zero = 1;
          // The decimal point takes a digit code and not a literal, so it counts in value_len.
          add(PIC_DIGIT, 1);
          pic->has_point = 1;
        }
        record(start, cursor_);
        continue;
      case 'N': ++cursor_; pic->negative = 1; continue;
      case 'C': ++cursor_; pic->commas = 1; continue;
      case 'L': ++cursor_; pic->left = 1; continue;
      case 'A': ++cursor_; pic->auto_skip = 1; continue;
      // The next character is the pad character whatever it is, even a letter that is otherwise a
      // flag. At the end of the text the default blank stays. "Z" below works the same way.
      case 'P':
        ++cursor_;
        pic->pad = 1;
        if (*cursor_) pic->pad_char = *cursor_++;
        continue;
      case 'Z':
        ++cursor_;
        pic->zero_fill = 1;
        if (*cursor_) pic->zero_char = *cursor_++;
        continue;
      case 'F': read_charset(); continue;
      case '+': ++cursor_; read_sign_texts(&pic->pos_prefix, &pic->pos_suffix); continue;
      case '-': ++cursor_; read_sign_texts(&pic->neg_prefix, &pic->neg_suffix); continue;
      default: add_literal_at_cursor(); continue;
    }
  }
  pic->whole_digits = cut8(whole);
  pic->decimal_digits = cut8(decimals);

  // Positive and negative texts share the same room, so the wider one decides on each side. The
  // negative texts count only when the picture allows negative numbers.
  int pw = pic->pos_prefix.len, sw = pic->pos_suffix.len;
  if (pic->negative) {
    pw = std::max<int>(pw, pic->neg_prefix.len);
    sw = std::max<int>(sw, pic->neg_suffix.len);
  }
  pic->prefix_width = static_cast<uint8_t>(pw);
  pic->suffix_width = static_cast<uint8_t>(sw);

  // No digits given: the field width less the sign texts becomes whole digits.
  if (whole == 0 && decimals == 0) {
    int64_t w = int64_t{mask_len_} - pw - sw;
    if (pic->display_len < w) {
      int64_t n = w - pic->display_len;
      // A quarter of the room is given up for separators: with a width of 10 and no sign texts, n
      // becomes 10 - 10 / 4 = 8 digits, and the (8 - 1) / 3 = 2 separators added below fill up the
      // 10.
      if (pic->commas) n -= n / 4;
      add(PIC_DIGIT, n);
      pic->whole_digits = cut8(n);
      if (pic->commas && n > 1) {
        // Room for the separators past the display length, not counted in it.
        int32_t keep = pic->display_len;
        add(PIC_DIGIT, (n - 1) / 3);
        pic->display_len = keep;
        mask_pos_ = keep;
      }
    }
  }
  if (pw > 0) {
    // The codes move right to make room in front; the ranges overlap, hence memmove. If the result
    // would not fit, the mask is left as it is, but display_len still grows.
    if (mask_ && int64_t{mask_len_} >= int64_t{pw} + pic->display_len) {
      std::memmove(mask_ + pw, mask_, pic->display_len);
      std::memset(mask_, PIC_DIGIT, pw);
    }
    pic->display_len = static_cast<int32_t>(std::min<int64_t>(int64_t{pic->display_len} + pw, kMaxCount));
  }
  // Has to follow the prefix step, because the suffix goes in at display_len, which by now
  // includes the prefix.
  if (sw > 0) {
    if (mask_ && int64_t{mask_len_} >= int64_t{pic->display_len} + sw)
      std::memset(mask_ + pic->display_len, PIC_DIGIT, sw);
    pic->display_len = static_cast<int32_t>(std::min<int64_t>(int64_t{pic->display_len} + sw, kMaxCount));
  }
  mask_pos_ = pic->display_len;
  pic->literal_count = cut8(literals_);
  // Signs, separators and the decimal point stay in value_len; only literals are taken out.
  pic->value_len = static_cast<int32_t>(std::max<int64_t>(pic->display_len - literals_, 0));
}

// ---------------------------------------------------------------------------
// Date pictures

namespace {

// Code of a run of n equal date letters, 0 when the table does not know it.
int date_letter_code(char c, int64_t n, bool hebrew) {
  // The letter and the run length choose the code together: outside Hebrew dates "YY" gives
  // PIC_YEAR2 and "YYYY" gives PIC_YEAR4, while "YYY" is unknown and gives 0, which parse_date
  // treats as described there.
  switch (c) {
    case 'D':
      if (n == 2) return hebrew ? PIC_HEB_DAY : PIC_DAY;
      if (n == 3) return hebrew ? PIC_HEB_DAY : PIC_DAY_OF_YEAR;
      if (n == 4 && !hebrew) return PIC_DAY_ORDINAL;
      return 0;
    case 'M':
      if (n == 2) return PIC_MONTH;
      if (n >= 3 && n <= (hebrew ? 5 : 10)) return PIC_MONTH_NAME;
      return 0;
    case 'W':
      if (n == 1) return PIC_WEEKDAY;
      if (hebrew ? n == 5 : (n >= 3 && n <= 10)) return PIC_WEEKDAY_NAME;
      return 0;
    case 'Y':
      if (hebrew) return n >= 4 && n <= 6 ? PIC_HEB_YEAR : 0;
      if (n == 2) return PIC_YEAR2;
      if (n == 4) return PIC_YEAR4;
      return 0;
    default:
      return 0;
  }
}

// p must not point at the terminator: for any other character the NUL ends the loop, but a run of
// NULs would be followed past the end of the text.
int64_t run_of(const char* p) {
  int64_t n = 1;
  while (p[n] == p[0]) ++n;
  return n;
}

}  // namespace

void PICTURE::parse_date(PIC_INFO* pic, PIC_MASK* mask, int mask_len, const char* text, bool rec) {
  clear_flags(pic);
  pic->zero_char = ' ';
  char lang = local_letter();
  const char* src = text ? text : "";
  // Decided from the whole text before the loop, since an "H" at the end also changes the meaning
  // of the letters before it.
  bool hebrew = lang == 'H' && std::strchr(src, 'H') != nullptr;
  char mode = env_setting_char(kSetDateMode);
  // Mode 'A' puts the month first, 'J' and 'S' the year; 'B' and 'E', and so every unknown mode,
  // put the day first.
  if (mode != 'A' && mode != 'B' && mode != 'J' && mode != 'S') mode = 'E';
  if (!*src) {
    src = (mode == 'J' || mode == 'S') ? "####/##/##" : "##/##/####";
  }
  begin(pic, mask, mask_len, src, rec);
  if (!text || !*text) record_ = false;  // the default is not the caller's text
  pic->rtl = hebrew;
  // Looked up in advance because in the year-first modes the first group depends on whether a
  // longer group follows later.
  bool is_long = std::strstr(src, "####") != nullptr;
  bool ymd = mode == 'J' || mode == 'S';
  int group = 0;
  uint32_t hook_state = 0;
  const MASK_HOOKS h = mask_hooks();
  char date_sep = env_setting_char(kSetDateSep);

  while (char c = *cursor_) {
    const char* start = cursor_;
    if (c == '#') {
      int64_t run = run_of(cursor_);
      cursor_ += run;
      if (!hebrew) {
        // The place of a '#' run decides what it means, so runs that get no code are counted as
        // well.
        ++group;
        int code = 0;
        int64_t n = run;
        if (run == 2) {
          static const int kAmerican[3] = {PIC_MONTH, PIC_DAY, PIC_YEAR2};
          static const int kEuropean[3] = {PIC_DAY, PIC_MONTH, PIC_YEAR2};
          static const int kYearFirst[3] = {PIC_YEAR2, PIC_MONTH, PIC_DAY};
          if (group <= 3) {
            code = mode == 'A' ? kAmerican[group - 1] : ymd ? kYearFirst[group - 1] : kEuropean[group - 1];
            // In the year-first modes "##/##/####" is reshaped to year, month, day: the first run
            // grows from 2 to 4 positions here, and the third shrinks from 4 to 2 below. The
            // length stays 4 + 1 + 2 + 1 + 2 = 10.
            if (ymd && group == 1 && is_long) {
              code = PIC_YEAR4;
              n = 4;
            }
          }
        } else if (run == 4) {
          if (!ymd && group == 3) code = PIC_YEAR4;
          if (ymd && group == 1) code = PIC_YEAR4;
          if (ymd && group == 3 && is_long) {
            code = PIC_DAY;
            n = 2;
          }
        }
        if (code) add(code, n);
      }
      record(start, cursor_);
      continue;
    }
    if (c == '/') {
      ++cursor_;
      // The mask gets the separator from the environment, while the recorded text keeps the "/"
      // and so does not depend on that setting.
      add_literal(static_cast<unsigned char>(date_sep), 1);
      record(start, cursor_);
      continue;
    }
    if (c == 'D' || c == 'M' || c == 'Y' || c == 'W') {
      int64_t run = run_of(cursor_);
      int code = date_letter_code(c, run, hebrew);
      if (code) {
        cursor_ += run;
        add(code, run);
        record(start, cursor_);
      } else if (c == 'W') {
        cursor_ += run;  // consumed without positions
        record(start, cursor_);
      } else {
        // Outside Hebrew dates "DDDDD" becomes a literal 'D' followed by "DDDD", which is a known
        // run.
        ++cursor_;  // its first letter is a literal, the rest a new run
        add_literal(static_cast<unsigned char>(c), 1);
        record(start, cursor_);
      }
      continue;
    }
    switch (c) {
      case 'L':
        ++cursor_;
        if (hebrew) add(PIC_HEB_THOUSANDS, 1); else add_literal('L', 1);
        record(start, cursor_);
        continue;
      case 'A': ++cursor_; pic->auto_skip = 1; continue;
      case 'T': ++cursor_; pic->trim = 1; continue;
      // Only consumed: its effect was already settled before the loop.
      case 'H': ++cursor_; continue;
      case 'Z':
        ++cursor_;
        pic->zero_fill = 1;
        if (*cursor_) pic->zero_char = *cursor_++;
        continue;
      default:
        break;
    }
    // Asked only after the built-in letters, so a library can add letters but not redefine those.
    // hook_state is passed to each call and collects what date_end needs afterwards.
    if (h.date && c != '\\') {
      int64_t run = run_of(cursor_);
      int code = h.date(hook_char(c), static_cast<int32_t>(std::min(run, kMaxCount)), &hook_state);
      if (code) {
        cursor_ += run;
        add(code, run);
        record(start, cursor_);
        continue;
      }
    }
    add_literal_at_cursor();
  }
  // mask_pos_ can lie past the end of the mask when the picture is too long, so the length given
  // to the hook is cut to what the mask holds, and it is 0 without a mask.
  if (h.date_end && hook_state)
    h.date_end(mask_, mask_ ? static_cast<int>(std::min<int64_t>(mask_pos_, mask_len_)) : 0, hook_state);
  pic->literal_count = cut8(literals_);
  pic->value_len = static_cast<int32_t>(std::max<int64_t>(pic->display_len - literals_, 0));
}

// ---------------------------------------------------------------------------
// Time pictures

void PICTURE::parse_time(PIC_INFO* pic, PIC_MASK* mask, int mask_len, const char* text, bool rec,
                         bool millis) {
  clear_flags(pic);
  pic->zero_char = ' ';
  // This call goes through the installed table, so the table must be in place before a time
  // picture is parsed.
  bool local = services()->local_time_letters(owner_);
  char letters[3] = {'H', 'M', 'S'};
  if (local) local_time_letters(letters);

  // A private copy is needed because time_pic_letters rewrites the text in place. The recorded
  // text is taken from this copy too.
  char work[PIC_TEXT_MAX + 1];
  const char* src = text ? text : "";
  bool defaulted = !*src;
  if (defaulted) {
    int n = 0;
    if (local) n = const_text_get(PIC_MSG_TIME_LETTERS, work, PIC_TEXT_MAX);
    if (n > 0) {
      // Only a default from the constant file is cut to a narrow mask. The built-in one keeps its
      // 8 characters, and display_len then shows that it does not fit.
      if (mask && mask_len < 8) n = std::min(n, std::max(mask_len, 0));
    } else {
      std::memcpy(work, "HH:MM:SS", 8);
      n = 8;
    }
    work[n] = 0;
  } else {
    size_t n = strnlen(src, PIC_TEXT_MAX);
    std::memcpy(work, src, n);
    work[n] = 0;
    // The loop compares with 'H', 'M' and 'S' in this case, so a picture written with the local
    // letters is converted first.
    if (!local) time_pic_letters(work, 0);
  }
  begin(pic, mask, mask_len, work, rec);
  if (defaulted) record_ = false;  // the default is not the caller's text
  char time_sep = env_setting_char(kSetTimeSep);

  while (char c = *cursor_) {
    const char* start = cursor_;
    int code = 0;
    // Tested before the letter pairs, so that three letters are taken as one unit and not as a
    // pair and a rest.
    if (millis && c == 'm' && cursor_[1] == 'm' && cursor_[2] == 'm') {
      cursor_ += 3;
      add(PIC_MILLIS, 3);
      record(start, cursor_);
      continue;
    }
    // Only a doubled letter is a time part; a lone 'H' falls through to the literals.
    if (cursor_[1] == c) {
      if (c == letters[0]) code = PIC_HOURS;
      else if (c == letters[1]) code = PIC_MINUTES;
      else if (c == letters[2]) code = PIC_SECONDS;
    }
    if (!code && c == 'P' && cursor_[1] == 'M') code = PIC_AM_PM;
    if (code) {
      cursor_ += 2;
      add(code, 2);
      record(start, cursor_);
      continue;
    }
    switch (c) {
      case ':':
        ++cursor_;
        add_literal(static_cast<unsigned char>(time_sep), 1);
        record(start, cursor_);
        continue;
      case 'A': ++cursor_; pic->auto_skip = 1; continue;
      case 'Z':
        ++cursor_;
        pic->zero_fill = 1;
        if (*cursor_) pic->zero_char = *cursor_++;
        continue;
      default:
        add_literal_at_cursor();
        continue;
    }
  }
  pic->literal_count = cut8(literals_);
  pic->value_len = static_cast<int32_t>(std::max<int64_t>(pic->display_len - literals_, 0));
}

// ---------------------------------------------------------------------------
// Entry points

void PICTURE::parse(PIC_INFO* pic, PIC_MASK* mask, int mask_len, const char* text, int len, char letter) {
  // The copy must live until the parser returns, because cursor_ points into it.
  WORK_TEXT work(text, len);
  if (!work.buf[0]) pic->display_len = 0;
  switch (letter) {
    case 'A':
    case 'M': parse_alpha(pic, mask, mask_len, work.buf, true, false); break;
    case 'B': parse_logical(pic, mask, mask_len, work.buf, true); break;
    case 'D': parse_date(pic, mask, mask_len, work.buf, true); break;
    case 'N':
      sign_clear(&pic->pos_prefix);
      sign_clear(&pic->pos_suffix);
      sign_clear(&pic->neg_prefix);
      sign_clear(&pic->neg_suffix);
      parse_numeric(pic, mask, mask_len, work.buf, true);
      break;
    case 'T': parse_time(pic, mask, mask_len, work.buf, true, false); break;
    // An unknown letter gives an empty description and leaves the mask unwritten.
    default: clear_flags(pic); break;
  }
}

int PICTURE::has_rtl(const char* text, int len, char letter) {
  // Other attributes answer 0 without a parse, even though parse_date can set rtl for a Hebrew
  // date.
  if (letter != 'A' && letter != 'B' && letter != 'M') return 0;
  WORK_TEXT work(text, trimmed_len(text, len));
  PIC_INFO pic{};
  parse_alpha(&pic, nullptr, 0, work.buf, false, false);
  return pic.rtl ? 1 : 0;
}

// The width passed is 0, so the fill to the field width in end_alpha and parse_numeric adds
// nothing. An empty date picture still measures its default, which is 10 positions.
int PICTURE::display_len(const char* text, int len, char letter) {
  PIC_INFO pic{};
  parse(&pic, nullptr, 0, text, trimmed_len(text, len), letter);
  return pic.display_len;
}

// Returns the length whether or not the template fits, and buf may be null when only the length is
// wanted.
int PICTURE::display_len_template(const char* text, int len, char* buf, int buf_len, char letter) {
  int n = display_len(text, len, letter);
  if (buf && buf_len > 0) template_text(letter, text, len, buf, buf_len, true);
  return n;
}

int PICTURE::template_text(char letter, const char* text, int len, char* buf, int buf_len,
                           bool show_overflow) {
  if (!buf || buf_len <= 0) return 0;
  PIC_INFO pic{};
  // buf serves as the mask: the parser writes its codes there and the loop below replaces them in
  // place with template characters.
  auto* mask = reinterpret_cast<PIC_MASK*>(buf);
  parse(&pic, mask, buf_len, text, len, letter);
  // buf holds part of a mask at this point, so it is overwritten completely before the failure is
  // reported.
  if (pic.display_len > buf_len) {
    std::memset(buf, show_overflow ? ' ' : '?', buf_len);
    if (show_overflow) const_text_get(PIC_MSG_TEMPLATE_OVERFLOW, buf, buf_len);
    return 0;
  }
  // Also wipes the separator codes that parse_numeric can leave past display_len.
  std::memset(buf + pic.display_len, ' ', buf_len - pic.display_len);

  std::string sample;
  // Signs, separators and the point share one code with the digits, so the mask cannot tell them
  // apart, and their text is built here in order. "N6C.2" gives '-', seven characters for the
  // grouped digits, the point and "##": 11, the same as display_len.
  if (letter == 'N') {
    const PIC_SIGN* pre = &pic.pos_prefix;
    const PIC_SIGN* suf = &pic.pos_suffix;
    // Takes the longer text on each side, in line with the widths parse_numeric reserved; with
    // equal lengths the positive one is shown.
    if (pic.negative) {
      if (pic.neg_prefix.len > pre->len) pre = &pic.neg_prefix;
      if (pic.neg_suffix.len > suf->len) suf = &pic.neg_suffix;
    }
    sample.assign(pre->text, pre->len);
    char thousands = env_setting_char(kSetThousandsSep);
    for (int i = pic.whole_digits; i > 0; --i) {
      sample += '#';
      if (pic.commas && i > 1 && (i - 1) % 3 == 0) sample += thousands;
    }
    if (pic.has_point) {
      sample += env_setting_char(kSetDecimalSep);
      sample.append(pic.decimal_digits, '#');
    }
    sample.append(suf->text, suf->len);
  }

  const MASK_HOOKS h = mask_hooks();
  size_t next = 0;
  // The two positions of PIC_AM_PM carry the same code, so this switch alternates between 'P' and
  // 'M'.
  bool pm = true;
  for (int i = 0; i < pic.display_len; ++i) {
    int code = mask[i];
    char t = 0;
    switch (code) {
      case PIC_ANY: t = pic.rtl ? 'H' : 'X'; break;
      case PIC_UPPER: t = 'U'; break;
      case PIC_LOWER:
      case PIC_HEB_THOUSANDS: t = 'L'; break;
      case PIC_DIGIT:
        // Only digit codes use up the sample, so literals inside the picture do not shift it. If
        // it runs out, '#' is shown.
        t = letter == 'N' ? (next < sample.size() ? sample[next++] : '#') : '#';
        break;
      case PIC_MONTH:
      case PIC_MONTH_NAME:
      case PIC_MINUTES: t = 'M'; break;
      case PIC_DAY:
      case PIC_DAY_OF_YEAR:
      case PIC_DAY_ORDINAL:
      case PIC_HEB_DAY: t = 'D'; break;
      case PIC_WEEKDAY:
      case PIC_WEEKDAY_NAME: t = 'W'; break;
      case PIC_HOURS: t = 'H'; break;
      case PIC_SECONDS: t = 'S'; break;
      case PIC_AM_PM: t = pm ? 'P' : 'M'; pm = !pm; break;
      case PIC_YEAR2:
      case PIC_YEAR4:
      case PIC_HEB_YEAR: t = 'Y'; break;
      default:
        // Literals get here as well. While t stays 0 the byte in buf is left as it is, which is
        // how a literal shows as itself.
        if (h.template_char) t = static_cast<char>(h.template_char(code));
        break;
    }
    if (t) buf[i] = t;
  }
  return 1;
}

namespace {

// Output past PIC_TEXT_MAX is dropped, which leaves rebuild_text room for the closing NUL.
void put(PIC_INFO*, char* out, int* n, char c) {
  if (*n < PIC_TEXT_MAX) out[(*n)++] = c;
}

void put_sign(PIC_INFO* pic, char* out, int* n, const PIC_SIGN& s) {
  int len = s.len;
  while (len > 0 && s.text[len - 1] == ' ') --len;
  for (int i = 0; i < len; ++i) {
    char c = s.text[i];
    // These characters have a meaning in read_sign_texts, so they are quoted to come back
    // unchanged when the text is parsed again.
    if (c == ',' || c == ';' || c == '\\') put(pic, out, n, '\\');
    put(pic, out, n, c);
  }
}

// Trailing blanks do not count, so a text of blanks alone is treated as empty and is not written
// out.
int sign_len(const PIC_SIGN& s) {
  int len = s.len;
  while (len > 0 && s.text[len - 1] == ' ') --len;
  return len;
}

void put_signs(PIC_INFO* pic, char* out, int* n, char lead, const PIC_SIGN& pre, const PIC_SIGN& suf) {
  put(pic, out, n, lead);
  put_sign(pic, out, n, pre);
  if (sign_len(suf) > 0) {
    put(pic, out, n, ',');
    put_sign(pic, out, n, suf);
  }
  // The ";" ends the sign texts; without it a flag written afterwards, such as 'A', would be read
  // as part of them.
  put(pic, out, n, ';');
}

}  // namespace

// Puts the flags back around the recorded text: "AX5" was recorded as "X5" and becomes "X5A". The
// result is built in a local buffer because put_copy still reads pic->copy. Run it once per parse,
// since a second call would add the flags to a text that already has them.
void PICTURE::rebuild_text(char letter, PIC_INFO* pic) {
  char out[PIC_TEXT_MAX + 1];
  int n = 0;
  int copy_len = std::min<int>(pic->copy_len, PIC_TEXT_MAX);
  auto put_copy = [&] {
    for (int i = 0; i < copy_len && pic->copy[i]; ++i) put(pic, out, &n, pic->copy[i]);
  };
  auto put_char_flag = [&](bool on, char c, char arg) {
    if (!on) return;
    put(pic, out, &n, c);
    put(pic, out, &n, arg);
  };
  switch (letter) {
    case 'A':
    case 'M':
      if (pic->exact_len) put(pic, out, &n, 'E');
      put_copy();
      if (pic->auto_skip) put(pic, out, &n, 'A');
      if (pic->rtl) put(pic, out, &n, 'H');
      break;
    case 'N':
      if (pic->negative) put(pic, out, &n, 'N');
      put_copy();
      if (pic->commas) put(pic, out, &n, 'C');
      if (pic->left) put(pic, out, &n, 'L');
      put_char_flag(pic->pad, 'P', pic->pad_char);
      put_char_flag(pic->zero_fill, 'Z', pic->zero_char);
      if (sign_len(pic->pos_prefix) > 0 || sign_len(pic->pos_suffix) > 0)
        put_signs(pic, out, &n, '+', pic->pos_prefix, pic->pos_suffix);
      // A lone '-' without a suffix is what parse_numeric assumes by default, so it is left out.
      if (!(sign_len(pic->neg_prefix) == 1 && pic->neg_prefix.text[0] == '-' && sign_len(pic->neg_suffix) == 0))
        put_signs(pic, out, &n, '-', pic->neg_prefix, pic->neg_suffix);
      if (pic->auto_skip) put(pic, out, &n, 'A');
      break;
    case 'B':
      put_copy();
      if (pic->auto_skip) put(pic, out, &n, 'A');
      if (pic->rtl) put(pic, out, &n, 'H');
      break;
    case 'D':
      put_copy();
      if (pic->rtl) put(pic, out, &n, 'H');
      put_char_flag(pic->zero_fill, 'Z', pic->zero_char);
      if (pic->trim) put(pic, out, &n, 'T');
      if (pic->auto_skip) put(pic, out, &n, 'A');
      break;
    case 'T':
      put_copy();
      put_char_flag(pic->zero_fill, 'Z', pic->zero_char);
      if (pic->auto_skip) put(pic, out, &n, 'A');
      break;
    default:
      put_copy();
      break;
  }
  std::memcpy(pic->copy, out, n);
  pic->copy[n] = 0;
  pic->copy_len = static_cast<uint8_t>(n);
}

// ---------------------------------------------------------------------------
// Free functions

int pic_is_literals_only(const char* text, int len, const PIC_MASK* mask) {
  // An empty text counts as literals only. Without a mask nothing can be shown to be a literal, so
  // the answer is then 0, even for blanks.
  if (!text || len <= 0) return 1;
  if (!mask) return 0;
  // A blank on a picture position is ignored; any other character there is data. The mask must
  // have at least len entries.
  for (int i = 0; i < len; ++i)
    if (text[i] != ' ' && mask[i] < PIC_LITERAL_MIN) return 0;
  return 1;
}

void time_pic_letters(char* text, int direction) {
  if (!text) return;
  char local[3];
  local_time_letters(local);
  static const char kStd[3] = {'H', 'M', 'S'};
  bool has_std = std::strstr(text, "HH") || std::strstr(text, "SS");
  // Direction 0 converts local letters to standard ones, any other value the reverse. A text that
  // already looks converted is left alone, so that pairs are not exchanged twice.
  if (direction == 0 ? has_std : !has_std) return;
  const char* from = direction == 0 ? local : kStd;
  const char* to = direction == 0 ? kStd : local;
  for (char* p = text; p[0] && p[1];) {
    // Only pairs are exchanged, in place and without changing the length. In a run of three the
    // first two are converted and the third stays.
    int k = 0;
    while (k < 3 && !(p[0] == from[k] && p[1] == from[k])) ++k;
    if (k < 3) {
      p[0] = p[1] = to[k];
      p += 2;
    } else {
      ++p;
    }
  }
}

int pic_item_format_len(const DIT* dit) {
  const PIC_SERVICES* s = services();
  if (!dit || !s->dit_has_prop(dit, PIC_PROP_TYPE_FORMAT)) return 0;
  const char* f = s->dit_get_format(dit);
  return f ? static_cast<int>(strnlen(f, kMaxCount)) : 0;
}

// For a non-null item the flags are stored on it as well as returned, on the early exits too.
uint8_t pic_field_flags(DIT* dit, int parent_task, const char* pic_text) {
  if (!dit) return 0;
  const PIC_SERVICES* s = services();
  uint8_t flags = 0;
  if (s->dit_is_table_or_static(dit)) {
    s->dit_set_pic_flags(dit, 0);
    return 0;
  }
  PIC_FIELD_DEF def{};
  bool bound = false;
  int field = s->dit_data_field(dit);
  // Field number 0 means that the item has no data field. def is used only when bound is set, and
  // otherwise stays zeroed.
  if (field != 0) bound = s->task_field(parent_task, s->dit_data_level(dit), field, &def);
  bool choice = bound && (def.attribute == 'A' || def.attribute == 'B') && def.has_range;

  if (s->dit_format_len(dit) != 0) {
    flags |= 0x80;
    if (choice) flags |= 0x40;
    // An item with its own format is settled here without a parse, unless the caller supplies a
    // text; then these bits are kept and the parse adds to them.
    if (!pic_text) {
      s->dit_set_pic_flags(dit, flags);
      return flags;
    }
  }
  const char* text = pic_text ? pic_text : s->dit_get_format(dit);
  if (!text) text = "";
  char letter = s->dit_get_attribute(dit);
  // Passed to the parser as the width, so an empty alpha picture takes on the field length and the
  // comparison of display_len below finds no difference.
  int field_len = bound ? std::max<int32_t>(def.length, 0) : 0;

  PIC_INFO pic{};
  PICTURE engine;
  engine.parse(&pic, nullptr, field_len, text, static_cast<int>(strnlen(text, PIC_TEXT_MAX)), letter);
  if (pic.literal_count) flags |= 0x80;
  switch (letter) {
    case 'A':
    case 'M':
      if (pic.rtl) flags |= 0x02;
      if (pic.exact_len) flags |= 0x80;
      if (choice && pic.value_len > field_len) flags |= 0x40;
      if (bound && pic.display_len != field_len) flags |= 0x80;
      break;
    case 'B':
      if (pic.rtl) flags |= 0x02;
      flags |= 0x80;
      if (choice) flags |= 0x40;
      break;
    // The low bits mean something else here than for the alpha and logical attributes: 0x02 is set
    // for commas, not for rtl. A reader of the flags needs the attribute letter too.
    case 'N':
      if (!pic.negative) flags |= 0x01;
      if (pic.commas) flags |= 0x02;
      if (pic.zero_fill) flags |= 0x04;
      if (pic.left) flags |= 0x08;
      if (pic.has_point) flags |= 0x10;
      // The single '-' that parse_numeric fills in by itself does not count as a sign text of the
      // picture.
      if (pic.pos_prefix.len || pic.pos_suffix.len || pic.neg_suffix.len ||
          !(pic.neg_prefix.len == 1 && pic.neg_prefix.text[0] == '-'))
        flags |= 0x80;
      break;
    default:
      flags |= 0x80;
      break;
  }
  // 0x40 is never stored without 0x80, whichever branch set it.
  if (flags & 0x40) flags |= 0x80;
  s->dit_set_pic_flags(dit, flags);
  return flags;
}
