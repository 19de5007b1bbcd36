/*
 * Holds currencies with their rates per euro and converts an amount by dividing it into euros and
 * multiplying out again. Callers' codes are normalised before they are looked up, as find compares
 * exactly. Slot 0 starts as a built-in EURO entry; once a caller sets EURO, first_visible moves to
 * 1 and an ordinary entry takes over. Loading a file resets the table, then passes each non-empty
 * line through set, so file data meets the same checks as direct updates.
 */
#include "base/value/euro_tbl.h"

#include <charconv>
#include <cstring>
#include <system_error>
#include <utility>

#include "base/core/memory.h"
#include "base/hooks/env_access.h"
#include "base/text/char_tables.h"

namespace {

// One context per thread, so threads calculating at the same time do not share its state.
NUM_CTX& num_ctx() {
  thread_local NUM_CTX ctx;
  return ctx;
}

void euro_builtin(EURO_ENTRY* e) {
  std::memset(e, 0, sizeof *e);
  std::memcpy(e->code, "EURO", 5);
  e->decimals = 2;
  num_from_int(e->rate, 1);
}

EURO_TBL_SERVICES g_services;

// The rate of a file line as a floating-point number, independent of the C
// locale: leading white space, an optional sign, the digits with "." as the
// decimal point and an exponent; the reading stops at the first other
// character, and text that is no number reads as 0.
double rate_of(const char* text) {
  const char* p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  // from_chars takes a minus sign but no plus, so the plus is skipped by hand.
  if (*p == '+') ++p;
  double v = 0.0;
  const auto r = std::from_chars(p, p + std::strlen(p), v, std::chars_format::general);
  // A number out of range for double also becomes 0, which validate refuses as a rate.
  return r.ec == std::errc() ? v : 0.0;
}

}  // namespace

// Returns the previous services so that the caller can put them back.
EURO_TBL_SERVICES euro_tbl_services_set(const EURO_TBL_SERVICES& services) {
  return std::exchange(g_services, services);
}

// out needs EURO_CODE_LEN + 1 bytes. Trailing blanks go but leading ones stay: "usd " becomes
// "USD". A null code gives an empty string.
void euro_code_normalise(char* out, const char* code) {
  int n = 0;
  if (code)
    while (n < EURO_CODE_LEN && code[n]) {
      out[n] = code[n];
      ++n;
    }
  while (n > 0 && out[n - 1] == ' ') --n;
  out[n] = '\0';
  str_upper_n(out, n);
}

EURO_TBL::EURO_TBL(GCTX* owner_ctx) : owner(owner_ctx) { init(nullptr); }

EURO_TBL::~EURO_TBL() { free(); }

void EURO_TBL::free() {
  mem_release(entries);
  entries = nullptr;
  entry_count = 0;
}

void EURO_TBL::init(const EURO_TBL* source) {
  // Copying from itself must stop here, because free() would release the entries about to be
  // copied.
  if (source == this) return;
  free();
  if (source && source->entry_count > 0) {
    entries = static_cast<EURO_ENTRY*>(
        mem_dup(static_cast<int32_t>(sizeof(EURO_ENTRY)) * source->entry_count, source->entries));
    entry_count = source->entry_count;
    first_visible = source->first_visible;
    return;
  }
  entries = static_cast<EURO_ENTRY*>(mem_zalloc(sizeof(EURO_ENTRY)));
  euro_builtin(entries);
  entry_count = 1;
  first_visible = 0;
}

int EURO_TBL::find(const char* normalised, int from) const {
  for (int i = from; i < entry_count; ++i)
    if (std::strcmp(entries[i].code, normalised) == 0) return i;
  return -1;
}

// Returns 0 when the code is found, so the result reads as an error code, not as a truth value.
int EURO_TBL::exists(const char* code) const {
  char c[EURO_CODE_LEN + 1];
  euro_code_normalise(c, code);
  return find(c, first_visible) >= 0 ? 0 : EURO_ERR_NO_CODE;
}

