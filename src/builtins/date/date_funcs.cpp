// Date and time built-ins: text through pictures, parts, steps and Delay.
#include <cstdint>
#include <cstring>
#include <string>

#include "base/value/dates.h"
#include "base/value/times.h"
#include "builtins/frame.h"
#include "builtins/register.h"
#include "expr/func_tab.h"

namespace {

// Implements the date and time built-ins on plain integers: a day count for dates and a count of
// seconds or milliseconds for times. Each body reads its arguments by number, starting at 1, and
// leaves its result in the context; input outside the usable range mostly yields 0 instead of an
// error. Text results pass through a fixed local buffer and ret_text, while calendar steps split a
// day count into parts, change them and rebuild a date through valid_date. builtins_date_register
// ties each operation number to its body.
enum : int {
  OP_DSTR = 105,
  OP_DVAL = 106,
  OP_TSTR = 107,
  OP_TVAL = 108,
  OP_DAY = 109,
  OP_MONTH = 110,
  OP_YEAR = 111,
  OP_DOW = 112,
  OP_CDOW = 113,
  OP_CMONTH = 114,
  OP_NDOW = 115,
  OP_NMONTH = 116,
  OP_SECOND = 117,
  OP_MINUTE = 118,
  OP_HOUR = 119,
  OP_DELAY = 120,
  OP_ADDDATE = 156,
  OP_ADDTIME = 157,
  OP_BOM = 160,
  OP_BOY = 161,
  OP_EOM = 162,
  OP_EOY = 163,
  OP_MTVAL = 450,
  OP_MTSTR = 451,
};

constexpr int32_t TEXT_ROOM = 100;
// Room passed for weekday and month names. It must not exceed TEXT_ROOM, which sizes the buffer in
// date_text.
constexpr int32_t NAME_ROOM = 10;

void ret_text(EXP_CTX& ctx, const char* text, int32_t len) {
  // A negative length from a conversion becomes an empty text.
  if (len < 0) len = 0;
  ctx.ret_alpha(text, len);
}

void date_text(EXP_CTX& ctx, int32_t days, const char* picture, int32_t room) {
  char out[TEXT_ROOM + 1];
  const int n = date_to_text(out, room, days, picture, false);
  ret_text(ctx, out, n);
}

void body_dstr(EXP_CTX& ctx, int32_t) {
  char pic[100];
  date_text(ctx, builtin_arg_int(ctx, 1), ctx.arg_picture(builtin_arg(ctx, 2), pic), TEXT_ROOM);
}

void body_dval(EXP_CTX& ctx, int32_t) {
  // The picture pointer may refer to this buffer, so the buffer has to outlive the conversion that
  // uses the picture.
  char pic[100];
  const char* p = ctx.arg_picture(builtin_arg(ctx, 2), pic);
  // Parsing works on a copy of its own.
  std::string text = builtin_arg_string(ctx, 1);
  DATE_DAYS d = date_from_text(text.data(), static_cast<int32_t>(text.size()), p);
  if (d > 999999999 || d < 0) d = 0;
  ctx.ret_int(d);
}

void time_text(EXP_CTX& ctx, bool millis) {
  char pic[100];
  const char* p = ctx.arg_picture(builtin_arg(ctx, 2), pic);
  char out[TEXT_ROOM + 1];
  const int32_t v = builtin_arg_int(ctx, 1);
  const int n = millis ? time_to_text_ms(out, TEXT_ROOM, v, p) : time_to_text(out, TEXT_ROOM, v, p);
  ret_text(ctx, out, n);
}
void body_tstr(EXP_CTX& ctx, int32_t) { time_text(ctx, false); }
void body_mtstr(EXP_CTX& ctx, int32_t) { time_text(ctx, true); }

void time_value(EXP_CTX& ctx, bool millis) {
  char pic[100];
  const char* p = ctx.arg_picture(builtin_arg(ctx, 2), pic);
  std::string text = builtin_arg_string(ctx, 1);
  TIME_SECS t = time_from_text(text.data(), static_cast<int32_t>(text.size()), p, nullptr, nullptr, 0, millis);
  // Results outside 0 to 999999999 collapse to 0, so 0 can mean either midnight or a rejected
  // value.
  if (t > 999999999 || t < 0) t = 0;
  ctx.ret_int(t);
}
void body_tval(EXP_CTX& ctx, int32_t) { time_value(ctx, false); }
void body_mtval(EXP_CTX& ctx, int32_t) { time_value(ctx, true); }

struct PARTS {
  int32_t year = 0;
  int month = 0, day = 0, day_of_year = 0, weekday = 0;
};
PARTS split(DATE_DAYS d, bool no_offset) {
  PARTS p;
  date_split(d, p.year, p.month, p.day, p.day_of_year, p.weekday, no_offset);
  return p;
}

void body_day(EXP_CTX& ctx, int32_t) { ctx.ret_int(split(builtin_arg_int(ctx, 1), false).day); }
void body_month(EXP_CTX& ctx, int32_t) { ctx.ret_int(split(builtin_arg_int(ctx, 1), false).month); }
void body_year(EXP_CTX& ctx, int32_t) { ctx.ret_int(split(builtin_arg_int(ctx, 1), false).year); }
void body_dow(EXP_CTX& ctx, int32_t) {
  const DATE_DAYS d = builtin_arg_int(ctx, 1);
  // Day 6 gives 7 and day 7 gives 1. The guard matters because % on a negative count would give a
  // zero or negative remainder.
  ctx.ret_int(d > 0 ? d % 7 + 1 : 0);
}

void body_cdow(EXP_CTX& ctx, int32_t) { date_text(ctx, builtin_arg_int(ctx, 1), "WWWWWWWWWWT", NAME_ROOM); }
void body_cmonth(EXP_CTX& ctx, int32_t) { date_text(ctx, builtin_arg_int(ctx, 1), "MMMMMMMMMMT", NAME_ROOM); }
void body_ndow(EXP_CTX& ctx, int32_t) {
  // Adding 6 turns a weekday number into a day count that body_dow maps back to it: 1 becomes 7,
  // and 7 % 7 + 1 is 1. Numbers above 7 wrap around. The 64-bit sum cannot overflow, and the range
  // check precedes the narrowing.
  const int64_t d = static_cast<int64_t>(builtin_arg_int(ctx, 1)) + 6;
  date_text(ctx, d > 0 && d < DATE_INVALID ? static_cast<int32_t>(d) : 0, "WWWWWWWWWWT", NAME_ROOM);
}
void body_nmonth(EXP_CTX& ctx, int32_t) {
  // Steps of 31 days pick one day per month: 1 gives day 1, 2 gives day 32 and 12 gives day 342.
  const int64_t d = static_cast<int64_t>(builtin_arg_int(ctx, 1)) * 31 - 30;
  date_text(ctx, d > 0 && d < DATE_INVALID ? static_cast<int32_t>(d) : 0, "MMMMMMMMMMT", NAME_ROOM);
}

void body_hour(EXP_CTX& ctx, int32_t) {
  const int32_t t = builtin_arg_int(ctx, 1);
  // Hours are not wrapped at 24: 90000 seconds give 25.
  ctx.ret_int(t > 0 ? t / 3600 : 0);
}
void body_minute(EXP_CTX& ctx, int32_t) {
  const int32_t t = builtin_arg_int(ctx, 1);
  ctx.ret_int(t > 0 ? t % 3600 / 60 : 0);
}
void body_second(EXP_CTX& ctx, int32_t) {
  const int32_t t = builtin_arg_int(ctx, 1);
  ctx.ret_int(t > 0 ? t % 60 : 0);
}

// Rounds towards minus infinity for a positive b, where plain division would truncate towards
// zero: -1 by 12 gives -1, not 0.
int64_t floor_div(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// The date of (year, month, day), taking a day off up to four times until
// it is valid; 0 when none is.
DATE_DAYS valid_date(int64_t year, int64_t month, int64_t day) {
  if (year < 1 || year > 9999 || month < 1 || month > 12) return 0;
  for (int k = 0; k < 4; ++k, --day) {
    // The step to the previous day still runs here, so a day of 32 can reach 31, while a day of 0
    // fails on every try.
    if (day < 1 || day > 31) continue;
    const DATE_DAYS d = date_to_days(static_cast<int32_t>(year), static_cast<int>(month), static_cast<int>(day), 0, false);
    if (d != DATE_INVALID && d > 0) return d;
  }
  return 0;
}

void body_adddate(EXP_CTX& ctx, int32_t) {
  const PARTS p = split(builtin_arg_int(ctx, 1), true);
  int64_t year = p.year + static_cast<int64_t>(builtin_arg_int(ctx, 2));
  int64_t month = p.month + static_cast<int64_t>(builtin_arg_int(ctx, 3));
  const int64_t n = builtin_arg_int(ctx, 4);
  // Counting in whole months carries overflow either way: month 14 of 2023 gives k - 1 = 24289,
  // hence year 2024, month 2. Month 0 of 2024 becomes month 12 of 2023.
  const int64_t k = year * 12 + month;
  year = floor_div(k - 1, 12);
  month = (k - 1) - year * 12 + 1;
  // A date without a day starts from the 1st, and that extra day is taken off again below: year
  // 2024, month 3 and 15 days give March 15.
  const int64_t e = p.day == 0 && year != 0 && month != 0 && n != 0 ? 1 : 0;
  // The day is shortened to fit the month before the days are added: January 31, 2024 plus one
  // month and one day is February 29 plus one, March 1.
  const DATE_DAYS d = valid_date(year, month, p.day + e);
  int64_t r = d == 0 ? 0 : n + d - e;
  if (r <= 0 || r >= DATE_INVALID) r = 0;
  ctx.ret_int(static_cast<int32_t>(r));
}

void body_addtime(EXP_CTX& ctx, int32_t) {
  // Widening before multiplying keeps large arguments from overflowing. The sum is neither wrapped
  // at a day nor cut at 0.
  const int64_t t = static_cast<int64_t>(builtin_arg_int(ctx, 1)) + static_cast<int64_t>(builtin_arg_int(ctx, 2)) * 3600 +
                    static_cast<int64_t>(builtin_arg_int(ctx, 3)) * 60 + builtin_arg_int(ctx, 4);
  // The sum may need more than 32 bits, so it is stored as a low word and a signed high word.
  ctx.num().from_int64(ctx.cur_cell->num(), static_cast<uint32_t>(t), static_cast<int32_t>(t >> 32));
}

void body_bom(EXP_CTX& ctx, int32_t) {
  const DATE_DAYS d = builtin_arg_int(ctx, 1);
  // With day 15 this goes back 14 days.
  ctx.ret_int(d > 0 ? d + 1 - split(d, true).day : 0);
}
void body_boy(EXP_CTX& ctx, int32_t) {
  const DATE_DAYS d = builtin_arg_int(ctx, 1);
  ctx.ret_int(d > 0 ? valid_date(split(d, true).year, 1, 1) : 0);
}
void body_eom(EXP_CTX& ctx, int32_t) {
  const DATE_DAYS d = builtin_arg_int(ctx, 1);
  if (d <= 0) return ctx.ret_int(0);
  const PARTS p = split(d, true);
  // Starting at 31 lets valid_date step down to the real last day, at most three steps for
  // February.
  ctx.ret_int(valid_date(p.year, p.month, 31));
}
void body_eoy(EXP_CTX& ctx, int32_t) {
  const DATE_DAYS d = builtin_arg_int(ctx, 1);
  ctx.ret_int(d > 0 ? valid_date(split(d, true).year, 12, 31) : 0);
}

void body_delay(EXP_CTX& ctx, int32_t) {
  const int64_t ms = static_cast<int64_t>(builtin_arg_int(ctx, 1)) * 100;
  if (ms > 0) {
    // The counter stays raised during the wait and must be lowered again on every path out of it.
    ++ctx.in_eval;
    builtin_wait(ctx, ms);
    --ctx.in_eval;
  }
  ctx.ret_logical(true);
}

}  // namespace

void builtins_date_register() {
  func_body_set(OP_DSTR, body_dstr);
  func_body_set(OP_DVAL, body_dval);
  func_body_set(OP_TSTR, body_tstr);
  func_body_set(OP_TVAL, body_tval);
  func_body_set(OP_MTSTR, body_mtstr);
  func_body_set(OP_MTVAL, body_mtval);
  func_body_set(OP_DAY, body_day);
  func_body_set(OP_MONTH, body_month);
  func_body_set(OP_YEAR, body_year);
  func_body_set(OP_DOW, body_dow);
  func_body_set(OP_CDOW, body_cdow);
  func_body_set(OP_CMONTH, body_cmonth);
  func_body_set(OP_NDOW, body_ndow);
  func_body_set(OP_NMONTH, body_nmonth);
  func_body_set(OP_HOUR, body_hour);
  func_body_set(OP_MINUTE, body_minute);
  func_body_set(OP_SECOND, body_second);
  func_body_set(OP_ADDDATE, body_adddate);
  func_body_set(OP_ADDTIME, body_addtime);
  func_body_set(OP_BOM, body_bom);
  func_body_set(OP_BOY, body_boy);
  func_body_set(OP_EOM, body_eom);
  func_body_set(OP_EOY, body_eoy);
  func_body_set(OP_DELAY, body_delay);
}
