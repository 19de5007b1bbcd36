// A stand-in local-language library with the four mail hooks, letter "J".
// Charset "ISO-8859-1", text encoding 3 (base64), flag 1. Encodes subjects
// (kind 3) as Q words with blanks as '_', attachment names (kind 4) as Q
// words of "N_" and the name, the text (kind 0) as "BODY:" and the text;
// from and recipients (kinds 1, 2) it leaves to the mail layer. Converts a
// field to "J:" and the field, and refuses (-1) a field that starts with
// "REFUSE".
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#define EXPORT extern "C" __attribute__((visibility("default")))

EXPORT int32_t local_init(const void*, int32_t) { return 1; }
EXPORT int32_t local_get_language() { return 'J'; }

EXPORT int32_t local_mime_get_info(char* charset, int32_t* encoding, int32_t* flag) {
  std::strcpy(charset, "ISO-8859-1");
  *encoding = 3;
  *flag = 1;
  return 0;
}

EXPORT int32_t local_mime_get_required_buf_size(int32_t kind, const char* text, const char*) {
  return kind == 3 ? static_cast<int32_t>(std::strlen(text)) * 2 + 32 : 0;
}

EXPORT int32_t local_mime_encode_string(int32_t kind, char* out, const char* text, int32_t size,
                                        const char* charset) {
  std::string t(text), r;
  for (char& c : t)
    if (c == ' ') c = '_';
  if (kind == 3) r = std::string("=?") + charset + "?Q?" + t + "?=";
  else if (kind == 4) r = std::string("=?") + charset + "?Q?N_" + t + "?=";
  else if (kind == 0) r = std::string("BODY:") + text;
  else return 0;
  if (static_cast<int32_t>(r.size()) >= size) return 0;
  std::memcpy(out, r.c_str(), r.size() + 1);
  return static_cast<int32_t>(r.size());
}

EXPORT int32_t local_str_cnv_dbcs_code(int32_t, char* out, const char* in, int32_t size) {
  if (std::strncmp(in, "REFUSE", 6) == 0) return -1;
  const int n = std::snprintf(out, static_cast<size_t>(size), "J:%s", in);
  return n < 0 ? -1 : n;
}
