/*
 * Picks converter names from the settings and runs text through iconv, with 16-bit values in the
 * machine's byte order as the middle form between two code pages. Names lead to a per-thread cache
 * of descriptors, and one shared loop converts a whole input into a growing string. The public
 * functions then copy as much of that string as fits the caller's room. A name iconv cannot open
 * gives a result of 0, not an error.
 */
#include "base/text/code_page.h"

#include <iconv.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "base/hooks/env_access.h"
#include "base/text/local_lib.h"
#include "platform/loggw.h"

namespace {

// The byte order is spelled out because plain "UTF-16" lets iconv add a byte order mark, which
// would count as an extra value.
constexpr const char* UTF16_NATIVE = std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";
const iconv_t NO_CONVERTER = reinterpret_cast<iconv_t>(-1);

// Converters are not shareable between threads: each thread keeps its own.
class CONVERTERS {
 public:
  // Runs when the owning thread ends. Failed opens are stored too, and they must not reach
  // iconv_close.
  ~CONVERTERS() {
    for (auto& [key, cd] : open_)
      if (cd != NO_CONVERTER) iconv_close(cd);
  }
  // The cache keeps ownership of the descriptor, so callers must not close it.
  iconv_t get(const std::string& from, const std::string& to) {
    std::string key = from + '\n' + to;
    auto it = open_.find(key);
    if (it == open_.end()) it = open_.emplace(key, iconv_open(to.c_str(), from.c_str())).first;
    // An earlier conversion may have stopped in a shifted state; this call puts the descriptor
    // back in its initial state.
    if (it->second != NO_CONVERTER) iconv(it->second, nullptr, nullptr, nullptr, nullptr);
    return it->second;
  }

 private:
  std::map<std::string, iconv_t> open_;
};

thread_local CONVERTERS t_converters;

// Both directions must open, since a page can serve as source or as target.
bool known_code_page(const std::string& name) {
  return t_converters.get(name, UTF16_NATIVE) != NO_CONVERTER &&
         t_converters.get(UTF16_NATIVE, name) != NO_CONVERTER;
}

// White space is dropped, then an all-digit value is taken as a number: " 1252 " becomes "CP1252",
// while "CP1252" stays as it is. An empty result means no usable name.
std::string name_from_setting(const char* value) {
  std::string v;
  for (const char* p = value; *p; ++p)
    if (!std::isspace(static_cast<unsigned char>(*p))) v += *p;
  if (v.empty()) return v;
  bool digits = true;
  for (char c : v) digits = digits && std::isdigit(static_cast<unsigned char>(c));
  if (!digits) return v;
  // Nine digits at most keep the number within int32_t and std::stol from throwing.
  if (v.size() > 9) return std::string();
  return code_page_name(static_cast<int32_t>(std::stol(v)));
}

// Settings are read again on each request for a code page, so the set limits the trace to one line
// per key and value. All threads share it, hence the mutex.
void report_unknown(const char* key, const std::string& value, const std::string& used) {
  static std::mutex lock;
  static std::set<std::string> reported;
  std::lock_guard<std::mutex> hold(lock);
  if (reported.insert(std::string(key) + '=' + value).second)
    loggw_put(LOGGW_DEFAULT, 0, "Unknown code page %s=%s, using %s", key, value.c_str(), used.c_str());
}

std::string setting_or(const char* key, const char* fallback) {
  const char* value = env_value(key);
  if (!value || !*value) return fallback;
  std::string name = name_from_setting(value);
  if (!name.empty() && known_code_page(name)) return name;
  report_unknown(key, value, fallback);
  return fallback;
}

}  // namespace

std::string code_page_ansi() {
  char letter = local_language_letter();
  const char* fallback = letter == 'H' ? "CP1255" : letter == 'J' ? "CP932" : "CP1252";
  return setting_or(ANSI_CODE_PAGE_KEY, fallback);
}

std::string code_page_oem() { return setting_or(OEM_CODE_PAGE_KEY, "CP850"); }

std::string code_page_name(int32_t code_page) {
  if (code_page == 0) return code_page_ansi();
  if (code_page == 65001) return "UTF-8";
  return "CP" + std::to_string(code_page);
}

