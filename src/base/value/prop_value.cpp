/*
 * Converts property values between a tagged record (text, number or logical) and the text shown or
 * typed for a field, steered by the field's attribute letter and picture. Dates and times are held
 * as numbers. The record owns its text, so the setters release the old text while the old kind is
 * still in place, then store the new kind and value. Writers fill a caller's buffer, cut the
 * result to fit and end it with a NUL.
 */
#include "base/value/prop_value.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/core/fixed_text.h"
#include "base/core/memory.h"
#include "base/hooks/const_access.h"
#include "base/text/char_tables.h"
#include "base/value/dates.h"
#include "base/value/picture.h"
#include "base/value/times.h"
#include "base/value/valtext.h"

namespace {

constexpr int kAutoWidth = 21;        // positions of an automatic number text
constexpr int kChoiceMax = 512;       // longest logical choice list read
// Position i is the code of item i in the choice list, so the false item comes first and the true
// item second.
constexpr const char* kLogicalCodes = "FT";
constexpr const char* kLogicalChoiceDefault = "&False,&True";

// The kind tells whether the text pointer is valid, so this must run before the kind is changed.
// The kind stays as it was; a null text then reads as empty.
void drop_text(PROP_VALUE* rec) {
  if (rec->kind == PROP_VALUE_TEXT && rec->value.text) mem_release(rec->value.text);
  if (rec->kind == PROP_VALUE_TEXT) rec->value.text = nullptr;
}

void set_number(PROP_VALUE* rec, const NUM_TYPE& n) {
  drop_text(rec);
  rec->kind = PROP_VALUE_NUMBER;
  rec->value.number = n;
}

// The items of the logical choice list, with their hot-key markers.
std::vector<std::string> logical_choice_items() {
  char text[kChoiceMax];
  const int n = str_trim_len(text, const_text_get(PROP_MSG_LOGICAL_CHOICE, text, kChoiceMax));
  std::string list = n > 0 ? std::string(text, static_cast<size_t>(n)) : std::string(kLogicalChoiceDefault);
  std::vector<std::string> items;
  size_t from = 0;
  // Empty items are kept, so that later items stay in step with their codes: "a,,b" gives three
  // items.
  for (;;) {
    size_t comma = list.find(',', from);
    items.push_back(list.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
    if (comma == std::string::npos) break;
    from = comma + 1;
  }
  return items;
}

// The hot key of an item: the letter after "&", else its first character.
char item_hotkey(const std::string& item) {
  char c = hotkey_char(item.c_str(), static_cast<int32_t>(item.size()));
  if (!c && !item.empty()) {
    c = item[0];
    str_upper_n(&c, 1);
  }
  return c;
}

// The item of a code as it is shown: "&" markers removed ("&&" is "&").
std::string item_shown(const std::string& item) {
  std::string out;
  for (size_t i = 0; i < item.size(); ++i) {
    // Steps over the marker and keeps the character behind it: "&True" gives "True", "A&&B" gives
    // "A&B". A single "&" at the end is dropped.
    if (item[i] == '&' && i + 1 < item.size()) ++i;
    else if (item[i] == '&') continue;
    out.push_back(item[i]);
  }
  return out;
}

// Display length of a picture for a letter; an empty alpha, logical or
// numeric picture takes the field of `field` positions.
int32_t picture_display_len(const PROP_FIELD& field, int32_t width) {
  // Zeroed first because alpha and logical parsing keep the caller's exact_len mark.
  PIC_INFO pic{};
  const char* text = field.picture ? field.picture : "";
  // With a null mask the positions are only counted.
  PICTURE().parse(&pic, nullptr, std::max<int32_t>(width, 0), text,
                  static_cast<int>(strnlen(text, PIC_TEXT_MAX)), field.attribute);
  return pic.display_len;
}

int32_t text_len(const char* text) { return text ? static_cast<int32_t>(std::strlen(text)) : 0; }

}  // namespace

// Zero-filled, so the first setter finds a null text and releases nothing.
PROP_VALUE* prop_value_new() { return static_cast<PROP_VALUE*>(mem_zalloc(sizeof(PROP_VALUE))); }

void prop_value_free(PROP_VALUE* rec) {
  if (!rec) return;
  drop_text(rec);
  mem_release(rec);
}

void prop_value_set_text(PROP_VALUE* rec, const char* text) {
  if (!rec) return;
  // Copied before the old text is released, since the argument may be the record's own text.
  char* copy = str_ndup(text_len(text), text);
  drop_text(rec);
  rec->kind = PROP_VALUE_TEXT;
  rec->value.text = copy;
}

void prop_value_set_logical(PROP_VALUE* rec, int32_t truth) {
  if (!rec) return;
  drop_text(rec);
  rec->kind = PROP_VALUE_LOGICAL;
  rec->value.truth = truth;
}

// The result 1 also stands for a null record, different kinds or an unknown kind, so it does not
// prove that a is the greater. Null texts compare as empty.
int prop_value_cmp(const PROP_VALUE* a, const PROP_VALUE* b) {
  if (!a || !b || a->kind != b->kind) return 1;
  switch (a->kind) {
    case PROP_VALUE_TEXT: {
      const int r = std::strcmp(a->value.text ? a->value.text : "", b->value.text ? b->value.text : "");
      return (r > 0) - (r < 0);
    }
    case PROP_VALUE_NUMBER: return num_cmp(a->value.number, b->value.number, NUM_CTX().prec());
    case PROP_VALUE_LOGICAL: return a->value.truth - b->value.truth;
    default: return 1;
  }
}

// An unknown attribute letter leaves the record as it was.
void prop_value_from_text(PROP_VALUE* rec, const char* text, const PROP_FIELD& field) {
  if (!rec) return;
  if (!text) text = "";
  const int32_t len = text_len(text);
  switch (field.attribute) {
    case 'A':
    case 'M': prop_value_set_text(rec, text); break;
    case 'B': {
      int32_t truth = 0;
      // Only the first character counts. "0" and "1" are taken before any hot key; with the
      // default list "t" matches "&True" and gives 1. Empty or unmatched text gives 0.
      if (text[0] == '1') {
        truth = 1;
      } else if (text[0] != '0') {
        char key = text[0];
        str_upper_n(&key, 1);
        const auto items = logical_choice_items();
        for (size_t i = 0; i < items.size() && kLogicalCodes[i]; ++i) {
          if (key && item_hotkey(items[i]) == key) {
            truth = kLogicalCodes[i] == 'T';
            break;
          }
        }
      }
      prop_value_set_logical(rec, truth);
      break;
    }
    case 'D':
    case 'T': {
      const int32_t v = field.attribute == 'D'
                            ? date_from_text(text, len, field.picture)
                            : time_from_text(text, len, field.picture, nullptr, nullptr, 0, false);
      // A result below 0 or of more than nine digits is not stored; the record keeps its former
      // value.
      if (v < 0 || v > 999999999) break;
      NUM_TYPE n;
      num_from_int(n, v);
      set_number(rec, n);
      break;
    }
    case 'N': {
      while (*text == ' ') ++text;
      NUM_TYPE n;
      // The length is taken anew because the skipped blanks have moved the start of the text.
      NUM_CTX().from_text(n, text, text_len(text), field.picture);
      set_number(rec, n);
      break;
    }
    default: break;
  }
}

// A null record, or one whose kind does not suit the attribute, gives an empty text.
void var_value_to_text(const PROP_VALUE* rec, char* dst, int32_t length, const PROP_FIELD& field, bool raw) {
  if (!dst || length <= 0) return;
  dst[0] = 0;
  if (!rec) return;
  const int32_t room = length - 1;
  if (room <= 0) return;
  // The picture's display length caps the text: ten positions in a 33-byte buffer give 10, not 32.
  const int32_t limit = std::min(picture_display_len(field, room), room);
  const char* picture = field.picture ? field.picture : "";
  int32_t used = 0;
  switch (field.attribute) {
    case 'A':
    case 'M':
      if (rec->kind != PROP_VALUE_TEXT) break;
      used = text_len(rec->value.text);
      if (used > limit) used = limit;
      if (used > 0) std::memcpy(dst, rec->value.text, static_cast<size_t>(used));
      break;
    case 'B': {
      if (rec->kind != PROP_VALUE_LOGICAL) break;
      std::string word;
      if (raw) {
        word.assign(1, rec->value.truth ? '1' : '0');
      } else {
        const auto items = logical_choice_items();
        const size_t index = rec->value.truth ? 1 : 0;  // codes "FT"
        // A list with a single item has no word for true, and the text stays empty.
        if (index < items.size()) word = item_shown(items[index]);
      }
      used = std::min(static_cast<int32_t>(word.size()), limit);
      std::memcpy(dst, word.data(), static_cast<size_t>(used));
      break;
    }
    case 'D':
    case 'T': {
      if (rec->kind != PROP_VALUE_NUMBER) break;
      NUM_CTX num;
      const NUM_TYPE& n = rec->value.number;
      if (raw) {
        used = num.to_text(dst, room, n, "7");
      } else {
        const int32_t v = num_is_short(n) ? num_short_value(n) : num_to_long(n, num.prec());
        used = field.attribute == 'D' ? date_to_text(dst, room, v, picture, false)
                                      : time_to_text(dst, room, v, picture);
      }
      break;
    }
    case 'N': {
      if (rec->kind != PROP_VALUE_NUMBER) break;
      used = NUM_CTX().to_text(dst, room, rec->value.number, picture);
      // Bounded before the blank scan, which uses it as an index into the buffer.
      used = std::clamp(used, 0, room);
      int32_t lead = 0;
      while (lead < used && dst[lead] == ' ') ++lead;
      // Blanks go before the cut to the limit, so they take no room from digits: "   12" becomes
      // "12" and the length falls from 5 to 2. The ranges overlap, hence memmove.
      std::memmove(dst, dst + lead, static_cast<size_t>(used - lead));
      used -= lead;
      break;
    }
    default: break;
  }
  // Raw dates and times keep all their digits whatever the picture shows.
  const bool raw_number = raw && (field.attribute == 'D' || field.attribute == 'T');
  // With picture "MM" the limit is 2, which would cut a raw date to two digits; raw dates and
  // times are therefore bounded by the buffer alone.
  used = std::clamp(used, 0, raw_number ? room : limit);
  dst[used] = 0;
}

// Returns the picture's display length, not the number of characters written, even for a null
// value. The picture does not format the number here.
int32_t prop_value_to_text_auto(const PROP_VALUE* value, char* dst, int32_t length, const PROP_FIELD& field) {
  if (!dst || length <= 0) return 0;
  // Zeroing the whole buffer supplies the terminator, as the copies below write at most length - 1
  // bytes.
  std::memset(dst, 0, static_cast<size_t>(length));
  const int32_t display = picture_display_len(field, length);
  if (!value) return display;
  const int32_t room = length - 1;
  switch (field.attribute) {
    case 'A':
    case 'M':
      if (value->kind == PROP_VALUE_TEXT) {
        const int32_t n = std::min({text_len(value->value.text), display, room});
        if (n > 0) std::memcpy(dst, value->value.text, static_cast<size_t>(n));
      }
      break;
    case 'B':
      if (value->kind == PROP_VALUE_LOGICAL && room > 0) dst[0] = value->value.truth ? '1' : '0';
      break;
    case 'D':
    case 'N':
    case 'T':
      if (value->kind == PROP_VALUE_NUMBER) {
        // A field narrower than the 21 positions shows a number that does
        // not fit as "*" rather than cut.
        char buf[kAutoWidth];
        const int32_t width = std::min<int32_t>(kAutoWidth, room);
        // A one-byte buffer leaves width 0 and skips the conversion; a length of 11 gives width
        // 10.
        const int used = width > 0 ? NUM_CTX().to_text_auto(value->value.number, buf, width) : 0;
        const int32_t n = std::clamp<int32_t>(used, 0, width);
        if (n > 0) std::memcpy(dst, buf, static_cast<size_t>(n));
      }
      break;
    default: break;
  }
  return display;
}
