// String built-ins. Every body keeps double-byte characters whole: where a
// cut would split one, the orphaned half becomes a blank.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/core/memory.h"
#include "base/text/char_tables.h"
#include "base/text/local_lib.h"
#include "base/text/rtf_text.h"
#include "base/value/picture.h"
#include "base/value/valtext.h"
#include "builtins/frame.h"
#include "builtins/register.h"
#include "expr/func_tab.h"
#include "rt/run/gctx.h"

namespace {

enum : int {
  OP_REP = 82,
  OP_INS = 83,
  OP_DEL = 84,
  OP_FLIP = 85,
  OP_UPPER = 86,
  OP_LOWER = 87,
  OP_CRC = 88,
  OP_CHKDGT = 89,
  OP_SOUNDX = 90,
  OP_LOGICAL = 138,
  OP_VISUAL = 139,
  OP_MLSTRANS = 199,
  OP_STRTOKEN = 237,
  OP_LIKE = 275,
  OP_REPSTR = 303,
  OP_STRTOKENCNT = 309,
  OP_ASTR = 374,
  OP_STRTOKENIDX = 448,
};

void trim_right(std::string& s) {
  std::size_t n = s.size();
  while (n > 0 && s[n - 1] == ' ') --n;
  s.resize(n);
}

// Lead and trail tests on a text (0-based positions).
bool lead_at(const std::string& s, int64_t i) {
  return i >= 0 && i < static_cast<int64_t>(s.size()) && dbcs_is_lead(s.c_str(), static_cast<int32_t>(i));
}
bool trail_at(const std::string& s, int64_t i) {
  return i >= 0 && i < static_cast<int64_t>(s.size()) && dbcs_is_trail(s.c_str(), static_cast<int32_t>(i));
}

void ret(EXP_CTX& ctx, const std::string& s) { ctx.ret_alpha(s.data(), static_cast<int32_t>(s.size())); }

void body_rep(EXP_CTX& ctx, int32_t) {
  std::string t = builtin_arg_string(ctx, 1);
  const std::string s = builtin_arg_string(ctx, 2);
  const int64_t lt = static_cast<int64_t>(t.size());
  const int64_t a = std::clamp<int64_t>(builtin_arg_int(ctx, 3), 1, lt + 1);
  int64_t count = std::min<int64_t>({builtin_arg_int(ctx, 4), static_cast<int64_t>(s.size()), lt - a + 1});
  if (count >= 1) {
    const std::string orig = t;
    if (lead_at(orig, a + count - 2) && a + count - 1 < lt) t[static_cast<std::size_t>(a + count - 1)] = ' ';
    if (trail_at(orig, a - 1) && a >= 2) t[static_cast<std::size_t>(a - 2)] = ' ';
    std::memcpy(&t[static_cast<std::size_t>(a - 1)], s.data(), static_cast<std::size_t>(count));
    if (lead_at(s, count - 1)) t[static_cast<std::size_t>(a - 1 + count - 1)] = ' ';
  }
  ret(ctx, t);
}

void body_ins(EXP_CTX& ctx, int32_t) {
  const std::string t = builtin_arg_string(ctx, 1);
  const std::string s = builtin_arg_string(ctx, 2);
  const int32_t pos = builtin_arg_int(ctx, 3), len = builtin_arg_int(ctx, 4);
  const int64_t lt = static_cast<int64_t>(t.size());
  const int64_t idx = std::min<int64_t>(pos >= 2 ? pos - 1 : 0, lt);
  const int64_t count = std::min<int64_t>(len > 0 ? len : 0, static_cast<int64_t>(s.size()));
  std::string r = t.substr(0, static_cast<std::size_t>(idx)) + s.substr(0, static_cast<std::size_t>(count)) +
                  t.substr(static_cast<std::size_t>(idx));
  if (trail_at(t, idx)) {
    if (idx >= 1) r[static_cast<std::size_t>(idx - 1)] = ' ';
    r[static_cast<std::size_t>(idx + count)] = ' ';
  }
  if (count > 0 && lead_at(s, count - 1)) r[static_cast<std::size_t>(idx + count - 1)] = ' ';
  ret(ctx, r);
}

void body_del(EXP_CTX& ctx, int32_t) {
  std::string t = builtin_arg_string(ctx, 1);
  const int64_t n = static_cast<int64_t>(t.size());
  const int64_t start = std::clamp<int64_t>(static_cast<int64_t>(builtin_arg_int(ctx, 2)) - 1, 0, n);
  const int64_t count = std::min<int64_t>(builtin_arg_int(ctx, 3), n - start);
  if (count >= 1) {
    const std::string orig = t;
    if (trail_at(orig, start)) {
      if (start >= 1) t[static_cast<std::size_t>(start - 1)] = ' ';
      t[static_cast<std::size_t>(start)] = ' ';
    }
    if (lead_at(orig, start + count - 1) && start + count < n) t[static_cast<std::size_t>(start + count)] = ' ';
    t.erase(static_cast<std::size_t>(start), static_cast<std::size_t>(count));
  }
  ret(ctx, t);
}

void body_flip(EXP_CTX& ctx, int32_t) {
  const std::string t = builtin_arg_string(ctx, 1);
  std::string r(t.size(), ' ');
  std::size_t out = t.size();
  for (std::size_t i = 0; i < t.size();) {
    if (i + 1 < t.size() && lead_at(t, static_cast<int64_t>(i))) {
      out -= 2;
      r[out] = t[i];
      r[out + 1] = t[i + 1];
      i += 2;
    } else {
      r[--out] = t[i++];
    }
  }
  ret(ctx, r);
}

void body_upper(EXP_CTX& ctx, int32_t) {
  std::string t = builtin_arg_string(ctx, 1);
  str_upper_n(t.data(), static_cast<int32_t>(t.size()));
  ret(ctx, t);
}
void body_lower(EXP_CTX& ctx, int32_t) {
  std::string t = builtin_arg_string(ctx, 1);
  str_lower_n(t.data(), static_cast<int32_t>(t.size()));
  ret(ctx, t);
}

void body_crc(EXP_CTX& ctx, int32_t) {
  const std::string t = builtin_arg_string(ctx, 1);
  uint16_t crc = 0;
  if (builtin_arg_int(ctx, 2) == 0) {
    for (unsigned char c : t) {
      crc ^= c;
      for (int k = 0; k < 8; ++k) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
    }
  }
  const char out[2] = {static_cast<char>(crc & 0xFF), static_cast<char>(crc >> 8)};
  ctx.ret_alpha(out, 2);
}

void body_chkdgt(EXP_CTX& ctx, int32_t) {
  const std::string t = builtin_arg_string(ctx, 1);
  const int32_t kind = builtin_arg_int(ctx, 2);
  int64_t sum = 0;
  int32_t result = 0;
  if (kind == 0) {
    int weight = 2;
    for (auto it = t.rbegin(); it != t.rend(); ++it) {
      const int d = *it >= '0' && *it <= '9' ? *it - '0' : 0;
      int p = d * weight;
      if (p > 9) p -= 9;
      sum += p;
      weight = 3 - weight;
    }
    result = static_cast<int32_t>((10 - sum % 10) % 10);
  } else if (kind == 1) {
    static const int weights[10] = {1, 2, 5, 3, 6, 4, 8, 7, 10, 9};
    std::size_t i = 0;
    for (auto it = t.rbegin(); it != t.rend(); ++it, ++i) {
      char c = *it;
      str_upper_n(&c, 1);
      int v = 0;
      if (c >= '0' && c <= '9') v = c - '0';
      else if (c >= 'A' && c <= 'Z') v = c - 'A' + 1;
      sum += static_cast<int64_t>(v) * weights[i % 10];
    }
    result = static_cast<int32_t>((11 - sum % 11) % 11);
  }
  ctx.ret_int(result);
}

void body_soundx(EXP_CTX& ctx, int32_t) {
  static const char codes[] = "01230120022455012623010202";
  std::string t = builtin_arg_string(ctx, 1);
  str_upper_n(t.data(), static_cast<int32_t>(t.size()));
  char out[4] = {'0', '0', '0', '0'};
  auto code = [](char c) { return c >= 'A' && c <= 'Z' ? codes[c - 'A'] - '0' : 0; };
  if (!t.empty()) {
    out[0] = t[0];
    int prev = code(t[0]);
    int at = 1;
    for (std::size_t i = 1; i < t.size() && at < 4; ++i) {
      const int c = code(t[i]);
      if (c > 0 && c != prev) out[at++] = static_cast<char>('0' + c);
      prev = c;
    }
  }
  ctx.ret_alpha(out, 4);
}

void body_mlstrans(EXP_CTX& ctx, int32_t) {
  const std::string t = builtin_arg_string(ctx, 1);
  std::string core = t;
  trim_right(core);
  const std::string blanks = t.substr(core.size());
  // The context's translation file (the text itself when it has none).
  const char* tr = ctx.owner ? ctx.owner->translation.translate(core.c_str(), static_cast<int32_t>(core.size())) : nullptr;
  ret(ctx, (tr ? std::string(tr) : core) + blanks);
}

// A text argument of the token functions as a NUL-terminated copy: alpha
// copied, a BLOB as plain text (rich text converted), anything else empty.
std::string token_arg(EXP_CTX& ctx, int k, bool* is_blob = nullptr) {
  EXP_CELL& c = builtin_arg(ctx, k);
  if (is_blob) *is_blob = false;
  const char t = exp_type_class(c.type);
  if (t == 'A') return builtin_arg_string(ctx, k);
  if (t != 'O' || !c.blob() || !c.blob()->data || c.blob()->length > c.blob()->capacity) return std::string();
  if (is_blob) *is_blob = true;
  const BLOB_TYPE& b = *c.blob();
  std::string bytes(reinterpret_cast<const char*>(b.data), b.length);
  if (is_rtf_text(bytes.c_str())) {
    std::vector<char> out(bytes.size() + 1);
    rtf_to_text(bytes.c_str(), out.data(), static_cast<int32_t>(out.size()));
    return std::string(out.data());
  }
  return bytes;
}

// The first occurrence of pat (non-empty) in the NUL-terminated text from
// offset `from`, never inside a double-byte character; npos when none.
std::size_t find_from(const std::string& text, const std::string& pat, std::size_t from) {
  if (from > text.size()) return std::string::npos;
  const char* base = text.c_str();
  const char* hit = text_find(base + from, pat.c_str(), -1, 1);
  return hit ? static_cast<std::size_t>(hit - base) : std::string::npos;
}

std::string up_to_nul(const std::string& s) { return s.substr(0, std::min(s.size(), std::strlen(s.c_str()))); }

void body_strtoken(EXP_CTX& ctx, int32_t) {
  const std::string text = token_arg(ctx, 1);
  const int32_t n = builtin_arg_int(ctx, 2);
  std::string delim = token_arg(ctx, 3);
  if (text.empty() || delim.empty()) return ret(ctx, n == 1 ? text : std::string());
  trim_right(delim);
  delim = up_to_nul(delim);
  if (delim.empty()) return ret(ctx, n == 1 ? text : std::string());
  if (n <= 0) return ret(ctx, std::string());
  const std::string t = up_to_nul(text);
  std::size_t rest = 0;
  for (int32_t i = 0;; ++i) {
    const std::size_t hit = find_from(t, delim, rest);
    if (hit == std::string::npos) return ret(ctx, i == n - 1 ? t.substr(rest) : std::string());
    if (i == n - 1) return ret(ctx, t.substr(rest, hit - rest));
    rest = hit + delim.size();
  }
}

void body_strtokencnt(EXP_CTX& ctx, int32_t) {
  std::string text = up_to_nul(token_arg(ctx, 1));
  std::string delim = up_to_nul(token_arg(ctx, 2));
  trim_right(text);
  trim_right(delim);
  if (text.empty()) return ctx.ret_int(0);
  if (delim.empty()) return ctx.ret_int(1);
  int32_t count = 1;
  for (std::size_t at = find_from(text, delim, 0); at != std::string::npos; at = find_from(text, delim, at + delim.size()))
    ++count;
  ctx.ret_int(count);
}

void body_strtokenidx(EXP_CTX& ctx, int32_t) {
  std::string text = up_to_nul(token_arg(ctx, 1));
  std::string token = up_to_nul(token_arg(ctx, 2));
  std::string delim = up_to_nul(token_arg(ctx, 3));
  trim_right(text);
  trim_right(token);
  trim_right(delim);
  if (text.empty() || token.empty() || delim.empty()) return ctx.ret_int(0);
  std::size_t at = 0;
  for (int32_t counter = 1;; ++counter) {
    if (text.compare(at, token.size(), token) == 0) {
      const std::size_t end = at + token.size();
      if (end == text.size() || text.compare(end, delim.size(), delim) == 0) return ctx.ret_int(counter);
    }
    const std::size_t hit = find_from(text, delim, at);
    if (hit == std::string::npos) return ctx.ret_int(0);
    at = hit + delim.size();
  }
}

// ---- LIKE ------------------------------------------------------------------------------

// A compiled pattern item: a byte that stands for itself, or any byte.
struct LIKE_ITEM {
  char c;
  bool any;
};
using LIKE_PART = std::vector<LIKE_ITEM>;

bool part_at(const std::string& t, std::size_t at, const LIKE_PART& p) {
  if (t.size() - at < p.size()) return false;
  for (std::size_t i = 0; i < p.size(); ++i)
    if (!p[i].any && p[i].c != t[at + i]) return false;
  return true;
}
// The part at `at`, the rest of the text after it only blanks.
bool part_at_end(const std::string& t, std::size_t at, const LIKE_PART& p) {
  if (!part_at(t, at, p)) return false;
  for (std::size_t i = at + p.size(); i < t.size(); ++i)
    if (t[i] != ' ') return false;
  return true;
}

bool like(const std::string& text, const std::string& pattern) {
  std::vector<LIKE_PART> parts(1);
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '\\' && i + 1 < pattern.size()) {
      parts.back().push_back({pattern[++i], false});
    } else if (lead_at(pattern, static_cast<int64_t>(i)) && i + 1 < pattern.size()) {
      parts.back().push_back({c, false});
      parts.back().push_back({pattern[++i], false});
    } else if (c == '*') {
      parts.emplace_back();
    } else if (c == '?') {
      parts.back().push_back({c, true});
    } else {
      parts.back().push_back({c, false});
    }
  }
  if (parts.size() == 1) return part_at_end(text, 0, parts[0]);
  if (!part_at(text, 0, parts[0])) return false;
  std::size_t at = parts[0].size();
  for (std::size_t k = 1; k + 1 < parts.size(); ++k) {
    const LIKE_PART& p = parts[k];
    bool found = false;
    for (std::size_t s = at; s + p.size() <= text.size(); ++s)
      if (part_at(text, s, p)) {
        at = s + p.size();
        found = true;
        break;
      }
    if (!found) return false;
  }
  const LIKE_PART& last = parts.back();
  if (last.empty()) return true;
  for (std::size_t s = at; s <= text.size(); ++s)
    if (part_at_end(text, s, last)) return true;
  return false;
}