// With a source rate of 2 and a target rate of 4, 10 becomes 5 euros and then 20, rounded only at
// the end to the target's decimals. A zero amount succeeds before the codes are looked up, even if
// they are unknown.
int EURO_TBL::convert(const char* from, const char* to, const NUM_TYPE& amount, NUM_TYPE* out) {
  if (num_is_zero(amount)) {
    num_from_int(*out, 0);
    return 0;
  }
  char f[EURO_CODE_LEN + 1], t[EURO_CODE_LEN + 1];
  euro_code_normalise(f, from);
  euro_code_normalise(t, to);
  const EURO_ENTRY* src = nullptr;
  const EURO_ENTRY* dst = nullptr;
  // Both codes are tested against each entry, so equal codes find the same one.
  for (int i = first_visible; i < entry_count && (!src || !dst); ++i) {
    if (!src && std::strcmp(entries[i].code, f) == 0) src = entries + i;
    if (!dst && std::strcmp(entries[i].code, t) == 0) dst = entries + i;
  }
  // On failure the amount is passed through unchanged; if both codes are unknown, the source is
  // the one reported.
  if (!src || !dst) {
    num_copy(*out, amount);
    return src ? EURO_ERR_NO_TARGET : EURO_ERR_NO_CODE;
  }
  NUM_CTX& ctx = num_ctx();
  NUM_TYPE a, r, euro;
  num_copy(a, amount);
  num_copy(r, src->rate);
  ctx.divide(euro, a, r);
  num_copy(r, dst->rate);
  ctx.mul(*out, euro, r);
  ctx.round(*out, dst->decimals);
  return 0;
}

// Expects a normalised code and checks only the fields whose flags are set. The first failure is
// returned.
int EURO_TBL::validate(const char* code, const EURO_UPDATE& update) {
  if (!code || !*code) return EURO_ERR_EMPTY_CODE;
  if (update.flags & EURO_RATE_GIVEN) {
    double d = 0;
    num_ctx().to_double(&d, update.rate);
    if (std::strcmp(code, "EURO") == 0) {
      if (d != 1.0) return EURO_ERR_EURO_RATE;
    } else if (!(d > 0)) {
      // The negated comparison also refuses a NaN.
      return EURO_ERR_RATE;
    }
  }
  if ((update.flags & EURO_DECIMALS_GIVEN) && (update.decimals < 0 || update.decimals > 2)) return EURO_ERR_DECIMALS;
  if (update.flags & EURO_NAME_GIVEN) {
    const char* p = update.name;
    int n = 0;
    while (n < EURO_NAME_LEN && p[n] == ' ') ++n;
    if (n == EURO_NAME_LEN || p[n] == '\0') return EURO_ERR_EMPTY_NAME;
  }
  return 0;
}

int EURO_TBL::set(const char* code, const EURO_UPDATE& update) {
  char c[EURO_CODE_LEN + 1];
  euro_code_normalise(c, code);
  const int err = validate(c, update);
  if (err) return err;
  // The first update of EURO blanks the built-in slot and hides it, so the search below misses it
  // and appends a new entry.
  if (std::strcmp(c, "EURO") == 0 && first_visible == 0 && entry_count > 0) {
    std::memset(entries, 0, sizeof(EURO_ENTRY));
    first_visible = 1;
  }
  int i = find(c, first_visible);
  if (i < 0) {
    const int32_t bytes = static_cast<int32_t>(sizeof(EURO_ENTRY)) * (entry_count + 1);
    entries = static_cast<EURO_ENTRY*>(mem_block_resize(entries, bytes));
    i = entry_count++;
    std::memset(entries + i, 0, sizeof(EURO_ENTRY));
    std::memcpy(entries[i].code, c, sizeof c);
  }
  // Taken only after the resize, which may move the block.
  EURO_ENTRY& e = entries[i];
  if (update.flags & EURO_RATE_GIVEN) num_copy(e.rate, update.rate);
  if (update.flags & EURO_NAME_GIVEN) {
    // Clearing first keeps the tail of a longer old name from surviving behind a shorter new one.
    std::memset(e.name, 0, sizeof e.name);
    std::memcpy(e.name, update.name, strnlen(update.name, EURO_NAME_LEN));
  }
  if (update.flags & EURO_DECIMALS_GIVEN) e.decimals = update.decimals;
  return 0;
}

