// Fuzz target of the rich edit's RTF reader: any input reads without a
// crash into a consistent document (a format per byte, a paragraph format
// per paragraph), and a document of clean text written and read again
// keeps its text and paragraphs.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/w32/ctl/richedit.h"

namespace {

// Valid UTF-8 whose only control characters are tabs, line breaks and
// "\r\n" pairs: what the writer keeps as it is.
bool clean(const std::string& t) {
  for (size_t i = 0; i < t.size();) {
    unsigned char c = static_cast<unsigned char>(t[i]);
    if (c == '\r') {
      if (i + 1 >= t.size() || t[i + 1] != '\n') return false;
      i += 2;
      continue;
    }
    if (c < 0x20 && c != '\t' && c != '\v') return false;
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
    if (n == 0 || c > 0xF4 || i + n > t.size()) return false;
    uint32_t cp = c & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) {
      unsigned char d = static_cast<unsigned char>(t[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp < 0xE000))
      return false;
    i += n;
  }
  return true;
}

void check(const w32::rtf::document& d) {
  if (d.cf.size() != d.text.size()) abort();
  if (d.paras.size() != d.paragraph_count()) abort();
  for (uint32_t f : d.cf)
    if (f >= d.formats.size()) abort();
  if (d.end_cf >= d.formats.size()) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace w32;
  std::string in(reinterpret_cast<const char*>(data), size);
  rtf::document d;
  rtf::read(in, d);
  check(d);
  if (!clean(d.text)) return 0;
  rtf::document back;
  if (!rtf::read(rtf::write(d), back)) abort();
  check(back);
  if (back.text != d.text || back.paras.size() != d.paras.size()) abort();
  return 0;
}