void body_like(EXP_CTX& ctx, int32_t) { ctx.ret_logical(like(builtin_arg_string(ctx, 1), builtin_arg_string(ctx, 2))); }

void body_repstr(EXP_CTX& ctx, int32_t) {
  const std::string text = builtin_arg_string(ctx, 1);
  const std::string from = up_to_nul(builtin_arg_string(ctx, 2));
  const std::string to = builtin_arg_string(ctx, 3);
  if (from.empty()) return ret(ctx, text);
  const std::size_t room = std::max(text.size(), (text.size() / from.size() + 1) * to.size()) + 1;
  if (room < 2) return ret(ctx, std::string());
  const std::string t = up_to_nul(text);
  std::string out;
  std::size_t at = 0;
  for (std::size_t hit = find_from(t, from, 0); hit != std::string::npos; hit = find_from(t, from, at)) {
    out.append(t, at, hit - at);
    out += to;
    at = hit + from.size();
  }
  out.append(t, at, std::string::npos);
  ret(ctx, up_to_nul(out));
}

void body_astr(EXP_CTX& ctx, int32_t) {
  EXP_CELL& c = builtin_arg(ctx, 1);
  const char t = exp_type_class(c.type);
  std::string value = t == 'A' || t == 'O' ? token_arg(ctx, 1) : std::string();
  trim_right(value);
  std::string pic = builtin_arg_string(ctx, 2);
  trim_right(pic);
  pic = up_to_nul(pic);
  if (pic.empty() || (t != 'A' && t != 'O')) return ret(ctx, std::string());
  PICTURE parser(nullptr);
  const int len = parser.display_len(pic.c_str(), static_cast<int>(pic.size()), 'A');
  if (len <= 0) return ret(ctx, std::string());
  std::string out(static_cast<std::size_t>(len), ' ');
  PIC_FMT fmt(&ctx.num());
  fmt.alpha_to_text(out.data(), len, value.data(), static_cast<int32_t>(value.size()), pic.c_str(), nullptr, true);
  trim_right(out);
  ret(ctx, out);
}

