// Fuzz target of the INI file's write-back: a file is read, changed, written
// back and read again, and must come back as it was in memory.
//
// Input: the INI file's bytes, then optionally a 0x00 byte and changes, each
// "section" 0x02 "key" 0x02 "value", separated by 0x01 bytes. The lines held
// after the changes (trailing blanks aside, which writing drops) and the
// value of every changed key must be the same after the write-back and a
// fresh read.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "settings/ini/ini_file.h"

namespace {

std::string trimmed(const char* line) {
  std::string s(line);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
  return s;
}

std::vector<std::string> held_lines() {
  std::vector<std::string> out;
  const INI_LINES* l = ini_file_lines();
  for (int32_t i = 0; i < l->count; ++i) out.push_back(trimmed(l->lines[i]));
  return out;
}

std::string value_of(const std::string& section, const std::string& key) {
  char buffer[1024];
  const int32_t n = ini_read(section.c_str(), key.c_str(), buffer, sizeof buffer);
  std::string v(buffer, static_cast<size_t>(n));
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.pop_back();
  return v;
}

const std::string& file_path() {
  static const std::string path = [] {
    char templ[] = "/tmp/ini_fuzz_XXXXXX";
    const char* dir = ::mkdtemp(templ);
    if (!dir) std::abort();
    return std::string(dir) + "/fuzz.ini";
  }();
  return path;
}

void use_file() {
  ini_reset();
  std::string option = "/INI=" + file_path();
  ini_take_file_option(option.data());
}

struct CHANGE {
  std::string section, key, value;
};

std::vector<CHANGE> changes_of(const std::string& text) {
  std::vector<CHANGE> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\x01', start);
    if (end == std::string::npos) end = text.size();
    const std::string record = text.substr(start, end - start);
    const size_t a = record.find('\x02');
    const size_t b = a == std::string::npos ? std::string::npos : record.find('\x02', a + 1);
    if (b != std::string::npos) out.push_back({record.substr(0, a), record.substr(a + 1, b - a - 1), record.substr(b + 1)});
    start = end + 1;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (64u << 10)) return 0;
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t split = input.find('\0');
  const std::string file = input.substr(0, split);
  const std::vector<CHANGE> changes = split == std::string::npos ? std::vector<CHANGE>{} : changes_of(input.substr(split + 1));

  std::ofstream(file_path(), std::ios::binary | std::ios::trunc) << file;
  use_file();
  ini_open(0);
  for (const CHANGE& c : changes)
    ini_write(c.section.c_str(), c.key.c_str(), c.value.data(), static_cast<int32_t>(c.value.size()), 0);
  const std::vector<std::string> before = held_lines();
  std::vector<std::string> values;
  for (const CHANGE& c : changes) values.push_back(value_of(c.section, c.key));
  if (ini_flush() != 0) std::abort();
  ini_close();

  use_file();
  ini_open(0);
  if (held_lines() != before) std::abort();
  for (size_t i = 0; i < changes.size(); ++i)
    if (value_of(changes[i].section, changes[i].key) != values[i]) std::abort();
  ini_close();
  ini_reset();
  return 0;
}
