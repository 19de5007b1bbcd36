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

bool log_mask_secrets(std::string& text) {
  bool masked = false;
  size_t i = 0;
  while (i < text.size()) {
    if (!key_char(text[i]) || (i > 0 && key_char(text[i - 1]))) {
      ++i;
      continue;
    }
    size_t key_end = i;
    while (key_end < text.size() && key_char(text[key_end])) ++key_end;
    // "key = value", or "key: value" with the colon right after the key.
    size_t p = key_end;
    while (p < text.size() && text[p] == ' ') ++p;
    const bool pair = p < text.size() && (text[p] == '=' || (text[p] == ':' && p == key_end));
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
    } else {
      while (to < text.size() && !std::strchr(" ;,&)\t", text[to])) ++to;
    }
    if (to > from && text.compare(from, to - from, SECRET_SHOWN) != 0) {
      text.replace(from, to - from, SECRET_SHOWN);
      masked = true;
      to = from + std::strlen(SECRET_SHOWN);
    }
    i = to;
  }
  return masked;
}