// Right-to-left text between visual and logical order (Hebrew mode only).
void rtl_convert(EXP_CTX& ctx, bool to_logical) {
  std::string t = builtin_arg_string(ctx, 1);
  const bool flag = builtin_arg_logical(ctx, 2);
  std::string core = t;
  trim_right(core);
  if (local_language_letter() != 'H' || core.empty()) return ret(ctx, t);
  const auto n = static_cast<int32_t>(core.size());
  int32_t hebrew = 0;
  for (unsigned char c : core)
    if (c >= 0x80 && c <= 0x9B) hebrew = 1;
  mem_reverse(core.data(), n);
  std::string out(core.size(), ' ');
  if (to_logical) {
    rtl_v2l(n, core.data(), n, out.data(), n, flag ? 0 : 1, hebrew, 0, 0);
  } else {
    std::string work(core.size(), ' ');
    rtl_l2v(core.data(), out.data(), work.data(), n, flag ? 0 : 1, hebrew, 0);
  }
  core = out;
  ret(ctx, core + t.substr(core.size()));
}
void body_logical(EXP_CTX& ctx, int32_t) { rtl_convert(ctx, true); }
void body_visual(EXP_CTX& ctx, int32_t) { rtl_convert(ctx, false); }

}  // namespace

void builtins_str_register() {
  func_body_set(OP_REP, body_rep);
  func_body_set(OP_INS, body_ins);
  func_body_set(OP_DEL, body_del);
  func_body_set(OP_FLIP, body_flip);
  func_body_set(OP_UPPER, body_upper);
  func_body_set(OP_LOWER, body_lower);
  func_body_set(OP_CRC, body_crc);
  func_body_set(OP_CHKDGT, body_chkdgt);
  func_body_set(OP_SOUNDX, body_soundx);
  func_body_set(OP_MLSTRANS, body_mlstrans);
  func_body_set(OP_STRTOKEN, body_strtoken);
  func_body_set(OP_STRTOKENCNT, body_strtokencnt);
  func_body_set(OP_STRTOKENIDX, body_strtokenidx);
  func_body_set(OP_LIKE, body_like);
  func_body_set(OP_REPSTR, body_repstr);
  func_body_set(OP_ASTR, body_astr);
  func_body_set(OP_LOGICAL, body_logical);
  func_body_set(OP_VISUAL, body_visual);
}
