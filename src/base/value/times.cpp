/*
 * Splits counts of seconds or milliseconds into clock parts and moves them to and from text,
 * position by position under a picture mask. Writing works in place: the destination first holds
 * the mask codes and the digits replace them, so a mask serves one conversion. Reading keeps the
 * mask in a buffer of its own. The picture-level functions parse the picture, unless the caller
 * has done so, and hand over to the mask-level ones.
 */
#include "base/value/times.h"

#include <algorithm>
#include <cstring>

#include "base/sys/local_clock.h"

namespace {

// Keeps the last two digits, so 125 shows as "25"; a negative value shows as "00".
void two_digits(char* dst, int64_t v) {
  if (v < 0) v = 0;
  dst[0] = static_cast<char>('0' + v / 10 % 10);
  dst[1] = static_cast<char>('0' + v % 10);
}

// Characters other than digits are skipped, not refused: "7 " and " 7" both give 7. With limit 0
// the text is never touched, so it may be null.
int32_t read_digits(const char* text, int32_t limit, int32_t pos, int width) {
  int32_t v = 0;
  for (int32_t k = pos; k < pos + width && k < limit; ++k) {
    unsigned char c = static_cast<unsigned char>(text[k]);
    if (c >= '0' && c <= '9') v = v * 10 + (c - '0');
  }
  return v;
}

}  // namespace

void secs_to_hms(int& hours, int& minutes, int& seconds, TIME_SECS secs) {
  if (secs <= 0) {
    hours = minutes = seconds = 0;
    return;
  }
  hours = secs / 3600;
  minutes = secs % 3600 / 60;
  seconds = secs % 60;
}

void ms_to_hms(int& hours, int& minutes, int& seconds, int& millis, int32_t ms) {
  if (ms <= 0) {
    hours = minutes = seconds = millis = 0;
    return;
  }
  hours = ms / 3600000;
  minutes = ms % 3600000 / 60000;
  seconds = ms % 60000 / 1000;
  millis = ms % 1000;
}

int time_of_day_seconds() {
  int h, m, s;
  local_time_get(h, m, s);
  return h * 3600 + m * 60 + s;
}

int time_mask_to_text(char* dst, int32_t dst_len, int32_t value, const TIME_PIC_VIEW& pic,
                      bool zero_char_parts, bool millis) {
  const int32_t n = std::max<int32_t>(pic.display_len, 0);
  if (dst_len < n) {
    if (dst_len > 0) std::memset(dst, '*', static_cast<size_t>(dst_len));
    return std::max<int32_t>(dst_len, 0);
  }
  auto* mask = reinterpret_cast<unsigned char*>(dst);
  // A zero under zero_fill shows no digits. With zero_char_parts only bytes below 32 are replaced,
  // so separators such as ":" stay; otherwise the fill covers the whole display.
  if (pic.zero_fill && value == 0) {
    for (int32_t i = 0; i < n; ++i)
      if (!zero_char_parts || mask[i] < 32) dst[i] = pic.zero_char;
    return n;
  }
  int hours, minutes, seconds, ms = 0;
  if (millis)
    ms_to_hms(hours, minutes, seconds, ms, value);
  else
    secs_to_hms(hours, minutes, seconds, value);

  // The hours wait until the scan is over, because an am/pm code may stand behind them and decides
  // how they are written. Codes can be read from the buffer being written, as each step moves i
  // past the characters just stored.
  int32_t hour_pos = -1;
  bool am_pm = false;
  for (int32_t i = 0; i < n;) {
    switch (mask[i]) {
      case PIC_HOURS:
        if (hour_pos < 0) hour_pos = i;
        i += 2;
        break;
      case PIC_MINUTES:
        if (i + 2 <= n) two_digits(dst + i, minutes);
        i += 2;
        break;
      case PIC_SECONDS:
        if (i + 2 <= n) two_digits(dst + i, seconds);
        i += 2;
        break;
      case PIC_AM_PM:
        am_pm = true;
        // The modulo is for counts beyond one day: 37 hours give 13 and so "pm".
        if (i + 2 <= n) std::memcpy(dst + i, hours % 24 >= 12 ? "pm" : "am", 2);
        i += 2;
        break;
      case PIC_MILLIS:
        if (millis && i + 3 <= n) {
          dst[i] = static_cast<char>('0' + ms / 100);
          two_digits(dst + i + 1, ms % 100);
        }
        i += 3;
        break;
      default:
        ++i;
        break;
    }
  }
  if (hour_pos >= 0 && hour_pos + 2 <= n) {
    if (am_pm) {
      // Midnight and noon both show as 12; 15 hours show as " 3", with a blank for the leading
      // zero.
      int h = hours % 12;
      if (h == 0) h = 12;
      if (h < 10) {
        dst[hour_pos] = ' ';
        dst[hour_pos + 1] = static_cast<char>('0' + h);
      } else {
        two_digits(dst + hour_pos, h);
      }
    } else {
      two_digits(dst + hour_pos, hours);
    }
  }
  return n;
}