namespace {

// Converts a whole input, growing the output as needed. Undecodable input
// (or a character the target lacks) is replaced by `bad` and skipped by
// `skip(in, left)` bytes. Stateful converters are flushed at the end.
template <typename SKIP>
std::string convert_all(iconv_t cd, const char* bytes, size_t length, const std::string& bad, SKIP skip) {
  std::string out(length * 2 + 16, '\0');
  size_t used = 0;
  char* in = const_cast<char*>(bytes);
  size_t in_left = length;
  bool flushed = false;
  while (true) {
    char* dst = out.data() + used;
    size_t out_left = out.size() - used;
    // With the input used up, the null-input call writes out whatever the converter still holds
    // and its closing shift sequence.
    size_t r = flushed || in_left == 0 ? iconv(cd, nullptr, nullptr, &dst, &out_left)
                                       : iconv(cd, &in, &in_left, &dst, &out_left);
    int err = r == static_cast<size_t>(-1) ? errno : 0;
    used = out.size() - out_left;
    // iconv has already moved in and in_left past what it converted, so the next round resumes
    // there; dst is recomputed because resize may move the buffer.
    if (err == E2BIG) {
      out.resize(out.size() * 2);
      continue;
    }
    // EINVAL means a sequence cut short at the end. The whole input is present, so nothing can
    // complete it and it counts as bad input.
    if (err == EILSEQ || err == EINVAL) {
      // What the converter holds back (a base letter awaiting its marks)
      // comes first, then the replacement.
      if (out.size() - used < 64) out.resize(out.size() * 2 + 64);
      dst = out.data() + used;
      out_left = out.size() - used;
      iconv(cd, nullptr, nullptr, &dst, &out_left);
      used = out.size() - out_left;
      if (out.size() - used < bad.size()) out.resize(out.size() * 2);
      out.replace(used, bad.size(), bad);
      used += bad.size();
      size_t n = std::min(skip(in, in_left), in_left);
      in += n;
      in_left -= n;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      continue;
    }
    if (err != 0) break;  // no other failure is expected; keep what was converted
    if (in_left == 0 && flushed) break;
    if (in_left == 0) flushed = true;
  }
  out.resize(used);
  return out;
}

// Only the offending byte is dropped, so decoding can resume at the next one: the UTF-8 bytes E2
// 82 41 give two replacements and then 'A'.
size_t skip_byte(const char*, size_t) { return 1; }

// One 16-bit unit, or both units of a surrogate pair.
size_t skip_character(const char* in, size_t left) {
  char16_t unit, next;
  std::memcpy(&unit, in, sizeof unit);
  if (unit >= 0xD800 && unit < 0xDC00 && left >= 2 * sizeof(char16_t)) {
    std::memcpy(&next, in + sizeof unit, sizeof next);
    if (next >= 0xDC00 && next < 0xE000) return 2 * sizeof(char16_t);
  }
  return sizeof(char16_t);
}

std::string bad_input_units() {
  char16_t bad = CODE_PAGE_BAD_INPUT;
  return std::string(reinterpret_cast<const char*>(&bad), sizeof bad);
}

}  // namespace

int32_t code_page_to_utf16(const std::string& code_page, const char* bytes, int32_t count, char16_t* out,
                           int32_t room) {
  if (!bytes || !out || count <= 0 || room <= 0) return 0;
  iconv_t cd = t_converters.get(code_page, UTF16_NATIVE);
  if (cd == NO_CONVERTER) return 0;
  std::string units = convert_all(cd, bytes, static_cast<size_t>(count), bad_input_units(), skip_byte);
  size_t n = std::min(units.size() / sizeof(char16_t), static_cast<size_t>(room));
  // With room 3 and the values 0041 0042 D83D DE00, the third is a high surrogate, so n drops to
  // 2.
  if (n < units.size() / sizeof(char16_t) && n > 0) {
    char16_t last;
    std::memcpy(&last, units.data() + (n - 1) * sizeof(char16_t), sizeof last);
    if (last >= 0xD800 && last < 0xDC00) --n;  // never half a pair
  }
  std::memcpy(out, units.data(), n * sizeof(char16_t));
  return static_cast<int32_t>(n);
}

int32_t code_page_from_utf16(const std::string& code_page, const char16_t* values, int32_t count, char* out,
                             int32_t room) {
  if (!values || !out || count <= 0 || room <= 0) return 0;
  iconv_t cd = t_converters.get(UTF16_NATIVE, code_page);
  if (cd == NO_CONVERTER) return 0;
  const char* in = reinterpret_cast<const char*>(values);
  const size_t in_bytes = static_cast<size_t>(count) * sizeof(char16_t);
  const std::string missing(1, CODE_PAGE_MISSING_CHAR);
  std::string bytes = convert_all(cd, in, in_bytes, missing, skip_character);
  if (bytes.size() <= static_cast<size_t>(room)) {
    std::memcpy(out, bytes.data(), bytes.size());
    return static_cast<int32_t>(bytes.size());
  }
  // Too long for the room: whole characters only, one at a time.
  size_t used = 0;
  // Cutting the finished bytes could split a multibyte character, so each is converted alone and
  // added only if it fits whole: two 2-byte characters in a room of 3 give 2 bytes.
  for (size_t at = 0; at < in_bytes;) {
    size_t n = skip_character(in + at, in_bytes - at);
    std::string one = convert_all(cd, in + at, n, missing, skip_character);
    if (used + one.size() > static_cast<size_t>(room)) break;
    std::memcpy(out + used, one.data(), one.size());
    used += one.size();
    at += n;
  }
  return static_cast<int32_t>(used);
}

int32_t code_page_convert(const std::string& from, const std::string& to, const char* in, int32_t in_length,
                          char* out, int32_t room) {
  if (!in || !out || in_length <= 0 || room <= 0) return 0;
  // Through 16-bit values, so that an undecodable byte and a missing
  // character each count once whatever the widths of the two code pages.
  std::vector<char16_t> wide(static_cast<size_t>(in_length));
  // A source page that cannot be opened gives n = 0, which makes the second call return 0 as well.
  int32_t n = code_page_to_utf16(from, in, in_length, wide.data(), in_length);
  return code_page_from_utf16(to, wide.data(), n, out, room);
}
