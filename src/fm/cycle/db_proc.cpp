// The call of a database procedure: the name split into its database and
// the procedure, the arguments turned into texts and back.
#include "fm/cycle/db_proc.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/value/dates.h"
#include "base/value/num.h"
#include "fm/ctx/dbms_start.h"
#include "fm/ctx/fm_ctx.h"
#include "fm/ctx/write_serial.h"
#include "fm/cycle/table_ops.h"
#include "fm/def/proc_arg.h"
#include "fm/gw/gw_abi.h"
#include "props/field/fld_def.h"
#include "settings/db_sections.h"

namespace {

constexpr int32_t ST_BAD_ARGUMENT = 1005;
constexpr int32_t ST_NOT_SUPPORTED = 42;
constexpr int32_t OUT_ROOM = 2049;

// `start` is true while a part has no character yet, which refuses an empty part, a leading digit
// and a trailing dot: "DB..p", "DB.1x" and "DB." fail, "DB.s.p1" passes. An empty name fails too.
bool identifier_parts(const std::string& name) {
  bool start = true;
  for (char c : name) {
    if (c == '.') {
      if (start) return false;
      start = true;
      continue;
    }
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    const bool digit = c >= '0' && c <= '9';
    if (!letter && !(digit && !start)) return false;
    start = false;
  }
  return !start;
}

// Copies the bytes instead of casting the pointer, so the data needs no alignment.
NUM_TYPE num_of(const void* data) {
  NUM_TYPE n;
  std::memcpy(n.b, data, sizeof n.b);
  return n;
}

// The value as the DBMS reads it; false for a form that does not go over.
bool to_text(const FLD_DEF* f, const void* data, std::string* out) {
  const char a = f->attribute;
  if (a == 'A' || a == 'M') {
    const char* p = static_cast<const char*>(data);
    std::size_t n = static_cast<std::size_t>(fld_def_value_size(f));
    // The search for the terminator stops at the field's size, so a value that fills its field is
    // not read past its end.
    n = ::strnlen(p, n);
    while (n > 0 && p[n - 1] == ' ') --n;
    out->assign(p, n);
    return true;
  }
  if (a == 'L') {
    int16_t v = 0;
    std::memcpy(&v, data, sizeof v);
    *out = v ? "true" : "false";
    return true;
  }
  if (a == 'N' || a == 'D' || a == 'T') {
    const NUM_TYPE n = num_of(data);
    NUM_CTX num;
    if (a == 'D' || a == 'T') {
      const int32_t v = num_to_long(n, num.prec());
      char b[32];
      if (a == 'D') {
        int32_t y = 0;
        int m = 0, d = 0, yday = 0, wday = 0;
        date_split(v, y, m, d, yday, wday, true);
        std::snprintf(b, sizeof b, "%04d-%02d-%02d", static_cast<int>(y), m, d);
      } else {
        // The value is a count of seconds: 3661 gives 01:01:01.
        std::snprintf(b, sizeof b, "%02d:%02d:%02d", static_cast<int>(v / 3600), static_cast<int>(v / 60 % 60),
                      static_cast<int>(v % 60));
      }
      *out = b;
      return true;
    }
    int whole = 0, decimals = 0;
    num.digit_counts(n, &whole, &decimals);
    char b[64];
    // Up to 18 whole digits fit a signed 64-bit integer and go over exactly. Longer numbers and
    // those with decimals go through a double, with 15 significant digits.
    if (decimals == 0 && whole <= 18) {
      uint32_t low = 0;
      int32_t high = 0;
      num.to_int64(&low, &high, n);
      // The low half is unsigned, so joining it does not spread a sign bit over the high half.
      std::snprintf(b, sizeof b, "%lld", static_cast<long long>((static_cast<int64_t>(high) << 32) | low));
    } else {
      double d = 0;
      num.to_double(&d, n);
      std::snprintf(b, sizeof b, "%.15g", d);
    }
    *out = b;
    return true;
  }
  return false;
}

// The value that came back, in the argument's own form.
void from_text(const FLD_DEF* f, void* data, const char* text) {
  const char a = f->attribute;
  if (a == 'A' || a == 'M') {
    const std::size_t room = static_cast<std::size_t>(fld_def_value_size(f));
    // A text longer than the field is cut, a shorter one is padded with blanks, and no terminator
    // is written: "abc" in a field of 5 becomes "abc" and two blanks.
    const std::size_t n = std::min(room, std::strlen(text));
    std::memcpy(data, text, n);
    std::memset(static_cast<char*>(data) + n, ' ', room - n);
    return;
  }
  if (a == 'L') {
    const int16_t v = text[0] == 't' || text[0] == 'T' || text[0] == '1' || text[0] == 'y' || text[0] == 'Y' ? 1 : 0;
    std::memcpy(data, &v, sizeof v);
    return;
  }
  NUM_TYPE n;
  NUM_CTX num;
  if (a == 'D') {
    int y = 0, m = 0, d = 0;
    // All three parts must be read, or the date becomes 0. Text after the day is ignored.
    num_from_int(n, std::sscanf(text, "%d-%d-%d", &y, &m, &d) == 3 ? date_to_days(y, m, d, 0, false) : 0);
  } else if (a == 'T') {
    int h = 0, mi = 0, s = 0;
    // Seconds may be missing: "10:30" gives 37800. Fewer than two parts give 0.
    num_from_int(n, std::sscanf(text, "%d:%d:%d", &h, &mi, &s) >= 2 ? h * 3600 + mi * 60 + s : 0);
  } else {
    char* end = nullptr;
    const long long whole = std::strtoll(text, &end, 10);
    // The integer forms are used only if the whole text was consumed; "12.50" stops at the point
    // and is read as a double.
    if (end && *end == 0 && whole >= INT32_MIN && whole <= INT32_MAX) {
      num_from_int(n, static_cast<int32_t>(whole));
    } else if (end && *end == 0) {
      // Beyond 32 bits the number is passed as two halves: 5000000000 goes as high 1 and low
      // 705032704.
      num.from_int64(n, static_cast<uint32_t>(whole & 0xFFFFFFFF), static_cast<int32_t>(whole >> 32));
    } else {
      num.from_double(n, std::strtod(text, nullptr));
    }
  }
  std::memcpy(data, n.b, sizeof n.b);
}

}  // namespace