TIME_SECS time_mask_from_text(const char* text, int32_t len, const unsigned char* mask, int32_t mask_len,
                              bool millis) {
  if (mask_len >= 256) return TIME_INVALID;
  // A null text gives limit 0, so each part reads as 0 and so does the result.
  const int32_t limit = text ? std::clamp<int32_t>(len, 0, std::max<int32_t>(mask_len, 0)) : 0;
  int32_t hours = 0, minutes = 0, seconds = 0, ms = 0;
  int am_pm = 0;  // 1 am, 2 pm
  for (int32_t i = 0; i < mask_len;) {
    switch (mask[i]) {
      case PIC_HOURS: hours = read_digits(text, limit, i, 2); i += 2; break;
      case PIC_MINUTES: minutes = read_digits(text, limit, i, 2); i += 2; break;
      case PIC_SECONDS: seconds = read_digits(text, limit, i, 2); i += 2; break;
      case PIC_AM_PM:
        // The mark counts only with its "m"; otherwise am_pm stays 0 and the hours are taken as
        // read.
        if (i + 1 < limit && (text[i + 1] == 'm' || text[i + 1] == 'M')) {
          if (text[i] == 'a' || text[i] == 'A') am_pm = 1;
          if (text[i] == 'p' || text[i] == 'P') am_pm = 2;
        }
        i += 2;
        break;
      case PIC_MILLIS:
        if (millis) ms = read_digits(text, limit, i, 3);
        i += 3;
        break;
      default: ++i; break;
    }
  }
  // Hours have no upper check: "99:59:59" gives 359999.
  if (minutes >= 60 || seconds >= 60) return TIME_INVALID;
  // 12 am becomes 0, 3 pm becomes 15, and 12 pm stays 12.
  if (am_pm == 1 && hours == 12) hours = 0;
  if (am_pm == 2 && hours < 12) hours += 12;
  // Hours have two digits at most, so even in milliseconds the total stays within 359999999, which
  // fits 32 bits and cannot equal TIME_INVALID.
  int64_t total = static_cast<int64_t>(hours) * 3600 + minutes * 60 + seconds;
  if (millis) total = total * 1000 + ms;
  return static_cast<TIME_SECS>(total);
}

int time_mask_layout_no(const unsigned char* mask, int32_t len) {
  static const unsigned char full[8] = {PIC_HOURS, PIC_HOURS, ':', PIC_MINUTES, PIC_MINUTES, ':',
                                        PIC_SECONDS, PIC_SECONDS};
  if (len == 8 && std::memcmp(mask, full, 8) == 0) return 1;
  if (len == 5 && std::memcmp(mask, full, 5) == 0) return 2;
  return 0;
}

// ---- Time text under pictures ----------------------------------------------

namespace {
constexpr int kLocalMaskMax = 255;

TIME_PIC_VIEW time_pic_view(const PIC_INFO& pic) {
  TIME_PIC_VIEW v;
  v.display_len = pic.display_len;
  v.zero_fill = pic.zero_fill != 0;
  v.zero_char = pic.zero_char;
  return v;
}
}  // namespace

int time_to_text_ex(char* dst, int32_t len, int32_t value, const char* picture, bool zero_char_parts,
                    const PIC_INFO* pic, bool millis) {
  if (!dst || len <= 0) return 0;
  PIC_INFO parsed;
  if (!pic) {
    // The mask goes straight into dst, where time_mask_to_text expects it. A caller that passes
    // pic must have put the mask there itself.
    PICTURE().parse_time(&parsed, reinterpret_cast<PIC_MASK*>(dst), len, picture ? picture : "", false, millis);
    pic = &parsed;
  }
  return time_mask_to_text(dst, len, value, time_pic_view(*pic), zero_char_parts, millis);
}

int time_to_text(char* dst, int32_t len, TIME_SECS secs, const char* picture) {
  return time_to_text_ex(dst, len, secs, picture, false, nullptr, false);
}

int time_to_text_ms(char* dst, int32_t len, int32_t ms, const char* picture) {
  return time_to_text_ex(dst, len, ms, picture, false, nullptr, true);
}

TIME_SECS time_from_text(const char* text, int32_t len, const char* picture, const PIC_INFO* pic,
                         const PIC_MASK* mask, int32_t mask_len, bool millis) {
  PIC_INFO parsed;
  PIC_MASK local[kLocalMaskMax];
  // pic and mask are used only as a pair; if one is missing, both come from a fresh parse, so that
  // they describe the same picture.
  if (!pic || !mask) {
    PICTURE().parse_time(&parsed, local, kLocalMaskMax, picture ? picture : "", false, millis);
    pic = &parsed;
    mask = local;
    mask_len = kLocalMaskMax;
  }
  const int32_t n = pic->display_len;
  if (n > kLocalMaskMax) return TIME_INVALID;
  const int32_t used = std::clamp<int32_t>(std::min(mask_len, n), 0, kLocalMaskMax);
  return time_mask_from_text(text, std::min(len, n), mask, used, millis);
}

int time_pic_layout_no(const char* picture) {
  PIC_INFO pic;
  PIC_MASK mask[kLocalMaskMax];
  PICTURE().parse_time(&pic, mask, kLocalMaskMax, picture ? picture : "", false, false);
  if (pic.display_len > kLocalMaskMax) return 0;
  return time_mask_layout_no(mask, pic.display_len);
}
