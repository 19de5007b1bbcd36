#include "monitor/log_mask.h"

#include <cctype>
#include <cstring>

#include "base/text/secret_fields.h"

namespace {

bool key_char(char c) {
  const auto u = static_cast<unsigned char>(c);
  return std::isalnum(u) || c == '_' || c == '-' || c == '.';
}

bool ends_with(const std::string& s, const char* tail) {
  const size_t n = std::strlen(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

}  // namespace

bool log_secret_key(const char* key, size_t length) {
  if (!key || length == 0) return false;
  std::string lower(key, length);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower.find("password") != std::string::npos || lower.find("passwd") != std::string::npos) return true;
  if (ends_with(lower, "pwd") || lower == "pass" || lower == "bindpw" || lower == "credentials") return true;
  const std::string name(key, length);
  return secret_field("QUARN_ENV", name.c_str()) == 0 || secret_field("QUARN_LOGICAL_NAMES", name.c_str()) == 0;
}

namespace {

// The end of an unquoted value that starts at from: the next ";", ")", tab
// or line break, or a blank, "," or "&" followed by what starts another
// pair ("key=" or "key:"); a secret written with blanks, commas or
// ampersands is masked whole.
size_t plain_value_end(const std::string& text, size_t from) {
  size_t to = from;
  while (to < text.size()) {
    const char c = text[to];
    if (std::strchr(";)\t\r\n", c)) break;
    if (c == ' ' || c == ',' || c == '&') {
      size_t k = c == ' ' ? to : to + 1;
      while (k < text.size() && text[k] == ' ') ++k;
      if (k >= text.size()) break;
      size_t e = k;
      while (e < text.size() && key_char(text[e])) ++e;
      size_t p = e;
      while (p < text.size() && text[p] == ' ') ++p;
      if (e > k && p < text.size() && (text[p] == '=' || text[p] == ':')) break;
    }
    ++to;
  }
  while (to > from && text[to - 1] == ' ') --to;
  return to;
}

// The end of an ODBC braced value "{...}" whose "}}" stands for one "}".
size_t braced_value_end(const std::string& text, size_t open) {
  size_t p = open + 1;
  while (p < text.size()) {
    if (text[p] == '}') {
      if (p + 1 < text.size() && text[p + 1] == '}') {
        p += 2;
        continue;
      }
      return p;
    }
    ++p;
  }
  return text.size();
}

bool replace_with_mask(std::string& text, size_t from, size_t* to) {
  if (*to <= from || text.compare(from, *to - from, SECRET_SHOWN) == 0) return false;
  text.replace(from, *to - from, SECRET_SHOWN);
  *to = from + std::strlen(SECRET_SHOWN);
  return true;
}

// The password of every "scheme://user:password@host" address.
bool mask_url_passwords(std::string& text) {
  bool masked = false;
  size_t at = 0;
  while ((at = text.find("://", at)) != std::string::npos) {
    size_t user = at + 3;
    size_t end = user;
    while (end < text.size() && !std::strchr("/?# \t\r\n'\"<>", text[end])) ++end;
    const size_t amp = text.rfind('@', end == 0 ? 0 : end - 1);
    if (amp != std::string::npos && amp >= user && amp < end) {
      const size_t colon = text.find(':', user);
      if (colon != std::string::npos && colon < amp) {
        size_t to = amp;
        masked = replace_with_mask(text, colon + 1, &to) || masked;
        end = to;
      }
    }
    at = end > at + 3 ? end : at + 3;
  }
  return masked;
}

}  // namespace

bool log_mask_secrets(std::string& text) {
  bool masked = mask_url_passwords(text);
  size_t i = 0;
  while (i < text.size()) {
    // A key starts a word; "A/B" is one phrase, not a key.
    if (!key_char(text[i]) || (i > 0 && (key_char(text[i - 1]) || text[i - 1] == '/'))) {
      ++i;
      continue;
    }
    size_t key_end = i;
    while (key_end < text.size() && key_char(text[key_end])) ++key_end;
    // "key = value", "key: value" or "key : value".
    size_t p = key_end;
    while (p < text.size() && text[p] == ' ') ++p;
    const bool pair = p < text.size() && (text[p] == '=' || text[p] == ':') &&
                      !(text[p] == ':' && text.compare(p, 3, "://") == 0);
    if (!pair || !log_secret_key(text.data() + i, key_end - i)) {
      i = key_end;
      continue;
    }
    ++p;
    while (p < text.size() && text[p] == ' ') ++p;
    size_t from = p, to = p;
    if (p < text.size() && (text[p] == '\'' || text[p] == '"')) {
      const size_t close = text.find(text[p], p + 1);
      from = p + 1;
      to = close == std::string::npos ? text.size() : close;
    } else if (p < text.size() && text[p] == '{') {
      from = p + 1;
      to = braced_value_end(text, p);
    } else {
      to = plain_value_end(text, p);
    }
    masked = replace_with_mask(text, from, &to) || masked;
    i = to > i ? to : i + 1;
  }
  return masked;
}

void log_line_breaks_replace(std::string& text) {
  // Breaks at the very end only end the entry (a blank line after it, as
  // some of the engine's own texts ask); any other starts no line.
  std::size_t end = text.size();
  while (end > 0 && (text[end - 1] == '\r' || text[end - 1] == '\n')) --end;
  for (std::size_t i = 0; i < end; ++i)
    if (text[i] == '\r' || text[i] == '\n') text[i] = ' ';
}