int EURO_TBL::remove(const char* code) {
  char c[EURO_CODE_LEN + 1];
  euro_code_normalise(c, code);
  if (!*c) return EURO_ERR_EMPTY_CODE;
  if (std::strcmp(c, "EURO") == 0) return EURO_ERR_DELETE_EURO;
  // Starts at 1 so that slot 0, built-in or blanked, is never removed.
  const int i = find(c, 1);
  if (i < 0) return EURO_ERR_NO_CODE;
  std::memmove(entries + i, entries + i + 1, sizeof(EURO_ENTRY) * static_cast<size_t>(entry_count - i - 1));
  --entry_count;
  return 0;
}

// out must have room for entry_count - first_visible elements. Codes and names are padded with
// blanks.
int EURO_TBL::list(EURO_UPDATE* out) const {
  if (entry_count == 0) return -1;
  for (int i = first_visible; i < entry_count; ++i) {
    EURO_UPDATE& u = out[i - first_visible];
    std::memset(&u, 0, sizeof u);
    std::memset(u.code, ' ', EURO_CODE_LEN);
    std::memcpy(u.code, entries[i].code, std::strlen(entries[i].code));
    std::memset(u.name, ' ', EURO_NAME_LEN);
    std::memcpy(u.name, entries[i].name, std::strlen(entries[i].name));
    u.decimals = entries[i].decimals;
    num_copy(u.rate, entries[i].rate);
  }
  return 0;
}

// Returns 1 if at least one line was accepted, else 0, with the table already reset even if the
// file cannot be opened. bad_line receives the first refused line, counted from 1 with empty lines
// included.
int euro_file_load(EURO_TBL* table, const char* name, int32_t* bad_line) {
  if (bad_line) *bad_line = 0;
  table->init(nullptr);
  const EURO_TBL_SERVICES s = g_services;
  void* handle = nullptr;
  if (!name || s.open(table->owner, name, &handle) != 0) return 0;
  int taken = 0;
  int32_t line_no = 0;
  char line[EURO_LINE_MAX + 1];
  while (s.read_line(handle, line, sizeof line) == 0) {
    ++line_no;
    char* z = std::strchr(line, '\x1a');  // Ctrl-Z ends the file
    if (z) *z = '\0';
    const size_t n = std::strlen(line);
    if (n == 0) {
      // Text before a Ctrl-Z on the same line is still processed; the loop then ends at the
      // bottom.
      if (z) break;
      continue;
    }
    EURO_UPDATE u{};
    u.flags = EURO_NAME_GIVEN | EURO_RATE_GIVEN | EURO_DECIMALS_GIVEN;
    // Fixed columns from 0: code 0-3, name 4-23, decimals 24, rate from 25. So "21.08" at column
    // 24 means 2 decimals and a rate of 1.08.
    std::memcpy(u.code, line, n < 4 ? n : 4);
    if (n > 4) std::memcpy(u.name, line + 4, n - 4 < 20 ? n - 4 : 20);
    u.decimals = n > 24 && line[24] >= '0' && line[24] <= '9' ? line[24] - '0' : 0;
    // A line too short to hold a rate gets 0 and is refused by set.
    const double rate = n > 25 ? rate_of(line + 25) : 0.0;
    num_ctx().from_double(u.rate, rate);
    if (table->set(u.code, u) == 0) {
      ++taken;
    } else if (bad_line && *bad_line == 0) {
      *bad_line = line_no;
    }
    if (z) break;
  }
  s.close(handle);
  return taken > 0 ? 1 : 0;
}

int euro_startup_load(EURO_TBL* table) {
  // The calling context's "EuroFile" setting.
  const char* name = env_value("EuroFile");
  // Without a setting the table is left as it was.
  if (!name || !*name) return 0;
  int32_t bad = 0;
  if (!euro_file_load(table, name, &bad)) return EURO_ERR_FILE;
  // 0 if every line was accepted, otherwise the number of the first refused line; the accepted
  // ones stay loaded.
  return bad;
}