int32_t fm_db_proc_call(FM_CTX& ctx, const char* name, int32_t name_flag, int32_t mode, int32_t count,
                        FM_PROC_ARG* args) {
  (void)name_flag;
  fm_write_note_any();  // a procedure may change any table's records
  const std::string whole = name ? name : "";
  const std::size_t dot = whole.find('.');
  // The first dot splits the name, so "DB.s.p" gives database "DB" and procedure "s.p". A name
  // without a dot has no database and is refused.
  if (!identifier_parts(whole) || dot == std::string::npos || count < 0 || (count > 0 && !args)) return ST_BAD_ARGUMENT;
  const std::string database = whole.substr(0, dot), procedure = whole.substr(dot + 1);
  // The three vectors get their full size here because params holds raw pointers into texts and
  // outs; growing either later could leave those pointers dangling.
  std::vector<std::string> texts(static_cast<std::size_t>(count));
  std::vector<std::vector<char>> outs(static_cast<std::size_t>(count));
  std::vector<GW_PROC_PARAM> params(static_cast<std::size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    const FM_PROC_ARG& a = args[i];
    if (!a.field || !a.data) return ST_BAD_ARGUMENT;
    // Every argument is converted before the database is looked up, so one bad argument ends the
    // call before the procedure runs.
    if (!to_text(a.field, a.data, &texts[static_cast<std::size_t>(i)])) return ST_BAD_ARGUMENT;
    outs[static_cast<std::size_t>(i)].assign(OUT_ROOM, 0);
    params[static_cast<std::size_t>(i)] =
        GW_PROC_PARAM{texts[static_cast<std::size_t>(i)].c_str(), outs[static_cast<std::size_t>(i)].data(), OUT_ROOM, 0};
  }
  DB_DEF db{};
  DB_GATEWAY* g = nullptr;
  int32_t r = db_target(ctx, database.c_str(), &db, &g);
  if (r == 0 && !gw_slots_a(g)->proc_call) r = ST_NOT_SUPPORTED;
  if (r == 0)
    r = fm_logon_loop(ctx, &db, [&] {
      return gw_slots_a(g)->proc_call(g, &db, procedure.c_str(), mode, count, params.data());
    });
  // Released on success and failure alike, before the status is tested.
  db_entry_free(&db);
  if (r != 0) return r;
  // Reached only after a successful call, so a failed one leaves all arguments as they were.
  for (int32_t i = 0; i < count; ++i)
    if (params[static_cast<std::size_t>(i)].out_state == 1)
      from_text(args[i].field, args[i].data, outs[static_cast<std::size_t>(i)].data());
  return 0;
}
